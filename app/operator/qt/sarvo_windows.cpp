/*
 * Shows two models as windows, each a grid with a few labels or buttons around it. The objects
 * window is driven by a one-second timer, whose tick updates the model and then copies its two
 * label texts. The events window is driven by clicks: each goes through Run, which calls the model
 * and then brings the sort caption and the current row in line with it. Both keep references to
 * their models, so the models must outlive the windows.
 */
#include "app/operator/qt/sarvo_windows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include "app/operator/qt/table_grid.h"

namespace conc {

TSarvoObjectsWindow::TSarvoObjectsWindow(TSarvoObjectsModel& model, QWidget* parent)
    : TWindowFrame(QStringLiteral("Sarvo kanalite objektid"), parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addStretch();
  QFont label_font(QStringLiteral("Arial"));
  label_font.setPixelSize(13);
  label1_ = new QLabel(this);
  label2_ = new QLabel(this);
  for (QLabel* l : {label1_, label2_}) {
    l->setFont(label_font);
    top->addWidget(l);
  }
  layout->addLayout(top);
  grid_ = Make_Grid(&model, TSarvoObjectsModel::Column_Widths, this);
  layout->addWidget(grid_);
  // Only the width follows the font: with a scale of 1.25, 289 becomes 361. The height stays in
  // plain pixels, as do the grid's rows.
  setFixedSize(Scaled_Design_Width(289, font()), 565);
  On_Visible = [this](bool visible) { model_.Set_Visible(visible); };
  On_Activate = [this] { model_.FormActivate(); };
  // The refill runs whether the window is shown or not.
  timer1_.setInterval(1000);
  connect(&timer1_, &QTimer::timeout, this, [this] { Tick(); });
  timer1_.start();
}

// The labels are read after the model's own tick, so they show what that tick left; before the
// first tick they are empty.
void TSarvoObjectsWindow::Tick() {
  model_.Timer1Timer();
  label1_->setText(model_.Date_Label());
  label2_->setText(model_.Time_Label());
}

TSarvoEventsWindow::TSarvoEventsWindow(TSarvoEventsModel& model, QWidget* parent)
    : TWindowFrame(QString::fromUtf8("SARVO sündmused"), parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  grid_ = Make_Grid(&model, TSarvoEventsModel::Column_Widths, this);
  // Make_Grid enables editing by key and double click; this grid takes none.
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(grid_);
  auto* buttons = new QHBoxLayout;
  bitbtn1_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogOpenButton), QString(), this);
  bitbtn1_->setToolTip(QStringLiteral("*.ev?"));
  bitbtn2_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), QString(), this);
  bitbtn2_->setToolTip(QStringLiteral("*.csv"));
  button1_ = new QPushButton(model.Sort_Caption(), this);
  QFont bold = button1_->font();
  bold.setBold(true);
  button1_->setFont(bold);
  button1_->hide();  // present, but not offered in this design
  buttons->addWidget(bitbtn1_);
  buttons->addWidget(bitbtn2_);
  buttons->addWidget(button1_);
  buttons->addStretch();
  layout->addLayout(buttons);
  setFixedWidth(Scaled_Design_Width(552, font()));
  setMinimumHeight(160);
  setMaximumHeight(1000);
  resize(width(), 500);

  model_.Set_Window_Active_Query([this] { return isActiveWindow(); });
  connect(bitbtn1_, &QPushButton::clicked, this, [this] { Run([this] { model_.Open_Clicked(); }); });
  connect(bitbtn2_, &QPushButton::clicked, this, [this] { Run([this] { model_.Export_Clicked(); }); });
  connect(button1_, &QPushButton::clicked, this, [this] { Run([this] { model_.Sort_Clicked(); }); });
  On_Visible = [this](bool visible) {
    model_.Set_Visible(visible);
    if (!visible) model_.Form_Hide();
  };
  // Whether to offer is decided now; the dialog runs after the activation
  // has been handled, never from inside it.
  On_Activate = [this] {
    if (offer_pending_ || !model_.Activation_Offers_Dialog()) return;
    offer_pending_ = true;
    QTimer::singleShot(0, this, [this] {
      // Cleared before the command, so an activation during or after it is judged afresh.
      offer_pending_ = false;
      Run([this] { model_.FormActivate(); });
    });
  };
  // A close that hides the window reaches Form_Hide again through the hide event, so it must bear
  // being called twice.
  On_Close = [this] { model_.Form_Hide(); };
}

void TSarvoEventsWindow::Run(const std::function<void()>& command) {
  command();
  button1_->setText(model_.Sort_Caption());
  // The row is asked for after the command, which may have loaded other rows; a negative one
  // leaves the grid's current cell alone.
  if (model_.Current_Row() >= 0) {
    const QModelIndex current = model_.index(model_.Current_Row(), 0);
    grid_->setCurrentIndex(current);
    grid_->scrollTo(current);
  }
}

}  // namespace conc
