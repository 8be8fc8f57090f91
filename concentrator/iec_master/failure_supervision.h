#pragma once
// When an IEC controller counts as failed and when it is back: failed
// exchanges count against allowed_comm_err (or last ERR_DELAY seconds);
// the declared failure sets the controller's and the channel's status
// points and status objects, counts a communication error, marks the
// controller's objects not topical, may reopen the serial port; the first
// accepted answer restores all of it. A redundant group switches to its
// partner channel.

#include <cstdint>

#include "concentrator/channels/image_status_marks.h"
#include "concentrator/iec_master/iec_master_state.h"

namespace conc {

class Channel_Thread;

// After a missing, garbled or foreign answer of the current controller.
void Check_Channel_Failure(Channel_Thread& thread, Iec_Master_State& state);

// A network link that every controller of the channel is reached through
// (an IEC 104 connection, IEC 101 frames over TCP) was lost or could not
// be made: a failed exchange of each in-use controller, each counted and
// declared on its own count, so that every station behind the link is
// marked failed, not only the one whose turn it was.
void Check_Link_Failure(Channel_Thread& thread, Iec_Master_State& state);

// Every in-use controller of the channel is declared failed (true of a
// channel without one).
bool Link_Failure_Declared(const TChannelRec& ch);

// After an accepted answer of the current controller to a frame it was sent.
void Update_Controller_State(Channel_Thread& thread, Iec_Master_State& state);

// The thread's work state was reset (a channel re-initialisation): the
// start times of running failures are gone, so the controllers' failure
// marks go too, and a failure in progress waits the whole ERR_DELAY again
// instead of being declared at once against a start time of 0.
void Forget_Failure_Starts(Channel_Thread& thread);

// Makes another in-use member of the home channel's redundancy group (any
// channel 1..100 with the same Partner) the active one, under the group's
// lock, and logs the switch; false, and nothing logged, when there is none
// or the home channel already waits (Standby).
bool Switch_To_Redundant(Channel_Thread& thread);

}  // namespace conc
