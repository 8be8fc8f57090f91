#pragma once
// SIGTERM, SIGINT and SIGHUP end the program in order, in the GUI thread:
// a service manager's stop, Ctrl+C, a closed terminal or a habitual
// `kill -HUP` must all leave the run's values written back, never kill
// the program where it stands. The handler only writes the signal's
// number into a socket pair that the event loop watches; `on_signal` gets
// it there. SIGQUIT keeps its default (a core for the developer).

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace conc {

class TSignalBridge {
 public:
  explicit TSignalBridge(std::function<void(int signal)> on_signal);
  ~TSignalBridge();
  TSignalBridge(const TSignalBridge&) = delete;
  TSignalBridge& operator=(const TSignalBridge&) = delete;

  // "SIGTERM", "SIGINT", "SIGHUP": the name an engineer knows a stop by.
  static std::string Signal_Name(int signal);

 private:
  std::function<void(int)> on_signal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace conc
