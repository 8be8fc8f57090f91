#pragma once
// A stand-in for the GUI thread in tests: drains a queued invoker until it
// is stopped, then runs what is left.

#include <chrono>
#include <thread>

#include "platform/gui_invoker.h"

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

}  // namespace testing_support
