// Zone texts as an engineer types them or a setup file carries them, and
// the device form the configurator writes into the device's etc/TZ from
// them (GetPosixZone, with the DST shift of DstShiftSeconds). The input is
// one zone text, and the same bytes as a setup file's zone entry (name,
// "##", the text with '#' for ','). Nothing may crash or read out of
// bounds; the checks agree (the refusal takes exactly the valid zones and
// always says why); and the device form of every zone the checks take is
// one the device's C library reads as meant: its standard offset and
// whether it has a summer time as the configurator shows them, no offset
// beyond the 24 hours a POSIX zone may lie from UTC.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "setup/linux_config/time_zones.h"

namespace {

using setup::TPosixTimezoneString;

// Seconds of an offset text [+-]hh[:mm[:ss]] as it stands (the device
// form is west-positive); nullopt-free: the form was built from valid
// parts, so a text that does not read is a fault of its own.
long Offset_Seconds(std::string_view text) {
  long sign = 1;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    sign = text.front() == '-' ? -1 : 1;
    text.remove_prefix(1);
  }
  long seconds = 0, part = 0, unit = 3600;
  for (const char c : text) {
    if (c == ':') {
      seconds += part * unit;
      part = 0;
      unit /= 60;
    } else if (c >= '0' && c <= '9') {
      part = part * 10 + (c - '0');
      if (part > 1000) std::abort();
    } else {
      std::abort();
    }
  }
  return sign * (seconds + part * unit);
}

void Check_Device_Form(const TPosixTimezoneString& zone) {
  const std::string device = zone.GetPosixZone();
  if (device.empty()) std::abort();
  const std::string_view spec = std::string_view(device).substr(0, device.find(','));
  // Split as the editor splits its own form; its offsets' ranges are the
  // editor's (hours to 23), not POSIX's (to 24), so they are checked below.
  const TPosixTimezoneString::TSpec parts = TPosixTimezoneString::ParseSpec(spec, !zone.DstName.empty());
  if (parts.StdName != zone.StdName || parts.StdOffset.empty() || parts.DstName != zone.DstName) std::abort();
  // POSIX: an offset's hours are 0 to 24; the C library cuts larger ones
  // to 24, so the device would keep another time than the one shown.
  constexpr long Day = 24 * 3600 + 59 * 60 + 59;
  const long standard = Offset_Seconds(parts.StdOffset);
  if (standard > Day || standard < -Day) std::abort();
  long summer = standard;
  if (!parts.DstName.empty()) {
    summer = parts.DstOffset.empty() ? standard - 3600 : Offset_Seconds(parts.DstOffset);
    if (summer > Day || summer < -Day) std::abort();
  }
  // The device's C library (glibc, as this machine's) reads the form: the
  // standard offset west of UTC, and a summer time exactly where the
  // configurator has one that differs from standard time.
  setenv("TZ", device.c_str(), 1);
  tzset();
  if (timezone != standard) std::abort();
  if ((daylight != 0) != (summer != standard)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const platform::TextOutcome refusal = TPosixTimezoneString::ZoneTextRefusal(text);
  if (refusal.Ok() != TPosixTimezoneString::IsValidZone(text)) std::abort();
  if (!refusal.Ok() && refusal.Message.empty()) std::abort();

  TPosixTimezoneString zone;
  zone.SetName("Fuzz");
  zone.SetZoneText(text);
  if (zone.DeviceFormRefusal().Ok() != refusal.Ok()) std::abort();
  if (refusal.Ok()) Check_Device_Form(zone);
  (void)zone.GetPosixZone();  // an invalid text's parts are those of the default zone

  // The same bytes as a setup file's entry.
  setup::TTimeZoneList list;
  list.ImportEntry(text);
  for (int i = 0; i < list.Count(); ++i) {
    const TPosixTimezoneString* entry = list.GetZone(i);
    if (TPosixTimezoneString::IsValidZone(entry->Zone)) Check_Device_Form(*entry);
    (void)list.GetEntryText(i);
  }
  return 0;
}
