#include "concentrator/iec_master/controller_lookup.h"

namespace conc {

Controller_Match Find_Controller_By_Address(const TChannelRec& group_channel, int32_t link_address,
                                            int32_t common_address) {
  Controller_Match m;
  for (int k = 1; k <= Max_Controllers; ++k) {
    const TControllerRec& c = group_channel.Controllers[k];
    if (!c.In_Use || c.Link_Addr != link_address) continue;
    if (c.ASDU_Addr == common_address) return {k, c.Number};
    m.Number = 0;
  }
  return m;
}

}  // namespace conc
