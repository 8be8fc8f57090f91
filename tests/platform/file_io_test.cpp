#include "platform/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "support/temp_dir.h"

namespace platform {
namespace {

using testing_support::TempDir;

TEST(WriteFileAtomically, ReplacesTheWholeFileAndLeavesNoTemporary) {
  TempDir dir;
  dir.Write("table.db", "old contents that are longer");
  ASSERT_TRUE(Write_File_Atomically(dir / "table.db", std::string_view("new")));
  EXPECT_EQ(dir.Read("table.db"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "table.db.tmp"));
}

TEST(WriteFileAtomically, FailureLeavesTheOldFileAndSaysWhy) {
  TempDir dir;
  std::filesystem::create_directory(dir / "target");  // a folder cannot be replaced by a file
  std::string error;
  EXPECT_FALSE(Write_File_Atomically(dir / "target", std::string_view("x"), &error));
  EXPECT_NE(error.find("target"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "target"));
  EXPECT_FALSE(std::filesystem::exists(dir / "target.tmp"));
}

TEST(WriteFileAtomically, MissingFolderIsAnError) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(Write_File_Atomically(dir / "no" / "file", std::string_view("x"), &error));
  EXPECT_FALSE(error.empty());
}

// Who may read a written file: a replaced file keeps its own rights, a
// new one gets the asked mode less the umask; a secret's mode bounds even a
// replaced file's rights.
struct RightsCase {
  const char* name;
  int existing;  // the replaced file's rights; -1 for a new file
  unsigned mode;
  mode_t umask;
  mode_t expected;
};

class WriteFileRights : public ::testing::TestWithParam<RightsCase> {};

TEST_P(WriteFileRights, KeepAReplacedFilesOwnAndGiveANewOneTheUmasks) {
  const RightsCase& c = GetParam();
  TempDir dir;
  if (c.existing >= 0) {
    dir.Write("table.db", "old");
    ASSERT_EQ(::chmod((dir / "table.db").c_str(), static_cast<mode_t>(c.existing)), 0);
  }
  const mode_t old_umask = ::umask(c.umask);
  const bool written = Write_File_Atomically(dir / "table.db", std::string_view("new"), nullptr, c.mode);
  ::umask(old_umask);
  ASSERT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "table.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, c.expected);
  EXPECT_EQ(dir.Read("table.db"), "new");
}

INSTANTIATE_TEST_SUITE_P(
    Files, WriteFileRights,
    ::testing::Values(RightsCase{"new_under_umask_022", -1, 0666, 022, 0644},
                      RightsCase{"new_under_umask_077", -1, 0666, 077, 0600},
                      RightsCase{"new_under_the_services_umask_027", -1, 0666, 027, 0640},
                      RightsCase{"new_secret_under_umask_0", -1, 0600, 0, 0600},
                      // Was made 0644 whatever it had been.
                      RightsCase{"replaced_0600_under_umask_022", 0600, 0666, 022, 0600},
                      RightsCase{"replaced_0664_under_umask_077", 0664, 0666, 077, 0664},
                      RightsCase{"replaced_0755_under_umask_077", 0755, 0666, 077, 0755},
                      RightsCase{"replaced_secret_loses_others_rights", 0644, 0600, 022, 0600}),
    [](const auto& info) { return std::string(info.param.name); });

// A stale temporary with wider rights is not reused: a secret is never
// readable by others, not even while it is written.
TEST(WriteFileAtomically, AStaleTemporaryLendsItsRightsToNoFile) {
  TempDir dir;
  dir.Write("secret.tmp", "stale");
  ::chmod((dir / "secret.tmp").c_str(), 0666);
  const mode_t old_umask = ::umask(0);
  const bool secret_ok = Write_File_Atomically(dir / "secret", std::string_view("pin"), nullptr, 0600);
  ::umask(old_umask);
  ASSERT_TRUE(secret_ok);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(dir.Read("secret"), "pin");
}

// A file a library made beside the target keeps the rights of the file it
// replaces, as a file written here does.
TEST(MoveIntoPlace, KeepsTheReplacedFilesRights) {
  TempDir dir;
  dir.Write("book.xlsx", "old");
  ASSERT_EQ(::chmod((dir / "book.xlsx").c_str(), 0640), 0);
  dir.Write("book.xlsx.part", "new");
  ASSERT_EQ(::chmod((dir / "book.xlsx.part").c_str(), 0644), 0);
  ASSERT_TRUE(Move_Into_Place(dir / "book.xlsx.part", dir / "book.xlsx"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "book.xlsx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.Read("book.xlsx"), "new");
}

// A group other than this user's own that the file was given (a table's
// readers): root may give it any group, another user a group it belongs
// to; none to give, the case has nothing to show.
std::optional<gid_t> Other_Group_To_Give() {
  if (::geteuid() == 0) return gid_t{65534};
  std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
  groups.resize(static_cast<size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  for (const gid_t g : groups)
    if (g != ::getegid()) return g;
  return std::nullopt;
}

// The replaced file's group stays, written whole here or made by a library
// and moved in place: it once became the writer's own group.
TEST(WriteFileAtomically, AReplacedFileKeepsItsGroup) {
  const std::optional<gid_t> group = Other_Group_To_Give();
  if (!group) GTEST_SKIP() << "this user belongs to no second group";
  TempDir dir;
  for (const char* name : {"table.db", "book.xlsx"}) {
    dir.Write(name, "old");
    ASSERT_EQ(::chown((dir / name).c_str(), static_cast<uid_t>(-1), *group), 0);
    ASSERT_EQ(::chmod((dir / name).c_str(), 0640), 0);
  }
  ASSERT_TRUE(Write_File_Atomically(dir / "table.db", std::string_view("new")));
  dir.Write("book.xlsx.part", "new");
  ASSERT_TRUE(Move_Into_Place(dir / "book.xlsx.part", dir / "book.xlsx"));
  for (const char* name : {"table.db", "book.xlsx"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, *group) << name;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
    EXPECT_EQ(dir.Read(name), "new") << name;
  }
}

TEST(ReadFile, MissingFileIsNullopt) {
  TempDir dir;
  EXPECT_FALSE(Read_File(dir / "absent").has_value());
  dir.Write("present", std::string("a\0b", 3));
  EXPECT_EQ(Read_File(dir / "present"), std::string("a\0b", 3));
}

TEST(MapWindowsPath, Cases) {
  Set_Drive_Root("/srv/vnk");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\G_Data\\", "/srv/vnk/G_Data/"},        // the installation's drive is the root
      {"c:\\g_data", "/srv/vnk/g_data"},
      {"C:", "/srv/vnk/"},
      {"M:\\G_Data\\", "/srv/vnk/drive_M/G_Data/"},  // any other drive is a folder of its own
      {"m:\\G_Data\\", "/srv/vnk/drive_M/G_Data/"},
      {"d:\\Data\\Sub", "/srv/vnk/drive_D/Data/Sub"},
      {"\\G_Data\\", "/srv/vnk/G_Data/"},           // no drive: the installation's
      {"/var/lib/Vnk/", "/var/lib/Vnk/"},
      {"relative\\Dir", "relative/Dir"},
      {"?", "?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Try_Map_Windows_Path(c.in), c.out) << c.in;
    EXPECT_EQ(Map_Windows_Path(c.in), c.out) << c.in;
  }
  Set_Drive_Root(".");
  EXPECT_EQ(Map_Windows_Path("C:\\G_Data\\"), "./G_Data/");
  EXPECT_EQ(Map_Windows_Path("M:\\G_Data\\"), "./drive_M/G_Data/");
}

TEST(MapWindowsPath, NetworkPathsNameNoFolderHere) {
  for (const char* in : {"\\\\server\\share\\G_Data\\", "//server/share/G_Data/", "\\/server", "\\\\?\\C:\\G_Data"}) {
    std::string error;
    EXPECT_EQ(Try_Map_Windows_Path(in, &error), std::nullopt) << in;
    EXPECT_EQ(error, "a network path") << in;
  }
}

}  // namespace
}  // namespace platform
