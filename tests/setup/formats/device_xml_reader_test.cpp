#include "setup/formats/device_xml_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "setup/formats/device_xml_writer.h"
#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/setup_data.h"

namespace setup {
namespace {

TSetupDataParts XmlParts() {
  TSetupDataParts parts;
  parts.MakeXmlConf = [] { return std::make_unique<TDeviceXmlConf>(); };
  return parts;
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// A configuration with the device XML installed and fixed header facts.
class XmlConfig : public TGWSetupData {
 public:
  explicit XmlConfig(std::string_view product = "QB4") : TGWSetupData(XmlParts()) {
    OwnSettings().SetCode(product);
    InitTemplates();
    ResetConfiguration();
    Xml().Version = "6.0.5.1535";
    Xml().UserName = "engineer";
    Xml().ComputerNetName = "SUBSTATION-PC";
    Xml().Now = [] { return LocalTime(2013, 1, 8, 11, 50, 7); };
    Xml().NewDocument();
  }
  TDeviceXmlConf& Xml() { return static_cast<TDeviceXmlConf&>(*XmlConf); }

  Port& AddPort(uint8_t protocol) {
    Port& port = *InsertPortsSilent(nullptr, -1, 1);
    port.SetProtocol(protocol);
    port.IsUpper = protocol % 2 == 0;
    return port;
  }
  Device& AddDevice(int port, int objects) {
    Device& device = *InsertDevicesSilent(nullptr, false, -1, 1);
    device.Objects.Clear();
    device.PortNr = static_cast<uint8_t>(port);
    for (int i = 0; i < objects; ++i) InsertDeviceObjectsSilent(&device, nullptr, -1, 1)->SetObjAddrUp(100 + i);
    return device;
  }
};

// xmllint, an XML parser we did not write, must take every document.
bool XmllintAccepts(const std::string& text) {
  const std::string path = testing::TempDir() + "device_xml_check.xml";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  return std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()) == 0;
}

constexpr const char* kHeader =
    "<?xml version=\"1.0\"?><Setup device=\"Gateway\"><Device id=\"Gateway\"><Zup><Version>6.0.5.1535</Version>"
    "<SetupDevice>QB4</SetupDevice><Date>08.01.2013</Date><Time>11:50:07</Time><UserName>engineer</UserName>"
    "<ComputerNetName>SUBSTATION-PC</ComputerNetName></Zup></Device></Setup>";

TEST(DeviceXmlDocument, AnEmptyDocumentIsTheHeaderOnly) {
  XmlConfig config;
  EXPECT_EQ(config.Xml().GetXmlText(), kHeader);
  EXPECT_TRUE(XmllintAccepts(config.Xml().GetXmlText()));
  const std::string formatted = config.Xml().GetFormattedXmlText();
  EXPECT_NE(formatted.find("\n    <Zup>\n      <Version>6.0.5.1535</Version>\n"), std::string::npos) << formatted;
}

TEST(DeviceXmlDocument, TheTextLoadsBackUnchanged) {
  XmlConfig config;
  const std::string text = config.Xml().GetXmlText();
  ASSERT_TRUE(config.Xml().LoadXmlText(text));
  EXPECT_EQ(config.Xml().GetXmlText(), text);
}

struct ProductCase {
  const char* name;
  std::string zup;
  std::string product;  // empty: the header names none
};
class DeviceXmlProduct : public testing::TestWithParam<ProductCase> {};
TEST_P(DeviceXmlProduct, ReadsTheModelFromTheHeader) {
  XmlConfig config;
  config.Xml().ProductSettings.SetCode("QBK");
  const uint8_t before = config.Xml().ProductSettings.ModelType;
  const std::vector<std::string> lines{"<?xml version=\"1.0\"?>", "<Setup device=\"Gateway\">",
                                       "<Device id=\"Gateway\">" + GetParam().zup + "</Device>", "</Setup>"};
  ASSERT_TRUE(config.Xml().LoadXmlFromLines(lines));
  const uint8_t model = config.Xml().ReadProductFromXml();
  if (GetParam().product.empty()) {
    EXPECT_EQ(model, 7);
    EXPECT_EQ(config.Xml().ProductSettings.ModelType, before);
  } else {
    TProductConfSettings expected;
    expected.SetCode(GetParam().product);
    EXPECT_EQ(model, expected.ModelType);
    EXPECT_EQ(config.Xml().ProductSettings.GetCodeText(), GetParam().product);
  }
}
INSTANTIATE_TEST_SUITE_P(Table, DeviceXmlProduct,
                         testing::Values(ProductCase{"no_zup", "", ""},
                                         ProductCase{"no_setup_device", "<Zup><Version>1</Version></Zup>", ""},
                                         ProductCase{"qb4", "<Zup><SetupDevice>QB4</SetupDevice></Zup>", "QB4"},
                                         ProductCase{"qbk_c", "<Zup><SetupDevice>QBK-C</SetupDevice></Zup>", "QBK-C"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceXmlDocument, LoadXmlLinesClearsTheProductAndReadsTheNewOne) {
  XmlConfig config;
  config.Xml().ProductSettings.SetCode("QBK");
  ASSERT_TRUE(config.Xml().LoadXmlLines({"<Setup><Device><Zup/></Device></Setup>"}));
  EXPECT_EQ(config.Xml().ProductSettings.ModelType, 7);
  ASSERT_TRUE(config.Xml().LoadXmlLines({"<Setup><Device><Zup><SetupDevice>QB4</SetupDevice></Zup>",
                                         "</Device></Setup>"}));
  EXPECT_EQ(config.Xml().ProductSettings.GetCodeText(), "QB4");
}

struct HostileCase {
  const char* name;
  std::string text;
  const char* reason;
};
class DeviceXmlHostile : public testing::TestWithParam<HostileCase> {};
TEST_P(DeviceXmlHostile, IsRefusedWithAReasonAndLeavesNothingToMerge) {
  XmlConfig config;
  Port& port = config.AddPort(14);
  port.User = "kept";
  std::string error;
  EXPECT_FALSE(config.Xml().LoadXmlText(GetParam().text, &error));
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
  config.Xml().MergeIntoSetup();
  EXPECT_EQ(port.User, "kept");
  EXPECT_FALSE(config.Xml().BuildSetupFromXml());
}
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceXmlHostile,
    testing::Values(
        HostileCase{"doctype_with_nested_entities",
                    "<?xml version=\"1.0\"?><!DOCTYPE Setup [<!ENTITY a \"x\"><!ENTITY b \"&a;&a;&a;\">]>"
                    "<Setup><Device>&b;</Device></Setup>",
                    "line 1"},
        HostileCase{"invalid_utf8", "<Setup><Device id=\"\xC3\x28\"/></Setup>", "line 1"},
        HostileCase{"truncated", "<Setup device=\"Gateway\"><Device id=\"Gate", "line 1"},
        HostileCase{"control_character", "<Setup><Device id=\"a\x01\"/></Setup>", "line 1"},
        HostileCase{"other_root", "<Config/>", "Setup"},
        HostileCase{"too_deep", std::string(300000, '<') , "line 1"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TimeCase {
  const char* name;
  const char* format;
  const char* text;
  int64_t ms;
};
class DeviceXmlTimeOfDay : public testing::TestWithParam<TimeCase> {};
TEST_P(DeviceXmlTimeOfDay, ReadsTheTextByTheFormat) {
  EXPECT_EQ(ParseTimeOfDay(GetParam().format, GetParam().text, -1), GetParam().ms);
}
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceXmlTimeOfDay,
    testing::Values(TimeCase{"ninety_seconds", "hh:nn:ss.zzz", "00:01:30.000", 90000},
                    TimeCase{"milliseconds", "hh:nn:ss.zzz", "00:00:01.500", 1500},
                    TimeCase{"short_parts", "h:n:s.z", "1:2:3.4", 3723004},
                    TimeCase{"non_number_part_is_zero", "hh:nn:ss.zzz", "00:xx:30.000", 30000},
                    TimeCase{"part_count_differs", "hh:nn:ss.zzz", "00:01:30", -1},
                    TimeCase{"no_time_of_day", "hh:nn:ss.zzz", "25:00:00.000", -1},
                    TimeCase{"empty", "hh:nn:ss.zzz", "", -1}),
    [](const auto& info) { return std::string(info.param.name); });

struct DecimalCase {
  const char* name;
  const char* text;
  std::optional<double> value;
};
class DeviceXmlDecimal : public testing::TestWithParam<DecimalCase> {};
TEST_P(DeviceXmlDecimal, ReadsPointOrFirstCommaOnly) { EXPECT_EQ(ParseXmlDecimal(GetParam().text), GetParam().value); }
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceXmlDecimal,
    testing::Values(DecimalCase{"point", "2.5", 2.5}, DecimalCase{"comma", "2,5", 2.5},
                    DecimalCase{"negative", "-0.25", -0.25}, DecimalCase{"integer", "7", 7.0},
                    DecimalCase{"two_commas", "1,2,3", std::nullopt}, DecimalCase{"nan", "nan", std::nullopt},
                    DecimalCase{"inf", "inf", std::nullopt}, DecimalCase{"hex", "0x10", std::nullopt},
                    DecimalCase{"exponent", "1e5", std::nullopt}, DecimalCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace setup
