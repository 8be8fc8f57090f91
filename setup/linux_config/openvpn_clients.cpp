/*
 * Keeps the five files of one OpenVPN client in step with its edit buffer. The constructor
 * registers the files, moves them to the client's number and fills the buffer from the template.
 * GenerateFiles starts from a fresh template, edits its directives according to the buffer and
 * writes all five texts; ReadFromFiles goes the other way. Templates speak of tun0, so the real
 * interface name is put in after the directives are in place. LocalAddress and PullRoutes are
 * refreshed in both directions and describe the last generation or read, not later edits of the
 * buffer.
 */
#include "setup/linux_config/openvpn_clients.h"

#include "setup/linux_config/text_blocks.h"
#include "setup/linux_config/tunnel_value_checks.h"

namespace setup {

namespace {

constexpr std::string_view VpnLog = "VPN";

// Removes the first occurrence wherever it stands, and returns a text without the word unchanged.
std::string WithoutFirst(std::string_view text, std::string_view word) {
  std::string out(text);
  const size_t at = out.find(word);
  if (at != std::string::npos) out.erase(at, word.size());
  return out;
}

// OpenVPN's directive list: a line's name is its first word, lookups by
// name or whole line ignore letter case and find the last such line.
class DirectiveList {
 public:
  explicit DirectiveList(TLines lines) : Lines(std::move(lines)) {}

  // A line without a blank has no name here, so bare directives such as "pull" must be looked up
  // with IndexOfLine. A commented line does not match either: the name of "#remote x" is
  // "#remote".
  int IndexOfName(std::string_view name) const {
    for (int i = static_cast<int>(Lines.size()) - 1; i >= 0; --i) {
      const std::string& line = Lines[static_cast<size_t>(i)];
      const size_t blank = line.find(' ');
      if (blank != std::string::npos && SameTextNoCase(std::string_view(line).substr(0, blank), name)) return i;
    }
    return -1;
  }
  int IndexOfLine(std::string_view text) const {
    for (int i = static_cast<int>(Lines.size()) - 1; i >= 0; --i)
      if (SameTextNoCase(Lines[static_cast<size_t>(i)], text)) return i;
    return -1;
  }
  // In place, appended when missing, deleted when the value is empty.
  void SetValue(std::string_view name, std::string_view value) {
    const int at = IndexOfName(name);
    if (value.empty()) {
      if (at >= 0) Lines.erase(Lines.begin() + at);
      return;
    }
    std::string line = std::string(name) + " " + std::string(value);
    if (at >= 0)
      Lines[static_cast<size_t>(at)] = std::move(line);
    else
      Lines.push_back(std::move(line));
  }
  void DeleteName(std::string_view name) { SetValue(name, ""); }
  // Does nothing when the line is missing, so a directive the template lacks is not added.
  void ReplaceLine(std::string_view text, std::string_view by) {
    const int at = IndexOfLine(text);
    if (at >= 0) Lines[static_cast<size_t>(at)] = by;
  }

  TLines Lines;
};

// A directive's arguments must stay on their line: a line break would add
// directives of its own to a file the daemon reads as root.
std::string CheckedArgs(const std::string& args, const char* what) {
  if (!HasControlChar(args)) return args;
  RefuseTunnelValue(VpnLog, what, args);
  return {};
}

}  // namespace

std::string TLinuxConf_VPN_Data::RemoteArgs() const { return WithoutFirst(RemoteLine, "remote "); }

std::string TLinuxConf_VPN_Data::IfconfigArgs() const { return WithoutFirst(IfconfigLine, "ifconfig "); }

// The files are registered at the paths of tunnel 0; Renumber moves them and loads their
// templates. ReadFromFiles has to come last, since it fills Data from the texts just loaded.
TLinuxConf_VPN::TLinuxConf_VPN(int32_t number, TGWSetupCData* setup_data) : TLinuxConfGeneralMain(setup_data) {
  ClientKeyFile = AddFile("etc\\openvpn\\tun0\\client.key", "");
  ClientCertFile = AddFile("etc\\openvpn\\tun0\\client.crt", "");
  CACertFile = AddFile("etc\\openvpn\\tun0\\ca.crt", "");
  ConfFile = AddFile("etc\\openvpn\\client0.conf", "VPNCLIENTCONF");
  TLSKeyFile = AddFile("etc\\openvpn\\tun0\\t.key", "");
  // The private key and the TLS key are the tunnel's secrets.
  ClientKeyFile->SetSecret(true);
  TLSKeyFile->SetSecret(true);
  ConfFile->SetMode(FileModeAutomatic);
  for (TLinuxConfFile* file : {ClientKeyFile, ClientCertFile, CACertFile, TLSKeyFile}) file->SetMode(FileModeGenerated);
  Renumber(number);
  ReadFromFiles();
}

// A number out of range changes nothing: Number and the five paths stay together at their former
// values.
void TLinuxConf_VPN::SetNumber(int32_t number) {
  if (number < 0 || number > MaxNumber) return;
  Number = number;
  const std::string folder = "etc\\openvpn\\tun" + std::to_string(number) + "\\";
  ConfFile->SetPath("etc\\openvpn\\client" + std::to_string(number) + ".conf");
  CACertFile->SetPath(folder + "ca.crt");
  ClientCertFile->SetPath(folder + "client.crt");
  ClientKeyFile->SetPath(folder + "client.key");
  TLSKeyFile->SetPath(folder + "t.key");
}

// SetNumber comes first because InterfaceName follows Number. The texts are reset even when the
// number was refused, and Data is not updated here.
void TLinuxConf_VPN::Renumber(int32_t number) {
  SetNumber(number);
  ReloadTemplate(*ConfFile);
  // For number 3 each "tun0" in the text becomes "tun3", in the device line as well as in file
  // names.
  if (Number != 0) ConfFile->SetText(ReplaceAll(ConfFile->GetText(), "tun0", InterfaceName()));
  for (TLinuxConfFile* file : {CACertFile, ClientCertFile, ClientKeyFile, TLSKeyFile}) ReloadTemplate(*file);
}

void TLinuxConf_VPN::TakeLocalAddress() {
  TLines words;
  SplitQuoted(Data.IfconfigLine, words);
  LocalAddress = words.size() >= 2 && words[0] == "ifconfig" ? words[1] : std::string();
}

void TLinuxConf_VPN::GenerateFiles() {
  // 1, 2. Fresh from the template: hand edits of the configuration go.
  ReloadTemplate(*ConfFile);
  // The list is a copy, so the file keeps the plain template text until the finished list is set
  // below.
  DirectiveList list(ConfFile->Lines);
  // 3.
  const std::string remote = CheckedArgs(Data.RemoteArgs(), "OpenVPN remote");
  const std::string ifconfig = CheckedArgs(Data.IfconfigArgs(), "OpenVPN ifconfig");
  list.SetValue("remote", remote);
  list.SetValue("ifconfig", ifconfig);
  // 4, 5.
  if (Data.Pull)
    list.DeleteName("ifconfig");
  else
    list.ReplaceLine("pull", "#pull");
  // Compression can only be switched off here; when it is wanted, the template's own line stays.
  if (!Data.CompLZO) list.ReplaceLine("comp-lzo", "#comp-lzo");
  // 6.
  TakeLocalAddress();
  // 7, 8.
  if (Data.TLSKey.empty()) list.DeleteName("tls-auth");
  // Zero means no fragmenting, and neither of the two lines is written.
  if (Data.Fragment > 0) {
    list.Lines.push_back("mssfix");
    list.Lines.push_back("fragment " + std::to_string(Data.Fragment));
  }
  // 9. Every tunnel file name follows the number.
  ConfFile->SetText(ReplaceAll(JoinLinesCrLf(list.Lines), "tun0", InterfaceName()));
  // 10, 11.
  CACertFile->SetText(Data.CACert);
  ClientCertFile->SetText(Data.ClientCert);
  ClientKeyFile->SetText(Data.ClientKey);
  TLSKeyFile->SetText(Data.TLSKey);
  PullRoutes = Data.Pull;
}

void TLinuxConf_VPN::ReadFromFiles() {
  // The buffer is reset first, because a directive missing from the file must not leave its former
  // value behind. Complete is not reset, as the files say nothing about it.
  Data.Configured = false;
  Data.Pull = false;
  Data.CompLZO = false;
  Data.Fragment = 0;
  Data.RemoteLine.clear();
  Data.IfconfigLine.clear();
  for (const std::string& raw : ConfFile->Lines) {
    const std::string line = TrimText(raw);
    if (line.rfind("remote", 0) == 0) {
      Data.RemoteLine = line;
    } else if (line.rfind("ifconfig", 0) == 0) {
      Data.IfconfigLine = line;
    } else if (line.rfind("dev tun", 0) == 0) {
      // The number in the file wins: "dev tun3" moves all five paths to tunnel 3 and marks the
      // client as configured.
      if (const std::optional<int32_t> n = DigitsValue(line, -1)) {
        SetNumber(*n);
        Data.Configured = *n >= 0;
      }
    } else if (line == "pull") {
      Data.Pull = true;
    } else if (line == "comp-lzo") {
      Data.CompLZO = true;
    } else if (line.rfind("fragment ", 0) == 0) {
      if (const std::optional<int32_t> n = DigitsValue(line, 0)) Data.Fragment = *n;
    }
  }
  TakeLocalAddress();
  PullRoutes = Data.Pull;
  Data.CACert = CACertFile->GetText();
  Data.ClientCert = ClientCertFile->GetText();
  Data.ClientKey = ClientKeyFile->GetText();
  Data.TLSKey = TLSKeyFile->GetText();
}

// The TLS key is not asked for, since a client may run without tls-auth.
bool TLinuxConf_VPN::HasAllFiles() const {
  return !ConfFile->Lines.empty() && !CACertFile->Lines.empty() && !ClientCertFile->Lines.empty() &&
         !ClientKeyFile->Lines.empty();
}

}  // namespace setup
