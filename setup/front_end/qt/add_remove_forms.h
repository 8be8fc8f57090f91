#pragma once
// The add and remove dialogs of the configurator window over their models
// (add_remove_dialogs.h): each is shown modally, every typed number and
// every arrow goes to its model, which acts on the configuration. Escape
// closes each with OK and changes nothing.

#include <functional>

#include "setup/front_end/add_remove_dialogs.h"

class QWidget;

namespace setup {

void Exec_Add_Items(TaddItemsForm& form, TGWSetupData& setup, QWidget* parent);
void Exec_Add_Objects(TaddObjectForm& form, TGWSetupData& setup, QWidget* parent);
void Exec_Add_Formulas(TformulaAddForm& form, TGWSetupData& setup, QWidget* parent);
// `remove_all`: the window's clear command of ports or devices.
void Exec_Remove_Items(TremoveItemsForm& form, TGWSetupData& setup, const std::function<void()>& remove_all,
                       QWidget* parent);
void Exec_Remove_Objects(TremoveObjectForm& form, TGWSetupData& setup, QWidget* parent);
void Exec_Remove_Formulas(TremoveFormulaForm& form, TGWSetupData& setup, QWidget* parent);

}  // namespace setup
