#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform {

namespace {

void Set_Error(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// posix_spawn's attribute and file-action objects, released on every path.
struct Spawn_Setup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  Spawn_Setup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~Spawn_Setup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  Spawn_Setup(const Spawn_Setup&) = delete;
  Spawn_Setup& operator=(const Spawn_Setup&) = delete;
};

// A pipe's two ends, closed unless taken.
struct Pipe_Ends {
  int ends[2] = {-1, -1};
  bool Make() { return ::pipe2(ends, O_CLOEXEC) == 0; }
  int Take(int which) {
    const int fd = ends[which];
    ends[which] = -1;
    return fd;
  }
  ~Pipe_Ends() {
    for (int fd : ends) {
      if (fd >= 0) ::close(fd);
    }
  }
};

void Close_Fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Our environment with the overlay's entries replacing those of the same
// name.
std::vector<std::string> Merged_Environment(const std::vector<std::string>& overlay) {
  std::vector<std::string> merged;
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool replaced = false;
    for (const std::string& added : overlay) replaced = replaced || name_of(added) == name_of(text);
    if (!replaced) merged.emplace_back(text);
  }
  merged.insert(merged.end(), overlay.begin(), overlay.end());
  return merged;
}

}  // namespace

Child_Process::~Child_Process() {
  Close_Pipes();
  Reap_If_Ended();
}

void Child_Process::Close_Pipes() {
  Close_Fd(output_fd_);
  Close_Fd(input_fd_);
}

bool Child_Process::Start(const std::vector<std::string>& argv, const Child_Start_Options& options,
                          std::string* error) {
  if (argv.empty() || argv.front().empty()) {
    Set_Error(error, "no program given");
    return false;
  }
  if (Is_Running()) {
    Set_Error(error, "the previous child is still running");
    return false;
  }

  std::vector<char*> arguments;
  arguments.reserve(argv.size() + 1);
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  Spawn_Setup setup;
  // The child starts with default signal handling and nothing blocked,
  // whatever we ignore or block ourselves (SIGPIPE, the signals a thread
  // waits for).
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  if (options.detached) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  }
  Pipe_Ends input;
  Pipe_Ends output;
  if (options.piped && !options.detached) {
    if (!input.Make() || !output.Make()) {
      Set_Error(error, std::string("cannot make the pipes: ") + std::strerror(errno));
      return false;
    }
    // dup2 clears close-on-exec on the child's copies only.
    posix_spawn_file_actions_adddup2(&setup.actions, input.ends[0], 0);
    posix_spawn_file_actions_adddup2(&setup.actions, output.ends[1], 1);
    posix_spawn_file_actions_adddup2(&setup.actions, output.ends[1], 2);
    flags |= POSIX_SPAWN_SETSID;
  }
  posix_spawnattr_setflags(&setup.attributes, flags);
  if (!options.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_directory.c_str());
  }
  std::vector<std::string> environment_texts;
  std::vector<char*> environment;
  char** child_environment = environ;
  if (!options.environment.empty()) {
    environment_texts = Merged_Environment(options.environment);
    for (std::string& entry : environment_texts) environment.push_back(entry.data());
    environment.push_back(nullptr);
    child_environment = environment.data();
  }

  Close_Pipes();
  pid_t child = 0;
  // glibc's posix_spawnp reports a failed exec as its own result, so a
  // program that cannot run is an error here, not a child that exits 127.
  const int failed = posix_spawnp(&child, arguments.front(), &setup.actions, &setup.attributes,
                                  arguments.data(), child_environment);
  if (failed != 0) {
    Set_Error(error, argv.front() + ": " + std::strerror(failed));
    return false;
  }
  pid_ = child;
  reaped_ = false;
  detached_ = options.detached;
  piped_ = options.piped && !options.detached;
  status_.reset();
  if (piped_) {
    input_fd_ = input.Take(1);
    output_fd_ = output.Take(0);
    ::fcntl(input_fd_, F_SETFL, ::fcntl(input_fd_, F_GETFL) | O_NONBLOCK);
    ::fcntl(output_fd_, F_SETFL, ::fcntl(output_fd_, F_GETFL) | O_NONBLOCK);
  }
  return true;
}

void Child_Process::Reap_If_Ended() {
  if (pid_ == 0 || reaped_) return;
  int status = 0;
  const pid_t got = ::waitpid(pid_, &status, WNOHANG);
  if (got == pid_) {
    reaped_ = true;
    status_ = status;
  } else if (got < 0 && errno == ECHILD) {
    // Someone else reaped it (SIGCHLD ignored): it is gone all the same,
    // and its pid may already be another process's.
    reaped_ = true;
  }
}

bool Child_Process::Is_Running() {
  Reap_If_Ended();
  return pid_ != 0 && !reaped_;
}

bool Child_Process::Kill(int signal) {
  if (pid_ <= 0 || reaped_) return false;
  // An unreaped child keeps its pid, and a detached one its group id, to
  // itself: the signal cannot reach anyone else.
  return ::kill(detached_ || piped_ ? -pid_ : pid_, signal) == 0;
}

bool Child_Process::Has_Ended() {
  if (pid_ <= 0 || reaped_) return true;
  siginfo_t info{};
  // WNOWAIT leaves the ended child a zombie: its pid and group id stay ours.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD;
  }
  return info.si_pid == pid_;
}

std::optional<int> Child_Process::End_Group(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || reaped_) return status_;
  const bool group = detached_ || piped_;
  if (!Has_Ended()) {
    ::kill(group ? -pid_ : pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + grace;
    while (!Has_Ended() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The unreaped child still holds the group id, so this reaches only its
  // own group: helpers it left behind go too.
  ::kill(group ? -pid_ : pid_, SIGKILL);
  return Wait();
}

Child_Read Child_Process::Read_Output(std::span<char> buffer, size_t& got) {
  got = 0;
  if (output_fd_ < 0) return Child_Read::End;
  for (;;) {
    const ssize_t n = ::read(output_fd_, buffer.data(), buffer.size());
    if (n > 0) {
      got = static_cast<size_t>(n);
      return Child_Read::Data;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Child_Read::Nothing_Yet;
    return Child_Read::End;
  }
}

bool Child_Process::Wait_For_Output(std::chrono::milliseconds timeout) {
  if (output_fd_ < 0) return false;
  pollfd entry{output_fd_, POLLIN, 0};
  return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}

bool Child_Process::Write_Input(std::string_view text) {
  if (input_fd_ < 0) return false;
  // A write to a pipe nobody reads raises SIGPIPE in the writing thread:
  // it is blocked here, and one raised by this write is taken back before
  // the mask is restored, so the program's own handling never sees it.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  bool ok = true;
  int waits = 0;
  while (!text.empty()) {
    const ssize_t n = ::write(input_fd_, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waits++ < 10) {
      pollfd entry{input_fd_, POLLOUT, 0};
      ::poll(&entry, 1, 100);
      continue;
    }
    if (n < 0 && errno == EPIPE) {
      const timespec zero{0, 0};
      sigtimedwait(&pipe_signal, nullptr, &zero);
    }
    ok = false;
    break;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

std::optional<int> Child_Process::Wait() {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  reaped_ = true;
  if (got != pid_) return std::nullopt;
  status_ = status;
  return status;
}

}  // namespace platform
