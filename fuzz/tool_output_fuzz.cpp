// Console tool output (plink, pscp, the device's shell) as the transfer
// controller reads it: bytes decoded chunk by chunk, lines assembled across
// pieces, prompts answered, progress lines and exits turned into steps.
// The connection values are ones no tool takes, so a step the controller
// starts ends at once without a process.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/gui_invoker.h"
#include "setup/device_link/transfer_controller.h"
#include "setup/model/app_settings.h"

namespace {

struct Harness {
  Harness() {
    const std::string base = (std::filesystem::temp_directory_path() / "vnk-fuzz-tool-output").string();
    std::filesystem::create_directories(base + "/app");
    settings = std::make_unique<setup::TSettings>(
        setup::TSettingsEnvironment{base + "/app", base + "/", "/opt/vnk/vnk", {}, {}});
    link = std::make_unique<setup::TPuttySSHComX>(gui, settings.get());
    link->SetUserAtHost("-refused");
  }
  platform::Queued_Gui_Invoker gui;
  std::unique_ptr<setup::TSettings> settings;
  std::unique_ptr<setup::TPuttySSHComX> link;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  if (size < 3) return 0;
  setup::TPuttySSHComX& link = *harness.link;
  setup::TDosThread runner(harness.gui);
  runner.SetOwner(data[0] & 0x80 ? static_cast<const void*>(link.TarXzLink.get())
                                 : static_cast<const void*>(link.BinLink.get()));
  runner.SetTaskId(data[0] % 15);
  link.AutoApply = (data[1] & 0x80) != 0;
  link.BinLink->VerifyMd5 = (data[1] & 0x40) != 0;
  const size_t chunk = 1 + data[1] % 64;
  const int exit_code = static_cast<int>(data[2]) - 1;
  setup::TUtf8ChunkDecoder decoder;
  for (size_t at = 3; at < size; at += chunk) {
    const std::string text =
        decoder.Decode(std::string_view(reinterpret_cast<const char*>(data + at), std::min(chunk, size - at)));
    link.OnProcessOutput(&runner, text, setup::TaskOutputText, runner.Owner());
  }
  const std::string tail = decoder.Flush();
  if (!tail.empty()) link.OnProcessOutput(&runner, tail, setup::TaskOutputText, runner.Owner());
  link.OnProcessExit(&runner, "", exit_code);
  // Steps it started (refused) end here, their calls served.
  link.CancelTransfer();
  harness.gui.Run_Pending();
  return 0;
}
