/*
 * Runs a child process on a thread of its own and relays its command line, output and end to the
 * GUI thread through waiting calls. Execute starts the child, passes its bytes through the UTF-8
 * decoder and the marker watch to DoOutput, ends the process group and reports through DoExit.
 * Kill only sets a flag that the loops poll, so a stop on the GUI thread has to go on serving
 * calls until returned_ is set. TDosThreadCont holds one runner at a time and stops it before the
 * next starts.
 */
#include "setup/device_link/process_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "setup/model/setup_log.h"

namespace setup {

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";

// The length a lead byte announces; 0 for a byte that cannot lead.
size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only begin overlong forms and 0xF5 upward would pass U+10FFFF, so they all
  // fall through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `bytes` (of the announced length, or a prefix of it) can still
// be a well-formed character: continuation bytes, no overlong form, no
// surrogate, nothing above U+10FFFF.
bool Utf8Prefix(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  for (size_t i = 1; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Only the second byte has narrower limits. After 0xE0 it starts at 0xA0, so E0 80 is refused
    // as overlong.
    if (i == 1) {
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (c < low || c > high) return false;
  }
  return true;
}

// For display only: quotes inside an argument are not escaped, and the child is started from argv_
// itself.
std::string JoinArguments(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& argument : argv) {
    if (!text.empty()) text += ' ';
    if (argument.empty() || argument.find_first_of(" \t") != std::string::npos) {
      text += '"' + argument + '"';
    } else {
      text += argument;
    }
  }
  return text;
}

// The text without trailing blanks and line ends, as the log keeps it.
std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' ||
                           text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// An end by signal is mapped as shells do it, so signal 9 gives 137.
int ExitCodeOf(std::optional<int> status) {
  if (!status) return -1;
  if (WIFEXITED(*status)) return WEXITSTATUS(*status);
  if (WIFSIGNALED(*status)) return 128 + WTERMSIG(*status);
  return -1;
}

}  // namespace

// A character split between two reads is held in pending_: E2 82 at the end of one read waits
// there until AC in the next completes the euro sign.
std::string TUtf8ChunkDecoder::Decode(std::string_view bytes) {
  std::string input = std::move(pending_);
  pending_.clear();
  input.append(bytes);
  std::string out;
  out.reserve(input.size());
  size_t i = 0;
  while (i < input.size()) {
    const auto lead = static_cast<unsigned char>(input[i]);
    const size_t length = Utf8Length(lead);
    if (length == 0) {
      out += Replacement;
      ++i;
      continue;
    }
    const size_t available = std::min(length, input.size() - i);
    const std::string_view piece(input.data() + i, available);
    // Only the lead byte is given up and the bytes after it are looked at afresh: C3 41 yields one
    // replacement and then the letter A.
    if (!Utf8Prefix(piece)) {
      out += Replacement;
      ++i;
      continue;
    }
    if (available < length) {
      pending_.assign(piece);  // the rest comes with the next read
      break;
    }
    out.append(piece);
    i += length;
  }
  return out;
}

// For the end of the stream: a character cut off there, up to three bytes long, becomes a single
// replacement.
std::string TUtf8ChunkDecoder::Flush() {
  std::string out;
  if (!pending_.empty()) out = Replacement;
  pending_.clear();
  return out;
}

// The line passed to on_line is a view into partial_, valid only during the call, so the callback
// must not feed this object. Text after the last newline waits for the next Feed or for Flush.
void TOutputLines::Feed(std::string_view text, const std::function<void(std::string_view line)>& on_line) {
  partial_.append(text);
  size_t start = 0;
  for (;;) {
    const size_t end = partial_.find('\n', start);
    if (end == std::string::npos) break;
    std::string_view line = std::string_view(partial_).substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    on_line(line);
    start = end + 1;
  }
  partial_.erase(0, start);
  // An endless line is cut rather than held without bound.
  while (partial_.size() > max_line_) {
    const std::string cut = partial_.substr(0, max_line_);
    partial_.erase(0, max_line_);
    on_line(cut);
  }
}

void TOutputLines::Flush(const std::function<void(std::string_view line)>& on_line) {
  if (partial_.empty()) return;
  // Emptied before the callback runs. A rest of only a carriage return is still reported, as an
  // empty line.
  std::string line = std::move(partial_);
  partial_.clear();
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  on_line(line);
}

TDosThread::TDosThread(platform::Gui_Invoker& gui) : gui_(gui) {}

TDosThread::~TDosThread() {
  // The flag comes first so that the polling loops end, and the wait last, so that no member goes
  // away while Execute still uses it.
  Kill();
  // Abandons waiting calls the GUI thread has not taken: nobody serves
  // them once the owner destroys the runner.
  Terminate();
  WaitFor();
}

void TDosThread::SetCommandLine(std::vector<std::string> argv, std::string echo) {
  // Without a given echo the text is built from argv, and Execute builds it again once prepare_
  // has had the chance to change the arguments.
  echo_given_ = !echo.empty();
  echo_ = echo.empty() ? JoinArguments(argv) : std::move(echo);
  argv_ = std::move(argv);
}

// A stored code wins over a later kill. A killed run without one gives -1 at once, even while its
// child is still being ended.
int TDosThread::GetExitCode() const {
  const int code = exit_code_.load();
  if (code != -1) return code;
  if (kill_.load()) return -1;
  return running_.load() ? StillActive : -1;
}

void TDosThread::Kill() { kill_.store(true); }

// Holds one text, not a queue: a second call before the runner has taken the first replaces it.
void TDosThread::SendInput(std::string text) {
  std::lock_guard lock(input_mutex_);
  pending_input_ = std::move(text);
  input_pending_ = true;
}

void TDosThread::StopAndWait() {
  Kill();
  ServeUntilDone();
}

// A plain wait on the GUI thread could deadlock, as the runner may be blocked in Synchronize until
// that thread takes its call. A runner that was not started never sets returned_, so serving is
// skipped for it.
void TDosThread::ServeUntilDone() {
  if (started_.load()) gui_.Serve_Until([this] { return returned_.load(); });
  WaitFor();
}

std::string TDosThread::LogCategory() const { return "TDosThread " + std::to_string(ThreadNo()); }

void TDosThread::DoOutput(std::string text, int kind) {
  Synchronize(gui_, [this, text = std::move(text), kind] {
    in_gui_call_ = true;
    if (on_output_) on_output_(this, text, kind, owner_);
    in_gui_call_ = false;
    SetupLog().AddError(LogCategory(), TrimRight(text));
  });
}

void TDosThread::DoExit() {
  Synchronize(gui_, [this] {
    in_gui_call_ = true;
    if (on_exit_) on_exit_(this, "", GetExitCode());
    in_gui_call_ = false;
  });
}

void TDosThread::RelayLine(const char* format) {
  std::array<char, 64> line{};
  std::snprintf(line.data(), line.size(), format, ThreadNo());
  DoOutput(line.data(), TaskOutputText);
}

// The kept tail is searched together with the new text, so a marker split between reads is found:
// "rea" and then "dy>" match "ready>". If several are present, their order in markers_ decides,
// and the first one found stays for the rest of the run.
void TDosThread::WatchMarkers(const std::string& text) {
  if (markers_.empty() || !marker_seen_.empty()) return;
  const std::string window = marker_tail_ + text;
  size_t longest = 0;
  for (const std::string& marker : markers_) {
    longest = std::max(longest, marker.size());
    if (window.find(marker) != std::string::npos) {
      marker_seen_ = marker;
      return;
    }
  }
  marker_tail_ = window.substr(window.size() - std::min(window.size(), longest));
}

// False means that the output has ended; true means nothing more for now, or a kill.
bool TDosThread::ReadAvailable(platform::Child_Process& child) {
  std::array<char, RunnerReadSize> buffer{};
  for (;;) {
    size_t got = 0;
    const platform::Child_Read result = child.Read_Output(buffer, got);
    if (result == platform::Child_Read::End) return false;
    if (result == platform::Child_Read::Nothing_Yet) return true;
    std::string text = decoder_.Decode(std::string_view(buffer.data(), got));
    WatchMarkers(text);
    // The text is empty when a read brought only the start of a character; that still counts as a
    // sign of life below.
    if (!text.empty()) DoOutput(std::move(text), TaskOutputText);
    // Counted from when the GUI thread was done with the text: a question
    // the user takes long to answer is no silence of the tool.
    last_output_ = platform::Current_Clock().Now_Steady();
    // A child that prints without pause would otherwise keep this loop from noticing a stop.
    if (kill_.load()) return true;
  }
}

void TDosThread::Execute(std::stop_token) {
  thread_no_.store(static_cast<int>(::gettid()));
  platform::Child_Process child;
  platform::Child_Start_Options options;
  options.piped = true;
  options.environment = environment_;
  std::string error = refusal_;
  // An empty error means go ahead. A refusal set beforehand skips prepare_ as well.
  if (error.empty() && prepare_) {
    error = prepare_(argv_).Message;
    if (!echo_given_) echo_ = JoinArguments(argv_);
  }
  const bool refused = !error.empty();
  // A kill before this point starts no child and leaves error empty, which becomes "not started"
  // below.
  const bool started = !refused && !kill_.load() && child.Start(argv_, options, &error);
  if (started) {
    child_pid_.store(child.Pid());
    running_.store(true);
  }
  DoOutput(echo_ + "\r\n", TaskOutputCommandLine);
  if (!started) {
    // Owners wait for an exit event to end a step: a tool that is missing
    // ends its step with the reason instead of leaving it running.
    if (error.empty()) error = "not started";
    failure_text_ = error;
    char line[96];
    std::snprintf(line, sizeof line, "Thread %d exception: (%s) ", ThreadNo(),
                  refused ? "ERefused" : "EStartError");
    DoOutput(line + error + "\r\n", TaskOutputText);
  } else {
    RelayLine("Thread %d start\r\n");
    bool open = true;
    bool silent_too_long = false;
    last_output_ = platform::Current_Clock().Now_Steady();
    while (!kill_.load() && !child.Has_Ended()) {
      // With a silent child, this wait bounds how late a kill, new input or the idle limit is
      // noticed.
      child.Wait_For_Output(std::chrono::milliseconds(100));
      open = ReadAvailable(child) && open;
      std::string input;
      bool have_input = false;
      {
        // The lock covers only the move, so SendInput does not have to wait while the child takes
        // its input.
        std::lock_guard lock(input_mutex_);
        if (input_pending_) {
          input_pending_ = false;
          input = std::move(pending_input_);
          pending_input_.clear();
          have_input = true;
        }
      }
      // Input to a child that has closed its standard input or ended is
      // simply lost.
      if (have_input) child.Write_Input(input);
      if (!open) break;
      // A limit of zero turns the check off.
      if (idle_limit_.count() > 0 && platform::Current_Clock().Now_Steady() - last_output_ >= idle_limit_) {
        silent_too_long = true;
        failure_text_ = IdleTimeoutText;
        char line[96];
        std::snprintf(line, sizeof line, "Thread %d: no output for %lld ms, the tool is ended\r\n", ThreadNo(),
                      static_cast<long long>(idle_limit_.count()));
        DoOutput(line, TaskOutputText);
        break;
      }
    }
    if (!kill_.load() && !silent_too_long) {
      // Everything the child printed is relayed, however much was left in
      // the pipe at its end; a helper that keeps the pipe open but silent
      // does not hold the end up for more than a second.
      int quiet_passes = 0;
      // Ten silent passes of 100 ms make up that second. Any output starts the count again, so a
      // helper that goes on printing is relayed until it closes the pipe or the run is stopped.
      while (!kill_.load() && quiet_passes < 10) {
        if (!child.Wait_For_Output(std::chrono::milliseconds(100))) {
          ++quiet_passes;
          continue;
        }
        quiet_passes = 0;
        if (!ReadAvailable(child)) break;
      }
    }
    std::string tail = decoder_.Flush();
    if (!tail.empty()) DoOutput(std::move(tail), TaskOutputText);
    const std::optional<int> status = child.End_Group(std::chrono::milliseconds(500));
    child.Close_Pipes();
    // After a kill the status is not stored, so the exit event carries -1. An idle timeout does
    // store it, with the reason in failure_text_.
    if (!kill_.load()) exit_code_.store(ExitCodeOf(status));
    running_.store(false);
    if (kill_.load()) RelayLine("Thread %d terminated\r\n");
  }
  // Done for refused and failed starts too, and before the exit event, so a handler that starts
  // the next step comes after the removal.
  if (!remove_at_end_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(remove_at_end_, ignored);
  }
  running_.store(false);
  // From here until returned_ is set the last line and the exit event are still to come, which is
  // why waiting goes by returned_ and not by this flag.
  finished_.store(true);
  RelayLine("Thread %d end\r\n");
  DoExit();
  returned_.store(true);
}

void TDosThreadCont::Run(std::vector<std::string> argv, int task_id, int show_mode, std::string& echo) {
  Stop();
  thread_ = std::make_unique<TDosThread>(gui_);
  thread_->SetOwner(this);
  TTaskEvents* events = Events;
  if (events->OnExit) {
    // The handler is captured by copy, so a change to Events reaches the next run, not this one.
    thread_->SetOnExit([on_exit = events->OnExit](TDosThread* sender, std::string_view text, int code) {
      on_exit(sender, text, code);
    });
  }
  if (events->OnOutput) {
    thread_->SetOnOutput(
        [on_output = events->OnOutput](TDosThread* sender, std::string_view text, int kind, const void* owner) {
          // The task events take owner before kind, the runner's own event the other way round.
          on_output(sender, text, owner, kind);
        });
  }
  thread_->SetCommandLine(std::move(argv));
  thread_->SetTaskId(task_id);
  thread_->SetShowWindow(show_mode);
  echo = thread_->CommandLineText();
  thread_->Start();
}

int TDosThreadCont::Stop() {
  if (!thread_) return 0;
  try {
    // A finished runner may still be delivering its last events, so they are served in either case
    // before it is destroyed.
    if (!thread_->Finished()) thread_->StopAndWait();
    thread_->ServeUntilDone();
    thread_.reset();
    return 0;
  } catch (...) {
    thread_.reset();
    return -1;
  }
}

// The runner is kept afterwards, until the next Run or Stop. Without one the result is -1, the
// same as for a killed run.
int TDosThreadCont::WaitForExit() {
  if (!thread_) return -1;
  thread_->ServeUntilDone();
  return thread_->GetExitCode();
}

}  // namespace setup
