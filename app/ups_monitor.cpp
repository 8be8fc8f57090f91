#include "app/ups_monitor.h"

#include <cstdlib>

namespace conc {

void TUpsMonitor::Open_UPS_Line(int shutdown_port, const TUpsLineFactory& factory) {
  Close_UPS_Line();
  if (shutdown_port == 0 || !factory) return;
  inverted_ = shutdown_port < 0;
  line_ = factory(std::abs(shutdown_port));
  if (!line_ || !line_->Open()) {  // a line that cannot be opened is left closed without a message
    line_.reset();
    return;
  }
  // The state the line is assumed to start in: a line already signalling at
  // start is not an edge.
  last_cts_ = !inverted_;
  confirming_ = false;
  open_ = true;
}

void TUpsMonitor::Close_UPS_Line() {
  if (line_) line_->Close();
  line_.reset();
  open_ = false;
  confirming_ = false;
}

bool TUpsMonitor::UPS_Shutdown_Signal(std::chrono::steady_clock::time_point now) {
  if (!open_) return false;
  if (confirming_) {
    if (now < deadline_) return false;
    confirming_ = false;
    const auto cts = line_->Cts();
    if (!cts) return false;  // unreadable: the next tick compares again
    last_cts_ = *cts;
    return *cts == confirm_state_;
  }
  const auto cts = line_->Cts();
  if (!cts) return false;
  const bool s = *cts;
  const bool edge = inverted_ ? (!s && last_cts_) : (s && !last_cts_);
  if (edge) {
    confirming_ = true;
    confirm_state_ = s;
    deadline_ = now + Confirmation_Time;
    return false;
  }
  last_cts_ = s;
  return false;
}

}  // namespace conc
