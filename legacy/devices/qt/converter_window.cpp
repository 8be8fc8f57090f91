/*
 * Builds the converter configuration window in code and keeps its controls in step with model_.
 * Button clicks, timer ticks and show and hide events go through Act, which copies the control
 * texts into the model, runs one model call and copies the model's state back; the model can also
 * force a refresh through its Changed callback. Two tables made while building tie widgets to the
 * outside: controls_ by parameter number, captioned_ by caption name. So the build steps must run
 * before the first refresh and before Apply_Captions. A load takes two steps: one button raises a
 * question, another answers it.
 */
#include "legacy/devices/qt/converter_window.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "setup/widgets/form_widgets.h"

namespace legacy {

namespace {

using setup::Q;

// The views need not end in a zero byte, so each item is converted with its explicit size.
QComboBox* Combo(QWidget* parent, const std::vector<std::string_view>& items) {
  auto* c = new QComboBox(parent);
  c->setEditable(true);  // typed text is accepted
  for (std::string_view item : items) c->addItem(QString::fromUtf8(item.data(), static_cast<int>(item.size())));
  // Adding the first item to an empty combo selects it, so the edit text is cleared here to start
  // blank.
  c->setEditText("");
  return c;
}

// Works on whichever of the three control kinds the parameter has. A null pointer fails all the
// casts and gives an empty string, as does another widget type.
std::string Text_Of(QWidget* w) {
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText().toStdString();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text().toStdString();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdString();
  return {};
}

// Counterpart of Text_Of. A widget matches at most one of the casts, so the missing else makes no
// difference, and null or another type is left alone.
void Set_Text(QWidget* w, const std::string& text) {
  if (auto* c = qobject_cast<QComboBox*>(w)) c->setEditText(Q(text));
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(Q(text));
  if (auto* l = qobject_cast<QLabel*>(w)) l->setText(Q(text));
}

// The rows are passed as pointers so that device and object rows can share this code without
// copying; they need to stay alive only during the call. Lowering the row count makes the grid
// delete the items of the dropped rows.
void Fill_Grid(QTableWidget* grid, const std::vector<const Converter_Row*>& rows) {
  grid->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r)
    for (int c = 0; c < Converter_Table_Columns; ++c) {
      auto* item = grid->item(r, c);
      // New cells have no item until one is set. Later refreshes reuse the item and change only
      // its text.
      if (!item) {
        item = new QTableWidgetItem;
        grid->setItem(r, c, item);
      }
      item->setText(Q((*rows[static_cast<size_t>(r)])[static_cast<size_t>(c)]));
    }
}

// Here r is the zero-based grid row. A cell without an item leaves its column as the new row had
// it.
Converter_Row Grid_Row(QTableWidget* grid, int r) {
  Converter_Row row;
  for (int c = 0; c < Converter_Table_Columns; ++c)
    if (auto* item = grid->item(r, c)) row[static_cast<size_t>(c)] = item->text().toStdString();
  return row;
}

}  // namespace

TForm17_IEC_converter_config::TForm17_IEC_converter_config(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle("DNP - IEC konverteri konfigureerimine");
  captioned_.emplace_back("iec_converter.caption", this);
  auto* root = new QVBoxLayout(this);
  Build_Controller_Row(root);
  Build_Common_Parameters(root);
  Build_Load_Buttons(root);
  Build_Tables(root);
  Build_Overwrite_Question();
  // Runs after the build steps because it copies the button pointers. Button 8 is not registered,
  // so Apply_Captions leaves its built-in text in place.
  for (int b : {1, 2, 3, 4, 5, 6, 7})
    captioned_.emplace_back("iec_converter.Button" + std::to_string(b), Button[static_cast<size_t>(b)]);
  Connect_Commands();
  // Only the interval is set here. The timer starts and stops in Model_To_Controls, following the
  // model's Timer_Enabled.
  Timer1.setInterval(1000);
  connect(&Timer1, &QTimer::timeout, this, [this] { Act([this] { model_.Timer1Timer(); }); });
  // Set once the controls exist, since a refresh dereferences them. It lets the model show
  // progress in the middle of an action, before Act does its own final refresh.
  model_.Changed = [this] { Model_To_Controls(); };
  Model_To_Controls();
}

// The controller number, the read and backup buttons and the read's
// progress.
void TForm17_IEC_converter_config::Build_Controller_Row(QVBoxLayout* root) {
  auto* top = new QHBoxLayout;
  auto* label1 = new QLabel("Kontrolleri nr.:", this);
  captioned_.emplace_back("iec_converter.Label1", label1);
  MaskEdit1 = new QLineEdit(this);
  // The mask admits digits only, three at most. QLineEdit leaves unfilled positions out of text(),
  // so typing 12 reads back as "12".
  MaskEdit1->setInputMask("999");
  top->addWidget(label1);
  top->addWidget(MaskEdit1);
  for (int b : {1, 3, 2}) {
    // Indexed by button number, with an empty filler for 0. The loop order 1, 3, 2 is the order on
    // screen: read from controller, back up, read from backup.
    static const char* const Captions[] = {"", "Loe kontrollerist", "Loe koopiast", "Tee koopia"};
    Button[static_cast<size_t>(b)] = new QPushButton(Captions[b], this);
    top->addWidget(Button[static_cast<size_t>(b)]);
  }
  root->addLayout(top);
  // Label 14 with bar 1 is the first of three status pairs; Model_To_Controls addresses them as
  // Label[14 + k] and ProgressBar[k + 1] for k = 0..2.
  Label[14] = new QLabel(this);
  ProgressBar[1] = new QProgressBar(this);
  root->addWidget(Label[14]);
  root->addWidget(ProgressBar[1]);
}

// The common parameters: the IEC port column and the DNP port column, a
// captioned row a parameter.
void TForm17_IEC_converter_config::Build_Common_Parameters(QVBoxLayout* root) {
  auto* grid = new QGridLayout;
  auto* label3 = new QLabel("IEC port", this);
  auto* label4 = new QLabel("DNP port", this);
  captioned_.insert(captioned_.end(), {{"iec_converter.Label3", label3}, {"iec_converter.Label4", label4}});
  grid->addWidget(label3, 0, 1);
  grid->addWidget(label4, 0, 2);
  // Must come before the rows table below, which copies the control pointers by value; made later,
  // they would be null there and the grid cells would stay empty.
  Make_Common_Controls();
  struct Row_Def {
    const char* Name;
    const char* Caption;
    QWidget* Iec;
    QWidget* Dnp;
  };
  const Row_Def rows[] = {
      {"Label5", "Sidekiirus:", ComboBox[1], ComboBox[4]},
      {"Label6", "Link aadress:", MaskEdit[2], MaskEdit[3]},
      {"Label8", "Paarsus:", ComboBox[2], ComboBox[5]},
      {"Label7", "Pordi juhtsignaalid:", ComboBox[3], ComboBox[6]},
      {"Label26", "Viide:", MaskEdit[8], nullptr},
      {"Label9", "Küsitluse periood [ms]:", nullptr, MaskEdit[4]},
      {"Label22", "Juhtimiste tüüp:", nullptr, ComboBox[7]},
      {"Label23", "Juhtimise pulsse:", nullptr, MaskEdit[5]},
      {"Label24", "Lühike/pikk pulss [ms]:", MaskEdit[6], MaskEdit[7]},
      {"Label10", "Seadmete arv:", nullptr, Label[19]},
      {"Label11", "Objektide arv kokku:", nullptr, Label[20]},
      {"Label12", "Ver.:", Label[21], nullptr},
  };
  // Row 0 holds the two port headings. A null in a definition leaves that port's cell empty.
  int r = 1;
  for (const Row_Def& d : rows) {
    auto* caption = new QLabel(d.Caption, this);
    captioned_.emplace_back(std::string("iec_converter.") + d.Name, caption);
    grid->addWidget(caption, r, 0);
    if (d.Iec) grid->addWidget(d.Iec, r, 1);
    if (d.Dnp) grid->addWidget(d.Dnp, r, 2);
    ++r;
  }
  root->addLayout(grid);
}

// The common parameters' controls, and which parameter each shows.
void TForm17_IEC_converter_config::Make_Common_Controls() {
  ComboBox[1] = Combo(this, Converter_Lists::Iec_Speed);
  ComboBox[2] = Combo(this, Converter_Lists::Parity);
  ComboBox[3] = Combo(this, Converter_Lists::Iec_Signals);
  ComboBox[4] = Combo(this, Converter_Lists::Dnp_Speed);
  ComboBox[5] = Combo(this, Converter_Lists::Parity);
  ComboBox[6] = Combo(this, Converter_Lists::Dnp_Signals);
  ComboBox[7] = Combo(this, Converter_Lists::Control_Type);
  for (int k = 2; k <= 8; ++k) MaskEdit[static_cast<size_t>(k)] = new QLineEdit(this);
  // These three are labels, so the user cannot type in them, but their texts still travel to the
  // model and back like the others.
  for (int k : {19, 20, 21}) Label[static_cast<size_t>(k)] = new QLabel(this);
  // The index is the model's parameter number, not the control's own number, and the two do not
  // run in parallel: parameter 7 is ComboBox[3] and 8 is ComboBox[2], while on the DNP side 18 is
  // ComboBox[5] and 19 is ComboBox[6]. Numbers not assigned here, such as 3..6 and 11..16, stay
  // null.
  controls_[1] = ComboBox[1];
  controls_[2] = MaskEdit[2];
  controls_[7] = ComboBox[3];
  controls_[8] = ComboBox[2];
  controls_[9] = Label[21];
  controls_[10] = MaskEdit[8];
  controls_[17] = ComboBox[4];
  controls_[18] = ComboBox[5];
  controls_[19] = ComboBox[6];
  controls_[20] = MaskEdit[3];
  controls_[21] = MaskEdit[4];
  controls_[22] = Label[19];
  controls_[23] = Label[20];
  controls_[24] = ComboBox[7];
  controls_[25] = MaskEdit[5];
  controls_[26] = MaskEdit[6];
  controls_[27] = MaskEdit[7];
}

// The three loads and the progress of the load and of the objects.
void TForm17_IEC_converter_config::Build_Load_Buttons(QVBoxLayout* root) {
  auto* buttons = new QHBoxLayout;
  Button[4] = new QPushButton("Lae üldine konfig.", this);
  Button[5] = new QPushButton("Lae kontr. konfig.", this);
  Button[8] = new QPushButton("Lae obj. konfig", this);
  for (int b : {4, 5, 8}) buttons->addWidget(Button[static_cast<size_t>(b)]);
  root->addLayout(buttons);
  Label[15] = new QLabel(this);
  ProgressBar[2] = new QProgressBar(this);
  Label[16] = new QLabel(this);
  ProgressBar[3] = new QProgressBar(this);
  // The casts give the list one element type; labels and progress bars would not deduce to a
  // common one.
  for (QWidget* w : {static_cast<QWidget*>(Label[15]), static_cast<QWidget*>(ProgressBar[2]), static_cast<QWidget*>(Label[16]),
                     static_cast<QWidget*>(ProgressBar[3])})
    root->addWidget(w);
}

// The device table and the DNP objects' table.
void TForm17_IEC_converter_config::Build_Tables(QVBoxLayout* root) {
  // The device grid has a fixed number of rows, one a device. The object grid starts empty and
  // gets its row count from the model in Fill_Grid.
  StringGrid1 = new QTableWidget(conc::Converter_Devices, Converter_Table_Columns, this);
  StringGrid2 = new QTableWidget(0, Converter_Table_Columns, this);
  auto* label18 = new QLabel("DNP objektid", this);
  captioned_.emplace_back("iec_converter.Label18", label18);
  root->addWidget(StringGrid1);
  root->addWidget(label18);
  root->addWidget(StringGrid2);
  for (QTableWidget* g : {StringGrid1, StringGrid2}) g->verticalHeader()->hide();
}

// The overwrite question, placed above the button that asked it.
void TForm17_IEC_converter_config::Build_Overwrite_Question() {
  // The panel is a child of the window but is put in no layout, so it floats over the other
  // controls and Model_To_Controls can move it freely.
  Panel3 = new QFrame(this);
  Panel3->setFrameShape(QFrame::Box);
  // Without a filled background the controls underneath would show through the panel.
  Panel3->setAutoFillBackground(true);
  auto* panel_layout = new QVBoxLayout(Panel3);
  auto* label13 = new QLabel("Kas soovid konfiguratsiooni üle kirjutada ?", Panel3);
  captioned_.emplace_back("iec_converter.Label13", label13);
  auto* answers = new QHBoxLayout;
  Button[6] = new QPushButton("Jah", Panel3);
  Button[7] = new QPushButton("Ei", Panel3);
  answers->addWidget(Button[6]);
  answers->addWidget(Button[7]);
  panel_layout->addWidget(label13);
  panel_layout->addLayout(answers);
  // An explicitly hidden child stays hidden when the window is shown; it appears only while the
  // model has a question open.
  Panel3->hide();
}

// The buttons, and the backup dialogs unless a test answers them.
void TForm17_IEC_converter_config::Connect_Commands() {
  using Q_ = Converter_Config_Model::Question;
  connect(Button[1], &QPushButton::clicked, this, [this] { Act([this] { model_.Read_From_Controller(); }); });
  // The three load buttons only raise a question in the model. What follows is up to
  // Answer_Question, reached from buttons 6 and 7.
  connect(Button[4], &QPushButton::clicked, this, [this] { Act([this] { model_.Ask(Q_::Common); }); });
  connect(Button[5], &QPushButton::clicked, this, [this] { Act([this] { model_.Ask(Q_::Device_Table_Only); }); });
  connect(Button[8], &QPushButton::clicked, this, [this] { Act([this] { model_.Ask(Q_::Tables_With_Objects); }); });
  connect(Button[6], &QPushButton::clicked, this, [this] { Act([this] { model_.Answer_Question(true); }); });
  connect(Button[7], &QPushButton::clicked, this, [this] { Act([this] { model_.Answer_Question(false); }); });
  connect(Button[3], &QPushButton::clicked, this, [this] {
    // The chooser is looked up at each click, so it may be assigned after this connect and
    // replaced later. The dialog closes before Act reads the controls, and a cancel reaches the
    // model as nullopt.
    const auto file = Choose_Backup_File ? Choose_Backup_File(true) : std::nullopt;
    Act([&] { model_.Save_Backup(file, Code_Page); });
  });
  connect(Button[2], &QPushButton::clicked, this, [this] {
    const auto file = Choose_Backup_File ? Choose_Backup_File(false) : std::nullopt;
    Act([&] { model_.Load_Backup(file, Code_Page); });
  });
  Choose_Backup_File = [this](bool save) -> std::optional<std::filesystem::path> {
    // Read when the dialog opens, so a Data_Path set after construction still counts.
    const QString start = QString::fromStdString(Data_Path.string());
    QFileDialog dialog(this, QString(), start, "Text (*.txt)");
    dialog.setDefaultSuffix("txt");
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
  };
}

// Gives null both for a number outside the array and for one that has no control.
QWidget* TForm17_IEC_converter_config::Control_Of(int parameter) const {
  return parameter >= 0 && parameter < static_cast<int>(controls_.size()) ? controls_[static_cast<size_t>(parameter)] : nullptr;
}

void TForm17_IEC_converter_config::Apply_Captions(const conc::TCaptionStore& captions) {
  for (const auto& [target, widget] : captioned_) {
    // A name the store lacks keeps the text given when the window was built.
    if (!captions.Has(target)) continue;
    const QString text = Q(captions.Get(target));
    // The window itself is in the list too, and its caption is the title; the label and button
    // casts would not match it.
    if (widget == this)
      setWindowTitle(text);
    else if (auto* l = qobject_cast<QLabel*>(widget))
      l->setText(text);
    else if (auto* b = qobject_cast<QPushButton*>(widget))
      b->setText(text);
  }
  for (auto [grid, name] : {std::pair{StringGrid1, "StringGrid1"}, std::pair{StringGrid2, "StringGrid2"}}) {
    // Header names are built from grid and column, as in "iec_converter.StringGrid1.header.0".
    // There is no Has check here, so a missing name shows whatever Get returns for it.
    QStringList headers;
    for (int c = 0; c < Converter_Table_Columns; ++c)
      headers << Q(captions.Get(std::string("iec_converter.") + name + ".header." + std::to_string(c)));
    grid->setHorizontalHeaderLabels(headers);
  }
}

void TForm17_IEC_converter_config::Controls_To_Model() {
  model_.Controller_Box = MaskEdit1->text().toStdString();
  // A number in Converter_Shown_Parameters without an entry in controls_ would have its model text
  // blanked here, so extend both together.
  for (int p : Converter_Shown_Parameters) model_.Texts.Common[static_cast<size_t>(p)] = Text_Of(Control_Of(p));
  // The model counts devices from 1 and the grid counts rows from 0: device 1 is grid row 0. Slot
  // 0 of the model's array is not touched.
  for (int d = 1; d <= conc::Converter_Devices; ++d) model_.Texts.Devices[static_cast<size_t>(d)] = Grid_Row(StringGrid1, d - 1);
  // The list is rebuilt from the grid, so the number of objects in the model becomes the grid's
  // row count.
  model_.Texts.Objects.clear();
  for (int r = 0; r < StringGrid2->rowCount(); ++r) model_.Texts.Objects.push_back(Grid_Row(StringGrid2, r));
}

// Rewrites the whole window from the model, whatever changed. Text typed since the last
// Controls_To_Model is lost, which is why Act copies the controls first.
void TForm17_IEC_converter_config::Model_To_Controls() {
  updating_ = true;
  for (int p : Converter_Shown_Parameters) Set_Text(Control_Of(p), model_.Texts.Common[static_cast<size_t>(p)]);
  std::vector<const Converter_Row*> devices;
  for (int d = 1; d <= conc::Converter_Devices; ++d) devices.push_back(&model_.Texts.Devices[static_cast<size_t>(d)]);
  Fill_Grid(StringGrid1, devices);
  std::vector<const Converter_Row*> objects;
  for (const Converter_Row& row : model_.Texts.Objects) objects.push_back(&row);
  Fill_Grid(StringGrid2, objects);
  for (int k = 0; k < 3; ++k) {
    Label[static_cast<size_t>(14 + k)]->setText(Q(model_.Status[static_cast<size_t>(k)]));
    ProgressBar[static_cast<size_t>(k + 1)]->setVisible(model_.Progress_Shown[static_cast<size_t>(k)]);
    ProgressBar[static_cast<size_t>(k + 1)]->setValue(model_.Progress[static_cast<size_t>(k)]);
  }
  if (model_.Conv_Question != Converter_Config_Model::Question::None) {
    // Left edge at the button's, bottom at its top.
    QPushButton* at = model_.Question_Button == 4 ? Button[4] : Button[5];
    // The size must be settled before the move, which uses the height: for a button at y 400 and a
    // panel 60 high, the panel goes to y 340. Panel and button share the same parent, so their
    // coordinates compare directly. A question from any button but 4 is placed at button 5.
    Panel3->adjustSize();
    Panel3->move(at->x(), at->y() - Panel3->height());
    Panel3->show();
    Panel3->raise();
  } else {
    Panel3->hide();
  }
  // Acts only on a difference, because start() on a running timer begins its interval again and
  // frequent refreshes would keep putting off the tick.
  if (model_.Timer_Enabled != Timer1.isActive()) model_.Timer_Enabled ? Timer1.start() : Timer1.stop();
  updating_ = false;
}

// The order matters: the action must see what the user typed, and the final refresh shows what the
// action left, even if the model did not call Changed.
void TForm17_IEC_converter_config::Act(const std::function<void()>& action) {
  Controls_To_Model();
  action();
  Model_To_Controls();
}

// Qt also sends show and hide events when the window system restores or minimises the window, so
// FormShow and FormHide can run more than once in the window's life.
void TForm17_IEC_converter_config::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Act([this] { model_.FormShow(); });
}

// The model is told first, while the controls can still be read, and the base class handles the
// event afterwards.
void TForm17_IEC_converter_config::hideEvent(QHideEvent* event) {
  Act([this] { model_.FormHide(); });
  QWidget::hideEvent(event);
}

}  // namespace legacy
