/*
 * Shows the TCP/IP settings dialog and passes each edit to its model, which decides validity,
 * visibility and the mask label. After every edit Refresh copies the whole model back, so one
 * field can affect the others. OK closes the dialog only if the model accepts the values, while
 * Cancel lets the model react before closing.
 */
#include "setup/link_dialogs/qt/tcp_ip_form_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "setup/link_dialogs/link_field_rules.h"
#include "setup/widgets/edit_marks.h"
#include "setup/widgets/form_widgets.h"

namespace setup {

TtcpIpFormDialog::TtcpIpFormDialog(TtcpIpForm& model, QWidget* parent) : QDialog(parent), model_(model) {
  setWindowTitle(TtcpIpForm::Caption);
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  group_ = new QGroupBox(this);
  layout->addWidget(group_);
  auto* form = new QFormLayout(group_);
  configured_ = new QRadioButton("Configured As:", group_);
  not_used_ = new QRadioButton("Not Used", group_);
  form->addRow(configured_);
  form->addRow(not_used_);
  ip_ = AddLineEdit(group_, form, "IP address:", [this](const std::string& t) {
    model_.IpChanged(t);
    Refresh();
  });
  ip_->setMaxLength(static_cast<int>(TtcpIpForm::IpMaxLength));
  mask_ = AddLineEdit(group_, form, "NetMask bit count:", [this](const std::string& t) {
    model_.MaskBitsChanged(t);
    Refresh();
  });
  mask_label_ = new QLabel(group_);
  form->addRow(QString(), mask_label_);
  port_ = AddLineEdit(group_, form, "Port:", [this](const std::string& t) {
    model_.PortChanged(t);
    Refresh();
  });
  // The row's caption is a separate label made with the form row; it is kept so that it can be
  // hidden together with its field.
  port_caption_ = qobject_cast<QLabel*>(form->labelForField(port_));
  gw_ = AddLineEdit(group_, form, "GW IP address:", [this](const std::string& t) {
    model_.GwChanged(t);
    Refresh();
  });
  gw_caption_ = qobject_cast<QLabel*>(form->labelForField(gw_));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // One handler serves both radio buttons: they share a parent and exclude each other, so choosing
  // "Not Used" toggles this one off.
  connect(configured_, &QRadioButton::toggled, this, [this](bool on) {
    model_.ConfiguredAs = on;
    Refresh();
  });
}

void TtcpIpFormDialog::Refresh() {
  group_->setTitle(Q(model_.GroupCaption));
  configured_->setChecked(model_.ConfiguredAs);
  // Qt ignores unchecking the checked button of an exclusive group, so when ConfiguredAs turns
  // false it is this line that switches over. The toggled handler then runs a nested Refresh,
  // which ends there because the buttons already match the model.
  not_used_->setChecked(!model_.ConfiguredAs);
  not_used_->setVisible(model_.NotUsedVisible);
  ShowText(ip_, model_.IpAddress);
  ShowText(mask_, model_.MaskBits);
  mask_label_->setText(Q(model_.MaskLabel));
  ShowText(port_, model_.Port);
  ShowText(gw_, model_.GwIpAddress);
  port_->setVisible(model_.PortVisible);
  port_caption_->setVisible(model_.PortVisible);
  gw_->setVisible(model_.GwVisible);
  gw_caption_->setVisible(model_.GwVisible);
  for (QWidget* w : std::initializer_list<QWidget*>{ip_, mask_, port_, gw_}) w->setEnabled(model_.AddressFieldsEnabled());
  MarkEdit(ip_, model_.IpValid);
  MarkEdit(gw_, model_.GwValid);
  for (QWidget* w : std::initializer_list<QWidget*>{ip_, gw_}) UpdateEditColor(w);
}

void TtcpIpFormDialog::showEvent(QShowEvent* event) {
  model_.FormShow();
  Refresh();
  QDialog::showEvent(event);
}

// When OkClick returns false the dialog stays open with the entries as they are.
void TtcpIpFormDialog::accept() {
  if (model_.OkClick()) QDialog::accept();
}

// Escape arrives here as well as the Cancel button. The refresh shows whatever CancelClick left in
// the model.
void TtcpIpFormDialog::reject() {
  model_.CancelClick();
  Refresh();
  QDialog::reject();
}

TtcpIpFormDialog& GetTcpIpForm(const TLinkDialogHost& host, QWidget* parent) {
  // QPointer turns null by itself when the dialog is destroyed, for instance along with its
  // parent, so no dangling pointer is kept between calls.
  static QPointer<TtcpIpFormDialog> dialog;
  return SingleWindow<TtcpIpForm>(dialog, host, parent);
}

}  // namespace setup
