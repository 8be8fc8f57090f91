/*
 * Holds the editable state behind the network interface panels: addresses, VLANs, DHCP ranges,
 * bridges, and the dialog that moves ports from one interface to another. LoadFromModel copies a
 * configuration object into the frames and remembers it, the edit methods store the typed text and
 * set its validity mark, and StoreToModel writes the result back to the remembered object. Loading
 * must therefore come first, and that object must outlive the frame's use of it. Address and VLAN
 * panels that are not valid are left out when storing.
 */
#include "setup/linux_dialogs/interface_frames.h"

#include <algorithm>

#include "setup/model/int_text.h"
#include "setup/model/integer_range.h"
#include "setup/model/ipv4_checks.h"

namespace setup {

namespace {
// Mode 2: the address with or without a "/n" suffix.
bool CidrValid(std::string_view text) { return IsValidIPv4Cidr(text, 2); }

// The mask up-down keeps 1..31.
std::string MaskOfSuffix(std::string_view suffix) {
  // A suffix that is not a number becomes 24, "0" becomes 1 and "32" becomes 31.
  return std::to_string(std::clamp(StrToIntDef(suffix, 24), 1, 31));
}

void ApplyAddressText(std::string_view text, std::string& ip, std::string& mask, TEditMark& ip_mark,
                      TEditMark& mask_mark, std::string& mask_label) {
  const size_t slash = text.find('/');
  ip = text.substr(0, slash);
  ip_mark.Mark(CidrValid(ip));
  if (slash != std::string_view::npos) mask = MaskOfSuffix(text.substr(slash + 1));
  mask_mark.Mark(IsValidNetmask(mask));
  mask_label = MaskLabelOf(mask);
}
}  // namespace

std::string MaskLabelOf(std::string_view mask_edit) {
  return IsValidNetmask(mask_edit) ? PrefixLenToNetmask(StrToIntDef(mask_edit, 0)) : std::string();
}

// --- DHCP range ---

void TFrame_DHCPrange::LoadLine(const std::string* line) {
  // A null line only switches the range off; the addresses of the last parsed line stay in Range
  // and are shown again.
  if (line != nullptr)
    Range.Parse(*line);
  else
    Range.Valid = 0;
  Enable = Range.Valid != 0;
  StartIP = Range.StartIP;
  EndIP = Range.EndIP;
  StartMark.Mark(IsValidIPv4(StartIP));
  EndMark.Mark(IsValidIPv4(EndIP));
}

void TFrame_DHCPrange::EditStart(std::string_view text) {
  StartIP = text;
  StartMark.Mark(IsValidIPv4(text));
}

void TFrame_DHCPrange::EditEnd(std::string_view text) {
  EndIP = text;
  EndMark.Mark(IsValidIPv4(text));
}

// A range that belongs to a VLAN is valid only together with it. For the interface's own range,
// BuildDhcpLines checks the address marks itself.
bool TFrame_DHCPrange::IsValid() const {
  return StartMark.Valid() && EndMark.Valid() && (OwnerVlan == nullptr || OwnerVlan->IsValid());
}

// An empty result means invalid input, and BuildDhcpLines drops it. A disabled range still goes
// through ToText, with Valid set to 0.
std::string TFrame_DHCPrange::BuildLine() {
  if (!IsValid()) return {};
  Range.Valid = Enable ? 1 : 0;
  Range.StartIP = StartIP;
  Range.EndIP = EndIP;
  return Range.ToText();
}

// --- additional address ---

void TFrame_AdditionalIP::SetLabel(std::string_view base, int number) {
  Number = number;
  Label = std::string(base) + ":" + std::to_string(number);
  BaseName = base;
}

void TFrame_AdditionalIP::LoadItem(const TLinuxConf_IpAndMask& item, std::string_view base) {
  SetLabel(base, item.Id);
  SetAddressText(item.AddressWithPrefix());
}

void TFrame_AdditionalIP::SetAddressText(std::string_view text) {
  ApplyAddressText(text, IP, Mask, IPMark, MaskMark, MaskLabel);
  // This mark replaces the one just set, which covered only the part before the slash. A suffix
  // that CidrValid refuses thus still shows as invalid, although the mask has already fallen back
  // to a usable number.
  IPMark.Mark(CidrValid(text));
}

void TFrame_AdditionalIP::EditIP(std::string_view text) {
  IP = text;
  IPMark.Mark(CidrValid(text));
}

void TFrame_AdditionalIP::EditMask(std::string_view text) {
  Mask = text;
  MaskMark.Mark(IsValidNetmask(text));
  MaskLabel = MaskLabelOf(text);
}

// The empty checks are needed because a mark that was never set counts as valid.
bool TFrame_AdditionalIP::IsValid() const {
  return !BaseName.empty() && !Label.empty() && !IP.empty() && !Mask.empty() && IPMark.Valid() && MaskMark.Valid();
}

void TFrame_AdditionalIP::StoreTo(TLInuxConf_AIPList& list) const {
  if (IsValid()) list.SetItem(Number, IP, static_cast<uint8_t>(StrToIntDef(Mask, 24)));
}

// --- VLAN ---

TFrame_VLAN::TFrame_VLAN() {
  // The range keeps a pointer to this frame, so the frame must stay at one address. The interface
  // holds its panels through unique_ptr, which lets the vector grow without moving them.
  Dhcp.OwnerVlan = this;
  Dhcp.LoadLine(nullptr);
  // Sending the initial values through the edit methods sets the marks and the mask label from the
  // start.
  EditId(IdEdit);
  EditIP(IP);
  EditMask(Mask);
}

// Builds names such as "eth0.5". The DHCP range must follow each change of name, because its
// interface name ties the stored line to this VLAN on the next load.
void TFrame_VLAN::SetNameAndId(std::string_view base, int id) {
  BaseName = base;
  IdText = std::to_string(id);
  IdEdit = IdText;
  Name = BaseName + "." + IdText;
  Dhcp.Range.SetInterface(Name);
}

void TFrame_VLAN::LoadItem(const TLinuxConf_IpAndMask& item, std::string_view base) {
  SetNameAndId(base, item.Id);
  SetAddressText(item.Address + "/" + std::to_string(item.PrefixLen));
}

void TFrame_VLAN::SetAddressText(std::string_view text) { ApplyAddressText(text, IP, Mask, IPMark, MaskMark, MaskLabel); }

void TFrame_VLAN::EditId(std::string_view text) {
  IdEdit = text;
  // While the box is empty, IdText and Name keep the last accepted id.
  if (text.empty()) return;
  int v = StrToIntDef(text, -1);
  // A lone "1" stays in the box without being accepted, so that "10" can be typed without the
  // clamp changing its first digit.
  if (v == 1) return;
  v = std::clamp(v, MinId, MaxId);
  IdEdit = IdText = std::to_string(v);
  Name = BaseName + "." + IdText;
  Dhcp.Range.SetInterface(Name);
}

void TFrame_VLAN::EditIP(std::string_view text) {
  IP = text;
  IPMark.Mark(CidrValid(text));
}

void TFrame_VLAN::EditMask(std::string_view text) {
  Mask = text;
  MaskMark.Mark(IsValidNetmask(text));
  MaskLabel = MaskLabelOf(text);
}

bool TFrame_VLAN::IsValid() const {
  return !BaseName.empty() && !Name.empty() && !IdText.empty() && !IP.empty() && !Mask.empty() && IdMark.Valid() &&
         IPMark.Valid() && MaskMark.Valid();
}

// The list receives the accepted IdText, not the half-typed text of IdEdit.
void TFrame_VLAN::StoreTo(TLInuxConf_VLANList& list) const {
  if (IsValid()) list.SetItem(StrToIntDef(IdText, 2), IP, static_cast<uint8_t>(StrToIntDef(Mask, 24)));
}

// --- interface ---

void TFrame_InterfaceConfig::SetInterfaceName(std::string_view name) {
  Name = name;
  TcpIpCaption = "TCP/IP Settings (" + Name + ")";
  DnsCaption = "DNS (" + Name + ")";
  DhcpCaption = "DHCP Server (" + Name + ")";
}

void TFrame_InterfaceConfig::LoadFromModel(TLinuxConf_Network_ethX& interface) {
  // The pointer is kept for StoreToModel; the frame does not own the interface.
  bound_ = &interface;
  SetInterfaceName(interface.Name);
  AddressPanels.clear();
  VlanPanels.clear();
  for (const TLinuxConf_IpAndMask& item : interface.AdditionalIPs) {
    auto panel = std::make_unique<TFrame_AdditionalIP>();
    panel->LoadItem(item, Name);
    AddressPanels.push_back(std::move(panel));
  }
  for (const TLinuxConf_IpAndMask& item : interface.Vlans) {
    auto panel = std::make_unique<TFrame_VLAN>();
    panel->LoadItem(item, Name);
    VlanPanels.push_back(std::move(panel));
  }
  // Each range is switched off first, so a panel without a matching line ends up disabled. The
  // VLAN panels must exist by now, as the lines below are matched to them by name.
  Dhcp.LoadLine(nullptr);
  for (auto& vlan : VlanPanels) vlan->Dhcp.LoadLine(nullptr);
  for (const std::string& line : interface.DhcpRanges) {
    TDHCP_range range;
    range.Parse(line);
    // A line goes to the interface itself or to the VLAN of that name; other lines are ignored. If
    // two lines name the same interface, the later one wins.
    if (range.Interface == Name) {
      Dhcp.LoadLine(&line);
      continue;
    }
    for (auto& vlan : VlanPanels)
      if (vlan->Name == range.Interface) vlan->Dhcp.LoadLine(&line);
  }
  IP = interface.Address;
  IPMark.Mark(CidrValid(IP));
  // Going through EditMask also sets the mark and the label.
  EditMask(std::to_string(interface.PrefixLen));
}

void TFrame_InterfaceConfig::StoreToModel() {
  if (bound_ == nullptr) return;
  bound_->Address = IP;
  bound_->PrefixLen = static_cast<uint8_t>(StrToIntDef(Mask, 24));
  // The lists are emptied before the panels refill them, so deleted panels and panels that are not
  // valid disappear from the model.
  bound_->AdditionalIPs.FreeItems();
  for (const auto& panel : AddressPanels) panel->StoreTo(bound_->AdditionalIPs);
  bound_->Vlans.FreeItems();
  for (const auto& panel : VlanPanels) panel->StoreTo(bound_->Vlans);
  bound_->DhcpRanges = SplitLines(BuildDhcpLines());
}

std::string TFrame_InterfaceConfig::BuildDhcpLines() {
  TLines lines;
  if (IPMark.Valid() && MaskMark.Valid()) {
    // VLAN ranges get their interface name in SetNameAndId and EditId, while the interface's own
    // range gets it here, just before its line is built.
    Dhcp.Range.SetInterface(Name);
    lines.push_back(Dhcp.BuildLine());
  }
  for (auto& vlan : VlanPanels)
    if (vlan->IsValid()) lines.push_back(vlan->Dhcp.BuildLine());
  lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
  return JoinLinesCrLf(lines);
}

// The map is fetched anew on each call and looked up by interface name, address label and VLAN
// name. Without a map the captions stay as they are.
void TFrame_InterfaceConfig::RefreshPortCaptions() {
  const TLines* map = port_map_ ? port_map_() : nullptr;
  if (map == nullptr) return;
  TcpIpCaption = "TCP/IP settings (" + Name + ") (" + ValueOfName(*map, Name) + ")";
  for (auto& panel : AddressPanels) panel->SetPortsText(ValueOfName(*map, panel->Label));
  for (auto& panel : VlanPanels) panel->SetPortsText(ValueOfName(*map, panel->Name));
}

// An empty name means the interface is not in a bridge.
void TFrame_InterfaceConfig::SetBridged(std::string_view bridge_name) {
  Bridged = !bridge_name.empty();
  BridgedNotice = "Bridge (" + std::string(bridge_name) + ")";
}

TLines TFrame_InterfaceConfig::ListAllNames() const {
  TLines names{Name};
  for (const auto& panel : AddressPanels) names.push_back(panel->Label);
  for (const auto& panel : VlanPanels) names.push_back(panel->Name);
  return names;
}

TLines TFrame_InterfaceConfig::ListValidNames() const {
  TLines names;
  if (IPMark.Valid() && MaskMark.Valid()) names.push_back(Name);
  for (const auto& panel : AddressPanels)
    if (panel->IsValid()) names.push_back(panel->Label);
  for (const auto& panel : VlanPanels)
    if (panel->IsValid()) names.push_back(panel->Name);
  return names;
}

std::string TFrame_InterfaceConfig::AddressOfName(std::string_view name) const {
  if (name == Name) return IP + "/" + Mask;
  // This comes after the test of the frame's own name, so an interface that is itself called
  // "ppp0" still reports its address.
  if (name == "ppp0") return {};
  for (const auto& panel : VlanPanels)
    if (panel->Name == name) return panel->IP + "/" + panel->Mask;
  for (const auto& panel : AddressPanels)
    if (panel->Label == name) return panel->IP + "/" + panel->Mask;
  return {};
}

// Gaps are filled first: with numbers 1 and 3 in use, the answer is 2.
int TFrame_InterfaceConfig::FirstFreeAdditionalIPNumber(int from) const {
  for (int n = std::max(from, 1); n <= 1000; ++n)
    if (std::none_of(AddressPanels.begin(), AddressPanels.end(), [n](const auto& p) { return p->Number == n; }))
      return n;
  return 2;
}

// Ids are compared as text with the accepted IdText, so an id still being typed does not count as
// taken.
int TFrame_InterfaceConfig::FirstFreeVlanId(int from) const {
  for (int id = std::max(from, 2); id <= 1000; ++id)
    if (std::none_of(VlanPanels.begin(), VlanPanels.end(),
                     [id](const auto& p) { return p->IdText == std::to_string(id); }))
      return id;
  return 2;
}

// Returns null when the limit is reached. Otherwise the panel belongs to AddressPanels, and the
// returned pointer is good until that panel is deleted or the model is loaded again.
TFrame_AdditionalIP* TFrame_InterfaceConfig::AddAdditionalIP() {
  if (!AddIPEnabled()) return nullptr;
  auto panel = std::make_unique<TFrame_AdditionalIP>();
  // The counter goes up with each added panel, whereas the number in the label may be one that a
  // deleted panel had.
  panel->PanelName = FormatLine("Frame_AdditionalIP_%s_n%d", Name.c_str(), ++AddressCounter);
  panel->SetLabel(Name, FirstFreeAdditionalIPNumber(1));
  AddressPanels.push_back(std::move(panel));
  RefreshPortCaptions();
  return AddressPanels.back().get();
}

TFrame_VLAN* TFrame_InterfaceConfig::AddVlan() {
  if (!AddVlanEnabled()) return nullptr;
  auto panel = std::make_unique<TFrame_VLAN>();
  panel->PanelName = FormatLine("Frame_VLAN_%s_n%d", Name.c_str(), ++VlanCounter);
  panel->SetNameAndId(Name, FirstFreeVlanId(2));
  VlanPanels.push_back(std::move(panel));
  // Refreshing after the push lets the new panel receive its port text too.
  RefreshPortCaptions();
  return VlanPanels.back().get();
}

std::string TFrame_InterfaceConfig::AddIPCaption() const {
  return FormatLine("Add Additional IP (%d/%d)", static_cast<int>(AddressPanels.size()), MaxAddButtonAddresses);
}

std::string TFrame_InterfaceConfig::AddVlanCaption() const {
  return FormatLine("Add VLAN (%d/%d)", static_cast<int>(VlanPanels.size()), MaxAddButtonVlans);
}

bool TFrame_InterfaceConfig::DeleteAdditionalIP(int index) {
  if (index < 0 || index >= static_cast<int>(AddressPanels.size())) return false;
  // The handler is asked while the panel still exists and can refuse the deletion; with no handler
  // it goes ahead. Captions are refreshed in both cases.
  const bool allow = !delete_query_ || delete_query_(*this, AddressPanels[static_cast<size_t>(index)]->Label);
  if (allow) AddressPanels.erase(AddressPanels.begin() + index);
  RefreshPortCaptions();
  return allow;
}

bool TFrame_InterfaceConfig::DeleteVlan(int index) {
  if (index < 0 || index >= static_cast<int>(VlanPanels.size())) return false;
  // Works as for additional addresses, but the handler gets the VLAN's name.
  const bool allow = !delete_query_ || delete_query_(*this, VlanPanels[static_cast<size_t>(index)]->Name);
  if (allow) VlanPanels.erase(VlanPanels.begin() + index);
  RefreshPortCaptions();
  return allow;
}

void TFrame_InterfaceConfig::EditIP(std::string_view text) {
  IP = text;
  IPMark.Mark(CidrValid(text));
}

void TFrame_InterfaceConfig::EditMask(std::string_view text) {
  Mask = text;
  MaskMark.Mark(IsValidNetmask(text));
  MaskLabel = MaskLabelOf(text);
}

// --- spanning tree ---

void TFrame_STP::LoadStp(const TLinuxConf_STP& stp) {
  Stp = stp;
  // Integer division rounds the priority down to a multiple of the step, since PriorityIndex finds
  // no entry for values in between.
  Stp.Priority = Stp.Priority / PriorityStep * PriorityStep;
}

int TFrame_STP::PriorityIndex() const {
  const int k = Stp.Priority / PriorityStep;
  return Stp.Priority % PriorityStep == 0 && k >= 0 && k < PriorityCount ? k : -1;
}

// An index out of range, such as the -1 from PriorityIndex, leaves the priority unchanged.
void TFrame_STP::SelectPriority(int index) {
  if (index >= 0 && index < PriorityCount) Stp.Priority = index * PriorityStep;
}

// Text that is not a number leaves the field alone; a negative number becomes 0 and one above
// MaxValue becomes MaxValue.
void TFrame_STP::EditValue(std::string_view text, int32_t& field) {
  if (const auto v = TryStrToInt(text)) field = std::clamp(*v, 0, MaxValue);
}

// --- bridge ---

void TFrame_Bridge::LoadFromModel(TLinuxConf_Network_ethBrX& bridge) {
  bound_ = &bridge;
  Enable = bridge.IsActive();
  Members = bridge.MembersText();
  Stp.LoadStp(bridge.Stp);
}

void TFrame_Bridge::StoreToModel() {
  if (bound_ == nullptr) return;
  bound_->Enabled = Enable ? 1 : 0;
  bound_->SetMembersText(Members);
  bound_->Stp = Stp.Stp;
}

// Parses the member text into a scratch bridge, so the members can be counted while editing
// without touching the bound model. The next call overwrites the returned object.
const TLinuxConf_Network_ethBrX& TFrame_Bridge::SyncMembers() {
  scratch_.SetMembersText(Members);
  return scratch_;
}

// A bridge counts as active only with at least two members in the current text, whatever the model
// still holds.
bool TFrame_Bridge::IsActive() { return Enable && SyncMembers().Members.size() >= 2 && MembersMark.Valid(); }

// --- replace dialog ---

void TForm_ReplaceIF::Show() {
  // Without a map the port list is built from empty text.
  const TIntegerRange ports(map_ != nullptr ? ValueOfName(*map_, removed_) : std::string());
  Caption = "Replace " + removed_;
  UsedByLabel = "Interface " + removed_ + " is used by port(s):";
  PortsLabel = ports.GetText();
  Choices.clear();
  for (const std::string& name : names_)
    if (name != removed_) Choices.push_back(name);
  Choice = "eth0";
}

void TForm_ReplaceIF::Ok() {
  if (map_ == nullptr) return;
  // Both port lists are read and joined before anything is written. If eth1 is replaced by eth0,
  // eth0 ends up with the ports of both and eth1 with an empty value.
  TIntegerRange joined(ValueOfName(*map_, removed_));
  joined.AddText(ValueOfName(*map_, Choice));
  SetNameValue(*map_, Choice, joined.GetText());
  // When the choice is the removed interface itself, clearing it would wipe the list just stored.
  if (Choice != removed_) SetNameValue(*map_, removed_, "");
}

}  // namespace setup
