#pragma once
// The older "Time Settings" dialog (TFormGeneralSettings): the device
// start-up time-out, the time zone correction and daylight saving, GPS
// and, for the QB4 family, the zone of the device's Linux configuration.
// GUI thread only.

#include <string>
#include <vector>

#include "setup/link_dialogs/link_dialog_host.h"

namespace setup {

class TPosixTimezoneString;

class TFormGeneralSettings {
 public:
  static constexpr const char* Caption = "Time Settings";
  static constexpr int DevInitMax = 32767;
  static constexpr int TzCorrMin = -12;
  static constexpr int TzCorrMax = 12;
  // "GPS port:" items, carrying the codes 0, 1, 2.
  static constexpr const char* GpsPortItems[3] = {"Optical", "3-RS232", "5-RS422"};

  explicit TFormGeneralSettings(const TLinkDialogHost& host) : host_(host) {}

  // --- fields ---
  int DevInit = 20;
  int TzCorr = 0;
  bool UseDst = false;
  bool EnableGps = false;
  int GpsPortIndex = 0;
  std::vector<std::string> ZoneNames;
  int ZoneIndex = -1;  // the item shown; -1 none
  std::string ZoneHint;
  // --- layout ---
  bool ZoneVisible = false;
  bool GpsPortVisible = false;
  bool EnableGpsVisible = false;
  bool TzCorrEnabled = true;
  bool UseDstEnabled = true;

  // What the main window sets before it shows the dialog.
  void LoadFromGeneral();
  void FormShow();
  void DevInitChanged(int value);
  // The user picks a zone of the drop-down.
  void ZoneChosen(int index);
  bool OkClick();

 private:
  bool HasZones() const;
  const TLinkDialogHost& host_;
  bool zone_chosen_ = false;
};

}  // namespace setup
