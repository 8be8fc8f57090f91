#pragma once
// The product a configuration is made for, and what that product has.
//
// A product code is a plain model name ("QB4", "Lyv-A", "QBK0") or an order
// code of the QB4 or QBK family whose option letters add Ethernet ports,
// bridges and I/O options ("QB4-1-L2-3", "QBK-1-E"). TProductConfSettings
// turns the code into a model type 0..8 with the model's hardware defaults
// and answers one question for the whole configurator: does this model
// have feature N? Menus, pages, dialogs, sections of the setup files and
// the transfer paths all ask the feature table; none tests model numbers.
//
// The concentrator's menu opens the configurator for one product by
// handing its plain model name to SetCode.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// ---------------------------------------------------------------------------
// Product codes.

class TProductCodeBase {
 public:
  TProductCodeBase() = default;
  virtual ~TProductCodeBase() = default;
  TProductCodeBase(const TProductCodeBase&) = delete;
  TProductCodeBase& operator=(const TProductCodeBase&) = delete;

  // The parts split at every "-" and at nothing else: blanks stay in the
  // parts, quotes are ordinary characters, "a-" is "a" and an empty part,
  // and the empty text has no part. Then Decode.
  void SetText(std::string_view text);
  // The parts joined by "-".
  std::string GetText() const;
  // Part i from 0; empty outside the parts.
  std::string GetPart(int i) const;
  // Character pos from 0 of a part; '\0' when either is outside.
  char GetPartChar(int part, int pos) const;
  // A character of the third part, where the order codes keep their
  // options.
  char GetOptionChar(int pos) const { return GetPartChar(2, pos); }

  const std::vector<std::string>& Parts() const { return parts_; }

 protected:
  // Called after every new text.
  virtual void Decode() {}

 private:
  std::vector<std::string> parts_;
};

// What a code was recognised as.
class TProductCode_Old : public TProductCodeBase {};  // a plain model name
class TProductCode_QB4 : public TProductCodeBase {};  // a QB4 order code
class TProductCode_QBK : public TProductCodeBase {};  // a QBK order code

class TProductCode : public TProductCodeBase {
 public:
  // One of the three marker classes holding the same text; null when the
  // code is none of them.
  const TProductCodeBase* Decoder() const { return decoder_.get(); }

 protected:
  void Decode() override;

 private:
  std::unique_ptr<TProductCodeBase> decoder_;
};

// The model type a model name stands for, exactly as written: "QB2",
// "QB2/Lyv" and "Lyv" 0, "QB4" 1, "QB4x" 2, "Lyv-A" 3, "Lyv-XA" 4, "QBK-C" 5,
// "QBK" and "QBK0" 6, the empty text 7, anything else 8.
uint8_t ModelTypeOfName(std::string_view name);
// The model type of a code's whole text by the same rule.
uint8_t ProductCodeModelType(const TProductCodeBase& code);

// ---------------------------------------------------------------------------
// The feature table.

enum class TProductFeature : uint8_t {
  pfSshLink = 0,
  pfDeviceXml = 1,
  pfTimeZones = 2,
  pfPortMirroring = 3,
  pfDirectTranslation = 4,
  // 5 is reserved: the table keeps its value, nothing asks for it.
  pfQbkIoBlock = 6,
  pfNetworkSettings = 7,
  pfTimeSettings = 8,
  pfLinuxConfig = 9,
  pfIec61850 = 10,
  pfPortInterfaceNames = 11,
  pfWebServerFiles = 12,
  pfL2tp = 13,
  pfOpenVpn = 14,
  pfIpsec = 15,
  pfGetLogs = 16,
  pfVersionDependent = 17,
  pfComTransfer = 18,
  pfSshTools = 19,
};

struct TFeatureRow {
  int Number;
  std::string_view Name;  // empty for the reserved row
  uint16_t Models;        // bit m set: model type m has the feature
};

inline constexpr int FeatureCount = 20;

// One row per feature, as the configurator has always stored it.
inline constexpr std::array<TFeatureRow, FeatureCount> FeatureTable = {{
    {0, "pfSshLink", 126},
    {1, "pfDeviceXml", 126},
    {2, "pfTimeZones", 126},
    {3, "pfPortMirroring", 102},
    {4, "pfDirectTranslation", 102},
    {5, "", 16},
    {6, "pfQbkIoBlock", 32},
    {7, "pfNetworkSettings", 110},
    {8, "pfTimeSettings", 110},
    {9, "pfLinuxConfig", 110},
    {10, "pfIec61850", 30},
    {11, "pfPortInterfaceNames", 110},
    {12, "pfWebServerFiles", 110},
    {13, "pfL2tp", 102},
    {14, "pfOpenVpn", 102},
    {15, "pfIpsec", 102},
    {16, "pfGetLogs", 100},
    {17, "pfVersionDependent", 10},
    {18, "pfComTransfer", 27},
    {19, "pfSshTools", 126},
}};

// The features that, for the models of pfVersionDependent, follow SetupVer4
// instead of the model sets: 7, 8, 9, 13, 14, 15.
inline constexpr uint32_t VersionDependentFeatureSet = 58240;

// ---------------------------------------------------------------------------

class TProductConfSettings {
 public:
  // No model: type 7 with an empty code.
  TProductConfSettings();
  TProductConfSettings(const TProductConfSettings&) = delete;
  TProductConfSettings& operator=(const TProductConfSettings&) = delete;

  // The code with blanks and control characters at both ends removed,
  // decoded into the model and its options; then OnChange. A code that
  // decodes to nothing becomes "Unknown(<code>)" and leaves model 7.
  void SetCode(std::string_view text);
  std::string GetCodeText() const { return Code.GetText(); }
  bool IsPlainModelName() const;

  // Stores the type with its hardware defaults.
  void SetModelType(uint8_t type);

  // Whether the model has feature n, by the version rule: for the models of
  // pfVersionDependent the version-dependent features follow SetupVer4.
  bool HasFeature(int n) const;
  // Whether the model's set holds feature n, without the version rule.
  bool ModelHasFeature(int n) const;
  // Whether some setup version of the model has feature n.
  bool HasFeatureInAnyVersion(int n) const;
  bool HasFeature(TProductFeature f) const { return HasFeature(static_cast<int>(f)); }
  bool ModelHasFeature(TProductFeature f) const { return ModelHasFeature(static_cast<int>(f)); }
  bool HasFeatureInAnyVersion(TProductFeature f) const { return HasFeatureInAnyVersion(static_cast<int>(f)); }

  // The QBK I/O module: the standard one or an option.
  bool HasQBKIo() const { return IoKind >= 4 && IoKind <= 7; }
  // One of the QBK I/O options chosen by the order code's letter.
  bool HasQBKIoOption() const { return IoKind >= 5 && IoKind <= 7; }

  // Per feature, the model types that have it: the stored table.
  std::array<uint16_t, FeatureCount> FeatureModels;
  uint32_t VersionDependentFeatures = VersionDependentFeatureSet;
  TProductCode Code;
  int32_t EthernetCount = 1;  // eth0 upward
  uint8_t ModelType = 7;
  // 0 none, 1 QB2/Lyv I/O, 2 Lyv-A I/O, 3 Lyv-XA I/O, 4 QBK-C standard I/O,
  // 5, 6, 7 the QBK I/O options of the letters B, D, E.
  uint8_t IoKind = 0;
  // Setup version 4 or later; written again by the configurator window
  // whenever the configuration's setup version changes.
  bool SetupVer4 = false;
  // After every decoded code.
  std::function<void(TProductConfSettings& sender)> OnChange;
  int32_t BridgeCount = 0;  // br0 upward

 private:
  void ApplyCode();
};

}  // namespace setup
