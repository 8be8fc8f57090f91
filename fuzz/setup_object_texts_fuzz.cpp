// The texts of an object's cells as setup files and grids give them: the
// type, the upper and lower sub-type and the forbidden ports. Any bytes go
// in after two bytes that choose the object's type and its device's port
// protocol; no text may read outside a table, and a sub-type text an object
// gives must, entered again, settle on one value; formula references are
// numbers the formula refers to.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/setup_cdata.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

class PortDevice : public setup::Device {
 public:
  explicit PortDevice(int protocol) : protocol_(protocol) {}
  int GetPortProtocol() const override { return protocol_; }

 private:
  int protocol_;
};

constexpr uint8_t kTypes[] = {0, 1, 2, 100, 101, 7};

// Reading a text, entering it and reading again must reach a value that
// reads as itself.
template <typename Get, typename Set>
void CheckSettles(Get get, Set set) {
  set(get());
  const std::string once = get();
  set(once);
  Check(get() == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t type = kTypes[data[0] % sizeof kTypes];
  const bool formula_port = (data[0] & 0x80) != 0;
  const int protocol = data[1] % 28;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  setup::TGWSetupCData configuration;
  configuration.OwnSettings().SetCode((data[1] & 0x80) ? "QBK0" : "QB2/Lyv");
  PortDevice device(protocol);
  device.PortNr = formula_port ? setup::InternalPortNr : 0;

  setup::Objekt object;
  object.SetOwner(&configuration);
  object.Device = &device;
  object.ObjType = type;

  object.SetSubTypeUpText(text);
  object.GetSubTypeUpText();
  object.GetSubTypeUpText6();
  object.GetAnalogKindText();
  CheckSettles([&] { return object.GetSubTypeUpText6(); }, [&](const std::string& t) { object.SetSubTypeUpText(t); });

  object.SetSubTypeDownText(text);
  object.GetSpaCategoryText();
  object.SubTypeDown = static_cast<uint8_t>(data[0] ^ data[1]);
  if (!formula_port)
    CheckSettles([&] { return object.GetSubTypeDownText(); },
                 [&](const std::string& t) { object.SetSubTypeDownText(t); });

  object.SetForbPortsAnyText(text);
  object.GetForbPortsText();
  object.GetForbPortsMask();
  object.SetForbPortsBits(text);

  object.SetObjTypeText(text);
  Check(!object.GetObjTypeText().empty());

  setup::ObjektFrm formula;
  formula.Formula = std::string(text);
  std::vector<int32_t> referenced;
  formula.GetReferencedObjects(referenced);
  for (int32_t n : referenced) Check(n >= 0 && formula.ReferencesObject(n));
  object.SetOwner(nullptr);
  return 0;
}
