/*
 * Moves the general settings into the dialog's text fields and back. Loading passes the stored
 * values through the same change handlers that typing uses, so loaded text gets the same clipping,
 * correction and validity flags. Accepting converts the fields again, writes them to the settings
 * and then reports the change to the host.
 */
#include "setup/link_dialogs/tcp_ip_form_model.h"

#include "setup/link_dialogs/link_field_rules.h"
#include "setup/model/general_conf.h"
#include "setup/model/ipv4_checks.h"
#include "setup/model/setup_data.h"

namespace setup {

void TtcpIpForm::LoadFields() {
  const TGeneralConf& general = *host_.SetupData->General;
  ConfiguredAs = general.IpConfigured;
  IpChanged(general.InterfaceIp);
  GwChanged(general.GatewayIp);
  MaskBitsChanged(std::to_string(general.NetMaskBitCount));
  PortChanged(std::to_string(general.EthernetPort));
}

void TtcpIpForm::FormShow() {
  const bool gen5 = host_.SetupData->GetGeneration() == 5;
  GroupCaption = gen5 ? Gen5GroupCaption : Gen6GroupCaption;
  NotUsedVisible = gen5;
  PortVisible = gen5;
  GwVisible = !gen5;
  LoadFields();
  // Taken after LoadFields, so it holds the stored choice, which CancelClick puts back.
  remembered_not_used_ = !ConfiguredAs;
}

void TtcpIpForm::IpChanged(const std::string& text) {
  IpAddress = text.substr(0, IpMaxLength);
  IpValid = AddressFieldLooksValid(IpAddress);
}

void TtcpIpForm::GwChanged(const std::string& text) {
  GwIpAddress = text;
  GwValid = AddressFieldLooksValid(text);
}

void TtcpIpForm::MaskBitsChanged(const std::string& text) {
  const int bits = MaskBitsOfText(text);
  // The converted number replaces the typed text, so field and label come from one value: 24 shows
  // 255.255.255.0.
  MaskBits = std::to_string(bits);
  MaskLabel = PrefixLenToNetmask(bits);
}

void TtcpIpForm::PortChanged(const std::string& text) { Port = CorrectedTcpPortText(text); }

bool TtcpIpForm::OkClick() {
  // Checked also while "Not Used" is selected, as the dialog always has.
  if (!SystemParserAccepts(IpAddress)) {
    host_.ShowError(IllegalIpAddressText, ErrorCaption);
    return false;
  }
  TGeneralConf& general = *host_.SetupData->General;
  general.IpConfigured = ConfiguredAs;
  general.InterfaceIp = ConfiguredAs ? WithoutBlanks(IpAddress) : "0.0.0.0";
  general.SetGatewayIp(GwIpAddress);
  general.NetMaskBitCount = static_cast<uint8_t>(MaskBitsOfText(MaskBits));
  general.EthernetPort = TcpPortOfText(Port);
  host_.Changed();
  return true;
}

void TtcpIpForm::CancelClick() {
  LoadFields();
  ConfiguredAs = !remembered_not_used_;
}

}  // namespace setup
