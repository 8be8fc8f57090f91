/*
 * Tests the port selection frame, the list of such frames and the dialogs built on them. A frame
 * holds one range of ports and shows it as text, as ticks and as the None and All boxes, which
 * follow one another's edits. An edit function fills its shared dialog and calls RunModal, where a
 * test plays the user; OK stores the result, and ChangeCount grows when something differs. Ports
 * count from 1 in texts and captions, but from 0 in Items and TickPort.
 */
#include "setup/front_end/port_groups.h"

#include <gtest/gtest.h>

#include "editors_fixture.h"
#include "setup/front_end/options_dialog.h"
#include "setup/front_end/object_tables.h"
#include "setup/front_end/side_editors.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/setup_data.h"

namespace setup {
namespace {

TEST(PrtGroup, RefreshShowsAllNoneOrTheText) {
  TFrame_prtGroup g;
  g.FillPorts(1, 4);
  // The limits decide what counts as all: with 1 to 4, the text 1..4 is shown as All, while 1..3
  // stays as written.
  g.Range.SetLimits(1, 4);
  struct Case {
    const char* text;
    const char* shown;
    bool none, all;
  } cases[] = {{"", "None", true, false}, {"all", "All", false, true}, {"1..4", "All", false, true},
               {"2,4", "2,4", false, false}, {"1..3", "1..3", false, false}};
  for (const auto& c : cases) {
    g.Range.SetText(c.text);
    g.UpdateView();
    EXPECT_EQ(g.EditText, c.shown) << c.text;
    EXPECT_EQ(g.NoneChecked, c.none) << c.text;
    EXPECT_EQ(g.AllChecked, c.all) << c.text;
  }
  g.Range.SetText("2");
  g.UpdateView();
  EXPECT_FALSE(g.Items[0].Checked);
  EXPECT_TRUE(g.Items[1].Checked);
}

TEST(PrtGroup, EditsByTickEnterAndNoneAll) {
  TFrame_prtGroup g;
  int changes = 0;
  // Set before FillPorts, so that a call caused by filling would be counted too. The final 4 is
  // made up of the tick, the entered text, All and None.
  g.OnChange = [&](TFrame_prtGroup&) { ++changes; };
  g.FillPorts(1, 8);
  g.Range.SetLimits(1, 8);
  g.TickPort(2, true);
  EXPECT_EQ(g.EditText, "3");
  g.EditText = "5..7";
  g.EnterText();
  EXPECT_EQ(g.Range.GetText(), "5..7");
  EXPECT_TRUE(g.Items[5].Checked);
  // Index 1 is the All box and 0 the None box; choosing one clears the other.
  g.ClickNoneAll(1, true);
  EXPECT_EQ(g.EditText, "All");
  EXPECT_FALSE(g.NoneChecked);
  g.ClickNoneAll(0, true);
  EXPECT_EQ(g.EditText, "None");
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(g.Items[0].Caption, "Port1");
}

TEST(PrtGroup, PreferredHeightFollowsWhatIsShown) {
  TFrame_prtGroup g;
  g.FillPorts(1, 3);
  EXPECT_EQ(g.GetPreferredHeight(), 3 * 16 + 60 + 10);
  // First 1 and last 0 make an empty port list. Its height of 66 drops to 40 without the None and
  // All boxes, and hiding the edit panel as well gives 110 instead of the bare margin of 10.
  g.FillPorts(1, 0);
  EXPECT_EQ(g.GetPreferredHeight(), 56 + 10);
  g.NoneAllVisible = false;
  EXPECT_EQ(g.GetPreferredHeight(), 30 + 10);
  g.EditPanelVisible = false;
  EXPECT_EQ(g.GetPreferredHeight(), 110);
}

TEST(PrtGroupList, ExclusiveLimitDeleteAndNaming) {
  TFrame_prtGroupList list;
  list.MinGroups = 2;
  list.SetGroupsText("1,3\r\n3,4\r\n");
  ASSERT_EQ(list.GroupCount(), 2);
  // The list parses first, so the second group still holds 3 before an edit.
  list.GetGroup(0)->TickPort(2, true);
  // Port 3 was already ticked in the first group; ticking it again takes it from the second, which
  // keeps 4.
  EXPECT_EQ(list.GetGroup(1)->Range.GetText(), "4");
  EXPECT_EQ(list.GetGroup(0)->Name, "Frame_prtGroup1");
  EXPECT_EQ(list.GetGroup(1)->GroupCaption, "Group 2");

  list.AddGroup("7");
  EXPECT_EQ(list.GetGroup(2)->Name, "Frame_prtGroup3");
  // Deleting moves the later groups down and renumbers them, so GetGroup is asked anew: the former
  // second group, holding 4, is now Group 1.
  list.GetGroup(0)->ClickDelete();
  ASSERT_EQ(list.GroupCount(), 2);
  EXPECT_EQ(list.GetGroup(0)->GroupCaption, "Group 1");
  EXPECT_EQ(list.GetGroup(0)->Range.GetText(), "4");
  // At MinGroups a delete only empties.
  list.GetGroup(0)->ClickDelete();
  EXPECT_EQ(list.GroupCount(), 2);
  EXPECT_EQ(list.GetGroup(0)->EditText, "None");
  EXPECT_EQ(list.GetGroupsText(), "\r\n7\r\n");
  list.MaxGroups = 2;
  EXPECT_EQ(list.AddGroup("1"), nullptr);
}

TEST(PrtGroupList, TranslationLimitOfTwo) {
  TFrame_prtGroupList list;
  list.MaxPortsPerGroup = 2;
  list.SetGroupsText("1,2");
  TFrame_prtGroup& g = *list.GetGroup(0);
  // Two ports fill the group, so an unticked port is disabled, while a ticked one stays enabled
  // and can be taken out to make room.
  EXPECT_FALSE(g.Items[2].Enabled);
  EXPECT_TRUE(g.Items[1].Enabled);
  g.TickPort(2, true);  // disabled: refused
  EXPECT_EQ(g.Range.GetText(), "1,2");
  // Five ports exceed the limit of two, so the range is still 1,2 after Enter.
  g.EditText = "1..5";
  g.EnterText();
  EXPECT_EQ(g.Range.GetText(), "1,2");
  g.TickPort(1, false);
  EXPECT_TRUE(g.Items[2].Enabled);
}

class PortEditors : public EditorsTest {};

TEST_F(PortEditors, GroupingUsesShowTheirGroupsAndStoreEmptyLines) {
  TGWSetupData& s = OpenBound("QB4x");
  TForm_prtGrouping& form = PortGroupingDialog();
  struct Case {
    bool (*edit)(TIntegerRangeList&);
    int groups;
    int ports;
    const char* caption;
    bool plus;
    const char* stored;
  } cases[] = {{EditRedundantGroups, 3, 32, "Redundant Connections", true, "1,2\r\n\r\n\r\n"},
               {EditRedundantPairs, 2, 16, "Redundant Connections", false, "1,2\r\n\r\n"},
               {EditDirectTranslation, 2, 32, "Direct IEC-101 to IEC-104 Translation", true, "1,2\r\n\r\n"}};
  for (const auto& c : cases) {
    TIntegerRangeList list("1,2");
    // Remains 0 if the edit function does not call RunModal, and the check against the group count
    // then fails.
    int shown = 0;
    form.RunModal = [&](TForm_prtGrouping& f) {
      shown = f.Frame_prtGroupList1.GroupCount();
      EXPECT_EQ(static_cast<int>(f.Frame_prtGroupList1.GetGroup(0)->Items.size()), c.ports);
      f.ClickOK();
    };
    const int before = program_->ChangeCount;
    EXPECT_TRUE(c.edit(list));
    EXPECT_EQ(shown, c.groups) << c.caption;
    EXPECT_EQ(form.Caption, c.caption);
    EXPECT_EQ(form.AddPanelVisible, c.plus);
    EXPECT_EQ(list.GetText(), c.stored);
    // OK alone counts as a change here: the list began with one line, and storing adds an empty
    // line for each unused group, such as two for the three redundant groups.
    EXPECT_EQ(program_->ChangeCount, before + 1);
  }
  // Cancel leaves the list as it was.
  TIntegerRangeList list("5");
  form.RunModal = [](TForm_prtGrouping& f) {
    f.Frame_prtGroupList1.GetGroup(0)->TickPort(0, true);
    f.ClickCancel();
  };
  EXPECT_FALSE(EditRedundantGroups(list));
  EXPECT_EQ(list.GetText(), "5\r\n");
  (void)s;
}

TEST_F(PortEditors, GroupingOkKeepsTypedTextAndNamesPortsByComment) {
  TGWSetupData& s = OpenBound("QB4x");
  ASSERT_GT(s.PortCount(), 0);
  s.GetPort(0)->SetComment("Line A");
  PortGroupingDialog().RunModal = [](TForm_prtGrouping& f) {
    TFrame_prtGroup& g = *f.Frame_prtGroupList1.GetGroup(0);
    EXPECT_EQ(g.Items[0].Caption, "Port 1 (Line A)");
    EXPECT_EQ(g.Items[31].Caption, "Port32");
    g.EditText = "1..3";  // no Enter
    f.ClickOK();
  };
  TIntegerRangeList list;
  const int before = program_->ChangeCount;
  ASSERT_TRUE(EditRedundantGroups(s.General->PortMirroring));
  EXPECT_EQ(s.General->GetPortMirroringText(), "1..3\r\n\r\n\r\n");
  EXPECT_EQ(program_->ChangeCount, before + 1);
  // An unchanged store marks nothing.
  PortGroupingDialog().RunModal = [](TForm_prtGrouping& f) { f.ClickOK(); };
  // The stored text already has its three lines, so storing it again gives an equal text.
  ASSERT_TRUE(EditRedundantConnections(s));
  EXPECT_EQ(program_->ChangeCount, before + 1);
}

TEST_F(PortEditors, ForbiddenPortsFollowRedundantGroupsAndMasterPorts) {
  TGWSetupData& s = OpenBound("QB4x");
  // Ports 3 and 5 form one redundant group, so the dialog ticks them together: ticking 3 brings 5
  // along, and unticking 5 also removes 3.
  s.General->SetPortMirroringText("3,5\r\n");
  while (s.PortCount() < 5) s.InsertPorts(-1, s.PortCount(), 1);
  for (int p = 0; p < 5; ++p) s.GetPort(p)->SetProtocol(p == 0 ? 1 : 0);  // port 1 a master
  Objekt& object = *s.GetObject(0, 0);
  object.ForbPorts.SetText("");
  ForbiddenPortsDialog().RunModal = [](TForm_ForbPorts& f) {
    auto& items = f.Frame_prtGroup1.Items;
    EXPECT_EQ(items[0].Caption, "Port 1v");
    EXPECT_FALSE(items[0].Enabled);
    EXPECT_EQ(items[2].Caption, f.GroupedRedundancy ? "Port 3 (r1)" : "Port 3 (1)");
    EXPECT_EQ(items[3].Caption, "Port 4");
    f.TickPort(0, true);  // master port: refused
    f.TickPort(2, true);
    EXPECT_TRUE(items[4].Checked);
    f.ClickOK();
  };
  ASSERT_TRUE(EditObjectForbiddenPorts(object));
  EXPECT_EQ(object.ForbPorts.GetText(), "3,5");

  ForbiddenPortsDialog().RunModal = [](TForm_ForbPorts& f) {
    f.TickPort(4, false);
    EXPECT_EQ(f.Frame_prtGroup1.EditText, "None");
    f.ClickCancel();
  };
  EXPECT_FALSE(EditObjectForbiddenPorts(object));
  EXPECT_EQ(object.ForbPorts.GetText(), "3,5");

  // OK applies the field's text.
  ForbiddenPortsDialog().RunModal = [](TForm_ForbPorts& f) {
    f.Frame_prtGroup1.EditText = "7..9";
    f.ClickOK();
  };
  ASSERT_TRUE(EditObjectForbiddenPorts(object));
  EXPECT_EQ(object.ForbPorts.GetText(), "7..9");
}

TEST_F(PortEditors, TenPortsOfGenerationFiveStoreAll) {
  TGWSetupData& s = OpenBound("QB2/Lyv");
  Objekt& object = *s.GetObject(0, 0);
  object.ForbPorts.SetText("");
  ForbiddenPortsDialog10().RunModal = [](TForm_ForbPorts& f) {
    EXPECT_EQ(f.Frame_prtGroup1.Items.size(), 10u);
    EXPECT_FALSE(f.Frame_prtGroup1.EditPanelVisible);
    for (int i = 0; i < 10; ++i)
      if (f.Frame_prtGroup1.Items[static_cast<size_t>(i)].Enabled) f.TickPort(i, true);
    // All stores 1..256 although the dialog shows ten ports, so the range reaches beyond the ports
    // that have a box.
    f.Frame_prtGroup1.ClickNoneAll(1, true);
    f.ClickOK();
  };
  ASSERT_EQ(s.GetGeneration(), 5);
  ASSERT_TRUE(EditObjectForbiddenPortsOf(object, s.GetGeneration()));
  EXPECT_EQ(object.ForbPorts.GetText(), "1..256");
  EXPECT_EQ(object.ForbPorts.GetDisplayText(), "All");
}

TEST(AddRemForbPorts, AllInTheDevicesField) {
  TForm_AddRemForbPorts form;
  for (const char* word : {"all", "ALL", "aLl"}) {
    // Puts the form back into device mode, so that each spelling has to switch it off again.
    form.DeviceListChanged("3");
    EXPECT_TRUE(form.ForDevices);
    form.DeviceListChanged(word);
    EXPECT_FALSE(form.ForDevices) << word;
    EXPECT_EQ(form.Edit_DeviceList, "All");
  }
  // Mode and DeviceNumber have to be set before FormShow, which derives the captions and the
  // device list from them; 4 replaces the All left by the loop.
  form.Mode = TForm_AddRemForbPorts::Remove;
  form.DeviceNumber = 4;
  form.FormShow();
  EXPECT_EQ(form.Caption, "Remove Forb.Ports");
  EXPECT_EQ(form.OKCaption, "Remove");
  EXPECT_EQ(form.Edit_DeviceList, "4");
  EXPECT_TRUE(form.ForDevices);
}

TEST_F(PortEditors, AddRemoveSetOverDevicesEachMarkOneChange) {
  TGWSetupData& s = OpenBound("QB4x");
  s.InsertDevices(-1, false, s.DeviceCount(), 3 - s.DeviceCount());
  ASSERT_EQ(s.DeviceCount(), 3);
  for (int d = 0; d < 3; ++d) s.GetObject(d, 0)->ForbPorts.SetText("");
  // The cases build on one another, as the ranges are not reset between them. Mode 2 adds, 1
  // removes and 3 replaces. Device 2 goes from empty to 1,4, to 1,4,6 when 6 is added everywhere,
  // and to 1,6 when 4 is removed; the last case names devices 1 and 3 and leaves it alone. Device
  // 5 in the first case does not exist and is passed over.
  struct Case {
    int mode;
    const char* ports;
    const char* devices;
    const char* d1;
    const char* d2;
    const char* d3;
  } cases[] = {{2, "1,4", "2,5", "", "1,4", ""},
               {2, "6", "All", "6", "1,4,6", "6"},
               {1, "4", "all", "6", "1,6", "6"},
               {3, "9", "1,3", "9", "1,6", "9"}};
  for (const auto& c : cases) {
    const int before = program_->ChangeCount;
    AddRemForbPortsDialog().RunModal = [&](TForm_AddRemForbPorts& f) {
      f.Edit_PortList = c.ports;
      f.DeviceListChanged(c.devices);
      f.ClickOK();
    };
    ASSERT_TRUE(ShowAddRemForbPorts(c.mode, 1));
    EXPECT_EQ(s.GetObject(0, 0)->ForbPorts.GetText(), c.d1) << c.ports;
    EXPECT_EQ(s.GetObject(1, 0)->ForbPorts.GetText(), c.d2) << c.ports;
    EXPECT_EQ(s.GetObject(2, 0)->ForbPorts.GetText(), c.d3) << c.ports;
    EXPECT_EQ(program_->ChangeCount, before + 1) << c.ports;
  }
  // Nothing changed: nothing marked; the ports text is kept between showings.
  const int before = program_->ChangeCount;
  // Device 1 already holds 9 from the last case, so replacing its ports with 9 makes no
  // difference.
  AddRemForbPortsDialog().RunModal = [](TForm_AddRemForbPorts& f) {
    EXPECT_EQ(f.Edit_PortList, "9");
    f.ClickOK();
  };
  ASSERT_TRUE(ShowAddRemForbPorts(3, 1));
  EXPECT_EQ(program_->ChangeCount, before);
}

}  // namespace
}  // namespace setup

namespace setup {
namespace {

TEST_F(PortEditors, CommonMenuItemsOpenTheirEditors) {
  TGWSetupData& s = OpenBound("QB4x");
  std::vector<std::string> opened;
  // The hooks note which form came up and press neither button. A form's title can differ from its
  // menu caption: Analog Groups opens Interval Groups.
  PortGroupingDialog().RunModal = [&](TForm_prtGrouping& f) { opened.push_back(f.Caption); };
  IntervalGroupsForm().RunModal = [&](TIntervalGroupsForm& f) { opened.push_back(f.Caption); };
  OptionsForm().RunModal = [&](TOptionsForm& f) { opened.push_back(f.Caption); };
  std::vector<std::string> captions;
  for (const auto& [caption, open] : SideEditorCommonItems()) {
    captions.push_back(caption);
    open();
  }
  EXPECT_EQ(captions, (std::vector<std::string>{"Analog Groups", "Redundant Connections",
                                                "Direct IEC-101 to IEC-104 Translation", "Options"}));
  EXPECT_EQ(opened, (std::vector<std::string>{"Interval Groups", "Redundant Connections",
                                              "Direct IEC-101 to IEC-104 Translation", "Options"}));
  // PortEditors has no release of its own, and the hooks of these forms refer to the local vector
  // opened.
  ReleaseOptionsForms();
  (void)s;
}

}  // namespace
}  // namespace setup

namespace setup {
namespace {

TEST_F(PortEditors, ObjectsTableDoubleClickOpensTheDialogOfItsGeneration) {
  for (const char* product : {"QB2/Lyv", "QB4x"}) {
    TGWSetupData& s = OpenBound(product);
    // GetObject(0, 0) needs a device with an object, so missing ones are added first.
    if (s.DeviceCount() == 0) s.InsertDevices(-1, false, 0, 1);
    while (s.GetDevice(0)->ObjectCount() < 1) s.InsertObjects(0, nullptr, 0, 1);
    Objekt& object = *s.GetObject(0, 0);
    object.ForbPorts.SetText("");
    // Connects the dialogs to the table's double click; SetForbiddenPortsEditor(nullptr) at the
    // end disconnects them again.
    InstallForbiddenPortsDialogs();
    TDataToGridObjects objects;
    objects.Fill(s, nullptr);
    // The search starts at row 1 and a miss leaves -1, so the check for a row above 0 catches it.
    int row = -1;
    for (int r = 1; r < objects.RowCount(); ++r)
      if (objects.RowObjekt(r) == &object) row = r;
    ASSERT_GT(row, 0) << product;
    const bool ten = s.GetGeneration() == 5;
    size_t ports = 0;
    (ten ? ForbiddenPortsDialog10() : ForbiddenPortsDialog()).RunModal = [&](TForm_ForbPorts& f) {
      ports = f.Frame_prtGroup1.Items.size();
      f.Frame_prtGroup1.EditText = "2";
      // The ten-port dialog hides its edit panel, so port 2 is chosen by its tick, at index 1.
      if (ten) f.TickPort(1, true);
      f.ClickOK();
    };
    const int before = program_->ChangeCount;
    objects.DblClickCell(row, objects.FieldColumn(TGWObjectFields::gw_ofForbPorts));
    EXPECT_EQ(ports, ten ? 10u : 32u) << product;
    EXPECT_EQ(object.ForbPorts.GetText(), "2") << product;
    EXPECT_EQ(program_->ChangeCount, before + 1) << product;
    // Confirmed without a change: no change counted.
    objects.DblClickCell(row, objects.FieldColumn(TGWObjectFields::gw_ofForbPorts));
    EXPECT_EQ(program_->ChangeCount, before + 1) << product;
    // The hooks refer to ports and ten, which end with this pass of the loop, so they are cleared
    // here.
    ForbiddenPortsDialog().RunModal = {};
    ForbiddenPortsDialog10().RunModal = {};
  }
  SetForbiddenPortsEditor(nullptr);
}

}  // namespace
}  // namespace setup
