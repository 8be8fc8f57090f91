// Cnt_errs.pfl as the start-up reads it back into a loaded image: the
// counters of every controller slot, shown in the in-use controllers'
// counter objects. The file has a fixed size of 51,200 bytes; an input
// shorter than that is read once as it stands (a file cut short) and then
// repeated to the full size, so that short inputs reach every record.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "concentrator/outputs/error_counters.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = fuzzing::Harness_State<fuzzing::Loaded_Installation>().Folder() / "Cnt_errs.pfl";
  const std::span<const uint8_t> input(data, size);
  fuzzing::Scratch_Installation::Write(file, input);
  conc::Load_Error_Counters();
  if (size == 0 || size >= conc::Counter_File_Size) return 0;
  std::vector<uint8_t> whole(conc::Counter_File_Size);
  for (size_t i = 0; i < whole.size(); ++i) whole[i] = data[i % size];
  fuzzing::Scratch_Installation::Write(file, whole);
  conc::Load_Error_Counters();
  return 0;
}
