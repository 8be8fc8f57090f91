// Owed_command_ends.<channel>.dat as an IEC master thread's start reads it
// back: the input as it stands (its check almost never holds, so this
// mostly tries the head and the length), then the same octets with a check
// that holds, so that every record's ranges are tried too; whatever is
// decoded is encoded again and must decode to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "concentrator/iec_master/owed_ends_file.h"
#include "platform/crc32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  (void)conc::Decode_Owed_Ends(input);
  std::vector<uint8_t> checked(input.begin(), input.end());
  const uint32_t check = platform::Crc32(checked);
  for (int i = 0; i < 4; ++i) checked.push_back(static_cast<uint8_t>(check >> (8 * i)));
  const auto records = conc::Decode_Owed_Ends(checked);
  if (!records) return 0;
  const auto again = conc::Decode_Owed_Ends(conc::Encode_Owed_Ends(*records));
  if (!again || *again != *records) std::abort();
  return 0;
}
