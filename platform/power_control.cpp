/*
 * Turns a power action into a systemctl run whose exit status decides the result, or into a mere
 * report.
 */
#include "platform/power_control.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>

extern char** environ;

namespace platform {

std::string_view Power_Action_Name(TPowerAction action) {
  return action == TPowerAction::Reboot ? "reboot" : "power-off";
}

bool LogOnlyPowerControl::Force(TPowerAction action) {
  if (report_) report_(std::string("Power control (log only): forced ") + std::string(Power_Action_Name(action)));
  return true;
}

bool SystemdPowerControl::Force(TPowerAction action) {
  std::string program = "systemctl";
  std::string force = "--force";
  std::string verb = action == TPowerAction::Reboot ? "reboot" : "poweroff";
  // posix_spawnp takes writable char pointers and a null at the end, hence local strings rather
  // than literals.
  std::array<char*, 4> argv{program.data(), force.data(), verb.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A child ended by a signal or with a non-zero code counts as a failed request.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform
