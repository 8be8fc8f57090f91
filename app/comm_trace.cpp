// The main window's communication trace commands: "Start", "Stop" and
// "Erase" of Comm_log.txt, as buttons of the debug window and as menu
// entries, enabled alike.

#include "app/concentrator_program.h"

namespace conc {

TTraceControls TConcentratorProgram::Trace_Controls() const {
  return {debug_window_, comm_trace_.Start_Enabled(), comm_trace_.Stop_Enabled(), comm_trace_.Erase_Enabled()};
}

void TConcentratorProgram::Trace_Start() {
  if (!comm_trace_.Start_Enabled()) return;
  comm_trace_.Start();
  view_->Show_Trace_Controls(Trace_Controls());
}

void TConcentratorProgram::Trace_Stop() {
  if (!comm_trace_.Stop_Enabled()) return;
  comm_trace_.Stop();
  view_->Show_Trace_Controls(Trace_Controls());
}

void TConcentratorProgram::Trace_Erase() {
  // Not while the trace runs: the file would be moved away under the
  // open trace, which would go on writing into Comm_log.bak.
  if (!comm_trace_.Erase_Enabled()) return;
  comm_trace_.Erase();
  view_->Show_Trace_Controls(Trace_Controls());
}

}  // namespace conc
