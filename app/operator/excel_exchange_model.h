#pragma once
// The object table's exchange with a workbook, as the operator runs it:
//   TExcelD_pre ("Excel"): asks whether the object table is to be replaced
//     ("Replace object table", "(otherwise append  objects)") and starts
//     an import ("Import") or not ("Cancel");
//   TExcelD ("ExcelD"): says "Import" or "Export", shows the progress and
//     offers "Cancel" while the worker thread (TEThread) runs the exchange.
// Before the worker starts, the object editor posts the record being typed
// and lets its table go, the object write-back is waited for and the
// object table is held (Object_Table_Open) until the worker has ended, so
// that nothing else writes Objektid meanwhile; the editor reads the file
// again when it is shown next. The worker has the table to itself; it
// hands its progress (at most every 100 ms) and its end to the GUI thread,
// which joins it, closes the progress window and shows any failure.
//
// GUI thread only, except where said.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/operator/object_editor_model.h"
#include "app/operator/window_services.h"
#include "concentrator/config/object_excel.h"
#include "platform/gui_invoker.h"
#include "platform/paradox_table.h"

namespace conc {

// TExcelD, with the worker it starts.
class TExcelProgressModel {
 public:
  TExcelProgressModel(TWindowServices services, TObjectEditorModel& objects, platform::Gui_Invoker& gui);
  // A running exchange is cancelled and joined.
  ~TExcelProgressModel();
  TExcelProgressModel(const TExcelProgressModel&) = delete;
  TExcelProgressModel& operator=(const TExcelProgressModel&) = delete;

  // Starts an import (`import`) or export of Objektid with workbook
  // `file` and shows the window. False, with the failure shown, when the
  // object editor keeps its table (a record the person must correct), the
  // table cannot be opened ("Can't establish database connection") or an
  // exchange is already running.
  bool Start_Excel_Thread(const std::filesystem::path& file, bool import, bool replace = false);
  // "Cancel": the worker stops at its next row and nothing is stored.
  void Button1Click() { Excel_Cancel = 1; }

  bool Shown() const { return shown_; }
  bool Running() const { return worker_.joinable(); }
  const std::string& Label1() const { return label_; }
  int Position() const { return position_; }
  int Maximum() const { return maximum_; }
  // The result of the last exchange that ended.
  std::optional<TExcelDB::TResult> Last_Result() const { return last_result_; }

  // Told when the window is shown or closed, or the progress moved.
  std::function<void()> On_Changed;

 private:
  void Progress(int position, int maximum);
  void Finished(TExcelDB::TResult result, const std::string& message);
  void Changed() const {
    if (On_Changed) On_Changed();
  }

  TWindowServices services_;
  TObjectEditorModel& objects_;
  platform::Gui_Invoker& gui_;
  // Calls posted by the worker reach the model only while it lives.
  std::shared_ptr<TExcelProgressModel*> self_;
  std::optional<platform::ParadoxTable> table_;  // the worker's while it runs
  std::jthread worker_;
  bool shown_ = false;
  std::string label_;
  int position_ = 1;
  int maximum_ = 10000;
  std::optional<TExcelDB::TResult> last_result_;
};

// TExcelD_pre.
class TExcelStartModel {
 public:
  explicit TExcelStartModel(TExcelProgressModel& progress) : progress_(progress) {}

  // Shown for the workbook the operator chose.
  void Open(const std::filesystem::path& file) {
    file_ = file;
    shown_ = true;
  }
  bool Shown() const { return shown_; }
  const std::filesystem::path& File() const { return file_; }
  // "Replace object table".
  bool Replace = false;
  // "Import": starts the import, unticks the box and closes.
  bool Button1Click();
  // "Cancel": unticks the box and closes.
  void Button2Click() {
    Replace = false;
    shown_ = false;
  }

 private:
  TExcelProgressModel& progress_;
  std::filesystem::path file_;
  bool shown_ = false;
};

}  // namespace conc
