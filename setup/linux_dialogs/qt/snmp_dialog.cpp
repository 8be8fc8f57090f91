/*
 * Shows a model in a modal form and writes each edit back to it as it is made, so the model holds
 * the current input before OK is pressed. The constructor builds the widgets and wires them to the
 * model. Each time the dialog is shown, the model is opened first, its values are copied into the
 * widgets, and Refresh then sets the enabled state and colors.
 */
#include "setup/linux_dialogs/qt/snmp_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "setup/widgets/edit_marks.h"

namespace setup {

TFormSNMPDialog::TFormSNMPDialog(std::unique_ptr<TFormSNMP> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  setWindowTitle("SNMP");
  setModal(true);
  auto* outer = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  outer->addWidget(scroll);
  auto* frame = new QWidget(scroll);
  scroll->setWidget(frame);
  auto* layout = new QVBoxLayout(frame);
  enable_ = new QCheckBox("Enable SNMP (v1 and v2c)", frame);
  layout->addWidget(enable_);
  main_ = new QWidget(frame);
  layout->addWidget(main_);
  auto* form = new QFormLayout(main_);
  interface_ = new QComboBox(main_);
  interface_->setEditable(true);
  interface_->addItems({"any", "eth0"});
  interface_->setCurrentText("eth0");
  form->addRow("Interface: ", interface_);
  // The callback reads managers_ through this when it runs, so it must not run before AddLineEdit
  // has returned and the member is set.
  managers_ = AddLineEdit(main_, form, "Manager IPs: ", [this](const std::string& text) {
    model_->ManagerIPs = text;
    ShowMark(managers_, model_->ManagerIPsValid());
  });
  managers_->setToolTip("Comma separated list of ip(s) and/or network(s)");
  location_ = AddLineEdit(main_, form, "System Location:", [this](const std::string& t) { model_->SystemLocation = t; });
  contact_ = AddLineEdit(main_, form, "System Contact:", [this](const std::string& t) { model_->SystemContact = t; });
  community_ = AddLineEdit(main_, form, "Community:", [this](const std::string& t) { model_->Community = t; });
  auto* group = new QGroupBox("Trap Sinks", main_);
  form->addRow(group);
  auto* group_layout = new QVBoxLayout(group);
  sinks_ = new TEntryGridView(model_->TrapSinks, {"IP", "community"}, true, group);
  sinks_->SetValidity([this](int r, int c) { return model_->TrapSinkCellValid(r, c); });
  group_layout->addWidget(sinks_);
  // Connected after the starting text is set above, so "eth0" is not written to the model from
  // here. The box is editable, so typed text and picked items both arrive through this signal.
  connect(interface_, &QComboBox::editTextChanged, this, [this](const QString& text) { model_->Interface = S(text); });
  connect(enable_, &QCheckBox::toggled, this, [this](bool on) {
    model_->Enable = on;
    Refresh();
  });
  AddOkCancel(this, outer);
}

void TFormSNMPDialog::showEvent(QShowEvent* event) {
  model_->Open();
  // Clearing and refilling the box changes its text. With signals on, the handler would overwrite
  // model_->Interface before setCurrentText reads it.
  interface_->blockSignals(true);
  interface_->clear();
  for (const std::string& name : model_->InterfaceChoices) interface_->addItem(Q(name));
  interface_->setCurrentText(Q(model_->Interface));
  interface_->blockSignals(false);
  enable_->blockSignals(true);
  enable_->setChecked(model_->Enable);
  enable_->blockSignals(false);
  ShowText(managers_, model_->ManagerIPs);
  ShowText(location_, model_->SystemLocation);
  ShowText(contact_, model_->SystemContact);
  ShowText(community_, model_->Community);
  MarkEdit(managers_, model_->ManagerIPsValid());
  sinks_->Reload();
  Refresh();
  QDialog::showEvent(event);
}

// Disabling main_ disables the fields and the grid inside it; the enable box sits outside main_,
// so it can still be clicked.
void TFormSNMPDialog::Refresh() {
  main_->setEnabled(model_->Enable);
  for (QWidget* edit : std::initializer_list<QWidget*>{managers_, location_, contact_, community_}) UpdateEditColor(edit);
  UpdateGridColor(sinks_);
  sinks_->Reload();
}

// Closes after Ok without testing a result, so marked fields do not hold the dialog open.
void TFormSNMPDialog::accept() {
  model_->Ok();
  QDialog::accept();
}

TFormSNMPDialog& GetFormSNMP(TLinuxDialogHost& host, QWidget* parent) {
  static QPointer<TFormSNMPDialog> dialog;
  return SingleDialog<TFormSNMP>(dialog, host, parent);
}

}  // namespace setup
