#pragma once
// The IPsec dialog's model: the racoon log level and up to four tunnel
// pages "IPsec <i>", each with its phase 1 and phase 2 proposals, peer,
// pre-shared key, association and policy grids (at most 10 rows each) and
// dead peer detection. Nothing reaches the IPsec part before OK; OK stores
// the valid tunnels and regenerates the IPsec, firewall, network files and
// zup.conf.txt.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "setup/linux_config/ipsec.h"
#include "setup/linux_dialogs/edit_mark.h"
#include "setup/linux_dialogs/entry_grid.h"
#include "setup/linux_dialogs/linux_dialog_host.h"

namespace setup {

// One item of a drop-down list and the value it carries.
struct TChoiceItem {
  std::string_view Text;
  int Value;
};

// A drop-down list of fixed items; the selection is an item index, -1 for
// none.
class TChoiceBox {
 public:
  explicit TChoiceBox(std::vector<TChoiceItem> items) : items_(std::move(items)) {}
  const std::vector<TChoiceItem>& Items() const { return items_; }
  // The item carrying the value; the selection stays when none does.
  void Select(int value);
  int Selected(int fallback) const;
  int Index = -1;

 private:
  std::vector<TChoiceItem> items_;
};

inline constexpr std::array<std::string_view, 6> IPsecLogLevels{"error", "warning", "notify", "info", "debug", "debug2"};

class TFrame_IPSecDPD {
 public:
  static constexpr int MaxValue = 32000;
  bool Enable = false;
  std::string Delay = "0";
  std::string Retry = "0";
  std::string MaxFail = "0";
  // The values panel shows exactly while the box is ticked.
  bool ValuesVisible() const { return Enable; }
};

class TFrame_IPSec {
 public:
  static constexpr int ColLocal = 0;
  static constexpr int ColRemote = 1;
  static constexpr int MaxRows = 10;

  // Without a configuration the Local column offers no interface names.
  explicit TFrame_IPSec(const TLinuxConfRoot* conf);

  void LoadTunnel(const TLinuxConf_IPsec_Item& tunnel);
  // The working item, Enabled only when the panel is valid.
  const TLinuxConf_IPsec_Item& StoreTunnel();
  bool IsValid() const;
  TLines InvalidFields() const;
  void Revalidate();
  static void ShowNetworkRows(TEntryGrid& grid, const TLines& lines) { LoadNameValueRows(grid, lines, ColLocal, ColRemote); }
  static TLines GetNetworkRows(const TEntryGrid& grid) { return StoreNameValueRows(grid, ColLocal, ColRemote); }
  // The Local column's choices for a row of a grid.
  TLines LocalChoices(const TEntryGrid& grid, int data_row) const;
  static bool NetworkCellValid(const TEntryGrid& grid, int data_row, int column);

  void EditKeylife1(std::string_view text);
  void EditKeylife2(std::string_view text);
  void EditPreSharedKey(std::string_view text);
  void EditRemotePeer(std::string_view text);
  void ClickDPD(bool checked);

  // The page's and the panel's component names ("TabSheet_IPsec<n>",
  // "Frame_IPSn<n>").
  std::string SheetName;
  std::string PanelName;
  TChoiceBox Encryption1, Authentication1, DHGroup1, Encryption2, Authentication2, DHGroup2;
  std::string Keylife1;
  std::string PreSharedKey;
  std::string RemotePeer;
  std::string Keylife2;
  TEntryGrid SA;
  TEntryGrid SP;
  bool AddRouteForSelf = false;
  TFrame_IPSecDPD DPD;
  TEditMark Keylife1Mark, Keylife2Mark, PreSharedKeyMark, RemotePeerMark;

 private:
  const TLinuxConfRoot* conf_;
  TLinuxConf_IPsec_Item working_;
};

class TFrame_IPSec_List {
 public:
  // Pages: 0 the hidden template "IPsec", then the tunnel pages, then "Add".
  static constexpr int TemplatePage = 0;
  static constexpr int FirstTunnelPage = 1;
  static constexpr int MaxTunnels = 4;

  TFrame_IPSec_List() = default;

  void LoadIPsec(TLinuxConf_IPsec& part);
  // False when the user went back to the dialog (nothing stored).
  bool StoreIPsec(TLinuxDialogHost& host);
  TFrame_IPSec* AddTunnelPage(int page = -1);
  TFrame_IPSec* AddTunnelPageFor(const TLinuxConf_IPsec_Item& tunnel);
  void RemoveTunnelPage(int page = -1);
  void ClearTunnelPages();
  void RelabelPages();
  void PageChange(int page);

  int PageCount() const { return 2 + static_cast<int>(Tunnels.size()); }
  int AddPage() const { return PageCount() - 1; }
  std::string PageCaption(int page) const;
  bool PageTabVisible(int page) const;

  std::string LogLevel = "info";
  std::vector<std::unique_ptr<TFrame_IPSec>> Tunnels;
  int ActivePage = AddPage();
  bool AddTabVisible = true;
  // Counts the tunnel panels made; only grows.
  int Counter = 0;

 private:
  // The configuration of the loaded part (its root).
  const TLinuxConfRoot* conf_ = nullptr;
  TLinuxConf_IPsec* part_ = nullptr;
};

class TForm_IPsec {
 public:
  explicit TForm_IPsec(TLinuxDialogHost& host) : host_(host) {}
  void FormShow();
  bool Button_OKClick();
  void Button1Click() { Frame.RemoveTunnelPage(); }

  TFrame_IPSec_List Frame;

 private:
  TLinuxDialogHost& host_;
};

}  // namespace setup
