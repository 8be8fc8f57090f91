#pragma once
// The confirmation path of IEC 101/104 controllers: activation
// confirmations and terminations of commands (select, execute, their echo
// stored in the command object), of interrogations and of the clock
// synchronisation (causes 7, 9, 10, 71, 74).

#include "concentrator/iec_master/asdu_decoder.h"

namespace conc {

Asdu_Decode_Result Decode_Confirmations(const Asdu_Context& asdu);

// Does the element confirm the command this thread sent last (type,
// address and command octet)?
bool Match_Command(const Asdu_Context& asdu, uint32_t address, std::span<const uint8_t> body);

// Ends the command in progress: its fields cleared, the channel free for
// the next one.
void Finish_Command(Channel_Thread& thread, Iec_Master_State& state);

}  // namespace conc
