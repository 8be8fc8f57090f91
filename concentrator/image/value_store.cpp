#include "concentrator/image/value_store.h"

#include <algorithm>
#include <cmath>

#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/event_ring_signal.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/sarvo_debounce.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/image/server_value_frame.h"
#include "concentrator/image/value_ring.h"

namespace conc {

namespace {

// The polls a change of the object must differ before it is taken: its
// controller's count where the policy debounces, else none (at once).
uint8_t Debounce_Confirmations(const Store_Policy& p, const TObjectRec& o) {
  return p.Debounced ? Sarvo_Confirmations(o.Source_Controller) : 0;
}

// What the object remembers of a value stored (it went up): the band's
// reference and the state the next event is told from, as the policy says.
void Remember_Stored(const Store_Policy& p, TObjectRec& o, double value, bool was_valid) {
  if (p.Band_From_Reported) {
    o.Has_Reported_Value = 1;
    o.Reported_Value = value;
  }
  if (p.Event_State == Event_State_Rule::Every_Stored ||
      (p.Event_State == Event_State_Rule::First_Value && !was_valid))
    o.Last_Event_Value = static_cast<uint8_t>(value);
}

bool Good_Quality(uint16_t q) { return (q & (Quality_Invalid | Quality_Not_Topical)) == 0; }

char Letter_Of(Value_Kind kind) {
  switch (kind) {
    case Value_Kind::Point: return 'D';
    case Value_Kind::Command: return 'C';
    case Value_Kind::Set_Point: return '+';
    case Value_Kind::Analog:
    case Value_Kind::Counter:
    case Value_Kind::Number:
      break;
  }
  return 'A';
}

// An integrated total's sequence octet as the quality the status word
// shows: its invalid and adjusted flags in their places, its carry as an
// overflow. The low five bits count the readings and say nothing of the
// value.
uint16_t Counter_Status_Quality(uint16_t sequence_octet) {
  uint16_t q = sequence_octet & (Quality_Invalid | Quality_Not_Topical);
  if (sequence_octet & 0x20) q |= Quality_Overflow;
  return q;
}

bool Is_Counter(const Decoded_Value& v, const Store_Policy& p) {
  return p.Kind == Value_Kind::Counter || v.Type == 15 || v.Type == 16 || v.Type == 37;
}

// The quality bits a value is compared by: all, but where the policy says
// so not the not-topical bit that a failure mark standing on the object set.
uint16_t Compared_Quality(const Store_Policy& p, const TObjectRec& o) {
  return p.Mark_Not_Compared ? static_cast<uint16_t>(~(o.Failure_Bits & Quality_Not_Topical)) : uint16_t{0xFFFF};
}

// Did the value's quality change what the object says of itself? The
// bits an element carries as its quality (IV, NT, SB, BL, OV), of a
// counter's sequence octet only IV: its other bits count the readings.
bool Quality_Changed(const Decoded_Value& v, const Store_Policy& p, const TObjectRec& o) {
  constexpr uint16_t Said = Quality_Invalid | Quality_Not_Topical | Quality_Substituted | Quality_Blocked |
                            Quality_Overflow;
  const uint16_t bits = (Is_Counter(v, p) ? Quality_Invalid : Said) & Compared_Quality(p, o);
  return ((o.Slot_Quality[o.Slot] ^ v.Quality) & bits) != 0;
}

// Where a station's event stands among the events that station gave the
// object. A station's time tag is compared only with the tags the station
// itself gave, never with a stamp of this concentrator's clock (an
// interrogation answer, an untagged value, a failure or recovery mark): a
// station whose clock was never set, or runs behind ours, would lose real
// events to such a comparison.
enum class Event_Order : uint8_t {
  None,    // no station event with its own time tag
  Repeat,  // the object holds it already: a resent event, a buffer read twice
  Newest,  // the station's newest event
  Older,   // an event the station recorded before its newest one, come late
};

bool Station_Tagged(const TTimeTag& t) { return t.Source != Time_Source_Local; }

// The same time, whatever doubt was cast on it since (an overrun doubts
// the tag of the value it overtook).
bool Same_Time(const TTimeTag& a, const TTimeTag& b) {
  TTimeTag a_as_b = a;
  a_as_b.Source = b.Source;
  return a_as_b == b;
}

// The station's newest event itself is a repeat; a later tag, or the same
// tag with another value or quality, is new (a clock that counts whole
// seconds gives a point that moves on and back within one tag, and taking
// its last move for a repeat would leave the control centre with the wrong
// value; such a station's buffer read twice may go twice, no event is
// lost). An older tag is a repeat where the value ring still holds the same
// event among the station's own; otherwise it is a real event come late.
Event_Order Order_Of(const Decoded_Value& v, const TObjectRec& o) {
  if (!v.Station_Event || !v.Time) return Event_Order::None;
  if (!o.Has_Station_Event) return Event_Order::Newest;
  const TTimeTag& t = *v.Time;
  if (Same_Time(t, o.Station_Time) && v.Value == o.Station_Value && v.Quality == o.Station_Quality)
    return Event_Order::Repeat;
  const int near_year = Local_Time().Year;
  if (Time_Tag_Order(t, near_year) >= Time_Tag_Order(o.Station_Time, near_year)) return Event_Order::Newest;
  for (int s = 1; s <= Value_Slots; ++s)
    if (Station_Tagged(o.Times[s]) && Same_Time(o.Times[s], t) && o.Values[s] == v.Value &&
        o.Slot_Quality[s] == v.Quality)
      return Event_Order::Repeat;
  return Event_Order::Older;
}

// The station spoke: what it said of the quality is its own, and a
// failure mark standing since no longer owns those bits (its recovery must
// not clear an NT the station sent itself).
void Take_Station_Quality(TObjectRec& o, uint16_t quality) {
  o.Failure_Bits = static_cast<uint16_t>(o.Failure_Bits & ~quality);
}

// Whatever the band rule, a change of the quality is a change of the object.
bool Is_New(const Decoded_Value& v, uint8_t cause, const Store_Policy& p, const TObjectRec& o) {
  const double old = o.Values[o.Slot];
  const bool same_quality = ((o.Slot_Quality[o.Slot] ^ v.Quality) & Compared_Quality(p, o)) == 0;
  const bool quality_changed = Quality_Changed(v, p, o);
  const double change = std::fabs(v.Value - Band_Reference(p, o));
  // The band's width, asked only where a rule measures one.
  auto band = [&] { return Band_Width(o, v.Element, cause, v.Value); };
  switch (p.Band) {
    case Band_Rule::Every_Value: return true;
    case Band_Rule::Outside_Band: {
      // Without a band every move is new, a repeat of the value is not.
      const double width = band();
      if (width <= 0) return change > 0 || !same_quality;
      return !(change < width && same_quality);
    }
    case Band_Rule::Beyond_Band: return change > band() || !same_quality;
    case Band_Rule::Reaches_Band: return change >= band() || quality_changed;
    case Band_Rule::Reaches_Band_Or_Moves: {
      const double width = band();
      return (width > 0 ? change >= width : change > 0) || quality_changed;
    }
    case Band_Rule::Value_Differs: return v.Value != old || quality_changed;
    case Band_Rule::Value_Or_Quality_Differs: return v.Value != old || !same_quality;
  }
  return true;
}

// The 12-bit Sarvo word of a converted value on the object's measuring
// range; nullopt without a range.
std::optional<uint16_t> Scaled_Sarvo_Word(const TObjectRec& o, double value, Sarvo_Rounding rounding) {
  if (o.Scale_Max == o.Scale_Min) return std::nullopt;
  const double w = (value - o.Scale_Min) * 4095.0 / (static_cast<double>(o.Scale_Max) - o.Scale_Min);
  if (rounding == Sarvo_Rounding::Nearest) return static_cast<uint16_t>(std::clamp(std::round(w), 0.0, 4095.0));
  if (!(w > 0)) return uint16_t{0};  // below the range, or no number
  return static_cast<uint16_t>(std::min(w, 4095.0));
}

bool Routed_To_Sarvo(TRoutingCode r) {
  return r == TRoutingCode::Iec_To_Svx || r == TRoutingCode::Cor_To_Svx || r == TRoutingCode::Dnp_To_Svx ||
         r == TRoutingCode::Mod_To_Svx;
}

void Give_Sarvo_Image(const TObjectRec& o, const Decoded_Value& v, const Store_Policy& p, double sent,
                      bool with_event) {
  if (!Routed_To_Sarvo(o.Routing)) return;
  const int32_t address = o.Upper_Controllers[1];
  const int32_t point = o.Upper_Address;
  switch (p.Sarvo) {
    case Sarvo_Output::None:
      break;
    case Sarvo_Output::Status_Point:
      if ((v.Value == 1 || v.Value == 2) && address >= 1 && address <= Sarvo_Address_Count && point >= 1 &&
          point <= Sarvo_Point_Count) {
        if (v.Value == 2)
          Clear_Sarvo_Point(static_cast<uint8_t>(address), static_cast<uint8_t>(point), false);
        else
          Set_Sarvo_Point(static_cast<uint8_t>(address), static_cast<uint8_t>(point), false);
      }
      break;
    case Sarvo_Output::Analog_Word:
      if (v.Sarvo_Value) Set_Sarvo_Analog(address, point, static_cast<uint16_t>(*v.Sarvo_Value));
      break;
    case Sarvo_Output::Scaled_Word:
      if (const auto w = Scaled_Sarvo_Word(o, sent, p.Rounding)) Set_Sarvo_Analog(address, point, *w);
      break;
    case Sarvo_Output::Counter:
      if (v.Sarvo_Value) Set_Sarvo_Counter(address, point, *v.Sarvo_Value);
      break;
  }
  if (with_event && p.Passes_Sarvo_Event && v.Sarvo_Event && address >= 1 && address <= Sarvo_Address_Count)
    Add_Sarvo_Event_Stamped(static_cast<uint8_t>(address), *v.Sarvo_Event);
}

double Engineering_Value(const Decoded_Value& v) { return std::isnan(v.Engineering) ? v.Value : v.Engineering; }

// The converted value that goes up: 0 below the object's zero threshold
// (or for no number at all).
double Sent_Value(const TObjectRec& o, const Decoded_Value& v, const Store_Policy& p, bool& below_zero) {
  const double e = Engineering_Value(v);
  below_zero = p.Kind == Value_Kind::Analog && Below_Zero_Threshold(o, e);
  return below_zero ? 0 : e;
}

struct Batch_State {
  std::vector<TServerFrame>& Frames;
  bool Queued = false;
};

// The cause a restated value keeps: the object's state as an interrogation
// would give it, which the upper channels do not send as a change.
constexpr uint8_t Restated_Cause = 20;

// What the object held before a value came: its slot, its status word and
// the failure mark standing on it, with the quality bits that mark set.
struct Held_State {
  uint8_t Slot = 0;
  uint16_t Status = 0;
  uint8_t Failure_Marked = 0;
  uint16_t Failure_Bits = 0;
};

// The status word's mark of a failed device (Store_Mark_One).
constexpr uint16_t Status_Device_Failed = 0x0002;

// A station's late event went up in a slot of its own with its own tag;
// the object's current value stays the newer one it held. It comes back in
// the slot after the late one, as the state an interrogation answers with:
// the upper channels pass it over, and the server, the Sarvo image and the
// lamp of a point, which keep states, get the state back. The station has
// spoken, so a failure mark's bits do not come back with it.
void Restate_Current(const ImageLock& lock, const Decoded_Value& v, const Store_Policy& p, TObjectRec& o,
                     const Held_State& held, Batch_State& batch) {
  bool all_full = false;
  const uint8_t s = Next_Value_Slot(lock, o, all_full);
  const uint16_t status =
      held.Failure_Marked ? static_cast<uint16_t>(held.Status & ~Status_Device_Failed) : held.Status;
  o.Values[s] = o.Values[held.Slot];
  o.Times[s] = o.Times[held.Slot];
  o.Slot_Quality[s] = static_cast<uint16_t>(o.Slot_Quality[held.Slot] & ~held.Failure_Bits);
  o.Slot_Type[s] = o.Slot_Type[held.Slot];
  o.Slot_Cause[s] = Restated_Cause;
  o.Value_Type = o.Slot_Type[s];
  o.Status = status;
  if (p.Kind == Value_Kind::Point) {
    Decoded_Value state = v;
    state.Value = o.Values[s];
    state.Sarvo_Event.reset();
    Give_Sarvo_Image(o, state, p, state.Value, false);
    if (p.Board_Lamp) Queue_Board_Command(lock, o, false, state.Value);
    if (p.Send_Up)
      batch.Frames.push_back(Build_Value_Frame(lock, 'D', static_cast<uint16_t>(status & ~Status_Spontaneous),
                                               v.Object, true, static_cast<float>(state.Value), s, true));
  }
  if (!Routed_To_Sarvo(o.Routing)) {
    batch.Queued = true;
    Queue_Change_Quietly(lock, v.Object, all_full);
  }
}

// Does a new value count into the object's change counter at all? (The
// policy's count rule says which of them do.)
bool Counted(const Store_Policy& p, const Decoded_Value& v) {
  switch (p.Counted) {
    case Counted_Causes::Any: return true;
    case Counted_Causes::Not_Answers: return v.Cause < iec_cot::Station_Interrogation;
    case Counted_Causes::Events: return v.Event;
  }
  return true;
}

// The status bits a version-12 station's normalised value carries.
uint16_t Variant_12_Status(uint8_t type) {
  return (type == iec_type::M_ME_TA_1 || type == iec_type::M_ME_TD_1) ? 0x6000 : 0x4000;
}

// `previous_stored`: the value before it in the batch was stored.
Store_Result Store_One(const ImageLock& lock, const Decoded_Value& v, bool previous_stored, Batch_State& batch) {
  TObjectRec& o = Object_Record(v.Object);
  const Store_Policy p = Policy_Of(o, Element_Applied(o, v.Element, v.Value));
  if (p.Only_After_Stored && !previous_stored) return Store_Result::Refused;
  const uint8_t given_cause =
      Slot_Cause(p, v.Cause, v.Station_Event, (v.Status & Status_Spontaneous) != 0);
  // Outside the causes its band applies to a value is new, with its own cause.
  const bool banded = Band_Applies(p, given_cause);

  // 1. An interrogation's answer that a spontaneous value of the same
  // interrogation overtook.
  const bool answer = Answers_Station_Interrogation(p, v.Cause);
  if (answer && o.Spontaneous_During_Gi) {
    o.Spontaneous_During_Gi = 0;
    Take_Station_Quality(o, v.Quality);
    return Store_Result::Refused;
  }
  if (p.Interrogation_Gate && !answer && v.Interrogation_Running) o.Spontaneous_During_Gi = 1;

  // 2. The band rule (and the Sarvo debounce).
  const bool was_valid = o.Valid != 0;
  const double old = o.Values[o.Slot];
  const bool quality_changed = was_valid && Quality_Changed(v, p, o);
  bool is_new = true;
  bool below_zero = false;
  const uint8_t confirmations = Debounce_Confirmations(p, o);
  if (was_valid) {
    is_new = !banded || Is_New(v, given_cause, p, o);
    if (is_new && confirmations > 0) {
      if (++o.Debounce_Count < confirmations)
        is_new = false;
      else
        o.Debounce_Count = 0;
    }
  }
  if (p.Restarts_Debounce) o.Debounce_Count = 0;
  const Event_Order order = Order_Of(v, o);
  if (was_valid && order == Event_Order::Repeat) {
    // No new event; the station's word on the quality stands all the same.
    if (v.Quality == o.Station_Quality) Take_Station_Quality(o, v.Quality);
    return Store_Result::Not_New;
  }
  if (order == Event_Order::Newest) {
    o.Has_Station_Event = 1;
    o.Station_Time = *v.Time;
    o.Station_Value = v.Value;
    o.Station_Quality = v.Quality;
  }
  const Held_State held{o.Slot, o.Status, o.Failure_Marked, o.Failure_Bits};
  const bool rewrites = p.Slot == Slot_Rule::Current || p.Slot == Slot_Rule::Rewrite;
  if (!is_new && !rewrites) {
    if (p.Changed_Every_Value) o.Changed = 1;
    if (p.Sarvo_Every_Value) Give_Sarvo_Image(o, v, p, Sent_Value(o, v, p, below_zero), false);
    return Store_Result::Not_New;
  }

  // 3. The slot.
  const bool echo = p.Slot == Slot_Rule::Echo;
  const bool kept_as_read = !was_valid && (p.Slot == Slot_Rule::First_As_Read || rewrites);
  bool all_full = false;
  // A first value kept as read takes a slot of its own too: the upper
  // channels' read slots stand on the current one, and only a new slot is
  // one they send; so the control centre learns that the object has a
  // value now.
  const bool advance = p.Slot == Slot_Rule::Next || p.Slot == Slot_Rule::First_As_Read ||
                       (p.Slot == Slot_Rule::Current && is_new) || (p.Slot == Slot_Rule::Rewrite && !was_valid);
  const uint8_t s = advance ? Next_Value_Slot(lock, o, all_full) : o.Slot;

  // 4. What the slot keeps.
  const double sent = Sent_Value(o, v, p, below_zero);
  const bool value_changed = was_valid && v.Value != old;
  o.Values[s] = (p.Slot_Keeps_Zero && below_zero && !kept_as_read) ? 0 : v.Value;
  o.Slot_Quality[s] = v.Quality;
  // The device's own value replaces a failure mark.
  o.Failure_Marked = 0;
  o.Failure_Bits = 0;
  uint8_t cause = kept_as_read ? p.First_Cause : given_cause;
  const Cause_Rule cause_rule = banded ? p.Cause_From : Cause_Rule::Given;
  // A change of the value or of the quality alone is spontaneous.
  if (cause_rule == Cause_Rule::Spontaneous_When_Changed && (value_changed || quality_changed)) cause = 3;
  if (cause_rule == Cause_Rule::Spontaneous_When_New && was_valid) cause = 3;
  if (Answers_Interrogation(cause) && (!was_valid || value_changed || quality_changed)) cause = 3;
  if (!echo) {
    o.Value_Type = v.Type;
    o.Slot_Type[s] = v.Type;
    o.Slot_Cause[s] = cause;
    if (is_new) o.Times[s] = v.Time ? *v.Time : Local_Time_Tag(Local_Time_Now(), Time_Source_Local);
  }
  if (!kept_as_read && is_new && Counted(p, v)) {
    switch (p.Count) {
      case Count_Rule::Always: ++o.Change_Count; break;
      case Count_Rule::Never: break;
      case Count_Rule::When_Value_Differs:
        if (v.Value != old) ++o.Change_Count;
        break;
      case Count_Rule::When_Was_Valid:
        if (was_valid) ++o.Change_Count;
        break;
    }
  }

  // 5. The status word.
  uint16_t status = v.Status;
  switch (p.Status_From) {
    case Status_Rule::Given:
      break;
    case Status_Rule::Iec_Point:
      if ((value_changed || quality_changed) && Good_Quality(v.Quality)) status |= Status_Spontaneous;
      break;
    case Status_Rule::Change:
      status = was_valid ? Status_Spontaneous : 0;
      break;
    case Status_Rule::Limits:
      // The limits see the value as it came; only what is sent is zeroed.
      status = Check_Limits(lock, o, kept_as_read ? 0 : cause, static_cast<float>(Engineering_Value(v)));
      break;
  }
  Map_Quality_Flags(status, p.Kind == Value_Kind::Counter ? Counter_Status_Quality(v.Quality) : v.Quality);
  if (below_zero) status |= Status_Below_Zero_Threshold;
  if (p.Variant_12_Status) status |= Variant_12_Status(v.Type);

  // 6. Upward: the server's frame, the boards, the alarm, the Sarvo image.
  if (p.Send_Up && is_new) {
    const uint16_t kept = o.Status;
    batch.Frames.push_back(Build_Value_Frame(lock, Letter_Of(p.Kind), status, v.Object, true,
                                             static_cast<float>(sent), s, true));
    if (p.Keeps_Status && was_valid) o.Status = kept;
  }
  if (p.Board_State) {
    o.Board_Value = static_cast<float>(sent);
    Set_Board_State_From_Quality(lock, status, o);
  }
  bool outputs = true;
  // Only an ON (above 1) is an alarm.
  const Alarm_Rule alarm = v.Value > 1 ? p.Alarm : Alarm_Rule::None;
  if (alarm == Alarm_Rule::Raise_And_Hold && o.Unacknowledged) {
    outputs = false;  // the alarm still waits for its acknowledgement
  } else if (alarm != Alarm_Rule::None && v.Event) {
    Acknowledge_Delay_Counter = 2;
    o.Unacknowledged = 1;
  }
  if (outputs && p.Board_Lamp) {
    if (v.Event || (value_changed && (status & Status_Spontaneous)))
      Queue_Board_Command(lock, o, true, v.Value);
    else if (!was_valid)
      Queue_Board_Command(lock, o, false, v.Value);
  }
  if (outputs) Give_Sarvo_Image(o, v, p, sent, !kept_as_read);
  if (p.Request_Write_Back) Objects_Write_Back_Request = 1;

  // 7. Valid, the upper channels' marks, the event ring.
  Set_Object_Valid(lock, o, 1);
  if (is_new) o.Changed = 1;
  Mark_Object_For_Upper_Channels(lock, o);
  if (advance && !Routed_To_Sarvo(o.Routing)) {
    batch.Queued = true;
    Queue_Change_Quietly(lock, v.Object, all_full);
  }
  if (!is_new) return Store_Result::Not_New;
  Remember_Stored(p, o, v.Value, was_valid);
  if (order == Event_Order::Older && was_valid && advance) Restate_Current(lock, v, p, o, held, batch);
  return was_valid ? Store_Result::Stored : Store_Result::First_Value;
}

// A mark's frame letter: measured values and counters 'A', binary
// objects 'D'; other objects send nothing.
char Mark_Letter(TObjectType t) {
  if (t == TObjectType::AI || t == TObjectType::II) return 'A';
  if (Is_Binary_Type(t)) return 'D';
  return 0;
}

// The quality bit that says "not topical" in the element a slot of this
// type is sent as: NT in SIQ, DIQ and QDS; in a BCR that bit is CA
// (counter adjusted), so a counter is marked invalid instead.
uint16_t Failure_Bit(uint8_t slot_type) {
  return (slot_type == 15 || slot_type == 16 || slot_type == 37) ? Quality_Invalid : Quality_Not_Topical;
}

void Mark_Board(const ImageLock& lock, const Mark_Policy& m, TObjectRec& o, uint16_t status, double sent) {
  if (m.Board_State && (o.Object_Type == TObjectType::AI || o.Object_Type == TObjectType::II)) {
    o.Board_Value = static_cast<float>(sent);
    Set_Board_State_From_Quality(lock, status, o);
    return;
  }
  if (!m.Board_Lamp_Off || !Board_Mode || !Is_Binary_Type(o.Object_Type)) return;
  if (status & 0x0002) {
    o.Saved_Board_Command = o.Last_Board_Command;
    o.Board_Command = 19;  // dark while its device is failed
  } else if (o.Saved_Board_Command == 64) {
    o.Board_Command = static_cast<uint8_t>(static_cast<int>(std::lround(sent)) | 0x10);
  } else {
    o.Board_Command = o.Saved_Board_Command;
  }
  if (o.Board_Command != 0) Board_Wakeup = 1;
}

// The master that feeds the controller of that number (the first in-use
// one, as a command finds it), by its channel's protocol, and the
// controller's protocol version.
Mark_Policy Mark_Policy_Of_Controller(int16_t number) {
  const TControllerPlace place = Find_Controller_By_Number(number, {});
  if (place.Result == TControllerSearch::Missing) return {};
  const TChannelRec& channel = Channels[static_cast<size_t>(place.Channel)];
  const TChannelProtocol p = channel.Protocol;
  Mark_Source source = Mark_Source::Other;
  if (std::find(Iec_Master_Protocols.begin(), Iec_Master_Protocols.end(), p) != Iec_Master_Protocols.end())
    source = Mark_Source::Iec_Master;
  else if (p == TChannelProtocol::Meter_62056_21 || p == TChannelProtocol::Meter_62056_21_G ||
           p == TChannelProtocol::Meter_62056_21_T)
    source = Mark_Source::Meter_Readout;
  else if (p == TChannelProtocol::Modbus || p == TChannelProtocol::Modbus_Nw || p == TChannelProtocol::Modbus_Tcp)
    source = Mark_Source::Modbus;
  return Mark_Policy_Of(source, channel.Controllers[static_cast<size_t>(place.Slot)].Prot_Ver.load());
}

// The mark policies of a batch's objects: the marks of one batch are
// mostly those of one controller, whose channel is looked up once.
class Mark_Policies {
 public:
  const Mark_Policy& For(const TObjectRec& o) {
    if (!known_ || o.Source_Controller != controller_) {
      policy_ = Mark_Policy_Of_Controller(o.Source_Controller);
      controller_ = o.Source_Controller;
      known_ = true;
    }
    return policy_;
  }

 private:
  bool known_ = false;
  int16_t controller_ = 0;
  Mark_Policy policy_;
};

Store_Result Store_Mark_One(const ImageLock& lock, const Decoded_Mark& mark, Mark_Policies& policies,
                            Batch_State& batch) {
  TObjectRec& o = Object_Record(mark.Object);
  const Mark_Policy& m = policies.For(o);
  if (m.Valid_Only && o.Valid == 0) return Store_Result::Refused;
  const bool failed = mark.Mark == Validity_Mark::Failed;
  if (failed && o.Failure_Marked) return Store_Result::Not_New;  // it says so already
  // An interrogation that ran when the device failed is over: its answer
  // for the object, when the device answers again, is newer than any
  // spontaneous value of that interrogation.
  if (failed) o.Spontaneous_During_Gi = 0;
  if (!failed && m.Keeps_Mark_Until_Value && o.Failure_Marked && !Is_Command_Type(o.Object_Type)) {
    // Its device is back, its value not yet: only the board follows the
    // device; the slot, the status word and the upper side keep the mark.
    const auto restored = static_cast<uint16_t>(o.Status & ~(0x0003 | Status_Below_Zero_Threshold));
    Mark_Board(lock, m, o, restored, Mark_Value(m, o, o.Slot));
    return Store_Result::Not_New;
  }
  const uint8_t old = o.Slot;
  const uint16_t q = o.Slot_Quality[old];
  uint16_t quality = q;
  if (failed) {
    o.Failure_Marked = 1;
    o.Failure_Bits = static_cast<uint16_t>(Failure_Bit(o.Slot_Type[old]) & ~q);
    quality = static_cast<uint16_t>(q | o.Failure_Bits);
  } else {
    quality = static_cast<uint16_t>(q & ~o.Failure_Bits);
    o.Failure_Marked = 0;
    o.Failure_Bits = 0;
  }

  // The slot: a valid object's change of quality is a change like any
  // other, in a new slot; an object without a value yet is only marked.
  const bool new_slot = quality != q && o.Valid != 0;
  uint8_t s = old;
  if (new_slot) {
    bool all_full = false;
    s = Next_Value_Slot(lock, o, all_full);
    o.Values[s] = o.Values[old];
    o.Slot_Quality[s] = quality;
    const uint8_t type = m.Keeps_Slot_Type ? o.Slot_Type[old] : Type_Without_Time(o.Slot_Type[old]);
    o.Slot_Type[s] = type;
    o.Value_Type = type;
    o.Slot_Cause[s] = 3;  // a change of quality goes as a spontaneous change
    o.Times[s] = m.Commands_Keep_Time && Is_Command_Type(o.Object_Type)
                     ? o.Times[old]
                     : Local_Time_Tag(Local_Time_Now(), Time_Source_Local);
    Mark_Object_For_Upper_Channels(lock, o);
    if (!Routed_To_Sarvo(o.Routing)) {
      batch.Queued = true;
      Queue_Change_Quietly(lock, mark.Object, all_full);
    }
  } else {
    o.Slot_Quality[s] = quality;
  }

  // The status word: low bits 2 while the device is failed.
  uint16_t status = static_cast<uint16_t>(o.Status & ~(0x0003 | Status_Below_Zero_Threshold));
  if (failed) status |= Status_Device_Failed;
  double sent = Mark_Value(m, o, s);
  if (o.Object_Type == TObjectType::AI && Below_Zero_Threshold(o, sent)) {
    sent = 0;
    status |= Status_Below_Zero_Threshold;
  }
  // The server's status word says not topical for a failed device
  // whichever bit the element carries.
  const uint16_t frame_status = failed ? static_cast<uint16_t>(status | Status_Not_Topical) : status;
  if (const char letter = Mark_Letter(o.Object_Type); letter != 0)
    batch.Frames.push_back(Build_Value_Frame(lock, letter, frame_status, mark.Object, m.Send_Object_Time,
                                             static_cast<float>(sent), s, true));
  Mark_Board(lock, m, o, status, sent);
  o.Status = status;
  o.Changed = 1;
  return new_slot ? Store_Result::Stored : Store_Result::Not_New;
}

class Image_Store final : public Value_Sink {
 public:
  void Store(std::span<const Decoded_Value> values, std::span<Store_Result> results) override {
    std::vector<TServerFrame> frames;
    frames.reserve(values.size());
    Batch_State batch{frames};
    {
      auto lock = Lock_Image();
      bool previous_stored = true;
      for (size_t i = 0; i < values.size(); ++i) {
        const Decoded_Value& v = values[i];
        Store_Result r = Store_Result::Refused;
        if (v.Object >= 1 && v.Object <= Object_Count) r = Store_One(lock, v, previous_stored, batch);
        previous_stored = Was_Stored(r);
        if (i < results.size()) results[i] = r;
      }
    }
    // The watchers read the ring under the lock: woken after it is free,
    // they do not wait for it at once.
    if (batch.Queued) Signal_Event_Ring_Watchers();
    Deliver_Value_Frames(frames);
  }
};

}  // namespace

Store_Result Store_Under_Lock(const ImageLock& lock, const Decoded_Value& v, std::vector<TServerFrame>& frames) {
  if (v.Object < 1 || v.Object > Object_Count) return Store_Result::Refused;
  Batch_State batch{frames};
  const Store_Result r = Store_One(lock, v, true, batch);
  // Under the lock, as Queue_Object_Event does: the watchers' lock comes
  // after the image's.
  if (batch.Queued) Signal_Event_Ring_Watchers();
  return r;
}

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

void Store_Marks(std::span<const Decoded_Mark> marks, std::span<Store_Result> results) {
  std::vector<TServerFrame> frames;
  frames.reserve(marks.size());
  Batch_State batch{frames};
  {
    auto lock = Lock_Image();
    Mark_Policies policies;
    for (size_t i = 0; i < marks.size(); ++i) {
      Store_Result r = Store_Result::Refused;
      if (marks[i].Object >= 1 && marks[i].Object <= Object_Count)
        r = Store_Mark_One(lock, marks[i], policies, batch);
      if (i < results.size()) results[i] = r;
    }
  }
  if (batch.Queued) Signal_Event_Ring_Watchers();
  Deliver_Value_Frames(frames);
}

Value_Sink& Image_Value_Store() {
  static Image_Store store;
  return store;
}

void Value_Batch::Flush() {
  if (values_.empty()) return;
  sink_->Store(values_);
  values_.clear();
}

}  // namespace conc
