/*
 * Shows the pair grid in a Qt table and passes each edit back to the model. Edits travel from the
 * delegate's editor into the table item, whose change signal calls CellEdited(); Refresh() copies
 * the other way, with refreshing_ set so that its own changes are not taken for edits. Table rows
 * are one less than grid rows, since grid row 0 becomes the table's header. After the model's
 * SetDevice(), Refresh() must be called for the new rows to appear.
 */
#include "setup/scl_import/qt/brcb_dialog_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include "setup/scl_import/qt/scl_view_texts.h"

namespace setup {

namespace {

// The value columns' editor: an editable drop-down of the model's items.
class ChoiceDelegate final : public QStyledItemDelegate {
 public:
  // The model is held by reference and asked each time an editor opens, so choices loaded later
  // are seen without a new delegate.
  ChoiceDelegate(const TBRCBConf& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const std::vector<std::string> items = model_.AdvStringGrid1GetEditorType(index.column(), index.row() + 1);
    if (items.empty()) return QStyledItemDelegate::createEditor(parent, option, index);
    auto* box = new QComboBox(parent);
    box->setEditable(true);
    // Without this, pressing Enter would add the typed text to the drop-down as a new item.
    box->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string& item : items) box->addItem(Q(item));
    return box;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
      // Setting the text rather than an index also shows a value that is not among the choices.
      box->setEditText(index.data().toString());
      return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
      model->setData(index, box->currentText());
      return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
  }

 private:
  const TBRCBConf& model_;
};

}  // namespace

TBRCBConfView::TBRCBConfView(TBRCBConf& model, QWidget* parent) : QDialog(parent), model_(model) {
  setWindowTitle(Q(TBRCBConf::Caption));
  auto* layout = new QVBoxLayout(this);
  grid_ = new QTableWidget(this);
  grid_->setColumnCount(3);
  grid_->verticalHeader()->hide();
  grid_->verticalHeader()->setDefaultSectionSize(TBRCBConf::DefaultRowHeight);
  // The table does not take ownership of its delegate, so grid_ is passed as the parent that
  // deletes it.
  grid_->setItemDelegate(new ChoiceDelegate(model_, grid_));
  layout->addWidget(grid_);
  create_first_ = new QCheckBox("Create first dataset", this);
  layout->addWidget(create_first_);
  cancel_ = new QPushButton("Cancel", this);
  ok_ = new QPushButton("OK", this);
  Add_Button_Row(layout, {cancel_, ok_});

  connect(grid_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (!refreshing_) CellEdited(item->row(), item->column(), item->text());
  });
  connect(grid_, &QTableWidget::cellClicked, this, [this](int, int) { GridClicked(); });
  // Needs no refreshing_ test: when Refresh() sets the box, this only writes the model's own value
  // back.
  connect(create_first_, &QCheckBox::toggled, this, [this](bool on) { model_.CheckCreateFirst = on; });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(ok_, &QPushButton::clicked, this, [this] {
    // Pairs must be rebuilt before accept(), so that whoever reacts to the dialog closing finds
    // the new pairs. The device itself changes only in Apply().
    model_.Button2Click();
    accept();
  });
  Refresh();
}

void TBRCBConfView::Refresh() {
  refreshing_ = true;
  const std::vector<TBRCBConf::Row>& rows = model_.AdvStringGrid1;
  if (!rows.empty()) grid_->setHorizontalHeaderLabels({Q(rows[0][0]), Q(rows[0][1]), Q(rows[0][2])});
  grid_->setRowCount(rows.empty() ? 0 : static_cast<int>(rows.size()) - 1);
  // Items are changed in place: an edit's own item must outlive its
  // change signal.
  for (size_t row = 1; row < rows.size(); ++row) {
    for (int column = 0; column < 3; ++column) {
      const QString text = Q(rows[row][static_cast<size_t>(column)]);
      if (QTableWidgetItem* item = grid_->item(static_cast<int>(row) - 1, column)) {
        if (item->text() != text) item->setText(text);
      } else {
        grid_->setItem(static_cast<int>(row) - 1, column, new QTableWidgetItem(text));
      }
    }
  }
  create_first_->setChecked(model_.CheckCreateFirst);
  refreshing_ = false;
}

void TBRCBConfView::CellEdited(int table_row, int column, const QString& text) {
  model_.SetCell(column, table_row + 1, text.toStdString());
  const size_t rows = model_.AdvStringGrid1.size();
  model_.AddEmptyRow();
  // The table already shows the edited text, so a refresh is needed only when filling the last row
  // has added a new entry row.
  if (model_.AdvStringGrid1.size() != rows) Refresh();
}

void TBRCBConfView::GridClicked() {
  model_.GridClick();
  // Removing inner rows moves later ones up, so every cell is compared with the model again.
  Refresh();
  Size_Columns();
}

void TBRCBConfView::Size_Columns() {
  grid_->resizeColumnsToContents();
  for (int column = 1; column <= 2; ++column) {
    // The minimum is applied after fitting to the contents: a 120 pixel column grows to 200, while
    // one of 260 keeps its width.
    if (grid_->columnWidth(column) < TBRCBConf::ValueColumnMinWidth)
      grid_->setColumnWidth(column, TBRCBConf::ValueColumnMinWidth);
  }
}

void TBRCBConfView::showEvent(QShowEvent* event) {
  // Loads only the drop-down choices; the rows stay as the last Refresh() left them.
  model_.FormShow();
  QDialog::showEvent(event);
}

TBRCBConfInstance& GetBRCBConf() {
  // The first call builds widgets, so the QApplication must already exist. As the instance is
  // never deleted, no widget is destroyed during static cleanup, after the application object may
  // be gone.
  static TBRCBConfInstance* instance = new TBRCBConfInstance;  // lives as long as the program
  return *instance;
}

}  // namespace setup
