/*
 * Checks the formula table at three levels: its row list, the grid cells that mirror the rows, and
 * the register image the rows are compiled into and loaded from. The fixture joins one image, one
 * parser, one table and a fake window, so an edit passes from a cell to its row and on to the
 * window's change counter. Most tests fill the rows directly, then perform one operation and
 * compare rows, cells, labels or registers. Grid rows count from 1 because row 0 holds the titles,
 * so grid row r shows Rows[r - 1]. The last tests load damaged programs and expect either decoded
 * text or ReadException1.
 */
#include "legacy/formula/qb1_formula_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "legacy/formula/qb1_formula_codegen.h"
#include "qb1_formula_fixture.h"

namespace legacy {
namespace {

using namespace qb1_test;

// Stands in for the window the table asks before it takes an edit. The two flags let a test refuse
// edits for one reason at a time, and marks counts change reports, so a test can tell an edit that
// changed something from one that was ignored.
struct FakeFormulaWindow : TQB1FormulaWindow {
  bool idle = true;
  bool shown = true;
  int marks = 0;
  bool QB1_Confirm_Idle() const override { return idle; }
  bool ObjectsShown() const override { return shown; }
  void MarkFormulasChanged() override { ++marks; }
};

class FormulaTableTest : public testing::Test {
 protected:
  // The links run both ways: the image gets the table's address and the table gets the image's and
  // the window's. Attaching in the constructor body is late enough for window_, which is declared
  // last, to exist already.
  FormulaTableTest() {
    image_.Attach(nullptr, nullptr, &table_);
    table_.Attach(&image_, &window_);
  }

  // The operator types into a cell.
  void Type(int column, int row, const std::string& text) {
    // The three calls follow the grid's own sequence: announce the edit, change the text, then
    // report it finished. Set_Cell alone leaves the row as it was; the refused edits below rely on
    // CellEdited deciding whether the text reaches the row.
    table_.BeforeEdit(column, row);
    table_.Set_Cell(column, row, text);
    table_.CellEdited(column, row);
  }
  // Writes the texts straight into the rows, past the edit path, so nothing is validated and the
  // window's mark count stays 0. FillGrid has to come last, since the cells do not follow a direct
  // change to Rows.
  void Formulas(const std::vector<std::string>& texts) {
    table_.SetCount(static_cast<int>(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) table_.Rows[i].Formula = texts[i];
    table_.FillGrid();
  }

  TQB1_class image_ = Formula_Image();
  // Must stay declared before table_, which is constructed from it; members are constructed in the
  // order of their declaration.
  rpn_class_type parser_;
  formula_class table_{parser_};
  FakeFormulaWindow window_;
};

// ------------------------------------------------------------------ rows

struct CountCase {
  const char* name;
  int asked;
  int rows;
  // Includes the title row and, for a table without formulas, one blank row: 5 formulas give 6
  // grid rows, but 0 formulas give 2 rather than 1.
  int grid_rows;
};

class FormulaCount : public FormulaTableTest, public testing::WithParamInterface<CountCase> {};

TEST_P(FormulaCount, IsClampedAndTheGridKeepsOneEmptyRow) {
  Formulas({"@5", "@6"});
  // Starts from two rows so that the cases cover growing and shrinking. A request for 25 is cut to
  // 20 and one for -3 is raised to 0; the edit field must then show the corrected number, not the
  // one asked for.
  table_.SetCount(GetParam().asked);
  EXPECT_EQ(table_.Count(), GetParam().rows);
  EXPECT_EQ(table_.Grid_Row_Count(), GetParam().grid_rows);
  EXPECT_EQ(table_.EditFormulaCount, std::to_string(GetParam().rows));
  if (GetParam().rows == 0) {
    for (int c = 1; c < Formula_Grid_Columns; ++c) EXPECT_EQ(table_.Cell(c, 1), "") << c;
  }
  if (GetParam().rows >= 2) {
    EXPECT_EQ(table_.Rows[1].Formula, "@6");  // rows that remain keep their texts
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FormulaCount,
                         testing::Values(CountCase{"above_twenty", 25, 20, 21}, CountCase{"negative", -3, 0, 2},
                                         CountCase{"within", 5, 5, 6}, CountCase{"fewer", 1, 1, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormulaTableTest, ANewRowIsDiWithEveryPortOn) {
  table_.SetCount(1);
  const formula_object& f = table_.Rows[0];
  EXPECT_EQ(f.FormulaType, 0);
  EXPECT_EQ(f.PortEnabled, (std::array<uint8_t, 4>{1, 1, 1, 1}));
  EXPECT_EQ(table_.Cell(formula_column::Type, 1), "DI");
  for (int c = formula_column::First_Port; c < formula_column::First_Port + 4; ++c) EXPECT_EQ(table_.Cell(c, 1), "Y");
}

struct InsertCase {
  const char* name;
  int rows;
  // Counts from 0 as Rows does, not as the grid does. Position 1 puts the new row at index 2, and
  // -1 puts it in front. In an empty table the position does not matter: 7 still gives index 0.
  int position;
  int inserted_at;  // -1: nothing inserted
};

class FormulaInsert : public FormulaTableTest, public testing::WithParamInterface<InsertCase> {};

TEST_P(FormulaInsert, GoesAfterThePositionOrNowhere) {
  std::vector<std::string> texts;
  for (int i = 0; i < GetParam().rows; ++i) texts.push_back("@" + std::to_string(i + 1));
  Formulas(texts);
  // A marker text: a successful insertion overwrites it with the new count, so finding it intact
  // shows that a refused insertion left the edit field alone too.
  table_.EditFormulaCount = "unchanged";
  table_.InsertFormula(GetParam().position);
  if (GetParam().inserted_at < 0) {
    EXPECT_EQ(table_.Count(), GetParam().rows);
    EXPECT_EQ(table_.EditFormulaCount, "unchanged");
    return;
  }
  ASSERT_EQ(table_.Count(), GetParam().rows + 1);
  EXPECT_EQ(table_.Rows[static_cast<size_t>(GetParam().inserted_at)].Formula, "");
  EXPECT_EQ(table_.EditFormulaCount, std::to_string(GetParam().rows + 1));
}

INSTANTIATE_TEST_SUITE_P(Table, FormulaInsert,
                         testing::Values(InsertCase{"after_a_row", 3, 1, 2}, InsertCase{"first", 3, -1, 0},
                                         InsertCase{"empty_table", 0, 7, 0}, InsertCase{"table_full", 20, 4, -1},
                                         InsertCase{"past_the_rows", 3, 3, -1}, InsertCase{"below_minus_one", 3, -2, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormulaTableTest, DeleteRemovesOnlyARowThatExists) {
  Formulas({"@1", "@2", "@3"});
  // With three rows the valid indexes are 0 to 2, so 3 is the first one past the end. Both refused
  // calls come before the valid one, which then proves that the table still works.
  table_.DeleteFormula(3);
  table_.DeleteFormula(-1);
  EXPECT_EQ(table_.Count(), 3);
  table_.DeleteFormula(1);
  ASSERT_EQ(table_.Count(), 2);
  EXPECT_EQ(table_.Rows[1].Formula, "@3");
  EXPECT_EQ(table_.Cell(formula_column::Formula, 2), "@3");
  EXPECT_EQ(table_.EditFormulaCount, "2");
}

// ------------------------------------------------------------------ grid

TEST_F(FormulaTableTest, GridHasFourteenTitledColumnsAndSilverDownlinkPorts) {
  ASSERT_EQ(Formula_Grid_Widths().size(), 14u);
  EXPECT_EQ(std::vector<int>(Formula_Grid_Widths().begin(), Formula_Grid_Widths().end()),
            (std::vector<int>{21, 70, 60, 35, 35, 20, 20, 20, 20, 60, 40, 40, 90, 180}));
  const std::vector<std::string> titles = {"",   "Type", "Deadband", "Min", "Max",   "",            "",
                                           "",   "",     "obj. addr. u.", "DO", "Alarm", "object name", "formula"};
  for (int c = 0; c < 14; ++c) EXPECT_EQ(table_.Cell(c, 0), titles[static_cast<size_t>(c)]) << c;
  // Protocol codes 1, 3 and 11 count as downlinks and 0 does not. The table reads them from the
  // image when it gives the colour, so port 2, in column 6, is the one white port cell.
  image_.PortProtocol = {1, 0, 3, 11};  // ports 1, 3 and 4 are downlinks
  Formulas({"@5"});
  EXPECT_EQ(table_.Cell_Colour(5, 1), TQB1Colour::Silver);
  EXPECT_EQ(table_.Cell_Colour(6, 1), TQB1Colour::White);
  EXPECT_EQ(table_.Cell_Colour(7, 1), TQB1Colour::Silver);
  EXPECT_EQ(table_.Cell_Colour(8, 1), TQB1Colour::Silver);
  EXPECT_EQ(table_.Cell(0, 1), "1");
}

struct EditCase {
  const char* name;
  int column;
  int row;
  std::string typed;
  std::string shown;
  // The number in the row afterwards, which can differ from the text shown: deadbands are held in
  // hundredths, so 1.23 is stored as 123.
  int64_t stored;
  bool marked;
};

// The field a column edits, as a number.
int64_t Field(const formula_object& f, int column) {
  using namespace formula_column;
  switch (column) {
    case Type: return f.FormulaType;
    case Deadband: return f.Deadband;
    case Min: return f.Min;
    case Max: return f.Max;
    case Address: return f.ObjAddrUp;
    case DO: return f.DO;
    case Alarm: return f.Alarm;
    default: return f.PortEnabled[static_cast<size_t>(column - First_Port)];
  }
}

class CellEdit : public FormulaTableTest, public testing::WithParamInterface<EditCase> {};

TEST_P(CellEdit, StoresWhatTheColumnTakesAndShowsWhatIsStored) {
  Formulas({"@5", "@6", "@7"});
  // Known non-zero values make a rejected edit visible, because the cell must return to them. They
  // also decide which cases count as unchanged: 1.5 typed over a deadband of 150 hundredths stores
  // the same number and marks nothing.
  for (formula_object& f : table_.Rows) {
    f.ObjAddrUp = 200;
    f.Min = 7;
    f.DO = 44;
    f.Deadband = 150;
  }
  // One port that is off lets the table cover both directions: typing Y there is a change, while
  // "yes" is not understood and leaves it off.
  table_.Rows[1].PortEnabled[1] = 0;
  table_.FillGrid();
  Type(GetParam().column, GetParam().row, GetParam().typed);
  EXPECT_EQ(table_.Cell(GetParam().column, GetParam().row), GetParam().shown);
  EXPECT_EQ(Field(table_.Rows[static_cast<size_t>(GetParam().row - 1)], GetParam().column), GetParam().stored);
  EXPECT_EQ(window_.marks, GetParam().marked ? 1 : 0);
}

// "+" takes the address of the row above plus one, 200 + 1 = 201, and does nothing in the first
// row. Numbers wrap to their field: 70000 - 65536 = 4464, and -0.01 becomes -1 hundredth, or
// 65535. 0.125 is 12.5 hundredths and rounds to the even 12. DO is compared by its low byte: 300
// is 0x12C, whose low byte 0x2C equals the stored 44, so it is dropped, while 301 differs and is
// stored whole.
INSTANTIATE_TEST_SUITE_P(
    Table, CellEdit,
    testing::Values(
        EditCase{"address_plus_one_above", 9, 3, "+", "201", 201, true},
        EditCase{"address_cut_to_24_bits", 9, 2, "16777217", "1", 1, true},
        EditCase{"address_plus_in_the_first_row", 9, 1, "+", "200", 200, false},
        EditCase{"letter_in_min", 3, 2, "q", "7", 7, false},
        EditCase{"min_negative_wraps", 3, 2, "-1", "65535", 65535, true},
        EditCase{"max_wraps_at_65536", 4, 1, "70000", "4464", 4464, true},
        EditCase{"deadband_hundredths", 2, 1, "1.234", "1.23", 123, true},
        EditCase{"deadband_comma", 2, 1, "1,234", "1.23", 123, true},
        EditCase{"deadband_half_to_even", 2, 1, "0.125", "0.12", 12, true},
        EditCase{"deadband_not_a_number", 2, 1, "abc", "0.00", 0, true},
        EditCase{"deadband_negative_wraps", 2, 1, "-0.01", "655.35", 65535, true},
        EditCase{"deadband_unchanged", 2, 1, "1.5", "1.50", 150, false},
        EditCase{"do_same_low_byte", 10, 1, "300", "44", 44, false},
        EditCase{"do_new_low_byte", 10, 1, "301", "301", 301, true},
        EditCase{"alarm_hex", 11, 1, "$1F", "31", 31, true},
        EditCase{"port_off_in_any_case", 5, 1, "n", "N", 0, true},
        EditCase{"port_on", 6, 2, "Y", "Y", 1, true},
        EditCase{"port_already_on", 7, 1, "y", "Y", 1, false},
        EditCase{"port_other_text", 6, 2, "yes", "N", 0, false},
        EditCase{"type_in_any_case", 1, 1, "ai32float", "AI32FLOAT", 3, true},
        EditCase{"type_unknown", 1, 1, "AI64", "DI", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each refusal is tried with the other condition fulfilled, so both are shown to be needed. The
// single mark at the end belongs to the accepted object name; the two refused edits add none.
TEST_F(FormulaTableTest, EditsAreTakenOnlyWhileIdleWithObjectsShown) {
  Formulas({"@5"});
  window_.idle = false;
  Type(formula_column::Min, 1, "9");
  EXPECT_EQ(table_.Rows[0].Min, 0);
  window_.idle = true;
  window_.shown = false;
  Type(formula_column::Formula, 1, "@6");
  EXPECT_EQ(table_.Rows[0].Formula, "@5");
  window_.shown = true;
  Type(formula_column::Object_Name, 1, "Sum of feeders");
  EXPECT_EQ(table_.Rows[0].ObjectName, "Sum of feeders");
  EXPECT_EQ(window_.marks, 1);
}

// With no formulas the grid still draws one blank row, and that row has no entry in Rows behind
// it. The text typed there must be wiped instead of creating a formula or indexing the empty list.
TEST_F(FormulaTableTest, TheEmptyTablesRowTakesNothing) {
  Type(formula_column::Formula, 1, "@5");
  EXPECT_EQ(table_.Count(), 0);
  EXPECT_EQ(table_.Cell(formula_column::Formula, 1), "");
}

// Follows the type chooser through its states: entering the type column shows the button for that
// row, opening drops the list with the row's current type selected, and choosing stores the item,
// marks the change and hides the list again. Entering another column, or the type column while the
// window is not idle, leaves the button hidden.
TEST_F(FormulaTableTest, TypeListOpensOnColumnOneAndChoosingStoresTheType) {
  Formulas({"@5", "@6"});
  table_.BeforeEdit(formula_column::Min, 1);
  EXPECT_FALSE(table_.BitBtn4_Visible);
  table_.BeforeEdit(formula_column::Type, 2);
  EXPECT_TRUE(table_.BitBtn4_Visible);
  EXPECT_EQ(table_.BitBtn4_Row, 2);
  table_.Open_Type_List(formula_column::Type, 2);
  EXPECT_TRUE(table_.ComboFormula_Dropped);
  EXPECT_EQ(table_.ComboFormula_ItemIndex, 0);
  table_.Select_Type_Item(1);
  table_.TypeChosen();
  EXPECT_EQ(table_.Rows[1].FormulaType, 1);
  EXPECT_EQ(table_.Cell(formula_column::Type, 2), "DI_DOUBLE");
  EXPECT_EQ(window_.marks, 1);
  EXPECT_FALSE(table_.ComboFormula_Visible);
  // Without a selection the first item is taken.
  table_.Open_Type_List(formula_column::Type, 2);
  table_.Select_Type_Item(-1);
  table_.TypeChosen();
  EXPECT_EQ(table_.Rows[1].FormulaType, 0);
  window_.idle = false;
  table_.BeforeEdit(formula_column::Type, 2);
  EXPECT_FALSE(table_.BitBtn4_Visible);
}

// ------------------------------------------------------------ validation

TEST_F(FormulaTableTest, FormulaEditValidatesEveryRowAndColoursTheEditedCell) {
  Formulas({"", "@6"});
  Type(formula_column::Formula, 1, "@5+@6");
  EXPECT_EQ(table_.Label24, "Validation (1):");
  EXPECT_EQ(table_.Label_formula_result, "@5+@6");
  EXPECT_EQ(table_.Label26, "-");
  // Two operands need two instructions: the first loads @5 and the second adds @6 in one step.
  EXPECT_EQ(table_.Rows[0].CodeCount, 2);
  EXPECT_EQ(table_.Cell_Colour(formula_column::Formula, 1), TQB1Colour::White);

  // A formula that does not parse is still stored and still counts as a change, which is why the
  // marks reach 3 at the end. It keeps no code, so its CodeCount drops to 0.
  Type(formula_column::Formula, 2, "@6+");
  EXPECT_EQ(table_.Label24, "Validation (2):");
  EXPECT_EQ(table_.Label_formula_result, "Error: Parse error! ");
  EXPECT_EQ(table_.Label26, "Incorrect formula #2 !");
  EXPECT_EQ(table_.Rows[1].CodeCount, 0);
  EXPECT_EQ(table_.Cell_Colour(formula_column::Formula, 2), TQB1Colour::LightRed);

  // An empty formula is incorrect, but not in error.
  Type(formula_column::Formula, 2, "");
  EXPECT_EQ(table_.Label_formula_result, "");
  EXPECT_EQ(table_.Label26, "Incorrect formula #2 !");
  EXPECT_EQ(table_.Cell_Colour(formula_column::Formula, 2), TQB1Colour::White);
  EXPECT_EQ(window_.marks, 3);
}

// The limit applies to the sum over the rows, not to one formula. Nine rows of 20 plus one
// instruction make 181 and raise the warning; emptying the tenth row gives exactly 180, which is
// still accepted.
TEST_F(FormulaTableTest, MoreThanOneHundredAndEightyInstructionsAreWarnedAbout) {
  std::string twenty = "@5";
  for (int i = 1; i < 20; ++i) twenty += "+@5";  // 20 instructions
  Formulas(std::vector<std::string>(10, twenty));
  Type(formula_column::Formula, 10, "@5");  // 9 x 20 + 1
  EXPECT_TRUE(table_.Label12_Visible);
  Type(formula_column::Formula, 10, "");  // 180
  EXPECT_FALSE(table_.Label12_Visible);
}

// ------------------------------------------------------------ the image

TEST_F(FormulaTableTest, CompileToRegistersWritesTheRecordsTheProgramsAndTheMarks) {
  // The first two formulas compile to two instructions each. The third yields no program against
  // this image, so it adds a record but no instructions.
  Formulas({"@5*0.5", "2*@5", "@9"});
  formula_object& a = table_.Rows[0];
  a.FormulaType = 2;  // AI16, code 1
  a.PortEnabled = {1, 0, 1, 1};
  a.ObjAddrUp = 0x012345;
  a.DO = 0x1FF;
  a.Alarm = 2;
  a.Min = 10;
  a.Max = 500;
  formula_object& b = table_.Rows[1];
  b.FormulaType = 1;  // DI_DOUBLE, code 6
  b.PortEnabled = {0, 0, 0, 0};
  b.ObjAddrUp = 7;
  b.DO = 3;
  b.Alarm = 0x1234;
  b.Max = 65535;
  const int32_t f = table_.FirstFormulaRegister();
  // 80 leading registers, 8 for each of 10 devices and 8 for each of 20 objects put the formula
  // area at register 320.
  ASSERT_EQ(f, 80 + 80 + 8 * 20);
  // What the table does not write stays.
  Set(image_, f + 0, 0xAAAA);
  Set(image_, f + 5, 0xBBBB);
  Set(image_, f + 3, 0xCC00);
  Set(image_, f + 8 + 1, 0xF000);
  Set(image_, Record(image_, 0, 7) + 1, 0x8001);  // a stale mark on @7

  // The return value is the register just past the last program: three records of 8 and four
  // instructions of 3 registers.
  EXPECT_EQ(table_.CompileToRegisters(), f + 24 + 12);
  // In a record's second register the low byte is the type code and the high byte flags ports that
  // are off, so four disabled ports give 0x0F. The fifth register packs the low bytes of Alarm and
  // DO: 0x1234 and 3 become 0x3403. Maximum comes before minimum. An instruction is its code with
  // the formula number in the low bits, then a 32-bit operand with the low word first: 0.5 is
  // 0x3F000000, stored as 0, 0x3F00.
  const std::vector<uint16_t> expected = {
      0xAAAA, 0x0101, 0x2345, 0xCC01, 0x02FF, 0xBBBB, 500,    10,      // formula 1
      0,      0x0F06, 7,      0,      0x3403, 0,      0xFFFF, 0,       // formula 2
      0,      0,      0,      0,      0,      0,      0,      0,       // formula 3
      0x0001, 5,      0,      0x4401, 0,      0x3F00,                  // 1: load @5, * 0.5
      0x4002, 0,      0x4000, 0x0402, 5,      0};                      // 2: load 2.0, * @5
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(image_.PeekRegister(f + static_cast<int32_t>(i)), expected[i]) << "register F + " << i;
  // Registers 9 and 10 hold the number of formulas and the total number of instructions; loading
  // depends on both.
  EXPECT_EQ(image_.PeekRegister(9), 3);
  EXPECT_EQ(image_.PeekRegister(10), 4);
  EXPECT_EQ(table_.Rows[2].CodeCount, 0);
  // Bit 15 on @5 alone, and on the other object holding address 5, which
  // the devices resolve to the first.
  for (int d = 0; d < image_.Device_Count(); ++d)
    for (int32_t row = 0; row < image_.Devices[static_cast<size_t>(d)].ObjectCount; ++row) {
      const bool used = (d == 0 && row == 5) || (d == 1 && row == 3);
      EXPECT_EQ((image_.PeekRegister(Record(image_, d, row) + 1) & 0x8000) != 0, used) << d << "/" << row;
    }
  EXPECT_EQ(image_.PeekRegister(Record(image_, 0, 7) + 1), 0x0001);  // its type stays
}

TEST_F(FormulaTableTest, ObjectsReadPastTheEightHundredthOperandAreMarkedToo) {
  // 20 formulas of 41 object operands: 820 operands in all, and @7 only
  // in the very last place.
  std::string forty_one = "@5";
  for (int i = 1; i < 41; ++i) forty_one += "+@6";
  std::vector<std::string> texts(20, forty_one);
  // Replaces the final "@6", so that @7 is operand 820 and nowhere else. Had marking stopped after
  // 800 operands, object 7 would stay unmarked.
  texts.back().replace(texts.back().size() - 2, 2, "@7");
  Formulas(texts);
  table_.CompileToRegisters();
  EXPECT_EQ(image_.PeekRegister(10), 20 * 41);
  for (int row : {5, 6, 7}) EXPECT_NE(image_.PeekRegister(Record(image_, 0, row) + 1) & 0x8000, 0) << row;
  EXPECT_EQ(image_.PeekRegister(Record(image_, 0, 4) + 1) & 0x8000, 0);
}

TEST_F(FormulaTableTest, LoadFromRegistersGivesTheRowsBackAndKeepsRowsWithoutProgram) {
  Formulas({"@5*0.5", "2*@5", "@9"});
  table_.Rows[0].FormulaType = 3;
  table_.Rows[0].PortEnabled = {0, 1, 0, 1};
  // 70000 is 0x11170 and does not fit 16 bits, so the round trip has to join the low register with
  // the high byte kept in another one.
  table_.Rows[0].ObjAddrUp = 70000;
  table_.Rows[1].DO = 0x1FF;
  table_.Rows[1].Alarm = 9;
  table_.Rows[1].Min = 1;
  table_.Rows[1].Max = 2;
  table_.CompileToRegisters();

  // A second table with no window reads the same image, so what it shows can only have come from
  // the registers. Its third row is filled beforehand because formula 3 has no instructions there,
  // and loading must leave that row's text and code count as they are.
  formula_class loaded(parser_);
  loaded.Attach(&image_, nullptr);
  loaded.SetCount(3);
  loaded.Rows[2].Formula = "kept";
  loaded.Rows[2].CodeCount = 9;
  loaded.LoadFromRegisters();
  ASSERT_EQ(loaded.Count(), 3);
  EXPECT_EQ(loaded.Rows[0].Formula, "@5*0.5");
  EXPECT_EQ(loaded.Rows[0].CodeCount, 2);
  EXPECT_EQ(loaded.Rows[0].FormulaType, 3);
  EXPECT_EQ(loaded.Rows[0].PortEnabled, (std::array<uint8_t, 4>{0, 1, 0, 1}));
  EXPECT_EQ(loaded.Rows[0].ObjAddrUp, 70000);
  EXPECT_EQ(loaded.Rows[1].Formula, "2*@5");
  EXPECT_EQ(loaded.Rows[1].DO, 0xFF);  // a byte on the device
  EXPECT_EQ(loaded.Rows[1].Alarm, 9);
  EXPECT_EQ(loaded.Rows[1].Min, 1);
  EXPECT_EQ(loaded.Rows[1].Max, 2);
  EXPECT_EQ(loaded.Rows[2].Formula, "kept");
  EXPECT_EQ(loaded.Rows[2].CodeCount, 9);
  EXPECT_EQ(loaded.Cell(formula_column::Formula, 2), "2*@5");

  // Compiled again from what was loaded, the image is the same.
  const std::vector<uint16_t> first = image_.Registers;
  loaded.CompileToRegisters();
  EXPECT_EQ(image_.Registers, first);
}

struct DamagedArea {
  const char* name;
  std::vector<uint16_t> instructions;  // triples after the records
  // Set independently of how many triples are present, so a case can claim more instructions than
  // the image holds.
  uint16_t total;                      // register 10
  std::vector<std::string> formulas;   // of rows 1..2 afterwards
};

class DamagedFormulaArea : public FormulaTableTest, public testing::WithParamInterface<DamagedArea> {};

TEST_P(DamagedFormulaArea, RebuildsWhatDecodesAndReportsTheRest) {
  Formulas({"before 1", "before 2"});
  // Two records of 8 registers come first, so the programs start 16 registers into the formula
  // area. Cutting the image there removes whatever followed, and the writes below grow it again by
  // exactly the given instructions.
  const int32_t c = table_.FirstFormulaRegister() + 16;
  Set(image_, 9, 2);
  Set(image_, 10, GetParam().total);
  image_.Registers.resize(static_cast<size_t>(c));
  for (size_t i = 0; i < GetParam().instructions.size(); ++i)
    Set(image_, c + static_cast<int32_t>(i), GetParam().instructions[i]);
  // The exception does not undo the load: rows decoded before or after the bad program keep their
  // new text, and rows that were not reached keep the old one.
  EXPECT_THROW(table_.LoadFromRegisters(), ReadException1);
  EXPECT_EQ(table_.Rows[0].Formula, GetParam().formulas[0]);
  EXPECT_EQ(table_.Rows[1].Formula, GetParam().formulas[1]);
}

// Loads of @5 and stores into AuxReg 0 by turns: each part decodes,
// only the length is wrong.
std::vector<uint16_t> Long_Program(int instructions) {
  std::vector<uint16_t> words;
  for (int k = 0; k < instructions; ++k) {
    if (k % 2 == 0)
      words.insert(words.end(), {0x0001, 5, 0});
    else
      words.insert(words.end(), {0x8101, 0, 0});
  }
  return words;
}

// A formula number outside 1 to 2 ends the decoding, so the later instruction for formula 1 is not
// added to "@5". A bad operand spoils just its own formula: row 1 gets the error and row 2 still
// decodes to "@6". With a claimed total of 60000 the last program runs past the image, so the
// error lands in row 2.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedFormulaArea,
    testing::Values(
        // Formula 1's load of @5, then a formula numbered above the rows.
        DamagedArea{"number_above_the_rows", {0x0001, 5, 0, 0x0005, 6, 0, 0x0001, 6, 0}, 3, {"@5", "before 2"}},
        DamagedArea{"number_zero_first", {0x0000, 5, 0, 0x0001, 6, 0}, 2, {"before 1", "before 2"}},
        DamagedArea{"aux_register_out_of_range", {0x0001, 5, 0, 0xC201, 9, 0, 0x0002, 6, 0}, 3,
                    {"Error: AuxReg 9 out of range!", "@6"}},
        DamagedArea{"count_past_the_image", {0x0001, 5, 0, 0x0002, 6, 0}, 60000,
                    {"@5", "Error: Program past the end of the image!"}},
        DamagedArea{"program_past_800_instructions", Long_Program(801), 801, {"Error: Formula too long!", "before 2"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormulaTableTest, RandomDamageToACompiledImageIsAlwaysDecodedOrReported) {
  Formulas({"(@5+@6)*(@5-@6)", "not @1 and @2", "sqr(@7)/3.75", "@1000-(_1 xor @3)"});
  const int32_t end = table_.CompileToRegisters();
  const TQB1_class compiled = image_;
  // The fixed seed repeats the same damage on each run, so a failing round can be reproduced.
  std::mt19937 random(20117);
  const int32_t first = table_.FirstFormulaRegister();
  for (int round = 0; round < 3000; ++round) {
    // Restores the image in place, which keeps the address the table holds valid. The table's rows
    // are not reset, so a round starts with whatever the previous one left in them.
    image_ = compiled;
    const int hits = 1 + static_cast<int>(random() % 6);
    for (int h = 0; h < hits; ++h) {
      // About one hit in eight goes to the counts in registers 9 and 10, which a uniform choice
      // over the image would rarely reach; the others fall within the records and programs.
      const int32_t at = random() % 8 == 0 ? 9 + static_cast<int32_t>(random() % 2)
                                           : first + static_cast<int32_t>(random() % static_cast<uint32_t>(end - first));
      Set(image_, at, static_cast<uint16_t>(random()));
    }
    // ReadException1 is the one failure allowed here. Another exception type would escape the loop
    // and fail the test.
    try {
      table_.LoadFromRegisters();
    } catch (const ReadException1&) {
    }
    ASSERT_LE(table_.Count(), QB1_Max_Formulas);
    for (const formula_object& f : table_.Rows)
      ASSERT_LE(f.Formula.size(), 20000u);  // bounded by the lists
  }
}

}  // namespace
}  // namespace legacy
