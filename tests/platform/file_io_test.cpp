#include "platform/file_io.h"

#include <gtest/gtest.h>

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
      {"C:\\G_Data\\", "/srv/vnk/G_Data/"},
      {"d:\\Data\\Sub", "/srv/vnk/Data/Sub"},
      {"C:", "/srv/vnk/"},
      {"/var/lib/Vnk/", "/var/lib/Vnk/"},
      {"relative\\Dir", "relative/Dir"},
      {"?", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(Map_Windows_Path(c.in), c.out) << c.in;
  Set_Drive_Root(".");
  EXPECT_EQ(Map_Windows_Path("C:\\G_Data\\"), "./G_Data/");
}

}  // namespace
}  // namespace platform
