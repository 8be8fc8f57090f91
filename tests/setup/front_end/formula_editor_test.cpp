/*
 * Tests the formula dialog from its text parser up to the call that stores an edited formula. The
 * two parsing functions are checked on bare strings. The other tests open a product through
 * Fixture, which lays down objects at addresses 12 and 3, and then drive the form with SetFormula,
 * FormShow, clicks and key releases. What the form made of the text is read from its public Table,
 * Marks, Refs and counters. FormulaHelpForm hands out one form that keeps its state between calls,
 * so the fixture releases it after each test.
 */
#include "setup/front_end/formula_editor.h"

#include <gtest/gtest.h>

#include "editors_fixture.h"
#include "setup/model/device.h"
#include "setup/model/setup_data.h"

namespace setup {
namespace {

// A position is the index of the "@" itself. In "@@7" the first "@" has no digit behind it, so the
// reference starts at 1. 2147483648 is one past the 32-bit limit and is dropped without ending the
// scan: "@1" behind it is still found at 12.
TEST(FormulaReferences, DigitsAfterAtWithinThirtyTwoBits) {
  struct Case {
    const char* text;
    std::vector<std::pair<int32_t, int32_t>> refs;  // address, position
  } cases[] = {{"", {}},
               {"@12+@3", {{12, 0}, {3, 4}}},
               {"@ 5 + @x", {}},
               {"@@7", {{7, 1}}},
               {"@2147483647", {{2147483647, 0}}},
               {"@2147483648+@1", {{1, 12}}},
               {"(@99999999999999999999)", {}}};
  for (const auto& c : cases) {
    std::vector<std::pair<int32_t, int32_t>> got;
    for (const auto& r : ParseFormulaReferences(c.text)) got.emplace_back(r.Address, r.Position);
    EXPECT_EQ(got, c.refs) << c.text;
  }
}

TEST(FormulaReferences, LineBreaksOfEveryKindAreTakenOut) {
  // The three-byte sequences must go whole, since a single byte left over would make the strings
  // differ.
  EXPECT_EQ(StripLineBreaks("@1+\r\n@2\n+@3\r+\xE2\x80\xA9@4\xE2\x80\xA8"), "@1+@2+@3+@4");
}

class FormulaEditor : public EditorsTest {
 protected:
  // Runs ahead of the base destructors, so the form is gone before the main form maker is cleared
  // and the program destroyed.
  ~FormulaEditor() override { ReleaseFormulaHelpForm(); }
  TGWSetupData& Fixture() {
    TGWSetupData& s = OpenBound("QB4x");
    // Only what the opened product lacks is added, until the first device has the two objects
    // named below.
    if (s.DeviceCount() == 0) s.InsertDevices(-1, false, 0, 1);
    while (s.GetDevice(0)->ObjectCount() < 2) s.InsertObjects(0, nullptr, 0, 1);
    s.GetDevice(0)->SetComment("Feeder");
    // GetObject counts from zero and the table from one, so address 12 is listed as device 1,
    // object 1 and address 3 as object 2.
    s.GetObject(0, 0)->SetObjAddrUp(12);
    s.GetObject(0, 0)->SetComment("Current");
    s.GetObject(0, 1)->SetObjAddrUp(3);
    s.GetObject(0, 1)->SetComment("Voltage");
    return s;
  }
};

TEST_F(FormulaEditor, EmptyFormulaGivesOneEmptyRowAndNoMarks) {
  Fixture();
  TFormulaHelpForm& f = FormulaHelpForm();
  // Another text goes in first, so the blank row below comes from emptying the formula and not
  // from the form's starting state.
  f.SetFormula("x");
  f.SetFormula("");
  ASSERT_EQ(f.Table.size(), 2u);
  EXPECT_EQ(f.Table[0], (std::array<std::string, 5>{"", "Dev", "Obj", "Dev. Comment", "Obj. Comment"}));
  EXPECT_EQ(f.Table[1], (std::array<std::string, 5>{}));
  f.FormShow();
  for (const auto& m : f.Marks) EXPECT_FALSE(m.BoldUnderline);
}

TEST_F(FormulaEditor, ReferencesListedWithTheirObjectsAndUnknownOnesRed) {
  Fixture();
  TFormulaHelpForm& f = FormulaHelpForm();
  f.SetFormula("@12+@12*@777777");
  // The header and three references: the repeated @12 gets a row of its own each time.
  ASSERT_EQ(f.Table.size(), 4u);
  EXPECT_EQ(f.Table[1], (std::array<std::string, 5>{"@12", "1", "1", "Feeder", "Current"}));
  EXPECT_EQ(f.Table[2], f.Table[1]);
  EXPECT_EQ(f.Table[3][1], "--");
  EXPECT_EQ(f.Table[3][2], "");
  f.FormShow();
  EXPECT_EQ(f.SelectedRef, 0);
  // A mark holds start, length, bold underline and red. The selected "@12" covers 0 to 2;
  // "@777777" starts at 8, behind the eight characters of "@12+@12*".
  EXPECT_NE(std::find(f.Marks.begin(), f.Marks.end(), TFormulaMark{0, 3, true, false}), f.Marks.end());
  EXPECT_NE(std::find(f.Marks.begin(), f.Marks.end(), TFormulaMark{8, 7, false, true}), f.Marks.end());
}

TEST_F(FormulaEditor, CaretChoosesTheReference) {
  Fixture();
  TFormulaHelpForm& f = FormulaHelpForm();
  f.SetFormula("@12+@3");
  f.FormShow();
  // Caret 3 touches the end of "@12" and still belongs to it, while 4 is the start of "@3". A
  // caret past the end, such as 99, falls to the last reference.
  struct Case {
    int caret, ref;
  } cases[] = {{3, 0}, {4, 1}, {6, 1}, {0, 0}, {99, 1}};
  for (const auto& c : cases) {
    // The click answers a table row, one more than the reference index because row 0 is the
    // header.
    EXPECT_EQ(f.ClickAt(c.caret), c.ref + 1) << c.caret;
    EXPECT_EQ(f.SelectedRef, c.ref) << c.caret;
  }
  f.SelectRow(1);
  EXPECT_EQ(f.SelectedRef, 0);
  EXPECT_EQ(f.Table[2], (std::array<std::string, 5>{"@3", "1", "2", "Feeder", "Voltage"}));
}

TEST_F(FormulaEditor, BuiltInLyvObjectAndFormulaRows) {
  TGWSetupData& s = Fixture();
  // Index 4 counts from zero and is listed as object "5".
  const Objekt* e1 = s.GetSpecialObject(1, 4);
  ASSERT_NE(e1, nullptr);
  const_cast<Objekt*>(e1)->SetObjAddrUp(91005);
  const_cast<Objekt*>(e1)->SetComment("E1 input 5");
  s.GetSpecialDevice4Object(1)->SetObjAddrUp(91081);
  TFormulaHelpForm& f = FormulaHelpForm();
  f.SetFormula("@91005+@91081");
  EXPECT_EQ(f.Table[1], (std::array<std::string, 5>{"@91005", "Lyv IO E1", "5", "-", "E1 input 5"}));
  // The fifth built-in device's objects are also in the Lyv-A list; the
  // lookup may find either entry.
  const std::string m = f.Table[2][1] + "/" + f.Table[2][2];
  EXPECT_TRUE(m == "Lyv IO M/22" || m == "Lyv-A IO/22") << m;
}

TEST_F(FormulaEditor, ParseErrorMarkedAndClampedToTheText) {
  Fixture();
  TFormulaHelpForm& f = FormulaHelpForm();
  f.SetFormula("@12+(@3");
  ASSERT_GT(f.ErrorPos, 0) << f.ErrorText;
  EXPECT_EQ(f.Label_Error, f.ErrorText);
  for (const auto& m : f.Marks) {
    EXPECT_GE(m.Start, 0);
    // The text has seven characters, so a mark may end at 7 but not behind it.
    EXPECT_LE(m.Start + m.Length, 7);
  }
  EXPECT_TRUE(std::any_of(f.Marks.begin(), f.Marks.end(), [](const TFormulaMark& m) { return m.Red; }));
  f.SetFormula("@12");
  EXPECT_TRUE(f.Label_Error.empty()) << f.Label_Error;
}

TEST_F(FormulaEditor, AKeyThatChangesNothingDoesNoWork) {
  Fixture();
  TFormulaHelpForm& f = FormulaHelpForm();
  f.SetFormula("@12");
  // Taken after the first SetFormula, so only the work of the key releases is counted.
  const int compiles = f.CompileCount;
  const int builds = f.TableBuildCount;
  f.KeyReleased("@12");
  EXPECT_EQ(f.CompileCount, compiles);
  EXPECT_EQ(f.TableBuildCount, builds);
  f.KeyReleased("@12+@3");
  EXPECT_EQ(f.CompileCount, compiles + 1);
  EXPECT_EQ(f.Refs.size(), 2u);
}

TEST_F(FormulaEditor, TableRebuiltAfterNew) {
  Fixture().GetObject(0, 0)->SetObjAddrUp(4242);
  TFormulaHelpForm& f = FormulaHelpForm();
  f.SetFormula("@4242");
  EXPECT_EQ(f.Table[1][1], "1");
  // New resets the configuration without any change event: the table
  // must not keep the old object.
  program_->Modified = false;
  program_->New();
  // The address must really be gone, or the "--" below would prove nothing.
  ASSERT_FALSE(program_->SetupData->ObjAddrUpUsed(4242));
  // Sets a different text in between, so "@4242" comes back as a change and not as a repeat.
  f.SetFormula("@3");
  f.SetFormula("@4242");
  EXPECT_EQ(f.Table[1][1], "--");
}

TEST_F(FormulaEditor, EditFormulaStoresTheTextWithoutLineBreaks) {
  TGWSetupData& s = Fixture();
  s.InsertFormulas(-1, 0, 1);
  s.GetFormulaFrm(0)->Formula = "@12";
  // Plays the user: the text typed here is what EditFormula finds when the dialog closes.
  FormulaHelpForm().RunModal = [](TFormulaHelpForm& f) { f.KeyReleased("@12\r\n+@3"); };
  const int before = program_->ChangeCount;
  EXPECT_TRUE(EditFormula(0));
  EXPECT_EQ(s.GetFormulaFrm(0)->Formula, "@12+@3");
  EXPECT_EQ(program_->ChangeCount, before + 1);
  // With no hook nothing is typed, so EditFormula answers false and the change count stays.
  FormulaHelpForm().RunModal = {};
  EXPECT_FALSE(EditFormula(0));
  EXPECT_EQ(program_->ChangeCount, before + 1);
}

}  // namespace
}  // namespace setup
