/*
 * Matches a received link and common address to a controller slot, and words the log text for user
 * data that matches none. The lookup takes only in-use slots, while the text also lists rows that
 * are not in use, since such a row may explain the miss.
 */
#include "concentrator/iec_master/controller_lookup.h"

#include <string>

namespace conc {

Controller_Match Find_Controller_By_Address(const TChannelRec& group_channel, int32_t link_address,
                                            int32_t common_address) {
  Controller_Match m;
  for (int k = 1; k <= Max_Controllers; ++k) {
    const TControllerRec& c = group_channel.Controllers[k];
    if (!c.In_Use || c.Link_Addr != link_address) continue;
    if (c.ASDU_Addr == common_address) return {k, c.Number};
    // The link address is known, though not with this common address; the scan goes on, as a later
    // slot may match both.
    m.Number = 0;
  }
  return m;
}

std::string No_Controller_Text(const TChannelRec& group_channel, int32_t link_address, int32_t common_address) {
  constexpr int Named = 8;  // a line, not a list of a whole channel
  bool link_known = false;
  for (int k = 1; k <= Max_Controllers; ++k)
    if (group_channel.Controllers[k].Link_Addr == link_address && group_channel.Controllers[k].Number != 0)
      link_known = true;
  std::string rows;
  int count = 0;
  for (int k = 1; k <= Max_Controllers; ++k) {
    const TControllerRec& c = group_channel.Controllers[k];
    if (c.Number == 0 || (link_known && c.Link_Addr != link_address)) continue;
    // Rows past the eighth are still counted: of 10 rows, eight are listed and "and 2 more"
    // follows.
    if (++count > Named) continue;
    rows += (rows.empty() ? "" : ", ") + std::string("KONTR ") + std::to_string(c.Number) + " (" +
            (link_known ? "" : "LINK_AADR " + std::to_string(c.Link_Addr) + ", ") + "ASDU_AADR " +
            std::to_string(c.ASDU_Addr) + (c.In_Use ? "" : ", not in use") + ")";
  }
  if (count > Named) rows += " and " + std::to_string(count - Named) + " more";
  const std::string channel = "channel " + std::to_string(group_channel.Number);
  std::string text = "IEC user data of an unknown controller dropped: link address " + std::to_string(link_address) +
                     ", common address " + std::to_string(common_address) + "; ";
  // A known link address implies at least one counted row, so 0 means the channel has no rows at
  // all.
  if (count == 0) return text + "table Kontr has no controller of " + channel;
  if (link_known) return text + "the Kontr rows of " + channel + " with LINK_AADR " + std::to_string(link_address) + ": " + rows;
  return text + "no Kontr row of " + channel + " has LINK_AADR " + std::to_string(link_address) + "; its rows: " + rows;
}

}  // namespace conc
