#pragma once
// The device-wide settings of one configuration: the setup version (which
// decides, for the version-dependent models, which features exist), the
// firmware version and the family derived from it, the device's address
// and gateway, GPS and time-zone settings, the three analog groups, the
// port mirroring groups and direct-translation port pairs, and the header
// words the binary device image carries.
//
// Fields marked "not set" keep what they hold: neither SetDefaults nor
// CopyFrom touches them, so a reset keeps what a file reader put there,
// and a copy made with CreateCopy leaves them empty.
//
// Other pieces of the setup name some fields differently: `GwIpAddress`
// is GatewayIp, `InterfaceIpAddress` is InterfaceIp, `GprsModemInUse` is
// HasGprsModem, `FormulaMemberCount` is ImageHeader.FormulaMembers and
// `GetFamilyNameText` is GetFamilyName.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "setup/model/integer_range.h"

namespace setup {

class TGWSetupCData;

// The ten header words of the binary device image, in image order.
struct TImageHeader {
  uint16_t MinSetupVer = 0;
  uint16_t MaxSetupVer = 0;
  uint16_t ProtocolMaskUp = 0;
  uint16_t ProtocolMaskDown = 0;
  uint16_t DigitalDepth = 0;
  uint16_t AnalogDepth = 0;
  uint16_t CounterDepth = 0;
  uint16_t ImageObjectCount = 0;
  uint16_t FormulaMembers = 0;
  uint16_t FirstErrorCode = 0;

  friend bool operator==(const TImageHeader&, const TImageHeader&) = default;
};

class TGeneralConf {
 public:
  // Called before the setup version changes, with the settings the new
  // version is stored into: a handler may name other settings there.
  using SetupVerHandler = std::function<void(TGeneralConf*& settings, uint16_t old_version, uint16_t new_version)>;

  // Defaults.
  TGeneralConf();
  // Defaults, then CopyFrom(source).
  static std::unique_ptr<TGeneralConf> CreateCopy(const TGeneralConf& source);
  TGeneralConf(const TGeneralConf&) = delete;
  TGeneralConf& operator=(const TGeneralConf&) = delete;

  // No owner, setup and firmware version 0, every field with a default to
  // it, no handler, no mirroring groups and no translation pairs.
  void SetDefaults();
  // The settings a configuration takes from a template: owner, Spare1, the
  // setup version (through SetSetupVer, so the handler runs), the image
  // header, the firmware version, DevInitTimeout, Spare2, Spare3,
  // DaySavNotInUse, EnableGPS, GpsPort, TimeZoneCorr, the analog groups,
  // DisableGwXmlGeneration, both lists, DeviceTimeZone, GprsStatusAddr and
  // HasGprsModem. Not the handler and not the fields marked "not set".
  void CopyFrom(const TGeneralConf& source);

  // The handler first, then the version is stored into the settings the
  // handler left named (these settings when it named none).
  void SetSetupVer(uint16_t version);
  void SetReadSetupVer(uint16_t version) { ReadSetupVer = version; }
  void SetFirmwareVersion(uint16_t version) { FirmwareVersion = version; }
  void SetOnSetupVerChange(SetupVerHandler handler) { OnSetupVerChange = std::move(handler); }

  // "QB4/Lyv" for firmware 1000..2000, else "QB2/Lyv".
  std::string GetFamilyName() const;
  // A stored port above 3 is reset to 0 first.
  uint8_t GetGpsPort();
  void SetGpsPort(uint8_t port) { GpsPort = port; }
  // The empty text stores "0.0.0.0".
  void SetGatewayIp(std::string_view text);

  // The lists as text, one range per line.
  std::string GetPortMirroringText() const { return PortMirroring.GetText(); }
  void SetPortMirroringText(std::string_view text) { PortMirroring.SetText(text); }
  std::string GetPortTranslationText() const { return PortTranslation.GetText(); }
  void SetPortTranslationText(std::string_view text) { PortTranslation.SetText(text); }

  // Mirroring group i as a port word for the owner's generation: in
  // generation 6 up to three ports 1..31 packed five bits each, in
  // generation 5 a 16-bit mask, bit n for port n + 1. 0 for a group that
  // does not exist and without owner.
  uint16_t GetPortMirrorMask(int i) const;
  // Makes sure three groups exist, then, with an owner, replaces group i by
  // the ports of the word. A negative group changes nothing.
  void SetPortMirrorMask(int i, uint16_t mask);

  uint8_t GpsPort = 0;  // 0..3
  uint16_t FirmwareVersion = 0;
  SetupVerHandler OnSetupVerChange;
  uint16_t ReadSetupVer = 0;  // not set: the version found in a binary image
  TIntegerRangeList PortMirroring;
  TIntegerRangeList PortTranslation;
  TGWSetupCData* Owner = nullptr;  // gives the generation
  uint32_t Spare1 = 0;
  uint16_t SetupVer = 0;
  TImageHeader ImageHeader;
  uint16_t EthernetPort = 0;  // not set
  uint16_t DevInitTimeout = 0;
  uint8_t Spare2 = 0;
  uint8_t Spare3 = 0;
  uint8_t NetMaskBitCount = 0;  // not set
  uint8_t DaySavNotInUse = 0;
  uint8_t EnableGPS = 1;
  // The binary image names these two `TcpIpRecordCount` and `IoBlockCount`
  // (the number of built-in I/O modules it carries).
  uint8_t ImageCount67 = 0;  // not set
  uint8_t ImageCount68 = 0;  // not set
  // What the last binary image said of itself, shown as device information.
  uint32_t ConfigSizeWords = 0;    // not set
  uint8_t ImagePortCount = 0;      // not set
  uint8_t ImageDeviceRecords = 0;  // not set
  // The device's own address below is in use (not a placeholder).
  bool IpConfigured = false;  // not set
  int8_t TimeZoneCorr = 0;   // hours
  uint16_t AnalogGroup1 = 2;
  uint16_t AnalogGroup2 = 4;
  uint16_t AnalogGroup3 = 8;
  std::string InterfaceIp;  // not set
  std::string GatewayIp;    // not set
  uint8_t DisableGwXmlGeneration = 1;
  std::string DeviceTimeZone = "localtime";
  // The upper address of the built-in GPRS modem's status object, kept
  // while that port is taken out of the lists.
  int32_t GprsStatusAddr = 0;
  uint8_t HasGprsModem = 0;
};

}  // namespace setup
