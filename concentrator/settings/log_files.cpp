#include "concentrator/settings/log_files.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "concentrator/settings/settings.h"
#include "platform/clock.h"

namespace conc {

namespace {

std::mutex g_log_mutex;
std::atomic<uint16_t> g_log_size_limit{1500};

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
  const std::string line = Format_Log_Line(Log_Date_Time_Text(platform::Current_Clock().Now_Local()), message, a, b);
  std::lock_guard lock(g_log_mutex);
  const std::filesystem::path dir = Data_Path();
  const std::filesystem::path log = dir / "cs_log.txt";
  std::error_code ec;
  const auto size = std::filesystem::file_size(log, ec);
  if (!ec && size / 128 > Log_Size_Limit()) {
    {
      std::ofstream old(log, std::ios::binary | std::ios::app);
      old << "New file is created\r\n";
    }
    std::filesystem::remove(dir / "cs_log.bak", ec);
    std::filesystem::rename(log, dir / "cs_log.bak", ec);
  }
  std::ofstream out(log, std::ios::binary | std::ios::app);
  if (!out) return;  // nowhere to write: the line is lost, the program goes on
  out << line << "\r\n";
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
