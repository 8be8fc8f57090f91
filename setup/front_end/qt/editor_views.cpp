/*
 * Puts Qt widgets over editor models that hold the state and do the work. A view fills its widgets
 * from the model in Refresh and sends user actions back through the model's methods or fields,
 * refreshing again where the model may have changed more than one field. Several views set
 * refreshing_ during a fill, so that signals raised by their own setters are not taken for user
 * input. InstallEditorViews ties the models to the views through static hooks: the dialogs live
 * for one exec() call, while the template and debug windows are kept per model and shown again.
 */
#include "setup/front_end/qt/editor_views.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QVBoxLayout>
#include <functional>
#include <map>

#include "setup/front_end/configurator_program.h"
#include "setup/front_end/qt/port_groups_view.h"
#include "setup/widgets/form_widgets.h"

namespace setup {

namespace {

// A separator byte as the field shows it (codes 128..255 as Latin-1, the
// Windows-1252 letters the writer refuses anyway).
QString ByteText(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }
// The inverse of ByteText: the byte 0xE9 is shown as one letter and comes back as the single byte
// 0xE9. A character outside Latin-1 has no such byte and does not survive the conversion.
std::string FieldByte(const QLineEdit* e) {
  const QByteArray b = e->text().toLatin1();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

QPushButton* AddButton(const char* text, QWidget* parent, QBoxLayout* layout) {
  auto* b = new QPushButton(text, parent);
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a line edit
  // would then press one of them. A view that wants Enter to confirm calls setDefault on that
  // button itself.
  b->setAutoDefault(false);
  layout->addWidget(b);
  return b;
}

}  // namespace

// ------------------------------------------------------------ formula editor

TFormulaHelpFormView::TFormulaHelpFormView(TFormulaHelpForm& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("FormulaHelpForm");
  setWindowTitle(Q(model.Caption));
  setMinimumSize(350, 300);
  setMaximumSize(500, 600);
  auto* layout = new QVBoxLayout(this);
  auto* splitter = new QSplitter(Qt::Vertical, this);
  editor_ = new QTextEdit(splitter);
  editor_->setObjectName("FormulaEdit");
  // Pasted text arrives without its formatting, so the only formats in the editor are those
  // ApplyMarks sets.
  editor_->setAcceptRichText(false);
  editor_->setMinimumHeight(94);
  editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  table_ = new QTableWidget(splitter);
  table_->setObjectName("objTable");
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->setVisible(false);
  table_->horizontalHeader()->setVisible(false);
  table_->verticalHeader()->setDefaultSectionSize(18);
  layout->addWidget(splitter, 1);
  error_ = new QLabel(this);
  error_->setObjectName("Label_Error");
  error_->setTextFormat(Qt::PlainText);
  layout->addWidget(error_);
  // Two filters are needed: a scroll area receives its mouse events on the viewport, but its key
  // events on the widget itself.
  editor_->viewport()->installEventFilter(this);
  editor_->installEventFilter(this);
  // Only a row picked by the user goes to the model. A selection made by eventFilter or lost while
  // Refresh rebuilds the table is skipped through refreshing_, otherwise it would feed back into
  // SelectRow.
  connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
    if (refreshing_) return;
    const auto rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    model_.SelectRow(rows.first().row());
    ApplyMarks();
  });
  resize(420, 400);
  Refresh();
}

// Watches releases rather than presses, since by then the editor has handled the press: the caret
// stands where the user clicked, or the typed character is in the text. The event is passed on in
// each case, so the editor still does its own work.
bool TFormulaHelpFormView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_->viewport() && event->type() == QEvent::MouseButtonRelease) {
    const int row = model_.ClickAt(editor_->textCursor().position());
    ApplyMarks();
    // Row 0 and negative answers leave the table's selection as it is. The selection is set under
    // refreshing_ because ClickAt has already told the model about the click.
    if (row > 0) {
      refreshing_ = true;
      table_->selectRow(row);
      table_->scrollToItem(table_->item(row, 0));
      refreshing_ = false;
    }
  } else if (watched == editor_ && event->type() == QEvent::KeyRelease) {
    const std::string text = editor_->toPlainText().toStdString();
    // Releases of arrow keys, Shift and the like leave the text unchanged and stop here, so the
    // model works only on real edits.
    if (text != model_.FormulaText) {
      model_.KeyReleased(text);
      Refresh();
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TFormulaHelpFormView::Refresh() {
  refreshing_ = true;
  // The text is replaced only when it differs, because setPlainText moves the caret to the start
  // and clears the undo history. Doing it after each keystroke would make typing impossible.
  if (editor_->toPlainText().toStdString() != model_.EditorText) editor_->setPlainText(Q(model_.EditorText));
  table_->clear();
  table_->setRowCount(static_cast<int>(model_.Table.size()));
  table_->setColumnCount(5);
  // Each cell gets an item, even for an empty text, so the width loop below and scrollToItem can
  // use item() without a null check.
  for (int r = 0; r < table_->rowCount(); ++r)
    for (int c = 0; c < 5; ++c)
      table_->setItem(r, c, new QTableWidgetItem(Q(model_.Table[static_cast<size_t>(r)][static_cast<size_t>(c)])));
  // Each column is made as wide as its longest text plus 4 pixels. A table without rows gets
  // columns of 4 pixels.
  const QFontMetrics metrics(table_->font());
  for (int c = 0; c < 5; ++c) {
    int width = 0;
    for (int r = 0; r < table_->rowCount(); ++r)
      width = std::max(width, metrics.horizontalAdvance(table_->item(r, c)->text()));
    table_->setColumnWidth(c, width + 4);
  }
  refreshing_ = false;
  ApplyMarks();
}

// Repaints the formats from scratch: the whole document goes back to plain black, then the model's
// marks are laid over it. Without the first step, marks of an earlier state would stay visible.
void TFormulaHelpFormView::ApplyMarks() {
  // The caret and selection survive the formatting.
  const QTextCursor saved = editor_->textCursor();
  QTextCursor all(editor_->document());
  all.select(QTextCursor::Document);
  QTextCharFormat normal;
  normal.setForeground(Qt::black);
  normal.setFontWeight(QFont::Normal);
  normal.setFontUnderline(false);
  all.setCharFormat(normal);
  // characterCount includes the closing paragraph separator: for "A+B" it is 4, and size becomes
  // 3, the last valid caret position.
  const int size = editor_->document()->characterCount() - 1;
  for (const TFormulaMark& m : model_.Marks) {
    // Marks are cut to the text, as setPosition rejects a position outside the document. With a
    // size of 3, a mark starting at 2 with length 5 covers only position 2 to 3, and one starting
    // at 3 is dropped.
    if (m.Start >= size) continue;
    QTextCursor c(editor_->document());
    c.setPosition(m.Start);
    c.setPosition(std::min(m.Start + m.Length, size), QTextCursor::KeepAnchor);
    QTextCharFormat f;
    if (m.BoldUnderline) {
      f.setFontWeight(QFont::Bold);
      f.setFontUnderline(true);
    }
    if (m.Red) f.setForeground(Qt::red);
    // Merging changes only the properties set in f, so where a red mark overlaps a bold one the
    // text ends up both red and bold.
    c.mergeCharFormat(f);
  }
  editor_->setTextCursor(saved);
  error_->setText(Q(model_.Label_Error));
}

// ------------------------------------------------------------ options

TOptionsFormView::TOptionsFormView(TOptionsForm& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("OptionsForm");
  setWindowTitle(Q(model.Caption));
  auto* layout = new QVBoxLayout(this);
  auto* separators = new QGroupBox("Separator Characters", this);
  auto* grid = new QGridLayout(separators);
  // Builds one separator box and hands its four widgets back through the reference parameters,
  // which are bound to the view's members. Column 0 is the list separator, column 1 the decimal
  // one; the column also picks the object name and the model call of the defaults button.
  const auto side = [&](int column, const char* title, QRadioButton*& char_mode, QLineEdit*& chr, QRadioButton*& code_mode,
                        QLineEdit*& code, const char* names[4]) {
    auto* box = new QGroupBox(title, separators);
    auto* g = new QGridLayout(box);
    char_mode = new QRadioButton("Character used", box);
    char_mode->setObjectName(names[0]);
    chr = new QLineEdit(box);
    chr->setObjectName(names[1]);
    chr->setMaxLength(1);
    code_mode = new QRadioButton("ASCII code of the character used", box);
    code_mode->setObjectName(names[2]);
    code = new QLineEdit(box);
    code->setObjectName(names[3]);
    code->setMaxLength(3);
    g->addWidget(char_mode, 0, 0);
    g->addWidget(chr, 0, 1);
    g->addWidget(code_mode, 1, 0);
    g->addWidget(code, 1, 1);
    auto* regional = new QPushButton("Regional's Defaults", box);
    regional->setObjectName(column == 0 ? "RegionalDef" : "decRegionDef");
    regional->setAutoDefault(false);
    g->addWidget(regional, 2, 0, 1, 2);
    grid->addWidget(box, 0, column);
    connect(regional, &QPushButton::clicked, this, [this, column] {
      // The fields are stored first because Refresh rewrites all of them from the model. Without
      // it, text typed in the other box would be lost when the defaults of this one are fetched.
      Store();
      // The column is captured by value: the lambda runs long after the call of side has returned.
      column == 0 ? model_.RegionalDefClick() : model_.DecRegionDefClick();
      Refresh();
    });
  };
  const char* list_names[4] = {"charB", "deLimiterE", "charCode", "deLimiterCodeE"};
  const char* dec_names[4] = {"dCharB", "decDeLimiterE", "dCharCode", "decDeLimiterCodeE"};
  side(0, "List Separator", list_char_mode_, list_char_, list_code_mode_, list_code_, list_names);
  side(1, "Decimal Separator", dec_char_mode_, dec_char_, dec_code_mode_, dec_code_, dec_names);
  // The table of character codes, opened by the desktop.
  auto* link = new QLabel("<a href=\"https://en.wikipedia.org/wiki/Windows-1252\">Table of character codes</a>", separators);
  link->setTextFormat(Qt::RichText);
  link->setOpenExternalLinks(true);
  grid->addWidget(link, 1, 0, 1, 2);
  layout->addWidget(separators);
  auto* restart = new QGroupBox("GW Automatic restart (RS232)", this);
  auto* restart_layout = new QVBoxLayout(restart);
  reset_ = new QCheckBox("Reset GW after every Write procedure (recommended)", restart);
  restart_layout->addWidget(reset_);
  layout->addWidget(restart);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  ok_ = AddButton("OK", this, buttons);
  cancel_ = AddButton("Cancel", this, buttons);
  layout->addLayout(buttons);

  // Wires one radio button to the model's mode setter. A switch makes two buttons emit toggled,
  // the one going off and the one going on; only the latter counts, so the model is told once per
  // switch.
  const auto mode = [this](QRadioButton* radio, bool list, bool char_mode) {
    connect(radio, &QRadioButton::toggled, this, [this, list, char_mode](bool on) {
      if (refreshing_ || !on) return;
      // Store comes before the mode change so that the model works on the texts as typed, and
      // Refresh then shows what it made of them and enables the matching field.
      Store();
      list ? model_.SetListCharMode(char_mode) : model_.SetDecimalCharMode(char_mode);
      Refresh();
    });
  };
  mode(list_char_mode_, true, true);
  mode(list_code_mode_, true, false);
  mode(dec_char_mode_, false, true);
  mode(dec_code_mode_, false, false);
  connect(ok_, &QPushButton::clicked, this, [this] {
    // The model reads its own fields, not the widgets, so they must be stored before ClickOK.
    Store();
    model_.ClickOK();
    Refresh();
    accept();
  });
  // Goes through the overridden reject(), so the Cancel button, Escape and closing the window all
  // reach the model's ClickCancel.
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  Refresh();
}

// Copies the texts and the check box to the model, but not the radio buttons: the two modes reach
// it through SetListCharMode and SetDecimalCharMode at the moment they are switched.
void TOptionsFormView::Store() {
  model_.deLimiterE = FieldByte(list_char_);
  model_.deLimiterCodeE = list_code_->text().toStdString();
  model_.decDeLimiterE = FieldByte(dec_char_);
  model_.decDeLimiterCodeE = dec_code_->text().toStdString();
  model_.ResetCheckBox = reset_->isChecked();
}

void TOptionsFormView::reject() {
  model_.ClickCancel();
  // Brings the widgets back in line with whatever ClickCancel left in the model before the dialog
  // closes.
  Refresh();
  QDialog::reject();
}

void TOptionsFormView::Refresh() {
  // Checking a radio button below emits toggled. Without the flag, the mode handler would call
  // Store in the middle of the fill and copy half-updated widgets into the model.
  refreshing_ = true;
  list_char_->setText(ByteText(model_.deLimiterE));
  list_code_->setText(Q(model_.deLimiterCodeE));
  dec_char_->setText(ByteText(model_.decDeLimiterE));
  dec_code_->setText(Q(model_.decDeLimiterCodeE));
  (model_.ListCharMode ? list_char_mode_ : list_code_mode_)->setChecked(true);
  (model_.DecCharMode ? dec_char_mode_ : dec_code_mode_)->setChecked(true);
  // Only the field of the chosen mode can be edited; the other still shows its text, and Store
  // still copies it.
  list_char_->setEnabled(model_.ListCharMode);
  list_code_->setEnabled(!model_.ListCharMode);
  dec_char_->setEnabled(model_.DecCharMode);
  dec_code_->setEnabled(!model_.DecCharMode);
  reset_->setChecked(model_.ResetCheckBox);
  refreshing_ = false;
}

// ------------------------------------------------------------ interval groups

TIntervalGroupsFormView::TIntervalGroupsFormView(TIntervalGroupsForm& model, QWidget* parent)
    : QDialog(parent), model_(model) {
  setObjectName("IntervalGroupsForm");
  setWindowTitle(Q(model.Caption));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* layout = new QVBoxLayout(this);
  auto* box = new QGroupBox("Groups of Analog Measurement Intervals", this);
  auto* grid = new QGridLayout(box);
  for (int i = 0; i < 3; ++i) {
    grid->addWidget(new QLabel(QString("Group %1:").arg(i + 1), box), i, 0);
    auto* spin = new QSpinBox(box);
    // The range must be set before the value: a new QSpinBox accepts 0 to 99 and would clamp a
    // larger stored interval.
    spin->setRange(TIntervalGroupsForm::MinSeconds, TIntervalGroupsForm::MaxSeconds);
    spin->setValue(model.Groups[static_cast<size_t>(i)]);
    grid->addWidget(spin, i, 1);
    grid->addWidget(new QLabel("seconds", box), i, 2);
    groups_[static_cast<size_t>(i)] = spin;
    // Connected after setValue, so filling the box does not count as a change. From then on each
    // change goes to the model at once; OK has nothing left to collect.
    connect(spin, &QSpinBox::valueChanged, this, [this, i](int v) { model_.SetGroup(i, v); });
  }
  layout->addWidget(box);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  ok_ = AddButton("OK", this, buttons);
  ok_->setDefault(true);
  auto* cancel = AddButton("Cancel", this, buttons);
  layout->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, [this] {
    model_.ClickOK();
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, [this] {
    model_.ClickCancel();
    reject();
  });
}

// ------------------------------------------------------------ template maker

TForm_TemplateMakerView::TForm_TemplateMakerView(TForm_TemplateMaker& model, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model) {
  setObjectName("Form_TemplateMaker");
  setWindowTitle(Q(model.Caption));
  setMinimumWidth(180);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Template for Device:", this));
  device_ = new QSpinBox(this);
  device_->setObjectName("Edit_Dev");
  layout->addWidget(device_);
  info_ = new QLabel(this);
  info_->setObjectName("Label_DevInfo");
  info_->setTextFormat(Qt::PlainText);
  layout->addWidget(info_);
  layout->addWidget(new QLabel("Template Name:", this));
  name_ = new QLineEdit(this);
  name_->setObjectName("Edit_name");
  layout->addWidget(name_);
  auto* other = new QGroupBox("Other", this);
  auto* other_layout = new QVBoxLayout(other);
  formulas_ = new QCheckBox("Add Formulas", other);
  formulas_->setObjectName("CheckBox_AddFormulas");
  other_layout->addWidget(formulas_);
  layout->addWidget(other);
  auto* ports = new QGroupBox("Port Creation", this);
  auto* ports_layout = new QVBoxLayout(ports);
  const char* captions[3] = {"Do not create port", "Create port if no suitable port available", "Create port"};
  // The button's position is also the TPortCreation value it stands for, here and in Refresh, so
  // the captions must stay in the order of the enumerators.
  for (size_t i = 0; i < 3; ++i) {
    kinds_[i] = new QRadioButton(captions[i], ports);
    ports_layout->addWidget(kinds_[i]);
    connect(kinds_[i], &QRadioButton::toggled, this, [this, i](bool on) {
      // The button being switched off also emits toggled; only the one going on names the new
      // choice.
      if (on && !refreshing_) model_.PortCreation = static_cast<TForm_TemplateMaker::TPortCreation>(i);
    });
  }
  layout->addWidget(ports);
  auto* buttons = new QHBoxLayout;
  create_ = AddButton("Create", this, buttons);
  create_->setObjectName("Button_OK");
  create_->setDefault(true);
  auto* cancel = AddButton("Cancel", this, buttons);
  cancel->setObjectName("Button_Cancel");
  layout->addLayout(buttons);
  // The model takes the device number as text. Changing it can alter the other fields the model
  // holds, hence the full Refresh, whose own setValue is kept from coming back here by
  // refreshing_.
  connect(device_, &QSpinBox::valueChanged, this, [this](int v) {
    if (refreshing_) return;
    model_.DeviceFieldChanged(std::to_string(v));
    Refresh();
  });
  // textEdited is emitted for user input only, so the setText in Refresh does not come back
  // through this handler.
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& t) { model_.Edit_name = t.toStdString(); });
  // This one fires during Refresh too, but then it only writes back the value the model already
  // holds.
  connect(formulas_, &QCheckBox::toggled, this, [this](bool on) { model_.CheckBox_AddFormulas = on; });
  connect(create_, &QPushButton::clicked, this, [this] { model_.ClickCreate(); });
  connect(cancel, &QPushButton::clicked, this, [this] {
    model_.ClickCancel();
    // The window is hidden rather than destroyed, so the next request for the same model can show
    // it again.
    hide();
  });
  Refresh();
}

void TForm_TemplateMakerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The window survives between showings while its model may change, so the widgets are filled
  // anew each time it appears.
  Refresh();
}

void TForm_TemplateMakerView::Refresh() {
  refreshing_ = true;
  // The range comes before the value, which would otherwise be clamped to the old limits. The
  // upper limit is never below the lower one: a minimum of 1 with a maximum of 0 gives the range 1
  // to 1.
  device_->setRange(model_.UpDownMin, std::max(model_.UpDownMin, model_.UpDownMax));
  device_->setValue(model_.UpDownPosition);
  info_->setText(Q(model_.Label_DevInfo));
  name_->setText(Q(model_.Edit_name));
  formulas_->setChecked(model_.CheckBox_AddFormulas);
  kinds_[static_cast<size_t>(model_.PortCreation)]->setChecked(true);
  refreshing_ = false;
}

// ------------------------------------------------------------ debug window

TForm_DebugTestView::TForm_DebugTestView(TForm_DebugTest& model, TConfiguratorProgram& program, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model) {
  setObjectName("Form_DebugTest");
  auto* layout = new QHBoxLayout(this);
  memo_ = new QPlainTextEdit(this);
  memo_->setReadOnly(true);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  layout->addWidget(memo_, 1);
  using Action = void (TForm_DebugTest::*)();
  // Adds a column of buttons, each tied to a member function of the model, and returns its layout
  // so that more widgets can be inserted. A click runs the action through Run_Guarded and then
  // shows the caption and memo it left.
  const auto column = [&](std::initializer_list<std::pair<const char*, Action>> buttons) {
    auto* c = new QVBoxLayout;
    for (const auto& [caption, action] : buttons) {
      auto* b = AddButton(caption, this, c);
      // The action is copied into the lambda because the initializer list is gone once the
      // constructor ends. The program is held by reference and must outlive the window.
      connect(b, &QPushButton::clicked, this, [this, &program, action = action] {
        // std::invoke rather than (model_.*action)(): GCC's vptr check of that
        // form in a lambda checks a `this` it loaded on one path only.
        program.Run_Guarded([&] { std::invoke(action, model_); });
        Refresh();
      });
    }
    // The stretch is the last item of the column and pushes the buttons up; the insertions further
    // down rely on its being last.
    c->addStretch();
    layout->addLayout(c);
    return c;
  };
  column({{"ObjAddrUp", &TForm_DebugTest::ObjAddrUpClick},
          {"Threads", &TForm_DebugTest::ThreadsClick},
          {"Forms", &TForm_DebugTest::FormsClick},
          {"Device info", &TForm_DebugTest::DeviceInfoClick},
          {"zup_conf", &TForm_DebugTest::ZupConfClick},
          {"KovrimXML", &TForm_DebugTest::KovrimXmlClick},
          {"Start", &TForm_DebugTest::StartClick},
          {"Stop", &TForm_DebugTest::StopClick},
          {"Attachment", &TForm_DebugTest::AttachmentClick},
          {"CLI params", &TForm_DebugTest::CliParamsClick},
          {"LoadedLinuxFiles", &TForm_DebugTest::LoadedLinuxFilesClick},
          {"EDivByZero", &TForm_DebugTest::DivByZeroClick}});
  QVBoxLayout* right = column({{"forb.ports QB2", &TForm_DebugTest::ForbPortsQB2Click},
                               {"forb.ports", &TForm_DebugTest::ForbPortsClick},
                               {"prt grouping", &TForm_DebugTest::PrtGroupingClick},
                               {"Show Log", &TForm_DebugTest::ShowLogClick},
                               {"61850", &TForm_DebugTest::Iec61850Click},
                               {"OBJ to HTML", &TForm_DebugTest::ObjToHtmlClick},
                               {"go", &TForm_DebugTest::GoClick},
                               {"Convert", &TForm_DebugTest::ConvertClick},
                               {"Test File", &TForm_DebugTest::TestFileClick},
                               {"Template", &TForm_DebugTest::TemplateClick},
                               {"SaveCSVver", &TForm_DebugTest::SaveCsvVerClick}});
  auto* fm = new QPushButton("FM", this);
  fm->setAutoDefault(false);
  // Positions count from 0, so this places the button between "Show Log" and "61850".
  right->insertWidget(4, fm);
  connect(fm, &QPushButton::clicked, this, [this, &program] {
    program.Run_Guarded([&] { model_.FmClick(); });
    Refresh();
  });
  edit_pc_ = new QLineEdit(Q(model.EditPC), this);
  edit_pc_->setObjectName("EditPC");
  // One before the end means just above the stretch. The column then holds 13 items, 11 buttons,
  // "FM" and the stretch, so the field goes in at position 12, below "SaveCSVver".
  right->insertWidget(right->count() - 1, edit_pc_);
  connect(edit_pc_, &QLineEdit::textEdited, this, [this](const QString& t) { model_.EditPC = t.toStdString(); });
  // Visibility is read from the model once, here; Refresh does not look at it again.
  if (QPushButton* hidden = Button("SaveCSVver")) hidden->setVisible(model.SaveCsvVerVisible);
  resize(640, 420);
  Refresh();
}

// Finds a button by its exact caption, so changing a caption above also changes the key used here.
QPushButton* TForm_DebugTestView::Button(const QString& caption) const {
  for (QPushButton* b : findChildren<QPushButton*>())
    if (b->text() == caption) return b;
  return nullptr;
}

void TForm_DebugTestView::Refresh() {
  setWindowTitle(Q(model_.Caption));
  memo_->setPlainText(Q(model_.Memo));
}

// ------------------------------------------------------------ hooks

TDebugServices QtDebugServices(std::vector<std::string> command_line, platform::Gui_Invoker* gui) {
  TDebugServices services;
  services.CommandLine = std::move(command_line);
  services.Gui = gui;
  // The list is made at the time of each call, so it reflects the windows existing then. A window
  // whose object name matches no registered entry keeps the size 0.
  services.TopLevelWindows = [] {
    const std::vector<TRegisteredWindow> registered = RegisteredEditorWindows();
    std::vector<TRegisteredWindow> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      TRegisteredWindow entry{w->objectName().toStdString(), w->metaObject()->className(), 0};
      for (const auto& r : registered)
        if (r.Name == entry.Name) entry.Size = r.Size;
      windows.push_back(std::move(entry));
    }
    return windows;
  };
  return services;
}

void InstallEditorViews(QWidget* parent) {
  // The hooks are static and can outlive the main window. The QPointer turns null when that window
  // is destroyed, and views made later then simply have no parent.
  QPointer<QWidget> owner(parent);
  InstallForbiddenPortsDialogs();
  TModalForm<TForm_prtGrouping>::DefaultRunModal = [owner](TForm_prtGrouping& f) {
    // The view lives on the stack for the length of exec(), so it cannot outlast the model it
    // refers to. Results are left in the model, and exec()'s return value is not used.
    TForm_prtGroupingView view(f, owner);
    view.exec();
  };
  TModalForm<TForm_ForbPorts>::DefaultRunModal = [owner](TForm_ForbPorts& f) {
    TForm_ForbPortsView view(f, owner);
    view.exec();
  };
  TModalForm<TForm_AddRemForbPorts>::DefaultRunModal = [owner](TForm_AddRemForbPorts& f) {
    TForm_AddRemForbPortsView view(f, owner);
    view.exec();
  };
  TModalForm<TFormulaHelpForm>::DefaultRunModal = [owner](TFormulaHelpForm& f) {
    TFormulaHelpFormView view(f, owner);
    view.exec();
  };
  TModalForm<TOptionsForm>::DefaultRunModal = [owner](TOptionsForm& f) {
    TOptionsFormView view(f, owner);
    view.exec();
  };
  TModalForm<TIntervalGroupsForm>::DefaultRunModal = [owner](TIntervalGroupsForm& f) {
    TIntervalGroupsFormView view(f, owner);
    view.exec();
  };
  // The two windows shown without waiting are kept, one per model.
  TForm_TemplateMaker::DefaultShowWindow = [owner](TForm_TemplateMaker& f) {
    // Keyed by the model's address, so a second request for the same model brings up the same
    // window. When the parent deletes a view, its QPointer turns null and the next call makes a
    // new one.
    static std::map<const TForm_TemplateMaker*, QPointer<TForm_TemplateMakerView>> views;
    auto& view = views[&f];
    if (!view) view = new TForm_TemplateMakerView(f, owner);
    view->show();
    view->raise();
  };
  TForm_DebugTest::DefaultShowWindow = [owner](TForm_DebugTest& f) {
    static std::map<const TForm_DebugTest*, QPointer<TForm_DebugTestView>> views;
    auto& view = views[&f];
    // CurrentMainForm() is called only when a window is made; an existing one keeps the program it
    // was given.
    if (!view) view = new TForm_DebugTestView(f, CurrentMainForm(), owner);
    // show() makes a hidden window visible, and raise() brings one that is already open but
    // covered to the front.
    view->show();
    view->raise();
  };
}

}  // namespace setup
