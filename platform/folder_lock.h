#pragma once
// One program per folder: an advisory lock on a file in the folder, held
// for as long as its descriptor stays open. The kernel drops the lock when
// the process ends, however it ends, so a killed program leaves no stale
// lock behind; the file itself stays, naming the last holder's process id
// (written once the lock is held), so a program that finds the lock taken
// can say by whom.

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
    Failed,   // the file cannot be made or locked (Error() says why)
  };

  // Opens `file` (made when missing) and locks it without waiting; once
  // the lock is held, the file holds this process's id and a newline.
  static Folder_Lock Take(const std::filesystem::path& file);

  Folder_Lock() = default;
  ~Folder_Lock();
  Folder_Lock(Folder_Lock&& other) noexcept;
  Folder_Lock& operator=(Folder_Lock&& other) noexcept;
  Folder_Lock(const Folder_Lock&) = delete;
  Folder_Lock& operator=(const Folder_Lock&) = delete;

  State Result() const { return state_; }
  bool Held() const { return state_ == State::Held; }
  // Taken: the holder's process id; 0 when its file does not tell (a
  // holder that could not write it).
  pid_t Holder() const { return holder_; }
  // Failed: the system's error.
  const std::string& Error() const { return error_; }

 private:
  int fd_ = -1;
  State state_ = State::Failed;
  pid_t holder_ = 0;
  std::string error_;
};

}  // namespace platform
