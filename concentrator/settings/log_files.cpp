#include "concentrator/settings/log_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "concentrator/settings/concentrator_settings.h"
#include "platform/clock.h"
#include "platform/file_io.h"

namespace conc {

namespace {

std::mutex g_log_mutex;
std::atomic<uint16_t> g_log_size_limit{1500};

// While the log file fails (guarded by g_log_mutex): which file, when its
// reason was last written to stderr, how many lines went there instead and
// how many were lost with a stderr whose reader had gone.
struct TLogFailure {
  std::string File;
  std::optional<std::chrono::steady_clock::time_point> Reason_Said;
  long Lines_On_Stderr = 0;
  long Lines_Lost = 0;
};
TLogFailure g_log_failure;

constexpr auto Reason_Repeat = std::chrono::minutes(1);

// Set once stderr's reader has gone (guarded by g_log_mutex), and whether
// the log has said so.
struct TStderrLoss {
  bool Lost = false;
  bool Said = false;
};
TStderrLoss g_stderr_loss;

// Whether the log's last renewal in place was said on stderr (guarded by
// g_log_mutex): once while renaming fails, again after it has worked.
bool g_renewal_failure_said = false;

// Stderr whose reader has gone (a pipe to a logger that ended, a journal
// that restarted) is lost for good: it becomes /dev/null, so that every
// later writer, ours or a library's, writes nowhere at no cost.
void Lose_Stderr() {
  g_stderr_loss.Lost = true;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, STDERR_FILENO);
  ::close(null);
}

// False when the line reached no reader.
bool Write_Stderr(std::string_view line) {
  if (g_stderr_loss.Lost) return false;
  std::string text(line);
  text += '\n';
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) {
      Lose_Stderr();
      return false;
    }
    if (n <= 0) return false;  // nowhere left to say it
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Appends the bytes to the file, creating it; false with the system's
// error when the file cannot be opened or does not take every byte (a
// full disk), or its close reports a lost write.
bool Append_To_File(const std::filesystem::path& file, std::string_view bytes, std::string& error) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = std::generic_category().message(errno);
    return false;
  }
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? std::generic_category().message(errno) : "nothing written";
      ::close(fd);
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    error = std::generic_category().message(errno);
    return false;
  }
  return true;
}

// Writes `bytes` over the file in place, which must exist: a file in a
// folder this user may not write can still be its own. False with the
// system's error.
bool Overwrite_In_Place(const std::filesystem::path& file, std::string_view bytes, std::string& error) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  bool done = fd >= 0 && platform::Write_All(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!done) error = std::generic_category().message(errno);
  if (fd >= 0 && ::close(fd) != 0 && done) {
    error = std::generic_category().message(errno);
    done = false;
  }
  return done;
}

// Renews cs_log.txt once it has passed the size limit: the full file
// becomes cs_log.bak. Where it cannot be renamed (a data folder this user
// may not write, though the log is its own) it is started anew in place
// all the same, its lines first copied into cs_log.bak where that file is
// there to take them: the log never grows past its limit. The first such
// renewal is said on stderr; the new file begins with the line that says
// what became of the old one, returned here.
std::string Renew_Log_If_Full(const std::filesystem::path& dir, const std::filesystem::path& log,
                              const std::string& date_time) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(log, ec);
  if (ec || size / 128 <= Log_Size_Limit()) return {};
  {
    std::ofstream old(log, std::ios::binary | std::ios::app);
    old << "New file is created\r\n";
  }
  const std::filesystem::path bak = dir / "cs_log.bak";
  std::filesystem::remove(bak, ec);
  std::filesystem::rename(log, bak, ec);
  if (!ec) {
    g_renewal_failure_said = false;
    return {};
  }
  std::string error;
  const std::optional<std::string> lines = platform::Read_File(log);
  const bool copied = lines && Overwrite_In_Place(bak, *lines, error);
  std::string notice = "Log file " + log.string() + " cannot be renamed to " + bak.string() + " (" + ec.message() +
                       "): " + (copied ? "its lines were copied into it" : "its lines were dropped");
  if (Overwrite_In_Place(log, {}, error))
    notice += ", and the log was started anew in place";
  else
    notice += ", and it cannot be started anew either (" + error + ")";
  notice = Format_Log_Line(date_time, notice, 0, 0);
  if (!g_renewal_failure_said) {
    g_renewal_failure_said = true;
    Write_Stderr(notice);
  }
  return notice + "\r\n";
}

// One line into cs_log.txt, or onto stderr when the file does not take it.
// True when the file took it. Called with g_log_mutex held.
bool Write_Log_Line(const std::string& date_time, const std::string& line) {
  const std::filesystem::path dir = Data_Path();
  const std::filesystem::path log = dir / "cs_log.txt";
  std::string bytes = Renew_Log_If_Full(dir, log, date_time);
  std::string error;
  if ((g_log_failure.Lines_On_Stderr > 0 || g_log_failure.Lines_Lost > 0) && g_log_failure.File == log.string()) {
    std::string went = "Log file " + g_log_failure.File + " was not writable: " +
                       std::to_string(g_log_failure.Lines_On_Stderr) + " lines went to stderr";
    if (g_log_failure.Lines_Lost > 0)
      went += ", " + std::to_string(g_log_failure.Lines_Lost) + " were lost with stderr";
    bytes += Format_Log_Line(date_time, went, 0, 0) + "\r\n";
  }
  const bool saying_stderr_loss = g_stderr_loss.Lost && !g_stderr_loss.Said;
  if (saying_stderr_loss)
    bytes += Format_Log_Line(date_time,
                             "Stderr was closed by its reader: what the program says there is in this log only from "
                             "now on",
                             0, 0) + "\r\n";
  bytes += line + "\r\n";
  if (Append_To_File(log, bytes, error)) {
    g_log_failure = TLogFailure{};
    if (saying_stderr_loss) g_stderr_loss.Said = true;
    return true;
  }
  // Another folder (a reload named a new data_path) fails on its own.
  if (g_log_failure.File != log.string()) g_log_failure = TLogFailure{log.string(), std::nullopt, 0, 0};
  const auto now = platform::Current_Clock().Now_Steady();
  if (!g_log_failure.Reason_Said || now < *g_log_failure.Reason_Said ||
      now - *g_log_failure.Reason_Said >= Reason_Repeat) {
    g_log_failure.Reason_Said = now;
    Write_Stderr(Format_Log_Line(date_time, "Log file " + log.string() + " cannot be written (" + error +
                                                "); its lines go to stderr", 0, 0));
  }
  ++(Write_Stderr(line) ? g_log_failure.Lines_On_Stderr : g_log_failure.Lines_Lost);
  return false;
}

std::mutex g_trace_mutex;
std::ofstream g_trace;
std::atomic<bool> g_trace_on{false};

}  // namespace

std::string Log_Date_Time_Text(const platform::TSystemTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02u.%02u.%04u %02u:%02u:%02u", t.Day, t.Month, t.Year, t.Hour, t.Minute,
                t.Second);
  return buf;
}

std::string Clock_Setting_Text(const platform::TSystemTime& t) {
  std::string text = Log_Date_Time_Text(t);
  if (platform::Local_Time_Repeats(t))
    text += t.Summer_Time ? " summer time (first pass)" : " standard time (second pass)";
  return text;
}

uint16_t Log_Size_Limit() { return g_log_size_limit.load(); }

void Set_Log_Level(uint16_t level) { g_log_size_limit = level == 0 ? 1500 : (level == 1 ? 7000 : 15000); }

std::string Format_Log_Line(std::string_view date_time, std::string_view message, int32_t a, int32_t b) {
  std::string line;
  line.reserve(date_time.size() + message.size() + 32);
  line.append(date_time).append("  ").append(message);
  if (a > 0 || b != 0) line.append("   ").append(std::to_string(a)).append(" - ").append(std::to_string(b));
  return line;
}

void WriteLog(std::string_view message, int32_t a, int32_t b) {
  WriteLog_At(platform::Current_Clock().Now_Local(), message, a, b);
}

void WriteLog_At(const platform::TSystemTime& when, std::string_view message, int32_t a, int32_t b) {
  const std::string date_time = Log_Date_Time_Text(when);
  const std::string line = Format_Log_Line(date_time, message, a, b);
  std::lock_guard lock(g_log_mutex);
  Write_Log_Line(date_time, line);
}

void Report_Problem(std::string_view message) {
  const std::string date_time = Log_Date_Time_Text(platform::Current_Clock().Now_Local());
  const std::string line = Format_Log_Line(date_time, message, 0, 0);
  std::lock_guard lock(g_log_mutex);
  // A line the file did not take is on stderr already.
  if (Write_Log_Line(date_time, line)) Write_Stderr(line);
}

bool Comm_Trace_On() { return g_trace_on.load(); }

void OpenCommLog() {
  std::lock_guard lock(g_trace_mutex);
  if (g_trace.is_open()) g_trace.close();
  g_trace.clear();
  g_trace.open(Data_Path() / "Comm_log.txt", std::ios::binary | std::ios::app);
}

void WriteCommLog(std::string_view line) {
  if (!g_trace_on.load()) return;
  std::lock_guard lock(g_trace_mutex);
  if (!g_trace.is_open()) return;
  g_trace << line << "\r\n";
  g_trace.flush();
}

void CloseCommLog() {
  std::lock_guard lock(g_trace_mutex);
  if (g_trace.is_open()) g_trace.close();
}

void EraseCommLog() {
  const std::filesystem::path dir = Data_Path();
  std::error_code ec;
  if (!std::filesystem::exists(dir / "Comm_log.txt", ec)) return;
  std::filesystem::remove(dir / "Comm_log.bak", ec);
  std::filesystem::rename(dir / "Comm_log.txt", dir / "Comm_log.bak", ec);
}

void CommTraceControls::Start() {
  start_enabled_ = false;
  stop_enabled_ = true;
  erase_enabled_ = false;
  OpenCommLog();
  g_trace_on = true;
}

void CommTraceControls::Stop() {
  start_enabled_ = true;
  stop_enabled_ = false;
  erase_enabled_ = true;
  g_trace_on = false;
  CloseCommLog();
}

void CommTraceControls::Erase() { EraseCommLog(); }

}  // namespace conc
