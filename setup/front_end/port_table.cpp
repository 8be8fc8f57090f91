/*
 * Describes the ports of a device as a grid with one row per setting and one column per port. The
 * Rows table holds, for each setting, the functions that give its text, editor, allowed numbers,
 * colours and storing. TPortTableModel passes the grid's events to them, and PortFieldMask decides
 * which settings apply to a port. A list choice goes from ComboSelected through StorePortCombo to
 * the row's Choose, whose result tells which hooks to call before the column is repainted. Port
 * numbers and grid columns count from 1, while GetPort counts from 0, hence the many "number - 1".
 */
#include "setup/front_end/port_table.h"

#include <algorithm>

#include "setup/linux_config/text_blocks.h"
#include "setup/model/port.h"
#include "setup/model/product_settings.h"
#include "setup/model/setup_data.h"

namespace setup {

namespace {

using F = TPortField;

// Modes 3 to 5 use the network settings, the others the serial ones. PortFieldMask swaps the two
// kinds of field by this test, and the two Choose functions use it to report LinuxChanged.
bool TcpIpMode(uint8_t mode) { return mode >= 3 && mode <= 5; }

// The port zone "localtime" is the device's own zone, in any case.
bool IsLocaltime(std::string_view text) { return SameTextNoCase(text, "localtime"); }

// The QBK models have rows of their own; the others go by generation.
uint8_t PortFamily(uint8_t model, int generation) {
  // Tested before the generation, so the generation of a QBK model has no influence. The result is
  // a bit that callers test against a row's Families.
  if (model == ModelQBKC || model == ModelQBK0) return pfQbk;
  // Any generation other than 5 is treated as generation 6.
  return generation == 5 ? pfGen5 : pfGen6;
}

}  // namespace

// Model 0 has its own title for the link address; the other titles come from the row table.
std::string PortFieldCaption(TPortField field, uint8_t model) {
  if (field == F::gw_pfPortLinkAddress && model == 0) return "Port Link Address";
  return std::string(PortFieldRow(field).Caption);
}

// A row belongs to the model when its Families share a bit with the model's family. A row with no
// family bits is therefore left out for every model.
TPortFieldSet PortModelFieldSet(uint8_t model, int generation) {
  TPortFieldSet set;
  for (const TPortFieldRow& row : PortFields())
    if ((row.Products.Families & PortFamily(model, generation)) != 0) set = set.With(row.Field);
  return set;
}

// Turns the GPS setting into the number of the port it occupies. 0 means no port, which matches
// none because ports count from 1. Setting 2, for example, gives port 4 on model 2 and port 5 on
// the other models.
int GpsPortNumber(const TGWSetupData& setup) {
  TGeneralConf& g = *setup.General;
  if (!g.EnableGPS) return 0;
  const uint8_t model = setup.GetModelType();
  switch (g.GetGpsPort()) {
    case 1: return 3;
    case 2: return model == 2 ? 4 : 5;
    // Setting 3 takes port 1 on models 2, 5 and 6; elsewhere it occupies no port, as if GPS were
    // off.
    case 3: return (model == 2 || model == 5 || model == 6) ? 1 : 0;
    default: return 0;
  }
}

// Starts from the model's fields and narrows them by protocol, mode and sub-version. The order of
// the steps matters: some of them replace the whole set, which discards what earlier steps
// decided, and later steps may add to or trim the replacement. An empty set means that nothing
// applies to the port.
TPortFieldSet PortFieldMask(const TGWSetupData& setup, int number) {
  const Port* p = setup.GetPort(number - 1);
  if (p == nullptr || number < 1 || number > setup.PortCount()) return {};
  TPortFieldSet m = PortModelFieldSet(setup.GetModelType(), setup.GetGeneration());
  // The port used by GPS has no settings of its own, so BaseColors greys its whole column, comment
  // included.
  if (number == GpsPortNumber(setup)) return {};
  const uint8_t proto = p->Protocol;
  // Odd codes are the protocols that ChooseProtocol stores with IsUpper 0. They lose the
  // upper-side addressing, time and control take-over fields.
  if (proto % 2 == 1)
    m = m.Without({F::gw_pfPortLinkAddress, F::gw_pfPortLinkAddressLength, F::gw_pfIECPortASDUAddress,
                   F::gw_pfLengthOfASDUAddress, F::gw_pfIECObjectLength, F::gw_pfUpProtocolSubVersion,
                   F::gw_pfAllowRouting, F::gw_pfTimeSettings, F::gw_pfAllowTimeSync,
                   F::gw_pfControlTakeOverDOobjAddr, F::gw_pfControlTakeOverDIobjAddr});
  // Serial and TCP/IP settings exclude each other here: modes 3 to 5 drop the four serial fields,
  // the other modes drop the TCP/IP field.
  if (TcpIpMode(p->CommMode))
    m = m.Without({F::gw_pfBaudRate, F::gw_pfParity, F::gw_pfStopBit, F::gw_pfDataBits});
  else
    m = m.Without(F::gw_pfTcpIP);
  // An assignment, not a trim: the TCP/IP field is back even if the step above removed it for a
  // serial mode.
  if (proto == ProtocolWebServer) m = {F::gw_pfProtocol, F::gw_pfTcpIP};
  // From here on the protocol alone decides about the chat file, whatever the model's set said.
  m = proto == ProtocolGprsModem ? m.With(F::gw_pfModemChatFile) : m.Without(F::gw_pfModemChatFile);
  // A fixed set that names both the serial fields and TCP/IP, so both stay usable whichever mode
  // the port has.
  if (proto == ProtocolTransparent)
    m = {F::gw_pfProtocol,           F::gw_pfBaudRate, F::gw_pfParity,          F::gw_pfStopBit, F::gw_pfDataBits,
         F::gw_pfCommunicationMode, F::gw_pfTcpIP,    F::gw_pfPortLinkAddress, F::gw_pfComment};
  // Sub-version 0 keeps both link address fields. Sub-versions 1 to 3 lose the length, and 3,
  // shown as "104", loses the address as well.
  if (proto == ProtocolIecSlave && p->UpProtocolSubVersion != 0) {
    m = m.Without(F::gw_pfPortLinkAddressLength);
    if (p->UpProtocolSubVersion == 3) m = m.Without(F::gw_pfPortLinkAddress);
  }
  if (proto == ProtocolSms) m = {F::gw_pfProtocol, F::gw_pfTcpIP, F::gw_pfComment};
  // The length of the cause of transmission stays for an IEC slave of sub-version 0 or 1, the two
  // "101" entries of SubVersionTexts.
  if (proto != ProtocolIecSlave || p->UpProtocolSubVersion > 1) m = m.Without(F::gw_pfCauseOfTransmissionLength);
  // Tested last so that no earlier step leaves a field on an unused port. Just the protocol can be
  // chosen there, and not even the comment is offered.
  if (proto == ProtocolNone) return {F::gw_pfProtocol};
  // Puts the comment back for the sets that were replaced above without it, such as the web
  // server's.
  return m.With(F::gw_pfComment);
}

// The name of a mode depends on the port's hardware, so one code can read differently from port to
// port. The tests run from general to special and a later one overrides an earlier one. Mode 0 on
// port 1 of a generation 6 model 1 first becomes "RS422" and then "RS422/485".
std::string CommModeText(uint8_t model, int generation, int number, uint8_t mode) {
  std::string text(CommModeNames[mode]);
  if (((generation == 6 && (number == 1 || number == 5)) || (generation == 5 && number == 8)) && mode <= 1)
    text = mode == 0 ? "RS422" : "RS485";
  if (generation == 6 && number == 1) {
    if (model == 1 && mode <= 1) text = mode == 0 ? "RS422/485" : "RS485";
    // Models 3 and 4 take back the general name that the test above replaced for port 1.
    if (model == 3 || model == 4) text = std::string(CommModeNames[mode]);
  }
  // Does not ask for the generation and comes last, so on these models it also wins over "RS422".
  if ((number == 1 || number == 5) && (model == 2 || model == 5 || model == 6) && mode == 0) text = "No Control";
  return text;
}

// The order is part of the stored format: the baud code is the position plus one. "9600" is at
// position 5 and is stored as 6. New rates may only be appended.
const std::vector<std::string>& BaudRateTexts() {
  static const std::vector<std::string> t = {"300",   "600",    "1200",   "2400",   "4800",
                                             "9600",  "19200",  "38400",  "57600",  "115200",
                                             "230400", "460800", "500000", "576000", "921600"};
  return t;
}
// The position is the stored code: 0 none, 1 odd, 2 even. Reordering would change the meaning of
// existing configurations.
const std::vector<std::string>& ParityTexts() {
  static const std::vector<std::string> t = {"None", "Odd", "Even"};
  return t;
}
// Code 0 is one stop bit and code 1 is two, so the code is not the number shown.
const std::vector<std::string>& StopBitTexts() {
  static const std::vector<std::string> t = {"1", "2"};
  return t;
}
// Eight bits come first because code 0 stands for them; code 1 stands for seven.
const std::vector<std::string>& DataBitTexts() {
  static const std::vector<std::string> t = {"8", "7"};
  return t;
}
// The position is the sub-version number of the IEC protocols. PortFieldMask relies on 3 being
// "104" and on 0 and 1 being the "101" forms.
const std::vector<std::string>& SubVersionTexts() {
  static const std::vector<std::string> t = {"101 ub", "101 b", "103", "104"};
  return t;
}

std::string DefaultPortComment(const Port& port, int number) {
  return port.Protocol == ProtocolWebServer ? "WebServer" : "Port" + std::to_string(number);
}

// The duplicate checks compare these shown texts, not the stored ones. If port 3 has no comment
// and port 5 is given "Port3", the two count as repeating.
std::string ShownPortComment(const Port& port, int number) {
  return port.Comment.empty() ? DefaultPortComment(port, number) : port.Comment;
}

// Judges the stored comment as it is shown: it is bad when another port shows the same text, when
// it has a dot or when OneLine rejects it. As a side effect it refreshes the port's
// CommentDuplicate, which covers repetition alone and which GridHint reads right after the call.
bool PortCommentBad(TGWSetupData& setup, int number) {
  Port* p = setup.GetPort(number - 1);
  if (p == nullptr) return false;
  const std::string shown = ShownPortComment(*p, number);
  bool duplicate = false;
  for (int i = 0; i < setup.PortCount(); ++i)
    if (i != number - 1 && setup.GetPort(i) != nullptr && ShownPortComment(*setup.GetPort(i), i + 1) == shown)
      duplicate = true;
  p->CommentDuplicate = duplicate ? 1 : 0;
  return duplicate || shown.find('.') != std::string::npos || !OneLine(shown);
}

// Takes the model's list of codes and then strikes out those that the product, the other ports or
// the port number rule out. The order of the list is the order in the drop-down.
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
  // The number of the first port that runs the web server, or 0 when none does.
  int web_port = 0;
  for (int i = 0; i < setup.PortCount(); ++i)
    if (setup.GetPort(i) != nullptr && setup.GetPort(i)->Protocol == ProtocolWebServer && web_port == 0) web_port = i + 1;
  std::erase_if(codes, [&](uint8_t c) -> bool {
    if (c == Protocol61850Master) return !product.HasFeature(TProductFeature::pfIec61850);
    // One web server per device: once a port has it, the choice stays on that port and disappears
    // from the others.
    if (c == ProtocolWebServer) return web_port != 0 && web_port != number;
    // The modem is offered on ports 1 to 13.
    if (c == ProtocolGprsModem) return number > 13;
    return false;
  });
  return codes;
}

// Each mode starts as allowed and the rules run in order, a later rule replacing the answer of an
// earlier one. On a generation 6 model 1, port 2 gets all six modes, while port 14 fails the tests
// for 0, 1 and 2 and keeps 3, 4 and 5.
std::vector<uint8_t> AllowedCommModes(uint8_t model, int generation, int number) {
  std::vector<uint8_t> modes;
  for (uint8_t m = 0; m <= 5; ++m) {
    bool ok = true;
    if (m == 0) ok = number <= 13;
    if (m == 1 && generation == 6) ok = (number == 1 || number == 2 || number == 5) && !(number == 1 && (model == 3 || model == 4));
    if (m == 2) ok = number == 2;
    // These models have serial mode 0 on the first four ports and neither mode 1 nor 2; the
    // network modes stay as they were.
    if (model == 3 || model == 5 || model == 6) {
      if (m == 0) ok = number <= 4;
      if (m == 1 || m == 2) ok = false;
    }
    // Also takes the network modes away: port 1 of model 1 is left with mode 0 alone.
    if (model == 1 && number == 1) ok = m == 0;
    // Replaces all answers above for model 2: mode 0 up to port 12, the network modes on every
    // port, never 1 or 2.
    if (model == 2) ok = (m == 0 && number <= 12) || m >= 3;
    if (ok) modes.push_back(m);
  }
  return modes;
}

// Gives one line for each reason the cell is coloured, with CR LF between them when both apply,
// and an empty text when neither does.
std::string CommentHint(bool repeats, std::string_view comment) {
  std::string hint;
  if (repeats) hint += "Colored: Repeating comment.";
  if (comment.find('.') != std::string_view::npos) {
    if (!hint.empty()) hint += "\r\n";
    hint += "Colored: Dot in the comment.";
  }
  return hint;
}

// Mode 2 is the modem call-out. ChooseMode asks this before and after a change to see whether the
// answer for the whole device has flipped.
bool AnyModemCallout(const TGWSetupData& setup) {
  for (int i = 0; i < setup.PortCount(); ++i)
    if (setup.GetPort(i) != nullptr && setup.GetPort(i)->CommMode == 2) return true;
  return false;
}

// Refuses a text with "##" or one that OneLine rejects, and then leaves the port's zone as it was.
// The verdict in `valid` does not stop the storing: an unknown zone is kept, and the row's Marks
// shows it in red.
bool StorePortTimeZone(Port& port, std::string_view text, bool valid) {
  (void)valid;
  if (text.find("##") != std::string_view::npos || !OneLine(text)) return false;
  // Any spelling such as "LocalTime" is stored in lower case, so that the exact comparison with
  // the list's first item finds it.
  port.TimeZone = IsLocaltime(text) ? "localtime" : std::string(text);
  return true;
}

// Repeated comments and comments with a dot are stored all the same; they are just coloured. A
// refused text leaves the old comment in place.
bool StorePortComment(Port& port, std::string_view text) {
  if (!OneLine(text)) return false;
  port.SetComment(text);
  return true;
}


// The same judgement as PortCommentBad for a text that is not stored yet. It writes no
// CommentDuplicate, so it can run during typing without touching the configuration.
bool PortCommentWouldBeBad(const TGWSetupData& setup, int number, std::string_view text) {
  if (text.find('.') != std::string_view::npos || !OneLine(text)) return true;
  for (int i = 0; i < setup.PortCount(); ++i)
    if (i != number - 1 && setup.GetPort(i) != nullptr && ShownPortComment(*setup.GetPort(i), i + 1) == text)
      return true;
  return false;
}

// ------------------------------------------------------------ the fields

namespace {

constexpr uint8_t Gen6AndQbk = pfGen6 | pfQbk;
// The largest number that fits in three bytes, which is why its editors allow eight digits.
constexpr int32_t MaxTakeoverAddress = 16777215;

// Position 0 stands for time type 3 and position 1 for type 4; the row's ItemObjects make that
// translation.
const std::vector<std::string> TimeChoices = {"With Short Time if got with time tag",
                                              "With Long Time if got with time tag"};

// A code outside the list gives an empty text instead of a bad access. Baud code 0, for instance,
// becomes position -1 and a blank cell.
std::string Pick(const std::vector<std::string>& list, int i) {
  return i >= 0 && i < static_cast<int>(list.size()) ? list[static_cast<size_t>(i)] : std::string();
}
std::string BytesText(int n) { return n == 1 ? std::string("1 Byte") : std::to_string(n) + " Bytes"; }

void List(TEditorProps& props, const std::vector<std::string>& items, int selected) { props.List(items, selected); }

constexpr auto Whole = TCellRange::Whole;

// An address of the length the port gives it.
TCellRange AddressOfLength(uint8_t length) { return length == 2 ? Whole(0, 65535, 5) : Whole(0, 255, 3); }

// Text, Editor and ChooseProtocol all ask this one test whether the sub-version is a list position
// or a plain number, so that they agree on its meaning.
bool IecSubVersionList(const Port& p) { return p.Protocol == ProtocolIecSlave || p.Protocol == ProtocolIecSetup; }

// A "No"/"Yes" list of a byte of the port.
template <uint8_t Port::*Field>
constexpr TPortFieldRow NoYesRow(TPortField field, uint8_t families) {
  // The member is a template argument so that the lambdas need no capture. Any non-zero byte reads
  // as "Yes", while a choice stores exactly 0 or 1.
  return {.Field = field,
          .Caption = PortFieldTitles[field],
          .Products = InFamilies(families),
          .Text = [](TPortCell& c) { return NoYes[c.Record.*Field ? 1 : 0]; },
          .Editor = [](TPortCell& c, TEditorProps& p) { List(p, NoYes, c.Record.*Field ? 1 : 0); },
          .Choose =
              [](TPortCell& c, int index, int, std::string_view) {
                c.Record.*Field = static_cast<uint8_t>(index);
                return TPortComboResult{};
              }};
}

// One of the serial settings' lists: the code is the position plus `base`.
template <uint8_t Port::*Field, const std::vector<std::string>& (*Items)(), int Base>
constexpr TPortFieldRow SerialRow(TPortField field) {
  // Base is subtracted for showing and added again for storing, so both directions must use the
  // same value. With Base 1, code 6 selects position 5, and choosing position 5 stores 6.
  return {.Field = field,
          .Caption = PortFieldTitles[field],
          .Text = [](TPortCell& c) { return Pick(Items(), c.Record.*Field - Base); },
          .Editor = [](TPortCell& c, TEditorProps& p) { List(p, Items(), c.Record.*Field - Base); },
          .Choose =
              [](TPortCell& c, int index, int, std::string_view) {
                c.Record.*Field = static_cast<uint8_t>(index + Base);
                return TPortComboResult{};
              }};
}

// A whole number of the port.
template <class Value, Value Port::*Field>
constexpr TPortFieldRow NumberRow(TPortField field, uint8_t families, TCellRange (*range)(const Port&)) {
  // Set narrows the number without a check of its own, so the range passed in must fit Value: at
  // most 255 for a uint8_t member. The range is a function of the port because an address limit
  // depends on the port's address length.
  return {.Field = field,
          .Caption = PortFieldTitles[field],
          .Products = InFamilies(families),
          .Text = [](TPortCell& c) { return std::to_string(c.Record.*Field); },
          .Range = range,
          .Set = [](Port& p, int64_t v) { p.*Field = static_cast<Value>(v); }};
}

// Stores the chosen protocol and brings the settings that depend on it into line. The code comes
// from `object`, since the position in a filtered list says nothing about the protocol.
TPortComboResult ChooseProtocol(TPortCell& c, int, int object, std::string_view) {
  TPortComboResult r;
  Port& p = c.Record;
  // Read before anything changes, because the template copied below can bring another mode with
  // it.
  const bool was_tcp = TcpIpMode(p.CommMode);
  const auto code = static_cast<uint8_t>(object);
  if (code == ProtocolWebServer && c.Setup->PortTemplate(2) != nullptr) {
    // The template's settings, the port's own place kept.
    const uint8_t kind = p.PortKind, place = p.Number;
    p.CopyFrom(*c.Setup->PortTemplate(2));
    p.PortKind = kind;
    p.Number = place;
  }
  // Must follow the template copy, which would otherwise overwrite the chosen protocol.
  p.SetProtocol(code);
  // Even codes are the upper-side protocols, the counterpart of the odd test in PortFieldMask.
  p.IsUpper = code % 2 == 0 ? 1 : 0;
  // 2404 is the registered TCP port of IEC 60870-5-104. A port number that is already set is kept.
  if (p.TcpIp.GetTcpPort() == 0) p.TcpIp.SetTcpPort(2404);
  const uint8_t model = c.Setup->GetModelType();
  if (model == ModelQBKC || model == ModelQBK0) {
    // On the QBK models each choice of a protocol resets both timing values, also when the user
    // had changed them: 60000 and 250 for an IEC slave, 500 and 20 for the rest.
    p.QueryTimeout = code == ProtocolIecSlave ? 60000 : 500;
    p.DisableTO = code == ProtocolIecSlave ? 250 : 20;
  }
  // Another protocol may have left a larger number, which has no entry in the list; a 7 becomes 0,
  // "101 ub".
  if (IecSubVersionList(p) && p.UpProtocolSubVersion > 3) p.UpProtocolSubVersion = 0;
  // True when the port used TCP/IP before or uses it now, so leaving the network is reported as
  // well as joining it.
  r.LinuxChanged = was_tcp || TcpIpMode(p.CommMode);
  return r;
}

// Stores the chosen mode and reports what the change means beyond this port.
TPortComboResult ChooseMode(TPortCell& c, int, int object, std::string_view) {
  TPortComboResult r;
  Port& p = c.Record;
  const bool was_tcp = TcpIpMode(p.CommMode);
  const bool callout_before = AnyModemCallout(*c.Setup);
  p.SetCommMode(static_cast<uint8_t>(object));
  if (p.TcpIp.GetTcpPort() == 0) p.TcpIp.SetTcpPort(2404);
  // Reports a change only when the answer for all ports flips. Moving the sole call-out port to
  // another mode does so; adding a second call-out port does not.
  r.ForbidCallingChanged = callout_before != AnyModemCallout(*c.Setup);
  r.LinuxChanged = was_tcp || TcpIpMode(p.CommMode);
  return r;
}

// The one description of the fields: PortFieldRow looks them up here and PortModelFieldSet walks
// through them. A row without Choose is refused by StorePortCombo. The array's size must grow with
// each new row, since surplus entries do not compile.
const std::array<TPortFieldRow, 29> Rows = {{
    {.Field = F::gw_pfEmpty, .Caption = PortFieldTitles[F::gw_pfEmpty], .Products = InFamilies(0), .InPlace = false},
    {.Field = F::gw_pfProtocol, .Caption = PortFieldTitles[F::gw_pfProtocol],
     .Text =
         [](TPortCell& c) {
           // The port taken by GPS shows "GPS" whatever protocol is stored in it.
           return c.Number == GpsPortNumber(*c.Setup) ? std::string("GPS")
                                                     : std::string(PortProtocolNames[c.Record.Protocol]);
         },
     .Editor =
         [](TPortCell& c, TEditorProps& p) {
           List(p, {}, -1);
           p.DropDownCount = 14;
           // Without the product's settings the features cannot be asked, so the list stays empty.
           if (c.Product == nullptr) return;
           for (uint8_t code : AllowedPortProtocols(*c.Setup, *c.Product, c.Number)) {
             p.Items.emplace_back(PortProtocolNames[code]);
             // Kept in step with Items: ComboSelected turns the chosen position into this code.
             // The two differ because the allowed codes have gaps.
             p.ItemObjects.push_back(code);
             if (code == c.Record.Protocol) p.ItemIndex = static_cast<int>(p.Items.size()) - 1;
           }
         },
     .Choose = ChooseProtocol},
    // Baud codes 1..15: the position in the list plus one.
    SerialRow<&Port::Baud, BaudRateTexts, 1>(F::gw_pfBaudRate),
    SerialRow<&Port::Parity, ParityTexts, 0>(F::gw_pfParity),
    SerialRow<&Port::StopBits, StopBitTexts, 0>(F::gw_pfStopBit),
    SerialRow<&Port::DataBits, DataBitTexts, 0>(F::gw_pfDataBits),
    // Made in the chat file dialog a click opens.
    {.Field = F::gw_pfModemChatFile, .Caption = PortFieldTitles[F::gw_pfModemChatFile], .Products = InFamilies(pfGen6),
     .InPlace = false, .Text = [](TPortCell& c) { return std::string(c.Record.GetChatFile().empty() ? "-" : "+"); }},
    {.Field = F::gw_pfCommunicationMode, .Caption = PortFieldTitles[F::gw_pfCommunicationMode],
     .Text =
         [](TPortCell& c) {
           return CommModeText(c.Setup->GetModelType(), c.Setup->GetGeneration(), c.Number, c.Record.CommMode);
         },
     .Editor =
         [](TPortCell& c, TEditorProps& p) {
           List(p, {}, -1);
           const uint8_t model = c.Setup->GetModelType();
           const int generation = c.Setup->GetGeneration();
           for (uint8_t m : AllowedCommModes(model, generation, c.Number)) {
             p.Items.push_back(CommModeText(model, generation, c.Number, m));
             // The mode travels with its text, since a position is not a mode: on port 5 of model
             // 3 the first item is mode 3.
             p.ItemObjects.push_back(m);
             if (m == c.Record.CommMode) p.ItemIndex = static_cast<int>(p.Items.size()) - 1;
           }
         },
     .Choose = ChooseMode},
    // Set in the network, older TCP/IP or SMS dialog a click opens.
    {.Field = F::gw_pfTcpIP, .Caption = PortFieldTitles[F::gw_pfTcpIP], .Products = InFamilies(Gen6AndQbk), .InPlace = false,
     .Text =
         [](TPortCell& c) {
           const Port& p = c.Record;
           if (p.Protocol == ProtocolSms) return p.Sms.PhoneNumber.empty() ? std::string("Add Phone") : p.Sms.PhoneNumber;
           if (p.Protocol == Protocol61850Master) return p.TcpIp.GetIpText();
           return p.TcpIp.GetEndpointText();
         },
     .Marks =
         [](TPortCell& c, TCellColors& colors) {
           // An interface the device does not have.
           if (c.Record.InterfaceName.empty()) return;
           std::vector<std::string> names;
           c.Setup->GetInterfaceList(names);
           if (std::find(names.begin(), names.end(), c.Record.InterfaceName) == names.end()) colors.Text = clRed;
         }},
    NumberRow<uint16_t, &Port::PollDelay>(F::gw_pfPollingAnsweringDelay, pfEvery,
                                         [](const Port&) { return Whole(0, 65535, 5); }),
    NumberRow<uint16_t, &Port::LinkAddr>(F::gw_pfPortLinkAddress, pfEvery,
                                        [](const Port& p) { return AddressOfLength(p.LinkAddrLen); }),
    {.Field = F::gw_pfPortLinkAddressLength, .Caption = PortFieldTitles[F::gw_pfPortLinkAddressLength],
     .Products = InFamilies(Gen6AndQbk), .Text = [](TPortCell& c) { return BytesText(c.Record.LinkAddrLen); },
     .Editor = [](TPortCell& c, TEditorProps& p) { List(p, Bytes2, c.Record.LinkAddrLen - 1); },
     .Choose =
         [](TPortCell& c, int index, int, std::string_view) {
           c.Record.LinkAddrLen = static_cast<uint8_t>(index + 1);
           // A one-byte address ends at 255, so 300 is cut to 255. Going back to two bytes does
           // not restore the old address.
           if (c.Record.LinkAddrLen == 1 && c.Record.LinkAddr > 255) c.Record.LinkAddr = 255;
           return TPortComboResult{};
         }},
    NumberRow<uint16_t, &Port::AsduAddr>(F::gw_pfIECPortASDUAddress, pfEvery,
                                        [](const Port& p) { return AddressOfLength(p.AsduAddrLen); }),
    {.Field = F::gw_pfLengthOfASDUAddress, .Caption = PortFieldTitles[F::gw_pfLengthOfASDUAddress],
     .Text = [](TPortCell& c) { return BytesText(c.Record.AsduAddrLen); },
     .Editor = [](TPortCell& c, TEditorProps& p) { List(p, Bytes2, c.Record.AsduAddrLen - 1); },
     .Choose =
         [](TPortCell& c, int index, int, std::string_view) {
           c.Record.AsduAddrLen = static_cast<uint8_t>(index + 1);
           // A one-byte ASDU address cannot hold more: clipped as the link
           // address is, instead of being written as another address.
           if (c.Record.AsduAddrLen == 1 && c.Record.AsduAddr > 255) c.Record.AsduAddr = 255;
           return TPortComboResult{};
         }},
    {.Field = F::gw_pfIECObjectLength, .Caption = PortFieldTitles[F::gw_pfIECObjectLength],
     .Text = [](TPortCell& c) { return BytesText(c.Record.ObjAddrLen); },
     .Editor = [](TPortCell& c, TEditorProps& p) { List(p, Bytes3, c.Record.ObjAddrLen - 1); },
     .Choose =
         [](TPortCell& c, int index, int, std::string_view) {
           c.Record.ObjAddrLen = static_cast<uint8_t>(index + 1);
           return TPortComboResult{};
         }},
    {.Field = F::gw_pfCauseOfTransmissionLength, .Caption = PortFieldTitles[F::gw_pfCauseOfTransmissionLength],
     .Products = InFamilies(Gen6AndQbk), .Text = [](TPortCell& c) { return std::to_string(c.Record.GetCotLength()); },
     .Range = [](const Port&) { return Whole(1, 2, 1); },
     .Set = [](Port& p, int64_t v) { p.SetCotLength(static_cast<uint8_t>(v)); }},
    // The IEC sub-versions are a list; other protocols take a number.
    {.Field = F::gw_pfUpProtocolSubVersion, .Caption = PortFieldTitles[F::gw_pfUpProtocolSubVersion],
     .Text =
         [](TPortCell& c) {
           Port& p = c.Record;
           if (!IecSubVersionList(p)) return std::to_string(p.UpProtocolSubVersion);
           if (p.UpProtocolSubVersion > 3) p.UpProtocolSubVersion = 0;
           return SubVersionTexts()[p.UpProtocolSubVersion];
         },
     .Editor =
         [](TPortCell& c, TEditorProps& p) {
           // The IEC protocols get a list, which commits through Choose; the others get a number
           // field, which commits through Set. That is why this row has both.
           if (IecSubVersionList(c.Record))
             List(p, SubVersionTexts(), c.Record.UpProtocolSubVersion <= 3 ? c.Record.UpProtocolSubVersion : 0);
           else
             Whole(0, 65535, 5).Apply(p);
         },
     .Range = [](const Port&) { return Whole(0, 65535, 5); },
     .Set = [](Port& p, int64_t v) { p.SetUpProtocolSubVersion(static_cast<uint16_t>(v)); },
     .Choose =
         [](TPortCell& c, int index, int, std::string_view) {
           c.Record.SetUpProtocolSubVersion(static_cast<uint16_t>(index));
           return TPortComboResult{};
         }},
    NoYesRow<&Port::AllowRouting>(F::gw_pfAllowRouting, 0),
    NumberRow<uint16_t, &Port::QueryTimeout>(F::gw_pfQueryTimeout, pfEvery,
                                            [](const Port&) { return Whole(0, 65535, 5); }),
    // An empty text is one failed query.
    NumberRow<uint8_t, &Port::TOCount>(F::gw_pfFailedQueryCountfordisablingcontr, pfEvery,
                                      [](const Port&) {
                                        TCellRange r = Whole(1, 255, 3);
                                        r.Empty = 1;
                                        return r;
                                      }),
    NumberRow<uint8_t, &Port::DisableTO>(F::gw_pfQueryIntervalforRetryBalmode, pfEvery,
                                        [](const Port&) { return Whole(0, 255, 3); }),
    NoYesRow<&Port::SuppressEcho>(F::gw_pfSupressEcho, pfEvery),
    NoYesRow<&Port::ResetEventHours>(F::gw_pfReplaceEventhrs, Gen6AndQbk),
    {.Field = F::gw_pfTimeSettings, .Caption = PortFieldTitles[F::gw_pfTimeSettings], .Products = InFamilies(Gen6AndQbk),
     .Text = [](TPortCell& c) { return std::string(TimeTagShortNames[c.Record.TimeType]); },
     .Editor =
         [](TPortCell& c, TEditorProps& p) {
           List(p, TimeChoices, c.Record.TimeType == 3 ? 0 : c.Record.TimeType == 4 ? 1 : -1);
           // Choose stores these objects and not the position, so the second item stores type 4.
           // Any other stored type selects no item.
           p.ItemObjects = {3, 4};
         },
     .Choose =
         [](TPortCell& c, int, int object, std::string_view) {
           c.Record.SetTimeType(static_cast<uint8_t>(object));
           return TPortComboResult{};
         },
     .Marks =
         [](TPortCell& c, TCellColors& colors) {
           // Types from 5 upwards are not among the two choices and are marked for correction.
           if (c.Record.TimeType >= 5) colors.Text = clRed;
         }},
    {.Field = F::gw_pfAllowTimeSync, .Caption = PortFieldTitles[F::gw_pfAllowTimeSync], .Products = InFamilies(Gen6AndQbk),
     .Text = [](TPortCell& c) { return NoYes[c.Record.AllowTimeSync ? 1 : 0]; },
     .Editor = [](TPortCell& c, TEditorProps& p) { List(p, NoYes, c.Record.AllowTimeSync ? 1 : 0); },
     .Choose =
         [](TPortCell& c, int index, int, std::string_view) {
           c.Record.SetAllowTimeSync(static_cast<uint8_t>(index));
           return TPortComboResult{};
         }},
    NumberRow<int32_t, &Port::ControlTakeoverDO>(F::gw_pfControlTakeOverDOobjAddr, Gen6AndQbk,
                                                [](const Port&) { return Whole(0, MaxTakeoverAddress, 8); }),
    NumberRow<int32_t, &Port::ControlTakeoverDI>(F::gw_pfControlTakeOverDIobjAddr, Gen6AndQbk,
                                                [](const Port&) { return Whole(0, MaxTakeoverAddress, 8); }),
    // Typed zones the list does not know are made in the time-zone dialog
    // (the table's own commit).
    {.Field = F::gw_pfTimezone, .Caption = PortFieldTitles[F::gw_pfTimezone], .Products = InFamilies(Gen6AndQbk),
     .Text = [](TPortCell& c) { return c.Record.TimeZone; },
     .Editor =
         [](TPortCell& c, TEditorProps& p) {
           // A list that also takes typed text, because a zone need not be among the known ones.
           p.Kind = TEditorType::edComboEdit;
           p.Items = {"localtime"};
           if (c.Table && c.Table->Hooks.Zones)
             for (std::string& z : c.Table->Hooks.Zones()) p.Items.push_back(std::move(z));
           for (size_t i = 0; i < p.Items.size(); ++i) {
             p.ItemObjects.push_back(static_cast<int>(i));
             if (p.Items[i] == c.Record.TimeZone) p.ItemIndex = static_cast<int>(i);
           }
           // Set apart from ItemIndex so that a zone missing from the list is still shown in the
           // editor.
           p.Text = c.Record.TimeZone;
         },
     .Marks =
         [](TPortCell& c, TCellColors& colors) {
           // Without a ZoneValid hook nothing is marked, since there is then no judgement about
           // zones.
           if (c.Table && c.Table->Hooks.ZoneValid && !c.Table->Hooks.ZoneValid(c.Record.TimeZone)) colors.Text = clRed;
         }},
    {.Field = F::gw_pfComment, .Caption = PortFieldTitles[F::gw_pfComment],
     // Shown, never stored: a configuration saved unchanged is the file
     // it was read from, whatever the table showed meanwhile.
     .Text = [](TPortCell& c) { return ShownPortComment(c.Record, c.Number); },
     .Editor =
         [](TPortCell&, TEditorProps& p) {
           p.Kind = TEditorType::edNormal;
           p.MaxLength = 100;
         },
     .Store = [](TPortCell& c, std::string_view text) { return StorePortComment(c.Record, text); },
     .Feedback =
         [](TPortCell& c, std::string_view text) {
           // Judges the text passed in and not the stored comment, so the colour can follow an
           // edit that has not been stored.
           return PortCommentWouldBeBad(*c.Setup, c.Number, text) ? clYellow : clWhite;
         },
     .Marks =
         [](TPortCell& c, TCellColors& colors) {
           if (PortCommentBad(*c.Setup, c.Number)) colors.Back = clYellow;
         }},
}};

}  // namespace

std::span<const TPortFieldRow> PortFields() { return Rows; }

const TPortFieldRow& PortFieldRow(TPortField field) {
  return RecordFieldRow<TPortFieldRow>(PortFields(), field);
}

std::string PortCellText(TGWSetupData& setup, int number, TPortField field) {
  return RecordFieldText(PortFieldRow(field), setup.GetPort(number - 1), number, setup);
}

bool StorePortNumber(Port& port, TPortField field, std::string_view text) {
  return StoreRecordNumber(PortFieldRow(field), port, text);
}

// Answers an empty result, meaning that nothing changed, for a port that does not exist, a
// negative position or a field without a list. `object` is the item's code where the list carries
// codes, otherwise the position again.
TPortComboResult StorePortCombo(TGWSetupData& setup, int number, TPortField field, int index, int object) {
  Port* p = setup.GetPort(number - 1);
  const TPortFieldRow& row = PortFieldRow(field);
  if (p == nullptr || index < 0 || row.Choose == nullptr) return {};
  TPortCell cell{*p, number, &setup};
  return row.Choose(cell, index, object, {});
}

}  // namespace setup

namespace setup {

// ------------------------------------------------------------ TPortTableModel

TPortTableModel::TPortTableModel(THooks hooks) : Hooks(std::move(hooks)) {}

int TPortTableModel::RecordCount(const TGWSetupData& setup) { return setup.PortCount(); }
Port* TPortTableModel::RecordAt(TGWSetupData& setup, int index) { return setup.GetPort(index); }
uint8_t TPortTableModel::Family(const TGWSetupData& setup) {
  return PortFamily(setup.GetModelType(), setup.GetGeneration());
}

std::string TPortTableModel::HeaderText(int col) const { return col == 0 ? std::string() : "Port " + std::to_string(col); }

// Without a configuration the model counts as 0, which gives the title "Port Link Address".
std::string TPortTableModel::CaptionOf(const TPortFieldRow& row) const {
  return PortFieldCaption(row.Field, Setup() != nullptr ? Setup()->GetModelType() : 0);
}

// The pair is background and text colour. Giving both the same grey is what hides a value that
// does not apply.
TCellColors TPortTableModel::BaseColors(TPortCell& cell, TPortField field) const {
  TCellColors c{clWhite, clNone};
  // Settings that do not apply to the port are greyed, their values
  // hidden; the comment stays readable.
  if (!PortFieldMask(*cell.Setup, cell.Number).Contains(field))
    c = {clBtnFace, field == F::gw_pfComment ? clNone : clBtnFace};
  return c;
}

// The common end of every edit that was stored here. The whole column is repainted because one
// choice, such as the protocol, decides which other fields of the port apply.
void TPortTableModel::Changed(int col) {
  RepaintColumn(col);
  if (RepaintSink()) RepaintSink()->SizeColumns();
  if (Hooks.Changed) Hooks.Changed();
}

// Only the time zone is treated here; the other fields use the base table's commit. Without a port
// or attached events the text is accepted and nothing is stored.
bool TPortTableModel::CellValidate(int row, int col, std::string& value) {
  if (PortRowField(row) != F::gw_pfTimezone)
    return TRecordTable::CellValidate(row, col, value);
  if (PortOfColumn(col) == nullptr || !EventsAttached()) return true;
  // The zone's editable combo commits its text here: the item it names,
  // if any, decides as a choice from the list would.
  const TEditorProps e = EditorProps(row, col);
  // The comparison is exact. A text that is not found gets -1, which ZoneEntered takes as a zone
  // the list does not know.
  const auto item = std::find(e.Items.begin(), e.Items.end(), value);
  const int index = item == e.Items.end() ? -1 : static_cast<int>(item - e.Items.begin());
  return ZoneEntered(row, col, value, index);
}

// Stores a list choice, then tells the Linux and call-out hooks if they are concerned, and
// repaints last. The hooks therefore see the new settings.
void TPortTableModel::ComboSelected(int row, int col, const std::string& text, int index) {
  Port* p = PortOfColumn(col);
  if (p == nullptr || !EventsAttached()) return;
  const TPortField f = PortRowField(row);
  if (f == F::gw_pfTimezone) {
    ZoneEntered(row, col, text, index);
    return;
  }
  const TEditorProps e = EditorProps(row, col);
  // Lists without codes, such as No/Yes or parity, fall back to the position, which is the stored
  // value there or leads to it.
  const int object = index >= 0 && index < static_cast<int>(e.ItemObjects.size()) ? e.ItemObjects[static_cast<size_t>(index)] : index;
  const TPortComboResult r = StorePortCombo(*Setup(), col, f, index, object);
  if (r.LinuxChanged && Hooks.LinuxChanged) Hooks.LinuxChanged();
  // Asked again after the storing, so the hook receives the new state of the device.
  if (r.ForbidCallingChanged && Hooks.ForbidCalling) Hooks.ForbidCalling(AnyModemCallout(*Setup()));
  Changed(col);
}

// Shared by the typed commit and the list choice. It returns false only when the text is refused
// for storing; a cancelled dialog counts as handled and returns true.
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
    // Must be set before the dialog opens and cleared after it closes. Otherwise the commit caused
    // by the lost focus would open a second dialog from within the first.
    zone_dialog_open_ = true;
    const bool ok = Hooks.ZoneDialog(zone);
    zone_dialog_open_ = false;
    if (!ok) {
      // Replaces the typed text in the cell with the zone the port still has.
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

// Opens a dialog for the two fields that are not edited in the cell, TCP/IP and the modem chat
// file. A click on a greyed field does nothing.
void TPortTableModel::ClickCell(int row, int col) {
  const TPortField f = PortRowField(row);
  if (!EventsAttached() || PortOfColumn(col) == nullptr || !PortFieldMask(*Setup(), col).Contains(f) ||
      !Hooks.OpenDialog)
    return;
  if (f != F::gw_pfTcpIP && f != F::gw_pfModemChatFile) return;
  // The hook takes the port's index from 0, so column 1 passes 0. The column is refreshed only
  // when the hook returns true.
  if (Hooks.OpenDialog(col - 1, f)) Changed(col);
}

std::string TPortTableModel::GridHint(int row, int col) {
  Port* p = PortOfColumn(col);
  if (p == nullptr || PortRowField(row) != F::gw_pfComment) return {};
  // Called for its side effect: it brings CommentDuplicate up to date, as another port's comment
  // may have changed since the flag was last set.
  PortCommentBad(*Setup(), col);
  return CommentHint(p->CommentDuplicate != 0, ShownPortComment(*p, col));
}

}  // namespace setup
