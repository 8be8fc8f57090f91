/*
 * Connects a Qb1_Table to Qt's table view in both directions. Qt reads text, colour and
 * editability through TQB1TableModel, which keeps only the row and column counts and asks the
 * table for the rest. An entry travels from the cell editor through the delegate to setData and on
 * to the table's Enter. Changes made outside the grid appear after Refresh. The table is held by
 * reference in both model and delegate, so it must outlive the grid.
 */
#include "legacy/qb1/qt/qb1_tables_view.h"

#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>

#include "legacy/formula/qt/qb1_formula_page.h"

namespace legacy {

namespace {

// The list of a list cell: typed text is matched by the model, so the box
// stays editable; it drops down as soon as it opens.
class List_Delegate final : public QStyledItemDelegate {
 public:
  List_Delegate(Qb1_Table& table, QObject* parent) : QStyledItemDelegate(parent), table_(table) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const std::vector<std::string> items = table_.Items(index.row(), index.column());
    // A cell without a list gets Qt's standard editor; the two methods below tell the cases apart
    // by the editor's type.
    if (items.empty()) return QStyledItemDelegate::createEditor(parent, option, index);
    auto* box = new QComboBox(parent);
    box->setEditable(true);
    for (const std::string& item : items) box->addItem(QString::fromStdString(item));
    // A choice is an entry at once.
    connect(box, &QComboBox::activated, this, &List_Delegate::Commit_And_Close);
    return box;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
      box->setCurrentText(index.data(Qt::EditRole).toString());
      box->lineEdit()->selectAll();
      return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
      // The text is passed on, not the list position, so typed text that matches no item reaches
      // the model too.
      model->setData(index, box->currentText(), Qt::EditRole);
      return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
  }

 private:
  // The box whose choice was made (the sender) goes into the model and
  // closes.
  void Commit_And_Close() {
    if (auto* box = qobject_cast<QComboBox*>(sender())) {
      // Commit comes first: the view answers it by calling setModelData, which needs the box still
      // open. sender() is set only during a signal's call, so this works only as a slot.
      emit commitData(box);
      emit closeEditor(box);
    }
  }

  Qb1_Table& table_;
};

}  // namespace

TQB1TableModel::TQB1TableModel(Qb1_Table& table, QObject* parent)
    : QAbstractTableModel(parent), table_(table), rows_(table.Rows()), columns_(table.Columns()) {}

// A valid parent means a cell, and cells of a flat table have no children.
int TQB1TableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }
int TQB1TableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant TQB1TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  return QString::fromStdString(orientation == Qt::Horizontal ? table_.Column_Title(section)
                                                              : table_.Row_Title(section));
}

QVariant TQB1TableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  // Texts from the device and from files: always plain text.
  if (role == Qt::DisplayRole || role == Qt::EditRole)
    return QString::fromStdString(table_.Text(index.row(), index.column()));
  if (role == Qt::BackgroundRole) return Shade(table_.Colour(index.row(), index.column()));
  if (role == Colour_Role) return static_cast<int>(table_.Colour(index.row(), index.column()));
  return {};
}

Qt::ItemFlags TQB1TableModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (index.isValid() && table_.Editable(index.row(), index.column())) f |= Qt::ItemIsEditable;
  return f;
}

// Entering runs before Enter because Enter may ask for a confirmation, whose place must be known
// by then. True means the entry was handed over, not that the table accepted it.
bool TQB1TableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole) return false;
  if (Entering) Entering(index);
  table_.Enter(index.row(), index.column(), value.toString().toStdString());
  if (Edited) Edited();
  return true;
}

// The counts are cached because Qt must be told before they change: going from 40 rows to 12,
// views still see 40 until the reset has begun. With an unchanged shape only the contents are
// announced, which keeps selection and scroll position.
void TQB1TableModel::Refresh() {
  const int rows = table_.Rows();
  const int columns = table_.Columns();
  if (rows != rows_ || columns != columns_) {
    beginResetModel();
    rows_ = rows;
    columns_ = columns;
    endResetModel();
    return;
  }
  // An empty table has no last cell to name, so the signal is skipped.
  if (rows_ > 0 && columns_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, columns_ - 1));
  emit headerDataChanged(Qt::Vertical, 0, rows_ - 1);
}

TQB1TableGrid::TQB1TableGrid(Qb1_Table& table, QWidget* parent)
    : QTableView(parent), model_(new TQB1TableModel(table, this)) {
  setModel(model_);
  setItemDelegate(new List_Delegate(table, this));
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
}

void TQB1TableGrid::Commit_Editor() {
  if (state() != QAbstractItemView::EditingState) return;
  // The open editors are the viewport's own widgets.
  for (QWidget* editor : viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // An editor that was already closed can remain a hidden child until Qt deletes it, and must
    // not be committed twice.
    if (!editor->isVisible()) continue;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
  }
}

// Enter is tried as a toggle first, then as opening the editor; anything else, including keys
// during editing, goes to QTableView.
void TQB1TableGrid::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const QModelIndex at = currentIndex();
  if (enter && at.isValid() && state() != QAbstractItemView::EditingState) {
    if (Toggles && Toggle && Toggles(at.row(), at.column())) {
      Toggle(at.row(), at.column());
      return;
    }
    if (model_->flags(at) & Qt::ItemIsEditable) {
      edit(at);
      return;
    }
  }
  QTableView::keyPressEvent(event);
}

}  // namespace legacy
