#pragma once
// The confirmation path of IEC 101/104 controllers: activation
// confirmations and terminations of commands (select, execute, their echo
// stored in the command object), of interrogations and of the clock
// synchronisation (causes 7, 9, 10, 71, 74).

#include <cstdint>
#include <optional>
#include <span>

#include "concentrator/iec_master/received_asdu.h"

namespace conc {

Asdu_Decode_Result Decode_Confirmations(const Asdu_Context& asdu);

// Does the element confirm the command this thread sent last (type,
// address and command octet)?
bool Match_Command(const Asdu_Context& asdu, uint32_t address, std::span<const uint8_t> body);

// Ends the command in progress with `result` for its requester in the
// controller of `slot`, the channel free for the next one
// (docs/concurrency.md, rule 1): the thread holds the busy time while it
// clears the controller's command fields and reports, and frees it last.
// When the main cycle's count ran out first, the main cycle dropped the
// command and the thread leaves the fields alone. False then.
bool End_Command(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot, int16_t result);

// The answers a station gives to the command this thread sent, whichever
// protocol carried it (an IEC 101/104 station's confirmations, a relay's
// acknowledgements). `n` is the command object (0: none, nothing stored),
// `echo_type` the type its echo is kept as, `value` the state the answer
// names. The result goes into the controller's Pending_Command, from where
// the control centre's confirmation is built, unless a newer command waits.
//
// Carried out (an execute confirmed, a relay's positive acknowledgement):
// the echo in a slot of its own stamped with the execute's time (and the
// Sarvo event given), the command finished, `result` reported, and the
// controller polled a few turns more for what the command changed.
void Command_Carried_Out(const Asdu_Context& asdu, int32_t n, uint8_t echo_type, double value, int16_t result,
                         std::optional<TSarvoEventRec> event = std::nullopt);
// Refused: the echo into the command object's current slot, the command
// finished, `result` reported.
void Command_Refused(const Asdu_Context& asdu, int32_t n, uint8_t echo_type, double value, int16_t result);
// An answer that leaves the command as it is (a termination, a relay's
// "done"): the echo into the current slot (sent up when `send`), `result`
// reported.
void Command_Reported(const Asdu_Context& asdu, int32_t n, uint8_t echo_type, double value, int16_t result,
                      bool send);

// A command whose time ran out before its station answered it (the main
// cycle cleared Command_Busy and dropped it, its fields and result; the
// control centre gets its negative confirmation from that): a log line,
// and the thread free for the next command.
void Drop_Unanswered_Command(Channel_Thread& thread, Iec_Master_State& state);

}  // namespace conc
