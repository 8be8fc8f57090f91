// A setup image file as it comes from a device or an engineer's disk: the
// file's words and the walk of every count. Whatever the walk accepts must
// lie inside the words given, so the readers that follow it never reach
// past the checksum word.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "setup/formats/binary_setup_image.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto words = setup::ImageWordsFromBytes(std::span<const uint8_t>(data, size), nullptr);
  if (!words) return 0;
  // Half the inputs get a matching checksum, so the walk itself is reached.
  if (size % 4 < 2) setup::SealImage(*words);
  const setup::TImageWalk walk = setup::WalkImage(*words);
  if (!walk.Layout) {
    Check(!walk.Damage.empty());
    return 0;
  }
  const setup::TImageLayout& l = *walk.Layout;
  Check(l.WordCount == words->size());
  Check(l.TailPos <= l.WordCount - 1);
  Check(l.FormulaDevicePos < l.TailPos);
  Check(l.DeviceRecordCount >= 1 && l.M <= (l.IoBlock ? setup::kMaxIoModules : 15u));
  return 0;
}
