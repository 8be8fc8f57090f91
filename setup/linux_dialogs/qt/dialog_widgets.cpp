/*
 * Supplies the small widget helpers of the settings dialogs and a table view over an entry grid.
 * The grid owns the data and the table holds only a copy: a committed cell or a click on the
 * delete column changes the grid first, then Reload fills the table again and the change callback
 * runs. Filling and colouring cells raise the same signal as a user's edit, so both set loading_
 * to have it ignored.
 */
#include "setup/linux_dialogs/qt/dialog_widgets.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QStyledItemDelegate>

#include "setup/widgets/edit_marks.h"

namespace setup {

std::string S(const QString& text) { return text.toStdString(); }

int StrToIntOr(const std::string& text, int fallback) {
  // The whole text must be a number that fits an int: "12" gives 12, while "12x", an empty text or
  // an overflow gives the fallback.
  bool ok = false;
  const int value = Q(text).toInt(&ok);
  return ok ? value : fallback;
}

QDialogButtonBox* AddOkCancel(QDialog* dialog, QBoxLayout* layout) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  layout->addWidget(buttons);
  // QDialog::accept is virtual, so a dialog that overrides it gets its own version called by the
  // OK button.
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

QLineEdit* AddLineEdit(QWidget* parent, QFormLayout* form, const QString& caption,
                       std::function<void(const std::string&)> changed) {
  auto* edit = new QLineEdit(parent);
  form->addRow(caption, edit);
  // textEdited is raised by typing but not by setText, so showing a model's value in the box does
  // not call back into the model.
  QObject::connect(edit, &QLineEdit::textEdited, edit,
                   [changed = std::move(changed)](const QString& text) { changed(S(text)); });
  return edit;
}

void ShowMark(QWidget* edit, bool valid) {
  MarkEdit(edit, valid);
  UpdateEditColor(edit);
}

void ShowMark(QWidget* edit, const TEditMark& mark) { ShowMark(edit, mark.Valid()); }

namespace {
// An editable drop-down as the cell editor of one column.
class TChoiceDelegate final : public QStyledItemDelegate {
 public:
  TChoiceDelegate(QObject* parent, std::function<QStringList(int)> choices)
      : QStyledItemDelegate(parent), choices_(std::move(choices)) {}
  // The choices are asked for each time an editor opens, with the row passed along, so they can
  // differ by row and follow later changes.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    auto* combo = new QComboBox(parent);
    combo->setEditable(true);
    combo->addItems(choices_(index.row()));
    return combo;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    // As the box is editable, a cell text that is not among the choices is shown unchanged.
    static_cast<QComboBox*>(editor)->setCurrentText(index.data().toString());
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    // Writing to the table's model raises itemChanged, which leads on to CellCommitted as for a
    // plain cell edit.
    model->setData(index, static_cast<QComboBox*>(editor)->currentText());
  }

 private:
  std::function<QStringList(int)> choices_;
};
}  // namespace

void TEntryGridView::SetChoices(int column, std::function<QStringList(int data_row)> choices) {
  // The view does not take ownership of a column's delegate; having the view as parent is what
  // frees it.
  setItemDelegateForColumn(DataColumn(column), new TChoiceDelegate(this, std::move(choices)));
}

// Data columns start behind the fixed ones: data column 0 is table column 2 with a delete column
// and 1 without.
TEntryGridView::TEntryGridView(TEntryGrid& grid, const QStringList& data_headers, bool with_delete, QWidget* parent)
    : QTableWidget(parent), grid_(&grid), with_delete_(with_delete), first_data_(with_delete ? 2 : 1) {
  QStringList headers{"Nr."};
  if (with_delete) headers << "";
  headers << data_headers;
  setColumnCount(static_cast<int>(headers.size()));
  setHorizontalHeaderLabels(headers);
  horizontalHeader()->setVisible(grid.Rules().Header);
  verticalHeader()->setVisible(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { CellCommitted(item); });
  connect(this, &QTableWidget::cellClicked, this, [this](int row, int column) { CellClicked(row, column); });
  Reload();
}

void TEntryGridView::SetGrid(TEntryGrid& grid) {
  grid_ = &grid;
  Reload();
}

void TEntryGridView::SetFixedHeaders(const QString& number, const QString& remove) {
  setHorizontalHeaderItem(0, new QTableWidgetItem(number));
  if (with_delete_) setHorizontalHeaderItem(1, new QTableWidgetItem(remove));
}

void TEntryGridView::Reload() {
  loading_ = true;
  setRowCount(grid_->DataRowCount());
  for (int r = 0; r < grid_->DataRowCount(); ++r) {
    auto fixed = [](const std::string& text) {
      auto* item = new QTableWidgetItem(Q(text));
      // Enabled but not editable: the cell cannot be typed into, yet a click on it still raises
      // cellClicked.
      item->setFlags(Qt::ItemIsEnabled);
      return item;
    };
    setItem(r, 0, fixed(number_text_ ? number_text_(r) : grid_->NumberText(r)));
    if (with_delete_) {
      QTableWidgetItem* x = fixed(grid_->DeleteText(r));
      QFont bold = x->font();
      bold.setBold(true);
      x->setFont(bold);
      x->setBackground(palette().color(QPalette::Button));
      setItem(r, 1, x);
    }
    // setItem deletes the item it replaces, so item pointers obtained before a reload must not be
    // used after it.
    for (int c = 0; c < grid_->Columns(); ++c) setItem(r, DataColumn(c), new QTableWidgetItem(Q(grid_->Cell(r, c))));
  }
  loading_ = false;
  Colour();
}

void TEntryGridView::Colour() {
  if (!valid_) return;
  // Changing a background raises itemChanged as well. The flag must be set again here because
  // Reload has already cleared it.
  loading_ = true;
  const QColor invalid(MarkInvalidRed, MarkInvalidGreen, MarkInvalidBlue);
  for (int r = 0; r < grid_->DataRowCount(); ++r)
    for (int c = 0; c < grid_->Columns(); ++c)
      if (QTableWidgetItem* cell = item(r, DataColumn(c)))
        cell->setBackground(isEnabled() && !valid_(r, c) ? QBrush(invalid) : QBrush());
  loading_ = false;
}

void TEntryGridView::CellCommitted(QTableWidgetItem* cell) {
  if (loading_ || cell->column() < first_data_) return;
  const int r = cell->row();
  const int c = cell->column() - first_data_;
  grid_->SetCell(r, c, S(cell->text()));
  // A callback that is set replaces the grid's own end-of-edit rule; it does not run in addition
  // to it.
  if (edit_done_)
    edit_done_(r, c);
  else
    grid_->EditDone(r, c);
  // Rebuilding the rows inside the item's own signal would free it under
  // the caller: the table is reloaded once the signal has returned.
  QMetaObject::invokeMethod(this, [this] {
    // The reload comes first, so the callback finds the table already in step with the grid.
    Reload();
    if (changed_) changed_();
  }, Qt::QueuedConnection);
}

void TEntryGridView::CellClicked(int row, int column) {
  // Column 1 is the delete column only when there is one; otherwise it holds data. The grid's last
  // row cannot be deleted.
  if (!with_delete_ || column != 1 || grid_->IsLastRow(row)) return;
  if (delete_)
    delete_(row);
  else
    grid_->ClickDelete(row);
  Reload();
  if (changed_) changed_();
}

}  // namespace setup
