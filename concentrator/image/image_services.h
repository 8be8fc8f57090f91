#pragma once
// How every thread stores into the process image: through the value store.
//
// A decoder hands its thread's Value_Sink a Decoded_Value per point
// (value_store.h); the image's store applies the one recipe under
// Image_Mutex (slot, band, status word, frame, boards, Sarvo image, marks,
// event ring) for a whole batch and sends the frames after it released the
// lock. The complete services below (status objects, the internal analog
// objects, acknowledgements, internal commands) take the lock themselves,
// release it, and only then send the frame they built. The slot and ring
// steps of a store (value_ring.h) are private to this folder.
//
// A decoder's store therefore reads:
//
//   Decoded_Value v;
//   v.Object = n;
//   v.Kind = Value_Kind::Analog;
//   v.Value = value;           // ... quality, cause, type, time tag,
//   v.Band = Band_Rule::...;   // band rule and the protocol's named fields
//   thread.Values().Add(v);    // stored with the rest of the answer

#include <cstdint>

#include "concentrator/image/process_image.h"
#include "platform/clock.h"

namespace conc {

// 2000-01-01 00:00, the epoch of the internal duration objects.
inline constexpr platform::TDateTime Counter_Epoch = 36526.0;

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

// The time tag of a local time: milliseconds = seconds x 1000 (the clock's
// milliseconds are not used), minute, hour, day, month, year % 100, source.
TTimeTag Local_Time_Tag(const platform::TSystemTime& t, uint8_t source);

// Is upper channel `number` in the object's upper-channel list? Its
// numbers are the low byte of the first upper controller and those of the
// other four that are 255 or less.
bool Upper_Channel_Retransmits(const TObjectRec& object, uint8_t number);

// ------------------------------------------- building blocks (lock held)
// For the value store, the readers and the complete services.

// Does an in-use IEC upper channel retransmit the object?
bool Retransmitted_By_Iec_Channel(const TObjectRec& object);

// The slot holding value `number` of the object (its Value_Number then),
// 0 when newer values have taken that slot.
uint8_t Slot_Of_Value(const ImageLock& lock, const TObjectRec& object, uint32_t number);

// Limit bits of a value: 0x44 below the low alarm limit, 0x24 above the
// high one, 0x14C below the low critical limit, 0xAC above the high one
// (each later hit replaces the earlier), plus 0x0001 for cause 3, 11, 12.
// A pair of limits that are both 0 is not configured.
uint16_t Check_Limits(const ImageLock& lock, const TObjectRec& object, uint8_t cause, float value);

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

// The upper server's read of a binary object ends a board state the
// operator set by hand (Board_Manual): the current slot becomes a single
// point (type 3) that is not topical. True when the board showed another
// value than the slot holds: its lamp goes back to the slot's value (an
// event lamp). False, and nothing changed, without a state set by hand.
bool End_Manual_Board_State(const ImageLock& lock, int32_t position);

// ------------------------------------------------- complete services

// Queues the lamp state of every valid binary (20..29) or B_PS object
// with a mimic board and output and no board command waiting: the rounded
// value, or the board value for B_PS objects and while a manual value is
// in force, with 0x10; then wakes the mimic board. The board's full
// refresh sends these after its broadcast.
void Refresh_Mimic_Board();

// The upper server's lamp order `value` for the object at `position`: an
// alarm object (BI_F) or B_PS object takes the value into its current slot
// and its lamp shows it; another binary object whose current value it is
// gets its lamp acknowledged (0x40).
void Apply_Lamp_Order(int32_t position, uint16_t value);

// Writes state + 1 (1 off, 2 on; swapped by Inversion) into the first
// binary object whose upper address or id is `id`, and sends and queues it.
void Set_Status_Object(int32_t id, uint8_t state);

// Internal analog objects (only while comm_errors_management is on).
void Set_Internal_Analog_Value(int32_t id, float value);
// Milliseconds since Counter_Epoch, low 32 bits, carried as the float's bytes.
void Set_Internal_Duration_Value(int32_t id, platform::TDateTime time);

// Resets the error counters of one controller, or of every in-use
// controller of every in-use channel when both numbers are 0.
void Reset_Comm_Counters(int16_t channel, int16_t controller);
void Reset_Controller_Counters(int16_t channel, int16_t controller);

// The change counter of the object at `position` back to 0, and the time
// of that (Zero_Time); a position outside 1..Object_Count is passed over.
void Zero_Change_Count(int32_t position, platform::TDateTime zero_time);

// Marks the object at `position` as holding a value or not (Valid);
// a position outside 1..Object_Count is passed over.
void Set_Object_Validity(int32_t position, bool valid);

// Acknowledges the flagged alarm objects: 0 the BI_F objects, 71 the BI_ACK
// and BI_F objects.
void Acknowledge_Objects(uint8_t object_type);

// Internal command 9998gn: ON hands the commands of group g to upper
// channel n (0: any channel, 254), OFF gives them back their configured
// control channel; the group's status objects 9999gj show it.
void Exec_Internal_Command(int32_t id, uint8_t value);

// The current value of the first MOD->IEC object with this id: true and
// the value when it is valid; false and 0 when it is not valid or missing;
// false with the value untouched when there are no objects.
bool Get_Modbus_Object_Value(int32_t id, float& value);

}  // namespace conc
