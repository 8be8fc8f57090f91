/*
 * Turns the clients of the current configuration into tabs and back, with one panel that shows one
 * client at a time. Binding a client fills the boxes from its buffer and sets their marks, and
 * edits refresh the marks. Key texts go into the buffer at once; the other boxes reach it when
 * StoreToClient runs, so the client shown has to be stored before another is bound. On OK the
 * clients on the tabs are marked as configured and the configuration applies them.
 */
#include "setup/linux_dialogs/vpn_form.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "setup/linux_config/l2tp.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/linux_config/openvpn_clients.h"
#include "setup/model/int_text.h"
#include "setup/model/ipv4_checks.h"

namespace setup {

namespace {
// The line's words; a double-quoted part is one word, quotes and all (the
// NTP panel's words are parted at every blank).
TLines QuotedWords(std::string_view text) {
  TLines words;
  SplitQuoted(text, words);
  return words;
}

TLinuxConfFile* KeyFile(const TLinuxConf_VPN& client, TVpnKey key) {
  switch (key) {
    case TVpnKey::TLSKey: return client.TLSKeyFile;
    case TVpnKey::CACert: return client.CACertFile;
    case TVpnKey::Cert: return client.ClientCertFile;
    case TVpnKey::Key: return client.ClientKeyFile;
  }
  return nullptr;
}

// The enumerators run from 0 to 3 and index KeyBoxes and KeyMarks, both four long; a fifth key
// needs longer arrays.
size_t Slot(TVpnKey key) { return static_cast<size_t>(key); }
}  // namespace

TVpnKeyDialog VpnKeyDialog(TVpnKey key) {
  static constexpr std::string_view crt = "Any filetype(*)|*|crt file(*.crt)|*.crt";
  static constexpr std::string_view key_filter = "Any filetype(*)|*|key file(*.key)|*.key";
  switch (key) {
    case TVpnKey::CACert: return {"Pick CA Cert", crt};
    case TVpnKey::Cert: return {"Pick Cert", crt};
    case TVpnKey::Key: return {"Pick Key", key_filter};
    case TVpnKey::TLSKey: return {"Pick TLS Key", key_filter};
  }
  return {};
}

// --- panel ---

std::string* TVPNFrame::KeyText(TVpnKey key) {
  if (client_ == nullptr) return nullptr;
  TLinuxConf_VPN_Data& d = client_->Data;
  switch (key) {
    case TVpnKey::TLSKey: return &d.TLSKey;
    case TVpnKey::CACert: return &d.CACert;
    case TVpnKey::Cert: return &d.ClientCert;
    case TVpnKey::Key: return &d.ClientKey;
  }
  return nullptr;
}

void TVPNFrame::BindClient(TLinuxConf_VPN* client) {
  // Set before the rest, because KeyText and MarkKeyFiles read client_. With null the boxes keep
  // their last texts, and StoreToClient does nothing until the next bind.
  client_ = client;
  if (client == nullptr) return;
  const TLinuxConf_VPN_Data& d = client->Data;
  ShowRemoteLine(d.RemoteLine);
  ShowIfconfigLine(d.IfconfigLine);
  ServerRoutes = d.Pull;
  Fragment = std::to_string(std::clamp(d.Fragment, 0, MaxFragment));
  LZO = d.CompLZO;
  for (TVpnKey key : {TVpnKey::TLSKey, TVpnKey::CACert, TVpnKey::Cert, TVpnKey::Key}) {
    const std::string* text = KeyText(key);
    KeyBoxes[Slot(key)] = text != nullptr && !text->empty() ? KeyFile(*client, key)->Path : std::string();
  }
  // The marks come last, from the boxes just filled; InvalidFields reads the marks, not the boxes.
  UpdateAddressBoxes();
  MarkKeyFiles();
  ServerIPMark.Mark(IsValidIPv4(ServerIP));
  ServerPortMark.Mark(IsValidAddress1To65534(ServerPort));
}

// "remote gate 70000" shows gate and 32767, "remote gate abc" shows the default port 1197, and
// "remote gate" leaves the port empty. A line with another first word empties both boxes.
void TVPNFrame::ShowRemoteLine(std::string_view line) {
  ServerIP.clear();
  ServerPort.clear();
  const TLines words = QuotedWords(line);
  if (words.empty() || words[0] != "remote") return;
  if (words.size() > 1) ServerIP = words[1];
  if (words.size() > 2) ServerPort = std::to_string(std::clamp(StrToIntDef(words[2], DefaultPort), 1, MaxPort));
}

void TVPNFrame::ShowIfconfigLine(std::string_view line) {
  LocalIP.clear();
  RemoteIP.clear();
  const TLines words = QuotedWords(line);
  if (words.empty() || words[0] != "ifconfig") return;
  if (words.size() > 1) LocalIP = words[1];
  if (words.size() > 2) RemoteIP = words[2];
}

void TVPNFrame::SetPullRoutes(bool pull) {
  ServerRoutes = pull;
  UpdateAddressBoxes();
}

void TVPNFrame::UpdateAddressBoxes() {
  AddressBoxesEnabled = !ServerRoutes;
  LocalIPMark.Mark(IsValidIPv4(LocalIP));
  RemoteIPMark.Mark(IsValidIPv4(RemoteIP));
}

// Judges the key text in the client's buffer, not the path in the box: a mistyped path leaves the
// mark valid while an earlier key is held. The TLS key is not checked, so a client can be complete
// without it.
void TVPNFrame::MarkKeyFiles() {
  for (TVpnKey key : {TVpnKey::CACert, TVpnKey::Cert, TVpnKey::Key}) {
    const std::string* text = KeyText(key);
    KeyMarks[Slot(key)].Mark(text != nullptr && !text->empty());
  }
}

void TVPNFrame::EditServerIP(std::string_view text) {
  ServerIP = text;
  ServerIPMark.Mark(IsValidIPv4(text));
}
void TVPNFrame::EditServerPort(std::string_view text) {
  ServerPort = text;
  ServerPortMark.Mark(IsValidAddress1To65534(text));
}
void TVPNFrame::EditLocalIP(std::string_view text) {
  LocalIP = text;
  LocalIPMark.Mark(IsValidIPv4(text));
}
void TVPNFrame::EditRemoteIP(std::string_view text) {
  RemoteIP = text;
  RemoteIPMark.Mark(IsValidIPv4(text));
}

// The old key is replaced only once the file has been opened, so a missing file or a folder leaves
// it as it was. Joining the lines anew gives the buffer CR LF line ends whatever the file used.
bool TVPNFrame::LoadKey(TVpnKey key, const std::filesystem::path& file) {
  std::string* target = KeyText(key);
  std::error_code ec;
  if (target == nullptr || !std::filesystem::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  *target = JoinLinesCrLf(SplitLines(text.str()));
  return true;
}

void TVPNFrame::PickKeyFile(TVpnKey key, const std::filesystem::path& file) {
  if (LoadKey(key, file)) KeyBoxes[Slot(key)] = file.string();
  MarkKeyFiles();
}

void TVPNFrame::EditKeyBox(TVpnKey key, std::string_view text) {
  KeyBoxes[Slot(key)] = text;
  if (std::string* target = KeyText(key); target != nullptr && text.empty())
    target->clear();
  else
    LoadKey(key, std::filesystem::path(std::string(text)));
  MarkKeyFiles();
}

bool TVPNFrame::IsComplete() const { return InvalidFields().empty(); }

TLines TVPNFrame::InvalidFields() const {
  TLines out;
  if (ServerIPMark.Invalid()) out.emplace_back("Server address");
  if (ServerPortMark.Invalid()) out.emplace_back("Server port");
  // With routes pulled from the server a bad address here does not make the client incomplete.
  if (!ServerRoutes) {
    if (LocalIPMark.Invalid()) out.emplace_back("Local IP");
    if (RemoteIPMark.Invalid()) out.emplace_back("Remote IP");
  }
  if (KeyMarks[Slot(TVpnKey::CACert)].Invalid()) out.emplace_back("CA cert");
  if (KeyMarks[Slot(TVpnKey::Cert)].Invalid()) out.emplace_back("Cert");
  if (KeyMarks[Slot(TVpnKey::Key)].Invalid()) out.emplace_back("Key");
  return out;
}

void TVPNFrame::StoreToClient() {
  if (client_ == nullptr) return;
  TLinuxConf_VPN_Data& d = client_->Data;
  d.RemoteLine = BuildRemoteLine();
  d.IfconfigLine = BuildIfconfigLine();
  d.Complete = IsComplete();
  d.Pull = ServerRoutes;
  d.Fragment = StrToIntDef(Fragment, 0);
  d.CompLZO = LZO;
}

// --- dialog ---

TForm_VPN::TForm_VPN(TLinuxDialogHost& host) : host_(host) {}

// Must run before the frame is bound to another client, or the edits in the boxes are lost. The
// invalid fields are kept by client, since the frame's marks cover only the one shown.
void TForm_VPN::StoreShown() {
  if (Frame.Client() == nullptr) return;
  Frame.StoreToClient();
  invalid_fields_[Frame.Client()] = Frame.InvalidFields();
}

// Three clients get "Add" as the fourth tab, four get none. The caption test prevents a second
// "Add".
void TForm_VPN::AppendAddTabIfRoom() {
  const int count = static_cast<int>(Tabs.size());
  if (count >= 1 && count <= 3 && Tabs.back().Caption != "Add") Tabs.push_back({"Add", nullptr});
}

void TForm_VPN::FormShow() {
  host_.CommitConfEdits();
  TLinuxConf& conf = host_.CurrentLinuxConf();
  // No client pointer is kept across ReadVPNs: the tabs, the map and the frame all let go first.
  Tabs.clear();
  invalid_fields_.clear();
  Frame.BindClient(nullptr);
  conf.ReadVPNs();
  for (const auto& vpn : conf.VPNs)
    if (vpn->IsEnabled()) Tabs.push_back({vpn->InterfaceName(), vpn.get()});
  TabIndex = Tabs.empty() ? -1 : 0;
  if (!Tabs.empty()) Frame.BindClient(Tabs[0].Client);
  if (Tabs.empty())
    Tabs.push_back({"Add", nullptr});
  else
    AppendAddTabIfRoom();
  if (TabIndex < 0) TabIndex = 0;
  ShowAddPanel();
}

TLinuxConf_VPN* TForm_VPN::NewClient() {
  TLinuxConf_VPN* client = host_.CurrentLinuxConf().AddVPN(-1);
  client->Data.SetConfigured(false);
  return client;
}

void TForm_VPN::TabControl_VPNChange(int index) {
  if (index < 0 || index >= static_cast<int>(Tabs.size())) return;
  TabIndex = index;
  AddPanelVisible = false;
  // The last tab gets a client when it has none. From {tun0, Add}, index 1 becomes a client and a
  // new "Add" follows as the third tab; at index 3 the client is made but no tab follows, which
  // keeps the limit of four.
  if (index == static_cast<int>(Tabs.size()) - 1 && index < MaxClients) {
    if (Tabs[static_cast<size_t>(index)].Client == nullptr) Tabs[static_cast<size_t>(index)].Client = NewClient();
    if (index < MaxClients - 1) Tabs.push_back({"Add", nullptr});
  }
  if (index <= MaxClients) {
    StoreShown();
    // Taken after the push_back above, which may move the tabs in memory.
    TTab& tab = Tabs[static_cast<size_t>(index)];
    if (tab.Client != nullptr) {
      tab.Caption = tab.Client->InterfaceName();
      Frame.BindClient(tab.Client);
    }
  }
  ShowAddPanel();
}

void TForm_VPN::Button1Click() {
  if (Tabs.empty()) return;
  Tabs[0].Client = NewClient();
  Frame.BindClient(Tabs[0].Client);
  TabControl_VPNChange(0);
}

void TForm_VPN::Button_DeleteClick() {
  // Nothing is stored for the deleted client. From {tun0, Add} only "Add" is left, so null is
  // bound and the add panel shows; from four clients three are left and "Add" comes back.
  if (Tabs.size() > 1 && TabIndex >= 0 && TabIndex < static_cast<int>(Tabs.size())) {
    // The client stays in the list, not configured: the apply frees it.
    if (Frame.Client() == Tabs[static_cast<size_t>(TabIndex)].Client) Frame.BindClient(nullptr);
    Tabs.erase(Tabs.begin() + TabIndex);
    TabIndex = 0;
    Frame.BindClient(Tabs[0].Client);
    AppendAddTabIfRoom();
  }
  ShowAddPanel();
}

void TForm_VPN::ShowAddPanel() {
  if (Tabs.size() <= 1) {
    AddPanelVisible = true;
    Frame.BindClient(nullptr);
  }
}

bool TForm_VPN::Button_OKClick() {
  StoreShown();
  // A client that is incomplete would be freed with its keys by the apply:
  // the user decides whether that is what they want.
  std::string incomplete;
  // A client not stored since FormShow has no entry in the map, so only its caption is listed.
  for (const TTab& tab : Tabs) {
    if (tab.Client == nullptr || tab.Client->Data.Complete) continue;
    incomplete += "\n" + tab.Caption + ":";
    const auto found = invalid_fields_.find(tab.Client);
    if (found != invalid_fields_.end())
      for (const std::string& field : found->second) incomplete += " " + field;
  }
  if (!incomplete.empty()) {
    const std::string text = "These clients are incomplete and will be removed with their key files:" + incomplete;
    // Any answer but 0 returns here, before a client is marked or applied.
    if (host_.Ask("VPN Client Config", text, RemoveOrGoBackButtons()) != 0) return false;
  }
  TLinuxConf& conf = host_.CurrentLinuxConf();
  // Clearing all marks first leaves a client whose tab was deleted unconfigured, since no tab sets
  // it again.
  for (const auto& vpn : conf.VPNs) vpn->Data.SetConfigured(false);
  for (const TTab& tab : Tabs)
    if (tab.Client != nullptr) tab.Client->Data.SetConfigured(true);
  Frame.BindClient(nullptr);
  conf.ApplyVPNs();
  conf.GenerateFirewall();
  conf.L2TP->GenerateFiles();
  // The apply freed the clients that were not kept.
  Tabs.clear();
  TabIndex = -1;
  invalid_fields_.clear();
  host_.RefreshConfTree();
  host_.MarkConfigurationChanged();
  return true;
}

}  // namespace setup
