// The device XML reader on any bytes: the checked load, the product of
// the header, the merge into a configuration with ports, devices and a
// formula, and the import; then the writer on what they took in, for
// the plain and the module models. Nothing
// may throw, hang or read outside a node, and every document written
// must load again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "setup/formats/device_xml_writer.h"
#include "setup/model/device.h"
#include "setup/model/port.h"
#include "setup/model/setup_data.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

setup::TSetupDataParts Parts() {
  setup::TSetupDataParts parts;
  parts.MakeXmlConf = [] { return std::make_unique<setup::TDeviceXmlConf>(); };
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  setup::TGWSetupData config(Parts());
  // The model by the input's length, so that the bytes stay the document:
  // the writer's module channels (Lyv-A, QBK-C) and LED branch (Lyv-XA)
  // meet whatever the import took in.
  static constexpr const char* kModels[] = {"QB4", "Lyv-A", "Lyv-XA", "QBK-C"};
  config.OwnSettings().SetCode(kModels[size % 4]);
  config.InitTemplates();
  config.ResetConfiguration();
  for (uint8_t protocol : {uint8_t{1}, uint8_t{14}, uint8_t{26}, uint8_t{3}})
    config.InsertPortsSilent(nullptr, -1, 1)->SetProtocol(protocol);
  for (int port : {0, 0, 3, 102})
    config.InsertDevicesSilent(nullptr, false, -1, 1)->PortNr = static_cast<uint8_t>(port);
  config.InsertFormulasSilent(nullptr, -1, 1);
  auto& xml = static_cast<setup::TDeviceXmlConf&>(*config.XmlConf);
  if (!xml.LoadXmlText(text)) return 0;
  const std::string written = xml.GetXmlText();
  xml.MergeIntoSetup();
  xml.BuildSetupFromXml();
  Check(xml.LoadXmlText(written));
  // Whatever the merge and the import took in, the writer makes a
  // document of it that reads back.
  xml.NewDocument();
  xml.BuildFromSetup();
  if (xml.BuildError.empty()) Check(xml.LoadXmlText(xml.GetXmlText()));
  return 0;
}
