#include "concentrator/field_protocols/courier_decode.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/value_store.h"
#include "concentrator/image/sarvo_image_services.h"
#include "platform/byte_reader.h"

namespace conc {

namespace {

bool Is_Number_Item(uint8_t type) { return type >= Item_Unsigned && type <= Item_Float; }
bool Is_Value_Item(uint8_t type) {
  return type == Item_Flags || Is_Number_Item(type) || type == Item_Other_Value;
}

// The next item of the reader, or nullopt when its length octet or its
// data run past the end.
struct Raw_Item {
  uint8_t Type = 0;
  std::span<const uint8_t> Data;
};
std::optional<Raw_Item> Next_Item(platform::ByteReader& r) {
  const auto head = r.Byte();
  if (!head) return std::nullopt;
  size_t length = *head & 0x03;
  if (length == 0) {
    const auto extra = r.Byte();
    if (!extra) return std::nullopt;
    length = *extra;
  }
  const auto data = r.Take(length);
  if (!data) return std::nullopt;
  return Raw_Item{static_cast<uint8_t>(*head & 0xFC), *data};
}

bool Sarvo_Routed(const TObjectRec& o) { return o.Routing == TRoutingCode::Cor_To_Svx; }

// The Sarvo point of a routing-4 object, when it lies in the image: its
// address 1..48 and point 1..80.
bool Sarvo_Point_Of(const TObjectRec& o, uint8_t& address, uint8_t& point) {
  const int16_t a = o.Upper_Controllers[1];
  const int32_t p = o.Upper_Address;
  if (!Sarvo_Routed(o) || a < 1 || a > Sarvo_Address_Count || p < 1 || p > Sarvo_Point_Count) return false;
  address = static_cast<uint8_t>(a);
  point = static_cast<uint8_t>(p);
  return true;
}

// An event of the object's point at the time of its slot, for the Sarvo
// ring: kind 'S' (a flag of an event), 'C' (a lettered bit).
std::optional<TSarvoEventRec> Courier_Sarvo_Event(const TObjectRec& o, char kind, double value, const TTimeTag& t) {
  uint8_t a = 0, p = 0;
  if (!Sarvo_Point_Of(o, a, p)) return std::nullopt;
  uint8_t code = 0;
  if (kind == 'S')
    code = static_cast<uint8_t>(value > 1 ? p - 1 : p + 31);
  else
    code = static_cast<uint8_t>(value > 1 ? p + 65 : p + 83);
  return Sarvo_Event_Stamp(code, t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Msec);
}

// The Sarvo analog word of a routing-4 object, from the raw value on the
// object's measuring range; nullopt without a range.
std::optional<uint16_t> Sarvo_Analog_Word_Of(const TObjectRec& o, double raw) {
  if (!Sarvo_Routed(o) || o.Scale_Max == o.Scale_Min) return std::nullopt;
  const double w = std::round((raw - o.Scale_Min) * 4095.0 / (static_cast<double>(o.Scale_Max) - o.Scale_Min));
  return !(w > 0) ? uint16_t{0} : w > 4095 ? uint16_t{4095} : static_cast<uint16_t>(w);
}

// The IEC types the values are kept as, which is what the IEC upper
// channels send them as: an analog is a measured value in short float, a
// flag a single point (held as 1 off, 2 on like every two-state value).
// The item's own type says only how the relay wrote the value.
constexpr uint8_t Analog_Value_Type = iec_type::M_ME_NC_1;
constexpr uint8_t Flag_Value_Type = iec_type::M_SP_NA_1;

// A flag of the object: its value (state + 1) as a single point with
// cause 3; reported (letter D) when it differs from the object's.
Decoded_Value Flag_Record(Element_Kind element, int32_t n, uint8_t state) {
  Decoded_Value v;
  v.Object = n;
  v.Element = element;
  v.Value = state + 1;
  v.Type = Flag_Value_Type;
  return v;
}

}  // namespace

bool Is_Courier_Routing(TRoutingCode r) { return r == TRoutingCode::Cor_To_Svx || r == TRoutingCode::Cor_To_Iec; }

bool In_Class(TObjectType type, Courier_Class c) {
  if (c == Courier_Class::Analog) return type == TObjectType::AI;
  return type == TObjectType::BI || type == TObjectType::BI_F || type == TObjectType::BI_NGI;
}

// ------------------------------------------------------------- the walk

struct Courier_Decoder::Walk {
  const Courier_Answer_Target& Target;
  int Value_Count = 0;
  std::optional<uint16_t> Cell;  // the current cell
  int32_t Object = 0;            // the current object, 0 none
  bool Beyond_Cells_Logged = false;
};

void Courier_Decoder::Log(std::string_view text) const {
  if (log_) log_(text);
}

int32_t Courier_Decoder::Find_Object(int16_t controller_number, uint16_t cell, Courier_Class c) {
  if (controller_number < 0) return 0;
  for (const int32_t n : Find_Objects_At_Source(controller_number, cell, scratch_)) {
    const TObjectRec& o = Object_At(n);
    if (Is_Courier_Routing(o.Routing) && In_Class(o.Object_Type, c)) return n;
  }
  return 0;
}

void Courier_Decoder::Find_Cell_Object(Walk& w, Courier_Class c) {
  const Courier_Slot& slot = w.Target.Slot;
  const auto i = static_cast<size_t>(w.Value_Count - 1);
  // Only the cells the last cell read asked for: an item beyond them
  // belongs to no cell of this controller's request.
  if (i >= slot.Cell_Count || i >= slot.Cells.size()) {
    if (!w.Beyond_Cells_Logged) Log("Courier answer has more value items than cells asked for");
    w.Beyond_Cells_Logged = true;
    return;
  }
  const uint16_t cell = slot.Cells[i];
  if (cell == 0) return;
  w.Cell = cell;
  w.Object = Find_Object(w.Target.Controller_Number, cell, c);
}

bool Courier_Decoder::Parse_Items(std::span<const uint8_t> items, const Courier_Answer_Target& target) {
  Walk w{target, 0, std::nullopt, 0, false};
  platform::ByteReader r(items);
  while (!r.At_End()) {
    const auto item = Next_Item(r);
    if (!item) {
      Log("Courier answer: an item runs past the end, the rest is not read");
      return false;
    }
    w.Cell.reset();
    w.Object = 0;
    if (Is_Value_Item(item->Type)) {
      ++w.Value_Count;
      if (item->Type != Item_Other_Value)
        Find_Cell_Object(w, item->Type == Item_Flags ? Courier_Class::Binary : Courier_Class::Analog);
      Decode_Value_Item(w, {item->Type, item->Data});
      continue;
    }
    switch (item->Type) {
      case Item_Event_Group:
        if (!Decode_Event_Group(w, item->Data)) return false;
        break;
      case Item_Time:
        Decode_Time(w, item->Data);
        break;
      case Item_Status:
        Decode_Status(w, item->Data);
        break;
      default:
        break;  // skipped by its length
    }
  }
  return true;
}

void Courier_Decoder::Decode_Value_Item(Walk& w, const Item& item) {
  if (w.Object == 0) return;
  if (item.Type == Item_Flags) {
    Decode_Flags(w, 'P', item.Data);
  } else if (Is_Number_Item(item.Type)) {
    Decode_Analog(w, item);
  }
  // A value of another kind is counted and touches no object.
}

// ---------------------------------------------------------------- numbers

std::optional<double> Courier_Decoder::Raw_Number(const Item& item) {
  platform::ByteReader r(item.Data);
  double v = 0;
  switch (item.Type) {
    case Item_Unsigned:
    case Item_Signed:
      // Only the 16-bit forms are decoded; others are no value of ours.
      if (item.Data.size() != 2) return std::nullopt;
      v = item.Type == Item_Unsigned ? static_cast<double>(r.U16_Le()) : static_cast<double>(r.I16_Le());
      break;
    case Item_Number16:
    case Item_Number32: {
      const bool wide = item.Type == Item_Number32;
      if (item.Data.size() < (wide ? 5u : 3u)) {
        Log("Courier number item shorter than its layout, not stored");
        return std::nullopt;
      }
      const uint32_t m = wide ? r.U32_Le() : r.U16_Le();
      const uint8_t e = r.U8();
      const uint32_t sign = wide ? 0x80000000u : 0x8000u;
      const double magnitude = static_cast<double>(m & (sign - 1)) * std::pow(10.0, static_cast<int>(e) - 126);
      v = (m & sign) ? -magnitude : magnitude;
      break;
    }
    case Item_Float: {
      if (item.Data.size() < 4) {
        Log("Courier number item shorter than its layout, not stored");
        return std::nullopt;
      }
      const uint32_t bits = r.U32_Le();
      float f = 0;
      std::memcpy(&f, &bits, sizeof f);
      v = f;
      break;
    }
    default:
      return std::nullopt;
  }
  if (!std::isfinite(v) || std::fabs(v) > FLT_MAX) {
    Log("Courier number item is no number a float holds, not stored");
    return std::nullopt;
  }
  return v;
}

void Courier_Decoder::Decode_Analog(Walk& w, const Item& item) {
  const auto raw = Raw_Number(item);
  if (!raw) return;
  const int32_t n = w.Object;
  const TObjectRec& o = Object_At(n);
  const double scale = std::pow(10.0, -static_cast<int>(o.Decimals));
  Decoded_Value v;
  v.Object = n;
  v.Element = Element_Kind::Courier_Analog;
  v.Value = *raw * scale;
  v.Type = Analog_Value_Type;
  if (const auto word = Sarvo_Analog_Word_Of(o, *raw)) v.Sarvo_Value = *word;
  values_.Store(v);
}

// ------------------------------------------------------------------ flags

void Courier_Decoder::Decode_Flags(Walk& w, char mode, std::span<const uint8_t> data) {
  if (!w.Cell) return;
  if (data.size() < 4) {
    Log("Courier flags item shorter than its layout, not stored");
    return;
  }
  platform::ByteReader r(data);
  const uint32_t word = r.U32_Le();
  const Courier_Answer_Target& t = w.Target;
  if (t.Controller_Number < 0) return;
  const auto positions = Find_Objects_At_Source(t.Controller_Number, *w.Cell, scratch_);
  Scoped_Values out(values_);
  for (const int32_t n : positions) {
    const TObjectRec& o = Object_At(n);
    if (!Is_Courier_Routing(o.Routing)) continue;
    const int32_t q = o.Command_Qualifier;
    if (q >= 1 && q <= 32) {
      if (mode == 'E' && t.Prot_Ver != Courier_Event_Version) continue;
      const auto state = static_cast<uint8_t>(((word >> (q - 1)) & 1u) ^ (o.Inversion ? 1u : 0u));
      Element_Kind element = t.Prot_Ver == Courier_Event_Version ? Element_Kind::Courier_Event_Relay_Flag
                                                                 : Element_Kind::Courier_Flag;
      if (mode == 'E') element = Element_Kind::Courier_Event_Flag;
      Decoded_Value v = Flag_Record(element, n, state);
      if (mode == 'E') {
        v.Time = t.Slot.Event_Time;
        v.Sarvo_Event = Courier_Sarvo_Event(o, 'S', v.Value, t.Slot.Event_Time);
      }
      out.Add(v);
    } else if ((q & 0x3F) >= 1 && (q & 0x3F) <= 32) {
      // A lettered bit: only an event sets it. Set, the object takes the
      // letter's state (a new slot with the event time, nothing sent)
      // unless the relay's last event left it there; clear, it is out of
      // that state, and the letter's next set is a change: the store
      // tells which (Courier_Lettered_Bit_Repeat).
      if (mode != 'E') continue;
      uint8_t letter = (q & 0x40) ? 0 : (q & 0x80) ? 1 : 255;
      if (letter != 255 && o.Inversion) letter ^= 1;
      const bool bit = ((word >> ((q & 0x3F) - 1)) & 1u) != 0;
      Decoded_Value v;
      v.Object = n;
      v.Element = bit ? Element_Kind::Courier_Lettered_Bit : Element_Kind::Courier_Lettered_Bit_Clear;
      v.Value = (bit ? letter : letter ^ 1) + 1;
      v.Type = Flag_Value_Type;
      v.Time = t.Slot.Event_Time;
      if (bit) v.Sarvo_Event = Courier_Sarvo_Event(o, 'C', v.Value, t.Slot.Event_Time);
      out.Add(v);
    }
  }
}

// ------------------------------------------------ time, status, events

void Courier_Decoder::Decode_Time(Walk& w, std::span<const uint8_t> data) {
  if (data.size() < 7) {
    Log("Courier time item shorter than its layout, not stored");
    return;
  }
  platform::ByteReader r(data);
  TTimeTag& t = w.Target.Slot.Event_Time;
  t.Msec = r.U16_Le();
  t.Minute = static_cast<uint8_t>(r.U8() & 0x3F);
  t.Hour = static_cast<uint8_t>(r.U8() & 0x1F);
  t.Day = static_cast<uint8_t>(r.U8() & 0x1F);
  t.Month = static_cast<uint8_t>(r.U8() & 0x0F);
  t.Year = static_cast<uint8_t>(r.U8() & 0x7F);
  t.Source = Time_Source_Device;
  const bool in_range = t.Msec <= 59999 && t.Minute <= 59 && t.Hour <= 23 && t.Day >= 1 && t.Day <= 31 &&
                        t.Month >= 1 && t.Month <= 12 && t.Year <= 99;
  if (!in_range) {
    // Kept, for the order of the events, but not trusted.
    t.Source = Time_Source_Doubtful;
    Log("Courier event time out of range, taken as doubtful");
  }
}

void Courier_Decoder::Decode_Status(Walk& w, std::span<const uint8_t> data) {
  if (data.empty()) {
    Log("Courier status item without its octet");
    return;
  }
  Courier_Slot& slot = w.Target.Slot;
  const uint8_t b = data[0];
  slot.Busy = (b & 0x08) ? 1 : 0;
  if (b & 0x20) {
    slot.Events_Waiting = 1;
    w.Target.Advance = false;  // the master stays on this controller for its events
  } else if ((b & 0x08) == 0) {
    slot.Events_Waiting = 0;
  }
}

void Courier_Decoder::Decode_Cell_Reference(Walk& w, std::span<const uint8_t> data) {
  if (data.size() < 2) {
    Log("Courier cell address item shorter than its layout");
    return;
  }
  const auto cell = static_cast<uint16_t>(data[0] | (data[1] << 8));
  w.Cell = cell;
  w.Object = Find_Object(w.Target.Controller_Number, cell, Courier_Class::Analog);
}

bool Courier_Decoder::Decode_Event_Group(Walk& w, std::span<const uint8_t> data) {
  if (data.size() < 2) {
    Log("Courier event group shorter than its layout");
    return true;
  }
  const uint8_t kind = data[0];
  const uint8_t n = data[1];
  if (size_t{n} + 2 > data.size()) {
    Log("Courier event group runs past the end, the rest is not read");
    return false;
  }
  platform::ByteReader r(data.subspan(2, n));
  bool cell_met = false;
  while (!r.At_End()) {
    const auto item = Next_Item(r);
    if (!item) {
      Log("Courier answer: an item runs past the end of its event group, the rest is not read");
      return false;
    }
    switch (item->Type) {
      case Item_Time:
        Decode_Time(w, item->Data);
        break;
      case Item_Cell_Reference:
        Decode_Cell_Reference(w, item->Data);
        cell_met = cell_met || w.Cell.has_value();
        break;
      case Item_Status:
        Decode_Status(w, item->Data);
        break;
      case Item_Flags:
        if (cell_met) Decode_Flags(w, 'E', item->Data);
        break;
      default:
        if (cell_met && Is_Value_Item(item->Type)) Decode_Value_Item(w, {item->Type, item->Data});
        break;
    }
  }
  if (kind < Event_Kind_Accept_Limit) w.Target.Slot.Event_State = 2;
  return true;
}

}  // namespace conc
