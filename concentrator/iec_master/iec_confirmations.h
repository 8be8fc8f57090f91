#pragma once
// The confirmation path of IEC 101/104 controllers: activation
// confirmations and terminations of commands (select, execute, their echo
// stored in the command object), of interrogations and of the clock
// synchronisation (causes 7, 9, 10, 71, 74).

#include <cstdint>
#include <optional>
#include <span>

#include "concentrator/iec_master/received_asdu.h"
#include "concentrator/image/controller_commands.h"

namespace conc {

Asdu_Decode_Result Decode_Confirmations(const Asdu_Context& asdu);

// Does the element confirm the command this thread sent last (type,
// address and command octet)?
bool Match_Command(const Asdu_Context& asdu, uint32_t address, std::span<const uint8_t> body);

// Ends the command in progress with `result` for its requester
// (docs/concurrency.md, rule 1): the thread holds the busy time while it
// clears the controller's command fields and answers the command, and
// frees it last. A command ended "failed" is withdrawn from the
// controller's send buffer. When the main cycle's count ran out first,
// the main cycle dropped the command and the thread leaves the fields
// alone. False then.
bool End_Command(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot, int16_t result,
                 TCommandEnd reason = TCommandEnd::None);

// The command frame held in the controller's send buffer for the link's
// repeats is withdrawn: the next turn builds a new request.
void Withdraw_Command_Frame(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot);

// The confirmed commands of the controller that wait for their
// termination are closed without one (its station failed): their
// requesters hear "closed", their ends not told, and each keeps its place
// for the termination its station may still send (Max_Owed_Ends) until
// the station is back (owed_command_ends.h).
void Close_Awaited_Ends(Iec_Master_State& state, uint8_t slot);
// Those that waited longer than Termination_Wait_Seconds are closed so,
// with a log line each; the places closed commands kept longer than
// Owed_End_Seconds go.
void Close_Overdue_Ends(Channel_Thread& thread, Iec_Master_State& state);
// Every place of the controller awaits a termination: a new command to it
// is refused at once (TCommandEnd::Station_Busy).
bool Awaited_Ends_Full(const Iec_Master_State& state, uint8_t slot);
// The IEC master's rule for a command its take finds waiting (Take_Command):
// taken, or dropped and answered at once when it is no command the master
// sends, when its controller is not in contact (unless `any_state`: a
// balanced GPRS station answers only when it has something to say), or
// when its station awaits the ends of as many commands as it may (none of
// those is closed to let it in).
TTakeRule Iec_Command_Take_Rule(const Iec_Master_State& state, uint8_t slot, const TControllerRec& controller,
                                const TControllerCommand& command, bool any_state);
// The thread stops (a stop, a reconfiguration) and waits for no answer
// any more: each requester hears what is known of its command, nothing
// more. The command in progress: "not sent" (failed) when its execute had
// not gone out, else closed unconfirmed (it may be carried out); the
// confirmed ones awaiting their termination: closed, their ends not
// received. Neither is said to be not carried out.
void End_Commands_At_Stop(Channel_Thread& thread, Iec_Master_State& state);

// The answers a station gives to the command this thread sent, whichever
// protocol carried it (an IEC 101/104 station's confirmations, a relay's
// acknowledgements). `n` is the command object (0: none, nothing stored),
// `echo_type` the type its echo is kept as, `value` the state the answer
// names. The result goes into the command's own answer, from where the
// control centre's confirmation is built.
//
// Carried out (an execute confirmed, a relay's positive acknowledgement):
// the echo in a slot of its own stamped with the execute's time (and the
// Sarvo event given), the command finished, `result` reported, and the
// controller polled a few turns more for what the command changed. A
// command confirmed "sent" waits for its termination.
void Command_Carried_Out(const Asdu_Context& asdu, int32_t n, uint8_t echo_type, double value, int16_t result,
                         std::optional<TSarvoEventRec> event = std::nullopt);
// Refused: the echo into the command object's current slot, the command
// finished, `result` reported.
void Command_Refused(const Asdu_Context& asdu, int32_t n, uint8_t echo_type, double value, int16_t result);
// A termination (an IEC station's, a relay's "done") of a confirmed
// command of this controller: the echo into the current slot (sent up
// when `send`), `result` reported to the confirmed command it mirrors
// (the ASDU's type, object `address` and `element`, command_end_match.h).
void Command_Reported(const Asdu_Context& asdu, int32_t n, uint32_t address, std::span<const uint8_t> element,
                      uint8_t echo_type, double value, int16_t result, bool send);

// A command whose time ran out before its station answered it (the main
// cycle cleared Command_Busy, dropped it and answered it "failed"): a log
// line, its frame withdrawn, and the thread free for the next command.
void Drop_Unanswered_Command(Channel_Thread& thread, Iec_Master_State& state);

}  // namespace conc
