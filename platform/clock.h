#pragma once
// Wall-clock and monotonic time behind one replaceable interface, so that
// tests drive every time-dependent rule (hour markers, day change, time-outs)
// from a fake clock instead of sleeping.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace platform {

// Broken-down local time, field for field what the concentrator stores in
// its time tags and file names.
struct TSystemTime {
  uint16_t Year = 0;
  uint16_t Month = 0;        // 1..12
  uint16_t Day_Of_Week = 0;  // 0 = Sunday .. 6 = Saturday
  uint16_t Day = 0;          // 1..31
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint16_t Milliseconds = 0;

  friend bool operator==(const TSystemTime&, const TSystemTime&) = default;
};

// Days since 1899-12-30 with the time of day as the fraction: the date-time
// kept in tables and counter files.
using TDateTime = double;

TDateTime To_DateTime(const TSystemTime& t);
// Whether the Gregorian calendar has that day (year 1..9999).
bool Is_Valid_Date(int year, int month, int day);
TSystemTime From_DateTime(TDateTime d);
// The machine's local time minus UTC now, in whole hours (its time zone).
int System_Utc_Offset_Hours();
// Day of week (0 = Sunday) of a calendar date.
uint16_t Day_Of_Week(int year, int month, int day);
// Seconds since the epoch of a local time (the time zone decides summer
// time); -1 when the time does not exist.
std::time_t To_Time_T(const TSystemTime& local);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TSystemTime Now_Local() const = 0;
  virtual std::chrono::steady_clock::time_point Now_Steady() const = 0;
};

// The clock of the machine: local time from the time zone database.
class SystemClock final : public Clock {
 public:
  TSystemTime Now_Local() const override;
  std::chrono::steady_clock::time_point Now_Steady() const override;
};

// A clock that moves only when told to.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(TSystemTime start = {2024, 1, 1, 1, 1, 0, 0, 0});
  TSystemTime Now_Local() const override;
  std::chrono::steady_clock::time_point Now_Steady() const override;
  void Set_Local(const TSystemTime& t);
  // Advances both the local and the monotonic time.
  void Advance(std::chrono::milliseconds d);

 private:
  mutable std::mutex mutex_;
  TSystemTime local_;
  std::chrono::steady_clock::time_point steady_;
};

// The clock used by the program; the system clock unless a test installs
// another. The clock must outlive its installation.
Clock& Current_Clock();
void Install_Clock(Clock* clock);  // nullptr restores the system clock

}  // namespace platform
