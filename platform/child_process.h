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
//
// A piped child (options.piped) is the console tools' case: its output is
// read without blocking, input is written without SIGPIPE, and when it is
// ended its whole group goes with it, helpers it started included.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
  // Standard input on one pipe and standard output and error together on
  // another, the child in a session of its own with no controlling
  // terminal: a console tool then puts its questions on the pipe and reads
  // the answer from it instead of from our terminal. Both pipes are made
  // close-on-exec, so no other child inherits them. Kill and End_Group
  // reach the whole session's group.
  bool piped = false;
  // "NAME=value" entries that replace or add to our environment for the
  // child only.
  std::vector<std::string> environment{};
};

// What a read of a piped child's output found.
enum class Child_Read : uint8_t {
  Data,        // bytes were read
  Nothing_Yet, // the pipe is open but empty now
  End,         // every writer has closed it (or no pipe)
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

  // True once the child has ended, reaped or not; an ended child stays a
  // zombie here, so its group can still be signalled safely.
  bool Has_Ended();
  // Ends the child and everything left in its group: SIGTERM to the group
  // while the child runs, up to `grace` for it to go, then SIGKILL to the
  // group (the child, even ended, still holds the group id then), and
  // reaps it. The wait status, nullopt when there was no child.
  std::optional<int> End_Group(std::chrono::milliseconds grace);

  // Piped children only. Reads what the output pipe holds now, at most
  // `buffer.size()` bytes, never blocking.
  Child_Read Read_Output(std::span<char> buffer, size_t& got);
  // Waits up to `timeout` for output (or its end) to be there to read.
  bool Wait_For_Output(std::chrono::milliseconds timeout);
  // Writes the whole text to the child's standard input without ever
  // raising SIGPIPE; false when the child has closed it, ended or does not
  // take the text within about a second.
  bool Write_Input(std::string_view text);
  void Close_Pipes();

  pid_t Pid() const { return pid_; }  // 0 before the first start
  bool Reaped() const { return reaped_; }
  // The wait status of the last child once it is reaped.
  std::optional<int> Status() const { return status_; }

 private:
  void Reap_If_Ended();

  pid_t pid_ = 0;
  bool reaped_ = false;
  bool detached_ = false;
  bool piped_ = false;
  int output_fd_ = -1;  // our read end of the child's output
  int input_fd_ = -1;   // our write end of the child's standard input
  std::optional<int> status_;
};

}  // namespace platform
