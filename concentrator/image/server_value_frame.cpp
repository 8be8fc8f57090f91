#include "concentrator/image/server_value_frame.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "concentrator/codecs/iec/iec_element_types.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/store_policy.h"
#include "concentrator/server_link/server_link.h"
#include "concentrator/settings/settings.h"
#include "concentrator/settings/side_files.h"

namespace conc {
namespace {

constexpr int Read_Slot_Link_1 = Max_Upper_Channels + 1;  // 21
constexpr int Read_Slot_Link_2 = Max_Upper_Channels + 2;  // 22

bool Is_Float_Letter(char letter) { return letter == 'A' || letter == 'I' || letter == 'T'; }
bool Is_Integer_Letter(char letter) { return letter == 'C' || letter == 'D'; }
// A set point's feedback: the float and the status word, no time part.
bool Is_Set_Point_Letter(char letter) { return letter == '+'; }
bool Is_Known_Letter(char letter) {
  return Is_Float_Letter(letter) || Is_Integer_Letter(letter) || Is_Set_Point_Letter(letter);
}

// The low 16 bits of the value truncated toward zero. Done on the floating
// value so that NaN, infinities and values beyond any integer type give a
// defined result instead of an undefined conversion (NaN and infinities
// send 0).
int16_t Low_16_Bits(float value) {
  if (!std::isfinite(value)) return 0;
  const double low = std::fmod(std::trunc(static_cast<double>(value)), 65536.0);
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int64_t>(low) & 0xFFFF));
}

// An analog value converted from the type identification it arrived with.
double Scaled_Analog(const TObjectRec& o, float x) {
  if (o.Routing == TRoutingCode::Cor_To_Svx || o.Routing == TRoutingCode::Cor_To_Iec) return x;
  const double min = o.Scale_Min;
  const double max = o.Scale_Max;
  // By the element the value's type is (its row): a normalised value with
  // or without quality descriptor alike.
  switch (Iec_Element_Of(o.Value_Type)) {
    case Iec_Element::Normalised:
    case Iec_Element::Normalised_No_Quality:
      if (o.Scale_Min >= 0 || o.Routing == TRoutingCode::Mod_To_Svx || o.Routing == TRoutingCode::Mod_To_Iec)
        return min + x * (max - min);
      return min + (x + 1.0) * (max - min) / 2.0;
    case Iec_Element::Scaled:
      return x / std::pow(10.0, o.Decimal_Shift);
    default:
      return x;
  }
}

// The decoders keep the minute in six bits and note the invalid bit of a
// device time in the tag's source, so that source counts as much as a
// minute that still carries the bit. A time only doubted here (an older
// date, an overtaken reader) is still the device's time to the server.
uint8_t Frame_Time_Flag(const TTimeTag& t) {
  if (t.Source == Time_Source_Local) return Frame_Time_Local;
  if (t.Source == Time_Source_Invalid || (t.Minute & 0x80)) return Frame_Time_Invalid;
  return Frame_Time_Device;
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// After a send: a link that failed keeps its flag; a link whose flag is
// clear moves its read slot one step toward the current slot.
void Record_Link_Outcome(TObjectRec& o, uint8_t& unsent, int read_slot_entry, bool sent) {
  if (!sent) unsent = 1;
  uint8_t& read_slot = o.Upper_Slot[static_cast<size_t>(read_slot_entry)];
  if (unsent == 0 && read_slot != o.Slot) read_slot = read_slot >= Value_Slots ? 1 : static_cast<uint8_t>(read_slot + 1);
}

bool Second_Server_Configured() { return Settings.second_server_ip != "0.0.0.0"; }

}  // namespace

double Scaled_Analog_Value(const TObjectRec& object, float value) { return Scaled_Analog(object, value); }

int32_t Global_Object_Address(int32_t number, uint8_t concentrator) {
  const int64_t base = Settings.globalid ? 1000000 : 65536;
  return static_cast<int32_t>(static_cast<uint32_t>(number + base * concentrator));
}

TServerFrame Encode_Value_Frame(char letter, int32_t address, float value, uint16_t status, uint8_t time_flag,
                                const TTimeTag& time) {
  TServerFrame f;
  if (!Is_Known_Letter(letter)) return f;
  const bool set_point = Is_Set_Point_Letter(letter);
  const bool is_float = set_point || Is_Float_Letter(letter);
  uint8_t* b = f.Bytes.data();
  const size_t length = set_point ? Set_Point_Frame_Length : is_float ? Float_Frame_Length : Integer_Frame_Length;
  b[0] = 0x00;
  b[1] = static_cast<uint8_t>(length - 4);
  b[2] = 0x00;
  b[3] = static_cast<uint8_t>(letter);
  b[4] = 'a';
  Put32(b + 5, static_cast<uint32_t>(address));
  size_t at = 9;
  if (is_float) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Put32(b + at, bits);
    at += 4;
  } else {
    Put16(b + at, static_cast<uint16_t>(Low_16_Bits(value)));
    at += 2;
  }
  Put16(b + at, status);
  if (set_point) {
    b[at + 2] = 0xFF;
    f.Length = static_cast<uint8_t>(length);
    return f;
  }
  b[at + 2] = time_flag;
  Put16(b + at + 3, time.Msec);
  b[at + 5] = time.Minute;
  b[at + 6] = time.Hour;
  b[at + 7] = time.Day;
  b[at + 8] = time.Month;
  b[at + 9] = time.Year;
  b[at + 10] = 0xFF;
  f.Length = static_cast<uint8_t>(length);
  return f;
}

TServerFrame Build_Value_Frame(const ImageLock& lock, char letter, uint16_t status, int32_t object,
                               bool use_object_time, float value, uint8_t slot, bool converted) {
  if (object < 1 || object > Object_Count) return {};
  TObjectRec& o = Object_Record(object);
  o.Status = status;
  if (Is_Active.load() == 0) {
    // Standby: the Active partner sends; nothing is owed to the server.
    o.Unsent_Link_1 = 0;
    o.Unsent_Link_2 = 0;
    return {};
  }
  if (!Is_Known_Letter(letter)) return {};

  uint16_t extra = 0;
  float sent = value;
  if (!converted && Is_Float_Letter(letter) && o.Object_Type == TObjectType::AI) {
    float r = static_cast<float>(Scaled_Analog(o, value));
    extra = Check_Limits(lock, o, false, r);
    if (Below_Zero_Threshold(o, r)) {
      r = 0;
      extra |= Status_Below_Zero_Threshold;
    }
    // Scaling through double and back is exact for a value left as it
    // came, so internal duration values (millisecond counts carried in the
    // float's bytes) keep their bit pattern.
    sent = r;
  }

  const size_t s = (slot >= 1 && slot <= Value_Slots) ? slot : o.Slot;
  // A value handed over finished still tells the server when its slot is
  // not topical: the renewal of a failed controller's objects marks only
  // the slot's quality, and the server must not take the repeated value
  // for a fresh one.
  if (converted && (o.Slot_Quality[s] & Quality_Not_Topical)) extra |= Status_Not_Topical;
  TTimeTag& tag = o.Times[s];
  uint8_t time_flag = Frame_Time_Local;
  TTimeTag time;
  if (use_object_time) {
    time_flag = Frame_Time_Flag(tag);
    time = tag;
    time.Minute &= 0x3F;
    time.Hour &= 0x1F;
    time.Day &= 0x1F;
    time.Month &= 0x0F;
    time.Year &= 0x7F;
  } else {
    tag = Local_Time_Tag(Local_Time_Now(), Time_Source_Local);
    time = tag;
  }
  TServerFrame f = Encode_Value_Frame(letter, Global_Object_Address(o.Id, Concentrator_Number), sent,
                                      static_cast<uint16_t>(status | extra), time_flag, time);
  f.Object = object;
  f.Slot = static_cast<uint8_t>(s);
  // The slot holds the value stored this many advances before the newest.
  const auto behind = static_cast<uint32_t>((o.Slot - static_cast<int>(s) + Value_Slots) % Value_Slots);
  f.Value_Number = o.Value_Number - behind;
  f.Event = o.Object_Type >= TObjectType::BI && o.Object_Type <= TObjectType::BI_DBL_R &&
            Resent_As_Change(o.Slot_Cause[s]);
  return f;
}

void Deliver_Value_Frame(const TServerFrame& frame) {
  if (frame.Length == 0) return;
  const bool sent_1 = Send_To_Server_Socket(Server_Link_1, frame.View(), frame.Sent());
  const bool second = Second_Server_Configured();
  const bool sent_2 = second && Send_To_Server_Socket(Server_Link_2, frame.View(), frame.Sent());
  auto lock = Lock_Image();
  if (frame.Object < 1 || frame.Object > Object_Count) return;
  TObjectRec& o = Object_Record(frame.Object);
  Record_Link_Outcome(o, o.Unsent_Link_1, Read_Slot_Link_1, sent_1);
  if (second) Record_Link_Outcome(o, o.Unsent_Link_2, Read_Slot_Link_2, sent_2);
}

void Deliver_Value_Frames(std::span<const TServerFrame> frames) {
  if (frames.empty()) return;
  if (frames.size() == 1) return Deliver_Value_Frame(frames.front());
  const bool second = Second_Server_Configured();
  // Bit 0: went out on link 1, bit 1: on link 2.
  std::vector<uint8_t> sent(frames.size(), 0);
  bool any = false;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].Length == 0) continue;
    any = true;
    if (Send_To_Server_Socket(Server_Link_1, frames[i].View(), frames[i].Sent())) sent[i] |= 1;
    if (second && Send_To_Server_Socket(Server_Link_2, frames[i].View(), frames[i].Sent())) sent[i] |= 2;
  }
  if (!any) return;
  auto lock = Lock_Image();
  for (size_t i = 0; i < frames.size(); ++i) {
    const TServerFrame& f = frames[i];
    if (f.Length == 0 || f.Object < 1 || f.Object > Object_Count) continue;
    TObjectRec& o = Object_Record(f.Object);
    Record_Link_Outcome(o, o.Unsent_Link_1, Read_Slot_Link_1, (sent[i] & 1) != 0);
    if (second) Record_Link_Outcome(o, o.Unsent_Link_2, Read_Slot_Link_2, (sent[i] & 2) != 0);
  }
}

void Send_Value_To_Server(char letter, uint16_t status, int32_t object, bool use_object_time, float value,
                          uint8_t slot) {
  TServerFrame frame;
  {
    auto lock = Lock_Image();
    frame = Build_Value_Frame(lock, letter, status, object, use_object_time, value, slot);
  }
  Deliver_Value_Frame(frame);
}

}  // namespace conc
