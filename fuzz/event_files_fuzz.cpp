// The day event file as the start-up finds it (written by this program, a
// partner concentrator or an older version, or cut short by a crash): the
// input is today's .evn file of the data folder; the start-up chooses it
// and refills the Sarvo event rings from it.

#include <cstddef>
#include <cstdint>
#include <span>

#include "concentrator/outputs/event_files.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& installation = fuzzing::Harness_State<fuzzing::Scratch_Installation>();
  installation.Reset_Settings();
  const auto file = installation.Folder() / conc::Events_File_Name(conc::Local_Time());
  fuzzing::Scratch_Installation::Write(file, std::span(data, size));
  conc::Find_Events_File();
  conc::Reload_Sarvo_Event_Rings();
  return 0;
}
