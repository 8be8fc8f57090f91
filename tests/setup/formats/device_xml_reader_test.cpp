/*
 * Checks the way from device XML text to a configuration. Text is first loaded into the document
 * held by the XML part; MergeIntoSetup then updates ports, devices and formulas that already
 * exist, while BuildSetupFromXml appends new ones. Both work on the last loaded document, so a
 * load has to come first, and a refused load must leave nothing for either to use. Smaller tables
 * cover the header's product, times of day and decimals, and the larger cases cover unknown names,
 * deep nesting, long values and count limits.
 */
#include "setup/formats/device_xml_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "setup/formats/device_xml_names.h"
#include "setup/formats/device_xml_writer.h"
#include "tests/setup/formats/device_xml_test_support.h"
#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/setup_data.h"
#include "setup/model/setup_log.h"

namespace setup {
namespace {


// Builds a time in the machine's own zone, so the header shows the same date and clock time
// wherever the test runs. tm counts years from 1900 and months from 0, hence 2013 becomes 113 and
// January 0. The -1 lets mktime work out daylight saving itself.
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
  // Version, user, computer name and clock are set before NewDocument, and the header compared in
  // the tests carries exactly these values. The fixed clock turns into 08.01.2013 and 11:50:07.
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
  // The cast is unchecked and relies on XmlParts having installed a TDeviceXmlConf.
  TDeviceXmlConf& Xml() { return static_cast<TDeviceXmlConf&>(*XmlConf); }

  // Even protocol numbers are made upper ports and odd ones lower: 14 and 26 become upper, 1 and 3
  // do not. The configuration owns the port, and the reference only points into it.
  Port& AddPort(uint8_t protocol) {
    Port& port = *InsertPortsSilent(nullptr, -1, 1);
    port.SetProtocol(protocol);
    port.IsUpper = protocol % 2 == 0;
    return port;
  }
  // Objects the new device may start with are cleared first, so it ends up with exactly the
  // requested number, at addresses 100, 101 and so on. The port argument is the zero-based port
  // index.
  Device& AddDevice(int port, int objects) {
    Device& device = *InsertDevicesSilent(nullptr, false, -1, 1);
    device.Objects.Clear();
    device.PortNr = static_cast<uint8_t>(port);
    for (int i = 0; i < objects; ++i) InsertDeviceObjectsSilent(&device, nullptr, -1, 1)->SetObjAddrUp(100 + i);
    return device;
  }
};

constexpr const char* kHeader =
    "<?xml version=\"1.0\"?><Setup device=\"Gateway\"><Device id=\"Gateway\"><Zup><Version>6.0.5.1535</Version>"
    "<SetupDevice>QB4</SetupDevice><Date>08.01.2013</Date><Time>11:50:07</Time><UserName>engineer</UserName>"
    "<ComputerNetName>SUBSTATION-PC</ComputerNetName></Zup></Device></Setup>";

// In the formatted text each level is indented by two spaces, so Zup, two levels below the root,
// gets four and Version six.
TEST(DeviceXmlDocument, AnEmptyDocumentIsTheHeaderOnly) {
  XmlConfig config;
  EXPECT_EQ(config.Xml().GetXmlText(), kHeader);
  EXPECT_TRUE(XmllintAccepts(config.Xml().GetXmlText()));
  const std::string formatted = config.Xml().GetFormattedXmlText();
  EXPECT_NE(formatted.find("\n    <Zup>\n      <Version>6.0.5.1535</Version>\n"), std::string::npos) << formatted;
}

// The three ways of loading must agree, and loading followed by writing must not alter a byte.
// Each load replaces the document before it, so the text does not accumulate.
TEST(DeviceXmlDocument, TheTextLoadsBackUnchanged) {
  XmlConfig config;
  const std::string text = config.Xml().GetXmlText();
  ASSERT_TRUE(config.Xml().LoadXmlText(text));
  EXPECT_EQ(config.Xml().GetXmlText(), text);
  ASSERT_TRUE(config.Xml().LoadXmlTextInPlace(text));
  EXPECT_EQ(config.Xml().GetXmlText(), text);
  ASSERT_TRUE(config.Xml().LoadXmlFromLines({text}));
  EXPECT_EQ(config.Xml().GetXmlText(), text);
}

struct ProductCase {
  const char* name;
  std::string zup;
  std::string product;  // empty: the header names none
};
class DeviceXmlProduct : public testing::TestWithParam<ProductCase> {};
// The product is set to QBK beforehand so that a header without a model can be told apart from one
// that was read. In that case the call returns 7 but leaves the earlier product settings alone;
// otherwise both the result and the settings follow the header.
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

// Unlike LoadXmlFromLines followed by ReadProductFromXml, this load drops the previous product:
// QBK becomes 7 when the header names no model. The second document is split across two lines,
// which are read as one text.
TEST(DeviceXmlDocument, LoadXmlLinesClearsTheProductAndReadsTheNewOne) {
  XmlConfig config;
  config.Xml().ProductSettings.SetCode("QBK");
  ASSERT_TRUE(config.Xml().LoadXmlLines({"<Setup><Device><Zup/></Device></Setup>"}));
  EXPECT_EQ(config.Xml().ProductSettings.ModelType, 7);
  ASSERT_TRUE(config.Xml().LoadXmlLines({"<Setup><Device><Zup><SetupDevice>QB4</SetupDevice></Zup>",
                                         "</Device></Setup>"}));
  EXPECT_EQ(config.Xml().ProductSettings.GetCodeText(), "QB4");
}

// The reason is a fragment that must occur in the error message, not the full message.
struct HostileCase {
  const char* name;
  std::string text;
  const char* reason;
};
class DeviceXmlHostile : public testing::TestWithParam<HostileCase> {};
// Both loading calls must refuse the text with the same message. The port's User is set to a known
// value so that a merge after the refusal would show if it wrote anything, and the import must
// report failure.
TEST_P(DeviceXmlHostile, IsRefusedWithAReasonAndLeavesNothingToMerge) {
  XmlConfig config;
  Port& port = config.AddPort(14);
  port.User = "kept";
  std::string error;
  EXPECT_FALSE(config.Xml().LoadXmlText(GetParam().text, &error));
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
  std::string in_place_error;
  EXPECT_FALSE(config.Xml().LoadXmlTextInPlace(GetParam().text, &in_place_error));
  EXPECT_EQ(in_place_error, error);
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
// The -1 passed in is the fallback, and it comes back when the text does not fit the format or is
// no time of day.
TEST_P(DeviceXmlTimeOfDay, ReadsTheTextByTheFormat) {
  EXPECT_EQ(ParseTimeOfDay(GetParam().format, GetParam().text, -1), GetParam().ms);
}
// Parts are matched by position and read as whole numbers. So 1:2:3.4 is 3600000 + 120000 + 3000 +
// 4 = 3723004, the final 4 being four milliseconds, not four tenths. An unreadable part counts as
// zero, but a missing part, as in 00:01:30 against a four-part format, makes the whole text fail.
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
// One comma stands for the decimal point, so 2,5 is 2.5, while 1,2,3 is refused. Exponents, hex,
// nan and inf give no value, although common number parsers accept them.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceXmlDecimal,
    testing::Values(DecimalCase{"point", "2.5", 2.5}, DecimalCase{"comma", "2,5", 2.5},
                    DecimalCase{"negative", "-0.25", -0.25}, DecimalCase{"integer", "7", 7.0},
                    DecimalCase{"two_commas", "1,2,3", std::nullopt}, DecimalCase{"nan", "nan", std::nullopt},
                    DecimalCase{"inf", "inf", std::nullopt}, DecimalCase{"hex", "0x10", std::nullopt},
                    DecimalCase{"exponent", "1e5", std::nullopt}, DecimalCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });


// A document as a configuration of four ports would have written it: an
// IEC master port with two devices, a web server, an SMS port and a Modbus
// master port; and one AI formula.
constexpr const char* kMergeDocument = R"(<?xml version="1.0"?>
<Setup device="Gateway"><Device id="Gateway">
<Zup><SetupDevice>QB4</SetupDevice></Zup>
<Channel id="chan_0"><Port name="1" class="SerialPort"><Name>1</Name></Port>
 <Device id="dev_0_0"><Protocol id="prot_0_0" comment="Feeder 1">
  <GeneralInterrogationForwarding>true</GeneralInterrogationForwarding>
  <Address><LinkAddress>7</LinkAddress><LinkAddressLength>2</LinkAddressLength>
   <CauseOfTransmissionLength>2</CauseOfTransmissionLength></Address>
  <TimeSync isEnabled="true"><Interval>00:01:30.000</Interval><Forwarding>true</Forwarding></TimeSync>
  <ReportControl path="LD0/LLN0.BR.brcb01" datSetPath="LD0/LLN0.DS1" createDataSet="true"/>
  <ReportControl path="LD0/LLN0.BR.brcb02" datSetPath="LD0/LLN0.DS2"/>
 </Protocol></Device>
</Channel>
<Channel id="chan_1"><Port name="2" class="TcpIpServer"><Name>2</Name></Port>
 <Device id="dev_1_0"><Protocol id="prot_1_0">
  <EnableLogging>false</EnableLogging><EnableEvents>true</EnableEvents>
  <User><![CDATA[admin]]></User><Password>&lt;![cdata[se&#13;
cret]]&gt;</Password>
  <EnableSSL GenKeyAndCert="true">true</EnableSSL><p n="WebSocketPort" v="8080"/>
 </Protocol></Device>
</Channel>
<Channel id="chan_2">
 <Device id="dev_2_0"><Protocol id="prot_2_0"><Type isMaster="false">SMS</Type>
  <Address>+38640123456</Address><SmsPerDay>nan</SmsPerDay><AllowReboot>true</AllowReboot>
 </Protocol></Device>
</Channel>
<Channel id="chan_3"><Port><Name>4</Name>
  <ConnectionCheckPeriod>0x10</ConnectionCheckPeriod>
  <GprsDeviceIdentification inUse="true"><![CDATA[
CONNECT
000042
]]></GprsDeviceIdentification></Port>
 <Device id="dev_3_0"><Protocol id="prot_3_0"><Type subType="RTU" isMaster="true">ModBus</Type>
  <TimeSync isEnabled="true"><Interval unit="second">45</Interval></TimeSync>
 </Protocol></Device>
</Channel>
<Objects><Formula type="AI" id="AI_f0">
 <Filter class="Scale" id="AI_f0_filter"><Max>2,5</Max><Min>-1</Min>
  <Filter class="Deadband"><Type>Legacy</Type><Threshold db1="1,5" db2="2"/></Filter></Filter>
</Formula></Objects>
</Device></Setup>
)";

// Builds the configuration that kMergeDocument is merged into. The order of the ports matters:
// iec, web, sms and modbus get indexes 0 to 3, which match chan_0 to chan_3. On port 0 the
// document has only dev_0_0, so feeder is updated while untouched has no element of its own.
class DeviceXmlMerge : public testing::Test {
 protected:
  DeviceXmlMerge() {
    config.ClearPorts();
    config.ClearDevicesSilent();
    config.ClearFormulasSilent();
    iec = &config.AddPort(1);
    web = &config.AddPort(14);
    sms = &config.AddPort(26);
    modbus = &config.AddPort(3);
    feeder = &config.AddDevice(0, 2);
    untouched = &config.AddDevice(0, 2);
    meter = &config.AddDevice(3, 1);
    // Starts as 1 because the document says false; only a real write can turn it to 0.
    feeder->GIForwarding = 1;
    untouched->SetComment("second feeder");
    untouched->GIForwarding = 1;
    untouched->BrcbConf = "a\r\nb";
    // Type 1 is what the reader gives an AI object, so this formula fits the document's AI_f0.
    formula = config.InsertFormulasSilent(nullptr, -1, 1);
    formula->SetObjType(1);
  }
  // Owns everything the pointers below refer to; they are plain references into it and become
  // invalid if the ports, devices or formulas are cleared.
  XmlConfig config;
  Port* iec = nullptr;
  Port* web = nullptr;
  Port* sms = nullptr;
  Port* modbus = nullptr;
  Device* feeder = nullptr;
  Device* untouched = nullptr;
  Device* meter = nullptr;
  Objekt* formula = nullptr;
};

TEST_F(DeviceXmlMerge, TakesTheSettingsOnlyTheXmlCarries) {
  ASSERT_TRUE(config.Xml().LoadXmlText(kMergeDocument));
  config.Xml().MergeIntoSetup();

  EXPECT_EQ(feeder->GetComment(), "Feeder 1");
  EXPECT_EQ(feeder->GIForwarding, 0);
  // Each ReportControl adds its path and then its data set path, all joined by CR LF with none at
  // the end. The createDataSet attribute of the first one appears in CreateFirstDataset.
  EXPECT_EQ(feeder->BrcbConf, "LD0/LLN0.BR.brcb01\r\nLD0/LLN0.DS1\r\nLD0/LLN0.BR.brcb02\r\nLD0/LLN0.DS2");
  EXPECT_EQ(feeder->CreateFirstDataset, 1);
  // 00:01:30.000 is stored as whole seconds, 90.
  EXPECT_EQ(feeder->GetTimeSyncInterval(), 90);
  EXPECT_TRUE(feeder->GetTimeSyncForward());
  EXPECT_EQ(feeder->CotLength, 2);
  // The link address, its length and the time sync switch stand under the device's protocol in the
  // XML but are kept by the port.
  EXPECT_EQ(iec->LinkAddr, 7);
  EXPECT_EQ(iec->LinkAddrLen, 2);
  EXPECT_EQ(iec->AllowTimeSync, 1);

  EXPECT_EQ(untouched->GetComment(), "second feeder");
  EXPECT_EQ(untouched->GIForwarding, 1);
  EXPECT_EQ(untouched->BrcbConf, "a\r\nb");

  EXPECT_EQ(web->User, "admin");
  // The password arrives as escaped text that spells out a lower-case CDATA wrapper, not as a real
  // CDATA section. The wrapper is removed, and the carriage return reference followed by a line
  // break becomes a single line feed.
  EXPECT_EQ(web->Password, "se\ncret");
  EXPECT_EQ(web->EnableLogging, 0);
  EXPECT_EQ(web->EnableEvents, 1);
  EXPECT_EQ(web->Ssl, 1);
  EXPECT_EQ(web->GenKeyAndCert, 1);
  EXPECT_EQ(web->WebSocketPort, 8080);

  EXPECT_EQ(sms->Sms.PhoneNumber, "+38640123456");
  // The document gives nan, which is not taken as a number, so the count is 50.
  EXPECT_EQ(sms->Sms.MaxSMSCount, 50);
  EXPECT_EQ(sms->Sms.AllowReboot, 1);

  EXPECT_EQ(modbus->UseDeviceId, 1);
  // The number is taken from the line after CONNECT, with leading zeros dropped: 000042 gives 42.
  EXPECT_EQ(modbus->GprsId, 42);
  // 0x10 is not a decimal integer, so the period is 20; read as hex it would have been 16.
  EXPECT_EQ(modbus->ConnectionCheckPeriod, 20);
  EXPECT_EQ(meter->SubVer.ModbusOption, 1);
  // This interval is a plain number with a unit attribute, unlike the clock format used for
  // feeder, and both forms end up in seconds.
  EXPECT_EQ(meter->GetTimeSyncInterval(), 45);

  // The limits come from the outer Scale filter and the deadbands from the Deadband filter nested
  // inside it, so the whole chain has to be followed. The values 2,5 and 1,5 use a decimal comma.
  EXPECT_FLOAT_EQ(formula->ScaleMax, 2.5f);
  EXPECT_FLOAT_EQ(formula->ScaleMin, -1.0f);
  EXPECT_FLOAT_EQ(formula->GetDB1(), 1.5f);
  EXPECT_FLOAT_EQ(formula->GetDB2(), 2.0f);
}

// A newer version's document: what it adds is passed over and said, once
// per name and place with a count; what this version knows still merges.
// An unknown element's own attributes are not named apart from it.
TEST_F(DeviceXmlMerge, ANewerDocumentMergesAndSaysWhatWasNotRead) {
  std::string text = kMergeDocument;
  // Adds text behind the first occurrence of the anchor and fails if the anchor is gone, so a
  // change to kMergeDocument cannot quietly turn an insertion into nothing.
  const auto insert_after = [&text](const std::string& anchor, const std::string& added) {
    const size_t at = text.find(anchor);
    ASSERT_NE(at, std::string::npos) << anchor;
    text.insert(at + anchor.size(), added);
  };
  insert_after("<Port name=\"1\" class=\"SerialPort\"", " redundancy=\"2\"");
  insert_after("<Protocol id=\"prot_0_0\" comment=\"Feeder 1\">", "<Heartbeat unit=\"second\">5</Heartbeat>");
  insert_after("<Protocol id=\"prot_1_0\">", "<Heartbeat unit=\"second\">9</Heartbeat>");
  insert_after("<Setup device=\"Gateway\"", " xmlns:x=\"urn:x\"");
  std::vector<std::string> warnings;
  // Keeps warnings only; entries of other levels are passed over.
  SetupLog().SetSink([&warnings](std::string_view, int level, std::string_view entry) {
    if (level == LogWarning) warnings.emplace_back(entry);
  });
  ASSERT_TRUE(config.Xml().LoadXmlText(text));
  config.Xml().MergeIntoSetup();
  // The sink refers to the local vector, so it is removed before that vector goes out of scope.
  SetupLog().SetSink({});
  // Everything unread is gathered into one log entry. The two Heartbeat elements sit in different
  // protocols but share name and parent name, so they count as one place, 2 times. The added
  // namespace declaration is not reported.
  EXPECT_EQ(warnings, std::vector<std::string>{"Device XML merge: names this version does not know, not read: "
                                               "attribute \"redundancy\" of \"Port\"; element \"Heartbeat\" in "
                                               "\"Protocol\" (2 times)"});
  EXPECT_EQ(feeder->GetComment(), "Feeder 1");
  EXPECT_EQ(feeder->GetTimeSyncInterval(), 90);
  EXPECT_EQ(web->User, "admin");
  EXPECT_FLOAT_EQ(formula->ScaleMax, 2.5f);
}

// Many unknown names are named by their first ten, the rest counted.
TEST_F(DeviceXmlMerge, ManyUnknownNamesAreNamedByTheirFirstTen) {
  std::string text = "<Setup><Device id=\"Gateway\">";
  for (int k = 0; k < 300; ++k) text += "<New" + std::to_string(k) + "/>";
  text += "</Device></Setup>";
  ASSERT_TRUE(config.Xml().LoadXmlText(text));
  std::string expected;
  for (int k = 0; k < 10; ++k) expected += (k ? "; element \"New" : "element \"New") + std::to_string(k) + "\" in \"Device\"";
  EXPECT_EQ(UnknownDeviceXmlNames(config.Xml().Document().Node()), expected + "; and more than 90 other names");
}

TEST_F(DeviceXmlMerge, ADocumentWithoutTheElementsChangesNothing) {
  feeder->SetComment("kept");
  web->User = "kept";
  ASSERT_TRUE(config.Xml().LoadXmlText("<Setup device=\"Gateway\"><Device id=\"Gateway\"/></Setup>"));
  config.Xml().MergeIntoSetup();
  EXPECT_EQ(feeder->GetComment(), "kept");
  EXPECT_EQ(feeder->GIForwarding, 1);
  EXPECT_EQ(web->User, "kept");
}

// There are 99,999 Change filters around one Scale filter, so the value 7 is reached only by
// walking to the innermost level. A call per level could exhaust the stack, and this holds for the
// search for unknown names as much as for the merge.
TEST_F(DeviceXmlMerge, AHundredThousandDeepFilterChainIsReadWithoutRecursion) {
  std::string text = "<Setup><Device><Objects><Formula id=\"AI_f0\">";
  constexpr int kDepth = 100000;
  for (int i = 0; i < kDepth - 1; ++i) text += "<Filter class=\"Change\">";
  text += "<Filter class=\"Scale\"><Max>7</Max></Filter>";
  for (int i = 0; i < kDepth - 1; ++i) text += "</Filter>";
  text += "</Formula></Objects></Device></Setup>";
  ASSERT_TRUE(config.Xml().LoadXmlText(text));
  config.Xml().MergeIntoSetup();
  EXPECT_FLOAT_EQ(formula->ScaleMax, 7.0f);
  EXPECT_EQ(UnknownDeviceXmlNames(config.Xml().Document().Node()), "");
}

// The comment is 10 << 20 = 10,485,760 characters long, and it must arrive without being cut.
TEST_F(DeviceXmlMerge, ATenMegabyteAttributeIsTakenWhole) {
  const std::string comment(10u << 20, 'c');
  ASSERT_TRUE(config.Xml().LoadXmlText("<Setup><Device><Channel id=\"chan_0\"><Device id=\"dev_0_0\"><Protocol comment=\"" +
                                       comment + "\"/></Device></Channel></Device></Setup>"));
  config.Xml().MergeIntoSetup();
  EXPECT_EQ(feeder->GetComment().size(), comment.size());
}

// Import appends to the configuration instead of matching chan_0 to the existing port 0, so the
// new port is found at the old count. A protocol with isMaster false adds no device.
TEST_F(DeviceXmlMerge, ImportOfSlaveOnlyChannelsMakesPortsOnly) {
  ASSERT_TRUE(config.Xml().LoadXmlText(
      "<Setup><Device><Channel id=\"chan_0\"><Port name=\"1\"><User>u</User></Port><Device id=\"dev_0_0\">"
      "<Protocol><Type isMaster=\"false\">IEC104</Type></Protocol></Device></Channel></Device></Setup>"));
  const int ports = config.PortCount();
  const int devices = config.DeviceCount();
  EXPECT_TRUE(config.Xml().BuildSetupFromXml());
  ASSERT_EQ(config.PortCount(), ports + 1);
  EXPECT_EQ(config.GetPort(ports)->User, "u");
  EXPECT_EQ(config.DeviceCount(), devices);
}

// The load keeps a first plain part of a text in its element: the parts
// after it still belong to the text.
TEST_F(DeviceXmlMerge, ATextOfPlainAndCdataPartsReadsWhole) {
  ASSERT_TRUE(config.Xml().LoadXmlText(
      "<Setup><Device><Channel id=\"chan_0\"><Port name=\"1\"><User>ad<![CDATA[m]]>in</User>"
      "<Password><![CDATA[a]]>b</Password></Port></Channel></Device></Setup>"));
  const int ports = config.PortCount();
  EXPECT_TRUE(config.Xml().BuildSetupFromXml());
  ASSERT_EQ(config.PortCount(), ports + 1);
  EXPECT_EQ(config.GetPort(ports)->User, "admin");
  EXPECT_EQ(config.GetPort(ports)->Password, "ab");
}

TEST_F(DeviceXmlMerge, ImportReadsMasterDevicesAndTheirObjects) {
  ASSERT_TRUE(config.Xml().LoadXmlText(
      "<Setup><Device><Channel id=\"chan_0\"><Port name=\"1\"/><Device id=\"dev_0_0\">"
      "<Protocol comment=\"Bay 7\"><Type isMaster=\"true\">IEC101B</Type></Protocol><Objects>"
      "<Object type=\"AI\" id=\"AI_0_1\" oldId=\"12\" comment=\"U L1\"><Filter class=\"Normalization\">"
      "<To>-1...1</To><Max>32767</Max><Min>-32768</Min></Filter></Object>"
      "<Object type=\"XY\" id=\"XY_0_2\" oldId=\"13\" comment=\"odd\"/></Objects></Device></Channel>"
      "</Device></Setup>"));
  const int devices = config.DeviceCount();
  EXPECT_TRUE(config.Xml().BuildSetupFromXml());
  ASSERT_EQ(config.DeviceCount(), devices + 1);
  Device* device = config.GetDevice(devices);
  EXPECT_EQ(device->GetComment(), "Bay 7");
  // The two imported objects are looked up from the end of the list, so the checks hold even if
  // the new device already has objects in front of them.
  ASSERT_GE(device->ObjectCount(), 2);
  Objekt* ai = config.GetObject(devices, device->ObjectCount() - 2);
  Objekt* odd = config.GetObject(devices, device->ObjectCount() - 1);
  EXPECT_EQ(ai->GetObjType(), 1);
  EXPECT_EQ(ai->OldId, 12);
  EXPECT_EQ(ai->Comment, "U L1");
  // Max and Min of a Normalization filter go to the raw range, whereas those of a Scale filter go
  // to ScaleMax and ScaleMin.
  EXPECT_FLOAT_EQ(ai->RawMax, 32767.0f);
  EXPECT_FLOAT_EQ(ai->RawMin, -32768.0f);
  // XY is no known type. The object is still imported, with type 0, instead of being dropped.
  EXPECT_EQ(odd->GetObjType(), 0);
}

// The fixture already has 4 ports, so only 252 of the 300 fit before the limit of 256. The 5000
// objects stop at 4096 in the same way. Reaching a limit does not make the import fail: it still
// returns true and keeps what fitted.
TEST_F(DeviceXmlMerge, ImportStopsAtTheConfigurationsLimitsAndCounts) {
  std::string text = "<Setup><Device><Channel id=\"chan_0\">";
  for (int i = 0; i < 300; ++i) text += "<Port/>";
  text += "<Device><Protocol><Type isMaster=\"true\"/></Protocol><Objects>";
  for (int i = 0; i < 5000; ++i) text += "<Object type=\"DI\"/>";
  text += "</Objects></Device></Channel></Device></Setup>";
  ASSERT_TRUE(config.Xml().LoadXmlText(text));
  const int devices = config.DeviceCount();
  EXPECT_TRUE(config.Xml().BuildSetupFromXml());
  EXPECT_EQ(config.PortCount(), 256);
  ASSERT_EQ(config.DeviceCount(), devices + 1);
  EXPECT_EQ(config.GetDevice(devices)->ObjectCount(), 4096);
}

}  // namespace
}  // namespace setup
