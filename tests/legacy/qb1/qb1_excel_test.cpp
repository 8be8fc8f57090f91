// The QB1 object list's workbook exchange: what the export writes, what
// the import stores for each column, the refusals, Cancel, and the worker
// run through the window model (threaded: also under TSan).

#include "legacy/qb1/qb1_excel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "legacy/qb1/qb1_window_model.h"
#include "platform/file_io.h"
#include "platform/xlsx_reader.h"
#include "platform/xlsx_writer.h"
#include "legacy/formula/qb1_image_fixture.h"
#include "support/temp_dir.h"
#include "support/xlsx_parts.h"

namespace legacy {
namespace {

using platform::TXlsxCell;
using namespace qb1reg;
using qb1_test::Record;

using Sheet_Row = std::vector<TXlsxCell>;

// N and T fix the kind of a cell, number or text, so a test can put a text where the import wants
// a number.
TXlsxCell N(double v) { return TXlsxCell::Of_Number(v); }
TXlsxCell T(const char* t) { return TXlsxCell::Of_Text(t); }

// A sheet row of an object: device, type, lower, fn, info, index,
// deadband, min, max, four ports, upper, name.
Sheet_Row Object_Row(double device, const char* type, double lower, double upper, const char* name = "",
                     const char* port2 = "Y") {
  // The empty braces are blank cells for function code, information number and index. The third
  // port is a small "y" on purpose: the import has to take it like "Y". With these values the
  // deadband is stored as 25 and the minimum as 0xFFFB.
  return {N(device), T(type), N(lower), {}, {}, {}, N(0.25), N(-5), N(5), T("Y"), T(port2), T("y"), T("Y"),
          N(upper), T(name)};
}

// Puts the titles into sheet row 1, so rows[0] lands in sheet row 2; the row numbers in the
// expected messages count from there. A failed ASSERT leaves this helper only, and the calling
// test runs on.
void Write_Sheet(const std::filesystem::path& file, const std::vector<Sheet_Row>& rows) {
  std::string error;
  auto writer = platform::TXlsxWriter::Create(file, "Sheet1", &error);
  ASSERT_TRUE(writer) << error;
  std::vector<TXlsxCell> titles;
  for (const char* t : Qb1_Excel_Titles) titles.push_back(T(t));
  ASSERT_TRUE(writer->Write_Row(titles, &error)) << error;
  for (const Sheet_Row& row : rows) ASSERT_TRUE(writer->Write_Row(row, &error)) << error;
  ASSERT_TRUE(writer->Finish(&error)) << error;
}

// Fixture for the direct calls of ExcelDB and for the runs through the window model. Its devices
// cover three cases of address storage: device 3 on a ModBus port, device 4 on an IEC 103 port,
// and the others on neither.
class Qb1Excel : public testing::Test {
 protected:
  Qb1Excel() {
    settings.Start_Folder = dir.path();
    // Set before FormShow; the round trip test later finds this number as "7" in settings.txt,
    // without the underscores.
    model.Number_Box = "7__";
    model.FormShow(settings);
    // Port 2 ModBus (device 3 on it), port 3 IEC 103 (device 4 on it).
    model.Port_Table.Enter(Qb1_Port_Table::Protocol, 1, "ModBus; down");
    model.Port_Table.Enter(Qb1_Port_Table::Protocol, 2, "IEC 60870-5-103; down");
    // Table rows count from 0 while the port is typed as its number from 1: row 2 is device 3, and
    // the text "2" is the port that table row 1 set to ModBus.
    model.Device_Table.Enter(2, Qb1_Device_Table::Port, "2");
    model.Device_Table.Enter(3, Qb1_Device_Table::Port, "3");
    // The entries above count as edits. The flags are cleared so that a test sees just what its
    // own import raises.
    model.ResetPending = model.GeneralChanged = model.DevicesChanged = model.ObjectsChanged = 0;
  }
  TQB1_form_model::Services Services() {
    TQB1_form_model::Services s;
    s.Settings = &settings;
    return s;
  }
  // Runs an exchange through the model to its end.
  void Run(bool import, const std::filesystem::path& file) {
    if (import)
      model.Excel_Import(file);
    else
      model.Excel_Export(file);
    // The exchange runs on a worker, but the window has to be open as soon as the call returns,
    // with the buttons and edits locked. That lock keeps the image from being edited while the
    // exchange is under way.
    ASSERT_TRUE(model.Excel.Visible);
    EXPECT_FALSE(model.Excel_Buttons_Enabled());
    EXPECT_FALSE(model.Edits_Allowed());
    EXPECT_EQ(model.Excel.Label, import ? "Import" : "Export");
    // Poll_Excel takes over the worker's result and closes the window, so waiting without it would
    // not end. The loop gives up after 2000 * 5 ms, about 10 seconds, and the assertion below then
    // fails.
    for (int i = 0; i < 2000 && model.Excel.Visible; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      model.Poll_Excel();
    }
    ASSERT_FALSE(model.Excel.Visible);
    EXPECT_TRUE(model.Excel_Buttons_Enabled());
  }
  // Calls ExcelDB directly, without worker or window, and leaves the image as it is: the caller
  // gets the objects and may apply them. The result is checked with EXPECT because ASSERT cannot
  // be used in a function that returns a value.
  std::vector<Qb1_Excel_Object> Import(const std::vector<Sheet_Row>& rows, ExcelDB::Result expected,
                                       std::string* message = nullptr) {
    Write_Sheet(dir / "in.xlsx", rows);
    std::vector<Qb1_Excel_Object> objects;
    std::string m;
    ExcelDB db;
    EXPECT_EQ(db.ImportObjects(dir / "in.xlsx", Qb1_Excel_Devices::Of(model.Image), {}, &objects, &m), expected) << m;
    if (message) *message = m;
    return objects;
  }

  // The order matters: model takes the address of settings through Services() and refers to
  // formulas, which refers to parser. Destruction runs backwards, so model goes before what it
  // points to.
  testing_support::TempDir dir;
  Qb1_Settings settings;
  rpn_class_type parser;
  formula_class formulas{parser};
  TQB1_form_model model{formulas, 20, Services()};
};

// Fills objects on three devices, exports them, disturbs the image and imports the file again.
// Registers and names must then equal the copies taken before the export.
TEST_F(Qb1Excel, ExportAndImportGiveTheSameObjects) {
  TQB1_class& image = model.Image;
  // The device index counts from 0 here: devices 2, 3 and 4 get 3, 2 and 2 objects.
  image.SetDeviceObjectCount(1, 3, -1);
  image.SetDeviceObjectCount(2, 2, -1);
  image.SetDeviceObjectCount(3, 2, -1);
  image.ShowConfiguration(true);
  // Chooses the device whose objects t edits; the calls of t.Enter up to the next Show_Device go
  // to this one.
  model.Show_Device(1);
  Qb1_Object_Table& t = model.Object_Table;
  t.Enter(1, Qb1_Object_Table::Type, "AI16");
  // Both addresses are above 65535, so the round trip has to carry their high bytes as well as the
  // low words.
  t.Enter(1, Qb1_Object_Table::Lower_Address, "70000");
  t.Enter(1, Qb1_Object_Table::Upper_Address, "123456");
  t.Enter(1, Qb1_Object_Table::Deadband, "2.5");
  t.Enter(1, Qb1_Object_Table::Min, "-100");
  t.Enter(1, Qb1_Object_Table::Port_3, "N");
  t.Enter(1, Qb1_Object_Table::Object_Name, "=E01-Q1");
  // A letter outside ASCII, to show that names pass through the workbook unharmed.
  t.Enter(2, Qb1_Object_Table::Object_Name, "Pinge Šahti");
  model.Show_Device(2);
  // Device 3 is on the ModBus port, where an inverted output also sets a flag in
  // Object_Address_High; the type column has to bring it back.
  t.Enter(1, Qb1_Object_Table::Type, "DO_INVERT");
  t.Enter(1, Qb1_Object_Table::Lower_Address, "40001");
  model.Show_Device(3);
  // Device 4 is on the IEC 103 port, where function type, information number and index take the
  // place of the lower address.
  t.Enter(1, Qb1_Object_Table::Function_Type, "160");
  t.Enter(1, Qb1_Object_Table::Information_Number, "23");
  t.Enter(1, Qb1_Object_Table::Index, "2");
  // Done before the copies are taken and again after the import, so that both sides are compared
  // in the same state.
  image.PresetStatusObjects();
  const std::vector<uint16_t> registers = image.Registers;
  const std::vector<std::string> names = image.ObjectNames;

  Run(false, dir / "out.xlsx");
  ASSERT_TRUE(std::filesystem::exists(dir / "out.xlsx")) << model.Message_Box_Text;
  // Everything else is changed; the import brings it back.
  model.Show_Device(-1);
  // Device 6 grows from one object to seven. The import has to shrink it again, which also moves
  // the objects stored behind it.
  model.Image.SetDeviceObjectCount(5, 7, -1);
  model.Image.ShowConfiguration(true);
  // Cleared once more, so the three flags checked below can come only from the import.
  model.ObjectsChanged = model.DevicesChanged = model.ResetPending = 0;
  Run(true, dir / "out.xlsx");
  EXPECT_EQ(model.Message_Box_Text, "");
  model.Image.PresetStatusObjects();
  EXPECT_EQ(model.Image.Registers, registers);
  EXPECT_EQ(model.Image.ObjectNames, names);
  EXPECT_EQ(model.ObjectsChanged, 1);
  EXPECT_EQ(model.DevicesChanged, 1);
  EXPECT_EQ(model.ResetPending, 1);
  // The settings hold the QB1 number and the path of the workbook last used, each line ended by CR
  // LF.
  EXPECT_EQ(platform::Read_File(dir / "settings.txt").value_or(""), "7\r\n" + (dir / "out.xlsx").string() + "\r\n");
}

TEST_F(Qb1Excel, ThreeRowsForDevice2AndAStatusObjectForTheRest) {
  // Devices 0 and 21 lie outside 1 to 20. Their rows are dropped and the import still ends as
  // Done, which leaves three objects.
  const auto objects = Import({Object_Row(2, "STATUS DI", 0, 10), Object_Row(2, "AI16", 5, 11),
                               Object_Row(2, "DI_DOUBLE", 6, 12), Object_Row(0, "DI", 1, 1), Object_Row(21, "DI", 1, 1)},
                              ExcelDB::Result::Done);
  ASSERT_EQ(objects.size(), 3u);
  ASSERT_EQ(Apply_Qb1_Excel_Objects(model.Image, objects), "");
  model.Image.ShowConfiguration(true);
  for (int d = 0; d < 20; ++d) EXPECT_EQ(model.Image.Devices[static_cast<size_t>(d)].ObjectCount, d == 1 ? 3 : 1) << d;
  // Device index 1 and object index 2: the third row of device 2, DI_DOUBLE with upper address 12.
  const int32_t r = Record(model.Image, 1, 2);
  EXPECT_EQ(model.Image.PeekRegister(r + Object_Type), 6);
  // 0.25 is kept in hundredths as 25, and -5 as the 16-bit two's complement 0xFFFB.
  EXPECT_EQ(model.Image.PeekRegister(r + Object_Deadband), 25);
  EXPECT_EQ(model.Image.PeekRegister(r + Object_Min), 0xFFFB);
  EXPECT_EQ(model.Image.PeekRegister(r + Object_Upper_Address), 12);
}

// More objects than the register image has room for are refused as they
// are read: none of them is kept.
TEST_F(Qb1Excel, MoreObjectsThanTheQb1HoldsAreRefused) {
  // One row more than QB1_Name_Bound, all for device 2.
  std::vector<Sheet_Row> rows(static_cast<size_t>(QB1_Name_Bound) + 1, Object_Row(2, "DI", 1, 1));
  std::string message;
  Import(rows, ExcelDB::Result::Failed, &message);
  // ExcelDB gives the message without the "Excel | " that the window model puts before it. Its
  // first line is the one used for an unreadable workbook too; the reason follows on the second.
  EXPECT_EQ(message, "Vale Faili nimi\nmore objects than the QB1 holds");
}

// One sheet row and one register expected from it. The device decides the protocol and with it how
// the addresses are stored; offset counts from the first register of the object.
struct Cell_Case {
  const char* name;
  double device;
  const char* type;
  double lower;
  double upper;
  int32_t offset;
  uint16_t stored;
};
class Qb1ExcelCell : public Qb1Excel, public testing::WithParamInterface<Cell_Case> {};

TEST_P(Qb1ExcelCell, StoresTheColumnsAsTheDeviceKeepsThem) {
  const Cell_Case& c = GetParam();
  // The case is the second row, behind a plain DI object, so objects[1] is checked. Its port 2 is
  // "n", which sets bit 8 of the type register; hence the 1u << 8 in the expected types.
  const auto objects = Import({Object_Row(c.device, "DI", 0, 0), Object_Row(c.device, c.type, c.lower, c.upper, "", "n")},
                              ExcelDB::Result::Done);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[1].Registers[static_cast<size_t>(c.offset)], c.stored);
  EXPECT_EQ(objects[1].Registers[Object_Identity], 0);
}
// Object_Address_High holds bits 16 to 23 of the upper address in its low byte and those of the
// lower address in its high byte. 70000 is 65536 + 4464, giving 4464 and 1; 16777300 is cut by
// 16777216 to 84. On ModBus the lower address keeps 16 bits and the high byte carries the invert
// flag instead, so DO at 70000 leaves it 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Qb1ExcelCell,
    testing::Values(
        // Device 3 is on the ModBus port, device 1 is not.
        Cell_Case{"do_invert_on_modbus_type", 3, "DO_INVERT", 7, 0, Object_Type, 3 | (1u << 8)},
        Cell_Case{"do_invert_on_modbus_flag", 3, "DO_INVERT", 7, 0, Object_Address_High, 0x0100},
        Cell_Case{"do_invert_elsewhere_type_only", 1, "DO_INVERT", 7, 0, Object_Address_High, 0},
        Cell_Case{"do_on_modbus_clears_flag", 3, "DO", 70000, 0, Object_Address_High, 0},
        Cell_Case{"upper_70000_low", 3, "AI16", 0, 70000, Object_Upper_Address, 4464},
        Cell_Case{"upper_70000_high", 3, "AI16", 0, 70000, Object_Address_High, 1},
        Cell_Case{"upper_cut_to_24_bits", 1, "AI16", 0, 16777300, Object_Upper_Address, 84},
        Cell_Case{"modbus_lower_16_bits", 3, "AI16", 70000, 0, Object_Lower_Address, 4464},
        Cell_Case{"lower_24_bits_high_byte", 1, "AI16", 70000, 0, Object_Address_High, 0x0100},
        Cell_Case{"iec103_no_lower", 4, "AI16", 70000, 0, Object_Lower_Address, 0},
        Cell_Case{"item_7_is_code_9", 1, "DI_SINGLE", 0, 0, Object_Type, 9 | (1u << 8)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Qb1Excel, Iec103ColumnsAndEmptyCells) {
  // The lower address, the deadband, the limits, the upper address and the name are blank. Blank
  // numbers are stored as 0, whereas a blank port is refused.
  Sheet_Row row = {N(4), T("AI16"), {}, N(300), N(23), N(2), {}, {}, {}, T("Y"), T("Y"), T("Y"), T("Y"), {}, {}};
  const auto objects = Import({row}, ExcelDB::Result::Done);
  ASSERT_EQ(objects.size(), 1u);
  // The function type is cut to 8 bits, 300 - 256 = 44, and goes to the low byte; the information
  // number 23 goes to the high byte. The index 2 lands in the high byte of the next check's
  // register.
  EXPECT_EQ(objects[0].Registers[Object_Lower_Address], (23 << 8) | 44);
  EXPECT_EQ(objects[0].Registers[Object_Address_High], 2 << 8);
  EXPECT_EQ(objects[0].Registers[Object_Deadband], 0);
  EXPECT_EQ(objects[0].Name, "");
}

// One faulty cell put into an otherwise good row. The column counts from 1, as in the message the
// user sees.
struct Bad_Case {
  const char* name;
  int column;  // from 1
  TXlsxCell cell;
};
class Qb1ExcelBad : public Qb1Excel, public testing::WithParamInterface<Bad_Case> {};

TEST_P(Qb1ExcelBad, ABadCellStopsTheImportAndChangesNothing) {
  Sheet_Row row = Object_Row(2, "AI16", 1, 1);
  row[static_cast<size_t>(GetParam().column - 1)] = GetParam().cell;
  // Device 2 gets four objects first. Had the good row been applied before the bad one was met,
  // the count and the registers would differ from the copy.
  model.Image.SetDeviceObjectCount(1, 4, -1);
  model.Image.ShowConfiguration(true);
  const std::vector<uint16_t> before = model.Image.Registers;
  // The titles are row 1 and the good object row 2, so the bad cell is reported in row 3.
  Write_Sheet(dir / "bad.xlsx", {Object_Row(2, "DI", 0, 0), row});
  Run(true, dir / "bad.xlsx");
  // The second line depends on the column: 2 is the type, 10 to 13 are the four ports, and the
  // other columns tried here hold numbers.
  EXPECT_EQ(model.Message_Box_Text, "Excel | cell[3," + std::to_string(GetParam().column) + "] in bad format\n" +
                                        (GetParam().column == 2    ? "not an object type: ANALOG"
                                         : GetParam().column >= 10 && GetParam().column <= 13 ? "neither Y nor N"
                                                                                             : "not a number"));
  EXPECT_EQ(model.Image.Registers, before);
  EXPECT_EQ(model.ObjectsChanged, 0);
}
// "12a" must not pass as 12, and an empty port cell must not pass as Y or N.
INSTANTIATE_TEST_SUITE_P(Cases, Qb1ExcelBad,
                         testing::Values(Bad_Case{"type", 2, T("ANALOG")}, Bad_Case{"port", 11, T("x")},
                                         Bad_Case{"empty_port", 13, {}}, Bad_Case{"lower", 3, T("12a")},
                                         Bad_Case{"deadband", 7, T("much")}, Bad_Case{"upper", 14, T("?")}),
                         [](const auto& info) { return std::string(info.param.name); });

// The objects end at the first row without a device number in column A.
// Objects below it were not read, and the import said "Done" with the
// ones above it alone: it is refused now, naming the row, and the image
// keeps its objects. Blank rows with nothing below them end the list.
struct Stop_Case {
  const char* name;
  std::vector<Sheet_Row> rows;  // from sheet row 2
  std::string message;          // empty: taken
  // Objects expected on device 2 afterwards; read only when message is empty.
  size_t objects = 0;
};
class Qb1ExcelStop : public Qb1Excel, public testing::WithParamInterface<Stop_Case> {};

// Device 2 starts with four objects, a count that none of the accepted sheets gives. An import
// that was taken and one that was refused can thus be told apart by the image.
TEST_P(Qb1ExcelStop, ObjectsBelowTheEndOfTheListAreNeverLeftOutUnsaid) {
  model.Image.SetDeviceObjectCount(1, 4, -1);
  model.Image.ShowConfiguration(true);
  const std::vector<uint16_t> before = model.Image.Registers;
  Write_Sheet(dir / "in.xlsx", GetParam().rows);
  Run(true, dir / "in.xlsx");
  if (GetParam().message.empty()) {
    EXPECT_EQ(model.Message_Box_Text, "");
    EXPECT_EQ(model.Image.Devices[1].ObjectCount, static_cast<int32_t>(GetParam().objects));
  } else {
    EXPECT_EQ(model.Message_Box_Text, "Excel | " + GetParam().message);
    EXPECT_EQ(model.Image.Registers, before);
    EXPECT_EQ(model.ObjectsChanged, 0);
  }
}

// A row without cells still takes up a sheet row, so the rows below it keep their numbers.
const Sheet_Row Blank_Row = {};
const Sheet_Row Note_Row = {T("Notes"), T("see drawing 7")};

// An object's row whose device number is missing or text.
Sheet_Row Object_Row_With_Device_Cell(TXlsxCell device) {
  Sheet_Row row = Object_Row(2, "DI", 3, 3);
  row[0] = std::move(device);
  return row;
}
// The common end of the refusals below: it tells the user that nothing was changed and how to go
// on.
const std::string Kept = "; the objects are left as they were (delete the row, or fill it, and import again)";

// The first entry is sheet row 2, so a blank third entry is reported as row 4. The wording follows
// the count, "1 object ... was" and "2 objects ... were". An object row without a device number is
// refused even as the last row and named by its type, while a note or blank rows with no object
// below simply end the list.
INSTANTIATE_TEST_SUITE_P(
    Cases, Qb1ExcelStop,
    testing::Values(
        // Three objects, the third below a blank row 4: two were taken.
        Stop_Case{"blank_row",
                  {Object_Row(2, "DI", 0, 0), Object_Row(2, "DI", 1, 1), Blank_Row, Object_Row(2, "DI", 2, 2)},
                  "cell[4,1] in bad format\nrow 4 is blank: the 1 object below it was not read" + Kept},
        Stop_Case{"two_blank_rows_and_two_objects_below",
                  {Object_Row(2, "DI", 0, 0), Blank_Row, Blank_Row, Object_Row(2, "DI", 1, 1), Object_Row(9, "AI16", 2, 2)},
                  "cell[3,1] in bad format\nrow 3 is blank: the 2 objects below it were not read" + Kept},
        Stop_Case{"a_note_in_column_a",
                  {Object_Row(2, "DI", 0, 0), Note_Row, Object_Row(2, "DI", 1, 1)},
                  "cell[3,1] in bad format\nrow 3 holds 'Notes' in column A, no device number: the 1 object below it "
                  "was not read" + Kept},
        Stop_Case{"blank_rows_at_the_end", {Object_Row(2, "DI", 0, 0), Object_Row(2, "DI", 1, 1), Blank_Row, Blank_Row},
                  "", 2},
        // The last row of the sheet is an object as any other: one without
        // its device number is refused as it is above others.
        Stop_Case{"a_last_object_without_device_number",
                  {Object_Row(2, "DI", 0, 0), Object_Row_With_Device_Cell({})},
                  "cell[3,1] in bad format\nrow 3 has no device number in column A: its object (DI) was not read" +
                      Kept},
        Stop_Case{"a_last_object_with_a_text_device_number",
                  {Object_Row(2, "DI", 0, 0), Object_Row_With_Device_Cell(T("2a"))},
                  "cell[3,1] in bad format\nrow 3 holds '2a' in column A, no device number: its object (DI) was not "
                  "read" + Kept},
        Stop_Case{"an_object_without_device_number_above_others",
                  {Object_Row(2, "DI", 0, 0), Object_Row_With_Device_Cell({}), Object_Row(2, "DI", 1, 1)},
                  "cell[3,1] in bad format\nrow 3 has no device number in column A: its object (DI) and the 1 object "
                  "below it were not read" + Kept},
        Stop_Case{"a_note_below_the_objects", {Object_Row(2, "DI", 0, 0), Blank_Row, Note_Row}, "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A name merged over two objects' rows shows in both, where the workbook
// holds it in the first alone: the second object's name was stored blank.
TEST_F(Qb1Excel, MergedCellsAmongTheObjectsAreRefusedNamingTheRange) {
  // The two objects fill sheet rows 2 and 3. Column O is the 15th, the object name, so O2:O3 spans
  // both names.
  Write_Sheet(dir / "in.xlsx", {Object_Row(2, "DI", 0, 0, "Q1"), Object_Row(2, "DI", 1, 1)});
  const auto zip = platform::Read_File_Bytes(dir / "in.xlsx");
  ASSERT_TRUE(zip);
  // Our own writer merges nothing: the range goes into its sheet part.
  std::string error;
  auto parts = testing_support::Unzip_Parts(*zip);
  std::string& sheet = parts.at("xl/worksheets/sheet1.xml");
  // 12 is the length of "</sheetData>", so the text goes right behind that tag, where the sheet
  // format wants its merged ranges.
  sheet.insert(sheet.find("</sheetData>") + 12, "<mergeCells count=\"1\"><mergeCell ref=\"O2:O3\"/></mergeCells>");
  // The changed parts are read from memory; in.xlsx on disk keeps its unmerged cells, and its name
  // is merely passed along to the import.
  auto reader = platform::TXlsxReader::Open_Buffer(testing_support::Zip_Parts(parts), &error);
  ASSERT_TRUE(reader) << error;
  std::vector<Qb1_Excel_Object> objects;
  std::string message;
  ExcelDB db;
  EXPECT_EQ(db.ImportObjects(*reader, "in.xlsx", Qb1_Excel_Devices::Of(model.Image), {}, &objects, &message),
            ExcelDB::Result::Failed);
  // The cell named is the top left one of the range: O2 is row 2, column 15.
  EXPECT_EQ(message.substr(0, message.find('\n')), "cell[2,15] in bad format") << message;
  EXPECT_NE(message.find("cells O2:O3 of the sheet 'Sheet1' are merged"), std::string::npos) << message;
  // A refused import hands out no objects, not even the row that could be read.
  EXPECT_TRUE(objects.empty());
}

// Row 1 holds the titles, which the import passes over: cells merged there
// (a title over two columns) hide nothing it reads, and the objects below
// are taken; a range among the objects is refused all the same.
TEST_F(Qb1Excel, MergedTitleCellsAreNoFaultButMergedObjectCellsStayOne) {
  Write_Sheet(dir / "in.xlsx", {Object_Row(2, "DI", 0, 0, "Q1"), Object_Row(2, "DI", 1, 1, "Q2")});
  const auto zip = platform::Read_File_Bytes(dir / "in.xlsx");
  ASSERT_TRUE(zip);
  const std::string title = "<mergeCell ref=\"A1:B1\"/>";
  // The first pass merges title cells alone and must succeed; the second adds a range over two
  // objects and must fail in spite of the harmless one before it.
  for (const std::string& ranges : {title, title + "<mergeCell ref=\"O2:O3\"/>"}) {
    SCOPED_TRACE(ranges);
    std::string error;
    // Unzipped afresh in each pass, so the ranges of the first do not stay in the sheet of the
    // second.
    auto parts = testing_support::Unzip_Parts(*zip);
    std::string& sheet = parts.at("xl/worksheets/sheet1.xml");
    sheet.insert(sheet.find("</sheetData>") + 12, "<mergeCells>" + ranges + "</mergeCells>");
    auto reader = platform::TXlsxReader::Open_Buffer(testing_support::Zip_Parts(parts), &error);
    ASSERT_TRUE(reader) << error;
    std::vector<Qb1_Excel_Object> objects;
    std::string message;
    ExcelDB db;
    const auto result =
        db.ImportObjects(*reader, "in.xlsx", Qb1_Excel_Devices::Of(model.Image), {}, &objects, &message);
    // The range O2:O3 tells the passes apart: without it both objects are taken, with it the
    // message has to name that range and not the titles.
    if (ranges.find("O2:O3") == std::string::npos) {
      EXPECT_EQ(result, ExcelDB::Result::Done) << message;
      EXPECT_EQ(objects.size(), 2u);
    } else {
      EXPECT_EQ(result, ExcelDB::Result::Failed);
      EXPECT_NE(message.find("cells O2:O3 of the sheet 'Sheet1' are merged"), std::string::npos) << message;
    }
  }
}

TEST_F(Qb1Excel, AWorkbookTheReaderRefusesIsAWrongFileName) {
  // An old binary workbook: an OLE compound file, not a zip.
  ASSERT_TRUE(platform::Write_File_Atomically(dir / "old.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) +
                                                                   std::string(504, '\0')));
  const std::vector<uint16_t> before = model.Image.Registers;
  Run(true, dir / "old.xls");
  // rfind with position 0 tests whether the text starts so; the reader's own reason follows and is
  // left open.
  EXPECT_EQ(model.Message_Box_Text.rfind("Excel | Vale Faili nimi\n", 0), 0u) << model.Message_Box_Text;
  EXPECT_EQ(model.Image.Registers, before);
  // A file that does not exist is reported with the same first line as one that cannot be read.
  Run(true, dir / "missing.xlsx");
  EXPECT_EQ(model.Message_Box_Text.rfind("Excel | Vale Faili nimi\n", 0), 0u) << model.Message_Box_Text;
}

TEST_F(Qb1Excel, CancelLeavesNoFileAndTheImageUnchanged) {
  std::vector<Sheet_Row> rows;
  for (int i = 0; i < 50; ++i) rows.push_back(Object_Row(2, "AI16", i, i));
  Write_Sheet(dir / "in.xlsx", rows);
  const std::vector<uint16_t> before = model.Image.Registers;
  {
    ExcelDB db;  // clears the flag
    // Set after db is built, since its constructor would clear the flag again. It stays set
    // through both calls, so the export is cancelled as well.
    QB1_Excel_Cancel = 1;
    std::vector<Qb1_Excel_Object> objects;
    std::string message;
    EXPECT_EQ(db.ImportObjects(dir / "in.xlsx", Qb1_Excel_Devices::Of(model.Image), {}, &objects, &message),
              ExcelDB::Result::Cancelled);
    EXPECT_EQ(db.ExportObjects(dir / "out.xlsx", Qb1_Excel_Lines(model.Image), {}, &message),
              ExcelDB::Result::Cancelled);
  }
  // The cancelled export must not leave a partly written workbook under the chosen name.
  EXPECT_FALSE(std::filesystem::exists(dir / "out.xlsx"));
  // Through the window: "Cancel" at once.
  model.Excel_Import(dir / "in.xlsx");
  // The worker may be at any point when this comes. The image must stay unchanged in each case, so
  // the test does not depend on timing.
  model.Excel_Cancel();
  // A cancelled run still has to be polled: the window closes when the worker's end is taken over.
  for (int i = 0; i < 2000 && model.Excel.Visible; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    model.Poll_Excel();
  }
  EXPECT_FALSE(model.Excel.Visible);
  EXPECT_EQ(model.Image.Registers, before);
  // Cancelling is the user's own choice and not a failure, so no message box appears.
  EXPECT_EQ(model.Message_Box_Text, "");
  EXPECT_EQ(model.ObjectsChanged, 0);
}

TEST_F(Qb1Excel, ACancelledFileDialogStartsNothing) {
  // An empty optional is a file dialog closed without a choice. No worker starts and nothing has
  // to be polled.
  model.Excel_Export(std::nullopt);
  model.Excel_Import(std::nullopt);
  EXPECT_FALSE(model.Excel.Visible);
  EXPECT_TRUE(model.Excel_Buttons_Enabled());
}

}  // namespace
}  // namespace legacy
