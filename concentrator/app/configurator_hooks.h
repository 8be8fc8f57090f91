#pragma once
// What the configurator asks of the concentrator in the same program: its
// reset request for a controller is stored through the concentrator's
// controller search, on IEC 60870-5-101 serial and IEC 101/104 TCP
// channels only.

namespace conc {

// Called once at start-up, before the configurator can run.
void Install_Configurator_Hooks();

}  // namespace conc
