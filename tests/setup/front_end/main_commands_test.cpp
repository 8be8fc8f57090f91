// The window's editing commands and the add and remove dialogs, on the
// models, with a view that answers the selections of the tables.

#include "setup/front_end/main_commands.h"
#include "setup/front_end/port_table.h"

#include "front_end_fixture.h"
#include "setup/model/setup_data.h"

namespace setup {
namespace {

using TGrid = TConfiguratorGrids::TGrid;

// Plays the window's tables for the commands. A test fills Selections and Cells beforehand and
// reads the outcome from Buttons, CodeValid and Shown. Opening a dialog just counts it; for adding
// and removing items the test's hook then acts in place of the user.
class TableView : public TCommandsView {
 public:
  // A table the test gave no selection answers a default one.
  TGridSelection Selection(TGrid grid) const override {
    const auto it = Selections.find(grid);
    return it == Selections.end() ? TGridSelection{} : it->second;
  }
  // A cell the test did not fill reads as empty text, which is how an empty table is played.
  std::string CellText(TGrid grid, int col, int row) const override {
    const auto it = Cells.find({grid, col, row});
    return it == Cells.end() ? std::string() : it->second;
  }
  void Show_Edit_Buttons(const TEditButtons& b) override { Buttons = b; }
  void Show_Add_Items(TaddItemsForm& f, TGWSetupData& s) override {
    ++Shown;
    if (OnAddItems) OnAddItems(f, s);
  }
  void Show_Remove_Items(TremoveItemsForm& f, TGWSetupData& s) override {
    ++Shown;
    if (OnRemoveItems) OnRemoveItems(f, s);
  }
  void Show_Add_Objects(TaddObjectForm&, TGWSetupData&) override { ++Shown; }
  void Show_Remove_Objects(TremoveObjectForm&, TGWSetupData&) override { ++Shown; }
  void Show_Add_Formulas(TformulaAddForm&, TGWSetupData&) override { ++Shown; }
  void Show_Set_Code(bool valid) override { CodeValid = valid; }

  std::map<TGrid, TGridSelection> Selections;
  std::map<std::tuple<TGrid, int, int>, std::string> Cells;
  TEditButtons Buttons;
  int Shown = 0;
  // Starts true, so a false value can only come from a command.
  bool CodeValid = true;
  std::function<void(TaddItemsForm&, TGWSetupData&)> OnAddItems;
  std::function<void(TremoveItemsForm&, TGWSetupData&)> OnRemoveItems;
};

class CommandsTest : public FrontEndTest {
 protected:
  // The commands work on the program and on table_, so they are destroyed before either.
  ~CommandsTest() override { commands_.reset(); }
  TMainCommands& Commands(std::string_view product = "QB4") {
    // Open replaces the program, so commands built on the previous one must go first. This lets a
    // test call Commands again for another product.
    commands_.reset();
    Open(product);
    commands_ = std::make_unique<TMainCommands>(*program_, table_);
    return *commands_;
  }
  TGWSetupData& Data() { return *program_->SetupData; }
  // Clears the ports the product came with, so exactly n are left. Building the data must raise no
  // question, because the tests read prompts[0] as the command's own.
  void Ports(int n) {
    Data().SetSilent();
    Data().ClearPorts();
    Data().SetSilent();
    Data().InsertPorts(-1, -1, n);
  }
  // A new device brings one object of its own, the status object: after Devices(2) the object
  // count is 2.
  void Devices(int n) {
    Data().SetSilent();
    Data().ClearDevices();
    Data().SetSilent();
    Data().InsertDevices(-1, false, -1, n);
  }
  TableView table_;
  std::unique_ptr<TMainCommands> commands_;
};

// Left and Right are table columns, which here equal the port numbers counted from one. Remaining
// is what is left of 20 ports.
struct PortDeleteCase {
  const char* Name;
  int Left, Right;
  int Remaining;
  const char* Question;
};
class PortDelete : public CommandsTest, public testing::WithParamInterface<PortDeleteCase> {};

// Below column 14 the selection does not choose the port: with column 5 selected, port 20 goes and
// 19 remain. Columns 14 to 16 remove just those three ports and leave 17.
TEST_P(PortDelete, RemovesTheSelectedColumnsFrom14OnElseTheLastPort) {
  TMainCommands& c = Commands();
  Ports(20);
  // Pointers are kept because they show which port survived, where a count alone would not.
  Port* last = Data().GetPort(19);
  Port* p5 = Data().GetPort(4);
  program_->ActivePage = TConfPage::Ports;
  table_.Selections[TGrid::Ports] = {GetParam().Left, 1, GetParam().Right, 1};
  prompts_.prompt_answers = {platform::TPromptAnswer::Yes};
  c.Delete();
  EXPECT_EQ(Data().PortCount(), GetParam().Remaining);
  ASSERT_FALSE(prompts_.prompts.empty());
  EXPECT_EQ(prompts_.prompts[0].Text, GetParam().Question);
  EXPECT_EQ(prompts_.prompts[0].Caption, "About to delete ports");
  EXPECT_EQ(Data().GetPort(4), p5);
  // Index 18 is the last of 19 ports, so this check fits the first case only; in the other just 17
  // ports are left.
  if (GetParam().Left < 14) {
    EXPECT_NE(Data().GetPort(18), last);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Columns, PortDelete,
    testing::Values(PortDeleteCase{"column_5", 5, 5, 19, "Port 20 is about to be deleted. Are you sure?"},
                    PortDeleteCase{"columns_14_16", 14, 16, 17, "Ports 14..16 are about to be deleted. Are you sure?"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(CommandsTest, AddOnTheObjectsPageCopiesTheSelectedObjectBehindIt) {
  TMainCommands& c = Commands();
  Devices(2);
  Data().SetSilent();
  // With its status object, device 2 now has three objects.
  Data().InsertObjects(1, nullptr, 1, 2);
  Objekt* first = Data().GetObject(1, 1);
  first->SetComment("Pump9");
  program_->ActivePage = TConfPage::Objects;
  table_.Selections[TGrid::Objects] = {3, 4, 3, 4};
  // Columns 1 and 2 of the selected row give the device and the object, counted from one, so "2"
  // and "2" mean GetObject(1, 1).
  table_.Cells[{TGrid::Objects, 1, 4}] = "2";
  table_.Cells[{TGrid::Objects, 2, 4}] = "2";
  c.Add();
  ASSERT_EQ(Data().GetDevice(1)->ObjectCount(), 4);
  // The original keeps its place and the copy takes index 2, moving the object that was there one
  // further.
  EXPECT_EQ(Data().GetObject(1, 1), first);
  EXPECT_EQ(Data().GetObject(1, 2)->Comment, first->Comment);
  EXPECT_TRUE(table_.Buttons.DeleteEnabled);
}

TEST_F(CommandsTest, ADeclinedRemovalRemovesNothing) {
  TMainCommands& c = Commands();
  Devices(3);
  program_->ActivePage = TConfPage::Devices;
  // Columns 1 to 2 are selected, which the question names as devices 1 and 2.
  table_.Selections[TGrid::Devices] = {1, 1, 2, 1};
  // No answer is queued, and a question left unanswered must count as a refusal.
  c.Delete();
  EXPECT_EQ(Data().DeviceCount(), 3);
  EXPECT_EQ(prompts_.prompts.at(0).Text, "Devices 1,2 and all their objects are about to be deleted. Are you sure?");
  EXPECT_EQ(prompts_.prompts.at(0).Buttons, platform::TPromptButtons::Yes_No);
}

TEST_F(CommandsTest, StatusObjectsAreNeverErased) {
  TMainCommands& c = Commands();
  // These devices hold nothing but their status objects, so Delete has to explain itself in a
  // message box instead of asking.
  Devices(2);
  program_->ActivePage = TConfPage::Objects;
  c.Delete();
  ASSERT_EQ(prompts_.boxes.size(), 1u);
  EXPECT_EQ(prompts_.boxes[0].Text, "There are no objects to erase and Status objects cannot be erased.");
  EXPECT_EQ(prompts_.boxes[0].Caption, "No Objects to erase");
  EXPECT_EQ(Data().ObjectCount(), 2);
}

TEST_F(CommandsTest, The257thFormulaAndThe4097thObjectAreRefused) {
  TMainCommands& c = Commands();
  Devices(1);
  Data().SetSilent();
  // Fills up to the limit whatever number of formulas the product opened with.
  Data().InsertFormulas(-1, -1, 256 - Data().FormulaCount());
  ASSERT_EQ(Data().FormulaCount(), 256);
  program_->ActivePage = TConfPage::Formulas;
  c.Add();
  EXPECT_EQ(Data().FormulaCount(), 256);
  ASSERT_EQ(prompts_.boxes.size(), 1u);
  EXPECT_EQ(prompts_.boxes[0].Caption, "Maximum number of Formulas reached");
  EXPECT_NE(prompts_.boxes[0].Text.find("(256)"), std::string::npos);

  Data().SetSilent();
  // The limit counts the objects of the whole configuration, status objects included, so those
  // present are subtracted.
  Data().InsertObjects(0, nullptr, 1, 4096 - Data().ObjectCount());
  ASSERT_EQ(Data().ObjectCount(), 4096);
  program_->ActivePage = TConfPage::Objects;
  c.Add();
  EXPECT_EQ(Data().ObjectCount(), 4096);
  // Boxes pile up over the test, so the refusal of the object is the second one.
  ASSERT_EQ(prompts_.boxes.size(), 2u);
  EXPECT_EQ(prompts_.boxes[1].Text,
            "You already have maximum number (4096) of objects configured. Try removing some unused ones.");
}

TEST_F(CommandsTest, ConfirmRemovesRedObjectsButNeverTheFirstAndClearsTheFlag) {
  TMainCommands& c = Commands();
  Devices(1);
  Data().SetSilent();
  Data().InsertObjects(0, nullptr, 1, 4);
  Device* d = Data().GetDevice(0);
  // Confirm acts by mark: 3 is removed, 1 and 2 become 0, and 4 stays. Marks 3, 3, 1, 2, 4
  // therefore end as 3, 0, 0, 4, the first surviving because it belongs to the status object.
  Data().GetObject(0, 0)->SetMark(3);
  Data().GetObject(0, 1)->SetMark(3);
  Data().GetObject(0, 2)->SetMark(1);
  Data().GetObject(0, 3)->SetMark(2);
  Data().GetObject(0, 4)->SetMark(4);
  d->SetNeedsConfirm(true);
  program_->ActivePage = TConfPage::Objects;
  // The buttons are worked out on a page change, so the page is announced before and after Confirm
  // to see the effect of the flag.
  c.PageChanged(TConfPage::Objects);
  EXPECT_TRUE(table_.Buttons.ConfirmVisible);
  c.Confirm();
  ASSERT_EQ(d->ObjectCount(), 4);
  EXPECT_EQ(Data().GetObject(0, 0)->GetMark(), 3);  // the status object stays
  EXPECT_EQ(Data().GetObject(0, 1)->GetMark(), 0);
  EXPECT_EQ(Data().GetObject(0, 2)->GetMark(), 0);
  EXPECT_EQ(Data().GetObject(0, 3)->GetMark(), 4);
  EXPECT_TRUE(prompts_.prompts.empty());
  EXPECT_FALSE(d->NeedsConfirm);
  c.PageChanged(TConfPage::Objects);
  EXPECT_FALSE(table_.Buttons.ConfirmVisible);
}

TEST_F(CommandsTest, Qbk0HasNoObjectsPopupAndNoAdd) {
  TMainCommands& c = Commands("QBK");
  // What follows holds for model type 6 only, so the test is skipped if the product reports
  // another.
  if (Data().GetModelType() != 6) GTEST_SKIP() << "QBK is model " << int(Data().GetModelType());
  EXPECT_TRUE(c.Popup(TGrid::Objects).empty());
  c.PageChanged(TConfPage::Objects);
  EXPECT_FALSE(table_.Buttons.AddEnabled);
}

TEST_F(CommandsTest, TheSetCodeBoxIsInvalidForAnUnknownCode) {
  TMainCommands& c = Commands();
  c.SetCodeChanged("NOT-A-CODE");
  EXPECT_FALSE(table_.CodeValid);
  // Clicking with an unknown code must leave the product as it was.
  c.SetCodeClicked();
  EXPECT_EQ(program_->ProductSettings->GetCodeText(), "QB4");
  // The code is typed but not clicked: this alone makes the box valid again.
  c.SetCodeChanged("QBK-C1-D");
  EXPECT_TRUE(table_.CodeValid);
}

TEST_F(CommandsTest, TheCommonMenuFollowsTheProduct) {
  struct Row {
    const char* Product;
    std::vector<std::string> Shown;
  };
  for (const Row& row : {Row{"QB4", {}}, Row{"QB2/Lyv", {}}, Row{"QBK", {}}, Row{"QBK-C", {}}}) {
    // Reopens the fixture for each product, so Data() and ProductSettings below belong to the
    // current row.
    Commands(row.Product);
    std::vector<std::string> shown;
    // Hidden items stay in the menu, so only the visible ones are collected for comparison.
    for (const TMenuItem& item : commands_->CommonMenu())
      if (item.Visible) shown.push_back(item.Caption);
    const auto has = [&shown](const char* c) { return std::find(shown.begin(), shown.end(), c) != shown.end(); };
    const TProductConfSettings& p = *program_->ProductSettings;
    EXPECT_EQ(has("SSH"), p.HasFeature(19)) << row.Product;
    EXPECT_EQ(has("Read Configuration"), p.HasFeature(18)) << row.Product;
    EXPECT_EQ(has("Analog Groups"), Data().GetModelType() == 0) << row.Product;
    // These four are expected for each product tried, whatever its features.
    EXPECT_TRUE(has("Tcp/Ip Settings") && has("Time Settings") && has("Options") && has("Redundant Connections"));
    EXPECT_EQ(has("SNMP"), p.HasFeature(9)) << row.Product;
  }
}

TEST_F(CommandsTest, CommonItemsReachTheirHooks) {
  TMainCommands& c = Commands();
  int options = 0;
  // Hooks are keyed by the item's caption, the same text RunCommon is given.
  c.Hooks.Common["Options"] = [&options] { ++options; };
  c.RunCommon("Options");
  c.RunCommon("Analog Groups");  // no hook: nothing happens
  EXPECT_EQ(options, 1);
}

TEST_F(CommandsTest, RemoveAllAsksTheClearQuestion) {
  TMainCommands& c = Commands();
  Ports(4);
  table_.Selections[TGrid::Ports] = {2, 1, 2, 1};
  // Clears from inside the open dialog, as its own button would. The dialog starts at port 2 from
  // the selected column, yet the question speaks of all ports. With no answer queued, the four
  // ports stay.
  table_.OnRemoveItems = [&c](TremoveItemsForm& f, TGWSetupData&) {
    EXPECT_EQ(f.From.Position, 2);
    c.ClearPorts();
  };
  c.RunPopup(TGrid::Ports, "Remove Ports");
  EXPECT_EQ(prompts_.prompts.at(0).Text, "All the ports WILL BE deleted. Are you sure you want to continue?");
  EXPECT_EQ(Data().PortCount(), 4);
}

TEST_F(CommandsTest, CommentHints) {
  // Both hints apply here: the one for repeating comes first and a line break parts them. The dot
  // counts in the middle of the text as well as at its end.
  EXPECT_EQ(CommentHint(true, "a.b"), "Colored: Repeating comment.\r\nColored: Dot in the comment.");
  EXPECT_EQ(CommentHint(false, "ab"), "");
  EXPECT_EQ(CommentHint(false, "a."), "Colored: Dot in the comment.");
}

// ------------------------------------------------------------ the dialogs

TEST_F(CommandsTest, AddDevicesStopsAt6With250Devices) {
  Commands();
  Devices(250);
  TaddItemsForm f(true);
  f.FormShow(Data());
  // The limit is 256 devices, so 250 leave room for 6, and a typed 99 is cut down to that.
  EXPECT_EQ(f.NrToAdd.Max, 6);
  f.NrToAdd.Type("99");
  EXPECT_EQ(f.NrToAdd.Count(), 6);
  f.Add(Data());
  EXPECT_EQ(Data().DeviceCount(), 256);
}

TEST_F(CommandsTest, AddPortsToNoPortsForcesDefaults) {
  Commands();
  Ports(0);
  TaddItemsForm f(false);
  // Chosen before the dialog is shown, to prove that FormShow turns the choice back to defaults
  // when there is no port to copy from.
  f.ChooseDefault(false);
  f.FormShow(Data());
  EXPECT_TRUE(f.DefaultSettings);
  EXPECT_FALSE(f.NumberEnabled);
  EXPECT_FALSE(f.ListEnabled);
  EXPECT_EQ(f.NrToAdd.Max, 256);
}

TEST_F(CommandsTest, ThreeObjectsAfterObject1OfDevice2GoBehindTheStatusObject) {
  Commands();
  Devices(2);
  Data().SetSilent();
  Data().InsertObjects(1, nullptr, 1, 2);
  Objekt* second = Data().GetObject(1, 1);
  TaddObjectForm f;
  std::string error;
  // The texts are the device and object numbers, counted from one, so "2" and "1" point at the
  // status object of device 2.
  ASSERT_TRUE(f.FormShow(Data(), "2", "1", error)) << error;
  f.NrToAdd.Type("3");
  f.Add(Data());
  ASSERT_EQ(Data().GetDevice(1)->ObjectCount(), 6);
  // The three new objects take indexes 1 to 3, which moves the one from index 1 to 4.
  EXPECT_EQ(Data().GetObject(1, 4), second);
  // The field's limit follows the new count, 3 + 3, without the dialog being shown again.
  EXPECT_EQ(f.AftObj.Max, 6);
}

TEST_F(CommandsTest, AddObjectsCountIsTheClampedPosition) {
  Commands();
  Devices(1);
  Data().SetSilent();
  // Brings the total to 4093, status object included, which leaves room for 3 up to 4096.
  Data().InsertObjects(0, nullptr, 1, 4093 - Data().ObjectCount());
  TaddObjectForm f;
  std::string error;
  ASSERT_TRUE(f.FormShow(Data(), "1", "1", error));
  EXPECT_EQ(f.NrToAdd.Max, 3);
  f.NrToAdd.Type("99");
  f.Add(Data());
  EXPECT_EQ(Data().ObjectCount(), 4096);
}

TEST_F(CommandsTest, AnEmptyObjectsTableOpensNoDialog) {
  TMainCommands& c = Commands();
  Devices(1);
  // The table's cells are left empty, so there is no device or object number to start from. The
  // commands report this in the status panel and do not open the dialog.
  c.RunPopup(TGrid::Objects, "Add Objects");
  EXPECT_EQ(table_.Shown, 0);
  EXPECT_EQ(view_.Panels[0], "Error");
}

TEST_F(CommandsTest, RemovePortsFieldsFollowEachOther) {
  Commands();
  Ports(6);
  TremoveItemsForm f(false);
  f.FormShow(Data(), 2, 3);
  // The range was 2 to 3; raising its start to 5 must pull the end along, or the range would run
  // backwards.
  f.FromChanged("5");
  EXPECT_EQ(f.Until.Position, 5);
  // A single answer is queued and the first removal uses it up, so the second one below counts as
  // declined.
  prompts_.prompt_answers = {platform::TPromptAnswer::Yes};
  Port* p6 = Data().GetPort(5);
  EXPECT_TRUE(f.Remove(Data()));
  EXPECT_EQ(Data().PortCount(), 5);
  // Only port 5 was removed, so the former port 6 moves up to index 4.
  EXPECT_EQ(Data().GetPort(4), p6);

  f.FormShow(Data(), 5, 5);
  // The other direction: an end of 3 below the start of 5 pulls the start down to 3.
  f.UntilChanged("3");
  EXPECT_EQ(f.From.Position, 3);
  EXPECT_FALSE(f.Remove(Data()));  // declined: the dialog stays open
  EXPECT_EQ(Data().PortCount(), 5);
}

TEST_F(CommandsTest, RemoveObjectsOnAStatusObjectProposesObject2) {
  Commands();
  Devices(1);
  Data().SetSilent();
  Data().InsertObjects(0, nullptr, 1, 3);
  TremoveObjectForm f;
  std::string error;
  ASSERT_TRUE(f.FormShow(Data(), "1", "1", error));
  // Object 1 is the status object, which cannot be removed, so the fields start at 2. Of the four
  // objects three can go, hence the maximum of 3.
  EXPECT_EQ(f.FromObj.Position, 2);
  EXPECT_EQ(f.UntObj.Position, 2);
  EXPECT_EQ(f.CntObj.Max, 3);
  // An emptied field falls back to 2 and never offers the status object.
  f.FromObj.Type("");
  EXPECT_EQ(f.FromObj.Count(), 2);
  // A text that is no number makes FormShow answer false and put the reason in error.
  EXPECT_FALSE(f.FormShow(Data(), "", "", error));
  EXPECT_EQ(error, "'' is not a valid integer value");
}

TEST_F(CommandsTest, AddFormulasWithoutAChosenNumberTakeDefaults) {
  Commands();
  Data().SetSilent();
  Data().ClearFormulas();
  Data().SetSilent();
  Data().InsertFormulas(-1, -1, 2);
  TformulaAddForm f;
  f.FormShow(Data());
  EXPECT_TRUE(f.NumberEnabled);
  // No formula is chosen in the list. Turning the defaults off without choosing one must still add
  // the two formulas, giving 2 + 2.
  EXPECT_EQ(f.ListIndex, -1);
  f.ChooseDefault(false);
  f.NrToAdd.Type("2");
  f.Add(Data());
  EXPECT_EQ(Data().FormulaCount(), 4);
}

TEST_F(CommandsTest, RemoveFormulasByCount) {
  Commands();
  Data().SetSilent();
  Data().ClearFormulas();
  Data().SetSilent();
  Data().InsertFormulas(-1, -1, 5);
  TremoveFormulaForm f;
  f.FormShow(Data(), 2);
  // Starting at formula 2 of 5, numbers 2 to 5 can go, which makes 4.
  EXPECT_EQ(f.Count.Max, 4);
  // Switches from an end number to a count; the typed 2 then takes two formulas and leaves three.
  f.ChooseUntil(false);
  f.Count.Type("2");
  f.Remove(Data());
  EXPECT_EQ(Data().FormulaCount(), 3);
}

}  // namespace
}  // namespace setup
