/*
 * Edits an L2TP part as a network server panel and a page for each access concentrator, and writes
 * both back when the user confirms. TForm_L2TP reads the part and passes it to TFrame_L2TP, which
 * loads TFrame_LNS and makes a TFrame_LAC per concentrator. Edits change only the panels and their
 * marks; StoreL2TP asks about incomplete concentrators, writes the server and rebuilds the list,
 * after which the form generates the files. The panels share the IPsec switch, which decides
 * whether their key fields show, and concentrators check their host names against each other
 * through the common frame. The part is held by pointer and must outlive the editing.
 */
#include "setup/linux_dialogs/l2tp_form.h"

#include <algorithm>

#include "setup/linux_config/l2tp.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/linux_dialogs/page_strip.h"
#include "setup/model/int_text.h"
#include "setup/model/ipv4_checks.h"

namespace setup {

namespace {
TEntryGrid::TRules UserRules() {
  TEntryGrid::TRules rules;
  rules.Columns = 4;
  rules.Header = true;
  rules.MaxRowsToGrow = TFrame_LNS::MaxUsers;
  rules.MinRowsToShrink = 2;
  return rules;
}

bool PlainAddress(std::string_view text) { return IsValidIPv4Kind(text, IPv4KindAddress); }
bool NetworkList(std::string_view text) { return IsValidIPv4List(text, IPv4KindNetworkPrefix); }

// Lets LoadLNS split a range written with blanks around the dash.
std::string WithoutBlanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\t') out += c;
  return out;
}

void AddInvalid(TLines& out, const TEditMark& mark, std::string_view label) {
  if (mark.Invalid()) out.emplace_back(label);
}
}  // namespace

// --- network server panel ---

TFrame_LNS::TFrame_LNS() : Users(UserRules()) {}

// Splits "start - stop" at the first dash. Without a dash the whole text becomes the start and the
// stop is empty. The users have to be shown before their routes, because ShowUserRoutes finds its
// rows by the addresses in the grid.
void TFrame_LNS::LoadLNS(TLinuxConf_L2TP_LNS& part) {
  part_ = &part;
  Enable = part.Enabled;
  LocalIP = part.LocalIP;
  PSK = part.PresharedKey;
  const std::string range = WithoutBlanks(part.IPRange);
  const size_t dash = range.find('-');
  StartIP = range.substr(0, dash);
  StopIP = dash == std::string::npos ? std::string() : range.substr(dash + 1);
  ShowUsers(part.Users);
  ShowUserRoutes(part.UserRoutes);
  LocalIPMark.Forget();
  // Both ends are judged at load because IsUserAddressValid relies on these marks; the local
  // address is judged when it is edited.
  StartIPMark.Mark(PlainAddress(StartIP));
  StopIPMark.Mark(PlainAddress(StopIP));
}

// Takes lines of the form GetUserLines writes: name, a server item, secret, address. The line
// alice * "pw" * gives the cells alice, pw and an empty address, as "*" stands for no fixed
// address. The server item is not shown and is written back as "*". The routes column is left to
// ShowUserRoutes.
void TFrame_LNS::ShowUsers(const TLines& lines) {
  Users.Clear();
  for (const std::string& line : lines) {
    TLines items;
    SplitQuoted(line, items);
    if (items.size() != 4) {
      Users.AppendEntry({});
      continue;
    }
    // Quotes are taken out here because GetUserLines puts its own pair around the password.
    std::string secret;
    for (char c : items[2])
      if (c != '"') secret += c;
    Users.AppendEntry({items[0], secret, items[3] == "*" ? std::string() : items[3]});
  }
}

// Routes are kept as address=networks, so only a row with a user and a fixed address can have an
// entry looked up.
void TFrame_LNS::ShowUserRoutes(const TLines& routes) {
  for (int r = 0; r < Users.DataRowCount(); ++r) {
    const std::string& address = Users.Cell(r, ColIP);
    if (Users.Cell(r, ColUser).empty() || address.empty()) continue;
    Users.SetCell(r, ColRoutes, ValueOfName(routes, address));
  }
}

// Rows without a user name are left out, among them the blank row at the end of the grid. An empty
// address is written as "*", which ShowUsers turns back into an empty cell.
TLines TFrame_LNS::GetUserLines() const {
  TLines lines;
  for (int r = 0; r < Users.DataRowCount(); ++r) {
    if (TrimText(Users.Cell(r, ColUser)).empty()) continue;
    const std::string& ip = Users.Cell(r, ColIP);
    lines.push_back(Users.Cell(r, ColUser) + " * \"" + Users.Cell(r, ColPassword) + "\" " +
                    (TrimText(ip).empty() ? std::string("*") : ip));
  }
  return lines;
}

// The address is the key of the line, so routes typed for a user without a fixed address are not
// stored.
TLines TFrame_LNS::GetUserRoutes() const {
  TLines lines;
  for (int r = 0; r < Users.DataRowCount(); ++r) {
    if (TrimText(Users.Cell(r, ColUser)).empty() || TrimText(Users.Cell(r, ColIP)).empty() ||
        TrimText(Users.Cell(r, ColRoutes)).empty())
      continue;
    lines.push_back(Users.Cell(r, ColIP) + "=" + Users.Cell(r, ColRoutes));
  }
  return lines;
}

// Empty is valid and means no fixed address. Any other address has to lie between start and stop,
// both included. The marks are checked first because the comparison means nothing unless both ends
// are addresses, and it compares numbers because as text an ending of 10 would sort before 9.
bool TFrame_LNS::IsUserAddressValid(std::string_view text) const {
  if (text.empty()) return true;
  if (!IsValidIPv4(text) || StartIPMark.Invalid() || StopIPMark.Invalid()) return false;
  const uint32_t address = IPv4StrToIntSafe(text);
  return IPv4StrToIntSafe(StartIP) <= address && address <= IPv4StrToIntSafe(StopIP);
}

bool TFrame_LNS::UserCellValid(int data_row, int column) const {
  const std::string& text = Users.Cell(data_row, column);
  switch (column) {
    case ColIP: return IsUserAddressValid(text);
    case ColRoutes: return NetworkList(text);
    // User name and password must be filled, except in the last row, which may still be waiting
    // for input.
    default: return Users.IsLastRow(data_row) || !TrimText(text).empty();
  }
}

void TFrame_LNS::EditLocalIP(std::string_view text) {
  LocalIP = text;
  LocalIPMark.Mark(PlainAddress(text));
}
// A new range end also changes which user addresses are valid; UserCellValid works that out from
// the current texts each time it is asked.
void TFrame_LNS::EditStartIP(std::string_view text) {
  StartIP = text;
  StartIPMark.Mark(PlainAddress(text));
}
void TFrame_LNS::EditStopIP(std::string_view text) {
  StopIP = text;
  StopIPMark.Mark(PlainAddress(text));
}

bool TFrame_LNS::IsValid() const { return InvalidFields().empty(); }

// Only the three address marks decide; user rows and the shared key do not make the panel invalid.
TLines TFrame_LNS::InvalidFields() const {
  TLines out;
  AddInvalid(out, LocalIPMark, "Local IP");
  AddInvalid(out, StartIPMark, "Remote Start IP");
  AddInvalid(out, StopIPMark, "Remote Stop IP");
  return out;
}

void TFrame_LNS::StoreLNS() {
  if (part_ == nullptr) return;
  part_->Enabled = Enable;
  // A server that is switched off keeps its earlier addresses, key and users in the part, so they
  // are there when it is switched on again.
  if (!Enable) return;
  part_->LocalIP = LocalIP;
  part_->IPRange = StartIP + "-" + StopIP;
  part_->PresharedKey = PSK;
  part_->Users = GetUserLines();
  part_->UserRoutes = GetUserRoutes();
}

void TFrame_LNS::StoreEnabledOnly() {
  if (part_ != nullptr) part_->Enabled = Enable;
}

// --- access concentrator panel ---

TFrame_LAC::TFrame_LAC(int unit) : unit_(unit) {
  LocalHostName = LocalDefault();
  RemoteHostName = RemoteDefault();
}

// Names that still are defaults follow the new unit; a name the user typed stays.
void TFrame_LAC::SetUnit(int unit) {
  unit_ = unit;
  if (LocalIsDefault) LocalHostName = LocalDefault();
  if (RemoteIsDefault) RemoteHostName = RemoteDefault();
}

// A host name must not be empty or equal the local name of another panel. The answer depends on
// the panels that exist at the moment of the call.
bool TFrame_LAC::HostNameValid(std::string_view text) const {
  if (text.empty()) return false;
  const TLines others = OtherHostNames();
  return std::find(others.begin(), others.end(), text) == others.end();
}

void TFrame_LAC::Revalidate() {
  RemoteIPMark.Mark(PlainAddress(RemoteIP));
  PasswordMark.Mark(!Password.empty());
  RouteMark.Mark(NetworkList(Route));
  LocalHostMark.Mark(HostNameValid(LocalHostName));
  RemoteHostMark.Mark(HostNameValid(RemoteHostName));
}

// The unit is set first because the default names are built for it. A loaded name equal to its
// default counts as a default and so follows a later SetUnit.
void TFrame_LAC::LoadLAC(const TLinuxConf_L2TP_LAC& lac) {
  unit_ = lac.Unit;
  RemoteIP = lac.LNSAddress;
  RemoteHostName = lac.SectionName();
  RemoteIsDefault = RemoteHostName == RemoteDefault();
  LocalHostName = lac.HostName;
  LocalIsDefault = LocalHostName == LocalDefault();
  Password = lac.Password;
  Route = lac.Routes;
  PSK = lac.PresharedKey;
  Revalidate();
}

// Makes a new object owned by the caller, so the part changes only when StoreL2TP adds it. An
// empty remote name is replaced by the default, which gives the section a name even if the edit
// was left blank.
std::unique_ptr<TLinuxConf_L2TP_LAC> TFrame_LAC::BuildLAC(TGWSetupCData* setup_data) const {
  auto lac = std::make_unique<TLinuxConf_L2TP_LAC>(setup_data);
  lac->SetUnit(unit_);
  lac->LNSAddress = RemoteIP;
  lac->SetName(RemoteHostName.empty() ? RemoteDefault() : RemoteHostName);
  lac->HostName = LocalHostName;
  lac->Password = Password;
  lac->Routes = Route;
  lac->PresharedKey = PSK;
  return lac;
}

bool TFrame_LAC::IsValid() const { return InvalidFields().empty(); }

// The marks of the remote host name and the route are shown but not listed here, so they do not
// keep a concentrator from being stored.
TLines TFrame_LAC::InvalidFields() const {
  TLines out;
  AddInvalid(out, RemoteIPMark, "Remote LNS IP");
  AddInvalid(out, LocalHostMark, "Local Hostname/Username");
  AddInvalid(out, PasswordMark, "Password");
  return out;
}

// Typing ends the default state even when the text is empty; the default comes back only in
// ExitLocalHostName, so the edit can be cleared and retyped without being refilled in between.
void TFrame_LAC::EditLocalHostName(std::string_view text) {
  LocalHostName = text;
  LocalIsDefault = false;
  LocalHostMark.Mark(HostNameValid(text));
}
void TFrame_LAC::EditRemoteHostName(std::string_view text) {
  RemoteHostName = text;
  RemoteIsDefault = false;
  RemoteHostMark.Mark(HostNameValid(text));
}
void TFrame_LAC::ExitLocalHostName() {
  if (!LocalHostName.empty()) return;
  LocalHostName = LocalDefault();
  LocalIsDefault = true;
  LocalHostMark.Mark(HostNameValid(LocalHostName));
}
// Acts only on an edit left empty. The name is marked again because the empty text had been marked
// invalid.
void TFrame_LAC::ExitRemoteHostName() {
  if (!RemoteHostName.empty()) return;
  RemoteHostName = RemoteDefault();
  RemoteIsDefault = true;
  RemoteHostMark.Mark(HostNameValid(RemoteHostName));
}
void TFrame_LAC::EditPassword(std::string_view text) {
  Password = text;
  PasswordMark.Mark(!Password.empty());
}
void TFrame_LAC::EditRemoteIP(std::string_view text) {
  RemoteIP = text;
  RemoteIPMark.Mark(PlainAddress(text));
}
void TFrame_LAC::EditRoute(std::string_view text) {
  Route = text;
  RouteMark.Mark(NetworkList(text));
}

// --- common panel and pages ---

TFrame_L2TP::TFrame_L2TP() = default;

// Concentrators are named by unit, not by position, so captions stay the same when another page is
// removed. A page before the first concentrator turns into a huge unsigned k and gets the empty
// caption.
std::string TFrame_L2TP::PageCaption(int page) const {
  if (page == LnsPage) return "LNS";
  if (page == TemplatePage) return "LAC";
  if (page == AddPage()) return "Add LAC";
  const size_t k = static_cast<size_t>(page - FirstLacPage);
  return k < Lacs.size() ? "LAC " + std::to_string(Lacs[k]->GetUnit()) : std::string();
}

bool TFrame_L2TP::PageTabVisible(int page) const {
  if (page == TemplatePage) return false;
  if (page == AddPage()) return AddTabVisible;
  return page >= 0 && page < PageCount();
}

// Takes the lowest unit from 101 that no panel uses: with 101 and 103 present it gives 102, and
// the unit of a removed page is used again.
int TFrame_L2TP::FirstFreeUnit() const {
  for (int unit = 101; unit <= 32000; ++unit)
    if (std::none_of(Lacs.begin(), Lacs.end(), [&](const auto& lac) { return lac->GetUnit() == unit; })) return unit;
  return 2;
}

// Leaves out the asking panel by its address, since its own name would otherwise count as a
// duplicate. A null pointer yields the names of all panels.
TLines TFrame_L2TP::OtherHostNames(const TFrame_LAC* asking) const {
  TLines names;
  for (const auto& lac : Lacs)
    if (lac.get() != asking) names.push_back(lac->LocalHostName);
  return names;
}

// Works only from the "Add LAC" page; a negative page means the active one. At 6 pages one more
// concentrator is made and the tab hidden; above 6 the answer is null. The frame owns the panel
// returned.
TFrame_LAC* TFrame_L2TP::AddLACPage(int page) {
  if ((page < 0 ? ActivePage : page) != AddPage()) return nullptr;
  if (PageCount() > 6) {
    AddTabVisible = false;
    return nullptr;
  }
  if (PageCount() == 6) AddTabVisible = false;
  auto panel = std::make_unique<TFrame_LAC>(FirstFreeUnit());
  panel->SheetName = "TabSheet_LAC" + std::to_string(Counter + 10);
  panel->PanelName = "Frame_LACn" + std::to_string(++Counter);
  panel->PSKVisible = IPsec;
  // The getter captures this frame's address, so the frame must not be moved or copied while its
  // panels are in use.
  panel->SetOtherNamesGetter([this](const TFrame_LAC* asking) { return OtherHostNames(asking); });
  Lacs.push_back(std::move(panel));
  // Needs the getter set above, because the host name marks depend on the other panels.
  Lacs.back()->Revalidate();
  ActivePage = FirstLacPage + static_cast<int>(Lacs.size()) - 1;
  return Lacs.back().get();
}

// The panel starts with a free unit and default names, which LoadLAC then replaces with those of
// the concentrator.
TFrame_LAC* TFrame_L2TP::AddLACPageFor(const TLinuxConf_L2TP_LAC& lac) {
  ActivePage = AddPage();
  TFrame_LAC* panel = AddLACPage();
  if (panel != nullptr) panel->LoadLAC(lac);
  return panel;
}

void TFrame_L2TP::RemoveLACPage(int page) {
  const int removed = page < 0 ? ActivePage : page;
  if (removed < FirstLacPage || removed >= AddPage()) return;
  Lacs.erase(Lacs.begin() + (removed - FirstLacPage));
  if (PageCount() <= 7) AddTabVisible = true;
  // AddTabVisible has to be settled before this, as the callback asks which tabs can be shown
  // after the removal.
  ActivePage = PageAfterRemoval(removed, PageCount(), [this](int p) { return PageTabVisible(p); });
}

void TFrame_L2TP::ClearLACPages() {
  Lacs.clear();
  AddTabVisible = true;
  ActivePage = LnsPage;
}

void TFrame_L2TP::UpdateIPsecPanels() {
  Lns.PSKVisible = IPsec;
  for (auto& lac : Lacs) lac->PSKVisible = IPsec;
}

void TFrame_L2TP::ClickIPsec(bool checked) {
  IPsec = checked;
  UpdateIPsecPanels();
}

void TFrame_L2TP::PageChange(int page) {
  if (page < 0 || page >= PageCount()) return;
  ActivePage = page;
  if (page == AddPage()) AddLACPage(page);
}

void TFrame_L2TP::LoadL2TP(TLinuxConf_L2TP& part) {
  ClearLACPages();
  part_ = &part;
  UdpPort = std::to_string(part.Port);
  // Set before the pages are made, because AddLACPage copies it into each new panel.
  IPsec = part.UsesIPsec();
  Lns.LoadLNS(*part.LNS);
  for (int i = 0; i < part.LACs.Count(); ++i) AddLACPageFor(*part.LACs.GetLAC(i));
  if (Lacs.empty()) ActivePage = LnsPage;
  UpdateIPsecPanels();
}

bool TFrame_L2TP::StoreL2TP(TLinuxDialogHost& host) {
  if (part_ == nullptr) return true;
  // Dropping a concentrator loses what the user typed into it: ask first.
  std::string incomplete;
  for (const auto& lac : Lacs) {
    if (lac->IsValid()) continue;
    incomplete += "\nLAC " + std::to_string(lac->GetUnit()) + ":";
    for (const std::string& field : lac->InvalidFields()) incomplete += " " + field;
  }
  // Answer 0 means remove; with any other the dialog goes on and the part has not been touched
  // yet.
  if (!incomplete.empty() &&
      host.Ask("L2TP", "These access concentrators are incomplete and will be removed:" + incomplete,
               RemoveOrGoBackButtons()) != 0)
    return false;
  // A port text that is no integer is stored as the default port.
  part_->Port = StrToIntDef(UdpPort, TLinuxConf_L2TP::DefaultPort);
  part_->SetUseIPsec(IPsec);
  if (Lns.IsValid())
    Lns.StoreLNS();
  else if (!Lns.Enable)
    // Switching the server off needs no valid address: it must not keep
    // accepting users.
    Lns.StoreEnabledOnly();
  // The list is emptied and rebuilt from the valid panels in page order; BuildLAC takes its values
  // from the panel, not from the old objects.
  part_->LACs.ClearLACs();
  for (const auto& lac : Lacs)
    if (lac->IsValid()) part_->LACs.AddLAC("", lac->BuildLAC(part_->SetupData));
  return true;
}

// --- dialog ---

void TForm_L2TP::FormShow() {
  host_.CommitConfEdits();
  TLinuxConf& conf = host_.CurrentLinuxConf();
  // The part is read before the frame takes its values, which are not refreshed while the dialog
  // is open.
  conf.L2TP->ReadFromFiles();
  Frame.LoadL2TP(*conf.L2TP);
}

// False means the user went back and nothing was stored or generated. The generators run after the
// store because they work from the configuration it has just changed.
bool TForm_L2TP::Button_OKClick() {
  if (!Frame.StoreL2TP(host_)) return false;
  TLinuxConf& conf = host_.CurrentLinuxConf();
  conf.L2TP->GenerateFiles();
  conf.GenerateFirewall();
  conf.GenerateNetworkFiles();
  host_.RefreshConfTree();
  host_.MarkConfigurationChanged();
  return true;
}

}  // namespace setup
