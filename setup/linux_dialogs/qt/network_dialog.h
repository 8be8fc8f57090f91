/*
 * Declares the views of the network settings: a panel for one interface, a dialog to choose a
 * replacement interface, and the main dialog that holds the panels in tabs. The main dialog owns
 * the top-level model, while the panels and the replacement dialog only refer to models owned
 * elsewhere. The accessors hand out the live widgets, which remain the property of Qt's parent
 * tree.
 */
#pragma once
// The "TCP/IP Settings" dialog over its model: the "Global" tab and one
// tab per interface and bridge, and the "Replace %s" dialog.

#include <QDialog>
#include <QWidget>
#include <memory>
#include <vector>

#include "setup/linux_dialogs/network_form.h"
#include "setup/linux_dialogs/qt/dialog_widgets.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QVBoxLayout;

namespace setup {

// One interface's panel (TCP/IP, DHCP, additional addresses, VLANs).
class TInterfacePanelView : public QWidget {
 public:
  // Keeps a reference to the model, which therefore has to outlive the panel.
  TInterfacePanelView(TFrame_InterfaceConfig& model, QWidget* parent);
  // Public because the main dialog calls it for each panel at the end of its own Refresh.
  void Refresh();
  QLineEdit* IPEdit() const { return ip_; }
  QSpinBox* MaskBox() const { return mask_; }
  QPushButton* AddIPButton() const { return add_ip_; }
  QPushButton* AddVlanButton() const { return add_vlan_; }
  QCheckBox* DhcpBox() const { return dhcp_; }
  QLineEdit* DhcpStart() const { return dhcp_start_; }
  QLineEdit* DhcpEnd() const { return dhcp_end_; }
  // The edits of the item panels, in panel order: addresses, then VLANs.
  const std::vector<QLineEdit*>& ItemIPEdits() const { return item_ips_; }
  // Runs parallel to ItemIPEdits: entry i of both lists belongs to the same item. The pointers are
  // valid only until the items are next rebuilt.
  const std::vector<QPushButton*>& ItemDeleteButtons() const { return item_deletes_; }

 private:
  // Needed whenever the number of items changes; Refresh alone only updates widgets that exist.
  void RebuildItems();
  TFrame_InterfaceConfig& model_;
  QLabel* notice_;
  QWidget* tcpip_;
  QLineEdit* ip_;
  QSpinBox* mask_;
  QLabel* mask_label_;
  QPushButton* add_ip_;
  QPushButton* add_vlan_;
  QWidget* dhcp_group_;
  QCheckBox* dhcp_;
  QLineEdit* dhcp_start_;
  QLineEdit* dhcp_end_;
  QWidget* items_;
  QVBoxLayout* items_layout_;
  std::vector<QLineEdit*> item_ips_;
  std::vector<QPushButton*> item_deletes_;
};

class TForm_ReplaceIFDialog : public QDialog {
 public:
  explicit TForm_ReplaceIFDialog(QWidget* parent = nullptr);
  // Shows the model's texts; OK copies the choice into it.
  void Bind(TForm_ReplaceIF& model);
  QComboBox* Choice() const { return choice_; }

 private:
  QLabel* used_by_;
  QLabel* ports_;
  QComboBox* choice_;
  // Null until the first Bind and not owned. It keeps pointing at the last model bound, so a new
  // Bind has to precede each further use.
  TForm_ReplaceIF* model_ = nullptr;
};

class TNetworkSettingsFormDialog : public QDialog {
 public:
  TNetworkSettingsFormDialog(std::unique_ptr<TNetworkSettingsForm> model, QWidget* parent = nullptr);
  TNetworkSettingsForm& Model() { return *model_; }

  QTabWidget* Tabs() const { return tabs_; }
  QComboBox* WanBox() const { return wan_; }
  QLineEdit* HostnameEdit() const { return hostname_; }
  QCheckBox* GatewayFromDhcp() const { return gateway_dhcp_; }
  QLineEdit* GatewayEdit() const { return gateway_; }
  QLineEdit* DomainEdit() const { return domain_; }
  TEntryGridView* StaticHosts() const { return hosts_; }
  TEntryGridView* NameServers() const { return servers_; }
  QCheckBox* DnsFromDhcp() const { return dns_dhcp_; }
  QRadioButton* FirewallButton(TFirewallChoice choice) const { return firewall_[static_cast<size_t>(choice)]; }
  QCheckBox* NatBox() const { return nat_; }
  // The row is 0 or 1 and is not checked, here or in ManagementAccess.
  QComboBox* ManagementBox(int row) const { return management_box_[row]; }
  QLineEdit* ManagementAccess(int row) const { return management_access_[row]; }
  QSpinBox* LeaseBox() const { return lease_; }
  // Counts the interfaces first and then the bridges, so panel i sits on tab i + 1. The list is
  // empty until the dialog is first shown, and each later show replaces the panels, so a pointer
  // should not be kept across shows.
  TInterfacePanelView* InterfacePanel(int index) const { return panels_[static_cast<size_t>(index)]; }

  void accept() override;
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildInterfaceTabs();
  void Refresh();
  // The global tab's groups, top to bottom.
  void BuildWanGroup(QWidget* global, QVBoxLayout* layout);
  void BuildHostnameGroup(QWidget* global, QVBoxLayout* layout);
  void BuildGatewayGroup(QWidget* global, QVBoxLayout* layout);
  void BuildDnsGroup(QWidget* global, QVBoxLayout* layout);
  void BuildFirewallGroup(QWidget* global, QVBoxLayout* layout);
  void AddManagementRow(QWidget* group, QFormLayout* form, int row);
  void BuildDhcpGroup(QWidget* global, QVBoxLayout* layout);
  // Owned here; the handlers, grids and panels work on objects inside it, so it must not be
  // exchanged while they exist.
  std::unique_ptr<TNetworkSettingsForm> model_;
  QTabWidget* tabs_;
  QComboBox* wan_;
  QLineEdit* hostname_;
  QCheckBox* gateway_dhcp_;
  QLineEdit* gateway_;
  QLineEdit* domain_;
  TEntryGridView* hosts_;
  TEntryGridView* servers_;
  QCheckBox* dns_dhcp_;
  // Indexed by the numeric value of TFirewallChoice.
  std::array<QRadioButton*, 3> firewall_{};
  QCheckBox* nat_;
  QCheckBox* block_;
  QCheckBox* logging_;
  QComboBox* management_box_[2];
  QLineEdit* management_access_[2];
  QSpinBox* lease_;
  std::vector<TInterfacePanelView*> panels_;
  // True while code, not the user, is changing the widgets; handlers whose signals do not tell the
  // two apart check it first.
  bool refreshing_ = false;
};

TNetworkSettingsFormDialog& GetNetworkSettingsForm(TLinuxDialogHost& host, QWidget* parent = nullptr);
TForm_ReplaceIFDialog& GetForm_ReplaceIF(QWidget* parent = nullptr);

}  // namespace setup
