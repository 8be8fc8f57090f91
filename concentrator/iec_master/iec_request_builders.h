#pragma once
// The application requests of an IEC master: general and group
// interrogations, counter interrogations, clock synchronisation, the reset
// process command, select / execute of single, double and set-point
// commands, and the 103 general command and disturbance orders. Each
// builder builds the request's ASDU and leaves it in the controller's send
// buffer as the controller's link sends it (Place_Asdu: a variable frame on
// a serial link, the bare ASDU for an IEC 104 link), and returns its
// length (0: nothing is sent in this turn). Which request a turn sends is
// iec_request_rules.h's.

#include <cstddef>
#include <cstdint>

#include "concentrator/iec_master/iec_master_state.h"
#include "concentrator/image/controller_commands.h"

namespace conc {

class Channel_Thread;

// Qualifiers of interrogation.
inline constexpr uint8_t Qoi_Station = 20;
inline constexpr uint8_t Qoi_Group_15 = 35;
inline constexpr uint8_t Qcc_General_Freeze = 0x45;

// Type 100 (type 101 when code is 101; type 7 on a 103 controller).
size_t Build_Interrogation(Channel_Thread& thread, uint8_t slot, uint8_t qualifier, uint8_t cause, uint8_t code);
// Type 105 with the qualifier of reset process.
size_t Build_Reset_Process(Channel_Thread& thread, uint8_t qualifier, uint8_t slot);
// Type 103 (type 6 on a 103 controller) with the local time.
size_t Clock_Sync_To_Rtu(Channel_Thread& thread, uint8_t slot);
// Notes the command the thread took for controller `slot`: its fields
// into the thread's copy (the qualifier above 4 of a command pair naming
// the OFF command's address), the controller the command controller.
void Note_Taken_Command(Iec_Master_State& state, uint8_t slot, const TControllerCommand& c);
// The command the take read becomes the command in progress: noted, and
// its stages due (select and execute, or the execute alone, by its type).
void Begin_Taken_Command(Iec_Master_State& state, const TTakenCommand& taken);

// Type 45, 46 or 48 for the command of the command controller; select
// unless `execute`. 0 when the pending command is no such command type.
size_t Build_Command(Channel_Thread& thread, Iec_Master_State& state, bool execute);
// Type 20 (103 general command) for the command controller: DCO = value +
// 1 and a return information identifier of its own (Last_Command_Rii),
// which the relay's acknowledgement must carry; 0 unless the object type is
// 31..35.
size_t Build_General_Command(Channel_Thread& thread, Iec_Master_State& state);

// Orders of the disturbance data handshake of a 103 device.
inline constexpr uint8_t Order_Disturbance_Data = 2;
inline constexpr uint8_t Order_Tags = 16;
inline constexpr uint8_t Order_End_Ack = 68;
// Type 24 (order for disturbance data) and type 25 (acknowledgement), cause 31.
size_t Build_Disturbance_Order(Channel_Thread& thread, uint8_t slot, uint8_t function_type, uint8_t order);
size_t Build_Disturbance_Ack(Channel_Thread& thread, uint8_t slot, uint8_t function_type, uint8_t order);

}  // namespace conc
