/*
 * Moves the modem settings between the configuration and the dialog's panels, and regenerates the
 * modem and firewall files on OK. Open fills the modem box and both SIM panels; edits stay in the
 * panels until Ok stores them, runs the generators and lists the refused values. Open has to come
 * first, because each panel stores over the record it was loaded with.
 */
#include "setup/linux_dialogs/modem_form.h"

#include "setup/model/general_conf.h"
#include "setup/model/int_text.h"
#include "setup/model/setup_data.h"

namespace setup {

void TFrame_SIM_Modem_Settings::LoadFrom(const TLinuxConf_ChatFile& record) {
  Record = record;
  APN = record.APN;
  PIN = record.PIN;
  // A mode outside the list leaves -1, and StoreTo then keeps the record's own mode. Mode 22, for
  // example, gives index 1.
  NetworkIndex = -1;
  for (size_t i = 0; i < NetworkModeItems.size(); ++i)
    if (NetworkModeItems[i].Mode == record.Network) NetworkIndex = static_cast<int>(i);
  QoS = record.QoS;
}

void TFrame_SIM_Modem_Settings::StoreTo(TLinuxConf_ChatFile& record) {
  // The edits go into the copy taken by LoadFrom, so record fields the panel does not show come
  // back unchanged.
  Record.APN = TrimText(APN);
  Record.PIN = TrimText(PIN);
  if (NetworkIndex >= 0 && NetworkIndex < static_cast<int>(NetworkModeItems.size()))
    Record.Network = NetworkModeItems[static_cast<size_t>(NetworkIndex)].Mode;
  Record.QoS = QoS;
  record = Record;
}

bool TFrame_SIM_Modem_Settings::ApnValid() const {
  const std::string apn = TrimText(APN);
  return !apn.empty() && IsValidApn(apn);
}

bool TFrame_SIM_Modem_Settings::PinValid() const { return IsValidPin(TrimText(PIN)); }

TForm_QBK_Modem_Settings::TForm_QBK_Modem_Settings(TLinuxDialogHost& host) : host_(host) {
  Sims[0].Caption = "SIM1";
  Sims[1].Caption = "SIM2";
}

void TForm_QBK_Modem_Settings::Open() {
  host_.CommitConfEdits();
  TLinuxConf& conf = host_.CurrentLinuxConf();
  LoadSim(0, conf.Sim1);
  LoadSim(1, conf.Sim2);
  const TGeneralConf& general = *host_.CurrentSetupData().General;
  SetModemEnabled(general.HasGprsModem != 0);
  // Has to follow SetModemEnabled, which overwrites the address with "0" or "-1".
  StatusAddress = std::to_string(general.GprsStatusAddr);
  UpdateLayout();
}

void TForm_QBK_Modem_Settings::SetModemEnabled(bool enabled) {
  ModemEnabled = enabled;
  StatusAddress = enabled ? "0" : "-1";
  UpdateLayout();
}

void TForm_QBK_Modem_Settings::UpdateLayout() {
  for (auto& sim : Sims) sim.Enabled = ModemEnabled;
}

void TForm_QBK_Modem_Settings::LoadSim(int index, const TLinuxConf_ChatFile& record) {
  if (index == 0 || index == 1) Sims[static_cast<size_t>(index)].LoadFrom(record);
}

void TForm_QBK_Modem_Settings::StoreSim(int index, TLinuxConf_ChatFile& record) {
  if (index == 0 || index == 1) Sims[static_cast<size_t>(index)].StoreTo(record);
}

bool TForm_QBK_Modem_Settings::Ok() {
  TGeneralConf& general = *host_.CurrentSetupData().General;
  // Text that is not a number is stored as 0.
  general.GprsStatusAddr = StrToIntDef(StatusAddress, 0);
  general.HasGprsModem = ModemEnabled ? 1 : 0;
  TLinuxConf& conf = host_.CurrentLinuxConf();
  if (ModemEnabled) {
    StoreSim(0, conf.Sim1);
    StoreSim(1, conf.Sim2);
  } else {
    // An empty APN makes the root write empty chat scripts; the rest of
    // the SIM settings stays for when the modem comes back.
    conf.Sim1.APN.clear();
    conf.Sim2.APN.clear();
  }
  const TModemRefusals refused = conf.GenerateModemFiles();
  conf.GenerateFirewall();
  host_.RefreshConfTree();
  host_.MarkConfigurationChanged();
  if (!refused.Any()) return true;
  std::string text = "These values cannot be written into the modem files; the files keep their previous text:";
  const auto add = [&](bool flag, std::string_view what, std::string_view value) {
    if (flag) text += "\n" + std::string(what) + ": \"" + std::string(value) + "\"";
  };
  add(refused.Sim1Apn, "SIM1 APN", conf.Sim1.APN);
  add(refused.Sim1Pin, "SIM1 PIN", conf.Sim1.PIN);
  add(refused.Sim2Apn, "SIM2 APN", conf.Sim2.APN);
  add(refused.Sim2Pin, "SIM2 PIN", conf.Sim2.PIN);
  host_.Ask("Modem Settings", text, {"OK"});
  // False undoes nothing: by now the settings are stored, the tree is refreshed and the
  // configuration is marked as changed.
  return false;
}

}  // namespace setup
