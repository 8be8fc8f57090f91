#pragma once
// What the value store does with the values of an object.
//
// The rules a value is stored by (is it new, which slot, which cause,
// which status word, what goes up, to the boards and to the Sarvo image)
// depend on the protocol that feeds the object and on the object's
// configuration, not on the value: they are the object's, as a dead band
// is a point's setting and not a value's. They are written here once,
// one function per protocol family, in Policy_Of. A decoder names only the
// kind of element it hands over (Decoded_Value::Element); the store asks
// the object's policy for it as it stores the value. Every "is it new" and
// "which cause" of a value is a row here: the decoders hand over the cause
// their device gave, where it gives one, and no status word; the image's
// own services (status objects, internal analogs, acknowledgements,
// failure and recovery marks) and the upper channels' reading of the
// concentrator's own states ask their rows too.
//
// The policy is not kept beside the object: it is a few fields set from
// the object's configuration, which costs less than reading a kept copy,
// and what it is made of (the dead band, the range, the type) is read
// where it is, so no copy can fall behind a configuration written after
// it was made.
//
// The width of the band is the object's dead band as each protocol
// measures it (Band_Width): one function, asked only when a value is
// measured against the band. Where a protocol's rule depends on the value
// after all, it says so there or in the policy's data: IEC applies its
// dead band only to values of some causes (Store_Policy::Banded) and
// gives a spontaneous value a band of its own; a Modbus meter record
// without a measuring range measures its band on its value. A width of 0
// or less is no band (Band_Rule).

#include <cmath>
#include <cstdint>
#include <optional>

#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/image/process_image.h"

namespace conc {

// The kind of element a decoder hands over: it selects the object's
// policy. One per element of a protocol whose values the store treats
// differently.
enum class Element_Kind : uint8_t {
  // IEC 60870-5-101/104 monitor direction.
  Iec_Point,          // single or double point (also a time-tagged one)
  Iec_Momentary_Off,  // the OFF a momentary object records after each ON (stored only after its ON)
  // The same of a station whose every spontaneous message is an event
  // (its controller's variant 4: PROT_VER 106, or 101 on a TCP or GPRS
  // channel).
  Iec_Point_Variant_4,
  Iec_Momentary_Off_Variant_4,
  Iec_Bitstring_Bit,  // bit Command_Qualifier of a bitstring of 32 bits (BI_BIT_S)
  // An element whose bits go up as the station sent them, kept whole: a
  // bitstring of 32 bits, packed single points with their change
  // detections, a protection equipment's events.
  Iec_Bits,
  Iec_Normalised,     // measured value, normalised (the slot keeps NVA / 32768)
  Iec_Normalised_Variant_12,  // the same of a station of protocol version 12
  Iec_Scaled,         // measured value, scaled (the slot keeps SVA)
  Iec_Float,          // measured value, short floating point
  Iec_Step,           // step position
  Iec_Counter,        // integrated total
  // IEC 60870-5-103.
  Iec103_Point,      // an indication of a relay
  Iec103_Momentary_Off,  // the OFF a momentary object records after each ON
  Iec103_Measurand,  // a measurand (MEA), kept normalised
  Iec103_Float,      // a time-tagged measurand in short floating point
  Iec103_Counter,    // a private integrated total
  // Commands of every protocol.
  Command_State,          // the state a command left, in a slot of its own, reported
  Set_Point_State,        // the value a set point left, in a slot of its own, reported
  Command_Record,         // a confirmed command's echo in a slot of its own, not reported
  Command_Echo,           // a command's echo into the current slot, not reported
  Command_Echo_Reported,  // a command's echo into the current slot, reported (IEC termination)
  Command_Failed,         // 255 into the current slot of a command that failed, not counted
  // DNP3, polled.
  Dnp_Binary,
  Dnp_Analog,  // analog input, analog output state, a meter's object-read record
  Dnp_Counter,
  // Modbus, polled.
  Modbus_Scaled,        // a register read as a share of the measuring range
  Modbus_Unscaled,      // a register as a number
  Modbus_Value_32,      // a float or power in two registers
  Modbus_Meter_Record,  // a meter's record of ten registers
  Modbus_Bit,           // a coil, an input or a bit of a register
  Modbus_Clock,         // the device's clock registers
  // Sarvo RTUs.
  Sarvo_Point,    // a binary point of a status poll
  Sarvo_Event,    // an RTU's event of a binary point
  Sarvo_Analog,   // an analog value of a poll
  Sarvo_Counter,  // a counter of a poll
  // Courier relays.
  Courier_Analog,
  Courier_Flag,               // a flag of a periodic answer (a relay that reports no events)
  Courier_Event_Relay_Flag,   // a flag of a periodic answer of a relay that reports events
  // An event's flag in the state the object last took from an event: the
  // store's name for a Courier_Event_Flag that repeats it (Element_Applied).
  Courier_Event_Flag_Repeat,
  Courier_Event_Flag,         // an event's flag
  Courier_Lettered_Bit,       // a lettered bit that an event set
  // A set lettered bit in the state the object last took from an event:
  // the store's name for a Courier_Lettered_Bit that repeats it
  // (Element_Applied).
  Courier_Lettered_Bit_Repeat,
  // A lettered bit that an event left clear (the value: the other
  // letter's state): it stores nothing, and the bit's next set is a change.
  Courier_Lettered_Bit_Clear,
  // Meters read by their own protocol.
  Meter_Value,
  Meter_Input,
  // The concentrator's own status objects: a channel's, a controller's or
  // a command group's state (Set_Status_Object).
  Status_Object,
  // The concentrator's own analog objects: a controller's error or frame
  // count (Set_Internal_Analog_Value), the time its counters were reset
  // (Set_Internal_Duration_Value).
  Internal_Analog,
  Internal_Duration,
  // The state an acknowledged alarm object returns to (Acknowledge_Objects).
  Alarm_Acknowledgement,
  // The state an operator sets a hand-set object to (Set_Hand_Set_Object):
  // no device reports it, and the object only says it now.
  Hand_Set_State,
  // The connection an upper channel ordered a dial-up channel, shown on
  // the channel's connection object (Show_Connection_Order).
  Connection_Order,
  // A failure or recovery mark's repeat of an object's value with its
  // failure bit set or cleared (value_marks.h): the marks take the cause
  // and whether they take a slot from this row.
  Validity_Mark,
  // OPC DA items.
  Opc_Analog,        // an AI object's item, sent as a number ('A')
  Opc_Point,         // a BI object's item as a single or double point ('D')
  Opc_Number,        // a BI object's item kept as a number, not sent
  Opc_Group_Member,  // a member of a group of four indications, restated with the group
  Opc_Feedback,      // the indication a command's outcome shows in
};

enum class Value_Kind : uint8_t {
  Point,      // single or double point, bit, event: letter 'D'
  Analog,     // measured value: limits and zero threshold, letter 'A'
  Counter,    // integrated total (its quality an IT sequence octet): 'A'
  Number,     // a number without limits (step position): 'A'
  Command,    // a command object's state or echo: 'C'
  Set_Point,  // a set point's feedback: '+'
};

// When a value of a valid object is new (the first value always is,
// unless the rule is Never). A band of 0 or less (no measuring range, a
// negative LOKS) is no band: under each band rule every move is then new
// and the same value with the same quality never is.
enum class Band_Rule : uint8_t {
  Every_Value,           // every value is new
  Never,                 // no value is new, nor an object's first (it stores nothing)
  Quality_Differs,       // new when the quality differs (a failure or recovery mark)
  Outside_Band,          // new unless |v - old| < band and the quality is the same (IEC)
  Beyond_Band,           // new when |v - old| > band or the quality differs (DNP3)
  Reaches_Band,          // new when |v - old| >= band (Modbus, Sarvo, meters, Courier)
  Value_Differs,         // new when the value differs (points of the polled protocols)
  Value_Or_Quality_Differs,  // new when the value or the quality differs (DNP3 points)
};

// The values the band rule applies to; any other value is new, and keeps
// the cause it came with.
enum class Causes_Banded : uint8_t {
  Any,
  Periodic_Or_Spontaneous,  // causes 0, 1 and 3 (IEC measurands)
  Periodic,                 // cause 1 (IEC 103: the cyclic measurands)
};

// Which slot a value takes.
enum class Slot_Rule : uint8_t {
  Next,                // the next value slot (an object's first value too)
  First_As_Read,       // the next slot; an object's first value is kept as read (its own cause, not
                       // counted, no limits' cause, no Sarvo event)
  Current,             // a value that is not new rewrites the current slot; a new one (and a first
                       // value, kept as read) takes the next slot (Courier)
  Rewrite,             // every value of an object that has one rewrites the current slot; a first
                       // value, kept as read, takes the next slot (the periodic flags of a Courier
                       // relay that reports events: its event brings the change with its own time)
  First_Over_Current,  // an object's first value rewrites the current slot and is queued; a later
                       // one takes the next slot (the internal analog objects)
  Echo,                // a command's echo: the current slot takes value and quality, and
                       // keeps its type, cause and time tag
  Set_By_Hand,         // the current slot takes value and type, and keeps its quality, cause and
                       // time tag (a hand-set state)
};

// How the status word is made.
enum class Status_Rule : uint8_t {
  Quality,     // the quality bits alone
  Iec_Point,   // spontaneous for an event of its own (Iec_Event), and when a valid object's
               // value or quality changed with a good quality; quality bits
  Event_Cause, // spontaneous for a station's event cause (3, 11, 12); quality bits (IEC step positions)
  Spontaneous, // always spontaneous (a command's outcome, an RTU's event, an acknowledgement)
  Change,      // 0 for an object's first value, spontaneous for a change; quality bits
  Limits,      // the limit bits of the converted value; quality bits; zero threshold
  Value_Change,  // spontaneous when a valid object's value changed, else 0; quality bits
  Quality_Word,  // the value's quality word itself with the spontaneous bit (OPC items)
};

// The slot's cause.
enum class Cause_Rule : uint8_t {
  Given,                     // Cause (First_Cause for a first value kept as read)
  Spontaneous_When_Changed,  // 3 for a first value, and when a valid object's value or quality changed (IEC points)
  Spontaneous_When_New,      // 3 for every new value of a valid object (IEC
                             // measurands that passed their band, meters)
  Spontaneous_When_Value_Changed,  // 3 when a valid object's value changed
  // 1 when the value is the current slot's and its quality word is not,
  // whether the object held a value or not (OPC items: the server reports
  // a change of quality alone)
  Periodic_When_Quality_Alone,
};

// What a value's cause, as its device gave it, becomes in the slot.
enum class Cause_Codes : uint8_t {
  As_Given,  // a source that gives a cause (IEC 101/104, a command's confirmation)
  // A station's point: its own event (Is_Station_Event) keeps its cause,
  // anything else is periodic (which a change makes spontaneous).
  Iec_Point,
  // The same, and the station's spontaneous message (3) with a good
  // quality is spontaneous whatever it changes (Iec_Point_Variant_4).
  Iec_Point_Spontaneous,
  // An IEC 103 relay's cause, as a station's would be: cyclic values
  // periodic, the interrogation's answers interrogated, except that an
  // interrogated point is stored as a station's interrogated point is
  // (periodic, which a change makes spontaneous) and so reaches the
  // control centres as the station's does; what a disturbance record
  // brings is interrogated.
  Iec_103,
  // A source that gives no cause: each value restates the object
  // (periodic, 1), unless a rule of its own says it changed it.
  Periodic,
  // A source that gives no cause and reports changes: each value is
  // spontaneous (3), unless a rule of its own says otherwise (OPC).
  Spontaneous,
};

// Counted into the change counter (a value the decoder marked as not
// counted never is, nor is a first value kept as read).
enum class Count_Rule : uint8_t {
  Always,
  Never,
  When_Value_Differs,  // only when the value differs from the one before (IEC bitstrings)
  When_Was_Valid,      // only for an object that was valid (IEC 103 measurands)
};

// The values that may count at all (a first value kept as read never does).
enum class Counted_Causes : uint8_t {
  Any,
  // Not an answer to an interrogation or a request (causes 20 and above):
  // it is no change of its own (IEC points, floats and bitstrings).
  Not_Answers,
  // Only what the station sent as an event (IEC 103 indications).
  Events,
};

// An alarm object (BI_F) whose value is ON (above 1).
enum class Alarm_Rule : uint8_t {
  None,
  Raise,          // an event raises the alarm, every time (IEC 103)
  Raise_And_Hold, // an event raises it once; while it waits for its
                  // acknowledgement its ON values reach neither the Sarvo
                  // image nor the boards (IEC 101/104)
};

// What the value gives the Sarvo image of an object routed to the Sarvo
// side (its Sarvo address is the first upper controller, its point the
// upper address).
enum class Sarvo_Output : uint8_t {
  None,
  Status_Point,  // the value 1 sets the point, 2 clears it; another value
                 // (an indeterminate double point) leaves it
  Analog_Word,   // the decoder's Sarvo_Value is the 12-bit word
  Counter,       // the decoder's Sarvo_Value is the counter
  Scaled_Word,   // the converted value sent (after the zero threshold) on
                 // the object's measuring range as a 12-bit word
};

// Which value a Courier flag's object remembers as its last event state
// (TObjectValues::Last_Event_Value), which tells an event's repeat from a
// new state.
enum class Event_State_Rule : uint8_t {
  None,
  Every_Stored,  // every value stored (an event's flag)
  First_Value,   // an object's first value (a flag of a periodic answer)
  // Every value, stored or not, into Last_Letter (a lettered bit, set or
  // clear).
  Letter,
};

// How Scaled_Word comes to a whole word: to the nearest (DNP3, Modbus),
// or down (IEC); either way at most 4095 and at least 0.
enum class Sarvo_Rounding : uint8_t { Nearest, Down };

struct Store_Policy {
  // Is it new? (The band's width: Band_Width.)
  Band_Rule Band = Band_Rule::Every_Value;
  Causes_Banded Banded = Causes_Banded::Any;

  Value_Kind Kind = Value_Kind::Point;
  Slot_Rule Slot = Slot_Rule::Next;
  // The slot's cause of an object's first value kept as read (Sarvo: 2).
  uint8_t First_Cause = 3;
  // Applies where the band does (Banded).
  Cause_Rule Cause_From = Cause_Rule::Given;
  Cause_Codes Causes = Cause_Codes::As_Given;
  // The station's interrogation meets its spontaneous values: an answer
  // for an object that a spontaneous value of the same interrogation
  // overtook is dropped (IEC).
  bool Interrogation_Gate = false;
  // The station's own events (IEC 101/104): an element it sent as its
  // event with its own time tag (Is_Station_Event) keeps its cause
  // whatever the image holds, and one that repeats an event the object
  // holds from the station is told by the station's order
  // (Repeats_Station_Event). An element the station sent as requested
  // with its full time tag is the event it holds (Station_Cause).
  bool Station_Events = false;
  Count_Rule Count = Count_Rule::Always;
  Counted_Causes Counted = Counted_Causes::Any;
  Status_Rule Status_From = Status_Rule::Quality;
  // Bits every status word of it carries besides (a duration's
  // Status_Duration).
  uint16_t Status_Bits = 0;
  Alarm_Rule Alarm = Alarm_Rule::None;
  Sarvo_Output Sarvo = Sarvo_Output::None;
  Sarvo_Rounding Rounding = Sarvo_Rounding::Nearest;

  // Changed is set also when the value was not new (a poll of a valid
  // object that found nothing new).
  bool Changed_Every_Value = false;
  // A value below the zero threshold is kept as 0 too, not only sent as 0
  // (DNP3 analogs, Modbus 32-bit values); a first value stays as read.
  bool Slot_Keeps_Zero = false;
  // A valid object's value is reported without changing its status word
  // (Courier's band reports).
  bool Keeps_Status = false;
  // The object's validity stays as it was: the value says nothing of its
  // device (an acknowledgement). Else a value stored makes it valid.
  bool Keeps_Validity = false;
  bool Send_Up = true;  // the upper server's frame
  // The object's board state and board value follow the value (IEC).
  bool Board_State = false;
  // The mimic board's lamp follows the value: an event lamp for an event
  // or a spontaneous change, a steady lamp for an object's first value.
  bool Board_Lamp = false;
  // The object table is written back after it (objects whose value must
  // survive a restart).
  bool Request_Write_Back = false;
  // The Sarvo image takes every value, new or not (DNP3, Courier polls).
  bool Sarvo_Every_Value = false;
  // The value restarts the count of the Sarvo debounce (an RTU's events).
  bool Restarts_Debounce = false;
  // A change of a valid object is taken once it differed the count of
  // polls its controller's Sarvo master published (an RTU's polled
  // points: sarvo_debounce.h).
  bool Debounced = false;
  // The band is measured from the value last stored as new (it went up)
  // instead of the slot's, which smaller moves rewrite (Courier analogs).
  bool Band_From_Reported = false;
  Event_State_Rule Event_State = Event_State_Rule::None;
  // The decoder's event for the Sarvo ring goes with the value; a repeat of
  // the object's last event state is no event of the point.
  bool Passes_Sarvo_Event = true;
  // The not-topical bit a failure mark of the object's controller set is
  // none of the device's: a point that comes back as it was is no change,
  // and the controller's restore clears the mark (DNP3).
  bool Mark_Not_Compared = false;
  // The status word of a version-12 station's normalised value carries
  // 0x4000, and 0x2000 besides when it came with a time tag.
  bool Variant_12_Status = false;
  // Stored only when the value before it in the batch was stored: the OFF
  // a momentary object records after its ON goes with that ON.
  bool Only_After_Stored = false;
  // The value goes into the object event ring whatever the object's
  // routing, to the Sarvo side too (a status object, whose Sarvo point its
  // owner sets apart).
  bool Queued_Whatever_Routing = false;
  // An object's first value keeps its type without a time tag
  // (Type_Without_Time): no change the source stamped (OPC).
  bool First_Value_Untimed = false;
  // The upper server's frame goes for every value, new or not (OPC: every
  // data change of an item is sent as it came).
  bool Frame_Every_Value = false;
  // The frame carries the slot's time tag only for a type that has one;
  // a value of another goes with the time it is sent, which its slot then
  // keeps (Build_Value_Frame). Else the slot's time tag always.
  bool Frame_Time_By_Type = false;
  // The frame carries the value as the slot keeps it, which the frame's
  // builder scales and measures against the object's limits and zero
  // threshold (Build_Value_Frame, not converted): the internal analog
  // objects, whose status word says only the change. Else the store's own
  // converted value and status word.
  bool Frame_Raw = false;
  // A write over the current slot is no new value for the upper channels
  // (a hand-set state, a connection order): their read slots stay marked
  // as they were.
  bool Rewrite_Unreported = false;
  // The cause a variant-128 control centre is sent a spontaneous change of
  // it with (Cause_To_Variant_128).
  uint8_t Spontaneous_On_Variant_128 = iec_cot::Spontaneous;

  friend bool operator==(const Store_Policy&, const Store_Policy&) = default;
};

// Does the policy's band apply to a value of this cause? Else the value
// is new, and keeps the cause it came with.
bool Band_Applies(const Store_Policy& p, uint8_t cause);

// Is a value of this cause a station's answer to an interrogation (its
// station or group interrogation, a counter request)? Whatever the
// protocol's policy, such an answer that changes the object's value or
// quality, or gives it its first value (until then the control centres
// were told it is not topical), is stored as a spontaneous change (cause
// 3): the upper channels pass on no answer to an interrogation that was
// not theirs, so a change it brings would else reach a control centre only
// at its own next interrogation. An answer that changes nothing keeps its
// cause.
bool Answers_Interrogation(uint8_t cause);
// The cause a value keeps by that rule: 3 for an answer that changes the
// object (or is its first value), else the cause it came with.
inline uint8_t Answer_Cause(uint8_t cause, bool changes_the_object) {
  return Answers_Interrogation(cause) && changes_the_object ? iec_cot::Spontaneous : cause;
}

// The cause an IEC 101/104 station's element counts as, of the cause it
// came with: one it sends as requested (5) with its full time tag
// (CP56Time2a) is an event it kept, sent again, and counts as spontaneous
// (3); any other keeps its cause. Its decoder takes it for the event it is
// by this rule, and the store keeps the cause by it (Station_Cause), so it
// reaches the control centres as the station's event.
inline uint8_t Iec_Station_Cause(uint8_t cause, bool full_time_tag) {
  return cause == iec_cot::Request && full_time_tag ? iec_cot::Spontaneous : cause;
}

// The cause a value of the policy's kind counts as, of the cause its
// device gave and whether its full time tag came with it: the one the
// rules below read.
inline uint8_t Station_Cause(const Store_Policy& p, uint8_t cause, bool full_time_tag) {
  return p.Station_Events ? Iec_Station_Cause(cause, full_time_tag) : cause;
}

// Is an element the station's own event: its cause (as Station_Cause
// reads it) 3, 11 or 12, with the station's own time tag (not this
// concentrator's stamp of an untagged element)? Only where the policy
// takes station events.
bool Is_Station_Event(const Store_Policy& p, uint8_t cause, const std::optional<TTimeTag>& time);

// Does the station's event (its own tag `t`, `value` and `quality`) repeat
// one that object `o` holds from the station, so that it is no new event?
//
// A station sends its events in the order they happened and the link keeps
// that order, so its last report is the object's state whatever its clock
// says; a tag only tells a repeat, and a repeat is a replay of the
// station's events in their order (a resent frame, a buffer replayed after
// a reconnect or a failure mark), never a new event whose tag happens to
// recur: a clock that counts whole seconds and that our synchronisation
// sets back gives ON 10:05:10, OFF 10:05:09, ON 10:05:10, and a station
// without a set clock tags every event with one fixed invalid time.
//
//   1. At the tag of the station's newest event only that event itself is
//      a repeat (a resent copy); another value or quality at that tag is a
//      move within one tag, and new.
//   2. An element that repeats an older event the value ring holds from
//      the station (tag, value and quality; the newest such event) is a
//      replay only when the station's tags ran forward from that event on:
//      its own tag is valid, and every event the object took from the
//      station since is later than every one before it. Else the tag
//      recurs for a new event, which is taken: ON 10:05:10 after OFF
//      10:05:09 is new. So is whatever repeats an event of such a history:
//      if the recurring element was in truth the first of a replay, the
//      replay's later elements go again too, and the object ends on the
//      station's last report either way (only a history in the station's
//      order is ever skipped, and skipped as a whole).
//   3. Anything else is new.
//
// A tag the station marked invalid is never the same as a valid one, and
// says nothing of the order. The station's newest event is the last one
// the store took from it; while nothing was stored into the object since
// the start, it is the value the load restored into its current slot,
// where that slot keeps the station's own tag: a station that sends again
// an event the run before took (and wrote back) adds no event.
bool Repeats_Station_Event(const TObjectRec& o, const TTimeTag& t, double value, uint16_t quality);

// Is a point's element an event of its own, whatever it changes (the
// status word's spontaneous bit, the slot's cause)? The station's own
// event (Is_Station_Event), or, where the policy says so, its spontaneous
// message (3) with a good quality. `cause` as Station_Cause reads it.
bool Iec_Event(const Store_Policy& p, uint8_t cause, bool station_event, uint16_t quality);

// The cause the slot keeps of a value whose device gave `cause` (as
// Station_Cause reads it, none where the source gives none); whether it is
// the station's own event and its quality, for a point's rule.
uint8_t Slot_Cause(const Store_Policy& p, uint8_t cause, bool station_event, uint16_t quality);

// Is a station's event cause: spontaneous (3), or return information of a
// remote or local command (11, 12)? The status word's spontaneous bit of a
// measured value's limits follows it (Check_Limits).
bool Is_Event_Cause(uint8_t cause);

// Did the device send the value as an event (the mimic board's event
// lamp, an alarm object's alarm)? A station's (IEC 101/104) by its cause
// as the policy reads it (Station_Cause); any other's as its decoder says.
inline bool Is_Event(const Store_Policy& p, uint8_t station_cause, bool decoder_event) {
  return p.Station_Events ? Is_Event_Cause(station_cause) : decoder_event;
}

// The slot causes the upper server link sends again, as changes, when it
// missed them: a spontaneous change (3), and 14.
inline bool Resent_As_Change(uint8_t cause) { return cause == iec_cot::Spontaneous || cause == 14; }

// The mark a variant-128 control centre is sent with a value of any cause
// but a spontaneous change: by it, a concentrator above tells what it may
// pass on as a change. It is made from the slot's cause as the value goes
// up, never kept in the value's quality, and goes only into the bit the
// element's row gives it (a reserved bit 3; none where bit 3 has a
// meaning of its own).
inline uint8_t Variant_128_Quality(uint8_t mark_bit, uint8_t cause) {
  return cause != iec_cot::Spontaneous ? mark_bit : 0;
}

// Does a failure or recovery mark that gives an object's slot quality
// `held` the quality `marked` take a slot of its own (its row's band rule)?
// Only for an object that holds a value (`valid`): one without is only
// marked, in its current slot.
bool Mark_Is_New(const Store_Policy& p, bool valid, uint16_t held, uint16_t marked);

// The cause a spontaneous change of an object of the policy goes to a
// variant-128 control centre with; any other cause goes as it is.
inline uint8_t Cause_To_Variant_128(const Store_Policy& p, uint8_t cause) {
  return cause == iec_cot::Spontaneous ? p.Spontaneous_On_Variant_128 : cause;
}

// Is a value its station's answer to the station's (general)
// interrogation, by the cause its device gave? (Only where the policy's
// interrogation gate stands.)
bool Answers_Station_Interrogation(const Store_Policy& p, uint8_t cause);

// The policy of object `o` for values of `element`: the one rule, written
// per protocol family.
Store_Policy Policy_Of(const TObjectRec& o, Element_Kind element);

// The kind of element the store applies to a value a decoder handed over
// as `element`, by what object `o` holds now (under Image_Mutex): a
// Courier event's flag in the state the object took from the relay's last
// event is that event's repeat (Courier_Event_Flag_Repeat), and so is a set
// lettered bit in the state its last event left (Courier_Lettered_Bit_Repeat);
// any other element is itself.
Element_Kind Element_Applied(const TObjectRec& o, Element_Kind element, double value);

// The value object `o`'s band is measured from: the slot's, or what the
// policy says instead (Band_From_Reported).
double Band_Reference(const Store_Policy& p, const TObjectRec& o);

// How a failure or recovery mark of an object is stored. It follows from
// the master whose controller feeds the object (its Source_Controller):
// the IEC master and the meter readout renew a failed controller's
// objects, the Modbus master repeats a failed block's values converted as
// its polls convert them, and the other masters only mark.
enum class Mark_Source : uint8_t { Other, Iec_Master, Meter_Readout, Modbus };

enum class Mark_Conversion : uint8_t {
  As_Held,  // the value as the slot holds it
  // A measured value converted as the IEC master converts it: normalised
  // on the object's range, scaled by Decimal_Shift when it is set.
  Iec,
  Meter,   // as Iec, but scaled by Decimals whatever Decimal_Shift holds
  Modbus,  // as a Modbus poll of the controller's variant converts it
};

struct Mark_Policy {
  Mark_Conversion Conversion = Mark_Conversion::As_Held;
  int16_t Variant = 0;  // Modbus: the controller's variant (Prot_Ver)
  // The repeated slot keeps the slot's type; else a time-tagged type
  // becomes the same type without its time tag (the repeat is no reading
  // of the device at that time).
  bool Keeps_Slot_Type = false;
  // A command object's repeat keeps the slot's time tag; else the repeat
  // is stamped now by the local clock.
  bool Commands_Keep_Time = false;
  // The frame carries the new slot's time tag; else the local time.
  bool Send_Object_Time = false;
  // A measured value's or counter's board value and state follow the mark.
  bool Board_State = false;
  // A binary object's mimic-board lamp goes dark while its device is
  // failed and comes back with it (mimic_board_led_off_on_error).
  bool Board_Lamp_Off = false;
  // Only an object that holds a value is marked (Refused for another).
  bool Valid_Only = false;
  // A recovery leaves an object whose failure mark no value of its device
  // has replaced yet as it is: it stays not topical until the device's own
  // answer gives its value, so that no value from before the outage is
  // shown as valid again (its board lamp comes back with the device). A
  // command object, whose value is no reading of the device, is restored.
  bool Keeps_Mark_Until_Value = false;

  friend bool operator==(const Mark_Policy&, const Mark_Policy&) = default;
};

// The mark policy of the objects a controller of `source` feeds;
// `variant`: the controller's protocol version.
Mark_Policy Mark_Policy_Of(Mark_Source source, int16_t variant);

// The converted value a mark of object `o` sends, of the value in `slot`.
double Mark_Value(const Mark_Policy& p, const TObjectRec& o, uint8_t slot);

// The width of object `o`'s band for a value of `element` with `cause`,
// in the units the slot keeps: every protocol's reading of the dead band
// (LOKS) in one place.
double Band_Width(const TObjectRec& o, Element_Kind element, uint8_t cause, double value);

// The zero threshold, the one rule for every value an analog object
// sends: a converted value below the object's threshold (or no number at
// all) goes up as 0, with Status_Below_Zero_Threshold. The slot keeps the
// value as it came unless the object's store policy says otherwise.
inline bool Below_Zero_Threshold(const TObjectRec& o, double value) { return !(std::fabs(value) >= o.Zero_Threshold); }

// The band widths' rules.
// The object's dead band as a share of its measuring range, 2 % of it
// without one: in the units of the converted value.
double Band_On_Range(const TObjectRec& o);
// The object's dead band as it is configured, `otherwise` without one.
double Band_Or(const TObjectRec& o, double otherwise);
// The dead band an IEC measurand must leave before a new value is stored,
// by the element its type is (normalised, scaled, any other).
double Measurand_Deadband(const TObjectRec& o, uint8_t type, uint8_t cause);

}  // namespace conc
