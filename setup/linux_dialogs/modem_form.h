#pragma once
// The "Modem Settings" dialog's model for the QBK models with the built-in
// 3G/GPRS modem: the modem box (ppp0), the upper address of the modem's
// status object and the two SIM panels.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "setup/linux_config/linux_conf.h"
#include "setup/linux_dialogs/linux_dialog_host.h"

namespace setup {

// One network mode of the selection list.
struct TNetworkModeItem {
  uint8_t Mode;
  std::string_view Text;
};
inline constexpr std::array<TNetworkModeItem, 3> NetworkModeItems{{
    {12, "Fixed to GSM EDGE"},
    {22, "Fixed to UTRAN"},
    {25, "Automatic(EDGE or UTRAN)"},
}};

class TFrame_SIM_Modem_Settings {
 public:
  void LoadFrom(const TLinuxConf_ChatFile& record);
  void StoreTo(TLinuxConf_ChatFile& record);
  // The APN mark: not blank and a value the chat generator writes.
  bool ApnValid() const;
  // The PIN mark: empty, or a value the chat generator writes.
  bool PinValid() const;

  std::string Caption;
  std::string APN;
  std::string PIN;
  // Index into NetworkModeItems; -1 for none.
  int NetworkIndex = 0;
  bool QoS = false;
  bool Enabled = true;
  TLinuxConf_ChatFile Record;
};

class TForm_QBK_Modem_Settings {
 public:
  explicit TForm_QBK_Modem_Settings(TLinuxDialogHost& host);

  void Open();
  // The box's click: "0" when ticked, "-1" when unticked.
  void SetModemEnabled(bool enabled);
  void LoadSim(int index, const TLinuxConf_ChatFile& record);
  void StoreSim(int index, TLinuxConf_ChatFile& record);
  // True when the files were written as asked; false after the notice of
  // the values the chat generator refused (their files kept).
  bool Ok();

  bool ModemEnabled = false;
  std::string StatusAddress = "0";
  std::array<TFrame_SIM_Modem_Settings, 2> Sims;

 private:
  void UpdateLayout();
  TLinuxDialogHost& host_;
};

}  // namespace setup
