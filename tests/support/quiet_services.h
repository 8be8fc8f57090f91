#pragma once
// Services for a channel thread object that runs outside a program (a
// benchmark, a fuzz target): its log lines are dropped, its calls into the
// GUI thread run at once in the caller, its status marks go nowhere.

#include <functional>
#include <stop_token>

#include "concentrator/serial/channel_thread.h"
#include "platform/gui_invoker.h"

namespace testing_support {

class Inline_Gui final : public platform::Gui_Invoker {
 public:
  void Post(std::function<void()>) override {}
  bool Call(std::function<void()> call, std::stop_token) override {
    call();
    return true;
  }
};

class No_Marks final : public conc::Status_Marks {
 public:
  void Set_Sarvo_Point(uint8_t, uint8_t, bool) override {}
  void Clear_Sarvo_Point(uint8_t, uint8_t, bool) override {}
  void Set_Status_Object(int32_t, uint8_t) override {}
};

}  // namespace testing_support
