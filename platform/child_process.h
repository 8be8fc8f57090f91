#pragma once
// One child process started from an argument vector (never a shell string,
// so blanks, quotes and shell characters reach the program as they are),
// watched and ended by its owner.
//
// Signals go only to a child that has not been reaped: until it is reaped
// its pid (and, for a detached child, its process group) cannot belong to
// any other process, so neither Kill nor Is_Running can reach a stranger,
// and nothing here ever signals pid 0 or our own group.
//
// Not thread-safe: one owner thread uses the object.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Child_Start_Options {
  // In a process group of its own, standard input from /dev/null, standard
  // output and error discarded, no descriptor of ours inherited: for a
  // program with its own windows that must neither read our terminal nor
  // die with our terminal's signals. Kill then ends the whole group.
  bool detached = false;
  // Empty: ours.
  std::filesystem::path working_directory{};
};

class Child_Process {
 public:
  Child_Process() = default;
  // A child still running is left running (a detached editor outlives us);
  // one that has ended is reaped.
  ~Child_Process();
  Child_Process(const Child_Process&) = delete;
  Child_Process& operator=(const Child_Process&) = delete;

  // Starts argv[0] (a path with '/' as it is, a bare name looked up on
  // PATH) with argv as its arguments. A previous child that has ended is
  // reaped first; starting while one still runs is refused. False with the
  // reason in `error` when the program cannot be executed (missing, not
  // executable, not a program): no child is left behind then.
  bool Start(const std::vector<std::string>& argv, const Child_Start_Options& options = {},
             std::string* error = nullptr);

  // True while a started child has not ended; an ended child is reaped here.
  bool Is_Running();
  // Sends `signal` to the unreaped child (to its group when detached).
  // False when there is none.
  bool Kill(int signal);
  // Waits for the unreaped child to end and reaps it. Its wait status
  // (as waitpid gives it), nullopt when there is no child to wait for.
  std::optional<int> Wait();

  pid_t Pid() const { return pid_; }  // 0 before the first start
  bool Reaped() const { return reaped_; }
  // The wait status of the last child once it is reaped.
  std::optional<int> Status() const { return status_; }

 private:
  void Reap_If_Ended();

  pid_t pid_ = 0;
  bool reaped_ = false;
  bool detached_ = false;
  std::optional<int> status_;
};

}  // namespace platform
