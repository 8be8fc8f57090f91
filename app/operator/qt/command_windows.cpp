/*
 * Builds the operator's small command windows and the about box in Qt. In the command windows the
 * decisions lie in a model: the widgets hand over what was typed, call the model's command and,
 * where there is an answer to show, read it back. In the control window keys, buttons, the timer
 * and activation all end in Refresh, which sets visibility, key colours and the message from the
 * model. The about box has no model and fetches its changing texts each time it becomes visible.
 */
#include "app/operator/qt/command_windows.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>

namespace conc {

namespace {

// Black leaves the switch for the last return, which also covers a value outside the enumeration.
QString Key_Style(TControlWindowModel::TKeyColour colour) {
  switch (colour) {
    case TControlWindowModel::TKeyColour::Red: return QStringLiteral("color: red");
    case TControlWindowModel::TKeyColour::Green: return QStringLiteral("color: green");
    case TControlWindowModel::TKeyColour::Black: break;
  }
  return QStringLiteral("color: black");
}

// Returns its argument so that a label can be made, set bold and added to a layout in one
// expression.
QLabel* Bold(QLabel* label) {
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  return label;
}

}  // namespace

// ---------------------------------------------------------- control window

TForm16_juhtimine::TForm16_juhtimine(TControlWindowModel& model, QWidget* parent)
    : TWindowFrame(QStringLiteral("Juhtimine"), parent), model_(model) {
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
  const char* texts[] = {"",
                         "Objekti ID:",
                         "XXXXX",
                         "Nimi:",
                         "XXXXXXXXXXXXXXXXXXXX",
                         "Välja lülitamiseks:",
                         "Sisse lülitamiseks:",
                         "Shift+Ctrl+F5",
                         "Shift+Ctrl+F8",
                         "Väärtus:"};
  // Entry 0 of the texts is a filler, so that an index equals the number in the object name: index
  // 3 is "Label3". labels_ must not be longer than the ten texts.
  for (size_t i = 1; i < labels_.size(); ++i) {
    labels_[i] = new QLabel(QString::fromUtf8(texts[i]), this);
    labels_[i]->setObjectName(QStringLiteral("Label%1").arg(i));  // the captions file's name
  }
  mask_edit1_ = new QLineEdit(this);
  mask_edit1_->setMaxLength(6);
  button1_ = new QPushButton(QString::fromUtf8("Välja Ctrl+F5"), this);
  button2_ = new QPushButton(QStringLiteral("Sisse Ctrl+F8"), this);
  // Hidden widgets take no room in the layout, and Refresh does not show them again; their click
  // handlers are connected all the same.
  button1_->hide();
  button2_->hide();
  auto* grid = new QGridLayout(this);
  grid->addWidget(labels_[1], 0, 0);
  grid->addWidget(labels_[2], 0, 1);
  grid->addWidget(labels_[3], 1, 0);
  grid->addWidget(labels_[4], 1, 1);
  grid->addWidget(labels_[5], 2, 0);
  grid->addWidget(labels_[7], 2, 1);
  // "Väärtus:" and the field take the place of the ON hint.
  grid->addWidget(labels_[6], 3, 0);
  grid->addWidget(labels_[9], 3, 0);
  grid->addWidget(mask_edit1_, 4, 0);
  grid->addWidget(labels_[8], 3, 1);
  grid->addWidget(button1_, 5, 0);
  grid->addWidget(button2_, 5, 1);
  // The message line: why a command went nowhere. The window keeps its
  // fixed size, made with room for the longest reason.
  message_line_ = new QLabel(this);
  message_line_->setObjectName(QStringLiteral("Message_Line"));
  message_line_->setStyleSheet(QStringLiteral("color: red"));
  grid->addWidget(message_line_, 6, 0, 1, 2);
  // Leaves the refusal with the most characters in the line, so that the size hint taken next has
  // room for it.
  for (const TCommandRefusal r : Command_Refusals)
    if (QString::fromUtf8(Refusal_Text(r)).size() > message_line_->text().size())
      message_line_->setText(QString::fromUtf8(Refusal_Text(r)));
  setFixedSize(sizeHint());
  // Cleared only after the size is fixed; done earlier, the window would be measured around an
  // empty line.
  message_line_->clear();

  // The pop-up menu is never shown; its entries act through their keys.
  setContextMenuPolicy(Qt::NoContextMenu);
  const std::pair<const char*, QKeySequence> entries[] = {
      {"OFF", QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_F5)},
      {"ON", QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_F8)},
      {"Exit", QKeySequence(Qt::CTRL | Qt::Key_F12)},
      {"OFF to Board", QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_F2)},
      {"ON to Board", QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_F3)}};
  // The text is also the name by which Action() finds the entry below, so both places must change
  // together. With the window context a shortcut acts only while this window is the active one.
  for (const auto& [text, key] : entries) {
    auto* a = new QAction(QString::fromLatin1(text), this);
    a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
    addAction(a);
  }
  // Makes the handler shared by keys and buttons. The setpoint text goes to the model before the
  // command runs, so the command works with what stands in the field now, and Refresh then shows
  // the outcome. The inner lambda copies f, because the parameter is gone by the time a key is
  // pressed.
  const auto act = [this](void (TControlWindowModel::*f)()) {
    return [this, f] {
      model_.Set_Setpoint_Text(mask_edit1_->text().toStdString());
      // Through std::invoke: GCC's vptr check of (model_.*f)() in a lambda
      // reads `this` on the virtual-member path only and checks it on both.
      std::invoke(f, model_);
      Refresh();
    };
  };
  // Action() returns null for a text that matches no entry, and Qt then makes no connection but
  // only prints a warning, so these texts must match the table above exactly.
  connect(Action("OFF"), &QAction::triggered, this, act(&TControlWindowModel::Off));
  connect(Action("ON"), &QAction::triggered, this, act(&TControlWindowModel::On));
  connect(Action("OFF to Board"), &QAction::triggered, this, act(&TControlWindowModel::Off_To_Board));
  connect(Action("ON to Board"), &QAction::triggered, this, act(&TControlWindowModel::On_To_Board));
  // Only hides the window; it and its model stay for the next Show_Object.
  connect(Action("Exit"), &QAction::triggered, this, [this] { hide(); });
  connect(button1_, &QPushButton::clicked, this, act(&TControlWindowModel::Button1Click));
  connect(button2_, &QPushButton::clicked, this, act(&TControlWindowModel::Button2Click));

  // A command waiting for its take-over goes on from here.
  grace_timer_.setInterval(100);
  connect(&grace_timer_, &QTimer::timeout, this, [this] {
    // With nothing waiting the tick ends here, without redrawing the window.
    if (!model_.Grace_Running()) return;
    model_.Tick();
    Refresh();
  });
  grace_timer_.start();
  On_Activate = [this] {
    model_.FormActivate();
    Refresh();
  };
}

QAction* TForm16_juhtimine::Action(const QString& text) const {
  // Compares the whole text, case included, and takes the first match.
  for (QAction* a : actions())
    if (a->text() == text) return a;
  return nullptr;
}

void TForm16_juhtimine::Show_Object(const std::string& id, const std::string& name, TControlColour colour) {
  // The model gets the object first, so that the activation and Refresh below already work with
  // the new one.
  model_.Set_Object(id, name, colour);
  const QString style = colour == TControlColour::Blue ? QStringLiteral("color: blue") : QStringLiteral("color: red");
  labels_[2]->setText(QString::fromStdString(id));
  labels_[4]->setText(QString::fromStdString(name));
  labels_[2]->setStyleSheet(style);
  labels_[4]->setStyleSheet(style);
  show();
  raise();
  activateWindow();
  // Called directly as well as from On_Activate, because activateWindow() only asks for the focus,
  // and a window that is already active gets no new activation when another object is shown in it.
  model_.FormActivate();
  Refresh();
}

void TForm16_juhtimine::Refresh() {
  const TControlWindowModel::TLayout& l = model_.Layout();
  // Labels 9 and 6 share one grid cell, so the layout must not ask for both at once, or they would
  // be drawn over each other.
  labels_[9]->setVisible(l.Setpoint);
  mask_edit1_->setVisible(l.Setpoint);
  labels_[5]->setVisible(l.Off_Key);
  labels_[6]->setVisible(l.Off_Key);
  labels_[7]->setVisible(l.Off_Key);
  labels_[8]->setVisible(l.On_Key);
  labels_[7]->setStyleSheet(Key_Style(model_.Off_Key_Colour()));
  labels_[8]->setStyleSheet(Key_Style(model_.On_Key_Colour()));
  // An empty message from the model clears the reason left by the command before.
  message_line_->setText(QString::fromStdString(model_.Message()));
}

// ------------------------------------------------------------ numeric board

TNum_Brd_Form::TNum_Brd_Form(TNumericBoardModel& model, QWidget* parent)
    : TWindowFrame(QStringLiteral("Numeric Board"), parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  auto* buttons = new QHBoxLayout;
  off_ = new QPushButton(QStringLiteral("OFF"), this);
  on_ = new QPushButton(QStringLiteral("ON"), this);
  buttons->addWidget(off_);
  buttons->addWidget(on_);
  layout->addLayout(buttons);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Brightness (1 - 99) :"), this));
  brightness_ = new QLineEdit(this);
  // Two characters are enough for 99, but the field itself refuses neither "0" nor letters: the
  // model receives the text as typed.
  brightness_->setMaxLength(2);
  row->addWidget(brightness_);
  layout->addLayout(row);
  setFixedSize(sizeHint());
  // ON and OFF pass no text, since the model has already been told of each change to the
  // brightness field.
  connect(on_, &QPushButton::clicked, this, [this] { model_.On(); });
  connect(off_, &QPushButton::clicked, this, [this] { model_.Off(); });
  // textChanged also fires when code sets the text, and it reports an emptied field as an empty
  // string.
  connect(brightness_, &QLineEdit::textChanged, this,
          [this](const QString& text) { model_.Brightness_Changed(text.toStdString()); });
}

// --------------------------------------------------------- controller reset

TForm9_reset_controller::TForm9_reset_controller(TResetControllerModel& model, QWidget* parent)
    : TWindowFrame(QStringLiteral("IEC kontr. Reset"), parent), model_(model) {
  auto* grid = new QGridLayout(this);
  mask_edit1_ = new QLineEdit(this);
  mask_edit2_ = new QLineEdit(this);
  for (QLineEdit* e : {mask_edit1_, mask_edit2_}) e->setMaxLength(3);
  auto* label1 = new QLabel(QString::fromUtf8("Saada Reseti käsk kontrollerile nr.:"), this);
  grid->addWidget(label1, 0, 0);
  grid->addWidget(mask_edit1_, 0, 1);
  auto* label2 = new QLabel(QStringLiteral("Reseti kood:"), this);
  grid->addWidget(label2, 1, 0);
  grid->addWidget(mask_edit2_, 1, 1);
  button1_ = new QPushButton(QStringLiteral("Saada korraldus"), this);
  // The captions file's names of these texts.
  Name_Captioned({{label1, "Label1"}, {label2, "Label2"}, {button1_, "Button1"}});
  grid->addWidget(button1_, 2, 0, 1, 2);
  // Prepared hidden with the model's present message; the button's handler decides later whether
  // it is seen.
  label3_ = Bold(new QLabel(QString::fromStdString(model_.Message()), this));
  label3_->setStyleSheet(QStringLiteral("color: red; font-size: 16px"));
  label3_->hide();
  grid->addWidget(label3_, 3, 0, 1, 2);
  setFixedSize(273, 130);
  // Number and code must reach the model before Send, which takes no arguments; the message and
  // its visibility are read after it, so they belong to this attempt.
  connect(button1_, &QPushButton::clicked, this, [this] {
    model_.Set_Number_Text(mask_edit1_->text().toStdString());
    model_.Set_Code_Text(mask_edit2_->text().toStdString());
    model_.Send();
    label3_->setText(QString::fromStdString(model_.Message()));
    label3_->setVisible(model_.Message_Visible());
  });
}

// -------------------------------------------------------------------- About

TForm10_about::TForm10_about(QWidget* parent) : TWindowFrame(QStringLiteral("Programmist"), parent) {
  auto* layout = new QGridLayout(this);
  layout->addWidget(Bold(new QLabel(QStringLiteral("Sarvo Data Concentrator"), this)), 0, 0, 1, 2);
  layout->addWidget(Bold(new QLabel(QStringLiteral("Ver. 6.77"), this)), 1, 0, 1, 2);
  layout->addWidget(Bold(new QLabel(QStringLiteral("* Redundant connections"), this)), 2, 0, 1, 2);
  layout->addWidget(Bold(new QLabel(QStringLiteral("* GPRS server"), this)), 3, 0, 1, 2);
  auto* protocols = Bold(new QLabel(QStringLiteral("* Protocols: 60870-5-101 Bal. and Unbal.,                        "
                                                   "60870-5-104, IEC 60870-5-103,                      Modbus, Sarvo"),
                                    this));
  // Without wrapping the one long line would not fit the fixed width of 313 pixels set below.
  protocols->setWordWrap(true);
  layout->addWidget(protocols, 4, 0, 1, 2);
  layout->addWidget(Bold(new QLabel(QStringLiteral("Global ID format:"), this)), 5, 0);
  label8_ = Bold(new QLabel(this));
  layout->addWidget(label8_, 5, 1);
  // This caption and its value are hidden from the start. The value is still filled on each show,
  // but the caption is kept in no member, only as a child of the window.
  auto* label4 = Bold(new QLabel(QStringLiteral("QB1 devices:"), this));
  label6_ = Bold(new QLabel(this));
  label4->hide();
  label6_->hide();
  layout->addWidget(label4, 6, 0);
  layout->addWidget(label6_, 6, 1);
  setFixedSize(313, 210);
  // The texts are fetched at each showing and not in the constructor, so a window opened again
  // shows the present values. Hiding is reported through the same call and is ignored.
  On_Visible = [this](bool visible) {
    if (!visible) return;
    const TAboutTexts t = About_FormShow();
    label8_->setText(QString::fromStdString(t.Global_Id_Format));
    label6_->setText(QString::fromStdString(t.Qb1_Devices));
  };
}

}  // namespace conc
