/*
 * Shows modem settings in two groups, with text fields addressed by the model's field numbers.
 * Every edit is handed to the model and followed by a full Refresh, so the model has the last word
 * on what the fields show. The number checking box also decides, through the model, whether the
 * three incoming number fields can be edited.
 */
#include "setup/link_dialogs/qt/modem_settings_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "setup/widgets/form_widgets.h"

namespace setup {

TFormModemSettingsDialog::TFormModemSettingsDialog(TFormModemSettings& model, QWidget* parent)
    : QDialog(parent), model_(model) {
  using M = TFormModemSettings;
  setWindowTitle(M::Caption);
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* out = new QGroupBox("Out", this);
  auto* in = new QGroupBox("In", this);
  layout->addWidget(out);
  layout->addWidget(in);
  auto* out_form = new QFormLayout(out);
  auto* in_form = new QFormLayout(in);
  // Builds one row and files its edit under the field number, the same index Refresh uses for the
  // model's Fields. The number is captured by value, as the handlers outlive this call.
  const auto add = [this](QGroupBox* box, QFormLayout* form, int field, const char* caption) {
    QLineEdit* edit = AddLineEdit(box, form, caption, [this, field](const std::string& text) {
      model_.FieldChanged(field, text);
      Refresh();
    });
    // A MaxLength of 0 means no limit is set here and the edit keeps Qt's default.
    if (const size_t max = M::MaxLength(field); max > 0) edit->setMaxLength(static_cast<int>(max));
    FilterKeys(edit, [field](char key) { return M::KeyAllowed(field, key); });
    fields_[static_cast<size_t>(field)] = edit;
  };
  add(out, out_form, M::DcdTimeout, "Connection connecting timeout:");
  add(out, out_form, M::MaxConnDur, "Maximum connection duration:");
  add(out, out_form, M::NumberToCall1, "Number to call 1:");
  add(out, out_form, M::DeviceId, "Unique device ID:");
  add(out, out_form, M::MinConnDur, "Minimum connection duration:");
  add(out, out_form, M::NumberToCall2, "Number to call 2:");
  add(out, out_form, M::NumberToCall3, "Number to call 3:");
  number_check_ = new QCheckBox("Enable number checking", in);
  in_form->addRow(number_check_);
  add(in, in_form, M::Incoming1, "Number 1:");
  add(in, in_form, M::Incoming2, "Number 2:");
  add(in, in_form, M::Incoming3, "Number 3:");
  // toggled also fires when Refresh calls setChecked with a new state, so this can run inside a
  // Refresh. The nesting ends once the box already shows NumberCheckOn(), because setChecked with
  // an unchanged state emits nothing.
  connect(number_check_, &QCheckBox::toggled, this, [this](bool on) {
    model_.SetNumberCheck(on);
    Refresh();
  });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TFormModemSettingsDialog::Refresh() {
  for (int f = 0; f < TFormModemSettings::FieldCount; ++f)
    if (QLineEdit* edit = Field(f)) ShowText(edit, model_.Fields[static_cast<size_t>(f)]);
  number_check_->setChecked(model_.NumberCheckOn());
  for (int f : {TFormModemSettings::Incoming1, TFormModemSettings::Incoming2, TFormModemSettings::Incoming3})
    Field(f)->setEnabled(model_.IncomingEnabled());
}

void TFormModemSettingsDialog::showEvent(QShowEvent* event) {
  model_.FormShow();
  Refresh();
  QDialog::showEvent(event);
}

void TFormModemSettingsDialog::accept() {
  // If OkClick returns false the dialog stays open and the entries are kept.
  if (model_.OkClick()) QDialog::accept();
}

TFormModemSettingsDialog& GetFormModemSettings(const TLinkDialogHost& host, QWidget* parent) {
  static QPointer<TFormModemSettingsDialog> dialog;
  return SingleWindow<TFormModemSettings>(dialog, host, parent);
}

}  // namespace setup
