/*
 * Builds the main window's widgets, menus, warning dialogs and timers in code and connects them to
 * the program object. Clicks and timeouts mostly pass through Forward, which runs a handler on the
 * attached program under Run_Guarded; the program answers through the Show_ and Set_ methods,
 * which only change widgets. Menu entries that open operator windows go to operator_windows_,
 * which stays empty until Create_Operator_Windows. The expected order is construction, Attach,
 * then Create_Operator_Windows, while Startup_Finished reveals the menus. captioned_ ties caption
 * names to menu actions for Apply_Captions.
 */
#include "app/qt/main_window.h"

#include <QApplication>
#include <QMessageBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/operator/reset_about_models.h"
#include "concentrator/config/captions_file.h"
#include "concentrator/iec_master/parameter_transfer.h"
#include "concentrator/settings/settings.h"
#include "legacy/devices/qt/converter_window.h"
#include "legacy/devices/qt/rtu_modules_window.h"
#include "legacy/qb1/qb1_setup_file.h"
#include "platform/system_info.h"

namespace conc {

// The order of the builders matters. Build_Device_Menu assigns captioned_ as a whole, so whatever
// else adds to that list must run after it. Connect_Trace_Commands needs the buttons from
// Build_Trace_Area and the log entries from Build_State_Menu.
TForm2_main::TForm2_main() {
  setWindowTitle("Concentrator Sarvo-5000");
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  Build_Status_Area(central, layout);
  Build_Trace_Area(central, layout);
  setCentralWidget(central);
  resize(334, 136);
  Build_Device_Menu();
  Build_State_Menu();
  Build_Monitoring_Menu();
  // A top-level entry that acts when clicked.
  about_ = menuBar()->addAction("Programmist");
  captioned_.emplace_back("main.about_menu", about_);
  // Hidden like the three menus, until Startup_Finished shows all four together.
  about_->setVisible(false);
  Open_On(about_, TOperatorWindow::About);
  Connect_Trace_Commands();
  Connect_Timers();
  Build_Warning_Form();
  Build_Restart_Form();
  // Made here rather than with the operator windows, because Create_Operator_Windows hands this
  // pointer to them. The main window is its parent.
  start_stop_ = new TIec104StartStopWindow(this);
}

// The status lines, the connection alarm and the two buttons.
void TForm2_main::Build_Status_Area(QWidget* central, QVBoxLayout* layout) {
  label4_ = new QLabel("Staatus", central);
  label5_ = new QLabel(central);
  label5_->hide();
  panel1_ = new QFrame(central);
  panel1_->setFrameShape(QFrame::HLine);
  auto* buttons = new QHBoxLayout;
  button8_ = new QPushButton("Heli maha!", central);
  button8_->setDefault(true);
  button9_ = new QPushButton("Synchronise", central);
  QFont bold = button9_->font();
  bold.setBold(true);
  button9_->setFont(bold);
  // Synchronise stays disabled until Show_Status receives a status with Button9_Enabled set.
  button9_->setEnabled(false);
  buttons->addWidget(button8_);
  buttons->addWidget(button9_);
  // The connection alarm, shown while a field device has failed.
  auto* alarm = new QHBoxLayout;
  image1_ = new QLabel(central);
  image1_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  image1_->hide();
  label3_ = new QLabel(QStringLiteral("Kontrolli sidet!"), central);
  label3_->setTextFormat(Qt::PlainText);  // a site's caption may hold '<'
  label3_->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
  label3_->hide();
  alarm->addWidget(image1_);
  alarm->addWidget(label3_);
  alarm->addStretch();
  // The alarm row is added first and so stands above the status lines. While both of its labels
  // are hidden it shows nothing.
  layout->addLayout(alarm);
  layout->addWidget(label4_);
  layout->addWidget(label5_);
  layout->addWidget(panel1_);
  layout->addLayout(buttons);
  // The handler captures only the window and Forward looks the program up at the click, so the
  // connection can be made here, before Attach has supplied a program.
  connect(button8_, &QPushButton::clicked, this, [this] { Forward([](TConcentratorProgram& p) { p.Heli_Maha(); }); });
  connect(button9_, &QPushButton::clicked, this, [this] { Forward([](TConcentratorProgram& p) { p.Synchronise(); }); });
}

// The debug window (gprs_debug_window): the trace memo and the trace file
// buttons, shown in a window widened to 806 x 616.
void TForm2_main::Build_Trace_Area(QWidget* central, QVBoxLayout* layout) {
  debug_area_ = new QWidget(central);
  auto* debug_layout = new QVBoxLayout(debug_area_);
  debug_layout->setContentsMargins(0, 0, 0, 0);
  memo1_ = new QPlainTextEdit(debug_area_);
  memo1_->setReadOnly(true);
  memo1_->setMaximumBlockCount(1001);  // the oldest line goes once a thousand are there
  auto* file_row = new QHBoxLayout;
  file_row->addWidget(new QLabel("File operations:", debug_area_));
  button10_ = new QPushButton("Erase", debug_area_);
  button11_ = new QPushButton("Start", debug_area_);
  button12_ = new QPushButton("Stop", debug_area_);
  // Matches a trace that is not running: Start is available and Stop is not. Later states come
  // from Show_Trace_Controls.
  button12_->setEnabled(false);
  for (QPushButton* b : {button10_, button11_, button12_}) file_row->addWidget(b);
  file_row->addStretch();
  debug_layout->addWidget(memo1_);
  debug_layout->addLayout(file_row);
  // Show_Trace_Controls reveals this area on demand; no method here hides it again.
  debug_area_->hide();
  layout->addWidget(debug_area_);
}

// The window kind is captured by value because the entry fires long after this call has returned.
// Show_Operator_Window ignores the request while the operator windows do not exist.
void TForm2_main::Open_On(QAction* entry, TOperatorWindow window) {
  connect(entry, &QAction::triggered, this, [this, window] { Show_Operator_Window(window); });
}

// "Seadmine": only the entries whose function this build has; the operator
// windows add theirs when they exist. Hidden until start-up has finished.
void TForm2_main::Build_Device_Menu() {
  device_menu_ = menuBar()->addMenu("Seadmine");
  QAction* channel_editor = device_menu_->addAction("Kanalid ja kontrollerid");
  QAction* object_editor = device_menu_->addAction("IEC objektid");
  device_menu_->addSeparator();
  // The helper appends to device_menu_, so the place of this call between the separators decides
  // where its entries appear. The same holds for Build_Legacy_Configurators below.
  Build_Table_Exchange_Entries();
  device_menu_->addSeparator();
  QAction* activate = device_menu_->addAction("Muutused käiku !");
  QAction* interrogate = device_menu_->addAction("Gen. Int. + Time sync.");
  // The display boards: the mimic board's entries (while one is
  // configured) and the numeric board's dialog, which only raises requests.
  board_menu_ = device_menu_->addMenu("Mnemo kilp");
  QAction* numeric_board = board_menu_->addAction("Numeric Board");
  // The numeric entry must already be in the menu, as the mimic board's entries are inserted in
  // front of it.
  Build_Mimic_Board_Entries(numeric_board);
  QAction* reset = device_menu_->addAction("Kontrolleri Reset");
  // Must run before captioned_ is filled: it creates parameters_menu_ and the four actions that
  // the list refers to.
  Build_Legacy_Configurators();
  device_menu_->menuAction()->setVisible(false);  // shown once start-up has finished
  // Captions file targets, by what each entry does: an entry this build
  // lacks (the controller parameters) takes no position from the others.
  captioned_ = {{"main.device_menu", device_menu_->menuAction()},
                {"main.device_menu.channels_and_controllers", channel_editor},
                {"main.device_menu.iec_objects", object_editor},
                {"main.device_menu.activate_changes", activate},
                {"main.device_menu.mimic_board", board_menu_->menuAction()},
                {"main.device_menu.controller_reset", reset},
                {"main.device_menu.controller_parameters", parameters_menu_->menuAction()}};
  // These names are matched by position with the actions of parameters_menu_, so their order must
  // follow the table in Build_Legacy_Configurators. For example, k = 2 pairs
  // "main.controller_parameters.controls" with "Juhtimise kontr.". Reordering one side alone would
  // put captions on the wrong entries.
  const char* const kinds[] = {"analog_inputs", "discrete_inputs", "controls", "combined"};
  for (size_t k = 0; k < 4; ++k)
    captioned_.emplace_back(std::string("main.controller_parameters.") + kinds[k], parameters_menu_->actions()[static_cast<int>(k)]);
  Open_On(channel_editor, TOperatorWindow::Channel_Editor);
  Open_On(object_editor, TOperatorWindow::Object_Editor);
  Open_On(numeric_board, TOperatorWindow::Numeric_Board);
  Open_On(reset, TOperatorWindow::Reset_Controller);
  connect(activate, &QAction::triggered, this, [this] { Forward([](TConcentratorProgram& p) { p.Activate_Changes(); }); });
  connect(interrogate, &QAction::triggered, this,
          [this] { program_->Run_Guarded([this] { program_->Gen_Interrogation(false); }); });
}

// The tables' CSV export and import and the objects' Excel exchange.
void TForm2_main::Build_Table_Exchange_Entries() {
  QMenu* export_menu = device_menu_->addMenu("Export to CSV");
  QMenu* import_menu = device_menu_->addMenu("Import from CSV");
  using TEntry = TOperatorWindows::TCsvEntry;
  // Makes one entry and returns its action, which only the ELCOM entry needs afterwards. The click
  // handler copies entry and table, since both parameters are gone by the time it runs.
  const auto csv_entry = [this](QMenu* menu, const char* caption, TEntry entry, TCsvTable table) {
    QAction* action = menu->addAction(caption);
    connect(action, &QAction::triggered, this, [this, entry, table] {
      // Tested at each click, because the menu is built before the operator windows exist.
      if (operator_windows_) operator_windows_->Run_Csv(entry, table);
    });
    return action;
  };
  csv_entry(export_menu, "Channels to CSV", TEntry::Export, TCsvTable::Channels);
  csv_entry(export_menu, "Contr. to CSV", TEntry::Export, TCsvTable::Controllers);
  csv_entry(export_menu, "Upper ch. to CSV", TEntry::Export, TCsvTable::Upper_Channels);
  csv_entry(export_menu, "Objects to CSV", TEntry::Export, TCsvTable::Objects);
  export_menu->addSeparator();
  // Uses the same Objects table as the entry above; only the entry kind selects the ELCOM form.
  // The action is kept so that its enabled state can be read afresh each time the export menu
  // opens.
  QAction* elcom = csv_entry(export_menu, "Objects to ELCOM CSV", TEntry::Elcom_Export, TCsvTable::Objects);
  // Enabled once the object editor found the ELCOM_USE column.
  connect(export_menu, &QMenu::aboutToShow, this,
          [elcom] { elcom->setEnabled(TObjectEditorModel::Elcom_Export_Enabled()); });
  csv_entry(import_menu, "Channels from CSV", TEntry::Import, TCsvTable::Channels);
  csv_entry(import_menu, "Contr. from CSV", TEntry::Import, TCsvTable::Controllers);
  csv_entry(import_menu, "Upper ch. from CSV", TEntry::Import, TCsvTable::Upper_Channels);
  csv_entry(import_menu, "Objects from CSV", TEntry::Import, TCsvTable::Objects);
  // The flag is the direction given to Run_Excel: false for "Objects to Excel", true for "Objects
  // from Excel".
  for (const auto& [caption, import] : {std::pair{"Objects to Excel", false}, std::pair{"Objects from Excel", true}}) {
    QAction* action = device_menu_->addAction(caption);
    // The flag is copied into a capture of its own, so the handler does not depend on the loop's
    // pair, which ends with this statement.
    connect(action, &QAction::triggered, this, [this, import = import] {
      if (operator_windows_) operator_windows_->Run_Excel(import);
    });
  }
}

// "Seisund": the state windows and the GPRS log.
void TForm2_main::Build_State_Menu() {
  state_menu_ = menuBar()->addMenu("Seisund");
  QAction* devices = state_menu_->addAction("Alajaamade seadmed");
  QAction* upper = state_menu_->addAction("Ülemised kanalid");
  state_menu_->addSeparator();
  // The three log entries are kept as members because Show_Trace_Controls switches them along with
  // the trace buttons. They have no target in captioned_, so a captions file does not rename them.
  start_log_ = state_menu_->addAction("Start GPRS log");
  stop_log_ = state_menu_->addAction("Stop GPRS log");
  stop_log_->setEnabled(false);
  erase_log_ = state_menu_->addAction("Erase GPRS log");
  state_menu_->menuAction()->setVisible(false);
  // Appends to the list, keeping the device menu's targets that are already there.
  captioned_.insert(captioned_.end(), {{"main.state_menu", state_menu_->menuAction()},
                                       {"main.state_menu.devices", devices},
                                       {"main.state_menu.upper_channels", upper}});
  Open_On(devices, TOperatorWindow::Device_State);
  Open_On(upper, TOperatorWindow::Upper_Channels);
}

// "Jälgimine": the monitoring windows.
void TForm2_main::Build_Monitoring_Menu() {
  monitoring_menu_ = menuBar()->addMenu("Jälgimine");
  QAction* sarvo_objects = monitoring_menu_->addAction("Sarvo mõõtmised");
  // Has the same built-in text as an entry of the device menu, but that one opens the object
  // editor and this one the Iec_Objects window. Separate caption targets let a site name them
  // differently.
  QAction* iec_objects = monitoring_menu_->addAction("IEC objektid");
  QAction* sarvo_events = monitoring_menu_->addAction("Sarvo sündmused");
  monitoring_menu_->menuAction()->setVisible(false);
  captioned_.insert(captioned_.end(), {{"main.monitoring_menu", monitoring_menu_->menuAction()},
                                       {"main.monitoring_menu.sarvo_values", sarvo_objects},
                                       {"main.monitoring_menu.iec_objects", iec_objects},
                                       {"main.monitoring_menu.sarvo_events", sarvo_events}});
  Open_On(sarvo_objects, TOperatorWindow::Sarvo_Objects);
  Open_On(iec_objects, TOperatorWindow::Iec_Objects);
  Open_On(sarvo_events, TOperatorWindow::Sarvo_Events);
}

// The trace buttons and menu entries call the same commands.
void TForm2_main::Connect_Trace_Commands() {
  // Each command is connected twice below, to a button and to a menu entry, so both ways act
  // alike. Note the numbering: button10_ erases, button11_ starts and button12_ stops.
  auto trace_start = [this] { Forward([](TConcentratorProgram& p) { p.Trace_Start(); }); };
  auto trace_stop = [this] { Forward([](TConcentratorProgram& p) { p.Trace_Stop(); }); };
  auto trace_erase = [this] { Forward([](TConcentratorProgram& p) { p.Trace_Erase(); }); };
  connect(button11_, &QPushButton::clicked, this, trace_start);
  connect(button12_, &QPushButton::clicked, this, trace_stop);
  connect(button10_, &QPushButton::clicked, this, trace_erase);
  connect(start_log_, &QAction::triggered, this, trace_start);
  connect(stop_log_, &QAction::triggered, this, trace_stop);
  connect(erase_log_, &QAction::triggered, this, trace_erase);
}

// Sets the intervals, in milliseconds, and the handlers, but starts nothing; Attach does that. The
// timeouts arrive through the GUI thread's event loop, so a handler that runs long delays the
// other timers and the window itself.
void TForm2_main::Connect_Timers() {
  timer1_.setInterval(1000);
  timer2_.setInterval(60000);
  timer4_.setInterval(6000);
  keepalive_.setInterval(3000);
  tick_100ms_.setInterval(100);
  connect(&timer1_, &QTimer::timeout, this, [this] { Forward([](TConcentratorProgram& p) { p.Timer1Timer(); }); });
  connect(&timer2_, &QTimer::timeout, this, [this] { Forward([](TConcentratorProgram& p) { p.Timer2Timer(); }); });
  connect(&timer4_, &QTimer::timeout, this, [this] { Forward([](TConcentratorProgram& p) { p.Timer4Timer(); }); });
  connect(&keepalive_, &QTimer::timeout, this, [this] { Forward([](TConcentratorProgram& p) { p.keepaliveTimerTimer(); }); });
  connect(&tick_100ms_, &QTimer::timeout, this, [this] { Forward([](TConcentratorProgram& p) { p.Tick_100ms(); }); });
}

TForm2_main::~TForm2_main() {
  // The channel threads are gone by now; nothing calls the windows again.
  Legacy_Transfer& lt = Legacy_Transfers();
  // The same mutex is held when the callbacks are installed, so a holder of it sees either both
  // callbacks or neither.
  std::lock_guard lock(lt.Mutex);
  // This callback holds the window's address and uses converter_window_. It has to go before the
  // members are destroyed, which happens right after this body.
  lt.Views.Converter_Progress = nullptr;
  lt.Views.Module_Progress = nullptr;
  // The modules form is not a member, so it needs a release of its own. Module_Progress fetches
  // that form, which is why it is cleared first.
  legacy::Release_RTU_Modules_Form();
}

void TForm2_main::Build_Legacy_Configurators() {
  // Each command sets the module kind and opens the one window on it.
  parameters_menu_ = device_menu_->addMenu("Kontrolleri parameetrid");
  // Pairs each caption with the method that opens the form on that module kind, so a new kind
  // needs one more row here and a caption name at the same position in Build_Device_Menu.
  const std::pair<const char*, void (legacy::TRTUModules::*)()> kinds[] = {
      {"Analoog sis. kontr.", &legacy::TRTUModules::ShowAnalogModule},
      {"Diskreetsete sis. kontr.", &legacy::TRTUModules::ShowDigitalModule},
      {"Juhtimise kontr.", &legacy::TRTUModules::ShowControlModule},
      {"Kombineeritud kontr.", &legacy::TRTUModules::ShowCombiModule}};
  for (const auto& [caption, show] : kinds) {
    QAction* a = parameters_menu_->addAction(caption);
    connect(a, &QAction::triggered, this, [show = show] {
      legacy::TRTUModules& form = legacy::Get_RTU_Modules_Form();
      // An empty Start_Folder marks a form that has not been set up. The first click on any of the
      // four entries fills in the folder, code page, separator and question box; later clicks find
      // the folder set and keep those values.
      if (form.Model().Start_Folder.empty()) {
        form.Model().Start_Folder = std::filesystem::current_path();
        form.Model().Code_Page = Captions_Code_Page();
        form.Model().Decimal_Separator = platform::Locale_Decimal_Separator();
        // The form's own model keeps this callback, so it refers to the form it belongs to. Only
        // Yes counts as consent; any other result gives false.
        form.Model().Confirm = [&form](const std::string& question) {
          return QMessageBox::question(&form, form.windowTitle(), QString::fromStdString(question),
                                       QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        };
      }
      (form.*show)();
    });
  }
  // Built although its menu entry stays hidden, because the progress callback and Apply_Captions
  // use it without a null test. Settings is read just below, so it must be loaded before the main
  // window is constructed.
  converter_window_ = std::make_unique<legacy::TForm17_IEC_converter_config>();
  converter_window_->Data_Path = Settings.data_path;
  converter_window_->Code_Page = Captions_Code_Page();
  // Hidden and disabled, as in the menu's design: the DNP-to-IEC converter
  // window is not offered from here.
  converter_entry_ = device_menu_->addAction("DNP/IEC conv.");
  converter_entry_->setVisible(false);
  converter_entry_->setEnabled(false);
  connect(converter_entry_, &QAction::triggered, this, [this] {
    converter_window_->show();
    converter_window_->raise();
  });
  // The serial redirection through a QB4 or Lyv-A device on a channel.
  redirection_model_ = std::make_unique<TQB4_LyvA_RedirForm>();
  // The window works on the model by reference, so the model is created first. In the class it is
  // also declared first, so the window is destroyed before it. Having both a Qt parent and a
  // unique_ptr is fine: the pointer goes first, and a deleted child leaves its parent's list.
  redirection_window_ = std::make_unique<TQB4_LyvA_RedirWindow>(*redirection_model_, this);
  redirection_entry_ = device_menu_->addAction(TQB4_LyvA_RedirForm::MenuCaption);
  connect(redirection_entry_, &QAction::triggered, this, [this] { redirection_window_->open(); });
  // The QB1 window: settings.txt of the start folder first, for its number
  // box; its transfer's hand-overs are installed before the threads start.
  const uint16_t qb1_code_page = legacy::Qb1_File_Code_Page(Settings.charset);
  // Runs before the QB1 window is constructed, so that the window finds the loaded settings.
  legacy::Load_QB1_Settings(legacy::QB1_Settings(), std::filesystem::current_path(), qb1_code_page);
  // Parser, formula table and window each refer to the one before. Their declaration order in the
  // class gives the reverse order on destruction, so this order must be kept in both places.
  qb1_parser_ = std::make_unique<legacy::rpn_class_type>();
  qb1_formulas_ = std::make_unique<legacy::formula_class>(*qb1_parser_);
  legacy::TQB1_form_model::Services qb1;
  // Fills a new reset model with the number and code as text and sends it at once. It does not go
  // through operator_windows_, so it does not depend on Create_Operator_Windows.
  qb1.Send_Reset = [](const std::string& number, const std::string& code) {
    TResetControllerModel reset;
    reset.Set_Number_Text(number);
    reset.Set_Code_Text(code);
    reset.Send();
  };
  qb1.Code_Page = qb1_code_page;
  qb1_window_ = std::make_unique<legacy::TQB1_form>(*qb1_formulas_, Settings.max_qb1_devices, qb1);
  // Withdraw_Legacy_Transfers is the counterpart that takes this transfer back.
  qb1_window_->Model().Install_Channel_Views();
  qb1_entry_ = device_menu_->addAction("QB1");
  connect(qb1_entry_, &QAction::triggered, this, [this] {
    qb1_window_->show();
    // Showing a window that is already open does not bring it forward; raising it does.
    qb1_window_->raise();
  });
  // The channels' progress reaches the windows through the GUI thread.
  Legacy_Transfer& lt = Legacy_Transfers();
  // Held to the end of the function, so the two callbacks are put in place as one step.
  std::lock_guard lock(lt.Mutex);
  lt.Views.Converter_Progress = [this](int bar, int percent) { converter_window_->Model().Set_Progress(bar, percent); };
  lt.Views.Module_Progress = [](int percent) { legacy::Get_RTU_Modules_Form().Model().Set_Progress(percent); };
}

// Keeps both pointers without owning them and starts all five timers. It must come before
// Create_Operator_Windows, which needs the program and passes the beeper on.
void TForm2_main::Attach(TConcentratorProgram* program, platform::Beeper* beeper) {
  program_ = program;
  beeper_ = beeper;
  for (QTimer* t : {&timer1_, &timer2_, &timer4_, &keepalive_, &tick_100ms_}) t->start();
}

// Without a program the request is dropped, not queued. The inner lambda holds the handler by
// reference, so this relies on Run_Guarded calling it before returning; a deferred call would need
// a copy.
void TForm2_main::Forward(const std::function<void(TConcentratorProgram&)>& handler) {
  if (!program_) return;
  TConcentratorProgram& program = *program_;
  program.Run_Guarded([&program, &handler] { handler(program); });
}

void TForm2_main::Build_Warning_Form() {
  // A child of the main window, which deletes it. It stays hidden until Show_Startup_Warning.
  warning_form_ = new QDialog(this, Qt::WindowStaysOnTopHint);
  warning_form_->setWindowTitle("Warning");
  auto* layout = new QVBoxLayout(warning_form_);
  for (const char* text : {"Sarvo protocol events are not synchronized !",
                           "Continuation can cause the avalanche of old events !", "Do we proceed?"})
    layout->addWidget(new QLabel(text, warning_form_));
  auto* count_row = new QHBoxLayout;
  count_row->addWidget(new QLabel("Program proceeds automatically after ", warning_form_));
  // Empty until the first Set_Warning_Counter; the countdown itself is kept by the program.
  warning_counter_ = new QLabel(warning_form_);
  count_row->addWidget(warning_counter_);
  count_row->addWidget(new QLabel("seconds", warning_form_));
  layout->addLayout(count_row);
  auto* answer_row = new QHBoxLayout;
  auto* no = new QPushButton("No", warning_form_);
  auto* yes = new QPushButton("Yes", warning_form_);
  answer_row->addWidget(no);
  answer_row->addWidget(yes);
  layout->addLayout(answer_row);
  // The answers are only forwarded. Neither button hides the dialog here; that is done through
  // Show_Startup_Warning(false).
  connect(yes, &QPushButton::clicked, this, [this] { Forward([](TConcentratorProgram& p) { p.Warning_Yes(); }); });
  connect(no, &QPushButton::clicked, this, [this] { Forward([](TConcentratorProgram& p) { p.Warning_No(); }); });
}

void TForm2_main::Build_Restart_Form() {
  restart_form_ = new QDialog(this, Qt::WindowStaysOnTopHint);
  restart_form_->setWindowTitle("Restart warning");
  auto* layout = new QVBoxLayout(restart_form_);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Computer restarts after", restart_form_));
  // The dashes stand until Set_Restart_Counter supplies the first number.
  restart_counter_ = new QLabel("--", restart_form_);
  row->addWidget(restart_counter_);
  row->addWidget(new QLabel("seconds !", restart_form_));
  layout->addLayout(row);
  cancel_restart_ = new QPushButton("Close without computer restart", restart_form_);
  layout->addWidget(cancel_restart_);
  connect(cancel_restart_, &QPushButton::clicked, this, [this] { Forward([](TConcentratorProgram& p) { p.Cancel_Restart(); }); });
}

// Shows the dialog without waiting in it, so the call returns at once and the timers keep running
// while the question is open. The restart warning works the same way.
void TForm2_main::Show_Startup_Warning(bool visible) { warning_form_->setVisible(visible); }
void TForm2_main::Set_Warning_Counter(int seconds) { warning_counter_->setNum(seconds); }
void TForm2_main::Show_Restart_Warning(bool visible) { restart_form_->setVisible(visible); }
void TForm2_main::Set_Restart_Counter(int seconds) { restart_counter_->setNum(seconds); }

// Takes the whole status each time, so no widget keeps a state from an earlier call. Mirror
// governs both the dividing line and the Synchronise button: with Mirror false the button is
// hidden even if Button9_Enabled is true.
void TForm2_main::Show_Status(const TStatusDisplay& status) {
  label4_->setText(QString::fromStdString(status.Label4));
  label4_->setVisible(status.Label4_Visible);
  label5_->setText(QString::fromStdString(status.Label5));
  label5_->setVisible(status.Label5_Visible);
  panel1_->setVisible(status.Mirror);
  button9_->setVisible(status.Mirror);
  button9_->setEnabled(status.Button9_Enabled);
}

void TForm2_main::Show_Trace_Controls(const TTraceControls& controls) {
  // isVisibleTo asks whether the area would show if the main window did, so the test also works
  // while the main window is hidden. The widening therefore happens once, and a size the operator
  // chooses later is kept. A later false in Debug_Window does not close the area.
  if (controls.Debug_Window && !debug_area_->isVisibleTo(this)) {
    debug_area_->show();
    resize(806, 616);
  }
  // Each flag drives a button and its menu entry, so the two never disagree.
  button11_->setEnabled(controls.Start_Enabled);
  button12_->setEnabled(controls.Stop_Enabled);
  button10_->setEnabled(controls.Erase_Enabled);
  start_log_->setEnabled(controls.Start_Enabled);
  stop_log_->setEnabled(controls.Stop_Enabled);
  erase_log_->setEnabled(controls.Erase_Enabled);
}

// Adds the text as plain text, so characters such as '<' appear as they are. It touches a widget
// and must be called on the GUI thread.
void TForm2_main::Append_Trace_Line(const std::string& line) { memo1_->appendPlainText(QString::fromStdString(line)); }

void TForm2_main::Build_Mimic_Board_Entries(QAction* before) {
  // Having board_menu_ as parent settles only who deletes the action; it enters the menu at
  // insertAction below.
  auto* acknowledge = new QAction("Board acknowledgement", board_menu_);
  connect(acknowledge, &QAction::triggered, this,
          [this] { Forward([](TConcentratorProgram& p) { p.Mimic_Board_Refresh(); }); });
  mimic_entries_.push_back(acknowledge);
  // Each text carries the command byte that its click passes to Mimic_Board_Test; "Test 1", for
  // instance, sends 0x51.
  for (const auto& [text, command] : {std::pair{"Quit from test", uint8_t{0x50}}, std::pair{"Test 1", uint8_t{0x51}},
                                      std::pair{"Test 2", uint8_t{0x52}}}) {
    auto* entry = new QAction(text, board_menu_);
    connect(entry, &QAction::triggered, this,
            [this, c = command] { Forward([c](TConcentratorProgram& p) { p.Mimic_Board_Test(c); }); });
    mimic_entries_.push_back(entry);
  }
  // Inserting one after another before the same action keeps the vector's order: acknowledgement,
  // quit, Test 1, Test 2, then the numeric entry.
  for (QAction* entry : mimic_entries_) {
    board_menu_->insertAction(before, entry);
    entry->setVisible(false);
  }
  // The mimic board may come or go with a new configuration.
  connect(device_menu_, &QMenu::aboutToShow, this, [this] { Update_Board_Menu(); });
}

// With no program attached the entries are hidden. It runs at the end of start-up and whenever the
// device menu opens, which is before the board submenu can be reached.
void TForm2_main::Update_Board_Menu() {
  const bool mimic = program_ && program_->Mimic_Board_Configured();
  for (QAction* a : mimic_entries_) a->setVisible(mimic);
}

void TForm2_main::Apply_Captions(const TCaptionStore& captions) {
  // An entry without a caption in the store keeps its present text. After a second call that may
  // be a caption from the first one, not the built-in text.
  for (const auto& [target, action] : captioned_)
    if (captions.Has(target)) action->setText(QString::fromStdString(captions.Get(target)));
  if (captions.Has("main.Label3")) label3_->setText(QString::fromStdString(captions.Get("main.Label3")));
  if (captions.Has("main.Button8")) button8_->setText(QString::fromStdString(captions.Get("main.Button8")));
  // Reaches the operator windows only once they have been created, while the converter window
  // exists from construction on.
  if (operator_windows_) operator_windows_->Apply_Captions(captions);
  converter_window_->Apply_Captions(captions);
}

void TForm2_main::Startup_Finished() {
  // Settles the mimic board's entries before the menu that holds them becomes visible.
  Update_Board_Menu();
  device_menu_->menuAction()->setVisible(true);
  state_menu_->menuAction()->setVisible(true);
  monitoring_menu_->menuAction()->setVisible(true);
  about_->setVisible(true);
}

void TForm2_main::Create_Operator_Windows() {
  // Does nothing without a program, and a repeated call keeps the existing windows. The beeper and
  // prompts are read in the next statement, so Attach and Use_Prompts have to come earlier.
  if (!program_ || operator_windows_) return;
  operator_windows_ = std::make_unique<TOperatorWindows>(*program_, beeper_, start_stop_, this, prompts_);
}

void TForm2_main::Show_Operator_Window(TOperatorWindow window) {
  // A request made before the windows exist is ignored, not remembered.
  if (operator_windows_) operator_windows_->Show(window);
}

// The picture and the text always change together, so the alarm row is either complete or empty.
void TForm2_main::Show_Connection_Alarm(bool on) {
  image1_->setVisible(on);
  label3_->setVisible(on);
}

void TForm2_main::Hide_Edit_Windows() {
  if (operator_windows_) operator_windows_->Hide_Edit_Windows();
}

void TForm2_main::Withdraw_Legacy_Transfers() {
  if (qb1_window_) qb1_window_->Model().Withdraw_Transfer();
}

// The exit is queued, so the caller finishes its work first and the event loop ends when it
// reaches the call.
void TForm2_main::Quit() {
  // Leaves the event loop without the window's close: a cancelled
  // automatic shutdown is not a normal shutdown. Nor are the other windows
  // asked: quit() would close each first, and one that refused (the
  // configurator with unsaved changes, headless with nobody to answer)
  // would keep the program running.
  QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void TForm2_main::closeEvent(QCloseEvent* event) {
  // Runs the program's own closing work before the close is accepted, and the close is never
  // refused. Quit ends the event loop without passing through here, so it does not call FormClose.
  if (program_) program_->FormClose();
  event->accept();
}

}  // namespace conc
