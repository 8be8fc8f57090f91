/*
 * Shows the port grouping and forbidden port models as Qt widgets. The widgets hold no port state
 * of their own: user input is passed to the model, and Refresh then copies the model back to the
 * screen. Because that copying also triggers change signals, a refreshing_ flag keeps them from
 * being taken for user input. The grouping dialog rebuilds its group frames when the model reports
 * a changed list, and the buttons tell the model before they close the dialog. Models are held by
 * reference and must outlive their views.
 */
#include "setup/front_end/qt/port_groups_view.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include "setup/widgets/form_widgets.h"

namespace setup {

namespace {

// Qt makes push buttons in a dialog auto-default, so Enter could click one of them. Turning that
// off leaves Enter to the fields.
QPushButton* Button(const char* text, QWidget* parent, QLayout* layout) {
  auto* b = new QPushButton(text, parent);
  b->setAutoDefault(false);
  layout->addWidget(b);
  return b;
}

// Enter in a group's field applies it; the dialog's own Enter does not
// close the dialog then.
class EnterFilter final : public QObject {
 public:
  // The parent owns the filter, so it lives exactly as long as the field it watches.
  EnterFilter(QObject* parent, std::function<void()> on_enter) : QObject(parent), on_enter_(std::move(on_enter)) {}
  // Return and the keypad's Enter are different keys in Qt, so both are tested. Returning true
  // swallows the key; everything else goes on to the field.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        on_enter_();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> on_enter_;
};

}  // namespace

// ------------------------------------------------------------ group frame

TFrame_prtGroupView::TFrame_prtGroupView(TFrame_prtGroup& model, QWidget* parent, std::function<void(int, bool)> tick,
                                         std::function<void()> changed)
    : QGroupBox(parent), model_(model), tick_(std::move(tick)), changed_(std::move(changed)) {
  // 180 is only the starting limit for the width; FitColumns raises it when several port columns
  // need more.
  setObjectName(Q(model.Name));
  setMinimumWidth(80);
  setMaximumWidth(180);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(5, 5, 5, 5);
  panel_edit_ = new QWidget(this);
  auto* edit_layout = new QHBoxLayout(panel_edit_);
  edit_layout->setContentsMargins(0, 0, 0, 0);
  edit_ = new QLineEdit(panel_edit_);
  edit_->setObjectName("GEdit1");
  edit_layout->addWidget(edit_);
  delete_ = Button("D", panel_edit_, edit_layout);
  delete_->setObjectName("Button_Delete");
  delete_->setMaximumWidth(24);
  layout->addWidget(panel_edit_);
  none_all_ = new QListWidget(this);
  none_all_->setObjectName("CheckListBox_NoneAll");
  none_all_->setMaximumHeight(24);
  // The row order is fixed: Refresh addresses "None" as item 0 and "All" as item 1, and
  // ClickNoneAll receives the row number. The signals are connected further down, so adding the
  // items triggers no handler.
  for (const char* word : {"None", "All"}) {
    auto* item = new QListWidgetItem(word, none_all_);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  layout->addWidget(none_all_);
  ports_ = new QListWidget(this);
  ports_->setObjectName("GCheckListBox1");
  layout->addWidget(ports_, 1);

  // textEdited fires for typing but not for setText, so Refresh can write the field without
  // feeding the text back to the model.
  connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.EditText = text.toStdString(); });
  edit_->installEventFilter(new EnterFilter(edit_, [this] {
    // The text is read from the field once more, so EnterText works on exactly what is shown.
    model_.EditText = edit_->text().toStdString();
    model_.EnterText();
    if (changed_) changed_();
    Refresh();
  }));
  connect(delete_, &QPushButton::clicked, this, [this] {
    // The delete may free this frame: the callback runs last.
    auto changed = changed_;
    model_.ClickDelete();
    if (changed) changed();
  });
  connect(none_all_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    // itemChanged is also sent when Refresh sets a check state; without this test the refresh
    // would come back as a click.
    if (refreshing_) return;
    model_.ClickNoneAll(none_all_->row(item), item->checkState() == Qt::Checked);
    if (changed_) changed_();
    Refresh();
  });
  connect(ports_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (refreshing_) return;
    const int row = ports_->row(item);
    const bool checked = item->checkState() == Qt::Checked;
    // An owner can take over ticks by passing a callback, as the forbidden ports dialog does; with
    // an empty one the group's own model gets them.
    if (tick_)
      tick_(row, checked);
    else
      model_.TickPort(row, checked);
    if (changed_) changed_();
    Refresh();
  });
  Refresh();
}

// The flag lives in a dynamic property that Refresh reads, so it takes effect at once and survives
// later refreshes.
void TFrame_prtGroupView::SetStrikeDisabled(bool on) {
  setProperty("strikeDisabled", on);
  Refresh();
}

// Copies the model to the widgets. The flag is lowered only in the last line, so a return added in
// between would leave the lists deaf to clicks.
void TFrame_prtGroupView::Refresh() {
  refreshing_ = true;
  setTitle(Q(model_.GroupCaption));
  panel_edit_->setVisible(model_.EditPanelVisible);
  delete_->setVisible(model_.DeleteButtonVisible);
  none_all_->setVisible(model_.NoneAllVisible);
  none_all_->setFlow(model_.NoneAllColumns > 1 ? QListView::LeftToRight : QListView::TopToBottom);
  // While the user is in the field, the text is replaced only if the model holds something else.
  // Setting the same text again would move the cursor.
  if (!edit_->hasFocus() || edit_->text().toStdString() != model_.EditText) edit_->setText(Q(model_.EditText));
  none_all_->item(0)->setCheckState(model_.NoneChecked ? Qt::Checked : Qt::Unchecked);
  none_all_->item(1)->setCheckState(model_.AllChecked ? Qt::Checked : Qt::Unchecked);
  // Rows are recreated only when their number changes; otherwise the existing items are reused and
  // just updated. Constructing an item with the list as parent adds it to the list.
  if (ports_->count() != static_cast<int>(model_.Items.size())) {
    ports_->clear();
    for (size_t i = 0; i < model_.Items.size(); ++i) new QListWidgetItem(ports_);
  }
  ports_->setViewMode(QListView::ListMode);
  // With several columns the ports run left to right and wrap, so in two columns the first two
  // ports share the top row.
  ports_->setFlow(model_.Columns > 1 ? QListView::LeftToRight : QListView::TopToBottom);
  ports_->setWrapping(model_.Columns > 1);
  const bool strike = property("strikeDisabled").toBool();
  for (int i = 0; i < ports_->count(); ++i) {
    const TCheckItem& m = model_.Items[static_cast<size_t>(i)];
    QListWidgetItem* item = ports_->item(i);
    item->setText(Q(m.Caption));
    item->setFlags(m.Enabled ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::NoItemFlags);
    item->setCheckState(m.Checked ? Qt::Checked : Qt::Unchecked);
    QFont font = item->font();
    // Disabled ports are struck out and greyed only if SetStrikeDisabled asked for it. The else
    // values matter too, since a reused item may carry the old look.
    font.setStrikeOut(strike && !m.Enabled);
    item->setFont(font);
    item->setForeground(strike && !m.Enabled ? QBrush(Qt::gray) : QBrush(Qt::black));
  }
  if (model_.Columns > 1) FitColumns();
  refreshing_ = false;
}

void TFrame_prtGroupView::FitColumns() {
  // Each column as wide as the widest port caption asks, and the list wide
  // enough for all columns side by side: no caption runs under the next
  // column's check box.
  QSize cell(40, 18);
  for (int i = 0; i < ports_->count(); ++i)
    cell = cell.expandedTo(ports_->sizeHintForIndex(ports_->model()->index(i, 0)));
  // Leaves 6 pixels between a caption and the next column. As the cell starts at 40 pixels, a
  // column is never narrower than 46.
  cell += QSize(6, 0);
  ports_->setGridSize(cell);
  // Example with 4 columns, cells 66 wide, a frame of 1 and a scroll bar of 16: 264 + 2 + 16 + 2 =
  // 284. With side margins of 5 the group's maximum width becomes 294 instead of 180.
  const int list_width = model_.Columns * cell.width() + 2 * ports_->frameWidth() +
                         ports_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2;
  ports_->setMinimumWidth(list_width);
  const QMargins margins = layout()->contentsMargins();
  setMaximumWidth(std::max(180, list_width + margins.left() + margins.right()));
}

// ------------------------------------------------------------ Port Grouping

TForm_prtGroupingView::TForm_prtGroupingView(TForm_prtGrouping& model, QWidget* parent)
    : QDialog(parent), model_(model) {
  setObjectName("Form_prtGrouping");
  setWindowTitle(Q(model.Caption));
  setMinimumWidth(180);
  auto* layout = new QVBoxLayout(this);
  auto* middle = new QHBoxLayout;
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("ScrollBox1");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Lets the inner widget follow the scroll area's size, so the groups use the full height;
  // vertical scroll bars are off and only sideways scrolling remains.
  scroll_->setWidgetResizable(true);
  list_ = new QWidget(scroll_);
  list_->setObjectName("Frame_prtGroupList1");
  list_layout_ = new QHBoxLayout(list_);
  list_layout_->setContentsMargins(1, 0, 1, 0);
  list_layout_->setSpacing(2);
  scroll_->setWidget(list_);
  middle->addWidget(scroll_, 1);
  panel_add_ = new QWidget(this);
  panel_add_->setObjectName("Panel_Add");
  panel_add_->setFixedWidth(30);
  auto* add_layout = new QVBoxLayout(panel_add_);
  add_layout->setContentsMargins(0, 0, 0, 0);
  add_ = Button("+", panel_add_, add_layout);
  add_->setObjectName("Button_Add");
  add_layout->addStretch();
  middle->addWidget(panel_add_);
  layout->addLayout(middle, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  cancel_ = Button("Cancel", this, buttons);
  cancel_->setObjectName("Button_cancel");
  ok_ = Button("OK", this, buttons);
  ok_->setObjectName("Button_OK");
  layout->addLayout(buttons);

  // The model reports added or removed groups here, so the click handlers need not rebuild the
  // frames themselves.
  model_.Frame_prtGroupList1.OnGroupsChanged = [this] { Rebuild(); };
  connect(add_, &QPushButton::clicked, this, [this] {
    model_.ClickAdd();
    scroll_->horizontalScrollBar()->setValue(scroll_->horizontalScrollBar()->maximum());
  });
  connect(ok_, &QPushButton::clicked, this, [this] {
    model_.ClickOK();
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    model_.ClickCancel();
    reject();
  });
  // Takes the callback back, as the model can outlive the dialog. The list's address is captured
  // now because destroyed is sent from QObject's destructor, when the members of this class are
  // already gone.
  connect(this, &QObject::destroyed, this, [list = &model_.Frame_prtGroupList1] { list->OnGroupsChanged = nullptr; });
  Rebuild();
}

// Replaces all frames with new ones, one per group in the model's order.
void TForm_prtGroupingView::Rebuild() {
  setWindowTitle(Q(model_.Caption));
  panel_add_->setVisible(model_.AddPanelVisible);
  for (TFrame_prtGroupView* g : groups_) {
    g->hide();
    // A rebuild can start inside a click handler of one of these frames, so deletion waits for the
    // event loop. Hiding takes the old frames out of the layout meanwhile.
    g->deleteLater();
  }
  // Emptied at once so RefreshAll cannot reach a frame that is waiting for deletion.
  groups_.clear();
  for (int i = 0; i < model_.Frame_prtGroupList1.GroupCount(); ++i) {
    // The empty tick callback sends ticks to the group's own model. The change callback refreshes
    // all groups, since a change in one may alter what the others show.
    auto* view = new TFrame_prtGroupView(*model_.Frame_prtGroupList1.GetGroup(i), list_, {}, [this] { RefreshAll(); });
    list_layout_->addWidget(view);
    groups_.push_back(view);
  }
}

void TForm_prtGroupingView::RefreshAll() {
  for (TFrame_prtGroupView* g : groups_) g->Refresh();
}

// Sizes the dialog whenever it is shown with at least one group, replacing an earlier size. The
// base call comes first.
void TForm_prtGroupingView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (groups_.empty()) return;
  // Up to three groups side by side, the first in full height.
  const int shown = std::min<int>(3, static_cast<int>(groups_.size()));
  int width = 0;
  for (int i = 0; i < shown; ++i) width += groups_[static_cast<size_t>(i)]->sizeHint().width() + 2;
  const int height = model_.Frame_prtGroupList1.GetGroup(0)->GetPreferredHeight() + 6;
  // Two groups with a hint of 120 give 2 * 122 = 244; with the add panel's 30 and 20 spare the
  // dialog is 294 wide. The height is the first group's preferred height plus 6, the OK button and
  // 30.
  resize(width + (panel_add_->isVisible() ? 30 : 0) + 20, height + ok_->sizeHint().height() + 30);
}

// ------------------------------------------------------------ forbidden ports

TForm_ForbPortsView::TForm_ForbPortsView(TForm_ForbPorts& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("Form_ForbPorts");
  setWindowTitle(Q(model.Caption));
  // Up to 10 ports use the low layout, a minimum of 200 and a start height of 250; from 11 ports
  // on it is 365 and 380.
  const bool ten = model.Frame_prtGroup1.Items.size() <= 10;
  setMinimumSize(160, ten ? 200 : 365);
  setMaximumSize(210, 410);
  auto* layout = new QVBoxLayout(this);
  // Ticks go to the form's TickPort rather than the group's, so the form's own handling applies.
  frame_ = new TFrame_prtGroupView(model.Frame_prtGroup1, this, [this](int item, bool checked) {
    model_.TickPort(item, checked);
  });
  frame_->SetStrikeDisabled(true);
  layout->addWidget(frame_, 1);
  // As wide as the port columns ask, beyond the design width when they
  // need it.
  const int wide = frame_->minimumSizeHint().width() + layout->contentsMargins().left() + layout->contentsMargins().right();
  setMaximumWidth(std::max(210, wide));
  auto* buttons = new QHBoxLayout;
  ok_ = Button("OK", this, buttons);
  ok_->setObjectName("Button_OK");
  cancel_ = Button("Cancel", this, buttons);
  cancel_->setObjectName("Button_Cancel");
  layout->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, [this] {
    // Picks up the field's current text even if the user never pressed Enter there; it has to be
    // in the model before ClickOK.
    model_.Frame_prtGroup1.EditText = frame_->Edit()->text().toStdString();
    model_.ClickOK();
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    model_.ClickCancel();
    reject();
  });
  resize(std::max(180, wide), ten ? 250 : 380);
}

// ------------------------------------------------------------ add/remove

TForm_AddRemForbPortsView::TForm_AddRemForbPortsView(TForm_AddRemForbPorts& model, QWidget* parent)
    : QDialog(parent), model_(model) {
  setObjectName("Form_AddRemForbPorts");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Ports:", this));
  ports_ = new QLineEdit(this);
  ports_->setObjectName("Edit_PortList");
  layout->addWidget(ports_);
  // Both radio buttons have the dialog as parent, so Qt keeps them exclusive and Refresh needs to
  // check only one.
  for_devices_ = new QRadioButton("For device(s):", this);
  for_devices_->setObjectName("RadioButton1");
  layout->addWidget(for_devices_);
  devices_ = new QLineEdit(this);
  devices_->setObjectName("Edit_DeviceList");
  layout->addWidget(devices_);
  for_all_ = new QRadioButton("For all devices", this);
  for_all_->setObjectName("RadioButton2");
  layout->addWidget(for_all_);
  auto* buttons = new QHBoxLayout;
  // Built without the Button helper because this one shall be the default: Enter in either field
  // presses OK.
  ok_ = new QPushButton(this);
  ok_->setObjectName("Button_OK");
  ok_->setDefault(true);
  buttons->addWidget(ok_);
  cancel_ = Button("Cancel", this, buttons);
  cancel_->setObjectName("Button_Cancel");
  layout->addLayout(buttons);
  connect(ports_, &QLineEdit::textEdited, this, [this](const QString& t) { model_.Edit_PortList = t.toStdString(); });
  // The model takes the new list first and may switch the selected option or captions; Refresh
  // then shows the outcome.
  connect(devices_, &QLineEdit::textEdited, this, [this](const QString& t) {
    model_.DeviceListChanged(t.toStdString());
    Refresh();
  });
  connect(for_all_, &QRadioButton::toggled, this, [this](bool on) {
    // toggled is also sent when the button is switched off and when Refresh checks it; only a real
    // selection may reach the model.
    if (refreshing_ || !on) return;
    model_.SelectAllDevices();
    Refresh();
  });
  connect(ok_, &QPushButton::clicked, this, [this] {
    model_.ClickOK();
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    model_.ClickCancel();
    reject();
  });
  Refresh();
}

void TForm_AddRemForbPortsView::Refresh() {
  refreshing_ = true;
  setWindowTitle(Q(model_.Caption));
  ok_->setText(Q(model_.OKCaption));
  // Runs on each keystroke in the device field, so the texts are compared first: an unneeded
  // setText would throw the cursor to the end.
  if (ports_->text().toStdString() != model_.Edit_PortList) ports_->setText(Q(model_.Edit_PortList));
  if (devices_->text().toStdString() != model_.Edit_DeviceList) devices_->setText(Q(model_.Edit_DeviceList));
  (model_.ForDevices ? for_devices_ : for_all_)->setChecked(true);
  refreshing_ = false;
}

}  // namespace setup
