#include "concentrator/image/store_policy.h"

#include <array>
#include <cmath>

#include "concentrator/codecs/iec/iec_element_types.h"
#include "concentrator/codecs/iec/iec_elements.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/codecs/modbus/modbus_scaling.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/settings/settings.h"

namespace conc {

namespace {

// ------------------------------------------------------------ IEC 101/104

// Points and measurands of an IEC station, with the causes it gives. A
// measurand's band applies to its periodic and spontaneous values only
// (causes 0, 1, 3): what an interrogation or a request brings is stored as
// it came. Its slot's cause is then 3 for a valid object's value that
// passed the band. A point is periodic unless it is an event of its own
// (Iec_Event) or changes the object; a step position's status word says
// whether the station sent it as an event.
constexpr Store_Policy Iec_Policy(Element_Kind element) {
  using enum Element_Kind;
  Store_Policy p;
  p.Board_State = true;
  p.Interrogation_Gate = true;
  // A station's events: the replay rule of Repeats_Station_Event.
  p.Station_Events = true;
  auto measurand = [&] {
    p.Kind = Value_Kind::Analog;
    p.Status_From = Status_Rule::Limits;
    p.Band = Band_Rule::Outside_Band;
    p.Banded = Causes_Banded::Periodic_Or_Spontaneous;
    p.Cause_From = Cause_Rule::Spontaneous_When_New;
  };
  switch (element) {
    case Iec_Point:
    case Iec_Momentary_Off:
    case Iec_Point_Variant_4:
    case Iec_Momentary_Off_Variant_4:
      p.Kind = Value_Kind::Point;
      p.Causes = element == Iec_Point_Variant_4 || element == Iec_Momentary_Off_Variant_4
                     ? Cause_Codes::Iec_Point_Spontaneous
                     : Cause_Codes::Iec_Point;
      p.Cause_From = Cause_Rule::Spontaneous_When_Changed;
      p.Status_From = Status_Rule::Iec_Point;
      p.Counted = Counted_Causes::Not_Answers;
      p.Board_Lamp = true;
      p.Sarvo = Sarvo_Output::Status_Point;
      // Of an alarm object, and of one whose value must survive a restart.
      p.Alarm = Alarm_Rule::Raise_And_Hold;
      p.Request_Write_Back = true;
      p.Only_After_Stored = element == Iec_Momentary_Off || element == Iec_Momentary_Off_Variant_4;
      break;
    case Iec_Bitstring_Bit:
      p.Kind = Value_Kind::Point;
      p.Count = Count_Rule::When_Value_Differs;
      p.Counted = Counted_Causes::Not_Answers;
      // A bit of a string is no frame of the upper server.
      p.Send_Up = false;
      p.Sarvo = Sarvo_Output::Status_Point;
      break;
    case Iec_Bits:
      // A station's point as any other, but a number of bits: no state of
      // the Sarvo image, no lamp, no frame of the upper server.
      p.Kind = Value_Kind::Point;
      p.Causes = Cause_Codes::Iec_Point;
      p.Cause_From = Cause_Rule::Spontaneous_When_Changed;
      p.Status_From = Status_Rule::Iec_Point;
      p.Counted = Counted_Causes::Not_Answers;
      p.Send_Up = false;
      break;
    case Iec_Normalised:
    case Iec_Normalised_Variant_12:
      measurand();
      p.Sarvo = Sarvo_Output::Analog_Word;
      p.Variant_12_Status = element == Iec_Normalised_Variant_12;
      break;
    case Iec_Scaled:
    case Iec_Float:
      measurand();
      p.Sarvo = Sarvo_Output::Scaled_Word;
      p.Rounding = Sarvo_Rounding::Down;
      // A float of the interrogation's answers is no change of its own;
      // the normalised and scaled values of one are counted.
      if (element == Iec_Float) p.Counted = Counted_Causes::Not_Answers;
      break;
    case Iec_Step:
      p.Kind = Value_Kind::Number;
      p.Status_From = Status_Rule::Event_Cause;
      break;
    default:  // Iec_Counter
      p.Kind = Value_Kind::Counter;
      p.Sarvo = Sarvo_Output::Counter;
      break;
  }
  return p;
}

// ------------------------------------------------------------ IEC 103

// A relay's values: an indication raises an alarm at every event and has
// no lamp; a measurand's band applies to its cyclic values only.
constexpr Store_Policy Iec103_Policy(Element_Kind element) {
  using enum Element_Kind;
  Store_Policy p;
  p.Board_State = true;
  p.Interrogation_Gate = true;
  p.Causes = Cause_Codes::Iec_103;
  switch (element) {
    case Iec103_Point:
    case Iec103_Momentary_Off:
      // A relay's points follow the rules of a station's: a change of
      // value or quality is spontaneous. Only the causes of a change
      // (the relay's events) count.
      p.Kind = Value_Kind::Point;
      p.Cause_From = Cause_Rule::Spontaneous_When_Changed;
      p.Status_From = Status_Rule::Iec_Point;
      p.Counted = Counted_Causes::Events;
      p.Sarvo = Sarvo_Output::Status_Point;
      // Of an alarm object, and of one whose value must survive a restart.
      p.Alarm = Alarm_Rule::Raise;
      p.Request_Write_Back = true;
      p.Only_After_Stored = element == Iec103_Momentary_Off;
      break;
    case Iec103_Measurand:
      p.Kind = Value_Kind::Analog;
      p.Status_From = Status_Rule::Limits;
      p.Count = Count_Rule::When_Was_Valid;
      p.Band = Band_Rule::Outside_Band;
      p.Banded = Causes_Banded::Periodic;
      p.Sarvo = Sarvo_Output::Analog_Word;
      break;
    case Iec103_Float:
      p.Kind = Value_Kind::Analog;
      p.Status_From = Status_Rule::Limits;
      break;
    default:  // Iec103_Counter
      p.Kind = Value_Kind::Counter;
      break;
  }
  return p;
}

// ------------------------------------------------------------ commands

// A command's state or echo, of whichever protocol sent the command. What
// a command left is a spontaneous change; a confirmation's record keeps
// the cause its station gave (an OPC server gives none), and an echo the
// cause its slot holds.
constexpr Store_Policy Command_Policy(Element_Kind element) {
  using enum Element_Kind;
  Store_Policy p;
  p.Kind = element == Set_Point_State ? Value_Kind::Set_Point : Value_Kind::Command;
  p.Slot = element == Command_Echo || element == Command_Echo_Reported || element == Command_Failed ? Slot_Rule::Echo
                                                                                                   : Slot_Rule::Next;
  p.Send_Up = element == Command_State || element == Set_Point_State || element == Command_Echo_Reported;
  p.Causes = element == Command_Record ? Cause_Codes::As_Given : Cause_Codes::Spontaneous;
  if (p.Send_Up) p.Status_From = Status_Rule::Spontaneous;
  if (element == Command_Failed) p.Count = Count_Rule::Never;
  return p;
}

// ------------------------------------------------------------ polled protocols

// What the polled protocols share: the first value kept as read, a change
// by the band rule, Changed at every poll; an analog's status word says
// its limits, any other's says the change. Their devices give no cause:
// what the store takes of them is a change (3).
constexpr Store_Policy Polled_Policy(Value_Kind kind) {
  Store_Policy p;
  p.Kind = kind;
  p.Causes = Cause_Codes::Spontaneous;
  p.Slot = Slot_Rule::First_As_Read;
  p.Changed_Every_Value = true;
  p.Status_From = kind == Value_Kind::Analog ? Status_Rule::Limits : Status_Rule::Change;
  return p;
}

// DNP3: a change beyond the band; the Sarvo image follows every poll, new
// value or not; an analog below the zero threshold is kept as 0.
constexpr Store_Policy Dnp_Policy(Element_Kind element) {
  using enum Element_Kind;
  Store_Policy p;
  switch (element) {
    case Dnp_Binary:
      p = Polled_Policy(Value_Kind::Point);
      p.Band = Band_Rule::Value_Or_Quality_Differs;
      p.Board_Lamp = true;
      p.Sarvo = Sarvo_Output::Status_Point;
      break;
    case Dnp_Analog:
      p = Polled_Policy(Value_Kind::Analog);
      p.Band = Band_Rule::Beyond_Band;
      p.Slot_Keeps_Zero = true;
      p.Sarvo = Sarvo_Output::Scaled_Word;
      break;
    default:  // Dnp_Counter
      p = Polled_Policy(Value_Kind::Counter);
      p.Band = Band_Rule::Beyond_Band;
      p.Sarvo = Sarvo_Output::Counter;
      break;
  }
  p.Sarvo_Every_Value = true;
  p.Mark_Not_Compared = true;
  return p;
}

// Modbus: a change that reaches its band.
constexpr Store_Policy Modbus_Policy(Element_Kind element) {
  using enum Element_Kind;
  Store_Policy p;
  switch (element) {
    case Modbus_Clock:
      // The current slot's value, nothing sent.
      p.Slot = Slot_Rule::Echo;
      p.Causes = Cause_Codes::Spontaneous;
      p.Count = Count_Rule::Never;
      p.Send_Up = false;
      return p;
    case Modbus_Bit:
      p = Polled_Policy(Value_Kind::Point);
      p.Band = Band_Rule::Value_Differs;
      p.Board_Lamp = true;
      p.Sarvo = Sarvo_Output::Status_Point;
      return p;
    default:
      break;
  }
  p = Polled_Policy(Value_Kind::Analog);
  p.Band = Band_Rule::Reaches_Band;
  // Only a meter record marks its object as read in every poll.
  p.Changed_Every_Value = element == Modbus_Meter_Record;
  switch (element) {
    case Modbus_Scaled:
      p.Sarvo = Sarvo_Output::Analog_Word;
      break;
    case Modbus_Unscaled:
      break;
    case Modbus_Value_32:
      // A 32-bit value below the zero band is stored as 0 too.
      p.Slot_Keeps_Zero = true;
      p.Sarvo = Sarvo_Output::Scaled_Word;
      break;
    default:  // Modbus_Meter_Record
      p.Sarvo = Sarvo_Output::Scaled_Word;
      break;
  }
  return p;
}

// Sarvo RTUs: the first value kept as read with cause 2, a change reaching
// its band; a polled point's change once as many polls as its
// controller's count confirmed it; an event takes a new slot whatever the
// value before and restarts the debounce of the polls.
constexpr Store_Policy Sarvo_Policy(Element_Kind element) {
  using enum Element_Kind;
  Store_Policy p;
  switch (element) {
    case Sarvo_Event:
      p.Kind = Value_Kind::Point;
      p.Causes = Cause_Codes::Spontaneous;
      p.Status_From = Status_Rule::Spontaneous;
      p.Restarts_Debounce = true;
      p.Board_Lamp = true;
      return p;
    case Sarvo_Point:
      p = Polled_Policy(Value_Kind::Point);
      p.Band = Band_Rule::Value_Differs;
      p.Board_Lamp = true;
      p.Debounced = true;
      break;
    case Sarvo_Analog:
      p = Polled_Policy(Value_Kind::Analog);
      p.Band = Band_Rule::Reaches_Band;
      break;
    default:  // Sarvo_Counter
      p = Polled_Policy(Value_Kind::Counter);
      p.Band = Band_Rule::Reaches_Band;
      break;
  }
  p.First_Cause = 2;
  return p;
}

// Courier relays. A value that has not moved is none; a change of an
// analog of at least the band (on the range, in the units of the relay's
// number, measured from the value last reported) takes the next slot,
// which the IEC upper channels send, a smaller one rewrites the current
// slot, and its report leaves the object's status word as it was. A
// flag's change takes a slot of its own unless the relay reports events:
// its event brings the change with the device's time, and a periodic
// answer only rewrites the slot. An event in the state the object took
// from the relay's last event repeats it: it only rewrites the slot, and
// is no event of the Sarvo ring. A lettered bit takes a slot when an
// event sets it in a state its last event did not leave. The relay gives
// no cause: what the store takes is a change (3).
constexpr Store_Policy Courier_Policy(Element_Kind element) {
  using enum Element_Kind;
  Store_Policy p;
  p.Kind = Value_Kind::Point;
  p.Causes = Cause_Codes::Spontaneous;
  switch (element) {
    case Courier_Analog:
      p.Kind = Value_Kind::Analog;
      p.Slot = Slot_Rule::Current;
      p.Status_From = Status_Rule::Limits;
      p.Band = Band_Rule::Reaches_Band;
      p.Keeps_Status = true;
      p.Count = Count_Rule::Never;
      p.Sarvo = Sarvo_Output::Analog_Word;
      p.Band_From_Reported = true;
      break;
    case Courier_Flag:
    case Courier_Event_Relay_Flag:
      p.Slot = element == Courier_Flag ? Slot_Rule::Current : Slot_Rule::Rewrite;
      p.Band = Band_Rule::Value_Differs;
      p.Status_From = Status_Rule::Change;
      // A set Sarvo bit stands for a Courier flag that is 0 (value 1).
      p.Sarvo = Sarvo_Output::Status_Point;
      p.Sarvo_Every_Value = true;
      // The state the relay's next event is told from, until an event
      // says otherwise.
      p.Event_State = Event_State_Rule::First_Value;
      break;
    case Courier_Event_Flag_Repeat:
      p.Slot = Slot_Rule::Rewrite;
      p.Band = Band_Rule::Value_Differs;
      p.Status_From = Status_Rule::Change;
      p.Event_State = Event_State_Rule::Every_Stored;
      p.Passes_Sarvo_Event = false;
      break;
    case Courier_Event_Flag:
      // A slot of its own at the event's time (an object's first value
      // stays in its slot).
      p.Slot = Slot_Rule::First_As_Read;
      p.Status_From = Status_Rule::Change;
      p.Event_State = Event_State_Rule::Every_Stored;
      break;
    case Courier_Lettered_Bit_Repeat:
    case Courier_Lettered_Bit_Clear:
      p.Band = Band_Rule::Never;
      p.Send_Up = false;
      p.Event_State = Event_State_Rule::Letter;
      break;
    default:  // Courier_Lettered_Bit: a new slot with the event time, nothing sent
      p.Send_Up = false;
      p.Event_State = Event_State_Rule::Letter;
      break;
  }
  return p;
}

// Meters: the first value is a reading (1), a later one that moved is a
// change (3). Without a band (an object without a scale) any difference is
// a change, and the same value again is none: else every readout would
// fill the ring and the upper channels' queues for nothing.
constexpr Store_Policy Meter_Policy(Element_Kind element) {
  Store_Policy p;
  if (element == Element_Kind::Meter_Input) {
    // Only changed values of valid objects take a new slot and go up.
    p.Kind = Value_Kind::Point;
    p.Causes = Cause_Codes::Spontaneous;
    p.First_Cause = 1;
    p.Slot = Slot_Rule::First_As_Read;
    p.Band = Band_Rule::Value_Differs;
    p.Status_From = Status_Rule::Change;
    return p;
  }
  p.Kind = Value_Kind::Analog;
  p.Causes = Cause_Codes::Periodic;
  p.Cause_From = Cause_Rule::Spontaneous_When_New;
  p.Status_From = Status_Rule::Limits;
  p.Band = Band_Rule::Reaches_Band;
  return p;
}

// The concentrator's status objects: every state written takes a slot of
// its own and goes up. A state the object did not hold is a spontaneous
// change, counted; a valid object's repeat and an object's first state
// say the state again (periodic, status word 0), the first one not
// counted. A control centre of variant 128 takes such a change as a
// restatement of the concentrator's state: it goes to it periodic.
constexpr Store_Policy Status_Object_Policy() {
  Store_Policy p;
  p.Kind = Value_Kind::Point;
  p.Causes = Cause_Codes::Periodic;
  p.Cause_From = Cause_Rule::Spontaneous_When_Value_Changed;
  p.Status_From = Status_Rule::Value_Change;
  p.Count = Count_Rule::When_Was_Valid;
  p.Queued_Whatever_Routing = true;
  p.Spontaneous_On_Variant_128 = iec_cot::Periodic;
  return p;
}

// The concentrator's own analog objects and acknowledgements. A count or a
// duration is a change (3) every time it is written, counted, in a slot of
// its own, except that an object's first count takes the slot it holds;
// its status word says whether the object held a value (the duration's
// besides that it is one), and the frame's builder scales it and adds its
// limits and zero threshold. An acknowledged alarm object's return to its
// state is a restatement (1) that goes up with the status word's
// spontaneous bit, and says nothing of the object's device.
constexpr Store_Policy Internal_Policy(Element_Kind element) {
  using enum Element_Kind;
  Store_Policy p;
  p.Causes = Cause_Codes::Spontaneous;
  p.Frame_Time_By_Type = true;
  if (element == Alarm_Acknowledgement) {
    p.Kind = Value_Kind::Point;
    p.Causes = Cause_Codes::Periodic;
    p.Status_From = Status_Rule::Spontaneous;
    p.Keeps_Validity = true;
    return p;
  }
  p.Kind = Value_Kind::Number;
  p.Status_From = Status_Rule::Change;
  p.Frame_Raw = true;
  if (element == Internal_Analog) p.Slot = Slot_Rule::First_Over_Current;
  if (element == Internal_Duration) p.Status_Bits = Status_Duration;
  return p;
}

// What the concentrator itself sets on an object, in its current slot,
// unreported: an operator's hand-set state (its type with it, not
// counted), a connection order (its quality with it, counted).
constexpr Store_Policy Own_Setting_Policy(Element_Kind element) {
  Store_Policy p;
  p.Kind = element == Element_Kind::Hand_Set_State ? Value_Kind::Point : Value_Kind::Command;
  p.Slot = element == Element_Kind::Hand_Set_State ? Slot_Rule::Set_By_Hand : Slot_Rule::Echo;
  p.Count = element == Element_Kind::Hand_Set_State ? Count_Rule::Never : Count_Rule::Always;
  p.Send_Up = false;
  p.Keeps_Validity = true;
  p.Rewrite_Unreported = true;
  return p;
}

// A failure or recovery mark repeats a valid object's value in a slot of
// its own when it changes the quality the object holds; that change goes
// as a spontaneous change (3), uncounted. (The rest is the mark policy of
// the object's controller, Mark_Policy_Of.)
constexpr Store_Policy Validity_Mark_Policy() {
  Store_Policy p;
  p.Band = Band_Rule::Quality_Differs;
  p.Causes = Cause_Codes::Spontaneous;
  p.Count = Count_Rule::Never;
  return p;
}

// OPC DA: the server gives no cause. An item's value is new when its
// value or its quality word moved (an object's first value always is),
// spontaneous, but periodic when the quality alone moved; a first value
// keeps its type without its time tag. Every data change of an item goes
// to the upper server, new or not, with the quality word as its status,
// at the time it is sent unless its type carries the server's stamp.
// A group's members are restated with it; a command's feedback
// indication takes the commanded state unless it shows it already.
constexpr Store_Policy Opc_Policy(Element_Kind element) {
  using enum Element_Kind;
  Store_Policy p;
  p.Kind = Value_Kind::Point;
  p.Causes = Cause_Codes::Spontaneous;
  switch (element) {
    case Opc_Group_Member:
      p.Causes = Cause_Codes::Periodic;
      p.Send_Up = false;
      return p;
    case Opc_Feedback:
      p.Band = Band_Rule::Value_Or_Quality_Differs;
      p.Send_Up = false;
      return p;
    default:
      break;
  }
  // An analog item goes as a number: its value is sent as it came.
  if (element == Opc_Analog) p.Kind = Value_Kind::Number;
  p.Band = Band_Rule::Value_Or_Quality_Differs;
  p.Cause_From = Cause_Rule::Periodic_When_Quality_Alone;
  p.Status_From = Status_Rule::Quality_Word;
  p.First_Value_Untimed = true;
  p.Frame_Every_Value = true;
  p.Frame_Time_By_Type = true;
  p.Send_Up = element != Opc_Number;
  return p;
}

// The rules of each kind of element, in the order of Element_Kind.
constexpr size_t Element_Kinds = static_cast<size_t>(Element_Kind::Opc_Feedback) + 1;

constexpr Store_Policy Rules_Of(Element_Kind element) {
  using enum Element_Kind;
  switch (element) {
    case Iec_Point: case Iec_Momentary_Off: case Iec_Point_Variant_4: case Iec_Momentary_Off_Variant_4:
    case Iec_Bitstring_Bit: case Iec_Bits: case Iec_Normalised: case Iec_Normalised_Variant_12: case Iec_Scaled:
    case Iec_Float:
    case Iec_Step: case Iec_Counter:
      return Iec_Policy(element);
    case Iec103_Point: case Iec103_Momentary_Off: case Iec103_Measurand: case Iec103_Float: case Iec103_Counter:
      return Iec103_Policy(element);
    case Command_State: case Set_Point_State: case Command_Record: case Command_Echo: case Command_Echo_Reported:
    case Command_Failed:
      return Command_Policy(element);
    case Dnp_Binary: case Dnp_Analog: case Dnp_Counter:
      return Dnp_Policy(element);
    case Modbus_Scaled: case Modbus_Unscaled: case Modbus_Value_32: case Modbus_Meter_Record: case Modbus_Bit:
    case Modbus_Clock:
      return Modbus_Policy(element);
    case Sarvo_Point: case Sarvo_Event: case Sarvo_Analog: case Sarvo_Counter:
      return Sarvo_Policy(element);
    case Courier_Analog: case Courier_Flag: case Courier_Event_Relay_Flag: case Courier_Event_Flag_Repeat:
    case Courier_Event_Flag: case Courier_Lettered_Bit: case Courier_Lettered_Bit_Repeat:
    case Courier_Lettered_Bit_Clear:
      return Courier_Policy(element);
    case Meter_Value: case Meter_Input:
      return Meter_Policy(element);
    case Status_Object:
      return Status_Object_Policy();
    case Internal_Analog: case Internal_Duration: case Alarm_Acknowledgement:
      return Internal_Policy(element);
    case Hand_Set_State: case Connection_Order:
      return Own_Setting_Policy(element);
    case Validity_Mark:
      return Validity_Mark_Policy();
    case Opc_Analog: case Opc_Point: case Opc_Number: case Opc_Group_Member: case Opc_Feedback:
      return Opc_Policy(element);
  }
  return {};
}

constexpr std::array<Store_Policy, Element_Kinds> Kind_Rules = [] {
  std::array<Store_Policy, Element_Kinds> rules{};
  for (size_t k = 0; k < Element_Kinds; ++k) rules[k] = Rules_Of(static_cast<Element_Kind>(k));
  return rules;
}();

}  // namespace

double Band_On_Range(const TObjectRec& o) {
  const double range = static_cast<double>(o.Scale_Max) - o.Scale_Min;
  return (o.Deadband != 0 ? o.Deadband : 0.02) * range;
}

double Band_Or(const TObjectRec& o, double otherwise) { return o.Deadband != 0 ? o.Deadband : otherwise; }

double Measurand_Deadband(const TObjectRec& o, uint8_t type, uint8_t cause) {
  const double range = static_cast<double>(o.Scale_Max) - o.Scale_Min;
  const double db = o.Deadband;
  switch (Iec_Element_Of(type)) {
    case Iec_Element::Normalised:
    case Iec_Element::Normalised_No_Quality:
      if (db != 0) return db;
      return cause == iec_cot::Spontaneous ? 0 : 0.02;
    case Iec_Element::Scaled: {
      const double p = std::pow(10.0, o.Decimal_Shift != 0 ? o.Decimal_Shift : o.Decimals);
      // A station that sends spontaneously has applied its own band: only
      // the object's configured band is applied again, else any move.
      if (cause == iec_cot::Spontaneous) return db * p * range;
      const double band = (db != 0 ? db : 0.02) * p * range;
      return band == 0 ? 1.0 : band;
    }
    default:
      return Band_On_Range(o);
  }
}

bool Band_Applies(const Store_Policy& p, uint8_t cause) {
  switch (p.Banded) {
    case Causes_Banded::Any: return true;
    case Causes_Banded::Periodic_Or_Spontaneous: return cause <= iec_cot::Periodic || cause == iec_cot::Spontaneous;
    case Causes_Banded::Periodic: return cause == iec_cot::Periodic;
  }
  return true;
}

bool Answers_Interrogation(uint8_t cause) {
  return cause >= iec_cot::Station_Interrogation && cause <= iec_cot::Group_Counter_Request(4);
}

bool Iec_Event(const Store_Policy& p, uint8_t cause, bool station_event, uint16_t quality) {
  if (station_event) return true;
  return p.Causes == Cause_Codes::Iec_Point_Spontaneous && cause == iec_cot::Spontaneous &&
         (quality & (Quality_Invalid | Quality_Not_Topical)) == 0;
}

uint8_t Slot_Cause(const Store_Policy& p, uint8_t cause, bool station_event, uint16_t quality) {
  switch (p.Causes) {
    case Cause_Codes::As_Given:
      return cause;
    case Cause_Codes::Iec_Point:
    case Cause_Codes::Iec_Point_Spontaneous:
      if (station_event) return cause;
      return Iec_Event(p, cause, false, quality) ? iec_cot::Spontaneous : iec_cot::Periodic;
    case Cause_Codes::Iec_103:
      if (cause == iec103_cot::Cyclic) return iec_cot::Periodic;
      if (cause == iec103_cot::General_Interrogation)
        return p.Kind == Value_Kind::Point ? iec_cot::Periodic : iec_cot::Station_Interrogation;
      if (cause == iec103_cot::Disturbance_Data) return iec_cot::Station_Interrogation;
      return iec_cot::Spontaneous;
    case Cause_Codes::Periodic:
      return iec_cot::Periodic;
    case Cause_Codes::Spontaneous:
      return iec_cot::Spontaneous;
  }
  return cause;
}

bool Answers_Station_Interrogation(const Store_Policy& p, uint8_t cause) {
  if (!p.Interrogation_Gate) return false;
  return cause == (p.Causes == Cause_Codes::Iec_103 ? iec103_cot::General_Interrogation
                                                    : iec_cot::Station_Interrogation);
}

// ------------------------------------------------------------ the station's order

bool Is_Event_Cause(uint8_t cause) {
  return cause == iec_cot::Spontaneous || cause == iec_cot::Return_Remote || cause == iec_cot::Return_Local;
}

bool Mark_Is_New(const Store_Policy& p, bool valid, uint16_t held, uint16_t marked) {
  return valid && (p.Band != Band_Rule::Quality_Differs || held != marked);
}

namespace {

// A time of the station's own clock: not a stamp of this concentrator's
// (an interrogation answer, an untagged value, a mark), and one that names
// a date (a slot never written holds none).
bool Station_Time(const TTimeTag& t) { return t.Source != Time_Source_Local && t.Day != 0 && t.Month != 0; }

bool Invalid_Time(const TTimeTag& t) { return t.Source == Time_Source_Invalid; }

// The same time of the station's clock, whatever doubt this concentrator
// cast on it since (an overrun doubts the tag of the value it overtook).
// A tag the station marked invalid is never the same as a valid one: a
// station that sends an event again once its clock is set is heard.
bool Same_Time(const TTimeTag& a, const TTimeTag& b) {
  if (Invalid_Time(a) != Invalid_Time(b)) return false;
  TTimeTag a_as_b = a;
  a_as_b.Source = b.Source;
  return a_as_b == b;
}

// The moment a tag names on the station's clock, by which its events are
// in order; none for a tag it marked invalid (it says nothing of when).
std::optional<platform::TInstant> Moment(const TTimeTag& t, int year) {
  if (Invalid_Time(t)) return std::nullopt;
  return Local_Tag_Instant(t, year);
}

// An event the object holds from its station.
struct Station_Report {
  TTimeTag Time;
  double Value = 0;
  uint16_t Quality = 0;
};

bool Same_Event(const Station_Report& e, const TTimeTag& t, double value, uint16_t quality) {
  return Same_Time(e.Time, t) && e.Value == value && e.Quality == quality;
}

// The events the value ring holds from the station, oldest first, and the
// station's newest after them when no slot holds it (a measured value
// inside its band takes no slot).
struct Station_History {
  std::array<Station_Report, Value_Slots + 1> Events{};
  size_t Count = 0;

  Station_History(const TObjectRec& o, const Station_Report& newest) {
    for (int k = 1; k <= Value_Slots; ++k) {
      const int s = (o.Slot + k - 1) % Value_Slots + 1;
      if (Station_Time(o.Times[s])) Events[Count++] = {o.Times[s], o.Values[s], o.Slot_Quality[s]};
    }
    if (Count == 0 || !Same_Event(Events[Count - 1], newest.Time, newest.Value, newest.Quality))
      Events[Count++] = newest;
  }
};

// Did the station's tags run forward from events[k] on: a valid tag of
// its own, and each later event later than every one before it?
bool In_The_Stations_Order(const Station_History& h, size_t k) {
  const int year = Local_Time().Year;
  std::optional<platform::TInstant> latest;
  for (size_t i = 0; i < h.Count; ++i) {
    const std::optional<platform::TInstant> at = Moment(h.Events[i].Time, year);
    if (i < k) {
      // Before it, a tag that says no moment says nothing of the order.
      if (at && (!latest || *at > *latest)) latest = at;
      continue;
    }
    if (!at || (latest && *at <= *latest)) return false;
    latest = at;
  }
  return true;
}

}  // namespace

bool Is_Station_Event(const Store_Policy& p, uint8_t cause, const std::optional<TTimeTag>& time) {
  return p.Station_Events && time && Station_Time(*time) && Is_Event_Cause(cause);
}

bool Repeats_Station_Event(const TObjectRec& o, const TTimeTag& t, double value, uint16_t quality) {
  if (o.Has_Station_Event) {
    const Station_Report newest{o.Station_Time, o.Station_Value, o.Station_Quality};
    // 1. At the newest event's tag only that event itself.
    if (Same_Time(t, newest.Time)) return value == newest.Value && quality == newest.Quality;
    // 2. An older event, only as part of a replay in the station's order.
    const Station_History history(o, newest);
    for (size_t k = history.Count - 1; k-- > 0;)
      if (Same_Event(history.Events[k], t, value, quality)) return In_The_Stations_Order(history, k);
    return false;
  }
  // Nothing stored since the start: the value the load restored into the
  // current slot, by its tag and value; its mark (not topical, a counter's
  // invalid) is the load's, not the station's.
  if (o.Value_Number != 0) return false;
  const TTimeTag& restored = o.Times[o.Slot];
  return Station_Time(restored) && Same_Time(t, restored) && value == o.Values[o.Slot] &&
         ((quality ^ o.Slot_Quality[o.Slot]) & ~Restored_Value_Mark(o.Object_Type)) == 0;
}

double Band_Width(const TObjectRec& o, Element_Kind element, uint8_t cause, double value) {
  using enum Element_Kind;
  switch (element) {
    case Iec_Normalised: case Iec_Normalised_Variant_12: return Measurand_Deadband(o, iec_type::M_ME_NA_1, cause);
    case Iec_Scaled: return Measurand_Deadband(o, iec_type::M_ME_NB_1, cause);
    case Iec_Float: return Measurand_Deadband(o, iec_type::M_ME_NC_1, cause);
    // Values kept as a share of the range (or of the relay's full scale).
    case Iec103_Measurand: case Modbus_Scaled: case Sarvo_Analog: return Band_Or(o, 0.02);
    case Dnp_Analog: case Meter_Value: return Band_On_Range(o);
    // Counters: one count.
    case Dnp_Counter: case Sarvo_Counter: return Band_Or(o, 1);
    case Modbus_Unscaled: return o.Object_Type == TObjectType::II ? Band_Or(o, 1) : Band_On_Range(o);
    case Modbus_Value_32: return Band_Or(o, 0.1);
    case Modbus_Meter_Record: {
      // Without a range, 2 % of the value (of its size: a negative value's
      // band is no less a band); 0.1 for a value of 0.
      double band = Band_On_Range(o);
      if (band == 0) band = 0.02 * std::fabs(value);
      if (band == 0) band = 0.1;
      return band;
    }
    // On the range in the units of the relay's number.
    case Courier_Analog: return Band_On_Range(o) * std::pow(10.0, -static_cast<int>(o.Decimals));
    default: return 0;  // no band
  }
}

Mark_Policy Mark_Policy_Of(Mark_Source source, int16_t variant) {
  Mark_Policy p;
  switch (source) {
    case Mark_Source::Other:
      break;
    case Mark_Source::Modbus:
      p.Conversion = Mark_Conversion::Modbus;
      p.Variant = variant;
      break;
    case Mark_Source::Iec_Master:
    case Mark_Source::Meter_Readout: {
      // A renewal of the controller's objects: the IEC master's repeats
      // what its station gave (type, a command's time, the slot's time
      // upward), the meter readout's says that it repeats (the local time)
      // but keeps the type.
      const bool iec = source == Mark_Source::Iec_Master;
      p.Conversion = iec ? Mark_Conversion::Iec : Mark_Conversion::Meter;
      p.Keeps_Slot_Type = !iec;
      p.Commands_Keep_Time = iec;
      p.Send_Object_Time = iec;
      p.Board_State = true;
      p.Board_Lamp_Off = Settings.mimic_board_led_off_on_error != 0;
      p.Valid_Only = true;
      p.Keeps_Mark_Until_Value = true;
      break;
    }
  }
  return p;
}

double Mark_Value(const Mark_Policy& p, const TObjectRec& o, uint8_t slot) {
  switch (p.Conversion) {
    case Mark_Conversion::As_Held:
      return o.Values[slot];
    case Mark_Conversion::Iec:
    case Mark_Conversion::Meter: {
      double v = static_cast<float>(o.Values[slot]);
      if (o.Object_Type != TObjectType::AI) return v;
      const Iec_Element element = Iec_Element_Of(o.Slot_Type[slot]);
      if (element == Iec_Element::Normalised || element == Iec_Element::Normalised_No_Quality) {
        const double min = o.Scale_Min;
        const double max = o.Scale_Max;
        return o.Scale_Min >= 0 ? min + v * (max - min) : min + (max - min) * (v + 1) / 2;
      }
      if (element == Iec_Element::Scaled) {
        const bool by_shift = o.Decimal_Shift != 0 && p.Conversion == Mark_Conversion::Iec;
        return v / std::pow(10.0, by_shift ? o.Decimal_Shift : o.Decimals);
      }
      return v;
    }
    case Mark_Conversion::Modbus: {
      const double value = o.Values[slot];
      if (Is_Modbus_Bit_Type(o.Object_Type)) return value;
      const uint8_t id = o.Value_Type;
      const bool unscaled = p.Variant == 12 || (p.Variant == 3 && o.Object_Type == TObjectType::II) || id == 5 ||
                            id == 13 || id == 14 || id == 15;
      return unscaled ? value : modbus::Engineering_Value(p.Variant, o.Scale_Min, o.Scale_Max, value);
    }
  }
  return o.Values[slot];
}

Store_Policy Policy_Of(const TObjectRec& o, Element_Kind element) {
  const auto k = static_cast<size_t>(element);
  Store_Policy p = k < Element_Kinds ? Kind_Rules[k] : Store_Policy{};
  // The rules of a kind that only some objects follow: an alarm is an
  // alarm object's, and only an object whose value must survive a restart
  // has the object table written back after it.
  if (o.Object_Type != TObjectType::BI_F) p.Alarm = Alarm_Rule::None;
  if (o.Object_Type != TObjectType::BI_NGI && o.Object_Type != TObjectType::BI_RO_NG) p.Request_Write_Back = false;
  return p;
}

Element_Kind Element_Applied(const TObjectRec& o, Element_Kind element, double value) {
  if (element == Element_Kind::Courier_Event_Flag && value == o.Last_Event_Value)
    return Element_Kind::Courier_Event_Flag_Repeat;
  if (element == Element_Kind::Courier_Lettered_Bit && value == o.Last_Letter)
    return Element_Kind::Courier_Lettered_Bit_Repeat;
  return element;
}

double Band_Reference(const Store_Policy& p, const TObjectRec& o) {
  return p.Band_From_Reported && o.Has_Reported_Value ? o.Reported_Value : o.Values[o.Slot];
}

}  // namespace conc
