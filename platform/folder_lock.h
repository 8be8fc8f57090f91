#pragma once
// One program per folder: an advisory lock on the folder itself, opened as
// a directory, held for as long as its descriptor stays open. The lock is
// the folder's inode's, so every path that reaches the folder (a link,
// "..", a bind mount) meets it, and nothing inside the folder can take it
// away: an operator who deletes the id file while the program runs lets
// no second program in. The kernel drops the lock when the process ends,
// however it ends, so a killed program leaves no stale lock behind.
//
// A file in the folder names the holder's process id (written once the
// lock is held), so a program that finds the lock taken can say by whom.
// The holder locks that file too: an earlier version of the program, which
// locked only the file, and this one keep out of each other's way. The
// file is the folder's own: one that has another name besides (a copy of
// the folder made with hard links, cp -al) is replaced by a new file, so
// that the copy and the original each have their lock.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

class Folder_Lock {
 public:
  enum class State : uint8_t {
    Held,     // this process holds the lock
    Taken,    // another process holds it (Holder() says which)
    Failed,   // the folder cannot be locked or its id file cannot be made (Error() says why)
  };

  // Locks `folder` without waiting; once the lock is held, the file
  // `id_file` in it (made when missing, a link in its place refused) holds
  // this process's id and a newline. A process that may not make or open
  // the id file (another user's file, a read-only folder, one that is no
  // plain file) does not hold the lock: the folder is one it could not work
  // in. Without `id_file` the folder alone is locked (a folder that should
  // hold nothing of ours, whose holder then goes unnamed).
  static Folder_Lock Take(const std::filesystem::path& folder, const std::string& id_file);

  Folder_Lock() = default;
  ~Folder_Lock();
  Folder_Lock(Folder_Lock&& other) noexcept;
  Folder_Lock& operator=(Folder_Lock&& other) noexcept;
  Folder_Lock(const Folder_Lock&) = delete;
  Folder_Lock& operator=(const Folder_Lock&) = delete;

  State Result() const { return state_; }
  bool Held() const { return state_ == State::Held; }
  // Taken: the holder's process id; 0 when its file does not tell (a
  // holder that has not written it yet, a file deleted meanwhile).
  pid_t Holder() const { return holder_; }
  // Failed: the system's error.
  const std::string& Error() const { return error_; }

 private:
  void Release();

  int folder_fd_ = -1;
  int file_fd_ = -1;
  State state_ = State::Failed;
  pid_t holder_ = 0;
  std::string error_;
};

}  // namespace platform
