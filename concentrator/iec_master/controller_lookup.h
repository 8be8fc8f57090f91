#pragma once
// The controller of a channel's redundant group that owns a link address
// and common address.

#include <cstdint>
#include <string>

#include "concentrator/image/process_image.h"

namespace conc {

struct Controller_Match {
  int Slot = -1;       // 1..32, or -1 when no controller has both addresses
  int32_t Number = -1; // the controller's number; 0 when the link address
                       // matched without the common address, -1 when nothing matched
};

// Searches the in-use slots 1..32 of `group_channel` (the first channel of
// the redundant group, or the thread's own channel).
Controller_Match Find_Controller_By_Address(const TChannelRec& group_channel, int32_t link_address,
                                            int32_t common_address);

// Why no controller of `group_channel` took user data of these addresses,
// with the controllers (Kontr rows, by KONTR) the engineer would correct:
// those of the link address, or all of the channel when none has it.
std::string No_Controller_Text(const TChannelRec& group_channel, int32_t link_address, int32_t common_address);

}  // namespace conc
