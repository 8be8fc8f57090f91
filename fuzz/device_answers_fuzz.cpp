// What the device and the firmware package say to the configurator: the
// query's answer cut out of pieces of output and read as name=value
// lines, and a 7-Zip listing of a firmware package. The first byte picks
// the reader and the piece length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "setup/device_link/device_query.h"
#include "setup/device_link/firmware_upgrade.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 0x80) {
    (void)setup::CheckPackageListing(input);
    return 0;
  }
  const size_t piece = 1 + (data[0] & 0x3F);
  setup::TQueryAnswer answer;
  answer.Reset("TestM");
  for (size_t at = 0; at < input.size(); at += piece) answer.AddOutputText(input.substr(at, piece));
  answer.Finish();
  setup::TLinuxDeviceInfo info;
  info.Assign(answer.Lines());
  for (int key = -1; key <= 8; ++key) (void)info.GetValue(key);
  (void)info.IsQueryDone();
  (void)info.GetDeviceTypeName();
  return 0;
}
