/*
 * Pairs each menu caption with a lambda that captures nothing, so CurrentSetupData() is looked up
 * when the item runs and a list built earlier holds no old configuration.
 */
#include "setup/front_end/side_editors.h"

#include "setup/front_end/configurator_program.h"
#include "setup/front_end/options_dialog.h"
#include "setup/front_end/port_groups.h"

namespace setup {

std::vector<std::pair<std::string, std::function<void()>>> SideEditorCommonItems() {
  return {{"Analog Groups", [] { EditAnalogGroups(); }},
          {"Redundant Connections", [] { EditRedundantConnections(CurrentSetupData()); }},
          {"Direct IEC-101 to IEC-104 Translation", [] { EditPortTranslation(CurrentSetupData()); }},
          {"Options", [] { ShowOptions(); }}};
}

}  // namespace setup
