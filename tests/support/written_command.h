#pragma once
// The command a test wrote into a controller's fields by hand, whole, as
// a thread's take hands it over: for tests that set a station's command
// up without a requester and a take.

#include "concentrator/image/controller_commands.h"

namespace testing_support {

inline conc::TControllerCommand Written_Command(const conc::TControllerRec& c) {
  return {c.Command_Address,   c.Command_Value,     c.Command_Float,         c.Pending_Command.load(),
          c.Command_Qualifier, c.Command_Object_Id, c.Command_Object_Name.str(), c.Command_Ticket.load(),
          c.Command_Told_Accepted != 0};
}

}  // namespace testing_support
