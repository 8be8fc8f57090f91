#pragma once
// The information elements of IEC 60870-5-101/104 in the monitor
// direction, read by the master and written by the IEC 101 slave and the
// IEC 104 server: one codec per kind of element (iec_element_types.h says
// which kind each type is), and the CP24/CP56 time tags of a stored time
// tag, with the conversion of a local time tag to UTC for the channels
// that send UTC.
//
// The image keeps values as doubles; the wire keeps bounded integers. A
// measured value outside its element's range is sent at the nearest end of
// the range with the overflow flag, and a value that is no number is sent
// as 0 with the invalid flag: a control centre must never see a large
// positive measurand arrive as a negative one. A counter is the exception:
// it wraps as the device's register does, so it goes as its low 32 bits.
// What an element reads as goes back as the same octets.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "concentrator/codecs/iec/iec_element_types.h"
#include "concentrator/codecs/iec/time_tag.h"

namespace conc {

// Quality descriptor bits (QDS, and the flags of SIQ/DIQ).
inline constexpr uint8_t Qds_Overflow = 0x01;
inline constexpr uint8_t Qds_Blocked = 0x10;
inline constexpr uint8_t Qds_Substituted = 0x20;
inline constexpr uint8_t Qds_Not_Topical = 0x40;
inline constexpr uint8_t Qds_Invalid = 0x80;
// Sequence byte of a BCR: sequence number (bits 0-4), carry (counter
// overflow), adjusted and invalid.
inline constexpr uint8_t Bcr_Carry = 0x20;
inline constexpr uint8_t Bcr_Adjusted = 0x40;
inline constexpr uint8_t Bcr_Invalid = 0x80;

// An integer element and the quality byte that goes with it.
struct TEncodedElement {
  int32_t Value = 0;
  uint8_t Quality = 0;
  friend bool operator==(const TEncodedElement&, const TEncodedElement&) = default;
};

// Binary values are held in the double-point form (1 off, 2 on): SPI is
// value - 1 truncated (0..1), DPI the value truncated (0..3). The quality's
// low bit (SIQ) or two (DIQ) make room for the state.
uint8_t Encode_Siq(double value, uint8_t quality);
uint8_t Encode_Diq(double value, uint8_t quality);
// VTI: the value truncated into the seven-bit signed step position.
TEncodedElement Encode_Vti(double value, uint8_t quality);
// What a normalised value of the image stands for. A station's NVA is its
// raw value x 2^-15 (IEC 60870-5-4), and that raw value goes back as it
// came; a value of any other source spans -1..+1 with +1 at 32767, as
// control centres have always been sent it.
enum class TNvaScale : uint8_t {
  Full_Scale_32767,  // NVA = value x 32767
  Steps_Of_2_15,     // NVA = value x 32768: the station's raw value again
};
// The image's value of a station's NVA: raw x 2^-15, exact in a double,
// so that Encode_Nva with Steps_Of_2_15 gives the raw value back.
inline double Nva_Value(int16_t raw) { return raw / 32768.0; }
// NVA: value x the scale's factor, SVA: the value, both rounded ties to
// even into -32768..32767.
TEncodedElement Encode_Nva(double value, uint8_t quality, TNvaScale scale = TNvaScale::Full_Scale_32767);
TEncodedElement Encode_Sva(double value, uint8_t quality);
// Short float: an IEEE 754 single; beyond its range the largest single of
// that sign with OV.
struct TEncodedFloat {
  float Value = 0;
  uint8_t Quality = 0;
};
TEncodedFloat Encode_Short_Float(double value, uint8_t quality);
// BCR: the low 32 bits of the value rounded ties to even (2^32 + 5 goes as
// 5, 2^32 - 1 as 0xFFFFFFFF, -1 as 0xFFFFFFFF); the sequence byte goes as
// the device gave it, a carry being the device's to say. A value that is
// no number or infinite goes as 0 with IV.
TEncodedElement Encode_Bcr(double value, uint8_t sequence);

// The bit of a step position's quality word that holds its VTI's
// transient bit: beside the QDS octet, whose every bit (the reserved ones
// too) is the station's.
inline constexpr uint16_t Vti_Transient_Quality = 0x100;

// One element as the image keeps it: its value in the form the image
// keeps for its kind, and its quality word: in the low octet the element's
// quality octet with every bit that is no part of the value, as the
// station sent it; above it what the element carries outside that octet.
//   single point      1 off, 2 on                          SIQ but SPI
//   double point      DPI 0..3                             DIQ but DPI
//   step position     VTI -64..63                          QDS, the transient bit as 0x100
//   bitstring         the 32 bits, first octet highest      QDS
//   normalised        NVA x 2^-15 (Nva_Value)              QDS (none: 0)
//   scaled            SVA                                  QDS
//   short float       the float                            QDS
//   integrated total  the count, 0 .. 2^32 - 1             the sequence octet
//   protection event  ES + 256 x elapsed milliseconds      SEP but ES
//   packed events     SPE or OCI + 256 x the CP16 time     QDP
//   packed points     SCD, its first octet lowest          QDS
struct Iec_Element_Value {
  double Value = 0;
  uint16_t Quality = 0;
};

// Reads the element of `row` from its row.Octets octets (the time tag
// after them is the caller's); none when they are fewer.
std::optional<Iec_Element_Value> Read_Element(const Iec_Element_Type& row, std::span<const uint8_t> octets);

// Writes the element of `row` without its time tag (a normalised value by
// `scale`, its quality word as Iec_Element_Value's) into `out`: row.Octets
// octets, 0 when `out` is too short.
size_t Write_Element(const Iec_Element_Type& row, double value, uint16_t quality, std::span<uint8_t> out,
                     TNvaScale scale = TNvaScale::Full_Scale_32767);
// The same by type identification; 0 for a type without a row.
size_t Write_Element(uint8_t type, double value, uint16_t quality, std::span<uint8_t> out,
                     TNvaScale scale = TNvaScale::Full_Scale_32767);

// The time tag of a stored time: CP24 = milliseconds and minute (0x80 when
// the stored time is invalid or doubtful), CP56 = those and hour (0x80 in
// summer time), day, month, year % 100 (no day of week).
void Write_Cp24_Tag(const TTimeTag& t, std::span<uint8_t, 3> out);
void Write_Cp56_Tag(const TTimeTag& t, std::span<uint8_t, 7> out);

// The local time a tag names, its summer-time bit with it, the century
// from `near_year`; none for a tag that names no date or time.
std::optional<platform::TSystemTime> Local_Tag_Time(const TTimeTag& t, int near_year);

// The instant a local time tag stands for (its summer-time bit picks the
// pass of the autumn's repeated hour), the century from `near_year`; none
// for a tag that names no date or time.
std::optional<platform::TInstant> Local_Tag_Instant(const TTimeTag& t, int near_year);

// The UTC time of a local time tag, by the time zone's rules at the tag's
// own local time (its summer-time bit picks the pass of the autumn's
// repeated hour): a tag of last winter goes with winter's offset whenever
// it is sent. The century comes from `near_year`, the local clock's year.
// Validity and source stay; a tag that names no date stays as it is.
TTimeTag Local_Tag_To_Utc(const TTimeTag& t, int near_year);

}  // namespace conc
