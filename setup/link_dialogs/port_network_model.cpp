/*
 * Carries a port's network settings between the configuration and the two IP dialogs, and picks
 * which dialog a port gets. SetPort must come before FormShow, which loads the shared fields
 * through LoadCommon and then its own. The older form only checks and writes the port. The newer
 * one also edits the SSL and files parts of the Linux configuration through ssl_ and files_, which
 * it looks up by TCP port and does not delete; edits stay in their Data buffers until OkClick
 * applies them.
 */
#include "setup/link_dialogs/port_network_model.h"

#include <cstdlib>
#include <filesystem>

#include "platform/file_io.h"
#include "setup/link_dialogs/link_field_rules.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/linux_config/web_server.h"
#include "setup/model/int_text.h"
#include "setup/model/ipv4_checks.h"
#include "setup/model/port.h"
#include "setup/model/product_settings.h"
#include "setup/model/setup_constants.h"
#include "setup/model/setup_data.h"
#include "setup/model/setup_utils.h"

namespace setup {

namespace {

std::filesystem::path HomeFolder() {
  // HOME may be unset, and a path must not be built from a null pointer; the working directory
  // then serves as the start folder.
  const char* home = std::getenv("HOME");
  return home != nullptr ? std::filesystem::path(home) : std::filesystem::current_path();
}

}  // namespace

TProtocolLabels ProtocolLabels(uint8_t protocol) {
  // Members not set below keep the struct's defaults, so the mask-bits caption and the RFC 1006
  // texts do not depend on the protocol.
  TProtocolLabels labels;
  if (protocol == ProtocolIec61850) {
    labels.PeerAddress = "IED IP Address: ";
    labels.SecondAddress = "Provider IP Address: ";
    labels.DottedMask = "Provider Mask: ";
    labels.TcpPort = "Provider Port: ";
    labels.Rfc1006Visible = true;
  } else {
    labels.PeerAddress = "Other's side IP Address: ";
    labels.SecondAddress = "Additional IP Address: ";
    labels.DottedMask = "Mask: ";
    labels.TcpPort = "Port: ";
  }
  return labels;
}

TPortIpDialog PortIpDialogFor(const TGWSetupData& setup_data, int port_index) {
  if (setup_data.GetPort(port_index)->GetProtocol() == ProtocolSms) return TPortIpDialog::Sms;
  return setup_data.ProductSettings().HasFeature(TProductFeature::pfNetworkSettings) ? TPortIpDialog::IpSettings3
                                                                                      : TPortIpDialog::TcpIpForm2;
}

// ------------------------------------------------------------ HTTP options

void TFrame_HTTP_Options::WebSocketPortChanged(const std::string& text) {
  // The text is kept even when it is marked invalid; SaveToPort tests it again and then leaves the
  // port's number alone.
  WebSocketPort = text;
  WebSocketValid = IsValidAddress1To65534(text);
}

void TFrame_HTTP_Options::LoadFromPort(const Port& port) {
  User = port.User;
  Password = port.Password;
  WebSocketPortChanged(std::to_string(port.WebSocketPort));
  ForbidOutputs = port.ForbidOutputs != 0;
  EnableLogging = port.EnableLogging != 0;
  EnableSyslog = port.EnableSyslog != 0;
  EnableEvents = port.EnableEvents != 0;
  EnableGenInfo = port.EnableGenInfo != 0;
  EnableConfig = port.EnableConfig != 0;
}

void TFrame_HTTP_Options::SaveToPort(Port& port) const {
  port.User = User;
  port.Password = Password;
  // Only what the field marks valid: 70000 would wrap to 4464.
  if (IsValidAddress1To65534(WebSocketPort)) port.WebSocketPort = static_cast<uint16_t>(StrToIntDef(WebSocketPort, 0));
  port.ForbidOutputs = ForbidOutputs ? 1 : 0;
  port.EnableLogging = EnableLogging ? 1 : 0;
  port.EnableSyslog = EnableSyslog ? 1 : 0;
  port.EnableEvents = EnableEvents ? 1 : 0;
  port.EnableGenInfo = EnableGenInfo ? 1 : 0;
  port.EnableConfig = EnableConfig ? 1 : 0;
}

// ------------------------------------------------------------ common part

Port& TPortNetworkForm::ThePort() const { return *host_.SetupData->GetPort(port_index_); }

uint8_t TPortNetworkForm::ModelType() const { return host_.SetupData->GetModelType(); }

// Fills the fields without the change handlers. Each form's FormShow then passes the address
// through its own PeerAddressChanged, as the two forms judge validity by different rules.
void TPortNetworkForm::LoadCommon() {
  const Port& port = ThePort();
  Labels = ProtocolLabels(port.GetProtocol());
  PeerAddress = port.TcpIp.GetIpText();
  TcpPort = std::to_string(port.TcpIp.GetTcpPort());
  UseDeviceId = port.UseDeviceId != 0;
  GprsId = std::to_string(port.GprsId);
}

// ------------------------------------------------------------ TTcpIpForm2

void TTcpIpForm2::FormShow() {
  LoadCommon();
  const Port& port = ThePort();
  GroupCaption = "Port " + std::to_string(port_index_ + 1);
  PeerAddressChanged(PeerAddress);
  SecondAddressChanged(port.TcpIp.GetGatewayText());
  MaskBitsChanged(std::to_string(port.TcpIp.GetNetmaskBits()));
  const uint8_t model = ModelType();
  // This flag also decides in OkClick whether the panel is written back. Saving a panel that was
  // not loaded would overwrite the port's user, password and switches with the panel's leftover
  // values.
  HttpVisible = port.GetProtocol() == ProtocolWebServer &&
                (model == ModelQB4 || model == ModelQB4x || model == ModelLyvA);
  if (HttpVisible) Http.LoadFromPort(port);
}

void TTcpIpForm2::PeerAddressChanged(const std::string& text) {
  PeerAddress = text;
  PeerValid = AddressFieldLooksValid(text);
}

void TTcpIpForm2::SecondAddressChanged(const std::string& text) {
  SecondAddress = text;
  SecondValid = AddressFieldLooksValid(text);
}

void TTcpIpForm2::MaskBitsChanged(const std::string& text) {
  const int bits = MaskBitsOfText(text);
  // The count is rewritten in its corrected form and the dotted mask comes from the same number,
  // so the two agree: "40" becomes "24" with the mask of 24 bits.
  MaskBits = std::to_string(bits);
  DottedMask = PrefixLenToNetmask(bits);
}

void TTcpIpForm2::TcpPortChanged(const std::string& text) { TcpPort = CorrectedTcpPortText(text); }

bool TTcpIpForm2::OkClick() {
  // Both addresses are checked before the port is touched. The test is looser than the mark shown
  // while typing: "10.1" fails the three-dot rule but is accepted here.
  if (!SystemParserAccepts(PeerAddress) || !SystemParserAccepts(SecondAddress)) {
    host_.ShowError(IllegalIpAddressText, ErrorCaption);
    return false;
  }
  Port& port = ThePort();
  port.SetGprsIdText(GprsId);
  port.UseDeviceId = UseDeviceId ? 1 : 0;
  port.TcpIp.SetIpText(PeerAddress);
  port.TcpIp.SetNetmaskBits(static_cast<uint8_t>(MaskBitsOfText(MaskBits)));
  port.TcpIp.SetTcpPort(TcpPortOfText(TcpPort));
  port.TcpIp.SetGatewayText(SecondAddress);
  if (HttpVisible) Http.SaveToPort(port);
  host_.Changed();
  return true;
}

// ------------------------------------------------------------ TForm_IPSettings3

bool TForm_IPSettings3::WebFilesPort() const {
  // Tells whether the port can have SSL and files parts. Callers use LinuxConf without a null test
  // of their own once this is true.
  return host_.LinuxConf != nullptr && ThePort().GetProtocol() == ProtocolWebServer &&
         host_.SetupData->ProductSettings().HasFeature(TProductFeature::pfWebServerFiles);
}

// Text that is no number counts as 80, which happens while the field is being edited. In OkClick
// the text has already been parsed and range-checked before this is used.
int32_t TForm_IPSettings3::PortFieldNumber() const { return TryStrToInt(Trimmed(TcpPort)).value_or(80); }

void TForm_IPSettings3::FormShow() {
  LoadCommon();
  const Port& port = ThePort();
  PeerAddressChanged(PeerAddress);
  TcpPortChanged(TcpPort);
  // The number both parts are looked up by. It stays as it was at opening, so a lookup after the
  // user has typed another port still asks for the parts of the stored one.
  web_port_ = port.TcpIp.GetTcpPort();
  ssl_ = nullptr;
  files_ = nullptr;
  cert_unreadable_ = false;
  key_unreadable_ = false;
  RemoveEnabled = false;
  const bool web = WebFilesPort();
  if (web) {
    // Fetched only when the port uses a certificate of its own. If the user switches to that
    // later, UpdateSSLVisual fetches the part then.
    if (port.Ssl != 0 && port.GenKeyAndCert == 0) ssl_ = host_.LinuxConf->WebServerSSLForPort(web_port_);
    if (port.CustomContent != 0) files_ = host_.LinuxConf->WebServerFilesForPort(web_port_);
  }
  if (ssl_ != nullptr) {
    ssl_->LoadData();
    CertPath = ssl_->CertFile->GetDevicePath();
    KeyPath = ssl_->KeyFile->GetDevicePath();
  } else {
    CertPath.clear();
    KeyPath.clear();
  }
  if (files_ != nullptr && port.CustomContent != 0) files_->StoreData();

  InterfaceNames.clear();
  host_.SetupData->GetInterfaceList(InterfaceNames);
  InterfaceName = port.InterfaceName;
  UpdateInterfaceAddress();

  GprsVisible = !web;
  SslVisible = web;
  CustomVisible = web;
  HttpVisible = web;
  // Loaded even where the panel is hidden, because OkClick writes it back for every port; a hidden
  // panel thus returns the port's own values.
  Http.LoadFromPort(port);
  EnableSsl = port.Ssl != 0;
  GenKeyAndCert = port.GenKeyAndCert != 0;
  // Both updates come last: the first reads EnableSsl and GenKeyAndCert, and the second looks up a
  // files part that CustomContent left out above.
  UpdateSSLVisual();
  UpdateCustomVisual();
}

void TForm_IPSettings3::PeerAddressChanged(const std::string& text) {
  PeerAddress = text;
  PeerValid = IsValidIPv4(text);
}

void TForm_IPSettings3::TcpPortChanged(const std::string& text) {
  TcpPort = text;
  TcpPortValid = IsValidAddress1To65534(text);
  // The buffer follows the field at each edit, including the change between 80 and 443 made by
  // EnableSslClicked.
  if (ssl_ != nullptr) ssl_->Data.Port = PortFieldNumber();
}

void TForm_IPSettings3::UpdateInterfaceAddress() {
  // Cleared first, so a name that is not listed, or a missing Linux configuration, gives an empty
  // address. OkClick stores this text as the port's gateway.
  InterfaceAddress.clear();
  if (host_.LinuxConf == nullptr) return;
  TLines lines;
  host_.LinuxConf->ListInterfaceAddresses(lines);
  const std::string key = InterfaceName + "=";
  for (const std::string& line : lines)
    if (line.compare(0, key.size(), key) == 0) {
      InterfaceAddress = line.substr(key.size());
      return;
    }
}

void TForm_IPSettings3::InterfaceChosen(const std::string& name) {
  InterfaceName = name;
  UpdateInterfaceAddress();
}

void TForm_IPSettings3::EnableSslClicked(bool on) {
  EnableSsl = on;
  const std::string_view port = Trimmed(TcpPort);
  // Only the usual port of the other mode is swapped: 80 becomes 443 when SSL goes on and 443
  // becomes 80 when it goes off, while 8443 stays. Going through TcpPortChanged keeps the valid
  // mark and the SSL buffer in step.
  if (on && port == "80") TcpPortChanged("443");
  if (!on && port == "443") TcpPortChanged("80");
  UpdateSSLVisual();
}

void TForm_IPSettings3::GenKeyClicked(bool on) {
  GenKeyAndCert = on;
  UpdateSSLVisual();
}

// Derives the enabled states and marks from the two switches and the certificate buffer, so it has
// to run after a change to any of them. A part once fetched is kept when SSL is switched off
// again, which lets OkClick clear its texts.
void TForm_IPSettings3::UpdateSSLVisual() {
  GenKeyEnabled = EnableSsl;
  CertKeyEnabled = EnableSsl && !GenKeyAndCert;
  if (CertKeyEnabled && ssl_ == nullptr && WebFilesPort()) {
    ssl_ = host_.LinuxConf->WebServerSSLForPort(web_port_);
    ssl_->LoadData();
  }
  if (ssl_ == nullptr) {
    CertMark = 0;
    KeyMark = 0;
    return;
  }
  // After a failed read the buffer still holds the earlier text, so text alone does not prove the
  // file valid; the unreadable flag overrides it.
  CertMark = !ssl_->Data.CertText.empty() && !cert_unreadable_ ? 1 : -1;
  KeyMark = !ssl_->Data.KeyText.empty() && !key_unreadable_ ? 1 : -1;
}

// Serves both the pickers and typed paths. The path is taken at once, but text is read only if
// there is an SSL part and the path names a regular file, so a half-typed path leaves the earlier
// text and flag alone. A failed read marks only the file concerned, and a later good read clears
// that mark.
void TForm_IPSettings3::TakeFile(const std::string& path, bool cert) {
  (cert ? CertPath : KeyPath) = path;
  std::error_code error;
  if (ssl_ != nullptr && std::filesystem::is_regular_file(path, error)) {
    const std::optional<std::string> text = platform::Read_File(path);
    (cert ? cert_unreadable_ : key_unreadable_) = !text;
    if (text)
      (cert ? ssl_->Data.CertText : ssl_->Data.KeyText) = *text;
    else
      host_.ShowError("Cannot read " + path, ErrorCaption);
  }
  UpdateSSLVisual();
}

void TForm_IPSettings3::CertClick() {
  if (host_.Prompts == nullptr) return;
  const auto file = host_.Prompts->Choose_File_To_Open({HomeFolder(), CertFilter, {}, {}, PickCertTitle});
  if (file) TakeFile(file->string(), true);
}

void TForm_IPSettings3::KeyClick() {
  if (host_.Prompts == nullptr) return;
  const auto file = host_.Prompts->Choose_File_To_Open({HomeFolder(), CertFilter, {}, {}, PickKeyTitle});
  if (file) TakeFile(file->string(), false);
}

void TForm_IPSettings3::CertPathChanged(const std::string& text) { TakeFile(text, true); }
void TForm_IPSettings3::KeyPathChanged(const std::string& text) { TakeFile(text, false); }

void TForm_IPSettings3::UpdateCustomVisual() {
  if (files_ == nullptr && WebFilesPort()) {
    files_ = host_.LinuxConf->WebServerFilesForPort(web_port_);
    if (ThePort().CustomContent != 0) files_->StoreData();
  }
  const std::string folder = files_ != nullptr ? files_->Data.SourceDir : std::string();
  PathLabel = "Path: " + folder;
  // DirectorySize is not asked about an empty path; the label then shows 0 Bytes.
  SizeLabel = "Size: " + std::to_string(folder.empty() ? 0 : DirectorySize(folder, true)) + " Bytes";
}

void TForm_IPSettings3::FolderClick() {
  if (host_.Prompts == nullptr) return;
  // Gives files_ a chance to be fetched. Where the port cannot have the part it stays null, and no
  // picker opens.
  UpdateCustomVisual();
  if (files_ == nullptr) return;
  // The home folder here, where the C: drive's root was the start.
  const auto folder = host_.Prompts->Choose_Folder(PickDirCaption, HomeFolder());
  if (!folder) return;
  // Only the buffer changes here and in RemoveClick; the part itself takes the folder with
  // ApplyData on OK.
  files_->Data.SourceDir = folder->string();
  RemoveEnabled = true;
  UpdateCustomVisual();
}

void TForm_IPSettings3::RemoveClick() {
  if (files_ != nullptr) files_->Data.SourceDir.clear();
  RemoveEnabled = false;
  UpdateCustomVisual();
}

// Keeps a fixed order: both checks, the port record, the generated firewall and L2TP files, then
// the SSL and files parts. A refusal can come only before the first store.
bool TForm_IPSettings3::OkClick() {
  // Nothing is stored or regenerated before the address passes: a later
  // Cancel must find the configuration as it was.
  if (!IsValidIPv4(PeerAddress)) {
    host_.ShowError(IllegalIpAddressText, ErrorCaption);
    return false;
  }
  // A port that is no number, or does not fit the record's 16 bits
  // (70000 would be 4464), is refused rather than stored as something else.
  const std::optional<int32_t> tcp_port = TryStrToInt(Trimmed(TcpPort));
  if (!tcp_port || *tcp_port < 0 || *tcp_port > 0xFFFF) {
    host_.ShowError(IllegalPortText, ErrorCaption);
    return false;
  }
  Port& port = ThePort();
  port.InterfaceName = InterfaceName;
  port.SetGprsIdText(GprsId);
  port.UseDeviceId = UseDeviceId ? 1 : 0;
  port.TcpIp.SetIpText(PeerAddress);
  if (host_.LinuxConf != nullptr) {
    TIPv4_Network network;
    host_.LinuxConf->GetInterfaceNetwork(InterfaceName, network);
    // This form has no mask field, so the mask comes from the chosen interface. A negative result
    // means no usable mask, and the port keeps its earlier bit count.
    const int bits = NetmaskToPrefixLen(network.MaskText);
    if (bits >= 0) port.TcpIp.SetNetmaskBits(static_cast<uint8_t>(bits));
  }
  port.TcpIp.SetTcpPort(static_cast<uint16_t>(*tcp_port));
  port.TcpIp.SetGatewayText(InterfaceAddress);
  Http.SaveToPort(port);
  port.Ssl = EnableSsl ? 1 : 0;
  port.GenKeyAndCert = GenKeyAndCert ? 1 : 0;
  host_.Changed();

  if (host_.LinuxConf != nullptr) host_.LinuxConf->GenerateFirewall();
  // The L2TP files follow the ports, so the port must hold its new values by now.
  if (host_.GenerateL2TPFiles) host_.GenerateL2TPFiles();
  if (ssl_ != nullptr) {
    ssl_->Data.Port = PortFieldNumber();
    // With the device key in use, or SSL off, the part must not keep a certificate of its own; the
    // texts are emptied before ApplyData passes them on.
    if (GenKeyAndCert || !EnableSsl) {
      ssl_->Data.CertText.clear();
      ssl_->Data.KeyText.clear();
    }
    ssl_->ApplyData();
  }
  if (files_ != nullptr) {
    files_->Data.Port = PortFieldNumber();
    files_->ApplyData();
    // Judged after ApplyData, from the part's own folder and not the buffer. A folder without a
    // single byte in it counts as no custom content.
    port.CustomContent = !files_->SourceDir.empty() && DirectorySize(files_->SourceDir, true) > 0 ? 1 : 0;
  }
  // Comes after both parts are applied, so that the tab reads their final state.
  if (host_.RefreshLinuxConf) host_.RefreshLinuxConf();
  return true;
}

}  // namespace setup
