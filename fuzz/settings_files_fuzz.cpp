// The settings and side files as an engineer or a damaged disk leaves
// them: the input is, one after the other, param.txt, Vnk.conf,
// timeouts.txt, conc.txt, Tariff_t.txt, st_delay.txt and rest_cnt.txt, each
// read by its own reader from fresh default settings.
//
// param.txt and Vnk.conf may name any data folder, where the program then
// writes its log; the settings go back to the scratch folder before any
// reader that may log runs, so the harness never writes outside it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "concentrator/settings/settings.h"
#include "concentrator/settings/side_files.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

// Writes the input as `file`, runs `read` on fresh settings, and removes
// the file again so that no other reader sees it.
void Read_As(fuzzing::Scratch_Installation& installation, const fs::path& file, std::span<const uint8_t> input,
             const std::function<void()>& read) {
  installation.Reset_Settings();
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  fuzzing::Scratch_Installation::Write(file, input);
  read();
  fs::remove(file, ec);
  installation.Reset_Settings();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& installation = fuzzing::Harness_State<fuzzing::Scratch_Installation>();
  const std::span<const uint8_t> input(data, size);
  const fs::path folder = installation.Folder();
  // Without its side files param.txt's reader logs nothing, wherever the
  // file points the data folder.
  Read_As(installation, folder / "param.txt", input, [] { conc::Read_Param_File(); });
  Read_As(installation, folder / "Vnk.conf", input, [] { conc::ReadConcentratorSettings(); });
  Read_As(installation, folder / "timeouts.txt", input, [] { conc::Read_Timeouts_File(); });
  Read_As(installation, installation.Configuration() / "conc.txt", input, [] { conc::Read_Concentrator_Number(); });
  Read_As(installation, folder / "Tariff_t.txt", input, [] { conc::Read_Tariff_File(); });
  Read_As(installation, folder / "st_delay.txt", input, [] { conc::Read_Poll_Delay_File(); });
  Read_As(installation, folder / "rest_cnt.txt", input, [] { conc::Count_Restart(); });
  return 0;
}
