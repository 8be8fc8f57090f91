/*
 * Turns checked Modbus answers into decoded values for image objects, and marks those objects when
 * a block fails or recovers. A decoder walks the answer by register, record or bit, derives each
 * address from the block's start, finds the object there, converts by the controller's variant and
 * adds the result to one batch. The last object found is where the next search begins, so objects
 * must stand in the table in ascending address order to be reached. The quality pass carries no
 * such position and searches from the top each time.
 */
#include "concentrator/field_protocols/modbus_decoders.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <vector>

#include "concentrator/image/object_index.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/image/server_value_frame.h"
#include "concentrator/image/value_marks.h"
#include "concentrator/image/value_store.h"
#include "platform/byte_reader.h"

namespace conc::modbus {

namespace {

constexpr uint8_t Ai = Code(TObjectType::AI);
constexpr uint8_t Ii = Code(TObjectType::II);
constexpr uint8_t Bi = Code(TObjectType::BI);
constexpr uint8_t Bi_Sgl = Code(TObjectType::BI_SGL);
constexpr uint8_t Time_Type = Code(TObjectType::TIME);
constexpr uint8_t No_Type = 255;

bool Modbus_Routing(TRoutingCode r) { return r == TRoutingCode::Mod_To_Svx || r == TRoutingCode::Mod_To_Iec; }

bool Type_Matches(uint8_t wanted, TObjectType t) {
  const uint8_t c = Code(t);
  if (wanted == 30) return c >= 30 && c <= 39;
  if (wanted == 80) return c == 80 || c == 81;
  return c == wanted;
}

// The objects at (controller, address) after position `from` (0-based),
// in table order, cut where the scan would stop.
template <typename Match>
int32_t Scan_At(int16_t controller, int32_t address, int32_t from, Match match) {
  if (from < 0) from = 0;
  thread_local std::vector<int32_t> scratch;
  const int32_t stop = First_Position_Above(from, address);  // 0-based: the scan ends before it
  for (const int32_t n : Find_Objects_At_Source(controller, address, scratch)) {
    // `from` is 0-based and n is 1-based, so passing the last result as `from` resumes right
    // behind it: from 5 makes object 6 the first candidate.
    if (n <= from) continue;
    // A match behind the first higher address stays hidden. With addresses 10, 12, 11 in the
    // table, a search for 11 from 0 stops at position 1, so object 3 (position 2) is not returned.
    if (n - 1 >= stop) return 0;
    const TObjectRec& o = Object_At(n);
    if (Modbus_Routing(o.Routing) && match(o)) return n;
  }
  return 0;
}

// ---- stores

// One value into object n: `slot_value` goes into the slot, `e` (the
// engineering value) into the frame and the limit checks.
void Store_Value(Scoped_Values& out, int32_t n, double slot_value, double e, uint8_t type_id, Element_Kind element) {
  // A value that is no number never enters the image: it would pass no
  // dead band again and lock the object.
  if (!std::isfinite(slot_value) || !std::isfinite(e)) return;
  Decoded_Value v;
  v.Object = n;
  v.Element = element;
  v.Value = slot_value;
  v.Engineering = e;
  v.Type = type_id;
  if (element == Element_Kind::Modbus_Scaled) {
    // The Sarvo word of a share of the range; a signed one below the
    // range gives none.
    const double w = std::round(slot_value * 2047);
    // An unsigned range floors negative words at 0, a signed one shifts them by 2047. Slot 0.5
    // rounds to 1024 and gives 1024 unsigned or 3071 signed.
    if (Object_At(n).Scale_Min >= 0)
      v.Sarvo_Value = static_cast<uint32_t>(std::max(w, 0.0));
    else if (w + 2047 >= 0)
      v.Sarvo_Value = static_cast<uint32_t>(w + 2047);
  }
  out.Add(v);
}

// A scaled value keeps its share of the range in the slot and carries the engineering value beside
// it. An unscaled one is divided by its decimals, 1234 with 2 decimals becoming 12.34, and serves
// as both.
void Store_Register(Scoped_Values& out, const Block& b, int32_t n, uint32_t raw) {
  const TObjectRec& o = Object_At(n);
  const Register_Value v = Convert_Register(b.Variant, o.Object_Type, o.Command_Qualifier, raw);
  if (v.Scaled) {
    Store_Value(out, n, v.Slot, Engineering_Value(b.Variant, o.Scale_Min, o.Scale_Max, v.Slot), 9,
                Element_Kind::Modbus_Scaled);
    return;
  }
  double s = v.Slot;
  if (o.Decimals != 0) s /= std::pow(10.0, o.Decimals);
  Store_Value(out, n, s, s, o.Object_Type == TObjectType::II ? 15 : 13, Element_Kind::Modbus_Unscaled);
}

// The device's clock registers.
void Store_Time(Scoped_Values& out, int32_t n, uint16_t low, uint16_t high) {
  Decoded_Value v;
  v.Object = n;
  v.Element = Element_Kind::Modbus_Clock;
  // Low word first: low 1 and high 2 give 131073. The sum is formed in double, so a high word of
  // 32768 or more does not overflow an int.
  v.Value = low + 65536.0 * high;
  out.Add(v);
}

void Store_Bit(Scoped_Values& out, int32_t n, bool bit) {
  Decoded_Value v;
  v.Object = n;
  v.Element = Element_Kind::Modbus_Bit;
  // The stored state is 1 for off and 2 for on, after inversion: a set bit of an inverted object
  // is stored as 1.
  v.Value = static_cast<uint8_t>((bit ^ (Object_At(n).Inversion != 0)) + 1);
  v.Type = 1;
  out.Add(v);
}

// The registers of a checked answer: register n (1-based) at bytes 2n+1
// and 2n+2 counting the unit id as byte 0.
class Registers {
 public:
  // Holds a span over the data bytes and no copy, so the answer's buffer must outlive this object.
  explicit Registers(std::span<const uint8_t> answer) {
    platform::ByteReader rd(answer);
    rd.Skip(2);
    const uint8_t count = rd.U8();
    data_ = rd.Bytes(count);
  }
  size_t Count() const { return data_.size() / 2; }
  // nullopt beyond the block.
  std::optional<uint16_t> At(size_t n) const {
    if (n < 1 || n > Count()) return std::nullopt;
    return static_cast<uint16_t>(data_[2 * n - 2] << 8 | data_[2 * n - 1]);
  }
  std::span<const uint8_t> Bytes() const { return data_; }

 private:
  std::span<const uint8_t> data_;
};

// Variant 5 takes the pair as mantissa and power of ten, multiplied by Scale_Max unless that is 0;
// the others take it as a 32-bit float, high word first. A float that is not finite is dropped by
// Store_Value.
void Store_Value_32(Scoped_Values& out, const Block& b, int32_t n, uint16_t high, uint16_t low) {
  double value = 0;
  if (b.Variant == 5) {
    value = Power_Value(high, low);
    const float max = Object_At(n).Scale_Max;
    // A power that cannot be taken "fails": the value is 0.
    if (!std::isfinite(value)) value = 0;
    if (max != 0) value *= max;
  } else {
    value = std::bit_cast<float>(static_cast<uint32_t>(high) << 16 | low);
  }
  Store_Value(out, n, value, value, 13, Element_Kind::Modbus_Value_32);
}

}  // namespace

// Unlike Scan_At, this look-up does not stop at a higher address. Address -1 walks the table
// itself, not the index, so its cost grows with the number of objects.
int32_t Find_Object_From(uint8_t type, int16_t controller, int32_t from, int32_t address) {
  if (address == -1) {
    for (int32_t n = std::max(from, 0) + 1; n <= Object_Count; ++n) {
      const TObjectRec& o = Object_At(n);
      if (Modbus_Routing(o.Routing) && Type_Matches(type, o.Object_Type) && o.Source_Controller == controller)
        return n;
    }
    return 0;
  }
  thread_local std::vector<int32_t> scratch;
  for (const int32_t n : Find_Objects_At_Source(controller, address, scratch)) {
    if (n <= from) continue;
    const TObjectRec& o = Object_At(n);
    if (Modbus_Routing(o.Routing) && Type_Matches(type, o.Object_Type)) return n;
  }
  return 0;
}

// Type BI takes whatever Is_Modbus_Bit_Type accepts. Types other than BI and 30 must be equal, so
// 80 does not take 81 here as it does in Find_Object_From.
int32_t Find_Object(uint8_t type, int16_t controller, int32_t from, int32_t qualifier, int32_t address) {
  return Scan_At(controller, address, from, [&](const TObjectRec& o) {
    const uint8_t c = Code(o.Object_Type);
    const bool fits = type == 30 ? c >= 30 && c <= 39 : type == Bi ? Is_Modbus_Bit_Type(o.Object_Type) : c == type;
    return fits && o.Command_Qualifier == qualifier;
  });
}

// A TIME object fits whichever pair is asked for, so a caller must check the type of the result
// before converting it.
int32_t Find_Object_In_Set(int16_t controller, int32_t address, int32_t from, uint8_t type1, uint8_t type2) {
  return Scan_At(controller, address, from, [&](const TObjectRec& o) {
    const uint8_t c = Code(o.Object_Type);
    return type1 == 0 || c == type1 || c == type2 || c == Time_Type;
  });
}

Register_Value Convert_Register(int16_t variant, TObjectType type, int32_t qualifier, uint32_t raw) {
  const bool ii = type == TObjectType::II;
  const double u = raw;
  const double signed16 = static_cast<int16_t>(raw & 0xFFFF);
  Register_Value v;
  switch (variant) {
    case 3:
      if (ii) return {u, false};
      // Full scale is 9999: 5000 gives about 0.5, and larger registers are held at 1.
      v = {std::min(u / 9999.0, 1.0), true};
      break;
    case 4: v = {u / 31430.0, true}; break;
    case 12:
      // One register can hold two byte objects: 0x1234 gives 52 for qualifier 1 and 18 for
      // qualifier 2. Other qualifiers, and II objects, take the raw value whole.
      if (!ii && qualifier == 1) return {static_cast<double>(raw & 0xFF), false};
      if (!ii && qualifier == 2) return {static_cast<double>((raw >> 8) & 0xFF), false};
      return {u, false};
    default: v = {signed16 / 32767.0, true}; break;
  }
  // Registers can exceed their divisor: -32768 / 32767 lies just below -1, and 65535 / 31430 is
  // above 2.
  v.Slot = std::clamp(v.Slot, -1.0, 1.0);
  return v;
}

double Power_Value(uint16_t high, uint16_t low) {
  // The high byte is a signed exponent, the other 24 bits a two's complement mantissa: 0xFE01 and
  // 0x0000 give 65536 * 10^-2 = 655.36. The subtraction below extends the sign, so 0xFFFFFF
  // becomes -1.
  const auto exponent = static_cast<int8_t>(high >> 8);
  int32_t mantissa = static_cast<int32_t>((uint32_t{high} & 0xFF) << 16 | low);
  if ((mantissa & 0x800000) != 0) mantissa -= 0x1000000;
  return mantissa * std::pow(10.0, exponent);
}

double Meter_Record_Value(uint16_t r1, uint16_t r2, uint16_t r3) {
  // Bit 0 of this byte selects a signed 32-bit value whose bytes are swapped inside each register;
  // the top three bits give its decimals. Registers 0x0000, 0x3930, 0x4100 make 0x3039 = 12345
  // with 2 decimals, so 123.45. With the bit clear the first register alone is the value.
  const uint8_t high3 = static_cast<uint8_t>(r3 >> 8);
  if ((high3 & 1) == 0) return r1;
  const auto raw = static_cast<int32_t>(uint32_t{static_cast<uint8_t>(r1 & 0xFF)} << 24 | (uint32_t{r1} >> 8) << 16 |
                                        uint32_t{static_cast<uint8_t>(r2 & 0xFF)} << 8 | (uint32_t{r2} >> 8));
  return raw / std::pow(10.0, high3 >> 5);
}

void Decode_Register_Block(const Block& b, std::span<const uint8_t> answer, uint16_t start, Value_Sink& sink) {
  Scoped_Values out(sink);
  const Registers regs(answer);
  int32_t last = 0;
  for (size_t i = 1; i <= regs.Count(); ++i) {
    const int32_t address = start + static_cast<int32_t>(i) - 1;
    const int32_t n = Find_Object_In_Set(b.Controller, address, last, Ai, Ii);
    if (n == 0) continue;
    last = n;
    const TObjectType type = Object_At(n).Object_Type;
    const uint16_t r = *regs.At(i);
    const auto next = regs.At(i + 1);
    if (type == TObjectType::TIME) {
      if (next) Store_Time(out, n, r, *next);
      // The second clock register is consumed too, so that it is not looked up as an address of
      // its own.
      ++i;
    } else if (type == TObjectType::AI) {
      if (b.Variant == 5) {
        if (next) Store_Value_32(out, b, n, r, *next);
        // The second register of the pair is no value of its own.
        ++i;
        continue;
      }
      Store_Register(out, b, n, r);
      if (b.Variant == 12) {
        // The other byte of the register: its second byte object.
        const int32_t m = Find_Object(Ai, b.Controller, n, Object_At(n).Command_Qualifier == 1 ? 2 : 1, address);
        if (m != 0) {
          Store_Register(out, b, m, r);
          // m was searched from n and lies behind it, so `last` still only grows.
          last = m;
        }
      }
    } else if (type == TObjectType::II) {
      if (b.Variant == 10 || b.Variant == 11) {
        if (next) Store_Value_32(out, b, n, r, *next);
        ++i;
      } else if (b.Variant == 12) {
        // Counters of this variant come low word first, unlike the floats above: 1 then 2 gives
        // 131073.
        if (next) Store_Register(out, b, n, uint32_t{r} | uint32_t{*next} << 16);
        ++i;
      } else {
        Store_Register(out, b, n, r);
      }
    }
  }
}

void Decode_Meter_Block(const Block& b, std::span<const uint8_t> answer, uint16_t start, Value_Sink& sink) {
  Scoped_Values out(sink);
  const Registers regs(answer);
  int32_t last = 0;
  // Only whole records of ten registers count, so 25 registers give two, and the three reads below
  // cannot come back empty.
  for (size_t rec = 0; (rec + 1) * 10 <= regs.Count(); ++rec) {
    const int32_t address = start + 30001 + static_cast<int32_t>(rec) * 10;
    const int32_t n = Find_Object_In_Set(b.Controller, address, last, Ai, Ii);
    if (n == 0) continue;
    last = n;
    const size_t base = rec * 10;
    const uint16_t r1 = *regs.At(base + 1), r2 = *regs.At(base + 2), r3 = *regs.At(base + 3);
    if (Object_At(n).Object_Type == TObjectType::TIME) {
      Store_Register(out, b, n, r1);
      continue;
    }
    const double v = Meter_Record_Value(r1, r2, r3);
    Store_Value(out, n, v, v, 13, Element_Kind::Modbus_Meter_Record);
  }
}

void Decode_Bit_Block(const Block& b, std::span<const uint8_t> answer, uint16_t start, Value_Sink& sink) {
  Scoped_Values out(sink);
  const Registers regs(answer);
  const bool in_registers = b.Variant == 3 || b.Variant == 12;
  int32_t last = 0;
  if (in_registers) {
    for (size_t i = 1; i <= regs.Count(); ++i) {
      const int32_t address = start + static_cast<int32_t>(i) - 1;
      // One look-up spares sixteen when the register has no object. It searches from the top and
      // so does not depend on `last`.
      if (Find_Object_In_Set(b.Controller, address, 0, Bi, Bi_Sgl) == 0) continue;
      const uint16_t r = *regs.At(i);
      for (int bit = 0; bit < 16; ++bit) {
        // The qualifier is the bit number. `last` moves on with each hit, so the objects of one
        // register must stand in bit order in the table.
        const int32_t n = Find_Object(Bi, b.Controller, last, bit, address);
        if (n == 0) continue;
        last = n;
        Store_Bit(out, n, ((r >> bit) & 1) != 0);
      }
    }
    return;
  }
  const auto bytes = regs.Bytes();
  for (size_t i = 0; i < bytes.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      // Coils are packed lowest bit first: with start 100, byte 2 bit 3 is coil 119. Padding bits
      // of the last byte are looked up as well.
      const int32_t address = start + static_cast<int32_t>(8 * i) + bit;
      const int32_t n = Find_Object_In_Set(b.Controller, address, last, Bi, Bi_Sgl);
      if (n == 0 || !Is_Modbus_Bit_Type(Object_At(n).Object_Type)) continue;
      last = n;
      Store_Bit(out, n, ((bytes[i] >> bit) & 1) != 0);
    }
  }
}

namespace {

// A failure or recovery mark of a block's object, carried by the value
// store; only binary inputs, measured values and counters are marked. (The
// server hears the value converted as a poll of the controller's variant
// converts it: the store's mark policy.)
void Mark_Object(std::vector<Decoded_Mark>& marks, int32_t n, char letter) {
  const TObjectType t = Object_At(n).Object_Type;
  // The look-ups can return TIME objects, which stay unmarked.
  if (!Is_Modbus_Bit_Type(t) && t != TObjectType::AI && t != TObjectType::II) return;
  marks.push_back({n, letter == 'E' ? Validity_Mark::Failed : Validity_Mark::Restored});
}

void Collect_Block_Marks(std::vector<Decoded_Mark>& marks, const Block& b, char letter, char kind, uint16_t count,
                         uint16_t start, uint8_t first_block_size) {
  const uint8_t per = Registers_Per_Value(b.Variant);
  if (kind == 'M') {
    const bool table = b.Variant == 3 || b.Variant == 4 || b.Variant == 5 || b.Variant == 10 || b.Variant == 11 ||
                       b.Variant == 12;
    // Outside the table variants the number of values comes from the first block's size, not from
    // `count`: 100 registers of a meter make 10 records, 10 addresses apart. Variant 5 steps by 2
    // for its register pairs.
    const uint32_t values = table ? count / per : first_block_size / per;
    const int32_t first = table ? start : start + 30001;
    for (uint32_t v = 0; v < values; ++v) {
      const int32_t address = first + static_cast<int32_t>(v * per);
      // Both byte objects of a register are marked; only when neither exists does the general
      // look-up below get its turn.
      if (b.Variant == 12) {
        const int32_t lo = Find_Object(Ai, b.Controller, 0, 1, address);
        const int32_t hi = Find_Object(Ai, b.Controller, 0, 2, address);
        if (lo != 0) Mark_Object(marks, lo, letter);
        if (hi != 0) Mark_Object(marks, hi, letter);
        if (lo != 0 || hi != 0) continue;
      }
      const int32_t n = Find_Object_In_Set(b.Controller, address, 0, Ai, Ii);
      if (n != 0) Mark_Object(marks, n, letter);
    }
    return;
  }
  const bool in_registers = b.Variant == 3 || b.Variant == 12;
  if (in_registers) {
    for (uint16_t i = 0; i < count; ++i)
      for (int bit = 0; bit < 16; ++bit)
        if (const int32_t n = Find_Object(Bi, b.Controller, 0, bit, start + i)) Mark_Object(marks, n, letter);
    return;
  }
  // Rounded up to whole bytes, as Decode_Bit_Block reads them: for 10 coils 16 addresses are
  // marked, so objects on padding bits are covered too.
  const uint32_t coils = uint32_t{(count + 7u) / 8u} * 8u;
  for (uint32_t c = 0; c < coils; ++c) {
    const int32_t n = Find_Object_In_Set(b.Controller, start + static_cast<int32_t>(c), 0, Bi, Bi_Sgl);
    if (n != 0 && Is_Modbus_Bit_Type(Object_At(n).Object_Type)) Mark_Object(marks, n, letter);
  }
}

}  // namespace

void Mark_Block_Quality(const Block& b, char letter, char kind, uint16_t count, uint16_t start,
                        uint8_t first_block_size) {
  std::vector<Decoded_Mark> marks;
  Collect_Block_Marks(marks, b, letter, kind, count, start, first_block_size);
  Store_Marks(marks);
}

}  // namespace conc::modbus
