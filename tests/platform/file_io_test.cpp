#include "platform/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

// The asked mode holds whatever the umask is, and a stale temporary with
// wider rights is not reused: a secret is never readable by others.
TEST(WriteFileAtomically, GivesTheFileExactlyTheAskedMode) {
  TempDir dir;
  dir.Write("secret.tmp", "stale");
  ::chmod((dir / "secret.tmp").c_str(), 0666);
  const mode_t old_umask = ::umask(0);
  const bool secret_ok = Write_File_Atomically(dir / "secret", std::string_view("pin"), nullptr, 0600);
  ::umask(077);
  const bool plain_ok = Write_File_Atomically(dir / "plain", std::string_view("x"), nullptr, 0644);
  ::umask(old_umask);
  ASSERT_TRUE(secret_ok);
  ASSERT_TRUE(plain_ok);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((dir / "plain").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(dir.Read("secret"), "pin");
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
