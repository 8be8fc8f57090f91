#pragma once
// The configurator's editable tables: one table model over any
// TGridBinding, one view and one delegate that makes the in-place editors.
// The binding answers everything; these only show it and pass the user's
// moves, keys and typing on.
//
//  - TGridBindingModel: its rows are the grid rows the binding shows (grid
//    row 0 is the header; rows of a closed device node are not in the
//    model at all). data() gives text, colours, tool tip and alignment;
//    flags() marks editable cells; setData() commits through the binding
//    (the combo role carries the chosen item). A refused commit marks its
//    cell (light red, with what was typed and what the cell takes in its
//    tool tip) until the cell takes a value or the table is laid out
//    anew. Repaints arrive from the
//    binding as dataChanged of cell ranges, a node opening or closing as
//    rows inserted or removed; only a refill and many nodes at once reset
//    the model.
//  - TGridCellDelegate: line edits, spins, float spins, combos and buttons
//    as the binding's TEditorProps say. Every keystroke goes to
//    EditChange and the editor takes the colour it answers; nothing is
//    stored before the commit, and Escape commits nothing. A number editor
//    commits what was typed, every keystroke of it, within its limits or
//    not, a number or not: the binding judges it.
//  - TGridView: refuses moves into disabled cells and asks the binding
//    before every move (copy-fill), with Ctrl and Shift taken from the
//    event that moves or starts the edit; commits or closes the open
//    editor on request; keeps the current cell across a new layout; sizes
//    columns from the header and a sample of rows, never wider than the
//    binding allows; carries the search footer (Ctrl+F).
//  - TGridPanel: a table with its search footer below it, laid out from
//    their size hints: the footer never covers the rows, the headers or
//    the scroll bars. The window's pages show panels.

#include <QAbstractTableModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>
#include <map>
#include <string>
#include <utility>

#include "setup/front_end/grid_binding.h"

class QLineEdit;
class QWidget;

namespace setup {

class TGridBindingModel final : public QAbstractTableModel, public TGridRepaintSink {
 public:
  // The combo role: a QVariantList of the chosen index and its text.
  static constexpr int ComboRole = Qt::UserRole + 1;
  // The import-mark border colour (a QColor, or nothing).
  static constexpr int BorderRole = Qt::UserRole + 2;

  explicit TGridBindingModel(TGridBinding* binding, QObject* parent = nullptr);
  ~TGridBindingModel() override;
  TGridBinding* Binding() const { return binding_; }
  // The grid row of a model row, and the model index of a grid row's cell
  // (invalid while a closed node keeps the row out).
  int GridRow(int model_row) const;
  QModelIndex GridIndex(int grid_row, int col) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // A painted cell asks for its text and both colours at once: the colours
  // are worked out once.
  void multiData(const QModelIndex& index, QModelRoleDataSpan roles) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // TGridRepaintSink
  void RepaintCells(int first_row, int first_col, int last_row, int last_col) override;
  void BeginLayoutChange() override;
  void EndLayoutChange() override;
  void BeginInsertColumn(int col) override;
  void EndInsertColumn() override;
  void BeginRemoveColumn(int col) override;
  void EndRemoveColumn() override;
  void BeginHideRows(int first, int last) override;
  void EndHideRows() override;
  void BeginShowRows(int first, int last) override;
  void EndShowRows() override;
  void SizeColumns() override;
  void SetEditorText(const std::string& text) override;

  // Set by the view: what column sizing means on screen.
  std::function<void()> OnSizeColumns;
  std::function<void(const QString&)> OnEditorText;

  static QColor Color(TGridColor color);
  // The text a refused commit left in the cell; null while none.
  const std::string* RefusedText(int grid_row, int col) const;

 private:
  QVariant RefusedHint(int grid_row, int col) const;
  void ForgetRefused() { refused_.clear(); }

  TGridBinding* binding_;
  int reset_depth_ = 0;
  std::map<std::pair<int, int>, std::string> refused_;  // grid row and column: the text
};

class TGridCellDelegate final : public QStyledItemDelegate {
 public:
  explicit TGridCellDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The editor open now, if any.
  QWidget* OpenEditor() const { return open_editor_; }
  // The kind of the editor open now.
  TEditorType OpenEditorKind() const { return open_kind_; }
  // Paints the editor's background (and keeps it as its "gridEditorColor").
  static void SetEditorColor(QWidget* editor, TGridColor color);
  // The editor's text as the binding reads it.
  static QString EditorText(QWidget* editor);

 private:
  mutable QPointer<QWidget> open_editor_;
  mutable TEditorType open_kind_ = TEditorType::edNone;
};

class TGridView : public QTableView {
 public:
  explicit TGridView(QWidget* parent = nullptr);
  ~TGridView() override;

  // The binding shown; null shows nothing. Not owned.
  void SetBinding(TGridBinding* binding);
  TGridBinding* Binding() const { return binding_; }
  TGridBindingModel* BindingModel() const { return model_.get(); }
  TGridCellDelegate* CellDelegate() const { return delegate_; }
  // Opens the editor of a cell as F2 does.
  using QAbstractItemView::edit;

  // The main window's CommitGridEdits: the open editor stores its text
  // (commit) or is dropped.
  void CloseEditor(bool commit);
  bool IsEditing() const;

  // Header and a sample of rows; never above the binding's maximum.
  void SizeColumnsToContents();

  // The search footer: in a panel below the table, else over the foot of
  // the rows. Escape in its field hides it and gives the table the focus.
  void ShowSearchFooter();
  void HideSearchFooter();
  QWidget* SearchFooter() const { return footer_; }
  QLineEdit* SearchText() const { return find_text_; }
  // From the current cell on (or back); false when nothing matches.
  bool FindNext(bool forward);

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // The binding agrees to the move; the keys are the event's.
  bool AllowMove(const QModelIndex& to, Qt::KeyboardModifiers modifiers);
  void PlaceFooter();

  // The current cell as a grid cell while the model lays itself out anew.
  void RememberCurrent();
  void RestoreCurrent();

  TGridBinding* binding_ = nullptr;
  std::unique_ptr<TGridBindingModel> model_;
  int remembered_row_ = 0, remembered_col_ = -1;
  TGridCellDelegate* delegate_ = nullptr;
  QWidget* footer_ = nullptr;
  QLineEdit* find_text_ = nullptr;
};

class TGridPanel final : public QWidget {
 public:
  explicit TGridPanel(QWidget* parent = nullptr);
  TGridView* View() const { return view_; }

 private:
  TGridView* view_;
};

// The grid row of a cell of a table's model (row + 1 for other models),
// and the index of a grid row's cell in it (invalid when not shown).
int GridRowOf(const QModelIndex& index);
QModelIndex GridIndexOf(const QAbstractItemModel* model, int grid_row, int col);

}  // namespace setup
