/*
 * Declares a Qt dialog that owns its form model through a unique_ptr and keeps plain pointers to
 * the widgets that present it. The status edit and the modem checkbox exist once, while the SIM
 * widgets are grouped in a struct held twice.
 */
#pragma once
// The "Modem Settings" dialog of the QBK models over its model.

#include <QDialog>
#include <array>
#include <memory>

#include "setup/linux_dialogs/modem_form.h"
#include "setup/linux_dialogs/qt/dialog_widgets.h"

class QCheckBox;
class QComboBox;
class QGroupBox;

namespace setup {

class TForm_QBK_Modem_SettingsDialog : public QDialog {
 public:
  struct TSimWidgets {
    QGroupBox* Group = nullptr;
    QComboBox* Network = nullptr;
    QCheckBox* QoS = nullptr;
    QLineEdit* APN = nullptr;
    QLineEdit* PIN = nullptr;
  };

  TForm_QBK_Modem_SettingsDialog(std::unique_ptr<TForm_QBK_Modem_Settings> model, QWidget* parent = nullptr);
  TForm_QBK_Modem_Settings& Model() { return *model_; }
  QLineEdit* StatusAddress() const { return status_; }
  QCheckBox* ModemBox() const { return modem_; }
  // The index is not checked: it has to be 0 or 1, the two entries of sims_.
  const TSimWidgets& Sim(int index) const { return sims_[static_cast<size_t>(index)]; }

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Refresh();
  std::unique_ptr<TForm_QBK_Modem_Settings> model_;
  QLineEdit* status_;
  QCheckBox* modem_;
  std::array<TSimWidgets, 2> sims_;
};

TForm_QBK_Modem_SettingsDialog& GetForm_QBK_Modem_Settings(TLinuxDialogHost& host, QWidget* parent = nullptr);

}  // namespace setup
