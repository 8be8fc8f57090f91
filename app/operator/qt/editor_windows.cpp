/*
 * Builds the windows for editing objects, channels and controllers and ties their widgets to the
 * models. Showing a window asks the model's FormShow for the tables, and a refusal hides the
 * window again. Actions that reach a model commit the open cell editors first. An operator's close
 * asks FormHide for permission, while Hide_Automatically releases and hides whatever the answer.
 * The channel window also runs a one-second timer that moves its group captions along with the
 * columns.
 */
#include "app/operator/qt/editor_windows.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace conc {

namespace {

QLabel* Bold_Label(const char* text, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  return label;
}

// The grid lists the action, which puts it in the pop-up menu and limits its shortcut to the
// grid's focus. Child widgets count as well, because an open cell editor is a child that takes the
// focus; without them F6 would do nothing while a cell is being typed in.
QAction* Grid_Action(QWidget* grid, const char* text, const QKeySequence& key) {
  auto* a = new QAction(QString::fromUtf8(text), grid);
  a->setShortcut(key);
  a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  grid->addAction(a);
  return a;
}

}  // namespace

// ------------------------------------------------------------ object editor

TForm7_object_config::TForm7_object_config(TObjectEditorModel& model, QWidget* parent)
    : TWindowFrame(QString::fromUtf8("IEC objektide seaded"), parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  button1_ = new QPushButton(QString::fromUtf8("Muutused käiku !"), this);
  auto* button2 = new QPushButton(QString::fromUtf8("Trükkimine"), this);  // printing is not settled: no action
  button3_ = new QPushButton(QString::fromUtf8("+ Sarnane kirje  F9"), this);
  opc_ = new QCheckBox(QStringLiteral("OPC"), this);
  auto* sarvo = new QLabel(QStringLiteral("IEC objektid > SARVO objektid"), this);
  sarvo->hide();
  // The captions file's names of these texts.
  Name_Captioned({{button1_, "Button1"}, {button2, "Button2"}, {button3_, "Button3"}, {sarvo, "Label1"}});
  for (QWidget* w : std::initializer_list<QWidget*>{button1_, button2, button3_, opc_, sarvo}) top->addWidget(w);
  top->addStretch();
  layout->addLayout(top);
  // Its columns are no narrower than their titles: nothing lies over them.
  grid_ = new TParadoxGrid(model_.Grid(), this, [this](int c) { return model_.Column_Visible(c); },
                           TParadoxGrid::TColumnWidths::Fitted);
  layout->addWidget(grid_);
  setMaximumWidth(1254);
  resize(1000, 600);

  // The grid's pop-up menu; its shortcuts act while the grid has the focus.
  QTableView* table = grid_->Grid();
  table->setContextMenuPolicy(Qt::ActionsContextMenu);
  post_ = Grid_Action(table, "Post", QKeySequence(Qt::Key_F6));
  similar_ = Grid_Action(table, "Similar rec.", QKeySequence(Qt::Key_F9));
  browse_ = Grid_Action(table, "Browse OPC items", QKeySequence(Qt::Key_F12));
  connect(post_, &QAction::triggered, this, [this] {
    grid_->Commit_Editor();
    model_.Post();
  });
  const auto similar = [this] {
    grid_->Commit_Editor();
    model_.Copy_Object_Record();
  };
  connect(similar_, &QAction::triggered, this, similar);
  connect(button3_, &QPushButton::clicked, this, similar);
  connect(browse_, &QAction::triggered, this, [this] {
    grid_->Commit_Editor();
    model_.Browse_Opc_Items();
  });
  connect(button1_, &QPushButton::clicked, this, [this] {
    grid_->Commit_Editor();
    model_.Button1Click();
  });
  connect(opc_, &QCheckBox::toggled, this, [this](bool on) {
    // The model switches its layout first because the grid asks Column_Visible through the
    // function given to it; the other way round the old columns would be applied.
    model_.Set_Opc_Layout(on);
    grid_->Apply_Columns();
  });

  On_Visible = [this](bool visible) {
    if (visible) {
      if (model_.FormShow()) {
        grid_->Apply_Columns();
      } else {
        // The hide waits for the event loop because this runs while the window is still being
        // shown. It comes back here with visible false, where the Shown() test decides whether
        // FormHide is due.
        QTimer::singleShot(0, this, [this] { hide(); });
      }
    } else if (model_.Shown()) {
      model_.FormHide(TParadoxTableModel::TRelease::Automatic);
    }
  };
  On_Activate = [this] { model_.FormActivate(); };
  Can_Close = [this] {
    grid_->Commit_Editor();
    return model_.FormHide(TParadoxTableModel::TRelease::By_Operator);
  };
}

// Commits and releases before hiding, and hides whatever FormHide answers. The hide() then sets
// off On_Visible, which calls FormHide again only if the model still counts as shown.
void TForm7_object_config::Hide_Automatically() {
  if (model_.Shown()) {
    grid_->Commit_Editor();
    model_.FormHide(TParadoxTableModel::TRelease::Automatic);
  }
  hide();
}

// ---------------------------------------------- channels and controllers

TForm1::TForm1(TChannelEditorModel& model, QWidget* parent)
    : TWindowFrame(QString::fromUtf8("Kanalite ja kontrollerite seaded"), parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  button1_ = new QPushButton(QString::fromUtf8("Muutused käiku"), this);
  QFont bold = button1_->font();
  bold.setBold(true);
  button1_->setFont(bold);
  button1_->setObjectName(QStringLiteral("Button1"));  // the captions file's names
  // The captions file names the headings and the group captions that
  // carry a text, in their order over each grid.
  static const char* const Heading_Names[] = {"Label1", "Label2", "Label4"};
  static const std::vector<const char*> Panel_Names[] = {
      {"Panel1", "Panel12"}, {"Panel4", "Panel6", "Panel7", "Panel8", "Panel10", "Panel11"},
      {"Panel16", "Panel14", "Panel17", "Panel2"}};
  static const char* const Print_Names[] = {"Button2", "Button3", "Button4"};
  for (int g = 0; g < TChannelEditorModel::Grid_Count; ++g) {
    const auto grid = static_cast<TChannelEditorModel::TGrid>(g);
    QLabel* heading = Bold_Label(TChannelEditorModel::Heading(grid), this);
    heading->setObjectName(QString::fromLatin1(Heading_Names[g]));
    layout->addWidget(heading);
    size_t panel = 0;
    // The group captions lie in a strip over the grid's title row, placed
    // from the grid's left edge.
    QWidget* strip = new QWidget(this);
    // The strip has no layout: Place_Captions sets each label's geometry by hand with the same
    // height of 17, so the two must change together.
    strip->setFixedHeight(17);
    for (const TChannelEditorModel::TCaption& c : model_.Captions(grid)) {
      auto* label = new QLabel(QString::fromStdString(c.Text), strip);
      label->setFrameShape(QFrame::Panel);
      label->setFrameShadow(QFrame::Raised);
      label->setAlignment(Qt::AlignCenter);
      label->setTextFormat(Qt::PlainText);
      const auto& names = Panel_Names[g];
      // Names go to captions with a real text, in order. With the texts "A", "___" and "B" over
      // the first grid, A becomes Panel1, the second stays unnamed and B becomes Panel12.
      if (!c.Text.empty() && c.Text != "___" && panel < names.size()) label->setObjectName(QString::fromLatin1(names[panel++]));
      // Unnamed labels are stored too, because Place_Captions pairs label i with the model's
      // caption i.
      captions_[static_cast<size_t>(g)].push_back(label);
    }
    strips_[static_cast<size_t>(g)] = strip;
    layout->addWidget(strip);
    grids_[static_cast<size_t>(g)] = new TParadoxGrid(model_.Grid(grid), this);
    layout->addWidget(grids_[static_cast<size_t>(g)], 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* print = new QPushButton(QString::fromUtf8("Trükkimine"), this);  // printing is not settled: no action
    print->setObjectName(QString::fromLatin1(Print_Names[g]));
    row->addWidget(print);
    layout->addLayout(row);
  }
  layout->addWidget(button1_);
  setFixedHeight(TChannelEditorModel::Height);
  setMinimumWidth(TChannelEditorModel::Min_Width);
  setMaximumWidth(TChannelEditorModel::Max_Width);
  resize(TChannelEditorModel::Min_Width, TChannelEditorModel::Height);
  // The resize above has already set width(), and FormCreate gets it before Place_Captions reads
  // positions from the model.
  model_.FormCreate(width());
  Place_Captions();

  connect(button1_, &QPushButton::clicked, this, [this] {
    for (TParadoxGrid* g : grids_) g->Commit_Editor();
    model_.Button1Click();
  });
  timer1_.setInterval(1000);
  connect(&timer1_, &QTimer::timeout, this, [this] { Timer1Timer(); });

  On_Visible = [this](bool visible) {
    if (visible) {
      if (!model_.FormShow()) {
        QTimer::singleShot(0, this, [this] { hide(); });
        return;
      }
      for (TParadoxGrid* g : grids_) g->Apply_Columns();
      timer1_.start();
    } else {
      timer1_.stop();
      if (model_.Shown()) model_.FormHide(TParadoxTableModel::TRelease::Automatic);
    }
  };
  Can_Close = [this] {
    // One FormHide answers for all the tables, so every grid hands in its open cell before it is
    // asked.
    for (TParadoxGrid* g : grids_) g->Commit_Editor();
    return model_.FormHide(TParadoxTableModel::TRelease::By_Operator);
  };
}

void TForm1::Hide_Automatically() {
  if (model_.Shown()) {
    for (TParadoxGrid* g : grids_) g->Commit_Editor();
    model_.FormHide(TParadoxTableModel::TRelease::Automatic);
  }
  hide();
}

// Hands the model each grid's first visible column and column widths, then moves the labels to the
// captions it reports. Scrolling or resizing a column triggers nothing here, so the captions
// follow at the next tick, up to a second later.
void TForm1::Timer1Timer() {
  std::array<TChannelEditorModel::TGridView, TChannelEditorModel::Grid_Count> views;
  for (int g = 0; g < TChannelEditorModel::Grid_Count; ++g) {
    QTableView* table = grids_[static_cast<size_t>(g)]->Grid();
    TChannelEditorModel::TGridView& v = views[static_cast<size_t>(g)];
    // columnAt(0) is the column at the left edge of the visible part: 2 once columns 0 and 1 are
    // scrolled out. It is -1 when no column lies there, and that becomes 0.
    v.First_Visible = std::max(table->columnAt(0), 0);
    // A hidden column has width 0 and still gets its entry, so an index in Widths is a column
    // number.
    for (int c = 0; c < table->model()->columnCount(); ++c) v.Widths.push_back(table->columnWidth(c));
  }
  model_.Timer1Timer(views, width());
  Place_Captions();
}

void TForm1::Place_Captions() {
  for (int g = 0; g < TChannelEditorModel::Grid_Count; ++g) {
    const auto& captions = model_.Captions(static_cast<TChannelEditorModel::TGrid>(g));
    const auto& labels = captions_[static_cast<size_t>(g)];
    // Stops at the shorter list. Left counts from the strip's edge: Left 40 and Width 120 cover x
    // 40 to 159.
    for (size_t i = 0; i < captions.size() && i < labels.size(); ++i) {
      labels[i]->setGeometry(captions[i].Left, 0, captions[i].Width, 17);
      labels[i]->setVisible(captions[i].Visible);
    }
  }
}

}  // namespace conc
