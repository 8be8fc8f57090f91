/*
 * Builds the window that lists the IEC objects and connects its buttons, shortcuts and clock
 * labels to the model. The window itself decides nothing: it passes on the current row, its
 * visibility and its activation, and a one-second timer drives the model's periodic work before
 * the labels are read again.
 */
#include "app/operator/qt/iec_objects_window.h"

#include <QAction>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "app/operator/qt/table_grid.h"

namespace conc {

TIecObjectsWindow::TIecObjectsWindow(TIecObjectsModel& model, QWidget* parent)
    : TWindowFrame(QStringLiteral("IEC kanalite objektid"), parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addStretch();
  label1_ = new QLabel(model.Date_Label(), this);
  label2_ = new QLabel(model.Time_Label(), this);
  top->addWidget(label1_);
  top->addWidget(label2_);
  layout->addLayout(top);
  // A time tag at its widest: two-digit parts, milliseconds and the marks
  // of a doubtful device time.
  grid_ = Make_Grid(&model, TIecObjectsModel::Column_Widths, this,
                    {{TIecObjectsModel::Col_Time, QStringLiteral("?28.12.99   23:59:59.999?")}});
  layout->addWidget(grid_);
  auto* label3 = new QLabel(QString::fromUtf8("Muutuste arvu nullimiseks sisesta \"Nullimise aja\" reale \"0\""), this);
  layout->addWidget(label3);
  auto* buttons = new QHBoxLayout;
  button1_ = new QPushButton(QStringLiteral("Juhtimine Ctrl+F12"), this);
  button2_ = new QPushButton(QStringLiteral("Muutuste nullimine"), this);
  // The captions file's names of these texts.
  Name_Captioned({{label3, "Label3"}, {button1_, "Button1"}, {button2_, "Button2"}});
  buttons->addWidget(button1_);
  buttons->addWidget(button2_);
  buttons->addStretch();
  layout->addLayout(buttons);
  // The limits are design widths scaled to the font, so a larger font widens the window with its
  // columns. The starting width of 804 lies midway between 800 and 808.
  setMinimumWidth(Scaled_Design_Width(800, font()));
  setMaximumWidth(Scaled_Design_Width(808, font()));
  resize(Scaled_Design_Width(804, font()), 600);

  // The pop-up menu's shortcuts act while the grid has the focus.
  auto* control_op = new QAction(QStringLiteral("Control op."), grid_);
  control_op->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F12));
  control_op->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  auto* launch = new QAction(QStringLiteral("Launch changes"), grid_);
  launch->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F9));
  launch->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  grid_->addAction(control_op);
  grid_->addAction(launch);
  // The shortcut and the button share this handler. With no current cell, row() is -1 and the
  // model receives that.
  const auto control = [this] { model_.Control_op_at_row(grid_->currentIndex().row()); };
  connect(control_op, &QAction::triggered, this, control);
  connect(button1_, &QPushButton::clicked, this, control);
  connect(launch, &QAction::triggered, this, [this] { model_.Launch_Changes(); });
  connect(button2_, &QPushButton::clicked, this, [this] { model_.Mark_All_For_Reset(); });
  // Any move of the current cell, even within its row, hides the control window, so it does not
  // stay open for an object that was left. The connection belongs to this selection model: giving
  // the grid another model later would lose it.
  connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { model_.Hide_Control_Window(); });

  On_Visible = [this](bool visible) { model_.Set_Visible(visible); };
  On_Activate = [this] { model_.FormActivate(); };
  timer1_.setInterval(1000);
  connect(&timer1_, &QTimer::timeout, this, [this] { Tick(); });
  // Runs from construction on, so the model's periodic work goes on while the window is hidden.
  timer1_.start();
}

void TIecObjectsWindow::Tick() {
  model_.Timer1Timer();
  label1_->setText(model_.Date_Label());
  label2_->setText(model_.Time_Label());
}

}  // namespace conc
