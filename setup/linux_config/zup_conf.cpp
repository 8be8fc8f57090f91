// zup.info.txt and zup.conf.txt: the record of who wrote the configuration
// and the configurator's own device settings, key=value lines.

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/clock.h"
#include "platform/system_info.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/model/setup_cdata.h"
#include "setup/model/setup_log.h"

namespace setup {

namespace {

constexpr std::string_view ZupConfLog = "LINUX";

// "1" or a text beginning with "true".
bool FlagOn(std::string_view value) {
  const std::string lower = LowerText(value);
  // Here "-1" is off, unlike in ZupFlagValue.
  return lower == "1" || lower.rfind("true", 0) == 0;
}

// A name that becomes part of a key: no "=", quote, blank or control
// character.
bool IsKeyPart(std::string_view name) {
  // Bytes of 0x80 and up pass, because the cast makes them larger than a blank.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
           return static_cast<unsigned char>(c) > ' ' && c != 0x7F && c != '=' && c != '"';
         });
}

std::string TimeText(const platform::Clock& clock) {
  const platform::TSystemTime t = clock.Now_Local();
  // Room for every field at its widest, so a time out of its ranges is
  // written whole rather than cut.
  char text[sizeof "65535.65535.65535 65535:65535:65535"];
  // Fields are padded with zeros: the fifth of March 2024 at 7:08:09 gives 05.03.2024 07:08:09.
  std::snprintf(text, sizeof text, "%02u.%02u.%04u %02u:%02u:%02u", t.Day, t.Month, t.Year, t.Hour, t.Minute,
                t.Second);
  return text;
}

}  // namespace

// On for "true" in any letter case or a whole number other than zero, with a sign allowed: "-1"
// and "007" are on, "0", "+00", "-" and "1a" are off. The digits are only inspected, not
// converted, so a long number cannot overflow.
bool ZupFlagValue(std::string_view value) {
  const std::string trimmed = TrimText(value);
  if (SameTextNoCase(trimmed, "true")) return true;
  if (trimmed.empty()) return false;
  size_t i = (trimmed[0] == '-' || trimmed[0] == '+') ? 1 : 0;
  if (i >= trimmed.size()) return false;
  for (size_t k = i; k < trimmed.size(); ++k)
    if (trimmed[k] < '0' || trimmed[k] > '9') return false;
  return trimmed.find_first_not_of("0", i) != std::string::npos;
}

// Puts the entries into one list, of which ZupInfoFile gets the first part and ZupConfFile the
// whole. Several keys are set to a default and then set again when a condition holds; this depends
// on the second SetNameValue for a key taking the place of the first.
void TLinuxConf::WriteZupConf() {
  TLines lines;
  SetNameValue(lines, "binVer", "4");
  SetNameValue(lines, "exeName", platform::Program_Path());
  SetNameValue(lines, "Zup.FileVersion", platform::Program_Version());
  SetNameValue(lines, "time", TimeText(SetupData ? SetupData->StampClock() : platform::Current_Clock()));
  SetNameValue(lines, "SetupDevice", SetupData ? SetupData->ProductSettings().GetCodeText() : std::string());
  SetNameValue(lines, "UserName", platform::User_Name());
  SetNameValue(lines, "ComputerNetName", platform::Computer_Name());
  // The copy is taken at this point because the entries added below are settings and stay out of
  // ZupInfoFile.
  const TLines record = lines;

  const TLinuxConf_Network1& net = *Network;
  // ReadZupConf takes an empty value for a missing one and puts in a default, so "-" marks the
  // absence; it is read back as "-".
  SetNameValue(lines, "WAN.Interface", net.WanInterface.empty() ? std::string("-") : net.WanInterface);
  SetNameValue(lines, "Firewall.mode", "manual");
  if (FirewallFile->Mode == FileModeAutomatic) SetNameValue(lines, "Firewall.mode", "automatic");
  if (FirewallFile->Mode == FileModeOff) SetNameValue(lines, "Firewall.mode", "off");
  SetNameValue(lines, "Firewall.NAT", "0");
  if (NAT) SetNameValue(lines, "Firewall.NAT", "1");
  TLines management;
  for (const std::string& name : net.ManagementInterfaces) {
    if (IsKeyPart(name)) {
      management.push_back(name);
    } else {
      SetupLog().AddWarningFmt(ZupConfLog, "management interface name dropped (blank, \"=\" or quote): %s",
                               name.c_str());
    }
  }
  SetNameValue(lines, "Firewall.ManagementInterface", CommaText(management));
  for (const std::string& entry : net.ManagementAccess) {
    const std::string name = NameOfLine(entry);
    if (!IsKeyPart(name)) {
      SetupLog().AddWarningFmt(ZupConfLog, "management access of a bad interface name dropped: %s", name.c_str());
      continue;
    }
    // Only the first "=" separates, so "eth1=a=b" gives the value "a=b". An entry without one gets
    // an empty value.
    const size_t eq = entry.find('=');
    const std::string value = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
    // The value is read back as it stands: a quote or a control character
    // would not survive.
    if (value.find('"') != std::string::npos ||
        std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < ' '; })) {
      SetupLog().AddWarningFmt(ZupConfLog, "management access of %s dropped (quote or control character)",
                               name.c_str());
      continue;
    }
    SetNameValue(lines, "Firewall.ManagementInterface." + name + ".access", value);
  }
  // The key carries the position in the whole list, disabled tunnels included. If tunnel 0 is
  // disabled and tunnel 1 enabled, only IPSec.1.AddRoutesForSelf is written.
  for (int i = 0; i < IPsec->Tunnels.Count(); ++i) {
    const TLinuxConf_IPsec_Item& tunnel = *IPsec->Tunnels.GetItem(i);
    if (!tunnel.Enabled) continue;
    const std::string key = "IPSec." + std::to_string(i) + ".AddRoutesForSelf";
    SetNameValue(lines, key, "0");
    if (tunnel.AddRoutesForSelf) SetNameValue(lines, key, "1");
  }
  SetNameValue(lines, "Firewall.WAN.BlocLocal", "0");
  if (net.BlockLocal) SetNameValue(lines, "Firewall.WAN.BlockLocal", "1");
  SetNameValue(lines, "Firewall.Logging", "0");
  if (net.FirewallLogging) SetNameValue(lines, "Firewall.Logging", "1");
  // ZupFlagValue reads this key back and takes "-1" as on; FlagOn would not.
  SetNameValue(lines, "snmp.enabled", SNMP->Enabled ? "-1" : "0");
  if (SNMP->Enabled) {
    SetNameValue(lines, "snmp.AgentInterface", SNMP->AgentInterface);
    SetNameValue(lines, "snmp.ManagerNetblocks", SNMP->GetManagerNetblocks());
  }

  ZupInfoFile->SetText(JoinLinesCrLf(record));
  ZupConfFile->AssignLines(lines);
}

// Fills the model from the lines WriteZupConf makes, with fallbacks for a missing interface or
// firewall mode.
void TLinuxConf::ReadZupConf() {
  const TLines& lines = ZupConfFile->Lines;
  TLinuxConf_Network1& net = *Network;
  // 1. WAN.
  net.WanInterface = ValueOfName(lines, "WAN.Interface");
  // The device code decides only when no interface is given.
  if (net.WanInterface.empty()) net.WanInterface = ValueOfName(lines, "SetupDevice") == "QB4x" ? "eth0" : "ppp0";
  // 2. Firewall mode.
  uint8_t mode = FileModeOff;
  // Only the beginning counts, so "auto" and "automatic" are the same. A missing or unknown mode
  // sets the firewall to off, although WriteZupConf starts from "manual".
  const std::string firewall = LowerText(ValueOfName(lines, "Firewall.mode"));
  if (firewall.rfind("auto", 0) == 0)
    mode = FileModeAutomatic;
  else if (firewall.rfind("off", 0) == 0)
    mode = FileModeOff;
  else if (firewall.rfind("manual", 0) == 0)
    mode = FileModeManual;
  FirewallFile->SetMode(mode);
  // 3. NAT.
  NAT = FlagOn(ValueOfName(lines, "Firewall.NAT"));
  // 4, 5. Management interfaces and their sources.
  // A name the writer would drop is dropped here already, so the model
  // holds what the next save writes.
  net.ManagementInterfaces.clear();
  for (std::string& name : SplitCommaText(ValueOfName(lines, "Firewall.ManagementInterface"))) {
    if (IsKeyPart(name)) {
      net.ManagementInterfaces.push_back(std::move(name));
    } else {
      SetupLog().AddWarningFmt(ZupConfLog, "management interface name dropped (blank, \"=\" or quote): %s",
                               name.c_str());
    }
  }
  // At least one interface must remain, also when every name was dropped above. This comes before
  // the access entries, which are looked up by these names.
  if (net.ManagementInterfaces.empty()) net.ManagementInterfaces.push_back("eth0");
  net.ManagementAccess.clear();
  for (const std::string& name : net.ManagementInterfaces)
    SetNameValue(net.ManagementAccess, name, ValueOfName(lines, "Firewall.ManagementInterface." + name + ".access"));
  // 6. IPsec route flags of the enabled tunnels.
  IPsec->ReadAddRoutesForSelf(&lines);
  // 7. Block-local (only ever read from the correctly spelt key) and logging.
  net.BlockLocal = FlagOn(ValueOfName(lines, "Firewall.WAN.BlockLocal")) ? 1 : 0;
  net.FirewallLogging = FlagOn(ValueOfName(lines, "Firewall.Logging")) ? 1 : 0;
  // 8. SNMP.
  SNMP->Clear();
  // Set after Clear. The other two are read only when SNMP is on, so with it off they stay as
  // Clear leaves them.
  SNMP->Enabled = ZupFlagValue(ValueOfName(lines, "snmp.enabled"));
  if (SNMP->Enabled) {
    SNMP->AgentInterface = ValueOfName(lines, "snmp.AgentInterface");
    SNMP->SetManagerNetblocks(ValueOfName(lines, "snmp.ManagerNetblocks"));
  }
}

}  // namespace setup
