#pragma once
// The configurator's one request into the concentrator: a reset command
// for a controller, which the IEC 60870-5 master of its channel sends as
// the qualifier of a reset-process command. The setup model does not know
// the concentrator's image; the program installs the routine that stores
// the code (the concentrator's controller search and reset), and without
// one no controller is reached.
//
// The installed routine gets a code 1..5 and the controller number, must
// find the first controller slot of that number (channels 1..100, slots
// 1..32), answer false when that slot's channel is not IEC 60870-5-101
// (protocol 1) or IEC 60870-5-104 over TCP (121), without looking further,
// and otherwise store the code through the slot's atomic Command_Code and
// answer true.
//
// The front end offers 1 "Reset", 2 "Reset + Clear Buffers" and
// 3 "Reset + Clear Setup".

#include <cstdint>
#include <functional>

namespace setup {

using TControllerResetHandler = std::function<bool(uint8_t code, int32_t controller_number)>;

// Installed by the program at start-up, before the configurator runs;
// an empty handler removes it.
void SetControllerResetHandler(TControllerResetHandler handler);

// False for a code outside 1..5 (nothing reaches the concentrator) and
// when no routine is installed; otherwise the routine's answer.
bool QueueControllerReset(int32_t code, int32_t controller_number);

}  // namespace setup
