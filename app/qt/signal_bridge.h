#pragma once
// SIGTERM and SIGINT close the main window in the GUI thread, the same way
// as the operator closing it, so that a service manager stops the program
// in order. The handler only writes a byte into a socket pair that the
// event loop watches.

#include <functional>
#include <memory>

class QSocketNotifier;

namespace conc {

class TSignalBridge {
 public:
  explicit TSignalBridge(std::function<void()> on_signal);
  ~TSignalBridge();
  TSignalBridge(const TSignalBridge&) = delete;
  TSignalBridge& operator=(const TSignalBridge&) = delete;

 private:
  std::function<void()> on_signal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace conc
