/*
 * Builds the widgets of the QB1 window and ties them to TQB1_form_model, which holds the state. A
 * click goes through Act: open table cells are committed, the number box is copied into the model,
 * a model method runs, and Model_To_Controls redraws the window. Timer1 sends a tick down nearly
 * the same path every second, and Excel_Timer polls a workbook exchange while one runs.
 * Model_To_Controls uses widgets from every build step, so it may first run when all of them are
 * done. The grids and the exchange window work on the model's data, so the destructor deletes them
 * before the model.
 */
#include "legacy/qb1/qt/qb1_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "legacy/formula/qt/qb1_formula_page.h"
#include "legacy/qb1/qt/qb1_excel_window.h"
#include "legacy/qb1/qt/qb1_help_window.h"
#include "legacy/qb1/qt/qb1_tables_view.h"

namespace legacy {

namespace {

QPushButton* Button(const char* text, QWidget* parent, QLayout* layout) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  layout->addWidget(b);
  return b;
}

}  // namespace

// The model is made in the initialiser list because the build steps hand its tables to the grids.
// Connect_Tables needs the grids from Build_Pages. Timer1 starts before the last widgets exist,
// but its first timeout can only come through the event loop, after the constructor has returned.
TQB1_form::TQB1_form(formula_class& formulas, int device_count, TQB1_form_model::Services services, QWidget* parent)
    : QWidget(parent), model_(std::make_unique<TQB1_form_model>(formulas, device_count, std::move(services))) {
  auto* top = new QVBoxLayout(this);
  Build_Head(top);
  Build_Transfer_Buttons(top);
  Build_Pages(top, formulas);
  Build_Confirm_Panel();
  Build_Reminder_Panel();
  // The flag is stored directly, not through Act: Model_To_Controls sets this box itself, and its
  // signal must not start another redraw.
  connect(Auto_Reset, &QCheckBox::toggled, this, [this](bool on) { model_->Auto_Reset = on; });
  // The false leaves an open cell editor alone; otherwise the tick would end the user's typing
  // once a second.
  connect(&Timer1, &QTimer::timeout, this, [this] { Act([this] { model_->Timer_Tick(); }, false); });
  Timer1.setInterval(1000);
  Timer1.start();
  Connect_Tables();
  Build_Copy_Panel();
  Build_Excel_Window();
  // The saved number must reach the box before the first Act, which copies the box back into the
  // model. With 12 saved, the empty box differs from "12" and the redraw fills it in.
  model_->Number_Box = std::to_string(QB1_Settings().Saved_Number);
  Model_To_Controls();
}

// The number box, the error and the controller's versions.
void TQB1_form::Build_Head(QVBoxLayout* top) {
  auto* head = new QHBoxLayout;
  top->addLayout(head);
  Number_Box = new QLineEdit(this);
  // The mask takes up to three digits and shows an underscore for a blank. text() leaves the
  // blanks out, so a lone 7 reaches the model as "7".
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
}

// The reads, writes and copies, the automatic reset and the progress.
// Every button first takes the number box into the model.
void TQB1_form::Build_Transfer_Buttons(QVBoxLayout* top) {
  auto* buttons = new QHBoxLayout;
  top->addLayout(buttons);
  Read_Button = Button("Read from QB1", this, buttons);
  QPushButton* general = Button("Write general configuration", this, buttons);
  QPushButton* devices = Button("Write general conf. of devices.", this, buttons);
  QPushButton* objects = Button("Write conf. of all devices.", this, buttons);
  // Model_To_Controls supplies the caption and clears it when no single device is selected.
  Device_Button = Button("", this, buttons);
  Download_Button = Button("Download all", this, buttons);
  QPushButton* reset = Button("Reset", this, buttons);
  QPushButton* copy = Button("Write a COPY", this, buttons);
  QPushButton* load = Button("Read from a COPY", this, buttons);
  Auto_Reset = new QCheckBox("Do Reset automatically after every download", this);
  top->addWidget(Auto_Reset);
  Progress = new QProgressBar(this);
  Progress->setRange(0, 100);
  top->addWidget(Progress);
  connect(Read_Button, &QPushButton::clicked, this, [this] { Act([this] { model_->Read_Button(); }); });
  connect(general, &QPushButton::clicked, this, [this] { Act([this] { model_->Write_General_Button(); }); });
  connect(devices, &QPushButton::clicked, this, [this] { Act([this] { model_->Write_Devices_Button(); }); });
  connect(objects, &QPushButton::clicked, this, [this] { Act([this] { model_->Write_All_Objects_Button(); }); });
  connect(Device_Button, &QPushButton::clicked, this, [this] { Act([this] { model_->Write_Device_Button(); }); });
  connect(Download_Button, &QPushButton::clicked, this, [this] { Act([this] { model_->Download_All_Button(); }); });
  connect(reset, &QPushButton::clicked, this, [this] { Act([this] { model_->Reset_Button(); }); });
  // The dialog opens inside the action, after Act has committed the cells and read the number box.
  // Cancelling does not skip the call: the model gets nullopt. Capturing by reference is enough
  // because Act runs the action before it returns.
  connect(copy, &QPushButton::clicked, this, [this] { Act([&] { model_->Save_QB1_Setup_File(Choose_File(true)); }); });
  connect(load, &QPushButton::clicked, this, [this] { Act([&] { model_->Load_QB1_Setup_File(Choose_File(false)); }); });
}

// A function in Choose_Setup_File replaces the dialog entirely. Qt reports a cancelled dialog as
// an empty name, which becomes nullopt here.
std::optional<std::filesystem::path> TQB1_form::Choose_File(bool save) {
  if (Choose_Setup_File) return Choose_Setup_File(save);
  const QString folder = QString::fromStdString(QB1_Settings().File_Folder);
  const QString f = save ? QFileDialog::getSaveFileName(this, "Write a COPY", folder)
                         : QFileDialog::getOpenFileName(this, "Read from a COPY", folder);
  if (f.isEmpty()) return std::nullopt;
  return std::filesystem::path(f.toStdString());
}

// The tables' tabs and the formulas.
void TQB1_form::Build_Pages(QVBoxLayout* top, formula_class& formulas) {
  // The model's Page is the tab index: 0 ports, 1 devices, 2 objects, 3 formulas. Connect_Tables
  // tests for 2, so a tab added before Objects would break that test and shift the pages the model
  // selects.
  Pages = new QTabWidget(this);
  Port_Grid = new TQB1TableGrid(model_->Port_Table, Pages);
  Pages->addTab(Port_Grid, "Ports / configuration");
  Pages->addTab(Build_Devices_Page(), "Devices");
  Pages->addTab(Build_Objects_Page(), "Objects");
  formula_page_ = new TQB1FormulaPage(formulas, Pages);
  Pages->addTab(formula_page_, "Formulas");
  top->addWidget(Pages);
}

// The question before a write, with its copy instead.
void TQB1_form::Build_Confirm_Panel() {
  // The panel is a child of the window but in no layout, so it floats over the other controls
  // where the model puts it. Without a filled background the widgets beneath would show through.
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
  Confirm_Panel->resize(320, 110);
  Confirm_Panel->hide();
  connect(Confirm_Ok, &QPushButton::clicked, this, [this] { Act([this] { model_->Confirm_Ok(); }); });
  connect(Confirm_Cancel, &QPushButton::clicked, this, [this] { Act([this] { model_->Confirm_Cancel(); }); });
  connect(Confirm_Copy, &QPushButton::clicked, this, [this] { Act([&] { model_->Confirm_Write_Copy(Choose_File(true)); }); });
}

// The reminder of configurations not yet written, shown on closing.
void TQB1_form::Build_Reminder_Panel() {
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
  connect(write_all, &QPushButton::clicked, this, [this] { Act([this] { model_->Write_All_And_Reset(); }); });
  connect(only_reset, &QPushButton::clicked, this, [this] { Act([this] { model_->Do_Only_Reset(); }); });
  connect(Reminder_Close, &QPushButton::clicked, this, [this] { Act([this] { model_->Close_QB1Conf(); }); });
  connect(x, &QPushButton::clicked, this, [this] { Act([this] { model_->Reminder_X(); }); });
}

// Every table entry shows its effects everywhere (labels, flags, the
// other tables' colours); the objects' page is opened through the model.
void TQB1_form::Connect_Tables() {
  // This calls Model_To_Controls and not Act, which would ask the grids to commit their editors
  // again in the middle of an entry.
  for (TQB1TableGrid* grid : {Port_Grid, Device_Grid, Object_Grid}) grid->Model()->Edited = [this] { Model_To_Controls(); };
  // The place is stored in window coordinates, the system in which the panels are moved, not in
  // the grid's own.
  Device_Grid->Model()->Entering = [this](const QModelIndex& at) {
    const QPoint p = Cell_Place(Device_Grid, at.row(), at.column());
    model_->Device_Table.Confirm_Place = {p.x(), p.y()};
  };
  connect(Pages, &QTabWidget::currentChanged, this, [this](int page) {
    // The model opens the Objects page only when the user switched to it. When Model_To_Controls
    // turns the page, model_->Page is already 2 and the test stops a second opening.
    if (page == 2 && model_->Page != 2) Act([this] { model_->Open_Objects_Page(); });
    model_->Page = page;
  });
}

// The help and the workbook exchange, polled while a workbook is read or
// written.
void TQB1_form::Build_Excel_Window() {
  Help = new TProtHelp(this);
  Excel_Window = new TExcelDQB1(*model_, this);
  Excel_Timer.setInterval(100);
  // Each tick polls first and then shows the result. When the model is no longer busy the timer
  // stops itself, and a last redraw shows the final state; Model_To_Controls starts it again for
  // the next exchange.
  connect(&Excel_Timer, &QTimer::timeout, this, [this] {
    model_->Poll_Excel();
    Excel_Window->Refresh();
    if (!model_->Excel_Busy) {
      Excel_Timer.stop();
      Model_To_Controls();
    }
  });
}

TQB1_form::~TQB1_form() {
  model_->Withdraw_Transfer();
  // The views over the model's tables go before the model does.
  Excel_Timer.stop();
  // Left to Qt, the children would be deleted in ~QWidget, after the member model_ is gone. Only
  // direct children are listed because each deletes its own descendants; listing nested widgets
  // too would delete them twice.
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

// Committing the open editors first lets a write include the cell still being typed. The redraw
// after the action shows whatever it left in the model, an error text included.
void TQB1_form::Act(const std::function<void()>& action, bool take_typed_cell) {
  if (take_typed_cell)
    for (TQB1TableGrid* grid : {Port_Grid, Device_Grid, Object_Grid})
      if (grid) grid->Commit_Editor();
  model_->Number_Box = Number_Box->text().toStdString();
  action();
  Model_To_Controls();
  // Closed is a one-time request, cleared as it is served, so a window shown again is not hidden
  // by the next tick. hide() sends no close event, so CloseQuery is not asked here.
  if (model_->Closed) {
    model_->Closed = false;
    hide();
  }
}

// Redraws from the whole model, so a caller need not know what its action touched. Some setters
// raise signals whose handlers write to the model; this settles because the handlers store the
// value the model already has.
void TQB1_form::Model_To_Controls() {
  const TQB1_form_model& m = *model_;
  setWindowTitle(QString::fromStdString(m.Caption()));
  // setText would move the cursor to the end and drop the selection, and the timer comes here
  // every second, so equal text is left alone.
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
  // The tables cannot be edited while a transfer runs. The confirm and reminder panels are
  // children of the window, not of Pages, so they stay usable.
  Pages->setEnabled(!m.Transfer_Running());
  Confirm_Label->setText(QString::fromStdString(m.Confirm.Message));
  Confirm_Ok->setText(QString::fromStdString(m.Confirm.Ok_Caption));
  Confirm_Copy->setVisible(m.Confirm.Copy_Visible);
  Confirm_Panel->move(m.Confirm.Position.X, m.Confirm.Position.Y);
  Confirm_Panel->setVisible(m.Confirm.Visible);
  if (m.Confirm.Visible) {
    Confirm_Panel->raise();
    if (m.Confirm.Cancel_Focused) Confirm_Cancel->setFocus();
  }
  Reminder_Label->setText(QString::fromStdString(m.Reminder.Message));
  Reminder_Close->setVisible(m.Reminder.Close_Visible);
  Reminder_Panel->move(m.Reminder.Position.X, m.Reminder.Position.Y);
  Reminder_Panel->setVisible(m.Reminder.Visible);
  if (m.Reminder.Visible) Reminder_Panel->raise();
  // setCurrentIndex calls the handler in Connect_Tables, which finds model_->Page already equal
  // and opens nothing.
  if (Pages->currentIndex() != m.Page) Pages->setCurrentIndex(m.Page);

  for (TQB1TableGrid* grid : {Port_Grid, Device_Grid, Object_Grid}) grid->Model()->Refresh();
  // Not modal: the window's timers go on meanwhile. Texts from files are
  // plain text.
  for (const auto& [caption, text] : std::exchange(model_->Pending_Message_Boxes, {})) {
    // std::exchange emptied the pending list before the loop, so another redraw meanwhile shows no
    // message twice.
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(caption), QString::fromStdString(text),
                                QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    // The box deletes itself when closed; the QPointer kept in Message_Boxes then turns null
    // instead of dangling.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    Message_Boxes.push_back(box);
  }
  const Qb1_Object_Table& objects = m.Object_Table;
  Index_Label->setText(QString::fromStdString(objects.Index_Label()));
  Comment_Label->setText(QString::fromStdString(objects.Device_Comment_Label()));
  In_Use_Label->setText(QString::fromStdString(objects.In_Use_Label()));
  In_Use_Label->setStyleSheet(objects.In_Use() ? "color: green" : "color: purple");
  // A negative device means that no single one is shown. This must follow the line that sets
  // Device_Write_Caption, or the caption would come back on the disabled button.
  Device_Button->setEnabled(objects.Device() >= 0);
  if (objects.Device() < 0) Device_Button->setText("");
  // A checkable button flips itself on a click, so clicking the device already shown would release
  // its button; this sets it again. Device() 2 checks the button "3", and -1 checks only
  // All_Devices.
  for (size_t d = 0; d < Device_Buttons.size(); ++d) Device_Buttons[d]->setChecked(static_cast<int>(d) == objects.Device());
  All_Devices->setChecked(objects.Device() == -1);
  Export_Button->setEnabled(m.Excel_Buttons_Enabled());
  Import_Button->setEnabled(m.Excel_Buttons_Enabled());
  Excel_Window->Refresh();
  // start() on a running timer begins its 100 ms anew, so without the isActive test frequent
  // redraws could hold back the poll.
  if (m.Excel_Busy && !Excel_Timer.isActive()) Excel_Timer.start();
  Copy_Panel->setVisible(m.Copy_Panel.Visible);
  if (m.Copy_Panel.Visible) {
    Copy_Panel->raise();
    Copy_Source_Count->setText(QString::fromStdString(m.Copy_Count_Label(m.Copy_Panel.Source)));
    Copy_Destination_Count->setText(QString::fromStdString(m.Copy_Count_Label(m.Copy_Panel.Destination)));
  }
}

// visualRect is relative to the grid's viewport, so the point is mapped into the window. A cell
// spanning x 100 to 159 with its top at 40 gives (167, 40), 8 pixels to the right, plus the
// viewport's offset.
QPoint TQB1_form::Cell_Place(TQB1TableGrid* grid, int row, int column) const {
  const QRect cell = grid->visualRect(grid->model()->index(row, column));
  return grid->viewport()->mapTo(this, cell.topRight() + QPoint(8, 0));
}

QWidget* TQB1_form::Build_Devices_Page() {
  auto* page = new QWidget(Pages);
  auto* layout = new QVBoxLayout(page);
  auto* helps = new QHBoxLayout;
  layout->addLayout(helps);
  helps->addStretch();
  helps->addWidget(new QLabel("Prot. ver.", page));
  Protocol_Help_Button = Button("?", page, helps);
  helps->addWidget(new QLabel("Port", page));
  Port_Help_Button = Button("?", page, helps);
  Device_Grid = new TQB1TableGrid(model_->Device_Table, page);
  layout->addWidget(Device_Grid);
  // Help is read at the click, not here: Build_Excel_Window creates it after this page is built.
  connect(Protocol_Help_Button, &QPushButton::clicked, this, [this] { Help->ShowProtocolHelp(); });
  connect(Port_Help_Button, &QPushButton::clicked, this, [this] { Help->ShowPortHelp(); });
  return page;
}

QWidget* TQB1_form::Build_Objects_Page() {
  auto* page = new QWidget(Pages);
  auto* layout = new QVBoxLayout(page);
  auto* devices = new QHBoxLayout;
  layout->addLayout(devices);
  // Every device has its button, 21..28 too when there are that many.
  for (int d = 0; d < model_->Image.Device_Count(); ++d) {
    // The caption counts from 1 but Show_Device from 0, so d = 0 makes the button "1". The click
    // handler keeps its own copy of d, as the loop is over by then.
    QPushButton* b = Button(std::to_string(d + 1).c_str(), page, devices);
    b->setCheckable(true);
    b->setMaximumWidth(32);
    Device_Buttons.push_back(b);
    connect(b, &QPushButton::clicked, this, [this, d] { Act([this, d] { model_->Show_Device(d); }); });
  }
  All_Devices = Button("All devices", page, devices);
  All_Devices->setCheckable(true);
  connect(All_Devices, &QPushButton::clicked, this, [this] { Act([this] { model_->Show_Device(-1); }); });
  devices->addStretch();

  auto* labels = new QHBoxLayout;
  layout->addLayout(labels);
  Index_Label = new QLabel("?", page);
  Comment_Label = new QLabel(page);
  In_Use_Label = new QLabel(page);
  for (QLabel* l : {Index_Label, Comment_Label, In_Use_Label}) {
    // QLabel otherwise guesses the format, and a text that looks like HTML would be drawn as rich
    // text.
    l->setTextFormat(Qt::PlainText);
    labels->addWidget(l);
  }
  labels->addStretch();
  Add_Object = Button("+", page, labels);
  Delete_Object = Button("-", page, labels);
  Copy_Device = Button("Copy dev", page, labels);
  Export_Button = Button("E", page, labels);
  Export_Button->setToolTip("Export to Microsoft Excel");
  Import_Button = Button("I", page, labels);
  Import_Button->setToolTip("Import from Microsoft Excel");

  auto* ports = new QLabel("Ports 1, 2, 3, 4", page);
  ports->setAlignment(Qt::AlignCenter);
  layout->addWidget(ports);
  Object_Grid = new TQB1TableGrid(model_->Object_Table, page);
  // The range test relies on Port_1 to Port_4 being consecutive column numbers.
  Object_Grid->Toggles = [](int, int column) {
    return column >= Qb1_Object_Table::Port_1 && column <= Qb1_Object_Table::Port_4;
  };
  Object_Grid->Toggle = [this](int row, int column) {
    Act([this, row, column] { model_->Object_Table.Toggle_Port(row, column); });
  };
  layout->addWidget(Object_Grid);
  // Only two labels are rewritten, since a full redraw would also refresh the grid in the middle
  // of its selection change. The row is -1 when no cell is current. Giving the grid another model
  // would replace this selection model and end the updates.
  connect(Object_Grid->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& at) {
            model_->Object_Table.Select(at.row());
            Index_Label->setText(QString::fromStdString(model_->Object_Table.Index_Label()));
            Comment_Label->setText(QString::fromStdString(model_->Object_Table.Device_Comment_Label()));
          });
  auto place = [this] {
    const QModelIndex at = Object_Grid->currentIndex();
    // With no current cell row() is -1; max turns that into the first row.
    const QPoint p = Cell_Place(Object_Grid, std::max(at.row(), 0), 0);
    return Qb1_Point{p.x(), p.y()};
  };
  connect(Add_Object, &QPushButton::clicked, this, [this, place] { Act([&] { model_->Add_Object_Button(place()); }); });
  connect(Delete_Object, &QPushButton::clicked, this,
          [this, place] { Act([&] { model_->Delete_Object_Button(place()); }); });
  // Model_To_Controls shows the panel but not its choices, so they are copied here after
  // Open_Copy_Panel has run. A changed index calls the handler from Build_Copy_Panel, which stores
  // the same value back.
  connect(Copy_Device, &QPushButton::clicked, this, [this] {
    Act([this] { model_->Open_Copy_Panel(); });
    Copy_Source->setCurrentIndex(model_->Copy_Panel.Source);
    Copy_Destination->setCurrentIndex(model_->Copy_Panel.Destination);
    Copy_Same_Count->setChecked(model_->Copy_Panel.Create_Same_Count);
  });
  // Works as Choose_File does, with a replacement function of its own. Export offers only .xlsx
  // files, import .xls as well.
  auto choose = [this](bool save) -> std::optional<std::filesystem::path> {
    if (Choose_Excel_File) return Choose_Excel_File(save);
    const QString folder = QString::fromStdString(QB1_Settings().File_Folder);
    const QString f = save ? QFileDialog::getSaveFileName(this, "Export to Microsoft Excel", folder, "Excel file (*.xlsx)")
                           : QFileDialog::getOpenFileName(this, "Import from Microsoft Excel", folder,
                                                          "Excel file (*.xlsx *.xls)");
    if (f.isEmpty()) return std::nullopt;
    return std::filesystem::path(f.toStdString());
  };
  // Off from the click until the progress window closes.
  connect(Export_Button, &QPushButton::clicked, this, [this, choose] {
    // Act ends in Model_To_Controls, which sets both buttons again from Excel_Buttons_Enabled().
    Export_Button->setEnabled(false);
    Import_Button->setEnabled(false);
    Act([&] { model_->Excel_Export(choose(true)); });
  });
  connect(Import_Button, &QPushButton::clicked, this, [this, choose] {
    Export_Button->setEnabled(false);
    Import_Button->setEnabled(false);
    Act([&] { model_->Excel_Import(choose(false)); });
  });
  return page;
}

void TQB1_form::Build_Copy_Panel() {
  Copy_Panel = new QFrame(this);
  Copy_Panel->setFrameShape(QFrame::Box);
  Copy_Panel->setAutoFillBackground(true);
  auto* grid = new QGridLayout(Copy_Panel);
  Copy_Source = new QComboBox(Copy_Panel);
  Copy_Destination = new QComboBox(Copy_Panel);
  // The boxes are filled before their signals are connected. Adding the first item moves the index
  // from -1 to 0, and a connected handler would then call Model_To_Controls while Excel_Window is
  // still null.
  for (const std::string& item : model_->Copy_Items()) {
    Copy_Source->addItem(QString::fromStdString(item));
    Copy_Destination->addItem(QString::fromStdString(item));
  }
  Copy_Source_Count = new QLabel(Copy_Panel);
  Copy_Destination_Count = new QLabel(Copy_Panel);
  Copy_Same_Count = new QCheckBox("Create the same nr of objects in dest. device.", Copy_Panel);
  auto* copy = new QPushButton("Copy", Copy_Panel);
  auto* cancel = new QPushButton("Cancel", Copy_Panel);
  grid->addWidget(Copy_Source, 0, 0);
  grid->addWidget(Copy_Destination, 0, 1);
  grid->addWidget(Copy_Source_Count, 1, 0);
  grid->addWidget(Copy_Destination_Count, 1, 1);
  grid->addWidget(Copy_Same_Count, 2, 0, 1, 2);
  grid->addWidget(copy, 3, 0);
  grid->addWidget(cancel, 3, 1);
  Copy_Panel->move(60, 120);
  Copy_Panel->hide();
  // The position in the list is the number the model works with, so the order of Copy_Items()
  // matters. The redraw brings the count label up to date.
  connect(Copy_Source, &QComboBox::currentIndexChanged, this, [this](int i) {
    model_->Copy_Panel.Source = i;
    Model_To_Controls();
  });
  connect(Copy_Destination, &QComboBox::currentIndexChanged, this, [this](int i) {
    model_->Copy_Panel.Destination = i;
    Model_To_Controls();
  });
  connect(Copy_Same_Count, &QCheckBox::toggled, this, [this](bool on) { model_->Copy_Panel.Create_Same_Count = on; });
  connect(copy, &QPushButton::clicked, this, [this] { Act([this] { model_->Copy_Panel_Copy(); }); });
  connect(cancel, &QPushButton::clicked, this, [this] { Act([this] { model_->Copy_Panel_Cancel(); }); });
}

// Runs at every show, so a window hidden by Act and shown again goes through FormShow anew. The
// formula page is refreshed separately because Model_To_Controls does not touch it.
void TQB1_form::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_->FormShow(QB1_Settings());
  formula_page_->Refresh();
  Model_To_Controls();
}

// Closing does not pass through Act, so the number box is taken here. After a refusal the window
// stays open and the redraw shows any reminder the model has set. Closed is cleared because the
// accepted event already hides the window; left set, it would hide a reopened one at the next
// tick.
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

// The model sets the panels' positions, so it is told the window's and the confirm panel's size at
// each change.
void TQB1_form::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  model_->Set_Geometry(width(), height(), Confirm_Panel->width(), Confirm_Panel->height());
}

}  // namespace legacy
