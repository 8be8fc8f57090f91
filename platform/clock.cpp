#include "platform/clock.h"

#include <algorithm>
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

int System_Utc_Offset_Hours() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return 0;
  return static_cast<int>(local.tm_gmtoff / 3600);
}

bool Is_Valid_Date(int year, int month, int day) {
  static constexpr int Days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > Days[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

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
  const double total_ms = std::round(value * 86400000.0);
  int64_t ms = static_cast<int64_t>(total_ms);
  int64_t days = ms / 86400000;
  int64_t ms_of_day = ms % 86400000;
  if (ms_of_day < 0) {
    ms_of_day += 86400000;
    --days;
  }
  int y;
  unsigned m, d;
  Civil_From_Days(days - kUnixEpochInDateTime, y, m, d);
  TSystemTime t;
  t.Year = static_cast<uint16_t>(y);
  t.Month = static_cast<uint16_t>(m);
  t.Day = static_cast<uint16_t>(d);
  t.Day_Of_Week = Day_Of_Week(y, static_cast<int>(m), static_cast<int>(d));
  t.Hour = static_cast<uint16_t>(ms_of_day / 3600000);
  t.Minute = static_cast<uint16_t>(ms_of_day / 60000 % 60);
  t.Second = static_cast<uint16_t>(ms_of_day / 1000 % 60);
  t.Milliseconds = static_cast<uint16_t>(ms_of_day % 1000);
  return t;
}

TSystemTime SystemClock::Now_Local() const {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  TSystemTime t;
  t.Year = static_cast<uint16_t>(tm.tm_year + 1900);
  t.Month = static_cast<uint16_t>(tm.tm_mon + 1);
  t.Day_Of_Week = static_cast<uint16_t>(tm.tm_wday);
  t.Day = static_cast<uint16_t>(tm.tm_mday);
  t.Hour = static_cast<uint16_t>(tm.tm_hour);
  t.Minute = static_cast<uint16_t>(tm.tm_min);
  t.Second = static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  t.Milliseconds = static_cast<uint16_t>(ms < 0 ? 0 : ms);
  return t;
}

std::chrono::steady_clock::time_point SystemClock::Now_Steady() const {
  return std::chrono::steady_clock::now();
}

FakeClock::FakeClock(TSystemTime start) : local_(start), steady_() {
  local_.Day_Of_Week = Day_Of_Week(local_.Year, local_.Month, local_.Day);
}

TSystemTime FakeClock::Now_Local() const {
  std::lock_guard lock(mutex_);
  return local_;
}

std::chrono::steady_clock::time_point FakeClock::Now_Steady() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

void FakeClock::Set_Local(const TSystemTime& t) {
  std::lock_guard lock(mutex_);
  local_ = t;
  local_.Day_Of_Week = Day_Of_Week(t.Year, t.Month, t.Day);
}

void FakeClock::Advance(std::chrono::milliseconds d) {
  std::lock_guard lock(mutex_);
  steady_ += d;
  local_ = From_DateTime(To_DateTime(local_) + static_cast<double>(d.count()) / 86400000.0);
}

std::time_t To_Time_T(const TSystemTime& local) {
  std::tm tm{};
  tm.tm_year = local.Year - 1900;
  tm.tm_mon = local.Month - 1;
  tm.tm_mday = local.Day;
  tm.tm_hour = local.Hour;
  tm.tm_min = local.Minute;
  tm.tm_sec = local.Second;
  tm.tm_isdst = -1;  // the time zone decides summer time
  return std::mktime(&tm);
}

Clock& Current_Clock() { return *g_clock.load(std::memory_order_acquire); }

void Install_Clock(Clock* clock) {
  g_clock.store(clock ? clock : &g_system_clock, std::memory_order_release);
}

}  // namespace platform
