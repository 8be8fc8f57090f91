#pragma once
// The GUI invoker of the program: worker threads post calls into the Qt
// event loop of the GUI thread, or run a call there and wait for it; a
// waiting call gives up when its thread is asked to stop before the GUI
// thread took the call, so stopping and joining a thread never deadlocks.

#include <QObject>

#include "platform/gui_invoker.h"

namespace conc {

class TQtGuiInvoker final : public platform::Gui_Invoker {
 public:
  // `context` lives in the GUI thread (the application or the main window).
  explicit TQtGuiInvoker(QObject* context) : context_(context) {}
  void Post(std::function<void()> call) override;
  bool Call(std::function<void()> call, std::stop_token stop) override;
  void Serve_Until(const std::function<bool()>& done) override;

 private:
  QObject* context_;
};

}  // namespace conc
