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
  // Summer time (daylight saving) is in force: it tells the two passes of
  // the autumn's repeated hour apart, where the fields above are the same.
  bool Summer_Time = false;

  friend bool operator==(const TSystemTime&, const TSystemTime&) = default;
};

// Days since 1899-12-30 with the time of day as the fraction: the date-time
// kept in tables and counter files.
using TDateTime = double;

TDateTime To_DateTime(const TSystemTime& t);
// Whether the Gregorian calendar has that day (year 1..9999).
bool Is_Valid_Date(int year, int month, int day);
TSystemTime From_DateTime(TDateTime d);
// The full year of a two-digit year (a time tag's, a master's clock
// setting): the one nearest `near_year`, so that 99 read in 2100 is 2099,
// not 2199, and 25 read on 31 December 2024 is 2025.
int Full_Year_Nearest(int two_digit_year, int near_year);
// Day of week (0 = Sunday) of a calendar date.
uint16_t Day_Of_Week(int year, int month, int day);

// Instants are milliseconds since 1970-01-01 00:00 UTC. Local times go to
// and from instants by the rules of the machine's time zone (TZ), the
// rules in force at that local time, not the offset of today: a time tag
// of last winter converts with winter's offset, whenever it is sent.
using TInstant = int64_t;

// The instant a local time stands for. In the autumn's repeated hour
// Summer_Time picks the pass (set: the first, in summer time); a time in
// the spring's gap, which no clock shows, is read with the offset in force
// before the gap. The fields must name a calendar date.
TInstant Local_To_Instant(const TSystemTime& local);
// The local time of an instant, with its Summer_Time and day of week.
TSystemTime Instant_To_Local(TInstant t);
// Whole seconds since the epoch of a local time, as Local_To_Instant reads
// it (file stamps).
std::time_t To_Time_T(const TSystemTime& local);
// The UTC time of an instant (Summer_Time clear), and back.
TSystemTime Instant_To_Utc(TInstant t);
TInstant Utc_To_Instant(const TSystemTime& utc);
// The zone's clocks show this local time: a calendar date and time of day
// outside the spring's gap.
bool Local_Time_Exists(const TSystemTime& local);
// The zone's clocks show this local time twice (the autumn's repeated
// hour): only its Summer_Time tells which pass it is.
bool Local_Time_Repeats(const TSystemTime& local);
// One hour of the clock: the same date and hour number, and the same pass
// where the autumn repeats the hour. A step of the clock by whole days, or
// back into the repeated hour, is another hour though its number is the
// same.
bool Same_Clock_Hour(const TSystemTime& a, const TSystemTime& b);
bool Same_Date(const TSystemTime& a, const TSystemTime& b);

// `wanted` with the pass of the autumn's repeated hour that lies nearest
// `now` (for a time that carries no summer-time mark of its own, such as
// a clock command that sets the hour alone); any other time as it is.
TSystemTime Nearest_Pass(TSystemTime wanted, TInstant now);

class Clock {
 public:
  virtual ~Clock() = default;
  // The local time, Summer_Time set as the time zone has it.
  virtual TSystemTime Now_Local() const = 0;
  virtual std::chrono::steady_clock::time_point Now_Steady() const = 0;
};

// The clock of the machine: local time from the time zone database.
class SystemClock final : public Clock {
 public:
  TSystemTime Now_Local() const override;
  std::chrono::steady_clock::time_point Now_Steady() const override;
};

// A clock that moves only when told to. It keeps an instant, so that its
// local time follows the time zone's rules as a real clock's does (a test
// that sets TZ sees summer time begin and end).
class FakeClock final : public Clock {
 public:
  explicit FakeClock(TSystemTime start = {2024, 1, 1, 1, 1, 0, 0, 0});
  TSystemTime Now_Local() const override;
  std::chrono::steady_clock::time_point Now_Steady() const override;
  // Sets the local time (Summer_Time picks the pass of a repeated hour);
  // the monotonic time stays.
  void Set_Local(const TSystemTime& t);
  // Advances both the local and the monotonic time.
  void Advance(std::chrono::milliseconds d);

 private:
  mutable std::mutex mutex_;
  TInstant now_ = 0;
  std::chrono::steady_clock::time_point steady_;
};

// The clock used by the program; the system clock unless a test installs
// another. The clock must outlive its installation.
Clock& Current_Clock();
void Install_Clock(Clock* clock);  // nullptr restores the system clock

}  // namespace platform
