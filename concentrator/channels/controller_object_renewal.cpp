#include "concentrator/channels/controller_object_renewal.h"

#include <cmath>

#include "concentrator/image/image_services.h"
#include "concentrator/image/server_value_frame.h"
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

// One object: its store under the lock, the frame to send after it. The
// value is the object's own, repeated into a new slot by the value store's
// recipe; the status word, the boards and the frame follow the renewal's
// rules.
TServerFrame Renew_Object(const ImageLock& lock, int32_t n, uint8_t code, const Renewal_Rules& rules) {
  TObjectRec& o = Object_At(n);
  const uint8_t old = o.Slot;
  Decoded_Value r;
  r.Object = n;
  r.Kind = Value_Kind::Number;
  r.Value = o.Values[old];
  r.Type = rules.Keeps_Slot_Type ? o.Slot_Type[old] : Type_Without_Time(o.Slot_Type[old]);
  r.Cause = 1;
  // The repeated value is stamped now, by the local clock; a command
  // keeps its own time when the rules say so.
  r.Time = rules.Commands_Keep_Time && Is_Command_Type(o.Object_Type) ? o.Times[old]
                                                                      : Local_Time_Tag(Local_Time(), Time_Source_Local);
  r.Count = Decoded_Value::Count_Rule::Never;
  r.Send_Up = false;
  uint16_t w = o.Status;
  if (code == Renew_Not_Topical) {
    o.Prev_Status = o.Status;
    o.Saved_Quality = o.Slot_Quality[old];
    r.Quality = static_cast<uint16_t>(o.Slot_Quality[old] | Quality_Not_Topical);
    w = static_cast<uint16_t>((w & ~Status_Spontaneous) | 0x0002);
  } else {
    w = static_cast<uint16_t>(o.Prev_Status & ~Status_Spontaneous);
    r.Quality = o.Saved_Quality;
  }
  r.Queue_Any_Routing = rules.Queue_Every_Object;
  std::vector<TServerFrame> none;
  Store_Under_Lock(lock, r, none);
  const uint8_t s = o.Slot;
  double v = static_cast<float>(o.Values[s]);
  if (Board_Mode && Settings.mimic_board_led_off_on_error && Is_Binary_Type(o.Object_Type)) {
    if (w & 0x0002) {
      o.Saved_Board_Command = o.Last_Board_Command;
      o.Board_Command = 19;
    } else if (o.Saved_Board_Command == 64) {
      o.Board_Command = static_cast<uint8_t>(static_cast<int>(std::lround(v)) | 0x10);
    } else {
      o.Board_Command = o.Saved_Board_Command;
    }
    if (o.Board_Command != 0) Board_Wakeup = 1;
  }
  if (o.Object_Type == TObjectType::AI) {
    const uint8_t t = o.Slot_Type[s];
    if (t == 9 || t == 10 || t == 34) {
      const double min = o.Scale_Min;
      const double max = o.Scale_Max;
      v = o.Scale_Min >= 0 ? min + v * (max - min) : min + (max - min) * (v + 1) / 2;
    } else if (t == 11 || t == 12 || t == 35) {
      v /= std::pow(10.0, o.Decimal_Shift != 0 && !rules.Scale_By_Decimals ? o.Decimal_Shift : o.Decimals);
    }
    if (std::fabs(v) < o.Zero_Threshold) {
      v = 0;
      w |= Status_Below_Zero_Threshold;
    }
  }
  TServerFrame frame;
  if (o.Object_Type == TObjectType::AI || o.Object_Type == TObjectType::II) {
    frame = Build_Value_Frame(lock, 'A', w, n, rules.Send_Object_Time, static_cast<float>(v), s, true);
    o.Board_Value = static_cast<float>(v);
    Set_Board_State_From_Quality(lock, w, o);
  } else if (Is_Binary_Type(o.Object_Type)) {
    frame = Build_Value_Frame(lock, 'D', w, n, rules.Send_Object_Time, static_cast<float>(v), s, true);
  }
  o.Status = w;
  return frame;
}

}  // namespace

uint8_t Type_Without_Time(uint8_t type) {
  switch (type) {
    case 2: case 4: case 6: case 8: case 10: case 12: case 14: case 16:
      return static_cast<uint8_t>(type - 1);
    case 30: return 1;
    case 31: return 3;
    case 32: return 5;
    case 33: return 7;
    case 34: return 9;
    case 35: return 11;
    case 36: return 13;
    case 37: return 15;
    default: return type;
  }
}

void Renew_Controller_Objects(uint8_t code, const TChannelRec& channel, int16_t controller_number,
                              const Renewal_Rules& rules) {
  if (!Renewal_Wanted(channel, rules)) return;
  for (int32_t n = 1; n <= Object_Count; ++n) {
    const TObjectRec& o = Object_At(n);
    if (o.Source_Controller != controller_number || !Renewed(o, rules)) continue;
    TServerFrame frame;
    {
      auto lock = Lock_Image();
      if (!Object_At(n).Valid) continue;
      frame = Renew_Object(lock, n, code, rules);
    }
    Deliver_Value_Frame(frame);
  }
}

}  // namespace conc
