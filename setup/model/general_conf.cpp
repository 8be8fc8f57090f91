/*
 * Keeps the device-wide settings of one configuration, with their reset, copying and a few derived
 * values. Construction goes through SetDefaults, and CreateCopy adds CopyFrom on top; both store
 * the setup version through SetSetupVer, where an installed handler can redirect it. The port mask
 * methods depend on Owner for the generation that decides how a port word is laid out.
 */
#include "setup/model/general_conf.h"

#include "setup/model/forbidden_ports.h"
#include "setup/model/setup_cdata.h"

namespace setup {

namespace {

// The number of mirroring groups the image and the CSV file always carry.
constexpr int kMirrorGroups = 3;

}  // namespace

TGeneralConf::TGeneralConf() { SetDefaults(); }

std::unique_ptr<TGeneralConf> TGeneralConf::CreateCopy(const TGeneralConf& source) {
  auto copy = std::make_unique<TGeneralConf>();
  copy->CopyFrom(source);
  return copy;
}

void TGeneralConf::SetDefaults() {
  Owner = nullptr;
  // Comes before the handler is cleared, so a handler still installed is told of the reset to 0.
  SetSetupVer(0);
  SetFirmwareVersion(0);
  OnSetupVerChange = nullptr;
  Spare1 = 0;
  ImageHeader = {};
  DevInitTimeout = 0;
  Spare2 = 0;
  Spare3 = 0;
  DaySavNotInUse = 0;
  EnableGPS = 1;
  TimeZoneCorr = 0;
  AnalogGroup1 = 2;
  AnalogGroup2 = 4;
  AnalogGroup3 = 8;
  DisableGwXmlGeneration = 1;
  DeviceTimeZone = "localtime";
  GprsStatusAddr = 0;
  HasGprsModem = 0;
  SetGpsPort(0);
  PortMirroring.ClearRanges();
  PortTranslation.ClearRanges();
}

void TGeneralConf::CopyFrom(const TGeneralConf& source) {
  Owner = source.Owner;
  Spare1 = source.Spare1;
  // A handler runs in mid-copy: Owner and Spare1 are already the source's, the fields below still
  // the old ones.
  SetSetupVer(source.SetupVer);
  ImageHeader = source.ImageHeader;
  FirmwareVersion = source.FirmwareVersion;
  DevInitTimeout = source.DevInitTimeout;
  Spare2 = source.Spare2;
  Spare3 = source.Spare3;
  DaySavNotInUse = source.DaySavNotInUse;
  EnableGPS = source.EnableGPS;
  // As the source reads it: a port above 3 is 0.
  SetGpsPort(source.GpsPort > 3 ? 0 : source.GpsPort);
  TimeZoneCorr = source.TimeZoneCorr;
  AnalogGroup1 = source.AnalogGroup1;
  AnalogGroup2 = source.AnalogGroup2;
  AnalogGroup3 = source.AnalogGroup3;
  DisableGwXmlGeneration = source.DisableGwXmlGeneration;
  PortMirroring.SetText(source.PortMirroring.GetText());
  PortTranslation.SetText(source.PortTranslation.GetText());
  DeviceTimeZone = source.DeviceTimeZone;
  GprsStatusAddr = source.GprsStatusAddr;
  HasGprsModem = source.HasGprsModem;
}

void TGeneralConf::SetSetupVer(uint16_t version) {
  TGeneralConf* target = this;
  // The handler gets `target` by reference and may change it; SetupVer is still the old version at
  // this point.
  if (OnSetupVerChange) OnSetupVerChange(target, SetupVer, version);
  (target ? target : this)->SetupVer = version;
}

std::string TGeneralConf::GetFamilyName() const {
  // Both limits belong to QB4: 999 gives QB2, 1000 and 2000 give QB4.
  return FirmwareVersion < 1000 || FirmwareVersion > 2000 ? "QB2/Lyv" : "QB4/Lyv";
}

uint8_t TGeneralConf::GetGpsPort() {
  // Writes the correction back, which is why this getter is not const.
  if (GpsPort > 3) GpsPort = 0;
  return GpsPort;
}

void TGeneralConf::SetGatewayIp(std::string_view text) { GatewayIp = text.empty() ? "0.0.0.0" : std::string(text); }

uint16_t TGeneralConf::GetPortMirrorMask(int i) const {
  if (i < 0 || i >= PortMirroring.Count() || !Owner) return 0;
  const TIntegerRange& group = *PortMirroring.GetRange(i);
  return Owner->GetGeneration() == 5 ? RangeToPortMask16(group) : RangeToPacked5Bit(group);
}

void TGeneralConf::SetPortMirrorMask(int i, uint16_t mask) {
  if (i < 0) return;
  while (PortMirroring.Count() < kMirrorGroups) PortMirroring.AddText("");
  // Without an owner the missing groups have still been added above; only the ports stay
  // unchanged.
  if (i >= PortMirroring.Count() || !Owner) return;
  TIntegerRange& group = *PortMirroring.GetRange(i);
  // Any generation other than 5 uses the packed form, as in GetPortMirrorMask; the two must agree
  // for a word to be read back as written.
  if (Owner->GetGeneration() == 5)
    PortMask16ToRange(mask, group);
  else
    Packed5BitToRange(mask, group);
}

}  // namespace setup
