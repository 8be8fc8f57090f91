#pragma once
// The UPS signal line as the main cycle sees it: an edge of CTS in the
// signalling direction starts a confirmation; 120 s later the line is read
// again and the signal holds only when CTS still shows it. The wait is a
// deadline checked by the one-second tick, so the GUI thread never blocks
// and the watchdog keeps being kicked meanwhile.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ups_line.h"

namespace conc {

using TUpsLineFactory = std::function<std::unique_ptr<platform::UpsLine>(int com_port)>;

class TUpsMonitor {
 public:
  static constexpr std::chrono::seconds Confirmation_Time{120};

  // shutdown_port: 0 no line, n > 0 COM n normal, n < 0 COM -n inverted.
  void Open_UPS_Line(int shutdown_port, const TUpsLineFactory& factory);
  void Close_UPS_Line();
  bool Is_Open() const { return open_; }
  bool Confirming() const { return confirming_; }

  // Called once a tick with the monotonic time; true once a confirmed
  // shutdown signal is there.
  bool UPS_Shutdown_Signal(std::chrono::steady_clock::time_point now);

 private:
  std::unique_ptr<platform::UpsLine> line_;
  bool open_ = false;
  bool inverted_ = false;
  bool last_cts_ = false;
  bool confirming_ = false;
  bool confirm_state_ = false;
  std::chrono::steady_clock::time_point deadline_{};
};

}  // namespace conc
