// The records of a binary workbook that FreeXL does not report: formula
// and error cells of the first sheet and the password, read through the
// compound document. The documents and record streams are built here from
// the formats' layouts, so that every field a damaged file may get wrong
// can be set wrong; the workbooks LibreOffice writes are read in
// xls_test.cpp and the import's office test.

#include "platform/xls_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "platform/file_io.h"

namespace platform::xls_records {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Le16(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  const Bytes le = Le32(v);
  std::copy(le.begin(), le.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// ------------------------------------------------------------------ BIFF

Bytes Record(uint16_t type, const Bytes& data) {
  return Cat({Le16(type), Le16(static_cast<uint32_t>(data.size())), data});
}
Bytes Bof8(uint16_t kind) { return Record(0x0809, Cat({Le16(0x0600), Le16(kind), Bytes(12, 0)})); }
Bytes Eof() { return Record(0x000A, {}); }
Bytes Number_Result(double v) {
  Bytes b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}
Bytes Error_Result(uint8_t code) { return {2, 0, code, 0, 0, 0, 0xFF, 0xFF}; }
Bytes Text_Result() { return {0, 0, 0, 0, 0, 0, 0xFF, 0xFF}; }
// A FORMULA record (the later versions' layout, or BIFF2's with three
// attribute bytes) with a formula of one token.
Bytes Formula(uint16_t row, uint16_t column, const Bytes& result, uint16_t type = 0x0006, bool biff2 = false) {
  return Record(type, Cat({Le16(row), Le16(column), biff2 ? Bytes{0, 0, 0} : Le16(15), result,
                           biff2 ? Bytes{0, 1, 0x17} : Cat({Le16(0), Le32(0), Le16(1), Bytes{0x17}})}));
}
Bytes Boolerr(uint16_t row, uint16_t column, uint8_t value, bool error, bool biff2 = false) {
  return Record(biff2 ? 0x0005 : 0x0205, Cat({Le16(row), Le16(column), biff2 ? Bytes{0, 0, 0} : Le16(15),
                                              Bytes{value, error ? uint8_t{1} : uint8_t{0}}}));
}
Bytes Filepass() { return Record(0x002F, Cat({Le16(1), Le16(1), Bytes(48, 0)})); }
Bytes Filler(size_t size) { return Record(0x00EF, Bytes(size, 0x55)); }

// A BIFF8 workbook stream: the global records (with the sheet records'
// offsets filled in) and each sheet's records between BOF and EOF.
Bytes Workbook8(const std::vector<std::pair<std::string, Bytes>>& sheets, const Bytes& globals_extra = {}) {
  Bytes globals = Cat({Bof8(0x0005), Record(0x0042, Le16(1200)), globals_extra});
  std::vector<size_t> places;
  for (const auto& [name, records] : sheets) {
    places.push_back(globals.size() + 4);
    const Bytes n(name.begin(), name.end());
    globals = Cat({globals, Record(0x0085, Cat({Le32(0), Bytes{0, 0, static_cast<uint8_t>(n.size()), 0}, n}))});
  }
  globals = Cat({globals, Eof()});
  for (size_t s = 0; s < sheets.size(); ++s) {
    Put32(globals, places[s], static_cast<uint32_t>(globals.size()));
    globals = Cat({globals, Bof8(0x0010), sheets[s].second, Eof()});
  }
  return globals;
}

// ------------------------------------------------------- compound document

constexpr uint32_t End = 0xFFFFFFFE;
constexpr uint32_t Free = 0xFFFFFFFF;
constexpr size_t Sector = 512;

struct Compound {
  Bytes bytes;
  uint32_t directory = 0;  // the directory's first sector
  uint32_t fat = 0;        // the allocation table's only sector
  size_t Sector_Offset(uint32_t id) const { return (id + 1) * Sector; }
  size_t Entry_Offset(uint32_t entry) const { return Sector_Offset(directory) + entry * 128; }
};

// A version 3 document of 512-byte sectors with `streams` in its root
// storage: streams of 4096 bytes and more in sectors of their own, smaller
// ones in the mini stream; then the directory (root, then the streams as a
// chain of right siblings), the mini allocation table and one sector of
// allocation table.
Compound Make_Compound(const std::vector<std::pair<std::string, Bytes>>& streams) {
  std::vector<Bytes> sectors;
  std::map<uint32_t, uint32_t> next;  // the allocation table's chains
  const auto place = [&](const Bytes& data) -> uint32_t {
    if (data.empty()) return End;
    const uint32_t first = static_cast<uint32_t>(sectors.size());
    for (size_t at = 0; at < data.size(); at += Sector) {
      Bytes s(Sector, 0);
      std::copy(data.begin() + static_cast<std::ptrdiff_t>(at),
                data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + Sector)), s.begin());
      const auto id = static_cast<uint32_t>(sectors.size());
      if (at) next[id - 1] = id;
      next[id] = End;
      sectors.push_back(std::move(s));
    }
    return first;
  };
  Bytes mini_stream;
  Bytes mini_fat;
  std::vector<std::pair<uint32_t, uint32_t>> starts;  // start, size of each stream
  for (const auto& [name, data] : streams) {
    if (data.size() >= 4096) {
      starts.emplace_back(place(data), static_cast<uint32_t>(data.size()));
      continue;
    }
    const auto first = static_cast<uint32_t>(mini_stream.size() / 64);
    const size_t count = (data.size() + 63) / 64;
    for (size_t i = 0; i < count; ++i) mini_fat = Cat({mini_fat, Le32(i + 1 < count ? first + i + 1 : End)});
    mini_stream = Cat({mini_stream, data, Bytes(count * 64 - data.size(), 0)});
    starts.emplace_back(count ? first : End, static_cast<uint32_t>(data.size()));
  }
  const uint32_t mini_start = place(mini_stream);
  const uint32_t mini_fat_start = place(mini_fat);
  const auto entry = [](const std::string& name, uint8_t type, uint32_t right, uint32_t child, uint32_t start,
                        uint32_t size) {
    Bytes e(128, 0);
    for (size_t i = 0; i < name.size(); ++i) e[2 * i] = static_cast<uint8_t>(name[i]);
    e[64] = static_cast<uint8_t>((name.size() + 1) * 2);
    e[66] = type;
    e[67] = 1;
    Put32(e, 68, Free);
    Put32(e, 72, right);
    Put32(e, 76, child);
    Put32(e, 116, start);
    Put32(e, 120, size);
    return e;
  };
  Bytes directory =
      entry("Root Entry", 5, Free, streams.empty() ? Free : 1, mini_start, static_cast<uint32_t>(mini_stream.size()));
  for (size_t i = 0; i < streams.size(); ++i)
    directory = Cat({directory, entry(streams[i].first, 2, i + 1 < streams.size() ? static_cast<uint32_t>(i + 2) : Free,
                                      Free, starts[i].first, starts[i].second)});
  Compound c;
  c.directory = place(directory);
  c.fat = static_cast<uint32_t>(sectors.size());
  Bytes fat;
  for (uint32_t id = 0; id < Sector / 4; ++id)
    fat = Cat({fat, Le32(id == c.fat ? 0xFFFFFFFD : next.count(id) ? next[id] : Free)});
  sectors.push_back(fat);

  Bytes header =
      Cat({Bytes{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, Bytes(16, 0), Le16(0x3E), Le16(3), Le16(0xFFFE),
           Le16(9), Le16(6), Bytes(6, 0), Le32(0), Le32(1), Le32(c.directory), Le32(0), Le32(4096),
           Le32(mini_fat.empty() ? End : mini_fat_start),
           Le32(static_cast<uint32_t>((mini_fat.size() + Sector - 1) / Sector)), Le32(End), Le32(0), Le32(c.fat)});
  header.resize(Sector, 0xFF);
  c.bytes = header;
  for (const Bytes& s : sectors) c.bytes = Cat({c.bytes, s});
  return c;
}

std::optional<TWorkbookRecords> Read(const Bytes& file, std::string_view sheet, std::string* why) {
  return Read_Workbook_Records(file, sheet, why);
}

const std::vector<TCellMark> Sheet_Marks = {
    {0, 5, TMarkKind::Formula, 0},  {1, 2, TMarkKind::Error, 0x17},       {1, 3, TMarkKind::Error, 0x07},
    {2, 0, TMarkKind::Boolean, 0, true}, {2, 1, TMarkKind::Error, 0x2A}, {4, 0, TMarkKind::Formula, 0},
};

// A sheet's records out of order, a boolean (which FreeXL gives as a
// number), an embedded chart
// whose cells are not the sheet's, and a cell written twice (the last
// record counts).
Bytes Sheet_Records(size_t filler = 0) {
  return Cat({Formula(1, 2, Number_Result(5)), Formula(1, 3, Error_Result(0x07)), Boolerr(2, 0, 1, false),
              Boolerr(2, 1, 0x2A, true), Bof8(0x0020), Formula(9, 9, Error_Result(0x07)), Eof(),
              Formula(0, 5, Text_Result()), Formula(4, 0, Number_Result(1)), Formula(1, 2, Error_Result(0x17)),
              filler ? Filler(filler) : Bytes{}});
}

struct LayoutCase {
  const char* name;
  size_t filler;  // bytes that make the stream large enough for sectors of its own
  const char* stream;
};

class XlsRecordsLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(XlsRecordsLayout, MarksTheFormulaAndErrorCellsOfTheNamedSheet) {
  const Bytes stream =
      Workbook8({{"Notes", Cat({Formula(0, 0, Error_Result(7))})}, {"Objektid", Sheet_Records(GetParam().filler)}});
  const Compound doc = Make_Compound({{"\x05SummaryInformation", Bytes(200, 1)}, {GetParam().stream, stream}});
  std::string why;
  const auto records = Read(doc.bytes, "Objektid", &why);
  ASSERT_TRUE(records) << why;
  EXPECT_FALSE(records->Password);
  EXPECT_EQ(records->Marks, Sheet_Marks);
  // A sheet FreeXL names otherwise: the first sheet record's.
  const auto first = Read(doc.bytes, "Other", &why);
  ASSERT_TRUE(first) << why;
  EXPECT_EQ(first->Marks, (std::vector<TCellMark>{{0, 0, TMarkKind::Error, 7}}));
  // The stream as the document holds it.
  const auto taken = Compound_Stream(doc.bytes, GetParam().stream, &why);
  ASSERT_TRUE(taken) << why;
  EXPECT_EQ(*taken, stream);
}

INSTANTIATE_TEST_SUITE_P(Table, XlsRecordsLayout,
                         testing::Values(LayoutCase{"mini_stream", 0, "Workbook"},
                                         LayoutCase{"own_sectors", 6000, "Workbook"},
                                         LayoutCase{"biff5_book_stream", 6000, "Book"},
                                         LayoutCase{"name_in_other_case", 0, "WORKBOOK"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XlsRecords, OlderVersionsAreTheirBareStreams) {
  // BIFF2: three attribute bytes before a cell's value.
  const Bytes biff2 = Cat({Record(0x0009, Cat({Le16(2), Le16(0x0010)})), Formula(3, 1, Number_Result(2), 0x0006, true),
                           Boolerr(4, 2, 0x0F, true, true), Boolerr(5, 2, 1, false, true), Eof()});
  std::string why;
  auto records = Read(biff2, "Sheet1", &why);
  ASSERT_TRUE(records) << why;
  EXPECT_EQ(records->Marks, (std::vector<TCellMark>{{3, 1, TMarkKind::Formula, 0},
                                                    {4, 2, TMarkKind::Error, 0x0F},
                                                    {5, 2, TMarkKind::Boolean, 0, true}}));

  // A BIFF4 workbook of several sheets: its first sheet's cells.
  const Bytes bof4_sheet = Record(0x0409, Cat({Le16(0), Le16(0x0010), Le16(0)}));
  const Bytes biff4 = Cat({Record(0x0409, Cat({Le16(0), Le16(0x0100), Le16(0)})), Record(0x008F, Bytes(6, 0)),
                           bof4_sheet, Formula(0, 0, Error_Result(0x24), 0x0406), Eof(), bof4_sheet,
                           Formula(7, 7, Number_Result(1), 0x0406), Eof(), Eof()});
  records = Read(biff4, "", &why);
  ASSERT_TRUE(records) << why;
  EXPECT_EQ(records->Marks, (std::vector<TCellMark>{{0, 0, TMarkKind::Error, 0x24}}));
}

struct PasswordCase {
  const char* name;
  std::function<Bytes()> file;
};

class XlsRecordsPassword : public testing::TestWithParam<PasswordCase> {};

TEST_P(XlsRecordsPassword, IsToldAndNothingElseRead) {
  std::string why;
  const auto records = Read(GetParam().file(), "Sheet1", &why);
  ASSERT_TRUE(records) << why;
  EXPECT_TRUE(records->Password);
  EXPECT_TRUE(records->Marks.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, XlsRecordsPassword,
    testing::Values(
        PasswordCase{"biff8_workbook",
                     [] {
                       return Make_Compound(
                                  {{"Workbook", Workbook8({{"Sheet1", Formula(0, 0, Number_Result(1))}}, Filepass())}})
                           .bytes;
                     }},
        PasswordCase{"biff2_sheet",
                     [] {
                       return Cat({Record(0x0009, Cat({Le16(2), Le16(0x0010)})), Filepass(), Eof()});
                     }},
        PasswordCase{
            "encrypted_xlsx",
            [] {
              return Make_Compound({{"EncryptionInfo", Bytes(300, 4)}, {"EncryptedPackage", Bytes(5000, 9)}}).bytes;
            }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XlsRecords, ErrorsHaveTheirSpreadsheetTexts) {
  const std::pair<uint8_t, const char*> cases[] = {{0x00, "#NULL!"}, {0x07, "#DIV/0!"},   {0x0F, "#VALUE!"},
                                                   {0x17, "#REF!"},  {0x1D, "#NAME?"},    {0x24, "#NUM!"},
                                                   {0x2A, "#N/A"},   {0x99, "#ERROR 153"}};
  for (const auto& [code, text] : cases) EXPECT_EQ(Error_Text(code), text);
}

// Damaged documents and streams: a reason, never a read beyond the bytes.
struct DamageCase {
  const char* name;
  std::function<void(Compound&)> damage;
  const char* why;  // part of the reason
};

class XlsRecordsDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(XlsRecordsDamage, IsAReason) {
  Compound doc = Make_Compound({{"Workbook", Workbook8({{"Sheet1", Sheet_Records(5000)}})}});
  GetParam().damage(doc);
  std::string why;
  EXPECT_FALSE(Read(doc.bytes, "Sheet1", &why));
  EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
}

// The workbook stream's first sector.
size_t Stream_At(const Compound& doc) {
  uint32_t start = 0;
  std::memcpy(&start, doc.bytes.data() + doc.Entry_Offset(1) + 116, 4);
  return doc.Sector_Offset(start);
}

INSTANTIATE_TEST_SUITE_P(
    Table, XlsRecordsDamage,
    testing::Values(
        DamageCase{"header_cut_short", [](Compound& d) { d.bytes.resize(300); }, "no compound document"},
        DamageCase{"byte_order", [](Compound& d) { d.bytes[28] = 0; }, "header is damaged"},
        DamageCase{"sector_size", [](Compound& d) { d.bytes[30] = 10; }, "header is damaged"},
        DamageCase{"more_table_sectors_than_the_file", [](Compound& d) { Put32(d.bytes, 44, 100000); },
                   "header is damaged"},
        DamageCase{"table_sector_beyond_the_file", [](Compound& d) { Put32(d.bytes, 76, 5000); },
                   "allocation table is damaged"},
        DamageCase{"chain_in_a_loop",
                   [](Compound& d) { Put32(d.bytes, d.Sector_Offset(d.fat) + 4 * d.directory, d.directory); },
                   "allocation table is damaged"},
        DamageCase{"chain_beyond_the_file",
                   [](Compound& d) { Put32(d.bytes, d.Sector_Offset(d.fat) + 4 * d.directory, 120); },
                   "ends before its compound document does"},
        DamageCase{"directory_without_root", [](Compound& d) { d.bytes[d.Entry_Offset(0) + 66] = 1; }, "no root"},
        // Siblings are looked through only while the stream is not found.
        DamageCase{"siblings_in_a_loop",
                   [](Compound& d) {
                     d.bytes[d.Entry_Offset(1)] = 'X';
                     Put32(d.bytes, d.Entry_Offset(1) + 72, 1);
                   },
                   "directory is damaged"},
        DamageCase{"sibling_beyond_the_directory",
                   [](Compound& d) {
                     d.bytes[d.Entry_Offset(1)] = 'X';
                     Put32(d.bytes, d.Entry_Offset(1) + 68, 77);
                   },
                   "directory is damaged"},
        DamageCase{"no_workbook_stream", [](Compound& d) { d.bytes[d.Entry_Offset(1)] = 'X'; }, "no workbook stream"},
        DamageCase{"stream_larger_than_the_file",
                   [](Compound& d) { Put32(d.bytes, d.Entry_Offset(1) + 120, 1u << 30); }, "larger than the file"},
        DamageCase{
            "stream_longer_than_its_chain",
            [](Compound& d) { Put32(d.bytes, d.Entry_Offset(1) + 120, static_cast<uint32_t>(d.bytes.size() - 600)); },
            "ends before its size"},
        DamageCase{"small_stream_without_mini_table", [](Compound& d) { Put32(d.bytes, d.Entry_Offset(1) + 120, 100); },
                   "allocation table is damaged"},
        DamageCase{"no_bof_first", [](Compound& d) { d.bytes[Stream_At(d)] = 0x10; }, "does not begin with a BOF"},
        DamageCase{"sheet_beyond_the_stream",
                   [](Compound& d) {
                     // The sheet record's offset, after BOF (20 bytes) and CODEPAGE (6).
                     Put32(d.bytes, Stream_At(d) + 26 + 4, 0x7FFFFFF0);
                   },
                   "do not begin where the workbook says"},
        DamageCase{"globals_without_end",
                   [](Compound& d) {
                     // BOF and CODEPAGE, then a record that runs to the stream's end.
                     const size_t at = Stream_At(d) + 26;
                     d.bytes[at] = 0xEF;
                     d.bytes[at + 1] = 0;
                     d.bytes[at + 2] = 0xFF;
                     d.bytes[at + 3] = 0xFF;
                   },
                   "ends inside a record"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XlsRecords, ACellRecordTooShortForItsValueIsAReason) {
  const Bytes stream = Workbook8({{"Sheet1", Record(0x0006, Cat({Le16(1), Le16(1), Le16(0), Bytes{1, 2}}))}});
  std::string why;
  EXPECT_FALSE(Read(Make_Compound({{"Workbook", stream}}).bytes, "Sheet1", &why));
  EXPECT_NE(why.find("cut short"), std::string::npos) << why;
  const Bytes bare = Cat({Record(0x0009, Cat({Le16(2), Le16(0x0010)})), Record(0x0005, Cat({Le16(1), Le16(1)}))});
  EXPECT_FALSE(Read(bare, "", &why));
  EXPECT_NE(why.find("cut short"), std::string::npos) << why;
}

// A MERGEDCELLS record of ranges given as first row, last row, first
// column, last column, all from 0, as the record holds them.
Bytes Merged_Cells(std::initializer_list<std::array<uint16_t, 4>> ranges, size_t cut = 0) {
  Bytes data = Le16(static_cast<uint32_t>(ranges.size()));
  for (const auto& m : ranges) data = Cat({data, Le16(m[0]), Le16(m[1]), Le16(m[2]), Le16(m[3])});
  data.resize(data.size() - cut);
  return Record(0x00E5, data);
}

// The sheet's merged ranges, from records of their own among the cells:
// an embedded chart's are not the sheet's, and a record cut short or a
// range that ends before it begins is damage.
TEST(XlsRecords, MergedRangesOfTheSheetAreRead) {
  const Bytes sheet = Cat({Formula(1, 2, Number_Result(5)), Merged_Cells({{1, 2, 1, 1}, {0, 0, 2, 3}}), Bof8(0x0020),
                           Merged_Cells({{7, 8, 7, 7}}), Eof(), Merged_Cells({{5, 9, 0, 0}})});
  std::string why;
  const auto records = Read(Make_Compound({{"Workbook", Workbook8({{"Sheet1", sheet}})}}).bytes, "Sheet1", &why);
  ASSERT_TRUE(records) << why;
  // Rows from 1, as the readers count them: B2:B3, C1:D1, A6:A10.
  EXPECT_EQ(records->Merges, (std::vector<TCellRange>{{2, 3, 1, 1}, {1, 1, 2, 3}, {6, 10, 0, 0}}));

  for (const Bytes& damaged : {Merged_Cells({{1, 2, 1, 1}}, 2), Merged_Cells({{3, 2, 1, 1}}),
                               Merged_Cells({{1, 2, 4, 1}})}) {
    const Bytes file = Make_Compound({{"Workbook", Workbook8({{"Sheet1", damaged}})}}).bytes;
    EXPECT_FALSE(Read(file, "Sheet1", &why));
    EXPECT_NE(why.find("merged cells is damaged"), std::string::npos) << why;
  }
}

// The workbook LibreOffice wrote (xls_test.cpp): its one formula, in A4,
// saved with the error #VALUE! for its result.
TEST(XlsRecords, TheFormulaOfALibreOfficeWorkbook) {
  const auto file = Read_File_Bytes(std::filesystem::path(XLS_DATA_DIR) / "objects.xls");
  ASSERT_TRUE(file);
  std::string why;
  const auto records = Read(*file, "Objects", &why);
  ASSERT_TRUE(records) << why;
  EXPECT_EQ(records->Marks, (std::vector<TCellMark>{{3, 0, TMarkKind::Error, 0x0F}}));
  const auto merged = Read_File_Bytes(std::filesystem::path(XLS_DATA_DIR) / "merged.xls");
  ASSERT_TRUE(merged);
  const auto merged_records = Read(*merged, "Objects", &why);
  ASSERT_TRUE(merged_records) << why;
  EXPECT_EQ(merged_records->Merges.size(), 2u);
}

// ------------------------------------------------- what FreeXL would read

// A BIFF8 text as a shared text (SST) or a cell's holds it: its head
// (character count, flags, then a run count and an extended data size
// where the flags say so) and its characters, one byte each or UTF-16.
Bytes Text8(const std::string& text, bool utf16 = false, uint16_t runs = 0, uint32_t extended = 0,
            size_t count = SIZE_MAX) {
  const uint8_t flags = static_cast<uint8_t>((utf16 ? 0x01 : 0) | (runs ? 0x08 : 0) | (extended ? 0x04 : 0));
  Bytes b = Cat({Le16(static_cast<uint32_t>(count == SIZE_MAX ? text.size() : count)), Bytes{flags},
                 runs ? Le16(runs) : Bytes{}, extended ? Le32(extended) : Bytes{}});
  for (const char c : text) {
    b.push_back(static_cast<uint8_t>(c));
    if (utf16) b.push_back(0);
  }
  return b;
}
Bytes Sst(uint32_t count, const Bytes& texts) { return Record(0x00FC, Cat({Le32(count), Le32(count), texts})); }
Bytes Continue(const Bytes& data) { return Record(0x003C, data); }
Bytes Label8(uint16_t row, uint16_t column, const Bytes& text) {
  return Record(0x0204, Cat({Le16(row), Le16(column), Le16(15), text}));
}
// A workbook of one sheet with `globals` among its global records and
// `cells` on the sheet, in a compound document: in sectors of its own, or
// in the mini stream as the only small stream.
Bytes Book(const Bytes& globals, const Bytes& cells = {}, bool own_sectors = true) {
  const Bytes stream = Workbook8({{"Sheet1", Cat({cells, own_sectors ? Filler(5000) : Bytes{}})}}, globals);
  return Make_Compound({{"Workbook", stream}}).bytes;
}

struct FreexlCase {
  const char* name;
  std::function<Bytes()> file;
  const char* fault;  // part of the fault; empty: FreeXL reads it within its buffers
};

class XlsFreexlReading : public testing::TestWithParam<FreexlCase> {};

// FreeXL takes these fields as they stand: a workbook where it would read
// beyond its buffers, or other bytes than the workbook stream, is a fault
// named here, before FreeXL sees it. The files the walker takes are the
// same (the records reader is not what refuses them).
TEST_P(XlsFreexlReading, IsAFaultWhereFreexlWouldReadBeyondItsBuffers) {
  const Bytes file = GetParam().file();
  std::string why;
  ASSERT_TRUE(Read(file, "Sheet1", &why)) << why;
  const auto fault = Freexl_Reading_Fault(file);
  if (*GetParam().fault == '\0') {
    EXPECT_FALSE(fault) << *fault;
  } else {
    ASSERT_TRUE(fault);
    EXPECT_NE(fault->find(GetParam().fault), std::string::npos) << *fault;
  }
}

// The workbook stream, 1000 bytes, alone in the mini stream (1024 bytes),
// with the root entry's size set to `root_size`.
Bytes Mini_Workbook_With_Root_Size(uint32_t root_size) {
  Bytes stream = Workbook8({{"Sheet1", {}}});
  stream = Cat({stream, Filler(1000 - stream.size() - 4)});
  Compound doc = Make_Compound({{"Workbook", stream}});
  Put32(doc.bytes, doc.Entry_Offset(0) + 120, root_size);
  return doc.bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Table, XlsFreexlReading,
    testing::Values(
        FreexlCase{"workbook_in_sectors_of_its_own", [] { return Book({}); }, ""},
        FreexlCase{"workbook_alone_in_the_mini_stream", [] { return Book({}, {}, false); }, ""},
        FreexlCase{"workbook_first_in_the_mini_stream",
                   [] {
                     return Make_Compound({{"Workbook", Workbook8({{"Sheet1", {}}})},
                                           {"\x05SummaryInformation", Bytes(200, 1)}})
                         .bytes;
                   },
                   ""},
        // FreeXL reads the mini stream from its start, whichever mini
        // sectors the workbook's chain names.
        FreexlCase{"workbook_behind_another_stream_in_the_mini_stream",
                   [] {
                     return Make_Compound({{"\x05SummaryInformation", Bytes(200, 1)},
                                           {"Workbook", Workbook8({{"Sheet1", {}}})}})
                         .bytes;
                   },
                   "the workbook stream does not begin the mini stream"},
        // A stream of exactly the limit's size lies in sectors of its own;
        // FreeXL takes it from the mini stream.
        FreexlCase{"workbook_of_exactly_the_small_stream_limit",
                   [] {
                     Bytes stream = Workbook8({{"Sheet1", {}}});
                     stream = Cat({stream, Filler(4096 - stream.size() - 4)});
                     return Make_Compound({{"\x05SummaryInformation", Bytes(200, 1)}, {"Workbook", stream}}).bytes;
                   },
                   "the workbook stream is 4096 bytes, the compound document's small-stream limit"},
        // FreeXL's buffer is the root entry's size, its reading bound the
        // workbook's.
        FreexlCase{"root_entry_size_as_its_chain_gives_it", [] { return Mini_Workbook_With_Root_Size(1024); }, ""},
        FreexlCase{"workbook_larger_than_the_root_entry_says", [] { return Mini_Workbook_With_Root_Size(600); },
                   "the workbook stream (1000 bytes) is larger than the mini stream FreeXL reads it from (600 bytes"},
        FreexlCase{"name_longer_than_its_entry",
                   [] {
                     Compound doc = Make_Compound(
                         {{"\x05SummaryInformation", Bytes(5000, 1)}, {"Workbook", Workbook8({{"Sheet1", Filler(5000)}})}});
                     doc.bytes[doc.Entry_Offset(1) + 64] = 200;
                     return doc.bytes;
                   },
                   "directory entry 1 gives its name 200 bytes"},
        FreexlCase{"another_entry_named_as_the_root",
                   [] {
                     return Make_Compound({{"Root Entry", Bytes(100, 1)}, {"Workbook", Workbook8({{"Sheet1", {}}})}})
                         .bytes;
                   },
                   "directory entry 1 as its root"},
        FreexlCase{"a_book_stream_before_the_workbook",
                   [] {
                     return Make_Compound({{"Book", Bytes(5000, 1)}, {"Workbook", Workbook8({{"Sheet1", Filler(5000)}})}})
                         .bytes;
                   },
                   "directory entry 1 as the workbook stream"},
        // The shared texts as spreadsheets write them: a text split
        // between the SST and its CONTINUE, and extended data that runs
        // on into the CONTINUE.
        FreexlCase{"shared_texts_whole", [] { return Book(Sst(2, Cat({Text8("ID"), Text8("NAME", true)}))); }, ""},
        FreexlCase{"shared_text_split_into_its_continue",
                   [] {
                     Bytes text = Text8("ABCDEF");
                     text.resize(text.size() - 3);
                     return Book(Cat({Sst(1, text), Continue(Bytes{0, 'D', 'E', 'F'})}));
                   },
                   ""},
        FreexlCase{"extended_data_running_on_into_the_continue",
                   [] {
                     return Book(Cat({Sst(2, Cat({Text8("ID", false, 0, 6), Bytes(3, 0)})),
                                      Continue(Cat({Bytes(3, 0), Text8("NAME")}))}));
                   },
                   ""},
        // The 5.6 KB workbook's fault: a size of extended data that
        // FreeXL skips far beyond the record after it, and reads there.
        FreexlCase{"extended_data_beyond_the_record_after_it",
                   [] { return Book(Cat({Sst(2, Text8("ID", false, 0, 120000)), Continue(Text8("NAME"))})); },
                   "the formatting data of a shared text runs beyond the record after it"},
        FreexlCase{"rich_text_runs_beyond_the_record_after_it",
                   [] { return Book(Cat({Sst(2, Text8("ID", false, 30000)), Continue(Text8("NAME"))})); },
                   "the formatting data of a shared text runs beyond the record after it"},
        FreexlCase{"utf16_rest_longer_than_its_continue",
                   [] {
                     return Book(Cat({Sst(1, Text8("ABCDEFGHIJ", true, 0, 0, 100)), Continue(Cat({Bytes{1}, Bytes(10, 'x')}))}));
                   },
                   "a shared text split between records runs beyond the record that continues it"},
        FreexlCase{"utf16_split_inside_a_character",
                   [] {
                     Bytes texts = Text8("ABCD", true);
                     texts.pop_back();
                     return Book(Cat({Sst(1, texts), Continue(Cat({Bytes{1}, Bytes(10, 'x')}))}));
                   },
                   "split between records inside a character"},
        FreexlCase{"shared_text_head_beyond_its_record",
                   [] { return Book(Sst(2, Cat({Text8("ID"), Le16(3)}))); }, "a shared text's head runs beyond its record"},
        FreexlCase{"shared_texts_record_shorter_than_its_head", [] { return Book(Record(0x00FC, Le32(1))); },
                   "shorter than its head"},
        // A cell's text as long as its count says, or beyond its record.
        FreexlCase{"label_that_fits", [] { return Book({}, Label8(0, 0, Text8("Pinge"))); }, ""},
        FreexlCase{"label_longer_than_its_record",
                   [] { return Book({}, Label8(0, 0, Text8("Pinge", true, 0, 0, 40000))); },
                   "a LABEL cell's text of 80009 bytes runs beyond its record of 19"},
        FreexlCase{"format_longer_than_its_record",
                   [] { return Book(Record(0x041E, Cat({Le16(164), Text8("0.00", false, 0, 0, 9000)}))); },
                   "a FORMAT record's text of 9005 bytes runs beyond its record of 9"},
        FreexlCase{"biff4_label_longer_than_its_record",
                   [] {
                     return Cat({Record(0x0409, Cat({Le16(0), Le16(0x0010), Le16(0)})),
                                 Record(0x0204, Cat({Le16(0), Le16(0), Bytes{0, 0}, Le16(60000), Bytes{'a', 'b'}})),
                                 Eof()});
                   },
                   "a LABEL cell's text of 60008 bytes runs beyond its record of 10"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::xls_records
