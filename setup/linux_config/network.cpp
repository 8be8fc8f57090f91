/*
 * Translates between the editable network settings and the device's files, in both directions.
 * GenerateFiles first rebuilds the root's interface maps from the ip commands of the active
 * interfaces, then writes the DNS, hosts, resolver and interface script files, of which the first
 * two read those maps. ReadFiles goes the other way and fills the settings and the maps from the
 * same files. Ethernet interface i and script file i belong together throughout, and the script of
 * eth0 also creates the bridges. On generation, many values that fail their check are logged and
 * left out, and the rest is still written.
 */
#include "setup/linux_config/network.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "platform/ipv4_text.h"
#include "setup/linux_config/linux_conf_root.h"
#include "setup/model/ipv4_checks.h"
#include "setup/model/setup_cdata.h"
#include "setup/model/setup_log.h"

namespace setup {

namespace {

constexpr std::string_view NetworkLog = "NETWORK";


// An integer text of at most 9 digits with an optional sign.
bool ParseInt(std::string_view text, int32_t& value) {
  if (text.empty() || text.size() > 10) return false;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  // Written only after every character has passed, so on failure the caller's variable keeps what
  // it held.
  value = static_cast<int32_t>(text[0] == '-' ? -v : v);
  return true;
}

// "a.b.c.d/n" into address and prefix; a prefix that is no integer (or
// out of a byte's range) reads as 24.
void SetLocal(TLinuxConf_IpAndMask& item, std::string_view local, bool need_two_parts) {
  const size_t slash = local.find('/');
  if (need_two_parts && (slash == std::string_view::npos || local.find('/', slash + 1) != std::string_view::npos)) return;
  item.Address = std::string(local.substr(0, slash));
  if (slash == std::string_view::npos) return;
  int32_t prefix = 0;
  item.PrefixLen = ParseInt(local.substr(slash + 1), prefix) && prefix >= 0 && prefix <= 255 ? static_cast<uint8_t>(prefix) : 24;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}


std::string JoinCommas(const TLines& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

void RefuseNetworkValue(const char* field, std::string_view value) {
  // The value is copied into a std::string because %s needs a terminated text, which a string_view
  // does not promise.
  SetupLog().AddErrorFmt(NetworkLog, "%s refused and left out: \"%s\"", field, std::string(value).c_str());
}

// Words separated by runs of blanks only.
TLines BlankWords(std::string_view text) {
  TLines words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::string NormaliseHostLine(std::string_view line) {
  std::string out;
  for (const std::string& word : BlankWords(line)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

bool ContainsNoCase(const TLines& lines, std::string_view line) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return SameTextNoCase(l, line); });
}

}  // namespace

TLines SplitCommaList(std::string_view text) {
  TLines out;
  size_t start = 0;
  // The bound includes text.size(), so a text that ends in a comma gets one last, empty item,
  // which is dropped like the other empty ones: "a, ,b," gives a and b.
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string item = TrimText(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!item.empty()) out.push_back(item);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

bool IsValidInterfaceName(std::string_view name) {
  // Linux interface names have at most 15 characters. The names go into command lines, where a
  // leading dash would be read as an option; the characters allowed below keep a name one word,
  // and the colon is among them for alias labels such as eth0:1.
  if (name.empty() || name.size() > 15 || name[0] == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == '_' || c == '-';
  });
}

std::string InvalidNameOfAddressLine(std::string_view line) {
  TLines pairs;
  ParseIpCommand(line, pairs);
  if (pairs.empty() || pairs.front() != "address=add") return {};
  for (const char* option : {"dev", "label"}) {
    if (IndexOfName(pairs, option) < 0) continue;
    const std::string name = ValueOfName(pairs, option);
    // An empty name is reported as the option it belongs to, "dev" or "label", so that a refused
    // line gives a text that is not empty; callers take an empty result to mean that the line may
    // be used.
    if (!IsValidInterfaceName(name)) return name.empty() ? std::string(option) : name;
  }
  return {};
}

// ------------------------------------------------------------ addresses

bool TLinuxConf_IpAndMask::IsValid() const { return IsValidIPv4(Address) && PrefixLen >= 1 && PrefixLen <= 31 && Id >= 0; }

std::string TLinuxConf_IpAndMask::AddressWithPrefix() const { return FormatLine("%s/%d", Address.c_str(), PrefixLen); }

bool TLinuxConf_IpAndMask::HasUsableAddress() const {
  const auto value = platform::Parse_Ipv4_Strict(Address);
  return value.has_value() && *value != 0;
}

void TLinuxConf_IpAndMask::ParseAddressCommand(std::string_view line) {
  TLines pairs;
  ParseIpCommand(line, pairs);
  const std::string local = ValueOfName(pairs, "local");
  // A command without "local", such as "ip link set eth0 up", leaves the address as it is;
  // ReadIpCommand passes such lines here too.
  if (!local.empty()) SetLocal(*this, local, false);
}

int32_t TLInuxConf_VLANList::ParseId(std::string_view name) const {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return -1;
  const size_t next = name.find('.', dot + 1);
  int32_t id = -1;
  // Takes the digits between the first dot and the next one or the end: "eth0.12" and "eth0.12.7"
  // give 12, while "eth0" and "eth0.x" give -1.
  return ParseInt(name.substr(dot + 1, next == std::string_view::npos ? std::string_view::npos : next - dot - 1), id) ? id
                                                                                                                        : -1;
}

std::string TLInuxConf_VLANList::DeviceName(const TLinuxConf_IpAndMask& item) const {
  return FormatLine("%s.%d", BaseName.c_str(), item.Id);
}

void TLInuxConf_VLANList::EmitCommands(int index, TLines& lines) const {
  const TLinuxConf_IpAndMask* item = GetItem(index);
  // An item that fails IsValid emits nothing but stays in the list. For a valid one the order
  // matters: the device must be created before it can take an address or be brought up. Id 12 on
  // eth0 makes the device eth0.12.
  if (!item || !item->IsValid()) return;
  const std::string v = DeviceName(*item);
  lines.push_back(FormatLine("ip link add link %s name %s txqueuelen 1000 type vlan id %d", BaseName.c_str(), v.c_str(), item->Id));
  lines.push_back(FormatLine("ip address add dev %s local %s", v.c_str(), item->AddressWithPrefix().c_str()));
  lines.push_back(FormatLine("ip link set %s up", v.c_str()));
}

void TLInuxConf_VLANList::EmitBridgeCommands(int index, TLines& lines, const TLinuxConf_Network_ethBrX& bridge) const {
  const TLinuxConf_IpAndMask* item = GetItem(index);
  if (!item || !item->IsValid()) return;
  const std::string v = DeviceName(*item);
  // On a bridge a VLAN is a bridge of its own: id 12 on br0 becomes the bridge br0.12, not a VLAN
  // device on br0. Its ports are added by EmitBridgeMemberCommands.
  lines.push_back("brctl addbr " + v);
  bridge.Stp.EmitCommands(v, lines);
  lines.push_back(FormatLine("ip address add dev %s local %s", v.c_str(), item->AddressWithPrefix().c_str()));
  lines.push_back(FormatLine("ip link set %s up", v.c_str()));
  for (const std::string& member : bridge.Members) {
    if (!IsValidInterfaceName(member)) {
      RefuseNetworkValue("Bridge member", member);
      continue;
    }
    // In the broute table DROP does not discard a frame but has it routed instead of bridged.
    // Tagged frames (0x8100 is the 802.1Q type) with this id thus reach the member's own VLAN
    // device rather than pass through the untagged bridge.
    lines.push_back(FormatLine("/sbin/ebtables -t broute -A BROUTING -i %s -p 0x8100 --vlan-id %d -j DROP", member.c_str(), item->Id));
  }
}

void TLInuxConf_VLANList::EmitBridgeMemberCommands(int index, TLines& lines, std::string_view member) const {
  const TLinuxConf_IpAndMask* item = GetItem(index);
  if (!item || !item->IsValid()) return;
  const std::string m(member);
  // The member's half of a bridged VLAN: for id 12 on br0 and member eth1 this creates eth1.12,
  // brings it up and adds it to br0.12. That bridge must exist by then; EmitBridgeCommands creates
  // it.
  const std::string mi = FormatLine("%s.%d", m.c_str(), item->Id);
  lines.push_back(FormatLine("ip link add link %s name %s txqueuelen 1000 type vlan id %d", m.c_str(), mi.c_str(), item->Id));
  lines.push_back("ip link set " + mi + " up");
  lines.push_back(FormatLine("brctl addif %s %s", DeviceName(*item).c_str(), mi.c_str()));
}

TLinuxConf_IpAndMask& TLInuxConf_VLANList::AddItem() { return emplace_back(); }

TLinuxConf_IpAndMask* TLInuxConf_VLANList::FindById(int32_t id) {
  for (TLinuxConf_IpAndMask& item : *this)
    if (item.Id == id) return &item;
  return nullptr;
}

TLinuxConf_IpAndMask& TLInuxConf_VLANList::ItemForId(int32_t id) {
  // A positive id finds the item an earlier line made, so the "link add" and "address add" lines
  // of one VLAN fill the same item. With an id of 0 or below a new item is made each time, so
  // lines whose id could not be read do not overwrite each other.
  TLinuxConf_IpAndMask* item = id > 0 ? FindById(id) : nullptr;
  if (!item) item = &AddItem();
  item->Id = id;
  return *item;
}

TLinuxConf_IpAndMask& TLInuxConf_VLANList::SetItem(int32_t id, std::string_view address, uint8_t prefix) {
  // Unlike ItemForId this looks up any id, 0 included, so setting the same id again replaces its
  // address and prefix instead of adding an item.
  TLinuxConf_IpAndMask* item = FindById(id);
  if (!item) item = &AddItem();
  item->Id = id;
  item->Address = address;
  item->PrefixLen = prefix;
  return *item;
}

void TLInuxConf_VLANList::EmitAllCommands(TLines& lines) const {
  for (int i = 0; i < static_cast<int>(size()); ++i) EmitCommands(i, lines);
}

TLinuxConf_IpAndMask* TLInuxConf_VLANList::ParseLine(std::string_view line) {
  std::string text(line);
  const size_t at = text.find("link add");
  // In "ip link add link eth0 name eth0.12 ..." the word link is first the command and then an
  // option. Renaming the first one keeps the two apart among the parsed pairs, and the test for
  // "linkx=add" below depends on it.
  if (at != std::string::npos) text.replace(at, 8, "linkx add");
  TLines pairs;
  ParseIpCommand(text, pairs);
  if (pairs.empty()) return nullptr;
  if (pairs.front() == "linkx=add") {
    int32_t id = -1;
    if (!ParseInt(ValueOfName(pairs, "id"), id)) id = -1;
    return &ItemForId(id);
  }
  if (pairs.front() == "address=add") {
    TLinuxConf_IpAndMask& item = ItemForId(ParseId(ValueOfName(pairs, "dev")));
    SetLocal(item, ValueOfName(pairs, "local"), true);
    return &item;
  }
  return nullptr;
}

int32_t TLInuxConf_AIPList::ParseId(std::string_view name) const {
  const size_t colon = name.find(':');
  int32_t id = -1;
  if (colon == std::string_view::npos || !ParseInt(name.substr(colon + 1), id)) return -1;
  return id;
}

void TLInuxConf_AIPList::EmitCommands(int index, TLines& lines) const {
  const TLinuxConf_IpAndMask* item = GetItem(index);
  if (!item || !item->IsValid()) return;
  lines.push_back(FormatLine("ip address add dev %s local %s label %s:%d", BaseName.c_str(), item->AddressWithPrefix().c_str(),
                         BaseName.c_str(), item->Id));
}

TLinuxConf_IpAndMask* TLInuxConf_AIPList::ParseLine(std::string_view line) {
  TLines pairs;
  ParseIpCommand(line, pairs);
  const std::string label = ValueOfName(pairs, "label");
  // A line without a label gets a new item with id -1. IsValid refuses that id, so the item is not
  // written out again.
  TLinuxConf_IpAndMask& item = ItemForId(label.empty() ? -1 : ParseId(label));
  SetLocal(item, ValueOfName(pairs, "local"), true);
  return &item;
}

void TLinuxConf_STP::EmitCommands(std::string_view name, TLines& lines) const {
  const std::string n(name);
  // The four settings go out only while the spanning tree is on. When the script of a bridge with
  // it off is read back, they hold the defaults that ClearScriptSettings has set.
  if (!Enabled) {
    lines.push_back("brctl stp " + n + " off");
    return;
  }
  lines.push_back("brctl stp " + n + " on");
  lines.push_back(FormatLine("brctl setbridgeprio %s %d", n.c_str(), Priority));
  lines.push_back(FormatLine("brctl setfd %s %d", n.c_str(), ForwardDelay));
  lines.push_back(FormatLine("brctl sethello %s %d", n.c_str(), HelloTime));
  lines.push_back(FormatLine("brctl setmaxage %s %d", n.c_str(), MaxAge));
}

void TLinuxConf_Network_ethX::SetName(std::string_view name) {
  Name = name;
  // Both lists keep their own copy of the name and build their commands from it, so an interface
  // must be renamed here and not by setting Name alone.
  AdditionalIPs.BaseName = Name;
  Vlans.BaseName = Name;
}

void TLinuxConf_Network_ethX::EmitAddressCommands(TLines& lines) const {
  // The link is brought up even without a valid address of its own, because VLAN devices on it
  // need the parent to be up.
  if (IsValid()) lines.push_back(FormatLine("ip address add dev %s local %s", Name.c_str(), AddressWithPrefix().c_str()));
  lines.push_back("ip link set " + Name + " up");
}

std::string TLinuxConf_Network_ethBrX::MembersText() const { return JoinCommas(Members); }

void TLinuxConf_Network_ethBrX::SetMembersText(std::string_view text) {
  Members.clear();
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = start;
    bool quoted = false;
    std::string item;
    for (; comma < text.size(); ++comma) {
      const char c = text[comma];
      // A quoted part may contain commas, and the quotes themselves are dropped: eth0,"a,b" gives
      // the two members eth0 and a,b. Empty items are skipped.
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      if (c == ',' && !quoted) break;
      item += c;
    }
    if (!item.empty()) Members.push_back(item);
    if (comma >= text.size()) break;
    start = comma + 1;
  }
}

bool TLinuxConf_Network_ethBrX::HasMember(std::string_view name) const {
  return std::find(Members.begin(), Members.end(), name) != Members.end();
}

// ----------------------------------------------------------- DHCP ranges

void TDHCP_range::Parse(std::string_view line) {
  *this = TDHCP_range{};
  constexpr std::string_view Prefix = "dhcp-range=";
  if (line.substr(0, Prefix.size()) != Prefix) return;
  std::vector<std::string> fields;
  std::string_view rest = line.substr(Prefix.size());
  size_t start = 0;
  while (true) {
    const size_t comma = rest.find(',', start);
    fields.emplace_back(rest.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // The four fields are interface, first address, last address and lease time. The last one is
  // counted but not kept here; ToText writes 12h in its place. With any other number of fields the
  // range is left as it was reset above.
  if (fields.size() != 4) return;
  Valid = 1;
  SetInterface(fields[0] == "lan" ? "eth0" : fields[0]);
  StartIP = fields[1];
  EndIP = fields[2];
}

void TDHCP_range::SetInterface(std::string_view name) {
  Interface = name;
  // "eth1.20" and "eth1:2" both give the base eth1 and the number 1. A base without digits gives
  // -1, and so does one with more than 9 digits, which keeps std::stoi within an int.
  size_t cut = name.find('.');
  if (cut == std::string_view::npos) cut = name.find(':');
  BaseInterface = std::string(name.substr(0, cut));
  std::string digits = FilterChars(BaseInterface, "0123456789");
  InterfaceNumber = -1;
  if (!digits.empty() && digits.size() <= 9) InterfaceNumber = std::stoi(digits);
}

std::string TDHCP_range::ToText() const {
  if (!Valid || Interface.empty() || StartIP.empty() || EndIP.empty()) return {};
  return FormatLine("dhcp-range=%s,%s,%s,12h", Interface.c_str(), StartIP.c_str(), EndIP.c_str());
}

// ----------------------------------------------------------------- model

TLinuxConf_Network1::TLinuxConf_Network1(TLinuxConfRoot& conf) : Conf(conf), InterfaceFiles(&conf.Files) {
  DnsConfFile = conf.Files.AddFile("etc\\dns.conf", "DNSCONF", conf.SetupData);
  HostnameFile = conf.Files.AddFile("etc\\hostname", "HOSTNAME", conf.SetupData);
  ResolvConfFile = conf.Files.AddFile("etc\\resolv.conf", "RESOLVCONF", conf.SetupData);
  ResolvConfFile->AddAltPath("etc\\resolv.conf");
  ResolvConfFile->AddAltPath("etc\\ppp\\resolv.conf");
  HostsFile = conf.Files.AddFile("etc\\hosts", "HOSTS", conf.SetupData);
  // Has to come last, since Reset loads the templates of the files added above.
  Reset();
}

TLinuxConf_Network1::~TLinuxConf_Network1() {
  // The files are released through the root's collection, so the root's Files must still exist
  // when this part is destroyed.
  EthList.FreeItems();
  BrList.FreeItems();
  InterfaceFiles.FreeAll();
  for (TLinuxConfFile* file : {HostsFile, ResolvConfFile, HostnameFile, DnsConfFile}) Conf.Files.FreeFile(file);
}

void TLinuxConf_Network1::Reset() {
  ManagementInterfaces = {"eth0"};
  ManagementAccess.clear();
  StaticRoutes.clear();
  Gateways.clear();
  for (TLinuxConfFile* file : {DnsConfFile, HostnameFile, ResolvConfFile, HostsFile}) file->LoadTemplate();
  // Scripts and interfaces are cleared together because they are matched by position, and
  // AddEthernet takes the next number from the size of the list.
  InterfaceFiles.FreeAll();
  EthList.FreeItems();
  BrList.FreeItems();
  const int32_t ethernets = Conf.SetupData ? Conf.SetupData->ProductSettings().EthernetCount : 1;
  const int32_t bridges = Conf.SetupData ? Conf.SetupData->ProductSettings().BridgeCount : 0;
  // There is at least eth0, whatever the product's count says, as the loop below starts at 1. A
  // count of 3 gives eth0, eth1 and eth2; without setup data there is one Ethernet interface and
  // no bridge.
  AddEthernet();
  for (int32_t i = 1; i < ethernets; ++i) AddEthernet();
  for (int32_t i = 0; i < bridges; ++i) AddBridge();
  for (TLinuxConfFile* file : InterfaceFiles.Items()) file->LoadTemplate();
}

TLinuxConf_Network_ethX& TLinuxConf_Network1::AddEthernet() {
  // The size before the insertion is the new interface's number, its name and the position of its
  // script, which the generating and reading loops fetch with GetFile(i). Adding or removing one
  // side alone would pair interfaces with the wrong scripts.
  const int32_t k = static_cast<int32_t>(EthList.size());
  TLinuxConf_Network_ethX& eth = EthList.emplace_back();
  eth.Enabled = 1;
  eth.Id = k;
  eth.SetName(FormatLine("eth%d", k));
  TLinuxConfFile* script =
      k == 0 ? InterfaceFiles.AddFile("etc\\init.d\\S40network", "S40NETWORK", Conf.SetupData)
             : InterfaceFiles.AddFile(FormatLine("etc\\init.d\\network_eth%d", k), "NETWORKETHX", Conf.SetupData);
  // The scripts from eth1 on share one template, in which this placeholder stands for the
  // interface number.
  if (k > 0) script->AddPlaceholder("[XYZ]", std::to_string(k));
  script->SetMode(FileModeGenerated);
  return eth;
}

TLinuxConf_Network_ethBrX& TLinuxConf_Network1::AddBridge() {
  // Numbered by position like the Ethernet interfaces, but without a script of its own: a bridge
  // is written into the scripts of eth0 and of its members.
  const int32_t k = static_cast<int32_t>(BrList.size());
  TLinuxConf_Network_ethBrX& bridge = BrList.emplace_back();
  bridge.Enabled = 1;
  bridge.Id = k;
  bridge.SetName(FormatLine("br%d", k));
  bridge.PrefixLen = 24;
  return bridge;
}

// --------------------------------------------------------------- queries

TLinuxConf_Network_ethX* TLinuxConf_Network1::GetInterface(int index) {
  // One index runs over both lists, Ethernet interfaces first: with three of them, index 2 is eth2
  // and index 3 is br0.
  if (index < 0) return nullptr;
  if (index < static_cast<int>(EthList.size())) return EthList.GetItem(index);
  return BrList.GetItem(index - static_cast<int>(EthList.size()));
}

const TLinuxConf_Network_ethX* TLinuxConf_Network1::GetInterface(int index) const {
  return const_cast<TLinuxConf_Network1*>(this)->GetInterface(index);
}

const TLinuxConf_Network_ethX* TLinuxConf_Network1::GetActiveInterface(int index) const {
  const TLinuxConf_Network_ethX* x = GetInterface(index);
  if (!x) return nullptr;
  // The cast holds because indices from the size of EthList on are bridges. An Ethernet interface
  // that belongs to an active bridge is not active itself; the bridge stands for it.
  if (index >= static_cast<int>(EthList.size()))
    return static_cast<const TLinuxConf_Network_ethBrX*>(x)->IsActive() ? x : nullptr;
  return x->Enabled && !IsBridgeMember(x->Name) ? x : nullptr;
}

const TLinuxConf_Network_ethX* TLinuxConf_Network1::GetNthActiveInterface(int n) const {
  for (int i = 0; i < InterfaceCount(); ++i) {
    const TLinuxConf_Network_ethX* x = GetActiveInterface(i);
    // n goes down at active interfaces only. With eth0 inactive and eth1 and eth2 active, n = 1
    // drops to 0 at eth1 and returns eth2.
    if (x && n-- == 0) return x;
  }
  return nullptr;
}

bool TLinuxConf_Network1::IsBridgeMember(std::string_view name) const {
  // Membership counts only while the bridge is active, so the members of an inactive bridge work
  // as interfaces on their own.
  return std::any_of(BrList.begin(), BrList.end(),
                     [&](const TLinuxConf_Network_ethBrX& br) { return br.IsActive() && br.HasMember(name); });
}

bool TLinuxConf_Network1::AnyEthernetBridged() const {
  return std::any_of(EthList.begin(), EthList.end(), [&](const TLinuxConf_Network_ethX& eth) { return IsBridgeMember(eth.Name); });
}

const TLinuxConf_Network_ethBrX* TLinuxConf_Network1::BridgeOf(const TLinuxConf_Network_ethX& eth) const {
  // If several active bridges name the interface, the first in the list gets it.
  for (const TLinuxConf_Network_ethBrX& br : BrList)
    if (br.IsActive() && br.HasMember(eth.Name)) return &br;
  return nullptr;
}

bool TLinuxConf_Network1::InterfaceHasAddress(std::string_view name) const {
  if (name == "any") return true;
  for (int i = 0; i < InterfaceCount(); ++i) {
    // Looks at all interfaces, inactive ones too, and only asks whether an address text is
    // present, not whether it is valid.
    const TLinuxConf_Network_ethX* x = GetInterface(i);
    if (x->Name == name && !x->Address.empty()) return true;
  }
  return false;
}

bool TLinuxConf_Network1::IpsecEnabled() const { return Conf.IpsecTunnelEnabled(); }

// ------------------------------------------------------------ generation

void TLinuxConf_Network1::GenerateFiles() {
  if (Hostname.empty() || IsValidHostLabel(Hostname)) {
    HostnameFile->SetText(Hostname);
  } else {
    RefuseNetworkValue("Host name", Hostname);
    HostnameFile->SetText("");
  }
  Conf.InterfaceNetworks.clear();
  Conf.InterfaceAddresses.clear();
  Conf.ExtraInterfaces.clear();
  for (int i = 0; i < InterfaceCount(); ++i) {
    const TLinuxConf_Network_ethX* x = GetActiveInterface(i);
    if (!x) continue;
    TLines lines;
    x->EmitAddressCommands(lines);
    x->AdditionalIPs.EmitAllCommands(lines);
    x->Vlans.EmitAllCommands(lines);
    for (const std::string& line : lines) Conf.RegisterIpCommand(line);
  }
  GenerateDnsConf();
  GenerateHosts();
  GenerateResolvConf();
  GenerateInterfaceScripts();
}

void TLinuxConf_Network1::GenerateDnsConf() {
  // Works on a copy of the file's lines, so settings not named here stay as they are.
  TLines lines = DnsConfFile->Lines;
  // Without name servers of its own the device uses the resolver file under /etc/ppp; otherwise
  // the one GenerateResolvConf writes.
  SetNameValue(lines, "resolv-file", NameServers.empty() ? "/etc/ppp/resolv.conf" : "/etc/resolv.conf");
  // A domain with a comma or a blank changes what dnsmasq reads from the
  // line; it goes out only when it is a host name.
  std::string domain = Domain;
  if (!domain.empty() && (!IsValidHostName(domain) || domain.find(' ') != std::string::npos)) {
    RefuseNetworkValue("Domain", domain);
    domain.clear();
  }
  SetNameValue(lines, "domain", domain);
  SetNameValue(lines, "local", "/" + domain + "/");
  SetNameValue(lines, "rebind-domain-ok", "/" + domain + "/");
  TLines names{"lo"};
  TLines addresses{"127.0.0.1"};
  for (int i = 0; i < InterfaceCount(); ++i) {
    const TLinuxConf_Network_ethX* x = GetActiveInterface(i);
    if (!x || !x->HasUsableAddress()) continue;
    names.push_back(x->Name);
    addresses.push_back(x->Address);
  }
  for (const std::string& line : Conf.ExtraInterfaces) {
    names.push_back(NameOfLine(line));
    addresses.push_back(line.substr(line.find('=') + 1));
  }
  SetNameValue(lines, "interface", JoinCommas(names));
  SetNameValue(lines, "listen-address", JoinCommas(addresses));
  SetNameValue(lines, "dhcp-lease-max", DhcpLeaseMax);
  SetNameValue(lines, "dhcp-leasefile", "/var/log/dhcp.leases");
  // The old ranges go out first, since the interfaces hold the full set; otherwise each generation
  // would add them once more.
  std::erase_if(lines, [](const std::string& line) { return TrimText(line).rfind("dhcp-range=", 0) == 0; });
  for (int i = 0; i < InterfaceCount(); ++i) {
    const TLinuxConf_Network_ethX* x = GetActiveInterface(i);
    if (!x) continue;
    for (const std::string& range_line : x->DhcpRanges) {
      TDHCP_range range;
      range.Parse(range_line);
      if (!range.Valid || !IsValidInterfaceName(range.Interface) || !IsValidIPv4(range.StartIP) ||
          !IsValidIPv4(range.EndIP)) {
        RefuseNetworkValue("DHCP range", range_line);
        continue;
      }
      // The stored line goes out, not one rebuilt with ToText, so its own lease time stays. The
      // parsed form only serves the check.
      lines.push_back(range_line);
    }
  }
  DnsConfFile->SetText(JoinLinesCrLf(lines));
}

void TLinuxConf_Network1::RemoveGeneratedHosts(TLines& hosts) const {
  for (std::string& line : hosts) line = NormaliseHostLine(line);
  TLines generated{"127.127.1.0 ntp_local_server", "127.0.0.1 localhost"};
  for (int i = 0; i < InterfaceCount(); ++i)
    if (const TLinuxConf_Network_ethX* x = GetActiveInterface(i)) generated.push_back(x->Address + " " + Hostname);
  for (const std::string& line : Conf.ExtraInterfaces) generated.push_back(line.substr(line.find('=') + 1) + " " + Hostname);
  std::erase_if(hosts, [&](const std::string& line) { return std::find(generated.begin(), generated.end(), line) != generated.end(); });
}

void TLinuxConf_Network1::AddGeneratedHosts(TLines& hosts) const {
  const auto add = [&](const std::string& line) {
    if (!ContainsNoCase(hosts, line)) hosts.push_back(line);
  };
  add("127.0.0.1 localhost");
  if (Conf.NtpServerEnabled()) add("127.127.1.0 ntp_local_server");
  if (Hostname.empty() || !IsValidHostLabel(Hostname)) return;
  for (int i = 0; i < InterfaceCount(); ++i) {
    const TLinuxConf_Network_ethX* x = GetActiveInterface(i);
    if (x && x->HasUsableAddress()) add(x->Address + " " + Hostname);
  }
  for (const std::string& line : Conf.ExtraInterfaces) add(line.substr(line.find('=') + 1) + " " + Hostname);
}

void TLinuxConf_Network1::GenerateHosts() {
  TLines set;
  for (const std::string& line : StaticHosts) {
    // An entry is an address and names; a hosts line of anything else
    // would be read by every resolver on the device.
    const TLines words = BlankWords(line);
    // An empty line passes; any other needs an IPv4 address followed by at least one name, and all
    // its names must be valid.
    const bool ok = words.empty() || (words.size() >= 2 && IsValidIPv4(words[0]) &&
                                      std::all_of(words.begin() + 1, words.end(), [](const std::string& w) { return IsValidHostName(w); }));
    if (!ok) {
      RefuseNetworkValue("Static host", line);
      continue;
    }
    if (!ContainsNoCase(set, line)) set.push_back(line);
  }
  // Generated entries are taken out before they are added, so the NTP entry disappears once the
  // server is off, and an entry that is still wanted is there once.
  RemoveGeneratedHosts(set);
  AddGeneratedHosts(set);
  StaticHosts = set;
  HostsFile->SetText(JoinLinesCrLf(set));
}

void TLinuxConf_Network1::GenerateResolvConf() {
  TLines lines = ResolvConfFile->Lines;
  // Any line that mentions nameserver goes, comments included, and so do blank lines. The rest is
  // kept, and the servers follow it.
  std::erase_if(lines, [](const std::string& line) { return line.find("nameserver") != std::string::npos || TrimText(line).empty(); });
  for (const std::string& server : NameServers) {
    if (server.empty()) continue;
    if (!IsValidIPv4(server)) {
      RefuseNetworkValue("Name server", server);
      continue;
    }
    lines.push_back("nameserver " + server);
  }
  ResolvConfFile->SetText(JoinLinesCrLf(lines));
}

void TLinuxConf_Network1::OwnAndVlanAddressLines(const TLinuxConf_Network_ethX& x, TLines& lines) const {
  TLines commands;
  // The commands are made only to be parsed back into name=address/prefix lines, which
  // IndexOfNetworkContaining can search. Additional addresses are not among them, so a gateway
  // reachable only through an alias is not found here.
  x.Vlans.EmitAllCommands(commands);
  x.EmitAddressCommands(commands);
  Conf.AddressesFromIpCommands(commands, lines);
}

const TLinuxConf_Network_ethX* TLinuxConf_Network1::DefaultRouteInterface() const {
  if (DefaultGateway.empty()) return nullptr;
  for (int i = 0; i < InterfaceCount(); ++i) {
    const TLinuxConf_Network_ethX* x = GetActiveInterface(i);
    if (!x) continue;
    TLines networks;
    OwnAndVlanAddressLines(*x, networks);
    if (TLinuxConfRoot::IndexOfNetworkContaining(networks, DefaultGateway) >= 0) return x;
  }
  return GetNthActiveInterface(0);
}

void TLinuxConf_Network1::EmitInterfaceBlock(const TLinuxConf_Network_ethX& x, TLines& block, bool default_route,
                                             TLines& stop) const {
  if (!x.Enabled) return;
  // Recognised by its place in memory, so x must be the element of BrList or EthList itself; a
  // copy of a bridge would be treated as an Ethernet interface. The cast to the bridge type below
  // relies on this.
  const bool is_bridge = std::any_of(BrList.begin(), BrList.end(), [&](const TLinuxConf_Network_ethBrX& b) { return &b == &x; });
  x.EmitAddressCommands(block);
  block.push_back("");
  block.push_back("# additional addresses");
  x.AdditionalIPs.EmitAllCommands(block);
  block.push_back("");
  block.push_back("# VLAN");
  if (is_bridge) {
    const auto& bridge = static_cast<const TLinuxConf_Network_ethBrX&>(x);
    for (int i = 0; i < static_cast<int>(x.Vlans.size()); ++i) x.Vlans.EmitBridgeCommands(i, block, bridge);
  } else {
    x.Vlans.EmitAllCommands(block);
  }
  block.push_back("");
  block.push_back("# Routes");
  TLines routes;
  const auto add_route = [&](const std::string& line) {
    // A route that several sources ask for is written once, because "ip route add" fails for a
    // route that exists.
    if (ContainsNoCase(routes, line)) return;
    routes.push_back(line);
    block.push_back(line);
  };
  if (!DefaultGateway.empty() && default_route) {
    if (IsValidIPv4(DefaultGateway))
      add_route("ip route add default via " + DefaultGateway);
    else
      RefuseNetworkValue("Default gateway", DefaultGateway);
  }
  TLines networks;
  OwnAndVlanAddressLines(x, networks);
  for (const std::string& entry : StaticRoutes) {
    const std::string gateway = NameOfLine(entry);
    if (TLinuxConfRoot::IndexOfNetworkContaining(networks, gateway) < 0) continue;
    if (!IsValidIPv4(gateway)) {
      RefuseNetworkValue("Route gateway", gateway);
      continue;
    }
    const size_t eq = entry.find('=');
    for (const std::string& network : SplitCommaList(eq == std::string::npos ? std::string() : entry.substr(eq + 1))) {
      if (!IsValidIPv4Kind(network, IPv4KindNetworkPrefix)) {
        RefuseNetworkValue("Route network", network);
        continue;
      }
      add_route(FormatLine("ip route add %s via %s", network.c_str(), gateway.c_str()));
    }
  }
  if (!is_bridge && IpsecEnabled()) {
    TLines self_routes;
    Conf.AddIpsecSelfRoutes(x.Name, self_routes);
    for (const std::string& line : self_routes) add_route(line);
  }
  const bool uses_ipsec = Conf.L2tpUsesIpsec() || IpsecEnabled();
  // The start and stop commands are added as a pair, so that what the script sets up for the WAN
  // interface it also clears. The stop lines go to a separate list because they belong elsewhere
  // in the script.
  if (x.Name == WanInterface && !x.Address.empty() && uses_ipsec) {
    if (!IsValidIPv4(x.Address)) {
      RefuseNetworkValue("WAN address", x.Address);
      return;
    }
    block.push_back("# IPsec/L2TP LAC enable on interface, set permanent SA's");
    block.push_back(FormatLine("/etc/racoon/ipsec-ip-up %s %s", x.Name.c_str(), x.Address.c_str()));
    stop.push_back("# IPsec/L2TP LAC enable on interface, clear permanent SA's");
    stop.push_back(FormatLine("/etc/racoon/ipsec-ip-down %s %s", x.Name.c_str(), x.Address.c_str()));
  }
}

void TLinuxConf_Network1::GenerateInterfaceScripts() {
  const TLinuxConf_Network_ethX* default_route = DefaultRouteInterface();
  const bool any_bridged = AnyEthernetBridged();
  for (int i = 0; i < static_cast<int>(EthList.size()); ++i) {
    const TLinuxConf_Network_ethX& eth = EthList[static_cast<size_t>(i)];
    const TLinuxConf_Network_ethBrX* q = BridgeOf(eth);
    const std::string upper = Upper(eth.Name);
    TLines block;
    TLines stop;
    bool produced = false;
    // An Ethernet interface outside any bridge gets its full block. A bridged one has no address
    // commands of its own; it is only brought up and added to its bridge below.
    if (!q && eth.Enabled) {
      produced = true;
      block.push_back("# " + upper + " BEGIN");
      EmitInterfaceBlock(eth, block, &eth == default_route, stop);
      block.push_back("");
      block.push_back("# " + upper + " END");
      block.push_back("");
    }
    // The script of eth0 creates all active bridges, even when eth0 is in none of them. With eth0
    // and eth1 in br0, it brings eth0 up, creates br0 and adds eth0; the script of eth1 only
    // brings eth1 up and adds it to br0.
    if (i == 0 && any_bridged) {
      produced = true;
      if (q) block.insert(block.end(), {"# ETH0 BEGIN", "ip link set eth0 up", "# ETH0 END", ""});
      for (const TLinuxConf_Network_ethBrX& br : BrList) {
        if (!br.IsActive()) continue;
        const std::string br_upper = Upper(br.Name);
        block.push_back("");
        block.push_back("# " + br_upper + " BEGIN");
        block.push_back("brctl addbr " + br.Name);
        br.EmitStpCommands(block);
        EmitInterfaceBlock(br, block, &br == default_route, stop);
        if (&br == q) {
          block.push_back("");
          block.push_back("brctl addif " + br.Name + " eth0");
          block.push_back("");
          block.push_back("# VLAN");
          for (int v = 0; v < static_cast<int>(br.Vlans.size()); ++v) br.Vlans.EmitBridgeMemberCommands(v, block, "eth0");
        }
        block.push_back("# " + br_upper + " END");
        block.push_back("");
      }
    } else if (q) {
      produced = true;
      const std::string q_upper = Upper(q->Name);
      block.insert(block.end(), {"# " + upper + " BEGIN", "ip link set " + eth.Name + " up", "# " + upper + " END", "",
                                 "# " + q_upper + " BEGIN", "brctl addif " + q->Name + " " + eth.Name, "", "# VLAN"});
      for (int v = 0; v < static_cast<int>(q->Vlans.size()); ++v) q->Vlans.EmitBridgeMemberCommands(v, block, eth.Name);
      // Of the members handled in this branch only the one listed first carries the bridge's own
      // routes, so they are not repeated in the script of each member.
      if (IpsecEnabled() && !q->Members.empty() && q->Members.front() == eth.Name) {
        block.push_back("");
        block.push_back("# Routes");
        Conf.AddIpsecSelfRoutes(q->Name, block);
      }
      block.push_back("");
      block.push_back("# " + q_upper + " END");
      block.push_back("");
    }
    if (!produced) continue;
    TLinuxConfFile* script = InterfaceFiles.GetFile(i);
    if (!script) continue;
    // Starts from the template and not from the last result, because the replacements need their
    // marker lines: #STOPCONFIG gives way to the stop commands.
    script->LoadTemplate();
    TLines lines = script->Lines;
    ReplaceBlock(lines, block, "# " + upper + " BEGIN", "# " + upper + " END");
    ReplaceLineByLines(lines, stop, "#STOPCONFIG");
    script->SetText(JoinLinesCrLf(lines));
  }
}

// --------------------------------------------------------------- reading

void TLinuxConf_Network1::ReadFiles() {
  Hostname = TrimText(HostnameFile->GetText());
  ReadDnsConf();
  ReadResolvConf();
  ReadInterfaceScripts();
  // Has to be last: telling generated entries from the user's takes the host name, the interface
  // addresses and ExtraInterfaces, which the steps above read.
  ReadHosts();
}

void TLinuxConf_Network1::ReadDnsConf() {
  const TLines& lines = DnsConfFile->Lines;
  Domain = ValueOfName(lines, "domain");
  DhcpLeaseMax = ValueOfName(lines, "dhcp-lease-max");
  for (auto& eth : EthList) eth.DhcpRanges.clear();
  for (auto& br : BrList) br.DhcpRanges.clear();
  for (const std::string& raw : lines) {
    const std::string line = TrimText(raw);
    if (line.rfind("dhcp-range=", 0) != 0) continue;
    TDHCP_range range;
    range.Parse(line);
    if (!range.Valid) {
      SetupLog().AddErrorFmt(NetworkLog, "dns.conf: DHCP range without four fields ignored: %s", line.c_str());
      continue;
    }
    // The number comes from the base interface, so a range for eth1.20 is kept with eth1. It
    // serves as the list index, since interfaces are named by their position; a range for an
    // interface that is not in the lists is dropped.
    const int32_t n = range.InterfaceNumber;
    if (range.Interface.rfind("eth", 0) == 0 && n >= 0 && n < static_cast<int32_t>(EthList.size()))
      EthList[static_cast<size_t>(n)].DhcpRanges.push_back(line);
    else if (range.Interface.rfind("br", 0) == 0 && n >= 0 && n < static_cast<int32_t>(BrList.size()))
      BrList[static_cast<size_t>(n)].DhcpRanges.push_back(line);
  }
}

void TLinuxConf_Network1::ReadResolvConf() {
  NameServers.clear();
  for (const std::string& line : ResolvConfFile->Lines) {
    const TLines words = BlankWords(line);
    // Exactly two words are taken, so a server line with anything after the address is passed
    // over.
    if (words.size() == 2 && words[0] == "nameserver") NameServers.push_back(words[1]);
  }
}

void TLinuxConf_Network1::ReadInterfaceScripts() {
  // Cleared once for all scripts, not per script, because a bridge's settings and members are
  // spread over the scripts of several interfaces.
  ClearScriptSettings();
  for (int i = 0; i < static_cast<int>(EthList.size()); ++i) {
    const TLinuxConfFile* script = InterfaceFiles.GetFile(i);
    if (!script) continue;
    TLines commands;
    std::vector<int> line_numbers;
    CollectIpCommands(script->Lines, commands, &line_numbers);
    for (size_t c = 0; c < commands.size(); ++c) ReadIpCommand(*script, commands[c], line_numbers[c]);
    TLines brctl;
    CollectBrctlCommands(script->Lines, brctl);
    for (const std::string& line : brctl) ReadBrctlCommand(line);
  }
}

// What the interface scripts give, cleared before they are read.
void TLinuxConf_Network1::ClearScriptSettings() {
  DefaultGateway.clear();
  StaticRoutes.clear();
  Gateways.clear();
  Conf.InterfaceNetworks.clear();
  Conf.InterfaceAddresses.clear();
  Conf.ExtraInterfaces.clear();
  for (auto& eth : EthList) {
    // These lists grow with the lines read, so without emptying them a second read could list the
    // same entry twice.
    eth.AdditionalIPs.FreeItems();
    eth.Vlans.FreeItems();
  }
  for (auto& br : BrList) {
    br.AdditionalIPs.FreeItems();
    br.Vlans.FreeItems();
    br.Members.clear();
    br.Stp.SetDefaults();
  }
}

// An "ip" command of a script: an interface's address, VLAN or additional
// address, an address for the maps, or a route.
void TLinuxConf_Network1::ReadIpCommand(const TLinuxConfFile& script, const std::string& line, int line_number) {
  // The names an address line gives become interfaces in the firewall
  // rules and the dnsmasq settings: one that is no interface name refuses
  // the line.
  if (const std::string bad = InvalidNameOfAddressLine(line); !bad.empty()) {
    SetupLog().AddErrorFmt(NetworkLog, "%s line %d: \"%s\" is no interface name, the line is ignored: %s",
                           script.GetDevicePath().c_str(), line_number, bad.c_str(), line.c_str());
    return;
  }
  if (line.find(" eth") != std::string::npos || line.find(" br") != std::string::npos) {
    for (int k = 0; k < InterfaceCount(); ++k) {
      TLinuxConf_Network_ethX* x = GetInterface(k);
      // The blank before the name and the character after it keep eth1 and eth10 apart. The VLAN
      // and alias forms are tested first, because "ip link add link eth0 name eth0.12" also
      // contains " eth0 " and would otherwise count as a command for eth0 itself.
      if (line.find(" " + x->Name + ".") != std::string::npos)
        x->Vlans.ParseLine(line);
      else if (line.find(" " + x->Name + ":") != std::string::npos)
        x->AdditionalIPs.ParseLine(line);
      else if (line.find(" " + x->Name + " ") != std::string::npos)
        x->ParseAddressCommand(line);
    }
  }
  TLines pairs;
  ParseIpCommand(line, pairs);
  if (pairs.empty()) return;
  if (pairs.front() == "address=add") {
    const std::string local = ValueOfName(pairs, "local");
    // A malformed address counts as absent: it would otherwise stand for
    // some network in the maps that routes and rules look up.
    if (IsValidIPv4Kind(local, IPv4KindAddressPrefix))
      Conf.RegisterIpCommand(line);
    else
      SetupLog().AddErrorFmt(NetworkLog, "%s: address line without a valid address/prefix ignored: %s",
                             script.GetFileName().c_str(), line.c_str());
  } else if (pairs.front() == "route=add") {
    ReadRoute(pairs);
  }
}

// The default gateway, or a static route with its gateway listed under
// the interface that reaches it.
void TLinuxConf_Network1::ReadRoute(const TLines& pairs) {
  const std::string destination = ValueOfName(pairs, "add");
  const std::string gateway = ValueOfName(pairs, "via");
  if (destination == "default") {
    DefaultGateway = gateway;
    return;
  }
  if (!IsValidIPv4Kind(destination, IPv4KindNetworkPrefix)) return;
  const std::string previous = ValueOfName(StaticRoutes, gateway);
  SetNameValue(StaticRoutes, gateway, previous.empty() ? destination : previous + "," + destination);
  // Looks in the maps filled by the address lines read so far. A route that comes before the
  // address of its interface is kept in StaticRoutes but gets no entry in Gateways.
  const std::string name = Conf.InterfaceOfAddress(gateway);
  if (name.empty()) return;
  const std::string known = ValueOfName(Gateways, name);
  if (known.find(gateway) == std::string::npos)
    SetNameValue(Gateways, name, known.empty() ? gateway : known + "," + gateway);
}

// A "brctl" command: a bridge's member or spanning tree setting.
void TLinuxConf_Network1::ReadBrctlCommand(const std::string& line) {
  for (TLinuxConf_Network_ethBrX& br : BrList) {
    const std::string& n = br.Name;
    // The blank after the name keeps br1 from taking the members of br10.
    if (line.rfind("brctl addif " + n + " ", 0) == 0) {
      const TLines words = BlankWords(line);
      if (words.size() >= 4) br.Members.push_back(words[3]);
    }
    TLines words;
    SplitQuoted(line, words);
    // The value is the fourth word, as in "brctl setfd br0 15"; shorter commands such as "brctl
    // addbr br0" carry no setting.
    if (words.size() <= 3) continue;
    int32_t value = 0;
    if (line.rfind("brctl stp " + n, 0) == 0) {
      if (words[3] == "on") br.Stp.Enabled = 1;
    } else if (line.rfind("brctl setbridgeprio " + n, 0) == 0) {
      if (ParseInt(words[3], value)) br.Stp.Priority = value;
    } else if (line.rfind("brctl setfd " + n, 0) == 0) {
      if (ParseInt(words[3], value)) br.Stp.ForwardDelay = value;
    } else if (line.rfind("brctl sethello " + n, 0) == 0) {
      if (ParseInt(words[3], value)) br.Stp.HelloTime = value;
    } else if (line.rfind("brctl setmaxage " + n, 0) == 0) {
      if (ParseInt(words[3], value)) br.Stp.MaxAge = value;
    }
  }
}

void TLinuxConf_Network1::ReadHosts() {
  StaticHosts = HostsFile->Lines;
  // Leaves only the user's own entries, so that the addresses the device adds by itself do not
  // show up as static hosts.
  RemoveGeneratedHosts(StaticHosts);
}

}  // namespace setup
