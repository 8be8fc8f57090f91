/*
 * Shows the tunnels of an IPsec part on editable pages and writes them back as a whole when the
 * user confirms. TForm_IPsec reads the part and hands it to TFrame_IPSec_List, which makes a
 * TFrame_IPSec for each tunnel; a panel keeps its values as texts and choices, with marks for the
 * checked fields. On OK the list asks about incomplete panels, empties the part's tunnel list and
 * refills it from the panels, and the form then generates the files from the part. The list keeps
 * a plain pointer to the loaded part, so the part has to outlive the editing.
 */
#include "setup/linux_dialogs/ipsec_form.h"

#include <algorithm>

#include "setup/linux_config/linux_conf.h"
#include "setup/linux_dialogs/page_strip.h"
#include "setup/model/int_text.h"
#include "setup/model/ipv4_checks.h"

namespace setup {

namespace {
const std::vector<TChoiceItem> EncryptionItems{
    {"DES", 0}, {"3DES", 1}, {"Blowfish", 2}, {"AES 128", 3}, {"AES 256", 4}};
const std::vector<TChoiceItem> HashItems{
    {"MD5", 0}, {"SHA1", 1}, {"SHA2(SHA 256)", 2}, {"SHA2(SHA 384)", 3}, {"SHA2(SHA 512)", 4}};
// Phase 2 numbers its algorithms differently from phase 1: SHA1 is 1 in HashItems but HMAC SHA1 is
// 3 here, so the two lists cannot stand in for each other.
const std::vector<TChoiceItem> AuthenticationItems{{"DES", 0},         {"3DES", 1},        {"HMAC MD5", 2},
                                                   {"HMAC SHA1", 3},   {"HMAC SHA256", 4}, {"HMAC SHA384", 5},
                                                   {"HMAC SHA512", 6}};
// The values are the group numbers, not positions: Select(14) sets Index to 3, and Selected then
// gives 14 back.
const std::vector<TChoiceItem> GroupItems{{"1(modp768)", 1},   {"2(modp1024)", 2},  {"5(modp1536)", 5},
                                          {"14(modp2048)", 14}, {"15(modp3072)", 15}, {"16(modp4096)", 16}};

TEntryGrid::TRules NetworkRules() {
  TEntryGrid::TRules rules;
  rules.Columns = 2;
  rules.Header = true;
  rules.MaxRowsToGrow = TFrame_IPSec::MaxRows;
  rules.MinRowsToShrink = 2;
  return rules;
}

std::string Decimal(int value) { return std::to_string(value); }
}  // namespace

void TChoiceBox::Select(int value) {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].Value == value) Index = static_cast<int>(i);
}

// The fallback covers Index -1, the state of a box for which no listed value was ever selected.
int TChoiceBox::Selected(int fallback) const {
  if (Index < 0 || Index >= static_cast<int>(items_.size())) return fallback;
  return items_[static_cast<size_t>(Index)].Value;
}

// --- tunnel panel ---

TFrame_IPSec::TFrame_IPSec(const TLinuxConfRoot* conf)
    : Encryption1(EncryptionItems),
      Authentication1(HashItems),
      DHGroup1(GroupItems),
      Encryption2(EncryptionItems),
      Authentication2(AuthenticationItems),
      DHGroup2(GroupItems),
      SA(NetworkRules()),
      SP(NetworkRules()),
      conf_(conf) {
  // Loading a default item fills the boxes, texts and marks together, so a fresh page is judged
  // before anything is typed.
  LoadTunnel(TLinuxConf_IPsec_Item{});
}

void TFrame_IPSec::LoadTunnel(const TLinuxConf_IPsec_Item& tunnel) {
  // The working item takes the tunnel first because StoreTunnel overwrites only what the panel
  // edits, and leaves a DPD number alone when its text is unusable.
  working_.Assign(tunnel);
  Encryption1.Select(tunnel.Phase1Encryption);
  Authentication1.Select(tunnel.Phase1Hash);
  DHGroup1.Select(tunnel.Phase1DHGroup);
  Encryption2.Select(tunnel.Phase2Encryption);
  Authentication2.Select(tunnel.Phase2Authentication);
  DHGroup2.Select(tunnel.PFSGroup);
  Keylife1 = Decimal(tunnel.Phase1Lifetime);
  Keylife2 = Decimal(tunnel.Phase2Lifetime);
  PreSharedKey = tunnel.PresharedKey;
  RemotePeer = tunnel.RemotePeer;
  ShowNetworkRows(SA, tunnel.SANetworks);
  ShowNetworkRows(SP, tunnel.PolicyNetworks);
  AddRouteForSelf = tunnel.AddRoutesForSelf;
  DPD.Enable = tunnel.DPDEnabled;
  // A stored number above the limit is shown as the limit: 40000 appears as 32000, and that is
  // what the next store writes.
  DPD.Delay = Decimal(std::min<int>(tunnel.DPDDelay, TFrame_IPSecDPD::MaxValue));
  DPD.Retry = Decimal(std::min<int>(tunnel.DPDRetry, TFrame_IPSecDPD::MaxValue));
  DPD.MaxFail = Decimal(std::min<int>(tunnel.DPDMaxFail, TFrame_IPSecDPD::MaxValue));
  Revalidate();
}

// Judges the four checked texts as they stand, for callers that set them without the Edit methods.
// The limits are repeated in those methods, so a changed range has to be changed in both places.
// The key may have 1 to 256 bytes.
void TFrame_IPSec::Revalidate() {
  Keylife1Mark.Mark(IsIntTextInRange(Keylife1, 120, 57600));
  Keylife2Mark.Mark(IsIntTextInRange(Keylife2, 120, 4500));
  PreSharedKeyMark.Mark(!PreSharedKey.empty() && PreSharedKey.size() <= 256);
  RemotePeerMark.Mark(IsValidIPv4Kind(RemotePeer, IPv4KindAddress));
}

void TFrame_IPSec::EditKeylife1(std::string_view text) {
  Keylife1 = text;
  Keylife1Mark.Mark(IsIntTextInRange(text, 120, 57600));
}
void TFrame_IPSec::EditKeylife2(std::string_view text) {
  Keylife2 = text;
  Keylife2Mark.Mark(IsIntTextInRange(text, 120, 4500));
}
void TFrame_IPSec::EditPreSharedKey(std::string_view text) {
  PreSharedKey = text;
  PreSharedKeyMark.Mark(!text.empty() && text.size() <= 256);
}
void TFrame_IPSec::EditRemotePeer(std::string_view text) {
  RemotePeer = text;
  RemotePeerMark.Mark(IsValidIPv4Kind(text, IPv4KindAddress));
}
// The DPD numbers have no marks of their own; StoreTunnel checks their texts when it stores them.
void TFrame_IPSec::ClickDPD(bool checked) {
  DPD.Enable = checked;
  Revalidate();
}

bool TFrame_IPSec::IsValid() const { return InvalidFields().empty(); }

// Collects the labels in the order phase 1, then phase 2; StoreIPsec puts them into its question.
// An empty list is what IsValid means by valid, so a new mark counts only once it is added here.
TLines TFrame_IPSec::InvalidFields() const {
  TLines out;
  if (Keylife1Mark.Invalid()) out.emplace_back("Phase 1 Keylife");
  if (PreSharedKeyMark.Invalid()) out.emplace_back("Pre-shared Key");
  if (RemotePeerMark.Invalid()) out.emplace_back("Remote Peer IP");
  if (Keylife2Mark.Invalid()) out.emplace_back("Phase 2 Keylife");
  return out;
}

const TLinuxConf_IPsec_Item& TFrame_IPSec::StoreTunnel() {
  // Cleared first so that an invalid panel returns an item that is not enabled, with its other
  // fields still as they were. The reference points at the panel's own item and changes with the
  // next load or store.
  working_.Enabled = false;
  if (!IsValid()) return working_;
  // The listed values go up to 16, so the cast to eight bits loses nothing; a larger value in the
  // item tables would be cut.
  const auto narrow = [](int v) { return static_cast<uint8_t>(v); };
  working_.Phase1Encryption = narrow(Encryption1.Selected(0));
  working_.Phase1Hash = narrow(Authentication1.Selected(0));
  working_.Phase1DHGroup = narrow(DHGroup1.Selected(1));
  working_.Phase1Lifetime = StrToIntDef(Keylife1, 120);
  working_.PresharedKey = PreSharedKey;
  working_.RemotePeer = RemotePeer;
  working_.Phase2Encryption = narrow(Encryption2.Selected(0));
  // With nothing selected this falls back to 2, HMAC MD5, where the other algorithm boxes fall
  // back to 0 and the group boxes to 1.
  working_.Phase2Authentication = narrow(Authentication2.Selected(2));
  working_.PFSGroup = narrow(DHGroup2.Selected(1));
  working_.Phase2Lifetime = StrToIntDef(Keylife2, 120);
  working_.SANetworks = GetNetworkRows(SA);
  working_.PolicyNetworks = GetNetworkRows(SP);
  working_.AddRoutesForSelf = AddRouteForSelf;
  working_.DPDEnabled = DPD.Enable;
  // Writes the number only when the text is an integer from 0 to 32000; for "abc" or "32001" the
  // field keeps its earlier value, and the tunnel is stored all the same.
  const auto dpd = [](std::string_view text, uint16_t& value) {
    if (const auto v = TryStrToInt(text); v && *v >= 0 && *v <= TFrame_IPSecDPD::MaxValue)
      value = static_cast<uint16_t>(*v);
  };
  dpd(DPD.Delay, working_.DPDDelay);
  dpd(DPD.Retry, working_.DPDRetry);
  dpd(DPD.MaxFail, working_.DPDMaxFail);
  working_.Enabled = true;
  return working_;
}

// Offers the interfaces that no row of this grid uses yet, then puts the row's own name back at
// the end. With eth0 and eth1 configured and eth0 in row 0, row 0 is offered eth1 and eth0, an
// empty row 1 only eth1. The own name stays on offer even when the configuration no longer lists
// it.
TLines TFrame_IPSec::LocalChoices(const TEntryGrid& grid, int data_row) const {
  TLines names;
  if (conf_ != nullptr) conf_->ListInterfaces(names);
  TLines out;
  for (const std::string& name : names) {
    bool used = false;
    for (int r = 0; r < grid.DataRowCount(); ++r)
      if (grid.Cell(r, ColLocal) == name) used = true;
    if (!used) out.push_back(name);
  }
  const std::string& own = grid.Cell(data_row, ColLocal);
  if (!own.empty() && std::find(out.begin(), out.end(), own) == out.end()) out.push_back(own);
  return out;
}

bool TFrame_IPSec::NetworkCellValid(const TEntryGrid& grid, int data_row, int column) {
  // The last row may stay without an interface, as it is the one still waiting for input.
  if (column == ColLocal) return grid.IsLastRow(data_row) || !TrimText(grid.Cell(data_row, ColLocal)).empty();
  return IsValidIPv4List(grid.Cell(data_row, ColRemote), IPv4KindNetworkPrefix);
}

// --- tunnel list ---

std::string TFrame_IPSec_List::PageCaption(int page) const {
  if (page == TemplatePage) return "IPsec";
  if (page == AddPage()) return "Add";
  // Numbers count from 0 by position, so page 1 is "IPsec 0" and later tunnels move down when one
  // is removed. StoreIPsec numbers its question the same way.
  return "IPsec " + std::to_string(page - FirstTunnelPage);
}

bool TFrame_IPSec_List::PageTabVisible(int page) const {
  if (page == TemplatePage) return false;
  if (page == AddPage()) return AddTabVisible;
  return page >= 0 && page < PageCount();
}

void TFrame_IPSec_List::RelabelPages() {
  if (part_ != nullptr) LogLevel = part_->LogLevel;
}

// Works only from the "Add" page; a negative page means the active one. PageCount includes the
// template and "Add", so 5 pages are three tunnels: the fourth is still made and the tab hidden,
// and at 6 pages the answer is null. The list owns the panel returned.
TFrame_IPSec* TFrame_IPSec_List::AddTunnelPage(int page) {
  if ((page < 0 ? ActivePage : page) != AddPage()) return nullptr;
  if (PageCount() > 5) {
    AddTabVisible = false;
    return nullptr;
  }
  if (PageCount() == 5) AddTabVisible = false;
  auto panel = std::make_unique<TFrame_IPSec>(conf_);
  // The sheet name uses the counter before the increment and the panel name after it, so the first
  // page gets "TabSheet_IPsec10" and "Frame_IPSn1". Clearing the pages does not reset the counter,
  // which keeps the names from repeating.
  panel->SheetName = "TabSheet_IPsec" + std::to_string(Counter + 10);
  panel->PanelName = "Frame_IPSn" + std::to_string(++Counter);
  Tunnels.push_back(std::move(panel));
  ActivePage = FirstTunnelPage + static_cast<int>(Tunnels.size()) - 1;
  RelabelPages();
  return Tunnels.back().get();
}

TFrame_IPSec* TFrame_IPSec_List::AddTunnelPageFor(const TLinuxConf_IPsec_Item& tunnel) {
  // AddTunnelPage refuses any other active page, so "Add" has to be selected first.
  ActivePage = AddPage();
  TFrame_IPSec* panel = AddTunnelPage();
  if (panel != nullptr) panel->LoadTunnel(tunnel);
  return panel;
}

void TFrame_IPSec_List::RemoveTunnelPage(int page) {
  const int removed = page < 0 ? ActivePage : page;
  if (removed >= FirstTunnelPage && removed < AddPage()) {
    Tunnels.erase(Tunnels.begin() + (removed - FirstTunnelPage));
    if (PageCount() <= 6) AddTabVisible = true;
  }
  // Comes after the erase and the change of AddTabVisible, because the callback asks
  // PageTabVisible about the pages as they are now.
  ActivePage = PageAfterRemoval(removed, PageCount(), [this](int p) { return PageTabVisible(p); });
  RelabelPages();
}

void TFrame_IPSec_List::ClearTunnelPages() {
  Tunnels.clear();
  AddTabVisible = true;
  ActivePage = AddPage();
}

void TFrame_IPSec_List::PageChange(int page) {
  if (page < 0 || page >= PageCount()) return;
  ActivePage = page;
  // Choosing "Add" makes a tunnel at once, and AddTunnelPage moves on to the new page.
  if (page == AddPage()) AddTunnelPage(page);
}

// The root has to be taken before the loop, as each new panel receives conf_ in its constructor
// and draws its interface names from it.
void TFrame_IPSec_List::LoadIPsec(TLinuxConf_IPsec& part) {
  ClearTunnelPages();
  part_ = &part;
  conf_ = part.Root;
  LogLevel = part.LogLevel;
  for (const auto& tunnel : part.Tunnels) AddTunnelPageFor(*tunnel);
}

bool TFrame_IPSec_List::StoreIPsec(TLinuxDialogHost& host) {
  if (part_ == nullptr) return true;
  // Dropping a tunnel loses its keys and networks: ask first.
  std::string incomplete;
  for (size_t i = 0; i < Tunnels.size(); ++i) {
    if (Tunnels[i]->IsValid()) continue;
    incomplete += "\nIPsec " + std::to_string(i) + ":";
    for (const std::string& field : Tunnels[i]->InvalidFields()) incomplete += " " + field;
  }
  // Answer 0 means remove; any other goes back. The question comes before the first write, so
  // going back leaves the part untouched.
  if (!incomplete.empty() &&
      host.Ask("IPsec", "These tunnels are incomplete and will be removed:" + incomplete, RemoveOrGoBackButtons()) != 0)
    return false;
  part_->SetLogLevel(TrimText(LogLevel));
  // The old tunnels can go because the panels carry the edited values; the list is then rebuilt in
  // page order from the valid ones.
  part_->Tunnels.FreeItems();
  for (const auto& panel : Tunnels)
    if (panel->IsValid()) part_->Tunnels.AddCopy(panel->StoreTunnel());
  return true;
}

// --- dialog ---

void TForm_IPsec::FormShow() {
  host_.CommitConfEdits();
  TLinuxConf& conf = host_.CurrentLinuxConf();
  // The part is read before the frame loads it, since the frame takes its texts from the part once
  // and does not look again.
  conf.IPsec->ReadFromFiles();
  Frame.LoadIPsec(*conf.IPsec);
}

// False means the user went back, and then no file is generated. Otherwise the store has to come
// first, because the generators work from the configuration it has just changed.
bool TForm_IPsec::Button_OKClick() {
  if (!Frame.StoreIPsec(host_)) return false;
  TLinuxConf& conf = host_.CurrentLinuxConf();
  conf.IPsec->GenerateFiles();
  conf.GenerateFirewall();
  conf.GenerateNetworkFiles();
  conf.WriteZupConf();
  host_.RefreshConfTree();
  host_.MarkConfigurationChanged();
  return true;
}

}  // namespace setup
