/*
 * Converts information elements between their octets and the image's double with a quality word,
 * and converts stored time tags to octets, local time or UTC. Read_Element and Write_Element
 * switch on the table row's element kind and agree on each layout, so a change to one needs the
 * matching change in the other. Writing goes through the Encode functions, which round, truncate,
 * wrap or saturate the value and adjust its quality. The time tag is separate: the caller places
 * it after the element. No state is kept between calls.
 */
#include "concentrator/codecs/iec/iec_elements.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "concentrator/codecs/iec/iec_types.h"
#include "platform/clock.h"

namespace conc {
namespace {

// Rounds to the nearest integer, ties to even, and saturates into
// [low, high]; `overflow` is set when the value had to be held.
int64_t Round_Saturated(double value, int64_t low, int64_t high, bool& overflow) {
  overflow = false;
  // Rounding comes before the range test, so 32767.4 becomes 32767 and fits, while 32767.5 becomes
  // 32768 and is held at 32767 with overflow set. The value must not be NaN: it would pass both
  // comparisons and reach the integer cast, which is undefined for it.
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

// Drops the fraction towards zero and holds the result within low to high, without reporting that
// it did so; callers that need an overflow flag test for it themselves.
int64_t Truncated(double value, int64_t low, int64_t high) {
  // The negated comparisons also catch NaN, which returns low, and infinities, so the cast at the
  // end sees a finite value between the limits.
  if (!(value > static_cast<double>(low))) return low;
  if (!(value < static_cast<double>(high))) return high;
  return static_cast<int64_t>(std::trunc(value));
}

TEncodedElement Rounded(double value, uint8_t quality, int64_t low, int64_t high, uint8_t overflow_bit,
                        uint8_t invalid_bit) {
  // NaN has to be sorted out before Round_Saturated. The quality bits already set are kept and the
  // invalid bit is added to them.
  if (std::isnan(value)) return {0, static_cast<uint8_t>(quality | invalid_bit)};
  bool overflow = false;
  const int64_t v = Round_Saturated(value, low, high, overflow);
  return {static_cast<int32_t>(v), static_cast<uint8_t>(overflow ? quality | overflow_bit : quality)};
}

// Writes the low n octets of v, least significant first: 300 (0x012C) with n = 2 gives 2C 01. The
// caller ensures room in out and n of at most 4, since a shift by 32 or more is undefined.
void Put_Le(std::span<uint8_t> out, size_t at, uint32_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The low 32 bits of a whole number the image holds (a count, a bitstring,
// a packed element): rounded ties to even, negative ones as their two's
// complement; none for a value that is no finite number.
std::optional<uint32_t> Low_32_Bits(double value) {
  // Infinity is refused along with NaN, as fmod has no remainder to give for it.
  if (!std::isfinite(value)) return std::nullopt;
  // The remainder is exact and lies within +-2^32, so the conversions are
  // all defined.
  const double low = std::fmod(std::nearbyint(value), 4294967296.0);
  // The step through int64_t is needed for negative remainders: converting -1.0 straight to
  // uint32_t is undefined, while the integer -1 wraps to 0xFFFFFFFF by rule.
  return static_cast<uint32_t>(static_cast<int64_t>(low));
}

// The inverse of Put_Le, with the same limit of four octets. Each octet is widened to uint32_t
// before the shift, so an octet of 0x80 or more in the top place does not run into the sign bit of
// an int.
uint32_t Get_Le(std::span<const uint8_t> in, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint32_t{in[at + i]} << (8 * i);
  return v;
}

}  // namespace

uint8_t Encode_Siq(double value, uint8_t quality) {
  if (std::isnan(value)) return static_cast<uint8_t>((quality & 0xFE) | Qds_Invalid);
  // 1 becomes 0 and 2 becomes 1; values outside that pair are held, so 0 gives off and 3 gives on.
  // SIQ has no overflow bit to tell of it. Bit 0 of the quality is cleared first, or it would read
  // as the state.
  return static_cast<uint8_t>(Truncated(value - 1, 0, 1) | (quality & 0xFE));
}

uint8_t Encode_Diq(double value, uint8_t quality) {
  if (std::isnan(value)) return static_cast<uint8_t>((quality & 0xFC) | Qds_Invalid);
  // The value goes in as it is, without the offset used for SIQ: 2 is sent as 2, 3.7 as 3 and 5 is
  // held at 3.
  return static_cast<uint8_t>(Truncated(value, 0, 3) | (quality & 0xFC));
}

TEncodedElement Encode_Vti(double value, uint8_t quality) {
  if (std::isnan(value)) return {0, static_cast<uint8_t>(quality | Qds_Invalid)};
  // The limits follow truncation, not rounding: 63.9 is sent as 63 and -64.9 as -64 without
  // overflow, and the flag starts at exactly 64 and -65.
  const bool over = value <= -65 || value >= 64;
  return {static_cast<int32_t>(Truncated(value, -64, 63)), static_cast<uint8_t>(over ? quality | Qds_Overflow : quality)};
}

TEncodedElement Encode_Nva(double value, uint8_t quality, TNvaScale scale) {
  // At +1.0 the factors differ: 32767 fits, while 32768 is one step too high and is held at 32767
  // with overflow. A station's raw -32768 is -1.0 in the image and needs the factor 32768 to come
  // back unchanged.
  const double factor = scale == TNvaScale::Steps_Of_2_15 ? 32768.0 : 32767.0;
  return Rounded(value * factor, quality, -32768, 32767, Qds_Overflow, Qds_Invalid);
}

TEncodedElement Encode_Sva(double value, uint8_t quality) {
  return Rounded(value, quality, -32768, 32767, Qds_Overflow, Qds_Invalid);
}

TEncodedFloat Encode_Short_Float(double value, uint8_t quality) {
  if (std::isnan(value)) return {0.0f, static_cast<uint8_t>(quality | Qds_Invalid)};
  // The range is tested in double, before the cast, because converting a double beyond float's
  // range is undefined. Infinity takes the same path and is sent as the largest single with
  // overflow.
  constexpr double max = std::numeric_limits<float>::max();
  if (value > max) return {std::numeric_limits<float>::max(), static_cast<uint8_t>(quality | Qds_Overflow)};
  if (value < -max) return {-std::numeric_limits<float>::max(), static_cast<uint8_t>(quality | Qds_Overflow)};
  return {static_cast<float>(value), quality};
}

TEncodedElement Encode_Bcr(double value, uint8_t sequence) {
  // A counter register wraps: the low 32 bits of the count go on counting
  // where a held value would stand still (a negative count becomes its
  // two's complement).
  const std::optional<uint32_t> low = Low_32_Bits(value);
  if (!low) return {0, static_cast<uint8_t>(sequence | Bcr_Invalid)};
  // The cast keeps the 32-bit pattern, so a count of 4294967295 shows as -1 in Value;
  // Write_Element casts it back to unsigned before storing it.
  return {static_cast<int32_t>(*low), sequence};
}

namespace {

// An element of a value octet and a CP16 time, with a quality octet
// between them or not: value + 256 x milliseconds.
void Put_Packed(std::span<uint8_t> out, double value, uint8_t quality, bool quality_octet, uint8_t value_mask) {
  // Undoes the packing done by Read_Element: 128002 is 2 + 256 x 500, so the low octet holds the
  // value 2 and the bits above it hold 500 ms.
  const uint32_t v = Low_32_Bits(value).value_or(0);
  size_t at = 0;
  // Without a quality octet the two share the first one: value 2 with quality 0x80 gives 0x82. The
  // mask keeps quality bits out of the value's place and the value out of theirs.
  out[at++] = static_cast<uint8_t>((v & value_mask) | (quality_octet ? 0 : quality & ~value_mask));
  if (quality_octet) out[at++] = quality;
  // The time follows whatever was written before it, at octet 1 for a protection event and at
  // octet 2 for the packed events; 500 goes as F4 01.
  Put_Le(out, at, (v >> 8) & 0xFFFF, 2);
}

}  // namespace

std::optional<Iec_Element_Value> Read_Element(const Iec_Element_Type& row, std::span<const uint8_t> in) {
  using enum Iec_Element;
  // One length check covers the fixed indexes in the cases below, so a row's Octets must match
  // what its case reads. A default row with 0 octets is refused too.
  if (in.size() < row.Octets || row.Octets == 0) return std::nullopt;
  Iec_Element_Value e;
  switch (row.Element) {
    case None:
      return std::nullopt;
    case Single_Point:
      // SPI 0 becomes 1 and SPI 1 becomes 2, the double-point form that Encode_Siq expects.
      e.Value = (in[0] & 0x01) + 1;
      e.Quality = static_cast<uint8_t>(in[0] & row.Quality_Bits);
      break;
    case Double_Point:
      e.Value = in[0] & 0x03;
      e.Quality = static_cast<uint8_t>(in[0] & row.Quality_Bits);
      break;
    case Step_Position:
      // Signed seven bits, the transient bit above them.
      e.Value = (in[0] & 0x40) ? static_cast<int>(in[0] & 0x7F) - 128 : (in[0] & 0x7F);
      // The transient bit shares the first octet with the value, so it moves to 0x100, clear of
      // the QDS octet. A first octet of 0xC5 reads as -59 with the transient bit set.
      e.Quality = static_cast<uint16_t>(in[1] | ((in[0] & 0x80) ? Vti_Transient_Quality : 0));
      break;
    case Bitstring:
      // A bitstring goes highest octet first, unlike the other multi-octet values here, so Get_Le
      // cannot be used.
      e.Value = (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
      e.Quality = in[4];
      break;
    case Normalised:
    case Normalised_No_Quality:
      // The cast to int16_t restores the sign: octets 00 80 are 0x8000, that is -32768, and become
      // -1.0.
      e.Value = Nva_Value(static_cast<int16_t>(Get_Le(in, 0, 2)));
      // The element without quality is two octets long, so in[2] may lie past the end of the span
      // or belong to its neighbour.
      e.Quality = row.Element == Normalised ? in[2] : 0;
      break;
    case Scaled:
      e.Value = static_cast<int16_t>(Get_Le(in, 0, 2));
      e.Quality = in[2];
      break;
    case Short_Float: {
      const uint32_t bits = Get_Le(in, 0, 4);
      float f = 0;
      // Copies the bit pattern; a numeric conversion of bits would give the integer's value
      // instead of the float.
      std::memcpy(&f, &bits, sizeof f);
      e.Value = f;
      e.Quality = in[4];
      break;
    }
    case Integrated_Total:
      // The count as the register holds it: the whole 32 bits, never a
      // negative number that a range would fold.
      e.Value = Get_Le(in, 0, 4);
      e.Quality = in[4];
      break;
    case Protection_Event:
      // The elapsed time starts right after the shared first octet: 82 F4 01 reads as 2 + 256 x
      // 500 = 128002, and the quality as 0x80.
      e.Value = (in[0] & 0x03) + 256.0 * Get_Le(in, 1, 2);
      e.Quality = static_cast<uint8_t>(in[0] & row.Quality_Bits);
      break;
    case Packed_Start_Events:
    case Packed_Output_Circuit:
      // Here QDP sits between the value and the time, so the time starts at octet 2.
      e.Value = in[0] + 256.0 * Get_Le(in, 2, 2);
      e.Quality = in[1];
      break;
    case Packed_Single_Points:
      e.Value = Get_Le(in, 0, 4);
      e.Quality = in[4];
      break;
  }
  return e;
}

size_t Write_Element(const Iec_Element_Type& row, double value, uint16_t quality_word, std::span<uint8_t> out,
                     TNvaScale scale) {
  using enum Iec_Element;
  // Checked before anything is written, so a span that is too short stays untouched and the caller
  // sees 0.
  if (out.size() < row.Octets || row.Octets == 0) return 0;
  // Drops what lies above the quality octet. The step position case goes back to quality_word for
  // its transient bit.
  const auto quality = static_cast<uint8_t>(quality_word);
  switch (row.Element) {
    case None:
      return 0;
    case Single_Point:
      out[0] = Encode_Siq(value, quality);
      break;
    case Double_Point:
      out[0] = Encode_Diq(value, quality);
      break;
    case Step_Position: {
      const bool transient = (quality_word & Vti_Transient_Quality) != 0;
      const TEncodedElement e = Encode_Vti(value, quality);
      // Masking to seven bits gives the two's complement of the step position and frees bit 7: -59
      // is 0x45, and 0xC5 with the transient bit.
      out[0] = static_cast<uint8_t>((e.Value & 0x7F) | (transient ? 0x80 : 0));
      out[1] = e.Quality;
      break;
    }
    case Bitstring: {
      const std::optional<uint32_t> bits = Low_32_Bits(value);
      const uint32_t v = bits.value_or(0);
      // The shifts run 24, 16, 8, 0, highest octet first, to match the order in which Read_Element
      // puts a bitstring together.
      for (size_t i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
      out[4] = static_cast<uint8_t>(bits ? quality : quality | Qds_Invalid);
      break;
    }
    case Normalised:
    case Normalised_No_Quality:
    case Scaled: {
      const TEncodedElement e = row.Element == Scaled ? Encode_Sva(value, quality) : Encode_Nva(value, quality, scale);
      // Negative values go as the low 16 bits of their two's complement, so -2 is written as FE
      // FF.
      Put_Le(out, 0, static_cast<uint32_t>(e.Value), 2);
      // Type 21 has room for the value alone: a third octet would overrun its two, and flags from
      // the encoder have no place to go.
      if (row.Element != Normalised_No_Quality) out[2] = e.Quality;
      break;
    }
    case Short_Float: {
      const TEncodedFloat e = Encode_Short_Float(value, quality);
      uint32_t bits = 0;
      std::memcpy(&bits, &e.Value, sizeof bits);
      Put_Le(out, 0, bits, 4);
      out[4] = e.Quality;
      break;
    }
    case Integrated_Total: {
      const TEncodedElement e = Encode_Bcr(value, quality);
      Put_Le(out, 0, static_cast<uint32_t>(e.Value), 4);
      out[4] = e.Quality;
      break;
    }
    case Protection_Event:
      Put_Packed(out, value, quality, false, 0x03);
      break;
    case Packed_Start_Events:
    case Packed_Output_Circuit:
      Put_Packed(out, value, quality, true, 0xFF);
      break;
    case Packed_Single_Points: {
      const std::optional<uint32_t> bits = Low_32_Bits(value);
      Put_Le(out, 0, bits.value_or(0), 4);
      out[4] = static_cast<uint8_t>(bits ? quality : quality | Qds_Invalid);
      break;
    }
  }
  // The time tag, if the row has one, belongs directly after this many octets.
  return row.Octets;
}

// Looks up the row and passes on to the overload above. A result of 0 can mean either an unknown
// type or a span that is too short.
size_t Write_Element(uint8_t type, double value, uint16_t quality, std::span<uint8_t> out, TNvaScale scale) {
  const Iec_Element_Type* row = Iec_Type_Row(type);
  return row ? Write_Element(*row, value, quality, out, scale) : 0;
}

void Write_Cp24_Tag(const TTimeTag& t, std::span<uint8_t, 3> out) {
  // Two sources can make the tag invalid: the stored time's own state and bit 7 of Minute, where
  // the invalid mark travels with the minute.
  const bool invalid = Time_Untrusted(t) || (t.Minute & 0x80) != 0;
  // Msec counts milliseconds within the minute, seconds included: 12.345 s is 12345 (0x3039) and
  // goes as 39 30.
  out[0] = static_cast<uint8_t>(t.Msec);
  out[1] = static_cast<uint8_t>(t.Msec >> 8);
  out[2] = static_cast<uint8_t>((t.Minute & 0x3F) | (invalid ? 0x80 : 0));
}

void Write_Cp56_Tag(const TTimeTag& t, std::span<uint8_t, 7> out) {
  // CP56 starts with the same three octets as CP24, so the invalid bit is set by the same rule in
  // both.
  Write_Cp24_Tag(t, out.first<3>());
  out[3] = static_cast<uint8_t>((t.Hour & 0x1F) | (t.Summer_Time ? 0x80 : 0));
  // Five bits hold the day; the three above them, where the standard puts the day of the week,
  // stay 0.
  out[4] = static_cast<uint8_t>(t.Day & 0x1F);
  out[5] = static_cast<uint8_t>(t.Month & 0x0F);
  out[6] = static_cast<uint8_t>(t.Year % 100);
}

std::optional<platform::TSystemTime> Local_Tag_Time(const TTimeTag& t, int near_year) {
  platform::TSystemTime local;
  local.Year = static_cast<uint16_t>(Tag_Full_Year(t, near_year));
  local.Month = t.Month;
  local.Day = t.Day;
  // The date fields are filled in first because this test reads them. The minute is compared
  // without its upper bits, so a tag marked invalid still yields a time if its figures are in
  // range.
  if (!platform::Is_Valid_Date(local.Year, local.Month, local.Day) || t.Hour > 23 || (t.Minute & 0x3F) > 59 ||
      t.Msec > 59999)
    return std::nullopt;
  local.Hour = t.Hour;
  local.Minute = t.Minute & 0x3F;
  // Splits the count within the minute: 42750 becomes 42 s and 750 ms. The limit of 59999 above
  // keeps the seconds at 59 or below.
  local.Second = static_cast<uint16_t>(t.Msec / 1000);
  local.Milliseconds = static_cast<uint16_t>(t.Msec % 1000);
  local.Summer_Time = t.Summer_Time;
  return local;
}

std::optional<platform::TInstant> Local_Tag_Instant(const TTimeTag& t, int near_year) {
  const std::optional<platform::TSystemTime> local = Local_Tag_Time(t, near_year);
  if (!local) return std::nullopt;
  return platform::Local_To_Instant(*local);
}

TTimeTag Local_Tag_To_Utc(const TTimeTag& t, int near_year) {
  const std::optional<platform::TInstant> at = Local_Tag_Instant(t, near_year);
  if (!at) return t;  // no time to move
  const platform::TSystemTime utc = platform::Instant_To_Utc(*at);
  // Starting from a copy keeps the fields not set below, Msec among them. That relies on the
  // zone's offset being a whole number of minutes.
  TTimeTag r = t;
  // Bit 7 is the invalid mark and not part of the minute, so it is carried over while the minute
  // itself is replaced.
  r.Minute = static_cast<uint8_t>((t.Minute & 0x80) | utc.Minute);
  r.Hour = static_cast<uint8_t>(utc.Hour);
  // The date has to follow the hour: at one hour ahead of UTC, 00:30 on 1 January becomes 23:30 on
  // 31 December of the year before.
  r.Day = static_cast<uint8_t>(utc.Day);
  r.Month = static_cast<uint8_t>(utc.Month);
  r.Year = static_cast<uint8_t>(utc.Year % 100);
  r.Summer_Time = false;  // UTC knows no summer time
  return r;
}

}  // namespace conc
