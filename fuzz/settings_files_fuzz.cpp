// The settings and side files as an engineer or a damaged disk leaves
// them: the input is, one after the other, param.txt, Vnk.conf,
// timeouts.txt, conc.txt, Tariff_t.txt, st_delay.txt and rest_cnt.txt, each
// read by its own reader from fresh default settings.
//
// param.txt and Vnk.conf may name any data folder, where the program then
// writes its log; the settings go back to the scratch folder before any
// reader that may log runs, so the harness never writes outside it. The
// Vnk.conf reader logs into the data folder its own text names: a text
// that names one outside the scratch folder (".", "/", "/tmp", wherever
// the fuzzer runs) has its lines applied one by one, as that reader
// applies them, but is not read as a file, which would log there.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <system_error>

#include "concentrator/settings/settings.h"
#include "concentrator/settings/side_files.h"
#include "fuzz/fuzz_support.h"
#include "platform/text_helpers.h"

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

// Whether `folder` lies in `inside` (or is it), links followed.
bool Lies_In(const fs::path& folder, const fs::path& inside) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  const fs::path b = fs::weakly_canonical(inside, ec);
  auto ia = a.begin();
  for (auto ib = b.begin(); ib != b.end(); ++ib, ++ia)
    if (ia == a.end() || *ia != *ib) return false;
  return true;
}

// Applies the Vnk.conf text's lines as its reader does, on fresh settings,
// without a file and so without a log: whether the data folder it ends
// with lies in the scratch folder, where the reader may log.
bool Vnk_Conf_Logs_Inside(fuzzing::Scratch_Installation& installation, std::span<const uint8_t> input) {
  installation.Reset_Settings();
  std::istringstream in(std::string(reinterpret_cast<const char*>(input.data()), input.size()));
  std::string line;
  for (bool first = true; platform::Read_Text_Line(in, line); first = false) {
    if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    conc::Apply_Settings_Line(line);
  }
  const bool inside = Lies_In(conc::Settings.data_path, installation.Folder());
  installation.Reset_Settings();
  return inside;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& installation = fuzzing::Harness_State<fuzzing::Scratch_Installation>();
  const std::span<const uint8_t> input(data, size);
  const fs::path folder = installation.Folder();
  // Without its side files param.txt's reader logs nothing, wherever the
  // file points the data folder.
  Read_As(installation, folder / "param.txt", input, [] { conc::Read_Param_File(); });
  if (Vnk_Conf_Logs_Inside(installation, input))
    Read_As(installation, folder / "Vnk.conf", input, [] { conc::ReadConcentratorSettings(); });
  Read_As(installation, folder / "timeouts.txt", input, [] { conc::Read_Timeouts_File(); });
  Read_As(installation, installation.Configuration() / "conc.txt", input, [] { conc::Read_Concentrator_Number(); });
  Read_As(installation, folder / "Tariff_t.txt", input, [] { conc::Read_Tariff_File(); });
  Read_As(installation, folder / "st_delay.txt", input, [] { conc::Read_Poll_Delay_File(); });
  Read_As(installation, folder / "rest_cnt.txt", input, [] { conc::Count_Restart(); });
  return 0;
}
