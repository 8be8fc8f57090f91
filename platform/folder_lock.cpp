#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace platform {

namespace {

// The id in a holder's file: digits and a newline. A file without the
// newline is being written (or was never written) and tells nothing yet.
pid_t Read_Holder(int fd) {
  char text[32];
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n < 2 || text[n - 1] != '\n') return 0;
  pid_t pid = 0;
  for (ssize_t i = 0; i < n - 1; ++i) {
    if (text[i] < '0' || text[i] > '9' || pid > 100'000'000) return 0;
    pid = pid * 10 + (text[i] - '0');
  }
  return pid;
}

}  // namespace

Folder_Lock Folder_Lock::Take(const std::filesystem::path& file) {
  Folder_Lock lock;
  // A link in its place is refused: the lock is this folder's own file.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    lock.error_ = std::strerror(errno);
    return lock;
  }
  // flock, not fcntl: a lock of the open file itself, which no other
  // descriptor of the same file that the process closes can drop.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      lock.state_ = State::Taken;
      // The holder writes its id right after it took the lock: a moment
      // for it when the file does not tell yet.
      for (int attempt = 0; attempt < 50 && lock.holder_ == 0; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lock.holder_ = Read_Holder(fd);
      }
    } else {
      lock.error_ = std::strerror(error);
    }
    ::close(fd);
    return lock;
  }
  lock.fd_ = fd;
  lock.state_ = State::Held;
  // The id of a holder that ended before stays until it is replaced here.
  const std::string id = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    const ssize_t written = ::pwrite(fd, id.data(), id.size(), 0);
    (void)written;  // a file that does not tell leaves the holder unnamed, the lock holds all the same
  }
  return lock;
}

Folder_Lock::~Folder_Lock() {
  if (fd_ >= 0) ::close(fd_);
}

Folder_Lock::Folder_Lock(Folder_Lock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      state_(std::exchange(other.state_, State::Failed)),
      holder_(other.holder_),
      error_(std::move(other.error_)) {}

Folder_Lock& Folder_Lock::operator=(Folder_Lock&& other) noexcept {
  if (this == &other) return *this;
  if (fd_ >= 0) ::close(fd_);
  fd_ = std::exchange(other.fd_, -1);
  state_ = std::exchange(other.state_, State::Failed);
  holder_ = other.holder_;
  error_ = std::move(other.error_);
  return *this;
}

}  // namespace platform
