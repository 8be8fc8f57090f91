// The configuration folder's check at start-up: a folder without tables,
// and a folder whose files another user made, asked as the user a service
// runs as.

#include "app/folder_check.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace conc {
namespace {

namespace fs = std::filesystem;

constexpr uid_t Nobody = 65534;
constexpr gid_t No_Group = 65534;

// A name in a case's list: "x/" is a folder, anything else a file.
void Make(const fs::path& root, const std::string& name) {
  if (!name.empty() && name.back() == '/') {
    fs::create_directories(root / name);
    return;
  }
  fs::create_directories((root / name).parent_path());
  std::ofstream(root / name) << "x";
}

std::string Own_Name() { return getpwuid(geteuid())->pw_name; }

class FolderCheckTest : public ::testing::Test {
 protected:
  fs::path Folder() const { return dir_.path(); }
  fs::path Tables() const { return dir_ / "Svx_Gateway_config"; }
  fs::path Data() const { return dir_ / "data"; }
  // A name of a case's list as a path; "" is the folder itself.
  fs::path Path(const std::string& name) const { return name.empty() ? Folder() : dir_ / name; }
  void TearDown() override {
    // What the test took away from its own user is given back for the removal.
    std::error_code ec;
    fs::permissions(Folder(), fs::perms::owner_all, ec);
    for (const auto& entry : fs::recursive_directory_iterator(Folder(), ec))
      if (entry.is_directory(ec)) fs::permissions(entry.path(), fs::perms::owner_all, ec);
  }

  // The check as the service's user: root hands everything to "nobody"
  // but `foreign`, which stays root's, and asks from a child that runs as
  // nobody (root itself may write anything); any other user takes away
  // its own right to write `foreign`.
  std::string Problem_As_Service_User(const std::vector<std::string>& foreign, const fs::path& data) {
    if (::geteuid() != 0) {
      for (const std::string& f : foreign) {
        fs::permissions(Path(f), fs::is_directory(Path(f)) ? fs::perms(0555) : fs::perms(0444));
      }
      return Configuration_Folder_Problem(Folder(), Tables(), data);
    }
    for (const auto& entry : fs::recursive_directory_iterator(Folder()))
      EXPECT_EQ(::lchown(entry.path().c_str(), Nobody, No_Group), 0);
    EXPECT_EQ(::chown(Folder().c_str(), Nobody, No_Group), 0);
    fs::permissions(Folder(), fs::perms(0755));
    for (const std::string& f : foreign) EXPECT_EQ(::chown(Path(f).c_str(), 0, 0), 0);
    return Asked_As_Nobody([&] { return Configuration_Folder_Problem(Folder(), Tables(), data); });
  }
  // What `ask` answers in a child that runs as nobody.
  static std::string Asked_As_Nobody(const std::function<std::string()>& ask) {
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(out[0]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(No_Group, No_Group, No_Group) != 0 ||
          ::setresuid(Nobody, Nobody, Nobody) != 0)
        ::_exit(1);
      const std::string problem = ask();
      const bool written = ::write(out[1], problem.data(), problem.size()) == static_cast<ssize_t>(problem.size());
      ::_exit(written ? 0 : 1);
    }
    ::close(out[1]);
    std::string problem;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) problem.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return problem;
  }
  // The names the line gives to the user and to the owner of `foreign`.
  static std::string Service_User() { return ::geteuid() == 0 ? "nobody" : Own_Name(); }
  static std::string Service_Group() { return ::geteuid() == 0 ? "nogroup" : getgrgid(getegid())->gr_name; }
  static std::string Owner() { return ::geteuid() == 0 ? "root" : Own_Name(); }

  testing_support::TempDir dir_;
};

// Which files make a configuration: any of the four tables, in any spelling.
struct HoldsCase {
  const char* name;
  std::vector<std::string> files;
  bool holds_configuration;
};

class HoldsConfigurationTest : public FolderCheckTest, public ::testing::WithParamInterface<HoldsCase> {};

TEST_P(HoldsConfigurationTest, NoneOfTheFourTablesIsNoConfiguration) {
  for (const std::string& f : GetParam().files) Make(Folder(), f);
  const std::string problem = Configuration_Folder_Problem(Folder(), Tables(), Data());
  if (GetParam().holds_configuration) {
    EXPECT_EQ(problem, "");
  } else {
    EXPECT_EQ(problem, "Configuration folder " + Folder().string() +
                           " holds no configuration: none of the tables Ylem_kanal, Kanal, Kontr, Objektid is in " +
                           Tables().string());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, HoldsConfigurationTest,
    ::testing::Values(HoldsCase{"settings_without_tables", {"Vnk.conf", "param.txt"}, false},
                      HoldsCase{"nothing", {}, false},
                      HoldsCase{"empty_table_folder", {"Svx_Gateway_config/"}, false},
                      HoldsCase{"other_files", {"Svx_Gateway_config/Objektid_p.DB", "Svx_Gateway_config/Kanal.txt"}, false},
                      // The others missing are the load's to say, by name.
                      HoldsCase{"one_table_in_capitals", {"Svx_Gateway_config/KANAL.DB"}, true},
                      HoldsCase{"all_four",
                                {"Svx_Gateway_config/Ylem_kanal.DB", "Svx_Gateway_config/Kanal.DB",
                                 "Svx_Gateway_config/Kontr.DB", "Svx_Gateway_config/Objektid.DB", "data/cs_log.txt"},
                                true}),
    [](const auto& info) { return std::string(info.param.name); });

// What the service's user may not write, named in the order a reader
// mends it: the folders before the files in them.
struct ForeignCase {
  const char* name;
  std::vector<std::string> foreign;
  std::vector<std::string> named;
  const char* more;  // "" when every path is named
};

class ForeignFilesTest : public FolderCheckTest, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignFilesTest, AreNamedWithTheirOwner) {
  for (const char* f : {"Svx_Gateway_config/Ylem_kanal.DB", "Svx_Gateway_config/Kanal.DB", "Svx_Gateway_config/Kontr.DB",
                        "Svx_Gateway_config/Objektid.DB", "data/cs_log.txt", "Vnk.conf"})
    Make(Folder(), f);
  const std::string problem = Problem_As_Service_User(GetParam().foreign, Data());
  if (GetParam().named.empty()) {
    EXPECT_EQ(problem, "");
    return;
  }
  std::string expected =
      "Configuration folder " + Folder().string() + " cannot be used by user " + Service_User() + ", who may not write ";
  // Another user than root takes its own rights away: its own files, which
  // their mode refuses and no chown mends.
  const bool own = ::geteuid() != 0;
  for (size_t i = 0; i < GetParam().named.size(); ++i) {
    const fs::path path = Path(GetParam().named[i]);
    expected += (i > 0 ? ", " : "") + path.string() + " (owner " + Owner() +
                (own ? std::string(", mode ") + (fs::is_directory(path) ? "0555" : "0444") +
                           ": not writable by its owner)"
                     : std::string(": Permission denied)"));
  }
  expected += GetParam().more;
  if (own)
    expected += "; chmod -R u+w " + Folder().string() + " lets their owner write them";
  else
    expected += "; chown -R " + Service_User() + ":" + Service_Group() + " " + Folder().string() + " gives them to it";
  EXPECT_EQ(problem, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ForeignFilesTest,
    ::testing::Values(
        // The set-up done as root after the service had made the folder.
        ForeignCase{"tables_and_data_made_by_root",
                    {"Svx_Gateway_config", "Svx_Gateway_config/Ylem_kanal.DB", "Svx_Gateway_config/Kanal.DB",
                     "Svx_Gateway_config/Kontr.DB", "Svx_Gateway_config/Objektid.DB", "data", "data/cs_log.txt"},
                    {"Svx_Gateway_config", "data", "Svx_Gateway_config/Ylem_kanal.DB", "Svx_Gateway_config/Kanal.DB"},
                    " and 3 more"},
        ForeignCase{"one_table", {"Svx_Gateway_config/Objektid.DB"}, {"Svx_Gateway_config/Objektid.DB"}, ""},
        ForeignCase{"the_log", {"data/cs_log.txt"}, {"data/cs_log.txt"}, ""},
        ForeignCase{"the_folder", {""}, {""}, ""},
        // Its settings files are only read.
        ForeignCase{"the_settings", {"Vnk.conf"}, {}, ""}, ForeignCase{"nothing", {}, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The lock file vnk.lock is the program's own plain file: anything else
// in its place fails every start, and is named for what it is.
struct LockFileCase {
  const char* name;
  std::function<void(const fs::path& lock_file)> make;
  const char* kind;
};

class LockFileKindTest : public FolderCheckTest, public ::testing::WithParamInterface<LockFileCase> {};

TEST_P(LockFileKindTest, IsNamedWithWhatToDo) {
  const fs::path lock_file = Folder() / "vnk.lock";
  GetParam().make(lock_file);
  EXPECT_EQ(Lock_File_Problem(Folder(), lock_file),
            "Configuration folder " + Folder().string() + " cannot be used: its lock file " + lock_file.string() +
                " is " + GetParam().kind + ", where the program keeps a plain file of its own; remove it (rm -r " +
                lock_file.string() + ") and start the program again");
}

INSTANTIATE_TEST_SUITE_P(
    Files, LockFileKindTest,
    ::testing::Values(LockFileCase{"folder", [](const fs::path& f) { fs::create_directory(f); }, "a folder"},
                      LockFileCase{"symbolic_link_loop", [](const fs::path& f) { fs::create_symlink(f, f); },
                                   "a symbolic link"},
                      LockFileCase{"symbolic_link_to_a_file",
                                   [](const fs::path& f) {
                                     std::ofstream(f.string() + ".real") << "1\n";
                                     fs::create_symlink(f.string() + ".real", f);
                                   },
                                   "a symbolic link"},
                      LockFileCase{"named_pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); },
                                   "a named pipe"}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder of the service's user that its mode keeps it from writing
// (0555): a chown changes nothing there, a chmod does.
TEST_F(FolderCheckTest, AFolderOfTheUsersOwnThatItsModeRefusesIsSaidSo) {
  const fs::path lock_file = Folder() / "vnk.lock";
  if (::geteuid() == 0) {
    EXPECT_EQ(::chown(Folder().c_str(), Nobody, No_Group), 0);
  }
  fs::permissions(Folder(), fs::perms(0555));
  const auto ask = [&] { return Lock_File_Problem(Folder(), lock_file); };
  const std::string problem = ::geteuid() == 0 ? Asked_As_Nobody(ask) : ask();
  EXPECT_EQ(problem, "Configuration folder " + Folder().string() + " cannot be used by user " + Service_User() +
                         ", who may not write " + Folder().string() + " (owner " + Service_User() +
                         ", mode 0555: not writable by its owner); chmod -R u+w " + Folder().string() +
                         " lets their owner write them");
}

// The data folder may be the configuration folder itself: said once.
TEST_F(FolderCheckTest, AFolderThatIsAlsoTheDataFolderIsNamedOnce) {
  Make(Folder(), "Svx_Gateway_config/Kanal.DB");
  const std::string problem = Problem_As_Service_User({""}, Folder() / "./");
  const std::string folder = "may not write " + Folder().string() + " (owner";
  EXPECT_NE(problem.find(folder), std::string::npos) << problem;
  EXPECT_EQ(problem.find(folder), problem.rfind(folder)) << problem;
}

}  // namespace
}  // namespace conc
