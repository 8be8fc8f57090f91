/*
 * Shows the SMS settings of one port in a modal Qt dialog. Edits and ticks go straight into the
 * model, and Refresh copies the model back into the widgets. Showing the dialog loads the port's
 * values, OK stores them, and closing it either way makes the model release the port.
 */
#include "setup/link_dialogs/qt/sms_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "setup/widgets/form_widgets.h"

namespace setup {

TForm_SMSDialog::TForm_SMSDialog(TForm_SMS& model, QWidget* parent) : QDialog(parent), model_(model) {
  setWindowTitle(TForm_SMS::Caption);
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  panel_ = new QWidget(this);
  auto* form = new QFormLayout(panel_);
  phone_ = AddLineEdit(panel_, form, "Phone:", [this](const std::string& t) { model_.Phone = t; });
  max_count_ = AddLineEdit(panel_, form, "Max number of daily SMS'es:", [this](const std::string& t) {
    // The model reduces the text to a whole number, so the refresh shows at once what OK would
    // store.
    model_.MaxCountChanged(t);
    Refresh();
  });
  allow_reboot_ = new QCheckBox("Allow reboot command", panel_);
  allow_commands_ = new QCheckBox("Allow commands (digital and analog)", panel_);
  form->addRow(allow_reboot_);
  form->addRow(allow_commands_);
  layout->addWidget(panel_);
  forbid_ = new QCheckBox("Forbid this port", this);
  layout->addWidget(forbid_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(allow_reboot_, &QCheckBox::toggled, this, [this](bool on) { model_.AllowReboot = on; });
  connect(allow_commands_, &QCheckBox::toggled, this, [this](bool on) { model_.AllowCommands = on; });
  connect(forbid_, &QCheckBox::toggled, this, [this](bool on) { model_.ForbidThisPort = on; });
}

void TForm_SMSDialog::Refresh() {
  panel_->setEnabled(model_.PanelEnabled);
  ShowText(phone_, model_.Phone);
  ShowText(max_count_, model_.MaxCount);
  allow_reboot_->setChecked(model_.AllowReboot);
  allow_commands_->setChecked(model_.AllowCommands);
  forbid_->setChecked(model_.ForbidThisPort);
}

void TForm_SMSDialog::showEvent(QShowEvent* event) {
  model_.FormShow();
  Refresh();
  QDialog::showEvent(event);
}

// Storing comes first because QDialog::accept ends in done(), which releases the port; in the
// other order OkClick would have no port to write to.
void TForm_SMSDialog::accept() {
  model_.OkClick();
  QDialog::accept();
}

// Accept and reject both arrive here, so Cancel releases the port too. After OK the port is
// already released and the second FormClose changes nothing.
void TForm_SMSDialog::done(int result) {
  model_.FormClose();
  QDialog::done(result);
}

TForm_SMSDialog& GetForm_SMS(const TLinkDialogHost& host, QWidget* parent) {
  static QPointer<TForm_SMSDialog> dialog;
  return SingleWindow<TForm_SMS>(dialog, host, parent);
}

}  // namespace setup
