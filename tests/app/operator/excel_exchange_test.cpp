// The workbook exchange of the object table as the operator runs it: the
// start dialog, the progress window and the worker thread, on a real
// configuration folder. The worker is a real thread: these run under
// ThreadSanitizer.

#include "app/operator/excel_exchange_model.h"

#include <chrono>

#include "concentrator/config/config_tables.h"
#include "concentrator/config/object_excel.h"
#include "concentrator/config/object_table.h"
#include "platform/file_io.h"
#include "platform/gui_invoker.h"
#include "platform/xlsx_reader.h"
#include "platform/xlsx_writer.h"
#include "support/config_tables_fixture.h"
#include "window_fixture.h"

namespace conc {
namespace {

namespace fs = std::filesystem;
using platform::TXlsxCell;
using Result = TExcelDB::TResult;

// The test thread plays the GUI thread. What the worker posts waits in gui_ until the test runs
// the queue, so the end of an exchange is handled at a point the test chooses.
class ExcelExchangeTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Write_Objects(3);
    editor_ = std::make_unique<TObjectEditorModel>(Services());
    progress_ = std::make_unique<TExcelProgressModel>(Services(), *editor_, gui_);
  }
  void TearDown() override {
    // The order matters: dropping the progress model joins a worker that is still running, and
    // only then is the table's holder cleared. The holder is global, so an editor left open by one
    // test would otherwise still hold the table in the next.
    progress_.reset();
    Object_Table_Open = nullptr;
    WindowTest::TearDown();
  }

  // Replaces the whole Objektid table with ids 100, 200, 300 and so on; a count of 3 ends at 300,
  // so the id 7 that the import test uses is new to the table. A failed ASSERT here leaves only
  // this function, not the test that called it.
  void Write_Objects(int count) {
    std::vector<testing_support::Row> rows;
    for (int i = 1; i <= count; ++i)
      rows.push_back({{"MOOTMISE_ID", std::to_string(i * 100)}, {"TUUP", "AI"}, {"NIMI", "Objekt " + std::to_string(i)}});
    std::string error;
    ASSERT_TRUE(tools::Write_Configuration(
        testing_support::Table_Section("Objektid", testing_support::Objektid_Columns, rows), Configuration_Folder(),
        &error))
        << error;
  }
  fs::path Workbook() const { return Configuration_Folder() / "objects.xlsx"; }
  // The raw file is compared instead of parsed rows, so a change anywhere in the table file shows
  // up.
  std::string Db_Bytes() const { return platform::Read_File(Configuration_Folder() / "Objektid.DB").value_or(""); }

  // Runs the GUI side until the worker's end has been handled.
  void Run_Until_Ended() {
    // The limit turns a worker that never ends into a failed test instead of a hanging one.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Running() stays true until the worker's posted end has been handled on this thread, so the
    // loop has to run the queue; merely sleeping would wait until the limit.
    while (progress_->Running() && std::chrono::steady_clock::now() < limit)
      gui_.Run_Pending_For(std::chrono::milliseconds(20));
    ASSERT_FALSE(progress_->Running());
  }

  // Declared before the models and therefore destroyed after them, since the progress model is
  // built on this queue and on the editor.
  platform::Queued_Gui_Invoker gui_;
  std::unique_ptr<TObjectEditorModel> editor_;
  std::unique_ptr<TExcelProgressModel> progress_;
};

TEST_F(ExcelExchangeTest, ExportRunsInTheWorkerAndClosesTheWindowWhenDone) {
  // The editor is shown first so that it holds the table which the export is about to need.
  ASSERT_TRUE(editor_->FormShow());
  int changes = 0;
  progress_->On_Changed = [&] { ++changes; };
  ASSERT_TRUE(progress_->Start_Excel_Thread(Workbook(), false));
  EXPECT_FALSE(editor_->Shown());  // the editor let its table go
  EXPECT_TRUE(progress_->Shown());
  EXPECT_EQ(progress_->Label1(), "Export");
  // This holds even if the worker has already finished: the table is released when its end is
  // handled, and the queue has not been run yet.
  EXPECT_TRUE(Object_Table_Open);
  Run_Until_Ended();
  EXPECT_EQ(progress_->Last_Result(), Result::Done);
  EXPECT_FALSE(progress_->Shown());
  EXPECT_FALSE(Object_Table_Open);
  EXPECT_EQ(progress_->Position(), 3);
  EXPECT_EQ(progress_->Maximum(), 3);
  EXPECT_GE(changes, 3);
  EXPECT_TRUE(prompts_.messages.empty());
  std::string error;
  // Opening the result with the reader shows that a readable workbook was left, not just a file of
  // that name.
  auto reader = platform::TXlsxReader::Open_File(Workbook(), &error);
  ASSERT_TRUE(reader) << error;
}

TEST_F(ExcelExchangeTest, TheStartDialogImportsReplacingOrAppendingAndUnticksItsBox) {
  {
    std::string error;
    auto writer = platform::TXlsxWriter::Create(Workbook(), "Sheet1", &error);
    ASSERT_TRUE(writer) << error;
    // Every field named: replacing, the workbook is the whole table.
    std::vector<TXlsxCell> header;
    for (const std::string& field : testing_support::Column_Names(testing_support::Objektid_Columns))
      header.push_back(TXlsxCell::Of_Text(Translate_Name(field, TTranslate::To_English)));
    // The remaining cells stay as constructed. Only the key in column 0 and the text in column 8
    // are set, and these are the two the checks below read back.
    std::vector<TXlsxCell> row(header.size());
    row[0] = TXlsxCell::Of_Number(7);
    row[8] = TXlsxCell::Of_Text("Uus");
    ASSERT_TRUE(writer->Write_Row(header, &error) && writer->Write_Row(row, &error) && writer->Finish(&error)) << error;
  }
  struct Case {
    bool replace;
    int rows;
  };
  // Both cases start from ids 100, 200 and 300, and the workbook holds one row with id 7.
  // Appending gives 3 + 1 = 4 rows, replacing leaves 1. The replacing case runs last, and the
  // editor check after the loop relies on that.
  for (const Case c : {Case{false, 4}, Case{true, 1}}) {
    Write_Objects(3);
    TExcelStartModel start(*progress_);
    start.Open(Workbook());
    EXPECT_TRUE(start.Shown());
    start.Replace = c.replace;
    ASSERT_TRUE(start.Button1Click());
    EXPECT_FALSE(start.Shown());
    // The tick is cleared by the start itself, so a replacement has to be chosen anew each time
    // and cannot carry over to the next import.
    EXPECT_FALSE(start.Replace);
    EXPECT_EQ(progress_->Label1(), "Import");
    Run_Until_Ended();
    EXPECT_EQ(progress_->Last_Result(), Result::Done) << (prompts_.messages.empty() ? "" : prompts_.messages.back());
    auto table = platform::ParadoxTable::Open(Configuration_Folder(), "Objektid");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->Row_Count(), c.rows) << "replace " << c.replace;
    // The header lists the fields in table order, so column 8 of the workbook is also column 8 of
    // the table.
    EXPECT_EQ(table->Text(table->Find_Key(7), 8), "Uus");
  }
  // The editor reads the imported table when shown next.
  ASSERT_TRUE(editor_->FormShow());
  EXPECT_EQ(editor_->Grid().rowCount(), 1);

  TExcelStartModel start(*progress_);
  start.Open(Workbook());
  start.Replace = true;
  // The other button closes the dialog without starting a worker, and it clears the tick as well.
  start.Button2Click();
  EXPECT_FALSE(start.Shown());
  EXPECT_FALSE(start.Replace);
  EXPECT_FALSE(progress_->Running());
}

TEST_F(ExcelExchangeTest, AFailedImportIsShownTheWindowClosedAndTheTableKept) {
  const std::string before = Db_Bytes();
  // The file begins with the signature of a zip archive, but no archive follows, so the import
  // fails on reading the workbook and has no rows to store.
  ASSERT_TRUE(platform::Write_File_Atomically(Workbook(), std::string_view("PK\x03\x04 broken")));
  ASSERT_TRUE(progress_->Start_Excel_Thread(Workbook(), true, true));
  Run_Until_Ended();
  EXPECT_EQ(progress_->Last_Result(), Result::Failed);
  EXPECT_FALSE(progress_->Shown());
  EXPECT_FALSE(Object_Table_Open);
  ASSERT_EQ(prompts_.messages.size(), 1u);
  // Only the first line of the message is compared; the lines after it carry the details.
  EXPECT_EQ(prompts_.messages[0].substr(0, prompts_.messages[0].find('\n')), "Vale Faili nimi");
  EXPECT_EQ(Db_Bytes(), before);
}

TEST_F(ExcelExchangeTest, ReplacingByASheetWithoutObjectsIsRefusedAndTheTableKept) {
  {
    std::string error;
    auto writer = platform::TXlsxWriter::Create(Workbook(), "Sheet1", &error);
    ASSERT_TRUE(writer) << error;
    // A header with no row under it. Replacing by it would leave the object table empty, which is
    // why the import has to fail.
    const std::vector<TXlsxCell> header = {TXlsxCell::Of_Text("ID"), TXlsxCell::Of_Text("NAME")};
    ASSERT_TRUE(writer->Write_Row(header, &error) && writer->Finish(&error)) << error;
  }
  const std::string before = Db_Bytes();
  TExcelStartModel start(*progress_);
  start.Open(Workbook());
  start.Replace = true;
  ASSERT_TRUE(start.Button1Click());
  Run_Until_Ended();
  EXPECT_EQ(progress_->Last_Result(), Result::Failed);
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].substr(0, prompts_.messages[0].find('\n')), "cell[2,1] in bad format");
  EXPECT_NE(prompts_.messages[0].find("holds no object"), std::string::npos) << prompts_.messages[0];
  EXPECT_EQ(Db_Bytes(), before);
}

TEST_F(ExcelExchangeTest, ATableThatCannotBeOpenedIsNoDatabaseConnection) {
  // Without its file the table cannot be opened, so the start fails on the calling thread. No
  // worker runs, and the message is there without running the queue.
  fs::remove(Configuration_Folder() / "Objektid.DB");
  EXPECT_FALSE(progress_->Start_Excel_Thread(Workbook(), false));
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0].substr(0, prompts_.messages[0].find('\n')), "Can't establish database connection");
  EXPECT_FALSE(progress_->Shown());
  EXPECT_FALSE(Object_Table_Open);
}

TEST_F(ExcelExchangeTest, CancelFromTheWindowStopsTheWorkerAndStoresNothing) {
  // The table is large so that the worker is still busy when the cancel arrives.
  Write_Objects(20000);
  // A complete export comes first. It gives the cancelled import a valid workbook to read, and its
  // bytes are what the cancelled export must leave in place.
  ASSERT_TRUE(progress_->Start_Excel_Thread(Workbook(), false));
  Run_Until_Ended();
  ASSERT_EQ(progress_->Last_Result(), Result::Done);
  const std::string workbook = platform::Read_File(Workbook()).value_or("");
  Write_Objects(20000);
  const std::string before = Db_Bytes();

  for (const bool import : {true, false}) {
    ASSERT_TRUE(progress_->Start_Excel_Thread(Workbook(), import, true));
    // The first progress step reaches the window, then the person cancels.
    while (progress_->Running() && progress_->Maximum() == 10000) gui_.Run_Pending_For(std::chrono::milliseconds(1));
    // The click only asks the worker to stop. Its end still has to come through the queue before
    // the result can be read.
    progress_->Button1Click();
    Run_Until_Ended();
    EXPECT_EQ(progress_->Last_Result(), Result::Cancelled) << "import " << import;
    EXPECT_FALSE(progress_->Shown());
    EXPECT_EQ(Db_Bytes(), before);
    // Compared inside EXPECT_TRUE, a difference prints the short message instead of two whole
    // workbooks.
    EXPECT_TRUE(platform::Read_File(Workbook()).value_or("") == workbook) << "the workbook was rewritten";
  }
  EXPECT_TRUE(prompts_.messages.empty());
}

TEST_F(ExcelExchangeTest, AWindowClosedWhileTheWorkerRunsJoinsIt) {
  Write_Objects(5000);
  ASSERT_TRUE(progress_->Start_Excel_Thread(Workbook(), false));
  // The queue has not been run since the start, so no end was handled. The destructor itself has
  // to wait for the thread and release the table.
  progress_.reset();
  EXPECT_FALSE(Object_Table_Open);
  gui_.Run_Pending();  // the worker's last posts find no window
}

// A write-back that finds the object table held writes nothing and says
// who holds it. At the program's stop that is where its failure line points
// ("the lines before say why"): the stop comes after the window's loop has
// ended, so an exchange's end is never handled and the table stays held.
enum class THolder { Workbook_Export, Workbook_Import, Object_Editor };

// The name becomes the last part of the test's name; said is the holder as the log line words it.
struct HeldTableCase {
  const char* name;
  THolder holder;
  const char* said;
};

class HeldTableTest : public ExcelExchangeTest, public ::testing::WithParamInterface<HeldTableCase> {};

TEST_P(HeldTableTest, AWriteBackWritesNothingAndSaysWhoHoldsTheTable) {
  const HeldTableCase& c = GetParam();
  switch (c.holder) {
    case THolder::Workbook_Export: ASSERT_TRUE(progress_->Start_Excel_Thread(Workbook(), false)); break;
    case THolder::Workbook_Import:
      // An import that fails cannot change the table, so the bytes read below stay comparable
      // while the worker runs.
      ASSERT_TRUE(platform::Write_File_Atomically(Workbook(), std::string_view("PK\x03\x04 broken")));
      ASSERT_TRUE(progress_->Start_Excel_Thread(Workbook(), true, true));
      break;
    case THolder::Object_Editor: ASSERT_TRUE(editor_->FormShow()); break;
  }
  const std::string before = Db_Bytes();
  // The queue is left alone until after this call, so an exchange still holds the table even when
  // its worker is already done.
  EXPECT_FALSE(Write_Back_Objects());
  EXPECT_TRUE(Logged(std::string("table Objektid: object values not written back: ") + c.said + " holds the table"))
      << Log();
  EXPECT_EQ(Db_Bytes(), before);
  // With the editor as holder there is no worker to wait for.
  if (progress_->Running()) Run_Until_Ended();
}

INSTANTIATE_TEST_SUITE_P(
    Holders, HeldTableTest,
    ::testing::Values(HeldTableCase{"WorkbookExport", THolder::Workbook_Export, "a workbook export of the objects"},
                      HeldTableCase{"WorkbookImport", THolder::Workbook_Import, "a workbook import of the objects"},
                      HeldTableCase{"ObjectEditor", THolder::Object_Editor, "the object editor"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace conc
