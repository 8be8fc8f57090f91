// The SNMP agent's two device files: etc/snmp/snmpd.conf and
// etc/default/snmpd.

#include <algorithm>

#include "setup/linux_config/linux_conf.h"
#include "setup/linux_config/tunnel_value_checks.h"
#include "setup/model/setup_log.h"

namespace setup {

namespace {

// Writes the agent's settings to its two device files and reads them back. Switching the agent off
// only comments the present lines out; switching it on writes both files anew from the fields.
// Values are checked on the way out, and one that fails is left out with a warning while the rest
// is still written. Both files belong to the owner's file list, where the constructor adds them
// and the destructor frees them.
constexpr std::string_view SnmpLog = "SNMP";

// The first blank of a line parts name and value.
std::string SnmpValue(const TLines& lines, std::string_view name) {
  for (const std::string& line : lines) {
    const size_t blank = line.find(' ');
    // Without a blank the whole line is the name, and the value returned is empty. The first line
    // with the name decides, even if its value is empty.
    const std::string_view line_name = std::string_view(line).substr(0, blank);
    if (!SameTextNoCase(line_name, name)) continue;
    return blank == std::string::npos ? std::string() : TrimText(std::string_view(line).substr(blank + 1));
  }
  return {};
}

void CommentOut(TLinuxConfFile& file) {
  TLines lines = file.Lines;
  for (std::string& line : lines) {
    const std::string trimmed = TrimText(line);
    // Lines that already start with "#" are left alone, so a second call adds no further marks.
    if (!trimmed.empty() && trimmed[0] != '#') line = "#" + trimmed;
  }
  file.SetText(JoinLinesCrLf(lines));
}

}  // namespace

bool IsValidSnmpCommunity(std::string_view community) {
  if (community.empty() || community.size() > 32) return false;
  return std::all_of(community.begin(), community.end(), [](char c) {
    // Bytes from 0x80 up are refused whether char is signed or not: they are either negative or
    // above the upper limit.
    return c > ' ' && c < 0x7F && c != '"' && c != '\'' && c != '#';
  });
}

TLinuxConf_SNMP::TLinuxConf_SNMP(TLinuxConf& owner) : Owner(owner) {
  SnmpdConfFile = owner.Files.AddFile("etc\\snmp\\snmpd.conf", "SNMPDCONF", owner.SetupData);
  SnmpdConfFile->SetSecret(true);  // the community
  SnmpdDefaultsFile = owner.Files.AddFile("etc\\default\\snmpd", "SNMPD", owner.SetupData);
}

// The owner is held by reference and used here, so it must outlive this object.
TLinuxConf_SNMP::~TLinuxConf_SNMP() {
  Owner.Files.FreeFile(SnmpdDefaultsFile);
  Owner.Files.FreeFile(SnmpdConfFile);
}

// Location, contact, community and trap sinks are not touched; ReadFromFiles sets those anew.
void TLinuxConf_SNMP::Clear() {
  Enabled = false;
  AgentInterface.clear();
  ManagerNetblocks.clear();
}

std::string TLinuxConf_SNMP::GetManagerNetblocks() const { return CommaText(ManagerNetblocks); }

void TLinuxConf_SNMP::SetManagerNetblocks(std::string_view text) { ManagerNetblocks = SplitCommaText(text); }

// AgentInterface keeps its value: default/snmpd holds only an address, not the interface name.
void TLinuxConf_SNMP::ReadFromFiles() {
  const TLines& conf = SnmpdConfFile->Lines;
  // A text the generator would leave out is not taken either: the dialog
  // shows what the next save writes.
  const auto text_value = [&](const char* name) {
    std::string value = SnmpValue(conf, name);
    if (!HasControlChar(value)) return value;
    SetupLog().AddWarningFmt(SnmpLog, "%s not read: it holds a control character", name);
    return std::string();
  };
  SysLocation = text_value("syslocation");
  SysContact = text_value("syscontact");
  Community = SnmpValue(conf, "rocommunity");
  // A read-write community is taken only when no read-only one is found, and the next save writes
  // it as read-only.
  if (Community.empty()) Community = SnmpValue(conf, "rwcommunity");
  TrapSinks.clear();
  for (const std::string& line : conf) {
    if (TrimText(line).rfind("trap2sink", 0) != 0) continue;
    const TLines items = SplitQuotedUnquoted(TrimText(line));
    if (items.size() > 2 && !items[1].empty()) TrapSinks.push_back("\"" + items[1] + "\" \"" + items[2] + "\"");
  }
  // When the agent is off, CommentOut has turned the name into "#SNMPDRUN", which the lookup does
  // not find.
  Enabled = !TrimText(ValueOfName(SnmpdDefaultsFile->Lines, "SNMPDRUN")).empty();
}

void TLinuxConf_SNMP::GenerateFiles() {
  if (!Enabled) {
    CommentOut(*SnmpdDefaultsFile);
    CommentOut(*SnmpdConfFile);
    return;
  }
  std::string address;
  if (!AgentInterface.empty() && !SameTextNoCase(AgentInterface, "any")) {
    address = Owner.InterfaceAddress(AgentInterface);
    // The check also protects the quoting below: an IPv4 address cannot hold the quote that would
    // end SNMPDOPTS early.
    if (!IsValidIPv4(address)) {
      SetupLog().AddWarningFmt(SnmpLog, "agent interface %s has no valid address: the agent listens on all",
                               AgentInterface.c_str());
      address.clear();
    }
  }
  std::string options = "SNMPDOPTS='-a -V -Lsd -p /var/run/snmpd.pid";
  if (!address.empty()) options += " " + address;
  options += "'";
  SnmpdDefaultsFile->SetText("SNMPDRUN=yes\r\n" + options + "\r\n");

  TLines conf = {"master agentx", ""};
  const auto text_line = [&](const char* name, const std::string& value) {
    // A line break inside the value would start another directive in snmpd.conf.
    if (HasControlChar(value)) {
      SetupLog().AddWarningFmt(SnmpLog, "%s left out: it holds a control character", name);
      return;
    }
    conf.push_back(std::string(name) + " " + value);
  };
  text_line("syslocation", SysLocation);
  text_line("syscontact", SysContact);
  conf.push_back("");
  if (IsValidSnmpCommunity(Community)) {
    // Read-only: the agent takes the first line that names a community,
    // so a read-write line for the same one was never in force.
    conf.push_back("rocommunity " + Community);
  } else {
    SetupLog().AddWarning(SnmpLog,
                          "community left out: 1 to 32 printable characters without blanks, quotes or \"#\"");
  }
  conf.push_back("");
  for (const std::string& sink : TrapSinks) {
    const TLines items = SplitQuotedUnquoted(sink);
    // An entry without a community is skipped with no warning; words after the second are ignored.
    if (items.size() < 2) continue;
    if (!IsValidIPv4(items[0]) || !IsValidSnmpCommunity(items[1])) {
      SetupLog().AddWarningFmt(SnmpLog, "trap sink left out (address or community refused): %s", sink.c_str());
      continue;
    }
    conf.push_back("trap2sink " + items[0] + " " + items[1]);
  }
  SnmpdConfFile->SetText(JoinLinesCrLf(conf));
}

}  // namespace setup
