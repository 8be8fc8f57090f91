/*
 * Builds the widgets of the QB1 window in one constructor and connects them to TQB1_form_model,
 * which holds the state. The push buttons and the one-second timer share one path: Act copies the
 * number box into the model, runs a model method and redraws through Model_To_Controls. Show and
 * close events are passed to the model as well and end in the same redraw, while a resize only
 * reports the new sizes. The redraw uses nearly all the widgets, so its first call ends the
 * constructor.
 */
#include "legacy_config/qt/qb1_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "legacy_config/qt/qb1_formula_page.h"

namespace legacy {

namespace {

// The parent widget owns the button; the layout only places it in the row.
QPushButton* Button(const char* text, QWidget* parent, QLayout* layout) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  layout->addWidget(b);
  return b;
}

}  // namespace

TQB1_form::TQB1_form(formula_class& formulas, int device_count, TQB1_form_model::Services services, QWidget* parent)
    : QWidget(parent), model_(std::make_unique<TQB1_form_model>(formulas, device_count, std::move(services))) {
  auto* top = new QVBoxLayout(this);
  auto* head = new QHBoxLayout;
  top->addLayout(head);
  Number_Box = new QLineEdit(this);
  // Up to three digits fit, with an underscore drawn for each blank. text() drops the blanks, so
  // typing 42 gives "42" and not "42_".
  Number_Box->setInputMask("999;_");
  head->addWidget(new QLabel("QB1 nr.", this));
  head->addWidget(Number_Box);
  Error_Label = new QLabel("-", this);
  Error_Label->setStyleSheet("color: red; font-size: 16pt; font-weight: bold");
  head->addWidget(Error_Label);
  Hardware_Label = new QLabel(this);
  Program_Label = new QLabel(this);
  Options_Label = new QLabel(this);
  Capability_Label = new QLabel(this);
  for (QLabel* l : {Hardware_Label, Program_Label, Options_Label, Capability_Label}) head->addWidget(l);
  Events_Depth = new QLineEdit(this);
  Events_Depth->setReadOnly(true);
  head->addWidget(Events_Depth);

  auto* buttons = new QHBoxLayout;
  top->addLayout(buttons);
  Read_Button = Button("Read from QB1", this, buttons);
  QPushButton* general = Button("Write general configuration", this, buttons);
  QPushButton* devices = Button("Write general conf. of devices.", this, buttons);
  QPushButton* objects = Button("Write conf. of all devices.", this, buttons);
  Device_Button = Button("", this, buttons);
  Download_Button = Button("Download all", this, buttons);
  QPushButton* reset = Button("Reset", this, buttons);
  QPushButton* copy = Button("Write a COPY", this, buttons);
  QPushButton* load = Button("Read from a COPY", this, buttons);
  Auto_Reset = new QCheckBox("Do Reset automatically after every download", this);
  top->addWidget(Auto_Reset);
  Progress = new QProgressBar(this);
  // The model's Progress is passed on unchanged, so it has to lie between 0 and 100; QProgressBar
  // ignores a value outside its range and keeps the old one.
  Progress->setRange(0, 100);
  top->addWidget(Progress);

  Pages = new QTabWidget(this);
  Pages->addTab(new QWidget(Pages), "Ports / configuration");
  Pages->addTab(new QWidget(Pages), "Devices");
  Pages->addTab(new QWidget(Pages), "Objects");
  formula_page_ = new TQB1FormulaPage(formulas, Pages);
  Pages->addTab(formula_page_, "Formulas");
  top->addWidget(Pages);

  // The confirm and reminder panels are children of the window but in no layout, so they float
  // over the other controls where the model puts them. The filled background keeps the widgets
  // beneath from showing through.
  Confirm_Panel = new QFrame(this);
  Confirm_Panel->setFrameShape(QFrame::Box);
  Confirm_Panel->setAutoFillBackground(true);
  auto* cl = new QGridLayout(Confirm_Panel);
  Confirm_Label = new QLabel(Confirm_Panel);
  cl->addWidget(Confirm_Label, 0, 0, 1, 3);
  Confirm_Cancel = new QPushButton("Cancel", Confirm_Panel);
  Confirm_Ok = new QPushButton("OK", Confirm_Panel);
  Confirm_Copy = new QPushButton("Write a COPY", Confirm_Panel);
  cl->addWidget(Confirm_Cancel, 1, 0);
  cl->addWidget(Confirm_Ok, 1, 1);
  cl->addWidget(Confirm_Copy, 1, 2);
  // No layout of the window sizes this panel, so it gets its size here; resizeEvent passes that
  // size on to the model.
  Confirm_Panel->resize(320, 110);
  Confirm_Panel->hide();

  Reminder_Panel = new QFrame(this);
  Reminder_Panel->setFrameShape(QFrame::Box);
  Reminder_Panel->setAutoFillBackground(true);
  auto* rl = new QGridLayout(Reminder_Panel);
  Reminder_Label = new QLabel(Reminder_Panel);
  rl->addWidget(Reminder_Label, 0, 0, 1, 4);
  QPushButton* write_all = new QPushButton("Write all configurations and do RESET", Reminder_Panel);
  QPushButton* only_reset = new QPushButton("Do only RESET", Reminder_Panel);
  Reminder_Close = new QPushButton("Close QB1Conf", Reminder_Panel);
  QPushButton* x = new QPushButton("X", Reminder_Panel);
  rl->addWidget(write_all, 1, 0);
  rl->addWidget(only_reset, 1, 1);
  rl->addWidget(Reminder_Close, 1, 2);
  rl->addWidget(x, 1, 3);
  Reminder_Panel->hide();

  // Every button first takes the number box into the model.
  connect(Read_Button, &QPushButton::clicked, this, [this] { Act([this] { model_->Read_Button(); }); });
  connect(general, &QPushButton::clicked, this, [this] { Act([this] { model_->Write_General_Button(); }); });
  connect(devices, &QPushButton::clicked, this, [this] { Act([this] { model_->Write_Devices_Button(); }); });
  connect(objects, &QPushButton::clicked, this, [this] { Act([this] { model_->Write_All_Objects_Button(); }); });
  connect(Device_Button, &QPushButton::clicked, this, [this] { Act([this] { model_->Write_Device_Button(); }); });
  connect(Download_Button, &QPushButton::clicked, this, [this] { Act([this] { model_->Download_All_Button(); }); });
  connect(reset, &QPushButton::clicked, this, [this] { Act([this] { model_->Reset_Button(); }); });
  // Shared by the two COPY buttons and the confirm panel. It is a local of the constructor, so
  // each connection keeps its own copy. A cancelled dialog gives an empty name, which becomes
  // nullopt, and the model is called with that too.
  auto choose = [this](bool save) -> std::optional<std::filesystem::path> {
    if (Choose_Setup_File) return Choose_Setup_File(save);
    const QString folder = QString::fromStdString(QB1_Settings().File_Folder);
    const QString f = save ? QFileDialog::getSaveFileName(this, "Write a COPY", folder)
                           : QFileDialog::getOpenFileName(this, "Read from a COPY", folder);
    if (f.isEmpty()) return std::nullopt;
    return std::filesystem::path(f.toStdString());
  };
  connect(copy, &QPushButton::clicked, this, [this, choose] { Act([&] { model_->Save_QB1_Setup_File(choose(true)); }); });
  connect(load, &QPushButton::clicked, this, [this, choose] { Act([&] { model_->Load_QB1_Setup_File(choose(false)); }); });
  connect(Confirm_Ok, &QPushButton::clicked, this, [this] { Act([this] { model_->Confirm_Ok(); }); });
  connect(Confirm_Cancel, &QPushButton::clicked, this, [this] { Act([this] { model_->Confirm_Cancel(); }); });
  connect(Confirm_Copy, &QPushButton::clicked, this,
          [this, choose] { Act([&] { model_->Confirm_Write_Copy(choose(true)); }); });
  connect(write_all, &QPushButton::clicked, this, [this] { Act([this] { model_->Write_All_And_Reset(); }); });
  connect(only_reset, &QPushButton::clicked, this, [this] { Act([this] { model_->Do_Only_Reset(); }); });
  connect(Reminder_Close, &QPushButton::clicked, this, [this] { Act([this] { model_->Close_QB1Conf(); }); });
  connect(x, &QPushButton::clicked, this, [this] { Act([this] { model_->Reminder_X(); }); });
  // The flag bypasses Act because Model_To_Controls sets this box itself; going through Act would
  // start a redraw from within a redraw.
  connect(Auto_Reset, &QCheckBox::toggled, this, [this](bool on) { model_->Auto_Reset = on; });
  // The tick uses Act too, so the number typed so far reaches the model once a second without a
  // click.
  connect(&Timer1, &QTimer::timeout, this, [this] { Act([this] { model_->Timer_Tick(); }); });
  Timer1.setInterval(1000);
  Timer1.start();

  // The saved number goes into the model first and from there into the box. If the box stayed
  // empty, the first Act would overwrite the model's number with an empty text.
  model_->Number_Box = std::to_string(QB1_Settings().Saved_Number);
  Model_To_Controls();
}

// This runs before the member model_ is freed. The child widgets live longer still, until ~QWidget
// deletes them, so none of them may use the model in its own destructor.
TQB1_form::~TQB1_form() { model_->Withdraw_Transfer(); }

// The number box is read before the action, so the model works with the number now on screen. The
// action has finished when the redraw starts, which therefore shows its result.
void TQB1_form::Act(const std::function<void()>& action) {
  model_->Number_Box = Number_Box->text().toStdString();
  action();
  Model_To_Controls();
  // Closed is cleared as it is served, or the next tick would hide a window that had been shown
  // again. hide() raises no close event, so CloseQuery is not run from here.
  if (model_->Closed) {
    model_->Closed = false;
    hide();
  }
}

void TQB1_form::Model_To_Controls() {
  const TQB1_form_model& m = *model_;
  setWindowTitle(QString::fromStdString(m.Caption()));
  // Rewriting equal text would send the cursor to the end at every tick while the user types.
  if (Number_Box->text().toStdString() != m.Number_Box) Number_Box->setText(QString::fromStdString(m.Number_Box));
  Error_Label->setText(QString::fromStdString(m.Error_Label));
  Hardware_Label->setText(QString::fromStdString(m.Hardware_Version_Label()));
  Program_Label->setText(QString::fromStdString(m.Program_Version_Label()));
  Options_Label->setText(QString::fromStdString(m.Options_Label()));
  Capability_Label->setText(QString::fromStdString(m.Capability_Label()));
  Events_Depth->setText(QString::fromStdString(m.Events_Depth_Label()));
  Auto_Reset->setChecked(m.Auto_Reset);
  Auto_Reset->setEnabled(m.Auto_Reset_Enabled);
  Progress->setValue(m.Progress);
  Progress->setVisible(m.Progress_Visible);
  Device_Button->setText(QString::fromStdString(m.Device_Write_Caption()));
  // Disabling Pages locks all the tabs during a transfer; the buttons above and the floating
  // panels are not its children and stay enabled.
  Pages->setEnabled(!m.Transfer_Running());
  Confirm_Label->setText(QString::fromStdString(m.Confirm.Message));
  Confirm_Ok->setText(QString::fromStdString(m.Confirm.Ok_Caption));
  Confirm_Copy->setVisible(m.Confirm.Copy_Visible);
  Confirm_Panel->move(m.Confirm.Position.X, m.Confirm.Position.Y);
  Confirm_Panel->setVisible(m.Confirm.Visible);
  // raise() is needed because the reminder panel is created later and would otherwise lie on top.
  // While Cancel_Focused is set, each redraw gives Cancel the focus again.
  if (m.Confirm.Visible) {
    Confirm_Panel->raise();
    if (m.Confirm.Cancel_Focused) Confirm_Cancel->setFocus();
  }
  Reminder_Label->setText(QString::fromStdString(m.Reminder.Message));
  Reminder_Close->setVisible(m.Reminder.Close_Visible);
  Reminder_Panel->move(m.Reminder.Position.X, m.Reminder.Position.Y);
  Reminder_Panel->setVisible(m.Reminder.Visible);
  if (m.Reminder.Visible) Reminder_Panel->raise();
  if (Pages->currentIndex() != m.Page) Pages->setCurrentIndex(m.Page);
}

// FormShow runs before the redraw, so its changes are on screen at once. The formula page needs
// its own Refresh, as Model_To_Controls leaves it out.
void TQB1_form::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_->FormShow(QB1_Settings());
  formula_page_->Refresh();
  Model_To_Controls();
}

// CloseQuery decides whether the window may go. If it refuses, the event is ignored and the redraw
// shows any reminder the model has set. If it agrees, accepting the event hides the window, so
// Closed is cleared to keep the next Act from hiding it once more.
void TQB1_form::closeEvent(QCloseEvent* event) {
  model_->Number_Box = Number_Box->text().toStdString();
  if (model_->CloseQuery()) {
    model_->Closed = false;
    event->accept();
  } else {
    event->ignore();
  }
  Model_To_Controls();
}

void TQB1_form::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  model_->Set_Geometry(width(), height(), Confirm_Panel->width(), Confirm_Panel->height());
}

}  // namespace legacy
