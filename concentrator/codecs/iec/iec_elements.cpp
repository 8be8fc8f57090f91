#include "concentrator/codecs/iec/iec_elements.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "concentrator/codecs/iec/iec_types.h"
#include "platform/clock.h"

namespace conc {
namespace {

// Rounds to the nearest integer, ties to even, and saturates into
// [low, high]; `overflow` is set when the value had to be held.
int64_t Round_Saturated(double value, int64_t low, int64_t high, bool& overflow) {
  overflow = false;
  const double r = std::nearbyint(value);  // the default mode rounds ties to even
  if (r < static_cast<double>(low)) {
    overflow = true;
    return low;
  }
  if (r > static_cast<double>(high)) {
    overflow = true;
    return high;
  }
  return static_cast<int64_t>(r);
}

int64_t Truncated(double value, int64_t low, int64_t high) {
  if (!(value > static_cast<double>(low))) return low;
  if (!(value < static_cast<double>(high))) return high;
  return static_cast<int64_t>(std::trunc(value));
}

TEncodedElement Rounded(double value, uint8_t quality, int64_t low, int64_t high, uint8_t overflow_bit,
                        uint8_t invalid_bit) {
  if (std::isnan(value)) return {0, static_cast<uint8_t>(quality | invalid_bit)};
  bool overflow = false;
  const int64_t v = Round_Saturated(value, low, high, overflow);
  return {static_cast<int32_t>(v), static_cast<uint8_t>(overflow ? quality | overflow_bit : quality)};
}

void Put_Le(std::span<uint8_t> out, size_t at, uint32_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

uint8_t Encode_Siq(double value, uint8_t quality) {
  if (std::isnan(value)) return static_cast<uint8_t>((quality & 0xFC) | Qds_Invalid);
  return static_cast<uint8_t>(Truncated(value - 1, 0, 1) | (quality & 0xFC));
}

uint8_t Encode_Diq(double value, uint8_t quality) {
  if (std::isnan(value)) return static_cast<uint8_t>((quality & 0xFC) | Qds_Invalid);
  return static_cast<uint8_t>(Truncated(value, 0, 3) | (quality & 0xFC));
}

TEncodedElement Encode_Vti(double value, uint8_t quality) {
  if (std::isnan(value)) return {0, static_cast<uint8_t>(quality | Qds_Invalid)};
  const bool over = value <= -65 || value >= 64;
  return {static_cast<int32_t>(Truncated(value, -64, 63)), static_cast<uint8_t>(over ? quality | Qds_Overflow : quality)};
}

TEncodedElement Encode_Nva(double value, uint8_t quality, TNvaScale scale) {
  const double factor = scale == TNvaScale::Steps_Of_2_15 ? 32768.0 : 32767.0;
  return Rounded(value * factor, quality, -32768, 32767, Qds_Overflow, Qds_Invalid);
}

TEncodedElement Encode_Sva(double value, uint8_t quality) {
  return Rounded(value, quality, -32768, 32767, Qds_Overflow, Qds_Invalid);
}

TEncodedFloat Encode_Short_Float(double value, uint8_t quality) {
  if (std::isnan(value)) return {0.0f, static_cast<uint8_t>(quality | Qds_Invalid)};
  constexpr double max = std::numeric_limits<float>::max();
  if (value > max) return {std::numeric_limits<float>::max(), static_cast<uint8_t>(quality | Qds_Overflow)};
  if (value < -max) return {-std::numeric_limits<float>::max(), static_cast<uint8_t>(quality | Qds_Overflow)};
  return {static_cast<float>(value), quality};
}

TEncodedElement Encode_Bcr(double value, uint8_t sequence) {
  if (!std::isfinite(value)) return {0, static_cast<uint8_t>(sequence | Bcr_Invalid)};
  // A counter register wraps: the low 32 bits of the count go on counting
  // where a held value would stand still. The remainder is exact and lies
  // within +-2^32, so the integer conversions below are all defined (a
  // negative count becomes its two's complement).
  const double low = std::fmod(std::nearbyint(value), 4294967296.0);
  return {static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(low))), sequence};
}

size_t Write_Element(uint8_t type, double value, uint8_t quality, std::span<uint8_t> out, TNvaScale scale) {
  using namespace iec_type;
  auto need = [&](size_t n) { return out.size() >= n ? n : 0; };
  switch (type) {
    case M_SP_NA_1: case M_SP_TA_1: case M_SP_TB_1:
      if (!need(1)) return 0;
      out[0] = Encode_Siq(value, quality);
      return 1;
    case M_DP_NA_1: case M_DP_TA_1: case M_DP_TB_1:
      if (!need(1)) return 0;
      out[0] = Encode_Diq(value, quality);
      return 1;
    case M_ST_NA_1: case M_ST_TA_1: case M_ST_TB_1: {
      if (!need(2)) return 0;
      const TEncodedElement e = Encode_Vti(value, quality);
      out[0] = static_cast<uint8_t>(e.Value & 0x7F);
      out[1] = e.Quality;
      return 2;
    }
    case M_ME_NA_1: case M_ME_TA_1: case M_ME_TD_1:
    case M_ME_NB_1: case M_ME_TB_1: case M_ME_TE_1: {
      if (!need(3)) return 0;
      const bool normalized = type == M_ME_NA_1 || type == M_ME_TA_1 || type == M_ME_TD_1;
      const TEncodedElement e = normalized ? Encode_Nva(value, quality, scale) : Encode_Sva(value, quality);
      Put_Le(out, 0, static_cast<uint32_t>(e.Value), 2);
      out[2] = e.Quality;
      return 3;
    }
    case M_ME_NC_1: case M_ME_TC_1: case M_ME_TF_1: {
      if (!need(5)) return 0;
      const TEncodedFloat e = Encode_Short_Float(value, quality);
      uint32_t bits = 0;
      std::memcpy(&bits, &e.Value, sizeof bits);
      Put_Le(out, 0, bits, 4);
      out[4] = e.Quality;
      return 5;
    }
    case M_IT_NA_1: case M_IT_TA_1: case M_IT_TB_1: {
      if (!need(5)) return 0;
      const TEncodedElement e = Encode_Bcr(value, quality);
      Put_Le(out, 0, static_cast<uint32_t>(e.Value), 4);
      out[4] = e.Quality;
      return 5;
    }
    default:
      return 0;
  }
}

void Write_Cp24_Tag(const TTimeTag& t, std::span<uint8_t, 3> out) {
  const bool invalid = Time_Untrusted(t) || (t.Minute & 0x80) != 0;
  out[0] = static_cast<uint8_t>(t.Msec);
  out[1] = static_cast<uint8_t>(t.Msec >> 8);
  out[2] = static_cast<uint8_t>((t.Minute & 0x3F) | (invalid ? 0x80 : 0));
}

void Write_Cp56_Tag(const TTimeTag& t, std::span<uint8_t, 7> out) {
  Write_Cp24_Tag(t, out.first<3>());
  out[3] = static_cast<uint8_t>((t.Hour & 0x1F) | (t.Summer_Time ? 0x80 : 0));
  out[4] = static_cast<uint8_t>(t.Day & 0x1F);
  out[5] = static_cast<uint8_t>(t.Month & 0x0F);
  out[6] = static_cast<uint8_t>(t.Year % 100);
}

std::optional<platform::TInstant> Local_Tag_Instant(const TTimeTag& t, int near_year) {
  platform::TSystemTime local;
  local.Year = static_cast<uint16_t>(Tag_Full_Year(t, near_year));
  local.Month = t.Month;
  local.Day = t.Day;
  if (!platform::Is_Valid_Date(local.Year, local.Month, local.Day) || t.Hour > 23 || (t.Minute & 0x3F) > 59 ||
      t.Msec > 59999)
    return std::nullopt;
  local.Hour = t.Hour;
  local.Minute = t.Minute & 0x3F;
  local.Second = static_cast<uint16_t>(t.Msec / 1000);
  local.Milliseconds = static_cast<uint16_t>(t.Msec % 1000);
  local.Summer_Time = t.Summer_Time;
  return platform::Local_To_Instant(local);
}

TTimeTag Local_Tag_To_Utc(const TTimeTag& t, int near_year) {
  const std::optional<platform::TInstant> at = Local_Tag_Instant(t, near_year);
  if (!at) return t;  // no time to move
  const platform::TSystemTime utc = platform::Instant_To_Utc(*at);
  TTimeTag r = t;
  r.Minute = static_cast<uint8_t>((t.Minute & 0x80) | utc.Minute);
  r.Hour = static_cast<uint8_t>(utc.Hour);
  r.Day = static_cast<uint8_t>(utc.Day);
  r.Month = static_cast<uint8_t>(utc.Month);
  r.Year = static_cast<uint8_t>(utc.Year % 100);
  r.Summer_Time = false;  // UTC knows no summer time
  return r;
}

}  // namespace conc
