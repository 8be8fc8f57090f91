#pragma once
// The port network dialogs ("IP settings"): TTcpIpForm2 for the models
// without the newer network dialogs, TForm_IPSettings3 for those with
// them, and the web server options panel TFrame_HTTP_Options both show.
//
// TForm_IPSettings3 changes nothing before its address check passes: a
// refused OK neither stores port values nor regenerates the firewall or
// the L2TP files nor applies the certificate and custom-files buffers.
// GUI thread only.

#include <string>
#include <vector>

#include "setup/link_dialogs/link_dialog_host.h"
#include "setup/model/setup_constants.h"

namespace setup {

class Port;
class TLinuxConf_WebServerSSL;
class TLinuxConf_WebServerFiles;

inline constexpr uint8_t ProtocolIec61850 = 13;

// The captions that follow the port's protocol.
struct TProtocolLabels {
  std::string PeerAddress;
  std::string SecondAddress;
  std::string DottedMask;
  std::string MaskBits = "Mask Bit Count: ";
  std::string TcpPort;
  bool Rfc1006Visible = false;
  std::string Rfc1006 = "Port (RFC 1006): ";
  std::string Rfc1006Value = "102";  // shown only, never stored
};
TProtocolLabels ProtocolLabels(uint8_t protocol);

// Which dialog the port table opens from a port's IP settings cell: the
// SMS dialog for an SMS port, else the newer dialog for models with the
// network settings feature, else the older one.
enum class TPortIpDialog : uint8_t { Sms, IpSettings3, TcpIpForm2 };
TPortIpDialog PortIpDialogFor(const TGWSetupData& setup_data, int port_index);

class TFrame_HTTP_Options {
 public:
  static constexpr const char* GroupCaption = "http";
  // The captions of the nine fields, in table order.
  static constexpr const char* Captions[9] = {
      "User:",
      "Password:",
      "WebSocket Port:",
      "Forbid output control",
      "Enable GW application logs (qb4log.xml, console.log, events.csv and etc)",
      "Enable syslog (/var/log/messages)",
      "Enable events (qb4event.xml)",
      "Enable general information (firmware.html, info.html)",
      "Enable configuration (qb4config.xml)"};

  std::string User;
  std::string Password;
  std::string WebSocketPort;
  bool WebSocketValid = true;
  bool ForbidOutputs = false;
  bool EnableLogging = false;
  bool EnableSyslog = false;
  bool EnableEvents = false;
  bool EnableGenInfo = false;
  bool EnableConfig = false;

  void WebSocketPortChanged(const std::string& text);
  void LoadFromPort(const Port& port);
  // The WebSocket port only when it is valid (1..65534); any other text
  // keeps the port's value.
  void SaveToPort(Port& port) const;
};

// The part both dialogs share: the port, its peer address, TCP port and
// GPRS identification.
class TPortNetworkForm {
 public:
  static constexpr const char* Caption = "IP settings";
  static constexpr const char* GprsGroupCaption = "GPRS settings";
  static constexpr const char* DeviceIdCaption = "Device ID for Vnk:";

  explicit TPortNetworkForm(const TLinkDialogHost& host) : host_(host) {}
  virtual ~TPortNetworkForm() = default;

  void SetPort(int port_index) { port_index_ = port_index; }
  int PortIndex() const { return port_index_; }

  TProtocolLabels Labels;
  std::string PeerAddress;
  bool PeerValid = true;
  std::string TcpPort;
  bool TcpPortValid = true;
  bool UseDeviceId = false;
  std::string GprsId;
  bool HttpVisible = false;
  TFrame_HTTP_Options Http;

 protected:
  Port& ThePort() const;
  uint8_t ModelType() const;
  void LoadCommon();
  const TLinkDialogHost& host_;
  int port_index_ = 0;
};

class TTcpIpForm2 : public TPortNetworkForm {
 public:
  using TPortNetworkForm::TPortNetworkForm;

  std::string GroupCaption;  // "Port <n>", counted from 1
  std::string SecondAddress;
  bool SecondValid = true;
  std::string MaskBits;
  std::string DottedMask;

  void FormShow();
  void PeerAddressChanged(const std::string& text);
  void SecondAddressChanged(const std::string& text);
  void MaskBitsChanged(const std::string& text);
  void TcpPortChanged(const std::string& text);
  // True when the dialog closes.
  bool OkClick();
};

class TForm_IPSettings3 : public TPortNetworkForm {
 public:
  static constexpr const char* SslGroupCaption = "SSL";
  static constexpr const char* CustomGroupCaption = "Custom";
  static constexpr const char* EnableSslCaption = "Enable SSL";
  static constexpr const char* GenKeyCaption = "Use device key and self signed certificate";
  static constexpr const char* CertFilter = "Any filetype(*)|*|pem file(*.pem)|*.pem";
  static constexpr const char* PickCertTitle = "Pick SSL Cert";
  static constexpr const char* PickKeyTitle = "Pick SSL Key";
  static constexpr const char* PickDirCaption = "pick dir";

  using TPortNetworkForm::TPortNetworkForm;

  // "Interface:" and the address of the chosen one.
  std::vector<std::string> InterfaceNames;
  std::string InterfaceName;
  std::string InterfaceAddress;
  // Groups.
  bool GprsVisible = true;
  bool SslVisible = false;
  bool CustomVisible = false;
  // SSL.
  bool EnableSsl = false;
  bool GenKeyAndCert = false;
  bool GenKeyEnabled = false;
  bool CertKeyEnabled = false;
  std::string CertPath;
  std::string KeyPath;
  int CertMark = 0;  // 1 valid, -1 invalid, 0 not marked (no certificate part)
  int KeyMark = 0;
  // Custom files.
  std::string PathLabel;
  std::string SizeLabel;
  bool RemoveEnabled = false;

  void FormShow();
  void PeerAddressChanged(const std::string& text);
  void TcpPortChanged(const std::string& text);
  void InterfaceChosen(const std::string& name);
  void EnableSslClicked(bool on);
  void GenKeyClicked(bool on);
  void CertClick();
  void KeyClick();
  void CertPathChanged(const std::string& text);
  void KeyPathChanged(const std::string& text);
  void FolderClick();
  void RemoveClick();
  // True when the dialog closes.
  bool OkClick();

  TLinuxConf_WebServerSSL* CertPart() const { return ssl_; }
  TLinuxConf_WebServerFiles* FilesPart() const { return files_; }
  void UpdateSSLVisual();
  void UpdateCustomVisual();

 private:
  bool WebFilesPort() const;
  int32_t PortFieldNumber() const;
  // Reads a chosen or typed file into the certificate or key text.
  void TakeFile(const std::string& path, bool cert);
  void UpdateInterfaceAddress();

  TLinuxConf_WebServerSSL* ssl_ = nullptr;
  TLinuxConf_WebServerFiles* files_ = nullptr;
  int32_t web_port_ = 0;
  bool cert_unreadable_ = false;
  bool key_unreadable_ = false;
};

}  // namespace setup
