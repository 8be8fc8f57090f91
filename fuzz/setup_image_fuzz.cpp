// A setup image file as it comes from a device or an engineer's disk: the
// file's words and the walk of every count. Whatever the walk accepts must
// lie inside the words given, so the readers that follow it never reach
// past the checksum word; the whole reader then loads it into a
// configuration and identifies it by its device XML.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "setup/formats/binary_setup_format.h"
#include "setup/formats/binary_setup_image.h"
#include "setup/linux_config/time_zones.h"
#include "setup/model/setup_data.h"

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

  setup::TSetupDataParts parts;
  parts.MakeBinFormat = [] { return std::make_unique<setup::TBINFormat>(); };
  setup::TGWSetupData config(parts);
  config.OwnSettings().SetCode(size % 3 == 0 ? "QB2" : size % 3 == 1 ? "QB4" : "QBK-C");
  config.InitTemplates();
  config.ResetConfiguration();
  setup::TTimeZoneList zones;
  for (std::string_view entry : setup::DefaultZoneEntries) zones.Add(entry);
  auto& format = static_cast<setup::TBINFormat&>(*config.BinFormat);
  format.Zones = &zones;
  Check(format.LoadFromImage(*words));
  Check(format.LoadSetupXmlOnly(*words));
  return 0;
}
