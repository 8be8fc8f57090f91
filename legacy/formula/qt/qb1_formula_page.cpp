/*
 * Draws the formula table in Qt widgets and hands the user's edits back to it. The grid model
 * fetches texts and colours from the table on demand and keeps only a row count of its own, while
 * the page copies label texts and the state of the type button and list from the table's fields.
 * An edit goes into the table first, then the grid is announced as changed and the Edited callback
 * renews the labels. The table is held by reference, so it must outlive the page and its model.
 */
#include "legacy/formula/qt/qb1_formula_page.h"

#include <QColor>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace legacy {

// White shares the final return, which also gives a value outside the enumeration a defined shade.
QColor Shade(TQB1Colour colour) {
  switch (colour) {
    case TQB1Colour::Silver:
      return QColor(192, 192, 192);
    case TQB1Colour::Yellow:
      return QColor(255, 255, 0);
    case TQB1Colour::SkyBlue:
      return QColor(166, 202, 240);
    case TQB1Colour::LightGrey:
      return QColor(211, 211, 211);
    case TQB1Colour::LightRed:
      return QColor(255, 170, 170);
    case TQB1Colour::White:
      break;
  }
  return QColor(255, 255, 255);
}

TQB1FormulaGridModel::TQB1FormulaGridModel(formula_class& table, QObject* parent)
    : QAbstractTableModel(parent), table_(table), rows_(table.Grid_Row_Count() - 1) {}

// Qt asks for the children of a cell too; a flat table must answer 0 there.
int TQB1FormulaGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TQB1FormulaGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : Formula_Grid_Columns;
}

QVariant TQB1FormulaGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return QString::fromStdString(table_.Cell(section, 0));
}

// EditRole returns the same text as DisplayRole, so an editor opens with what the cell shows.
QVariant TQB1FormulaGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::DisplayRole || role == Qt::EditRole)
    return QString::fromStdString(table_.Cell(index.column(), index.row() + 1));
  if (role == Qt::BackgroundRole) return Shade(table_.Cell_Colour(index.column(), index.row() + 1));
  return {};
}

Qt::ItemFlags TQB1FormulaGridModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (index.isValid() && index.column() != formula_column::Number) f |= Qt::ItemIsEditable;
  return f;
}

// The whole grid is announced, not just this cell. Refresh may reset the model, which invalidates
// `index`, so nothing may use it afterwards.
bool TQB1FormulaGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole) return false;
  table_.Set_Cell(index.column(), index.row() + 1, value.toString().toStdString());
  table_.CellEdited(index.column(), index.row() + 1);
  Refresh();
  if (Edited) Edited();
  return true;
}

// A changed row count needs a full reset, which costs the view its selection; with an equal count
// dataChanged keeps it. rows_ may change only between the begin and end calls, or the view would
// work with a wrong count. With 20 rows the announced range ends at view row 19; with none there
// is no valid corner to name.
void TQB1FormulaGridModel::Refresh() {
  const int rows = table_.Grid_Row_Count() - 1;
  if (rows != rows_) {
    beginResetModel();
    rows_ = rows;
    endResetModel();
    return;
  }
  if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, Formula_Grid_Columns - 1));
}

TQB1FormulaPage::TQB1FormulaPage(formula_class& table, QWidget* parent) : QWidget(parent), table_(table) {
  auto* layout = new QVBoxLayout(this);
  auto* count_row = new QHBoxLayout;
  count_row->addWidget(new QLabel(QStringLiteral("Count of formulas:"), this));
  count_ = new QLineEdit(this);
  count_->setMaximumWidth(40);
  count_row->addWidget(count_);
  count_row->addStretch();
  layout->addLayout(count_row);

  model_ = new TQB1FormulaGridModel(table_, this);
  grid_ = new QTableView(this);
  grid_->setModel(model_);
  grid_->verticalHeader()->hide();
  grid_->verticalHeader()->setDefaultSectionSize(18);
  grid_->horizontalHeader()->setHighlightSections(false);
  // The port columns are narrower than the style's default minimum.
  grid_->horizontalHeader()->setMinimumSectionSize(10);
  const auto widths = Formula_Grid_Widths();
  // Widths hold only once setModel has given the header its columns, and narrow ones only after
  // the minimum was lowered.
  for (int c = 0; c < Formula_Grid_Columns; ++c) grid_->setColumnWidth(c, widths[static_cast<size_t>(c)]);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed);
  layout->addWidget(grid_);

  // A child of the header's viewport, outside any layout, so Place_Ports_Panel must position it by
  // hand.
  ports_panel_ = new QLabel(QString::fromUtf8(Formula_Ports_Panel), grid_->horizontalHeader()->viewport());
  ports_panel_->setAlignment(Qt::AlignCenter);
  ports_panel_->setAutoFillBackground(true);

  // Both type controls are children of the grid's viewport because visualRect answers in its
  // coordinates.
  type_button_ = new QToolButton(grid_->viewport());
  type_button_->setArrowType(Qt::DownArrow);
  type_button_->hide();
  type_list_ = new QComboBox(grid_->viewport());
  for (const char* item : Formula_Type_Items()) type_list_->addItem(QString::fromUtf8(item));
  type_list_->hide();

  label24_ = new QLabel(this);
  result_ = new QLabel(this);
  label26_ = new QLabel(this);
  label12_ = new QLabel(QString::fromUtf8(Formula_Total_Warning), this);
  label12_->setStyleSheet(QStringLiteral("color: red"));
  auto* validation = new QHBoxLayout;
  validation->addWidget(label24_);
  validation->addWidget(result_, 1);
  layout->addLayout(validation);
  layout->addWidget(label26_);
  layout->addWidget(label12_);

  model_->Edited = [this] { Show_Labels(); };
  // setModel creates the selection model, so this connection has to come after it. Without a
  // current cell BeforeEdit is skipped, yet the controls still follow the table.
  connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    if (current.isValid()) table_.BeforeEdit(current.column(), current.row() + 1);
    Place_Type_Controls();
  });
  connect(type_button_, &QToolButton::clicked, this, [this] {
    table_.Open_Type_List(formula_column::Type, table_.BitBtn4_Row);
    Place_Type_Controls();
  });
  // activated fires only on the user's choice, so the setCurrentIndex in Place_Type_Controls does
  // not come back here.
  connect(type_list_, &QComboBox::activated, this, [this](int item) {
    table_.Select_Type_Item(item);
    table_.TypeChosen();
    model_->Refresh();
    Place_Type_Controls();
    grid_->setFocus();
  });
  connect(grid_->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { Place_Ports_Panel(); });
  Refresh();
}

// The model goes first: the type controls are placed by cell rectangles, which depend on the
// current row count.
void TQB1FormulaPage::Refresh() {
  model_->Refresh();
  Show_Labels();
  Place_Type_Controls();
  Place_Ports_Panel();
}

void TQB1FormulaPage::Show_Labels() {
  count_->setText(QString::fromStdString(table_.EditFormulaCount));
  label24_->setText(QString::fromStdString(table_.Label24));
  result_->setText(QString::fromStdString(table_.Label_formula_result));
  label26_->setText(QString::fromStdString(table_.Label26));
  label12_->setVisible(table_.Label12_Visible);
}

void TQB1FormulaPage::Place_Type_Controls() {
  // The square button inside the right end of the type cell.
  if (table_.BitBtn4_Visible) {
    const QRect cell = grid_->visualRect(model_->index(table_.BitBtn4_Row - 1, formula_column::Type));
    // Leaves one pixel free around the button: in a cell 17 high the side is 15, spanning right -
    // 15 to right - 1.
    const int side = cell.height() - 2;
    type_button_->setGeometry(cell.right() - side, cell.top() + 1, side, side);
  }
  type_button_->setVisible(table_.BitBtn4_Visible);
  if (table_.ComboFormula_Visible) {
    type_list_->setGeometry(grid_->visualRect(model_->index(table_.ComboFormula_Row - 1, table_.ComboFormula_Column)));
    type_list_->setCurrentIndex(table_.ComboFormula_ItemIndex);
  }
  type_list_->setVisible(table_.ComboFormula_Visible);
  // isVisible is false while the page itself is hidden, as during construction, so no popup opens
  // without its page.
  if (table_.ComboFormula_Dropped && type_list_->isVisible()) type_list_->showPopup();
}

void TQB1FormulaPage::Place_Ports_Panel() {
  // Over the empty titles of the four port columns.
  const QHeaderView* header = grid_->horizontalHeader();
  // The position allows for horizontal scrolling and can be negative.
  const int left = header->sectionViewportPosition(formula_column::First_Port);
  int width = 0;
  for (int p = 0; p < 4; ++p) width += header->sectionSize(formula_column::First_Port + p);
  // Keeps 2 pixels clear on each side: four columns of 20 give a panel 76 wide. The floor of 10
  // keeps the height positive while the header has no real size yet.
  ports_panel_->setGeometry(left + 2, 2, width - 4, std::max(header->height() - 4, 10));
}

}  // namespace legacy
