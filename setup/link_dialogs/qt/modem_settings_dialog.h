#pragma once
// The "Modem Settings" dialog: a thin view of TFormModemSettings.

#include <QDialog>
#include <array>

#include "setup/link_dialogs/modem_settings_model.h"

class QCheckBox;
class QLineEdit;

namespace setup {

class TFormModemSettingsDialog final : public QDialog {
 public:
  explicit TFormModemSettingsDialog(TFormModemSettings& model, QWidget* parent = nullptr);
  void Refresh();

  // Null for NumberCheck, which is the check box.
  QLineEdit* Field(int field) const { return fields_[static_cast<size_t>(field)]; }
  QCheckBox* NumberCheck() const { return number_check_; }
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TFormModemSettings& model_;
  std::array<QLineEdit*, TFormModemSettings::FieldCount> fields_{};
  QCheckBox* number_check_;
};

TFormModemSettingsDialog& GetFormModemSettings(const TLinkDialogHost& host, QWidget* parent = nullptr);

}  // namespace setup
