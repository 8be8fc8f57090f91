/*
 * Checks the setup helpers for file names, packed numbers, text lines, digests, carried resources
 * and folders. Pure text functions are driven by tables, where each row names its test, while the
 * folder functions work on real trees below a temporary folder that each test makes for itself.
 * Digests are compared with those of the md5sum tool instead of stored values. The last group
 * builds settings on a temporary folder and checks who may own the work folder, with which rights,
 * and how a refusal is reported.
 */
#include "setup/model/setup_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>

#include "platform/system_info.h"
#include "setup/model/app_settings.h"
#include "setup/model/product_settings.h"
#include "setup/model/setup_log.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using ::testing_support::TempDir;  // not setup::testing_support (setup_fixture.h)

// Turns the row's name into the last part of the test name. GoogleTest accepts letters, digits and
// underscores there, and a name may occur once per table.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// ----------------------------------------------------------- file kinds

struct KindCase {
  const char* name;
  const char* file;
  const char* ext;
  // 0 stands for a name that has none of the known endings.
  int kind;
};

class SetupFileKind : public testing::TestWithParam<KindCase> {};

TEST_P(SetupFileKind, FollowsTheExtensionInExactLetterCase) {
  EXPECT_EQ(ExtractSetupFileExt(GetParam().file), GetParam().ext);
  EXPECT_EQ(SetupFileKindOf(GetParam().file), GetParam().kind);
}

// An ending is normally what follows the last dot, so a.b.c gives ".c", but ".tar.xz" and a known
// ending followed by ".tmp" are kept whole. Dots in folder names do not count: /work/v1.csv/setup
// has no extension.
INSTANTIATE_TEST_SUITE_P(Table, SetupFileKind,
                         testing::Values(KindCase{"csv", "setup.csv", ".csv", 1},
                                         KindCase{"csv_tmp", "setup.csv.tmp", ".csv.tmp", 1},
                                         KindCase{"bin", "gwSetup.bin", ".bin", 2},
                                         KindCase{"tar_xz", "setup.tar.xz", ".tar.xz", 3},
                                         KindCase{"tar_xz_tmp", "setup.tar.xz.tmp", ".tar.xz.tmp", 3},
                                         KindCase{"xz_alone", "a.xz", ".xz", 0},
                                         KindCase{"tmp_alone", "file.tmp", ".tmp", 0},
                                         KindCase{"capitals", "SETUP.CSV", ".CSV", 0},
                                         KindCase{"xml", "conf.xml", ".xml", 6},
                                         KindCase{"last_dot", "a.b.c", ".c", 0},
                                         KindCase{"dot_in_folder_only", "/work/v1.csv/setup", "", 0},
                                         KindCase{"folder_and_tar_xz", "/work/v1.2/setup.tar.xz", ".tar.xz", 3}),
                         CaseName<KindCase>);

// -------------------------------------------------------- packed texts

TEST(PackedTexts, ShowBytesMostSignificantFirst) {
  // Four different bytes, so the text shows which of them were taken. A count of 1 takes the
  // lowest byte, 4, and larger counts add the higher bytes in front.
  const uint32_t bytes_1234 = 0x01020304;
  EXPECT_EQ(PackedVersionToStr(bytes_1234, 1), "4");
  EXPECT_EQ(PackedVersionToStr(bytes_1234, 2), "3-4");
  EXPECT_EQ(PackedVersionToStr(bytes_1234, 3), "2-3-4");
  EXPECT_EQ(PackedVersionToStr(bytes_1234, 4), "1-2-3-4");
  // A count outside 1 to 4 shows all four bytes, as 0 does here and 5 on the next line.
  EXPECT_EQ(PackedVersionToStr(bytes_1234, 0), "1-2-3-4");
  EXPECT_EQ(PackedVersionToStr(0xFFFFFFFF, 5), "255-255-255-255");
  EXPECT_EQ(PackedToHexStr(0x0A0B0C0D, 4), "0A-0B-0C-0D");
  EXPECT_EQ(PackedToHexStr(0x0A0B0C0D, 2), "0C-0D");
}

struct PackedCase {
  const char* name;
  const char* text;
  // Chooses the parser: hexadecimal pieces if true, decimal ones if false.
  bool hex;
  uint32_t value;
};

class PackedRead : public testing::TestWithParam<PackedCase> {};

// Each piece moves the earlier ones up by one byte, so with "1-2-3-4-5" the 1 falls out at the top
// and 0x02030405 remains. A piece above 255 keeps its low byte: 300 is 0x12C, which leaves 0x2C,
// or 44. A piece that is no number counts as 0 but still takes its place, as in "1-x-3".
TEST_P(PackedRead, TakesTheLastFourPiecesLowBytesOnly) {
  const PackedCase& c = GetParam();
  EXPECT_EQ(c.hex ? HexStrToPacked(c.text) : StrToPackedVersion(c.text), c.value);
}

INSTANTIATE_TEST_SUITE_P(Table, PackedRead,
                         testing::Values(PackedCase{"five_pieces", "1-2-3-4-5", false, 0x02030405},
                                         PackedCase{"low_byte_of_300", "300", false, 44},
                                         PackedCase{"one_piece", "7", false, 7},
                                         PackedCase{"empty", "", false, 0},
                                         PackedCase{"junk_piece_is_zero", "1-x-3", false, 0x010003},
                                         PackedCase{"empty_pieces", "--5", false, 5},
                                         PackedCase{"hex_two_pieces", "ff-1", true, 0xFF01},
                                         PackedCase{"hex_round_trip", "0A-0B-0C-0D", true, 0x0A0B0C0D},
                                         PackedCase{"hex_junk", "zz-10", true, 0x10}),
                         CaseName<PackedCase>);

// -------------------------------------------------------------- models

TEST(ProductModels, NamesExactlyAndCodesAsTheProductSettingsDecodeThem) {
  // Names are compared in exact letter case: "qb4" gives 8, and the empty name has a result of its
  // own, 7.
  EXPECT_EQ(ModelTypeOfName("qb4"), 8);
  EXPECT_EQ(ModelTypeOfName(""), 7);
  EXPECT_EQ(ModelTypeOfName("QBK0"), 6);
  // Blanks around a code are ignored here.
  EXPECT_EQ(ModelTypeOfCode(" QB4 "), 1);
  EXPECT_TRUE(IsKnownProductCode("Lyv-XA"));
  EXPECT_FALSE(IsKnownProductCode(""));
  EXPECT_FALSE(IsKnownProductCode("qb4"));
  // Two separate decoders must agree on a code. No number is written down, so a change made to
  // just one of them shows up here.
  for (const char* code : {"QB4-1-L2-3", "QBK-1-E", "QB2/Lyv"}) {
    TProductConfSettings settings;
    settings.SetCode(code);
    EXPECT_EQ(ModelTypeOfCode(code), settings.ModelType) << code;
  }
}

// ----------------------------------------------------------- texts, time

struct FieldCase {
  const char* name;
  const char* text;
  // Counted from 0. An index below 0 or past the last field gives an empty text, the same answer
  // as for a field that is empty.
  int index;
  const char* field;
};

class DelimitedField : public testing::TestWithParam<FieldCase> {};

// The quotes around a field are dropped and a doubled quote inside becomes a single one, so "say
// ""hi""" is read as say "hi". Blanks beside the delimiter belong to the field.
TEST_P(DelimitedField, SplitsAtTheDelimiterOutsideQuotes) {
  EXPECT_EQ(GetDelimitedField(GetParam().text, GetParam().index, ';'), GetParam().field);
}

INSTANTIATE_TEST_SUITE_P(Table, DelimitedField,
                         testing::Values(FieldCase{"first", "a;b;c", 0, "a"},
                                         FieldCase{"last", "a;b;c", 2, "c"},
                                         FieldCase{"beyond", "a;b;c", 3, ""},
                                         FieldCase{"negative", "a;b", -1, ""},
                                         FieldCase{"blanks_kept", " a ; b", 1, " b"},
                                         FieldCase{"empty_field", "a;;c", 1, ""},
                                         FieldCase{"quoted_delimiter", "\"x;y\";z", 0, "x;y"},
                                         FieldCase{"doubled_quote", "\"say \"\"hi\"\"\";z", 0, "say \"hi\""},
                                         FieldCase{"after_quoted", "\"x;y\";z", 1, "z"},
                                         FieldCase{"comma_is_no_delimiter", "a,b;c", 0, "a,b"}),
                         CaseName<FieldCase>);

struct CollapseCase {
  const char* name;
  const char* line;
  const char* collapsed;
};

class CollapseLines : public testing::TestWithParam<CollapseCase> {};

TEST_P(CollapseLines, JoinsWordsWithSingleBlanksKeepingQuotedParts) {
  // The second line is the same for every row. It must come out collapsed even after a line with
  // an unclosed quote, which shows that an open quote does not reach into the next line.
  std::vector<std::string> lines{GetParam().line, "  second   line "};
  CollapseWhitespaceLines(lines);
  EXPECT_EQ(lines[0], GetParam().collapsed);
  EXPECT_EQ(lines[1], "second line");
}

INSTANTIATE_TEST_SUITE_P(
    Table, CollapseLines,
    testing::Values(CollapseCase{"runs_of_blanks", "  option   ifname   eth0  ", "option ifname eth0"},
                    CollapseCase{"double_quotes", "option  name \"my   vpn\"  x", "option name \"my   vpn\" x"},
                    CollapseCase{"single_quotes", "set 'a  b'   c", "set 'a  b' c"},
                    CollapseCase{"control_characters_at_word_ends", "a\t \tb\r", "a b"},
                    CollapseCase{"blank_line", "   ", ""},
                    CollapseCase{"unclosed_quote_runs_to_the_end", "x \"a  b", "x \"a  b"}),
    CaseName<CollapseCase>);

TEST(HourChanged, ComparesTheHourOfTheDayOnly) {
  const double day = 45000.0;
  // Times are days with the time of day as fraction: 10:59 is 659 of 1440 minutes, so it adds
  // about 0.4576 to the day.
  const auto at = [](double d, int h, int m) { return d + (h * 60 + m) / 1440.0; };
  EXPECT_TRUE(HourChanged(at(day, 10, 59), at(day, 11, 0)));
  // A day and a half hour apart, yet both fall in hour 10, so this counts as no change.
  EXPECT_FALSE(HourChanged(at(day, 10, 0), at(day + 1, 10, 30)));
  // The later time comes first; the order of the two makes no difference within one hour.
  EXPECT_FALSE(HourChanged(at(day, 23, 59), at(day, 23, 0)));
  EXPECT_TRUE(HourChanged(at(day, 23, 59), at(day + 1, 0, 0)));
}

// ------------------------------------------------------------- digests

std::string Md5sum(const fs::path& file) {
  // The single quotes keep blanks in the path together for the shell, so the path itself must not
  // contain a single quote.
  const std::string command = "md5sum '" + file.string() + "'";
  // pclose runs on each way out of the function, and is not called if popen returned null.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::array<char, 33> digest{};
  // md5sum prints the 32 digits first and the file name after them, so the rest of the line is
  // left unread. Fewer than 32 characters mean that the tool failed, and the result is empty.
  if (!pipe || std::fread(digest.data(), 1, 32, pipe.get()) != 32) return {};
  std::string text(digest.data(), 32);
  // md5sum writes lower-case digits, while the functions under test return upper-case ones.
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

TEST(Md5, FileAndTextDigestsMatchMd5sum) {
  TempDir dir;
  std::string binary(1 << 20, '\0');
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (char& c : binary) c = static_cast<char>(random());
  const std::string non_ascii = "Jälgimine – Ülemkanal ✓\r\n";
  const std::vector<std::pair<std::string, std::string>> files{
      {"empty", ""}, {"one_byte", "A"}, {"binary_1MiB", binary}, {"non_ascii", non_ascii}};
  for (const auto& [name, content] : files) {
    dir.Write(name, content);
    const std::string expected = Md5sum(dir / name);
    // An empty expectation means md5sum could not be run; the test stops here instead of blaming
    // the digest functions.
    ASSERT_EQ(expected.size(), 32u) << name;
    EXPECT_EQ(FileMD5Hex((dir / name).string()), expected) << name;
    EXPECT_EQ(StringMD5Hex(content), expected) << name;
  }
}

TEST(Md5, FileThatCannotBeOpenedGivesAnError) {
  TempDir dir;
  std::string error;
  EXPECT_EQ(FileMD5Hex((dir / "missing").string(), &error), std::nullopt);
  // The message has to name the file, which is why the missing file's name is searched for.
  EXPECT_NE(error.find("missing"), std::string::npos);
}

// ----------------------------------------------------------- resources

TEST(CarriedResources, TextLinesEndInCrLfAndAbsentResourcesGiveNothing) {
  // The last line gets its line end too, so the text closes with CR LF.
  EXPECT_EQ(ResourceToText("sample.txt", "TEXT"), "first line\r\nsecond\r\nthird\r\n");
  EXPECT_EQ(ResourceToText("none.txt", "TEXT"), "");

  // An entry that is there beforehand tells two cases apart: an absent resource leaves the list as
  // it was, and a found one replaces its contents. The final line end adds no empty fourth entry.
  std::vector<std::string> lines{"kept"};
  ResourceToStrings("none.txt", "TEXT", lines);
  EXPECT_EQ(lines, std::vector<std::string>{"kept"});
  ResourceToStrings("sample.txt", "TEXT", lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"first line", "second", "third"}));
}

// ------------------------------------------------------------- folders

TEST(DeleteDirectoryTree, DeletesTheTreeButNeverFollowsALink) {
  TempDir dir;
  fs::create_directories(dir / "tree/sub/deeper");
  dir.Write("tree/a.txt", "a");
  dir.Write("tree/sub/b.txt", "b");
  dir.Write("tree/sub/deeper/c.txt", "c");
  fs::create_directory(dir / "outside");
  dir.Write("outside/keep.txt", "keep");
  // The link sits two levels down, so it is met during recursion. It has to be removed as a link,
  // since the tree could not go otherwise, while the file behind it stays.
  fs::create_directory_symlink(dir / "outside", dir / "tree/sub/link");

  EXPECT_TRUE(DeleteDirectoryTree((dir / "tree").string(), true));
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_EQ(dir.Read("outside/keep.txt"), "keep");
}

TEST(DeleteDirectoryTree, FolderWithAHiddenFileStays) {
  TempDir dir;
  fs::create_directories(dir / "tree");
  dir.Write("tree/.hidden", "h");
  dir.Write("tree/plain", "p");
  // The hidden file is not deleted, so its folder cannot be removed and the result is false. What
  // becomes of the plain file is left open.
  EXPECT_FALSE(DeleteDirectoryTree((dir / "tree").string(), true));
  EXPECT_TRUE(fs::exists(dir / "tree/.hidden"));
}

TEST(DeleteDirectoryTree, WithoutRecursionOnlyAnEmptyFolderGoes) {
  TempDir dir;
  fs::create_directories(dir / "full");
  dir.Write("full/x", "x");
  fs::create_directories(dir / "empty");
  // A refusal must leave the contents alone, which the next line checks.
  EXPECT_FALSE(DeleteDirectoryTree((dir / "full").string(), false));
  EXPECT_TRUE(fs::exists(dir / "full/x"));
  EXPECT_TRUE(DeleteDirectoryTree((dir / "empty").string(), false));
}

TEST(DeleteDirectoryTree, FolderThatIsALinkIsRefused) {
  TempDir dir;
  fs::create_directories(dir / "target");
  dir.Write("target/x", "x");
  fs::create_directory_symlink(dir / "target", dir / "link");
  // Unlike a link inside the tree, a link given as the folder itself makes the whole call fail.
  EXPECT_FALSE(DeleteDirectoryTree((dir / "link").string(), true));
  EXPECT_TRUE(fs::exists(dir / "target/x"));
}

struct RefusedFolder {
  const char* name;
  // A string and not a pointer, because the home folder rows are put together at run time.
  std::string folder;
};

class DeleteDirectoryTreeRefuses : public testing::TestWithParam<RefusedFolder> {};

// These are never touched; none of them may be an empty folder that a
// wrong answer would remove, so the answer is all there is to check.
TEST_P(DeleteDirectoryTreeRefuses, FoldersThatProtectTheSystem) {
  EXPECT_FALSE(DeleteDirectoryTree(GetParam().folder, true));
}

// Blanks are trimmed before the length counts, so "  /ab  " is as short as "/ab", and "/./../"
// comes down to the root. The home folder is refused with and without a slash at its end.
INSTANTIATE_TEST_SUITE_P(Table, DeleteDirectoryTreeRefuses,
                         testing::Values(RefusedFolder{"four_characters", "C:\\a"},
                                         RefusedFolder{"blanks_around_short", "  /ab  "},
                                         RefusedFolder{"root", "/"},
                                         RefusedFolder{"root_written_long", "/./../"},
                                         RefusedFolder{"one_component", "/home"},
                                         RefusedFolder{"one_component_root", "/root"},
                                         RefusedFolder{"home", platform::Home_Folder()},
                                         RefusedFolder{"home_with_slash", platform::Home_Folder() + "/"}),
                         CaseName<RefusedFolder>);

TEST(CollectFiles, ListsHiddenFilesAndSubfoldersButNoLinkedFolder) {
  TempDir dir;
  fs::create_directories(dir / "f/sub");
  fs::create_directories(dir / "other");
  dir.Write("f/a", "1");
  dir.Write("f/.hidden", "2");
  dir.Write("f/sub/b", "3");
  dir.Write("other/c", "4");
  fs::create_directory_symlink(dir / "other", dir / "f/linked");
  const std::string root = (dir / "f").string();

  // The entry put in beforehand shows that found files are appended. Sorting starts behind it,
  // because a folder is read in no fixed order.
  std::vector<std::string> flat{"before"};
  CollectFiles(root, false, flat);
  std::sort(flat.begin() + 1, flat.end());
  EXPECT_EQ(flat, (std::vector<std::string>{"before", root + "/.hidden", root + "/a"}));

  std::vector<std::string> deep;
  CollectFiles(root, true, deep);
  std::sort(deep.begin(), deep.end());
  // Neither the link nor the file behind it is listed, although subfolders are entered.
  EXPECT_EQ(deep, (std::vector<std::string>{root + "/.hidden", root + "/a", root + "/sub/b"}));
}

TEST(DirectorySize, SumsInSixtyFourBitsSkippingHiddenSubfolders) {
  TempDir dir;
  fs::create_directories(dir / "f/sub");
  fs::create_directories(dir / "f/.git");
  dir.Write("f/.hidden", "12");
  dir.Write("f/sub/b", "123");
  dir.Write("f/.git/c", "1234");
  // A sparse file above 4 GiB takes no room but counts its full length.
  const int64_t big = (int64_t{5} << 30) + 7;
  {
    // ftruncate sets the length without writing data. The length is 5368709127 bytes; cut to 32
    // bits it would become 1073741831, so a narrow sum would show.
    const int fd = open((dir / "f/big").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, big), 0);
    close(fd);
  }
  // The 2 bytes of the hidden file count even without recursion. With recursion the 3 bytes in sub
  // are added, but not the 4 in .git: hidden files are summed, hidden subfolders are skipped.
  EXPECT_EQ(DirectorySize((dir / "f").string(), false), big + 2);
  EXPECT_EQ(DirectorySize((dir / "f").string(), true), big + 2 + 3);
  // A folder that does not exist has size 0 and raises no error.
  EXPECT_EQ(DirectorySize((dir / "missing").string(), true), 0);
}

// ------------------------------------------------------ the work folder

class WorkFolder : public testing::Test {
 protected:
  // Places the program folder and the temporary folder inside dir_, so the work folder is made
  // there and not in the system's own temporary folder. The temporary folder is passed with a
  // slash at its end.
  WorkFolder() {
    fs::create_directory(dir_ / "app");
    settings_ = std::make_unique<TSettings>(
        TSettingsEnvironment{(dir_ / "app").string(), dir_.path().string() + "/", "", {}, {}});
    settings_->LoadIni();
    settings_->ResolveFolders();
  }
  // The mask keeps the set-id and sticky bits besides the nine access bits, so comparing with
  // owner_all also demands that those are clear.
  static fs::perms Mode(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

  // Declared first so that it exists before the settings that name it and is removed after them.
  TempDir dir_;
  std::unique_ptr<TSettings> settings_;
};

TEST_F(WorkFolder, WorkAndBackupFoldersAreMadePrivate) {
  // The double slash is expected: one comes with the temporary folder, the other from joining the
  // folder name.
  EXPECT_EQ(GetWorkFolder(*settings_), dir_.path().string() + "//KovrimZup/");
  std::string error;
  // Neither folder exists yet, so this one call makes the work folder as well as the backup folder
  // in it, and both must come out private.
  ASSERT_TRUE(EnsureDirectory(settings_->BackupFolder, *settings_, &error)) << error;
  EXPECT_EQ(Mode(dir_ / "KovrimZup"), fs::perms::owner_all);
  EXPECT_EQ(Mode(dir_ / "KovrimZup/backup"), fs::perms::owner_all);
  // A second call finds the folder in place, owned by the same user, and accepts it.
  ASSERT_TRUE(EnsureDirectory(GetWorkFolder(*settings_), *settings_, &error)) << error;

  // Any other folder is made as the user's mask says.
  ASSERT_TRUE(EnsureDirectory((dir_ / "app/templates/x").string(), *settings_));
  EXPECT_TRUE(fs::is_directory(dir_ / "app/templates/x"));
}

TEST_F(WorkFolder, PlantedLinkIsRefusedWithAClearError) {
  fs::create_directory(dir_ / "attacker");
  // Takes the work folder's name before its first use. The target is a real folder, so a check
  // that followed the link would find nothing wrong.
  fs::create_directory_symlink(dir_ / "attacker", dir_ / "KovrimZup");
  std::vector<std::string> logged;
  SetupLog().SetSink([&](std::string_view, int level, std::string_view text) {
    if (level == LogError) logged.emplace_back(text);
  });
  std::string error;
  EXPECT_FALSE(EnsureDirectory(GetWorkFolder(*settings_), *settings_, &error));
  // The sink refers to the local list, so it is taken out before the assertions below, which may
  // leave the test early.
  SetupLog().SetSink({});
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  // One refusal gives one error entry, with the same text that the caller receives.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], error);
  // Nor is the backup folder made through it.
  EXPECT_FALSE(EnsureDirectory(settings_->BackupFolder, *settings_));
  EXPECT_FALSE(fs::exists(dir_ / "attacker/backup"));
}

TEST_F(WorkFolder, FolderOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  fs::create_directory(dir_ / "KovrimZup");
  // The id merely has to differ from that of the user running the test.
  ASSERT_EQ(chown((dir_ / "KovrimZup").c_str(), 65534, 65534), 0);
  std::string error;
  EXPECT_FALSE(EnsureDirectory(GetWorkFolder(*settings_), *settings_, &error));
  EXPECT_NE(error.find("another user"), std::string::npos) << error;
  // The owner of the parent folder decides as well: nothing may be made inside a work folder that
  // was refused.
  EXPECT_FALSE(EnsureDirectory(settings_->BackupFolder, *settings_, &error));
  EXPECT_FALSE(fs::exists(dir_ / "KovrimZup/backup"));
}

TEST_F(WorkFolder, EmptyTempFolderFallsBackToTheSystemTemporaryFolder) {
  settings_->TempFolder.clear();
  // The fallback also changes the folder's name, to Kovrim instead of KovrimZup. Tool paths are
  // the work folder with the tool's name added.
  EXPECT_EQ(GetWorkFolder(*settings_), platform::Temp_Folder() + "Kovrim/");
  EXPECT_EQ(WorkToolPath(*settings_, "pscp"), platform::Temp_Folder() + "Kovrim/pscp");
}

}  // namespace
}  // namespace setup
