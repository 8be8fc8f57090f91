/*
 * Splits a product code at its hyphens, recognises it as a plain model name or an order code, and
 * derives the model type, port and bridge counts and I/O kind. SetCode stores the trimmed text,
 * which is decoded at once; ApplyCode then goes by the decoder's class, sets the model's defaults,
 * lays an order code's options over them and calls OnChange. The feature queries combine the
 * resulting ModelType with the feature table and SetupVer4.
 */
#include "setup/model/product_settings.h"

#include "platform/plain_text.h"
#include "setup/model/setup_constants.h"

namespace setup {

void TProductCodeBase::SetText(std::string_view text) {
  parts_.clear();
  if (!text.empty()) {
    size_t start = 0;
    for (;;) {
      const size_t dash = text.find('-', start);
      // For the last part dash is npos, and substr cuts the huge count npos - start to what is
      // left. After a trailing hyphen start equals the text's size, which substr accepts, giving
      // an empty part.
      parts_.emplace_back(text.substr(start, dash - start));
      if (dash == std::string_view::npos) break;
      start = dash + 1;
    }
  }
  Decode();
}

std::string TProductCodeBase::GetText() const {
  std::string out;
  for (size_t i = 0; i < parts_.size(); ++i) {
    if (i > 0) out += '-';
    out += parts_[i];
  }
  return out;
}

std::string TProductCodeBase::GetPart(int i) const {
  if (i < 0 || static_cast<size_t>(i) >= parts_.size()) return {};
  return parts_[static_cast<size_t>(i)];
}

char TProductCodeBase::GetPartChar(int part, int pos) const {
  if (part < 0 || static_cast<size_t>(part) >= parts_.size()) return '\0';
  const std::string& text = parts_[static_cast<size_t>(part)];
  if (pos < 0 || static_cast<size_t>(pos) >= text.size()) return '\0';
  return text[static_cast<size_t>(pos)];
}

void TProductCode::Decode() {
  decoder_.reset();
  const std::string text = GetText();
  const uint8_t model = ModelTypeOfName(text);
  // A plain name with a hyphen ("Lyv-A") is two parts, so names are tried
  // before the order codes.
  if (Parts().size() <= 2 && model != ModelNone && model != ModelUnknown)
    decoder_ = std::make_unique<TProductCode_Old>();
  else if (GetPart(0) == "QB4" && Parts().size() == 4)
    decoder_ = std::make_unique<TProductCode_QB4>();
  else if (GetPart(0) == "QBK" && Parts().size() == 3)
    decoder_ = std::make_unique<TProductCode_QBK>();
  // The marker classes keep the base's empty Decode, so this splits the text again without
  // recursing.
  if (decoder_) decoder_->SetText(text);
}

uint8_t ModelTypeOfName(std::string_view name) {
  if (name == "QB2" || name == "QB2/Lyv" || name == "Lyv") return ModelQB2Lyv;
  if (name == "QB4") return ModelQB4;
  if (name == "QB4x") return ModelQB4x;
  if (name == "Lyv-A") return ModelLyvA;
  if (name == "Lyv-XA") return ModelLyvXA;
  if (name == "QBK-C") return ModelQBKC;
  if (name == "QBK" || name == "QBK0") return ModelQBK0;
  if (name.empty()) return ModelNone;
  return ModelUnknown;
}

uint8_t ProductCodeModelType(const TProductCodeBase& code) { return ModelTypeOfName(code.GetText()); }

// ---------------------------------------------------------------------------

TProductConfSettings::TProductConfSettings() {
  for (const TFeatureRow& row : FeatureTable) FeatureModels[static_cast<size_t>(row.Number)] = row.Models;
  SetModelType(ModelNone);
}

void TProductConfSettings::SetCode(std::string_view text) {
  Code.SetText(platform::Trim(text));
  ApplyCode();
}

bool TProductConfSettings::IsPlainModelName() const {
  return dynamic_cast<const TProductCode_Old*>(Code.Decoder()) != nullptr;
}

void TProductConfSettings::SetModelType(uint8_t type) {
  struct Defaults {
    bool setup_ver4;
    int32_t ethernet;
    int32_t bridges;
    uint8_t io_kind;
  };
  static constexpr Defaults kByModel[ModelTypeCount] = {
      {false, 1, 0, 1}, {false, 1, 0, 0}, {true, 3, 1, 0}, {false, 1, 0, 2}, {false, 1, 0, 3},
      {true, 1, 0, 4},  {true, 1, 0, 0},  {false, 1, 0, 0}, {false, 1, 0, 0},
  };
  ModelType = type;
  const Defaults d = type < ModelTypeCount ? kByModel[type] : Defaults{false, 1, 0, 0};
  SetupVer4 = d.setup_ver4;
  EthernetCount = d.ethernet;
  BridgeCount = d.bridges;
  IoKind = d.io_kind;
}

void TProductConfSettings::ApplyCode() {
  SetModelType(ModelNone);
  const TProductCodeBase* decoder = Code.Decoder();
  if (dynamic_cast<const TProductCode_Old*>(decoder)) {
    SetModelType(ProductCodeModelType(*decoder));
  } else if (dynamic_cast<const TProductCode_QB4*>(decoder)) {
    SetModelType(ModelQB4x);
    // In "QB4-1-L2-3" the third part is "L2", so 6 ports and 3 bridges; without the L it is 3
    // ports and 3 / 2 = 1 bridge.
    EthernetCount = decoder->GetOptionChar(0) == 'L' ? 6 : 3;
    BridgeCount = EthernetCount / 2;
  } else if (dynamic_cast<const TProductCode_QBK*>(decoder)) {
    SetModelType(ModelQBKC);
    // Drops the standard I/O kind 4 that the model's defaults have just set: an order code gets
    // I/O by its letter alone. "QBK-1-E" ends with kind 7, one port and 1 / 2 = 0 bridges.
    IoKind = 0;
    EthernetCount = 1;
    switch (decoder->GetOptionChar(0)) {
      case 'B': IoKind = 5; break;
      case 'D': IoKind = 6; break;
      case 'E': IoKind = 7; break;
      case 'L':
      case 'O': EthernetCount = 4; break;
      default: break;
    }
    BridgeCount = EthernetCount / 2;
  } else {
    // Shown as it came, marked; the marked text names no model, so the
    // model stays None.
    Code.SetText("Unknown(" + Code.GetText() + ")");
  }
  // Runs for an unknown code too, and last, so that the listener sees the finished settings.
  if (OnChange) OnChange(*this);
}

bool TProductConfSettings::ModelHasFeature(int n) const {
  if (n < 0 || n >= FeatureCount || ModelType > 15) return false;
  // Bit ModelType of the row: 102 >> 2 is 25, odd, so type 2 has the feature; 102 >> 3 is 12,
  // even, so type 3 has not.
  return (FeatureModels[static_cast<size_t>(n)] >> ModelType) & 1;
}

bool TProductConfSettings::HasFeature(int n) const {
  if (n < 0 || n >= FeatureCount) return false;
  bool result = ModelHasFeature(n);
  // SetupVer4 overrides the table both ways: type 3 is missing from row 13 (102) yet has that
  // feature in version 4, and is in row 7 (110) yet lacks that one before version 4.
  if (ModelHasFeature(TProductFeature::pfVersionDependent) && ((VersionDependentFeatures >> n) & 1))
    result = SetupVer4;
  return result;
}

bool TProductConfSettings::HasFeatureInAnyVersion(int n) const {
  if (n < 0 || n >= FeatureCount) return false;
  // A feature of the model's set it has in every version; a version-
  // dependent feature in the version that brings it.
  if (ModelHasFeature(TProductFeature::pfVersionDependent) && ((VersionDependentFeatures >> n) & 1)) return true;
  return ModelHasFeature(n);
}

}  // namespace setup
