// The table editors on real configuration folders (tables built by
// make_config, and tables rewritten by pxlib as other tools leave them):
// every step is checked in the .DB file read back from disk.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/operator/channel_editor_model.h"
#include "app/operator/object_editor_model.h"
#include "app/operator/table_exchange.h"
#include "concentrator/config/config_tables.h"
#include "concentrator/config/object_table.h"
#include "platform/file_io.h"
#include "setup/formats/csv_format.h"
#include "setup/front_end/configuration_files.h"
#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/setup_data.h"
#include "support/config_tables_fixture.h"
#include "support/pxlib_tables.h"
#include "window_fixture.h"

namespace conc {
namespace {

namespace fs = std::filesystem;
using testing_support::Row;
using R = TParadoxTableModel::TRelease;
using S = TParadoxTableModel::TState;

// Drives the object editor, the channel editor and the CSV exchange against real table files,
// comparing what the grid shows with what a fresh read of the file returns. A typical test shows
// an editor on the tables written by SetUp, types into its grid with Set_Cell, and causes a post
// directly, by moving the cursor, by inserting or by hiding the editor. While the object editor is
// shown, the global Object_Table_Open is set; hiding it or running an exchange clears it again, so
// that another user can take the table. Messages and questions land in prompts_, where a test can
// also see that none appeared.
std::vector<Row> Objects_Rows() {
  auto object = [](const char* id, const char* name, const char* min, const char* max) {
    // The id doubles as AT_OBJ. YT_KONTR_2 and GRUPI_ID are filled in because one is copied into a
    // similar record and the other is not.
    return Row{{"MOOTMISE_ID", id},  {"TUUP", "AI"},      {"AT_KONTR", "1"},    {"AT_OBJ", id},
               {"KONV_TUUP", "IEC->IEC"}, {"NIMI", name}, {"MIN_MAST_V", min},  {"MAX_MAST_V", max},
               {"YHIK", "kV"},       {"GRUPI_ID", "3"},    {"103_INF_NR", "2"}, {"YT_KONTR_2", "4"}};
  };
  // The three minimums differ on purpose: a zero, a negative number and an empty field.
  return {object("100", "Voltage", "0", "100"), object("200", "Current", "-5", "5"),
          object("300", "Power", "", "1000")};
}

// A row's field of a table read back from disk.
std::optional<std::string> On_Disk(const std::string& table, double key, const std::string& field) {
  // Opens the table anew on each call, so an edit that lives only in an editor's copy is not seen.
  // A missing table or row gives nullopt, an empty field gives "<null>". Numbers come back as
  // std::to_string writes them, 7.5 as "7.500000", so expected values are built the same way. The
  // field must exist, since its column is used as an index.
  auto t = platform::ParadoxTable::Open(Configuration_Folder(), table);
  if (!t) return std::nullopt;
  const int row = t->Find_Key(key);
  if (row < 0) return std::nullopt;
  const int col = t->Column(field);
  if (t->Fields()[static_cast<size_t>(col)].type == platform::ParadoxFieldType::Alpha)
    return t->Text(row, col).value_or("<null>");
  const auto v = t->Number(row, col);
  return v ? std::to_string(*v) : "<null>";
}

// -1 tells a table that cannot be opened from one with no rows.
int Rows_On_Disk(const std::string& table) {
  auto t = platform::ParadoxTable::Open(Configuration_Folder(), table);
  return t ? t->Row_Count() : -1;
}

// Whole-file snapshot for checks that nothing was written; a file that vanished gives a text that
// differs from the earlier contents.
std::string File_Bytes(const std::string& table) {
  return platform::Read_File(Configuration_Folder() / (table + ".DB")).value_or("<missing>");
}

// Base of the editor tests: each one starts with freshly written tables holding objects 100, 200
// and 300, without the ELCOM_USE column.
class TableEditorsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Write_Tables(testing_support::Objektid_Columns);
  }
  void TearDown() override {
    // A failed assertion can end a test while the table is still marked as held; cleared here, the
    // mark does not reach the next test.
    Object_Table_Open = nullptr;
    WindowTest::TearDown();
  }

  // Can be called again within a test to replace the tables, for instance with an extra object
  // column; no editor should be open on them then. A failed ASSERT in here leaves only this
  // function, not the calling test.
  void Write_Tables(const std::string& object_columns, const std::vector<Row>& objects = Objects_Rows()) {
    // Channel 2 names an OPC server in its comment, and controller 2 below belongs to it; the
    // browsing tests build on this pair.
    const std::vector<Row> kanal = {{{"KANAL", "1"}, {"PROTOKOLL", "iec"}, {"PORT", "1"}, {"TOOS_J_E", "J"}},
                                    {{"KANAL", "2"}, {"PROTOKOLL", "opc"}, {"KOMMENTAAR", "Vendor.Server.1"}}};
    const std::vector<Row> kontr = {{{"KONTR", "1"}, {"KANAL", "1"}, {"PROT_VER", "101"}},
                                    {{"KONTR", "2"}, {"KANAL", "2"}, {"PROT_VER", "0"}}};
    const std::string text =
        testing_support::Table_Section("Ylem_kanal", testing_support::Ylem_Kanal_Columns, {}) +
        testing_support::Table_Section("Kanal", testing_support::Kanal_Columns, kanal) +
        testing_support::Table_Section("Kontr", testing_support::Kontr_Columns, kontr) +
        testing_support::Table_Section("Objektid", object_columns, objects);
    std::string error;
    ASSERT_TRUE(tools::Write_Configuration(text, Configuration_Folder(), &error)) << error;
  }

  // The object editor, shown.
  std::unique_ptr<TObjectEditorModel> Object_Editor() {
    auto m = std::make_unique<TObjectEditorModel>(Services());
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(m->FormShow());
    return m;
  }
  // Looks the column up by field name, so that the tests do not depend on the grid's column order.
  static int Col(TParadoxTableModel& grid, const char* field) { return grid.Column_Of_Field(field); }
};

TEST_F(TableEditorsTest, AnEditedRecordIsPostedWhenTheCursorLeavesAndTheFileHoldsIt) {
  auto editor = Object_Editor();
  TParadoxTableModel& g = editor->Grid();
  EXPECT_TRUE(Object_Table_Open);
  ASSERT_EQ(g.rowCount(), 3);
  EXPECT_EQ(g.Cell_Text(1, Col(g, "MIN_MAST_V")), "-5");
  ASSERT_TRUE(g.Set_Cell(1, Col(g, "NIMI"), "Current L1"));
  ASSERT_TRUE(g.Set_Cell(1, Col(g, "MAX_MAST_V"), "7,5"));  // the program locale's comma
  EXPECT_EQ(g.State(), S::Edit);
  // Still the old name: the edit stays in the grid until the record is posted.
  EXPECT_EQ(On_Disk("Objektid", 200, "NIMI"), "Current");
  // Leaving the row is what posts it; no explicit Post is called in this test.
  ASSERT_TRUE(g.Next());
  EXPECT_EQ(g.State(), S::Browse);
  EXPECT_EQ(On_Disk("Objektid", 200, "NIMI"), "Current L1");
  // The typed "7,5" was stored as the number 7.5, not as text.
  EXPECT_EQ(On_Disk("Objektid", 200, "MAX_MAST_V"), std::to_string(7.5));
  EXPECT_EQ(g.Cursor(), 2);
  EXPECT_TRUE(prompts_.messages.empty());
  ASSERT_TRUE(editor->FormHide(R::By_Operator));
  EXPECT_FALSE(Object_Table_Open);
}

TEST_F(TableEditorsTest, AChangedKeyMovesTheRecordToItsPlaceAndTheCursorFollows) {
  auto editor = Object_Editor();
  TParadoxTableModel& g = editor->Grid();
  ASSERT_TRUE(g.Set_Cell(0, Col(g, "MOOTMISE_ID"), "250"));
  ASSERT_TRUE(g.Post());
  // The ids are now 200, 250 and 300, so the record moved from row 0 to row 1 and took the cursor
  // along.
  EXPECT_EQ(g.Cursor(), 1);
  EXPECT_EQ(g.Cell_Text(1, Col(g, "NIMI")), "Voltage");
  EXPECT_EQ(On_Disk("Objektid", 250, "NIMI"), "Voltage");
  // The old key is gone: the record was moved, not copied.
  EXPECT_EQ(On_Disk("Objektid", 100, "NIMI"), std::nullopt);
}

TEST_F(TableEditorsTest, ADuplicateIdIsRefusedAndTheTypedRecordAndTheFileStay) {
  auto editor = Object_Editor();
  TParadoxTableModel& g = editor->Grid();
  const std::string before = File_Bytes("Objektid");
  ASSERT_TRUE(g.Set_Cell(1, Col(g, "MOOTMISE_ID"), "100"));
  // The move needs a successful post first, so the key violation also keeps the cursor on the row.
  EXPECT_FALSE(g.Move_To(2));
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0], "Key violation: another row of Objektid has MOOTMISE_ID 100");
  EXPECT_EQ(g.Cursor(), 1);
  EXPECT_EQ(g.State(), S::Edit);
  EXPECT_EQ(g.Cell_Text(1, Col(g, "MOOTMISE_ID")), "100");
  EXPECT_EQ(File_Bytes("Objektid"), before);
  // Corrected, it goes in.
  ASSERT_TRUE(g.Set_Cell(1, Col(g, "MOOTMISE_ID"), "201"));
  EXPECT_TRUE(g.Move_To(2));
  EXPECT_EQ(On_Disk("Objektid", 201, "NIMI"), "Current");
  // Still three rows: 201 took the place of 200 instead of being added beside it.
  EXPECT_EQ(Rows_On_Disk("Objektid"), 3);
}

// One refused entry: the text typed into a field and the exact message expected for it. The name
// becomes the test's suffix.
struct BadCellCase {
  const char* name;
  const char* field;
  const char* typed;
  const char* message;
};

class BadCells : public TableEditorsTest, public testing::WithParamInterface<BadCellCase> {};

TEST_P(BadCells, AreRefusedWithTheReasonAndTheRecordKept) {
  auto editor = Object_Editor();
  TParadoxTableModel& g = editor->Grid();
  const std::string before = File_Bytes("Objektid");
  // Typing succeeds for each of these texts; the value is checked only when the record is posted.
  ASSERT_TRUE(g.Set_Cell(0, Col(g, GetParam().field), GetParam().typed));
  EXPECT_FALSE(g.Post());
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0], GetParam().message);
  EXPECT_EQ(g.State(), S::Edit);
  // The refused text stays in the cell as typed, so that the operator can correct it.
  EXPECT_EQ(g.Cell_Text(0, Col(g, GetParam().field)), GetParam().typed);
  EXPECT_EQ(File_Bytes("Objektid"), before);
}

// Each case breaks one rule of a field. 40000 exceeds 32767, the top of a 16-bit integer; "1.5"
// has a point where the locale wants a comma, while "1,5" is a proper number but not a whole one.
// "kWh/h" has 5 characters for a field of 4. The bytes CE A9 are the UTF-8 form of the Greek
// capital omega, which the table's code page lacks.
INSTANTIATE_TEST_SUITE_P(
    Table, BadCells,
    testing::Values(BadCellCase{"not_a_number", "MIN_MAST_V", "abc", "'abc' is not a valid value for field MIN_MAST_V"},
                    BadCellCase{"point_in_a_comma_locale", "MAX_MAST_V", "1.5",
                                "'1.5' is not a valid value for field MAX_MAST_V"},
                    BadCellCase{"beyond_small_integer", "AT_KONTR", "40000",
                                "40000 is out of the range of field AT_KONTR"},
                    BadCellCase{"fraction_in_whole_number", "YT_KONTR_1", "1,5",
                                "'1,5' is not a valid value for field YT_KONTR_1"},
                    BadCellCase{"too_long", "YHIK", "kWh/h", "Field YHIK holds at most 4 characters"},
                    BadCellCase{"not_in_code_page", "NIMI", "\xCE\xA9 meter",
                                "Field NIMI: the text cannot be written in the table's code page"},
                    BadCellCase{"empty_id", "MOOTMISE_ID", "", "Field MOOTMISE_ID must have a value"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TableEditorsTest, TheSimilarRecordCopiesTheIdAndLeavesZeroNumbersEmpty) {
  auto editor = Object_Editor();
  TParadoxTableModel& g = editor->Grid();
  ASSERT_TRUE(editor->Copy_Object_Record());  // from the first row: MIN 0, MAX 100
  EXPECT_EQ(g.State(), S::Insert);
  // The new record already counts as a grid row, although the file does not have it yet.
  EXPECT_EQ(g.rowCount(), 4);
  const int row = g.Cursor();
  EXPECT_EQ(g.Cell_Text(row, Col(g, "MOOTMISE_ID")), "100");
  // The original holds 0 here; the copy leaves the field empty, and it later reaches the file as
  // null, not as 0.
  EXPECT_EQ(g.Cell_Text(row, Col(g, "MIN_MAST_V")), "");
  EXPECT_EQ(g.Cell_Text(row, Col(g, "MAX_MAST_V")), "100");
  EXPECT_EQ(g.Cell_Text(row, Col(g, "103_INF_NR")), "2");
  EXPECT_EQ(g.Cell_Text(row, Col(g, "GRUPI_ID")), "");  // not copied
  // Posted unchanged, it collides with its original.
  EXPECT_FALSE(g.Post());
  // The copied id makes the first post fail on purpose: the operator has to give the new record
  // its own id.
  EXPECT_EQ(prompts_.messages.back(), "Key violation: another row of Objektid has MOOTMISE_ID 100");
  EXPECT_EQ(g.State(), S::Insert);
  ASSERT_TRUE(g.Set_Cell(row, Col(g, "MOOTMISE_ID"), "150"));
  ASSERT_TRUE(g.Post());
  EXPECT_EQ(Rows_On_Disk("Objektid"), 4);
  EXPECT_EQ(On_Disk("Objektid", 150, "NIMI"), "Voltage");
  EXPECT_EQ(On_Disk("Objektid", 150, "MIN_MAST_V"), "<null>");
  EXPECT_EQ(On_Disk("Objektid", 150, "MAX_MAST_V"), std::to_string(100.0));
  EXPECT_EQ(On_Disk("Objektid", 150, "YT_KONTR_2"), std::to_string(4.0));  // position 30: copied
  EXPECT_EQ(On_Disk("Objektid", 150, "GRUPI_ID"), "<null>");               // position 34: not
}

TEST_F(TableEditorsTest, F6PostsAnEditedRecordButNotAnInsertedOne) {
  auto editor = Object_Editor();
  TParadoxTableModel& g = editor->Grid();
  ASSERT_TRUE(g.Insert());
  ASSERT_TRUE(g.Set_Cell(g.Cursor(), Col(g, "MOOTMISE_ID"), "50"));
  // The editor's Post differs from the grid's: it refuses a record in the Insert state and leaves
  // it there unposted.
  EXPECT_FALSE(editor->Post());
  EXPECT_EQ(g.State(), S::Insert);
  EXPECT_EQ(Rows_On_Disk("Objektid"), 3);
  ASSERT_TRUE(g.Post());  // the navigator posts it
  EXPECT_EQ(Rows_On_Disk("Objektid"), 4);

  // With 50 added, the ids are 50, 100, 200 and 300, so row 2 is object 200.
  ASSERT_TRUE(g.Set_Cell(2, Col(g, "NIMI"), "Edited"));
  EXPECT_TRUE(editor->Post());
  EXPECT_EQ(On_Disk("Objektid", 200, "NIMI"), "Edited");
}

TEST_F(TableEditorsTest, AnInsertedRecordLeftEmptyIsDropped) {
  auto editor = Object_Editor();
  TParadoxTableModel& g = editor->Grid();
  ASSERT_TRUE(g.Move_To(1));
  ASSERT_TRUE(g.Insert());
  EXPECT_EQ(g.rowCount(), 4);
  // The empty record takes the cursor's row and pushes 200 down to row 2.
  EXPECT_EQ(g.Cursor(), 1);
  EXPECT_EQ(g.Cell_Text(2, Col(g, "MOOTMISE_ID")), "200");
  // Row 3 is object 300 while the empty record is still there. Dropping that record shifts the
  // rows up by one, so the cursor ends at 2, still on 300.
  ASSERT_TRUE(g.Move_To(3));
  EXPECT_EQ(g.rowCount(), 3);
  EXPECT_EQ(g.Cursor(), 2);
  EXPECT_EQ(g.Cell_Text(2, Col(g, "MOOTMISE_ID")), "300");
  // An untouched record is dropped silently, without the complaint about its empty MOOTMISE_ID
  // that a post would raise.
  EXPECT_TRUE(prompts_.messages.empty());
}

TEST_F(TableEditorsTest, ARecordIsDeletedOnlyWhenTheDeletionIsConfirmed) {
  auto editor = Object_Editor();
  TParadoxTableModel& g = editor->Grid();
  ASSERT_TRUE(g.Move_To(1));
  // One answer is used for each question, so the first Delete is refused and the second goes
  // ahead.
  prompts_.confirm_answers = {false, true};
  EXPECT_FALSE(g.Delete());
  EXPECT_EQ(Rows_On_Disk("Objektid"), 3);
  EXPECT_TRUE(g.Delete());
  EXPECT_EQ(prompts_.questions, (std::vector<std::string>{"Delete record?", "Delete record?"}));
  EXPECT_EQ(Rows_On_Disk("Objektid"), 2);
  EXPECT_EQ(On_Disk("Objektid", 200, "NIMI"), std::nullopt);
  // The cursor stays at its row number, which now holds the record that followed the deleted one.
  EXPECT_EQ(g.Cell_Text(g.Cursor(), Col(g, "MOOTMISE_ID")), "300");
}

TEST_F(TableEditorsTest, HidingPostsTheRecordBeingEdited) {
  auto editor = Object_Editor();
  TParadoxTableModel& g = editor->Grid();
  ASSERT_TRUE(g.Set_Cell(2, Col(g, "YHIK"), "MW"));
  // No Post comes before this: hiding does it, and then releases the table.
  ASSERT_TRUE(editor->FormHide(R::By_Operator));
  EXPECT_EQ(On_Disk("Objektid", 300, "YHIK"), "MW");
  EXPECT_FALSE(editor->Shown());
  EXPECT_FALSE(Object_Table_Open);
}

TEST_F(TableEditorsTest, TheOperatorSeesARecordThatCannotBePostedBeforeTheEditorHides) {
  auto editor = Object_Editor();
  TParadoxTableModel& g = editor->Grid();
  ASSERT_TRUE(g.Set_Cell(2, Col(g, "MOOTMISE_ID"), "100"));
  // The id 100 belongs to another row, so the post fails. With By_Operator that cancels the
  // hiding, and the table stays held.
  EXPECT_FALSE(editor->FormHide(R::By_Operator));
  EXPECT_EQ(prompts_.messages.size(), 1u);
  EXPECT_TRUE(editor->Shown());
  EXPECT_TRUE(Object_Table_Open);
  EXPECT_EQ(g.Cell_Text(2, Col(g, "MOOTMISE_ID")), "100");
}

TEST_F(TableEditorsTest, AnAutomaticHideLogsARecordThatCannotBePostedAndKeepsTheFile) {
  auto editor = Object_Editor();
  TParadoxTableModel& g = editor->Grid();
  const std::string before = File_Bytes("Objektid");
  ASSERT_TRUE(g.Set_Cell(2, Col(g, "MOOTMISE_ID"), "100"));
  ASSERT_TRUE(g.Set_Cell(2, Col(g, "NIMI"), "Half typed"));
  // An automatic hide has nobody to ask, so it succeeds although the post fails: the typed record
  // is given up and the reason goes to the log instead of a message.
  EXPECT_TRUE(editor->FormHide(R::Automatic));
  // The key in the log is the typed one, 100, not the 300 under which the row is stored.
  EXPECT_TRUE(Logged("Table Objektid, key 100: record not posted, the table keeps its old row: Key violation"))
      << Log();
  // No message may appear here, since it would wait for a person who may not be there.
  EXPECT_TRUE(prompts_.messages.empty());
  EXPECT_EQ(File_Bytes("Objektid"), before);
  EXPECT_FALSE(editor->Shown());
  EXPECT_FALSE(Object_Table_Open);
}

// The configuration folder swapped for something that cannot take a file
// (root writes into a read-only folder all the same).
class Unwritable_Folder {
 public:
  // Chooses by effective user, because permission bits do not stop root. An ordinary user loses
  // write permission on the folder; for root a plain file takes the folder's name, so that no path
  // below it can be opened.
  Unwritable_Folder() {
    if (geteuid() != 0) {
      chmod(folder_.c_str(), 0555);
    } else {
      fs::rename(folder_, aside_);
      platform::Write_File_Atomically(folder_, std::string_view("not a folder"));
    }
  }
  // Undoes the same branch the constructor took, so the test may go on using the folder once the
  // object leaves its scope.
  ~Unwritable_Folder() {
    if (geteuid() != 0) {
      chmod(folder_.c_str(), 0755);
    } else {
      fs::remove(folder_);
      fs::rename(aside_, folder_);
    }
  }

 private:
  fs::path folder_ = Configuration_Folder();
  // The suffix goes on the folder's whole path, which puts the moved folder beside the original,
  // where a plain rename is enough.
  fs::path aside_ = Configuration_Folder().string() + ".aside";
};

TEST_F(TableEditorsTest, AFolderThatCannotBeWrittenIsReportedAndTheEditsStayForTheNextSave) {
  auto editor = Object_Editor();
  TParadoxTableModel& g = editor->Grid();
  const std::string before = File_Bytes("Objektid");
  ASSERT_TRUE(g.Set_Cell(0, Col(g, "NIMI"), "Busbar"));
  {
    // Lives only in this inner block; the folder is writable again at its closing brace, before
    // the later checks.
    Unwritable_Folder unwritable;
    g.Post();
    ASSERT_EQ(prompts_.messages.size(), 1u);
    // rfind with position 0 tests for a prefix only, since the reason that follows depends on how
    // the write failed.
    EXPECT_EQ(prompts_.messages[0].rfind("Table Objektid not saved, the file keeps its previous contents: ", 0), 0u)
        << prompts_.messages[0];
    // The post changed the grid's copy but could not save it; the mark keeps the change pending
    // for the next attempt.
    EXPECT_TRUE(g.Unsaved());
    EXPECT_EQ(g.Cell_Text(0, Col(g, "NIMI")), "Busbar");
    EXPECT_FALSE(editor->FormHide(R::By_Operator));  // the person is told again, the editor stays
    EXPECT_TRUE(editor->Shown());
  }
  EXPECT_EQ(File_Bytes("Objektid"), before);
  // Nothing is typed again: hiding saves the pending change now that the folder accepts files.
  ASSERT_TRUE(editor->FormHide(R::By_Operator));
  EXPECT_EQ(On_Disk("Objektid", 100, "NIMI"), "Busbar");
}

TEST_F(TableEditorsTest, TheElcomColumnIsShownOnlyForATableThatHasIt) {
  {
    // The inner block ends this editor before the tables are rewritten with the extra column.
    auto editor = Object_Editor();
    auto table = Open_Configuration_Table("Objektid");
    ASSERT_TRUE(table && LoadObjectTable(*table));
    EXPECT_FALSE(editor->Column_Visible(TObjectEditorModel::Elcom_Column));
    // Static, so the answer comes from shared state and not from this editor; that is why the
    // table is loaded just before the check, here and in the second half.
    EXPECT_FALSE(TObjectEditorModel::Elcom_Export_Enabled());
    // The neighbouring column still shows, so only the ELCOM one is hidden.
    EXPECT_TRUE(editor->Column_Visible(TObjectEditorModel::Elcom_Column - 1));
    editor->FormHide(R::By_Operator);
  }
  std::vector<Row> rows = Objects_Rows();
  // Only the first row gets a value; the others have the field empty.
  rows[0]["ELCOM_USE"] = "J";
  Write_Tables(std::string(testing_support::Objektid_Columns) + "; ELCOM_USE:alpha1", rows);
  auto editor = Object_Editor();
  auto table = Open_Configuration_Table("Objektid");
  ASSERT_TRUE(table && LoadObjectTable(*table));
  EXPECT_TRUE(editor->Column_Visible(TObjectEditorModel::Elcom_Column));
  EXPECT_TRUE(TObjectEditorModel::Elcom_Export_Enabled());
  EXPECT_EQ(editor->Grid().Cell_Text(0, TObjectEditorModel::Elcom_Column), "J");
  EXPECT_EQ(editor->Grid().headerData(TObjectEditorModel::Elcom_Column, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("To ELCOM"));
}

TEST_F(TableEditorsTest, TheOpcLayoutShowsTheSameRecordsInItsOwnColumns) {
  auto editor = Object_Editor();
  TParadoxTableModel& g = editor->Grid();
  ASSERT_TRUE(g.Move_To(1));
  // Switches the columns while the cursor stands on row 1; the check of "Current" below shows that
  // it kept its record.
  editor->Set_Opc_Layout(true);
  EXPECT_EQ(g.columnCount(), 10);
  EXPECT_EQ(g.headerData(4, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Nimi"));
  // The column with the pick list sits at index 1 in this layout and at index 2 in the other, with
  // 13 and 26 choices.
  EXPECT_EQ(g.Columns()[1].Pick_List.size(), 13u);
  EXPECT_EQ(g.Cell_Text(g.Cursor(), 4), "Current");
  editor->Set_Opc_Layout(false);
  EXPECT_EQ(g.columnCount(), 24);
  EXPECT_EQ(g.Columns()[2].Pick_List.size(), 26u);
}

// ----------------------------------------------------------- OPC browsing

class OpcBrowse : public TableEditorsTest {
 protected:
  // Sets the channel globals directly, because browsing goes from the record's AT_KONTR to the
  // channel that has that controller and takes the server's name from the channel's comment.
  void SetUp() override {
    TableEditorsTest::SetUp();
    // Channel 2 is an OPC channel whose controller 2 is served by the server
    // named in its comment.
    Channels[2].Protocol = TChannelProtocol::Opc;
    Channels[2].Comment = "Vendor.Server.1";
    Channels[2].Controllers[1].Number = 2;
  }
  // The usual window services with the fake browser put in, so that a test can choose the items
  // and count the connections.
  TWindowServices Browsing_Services() {
    TWindowServices s = Services();
    s.Opc_Browser = &browser_;
    return s;
  }
  platform::Fake_Opc_Item_Browser browser_;
};

TEST_F(OpcBrowse, TheFirstChosenItemGoesIntoTheNameUnposted) {
  TObjectEditorModel editor(Browsing_Services());
  ASSERT_TRUE(editor.FormShow());
  TParadoxTableModel& g = editor.Grid();
  // Left unposted: browsing follows the controller number as typed, not the one in the file.
  ASSERT_TRUE(g.Set_Cell(0, Col(g, "AT_KONTR"), "2"));
  // Two items are chosen, but a record has one name, so only the first is used.
  browser_.items = std::vector<std::string>{"Plant.Feeder1.Current", "Plant.Feeder2.Current"};
  editor.Browse_Opc_Items();
  EXPECT_EQ(browser_.activations, std::vector<std::string>{"Vendor.Server.1"});
  // Each activation is matched by a deactivation, so the server is let go after browsing.
  EXPECT_EQ(browser_.deactivations, 1);
  EXPECT_EQ(g.Cell_Text(0, Col(g, "NIMI")), "Plant.Feeder1.Current");
  EXPECT_EQ(g.State(), S::Edit);
  EXPECT_EQ(On_Disk("Objektid", 100, "NIMI"), "Voltage");
}

TEST_F(OpcBrowse, ACancelledBrowseChangesNothing) {
  TObjectEditorModel editor(Browsing_Services());
  ASSERT_TRUE(editor.FormShow());
  TParadoxTableModel& g = editor.Grid();
  ASSERT_TRUE(g.Set_Cell(0, Col(g, "AT_KONTR"), "2"));
  // Posted first, so that the grid is in Browse and any change made by browsing would show as
  // Edit.
  ASSERT_TRUE(g.Post());
  // The fake browser was given no items, which stands for a cancelled choice.
  editor.Browse_Opc_Items();
  EXPECT_EQ(g.State(), S::Browse);
  EXPECT_TRUE(prompts_.messages.empty());
}

TEST_F(OpcBrowse, AServerThatCannotBeReachedIsReported) {
  browser_.connects = false;
  TObjectEditorModel editor(Browsing_Services());
  ASSERT_TRUE(editor.FormShow());
  TParadoxTableModel& g = editor.Grid();
  ASSERT_TRUE(g.Set_Cell(0, Col(g, "AT_KONTR"), "2"));
  editor.Browse_Opc_Items();
  EXPECT_EQ(prompts_.messages, std::vector<std::string>{"Unable to connect OPC server"});
  // The browser is deactivated even though the connection failed.
  EXPECT_EQ(browser_.deactivations, 1);
  EXPECT_EQ(g.Cell_Text(0, Col(g, "NIMI")), "Voltage");

  // This machine's own browser never connects: OPC DA is COM.
  TWindowServices s = Services();
  auto linux_browser = platform::Make_Opc_Item_Browser();
  s.Opc_Browser = linux_browser.get();
  TObjectEditorModel real(s);
  // The first editor gives up the object table before the second one is shown on it.
  editor.FormHide(R::Automatic);
  ASSERT_TRUE(real.FormShow());
  ASSERT_TRUE(real.Grid().Set_Cell(0, Col(real.Grid(), "AT_KONTR"), "2"));
  real.Browse_Opc_Items();
  // One message from each editor: the fake browser's failure and the real one's.
  EXPECT_EQ(prompts_.messages.size(), 2u);
  EXPECT_EQ(prompts_.messages.back(), "Unable to connect OPC server");
}

TEST_F(OpcBrowse, AControllerNoOpcChannelServesBrowsesNothing) {
  TObjectEditorModel editor(Browsing_Services());
  ASSERT_TRUE(editor.FormShow());
  // The lookup ends before the browser is touched, and it is no error: neither an activation nor a
  // message.
  editor.Browse_Opc_Items();  // AT_KONTR 1 is on no OPC channel
  EXPECT_TRUE(browser_.activations.empty());
  EXPECT_TRUE(prompts_.messages.empty());
}

// ----------------------------------------------- tables other tools wrote

TEST_F(TableEditorsTest, AnUnkeyedTableWrittenByPxlibIsEditedInItsOwnRowOrder) {
  // Rewrites the file without a key, with the rows in the order 300, 100, 200.
  ASSERT_TRUE(testing_support::Rewrite_With_Pxlib(Configuration_Folder() / "Objektid.DB", 0, {2, 0, 1}));
  auto editor = Object_Editor();
  TParadoxTableModel& g = editor->Grid();
  ASSERT_EQ(g.Cell_Text(0, Col(g, "MOOTMISE_ID")), "300");
  ASSERT_TRUE(g.Set_Cell(0, Col(g, "NIMI"), "Active power"));
  // Inserting posts the pending edit first. Without a key that record is not sorted, so it remains
  // the first one.
  ASSERT_TRUE(g.Insert());
  EXPECT_EQ(g.Cursor(), 0);  // the posted edit stays where the file has it
  ASSERT_TRUE(g.Set_Cell(0, Col(g, "MOOTMISE_ID"), "200"));
  EXPECT_FALSE(g.Post());  // no key in the file, but an id is still one object's
  ASSERT_TRUE(g.Set_Cell(0, Col(g, "MOOTMISE_ID"), "400"));
  ASSERT_TRUE(g.Post());
  ASSERT_TRUE(editor->FormHide(R::By_Operator));

  // pxlib reads what we wrote: the rows in the same order, the new one last.
  pxdoc_t* px = PX_new();
  ASSERT_GE(PX_open_file(px, (Configuration_Folder() / "Objektid.DB").c_str()), 0);
  std::vector<long> ids;
  std::string first_name;
  for (int r = 0; r < PX_get_num_records(px); ++r) {
    // pxlib allocates the array, each value and each text separately, so all of them are freed
    // below, the texts before the values that point to them.
    pxval_t** values = PX_retrieve_record(px, r);
    ASSERT_NE(values, nullptr);
    ids.push_back(values[0]->value.lval);
    // Field 8 is NIMI. It is copied here because its buffer is freed in the loop that follows.
    if (r == 0) first_name.assign(values[8]->value.str.val, static_cast<size_t>(values[8]->value.str.len));
    for (int f = 0; f < PX_get_num_fields(px); ++f) {
      if (values[f]->type == pxfAlpha && values[f]->value.str.val) px->free(px, values[f]->value.str.val);
      px->free(px, values[f]);
    }
    px->free(px, values);
  }
  PX_delete(px);
  // The new record was shown at the top of the grid but is stored last, as an unkeyed table takes
  // new rows at its end.
  EXPECT_EQ(ids, (std::vector<long>{300, 100, 200, 400}));
  // Going through c_str cuts the text at its first zero byte, so any padding counted in the
  // field's length does not matter.
  EXPECT_EQ(std::string(first_name.c_str()), "Active power");
}

// ------------------------------------------------ channels and controllers

TEST_F(TableEditorsTest, TheChannelEditorEditsItsThreeTables) {
  TChannelEditorModel editor(Services());
  // Comes before FormShow, with the narrowest window width as the starting size.
  editor.FormCreate(TChannelEditorModel::Min_Width);
  ASSERT_TRUE(editor.FormShow());
  TParadoxTableModel& kontr = editor.Grid(TChannelEditorModel::Controllers_Grid);
  EXPECT_EQ(editor.Grid(TChannelEditorModel::Channels_Grid).columnCount(), 22);
  EXPECT_EQ(kontr.columnCount(), 19);
  EXPECT_EQ(editor.Grid(TChannelEditorModel::Upper_Grid).columnCount(), 21);
  ASSERT_TRUE(kontr.Set_Cell(1, Col(kontr, "PROT_VER"), "104"));
  ASSERT_TRUE(kontr.Insert());
  // A key that already exists, so the record cannot be posted when the editor is asked to hide.
  ASSERT_TRUE(kontr.Set_Cell(kontr.Cursor(), Col(kontr, "KONTR"), "1"));
  EXPECT_EQ(prompts_.messages.size(), 0u);
  EXPECT_EQ(On_Disk("Kontr", 2, "PROT_VER"), std::to_string(104.0));  // posted when the insert began
  // One grid with a record that cannot be posted keeps the whole editor open, not just that grid.
  EXPECT_FALSE(editor.FormHide(R::By_Operator));
  EXPECT_EQ(prompts_.messages, std::vector<std::string>{"Key violation: another row of Kontr has KONTR 1"});
  ASSERT_TRUE(kontr.Set_Cell(kontr.Cursor(), Col(kontr, "KONTR"), "3"));
  ASSERT_TRUE(editor.FormHide(R::By_Operator));
  EXPECT_FALSE(editor.Shown());
  // Controllers 1, 2 and 3: the corrected record was posted by hiding.
  EXPECT_EQ(Rows_On_Disk("Kontr"), 3);
  // KONTROLLEREID is the loader's: read-only in the grid.
  TParadoxTableModel& kanal = editor.Grid(TChannelEditorModel::Channels_Grid);
  EXPECT_FALSE(kanal.Set_Cell(0, 6, "5"));
}

TEST_F(TableEditorsTest, GroupCaptionsFollowTheScrollAndTheWindowWidth) {
  TChannelEditorModel editor(Services());
  using E = TChannelEditorModel;
  editor.FormCreate(E::Min_Width);
  // Starts from the columns' own widths, as if nobody had resized them.
  auto widths = [](E::TGrid g) {
    std::vector<int> w;
    for (const TGridColumn& c : E::Columns(g)) w.push_back(c.Width);
    return w;
  };
  std::array<E::TGridView, E::Grid_Count> grids = {
      E::TGridView{0, widths(E::Channels_Grid)}, E::TGridView{0, widths(E::Controllers_Grid)},
      E::TGridView{0, widths(E::Upper_Grid)}};
  // Returns a copy of the caption, so it has to be called again after each Timer1Timer. A text
  // that is not found gives a default caption, so the checks of Left also prove that the caption
  // exists.
  auto caption = [&](E::TGrid g, const std::string& text) {
    for (const E::TCaption& c : editor.Captions(g))
      if (c.Text == text) return c;
    return E::TCaption{};
  };
  // Unscrolled at the narrowest window: "Offline channel" shows, the wide
  // Sarvo caption of the upper grid does not.
  editor.Timer1Timer(grids, E::Min_Width);
  EXPECT_TRUE(caption(E::Channels_Grid, "Offline channel").Visible);
  EXPECT_EQ(caption(E::Channels_Grid, "Offline channel").Left, 732);
  EXPECT_EQ(caption(E::Channels_Grid, "Offline channel").Width, 360);
  EXPECT_FALSE(caption(E::Upper_Grid, "Olek ja juhtimiste haaramine Sarvois").Visible);
  EXPECT_EQ(caption(E::Upper_Grid, "Olek ja juhtimiste haaramine Sarvois").Left, 787);
  EXPECT_EQ(caption(E::Channels_Grid, "Oleku ülekanne").Left, 419);
  EXPECT_FALSE(caption(E::Channels_Grid, "___").Visible);

  // Three channel columns scrolled out: 31 + 59 + 28 and a line each.
  grids[E::Channels_Grid].First_Visible = 3;
  // Captions are placed anew only by this call; changing First_Visible has no effect by itself.
  editor.Timer1Timer(grids, E::Min_Width);
  EXPECT_EQ(caption(E::Channels_Grid, "Oleku ülekanne").Left, 419 - 121);
  EXPECT_EQ(caption(E::Channels_Grid, "").Left, 359 - 121);
  EXPECT_EQ(caption(E::Channels_Grid, "Offline channel").Left, 732 - 121);
  // The controllers grid was not scrolled, so its caption stays where it was: each grid's captions
  // follow that grid alone.
  EXPECT_EQ(caption(E::Controllers_Grid, "Sarvo").Left, 122);

  // Scrolled so far that a caption's place lies left of the grid: the wide
  // one counts it as a large unsigned number and hides.
  grids[E::Channels_Grid].First_Visible = 20;
  editor.Timer1Timer(grids, E::Min_Width);
  // An ordinary caption simply gets a negative place, unlike the wide one checked next.
  EXPECT_LT(caption(E::Channels_Grid, "Oleku ülekanne").Left, 0);
  EXPECT_FALSE(caption(E::Channels_Grid, "Offline channel").Visible);
  EXPECT_GT(caption(E::Channels_Grid, "Offline channel").Left, 60000);

  // A wider window shows the upper grid's Sarvo caption; the controller
  // captions move only when their grid scrolls.
  editor.Timer1Timer(grids, 800);
  // The caption starts at 787, which lies inside a window 800 wide but outside the narrowest one.
  EXPECT_TRUE(caption(E::Upper_Grid, "Olek ja juhtimiste haaramine Sarvois").Visible);
  EXPECT_EQ(caption(E::Controllers_Grid, "Sarvo").Left, 122);
  grids[E::Controllers_Grid].First_Visible = 2;
  editor.Timer1Timer(grids, 800);
  EXPECT_EQ(caption(E::Controllers_Grid, "Sarvo").Left, 122 - 31 - 32);
}

}  // namespace
}  // namespace conc

namespace conc {
namespace {

// Adds a CSV path inside the configuration folder; the exchange tests reuse the tables and helpers
// of the editor tests.
class TableExchangeTest : public TableEditorsTest {
 protected:
  fs::path Csv() const { return Configuration_Folder() / "exchange.csv"; }
};

TEST_F(TableExchangeTest, ExportPostsTheRecordBeingTypedAndLetsTheTableGo) {
  auto editor = Object_Editor();
  TChannelEditorModel channels(Services());
  TParadoxTableModel& g = editor->Grid();
  // Left unposted, so the export has to post it before it reads the table, or the old name would
  // come out.
  ASSERT_TRUE(g.Set_Cell(1, Col(g, "NIMI"), "Current L2"));
  TTableExchange exchange(Services(), channels, *editor);
  ASSERT_TRUE(exchange.Export_Csv(TCsvTable::Objects, Csv())) << (prompts_.messages.empty() ? "" : prompts_.messages[0]);
  EXPECT_FALSE(editor->Shown());
  EXPECT_FALSE(Object_Table_Open);
  const std::string text = platform::Read_File(Csv()).value_or("");
  // The leading line break proves that the record starts its own line, and the tail holds the new
  // name with the limits -5 and 5.
  EXPECT_NE(text.find("\r\n200;AI;1;200;;IEC->IEC;;;Current L2;-5;5;"), std::string::npos) << text;
  // The grid's titles are the second line.
  EXPECT_EQ(text.find("MOOTMISE_ID;"), 0u);
}

// A write-back of the objects held by a disk or table that does not
// answer is waited for its time of the program's clock and no longer: a
// window that would take the table over then says why it cannot, and
// leaves the table to the write.
struct Held_Write_Taker {
  // A window that wants the object table; Take returns whether it got it.
  const char* Name;
  std::function<bool(TableExchangeTest&)> Take;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in its reports instead of
// the object's bytes.
void PrintTo(const Held_Write_Taker& c, std::ostream* os) { *os << c.Name; }
class HeldWriteBackTest : public TableExchangeTest, public ::testing::WithParamInterface<Held_Write_Taker> {
 public:
  // Public, because the takers below are lambdas outside the class and cannot reach the protected
  // Services.
  TWindowServices Window_Services() { return Services(); }
};

TEST_P(HeldWriteBackTest, AWindowDoesNotTakeTheTableFromAWriteThatDidNotEnd) {
  // Atomic, since the write may read them on another thread while the test sets them. With holding
  // still false, a write-back during Start returns at once.
  std::atomic<bool> holding{false}, released{false};
  auto services = Recording_Services();
  services.Write_Back_Objects = [&] {
    while (holding && !released) {
      // Each millisecond of real time moves the program's clock on by a second, so the window's
      // wait runs out quickly although the write never ends by itself.
      clock_.Advance(std::chrono::seconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  Start(std::move(services));
  holding = true;
  Objects_Write_Back_Request = 1;
  Tick(61);  // the minute's work starts the write
  EXPECT_FALSE(GetParam().Take(*this));
  EXPECT_EQ(prompts_.messages, std::vector<std::string>{Write_Back_Held_Message});
  EXPECT_FALSE(Object_Table_Open);
  // Has to be set before the program is destroyed; otherwise the loop in the write would go on and
  // the program could not finish it.
  released = true;
  // The write's lambda refers to the two local flags, so the program must be gone before this
  // function returns.
  program_.reset();  // the write ends here, while what it uses lives
}

INSTANTIATE_TEST_SUITE_P(
    , HeldWriteBackTest,
    ::testing::Values(Held_Write_Taker{"the_object_editor",
                                       [](TableExchangeTest& t) {
                                         // The cast holds because the suite's parameters are only
                                         // ever run by a HeldWriteBackTest; the signature names
                                         // the base, as the derived class is not yet declared
                                         // where Take is.
                                         TObjectEditorModel editor(static_cast<HeldWriteBackTest&>(t).Window_Services());
                                         return editor.FormShow();
                                       }},
                      Held_Write_Taker{"a_csv_import", [](TableExchangeTest& t) {
                                         auto& h = static_cast<HeldWriteBackTest&>(t);
                                         TObjectEditorModel editor(h.Window_Services());
                                         TChannelEditorModel channels(h.Window_Services());
                                         TTableExchange exchange(h.Window_Services(), channels, editor);
                                         // The CSV file is never written. The held table is
                                         // reported first, so no message about a missing file
                                         // appears.
                                         return exchange.Import_Csv(TCsvTable::Objects,
                                                                    Configuration_Folder() / "exchange.csv");
                                       }}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TableExchangeTest, ImportReplacesTheTableTheEditorShowsNext) {
  auto editor = Object_Editor();
  TChannelEditorModel channels(Services());
  TTableExchange exchange(Services(), channels, *editor);
  // Every field named: the file is the whole table.
  const auto table = platform::ParadoxTable::Open(Configuration_Folder(), "Objektid");
  ASSERT_TRUE(table);
  std::string header, record;
  for (const platform::ParadoxField& field : table->Fields()) {
    header += (header.empty() ? "" : ";") + field.name;
    // Works because MOOTMISE_ID is the first field and needs no separator before it; each later
    // field starts with its semicolon and is empty except for NIMI.
    record += field.name == "MOOTMISE_ID" ? "7" : field.name == "NIMI" ? ";Uus" : ";";
  }
  ASSERT_TRUE(platform::Write_File_Atomically(Csv(), header + "\r\n" + record + "\r\n"));
  ASSERT_TRUE(exchange.Import_Csv(TCsvTable::Objects, Csv())) << (prompts_.messages.empty() ? "" : prompts_.messages[0]);
  // The import hid the editor and let the table go, so FormShow below reads the new file.
  EXPECT_FALSE(Object_Table_Open);
  // The three old rows are gone: an import replaces the table and does not merge into it.
  EXPECT_EQ(Rows_On_Disk("Objektid"), 1);
  ASSERT_TRUE(editor->FormShow());
  EXPECT_EQ(editor->Grid().Cell_Text(0, Col(editor->Grid(), "NIMI")), "Uus");
}

// An exchange holds the object table until its failure has been shown; a
// write-back meanwhile (the program's stop, when its countdown ends while
// the message waits for the person) writes nothing and says which exchange
// holds the table.
TEST_F(TableExchangeTest, AWriteBackWhileAnImportsFailureIsShownSaysTheImportHoldsTheTable) {
  auto editor = Object_Editor();
  TChannelEditorModel channels(Services());
  TTableExchange exchange(Services(), channels, *editor);
  const std::string before = platform::Read_File(Configuration_Folder() / "Objektid.DB").value_or("");
  std::optional<bool> written;
  // Runs while the failure message is shown, which is when the import still holds the table.
  prompts_.while_shown = [&] { written = static_cast<bool>(Write_Back_Objects()); };
  EXPECT_FALSE(exchange.Import_Csv(TCsvTable::Objects, Configuration_Folder() / "absent.csv"));
  // Stays nullopt if the hook never ran, so this checks both that the write-back was tried and
  // that it refused.
  EXPECT_EQ(written, false);
  EXPECT_TRUE(Logged("table Objektid: object values not written back: a CSV import of the objects holds the table"))
      << Log();
  EXPECT_EQ(platform::Read_File(Configuration_Folder() / "Objektid.DB").value_or(""), before);
  EXPECT_FALSE(Object_Table_Open);
}

TEST_F(TableExchangeTest, TheConfiguratorsObjectExportImportsAsTheObjectTable) {
  // The device configurator's object CSV: two title lines, then one row
  // per object with an upper address.
  setup::InstallSetupCsvFormat();
  setup::TGWSetupData config;
  config.OwnSettings().SetCode("QB4x");
  config.InitTemplates();
  config.ResetConfiguration();
  config.LoadTemplatesFromDefaults();
  config.ClearFormulasSilent();
  config.InsertDevices(-1, false, -1, 1);
  config.InsertObjects(0, nullptr, -1, 1);
  setup::Objekt& object = *config.GetDevice(0)->Objects.Get(1);
  // Works on the second object; the first one is given upper address 0 below, which keeps it out
  // of the export.
  object.SetObjType(setup::ObjTypeAI);
  object.SetObjAddrUp(4711);
  // The semicolon is also the CSV separator. It arrives as a space, and together with the space
  // already there the name ends up with two.
  object.SetComment("Feeder; current");
  config.GetDevice(0)->Objects.Get(0)->SetObjAddrUp(0);
  ASSERT_TRUE(setup::ExportObjectsToFile(config, Csv().string()));
  auto editor = Object_Editor();
  TChannelEditorModel channels(Services());
  TTableExchange exchange(Services(), channels, *editor);
  ASSERT_TRUE(exchange.Import_Csv(TCsvTable::Objects, Csv())) << (prompts_.messages.empty() ? "" : prompts_.messages[0]);
  EXPECT_EQ(Rows_On_Disk("Objektid"), 1);
  ASSERT_TRUE(editor->FormShow());
  EXPECT_EQ(editor->Grid().Cell_Text(0, Col(editor->Grid(), "NIMI")), "Feeder  current");
  EXPECT_EQ(editor->Grid().Cell_Text(0, Col(editor->Grid(), "AT_OBJ")), "4711");
  EXPECT_EQ(editor->Grid().Cell_Text(0, Col(editor->Grid(), "TUUP")), "AI");
}

TEST_F(TableExchangeTest, AFailedImportIsShownAndLeavesTheTableFile) {
  TObjectEditorModel objects(Services());
  TChannelEditorModel channels(Services());
  TTableExchange exchange(Services(), channels, objects);
  const std::string before = File_Bytes("Kontr");
  ASSERT_TRUE(platform::Write_File_Atomically(Csv(), std::string_view("KONTR;KANAL\r\n1;1\r\n1;2\r\n")));
  EXPECT_FALSE(exchange.Import_Csv(TCsvTable::Controllers, Csv()));
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_NE(prompts_.messages[0].find("line 3: the key 1 of field KONTR is already in the table"), std::string::npos)
      << prompts_.messages[0];
  // The first record was valid, but nothing of a failed import reaches the file.
  EXPECT_EQ(File_Bytes("Kontr"), before);
}

TEST_F(TableExchangeTest, ElcomExportUsesTheDeviceIdSetting) {
  TObjectEditorModel objects(Services());
  TChannelEditorModel channels(Services());
  TTableExchange exchange(Services(), channels, objects);
  ASSERT_TRUE(exchange.Export_Elcom_Csv(Csv()));
  // The heading line alone is expected: the fixture's object table has no ELCOM_USE column, and no
  // object is exported.
  EXPECT_EQ(platform::Read_File(Csv()).value_or(""),
            "OBJ_ID;DEVICE_ID;TYPE;IEC_ADDR_DOWN;INVERT;SCALE_MIN;SCALE_MAX;OBJECT_NAME;IN_USE;COMMENT\r\n");
}

}  // namespace
}  // namespace conc
