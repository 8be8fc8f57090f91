#pragma once
// The value frame of the upper-server link and its sender.
//
// While this concentrator is Active, every value stored into an object is
// also sent at once to the upper server on link 1 and, when a second
// server is configured, on link 2. Float frames (letters 'A', 'I', 'T') are
// 24 bytes, integer frames ('C', 'D') 22; multi-byte fields are least
// significant byte first:
//   00, L (total - 4), 00, letter, 'a', global object address (4),
//   value (float 4 / int16 2), status word (2), time flag,
//   milliseconds in the minute (2), minute, hour, day, month, year % 100, FF.
//
// The send is split so that no socket is written while Image_Mutex is held:
// Build_Value_Frame runs inside the caller's store (under the image lock),
// records the status word, stamps the slot's time and returns the frame;
// Deliver_Value_Frame runs after the caller released the lock, sends the
// frame and records per link whether it went out (the unsent flags) and
// moves the link's read slot. Send_Value_To_Server does both for a caller
// that holds no lock. Every thread that stores values uses these; the
// per-caller differences are the letter, whether the slot's own time tag
// is sent, and which slot's time tag is used.

#include <array>
#include <cstdint>
#include <span>

#include "concentrator/image/process_image.h"
#include "concentrator/server_link/server_link.h"

namespace conc {

inline constexpr size_t Float_Frame_Length = 24;
inline constexpr size_t Integer_Frame_Length = 22;
inline constexpr size_t Set_Point_Frame_Length = 16;  // '+': no time part

// Time flags of the frame.
inline constexpr uint8_t Frame_Time_Local = 0x40;
inline constexpr uint8_t Frame_Time_Invalid = 0x80;
inline constexpr uint8_t Frame_Time_Device = 0x00;

// Status bit: an analog value below the zero threshold, sent as 0.
inline constexpr uint16_t Status_Below_Zero_Threshold = 0x0010;

struct TServerFrame {
  std::array<uint8_t, Float_Frame_Length> Bytes{};
  uint8_t Length = 0;   // 0: nothing to send
  int32_t Object = 0;   // 1-based position of the object sent
  // The slot the value was read from, the value's number and whether it is
  // a binary input's change (for the record of what the server has not
  // acknowledged: server_link.h).
  uint8_t Slot = 0;
  uint32_t Value_Number = 0;
  bool Event = false;

  std::span<const uint8_t> View() const { return {Bytes.data(), Length}; }
  TSentValue Sent() const { return {Object, Slot, Value_Number, Event}; }
};

// number + concentrator x 1,000,000 with globalid "2"/"new", else
// number + concentrator x 65,536 (in 32 bits, wrapping as the server expects).
int32_t Global_Object_Address(int32_t number, uint8_t concentrator);

// An analog object's value in engineering units from the value it was
// stored with (normalised and scaled source types); Courier values as they
// are. The value frames and the server's analog read use it.
double Scaled_Analog_Value(const TObjectRec& object, float value);

// The frame for the given fields; Length 0 for a letter other than 'A',
// 'I', 'T', 'C', 'D', '+'. Integer letters carry the low 16 bits of the value
// truncated toward zero. '+' (a set point's feedback) carries the float and
// the status word without a time part; time_flag and time are not used.
TServerFrame Encode_Value_Frame(char letter, int32_t address, float value, uint16_t status, uint8_t time_flag,
                                const TTimeTag& time);

// Inside a store, under the image lock. Sets the object's Status; while
// Standby clears both unsent flags and returns an empty frame. Otherwise
// scales analog values, adds the limit and zero-threshold bits and takes
// the time: with use_object_time the slot's own time tag (time flag 0x40
// for the local clock, 0x80 for a device time marked invalid or a minute
// with bit 7, else 0x00, also for a doubtful one), else
// the local time, which is also written into the slot's tag (source 2,
// local clock).
// slot 0 means the object's current slot. A caller that hands over a value
// already converted and a finished status word (the IEC master's decoders
// and renewals) passes converted = true: the frame then carries value and
// status as given, plus 0x8000 when the slot's quality is not topical.
TServerFrame Build_Value_Frame(const ImageLock& lock, char letter, uint16_t status, int32_t object,
                               bool use_object_time, float value, uint8_t slot = 0, bool converted = false);

// Outside the image lock: sends the frame on link 1 and, unless
// second_server_ip is "0.0.0.0", on link 2; a link that did not take the
// whole frame gets the object's unsent flag, a link whose flag is clear
// moves its read slot one step toward the current slot.
void Deliver_Value_Frame(const TServerFrame& frame);
// The same for the frames of one batch of stores, in their order: each
// frame is sent on its links, and what went out is recorded in one hold of
// the image lock.
void Deliver_Value_Frames(std::span<const TServerFrame> frames);

// Build and deliver for a caller that holds no image lock.
void Send_Value_To_Server(char letter, uint16_t status, int32_t object, bool use_object_time, float value,
                          uint8_t slot = 0);

}  // namespace conc
