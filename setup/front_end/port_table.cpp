#include "setup/front_end/port_table.h"

#include <algorithm>
#include <charconv>

#include "setup/linux_config/text_blocks.h"
#include "setup/model/port.h"
#include "setup/model/product_settings.h"
#include "setup/model/setup_data.h"

namespace setup {

namespace {

using F = TPortField;

constexpr uint8_t ProtoIecUp = 0;
constexpr uint8_t ProtoWebServer = 14;
constexpr uint8_t ProtoGprs = 17;
constexpr uint8_t ProtoTransparent = 18;
constexpr uint8_t ProtoIecSetup = 20;
constexpr uint8_t ProtoNone = 22;
constexpr uint8_t ProtoSms = 26;
constexpr uint8_t Proto61850 = 13;

bool TcpIpMode(uint8_t mode) { return mode >= 3 && mode <= 5; }

const TPortFieldSet AllFields = TPortFieldSet::Span(F::gw_pfProtocol, F::gw_pfComment);

bool ParseNumber(std::string_view text, int64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

bool OneLine(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// The port zone "localtime" is the device's own zone, in any case.
bool IsLocaltime(std::string_view text) { return SameTextNoCase(text, "localtime"); }

}  // namespace

std::string PortFieldCaption(TPortField field, uint8_t model) {
  if (field == F::gw_pfPortLinkAddress && model == 0) return "Port Link Address";
  return std::string(PortFieldTitles[field]);
}

TPortFieldSet PortModelFieldSet(uint8_t model, int generation) {
  if (model == 5 || model == 6) return AllFields.Without({F::gw_pfAllowRouting, F::gw_pfModemChatFile});
  if (generation == 5)
    return AllFields
        .Without({F::gw_pfModemChatFile, F::gw_pfTcpIP, F::gw_pfPortLinkAddressLength,
                  F::gw_pfCauseOfTransmissionLength, F::gw_pfAllowRouting})
        .Without(TPortFieldSet::Span(F::gw_pfReplaceEventhrs, F::gw_pfTimezone));
  if (generation == 6) return AllFields.Without(F::gw_pfAllowRouting);
  return AllFields;
}

int GpsPortNumber(const TGWSetupData& setup) {
  TGeneralConf& g = *setup.General;
  if (!g.EnableGPS) return 0;
  const uint8_t model = setup.GetModelType();
  switch (g.GetGpsPort()) {
    case 1: return 3;
    case 2: return model == 2 ? 4 : 5;
    case 3: return (model == 2 || model == 5 || model == 6) ? 1 : 0;
    default: return 0;
  }
}

TPortFieldSet PortFieldMask(const TGWSetupData& setup, int number) {
  const Port* p = setup.GetPort(number - 1);
  if (p == nullptr || number < 1 || number > setup.PortCount()) return {};
  TPortFieldSet m = PortModelFieldSet(setup.GetModelType(), setup.GetGeneration());
  if (number == GpsPortNumber(setup)) return {};
  const uint8_t proto = p->Protocol;
  if (proto % 2 == 1)
    m = m.Without({F::gw_pfPortLinkAddress, F::gw_pfPortLinkAddressLength, F::gw_pfIECPortASDUAddress,
                   F::gw_pfLengthOfASDUAddress, F::gw_pfIECObjectLength, F::gw_pfUpProtocolSubVersion,
                   F::gw_pfAllowRouting, F::gw_pfTimeSettings, F::gw_pfAllowTimeSync,
                   F::gw_pfControlTakeOverDOobjAddr, F::gw_pfControlTakeOverDIobjAddr});
  if (TcpIpMode(p->CommMode))
    m = m.Without({F::gw_pfBaudRate, F::gw_pfParity, F::gw_pfStopBit, F::gw_pfDataBits});
  else
    m = m.Without(F::gw_pfTcpIP);
  if (proto == ProtoWebServer) m = {F::gw_pfProtocol, F::gw_pfTcpIP};
  m = proto == ProtoGprs ? m.With(F::gw_pfModemChatFile) : m.Without(F::gw_pfModemChatFile);
  if (proto == ProtoTransparent)
    m = {F::gw_pfProtocol,           F::gw_pfBaudRate, F::gw_pfParity,          F::gw_pfStopBit, F::gw_pfDataBits,
         F::gw_pfCommunicationMode, F::gw_pfTcpIP,    F::gw_pfPortLinkAddress, F::gw_pfComment};
  if (proto == ProtoIecUp && p->UpProtocolSubVersion != 0) {
    m = m.Without(F::gw_pfPortLinkAddressLength);
    if (p->UpProtocolSubVersion == 3) m = m.Without(F::gw_pfPortLinkAddress);
  }
  if (proto == ProtoSms) m = {F::gw_pfProtocol, F::gw_pfTcpIP, F::gw_pfComment};
  if (proto != ProtoIecUp || p->UpProtocolSubVersion > 1) m = m.Without(F::gw_pfCauseOfTransmissionLength);
  if (proto == ProtoNone) return {F::gw_pfProtocol};
  return m.With(F::gw_pfComment);
}

std::string CommModeText(uint8_t model, int generation, int number, uint8_t mode) {
  std::string text(CommModeNames[mode]);
  if (((generation == 6 && (number == 1 || number == 5)) || (generation == 5 && number == 8)) && mode <= 1)
    text = mode == 0 ? "RS422" : "RS485";
  if (generation == 6 && number == 1) {
    if (model == 1 && mode <= 1) text = mode == 0 ? "RS422/485" : "RS485";
    if (model == 3 || model == 4) text = std::string(CommModeNames[mode]);
  }
  if ((number == 1 || number == 5) && (model == 2 || model == 5 || model == 6) && mode == 0) text = "No Control";
  return text;
}

const std::vector<std::string>& BaudRateTexts() {
  static const std::vector<std::string> t = {"300",   "600",    "1200",   "2400",   "4800",
                                             "9600",  "19200",  "38400",  "57600",  "115200",
                                             "230400", "460800", "500000", "576000", "921600"};
  return t;
}
const std::vector<std::string>& ParityTexts() {
  static const std::vector<std::string> t = {"None", "Odd", "Even"};
  return t;
}
const std::vector<std::string>& StopBitTexts() {
  static const std::vector<std::string> t = {"1", "2"};
  return t;
}
const std::vector<std::string>& DataBitTexts() {
  static const std::vector<std::string> t = {"8", "7"};
  return t;
}
const std::vector<std::string>& SubVersionTexts() {
  static const std::vector<std::string> t = {"101 ub", "101 b", "103", "104"};
  return t;
}

std::string DefaultPortComment(const Port& port, int number) {
  return port.Protocol == ProtoWebServer ? "WebServer" : "Port" + std::to_string(number);
}

bool PortCommentBad(TGWSetupData& setup, int number) {
  Port* p = setup.GetPort(number - 1);
  if (p == nullptr) return false;
  bool duplicate = false;
  for (int i = 0; i < setup.PortCount(); ++i)
    if (i != number - 1 && setup.GetPort(i) != nullptr && setup.GetPort(i)->Comment == p->Comment) duplicate = true;
  p->CommentDuplicate = duplicate ? 1 : 0;
  return duplicate || p->Comment.find('.') != std::string::npos || !OneLine(p->Comment);
}

std::string PortCellText(TGWSetupData& setup, int number, TPortField field) {
  Port* p = setup.GetPort(number - 1);
  if (p == nullptr) return {};
  const auto pick = [](const std::vector<std::string>& list, int i) { return i >= 0 && i < static_cast<int>(list.size()) ? list[static_cast<size_t>(i)] : std::string(); };
  const auto bytes = [](int n) { return n == 1 ? std::string("1 Byte") : std::to_string(n) + " Bytes"; };
  switch (field) {
    case F::gw_pfProtocol:
      return number == GpsPortNumber(setup) ? "GPS" : std::string(PortProtocolNames[p->Protocol]);
    case F::gw_pfBaudRate: return pick(BaudRateTexts(), p->Baud - 1);
    case F::gw_pfParity: return pick(ParityTexts(), p->Parity);
    case F::gw_pfStopBit: return pick(StopBitTexts(), p->StopBits);
    case F::gw_pfDataBits: return pick(DataBitTexts(), p->DataBits);
    case F::gw_pfModemChatFile: return p->GetChatFile().empty() ? "-" : "+";
    case F::gw_pfCommunicationMode:
      return CommModeText(setup.GetModelType(), setup.GetGeneration(), number, p->CommMode);
    case F::gw_pfTcpIP:
      if (p->Protocol == ProtoSms) return p->Sms.PhoneNumber.empty() ? "Add Phone" : p->Sms.PhoneNumber;
      if (p->Protocol == Proto61850) return p->TcpIp.GetIpText();
      return p->TcpIp.GetEndpointText();
    case F::gw_pfPollingAnsweringDelay: return std::to_string(p->PollDelay);
    case F::gw_pfPortLinkAddress: return std::to_string(p->LinkAddr);
    case F::gw_pfPortLinkAddressLength: return bytes(p->LinkAddrLen);
    case F::gw_pfIECPortASDUAddress: return std::to_string(p->AsduAddr);
    case F::gw_pfLengthOfASDUAddress: return bytes(p->AsduAddrLen);
    case F::gw_pfIECObjectLength: return bytes(p->ObjAddrLen);
    case F::gw_pfCauseOfTransmissionLength: return std::to_string(p->GetCotLength());
    case F::gw_pfUpProtocolSubVersion:
      if (p->Protocol == ProtoIecUp || p->Protocol == ProtoIecSetup) {
        if (p->UpProtocolSubVersion > 3) p->UpProtocolSubVersion = 0;
        return SubVersionTexts()[p->UpProtocolSubVersion];
      }
      return std::to_string(p->UpProtocolSubVersion);
    case F::gw_pfAllowRouting: return std::string(NoYesNames[p->AllowRouting ? 1 : 0]);
    case F::gw_pfQueryTimeout: return std::to_string(p->QueryTimeout);
    case F::gw_pfFailedQueryCountfordisablingcontr: return std::to_string(p->TOCount);
    case F::gw_pfQueryIntervalforRetryBalmode: return std::to_string(p->DisableTO);
    case F::gw_pfSupressEcho: return std::string(NoYesNames[p->SuppressEcho ? 1 : 0]);
    case F::gw_pfReplaceEventhrs: return std::string(NoYesNames[p->ResetEventHours ? 1 : 0]);
    case F::gw_pfTimeSettings: return std::string(TimeTagShortNames[p->TimeType]);
    case F::gw_pfAllowTimeSync: return std::string(NoYesNames[p->AllowTimeSync ? 1 : 0]);
    case F::gw_pfControlTakeOverDOobjAddr: return std::to_string(p->ControlTakeoverDO);
    case F::gw_pfControlTakeOverDIobjAddr: return std::to_string(p->ControlTakeoverDI);
    case F::gw_pfTimezone: return p->TimeZone;
    case F::gw_pfComment:
      if (p->Comment.empty()) p->SetComment(DefaultPortComment(*p, number));
      return p->Comment;
    default: return {};
  }
}

std::vector<uint8_t> AllowedPortProtocols(const TGWSetupData& setup, const TProductConfSettings& product, int number) {
  std::vector<uint8_t> codes;
  switch (setup.GetModelType()) {
    case 0: codes = {0, 1, 3, 7, 9, 11}; break;
    case 1:
    case 2:
    case 3:
    case 4: codes = {0, 1, 2, 3, 9, 11, 13, 14, 17, 18, 20, 22, 25}; break;
    case 5: codes = {0, 1, 2, 3, 9, 11, 14, 18, 20, 22, 25, 26}; break;
    case 6: codes = {0, 1, 18, 22, 25, 26}; break;
    default: codes = {0, 1, 2, 3, 7, 9, 11, 13, 14, 15, 17, 18, 20, 22, 23, 25, 26}; break;
  }
  int web_port = 0;
  for (int i = 0; i < setup.PortCount(); ++i)
    if (setup.GetPort(i) != nullptr && setup.GetPort(i)->Protocol == ProtoWebServer && web_port == 0) web_port = i + 1;
  std::erase_if(codes, [&](uint8_t c) -> bool {
    if (c == Proto61850) return !product.HasFeature(TProductFeature::pfIec61850);
    if (c == ProtoWebServer) return web_port != 0 && web_port != number;
    if (c == ProtoGprs) return number > 13;
    return false;
  });
  return codes;
}

std::vector<uint8_t> AllowedCommModes(uint8_t model, int generation, int number) {
  std::vector<uint8_t> modes;
  for (uint8_t m = 0; m <= 5; ++m) {
    bool ok = true;
    if (m == 0) ok = number <= 13;
    if (m == 1 && generation == 6) ok = (number == 1 || number == 2 || number == 5) && !(number == 1 && (model == 3 || model == 4));
    if (m == 2) ok = number == 2;
    if (model == 3 || model == 5 || model == 6) {
      if (m == 0) ok = number <= 4;
      if (m == 1 || m == 2) ok = false;
    }
    if (model == 1 && number == 1) ok = m == 0;
    if (model == 2) ok = (m == 0 && number <= 12) || m >= 3;
    if (ok) modes.push_back(m);
  }
  return modes;
}

bool PortFieldLimits(const Port& port, TPortField field, TPortLimits& l) {
  switch (field) {
    case F::gw_pfPollingAnsweringDelay:
    case F::gw_pfQueryTimeout: l = {0, 65535, 5}; return true;
    case F::gw_pfPortLinkAddress: l = port.LinkAddrLen == 2 ? TPortLimits{0, 65535, 5} : TPortLimits{0, 255, 3}; return true;
    case F::gw_pfIECPortASDUAddress:
      l = port.AsduAddrLen == 2 ? TPortLimits{0, 65535, 5} : TPortLimits{0, 255, 3};
      return true;
    case F::gw_pfCauseOfTransmissionLength: l = {1, 2, 1}; return true;
    case F::gw_pfFailedQueryCountfordisablingcontr: l = {1, 255, 3}; return true;
    case F::gw_pfQueryIntervalforRetryBalmode: l = {0, 255, 3}; return true;
    case F::gw_pfUpProtocolSubVersion: l = {0, 65535, 5}; return true;
    case F::gw_pfControlTakeOverDOobjAddr:
    case F::gw_pfControlTakeOverDIobjAddr: l = {0, 16777215, 8}; return true;
    default: return false;
  }
}

void StorePortSpin(Port& p, TPortField field, int64_t v) {
  switch (field) {
    case F::gw_pfPollingAnsweringDelay: p.PollDelay = static_cast<uint16_t>(v); break;
    case F::gw_pfPortLinkAddress: p.LinkAddr = static_cast<uint16_t>(v); break;
    case F::gw_pfIECPortASDUAddress: p.AsduAddr = static_cast<uint16_t>(v); break;
    case F::gw_pfCauseOfTransmissionLength: p.SetCotLength(static_cast<uint8_t>(v)); break;
    case F::gw_pfUpProtocolSubVersion: p.SetUpProtocolSubVersion(static_cast<uint16_t>(v)); break;
    case F::gw_pfQueryTimeout: p.QueryTimeout = static_cast<uint16_t>(v); break;
    case F::gw_pfFailedQueryCountfordisablingcontr: p.TOCount = static_cast<uint8_t>(v); break;
    case F::gw_pfQueryIntervalforRetryBalmode: p.DisableTO = static_cast<uint8_t>(v); break;
    case F::gw_pfControlTakeOverDOobjAddr: p.ControlTakeoverDO = static_cast<int32_t>(v); break;
    case F::gw_pfControlTakeOverDIobjAddr: p.ControlTakeoverDI = static_cast<int32_t>(v); break;
    default: break;
  }
}

bool StorePortNumber(Port& port, TPortField field, std::string_view text) {
  TPortLimits l;
  if (field == F::gw_pfUpProtocolSubVersion || !PortFieldLimits(port, field, l)) return false;
  if (text.empty()) text = field == F::gw_pfFailedQueryCountfordisablingcontr ? "1" : "0";
  int64_t v = 0;
  if (!ParseNumber(text, v) || v < l.Min || v > l.Max) return false;
  StorePortSpin(port, field, v);
  return true;
}

std::string CommentHint(bool repeats, std::string_view comment) {
  std::string hint;
  if (repeats) hint += "Colored: Repeating comment.";
  if (comment.find('.') != std::string_view::npos) {
    if (!hint.empty()) hint += "\r\n";
    hint += "Colored: Dot in the comment.";
  }
  return hint;
}

bool AnyModemCallout(const TGWSetupData& setup) {
  for (int i = 0; i < setup.PortCount(); ++i)
    if (setup.GetPort(i) != nullptr && setup.GetPort(i)->CommMode == 2) return true;
  return false;
}

TPortComboResult StorePortCombo(TGWSetupData& setup, int number, TPortField field, int index, int object) {
  TPortComboResult r;
  Port* p = setup.GetPort(number - 1);
  if (p == nullptr || index < 0) return r;
  const bool was_tcp = TcpIpMode(p->CommMode);
  const uint8_t model = setup.GetModelType();
  switch (field) {
    case F::gw_pfProtocol: {
      const auto code = static_cast<uint8_t>(object);
      if (code == ProtoWebServer && setup.PortTemplate(2) != nullptr) {
        // The template's settings, the port's own place kept.
        const uint8_t kind = p->PortKind, place = p->Number;
        p->CopyFrom(*setup.PortTemplate(2));
        p->PortKind = kind;
        p->Number = place;
      }
      p->SetProtocol(code);
      p->IsUpper = code % 2 == 0 ? 1 : 0;
      if (p->TcpIp.GetTcpPort() == 0) p->TcpIp.SetTcpPort(2404);
      if (model == 5 || model == 6) {
        p->QueryTimeout = code == ProtoIecUp ? 60000 : 500;
        p->DisableTO = code == ProtoIecUp ? 250 : 20;
      }
      if ((code == ProtoIecUp || code == ProtoIecSetup) && p->UpProtocolSubVersion > 3) p->UpProtocolSubVersion = 0;
      r.LinuxChanged = was_tcp || TcpIpMode(p->CommMode);
      break;
    }
    case F::gw_pfCommunicationMode: {
      const bool callout_before = AnyModemCallout(setup);
      p->SetCommMode(static_cast<uint8_t>(object));
      if (p->TcpIp.GetTcpPort() == 0) p->TcpIp.SetTcpPort(2404);
      r.ForbidCallingChanged = callout_before != AnyModemCallout(setup);
      r.LinuxChanged = was_tcp || TcpIpMode(p->CommMode);
      break;
    }
    case F::gw_pfBaudRate: p->Baud = static_cast<uint8_t>(index + 1); break;
    case F::gw_pfParity: p->Parity = static_cast<uint8_t>(index); break;
    case F::gw_pfStopBit: p->StopBits = static_cast<uint8_t>(index); break;
    case F::gw_pfDataBits: p->DataBits = static_cast<uint8_t>(index); break;
    case F::gw_pfPortLinkAddressLength:
      p->LinkAddrLen = static_cast<uint8_t>(index + 1);
      if (p->LinkAddrLen == 1 && p->LinkAddr > 255) p->LinkAddr = 255;
      break;
    case F::gw_pfLengthOfASDUAddress:
      p->AsduAddrLen = static_cast<uint8_t>(index + 1);
      // A one-byte ASDU address cannot hold more: clipped as the link
      // address is, instead of being written as another address.
      if (p->AsduAddrLen == 1 && p->AsduAddr > 255) p->AsduAddr = 255;
      break;
    case F::gw_pfIECObjectLength: p->ObjAddrLen = static_cast<uint8_t>(index + 1); break;
    case F::gw_pfUpProtocolSubVersion: p->SetUpProtocolSubVersion(static_cast<uint16_t>(index)); break;
    case F::gw_pfAllowRouting: p->AllowRouting = static_cast<uint8_t>(index); break;
    case F::gw_pfSupressEcho: p->SuppressEcho = static_cast<uint8_t>(index); break;
    case F::gw_pfReplaceEventhrs: p->ResetEventHours = static_cast<uint8_t>(index); break;
    case F::gw_pfAllowTimeSync: p->SetAllowTimeSync(static_cast<uint8_t>(index)); break;
    case F::gw_pfTimeSettings: p->SetTimeType(static_cast<uint8_t>(object)); break;
    default: break;
  }
  return r;
}

bool StorePortTimeZone(Port& port, std::string_view text, bool valid) {
  (void)valid;
  if (text.find("##") != std::string_view::npos || !OneLine(text)) return false;
  port.TimeZone = IsLocaltime(text) ? "localtime" : std::string(text);
  return true;
}

bool StorePortComment(Port& port, std::string_view text) {
  if (!OneLine(text)) return false;
  port.SetComment(text);
  return true;
}

}  // namespace setup

namespace setup {

// ------------------------------------------------------------ TPortTableModel

TPortTableModel::TPortTableModel(THooks hooks) : Hooks(std::move(hooks)) {}

void TPortTableModel::Build(TGWSetupData* setup, const TProductConfSettings* product) {
  if (RepaintSink()) RepaintSink()->BeginLayoutChange();
  setup_ = product != nullptr ? setup : nullptr;
  product_ = product;
  rows_.clear();
  if (setup_ != nullptr)
    for (TPortField f : PortModelFieldSet(setup_->GetModelType(), setup_->GetGeneration()).Members()) rows_.push_back(f);
  if (RepaintSink()) RepaintSink()->EndLayoutChange();
}

int TPortTableModel::ColCount() const { return std::max(2, (setup_ != nullptr ? setup_->PortCount() : 0) + 1); }

TPortField TPortTableModel::PortRowField(int row) const {
  return row >= 1 && row <= static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(row - 1)] : TPortField::gw_pfEmpty;
}

Port* TPortTableModel::PortOfColumn(int col) const {
  return setup_ != nullptr && col >= 1 && col <= setup_->PortCount() ? setup_->GetPort(col - 1) : nullptr;
}

bool TPortTableModel::InMask(int row, int col) const {
  return PortOfColumn(col) != nullptr && PortFieldMask(*setup_, col).Contains(PortRowField(row));
}

std::string TPortTableModel::CellText(int row, int col) {
  if (!EventsAttached() || setup_ == nullptr) return {};
  if (row == 0) return col == 0 ? std::string() : "Port " + std::to_string(col);
  if (col == 0) return PortFieldCaption(PortRowField(row), setup_->GetModelType());
  if (PortOfColumn(col) == nullptr) return {};
  return PortCellText(*setup_, col, PortRowField(row));
}

TCellColors TPortTableModel::CellColors(int row, int col) {
  if (row == 0 || col == 0) return {};
  if (setup_ == nullptr || setup_->PortCount() == 0) return {clBtnFace, clNone};
  Port* p = PortOfColumn(col);
  if (p == nullptr) return {clBtnFace, clBtnFace};
  const TPortField f = PortRowField(row);
  TCellColors c{clWhite, clNone};
  if (!InMask(row, col)) c = {clBtnFace, f == TPortField::gw_pfComment ? clNone : clBtnFace};
  else if (f == TPortField::gw_pfComment && PortCommentBad(*setup_, col)) c.Back = clYellow;
  else if (f == TPortField::gw_pfTimezone && Hooks.ZoneValid && !Hooks.ZoneValid(p->TimeZone)) c.Text = clRed;
  else if (f == TPortField::gw_pfTimeSettings && p->TimeType >= 5) c.Text = clRed;
  else if (f == TPortField::gw_pfTcpIP && !p->InterfaceName.empty()) {
    std::vector<std::string> names;
    setup_->GetInterfaceList(names);
    if (std::find(names.begin(), names.end(), p->InterfaceName) == names.end()) c.Text = clRed;
  }
  if (f == TPortField::gw_pfProtocol) c.Text = clNone;
  return c;
}

bool TPortTableModel::IsCellDisabled(int col, int row) {
  const TCellColors c = CellColors(row, col);
  return c.Back == clBtnFace || c.Text == clBtnFace;
}

bool TPortTableModel::CanEditCell(int row, int col) {
  if (setup_ == nullptr || setup_->PortCount() == 0 || row < 1 || col < 1) return false;
  const TPortField f = PortRowField(row);
  if (f == TPortField::gw_pfTcpIP || f == TPortField::gw_pfModemChatFile) return false;
  return !IsCellDisabled(col, row);
}

TEditorProps TPortTableModel::EditorProps(int row, int col) {
  TEditorProps e;
  Port* p = PortOfColumn(col);
  if (p == nullptr || !CanEditCell(row, col)) return e;
  const TPortField f = PortRowField(row);
  const uint8_t model = setup_->GetModelType();
  const int gen = setup_->GetGeneration();
  const auto list = [&e](const std::vector<std::string>& items, int selected) {
    e.Kind = TEditorType::edComboList;
    e.Items = items;
    e.ItemIndex = selected;
  };
  const std::vector<std::string> bytes2 = {"1 Byte", "2 Bytes"};
  const std::vector<std::string> no_yes = {"No", "Yes"};
  switch (f) {
    case TPortField::gw_pfProtocol: {
      list({}, -1);
      e.DropDownCount = 14;
      for (uint8_t code : AllowedPortProtocols(*setup_, *product_, col)) {
        e.Items.emplace_back(PortProtocolNames[code]);
        e.ItemObjects.push_back(code);
        if (code == p->Protocol) e.ItemIndex = static_cast<int>(e.Items.size()) - 1;
      }
      break;
    }
    case TPortField::gw_pfBaudRate: list(BaudRateTexts(), p->Baud - 1); break;
    case TPortField::gw_pfParity: list(ParityTexts(), p->Parity); break;
    case TPortField::gw_pfStopBit: list(StopBitTexts(), p->StopBits); break;
    case TPortField::gw_pfDataBits: list(DataBitTexts(), p->DataBits); break;
    case TPortField::gw_pfCommunicationMode:
      list({}, -1);
      for (uint8_t m : AllowedCommModes(model, gen, col)) {
        e.Items.push_back(CommModeText(model, gen, col, m));
        e.ItemObjects.push_back(m);
        if (m == p->CommMode) e.ItemIndex = static_cast<int>(e.Items.size()) - 1;
      }
      break;
    case TPortField::gw_pfPortLinkAddressLength: list(bytes2, p->LinkAddrLen - 1); break;
    case TPortField::gw_pfLengthOfASDUAddress: list(bytes2, p->AsduAddrLen - 1); break;
    case TPortField::gw_pfIECObjectLength: list({"1 Byte", "2 Bytes", "3 Bytes"}, p->ObjAddrLen - 1); break;
    case TPortField::gw_pfAllowRouting: list(no_yes, p->AllowRouting ? 1 : 0); break;
    case TPortField::gw_pfSupressEcho: list(no_yes, p->SuppressEcho ? 1 : 0); break;
    case TPortField::gw_pfReplaceEventhrs: list(no_yes, p->ResetEventHours ? 1 : 0); break;
    case TPortField::gw_pfAllowTimeSync: list(no_yes, p->AllowTimeSync ? 1 : 0); break;
    case TPortField::gw_pfTimeSettings:
      list({"With Short Time if got with time tag", "With Long Time if got with time tag"},
           p->TimeType == 3 ? 0 : p->TimeType == 4 ? 1 : -1);
      e.ItemObjects = {3, 4};
      break;
    case TPortField::gw_pfTimezone: {
      e.Kind = TEditorType::edComboEdit;
      e.Items = {"localtime"};
      if (Hooks.Zones)
        for (std::string& z : Hooks.Zones()) e.Items.push_back(std::move(z));
      for (size_t i = 0; i < e.Items.size(); ++i) {
        e.ItemObjects.push_back(static_cast<int>(i));
        if (e.Items[i] == p->TimeZone) e.ItemIndex = static_cast<int>(i);
      }
      e.Text = p->TimeZone;
      break;
    }
    case TPortField::gw_pfUpProtocolSubVersion:
      if (p->Protocol == 0 || p->Protocol == 20) {
        list(SubVersionTexts(), p->UpProtocolSubVersion <= 3 ? p->UpProtocolSubVersion : 0);
        break;
      }
      [[fallthrough]];
    default: {
      TPortLimits l;
      if (PortFieldLimits(*p, f, l)) {
        e.Kind = TEditorType::edSpinEdit;
        e.Min = l.Min;
        e.Max = l.Max;
        e.Digits = l.Digits;
      } else if (f == TPortField::gw_pfComment) {
        e.Kind = TEditorType::edNormal;
        e.MaxLength = 100;
      }
      break;
    }
  }
  if (e.Kind != TEditorType::edComboEdit) e.Text = CellText(row, col);
  return e;
}

void TPortTableModel::Changed(int col) {
  RepaintColumn(col);
  if (RepaintSink()) RepaintSink()->SizeColumns();
  if (Hooks.Changed) Hooks.Changed();
}

bool TPortTableModel::CellValidate(int row, int col, std::string& value) {
  Port* p = PortOfColumn(col);
  if (p == nullptr || !EventsAttached()) return true;
  const TPortField f = PortRowField(row);
  if (f == TPortField::gw_pfComment) {
    if (!StorePortComment(*p, value)) return false;
    Changed(col);
    return true;
  }
  if (f == TPortField::gw_pfTimezone) {
    // The zone's editable combo commits its text here: the item it names,
    // if any, decides as a choice from the list would.
    const TEditorProps e = EditorProps(row, col);
    const auto item = std::find(e.Items.begin(), e.Items.end(), value);
    const int index = item == e.Items.end() ? -1 : static_cast<int>(item - e.Items.begin());
    return ZoneEntered(row, col, value, index);
  }
  TPortLimits l;
  if (!PortFieldLimits(*p, f, l) || f == TPortField::gw_pfUpProtocolSubVersion) return true;
  if (!StorePortNumber(*p, f, value)) return false;
  Changed(col);
  return true;
}

TEditFeedback TPortTableModel::EditChange(int row, int col, const std::string& value) {
  Port* p = PortOfColumn(col);
  if (p == nullptr || !EventsAttached() || PortRowField(row) != TPortField::gw_pfComment) return {};
  if (!StorePortComment(*p, value)) return {clYellow};
  RepaintRow(row);
  if (Hooks.Changed) Hooks.Changed();
  return {PortCommentBad(*setup_, col) ? clYellow : clWhite};
}

void TPortTableModel::ComboSelected(int row, int col, const std::string& text, int index) {
  Port* p = PortOfColumn(col);
  if (p == nullptr || !EventsAttached()) return;
  const TPortField f = PortRowField(row);
  if (f == TPortField::gw_pfTimezone) {
    ZoneEntered(row, col, text, index);
    return;
  }
  const TEditorProps e = EditorProps(row, col);
  const int object = index >= 0 && index < static_cast<int>(e.ItemObjects.size()) ? e.ItemObjects[static_cast<size_t>(index)] : index;
  const TPortComboResult r = StorePortCombo(*setup_, col, f, index, object);
  if (r.LinuxChanged && Hooks.LinuxChanged) Hooks.LinuxChanged();
  if (r.ForbidCallingChanged && Hooks.ForbidCalling) Hooks.ForbidCalling(AnyModemCallout(*setup_));
  Changed(col);
}

bool TPortTableModel::ZoneEntered(int /*row*/, int col, const std::string& text, int index) {
  Port* p = PortOfColumn(col);
  if (p == nullptr || zone_dialog_open_) return true;
  std::string zone = text;
  if (index < 0 && !IsLocaltime(text) && Hooks.ZoneDialog) {
    // A zone the list does not know is made in the time-zone dialog,
    // which starts from the port's zone; Cancel keeps that zone. The
    // editor losing focus to the dialog commits again: that commit is
    // ignored.
    zone = p->TimeZone;
    zone_dialog_open_ = true;
    const bool ok = Hooks.ZoneDialog(zone);
    zone_dialog_open_ = false;
    if (!ok) {
      RepaintColumn(col);
      return true;
    }
  }
  // A listed zone, "localtime" in any case, or a text the zone check
  // judges (red until it is mended).
  if (!StorePortTimeZone(*p, zone, Hooks.ZoneValid && Hooks.ZoneValid(zone))) return false;
  Changed(col);
  return true;
}

void TPortTableModel::SpinClick(int row, int col, int64_t value) {
  Port* p = PortOfColumn(col);
  if (p == nullptr || !EventsAttached()) return;
  StorePortSpin(*p, PortRowField(row), value);
  Changed(col);
}

bool TPortTableModel::CellChanging(int /*old_row*/, int /*old_col*/, int new_row, int new_col) {
  if (!EventsAttached() || new_row < 1 || new_col < 1) return true;
  return InMask(new_row, new_col) && !IsCellDisabled(new_col, new_row);
}

void TPortTableModel::ClickCell(int row, int col) {
  if (!EventsAttached() || !InMask(row, col) || !Hooks.OpenDialog) return;
  const TPortField f = PortRowField(row);
  if (f != TPortField::gw_pfTcpIP && f != TPortField::gw_pfModemChatFile) return;
  if (Hooks.OpenDialog(col - 1, f)) Changed(col);
}

std::string TPortTableModel::GridHint(int row, int col) {
  Port* p = PortOfColumn(col);
  if (p == nullptr || PortRowField(row) != TPortField::gw_pfComment) return {};
  PortCommentBad(*setup_, col);
  return CommentHint(p->CommentDuplicate != 0, p->Comment);
}

}  // namespace setup
