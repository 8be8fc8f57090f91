#include "concentrator/codecs/dnp3/dnp3_application.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "platform/byte_reader.h"

namespace conc::dnp3 {

namespace {

constexpr uint8_t Request_Control(uint8_t sequence) {
  return static_cast<uint8_t>(App_Fir | App_Fin | (sequence & App_Sequence_Mask));
}

void Put_U16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put_U32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Point_Layout Point_Layout_Of(uint16_t type) {
  const auto group = static_cast<uint8_t>(type >> 8);
  const auto v = static_cast<uint8_t>(type & 0xFF);
  // The octets of variations 1, 2, ... of a group.
  auto octets = [v](std::initializer_list<uint16_t> sizes) -> Point_Layout {
    if (v == 0 || v > sizes.size()) return {};
    return {sizes.begin()[v - 1], 0};
  };
  constexpr Point_Layout One_Bit{0, 1};
  switch (group) {
    case 1:   // binary input: packed, with flags
    case 10:  // binary output: packed, status with flags
      return v == 1 ? One_Bit : v == 2 ? Point_Layout{1, 0} : Point_Layout{};
    case 2:   // binary input event: without time, absolute time, relative time
    case 4:   // double-bit binary input event, likewise
      return octets({1, 7, 3});
    case 3:   // double-bit binary input: two bits to a point, with flags
      return v == 1 ? Point_Layout{0, 2} : v == 2 ? Point_Layout{1, 0} : Point_Layout{};
    case 11:  // binary output event
    case 13:  // binary output command event
      return octets({1, 7});
    case 12:  // control relay output block, pattern control block, pattern mask
      return v == 3 ? One_Bit : octets({11, 11});
    case 20:  // counter: 32/16 bits with flag, delta with flag, 32/16 bits, delta
      return octets({5, 3, 5, 3, 4, 2, 4, 2});
    case 21:  // frozen counter: as counters, with time of freeze for 5..8, without flag 9..12
      return octets({5, 3, 5, 3, 11, 9, 11, 9, 4, 2, 4, 2});
    case 22:  // counter event
    case 23:  // frozen counter event
      return octets({5, 3, 5, 3, 11, 9, 11, 9});
    case 30:  // analog input: 32/16 bits with flag, without, float and double with flag
      return octets({5, 3, 4, 2, 5, 9});
    case 31:  // frozen analog input
      return octets({5, 3, 11, 9, 4, 2, 5, 9});
    case 32:  // analog input event
    case 33:  // frozen analog input event
    case 42:  // analog output event
    case 43:  // analog output command event
      return octets({5, 3, 11, 9, 5, 9, 11, 15});
    case 34:  // analog input dead band
      return octets({2, 4, 4});
    case 40:  // analog output status: flag and 32/16 bits, float, double
    case 41:  // analog output block: 32/16 bits, float, double and the control status
      return octets({5, 3, 5, 9});
    case 50:  // time and date: absolute, with interval, last recorded, indexed with long interval
      return octets({6, 10, 6, 11});
    case 51:  // common time of occurrence
      return octets({6, 6});
    case 52:  // time delay, coarse and fine
      return octets({2, 2});
    case 80:  // internal indications
      return v == 1 ? One_Bit : Point_Layout{};
    case 102:  // unsigned 8-bit integer
      return octets({1});
    case 110:  // octet string, octet string event, virtual terminal output and event:
    case 111:  // the variation is the length (0 only in requests)
    case 112:
    case 113:
      return {v, 0};
    case 121:  // security statistic
      return octets({7});
    case 122:  // security statistic event, with time
      return octets({7, 13});
    default:
      return {};
  }
}

void Encode_Crob(const Crob& c, uint8_t* out) {
  out[0] = c.Code;
  out[1] = c.Count;
  Put_U32(out + 2, c.On_Ms);
  Put_U32(out + 6, c.Off_Ms);
  out[10] = c.Status;
}

std::vector<uint8_t> Build_Read_Class(uint8_t sequence, uint8_t class_number) {
  // Group 60 variation 1 is class 0; 2..4 are classes 1..3. Qualifier 06: all points.
  return {Request_Control(sequence), Fc_Read, 60, static_cast<uint8_t>(class_number + 1), 0x06};
}

std::vector<uint8_t> Build_Read_Range(uint8_t sequence, uint16_t type, uint16_t first, uint16_t last) {
  std::vector<uint8_t> out{Request_Control(sequence), Fc_Read, static_cast<uint8_t>(type >> 8),
                           static_cast<uint8_t>(type & 0xFF), 0x01};
  Put_U16(out, first);
  Put_U16(out, last);
  return out;
}

std::vector<uint8_t> Build_Write_Range(uint8_t sequence, uint16_t type, uint16_t first, uint16_t last,
                                       std::span<const uint8_t> data) {
  std::vector<uint8_t> out = Build_Read_Range(sequence, type, first, last);
  out[1] = Fc_Write;
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<uint8_t> Build_Crob_Request(uint8_t sequence, uint8_t function, uint16_t index, const Crob& crob) {
  std::vector<uint8_t> out{Request_Control(sequence), function, 12, 1, 0x28};
  Put_U16(out, 1);
  Put_U16(out, index);
  const size_t at = out.size();
  out.resize(at + Crob_Size);
  Encode_Crob(crob, out.data() + at);
  return out;
}

std::vector<uint8_t> Build_Confirm(uint8_t sequence, bool unsolicited) {
  return {static_cast<uint8_t>(Request_Control(sequence) | (unsolicited ? App_Uns : 0)), Fc_Confirm};
}

std::vector<uint8_t> Build_Clear_Restart(uint8_t sequence) {
  constexpr auto index = static_cast<uint8_t>(Iin_Device_Restart_Index);
  return {Request_Control(sequence), Fc_Write, static_cast<uint8_t>(Internal_Indications >> 8),
          static_cast<uint8_t>(Internal_Indications & 0xFF), 0x00, index, index, 0x00};
}

bool Parse_Response_Header(std::span<const uint8_t> fragment, Response_Header& out) {
  platform::ByteReader r(fragment);
  out.Control = r.U8();
  out.Function = r.U8();
  out.Iin1 = r.U8();
  out.Iin2 = r.U8();
  return r.Ok();
}

std::string Objects_Parse::Text() const {
  const char* what = "";
  switch (Status) {
    case Objects_Check::Good: return "good";
    case Objects_Check::Unknown_Object: what = "unknown group or variation"; break;
    case Objects_Check::Bad_Qualifier: what = "qualifier not taken"; break;
    case Objects_Check::Bad_Range: what = "stop index below start index"; break;
    case Objects_Check::Header_Overrun: what = "header runs past the fragment"; break;
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s (g%uv%u, qualifier %02X)", what, static_cast<unsigned>(Type >> 8),
                static_cast<unsigned>(Type & 0xFF), static_cast<unsigned>(Qualifier));
  return buf;
}

Objects_Parse Parse_Objects(std::span<const uint8_t> objects, std::vector<Object_Header_Entry>& headers,
                            std::vector<uint8_t>& data, Point_Size_Override sizes) {
  platform::ByteReader r(objects);
  Objects_Parse p;
  while (!r.At_End()) {
    const uint8_t group = r.U8();
    const uint8_t variation = r.U8();
    const uint8_t qualifier = r.U8();
    p.Type = Type_Word(group, variation);
    p.Qualifier = qualifier;
    if (!r.Ok()) {
      p.Status = Objects_Check::Header_Overrun;
      return p;
    }
    Point_Layout layout = Point_Layout_Of(p.Type);
    if (sizes.Type != 0 && sizes.Type == p.Type) layout = {sizes.Size, 0};
    if (!layout.Known()) {
      p.Status = Objects_Check::Unknown_Object;
      return p;
    }
    const size_t size = layout.Octets;
    auto fail = [&](Objects_Check c) {
      p.Status = c;
      return p;
    };
    uint32_t first = 0;
    uint32_t count = 0;
    switch (qualifier) {
      case 0x00:
      case 0x01: {
        const size_t width = qualifier == 0x00 ? 1 : 2;
        const auto start = r.Little_Endian(width);
        const auto stop = r.Little_Endian(width);
        if (!start || !stop) return fail(Objects_Check::Header_Overrun);
        if (*stop < *start) return fail(Objects_Check::Bad_Range);
        first = *start;
        count = *stop - *start + 1;
        break;
      }
      case 0x07:
      case 0x08: {
        const auto n = r.Little_Endian(qualifier == 0x07 ? 1 : 2);
        if (!n) return fail(Objects_Check::Header_Overrun);
        count = *n;
        break;
      }
      case 0x17:
      case 0x28: {
        const size_t width = qualifier == 0x17 ? 1 : 2;
        const auto n = r.Little_Endian(width);
        if (!n) return fail(Objects_Check::Header_Overrun);
        if (size == 0) return fail(Objects_Check::Bad_Qualifier);
        // Every point is checked before any is kept: a header is taken whole or not at all.
        const size_t need = (width + size) * *n;
        if (need > r.Remaining()) return fail(Objects_Check::Header_Overrun);
        for (uint32_t i = 0; i < *n; ++i) {
          const auto index = static_cast<uint16_t>(*r.Little_Endian(width));
          const auto bytes = *r.Take(size);
          headers.push_back({p.Type, static_cast<uint16_t>(size), index, 1, static_cast<uint32_t>(data.size())});
          data.insert(data.end(), bytes.begin(), bytes.end());
        }
        continue;
      }
      default:
        return fail(Objects_Check::Bad_Qualifier);
    }
    Object_Header_Entry e{p.Type, static_cast<uint16_t>(size), static_cast<uint16_t>(first), count,
                          static_cast<uint32_t>(data.size()), std::max<uint8_t>(layout.Packed_Bits, 1)};
    const auto bytes = r.Take(e.Data_Size());
    if (!bytes) return fail(Objects_Check::Header_Overrun);
    headers.push_back(e);
    data.insert(data.end(), bytes->begin(), bytes->end());
  }
  p.Status = Objects_Check::Good;
  return p;
}

}  // namespace conc::dnp3
