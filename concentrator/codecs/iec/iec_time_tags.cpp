#include "concentrator/codecs/iec/iec_time_tags.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace conc {

namespace {

constexpr int64_t Ms_Per_Hour = 3600000;
constexpr int64_t Ms_Per_Day = 24 * Ms_Per_Hour;

uint16_t Msec_Of(std::span<const uint8_t> b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }

// The minute octet's fields, shared by every tag: minute and invalid bit.
void Read_Minute(TTimeTag& t, std::span<const uint8_t> b) {
  t.Msec = Msec_Of(b);
  t.Minute = static_cast<uint8_t>(b[2] & 0x3F);
  t.Source = (b[2] & 0x80) ? Time_Source_Invalid : Time_Source_Device;
}

void Set_Date(TTimeTag& t, const platform::TSystemTime& local) {
  t.Day = static_cast<uint8_t>(local.Day);
  t.Month = static_cast<uint8_t>(local.Month);
  t.Year = static_cast<uint8_t>(local.Year % 100);
}

int64_t Ms_Of_Hour(int64_t minute, int64_t msec) {
  return std::min<int64_t>(minute, 59) * 60000 + std::min<int64_t>(msec, 59999);
}

struct Placement {
  size_t Index = 0;
  Short_Tag_Fit Fit = Short_Tag_Fit::Within_Window;
};

// The reading of a short tag that its completion takes: the one nearest
// the arrival within the window, which reaches Short_Tag_Lead_Ms ahead of
// the arrival and one period (hour, day) less than that behind it. A
// reading nearer the arrival than the one taken (further ahead than the
// lead), or none in the window, makes the completion a guess; without one
// in the window the nearest of all is taken.
Placement Place(std::span<const platform::TInstant> readings, platform::TInstant arrival, int64_t period) {
  const platform::TInstant latest = arrival + Short_Tag_Lead_Ms;
  const auto distance = [&](size_t i) { return std::llabs(readings[i] - arrival); };
  std::optional<size_t> in_window;
  size_t nearest = 0;
  for (size_t i = 0; i < readings.size(); ++i) {
    if (distance(i) < distance(nearest)) nearest = i;
    const bool inside = readings[i] <= latest && readings[i] > latest - period;
    if (inside && (!in_window || distance(i) < distance(*in_window))) in_window = i;
  }
  if (!in_window) return {nearest, Short_Tag_Fit::Guessed};
  const bool nearer_elsewhere = distance(nearest) < distance(*in_window);
  return {*in_window, nearer_elsewhere ? Short_Tag_Fit::Guessed : Short_Tag_Fit::Within_Window};
}

}  // namespace

TTimeTag Read_Cp56_Time(std::span<const uint8_t, Cp56_Length> b) {
  TTimeTag t;
  Read_Minute(t, b);
  t.Hour = static_cast<uint8_t>(b[3] & 0x1F);
  t.Summer_Time = (b[3] & 0x80) != 0;
  t.Day = static_cast<uint8_t>(b[4] & 0x1F);
  t.Month = static_cast<uint8_t>(b[5] & 0x0F);
  t.Year = static_cast<uint8_t>(b[6] & 0x7F);
  return t;
}

TTimeTag Read_Cp24_Time(std::span<const uint8_t, Cp24_Length> b, const platform::TSystemTime& received,
                        Short_Tag_Fit* fit) {
  TTimeTag t;
  Read_Minute(t, b);
  if (t.Msec > 59999 || t.Minute > 59) Doubt_Time(t);
  // The instant of this hour with the tag's minute and milliseconds, and
  // those whole hours before and after it. Whole hours keep the minute,
  // whatever summer time does to the hour.
  const platform::TInstant arrival = platform::Local_To_Instant(received);
  const int64_t into_hour = Ms_Of_Hour(received.Minute, received.Second * 1000LL + received.Milliseconds);
  const platform::TInstant base = arrival - into_hour + Ms_Of_Hour(t.Minute, t.Msec);
  std::array<platform::TInstant, 5> readings{};
  for (size_t k = 0; k < readings.size(); ++k) readings[k] = base + (static_cast<int64_t>(k) - 2) * Ms_Per_Hour;
  const Placement p = Place(readings, arrival, Ms_Per_Hour);
  if (fit) *fit = p.Fit;
  const platform::TSystemTime local = platform::Instant_To_Local(readings[p.Index]);
  t.Hour = static_cast<uint8_t>(local.Hour);
  t.Summer_Time = local.Summer_Time;
  Set_Date(t, local);
  return t;
}

TTimeTag Read_Cp32_Time(std::span<const uint8_t, Cp32_Length> b, const platform::TSystemTime& received,
                        Short_Tag_Fit* fit) {
  TTimeTag t;
  Read_Minute(t, b);
  t.Hour = static_cast<uint8_t>(b[3] & 0x1F);
  t.Summer_Time = (b[3] & 0x80) != 0;
  if (t.Msec > 59999 || t.Minute > 59 || t.Hour > 23) Doubt_Time(t);
  // The tag's time of day on the days around the arrival's. A day that
  // changes summer time is 23 or 25 hours long, so the readings need not
  // lie a day apart.
  const platform::TInstant arrival = platform::Local_To_Instant(received);
  const platform::TInstant arrival_day =
      platform::Utc_To_Instant({received.Year, received.Month, 0, received.Day, 0, 0, 0, 0});
  std::array<platform::TSystemTime, 4> days{};
  std::array<platform::TInstant, 4> readings{};
  for (size_t k = 0; k < days.size(); ++k) {
    days[k] = platform::Instant_To_Utc(arrival_day + (static_cast<int64_t>(k) - 2) * Ms_Per_Day);
    platform::TSystemTime at = days[k];
    at.Hour = std::min<uint16_t>(t.Hour, 23);
    at.Minute = std::min<uint16_t>(t.Minute, 59);
    at.Second = static_cast<uint16_t>(std::min<uint16_t>(t.Msec, 59999) / 1000);
    at.Milliseconds = static_cast<uint16_t>(std::min<uint16_t>(t.Msec, 59999) % 1000);
    at.Summer_Time = t.Summer_Time;
    readings[k] = platform::Local_To_Instant(at);
  }
  const Placement p = Place(readings, arrival, Ms_Per_Day);
  if (fit) *fit = p.Fit;
  Set_Date(t, days[p.Index]);
  return t;
}

std::optional<platform::TSystemTime> Local_Time_From_Cp56(std::span<const uint8_t, Cp56_Length> b,
                                                          const platform::TSystemTime& local) {
  const TTimeTag t = Read_Cp56_Time(b);
  if (t.Source != Time_Source_Device || t.Msec > 59999) return std::nullopt;
  platform::TSystemTime out;
  out.Year = static_cast<uint16_t>(Tag_Full_Year(t, local.Year));
  out.Month = t.Month;
  out.Day = t.Day;
  out.Hour = t.Hour;
  out.Minute = t.Minute;
  out.Second = static_cast<uint16_t>(t.Msec / 1000);
  out.Milliseconds = static_cast<uint16_t>(t.Msec % 1000);
  out.Summer_Time = t.Summer_Time;
  if (!platform::Local_Time_Exists(out)) return std::nullopt;
  out.Day_Of_Week = platform::Day_Of_Week(out.Year, out.Month, out.Day);
  return out;
}

void Write_Cp56_Time(const platform::TSystemTime& t, std::span<uint8_t, Cp56_Length> out) {
  const auto ms = static_cast<uint16_t>(t.Second * 1000 + t.Milliseconds);
  const unsigned day_of_week = t.Day_Of_Week == 0 ? 7 : t.Day_Of_Week;  // Sunday is 7 on the wire
  out[0] = static_cast<uint8_t>(ms);
  out[1] = static_cast<uint8_t>(ms >> 8);
  out[2] = static_cast<uint8_t>(t.Minute & 0x3F);
  out[3] = static_cast<uint8_t>((t.Hour & 0x1F) | (t.Summer_Time ? 0x80 : 0));
  out[4] = static_cast<uint8_t>((t.Day & 0x1F) | ((day_of_week & 0x07) << 5));
  out[5] = static_cast<uint8_t>(t.Month & 0x0F);
  out[6] = static_cast<uint8_t>((t.Year % 100) & 0x7F);
}

}  // namespace conc
