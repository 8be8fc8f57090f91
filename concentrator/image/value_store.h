#pragma once
// The one road from a protocol's decoder into the process image.
//
// A decoder reads its protocol: it walks the frame, converts each element
// with the object's configuration (scale, inversion, type, routing: fields
// the loader wrote, which a channel thread reads without a lock), finds the
// object through the object index and hands a plain Decoded_Value per
// point to its thread's Value_Sink. Whatever depends on what the object
// holds now (is it valid, does the new value leave the dead band, is an
// alarm waiting for its acknowledgement) and every write into the image is
// the store's: it is written once, here, for every protocol.
//
// The image's sink stores a batch in one hold of Image_Mutex, in order,
// each value by the same recipe:
//   1. the interrogation gate (a spontaneous value newer than an answer);
//   2. the band rule: is it new against the object's current value? (A
//      change of quality always is; a station's event the ring already
//      holds never is.)
//   3. the slot: the next value slot, or the current one for a value that
//      is not new but rewrites it (Courier polls);
//   4. the slot's value, quality, cause, type and time tag; the change
//      counter; Changed and Valid;
//   5. the status word: limits, quality bits, zero threshold, spontaneous
//      bit, as the status rule says;
//   6. the upper server's frame, the boards, the alarm flag, the Sarvo
//      image;
//   7. the upper channels' marks and, unless the object goes to the Sarvo
//      side, the change into the object event ring;
// then it wakes the ring's watchers once and sends the frames after it
// released the lock.
//
// Where the protocols' rules really differ (a DNP3 object keeps its first
// value as read, the band rules of Modbus and of the meters, the Sarvo
// debounce) the difference is a named field of the record, so that every
// difference stands here in one place.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "concentrator/image/process_image.h"
#include "concentrator/image/server_value_frame.h"

namespace conc {

enum class Value_Kind : uint8_t {
  Point,      // single or double point, bit, event: letter 'D'
  Analog,     // measured value: limits and zero threshold, letter 'A'
  Counter,    // integrated total (its quality an IT sequence octet): 'A'
  Number,     // a number without limits (step position): 'A'
  Command,    // a command object's state or echo: 'C'
  Set_Point,  // a set point's feedback: '+'
};

// When a value of a valid object is new (the first value always is).
enum class Band_Rule : uint8_t {
  Every_Value,           // every value is new
  Outside_Band,          // new unless |v - old| < band and the quality is the same (IEC)
  Beyond_Band,           // new when |v - old| > band or the quality differs (DNP3)
  Reaches_Band,          // new when |v - old| >= band (Modbus, Sarvo, Courier)
  Reaches_Band_Or_Moves, // as Reaches_Band; without a band any difference (meters)
  Value_Differs,         // new when the value differs (points of the polled protocols)
  Value_Or_Quality_Differs,  // new when the value or the quality differs (DNP3 points, OPC)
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
  Echo,                // a command's echo: the current slot takes value and quality, and
                       // keeps its type, cause and time tag
};

// How the status word is made.
enum class Status_Rule : uint8_t {
  Given,       // Status as the decoder gave it, with the quality bits
  Iec_Point,   // Status, and spontaneous when a valid object's value changed with a good quality
  Change,      // 0 for an object's first value, spontaneous for a change; quality bits
  Limits,      // the limit bits of the converted value; quality bits; zero threshold
};

// Where an interrogation answer meets spontaneous values of the same
// interrogation (IEC): an answer for an object that a spontaneous value
// overtook is dropped.
enum class Interrogation_Role : uint8_t { None, Answer, Spontaneous_During };

// An alarm object (BI_F) whose value is ON.
enum class Alarm_Rule : uint8_t {
  None,
  Raise,          // an event cause raises the alarm, every time (IEC 103)
  Raise_And_Hold, // an event cause raises it once; while it waits for its
                  // acknowledgement its ON values reach neither the Sarvo
                  // image nor the boards (IEC 101/104)
};

// What the value gives the Sarvo image of an object routed to the Sarvo
// side (its Sarvo address is the first upper controller, its point the
// upper address).
enum class Sarvo_Output : uint8_t {
  None,
  Status_Point,  // Sarvo_Value below 2 sets the point, 2 and above clear it
  Analog_Word,   // Sarvo_Value is the 12-bit word
  Counter,       // Sarvo_Value is the counter
  Scaled_Word,   // the converted value sent (after the zero threshold) on
                 // the object's measuring range as a 12-bit word
};

// How Scaled_Word comes to a whole word: to the nearest (DNP3, Modbus),
// or down (IEC); either way at most 4095 and at least 0.
enum class Sarvo_Rounding : uint8_t { Nearest, Down };

// The slot's cause.
enum class Cause_Rule : uint8_t {
  Given,                     // Cause (First_Cause for a first value kept as read)
  Spontaneous_When_Changed,  // 3 when a valid object's value or quality changed (IEC points)
  Spontaneous_When_New,      // 3 for every new value of a valid object (IEC
                             // measurands that passed their band, meters)
};

inline constexpr double No_Engineering_Value = std::numeric_limits<double>::quiet_NaN();

struct Decoded_Value {
  int32_t Object = 0;  // 1-based position in Objects
  Value_Kind Kind = Value_Kind::Point;
  double Value = 0;    // what the value ring keeps
  // The converted value for the limits, the zero threshold, the boards and
  // the frame; NaN: Value itself.
  double Engineering = No_Engineering_Value;
  uint16_t Quality = 0;  // the slot's quality descriptor
  uint8_t Cause = 3;     // the slot's cause
  uint8_t Type = 0;      // the slot's type identification (also the object's Value_Type)
  // The device's time tag; none: the local time when the value is stored.
  std::optional<TTimeTag> Time;

  // Is it new?
  Band_Rule Band = Band_Rule::Every_Value;
  double Band_Width = 0;
  // The band of Reaches_Band is measured from this value instead of the
  // slot's (Courier: the value last reported).
  std::optional<double> Band_Reference;
  // Quality bits the band rules compare (DNP3: a controller marked faulty
  // leaves its not-topical bit out of the comparison).
  uint16_t Quality_Compared = 0xFFFF;
  // Sarvo: a value of a valid point is taken once it differed this many
  // polls (counted, not reset by an equal poll); 0: at once.
  uint8_t Confirmations = 0;
  // The value restarts that count (Sarvo events).
  bool Restarts_Debounce = false;
  Slot_Rule Slot = Slot_Rule::Next;
  // Changed is set also when the value was not new (a poll of a valid
  // object that found nothing new).
  bool Changed_Every_Value = false;

  // The slot's cause of an object's first value kept as read (Sarvo: 2).
  uint8_t First_Cause = 3;
  Cause_Rule Cause_From = Cause_Rule::Given;
  // A value below the zero threshold is kept as 0 too, not only sent as 0
  // (DNP3 analogs, Modbus 32-bit values); a first value stays as read.
  bool Slot_Keeps_Zero = false;
  // Counted into the change counter: always, or only when the value
  // differs from the one before (IEC bitstrings), or only for an object
  // that was valid (IEC 103 measurands). A first value kept as read is
  // never counted.
  enum class Count_Rule : uint8_t { Always, Never, When_Value_Differs, When_Was_Valid } Count = Count_Rule::Always;

  // The status word.
  Status_Rule Status_From = Status_Rule::Given;
  uint16_t Status = 0;        // Given and Iec_Point: the decoder's bits
  uint16_t Status_Extra = 0;  // added after the rule (IEC variant 12: 0x4000, 0x6000)
  // The quality descriptor's invalid and not-topical bits go into the
  // status word (Map_Quality_Flags).
  bool Maps_Quality = true;
  // A valid object's value is reported without changing its status word
  // (Courier's band reports).
  bool Keeps_Status = false;

  // Upward.
  bool Send_Up = true;  // the upper server's frame
  // The value is an event: the mimic board's event lamp (with Board_Lamp).
  bool Event = false;
  // The object's board state and board value follow the value (IEC).
  bool Board_State = false;
  // The mimic board's lamp follows the value: an event lamp for an event
  // or a spontaneous change, a steady lamp for an object's first value.
  bool Board_Lamp = false;
  Alarm_Rule Alarm = Alarm_Rule::None;
  bool Alarm_Event = false;  // the cause raises an alarm
  // The object table is written back after it (objects whose value must
  // survive a restart).
  bool Request_Write_Back = false;

  Sarvo_Output Sarvo = Sarvo_Output::None;
  uint32_t Sarvo_Value = 0;
  Sarvo_Rounding Rounding = Sarvo_Rounding::Nearest;
  // The Sarvo image takes every value, new or not (DNP3, Courier polls).
  bool Sarvo_Every_Value = false;
  // An event for the Sarvo ring of the object's Sarvo address (none for a
  // first value kept as read: that is no event).
  std::optional<TSarvoEventRec> Sarvo_Event;

  Interrogation_Role Interrogation = Interrogation_Role::None;
  // The station sent the value as an event with its own time tag (cause 3,
  // 11 or 12): its cause stands even when the image holds its value (an
  // interrogation brought the value first, a buffer of events replayed
  // after a reconnect), but the very same event (value, quality and time
  // tag) that the value ring holds already is none.
  bool Station_Event = false;
  // Stored only when the value before it in the batch was stored (the OFF
  // a momentary object records after its ON).
  bool Only_After_Stored = false;
};

enum class Store_Result : uint8_t {
  Stored,       // the value went into the image
  First_Value,  // the value went into the image as the object's first
  Not_New,      // the band rule found nothing new
  Refused,      // overtaken by a spontaneous value, or its ON was not stored
};
inline bool Was_Stored(Store_Result r) { return r == Store_Result::Stored || r == Store_Result::First_Value; }

// Where a thread's decoded values go.
class Value_Sink {
 public:
  virtual ~Value_Sink() = default;
  // Stores the values in their order; `results`, when given, has one
  // entry per value.
  virtual void Store(std::span<const Decoded_Value> values, std::span<Store_Result> results) = 0;
  void Store(std::span<const Decoded_Value> values) { Store(values, {}); }
  void Store(const Decoded_Value& value) { Store(std::span<const Decoded_Value>(&value, 1), {}); }
};

// The process image's sink: one for the whole program.
Value_Sink& Image_Value_Store();

// For a decoder whose protocol reads what several objects hold before it
// knows what to store (the groups of OPC DA items): one value stored by
// the same recipe under the image lock the caller holds. The frames for
// the upper server go into `frames`, which the caller sends after it
// released the lock (Deliver_Value_Frames).
Store_Result Store_Under_Lock(const ImageLock& lock, const Decoded_Value& value, std::vector<TServerFrame>& frames);

// A change of an object's validity that no value brought: its device
// stopped answering (Failed) or answers again (Restored). The object keeps
// its value; a valid object gets a new slot repeating it with the failure
// bit set or cleared, stored by the same recipe as a value (slot, zero
// threshold, status word, frame, marks, event ring), so that the upper
// channels send the change of quality spontaneously like any other change.
// The failure bit is NT, but IV for an integrated total (0x40 of a BCR's
// sequence octet is CA, counter adjusted). A mark that changes nothing (a
// second failure, a recovery of an object its value already restored) stores
// nothing.
enum class Validity_Mark : uint8_t { Failed, Restored };

struct Decoded_Mark {
  int32_t Object = 0;  // 1-based position in Objects
  Validity_Mark Mark = Validity_Mark::Failed;
  // The converted value the upper server's frame carries, from the object
  // and the slot whose value the mark repeats; called under the image lock.
  // Empty: the value as the slot holds it.
  std::function<double(const TObjectRec&, uint8_t slot)> Converted;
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
  // A binary object's mimic-board lamp goes dark while its device is failed
  // and comes back with it (mimic_board_led_off_on_error).
  bool Board_Lamp_Off = false;
  // Only an object that holds a value is marked (Refused for another).
  bool Valid_Only = false;
};

// The type identification of a value repeated without its time tag.
uint8_t Type_Without_Time(uint8_t type);

// Stores the marks in their order in one hold of the image lock and sends
// the frames after it; `results`, when given, has one entry per mark
// (Stored: a new slot; Not_New: the quality already said it, only the
// status word and the frame).
void Store_Marks(std::span<const Decoded_Mark> marks, std::span<Store_Result> results = {});
inline void Store_Mark(const Decoded_Mark& mark) { Store_Marks(std::span<const Decoded_Mark>(&mark, 1)); }

// A thread's values gathered while it reads a burst (an IEC 104 station's
// I-frames of one receive), stored together when the burst ends.
class Value_Batch {
 public:
  explicit Value_Batch(Value_Sink& sink) : sink_(&sink) {}
  Value_Batch(const Value_Batch&) = delete;
  Value_Batch& operator=(const Value_Batch&) = delete;

  void Set_Sink(Value_Sink& sink) { sink_ = &sink; }
  Value_Sink& Sink() { return *sink_; }
  void Add(const Decoded_Value& v) { values_.push_back(v); }
  bool Empty() const { return values_.empty(); }
  // Stores what was gathered, unless a burst holds it.
  void Store_Unless_Held() {
    if (held_ == 0) Flush();
  }
  void Flush();
  void Hold() { ++held_; }
  void Release() {
    if (held_ > 0 && --held_ == 0) Flush();
  }

 private:
  Value_Sink* sink_;
  std::vector<Decoded_Value> values_;
  int held_ = 0;
};

// The values of one answer or block, stored together when the scope ends
// (or when Store is called, with each value's result).
class Scoped_Values {
 public:
  explicit Scoped_Values(Value_Sink& sink) : sink_(sink) {}
  ~Scoped_Values() { Store(); }
  Scoped_Values(const Scoped_Values&) = delete;
  Scoped_Values& operator=(const Scoped_Values&) = delete;

  void Add(const Decoded_Value& v) { values_.push_back(v); }
  size_t Size() const { return values_.size(); }
  // Stores what was added since the last store; `results` gets one entry
  // per value, in the order they were added.
  void Store(std::span<Store_Result> results = {}) {
    if (!values_.empty()) sink_.Store(values_, results);
    values_.clear();
  }

 private:
  Value_Sink& sink_;
  std::vector<Decoded_Value> values_;
};

// Holds a batch for a scope: what the scope adds is stored at its end.
class Value_Burst {
 public:
  explicit Value_Burst(Value_Batch& batch) : batch_(batch) { batch_.Hold(); }
  ~Value_Burst() { batch_.Release(); }
  Value_Burst(const Value_Burst&) = delete;
  Value_Burst& operator=(const Value_Burst&) = delete;

 private:
  Value_Batch& batch_;
};

}  // namespace conc
