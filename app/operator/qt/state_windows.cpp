/*
 * Connects three small windows to their models: clicks, activations and timer ticks go to the
 * model, and the widgets show what it holds. The start/stop dialog owns its model, while the two
 * grid windows keep references to models that must outlive them. The device state window also
 * holds the dialog's pointer in its F3 action, so a dialog passed to it must live as long as that
 * action can fire.
 */
#include "app/operator/qt/state_windows.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "app/operator/qt/table_grid.h"

namespace conc {

TIec104StartStopWindow::TIec104StartStopWindow(QWidget* parent) : QDialog(parent, Qt::WindowStaysOnTopHint) {
  setWindowTitle(QStringLiteral("IEC-104 channel Start/Stop"));
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Kanali nr.:"), this));
  edit_ = new QLineEdit(this);
  // Up to three digits, none of them required; unfilled places show as underscores.
  edit_->setInputMask(QStringLiteral("000;_"));
  row->addWidget(edit_);
  layout->addLayout(row);
  auto* buttons = new QHBoxLayout;
  stop_ = new QPushButton(QStringLiteral("Stop"), this);
  auto* start = new QPushButton(QStringLiteral("Start"), this);
  buttons->addWidget(stop_);
  buttons->addWidget(start);
  layout->addLayout(buttons);
  layout->addWidget(new QLabel(QStringLiteral("This does not  close/open the socket !"), this));
  message_ = new QLabel(QString::fromStdString(model_.Message()), this);
  message_->setStyleSheet(QStringLiteral("color: red"));
  message_->hide();
  layout->addWidget(message_);
  // The dialog follows its layout's size hint, so it grows when the hidden message line appears
  // and cannot be resized by hand.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // The field's text with the mask's blanks, as the model reads it.
  connect(stop_, &QPushButton::clicked, this, [this] {
    // With 12 typed this passes "12_"; text() would drop the blank.
    model_.Set_Channel_Text(edit_->displayText().toStdString());
    model_.Stop();
    Show_Message();
  });
  connect(start, &QPushButton::clicked, this, [this] { model_.Start(); });
}

void TIec104StartStopWindow::Show_Message() {
  message_->setText(QString::fromStdString(model_.Message()));
  message_->setVisible(model_.Message_Visible());
}

// Qt sends ActivationChange on losing activation as well as on gaining it, hence the second test.
// The message is shown after FormActivate so that it reflects what the model did there.
void TIec104StartStopWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    model_.FormActivate();
    Show_Message();
  }
  QDialog::changeEvent(event);
}

TDeviceStateWindow::TDeviceStateWindow(TDeviceStateModel& model, TIec104StartStopWindow* start_stop, QWidget* parent)
    : TWindowFrame(QStringLiteral("Alumise taseme seadmete seisukord"), parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  grid_ = Make_Grid(&model, TDeviceStateModel::Column_Widths, this);
  layout->addWidget(grid_);
  auto* label1 = new QLabel(QString::fromUtf8("Vigade arvu nullimiseks sisesta \"Nullimise aja\" reale \"0\""), this);
  layout->addWidget(label1);
  auto* buttons = new QHBoxLayout;
  button1_ = new QPushButton(QStringLiteral("Heli maha !"), this);
  button1_->setDefault(true);
  button2_ = new QPushButton(QStringLiteral("Vigade nullimine"), this);
  // The captions file's names of these texts.
  Name_Captioned({{label1, "Label1"}, {button1_, "Button1"}, {button2_, "Button2"}});
  buttons->addWidget(button1_);
  buttons->addWidget(button2_);
  buttons->addStretch();
  layout->addLayout(buttons);
  // Must follow Make_Grid, which sets the column widths summed here.
  setFixedSize(Columns_Width(grid_) + 40, 420);

  // "IEC-104 Stop/Start" (F3) anywhere in the window.
  auto* start_stop_action = new QAction(QStringLiteral("IEC-104 Stop/Start"), this);
  start_stop_action->setShortcut(QKeySequence(Qt::Key_F3));
  start_stop_action->setShortcutContext(Qt::WindowShortcut);
  // The action is in no menu, so F3 works only because it is added to the window itself.
  addAction(start_stop_action);
  connect(start_stop_action, &QAction::triggered, this, [start_stop] {
    if (!start_stop) return;
    // For a dialog already open show() changes nothing; activateWindow() then asks for the focus,
    // and gaining it runs the dialog's FormActivate.
    start_stop->show();
    start_stop->raise();
    start_stop->activateWindow();
  });
  connect(button1_, &QPushButton::clicked, this, [this] { model_.Silence(); });
  connect(button2_, &QPushButton::clicked, this, [this] { model_.Mark_All_For_Reset(); });

  On_Visible = [this](bool visible) { model_.Set_Visible(visible); };
  On_Activate = [this] { model_.FormActivate(); };
  // Supervision: the refresh runs for the whole life of the program.
  timer1_.setInterval(2000);
  connect(&timer1_, &QTimer::timeout, this, [this] { model_.Timer1Timer(); });
  timer1_.start();
}

TUpperChannelsWindow::TUpperChannelsWindow(TUpperChannelsModel& model, QWidget* parent)
    : TWindowFrame(QString::fromUtf8("Ülemised kanalid"), parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  grid_ = Make_Grid(&model, TUpperChannelsModel::Column_Widths, this);
  layout->addWidget(grid_);
  setFixedSize(Columns_Width(grid_) + 40, 240);
  timer1_.setInterval(1000);
  connect(&timer1_, &QTimer::timeout, this, [this] { model_.Timer1Timer(); });
  // Starting a running timer only restarts its interval, so a repeated show does not double the
  // ticks. The first tick comes a second after the show.
  On_Visible = [this](bool visible) {
    if (visible)
      timer1_.start();
    else
      timer1_.stop();
  };
  On_Activate = [this] { model_.FormActivate(); };
}

}  // namespace conc
