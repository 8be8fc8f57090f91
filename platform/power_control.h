#pragma once
// Switching the machine off or restarting it, the last step of an automatic
// shutdown. The default mode only reports what it would do, so that a test
// rig or a developer's machine is never switched off by accident; the real
// mode asks systemd for a forced power-off or reboot.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/beeper.h"

namespace platform {

enum class TPowerAction { Power_Off, Reboot };

std::string_view Power_Action_Name(TPowerAction action);

class PowerControl {
 public:
  virtual ~PowerControl() = default;
  // Starts the forced power-off or reboot. Returns false when the request
  // could not be made; the caller ends the program either way.
  virtual bool Force(TPowerAction action) = 0;
  // One audible signal, a short tone on the speaker when one is given;
  // without one nothing is heard.
  virtual void Beep() {
    if (beeper_) beeper_->Tone(750, 150);
  }
  void Set_Beeper(Beeper* beeper) { beeper_ = beeper; }

 private:
  Beeper* beeper_ = nullptr;
};

// Reports the action through `report` and does nothing else.
class LogOnlyPowerControl final : public PowerControl {
 public:
  explicit LogOnlyPowerControl(std::function<void(std::string_view)> report) : report_(std::move(report)) {}
  bool Force(TPowerAction action) override;

 private:
  std::function<void(std::string_view)> report_;
};

// "systemctl --force poweroff" / "systemctl --force reboot"; the request is
// handed to systemd, which needs the caller to be privileged.
class SystemdPowerControl final : public PowerControl {
 public:
  bool Force(TPowerAction action) override;
};

// Records what was asked, for tests.
class FakePowerControl final : public PowerControl {
 public:
  bool Force(TPowerAction action) override {
    actions.push_back(action);
    if (on_force) on_force(action);
    return result;
  }
  void Beep() override { ++beeps; }

  std::vector<TPowerAction> actions;
  // Lets a test note the moment of the request among other events.
  std::function<void(TPowerAction)> on_force;
  int beeps = 0;
  bool result = true;
};

}  // namespace platform
