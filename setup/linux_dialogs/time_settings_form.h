#pragma once
// The "Time Settings" dialog's model: the initialisation time-out, the GPS
// receiver and its port, the current time zone and the NTP panel, written
// into the general settings and the device files etc/TZ,
// etc/sarvo-gps.conf and the NTP files on OK.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/linux_dialogs/linux_dialog_host.h"
#include "setup/linux_dialogs/ntp_panel.h"

namespace setup {

class TPosixTimezoneString;

// The GPS port names of a model, by code 0..3.
std::string_view GpsPortName(uint8_t model_type, uint8_t code);
// The codes the "Port:" list offers for a model, in order.
std::vector<uint8_t> GpsPortCodes(uint8_t model_type);
// The port a GPS receiver on that code occupies (counted from 0); none
// when the code occupies no port on that model.
std::optional<int> GpsOccupiedPort(uint8_t model_type, uint8_t code);
// The whole hours of a zone's standard offset for the general settings:
// empty 0, "+5:30" 5, "-3" -3; 2 for a text that is no offset or hours
// beyond the signed byte (logged).
int8_t TimeZoneCorrOf(std::string_view std_offset);

class TForm_Time_Settings {
 public:
  static constexpr int MaxInitTimeout = 32767;

  explicit TForm_Time_Settings(TLinuxDialogHost& host);

  void Open();
  // Bringing the dialog up to date.
  void UpdateState();
  void ClickGpsEnable(bool ticked);
  void SelectPort(int index) { PortIndex = index; }
  // The "Port:" list closes up.
  void ClosePortList();
  void Ok();

  uint8_t SelectedPortCode() const;

  int InitTimeout = 0;
  bool GpsGroupVisible = true;
  bool GpsEnabled = false;
  bool PortVisible = true;
  bool PortEnabled = false;
  std::vector<uint8_t> PortCodes;
  std::vector<std::string> PortNames;
  int PortIndex = 0;
  std::vector<std::string> ZoneNames;
  int ZoneIndex = -1;
  TFrame_NTP_Client_Server Ntp;

 private:
  uint8_t Model() const;
  bool IsQbk() const;
  TLinuxDialogHost& host_;
};

// Sets etc/TZ to the zone's device form; a zone that fails the zone check
// leaves the file as it is and the host says why. True when written.
bool WriteDeviceTimeZone(TLinuxDialogHost& host, const TPosixTimezoneString& zone, std::string_view caption);

}  // namespace setup
