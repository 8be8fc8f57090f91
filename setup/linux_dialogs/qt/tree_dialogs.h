#pragma once
// The Conf tab's dialog openers: each returns the one dialog of its kind
// (made on first use), and the set of them the tab's model runs from its
// "Form" button.

#include <QDialog>

#include "setup/linux_dialogs/conf_tree.h"

namespace setup {

QDialog& TreeDialog_Network(TLinuxDialogHost& host, QWidget* parent);
QDialog& TreeDialog_Time(TLinuxDialogHost& host, QWidget* parent);
QDialog& TreeDialog_VPN(TLinuxDialogHost& host, QWidget* parent);
QDialog& TreeDialog_Modem(TLinuxDialogHost& host, QWidget* parent);
QDialog& TreeDialog_L2TP(TLinuxDialogHost& host, QWidget* parent);
QDialog& TreeDialog_SNMP(TLinuxDialogHost& host, QWidget* parent);

// Openers that show the dialogs modally over `parent`.
TConfTreeDialogs MakeConfTreeDialogs(TLinuxDialogHost& host, QWidget* parent);

}  // namespace setup
