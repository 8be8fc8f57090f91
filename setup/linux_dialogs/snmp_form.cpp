/*
 * Moves the SNMP settings between the current Linux configuration and plain dialog fields. Open
 * rereads the files and fills the fields, editing touches only the fields and the grid, and Ok
 * copies them back before it regenerates the firewall and the SNMP files. Open has to run before
 * Ok, because Ok stores whatever the fields hold at that moment, HiddenTrapSinks included.
 */
#include "setup/linux_dialogs/snmp_form.h"

#include "setup/linux_config/linux_conf.h"
#include "setup/model/ipv4_checks.h"
#include "setup/model/setup_data.h"

namespace setup {

namespace {
TEntryGrid::TRules TrapSinkRules() {
  TEntryGrid::TRules rules;
  rules.Columns = 2;
  rules.Header = true;
  rules.MaxRowsToGrow = 5;
  rules.MinRowsToShrink = 0;
  return rules;
}
}  // namespace

TFormSNMP::TFormSNMP(TLinuxDialogHost& host) : TrapSinks(TrapSinkRules()), host_(host) {}

void TFormSNMP::Open() {
  host_.CommitConfEdits();
  TLinuxConf_SNMP& snmp = *host_.CurrentLinuxConf().SNMP;
  snmp.ReadFromFiles();
  Enable = snmp.Enabled;
  Interface = snmp.AgentInterface;
  ManagerIPs = snmp.GetManagerNetblocks();
  SystemLocation = snmp.SysLocation;
  SystemContact = snmp.SysContact;
  Community = snmp.Community;
  TrapSinks.Clear();
  HiddenTrapSinks.clear();
  // Sinks are either all shown or all held back: 199 go into the grid line by line, while 200
  // leave it empty and wait in HiddenTrapSinks for Ok.
  if (static_cast<int>(snmp.TrapSinks.size()) > MaxShownSinks) {
    HiddenTrapSinks = snmp.TrapSinks;
  } else {
    for (const std::string& line : snmp.TrapSinks) {
      const TLines items = SplitQuotedUnquoted(line);
      if (items.size() == 2) TrapSinks.AppendEntry({items[0], items[1]});
    }
  }
  RefreshInterfaces();
}

void TFormSNMP::RefreshInterfaces() {
  InterfaceChoices.clear();
  host_.CurrentSetupData().GetInterfaceList(InterfaceChoices);
}

bool TFormSNMP::ManagerIPsValid() const {
  return IsValidIPv4List(ManagerIPs, IPv4KindAddress | IPv4KindAddressPrefix | IPv4KindNetworkPrefix);
}

bool TFormSNMP::TrapSinkCellValid(int data_row, int column) const {
  if (!Enable) return true;
  const std::string& text = TrapSinks.Cell(data_row, column);
  return column == ColIP ? IsValidIPv4(text) : !TrimText(text).empty();
}

void TFormSNMP::Ok() {
  TLinuxConf& conf = host_.CurrentLinuxConf();
  TLinuxConf_SNMP& snmp = *conf.SNMP;
  snmp.Enabled = Enable;
  // With the box off only Enabled is stored, so the other settings stay in the configuration as
  // they were.
  if (Enable) {
    snmp.AgentInterface = Interface;
    snmp.ManagerNetblocks = SplitCommaList(ManagerIPs);
    snmp.SysLocation = SystemLocation;
    snmp.SysContact = SystemContact;
    snmp.Community = Community;
    snmp.TrapSinks.clear();
    for (int r = 0; r < TrapSinks.DataRowCount(); ++r) {
      const std::string& ip = TrapSinks.Cell(r, ColIP);
      const std::string& community = TrapSinks.Cell(r, ColCommunity);
      // A row counts only with both cells filled, and validity is not checked here. The quoted
      // pair is the two-item form that Open splits again.
      if (!ip.empty() && !community.empty()) snmp.TrapSinks.push_back("\"" + ip + "\" \"" + community + "\"");
    }
    snmp.TrapSinks.insert(snmp.TrapSinks.end(), HiddenTrapSinks.begin(), HiddenTrapSinks.end());
  }
  conf.GenerateFirewall();
  snmp.GenerateFiles();
  host_.RefreshConfTree();
  host_.MarkConfigurationChanged();
}

}  // namespace setup
