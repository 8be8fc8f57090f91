#pragma once
// The editing commands of the configurator window: Add and Delete by
// page with their limits, the removal questions the setup data asks
// before a change, the pop-up menus of the four tables, Confirm for
// marked objects, the page change, the menu "Common" by product, the menu
// "File"'s XML item, the set-code box, the editing lock and the about box.
//
// The dialogs of other parts of the configurator (the side editors, the
// device-link and Linux dialogs, the SCL dialogs) are reached through
// TCommandHooks, which the Qt window fills; a hook not installed leaves
// its item without effect and says so in the setup log.
//
// GUI thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "setup/front_end/add_remove_dialogs.h"
#include "setup/front_end/configurator_view.h"
#include "setup/model/setup_base_data.h"

namespace setup {

class TConfiguratorProgram;
class TProductConfSettings;

// The window's own limits (the setup data has MaxPorts and MaxDevices).
inline constexpr int MaxFormulas = 256;
inline constexpr int MaxObjects = 4096;

// The selection of a table: columns and rows from 0, the fixed ones
// included (the port and device tables have one column per item from 1).
struct TGridSelection {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

struct TMenuItem {
  std::string Caption;
  bool Visible = true;
  bool Enabled = true;
  friend bool operator==(const TMenuItem&, const TMenuItem&) = default;
};

// The tool buttons and the Confirm button as the page leaves them.
struct TEditButtons {
  bool AddEnabled = false;
  bool DeleteEnabled = false;
  bool AddDropDown = false;  // the device templates under Add
  bool ConfirmVisible = false;
  friend bool operator==(const TEditButtons&, const TEditButtons&) = default;
};

// What the commands ask of the window's tables and dialogs.
class TCommandsView {
 public:
  virtual ~TCommandsView() = default;
  virtual TGridSelection Selection(TConfiguratorGrids::TGrid /*grid*/) const { return {}; }
  virtual std::string CellText(TConfiguratorGrids::TGrid /*grid*/, int /*col*/, int /*row*/) const { return {}; }
  virtual void Show_Edit_Buttons(const TEditButtons& /*buttons*/) {}
  // The modal dialogs over their models; each answers when it closed.
  virtual void Show_Add_Items(TaddItemsForm& /*form*/, TGWSetupData& /*setup*/) {}
  virtual void Show_Add_Objects(TaddObjectForm& /*form*/, TGWSetupData& /*setup*/) {}
  virtual void Show_Add_Formulas(TformulaAddForm& /*form*/, TGWSetupData& /*setup*/) {}
  virtual void Show_Remove_Items(TremoveItemsForm& /*form*/, TGWSetupData& /*setup*/) {}
  virtual void Show_Remove_Objects(TremoveObjectForm& /*form*/, TGWSetupData& /*setup*/) {}
  virtual void Show_Remove_Formulas(TremoveFormulaForm& /*form*/, TGWSetupData& /*setup*/) {}
  virtual void Show_About() {}
  // The objects table's device nodes all expanded or collapsed.
  virtual void Set_Object_Nodes(bool /*expanded*/) {}
  virtual void Expand_Object_Node(int /*device_index*/) {}
  // The set-code box marked valid or invalid, "Set" enabled or not.
  virtual void Show_Set_Code(bool /*valid*/) {}
};

// The dialogs of other parts, by the menu item or button that opens them.
struct TCommandHooks {
  // Menu "Common" items by caption ("Analog Groups", "Options", ...).
  std::map<std::string, std::function<void()>, std::less<>> Common;
  // The forbidden ports dialog in mode 1, 2 or 3 for a device number.
  std::function<void(int mode, int device_number)> ForbiddenPorts;
  // The formula help dialog on a text; true when it changed it.
  std::function<bool(std::string& text)> EditFormula;
  // The debug window (not blocking).
  std::function<void()> DebugWindow;
  // The SCL load dialog and its reload; null: the buttons stay hidden.
  std::function<void()> SclLoad;
  std::function<void()> SclReload;
  // The Linux firewall and L2TP files made again after port changes.
  std::function<void()> RegenerateFirewall;
};

// The about box.
struct TAboutBoxTexts {
  static constexpr const char* Caption = "About";
  static constexpr const char* ProductName = "Sarvo Setup Software";
  static constexpr const char* Comments = "For Configuring GW/Lyv/RTU Devices Only";
  static constexpr const char* Ok = "OK";
};

// Menu "Common" by product: caption and whether it is shown. The SSH
// submenu is one item "SSH".
std::vector<TMenuItem> CommonMenuItems(const TProductConfSettings& product, uint8_t model, int generation);

class TMainCommands {
 public:
  TMainCommands(TConfiguratorProgram& program, TCommandsView& view, TCommandHooks hooks = {});
  ~TMainCommands();
  TMainCommands(const TMainCommands&) = delete;
  TMainCommands& operator=(const TMainCommands&) = delete;

  void Add();
  void Delete();
  // The setup data's before-change question.
  bool ConfirmRemoval(int kind, int first, int count);
  void PageChanged(TConfPage page);
  void SetEditingLocked(bool lock);
  // Button2 "Confirm".
  void Confirm();

  // The pop-up of a table before it opens; empty: no pop-up (QBK0's
  // objects table). `clicked_field_col` is the clicked column's field.
  std::vector<TMenuItem> Popup(TConfiguratorGrids::TGrid grid) const;
  void RunPopup(TConfiguratorGrids::TGrid grid, std::string_view caption);

  std::vector<TMenuItem> CommonMenu();
  void RunCommon(std::string_view caption);
  // Menu "File": the XML item and its toggle.
  bool XmlItemVisible() const;
  void ToggleXmlGeneration();

  // The set-code box.
  void SetCodeChanged(std::string_view text);
  void SetCodeClicked();
  std::string SetCodeText = "QBK-C1-D";
  bool SetCodeValid = true;

  // The device table's double click on row 1 of a device column.
  void DeviceDoubleClick(int col, int row);

  // Which column holds the clicked cell's field (the pop-ups' conditions).
  bool ClickedForbiddenPorts = false;
  bool ClickedFormula = false;
  int ClickedDevice = -1;  // 0-based; -1 none
  int ClickedFormulaIndex = -1;

  TEditButtons Buttons;
  TCommandHooks Hooks;
  TaddItemsForm AddPortForm{false};
  TaddItemsForm AddDeviceForm{true};
  TaddObjectForm AddObjectForm;
  TformulaAddForm AddFormulaForm;
  TremoveItemsForm RemovePortForm{false};
  TremoveItemsForm RemoveDeviceForm{true};
  TremoveObjectForm RemoveObjectForm;
  TremoveFormulaForm RemoveFormulaForm;

  void ClearPorts();
  void ClearDevices();
  void ClearFormulas();

 private:
  TGWSetupData& Setup();
  bool ObjectLimitReached();
  bool FormulaLimitReached();
  void PortsChanged();
  void OpenAddObjects();
  void OpenRemoveObjects();
  bool Warn(std::string_view text, std::string_view caption);
  void Error(std::string_view text, std::string_view caption);
  void NoHook(std::string_view what);

  TConfiguratorProgram& program_;
  TCommandsView& view_;
};

}  // namespace setup
