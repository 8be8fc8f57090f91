#pragma once
// The event log cs_log.txt, written by every thread through WriteLog, and
// the communication trace Comm_log.txt, written while the operator has it
// switched on. Both live in data_path and use CR LF line ends.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace conc {

// Size at which cs_log.txt is renewed, in 128-byte blocks.
uint16_t Log_Size_Limit();
// log_level 0 gives 1500 blocks, 1 gives 7000, any other value 15000.
// Only reading the log_level key sets it: a Vnk.conf without the key
// keeps the limit the log had, 1500 after start.
void Set_Log_Level(uint16_t level);

// Appends "date time", two blanks and the message; when a > 0 or b != 0,
// three blanks, a, " - " and b follow. Writers from several threads are
// serialised: no line is dropped because another is being written.
// A line the log file cannot take (no data folder, no rights, a full
// disk) goes to stderr instead, after a line saying why the file failed
// (its path and the system's error), repeated at most once a minute while
// the failure lasts; the first line the file takes again says how many
// lines went to stderr meanwhile.
void WriteLog(std::string_view message, int32_t a = 0, int32_t b = 0);
// The same with the date and time of `when` (a line written later than
// what it says happened).
void WriteLog_At(const platform::TSystemTime& when, std::string_view message, int32_t a = 0, int32_t b = 0);

// A line the engineer must see whatever the log level: a setting not
// taken, a device that cannot be opened, a port already in use. Written
// to the log and the same line to stderr (the journal under a service
// manager).
void Report_Problem(std::string_view message);

// The date and time that begin a log line: dd.mm.yyyy hh:mm:ss.
std::string Log_Date_Time_Text(const platform::TSystemTime& t);

// A time a clock is (or would be) set to, for the log: dd.mm.yyyy
// hh:mm:ss, and in the autumn's repeated hour which pass of it, " summer
// time (first pass)" or " standard time (second pass)", which the digits
// alone do not tell.
std::string Clock_Setting_Text(const platform::TSystemTime& t);

// The line WriteLog writes, without its line end.
std::string Format_Log_Line(std::string_view date_time, std::string_view message, int32_t a, int32_t b);

// Communication trace.
bool Comm_Trace_On();
void OpenCommLog();
void WriteCommLog(std::string_view line);
void CloseCommLog();
void EraseCommLog();

// The trace's Start / Stop / Erase controls (main window buttons and the
// matching menu entries): which are enabled, and what each does.
class CommTraceControls {
 public:
  bool Start_Enabled() const { return start_enabled_; }
  bool Stop_Enabled() const { return stop_enabled_; }
  bool Erase_Enabled() const { return erase_enabled_; }
  void Start();
  void Stop();
  void Erase();

 private:
  bool start_enabled_ = true;
  bool stop_enabled_ = false;
  bool erase_enabled_ = true;
};

}  // namespace conc
