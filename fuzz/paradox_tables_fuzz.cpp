// Configuration tables as they arrive from a Windows tool or a damaged
// disk: the input is written as a Paradox file and opened. A file that
// opens is then loaded in the place of each configuration table in turn
// (Ylem_kanal, Kanal, Kontr, Objektid and the last values Objektid_p),
// beside good copies of the others, through the whole table load.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "concentrator/config/config_tables.h"
#include "fuzz/fuzz_support.h"
#include "platform/file_io.h"
#include "platform/paradox_table.h"
#include "tools/make_config/config_description.h"

namespace {

namespace fs = std::filesystem;

struct Harness {
  Harness() {
    // The demo configuration: small tables keep the inputs per second up.
    const auto description = platform::Read_File(VNK_DEMO_DESCRIPTION);
    if (!description || !tools::Write_Configuration(*description, installation.Configuration())) std::abort();
    for (const char* name : {"Ylem_kanal", "Kanal", "Kontr", "Objektid"}) {
      const auto bytes = platform::Read_File(installation.Configuration() / (std::string(name) + ".DB"));
      if (!bytes) std::abort();
      good[name] = *bytes;
    }
  }
  // The good tables back in place, without the previous input's leftovers.
  void Restore_Tables() const {
    std::error_code ec;
    fs::remove_all(installation.Configuration(), ec);
    fs::create_directories(installation.Configuration(), ec);
    for (const auto& [name, bytes] : good)
      fuzzing::Scratch_Installation::Write(installation.Configuration() / (name + ".DB"),
                                           std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  fuzzing::Scratch_Installation installation;
  std::map<std::string, std::string> good;
};


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness& h = fuzzing::Harness_State<Harness>();
  const std::span<const uint8_t> input(data, size);
  const fs::path probe = h.installation.Folder() / "Input.DB";
  fuzzing::Scratch_Installation::Write(probe, input);
  std::string error;
  if (!platform::ParadoxTable::Open_File(probe, &error)) return 0;

  // Loaded over the previous image, as a reconfiguration does.
  for (const char* name : {"Ylem_kanal", "Kanal", "Kontr", "Objektid", "Objektid_p"}) {
    h.installation.Reset_Settings();
    h.Restore_Tables();
    fuzzing::Scratch_Installation::Write(h.installation.Configuration() / (std::string(name) + ".DB"), input);
    conc::Load_Configuration_Tables();
  }
  return 0;
}
