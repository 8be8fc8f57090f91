#pragma once
// What a station owes of the commands it confirmed, when it starts anew or
// comes back: nothing from before. A station that restarted lost what it
// had taken, and one declared failed has had its commands closed; an end
// such a station sends later for one of them must not pass for the end of
// a newer command.

#include <cstdint>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/iec_master/iec_master_state.h"

namespace conc {

// The station owes nothing from before: it said it started anew (its
// end of initialisation, a relay's restart), or it is back after a
// declared failure. Each command still awaiting its termination is closed
// (its requester hears "closed", nothing that the station did not say),
// each place a closed command kept goes, and each is logged; an end the
// station sends later for one of them fits no command.
enum class Iec_Station_Return : uint8_t { Restarted, Back_After_Failure };
void Forget_Station_Ends(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot, Iec_Station_Return why);

}  // namespace conc
