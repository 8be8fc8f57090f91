#pragma once
// What an editable table of the configurator answers, with no widget in
// it: cell texts, colours, which cells are greyed and editable, which
// in-place editor a cell gets with its contents, and what happens to the
// text the user types, to a combo choice, to a spin step, to a move of the
// selection and to clicks. The Qt side (qt/grid_view.h) is one table model
// and one view over any TGridBinding; the object tables, and the port and
// device tables, are bindings.
//
// Rows and columns count as the grid shows them: row 0 is the header row.
// The binding holds no copy of the configuration: every answer is made
// from the objects when asked, every edit goes into them at once.
//
// GUI thread only.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace setup {

// The in-place editors of the grid.
enum class TEditorType : uint8_t {
  edNone,         // not editable in place
  edNormal,       // a line edit
  edSpinEdit,     // an integer spin box
  edFloatSpinEdit,
  edComboList,    // a drop-down list; only its items can be chosen
  edComboEdit,    // a drop-down list whose text can be typed
  edEditBtn,      // a line edit with a button beside it
  edButton,       // a button over the whole cell
};

// Colours as 0xRRGGBB, or one of the two named system colours.
using TGridColor = int32_t;
inline constexpr TGridColor clNone = -1;     // keep the grid's own colour
inline constexpr TGridColor clBtnFace = -2;  // the system's button face: a cell that does not apply
inline constexpr TGridColor clWhite = 0xFFFFFF;
inline constexpr TGridColor clYellow = 0xFFFF00;
inline constexpr TGridColor clRed = 0xFF0000;
inline constexpr TGridColor clBlue = 0x0000FF;
inline constexpr TGridColor clLightRed = 0xFFAAAA;    // red 255, green 170, blue 170
inline constexpr TGridColor clLightGreen = 0x90EE90;  // red 144, green 238, blue 144

struct TCellColors {
  TGridColor Back = clNone;
  TGridColor Text = clNone;
  friend bool operator==(const TCellColors&, const TCellColors&) = default;
};

// Everything the delegate needs to make and fill the in-place editor.
struct TEditorProps {
  TEditorType Kind = TEditorType::edNone;
  // Combo lists: the items, the item objects (codes) when they differ from
  // the positions, the preselected item (-1 none), the rows shown at once.
  std::vector<std::string> Items;
  std::vector<int> ItemObjects;
  int ItemIndex = -1;
  int DropDownCount = 8;
  // Integer spins.
  int64_t Min = 0;
  int64_t Max = 0;
  int Digits = 0;
  // Float spins; without limits the whole float range.
  double FloatMin = 0;
  double FloatMax = 0;
  int Decimals = 2;
  double Step = 1;
  // Line edits: 0 no limit.
  int MaxLength = 0;
  // The text put into the editor.
  std::string Text;

  // A drop-down list of these items with one preselected (-1 or a
  // position past the list: none).
  void List(std::vector<std::string> items, int selected) {
    Kind = TEditorType::edComboList;
    Items = std::move(items);
    ItemIndex = selected >= 0 && selected < static_cast<int>(Items.size()) ? selected : -1;
  }
};

// A typed text with no line break or other control character.
inline bool OneLine(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Combo items the tables share.
inline const std::vector<std::string> NoYes = {"No", "Yes"};
inline const std::vector<std::string> Bytes2 = {"1 Byte", "2 Bytes"};
inline const std::vector<std::string> Bytes3 = {"1 Byte", "2 Bytes", "3 Bytes"};

// The answer of a live edit: the editor's new background (clNone: keep).
struct TEditFeedback {
  TGridColor EditorColor = clNone;
};

// The numbers a cell takes, whole or decimal, between two limits: what its
// spin editor offers and what a commit stores. Typed text is never cut to
// fit: a number outside the limits is refused whole.
struct TCellRange {
  static constexpr TCellRange Whole(int64_t min, int64_t max, int digits) {
    TCellRange r;
    r.Min = static_cast<double>(min);
    r.Max = static_cast<double>(max);
    r.Digits = digits;
    return r;
  }
  static constexpr TCellRange Decimal(double min, double max, int decimals, double step) {
    TCellRange r;
    r.Float = true;
    r.Min = min;
    r.Max = max;
    r.Decimals = decimals;
    r.Step = step;
    return r;
  }

  bool Float = false;
  double Min = 0;
  double Max = 0;
  int Digits = 0;    // whole numbers: the digits the spin shows
  int Decimals = 0;  // decimals: the spin's decimals and step
  double Step = 1;
  double Empty = 0;  // what an empty text counts as
  // A number outside is brought to the nearer limit instead of refused
  // (the cell then shows what was stored).
  bool Clamps = false;

  bool Contains(double value) const { return value >= Min && value <= Max; }
  // The number a committed text stands for; none for a text that is no
  // number or a number outside the limits.
  std::optional<double> Accept(std::string_view text) const;
  // "0..65535", "0..25.5".
  std::string Text() const;
  // The spin editor of the range: its kind, limits, digits and step.
  void Apply(TEditorProps& props) const;
};

// The rows a table shows. Grid rows 1.. are cut into runs; a run that folds
// (a device node) shows only its first row while it is closed, the others
// always show all their rows. The view's rows are the shown rows in order.
// Finding a row costs a binary search over the runs, and closing or opening
// a run moves no row one by one, so a node of a million-row table opens at
// once.
class TShownRows {
 public:
  struct TRun {
    int First = 1;  // its first grid row
    int Count = 1;  // its grid rows
    bool Folds = false;
    bool Open = true;
  };

  // Grid rows 1..grid_rows-1. `runs` are the folding runs in grid order,
  // apart from each other; the rows between them become runs that never
  // fold.
  void Assign(int grid_rows, const std::vector<TRun>& runs);
  // One past the last grid row it covers.
  int End() const { return runs_.empty() ? 1 : runs_.back().First + runs_.back().Count; }
  // Shown rows.
  int Count() const { return shown_.empty() ? 0 : shown_.back() + Length(runs_.back()); }
  // The grid row of shown row `shown` (0 ..).
  int GridRow(int shown) const;
  // The shown row of a grid row; -1 while it is folded away.
  int Shown(int grid_row) const;
  // The first shown row at or after a grid row (Count() when none), and
  // the last at or before it (-1 when none).
  int ShownAtOrAfter(int grid_row) const;
  int ShownAtOrBefore(int grid_row) const;
  // The run holding a grid row; -1 for none.
  int RunOf(int grid_row) const;
  const TRun& Run(int run) const { return runs_[static_cast<size_t>(run)]; }
  int RunCount() const { return static_cast<int>(runs_.size()); }
  // The shown row of the run's first row.
  int RunShown(int run) const { return shown_[static_cast<size_t>(run)]; }
  // Opens or closes a folding run.
  void SetOpen(int run, bool open);

 private:
  static int Length(const TRun& run) { return run.Folds && !run.Open ? 1 : run.Count; }
  void Recount(size_t from);

  std::vector<TRun> runs_;
  std::vector<int> firsts_;  // runs_[i].First, for the search
  std::vector<int> shown_;   // the shown row of each run's first row
};

// What the binding asks of the table that shows it: repaint cells, or take
// a new row and column layout.
class TGridRepaintSink {
 public:
  virtual ~TGridRepaintSink() = default;
  // Grid rows and columns, both ranges inclusive.
  virtual void RepaintCells(int first_row, int first_col, int last_row, int last_col) = 0;
  // Rows, columns or their references changed as a whole.
  virtual void BeginLayoutChange() = 0;
  virtual void EndLayoutChange() = 0;
  // One column inserted at or removed from `col`.
  virtual void BeginInsertColumn(int col) = 0;
  virtual void EndInsertColumn() = 0;
  virtual void BeginRemoveColumn(int col) = 0;
  virtual void EndRemoveColumn() = 0;
  // A node closes: shown rows first..last leave the view; or it opens:
  // shown rows first..last join it. Between Begin and End the binding
  // changes its shown rows.
  virtual void BeginHideRows(int first, int last) = 0;
  virtual void EndHideRows() = 0;
  virtual void BeginShowRows(int first, int last) = 0;
  virtual void EndShowRows() = 0;
  // Columns should be sized to their contents again.
  virtual void SizeColumns() {}
  // The open in-place editor takes this text (ChNr shows its clamped value).
  virtual void SetEditorText(const std::string& /*text*/) {}
};

class TGridBinding {
 public:
  virtual ~TGridBinding() = default;

  // Grid rows (row 0 the header) and columns.
  virtual int RowCount() const = 0;
  virtual int ColCount() const = 0;
  // Leading columns the grid keeps fixed (not selectable); rows: row 0.
  virtual int FixedCols() const { return 0; }

  virtual std::string CellText(int row, int col) = 0;
  // The text an editor starts with.
  virtual std::string EditText(int row, int col) { return CellText(row, col); }
  virtual TCellColors CellColors(int row, int col) = 0;
  virtual bool IsCellDisabled(int col, int row) = 0;
  // Editability apart from the Ctrl and Shift keys, which the view asks
  // from the event that starts the edit.
  virtual bool CanEditCell(int row, int col) = 0;
  virtual TEditorProps EditorProps(int row, int col) = 0;
  // The user commits an edited cell with this text: nothing is stored
  // before. False: refused, the object keeps its value. The text may be
  // replaced by what is stored.
  virtual bool CellValidate(int row, int col, std::string& value) = 0;
  // Every keystroke in an editor and every paste: how the editor looks
  // with this text. Nothing is stored.
  virtual TEditFeedback EditChange(int row, int col, const std::string& value) = 0;
  // A combo choice: its text and position (-1: none).
  virtual void ComboSelected(int row, int col, const std::string& text, int index) = 0;
  // What a cell takes, told beside a refused commit ("0..65535"); empty
  // when there is nothing to tell.
  virtual std::string Accepts(int /*row*/, int /*col*/) { return {}; }
  // The selection is about to move to the new cell; false refuses it.
  virtual bool CellChanging(int old_row, int old_col, int new_row, int new_col) = 0;
  virtual void ClickCell(int /*row*/, int /*col*/) {}
  virtual void RightClickCell(int /*row*/, int /*col*/) {}
  // True when the double click opened something of its own (then no
  // in-place editor opens).
  virtual bool DblClickCell(int /*row*/, int /*col*/) { return false; }
  // The "..." of an edEditBtn editor, and an edButton editor.
  virtual void EllipsisClick(int /*row*/, int /*col*/) {}
  virtual void ButtonClick(int /*row*/, int /*col*/) {}
  // A printable key typed while the cell is current.
  virtual void KeyPress(int /*row*/, int /*col*/, char /*key*/) {}
  virtual std::string GridHint(int /*row*/, int /*col*/) { return {}; }
  // The colour of a cell's 5-pixel right border; clNone for none.
  virtual TGridColor CellBorder(int /*row*/, int /*col*/) { return clNone; }
  // Right-aligned cells.
  virtual bool RightAligned(int /*row*/, int /*col*/) { return false; }
  // The rows the view shows, when device nodes fold some away; null: every
  // row.
  virtual const TShownRows* ShownRows() const { return nullptr; }
  // Device nodes: the rows that open and close one.
  virtual bool IsNodeRow(int /*row*/) const { return false; }
  virtual bool NodeExpanded(int /*row*/) const { return true; }
  virtual void ToggleNode(int /*row*/) {}
  // A column is never wider than this.
  virtual int MaxColumnWidth(int /*col*/) const { return 500; }
  // Column 0's fixed width, 0 to size it like the others.
  virtual int FirstColumnWidth() const { return 0; }
  // While detached, the table ignores the view's signals: no text, no
  // store, no moves are refused.
  bool EventsAttached() const { return events_attached_; }
  virtual void SetEventsAttached(bool attached) { events_attached_ = attached; }

  void SetRepaintSink(TGridRepaintSink* sink) { sink_ = sink; }
  TGridRepaintSink* RepaintSink() const { return sink_; }

 protected:
  void RepaintCells(int first_row, int first_col, int last_row, int last_col) {
    if (sink_) sink_->RepaintCells(first_row, first_col, last_row, last_col);
  }
  void RepaintRow(int row) { RepaintCells(row, 0, row, ColCount() - 1); }
  void RepaintColumn(int col) { RepaintCells(1, col, RowCount() - 1, col); }
  void RepaintAll() { RepaintCells(1, 0, RowCount() - 1, ColCount() - 1); }

 private:
  TGridRepaintSink* sink_ = nullptr;
  bool events_attached_ = true;
};

// ------------------------------------------------------------ cell texts

// A whole number as typed into a numeric cell: an empty text is 0; a text
// that is no number, or does not fit 32 bits, is none.
std::optional<int64_t> ParseCellInt(std::string_view text);
// A decimal number (either separator), finite and within the 32-bit float
// range; an empty text is 0.
std::optional<double> ParseCellFloat(std::string_view text);
// "0.######": at most six decimals, no trailing zeros, "." as separator.
std::string FormatCellFloat(double value);
// The longest run of digits at the end, read as a number (0 when absent),
// replaced by that number + 1: "Pump9" "Pump10", "Pump" "Pump1",
// "A999999999999" "A1000000000000". Works on the digits, so no run is too
// long.
std::string IncrementTrailingNumber(std::string_view text);
// One line: tabs and line breaks become blanks.
std::string OneLineText(std::string_view text);

}  // namespace setup
