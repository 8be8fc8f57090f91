#pragma once
// The answer check of the IEC master: is a received FT1.2 frame a valid
// answer of the polled controller, what do its link flags say (ACD, DFC,
// link status, link reset confirmed, no data), which reply a station's own
// primary frame needs on a balanced line, and which decoder the user data
// goes to once its addresses named a controller of the channel.

#include <cstdint>
#include <span>

#include "concentrator/iec_master/iec_master_state.h"

namespace conc {

class Channel_Thread;

// `frame` is the whole answer as received (E5, A2, a fixed or a variable
// frame). True when it is accepted.
bool Check_Answer(Channel_Thread& thread, Iec_Master_State& state, std::span<const uint8_t> frame, uint8_t slot);

// The user data of a variable frame, from the link address to the last
// ASDU octet (checksum and end octet removed).
void Process_User_Data(Channel_Thread& thread, Iec_Master_State& state, uint8_t function,
                       std::span<const uint8_t> data, uint8_t slot);

// The acknowledgement of a station's primary frame in the slot's send
// buffer: E5 with iec_single_character_messages, else a fixed frame of
// function 0.
void Place_Acknowledgement(Channel_Thread& thread, uint8_t slot);

}  // namespace conc
