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
//      change of quality always is; a station's event that repeats one
//      the object holds, by the station's order, never is.)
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
// released the lock. Each value is first decided, with nothing written yet
// (value_store.cpp, Decide_Value: every rule that says why a value went up
// with its cause and status word, or not at all), and then carried out in
// one place; the slot's entry goes through the value ring's slot writer
// (value_ring.h), as every other write of an object's slots in the image.
//
// Where the protocols' rules really differ (a DNP3 object keeps its first
// value as read, the band rules of Modbus and of the meters, the Sarvo
// debounce) the difference is a field of the object's policy
// (store_policy.h), which follows from the object's configuration and the
// kind of element alone; a decoder hands over the value, its quality,
// the cause its device gave (none where it gives none), type and time tag,
// the kind of element it is, and what else only the value itself says.
// Whether it is new, the slot's cause and the status word are the
// policy's alone.
//
// Every value, first value, failure and recovery of a polled or station
// object comes this way (marks through Store_Marks, value_marks.h), so the store
// is the one writer of an object's value slots for the protocols; the
// image's services write the rest (docs/concurrency.md, rule 2).

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "concentrator/image/process_image.h"
#include "concentrator/image/server_value_frame.h"
#include "concentrator/image/store_policy.h"

namespace conc {

inline constexpr double No_Engineering_Value = std::numeric_limits<double>::quiet_NaN();

// What a decoder knows of one value. How the store treats it is the
// object's policy for the kind of element (store_policy.h).
struct Decoded_Value {
  int32_t Object = 0;  // 1-based position in Objects
  Element_Kind Element = Element_Kind::Iec_Point;
  double Value = 0;    // what the value ring keeps
  // The converted value for the limits, the zero threshold, the boards and
  // the frame; NaN: Value itself.
  double Engineering = No_Engineering_Value;
  uint16_t Quality = 0;  // the slot's quality descriptor
  // As the device gave it; none (0) from a source that gives none. What
  // the slot keeps is the policy's (Store_Policy::Causes).
  uint8_t Cause = 0;
  // The device's full time tag came with it (IEC: CP56Time2a), which may
  // say what its cause means (Station_Cause).
  bool Full_Time_Tag = false;
  uint8_t Type = 0;      // the slot's type identification (also the object's Value_Type)
  // The device's time tag; none: the local time when the value is stored.
  std::optional<TTimeTag> Time;

  // The device sent it as an event: the mimic board's event lamp, an
  // alarm object's alarm, and (IEC 103) a change that counts. An IEC
  // 101/104 station's event is its cause's, which the store reads by the
  // object's policy (Is_Event): its decoder leaves this unset.
  bool Event = false;

  // The word or counter for the Sarvo image under Sarvo_Output
  // Analog_Word and Counter; none: the image is left as it is.
  std::optional<uint32_t> Sarvo_Value;
  // An event for the Sarvo ring of the object's Sarvo address (none for a
  // first value kept as read, nor where the policy drops it: that is no
  // event).
  std::optional<TSarvoEventRec> Sarvo_Event;

  // The station's interrogation was running when the value came (IEC).
  bool Interrogation_Running = false;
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

// The type identification of a value repeated without its time tag.
uint8_t Type_Without_Time(uint8_t type);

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
