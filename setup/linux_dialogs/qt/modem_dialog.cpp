/*
 * Puts the modem settings model into a modal dialog, with one group of widgets per SIM. User edits
 * are written to the model at once, and Refresh copies the model back into the widgets, along with
 * the enabled states and validity marks. Each showing reopens the model before the widgets are
 * filled, and OK hands over to the model before closing. One dialog instance is reused for as long
 * as it exists.
 */
#include "setup/linux_dialogs/qt/modem_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "setup/widgets/edit_marks.h"

namespace setup {

TForm_QBK_Modem_SettingsDialog::TForm_QBK_Modem_SettingsDialog(std::unique_ptr<TForm_QBK_Modem_Settings> model,
                                                               QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  setWindowTitle("Modem Settings");
  setModal(true);
  setMinimumSize(200, 200);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QFormLayout;
  layout->addLayout(top);
  status_ = AddLineEdit(this, top, "Status object up addr.:", [this](const std::string& t) { model_->StatusAddress = t; });
  modem_ = new QCheckBox("3G/GPRS modem enabled (ppp0)", this);
  top->addRow(modem_);
  // clicked is raised by the user but not by setChecked, so the Refresh called here does not
  // trigger it again.
  connect(modem_, &QCheckBox::clicked, this, [this](bool on) {
    model_->SetModemEnabled(on);
    Refresh();
  });
  auto* sims = new QHBoxLayout;
  layout->addLayout(sims);
  // The index ties the widgets to the model: sims_[i] shows Sims[i], here, in the callbacks and in
  // Refresh.
  for (size_t i = 0; i < sims_.size(); ++i) {
    TSimWidgets& w = sims_[i];
    TFrame_SIM_Modem_Settings& sim = model_->Sims[i];
    w.Group = new QGroupBox(Q(sim.Caption), this);
    sims->addWidget(w.Group);
    auto* form = new QFormLayout(w.Group);
    w.Network = new QComboBox(w.Group);
    // Items are added in the order of NetworkModeItems, so the box's index is also a position in
    // that table; NetworkIndex stores this index, not the mode.
    for (const TNetworkModeItem& item : NetworkModeItems) w.Network->addItem(Q(std::string(item.Text)), item.Mode);
    form->addRow("Network Selection:", w.Network);
    w.QoS = new QCheckBox("Quality of Service", w.Group);
    w.QoS->setVisible(false);
    w.QoS->setEnabled(false);
    form->addRow(w.QoS);
    // i is captured by value because the callback runs long after the loop has ended. Refreshing
    // on each edit updates the validity mark while the user types.
    w.APN = AddLineEdit(w.Group, form, "APN:", [this, i](const std::string& t) {
      model_->Sims[i].APN = t;
      Refresh();
    });
    w.PIN = AddLineEdit(w.Group, form, "PIN:", [this, i](const std::string& t) {
      model_->Sims[i].PIN = t;
      Refresh();
    });
    // activated reports only the user's choice, so setCurrentIndex in Refresh does not write back
    // to the model.
    connect(w.Network, &QComboBox::activated, this, [this, i](int index) { model_->Sims[i].NetworkIndex = index; });
  }
  AddOkCancel(this, layout);
}

void TForm_QBK_Modem_SettingsDialog::Refresh() {
  ShowText(status_, model_->StatusAddress);
  modem_->setChecked(model_->ModemEnabled);
  status_->setEnabled(model_->ModemEnabled);
  UpdateEditColor(status_);
  for (size_t i = 0; i < sims_.size(); ++i) {
    const TSimWidgets& w = sims_[i];
    const TFrame_SIM_Modem_Settings& sim = model_->Sims[i];
    w.Group->setEnabled(sim.Enabled);
    ShowText(w.APN, sim.APN);
    ShowText(w.PIN, sim.PIN);
    w.Network->setCurrentIndex(sim.NetworkIndex);
    w.QoS->setChecked(sim.QoS);
    ShowMark(w.APN, sim.ApnValid());
    ShowMark(w.PIN, sim.PinValid());
  }
}

void TForm_QBK_Modem_SettingsDialog::showEvent(QShowEvent* event) {
  // The model must be opened before Refresh, which would otherwise show the values of the previous
  // use.
  model_->Open();
  Refresh();
  QDialog::showEvent(event);
}

void TForm_QBK_Modem_SettingsDialog::accept() {
  // A refusal was shown by the model; the dialog still closes, as the
  // other values are stored.
  model_->Ok();
  QDialog::accept();
}

TForm_QBK_Modem_SettingsDialog& GetForm_QBK_Modem_Settings(TLinuxDialogHost& host, QWidget* parent) {
  // The QPointer turns null when the parent deletes the dialog, and the next call then makes a new
  // one. While the dialog lives, host and parent of later calls are ignored.
  static QPointer<TForm_QBK_Modem_SettingsDialog> dialog;
  return SingleDialog<TForm_QBK_Modem_Settings>(dialog, host, parent);
}

}  // namespace setup
