#pragma once
// The formulas of one QB1 configuration: up to 20 rows, each a formula
// text with the properties of the object that carries its result. The
// model keeps what the "Formulas" page's grid shows (cell texts and
// colours, the validation labels, the type list) so that a thin view can
// draw it; it compiles every formula into the register image before a
// write and rebuilds the rows from the image after a read.
//
// One instance lives for the whole program, created at start; it works
// on the image of the QB1 window once that window attaches it. GUI thread
// only.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "legacy/formula/qb1_colours.h"
#include "legacy/formula/qb1_formula_parser.h"
#include "legacy/formula/qb1_register_image.h"

namespace legacy {

inline constexpr int QB1_Max_Formulas = 20;
inline constexpr int Formula_Grid_Columns = 14;
// Above this many instructions in all the page warns; the write still
// takes them.
inline constexpr int QB1_Instruction_Warning = 180;

struct formula_object {
  int32_t Reserved1 = 0;  // travel only in the setup file
  int32_t Reserved2 = 0;
  int32_t FormulaType = 0;  // item of the type list: 0 DI, 1 DI_DOUBLE, 2 AI16, 3 AI32FLOAT
  std::array<uint8_t, 4> PortEnabled{1, 1, 1, 1};  // 1: the result is sent to that port
  int32_t ObjAddrUp = 0;                           // 24 bits
  int32_t Deadband = 0;                            // hundredths, 0..65535
  uint16_t Min = 0;
  uint16_t Max = 0;
  uint16_t DO = 0;
  uint16_t Alarm = 0;
  int32_t CodeCount = 0;  // instructions of the compiled formula; 0 when it does not compile
  std::string Formula;
  std::string ObjectName;
};

// A deadband in hundredths as the QB1 tables show it ("##0.00").
std::string Hundredths_Text(int32_t hundredths, char separator);
// A typed deadband: hundredths, rounded with halves to even, in 16 bits; a
// text that is no number counts as 0.
int32_t Hundredths_Of(std::string_view text);

// What the page needs of the QB1 window.
class TQB1FormulaWindow {
 public:
  virtual ~TQB1FormulaWindow() = default;
  // No confirmation is open and no write runs.
  virtual bool QB1_Confirm_Idle() const = 0;
  // The objects table shows objects (the image's ObjectsShown).
  virtual bool ObjectsShown() const = 0;
  // A formula changed: the window's FormulasChanged and ResetPending.
  virtual void MarkFormulasChanged() = 0;
};

// The grid's columns.
namespace formula_column {
inline constexpr int Number = 0;
inline constexpr int Type = 1;
inline constexpr int Deadband = 2;
inline constexpr int Min = 3;
inline constexpr int Max = 4;
inline constexpr int First_Port = 5;  // ports 1..4 in columns 5..8
inline constexpr int Address = 9;
inline constexpr int DO = 10;
inline constexpr int Alarm = 11;
inline constexpr int Object_Name = 12;
inline constexpr int Formula = 13;
}  // namespace formula_column

std::span<const int> Formula_Grid_Widths();
std::span<const char* const> Formula_Grid_Titles();
inline constexpr const char* Formula_Ports_Panel = "Ports 1, 2, 3, 4";
inline constexpr const char* Formula_Total_Warning = "Total of formulas too big.";
std::span<const char* const> Formula_Type_Items();
// The type code the image stores for a type list item, and back.
int Formula_Type_Code(int item);
int Formula_Type_Item(int code);  // -1 for a code outside the list

class formula_class : public TQB1FormulaArea {
 public:
  explicit formula_class(rpn_class_type& parser);
  formula_class(const formula_class&) = delete;
  formula_class& operator=(const formula_class&) = delete;

  // The image formulas are compiled into and rebuilt from, and the window
  // around the page; either may be null.
  void Attach(TQB1_class* image, TQB1FormulaWindow* window);

  int Count() const { return static_cast<int>(Rows.size()); }
  void SetCount(int n);
  void InsertFormula(int position);
  void DeleteFormula(int index);
  void UpdateRowCount();

  void SetupGrid();
  void FillGrid();
  void BeforeEdit(int column, int row);
  void CellEdited(int column, int row);
  // The type list: opened over a cell of column 1 (its drop-down button
  // or Enter), an item picked, closed up.
  void Open_Type_List(int column, int row);
  void Select_Type_Item(int item);
  void TypeChosen();
  void HideTypeCombo();

  // Compiles every row into the image; returns the register after the
  // last instruction.
  int32_t CompileToRegisters();
  // Rebuilds the rows from the image. Raises ReadException1, after the
  // rows are rebuilt, when a program did not decode or the area ends
  // early.
  void LoadFromRegisters() override;
  int32_t FirstFormulaRegister() const;

  // The grid: row 0 holds the titles, row r the formula r.
  int Grid_Row_Count() const { return static_cast<int>(cells_.size()); }
  const std::string& Cell(int column, int row) const;
  // What the grid's editor wrote; CellEdited then takes it.
  void Set_Cell(int column, int row, std::string text);
  TQB1Colour Cell_Colour(int column, int row) const;

  std::vector<formula_object> Rows;

  // The page's labels.
  std::string Label24;               // "Validation (" + row + "):"
  std::string Label_formula_result;  // the compiler's message
  std::string Label26 = "-";         // "-" or "Incorrect formula #k !"
  bool Label12_Visible = false;      // "Total of formulas too big."
  std::string EditFormulaCount = "0";

  // The type list's drop-down button (in column 1 of BitBtn4_Row) and the
  // list itself.
  bool BitBtn4_Visible = false;
  int BitBtn4_Row = 0;
  bool ComboFormula_Visible = false;
  bool ComboFormula_Dropped = false;
  int ComboFormula_Column = 0;
  int ComboFormula_Row = 0;
  int ComboFormula_ItemIndex = -1;

  // Reals in formulas and the deadband are written with it; both "," and
  // "." are read.
  char Decimal_Separator = '.';

 private:
  void Mark_Changed();
  bool Idle_And_Shown() const;
  std::string Deadband_Text(int32_t hundredths) const;
  void Fill_Row(int row);
  void Validate(int row);
  TQB1ObjectLookup Objects() const;

  rpn_class_type& parser_;
  TQB1_class* image_ = nullptr;
  TQB1FormulaWindow* window_ = nullptr;
  std::vector<std::array<std::string, Formula_Grid_Columns>> cells_;
  std::vector<std::array<TQB1Colour, Formula_Grid_Columns>> colours_;
};

}  // namespace legacy
