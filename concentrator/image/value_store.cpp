#include "concentrator/image/value_store.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "concentrator/codecs/iec/iec_element_types.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/image/address_type.h"
#include "concentrator/image/event_ring_signal.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/sarvo_debounce.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/image/server_value_frame.h"
#include "concentrator/image/value_ring.h"
#include "concentrator/settings/log_files.h"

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

// The quality bits a value is compared by: all, but where the policy says
// so not the not-topical bit that a failure mark standing on the object set.
uint16_t Compared_Quality(const Store_Policy& p, const TObjectRec& o) {
  return p.Mark_Not_Compared ? static_cast<uint16_t>(~(o.Failure_Bits & Quality_Not_Topical)) : uint16_t{0xFFFF};
}

// Did the value's quality change what the object says of itself? Every
// bit of the element is its station's (iec_element_types.h): a reserved
// bit of the quality octet, a step position's transient bit, a count's
// sequence number, carry and adjusted bits as much as IV, NT, SB, BL and
// OV. A station that sets or clears any of them has told something new.
bool Quality_Changed(const Decoded_Value& v, const Store_Policy& p, const TObjectRec& o) {
  return ((o.Slot_Quality[o.Slot] ^ v.Quality) & Compared_Quality(p, o)) != 0;
}

// Whatever the band rule, a change of the quality is a change of the object.
bool Is_New(const Decoded_Value& v, uint8_t cause, const Store_Policy& p, const TObjectRec& o) {
  const double old = o.Values[o.Slot];
  const bool quality_changed = Quality_Changed(v, p, o);
  const bool same_quality = !quality_changed;
  const double change = std::fabs(v.Value - Band_Reference(p, o));
  // The band's width, asked only where a rule measures one.
  auto band = [&] { return Band_Width(o, v.Element, cause, v.Value); };
  switch (p.Band) {
    case Band_Rule::Every_Value: return true;
    case Band_Rule::Never: return false;
    case Band_Rule::Quality_Differs: return !same_quality;
    // Without a band (a width of 0 or less) every move is new, a repeat of
    // the value is not: a device polled many times a second must not make
    // each poll a change.
    case Band_Rule::Outside_Band: {
      const double width = band();
      if (width <= 0) return change > 0 || !same_quality;
      return !(change < width && same_quality);
    }
    case Band_Rule::Beyond_Band: return change > std::max(band(), 0.0) || !same_quality;
    case Band_Rule::Reaches_Band: {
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

// What the Sarvo image of the object's Sarvo address gets of a value.
struct Sarvo_Delivery {
  enum class Part : uint8_t { None, Point_Set, Point_Cleared, Analog_Word, Counter };
  Part What = Part::None;
  int32_t Address = 0;
  int32_t Point = 0;
  uint32_t Value = 0;  // the analog word or the counter
  std::optional<TSarvoEventRec> Event;
};

Sarvo_Delivery Sarvo_Delivery_Of(const TObjectRec& o, const Decoded_Value& v, const Store_Policy& p, double sent,
                                 bool with_event) {
  Sarvo_Delivery d;
  if (!Routed_To_Sarvo(o.Routing)) return d;
  d.Address = o.Upper_Controllers[1];
  d.Point = o.Upper_Address;
  const bool address_known = d.Address >= 1 && d.Address <= Sarvo_Address_Count;
  switch (p.Sarvo) {
    case Sarvo_Output::None:
      break;
    case Sarvo_Output::Status_Point:
      if ((v.Value == 1 || v.Value == 2) && address_known && d.Point >= 1 && d.Point <= Sarvo_Point_Count)
        d.What = v.Value == 2 ? Sarvo_Delivery::Part::Point_Cleared : Sarvo_Delivery::Part::Point_Set;
      break;
    case Sarvo_Output::Analog_Word:
      if (v.Sarvo_Value) {
        d.What = Sarvo_Delivery::Part::Analog_Word;
        d.Value = static_cast<uint16_t>(*v.Sarvo_Value);
      }
      break;
    case Sarvo_Output::Scaled_Word:
      if (const auto w = Scaled_Sarvo_Word(o, sent, p.Rounding)) {
        d.What = Sarvo_Delivery::Part::Analog_Word;
        d.Value = *w;
      }
      break;
    case Sarvo_Output::Counter:
      if (v.Sarvo_Value) {
        d.What = Sarvo_Delivery::Part::Counter;
        d.Value = *v.Sarvo_Value;
      }
      break;
  }
  if (with_event && p.Passes_Sarvo_Event && v.Sarvo_Event && address_known) d.Event = v.Sarvo_Event;
  return d;
}

void Deliver_To_Sarvo_Image(const Sarvo_Delivery& d) {
  switch (d.What) {
    case Sarvo_Delivery::Part::None:
      break;
    case Sarvo_Delivery::Part::Point_Set:
      Set_Sarvo_Point(static_cast<uint8_t>(d.Address), static_cast<uint8_t>(d.Point), false);
      break;
    case Sarvo_Delivery::Part::Point_Cleared:
      Clear_Sarvo_Point(static_cast<uint8_t>(d.Address), static_cast<uint8_t>(d.Point), false);
      break;
    case Sarvo_Delivery::Part::Analog_Word:
      Set_Sarvo_Analog(d.Address, d.Point, static_cast<uint16_t>(d.Value));
      break;
    case Sarvo_Delivery::Part::Counter:
      Set_Sarvo_Counter(d.Address, d.Point, d.Value);
      break;
  }
  if (d.Event) Add_Sarvo_Event_Stamped(static_cast<uint8_t>(d.Address), *d.Event);
}

double Engineering_Value(const Decoded_Value& v) { return std::isnan(v.Engineering) ? v.Value : v.Engineering; }

// The converted value that goes up: 0 below the object's zero threshold
// (or for no number at all).
double Sent_Value(const TObjectRec& o, const Decoded_Value& v, const Store_Policy& p, bool& below_zero) {
  const double e = Engineering_Value(v);
  below_zero = p.Kind == Value_Kind::Analog && Below_Zero_Threshold(o, e);
  return below_zero ? 0 : e;
}

// Does a new value count into the object's change counter at all? (The
// policy's count rule says which of them do.)
bool Counted(const Store_Policy& p, const Decoded_Value& v, uint8_t cause) {
  switch (p.Counted) {
    case Counted_Causes::Any: return true;
    case Counted_Causes::Not_Answers: return cause < iec_cot::Station_Interrogation;
    case Counted_Causes::Events: return v.Event;
  }
  return true;
}

// The status bits a version-12 station's normalised value carries.
uint16_t Variant_12_Status(uint8_t type) {
  return (type == iec_type::M_ME_TA_1 || type == iec_type::M_ME_TD_1) ? 0x6000 : 0x4000;
}

// Does the policy's count rule count a counted value?
bool Count_Rule_Counts(Count_Rule rule, bool value_differs, bool was_valid) {
  switch (rule) {
    case Count_Rule::Always: return true;
    case Count_Rule::Never: return false;
    case Count_Rule::When_Value_Differs: return value_differs;
    case Count_Rule::When_Was_Valid: return was_valid;
  }
  return false;
}

// Where a value's slot entry goes.
enum class Slot_Choice : uint8_t {
  None,     // nothing is written: refused, or not new
  Next,     // a slot of its own, which the upper channels send
  Current,  // over the current slot: a rewrite, an echo
};

// A value's lamp on the mimic board.
enum class Lamp_Order : uint8_t { None, State, Event };

// What one decoded value does to its object, decided from the object's
// policy, the value and what the object holds before anything is written
// (Decide_Value), then carried out in one place (Apply_Value). Why a value
// went up with its cause and status word is read in Decide_Value alone.
struct Value_Decision {
  Store_Result Result = Store_Result::Not_New;

  // The object's own state afterwards.
  uint8_t Spontaneous_During_Gi = 0;
  uint8_t Last_Letter = 0;
  uint8_t Debounce_Count = 0;
  uint16_t Failure_Bits = 0;
  uint8_t Failure_Marked = 0;
  bool Last_Station_Event = false;  // the value becomes the station's last event
  bool Changed = false;             // the object's windows show it anew

  // The value slot.
  Slot_Choice Slot = Slot_Choice::None;
  Slot_Entry Entry;
  Slot_Write Write;

  // What goes up and out, in the order it goes.
  uint16_t Status = 0;        // the status word
  double Sent = 0;            // the converted value that goes up
  char Frame_Letter = 0;      // the upper server's frame; 0: none
  bool Frame_Object_Time = true;  // the frame carries the slot's time tag, else the time it is sent
  bool Frame_Converted = true;    // the frame carries Sent and Status as they are (Store_Policy::Frame_Raw)
  bool Keeps_Status = false;  // the object's status word stays as it was after the frame
  bool Board_State = false;
  bool Raises_Alarm = false;
  Lamp_Order Lamp = Lamp_Order::None;
  Sarvo_Delivery Sarvo;
  bool Write_Back = false;
  bool Makes_Valid = true;   // the object holds a value now (Store_Policy::Keeps_Validity)
  bool Queued = false;       // the change goes into the object event ring
  uint16_t Held_Status = 0;  // the object's status word before the value
};

// The station spoke: what it said of the quality is its own, and a
// failure mark standing since no longer owns those bits (its recovery must
// not clear an NT the station sent itself).
uint16_t Station_Quality_Taken(const TObjectRec& o, uint16_t quality) {
  return static_cast<uint16_t>(o.Failure_Bits & ~quality);
}

// What the steps of a decision read of the value against its object, found
// once before anything is decided.
struct Value_Reading {
  uint8_t Given_Cause = 0;        // the device's cause as its policy reads it (Station_Cause)
  uint8_t Cause = 0;              // that cause as the slot keeps it (Slot_Cause)
  bool Station_Event = false;     // the station's own event with its own tag (Is_Station_Event)
  bool Banded = false;            // the policy's band applies to a value of that cause
  bool Was_Valid = false;         // the object held a value
  double Old = 0;                 // the current slot's value
  bool Value_Changed = false;     // a valid object's value moved
  bool Quality_Changed = false;   // a valid object's quality moved (Quality_Changed)
  // The value is the current slot's and its quality word is not, whether
  // the object held a value or not.
  bool Quality_Word_Alone = false;
  bool Kept_As_Read = false;      // a first value the policy keeps as read
  bool Is_New = true;             // step 2's finding
  bool Below_Zero = false;        // the converted value is below the zero threshold
};

// A value that is not new still rewrites the current slot (Courier).
bool Rewrites(const Store_Policy& p) { return p.Slot == Slot_Rule::Current || p.Slot == Slot_Rule::Rewrite; }

Value_Reading Read_Value(const Decoded_Value& v, const Store_Policy& p, const TObjectRec& o) {
  Value_Reading r;
  r.Given_Cause = Station_Cause(p, v.Cause, v.Full_Time_Tag);
  r.Station_Event = Is_Station_Event(p, r.Given_Cause, v.Time);
  r.Cause = Slot_Cause(p, r.Given_Cause, r.Station_Event, v.Quality);
  // Outside the causes its band applies to a value is new, with its own cause.
  r.Banded = Band_Applies(p, r.Cause);
  r.Was_Valid = o.Valid != 0;
  r.Old = o.Values[o.Slot];
  r.Value_Changed = r.Was_Valid && v.Value != r.Old;
  r.Quality_Changed = r.Was_Valid && Quality_Changed(v, p, o);
  r.Quality_Word_Alone = v.Value == r.Old && v.Quality != o.Slot_Quality[o.Slot];
  r.Kept_As_Read = !r.Was_Valid && (p.Slot == Slot_Rule::First_As_Read || Rewrites(p));
  return r;
}

// 1. The interrogation gate: an answer to the station's interrogation that
// a spontaneous value of the same interrogation overtook is refused (true).
bool Overtaken_Answer(const Decoded_Value& v, const Store_Policy& p, const TObjectRec& o, const Value_Reading& r,
                      Value_Decision& d) {
  if (!Answers_Station_Interrogation(p, r.Given_Cause) || !o.Spontaneous_During_Gi) return false;
  d.Spontaneous_During_Gi = 0;
  d.Failure_Bits = Station_Quality_Taken(o, v.Quality);
  d.Result = Store_Result::Refused;
  return true;
}

// A value other than an answer while the station's interrogation runs is
// newer than the answer to come, which it overtakes. A repeat of an event
// the object holds is not: it is history, which the answer follows.
void Mark_Overtaking(const Decoded_Value& v, const Store_Policy& p, const Value_Reading& r, Value_Decision& d) {
  if (p.Interrogation_Gate && v.Interrogation_Running && !Answers_Station_Interrogation(p, r.Given_Cause))
    d.Spontaneous_During_Gi = 1;
}

// A station's event that repeats one the object holds: the station's order
// says (Repeats_Station_Event). The store checks a valid object's events,
// and an object's restored value until the station sent its first event.
bool Repeats_Held_Event(const Decoded_Value& v, const TObjectRec& o, const Value_Reading& r) {
  if (!r.Station_Event || (!r.Was_Valid && o.Has_Station_Event)) return false;
  return Repeats_Station_Event(o, *v.Time, v.Value, v.Quality);
}

// 2. The band rule and the Sarvo debounce: is the value new? (A first
// value always is, unless its rule takes none.)
bool New_By_Band(const Decoded_Value& v, const Store_Policy& p, const TObjectRec& o, const Value_Reading& r,
                 Value_Decision& d) {
  if (p.Band == Band_Rule::Never) return false;
  bool is_new = true;
  if (r.Was_Valid) {
    is_new = !r.Banded || Is_New(v, r.Cause, p, o);
    const uint8_t confirmations = Debounce_Confirmations(p, o);
    if (is_new && confirmations > 0) {
      if (++d.Debounce_Count < confirmations)
        is_new = false;
      else
        d.Debounce_Count = 0;
    }
  }
  if (p.Restarts_Debounce) d.Debounce_Count = 0;
  return is_new;
}

// 3. The slot: the next value slot, or the current one for a value that
// rewrites it or is an echo. A first value kept as read takes a slot of
// its own too: the upper channels' read slots stand on the current one,
// and only a new slot is one they send; so the control centre learns that
// the object has a value now.
Slot_Choice Slot_Taken(const Store_Policy& p, const Value_Reading& r) {
  const bool advance = p.Slot == Slot_Rule::Next || p.Slot == Slot_Rule::First_As_Read ||
                       (p.Slot == Slot_Rule::Current && r.Is_New) || (p.Slot == Slot_Rule::Rewrite && !r.Was_Valid) ||
                       (p.Slot == Slot_Rule::First_Over_Current && r.Was_Valid);
  return advance ? Slot_Choice::Next : Slot_Choice::Current;
}

// The cause that goes up with the value (step 4).
uint8_t Cause_Sent(const Store_Policy& p, const Value_Reading& r) {
  uint8_t cause = r.Kept_As_Read ? p.First_Cause : r.Cause;
  const Cause_Rule rule = r.Banded ? p.Cause_From : Cause_Rule::Given;
  // A change of the value or of the quality alone is spontaneous, and so is
  // an object's first value: until it came the control centres were told
  // the object is not topical, whatever cause the station gave it.
  const bool changes_the_object = !r.Was_Valid || r.Value_Changed || r.Quality_Changed;
  if (rule == Cause_Rule::Spontaneous_When_Changed && changes_the_object) cause = 3;
  if (rule == Cause_Rule::Spontaneous_When_New && r.Was_Valid) cause = 3;
  if (rule == Cause_Rule::Spontaneous_When_Value_Changed && r.Value_Changed) cause = 3;
  if (rule == Cause_Rule::Periodic_When_Quality_Alone && r.Quality_Word_Alone) cause = iec_cot::Periodic;
  cause = Answer_Cause(cause, changes_the_object);
  return cause;
}

// 4. What the slot keeps. A value that takes a slot of its own is new and
// no echo, so what it leaves as it was is the current slot's; an echo
// only confirms the value: the slot keeps its type, cause and time.
void Fill_Slot(const Decoded_Value& v, const Store_Policy& p, const TObjectRec& o, const Value_Reading& r,
               uint8_t cause, Value_Decision& d) {
  const bool echo = p.Slot == Slot_Rule::Echo || p.Slot == Slot_Rule::Set_By_Hand;
  const Slot_Entry current = Slot_Entry_Of(o, o.Slot);
  d.Entry.Value = (p.Slot_Keeps_Zero && r.Below_Zero && !r.Kept_As_Read) ? 0 : v.Value;
  d.Entry.Quality = p.Slot == Slot_Rule::Set_By_Hand ? current.Quality : v.Quality;
  // The device's own value replaces a failure mark.
  d.Failure_Marked = 0;
  d.Failure_Bits = 0;
  d.Entry.Type = p.Slot == Slot_Rule::Echo ? current.Type : v.Type;
  if (!echo && p.First_Value_Untimed && !r.Was_Valid) d.Entry.Type = Type_Without_Time(v.Type);
  d.Entry.Cause = echo ? current.Cause : cause;
  d.Entry.Time = current.Time;
  if (!echo && r.Is_New) d.Entry.Time = v.Time ? *v.Time : Local_Time_Tag(Local_Time_Now(), Time_Source_Local);
  d.Write.Sets_Value_Type = p.Slot != Slot_Rule::Echo;
  d.Write.Marks_Upper_Channels = !p.Rewrite_Unreported || d.Slot == Slot_Choice::Next;
  d.Write.Counted = !r.Kept_As_Read && r.Is_New && Counted(p, v, r.Given_Cause) &&
                    Count_Rule_Counts(p.Count, v.Value != r.Old, r.Was_Valid);
}

// 5. The status word.
uint16_t Status_Word(const ImageLock& lock, const Decoded_Value& v, const Store_Policy& p, const TObjectRec& o,
                     const Value_Reading& r, uint8_t cause) {
  uint16_t status = 0;
  switch (p.Status_From) {
    case Status_Rule::Quality:
      break;
    case Status_Rule::Iec_Point:
      if (Iec_Event(p, r.Given_Cause, r.Station_Event, v.Quality)) status = Status_Spontaneous;
      if ((r.Value_Changed || r.Quality_Changed) && Good_Quality(v.Quality)) status |= Status_Spontaneous;
      break;
    case Status_Rule::Event_Cause:
      if (Is_Event_Cause(r.Given_Cause)) status = Status_Spontaneous;
      break;
    case Status_Rule::Spontaneous:
      status = Status_Spontaneous;
      break;
    case Status_Rule::Change:
      status = r.Was_Valid ? Status_Spontaneous : 0;
      break;
    case Status_Rule::Value_Change:
      status = r.Value_Changed ? Status_Spontaneous : 0;
      break;
    case Status_Rule::Quality_Word:
      return static_cast<uint16_t>(v.Quality | Status_Spontaneous);
    case Status_Rule::Limits:
      // The limits see the value as it came; only what is sent is zeroed.
      status = Check_Limits(lock, o, !r.Kept_As_Read && Is_Event_Cause(cause),
                            static_cast<float>(Engineering_Value(v)));
      break;
  }
  Map_Quality_Flags(status, p.Kind == Value_Kind::Counter ? Counter_Status_Quality(v.Quality) : v.Quality);
  if (r.Below_Zero) status |= Status_Below_Zero_Threshold;
  if (p.Variant_12_Status) status |= Variant_12_Status(v.Type);
  return static_cast<uint16_t>(status | p.Status_Bits);
}

// The upper server's frame of a value whose slot has the type `type`.
void Decide_Frame(const Store_Policy& p, const Value_Reading& r, uint8_t type, Value_Decision& d) {
  d.Frame_Letter = Letter_Of(p.Kind);
  d.Keeps_Status = p.Keeps_Status && r.Was_Valid;
  d.Frame_Object_Time = !p.Frame_Time_By_Type || Type_Without_Time(type) != type;
  d.Frame_Converted = !p.Frame_Raw;
}

// 6. Upward: the server's frame, the boards, the alarm, the Sarvo image.
void Decide_Outputs(const Decoded_Value& v, const Store_Policy& p, const TObjectRec& o, const Value_Reading& r,
                    Value_Decision& d) {
  if (p.Send_Up && (r.Is_New || p.Frame_Every_Value)) Decide_Frame(p, r, d.Entry.Type, d);
  d.Board_State = p.Board_State;
  bool outputs = true;
  const bool event = Is_Event(p, r.Given_Cause, v.Event);
  // Only an ON (above 1) is an alarm.
  const Alarm_Rule alarm = v.Value > 1 ? p.Alarm : Alarm_Rule::None;
  if (alarm == Alarm_Rule::Raise_And_Hold && o.Unacknowledged) {
    outputs = false;  // the alarm still waits for its acknowledgement
  } else if (alarm != Alarm_Rule::None && event) {
    d.Raises_Alarm = true;
  }
  if (outputs && p.Board_Lamp) {
    if (event || (r.Value_Changed && (d.Status & Status_Spontaneous)))
      d.Lamp = Lamp_Order::Event;
    else if (!r.Was_Valid)
      d.Lamp = Lamp_Order::State;
  }
  if (outputs) d.Sarvo = Sarvo_Delivery_Of(o, v, p, d.Sent, !r.Kept_As_Read);
  d.Write_Back = p.Request_Write_Back;
  d.Makes_Valid = !p.Keeps_Validity;
}

// What a value that is not new still does where its policy says so: the
// object's windows show the poll, the Sarvo image takes the value, the
// upper server hears it.
void Decide_Not_New(const ImageLock& lock, const Decoded_Value& v, const Store_Policy& p, const TObjectRec& o,
                    const Value_Reading& r, Value_Decision& d) {
  d.Changed = p.Changed_Every_Value;
  if (p.Sarvo_Every_Value) d.Sarvo = Sarvo_Delivery_Of(o, v, p, d.Sent, false);
  if (p.Send_Up && p.Frame_Every_Value) {
    d.Status = Status_Word(lock, v, p, o, r, Cause_Sent(p, r));
    Decide_Frame(p, r, v.Type, d);
  }
}

// `previous_stored`: the value before it in the batch was stored. Reads
// the object, writes nothing; each numbered step of the store's recipe
// (value_store.h) is one routine above.
Value_Decision Decide_Value(const ImageLock& lock, const Decoded_Value& v, const Store_Policy& p,
                            const TObjectRec& o, bool previous_stored) {
  Value_Decision d;
  d.Spontaneous_During_Gi = o.Spontaneous_During_Gi;
  d.Debounce_Count = o.Debounce_Count;
  d.Failure_Bits = o.Failure_Bits;
  d.Failure_Marked = o.Failure_Marked;
  // A lettered bit's state, stored or not: the bit's next set is told from it.
  d.Last_Letter = p.Event_State == Event_State_Rule::Letter ? static_cast<uint8_t>(v.Value) : o.Last_Letter;
  if (p.Only_After_Stored && !previous_stored) {
    d.Result = Store_Result::Refused;
    return d;
  }
  Value_Reading r = Read_Value(v, p, o);
  if (Overtaken_Answer(v, p, o, r, d)) return d;
  if (Repeats_Held_Event(v, o, r)) {
    // No new event; the station's word on the quality stands all the same.
    // A restored value the station sent again is its newest event now.
    if (o.Has_Station_Event && v.Quality == o.Station_Quality) d.Failure_Bits = Station_Quality_Taken(o, v.Quality);
    d.Last_Station_Event = !o.Has_Station_Event;
    return d;
  }
  Mark_Overtaking(v, p, r, d);
  r.Is_New = New_By_Band(v, p, o, r, d);
  d.Last_Station_Event = r.Station_Event;
  d.Held_Status = o.Status;
  d.Sent = Sent_Value(o, v, p, r.Below_Zero);
  if (!r.Is_New && !Rewrites(p)) {
    // The device spoke again: a failure mark that set no bit of its own
    // (its element has no quality, or the device had said it already)
    // has nothing to take back, and the value held is the device's word
    // again, new or not.
    if (d.Failure_Bits == 0) d.Failure_Marked = 0;
    Decide_Not_New(lock, v, p, o, r, d);
    return d;
  }
  d.Slot = Slot_Taken(p, r);
  const uint8_t cause = Cause_Sent(p, r);
  Fill_Slot(v, p, o, r, cause, d);
  d.Status = Status_Word(lock, v, p, o, r, cause);
  Decide_Outputs(v, p, o, r, d);
  // 7. The change into the object event ring, unless it goes to the Sarvo
  // side (and its policy sends it to the ring all the same). A first value
  // over the current slot is a change all the same.
  d.Changed = r.Is_New;
  const bool first_over_current = p.Slot == Slot_Rule::First_Over_Current && !r.Was_Valid;
  d.Queued = (d.Slot == Slot_Choice::Next || first_over_current) &&
             (p.Queued_Whatever_Routing || !Routed_To_Sarvo(o.Routing));
  if (r.Is_New) d.Result = r.Was_Valid ? Store_Result::Stored : Store_Result::First_Value;
  return d;
}

// The upper server's frame of the value in `slot`, sent after the lock is
// released; none while Standby (the partner sends it).
void Queue_Frame(const ImageLock& lock, const Decoded_Value& v, const Value_Decision& d, uint8_t slot,
                 Store_Batch& batch) {
  const TServerFrame frame = Build_Value_Frame(lock, d.Frame_Letter, d.Status, v.Object, d.Frame_Object_Time,
                                               static_cast<float>(d.Sent), slot, d.Frame_Converted);
  if (frame.Length != 0) batch.Frames.push_back(frame);
}

// Carries out a decision: the object's state and its slot, then the
// outputs each once, in the order the upper side sees them.
void Apply_Value(const ImageLock& lock, const Decoded_Value& v, const Store_Policy& p, TObjectRec& o,
                 const Value_Decision& d, Store_Batch& batch) {
  o.Spontaneous_During_Gi = d.Spontaneous_During_Gi;
  o.Debounce_Count = d.Debounce_Count;
  o.Failure_Bits = d.Failure_Bits;
  o.Failure_Marked = d.Failure_Marked;
  o.Last_Letter = d.Last_Letter;
  if (d.Last_Station_Event) {
    o.Has_Station_Event = 1;
    o.Station_Time = *v.Time;
    o.Station_Value = v.Value;
    o.Station_Quality = v.Quality;
  }
  if (d.Slot == Slot_Choice::None) {
    if (d.Changed) o.Changed = 1;
    if (d.Frame_Letter != 0) Queue_Frame(lock, v, d, o.Slot, batch);
    Deliver_To_Sarvo_Image(d.Sarvo);
    return;
  }

  bool all_full = false;
  uint8_t s = o.Slot;
  if (d.Slot == Slot_Choice::Next)
    s = Write_Next_Slot(lock, o, d.Entry, d.Write, all_full);
  else
    Write_Current_Slot(lock, o, d.Entry, d.Write);
  if (d.Frame_Letter != 0) {
    Queue_Frame(lock, v, d, s, batch);
    if (d.Keeps_Status) o.Status = d.Held_Status;
  }
  if (d.Board_State) {
    o.Board_Value = static_cast<float>(d.Sent);
    Set_Board_State_From_Quality(lock, d.Status, o);
  }
  if (d.Raises_Alarm) {
    Acknowledge_Delay_Counter = 2;
    o.Unacknowledged = 1;
  }
  if (d.Lamp != Lamp_Order::None) Queue_Board_Command(lock, o, d.Lamp == Lamp_Order::Event, v.Value);
  Deliver_To_Sarvo_Image(d.Sarvo);
  if (d.Write_Back) Objects_Write_Back_Request = 1;
  if (d.Makes_Valid) Set_Object_Valid(lock, o, 1);
  if (d.Changed) o.Changed = 1;
  if (d.Queued) {
    batch.Queued = true;
    Queue_Change_Quietly(lock, v.Object, all_full);
  }
  if (d.Result == Store_Result::Stored || d.Result == Store_Result::First_Value)
    Remember_Stored(p, o, v.Value, d.Result == Store_Result::Stored);
}

// The value in the type the object's address has (address_type.h); none
// where no value of its element fits it.
std::optional<Decoded_Value> In_Held_Type(const ImageLock& lock, TObjectRec& o, const Decoded_Value& given) {
  Typed_Value t{given.Type, given.Value, given.Quality};
  const Type_Fit fit = Fit_To_Held_Type(o.Value_Type, t);
  Note_Type_Mismatch(lock, o, given.Type, fit);
  if (fit == Type_Fit::Refused) return std::nullopt;
  Decoded_Value v = given;
  v.Type = t.Type;
  v.Value = t.Value;
  v.Quality = t.Quality;
  return v;
}

// The masters that store their points as the object's TUUP types them
// (BI_SGL a single point, BI_DBL a double point, whatever the device
// sends): an IEC 101 or 104 station's decoders and an IEC 103 relay's.
bool Tuup_Types_Points(Element_Kind element) {
  using enum Element_Kind;
  switch (element) {
    case Iec_Point: case Iec_Momentary_Off: case Iec_Point_Variant_4: case Iec_Momentary_Off_Variant_4:
    case Iec103_Point: case Iec103_Momentary_Off:
      return true;
    default:
      return false;
  }
}

Store_Result Store_One(const ImageLock& lock, const Decoded_Value& given, bool previous_stored, Store_Batch& batch) {
  TObjectRec& o = Object_Record(given.Object);
  const std::optional<Decoded_Value> held = In_Held_Type(lock, o, given);
  if (!held) return Store_Result::Refused;
  const Decoded_Value& v = *held;
  const Store_Policy p = Policy_Of(o, Element_Applied(o, v.Element, v.Value));
  const uint8_t type_before = o.Value_Type;
  const Value_Decision d = Decide_Value(lock, v, p, o, previous_stored);
  Apply_Value(lock, v, p, o, d, batch);
  if (type_before == 0 && o.Value_Type != 0) Note_First_Type(lock, o, Tuup_Types_Points(v.Element));
  return d.Result;
}

class Image_Store final : public Value_Sink {
 public:
  void Store(std::span<const Decoded_Value> values, std::span<Store_Result> results) override {
    std::vector<TServerFrame> frames;
    frames.reserve(values.size());
    Store_Batch batch{frames};
    std::vector<std::string> type_notes;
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
      type_notes = Take_Address_Type_Lines(lock);
    }
    for (const std::string& line : type_notes) WriteLog(line);
    // The watchers read the ring under the lock: woken after it is free,
    // they do not wait for it at once.
    if (batch.Queued) Signal_Event_Ring_Watchers();
    Deliver_Value_Frames(frames);
  }
};

}  // namespace

Store_Result Store_Under_Lock(const ImageLock& lock, const Decoded_Value& v, std::vector<TServerFrame>& frames) {
  if (v.Object < 1 || v.Object > Object_Count) return Store_Result::Refused;
  Store_Batch batch{frames};
  const Store_Result r = Store_One(lock, v, true, batch);
  // Under the lock, as Queue_Object_Event does: the watchers' lock comes
  // after the image's.
  if (batch.Queued) Signal_Event_Ring_Watchers();
  return r;
}

uint8_t Type_Without_Time(uint8_t type) { return Iec_Untagged_Type(type); }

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
