#pragma once
// What an IEC master sends to one controller in its poll turn, by the
// request rules: the link initialisation sequence, polls for class 1 and
// class 2 data, the interrogations, the clock synchronisation, the commands
// and the parameter transfers, each built into the controller's send
// buffer by the link frames (iec_link_frames.h) or the request builders
// (iec_request_builders.h).

#include <cstddef>
#include <cstdint>

#include "concentrator/iec_master/iec_master_state.h"

namespace conc {

class Channel_Thread;

// The request for controller slot `slot`: its length in the slot's send
// buffer, 0 when nothing is sent in this turn.
size_t Build_Request(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot);

}  // namespace conc
