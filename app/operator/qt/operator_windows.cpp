/*
 * Creates the operator's models and windows, keeps them for the life of the program's user
 * interface and carries out requests that span several of them. Each model gets a bundle of
 * services that includes this object, through which models can ask for other windows to be shown
 * or hidden. Windows hold references to their models, so each model is built first. Exchanges with
 * CSV files run to their end inside the call, while workbook exchanges are handed to the progress
 * model.
 */
#include "app/operator/qt/operator_windows.h"

#include <QFileDialog>
#include <QLocale>
#include <optional>

#include "app/concentrator_program.h"
#include "app/operator/window_captions.h"

namespace conc {

namespace {

// The file of an open dialog (an existing file) or a save dialog (which
// asks before an existing file is overwritten); nullopt when cancelled.
std::optional<std::filesystem::path> Choose_File(QWidget* parent, const QString& filter, const QString& suffix,
                                                 bool open) {
  QFileDialog dialog(parent, QString(), QString(), filter);
  // A name typed without an ending gets this one: "objects" is saved as "objects.csv" when the
  // suffix is "csv".
  dialog.setDefaultSuffix(suffix);
  if (open) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

}  // namespace

// A browser passed in is used as it is; otherwise one is made and owned here. The initialiser of
// opc_browser_ reads own_opc_browser_, so own_opc_browser_ has to be declared before it in the
// class.
TOperatorWindows::TOperatorWindows(TConcentratorProgram& program, platform::Beeper* beeper,
                                   TIec104StartStopWindow* start_stop, QWidget* parent,
                                   platform::User_Prompts* prompts, platform::Opc_Item_Browser* opc_browser)
    : program_(program),
      beeper_(beeper),
      decimal_separator_(QLocale().decimalPoint().at(0).toLatin1()),
      test_prompts_(prompts),
      own_opc_browser_(opc_browser ? nullptr : platform::Make_Opc_Item_Browser()),
      opc_browser_(opc_browser ? opc_browser : own_opc_browser_.get()) {
  // toLatin1() gives 0 for a separator outside Latin-1, while a comma stays a comma. This has to
  // come before the first Services() call, which copies the value.
  if (decimal_separator_ == 0) decimal_separator_ = '.';
  iec_model_ = std::make_shared<TIecObjectsModel>(Services(nullptr));
  iec_objects_ = std::make_unique<TIecObjectsWindow>(*iec_model_, parent);
  device_model_ = std::make_unique<TDeviceStateModel>(Services(nullptr));
  device_state_ = std::make_unique<TDeviceStateWindow>(*device_model_, start_stop, parent);
  sarvo_objects_model_ = std::make_unique<TSarvoObjectsModel>(Services(nullptr));
  sarvo_objects_ = std::make_unique<TSarvoObjectsWindow>(*sarvo_objects_model_, parent);
  TQtUserPrompts* qt = nullptr;
  // The model needs its prompts when it is built, but the window that should be their parent needs
  // the model. The prompts therefore start without a parent and get it once the window exists. The
  // same order repeats for the editors and the progress window.
  sarvo_events_model_ = std::make_unique<TSarvoEventsModel>(Services(Window_Prompts(&qt)));
  sarvo_events_ = std::make_unique<TSarvoEventsWindow>(*sarvo_events_model_, parent);
  if (qt) qt->Set_Parent(sarvo_events_.get());
  upper_model_ = std::make_unique<TUpperChannelsModel>(Services(nullptr));
  upper_channels_ = std::make_unique<TUpperChannelsWindow>(*upper_model_, parent);

  channel_editor_model_ = std::make_unique<TChannelEditorModel>(Services(Window_Prompts(&qt)));
  channel_editor_ = std::make_unique<TForm1>(*channel_editor_model_, parent);
  if (qt) qt->Set_Parent(channel_editor_.get());
  object_editor_model_ = std::make_unique<TObjectEditorModel>(Services(Window_Prompts(&qt)));
  object_editor_ = std::make_unique<TForm7_object_config>(*object_editor_model_, parent);
  if (qt) qt->Set_Parent(object_editor_.get());
  control_model_ = std::make_unique<TControlWindowModel>(Services(nullptr));
  control_ = std::make_unique<TForm16_juhtimine>(*control_model_, parent);
  numeric_board_model_ = std::make_unique<TNumericBoardModel>();
  numeric_board_ = std::make_unique<TNum_Brd_Form>(*numeric_board_model_, parent);
  reset_model_ = std::make_unique<TResetControllerModel>();
  reset_ = std::make_unique<TForm9_reset_controller>(*reset_model_, parent);
  about_ = std::make_unique<TForm10_about>(parent);
  // Takes the object editor's model by reference, so that model must exist by now; the start model
  // below in turn takes this one.
  excel_progress_model_ =
      std::make_unique<TExcelProgressModel>(Services(Window_Prompts(&qt)), *object_editor_model_, gui_);
  excel_d_ = std::make_unique<TExcelD>(*excel_progress_model_, parent);
  if (qt) qt->Set_Parent(excel_d_.get());
  excel_start_model_ = std::make_unique<TExcelStartModel>(*excel_progress_model_);
  excel_d_pre_ = std::make_unique<TExcelD_pre>(*excel_start_model_, parent);
  Connect_Change_Counter_Reset(program_, iec_model_);
}

// The explicit reset destroys the progress model first, whatever the order of the members. Its
// window and the start model still hold references to it afterwards, so their destructors must not
// use it.
TOperatorWindows::~TOperatorWindows() {
  // A running exchange ends before the windows and models it reports to.
  excel_progress_model_.reset();
}

// Returns the prompts given for tests when there are any and leaves *qt null, which tells the
// caller that no parent needs setting. Otherwise each call makes a new object. The list holds
// pointers, so earlier results stay valid when it grows.
platform::User_Prompts* TOperatorWindows::Window_Prompts(TQtUserPrompts** qt) {
  *qt = nullptr;
  if (test_prompts_) return test_prompts_;
  window_prompts_.push_back(std::make_unique<TQtUserPrompts>(nullptr));
  *qt = window_prompts_.back().get();
  return *qt;
}

// Called while the constructor is still building windows, so a model may store Editors but must
// not call it from its own constructor. Prompts is null for the models that are built with
// Services(nullptr).
TWindowServices TOperatorWindows::Services(platform::User_Prompts* prompts) {
  TWindowServices s{program_};
  s.Beeper = beeper_;
  s.Prompts = prompts;
  s.Editors = this;
  s.Decimal_Separator = decimal_separator_;
  s.Opc_Browser = opc_browser_;
  return s;
}

// The control window and the two Excel windows are not reachable here; they have their own ways of
// opening.
QWidget* TOperatorWindows::Window(TOperatorWindow window) {
  switch (window) {
    case TOperatorWindow::Iec_Objects: return iec_objects_.get();
    case TOperatorWindow::Device_State: return device_state_.get();
    case TOperatorWindow::Sarvo_Objects: return sarvo_objects_.get();
    case TOperatorWindow::Sarvo_Events: return sarvo_events_.get();
    case TOperatorWindow::Upper_Channels: return upper_channels_.get();
    case TOperatorWindow::Channel_Editor: return channel_editor_.get();
    case TOperatorWindow::Object_Editor: return object_editor_.get();
    case TOperatorWindow::Numeric_Board: return numeric_board_.get();
    case TOperatorWindow::Reset_Controller: return reset_.get();
    case TOperatorWindow::About: return about_.get();
  }
  return nullptr;
}

void TOperatorWindows::Show(TOperatorWindow window) {
  QWidget* w = Window(window);
  w->show();
  w->raise();
  w->activateWindow();
}

void TOperatorWindows::Apply_Captions(const TCaptionStore& captions) {
  // The qualification is needed because the member function of the same name hides the free
  // functions.
  conc::Apply_Captions(captions, *device_model_);
  conc::Apply_Captions(captions, *upper_model_);
  conc::Apply_Captions(captions, *sarvo_objects_model_);
  conc::Apply_Captions(captions, *iec_model_);
  conc::Apply_Captions(captions, *sarvo_events_model_);
  conc::Apply_Captions(captions, *channel_editor_model_);
  conc::Apply_Captions(captions, *object_editor_model_);
  const std::pair<TWindowFrame*, const char*> windows[] = {
      {device_state_.get(), "device_state"},     {upper_channels_.get(), "upper_channels"},
      {sarvo_objects_.get(), "sarvo_objects"},   {iec_objects_.get(), "iec_objects"},
      {sarvo_events_.get(), "sarvo_events"},     {channel_editor_.get(), "table_editor"},
      {object_editor_.get(), "object_editor"},   {reset_.get(), "controller_reset"},
      {about_.get(), "about"},                   {control_.get(), "control"}};
  // Names such as Button1 occur in several windows, so each window looks up its captions under its
  // own prefix.
  for (const auto& [window, prefix] : windows) window->Apply_Window_Captions(captions, prefix);
}

// The editors go through Hide_Automatically so that typed cells are committed and tables released
// first; the three list windows are simply hidden.
void TOperatorWindows::Hide_Edit_Windows() {
  channel_editor_->Hide_Automatically();
  object_editor_->Hide_Automatically();
  for (TOperatorWindow w : {TOperatorWindow::Iec_Objects, TOperatorWindow::Sarvo_Objects, TOperatorWindow::Sarvo_Events})
    Window(w)->hide();
}

void TOperatorWindows::Show_Control_Window(const std::string& id, const std::string& name, TControlColour colour) {
  control_->Show_Object(id, name, colour);
}

void TOperatorWindows::Hide_Control_Window() { control_->hide(); }

void TOperatorWindows::Hide_Object_Editor() { object_editor_->Hide_Automatically(); }

// Asks for a file, runs one exchange to its end and then closes the editor of the table concerned.
// Cancelling the file dialog leaves everything as it was.
void TOperatorWindows::Run_Csv(TCsvEntry entry, TCsvTable table) {
  QWidget* parent = Window(TOperatorWindow::Iec_Objects)->parentWidget();
  const auto chosen =
      Choose_File(parent, QStringLiteral("CSV file (*.csv)"), QStringLiteral("csv"), entry == TCsvEntry::Import);
  if (!chosen) return;
  const std::filesystem::path& file = *chosen;

  // Declared before the exchange, so the prompts outlive the object that uses them.
  std::unique_ptr<TQtUserPrompts> own_prompts;
  platform::User_Prompts* prompts = test_prompts_;
  if (!prompts) {
    own_prompts = std::make_unique<TQtUserPrompts>(parent);
    prompts = own_prompts.get();
  }
  TTableExchange exchange(Services(prompts), *channel_editor_model_, *object_editor_model_);
  bool done = false;
  switch (entry) {
    case TCsvEntry::Export: done = exchange.Export_Csv(table, file); break;
    // This entry passes no table on, but the table argument still chooses which editor is hidden
    // below.
    case TCsvEntry::Elcom_Export: done = exchange.Export_Elcom_Csv(file); break;
    case TCsvEntry::Import: done = exchange.Import_Csv(table, file); break;
  }
  // An editor whose record could not be posted stays for the person to
  // correct it.
  if (!done && (table == TCsvTable::Objects ? object_editor_model_->Shown() : channel_editor_model_->Shown())) return;
  // Reached after a success, and after a failure when the editor was not open. A failed import of
  // objects with the object editor open has already returned above.
  if (table == TCsvTable::Objects)
    object_editor_->Hide_Automatically();
  else
    channel_editor_->Hide_Automatically();
}

void TOperatorWindows::Run_Excel(bool import) {
  // Workbooks are written as .xlsx; the older .xls are read too.
  const auto chosen = Choose_File(Window(TOperatorWindow::Iec_Objects)->parentWidget(),
                                  import ? QStringLiteral("Excel workbook (*.xlsx *.xls)")
                                         : QStringLiteral("Excel workbook (*.xlsx)"),
                                  QStringLiteral("xlsx"), import);
  if (!chosen) return;
  const std::filesystem::path& file = *chosen;
  // An import does not start yet: the file is given to the start model and the dialog asks whether
  // to replace or append. An export has nothing to ask and starts at once.
  if (import) {
    excel_start_model_->Open(file);
    excel_d_pre_->Open();
  } else {
    excel_progress_model_->Start_Excel_Thread(file, false);
  }
}

}  // namespace conc
