#pragma once
// The older "Time Settings" dialog: a thin view of TFormGeneralSettings.

#include <QDialog>

#include "setup/link_dialogs/general_settings_model.h"

class QCheckBox;
class QComboBox;
class QSpinBox;

namespace setup {

class TFormGeneralSettingsDialog final : public QDialog {
 public:
  explicit TFormGeneralSettingsDialog(TFormGeneralSettings& model, QWidget* parent = nullptr);
  void Refresh();

  QSpinBox* DevInit() const { return dev_init_; }
  QComboBox* TzCorr() const { return tz_corr_; }
  QCheckBox* UseDst() const { return use_dst_; }
  QCheckBox* EnableGps() const { return enable_gps_; }
  QComboBox* GpsPort() const { return gps_port_; }
  QComboBox* Zones() const { return zones_; }
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TFormGeneralSettings& model_;
  QSpinBox* dev_init_;
  QComboBox* tz_corr_;
  QCheckBox* use_dst_;
  QCheckBox* enable_gps_;
  QComboBox* gps_port_;
  QComboBox* zones_;
  bool refreshing_ = false;
};

// The one dialog; the caller runs LoadFromGeneral on its model before
// showing it, as the main window does.
TFormGeneralSettingsDialog& GetFormGeneralSettings(const TLinkDialogHost& host, QWidget* parent = nullptr);

}  // namespace setup
