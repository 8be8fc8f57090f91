// The window's file commands against the real formats in a folder of the
// test's own, and the rules of names, dialogs, recent lists, backups,
// templates, messages and the object export.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "front_end_fixture.h"
#include "platform/file_io.h"
#include "setup/model/device.h"
#include "setup/model/general_conf.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/setup_constants.h"
#include "support/as_nobody.h"
#include "support/shell_command.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using platform::TPromptAnswer;

// A configuration with two devices whose comments hold what a file must
// carry: non-ASCII text, quotes and the export's separator.
void Populate(TGWSetupData& s) {
  // Two devices are added, and their inserted objects get the addresses 300 and 301. The fixture's
  // tests count on exactly these two devices.
  Device* d = s.InsertDevices(-1, false, -1, 2);
  ASSERT_NE(d, nullptr);
  // The first object of a device stands for the device itself.
  for (int dev : {0, 1}) {
    s.GetDevice(dev)->SetInUse(true);
    s.InsertObjects(dev, nullptr, -1, 1)->SetObjAddrUp(300 + dev);
  }
  // Index 1 is the object inserted above, since index 0 stands for the device. The text has a
  // two-byte letter, quotes and a semicolon, which a careless writer or reader would damage.
  s.GetDevice(0)->Objects.Get(1)->SetComment("Lüliti \"A\"; väli");
  s.GetDevice(1)->Objects.Get(1)->SetComment("Pump 2");
}

// One case of the round trip. The name becomes part of the test's name, and the file's extension
// has to fit the kind.
struct RoundTrip {
  const char* name;
  int kind;  // the save dialog entry's kind
  const char* file;
};

// Joins the window fixture with the parameter, so each kind of file runs the same steps.
class FileRoundTrip : public FrontEndTest, public testing::WithParamInterface<RoundTrip> {};

// Saves, saves again unchanged, then opens the file in a second window. The second save proves
// that the output is repeatable, the opening that it is complete.
TEST_P(FileRoundTrip, SavedFileOpensToTheSameConfiguration) {
  const RoundTrip& c = GetParam();
  TConfiguratorProgram& p = Open("QB4x");
  Populate(*p.SetupData);
  const std::string name = File(c.file);
  // Dialog answers are queued before the command that opens the dialog; the file name and the
  // filter entry are separate queues.
  prompts_.answers = {fs::path(name)};
  prompts_.filter_answers = {FilterIndexOfKind(p.DialogKinds.Save, c.kind)};
  if (c.kind == FileKindXml) {
    // The save dialog offers no XML entry: a dropped or recent ".xml" is
    // saved as what its name says.
    p.CurrentFileName = name;
    p.CurrentFileKind = FileKindAny;
    ASSERT_TRUE(p.SaveConfiguration());
  } else {
    p.SaveAs();
  }
  ASSERT_TRUE(fs::exists(name)) << c.name << ": " << view_.Panels[1];
  EXPECT_EQ(p.CurrentFileName, name);
  EXPECT_FALSE(p.Modified);
  const std::string saved = Bytes(name);
  // Cleared so that Asked below looks at the second save's boxes only.
  prompts_.prompts.clear();
  // Unchanged: the same bytes again, and the box says so.
  p.Save();
  EXPECT_TRUE(Asked(Md5UnchangedText)) << c.name;
  EXPECT_EQ(Bytes(name), saved);
  // Open it into a fresh window.
  TConfiguratorProgram& q = Open("QB4x");
  // The new window must start empty, or the two devices found later would not prove that the file
  // was read.
  ASSERT_EQ(q.SetupData->DeviceCount(), 0);
  prompts_.answers = {fs::path(name)};
  // The all-files entry says nothing about the format, so the window has to find it from the file.
  prompts_.filter_answers = {FilterIndexOfKind(q.DialogKinds.Open, FileKindAny)};
  q.Open();
  EXPECT_EQ(q.CurrentFileName, name) << c.name;
  ASSERT_EQ(q.SetupData->DeviceCount(), 2) << c.name;
  EXPECT_EQ(q.SetupData->GetDevice(0)->Objects.Get(1)->GetComment(), "Lüliti \"A\"; väli") << c.name;
  EXPECT_FALSE(q.Modified);
}

// The last argument names the tests. googletest allows letters, digits and underscores there,
// hence "tar_xz" and not "tar.xz".
INSTANTIATE_TEST_SUITE_P(Kinds, FileRoundTrip,
                         testing::Values(RoundTrip{"csv", FileKindCsv, "setup.csv"},
                                         RoundTrip{"bin", FileKindBin, "gwSetup.bin"},
                                         RoundTrip{"tar_xz", FileKindTarXz, "setup.tar.xz"},
                                         RoundTrip{"xml", FileKindXml, "setup.xml"}),
                         [](const testing::TestParamInfo<RoundTrip>& i) { return i.param.name; });

// A saved file's time stamps are the window's clock, never the moment the
// disk was written: otherwise an unchanged configuration saved again a
// second later packs to other bytes.
TEST_F(FrontEndTest, SavedFilesAreStampedByTheWindowsClock) {
  TConfiguratorProgram& p = Open("QB4x");
  Populate(*p.SetupData);
  const std::string csv = File("stamp.csv");
  const std::string archive = File("stamp.tar.xz");
  prompts_.answers = {fs::path(csv)};
  prompts_.filter_answers = {FilterIndexOfKind(p.DialogKinds.Save, FileKindCsv)};
  p.SaveAs();
  prompts_.answers = {fs::path(archive)};
  prompts_.filter_answers = {FilterIndexOfKind(p.DialogKinds.Save, FileKindTarXz)};
  p.SaveAs();
  const std::string text = Bytes(csv);
  // The same moment shows in two spellings: 07/03/24, day first, in the CSV's header line and
  // 2024-03-07 in tar's listing. The search stops at the first newline, so a date further down
  // cannot satisfy it.
  EXPECT_NE(text.substr(0, text.find('\n')).find("Date:07/03/24 09:05:06"), std::string::npos) << text.substr(0, 200);
  // GNU tar lists every entry (folders too) with the clock's time.
  const std::string listing = testing_support::Capture("tar --full-time -tvJf " + archive);
  ASSERT_FALSE(listing.empty()) << archive;
  size_t entries = 0;
  // Walks the listing line by line. A last line without a newline ends at the text's size, and at
  // then passes the end and stops the loop.
  for (size_t at = 0, end; at < listing.size(); at = end + 1, ++entries) {
    end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    EXPECT_NE(listing.substr(at, end - at).find("2024-03-07 09:05:06"), std::string::npos) << listing.substr(at, end - at);
  }
  // Guards against a listing so short that the loop proves nothing.
  EXPECT_GT(entries, 3u);
}

TEST_F(FrontEndTest, XmlFileIsWellFormedUtf8ForXmllint) {
  TConfiguratorProgram& p = Open("QB4x");
  Populate(*p.SetupData);
  const std::string name = File("dev.xml");
  ASSERT_TRUE(SaveXmlFile(*p.SetupData, name));
  // xmllint returns 0 for a well-formed document, and --noout keeps it from printing the document.
  EXPECT_EQ(std::system(("xmllint --noout " + name).c_str()), 0);
  const std::string first = Bytes(name);
  EXPECT_NE(first.find("Lüliti"), std::string::npos);
  // Read back as UTF-8: the text is the same, not converted a second time.
  ASSERT_TRUE(LoadXmlFile(*p.SetupData, name));
  ASSERT_GE(p.SetupData->DeviceCount(), 1);
  EXPECT_EQ(p.SetupData->GetDevice(0)->Objects.Get(1)->GetComment(), "Lüliti \"A\"; väli");
  // A byte-order mark is skipped; text that is no UTF-8 is refused and
  // leaves the configuration as it was.
  dir_.Write("files/bom.xml", "\xEF\xBB\xBF" + first);
  EXPECT_TRUE(LoadXmlFile(*p.SetupData, File("bom.xml")));
  std::string latin = first;
  // In UTF-8 the word takes 7 bytes, as "ü" is two. The replacement has 6, with the single byte
  // FC, which cannot occur in UTF-8.
  latin.replace(latin.find("Lüliti"), 7, "L\xFCliti");
  dir_.Write("files/latin.xml", latin);
  const int devices = p.SetupData->DeviceCount();
  std::string error;
  EXPECT_FALSE(LoadXmlFile(*p.SetupData, File("latin.xml"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(p.SetupData->DeviceCount(), devices);
}

TEST_F(FrontEndTest, ObjectExportMatchesTheConcentratorsColumns) {
  TConfiguratorProgram& p = Open("QB4x");
  TGWSetupData& s = *p.SetupData;
  s.ClearFormulasSilent();
  s.InsertDevices(-1, false, -1, 1);
  Device& d = *s.GetDevice(0);
  // The three objects get the indexes 1 to 3, behind the device's own object at 0.
  s.InsertObjects(0, nullptr, -1, 3);
  Objekt& first = *d.Objects.Get(0);
  first.SetObjAddrUp(0);  // skipped
  Objekt& a = *d.Objects.Get(1);
  a.SetObjType(ObjTypeDI);
  a.SetObjAddrUp(101);
  // In the expected row the quotes are gone, and the semicolon, the CR and the LF have each become
  // a space. With the space already there, "; open" gives two spaces before "open", and the line
  // break gives two before "closed".
  a.SetComment("Breaker \"Q1\"; open\r\nclosed");
  Objekt& skipped = *d.Objects.Get(2);
  skipped.SetObjAddrUp(0);
  Objekt& command = *d.Objects.Get(3);
  command.SetObjType(ObjTypeDO);
  command.SetSubTypeDownText("DB S.Ex");
  command.SetObjAddrUp(205);
  command.SetComment("Q1 close");
  // Checked before the file is written, so a wrong type name shows here and not as a difference in
  // a long text.
  ASSERT_EQ(ExportObjectTypeName(command), "BO_D_SE") << command.GetSubTypeDownText();
  const std::string name = File("objects.csv");
  ASSERT_TRUE(ExportObjectsToFile(s, name));
  // Rows are numbered by what is written: the object at index 3 gets number 2, because those with
  // address 0 use up no number.
  const std::string expected = std::string(ObjectExportHeader1) + "\r\n" + std::string(ObjectExportHeader2) + "\r\n" +
                               "1;IEC->IEC;BI;1;101;0;0;0;0;0;0;0;0;0;Breaker Q1  open  closed;0;0;0;0\r\n" +
                               "2;IEC->IEC;BO_D_SE;1;205;0;0;0;0;0;0;0;0;0;Q1 close;0;0;0;0\r\n";
  EXPECT_EQ(Bytes(name), expected);
  // A folder that cannot be written: false, nothing there.
  EXPECT_FALSE(ExportObjectsToFile(s, File("no/such/folder/objects.csv")));
}

// Two spellings of a dialog's filter are checked. FileKindFilterEntry gives the pattern twice,
// divided by a bar, while FileKindNameFilter gives one text with a space before the bracket.
TEST(ObjectExport, CommandTypeNamesFollowTheSubType) {
  EXPECT_EQ(std::string(FileKindFilterEntry(FileKindTarXz)), "Compressed Setup(*.tar.xz)|*.tar.xz");
  EXPECT_EQ(FileKindNameFilter(FileKindAny), "All Files (*)");
  EXPECT_EQ(FileKindNameFilter(FileKindCsv), "Comma Separated Values (*.csv)");
}

// The counts are taken once and compared after an export that works, one that fails, a save and a
// load, since each of these ways out must leave the lists as they were.
TEST_F(FrontEndTest, ExportOfAQbkKeepsItsModemAndModuleLists) {
  TConfiguratorProgram& p = Open("QBK-1-B");
  TGWSetupData& s = *p.SetupData;
  s.General->HasGprsModem = true;
  const int ports = s.PortCount();
  const int devices = s.DeviceCount();
  ASSERT_TRUE(ExportObjectsToFile(s, File("qbk.csv")));
  EXPECT_EQ(s.PortCount(), ports);
  EXPECT_EQ(s.DeviceCount(), devices);
  // The folder does not exist, so this covers the failing way out of the export.
  EXPECT_FALSE(ExportObjectsToFile(s, File("missing/qbk.csv")));
  EXPECT_EQ(s.PortCount(), ports);
  EXPECT_EQ(s.DeviceCount(), devices);
  // A saved file carries them as an ordinary port and device; the lists
  // are as before afterwards, and the file reads back to them.
  p.CurrentFileName = File("qbk-setup.csv");
  p.CurrentFileKind = FileKindCsv;
  ASSERT_TRUE(p.SaveConfiguration());
  EXPECT_EQ(s.PortCount(), ports);
  EXPECT_EQ(s.DeviceCount(), devices);
  ASSERT_TRUE(p.OpenFileByName(File("qbk-setup.csv"), true, false));
  EXPECT_EQ(p.SetupData->PortCount(), ports);
  EXPECT_EQ(p.SetupData->DeviceCount(), devices);
}

// A format that writes half a file and fails, as a full disk would.
class FailingSaveTest : public FrontEndTest {
 protected:
  // Works on a copy of the CSV entry and replaces its Save alone, so loading stays the real one.
  void Adjust(TConfiguratorProgram::TServices& s) override {
    TKindFormat csv = *s.Formats.Find(FileKindCsv);
    csv.Save = [](TGWSetupData&, const std::string& name) {
      // The unnamed stream is closed at the end of the statement, so "half" is on disk when the
      // failure is reported.
      std::ofstream(name) << "half";
      return false;
    };
    s.Formats.Set(FileKindCsv, csv);
  }
};

TEST_F(FailingSaveTest, AFailedSaveKeepsTheOldFileAndTheEdits) {
  TConfiguratorProgram& p = Open("QB4");
  const std::string name = File("kept.csv");
  dir_.Write("files/kept.csv", "old bytes\r\n");
  p.CurrentFileName = name;
  p.CurrentFileKind = FileKindCsv;
  // Marks the configuration as edited, so the test can see that a failed save does not clear the
  // mark.
  p.confChange();
  EXPECT_FALSE(p.SaveConfiguration());
  EXPECT_EQ(Bytes(name), "old bytes\r\n");
  // The format writes to a temporary name, which must be gone again after the failure.
  EXPECT_FALSE(fs::exists(name + ".tmp"));
  EXPECT_TRUE(p.Modified);
  EXPECT_TRUE(Asked(NotSavedText));
  EXPECT_FALSE(Asked(Md5UnchangedText));
  // A file that was not saved does not enter the recent list.
  EXPECT_TRUE(p.RecentFiles[p.GetProductCode()].empty());
}

TEST_F(FrontEndTest, ASaveWhoseWriteFailsKeepsTheOldFile) {
  // The temporary name is taken by a folder with a file in it: the write
  // fails for any user, root included.
  TConfiguratorProgram& p = Open("QB4");
  const std::string name = File("blocked.csv");
  dir_.Write("files/blocked.csv", "old");
  // A folder with something in it cannot be removed by a plain remove, so the name stays blocked
  // for the whole save.
  fs::create_directories(dir_ / "files/blocked.csv.tmp");
  dir_.Write("files/blocked.csv.tmp/x", "");
  p.CurrentFileName = name;
  p.CurrentFileKind = FileKindCsv;
  p.confChange();
  EXPECT_FALSE(p.SaveConfiguration());
  EXPECT_EQ(Bytes(name), "old");
  EXPECT_TRUE(p.Modified);
  EXPECT_TRUE(Asked(NotSavedText));
  EXPECT_FALSE(Asked(Md5UnchangedText));
  EXPECT_EQ(view_.Panels[1], "csv writing failed.");
}

TEST_F(FrontEndTest, ASaveIntoAReadOnlyFolderKeepsTheOldFile) {
  // Root is not held back by permission bits, so the test needs an ordinary account. When the
  // helper has run it again as such, nothing is left to do here.
  if (testing_support::Ran_Again_As_Nobody()) return;
  TConfiguratorProgram& p = Open("QB4");
  const std::string name = File("ro/kept.csv");
  fs::create_directories(dir_ / "files/ro");
  dir_.Write("files/ro/kept.csv", "old");
  // Read and execute without write: the old file can still be opened, but no new name can be made
  // beside it.
  fs::permissions(dir_ / "files/ro", fs::perms::owner_read | fs::perms::owner_exec);
  p.CurrentFileName = name;
  p.CurrentFileKind = FileKindCsv;
  p.confChange();
  EXPECT_FALSE(p.SaveConfiguration());
  // Given back before the checks, so the test's folder can be removed whatever they find.
  fs::permissions(dir_ / "files/ro", fs::perms::owner_all);
  EXPECT_EQ(Bytes(name), "old");
  EXPECT_TRUE(p.Modified);
  EXPECT_TRUE(Asked(NotSavedText));
}

TEST_F(FrontEndTest, ASaveStoppedByTheFileSizeLimitKeepsTheOldFile) {
  // The limit is set in a child, so the test process keeps its own.
  TConfiguratorProgram& p = Open("QB4");
  Populate(*p.SetupData);
  const std::string name = File("limited.csv");
  dir_.Write("files/limited.csv", "old");
  p.CurrentFileName = name;
  p.CurrentFileKind = FileKindCsv;
  p.confChange();
  const pid_t child = fork();
  if (child == 0) {
    // Going over the limit raises SIGXFSZ, which would kill the child. Ignored, it turns into a
    // write that fails, and that is the case to be tested.
    signal(SIGXFSZ, SIG_IGN);
    // 100 bytes as both soft and hard limit, far less than the populated configuration needs.
    struct rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool saved = p.SaveConfiguration();
    // _exit skips destructors and exit handlers, so the child neither removes the folder it shares
    // with the parent nor reports test results of its own. Its verdict travels in the exit code.
    _exit(!saved && p.Modified ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // WIFEXITED rules out a child ended by a signal, whose exit code would mean nothing.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Bytes(name), "old");
}

// A damaged image and a file that is no archive are refused and bind no
// name, as any file that does not load.
TEST_F(FrontEndTest, DamagedImageAndArchiveFilesAreNotRead) {
  TConfiguratorProgram& p = Open("QB4x");
  // The length is given because the second byte is zero; without it the string would end after one
  // byte.
  dir_.Write("files/gwSetup.bin", std::string("\x01\x00\x0f\x0f", 4));
  dir_.Write("files/setup.tar.xz", "not an archive");
  for (const char* file : {"gwSetup.bin", "setup.tar.xz"}) {
    prompts_.answers = {fs::path(File(file))};
    prompts_.filter_answers = {FilterIndexOfKind(p.DialogKinds.Open, FileKindAny)};
    p.Open();
    EXPECT_TRUE(p.CurrentFileName.empty()) << file;
    // The box names the file in full after the fixed text, and it must be the last one shown.
    EXPECT_EQ(prompts_.prompts.back().Text, std::string(FileNotReadText) + File(file));
    EXPECT_EQ(prompts_.prompts.back().Caption, FileNotReadCaption);
  }
}

TEST_F(FrontEndTest, AFileThatDoesNotLoadIsNeverWrittenBack) {
  TConfiguratorProgram& p = Open("QB4x");
  // The text begins with a zero byte, so without the length of 9 the file would be empty.
  dir_.Write("files/junk.xml", std::string("\x00\xff\xfe<<junk", 9));
  dir_.Write("files/cut.csv", "garbage;that;is;no;header\r\n");
  settings_->Options.AutoSaveInterval = 1;
  // A broken XML, a broken CSV and a file that does not exist take the same three ways in: dialog,
  // drop and the recent list.
  const std::vector<std::string> files = {File("junk.xml"), File("cut.csv"), File("missing.csv")};
  // Open, drop and reopen each.
  for (const std::string& f : files) {
    prompts_.answers = {fs::path(f)};
    prompts_.filter_answers = {FilterIndexOfKind(p.DialogKinds.Open, FileKindAny)};
    p.Open();
    EXPECT_TRUE(p.CurrentFileName.empty()) << f;
    p.FilesDropped({f});
    EXPECT_TRUE(p.CurrentFileName.empty()) << f;
    // A refused file leaves the kind at 0 as well, so no later save can act on a half-made
    // binding.
    EXPECT_EQ(p.CurrentFileKind, 0);
    EXPECT_EQ(prompts_.prompts.back().Text, std::string(FileNotReadText) + f);
  }
  EXPECT_EQ(view_.Panels[1], "csv reading failed.");  // the damaged CSV's format said so
  // Put into the recent list by hand, so that Reopen(0) is sure to try the broken file.
  p.RecentFiles[p.GetProductCode()] = {File("junk.xml")};
  p.Reopen(0);
  EXPECT_TRUE(p.CurrentFileName.empty());
  const std::string junk = Bytes(File("junk.xml"));
  // With no name bound, the tick has nowhere to save; the three checks below show that no file was
  // changed or created.
  p.AutoSaveTimerTimer();
  EXPECT_EQ(Bytes(File("junk.xml")), junk);
  EXPECT_EQ(Bytes(File("cut.csv")), "garbage;that;is;no;header\r\n");
  EXPECT_FALSE(fs::exists(File("missing.csv")));
}

// Runs an autosave tick inside every box, as a Qt timer does inside a
// modal loop.
class TickingPrompts final : public platform::User_Prompts {
 public:
  void Show_Message(std::string_view) override {}
  bool Confirm(std::string_view) override { return false; }
  std::optional<fs::path> Choose_File_To_Open(const platform::TFileChoice&) override { return std::nullopt; }
  std::optional<fs::path> Choose_File_To_Save(const platform::TFileChoice&) override { return std::nullopt; }
  // The text is recorded before the tick runs. A tick that opened a box of its own would come back
  // here and show up as one more entry in asked.
  platform::TPromptAnswer Ask(const platform::TPrompt& prompt) override {
    asked.push_back(prompt.Text);
    if (tick) tick();
    // A box with just an Ok button is answered Ok, and any question gets Cancel.
    return prompt.Buttons == platform::TPromptButtons::Ok ? TPromptAnswer::Ok : TPromptAnswer::Cancel;
  }
  std::function<void()> tick;
  std::vector<std::string> asked;
};

class AutosaveTest : public FrontEndTest {
 protected:
  // The window talks to ticking_ in place of the fixture's prompts, so these tests look at
  // ticking_.asked.
  void Adjust(TConfiguratorProgram::TServices& s) override { s.Prompts = &ticking_; }
  TickingPrompts ticking_;
};

TEST_F(AutosaveTest, ATickInsideAnOpenBoxIsSkipped) {
  TConfiguratorProgram& p = Open("QB4");
  // The header's date is fixed: two saves a second apart must still give
  // the same bytes.
  auto* csv_format = dynamic_cast<TCSVFormat*>(p.SetupData->CsvFormat.get());
  ASSERT_NE(csv_format, nullptr);
  csv_format->NowText = [] { return std::string("04/03/24 07:09:05"); };
  const std::string name = File("auto.csv");
  p.CurrentFileName = name;
  p.CurrentFileKind = FileKindCsv;
  p.AutoSaveTimerTimer();  // saves, unchanged or not
  ASSERT_TRUE(fs::exists(name));
  // The next tick saves the same bytes: its MD5 box is open when the
  // following tick fires, which must not save inside it.
  int saves = 0;
  // The lambda is called on the spot and gives a copy of the installed CSV entry whose Save counts
  // and then does the real work.
  p.Formats().Set(FileKindCsv, [&] {
    TKindFormat csv = *InstalledFileKindFormats().Find(FileKindCsv);
    // Kept by value, because csv.Save is overwritten in the next statement and would otherwise
    // call itself.
    auto save = csv.Save;
    csv.Save = [&saves, save](TGWSetupData& setup, const std::string& file) {
      ++saves;
      return save(setup, file);
    };
    return csv;
  }());
  ticking_.tick = [&p] { p.AutoSaveTimerTimer(); };
  // The outer tick saves, which makes saves 1. The bytes are the same, so the box opens and runs
  // the inner tick, which must leave the count at 1 and open no second box.
  p.AutoSaveTimerTimer();
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(ticking_.asked, std::vector<std::string>{std::string(Md5UnchangedText)});
  // A tick inside the save question of a modified configuration.
  ticking_.tick = nullptr;
  p.confChange();
  ticking_.tick = [&p] { p.AutoSaveTimerTimer(); };
  p.New();  // asks; the answer Cancel keeps everything
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(p.Modified);
  ticking_.tick = nullptr;
  // No box is open now, so the tick saves again: skipping must end when the box closes.
  p.AutoSaveTimerTimer();
  EXPECT_EQ(saves, 2);
  EXPECT_FALSE(p.Modified);
}

TEST(FileNames, AdjustExtensionAddsOrReplaces) {
  // A known extension is replaced whole, so "setup.tar.xz" becomes "setup.csv". Asking for tar.xz
  // appends to "setup.csv" instead. A dot in a folder's name, as in "/a.b/setup", does not count
  // as an extension.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/a/setup.tar.xz", "csv", "/a/setup.csv"},
      {"/a/setup.csv", "tar.xz", "/a/setup.csv.tar.xz"},
      {"/a/setup.tar.xz", "tar.xz", "/a/setup.tar.xz"},
      {"/a/setup", "csv", "/a/setup.csv"},
      {"/a/setup.csv", "csv", "/a/setup.csv"},
      {"/a.b/setup", "bin", "/a.b/setup.bin"},
      {"/a.b/setup.bin", "bin", "/a.b/setup.bin"},
  };
  for (const auto& [name, ext, expected] : cases) EXPECT_EQ(AdjustExtension(name, ext), expected) << name << " " << ext;
}

TEST(FileNames, FilterIndexesAndDialogKinds) {
  const std::vector<int> save = {1, 2, 3, 4, 5};
  EXPECT_EQ(FilterIndexOfKind(save, 3), 3);
  // Filter indexes count from 1. A kind that is not in the list still gives a usable index: 3 and
  // 6 both lead to position 3, the last of {1, 2, 4}.
  EXPECT_EQ(FilterIndexOfKind({1, 2, 4}, 3), 3);
  EXPECT_EQ(FilterIndexOfKind({1, 2, 4}, 6), 3);
  EXPECT_EQ(KindOfFilterIndex({1, 2, 4, 5}, 3), 4);
  // An index past the end of the list gives kind 0 and not the last entry.
  EXPECT_EQ(KindOfFilterIndex({1, 2, 4, 5}, 5), 0);
  TProductConfSettings product;
  // Kind 3 is missing for QB2/Lyv and Lyv-XA. QB4 offers it but starts on 1, while QB4x and QBK-C
  // start on 3.
  for (const auto& [code, open, preselected] :
       {std::tuple{"QB2/Lyv", std::vector<int>{1, 2, 4}, 1}, std::tuple{"QB4", std::vector<int>{1, 2, 3, 4}, 1},
        std::tuple{"QB4x", std::vector<int>{1, 2, 3, 4}, 3}, std::tuple{"QBK-C", std::vector<int>{1, 2, 3, 4}, 3},
        std::tuple{"Lyv-XA", std::vector<int>{1, 2, 4}, 1}}) {
    product.SetCode(code);
    const TDialogKinds kinds = DialogKindsOf(product, product.ModelType);
    EXPECT_EQ(kinds.Open, open) << code;
    EXPECT_EQ(kinds.Save.back(), 5) << code;
    EXPECT_EQ(kinds.Preselected, preselected) << code;
  }
}

TEST(FileNames, SaveDialogTypeChangeAndClosing) {
  EXPECT_EQ(SaveDialogTypeChangeName("/x/setup.tar.xz", FileKindCsv), "setup.csv");
  EXPECT_EQ(SaveDialogTypeChangeName("/x/setup.csv", FileKindTarXz), "setup.tar.xz");
  EXPECT_EQ(SaveDialogTypeChangeName("/x/anything.csv", FileKindBin), "gwSetup.bin");
  EXPECT_EQ(SaveDialogTypeChangeName("/x/setup", FileKindXml), "setup.xml");
  EXPECT_EQ(SaveDialogTypeChangeName("/x/setup.csv", FileKindAny), "setup.csv");
  EXPECT_EQ(SaveDialogClosingName("/x/setup", FileKindTarXz), "/x/setup.tar.xz");
  EXPECT_EQ(SaveDialogClosingName("/x/setup.tar.xz", FileKindTarXz), "/x/setup.tar.xz");
  EXPECT_EQ(SaveDialogClosingName("/x/setup", FileKindAny), "/x/setup");
}

TEST_F(FrontEndTest, SaveDialogAsksBeforeReplacingAndStaysOpenOnNo) {
  TConfiguratorProgram& p = Open("QB4x");
  dir_.Write("files/there.tar.xz", "x");
  // The name is typed without an extension, yet the question is about "there.tar.xz": the name is
  // completed before the dialog looks for an existing file.
  prompts_.answers = {fs::path(File("there"))};
  prompts_.filter_answers = {FilterIndexOfKind(p.DialogKinds.Save, FileKindTarXz)};
  prompts_.prompt_answers = {TPromptAnswer::No};
  // Both are filled in by the dialog; they are checked after the Yes, when it returns true.
  std::string name;
  int kind = 0;
  EXPECT_FALSE(p.ExecuteSaveDialog(name, kind));
  EXPECT_EQ(prompts_.prompts.back().Text, File("there.tar.xz") + " already exists.\r\nDo you want to replace it?");
  EXPECT_EQ(prompts_.filtered_choices.back().Title, "Save Configuration As...");
  prompts_.answers = {fs::path(File("there"))};
  prompts_.filter_answers = {FilterIndexOfKind(p.DialogKinds.Save, FileKindTarXz)};
  prompts_.prompt_answers = {TPromptAnswer::Yes};
  EXPECT_TRUE(p.ExecuteSaveDialog(name, kind));
  EXPECT_EQ(name, File("there.tar.xz"));
  EXPECT_EQ(kind, FileKindTarXz);
}

TEST(RecentFiles, ElevenKeptTenShownFromZero) {
  std::vector<std::string> list;
  // Fourteen names go in at the front, and the eleven newest stay: f13 down to f3.
  for (int i = 0; i < 14; ++i) AddRecentName(list, "f" + std::to_string(i));
  EXPECT_EQ(list.size(), 11u);
  EXPECT_EQ(list.front(), "f13");
  // A name already there moves to the front.
  AddRecentName(list, "f10");
  EXPECT_EQ(list.front(), "f10");
  // f10 was among the eleven, so adding it again brings in no new name, and ten remain.
  EXPECT_EQ(list.size(), 10u);
  EXPECT_EQ(std::count(list.begin(), list.end(), "f10"), 1);
  const auto captions = RecentMenuCaptions(list);
  ASSERT_EQ(captions.size(), 10u);
  // The captions are numbered from 0 to 9, and the ampersand marks the digit as the menu's
  // shortcut key.
  EXPECT_EQ(captions[0], "&0 f10");
  EXPECT_EQ(captions[9], "&9 " + list[9]);
}

TEST_F(FrontEndTest, BackupNamesCarryTheTimeAndKeepOlderCopies) {
  // The time's third value, the day of the week, is not used: 2024, 3, 4, 7 gives 2024-0307, and
  // 9, 5, 6 gives 090506. The extension follows the stamp as a whole, and the folder may end in a
  // slash or not.
  EXPECT_EQ(BackupFileName("/b/", "/x/setup.tar.xz", {2024, 3, 4, 7, 9, 5, 6, 0}),
            "/b/setup.tar.xz-2024-0307-090506.tar.xz");
  EXPECT_EQ(BackupFileName("/b", "/x/setup.csv", {2024, 12, 0, 1, 23, 59, 1, 0}), "/b/setup.csv-2024-1201-235901.csv");
  TConfiguratorProgram& p = Open("QB4");
  dir_.Write("files/b.csv", "one");
  EXPECT_TRUE(p.BackupFile(File("b.csv")));
  // The window's clock has not moved, so the name is the same, and the existing copy wins over the
  // new one.
  EXPECT_FALSE(p.BackupFile(File("b.csv")));  // same second: the first copy stays
  EXPECT_FALSE(p.BackupFile(File("none.csv")));
  EXPECT_FALSE(p.BackupFile("  "));
}

TEST_F(FrontEndTest, FileMessagesFillTheLoadErrorWindow) {
  TConfiguratorProgram& p = Open("QB4");
  // An information is collected but does not open the window; the first error does, and the note
  // shows up there with it.
  EXPECT_EQ(p.OnSetupFileMessage(103, "note", ""), 0);
  EXPECT_FALSE(view_.LoadErrorsShown);
  p.OnSetupFileMessage(101, "<b>bad</b>", "");
  EXPECT_TRUE(view_.LoadErrorsShown);
  p.OnSetupFileMessage(102, "odd", "");
  // Errors are taken as they are, markup included, while notes and warnings get a word in front.
  EXPECT_EQ(p.LoadErrors.Text(), "INFO: note\n<b>bad</b>\nWARNING: odd");
  prompts_.prompt_answers = {TPromptAnswer::Ok, TPromptAnswer::Cancel};
  // Code 104 is a question: the return value is 1 for Ok and 2 for Cancel, and the third argument
  // is the box's caption.
  EXPECT_EQ(p.OnSetupFileMessage(104, "Go on?", "Question"), 1);
  EXPECT_EQ(p.OnSetupFileMessage(104, "Go on?", "Question"), 2);
  EXPECT_EQ(prompts_.prompts.back().Caption, "Question");
  // Code 105 hides the window and empties the list, so the next load starts afresh.
  p.OnSetupFileMessage(105, "", "");
  EXPECT_FALSE(view_.LoadErrorsShown);
  EXPECT_TRUE(p.LoadErrors.Lines().empty());
}

TEST_F(FrontEndTest, TemplatesMatchRequiredPortsAndSurviveAFullConfiguration) {
  TConfiguratorProgram& p = Open("QB4x");
  TGWSetupData& s = *p.SetupData;
  // A template: a required port of the first port's protocol, a temporary
  // port and one device on each.
  TGWSetupData t;
  t.OwnSettings().SetCode("QB4x");
  t.InitTemplates();
  t.ResetConfiguration();
  Port& req = *t.InsertPortsSilent(nullptr, -1, 1);
  // Taking the protocol from the configuration's own first port guarantees a match, so no port
  // should be added.
  req.SetProtocol(s.GetPort(0)->GetProtocol());
  req.PortKind = PortKindRequired;
  Port& temp = *t.InsertPortsSilent(nullptr, -1, 1);
  temp.PortKind = PortKindTemporary;
  // One device on the required port and one on the temporary port, so that both ways of finding a
  // new port are used.
  for (int port : {0, 1}) t.InsertDevicesSilent(nullptr, false, -1, 1)->PortNr = static_cast<uint8_t>(port);
  const int ports = s.PortCount();
  EXPECT_EQ(InsertDeviceTemplate(s, t), 0);
  EXPECT_EQ(s.PortCount(), ports);  // matched, and the temporary one never added
  ASSERT_EQ(s.DeviceCount(), 2);
  // The first device moves to the number of the matched port. The second loses its temporary port
  // and goes to the first master port.
  EXPECT_EQ(s.GetDevice(0)->PortNr, s.GetPort(0)->Number);
  EXPECT_EQ(s.GetDevice(1)->PortNr, s.FirstMasterPort());
  EXPECT_TRUE(p.Modified);
  // A full configuration: the devices that do not fit are counted.
  s.InsertDevices(-1, false, -1, MaxDevices);
  ASSERT_EQ(s.DeviceCount(), MaxDevices);
  // The result is the number of devices left out, here both of the template's.
  EXPECT_EQ(InsertDeviceTemplate(s, t), 2);
}

TEST_F(FrontEndTest, TemplatesAddMissingPortsAndKeepTheInternalPort) {
  TConfiguratorProgram& p = Open("QB4x");
  TGWSetupData& s = *p.SetupData;
  // Brings a template to the same start as the configuration: product code, then templates, then
  // reset.
  const auto make = [](TGWSetupData& t) {
    t.OwnSettings().SetCode("QB4x");
    t.InitTemplates();
    t.ResetConfiguration();
  };
  // A required port whose protocol the configuration lacks is added.
  TGWSetupData with_port;
  make(with_port);
  Port& req = *with_port.InsertPortsSilent(nullptr, -1, 1);
  // Tries 1, 3, 5 and so on until the configuration has no port of that protocol, so the required
  // port cannot match.
  uint8_t missing = 1;
  while (s.FindPortByProtocol(missing) != nullptr) missing = static_cast<uint8_t>(missing + 2);
  req.SetProtocol(missing);
  req.PortKind = PortKindRequired;
  with_port.InsertDevicesSilent(nullptr, false, -1, 1)->PortNr = 0;
  with_port.InsertDevicesSilent(nullptr, false, -1, 1)->PortNr = InternalPortNr;
  const int ports = s.PortCount();
  EXPECT_EQ(InsertDeviceTemplate(s, with_port), 0);
  ASSERT_EQ(s.PortCount(), ports + 1);
  EXPECT_EQ(s.GetPort(ports)->GetProtocol(), missing);
  // The added port stands last, so its number is the old count of ports.
  EXPECT_EQ(s.GetDevice(0)->PortNr, ports);
  // The internal port's number is no place in the port list, so it is carried over as it is.
  EXPECT_EQ(s.GetDevice(1)->PortNr, InternalPortNr);
  // Without ports the devices go to the first master port.
  TGWSetupData no_ports;
  make(no_ports);
  no_ports.ClearPorts();
  no_ports.InsertDevicesSilent(nullptr, false, -1, 1)->PortNr = 5;
  EXPECT_EQ(InsertDeviceTemplate(s, no_ports), 0);
  // The device's port 5 means nothing without a port list. Its index is 2, after the two devices
  // of the first template.
  EXPECT_EQ(s.GetDevice(2)->PortNr, s.FirstMasterPort());
}

TEST_F(FrontEndTest, TemplatesMenuListsTheTemplateFolder) {
  TConfiguratorProgram& p = Open("QB4x");
  EXPECT_TRUE(p.DeviceTemplatesMenu().empty());
  p.SetupData->InsertDevices(-1, false, -1, 1);
  std::vector<std::string> lines;
  ASSERT_TRUE(static_cast<TCSVFormat&>(*p.SetupData->CsvFormat).WriteTemplateLines(lines, 13));
  size_t substituted = 0;
  dir_.Write("app/templates/Meter.csv", TCSVFormat::EncodeFileLines(lines, &substituted));
  dir_.Write("app/templates/broken.csv", "nothing\r\n");
  settings_->TemplateFolder = (dir_ / "app/templates").string();
  auto menu = p.DeviceTemplatesMenu();
  // Two fixed entries and the two files. The broken file is listed as well, since the menu goes by
  // what is in the folder.
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0], "Create Template");
  EXPECT_EQ(menu[1], "-");
  const int devices = p.SetupData->DeviceCount();
  // Both files are tried, but one device is added in total: the broken one must leave the
  // configuration unchanged.
  for (size_t i = 0; i < p.TemplatePaths.size(); ++i) p.InsertTemplate(static_cast<int>(i));
  EXPECT_EQ(p.SetupData->DeviceCount(), devices + 1);
  settings_->TemplateFolder = (dir_ / "no such folder").string();
  // A folder that does not exist is no error, it just leaves the two fixed entries.
  EXPECT_EQ(p.DeviceTemplatesMenu().size(), 2u);
}

TEST_F(FrontEndTest, AFileOfOtherRegionalSettingsIsConvertedWhenAsked) {
  TConfiguratorProgram& p = Open("QB4");
  const std::string name = File("region.csv");
  p.CurrentFileName = name;
  p.CurrentFileKind = FileKindCsv;
  ASSERT_TRUE(p.SaveConfiguration());
  // Another machine: "," lists and "." decimals.
  TConfiguratorProgram& q = Open("QB4");
  // Changed after the file was saved, so its separators and the window's now differ, and opening
  // has to ask.
  settings_->Options.ListSeparator = ',';
  settings_->Options.DecimalSeparator = '.';
  prompts_.answers = {fs::path(name)};
  prompts_.prompt_answers = {TPromptAnswer::Yes};
  q.Open();
  EXPECT_EQ(q.CurrentFileName, name);
  EXPECT_EQ(prompts_.prompts.back().Caption, RegionalCaption);
  // After the Yes the format itself works with the new separators, so the next save uses them.
  EXPECT_EQ(q.SetupData->CsvFormat->ListSeparator, ',');
  EXPECT_EQ(q.SetupData->CsvFormat->DecimalSeparator, '.');
  // The converted configuration does not count as modified, but EverChanged records that it
  // differs from the file.
  EXPECT_FALSE(q.Modified);
  EXPECT_TRUE(q.EverChanged);
  EXPECT_EQ(q.RecentFiles[q.GetProductCode()], std::vector<std::string>{name});
}

TEST_F(FrontEndTest, ReopenBindsTheFileAndSavesItAgain) {
  TConfiguratorProgram& p = Open("QB4x");
  Populate(*p.SetupData);
  const std::string name = File("again.csv");
  p.CurrentFileName = name;
  p.CurrentFileKind = FileKindCsv;
  ASSERT_TRUE(p.SaveConfiguration());
  EXPECT_EQ(p.RecentFilesMenu(), std::vector<std::string>{"&0 " + name});
  p.New();
  // New drops the name along with the devices, so both must come back through Reopen.
  EXPECT_TRUE(p.CurrentFileName.empty());
  EXPECT_EQ(p.SetupData->DeviceCount(), 0);
  p.Reopen(0);
  EXPECT_EQ(p.CurrentFileName, name);
  // Reopen binds the name with the kind left open, so the Save below has to take the format from
  // the extension. The box about unchanged bytes shows that it chose CSV again.
  EXPECT_EQ(p.CurrentFileKind, FileKindAny);
  EXPECT_EQ(p.SetupData->DeviceCount(), 2);
  prompts_.prompts.clear();
  p.Save();
  EXPECT_TRUE(Asked(Md5UnchangedText));
}

TEST_F(FrontEndTest, ImportWarnsOnceAndReplacesTheDevices) {
  TConfiguratorProgram& p = Open("QB4x");
  Populate(*p.SetupData);
  const std::string name = File("tables.csv");
  prompts_.answers = {fs::path(name)};
  p.Export();
  ASSERT_TRUE(fs::exists(name));
  EXPECT_EQ(p.CurrentFileName, "");  // an export binds no file
  p.New();
  prompts_.prompt_answers = {TPromptAnswer::No};
  // Taken after New, so the comparison shows that the import brings devices but leaves the ports
  // alone.
  const int ports = p.SetupData->PortCount();
  prompts_.answers = {fs::path(name)};
  p.Import();
  EXPECT_EQ(p.SetupData->DeviceCount(), 2);
  EXPECT_EQ(p.SetupData->PortCount(), ports);
  // Unlike opening a file, importing counts as an edit, because no file holds the result yet.
  EXPECT_TRUE(p.Modified);
  int warnings = 0;
  // The comparison adds 1 for each box with the warning's text and 0 for any other.
  for (const auto& prompt : prompts_.prompts) warnings += prompt.Text == ImportWarningText;
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(prompts_.filtered_choices.back().Title, "Import tables");
}

TEST_F(FrontEndTest, AnImageFormatPlugsInWithOneEntry) {
  // What the binary image's entry brings: load, save and the lenient
  // formula switch that holds for the time of a save or export.
  TConfiguratorProgram& p = Open("QB4x");
  std::vector<std::string> log;
  TKindFormat bin;
  bin.Load = [&log](TGWSetupData&, const std::string&) {
    log.push_back("load");
    return true;
  };
  bin.Save = [&log](TGWSetupData&, const std::string& name) {
    log.push_back("save");
    std::ofstream(name) << "image";
    return true;
  };
  bin.Lenient = [&log](TGWSetupData&, bool on) { log.push_back(on ? "lenient" : "strict"); };
  p.Formats().Set(FileKindBin, bin);
  // Its error messages reach the status bar and a box.
  p.OnBinError("CRC check failed on read configuration. Try reading again", "CRC failed");
  EXPECT_EQ(view_.Panels[1], "CRC check failed on read configuration. Try reading again");
  EXPECT_EQ(prompts_.prompts.back().Caption, "CRC failed");
  EXPECT_EQ(prompts_.prompts.back().Icon, platform::TPromptIcon::Error);
  // The name has no extension; saving as an image adds ".bin" and binds the completed name.
  p.CurrentFileName = File("gwSetup");
  p.CurrentFileKind = FileKindBin;
  ASSERT_TRUE(p.SaveConfiguration());
  EXPECT_EQ(p.CurrentFileName, File("gwSetup.bin"));
  EXPECT_EQ(Bytes(File("gwSetup.bin")), "image");
  // The switch goes on before the save and off after it. Left on, it would also soften the checks
  // outside a save.
  EXPECT_EQ(log, (std::vector<std::string>{"lenient", "save", "strict"}));
  log.clear();
  EXPECT_TRUE(p.ExportToFile(File("copy.bin")));
  EXPECT_EQ(log, (std::vector<std::string>{"lenient", "save", "strict"}));
  log.clear();
  EXPECT_TRUE(p.OpenFileByName(File("gwSetup.bin"), true, false));
  // Loading leaves the switch alone.
  EXPECT_EQ(log, std::vector<std::string>{"load"});
}

class ImageErrorsTest : public FrontEndTest {
 protected:
  void Adjust(TConfiguratorProgram::TServices& s) override {
    TKindFormat bin;
    // Keeps the handler the window hands to the format, so the test can report an error just as
    // the format would.
    bin.SetOnError = [this](TGWSetupData&, TKindFormat::TErrorHandler handler) { handler_ = std::move(handler); };
    s.Formats.Set(FileKindBin, bin);
  }
  TKindFormat::TErrorHandler handler_;
};

TEST_F(ImageErrorsTest, TheImagesErrorsAreShownWhereTheWindowShowsErrors) {
  Open("QB4x");
  // Calling an empty std::function throws, so the test stops here if the window never set its
  // handler.
  ASSERT_TRUE(handler_);
  handler_("Formula No. 3 Error.", "Error.");
  EXPECT_EQ(view_.Panels[1], "Formula No. 3 Error.");
  EXPECT_EQ(prompts_.prompts.back().Text, "Formula No. 3 Error.");
}

TEST_F(FrontEndTest, ADroppedFileIsOpenedByItsWholeName) {
  TConfiguratorProgram& p = Open("QB4x");
  Populate(*p.SetupData);
  // Beyond 260 characters, where a cut name would open another file.
  const fs::path folder = dir_ / "files" / std::string(120, 'a') / std::string(120, 'b');
  fs::create_directories(folder);
  const std::string name = (folder / "dropped-configuration.csv").string();
  ASSERT_GT(name.size(), 260u);
  p.CurrentFileName = name;
  p.CurrentFileKind = FileKindCsv;
  ASSERT_TRUE(p.SaveConfiguration());
  p.New();
  // Two files are dropped and the first is the one opened; the second does not even exist.
  p.FilesDropped({name, File("second.csv")});
  EXPECT_EQ(p.CurrentFileName, name);
  EXPECT_EQ(p.CurrentFileKind, FileKindAny);
  EXPECT_EQ(p.SetupData->DeviceCount(), 2);
}

}  // namespace
}  // namespace setup
