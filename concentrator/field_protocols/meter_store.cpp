/*
 * Puts a meter's decoded readout into the process image. Each store opens one batch on the sink
 * given at construction, finds the object of a line or input by controller number and address, and
 * adds a decoded value stamped with the caller's time. Items without an object are passed over
 * silently. Both stores reuse the member look-up buffer, so one instance must not serve two
 * threads at once.
 */
#include "concentrator/field_protocols/meter_store.h"

#include <cmath>

#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/value_store.h"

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

}  // namespace

int32_t Find_Meter_Object(uint8_t type, int16_t number, int32_t address, std::optional<int32_t> qualifier,
                          std::vector<int32_t>& scratch) {
  for (const int32_t n : Find_Objects_At_Source(number, address, scratch)) {
    const TObjectRec& o = Object_At(n);
    // Without a wanted qualifier the first object of a fitting type wins, whatever its own
    // qualifier.
    if (qualifier && o.Command_Qualifier != *qualifier) continue;
    if (Type_Matches(type, o.Object_Type)) return n;
  }
  return 0;
}

void Meter_Store::Store_Value_Lines(int16_t number, std::span<const Meter_Value_Line> lines,
                                    const platform::TSystemTime& now) {
  Scoped_Values out(values_);
  for (const Meter_Value_Line& line : lines) {
    if (!line.Code || !line.Has_Value) continue;
    const int32_t n = Find_Meter_Object(10, number, *line.Code, line.Star, scratch_);
    if (n == 0) continue;
    const TObjectRec& o = Object_At(n);
    double v = line.Value;
    // A shift of 2 turns 12345 into 123.45, narrowed to float; with shift 0 the value goes on as
    // it came.
    if (o.Decimal_Shift != 0) v = static_cast<float>(v / std::pow(10.0, o.Decimal_Shift));
    Decoded_Value r;
    r.Object = n;
    r.Element = Element_Kind::Meter_Value;
    r.Value = v;
    r.Quality = line.Quality;
    r.Type = Short_Float;
    r.Time = Local_Time_Tag(now, Time_Source_Local);
    out.Add(r);
  }
}

void Meter_Store::Store_Digital_Inputs(int16_t number, const std::array<uint8_t, 6>& states,
                                       const platform::TSystemTime& now) {
  Scoped_Values out(values_);
  // Input i is looked up as address i, so address 1 takes states[0] and address 6 takes states[5].
  for (int i = 1; i <= 6; ++i) {
    const int32_t n = Find_Meter_Object(20, number, i, std::nullopt, scratch_);
    if (n == 0) continue;
    Decoded_Value r;
    r.Object = n;
    r.Element = Element_Kind::Meter_Input;
    r.Value = states[static_cast<size_t>(i - 1)];
    r.Type = Single_Point;
    r.Time = Local_Time_Tag(now, Time_Source_Local);
    out.Add(r);
  }
}

}  // namespace conc
