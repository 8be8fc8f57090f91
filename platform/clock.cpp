#include "platform/clock.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <atomic>
#include <cmath>
#include <ctime>

namespace platform {

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t Days_From_Civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void Civil_From_Days(int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y = static_cast<int>(yy + (m <= 2));
}

constexpr int64_t kUnixEpochInDateTime = 25569;  // 1970-01-01 as days since 1899-12-30
constexpr double kFirstDateTime = -693593.0;                             // 0001-01-01 00:00
constexpr double kLastDateTime = 2958465.0 + 86399999.0 / 86400000.0;  // 9999-12-31 23:59:59.999

SystemClock g_system_clock;
std::atomic<Clock*> g_clock{&g_system_clock};

}  // namespace

uint16_t Day_Of_Week(int year, int month, int day) {
  const int64_t days = Days_From_Civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // 1970-01-01 was a Thursday (4).
  return static_cast<uint16_t>(((days % 7) + 7 + 4) % 7);
}

bool Is_Valid_Date(int year, int month, int day) {
  static constexpr int Days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > Days[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

namespace {

constexpr int64_t Ms_Per_Day = 86400000;

int64_t Floor_Div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The fields of a time as milliseconds since 1970-01-01 of its own clock.
int64_t Civil_Ms(const TSystemTime& t) {
  const int64_t days = Days_From_Civil(t.Year, t.Month, t.Day);
  return days * Ms_Per_Day + ((t.Hour * 60LL + t.Minute) * 60LL + t.Second) * 1000LL + t.Milliseconds;
}

TSystemTime Civil_From_Ms(int64_t ms) {
  const int64_t days = Floor_Div(ms, Ms_Per_Day);
  const int64_t of_day = ms - days * Ms_Per_Day;
  int y;
  unsigned m, d;
  Civil_From_Days(days, y, m, d);
  TSystemTime t;
  t.Year = static_cast<uint16_t>(y);
  t.Month = static_cast<uint16_t>(m);
  t.Day = static_cast<uint16_t>(d);
  t.Day_Of_Week = Day_Of_Week(y, static_cast<int>(m), static_cast<int>(d));
  t.Hour = static_cast<uint16_t>(of_day / 3600000);
  t.Minute = static_cast<uint16_t>(of_day / 60000 % 60);
  t.Second = static_cast<uint16_t>(of_day / 1000 % 60);
  t.Milliseconds = static_cast<uint16_t>(of_day % 1000);
  return t;
}

}  // namespace

TDateTime To_DateTime(const TSystemTime& t) {
  const int64_t days = Days_From_Civil(t.Year, t.Month, t.Day) + kUnixEpochInDateTime;
  const double ms_of_day = ((t.Hour * 60.0 + t.Minute) * 60.0 + t.Second) * 1000.0 + t.Milliseconds;
  return static_cast<double>(days) + ms_of_day / 86400000.0;
}

TSystemTime From_DateTime(TDateTime value) {
  // Date-times come from files too: a value that is not a number counts as
  // day 0, and the range is held to the years 1..9999 that a date-time can
  // name, so that no value becomes an undefined conversion or a wrapped year.
  if (std::isnan(value)) value = 0;
  value = std::clamp(value, kFirstDateTime, kLastDateTime);
  // Whole milliseconds, rounded, so that a value written from a time reads
  // back as that time.
  const auto ms = static_cast<int64_t>(std::round(value * 86400000.0));
  return Civil_From_Ms(ms - kUnixEpochInDateTime * Ms_Per_Day);
}

namespace {

// What the time zone says of one UTC second: the offset of its local time
// and whether summer time is in force.
struct Zone_State {
  int64_t Offset_Seconds = 0;
  bool Summer = false;
};

Zone_State Zone_At(int64_t utc_seconds) {
  std::tm tm{};
  const auto t = static_cast<std::time_t>(utc_seconds);
  if (!localtime_r(&t, &tm)) return {};  // beyond the zone's years: UTC
  return {tm.tm_gmtoff, tm.tm_isdst > 0};
}

// The passes of a local time: the instants whose local time it is, at most
// two (the autumn's repeated hour), none in the spring's gap. A zone
// changes its offset at most once within a day or two, so the offsets a
// day before and a day after are the only ones the time can have.
struct Passes {
  int Count = 0;
  std::array<TInstant, 2> At{};
  std::array<bool, 2> Summer{};
  int64_t Offset_Before = 0;  // seconds
};

Passes Passes_Of(const TSystemTime& local) {
  const int64_t wall_ms = Civil_Ms(local);
  const int64_t wall_s = Floor_Div(wall_ms, 1000);
  const int64_t sub_ms = wall_ms - wall_s * 1000;
  Passes p;
  p.Offset_Before = Zone_At(wall_s - 86400).Offset_Seconds;
  const int64_t after = Zone_At(wall_s + 86400).Offset_Seconds;
  for (const int64_t offset : {p.Offset_Before, after}) {
    const int64_t u = wall_s - offset;
    const Zone_State z = Zone_At(u);
    if (z.Offset_Seconds != offset) continue;
    const TInstant at = u * 1000 + sub_ms;
    if (p.Count == 1 && p.At[0] == at) continue;
    p.At[static_cast<size_t>(p.Count)] = at;
    p.Summer[static_cast<size_t>(p.Count)] = z.Summer;
    ++p.Count;
  }
  if (p.Count == 2 && p.At[1] < p.At[0]) {
    std::swap(p.At[0], p.At[1]);
    std::swap(p.Summer[0], p.Summer[1]);
  }
  return p;
}

}  // namespace

TInstant Local_To_Instant(const TSystemTime& local) {
  const Passes p = Passes_Of(local);
  if (p.Count == 0) return Civil_Ms(local) - p.Offset_Before * 1000;  // in the gap
  if (p.Count == 1) return p.At[0];
  // The repeated hour: the pass whose summer time the time says; where the
  // zone's two offsets do not differ in it, summer time names the first.
  if (p.Summer[0] != p.Summer[1]) return p.Summer[0] == local.Summer_Time ? p.At[0] : p.At[1];
  return local.Summer_Time ? p.At[0] : p.At[1];
}

TSystemTime Instant_To_Local(TInstant t) {
  const Zone_State z = Zone_At(Floor_Div(t, 1000));
  TSystemTime out = Civil_From_Ms(t + z.Offset_Seconds * 1000);
  out.Summer_Time = z.Summer;
  return out;
}

std::time_t To_Time_T(const TSystemTime& local) {
  return static_cast<std::time_t>(Floor_Div(Local_To_Instant(local), 1000));
}

TSystemTime Instant_To_Utc(TInstant t) { return Civil_From_Ms(t); }

TInstant Utc_To_Instant(const TSystemTime& utc) { return Civil_Ms(utc); }

bool Local_Time_Exists(const TSystemTime& local) {
  if (!Is_Valid_Date(local.Year, local.Month, local.Day) || local.Hour > 23 || local.Minute > 59 ||
      local.Second > 59 || local.Milliseconds > 999)
    return false;
  return Passes_Of(local).Count > 0;
}

int Full_Year_Nearest(int two_digit_year, int near_year) {
  const int year = near_year - near_year % 100 + two_digit_year % 100;
  if (year > near_year + 50) return year - 100;
  if (year < near_year - 50) return year + 100;
  return year;
}

bool Local_Time_Repeats(const TSystemTime& local) {
  if (!Is_Valid_Date(local.Year, local.Month, local.Day)) return false;
  return Passes_Of(local).Count == 2;
}

bool Same_Date(const TSystemTime& a, const TSystemTime& b) {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day;
}

bool Same_Clock_Hour(const TSystemTime& a, const TSystemTime& b) {
  return Same_Date(a, b) && a.Hour == b.Hour && a.Summer_Time == b.Summer_Time;
}

TSystemTime Nearest_Pass(TSystemTime wanted, TInstant now) {
  const Passes p = Passes_Of(wanted);
  if (p.Count != 2) return wanted;
  const bool first = std::llabs(p.At[0] - now) <= std::llabs(p.At[1] - now);
  wanted.Summer_Time = p.Summer[0] != p.Summer[1] ? p.Summer[first ? 0 : 1] : first;
  return wanted;
}

TSystemTime SystemClock::Now_Local() const {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return Instant_To_Local(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::chrono::steady_clock::time_point SystemClock::Now_Steady() const {
  return std::chrono::steady_clock::now();
}

FakeClock::FakeClock(TSystemTime start) : now_(Local_To_Instant(start)), steady_() {}

TSystemTime FakeClock::Now_Local() const {
  std::lock_guard lock(mutex_);
  return Instant_To_Local(now_);
}

std::chrono::steady_clock::time_point FakeClock::Now_Steady() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

void FakeClock::Set_Local(const TSystemTime& t) {
  std::lock_guard lock(mutex_);
  now_ = Local_To_Instant(t);
}

void FakeClock::Advance(std::chrono::milliseconds d) {
  std::lock_guard lock(mutex_);
  steady_ += d;
  now_ += d.count();
}

Clock& Current_Clock() { return *g_clock.load(std::memory_order_acquire); }

void Install_Clock(Clock* clock) {
  g_clock.store(clock ? clock : &g_system_clock, std::memory_order_release);
}

}  // namespace platform
