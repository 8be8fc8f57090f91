/*
 * Checks the table reader and writer from both sides: tables built here are saved, reopened and
 * decoded again by pxlib, and files written directly by pxlib are opened through ParadoxTable. A
 * row is made by Insert, filled by column number and placed by Post, which returns its final
 * index, or nothing when the key is already taken. Because posting can move rows, later steps look
 * them up again with Find_Key. Other tests change bytes of a good image and expect Parse to refuse
 * it with an error naming the table. Tests that touch the disk work in a TempDir of their own, so
 * they share no files.
 */
#include "platform/paradox_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <tuple>

#include "platform/clock.h"
#include "platform/file_io.h"
#include "support/temp_dir.h"

extern "C" {
#include <paradox.h>
}

namespace platform {
namespace {

using testing_support::TempDir;
using T = ParadoxFieldType;

// Fixed-size types are declared with size 0 and take their size from the type; only Alpha states a
// width. A record is 4+10+2+8+8+4+1 = 37 bytes. The offsets and row counts in the damage tests
// rest on this layout, so a changed field here means working them out again. The final argument
// makes the first column the key.
ParadoxTable Sample_Table() {
  auto t = ParadoxTable::Create("Kanal",
                                {{"KANAL", T::Long, 0},
                                 {"PROTOKOLL", T::Alpha, 10},
                                 {"PORT", T::Short, 0},
                                 {"VAARTUS", T::Number, 0},
                                 {"NULLIMISE_AEG", T::Timestamp, 0},
                                 {"PAEV", T::Date, 0},
                                 {"LUBATUD", T::Logical, 0}},
                                1);
  EXPECT_TRUE(t.has_value());
  return std::move(*t);
}

// Builds and posts one row. A null text leaves column 1 unset, which is how the tests get a null
// field. The index r holds only until Post, which may move the row into key order, so callers find
// it again by key. A failed ASSERT_TRUE leaves this helper only; the calling test carries on.
void Add_Row(ParadoxTable& t, int32_t key, const char* text, int port, double value) {
  const int r = t.Insert();
  EXPECT_TRUE(t.Set_Number(r, 0, key));
  if (text) {
    EXPECT_TRUE(t.Set_Text(r, 1, text));
  }
  EXPECT_TRUE(t.Set_Number(r, 2, port));
  EXPECT_TRUE(t.Set_Number(r, 3, value));
  ASSERT_TRUE(t.Post(r).has_value());
}

TEST(ParadoxTable, WritesThroughPxlibAndReadsBackEveryType) {
  TempDir dir;
  auto t = Sample_Table();
  Add_Row(t, 7, "iec", -12, -2.5);
  Add_Row(t, 3, nullptr, 32767, 1e9);
  // Key 7 was posted first, but posting key 3 put a row before it, so its index is looked up after
  // both rows are in. The three edits below touch no key column and reach the saved file without
  // another Post.
  const int seven = t.Find_Key(7);
  ASSERT_TRUE(t.Set_Date_Time(seven, 4, 45292.75));  // 2024-01-01 18:00
  ASSERT_TRUE(t.Set_Date_Time(seven, 5, 45292.0));
  ASSERT_TRUE(t.Set_Logical(seven, 6, true));
  std::string error;
  ASSERT_TRUE(t.Save_As(dir / "Kanal.DB", &error)) << error;

  auto back = ParadoxTable::Open(dir.path(), "Kanal", &error);
  ASSERT_TRUE(back.has_value()) << error;
  ASSERT_EQ(back->Row_Count(), 2);
  EXPECT_EQ(back->Key_Fields(), 1);
  EXPECT_EQ(back->Fields()[1].size, 10);
  // Key order: 3 before 7.
  EXPECT_EQ(back->Integer(0, 0), 3);
  EXPECT_EQ(back->Integer(1, 0), 7);
  // Row 0 was added with a null text. It must come back as no value rather than as an empty
  // string, and Is_Null confirms that the field itself is null.
  EXPECT_FALSE(back->Text(0, 1).has_value());
  EXPECT_TRUE(back->Is_Null(0, 1));
  EXPECT_EQ(back->Text(1, 1), "iec");
  EXPECT_EQ(back->Integer(1, 2), -12);
  EXPECT_EQ(back->Integer(0, 2), 32767);
  EXPECT_EQ(back->Number(1, 3), -2.5);
  EXPECT_EQ(back->Number(0, 3), 1e9);
  // A timestamp is stored as milliseconds and turned back into days, so a difference in the last
  // bits is tolerated. The date below is a whole number of days and is compared exactly.
  EXPECT_DOUBLE_EQ(*back->Date_Time(1, 4), 45292.75);
  EXPECT_EQ(back->Date_Time(1, 5), 45292.0);
  EXPECT_EQ(back->Logical(1, 6), true);
  EXPECT_FALSE(back->Logical(0, 6).has_value());
  // A read of the wrong kind is no value, not a guess.
  EXPECT_FALSE(back->Number(1, 1).has_value());
  EXPECT_FALSE(back->Text(1, 0).has_value());
}

TEST(ParadoxTable, DatesAgreeWithPxlibCalendar) {
  auto t = Sample_Table();
  const int r = t.Insert();
  ASSERT_TRUE(t.Set_Number(r, 0, 1));
  ASSERT_TRUE(t.Set_Date_Time(r, 5, 45292.0));  // 2024-01-01
  // Builds the image in memory, with no file on disk. The row was not posted, which does no harm
  // here because a single row cannot be out of key order. The stream opened below reads this
  // buffer in place, so the buffer has to stay alive until the stream is closed.
  const auto bytes = t.Build_File();
  ASSERT_TRUE(bytes.has_value());
  // Decode the stored day number with pxlib's own calendar.
  FILE* fp = fmemopen(const_cast<uint8_t*>(bytes->data()), bytes->size(), "rb");
  pxdoc_t* doc = PX_new();
  ASSERT_EQ(PX_open_fp(doc, fp), 0);
  pxval_t** vals = PX_retrieve_record(doc, 0);
  ASSERT_NE(vals, nullptr);
  int y = 0, m = 0, d = 0;
  // The added constant shifts the stored day count to the serial day number the calendar function
  // expects. For 2024-01-01 the stored value is 738886, and 738886 + 1721425 = 2460311, which
  // converts back to that date.
  PX_SdnToGregorian(vals[5]->value.lval + 1721425, &y, &m, &d);
  EXPECT_EQ(y, 2024);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(d, 1);
  // The values were allocated by pxlib, so they go back through the document's own free function.
  // Only text fields own a second buffer, and its pointer can be null; the other types keep their
  // value inside the pxval_t.
  for (int i = 0; i < PX_get_num_fields(doc); ++i) {
    if (vals[i]->type == pxfAlpha && vals[i]->value.str.val) doc->free(doc, vals[i]->value.str.val);
    doc->free(doc, vals[i]);
  }
  doc->free(doc, vals);
  // The document still refers to the stream, so it is deleted before the stream is closed.
  PX_delete(doc);
  std::fclose(fp);
}

TEST(ParadoxTable, FileNamesMatchWithoutLetterCase) {
  TempDir dir;
  auto t = Sample_Table();
  ASSERT_TRUE(t.Save_As(dir / "kANAL.db"));
  auto back = ParadoxTable::Open(dir.path(), "Kanal");
  ASSERT_TRUE(back.has_value());
  // Name keeps the spelling the caller asked for, while File reports the spelling found on disk.
  EXPECT_EQ(back->Name(), "Kanal");
  EXPECT_EQ(back->File().filename(), "kANAL.db");
  EXPECT_TRUE(ParadoxTable::Exists(dir.path(), "KANAL"));
  EXPECT_FALSE(ParadoxTable::Exists(dir.path(), "Kontr"));
  std::string error;
  EXPECT_FALSE(ParadoxTable::Open(dir.path(), "Kontr", &error).has_value());
  // The error must name the table that was looked for, so that a message about several tables can
  // be told apart.
  EXPECT_NE(error.find("Kontr"), std::string::npos);
}

TEST(ParadoxTable, RowsComeInKeyOrderEvenWhenTheFileHoldsThemOtherwise) {
  // A keyed table written by pxlib directly, rows out of key order.
  TempDir dir;
  const std::string path = (dir / "Objektid.DB").string();
  pxdoc_t* doc = PX_new();
  // The field array and its names come from the document's own allocator and are handed over in
  // PX_create_file, which is why nothing here frees them.
  auto* fields = static_cast<pxfield_t*>(doc->malloc(doc, 2 * sizeof(pxfield_t), "f"));
  fields[0] = {PX_strdup(doc, "MOOTMISE_ID"), pxfLong, 4, 0};
  fields[1] = {PX_strdup(doc, "NIMI"), pxfAlpha, 8, 0};
  ASSERT_EQ(PX_create_file(doc, fields, 2, path.c_str(), pxfFileTypIndexDB), 0);
  // The key count is set after the file is created and before the first record. The records then
  // go in as given, since pxlib does not sort them: the file holds 30, 10, 20.
  PX_set_value(doc, "numprimkeys", 1);
  for (int id : {30, 10, 20}) {
    // Four bytes for the long and eight for the text, zeroed first so that bytes behind the short
    // text are defined.
    char rec[12] = {};
    PX_put_data_long(doc, rec, 4, id);
    PX_put_data_alpha(doc, rec + 4, 8, const_cast<char*>("x"));
    ASSERT_GE(PX_put_record(doc, rec), 0);
  }
  // Deleting the document finishes the file, so this has to come before the table is opened.
  PX_delete(doc);

  auto t = ParadoxTable::Open(dir.path(), "Objektid");
  ASSERT_TRUE(t.has_value());
  ASSERT_EQ(t->Row_Count(), 3);
  EXPECT_EQ(t->Integer(0, 0), 10);
  EXPECT_EQ(t->Integer(1, 0), 20);
  EXPECT_EQ(t->Integer(2, 0), 30);
  EXPECT_EQ(t->Find_Key(20), 1);
  // 25 lies between two existing keys; the search must report it as absent and not return a
  // neighbouring row.
  EXPECT_EQ(t->Find_Key(25), -1);
}

// A table written by pxlib directly, with `key_fields` key fields and the
// rows as given: first column MOOTMISE_ID, then a second long and a name.
void Write_With_Pxlib(const std::filesystem::path& file, int key_fields,
                      const std::vector<std::pair<int, int>>& rows) {
  pxdoc_t* doc = PX_new();
  auto* fields = static_cast<pxfield_t*>(doc->malloc(doc, 3 * sizeof(pxfield_t), "f"));
  fields[0] = {PX_strdup(doc, "MOOTMISE_ID"), pxfLong, 4, 0};
  fields[1] = {PX_strdup(doc, "JARJEKORD"), pxfLong, 4, 0};
  fields[2] = {PX_strdup(doc, "NIMI"), pxfAlpha, 8, 0};
  // Zero key fields selects the file type without an index and leaves the key count unset. The
  // type and the count have to agree for the file to be read as keyed or unkeyed.
  ASSERT_EQ(PX_create_file(doc, fields, 3, file.c_str(), key_fields ? pxfFileTypIndexDB : pxfFileTypNonIndexDB), 0);
  if (key_fields) PX_set_value(doc, "numprimkeys", static_cast<float>(key_fields));
  for (const auto& [id, second] : rows) {
    // Offsets 0, 4 and 8 follow the field list above: two 4-byte longs, then 8 bytes of text, 16
    // in all.
    char rec[16] = {};
    PX_put_data_long(doc, rec, 4, id);
    PX_put_data_long(doc, rec + 4, 4, second);
    PX_put_data_alpha(doc, rec + 8, 8, const_cast<char*>("x"));
    ASSERT_GE(PX_put_record(doc, rec), 0);
  }
  PX_delete(doc);
}

// The rows are kept in file order, so a case can describe a keyed file whose rows are out of
// order. GoogleTest finds PrintTo by argument-dependent lookup and prints the case name in failure
// messages instead of raw bytes.
struct LayoutCase {
  const char* name;
  int key_fields;
  std::vector<std::pair<int, int>> rows;  // MOOTMISE_ID, second field, in file order
  friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

class FindKeyInEveryLayout : public ::testing::TestWithParam<LayoutCase> {};

// Compares Find_Key with what a plain scan from row 0 would give, for keyed and unkeyed files
// alike. Values are taken from the case itself, so a repeated first column is searched more than
// once and must give the same first row each time.
TEST_P(FindKeyInEveryLayout, FindsTheFirstRowWithTheFirstColumnValue) {
  TempDir dir;
  const LayoutCase& c = GetParam();
  Write_With_Pxlib(dir / "Objektid.DB", c.key_fields, c.rows);
  std::string error;
  const auto t = ParadoxTable::Open(dir.path(), "Objektid", &error);
  ASSERT_TRUE(t.has_value()) << error;
  ASSERT_EQ(t->Row_Count(), static_cast<int>(c.rows.size()));
  for (const auto& [id, second] : c.rows) {
    // In the unkeyed case the file holds 30, 10, 40, 10, 20, so 10 gives row 1 and not row 3. With
    // two key fields the rows are sorted to (10,9), (20,1), (20,2), (30,5), (40,3), so 20 gives
    // row 1. The hints tried below run from one before the first row to one past the last, and
    // include rows that hold the same value further down.
    const int row = t->Find_Key(id);
    ASSERT_GE(row, 0) << id;
    EXPECT_EQ(t->Integer(row, 0), id);
    // The first match in the table's row order, as a scan would find it.
    for (int earlier = 0; earlier < row; ++earlier) EXPECT_NE(t->Integer(earlier, 0), id) << id;
    // A hint never changes the answer, wherever it points.
    for (int hint = -1; hint <= t->Row_Count(); ++hint) EXPECT_EQ(t->Find_Key(id, hint), row) << id << " " << hint;
  }
  // Absent values on both sides of the stored range and one inside it, so a search cannot pass by
  // stopping at a boundary or at the nearest row.
  for (int absent : {0, 25, 99, -10}) EXPECT_EQ(t->Find_Key(absent), -1) << absent;
}

INSTANTIATE_TEST_SUITE_P(
    PxlibWritten, FindKeyInEveryLayout,
    ::testing::Values(LayoutCase{"unkeyed", 0, {{30, 1}, {10, 2}, {40, 3}, {10, 4}, {20, 5}}},
                      LayoutCase{"keyed_in_order", 1, {{10, 1}, {20, 2}, {30, 3}, {40, 4}}},
                      LayoutCase{"keyed_out_of_order", 1, {{30, 1}, {10, 2}, {40, 3}, {20, 4}}},
                      LayoutCase{"two_key_fields_out_of_order", 2, {{20, 2}, {10, 9}, {20, 1}, {40, 3}, {30, 5}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows lookups through a series of edits, so an answer remembered from before an edit would
// show up as a wrong row. The first column goes from 30, 10, 40, 20 to 30, 10, 40, 20, 15 after
// the insert, to 30, 40, 20, 15 after the delete, and to 35, 40, 20, 15 after the change of row 0.
TEST(ParadoxTable, UnkeyedTableIsFoundByItsFirstColumnAfterEdits) {
  TempDir dir;
  Write_With_Pxlib(dir / "Objektid.DB", 0, {{30, 1}, {10, 2}, {40, 3}, {20, 4}});
  auto t = ParadoxTable::Open(dir.path(), "Objektid");
  ASSERT_TRUE(t.has_value());
  // A new row is found once posted; it stays at the end of an unkeyed table.
  const int added = t->Insert();
  ASSERT_TRUE(t->Set_Number(added, 0, 15));
  ASSERT_EQ(t->Post(added), 4);
  EXPECT_EQ(t->Find_Key(15), 4);
  // Deleting a row moves the rows after it up.
  const int ten = t->Find_Key(10);
  ASSERT_EQ(ten, 1);
  t->Delete(ten);
  EXPECT_EQ(t->Find_Key(10), -1);
  EXPECT_EQ(t->Find_Key(40), 1);
  EXPECT_EQ(t->Find_Key(15), 3);
  // A changed key is found under its new value once posted.
  ASSERT_TRUE(t->Set_Number(0, 0, 35));
  // Without a key, Post leaves the row where it is even though 35 is now its value; a keyed table
  // could have moved it.
  ASSERT_EQ(t->Post(0), 0);
  EXPECT_EQ(t->Find_Key(30), -1);
  EXPECT_EQ(t->Find_Key(35), 0);
  // Saved and opened again, still unkeyed and in the same order.
  ASSERT_TRUE(t->Save());
  auto back = ParadoxTable::Open(dir.path(), "Objektid");
  EXPECT_EQ(back->Key_Fields(), 0);
  EXPECT_EQ(back->Integer(0, 0), 35);
  EXPECT_EQ(back->Find_Key(20), 2);
  // Emptying the table must also clear whatever the search relies on, so a value found a moment
  // ago is now absent.
  back->Empty();
  EXPECT_EQ(back->Find_Key(20), -1);
}

TEST(ParadoxTable, EditPostInsertDeleteEmpty) {
  TempDir dir;
  auto t = Sample_Table();
  // Posted as 5, 1, 9, the rows end up in the order 1, 5, 9.
  for (int k : {5, 1, 9}) Add_Row(t, k, "x", k, k);
  // Key violation drops the new row.
  const int dup = t.Insert();
  t.Set_Number(dup, 0, 5);
  // A refused Post removes the row it was given, so dup must not be used afterwards. The three
  // earlier rows keep their places.
  EXPECT_FALSE(t.Post(dup).has_value());
  EXPECT_EQ(t.Row_Count(), 3);
  // Edit a found row.
  const int r = t.Find_Key(9);
  ASSERT_EQ(r, 2);
  EXPECT_TRUE(t.Set_Number(r, 3, 99.5));
  // Out-of-range and wrong-kind values change nothing.
  EXPECT_FALSE(t.Set_Number(r, 2, 40000));
  EXPECT_FALSE(t.Set_Text(r, 2, "text"));
  EXPECT_FALSE(t.Set_Number(r, 1, 1));
  EXPECT_EQ(t.Integer(r, 2), 9);
  // Changing a key and posting moves the row.
  EXPECT_TRUE(t.Set_Number(0, 0, 7));
  // Row 0 had key 1. With key 7 the order becomes 5, 7, 9, so Post reports the new index 1.
  // Deleting key 5 then leaves 7 at row 0 and 9 at row 1, which is what the reopened file shows.
  EXPECT_EQ(t.Post(0), 1);
  t.Delete(t.Find_Key(5));
  ASSERT_TRUE(t.Save_As(dir / "Kanal.DB"));
  auto back = ParadoxTable::Open(dir.path(), "Kanal");
  ASSERT_EQ(back->Row_Count(), 2);
  EXPECT_EQ(back->Integer(0, 0), 7);
  EXPECT_EQ(back->Number(1, 3), 99.5);
  back->Empty();
  // Save writes to the file the table was opened from. A table without rows must still give a file
  // that can be opened.
  ASSERT_TRUE(back->Save());
  EXPECT_EQ(ParadoxTable::Open(dir.path(), "Kanal")->Row_Count(), 0);
}

TEST(ParadoxTable, ARecordPutBackRestoresARowAFailedPostDropped) {
  auto t = Sample_Table();
  for (int k : {5, 1, 9}) Add_Row(t, k, "x", k, k);
  const int r = t.Find_Key(9);
  // Keeps a copy of the raw record before the key is changed. Post drops the row on a key clash,
  // so without this copy its other columns would be lost too.
  const std::vector<uint8_t> kept = t.Record(r);
  ASSERT_EQ(kept.size(), static_cast<size_t>(t.Record_Size()));
  ASSERT_TRUE(t.Set_Number(r, 0, 5));
  EXPECT_FALSE(t.Post(r).has_value());  // the key is taken: the table drops the row
  ASSERT_EQ(t.Row_Count(), 2);
  const int back = t.Insert();
  ASSERT_TRUE(t.Set_Record(back, kept));
  // The keys are 1 and 5 at this point, so the restored 9 goes back to row 2, with its values as
  // they were before the edit.
  EXPECT_EQ(t.Post(back), 2);
  EXPECT_EQ(t.Number(2, 3), 9);
  // A record must have exactly Record_Size bytes; one byte more is refused.
  EXPECT_FALSE(t.Set_Record(back, std::vector<uint8_t>(kept.size() + 1)));
}

TEST(ParadoxTable, TextIsConvertedFromAndToTheTableCodePage) {
  TempDir dir;
  auto t = Sample_Table();
  Add_Row(t, 1, "Jõgeva ÕÄÖÜ", 1, 1);  // 11 characters, cut to the field's 10
  ASSERT_TRUE(t.Save_As(dir / "Kanal.DB"));
  auto back = ParadoxTable::Open(dir.path(), "Kanal");
  // The cut counts characters of the table's code page, not UTF-8 bytes: the ten characters kept
  // here take 14 bytes in UTF-8, so cutting before the conversion would lose more text.
  EXPECT_EQ(back->Text(0, 1), "Jõgeva ÕÄÖ");
  // Exactly ten single-byte characters are stored.
  const auto raw = Read_File(dir / "Kanal.DB");
  EXPECT_NE(raw->find("J\xF5geva \xD5\xC4\xD6"), std::string::npos);
}

TEST(ParadoxTable, LargeTableRoundTripsAcrossManyBlocks) {
  TempDir dir;
  auto t = Sample_Table();
  // Rows stay where Insert put them until they are posted, so the keys run from 3000 down to 1.
  for (int k = 3000; k >= 1; --k) {
    const int r = t.Insert();
    t.Set_Number(r, 0, k);
    t.Set_Number(r, 3, k * 0.5);
  }
  // Inserted without posting, in falling order: saving refuses an
  // unsorted keyed table rather than writing one.
  EXPECT_FALSE(t.Save_As(dir / "Big.DB"));
  auto sorted = Sample_Table();
  // Each row is posted, so the order holds. At 55 records a block, 3000 rows take 55 blocks; the
  // last row holds 3000 * 0.5 = 1500, and key 1234 sits at row 1233.
  for (int k = 1; k <= 3000; ++k) Add_Row(sorted, k, "abc", 1, k * 0.5);
  std::string error;
  ASSERT_TRUE(sorted.Save_As(dir / "Big.DB", &error)) << error;
  auto back = ParadoxTable::Open(dir.path(), "Big");
  ASSERT_EQ(back->Row_Count(), 3000);
  EXPECT_EQ(back->Number(2999, 3), 1500.0);
  EXPECT_EQ(back->Find_Key(1234), 1233);
}

// pxlib's own reading of a file we wrote, record by record and field by
// field: every fixed field type and text, nulls, and enough rows for many
// blocks.
TEST(ParadoxTable, EveryFieldTypeReadsBackThroughPxlib) {
  TempDir dir;
  auto t = ParadoxTable::Create("Kaik",
                                {{"KEY", T::Long, 0},
                                 {"TEKST", T::Alpha, 12},
                                 {"LUHIKE", T::Short, 0},
                                 {"PIKK", T::Long, 0},
                                 {"ARV", T::Number, 0},
                                 {"RAHA", T::Currency, 0},
                                 {"LOOGILINE", T::Logical, 0},
                                 {"PAEV", T::Date, 0},
                                 {"KELL", T::Time, 0},
                                 {"AEG", T::Timestamp, 0},
                                 {"LOENDUR", T::Auto_Inc, 0}},
                                1);
  ASSERT_TRUE(t.has_value());
  constexpr int Rows = 3000;
  // Rows 3, 8, 13 and so on get only their key. The other columns are left as Insert made them, so
  // these rows check that an untouched field is written as null.
  auto is_null_row = [](int i) { return i % 5 == 3; };
  for (int i = 0; i < Rows; ++i) {
    const int r = t->Insert();
    ASSERT_TRUE(t->Set_Number(r, 0, i + 1));
    if (!is_null_row(i)) {
      ASSERT_TRUE(t->Set_Text(r, 1, i % 7 == 0 ? "J\xC3\xB5geva" : "row " + std::to_string(i)));
      // The values are chosen to stay in range and cover both signs: the Short runs from -2999 to
      // 2998 and the Long below from -1500000 to 1499000.
      ASSERT_TRUE(t->Set_Number(r, 2, (i % 2 ? -1 : 1) * (i % 30000)));
      ASSERT_TRUE(t->Set_Number(r, 3, i * 1000.0 - 1500000));
      ASSERT_TRUE(t->Set_Number(r, 4, i * 0.25 - 100));
      ASSERT_TRUE(t->Set_Number(r, 5, i * 0.01));
      ASSERT_TRUE(t->Set_Logical(r, 6, i % 2 == 1));
      ASSERT_TRUE(t->Set_Date_Time(r, 7, 45292.0 + i));
      // One second per row as a fraction of a day. pxlib later reads this as milliseconds since
      // midnight, so row 61 gives 61000.
      ASSERT_TRUE(t->Set_Date_Time(r, 8, (i % 86400) / 86400.0));
      // One minute per row starting at noon, so the date part changes as well: row 720 is midnight
      // of the next day.
      ASSERT_TRUE(t->Set_Date_Time(r, 9, 45292.5 + i / 1440.0));
      ASSERT_TRUE(t->Set_Number(r, 10, i + 7));
    }
    ASSERT_TRUE(t->Post(r).has_value());
  }
  std::string error;
  ASSERT_TRUE(t->Save_As(dir / "Kaik.DB", &error)) << error;

  pxdoc_t* doc = PX_new();
  ASSERT_EQ(PX_open_file(doc, (dir / "Kaik.DB").c_str()), 0);
  ASSERT_EQ(PX_get_num_records(doc), Rows);
  ASSERT_EQ(PX_get_num_fields(doc), 11);
  EXPECT_STREQ(doc->px_head->px_tablename, "Kaik");
  EXPECT_EQ(doc->px_head->px_primarykeyfields, 1);
  EXPECT_EQ(doc->px_head->px_doscodepage, 1252);
  // A record is 59 bytes, so a 2 KB block takes 34 and 3000 rows need 89 blocks. The check is
  // looser than that; it only makes sure that the reading below crosses many blocks.
  EXPECT_GT(doc->px_head->px_fileblocks, 50u);
  // Turns a stored day count into year, month and day with pxlib's calendar, so the expected dates
  // do not come from the conversion that wrote them.
  auto calendar = [](long sdn) {
    int y = 0, m = 0, d = 0;
    PX_SdnToGregorian(sdn + 1721425, &y, &m, &d);
    return std::tuple(y, m, d);
  };
  for (int i = 0; i < Rows; ++i) {
    pxval_t** v = PX_retrieve_record(doc, i);
    ASSERT_NE(v, nullptr) << i;
    EXPECT_FALSE(v[0]->isnull);
    EXPECT_EQ(v[0]->value.lval, i + 1);
    if (is_null_row(i)) {
      // pxlib's record reader does not flag nulls of every type; its field
      // decoders on the raw record do (a null long reads as its smallest
      // value, the one that stores as all zeros).
      std::vector<char> raw(static_cast<size_t>(doc->px_head->px_recordsize));
      ASSERT_NE(PX_get_record(doc, i, raw.data()), nullptr);
      size_t at = 0;
      for (int f = 0; f < 11; ++f) {
        const ParadoxField& field = t->Fields()[static_cast<size_t>(f)];
        char* p = raw.data() + at;
        // The offset moves on before the key column is skipped; otherwise all later fields would
        // be read four bytes too early. The sizes come from the created table, where the zeros of
        // the declaration have been replaced by real sizes.
        at += static_cast<size_t>(field.size);
        if (f == 0) continue;
        char* text = nullptr;
        short int short_value = 0;
        long long_value = 0;
        double double_value = 0;
        char byte_value = 0;
        // The decoders return 0 for a null. The default branch takes the Long, Date, Time and
        // Auto_Inc columns, where the decoded value is compared instead of the return code.
        switch (field.type) {
          case T::Alpha: EXPECT_EQ(PX_get_data_alpha(doc, p, field.size, &text), 0) << i; break;
          case T::Short: EXPECT_EQ(PX_get_data_short(doc, p, field.size, &short_value), 0) << i; break;
          case T::Logical: EXPECT_EQ(PX_get_data_byte(doc, p, field.size, &byte_value), 0) << i; break;
          case T::Number:
          case T::Currency:
          case T::Timestamp: EXPECT_EQ(PX_get_data_double(doc, p, field.size, &double_value), 0) << i; break;
          default:
            PX_get_data_long(doc, p, field.size, &long_value);
            EXPECT_EQ(long_value, INT32_MIN) << i << " " << field.name;
        }
      }
    } else {
      // pxlib hands out the bytes as stored, so the expected text is in the table's code page, one
      // byte for the accented letter, and not in the UTF-8 given to Set_Text.
      const std::string text = i % 7 == 0 ? "J\xF5geva" : "row " + std::to_string(i);
      EXPECT_EQ(std::string(v[1]->value.str.val), text);
      EXPECT_EQ(v[2]->value.lval, (i % 2 ? -1 : 1) * (i % 30000));
      EXPECT_EQ(v[3]->value.lval, i * 1000L - 1500000);
      EXPECT_EQ(v[4]->value.dval, i * 0.25 - 100);
      EXPECT_DOUBLE_EQ(v[5]->value.dval, i * 0.01);
      EXPECT_EQ(v[6]->value.lval, i % 2 == 1 ? 1 : 0);
      const TSystemTime day = From_DateTime(45292.0 + i);
      EXPECT_EQ(calendar(v[7]->value.lval), std::tuple(int{day.Year}, int{day.Month}, int{day.Day})) << i;
      EXPECT_EQ(v[8]->value.lval, (i % 86400) * 1000L);
      const TSystemTime stamp = From_DateTime(45292.5 + i / 1440.0);
      const double ms = v[9]->value.dval;
      // A timestamp counts milliseconds on the same day scale as a date, so whole days come from
      // the division by 86400000 and the time of day from the remainder below. Row 1 is 12:01, a
      // remainder of 43260000. That check is exact, so the writer must store whole milliseconds
      // although i / 1440.0 is not exact in binary.
      EXPECT_EQ(calendar(static_cast<long>(ms / 86400000.0)),
                std::tuple(int{stamp.Year}, int{stamp.Month}, int{stamp.Day})) << i;
      EXPECT_EQ(std::fmod(ms, 86400000.0), ((stamp.Hour * 60 + stamp.Minute) * 60 + stamp.Second) * 1000.0) << i;
      EXPECT_EQ(v[10]->value.lval, i + 7);
    }
    // Runs for null rows too, since PX_retrieve_record allocated values for them as well.
    for (int f = 0; f < 11; ++f) {
      if (v[f]->type == pxfAlpha && v[f]->value.str.val) doc->free(doc, v[f]->value.str.val);
      doc->free(doc, v[f]);
    }
    doc->free(doc, v);
  }
  PX_delete(doc);
}

// The same table written by pxlib's record writer and by ours gives the
// same file, apart from what pxlib takes from its memory and the clock:
// the pointers of its header image, the update time, and the referential
// integrity byte, which it leaves as its heap happened to hold it (ours: 0).
struct WriterCase {
  const char* name;
  std::vector<ParadoxField> fields;
  int key_fields;
  int rows;
  friend void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }
};

class WriterMatchesPxlib : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterMatchesPxlib, ByteForByteOutsidePointersAndUpdateTime) {
  const WriterCase& c = GetParam();
  auto t = ParadoxTable::Create("Vorrel", c.fields, c.key_fields);
  ASSERT_TRUE(t.has_value());
  for (int i = 0; i < c.rows; ++i) {
    const int r = t->Insert();
    // The keys rise as 1, 4, 7 and so on, so posting never moves a row and both writers get the
    // records in the same order.
    ASSERT_TRUE(t->Set_Number(r, 0, i * 3 + 1));
    ASSERT_TRUE(t->Set_Text(r, 1, "text " + std::to_string(i)));
    ASSERT_TRUE(t->Post(r).has_value());
  }
  std::string error;
  const auto ours = t->Build_File(&error);
  ASSERT_TRUE(ours.has_value()) << error;

  // pxlib: the same fields, the records as pxlib reads them from our file.
  FILE* src = fmemopen(const_cast<uint8_t*>(ours->data()), ours->size(), "rb");
  pxdoc_t* reader = PX_new();
  // The reader takes its records from our image, so this test compares the placing of records,
  // block heads and the header. Whether field values are encoded correctly is checked by the tests
  // that decode them.
  ASSERT_EQ(PX_open_fp(reader, src), 0);
  FILE* dst = std::tmpfile();
  pxdoc_t* writer = PX_new();
  // The type is passed on as its numeric value, so the values of ParadoxFieldType have to be the
  // type codes of the file format. Sizes are taken from the table and not from the case, which
  // holds 0 for fixed types.
  auto* px_fields = static_cast<pxfield_t*>(writer->malloc(writer, c.fields.size() * sizeof(pxfield_t), "f"));
  for (size_t i = 0; i < c.fields.size(); ++i)
    px_fields[i] = {PX_strdup(writer, c.fields[i].name.c_str()), static_cast<char>(c.fields[i].type),
                    t->Fields()[i].size, 0};
  ASSERT_EQ(PX_create_fp(writer, px_fields, static_cast<int>(c.fields.size()), dst,
                         c.key_fields ? pxfFileTypIndexDB : pxfFileTypNonIndexDB),
            0);
  PX_set_tablename(writer, "Vorrel");
  if (c.key_fields) PX_set_value(writer, "numprimkeys", static_cast<float>(c.key_fields));
  std::vector<char> record(static_cast<size_t>(reader->px_head->px_recordsize));
  for (int i = 0; i < c.rows; ++i) {
    ASSERT_NE(PX_get_record(reader, i, record.data()), nullptr);
    ASSERT_GE(PX_put_record(writer, record.data()), 0);
  }
  // The writer is deleted before its output is measured, so that pxlib has finished with the file.
  // The position it leaves in dst is then used as the file size; nothing may seek in dst before
  // ftell.
  PX_delete(writer);
  PX_delete(reader);
  std::fclose(src);
  std::fflush(dst);
  std::vector<uint8_t> theirs(static_cast<size_t>(std::ftell(dst)));
  std::rewind(dst);
  ASSERT_EQ(std::fread(theirs.data(), 1, theirs.size(), dst), theirs.size());
  std::fclose(dst);

  ASSERT_EQ(ours->size(), theirs.size());
  const size_t n = c.fields.size();
  // Header offsets left out of the comparison. The last range depends on the field count n: two
  // bytes of type and size per field start at 0x78, followed by a 4-byte table name pointer and n
  // field name pointers. For two fields it runs from 0x7C up to, but not including, 0x88.
  auto from_memory_or_clock = [&](size_t at) {
    return (at >= 0x16 && at < 0x1E) ||                     // index workspace pointers
           (at >= 0x30 && at < 0x38) ||                     // table name and field list pointers
           (at >= 0x60 && at < 0x64) ||                     // update time
           at == 0x55 ||                                     // referential integrity
           (at >= 0x78 + 2 * n && at < 0x78 + 6 * n + 4);   // table name and field name pointers
  };
  // Counts all differing bytes but reports only the first ten, so one shifted block does not flood
  // the output. The counter stands last in the condition and so moves only for a real difference.
  size_t differing = 0;
  for (size_t at = 0; at < ours->size(); ++at)
    if (!from_memory_or_clock(at) && (*ours)[at] != theirs[at] && ++differing <= 10)
      ADD_FAILURE() << "byte 0x" << std::hex << at << ": ours 0x" << int{(*ours)[at]} << ", pxlib 0x"
                    << int{theirs[at]};
  EXPECT_EQ(differing, 0u);
}

// The argument is the width of TEKST, not of the record, which comes to 4 + text_size + 255 + 8
// bytes: 467 for 200 and 297 for 30.
std::vector<ParadoxField> Fields_Of_Record_Size(int text_size) {
  return {{"ID", T::Long, 0}, {"TEKST", T::Alpha, text_size}, {"VEEL", T::Alpha, 255}, {"LOPP", T::Number, 0}};
}

// A block loses 6 bytes to its head, so 14-byte records give (2048 - 6) / 14 = 145 in a block. The
// cases with 145 and 146 rows sit on both sides of that limit. The 467-byte records fit 35 to a 16
// KB block, so 700 rows fill 20 blocks exactly, while 333 rows of 297 bytes leave the seventh
// block with only 3.
INSTANTIATE_TEST_SUITE_P(
    Tables, WriterMatchesPxlib,
    ::testing::Values(
        // Records under 80 bytes go into 2 KB blocks of 145 records here.
        WriterCase{"empty_unkeyed", {{"ID", T::Long, 0}, {"TEKST", T::Alpha, 10}}, 0, 0},
        WriterCase{"one_row_keyed", {{"ID", T::Long, 0}, {"TEKST", T::Alpha, 10}}, 1, 1},
        WriterCase{"one_full_block", {{"ID", T::Long, 0}, {"TEKST", T::Alpha, 10}}, 1, 145},
        WriterCase{"full_block_and_one", {{"ID", T::Long, 0}, {"TEKST", T::Alpha, 10}}, 0, 146},
        // Under 140 bytes: 3 KB blocks; above: 16 KB blocks.
        WriterCase{"three_kb_blocks", {{"ID", T::Long, 0}, {"TEKST", T::Alpha, 120}}, 1, 500},
        WriterCase{"sixteen_kb_blocks", Fields_Of_Record_Size(200), 1, 700},
        WriterCase{"sixteen_kb_blocks_unkeyed", Fields_Of_Record_Size(30), 0, 333}),
    [](const auto& info) { return std::string(info.param.name); });

// Blocks are read in the order of their chain, which after edits by other
// tools need not be the order in the file; pxlib reads them so too.
TEST(ParadoxTable, BlocksAreReadInTheOrderOfTheirChain) {
  // Created without a key, because a keyed table is put in key order on opening and would hide the
  // order in which its blocks were read.
  auto t = ParadoxTable::Create("Ahel", {{"ID", T::Long, 0}, {"TEKST", T::Alpha, 10}}, 0);
  ASSERT_TRUE(t.has_value());
  for (int i = 0; i < 400; ++i) {  // 145 records a block: blocks 1, 2, 3
    const int r = t->Insert();
    ASSERT_TRUE(t->Set_Number(r, 0, i));
    ASSERT_TRUE(t->Post(r).has_value());
  }
  auto bytes = *t->Build_File();
  // The header size is a little-endian word at offset 2. Block numbers start at 1, so block 1
  // begins right after the header and block 2 another 2048 bytes on.
  const size_t header = bytes[2] | (bytes[3] << 8);
  auto head = [&](int block) { return header + static_cast<size_t>(block - 1) * 2048; };
  auto put = [&](size_t at, int v) {
    bytes[at] = static_cast<uint8_t>(v);
    bytes[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  // Chain 2 -> 1 -> 3.
  put(0x0E, 2);
  put(head(2), 1);
  put(head(2) + 2, 0);
  put(head(1), 3);
  put(head(1) + 2, 2);
  put(head(3) + 2, 1);
  std::string error;
  const auto back = ParadoxTable::Parse("Ahel", std::span<const uint8_t>(bytes), &error);
  ASSERT_TRUE(back.has_value()) << error;
  ASSERT_EQ(back->Row_Count(), 400);
  // Block 2 now comes first and holds values 145 to 289, followed by block 1 with 0 to 144. Block
  // 3 keeps its place, so from row 290 on row and value are equal again.
  EXPECT_EQ(back->Integer(0, 0), 145);
  EXPECT_EQ(back->Integer(145, 0), 0);
  EXPECT_EQ(back->Integer(290, 0), 290);
  EXPECT_EQ(back->Find_Key(0), 145);

  FILE* fp = fmemopen(bytes.data(), bytes.size(), "rb");
  pxdoc_t* doc = PX_new();
  ASSERT_EQ(PX_open_fp(doc, fp), 0);
  // These rows lie on the edges of the blocks, where a wrong chain order would show first.
  for (int row : {0, 144, 145, 290, 399}) {
    char record[14];
    ASSERT_NE(PX_get_record(doc, row, record), nullptr);
    long id = 0;
    PX_get_data_long(doc, record, 4, &id);
    EXPECT_EQ(id, *back->Integer(row, 0)) << row;
  }
  PX_delete(doc);
  std::fclose(fp);
}

// Gives each test its own intact file of 200 rows, both on disk and as a string to damage. The
// rows fill three blocks of 55 and put 35 into a fourth, so the file is a 2 KB header and 8 KB of
// blocks.
class CorruptTable : public ::testing::Test {
 protected:
  void SetUp() override {
    auto t = Sample_Table();
    for (int k = 1; k <= 200; ++k) Add_Row(t, k, "row", k, k);
    ASSERT_TRUE(t.Save_As(dir / "Kanal.DB"));
    good = *Read_File(dir / "Kanal.DB");
  }
  std::optional<ParadoxTable> Parse(const std::string& bytes, std::string* error) {
    return ParadoxTable::Parse("Kanal", std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                               error);
  }
  TempDir dir;
  std::string good;
};

TEST_F(CorruptTable, TruncatedFilesAreRefusedWithTheTableName) {
  // The cuts fall at nothing at all, inside the fixed header, inside the field list and names,
  // right after the header, in the middle of the blocks and one byte before the end. The last cut
  // removes only unused space of block 4, and is still refused because whole blocks are required.
  for (size_t cut : {size_t{0}, size_t{10}, size_t{0x58}, size_t{0x100}, size_t{2048}, good.size() / 2,
                     good.size() - 1}) {
    std::string error;
    EXPECT_FALSE(Parse(good.substr(0, cut), &error).has_value()) << cut;
    EXPECT_NE(error.find("table Kanal"), std::string::npos) << error;
  }
  // Through the folder too: the file on disk is truncated.
  ASSERT_TRUE(Write_File_Atomically(dir / "Kanal.DB", std::string_view(good).substr(0, 3000)));
  std::string error;
  EXPECT_FALSE(ParadoxTable::Open(dir.path(), "Kanal", &error).has_value());
  EXPECT_NE(error.find("truncated"), std::string::npos) << error;
}

TEST_F(CorruptTable, DamagedHeaderFieldsAreRefused) {
  // Each case overwrites a single byte, so for fields of two or more bytes only the low one
  // changes. The record count, for example, goes from 200 to 255 and no longer agrees with the
  // blocks.
  struct Case {
    size_t offset;
    uint8_t value;
  } cases[] = {
      {0x04, 9},     // file type
      {0x05, 0},     // block size
      {0x39, 1},     // version
      {0x21, 0},     // field count
      {0x0E, 0x7F},  // first block beyond the file
      {0x06, 0xFF},  // record count
      {0x00, 0x01},  // record size
  };
  for (const auto& c : cases) {
    std::string bad = good;
    bad[c.offset] = static_cast<char>(c.value);
    std::string error;
    EXPECT_FALSE(Parse(bad, &error).has_value()) << c.offset;
    EXPECT_FALSE(error.empty());
  }
}

// One damaged place of an otherwise good file, and the whole error it
// gives. The sample table: 37-byte records in 2 KB blocks (55 a block), a
// 2 KB header with the field list at 0x78, 200 rows in blocks 1 to 4; the
// wide table: one record of 1024 bytes.
struct Damage_Case {
  const char* name;
  bool wide;
  std::vector<std::pair<size_t, std::vector<uint8_t>>> writes;  // offset, bytes put there
  const char* error;
};
class ParadoxTableDamage : public ::testing::TestWithParam<Damage_Case> {};
TEST_P(ParadoxTableDamage, IsRefusedNamingWhatIsWrong) {
  std::vector<uint8_t> bytes;
  if (GetParam().wide) {
    auto t = ParadoxTable::Create("Kanal",
                                  {{"ID", T::Long, 0},
                                   {"A", T::Alpha, 255},
                                   {"B", T::Alpha, 255},
                                   {"C", T::Alpha, 255},
                                   {"D", T::Alpha, 255}},
                                  1);
    ASSERT_TRUE(t.has_value());
    bytes = *t->Build_File();
  } else {
    auto t = Sample_Table();
    for (int k = 1; k <= 200; ++k) Add_Row(t, k, "row", k, k);
    bytes = *t.Build_File();
  }
  // The undamaged image must parse first; otherwise a refusal below would prove nothing about the
  // damage.
  ASSERT_TRUE(ParadoxTable::Parse("Kanal", std::span<const uint8_t>(bytes)).has_value());
  for (const auto& [at, put] : GetParam().writes) {
    // Guards the copy below, which would otherwise write past the end if a case held an offset
    // outside the image.
    ASSERT_LE(at + put.size(), bytes.size());
    std::copy(put.begin(), put.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  }
  std::string error;
  EXPECT_FALSE(ParadoxTable::Parse("Kanal", std::span<const uint8_t>(bytes), &error).has_value());
  EXPECT_EQ(error, GetParam().error);
}
// Offsets from 0x800 on are in the head of block 1: next block at 0x800 and the size word at
// 0x804. That word is the offset of the last record, so it must be a multiple of 37; 5 is not, and
// 0x7F3 = 2035 means 56 records where 55 fit. Field entries are type and size pairs from 0x78, so
// 0x7B is the size of the second field. In the wide table a block of 1 KB leaves 1018 bytes for a
// record of 1024.
INSTANTIATE_TEST_SUITE_P(
    Table, ParadoxTableDamage,
    ::testing::Values(
        Damage_Case{"record_size_zero", false, {{0x00, {0, 0}}}, "table Kanal: corrupt or truncated file: record size 0"},
        Damage_Case{"record_size_mismatch", false, {{0x00, {38, 0}}},
                    "table Kanal: corrupt or truncated file: record size does not match the fields"},
        Damage_Case{"header_beyond_file", false, {{0x02, {0xF0, 0xFF}}},
                    "table Kanal: corrupt or truncated file: header size beyond the file"},
        Damage_Case{"not_a_table", false, {{0x04, {9}}},
                    "table Kanal: corrupt or truncated file: not a table file (type 9)"},
        Damage_Case{"unknown_version", false, {{0x39, {13}}},
                    "table Kanal: corrupt or truncated file: unknown file version 13"},
        Damage_Case{"block_size_zero", false, {{0x05, {0}}},
                    "table Kanal: corrupt or truncated file: block size out of range"},
        Damage_Case{"no_fields", false, {{0x21, {0, 0}}}, "table Kanal: corrupt or truncated file: field count 0"},
        Damage_Case{"more_key_fields_than_fields", false, {{0x23, {8, 0}}},
                    "table Kanal: corrupt or truncated file: key field count out of range"},
        Damage_Case{"password_first_word", false, {{0x25, {1, 0, 0, 0}}},
                    "table Kanal: password-protected tables cannot be read"},
        Damage_Case{"password_second_word", false, {{0x5C, {0x78, 0x56, 0x34, 0x12}}},
                    "table Kanal: password-protected tables cannot be read"},
        Damage_Case{"unknown_field_type", false, {{0x78, {0x07}}},
                    "table Kanal: corrupt or truncated file: unknown field type 7"},
        Damage_Case{"field_list_beyond_header", false, {{0x02, {0x00, 0x01}}},
                    "table Kanal: corrupt or truncated file: field list beyond the header"},
        Damage_Case{"text_field_of_size_zero", false, {{0x7B, {0}}},
                    "table Kanal: corrupt or truncated file: field PROTOKOLL of size 0"},
        Damage_Case{"fixed_field_of_other_size", false, {{0x79, {5}}},
                    "table Kanal: corrupt or truncated file: field KANAL has a wrong size"},
        Damage_Case{"record_larger_than_block", true, {{0x05, {1}}},
                    "table Kanal: corrupt or truncated file: record larger than a block"},
        Damage_Case{"fewer_blocks_than_counted", false, {{0x0C, {40, 0}}},
                    "table Kanal: corrupt or truncated file: file shorter than its 40 blocks"},
        Damage_Case{"first_block_beyond_the_file", false, {{0x0E, {0x7F, 0}}},
                    "table Kanal: corrupt or truncated file: broken chain of data blocks"},
        Damage_Case{"chain_loops", false, {{0x800, {1, 0}}},
                    "table Kanal: corrupt or truncated file: broken chain of data blocks"},
        Damage_Case{"block_of_part_records", false, {{0x804, {5, 0}}},
                    "table Kanal: corrupt or truncated file: data block 1 has a bad size"},
        Damage_Case{"block_overfull", false, {{0x804, {0xF3, 0x07}}},  // 55 records of 37 bytes
                    "table Kanal: corrupt or truncated file: data block 1 overfull"},
        Damage_Case{"rows_miscounted", false, {{0x06, {199, 0, 0, 0}}},
                    "table Kanal: corrupt or truncated file: header counts 199 rows, the blocks hold 200"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(CorruptTable, RandomDamageNeverCrashes) {
  // A fixed seed makes the 3000 damaged files the same on every run, so a crash can be repeated.
  std::mt19937 rng(4711);
  for (int i = 0; i < 3000; ++i) {
    std::string bad = good;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) {
      // Most damage where the structure is: header and block heads.
      const size_t limit = (rng() % 2) ? std::min<size_t>(bad.size(), 0x800 + 64) : bad.size();
      bad[rng() % limit] = static_cast<char>(rng());
    }
    std::string error;
    auto t = Parse(bad, &error);
    // Some damage only alters row data and still parses. Reading every cell with several getters
    // then checks that whatever was accepted can be read without leaving the buffer; the values
    // themselves do not matter.
    if (t) {
      for (int r = 0; r < t->Row_Count(); ++r)
        for (int c = 0; c < static_cast<int>(t->Fields().size()); ++c) {
          (void)t->Number(r, c);
          (void)t->Text(r, c);
          (void)t->Date_Time(r, c);
        }
    }
  }
}

TEST(ParadoxTable, FailedSaveKeepsThePreviousFile) {
  TempDir dir;
  auto t = Sample_Table();
  Add_Row(t, 1, "old", 1, 1);
  ASSERT_TRUE(t.Save_As(dir / "Kanal.DB"));
  const auto before = Read_File(dir / "Kanal.DB");
  // The folder disappears under the table: the save fails, says why.
  auto table = ParadoxTable::Open(dir.path(), "Kanal");
  table->Set_Text(0, 1, "new");
  std::string error;
  // The folder "gone" was never created, so there is nowhere to write the new file. The error must
  // name the table, and the file already on disk must stay byte for byte as it was.
  EXPECT_FALSE(table->Save_As(dir / "gone" / "Kanal.DB", &error));
  EXPECT_NE(error.find("Kanal"), std::string::npos);
  EXPECT_EQ(Read_File(dir / "Kanal.DB"), before);
  // And a save over a target that cannot be replaced leaves it too.
  std::filesystem::create_directory(dir / "Kontr.DB");
  EXPECT_FALSE(table->Save_As(dir / "Kontr.DB", &error));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Kontr.DB"));
}

// Written a few blocks at a time, the file is the image Build_File gives;
// the file it replaces keeps its rights (a table kept private stays so),
// and a new one gets what the umask leaves.
TEST(ParadoxTable, SaveWritesTheWholeImageAndKeepsTheRightsOfTheFileItReplaces) {
  TempDir dir;
  FakeClock clock;
  // The header carries an update time. With the fake clock installed, the saved file and the image
  // built afterwards get the same time and can be compared byte for byte.
  Install_Clock(&clock);
  auto t = Sample_Table();
  // 40000 rows take 728 blocks, enough for many separate writes. The port is k % 100 because the
  // larger keys would not fit a Short.
  for (int k = 1; k <= 40000; ++k) Add_Row(t, k, "abc", k % 100, k * 0.5);
  const std::filesystem::path file = dir / "Kanal.DB";
  const auto mode_of = [&] { return std::filesystem::status(file).permissions() & std::filesystem::perms::all; };
  using P = std::filesystem::perms;
  // A new file starts from 0666, and the mask 027 reduces that to 0640, the rights expected below.
  // The save is checked with EXPECT_TRUE and not ASSERT_TRUE so that the old mask is put back even
  // when it fails; the mask applies to the whole process.
  const mode_t umask_before = ::umask(027);
  std::string error;
  EXPECT_TRUE(t.Save_As(file, &error)) << error;
  ::umask(umask_before);
  EXPECT_EQ(mode_of(), P::owner_read | P::owner_write | P::group_read);
  EXPECT_EQ(Read_File_Bytes(file), t.Build_File());
  // Narrows the rights to the owner alone, which differs from what a newly created file would get,
  // so the check after Save can tell kept rights from default ones.
  std::filesystem::permissions(file, P::owner_read | P::owner_write);
  ASSERT_TRUE(t.Set_Text(39999, 1, "changed"));
  EXPECT_TRUE(t.Save(&error)) << error;
  EXPECT_EQ(mode_of(), P::owner_read | P::owner_write);
  EXPECT_EQ(Read_File_Bytes(file), t.Build_File());
  // No temporary file may be left beside the table after a successful save.
  EXPECT_FALSE(std::filesystem::exists(dir / "Kanal.DB.tmp"));
  // Uninstalled while the fake clock still exists, so that later code does not reach for an object
  // that has gone out of scope.
  Install_Clock(nullptr);
  const auto back = ParadoxTable::Open(dir.path(), "Kanal");
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Row_Count(), 40000);
  EXPECT_EQ(back->Text(39999, 1), "changed");
}

// What an import that replaces the rows fills: the same layout, file and
// key, none of the rows; the table it came from keeps them.
TEST(ParadoxTable, ATableWithoutRowsKeepsItsLayoutAndTakesNewRows) {
  TempDir dir;
  for (const int key_fields : {1, 0}) {
    auto t = ParadoxTable::Create("Kanal", {{"KANAL", T::Long, 0}, {"PROTOKOLL", T::Alpha, 10}}, key_fields);
    ASSERT_TRUE(t);
    for (const int k : {5, 3}) {
      const int r = t->Insert();
      ASSERT_TRUE(t->Set_Number(r, 0, k));
      ASSERT_TRUE(t->Post(r));
    }
    ASSERT_TRUE(t->Save_As(dir / "Kanal.DB"));
    // The copy keeps the file of the original, so Save further down needs no path and overwrites
    // the file that t was saved to. Only the file changes; t still has its two rows in memory.
    ParadoxTable fresh = t->Without_Rows();
    EXPECT_EQ(fresh.Row_Count(), 0);
    EXPECT_EQ(fresh.File(), t->File());
    EXPECT_EQ(fresh.Key_Fields(), key_fields);
    EXPECT_EQ(fresh.Record_Size(), t->Record_Size());
    // Makes room for rows without adding any: the saved table has just the two posted below.
    fresh.Reserve(1000);
    for (const int k : {9, 7}) {
      const int r = fresh.Insert();
      ASSERT_TRUE(fresh.Set_Number(r, 0, k));
      ASSERT_TRUE(fresh.Set_Text(r, 1, "uus"));
      ASSERT_TRUE(fresh.Post(r));
    }
    EXPECT_GE(fresh.Find_Key(7), 0);
    EXPECT_EQ(fresh.Find_Key(5), -1);
    EXPECT_EQ(t->Row_Count(), 2);
    ASSERT_TRUE(fresh.Save());
    const auto back = ParadoxTable::Open(dir.path(), "Kanal");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Key_Fields(), key_fields);
    ASSERT_EQ(back->Row_Count(), 2);
    // Looked up by key because the row differs between the two passes: 9 is at row 1 in the keyed
    // table and at row 0, where it was inserted, in the unkeyed one.
    EXPECT_EQ(back->Text(back->Find_Key(9), 1), "uus");
  }
}

}  // namespace
}  // namespace platform
