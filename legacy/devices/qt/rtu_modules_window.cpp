/*
 * Builds the modules window, with its tool bar, common parameters, four table pages and status
 * bar, as a view over model_. Act is the usual route for a command: it copies the common controls
 * into the model, runs the action and redraws everything from the model. Table cells take another
 * way in: an edited cell is handed to the model's End_Edit one at a time, and the redraw then
 * shows what the model kept. The flag updating_ is set during a redraw so that the signals it
 * causes are not taken for user edits. One shared form is created on first request and lives until
 * it is released.
 */
#include "legacy/devices/qt/rtu_modules_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "setup/widgets/form_widgets.h"

namespace legacy {

namespace {

using setup::Q;
// Overload for views, which may not end in a zero byte; the size is passed on explicitly.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// Turns a tab index into a page. The order must equal that of Table_Defs, because tabs are added
// in that order and looked up here by index.
constexpr std::array<Module_Page, 4> Tab_Pages = {Module_Page::Analog_Inputs, Module_Page::Digital_Inputs,
                                                  Module_Page::Formulas, Module_Page::Controls};

// Describes one table page. The number of captions sets the number of columns, and a hint list
// that is not empty must be just as long, because Make_Grid indexes it by column.
struct Table_Def {
  Module_Table Table;
  const char* Page;
  // Data rows only; the hint row is added on top of this by Hint_Rows.
  int Rows;
  std::vector<std::string> Captions;
  std::vector<std::string> Hints;  // empty: no hint row
};

std::vector<std::string> Formula_Captions() {
  std::vector<std::string> texts = {"No.", "Operands", "I.1"};
  for (int n = 2; n <= 15; ++n) {
    texts.emplace_back("Op");
    texts.push_back("I." + std::to_string(n));
  }
  return texts;
}

// Built once, on the first call, and shared afterwards. Reordering the entries moves the tabs, so
// Tab_Pages has to follow.
const std::array<Table_Def, 4>& Table_Defs() {
  static const std::array<Table_Def, 4> defs = {{
      {Module_Table::Analog,
       "Analog inputs",
       conc::Module_AI_Rows,
       {"No.", "In use", "Range", "Filtr. time", "Zero zone", "Deadb.1", "", "Minimal interval", "Deadb.2", "DB 2 time",
        "Rec.Interval", "Crit.min.", "Crit.max."},
       {"", "", "", "0 = 300ms", "0 = 0.5%", "0 = 2%", "", "0 = 3000ms", "0 = 10%", "0 = 600ms", "0 = 60", "0 = -100%",
        "0 = 100%"}},
      {Module_Table::Digital,
       "Digital inputs",
       conc::Module_DI_Rows,
       {"No.", "In use", "Type", "Time tag", "Tolerant time", "Intolerant time", "Chatter times", "Base time",
        "Lock-out multipl.", "Counter DB"},
       {"", "", "", "", "0 = 5ms", "0 = 5ms", "0 = 5", "0 = 500ms", "0 = 1", "0 = 100"}},
      {Module_Table::Formulas, "Formulas", conc::Module_Formula_Rows, Formula_Captions(), {}},
      {Module_Table::Controls,
       "Controls",
       conc::Module_DO_Rows,
       {"No.", "In use", "Direct execute", "Short pulse length", "Short pulses", "Long pulse length", "Long pulse"},
       {"", "", "", "0 = 1500ms", "0 = 1", "0 = 3000ms", "0 = 1"}},
  }};
  return defs;
}

// The shift between grid rows and table rows. It must agree with which definitions have hints, and
// with the shifts that Model_To_Controls passes to Fill.
int Hint_Rows(Module_Table table) { return table == Module_Table::Formulas ? 0 : 1; }

// Pick-list cells get a drop-down list; the others a line editor.
class Cell_Delegate final : public QStyledItemDelegate {
 public:
  Cell_Delegate(Module_Table table, QObject* parent) : QStyledItemDelegate(parent), table_(table) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The list depends on table and column alone, not on the row. Hint cells never get this far
    // because their flags forbid editing.
    const auto& list = Rtu_Module_Model::Pick_List(table_, index.column());
    if (list.empty()) return QStyledItemDelegate::createEditor(parent, option, index);
    // No code is needed to move the text in and out of the cell: the base delegate does it through
    // the combo's user property, its current text.
    auto* combo = new QComboBox(parent);
    for (std::string_view item : list) combo->addItem(Q(item));
    return combo;
  }

 private:
  Module_Table table_;
};

template <class Rows>
void Fill(QTableWidget* grid, const Rows& rows, int hint_rows) {
  // The column count comes from rows[0], read only inside the row loop, so an empty set of rows
  // does nothing. All rows must be equally wide.
  for (int r = 0; r < static_cast<int>(rows.size()); ++r)
    for (int c = 0; c < static_cast<int>(rows[0].size()); ++c) {
      QTableWidgetItem* item = grid->item(r + hint_rows, c);
      if (!item) {
        item = new QTableWidgetItem;
        // Column 0 carries the row number and is closed to editing. The flag is set once, when the
        // item is made.
        if (c == 0) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        grid->setItem(r + hint_rows, c, item);
      }
      // Changing the text of an item in the grid emits itemChanged. Callers must have updating_
      // set, or each filled cell would be taken for a user's edit and sent to End_Edit.
      item->setText(Q(rows[static_cast<size_t>(r)][static_cast<size_t>(c)]));
    }
}

// A control of the common group.
struct Common_Def {
  // Index shared by the model's Controls and by Common_Controls, Common_Labels, home_ and hidden_.
  int Text;
  const char* Caption;
  const std::vector<std::string_view>* List;  // a combo when set
  // A hidden control is still created and its value still passes to and from the model; only its
  // display is suppressed, whatever the placement says.
  bool Hidden;
};

// The order here is the row order on screen and so sets the home rows: CONTR_ADDR gets row 1,
// ASDU_ADDR row 2 and OBJ_BASE_ADDR row 3.
const std::array<Common_Def, 12>& Common_Defs() {
  static const std::array<Common_Def, 12> defs = {{
      {COMM_SPEED, "Comm. speed:", &Pick_Lists::Comm_Speed, false},
      {CONTR_ADDR, "Contr. address:", nullptr, false},
      {ASDU_ADDR, "ASDU address:", nullptr, false},
      {OBJ_BASE_ADDR, "Obj. base address:", nullptr, false},
      {ASDU_LEN, "ASDU addr. length:", nullptr, true},
      {OBJ_LEN, "Object addr. length:", nullptr, true},
      {RTS_DCD, "Port handshaking:", &Pick_Lists::Handshake, false},
      {PER_REQ_MODE, "Per. salv. küsitlus:", &Pick_Lists::Per_Req_Mode, true},
      {GPS_ENABLED, "GPS :", &Pick_Lists::Gps, false},
      {REF_VOLT_CORR, "TP korrektsioon:", nullptr, true},
      {VER_NO, "Tüüp / versioon:", nullptr, false},
      {PARITY_STOPB, "Parity:", &Pick_Lists::Parity, false},
  }};
  return defs;
}

// A table's grid: its captions, its pick-list editors and, above the
// rows, its hint row.
QTableWidget* Make_Grid(const Table_Def& def, QWidget* parent) {
  const int columns = static_cast<int>(def.Captions.size());
  auto* g = new QTableWidget(def.Rows + Hint_Rows(def.Table), columns, parent);
  QStringList headers;
  for (const std::string& c : def.Captions) headers << Q(c);
  g->setHorizontalHeaderLabels(headers);
  g->verticalHeader()->hide();
  // The grid does not take ownership of a delegate set this way; giving it the grid as parent is
  // what frees it along with the grid.
  g->setItemDelegate(new Cell_Delegate(def.Table, g));
  if (!def.Hints.empty()) {
    QFont small = g->font();
    // One point smaller than the grid's font, but at least 1, since a size must be positive. A
    // font sized in pixels reports -1, which gives -2 and is raised to 1.
    small.setPointSizeF(std::max(1.0, small.pointSizeF() - 1));
    for (int c = 0; c < columns; ++c) {
      auto* hint = new QTableWidgetItem(Q(def.Hints[static_cast<size_t>(c)]));
      // Enabled only, so a hint can be neither selected nor edited.
      hint->setFlags(Qt::ItemIsEnabled);
      hint->setFont(small);
      g->setItem(0, c, hint);
    }
  }
  return g;
}

}  // namespace

TRTUModules::TRTUModules(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle("RTU Modules");
  auto* root = new QVBoxLayout(this);
  Build_Tool_Bar(root);
  Build_Controller_Row(root);
  Build_Common_Group(root);
  Build_Table_Pages(root);
  Build_Status_Bar(root);
  // Comes after the build steps, whose widgets it connects. Adding the tabs has by then already
  // changed the current page, so that signal reaches no handler.
  Connect_Commands();
  Timer1.setInterval(1000);
  connect(&Timer1, &QTimer::timeout, this, [this] { Act([this] { model_.Timer1Timer(); }); });
  // Runs from construction on, whether the window is shown or not, so Timer1Timer is called about
  // once a second while events are processed.
  Timer1.start();
  model_.Changed = [this] {
    // A change reported during a redraw must not start another redraw inside it.
    if (!updating_) Model_To_Controls();
  };
  Model_To_Controls();
}

void TRTUModules::Build_Tool_Bar(QVBoxLayout* root) {
  ToolBar = new QToolBar(this);
  const std::pair<const char*, const char*> tools[] = {{"open", "Open file"}, {"save", "Save file"}, {"", ""},
                                                       {"read", "Read from controller"}, {"write", "Load to controller"},
                                                       {"cancel", "Cancel"}, {"reset", "Reset + Clear"}, {"", ""}};
  for (const auto& [name, tip] : tools) {
    // An empty name stands for a separator.
    if (!*name) {
      ToolBar->addSeparator();
      continue;
    }
    QAction* a = ToolBar->addAction(name);
    a->setStatusTip(tip);
    // The name is both the button text and the key that Connect_Commands looks up, so a renamed
    // tool must be renamed there too.
    Actions[name] = a;
  }
  root->addWidget(ToolBar);
}

void TRTUModules::Build_Controller_Row(QVBoxLayout* root) {
  auto* number_row = new QHBoxLayout;
  number_row->addWidget(new QLabel("Controller nr.", this));
  EditContrNr = new QLineEdit(this);
  number_row->addWidget(EditContrNr);
  number_row->addStretch();
  root->addLayout(number_row);
}

// The common group: a caption and a control a row, the two GPS boxes,
// and the load and reset buttons, which are not shown.
void TRTUModules::Build_Common_Group(QVBoxLayout* root) {
  auto* group = new QGroupBox("Common parameters", this);
  // Kept as a member because Place_Common_Controls moves controls about in this grid later.
  common_grid_ = new QGridLayout(group);
  int row = 0;
  for (const Common_Def& d : Common_Defs()) {
    auto* label = new QLabel(d.Caption, group);
    QWidget* control = Make_Common_Control(d.Text, d.List, group);
    common_grid_->addWidget(label, row, 0);
    common_grid_->addWidget(control, row, 1);
    // Remembers the original row, so that a control moved for one kind of module can return when
    // another kind is shown.
    home_[static_cast<size_t>(d.Text)] = {row, 0};
    Common_Controls[static_cast<size_t>(d.Text)] = control;
    Common_Labels[static_cast<size_t>(d.Text)] = label;
    hidden_[static_cast<size_t>(d.Text)] = d.Hidden;
    ++row;
  }
  // The boxes carry their own text and get no entry in Common_Labels. Place_Common_Controls takes
  // a missing label as the sign to span both columns. After the 12 rows above they land in rows 12
  // and 13.
  for (int box : {GPS_SHORT_TIME, GPS_DISAB_PROT_SYNC}) {
    auto* check = new QCheckBox(box == GPS_SHORT_TIME ? "only GPS min. and sec." : "Disable time sync. by protocol", group);
    // The toggled signal also fires when a redraw sets the box, hence the check on updating_.
    connect(check, &QCheckBox::toggled, this, [this] {
      if (!updating_) Act([this] { model_.Common_Control_Changed(); });
    });
    common_grid_->addWidget(check, row, 0, 1, 2);
    home_[static_cast<size_t>(box)] = {row, 0};
    Common_Controls[static_cast<size_t>(box)] = check;
    ++row;
  }
  Load_Button = new QPushButton("Load to controller", group);
  Reset_Button = new QPushButton("Reset + Clear", group);
  Load_Button->hide();
  Reset_Button->hide();
  common_grid_->addWidget(Load_Button, row, 0);
  common_grid_->addWidget(Reset_Button, row, 1);
  root->addWidget(group);
}

// The version shows as a label, a pick list as an editable combo, the
// rest as a line editor; a change goes to the model.
QWidget* TRTUModules::Make_Common_Control(int text, const std::vector<std::string_view>* list, QWidget* group) {
  // Checked before the list, so the version is a label whatever list is passed.
  if (text == VER_NO) return new QLabel("-", group);
  if (list) {
    auto* combo = new QComboBox(group);
    combo->setEditable(true);
    for (std::string_view item : *list) combo->addItem(Q(item));
    // Connected after the items are added: the first item changes the current text, and Act would
    // otherwise run while other controls do not exist yet. The signal also follows a redraw's
    // setEditText, so the handler needs the check.
    connect(combo, &QComboBox::currentTextChanged, this, [this] {
      if (!updating_) Act([this] { model_.Common_Control_Changed(); });
    });
    return combo;
  }
  auto* edit = new QLineEdit(group);
  // Unlike the combo's signal, textEdited comes only from the user's typing and not from setText,
  // so no check on updating_ is needed.
  connect(edit, &QLineEdit::textEdited, this, [this] { Act([this] { model_.Common_Control_Changed(); }); });
  return edit;
}

void TRTUModules::Build_Table_Pages(QVBoxLayout* root) {
  PageControl = new QTabWidget(this);
  for (const Table_Def& def : Table_Defs()) {
    QTableWidget* g = Make_Grid(def, this);
    const Module_Table table = def.Table;
    // End_Edit counts table rows from 1. With a hint row, grid row 1 gives 1 - 1 + 1 = 1; the
    // formulas have none, so grid row 0 gives 0 - 0 + 1 = 1.
    connect(g, &QTableWidget::itemChanged, this, [this, table](QTableWidgetItem* item) {
      if (updating_) return;
      // A typed or pasted cell is validated alike.
      const int r = item->row() - Hint_Rows(table) + 1;
      const int c = item->column();
      // Copied before Act, whose redraw writes the model's version back into this same item. Text
      // that the model alters or refuses is therefore replaced in the cell at once.
      const std::string text = item->text().toStdString();
      Act([&] { model_.End_Edit(table, r, c, text); });
    });
    connect(g->horizontalHeader(), &QHeaderView::sectionDoubleClicked, this, [this] { Size_Columns(); });
    Grids[static_cast<size_t>(table)] = g;
    PageControl->addTab(g, def.Page);
  }
  root->addWidget(PageControl);
}

// Other code relies on the panel numbers: 1 shows the model's message and 2 holds the progress
// bar.
void TRTUModules::Build_Status_Bar(QVBoxLayout* root) {
  RTUStatsBar = new TCustStatsBar(this);
  for (auto [text, width] : {std::pair{"Status", 50}, std::pair{"Message", 400}, std::pair{"Progress", 150},
                             std::pair{"Version", 50}})
    RTUStatsBar->Add_Panel(text, width);
  for (int k = 0; k < 4; ++k) RTUStatsBar->Set_Panel_Text(k, "");
  RTUStatsBar->AutoHintPanelNr = 1;
  // The bar is a child of the panel and sits in no layout, so its geometry is set by hand here and
  // again in resizeEvent.
  RTUProgressBar = new QProgressBar(RTUStatsBar->Panel(2));
  RTUProgressBar->setGeometry(RTUStatsBar->Panel(2)->rect());
  RTUProgressBar->setValue(0);
  root->addWidget(RTUStatsBar);
}

// The toolbar, the buttons, the controller box and the tabs; the file
// dialogs unless a test answers them.
void TRTUModules::Connect_Commands() {
  // Tool bar commands go through Tool rather than Act because pressing a tool button does not take
  // the focus, and an open cell editor would keep its text to itself.
  connect(Actions["read"], &QAction::triggered, this, [this] { Tool([this] { model_.ReadFromController(); }); });
  connect(Actions["write"], &QAction::triggered, this, [this] { Tool([this] { model_.ConfirmLoadIo(); }); });
  connect(Actions["cancel"], &QAction::triggered, this, [this] { Tool([this] { model_.Cancel(); }); });
  connect(Actions["reset"], &QAction::triggered, this, [this] { Tool([this] { model_.SendCommandCode(2); }); });
  connect(Load_Button, &QPushButton::clicked, this, [this] { Act([this] { model_.ConfirmLoadCommon(false); }); });
  connect(Reset_Button, &QPushButton::clicked, this, [this] { Act([this] { model_.SendCommandCode(2); }); });
  connect(Actions["open"], &QAction::triggered, this, [this] {
    CommitEdits();
    // The chooser is looked up at each click, so it can be replaced at run time. An empty chooser
    // or a cancel skips the load and leaves the model as it was.
    if (const auto file = Choose_Csv_File ? Choose_Csv_File(false) : std::nullopt) {
      Act([&] { model_.LoadCsvFile(*file); });
      Size_Columns();
    }
  });
  connect(Actions["save"], &QAction::triggered, this, [this] {
    // Commits first so that the cell still being edited is in the saved file.
    CommitEdits();
    if (const auto file = Choose_Csv_File ? Choose_Csv_File(true) : std::nullopt) Act([&] { model_.SaveCsvFile(*file); });
  });
  connect(EditContrNr, &QLineEdit::textEdited, this, [this] { Act([this] { model_.Controller_Box_Changed(); }); });
  connect(PageControl, &QTabWidget::currentChanged, this, [this](int index) {
    // A redraw hides tabs and selects the active one, which emits this signal too. An index of -1
    // means no current tab. Only a change made by the user goes on to the model.
    if (updating_ || index < 0 || index >= static_cast<int>(Tab_Pages.size())) return;
    CommitEdits();
    Act([&] { model_.PageControlChange(Tab_Pages[static_cast<size_t>(index)]); });
  });
  Choose_Csv_File = [this](bool save) -> std::optional<std::filesystem::path> {
    QFileDialog dialog(this);
    if (save) {
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      // Saving adds .csv to a name typed without a suffix; opening also offers files of any name.
      dialog.setDefaultSuffix("csv");
      dialog.setNameFilter("csv (*.csv)");
    } else {
      dialog.setNameFilters({"csv (*.csv)", "any (*)"});
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
  };
}

// The kind is set before show(), so the FormShow that follows from showEvent already works on the
// new kind. When the window is visible already, show() does nothing and raise() brings it to the
// front.
void TRTUModules::Show_Kind(Module_Kind kind) {
  Act([&] { model_.Show_Module(kind); });
  show();
  raise();
}

// Losing the focus makes the editor commit, which emits itemChanged and runs End_Edit through Act,
// all before this returns. The ancestor test leaves the focus alone when it is in another window.
void TRTUModules::CommitEdits() {
  // An open cell editor hands its text over when it loses focus.
  if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus)) focus->clearFocus();
}

void TRTUModules::Tool(const std::function<void()>& action) {
  CommitEdits();
  Act(action);
}

// Copies the controller box and the common controls only. Table texts are not read here, as cells
// reach the model through End_Edit.
void TRTUModules::Controls_To_Model() {
  model_.Controller_Box = EditContrNr->text().toStdString();
  for (int k = 0; k < Common_Text_Count; ++k) {
    QWidget* w = Common_Controls[static_cast<size_t>(k)];
    // A text without a control keeps the value it has in the model.
    if (!w) continue;
    std::string text;
    if (auto* c = qobject_cast<QComboBox*>(w)) text = c->currentText().toStdString();
    if (auto* e = qobject_cast<QLineEdit*>(w)) text = e->text().toStdString();
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text().toStdString();
    // A box travels as text, "-1" for checked and "0" for not. Model_To_Controls turns it back
    // with Box_Value, and a text that gives no value shows as unchecked.
    if (auto* b = qobject_cast<QCheckBox*>(w)) text = b->isChecked() ? "-1" : "0";
    model_.Controls[static_cast<size_t>(k)] = text;
  }
}

void TRTUModules::Model_To_Controls() {
  updating_ = true;
  // Written only when different, since setText moves the cursor to the end and would disturb
  // someone typing in the middle of the number.
  if (EditContrNr->text().toStdString() != model_.Controller_Box) EditContrNr->setText(Q(model_.Controller_Box));
  QPalette box = EditContrNr->palette();
  box.setColor(QPalette::Base, model_.Controller_Box_Valid ? Qt::white : Qt::red);
  EditContrNr->setPalette(box);
  for (int k = 0; k < Common_Text_Count; ++k) {
    QWidget* w = Common_Controls[static_cast<size_t>(k)];
    const QString text = Q(model_.Controls[static_cast<size_t>(k)]);
    // For a text without a control w is null, all four casts fail and nothing is written.
    if (auto* c = qobject_cast<QComboBox*>(w)) c->setEditText(text);
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(text);
    if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text);
    if (auto* b = qobject_cast<QCheckBox*>(w)) b->setChecked(Box_Value(model_.Controls[static_cast<size_t>(k)]).value_or(false));
  }
  Place_Common_Controls();
  // The last argument is the hint row shift and must match Hint_Rows: 0 for the formulas, 1 for
  // the others. A wrong value would overwrite the hints or miss the last row.
  Fill(Grids[static_cast<size_t>(Module_Table::Analog)], model_.Texts.Analog, 1);
  Fill(Grids[static_cast<size_t>(Module_Table::Digital)], model_.Texts.Digital, 1);
  Fill(Grids[static_cast<size_t>(Module_Table::Formulas)], model_.Texts.Formulas, 0);
  Fill(Grids[static_cast<size_t>(Module_Table::Controls)], model_.Texts.Controls, 1);
  QTableWidget* analog = Grids[static_cast<size_t>(Module_Table::Analog)];
  for (int c = 0; c < Analog_Columns; ++c) analog->setColumnHidden(c, !model_.Analog_Column_Shown[static_cast<size_t>(c)]);
  // The second row of a pair in the button-face colour.
  QTableWidget* digital = Grids[static_cast<size_t>(Module_Table::Digital)];
  const auto second = model_.Paired_Second_Rows();
  const QColor face = palette().color(QPalette::Button);
  for (int r = 0; r < conc::Module_DI_Rows; ++r)
    for (int c = 1; c < Digital_Columns; ++c) {
      QTableWidgetItem* item = digital->item(r + 1, c);
      // Relies on Fill having created the items. With text and background in one colour the cell
      // looks blank while its text stays in place; an empty brush restores the normal look. Column
      // 0 is skipped, so the row number remains readable.
      item->setBackground(second[static_cast<size_t>(r)] ? QBrush(face) : QBrush());
      item->setForeground(second[static_cast<size_t>(r)] ? QBrush(face) : QBrush());
    }
  // Only the kind's tabs.
  for (size_t t = 0; t < Tab_Pages.size(); ++t) {
    const bool shown = std::find(model_.Pages.begin(), model_.Pages.end(), Tab_Pages[t]) != model_.Pages.end();
    PageControl->setTabVisible(static_cast<int>(t), shown);
    // Visibility and selection may both change the current tab; updating_ keeps those signals from
    // reaching PageControlChange.
    if (Tab_Pages[t] == model_.Active_Page) PageControl->setCurrentIndex(static_cast<int>(t));
  }
  setWindowTitle(Q(model_.Caption));
  RTUStatsBar->Set_Panel_Text(1, Q(model_.Message));
  RTUProgressBar->setValue(model_.Progress);
  // Comes after the texts are in, because the widths are measured from them.
  Size_Columns();
  updating_ = false;
}

void TRTUModules::Place_Common_Controls() {
  const Common_Placement& p = model_.Placement;
  auto show = [&](int k, bool shown) {
    // A control marked hidden in its definition stays so even when the placement asks for it.
    const bool visible = shown && !hidden_[static_cast<size_t>(k)];
    Common_Controls[static_cast<size_t>(k)]->setVisible(visible);
    if (QLabel* l = Common_Labels[static_cast<size_t>(k)]) l->setVisible(visible);
  };
  // Everything is switched on first and the calls below then take single controls away. This
  // brings back what an earlier kind of module had hidden.
  for (int k = 0; k < Common_Text_Count; ++k)
    if (Common_Controls[static_cast<size_t>(k)]) show(k, true);
  show(RTS_DCD, p.Handshake_Shown);
  show(GPS_ENABLED, p.Gps_Shown);
  show(GPS_SHORT_TIME, p.Short_Gps_Shown);
  show(CONTR_ADDR, p.Contr_Addr_Shown);
  show(ASDU_ADDR, p.Asdu_Addr_Shown);
  show(GPS_DISAB_PROT_SYNC, p.No_Sync_Shown);
  auto place = [&](int k, const Place& at) {
    QWidget* control = Common_Controls[static_cast<size_t>(k)];
    common_grid_->removeWidget(control);
    if (QLabel* l = Common_Labels[static_cast<size_t>(k)]) {
      common_grid_->removeWidget(l);
      common_grid_->addWidget(l, at.Row, 0);
      common_grid_->addWidget(control, at.Row, 1);
    } else {
      common_grid_->addWidget(control, at.Row, 0, 1, 2);
    }
  };
  // With the flag set, the object base address moves from row 3 to row 1, the home of the
  // controller address. The two would share a cell unless the placement also hides the latter.
  // Without the flag it goes back to its own row, so switching kinds leaves no trace.
  place(OBJ_BASE_ADDR, p.Obj_Base_At_Contr_Addr ? home_[CONTR_ADDR] : home_[OBJ_BASE_ADDR]);
  // Works the same way: the box goes to row 2 in place of the ASDU address, or stays at its home
  // in row 13.
  place(GPS_DISAB_PROT_SYNC, p.No_Sync_At_Asdu_Addr ? home_[ASDU_ADDR] : home_[GPS_DISAB_PROT_SYNC]);
}

void TRTUModules::Size_Columns() {
  // Every column as wide as its contents and 4 pixels more.
  for (QTableWidget* g : Grids) {
    // Measures afresh each time, so the extra pixels do not pile up over repeated redraws:
    // contents 60 wide give 64 now and 64 again next time.
    g->resizeColumnsToContents();
    for (int c = 0; c < g->columnCount(); ++c) g->setColumnWidth(c, g->columnWidth(c) + 4);
  }
}

// During a redraw the controls are half old and half new, so they are not read back into the model
// then.
void TRTUModules::Act(const std::function<void()>& action) {
  if (!updating_) Controls_To_Model();
  action();
  Model_To_Controls();
}

void TRTUModules::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Act([this] { model_.FormShow(); });
}

void TRTUModules::closeEvent(QCloseEvent* event) {
  // Closes the last open cell first, so its text is in the model before FormClose runs. Closing
  // only hides the form; the shared instance stays alive.
  CommitEdits();
  Act([this] { model_.FormClose(); });
  QWidget::closeEvent(event);
}

void TRTUModules::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The message panel takes what the three fixed panels of 50, 150 and 50 leave: a window 800 wide
  // gives 550. Below 300 the result is held at 50.
  if (QLabel* message = RTUStatsBar->Panel(1)) message->setFixedWidth(std::max(50, width() - 50 - 150 - 50));
  if (QLabel* progress = RTUStatsBar->Panel(2)) RTUProgressBar->setGeometry(progress->rect());
}

namespace {
// Holds the single form inside a function, so nothing is built at program start, when no
// QApplication exists yet for a widget.
std::unique_ptr<TRTUModules>& The_Form() {
  static std::unique_ptr<TRTUModules> form;
  return form;
}
}  // namespace

// Creates the form on the first call, and again on the first call after a release. It must run on
// the GUI thread, like other widget code.
TRTUModules& Get_RTU_Modules_Form() {
  if (!The_Form()) The_Form() = std::make_unique<TRTUModules>();
  return *The_Form();
}

// Destroys the form, so references obtained earlier become invalid. Call it while the QApplication
// still exists, because widgets must not outlive it; without a form it does nothing.
void Release_RTU_Modules_Form() { The_Form().reset(); }

}  // namespace legacy
