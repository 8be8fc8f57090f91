#pragma once
// Services for a channel thread object that runs outside a program (a
// benchmark, a fuzz target): its log lines are dropped, its calls into the
// GUI thread run at once in the caller, its status marks go nowhere
// (No_Status_Marks).

#include <functional>
#include <stop_token>

#include "platform/gui_invoker.h"
#include "support/no_status_marks.h"

namespace testing_support {

class Inline_Gui final : public platform::Gui_Invoker {
 public:
  void Post(std::function<void()>) override {}
  bool Call(std::function<void()> call, std::stop_token) override {
    call();
    return true;
  }
};

}  // namespace testing_support
