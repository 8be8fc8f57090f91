// Files of every version from 6 to 41, made by a generator that knows only
// the column tables of the format (which column exists from which version,
// the one column of version 15, masks before 35, numeric delays before 16,
// zone cells of 23-26 and 27+, SMS from 34). A load takes the file's value
// for every column the version has and the template's for the others;
// writing the result (version 41) and reading it back gives the same
// configuration.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "setup/formats/csv_format.h"
#include "setup/linux_config/time_zones.h"
#include "setup/model/device.h"
#include "setup/model/general_conf.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/setup_data.h"

namespace setup {
namespace {

using Lines = std::vector<std::string>;

// The column tables drive these tests: an entry pairs a cell's text with a getter, and the same
// tables both build a file for a chosen version and tell which fields to compare after the load.
// FileOfVersion joins the entries a version has into section rows, the CSV format loads those
// lines into a VersionConfig, and the getters turn its fields back into text. Table order is cell
// order, and the expected lists for ports, devices, objects and formulas run parallel to it, so an
// entry added to a table needs one at the same place in its list. Each VersionConfig has its own
// zone list and gathers the messages of its loads, which the tests compare as exact text.
class VersionConfig : public TGWSetupData {
 public:
  VersionConfig() : TGWSetupData(Parts()) {
    OwnSettings().SetCode("QB4");
    InitTemplates();
    ResetConfiguration();
    for (std::string_view entry : DefaultZoneEntries) zones.Add(entry);
    // The format gets a pointer to this object's own list, so the local zone that one
    // configuration loads does not show in another, such as "back" beside "c" in the round trip.
    Csv().Zones = &zones;
    // The time and the program version are fixed because both go into the header line that the
    // round trip compares as a whole.
    Csv().NowText = [] { return std::string("08/01/13 11:50:07"); };
    Csv().ProgramVersion = "6.0.5.1535";
    SetOnFileMessage([this](TGWSetupData*, int kind, std::string_view text, std::string_view, int&) {
      // Just the kinds 101 and 102 are kept, in the order they arrive; messages of other kinds
      // leave no trace, so an empty list says nothing about them.
      if (kind == 101 || kind == 102) problems.push_back(std::string(text));
    });
  }
  static TSetupDataParts Parts() {
    TSetupDataParts parts;
    parts.MakeCsvFormat = [] { return std::make_unique<TCSVFormat>(); };
    return parts;
  }
  // The cast is unchecked and holds because Parts() installs a factory that makes a TCSVFormat; a
  // factory for another type would need a change here too.
  TCSVFormat& Csv() { return static_cast<TCSVFormat&>(*CsvFormat); }
  // These four accessors dereference row 0 without a check, so the port, device, object or formula
  // must exist first. The tests assert the counts after a load, and TemplateValue inserts the rows
  // itself.
  Port& P() { return *GetPort(0); }
  Device& D() { return *GetDevice(0); }
  Objekt& O() { return *GetDevice(0)->Objects.Get(0); }
  // The formula comes back as a more general type; a cast of a reference throws std::bad_cast if
  // the row is not an ObjektFrm, which fails the test instead of reading wrong memory.
  ObjektFrm& F() { return dynamic_cast<ObjektFrm&>(*GetFormula(0)); }

  TTimeZoneList zones;
  std::vector<std::string> problems;
};

using Getter = std::function<std::string(VersionConfig&)>;
// Gives numbers, flags and enums one text form for comparing: true becomes "1", and a fraction is
// cut toward zero, so 12.75 would read as "12". Two values that differ only after the decimal
// point therefore look equal.
template <class T>
std::string N(T v) {
  return std::to_string(static_cast<long long>(v));
}

// One column: the first version that has it (and the only one, for the
// column of version 15), its cell in the file and how to read the field
// it sets.
struct Column {
  const char* name;
  int from;
  std::string cell;
  // Takes the configuration as an argument so that the same getter can read the loaded one and the
  // fresh one of TemplateValue. A result of "-" marks a cell that is written to the file but not
  // compared.
  Getter field;
  // 0 means no such limit. Any other value overrides "from" in Present, so a column with 15 here
  // is in files of version 15 and in no later one.
  int only = 0;
  std::string cell_before = {};  // the cell's older form, when it changed
  // 0 means the cell has had one form in every version, and cell_before is then ignored. With 27,
  // as for the device time zone, versions 23 to 26 get cell_before and 27 onward get cell.
  int form_from = 0;             // the version of the newer form
};

bool Present(const Column& c, int version) { return c.only ? version == c.only : version >= c.from; }

std::string CellFor(const Column& c, int version) {
  return c.form_from && version < c.form_from ? c.cell_before : c.cell;
}

// The general row's columns in cell order. Two places count on that order by number: the gateway
// is read as entry 3 in the load test, and FileOfVersion inserts the mask columns at position 11,
// right after the time zone. Moving or adding an entry before those points means changing both
// numbers.
const std::vector<Column>& GeneralColumns() {
  static const std::vector<Column> columns = {
      {"SetupVer", 6, "5", [](VersionConfig& c) { return N(c.General->SetupVer); }},
      {"Interface IpAddress", 6, "10.2.3.4", [](VersionConfig& c) { return c.General->InterfaceIp; }},
      {"NetMaskBitCount", 6, "16", [](VersionConfig& c) { return N(c.General->NetMaskBitCount); }},
      {"GW IpAddress", 8, "10.2.0.1", [](VersionConfig& c) { return c.General->GatewayIp; }},
      {"EthernetPort", 6, "7", [](VersionConfig& c) { return N(c.General->EthernetPort); }},
      {"DevInitTimeout", 6, "45", [](VersionConfig& c) { return N(c.General->DevInitTimeout); }},
      {"DaySavNotInUse", 6, "1", [](VersionConfig& c) { return N(c.General->DaySavNotInUse); }},
      {"EnableGPS", 9, "0", [](VersionConfig& c) { return N(c.General->EnableGPS); }},
      {"GPSPort", 10, "2", [](VersionConfig& c) { return N(c.General->GpsPort); }},
      {"TimeZoneCorr", 6, "-3", [](VersionConfig& c) { return N(c.General->TimeZoneCorr); }},
      {"DeviceTimeZone", 23, "Kyiv#Ukraine##EET+2", [](VersionConfig& c) { return c.zones.GetLocaltimeZone(); }, 0,
       "CET+1", 27},
      {"AnalogGroup1", 6, "3", [](VersionConfig& c) { return N(c.General->AnalogGroup1); }},
      {"AnalogGroup2", 6, "5", [](VersionConfig& c) { return N(c.General->AnalogGroup2); }},
      {"AnalogGroup3", 6, "9", [](VersionConfig& c) { return N(c.General->AnalogGroup3); }},
      {"disableGwXmlGeneration", 19, "0", [](VersionConfig& c) { return N(c.General->DisableGwXmlGeneration); }},
  };
  return columns;
}

// The port row's columns in cell order. Some fields hold something other than the cell's text:
// "Yes" for TimeSync is expected as 1, and the zone cell "Kyiv#Ukraine##EET+2" as "Kyiv,Ukraine".
// WebPort is the entry with "only" set, so it has a cell at version 15 and is checked against the
// template at all others.
const std::vector<Column>& PortColumns() {
  static const std::vector<Column> columns = {
      {"Prot", 6, "1", [](VersionConfig& c) { return N(c.P().Protocol); }},
      {"PortLinkAddr", 6, "12", [](VersionConfig& c) { return N(c.P().LinkAddr); }},
      {"PortLinkAddrLen", 32, "2", [](VersionConfig& c) { return N(c.P().LinkAddrLen); }},
      {"IECportASDUaddr", 6, "300", [](VersionConfig& c) { return N(c.P().AsduAddr); }},
      {"IECobjADDRlen", 6, "3", [](VersionConfig& c) { return N(c.P().ObjAddrLen); }},
      {"ASDUaddrLen", 6, "2", [](VersionConfig& c) { return N(c.P().AsduAddrLen); }},
      {"COTLen", 37, "2", [](VersionConfig& c) { return N(c.P().CotLength); }},
      {"PollDel", 6, "250", [](VersionConfig& c) { return N(c.P().PollDelay); }},
      {"Baud", 6, "7", [](VersionConfig& c) { return N(c.P().Baud); }},
      {"Parity", 6, "2", [](VersionConfig& c) { return N(c.P().Parity); }},
      {"StopB", 6, "1", [](VersionConfig& c) { return N(c.P().StopBits); }},
      {"ConnType", 6, "1", [](VersionConfig& c) { return N(c.P().CommMode); }},
      {"Route", 6, "1", [](VersionConfig& c) { return N(c.P().AllowRouting); }},
      {"DataB", 6, "1", [](VersionConfig& c) { return N(c.P().DataBits); }},
      {"upProtSubVer", 6, "0", [](VersionConfig& c) { return N(c.P().UpProtocolSubVersion); }},
      {"queryTO", 6, "1500", [](VersionConfig& c) { return N(c.P().QueryTimeout); }},
      {"TOcnt", 6, "4", [](VersionConfig& c) { return N(c.P().TOCount); }},
      {"disTO", 6, "9", [](VersionConfig& c) { return N(c.P().DisableTO); }},
      {"supEch", 6, "1", [](VersionConfig& c) { return N(c.P().SuppressEcho); }},
      {"resetEventHours", 7, "6", [](VersionConfig& c) { return N(c.P().ResetEventHours); }},
      {"Time Type Up", 12, "2", [](VersionConfig& c) { return N(c.P().TimeType); }},
      {"TakeOver DO", 14, "70000", [](VersionConfig& c) { return N(c.P().ControlTakeoverDO); }},
      {"TakeOver DI", 14, "70001", [](VersionConfig& c) { return N(c.P().ControlTakeoverDI); }},
      {"WebPort", 15, "8080", [](VersionConfig& c) { return N(c.P().WebServerPort); }, 15},
      {"use Device ID", 19, "1", [](VersionConfig& c) { return N(c.P().UseDeviceId); }},
      {"Device ID for Vnk", 19, "123456", [](VersionConfig& c) { return N(c.P().GprsId); }},
      {"Timezone", 23, "Kyiv#Ukraine##EET+2", [](VersionConfig& c) { return c.P().TimeZone; }},
      {"TimeSync", 28, "Yes", [](VersionConfig& c) { return N(c.P().AllowTimeSync); }},
      {"comment", 6, "Line A", [](VersionConfig& c) { return c.P().Comment; }},
  };
  return columns;
}

// The device row's columns in cell order. The XML cell is empty, so its getter does not return a
// text from the file but tells whether the device's filter equals the one Iec61850 gives, with "1"
// for equal.
const std::vector<Column>& DeviceColumns() {
  static const std::vector<Column> columns = {
      {"LoDevLINKAddr", 6, "17", [](VersionConfig& c) { return N(c.D().LinkAddr); }},
      {"devInUse", 6, "1", [](VersionConfig& c) { return N(c.D().InUse); }},
      {"loDevASDUaddr", 6, "700", [](VersionConfig& c) { return N(c.D().AsduAddr); }},
      {"ASDUaddrLen", 6, "2", [](VersionConfig& c) { return N(c.D().AsduAddrLen); }},
      {"loDevObjAddrLen", 6, "3", [](VersionConfig& c) { return N(c.D().ObjAddrLen); }},
      {"COTLen", 37, "2", [](VersionConfig& c) { return N(c.D().CotLength); }},
      {"PortNr", 6, "0", [](VersionConfig& c) { return N(c.D().PortNr); }},
      {"Prot", 6, "4", [](VersionConfig& c) { return N(c.D().GetSubVersionFlags()); }},
      {"Prot2", 39, "1", [](VersionConfig& c) { return N(c.D().SubVer.ModbusOption); }},
      {"comment", 6, "Bay 7", [](VersionConfig& c) { return c.D().Comment; }},
      {"timeSync", 6, "1", [](VersionConfig& c) { return N(c.D().GetMinuteTimeSync()); }},
      {"timeSyncForward", 6, "1", [](VersionConfig& c) { return N(c.D().GetTimeSyncForward()); }},
      {"timeSyncInterval", 31, "90", [](VersionConfig& c) { return N(c.D().GetTimeSyncInterval()); }},
      {"GI Forwarding", 19, "1", [](VersionConfig& c) { return N(c.D().GIForwarding); }},
      {"resetEventHours", 6, "3", [](VersionConfig& c) { return N(c.D().ResetEventHours); }},
      {"TakeoverValid", 6, "1", [](VersionConfig& c) { return N(c.D().TakeoverValid); }},
      {"SignalBlockingAddr", 6, "65600", [](VersionConfig& c) { return N(c.D().SignalBlockingAddr); }},
      {"XML", 11, "", [](VersionConfig& c) { return N(c.D().GetXmlFilter() == c.Iec61850.GetFilter()); }},
  };
  return columns;
}

// The object row's columns in cell order. Decimal cells use a comma, and several fields are stored
// in another scale than the cell: "0,25" in DB1 is expected as 25, "1,5" in DB2 and CritMin as 3,
// and "3" in CritMax as 6. The Nr cell has no field to compare, so its getter gives "-".
const std::vector<Column>& ObjectColumns() {
  static const std::vector<Column> columns = {
      {"Nr", 6, "1", [](VersionConfig&) { return std::string("-"); }},
      {"ObjTyp", 6, "AI", [](VersionConfig& c) { return N(c.O().ObjType); }},
      {"ObjSubTypUp", 6, "NR", [](VersionConfig& c) { return N(c.O().SubTypeUp); }},
      {"ObjSubTypDn", 6, "0", [](VersionConfig& c) { return N(c.O().SubTypeDown); }},
      {"FnCode", 6, "4", [](VersionConfig& c) { return N(c.O().FnCode); }},
      {"ICode", 6, "5", [](VersionConfig& c) { return N(c.O().ICode); }},
      {"Index", 6, "2", [](VersionConfig& c) { return N(c.O().Index); }},
      {"ObjAddrDwn", 6, "4001", [](VersionConfig& c) { return N(c.O().ObjAddrDown); }},
      {"Invert", 6, "1", [](VersionConfig& c) { return N(c.O().Invert); }},
      {"noFlags", 6, "1", [](VersionConfig& c) { return N(c.O().NoFlags); }},
      {"ObjAddrUp", 6, "5001", [](VersionConfig& c) { return N(c.O().ObjAddrUp); }},
      {"DB1", 6, "0,25", [](VersionConfig& c) { return N(c.O().DB1); }},
      {"DB2", 6, "1,5", [](VersionConfig& c) { return N(c.O().DB2); }},
      {"RawMax", 6, "4095", [](VersionConfig& c) { return N(c.O().RawMax); }},
      {"RawMin", 6, "-10", [](VersionConfig& c) { return N(c.O().RawMin); }},
      {"ScaleMax", 6, "200", [](VersionConfig& c) { return N(c.O().ScaleMax); }},
      {"ScaleMin", 6, "-50", [](VersionConfig& c) { return N(c.O().ScaleMin); }},
      {"ForbbPorts", 6, "2+3", [](VersionConfig& c) { return c.O().ForbPorts.GetText(); }, 0, "6", 35},
      {"Comment", 6, "Current L1", [](VersionConfig& c) { return c.O().Comment; }},
      {"CritMin", 6, "1,5", [](VersionConfig& c) { return N(c.O().CritMin); }},
      {"CritMax", 6, "3", [](VersionConfig& c) { return N(c.O().CritMax); }},
      {"callingForbidden", 6, "1", [](VersionConfig& c) { return N(c.O().CallingForbidden); }},
      {"channelNr", 6, "2", [](VersionConfig& c) { return N(c.O().ChannelNr); }},
      {"analogGroup", 6, "1", [](VersionConfig& c) { return N(c.O().AnalogGroup); }},
      {"61850 Down", 6, "LD0/MMXU1.A", [](VersionConfig& c) { return c.O().UniqueName; }},
  };
  return columns;
}

// The formula row's columns in cell order. The entries whose getter gives "-" are still needed,
// since their cells keep the later ones in place. The Delay getter adds "m" when the delay counts
// in minutes, so "12m" from version 16 and plain "12" before it are told apart by unit as well as
// by number.
const std::vector<Column>& FormulaColumns() {
  static const std::vector<Column> columns = {
      {"ObjTyp", 6, "100", [](VersionConfig& c) { return N(c.F().ObjType); }},
      {"ObjSubTypUp", 6, "1", [](VersionConfig& c) { return N(c.F().SubTypeUp); }},
      {"Invert", 6, "1", [](VersionConfig& c) { return N(c.F().Invert); }},
      {"ObjAddrUp", 6, "6001", [](VersionConfig& c) { return N(c.F().ObjAddrUp); }},
      {"DB1", 6, "0", [](VersionConfig&) { return std::string("-"); }},
      {"DB2", 6, "0", [](VersionConfig&) { return std::string("-"); }},
      {"RawMax", 6, "0", [](VersionConfig&) { return std::string("-"); }},
      {"RawMin", 6, "0", [](VersionConfig&) { return std::string("-"); }},
      {"ScaleMax", 6, "0", [](VersionConfig&) { return std::string("-"); }},
      {"ScaleMin", 6, "0", [](VersionConfig&) { return std::string("-"); }},
      {"ForbbPorts", 6, "None", [](VersionConfig& c) { return c.F().ForbPorts.GetText(); }, 0, "0", 35},
      {"Mod", 6, "1", [](VersionConfig& c) { return N(c.F().Module); }},
      {"LED/DOnr", 6, "3", [](VersionConfig& c) { return N(c.F().LedNr); }},
      {"Formula", 6, "@5001 | @5002", [](VersionConfig& c) { return c.F().Formula; }},
      {"Comment", 6, "Trip", [](VersionConfig& c) { return c.F().Comment; }},
      {"critMin", 6, "0", [](VersionConfig&) { return std::string("-"); }},
      {"critMax", 6, "0", [](VersionConfig&) { return std::string("-"); }},
      {"callingForbidden", 6, "0", [](VersionConfig&) { return std::string("-"); }},
      {"DOaddr", 6, "77", [](VersionConfig& c) { return N(c.F().ObjAddrDown); }},
      {"ExecutionCount", 6, "7", [](VersionConfig& c) { return N(c.F().GetExecutionCount()); }},
      {"Delay", 6, "12m", [](VersionConfig& c) { return N(c.F().Delay) + (c.F().GetDelayInMinutes() ? "m" : ""); },
       0, "12", 16},
      {"DenyDO", 6, "80000", [](VersionConfig& c) { return N(c.F().DenyDO); }},
      {"LEDBlinking", 6, "1", [](VersionConfig& c) { return N(c.F().BlinkLED); }},
      {"EnableFirstEvent", 25, "1", [](VersionConfig& c) { return N(c.F().EnableFirstEvent); }},
  };
  return columns;
}

// Joins the cells of the columns this version has. The cell's leading quote is always added, so an
// empty cell such as XML still becomes "'" and holds its place, and the test for an empty row is
// true just for the first cell written. At version 6 the port row begins "'1;'12;'300", because
// the link address length first comes with 32.
std::string Row(const std::vector<Column>& columns, int version) {
  std::string row;
  for (const Column& c : columns) {
    if (!Present(c, version)) continue;
    if (!row.empty()) row += ';';
    row += "'" + CellFor(c, version);
  }
  return row;
}

// Uses the same Present test as Row, so titles and cells stay paired at every version. Unlike a
// row, the title line ends with a separator.
std::string Titles(const std::vector<Column>& columns, int version) {
  std::string line = "#";
  for (const Column& c : columns)
    if (Present(c, version)) line += std::string(c.name) + ";";
  return line;
}

Lines FileOfVersion(int version) {
  Lines lines = {";,;" + std::to_string(version) + ";QB4;Date:08/01/13 11:50:07;Version:6.0.5.1535"};
  // The general row: its masks sit after the zone cell, named by the
  // column-header line.
  std::vector<Column> general = GeneralColumns();
  // The masks are added to a copy of the whole table before the version picks its columns, so
  // position 11 is right for every version. Where the zone cell is absent, before 23, they simply
  // follow TimeZoneCorr. Their getters are null, which is harmless here because building a file
  // reads names and cells only.
  general.insert(general.begin() + 11, {{"PortMirrMask1", 6, "0", nullptr},
                                        {"PortMirrMask2", 6, "0", nullptr},
                                        {"PortMirrMask3", 6, "0", nullptr}});
  lines.insert(lines.end(), {"#General Configuration", Titles(general, version), Row(general, version)});
  lines.insert(lines.end(), {"#Port Configuration", Titles(PortColumns(), version), Row(PortColumns(), version)});
  if (version >= 34)
    lines.insert(lines.end(), {"#SMS Data", "#port;PhoneNumber;MaxSMSCount;AllowReboot;AllowCommands",
                               "'0;'+37255512345;'20;'1;'0"});
  lines.insert(lines.end(),
               {"#Device Configuration", Titles(DeviceColumns(), version), Row(DeviceColumns(), version)});
  lines.insert(lines.end(),
               {"#Object Configuration", Titles(ObjectColumns(), version), Row(ObjectColumns(), version)});
  lines.insert(lines.end(), {"#Formula Object Configuration", Titles(FormulaColumns(), version),
                             Row(FormulaColumns(), version)});
  return lines;
}

// What a field holds when its column is absent: the value a fresh
// configuration gives the same rows (file columns of an older version
// leave the template's value).
std::string TemplateValue(const Column& column) {
  // A new configuration is built on every call, so nothing loaded from a file can leak into the
  // value.
  VersionConfig fresh;
  fresh.InsertPortsSilent(nullptr, -1, 1);
  Device& d = *fresh.InsertDevicesSilent(nullptr, false, -1, 1);
  // Clearing first makes the object inserted next the one at index 0, which is where O() looks.
  d.Objects.Clear();
  fresh.InsertObjectsSilent(0, nullptr, -1, 1);
  fresh.InsertFormulasSilent(nullptr, -1, 1);
  return column.field(fresh);
}

class CsvVersions : public testing::TestWithParam<int> {};

TEST_P(CsvVersions, PresentColumnsFromTheFileAbsentFromTheTemplate) {
  const int version = GetParam();
  VersionConfig c;
  ASSERT_TRUE(c.Csv().LoadFromLines(FileOfVersion(version)));
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(c.problems.empty()) << c.problems.front();
  ASSERT_EQ(c.PortCount(), 1);
  ASSERT_EQ(c.DeviceCount(), 1);
  ASSERT_EQ(c.GetDevice(0)->ObjectCount(), 1);
  ASSERT_EQ(c.FormulaCount(), 1);
  EXPECT_EQ(c.Csv().FileVersion, version);

  EXPECT_EQ(c.General->SetupVer, 5);
  EXPECT_EQ(c.General->InterfaceIp, "10.2.3.4");
  // Entry 3 of the general table is the gateway, whose cell starts with version 8; files of 6 and
  // 7 must leave the template's address.
  EXPECT_EQ(c.General->GatewayIp, version >= 8 ? "10.2.0.1" : TemplateValue(GeneralColumns()[3]));
  EXPECT_EQ(c.General->TimeZoneCorr, -3);
  // Three ranges: from 27 the cell is "Kyiv#Ukraine##EET+2" and its last part becomes the local
  // zone, from 23 to 26 the cell is the bare "CET+1", and before 23 there is no cell and the list
  // keeps its default.
  EXPECT_EQ(c.zones.GetLocaltimeZone(), version >= 27   ? "EET+2"
                                        : version >= 23 ? "CET+1"
                                                        : std::string(TPosixTimezoneString::DefaultZone));
  // expected_present is indexed by the column's place in the full table, not by its place in this
  // version's row. It therefore needs an entry for every column, including those the version lacks
  // and those marked "-", or every later comparison shifts by one.
  const auto check = [&](const std::vector<Column>& columns, const std::vector<std::string>& expected_present) {
    for (size_t i = 0; i < columns.size(); ++i) {
      const Column& column = columns[i];
      // A null getter is tested before the call, because calling an empty std::function throws.
      if (!column.field || column.field(c) == "-") continue;
      if (Present(column, version)) {
        EXPECT_EQ(column.field(c), expected_present[i]) << column.name;
      } else if (std::string(column.name) != "timeSyncInterval") {
        // The device's timeSyncInterval is left out of the template comparison; it is checked by
        // itself at the end of the test, as 90 from version 31 and 0 before.
        EXPECT_EQ(column.field(c), TemplateValue(column)) << column.name;
      }
    }
  };
  check(PortColumns(), {"1", "12", "2", "300", "3", "2", "2", "250", "7", "2", "1", "1", "1", "1", "0", "1500", "4",
                        "9", "1", "6", "2", "70000", "70001", "8080", "1", "123456", "Kyiv,Ukraine", "1", "Line A"});
  check(DeviceColumns(), {"17", "1", "700", "2", "3", "2", "0", "4", "1", "Bay 7", "1", "1", "90", "1", "3", "1",
                          "65600", "1"});
  check(ObjectColumns(), {"-", "1", N(c.O().SubTypeUp), "0", "4", "5", "2", "4001", "1", "1", "5001", "25", "3",
                          "4095", "-10", "200", "-50", version >= 35 ? "2,3" : c.O().ForbPorts.GetText(),
                          "Current L1", "3", "6", "1", "2", "1", "LD0/MMXU1.A"});
  // ForbbPorts is expected empty for both "None" and the older "0", and the ExecutionCount cell
  // "7" is expected as 3, so these values cannot be copied from the table's cells.
  check(FormulaColumns(), {"100", "1", "1", "6001", "-", "-", "-", "-", "-", "-", "", "1", "3",
                           "@5001 | @5002", "Trip", "-", "-", "-", "77", "3", version >= 16 ? "12m" : "12", "80000",
                           "1", "1"});
  EXPECT_EQ(c.P().Sms.PhoneNumber, version >= 34 ? "+37255512345" : "");
  // A mask of a file before 35 names ports by bits: 6 is ports 2 and 3
  // in this model's mask form.
  EXPECT_FALSE(c.O().ForbPorts.GetText().empty());
  EXPECT_EQ(c.GetDevice(0)->GetTimeSyncInterval(), version >= 31 ? 90 : 0);
}

TEST_P(CsvVersions, WrittenAgainAndReadBackIsTheSame) {
  VersionConfig c;
  ASSERT_TRUE(c.Csv().LoadFromLines(FileOfVersion(GetParam())));
  Lines first;
  ASSERT_TRUE(c.Csv().SaveToLines(first, false));
  // Whatever version was loaded, the writer puts 41 in the header, so the second load below always
  // reads the current form.
  EXPECT_EQ(first[0], ";,;41;QB4;Date:08/01/13 11:50:07;Version:6.0.5.1535");
  VersionConfig back;
  ASSERT_TRUE(back.Csv().LoadFromLines(first));
  Lines second;
  // The comparison is of the two written files, so a field that the writer leaves out would not
  // show up here.
  ASSERT_TRUE(back.Csv().SaveToLines(second, false));
  // Before version 8 there is no gateway cell: the template's empty
  // gateway is written empty, which reads as the documented fall-back.
  if (GetParam() < 8) {
    ASSERT_NE(first[3].find(";'16;';'7;"), std::string::npos);
    // Only the expected text is changed, and after "back" has loaded it, so the load still met the
    // empty gateway cell. The 10 is the length of the text searched for, mask length 16, empty
    // gateway and Ethernet port 7.
    first[3].replace(first[3].find(";'16;';'7;"), 10, ";'16;'192.168.0.1;'7;");
  }
  EXPECT_EQ(second, first);
  EXPECT_TRUE(back.problems.empty()) << back.problems.front();
}

// A file of a newer version: this version's file of a configuration with
// one more column on every data line. It loads as this version's file
// does and says, section by section, which columns it did not read; a
// newer column left blank carries nothing and says nothing.
struct NewerCase {
  const char* name;
  const char* cell;  // the newer column's cell on every data line
  // True when the load must report the column. A cell holding just the quote and a cell with
  // nothing at all both count as blank.
  bool said;
};
class CsvNewerVersion : public testing::TestWithParam<NewerCase> {};

TEST_P(CsvNewerVersion, LoadsAndSaysWhichColumnsWereNotRead) {
  VersionConfig current;
  ASSERT_TRUE(current.Csv().LoadFromLines(FileOfVersion(41)));
  Lines ours;
  ASSERT_TRUE(current.Csv().SaveToLines(ours, false));
  Lines newer = ours;
  newer[0].replace(newer[0].find(";41;"), 4, ";42;");
  // Per section: its line, its data lines' count, the first one's number
  // and the newer column's.
  struct Said {
    std::string section;
    int lines = 0;
    size_t first = 0;
    long column = 0;
  };
  std::vector<Said> said;
  std::string section;
  for (size_t i = 1; i < newer.size(); ++i) {
    std::string& line = newer[i];
    // A section name is recognised by the title line right after it, as both start with '#'. A '#'
    // line followed by anything else is taken as titles and gets the new column's name.
    if (line.starts_with('#') && i + 1 < newer.size() && newer[i + 1].starts_with('#')) {
      section = line;
    } else if (line.starts_with('#')) {
      line += line.ends_with(';') ? "Added;" : ";Added;";
    } else if (!line.empty()) {
      // Counted before the new cell is appended: a line with 2 separators has 3 cells, so the
      // added one is column 4, or 2 + 2. This holds as long as no cell contains a ';' of its own.
      const long column = std::count(line.begin(), line.end(), ';') + 2;
      line += std::string(";") + GetParam().cell;
      // One entry is kept per section, opened by its first data line. i + 1 turns the index into
      // the line number counted from 1 that the message uses.
      if (said.empty() || said.back().section != section) said.push_back({section, 0, i + 1, column});
      ++said.back().lines;
    }
  }
  ASSERT_GE(said.size(), 5u) << "general, port, device, object and formula rows at least";
  std::vector<std::string> expected;
  for (const Said& s : said) {
    const std::string where = s.lines == 1 ? "on line " + std::to_string(s.first)
                                           : "on " + std::to_string(s.lines) + " lines from line " +
                                                 std::to_string(s.first);
    expected.push_back("Section \"" + s.section + "\": column " + std::to_string(s.column) + " \"Added\" not read " +
                       where);
  }
  // For a blank newer column the same file layout must load with no message at all.
  if (!GetParam().said) expected.clear();
  VersionConfig c;
  ASSERT_TRUE(c.Csv().LoadFromLines(newer));
  EXPECT_EQ(c.Csv().FileVersion, 42);
  EXPECT_EQ(c.problems, expected);
  Lines again;
  ASSERT_TRUE(c.Csv().SaveToLines(again, false));
  // The loaded version stays 42 in FileVersion, yet saving gives the version 41 file again, header
  // included, without the added column.
  EXPECT_EQ(again, ours);
}

INSTANTIATE_TEST_SUITE_P(Cases, CsvNewerVersion,
                         testing::Values(NewerCase{"newer_column", "'x", true},
                                         NewerCase{"newer_column_left_blank", "'", false},
                                         NewerCase{"line_ended_by_a_separator", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Many cells past the known ones are named by their first ten.
TEST(CsvNewerVersion, ManyColumnsAreNamedByTheirFirstTen) {
  // The header stays at 41, so cells past the known ones are reported for the current version too,
  // not just for a newer one.
  Lines newer = FileOfVersion(41);
  const size_t row = 3;  // the general row
  ASSERT_FALSE(newer[row].starts_with('#'));
  // The version 41 general row has 15 table columns and 3 masks, so 18 cells and 17 separators,
  // and the first added cell is column 19. The message then names columns 19 to 28 and counts the
  // other 30. They appear without a title because the title line is not extended.
  const auto first = std::count(newer[row].begin(), newer[row].end(), ';') + 2;
  for (int k = 0; k < 40; ++k) newer[row] += ";'" + std::to_string(k);
  VersionConfig c;
  ASSERT_TRUE(c.Csv().LoadFromLines(newer));
  std::string columns;
  for (int k = 0; k < 10; ++k) columns += (k ? ", column " : "column ") + std::to_string(first + k);
  EXPECT_EQ(c.problems, std::vector<std::string>{"Section \"#General Configuration\": " + columns +
                                                 " and 30 more not read on line 4"});
}

// Range leaves out its upper end, so 42 makes 41 the last version run. When the format gets a new
// version, this bound, the tables and the header expected in the round trip have to move together.
INSTANTIATE_TEST_SUITE_P(Every, CsvVersions, testing::Range(6, 42),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

}  // namespace
}  // namespace setup
