#pragma once
// The one place where the configurator runs a console tool (plink, pscp,
// 7-Zip): TDosThread starts one argument vector as a child with its
// standard input on one pipe and its output and errors on another, reads
// what it prints, and hands every piece of text and finally the exit code
// to the GUI thread, waiting until the GUI thread has handled each, so
// texts arrive in order and none is lost. TDosThreadCont runs one runner at
// a time for callers that wait for the result (the archive format).
//
// Telling a runner to terminate (Kill) is its own flag: the runner still
// relays its last output, "terminated", "end" and the exit event (-1)
// through waiting GUI calls, so an owner on the GUI thread stops it with
// StopAndWait, which keeps serving those calls while it waits. Only
// destroying the runner abandons calls the GUI thread has not taken.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui_invoker.h"
#include "platform/text_outcome.h"
#include "setup/model/setup_thread.h"
#include "setup/model/task_events.h"

namespace platform {
class Child_Process;
}

namespace setup {

// Console output decoded as UTF-8 chunk by chunk: a character split
// between two reads is kept until its rest arrives, and bytes that are not
// UTF-8 become U+FFFD, so every relayed text is valid UTF-8.
class TUtf8ChunkDecoder {
 public:
  std::string Decode(std::string_view bytes);
  // What is left of an unfinished character at the end of the output.
  std::string Flush();

 private:
  std::string pending_;
};

// Lines out of pieces of console output: a line cut between two pieces is
// handed on whole, an endless one is cut at `max_line` bytes, and the
// unfinished rest can be looked at (prompts end without a line break).
// Line ends are LF or CR LF; the handed lines carry none.
class TOutputLines {
 public:
  explicit TOutputLines(size_t max_line = 64 * 1024) : max_line_(max_line) {}
  // Calls `on_line` for every line the text completes.
  void Feed(std::string_view text, const std::function<void(std::string_view line)>& on_line);
  // The unfinished line so far.
  const std::string& Tail() const { return partial_; }
  void DropTail() { partial_.clear(); }
  // Hands the unfinished line on as a line (at the end of the output).
  void Flush(const std::function<void(std::string_view line)>& on_line);

 private:
  size_t max_line_;
  std::string partial_;
};

class TDosThread;

using TDosOutputEvent =
    std::function<void(TDosThread* sender, std::string_view text, int kind, const void* owner)>;
using TDosExitEvent = std::function<void(TDosThread* sender, std::string_view text, int exit_code)>;

// The child's exit code as the runner reports it while the child runs.
inline constexpr int StillActive = 259;
// Bytes relayed at most per piece of output.
inline constexpr size_t RunnerReadSize = 2400;
// The failure text of a run ended for its silence.
inline constexpr const char* IdleTimeoutText = "time-out";

class TDosThread final : public TThread {
 public:
  // Suspended; exit code -1, no input, no owner, no events, show mode 0.
  explicit TDosThread(platform::Gui_Invoker& gui);
  // Kills the child and waits for the thread, abandoning GUI calls not yet
  // taken: owners on the GUI thread call StopAndWait first.
  ~TDosThread() override;

  // Starts Execute; from here on StopAndWait serves the runner's calls.
  void Start() {
    started_.store(true);
    TThread::Start();
  }

  // Setters before Start.
  // `echo` is what the command-line piece (kind 2) shows; empty: the
  // arguments joined, each with blanks in double quotes.
  void SetCommandLine(std::vector<std::string> argv, std::string echo = {});
  // "NAME=value" entries for the child only.
  void SetEnvironment(std::vector<std::string> environment) { environment_ = std::move(environment); }
  void SetThreadNo(int thread_no) { thread_no_.store(thread_no); }
  void SetShowWindow(int show_mode) { show_mode_ = show_mode; }
  void SetOnOutput(TDosOutputEvent on_output) { on_output_ = std::move(on_output); }
  void SetOnExit(TDosExitEvent on_exit) { on_exit_ = std::move(on_exit); }
  void SetOwner(const void* owner) { owner_ = owner; }
  // A file removed when the run ends, whatever the end (a password file).
  void SetRemoveAtEnd(std::string file) { remove_at_end_ = std::move(file); }
  // Starts nothing: the run relays the command line, the reason as its
  // exception line, the end line and the exit event (-1), so an owner's
  // step ends with the reason.
  void SetRefusal(std::string reason) { refusal_ = std::move(reason); }
  // Texts that make the run a failure whatever its exit code (a tool that
  // ends with 0 after abandoning the connection). The first one seen in
  // the output, even split between reads, is kept.
  void SetFailureMarkers(std::vector<std::string> markers) { markers_ = std::move(markers); }
  // Read on the GUI thread in the exit event.
  const std::string& FailureMarker() const { return marker_seen_; }
  // Exit code 0 and no failure marker.
  bool Succeeded(int exit_code) const { return exit_code == 0 && marker_seen_.empty() && failure_text_.empty(); }
  // Work that must not hold up the GUI thread (the MD5 of a large local
  // file), run on the runner's thread before the child starts: it may
  // complete the arguments; a refused answer refuses the run with its
  // reason. The command line (and its echo) must not be read between
  // Start and the first relay.
  void SetPrepare(std::function<platform::TextOutcome(std::vector<std::string>& argv)> prepare) {
    prepare_ = std::move(prepare);
  }
  // A child that prints nothing for this long (time the GUI thread spends
  // on its texts not counted) is ended, and the run fails with
  // IdleTimeoutText: a device that takes the connection but never answers
  // would otherwise hold the step for ever. Zero: no limit.
  void SetIdleTimeout(std::chrono::milliseconds limit) { idle_limit_ = limit; }
  // May also be called while the child runs; read on the GUI thread.
  void SetTaskId(int task_id) { task_id_.store(task_id); }

  int TaskId() const { return task_id_.load(); }
  int ThreadNo() const { return thread_no_.load(); }
  int ShowMode() const { return show_mode_; }
  const void* Owner() const { return owner_; }
  const std::vector<std::string>& CommandLine() const { return argv_; }
  const std::string& CommandLineText() const { return echo_; }
  bool Finished() const { return finished_.load(); }
  // Execute has relayed everything, its exit event included.
  bool Returned() const { return returned_.load(); }
  // GUI thread: one of this runner's events is being handled right now;
  // the runner cannot be waited for (nor freed) from inside it.
  bool InGuiCall() const { return in_gui_call_; }
  // Why the child never ran (refused values, a missing tool); empty when
  // it ran. Read on the GUI thread in the exit event.
  const std::string& FailureText() const { return failure_text_; }

  // The exit code once the run has ended; while the child runs
  // StillActive; -1 when told to terminate, before the start, or when the
  // child could not be started.
  int GetExitCode() const;
  bool IsRunning() const { return running_.load(); }
  // The child's process id while it runs, else 0.
  pid_t ChildThreadId() const { return running_.load() ? child_pid_.load() : 0; }
  // Ends the child (and its group) and tells the runner to terminate; the
  // runner still relays its end sequence.
  void Kill();
  bool KillRequested() const { return kill_.load(); }
  // One line for the child, written on the runner's next pass; a second
  // call before that replaces the first. Callers add the "\r" themselves.
  void SendInput(std::string text);
  // GUI thread: Kill, then serve the runner's GUI calls until it has
  // returned. At once when it was never started.
  void StopAndWait();
  // GUI thread: serve the runner's GUI calls until it has returned.
  void ServeUntilDone();

  // The category of the runner's setup-log entries: "TDosThread <no>".
  std::string LogCategory() const;

 protected:
  void Execute(std::stop_token abandon) override;

 private:
  void DoOutput(std::string text, int kind);
  void DoExit();
  void RelayLine(const char* format);
  void WatchMarkers(const std::string& text);
  // Reads all the pipe holds now; false when it has reached its end.
  bool ReadAvailable(platform::Child_Process& child);

  platform::Gui_Invoker& gui_;
  std::vector<std::string> argv_;
  std::string echo_;
  std::vector<std::string> environment_;
  std::string remove_at_end_;
  std::string refusal_;
  std::function<platform::TextOutcome(std::vector<std::string>& argv)> prepare_;
  bool echo_given_ = false;
  std::string failure_text_;  // written before the relays that show it
  std::vector<std::string> markers_;
  std::string marker_tail_;  // runner thread: the end of the last text
  std::string marker_seen_;  // written before the exit relay
  TDosOutputEvent on_output_;
  TDosExitEvent on_exit_;
  const void* owner_ = nullptr;
  int show_mode_ = 0;
  std::atomic<int> task_id_{0};
  std::atomic<int> thread_no_{0};
  std::atomic<int> exit_code_{-1};
  std::atomic<bool> kill_{false};
  std::atomic<bool> running_{false};
  std::atomic<pid_t> child_pid_{0};
  std::atomic<bool> finished_{false};
  std::atomic<bool> returned_{false};
  std::atomic<bool> started_{false};
  std::chrono::milliseconds idle_limit_{0};
  std::chrono::steady_clock::time_point last_output_;  // runner thread only
  bool in_gui_call_ = false;  // GUI thread only
  // SendInput (GUI thread) hands the line to the runner under this lock.
  std::mutex input_mutex_;
  std::string pending_input_;
  bool input_pending_ = false;
  TUtf8ChunkDecoder decoder_;  // runner thread only
};

// Runs one TDosThread at a time with the handlers of its active
// TTaskEvents. GUI thread only.
class TDosThreadCont final : public TTaskEventsI {
 public:
  explicit TDosThreadCont(platform::Gui_Invoker& gui) : gui_(gui) {}
  ~TDosThreadCont() override { Stop(); }

  // Stops a previous runner, starts a new one owned by this container and
  // gives its command line in `echo`.
  void Run(std::vector<std::string> argv, int task_id, int show_mode, std::string& echo);
  // Nothing to stop: 0. A runner still working is killed and waited for
  // (its calls served); the runner is freed. 0, or -1 on any error.
  int Stop();
  // Serves the runner's calls until it has ended; its exit code (-1 with
  // no runner).
  int WaitForExit();

  TDosThread* Thread() const { return thread_.get(); }

 private:
  platform::Gui_Invoker& gui_;
  std::unique_ptr<TDosThread> thread_;
};

}  // namespace setup
