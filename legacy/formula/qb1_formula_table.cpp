/*
 * Keeps a table of formula rows, shows it as a grid of text cells and moves it into and out of the
 * register image. Edits pass through the cells: Set_Cell places text, CellEdited turns it into the
 * row's stored value and reports a change to the window, and a formula edit compiles the table
 * through Validate. CompileToRegisters writes the rows, then their instructions, then the marks on
 * the objects read; LoadFromRegisters walks the same layout back. Rows count from 0 and grid rows
 * from 1, because grid row 0 holds the titles. Without an attached image both transfers return at
 * once.
 */
#include "legacy/formula/qb1_formula_table.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_set>

#include "legacy/formula/qb1_formula_codegen.h"
#include "legacy/formula/qb1_register_image.h"
#include "platform/number_text.h"
#include "platform/plain_text.h"

namespace legacy {

namespace {

constexpr int kWidths[Formula_Grid_Columns] = {21, 70, 60, 35, 35, 20, 20, 20, 20, 60, 40, 40, 90, 180};
constexpr const char* kTitles[Formula_Grid_Columns] = {
    "", "Type", "Deadband", "Min", "Max", "", "", "", "", "obj. addr. u.", "DO", "Alarm", "object name", "formula"};
// The position in this list is the FormulaType a row stores, so the order must match kTypeCodes
// entry by entry.
constexpr const char* kTypes[] = {"DI", "DI_DOUBLE", "AI16", "AI32FLOAT"};
// The device's code for each item of kTypes: item 1, DI_DOUBLE, is written to the image as 6, and
// item 2, AI16, as 1.
constexpr int kTypeCodes[] = {0, 6, 1, 2};
// The image's port flags: a set bit keeps the result from that port;
// port 1 is bit 3.
constexpr uint16_t kPortFlag[4] = {1u << 3, 1u << 0, 1u << 1, 1u << 2};
constexpr int32_t kAddressMask = 0xFFFFFF;

uint8_t g_ignored = 0;

// The remainder of a negative number is negative in C++, hence the second step: -1 gives -1, then
// 65535, while 65536 gives 0.
int32_t Modulo_65536(int64_t value) { return static_cast<int32_t>(((value % 65536) + 65536) % 65536); }

}  // namespace

std::span<const int> Formula_Grid_Widths() { return kWidths; }
std::span<const char* const> Formula_Grid_Titles() { return kTitles; }
std::span<const char* const> Formula_Type_Items() { return kTypes; }

// An item outside the list yields 0, which is also the code of item 0.
int Formula_Type_Code(int item) { return item >= 0 && item < 4 ? kTypeCodes[item] : 0; }

// Inverse of Formula_Type_Code; -1 tells the loader that the code belongs to no item.
int Formula_Type_Item(int code) {
  for (int i = 0; i < 4; ++i)
    if (kTypeCodes[i] == code) return i;
  return -1;
}

formula_class::formula_class(rpn_class_type& parser) : parser_(parser) {
  SetupGrid();
  UpdateRowCount();
}

// Only the pointers change here. Rows, cells and port colours stay as they were until a later call
// such as FillGrid or LoadFromRegisters.
void formula_class::Attach(TQB1_class* image, TQB1FormulaWindow* window) {
  image_ = image;
  window_ = window;
}

// Each call builds a new lookup from the image, so callers that compile many formulas take one and
// pass it along.
TQB1ObjectLookup formula_class::Objects() const { return image_ ? TQB1ObjectLookup(*image_) : TQB1ObjectLookup(); }

void formula_class::Mark_Changed() {
  if (window_) window_->MarkFormulasChanged();
}

bool formula_class::Idle_And_Shown() const {
  // Without a window around it the page takes every edit.
  return !window_ || (window_->QB1_Confirm_Idle() && window_->ObjectsShown());
}

// ------------------------------------------------------------------ rows

void formula_class::SetCount(int n) {
  // A count from a register or an edit is brought into range rather than refused, so Count()
  // afterwards may differ from the number asked for.
  n = std::clamp(n, 0, QB1_Max_Formulas);
  if (n > Count()) {
    Rows.resize(static_cast<size_t>(n));
    FillGrid();
  } else {
    // Shrinking drops rows from the end only. The cells of the remaining rows are still right, so
    // no refill is needed.
    Rows.resize(static_cast<size_t>(n));
  }
  UpdateRowCount();
  EditFormulaCount = std::to_string(Count());
}

void formula_class::InsertFormula(int position) {
  if (Count() >= QB1_Max_Formulas) return;
  // In an empty table any position means the first row; otherwise the range check below would
  // refuse position 0.
  if (Count() == 0) position = -1;
  // The new row goes after `position`: -1 puts it first.
  if (position < -1 || position >= Count()) return;
  Rows.insert(Rows.begin() + (position + 1), formula_object{});
  // Every row behind the new one has moved down by one, so numbers and texts are written again for
  // the whole grid.
  FillGrid();
  EditFormulaCount = std::to_string(Count());
}

void formula_class::DeleteFormula(int index) {
  if (index < 0 || index >= Count()) return;
  Rows.erase(Rows.begin() + index);
  FillGrid();
  EditFormulaCount = std::to_string(Count());
}

// ------------------------------------------------------------------ grid

void formula_class::UpdateRowCount() {
  // One title row plus the formulas, but at least one row under the titles: no formulas give 2
  // grid rows, five give 6.
  const size_t rows = static_cast<size_t>(std::max(Count() + 1, 2));
  cells_.resize(rows);
  // The white array only fills rows that are added; rows already present keep their colours.
  colours_.resize(rows, [] {
    std::array<TQB1Colour, Formula_Grid_Columns> white;
    white.fill(TQB1Colour::White);
    return white;
  }());
  if (Count() == 0)
    for (int c = 1; c < Formula_Grid_Columns; ++c) cells_[1][static_cast<size_t>(c)].clear();
}

void formula_class::SetupGrid() {
  // The title row must exist before it is written, and the constructor calls this while the grid
  // may still be empty.
  if (cells_.empty()) UpdateRowCount();
  for (int c = 0; c < Formula_Grid_Columns; ++c) cells_[0][static_cast<size_t>(c)] = kTitles[c];
}

// Integer arithmetic throughout: -1234 becomes "-12.34" and 5 becomes "0.05". The value is widened
// to 64 bits before abs, since the lowest 32-bit number has no positive counterpart in 32 bits.
std::string Hundredths_Text(int32_t hundredths, char separator) {
  // "##0.00"
  const int64_t magnitude = std::abs(static_cast<int64_t>(hundredths));
  std::string text = hundredths < 0 ? "-" : "";
  text += std::to_string(magnitude / 100);
  text += separator;
  text += static_cast<char>('0' + magnitude % 100 / 10);
  text += static_cast<char>('0' + magnitude % 10);
  return text;
}

// Text to hundredths in 0..65535: "1.5" gives 150, "0.125" gives 12.5 and rounds to 12, and
// "-0.01" wraps to 65535. The fmod comes before the cast because a huge double does not fit an
// int64_t; it leaves the result of the modulo unchanged. A product that overflows to infinity
// gives 0.
int32_t Hundredths_Of(std::string_view text) {
  // Rounded with halves to even; no number counts as 0.
  const auto typed = platform::Parse_Decimal<double>(platform::Trim(text), ",.", true);
  const double scaled = typed ? std::nearbyint(*typed * 100) : 0;
  return std::isfinite(scaled) ? Modulo_65536(static_cast<int64_t>(std::fmod(scaled, 65536.0))) : 0;
}

std::string formula_class::Deadband_Text(int32_t hundredths) const { return Hundredths_Text(hundredths, Decimal_Separator); }

// Takes a grid row, so row must be 1..Count(). Text in the cells that was not yet taken over by
// CellEdited is overwritten.
void formula_class::Fill_Row(int row) {
  const formula_object& f = Rows[static_cast<size_t>(row - 1)];
  auto& cells = cells_[static_cast<size_t>(row)];
  using namespace formula_column;
  cells[Number] = std::to_string(row);
  cells[Type] = f.FormulaType >= 0 && f.FormulaType < 4 ? kTypes[f.FormulaType] : "";
  cells[Deadband] = Deadband_Text(f.Deadband);
  cells[Min] = std::to_string(f.Min);
  cells[Max] = std::to_string(f.Max);
  for (size_t p = 0; p < 4; ++p) cells[First_Port + p] = f.PortEnabled[p] ? "Y" : "N";
  cells[Address] = std::to_string(f.ObjAddrUp);
  cells[DO] = std::to_string(f.DO);
  cells[Alarm] = std::to_string(f.Alarm);
  cells[Object_Name] = f.ObjectName;
  cells[Formula] = f.Formula;
}

// Rebuilds all cells from Rows. UpdateRowCount runs first so that every row written below has its
// cells.
void formula_class::FillGrid() {
  UpdateRowCount();
  for (int r = 1; r <= Count(); ++r) Fill_Row(r);
  // A downlink port (odd protocol) carries no formula results.
  for (size_t p = 0; p < 4; ++p) {
    const bool downlink = image_ && (image_->PortProtocol[p] & 1) != 0;
    for (auto& row : colours_)
      row[formula_column::First_Port + p] = downlink ? TQB1Colour::Silver : TQB1Colour::White;
  }
}

// The reference points into the grid, or to a shared empty string outside it; a change of the row
// count can invalidate it.
const std::string& formula_class::Cell(int column, int row) const {
  static const std::string none;
  if (row < 0 || row >= Grid_Row_Count() || column < 0 || column >= Formula_Grid_Columns) return none;
  return cells_[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

// Changes the displayed text only. The row takes the value when CellEdited is called for the same
// cell.
void formula_class::Set_Cell(int column, int row, std::string text) {
  if (row < 0 || row >= Grid_Row_Count() || column < 0 || column >= Formula_Grid_Columns) return;
  cells_[static_cast<size_t>(row)][static_cast<size_t>(column)] = std::move(text);
}

TQB1Colour formula_class::Cell_Colour(int column, int row) const {
  if (row < 0 || row >= Grid_Row_Count() || column < 0 || column >= Formula_Grid_Columns) return TQB1Colour::White;
  return colours_[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

// Starts by hiding the button and the list, so moving to another cell leaves neither behind; the
// button returns only for the type cell of an existing row.
void formula_class::BeforeEdit(int column, int row) {
  BitBtn4_Visible = false;
  HideTypeCombo();
  if (Count() > 0 && Idle_And_Shown() && column == formula_column::Type && row > 0 && row <= Count()) {
    BitBtn4_Visible = true;
    BitBtn4_Row = row;
  }
}

void formula_class::Open_Type_List(int column, int row) {
  if (column != formula_column::Type || row <= 0 || row > Count() || !Idle_And_Shown()) return;
  ComboFormula_Visible = ComboFormula_Dropped = true;
  ComboFormula_Column = column;
  ComboFormula_Row = row;
  const int type = Rows[static_cast<size_t>(row - 1)].FormulaType;
  // A stored type outside the four items opens the list with nothing selected.
  ComboFormula_ItemIndex = type >= 0 && type < 4 ? type : -1;
}

void formula_class::Select_Type_Item(int item) {
  if (item >= -1 && item < 4) ComboFormula_ItemIndex = item;
}

// Takes over the selected item; with none selected, item 0 is used. The row is checked against
// Count() again because rows may have been removed since the list opened.
void formula_class::TypeChosen() {
  if (ComboFormula_Row <= 0) return;
  if (ComboFormula_ItemIndex < 0) ComboFormula_ItemIndex = 0;
  if (ComboFormula_Column == formula_column::Type && ComboFormula_Row <= Count()) {
    cells_[static_cast<size_t>(ComboFormula_Row)][formula_column::Type] = kTypes[ComboFormula_ItemIndex];
    formula_object& f = Rows[static_cast<size_t>(ComboFormula_Row - 1)];
    // Choosing the type already stored is not reported as a change.
    if (f.FormulaType != ComboFormula_ItemIndex) {
      f.FormulaType = ComboFormula_ItemIndex;
      Mark_Changed();
    }
  }
  HideTypeCombo();
}

void formula_class::HideTypeCombo() { ComboFormula_Visible = ComboFormula_Dropped = false; }

// Takes over the text of one cell. Numbers, types and port flags are parsed, stored if they
// differ, and the cell is rewritten from the stored value, so unusable text in those columns falls
// back to the old value, except in the deadband column, where it counts as 0.
void formula_class::CellEdited(int column, int row) {
  if (row < 0 || row >= Grid_Row_Count() || column < 0 || column >= Formula_Grid_Columns) return;
  std::string& cell = cells_[static_cast<size_t>(row)][static_cast<size_t>(column)];
  // The empty table's placeholder row takes nothing.
  if (Count() == 0) {
    if (row > 0) cell.clear();
    return;
  }
  if (Count() < row || row == 0 || !Idle_And_Shown()) return;
  formula_object& f = Rows[static_cast<size_t>(row - 1)];
  using namespace formula_column;

  if (column == Type) {
    // While the list is dropped down, TypeChosen decides the type, not the cell's text.
    if (ComboFormula_Dropped) return;
    const std::string typed = platform::Lower_Case(platform::Trim(cell));
    // The whole name must match apart from letter case and surrounding blanks: " ai16 " is item 2,
    // while "ai" matches nothing and the cell reverts below.
    const auto* found =
        std::find_if(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return typed == platform::Lower_Case(t); });
    if (found != std::end(kTypes)) {
      const int item = static_cast<int>(found - std::begin(kTypes));
      if (item != f.FormulaType) {
        f.FormulaType = item;
        Mark_Changed();
      }
    }
    cell = f.FormulaType >= 0 && f.FormulaType < 4 ? kTypes[f.FormulaType] : "";
    return;
  }
  if (column >= First_Port && column < First_Port + 4) {
    uint8_t& enabled = f.PortEnabled[static_cast<size_t>(column - First_Port)];
    const std::string typed = platform::Lower_Case(platform::Trim(cell));
    if (typed == "n" || typed == "y") {
      const uint8_t wanted = typed == "y" ? 1 : 0;
      if (enabled != wanted) {
        enabled = wanted;
        Mark_Changed();
      }
    }
    cell = enabled ? "Y" : "N";
    return;
  }
  if (column == Deadband) {
    const int32_t hundredths = Hundredths_Of(cell);
    if (hundredths != f.Deadband) {
      f.Deadband = hundredths;
      Mark_Changed();
    }
    cell = Deadband_Text(f.Deadband);
    return;
  }
  if (column == Min || column == Max || column == Address || column == DO || column == Alarm) {
    std::optional<int64_t> value;
    // Row 1 is excluded because the row above it holds the titles. With 4100 in the cell above,
    // "+" gives 4101; if that cell does not parse, value stays empty and the old address remains.
    if (column == Address && row > 1 && platform::Trim(cell) == "+") {
      // The address after the row above's.
      if (const auto above = platform::Parse_Int32(cells_[static_cast<size_t>(row - 1)][Address],
                                                   platform::Configurator_Int_Rule))
        value = int64_t{*above} + 1;
    } else if (const auto typed = platform::Parse_Int32(cell, platform::Configurator_Int_Rule)) {
      value = *typed;
    }
    if (value) {
      bool changed = false;
      // Stores only on a difference and records that, so retyping the same number does not mark
      // the table as changed. The cast fits the result to the field's own type.
      auto take = [&changed](auto& field, auto stored) {
        if (field != stored) {
          field = static_cast<std::remove_reference_t<decltype(field)>>(stored);
          changed = true;
        }
      };
      // Upper addresses have 24 bits: 16777216 is stored as 0, and so is "+" below an address of
      // 16777215.
      if (column == Address) take(f.ObjAddrUp, static_cast<int32_t>(*value & kAddressMask));
      if (column == Min) take(f.Min, Modulo_65536(*value));
      if (column == Max) take(f.Max, Modulo_65536(*value));
      // DO and Alarm are bytes on the QB1: only the low 8 bits tell a change.
      if (column == DO && (*value & 0xFF) != f.DO) take(f.DO, Modulo_65536(*value));
      if (column == Alarm && (*value & 0xFF) != f.Alarm) take(f.Alarm, Modulo_65536(*value));
      if (changed) Mark_Changed();
    }
    // The cell always shows what is stored.
    const int64_t stored = column == Address ? f.ObjAddrUp
                           : column == Min   ? f.Min
                           : column == Max   ? f.Max
                           : column == DO    ? f.DO
                                             : f.Alarm;
    cell = std::to_string(stored);
    return;
  }
  if (column == Object_Name) {
    if (cell != f.ObjectName) {
      f.ObjectName = cell;
      Mark_Changed();
    }
    return;
  }
  if (column == Formula) {
    if (cell != f.Formula) {
      f.Formula = cell;
      Mark_Changed();
    }
    // Runs even when the text is unchanged, since the verdict also depends on the objects in the
    // image.
    Validate(row);
  }
}

// Reports on the edited row, then compiles the whole table for the total size. The row must be
// 1..Count().
void formula_class::Validate(int row) {
  const TQB1ObjectLookup objects = Objects();
  formula_object& edited = Rows[static_cast<size_t>(row - 1)];
  Label24 = "Validation (" + std::to_string(row) + "):";
  // The loop below keeps only the instruction counts, so the edited row's message and error state
  // are taken from this separate compilation.
  const TFormulaCompilation compiled = CompileQB1Formula(edited.Formula, parser_, objects, Decimal_Separator);
  Label_formula_result = compiled.Message;
  edited.CodeCount = compiled.Count;
  Label26 = "-";
  int total = 0;
  for (int k = 1; k <= Count(); ++k) {
    formula_object& f = Rows[static_cast<size_t>(k - 1)];
    f.CodeCount = CompileQB1Formula(f.Formula, parser_, objects, Decimal_Separator).Count;
    // Later rows overwrite the label, so with rows 2 and 5 both failing it names 5.
    if (f.CodeCount == 0) Label26 = "Incorrect formula #" + std::to_string(k) + " !";
    total += f.CodeCount;
  }
  Label12_Visible = total > QB1_Instruction_Warning;
  colours_[static_cast<size_t>(row)][formula_column::Formula] = compiled.Error ? TQB1Colour::LightRed : TQB1Colour::White;
}

// --------------------------------------------------------------- the image

int32_t formula_class::FirstFormulaRegister() const {
  if (!image_) return 0;
  // The formula area follows the object records, which take 8 registers each: with 100 objects it
  // starts 800 registers after the first one.
  return image_->First_Object_Register() + 8 * image_->TotalObjectCount();
}

// Writes 8 registers per formula, then 3 per instruction, and returns the register after the last
// instruction, or 0 without an image. CodeCount of every row is refreshed on the way.
int32_t formula_class::CompileToRegisters() {
  if (!image_) return 0;
  TQB1_class& image = *image_;
  const TQB1ObjectLookup objects = Objects();
  // The mask limits the write to one field of a register, so fields sharing a register are set one
  // after the other. Values must already be shifted to their field's place.
  auto set = [&image](int32_t index, uint32_t value, uint16_t mask) {
    image.SetRegister(index, static_cast<uint16_t>(value & 0xFFFF), mask, g_ignored, g_ignored);
  };
  const int32_t first = FirstFormulaRegister();
  set(qb1reg::Formula_Count, static_cast<uint32_t>(Count()), 0xFFFF);
  for (int i = 0; i < Count(); ++i) {
    const formula_object& f = Rows[static_cast<size_t>(i)];
    // Offsets 0 and 5 of the record are not written here.
    const int32_t r = first + 8 * i;
    // The flags are inverted: a bit stands for a port that is switched off. With only port 1
    // enabled, bits 0, 1 and 2 are set, which gives 7, or 0x0700 in the register.
    uint16_t flags = 0;
    for (size_t p = 0; p < 4; ++p)
      if (!f.PortEnabled[p]) flags |= kPortFlag[p];
    set(r + 1, static_cast<uint32_t>(Formula_Type_Code(f.FormulaType)), 0x00FF);
    set(r + 1, uint32_t{flags} << 8, 0xFF00);
    set(r + 2, static_cast<uint32_t>(f.ObjAddrUp), 0xFFFF);
    set(r + 3, static_cast<uint32_t>(f.ObjAddrUp) >> 16, 0x00FF);
    set(r + 4, f.DO, 0x00FF);
    set(r + 4, uint32_t{f.Alarm} << 8, 0xFF00);
    set(r + 6, f.Max, 0xFFFF);
    set(r + 7, f.Min, 0xFFFF);
  }
  // Instructions start right behind the last formula record, so their place moves with the number
  // of rows.
  int32_t c = first + 8 * Count();
  uint32_t total = 0;
  std::unordered_set<int32_t> used;
  for (int i = 0; i < Count(); ++i) {
    formula_object& f = Rows[static_cast<size_t>(i)];
    const TFormulaCompilation compiled = CompileQB1Formula(f.Formula, parser_, objects, Decimal_Separator);
    f.CodeCount = compiled.Count;
    // A formula that does not compile stays in the table but gives the
    // device no instructions.
    if (compiled.Error) continue;
    // The first register packs the 1-based row number in bits 0-7, the opcode in bits 8-13 and the
    // operand kind in bits 14-15: row 2, opcode 5, kind 1 gives 0x4502. LoadFromRegisters relies
    // on the row number to tell where one formula ends.
    for (const finalFormulaItem& item : compiled.Program) {
      set(c, static_cast<uint32_t>(i + 1), 0x00FF);
      set(c, static_cast<uint32_t>(item.Opcode) << 8, 0x3F00);
      set(c, static_cast<uint32_t>(item.OperandKind) << 14, 0xC000);
      // The operand follows as two registers, low half first. A constant uses all 32 bits, so
      // 0x3F800000 is written as 0x0000 and 0x3F80; other operands get a high half of 0.
      const auto word = static_cast<uint32_t>(item.OperandKind == Operand_Constant ? item.Constant : item.Operand);
      set(c + 1, word, 0xFFFF);
      set(c + 2, item.OperandKind == Operand_Constant ? word >> 16 : 0, 0xFFFF);
      // Index codes are collected, not addresses, to match what FindQB1ObjectIndex returns in the
      // marking loop.
      if (item.OperandKind == Operand_Object) used.insert(item.Operand);
      c += 3;
      ++total;
    }
  }
  set(qb1reg::Instruction_Total, total, 0xFFFF);
  // Bit 15 of every object a formula reads; objects sharing an upper
  // address share the first one's mark.
  int32_t g = 0;
  for (int d = 0; d < image.Device_Count(); ++d)
    for (int32_t row = 0; row < image.Devices[static_cast<size_t>(d)].ObjectCount; ++row, ++g) {
      // g counts objects across all devices, as their records lie one after another. It is not
      // advanced when the bound ends the inner loop, so later devices stop at their first object
      // too.
      const int32_t r = image.First_Object_Register() + 8 * g;
      if (r + 8 > QB1_Register_Bound) break;
      set(r + qb1reg::Object_Type, 0, qb1reg::Object_Formula_Operand);
      // The mark was cleared just before, so an object no formula reads any longer loses it. The
      // address is joined from two registers: high byte 1 and low word 2 give 65538.
      const int32_t upper = ((image.PeekRegister(r + qb1reg::Object_Address_High) & 0xFF) << 16) |
                            image.PeekRegister(r + qb1reg::Object_Upper_Address);
      const auto code = objects.FindQB1ObjectIndex(upper);
      if (code && used.contains(*code)) set(r + qb1reg::Object_Type, 0xFFFF, qb1reg::Object_Formula_Operand);
    }
  return c;
}

// Reads back what CompileToRegisters lays down. Deadband and ObjectName are not in these registers
// and keep their values, as does the Formula of a row that no instruction names. Throws
// ReadException1 if the instructions do not decode, after the rows and the grid are filled.
void formula_class::LoadFromRegisters() {
  if (!image_) return;
  TQB1_class& image = *image_;
  const TQB1ObjectLookup objects = Objects();
  const int32_t first = FirstFormulaRegister();
  SetCount(image.GetRegister(qb1reg::Formula_Count));
  for (int i = 0; i < Count(); ++i) {
    formula_object& f = Rows[static_cast<size_t>(i)];
    const int32_t r = first + 8 * i;
    const uint16_t type_word = image.PeekRegister(r + 1);
    // An unknown type code leaves the row's type as it was.
    if (const int item = Formula_Type_Item(type_word & 0xFF); item >= 0) f.FormulaType = item;
    for (size_t p = 0; p < 4; ++p) f.PortEnabled[p] = ((type_word >> 8) & kPortFlag[p]) ? 0 : 1;
    f.ObjAddrUp = ((image.PeekRegister(r + 3) & 0xFF) << 16) | image.PeekRegister(r + 2);
    f.DO = image.PeekRegister(r + 4) & 0xFF;
    f.Alarm = image.PeekRegister(r + 4) >> 8;
    f.Max = image.PeekRegister(r + 6);
    f.Min = image.PeekRegister(r + 7);
  }

  const int32_t c = first + 8 * Count();
  const int32_t n = image.GetRegister(qb1reg::Instruction_Total);
  std::vector<finalFormulaItem> program;
  int32_t length = 0;  // instructions of the current formula, also past 800
  int previous = 0;
  bool damaged = false;
  // The program gathered goes to the row of its number; false when no
  // row has that number, which ends the decoding.
  auto assign = [&]() {
    // This also covers number 0, which belongs to no row. The program gathered so far is then left
    // unassigned.
    if (previous < 1 || previous > Count()) return false;
    formula_object& f = Rows[static_cast<size_t>(previous - 1)];
    f.Formula = length > FORM_MAX_MEMBERS ? "Error: Formula too long!"
                                          : FormulaCodeToText(program, objects, Decimal_Separator);
    f.CodeCount = length;
    // The error is only noted here so that the remaining formulas are still decoded; the exception
    // follows at the end.
    if (f.Formula.starts_with("Error")) damaged = true;
    program.clear();
    length = 0;
    return true;
  };
  bool stopped = false;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t at = c + 3 * k;
    // An instruction needs registers at to at + 2, so the last of them is checked before any is
    // read.
    if (at + 2 >= image.Register_Count()) {
      // The count promises instructions the image does not hold.
      if (length > 0 && previous >= 1 && previous <= Count()) {
        formula_object& f = Rows[static_cast<size_t>(previous - 1)];
        f.Formula = "Error: Program past the end of the image!";
        f.CodeCount = length;
      }
      damaged = true;
      // Keeps the final assign after the loop from replacing the message just stored.
      length = 0;
      break;
    }
    const uint16_t word = image.PeekRegister(at);
    const int number = word & 0xFF;
    // A change of number completes the formula before it. For the numbers 1, 1, 3 the third
    // instruction assigns two instructions to row 1 and then starts row 3. The first instruction
    // has nothing before it, hence k > 0.
    if (k > 0 && number != previous && !assign()) {
      stopped = true;
      break;
    }
    finalFormulaItem item;
    item.Opcode = (word >> 8) & 0x3F;
    item.OperandKind = word >> 14;
    // The two halves are joined as raw bits, so 0xFFFF and 0xFFFF give -1.
    const auto value =
        std::bit_cast<int32_t>((uint32_t{image.PeekRegister(at + 2)} << 16) | image.PeekRegister(at + 1));
    (item.OperandKind == Operand_Constant ? item.Constant : item.Operand) = value;
    // Steps are numbered through the whole instruction area and do not restart with each formula.
    item.Step = k;
    // Storage stops at the limit while length goes on counting, which is how assign recognises a
    // formula that is too long.
    if (length < FORM_MAX_MEMBERS) program.push_back(item);
    ++length;
    previous = number;
  }
  // No change of number follows the last formula, so it is assigned here. After a stop this is
  // skipped, because the leftover program has no row.
  if (!stopped && length > 0 && !assign()) stopped = true;
  // Comes before the throw so that the grid shows the rows as far as they were decoded, error
  // texts included.
  FillGrid();
  if (damaged || stopped)
    throw ReadException1("The formula area of the QB1 image does not decode");
}

}  // namespace legacy
