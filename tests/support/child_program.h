#pragma once
// Real programs as child processes of a test: the concentrator itself, the
// configuration maker, a scripted station. A child still running when its
// handle goes is ended with SIGTERM and waited for, so a failed assertion
// leaves no process behind.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace testing_support {

class Child_Program {
 public:
  // Starts args[0] with the arguments; with `first_line`, the child's
  // standard output is read up to its first newline into it. `environment`
  // ("NAME=value") is added to the test's own, a name given there
  // replacing the test's.
  explicit Child_Program(std::vector<std::string> args, std::string* first_line = nullptr,
                         std::vector<std::string> environment = {}) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const std::string_view name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const std::string& added : environment)
        replaced = replaced || std::string_view(added).substr(0, added.find('=')) == name;
      if (!replaced) envp.push_back(*e);
    }
    envp.push_back(nullptr);
    int out[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (first_line && pipe(out) == 0) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The program gets the standard streams alone: a scripted peer's
    // listening socket it inherited would take the connections the peer
    // refuses, and keep its port from being listened on again.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    if (out[1] >= 0) close(out[1]);
    if (out[0] >= 0) {
      char c = 0;
      while (pid_ != 0 && read(out[0], &c, 1) == 1 && c != '\n') *first_line += c;
      close(out[0]);
    }
  }
  ~Child_Program() { Stop(); }
  Child_Program(const Child_Program&) = delete;
  Child_Program& operator=(const Child_Program&) = delete;

  bool Started() const { return pid_ != 0; }
  pid_t Pid() const { return pid_; }

  // True once the child has ended by itself (its status is then kept).
  bool Ended() {
    if (pid_ == 0) return ended_;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      pid_ = 0;
      ended_ = true;
    }
    return ended_;
  }
  // Asks the child to end (SIGTERM) and waits for it; true when it ended
  // by itself before or exited with status 0 now.
  bool Stop() {
    if (pid_ != 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, &status_, 0);
      pid_ = 0;
    }
    return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
  }
  // Waits for the child to end by itself; its exit status, -1 when killed.
  int Wait() {
    if (pid_ != 0) {
      waitpid(pid_, &status_, 0);
      pid_ = 0;
      ended_ = true;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  pid_t pid_ = 0;
  int status_ = 0;
  bool ended_ = false;
};

// Runs a program to its end; its exit status (-1 when it did not start or
// was killed).
inline int Run_To_End(std::vector<std::string> args) {
  Child_Program child(std::move(args));
  return child.Started() ? child.Wait() : -1;
}

// A loopback TCP port that is free now, for a program started next to
// listen on. It is taken below the kernel's range of ephemeral ports
// (32768 and up by default): a port picked there may be handed out at any
// moment as the source port of another test's connection, and the program
// could then not listen on it. The pick is random within the range, so
// that suites started together seldom pick the same one.
inline uint16_t Free_Loopback_Port() {
  static thread_local uint32_t seed = static_cast<uint32_t>(::getpid()) * 2654435761u ^
                                      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&seed));
  for (int attempt = 0; attempt < 200; ++attempt) {
    seed = seed * 1664525u + 1013904223u;
    const auto port = static_cast<uint16_t>(20000 + (seed >> 8) % 12000);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

}  // namespace testing_support
