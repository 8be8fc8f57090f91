/*
 * Builds the tree of configuration files and runs the editor beside it. The list elements_ owns
 * the nodes, while map_, top_ and each node's Children hold bare pointers that FreeElement removes
 * along with the node. When BuildTree runs again, file nodes at the top are found by key and given
 * their file anew, and the folders are emptied and refilled. SelectNode first commits the text
 * typed for the old node, then shows the new one; CommitEdits writes the text into the file and
 * has the configuration parsed again.
 */
#include "setup/linux_dialogs/conf_tree.h"

#include <algorithm>

#include "platform/carried_resources.h"
#include "setup/linux_config/ipsec.h"
#include "setup/linux_config/l2tp.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/linux_config/network.h"
#include "setup/linux_config/openvpn_clients.h"
#include "setup/linux_config/web_server.h"

namespace setup {

namespace {
// A resource that is not there gives an empty text, and SelectNode then hides the manual tab.
std::string ManPageResource(std::string_view key) {
  const std::optional<std::string> text = platform::Carried_Resource("MANPAGE", key);
  return text ? *text : std::string();
}
}  // namespace

// The file's callback holds this node's address, so it has to be cleared before the node goes, or
// a file that outlives the node would call into freed memory.
TConfigElem::~TConfigElem() {
  if (File != nullptr) File->SetOnDestroyed({});
}

void TConfigElem::SetFile(TLinuxConfFile* file) {
  // The old file must stop reporting to this node, or its later destruction would be taken for
  // that of the new file.
  if (File != nullptr && File != file) File->SetOnDestroyed({});
  File = file;
  if (file != nullptr) file->SetOnDestroyed([this](TLinuxConfFile*) { FileDestroyed(); });
  if (OnFileChanged) OnFileChanged(*this);
}

TLinuxConfFrame::TLinuxConfFrame(TLinuxDialogHost& host, TConfTreeDialogs dialogs)
    : host_(host), dialogs_(std::move(dialogs)) {}

TLinuxConfFrame::~TLinuxConfFrame() = default;

TConfigElem* TLinuxConfFrame::FindElement(std::string_view key) const {
  const auto it = map_.find(LowerText(key));
  return it == map_.end() ? nullptr : it->second;
}

// The key is stored in lower case, so FindElement ignores letter case. A key used before would be
// taken over in map_ by the new node, which is why the callers look it up first.
TConfigElem* TLinuxConfFrame::NewElement(std::string_view key, std::string_view caption, TConfigElem* parent) {
  elements_.push_back(std::make_unique<TConfigElem>(key, caption));
  TConfigElem* elem = elements_.back().get();
  elem->Parent = parent;
  (parent != nullptr ? parent->Children : top_).push_back(elem);
  map_[LowerText(key)] = elem;
  return elem;
}

TConfigElem* TLinuxConfFrame::AddFileNode(std::string_view key, std::string_view caption, TConfigElem* parent,
                                          TLinuxConfFile* file) {
  // A node that exists keeps its caption, parent and place; only the file is replaced. Keys must
  // therefore be unique in the whole tree, not just within a folder.
  if (TConfigElem* elem = FindElement(key)) {
    elem->SetFile(file);
    return elem;
  }
  TConfigElem* elem = NewElement(key, caption, parent);
  elem->SetOnFileChanged([this](TConfigElem& e) { ElementFileChanged(e); });
  elem->SetFile(file);
  return elem;
}

TConfigElem* TLinuxConfFrame::AddFolderNodeAs(std::string_view key, std::string_view caption, TConfigElem* parent) {
  if (TConfigElem* elem = FindElement(key)) return elem;
  return NewElement(key, caption, parent);
}

void TLinuxConfFrame::SetManPage(std::string_view key, std::string_view text) {
  if (TConfigElem* elem = FindElement(key)) elem->ManPage = text;
}

void TLinuxConfFrame::SetDialogGetter(std::string_view key, std::function<void()> getter) {
  if (TConfigElem* elem = FindElement(key)) elem->DialogGetter = std::move(getter);
}

// Children go first, then the bare pointers to the node, and the owning entry in elements_ last,
// because Key and Parent are still read on the way.
void TLinuxConfFrame::FreeElement(TConfigElem* elem) {
  DeleteChildren(elem);
  // With nothing selected, BuildTree later picks the first node at the top.
  if (elem == current_) current_ = nullptr;
  map_.erase(LowerText(elem->Key));
  auto& siblings = elem->Parent != nullptr ? elem->Parent->Children : top_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), elem), siblings.end());
  elements_.erase(std::find_if(elements_.begin(), elements_.end(), [elem](const auto& e) { return e.get() == elem; }));
}

// FreeElement takes the node out of this same list, so the loop comes to an end.
void TLinuxConfFrame::DeleteChildren(TConfigElem* elem) {
  while (!elem->Children.empty()) FreeElement(elem->Children.back());
}

void TLinuxConfFrame::ElementFileChanged(TConfigElem& elem) {
  if (&elem != current_) return;
  // The file is gone, so its text must not stay in the editor.
  if (elem.File == nullptr) {
    EditorText.clear();
    ++EditorVersion;
    return;
  }
  ShowFileOfCurrent(true);
}

void TLinuxConfFrame::ShowFileOfCurrent(bool keep_scroll) {
  if (current_ == nullptr || current_->File == nullptr) return;
  EditorText = current_->File->GetText();
  if (!keep_scroll) FirstVisibleLine = 0;
  current_->File->SetChanged(false);
  current_->Edited = false;
  // Counts the times the text is replaced from this side; typing, which goes through
  // EditorChanged, does not raise it.
  ++EditorVersion;
}

void TLinuxConfFrame::BuildTree() {
  TLinuxConf& r = host_.CurrentLinuxConf();
  const TLines scripts = AddTopLevelFiles(r);
  // The nodes have to exist before pages and dialogs are set, as both setters ignore unknown keys.
  SetManPagesAndDialogs(scripts);
  AddWebServerFiles(r);
  AddVpnFiles(r);
  AddIpsecAndL2tpFiles(r);
  AddPppFiles(r);
  // A first selection.
  if (current_ == nullptr && !top_.empty()) SelectNode(top_.front());
}

// The files at the top of the tree; the names of the interface scripts
// among them.
TLines TLinuxConfFrame::AddTopLevelFiles(TLinuxConf& r) {
  TLinuxConf_Network1& net = *r.Network;
  AddFileNodeNamed("dns.conf", net.DnsConfFile, nullptr);
  AddFileNodeNamed("hostname", net.HostnameFile, nullptr);
  AddFileNodeNamed("resolv.conf", net.ResolvConfFile, nullptr);
  AddFileNodeNamed("hosts", net.HostsFile, nullptr);
  AddFileNodeNamed("ntp.conf", r.NtpConfFile, nullptr);
  AddFileNodeNamed("ntpd", r.NtpdDefaultsFile, nullptr);
  TLines scripts;
  for (int i = 0; i < net.InterfaceFiles.Count(); ++i) {
    TLinuxConfFile* script = net.InterfaceFiles.GetFile(i);
    AddFileNodeNamed(script->GetFileName(), script, nullptr);
    scripts.push_back(script->GetFileName());
  }
  AddFileNodeNamed("S39iptables", r.FirewallFile, nullptr);
  AddFileNodeNamed("log-conf.xml", r.LogConfFile, nullptr);
  AddFileNodeNamed("syslogd", r.SyslogdFile, nullptr);
  AddFileNodeNamed("snmpd.conf", r.SNMP->SnmpdConfFile, nullptr);
  AddFileNodeNamed("snmpd", r.SNMP->SnmpdDefaultsFile, nullptr);
  AddFileNodeNamed("sarvo-gps.conf", r.GpsConfFile, nullptr);
  AddFileNodeNamed("TZ", r.TzFile, nullptr);
  // SetManPagesAndDialogs names the same four texts; a change here has to be made there too.
  AddFileNodeNamed("sim1_chat (old)", r.Sim1ChatFile, nullptr);
  AddFileNodeNamed("sim2_chat (old)", r.Sim2ChatFile, nullptr);
  AddFileNodeNamed("sim1_chat (new)", r.Sim1ChatNewFile, nullptr);
  AddFileNodeNamed("sim2_chat (new)", r.Sim2ChatNewFile, nullptr);
  AddFileNodeNamed("sim1.conf", r.Sim1ConfFile, nullptr);
  AddFileNodeNamed("sim2.conf", r.Sim2ConfFile, nullptr);
  AddFileNodeNamed("ssh_config", r.SshConfigFile, nullptr);
  AddFileNodeNamed("sshd_config", r.SshdConfigFile, nullptr);
  return scripts;
}

// The manual pages and the dialogs behind the top-level files.
void TLinuxConfFrame::SetManPagesAndDialogs(const TLines& scripts) {
  SetManPage("resolv.conf", ManPageResource("RESOLVCONF"));
  SetManPage("ntp.conf", ManPageResource("NTPCONF"));
  const std::string ip_page = ManPageResource("IP");
  for (const std::string& script : scripts) SetManPage(script, ip_page);
  for (const char* key : {"dns.conf", "hostname", "resolv.conf", "hosts"}) SetDialogGetter(key, dialogs_.Network);
  for (const std::string& script : scripts) SetDialogGetter(script, dialogs_.Network);
  for (const char* key : {"ntp.conf", "ntpd", "TZ"}) SetDialogGetter(key, dialogs_.Time);
  for (const char* key : {"snmpd.conf", "snmpd"}) SetDialogGetter(key, dialogs_.SNMP);
  for (const char* key : {"sim1_chat (old)", "sim2_chat (old)", "sim1_chat (new)", "sim2_chat (new)"})
    SetDialogGetter(key, dialogs_.Modem);
}

// The web server's certificates and keys, where both are there.
void TLinuxConfFrame::AddWebServerFiles(TLinuxConf& r) {
  TConfigElem* web = AddFolderNode("WebServer", nullptr);
  // The file names hold the port, so a changed port would otherwise leave the node of the old name
  // behind.
  DeleteChildren(web);
  for (const auto& ssl : r.WebServerSSLs) {
    if (!ssl->HasCertAndKey()) continue;
    AddFileNodeNamed(ssl->CertFile->GetFileName(), ssl->CertFile, web);
    AddFileNodeNamed(ssl->KeyFile->GetFileName(), ssl->KeyFile, web);
  }
}

// A folder of files per enabled OpenVPN client.
void TLinuxConfFrame::AddVpnFiles(TLinuxConf& r) {
  TConfigElem* vpn = AddFolderNode("VPN", nullptr);
  DeleteChildren(vpn);
  for (const auto& client : r.VPNs) {
    if (!client->IsEnabled()) continue;
    const std::string folder_name = client->InterfaceName();
    TConfigElem* folder = AddFolderNode(folder_name, vpn);
    // The interface name in front keeps the keys of two clients apart, as in tun0.ca.crt and
    // tun1.ca.crt. A plain ca.crt would make the second client take over the first one's node.
    AddFileNode(folder_name + ".client.conf", "client" + std::to_string(client->Number) + ".conf", folder,
                client->ConfFile);
    SetDialogGetter(folder_name + ".client.conf", dialogs_.VPN);
    AddFileNode(folder_name + ".ca.crt", "ca.crt", folder, client->CACertFile);
    AddFileNode(folder_name + ".client.crt", "client.crt", folder, client->ClientCertFile);
    AddFileNode(folder_name + ".client.key", "client.key", folder, client->ClientKeyFile);
    AddFileNode(folder_name + ".t.key", "t.key", folder, client->TLSKeyFile);
  }
}

// The IPsec files while IPsec is used, the L2TP files while there is a
// client or the server.
void TLinuxConfFrame::AddIpsecAndL2tpFiles(TLinuxConf& r) {
  TConfigElem* ipsec = AddFolderNode("IPsec", nullptr);
  TConfigElem* l2tp = AddFolderNode("L2TP", nullptr);
  // Both are emptied before the tests below, so the files of a part since switched off disappear.
  DeleteChildren(ipsec);
  DeleteChildren(l2tp);
  const TLinuxConf_L2TP& lt = *r.L2TP;
  const bool has_lac = lt.LACs.Count() > 0;
  const bool has_lns = lt.LNS->Enabled;
  if (has_lac || has_lns) {
    AddFileNodeNamed("xl2tpd.conf", lt.XL2tpdConfFile, l2tp);
    AddFileNodeNamed("l2tp-secrets", lt.L2tpSecretsFile, l2tp);
    AddFileNodeNamed("chap-secrets", lt.ChapSecretsFile, l2tp);
    AddFileNodeNamed("l2tp-ip-up", lt.IpUpFile, l2tp);
    AddFileNodeNamed("l2tp-ip-down", lt.IpDownFile, l2tp);
  }
  if (lt.UsesIPsec() || r.IPsec->IsEnabled()) {
    const TLinuxConf_IPsec& is = *r.IPsec;
    AddFileNodeNamed("racoon.conf", is.RacoonConfFile, ipsec);
    AddFileNodeNamed("psk.txt", is.PskFile, ipsec);
    AddFileNodeNamed("ipsec-ip-up", is.IpUpFile, ipsec);
    AddFileNodeNamed("ipsec-ip-down", is.IpDownFile, ipsec);
    AddFileNodeNamed("ipsec-tools.conf", is.IpsecToolsConfFile, ipsec);
  }
  if (has_lac) {
    AddFileNodeNamed("dialer.conf", lt.DialerConfFile, l2tp);
    for (int i = 0; i < lt.LACs.Count(); ++i) {
      const TLinuxConf_L2TP_LAC& lac = *lt.LACs.GetLAC(i);
      // Unit 0 gives ppp0_options. Two clients with the same unit would share one node, showing
      // the later one's file.
      AddFileNodeNamed("ppp" + std::to_string(lac.Unit) + "_options", lac.OptionsFile, l2tp);
    }
  }
  if (has_lns) AddFileNodeNamed("pppx_options", lt.LNS->OptionsFile, l2tp);
}

// The CDMA modem's PPP files.
void TLinuxConfFrame::AddPppFiles(TLinuxConf& r) {
  TConfigElem* ppp = AddFolderNode("PPP", nullptr);
  DeleteChildren(ppp);
  AddFileNodeNamed("cdma_chat", r.CdmaChatFile, ppp);
  AddFileNodeNamed("options", r.PppOptionsFile, ppp);
  // The name differs from chap-secrets in the L2TP folder because one key can stand for only one
  // node in the tree.
  AddFileNodeNamed("chap-secrets-cdma", r.CdmaChapSecretsFile, ppp);
}

// The text is reloaded only if the current file is marked Changed, and the scroll position stays.
// Typed text not yet committed is replaced in that case, so CommitEdits has to come before.
void TLinuxConfFrame::Refresh() {
  if (current_ != nullptr && current_->File != nullptr && current_->File->Changed) ShowFileOfCurrent(true);
  BuildTree();
}

// Without typed text nothing is written, so merely looking at a file leaves it and the model
// alone. ParseFiles comes after the lines are assigned, since the new lines are what it has to
// parse.
void TLinuxConfFrame::CommitEdits() {
  if (current_ == nullptr || current_->File == nullptr || !current_->Edited) return;
  current_->File->AssignLines(SplitLines(EditorText));
  current_->Edited = false;
  host_.CurrentLinuxConf().ParseFiles();
}

void TLinuxConfFrame::SelectNode(TConfigElem* elem) {
  if (elem == nullptr || elem == current_) return;
  FrameTabVisible = false;
  // Must run while current_ is still the old node, because it writes EditorText into the file of
  // current_.
  CommitEdits();
  current_ = elem;
  // A folder leaves the editor text, caption and path as they were; the three flags below turn off
  // for it.
  if (elem->File != nullptr) {
    ShowFileOfCurrent(false);
    ConfTabCaption = elem->Key;
    PathLabel = elem->File->GetDevicePath();
    AMLabel = elem->File->Mode == FileModeAutomatic ? "A" : "";
    ManPageText = elem->ManPage;
  }
  FormButtonVisible = elem->File != nullptr && static_cast<bool>(elem->DialogGetter);
  ConfTabVisible = elem->File != nullptr;
  ManTabVisible = elem->File != nullptr && !elem->ManPage.empty();
}

// The file itself is not changed until CommitEdits.
void TLinuxConfFrame::EditorChanged(std::string_view text) {
  EditorText = text;
  if (current_ != nullptr && current_->File != nullptr) current_->Edited = true;
  host_.MarkConfigurationChanged();
}

void TLinuxConfFrame::OpenForm() {
  if (current_ != nullptr && current_->DialogGetter) current_->DialogGetter();
}

}  // namespace setup
