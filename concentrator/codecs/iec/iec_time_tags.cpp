#include "concentrator/codecs/iec/iec_time_tags.h"

#include <chrono>

namespace conc {

namespace {

uint16_t Msec_Of(std::span<const uint8_t> b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }

}  // namespace

TTimeTag Read_Cp56_Time(std::span<const uint8_t, Cp56_Length> b) {
  TTimeTag t;
  t.Msec = Msec_Of(b);
  t.Minute = static_cast<uint8_t>(b[2] & 0x3F);
  t.Hour = static_cast<uint8_t>(b[3] & 0x1F);
  t.Day = static_cast<uint8_t>(b[4] & 0x1F);
  t.Month = static_cast<uint8_t>(b[5] & 0x0F);
  t.Year = static_cast<uint8_t>(b[6] & 0x7F);
  t.Source = (b[2] & 0x80) ? Time_Source_Invalid : Time_Source_Device;
  return t;
}

TTimeTag Read_Cp24_Time(std::span<const uint8_t, Cp24_Length> b, const TRtuDate& rtu,
                        const platform::TSystemTime& local) {
  TTimeTag t;
  t.Msec = Msec_Of(b);
  t.Minute = static_cast<uint8_t>(b[2] & 0x3F);
  t.Source = (b[2] & 0x80) ? Time_Source_Invalid : Time_Source_Device;
  t.Hour = rtu.Hour;
  t.Day = rtu.Day;
  t.Month = rtu.Month;
  t.Year = rtu.Year;
  // A date the controller's clock no longer vouches for.
  if (rtu.Hour != local.Hour || rtu.Day != local.Day || rtu.Month != local.Month) Doubt_Time(t);
  return t;
}

TRtuDate Rtu_Date_From_Cp56(std::span<const uint8_t, Cp56_Length> b) {
  const TTimeTag t = Read_Cp56_Time(b);
  return {t.Msec, t.Minute, t.Hour, t.Day, t.Month, t.Year};
}

std::optional<platform::TSystemTime> Local_Time_From_Cp56(std::span<const uint8_t, Cp56_Length> b,
                                                          const platform::TSystemTime& local) {
  const TTimeTag t = Read_Cp56_Time(b);
  if (t.Source != Time_Source_Device || t.Msec > 59999 || t.Minute > 59 || t.Hour > 23) return std::nullopt;
  const int year = local.Year - local.Year % 100 + t.Year;
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{t.Month},
                                         std::chrono::day{t.Day}};
  if (!date.ok()) return std::nullopt;
  platform::TSystemTime out;
  out.Year = static_cast<uint16_t>(year);
  out.Month = t.Month;
  out.Day = t.Day;
  out.Day_Of_Week = platform::Day_Of_Week(year, t.Month, t.Day);
  out.Hour = t.Hour;
  out.Minute = t.Minute;
  out.Second = static_cast<uint16_t>(t.Msec / 1000);
  out.Milliseconds = static_cast<uint16_t>(t.Msec % 1000);
  return out;
}

void Set_Rtu_Date_From_Local(TRtuDate& rtu, const platform::TSystemTime& local) {
  rtu.Hour = static_cast<uint8_t>(local.Hour);
  rtu.Day = static_cast<uint8_t>(local.Day);
  rtu.Month = static_cast<uint8_t>(local.Month);
  rtu.Year = static_cast<uint8_t>(local.Year % 100);
}

void Write_Cp56_Time(const platform::TSystemTime& t, std::span<uint8_t, Cp56_Length> out) {
  const auto ms = static_cast<uint16_t>(t.Second * 1000 + t.Milliseconds);
  const unsigned day_of_week = t.Day_Of_Week == 0 ? 7 : t.Day_Of_Week;  // Sunday is 7 on the wire
  out[0] = static_cast<uint8_t>(ms);
  out[1] = static_cast<uint8_t>(ms >> 8);
  out[2] = static_cast<uint8_t>(t.Minute & 0x3F);
  out[3] = static_cast<uint8_t>(t.Hour & 0x1F);
  out[4] = static_cast<uint8_t>((t.Day & 0x1F) | ((day_of_week & 0x07) << 5));
  out[5] = static_cast<uint8_t>(t.Month & 0x0F);
  out[6] = static_cast<uint8_t>((t.Year % 100) & 0x7F);
}

}  // namespace conc
