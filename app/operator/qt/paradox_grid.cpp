/*
 * Binds a table view and a row of record buttons to a record model, keeping the view's current
 * cell and the model's cursor on one row. A move by the person goes from the selection to Move_To;
 * a move by the model comes back through On_Cursor_Moved to Follow_Cursor. The flag following_ and
 * the model's Moving_Rows tell the two directions apart, for cursor moves and for editor commits
 * alike.
 */
#include "app/operator/qt/paradox_grid.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "app/operator/qt/table_grid.h"

namespace conc {

namespace {

// A subclass because Qt keeps state() and commitData() protected.
class TEditorTable final : public QTableView {
 public:
  using QTableView::QTableView;
  // Hands the focused editor's content to the delegate's setModelData and leaves the editor open.
  // With no cell being edited, or the focus outside the viewport, it does nothing.
  void Commit_Editor() {
    QWidget* editor = QApplication::focusWidget();
    if (state() == EditingState && editor && viewport()->isAncestorOf(editor)) commitData(editor);
  }
};

// A pick-list column's editor: the texts to choose from, and free typing
// as the grids have always allowed. What an editor holds goes to the
// record only when `takes_edits` says the person is at work: an editor the
// view closes because the model moved rows of its own holds what the model
// had, at a row the model may have shifted.
class TPickListDelegate final : public QStyledItemDelegate {
 public:
  TPickListDelegate(TParadoxTableModel& model, std::function<bool()> takes_edits, QObject* parent)
      : QStyledItemDelegate(parent), model_(model), takes_edits_(std::move(takes_edits)) {}

  // A column with an empty Pick_List gets Qt's default editor, and so does an index outside the
  // model's columns.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto& columns = model_.Columns();
    if (index.column() < 0 || static_cast<size_t>(index.column()) >= columns.size() ||
        columns[static_cast<size_t>(index.column())].Pick_List.empty())
      return QStyledItemDelegate::createEditor(parent, option, index);
    auto* combo = new QComboBox(parent);
    combo->setEditable(true);
    for (const std::string& item : columns[static_cast<size_t>(index.column())].Pick_List)
      combo->addItem(QString::fromStdString(item));
    return combo;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
      // On an editable combo box this shows the record's text even when the list lacks it.
      combo->setCurrentText(index.data(Qt::EditRole).toString());
      return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    if (!takes_edits_()) return;
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
      model->setData(index, combo->currentText(), Qt::EditRole);
      return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
  }

 private:
  TParadoxTableModel& model_;
  std::function<bool()> takes_edits_;
};

}  // namespace

TParadoxGrid::TParadoxGrid(TParadoxTableModel& model, QWidget* parent, std::function<bool(int)> visible,
                           TColumnWidths widths)
    : QWidget(parent), model_(model), visible_(std::move(visible)), widths_(widths) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  grid_ = new TEditorTable(this);
  grid_->setModel(&model_);
  // Qt commits an open editor when the current cell changes, so a cursor move by the model would
  // write the editor's text back; either check makes setModelData drop it. They are asked at
  // commit time, not when the editor opens.
  grid_->setItemDelegate(
      new TPickListDelegate(model_, [this] { return !following_ && !model_.Moving_Rows(); }, grid_));
  grid_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid_->verticalHeader()->setDefaultSectionSize(18);
  grid_->verticalHeader()->setMinimumWidth(12);
  grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setSelectionBehavior(QAbstractItemView::SelectItems);
  grid_->setWordWrap(false);
  grid_->setTabKeyNavigation(true);
  // The editor is always there: any key or click on a cell starts it.
  grid_->setEditTriggers(QAbstractItemView::AllEditTriggers);
  layout->addWidget(grid_);

  navigator_ = new QWidget(this);
  auto* buttons = new QHBoxLayout(navigator_);
  buttons->setContentsMargins(0, 0, 0, 0);
  const std::pair<const char*, std::function<void()>> actions[] = {
      {"First", [this] { model_.First(); }},   {"Prior", [this] { model_.Prior(); }},
      {"Next", [this] { model_.Next(); }},     {"Last", [this] { model_.Last(); }},
      {"Insert", [this] { model_.Insert(); }}, {"Delete", [this] { model_.Delete(); }},
      {"Post", [this] {
         // Post works on the record, so text still in the cell editor has to reach it first.
         Commit_Editor();
         model_.Post();
       }}};
  for (const auto& [text, action] : actions) {
    auto* b = new QPushButton(QString::fromLatin1(text), navigator_);
    // Navigator_Button finds a button by this object name.
    b->setObjectName(QString::fromLatin1(text));
    b->setToolTip(QString::fromLatin1(text));
    connect(b, &QPushButton::clicked, this, action);
    buttons->addWidget(b);
  }
  buttons->addStretch();
  layout->addWidget(navigator_);

  // setModel gives the view a new selection model, so this connection has to come after it. A step
  // sideways, say from column 1 to 3 in the cursor's row, is no cursor move and ends at the row
  // comparison.
  connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) {
            // Only the person's moves go to the model: not the grid following
            // the cursor, nor the selection moving with rows the model itself
            // inserts or removes.
            if (following_ || model_.Moving_Rows() || !current.isValid() || current.row() == model_.Cursor()) return;
            model_.Move_To(current.row());
          });
  model_.On_Cursor_Moved = [this] { Follow_Cursor(); };
  if (widths_ == TColumnWidths::Fitted)
    connect(&model_, &QAbstractItemModel::headerDataChanged, this, [this](Qt::Orientation orientation, int, int) {
      if (orientation != Qt::Horizontal) return;
      // The changed range is ignored and the shown columns are all fitted again; a hidden one gets
      // its width in Apply_Columns.
      for (int c = 0; c < model_.columnCount(); ++c)
        if (!grid_->isColumnHidden(c)) Set_Width(c);
    });
  Apply_Columns();
}

QPushButton* TParadoxGrid::Navigator_Button(const QString& text) const {
  return navigator_->findChild<QPushButton*>(text);
}

void TParadoxGrid::Commit_Editor() { static_cast<TEditorTable*>(grid_)->Commit_Editor(); }

// A `visible` function, when given, decides alone; otherwise the model's Column_Shown does.
void TParadoxGrid::Apply_Columns() {
  const auto& columns = model_.Columns();
  for (size_t c = 0; c < columns.size(); ++c) {
    const int column = static_cast<int>(c);
    // Shown first: a hidden column's title asks for no width.
    grid_->setColumnHidden(column, visible_ ? !visible_(column) : !model_.Column_Shown(column));
    Set_Width(column);
  }
}

// With Design, a Width of 70 becomes 70 pixels, while 0 or less leaves the width the view already
// has.
void TParadoxGrid::Set_Width(int column) {
  const int design = model_.Columns()[static_cast<size_t>(column)].Width;
  if (widths_ == TColumnWidths::Fitted) {
    grid_->setColumnWidth(column, Fitted_Width(grid_, column, design));
  } else if (design > 0) {
    grid_->setColumnWidth(column, design);
  }
}

// Keeps the current column: with the cursor on row 4 and column 2 current, cell (4, 2) becomes
// current. Without a current cell the column is -1, which max turns into 0.
void TParadoxGrid::Follow_Cursor() {
  if (model_.rowCount() == 0) return;
  // setCurrentIndex commits an open editor and signals currentChanged before it returns, so the
  // flag must cover the whole call.
  following_ = true;
  const int column = std::max(grid_->currentIndex().column(), 0);
  grid_->setCurrentIndex(model_.index(model_.Cursor(), column));
  following_ = false;
}

}  // namespace conc
