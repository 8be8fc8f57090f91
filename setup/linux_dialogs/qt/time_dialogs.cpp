/*
 * Puts the time settings, the NTP panel, the zone editor and the zone list on screen and carries
 * user input to their models. Input goes to the model first, and a Refresh, Reload or ShowParts
 * then copies the model back into the widgets. The settings dialog opens the zone list, which in
 * turn opens the zone editor for a double-clicked row. Because refilling a combo box emits index
 * signals, the handlers either skip them with a flag or listen to signals that only the user
 * triggers.
 */
#include "setup/linux_dialogs/qt/time_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "setup/linux_config/time_zones.h"
#include "setup/widgets/edit_marks.h"

namespace setup {

namespace {

// Changes only the Text color of the widget's own palette. Turning red off sets plain black, not
// the color the widget had before.
void SetFontRed(QWidget* edit, bool red) {
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Text, red ? QColor(Qt::red) : QColor(Qt::black));
  edit->setPalette(palette);
}

// The zone text's tool tip while it is not red.
constexpr const char* ZoneTextHint = "\"std offset dst [offset],start[/time],end[/time]\" (w/no spaces)";
}  // namespace

// --- NTP panel ---

TFrame_NTP_Client_ServerView::TFrame_NTP_Client_ServerView(TFrame_NTP_Client_Server& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  auto* client = new QGroupBox("NTP Client", this);
  layout->addWidget(client);
  auto* client_form = new QFormLayout(client);
  servers_ = new TEntryGridView(model.Servers, {""}, false, client);
  // The rows are headed by the model's captions instead of the view's own numbering.
  servers_->SetNumberText([](int row) { return TFrame_NTP_Client_Server::RowCaption(row); });
  client_form->addRow(servers_);
  client_ = new QCheckBox(client);
  client_form->addRow("Enable:", client_);
  timeout_ = new QSpinBox(client);
  timeout_->setRange(TFrame_NTP_Client_Server::MinTimeout, TFrame_NTP_Client_Server::MaxTimeout);
  client_form->addRow("Timeout:", timeout_);
  auto* server = new QGroupBox("NTP Server", this);
  layout->addWidget(server);
  auto* server_form = new QFormLayout(server);
  server_ = new QCheckBox(server);
  server_form->addRow("Enable:", server_);
  stratum_ = new QSpinBox(server);
  stratum_->setRange(TFrame_NTP_Client_Server::MinStratum, TFrame_NTP_Client_Server::MaxStratum);
  server_form->addRow("Stratum:", stratum_);
  // The clicked signal comes from the user only, so setChecked in Refresh does not lead back here.
  // The owner's callback runs last, when the model and this panel already agree.
  connect(client_, &QCheckBox::clicked, this, [this](bool on) {
    model_.ClientEnabled = on;
    Refresh();
    if (clicked_) clicked_();
  });
  connect(server_, &QCheckBox::clicked, this, [this](bool on) {
    model_.ServerEnabled = on;
    Refresh();
    if (clicked_) clicked_();
  });
  // setValue in Refresh emits valueChanged too when the value differs, so the model's own number
  // is written back through the setter. A number outside the range is first cut to the nearest
  // limit by the spin box, and the model then gets that limit.
  connect(timeout_, &QSpinBox::valueChanged, this, [this](int v) { model_.SetTimeout(v); });
  connect(stratum_, &QSpinBox::valueChanged, this, [this](int v) { model_.SetStratum(v); });
  servers_->SetOnEditDone([this](int row, int) { model_.ServerEditDone(row); });
}

// Copies the whole model into the panel. It runs after each box click here, and the owning dialog
// calls it when the model has changed from outside.
void TFrame_NTP_Client_ServerView::Refresh() {
  client_->setChecked(model_.ClientEnabled);
  server_->setChecked(model_.ServerEnabled);
  timeout_->setValue(model_.Timeout);
  stratum_->setValue(model_.Stratum);
  servers_->setEnabled(model_.ClientControlsEnabled());
  timeout_->setEnabled(model_.ClientControlsEnabled());
  stratum_->setEnabled(model_.StratumEnabled());
  servers_->Reload();
  UpdateGridColor(servers_);
  UpdateEditColor(timeout_);
  UpdateEditColor(stratum_);
}

// --- Time Settings ---

TForm_Time_SettingsDialog::TForm_Time_SettingsDialog(std::unique_ptr<TForm_Time_Settings> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  setWindowTitle("Time Settings");
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* timeouts = new QGroupBox("Timeouts", this);
  layout->addWidget(timeouts);
  auto* timeouts_row = new QHBoxLayout(timeouts);
  timeouts_row->addWidget(new QLabel("Initialization timeout:", timeouts));
  timeout_ = new QSpinBox(timeouts);
  timeout_->setRange(0, TForm_Time_Settings::MaxInitTimeout);
  timeouts_row->addWidget(timeout_);
  timeouts_row->addWidget(new QLabel("seconds", timeouts));
  gps_group_ = new QGroupBox("GPS", this);
  layout->addWidget(gps_group_);
  auto* gps_form = new QFormLayout(gps_group_);
  gps_ = new QCheckBox(gps_group_);
  gps_form->addRow("Enable:", gps_);
  port_label_ = new QLabel("Port:", gps_group_);
  port_ = new QComboBox(gps_group_);
  gps_form->addRow(port_label_, port_);
  auto* zone = new QGroupBox("Time Zone", this);
  layout->addWidget(zone);
  auto* zone_form = new QFormLayout(zone);
  zones_ = new QComboBox(zone);
  zone_form->addRow("Localtime:", zones_);
  custom_ = new QPushButton("Custom time zone", zone);
  zone_form->addRow(custom_);
  ntp_ = new TFrame_NTP_Client_ServerView(model_->Ntp, this);
  layout->addWidget(ntp_);
  AddOkCancel(this, layout);

  connect(timeout_, &QSpinBox::valueChanged, this, [this](int v) { model_->InitTimeout = v; });
  // The NTP panel is refreshed as well, since it shows part of the same model and does not notice
  // the change by itself.
  connect(gps_, &QCheckBox::clicked, this, [this](bool on) {
    model_->ClickGpsEnable(on);
    ntp_->Refresh();
    Refresh();
  });
  // Refresh empties and refills this list, which moves the index to -1 and then to 0. Without the
  // flag a model PortIndex of 2 would already be 0 when Refresh comes to restore it.
  connect(port_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (refreshing_) return;
    model_->SelectPort(index);
    model_->ClosePortList();
    ntp_->Refresh();
  });
  connect(zones_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Guarded for the same reason as the port: refilling the zones would lose the model's
    // ZoneIndex.
    if (!refreshing_) model_->ZoneIndex = index;
  });
  // The panel has already refreshed itself when this runs, so only the rest of the dialog is
  // brought up to date.
  ntp_->SetOnBoxClicked([this] {
    model_->UpdateState();
    Refresh();
  });
  connect(custom_, &QPushButton::clicked, this, [this] {
    // The default opener runs a modal dialog and returns when it closes, so the two lines below
    // pick up what was changed in it.
    if (zone_list_) zone_list_();
    model_->UpdateState();
    Refresh();
  });
}

// Copies the model into the widgets outside the NTP panel. The lists are rebuilt each time,
// because the port and zone names can differ between calls.
void TForm_Time_SettingsDialog::Refresh() {
  refreshing_ = true;
  timeout_->setValue(model_->InitTimeout);
  gps_group_->setVisible(model_->GpsGroupVisible);
  gps_->setChecked(model_->GpsEnabled);
  port_->clear();
  for (const std::string& name : model_->PortNames) port_->addItem(Q(name));
  // Must come after the items are added; an index set on an empty box would have no effect.
  port_->setCurrentIndex(model_->PortIndex);
  port_->setVisible(model_->PortVisible);
  // The label is hidden together with its box, or a lone "Port:" would remain in the form.
  port_label_->setVisible(model_->PortVisible);
  port_->setEnabled(model_->PortEnabled);
  zones_->clear();
  for (const std::string& name : model_->ZoneNames) zones_->addItem(Q(name));
  zones_->setCurrentIndex(model_->ZoneIndex);
  refreshing_ = false;
}

void TForm_Time_SettingsDialog::showEvent(QShowEvent* event) {
  // Open has to come first, since both refreshes only copy what the model already holds.
  model_->Open();
  ntp_->Refresh();
  Refresh();
  QDialog::showEvent(event);
}

void TForm_Time_SettingsDialog::accept() {
  model_->Ok();
  QDialog::accept();
}

// --- Time Zone ---

TTimezoneFormDialog::TTimezoneFormDialog(std::unique_ptr<TTimezoneForm> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  using TPart = TTimeZone_Frame::TPart;
  setWindowTitle(Q(model_->Caption()));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  // The name's mark, its tool tip and the window title are all read back from the model after each
  // keystroke, so they follow the same check.
  name_ = AddLineEdit(this, form, "Name:", [this](const std::string& t) {
    model_->Frame.EditName(t);
    SetFontRed(name_, model_->Frame.NameRed);
    name_->setToolTip(model_->Frame.NameRed ? Q(model_->Frame.NameProblem) : QString());
    setWindowTitle(Q(model_->Caption()));
  });
  // Builds one field of the zone, either a plain edit or an editable combo box. For a combo box
  // its inner line edit is kept, so the later code treats both kinds alike.
  const auto part = [this](QWidget* parent, QFormLayout* into, TPart which, const char* caption, const char* hint,
                           bool with_choices, QStringList choices) {
    QLineEdit* edit = nullptr;
    if (with_choices) {
      auto* combo = new QComboBox(parent);
      combo->setEditable(true);
      combo->addItems(choices);
      into->addRow(caption, combo);
      edit = combo->lineEdit();
    } else {
      edit = new QLineEdit(parent);
      into->addRow(caption, edit);
    }
    // The hint is copied into the tool tip during this call, which is what lets the callers below
    // pass c_str() of a temporary string.
    edit->setToolTip(hint);
    // textEdited is not emitted when code sets the text, so the fields and the zone text can
    // update each other without a loop. str_ is created further down, but it is read through this
    // only once the user types.
    connect(edit, &QLineEdit::textEdited, this, [this, which, edit](const QString& text) {
      model_->Frame.EditPart(which, S(text));
      SetFontRed(edit, model_->Frame.PartRed(which));
      ShowText(str_, model_->Frame.ZoneText);
    });
    // The enum value is the array index, so TPart must stay within 0 to 7 for the eight slots.
    parts_[static_cast<size_t>(which)] = edit;
  };
  // Used for the start and end times, whose hint goes up to 167 hours, one short of a week (7 * 24
  // = 168). The two offsets have their own hints and stop at 23.
  const char* time_hint = "[+-]hh[:mm[:ss]] {h=0-167, m/s=0-59}";
  part(this, form, TPart::Std, "STD abbreviation:", "Specifies the abbreviation of the time zone", true,
       {"CET", "EET", "UTC", "WET"});
  part(this, form, TPart::Offset1, "Offset from UTC:", "Offset from UTC;\r\n[+-]hh[:mm[:ss]] {h=0-23, m/s=0-59}", false,
       {});
  dst_ = new QCheckBox("Daylight saving time (DST)", this);
  // Starts ticked to match the group below, which starts visible.
  dst_->setChecked(true);
  layout->addWidget(dst_);
  dst_group_ = new QWidget(this);
  layout->addWidget(dst_group_);
  auto* dst_form = new QFormLayout(dst_group_);
  part(dst_group_, dst_form, TPart::Dst, "DST abbreviation:",
       "Specifies the abbreviation of the time zone during daylight savings time", true,
       {"EEST", "CEST", "UTC", "WEST"});
  part(dst_group_, dst_form, TPart::Offset2, "Offset from STD:",
       "How many hours changed during DST;\r\n[+-]hh[:mm[:ss]] {h=0-23, m/s=0-59}", false, {});
  // Examples of the three forms: M3.5.0 is the last Sunday of March. J60 is March 1 in every year,
  // as February 29 is not counted. Plain 59 counts from zero, so it is February 29 in a leap year
  // and March 1 otherwise.
  const char* date_rules =
      "Mm.w.d {month=1-12, week=1-5 (5 is always last), day=0-6}\r\nJn {n=1-365 Feb29 is never counted}\r\n"
      "n {n=0-365 Feb29 is counted in leap years}";
  part(dst_group_, dst_form, TPart::Start, "Start:",
       (std::string("Date when DST goes into effect;\r\n") + date_rules).c_str(), false, {});
  part(dst_group_, dst_form, TPart::Time1, "time:",
       (std::string("Time when DST goes into effect;\r\n") + time_hint).c_str(), false, {});
  part(dst_group_, dst_form, TPart::End, "End:",
       (std::string("Date when DST goes out of effect;\r\n") + date_rules).c_str(), false, {});
  part(dst_group_, dst_form, TPart::Time2, "time:",
       (std::string("Time when DST goes out of effect;\r\n") + time_hint).c_str(), false, {});
  str_ = new QLineEdit(this);
  str_->setToolTip(ZoneTextHint);
  layout->addWidget(str_);
  connect(str_, &QLineEdit::textEdited, this, [this](const QString& text) {
    model_->Frame.EditZoneText(S(text));
    SetFontRed(str_, model_->Frame.ZoneTextRed);
    // A red text says why in its tool tip (a numeric name that its
    // offset contradicts says what to write).
    str_->setToolTip(model_->Frame.ZoneTextRed ? Q(model_->Frame.ZoneTextProblem) : QString(ZoneTextHint));
    // While the text is red the fields keep their last values, so a half-typed zone does not wipe
    // them.
    if (!model_->Frame.ZoneTextRed) ShowParts();
  });
  // The model rebuilds the zone text for the new state, and the text is shown again from there.
  connect(dst_, &QCheckBox::clicked, this, [this](bool on) {
    model_->Frame.ClickDst(on);
    dst_group_->setVisible(on);
    ShowText(str_, model_->Frame.ZoneText);
  });
  AddOkCancel(this, layout);
}

// Loads a zone for editing and is meant to be called before the dialog is run. Marks and tool tips
// left from the previous zone are cleared, because the same dialog object is used again.
void TTimezoneFormDialog::SetZoneText(std::string_view lines_text) {
  model_->SetZoneText(lines_text);
  ShowText(str_, model_->Frame.ZoneText);
  SetFontRed(str_, false);
  str_->setToolTip(ZoneTextHint);
  SetFontRed(name_, false);
  name_->setToolTip(QString());
  for (QLineEdit* edit : parts_) SetFontRed(edit, false);
  ShowParts();
}

// Fills the name, the eight fields and the daylight saving box from the model. It leaves the zone
// text alone, so it can run while the user is typing there.
void TTimezoneFormDialog::ShowParts() {
  using TPart = TTimeZone_Frame::TPart;
  TTimeZone_Frame& f = model_->Frame;
  ShowText(name_, f.Name);
  for (TPart p : {TPart::Std, TPart::Offset1, TPart::Dst, TPart::Offset2, TPart::Start, TPart::Time1, TPart::End,
                  TPart::Time2})
    ShowText(parts_[static_cast<size_t>(p)], f.PartText(p));
  dst_->setChecked(f.DstTicked);
  dst_group_->setVisible(f.DstTicked);
}

void TTimezoneFormDialog::showEvent(QShowEvent* event) {
  // The caption is read again after Show, as the one set in the constructor may no longer fit.
  model_->Show();
  setWindowTitle(Q(model_->Caption()));
  QDialog::showEvent(event);
}

void TTimezoneFormDialog::accept() {
  // A name the setup files cannot hold keeps the dialog open.
  if (model_->Ok()) QDialog::accept();
}

// --- Time Zones ---

TForm_TZListDialog::TForm_TZListDialog(std::unique_ptr<TForm_TZList> model, TLinuxDialogHost& host, QWidget* parent)
    : QDialog(parent), model_(std::move(model)), host_(host) {
  setWindowTitle("Time Zones");
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  combo_ = new QComboBox(this);
  form->addRow("Localtime:", combo_);
  grid_ = new QTableWidget(this);
  grid_->setColumnCount(3);
  grid_->horizontalHeader()->setVisible(false);
  grid_->verticalHeader()->setVisible(false);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->horizontalHeader()->setStretchLastSection(true);
  // Lets eventFilter see the grid's key presses before the table handles them.
  grid_->installEventFilter(this);
  layout->addWidget(grid_);
  AddOkCancel(this, layout);
  // activated comes from the user only, so Reload can clear and refill the box without changing
  // ComboIndex. No refreshing flag is needed here.
  connect(combo_, &QComboBox::activated, this, [this](int index) { model_->Frame.ComboIndex = index; });
  connect(grid_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { EditRow(row); });
  // The default editor, which SetZoneEditor can replace. The text has to be set before exec, which
  // blocks until the user closes the dialog; only OK counts as confirmed.
  editor_ = [this](const std::string& lines_text) {
    TTimezoneFormDialog& editor = GetTimezoneForm(host_, this);
    editor.SetZoneText(lines_text);
    return editor.exec() == QDialog::Accepted;
  };
}

// Rebuilds the table and the zone box from the model. Each setItem gives the table a new item to
// own and deletes the one it replaces.
void TForm_TZListDialog::Reload() {
  const TFrame_TImezoneList& f = model_->Frame;
  grid_->setRowCount(static_cast<int>(f.Rows.size()));
  const QColor invalid(MarkInvalidRed, MarkInvalidGreen, MarkInvalidBlue);
  for (int r = 0; r < static_cast<int>(f.Rows.size()); ++r) {
    const auto& row = f.Rows[static_cast<size_t>(r)];
    grid_->setItem(r, 0, new QTableWidgetItem(Q(f.NumberText(r))));
    grid_->setItem(r, 1, new QTableWidgetItem(Q(row.Name)));
    auto* text = new QTableWidgetItem(Q(row.Text));
    if (!f.ZoneCellValid(r)) text->setBackground(invalid);
    grid_->setItem(r, 2, text);
  }
  // Makes the table just as tall as its rows: four rows give 4 * 20 + 3 = 83 pixels. The 20 has to
  // match the section size set on the next line.
  grid_->setFixedHeight(static_cast<int>(f.Rows.size()) * 20 + 3);
  grid_->verticalHeader()->setDefaultSectionSize(20);
  combo_->clear();
  for (const std::string& name : f.ComboNames) combo_->addItem(Q(name));
  combo_->setCurrentIndex(f.ComboIndex);
}

// Opens the editor for one row and passes a confirmed edit to the model. An empty text means there
// is nothing to edit, and the editor does not open.
void TForm_TZListDialog::EditRow(int row) {
  const std::string text = model_->Frame.EditorText(row);
  if (text.empty()) return;
  // Read before the editor runs, because EditorConfirmed is given the count from before the edit.
  const int before = model_->List().Count();
  if (editor_ && editor_(text)) model_->Frame.EditorConfirmed(row, before);
  // Runs after a cancelled edit too, so the table shows the model's state either way.
  Reload();
}

// Delete on the grid removes the current row; returning true stops the table from handling the key
// as well. currentRow() is -1 when no cell is current, and that is passed on as it is.
bool TForm_TZListDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grid_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    model_->Frame.DeleteRow(grid_->currentRow());
    Reload();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TForm_TZListDialog::showEvent(QShowEvent* event) {
  model_->Show();
  Reload();
  QDialog::showEvent(event);
}

void TForm_TZListDialog::accept() {
  model_->Ok();
  QDialog::accept();
}

// Creates the dialog on first use and again if it was destroyed, since QPointer turns null then.
// While it exists, the host and parent of later calls are ignored. The opener is attached only at
// creation and keeps a reference to host, so host must outlive the dialog.
TForm_Time_SettingsDialog& GetForm_Time_Settings(TLinuxDialogHost& host, QWidget* parent) {
  static QPointer<TForm_Time_SettingsDialog> dialog;
  if (dialog.isNull()) {
    dialog = new TForm_Time_SettingsDialog(std::make_unique<TForm_Time_Settings>(host), parent);
    dialog->SetZoneListOpener([&host, parent] { GetForm_TZList(host, parent).exec(); });
  }
  return *dialog;
}

TTimezoneFormDialog& GetTimezoneForm(TLinuxDialogHost& host, QWidget* parent) {
  static QPointer<TTimezoneFormDialog> dialog;
  return SingleDialog<TTimezoneForm>(dialog, host, parent);
}

TForm_TZListDialog& GetForm_TZList(TLinuxDialogHost& host, QWidget* parent) {
  static QPointer<TForm_TZListDialog> dialog;
  // Built by hand because this constructor takes the host as well as the model.
  if (dialog.isNull()) dialog = new TForm_TZListDialog(std::make_unique<TForm_TZList>(host), host, parent);
  return *dialog;
}

}  // namespace setup
