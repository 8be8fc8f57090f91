#pragma once
// The older "Tcp/Ip Settings" dialog: a thin view of TtcpIpForm.

#include <QDialog>

#include "setup/link_dialogs/tcp_ip_form_model.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace setup {

class TtcpIpFormDialog final : public QDialog {
 public:
  explicit TtcpIpFormDialog(TtcpIpForm& model, QWidget* parent = nullptr);
  void Refresh();

  QRadioButton* ConfiguredAs() const { return configured_; }
  QRadioButton* NotUsed() const { return not_used_; }
  QLineEdit* IpAddress() const { return ip_; }
  QLineEdit* MaskBits() const { return mask_; }
  QLabel* MaskLabel() const { return mask_label_; }
  QLineEdit* Port() const { return port_; }
  QLineEdit* GwAddress() const { return gw_; }
  QGroupBox* Group() const { return group_; }
  void reject() override;
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TtcpIpForm& model_;
  QGroupBox* group_;
  QRadioButton* configured_;
  QRadioButton* not_used_;
  QLineEdit* ip_;
  QLineEdit* mask_;
  QLabel* mask_label_;
  QLineEdit* port_;
  QLabel* port_caption_;
  QLineEdit* gw_;
  QLabel* gw_caption_;
};

// The one dialog, made on first use over the host given then.
TtcpIpFormDialog& GetTcpIpForm(const TLinkDialogHost& host, QWidget* parent = nullptr);

}  // namespace setup
