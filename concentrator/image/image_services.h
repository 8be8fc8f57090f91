#pragma once
// How every thread stores into the process image: through the value store.
//
// A decoder hands its thread's Value_Sink a Decoded_Value per point
// (value_store.h); the image's store applies the one recipe under
// Image_Mutex (slot, band, status word, frame, boards, Sarvo image, marks,
// event ring) for a whole batch and sends the frames after it released the
// lock. The complete services below (status objects, the internal analog
// objects, acknowledgements, internal commands) take the lock themselves,
// release it, and only then send the frame they built. What they share
// with the store and the readers inside a hold of the lock is in
// image_building_blocks.h; the slot and ring steps of a store
// (value_ring.h) are private to this folder.
//
// A decoder's store therefore reads:
//
//   Decoded_Value v;
//   v.Object = n;
//   v.Element = Element_Kind::Dnp_Analog;  // selects the object's policy
//   v.Value = value;           // ... quality, cause, type, time tag
//   thread.Values().Add(v);    // stored with the rest of the answer

#include <cstdint>

#include "platform/clock.h"

namespace conc {

// 2000-01-01 00:00, the epoch of the internal duration objects.
inline constexpr platform::TDateTime Counter_Epoch = 36526.0;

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
// binary object whose upper address or id is `id`, and sends and queues it:
// stored by the value store, whose status objects' rule says whether it is
// a change and which cause and status word go up with it
// (Element_Kind::Status_Object).
void Set_Status_Object(int32_t id, uint8_t state);

// The type identification of the states Set_Status_Object writes into an
// object: a single point for BI_SGL, and for an object fed from outside
// whose values are single points (or of no type yet) unless it is a
// BI_DBL; a double point otherwise, the concentrator's own objects first
// of all. The load types the concentrator's own objects by it.
struct TObjectRec;
uint8_t Status_Object_Type(const TObjectRec& object);

// Internal analog objects (only while comm_errors_management is on). Their
// values are short floats (Internal_Analog_Type).
inline constexpr uint8_t Internal_Analog_Type = 13;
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

// The limits of an analog input the upper server sets at run time.
enum class Object_Limit : uint8_t { Zero_Threshold, Alarm_Max, Alarm_Min, Critical_Max, Critical_Min };

// The upper server's new `limit` for the object at `position`, written
// under the image lock, since Check_Limits and the zero threshold read it
// under the lock. False, and nothing changed, when `position` names no AI
// object.
bool Set_Object_Limit(int32_t position, Object_Limit limit, float value);

// An end of initialisation: the spontaneous marks of an interrogation
// (Spontaneous_During_Gi) no longer hold, for every object.
void Clear_Interrogation_Marks();

// Queues the ring entries the objects deferred while the ring was full
// (Overrun_Count), oldest object first, up to the first reader that is
// still behind; Event_Ring_Overrun says whether any went.
void Queue_Deferred_Object_Events();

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
