/*
 * Turns button presses, pop-up choices and menu captions into changes of the setup data. Add and
 * Delete read the selection and cell texts from the view, change the data and hand the recomputed
 * Buttons back to the view. Removals run inside a TRemovalGuard, which empties the tables before
 * the change and rebuilds them afterwards. The constructor installs ConfirmRemoval as the data's
 * before-change callback, whose allow flag carries the user's answer back. Pop-up items are run by
 * caption: Popup works out what is offered, and RunPopup asks it again before acting.
 */
#include "setup/front_end/main_commands.h"

#include <cstdio>

#include "setup/front_end/configurator_program.h"
#include "setup/model/integer_range.h"
#include "setup/model/setup_log.h"
#include "setup/model/setup_utils.h"

namespace setup {

namespace {

using TGrid = TConfiguratorGrids::TGrid;

// Turns a 0-based start and a count into 1-based text: first 2 and count 3 go into the range as
// "3..5". The range class decides how that is finally written.
std::string RangeText(int first, int count) {
  TIntegerRange r;
  r.SetText(std::to_string(first + 1) + ".." + std::to_string(first + count));
  return r.GetText();
}

// Only a text that does not parse falls back to 1, so callers that subtract 1 get index 0. A
// number that parses is returned without a range check.
int NumberOr1(std::string_view text) {
  int v = 0;
  return StrictNumber(text, v) ? v : 1;
}

// A removal frees ports, devices or objects that the tables still point
// at, and the window may paint before the change event has refilled the
// one table of the change: every table lets go of its rows first and all
// are filled again afterwards, whatever was removed.
class TRemovalGuard {
 public:
  // The open cell edit is committed while its row still exists; ClearGrids would take that row
  // away.
  explicit TRemovalGuard(TConfiguratorProgram& program) : program_(program) {
    program_.Grids().CommitGridEdits();
    program_.Grids().ClearGrids();
  }
  // Runs on an early return or an exception too, so the tables do not stay empty. Work that needs
  // filled tables belongs after the guard's scope.
  ~TRemovalGuard() { program_.BuildGrids(); }
  TRemovalGuard(const TRemovalGuard&) = delete;
  TRemovalGuard& operator=(const TRemovalGuard&) = delete;

 private:
  TConfiguratorProgram& program_;
};

}  // namespace

// The captions are also the keys RunCommon looks up in Hooks.Common, so a caption changed here
// must be changed where the hooks are filled. The generation has no influence on the list.
std::vector<TMenuItem> CommonMenuItems(const TProductConfSettings& p, uint8_t model, int generation) {
  (void)generation;
  const auto f = [&p](int n) { return p.HasFeature(n); };
  // The second member is Visible; Enabled keeps its default of true. Model 5, for instance, shows
  // "Modem Settings" but not "Analog Groups", while model 0 shows both whatever its features.
  return {{"SSH", f(19)},
          {"Read Configuration", f(18)},
          {"Write Configuration", f(18)},
          {"Cancel Active Transfer", f(18)},
          {"Send Reset", f(18)},
          {"Analog Groups", model == 0},
          {"Tcp/Ip Settings", true},
          {"Time Settings", true},
          {"Time Zone Customization", f(2)},
          {"Modem Settings", model == 0 || model == 5 || model == 6},
          {"Redundant Connections", true},
          {"Direct IEC-101 to IEC-104 Translation", f(4)},
          {"OpenVPN", f(14)},
          {"IPsec", f(15)},
          {"L2TP", f(13)},
          {"Static Routing", f(9)},
          {"SNMP", f(9)},
          {"Options", true}};
}

// The callback captures this, which is why the class cannot be copied and its destructor unhooks
// it. The program's SetupData must already exist here, as it is dereferenced at once.
TMainCommands::TMainCommands(TConfiguratorProgram& program, TCommandsView& view, TCommandHooks hooks)
    : Hooks(std::move(hooks)), program_(program), view_(view) {
  program_.SetupData->SetOnBeforeChange(
      [this](TGWSetupBaseData*, int kind, int index, int count, bool& allow) {
        allow = ConfirmRemoval(kind, index, count);
      });
}

// Takes the callback out, since it would otherwise call into a destroyed object. The test covers a
// program whose setup data has gone first.
TMainCommands::~TMainCommands() {
  if (program_.SetupData) program_.SetupData->SetOnBeforeChange({});
}

// Follows the program's pointer anew on each call and does not test it for null: commands that use
// it need setup data to be present.
TGWSetupData& TMainCommands::Setup() { return *program_.SetupData; }

// True only for an explicit Yes; any other answer counts as a refusal.
bool TMainCommands::Warn(std::string_view text, std::string_view caption) {
  // No is the default button: a stray Enter deletes nothing.
  return program_.Prompts().Ask({std::string(text), std::string(caption), platform::TPromptIcon::Warning,
                                 platform::TPromptButtons::Yes_No}) == platform::TPromptAnswer::Yes;
}

void TMainCommands::Error(std::string_view text, std::string_view caption) {
  program_.Prompts().Show_Message_Box(text, caption, platform::TPromptIcon::Error);
}

void TMainCommands::NoHook(std::string_view what) {
  SetupLog().AddError("General", std::string(what) + ": this dialog is not part of this program");
}

// The index arrives 0-based, the question shows it 1-based. A kind without a case of its own is
// allowed without a question.
bool TMainCommands::ConfirmRemoval(int kind, int first, int count) {
  const std::string range = RangeText(first, count);
  switch (kind) {
    case ChangePorts:
      return Warn(count == 1 ? "Port " + range + " is about to be deleted. Are you sure?"
                             : "Ports " + range + " are about to be deleted. Are you sure?",
                  "About to delete ports");
    case ChangeDevices:
      return Warn(count == 1 ? "Device " + range + " and all it's objects are about to be deleted. Are you sure?"
                             : "Devices " + range + " and all their objects are about to be deleted. Are you sure?",
                  "About to delete devices");
    // Only the count is named: an object's index means little without its device, and the
    // parameters carry no device.
    case ChangeObjects: {
      char text[96];
      std::snprintf(text, sizeof text, "About to erase %d Object(s). Are You Sure?", count);
      return Warn(text, "Erasing Objects");
    }
    default: return true;
  }
}

// Tests and reports in one: it shows the message itself, so a caller only has to stop. With 4095
// objects the command goes on, with 4096 it ends.
bool TMainCommands::ObjectLimitReached() {
  if (Setup().ObjectCount() < MaxObjects) return false;
  char text[160];
  std::snprintf(text, sizeof text,
                "You already have maximum number (%d) of objects configured. Try removing some unused ones.",
                MaxObjects);
  Error(text, "Object Limit Reached");
  return true;
}

// Looks only at the present count: 255 formulas pass, 256 do not. How many a dialog then adds is
// not limited here.
bool TMainCommands::FormulaLimitReached() {
  if (Setup().FormulaCount() < MaxFormulas) return false;
  char text[200];
  std::snprintf(text, sizeof text,
                "You already have the maximum number (%d) of formulas allowed, try erasing unused ones and then "
                "adding new ones again",
                MaxFormulas);
  Error(text, "Maximum number of Formulas reached");
  return true;
}

// Call it after the ports have changed, since the hook makes the files again from them; the Conf
// panel is refreshed last so that it follows the new files. Without the hook the gap is logged and
// the panel is still refreshed.
void TMainCommands::PortsChanged() {
  if (!program_.ProductSettings->HasFeatureInAnyVersion(TProductFeature::pfLinuxConfig)) return;
  if (Hooks.RegenerateFirewall)
    Hooks.RegenerateFirewall();
  else
    NoHook("Firewall and L2TP files");
  program_.Grids().RefreshLinuxConf();
}

// Commits the open edit before rows move. DeleteEnabled is taken from the count after the
// insertion rather than simply set, so it holds even if nothing was inserted.
void TMainCommands::Add() {
  program_.Grids().CommitGridEdits();
  TGWSetupData& s = Setup();
  switch (program_.ActivePage) {
    case TConfPage::Ports:
      s.InsertPorts(-1, -1, 1);
      PortsChanged();
      Buttons.DeleteEnabled = s.PortCount() > 0;
      break;
    case TConfPage::Devices:
      s.InsertDevices(-1, false, -1, 1);
      Buttons.DeleteEnabled = s.DeviceCount() > 0;
      break;
    case TConfPage::Objects: {
      // The device test comes first, so without devices the limit message does not appear either.
      if (s.DeviceCount() == 0 || ObjectLimitReached()) break;
      const TGridSelection sel = view_.Selection(TGrid::Objects);
      const int d = NumberOr1(view_.CellText(TGrid::Objects, 1, sel.Top));
      const int o = NumberOr1(view_.CellText(TGrid::Objects, 2, sel.Top));
      // With device 2 and object 5 selected the call is InsertObjectsLike(1, 1, 4, 5, 1): the
      // object's own index and the one behind it.
      s.InsertObjectsLike(d - 1, d - 1, o - 1, o, 1);
      Buttons.DeleteEnabled = s.ObjectCount() > 0;
      break;
    }
    case TConfPage::Formulas:
      if (FormulaLimitReached()) break;
      s.InsertFormulas(-1, -1, 1);
      Buttons.DeleteEnabled = s.FormulaCount() > 0;
      break;
    default: return;
  }
  // A refused addition gets here as well and shows the buttons unchanged.
  view_.Show_Edit_Buttons(Buttons);
}

// Gathers what to remove, refuses what cannot be removed, and only then lets the guard clear the
// tables. The buttons come from the counts afterwards, so they also fit when the user answered No.
void TMainCommands::Delete() {
  program_.Grids().CommitGridEdits();
  TGWSetupData& s = Setup();
  // The rows to remove are read before the tables let go of them.
  const TGridSelection ports = view_.Selection(TGrid::Ports), devices = view_.Selection(TGrid::Devices);
  const TGridSelection objects = view_.Selection(TGrid::Objects), formulas = view_.Selection(TGrid::Formulas);
  const int object_dev = NumberOr1(view_.CellText(TGrid::Objects, 1, objects.Top));
  const int object_nr = NumberOr1(view_.CellText(TGrid::Objects, 2, objects.Top));
  // The total includes one Status object per device: 3 devices with 3 objects leave nothing to
  // erase, a fourth object could go.
  if (program_.ActivePage == TConfPage::Objects && s.ObjectCount() <= s.DeviceCount()) {
    Error("There are no objects to erase and Status objects cannot be erased.", "No Objects to erase");
    return;
  }
  // Pages without removable items leave before the guard would clear and rebuild the tables for
  // nothing.
  if (program_.ActivePage != TConfPage::Ports && program_.ActivePage != TConfPage::Devices &&
      program_.ActivePage != TConfPage::Objects && program_.ActivePage != TConfPage::Formulas)
    return;
  {
  // The enclosing block ends the guard early, so PortsChanged and the buttons are handled with the
  // tables filled again.
  const TRemovalGuard guard(program_);
  switch (program_.ActivePage) {
    // Table columns count from 1, port indices from 0: columns 14 to 16 become RemovePorts(13, 3).
    case TConfPage::Ports:
      // Columns 1 to 13 are the built-in ports' place: there only the last
      // port goes.
      if (ports.Left >= 14)
        s.RemovePorts(ports.Left - 1, ports.Right - ports.Left + 1);
      else if (s.PortCount() > 0)
        s.RemovePorts(s.PortCount() - 1, 1);
      break;
    case TConfPage::Devices:
      // Column 0 is the fixed one and names no device.
      if (devices.Left >= 1) s.RemoveDevices(devices.Left - 1, devices.Right - devices.Left + 1);
      break;
    // One object goes per command, the one in the selection's top row.
    case TConfPage::Objects: s.RemoveObjects(object_dev - 1, object_nr - 1, 1); break;
    case TConfPage::Formulas:
      if (s.FormulaCount() > 0) s.RemoveFormulas(formulas.Top - 1, 1);
      break;
    default: break;
  }
  }
  if (program_.ActivePage == TConfPage::Ports) PortsChanged();
  switch (program_.ActivePage) {
    case TConfPage::Ports: Buttons.DeleteEnabled = s.PortCount() > 0; break;
    case TConfPage::Devices: Buttons.DeleteEnabled = s.DeviceCount() > 0; break;
    case TConfPage::Objects: Buttons.DeleteEnabled = s.ObjectCount() > s.DeviceCount(); break;
    default: Buttons.DeleteEnabled = s.FormulaCount() > 0; break;
  }
  view_.Show_Edit_Buttons(Buttons);
}

// Starts from empty buttons, adds what the page allows and applies the editing lock last, since
// the page cases do not look at it.
void TMainCommands::PageChanged(TConfPage page) {
  SetEditingLocked(program_.EditingLocked);
  program_.CtrlHeld = program_.ShiftHeld = false;
  CtrlHeld = ShiftHeld = false;
  TGWSetupData& s = Setup();
  // Also drops ConfirmVisible, so the button does not linger from the page before.
  Buttons = {};
  switch (page) {
    case TConfPage::Ports:
      Buttons.AddEnabled = true;
      Buttons.DeleteEnabled = true;
      break;
    case TConfPage::Devices:
      Buttons.AddDropDown = true;
      Buttons.AddEnabled = true;
      Buttons.DeleteEnabled = s.DeviceCount() > 0;
      break;
    case TConfPage::Objects:
      if (s.GetModelType() != 6) {
        Buttons.AddEnabled = true;
        Buttons.DeleteEnabled = s.ObjectCount() > 0;
        // A single waiting device is enough to show Confirm.
        for (int i = 0; i < s.DeviceCount(); ++i)
          if (const Device* d = s.GetDevice(i); d != nullptr && d->NeedsConfirm) Buttons.ConfirmVisible = true;
      }
      break;
    case TConfPage::Formulas:
      Buttons.AddEnabled = true;
      Buttons.DeleteEnabled = s.FormulaCount() > 0;
      break;
    default: break;
  }
  if (program_.EditingLocked) Buttons.AddEnabled = Buttons.DeleteEnabled = false;
  program_.ActivePage = page;
  view_.Show_Edit_Buttons(Buttons);
}

// Locking takes the buttons away at once. Unlocking only clears the flag, because what the page
// allows is worked out in PageChanged.
void TMainCommands::SetEditingLocked(bool lock) {
  program_.EditingLocked = lock;
  if (lock) {
    Buttons.AddEnabled = Buttons.DeleteEnabled = false;
    view_.Show_Edit_Buttons(Buttons);
  }
}

// Settles the marks in devices that wait for it: an object with mark 3 is removed, marks 1 and 2
// go back to 0, other marks stay.
void TMainCommands::Confirm() {
  TGWSetupData& s = Setup();
  {
  const TRemovalGuard guard(program_);
  for (int i = 0; i < s.DeviceCount(); ++i) {
    Device* d = s.GetDevice(i);
    if (d == nullptr || !d->NeedsConfirm) continue;
    // Counts down because a removal shifts the objects behind it; counting up would skip one.
    // Ending at 1 leaves object 0 alone.
    for (int k = d->ObjectCount() - 1; k >= 1; --k) {
      Objekt* o = s.GetObject(i, k);
      if (o == nullptr) continue;
      if (o->GetMark() == 3) {
        // Repeated for each object: keep it directly before the removal it belongs to.
        s.SetNoConfirm();
        s.RemoveObjects(i, k, 1);
      } else if (o->GetMark() == 1 || o->GetMark() == 2) {
        o->SetMark(0);
      }
    }
    // The flag is served: the button is not offered again for nothing.
    d->SetNeedsConfirm(false);
  }
  }
  Buttons.ConfirmVisible = false;
  view_.Show_Edit_Buttons(Buttons);
}

// ------------------------------------------------------------ pop-ups

std::vector<TMenuItem> TMainCommands::Popup(TGrid grid) const {
  const TGWSetupData& s = *program_.SetupData;
  const bool u = !program_.EditingLocked;
  switch (grid) {
    case TGrid::Ports: return {{"Add Ports", true, u}, {"Remove Ports", true, u}, {"Clear", true, u}};
    case TGrid::Devices:
      return {{"Add Devices", true, u && s.DeviceCount() < MaxDevices},
              {"Remove Devices", true, u && s.DeviceCount() > 0},
              {"Clear", true, u}};
    case TGrid::Objects: {
      if (s.GetModelType() == 6) return {};
      // The three Forb.Ports items need a click in that column and a model other than 0.
      const bool forb = ClickedForbiddenPorts && s.GetModelType() != 0;
      return {{"Add Objects", true, u},
              {"Remove Objects", true, u},
              {"Expand All", program_.GroupByDevice, true},
              {"Collapse All", program_.GroupByDevice, true},
              {"Add Forb.Ports", forb, true},
              {"Remove Forb.Ports", forb, true},
              {"Set Forb.Ports", forb, true}};
    }
    case TGrid::Formulas:
      return {{"Edit Formula", s.FormulaCount() > 0 && ClickedFormula, true},
              {"Add Formulas", true, u},
              {"Remove Formulas", true, u},
              {"Clear", true, u}};
    default: return {};
  }
}

// Asks before the guard is built, so a No leaves the tables as they are.
void TMainCommands::ClearPorts() {
  if (!Warn("All the ports WILL BE deleted. Are you sure you want to continue?", "Ports deletion")) return;
  {
    const TRemovalGuard guard(program_);
    Setup().ClearPorts();
  }
  PortsChanged();
}

void TMainCommands::ClearDevices() {
  if (!Warn("All the objects that were associtated with these devices WILL BE deleted. Are you sure you want to "
            "continue?",
            "Objects in danger"))
    return;
  const TRemovalGuard guard(program_);
  Setup().ClearDevices();
}

void TMainCommands::ClearFormulas() {
  if (!Warn("ALL formulas will be erased form current configuration. Are You Sure?", "Erasing Formulas")) return;
  const TRemovalGuard guard(program_);
  Setup().ClearFormulas();
}

// FormShow prepares the form from the selected row and may refuse with a reason; then the reason
// is shown and no dialog opens.
void TMainCommands::OpenAddObjects() {
  if (ObjectLimitReached()) return;
  const int top = view_.Selection(TGrid::Objects).Top;
  std::string error;
  if (!AddObjectForm.FormShow(Setup(), view_.CellText(TGrid::Objects, 1, top), view_.CellText(TGrid::Objects, 2, top),
                              error)) {
    program_.ShowStatus("Error", error);
    return;
  }
  view_.Show_Add_Objects(AddObjectForm, Setup());
}

// The form reads the table's texts, so it is prepared before the guard clears them. The dialog
// runs over empty tables, which are rebuilt when it closes.
void TMainCommands::OpenRemoveObjects() {
  TGWSetupData& s = Setup();
  if (s.ObjectCount() <= s.DeviceCount()) {
    Error("There are no objects to erase and Status objects cannot be erased.", "No Objects to erase");
    return;
  }
  const int top = view_.Selection(TGrid::Objects).Top;
  std::string error;
  if (!RemoveObjectForm.FormShow(s, view_.CellText(TGrid::Objects, 1, top), view_.CellText(TGrid::Objects, 2, top),
                                 error)) {
    program_.ShowStatus("Error", error);
    return;
  }
  const TRemovalGuard guard(program_);
  view_.Show_Remove_Objects(RemoveObjectForm, s);
}

// A caption that is unknown, hidden or disabled does nothing. In the tables' branches the last
// else takes the remaining captions, so a new item needs its own branch ahead of it or it would
// run Clear, for instance.
void TMainCommands::RunPopup(TGrid grid, std::string_view caption) {
  bool allowed = false;
  for (const TMenuItem& item : Popup(grid))
    if (item.Caption == caption) allowed = item.Visible && item.Enabled;
  if (!allowed) return;
  TGWSetupData& s = Setup();
  if (grid == TGrid::Ports) {
    if (caption == "Add Ports") {
      AddPortForm.FormShow(s);
      view_.Show_Add_Items(AddPortForm, s);
    } else if (caption == "Remove Ports") {
      const TGridSelection sel = view_.Selection(TGrid::Ports);
      RemovePortForm.FormShow(s, sel.Left, sel.Right);
      {
        const TRemovalGuard guard(program_);
        view_.Show_Remove_Items(RemovePortForm, s);
      }
      PortsChanged();
    } else {
      ClearPorts();
    }
  } else if (grid == TGrid::Devices) {
    if (caption == "Add Devices") {
      AddDeviceForm.FormShow(s);
      view_.Show_Add_Items(AddDeviceForm, s);
    } else if (caption == "Remove Devices") {
      const TGridSelection sel = view_.Selection(TGrid::Devices);
      RemoveDeviceForm.FormShow(s, sel.Left, sel.Right);
      const TRemovalGuard guard(program_);
      view_.Show_Remove_Items(RemoveDeviceForm, s);
    } else {
      ClearDevices();
    }
  } else if (grid == TGrid::Objects) {
    if (caption == "Add Objects") {
      OpenAddObjects();
    } else if (caption == "Remove Objects") {
      OpenRemoveObjects();
    } else if (caption == "Expand All" || caption == "Collapse All") {
      const bool expand = caption == "Expand All";
      // The state goes to the devices and to the view's nodes; setting just one would let them
      // disagree.
      for (int i = 0; i < s.DeviceCount(); ++i)
        if (Device* d = s.GetDevice(i)) d->Expanded = expand ? 1 : 0;
      view_.Set_Object_Nodes(expand);
    } else {
      // Adding is mode 2, removing 1 and setting 3. A clicked device index 4 is passed as number
      // 5, and no clicked device as 1.
      const int mode = caption == "Add Forb.Ports" ? 2 : caption == "Remove Forb.Ports" ? 1 : 3;
      if (Hooks.ForbiddenPorts)
        Hooks.ForbiddenPorts(mode, ClickedDevice >= 0 ? ClickedDevice + 1 : 1);
      else
        NoHook("Forbidden ports");
    }
  } else if (grid == TGrid::Formulas) {
    if (caption == "Edit Formula") {
      ObjektFrm* f = s.GetFormulaFrm(ClickedFormulaIndex);
      if (f == nullptr) return;
      if (!Hooks.EditFormula) {
        NoHook("Formula editor");
        return;
      }
      // The editor works on a copy, and the configuration counts as changed only if the text
      // really differs.
      std::string text = f->Formula;
      if (Hooks.EditFormula(text) && text != f->Formula) {
        f->Formula = text;
        program_.confChange();
      }
    } else if (caption == "Add Formulas") {
      if (FormulaLimitReached()) return;
      AddFormulaForm.FormShow(s);
      view_.Show_Add_Formulas(AddFormulaForm, s);
    } else if (caption == "Remove Formulas") {
      // Popup offers this item even without formulas, so the empty case is answered here.
      if (s.FormulaCount() == 0) {
        Error("You have no formulas to erase, try adding some before erasing", "No Formulas");
        return;
      }
      // A selection on row 0, the header, is lifted to the first formula.
      RemoveFormulaForm.FormShow(s, std::max(1, view_.Selection(TGrid::Formulas).Top));
      const TRemovalGuard guard(program_);
      view_.Show_Remove_Formulas(RemoveFormulaForm, s);
    } else {
      ClearFormulas();
    }
  }
}

// ------------------------------------------------------------ menus

std::vector<TMenuItem> TMainCommands::CommonMenu() {
  program_.Grids().CommitGridEdits();
  return CommonMenuItems(*program_.ProductSettings, Setup().GetModelType(), Setup().GetGeneration());
}

// Building the menu again also commits the open edit. A hidden item ends silently; a missing or
// empty hook is logged.
void TMainCommands::RunCommon(std::string_view caption) {
  for (const TMenuItem& item : CommonMenu())
    if (item.Caption == caption && !item.Visible) return;
  const auto it = Hooks.Common.find(caption);
  if (it != Hooks.Common.end() && it->second)
    it->second();
  else
    NoHook(caption);
}

bool TMainCommands::XmlItemVisible() const {
  return program_.ProductSettings->HasFeature(TProductFeature::pfDeviceXml);
}

// The flag means "disabled": checking the item stores 1. Program flag, stored setting and check
// mark are changed together.
void TMainCommands::ToggleXmlGeneration() {
  program_.Grids().CommitGridEdits();
  program_.XmlGenerationDisabledChecked = !program_.XmlGenerationDisabledChecked;
  Setup().General->DisableGwXmlGeneration = program_.XmlGenerationDisabledChecked ? 1 : 0;
  program_.View().Set_Xml_Generation_Disabled_Checked(program_.XmlGenerationDisabledChecked);
}

void TMainCommands::SetCodeChanged(std::string_view text) {
  SetCodeText = std::string(text);
  SetCodeValid = IsKnownProductCode(text);
  view_.Show_Set_Code(SetCodeValid);
}

// The code is tested again because SetCodeText can be set without SetCodeChanged. Cancel at the
// save question stops the switch; other answers go on.
void TMainCommands::SetCodeClicked() {
  if (SetCodeText == program_.ProductSettings->GetCodeText() || !IsKnownProductCode(SetCodeText)) return;
  if (program_.AskSaveChanges() == platform::TPromptAnswer::Cancel) return;
  if (program_.BeforeProductChange) program_.BeforeProductChange();
  program_.SelectProduct(SetCodeText, true);
}

// Column 3 is device index 2. The nodes are collapsed first so that only the chosen device ends up
// open; without grouping only the page changes.
void TMainCommands::DeviceDoubleClick(int col, int row) {
  if (row != 1 || col < 1 || col > Setup().DeviceCount()) return;
  view_.Set_Object_Nodes(false);
  program_.ActivePage = TConfPage::Objects;
  program_.View().Set_Active_Page(TConfPage::Objects);
  if (program_.GroupByDevice) view_.Expand_Object_Node(col - 1);
}

}  // namespace setup
