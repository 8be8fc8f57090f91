#pragma once
// The L2TP dialog's model: the common settings (UDP port, L2TP over
// IPsec), the network server page with its users grid (at most 20 users)
// and up to four access concentrator pages "LAC <unit>". Nothing reaches
// the L2TP part before OK; OK stores the valid panels and regenerates the
// L2TP (and IPsec), firewall and network files.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "setup/linux_dialogs/edit_mark.h"
#include "setup/linux_dialogs/entry_grid.h"
#include "setup/linux_dialogs/linux_dialog_host.h"

namespace setup {

class TLinuxConf_L2TP;
class TLinuxConf_L2TP_LAC;
class TLinuxConf_L2TP_LNS;
class TGWSetupCData;

class TFrame_LNS {
 public:
  static constexpr int ColUser = 0;
  static constexpr int ColPassword = 1;
  static constexpr int ColIP = 2;
  static constexpr int ColRoutes = 3;
  static constexpr int MaxUsers = 20;

  TFrame_LNS();

  void LoadLNS(TLinuxConf_L2TP_LNS& part);
  // The panel into the bound part (the six values only while enabled).
  void StoreLNS();
  // Only the Enable box into the bound part.
  void StoreEnabledOnly();
  bool IsValid() const;
  TLines InvalidFields() const;
  void ShowUsers(const TLines& lines);
  void ShowUserRoutes(const TLines& routes);
  TLines GetUserLines() const;
  TLines GetUserRoutes() const;
  bool IsUserAddressValid(std::string_view text) const;
  bool UserCellValid(int data_row, int column) const;

  void EditLocalIP(std::string_view text);
  void EditStartIP(std::string_view text);
  void EditStopIP(std::string_view text);
  void UserEditDone(int data_row, int column) { Users.EditDone(data_row, column); }
  void UserDelete(int data_row) { Users.ClickDelete(data_row); }

  bool Enable = false;
  std::string StartIP;
  std::string StopIP;
  std::string LocalIP;
  std::string PSK;
  bool PSKVisible = false;
  TEntryGrid Users;
  TEditMark LocalIPMark, StartIPMark, StopIPMark;

 private:
  TLinuxConf_L2TP_LNS* part_ = nullptr;
};

class TFrame_LAC {
 public:
  using NamesGetter = std::function<TLines(const TFrame_LAC* asking)>;

  explicit TFrame_LAC(int unit);

  void LoadLAC(const TLinuxConf_L2TP_LAC& lac);
  std::unique_ptr<TLinuxConf_L2TP_LAC> BuildLAC(TGWSetupCData* setup_data) const;
  bool IsValid() const;
  TLines InvalidFields() const;
  int GetUnit() const { return unit_; }
  // A box still showing its default takes the new unit's default.
  void SetUnit(int unit);
  void Revalidate();
  void SetOtherNamesGetter(NamesGetter getter) { other_names_ = std::move(getter); }
  TLines OtherHostNames() const { return other_names_ ? other_names_(this) : TLines{}; }

  void EditLocalHostName(std::string_view text);
  void EditRemoteHostName(std::string_view text);
  // Leaving an empty host name box fills in its default.
  void ExitLocalHostName();
  void ExitRemoteHostName();
  void EditPassword(std::string_view text);
  void EditRemoteIP(std::string_view text);
  void EditRoute(std::string_view text);
  // Entering the panel checks its boxes again.
  void FrameEnter() { Revalidate(); }

  std::string LocalDefault() const { return "lac-" + std::to_string(unit_); }
  std::string RemoteDefault() const { return "lns" + std::to_string(unit_); }

  // The page's and the panel's component names ("TabSheet_LAC<n>",
  // "Frame_LACn<n>"), unique while the dialog lives.
  std::string SheetName;
  std::string PanelName;
  std::string PSK;
  bool PSKVisible = false;
  std::string Route;
  std::string Password;
  std::string LocalHostName;
  bool LocalIsDefault = true;  // grey text
  std::string RemoteIP;
  std::string RemoteHostName;
  bool RemoteIsDefault = true;
  TEditMark RouteMark, PasswordMark, LocalHostMark, RemoteHostMark, RemoteIPMark;

 private:
  bool HostNameValid(std::string_view text) const;
  int unit_;
  NamesGetter other_names_;
};

class TFrame_L2TP {
 public:
  // Pages: 0 "LNS", 1 the hidden template "LAC", then the concentrator
  // pages, then "Add LAC".
  static constexpr int LnsPage = 0;
  static constexpr int TemplatePage = 1;
  static constexpr int FirstLacPage = 2;
  static constexpr int MaxLacs = 4;

  TFrame_L2TP();

  void LoadL2TP(TLinuxConf_L2TP& part);
  // False when the user went back to the dialog (nothing stored).
  bool StoreL2TP(TLinuxDialogHost& host);
  // Adds a concentrator page when `page` (or, for -1, the active page) is
  // the "Add LAC" page; the new panel, or none.
  TFrame_LAC* AddLACPage(int page = -1);
  TFrame_LAC* AddLACPageFor(const TLinuxConf_L2TP_LAC& lac);
  void RemoveLACPage(int page = -1);
  void ClearLACPages();
  int FirstFreeUnit() const;
  TLines OtherHostNames(const TFrame_LAC* asking) const;
  void UpdateIPsecPanels();
  void ClickIPsec(bool checked);
  // A page becomes active (the "Add LAC" page adds a concentrator).
  void PageChange(int page);

  int PageCount() const { return 3 + static_cast<int>(Lacs.size()); }
  int AddPage() const { return PageCount() - 1; }
  std::string PageCaption(int page) const;
  bool PageTabVisible(int page) const;
  bool RemoveEnabled() const { return ActivePage != LnsPage; }
  std::string IPsecCaption() const { return IPsec ? "Enabled" : "Disabled"; }

  std::string UdpPort = "1701";
  bool IPsec = false;
  TFrame_LNS Lns;
  std::vector<std::unique_ptr<TFrame_LAC>> Lacs;
  int ActivePage = AddPage();
  bool AddTabVisible = true;
  // Counts the concentrator panels made; only grows.
  int Counter = 0;

 private:
  TLinuxConf_L2TP* part_ = nullptr;
};

class TForm_L2TP {
 public:
  explicit TForm_L2TP(TLinuxDialogHost& host) : host_(host) {}
  void FormShow();
  bool Button_OKClick();
  void Button_DeleteClick() { Frame.RemoveLACPage(); }

  TFrame_L2TP Frame;

 private:
  TLinuxDialogHost& host_;
};

}  // namespace setup
