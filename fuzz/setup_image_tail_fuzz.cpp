// The packed text tail of a setup image as any device or file may hold it:
// the unpacker must end in text or an error, within its limit, without
// reading outside the bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "setup/formats/image_text_tail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t limit = size_t{1} << 20;
  const setup::TTailUnpack result = setup::UnpackTailBytes(std::span<const uint8_t>(data, size), limit);
  if (result.Text ? result.Text->size() > limit : result.Error.empty()) std::abort();
  return 0;
}
