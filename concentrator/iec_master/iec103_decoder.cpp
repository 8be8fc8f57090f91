#include "concentrator/iec_master/iec103_decoder.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/channels/image_status_marks.h"
#include "concentrator/codecs/iec/iec_elements.h"
#include "concentrator/codecs/iec/iec_time_tags.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/iec_master/asdu_decoder.h"
#include "concentrator/iec_master/iec_confirmations.h"
#include "concentrator/iec_master/iec_element_lengths.h"
#include "concentrator/iec_master/monitor_handlers.h"
#include "concentrator/iec_master/owed_command_ends.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/image/value_store.h"
#include "concentrator/settings/settings.h"
#include "platform/byte_reader.h"
#include "platform/text_helpers.h"

namespace conc {

using namespace iec_type;
using namespace iec103_type;

namespace {

bool Cause_In(uint8_t cause, std::initializer_list<uint8_t> list) {
  for (uint8_t c : list)
    if (c == cause) return true;
  return false;
}

// Octets of one element after its address (function type, information
// number); nothing for a type whose layout is not known.
std::optional<size_t> Element_Length_103(uint8_t type) {
  switch (type) {
    case Time_Tagged_Message: return 6;               // DPI, time, SIN
    case Time_Tagged_Message_Relative: return 10;     // DPI, RET, FAN, time, SIN
    case Measurands_I: case Measurands_II: return 2;  // one MEA
    case Time_Tagged_Measurands: return 12;           // short float, RET, FAN, time
    case Time_Synchronisation: return 7;              // CP56 time
    case General_Command: case Tags: case C_SC_NA_1: case C_DC_NA_1: case Private_Single_Point:
    case Private_Double_Point:
      return 1;
    case Private_Single_Point_Time: case Private_Double_Point_Time: case Private_Integrated_Total: return 5;
    default: return std::nullopt;
  }
}

bool Is_Single(uint8_t type) { return type == Private_Single_Point || type == Private_Single_Point_Time; }

// The IEC 101 type under which a slot keeps the element.
uint8_t Kind_Of(uint8_t type, uint8_t cause, TObjectType object_type) {
  const bool cyclic_or_gi = cause == iec103_cot::Cyclic || cause == iec103_cot::General_Interrogation;
  const auto ot = static_cast<uint8_t>(object_type);
  switch (type) {
    case Time_Tagged_Message: case Time_Tagged_Message_Relative:
      return (cyclic_or_gi || cause == iec103_cot::Disturbance_Data) ? M_DP_NA_1 : M_DP_TA_1;
    case Measurands_I: case Measurands_II: return M_ME_NA_1;
    case Time_Tagged_Measurands: return cyclic_or_gi ? M_ME_NC_1 : M_ME_TC_1;
    case General_Command: return C_DC_NA_1;
    case Tags: case Private_Double_Point: return M_DP_NA_1;
    case C_SC_NA_1: case C_DC_NA_1: return type;
    case Private_Single_Point: return M_SP_NA_1;
    case Private_Single_Point_Time: case Private_Double_Point_Time: {
      const bool untimed = cyclic_or_gi || (ot >= 26 && ot <= 29 && cause == iec103_cot::Disturbance_Data);
      if (ot == 26 || ot == 28) return untimed ? M_SP_NA_1 : M_SP_TA_1;
      if (ot == 27 || ot == 29) return untimed ? M_DP_NA_1 : M_DP_TA_1;
      if (type == Private_Single_Point_Time) return cyclic_or_gi ? M_SP_NA_1 : M_SP_TA_1;
      return cyclic_or_gi ? M_DP_NA_1 : M_DP_TA_1;
    }
    case Private_Integrated_Total: return M_IT_NA_1;
    default: return type;
  }
}

bool Counts_Change(uint8_t cause) {
  namespace cot = iec103_cot;
  return Cause_In(cause,
                  {cot::Spontaneous, cot::Local_Operation, cot::Remote_Operation, cot::Command_Ack, cot::Command_Nack});
}

// A relay's MEA carries overflow in bit 0 and error in bit 1. Upward they
// are the quality descriptor's OV and IV: a measurand in error is not
// usable, and a control centre that saw its bits as blocked or substituted
// would take it for one.
uint16_t Measurand_Quality(int32_t mea) {
  uint16_t q = 0;
  if (mea & 0x01) q |= Quality_Overflow;
  if (mea & 0x02) q |= Quality_Invalid;
  return q;
}

// What one element says before it meets its object.
struct Value_103 {
  enum class Kind : uint8_t { Point, Measurand, Float, Counter } Kind = Kind::Point;
  double Value = 0;     // the value ring's value (points, MEA / 32768, float, counter)
  int32_t Raw = 0;      // MEA with its quality bits cleared, counter
  uint16_t Quality = 0;
  std::optional<TTimeTag> Time;
  char Event = 0;       // Sarvo event kind: 'S', 'C' or none
};

std::optional<Value_103> Read_Value(const Asdu_Context& asdu, std::span<const uint8_t> body, const TObjectRec& o,
                                    const platform::TSystemTime& local) {
  const uint8_t type = asdu.Header.Type;
  const uint8_t cause = asdu.Header.Cause;
  const bool gi = cause == iec103_cot::General_Interrogation || cause == iec103_cot::Disturbance_Data;
  // Cyclic data and what an interrogation or a disturbance read brings are
  // states, not events.
  const bool state_report = gi || cause == iec103_cot::Cyclic;
  platform::ByteReader r(body);
  Value_103 v;
  auto short_time = [&](size_t at) -> std::optional<TTimeTag> {
    if (body.size() < at + 4) return std::nullopt;
    Short_Tag_Fit fit = Short_Tag_Fit::Within_Window;
    const TTimeTag t = Read_Cp32_Time(body.subspan(at).first<Cp32_Length>(), local, &fit);
    Note_Short_Tag_Fit(asdu, fit);
    return t;
  };
  auto point_event = [&]() -> char { return state_report ? 0 : 'S'; };
  switch (type) {
    case Time_Tagged_Message: case Time_Tagged_Message_Relative: case General_Command: case Tags:
    case Private_Double_Point: case Private_Double_Point_Time: {
      const uint8_t b = body[0];
      const int32_t dpi = (type == General_Command ? (b & 0x03) : (b & 0x03)) ^ (o.Inversion ? 3 : 0);
      v.Value = dpi;
      v.Quality = static_cast<uint16_t>(b & 0xFC);
      if (type == Time_Tagged_Message && !gi) v.Time = short_time(1);
      if (type == Time_Tagged_Message_Relative && !gi) v.Time = short_time(5);
      if (type == Private_Double_Point_Time) v.Time = short_time(1);
      // A command's state keeps the relay's cause where a point keeps its
      // quality; a point's quality octet is the relay's own, whose bits go
      // up as it set them (its cause is the slot's, never a quality bit).
      if (type == General_Command) v.Quality = cause & 0x0F;
      if (type == Tags) v.Quality = 0;
      if (type == Time_Tagged_Message)
        v.Event =
            cause == iec103_cot::Command_Ack ? 'C' : (state_report || cause == iec103_cot::Command_Nack ? 0 : 'S');
      else if (type == General_Command)
        v.Event = cause == iec103_cot::Command_Ack ? 'C' : 0;
      else if (type == Time_Tagged_Message_Relative || type == Tags)
        v.Event = gi ? 0 : 'S';
      else
        v.Event = point_event();
      return v;
    }
    case Private_Single_Point: case Private_Single_Point_Time: {
      const uint8_t b = body[0];
      v.Value = ((b & 0x01) ^ (o.Inversion ? 1 : 0)) + 1;
      v.Quality = static_cast<uint16_t>(b & 0xFE);  // SIQ but SPI
      if (type == Private_Single_Point_Time) v.Time = short_time(1);
      v.Event = point_event();
      return v;
    }
    case Measurands_I: case Measurands_II: {
      const auto mea = r.Little_Endian(2);
      if (!mea) return std::nullopt;
      const int32_t raw = static_cast<int16_t>(*mea);
      v.Kind = Value_103::Kind::Measurand;
      v.Raw = raw & ~0x07;
      v.Value = Nva_Value(static_cast<int16_t>(v.Raw));
      v.Quality = Measurand_Quality(raw);
      return v;
    }
    case Time_Tagged_Measurands: {
      const auto bits = r.Little_Endian(4);
      if (!bits) return std::nullopt;
      float f = 0;
      const uint32_t b = *bits;
      std::memcpy(&f, &b, sizeof f);
      v.Kind = Value_103::Kind::Float;
      v.Value = f;
      if (!std::isfinite(v.Value)) {
        v.Value = 0;
        v.Quality = Quality_Invalid;
      } else if (o.Decimal_Shift > 0) {
        v.Value /= std::pow(10.0, o.Decimal_Shift);
      }
      v.Time = short_time(8);
      return v;
    }
    case Private_Integrated_Total: {
      const auto counter = r.Little_Endian(4);
      const auto sequence = r.Byte();
      if (!counter || !sequence) return std::nullopt;
      v.Kind = Value_103::Kind::Counter;
      v.Raw = static_cast<int32_t>(*counter);
      // The count is the register's whole 32 bits, as a station's is.
      v.Value = Counter_Value(o, static_cast<double>(*counter));
      // Its sequence octet is a station's BCR octet, and goes up whole: the
      // sequence number, CY, CA and IV as the relay set them.
      v.Quality = *sequence;
      return v;
    }
    default:
      return std::nullopt;
  }
}

// The Sarvo event of a relay's indication: kind 'S' (a change), 'C' (a
// command's state), stamped with the slot's time.
std::optional<TSarvoEventRec> Indication_Event_103(const TObjectRec& o, char kind, double value, const TTimeTag& t) {
  if (kind == 0 || o.Routing != TRoutingCode::Iec_To_Svx) return std::nullopt;
  const uint8_t point = Sarvo_Event_Point(o.Upper_Address);
  const bool high = value > 1;
  uint8_t code = 255;
  if (point != 0)
    code = static_cast<uint8_t>(kind == 'C' ? (high ? point + 65 : point + 83) : (high ? point - 1 : point + 31));
  return Sarvo_Event_Stamp(code, t.Year, t.Month, t.Day, t.Hour, static_cast<uint8_t>(t.Minute & 0x3F), t.Msec);
}

// One element into one object (steps 1..8 of the element): its record in
// the thread's batch, and the OFF behind the ON of a momentary object.
void Decode_Asdu_Private(const Asdu_Context& asdu, int32_t n, std::span<const uint8_t> body, bool second_pass = false) {
  const uint8_t type = asdu.Header.Type;
  const uint8_t cause = asdu.Header.Cause;
  Iec_Controller_State& cs = asdu.State.Ctl[asdu.Slot];
  const platform::TSystemTime local = Local_Time_Now();
  const TObjectRec& o = Object_At(n);
  if (o.Routing != TRoutingCode::Iec_To_Svx && o.Routing != TRoutingCode::Iec_To_Iec) return;
  const std::optional<Value_103> v = Read_Value(asdu, body, o, local);
  if (!v) return;
  // A fault distance is a percentage of the line: more than all of it is
  // no value.
  if (v->Kind == Value_103::Kind::Float && o.Object_Type == TObjectType::AI_D && v->Value > 100) return;

  Decoded_Value r;
  r.Object = n;
  r.Value = v->Value;
  r.Quality = v->Quality;
  r.Type = Kind_Of(type, cause, o.Object_Type);
  r.Cause = cause;
  r.Time = v->Time ? *v->Time : Local_Time_Tag(local, Time_Source_Local);
  r.Interrogation_Running = cs.Gi_Running != 0;
  switch (v->Kind) {
    case Value_103::Kind::Point:
      r.Element = second_pass ? Element_Kind::Iec103_Momentary_Off : Element_Kind::Iec103_Point;
      // The causes of a change: counted, and an alarm's event.
      r.Event = Counts_Change(cause);
      r.Sarvo_Event = Indication_Event_103(o, v->Event, v->Value, *r.Time);
      break;
    case Value_103::Kind::Measurand:
      r.Element = Element_Kind::Iec103_Measurand;
      r.Engineering = Scale_Normalised(o, v->Value);
      r.Sarvo_Value = Normalised_Sarvo_Word(o, v->Raw);
      break;
    case Value_103::Kind::Float:
      r.Element = Element_Kind::Iec103_Float;
      break;
    case Value_103::Kind::Counter:
      r.Element = Element_Kind::Iec103_Counter;
      break;
  }
  asdu.Thread.Values().Add(r);
  if (second_pass || v->Kind != Value_103::Kind::Point || !Is_Momentary(o.Object_Type)) return;
  // A momentary object records each ON followed at once by an OFF.
  std::array<uint8_t, 12> lowered{};
  std::copy(body.begin(), body.end(), lowered.begin());
  if (Is_Single(type) && (lowered[0] & 0x01)) lowered[0] = static_cast<uint8_t>(lowered[0] & ~0x01);
  else if (!Is_Single(type) && (lowered[0] & 0x03) == 2) lowered[0] = static_cast<uint8_t>((lowered[0] & ~0x03) | 1);
  else return;
  Decode_Asdu_Private(asdu, n, std::span<const uint8_t>(lowered.data(), body.size()), true);
}

// Does a relay's refusal or report name the private command this thread
// sent it last (a refusal: the one still in progress)? One of another
// command object, an earlier command answered after its time, must
// neither end nor report the command that is open.
bool Names_Private_Command(const Asdu_Context& asdu, uint32_t address) {
  const Iec_Master_State& st = asdu.State;
  const bool named = st.Last_Command_Controller == asdu.Slot && asdu.Header.Type == st.Last_Command_Type &&
                     static_cast<uint32_t>(st.Command.Address) == address;
  if (asdu.Header.Cause == iec103_cot::Command_Nack) return named && st.Command_Controller == asdu.Slot;
  return named;
}

// Acknowledgement of a private single or double command (types 45, 46).
void Command_Confirmation(const Asdu_Context& asdu, int32_t n, uint32_t address, std::span<const uint8_t> body) {
  Iec_Master_State& st = asdu.State;
  const uint8_t type = asdu.Header.Type;
  const uint8_t cause = asdu.Header.Cause;
  const double value = type == C_SC_NA_1 ? (body[0] & 0x01) : (body[0] & 0x03);
  if ((cause == iec103_cot::Command_Nack || cause == iec103_cot::Relay_Command_Done) &&
      !Names_Private_Command(asdu, address)) {
    asdu.Thread.Log("IEC 103 command answer (cause " + std::to_string(cause) + ") of no open command ignored, from " +
                        Station_Name(asdu.Thread.Channel(), asdu.Thread.Controller(asdu.Slot)),
                    0, 0);
    return;
  }
  if (cause == iec103_cot::Command_Ack) {
    if (!Match_Command(asdu, address, body)) return;  // another command's acknowledgement
    if (st.Command_Stage != 0) {
      ++st.Command_Stage;  // select confirmed: the execute follows
      return;
    }
    Command_Carried_Out(asdu, n, type, value, Command_Sent);
  } else if (cause == iec103_cot::Command_Nack) {
    // A refused command is reported as failed, not as done.
    Command_Refused(asdu, n, type, value, Command_Failed);
  } else if (cause == iec103_cot::Relay_Command_Done) {
    Command_Reported(asdu, n, address, body.first(1), type, value, Command_Done, false);
  }
}

int32_t Find_103_Object(uint8_t object_class, int16_t controller, uint32_t address, int32_t after, uint8_t cause,
                        int32_t position, std::vector<int32_t>& scratch) {
  const bool acknowledgement = cause == iec103_cot::Command_Ack || cause == iec103_cot::Command_Nack;
  for (int32_t n : Find_Objects_At_Source(controller, static_cast<int32_t>(address), scratch)) {
    if (n <= after) continue;
    const TObjectRec& o = Object_At(n);
    if (o.Routing != TRoutingCode::Iec_To_Svx && o.Routing != TRoutingCode::Iec_To_Iec) continue;
    const uint8_t t = Code(o.Object_Type);
    bool fits;
    if (acknowledgement) {
      if (t == object_class) continue;
      fits = object_class == 20 ? (t >= 31 && t <= 35) : Object_Type_Fits(object_class, t);
    } else {
      fits = Object_Type_Fits(object_class, t) || (object_class == 10 && t == 11);
    }
    if (!fits) continue;
    if (position > 0 && o.Command_Qualifier != position) continue;
    return n;
  }
  return 0;
}

// Is a time-tagged message with cause 20 or 21 the relay's answer to the
// general command this thread has open? Its function type and information
// number are the command's address, its supplementary information the
// command's return information identifier; the command is still within its
// time.
bool Answers_Open_General_Command(const Asdu_Context& asdu, uint32_t address, uint8_t rii) {
  const Iec_Master_State& st = asdu.State;
  const uint8_t k = st.Command_Controller;
  if (k < 1 || k > Max_Controllers || k != asdu.Slot || st.Last_Command_Controller != k) return false;
  if (st.Last_Command_Type != General_Command || asdu.Thread.Channel().Command_Busy.load() == 0) return false;
  return static_cast<uint32_t>(st.Command.Address) == address && st.Last_Command_Rii == rii;
}

// The relay's acknowledgement of a general command (type 1, cause 20
// positive, 21 negative): the command is confirmed or refused only by it,
// as an IEC 101 station's confirmation does, and the echo is kept in the
// command object. An acknowledgement of no open command (another master's,
// one that came after its command's time) confirms nothing.
void General_Command_Answer(const Asdu_Context& asdu, uint32_t address, std::span<const uint8_t> body,
                            std::vector<int32_t>& scratch) {
  const uint8_t cause = asdu.Header.Cause;
  const uint8_t rii = body[5];
  const int16_t number = asdu.Thread.Controller(asdu.Slot).Number;
  if (!Answers_Open_General_Command(asdu, address, rii)) {
    asdu.Thread.Log("IEC 103 command acknowledgement (return information " + std::to_string(rii) +
                        ") of no open command ignored, from " +
                        Station_Name(asdu.Thread.Channel(), asdu.Thread.Controller(asdu.Slot)),
                    0, 0);
    return;
  }
  const int32_t n = Find_103_Object(Object_Class_Of_103_Type(Time_Tagged_Message), number, address, 0, cause, 0,
                                    scratch);
  const double state = body[0] & 0x03;
  if (cause == iec103_cot::Command_Nack) {
    Command_Refused(asdu, n, C_DC_NA_1, state, Command_Failed);
    return;
  }
  // The Sarvo side's command event, stamped with the execute's time.
  std::optional<TSarvoEventRec> event;
  if (n != 0)
    event = Indication_Event_103(Object_At(n), 'C', state, Local_Time_Tag(asdu.State.Command_Time, Time_Source_Local));
  Command_Carried_Out(asdu, n, C_DC_NA_1, state, Command_Done, event);
}

}  // namespace

uint8_t Object_Class_Of_103_Type(uint8_t type) {
  switch (type) {
    case Time_Tagged_Message: case Time_Tagged_Message_Relative: case Tags: case Private_Single_Point:
    case Private_Single_Point_Time: case Private_Double_Point: case Private_Double_Point_Time:
      return 20;
    case Measurands_I: case Time_Tagged_Measurands: case Measurands_II: return 10;
    case General_Command: case C_SC_NA_1: case C_DC_NA_1: return 31;
    case Private_Integrated_Total: return 60;
    default: return type;
  }
}

Path_103 Path_Of_103_Cause(uint8_t type, uint8_t cause) {
  namespace cot = iec103_cot;
  if (type == Identification &&
      Cause_In(cause, {cot::Reset_Frame_Count_Bit, cot::Reset_Communication_Unit, cot::Start_Restart, cot::Power_On}))
    return Path_103::Identification;
  if (Cause_In(cause, {cot::Spontaneous, cot::Cyclic, cot::Start_Restart, cot::Power_On, cot::Time_Synchronisation,
                       cot::General_Interrogation, cot::Local_Operation, cot::Remote_Operation, cot::Command_Ack,
                       cot::Command_Nack, cot::Generic_Write_Nack, cot::Generic_Read_Valid, cot::Generic_Read_Invalid,
                       cot::Relay_Command_Done}))
    return Path_103::Objects;
  if (Cause_In(cause, {cot::Gi_Termination, cot::Generic_Write_Ack, cot::Generic_Write_Confirm}))
    return Path_103::Confirmations;
  if (cause == cot::Disturbance_Data) return type == Tags ? Path_103::Objects : Path_103::Confirmations;
  return Path_103::Ignored;
}

Asdu_Decode_Result Decode_103_Objects(const Asdu_Context& asdu) {
  Asdu_Decode_Result result;
  const uint8_t type = asdu.Header.Type;
  const uint8_t cause = asdu.Header.Cause;
  const auto length = Element_Length_103(type);
  if (!length) {
    // Without its layout the next element cannot be found: the rest of the
    // ASDU is dropped, what came before it is kept.
    result.Outcome = Asdu_Outcome::Unknown_Type;
    Log_Asdu_Outcome(asdu, result);
    return result;
  }
  const size_t ioa_len = std::min<size_t>(asdu.Thread.Slots[asdu.Slot].IOA_Len, 3);
  platform::ByteReader r(asdu.Elements);
  unsigned count = asdu.Header.Count;
  bool sq = asdu.Header.Sq;
  if (type == Tags) {
    // Tags: the address, the fault number, the number of tags, the tag
    // position; then every tag is an element of its own.
    const auto head = r.Take(ioa_len + 2);
    const auto tags = r.Byte();
    const auto position = r.Take(2);
    if (!head || !tags || !position) {
      result.Outcome = Asdu_Outcome::Truncated;
      Log_Asdu_Outcome(asdu, result);
      return result;
    }
    count = *tags;
    sq = false;
  }
  const uint8_t object_class = Object_Class_Of_103_Type(type);
  const int16_t number = asdu.Thread.Controller(asdu.Slot).Number;
  std::vector<int32_t> scratch;
  uint32_t address = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (!sq || i == 0) {
      const auto a = r.Little_Endian(ioa_len);
      if (!a) {
        result.Outcome = Asdu_Outcome::Truncated;
        break;
      }
      address = *a;
    }
    const auto body = r.Take(*length);
    if (!body) {
      result.Outcome = Asdu_Outcome::Truncated;
      break;
    }
    ++result.Elements;
    if (type == Time_Synchronisation) {
      asdu.State.Ctl[asdu.Slot].Clock_Sync_Sent = 0;
      Clock_From_Rtu(asdu, *body);
      continue;
    }
    if (type == Time_Tagged_Message && (cause == iec103_cot::Command_Ack || cause == iec103_cot::Command_Nack)) {
      General_Command_Answer(asdu, address, *body, scratch);
      continue;
    }
    const int32_t position = sq ? static_cast<int32_t>(i + 1) : 0;
    const int32_t first = Find_103_Object(object_class, number, address, 0, cause, position, scratch);
    if (first == 0) continue;
    const int32_t second = Find_103_Object(object_class, number, address, first, cause, position, scratch);
    for (int32_t n : {first, second}) {
      if (n == 0) continue;
      if (type == C_SC_NA_1 || type == C_DC_NA_1)
        Command_Confirmation(asdu, n, address, *body);
      else
        Decode_Asdu_Private(asdu, n, *body);
    }
  }
  // What was read whole is stored, also when the ASDU ended early.
  asdu.Thread.Values().Store_Unless_Held();
  if (result.Outcome == Asdu_Outcome::Complete && !r.At_End() && type != Tags) result.Outcome = Asdu_Outcome::Extra_Bytes;
  if (Settings.log_level > 1) Log_Asdu_Outcome(asdu, result);
  return result;
}

Asdu_Decode_Result Decode_103_Confirmations(const Asdu_Context& asdu) {
  Asdu_Decode_Result result;
  const uint8_t type = asdu.Header.Type;
  Iec_Master_State& st = asdu.State;
  if (type == Gi_Termination) {
    if (asdu.Header.Cause == iec103_cot::Gi_Termination) {
      // A relay confirms no interrogation: its termination is the end of
      // what was sent, and only then may a returning relay's failure mark
      // be lifted (and the next failure be marked again).
      asdu.Thread.Controller(asdu.Slot).GI_Answered = 1;
      st.Ctl[asdu.Slot].Gi_Sent = 0;
      st.Ctl[asdu.Slot].Gi_Running = 0;
    }
    return result;
  }
  uint8_t kind = 0;
  switch (type) {
    case List_Of_Disturbances: kind = 1; break;
    case Ready_For_Disturbance_Data: kind = 2; break;
    case Ready_For_Tags: kind = 3; break;
    case End_Of_Transmission: kind = 4; break;
    default: return result;
  }
  // Only the first element (its function type) is needed.
  if (asdu.Elements.empty()) {
    result.Outcome = Asdu_Outcome::Truncated;
    if (Settings.log_level > 1) Log_Asdu_Outcome(asdu, result);
    return result;
  }
  st.Dr_Order_Kind = kind;
  st.Dr_Function_Type = asdu.Elements[0];
  st.Dr_Slot = asdu.Slot;  // only the relay that announced it gets the order
  st.Dr_Request = 1;
  result.Elements = 1;
  return result;
}

Asdu_Decode_Result Decode_103_Identification(const Asdu_Context& asdu) {
  Asdu_Decode_Result result;
  const size_t ioa_len = std::min<size_t>(asdu.Thread.Slots[asdu.Slot].IOA_Len, 3);
  // Function type and information number, the compatibility level, eight
  // characters of the maker, four octets of its software.
  platform::ByteReader r(asdu.Elements);
  const auto address = r.Take(ioa_len);
  const auto level = r.Byte();
  const auto text = r.Take(8);
  const auto software = r.Take(4);
  if (!address || !level || !text || !software) {
    result.Outcome = Asdu_Outcome::Truncated;
    Log_Asdu_Outcome(asdu, result);
    return result;
  }
  result.Elements = 1;
  std::string name;
  for (const uint8_t c : *text) name += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  while (!name.empty() && name.back() == ' ') name.pop_back();
  std::string line = "IEC 103 relay identification \"" + name + "\", software";
  for (const uint8_t b : *software) line += " " + platform::Byte_To_Hex(b);
  line += ", compatibility level " + std::to_string(*level) + " (controller, cause) :";
  asdu.Thread.Log(line, asdu.Thread.Controller(asdu.Slot).Number, asdu.Header.Cause);
  // A relay that reset its communication unit, restarted or was powered on
  // lost what it would have told spontaneously meanwhile.
  if (Cause_In(asdu.Header.Cause, {iec103_cot::Reset_Communication_Unit, iec103_cot::Start_Restart,
                                   iec103_cot::Power_On}))
    asdu.State.Ctl[asdu.Slot].Restart_Announced();
  // A relay that restarted ends no command it took before; one that only
  // reset its communication unit may still report one done.
  if (Cause_In(asdu.Header.Cause, {iec103_cot::Start_Restart, iec103_cot::Power_On}))
    Forget_Station_Ends(asdu.Thread, asdu.State, asdu.Slot, Iec_Station_Return::Restarted);
  return result;
}

}  // namespace conc
