/*
 * Moves the time settings between the general record and the dialog's fields, and passes a picked
 * zone on to the zone list and the TZ file. LoadFromGeneral must run before FormShow, which turns
 * EnableGps off again on models without zones and locks the correction and daylight boxes on the
 * others. ZoneChosen then works on those locked values and sets a flag that OkClick needs to make
 * the zone current.
 */
#include "setup/link_dialogs/general_settings_model.h"

#include <algorithm>

#include "setup/linux_config/linux_conf.h"
#include "setup/linux_config/time_zones.h"
#include "setup/model/general_conf.h"
#include "setup/model/int_text.h"
#include "setup/model/port.h"
#include "setup/model/setup_constants.h"
#include "setup/model/setup_data.h"

namespace setup {

bool TFormGeneralSettings::HasZones() const {
  const uint8_t model = host_.SetupData->GetModelType();
  return model == ModelQB4 || model == ModelQB4x || model == ModelLyvA || model == ModelLyvXA;
}

void TFormGeneralSettings::LoadFromGeneral() {
  TGeneralConf& general = *host_.SetupData->General;
  DevInitChanged(general.DevInitTimeout);
  // A stored 14 loads as 12, and OK then writes 12 back.
  TzCorr = std::clamp<int>(general.TimeZoneCorr, TzCorrMin, TzCorrMax);
  UseDst = general.DaySavNotInUse == 0;
  EnableGps = general.EnableGPS == 1;
  GpsPortIndex = general.GetGpsPort();
}

void TFormGeneralSettings::FormShow() {
  // Cleared at each showing, so that OK without a new pick leaves the list's current zone alone.
  zone_chosen_ = false;
  if (!HasZones()) {
    ZoneVisible = false;
    GpsPortVisible = false;
    EnableGpsVisible = false;
    EnableGps = false;
    TzCorrEnabled = true;
    UseDstEnabled = true;
    return;
  }
  const uint8_t model = host_.SetupData->GetModelType();
  ZoneVisible = true;
  EnableGpsVisible = true;
  GpsPortVisible = model == ModelQB4 || model == ModelQB4x;
  TzCorrEnabled = false;
  UseDstEnabled = false;
  ZoneNames.clear();
  ZoneIndex = -1;
  ZoneHint.clear();
  if (host_.Zones == nullptr) return;
  for (int i = 0; i < host_.Zones->Count(); ++i) ZoneNames.push_back(host_.Zones->GetZone(i)->Name);
  if (const TPosixTimezoneString* current = host_.Zones->GetCurrent()) {
    ZoneIndex = host_.Zones->IndexOfName(current->Name);
    ZoneHint = current->Zone;
  }
}

void TFormGeneralSettings::DevInitChanged(int value) { DevInit = std::clamp(value, 0, DevInitMax); }

void TFormGeneralSettings::ZoneChosen(int index) {
  const TPosixTimezoneString* zone = host_.Zones != nullptr ? host_.Zones->GetZone(index) : nullptr;
  if (zone == nullptr) return;
  ZoneIndex = index;
  zone_chosen_ = true;
  ZoneHint = zone->Zone;
  if (!zone->DstName.empty()) UseDst = true;
  const int offset = StrToIntDef(zone->StdOffset, 0);
  // An offset that is no number or lies outside -12..12 gives 0, not the nearest limit: 13 becomes
  // 0.
  TzCorr = offset >= TzCorrMin && offset <= TzCorrMax ? offset : 0;
}

bool TFormGeneralSettings::OkClick() {
  TGWSetupData& setup = *host_.SetupData;
  TGeneralConf& general = *setup.General;
  general.DevInitTimeout = static_cast<uint16_t>(DevInit);
  general.TimeZoneCorr = static_cast<int8_t>(TzCorr);
  general.DaySavNotInUse = UseDst ? 0 : 1;
  general.EnableGPS = EnableGps ? 1 : 0;
  if (GpsPortIndex < 0 || GpsPortIndex > 2) GpsPortIndex = 0;
  const uint8_t model = setup.GetModelType();
  if (model == ModelQB4 || model == ModelQB4x) {
    general.SetGpsPort(static_cast<uint8_t>(GpsPortIndex));
    // The GPS receiver takes the serial port its code names.
    const int taken = GpsPortIndex == 1 ? 2 : GpsPortIndex == 2 ? 4 : -1;
    // Item 1 gives port index 2 and item 2 gives index 4, which are ports 3 and 5 counted from 1;
    // item 0 gives -1 and takes no port. The count check skips a port the configuration does not
    // have.
    if (taken >= 0 && taken < setup.PortCount()) setup.GetPort(taken)->SetProtocol(0);
    if (host_.RepaintPorts) host_.RepaintPorts();
  }
  if (host_.Zones != nullptr) {
    // Comes before GetCurrent, so that the zone written below is the one just picked.
    if (zone_chosen_) host_.Zones->SetCurrentZone(host_.Zones->GetZone(ZoneIndex));
    const TPosixTimezoneString* current = host_.Zones->GetCurrent();
    // A refused device form only shows a message: the general settings are already stored and the
    // dialog still closes.
    if (current != nullptr && host_.LinuxConf != nullptr && host_.LinuxConf->TzFile != nullptr) {
      // The device would read an invalid zone's device form as some other
      // zone: etc/TZ keeps what it had, as the time zone dialogs do.
      if (const platform::TextOutcome device_form = current->DeviceFormRefusal(); device_form)
        host_.LinuxConf->TzFile->SetText(current->GetPosixZone());
      else
        host_.ShowError(device_form.Message, Caption);
    }
  }
  if (host_.RefreshLinuxConf) host_.RefreshLinuxConf();
  host_.Changed();
  return true;
}

}  // namespace setup
