/*
 * Edits sets of ports as lists of check boxes: several groups side by side, one set of forbidden
 * ports, or a bulk change over many devices. In a group frame the Range holds the truth, and the
 * ticks, the text and the None/All boxes are redrawn from it after a change. A group list hooks
 * into that cycle to limit the group size and to keep a port in one group at a time. Callers' sets
 * are passed to the single-instance dialogs as text and written back on OK, so Cancel leaves them
 * untouched.
 */
#include "setup/front_end/port_groups.h"

#include <algorithm>
#include <cstdio>

#include "setup/front_end/configurator_program.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/product_settings.h"
#include "setup/model/setup_data.h"

namespace setup {

namespace {

// Takes formats with one int. The longest used here, "Frame_prtGroup%d", needs at most 26 bytes
// with sign and terminator; longer output would be cut off at 31 characters.
std::string Printf(const char* format, int value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// The main window's configuration, when the window exists.
TGWSetupData* MainSetup() {
  // Null stands for both a missing window and a window without a configuration.
  TConfiguratorProgram* form = ExistingMainForm();
  return form != nullptr && form->SetupData ? form->SetupData.get() : nullptr;
}

void MarkMainChanged() {
  if (ExistingMainForm() != nullptr) MarkConfigurationChanged();
}

}  // namespace

// ------------------------------------------------------------ group frame

void TFrame_prtGroup::FillPorts(int first, int last) {
  // OnCaption must be set before this call, as captions are made here, and it gets the zero-based
  // index: port 5 is passed as 4. The ticks stay unset until UpdateView.
  Items.clear();
  for (int p = first; p <= last; ++p) {
    TCheckItem item;
    item.Caption = Printf("Port%d", p);
    item.Port = p;
    if (OnCaption) OnCaption(*this, p - 1, item.Caption);
    Items.push_back(std::move(item));
  }
}

// Redraws from Range, so text typed but not yet entered is overwritten. OnAfterUpdate comes last
// because GroupUpdated reads the ticks set just above.
void TFrame_prtGroup::UpdateView() {
  const bool all = Range.IsAll();
  EditText = all ? "All" : !Range.IsEmpty() ? Range.GetText() : "None";
  NoneChecked = Range.IsEmpty();
  AllChecked = all;
  for (auto& item : Items) item.Checked = Range.Contains(item.Port);
  if (OnAfterUpdate) OnAfterUpdate(*this);
}

// The lowest part shown decides the height: the port list if it has items, else the None/All
// boxes, else the edit panel, and 100 when there is none of them.
int TFrame_prtGroup::GetPreferredHeight() const {
  int height = 100;
  if (!Items.empty())
    height = static_cast<int>(Items.size()) * Metrics.ItemHeight + Metrics.ListTop;
  else if (NoneAllVisible)
    height = Metrics.NoneAllBottom;
  else if (EditPanelVisible)
    height = Metrics.EditPanelBottom;
  return height + Metrics.BottomMargin + 5;
}

// OnChange runs before the redraw so that the list can still cut the Range down to its port limit.
void TFrame_prtGroup::Changed() {
  if (OnChange) OnChange(*this);
  UpdateView();
}

void TFrame_prtGroup::TickPort(int item, bool checked) {
  if (item < 0 || item >= static_cast<int>(Items.size()) || !Items[static_cast<size_t>(item)].Enabled) return;
  // Every list starts at port 1, so position + 1 is the item's port.
  if (checked)
    Range.AddValue(item + 1);
  else
    Range.RemoveValue(item + 1);
  Changed();
}

// After the change EditText shows the Range's own wording, which may differ from what was typed.
void TFrame_prtGroup::EnterText() {
  Range.SetText(EditText);
  Changed();
}

// Item 0 is None, any other is All, and the two are opposites: unticking All counts as ticking
// None and empties the set.
void TFrame_prtGroup::ClickNoneAll(int item, bool checked) {
  const bool none = item == 0 ? checked : !checked;
  NoneChecked = none;
  AllChecked = !none;
  if (none)
    Range.SetText("");
  else
    Range.SetText("all");
  Changed();
}

void TFrame_prtGroup::ClickDelete() {
  // The handler may destroy this frame, as DeleteGroup does, so no member may be used after the
  // call.
  if (OnDelete) OnDelete(*this);
}

// ------------------------------------------------------------ group list

TFrame_prtGroup* TFrame_prtGroupList::AddGroup(std::string_view text) {
  // Returns null once MaxGroups is reached; otherwise the list owns the group and the pointer
  // lasts until the group is deleted or SetGroupsText runs. The display options and port range are
  // copied here, so changing them later does not affect existing groups.
  if (GroupCount() >= MaxGroups) return nullptr;
  auto group = std::make_unique<TFrame_prtGroup>();
  group->Visible = false;
  // The name keeps its number when other groups are deleted; only GroupCaption is renumbered by
  // position.
  group->Name = Printf("Frame_prtGroup%d", ++counter_);
  group->EditPanelVisible = ShowEditPanel;
  group->DeleteButtonVisible = ShowDeleteButton;
  group->NoneAllVisible = ShowNoneAll;
  group->OnCaption = OnCaption;
  group->FillPorts(FirstPort, LastPort);
  group->Range.SetLimits(1, 256);
  // Set directly on the Range, so GroupChanged does not run: the size limit and exclusivity act on
  // later changes, not on loaded text.
  group->Range.SetText(text);
  // The callbacks capture this list, so it must stay at its address as long as it has groups.
  group->OnChange = [this](TFrame_prtGroup& g) { GroupChanged(g); };
  group->OnAfterUpdate = [this](TFrame_prtGroup& g) { GroupUpdated(g); };
  group->OnDelete = [this](TFrame_prtGroup& g) { DeleteGroup(g); };
  TFrame_prtGroup* made = group.get();
  groups_.push_back(std::move(group));
  // Must follow the hooking of OnAfterUpdate, so that a group loaded at its limit starts with its
  // free ports disabled.
  made->UpdateView();
  made->Visible = true;
  RenumberCaptions();
  if (OnGroupsChanged) OnGroupsChanged();
  return made;
}

TFrame_prtGroup* TFrame_prtGroupList::GetGroup(int index) const {
  return index >= 0 && index < GroupCount() ? groups_[static_cast<size_t>(index)].get() : nullptr;
}

// Makes one group per range of the text. Ranges beyond MaxGroups are dropped, and empty groups
// fill up to MinGroups: with both at 2, a text of one range gives that group and an empty one.
void TFrame_prtGroupList::SetGroupsText(std::string_view text) {
  list_.SetText(text);
  groups_.clear();
  if (OnGroupsChanged) OnGroupsChanged();
  for (int i = 0; i < list_.Count() && GroupCount() < MaxGroups; ++i) AddGroup(list_.GetRange(i)->GetText());
  // The null from AddGroup ends the loop even if MinGroups is larger than MaxGroups.
  while (GroupCount() < MinGroups && AddGroup("") != nullptr) {
  }
}

std::string TFrame_prtGroupList::GetGroupsText() {
  list_.ClearRanges();
  for (const auto& g : groups_) list_.Add(std::make_unique<TIntegerRange>(g->Range.GetText()));
  return list_.GetText();
}

// The group just changed wins: its ports are taken out of the others. It is cut to the limit
// first, so that a port it cannot keep is not taken from another group.
void TFrame_prtGroupList::GroupChanged(TFrame_prtGroup& group) {
  if (MaxPortsPerGroup > 0 && group.Range.Count() > MaxPortsPerGroup) group.Range.KeepFirst(MaxPortsPerGroup);
  if (!Exclusive) return;
  for (const auto& other : groups_) {
    if (other.get() == &group) continue;
    other->Range.RemoveRange(group.Range);
    // Only the view is updated. Calling Changed() here would come back to this method for the
    // other group, then for this one again, without end.
    other->UpdateView();
  }
}

// At the limit the unticked ports are disabled while the ticked ones stay enabled, so the user can
// still free a place. With a limit of 4, the fourth tick locks the rest. A limit of 0 means none.
void TFrame_prtGroupList::GroupUpdated(TFrame_prtGroup& group) {
  if (MaxPortsPerGroup <= 0) return;
  const bool below = group.Range.Count() < MaxPortsPerGroup;
  for (auto& item : group.Items) item.Enabled = item.Checked || below;
}

// At MinGroups the group is emptied instead of removed. After the erase the reference is dangling,
// so only the list itself is used from there on.
void TFrame_prtGroupList::DeleteGroup(TFrame_prtGroup& group) {
  if (GroupCount() > MinGroups) {
    std::erase_if(groups_, [&](const auto& g) { return g.get() == &group; });
    if (OnGroupsChanged) OnGroupsChanged();
  } else {
    group.Range.SetText("");
    group.UpdateView();
  }
  RenumberCaptions();
}

void TFrame_prtGroupList::RenumberCaptions() {
  for (int i = 0; i < GroupCount(); ++i) groups_[static_cast<size_t>(i)]->GroupCaption = Printf("Group %d", i + 1);
}

// ------------------------------------------------------------ Port Grouping

TForm_prtGrouping::TForm_prtGrouping(const TGWSetupBaseData* setup) : Setup(setup) {
  // Setup is read when a caption is made, so it must be set before the groups are filled. Ports
  // beyond PortCount() keep the plain "Port17" form.
  Frame_prtGroupList1.OnCaption = [this](TFrame_prtGroup&, int index, std::string& caption) {
    if (Setup == nullptr || index < 0 || index >= Setup->PortCount()) return;
    caption = Printf("Port %d (", index + 1) + Setup->GetPort(index)->GetComment() + ")";
  };
}

void TForm_prtGrouping::ClickAdd() { Frame_prtGroupList1.AddGroup(""); }

// Takes over text that was typed but not entered, so that it is not lost on OK. Groups without an
// edit panel have no typed text and are skipped.
void TForm_prtGrouping::ClickOK() {
  for (int i = 0; i < Frame_prtGroupList1.GroupCount(); ++i) {
    TFrame_prtGroup& group = *Frame_prtGroupList1.GetGroup(i);
    if (!group.EditPanelVisible) continue;
    // Must use the same wording as UpdateView, or an untouched group would look edited and be
    // entered again.
    const std::string shown = group.Range.IsAll() ? "All" : group.Range.IsEmpty() ? "None" : group.Range.GetText();
    if (group.EditText != shown) group.EnterText();
  }
  Close(TModalResult::OK);
}

// ------------------------------------------------------------ forbidden ports

TForm_ForbPorts::TForm_ForbPorts() {
  Frame_prtGroup1.GroupCaption = "Select Forbidden Ports";
  Frame_prtGroup1.DeleteButtonVisible = false;
}

// Rebuilds captions and enabled states from the configuration. A port with an odd protocol number
// gets a "v" and cannot be ticked; membership in a mirroring group is appended, so port 5 in the
// second group reads "Port 5 (2)", or "Port 5 (r2)" with grouped redundancy.
void TForm_ForbPorts::FormShow() {
  for (auto& item : Frame_prtGroup1.Items) {
    item.Enabled = true;
    std::string master;
    std::string group;
    if (Setup != nullptr) {
      // The port getter answers for any number (the out-of-range template).
      if (Setup->GetPort(item.Port - 1)->GetProtocol() % 2 == 1) master = "v";
      const int g = Setup->General->PortMirroring.IndexOfValue(item.Port);
      if (g >= 0) group = Printf(GroupedRedundancy ? " (r%d)" : " (%d)", g + 1);
    }
    item.Caption = Printf("Port %d", item.Port) + master + group;
    if (!master.empty()) item.Enabled = false;
  }
  Frame_prtGroup1.UpdateView();
}

// Ports mirrored together are forbidden together: with a group of ports 3 and 4, ticking 3 adds 4
// as well, and unticking 3 removes both.
void TForm_ForbPorts::TickPort(int item, bool checked) {
  // The frame ignores such a tick silently, so it is checked here too; otherwise the group step
  // below would still run.
  if (item < 0 || item >= static_cast<int>(Frame_prtGroup1.Items.size()) ||
      !Frame_prtGroup1.Items[static_cast<size_t>(item)].Enabled)
    return;
  Frame_prtGroup1.TickPort(item, checked);
  if (Setup == nullptr) return;
  const TIntegerRange* group = Setup->General->PortMirroring.FindRangeOf(item + 1);
  if (group == nullptr) return;
  if (checked)
    Frame_prtGroup1.Range.AddRange(group);
  else
    Frame_prtGroup1.Range.RemoveRange(*group);
  // The frame's own redraw came before the group's other ports were added or removed.
  Frame_prtGroup1.UpdateView();
}

// Reads the text rather than the Range, which includes text not yet entered. With the edit panel
// hidden it is still current, since UpdateView writes it after a tick.
void TForm_ForbPorts::ClickOK() {
  Frame_prtGroup1.Range.SetText(Frame_prtGroup1.EditText);
  Close(TModalResult::OK);
}

// Works on the form's own Range and writes to `set` after OK. The word "All" is passed instead of
// numbers because the two ranges may have different limits: 1 to 10 is everything in the ten-port
// dialog but not under limits of 1 to 256.
bool TForm_ForbPorts::Edit(TIntegerRange& set) {
  TIntegerRange& own = Frame_prtGroup1.Range;
  own.SetText(set.IsAll() ? "All" : set.GetText());
  FormShow();
  if (!ShowModal()) return false;
  set.SetText(own.IsAll() ? "All" : own.GetText());
  return true;
}

// ------------------------------------------------------------ add/remove

void TForm_AddRemForbPorts::FormShow() {
  // Any mode other than Remove and Set means Add, here as in ClickOK.
  switch (Mode) {
    case Remove:
      Caption = "Remove Forb.Ports";
      OKCaption = "Remove";
      break;
    case Set:
      Caption = "Set Forb.Ports";
      OKCaption = "Set";
      break;
    default:
      Caption = "Add Forb.Ports";
      OKCaption = "Add";
      break;
  }
  DeviceListChanged(std::to_string(DeviceNumber));
}

namespace {
// Matches "all" in any mix of ASCII upper and lower case, without regard to the locale.
bool IsAllWord(std::string_view text) {
  if (text.size() != 3) return false;
  std::string lower;
  for (char c : text) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  return lower == "all";
}
}  // namespace

// Keeps the choice between listed and all devices in step with the text: typing "ALL" switches to
// all devices and rewrites it as "All", while any other text switches back to the list.
void TForm_AddRemForbPorts::DeviceListChanged(std::string text) {
  Edit_DeviceList = std::move(text);
  if (IsAllWord(Edit_DeviceList)) {
    if (ForDevices) SelectAllDevices();
  } else {
    ForDevices = true;
  }
}

void TForm_AddRemForbPorts::SelectAllDevices() {
  ForDevices = false;
  Edit_DeviceList = "All";
}

// Applies the change to the listed devices, then compares the objects' port texts with a copy
// taken before. Adding a port that the objects already forbid therefore reports no change.
void TForm_AddRemForbPorts::ClickOK() {
  if (Setup != nullptr) {
    // Every object set before, to tell whether anything changed.
    std::vector<std::string> before;
    for (int d = 0; d < Setup->DeviceCount(); ++d)
      for (int o = 0; o < Setup->GetDevice(d)->ObjectCount(); ++o)
        before.push_back(Setup->GetObject(d, o)->ForbPorts.GetText());
    switch (Mode) {
      case Remove: Setup->RemoveForbiddenPorts(Edit_PortList, Edit_DeviceList); break;
      case Set: Setup->SetForbiddenPorts(Edit_PortList, Edit_DeviceList); break;
      default: Setup->AddForbiddenPorts(Edit_PortList, Edit_DeviceList); break;
    }
    // k runs through the flat copy in the same device and object order in which it was filled;
    // both loops must keep that order. The search stops at the first difference.
    size_t k = 0;
    bool changed = false;
    for (int d = 0; d < Setup->DeviceCount() && !changed; ++d)
      for (int o = 0; o < Setup->GetDevice(d)->ObjectCount() && !changed; ++o)
        changed = Setup->GetObject(d, o)->ForbPorts.GetText() != before[k++];
    if (changed && OnConfigurationChanged) OnConfigurationChanged();
  }
  Close(TModalResult::OK);
}

// ------------------------------------------------------------ instances

namespace {

// The forbidden ports dialog exists twice because its port count, columns and limits are set once,
// when the form is made.
struct TPortEditors {
  std::unique_ptr<TForm_prtGrouping> Grouping;
  std::unique_ptr<TForm_ForbPorts> Forb;
  std::unique_ptr<TForm_ForbPorts> Forb10;
  std::unique_ptr<TForm_AddRemForbPorts> AddRem;
};

TPortEditors& Editors() {
  static TPortEditors editors;
  return editors;
}

// The factory runs and the window is registered only when the slot is empty, so later calls return
// the same form with the state of its last use.
template <class Form, class Make>
Form& Instance(std::unique_ptr<Form>& slot, std::string_view name, std::string_view class_name, Make make) {
  if (!slot) {
    slot = make();
    RegisterEditorWindow(name, class_name, sizeof(Form));
  }
  return *slot;
}

// One form serves three editors. Pairs are exactly two groups over ports 1 to 16 without a size
// limit; redundant groups number 3 to 99 with up to 4 ports each, and translations 2 to 99 with up
// to 2 each, both over ports 1 to 32. Returns true on OK, changed or not.
bool EditGrouping(TIntegerRangeList& list, bool pairs, bool translation) {
  TForm_prtGrouping& form = PortGroupingDialog();
  form.Setup = MainSetup();
  TFrame_prtGroupList& groups = form.Frame_prtGroupList1;
  form.Caption = translation ? "Direct IEC-101 to IEC-104 Translation" : "Redundant Connections";
  form.AddPanelVisible = !pairs;
  groups.MinGroups = pairs ? 2 : translation ? 2 : 3;
  groups.MaxGroups = pairs ? 2 : 99;
  groups.MaxPortsPerGroup = pairs ? 0 : translation ? 2 : 4;
  groups.FirstPort = 1;
  groups.LastPort = pairs ? 16 : 32;
  groups.ShowEditPanel = !pairs;
  groups.ShowDeleteButton = !pairs;
  groups.ShowNoneAll = false;
  groups.Exclusive = true;
  if (pairs) form.FixedBorder = true;
  // Must come after the settings above, since the groups are built from them.
  groups.SetGroupsText(list.GetText());
  if (!form.ShowModal()) return false;
  // Both texts come from the list itself, so only a real difference marks the configuration as
  // changed.
  const std::string before = list.GetText();
  list.SetText(groups.GetGroupsText());
  if (list.GetText() != before) MarkMainChanged();
  return true;
}

bool GroupedRedundancy(const TGWSetupBaseData* setup) {
  return setup != nullptr && setup->ProductSettings().HasFeature(TProductFeature::pfPortMirroring);
}

// The forms outlive a configuration, so the pointer and the flag are refreshed before each use.
bool EditWith(TForm_ForbPorts& form, TIntegerRange& set) {
  form.Setup = MainSetup();
  form.GroupedRedundancy = GroupedRedundancy(form.Setup);
  return form.Edit(set);
}

}  // namespace

TForm_prtGrouping& PortGroupingDialog() {
  return Instance(Editors().Grouping, "Form_prtGrouping", "TForm_prtGrouping",
                  [] { return std::make_unique<TForm_prtGrouping>(); });
}

TForm_ForbPorts& ForbiddenPortsDialog() {
  return Instance(Editors().Forb, "ForbiddenPortsDialog", "TForm_ForbPorts", [] {
    auto form = std::make_unique<TForm_ForbPorts>();
    form->Frame_prtGroup1.SetColumns(2);
    form->Frame_prtGroup1.FillPorts(1, 32);
    form->Frame_prtGroup1.Range.SetLimits(1, 256);
    return form;
  });
}

// The limits of 1 to 10 make ten ticked ports count as "All" here, while the larger dialog has
// limits of 1 to 256.
TForm_ForbPorts& ForbiddenPortsDialog10() {
  return Instance(Editors().Forb10, "ForbiddenPortsDialog10", "TForm_ForbPorts", [] {
    auto form = std::make_unique<TForm_ForbPorts>();
    form->Frame_prtGroup1.SetColumns(1);
    form->Frame_prtGroup1.FillPorts(1, 10);
    form->Frame_prtGroup1.Range.SetLimits(1, 10);
    form->Frame_prtGroup1.EditPanelVisible = false;
    form->Frame_prtGroup1.NoneAllColumns = 1;
    return form;
  });
}

TForm_AddRemForbPorts& AddRemForbPortsDialog() {
  return Instance(Editors().AddRem, "Form_AddRemForbPorts", "TForm_AddRemForbPorts",
                  [] { return std::make_unique<TForm_AddRemForbPorts>(); });
}

// The names must match those given to Instance, or a registration would outlive its form.
void ReleasePortEditors() {
  for (const char* name : {"Form_prtGrouping", "ForbiddenPortsDialog", "ForbiddenPortsDialog10", "Form_AddRemForbPorts"})
    ReleaseEditorWindow(name);
  Editors() = {};
}

bool EditRedundantPairs(TIntegerRangeList& list) { return EditGrouping(list, true, false); }
bool EditRedundantGroups(TIntegerRangeList& list) { return EditGrouping(list, false, false); }
bool EditDirectTranslation(TIntegerRangeList& list) { return EditGrouping(list, false, true); }
bool EditForbiddenPorts(TIntegerRange& set) { return EditWith(ForbiddenPortsDialog(), set); }
bool EditForbiddenPorts10(TIntegerRange& set) { return EditWith(ForbiddenPortsDialog10(), set); }
bool EditObjectForbiddenPorts(Objekt& object) { return EditForbiddenPorts(object.ForbPorts); }
bool EditObjectForbiddenPorts10(Objekt& object) { return EditForbiddenPorts10(object.ForbPorts); }

bool EditObjectForbiddenPortsOf(Objekt& object, int generation) {
  return generation == 5 ? EditObjectForbiddenPorts10(object) : EditObjectForbiddenPorts(object);
}

// Unlike the functions above, this answers true only when OK really changed the set. The old text
// is taken first because the dialog writes straight into the object.
bool TForbiddenPortsDialogs::EditForbiddenPorts(Objekt& object, int generation) {
  const std::string before = object.ForbPorts.GetText();
  return EditObjectForbiddenPortsOf(object, generation) && object.ForbPorts.GetText() != before;
}

// The editor is handed over by pointer, so the object is static and a repeated call installs the
// same one.
void InstallForbiddenPortsDialogs() {
  static TForbiddenPortsDialogs dialogs;
  SetForbiddenPortsEditor(&dialogs);
}

// Both editors work on PortMirroring; the mirroring feature or generation 6 selects the free
// groups, anything else the two fixed pairs.
bool EditRedundantConnections(TGWSetupData& setup) {
  if (GroupedRedundancy(&setup) || setup.GetGeneration() == 6) return EditRedundantGroups(setup.General->PortMirroring);
  return EditRedundantPairs(setup.General->PortMirroring);
}

// Other generations get false without a dialog.
bool EditPortTranslation(TGWSetupData& setup) {
  if (setup.GetGeneration() != 6) return false;
  return EditDirectTranslation(setup.General->PortTranslation);
}

bool ShowAddRemForbPorts(int mode, int device_number) {
  TForm_AddRemForbPorts& form = AddRemForbPortsDialog();
  form.Setup = MainSetup();
  form.OnConfigurationChanged = MarkMainChanged;
  form.Mode = mode;
  form.DeviceNumber = device_number;
  // Must follow Mode and DeviceNumber, from which it derives the captions and the initial device
  // list.
  form.FormShow();
  return form.ShowModal();
}

}  // namespace setup
