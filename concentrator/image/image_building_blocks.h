#pragma once
// What the stores, the readers and the complete services of the image
// share: the status word's bits, the hour markers' ring entries, the time
// tag of a local time, which upper channels retransmit an object, and the
// building blocks that run inside a caller's hold of Image_Mutex. Those
// take its ImageLock, so the compiler sees that the caller holds it; none
// of them locks, waits or sends. The complete services (image_services.h),
// which lock by themselves, and the value store stand on these.

#include <cstdint>
#include <vector>

#include "concentrator/image/process_image.h"
#include "platform/clock.h"

namespace conc {

// Status word bits.
inline constexpr uint16_t Status_Spontaneous = 0x0001;
inline constexpr uint16_t Status_Limit = 0x0004;
inline constexpr uint16_t Status_Critical = 0x0008;
inline constexpr uint16_t Status_Above_High = 0x0020;
inline constexpr uint16_t Status_Below_Low = 0x0040;
inline constexpr uint16_t Status_Above_Critical = 0x0080;
inline constexpr uint16_t Status_Below_Critical = 0x0100;
inline constexpr uint16_t Status_Invalid = 0x0200;
inline constexpr uint16_t Status_Duration = 0x0C00;
inline constexpr uint16_t Status_Not_Topical = 0x8000;

// Object event ring entries.
inline constexpr int32_t Hour_Marker_Entry_Base = -256;  // marker m is m - 256
inline constexpr int32_t Withdrawn_Hour_Marker = -256;

// The time tag of a local time, whole: milliseconds of the minute, minute,
// hour, day, month, year % 100, summer time, source.
TTimeTag Local_Time_Tag(const platform::TSystemTime& t, uint8_t source);

// Is upper channel `number` in the object's upper-channel list? Its
// numbers are the low byte of the first upper controller and those of the
// other four that are 255 or less.
bool Upper_Channel_Retransmits(const TObjectRec& object, uint8_t number);

// YT_JUHT_KANAL (Upper_Control_Channel) gives the object's commands to one
// upper channel: 0 and 255 to any, 254 to the concentrator's own control.
// Does it name a channel that does not pass the object on? Then no control
// centre commands it: the channel named never finds it at its address,
// and every other is refused.
bool Control_Given_To_Another_Channel(const TObjectRec& object);

// Does the object go to the Sarvo side (routing X->SVX)? Its values then
// feed the Sarvo image instead of the IEC upper channels' ring.
bool Routed_To_Sarvo(TRoutingCode routing);

// ------------------------------------------------------ building blocks

// The hour marker of the clock's hour (and of the UTC hour), when the
// clock has entered one since the event ring was last written: a marker
// is made as the first change of its hour is queued, and an upper channel
// that holds a station's short tag of an hour the clock has just reached
// has that hour's marker made without waiting for a change. True when it
// overtook a reader of the ring.
bool Queue_Due_Hour_Marker(const ImageLock& lock);

struct TServerFrame;  // server_value_frame.h

// What one batch of stores leaves to do once Image_Mutex is free: the
// upper server's frames to send, and whether the event ring's watchers are
// to be woken.
struct Store_Batch {
  std::vector<TServerFrame>& Frames;
  bool Queued = false;
};

// Does an in-use IEC upper channel retransmit the object?
bool Retransmitted_By_Iec_Channel(const TObjectRec& object);

// The slot holding value `number` of the object (its Value_Number then),
// 0 when newer values have taken that slot.
uint8_t Slot_Of_Value(const ImageLock& lock, const TObjectRec& object, uint32_t number);

// Limit bits of a value: 0x44 below the low alarm limit, 0x24 above the
// high one, 0x14C below the low critical limit, 0xAC above the high one
// (each later hit replaces the earlier), plus 0x0001 (spontaneous) where
// the caller's store policy says the value's cause is an event's
// (Is_Event_Cause). A pair of limits that are both 0 is not configured.
uint16_t Check_Limits(const ImageLock& lock, const TObjectRec& object, bool spontaneous, float value);

// Quality 0x81 gives status 0x0200, 0x41 gives 0x8000, each clearing 0x0001.
void Map_Quality_Flags(uint16_t& status, uint16_t quality);

// With the boards configured: the object's board command from a status
// word (1 good, 3 alarm, 5 critical, +0x10 invalid or not topical), and
// wakes the numeric board.
void Set_Board_State_From_Quality(const ImageLock& lock, uint16_t status, TObjectRec& object);

// With the boards configured and no manual board value in force: the
// object's mimic-board command, the value's low byte with 0x10 (0x30 for
// an event), and wakes the mimic board.
void Queue_Board_Command(const ImageLock& lock, TObjectRec& object, bool event, double value);

// True when the object at `position` changed since this was last asked
// (its Changed flag, which every store sets), and the flag cleared: how the
// IEC objects window finds what to show anew.
bool Take_Changed_Flag(const ImageLock& lock, int32_t position);

}  // namespace conc
