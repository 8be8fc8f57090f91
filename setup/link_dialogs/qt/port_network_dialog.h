/*
 * Declares two dialogs for a port's network settings, the web options frame they embed and the set
 * of rows they have in common. The widgets keep references to models owned elsewhere, and Refresh
 * always copies from model to widgets. ShowPortIpSettings is the entry that sets the port before
 * showing; code that takes a dialog from its accessor has to call SetPort on the model itself.
 */
#pragma once
// The "IP settings" dialogs and the web server options panel: thin views
// of TTcpIpForm2, TForm_IPSettings3 and TFrame_HTTP_Options.

#include <QDialog>
#include <QGroupBox>
#include <array>

#include "setup/link_dialogs/port_network_model.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace setup {

class THttpOptionsFrame final : public QGroupBox {
 public:
  explicit THttpOptionsFrame(TFrame_HTTP_Options& model, QWidget* parent = nullptr);
  // Copies the model into the frame. The frame has no showEvent of its own, so the dialog around
  // it calls this from its own Refresh.
  void Refresh();
  QLineEdit* WebSocketPort() const { return web_socket_; }
  // The six boxes in table order.
  QCheckBox* Box(int i) const { return boxes_[static_cast<size_t>(i)]; }

 private:
  // The check box handlers also keep pointers to flags inside this model, so it must stay at the
  // same address for as long as the frame lives.
  TFrame_HTTP_Options& model_;
  QLineEdit* user_;
  QLineEdit* password_;
  QLineEdit* web_socket_;
  std::array<QCheckBox*, 6> boxes_{};
};

// The rows both dialogs show: peer address, TCP port, RFC 1006 port and
// the GPRS group.
class TPortNetworkRows {
 public:
  // To be called once, before Refresh, which uses the widget pointers without checking them. The
  // callbacks are copied and may be temporaries, but the model is kept by reference. On an edit,
  // the matching callback runs first and refresh second.
  void Build(QWidget* parent, QFormLayout* form, TPortNetworkForm& model, const std::function<void()>& refresh,
             const std::function<void(const std::string&)>& peer_changed,
             const std::function<void(const std::string&)>& port_changed);
  void Refresh(const TPortNetworkForm& model);

  // All of these are null until Build runs. The widgets belong to the Qt parent given there, so
  // this class deletes nothing.
  QLineEdit* Peer = nullptr;
  QLabel* PeerCaption = nullptr;
  QLineEdit* TcpPort = nullptr;
  QLabel* TcpPortCaption = nullptr;
  QLineEdit* Rfc1006 = nullptr;
  QLabel* Rfc1006Caption = nullptr;
  QGroupBox* Gprs = nullptr;
  QCheckBox* UseDeviceId = nullptr;
  QLineEdit* GprsId = nullptr;
};

class TTcpIpForm2Dialog final : public QDialog {
 public:
  explicit TTcpIpForm2Dialog(TTcpIpForm2& model, QWidget* parent = nullptr);
  void Refresh();
  // Lets the caller choose the port with SetPort before the dialog is shown.
  TTcpIpForm2& Model() { return model_; }

  // Its widgets are children of group_ and go away with it.
  TPortNetworkRows Rows;
  QGroupBox* Group() const { return group_; }
  QLineEdit* SecondAddress() const { return second_; }
  QLineEdit* MaskBits() const { return mask_; }
  QLabel* DottedMask() const { return dotted_; }
  THttpOptionsFrame* Http() const { return http_; }
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TTcpIpForm2& model_;
  QGroupBox* group_;
  QLineEdit* second_;
  QLabel* second_caption_;
  QLineEdit* mask_;
  QLabel* dotted_caption_;
  QLabel* dotted_;
  // Bound to the Http member of model_ and shown only while the model's HttpVisible is set.
  THttpOptionsFrame* http_;
};

class TForm_IPSettings3Dialog final : public QDialog {
 public:
  explicit TForm_IPSettings3Dialog(TForm_IPSettings3& model, QWidget* parent = nullptr);
  // Sets refreshing_ while it runs, so that changes it makes to the interface box are not taken
  // for the user's.
  void Refresh();
  TForm_IPSettings3& Model() { return model_; }

  TPortNetworkRows Rows;
  QComboBox* Interface() const { return interface_; }
  QLabel* InterfaceAddress() const { return address_; }
  QGroupBox* Ssl() const { return ssl_; }
  QCheckBox* EnableSsl() const { return enable_ssl_; }
  QCheckBox* GenKey() const { return gen_key_; }
  QLineEdit* CertPath() const { return cert_path_; }
  QLineEdit* KeyPath() const { return key_path_; }
  QPushButton* Cert() const { return cert_; }
  QPushButton* Key() const { return key_; }
  QGroupBox* Custom() const { return custom_; }
  QPushButton* Folder() const { return folder_; }
  QPushButton* Remove() const { return remove_; }
  QLabel* PathLabel() const { return path_label_; }
  QLabel* SizeLabel() const { return size_label_; }
  THttpOptionsFrame* Http() const { return http_; }
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TForm_IPSettings3& model_;
  QComboBox* interface_;
  QLabel* address_;
  QGroupBox* ssl_;
  QCheckBox* enable_ssl_;
  QCheckBox* gen_key_;
  // These paths and their two buttons are enabled and disabled together, by the model's
  // CertKeyEnabled.
  QLineEdit* cert_path_;
  QLineEdit* key_path_;
  QPushButton* cert_;
  QPushButton* key_;
  QGroupBox* custom_;
  QPushButton* folder_;
  QPushButton* remove_;
  QLabel* path_label_;
  QLabel* size_label_;
  THttpOptionsFrame* http_;
  // Read only by the interface box handler; the other handlers use signals that setting a value
  // from code does not emit.
  bool refreshing_ = false;
};

// The port table's IP settings cell: hands the port to the dialog its
// protocol and the model call for and shows it modally, unless it is
// already visible.
void ShowPortIpSettings(const TLinkDialogHost& host, int port_index, QWidget* parent = nullptr);

// Both accessors return the dialog without showing it or setting a port.
TTcpIpForm2Dialog& GetTcpIpForm2(const TLinkDialogHost& host, QWidget* parent = nullptr);
TForm_IPSettings3Dialog& GetForm_IPSettings3(const TLinkDialogHost& host, QWidget* parent = nullptr);

}  // namespace setup
