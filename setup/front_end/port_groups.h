#pragma once
// The port-set editors of the configurator: a check list of ports for one
// set (TFrame_prtGroup), several such groups side by side that keep each
// other consistent (TFrame_prtGroupList), the "Port Grouping" dialog around
// them for redundant connections and direct IEC-101 to IEC-104
// translation, the forbidden-ports dialog of one object and the dialog that
// adds, removes or sets forbidden ports for whole devices.
//
// These are the models; the Qt views in qt/port_groups_view.* only show
// them and forward clicks. A dialog is "shown modally" through its RunModal
// hook: the Qt program installs one that runs the view, tests install one
// that clicks the model. No hook means the dialog closes with Cancel.
//
// GUI thread only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "setup/front_end/editor_forms.h"
#include "setup/front_end/object_grid_binding.h"
#include "setup/model/forbidden_ports.h"
#include "setup/model/integer_range.h"

namespace setup {

class TGWSetupBaseData;
class TGWSetupData;
class Objekt;

// One item of a check list.
struct TCheckItem {
  std::string Caption;
  int Port = 0;
  bool Checked = false;
  bool Enabled = true;
};

// Sizes the frame's height is reckoned from (pixels); the view may set the
// ones its style gives.
struct TPrtGroupMetrics {
  int ItemHeight = 16;
  int ListTop = 60;
  int NoneAllBottom = 56;
  int EditPanelBottom = 30;
  int BottomMargin = 5;
};

class TFrame_prtGroup {
 public:
  using CaptionHandler = std::function<void(TFrame_prtGroup& group, int port_index, std::string& caption)>;
  using GroupHandler = std::function<void(TFrame_prtGroup& group)>;

  TFrame_prtGroup() = default;
  TFrame_prtGroup(const TFrame_prtGroup&) = delete;
  TFrame_prtGroup& operator=(const TFrame_prtGroup&) = delete;

  // Clears the port list and, when first <= last, lists "Port%d" for each
  // port, passed through the caption callback (with the 0-based index).
  void FillPorts(int first, int last);
  // The edit field, None/All and the ticks from the set; then the
  // after-update callback.
  void UpdateView();
  void SetColumns(int columns) { Columns = columns < 1 ? 1 : columns; }
  int GetPreferredHeight() const;

  // ---- edits, as the user makes them; each fires the change callback,
  // then refreshes. A disabled item cannot be ticked.
  void TickPort(int item, bool checked);
  // Enter in the edit field: the set from the field's text.
  void EnterText();
  // A click on "None" (0) or "All" (1) that leaves it `checked`.
  void ClickNoneAll(int item, bool checked);
  // The delete button "D".
  void ClickDelete();

  std::string Name;
  std::string GroupCaption = "Group";  // GroupBox1
  std::string EditText = "Ports";      // GEdit1
  bool EditPanelVisible = true;        // Panel_Edit
  bool DeleteButtonVisible = true;     // Button_Delete "D"
  bool NoneAllVisible = true;          // CheckListBox_NoneAll
  int NoneAllColumns = 2;
  bool NoneChecked = false;
  bool AllChecked = false;
  bool Visible = true;
  std::vector<TCheckItem> Items;  // GCheckListBox1
  int Columns = 1;                // `columns`
  TIntegerRange Range;
  TPrtGroupMetrics Metrics;

  CaptionHandler OnCaption;
  GroupHandler OnChange;
  GroupHandler OnAfterUpdate;
  GroupHandler OnDelete;

 private:
  void Changed();
};

class TFrame_prtGroupList {
 public:
  TFrame_prtGroupList() = default;

  // The new group, or null at MaxGroups.
  TFrame_prtGroup* AddGroup(std::string_view text);
  int GroupCount() const { return static_cast<int>(groups_.size()); }
  TFrame_prtGroup* GetGroup(int index) const;
  // One group per line, at most MaxGroups, then empty groups up to MinGroups.
  void SetGroupsText(std::string_view text);
  // One line (with CR LF) per group, in order; empty groups as empty lines.
  std::string GetGroupsText();
  // Frees every group.
  void Clear() { groups_.clear(); }

  bool Exclusive = true;
  bool ShowEditPanel = true;
  bool ShowDeleteButton = true;
  bool ShowNoneAll = false;
  int FirstPort = 1;
  int LastPort = 32;
  int MinGroups = 1;
  int MaxGroups = 999;
  int MaxPortsPerGroup = 0;
  TFrame_prtGroup::CaptionHandler OnCaption;
  // After a group was added or removed (the view lays the groups out).
  std::function<void()> OnGroupsChanged;

 private:
  void GroupChanged(TFrame_prtGroup& group);
  void GroupUpdated(TFrame_prtGroup& group);
  void DeleteGroup(TFrame_prtGroup& group);
  void RenumberCaptions();

  std::vector<std::unique_ptr<TFrame_prtGroup>> groups_;
  TIntegerRangeList list_;
  int counter_ = 0;
};

// "Port Grouping".
class TForm_prtGrouping : public TModalForm<TForm_prtGrouping> {
 public:
  // The group list's caption callback names ports by the configuration's
  // port comments; null setup: plain "Port%d".
  explicit TForm_prtGrouping(const TGWSetupBaseData* setup = nullptr);

  // "+": an empty group (nothing at MaxGroups); the view scrolls to it.
  void ClickAdd();
  // OK: every group field that differs from its group's text is applied
  // first, so text typed without Enter is not lost.
  void ClickOK();
  void ClickCancel() { Close(TModalResult::Cancel); }

  std::string Caption = "Port Grouping";
  bool AddPanelVisible = true;  // Panel_Add with "+"
  bool FixedBorder = false;
  TFrame_prtGroupList Frame_prtGroupList1;
  const TGWSetupBaseData* Setup;
};

// "Forb.ports": one object's forbidden ports.
class TForm_ForbPorts : public TModalForm<TForm_ForbPorts> {
 public:
  TForm_ForbPorts();

  // Relabels and enables the ports from the configuration, disables the
  // master ports and refreshes.
  void FormShow();
  // As the frame, then the port's whole redundant group with it.
  void TickPort(int item, bool checked);
  // Applies the edit field, then closes with OK.
  void ClickOK();
  void ClickCancel() { Close(TModalResult::Cancel); }

  // The set's edit: "All" in, "All" out for the whole set. True on OK.
  bool Edit(TIntegerRange& set);

  std::string Caption = "Forb.ports";
  TFrame_prtGroup Frame_prtGroup1;
  const TGWSetupBaseData* Setup = nullptr;
  // The product has the redundant-connections feature: groups as "(r%d)".
  bool GroupedRedundancy = false;
};

// "Add/Remove Ports".
class TForm_AddRemForbPorts : public TModalForm<TForm_AddRemForbPorts> {
 public:
  enum TMode { Remove = 1, Add = 2, Set = 3 };

  void FormShow();
  // The devices field changed (typed or set).
  void DeviceListChanged(std::string text);
  // "For all devices" selected.
  void SelectAllDevices();
  // Applies the mode's operation; marks a change when an object's set
  // changed.
  void ClickOK();
  void ClickCancel() { Close(TModalResult::Cancel); }

  int Mode = Add;
  int DeviceNumber = 0;
  std::string Caption = "Add/Remove Ports";
  std::string OKCaption;
  std::string Edit_PortList = "None";
  std::string Edit_DeviceList;
  bool ForDevices = true;  // RadioButton1; else RadioButton2
  TGWSetupData* Setup = nullptr;
  // Called when the configuration changed.
  std::function<void()> OnConfigurationChanged;
};

// ---------------------------------------------------------- uses

// Each returns true when closed with OK; the list or set is then stored.
// The grouping uses mark the configuration changed through the hook when
// the stored text differs.
bool EditRedundantPairs(TIntegerRangeList& list);
bool EditRedundantGroups(TIntegerRangeList& list);
bool EditDirectTranslation(TIntegerRangeList& list);
bool EditForbiddenPorts(TIntegerRange& set);
bool EditForbiddenPorts10(TIntegerRange& set);
bool EditObjectForbiddenPorts(Objekt& object);
bool EditObjectForbiddenPorts10(Objekt& object);
// The objects table's forbidden-ports cell: the ten-port dialog for a
// generation-5 configuration, the other for generation 6. True on OK.
bool EditObjectForbiddenPortsOf(Objekt& object, int generation);

// The objects table's forbidden-ports editor: the dialogs above, answering
// true only when the object's set changed (a confirmed dialog that changed
// nothing marks no change).
class TForbiddenPortsDialogs final : public TForbiddenPortsEditor {
 public:
  bool EditForbiddenPorts(Objekt& object, int generation) override;
};
// Makes the dialogs the objects table's forbidden-ports editor.
void InstallForbiddenPortsDialogs();

// The single instances, made on first use and kept. Each use reads the
// main window's configuration (port comments, master ports, redundant
// groups) when the window exists.
TForm_prtGrouping& PortGroupingDialog();
TForm_ForbPorts& ForbiddenPortsDialog();
TForm_ForbPorts& ForbiddenPortsDialog10();
TForm_AddRemForbPorts& AddRemForbPortsDialog();
// Frees the instances (the program ends, or a test starts anew).
void ReleasePortEditors();

// The main window's "Redundant Connections": the grouped use when the
// product has the redundant-connections feature or is of generation 6.
bool EditRedundantConnections(TGWSetupData& setup);
// "Direct IEC-101 to IEC-104 Translation" (generation 6 only).
bool EditPortTranslation(TGWSetupData& setup);
// "Add Forb.Ports" (2), "Remove Forb.Ports" (1), "Set Forb.Ports" (3), for
// the selected device (1-based; 0 none).
bool ShowAddRemForbPorts(int mode, int device_number);

}  // namespace setup
