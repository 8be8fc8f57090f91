/*
 * Shows a grid binding in a Qt table. The model translates between Qt's rows and the grid's, where
 * row 0 is the header and rows can be folded away, and passes the binding's repaint and layout
 * notices on as model signals. The delegate makes the editor the binding asks for, reports edits
 * live and commits the result through setData, where the binding accepts or refuses it. The view
 * asks the binding before the current cell moves by mouse or key and forwards clicks and keys.
 * Calls into the binding are mostly guarded by EventsAttached().
 */
#include "setup/front_end/qt/grid_view.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include "setup/front_end/configurator_program.h"
#include "setup/widgets/form_widgets.h"

namespace setup {

namespace {

// Null when the index belongs to some other model or to none, so the delegate's callers must check
// before using it.
TGridBinding* BindingOf(const QModelIndex& index) {
  const auto* model = dynamic_cast<const TGridBindingModel*>(index.model());
  return model ? model->Binding() : nullptr;
}

int GridRowAt(const QModelIndex& index) { return GridRowOf(index); }

// An index is only a row and column noted earlier. After rows were folded or columns removed it
// can point past the end, so it is checked against the present counts before the binding is asked
// about it.
bool IsCell(const QAbstractItemModel* model, const QModelIndex& index) {
  return index.isValid() && index.model() == model && index.row() < model->rowCount() &&
         index.column() < model->columnCount();
}

// The text a number editor commits.
class TTypedNumber {
 public:
  virtual ~TTypedNumber() = default;
  // The interface is not a template, so EditorText can reach the typed text of the whole-number
  // and the decimal spin box with a single cast.
  virtual QString CommitText() const = 0;
};

// Spin boxes whose typed text stays as typed, whatever their limits and
// whatever it holds: the table judges the text when the cell is committed
// and refuses whole what is no number of the cell's kind or lies beyond
// its limits. No keystroke is dropped to make the rest fit: "1e3" with
// its "e" dropped would be stored as 13. The buttons step within the
// limits.
template <class Base>
class TGridNumberSpin final : public Base, public TTypedNumber {
 public:
  explicit TGridNumberSpin(QWidget* parent) : Base(parent) {
    // textEdited reports user input only, so filling the box with setValue leaves typed_ empty and
    // an untouched editor commits the value it shows.
    QObject::connect(this->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) { typed_ = text; });
  }
  QValidator::State validate(QString& text, int& pos) const override {
    // Beyond the limits, or no number: kept for the commit to judge.
    return Base::validate(text, pos) == QValidator::Acceptable ? QValidator::Acceptable : QValidator::Intermediate;
  }
  // Does nothing so that the base class does not rewrite a text that validate called intermediate.
  void fixup(QString& /*text*/) const override {}
  void stepBy(int steps) override {
    // Typed text takes precedence in CommitText. If it were kept here, typing 7 and then stepping
    // up to 8 would still commit 7.
    typed_.reset();
    Base::stepBy(steps);
  }
  // As typed, or the value the buttons stepped to. Enter lets the spin
  // show its own value before the commit reads the text: the typed text
  // is what counts.
  QString CommitText() const override { return typed_ ? *typed_ : this->text(); }

 private:
  std::optional<QString> typed_;
};
using TGridSpinBox = TGridNumberSpin<QSpinBox>;
using TGridFloatSpinBox = TGridNumberSpin<QDoubleSpinBox>;

}  // namespace

// ------------------------------------------------------------ model

TGridBindingModel::TGridBindingModel(TGridBinding* binding, QObject* parent)
    : QAbstractTableModel(parent), binding_(binding) {
  // The binding now points back at this model, through which its repaint and layout calls arrive;
  // the destructor has to undo this.
  binding_->SetRepaintSink(this);
}

TGridBindingModel::~TGridBindingModel() {
  // Cleared only if it is still this model: another one may have registered with the same binding
  // since, and it must keep its notices.
  if (binding_->RepaintSink() == this) binding_->SetRepaintSink(nullptr);
}

// Grid row 0 is the header and no row for Qt, so a grid of 5 rows without folding has 4 model
// rows. A valid parent means a cell, which has no children in a table.
int TGridBindingModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  if (const TShownRows* shown = binding_->ShownRows()) return shown->Count();
  return std::max(0, binding_->RowCount() - 1);
}

// Without folding, model row 0 is grid row 1. With folding the list of shown rows decides, so a
// model row number stands for different grid rows as nodes open and close.
int TGridBindingModel::GridRow(int model_row) const {
  const TShownRows* shown = binding_->ShownRows();
  return shown ? shown->GridRow(model_row) : model_row + 1;
}

// The inverse of GridRow. Without folding, grid row 3 becomes model row 2, and the header row 0
// becomes -1, for which index() gives an invalid index.
QModelIndex TGridBindingModel::GridIndex(int grid_row, int col) const {
  const TShownRows* shown = binding_->ShownRows();
  return index(shown ? shown->Shown(grid_row) : grid_row - 1, col);
}

int TGridBindingModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return binding_->ColCount();
}

// The button colour comes from the current palette and is tested first. Other negative values give
// an invalid QColor; the rest are read as red, green and blue with full opacity forced on, so
// 0x0000FF becomes solid blue.
QColor TGridBindingModel::Color(TGridColor color) {
  if (color == clBtnFace) return QApplication::palette().color(QPalette::Button);
  if (color < 0) return {};
  return QColor::fromRgb(static_cast<QRgb>(color) | 0xFF000000u);
}

QVariant TGridBindingModel::data(const QModelIndex& index, int role) const {
  // With no events attached the table keeps its shape but its cells are blank, as the binding is
  // not asked for their content.
  if (!IsCell(this, index) || !binding_->EventsAttached()) return {};
  const int row = GridRow(index.row());
  const int col = index.column();
  switch (role) {
    case Qt::DisplayRole:
      return Q(binding_->CellText(row, col));
    case Qt::EditRole:
      return Q(binding_->EditText(row, col));
    case Qt::BackgroundRole: {
      // A refused entry overrides the binding's own background, and below its tooltip too, until
      // the cell takes a value or the layout changes.
      if (RefusedText(row, col)) return QBrush(Color(clLightRed));
      const TCellColors c = binding_->CellColors(row, col);
      return c.Back == clNone ? QVariant() : QVariant(QBrush(Color(c.Back)));
    }
    case Qt::ForegroundRole: {
      const TCellColors c = binding_->CellColors(row, col);
      return c.Text == clNone ? QVariant() : QVariant(QBrush(Color(c.Text)));
    }
    case Qt::ToolTipRole: {
      if (RefusedText(row, col)) return RefusedHint(row, col);
      const std::string hint = binding_->GridHint(row, col);
      return hint.empty() ? QVariant() : QVariant(Q(hint));
    }
    case Qt::TextAlignmentRole:
      return binding_->RightAligned(row, col) ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    case BorderRole: {
      const TGridColor border = binding_->CellBorder(row, col);
      return border == clNone ? QVariant() : QVariant(Color(border));
    }
    default:
      return {};
  }
}

// The view asks for several roles of a cell in one call. Answering them one by one would fetch
// CellColors twice, once for the background and once for the text; here it is fetched once. The
// result must match what data() gives for each role, including the colour of refused entries.
void TGridBindingModel::multiData(const QModelIndex& index, QModelRoleDataSpan roles) const {
  bool colours = false;
  for (QModelRoleData& r : roles) colours |= r.role() == Qt::BackgroundRole || r.role() == Qt::ForegroundRole;
  // Without a colour role there is nothing to share, and for a stale index or a detached binding
  // data() already has the right answer.
  if (!colours || !IsCell(this, index) || !binding_->EventsAttached()) {
    for (QModelRoleData& r : roles) r.setData(data(index, r.role()));
    return;
  }
  const int row = GridRow(index.row());
  TCellColors c = binding_->CellColors(row, index.column());
  if (RefusedText(row, index.column())) c.Back = clLightRed;
  for (QModelRoleData& r : roles) {
    if (r.role() == Qt::BackgroundRole)
      r.setData(c.Back == clNone ? QVariant() : QVariant(QBrush(Color(c.Back))));
    else if (r.role() == Qt::ForegroundRole)
      r.setData(c.Text == clNone ? QVariant() : QVariant(QBrush(Color(c.Text))));
    else
      r.setData(data(index, r.role()));
  }
}

QVariant TGridBindingModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount())
    return QAbstractTableModel::headerData(section, orientation, role);
  // The captions are simply the texts of grid row 0.
  return Q(binding_->CellText(0, section));
}

// Fixed columns stay enabled but cannot be selected. Whether a cell can be edited is asked of the
// binding at each call, so the answer follows its present state.
Qt::ItemFlags TGridBindingModel::flags(const QModelIndex& index) const {
  if (!IsCell(this, index)) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled;
  if (index.column() >= binding_->FixedCols()) f |= Qt::ItemIsSelectable;
  if (binding_->EventsAttached() && binding_->CanEditCell(GridRow(index.row()), index.column())) f |= Qt::ItemIsEditable;
  return f;
}

// The single entry point for committed edits. A choice from a list-only combo arrives under
// ComboRole and is stored without validation; text from the other value editors arrives under
// EditRole and must pass CellValidate.
bool TGridBindingModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!IsCell(this, index) || !binding_->EventsAttached()) return false;
  const int row = GridRow(index.row());
  const int col = index.column();
  if (role == ComboRole) {
    // The pair is the item's index followed by its text, in the order setModelData packs it.
    const QVariantList chosen = value.toList();
    if (chosen.size() != 2) return false;
    binding_->ComboSelected(row, col, chosen[1].toString().toStdString(), chosen[0].toInt());
    refused_.erase({row, col});
    emit dataChanged(index, index);
    return true;
  }
  if (role != Qt::EditRole) return false;
  const std::string typed = value.toString().toStdString();
  // CellValidate gets a copy, so the refusal notice quotes exactly what the user typed whatever
  // happens to the argument.
  std::string text = typed;
  const bool valid = binding_->CellValidate(row, col, text);
  // The cell keeps its value and says what it refused.
  if (valid)
    refused_.erase({row, col});
  else
    refused_[{row, col}] = typed;
  // Emitted after a refusal as well: the value is unchanged, but the background and tooltip of the
  // cell now differ.
  emit dataChanged(index, index);
  return valid;
}

// Refusals are keyed by grid row, not model row, so they stay with their cell when nodes fold. The
// pointer is into the map and is good only until that entry is erased.
const std::string* TGridBindingModel::RefusedText(int grid_row, int col) const {
  if (refused_.empty()) return nullptr;
  const auto found = refused_.find({grid_row, col});
  return found == refused_.end() ? nullptr : &found->second;
}

// Call only for a cell with a refused entry, as the text is dereferenced unchecked. For "abc" and
// an empty Accepts the hint reads: "abc" was not stored.
QVariant TGridBindingModel::RefusedHint(int grid_row, int col) const {
  const std::string accepts = binding_->Accepts(grid_row, col);
  QString hint = QString("\"%1\" was not stored").arg(Q(*RefusedText(grid_row, col)));
  if (!accepts.empty()) hint += QString(": the cell takes %1").arg(Q(accepts));
  return hint + ".";
}

// Takes an inclusive range in grid coordinates, header included, and turns it into model signals.
// Without folding, rows 0 to 3 announce a header change and then model rows 0 to 2.
void TGridBindingModel::RepaintCells(int first_row, int first_col, int last_row, int last_col) {
  // A reset makes the view reread everything at its end, and the cells must not be announced while
  // the layout is in flux.
  if (reset_depth_ > 0) return;
  if (first_row <= 0) {
    emit headerDataChanged(Qt::Horizontal, std::max(0, first_col), std::min(columnCount() - 1, last_col));
    first_row = 1;
  }
  const int rows = rowCount();
  const int cols = columnCount();
  first_col = std::max(0, first_col);
  last_col = std::min(cols - 1, last_col);
  // The shown rows the grid rows cover.
  int first = first_row - 1, last = last_row - 1;
  if (const TShownRows* shown = binding_->ShownRows()) {
    // The range is narrowed to the rows in view at both ends. If it lies wholly inside a folded
    // node, first ends up above last and nothing is emitted.
    first = shown->ShownAtOrAfter(first_row);
    last = shown->ShownAtOrBefore(last_row);
  }
  last = std::min(rows - 1, last);
  if (rows == 0 || first > last || first_col > last_col) return;
  emit dataChanged(index(first, first_col), index(last, last_col));
}

void TGridBindingModel::BeginLayoutChange() {
  // Layout changes can nest; only the outermost pair resets the model. Each begin needs its end,
  // or the model stays in the reset and later repaints are swallowed.
  if (reset_depth_++ == 0) beginResetModel();
  // Refusals are kept by row and column, which may mean other cells after the change.
  ForgetRefused();
}

void TGridBindingModel::EndLayoutChange() {
  if (--reset_depth_ == 0) endResetModel();
}

void TGridBindingModel::BeginInsertColumn(int col) {
  // Columns from here on move by one, so the positions noted for refusals would no longer fit.
  ForgetRefused();
  // Inside a reset the single steps are not announced, because the reset covers them and Qt does
  // not expect the two to overlap. The end call makes the same test, so the depth must be the same
  // at both.
  if (reset_depth_ == 0) beginInsertColumns({}, col, col);
}
void TGridBindingModel::EndInsertColumn() {
  if (reset_depth_ == 0) endInsertColumns();
}
void TGridBindingModel::BeginRemoveColumn(int col) {
  ForgetRefused();
  if (reset_depth_ == 0) beginRemoveColumns({}, col, col);
}
void TGridBindingModel::EndRemoveColumn() {
  if (reset_depth_ == 0) endRemoveColumns();
}

// The rows are model rows, passed to Qt as they are. Refusals are kept, since folding does not
// change the grid rows they are keyed by.
void TGridBindingModel::BeginHideRows(int first, int last) {
  if (reset_depth_ == 0) beginRemoveRows({}, first, last);
}
void TGridBindingModel::EndHideRows() {
  if (reset_depth_ == 0) endRemoveRows();
}
void TGridBindingModel::BeginShowRows(int first, int last) {
  // Unfolding is a row insertion to Qt, so the view keeps its current cell and scroll position
  // where a reset would drop them.
  if (reset_depth_ == 0) beginInsertRows({}, first, last);
}
void TGridBindingModel::EndShowRows() {
  if (reset_depth_ == 0) endInsertRows();
}
void TGridBindingModel::SizeColumns() {
  if (OnSizeColumns) OnSizeColumns();
}
void TGridBindingModel::SetEditorText(const std::string& text) {
  if (OnEditorText) OnEditorText(Q(text));
}

// ------------------------------------------------------------ delegate

void TGridCellDelegate::SetEditorColor(QWidget* editor, TGridColor color) {
  // clNone means no opinion: the editor keeps the colour it has.
  if (editor == nullptr || color == clNone) return;
  // Keeps the colour on the editor as a property, next to the palette that shows it.
  editor->setProperty("gridEditorColor", color);
  QPalette palette = editor->palette();
  palette.setColor(QPalette::Base, TGridBindingModel::Color(color));
  editor->setPalette(palette);
  // Spin boxes and editable combos draw their text in an inner line edit, which is given the
  // palette as well.
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(editor)) {
    if (QLineEdit* line = spin->findChild<QLineEdit*>()) line->setPalette(palette);
  }
  if (auto* combo = qobject_cast<QComboBox*>(editor); combo && combo->lineEdit()) combo->lineEdit()->setPalette(palette);
}

// The order of the casts matters. The grid's number editors are also QAbstractSpinBox, so they
// must be recognised by TTypedNumber first, or the box's own text would be committed in place of
// what was typed.
QString TGridCellDelegate::EditorText(QWidget* editor) {
  if (auto* line = qobject_cast<QLineEdit*>(editor)) return line->text();
  if (auto* number = dynamic_cast<const TTypedNumber*>(editor)) return number->CommitText();
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(editor)) return spin->text();
  if (auto* combo = qobject_cast<QComboBox*>(editor)) return combo->currentText();
  if (auto* button = qobject_cast<QPushButton*>(editor)) return button->text();
  return {};
}

QWidget* TGridCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& /*option*/,
                                         const QModelIndex& index) const {
  TGridBinding* binding = BindingOf(index);
  if (binding == nullptr || !binding->EventsAttached()) return nullptr;
  // The grid row and column are fixed now and captured by value in the handlers below, which
  // belong to this cell for as long as the editor is open.
  const int row = GridRowAt(index);
  const int col = index.column();
  const TEditorProps props = binding->EditorProps(row, col);
  const QPointer<const TGridCellDelegate> self(this);
  // Every keystroke and paste reaches the binding; the editor takes the
  // colour it answers.
  const auto live = [binding, row, col](QWidget* editor, const QString& text) {
    if (!binding->EventsAttached()) return;
    SetEditorColor(editor, binding->EditChange(row, col, text.toStdString()).EditorColor);
  };
  QWidget* editor = nullptr;
  switch (props.Kind) {
    case TEditorType::edNone:
      return nullptr;
    case TEditorType::edNormal:
    case TEditorType::edEditBtn: {
      auto* line = new QLineEdit(parent);
      // Zero or less means no limit. The limit is set before the text, so a longer stored text is
      // cut to it as well.
      if (props.MaxLength > 0) line->setMaxLength(props.MaxLength);
      line->setText(Q(props.Text));
      // textEdited leaves out texts set by the program, so one pushed in through OnEditorText is
      // not reported back to the binding as typing.
      connect(line, &QLineEdit::textEdited, line, [line, live](const QString& t) { live(line, t); });
      if (props.Kind == TEditorType::edEditBtn) {
        auto* button = new QToolButton(line);
        button->setObjectName("gridEllipsis");
        button->setText("...");
        button->setCursor(Qt::ArrowCursor);
        auto* inside = new QHBoxLayout(line);
        inside->setContentsMargins(0, 0, 0, 0);
        inside->addStretch();
        inside->addWidget(button);
        // The button lies inside the line edit; the right margin of its width keeps long text from
        // running underneath it.
        line->setTextMargins(0, 0, button->sizeHint().width(), 0);
        connect(button, &QToolButton::clicked, line, [binding, row, col] {
          if (binding->EventsAttached()) binding->EllipsisClick(row, col);
        });
      }
      editor = line;
      break;
    }
    case TEditorType::edSpinEdit: {
      auto* spin = new TGridSpinBox(parent);
      // The binding's limits are 64 bits wide while QSpinBox holds an int, so 3000000000 becomes
      // 2147483647. This bounds only the box's own value and its stepping; typed text still goes
      // to the binding as typed.
      const auto clamp = [](int64_t v) {
        return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
      };
      spin->setRange(clamp(props.Min), clamp(props.Max));
      // A stored text that is no whole number starts the box at 0.
      spin->setValue(clamp(ParseCellInt(props.Text).value_or(0)));
      spin->setProperty("gridDigits", props.Digits);
      connect(spin->findChild<QLineEdit*>(), &QLineEdit::textEdited, spin,
              [spin, live](const QString& t) { live(spin, t); });
      editor = spin;
      break;
    }
    case TEditorType::edFloatSpinEdit: {
      auto* spin = new TGridFloatSpinBox(parent);
      // The decimals come first because the box rounds its range and value to them. With the
      // default of two, a value of 0.125 would lose its last digit before the right precision was
      // set.
      spin->setDecimals(props.Decimals);
      spin->setRange(props.FloatMin, props.FloatMax);
      spin->setSingleStep(props.Step);
      spin->setValue(ParseCellFloat(props.Text).value_or(0));
      connect(spin->findChild<QLineEdit*>(), &QLineEdit::textEdited, spin,
              [spin, live](const QString& t) { live(spin, t); });
      editor = spin;
      break;
    }
    case TEditorType::edComboList:
    case TEditorType::edComboEdit: {
      auto* combo = new QComboBox(parent);
      combo->setEditable(props.Kind == TEditorType::edComboEdit);
      combo->setMaxVisibleItems(props.DropDownCount);
      // The list of attached objects may be shorter than the list of items; items beyond it carry
      // no data.
      for (size_t i = 0; i < props.Items.size(); ++i)
        combo->addItem(Q(props.Items[i]), i < props.ItemObjects.size() ? QVariant(props.ItemObjects[i]) : QVariant());
      combo->setCurrentIndex(props.ItemIndex);
      if (combo->isEditable()) {
        // A stored text that is not in the list has a negative index and would leave the field
        // blank, so it is put in by hand.
        if (props.ItemIndex < 0) combo->setEditText(Q(props.Text));
        connect(combo->lineEdit(), &QLineEdit::textEdited, combo, [combo, live](const QString& t) { live(combo, t); });
      }
      editor = combo;
      break;
    }
    case TEditorType::edButton: {
      auto* button = new QPushButton(Q(props.Text), parent);
      // A button acts when clicked and has no value to commit, which is why setModelData passes
      // over it.
      connect(button, &QPushButton::clicked, button, [binding, row, col] {
        if (binding->EventsAttached()) binding->ButtonClick(row, col);
      });
      editor = button;
      break;
    }
  }
  // Without its own background the text of the cell underneath would show through the editor.
  editor->setAutoFillBackground(true);
  // Remembered so that the view can close this editor or change its text from outside, through
  // OpenEditor.
  open_editor_ = editor;
  open_kind_ = props.Kind;
  return editor;
}

void TGridCellDelegate::setEditorData(QWidget* /*editor*/, const QModelIndex& /*index*/) const {
  // The editor was filled when it was made; a repaint of its cell while the
  // user types must not put the stored text back under the cursor.
}

// A list-only combo commits the item's index together with its text, because equal texts may stand
// for different items. An editable combo can hold text outside the list and so takes the same path
// as the other text editors.
void TGridCellDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  if (auto* combo = qobject_cast<QComboBox*>(editor); combo && !combo->isEditable()) {
    model->setData(index, QVariantList{combo->currentIndex(), combo->currentText()}, TGridBindingModel::ComboRole);
    return;
  }
  if (qobject_cast<QPushButton*>(editor)) return;
  model->setData(index, EditorText(editor), Qt::EditRole);
}

// The standard cell is painted first; the border strip and the node's toggle go over it and would
// otherwise be covered.
void TGridCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyledItemDelegate::paint(painter, option, index);
  TGridBinding* binding = BindingOf(index);
  if (binding == nullptr || !binding->EventsAttached()) return;
  const TGridColor border = binding->CellBorder(GridRowAt(index), index.column());
  if (border != clNone) {
    QRect r = option.rect;
    // Both edges of a QRect are inclusive, so the strip is 5 pixels wide: in a cell spanning 0 to
    // 99 it covers 95 to 99.
    r.setLeft(r.right() - 4);
    painter->fillRect(r, TGridBindingModel::Color(border));
  }
  if (index.column() == 0 && binding->IsNodeRow(GridRowAt(index))) {
    // The device node's toggle.
    painter->save();
    // Nine pixels starting 4 above the centre line put the box exactly around it, with a middle
    // pixel for the strokes. The horizontal stroke is always drawn; the vertical one, making a
    // plus, only while the node is closed.
    const QRect box(option.rect.left() + 3, option.rect.center().y() - 4, 9, 9);
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawRect(box);
    painter->drawLine(box.left() + 2, box.center().y(), box.right() - 2, box.center().y());
    if (!binding->NodeExpanded(GridRowAt(index)))
      painter->drawLine(box.center().x(), box.top() + 2, box.center().x(), box.bottom() - 2);
    painter->restore();
  }
}

// ------------------------------------------------------------ view

namespace {

// The search field: Escape closes its footer (and goes no further: the
// window would take it as its own Escape and close).
class TSearchLine final : public QLineEdit {
 public:
  TSearchLine(QWidget* parent, std::function<void()> on_escape) : QLineEdit(parent), on_escape_(std::move(on_escape)) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
      on_escape_();
      event->accept();
      return;
    }
    QLineEdit::keyPressEvent(event);
  }

 private:
  std::function<void()> on_escape_;
};

}  // namespace

TGridView::TGridView(QWidget* parent) : QTableView(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  // These are the ways an edit can start; edit() below turns them down while Ctrl or Shift is
  // held.
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
  verticalHeader()->setVisible(false);
  // All rows share one fixed height derived from the font, so nothing has to be measured per row.
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setMinimumSectionSize(12);
  delegate_ = new TGridCellDelegate(this);
  setItemDelegate(delegate_);

  footer_ = new QWidget(this);
  footer_->setObjectName("SearchFooter");
  auto* layout = new QHBoxLayout(footer_);
  layout->setContentsMargins(2, 1, 2, 1);
  find_text_ = new TSearchLine(footer_, [this] { HideSearchFooter(); });
  find_text_->setObjectName("SearchText");
  find_text_->setPlaceholderText("Find");
  auto* next = new QToolButton(footer_);
  next->setText("Next");
  next->setObjectName("SearchNext");
  auto* previous = new QToolButton(footer_);
  previous->setText("Previous");
  previous->setObjectName("SearchPrevious");
  auto* close = new QToolButton(footer_);
  close->setText("x");
  layout->addWidget(find_text_, 1);
  layout->addWidget(next);
  layout->addWidget(previous);
  layout->addWidget(close);
  connect(next, &QToolButton::clicked, this, [this] { FindNext(true); });
  connect(previous, &QToolButton::clicked, this, [this] { FindNext(false); });
  connect(find_text_, &QLineEdit::returnPressed, this, [this] { FindNext(true); });
  connect(close, &QToolButton::clicked, footer_, &QWidget::hide);
  footer_->hide();
}

TGridPanel::TGridPanel(QWidget* parent) : QWidget(parent), view_(new TGridView(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(view_, 1);
  // Adding the footer to this layout makes the panel its parent. PlaceFooter sees that the view no
  // longer owns it and leaves its position to the layout.
  layout->addWidget(view_->SearchFooter());
}

TGridView::~TGridView() {
  // The model goes before the binding it points to may go.
  setModel(nullptr);
}

// The old model is detached from the view and destroyed before the new one is made, so neither
// view nor binding is left pointing at it. With null the table stays empty.
void TGridView::SetBinding(TGridBinding* binding) {
  setModel(nullptr);
  model_.reset();
  binding_ = binding;
  if (binding == nullptr) return;
  model_ = std::make_unique<TGridBindingModel>(binding);
  model_->OnSizeColumns = [this] { SizeColumnsToContents(); };
  model_->OnEditorText = [this](const QString& text) {
    // With no editor open the pointer is null and both casts below give null, so the text is
    // dropped.
    QWidget* editor = delegate_->OpenEditor();
    if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setText(text);
    if (auto* spin = qobject_cast<QSpinBox*>(editor)) spin->setValue(text.toInt());
  };
  setModel(model_.get());
  // A reset clears the current cell, so it is noted before and set again after. These connections
  // are made after setModel, so on modelReset the view's own handler runs first and does not wipe
  // out the restored cell.
  connect(model_.get(), &QAbstractItemModel::modelAboutToBeReset, this, [this] { RememberCurrent(); });
  connect(model_.get(), &QAbstractItemModel::modelReset, this, [this] { RestoreCurrent(); });
}

void TGridView::RememberCurrent() {
  const QModelIndex current = currentIndex();
  // Stored as a grid row, since the model row of the same cell may be another one once nodes have
  // opened or closed. Column -1 stands for nothing remembered.
  remembered_row_ = current.isValid() ? GridRowAt(current) : 0;
  remembered_col_ = current.isValid() ? current.column() : -1;
}

void TGridView::RestoreCurrent() {
  // "Collapse All" and a refill keep the cell; a row folded away gives way
  // to its node's row.
  if (!model_ || remembered_col_ < 0 || remembered_row_ < 1 || remembered_row_ >= binding_->RowCount()) return;
  int shown = remembered_row_ - 1;
  if (const TShownRows* rows = binding_->ShownRows()) shown = rows->ShownAtOrBefore(remembered_row_);
  const QModelIndex at = model_->index(shown, remembered_col_);
  if (at.isValid()) selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
  // Used up, so a later reset cannot bring back an old position.
  remembered_col_ = -1;
}

bool TGridView::IsEditing() const { return state() == QAbstractItemView::EditingState && delegate_->OpenEditor(); }

// Closes the open editor from code. With commit the text first takes the usual way through
// setModelData and setData, so it can still be refused; without it the text is dropped. NoHint
// keeps the view from opening the next cell.
void TGridView::CloseEditor(bool commit) {
  QWidget* editor = delegate_->OpenEditor();
  if (editor == nullptr || state() != QAbstractItemView::EditingState) return;
  if (commit) commitData(editor);
  closeEditor(editor, QAbstractItemDelegate::NoHint);
}

// Fits each column to its caption and a sample of at most 64 rows, as measuring each row of a long
// table would be slow. A longer text outside the sample may therefore be cut off.
void TGridView::SizeColumnsToContents() {
  if (!binding_ || !model_) return;
  const QFontMetrics metrics = fontMetrics();
  const QFontMetrics header_metrics = horizontalHeader()->fontMetrics();
  const int rows = model_->rowCount();
  // A sample: the rows in view, then the first rows, up to 64.
  std::vector<int> sample;
  // rowAt gives -1 for a table without rows, which becomes 0 here.
  const int top = std::max(0, rowAt(0));
  for (int r = top; r < rows && static_cast<int>(sample.size()) < 32; ++r) sample.push_back(r);
  // Skips the 32 rows already taken. With row 10 at the top of a long table the sample is rows 10
  // to 41, then 0 to 9 and 42 to 63.
  for (int r = 0; r < rows && static_cast<int>(sample.size()) < 64; ++r)
    if (r < top || r >= top + 32) sample.push_back(r);
  for (int c = 0; c < model_->columnCount(); ++c) {
    // A positive first-column width from the binding is taken as it is, neither measured nor
    // capped.
    if (c == 0 && binding_->FirstColumnWidth() > 0) {
      setColumnWidth(0, binding_->FirstColumnWidth());
      continue;
    }
    int width = header_metrics.horizontalAdvance(model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()) + 16;
    for (int r : sample)
      width = std::max(width, metrics.horizontalAdvance(model_->data(model_->index(r, c), Qt::DisplayRole).toString()) + 12);
    setColumnWidth(c, std::min(width, binding_->MaxColumnWidth(c)));
  }
}

// Asks the binding whether the current cell may move, giving old and new position in grid
// coordinates; with no current cell the old one is 0, 0. False means the caller must leave the
// current cell alone. The key flags are set before the question, so that they are up to date while
// it is answered.
bool TGridView::AllowMove(const QModelIndex& to, Qt::KeyboardModifiers modifiers) {
  if (!binding_ || !binding_->EventsAttached() || !to.isValid()) return true;
  // The keys are the event's own: a key released while another window had
  // the focus never sticks.
  CtrlHeld = (modifiers & Qt::ControlModifier) != 0;
  ShiftHeld = (modifiers & Qt::ShiftModifier) != 0;
  const QModelIndex from = currentIndex();
  const int old_row = from.isValid() ? GridRowAt(from) : 0;
  const int old_col = from.isValid() ? from.column() : 0;
  return binding_->CellChanging(old_row, old_col, GridRowAt(to), to.column());
}

QModelIndex TGridView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  const QModelIndex to = QTableView::moveCursor(action, modifiers);
  // Returning the current index makes the key press a move to the same cell, which is how a
  // refusal is expressed to the view. A move that goes nowhere is not put to the binding.
  if (to.isValid() && to != currentIndex() && !AllowMove(to, modifiers)) return currentIndex();
  return to;
}

bool TGridView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  // An edit started from code comes with AllEditTriggers and is let through whatever keys are
  // held; only edits started by the user are tested.
  if (binding_ && trigger != QAbstractItemView::AllEditTriggers && trigger != QAbstractItemView::NoEditTriggers) {
    // The present keyboard state is just the fallback. If there is an input event, its own
    // modifiers count, as the keys may have changed since it was queued.
    Qt::KeyboardModifiers modifiers = QGuiApplication::queryKeyboardModifiers();
    if (event != nullptr) {
      if (auto* input = dynamic_cast<QInputEvent*>(event)) modifiers = input->modifiers();
    }
    // No edit starts while Ctrl or Shift is held: they fill and mark.
    if (modifiers & (Qt::ControlModifier | Qt::ShiftModifier)) {
      if (trigger == QAbstractItemView::AnyKeyPressed || trigger == QAbstractItemView::EditKeyPressed ||
          trigger == QAbstractItemView::DoubleClicked || trigger == QAbstractItemView::SelectedClicked)
        return false;
    }
  }
  return QTableView::edit(index, trigger, event);
}

// A left click on a node's first column only toggles the node and leaves the current cell where it
// is. Other clicks ask AllowMove first and are swallowed if it refuses; otherwise the base class
// moves the current cell, and only then does the binding hear of the click.
void TGridView::mousePressEvent(QMouseEvent* event) {
  const QModelIndex at = indexAt(event->position().toPoint());
  if (binding_ && binding_->EventsAttached() && at.isValid()) {
    // A click reads the keys of its own event, as a move does.
    CtrlHeld = (event->modifiers() & Qt::ControlModifier) != 0;
    ShiftHeld = (event->modifiers() & Qt::ShiftModifier) != 0;
    if (at.column() == 0 && binding_->IsNodeRow(GridRowAt(at)) && event->button() == Qt::LeftButton) {
      // Nothing may use the index after this call: folding changes the rows it was taken from.
      binding_->ToggleNode(GridRowAt(at));
      event->accept();
      return;
    }
    if (at != currentIndex() && !AllowMove(at, event->modifiers())) {
      event->accept();
      return;
    }
  }
  QTableView::mousePressEvent(event);
  if (binding_ && binding_->EventsAttached() && at.isValid()) {
    if (event->button() == Qt::RightButton)
      binding_->RightClickCell(GridRowAt(at), at.column());
    else if (event->button() == Qt::LeftButton)
      binding_->ClickCell(GridRowAt(at), at.column());
  }
}

void TGridView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex at = indexAt(event->position().toPoint());
  if (binding_ && binding_->EventsAttached() && at.isValid() && event->button() == Qt::LeftButton &&
      binding_->DblClickCell(GridRowAt(at), at.column())) {
    // What the double click opened took the edit: no in-place editor.
    event->accept();
    return;
  }
  QTableView::mouseDoubleClickEvent(event);
}

// Ctrl+F opens the search. Of the other keys, the binding hears those producing one printable
// ASCII character, 0x20 to 0x7E, and does so before the base class, which may open an editor with
// the same key.
void TGridView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F && (event->modifiers() & Qt::ControlModifier)) {
    ShowSearchFooter();
    event->accept();
    return;
  }
  const QModelIndex current = currentIndex();
  if (binding_ && binding_->EventsAttached() && current.isValid() && event->text().size() == 1 &&
      event->text()[0].unicode() >= 0x20 && event->text()[0].unicode() < 0x7F)
    binding_->KeyPress(GridRowAt(current), current.column(), static_cast<char>(event->text()[0].unicode()));
  QTableView::keyPressEvent(event);
}

void TGridView::changeEvent(QEvent* event) {
  // A key released while another window has the focus never reaches us:
  // losing the activation lets both go.
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) CtrlHeld = ShiftHeld = false;
  QTableView::changeEvent(event);
}

bool TGridView::event(QEvent* event) {
  if (event->type() == QEvent::WindowDeactivate) CtrlHeld = ShiftHeld = false;
  return QTableView::event(event);
}

void TGridView::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  PlaceFooter();
}

void TGridView::PlaceFooter() {
  // A panel lays its footer out; a table on its own keeps it over the foot
  // of its rows (QTableView keeps the viewport's margins for its headers).
  if (footer_->isHidden() || footer_->parentWidget() != this) return;
  const int h = footer_->sizeHint().height();
  const QRect rows = viewport()->geometry();
  // bottom() is the last row of pixels, hence the + 1. In a viewport from 0 to 99 a footer 20 high
  // starts at 80 and ends at 99.
  footer_->setGeometry(rows.left(), rows.bottom() - h + 1, rows.width(), h);
}

void TGridView::ShowSearchFooter() {
  // Shown before it is placed, because PlaceFooter skips a hidden footer.
  footer_->show();
  PlaceFooter();
  // Ctrl+F opens the footers of the tables on hidden pages too: the focus
  // goes to the field the user sees, never into a hidden one.
  if (isVisible()) find_text_->setFocus();
}

void TGridView::HideSearchFooter() {
  footer_->hide();
  // The field that had the focus is gone from view; giving it to the table lets the arrow keys
  // work at once from the cell found.
  setFocus();
}

// Searches the displayed texts cell by cell, row after row, ignoring case and wrapping at the
// ends. The current cell is tried last, after a full round, so a sole match is still found again.
// Returns false for an empty search text, an empty table or no match.
bool TGridView::FindNext(bool forward) {
  if (!model_) return false;
  const QString wanted = find_text_->text();
  if (wanted.isEmpty()) return false;
  const int rows = model_->rowCount();
  const int cols = model_->columnCount();
  const int total = rows * cols;
  if (total == 0) return false;
  const QModelIndex current = currentIndex();
  // Cells are numbered row by row: with 3 columns, row 1, column 2 is number 5, and the next one,
  // 6, is row 2, column 0. Without a current cell the start lies just outside the table, so the
  // first step lands on its first or last cell.
  int at = current.isValid() ? current.row() * cols + current.column() : (forward ? -1 : total);
  for (int step = 1; step <= total; ++step) {
    // The remainder of a negative number is negative in C++, so total is added and the remainder
    // taken again. In a table of 12 cells, one step back from 0 gives -1, then 11, the last cell.
    const int i = ((at + (forward ? step : -step)) % total + total) % total;
    const int r = i / cols;
    const int c = i % cols;
    // Greyed cells are never current; rows of closed nodes are not shown.
    if (binding_ && binding_->IsCellDisabled(c, model_->GridRow(r))) continue;
    if (model_->data(model_->index(r, c), Qt::DisplayRole).toString().contains(wanted, Qt::CaseInsensitive)) {
      // Sets the cell directly, without the question to the binding that AllowMove puts for mouse
      // and key moves.
      setCurrentIndex(model_->index(r, c));
      scrollTo(currentIndex(), QAbstractItemView::PositionAtCenter);
      return true;
    }
  }
  return false;
}

// Other models are taken to be unfolded with the header left out, so their row 0 is grid row 1.
int GridRowOf(const QModelIndex& index) {
  if (const auto* model = dynamic_cast<const TGridBindingModel*>(index.model())) return model->GridRow(index.row());
  return index.row() + 1;
}

// The inverse of GridRowOf. A null model gives an invalid index, so callers need to test the
// result with isValid().
QModelIndex GridIndexOf(const QAbstractItemModel* model, int grid_row, int col) {
  if (const auto* table = dynamic_cast<const TGridBindingModel*>(model)) return table->GridIndex(grid_row, col);
  return model ? model->index(grid_row - 1, col) : QModelIndex();
}

}  // namespace setup
