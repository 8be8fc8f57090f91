#include "concentrator/channels/controller_object_renewal.h"

#include <cmath>

#include "concentrator/image/value_store.h"
#include "concentrator/settings/settings.h"

namespace conc {

namespace {

bool Renewal_Wanted(const TChannelRec& channel, const Renewal_Rules& rules) {
  if (Object_Count == 0 || Settings.without_not_topicals) return false;
  if (Settings.gsm_without_not_topicals && channel.Protocol == rules.Gsm_Protocol && !channel.Phone.empty())
    return false;
  return true;
}

bool Renewed(const TObjectRec& o, const Renewal_Rules& rules) {
  return rules.Every_Routing || o.Routing == TRoutingCode::Iec_To_Svx || o.Routing == TRoutingCode::Iec_To_Iec;
}

// The IEC master's converted value of a measured value: a normalised
// value on the object's range, a scaled one by its decimals.
double Converted_Value(const TObjectRec& o, uint8_t slot, const Renewal_Rules& rules) {
  double v = static_cast<float>(o.Values[slot]);
  if (o.Object_Type != TObjectType::AI) return v;
  const uint8_t t = o.Slot_Type[slot];
  if (t == 9 || t == 10 || t == 34) {
    const double min = o.Scale_Min;
    const double max = o.Scale_Max;
    return o.Scale_Min >= 0 ? min + v * (max - min) : min + (max - min) * (v + 1) / 2;
  }
  if (t == 11 || t == 12 || t == 35)
    return v / std::pow(10.0, o.Decimal_Shift != 0 && !rules.Scale_By_Decimals ? o.Decimal_Shift : o.Decimals);
  return v;
}

}  // namespace

void Renew_Controller_Objects(uint8_t code, const TChannelRec& channel, int16_t controller_number,
                              const Renewal_Rules& rules) {
  if (!Renewal_Wanted(channel, rules)) return;
  std::vector<Decoded_Mark> marks;
  for (int32_t n = 1; n <= Object_Count; ++n) {
    const TObjectRec& o = Object_At(n);
    if (o.Source_Controller != controller_number || !Renewed(o, rules)) continue;
    Decoded_Mark m;
    m.Object = n;
    m.Mark = code == Renew_Not_Topical ? Validity_Mark::Failed : Validity_Mark::Restored;
    const Renewal_Rules* r = &rules;
    m.Converted = [r](const TObjectRec& object, uint8_t slot) { return Converted_Value(object, slot, *r); };
    m.Keeps_Slot_Type = rules.Keeps_Slot_Type;
    m.Commands_Keep_Time = rules.Commands_Keep_Time;
    m.Send_Object_Time = rules.Send_Object_Time;
    m.Board_State = true;
    m.Board_Lamp_Off = Settings.mimic_board_led_off_on_error != 0;
    m.Valid_Only = true;
    m.Keeps_Mark_Until_Value = true;
    marks.push_back(std::move(m));
  }
  Store_Marks(marks);
}

}  // namespace conc
