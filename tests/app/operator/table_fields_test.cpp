// Each configuration table's one description (table_columns.h) walked
// field by field through the real load, the table editors, the CSV
// exchange and, for the objects, the workbook exchange: a field the
// description gives the loader is bound with its need (and changes the
// loaded object), a field it places in a grid is shown there under its
// title, and every field goes out and comes back by its name. The tables
// are laid out from the description itself, so a field added there is
// checked here without a word more.

#include <bit>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/operator/channel_editor_model.h"
#include "app/operator/object_editor_model.h"
#include "app/operator/table_exchange.h"
#include "concentrator/config/config_tables.h"
#include "concentrator/config/field_text.h"
#include "concentrator/config/object_excel.h"
#include "concentrator/config/object_table.h"
#include "concentrator/config/table_columns.h"
#include "platform/code_page.h"
#include "platform/file_io.h"
#include "platform/workbook_reader.h"
#include "support/config_tables_fixture.h"
#include "window_fixture.h"

namespace conc {
namespace {

namespace fs = std::filesystem;
using platform::ParadoxTable;
using testing_support::Row;

// The object table's column of the qualities kept with the values, which
// holds a number of 48 bits: a Paradox number.
constexpr std::string_view Kept_Qualities = "KVALITEET";

// A table's own paradox types, as far as the description gives them:
// whole numbers, date-times and texts; a field the loader does not read
// is a text.
std::string Type_Of(const TTableField& f) {
  if (f.Column == Kept_Qualities) return "number";
  if (f.Load.Need == TColumnNeed::Not_Read) return "alpha20";
  switch (f.Load.Kind) {
    case TColumnKind::Number: return "long";
    case TColumnKind::Date_Time: return "timestamp";
    case TColumnKind::Text: return "alpha20";
  }
  return "alpha20";
}

// Two values of a field that whoever reads it tells apart: 1 and 2, two
// dates, or a text's first two picks (N and Y for a text without any); of
// the kept qualities, blocked and substituted, each tied to the VAARTUS of
// the values 1 (2).
std::string Value_Of(const TTableField& f, int which) {
  if (f.Column == Kept_Qualities) {
    const auto tie = static_cast<int64_t>(std::bit_cast<uint32_t>(2.0f)) * 65536;
    return std::to_string(tie + (which == 0 ? 0x10 : 0x20));
  }
  if (f.Load.Need != TColumnNeed::Not_Read && f.Load.Kind == TColumnKind::Number) return which == 0 ? "1" : "2";
  if (f.Load.Need != TColumnNeed::Not_Read && f.Load.Kind == TColumnKind::Date_Time)
    return which == 0 ? "2024-01-02 03:04:05" : "2024-02-03 04:05:06";
  const auto picks = f.Grid.Picks.size() >= 2 ? f.Grid.Picks : f.Opc_Grid.Picks;
  if (picks.size() >= 2) return std::string(picks[static_cast<size_t>(which)]);
  return which == 0 ? "N" : "Y";
}

struct TDescribed {
  const char* Name;
  TCsvTable Csv;
  bool (*Load)(const ParadoxTable&);
};

void PrintTo(const TDescribed& d, std::ostream* os) { *os << d.Name; }

bool Load_Objects(const ParadoxTable& t) { return LoadObjectTable(t); }

const TDescribed Described_Tables[] = {{"Ylem_kanal", TCsvTable::Upper_Channels, LoadUpperChannelTable},
                                       {"Kanal", TCsvTable::Channels, LoadChannelTable},
                                       {"Kontr", TCsvTable::Controllers, LoadControllerTable},
                                       {"Objektid", TCsvTable::Objects, Load_Objects}};

class TableFieldsTest : public WindowTest, public ::testing::WithParamInterface<TDescribed> {
 protected:
  void TearDown() override {
    Object_Table_Open = nullptr;
    WindowTest::TearDown();
  }
  std::span<const TTableField> Fields() const { return Table_Fields(GetParam().Name); }

  // The four tables laid out from their descriptions, each with one row
  // of values `which`; table `name` with field `changed` of the other
  // values, and without field `left_out`.
  void Write(int which, const std::string& changed = "", const std::string& left_out = "") {
    std::string text;
    for (const TDescribed& d : Described_Tables) {
      std::string columns;
      Row row;
      for (const TTableField& f : Table_Fields(d.Name)) {
        if (d.Name == std::string(GetParam().Name) && f.Column == left_out) continue;
        columns += (columns.empty() ? "" : "; ") + std::string(f.Column) + ":" + Type_Of(f);
        const bool other = d.Name == std::string(GetParam().Name) && f.Column == changed;
        row[std::string(f.Column)] = Value_Of(f, other ? 1 - which : which);
      }
      text += testing_support::Table_Section(d.Name, columns, {row});
    }
    std::string error;
    ASSERT_TRUE(tools::Write_Configuration(text, Configuration_Folder(), &error)) << error;
  }
  // The table as written; a test that cannot open it stops at its first
  // use of the table.
  ParadoxTable Open() const {
    auto table = Open_Configuration_Table(GetParam().Name);
    if (!table) throw std::runtime_error(std::string("table ") + GetParam().Name + " cannot be opened");
    return std::move(*table);
  }
};

TEST_P(TableFieldsTest, EveryColumnTheLoaderReadsIsBoundWithItsNeed) {
  Write(0);
  ASSERT_TRUE(GetParam().Load(Open())) << Log();
  for (const TTableField& f : Fields()) {
    if (f.Load.Need == TColumnNeed::Not_Read) continue;
    SCOPED_TRACE(f.Column);
    Write(0, "", std::string(f.Column));
    const bool loaded = GetParam().Load(Open());
    const std::string missing = "table " + std::string(GetParam().Name) + ": column " + std::string(f.Column) + " missing";
    if (f.Load.Need == TColumnNeed::Required) {
      EXPECT_FALSE(loaded);
      EXPECT_TRUE(Logged(missing)) << Log();
    } else {
      EXPECT_TRUE(loaded) << Log();
    }
  }
}

TEST_P(TableFieldsTest, EveryFieldAGridPlacesIsShownThereUnderItsTitle) {
  Write(1);
  TChannelEditorModel channels(Services());
  TObjectEditorModel objects(Services());
  const bool is_objects = GetParam().Csv == TCsvTable::Objects;
  ASSERT_TRUE(is_objects ? objects.FormShow() : channels.FormShow());
  std::vector<TGridPlace TTableField::*> layouts = {&TTableField::Grid};
  if (is_objects) layouts.push_back(&TTableField::Opc_Grid);
  for (const auto layout : layouts) {
    if (is_objects) objects.Set_Opc_Layout(layout == &TTableField::Opc_Grid);
    TParadoxTableModel& grid =
        is_objects ? objects.Grid()
                   : channels.Grid(GetParam().Csv == TCsvTable::Channels      ? TChannelEditorModel::Channels_Grid
                                   : GetParam().Csv == TCsvTable::Controllers ? TChannelEditorModel::Controllers_Grid
                                                                              : TChannelEditorModel::Upper_Grid);
    int shown = 0;
    for (const TTableField& f : Fields()) {
      SCOPED_TRACE(f.Column);
      const TGridPlace& place = f.*layout;
      if (place.Place == 0) {
        EXPECT_EQ(grid.Column_Of_Field(f.Column), -1);
        continue;
      }
      ++shown;
      const int column = place.Place - 1;
      ASSERT_LT(column, grid.columnCount());
      EXPECT_EQ(grid.Columns()[static_cast<size_t>(column)].Field, f.Column);
      EXPECT_EQ(grid.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), place.Title);
      EXPECT_EQ(grid.Cell_Text(0, column), Value_Of(f, 1));
      EXPECT_EQ(grid.Columns()[static_cast<size_t>(column)].Pick_List.size(), place.Picks.size());
    }
    EXPECT_EQ(grid.columnCount(), shown);
  }
  if (is_objects) objects.FormHide(TParadoxTableModel::TRelease::Automatic);
  else channels.FormHide(TParadoxTableModel::TRelease::Automatic);
}

std::vector<std::string> Cells_Of_Line(const std::string& text, int line) {
  size_t start = 0;
  for (int l = 0; l < line; ++l) start = text.find("\r\n", start) + 2;
  const std::string whole = text.substr(start, text.find("\r\n", start) - start);
  std::vector<std::string> cells;
  for (size_t from = 0;;) {
    const size_t semi = whole.find(';', from);
    cells.push_back(whole.substr(from, semi == std::string::npos ? std::string::npos : semi - from));
    if (semi == std::string::npos) return cells;
    from = semi + 1;
  }
}

TEST_P(TableFieldsTest, EveryFieldGoesOutAndComesBackThroughTheCsvExchangeByItsName) {
  Write(1);
  const ParadoxTable wanted = Open();
  TChannelEditorModel channels(Services());
  TObjectEditorModel objects(Services());
  TTableExchange exchange(Services(), channels, objects);
  const fs::path csv = Configuration_Folder() / "fields.csv";
  ASSERT_TRUE(exchange.Export_Csv(GetParam().Csv, csv)) << (prompts_.messages.empty() ? "" : prompts_.messages[0]);
  // The file is in the table's code page, that of the Windows tools.
  const std::string text =
      platform::Code_Page_To_Utf8(platform::Read_File(csv).value_or(""), 1252).value_or("not code page 1252");
  const auto names = Cells_Of_Line(text, 0), titles = Cells_Of_Line(text, 1), values = Cells_Of_Line(text, 2);
  ASSERT_EQ(names.size(), Fields().size()) << text;
  for (size_t i = 0; i < Fields().size(); ++i) {
    const TTableField& f = Fields()[i];
    SCOPED_TRACE(f.Column);
    EXPECT_EQ(names[i], f.Column);
    EXPECT_EQ(titles[i], f.Grid.Title);
    EXPECT_EQ(values[i], Field_As_Text(wanted, 0, static_cast<int>(i), ','));
    EXPECT_FALSE(values[i].empty());
  }
  // Back into a table of the other values: every field takes the file's.
  Write(0);
  ASSERT_TRUE(exchange.Import_Csv(GetParam().Csv, csv)) << (prompts_.messages.empty() ? "" : prompts_.messages[0]);
  const ParadoxTable imported = Open();
  for (size_t i = 0; i < Fields().size(); ++i)
    EXPECT_EQ(Field_As_Text(imported, 0, static_cast<int>(i), ','), Field_As_Text(wanted, 0, static_cast<int>(i), ','))
        << Fields()[i].Column;
}

INSTANTIATE_TEST_SUITE_P(Tables, TableFieldsTest, ::testing::ValuesIn(Described_Tables),
                         [](const auto& info) { return std::string(info.param.Name); });

class ObjectFieldsTest : public TableFieldsTest {};

// Each field the loader reads, changed alone, changes the loaded object:
// that of the values 0 (the concentrator's own object), or, for the time
// tag and the quality kept with the value, which only an object a station
// feeds reads, that of the values 1 (IEC->Svx).
TEST_P(ObjectFieldsTest, EveryFieldTheLoaderReadsChangesTheLoadedObject) {
  TObjectRec base[2];
  for (const int which : {0, 1}) {
    Write(which);
    ASSERT_TRUE(Load_Objects(Open()));
    ASSERT_EQ(Object_Count, 1);
    base[which] = Object_At(1);
  }
  for (const TTableField& f : Fields()) {
    if (f.Load.Need != TColumnNeed::Required && f.Load.Need != TColumnNeed::Optional) continue;
    const int which = f.Column == "MUUTUSE_AEG" || f.Column == Kept_Qualities ? 1 : 0;
    Write(which, std::string(f.Column));
    ASSERT_TRUE(Load_Objects(Open()));
    const TObjectRec& loaded = Object_At(1);
    EXPECT_FALSE(static_cast<const TObjectConfig&>(loaded) == static_cast<const TObjectConfig&>(base[which]) &&
                 static_cast<const TObjectValues&>(loaded) == static_cast<const TObjectValues&>(base[which]))
        << f.Column << ": the object of " << Value_Of(f, 1 - which) << " is that of " << Value_Of(f, which);
  }
}

// The workbook names every field's column by its English name (a field
// without one by its own) and takes every field back from it.
TEST_P(ObjectFieldsTest, EveryFieldGoesOutAndComesBackThroughTheWorkbookByItsName) {
  Write(1);
  const ParadoxTable wanted = Open();
  const fs::path workbook = Configuration_Folder() / "fields.xlsx";
  {
    ParadoxTable table = Open();
    std::string message;
    ASSERT_EQ(TExcelDB(table, ',').Export_Table(workbook, {}, &message), TExcelDB::TResult::Done) << message;
  }
  std::string why;
  auto reader = platform::Open_Workbook(workbook, &why);
  ASSERT_TRUE(reader) << why;
  int number = 0;
  std::vector<platform::TXlsxCell> header;
  ASSERT_TRUE(reader->Next_Row(number, header));
  ASSERT_EQ(header.size(), Fields().size());
  for (size_t i = 0; i < Fields().size(); ++i) {
    const TTableField& f = Fields()[i];
    EXPECT_EQ(header[i].text, f.English.empty() ? f.Column : f.English) << f.Column;
  }
  reader.reset();
  Write(0);
  ParadoxTable table = Open();
  std::string message;
  // Replacing the table: its every field needs its column.
  ASSERT_EQ(TExcelDB(table, ',').Import_Table(workbook, true, {}, &message), TExcelDB::TResult::Done) << message;
  const ParadoxTable imported = Open();
  for (size_t i = 0; i < Fields().size(); ++i)
    EXPECT_EQ(Field_As_Text(imported, 0, static_cast<int>(i), ','), Field_As_Text(wanted, 0, static_cast<int>(i), ','))
        << Fields()[i].Column;
}

INSTANTIATE_TEST_SUITE_P(Objects, ObjectFieldsTest, ::testing::Values(Described_Tables[3]),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace conc
