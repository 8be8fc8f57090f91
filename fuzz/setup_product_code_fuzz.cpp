// Product codes as setup files, archives, the device XML and the command
// line give them: any bytes go in. The code must decode to a model 0..8 or
// to the marked "Unknown(...)" text with no model, the feature questions
// must answer for any number, and the text must read back as itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "setup/model/product_settings.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  setup::TProductConfSettings settings;
  int changes = 0;
  settings.OnChange = [&](setup::TProductConfSettings&) { ++changes; };
  settings.SetCode(text);
  Check(changes == 1);
  Check(settings.ModelType <= 8);
  Check(settings.EthernetCount >= 1 && settings.EthernetCount <= 6);
  Check(settings.BridgeCount == 0 || settings.BridgeCount == settings.EthernetCount / 2);
  const std::string code = settings.GetCodeText();
  if (!settings.Code.Decoder()) {
    Check(settings.ModelType == 7);
    Check(code.rfind("Unknown(", 0) == 0 && code.back() == ')');
  }
  for (int n = -2; n <= 40; ++n) {
    const bool has = settings.HasFeature(n);
    const bool any = settings.HasFeatureInAnyVersion(n);
    Check(!has || any);
    Check(n < 20 || (!has && !any && !settings.ModelHasFeature(n)));
  }

  // A decoded code keeps its model when it is entered again.
  setup::TProductConfSettings again;
  again.SetCode(code);
  if (settings.Code.Decoder()) {
    Check(again.ModelType == settings.ModelType);
    Check(again.GetCodeText() == code);
    Check(again.IoKind == settings.IoKind);
  }

  setup::TProductCodeBase parts;
  parts.SetText(text);
  Check(parts.GetText() == text);
  for (int i = -1; i <= static_cast<int>(parts.Parts().size()); ++i) {
    const std::string part = parts.GetPart(i);
    for (int pos = -1; pos <= static_cast<int>(part.size()); ++pos) {
      const char c = parts.GetPartChar(i, pos);
      Check(pos >= 0 && pos < static_cast<int>(part.size()) ? c == part[static_cast<size_t>(pos)] : c == '\0');
    }
  }
  return 0;
}
