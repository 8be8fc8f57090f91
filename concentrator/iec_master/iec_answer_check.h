#pragma once
// The answer check of the IEC master: is a received FT1.2 frame a valid
// answer of the polled controller, what do its link flags say (ACD, DFC,
// link status, link reset confirmed, no data), which reply a station's own
// primary frame needs on a balanced line, and which decoder the ASDU of its
// user data goes to once its addresses named a controller of the channel.

#include <cstdint>
#include <span>

#include "concentrator/codecs/iec/asdu.h"
#include "concentrator/iec_master/iec_master_state.h"

namespace conc {

class Channel_Thread;

// `frame` is the whole answer as received (E5, A2, a fixed or a variable
// frame). True when it is accepted.
bool Check_Answer(Channel_Thread& thread, Iec_Master_State& state, std::span<const uint8_t> frame, uint8_t slot);

// The ASDU of a station's user data, with the link address it came from
// beside it (a variable frame's, or an IEC 104 station's, Iec104_Link_Address):
// the controller its addresses name has it decoded. `slot` is the
// controller the answer was asked of.
void Process_User_Data(Channel_Thread& thread, Iec_Master_State& state, uint32_t link_address, const Asdu& asdu,
                       uint8_t slot);

// The acknowledgement of a station's primary frame in the slot's send
// buffer: E5 with iec_single_character_messages, else a fixed frame of
// function 0.
void Place_Acknowledgement(Channel_Thread& thread, uint8_t slot);

}  // namespace conc
