/*
 * Builds the object that holds one device's Linux configuration and keeps its model and its file
 * texts in step. The constructor registers the fixed files from one table, then creates the parts,
 * which share the root's file list. ParseFiles moves data from file texts into the model; the
 * generate functions move it back, for modems by loading a template and replacing its values.
 * Reset runs both directions over fresh templates, so the order of its calls matters. The chat
 * readers serve twice: they fill Sim1 and Sim2, and they tell the chat generator which values a
 * template holds.
 */
#include "setup/linux_config/linux_conf.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "setup/linux_config/tunnel_value_checks.h"
#include "setup/model/setup_log.h"

namespace setup {

namespace {

constexpr std::string_view LinuxConfLog = "LINUX";

// One row of the table below. Field is a pointer to member, so the same row lets the constructor
// assign the file's pointer in its first step and set the file's mode in its last. Key is handed
// to AddFile; two rows may share one, as sim1_chat and sim2_chat do.
struct FixedFile {
  TLinuxConfFile* TLinuxConf::*Field;
  const char* Path;
  const char* Key;
  uint8_t Mode;
  bool Secret;
};

// The root's fixed files in field order; the firewall's alternative path
// and the secrets are set by the constructor.
constexpr FixedFile FixedFiles[] = {
    {&TLinuxConf::NtpConfFile, "etc\\ntp.conf", "NTPCONF", 1, false},
    {&TLinuxConf::NtpdDefaultsFile, "etc\\default\\ntpd", "NTPD", 1, false},
    {&TLinuxConf::SshdConfigFile, "etc\\sshd_config", "SSHDCONFIG", 1, false},
    {&TLinuxConf::SshConfigFile, "etc\\ssh_config", "SSHCONFIG", 1, false},
    {&TLinuxConf::TzFile, "etc\\TZ", "TZ", 1, false},
    {&TLinuxConf::FirewallFile, "etc\\init.d\\S39iptables", "S39IPTABLES", 1, false},
    {&TLinuxConf::ModemChatFile, "etc\\ppp\\peers\\modem_chat", "MODEMCHAT", 1, true},
    {&TLinuxConf::ZupInfoFile, "Zup\\zup.info.txt", "", 1, false},
    {&TLinuxConf::ZupConfFile, "Zup\\zup.conf.txt", "ZUPCONF", 1, false},
    {&TLinuxConf::Sim1ChatFile, "etc\\ppp\\peers\\sim1_chat", "SIM1CHAT", 1, true},
    {&TLinuxConf::Sim2ChatFile, "etc\\ppp\\peers\\sim2_chat", "SIM1CHAT", 1, true},
    {&TLinuxConf::LogConfFile, "usr\\local\\etc\\sarvo\\log-conf.xml", "LOGCONFXML", 0, false},
    {&TLinuxConf::SyslogdFile, "etc\\default\\syslogd", "SYSLOGD", 0, false},
    {&TLinuxConf::Sim1ChatNewFile, "etc\\ppp\\peers\\VUZ53\\sim1_chat", "VUZ53SIM1CHAT", 1, true},
    {&TLinuxConf::Sim2ChatNewFile, "etc\\ppp\\peers\\VUZ53\\sim2_chat", "VUZ53SIM1CHAT", 1, true},
    {&TLinuxConf::Sim1ConfFile, "etc\\ppp\\peers\\sim1.conf", "", 0, true},
    {&TLinuxConf::Sim2ConfFile, "etc\\ppp\\peers\\sim2.conf", "", 0, true},
    {&TLinuxConf::GpsConfFile, "etc\\sarvo-gps.conf", "", 0, false},
    {&TLinuxConf::CdmaChatFile, "etc\\ppp\\peers\\cdma_chat", "", 0, false},
    {&TLinuxConf::PppOptionsFile, "etc\\ppp\\options", "", 0, false},
    {&TLinuxConf::CdmaChapSecretsFile, "etc\\ppp\\chap-secrets-cdma", "", 0, true},
};

// The placeholder PIN of a SIM without one, commented out in sim<n>.conf.
constexpr std::string_view PlaceholderPin = "0000";

// Empty text is not a number here; without that test all_of would accept it.
bool IsAllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts an optional sign and 1 to 9 digits after trimming, and returns nullopt for the rest. The
// limit of 9 digits keeps stol from overflowing even where long has 32 bits: the largest value is
// 999999999.
std::optional<long> ParseInteger(std::string_view text) {
  std::string t = TrimText(text);
  if (t.empty()) return std::nullopt;
  size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (!IsAllDigits(std::string_view(t).substr(i)) || t.size() - i > 9) return std::nullopt;
  return std::stol(t);
}

// Drops double quotes wherever they stand, not just a surrounding pair; apostrophes stay.
std::string RemoveQuotes(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '"') out += c;
  return out;
}

}  // namespace

// ------------------------------------------------------------- value rules

bool IsValidApn(std::string_view apn) {
  // Empty text is refused here, so a caller for whom an empty APN means "none" has to test for
  // that first, as GenerateModemFiles does.
  if (apn.empty() || apn.size() > 100) return false;
  return std::all_of(apn.begin(), apn.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

bool IsValidPin(std::string_view pin) { return pin.size() >= 4 && pin.size() <= 8 && IsAllDigits(pin); }

// Items are joined in order. One with a quote or control character is left out with a warning, so
// no quote inside an item ever needs escaping. Example: the items a and "b c" (without the quotes)
// become a,"b c".
std::string CommaText(const TLines& items) {
  std::string text;
  bool first = true;
  for (const std::string& item : items) {
    if (item.find('"') != std::string::npos || HasControlChar(item)) {
      SetupLog().AddWarningFmt(LinuxConfLog, "list item dropped (quote or control character): %s", item.c_str());
      continue;
    }
    // The flag, not text.empty(), decides about the comma: an empty first item adds no text but
    // must still be followed by a separator.
    if (!first) text += ',';
    first = false;
    if (item.find_first_of(" ,") != std::string::npos)
      text += "\"" + item + "\"";
    else
      text += item;
  }
  return text;
}

// Runs of commas and blanks count as one separator and empty items vanish, so a,,b gives two items
// and an empty item written by CommaText does not come back. A quote opens a quoted item only at
// the item's start; elsewhere it is kept as a plain character.
TLines SplitCommaText(std::string_view text) {
  TLines items;
  size_t i = 0;
  // The cast keeps bytes from 0x80 up, such as UTF-8 letters, from comparing as negative and so as
  // blanks where char is signed.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (i < text.size()) {
    while (i < text.size() && (blank(text[i]) || text[i] == ',')) ++i;
    if (i >= text.size()) break;
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < text.size()) {
        if (text[i] == '"') {
          // Inside quotes a doubled quote stands for one quote character; a single one ends the
          // item. Without a closing quote the item runs to the end of the text.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      while (i < text.size() && !blank(text[i]) && text[i] != ',') item += text[i++];
    }
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

// ----------------------------------------------------------------- root

TLinuxConf::TLinuxConf(TGWSetupCData* setup_data) : TLinuxConfRoot(setup_data) {
  // Step 1: the fixed files.
  for (const FixedFile& f : FixedFiles) {
    TLinuxConfFile* file = AddFile(f.Path, f.Key);
    file->SetSecret(f.Secret);
    this->*(f.Field) = file;
  }
  FirewallFile->AddAltPath("etc\\init.d\\S82iptables");
  // Step 2: the lists with their first members (gone again at the reset).
  WebServerSSLs.push_back(std::make_unique<TLinuxConf_WebServerSSL>());
  WebServerFilesList.push_back(std::make_unique<TLinuxConf_WebServerFiles>());
  AddVPN(0);
  // Step 3: the parts.
  Network = std::make_unique<TLinuxConf_Network1>(*this);
  SNMP = std::make_unique<TLinuxConf_SNMP>(*this);
  // IPsec has to exist before L2TP, whose constructor takes it by reference.
  IPsec = std::make_unique<TLinuxConf_IPsec>(setup_data, *this);
  L2TP = std::make_unique<TLinuxConf_L2TP>(setup_data, *this, *IPsec);
  // Step 4: the modes.
  for (const FixedFile& f : FixedFiles) (this->*(f.Field))->SetMode(f.Mode);
}

TLinuxConf::~TLinuxConf() {
  // Parts first: their files leave the root's list while it still exists.
  VPNs.clear();
  // L2TP goes before IPsec because it holds a pointer to that part.
  L2TP.reset();
  IPsec.reset();
  SNMP.reset();
  Network.reset();
}

// Puts the model and files back to the defaults. Templates are loaded before anything is parsed,
// and what parsing yields for VPN clients and SIMs is then discarded. Pointers to VPN clients and
// web server parts taken before the call are invalid afterwards.
void TLinuxConf::Reset() {
  Network->Reset();
  Files.ReloadTemplates();
  {
    std::string text = FirewallFile->GetText();
    constexpr std::string_view Marker = "# GENERATION";
    // Removes the first marker only, and just the marker's own characters; the rest of its line
    // stays.
    const size_t at = text.find(Marker);
    if (at != std::string::npos) text.erase(at, Marker.size());
    FirewallFile->SetText(text);
  }
  TzFile->SetText(DefaultDeviceTimeZone);
  ReadZupConf();
  WriteZupConf();
  VPNs.clear();
  // A client numbered 0 exists while the files are parsed and is removed again by ClearVPNs below.
  AddVPN(0);
  ParseFiles();
  Sim1 = TLinuxConf_ChatFile{};
  Sim2 = TLinuxConf_ChatFile{};
  // Both SIMs were just set to empty values, so this empties their chat scripts and sim<n>.conf
  // files instead of leaving the template text in them.
  GenerateModemFiles();
  ClearVPNs();
  ClearWebServerSSLs();
  ClearWebServerFiles();
  // Mode decides: an automatic firewall script keeps the template text from above without the
  // marker, any other mode gets the off template.
  if (FirewallFile->Mode != FileModeAutomatic) FirewallFile->SetText(LoadTemplateText("S39IPTABLES_OFF", ModelOfSetupData));
  IPsec->Reset();
  L2TP->Reset();
}

void TLinuxConf::ParseFiles() {
  // The readers in their fixed order; the network piece's reader joins
  // through ReadNetwork.
  using Reader = void (TLinuxConf::*)();
  static constexpr Reader Readers[] = {&TLinuxConf::ReadVPNs, &TLinuxConf::ReadNtp, &TLinuxConf::ReadNetwork,
                                       &TLinuxConf::ReadModemSettings};
  for (Reader reader : Readers) (this->*reader)();
}

void TLinuxConf::GenerateNetworkFiles() { Network->GenerateFiles(); }

void TLinuxConf::ReadNetwork() { Network->ReadFiles(); }

// ------------------------------------------------------------ VPN clients

TLinuxConf_VPN* TLinuxConf::AddVPN(int32_t number) {
  // A negative number asks for the first free one. A number from 0 up is taken as given, without a
  // check whether another client already has it.
  if (number < 0) number = FirstFreeVPNNumber(0);
  VPNs.push_back(std::make_unique<TLinuxConf_VPN>(number, SetupData));
  return VPNs.back().get();
}

// Tries 0 to 1000 in turn: with 0, 1 and 3 in use the result is 2. The fallback is returned when
// all 1001 numbers are taken, so it may itself be in use.
int32_t TLinuxConf::FirstFreeVPNNumber(int32_t fallback) const {
  for (int32_t n = 0; n <= 1000; ++n) {
    const bool used = std::any_of(VPNs.begin(), VPNs.end(), [&](const auto& vpn) { return vpn->Number == n; });
    if (!used) return n;
  }
  return fallback;
}

// The index is the position in the list, not the client's Number; the two differ once clients have
// been removed.
TLinuxConf_VPN* TLinuxConf::GetVPN(int index) const {
  if (index < 0 || index >= static_cast<int>(VPNs.size())) return nullptr;
  return VPNs[static_cast<size_t>(index)].get();
}

TLinuxConf_VPN* TLinuxConf::VPNByInterface(std::string_view name) const {
  for (const auto& vpn : VPNs)
    if (vpn->InterfaceName() == name) return vpn.get();
  return nullptr;
}

void TLinuxConf::ReadVPNs() {
  for (const auto& vpn : VPNs)
    if (vpn->IsEnabled()) vpn->ReadFromFiles();
}

void TLinuxConf::ApplyVPNs() {
  // Erasing destroys the disabled clients, so pointers to them dangle and the indexes of later
  // clients shift. It comes first so that no files are generated for a client about to go.
  std::erase_if(VPNs, [](const auto& vpn) { return !vpn->IsEnabled(); });
  for (const auto& vpn : VPNs) vpn->GenerateFiles();
}

// --------------------------------------------------------- interface maps

void TLinuxConf::ListAllInterfaces(TLines& list) const {
  AppendInterfaces(list);
  for (const auto& vpn : VPNs)
    if (vpn->IsEnabled()) list.push_back(vpn->InterfaceName());
  // The names come from GeneratedLACs, so a LAC held only in LACs is not listed. Unit 2 gives
  // ppp2.
  for (int i = 0; i < L2TP->GeneratedLACs.Count(); ++i)
    list.push_back("ppp" + std::to_string(L2TP->GeneratedLACs.GetLAC(i)->Unit));
  // This return skips just the LNS users, which is why they must stay the last group in the
  // function.
  if (!L2TP->LNS->Enabled) return;
  for (const std::string& line : L2TP->LNS->Users) {
    TLinuxConf_L2TP_LNS_User user;
    if (!user.ParseLine(line)) continue;
    if (user.Address.empty() || user.Address == "*" || user.Name.empty()) continue;
    list.push_back(user.InterfaceName());
  }
}

void TLinuxConf::ListInterfaceAddresses(TLines& list) const {
  // The assignment replaces what the caller had in the list, whereas AppendInterfaceAddresses and
  // ListAllInterfaces add to it.
  list = InterfaceAddresses;
  AppendInterfaceAddresses(list);
}

void TLinuxConf::AppendInterfaceAddresses(TLines& list) const {
  for (const auto& vpn : VPNs)
    if (vpn->IsEnabled() && !vpn->PullRoutes) list.push_back(vpn->InterfaceName() + "=" + vpn->LocalAddress);
}

// ------------------------------------------------------------- modem chat

std::string TLinuxConf::ChatAPN(const TLines& lines) {
  // The first line with cgdcont decides, even when it has too few fields. Quotes are removed and
  // the text after the second comma is taken: at+cgdcont=1,"IP","internet" gives internet.
  for (const std::string& line : lines) {
    const size_t at = FindNoCase(line, "cgdcont");
    if (at == std::string::npos) continue;
    const std::string rest = RemoveQuotes(std::string_view(line).substr(at));
    size_t start = 0;
    for (int field = 0; field < 2; ++field) {
      start = rest.find(',', start);
      if (start == std::string::npos) return {};
      ++start;
    }
    // Without a third comma find returns npos; the count is then still larger than what is left,
    // and substr stops at the end of the text.
    return rest.substr(start, rest.find(',', start) - start);
  }
  return {};
}

std::string TLinuxConf::ChatPIN(const TLines& lines) {
  for (const std::string& line : lines) {
    const size_t at = FindNoCase(line, "at+cpin");
    if (at == std::string::npos) continue;
    const std::string rest = RemoveQuotes(std::string_view(line).substr(at));
    const size_t eq = rest.find('=');
    if (eq == std::string::npos) return {};
    const size_t next = rest.find('=', eq + 1);
    // The PIN is the text between the first "=" and a second one or the end of the line, trimmed:
    // at+cpin=1234 gives 1234.
    return TrimText(std::string_view(rest).substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1));
  }
  return {};
}

// The first line with the command decides. What follows it must be the number alone, apart from
// quotes and outer blanks. 12 and 22 are returned as they are; another number, unreadable text or
// no such line counts as 25.
uint8_t TLinuxConf::ChatNetworkMode(const TLines& lines) {
  for (const std::string& line : lines) {
    const size_t at = FindNoCase(line, "at+ws46=");
    if (at == std::string::npos) continue;
    // 8 is the length of "at+ws46=".
    const std::optional<long> mode = ParseInteger(RemoveQuotes(std::string_view(line).substr(at + 8)));
    if (mode && (*mode == 12 || *mode == 22)) return static_cast<uint8_t>(*mode);
    return 25;
  }
  return 25;
}

bool TLinuxConf::ChatHasQoS(const TLines& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return FindNoCase(line, "at+cgq") != std::string::npos || FindNoCase(line, "at+cgeq") != std::string::npos;
  });
}

// Reads sim1_chat and sim2_chat only. The VUZ53 scripts and sim<n>.conf are written from the same
// model but not read here.
void TLinuxConf::ReadModemSettings() {
  const auto read = [](TLinuxConf_ChatFile& sim, const TLines& lines) {
    sim.APN = ChatAPN(lines);
    sim.PIN = ChatPIN(lines);
    sim.Network = ChatNetworkMode(lines);
    sim.QoS = ChatHasQoS(lines);
  };
  read(Sim1, Sim1ChatFile->Lines);
  read(Sim2, Sim2ChatFile->Lines);
}

// Rebuilds one script from its template. The edits are made on a copy of the lines and stored with
// SetText at the end. An empty APN means the SIM is not used and leaves the script empty. Values
// are not checked here; GenerateModemFiles does that before calling.
void TLinuxConf::GenerateChatFile(TLinuxConfFile& file, const TLinuxConf_ChatFile& sim) {
  if (sim.APN.empty()) {
    file.SetText("");
    return;
  }
  // The template is loaded afresh because the replacements search for the template's own values,
  // which an already generated script no longer contains.
  file.LoadTemplate();
  TLines lines = file.Lines;
  const std::string template_apn = ChatAPN(lines);
  const std::string template_pin = ChatPIN(lines);
  const int template_mode = ChatNetworkMode(lines);
  for (std::string& line : lines) {
    // The template's APN is replaced wherever its text occurs in a line, not just in the cgdcont
    // command, so it must be a text that appears nowhere else in the template.
    if (!template_apn.empty()) line = ReplaceAll(line, template_apn, sim.APN);
    line = ReplaceAll(line, "at+ws46=" + std::to_string(template_mode), "at+ws46=" + std::to_string(sim.Network));
  }
  if (!sim.PIN.empty()) {
    if (!template_pin.empty())
      for (std::string& line : lines) line = ReplaceAll(line, "cpin=" + template_pin, "cpin=" + sim.PIN);
  } else {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (FindNoCase(lines[i], "cpin=" + template_pin) == std::string::npos) continue;
      // Without a PIN the command goes together with the line before and the line after it: a hit
      // at index 4 removes 3, 4 and 5. A hit on the first or last line removes nothing.
      if (i > 0 && i + 1 < lines.size()) lines.erase(lines.begin() + static_cast<long>(i) - 1, lines.begin() + static_cast<long>(i) + 2);
      break;
    }
  }
  if (!sim.QoS) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (FindNoCase(lines[i], "at+cgqmin=") == std::string::npos) continue;
      if (i > 0 && i + 1 < lines.size()) {
        // Without QoS six lines go, starting one before the first at+cgqmin= line: a hit at index
        // 10 removes 9 to 14. The minimum stops the range at the end of a shorter script, so with
        // 12 lines it removes 9 to 11.
        const size_t end = std::min(lines.size(), i - 1 + 6);
        lines.erase(lines.begin() + static_cast<long>(i) - 1, lines.begin() + static_cast<long>(end));
      }
      break;
    }
  }
  file.SetText(JoinLinesCrLf(lines));
}

// Writes unquoted NAME=value lines that the device's shell sources, so APN and PIN must have
// passed IsValidApn and IsValidPin. An APN internet without a PIN gives APN=internet, #PIN=0000
// and NETWORK=25. An empty APN leaves the file empty.
void TLinuxConf::WriteSimConf(TLinuxConfFile& file, const TLinuxConf_ChatFile& sim) {
  file.Lines.clear();
  if (sim.APN.empty()) return;
  file.Lines.push_back("APN=" + sim.APN);
  file.Lines.push_back(sim.PIN.empty() ? "#PIN=" + std::string(PlaceholderPin) : "PIN=" + sim.PIN);
  file.Lines.push_back("NETWORK=" + std::to_string(sim.Network));
}

// Checks both SIMs before writing and treats them separately: a refused APN or PIN keeps all three
// files of that SIM as they were, while the other SIM's files are still written. The result tells
// the caller which values were refused.
TModemRefusals TLinuxConf::GenerateModemFiles() {
  TModemRefusals refusals;
  const auto check = [](const TLinuxConf_ChatFile& sim, int number, bool& apn_refused, bool& pin_refused) {
    // Empty values are let through because they mean "none": no APN empties the files, no PIN
    // drops the PIN command.
    apn_refused = !sim.APN.empty() && !IsValidApn(sim.APN);
    pin_refused = !sim.PIN.empty() && !IsValidPin(sim.PIN);
    if (apn_refused)
      SetupLog().AddErrorFmt(LinuxConfLog,
                             "SIM %d: APN refused (1 to 100 letters, digits, \".\", \"-\", \"_\"); its files are kept",
                             number);
    if (pin_refused)
      SetupLog().AddErrorFmt(LinuxConfLog, "SIM %d: PIN refused (4 to 8 digits); its files are kept", number);
    return !apn_refused && !pin_refused;
  };
  const bool sim1_ok = check(Sim1, 1, refusals.Sim1Apn, refusals.Sim1Pin);
  const bool sim2_ok = check(Sim2, 2, refusals.Sim2Apn, refusals.Sim2Pin);
  if (sim1_ok) GenerateChatFile(*Sim1ChatFile, Sim1);
  if (sim2_ok) GenerateChatFile(*Sim2ChatFile, Sim2);
  if (sim1_ok) GenerateChatFile(*Sim1ChatNewFile, Sim1);
  if (sim2_ok) GenerateChatFile(*Sim2ChatNewFile, Sim2);
  if (sim1_ok) WriteSimConf(*Sim1ConfFile, Sim1);
  if (sim2_ok) WriteSimConf(*Sim2ConfFile, Sim2);
  return refusals;
}

}  // namespace setup
