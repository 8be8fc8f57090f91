/*
 * Turns L2TP settings into xl2tpd, pppd and dialer files and parses them back. When generating,
 * the LNS and the LACs build their own config sections, the part joins these with the chap-secrets
 * and dialer lines, writes the ppp up and down scripts, then has the IPsec part regenerate its
 * files, to which this code contributes keys, racoon blocks and setkey lines. Reading back needs
 * the lines of the L2TP files and of the IPsec part's racoon.conf and psk.txt loaded beforehand.
 * GeneratedLACs links both directions: it keeps copies of the options files last generated, found
 * again by their device path.
 */
#include "setup/linux_config/l2tp.h"

#include <algorithm>
#include <cstdint>

#include "setup/linux_config/linux_conf_root.h"
#include "setup/linux_config/network.h"
#include "setup/linux_config/tunnel_value_checks.h"
#include "setup/model/ipv4_checks.h"
#include "setup/model/setup_base_data.h"
#include "setup/model/setup_log.h"

namespace setup {

namespace {

constexpr std::string_view L2tpLog = "L2TP";
constexpr const char* Indent = "    ";


// The first line named `name` in a blank-separated option list set to the
// value (appended when missing).
void SetBlankOption(TLines& lines, std::string_view name, std::string_view value) {
  const std::string line = std::string(name) + " " + std::string(value);
  for (std::string& l : lines) {
    // A line without a blank is a bare flag with no value, so it can't match. With name "unit" and
    // value "3", "unit 0" becomes "unit 3" in place and the rest of the list keeps its order.
    const size_t blank = l.find(' ');
    if (blank != std::string::npos && SameTextNoCase(std::string_view(l).substr(0, blank), name)) {
      l = line;
      return;
    }
  }
  lines.push_back(line);
}

// Every " = " turned into "=", as xl2tpd.conf is read by name.
void JoinEquals(TLines& lines) {
  for (std::string& line : lines) line = ReplaceAll(line, " = ", "=");
}

std::string WithoutQuotes(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '"') out += c;
  return out;
}

// The checked network/prefix entries of a comma-separated route list.
TLines CheckedRoutes(std::string_view routes) {
  TLines out;
  for (const std::string& route : SplitCommaList(routes)) {
    // A bad entry is logged and dropped alone; the valid ones around it are still returned in
    // their order.
    if (IsValidIPv4Kind(route, IPv4KindNetworkPrefix))
      out.push_back(route);
    else
      RefuseTunnelValue(L2tpLog, "L2TP route", route);
  }
  return out;
}

// A value written only when it passes; an empty value stays empty.
std::string Checked(const std::string& value, bool ok, const char* what) {
  // The caller works out `ok`, which is normally false for an empty text. Testing for empty first
  // keeps an unset field from being logged as a refused value.
  if (value.empty() || ok) return value;
  RefuseTunnelValue(L2tpLog, what, value);
  return {};
}

// A chap-secrets user line that keeps its four fields: client, server and
// addresses as plain words, the secret in double quotes.
bool IsWellFormedUserLine(std::string_view line) {
  TLines items;
  SplitQuoted(line, items);
  if (items.size() != 4) return false;
  const std::string& secret = items[2];
  // The length test comes first because a lone quote character is both front and back of its text;
  // without it, the substr below would be asked for size 1 - 2, which wraps around.
  if (secret.size() < 2 || secret.front() != '"' || secret.back() != '"') return false;
  return IsValidChapName(items[0]) && IsValidChapName(items[1]) && IsValidChapName(items[3]) &&
         IsValidChapSecret(std::string_view(secret).substr(1, secret.size() - 2));
}

}  // namespace

// ------------------------------------------------------------------ LAC

TLinuxConf_L2TP_LAC::TLinuxConf_L2TP_LAC(TGWSetupCData* setup_data) : TLinuxConfGeneralMain(setup_data) {
  // This path is a placeholder until Generate puts the unit number into it.
  OptionsFile = AddFile("etc\\l2tp\\pppX_options", "PPPLACOPTIONS");
  ReloadOptionsTemplate();
}

// Copies the options file and what identifies it (device path, unit), which is what ReadFromFiles
// needs to reattach an options file to a section. Name, addresses and keys stay at their defaults,
// so the result doesn't replace the original LAC.
std::unique_ptr<TLinuxConf_L2TP_LAC> TLinuxConf_L2TP_LAC::CreateCopy(const TLinuxConf_L2TP_LAC& other) {
  auto lac = std::make_unique<TLinuxConf_L2TP_LAC>(other.SetupData);
  lac->OptionsPath = other.OptionsPath;
  lac->Unit = other.Unit;
  lac->OptionsFile->SetPath(other.OptionsFile->Path);
  lac->OptionsFile->AssignLines(other.OptionsFile->Lines);
  return lac;
}

void TLinuxConf_L2TP_LAC::ReloadOptionsTemplate() { ReloadTemplate(*OptionsFile); }

void TLinuxConf_L2TP_LAC::LoadSectionTemplate(TLines& lines) const {
  LoadTemplateLines("XL2TPDLACCONF", lines, ModelOfSetupData);
}

// Gives the one name used in the xl2tpd.conf header, the dialer line and the disconnect command of
// the down script, so the three agree. An empty or refused Name falls back to the unit: unit 3
// gives "lns3".
std::string TLinuxConf_L2TP_LAC::SectionName() const {
  if (!Name.empty() && IsValidSectionName(Name)) return Name;
  return "lns" + std::to_string(Unit);
}

// The silent counterpart of the check in Generate: callers test for an empty result and decide
// themselves whether to log.
std::string TLinuxConf_L2TP_LAC::CheckedLNSAddress() const { return IsValidIPv4(LNSAddress) ? LNSAddress : std::string(); }

void TLinuxConf_L2TP_LAC::Generate() {
  if (!Name.empty() && !IsValidSectionName(Name))
    SetupLog().AddErrorFmt(L2tpLog, "LAC name \"%s\" refused (letters, digits, \".\", \"_\", \"-\"); written as %s",
                           Name.c_str(), SectionName().c_str());
  // 1.
  OptionsFile->SetTemplateKey("PPPLACOPTIONS");
  // Starts again from the template, so option lines left from an earlier run or from reading back
  // are dropped; the unit line is put in at the end.
  ReloadOptionsTemplate();
  OptionsFile->SetPath("etc\\l2tp\\ppp" + std::to_string(Unit) + "_options");
  // 2.
  LoadSectionTemplate(SectionLines);
  // The template's first line is its section header, replaced here by the LAC's own name.
  // ReadSection later takes the name from that same first line.
  if (!SectionLines.empty()) SectionLines.front() = "[lac " + SectionName() + "]";
  const std::string lns = Checked(LNSAddress, IsValidIPv4(LNSAddress), "LNS address");
  const std::string host = Checked(HostName, IsValidChapName(HostName), "LAC host name");
  // Taken after SetPath, since the device path has to name the file with this LAC's unit in it. It
  // also becomes the key under which GeneratedLACs stores the copy.
  OptionsPath = OptionsFile->GetDevicePath();
  SetNameValue(SectionLines, "lns", lns);
  SetNameValue(SectionLines, "hostname", host);
  SetNameValue(SectionLines, "name", host);
  SetNameValue(SectionLines, "pppoptfile", OptionsPath);
  // 3. Four fields or none: a quote or blank would shift them.
  ChapSecretsLine.clear();
  if (!IsValidChapSecret(Password))
    RefuseTunnelValue(L2tpLog, "LAC password", "(hidden)");
  else if (!host.empty() && !lns.empty())
    ChapSecretsLine = FormatLine("%s * \"%s\" %s", host, Password, lns);
  // 4.
  DialerLine = FormatLine("ppp%d %s", Unit, SectionName());
  // The third field is present just when the list runs over IPsec and the address passed its
  // check: "ppp3 lns3" without it, "ppp3 lns3 <address>" with it.
  if (Owner && Owner->UseIPsec && !lns.empty()) DialerLine += " " + lns;
  // 5.
  TLines options = OptionsFile->Lines;
  // Works on a copy of the lines and assigns it back. The unit option makes pppd name the
  // interface ppp<Unit>, which the up and down scripts compare with $1.
  SetBlankOption(options, "unit", std::to_string(Unit));
  OptionsFile->AssignLines(options);
}

void TLinuxConf_L2TP_LAC::ParseSection() {
  ReadSection();
  ReadUnit();
}

void TLinuxConf_L2TP_LAC::ReadSection() {
  if (SectionLines.empty()) return;
  TLines lines = SectionLines;
  // JoinEquals matches exactly one blank on either side of the equals sign, so the blanks are
  // collapsed before it runs.
  CollapseBlanksInLines(lines);
  JoinEquals(lines);
  const std::string& header = lines.front();
  // Cuts off the four characters "[lac" and the closing bracket. "[lac lns1]" has 10 characters,
  // so substr(4, 5) gives " lns1", trimmed to "lns1". The size test keeps the subtraction from
  // wrapping on a very short header.
  Name = header.size() > 5 ? TrimText(std::string_view(header).substr(4, header.size() - 5)) : std::string();
  LNSAddress = ValueOfName(lines, "lns");
  HostName = ValueOfName(lines, "hostname");
  OptionsPath = ValueOfName(lines, "pppoptfile");
}

void TLinuxConf_L2TP_LAC::ReadUnit() {
  for (const std::string& raw : OptionsFile->Lines) {
    const std::string line = TrimText(raw);
    if (line.rfind("unit ", 0) != 0) continue;
    // A unit line without a usable number leaves Unit as it was. With several unit lines the last
    // usable one wins.
    if (const std::optional<int32_t> unit = DigitsValue(line, 1)) Unit = *unit;
  }
}

// ------------------------------------------------------------ LAC list

int TLACLNSStringList::AddLAC(std::string_view key, std::unique_ptr<TLinuxConf_L2TP_LAC> lac) {
  // Generate reads UseIPsec through this back pointer, so the list has to stay at its address
  // while it holds LACs.
  lac->Owner = this;
  // The key is copied before the LAC is moved into lacs_, as it may come from the LAC itself. Both
  // vectors grow and are cleared together: index i in one belongs to index i in the other.
  keys_.emplace_back(key.empty() ? std::string_view(lac->OptionsPath) : key);
  lacs_.push_back(std::move(lac));
  return Count() - 1;
}

TLinuxConf_L2TP_LAC* TLACLNSStringList::GetLAC(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return lacs_[static_cast<size_t>(index)].get();
}

TLinuxConf_L2TP_LAC* TLACLNSStringList::FindByUnit(int32_t unit) const {
  for (const auto& lac : lacs_)
    if (lac->Unit == unit) return lac.get();
  return nullptr;
}

TLinuxConf_L2TP_LAC* TLACLNSStringList::FindByLNSAddress(std::string_view address) const {
  // Searches from the end, so of several LACs with the same LNS address the one added last is
  // found. FindByUnit and FindByKey return the first match instead.
  for (auto it = lacs_.rbegin(); it != lacs_.rend(); ++it)
    if ((*it)->LNSAddress == address) return it->get();
  return nullptr;
}

TLinuxConf_L2TP_LAC* TLACLNSStringList::FindByKey(std::string_view key) const {
  for (size_t i = 0; i < keys_.size(); ++i)
    if (SameTextNoCase(keys_[i], key)) return lacs_[i].get();
  return nullptr;
}

void TLACLNSStringList::ClearLACs() {
  keys_.clear();
  lacs_.clear();
}

// ----------------------------------------------------------- LNS users

bool TLinuxConf_L2TP_LNS_User::ParseLine(std::string_view line) {
  TLines items;
  SplitQuoted(line, items);
  // Anything but four fields is rejected before a member is touched, so a failed parse leaves the
  // user unchanged. The second field is not kept.
  if (items.size() != 4) return false;
  Name = items[0];
  Secret = WithoutQuotes(items[2]);
  Address = items[3];
  return true;
}

// ------------------------------------------------------------------ LNS

TLinuxConf_L2TP_LNS::TLinuxConf_L2TP_LNS(TGWSetupCData* setup_data) : TLinuxConfGeneralMain(setup_data) {
  OptionsFile = AddFile("etc\\l2tp\\pppx_options", "PPPLNSOPTIONS");
  Reset();
}

void TLinuxConf_L2TP_LNS::Reset() {
  ReloadTemplate(*OptionsFile);
  Enabled = false;
}

void TLinuxConf_L2TP_LNS::LoadSectionTemplate(TLines& lines) const {
  LoadTemplateLines("XL2TPDLNSCONF", lines, ModelOfSetupData);
}

void TLinuxConf_L2TP_LNS::Generate() {
  // Reloads the options from the template, as the LAC does, but under a fixed path: there is one
  // LNS and its options carry no unit.
  ReloadTemplate(*OptionsFile);
  TLines lines;
  LoadSectionTemplate(lines);
  // A refused address is logged and written as an empty value, so the section is still produced.
  SetNameValue(lines, "local ip", Checked(LocalIP, IsValidIPv4(LocalIP), "LNS local address"));
  SetNameValue(lines, "ip range", Checked(IPRange, IsValidAddressRange(IPRange), "LNS address range"));
  OptionsPath = OptionsFile->GetDevicePath();
  SetNameValue(lines, "pppoptfile", OptionsPath);
  SectionLines = lines;
}

void TLinuxConf_L2TP_LNS::ReadSection() {
  if (SectionLines.empty()) return;
  // The presence of a section is what marks the LNS as enabled; there is no separate flag in
  // xl2tpd.conf.
  Enabled = true;
  TLines lines = SectionLines;
  CollapseBlanksInLines(lines);
  JoinEquals(lines);
  LocalIP = ValueOfName(lines, "local ip");
  IPRange = ValueOfName(lines, "ip range");
  OptionsPath = ValueOfName(lines, "pppoptfile");
}

// UserRoutes holds lines of the form address=route[,route...], so the user's address serves as the
// name to look up.
std::string TLinuxConf_L2TP_LNS::RoutesFor(std::string_view address) const { return ValueOfName(UserRoutes, address); }

// ----------------------------------------------------------------- part

TLinuxConf_L2TP::TLinuxConf_L2TP(TGWSetupCData* setup_data, TLinuxConfRoot& root, TLinuxConf_IPsec& ipsec)
    : TLinuxConfGeneralMain(setup_data), Root(&root), IPsecPart(&ipsec) {
  LNS = std::make_unique<TLinuxConf_L2TP_LNS>(setup_data);
  L2tpSecretsFile = AddFile("etc\\l2tp\\l2tp-secrets", "");
  ChapSecretsFile = AddFile("etc\\ppp\\chap-secrets", "");
  XL2tpdConfFile = AddFile("etc\\l2tp\\xl2tpd.conf", "");
  DialerConfFile = AddFile("etc\\l2tp\\dialer.conf", "");
  IpUpFile = AddFile("etc\\ppp\\l2tp-ip-up", "");
  IpDownFile = AddFile("etc\\ppp\\l2tp-ip-down", "");
  L2tpSecretsFile->SetSecret(true);
  ChapSecretsFile->SetSecret(true);
  Reset();
}

void TLinuxConf_L2TP::Reset() {
  Port = DefaultPort;
  SetUseIPsec(false);
  Files.ReloadTemplates();
  LACs.ClearLACs();
  GeneratedLACs.ClearLACs();
  LNS->Reset();
}

void TLinuxConf_L2TP::SetUseIPsec(bool use) {
  // The flag is kept in three places because a LAC sees just the list that owns it. Setting one of
  // them directly would make the dialer lines disagree with the IPsec files.
  UseIPsec = use;
  LACs.UseIPsec = use;
  GeneratedLACs.UseIPsec = use;
}

bool TLinuxConf_L2TP::UsesIPsec() const { return UseIPsec && (LNS->Enabled || LACs.Count() > 0); }

std::string TLinuxConf_L2TP::ServerPortList() const {
  // The port list exists in TGWSetupBaseData alone. With other setup data, or none, the cast gives
  // null and the scripts are written without server port rules.
  const auto* base = dynamic_cast<const TGWSetupBaseData*>(SetupData);
  return base ? TGWSetupBaseData::GetServerPortList(*base) : std::string();
}

void TLinuxConf_L2TP::GenerateFiles() { GenerateFilesWith(ServerPortList()); }

void TLinuxConf_L2TP::GenerateScripts() { GenerateScripts(ServerPortList()); }

void TLinuxConf_L2TP::GenerateFilesWith(std::string_view server_port_list) {
  // 1, 2.
  TLines conf{"[global]", FormatLine("port = %d", Port), "auth file = /etc/l2tp/l2tp-secrets"};
  if (LNS->Enabled) conf.push_back("access control = no");
  if (UsesIPsec()) conf.push_back("ipsec saref = yes");
  conf.push_back("");
  TLines chap;
  TLines dialer;
  // 3.
  GeneratedLACs.ClearLACs();
  // 4.
  if (LNS->Enabled) {
    // Has to run before the insert below, which copies the SectionLines it builds.
    LNS->Generate();
    conf.insert(conf.end(), LNS->SectionLines.begin(), LNS->SectionLines.end());
    for (const std::string& user : LNS->Users) {
      if (IsWellFormedUserLine(user))
        chap.push_back(user);
      else
        RefuseTunnelValue(L2tpLog, "LNS user line (name, \"*\", quoted secret, address) of user",
                          user.substr(0, user.find(' ')));
    }
  }
  // 5.
  for (int i = 0; i < LACs.Count(); ++i) {
    TLinuxConf_L2TP_LAC& lac = *LACs.GetLAC(i);
    lac.Generate();
    // The copy is taken after Generate, when the path, unit and options lines are final.
    // ReadFromFiles looks it up by the pppoptfile value it finds in the section.
    GeneratedLACs.AddLAC(lac.OptionsPath, TLinuxConf_L2TP_LAC::CreateCopy(lac));
    conf.insert(conf.end(), lac.SectionLines.begin(), lac.SectionLines.end());
    if (!lac.ChapSecretsLine.empty()) chap.push_back(lac.ChapSecretsLine);
    dialer.push_back(lac.DialerLine);
  }
  XL2tpdConfFile->AssignLines(conf);
  ChapSecretsFile->AssignLines(chap);
  DialerConfFile->AssignLines(dialer);
  // 6, 7.
  GenerateScripts(server_port_list);
  // Called with or without UseIPsec. When UsesIPsec is false the contributing methods return at
  // once, so no L2TP keys or blocks are added.
  if (IPsecPart) IPsecPart->GenerateFiles();
}

void TLinuxConf_L2TP::AddLnsUserLines(const TLinuxConf_L2TP_LNS_User& user, TLines& up, TLines& down,
                                      std::string_view server_port_list) {
  up.push_back(std::string(Indent) + "logger \"L2TP LNS up: if = $1,Local IP = $4,Peer IP = $5\"");
  for (const std::string& route : CheckedRoutes(LNS->RoutesFor(user.Address)))
    up.push_back(FormatLine("%s/sbin/ip route add %s via $5", Indent, route));
  down.push_back(std::string(Indent) + "logger \"L2TP LNS down: if = $1,Local IP = $4,Peer IP = $5\"");
  // Without the automatic firewall the branch ends here, with its logger and route lines. The
  // logger line above also keeps the branch from being empty, which the shell would reject.
  if (!Root || !Root->FirewallIsAutomatic()) return;
  // FirewallRule is a member reused from user to user, so it is reset first, and the indent is set
  // after that so that it holds for the rules of this branch.
  FirewallRule.Reset();
  FirewallRule.LinePrefix = Indent;
  const std::string name = user.InterfaceName();
  const bool logging = Root->NetworkPart().FirewallLogging != 0;
  const TLines& management = Root->NetworkPart().ManagementInterfaces;
  if (std::find(management.begin(), management.end(), name) != management.end()) {
    FirewallRule.Setup(logging, "$1", "A", "LNS", "", "L2TP LNS", "", "", "$5");
    FirewallRule.AddSshRule(up);
    // The same rule is written to the down script with "D" in place of "A", so what the up script
    // appended is deleted when the link closes.
    FirewallRule.AddSshRuleAs(down, "D");
  }
  for (const std::string& entry : SplitLines(server_port_list)) {
    TLines f;
    size_t start = 0;
    // A field counts once a semicolon ends it, and text after the last one is ignored.
    // "a;b;c;80;web;" gives five fields, while "a;b;c;80;web" gives four and is skipped below.
    for (size_t semi; (semi = entry.find(';', start)) != std::string::npos; start = semi + 1)
      f.push_back(entry.substr(start, semi - start));
    // Field 0 is the interface the entry belongs to; entries for other interfaces are passed over
    // without a log message.
    if (f.size() < 5 || f[0] != name) continue;
    // The service name becomes a comment and a quoted log prefix.
    if (!IsIntTextInRange(f[3], 1, 65535) || !IsValidFirewallLabel(f[4])) {
      RefuseTunnelValue(L2tpLog, "LNS user server port", f[3] + " " + f[4]);
      continue;
    }
    FirewallRule.Setup(logging, "$1", "A", "LNS", f[4], "L2TP LNS", f[3], "", "$5");
    FirewallRule.AddServiceRule(up);
    FirewallRule.AddServiceRuleAs(down, "D");
  }
}

void TLinuxConf_L2TP::GenerateScripts(std::string_view server_port_list) {
  // 1.
  TLines up{"#!/bin/sh",
            "#    $1   Interface name                ppp0",
            "#    $2   The tty                       ttyS1",
            "#    $3   The link speed                38400",
            "#    $4   Local IP number               12.34.56.78",
            "#    $5   Peer  IP number               12.34.56.99",
            "#    $6   Optional \"ipparam\" value      foo",
            ""};
  // Both scripts share the shebang and the argument notes, so the copy has to be made before the
  // first branch is added.
  TLines down = up;
  const std::string in(Indent);
  // 2.
  int c = 0;
  for (int i = 0; i < LACs.Count(); ++i) {
    const TLinuxConf_L2TP_LAC& lac = *LACs.GetLAC(i);
    // c counts the branches written so far, over LACs and LNS users together, so just the first
    // opens with "if". Two LACs and one user give if, elif, elif, else, fi.
    const std::string condition = FormatLine("%s [ \"$1\" = \"ppp%d\" ]; then", c == 0 ? "if" : "elif", lac.Unit);
    up.push_back(condition);
    down.push_back(condition);
    up.push_back(in + "logger \"L2TP LAC up: if = $1,Local IP = $4,Peer IP = $5\"");
    down.push_back(in + "logger \"L2TP LAC down: if = $1,Local IP = $4,Peer IP = $5\"");
    for (const std::string& route : CheckedRoutes(lac.Routes)) {
      up.push_back(FormatLine("%s/sbin/ip route add %s via $5", Indent, route));
      down.push_back(FormatLine("%s/bin/echo \"d %s\" > /etc/l2tp/l2tp-control", Indent, lac.SectionName()));
    }
    ++c;
  }
  // 3.
  if (LNS->Enabled) {
    for (const std::string& line : LNS->Users) {
      TLinuxConf_L2TP_LNS_User user;
      // A user without a fixed address can't be recognised by the peer address in $5, so no branch
      // is written and the connection falls to the closing else.
      if (!user.ParseLine(line) || user.Address.empty() || user.Address == "*") continue;
      if (!IsValidIPv4(user.Address)) {
        RefuseTunnelValue(L2tpLog, "LNS user address", user.Address);
        continue;
      }
      const std::string condition =
          FormatLine("%s [ \"$5\" = \"%s\" ]; then", c == 0 ? "if" : "elif", user.Address);
      up.push_back(condition);
      down.push_back(condition);
      AddLnsUserLines(user, up, down, server_port_list);
      ++c;
    }
  }
  // 4 to 6.
  if (c > 0) {
    up.push_back("else");
    down.push_back("else");
  }
  // With branches this is the body of the else; with c at 0 it stands alone, and the script stays
  // valid without if or fi.
  up.push_back(in + "logger \"L2TP LAC | LNS up:$1,$2,$3,$4,$5,$6\"");
  down.push_back(in + "logger \"L2TP LAC | LNS down:$1,$2,$3,$4,$5,$6\"");
  if (c > 0) {
    up.push_back("fi");
    down.push_back("fi");
  }
  IpUpFile->AssignLines(up);
  IpDownFile->AssignLines(down);
}

// ------------------------------------------------- IPsec contributions

void TLinuxConf_L2TP::AddPskLines(TLines& lines) const {
  if (!UsesIPsec()) return;
  for (int i = 0; i < LACs.Count(); ++i) {
    const TLinuxConf_L2TP_LAC& lac = *LACs.GetLAC(i);
    // Skipped silently here; AddRacoonBlocks logs the bad address, so it isn't reported twice.
    if (lac.CheckedLNSAddress().empty()) continue;
    if (!IsValidPresharedKey(lac.PresharedKey)) {
      RefuseTunnelValue(L2tpLog, "LAC pre-shared key of", lac.LNSAddress);
      continue;
    }
    lines.push_back(lac.LNSAddress + " " + lac.PresharedKey);
  }
  if (!LNS->Enabled) return;
  if (IsValidPresharedKey(LNS->PresharedKey))
    lines.push_back("* " + LNS->PresharedKey);
  else
    RefuseTunnelValue(L2tpLog, "LNS pre-shared key", "(hidden)");
}

void TLinuxConf_L2TP::AddRacoonBlocks(TLines& lines) const {
  if (!UsesIPsec()) return;
  const auto add = [&](const char* key, std::string_view address) {
    TLines block;
    LoadTemplateLines(key, block, ModelOfSetupData);
    lines.push_back("");
    // "LNS-AADRESS" is the token looked for in the template text, so its spelling here and in the
    // templates has to change together.
    for (const std::string& line : block) lines.push_back(ReplaceAll(line, "LNS-AADRESS", address));
  };
  for (int i = 0; i < LACs.Count(); ++i) {
    const TLinuxConf_L2TP_LAC& lac = *LACs.GetLAC(i);
    // "remote %s {" takes no text but an address: racoon would run a
    // script directive slipped in there as root.
    if (lac.CheckedLNSAddress().empty()) {
      RefuseTunnelValue(L2tpLog, "LNS address of a LAC", lac.LNSAddress);
      continue;
    }
    add("RACOONCONF_LAC", lac.LNSAddress);
  }
  if (LNS->Enabled) add("RACOONCONF_LNS", "");
  // Added once after the peers' blocks, not per LAC. ReadFromFiles takes "sainfo anonymous" in
  // racoon.conf as the sign that L2TP runs over IPsec.
  add("RACOONCONF_SAINFO", "");
}

void TLinuxConf_L2TP::AddSetkeyLines(TLines& lines, bool with_spdadd) const {
  if (!UsesIPsec()) return;
  for (int i = 0; i < LACs.Count(); ++i) {
    const TLinuxConf_L2TP_LAC& lac = *LACs.GetLAC(i);
    const std::string l = lac.CheckedLNSAddress();
    if (l.empty()) continue;
    const char* a = l.c_str();
    lines.push_back(FormatLine("    # LAC %d", lac.Unit));
    // $2 is the WAN address handed to the script. Associations and policies are named by
    // direction, hence the pairs with both addresses swapped. The old policies are deleted before
    // the up script adds them, so running it again doesn't meet duplicates; the down script stops
    // after the deletions.
    lines.push_back(FormatLine("    /bin/echo \"deleteall $2 %s esp\" | /usr/sbin/setkey -c", a));
    lines.push_back(FormatLine("    /bin/echo \"deleteall %s $2 esp\" | /usr/sbin/setkey -c", a));
    lines.push_back(FormatLine(
        "    /bin/echo \"spddelete $2/32 %s/32 udp -P out ipsec esp/transport//require;\" | /usr/sbin/setkey -c", a));
    lines.push_back(FormatLine(
        "    /bin/echo \"spddelete %s/32 $2/32 udp -P in ipsec esp/transport//require;\" | /usr/sbin/setkey -c", a));
    if (with_spdadd) {
      lines.push_back(FormatLine(
          "    /bin/echo \"spdadd $2/32 %s/32 udp -P out ipsec esp/transport//require;\" | /usr/sbin/setkey -c", a));
      lines.push_back(FormatLine(
          "    /bin/echo \"spdadd %s/32 $2/32 udp -P in ipsec esp/transport//require;\" | /usr/sbin/setkey -c", a));
    }
    lines.push_back("");
  }
}

void TLinuxConf_L2TP::AddIPsecUpLines(TLines& lines) const { AddSetkeyLines(lines, true); }

void TLinuxConf_L2TP::AddIPsecDownLines(TLines& lines) const { AddSetkeyLines(lines, false); }

void TLinuxConf_L2TP::AddLacPeers(TLines& peers) const {
  // Lists the addresses as they stand, unchecked and whatever UseIPsec says, since they serve to
  // leave peers out, not to be written to a file.
  for (int i = 0; i < LACs.Count(); ++i) peers.push_back(LACs.GetLAC(i)->LNSAddress);
}

// -------------------------------------------------------------- reading

void TLinuxConf_L2TP::FindSections(const TLines& lines, std::vector<std::pair<size_t, std::string>>& out) {
  out.clear();
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string line = TrimText(lines[i]);
    if (!line.empty() && line.front() == '[' && line.back() == ']') out.emplace_back(i, line);
  }
  // The closing entry gives the last real section an end, so a caller can take the next entry's
  // index minus one. It is present even when no header is found.
  out.emplace_back(lines.size(), "end");
}

// `last` comes before `first` in the parameters and is included in the copy. An end past the list
// is cut off at its size.
void TLinuxConf_L2TP::CopyLines(const TLines& lines, TLines& out, size_t last, size_t first) {
  out.clear();
  for (size_t i = first; i <= last && i < lines.size(); ++i) out.push_back(lines[i]);
}

void TLinuxConf_L2TP::ReadFromFiles() {
  // 1.
  std::vector<std::pair<size_t, std::string>> sections;
  // The order of the steps matters: the LACs must exist before chap-secrets and psk.txt can be
  // matched by LNS address, UsesIPsec needs the sections read, and the routes need the units.
  FindSections(XL2tpdConfFile->Lines, sections);
  LACs.ClearLACs();
  // 2.
  for (size_t s = 0; s + 1 < sections.size(); ++s) {
    const auto& [first, header] = sections[s];
    TLines lines;
    CopyLines(XL2tpdConfFile->Lines, lines, sections[s + 1].first - 1, first);
    if (header == "[global]") {
      JoinEquals(lines);
      const std::string port = TrimText(ValueOfName(lines, "port"));
      // The range check also keeps std::stoi from throwing on a missing or odd text; such a port
      // becomes DefaultPort.
      Port = IsIntTextInRange(port, 1, 65535) ? std::stoi(port) : DefaultPort;
    } else if (header.rfind("[lns ", 0) == 0) {
      LNS->SectionLines = lines;
      LNS->ReadSection();
    } else if (header.rfind("[lac ", 0) == 0) {
      auto lac = std::make_unique<TLinuxConf_L2TP_LAC>(SetupData);
      lac->SectionLines = lines;
      lac->ReadSection();
      // A LAC with a generated copy takes its options lines, path and unit from there. Otherwise
      // it keeps the template options from its constructor, and ReadUnit works on those.
      if (const TLinuxConf_L2TP_LAC* generated = GeneratedLACs.FindByKey(lac->OptionsPath)) {
        lac->OptionsFile->AssignLines(generated->OptionsFile->Lines);
        lac->OptionsFile->SetPath(generated->OptionsFile->Path);
        lac->Unit = generated->Unit;
        lac->Routes = generated->Routes;
      }
      lac->ReadUnit();
      // Copied to a local first: with lac->OptionsPath in the same call as std::move(lac), the
      // pointer could already be empty when the path is read.
      const std::string key = lac->OptionsPath;
      LACs.AddLAC(key, std::move(lac));
    }
  }
  // 3.
  LNS->Users.clear();
  for (const std::string& line : ChapSecretsFile->Lines) {
    TLines items;
    SplitQuoted(line, items);
    if (items.size() != 4) continue;
    // The fourth field decides: a LAC's LNS address makes the line that LAC's password, and
    // another value makes it an LNS user line, kept whole with its quotes.
    if (TLinuxConf_L2TP_LAC* lac = LACs.FindByLNSAddress(items[3]))
      lac->Password = WithoutQuotes(items[2]);
    else
      LNS->Users.push_back(line);
  }
  // 4.
  SetUseIPsec(IPsecPart && FindNoCase(IPsecPart->RacoonConfFile->GetText(), "sainfo anonymous") != std::string::npos);
  // 5.
  if (UsesIPsec()) {
    LNS->PresharedKey.clear();
    for (const std::string& raw : IPsecPart->PskFile->Lines) {
      // On a blank line find_first_not_of returns npos; min turns that into the line's size, so
      // substr gives an empty text instead of throwing.
      const std::string line = raw.substr(std::min(raw.size(), raw.find_first_not_of(" \t")));
      const size_t blank = line.find(' ');
      if (blank == std::string::npos) continue;
      const std::string name = line.substr(0, blank);
      const std::string key = line.substr(blank + 1);
      if (name == "*")
        LNS->PresharedKey = key;
      else if (TLinuxConf_L2TP_LAC* lac = LACs.FindByLNSAddress(name))
        lac->PresharedKey = key;
    }
  }
  // 6.
  ReadRoutes();
}

void TLinuxConf_L2TP::ReadRoutes() {
  for (int i = 0; i < LACs.Count(); ++i) LACs.GetLAC(i)->Routes.clear();
  LNS->UserRoutes.clear();
  TLinuxConf_L2TP_LAC* lac = nullptr;
  std::string address;
  for (const std::string& raw : IpUpFile->Lines) {
    const std::string line = LowerText(TrimText(raw));
    if (line.rfind("if", 0) == 0 || line.rfind("elif", 0) == 0) {
      // A new condition ends the previous branch, so a route is credited to the LAC or address of
      // the nearest condition above it.
      lac = nullptr;
      address.clear();
      const size_t ppp = line.find("\"ppp");
      if (ppp != std::string::npos) {
        // Skips the quote and "ppp": in `elif [ "$1" = "ppp12" ]; then` the text from here to the
        // next quote is "12", and the LAC with unit 12 is looked up.
        const size_t start = ppp + 4;
        const size_t quote = line.find('"', start);
        const std::string number = line.substr(start, quote == std::string::npos ? std::string::npos : quote - start);
        if (IsIntTextInRange(number, 1, INT32_MAX)) lac = LACs.FindByUnit(std::stoi(number));
      }
      if (!lac) {
        // Starting at the equals sign passes over the quoted "$5" on its left, so the next quoted
        // text is the user's address.
        const size_t eq = line.find('=');
        const size_t open = eq == std::string::npos ? std::string::npos : line.find('"', eq);
        const size_t close = open == std::string::npos ? std::string::npos : line.find('"', open + 1);
        if (close != std::string::npos) address = line.substr(open + 1, close - open - 1);
      }
    } else if (line.rfind("/sbin/ip", 0) == 0) {
      const std::string route = FirstValidIPv4InText(line, ' ', IPv4KindNetworkPrefix);
      if (route.empty()) continue;
      if (lac) {
        lac->Routes += (lac->Routes.empty() ? "" : ",") + route;
      } else if (!address.empty()) {
        const std::string routes = LNS->RoutesFor(address);
        // Rewrites the user's single line with the new route appended, giving the comma-separated
        // form that CheckedRoutes splits when the scripts are generated.
        SetNameValue(LNS->UserRoutes, address, routes.empty() ? route : routes + "," + route);
      }
    }
  }
}

}  // namespace setup
