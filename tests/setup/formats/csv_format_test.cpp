/*
 * Checks that CSV configuration files are written and read back faithfully, and that faulty ones
 * are answered with the right messages. CsvConfig is the shared harness: a configuration with a
 * fixed clock, its own zone list and a log of messages. Tests fill one, save it to lines or to a
 * file, load the result into a second CsvConfig and compare fields, messages or a second save.
 * Other tests load hand-built lines, mostly from MinimalFile and the row constants, and look for
 * exact message texts. The fixed clock and program version are what make whole saves comparable,
 * since both stand in the header.
 */
#include "setup/formats/csv_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "setup/linux_config/time_zones.h"
#include "setup/model/device.h"
#include "setup/model/general_conf.h"
#include "setup/model/modem_config.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/setup_base_data.h"
#include "setup/model/setup_constants.h"
#include "setup/model/setup_data.h"
#include "setup/model/tcp_ip_conf.h"
#include "support/large_setup.h"
#include "support/temp_dir.h"
#include "tests/setup/formats/csv_test_support.h"

namespace setup {
namespace {

using Lines = std::vector<std::string>;

// A configuration as the configurator makes one, with the CSV format
// installed, a fixed clock and program version, its own zone list and a
// record of every message.
class CsvConfig : public TGWSetupData {
 public:
  // The callback captures this and the format gets a pointer to the zones member, so a CsvConfig
  // has to stay where it was built; a copied or moved one would leave both pointing at the first
  // object. The product code is set before the templates and the reset run. An empty product gives
  // a configuration without a model, which the CsvProduct tests use.
  explicit CsvConfig(std::string_view product, char list = ';', char decimal = ',') : TGWSetupData(CsvParts()) {
    OwnSettings().SetCode(product);
    InitTemplates();
    ResetConfiguration();
    // Addresses as a load leaves them (an empty address reads as this).
    General->InterfaceIp = "192.168.0.1";
    General->SetGatewayIp("192.168.0.1");
    for (std::string_view entry : DefaultZoneEntries) zones.Add(entry);
    Csv().Zones = &zones;
    // The header holds the date and the program version. With both fixed, two saves of equal
    // configurations give equal lines, and the byte-for-byte comparison with SmallQb4File can
    // hold.
    Csv().NowText = [] { return std::string("08/01/13 11:50:07"); };
    Csv().ProgramVersion = "6.0.5.1535";
    Csv().ListSeparator = list;
    Csv().DecimalSeparator = decimal;
    // Messages are logged as the kind, a space and the text, such as "102 1 ports not read (over
    // 256 limit)"; the fourth argument is not kept. A message without text is logged as "105 ",
    // with its trailing space, and the tests compare it in that form. Questions are answered at
    // once with answer_questions, so no test waits for a user.
    SetOnFileMessage([this](TGWSetupData*, int kind, std::string_view text, std::string_view, int& answer) {
      messages.push_back(std::to_string(kind) + " " + std::string(text));
      answer = answer_questions;
    });
  }
  // The cast is unchecked. It holds because the constructor hands CsvParts() to the base class, so
  // the CSV format installed here is a TCSVFormat.
  TCSVFormat& Csv() { return static_cast<TCSVFormat&>(*CsvFormat); }

  // Adds one port at the end of the list and returns a reference to the stored port, so a test can
  // go on setting it. The direction follows from the protocol number: odd ones such as 1 or 9
  // become lower ports, even ones such as 2 become upper ports.
  Port& AddPort(uint8_t protocol, uint8_t mode = 0) {
    Port& port = *InsertPortsSilent(nullptr, -1, 1);
    port.SetProtocol(protocol);
    port.SetCommMode(mode);
    port.IsUpper = protocol % 2 == 0;
    return port;
  }
  // Adds a device on the port with the given zero-based index. Objects the new device may already
  // have are cleared first, so the device holds exactly the number asked for. Their upper
  // addresses count from 100: two objects get 100 and 101, which the formula "@100 & @101" in the
  // small configuration refers to.
  Device& AddDevice(int port, int objects) {
    Device& device = *InsertDevicesSilent(nullptr, false, -1, 1);
    device.Objects.Clear();
    device.PortNr = static_cast<uint8_t>(port);
    for (int i = 0; i < objects; ++i) InsertDeviceObjectsSilent(&device, nullptr, -1, 1)->SetObjAddrUp(100 + i);
    return device;
  }
  Lines Save() {
    Lines lines;
    // A non-fatal check, because the ASSERT macros of GoogleTest return without a value and so
    // cannot stand in a function that returns lines. After a failed save the caller still gets
    // whatever the lines hold and its own checks go on.
    EXPECT_TRUE(Csv().SaveToLines(lines, false));
    return lines;
  }
  // Finds the text anywhere in a logged message, the kind in front included. A search for "102 44
  // ports" therefore checks the kind and the text at once, while a text without a kind matches
  // whatever the kind is.
  bool Said(std::string_view text) const {
    for (const std::string& m : messages)
      if (m.find(text) != std::string::npos) return true;
    return false;
  }
  // The warnings (102) said.
  std::vector<std::string> Warnings() const {
    std::vector<std::string> warnings;
    for (const std::string& m : messages)
      if (m.rfind("102 ", 0) == 0) warnings.push_back(m);
    return warnings;
  }

  TTimeZoneList zones;
  std::vector<std::string> messages;
  // Given as the answer to each message, question or not. In the newer-version test 1 goes on with
  // the load and 2 cancels it.
  int answer_questions = 1;
};

// Line by line, so a difference deep in a long file shows.
void ExpectSameLines(const Lines& actual, const Lines& expected) {
  // The sizes are compared without stopping, and the loop ends with the shorter of the two, so a
  // missing line still shows where the texts begin to differ. The reported line counts from 1.
  EXPECT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size() && i < expected.size(); ++i)
    EXPECT_EQ(actual[i], expected[i]) << "line " << i + 1;
}

// Puts a line feed after each line, the last one too, so that a search can span two lines:
// "#nextDeviceObjects 3\n'1;" finds a marker together with the start of the row below it.
std::string Joined(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A small QB4 configuration of ports, TCP/IP, zones, a device with two
// objects and a formula, as Windows-1252 bytes with CR LF.
const char* const SmallQb4File =
    ";,;41;QB4;Date:08/01/13 11:50:07;Version:6.0.5.1535\r\n"
    "#General Configuration\r\n"
    "#SetupVer;Interface IpAddress;NetMaskBitCount;GW IpAddress;EthernetPort;DevInitTimeout;DaySavNotInUse;"
    "EnableGPS;GPSPort;TimeZoneCorr;DeviceTimeZone;PortMirrMask1;PortMirrMask2;PortMirrMask3;AnalogGroup1;"
    "AnalogGroup2;AnalogGroup3;disableGwXmlGeneration\r\n"
    "'0;'192.168.0.1;'24;'192.168.0.254;'0;'0;'0;'1;'0;'2;"
    "'Tallinn#Estonia##EET+2EEST+1#M3.5.0/03:00:00#M10.5.0/04:00:00;'0;'0;'0;'2;'4;'8;'1\r\n"
    "#Port Configuration\r\n"
    "#Prot;PortLinkAddr;PortLinkAddrLen;IECportASDUaddr;IECobjADDRlen;ASDUaddrLen;COTLen;PollDel;Baud;Parity;"
    "StopB;ConnType;Route;DataB;upProtSubVer;queryTO;TOcnt;disTO;supEch;resetEventHours (QB4);"
    "Time Type Up (QB4);Control TakeOver DO obj.addr (QB4);Control TakeOver DI obj.addr (QB4);use Device ID;"
    "Device ID for Vnk;Timezone;TimeSync;comment\r\n"
    "'1;'0;'1;'0;'0;'0;'1;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'4;'0;'0;'0;'0;'localtime;'No;'Relays \xB1"
    "5\r\n"
    "'2;'0;'1;'0;'0;'0;'1;'0;'0;'0;'0;'3;'0;'0;'0;'0;'0;'0;'0;'0;'4;'0;'0;'0;'0;"
    "'Helsinki#Finland##EET+2EEST+1#M3.5.0/03:00:00#M10.5.0/04:00:00;'Yes;'Up\r\n"
    "#Port TCP/IP Configuration\r\n"
    "#PortNr;Mask;IP address;GW address;Port;ifname\r\n"
    "'1;'24;'10.0.0.5;'0.0.0.0;'2404;'eth0\r\n"
    "#Time Zones\r\n"
    "#Time zone list;\r\n"
    "'Tallinn#Estonia##EET+2EEST+1#M3.5.0/03:00:00#M10.5.0/04:00:00\r\n"
    "'Helsinki#Finland##EET+2EEST+1#M3.5.0/03:00:00#M10.5.0/04:00:00\r\n"
    "'Stockholm#Sweden##CET+1CEST+1#M3.5.0/02:00:00#M10.5.0/03:00:00\r\n"
    "'UTC##UTC\r\n"
    "#Device Configuration\r\n"
    "#LoDevLINKAddr;devInUse;loDevASDUaddr;ASDUaddrLen;loDevObjAddrLen;COTLen;PortNr;Prot;Prot2;comment;timeSync;"
    "timeSyncForward;timeSyncInterval;GI Forwarding;resetEventHours (QB2);TakeoverValid;SignalBlockingAddr;XML;"
    "Create first dataset\r\n"
    "'3;'1;'7;'1;'2;'1;'0;'0;'0;\"'Feeder; 1\";'1;'1;'60;'0;'0;'0;'0;';'0\r\n"
    "#61850 ReportControl Configuration\r\n"
    "#DeviceNr;rptID;datSet\r\n"
    "#Object Configuration\r\n"
    "#Nr;ObjTyp;ObjSubTypUp;ObjSubTypDn;FnCode;ICode;Index;ObjAddrDwn;Invert;noFlags;ObjAddrUp;DB1;DB2;RawMax;"
    "RawMin;ScaleMax;ScaleMin;ForbbPorts;Comment;CritMin;CritMax;callingForbidden;channelNr;analogGroup;"
    "61850 Down\r\n"
    "'1;'DI;'SN;'Normal;'0;'0;'1;'0;'1;'0;'100;'0;'0;'0;'0;'0;'0;'None;';'0;'0;'0;'0;'0;'\r\n"
    "'2;'AI;'NR;'0;'0;'0;'1;'5;'0;'0;'101;'0,07;'1,5;'4095;'0;'100;'-12,5;'2+5..7;\"'Breaker \"\"Q1\"\"\";"
    "'2,5;'0;'0;'0;'0;'\r\n"
    "#Formula Object Configuration\r\n"
    "#ObjTyp;ObjSubTypUp;Invert;ObjAddrUp;DB1;DB2;RawMax;RawMin;ScaleMax;ScaleMin;ForbbPorts;Mod;LED/DOnr;"
    "Formula;Comment;critMin;critMax;callingForbidden;DOaddr;ExecutionCount;Delay;DenyDO;LEDBlinking;"
    "EnableFirstEvent\r\n"
    "'0;'0;'0;'200;'0;'0;'0;'0;'0;'0;'None;'0;'0;'@100 & @101;';'0;'0;'0;'0;'3;'15m;'0;'1;'0\r\n";

// Builds the configuration whose save is SmallQb4File, so a value changed here has to be changed
// in that text too. It aims at the cells that are hard to write: a separator and quotes inside
// comments, fractions with a decimal comma, a port range, a delay in minutes and a zone written
// out with its rule.
void BuildSmallQb4(CsvConfig& c) {
  c.General->InterfaceIp = "192.168.0.1";
  c.General->NetMaskBitCount = 24;
  c.General->SetGatewayIp("192.168.0.254");
  c.General->TimeZoneCorr = 2;
  c.AddPort(1, 0).SetComment("Relays \u00B15");
  // Mode 3 becomes the ConnType cell, the twelfth of the port row. Of the two ports this is the
  // one with a row in the TCP/IP section, where its zero-based number is 1; the port of mode 0 has
  // no row there.
  Port& up = c.AddPort(2, 3);
  up.SetComment("Up");
  up.TcpIp.SetIpText("10.0.0.5");
  up.TcpIp.SetNetmaskBits(24);
  up.TcpIp.SetTcpPort(2404);
  // The name has a space after the comma, while the zone list holds "Helsinki,Finland". The file
  // gets the list's spelling together with the zone's rule, and reading it back gives the name
  // without the space.
  up.TimeZone = "Helsinki, Finland";
  up.SetAllowTimeSync(1);
  Device& d = c.AddDevice(0, 2);
  // The semicolon is the list separator here, so the whole cell is put in quotes, with the
  // apostrophe prefix inside them: "'Feeder; 1".
  d.SetComment("Feeder; 1");
  d.SetLinkAddress(3);
  d.SetAsduAddress(7);
  d.InUse = 1;
  d.AsduAddrLen = 1;
  d.ObjAddrLen = 2;
  d.SetMinuteTimeSync(true);
  d.SetTimeSyncForward(true);
  d.SetTimeSyncInterval(60);
  d.Objects.Get(0)->Invert = 1;
  d.Objects.Get(0)->Index = 1;
  Objekt& ai = *d.Objects.Get(1);
  // The second object row takes its values from here: address 5 down, dead bands 0,07 and 1,5, raw
  // maximum 4095 and scale from -12,5 to 100. The first object stays the DI it was created as, so
  // both kinds of row are covered.
  ai.SetObjType(ObjTypeAI);
  ai.Index = 1;
  ai.ObjAddrDown = 5;
  // Quotes inside a quoted cell are doubled, so this comment is written as "'Breaker ""Q1""".
  ai.SetComment("Breaker \"Q1\"");
  // 0.07 has no exact single-precision form. The expected cell is 0,07, so the writer has to give
  // the short decimal text and not the digits of the nearest float.
  ai.SetDB1(0.07f);
  ai.SetDB2(1.5f);
  ai.RawMax = 4095;
  ai.ScaleMax = 100;
  ai.ScaleMin = -12.5f;
  ai.SetCritMin(2.5f);
  ai.ForbPorts.SetPlusText("2+5..7");
  // The insert returns the general object type. The reference cast throws if the new object is not
  // an ObjektFrm, which fails the test here instead of writing formula fields into the wrong type.
  auto& f = dynamic_cast<ObjektFrm&>(*c.InsertFormulasSilent(nullptr, -1, 1));
  f.SetObjAddrUp(200);
  f.Formula = "@100 & @101";
  f.SetExecutionCount(3);
  // The number and the unit are stored apart and joined in the file: 15 with minutes set is
  // written as 15m.
  f.Delay = 15;
  f.SetDelayInMinutes(true);
  f.SetBlinkLED(true);
}

TEST(CsvWriter, SmallQb4FileByteForByte) {
  testing_support::TempDir dir;
  CsvConfig c("QB4");
  BuildSmallQb4(c);
  ASSERT_TRUE(c.Csv().SaveToFile((dir / "setup.csv").string(), false));
  // Compares the bytes as they lie on disk, so the CR LF line ends, the single byte 0xB1 for the
  // plus-minus sign and the order of the sections are all checked. A new column or section in the
  // format needs a change in SmallQb4File.
  EXPECT_EQ(dir.Read("setup.csv"), SmallQb4File);
  // After a finished save the progress is stopped. A failed load leaves it running, as the
  // empty-lines test expects, so the flag tells the two apart.
  EXPECT_FALSE(c.Csv().Progress.IsRunning());
}

// iconv reads the file we did not write ourselves: "±" is Windows-1252's
// 0xB1 and the quoted cells survive.
TEST(CsvWriter, IconvReadsTheCharacterSetAsIntended) {
  testing_support::TempDir dir;
  CsvConfig c("QB4");
  BuildSmallQb4(c);
  ASSERT_TRUE(c.Csv().SaveToFile((dir / "setup.csv").string(), false));
  const std::string command = "iconv -f CP1252 -t UTF-8 " + (dir / "setup.csv").string() + " > " +
                              (dir / "utf8.csv").string();
  // The command goes through the shell because its output is redirected to a file. The test needs
  // iconv on the path; a missing program or a byte it cannot convert gives a status other than 0
  // and ends the test before the result is read.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string utf8 = dir.Read("utf8.csv");
  EXPECT_NE(utf8.find("'Relays \u00B15\r\n"), std::string::npos);
  EXPECT_NE(utf8.find("\"'Feeder; 1\""), std::string::npos);
}

// The save succeeds although characters are lost; the warning is what tells the user. Characters
// are counted, not bytes: the two are five bytes long in UTF-8, yet the message says 2 and the
// file has two question marks.
TEST(CsvWriter, CharacterOutsideTheCodePageIsAQuestionMarkWithAWarning) {
  testing_support::TempDir dir;
  CsvConfig c("QB4");
  c.AddPort(1).SetComment("\u016Bdens \u2603");  // ū and a snowman: not in 1252
  ASSERT_TRUE(c.Csv().SaveToFile((dir / "setup.csv").string(), false));
  EXPECT_NE(dir.Read("setup.csv").find("'?dens ?\r\n"), std::string::npos);
  EXPECT_TRUE(c.Said("102 2 characters have no place"));
}

// The file is written inside the save and renamed over the old one: when
// the rename cannot happen (here the name is taken by a folder, which even
// root cannot replace by a file) what stood there stays and the save fails.
TEST(CsvWriter, FailedRenameKeepsWhatStoodThereAndFails) {
  testing_support::TempDir dir;
  std::filesystem::create_directory(dir / "setup.csv");
  // The file inside makes the folder non-empty, and its content afterwards shows that the failed
  // save left the folder and what it holds alone.
  dir.Write("setup.csv/keep", "old");
  CsvConfig c("QB4");
  std::vector<std::string> calls;
  // The after-save event has to fire for a failed save too, exactly once, and while the progress
  // is still running. The handler takes the running progress as the sign of failure, so stopping
  // the progress before the event would log "ok" here.
  c.Csv().OwnFileEvents->SetOnAfterSave([&](TFileFormat& f) {
    calls.push_back(f.Progress.IsRunning() ? f.WritingFailedText() : "ok");
  });
  EXPECT_FALSE(c.Csv().SaveToFile((dir / "setup.csv").string(), false));
  EXPECT_EQ(calls, std::vector<std::string>{"csv writing failed."});
  EXPECT_EQ(dir.Read("setup.csv/keep"), "old");
  EXPECT_TRUE(c.Said("101 Unable to write"));
}

TEST(CsvWriter, SeparatorsThatBreakTheFileAreRefused) {
  // Three ways to be unusable: the same character for both separators, a digit as list separator,
  // which would split numbers, and an apostrophe, which already serves as the prefix of the cells.
  // The refusal comes before any line is written, so the output stays empty.
  for (const auto& [list, decimal] : {std::pair{',', ','}, std::pair{'1', '.'}, std::pair{';', '\''}}) {
    CsvConfig c("QB4", list, decimal);
    Lines lines;
    EXPECT_FALSE(c.Csv().SaveToLines(lines, false));
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(c.Said("would make the file unreadable"));
  }
}

// Markers count devices from 1. The first device's rows need none, the second has no objects and
// gets none, and the third is announced by "#nextDeviceObjects 3", after which the object numbers
// start at 1 again. Reading back 1, 0 and 2 objects proves that the empty device is not skipped in
// the count.
TEST(CsvWriter, ThirdDeviceObjectsFollowTheirMarker) {
  CsvConfig c("QB4");
  c.AddPort(1);
  c.AddDevice(0, 1);
  c.AddDevice(0, 0);
  c.AddDevice(0, 2);
  const Lines lines = c.Save();
  const std::string text = Joined(lines);
  EXPECT_EQ(text.find("#nextDeviceObjects 2"), std::string::npos);
  ASSERT_NE(text.find("#nextDeviceObjects 3\n'1;"), std::string::npos);
  CsvConfig back("QB4");
  ASSERT_TRUE(back.Csv().LoadFromLines(lines));
  ASSERT_EQ(back.DeviceCount(), 3);
  EXPECT_EQ(back.GetDevice(0)->ObjectCount(), 1);
  EXPECT_EQ(back.GetDevice(1)->ObjectCount(), 0);
  EXPECT_EQ(back.GetDevice(2)->ObjectCount(), 2);
}

// ---- round trips ----

// A zone name goes into the file with its zone in one entry, its commas
// written as '#'. "Berlin,,DE" (CET) came back as another entry and the
// device's zone fell back to the list's first, Tallinn (EET), an hour off.
// Every name the zone editor takes reads back as itself, as the current
// zone, a port's zone and an entry of the list; the names it refuses are
// the ones that do not (a comma at the start, which the device image
// cannot hold, reads back here: the binary format's test has it).
TEST(CsvRoundTrip, AZoneNameReadsBackAsItselfWhereTheZoneEditorTakesIt) {
  const std::string cet = "CET+1CEST+1,M3.5.0/02:00:00,M10.5.0/03:00:00";
  // In the file '#' stands for a comma and "##" parts the name from the zone. "Berlin,,DE" becomes
  // "Berlin##DE##CET+1...", where the first "##" already ends the name. "Berlin#2" gives the same
  // entry as "Berlin,2" would, so it cannot come back as itself.
  for (const char* name : {"Berlin, DE", "Berlin,DE", "Berlin , DE", "UTC+1 (Berlin)", "Berlin,,DE", "Berlin,",
                           "Berlin#2"}) {
    SCOPED_TRACE(name);
    CsvConfig c("QB4");
    c.AddPort(1).TimeZone = name;
    c.zones.AddOrUpdate(name, cet);
    c.zones.SetCurrentZone(c.zones.FindByName(name));
    // Makes sure the list took the name unchanged. Otherwise the comparison after the load would
    // test another name than the one in the loop.
    ASSERT_EQ(c.zones.GetCurrent()->Name, name);
    CsvConfig back("QB4");
    ASSERT_TRUE(back.Csv().LoadFromLines(c.Save()));
    const bool as_itself = back.zones.GetCurrent()->Name == name && back.zones.GetCurrent()->Zone == cet &&
                           back.GetPort(0)->TimeZone == name && back.zones.FindZoneText(name) == cet;
    // Compares two truths, so it fails in both directions: when the editor accepts a name that the
    // file loses, and when it refuses a name that would have come back whole.
    EXPECT_EQ(as_itself, TPosixTimezoneString::NameRefusal(name).Ok());
  }
}

// A file written before the zone editor refused such names holds them:
// "Berlin,,DE" comes back as "Berlin" and leaves the device on the list's
// first zone, "Berlin," comes back without a zone. Opened, the file says
// so, for the device's zone and for the list, with what to do; a name
// that reads back as itself says nothing.
TEST(CsvRoundTrip, AZoneNameTheFilesCannotGiveBackIsSaidAtOpen) {
  const std::string cet = "CET+1CEST+1,M3.5.0/02:00:00,M10.5.0/03:00:00";
  const std::string fault = "holds a zone name with two commas in a row or a comma at its start or end";
  for (const char* name : {"Berlin,,DE", "Berlin,", "Berlin, DE"}) {
    SCOPED_TRACE(name);
    // Whether the editor accepts the name decides how many messages are expected below: none for a
    // name that survives the file, one for the device and one for the list otherwise.
    const bool kept = TPosixTimezoneString::NameRefusal(name).Ok();
    CsvConfig c("QB4");
    c.AddPort(1).TimeZone = name;
    c.zones.AddOrUpdate(name, cet);
    c.zones.SetCurrentZone(c.zones.FindByName(name));
    CsvConfig back("QB4");
    ASSERT_TRUE(back.Csv().LoadFromLines(c.Save()));
    // Rebuilds the entry as it stands in the file, since the message quotes it in that form. For
    // "Berlin," this is "Berlin###CET+1CEST+1#M3.5.0/02:00:00#M10.5.0/03:00:00".
    std::string entry = name + std::string("##") + cet;
    std::replace(entry.begin(), entry.end(), ',', '#');
    size_t device = 0, list = 0;
    for (const std::string& m : back.messages) {
      // Messages about other things are passed over. Those with this fault must quote the entry
      // and say what to do, and the two counts then separate the device's zone from the list by
      // the start of the text.
      if (m.find(fault) == std::string::npos) continue;
      EXPECT_NE(m.find("\"" + entry + "\""), std::string::npos) << m;
      EXPECT_NE(m.find("Rename the zone in the time zones dialog"), std::string::npos) << m;
      if (m.rfind("102 The device's time zone, row ", 0) == 0) ++device;
      if (m.rfind("102 Time zone list, row ", 0) == 0) ++list;
    }
    EXPECT_EQ(device, kept ? 0u : 1u) << Joined(back.messages);
    EXPECT_EQ(list, kept ? 0u : 1u) << Joined(back.messages);
  }
}

struct SeparatorCase {
  // Also the suffix of the test's name, which GoogleTest restricts to letters, digits and
  // underscores.
  const char* name;
  char list;
  char decimal;
};
// The parameterized tests run as "Table/CsvRoundTrip", a suite of its own, so the plain tests
// named CsvRoundTrip do not have to use this fixture.
class CsvRoundTrip : public testing::TestWithParam<SeparatorCase> {};

TEST_P(CsvRoundTrip, WriteReadWriteGivesTheSameLinesAndKeepsSeparators) {
  CsvConfig c("QB4", GetParam().list, GetParam().decimal);
  BuildSmallQb4(c);
  // Gives the port mirroring cells content that is not zero, which the small configuration leaves
  // out, so that the masks take part in the round trip too.
  c.General->PortMirroring.SetText("1,2\r\n4..6");
  const Lines first = c.Save();
  CsvConfig back("QB4", '\t', '.');  // the file's separators win
  ASSERT_TRUE(back.Csv().LoadFromLines(first));
  EXPECT_EQ(back.Csv().ListSeparator, GetParam().list);
  EXPECT_EQ(back.Csv().DecimalSeparator, GetParam().decimal);
  // Writing again also proves that the separators read from the file are the ones used for the
  // next save; with the tab and point this configuration started with, the lines would differ.
  EXPECT_EQ(back.Save(), first);
  EXPECT_EQ(back.GetPort(0)->Comment, "Relays \u00B15");
  EXPECT_EQ(back.GetDevice(0)->Comment, "Feeder; 1");
  EXPECT_EQ(back.GetPort(1)->TimeZone, "Helsinki,Finland");
  EXPECT_EQ(back.GetDevice(0)->Objects.Get(1)->ScaleMin, -12.5f);
  // A load without trouble logs exactly one message, kind 105 with an empty text. Other tests
  // count on this when they compare the number of messages with 1.
  EXPECT_TRUE(back.messages.size() == 1 && back.messages[0] == "105 ") << Joined(back.messages);
}
INSTANTIATE_TEST_SUITE_P(Table, CsvRoundTrip,
                         testing::Values(SeparatorCase{"semicolon_comma", ';', ','},
                                         SeparatorCase{"comma_point", ',', '.'}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same file is opened by a configuration of another product and by one of its own. The foreign
// one reads the ports but keeps its own model, with the file's product recorded in the format, and
// its save is refused. The QB4 configuration can write the file again.
TEST(CsvRoundTrip, FileBytesReadBack) {
  testing_support::TempDir dir;
  dir.Write("setup.csv", SmallQb4File);
  CsvConfig c("QB2");
  ASSERT_TRUE(c.Csv().LoadFromFile((dir / "setup.csv").string()));
  EXPECT_EQ(c.GetModelType(), 0);  // the file's model is only recorded
  EXPECT_EQ(c.Csv().ProductSettings.GetCodeText(), "QB4");
  EXPECT_EQ(c.GetPort(0)->Comment, "Relays \u00B15");
  // Written again only as the file's product: as QB2 it would lose the
  // QB4's sections.
  EXPECT_FALSE(c.Csv().SaveToFile((dir / "again.csv").string(), false));
  CsvConfig qb4("QB4");
  ASSERT_TRUE(qb4.Csv().LoadFromFile((dir / "setup.csv").string()));
  ASSERT_TRUE(qb4.Csv().SaveToFile((dir / "again.csv").string(), false));
}

TEST(CsvRoundTrip, Utf8FileWithByteOrderMarkReads) {
  testing_support::TempDir dir;
  std::string utf8 = std::string("\xEF\xBB\xBF") + SmallQb4File;
  // 0xB1 occurs once in the text, and the three bytes of the mark in front do not contain it. The
  // one byte is replaced by the two bytes that the sign has in UTF-8, so the file is valid UTF-8
  // throughout.
  const size_t at = utf8.find("\xB1");
  utf8.replace(at, 1, "\u00B1");
  dir.Write("setup.csv", utf8);
  CsvConfig c("QB4");
  ASSERT_TRUE(c.Csv().LoadFromFile((dir / "setup.csv").string()));
  EXPECT_EQ(c.GetPort(0)->Comment, "Relays \u00B15");
}

// A real station's size: 256 devices of 391 objects (100,096) on 16
// master ports and two upper ports, through a file and back.
TEST(CsvRoundTrip, HundredThousandObjectsThroughAFile) {
  testing_support::TempDir dir;
  CsvConfig c("QB4");
  // The large setup also adds 64 formulas, which are counted after the load. The object count is
  // asserted before the file is written, so a change in the helper shows here and not as a loss in
  // the format.
  bench_support::Fill_Large_Station(c, 256, 391);
  ASSERT_EQ(c.ObjectCount(), 256 * 391);
  ASSERT_TRUE(c.Csv().SaveToFile((dir / "setup.csv").string(), false));
  CsvConfig back("QB4");
  ASSERT_TRUE(back.Csv().LoadFromFile((dir / "setup.csv").string()));
  EXPECT_EQ(back.ObjectCount(), 256 * 391);
  EXPECT_EQ(back.FormulaCount(), 64);
  // The last object of the last device is compared because a miscounted marker or a row lost on
  // the way would shift it.
  EXPECT_EQ(back.GetDevice(255)->Objects.Get(390)->Comment, c.GetDevice(255)->Objects.Get(390)->Comment);
  EXPECT_EQ(back.messages.size(), 1u) << back.messages.back().substr(0, 300);
  ASSERT_TRUE(back.Csv().SaveToFile((dir / "again.csv").string(), false));
  // Compared by hand: a failing comparison of two large texts would make
  // the test framework build a diff of them.
  const std::string first = dir.Read("setup.csv"), again = dir.Read("again.csv");
  // The form of mismatch with four iterators stops at the end of the shorter text, so files of
  // unequal length are handled. They are equal only if both iterators reached their ends, which
  // the next check asks for. On failure 160 bytes are shown, beginning 80 before the difference.
  const auto [a, b] = std::mismatch(first.begin(), first.end(), again.begin(), again.end());
  const size_t at = static_cast<size_t>(a - first.begin());
  EXPECT_TRUE(a == first.end() && b == again.end())
      << "first difference at byte " << at << ": " << first.substr(at > 80 ? at - 80 : 0, 160) << "\n---\n"
      << again.substr(at > 80 ? at - 80 : 0, 160);
}

// ---- header and reader edge cases ----

TEST(CsvHeader, EmptyLinesGiveTheSeparatorError) {
  CsvConfig c("QB4");
  EXPECT_FALSE(c.Csv().LoadFromLines({}));
  EXPECT_TRUE(c.Said("101 Unable to aquire separators from conf file, operation aborted-2-(0)"));
  EXPECT_TRUE(c.Csv().Progress.IsRunning());
  EXPECT_EQ(c.PortCount(), 0);
}

// The list separator is the first character and the decimal separator the second. With a single
// character the first is found and the second is missing, so this error differs from the one for
// an empty file and quotes what was there.
TEST(CsvHeader, OneCharacterLineGivesTheDecimalError) {
  CsvConfig c("QB4");
  EXPECT_FALSE(c.Csv().LoadFromLines({";"}));
  EXPECT_TRUE(c.Said("101 Unable to aquire decimal separator from conf file, operation aborted-1-;--;\r\n"));
}

// A huge refused file must not be pasted whole into a dialog.
TEST(CsvHeader, ErrorQuotesAtMostTenLinesOfTheFile) {
  CsvConfig c("QB4");
  Lines junk(5000, std::string(300, 'x'));
  // A digit cannot be a list separator, so the header is refused. Ten full lines of 300 characters
  // would be 3000, yet the message may have 1200 at most: long lines have to be shortened as well
  // as counted.
  junk[0] = "1";
  EXPECT_FALSE(c.Csv().LoadFromLines(junk));
  ASSERT_EQ(c.messages.size(), 2u);
  EXPECT_LE(c.messages[1].size(), 1200u);
}

TEST(CsvHeader, UnusableSeparatorsGiveTheDecimalError) {
  // A header begins with the list separator, the decimal separator and the list separator again,
  // as in ";,;41". In ";;;41" the two are the same, in ";,,41" the third character does not repeat
  // the first, and "1.1" has the right shape but a digit as separator. The others start with a
  // character that cannot separate cells, such as '#', which opens section titles.
  for (const char* first : {";;;41", "1.1", "#,;41", "\"x\"", "\x01\x02\x01", "PK\x03\x04", ";,,41"}) {
    CsvConfig c("QB4");
    EXPECT_FALSE(c.Csv().LoadFromLines({first, "#General Configuration"})) << first;
    EXPECT_TRUE(c.Said("operation aborted-1-")) << first;
  }
}

TEST(CsvHeader, NewerVersionAsksAndCancelReadsNothing) {
  for (int answer : {1, 2}) {
    CsvConfig writer("QB4");
    BuildSmallQb4(writer);
    Lines lines = writer.Save();
    // The search text includes both separators, so it meets the format number in the header and
    // not a 41 elsewhere. 42 is one above the number the writer gives, which is enough to bring up
    // the question.
    lines[0].replace(lines[0].find(";41;"), 4, ";42;");
    CsvConfig c("QB4");
    c.answer_questions = answer;
    // Answer 1 loads the file with its two ports. Answer 2 makes the load report failure and
    // leaves the port list empty, so the question has to come before any section is read.
    EXPECT_EQ(c.Csv().LoadFromLines(lines), answer == 1);
    EXPECT_TRUE(c.Said("104 Configuration is saved with newer Zup, might not open correctly!"));
    EXPECT_EQ(c.PortCount(), answer == 1 ? 2 : 0);
  }
}

// Identifies a file without loading its sections. The second call on the same format replaces what
// the first one found, and a header that ends after the number, as ";,;6" does, is accepted
// without a product.
TEST(CsvHeader, ReadHeaderOnlyIdentifiesTheFile) {
  CsvConfig c("QB4");
  EXPECT_TRUE(c.Csv().ReadHeaderFromLines({",.,31,QBK-C,Date:08/01/13 11:50:07,Version:6.0.5.1535"}));
  EXPECT_EQ(c.Csv().FileVersion, 31);
  EXPECT_EQ(c.Csv().ProductSettings.GetCodeText(), "QBK-C");
  EXPECT_EQ(c.Csv().ListSeparator, ',');
  EXPECT_TRUE(c.Csv().ReadHeaderFromLines({";,;6"}));
  EXPECT_EQ(c.Csv().FileVersion, 6);
  EXPECT_EQ(c.Csv().DecimalSeparator, ',');
}

Lines MinimalFile(std::initializer_list<std::string> rest) {
  Lines lines = {";,;41;QB4"};
  lines.insert(lines.end(), rest);
  return lines;
}

// A complete port row of 28 cells. The comment is the last cell and a single character, which the
// test of long comments relies on when it replaces the row's last character.
const std::string PortRow = "'1;'0;'1;'0;'0;'0;'1;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'4;'0;'0;'0;'0;'localtime;'No;'p";
// A device row of 18 cells on port 0, so a test that uses it puts a port section in front. The
// cell for "Create first dataset" is left out, which the reader accepts without a message.
const std::string DeviceRow = "'0;'1;'0;'1;'2;'1;'0;'0;'0;'d;'1;'1;'60;'0;'0;'0;'0;'";
// A complete object row of 25 cells. Rows like it belong to the first device until a
// "#nextDeviceObjects" marker names another one.
const std::string ObjectRow = "'1;'DI;'SN;'Normal;'0;'0;'1;'0;'0;'0;'100;'0;'0;'0;'0;'0;'0;'None;'c;'0;'0;'0;'0;'0;'";

// A formula row of 24 cells. Its section needs no port or device in front of it.
const std::string FormulaRow = "'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'None;'0;'0;'@1;'f;'0;'0;'0;'0;'0;'0;'0;'0;'0";

struct LimitCase {
  const char* name;
  std::vector<std::string> before;  // sections the rows need
  std::string section;
  std::string row;
  int rows;
  // Counts what the load kept. The place differs from case to case: ports, devices and formulas
  // are lists of the configuration, objects are counted in the first device.
  std::function<int(CsvConfig&)> kept;
  int limit;
  const char* message;
};

class CsvLimits : public testing::TestWithParam<LimitCase> {};
// Repeats one valid row more often than the limit allows. The load succeeds, keeps the first rows
// and gives the rest as a number in one warning: 300 ports leave 256 and a message about 44, 5000
// objects leave 4096 and a message about 904.
TEST_P(CsvLimits, RowsOverTheLimitAreDroppedAndCounted) {
  Lines lines = MinimalFile({});
  lines.insert(lines.end(), GetParam().before.begin(), GetParam().before.end());
  lines.insert(lines.end(), {GetParam().section, "#titles"});
  for (int i = 0; i < GetParam().rows; ++i) lines.push_back(GetParam().row);
  CsvConfig c("QB4");
  ASSERT_TRUE(c.Csv().LoadFromLines(lines));
  EXPECT_EQ(GetParam().kept(c), GetParam().limit);
  EXPECT_TRUE(c.Said(GetParam().message)) << Joined(c.messages);
  // The rows past the limit were never read: only the limit is said, not
  // their cells as columns not read.
  EXPECT_EQ(c.Warnings(), std::vector<std::string>{GetParam().message}) << Joined(c.messages);
}
// Required ports have a section of their own but the same limit and wording as ordinary ports; 257
// rows test the first count past it. Devices come after a port row and objects after a port and a
// device row, as they refer to them.
INSTANTIATE_TEST_SUITE_P(
    Table, CsvLimits,
    testing::Values(
        LimitCase{"ports", {}, "#Port Configuration", PortRow, 300, [](CsvConfig& c) { return c.PortCount(); }, 256,
                  "102 44 ports not read (over 256 limit)"},
        LimitCase{"required_ports", {}, "#ReqPort Configuration", PortRow, 257,
                  [](CsvConfig& c) { return c.PortCount(); }, 256, "102 1 ports not read (over 256 limit)"},
        LimitCase{"devices", {"#Port Configuration", "#t", PortRow}, "#Device Configuration", DeviceRow, 260,
                  [](CsvConfig& c) { return c.DeviceCount(); }, 256, "102 4 devices not read (over 256 limit)"},
        LimitCase{"objects",
                  {"#Port Configuration", "#t", PortRow, "#Device Configuration", "#t", DeviceRow},
                  "#Object Configuration", ObjectRow, 5000,
                  [](CsvConfig& c) { return c.GetDevice(0)->ObjectCount(); }, 4096,
                  "102 904 objects not read (over limit)"},
        LimitCase{"formulas", {}, "#Formula Object Configuration", FormulaRow, 300,
                  [](CsvConfig& c) { return c.FormulaCount(); }, 256, "102 44 formulas not read (over 256 limit)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct MarkerCase {
  const char* name;
  const char* marker;
};
class CsvObjectMarker : public testing::TestWithParam<MarkerCase> {};
// The object row before the marker goes to the one device that was read. The two rows after it
// belong to no device: they are dropped and counted together, and must not end up with the device
// before the marker.
TEST_P(CsvObjectMarker, NamingNoDeviceStoresNothing) {
  CsvConfig c("QB4");
  ASSERT_TRUE(c.Csv().LoadFromLines(MinimalFile({"#Port Configuration", "#t", PortRow, "#Device Configuration",
                                                 "#t", DeviceRow, "#Object Configuration", "#t", ObjectRow,
                                                 GetParam().marker, ObjectRow, ObjectRow})));
  EXPECT_EQ(c.GetDevice(0)->ObjectCount(), 1);
  EXPECT_EQ(c.Warnings(), std::vector<std::string>{"102 2 objects not read (over limit)"}) << Joined(c.messages);
}
// Markers count from 1, so 0 and -1 name nothing. With one device read, 2 is already the first
// number too high, and a marker without a number is treated in the same way.
INSTANTIATE_TEST_SUITE_P(Table, CsvObjectMarker,
                         testing::Values(MarkerCase{"zero", "#nextDeviceObjects 0"},
                                         MarkerCase{"negative", "#nextDeviceObjects -1"},
                                         MarkerCase{"beyond", "#nextDeviceObjects 9999"},
                                         MarkerCase{"no_number", "#nextDeviceObjects"},
                                         MarkerCase{"device_not_read", "#nextDeviceObjects 2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A line starting with '#' ends the data of the section, so the port rows after "#x" are not added
// although they are valid. The load still succeeds; what was passed over is counted in two
// messages of different kinds, 102 for unknown and 103 for unparsed lines.
TEST(CsvReader, CommentAfterDataRowMakesUnknownAndUnparsedLines) {
  CsvConfig c("QB4");
  ASSERT_TRUE(
      c.Csv().LoadFromLines(MinimalFile({"#Port Configuration", "#t", PortRow, "#x", PortRow, PortRow, PortRow})));
  EXPECT_EQ(c.PortCount(), 1);
  EXPECT_TRUE(c.Said("102 1 unknown lines not read"));
  EXPECT_TRUE(c.Said("103 2 lines not parsed"));
}

// An import leaves the modem data out, unlike a load of the same section. The note names row 2
// because the header is row 1 and the section's title follows it directly.
TEST(CsvReader, ImportSkipsTheModemSectionWithOneNote) {
  CsvConfig c("QB2");
  ASSERT_TRUE(c.Csv().ImportFromLines(
      MinimalFile({"#Modem Configuration", "#t", "'1;'2;'3;'0;'4;'5;'6;'7;'8;'9", "'1;'2"})));
  EXPECT_TRUE(c.Said("103 Section from row 2 not parsed (not needed)"));
  EXPECT_TRUE(c.Said("103 1 lines not parsed"));
}

// An import treats the lists differently. The four rows overwrite ports 0 to 3 and leave 4 to 9 as
// they were, so the count stays 10. The devices are replaced as a whole: one with three objects
// gives way to two without any, since the lines have no object section.
TEST(CsvReader, ImportOverwritesPortsInOrderAndReplacesDevices) {
  CsvConfig c("QB4");
  for (int i = 0; i < 10; ++i) c.AddPort(1).SetComment("old" + std::to_string(i));
  c.AddDevice(0, 3);
  Lines lines = MinimalFile({"#Port Configuration", "#t"});
  for (int i = 0; i < 4; ++i) lines.push_back(PortRow);
  lines.insert(lines.end(), {"#Device Configuration", "#t", DeviceRow, DeviceRow});
  ASSERT_TRUE(c.Csv().ImportFromLines(lines));
  ASSERT_EQ(c.PortCount(), 10);
  EXPECT_EQ(c.GetPort(3)->Comment, "p");
  EXPECT_EQ(c.GetPort(4)->Comment, "old4");
  EXPECT_EQ(c.DeviceCount(), 2);
  EXPECT_EQ(c.GetDevice(0)->ObjectCount(), 0);
}

TEST(CsvReader, DefaultsNameNeverTouchesAFile) {
  testing_support::TempDir dir;
  const auto cwd = std::filesystem::current_path();
  // The name is relative, so the working folder is moved to where a file of that name lies;
  // otherwise the test could not tell whether it was touched. The folder belongs to the whole
  // process and is put back before the checks and before the temporary folder goes away.
  std::filesystem::current_path(dir.path());
  dir.Write("defaults.csv", std::string("\x01\x02junk", 6));
  CsvConfig c("QB4");
  c.Csv().LoadFromFile("defaults.csv");
  std::filesystem::current_path(cwd);
  EXPECT_FALSE(c.Said("junk"));
  EXPECT_EQ(dir.Read("defaults.csv"), std::string("\x01\x02junk", 6));
}

// The number of mask cells is taken from the column titles: here two, where newer files have
// three. If three were read, every cell after the masks would shift by one and AnalogGroup1 would
// not be 5. The third group, filled before the load, has to be emptied although the file has no
// cell for it.
TEST(CsvReader, TwoMaskHeaderReadsTwoCellsAndClearsGroupThree) {
  CsvConfig c("QB4");
  c.General->PortMirroring.SetText("1,2\r\n3,4\r\n5,6");
  ASSERT_TRUE(c.Csv().LoadFromLines(
      {";,;22;QB4", "#General Configuration",
       "#SetupVer;Interface IpAddress;NetMaskBitCount;GW IpAddress;EthernetPort;DevInitTimeout;DaySavNotInUse;"
       "EnableGPS;GPSPort;TimeZoneCorr;PortMirrMask1;PortMirrMask2;AnalogGroup1;AnalogGroup2;AnalogGroup3;x",
       "'3;'10.1.1.1;'24;'10.1.1.254;'0;'30;'0;'1;'0;'2;'" + std::to_string(c.General->GetPortMirrorMask(0)) +
           ";'0;'5;'6;'7;'0"}));
  EXPECT_EQ(c.General->PortMirroring.NonEmptyCount(), 1);
  EXPECT_EQ(c.General->AnalogGroup1, 5);
  EXPECT_EQ(c.General->InterfaceIp, "10.1.1.1");
}

// The cell brings a zone under a name that the default list already has, but with EET+3 in place
// of EET+2. The file's rule wins and the entry is replaced, so the list still counts four zones.
TEST(CsvReader, HelsinkiPortZoneCellAddsTheEntry) {
  CsvConfig c("QB4");
  const std::string row =
      "'1;'0;'1;'0;'0;'0;'1;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'4;'0;'0;'0;'0;"
      "'Helsinki#Finland##EET+3EEST+1#M3.5.0/03:00:00#M10.5.0/04:00:00;'No;'p";
  ASSERT_TRUE(c.Csv().LoadFromLines(MinimalFile({"#Port Configuration", "#t", row})));
  EXPECT_EQ(c.GetPort(0)->TimeZone, "Helsinki,Finland");
  EXPECT_EQ(c.zones.FindZoneText("Helsinki,Finland"), "EET+3EEST+1,M3.5.0/03:00:00,M10.5.0/04:00:00");
  EXPECT_EQ(c.zones.Count(), 4);
}

struct CellErrorCase {
  const char* name;
  std::string row;  // an object row
  // Looked for inside the logged messages, not compared with them as a whole. Most of these rows
  // also stop early, so other messages may stand beside the expected one.
  const char* message;
};
class CsvCellErrors : public testing::TestWithParam<CellErrorCase> {};
TEST_P(CsvCellErrors, ReportTheCellAndKeepTheRow) {
  CsvConfig c("QB4");
  ASSERT_TRUE(c.Csv().LoadFromLines(MinimalFile({"#Port Configuration", "#t", PortRow, "#Device Configuration",
                                                 "#t", DeviceRow, "#Object Configuration", "#t", GetParam().row})));
  EXPECT_EQ(c.GetDevice(0)->ObjectCount(), 1);
  EXPECT_TRUE(c.Said(GetParam().message)) << Joined(c.messages);
}
// Positions are offsets from 0 in the row without its apostrophes: "1;DI;SN;Normal;" is 15
// characters long, so the fifth cell is at position 15. 300 is a number but does not fit a byte.
// 1e40 is finite in double precision but beyond the largest single-precision value, about 3.4e38,
// and is refused like nan and inf.
INSTANTIATE_TEST_SUITE_P(
    Table, CsvCellErrors,
    testing::Values(
        CellErrorCase{"short_row", "'1;'DI;'SN", "Line 10: row has 3 of 25 cells: 1;DI;SN"},
        CellErrorCase{"illegal_number", "'1;'DI;'SN;'Normal;'1z", "Illegal Number on line 10 at position 15"},
        CellErrorCase{"byte_out_of_range", "'1;'DI;'SN;'Normal;'300", "Number out of range on line 10 at position 15"},
        CellErrorCase{"nan", "'1;'DI;'SN;'Normal;'0;'0;'1;'0;'0;'0;'100;'nan", "Illegal Floating Point Value"},
        CellErrorCase{"inf", "'1;'DI;'SN;'Normal;'0;'0;'1;'0;'0;'0;'100;'inf", "Illegal Floating Point Value"},
        CellErrorCase{"beyond_single", "'1;'DI;'SN;'Normal;'0;'0;'1;'0;'0;'0;'100;'0;'0;'1e40",
                      "Illegal Floating Point Value"},
        CellErrorCase{"invert", "'1;'DI;'SN;'Normal;'0;'0;'1;'0;'2",
                      "Device 1 Object 1 InvertResult parameter out of range, please check it."}),
    [](const auto& info) { return std::string(info.param.name); });

// An address cell that is no IPv4 address is one error at its own cell;
// the rest of the row is stored.
struct AddressCellCase {
  const char* name;
  std::string row;  // a TCP/IP row of port 0
  const char* message;
  const char* ip;
  const char* gateway;
};
class CsvAddressCells : public testing::TestWithParam<AddressCellCase> {};
// Proves that one bad cell does not spoil the row: the other address, the TCP port and the
// interface name are stored, and exactly one error is logged.
TEST_P(CsvAddressCells, AreReportedAndTheRowIsKept) {
  CsvConfig c("QB4");
  ASSERT_TRUE(c.Csv().LoadFromLines(
      MinimalFile({"#Port Configuration", "#t", PortRow, "#Port TCP/IP Configuration", "#t", GetParam().row})));
  const auto errors = std::count_if(c.messages.begin(), c.messages.end(), [](const std::string& m) { return m.starts_with("101 "); });
  EXPECT_EQ(errors, 1) << Joined(c.messages);
  EXPECT_TRUE(c.Said(GetParam().message)) << Joined(c.messages);
  const TTcpIpConf& tcp = c.GetPort(0)->TcpIp;
  EXPECT_EQ(tcp.GetIpText(), GetParam().ip);
  EXPECT_EQ(tcp.GetGatewayText(), GetParam().gateway);
  EXPECT_EQ(tcp.GetTcpPort(), 2404);
  EXPECT_EQ(c.GetPort(0)->InterfaceName, "eth0");
}
INSTANTIATE_TEST_SUITE_P(
    Table, CsvAddressCells,
    testing::Values(
        // A refused address is held as all ones, as device files always held it.
        AddressCellCase{"ip", "'0;'24;'10.0.0.256;'10.0.0.1;'2404;'eth0",
                        "101 IP address not stored: '10.0.0.256' is not a valid IPv4 address on line 7 at position 5: "
                        "0;24;10.0.0.256;10.0.0.1;2404;eth0",
                        "255.255.255.255", "10.0.0.1"},
        AddressCellCase{"gateway", "'0;'24;'10.0.0.5;'gateway;'2404;'eth0",
                        "101 Gateway not stored: 'gateway' is not a valid IPv4 address on line 7 at position 14: "
                        "0;24;10.0.0.5;gateway;2404;eth0",
                        "10.0.0.5", "255.255.255.255"}),
    [](const auto& info) { return std::string(info.param.name); });

// A row that stops early is one error, whatever it lacks.
struct ShortRowCase {
  const char* name;
  std::vector<std::string> lines;  // after line 1
  const char* message;
};
class CsvShortRows : public testing::TestWithParam<ShortRowCase> {};
// The errors are counted, so a short row must not also give one message per missing cell. The
// number of expected cells in the text comes from the section: 28 for a port, 18 for a device, 24
// for a formula and 10 for a modem row.
TEST_P(CsvShortRows, GiveOneErrorPerRow) {
  CsvConfig c("QB4");
  Lines lines = MinimalFile({});
  lines.insert(lines.end(), GetParam().lines.begin(), GetParam().lines.end());
  ASSERT_TRUE(c.Csv().LoadFromLines(lines));
  const auto errors = std::count_if(c.messages.begin(), c.messages.end(), [](const std::string& m) { return m.starts_with("101 "); });
  EXPECT_EQ(errors, 1) << Joined(c.messages);
  EXPECT_TRUE(c.Said(GetParam().message)) << Joined(c.messages);
}
INSTANTIATE_TEST_SUITE_P(
    Table, CsvShortRows,
    testing::Values(ShortRowCase{"port", {"#Port Configuration", "#t", "'1;'0;'1;'0;'0"}, "101 Line 4: row has 5 of 28 cells"},
                    ShortRowCase{"device", {"#Port Configuration", "#t", PortRow, "#Device Configuration", "#t", "'0;'1"},
                                 "101 Line 7: row has 2 of 18 cells"},
                    ShortRowCase{"formula", {"#Formula Object Configuration", "#t", "'0;'0;'0;'0"},
                                 "101 Line 4: row has 4 of 24 cells"},
                    ShortRowCase{"modem", {"#Modem Configuration", "#t", "'1;'2"}, "101 Line 4: row has 2 of 10 cells"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a file holds comes back on saving, as the file's model reads it.
TEST(CsvReader, ButtonPanelLeavesThreeIoModules) {
  for (const char* button : {"1", "0"}) {
    CsvConfig c("Lyv-A");
    c.General->ImageCount68 = 4;
    ASSERT_TRUE(c.Csv().LoadFromLines({";,;41;Lyv-A", "#Lyv Additional Info", "#t", std::string("'1;'1;'1;'") + button}));
    EXPECT_EQ(c.LyvAdditionalInfo[3], button[0] == '1' ? 1 : 0);
    if (button[0] == '1')
      EXPECT_EQ(c.General->ImageCount68, 3);
    else
      EXPECT_NE(c.General->ImageCount68, 3);
  }
}

TEST(CsvReader, EmptyModemNumbersReadBackAsZero) {
  CsvConfig c("QB2");
  // Five of the ten cells are empty phone numbers. They are stored as "0" without an error, while
  // "0372" keeps its leading zero because numbers are held as text.
  ASSERT_TRUE(c.Csv().LoadFromLines({";,;41;QB2", "#Modem Configuration", "#t", "'10;'20;';'1;'0372;';';';';'9"}));
  EXPECT_FALSE(c.Said("101")) << Joined(c.messages);
  EXPECT_EQ(ModemNumberToCall1(c.ModemConfig), "0");
  EXPECT_EQ(ModemNumberToCall2(c.ModemConfig), "0372");
  EXPECT_EQ(ModemIncomingNumber3(c.ModemConfig), "0");
  const Lines saved = c.Save();
  const auto modem = std::find(saved.begin(), saved.end(), "#Modem Configuration");
  ASSERT_NE(modem, saved.end());
  // The iterator stands on the section title, so [1] is the line of column names and [2] the row.
  // The empty cells are now written as 0.
  EXPECT_EQ(modem[2], "'10;'20;'0;'1;'0372;'0;'0;'0;'0;'9");
}

// A length the port or device does not use (not IEC, or IEC 103) is still
// the user's: it is written as stored, not as the 1 in use.
TEST(CsvReader, CotLengthIsWrittenAsStoredWhereItIsNotUsed) {
  CsvConfig c("QB4");
  Port& modbus = c.AddPort(ProtocolModbusMaster);
  modbus.SetCotLength(2);
  Device& device = c.AddDevice(0, 1);
  device.SetCotLength(2);
  // GetCotLength gives the length in use, CotLength the one stored. These two checks make sure
  // both differ here (1 against 2); otherwise the test would pass without showing which of them is
  // written.
  ASSERT_EQ(modbus.GetCotLength(), 1);
  ASSERT_EQ(device.GetCotLength(), 1);
  CsvConfig back("QB4");
  ASSERT_TRUE(back.Csv().LoadFromLines(c.Save()));
  EXPECT_EQ(back.GetPort(0)->CotLength, 2);
  EXPECT_EQ(back.GetDevice(0)->CotLength, 2);
}

// A configuration of no product takes the file's, so the model's sections
// are read and written again; a configuration of another product than the
// file is not written (its model would drop the file's sections), and
// nothing is ever written without a model.
TEST(CsvProduct, AConfigurationWithoutProductTakesTheFilesModel) {
  CsvConfig qb2("QB2");
  ASSERT_TRUE(qb2.Csv().LoadFromLines({";,;41;QB2", "#Modem Configuration", "#t", "'10;'20;'5551234;'1;'0;'0;'0;'0;'0;'9"}));
  const Lines file = qb2.Save();
  CsvConfig none("");
  ASSERT_EQ(none.GetModelType(), ModelNone);
  ASSERT_TRUE(none.Csv().LoadFromLines(file));
  // ProductSettings() of the configuration is asked here, not the format's record of the file's
  // product. The configuration itself has to become a QB2, or its save would leave out the modem
  // section checked below.
  EXPECT_EQ(none.ProductSettings().GetCodeText(), "QB2");
  EXPECT_EQ(ModemNumberToCall1(none.ModemConfig), "5551234");
  const Lines saved = none.Save();
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.front().substr(0, 10), ";,;41;QB2;");
  EXPECT_NE(std::find(saved.begin(), saved.end(), "'10;'20;'5551234;'1;'0;'0;'0;'0;'0;'9"), saved.end());
}

TEST(CsvProduct, AConfigurationOfAnotherProductIsNotWritten) {
  CsvConfig qb2("QB2");
  ASSERT_TRUE(qb2.Csv().LoadFromLines({";,;41;QB2", "#Modem Configuration", "#t", "'10;'20;'5551234;'1;'0;'0;'0;'0;'0;'9"}));
  const Lines file = qb2.Save();
  CsvConfig qb4("QB4");
  // Opening is allowed; it is the save that is refused, because the format has recorded the file's
  // product. The recorded product is also named in the message.
  ASSERT_TRUE(qb4.Csv().LoadFromLines(file));
  Lines lines;
  EXPECT_FALSE(qb4.Csv().SaveToLines(lines, false));
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(qb4.Said("101 The configuration was read from a QB2 file; written as QB4 it would lose")) << Joined(qb4.messages);
  // A new configuration of the window's own product is written again.
  qb4.ResetConfiguration();
  EXPECT_TRUE(qb4.Csv().SaveToLines(lines, false));
  EXPECT_EQ(lines.front().substr(0, 8), ";,;41;QB");
}

TEST(CsvProduct, NothingIsWrittenWithoutAModel) {
  CsvConfig none("");
  Lines lines;
  EXPECT_FALSE(none.Csv().SaveToLines(lines, false));
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(none.Said("101 The configuration belongs to no product")) << Joined(none.messages);
}

// The zones are the opened file's: an old file's zone of the device names
// no place and changes none, and no zone of another file stays listed.
TEST(CsvZones, AnOldFilesDeviceZoneChangesNoNamedZone) {
  CsvConfig c("QB4");
  ASSERT_EQ(c.zones.GetCurrent()->Name, "Tallinn,Estonia");
  // The cell for the device's zone holds a bare rule without a name, with '#' for the commas. The
  // load must not put this rule under Tallinn, which is the current zone before.
  const std::string general = "'3;'10.1.1.1;'24;'10.1.1.254;'0;'30;'0;'1;'0;'1;'CET+1CEST+1#M3.5.0/02:00:00#M10.5.0/03:00:00;'0;'0;'0;'0";
  ASSERT_TRUE(c.Csv().LoadFromLines(
      {";,;26;QB4", "#General Configuration",
       "#SetupVer;Interface IpAddress;NetMaskBitCount;GW IpAddress;EthernetPort;DevInitTimeout;DaySavNotInUse;"
       "EnableGPS;GPSPort;TimeZoneCorr;DeviceTimeZone;AnalogGroup1;AnalogGroup2;AnalogGroup3;disableGwXmlGeneration",
       general}));
  EXPECT_EQ(c.zones.GetLocaltimeZone(), "CET+1CEST+1,M3.5.0/02:00:00,M10.5.0/03:00:00");
  const Lines saved = c.Save();
  std::string zones;
  // Starts two lines after the section title, past the line with the column title, and collects
  // rows up to the next line that begins with '#'.
  for (auto line = std::find(saved.begin(), saved.end(), "#Time Zones") + 2;
       line < saved.end() && !line->starts_with("#"); ++line)
    zones += *line + "\n";
  // The one entry left has the rule as its name too, so the same text stands on both sides of
  // "##". Reading it back gives the same local time and again one zone.
  EXPECT_EQ(zones, "'CET+1CEST+1#M3.5.0/02:00:00#M10.5.0/03:00:00##CET+1CEST+1#M3.5.0/02:00:00#M10.5.0/03:00:00\n");
  for (const std::string& line : saved) EXPECT_EQ(line.find("Tallinn#Estonia##CET"), std::string::npos) << line;
  // Read back, the device's zone is the same.
  CsvConfig back("QB4");
  ASSERT_TRUE(back.Csv().LoadFromLines(saved));
  EXPECT_EQ(back.zones.GetLocaltimeZone(), "CET+1CEST+1,M3.5.0/02:00:00,M10.5.0/03:00:00");
  EXPECT_EQ(back.zones.Count(), 1);
}

TEST(CsvZones, AFileWithoutZonesKeepsTheDefaultsAndThoseItsPortsName) {
  CsvConfig c("QB4");
  c.zones.AddOrUpdate("Kyiv,Ukraine", "EET+2");
  std::string row = PortRow;
  // "'localtime" is ten characters with its apostrophe. The new cell names a zone without giving a
  // rule, so the rule has to come from the default list.
  row.replace(row.find("'localtime"), 10, "'Helsinki, Finland");
  ASSERT_TRUE(c.Csv().LoadFromLines(MinimalFile({"#Port Configuration", "#t", row})));
  // Kyiv was added before the load and is gone after it: the list starts again from the four
  // defaults. Helsinki is one of them, so the port's zone adds no fifth entry.
  EXPECT_EQ(c.zones.IndexOfName("Kyiv,Ukraine"), -1);
  EXPECT_EQ(c.zones.Count(), 4);
  EXPECT_EQ(c.zones.GetCurrent()->Name, "Tallinn,Estonia");
  EXPECT_EQ(c.zones.FindZoneText(c.GetPort(0)->TimeZone), "EET+2EEST+1,M3.5.0/03:00:00,M10.5.0/04:00:00");
}

TEST(CsvReader, LongCommentsAreCutToOneHundredCharacters) {
  CsvConfig c("QB4");
  std::string row = PortRow;
  // The last character of PortRow is its one-letter comment. The second row gets 120 umlauts, 240
  // bytes in UTF-8, so a cut after 100 bytes would leave just 50 of them.
  row.replace(row.size() - 1, 1, std::string(150, 'c'));
  std::string wide = PortRow;
  std::string umlauts;
  for (int i = 0; i < 120; ++i) umlauts += "\u00E4";
  wide.replace(wide.size() - 1, 1, umlauts);
  ASSERT_TRUE(c.Csv().LoadFromLines(MinimalFile({"#Port Configuration", "#t", row, wide})));
  EXPECT_EQ(c.GetPort(0)->Comment, std::string(100, 'c'));
  EXPECT_EQ(c.GetPort(1)->Comment, umlauts.substr(0, 200));  // 100 characters of two bytes
}

TEST(CsvReader, JunkRenamedCsvGivesTheHeaderError) {
  std::string junk;
  // A fixed sequence, so a failure repeats. 7919 leaves 239 when divided by 256, and as that is
  // odd the low byte runs through all 256 values before it repeats: zero bytes, line ends and
  // quotes all occur.
  for (int i = 0; i < 4000; ++i) junk += static_cast<char>((i * 7919) & 0xFF);
  CsvConfig c("QB4");
  EXPECT_FALSE(c.Csv().LoadFromLines(TCSVFormat::DecodeFileLines(junk)));
  EXPECT_TRUE(c.Said("operation aborted-"));
}

// Indexes past the end, negative ones and a device number where no device exists are all passed
// over. The load succeeds, and the one port keeps its default address and empty phone number, so
// no row may fall back to port 0.
TEST(CsvReader, RowsNamingNoPortOrDeviceAreIgnored) {
  CsvConfig c("QB4");
  ASSERT_TRUE(c.Csv().LoadFromLines(MinimalFile(
      {"#Port Configuration", "#t", PortRow, "#Port TCP/IP Configuration", "#t", "'5;'24;'10.0.0.1;'0.0.0.0;'2404;'eth0",
       "'-1;'24;'10.0.0.1;'0.0.0.0;'2404;'eth0", "#SMS Data", "#t", "'3;'+3725;'5;'1;'1", "'-7;'+3725;'5;'1;'1",
       "#61850 ReportControl Configuration", "#t", "'0;'rcb;'ds", "'99999;'rcb;'ds"})));
  EXPECT_EQ(c.PortCount(), 1);
  EXPECT_EQ(c.GetPort(0)->TcpIp.GetIpText(), "0.0.0.0");
  EXPECT_EQ(c.GetPort(0)->Sms.PhoneNumber, "");
  EXPECT_EQ(c.DeviceCount(), 0);
}

TEST(CsvReader, QuotedSeparatorInACommentReadsWhole) {
  CsvConfig c("QB4");
  // The comment needs both rules at once: the semicolon makes the cell quoted and the quote in it
  // is doubled.
  c.AddPort(1).SetComment("a;b\"c");
  const Lines lines = c.Save();
  CsvConfig back("QB4");
  ASSERT_TRUE(back.Csv().LoadFromLines(lines));
  EXPECT_EQ(back.GetPort(0)->Comment, "a;b\"c");
}

// An object is made from the new-object template before its row is read:
// a row that forbids no port ("None" as written, or an empty cell) must
// still clear the ports the template forbids.
TEST(CsvReader, ForbiddenPortsCellReplacesWhatTheTemplateForbids) {
  CsvConfig c("QB4");
  c.AddPort(1);
  c.AddDevice(0, 3).Objects.Get(2)->ForbPorts.SetPlusText("2+5..7");
  Lines lines = c.Save();
  int none_rows = 0;
  for (std::string& line : lines) {
    const size_t at = line.find(";'None;");
    // The first two objects are written with None. The first is left so, the second is turned into
    // an empty cell, and the count of 2 proves that the third object's row holds its ports
    // instead. This gives the three cases compared below.
    if (at != std::string::npos && ++none_rows == 2) line.replace(at, 7, ";';");
  }
  ASSERT_EQ(none_rows, 2);
  CsvConfig back("QB4");
  // The template is changed in the reading configuration, before the load. Objects made from it
  // start with port 3 forbidden, so an empty result shows that the cell was applied and not
  // skipped.
  back.ObjectTemplate(0)->ForbPorts.SetText("3");
  ASSERT_TRUE(back.Csv().LoadFromLines(lines));
  const TGWObjektList& objects = back.GetDevice(0)->Objects;
  ASSERT_EQ(objects.Count(), 3);
  EXPECT_EQ(objects.Get(0)->ForbPorts.GetText(), "");
  EXPECT_EQ(objects.Get(1)->ForbPorts.GetText(), "");
  EXPECT_EQ(objects.Get(2)->ForbPorts.GetText(), "2,5..7");
}

// The zone list was written as one item holding CR LF: read back from the
// lines in memory, every zone after the first was lost.
TEST(CsvReader, ZoneSectionRoundTripsInMemory) {
  CsvConfig c("QB4");
  c.zones.AddOrUpdate("Riga,Latvia", "EET+2EEST+1,M3.5.0/03:00:00,M10.5.0/04:00:00");
  const Lines lines = c.Save();
  CsvConfig back("QB4");
  back.zones.AddOrUpdate("Other", "UTC");
  ASSERT_TRUE(back.Csv().LoadFromLines(lines));
  // The new zone comes after the four defaults, so its index is 4. With the last default, UTC,
  // also found, the whole section was read and not just its first entry.
  EXPECT_EQ(back.zones.IndexOfName("Riga,Latvia"), 4);
  EXPECT_EQ(back.zones.FindZoneText("UTC"), "UTC");
  // The list is the file's: a zone of what was open before is gone.
  EXPECT_EQ(back.zones.IndexOfName("Other"), -1);
}

TEST(CsvReader, QbkSaveLeavesTheListsAsTheyWere) {
  for (bool fail : {false, true}) {
    // The digit as list separator makes the second round fail. The lists must be unchanged after a
    // refused save as well as after a successful one.
    CsvConfig c("QBK-C", fail ? '1' : ';', ',');
    c.AddPort(1);
    c.AddDevice(0, 1);
    c.General->HasGprsModem = 1;
    const int ports = c.PortCount(), devices = c.DeviceCount();
    Lines lines;
    EXPECT_EQ(c.Csv().SaveToLines(lines, false), !fail);
    EXPECT_EQ(c.PortCount(), ports);
    EXPECT_EQ(c.DeviceCount(), devices);
    if (!fail) {
      // With the GPRS modem set, the file has one row beginning with 17, although the
      // configuration's own port has protocol 1. The row exists in the file alone, as the port
      // count above stays the same.
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("'17;"); }),
                1);
    }
  }
}


// ---- device templates ----

struct TemplateCase {
  const char* name;
  // Passed to SaveTemplateToFile and decides the title of the port section: 51 gives ReqPort, 52
  // TempPort and 0 the ordinary title. The title is what brings the kind of port back on loading.
  int port_kind;
  const char* title;
  bool required, temporary;
};
class CsvTemplate : public testing::TestWithParam<TemplateCase> {};
// A template leaves the general section out and does not call the before-save event, unlike a
// normal save. It is read back through the ordinary load, which gives two ports, the device's two
// objects and also the formula.
TEST_P(CsvTemplate, HoldsPortsDevicesAndObjectsOnlyUnderItsPortTitle) {
  testing_support::TempDir dir;
  CsvConfig c("QB4");
  BuildSmallQb4(c);
  bool hooked = false;
  c.Csv().OwnFileEvents->SetOnBeforeSave([&](TFileFormat&) { hooked = true; });
  ASSERT_TRUE(c.Csv().SaveTemplateToFile((dir / "template.csv").string(), GetParam().port_kind));
  EXPECT_FALSE(hooked);
  const std::string text = dir.Read("template.csv");
  // The line end and '#' in front are part of the search, because "Port Configuration" is also the
  // end of the other two titles.
  EXPECT_NE(text.find(std::string("\r\n#") + GetParam().title + "\r\n"), std::string::npos);
  EXPECT_EQ(text.find("#General Configuration"), std::string::npos);
  EXPECT_NE(text.find("#Object Configuration"), std::string::npos);
  CsvConfig back("QB4");
  ASSERT_TRUE(back.Csv().LoadFromFile((dir / "template.csv").string()));
  ASSERT_EQ(back.PortCount(), 2);
  EXPECT_EQ(back.GetPort(0)->IsRequiredPort(), GetParam().required);
  EXPECT_EQ(back.GetPort(0)->IsTemporaryPort(), GetParam().temporary);
  EXPECT_EQ(back.GetDevice(0)->ObjectCount(), 2);
  EXPECT_EQ(back.FormulaCount(), 1);
}
INSTANTIATE_TEST_SUITE_P(Table, CsvTemplate,
                         testing::Values(TemplateCase{"required", 51, "ReqPort Configuration", true, false},
                                         TemplateCase{"temporary", 52, "TempPort Configuration", false, true},
                                         TemplateCase{"plain", 0, "Port Configuration", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Meter readout devices (protocol 9) carry text addresses from version 36;
// before that the cells are numbers.
TEST(CsvDevices, MeterAddressesAreTextsFromVersion36) {
  for (int version : {35, 36}) {
    CsvConfig c("QB4");
    const std::string meter_port =
        "'9;'0;'1;'0;'0;'0;'1;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'4;'0;'0;'0;'0;'localtime;'No;'meters";
    Lines lines = {";,;" + std::to_string(version) + ";QB4", "#Port Configuration", "#t", meter_port,
                   "#Device Configuration", "#t", "'00012345;'1;'7;'1;'2;'1;'0;'0;'0;'m;'1;'1;'60;'0;'0;'0;'0;'"};
    if (version < 37) {
      // No cause-of-transmission cells before 37.
      lines[3] = "'9;'0;'1;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'0;'4;'0;'0;'0;'0;'localtime;'No;'meters";
      // The row goes from the object address length straight to the port number and has one
      // protocol cell, not two. With the cells of a newer row the comment would be read from the
      // wrong place.
      lines[6] = "'00012345;'1;'7;'1;'2;'0;'0;'m;'1;'1;'60;'0;'0;'0;'0;'";
    }
    ASSERT_TRUE(c.Csv().LoadFromLines(lines));
    const Device& d = *c.GetDevice(0);
    EXPECT_TRUE(c.messages.size() == 1) << version << Joined(c.messages);
    // As text the address keeps its leading zeros. As a number it has to fit one byte: 12345 is 48
    // times 256 plus 57, so 57 is stored.
    if (version >= 36)
      EXPECT_EQ(d.LinkAddrText, "00012345");
    else
      EXPECT_EQ(d.LinkAddr, static_cast<uint8_t>(12345));
  }
}

// A device's IED reference and its "Create first dataset" choice come back
// as they were written, whatever characters the reference holds.
struct DeviceKeepCase {
  const char* name;
  std::string reference;
  uint8_t create_first;
};

class CsvDeviceKeeps : public testing::TestWithParam<DeviceKeepCase> {};

TEST_P(CsvDeviceKeeps, IedReferenceAndCreateFirstDatasetReadBack) {
  const DeviceKeepCase& c = GetParam();
  testing_support::TempDir dir;
  // SclFolder() returns a reference to state shared by all configurations, so it is set before the
  // first reference is looked up and cleared at the end for the tests that follow.
  SclFolder() = dir.path().string();
  // The part before "->" is the file's name, the part after it the IED. For "->IED7" the name is
  // empty and no file is made; that binding counts as resolved all the same.
  const std::string file = c.reference.substr(0, c.reference.find("->"));
  if (!file.empty())
    dir.Write(file, "<SCL><IED name=\"IED1\"><AccessPoint name=\"A\"><Server/></AccessPoint></IED></SCL>");
  CsvConfig config("QB4");
  BuildSmallQb4(config);
  Device& device = *config.GetDevice(0);
  device.SetXmlFilter(config.Iec61850.GetFilterByReference(c.reference));
  device.CreateFirstDataset = c.create_first;
  const Lines first = config.Save();

  CsvConfig back("QB4");
  ASSERT_TRUE(back.Csv().LoadFromLines(first));
  EXPECT_EQ(back.messages, Lines{"105 "});
  const XmlFileFilter* filter = back.GetDevice(0)->GetXmlFilter();
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->Reference(false), c.reference);
  EXPECT_EQ(filter->IsUnresolved(), false);
  EXPECT_EQ(back.GetDevice(0)->CreateFirstDataset, c.create_first);
  EXPECT_EQ(back.Save(), first);
  SclFolder().clear();
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsvDeviceKeeps,
    testing::Values(DeviceKeepCase{"plain", "station.icd->IED1", 1}, DeviceKeepCase{"apostrophe", "na'me.icd->IED1", 0},
                    DeviceKeepCase{"apostrophes_beside_percent_texts", "it's 100%27 'n' %25%.icd->IED1", 1},
                    DeviceKeepCase{"ied_alone", "->IED7", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A report control block's id and data set keep every character through
// the file, apostrophes and "%" texts included, as the IED references do.
struct ReportKeepCase {
  const char* name;
  const char* id;
  const char* data_set;
  const char* row;  // as the file holds it
};

class CsvReportControlKeeps : public testing::TestWithParam<ReportKeepCase> {};

// The id and the data set are held in one text with CR LF between them and written as two cells of
// one row, behind the device's zero-based number.
TEST_P(CsvReportControlKeeps, ItsIdAndDataSetWholeThroughTheFile) {
  const ReportKeepCase& c = GetParam();
  CsvConfig config("QB4");
  BuildSmallQb4(config);
  config.GetDevice(0)->BrcbConf = std::string(c.id) + "\r\n" + c.data_set;
  const Lines first = config.Save();
  EXPECT_NE(std::find(first.begin(), first.end(), c.row), first.end()) << Joined(first);
  CsvConfig back("QB4");
  ASSERT_TRUE(back.Csv().LoadFromLines(first));
  EXPECT_EQ(back.GetDevice(0)->BrcbConf, std::string(c.id) + "\r\n" + c.data_set);
  EXPECT_EQ(back.Save(), first);
}

// An apostrophe is written as %27. A '%' becomes %25 where the text after it would otherwise read
// as such a code: "50%27 %25 %" gives "50%2527 %2525 %", and the last '%' stays, as nothing
// follows it.
INSTANTIATE_TEST_SUITE_P(
    Table, CsvReportControlKeeps,
    testing::Values(ReportKeepCase{"plain", "LD0/LLN0.BR.brcb01", "LD0/LLN0.DS1", "'0;'LD0/LLN0.BR.brcb01;'LD0/LLN0.DS1"},
                    ReportKeepCase{"apostrophe_in_the_id", "B2'q", "LD0/LLN0.DS'1", "'0;'B2%27q;'LD0/LLN0.DS%271"},
                    ReportKeepCase{"percent_texts", "50%27 %25 %", "ds", "'0;'50%2527 %2525 %;'ds"}),
    [](const auto& info) { return std::string(info.param.name); });

// Files written before the column existed, of the same version.
TEST(CsvDevices, ARowWithoutTheCreateFirstDatasetCellReadsWithoutAMessage) {
  CsvConfig c("QB4");
  const Lines lines = {";,;41;QB4", "#Device Configuration", "#t",
                       "'3;'1;'7;'1;'2;'1;'0;'0;'0;'d;'1;'1;'60;'0;'0;'0;'0;'->IED7"};
  ASSERT_TRUE(c.Csv().LoadFromLines(lines));
  EXPECT_EQ(c.messages, Lines{"105 "});
  EXPECT_EQ(c.GetDevice(0)->CreateFirstDataset, 0);
  EXPECT_EQ(c.GetDevice(0)->GetXmlFilter()->IedName, "IED7");
}

// ---- the Lyv built-in I/O ----

TEST(CsvLyvFilters, BuiltInIoRoundTripsAndTheDigitalOutputStaysAnOutput) {
  CsvConfig c("QB2");
  ASSERT_TRUE(c.ProductSettings().IoKind == 1 || c.ProductSettings().IoKind == 2);
  Objekt& out = *c.GetSpecialDevice4Object(2);
  out.SetObjType(ObjTypeDI);  // as an older file might have left it
  c.GetSpecialObject(1, 5)->SetComment("Door 5");
  dynamic_cast<ObjektFilters&>(*c.GetSpecialObject(2, 17)).DOFilter.PulseLen = 900;
  SetModemDcdTimeout(c.ModemConfig, 30);
  ASSERT_TRUE(SetModemNumberText(c.ModemConfig, 7, "+3725551234"));
  ASSERT_TRUE(SetModemNumberText(c.ModemConfig, 19, "0045"));
  Objekt& ai = *c.GetSpecialDevice4Object(4);
  ai.SubTypeDown = 0;
  ai.ScaleMax = 20.5f;
  const Lines lines = c.Save();
  // The save itself puts the type right in the configuration, not just in the file: this object
  // was set to DI above and is a DO afterwards.
  EXPECT_EQ(out.ObjType, ObjTypeDO);
  const std::string text = Joined(lines);
  EXPECT_NE(text.find("#Lyv Digital Filters\n#ObjTyp;ObjSubTyp;Invert;DI/DO no.;ObjAddrUp;Comment;ForbbPorts;"
                      "callingForbidden;tolPhase;inTolPhase;filBasePer;bounceCnt;lockDownMult;cntImpCnt;pulseLen\n"),
            std::string::npos);
  const size_t digital = text.find("#Lyv Digital Filters");
  // Four searches, one inside the other: the end of the section title, of the column names, of the
  // first row and of the second row. One character further the third row begins, which belongs to
  // object 2, the digital output.
  const size_t third_row = text.find('\n', text.find('\n', text.find('\n', text.find('\n', digital) + 1) + 1) + 1);
  EXPECT_EQ(text.substr(third_row + 1, 4), "'DO;");
  EXPECT_NE(text.find(";'\u00B1 Range;"), std::string::npos);

  CsvConfig back("QB2");
  ASSERT_TRUE(back.Csv().LoadFromLines(lines));
  EXPECT_EQ(back.GetSpecialObject(1, 5)->Comment, "Door 5");
  EXPECT_EQ(dynamic_cast<ObjektFilters&>(*back.GetSpecialObject(2, 17)).DOFilter.PulseLen, 900);
  EXPECT_EQ(back.GetSpecialDevice4Object(2)->ObjType, ObjTypeDO);
  EXPECT_EQ(back.GetSpecialDevice4Object(4)->ScaleMax, 20.5f);
  EXPECT_EQ(ModemDcdTimeout(back.ModemConfig), 30);
  EXPECT_EQ(ModemNumberText(back.ModemConfig, 7), "+3725551234");
  EXPECT_EQ(ModemNumberText(back.ModemConfig, 19), "0045");
  EXPECT_EQ(ModemNumberText(back.ModemConfig, 1), "0");  // an empty number cell is the number 0
  Lines expected = lines;
  const auto modem = std::find(expected.begin(), expected.end(), "#Modem Configuration");
  ASSERT_NE(modem, expected.end());
  EXPECT_EQ(modem[2], "'30;'0;';'0;'+3725551234;';';'0045;';'0");
  // The first save leaves unset numbers as empty cells, and reading turns them into 0. The second
  // save therefore differs in this one row, so the expected lines are changed here before the
  // comparison.
  modem[2] = "'30;'0;'0;'0;'+3725551234;'0;'0;'0045;'0;'0";
  ExpectSameLines(back.Save(), expected);
}

// An additional filter section is put in front of the digital filters of a normal save. The load
// still succeeds; the section is named by its row, and its lines are counted as not parsed.
TEST(CsvLyvFilters, AFourthDiFilterGroupIsNotParsed) {
  CsvConfig c("QB2");
  Lines lines = c.Save();
  auto at = std::find(lines.begin(), lines.end(), "#Lyv Digital Filters");
  ASSERT_NE(at, lines.end());
  lines.insert(at, {"#DI Filters", "#t", "'DI;'SN;'0;'1;'1;'x;'None;'0;'1;'1;'1;'1;'1;'1"});
  CsvConfig back("QB2");
  ASSERT_TRUE(back.Csv().LoadFromLines(lines));
  EXPECT_TRUE(back.Said("103 Section from row"));
  EXPECT_TRUE(back.Said("lines not parsed"));
}

// ---- the QBK I/O module ----

ObjektFilters& Io(Objekt* object) { return dynamic_cast<ObjektFilters&>(*object); }

TEST(CsvQbkIo, QbkCWritesInputsAndOutputsWithYesNo) {
  CsvConfig c("QBK-C");
  ASSERT_EQ(c.ProductSettings().IoKind, 4);
  TQBKioData& module = *c.IoModule;
  // The tests below use index 0 without further checks, so an empty module ends the test here.
  ASSERT_GT(module.InputCount, 0);
  ASSERT_GT(module.OutputCount, 0);
  Io(module.GetInput(0)).Invert = 0;
  Io(module.GetOutput(0)).Invert = 1;
  Io(module.GetOutput(0)).DOFilter.PulseLen = 700;
  Io(module.GetInput(1)).DIFilter.InTolPhase = 333;
  Io(module.GetInput(1)).SetComment("Door");
  const Lines lines = c.Save();
  const std::string text = Joined(lines);
  // "#DO\n" is four characters long, so do_at + 4 is the start of the column names and the next
  // line end leads to the first output row.
  const size_t do_at = text.find("#DO\n");
  ASSERT_NE(do_at, std::string::npos);
  const size_t first_do = text.find('\n', text.find('\n', do_at + 4) + 1);
  EXPECT_EQ(text.substr(text.find('\n', do_at + 4) + 1, 3), "'1;");
  EXPECT_NE(text.substr(text.find('\n', do_at + 4) + 1, first_do).find(";'Yes;"), std::string::npos);
  EXPECT_NE(text.find("#Nr;SubType;Invert;Obj.addr^;Forb.ports;Tolerant [ms];Intolerant [ms];Base Time [ms];"
                      "Times;Lock.out.mult;Comment"),
            std::string::npos);

  CsvConfig back("QBK-C");
  ASSERT_TRUE(back.Csv().LoadFromLines(lines));
  EXPECT_EQ(Io(back.IoModule->GetOutput(0)).Invert, 1);
  EXPECT_EQ(Io(back.IoModule->GetOutput(0)).DOFilter.PulseLen, 700);
  EXPECT_EQ(Io(back.IoModule->GetOutput(0)).DOFilter.PulseCount, 1);
  EXPECT_EQ(Io(back.IoModule->GetInput(1)).DIFilter.InTolPhase, 333);
  EXPECT_EQ(back.IoModule->GetInput(1)->Comment, "Door");
  EXPECT_EQ(back.Save(), lines);
}

TEST(CsvQbkIo, OrderCodeOptionWritesTheModuleObjects) {
  CsvConfig c("QBK-1-E");
  for (int i = 0; i < 4; ++i) c.AddPort(1);  // the module takes the port after them
  ASSERT_TRUE(c.ProductSettings().HasQBKIoOption());
  TQBKioData& module = *c.IoModule;
  ASSERT_GT(module.InputCount, 0);
  Io(module.GetInput(0)).DIFilter.BounceCnt = 9;
  Io(module.GetInput(0)).SetComment("Q2 closed");
  const Lines lines = c.Save();
  const std::string text = Joined(lines);
  ASSERT_NE(text.find("#QBK2 IO\n#Nr;ObjTyp;SubTypUp;SubTypDn;Invert;Obj.addr^;Forb.ports;Tolerant [ms];"
                      "Intolerant [ms];Base Time [ms];Times;Lock.out.mult;Pulse Len [ms];Pulse Count;Comment\n'1;"),
            std::string::npos);
  CsvConfig back("QBK-1-E");
  ASSERT_TRUE(back.Csv().LoadFromLines(lines));
  EXPECT_EQ(Io(back.IoModule->GetInput(0)).DIFilter.BounceCnt, 9);
  EXPECT_EQ(back.IoModule->GetInput(0)->Comment, "Q2 closed");
  // The module's port and device are not part of the lists after the load: the four ports are the
  // ones added above, and no device is counted.
  EXPECT_EQ(back.PortCount(), 4);
  EXPECT_EQ(back.DeviceCount(), 0);
  // Index 0 of the module's objects reads as 1, once; then it is stable.
  const Lines settled = back.Save();
  CsvConfig third("QBK-1-E");
  ASSERT_TRUE(third.Csv().LoadFromLines(settled));
  EXPECT_EQ(third.Save(), settled);
}

TEST(CsvQbkIo, ImageBlockHasNoPrefixAndReadsBackWithItsSeparator) {
  CsvConfig c("QBK-C");
  Io(c.IoModule->GetOutput(0)).DOFilter.PulseLen = 1200;
  Lines block;
  // The block takes its separator as an argument and is written without the apostrophe in front of
  // the cells. Reading it needs the same separator, and it logs no message, not even the 105 of a
  // whole file.
  c.Csv().WriteIoBlock(block, '\t');
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(block[0], "#QBK IO");
  for (const std::string& line : block) EXPECT_EQ(line.find('\''), std::string::npos) << line;
  CsvConfig back("QBK-C");
  back.Csv().ReadIoBlock(block, '\t');
  EXPECT_EQ(Io(back.IoModule->GetOutput(0)).DOFilter.PulseLen, 1200);
  EXPECT_TRUE(back.messages.empty());
  // The next file written has its prefix again.
  EXPECT_EQ(c.Save()[3].substr(0, 1), "'");
}

}  // namespace
}  // namespace setup

namespace setup {
namespace {

// A configuration opened where its SCL file is missing writes the binding
// back unchanged, and the binding reads the file once it is there.
TEST(CsvRoundTrip, IedBindingOfAMissingSclFileSurvivesASave) {
  testing_support::TempDir dir;
  SclFolder() = dir.path().string();
  CsvConfig c("QB4");
  BuildSmallQb4(c);
  // No such file is in the folder yet, so the binding stays unresolved. It has to keep the
  // reference text, because a save that wrote just what could be resolved would lose it.
  c.GetDevice(0)->SetXmlFilter(c.Iec61850.GetFilterByReference("gone.icd->IED9"));
  const Lines first = c.Save();
  CsvConfig back("QB4");
  ASSERT_TRUE(back.Csv().LoadFromLines(first));
  EXPECT_EQ(back.Save(), first);
  const std::string written = Joined(first);
  EXPECT_NE(written.find("gone.icd->IED9"), std::string::npos) << written;
  XmlFileFilter* filter = back.GetDevice(0)->GetXmlFilter();
  ASSERT_NE(filter, nullptr);
  EXPECT_TRUE(filter->IsUnresolved());

  dir.Write("gone.icd", "<SCL xmlns=\"http://www.iec.ch/61850/2003/SCL\"><IED name=\"IED9\" desc=\"late\">"
                        "<AccessPoint name=\"S1\"><Server/></AccessPoint></IED></SCL>");
  // One file is reported as reloaded. The filter pointer was taken before and is used after it, so
  // the reload has to fill in the same filter object and not put a new one in its place.
  EXPECT_EQ(back.Iec61850.ReloadChangedFiles(), 1);
  EXPECT_FALSE(filter->IsUnresolved());
  EXPECT_EQ(filter->GetIEDDescription(), "late");
  SclFolder().clear();
}

}  // namespace
}  // namespace setup
