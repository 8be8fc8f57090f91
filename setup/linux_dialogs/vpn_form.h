#pragma once
// The OpenVPN dialog's model: up to four client tabs (tun<n>) and an "Add"
// tab over one client panel, the panel's boxes with their validity marks,
// the key files, and OK, which marks exactly the clients on the tabs as
// configured and writes their files.

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "setup/linux_config/text_blocks.h"
#include "setup/linux_dialogs/edit_mark.h"
#include "setup/linux_dialogs/linux_dialog_host.h"

namespace setup {

class TLinuxConf_VPN;

enum class TVpnKey { TLSKey = 0, CACert = 1, Cert = 2, Key = 3 };

// The file dialog of a key button: its title and filter.
struct TVpnKeyDialog {
  std::string_view Title;
  std::string_view Filter;
};
TVpnKeyDialog VpnKeyDialog(TVpnKey key);

class TVPNFrame {
 public:
  static constexpr int DefaultPort = 1197;
  static constexpr int MaxPort = 32767;
  static constexpr int MaxFragment = 1500;

  // Binds and shows the client; none only unbinds.
  void BindClient(TLinuxConf_VPN* client);
  TLinuxConf_VPN* Client() const { return client_; }
  // The panel into the bound client's buffer.
  void StoreToClient();
  bool IsComplete() const;
  // The labels of the boxes that make the client incomplete.
  TLines InvalidFields() const;
  void MarkKeyFiles();
  void UpdateAddressBoxes();
  std::string BuildRemoteLine() const { return "remote " + ServerIP + " " + ServerPort; }
  std::string BuildIfconfigLine() const { return "ifconfig " + LocalIP + " " + RemoteIP; }
  void ShowRemoteLine(std::string_view line);
  void ShowIfconfigLine(std::string_view line);
  bool GetPullRoutes() const { return ServerRoutes; }
  void SetPullRoutes(bool pull);

  // Typing.
  void EditServerIP(std::string_view text);
  void EditServerPort(std::string_view text);
  void EditLocalIP(std::string_view text);
  void EditRemoteIP(std::string_view text);
  // A file chosen with a key button (nothing without a client or when the
  // file is gone).
  void PickKeyFile(TVpnKey key, const std::filesystem::path& file);
  // Typing into a key box: empty empties the key, an existing local file
  // loads it, anything else leaves the key.
  void EditKeyBox(TVpnKey key, std::string_view text);

  std::string ServerIP;
  std::string ServerPort = "1197";
  std::array<std::string, 4> KeyBoxes;  // by TVpnKey
  bool ServerRoutes = true;
  std::string LocalIP;
  std::string RemoteIP;
  bool AddressBoxesEnabled = false;
  std::string Fragment = "0";
  bool LZO = false;

  TEditMark ServerIPMark, ServerPortMark, LocalIPMark, RemoteIPMark;
  std::array<TEditMark, 4> KeyMarks;

 private:
  std::string* KeyText(TVpnKey key);
  bool LoadKey(TVpnKey key, const std::filesystem::path& file);
  TLinuxConf_VPN* client_ = nullptr;
};

class TForm_VPN {
 public:
  static constexpr int MaxClients = 4;
  struct TTab {
    std::string Caption;
    TLinuxConf_VPN* Client = nullptr;
  };

  explicit TForm_VPN(TLinuxDialogHost& host);

  void FormShow();
  void TabControl_VPNChange(int index);
  void Button1Click();
  void Button_DeleteClick();
  // False when the user went back to the dialog (nothing stored).
  bool Button_OKClick();
  void ShowAddPanel();

  std::vector<TTab> Tabs;
  int TabIndex = -1;
  bool AddPanelVisible = false;
  TVPNFrame Frame;

 private:
  TLinuxConf_VPN* NewClient();
  void AppendAddTabIfRoom();
  void StoreShown();
  TLinuxDialogHost& host_;
  // What made each stored client incomplete, for the question on OK.
  std::map<const TLinuxConf_VPN*, TLines> invalid_fields_;
};

}  // namespace setup
