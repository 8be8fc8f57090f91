/*
 * Serves a Paradox table to Qt views as rows of text and keeps one record at a time open for
 * editing. Typed texts gather in edits_ by table field while state_ is Edit or Insert; Post_Record
 * turns them into a record in the table, and Save writes the file afterwards. Move_To, Insert and
 * Release deal with the open record first, so edits_ belongs to the row at cursor_ alone. A new
 * record has a view row that the table lacks, and Table_Row translates between the two numberings.
 */
#include "app/operator/paradox_table_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/operator/cell_texts.h"
#include "concentrator/config/field_text.h"
#include "concentrator/image/short_text.h"
#include "concentrator/settings/log_files.h"
#include "platform/number_text.h"
#include "platform/plain_text.h"

namespace conc {

// The pointer to member picks which of a field's grid places is read, so one table description can
// serve several grids. Titles and picks are copied into the columns, which then do not depend on
// the description.
std::vector<TGridColumn> Grid_Columns(std::span<const TTableField> fields, TGridPlace TTableField::*grid) {
  std::vector<TGridColumn> columns;
  for (const TTableField* f : Grid_Fields(fields, grid)) {
    const TGridPlace& place = f->*grid;
    columns.push_back({std::string(f->Column), std::string(place.Title), place.Width,
                       std::vector<std::string>(place.Picks.begin(), place.Picks.end()), place.Read_Only});
  }
  return columns;
}

namespace {

using platform::ParadoxFieldType;
using FT = ParadoxFieldType;

// Cells of field types outside this list are shown but get no ItemIsEditable from flags(), so
// Set_Cell refuses them.
bool Is_Editable_Field(FT t) {
  return t == FT::Alpha || Is_Whole_Number_Field(t) || Is_Fraction_Field(t) || t == FT::Logical ||
         platform::Is_Date_Time_Field(t);
}

// The number a text typed into a numeric field gives; nullopt when none.
std::optional<double> Typed_Number(FT type, const std::string& text, char decimal_separator) {
  // A whole number is widened to double, which holds every 32-bit value exactly, so Post_Record
  // can compare keys of both kinds in one way.
  if (Is_Whole_Number_Field(type)) {
    const auto i = platform::Parse_Int32(text);
    return i ? std::optional<double>(*i) : std::nullopt;
  }
  return platform::Parse_Decimal<double>(text, std::string_view(&decimal_separator, 1), /*signed_text=*/true,
                                         /*exponent=*/true);
}

// Marks the model's own row changes for the time they run.
class TRowsMoving {
 public:
  // A count and not a flag, so that guards may nest: when an inner one ends, the depth is still 1
  // and Moving_Rows() stays true. Copying is forbidden because a copy would count down a second
  // time.
  explicit TRowsMoving(int& depth) : depth_(depth) { ++depth_; }
  ~TRowsMoving() { --depth_; }
  TRowsMoving(const TRowsMoving&) = delete;
  TRowsMoving& operator=(const TRowsMoving&) = delete;

 private:
  int& depth_;
};

}  // namespace

TParadoxTableModel::TParadoxTableModel(TWindowServices services, std::vector<TGridColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), services_(services), columns_(std::move(columns)) {
  // Until a table is opened no column has a field: -1 makes its cells empty and not editable.
  fields_.assign(columns_.size(), -1);
}

// ------------------------------------------------------------------ table

bool TParadoxTableModel::Open(const std::filesystem::path& folder, std::string_view name, std::string* error) {
  std::string why;
  // The new table is loaded before the old one is touched, so a failed load leaves the present
  // table, cursor and edits as they were. A successful one discards them through Take_Table
  // without posting; call Release first to keep them.
  auto table = platform::ParadoxTable::Open(folder, name, &why);
  if (!table) {
    if (error) *error = why;
    return false;
  }
  name_ = std::string(name);
  Take_Table(std::move(table));
  if (On_Cursor_Moved) On_Cursor_Moved();
  return true;
}

// Everything that describes the old table is cleared between the begin and end of the reset, so
// views that read the model afterwards find no stale cursor or edits. On_Cursor_Moved is left to
// the caller.
void TParadoxTableModel::Take_Table(std::optional<platform::ParadoxTable> table) {
  TRowsMoving moving(moving_rows_);
  beginResetModel();
  table_ = std::move(table);
  state_ = TState::Browse;
  insert_row_ = false;
  cursor_ = 0;
  edits_.clear();
  unsaved_ = false;
  told_ = false;
  if (table_)
    for (size_t c = 0; c < columns_.size(); ++c) fields_[c] = table_->Column(columns_[c].Field);
  endResetModel();
}

bool TParadoxTableModel::Release(TRelease how) {
  if (!table_) return true;
  // Nobody may be asked anything on the program's behalf: its timers wait
  // for this (a box here would hold the supervision until the watchdog's
  // shutdown).
  const bool was_automatic = automatic_;
  automatic_ = how == TRelease::Automatic;
  // Puts automatic_ back on each way out, the early returns included. Until then Tell writes to
  // the log instead of showing a box.
  struct Restore {
    bool& flag;
    bool value;
    ~Restore() { flag = value; }
  } restore{automatic_, was_automatic};
  std::string why;
  // A new record with nothing typed is dropped here, because Post_Record would refuse it for its
  // empty key.
  if (state_ == TState::Insert && edits_.empty()) {
    Drop_Insert();
  } else if (state_ != TState::Browse && !Post_Record(&why)) {
    if (how == TRelease::By_Operator) {
      Tell_Record_Failure(why);
      return false;
    }
    // Logged before Cancel, which clears edits_ and the state that the line is made from.
    WriteLog("Table " + name_ + ", key " + Cursor_Key_Text() +
             (state_ == TState::Insert ? ": new record dropped, not posted: "
                                       : ": record not posted, the table keeps its old row: ") +
             why);
    Cancel();
  }
  // Reached after a dropped record too: earlier posts whose save failed get one more try before
  // the table goes. For the operator a failure keeps the table open, with unsaved_ still set for
  // the next attempt.
  if (unsaved_ && !Save(&why)) {
    if (how == TRelease::By_Operator) {
      Tell(why);
      return false;
    }
    WriteLog(why + "; the changes since its last save are lost");
  }
  Take_Table(std::nullopt);
  return true;
}

// Callers have checked that a table is open, and `why` must not be null.
bool TParadoxTableModel::Save(std::string* why) {
  std::string error;
  if (table_->Save(&error)) {
    unsaved_ = false;
    return true;
  }
  // Set here as well as in Post_Record, because Delete calls Save without marking the change
  // itself.
  unsaved_ = true;
  *why = "Table " + name_ + " not saved, the file keeps its previous contents: " + error;
  return false;
}

void TParadoxTableModel::Tell(const std::string& message) const {
  if (automatic_) {
    WriteLog("Table " + name_ + ": " + message);
    return;
  }
  if (services_.Prompts) services_.Prompts->Show_Message(message);
}

void TParadoxTableModel::Tell_Record_Failure(const std::string& why) {
  // told_ is cleared when a field's text changes, the cursor moves or the record is posted or
  // dropped, so a new failure is told again.
  if (told_) return;
  told_ = true;
  Tell(why);
}

// ---------------------------------------------------------------- columns

void TParadoxTableModel::Set_Column_Title(int column, std::string title) {
  if (column < 0 || column >= static_cast<int>(columns_.size())) return;
  columns_[static_cast<size_t>(column)].Title = std::move(title);
  emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

void TParadoxTableModel::Set_Columns(std::vector<TGridColumn> columns) {
  {
    // An edit in progress survives new columns, since edits_ is keyed by table field and not by
    // grid column. The guard's block ends before On_Cursor_Moved, so the view is called with
    // Moving_Rows() no longer raised by it.
    TRowsMoving moving(moving_rows_);
    beginResetModel();
    columns_ = std::move(columns);
    fields_.assign(columns_.size(), -1);
    if (table_)
      for (size_t c = 0; c < columns_.size(); ++c) fields_[c] = table_->Column(columns_[c].Field);
    endResetModel();
  }
  if (On_Cursor_Moved) On_Cursor_Moved();
}

int TParadoxTableModel::Field_Of(int column) const {
  if (column < 0 || static_cast<size_t>(column) >= fields_.size()) return -1;
  return fields_[static_cast<size_t>(column)];
}

int TParadoxTableModel::Column_Of_Field(std::string_view field) const {
  // Field names match without regard to case; of two columns on the same field the leftmost wins.
  const std::string wanted = platform::Lower_Case(field);
  for (size_t c = 0; c < columns_.size(); ++c)
    if (platform::Lower_Case(columns_[c].Field) == wanted) return static_cast<int>(c);
  return -1;
}

// ------------------------------------------------------------------ cells

int TParadoxTableModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !table_) return 0;
  return table_->Row_Count() + (insert_row_ ? 1 : 0);
}

int TParadoxTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

int TParadoxTableModel::Table_Row(int row) const {
  // With a new record at view row 2, view rows 0 and 1 are table rows 0 and 1, row 2 gives -1, and
  // row 3 is table row 2. It asks insert_row_ and not state_, because Drop_Insert leaves the
  // Insert state while the row is still counted.
  if (!insert_row_ || row < cursor_) return row;
  return row == cursor_ ? -1 : row - 1;
}

std::string TParadoxTableModel::Table_Cell_Text(int table_row, int field) const {
  return Field_As_Text(*table_, table_row, field, services_.Decimal_Separator);
}

std::string TParadoxTableModel::Cell_Text(int row, int column) const {
  const int field = Field_Of(column);
  if (!table_ || field < 0 || row < 0 || row >= rowCount()) return {};
  // Only the cursor's row can have typed texts; they hide the table's value until the record is
  // posted or cancelled.
  if (row == cursor_) {
    const auto edited = edits_.find(field);
    if (edited != edits_.end()) return edited->second;
  }
  const int table_row = Table_Row(row);
  return table_row < 0 ? std::string() : Table_Cell_Text(table_row, field);
}

std::string TParadoxTableModel::Cursor_Key_Text() const { return Field_Text(0); }

QVariant TParadoxTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  return QString::fromStdString(Cell_Text(index.row(), index.column()));
}

QVariant TParadoxTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) {
    if (section < 0 || static_cast<size_t>(section) >= columns_.size()) return {};
    return QString::fromStdString(columns_[static_cast<size_t>(section)].Title);
  }
  // The record indicator: the cursor, and whether its record is edited or new.
  if (section != cursor_) return QString();
  switch (state_) {
    case TState::Browse: return QStringLiteral("\u25B6");
    case TState::Edit: return QStringLiteral("I");
    case TState::Insert: return QStringLiteral("*");
  }
  return {};
}

Qt::ItemFlags TParadoxTableModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  const int field = Field_Of(index.column());
  // fields_ and columns_ have equal length, so a field found for the column also proves the column
  // index good.
  if (field >= 0 && !columns_[static_cast<size_t>(index.column())].Read_Only &&
      Is_Editable_Field(table_->Fields()[static_cast<size_t>(field)].type))
    f |= Qt::ItemIsEditable;
  return f;
}

bool TParadoxTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole) return false;
  return Set_Cell(index.row(), index.column(), value.toString().toStdString());
}

bool TParadoxTableModel::Set_Cell(int row, int column, const std::string& text) {
  // Editability is tested before the move, so a refused cell neither moves the cursor nor posts
  // the record being left. After the move the text goes to cursor_, not to `row`, whose number the
  // post may have shifted.
  if (!table_ || !(flags(index(row, column)) & Qt::ItemIsEditable)) return false;
  if (row != cursor_ && !Move_To(row)) return false;
  return Set_Field(Field_Of(column), text);
}

std::string TParadoxTableModel::Field_Text(int field) const {
  // An empty table still has cursor_ 0, so the row count must be tested before a row is read.
  if (!table_ || field < 0 || field >= static_cast<int>(table_->Fields().size()) || rowCount() == 0) return {};
  const auto edited = edits_.find(field);
  if (edited != edits_.end()) return edited->second;
  const int table_row = Table_Row(cursor_);
  return table_row < 0 ? std::string() : Table_Cell_Text(table_row, field);
}

bool TParadoxTableModel::Set_Field(int field, const std::string& text) {
  if (!table_ || field < 0 || field >= static_cast<int>(table_->Fields().size()) || rowCount() == 0) return false;
  if (text == Field_Text(field)) return true;  // nothing changed: the record is not edited
  // A new record stays in Insert while it is typed into; only a browsed one becomes Edit.
  if (state_ == TState::Browse) {
    state_ = TState::Edit;
    emit headerDataChanged(Qt::Vertical, cursor_, cursor_);
  }
  edits_[field] = text;
  told_ = false;
  emit dataChanged(index(cursor_, 0), index(cursor_, columnCount() - 1));
  return true;
}

// -------------------------------------------------------------- the cursor

void TParadoxTableModel::Set_Cursor(int row) {
  const int old = cursor_;
  // With five rows and the last, 4, deleted, Set_Cursor(4) gives 3; an empty table gives 0.
  cursor_ = std::clamp(row, 0, std::max(rowCount() - 1, 0));
  if (cursor_ != old) told_ = false;
  if (rowCount() > 0) {
    // The old row may be gone by now, so its number is limited to the last row before its
    // indicator is redrawn.
    emit headerDataChanged(Qt::Vertical, std::min(old, rowCount() - 1), std::min(old, rowCount() - 1));
    emit headerDataChanged(Qt::Vertical, cursor_, cursor_);
  }
  if (On_Cursor_Moved) On_Cursor_Moved();
}

bool TParadoxTableModel::Move_To(int row) {
  if (!table_ || rowCount() == 0) return false;
  // Prior on the first row asks for -1, which becomes 0, the cursor itself: the call succeeds and
  // posts nothing.
  row = std::clamp(row, 0, rowCount() - 1);
  if (row == cursor_) return true;
  // Taken as a table row before anything is posted or dropped. Afterwards no inserted row is left,
  // so table rows and view rows agree: with an empty new record at 2, view row 3 gives target 2,
  // its place after the drop.
  int target = Table_Row(row);
  if (state_ == TState::Insert && edits_.empty()) {
    Drop_Insert();
  } else if (state_ != TState::Browse) {
    const bool inserted = state_ == TState::Insert;
    const int before = Table_Row(cursor_);
    std::string why;
    if (!Post_Record(&why)) {
      Tell_Record_Failure(why);
      if (On_Cursor_Moved) On_Cursor_Moved();  // the view goes back to the record
      return false;
    }
    // The posted record took its key position: the rows between moved by one.
    const int after = cursor_;
    // Keeps target on the record that was asked for. A new record posted at row 1 pushes target 3
    // to 4; an edited one going from 2 to 5 pulls target 4 to 3, and one going from 5 to 1 pushes
    // target 3 to 4.
    if (inserted) {
      if (after <= target) ++target;
    } else if (before < target && target <= after) {
      --target;
    } else if (after <= target && target < before) {
      ++target;
    }
    // A failed save does not stop the move: the record is already in the table, and unsaved_ makes
    // a later post try again.
    if (unsaved_ && !Save(&why)) Tell(why);
  }
  Set_Cursor(target);
  return true;
}

bool TParadoxTableModel::Insert() {
  if (!table_) return false;
  if (state_ == TState::Insert && edits_.empty()) return true;
  // Posting may carry cursor_ to the record's key place, so the insert position is read only after
  // it.
  if (state_ != TState::Browse && !Post()) return false;
  const int at = std::min(cursor_, table_->Row_Count());
  {
    TRowsMoving moving(moving_rows_);
    // rowCount() grows through insert_row_, which therefore changes between the begin and end
    // calls, together with the cursor_ that Table_Row compares with.
    beginInsertRows({}, at, at);
    cursor_ = at;
    state_ = TState::Insert;
    insert_row_ = true;
    edits_.clear();
    told_ = false;
    endInsertRows();
  }
  Set_Cursor(at);
  return true;
}

void TParadoxTableModel::Drop_Insert() {
  // The record leaves its insert state before its row goes: what the views
  // do while the row is removed finds no new record to post.
  state_ = TState::Browse;
  edits_.clear();
  told_ = false;
  {
    TRowsMoving moving(moving_rows_);
    beginRemoveRows({}, cursor_, cursor_);
    insert_row_ = false;
    endRemoveRows();
  }
  // The same row number now shows the record that the new one had pushed down; the call redraws
  // the indicator and tells the view.
  Set_Cursor(cursor_);
}

void TParadoxTableModel::Cancel() {
  if (state_ == TState::Insert) {
    Drop_Insert();
  } else if (state_ == TState::Edit) {
    state_ = TState::Browse;
    edits_.clear();
    told_ = false;
    emit dataChanged(index(cursor_, 0), index(cursor_, columnCount() - 1));
    emit headerDataChanged(Qt::Vertical, cursor_, cursor_);
  }
}

bool TParadoxTableModel::Delete() {
  if (!table_) return false;
  // Needs no question, as the table holds nothing of this record yet.
  if (state_ == TState::Insert) {
    Drop_Insert();
    return true;
  }
  if (table_->Row_Count() == 0) return false;
  // Without Prompts nobody can confirm, so nothing is deleted.
  if (!services_.Prompts || !services_.Prompts->Confirm("Delete record?")) return false;
  const int row = cursor_;
  {
    TRowsMoving moving(moving_rows_);
    beginRemoveRows({}, row, row);
    table_->Delete(row);
    state_ = TState::Browse;
    edits_.clear();
    told_ = false;
    endRemoveRows();
  }
  Set_Cursor(row);
  std::string why;
  // The row is already gone from the loaded table, so a failed save is told and the result is
  // still true.
  if (!Save(&why)) Tell(why);
  return true;
}

bool TParadoxTableModel::Post() {
  if (!table_) return false;
  std::string why;
  if (state_ != TState::Browse && !Post_Record(&why)) {
    Tell_Record_Failure(why);
    return false;
  }
  // Also runs in Browse state, where Post serves to repeat a save that failed earlier.
  if (unsaved_ && !Save(&why)) Tell(why);
  return true;
}

// False also means that no record was in Edit state, not only that the post failed.
bool TParadoxTableModel::Post_If_Editing() { return state_ == TState::Edit && Post(); }

// --------------------------------------------------------------- the post

bool TParadoxTableModel::Put_Text(int row, int field, const std::string& text, std::string* why) {
  return Store_Field_Text(*table_, row, field, text, std::string_view(&services_.Decimal_Separator, 1), why);
}

bool TParadoxTableModel::Post_Record(std::string* why) {
  if (!table_ || state_ == TState::Browse) return true;
  platform::ParadoxTable& t = *table_;
  const bool inserting = state_ == TState::Insert;
  const int target = inserting ? -1 : Table_Row(cursor_);
  const platform::ParadoxField& key = t.Fields()[0];

  // The first field numbers the rows of every configuration table: it must
  // be there, and a new or changed one must be no other row's.
  const auto typed_key = edits_.find(0);
  const std::string key_text =
      typed_key != edits_.end() ? typed_key->second : target >= 0 ? Table_Cell_Text(target, 0) : std::string();
  if (key_text.empty()) {
    *why = "Field " + key.name + " must have a value";
    return false;
  }
  // Only a numeric key that is new or was typed is looked up here; other key types are left to the
  // table's own Post below.
  if ((Is_Whole_Number_Field(key.type) || Is_Fraction_Field(key.type)) && (inserting || typed_key != edits_.end())) {
    const auto k = Typed_Number(key.type, key_text, services_.Decimal_Separator);
    // Compared as numbers, so 7 retyped as "07" counts as unchanged. A text that gives no number
    // makes holder -1 and goes on to Put_Text, which judges it.
    const bool changed = inserting || !k || t.Number(target, 0) != k;
    const int holder = k && changed ? t.Find_Key(*k) : -1;
    if (holder >= 0 && holder != target) {
      *why = "Key violation: another row of " + name_ + " has " + key.name + " " + key_text;
      return false;
    }
  }

  // The new record is built in a spare row, so that the table's own row
  // stays as it was until the whole record is good.
  const int spare = t.Insert();
  // A changed record starts from its old row, so fields that were not typed keep their values.
  if (target >= 0) t.Set_Record(spare, t.Record(target));
  for (const auto& [field, text] : edits_) {
    if (!Put_Text(spare, field, text, why)) {
      t.Delete(spare);
      return false;
    }
  }
  // Copied out because the spare row is deleted next; the table then has only its own rows when
  // the record is posted.
  const std::vector<uint8_t> record = t.Record(spare);
  t.Delete(spare);

  TRowsMoving moving(moving_rows_);
  // A layout change fits both cases, since the number of view rows stays the same: for a new
  // record the table gains a row just as insert_row_ gives one up.
  emit layoutAboutToBeChanged();
  std::optional<int> posted;
  if (target >= 0) {
    const std::vector<uint8_t> old = t.Record(target);
    t.Set_Record(target, record);
    posted = t.Post(target);
    if (!posted) {
      // The table dropped the row for its key: the old one goes back.
      const int back = t.Insert();
      t.Set_Record(back, old);
      t.Post(back);
    }
  } else {
    const int added = t.Insert();
    t.Set_Record(added, record);
    posted = t.Post(added);
  }
  // state_ and edits_ are untouched on this path, so the typed record stays open for correction.
  if (!posted) {
    emit layoutChanged();
    *why = "Key violation: another row of " + name_ + " has " + key.name + " " + key_text;
    return false;
  }
  state_ = TState::Browse;
  insert_row_ = false;
  edits_.clear();
  told_ = false;
  cursor_ = *posted;
  // Only marks the change; writing the file is left to the callers, which call Save next.
  unsaved_ = true;
  emit layoutChanged();
  return true;
}

}  // namespace conc
