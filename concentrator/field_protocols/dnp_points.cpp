#include "concentrator/field_protocols/dnp_points.h"

#include <bit>
#include <cmath>
#include <optional>
#include <unordered_set>

#include "concentrator/codecs/iec/iec_elements.h"
#include "concentrator/image/process_image.h"
#include "platform/byte_reader.h"

namespace conc {

namespace {

using namespace dnp3;

enum class Number : uint8_t { U16, U32, I16, I32, F32, F64 };

// How one point of a stored object type is read: the kind it feeds, what
// leads its value (a flags octet taken as quality, or one left unread) and
// the value's form. A time that follows the value is not read.
enum class Lead_Octet : uint8_t { None, Flags, Skipped };
struct Decoding {
  Dnp_Point_Kind Kind;
  Lead_Octet Lead;
  Number Form;
  bool Frozen = false;
};

std::optional<Decoding> Decoding_Of(uint16_t type) {
  using K = Dnp_Point_Kind;
  using L = Lead_Octet;
  switch (type) {
    case Counter_32_Flag: return Decoding{K::Counter, L::Flags, Number::U32};
    case Counter_16_Flag: return Decoding{K::Counter, L::Flags, Number::U16};
    case Counter_32: return Decoding{K::Counter, L::None, Number::U32};
    case Counter_16: return Decoding{K::Counter, L::None, Number::U16};
    case Frozen_Counter_32_Flag:
    case Frozen_Counter_32_Flag_Time: return Decoding{K::Counter, L::Flags, Number::U32, true};
    case Frozen_Counter_16_Flag:
    case Frozen_Counter_16_Flag_Time: return Decoding{K::Counter, L::Flags, Number::U16, true};
    case Frozen_Counter_32: return Decoding{K::Counter, L::None, Number::U32, true};
    case Frozen_Counter_16: return Decoding{K::Counter, L::None, Number::U16, true};
    case Analog_Input_32_Flag: return Decoding{K::Analog_Input, L::Flags, Number::I32};
    case Analog_Input_16_Flag: return Decoding{K::Analog_Input, L::Flags, Number::I16};
    case Analog_Input_32: return Decoding{K::Analog_Input, L::None, Number::I32};
    case Analog_Input_16: return Decoding{K::Analog_Input, L::None, Number::I16};
    case Analog_Input_Float_Flag: return Decoding{K::Analog_Input, L::Flags, Number::F32};
    case Analog_Input_Double_Flag: return Decoding{K::Analog_Input, L::Flags, Number::F64};
    case Analog_Output_Status_32: return Decoding{K::Analog_Output, L::Skipped, Number::I32};
    case Analog_Output_Status_16: return Decoding{K::Analog_Output, L::Skipped, Number::I16};
    case Analog_Output_Block_32: return Decoding{K::Analog_Output, L::None, Number::I32};
    case Analog_Output_Block_16: return Decoding{K::Analog_Output, L::None, Number::I16};
    default: return std::nullopt;
  }
}

// The value of one point; nullopt when the point is shorter than its form.
std::optional<Dnp_Point> Read_Point(const Decoding& d, int32_t index, std::span<const uint8_t> bytes) {
  platform::ByteReader r(bytes);
  Dnp_Point p{d.Kind, index, 0, 0};
  if (d.Lead == Lead_Octet::Flags) p.Quality = Dnp_Flags_Quality(r.U8(), d.Kind);
  if (d.Lead == Lead_Octet::Skipped) r.Skip(1);
  switch (d.Form) {
    case Number::U16: p.Value = r.U16_Le(); break;
    case Number::U32: p.Value = r.U32_Le(); break;
    case Number::I16: p.Value = r.I16_Le(); break;
    case Number::I32: p.Value = static_cast<int32_t>(r.U32_Le()); break;
    case Number::F32: p.Value = std::bit_cast<float>(r.U32_Le()); break;
    case Number::F64: {
      const uint64_t low = r.U32_Le();
      p.Value = std::bit_cast<double>(uint64_t{r.U32_Le()} << 32 | low);
      break;
    }
  }
  if (!r.Ok()) return std::nullopt;
  // A value that is no number never enters the image: it would pass no
  // dead band again. It goes up as an invalid 0.
  if (!std::isfinite(p.Value)) {
    p.Value = 0;
    p.Quality |= Quality_Invalid;
  }
  return p;
}

// How the points of a binary or double-bit input type lie: packed bits,
// or a flags octet (the state in its top bits) and, for an event, its time.
enum class Binary_Time : uint8_t { None, Absolute, Relative };
struct Binary_Form {
  Dnp_Point_Kind Kind;
  bool Packed = false;
  bool Event = false;
  Binary_Time Time = Binary_Time::None;
};

std::optional<Binary_Form> Binary_Form_Of(uint16_t type) {
  using K = Dnp_Point_Kind;
  using T = Binary_Time;
  switch (type) {
    case Binary_Input_Packed: return Binary_Form{K::Binary_Input, true};
    case Binary_Input_Flags: return Binary_Form{K::Binary_Input};
    case Binary_Input_Event: return Binary_Form{K::Binary_Input, false, true};
    case Binary_Input_Event_Time: return Binary_Form{K::Binary_Input, false, true, T::Absolute};
    case Binary_Input_Event_Relative_Time: return Binary_Form{K::Binary_Input, false, true, T::Relative};
    case Double_Bit_Input_Packed: return Binary_Form{K::Double_Bit_Input, true};
    case Double_Bit_Input_Flags: return Binary_Form{K::Double_Bit_Input};
    case Double_Bit_Input_Event: return Binary_Form{K::Double_Bit_Input, false, true};
    case Double_Bit_Input_Event_Time: return Binary_Form{K::Double_Bit_Input, false, true, T::Absolute};
    case Double_Bit_Input_Event_Relative_Time: return Binary_Form{K::Double_Bit_Input, false, true, T::Relative};
    default: return std::nullopt;
  }
}

// The state of a point of `kind` from its bits: a binary input's one bit
// (1 OFF, 2 ON), a double-bit input's two as they are.
double State_Of_Bits(unsigned bits, Dnp_Point_Kind kind) {
  return kind == Dnp_Point_Kind::Double_Bit_Input ? static_cast<double>(bits & 3u) : (bits & 1u) != 0 ? 2.0 : 1.0;
}

// The state in a flags octet: bit 7 of a binary input, bits 7 and 6 of a
// double-bit input.
double State_Of_Flags(uint8_t flags, Dnp_Point_Kind kind) {
  return kind == Dnp_Point_Kind::Double_Bit_Input ? State_Of_Bits(flags >> 6, kind)
                                                  : State_Of_Bits((flags & Dnp_Flag_State) != 0 ? 1 : 0, kind);
}

// A 48-bit time of DNP3: milliseconds since 1970, least significant first.
int64_t Read_Time_48(platform::ByteReader& r) {
  const uint64_t low = r.U32_Le();
  const uint64_t high = r.U16_Le();
  return static_cast<int64_t>(high << 32 | low);
}

// The common time of occurrence the relative times of a response count
// from: the last one before them.
struct Common_Time {
  std::optional<int64_t> Ms;
  bool Synchronised = true;
};

// The points of one header of binary or double-bit inputs.
void Decode_Binary(const Object_Header_Entry& h, const Binary_Form& f, std::span<const uint8_t> points,
                   const Common_Time& common, std::vector<Dnp_Point>& out) {
  if (f.Packed != (h.Point_Size == 0)) return;  // a size the standard does not give the type
  if (f.Packed) {
    // Point j's bits start at bit j x bits of the octets; only the
    // header's points are stored, not the spare bits of the last octet.
    const unsigned bits = h.Packed_Bits;
    for (uint32_t j = 0; j < h.Count; ++j) {
      const size_t at = size_t{j} * bits;
      if (at / 8 >= points.size()) break;
      out.push_back({f.Kind, h.First_Index + static_cast<int32_t>(j),
                     State_Of_Bits(points[at / 8] >> (at % 8), f.Kind), 0});
    }
    return;
  }
  platform::ByteReader rd(points);
  for (uint32_t j = 0; j < h.Count; ++j) {
    const auto bytes = rd.Take(h.Point_Size);
    if (!bytes) break;
    platform::ByteReader r(*bytes);
    const uint8_t flags = r.U8();
    Dnp_Point p{f.Kind, h.First_Index + static_cast<int32_t>(j), State_Of_Flags(flags, f.Kind),
                Dnp_Flags_Quality(flags, Dnp_Point_Kind::Binary_Input)};
    p.Event = f.Event;
    if (f.Time == Binary_Time::Absolute) {
      p.Time_Ms = Read_Time_48(r);
      p.Time_From = Dnp_Event_Time::Absolute;
    } else if (f.Time == Binary_Time::Relative) {
      const uint16_t offset = r.U16_Le();
      if (common.Ms) {
        p.Time_Ms = *common.Ms + offset;
        p.Time_From = common.Synchronised ? Dnp_Event_Time::Relative : Dnp_Event_Time::Unsynchronised;
      } else {
        p.Time_From = Dnp_Event_Time::Missing_Common_Time;
      }
    }
    if (!r.Ok()) break;
    out.push_back(p);
  }
}

bool Is_Running_Counter(uint16_t type) {
  return type == Counter_32_Flag || type == Counter_16_Flag || type == Counter_32 || type == Counter_16;
}

}  // namespace

uint16_t Dnp_Flags_Quality(uint8_t flags, Dnp_Point_Kind kind) {
  uint16_t q = 0;
  if ((flags & Dnp_Flag_Online) == 0) q |= Quality_Invalid;
  if ((flags & (Dnp_Flag_Restart | Dnp_Flag_Comm_Lost)) != 0)
    q |= kind == Dnp_Point_Kind::Counter ? Quality_Invalid : Quality_Not_Topical;
  if (kind == Dnp_Point_Kind::Analog_Input && (flags & Dnp_Flag_Over_Range) != 0) q |= Quality_Overflow;
  if (kind == Dnp_Point_Kind::Counter) {
    if (flags & Dnp_Flag_Rollover) q |= Bcr_Carry;
    if (flags & Dnp_Flag_Discontinuity) q |= Bcr_Adjusted;
  }
  return q;
}

std::vector<Dnp_Point> Decode_Dnp_Points(std::span<const Object_Header_Entry> headers, std::span<const uint8_t> data) {
  std::unordered_set<int32_t> running;
  for (const Object_Header_Entry& h : headers)
    if (Is_Running_Counter(h.Type))
      for (uint32_t j = 0; j < h.Count; ++j) running.insert(h.First_Index + static_cast<int32_t>(j));

  std::vector<Dnp_Point> out;
  Common_Time common;
  for (const Object_Header_Entry& h : headers) {
    // The master's parse keeps every entry inside the data; the reader
    // checks again, so that no entry can ever reach past it.
    if (h.Data_Offset > data.size() || h.Data_Size() > data.size() - h.Data_Offset) continue;
    const auto points = data.subspan(h.Data_Offset, h.Data_Size());
    if (h.Type == Common_Time_Of_Occurrence || h.Type == Unsynchronised_Common_Time) {
      platform::ByteReader r(points);
      const int64_t ms = Read_Time_48(r);
      if (r.Ok()) common = {ms, h.Type == Common_Time_Of_Occurrence};
      continue;
    }
    if (const auto f = Binary_Form_Of(h.Type)) {
      Decode_Binary(h, *f, points, common, out);
      continue;
    }
    const auto d = Decoding_Of(h.Type);
    if (!d || h.Point_Size == 0) continue;  // passed over: not stored
    platform::ByteReader rd(points);
    for (uint32_t j = 0; j < h.Count; ++j) {
      const auto bytes = rd.Take(h.Point_Size);
      if (!bytes) break;
      const int32_t index = h.First_Index + static_cast<int32_t>(j);
      if (d->Frozen && running.contains(index)) continue;
      if (const auto p = Read_Point(*d, index, *bytes)) out.push_back(*p);
    }
  }
  return out;
}

}  // namespace conc
