/*
 * Gives the configuration tree one uniform way to open dialogs of different classes. Each wrapper
 * returns its dialog as a plain QDialog, so all of them share one function type and a single
 * helper can turn them into openers.
 */
#include "setup/linux_dialogs/qt/tree_dialogs.h"

#include "setup/linux_dialogs/qt/modem_dialog.h"
#include "setup/linux_dialogs/qt/network_dialog.h"
#include "setup/linux_dialogs/qt/snmp_dialog.h"
#include "setup/linux_dialogs/qt/time_dialogs.h"
#include "setup/linux_dialogs/qt/tunnel_dialogs.h"
#include "setup/linux_dialogs/qt/vpn_dialog.h"

namespace setup {

QDialog& TreeDialog_Network(TLinuxDialogHost& host, QWidget* parent) { return GetNetworkSettingsForm(host, parent); }
QDialog& TreeDialog_Time(TLinuxDialogHost& host, QWidget* parent) { return GetForm_Time_Settings(host, parent); }
QDialog& TreeDialog_VPN(TLinuxDialogHost& host, QWidget* parent) { return GetForm_VPN(host, parent); }
QDialog& TreeDialog_Modem(TLinuxDialogHost& host, QWidget* parent) { return GetForm_QBK_Modem_Settings(host, parent); }
QDialog& TreeDialog_L2TP(TLinuxDialogHost& host, QWidget* parent) { return GetForm_L2TP(host, parent); }
QDialog& TreeDialog_SNMP(TLinuxDialogHost& host, QWidget* parent) { return GetFormSNMP(host, parent); }

TConfTreeDialogs MakeConfTreeDialogs(TLinuxDialogHost& host, QWidget* parent) {
  const auto opener = [&host, parent](QDialog& (*getter)(TLinuxDialogHost&, QWidget*)) {
    // The getter runs when the opener is called, so no dialog is created here. host is held by
    // reference and must outlive the openers.
    return [&host, parent, getter] { getter(host, parent).exec(); };
  };
  // The order must follow the members of TConfTreeDialogs, as the values are matched by position.
  return {opener(TreeDialog_Network), opener(TreeDialog_Time), opener(TreeDialog_SNMP), opener(TreeDialog_Modem),
          opener(TreeDialog_VPN)};
}

}  // namespace setup
