#pragma once
// A stand-in for the GUI thread in tests: drains a queued invoker until it
// is stopped, then runs what is left.

#include <chrono>
#include <functional>
#include <thread>

#include "platform/gui_invoker.h"
#include "support/time_scale.h"

namespace testing_support {

class GuiThread {
 public:
  explicit GuiThread(platform::Queued_Gui_Invoker& gui)
      : thread_([&gui](std::stop_token st) {
          while (!st.stop_requested()) gui.Run_Pending_For(std::chrono::milliseconds(5));
          gui.Run_Pending();
        }) {}
  void Stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }
  ~GuiThread() { Stop(); }

 private:
  std::jthread thread_;
};

// For a test whose own thread plays the GUI thread: runs the posted calls
// until `done` holds (false when it still does not after `limit`, scaled).
inline bool Pump_Until(platform::Queued_Gui_Invoker& gui, const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  const auto end = std::chrono::steady_clock::now() + Scaled(limit);
  while (std::chrono::steady_clock::now() < end) {
    gui.Run_Pending_For(std::chrono::milliseconds(5));
    if (done()) return true;
  }
  return done();
}
// Runs the posted calls for `d`.
inline void Pump_For(platform::Queued_Gui_Invoker& gui, std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) gui.Run_Pending_For(std::chrono::milliseconds(5));
}

}  // namespace testing_support
