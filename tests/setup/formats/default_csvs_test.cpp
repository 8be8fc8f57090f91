// The default configurations the program carries (resources "DEFAULTS.CSV")
// are exactly what our writer makes of a small configuration per model
// family; VNK_WRITE_DEFAULTS=<resources/defaults folder> rewrites them.
// Each loads for every model it serves and gives the templates.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/carried_resources.h"
#include "platform/file_io.h"
#include "setup/formats/csv_format.h"
#include "setup/linux_config/time_zones.h"
#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/setup_data.h"
#include "tests/setup/formats/csv_test_support.h"

namespace setup {
namespace {

class DefaultsConfig : public TGWSetupData {
 public:
  explicit DefaultsConfig(std::string_view product) : TGWSetupData(CsvParts()) {
    OwnSettings().SetCode(product);
    InitTemplates();
    ResetConfiguration();
    for (std::string_view entry : DefaultZoneEntries) zones.Add(entry);
    Csv().Zones = &zones;
    Csv().NowText = [] { return std::string("01/01/25 00:00:00"); };
    Csv().ProgramVersion = "6.0.5.1535";
    Csv().ListSeparator = ',';
    Csv().DecimalSeparator = '.';
    SetOnFileMessage([this](TGWSetupData*, int kind, std::string_view text, std::string_view, int&) {
      if (kind == 101 || kind == 102) problems.push_back(std::string(text));
    });
  }
  TCSVFormat& Csv() { return static_cast<TCSVFormat&>(*CsvFormat); }
  TTimeZoneList zones;
  std::vector<std::string> problems;
};

struct Family {
  const char* type;
  const char* product;  // the model the file is made from
  std::vector<const char*> served;  // every model the resource serves
};

const Family Families[] = {
    {"CONFFILEQB2", "QB2", {"QB2"}},
    {"CONFFILEQB4", "QB4", {"QB4"}},
    {"CONFFILEQB4X", "QB4x", {"QB4x"}},
    {"CONFFILELyvA", "Lyv-A", {"Lyv-A", "Lyv-XA"}},
    {"QBK", "QBK-C", {"QBK-C", "QBK"}},
};

// Port 0 the upper IEC 101 slave, the rest IEC 101 masters (14 ports on
// generation 6, so port 13 exists for template 1), one device with one
// object on port 1, one formula object. Every port setting lies inside
// what its cell takes: 9600 baud, one-byte link and ASDU addresses,
// two-byte object addresses, three failed queries, and the query time-out
// and retry interval the window gives a port of the protocol.
std::string BuildDefault(const Family& family) {
  DefaultsConfig c(family.product);
  const int ports = c.GetGeneration() == 6 ? 14 : 4;
  for (int i = 0; i < ports; ++i) {
    Port& port = *c.InsertPortsSilent(nullptr, -1, 1);
    const bool upper = i == 0;
    port.SetProtocol(upper ? 0 : 1);
    port.IsUpper = upper;
    port.Baud = 6;
    port.LinkAddrLen = 1;
    port.AsduAddrLen = 1;
    port.ObjAddrLen = 2;
    port.TOCount = 3;
    port.QueryTimeout = upper ? 60000 : 500;
    port.DisableTO = upper ? 250 : 20;
    port.SetComment("Port" + std::to_string(i + 1));
  }
  Device& device = *c.InsertDevicesSilent(nullptr, false, -1, 1);
  device.Objects.Clear();
  device.PortNr = 1;
  device.AsduAddrLen = 1;
  device.ObjAddrLen = 2;
  device.SetComment("Device1");
  c.InsertDeviceObjectsSilent(&device, nullptr, -1, 1)->SetComment("Object1");
  c.InsertFormulasSilent(nullptr, -1, 1)->SetComment("Formula1");
  std::vector<std::string> lines;
  EXPECT_TRUE(c.Csv().SaveToLines(lines, false));
  return TCSVFormat::EncodeFileLines(lines, nullptr);
}

class DefaultCsv : public testing::TestWithParam<Family> {};

TEST_P(DefaultCsv, CarriedFileIsWhatTheWriterMakes) {
  const std::string built = BuildDefault(GetParam());
  if (const char* folder = std::getenv("VNK_WRITE_DEFAULTS")) {
    ASSERT_TRUE(platform::Write_File_Atomically(std::filesystem::path(folder) / GetParam().type / "DEFAULTS.CSV",
                                                std::string_view(built)));
  }
  EXPECT_EQ(platform::Carried_Resource(GetParam().type, "DEFAULTS.CSV"), built);
}

// The carried bytes are Windows-1252 ("\xB1 Range"); the lines handed to
// the reader are the program's UTF-8, as those of a file.
TEST_P(DefaultCsv, LinesAreDecodedLikeAFile) {
  DefaultsConfig c(GetParam().product);
  std::vector<std::string> lines;
  c.LoadDefaultCsv(lines);
  EXPECT_EQ(lines, TCSVFormat::DecodeFileLines(*platform::Carried_Resource(GetParam().type, "DEFAULTS.CSV")));
}

TEST_P(DefaultCsv, LoadsForEveryModelItServes) {
  for (const char* product : GetParam().served) {
    DefaultsConfig c(product);
    c.LoadTemplatesFromDefaults();
    EXPECT_TRUE(c.problems.empty()) << product << ": " << c.problems.front();
    EXPECT_FALSE(c.CsvFormat->Progress.IsRunning()) << product;
    EXPECT_EQ(c.DeviceCount(), 0) << product;
    EXPECT_GE(c.PortCount(), 4) << product;
    EXPECT_EQ(c.DeviceTemplate(0)->Comment, "Device1") << product;
    EXPECT_EQ(c.FormulaCount(), 1) << product;
    EXPECT_EQ(c.CsvFormat->ProductSettings.ModelType, 7) << product;
    // "defaults.csv" is the same load, no file touched.
    DefaultsConfig d(product);
    EXPECT_TRUE(d.Csv().LoadFromFile("defaults.csv")) << product;
    EXPECT_EQ(d.PortCount(), c.PortCount()) << product;
  }
}

INSTANTIATE_TEST_SUITE_P(Every, DefaultCsv, testing::ValuesIn(Families),
                         [](const auto& info) { return std::string(info.param.type); });

}  // namespace
}  // namespace setup
