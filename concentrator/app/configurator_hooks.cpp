/*
 * Routes the configurator's controller resets into the concentrator's own queue.
 */
#include "concentrator/app/configurator_hooks.h"

#include "concentrator/core/controller_commands.h"
#include "setup/model/controller_reset.h"

namespace conc {

void Install_Configurator_Hooks() {
  setup::SetControllerResetHandler([](uint8_t code, int32_t number) {
    // Number and code swap places here; any outcome but Stored returns false.
    return Queue_Controller_Reset(number, code, Configurator_Reset_Protocols) == TResetOutcome::Stored;
  });
}

}  // namespace conc
