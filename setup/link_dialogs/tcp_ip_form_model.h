#pragma once
// The older "Tcp/Ip Settings" dialog (TtcpIpForm): the device's own
// Ethernet address, mask, TCP port and gateway in the general settings,
// for the models without the newer network dialogs. GUI thread only.

#include <string>

#include "setup/link_dialogs/link_dialog_host.h"

namespace setup {

class TtcpIpForm {
 public:
  static constexpr const char* Caption = "Tcp/Ip Settings";
  static constexpr const char* Gen5GroupCaption = "IEC 104 Ethernet IP Address Configuration";
  static constexpr const char* Gen6GroupCaption = "Ethernet IP Address Configuration";
  static constexpr size_t IpMaxLength = 20;

  explicit TtcpIpForm(const TLinkDialogHost& host) : host_(host) {}

  // --- fields ---
  bool ConfiguredAs = false;  // else "Not Used"
  std::string IpAddress;
  std::string MaskBits = "24";
  std::string MaskLabel = "255.255.255.0";
  std::string Port = "2048";
  std::string GwIpAddress;
  bool IpValid = true;
  bool GwValid = true;
  // --- layout by generation ---
  std::string GroupCaption = Gen6GroupCaption;
  bool NotUsedVisible = false;
  bool PortVisible = false;
  bool GwVisible = true;
  bool AddressFieldsEnabled() const { return ConfiguredAs; }

  void FormShow();
  void IpChanged(const std::string& text);
  void GwChanged(const std::string& text);
  // Typing or leaving: the field may be rewritten.
  void MaskBitsChanged(const std::string& text);
  void PortChanged(const std::string& text);
  // True when the dialog closes.
  bool OkClick();
  void CancelClick();

 private:
  void LoadFields();
  const TLinkDialogHost& host_;
  bool remembered_not_used_ = true;
};

}  // namespace setup
