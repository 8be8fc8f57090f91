#pragma once
// The Sarvo master's answers into the image: status, analog values,
// counters and increments of one RTU go into the Sarvo image of its Sarvo
// address (Retr_Addr) and into the objects it feeds (routing SVX->IEC,
// source controller its number), with their value slots, dead bands,
// limits, the upper-server frame and the queue of the IEC upper channels;
// the quality marks after a failed answer; the events read from an RTU
// into the ring, the event log and the binary objects; the command
// object after an execute.
//
// Every handler takes an answer whose frame checks passed and reads it
// through a bounds-checked reader all the same. Look-ups go through the
// object index (first match, as a scan of the table would answer).

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "concentrator/image/process_image.h"
#include "concentrator/image/value_store.h"
#include "platform/clock.h"

namespace conc::sarvo {

struct Rtu {
  int16_t Controller = 0;    // KONTR: the objects' source controller
  int32_t Sarvo_Address = 0; // Retr_Addr: the Sarvo image's address
  int32_t Kind = 0;          // the reduced Prot_Ver
  // Differing polls before a binary change is taken: the controller's
  // count, which a status answer publishes for the store (sarvo_debounce.h).
  uint8_t Confirmations = 3;
  bool No_Event_Objects = false;
  // The station is another concentrator answering as an RTU: it sends each
  // increment count with its less significant byte first.
  bool Counts_Low_Byte_First = false;
  // The lines of the station's answers (a binary point stored, at log
  // level above 1; events without a date), in words: the thread names its
  // channel after them.
  std::function<void(std::string_view)> Log;
  // Where the objects' values go; nullptr: the process image's value store.
  Value_Sink* Values = nullptr;
  Value_Sink& Sink() const { return Values ? *Values : Image_Value_Store(); }
};

// The status answer (whole frame): while Active only.
void Handle_Status(const Rtu& rtu, std::span<const uint8_t> answer);
// One-byte values (kinds 4, 5, 9, 14, 15), two-byte values (6, 16), one
// group of 16 (kinds 80 and above, group 0..3).
void Handle_Analog_Bytes(const Rtu& rtu, std::span<const uint8_t> answer);
void Handle_Analog_Words(const Rtu& rtu, std::span<const uint8_t> answer);
void Handle_Analog_Group(const Rtu& rtu, std::span<const uint8_t> answer, uint8_t group);
// Counter block 0x17, 0x18 or 0x19.
void Handle_Counters(const Rtu& rtu, std::span<const uint8_t> answer, uint8_t command);
// The two increments: more significant byte first as RTUs send them, less
// significant first from another concentrator (Counts_Low_Byte_First).
void Handle_Increments(const Rtu& rtu, std::span<const uint8_t> answer);

// The objects whose values a failed answer leaves stale: 'E' marks them,
// 'O' takes the mark off again after the next good answer.
enum class Answer_Kind : uint8_t { Binary, Analog, Counter };
void Mark_Answer_Objects(const Rtu& rtu, Answer_Kind kind, char letter, uint8_t status_length, uint8_t analog_length,
                         uint8_t counter_length, int group);

// The events of one read, newest first as the RTU sent them (wire
// records), into the ring of the RTU's Sarvo address oldest first, with
// the binary objects at device time. An event whose date and time are no
// real moment (an RTU whose clock was never set) is kept with `read_time`
// instead, and the objects take it as local time; one log line tells how
// many of a read were so.
void Store_Rtu_Events(const Rtu& rtu, std::span<const std::array<uint8_t, 10>> newest_first,
                      const platform::TSystemTime& read_time);

// After a good execute: the command object of (controller, command number)
// gets value 2 (bit 7 of the number set) or 1, local time, letter C.
void Update_Command_Object(const Rtu& rtu, uint8_t sent_value);

}  // namespace conc::sarvo
