#pragma once
// The signals that end the program end it in order, in the GUI thread: a
// service manager's stop (SIGTERM), Ctrl+C, a closed terminal or a
// habitual `kill -HUP`, and SIGUSR1, SIGUSR2 and SIGALRM, which would
// otherwise end it where it stands, must all leave the run's values
// written back. The handler only writes the signal's number into a socket
// pair that the event loop watches; `on_signal` gets it there. SIGQUIT
// keeps its default (a core for the developer).

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace conc {

class TSignalBridge {
 public:
  // Called on the first line of main, before any thread exists (threads
  // inherit it): the stop signals wait, blocked, until a bridge takes
  // them, so that a stop sent while the program starts is carried out in
  // order as soon as it can be, never by the kernel's default. SIGPIPE is
  // ignored for good: a write to a pipe or socket whose reader has gone
  // (stderr piped to a logger that ended) fails with EPIPE instead of
  // killing the program.
  static void Hold_Stop_Signals();

  // Takes the stop signals held since Hold_Stop_Signals, one that came
  // meanwhile among them. Made in the GUI thread.
  explicit TSignalBridge(std::function<void(int signal)> on_signal);
  // The program is ending: a stop signal from here on has nothing left to
  // stop and is ignored, so that it cannot turn the program's own exit
  // status into the signal's.
  ~TSignalBridge();
  TSignalBridge(const TSignalBridge&) = delete;
  TSignalBridge& operator=(const TSignalBridge&) = delete;

  // "SIGTERM", "SIGUSR1", ...: the name an engineer knows a stop by.
  static std::string Signal_Name(int signal);

 private:
  std::function<void(int)> on_signal_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace conc
