#include "concentrator/field_protocols/meter_store.h"

#include <cmath>

#include "concentrator/image/image_services.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/server_value_frame.h"

namespace conc {

namespace {

constexpr uint8_t Short_Float = 13;
constexpr uint8_t Single_Point = 1;

bool Type_Matches(uint8_t wanted, TObjectType type) {
  const auto t = static_cast<uint8_t>(type);
  if (wanted == 20) return t >= 20 && t <= 29;
  if (wanted == 31) return t >= 31 && t <= 34;
  return t == wanted;
}

// The meter's new value slot: the image's slot advance and ring queueing,
// for every object whatever its routing.
uint8_t Take_Value_Slot(const ImageLock& lock, TObjectRec& o, int32_t n) {
  bool all_full = false;
  const uint8_t s = Next_Value_Slot(lock, o, all_full);
  Queue_Change(lock, n, all_full);
  return s;
}

void Deliver(const std::vector<TServerFrame>& frames) {
  for (const auto& f : frames)
    if (f.Length != 0) Deliver_Value_Frame(f);
}

}  // namespace

int32_t Find_Meter_Object(uint8_t type, int16_t number, int32_t address, std::optional<int32_t> qualifier,
                          std::vector<int32_t>& scratch) {
  for (const int32_t n : Find_Objects_At_Source(number, address, scratch)) {
    const TObjectRec& o = Object_At(n);
    if (qualifier && o.Command_Qualifier != *qualifier) continue;
    if (Type_Matches(type, o.Object_Type)) return n;
  }
  return 0;
}

void Meter_Store::Store_Value_Lines(int16_t number, std::span<const Meter_Value_Line> lines,
                                    const platform::TSystemTime& now) {
  std::vector<TServerFrame> frames;
  frames.reserve(lines.size());
  {
    auto lock = Lock_Image();
    for (const Meter_Value_Line& line : lines) {
      if (!line.Code || !line.Has_Value) continue;
      const int32_t n = Find_Meter_Object(10, number, *line.Code, line.Star, scratch_);
      if (n == 0) continue;
      TObjectRec& o = Object_At(n);
      double v = line.Value;
      if (o.Decimal_Shift != 0) v = static_cast<float>(v / std::pow(10.0, o.Decimal_Shift));
      const bool was_valid = o.Valid != 0;
      if (was_valid) {
        // The band is tested before a slot is taken: a dropped value must
        // not push the upper channels' read slots nor queue a change.
        const double span = static_cast<double>(o.Scale_Max) - o.Scale_Min;
        const double band = o.Deadband != 0 ? o.Deadband * span : 0.02 * span;
        const double change = std::fabs(v - o.Values[o.Slot]);
        // Without a band (an object without a scale) any difference is a
        // change, and the same value again is none: else every readout
        // would fill the ring and the upper channels' queues for nothing.
        if (band > 0 ? !(change >= band) : !(change > 0)) continue;
      }
      const uint8_t s = Take_Value_Slot(lock, o, n);
      if (was_valid) o.Slot_Cause[s] = 3;
      o.Times[s] = Local_Time_Tag(now, Time_Source_Local);
      Set_Object_Valid(lock, o, 1);
      ++o.Change_Count;
      o.Values[s] = v;
      o.Slot_Quality[s] = line.Quality;
      o.Value_Type = Short_Float;
      o.Slot_Type[s] = Short_Float;
      o.Slot = s;
      o.Changed = 1;
      uint16_t w = Check_Limits(lock, o, o.Slot_Cause[s], static_cast<float>(v));
      Map_Quality_Flags(w, o.Slot_Quality[s]);
      double r = v;
      if (std::fabs(v) < o.Zero_Threshold) {
        r = 0;
        w |= Status_Below_Zero_Threshold;
      }
      Mark_Object_For_Upper_Channels(lock, o);
      frames.push_back(Build_Value_Frame(lock, 'A', w, n, true, static_cast<float>(r), s, true));
    }
  }
  Deliver(frames);
}

void Meter_Store::Store_Digital_Inputs(int16_t number, const std::array<uint8_t, 6>& states,
                                       const platform::TSystemTime& now) {
  std::vector<TServerFrame> frames;
  {
    auto lock = Lock_Image();
    for (int i = 1; i <= 6; ++i) {
      const int32_t n = Find_Meter_Object(20, number, i, std::nullopt, scratch_);
      if (n == 0) continue;
      TObjectRec& o = Object_At(n);
      const float x = states[static_cast<size_t>(i - 1)];
      uint8_t s = o.Slot;
      uint16_t w = 0;
      if (o.Valid) {
        if (x == static_cast<float>(o.Values[o.Slot])) continue;
        s = Take_Value_Slot(lock, o, n);
        o.Slot_Cause[s] = 3;
        w = 1;
        ++o.Change_Count;
      }
      o.Times[s] = Local_Time_Tag(now, Time_Source_Local);
      Set_Object_Valid(lock, o, 1);
      o.Values[s] = x;
      o.Slot_Quality[s] = 0;
      o.Value_Type = Single_Point;
      o.Slot_Type[s] = Single_Point;
      o.Slot = s;
      o.Changed = 1;
      Map_Quality_Flags(w, 0);
      Mark_Object_For_Upper_Channels(lock, o);
      frames.push_back(Build_Value_Frame(lock, 'D', w, n, true, x, s, true));
    }
  }
  Deliver(frames);
}

}  // namespace conc
