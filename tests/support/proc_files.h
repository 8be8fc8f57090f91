#pragma once
// Reading /proc files of processes that may end while they are read: the
// C++ streams throw when the read itself fails (ESRCH), so these read
// with the system calls and take a vanished process as an empty file.

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace testing_support {

// The file's text; empty when it cannot be opened or read (the process
// ended).
inline std::string Read_Proc_File(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Gone, or a zombie left for the system's reaper: either way it runs no more.
inline bool Process_Gone(pid_t pid) {
  const std::string line = Read_Proc_File("/proc/" + std::to_string(pid) + "/stat");
  if (line.empty()) return true;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace testing_support
