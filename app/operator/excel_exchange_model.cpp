/*
 * Runs one workbook exchange at a time on a worker thread and brings its progress and result to
 * the GUI thread through posted calls. Start_Excel_Thread frees and opens the table, marks it held
 * and starts the worker; Finished joins the worker before it closes the table and lifts the hold.
 * A joinable worker_ is the sign that an exchange is running.
 */
#include "app/operator/excel_exchange_model.h"

#include <chrono>
#include <exception>

#include "app/concentrator_program.h"
#include "concentrator/config/config_tables.h"
#include "concentrator/config/object_table.h"
#include "platform/clock.h"

namespace conc {

namespace {
constexpr auto Progress_Interval = std::chrono::milliseconds(100);
}

TExcelProgressModel::TExcelProgressModel(TWindowServices services, TObjectEditorModel& objects,
                                         platform::Gui_Invoker& gui)
    : services_(services), objects_(objects), gui_(gui), self_(std::make_shared<TExcelProgressModel*>(this)) {}

TExcelProgressModel::~TExcelProgressModel() {
  self_.reset();  // what the worker posts from now on finds no model
  // With self_ gone Finished can no longer run, so the join and the lifting of the hold are done
  // here.
  if (worker_.joinable()) {
    Excel_Cancel = 1;
    worker_.join();
    Object_Table_Open = nullptr;
  }
}

bool TExcelProgressModel::Start_Excel_Thread(const std::filesystem::path& file, bool import, bool replace) {
  // The worker stays joinable after its function has returned, so a new start is refused until
  // Finished has joined it.
  if (worker_.joinable()) return false;
  // The editor posts what is being typed and lets its table go; a failure
  // there the person must see to first.
  if (!objects_.FormHide(TParadoxTableModel::TRelease::By_Operator)) return false;
  if (!services_.Program.Await_Write_Back()) {
    if (services_.Prompts) services_.Prompts->Show_Message(Write_Back_Held_Message);
    return false;
  }
  std::string error;
  table_ = platform::ParadoxTable::Open(Configuration_Folder(), "Objektid", &error);
  if (!table_) {
    if (services_.Prompts) services_.Prompts->Show_Message("Can't establish database connection\n" + error);
    return false;
  }
  Object_Table_Open = import ? "a workbook import of the objects" : "a workbook export of the objects";
  label_ = import ? "Import" : "Export";
  position_ = 1;
  maximum_ = 10000;
  shown_ = true;
  Changed();

  // Made here so that the cancel request is cleared before the window can
  // set it.
  auto db = std::make_shared<TExcelDB>(*table_, services_.Decimal_Separator);
  std::weak_ptr<TExcelProgressModel*> self = self_;
  platform::Gui_Invoker& gui = gui_;
  worker_ = std::jthread([db, self, &gui, file, import, replace] {
    // Starting one interval back lets the first report through. With reports at 0, 40 and 100 ms
    // the second is dropped; one with position equal to maximum always passes.
    auto last = platform::Current_Clock().Now_Steady() - Progress_Interval;
    const auto progress = [&](int position, int maximum) {
      const auto now = platform::Current_Clock().Now_Steady();
      if (now - last < Progress_Interval && position != maximum) return;
      last = now;
      gui.Post([self, position, maximum] {
        // The lock is taken on the GUI thread, where the model is also destroyed, so the model
        // cannot vanish during the call.
        if (auto model = self.lock()) (*model)->Progress(position, maximum);
      });
    };
    TExcelDB::TResult result = TExcelDB::TResult::Failed;
    std::string message;
    try {
      result = import ? db->Import_Table(file, replace, progress, &message) : db->Export_Table(file, progress, &message);
    } catch (const std::exception& e) {
      // Nothing ends the worker unreported.
      result = TExcelDB::TResult::Failed;
      message = std::string(import ? "Vale Faili nimi\n" : "Error with excel\n") + e.what();
    }
    gui.Post([self, result, message] {
      if (auto model = self.lock()) (*model)->Finished(result, message);
    });
  });
  return true;
}

void TExcelProgressModel::Progress(int position, int maximum) {
  position_ = position;
  maximum_ = maximum;
  Changed();
}

void TExcelProgressModel::Finished(TExcelDB::TResult result, const std::string& message) {
  // The worker posts this call as its last step and may still be returning, so it is joined before
  // its table is closed.
  if (worker_.joinable()) worker_.join();
  table_.reset();
  Object_Table_Open = nullptr;
  last_result_ = result;
  shown_ = false;
  Changed();
  if (result == TExcelDB::TResult::Failed && services_.Prompts) services_.Prompts->Show_Message(message);
}

bool TExcelStartModel::Button1Click() {
  // The tick is copied before it is cleared, so it counts for this import alone, even when the
  // start is refused.
  const bool replace = Replace;
  Replace = false;
  shown_ = false;
  return progress_.Start_Excel_Thread(file_, true, replace);
}

}  // namespace conc
