#pragma once
// The "Formula Edit" window's model (TFormulaHelpForm): one formula text,
// compiled as it is typed, with every "@address" reference listed beside it
// with the object it names, references to unknown addresses and the place
// of a parse error marked, and the table and the text linked both ways.
//
// Text positions are byte indexes of the text; formulas are ASCII, so they
// are also the editor's character positions.
//
// GUI thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/front_end/editor_forms.h"
#include "setup/model/objekt.h"

namespace setup {

class TGWSetupData;

struct TFormulaElem {
  int32_t Address = 0;
  int32_t TableIndex = -1;
  int32_t Position = 0;
};

// Owners of the built-in I/O objects in the object table.
inline constexpr int32_t OwnerLyvIo = 55000001;
inline constexpr int32_t OwnerLyvAIo = 55000002;
inline constexpr int32_t OwnerQbkBase = 55000005;
inline constexpr int32_t OwnerQbkOption = 55000006;

struct TFormulaObjEntry {
  int32_t Key = 0;
  int32_t Owner = 0;
  int32_t Index = 0;
  uint8_t Kind = 0;  // 0 device object, 1 formula, 2 built-in I/O object
};

// A formatting span of the editor's text.
struct TFormulaMark {
  int Start = 0;
  int Length = 0;
  bool BoldUnderline = false;
  bool Red = false;
  friend bool operator==(const TFormulaMark&, const TFormulaMark&) = default;
};

// Every "@" followed directly by decimal digits within 32 bits, in text
// order; TableIndex left at -1.
std::vector<TFormulaElem> ParseFormulaReferences(std::string_view text);
// The text without any line break (CR, LF, U+2028, U+2029).
std::string StripLineBreaks(std::string_view text);

class TFormulaHelpForm : public TModalForm<TFormulaHelpForm> {
 public:
  static constexpr int CodeEntries = 4096;
  static constexpr int MaxCompiledEntries = 4095;

  // `setup` answers the configuration read (null: none); `generation` the
  // count that every change, reset and load of it moves: the table is
  // rebuilt when it moved, or the configuration is another, since the
  // table was built.
  TFormulaHelpForm(std::function<const TGWSetupData*()> setup, std::function<int64_t()> generation);

  void SetFormula(std::string_view text);
  std::string GetFormulaText() const { return StripLineBreaks(EditorText); }

  // ---- events
  void FormShow();
  // A click that left the caret at `caret`; answers the row selected, -1
  // for none.
  int ClickAt(int caret);
  // A key released with the editor holding `text`.
  void KeyReleased(std::string_view text);
  void SelectRow(int row);

  // The reference at a caret position; -1 when there are none.
  int ReferenceAt(int caret) const;
  // The index in the object table of an entry with the key; -1 for none.
  int FindKey(int32_t key) const;
  void RebuildObjectTable();

  std::string Caption = "Formula Edit";
  std::string FormulaText;
  std::string EditorText;  // FormulaEdit
  std::vector<TFormulaElem> Refs;
  int SelectedRef = -1;
  std::vector<TFormulaObjEntry> ObjectTable;
  std::array<TCompiledEntry, CodeEntries> Code{};
  int CodeCount = 0;
  int ErrorPos = -1;
  std::string ErrorText;
  bool NeedsRebuild = true;
  // objTable: the heading row first.
  std::vector<std::array<std::string, 5>> Table;
  std::vector<TFormulaMark> Marks;
  std::string Label_Error;
  // Counts of the work done, so a key that changes nothing is seen to do
  // none.
  int CompileCount = 0;
  int TableBuildCount = 0;

 private:
  bool MustRebuild() const;
  void FillTable();
  void ApplyMarks();
  std::array<std::string, 5> RowOf(const TFormulaElem& ref) const;

  std::function<const TGWSetupData*()> setup_of_;
  std::function<int64_t()> generation_;
  const TGWSetupData* setup_ = nullptr;
  int64_t built_generation_ = -1;
};

// The single window, made on first use for the main window's
// configuration.
TFormulaHelpForm& FormulaHelpForm();
void ReleaseFormulaHelpForm();
// The text into the window, shown modally, and the edited text (without
// line breaks) back into `text`; true when it changed. The caller stores
// it (the commands' "Edit Formula" hook).
bool EditFormulaText(std::string& text);
// "Edit Formula" on a formula by index: EditFormulaText, and a changed
// text stored, compiled and counted as a configuration change. True when
// stored.
bool EditFormula(int formula_index);

}  // namespace setup
