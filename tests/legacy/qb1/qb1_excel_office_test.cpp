// LibreOffice Calc as the independent peer of the QB1 object list's
// workbook exchange: it reads the workbook we write (converted to CSV, each
// cell as it shows) and we import a workbook it writes.

#include <gtest/gtest.h>

#include "legacy/qb1/qb1_excel.h"
#include "legacy/qb1/qb1_window_model.h"
#include "platform/csv_line.h"
#include "platform/file_io.h"
#include "tests/support/soffice.h"
#include "tests/support/temp_dir.h"

namespace legacy {
namespace {

using testing_support::Soffice;
using namespace qb1reg;

// Fixture with a 20-device window model and a temporary folder of its own. The members are built
// in declaration order: Services() runs inside the initializer of model and takes the address of
// settings, so settings has to stay above model, and parser above formulas.
class Qb1ExcelOffice : public testing::Test {
 protected:
  Qb1ExcelOffice() {
    settings.Start_Folder = dir.path();
    model.FormShow(settings);
  }
  TQB1_form_model::Services Services() {
    TQB1_form_model::Services s;
    s.Settings = &settings;
    return s;
  }
  testing_support::TempDir dir;
  Qb1_Settings settings;
  rpn_class_type parser;
  formula_class formulas{parser};
  TQB1_form_model model{formulas, 20, Services()};
};

TEST_F(Qb1ExcelOffice, LibreOfficeReadsOurExportOfAFreshImage) {
  uint8_t ignored1 = 0, ignored2 = 0;
  model.Image.SetObjectName(0, "=E01-Q1", ignored1, ignored2);
  model.Image.PresetStatusObjects();
  std::string message;
  ExcelDB db;
  ASSERT_EQ(db.ExportObjects(dir / "ours.xlsx", Qb1_Excel_Lines(model.Image), {}, &message), ExcelDB::Result::Done)
      << message;
  ASSERT_TRUE(Soffice(dir, "--convert-to 'csv:Text - txt - csv (StarCalc):59,34,76,1,,0,false,true,true' --outdir '" +
                               (dir / "office").string() + "' '" + (dir / "ours.xlsx").string() + "'"))
      << "soffice failed (is libreoffice-calc-nogui installed? scripts/install-deps): " << dir.Read("office.log");
  // A file that soffice did not write becomes an empty text, so the size check below fails and
  // prints the log.
  const auto records =
      testing_support::Office_Csv_Records(platform::Read_File(dir / "office" / "ours.csv").value_or(""));
  // One title record and one object for each of the 20 devices, as a fresh image holds them: 1 +
  // 20 = 21.
  ASSERT_EQ(records.size(), 21u) << dir.Read("office.log");
  ASSERT_EQ(records[0].size(), 15u);
  for (size_t c = 0; c < 15; ++c) EXPECT_EQ(records[0][c], Qb1_Excel_Titles[c]);
  // Record 0 is the titles, so the record number r is also the device number expected in column 1.
  for (size_t r = 1; r < records.size(); ++r) {
    std::vector<std::string> row = records[r];
    // Pads a record that came back with fewer fields, so that the index 14 below stays in range.
    row.resize(15);
    EXPECT_EQ(row[0], std::to_string(r));
    EXPECT_EQ(row[1], "STATUS DI");
    EXPECT_EQ(row[2], "");  // no lower address on a status object
    EXPECT_EQ(row[9], "Y");
    EXPECT_EQ(row[14], r == 1 ? "=E01-Q1" : "");
  }
}

class Qb1ExcelOfficeKinds : public Qb1ExcelOffice,
                            public testing::WithParamInterface<testing_support::OfficeWorkbook> {};

TEST_P(Qb1ExcelOfficeKinds, WeImportTheWorkbookLibreOfficeWrites) {
  // Three objects for device 2, none for the others; a row for a device
  // the QB1 does not have.
  const std::string csv =
      "Device nr;Type;obj. address (down);Fn. code;Info nr.;Index;Deadband %;Min;Max;Port 1;Port 2;Port 3;Port 4;"
      "obj. addrss (up);object name\r\n"
      "2;STATUS DI;;;;;0;0;0;Y;Y;Y;Y;1000;Side 2\r\n"
      "2;AI16;70000;;;;1.25;-10;10;Y;N;Y;Y;1001;=E01-Q1\r\n"
      "2;DO;12;;;;0;0;0;N;Y;Y;Y;70000;\r\n"
      "30;DI;1;;;;0;0;0;Y;Y;Y;Y;5;too far\r\n";
  ASSERT_TRUE(platform::Write_File_Atomically(dir / "theirs.csv", csv));
  // Text columns as text, the rest standard; English (US) numbers.
  ASSERT_TRUE(Soffice(dir,
                      "--infilter='CSV:59,34,76,1,1/1/2/2/3/1/4/1/5/1/6/1/7/1/8/1/9/1/10/2/11/2/12/2/13/2/14/1/15/2,1033' "
                      "--convert-to '" + std::string(GetParam().filter) + "' --outdir '" + (dir / "office").string() +
                          "' '" + (dir / "theirs.csv").string() + "'"))
      << dir.Read("office.log");
  // soffice keeps the stem of its input, so theirs.csv becomes theirs with the extension of the
  // format under test.
  const std::filesystem::path workbook = dir / "office" / (std::string("theirs.") + GetParam().extension);
  ASSERT_TRUE(std::filesystem::exists(workbook)) << dir.Read("office.log");

  std::vector<Qb1_Excel_Object> objects;
  std::string message;
  ExcelDB db;
  ASSERT_EQ(db.ImportObjects(workbook, Qb1_Excel_Devices::Of(model.Image), {}, &objects, &message),
            ExcelDB::Result::Done)
      << message;
  // The import only fills the object list; the image changes here. An empty text means that the
  // objects were taken.
  ASSERT_EQ(Apply_Qb1_Excel_Objects(model.Image, objects), "");
  model.Image.ShowConfiguration(true);
  // d counts from 0, so d == 1 is device 2 with its three rows. The row for device 30 is dropped
  // without failing the import, and a device without rows is left with one object.
  for (int d = 0; d < 20; ++d) EXPECT_EQ(model.Image.Devices[static_cast<size_t>(d)].ObjectCount, d == 1 ? 3 : 1) << d;
  // An object takes 8 registers; the + 1 picks the second object of device 2, the AI16 row.
  const int32_t r = model.Image.First_Object_Register() + 8 * (model.Image.Device_First_Object(1) + 1);
  // The low byte is the type code, 1 for AI16. The N under Port 2 sets bit 8.
  EXPECT_EQ(model.Image.PeekRegister(r + Object_Type), 1 | (1u << 8));
  // 70000 is 1 * 65536 + 4464: 4464 is stored here, and the 1 goes to the high byte of
  // Object_Address_High.
  EXPECT_EQ(model.Image.PeekRegister(r + Object_Lower_Address), 70000 & 0xFFFF);
  EXPECT_EQ(model.Image.PeekRegister(r + Object_Address_High), 1u << 8);
  // The deadband is kept in hundredths: 1.25 gives 125. The minimum below is a 16-bit two's
  // complement, so -10 gives 0xFFF6.
  EXPECT_EQ(model.Image.PeekRegister(r + Object_Deadband), 125);
  EXPECT_EQ(model.Image.PeekRegister(r + Object_Min), 0xFFF6);
  EXPECT_EQ(model.Image.PeekRegister(r + Object_Upper_Address), 1001);
  EXPECT_EQ(model.Image.ObjectNames[static_cast<size_t>(model.Image.Device_First_Object(1) + 1)], "=E01-Q1");
  // The third object, 8 registers on. Its upper address 70000 splits into 4464 and a 1 in the low
  // byte of Object_Address_High; the lower address 12 leaves the high byte 0.
  EXPECT_EQ(model.Image.PeekRegister(r + 8 + Object_Upper_Address), 4464);
  EXPECT_EQ(model.Image.PeekRegister(r + 8 + Object_Address_High), 1);
}

// Runs the import once for each workbook format in Office_Workbooks, with the format's name as the
// test's suffix.
INSTANTIATE_TEST_SUITE_P(Kinds, Qb1ExcelOfficeKinds,
                         testing::ValuesIn(testing_support::Office_Workbooks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace legacy
