#pragma once
// The panels the network settings dialog is built from, as models: one
// interface's TCP/IP settings with its additional addresses (at most 4 to
// add), VLANs (at most 16 to add) and DHCP ranges, the bridge with its
// spanning tree, and the dialog that moves ports to another interface
// before one is deleted. They show and store the interface objects of the
// network model; they never write device files.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "setup/linux_config/network.h"
#include "setup/linux_dialogs/edit_mark.h"

namespace setup {

class TFrame_VLAN;

// The dotted mask shown beside a mask edit: empty while the edit is no
// valid mask.
std::string MaskLabelOf(std::string_view mask_edit);

class TFrame_DHCPrange {
 public:
  // Parses the line; none only clears the ticked state.
  void LoadLine(const std::string* line);
  void EditStart(std::string_view text);
  void EditEnd(std::string_view text);
  bool IsValid() const;
  // Empty when not valid; else the record's text (empty unless ticked and
  // complete).
  std::string BuildLine();

  TDHCP_range Range;
  bool Enable = false;
  std::string StartIP;
  std::string EndIP;
  TEditMark StartMark, EndMark;
  // The VLAN panel holding this one, if any.
  const TFrame_VLAN* OwnerVlan = nullptr;
};

class TFrame_AdditionalIP {
 public:
  std::string PanelName;  // "Frame_AdditionalIP_<interface>_n<count>"
  void SetLabel(std::string_view base, int number);
  void LoadItem(const TLinuxConf_IpAndMask& item, std::string_view base);
  void SetAddressText(std::string_view text);
  void SetPortsText(std::string_view ports) { PortsText = ports; }
  void EditIP(std::string_view text);
  void EditMask(std::string_view text);
  bool IsValid() const;
  void StoreTo(TLInuxConf_AIPList& list) const;
  std::string Caption() const { return "Additional IP " + Label + " (" + PortsText + ")"; }

  std::string Label;
  std::string BaseName;
  std::string PortsText;
  int Number = 0;
  std::string IP;
  std::string Mask = "24";
  std::string MaskLabel = "255.255.255.0";
  TEditMark IPMark, MaskMark;
};

class TFrame_VLAN {
 public:
  static constexpr int MinId = 2;
  static constexpr int MaxId = 4095;

  TFrame_VLAN();
  std::string PanelName;  // "Frame_VLAN_<interface>_n<count>"
  void SetNameAndId(std::string_view base, int id);
  void LoadItem(const TLinuxConf_IpAndMask& item, std::string_view base);
  void SetAddressText(std::string_view text);
  void SetPortsText(std::string_view ports) { PortsText = ports; }
  // A typed 1 stays as typed (the start of 12, say); other values are kept
  // within 2..4095.
  void EditId(std::string_view text);
  void EditIP(std::string_view text);
  void EditMask(std::string_view text);
  bool IsValid() const;
  void StoreTo(TLInuxConf_VLANList& list) const;
  std::string Caption() const { return "VLAN " + Name + " (" + PortsText + ")"; }

  std::string Name;
  std::string BaseName = "ethX";
  std::string IdText;
  std::string PortsText;
  std::string IdEdit = "2";
  std::string IP;
  std::string Mask = "24";
  std::string MaskLabel = "255.255.255.0";
  TEditMark IdMark, IPMark, MaskMark;
  TFrame_DHCPrange Dhcp;
};

class TFrame_InterfaceConfig {
 public:
  static constexpr int MaxAddButtonAddresses = 4;
  static constexpr int MaxAddButtonVlans = 16;
  // (panel, item name) -> whether the item may go.
  using DeleteQuery = std::function<bool(TFrame_InterfaceConfig& panel, std::string_view item_name)>;
  // The port map (interface=port set lines), or none.
  using PortMapProvider = std::function<const TLines*()>;

  TFrame_InterfaceConfig() { SetInterfaceName("ethX"); }

  void SetInterfaceName(std::string_view name);
  void LoadFromModel(TLinuxConf_Network_ethX& interface);
  void StoreToModel();
  std::string BuildDhcpLines();
  void RefreshAll() { RefreshPortCaptions(); }
  void RefreshPortCaptions();
  void SetBridged(std::string_view bridge_name);
  TLines ListAllNames() const;
  TLines ListValidNames() const;
  std::string AddressOfName(std::string_view name) const;
  int FirstFreeAdditionalIPNumber(int from) const;
  int FirstFreeVlanId(int from) const;
  // The add buttons; none when the panel has its limit.
  TFrame_AdditionalIP* AddAdditionalIP();
  TFrame_VLAN* AddVlan();
  bool AddIPEnabled() const { return static_cast<int>(AddressPanels.size()) < MaxAddButtonAddresses; }
  bool AddVlanEnabled() const { return static_cast<int>(VlanPanels.size()) < MaxAddButtonVlans; }
  std::string AddIPCaption() const;
  std::string AddVlanCaption() const;
  // The delete buttons; false when the query kept the panel.
  bool DeleteAdditionalIP(int index);
  bool DeleteVlan(int index);
  void EditIP(std::string_view text);
  void EditMask(std::string_view text);
  void SetOnDeleteQuery(DeleteQuery query) { delete_query_ = std::move(query); }
  void SetPortMapProvider(PortMapProvider provider) { port_map_ = std::move(provider); }

  std::string PanelName;  // "Frame_InterfaceConfig<n>" or "Frame_BInterfaceConfig<n>"
  std::string Name;
  std::string TcpIpCaption;
  std::string DhcpCaption;
  std::string DnsCaption;
  std::string IP;
  std::string Mask = "24";
  std::string MaskLabel = "255.255.255.0";
  TEditMark IPMark, MaskMark;
  TFrame_DHCPrange Dhcp;
  std::vector<std::unique_ptr<TFrame_AdditionalIP>> AddressPanels;
  std::vector<std::unique_ptr<TFrame_VLAN>> VlanPanels;
  std::string BridgedNotice;
  bool Bridged = false;
  int AddressCounter = 0;
  int VlanCounter = 0;

 private:
  bool OwnAddressValid() const { return !IPMark.Invalid() && !MaskMark.Invalid() && !IP.empty(); }
  TLinuxConf_Network_ethX* bound_ = nullptr;
  DeleteQuery delete_query_;
  PortMapProvider port_map_;
};

class TFrame_STP {
 public:
  static constexpr int PriorityStep = 4096;
  static constexpr int PriorityCount = 16;
  static constexpr int MaxValue = 32767;

  void LoadStp(const TLinuxConf_STP& stp);
  void SetEnabled(bool on) { Stp.Enabled = on ? 1 : 0; }
  void SelectPriority(int index);
  // Selected priority entry, -1 for none.
  int PriorityIndex() const;
  // An edit's integer into its field; the edit shows the field again.
  static void EditValue(std::string_view text, int32_t& field);
  bool ParametersVisible() const { return Stp.Enabled != 0; }

  TLinuxConf_STP Stp;
};

class TFrame_Bridge {
 public:
  std::string PanelName;  // "Frame_Bridge<n>"
  void LoadFromModel(TLinuxConf_Network_ethBrX& bridge);
  void StoreToModel();
  const TLinuxConf_Network_ethBrX& SyncMembers();
  bool IsActive();
  bool MembersVisible() const { return Enable; }

  bool Enable = false;
  std::string Members;
  TEditMark MembersMark;
  TFrame_STP Stp;

 private:
  TLinuxConf_Network_ethBrX* bound_ = nullptr;
  TLinuxConf_Network_ethBrX scratch_;
};

// The "Replace %s" dialog's model.
class TForm_ReplaceIF {
 public:
  void SetInterfaceList(const TLines& names) { names_ = names; }
  void SetPortMap(TLines* map) { map_ = map; }
  void SetInterface(std::string_view name) { removed_ = name; }
  void Show();
  // Joins the port sets into the chosen interface.
  void Ok();

  std::string Caption;
  std::string UsedByLabel;
  std::string PortsLabel;
  TLines Choices;
  std::string Choice;

 private:
  TLines names_;
  TLines* map_ = nullptr;
  std::string removed_;
};

}  // namespace setup
