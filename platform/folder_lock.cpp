#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// The holder writes its id right after it took the lock: a moment for it
// when the file does not tell yet.
pid_t Wait_For_Holder(int fd) {
  pid_t holder = 0;
  for (int attempt = 0; attempt < 50 && holder == 0; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    holder = Read_Holder(fd);
  }
  return holder;
}

// The holder named by the id file of a folder another process has locked.
// A file that is not there (deleted while its holder runs) is not waited
// for: the refusal must not wait on a file that may never come.
pid_t Holder_Of_Folder(int folder_fd, const std::string& id_file) {
  const int fd = ::openat(folder_fd, id_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  const pid_t holder = Wait_For_Holder(fd);
  ::close(fd);
  return holder;
}

}  // namespace

Folder_Lock Folder_Lock::Take(const std::filesystem::path& folder, const std::string& id_file) {
  Folder_Lock lock;
  const auto fail = [&lock](int error) {
    lock.Release();
    lock.state_ = State::Failed;
    lock.error_ = std::strerror(error);
    return std::move(lock);
  };
  lock.folder_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock.folder_fd_ < 0) return fail(errno);
  // flock, not fcntl: a lock of the open folder itself, which no other
  // descriptor of the same folder that the process closes can drop.
  if (::flock(lock.folder_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail(errno);
    const pid_t holder = id_file.empty() ? 0 : Holder_Of_Folder(lock.folder_fd_, id_file);
    lock.Release();
    lock.state_ = State::Taken;
    lock.holder_ = holder;
    return lock;
  }
  if (id_file.empty()) {
    lock.state_ = State::Held;
    return lock;
  }
  // A link in its place is refused: the id file is this folder's own. So is
  // anything but a plain file (a FIFO would take the lock and no id).
  constexpr int Id_File_Flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  lock.file_fd_ = ::openat(lock.folder_fd_, id_file.c_str(), Id_File_Flags | O_CREAT, 0644);
  if (lock.file_fd_ < 0) return fail(errno);
  struct stat st {};
  if (::fstat(lock.file_fd_, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  // A file of more than one name is not this folder's alone: a copy of the
  // folder made with hard links (cp -al) shares it with the original, and
  // the original's holder would seem to hold this folder too (or this one
  // the original, once it starts). It makes way for a file of this folder's
  // own; the folder's lock, held here, keeps every other holder of this
  // folder out meanwhile.
  if (st.st_nlink > 1) {
    ::close(std::exchange(lock.file_fd_, -1));
    if (::unlinkat(lock.folder_fd_, id_file.c_str(), 0) != 0 && errno != ENOENT) return fail(errno);
    lock.file_fd_ = ::openat(lock.folder_fd_, id_file.c_str(), Id_File_Flags | O_CREAT | O_EXCL, 0644);
    if (lock.file_fd_ < 0) return fail(errno);
  }
  if (::flock(lock.file_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail(errno);
    // An earlier version of the program, which locks only the file.
    const pid_t holder = Wait_For_Holder(lock.file_fd_);
    lock.Release();
    lock.state_ = State::Taken;
    lock.holder_ = holder;
    return lock;
  }
  lock.state_ = State::Held;
  // The id of a holder that ended before stays until it is replaced here.
  const std::string id = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lock.file_fd_, 0) == 0) {
    const ssize_t written = ::pwrite(lock.file_fd_, id.data(), id.size(), 0);
    (void)written;  // a full disk leaves the holder unnamed; the lock holds all the same
  }
  return lock;
}

void Folder_Lock::Release() {
  // The file first: its lock is only ever taken under the folder's.
  for (int* fd : {&file_fd_, &folder_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

Folder_Lock::~Folder_Lock() { Release(); }

Folder_Lock::Folder_Lock(Folder_Lock&& other) noexcept
    : folder_fd_(std::exchange(other.folder_fd_, -1)),
      file_fd_(std::exchange(other.file_fd_, -1)),
      state_(std::exchange(other.state_, State::Failed)),
      holder_(other.holder_),
      error_(std::move(other.error_)) {}

Folder_Lock& Folder_Lock::operator=(Folder_Lock&& other) noexcept {
  if (this == &other) return *this;
  Release();
  folder_fd_ = std::exchange(other.folder_fd_, -1);
  file_fd_ = std::exchange(other.file_fd_, -1);
  state_ = std::exchange(other.state_, State::Failed);
  holder_ = other.holder_;
  error_ = std::move(other.error_);
  return *this;
}

}  // namespace platform
