/*
 * Carries out orders on the shared object table: lamp orders, status objects, internal analog
 * values, counter resets, alarm acknowledgements, limits and internal commands. An object is named
 * by position or by an id that is looked up first, and its live fields are changed under the image
 * lock. Where a value goes through Store_Under_Lock, the frames it collects are delivered only
 * after that lock is released. These services take the lock themselves, so Exec_Internal_Command
 * closes its own locked block before it calls Set_Status_Object.
 */
#include "concentrator/image/image_services.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/image/server_value_frame.h"
#include "concentrator/image/value_ring.h"
#include "concentrator/image/value_store.h"
#include "concentrator/settings/settings.h"

namespace conc {
namespace {

// Channel and controller numbers start at 1, so 0 is refused like a negative number. The test must
// come before the casts to size_t, where a negative number would become a huge index.
bool Controller_In_Range(int channel, int controller) {
  return channel >= 1 && channel <= Max_Channels && controller >= 1 && controller <= Max_Controllers;
}

}  // namespace

// ------------------------------------------------------ complete services

void Apply_Lamp_Order(int32_t position, uint16_t value) {
  if (position < 1 || position > Object_Count) return;
  auto lock = Lock_Image();
  TObjectRec& o = Object_Record(position);
  if (o.Object_Type == TObjectType::BI_F || o.Object_Type == TObjectType::B_PS) {
    Slot_Entry shown = Slot_Entry_Of(o, o.Slot);
    shown.Value = value;
    Write_Current_Slot(lock, o, shown, Slot_Correction);
    // Only the low byte goes to the lamp, marked with 0x10: an order of 2 becomes 0x12.
    o.Board_Command = static_cast<uint8_t>((value & 0xFF) | 0x10);
    Board_Wakeup = 1;
  } else if (Is_Binary_Type(o.Object_Type) && static_cast<double>(value) == o.Values[o.Slot]) {
    o.Board_Command = 0x40;
    Board_Wakeup = 1;
  }
}

void Refresh_Mimic_Board() {
  for (int32_t n = 1; n <= Object_Count; ++n) {
    TObjectRec& o = Object_Record(n);
    // Configuration fields: read without the lock (docs/concurrency.md, rule 4).
    const bool binary = Is_Binary_Type(o.Object_Type) || o.Object_Type == TObjectType::B_PS;
    if (!binary || o.Board_Controller < 1 || o.Board_Controller > Board_Controller_Count || o.Board_Output == 0)
      continue;
    auto lock = Lock_Image();
    // A command of 16 or more is still waiting, since 0x10 and 0x40 both lie there; writing over
    // it would lose, say, a pending 0x40.
    if (!o.Valid || o.Board_Command >= 16) continue;
    const bool manual = o.Object_Type == TObjectType::B_PS || o.Board_Manual;
    const double value = manual ? o.Board_Value : o.Values[o.Slot];
    // The open bounds enclose the values that round into 0..255: -0.4 gives 0 and 255.4 gives 255.
    // Anything else, infinities and NaN included, counts as 0, so neither lround nor the cast to a
    // byte meets a number it cannot hold.
    const bool fits = std::isfinite(value) && value > -0.5 && value < 255.5;
    const auto v = static_cast<uint8_t>(fits ? std::lround(value) : 0);
    o.Board_Command = static_cast<uint8_t>(v | 0x10);
  }
  Board_Wakeup = 1;
}

uint8_t Status_Object_Type(const TObjectRec& o) {
  const bool single = (o.Routing != TRoutingCode::Internal && o.Value_Type < 3 && o.Object_Type != TObjectType::BI_DBL) ||
                      o.Object_Type == TObjectType::BI_SGL;
  return single ? 1 : 3;
}

void Set_Status_Object(int32_t id, uint8_t state) {
  const int32_t n = Find_Binary_Object(id);
  if (n == 0) return;
  std::vector<TServerFrame> frames;
  bool wake_board = false;
  {
    auto lock = Lock_Image();
    TObjectRec& o = Object_Record(n);
    uint8_t v = static_cast<uint8_t>(state + 1);
    // XOR with 3 swaps the two codes: off is 0 + 1 = 1 and becomes 2, on is 1 + 1 = 2 and becomes
    // 1. This works for states 0 and 1 only.
    if (o.Inversion) v ^= 3;
    // Whether the state is a change, and its cause, status word and count,
    // are the status objects' rule of the store (Element_Kind::Status_Object).
    Decoded_Value value;
    value.Object = n;
    value.Element = Element_Kind::Status_Object;
    value.Value = v;
    value.Type = Status_Object_Type(o);
    value.Quality = o.Routing != TRoutingCode::Internal ? Quality_Substituted : 0;
    Store_Under_Lock(lock, value, frames);
    o.Internal_Status = 1;
    if (Board_Mode) {
      o.Board_Command = static_cast<uint8_t>(v | 0x10);
      wake_board = true;
    }
  }
  Deliver_Value_Frames(frames);
  if (wake_board) Board_Wakeup = 1;
}

namespace {

// The two internal analog writers' store: a short float of good quality,
// stored by the store's rows for them (Element_Kind::Internal_Analog and
// Internal_Duration say its slot, cause and status word).
void Store_Internal_Analog(int32_t n, Element_Kind element, float value) {
  Decoded_Value v;
  v.Object = n;
  v.Element = element;
  v.Value = value;
  v.Type = Internal_Analog_Type;
  std::vector<TServerFrame> frames;
  {
    auto lock = Lock_Image();
    Store_Under_Lock(lock, v, frames);
  }
  Deliver_Value_Frames(frames);
}

}  // namespace

void Set_Internal_Analog_Value(int32_t id, float value) {
  if (!Settings.comm_errors_management) return;
  const int32_t n = Find_Internal_Object(Code(TObjectType::AI), id);
  if (n != 0) Store_Internal_Analog(n, Element_Kind::Internal_Analog, value);
}

void Set_Internal_Duration_Value(int32_t id, platform::TDateTime time) {
  if (!Settings.comm_errors_management) return;
  const int32_t n = Find_Internal_Object(Code(TObjectType::AI), id);
  if (n == 0) return;
  // Whole milliseconds since the epoch; only the low 32 bits travel, as the
  // bytes of the float. The day fraction holds a time's milliseconds only
  // nearly (10:20:30.456 lies a hair below .456), so the span is rounded to
  // whole microseconds before the milliseconds are truncated; otherwise a
  // reset time would often read one millisecond early. A time too far off
  // to count (or no number at all) counts as the epoch itself.
  const double us = std::round(std::fabs(time - Counter_Epoch) * 86400000000.0);
  const double ms = std::isfinite(us) ? std::floor(us / 1000.0) : 0.0;
  // fmod brings the count below 2^32 while it is still a double, because converting a double too
  // large for the integer type is undefined. Fifty days are 4320000000 ms, of which 25032704
  // remain.
  const auto bits = static_cast<uint32_t>(static_cast<uint64_t>(std::fmod(ms, 4294967296.0)));
  float v;
  // Copies the bits, not the number: 1000 ms become the float whose bits are 0x000003E8. A reader
  // has to copy them back the same way instead of converting the float.
  std::memcpy(&v, &bits, sizeof v);
  Store_Internal_Analog(n, Element_Kind::Internal_Duration, v);
}

void Reset_Controller_Counters(int16_t channel, int16_t controller) {
  if (!Controller_In_Range(channel, controller)) return;
  TControllerRec& c = Channels[static_cast<size_t>(channel)].Controllers[static_cast<size_t>(controller)];
  const platform::TDateTime now = platform::To_DateTime(platform::Current_Clock().Now_Local());
  c.Sent_Count = 0;
  c.Error_Count = 0;
  c.Counters_Reset_Time = now;
  if (Settings.comm_errors_management) {
    // The three objects lie at fixed offsets from the controller's Status_Object: with 500 there,
    // errors go to 501, the reset time to 502 and the sent count to 503. The counts are read back
    // rather than written as 0, so one added since the reset shows.
    const int32_t s = c.Status_Object;
    Set_Internal_Duration_Value(s + 2, now);
    Set_Internal_Analog_Value(s + 1, c.Error_Count.load());
    Set_Internal_Analog_Value(s + 3, c.Sent_Count.load());
  }
}

void Reset_Comm_Counters(int16_t channel, int16_t controller) {
  // Only the pair 0, 0 means all in-use controllers. A single zero goes on to
  // Reset_Controller_Counters, which refuses it, yet the two flags at the end are raised even
  // then.
  if (channel == 0 && controller == 0) {
    for (int ch = 1; ch <= Max_Channels; ++ch) {
      if (!Channels[ch].In_Use) continue;
      for (int k = 1; k <= Max_Controllers; ++k)
        if (Channels[ch].Controllers[k].In_Use)
          Reset_Controller_Counters(static_cast<int16_t>(ch), static_cast<int16_t>(k));
    }
  } else {
    Reset_Controller_Counters(channel, controller);
  }
  Counters_Changed = 1;
  Device_View_Refresh = 1;
}

namespace {

// Stores the acknowledged state of one alarm object (0 for a single point,
// 1 for a double point) by the store's row for it
// (Element_Kind::Alarm_Acknowledgement); its frame goes into `frames`.
void Acknowledge_Object(const ImageLock& lock, int32_t n, std::vector<TServerFrame>& frames) {
  const TObjectRec& o = Object_At(n);
  // The type stored in the current slot decides, not the object's configured type. Type 4 is
  // acknowledged as type 3, and the value is the off state of its kind, 1 for a double point and 0
  // for a single one.
  const uint8_t current_type = o.Slot_Type[o.Slot];
  const bool double_point = current_type == 3 || current_type == 4;
  Decoded_Value v;
  v.Object = n;
  v.Element = Element_Kind::Alarm_Acknowledgement;
  v.Value = double_point ? 1.0 : 0.0;
  v.Type = double_point ? 3 : 1;
  Store_Under_Lock(lock, v, frames);
}

}  // namespace

void Zero_Change_Count(int32_t position, platform::TDateTime zero_time) {
  // One hold of the lock covers the range test and both writes, so a reader under the lock cannot
  // see the new time with the old count.
  const ImageLock lock = Lock_Image();
  if (position < 1 || position > Object_Count) return;
  TObjectRec& o = Object_Record(position);
  o.Zero_Time = zero_time;
  o.Change_Count = 0;
}

void Set_Object_Validity(int32_t position, bool valid) {
  const ImageLock lock = Lock_Image();
  if (position >= 1 && position <= Object_Count) Set_Object_Valid(lock, Object_Record(position), valid ? 1 : 0);
}

bool Set_Object_Limit(int32_t position, Object_Limit limit, float value) {
  const ImageLock lock = Lock_Image();
  if (position < 1 || position > Object_Count) return false;
  TObjectRec& o = Object_Record(position);
  if (o.Object_Type != TObjectType::AI) return false;
  switch (limit) {
    case Object_Limit::Zero_Threshold: o.Zero_Threshold = value; break;
    case Object_Limit::Alarm_Max: o.Alarm_Max = value; break;
    case Object_Limit::Alarm_Min: o.Alarm_Min = value; break;
    case Object_Limit::Critical_Max: o.Critical_Max = value; break;
    case Object_Limit::Critical_Min: o.Critical_Min = value; break;
  }
  return true;
}

void Clear_Interrogation_Marks() {
  const ImageLock lock = Lock_Image();
  for (int32_t n = 1; n <= Object_Count; ++n) Object_Record(n).Spontaneous_During_Gi = 0;
}

void Queue_Deferred_Object_Events() {
  const ImageLock lock = Lock_Image();
  bool queued = false;
  // One pass queues at most one entry per object, so an Overrun_Count of 3 needs at least three
  // calls to drain.
  for (int32_t n = 1; n <= Object_Count; ++n) {
    TObjectRec& obj = Object_Record(n);
    if (obj.Overrun_Count == 0) continue;
    const int32_t next = Object_Event_Write_Index + 1 > Object_Event_Ring_Size ? 1 : Object_Event_Write_Index + 1;
    // The readers are asked before anything is written for this object, so a return here leaves
    // its Overrun_Count untouched and the entry waits for a later call. Entries queued earlier in
    // the same pass stay queued.
    for (int u = 1; u <= Max_Upper_Channels; ++u) {
      TUpperChannelRec& up = Upper_Channels[static_cast<size_t>(u)];
      const uint8_t p = Code(up.Protocol);
      if (up.In_Use && (p == 1 || p == 121) && up.Event_Overrun) return;  // a reader is still behind
      // Only readers of the ring keep a read index that moves.
      if (Reads_Event_Ring(u) && up.Event_Read_Index == next) {
        up.Event_Overrun = 1;  // the ring is full up to this reader
        return;
      }
    }
    Object_Event_Write_Index = next;
    Object_Event_Ring[static_cast<size_t>(next)] = n;
    Object_Event_Values[static_cast<size_t>(next)] = {obj.Value_Number, obj.Value_Number};
    --obj.Overrun_Count;
    queued = true;
  }
  Event_Ring_Overrun = queued ? 1 : 0;
}

void Acknowledge_Objects(uint8_t t) {
  // One object at a time: each acknowledgement is its own store, and its
  // frame goes out after the lock is released.
  for (int32_t n = 1; n <= Object_Count; ++n) {
    std::vector<TServerFrame> frames;
    {
      auto lock = Lock_Image();
      TObjectRec& o = Object_Record(n);
      if (!o.Unacknowledged) continue;
      const uint8_t type = Code(o.Object_Type);
      // BI_F objects are reached through `type != t` below, so both 0 and the BI_ACK code include
      // them, whereas the code of BI_F itself would acknowledge nothing.
      if (type == t && t == Code(TObjectType::BI_ACK)) {
        Acknowledge_Object(lock, n, frames);
        o.Unacknowledged = 0;
      } else if (type != t && o.Object_Type == TObjectType::BI_F) {
        switch (o.Routing) {
          case TRoutingCode::Iec_To_Svx:
          case TRoutingCode::Cor_To_Svx:
            Set_Sarvo_Bit(o.Upper_Controllers[1], o.Upper_Address);
            break;
          case TRoutingCode::Svx_To_Iec:
          case TRoutingCode::Iec_To_Iec:
          case TRoutingCode::Cor_To_Iec:
            Acknowledge_Object(lock, n, frames);
            break;
          default:
            break;
        }
        // Runs for every routing, so an object whose routing has no case of its own only loses its
        // flag.
        o.Unacknowledged = 0;
      }
    }
    Deliver_Value_Frames(frames);
  }
}

void Exec_Internal_Command(int32_t id, uint8_t value) {
  if (id < Id_First_Internal_Command || id > Id_Last_Internal_Command) return;
  // For 999834, g is 3 and n is 4. For 999830, n is 0 and m becomes 254, which matches any
  // channel.
  const int32_t g = (id % 100) / 10;
  const int32_t n = id % 10;
  const int32_t m = n == 0 ? 254 : n;
  {
    auto lock = Lock_Image();
    for (int32_t k = 1; k <= Object_Count; ++k) {
      TObjectRec& o = Object_Record(k);
      if (!Is_Command_Type(o.Object_Type) || o.Group_Id != g) continue;
      const uint8_t r = Code(o.Routing);
      if (!(r == 1 || r == 3 || r == 5 || r == 7 || r == 9)) continue;
      // The first upper controller is compared by its low byte, the later ones by their full
      // number: 260 matches channel 4 in the first place (260 - 256) but not in a later one.
      bool named = m == 254 || m == static_cast<uint8_t>(o.Upper_Controllers[1]);
      for (int j = 2; j <= Upper_Controller_Count && !named; ++j)
        named = o.Upper_Controllers[j] <= 255 && o.Upper_Controllers[j] == m;
      if (named) o.Active_Control_Channel = value == 1 ? static_cast<uint8_t>(m) : o.Upper_Control_Channel;
    }
  }
  const int32_t group_base = Id_First_Group_Status + 10 * g;
  // ON leaves one status object of the group on: 999834 sets 999934, then clears the other nine of
  // 999930..999939. OFF clears only its own. An id without an object is passed over by
  // Set_Status_Object.
  if (value == 1) {
    Set_Status_Object(group_base + n, 1);
    for (int32_t j = 0; j <= 9; ++j)
      if (j != n) Set_Status_Object(group_base + j, 0);
  } else {
    Set_Status_Object(group_base + n, 0);
  }
  Objects_Write_Back_Request = 1;
}

bool Get_Modbus_Object_Value(int32_t id, float& value) {
  if (Object_Count == 0) return false;
  const int32_t n = Find_Routed_Object_By_Id(TRoutingCode::Mod_To_Iec, id);
  auto lock = Lock_Image();
  if (n == 0 || !Object_At(n).Valid) {
    value = 0;
    return false;
  }
  const TObjectRec& o = Object_At(n);
  value = static_cast<float>(o.Values[o.Slot]);
  return true;
}

}  // namespace conc
