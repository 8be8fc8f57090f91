/*
 * Keeps the GPS receiver, the NTP panel and the current time zone consistent with each other while
 * the dialog is open, then writes them out together. Open fills the port list for the model, loads
 * the settings and ends with UpdateState, which needs both the port choice and the NTP values.
 * Clicks on the GPS box and the closing port list adjust the NTP panel directly. Ok sets the
 * current zone first, since the general settings and the TZ file are derived from it, and stores
 * the NTP values before generating their files.
 */
#include "setup/linux_dialogs/time_settings_form.h"

#include <array>
#include <charconv>

#include "setup/linux_config/linux_conf.h"
#include "setup/linux_config/time_zones.h"
#include "setup/model/general_conf.h"
#include "setup/model/port.h"
#include "setup/model/product_settings.h"
#include "setup/model/setup_data.h"
#include "setup/model/setup_log.h"

namespace setup {

namespace {
constexpr uint8_t ModelQB4X = 2;
constexpr uint8_t ModelLyvA = 3;
constexpr uint8_t ModelLyvXA = 4;
constexpr uint8_t ModelQBKC = 5;
constexpr uint8_t ModelQBK0 = 6;
constexpr uint8_t CodeC1 = 3;

bool NewRowModel(uint8_t model) { return model == ModelQB4X || model == ModelQBKC || model == ModelQBK0; }
}  // namespace

// The code is an index into one of two name tables chosen by model, so code 2 is "C4-RS485" on one
// group and "5-RS422" on the other. Codes above 3 give an empty name.
std::string_view GpsPortName(uint8_t model_type, uint8_t code) {
  static constexpr std::array<std::string_view, 4> newer{"Optical", "-", "C4-RS485", "C1"};
  static constexpr std::array<std::string_view, 4> older{"Optical", "3-RS232", "5-RS422", "-"};
  if (code > 3) return {};
  return NewRowModel(model_type) ? newer[code] : older[code];
}

std::vector<uint8_t> GpsPortCodes(uint8_t model_type) {
  if (model_type == ModelQB4X) return {0, 2, 3};
  if (model_type == ModelQBKC || model_type == ModelQBK0) return {3};
  return {0, 1, 2};
}

std::optional<int> GpsOccupiedPort(uint8_t model_type, uint8_t code) {
  // Code 1 is answered before the model is looked at. The results count from 0, so "3-RS232"
  // occupies port 2 and "5-RS422" port 4.
  if (code == 1) return 2;
  if (model_type == ModelQB4X) {
    if (code == 2) return 3;
    if (code == 3) return 0;
    return std::nullopt;
  }
  if (model_type == ModelQBKC || model_type == ModelQBK0) return code == 3 ? std::optional<int>(0) : std::nullopt;
  if (code == 2) return 4;
  return std::nullopt;
}

int8_t TimeZoneCorrOf(std::string_view std_offset) {
  if (std_offset.empty()) return 0;
  if (!TPosixTimezoneString::IsValidOffset(std_offset, false)) {
    SetupLog().AddWarningFmt("TimeZone", "standard offset \"%s\" is no offset, time zone correction set to 2",
                             std::string(std_offset).c_str());
    return 2;
  }
  std::string_view text = std_offset;
  int sign = 1;
  // The sign is taken off by hand because from_chars accepts no leading '+'. With "-3:30" the sign
  // becomes -1, the text is cut at the colon to "3", and the result is -3; the minutes are
  // dropped.
  if (text.front() == '+' || text.front() == '-') {
    sign = text.front() == '-' ? -1 : 1;
    text.remove_prefix(1);
  }
  text = text.substr(0, text.find(':'));
  int hours = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), hours);
  // The range is tested with the sign applied, because the signed byte reaches -128 but only 127
  // upwards. Without the test the cast below would change the value.
  if (ec != std::errc() || end != text.data() + text.size() || sign * hours < -128 || sign * hours > 127) {
    SetupLog().AddWarningFmt("TimeZone", "standard offset \"%s\" is beyond the correction's range, set to 2",
                             std::string(std_offset).c_str());
    return 2;
  }
  return static_cast<int8_t>(sign * hours);
}

bool WriteDeviceTimeZone(TLinuxDialogHost& host, const TPosixTimezoneString& zone, std::string_view caption) {
  // The zone is checked before the file is touched, so a refused zone leaves the previous text in
  // place.
  if (const platform::TextOutcome device_form = zone.DeviceFormRefusal(); !device_form) {
    host.Ask(caption, device_form.Message, {"OK"});
    return false;
  }
  host.CurrentLinuxConf().TzFile->SetText(zone.GetPosixZone());
  return true;
}

TForm_Time_Settings::TForm_Time_Settings(TLinuxDialogHost& host) : host_(host) {}

uint8_t TForm_Time_Settings::Model() const { return host_.CurrentSetupData().GetModelType(); }
bool TForm_Time_Settings::IsQbk() const { return Model() == ModelQBKC || Model() == ModelQBK0; }

uint8_t TForm_Time_Settings::SelectedPortCode() const {
  // An index outside the list falls back to the first code, or to 0 while the list is empty, so
  // callers need no range check of their own.
  if (PortIndex < 0 || PortIndex >= static_cast<int>(PortCodes.size())) return PortCodes.empty() ? 0 : PortCodes[0];
  return PortCodes[static_cast<size_t>(PortIndex)];
}

void TForm_Time_Settings::Open() {
  const uint8_t model = Model();
  PortCodes = GpsPortCodes(model);
  PortNames.clear();
  for (uint8_t code : PortCodes) PortNames.emplace_back(GpsPortName(model, code));
  host_.CommitConfEdits();
  TGWSetupData& data = host_.CurrentSetupData();
  const TGeneralConf& general = *data.General;
  InitTimeout = general.DevInitTimeout;
  GpsEnabled = general.EnableGPS == 1;
  // Index 0 stays when the stored port code is not offered for this model.
  PortIndex = 0;
  for (size_t i = 0; i < PortCodes.size(); ++i)
    if (PortCodes[i] == general.GpsPort) PortIndex = static_cast<int>(i);
  TLinuxConf& conf = host_.CurrentLinuxConf();
  conf.ReadNtp();
  if (data.ProductSettings().HasFeature(TProductFeature::pfVersionDependent) && general.EnableGPS == 1) {
    // The GPS receiver is these models' time source: the NTP client goes.
    conf.NTP.ClientEnabled = 0;
    conf.NTP.ServerLines.clear();
    conf.GenerateNtpFiles();
  }
  Ntp.LoadFrom(conf.NTP);
  UpdateState();
}

void TForm_Time_Settings::UpdateState() {
  TGWSetupData& data = host_.CurrentSetupData();
  if (data.ProductSettings().IsPlainModelName() && IsQbk()) {
    GpsGroupVisible = false;
    GpsEnabled = false;
  } else {
    GpsGroupVisible = true;
    // On any port but C1 the receiver and the NTP client exclude each other, and here the client
    // wins. With C1 both may stay on.
    if (SelectedPortCode() != CodeC1) GpsEnabled = GpsEnabled && !Ntp.ClientEnabled;
    const uint8_t model = Model();
    PortVisible = model != ModelLyvA && model != ModelLyvXA && !IsQbk();
    PortEnabled = GpsEnabled;
  }
  TTimeZoneList& zones = GlobalTimeZoneList();
  ZoneNames.clear();
  ZoneIndex = -1;
  for (int i = 0; i < zones.Count(); ++i) {
    ZoneNames.push_back(zones.GetZone(i)->Name);
    // Compares the objects, not the names; without a match ZoneIndex stays -1 and Ok keeps the
    // list's current zone.
    if (zones.GetZone(i) == zones.GetCurrent()) ZoneIndex = i;
  }
}

void TForm_Time_Settings::ClickGpsEnable(bool ticked) {
  GpsEnabled = ticked;
  // With C1, ticking switches the NTP server on and unticking leaves it alone. On the other ports
  // the NTP client becomes the opposite of the GPS box.
  if (SelectedPortCode() == CodeC1) {
    if (ticked) Ntp.ServerEnabled = true;
  } else {
    Ntp.ClientEnabled = !ticked;
  }
  PortEnabled = GpsEnabled;
  if (!PortVisible) PortIndex = 0;
}

void TForm_Time_Settings::ClosePortList() {
  if (SelectedPortCode() == CodeC1 && GpsEnabled) Ntp.ServerEnabled = true;
}

void TForm_Time_Settings::Ok() {
  TGWSetupData& data = host_.CurrentSetupData();
  TLinuxConf& conf = host_.CurrentLinuxConf();
  TTimeZoneList& zones = GlobalTimeZoneList();
  if (ZoneIndex >= 0 && ZoneIndex < zones.Count()) zones.SetCurrentZone(zones.GetZone(ZoneIndex));
  TGeneralConf& general = *data.General;
  // Limits the value before the narrowing cast: -5 is stored as 0 and 40000 as 32767.
  general.DevInitTimeout = static_cast<uint16_t>(std::clamp(InitTimeout, 0, MaxInitTimeout));
  const TPosixTimezoneString* current = zones.GetCurrent();
  general.TimeZoneCorr = current ? TimeZoneCorrOf(current->StdOffset) : 2;
  // The flag is inverted: a zone with a daylight saving name stores 0, while a zone without one,
  // or no zone, stores 1.
  general.DaySavNotInUse = current && !current->DstName.empty() ? 0 : 1;
  general.EnableGPS = GpsEnabled ? 1 : 0;
  // The index is put in range before the code is read from it, so the stored port is one the
  // model's list offers.
  if (IsQbk() || PortIndex < 0 || PortIndex >= 3 || PortIndex >= static_cast<int>(PortCodes.size())) PortIndex = 0;
  general.GpsPort = SelectedPortCode();
  if (GpsEnabled) {
    const std::optional<int> port = GpsOccupiedPort(Model(), general.GpsPort);
    // Only a port the configuration has: beyond the count GetPort answers
    // the port template, whose protocol every new port would inherit.
    if (port && *port < data.PortCount()) {
      data.GetPort(*port)->SetProtocol(0);
      host_.RepaintPortRow(*port);
    }
  }
  Ntp.StoreTo(conf.NTP);
  conf.GenerateNtpFiles();
  // The result is not used: after a refusal the user has been told and the remaining files are
  // still written.
  if (current) WriteDeviceTimeZone(host_, *current, "Time Settings");
  conf.GenerateFirewall();
  // The port goes into the file by name, so code 3 on ModelQB4X gives "PORT=C1". With GPS off
  // there is no PORT entry.
  if (general.EnableGPS != 1)
    conf.GpsConfFile->SetText("GPSENABLED=no");
  else
    conf.GpsConfFile->SetText("GPSENABLED=yes\r\nPORT=" + std::string(GpsPortName(Model(), general.GpsPort)));
  host_.RefreshConfTree();
  host_.MarkConfigurationChanged();
}

}  // namespace setup
