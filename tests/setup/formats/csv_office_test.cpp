// LibreOffice Calc as an independent reader and writer of our setup CSV:
// it reads the file we write (Windows-1252, ';' cells, quoted cells with
// the separator or quotes), every column as text, and writes it out again
// as a spreadsheet user would (padding every row to the widest); our
// reader takes its file back to the same configuration.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "setup/formats/csv_format.h"
#include "setup/linux_config/time_zones.h"
#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/setup_data.h"
#include "support/temp_dir.h"

namespace setup {
namespace {

class OfficeConfig : public TGWSetupData {
 public:
  OfficeConfig() : TGWSetupData(Parts()) {
    OwnSettings().SetCode("QB4");
    InitTemplates();
    ResetConfiguration();
    General->InterfaceIp = "10.0.0.2";
    General->SetGatewayIp("10.0.0.1");
    for (std::string_view entry : DefaultZoneEntries) zones.Add(entry);
    Csv().Zones = &zones;
    Csv().NowText = [] { return std::string("08/01/13 11:50:07"); };
    Csv().ProgramVersion = "6.0.5.1535";
    Csv().ListSeparator = ';';
    Csv().DecimalSeparator = ',';
  }
  static TSetupDataParts Parts() {
    TSetupDataParts parts;
    parts.MakeCsvFormat = [] { return std::make_unique<TCSVFormat>(); };
    return parts;
  }
  TCSVFormat& Csv() { return static_cast<TCSVFormat&>(*CsvFormat); }
  TTimeZoneList zones;
};

TEST(SetupCsvOffice, LibreOfficeReadsOurFileAndWeReadItsCopy) {
  testing_support::TempDir dir;
  OfficeConfig ours;
  Port& port = *ours.InsertPortsSilent(nullptr, -1, 1);
  port.SetProtocol(1);
  port.SetComment("Relays \u00B15; \"north\"");
  Device& device = *ours.InsertDevicesSilent(nullptr, false, -1, 1);
  device.Objects.Clear();
  device.SetComment("Feeder; 1");
  device.ObjAddrLen = 2;  // 0 would read as 2
  for (int i = 0; i < 3; ++i) {
    Objekt& object = *ours.InsertDeviceObjectsSilent(&device, nullptr, -1, 1);
    object.Index = 1;
    object.SetObjAddrUp(100 + i);
    object.SetComment("=E01-Q" + std::to_string(i));
    object.ScaleMax = 12.75f;
  }
  ASSERT_TRUE(ours.Csv().SaveToFile((dir / "setup.csv").string(), false));

  std::string formats;
  for (int c = 1; c <= 30; ++c) formats += (c > 1 ? "/" : "") + std::to_string(c) + "/2";
  std::filesystem::create_directories(dir / "office");
  // 59 is ';', 34 is '"', 1 is Windows-1252; every column text; own profile.
  const std::string command = "soffice --headless --norestore -env:UserInstallation=file://" +
                              (dir / "profile").string() + " --infilter='CSV:59,34,1,1," + formats +
                              "' --convert-to 'csv:Text - txt - csv (StarCalc):59,34,1' --outdir '" +
                              (dir / "office").string() + "' '" + (dir / "setup.csv").string() + "' >'" +
                              (dir / "office.log").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0)
      << "soffice failed (is libreoffice-calc-nogui installed? scripts/install-deps): " << dir.Read("office.log");
  const std::string theirs = dir.Read("office/setup.csv");
  ASSERT_FALSE(theirs.empty()) << dir.Read("office.log");
  EXPECT_NE(theirs.find("\"'Feeder; 1\""), std::string::npos);

  OfficeConfig back;
  ASSERT_TRUE(back.Csv().LoadFromFile((dir / "office/setup.csv").string()));
  EXPECT_EQ(back.GetPort(0)->Comment, "Relays \u00B15; \"north\"");
  EXPECT_EQ(back.GetDevice(0)->Objects.Get(2)->Comment, "=E01-Q2");
  std::vector<std::string> a, b;
  ASSERT_TRUE(ours.Csv().SaveToLines(a, false));
  ASSERT_TRUE(back.Csv().SaveToLines(b, false));
  EXPECT_EQ(b, a);
}

}  // namespace
}  // namespace setup
