#include "app/folder_check.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <set>
#include <system_error>
#include <vector>

#include "platform/paradox_table.h"

namespace conc {

namespace {

namespace fs = std::filesystem;

constexpr const char* Site_Tables[] = {"Ylem_kanal", "Kanal", "Kontr", "Objektid"};
constexpr const char* Log_File_Name = "cs_log.txt";
// More paths than this are counted, not named: one line in the journal.
constexpr size_t Named_Paths = 4;

std::string User_Name(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(4096);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
  return std::to_string(uid);
}

std::string Group_Name(gid_t gid) {
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(4096);
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->gr_name;
  return std::to_string(gid);
}

// The settings give folders with a trailing separator ("C:\\G_Data\\");
// the line names them without.
fs::path Plain(const fs::path& path) {
  fs::path p = path.lexically_normal();
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  return p;
}

struct TUnwritable {
  fs::path Path;
  std::string Owner;
  int Error = 0;
  // Refused by its own rights to this user, its owner: its mode says why,
  // and no chown can mend it.
  bool Own = false;
  mode_t Mode = 0;
};

bool Refused_By_Rights(const TUnwritable& u) { return u.Error == EACCES || u.Error == EPERM; }

// The paths this user may not write, each once, in the order asked.
class TWriteCheck {
 public:
  // A folder is written by making, renaming and removing files in it.
  void Folder(const fs::path& folder) { Ask(folder, W_OK | X_OK); }
  void File(const fs::path& file) { Ask(file, W_OK); }
  const std::vector<TUnwritable>& Unwritable() const { return unwritable_; }

 private:
  void Ask(const fs::path& path, int mode) {
    std::error_code ec;
    const fs::path key = fs::weakly_canonical(path, ec);
    if (!asked_.insert(ec ? path : key).second) return;
    if (::access(path.c_str(), mode) == 0) return;
    const int error = errno;
    struct stat st {};
    const bool known = ::stat(path.c_str(), &st) == 0;
    unwritable_.push_back({path, known ? User_Name(st.st_uid) : "unknown", error, known && st.st_uid == ::geteuid(),
                           known ? static_cast<mode_t>(st.st_mode & 07777) : mode_t{0}});
  }

  std::set<fs::path> asked_;
  std::vector<TUnwritable> unwritable_;
};

// The line that names the paths this user may not write, with their
// owners; empty when there are none.
std::string Unwritable_Text(const fs::path& folder, const std::vector<TUnwritable>& unwritable) {
  if (unwritable.empty()) return {};
  const std::string user = User_Name(::geteuid());
  std::string text = "Configuration folder " + folder.string() + " cannot be used by user " + user +
                     ", who may not write ";
  for (size_t i = 0; i < unwritable.size() && i < Named_Paths; ++i) {
    const TUnwritable& u = unwritable[i];
    if (i > 0) text += ", ";
    if (u.Own && Refused_By_Rights(u)) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(u.Mode));
      text += u.Path.string() + " (owner " + u.Owner + ", mode " + mode + ": not writable by its owner)";
    } else {
      text += u.Path.string() + " (owner " + u.Owner + ": " + std::generic_category().message(u.Error) + ")";
    }
  }
  if (unwritable.size() > Named_Paths)
    text += " and " + std::to_string(unwritable.size() - Named_Paths) + " more";
  // Refused by another owner's rights (not by a read-only mount): most
  // often root made the files, following the set-up by hand. Refused by
  // their own mode (a folder of 0555), they are the user's already.
  const bool foreign = std::any_of(unwritable.begin(), unwritable.end(),
                                   [](const TUnwritable& u) { return Refused_By_Rights(u) && !u.Own; });
  const bool own = std::any_of(unwritable.begin(), unwritable.end(),
                               [](const TUnwritable& u) { return Refused_By_Rights(u) && u.Own; });
  if (foreign) text += "; chown -R " + user + ":" + Group_Name(::getegid()) + " " + folder.string() + " gives them to it";
  if (own) text += "; chmod -R u+w " + folder.string() + " lets their owner write them";
  return text;
}

}  // namespace

std::string Configuration_Folder_Problem(const fs::path& folder_given, const fs::path& tables_given,
                                         const fs::path& data_given) {
  const fs::path folder = Plain(folder_given), tables = Plain(tables_given), data = Plain(data_given);
  if (std::none_of(std::begin(Site_Tables), std::end(Site_Tables),
                   [&](const char* name) { return platform::ParadoxTable::Exists(tables, name); }))
    return "Configuration folder " + folder.string() + " holds no configuration: none of the tables Ylem_kanal, " +
           "Kanal, Kontr, Objektid is in " + tables.string();

  // The folders first: made by another user, they are what the line must
  // name before the files in them.
  TWriteCheck check;
  std::error_code ec;
  const bool data_there = fs::is_directory(data, ec);
  check.Folder(folder);
  check.Folder(tables);
  if (data_there) check.Folder(data);
  for (const char* name : Site_Tables)
    if (const auto table = platform::ParadoxTable::Find_File(tables, name)) check.File(*table);
  if (data_there && fs::exists(data / Log_File_Name, ec)) check.File(data / Log_File_Name);
  return Unwritable_Text(folder, check.Unwritable());
}

std::string Lock_File_Problem(const fs::path& folder_given, const fs::path& lock_file) {
  const fs::path folder = Plain(folder_given);
  // The lock file is the program's own plain file: anything else in its
  // place fails the lock on every start, whoever may write it.
  struct stat st {};
  if (::lstat(lock_file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    const char* kind = S_ISDIR(st.st_mode)    ? "a folder"
                       : S_ISLNK(st.st_mode)  ? "a symbolic link"
                       : S_ISFIFO(st.st_mode) ? "a named pipe"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "a device";
    return "Configuration folder " + folder.string() + " cannot be used: its lock file " + lock_file.string() +
           " is " + kind + ", where the program keeps a plain file of its own; remove it (rm -r " +
           lock_file.string() + ") and start the program again";
  }
  TWriteCheck check;
  std::error_code ec;
  check.Folder(folder);
  if (fs::exists(fs::symlink_status(lock_file, ec))) check.File(lock_file);
  return Unwritable_Text(folder, check.Unwritable());
}

}  // namespace conc
