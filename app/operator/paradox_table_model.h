#pragma once
// One editable grid over a Paradox table, as the table editors use it (the
// channel and controller editor's three grids, the object editor) and the
// table exchange will: titled columns bound to the table's fields by name,
// pick lists, a record cursor with the navigator's First, Prior, Next,
// Last, Insert, Delete and Post, and the rules of a data-bound grid:
//   - typing into a row edits that record; leaving it posts it, and an
//     inserted record left empty is dropped;
//   - a record is deleted only after the person confirmed it;
//   - every post writes the whole table file at once (ParadoxTable::Save,
//     a new file renamed over the old one).
// A record that cannot be posted (a key that another row holds, a required
// key left empty, a value out of its field's range or not of its kind, a
// text the table's code page cannot hold) is never dropped while the
// person works: the message is shown once and the typed record stays for
// correction, while the table keeps its old row. When the program lets the
// table go on its own (Release Automatic: idle minutes, Reset.cmp, the
// activation of changes) nothing is shown: the record is logged and
// dropped. A table that cannot be saved (a full disk, a read-only
// folder) is reported; the file stays as it was, the edits stay in the
// editor, and the next post or release saves again.
//
// The grid's cells are texts made when the view asks for them, so opening
// a table of a hundred thousand rows costs no more than reading it.
//
// GUI thread only.

#include <QAbstractTableModel>
#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/operator/window_services.h"
#include "concentrator/config/table_columns.h"
#include "platform/paradox_table.h"

namespace conc {

// A column of a grid: the field it shows (by name), its title, its design
// width and its pick list.
struct TGridColumn {
  std::string Field;
  std::string Title;
  int Width = 0;  // pixels; 0 the grid's default
  std::vector<std::string> Pick_List;
  bool Read_Only = false;
};

// The columns of grid `grid` of a table's description, left to right.
std::vector<TGridColumn> Grid_Columns(std::span<const TTableField> fields, TGridPlace TTableField::*grid);

class TParadoxTableModel : public QAbstractTableModel {
 public:
  enum class TState { Browse, Edit, Insert };
  // Who lets the table go: the person (a failure is shown and the table
  // kept) or the program (a failure is logged, the typed record dropped and
  // the table let go).
  enum class TRelease { By_Operator, Automatic };

  TParadoxTableModel(TWindowServices services, std::vector<TGridColumn> columns, QObject* parent = nullptr);

  // ---- the table
  // Loads the table `name` of `folder`; false with the reason in `error`.
  bool Open(const std::filesystem::path& folder, std::string_view name, std::string* error = nullptr);
  // Posts the record being edited, saves what is not yet saved and lets the
  // table go; false (table kept) when the person must see to a failure.
  bool Release(TRelease how);
  bool Is_Open() const { return table_.has_value(); }
  const platform::ParadoxTable* Table() const { return table_ ? &*table_ : nullptr; }
  const std::string& Table_Name() const { return name_; }
  bool Unsaved() const { return unsaved_; }

  // ---- columns
  void Set_Columns(std::vector<TGridColumn> columns);
  // A column's title, as the captions file gives it.
  void Set_Column_Title(int column, std::string title);
  const std::vector<TGridColumn>& Columns() const { return columns_; }
  // The table's field of grid column `column`; -1 when the table lacks it.
  int Field_Of(int column) const;
  // A column whose field the table lacks is not shown.
  bool Column_Shown(int column) const { return Field_Of(column) >= 0; }
  int Column_Of_Field(std::string_view field) const;

  // ---- QAbstractTableModel
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // ---- the record cursor (view rows; the inserted record has a row of its own)
  int Cursor() const { return cursor_; }
  TState State() const { return state_; }
  // Moves the cursor; leaving an edited record posts it (an empty inserted
  // one is dropped). False, cursor kept, when that post failed.
  bool Move_To(int row);
  bool First() { return Move_To(0); }
  bool Prior() { return Move_To(cursor_ - 1); }
  bool Next() { return Move_To(cursor_ + 1); }
  bool Last() { return Move_To(rowCount() - 1); }
  // A new empty record at the cursor.
  bool Insert();
  // Deletes the record at the cursor once the person confirmed it (an
  // inserted record is only dropped).
  bool Delete();
  // Posts the record being edited or inserted.
  bool Post();
  // "Post" (F6): only a record in edit state; an inserted one waits for the
  // navigator or for the cursor to leave it.
  bool Post_If_Editing();
  // Forgets what was typed into the record at the cursor.
  void Cancel();
  // Types `text` into a cell (an empty text is a null field); the cursor
  // moves to its row first.
  bool Set_Cell(int row, int column, const std::string& text);
  // Types `text` into table field `field` of the record at the cursor,
  // shown in the grid or not.
  bool Set_Field(int field, const std::string& text);
  // The text of table field `field` of the record at the cursor.
  std::string Field_Text(int field) const;
  // A cell's text as the grid shows it (what was typed, while edited).
  std::string Cell_Text(int row, int column) const;
  // The key of the record at the cursor, for messages and log lines.
  std::string Cursor_Key_Text() const;
  // The model is inserting, removing or reordering rows of its own accord
  // (a new record, a dropped one, a post that moves the record to its
  // key's place, a table opened or let go): a view's current row that
  // moves meanwhile is no move of the person's.
  bool Moving_Rows() const { return moving_rows_ > 0; }

  // Told after the cursor moved, so that the view can follow.
  std::function<void()> On_Cursor_Moved;

 private:
  // The model shows `table` (none: no table), its cursor on the first row.
  void Take_Table(std::optional<platform::ParadoxTable> table);
  // The table row shown in view row `row`; -1 for the inserted record.
  int Table_Row(int row) const;
  std::string Table_Cell_Text(int table_row, int field) const;
  // Writes `text` into field `field` of table row `row`; false with the
  // message in `why`.
  bool Put_Text(int row, int field, const std::string& text, std::string* why);
  // The post itself; false with the message in `why`.
  bool Post_Record(std::string* why);
  bool Save(std::string* why);
  void Drop_Insert();
  void Tell(const std::string& message) const;
  // A record that cannot be posted is told once: trying the same record
  // again (a move, Post, closing) adds no second box.
  void Tell_Record_Failure(const std::string& why);
  void Set_Cursor(int row);

  TWindowServices services_;
  std::vector<TGridColumn> columns_;
  std::vector<int> fields_;  // grid column -> table field
  std::optional<platform::ParadoxTable> table_;
  std::string name_;
  TState state_ = TState::Browse;
  // The view row of a new record: there from the insert until its row is
  // removed, which may outlast its insert state by the removal itself.
  bool insert_row_ = false;
  int cursor_ = 0;
  // What was typed into the record at the cursor, by table field.
  std::map<int, std::string> edits_;
  bool unsaved_ = false;
  int moving_rows_ = 0;
  // The record at the cursor has shown why it cannot be posted.
  bool told_ = false;
  // The program lets the table go: what would be shown is logged.
  bool automatic_ = false;
};

}  // namespace conc
