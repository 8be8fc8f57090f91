/*
 * Empties both end tables of one controller, answering the requesters of awaited commands and only
 * logging the owed ones, whose commands were closed before; a slot outside 1 to Max_Controllers
 * changes nothing.
 */
#include "concentrator/iec_master/owed_command_ends.h"

#include <string>

#include "concentrator/image/controller_commands.h"

namespace conc {

void Forget_Station_Ends(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot, Iec_Station_Return why) {
  if (slot < 1 || slot > Max_Controllers) return;
  Iec_Controller_State& s = state.Ctl[slot];
  const bool restarted = why == Iec_Station_Return::Restarted;
  const std::string after = restarted ? ", its station restarted" : ", its station is back after a failure";
  const int32_t number = thread.Controller(slot).Number;
  for (Iec_Awaited_End& e : s.Awaited_Ends) {
    if (e.Type == 0) continue;
    thread.Log("IEC command termination awaited no more" + after + " (controller, object address) :", number,
               e.Address);
    // The ticket is read from the place, so the answer must go out before the place is reset.
    Answer_Command(e.Ticket, Command_Closed);
    e = Iec_Awaited_End{};
  }
  for (Iec_Awaited_End& e : s.Owed_Ends) {
    if (e.Type == 0) continue;
    thread.Log("IEC command termination owed no more" + after + " (controller, object address) :", number,
               e.Address);
    e = Iec_Awaited_End{};
  }
}

}  // namespace conc
