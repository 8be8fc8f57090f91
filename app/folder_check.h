#pragma once
// Whether a configuration folder can carry a run of this user: it holds a
// configuration, and the user may write where the program writes (the
// folder, its tables, the data folder with the log). A folder that fails
// either fails the same way on every start, so a service manager must not
// be left restarting the program on it.

#include <filesystem>
#include <string>

namespace conc {

// The exit status of a headless run that ends on such a folder; the
// systemd unit names it in RestartPreventExitStatus=.
inline constexpr int Unusable_Folder_Exit_Status = 4;

// Why `folder` cannot carry a run of this user; empty when it can.
// - It holds no configuration: none of the tables Ylem_kanal, Kanal, Kontr
//   and Objektid is in `tables`. Tables that are there but do not load are
//   the load's to report.
// - This user may not write `folder`, `tables` or a table in it, the data
//   folder `data` or the log cs_log.txt in it (when they exist): each such
//   path is named with its owner, and with its mode where it is the user's
//   own, with the chown or chmod that mends it. Asked of the kernel
//   (access(2)), so a read-only mount counts as well as another user's
//   files.
std::string Configuration_Folder_Problem(const std::filesystem::path& folder, const std::filesystem::path& tables,
                                         const std::filesystem::path& data);

// Why this user cannot keep its lock file `lock_file` in `folder`: a lock
// file that is no plain file (a folder, a symbolic link, also one that
// loops), or the folder or the file it may not write, named in the same
// words as above; empty when neither (the lock failed for another reason,
// which trying again may mend).
std::string Lock_File_Problem(const std::filesystem::path& folder, const std::filesystem::path& lock_file);

}  // namespace conc
