#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

Child_Process::~Child_Process() { Reap_If_Ended(); }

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
  posix_spawnattr_setflags(&setup.attributes, flags);
  if (!options.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_directory.c_str());
  }

  pid_t child = 0;
  // glibc's posix_spawnp reports a failed exec as its own result, so a
  // program that cannot run is an error here, not a child that exits 127.
  const int failed = posix_spawnp(&child, arguments.front(), &setup.actions, &setup.attributes,
                                  arguments.data(), environ);
  if (failed != 0) {
    Set_Error(error, argv.front() + ": " + std::strerror(failed));
    return false;
  }
  pid_ = child;
  reaped_ = false;
  detached_ = options.detached;
  status_.reset();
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
  return ::kill(detached_ ? -pid_ : pid_, signal) == 0;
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
