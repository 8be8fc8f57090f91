#include "setup/formats/csv_format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <span>

#include "platform/code_page.h"
#include "platform/file_io.h"
#include "platform/number_text.h"
#include "platform/system_info.h"
#include "platform/text_outcome.h"
#include "setup/formats/csv_cells.h"
#include "setup/linux_config/text_blocks.h"
#include "setup/linux_config/time_zones.h"
#include "setup/model/device.h"
#include "setup/model/general_conf.h"
#include "setup/model/modem_config.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/setup_base_data.h"
#include "setup/model/setup_constants.h"
#include "setup/model/setup_data.h"
#include "setup/model/setup_log.h"
#include "setup/model/setup_utils.h"

namespace setup {

using platform::TextOutcome;

namespace {

constexpr std::string_view SeparatorsError = "Unable to aquire separators from conf file, operation aborted-2-";
constexpr std::string_view DecimalError = "Unable to aquire decimal separator from conf file, operation aborted-1-";
constexpr size_t CommentLimit = 100;

// The text is cut at 511 bytes, so a message that quotes a very long line loses its end and never
// overruns the buffer. Arguments go through a C variadic call: a std::string must be passed as
// c_str(), and a size_t cast to fit "%d".
std::string Printf(const char* format, auto... args) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

// Changes ASCII letters only and keeps the length byte for byte. HandleHashLine relies on that
// when it matches a keyword in the lowered copy and then cuts the original line at the keyword's
// length.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The beginning of a refused file for an error message: at most ten lines
// and a thousand characters, so a huge file never lands in a dialog.
std::string Excerpt(const std::vector<std::string_view>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size() && i < 10; ++i) {
    text += lines[i];
    text += "\r\n";
    if (text.size() >= 1000) break;
  }
  if (text.size() > 1000) text.resize(1000);
  return text;
}

// The empty line answers true as well, so a caller that has passed this test may look at the
// line's first character without checking its size.
bool OnlySeparatorChars(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ';' || c == ','; });
}

std::string Number(int64_t v) { return std::to_string(v); }

// The views point into the strings of `lines`; the caller's vector must stay alive and unchanged
// for as long as the views are read.
std::vector<std::string_view> LineViews(const std::vector<std::string>& lines) {
  return {lines.begin(), lines.end()};
}

// The reverse of ObjTypeOfText. Both fall back to DI, so a type without a text of its own is
// written as "DI" and an unrecognised text is read as DI without a message.
std::string ObjTypeText(uint8_t type) {
  switch (type) {
    case ObjTypeAI: return "AI";
    case ObjTypeCN: return "CN";
    case ObjTypeDO: return "DO";
    case ObjTypeAO: return "AO";
    default: return "DI";
  }
}

uint8_t ObjTypeOfText(std::string_view text) {
  // Letter case ignored; compared in place, as every object row has one.
  const auto is = [text](std::string_view upper) {
    // The candidate must be given in capitals, since only the cell's letters are raised before
    // comparing. The sizes are compared first, which keeps std::equal from running past the
    // shorter text.
    return text.size() == upper.size() && std::equal(text.begin(), text.end(), upper.begin(), [](char c, char u) {
             return (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) == u;
           });
  };
  if (is("DO")) return ObjTypeDO;
  if (is("AO")) return ObjTypeAO;
  if (is("AI")) return ObjTypeAI;
  if (is("CN")) return ObjTypeCN;
  return ObjTypeDI;
}

// A range text separates its ports by commas, and a comma may itself be the file's list separator,
// so the cell carries "+" instead: "1,2" is written "1+2". ReadRangeListRow turns it back.
std::string PlusText(const TIntegerRange& range) {
  std::string text = range.GetText();
  std::replace(text.begin(), text.end(), ',', '+');
  return text;
}

// "dd/mm/yy hh:nn:ss".
std::string StampText(const platform::TSystemTime& t) {
  // Room for every field at its widest, so a time out of its ranges is
  // written whole rather than cut.
  char buffer[sizeof "65535/65535/99 65535:65535:65535"];
  // The year is cut to two digits: 2031 is written "31". The buffer's size comes from the
  // literal's sizeof, which already counts the closing zero.
  std::snprintf(buffer, sizeof buffer, "%02u/%02u/%02u %02u:%02u:%02u", t.Day, t.Month, t.Year % 100u, t.Hour, t.Minute,
                t.Second);
  return buffer;
}

// The modem record's phone numbers by their prefix word.
constexpr int ModemNumberWords[6] = {1, 7, 11, 15, 19, 23};

// The titles stand in the order of the cells WriteGeneral puts out and must change together with
// them. Rows are read by position, with one exception: ReadGeneralRow looks for "PortMirrMask2"
// and "PortMirrMask3" in this line to learn how many mask cells follow, so those two names are
// part of the format.
const std::vector<std::string_view> GeneralTitles = {
    "SetupVer",      "Interface IpAddress", "NetMaskBitCount", "GW IpAddress",  "EthernetPort",
    "DevInitTimeout", "DaySavNotInUse",     "EnableGPS",       "GPSPort",       "TimeZoneCorr",
    "DeviceTimeZone", "PortMirrMask1",      "PortMirrMask2",   "PortMirrMask3", "AnalogGroup1",
    "AnalogGroup2",   "AnalogGroup3",       "disableGwXmlGeneration"};
const std::vector<std::string_view> ModemTitles = {"DCDTimeOut", "MaxConnDur", "NrToCall1", "EnNrChk", "NrToCall2",
                                                   "NrToCall3",  "InNr1",      "InNr2",     "InNr3",   "minCallLen"};
// One title for each of the 28 cells WritePorts writes. ReadPortRow takes the cells by position
// and the file version, so a new column needs a title here, a cell in the writer and a version
// test in the reader at the same place in the order.
const std::vector<std::string_view> PortTitles = {"Prot",
                                                  "PortLinkAddr",
                                                  "PortLinkAddrLen",
                                                  "IECportASDUaddr",
                                                  "IECobjADDRlen",
                                                  "ASDUaddrLen",
                                                  "COTLen",
                                                  "PollDel",
                                                  "Baud",
                                                  "Parity",
                                                  "StopB",
                                                  "ConnType",
                                                  "Route",
                                                  "DataB",
                                                  "upProtSubVer",
                                                  "queryTO",
                                                  "TOcnt",
                                                  "disTO",
                                                  "supEch",
                                                  "resetEventHours (QB4)",
                                                  "Time Type Up (QB4)",
                                                  "Control TakeOver DO obj.addr (QB4)",
                                                  "Control TakeOver DI obj.addr (QB4)",
                                                  "use Device ID",
                                                  "Device ID for Vnk",
                                                  "Timezone",
                                                  "TimeSync",
                                                  "comment"};
const std::vector<std::string_view> TcpIpTitles = {"PortNr", "Mask", "IP address", "GW address", "Port", "ifname"};
const std::vector<std::string_view> SmsTitles = {"port", "PhoneNumber", "MaxSMSCount", "AllowReboot", "AllowCommands"};
const std::vector<std::string_view> DeviceTitles = {
    "LoDevLINKAddr", "devInUse", "loDevASDUaddr",   "ASDUaddrLen",           "loDevObjAddrLen", "COTLen",
    "PortNr",        "Prot",     "Prot2",           "comment",               "timeSync",        "timeSyncForward",
    "timeSyncInterval", "GI Forwarding", "resetEventHours (QB2)", "TakeoverValid", "SignalBlockingAddr", "XML",
    "Create first dataset"};
const std::vector<std::string_view> ReportTitles = {"DeviceNr", "rptID", "datSet"};
// Cells 12 to 18, from "DB1" to "ForbbPorts", come from ObjectValueCells, which the formula and
// analog filter rows share; changing that group moves the columns of those sections too.
const std::vector<std::string_view> ObjectTitles = {
    "Nr",       "ObjTyp",  "ObjSubTypUp", "ObjSubTypDn",      "FnCode",    "ICode",       "Index",
    "ObjAddrDwn", "Invert", "noFlags",     "ObjAddrUp",        "DB1",       "DB2",         "RawMax",
    "RawMin",   "ScaleMax", "ScaleMin",   "ForbbPorts",       "Comment",   "CritMin",     "CritMax",
    "callingForbidden", "channelNr", "analogGroup", "61850 Down"};
const std::vector<std::string_view> FormulaTitles = {
    "ObjTyp",   "ObjSubTypUp", "Invert",     "ObjAddrUp", "DB1",      "DB2",           "RawMax",     "RawMin",
    "ScaleMax", "ScaleMin",    "ForbbPorts", "Mod",       "LED/DOnr", "Formula",       "Comment",    "critMin",
    "critMax",  "callingForbidden", "DOaddr", "ExecutionCount", "Delay", "DenyDO", "LEDBlinking", "EnableFirstEvent"};
const std::vector<std::string_view> LyvInfoTitles = {"LEDPanel1Indicator", "LEDPanel2Indicator", "LEDPanel3Indicator",
                                                     "ButtonPanel"};

}  // namespace

// What one read keeps between lines.
struct TCSVFormat::TReadState {
  // The lines read (not owned; they and their texts outlive the read);
  // each is taken with its apostrophes removed when its turn comes.
  const std::vector<std::string_view>* Lines = nullptr;
  // From 0, with -1 before the first line because NextLine steps before it reads. Messages add 1
  // to give the line number a user sees in an editor.
  int LineIndex = -1;
  int LineCount = 0;
  // The current line's cells: views into CellText, valid until the next
  // line is taken.
  std::vector<std::string_view> Cells;
  // The storage behind Cells. Overwriting or resizing it invalidates the views, including those
  // ReadString has handed out.
  std::string CellText;
  std::string LineText;
  // The last "#" line after a keyword line that was no keyword itself, kept whole. It tells the
  // general row its mask columns and gives the names for columns that were not read.
  std::string ColumnHeader;
  // The next cell to read. It moves on even when the row has no such cell, so after a row it holds
  // the number of cells the reader asked for.
  size_t CellIndex = 0;
  // Cells the current row was asked for beyond its end.
  int MissingCells = 0;
  // The current row was passed over whole for a limit (a port, device,
  // object or formula too many, objects sent to no device): the limit's
  // warning says so, and none of its cells is a column not read.
  bool OverLimit = false;
  // The general row named the device's zone.
  bool DeviceZoneSet = false;
  int Section = csUnknown;
  int SubSection = 0;
  // Keyword lines met since the last data row; -1 while data rows run. A value above 0 makes a
  // further "#" line a column header, whereas 0 means a "#" line that follows data without a
  // keyword.
  int KeywordLines = -1;
  // Index of the current "#DI Filters" group, and below it of the "#DO Filters" group. Starting at
  // -1 makes the first group line select group 0. They are reset with the whole state, not at a
  // section line.
  int DiGroups = -1;
  int DoGroups = -1;
  // Rows already handled since the section line, and below it since the sub-section line. While a
  // row is being read they are therefore that row's index from 0, and several readers use them to
  // choose the target.
  int SectionRows = 0;
  int SubSectionRows = 0;
  // Rows per section number, counted before the row is handled. The 101 places match the clamp to
  // 0..100 in ReadCsvSections; a section number above 100 would be counted together with 100.
  std::array<int, 101> Counters{};
  // The device object rows go to: from "#nextDeviceObjects n", n - 1; -1
  // when the line named no device.
  int ObjectDevice = 0;
  // The model line 1 named (7 when none).
  uint8_t HeaderModel = 7;
  THandler Handler = THandler::Load;
  // QBK IO: "#DI" or "#DO" rows; QBK2 IO: the module's next input and
  // output.
  bool QbkOutputs = false;
  int Qbk2Inputs = 0;
  int Qbk2Outputs = 0;
  // The current section's keyword line, as its first cell has it.
  std::string SectionTitle;
  // Cells with text past the last one a row's reader takes (a newer
  // version's columns, a cell split by a separator in its text): kept per
  // section and column-header line and said once at the end, as unknown
  // lines are.
  struct TUnreadColumns {
    std::string Title;
    std::string Header;
    int FirstLine = 0;
    int Lines = 0;
    std::vector<size_t> Columns;  // from 0, ascending
  };
  // Stays in the order the groups were first met, which is the order they are reported in.
  std::vector<TUnreadColumns> Unread;
};

// Zones points at the shared global list and is not owned: a load into one format object changes
// the zones that other users of that list see. Scratch_ takes the rows that have no object of
// their own to go to.
TCSVFormat::TCSVFormat()
    : Zones(&GlobalTimeZoneList()), State_(std::make_unique<TReadState>()), Scratch_(std::make_unique<ObjektLyv>()) {
  Extension = "csv";
  // The clock is looked up when the header line is written and not here, so SetupData may be set
  // or exchanged after construction.
  NowText = [this] {
    return StampText((SetupData != nullptr ? SetupData->StampClock() : platform::Current_Clock()).Now_Local());
  };
  ProgramVersion = platform::Program_Version();
  RegisterCsvSections();
}

// The keywords in the order the reader tries them: the first one a
// lower-cased "#" line starts with wins.
void TCSVFormat::RegisterCsvSections() {
  // Matching is by prefix, so when one keyword is the beginning of another the longer one must
  // stand first. None here is, but a new entry has to be checked against both lists, since these
  // are tried before the sub-sections.
  SectionKeywords_ = {{"#general configuration", csGeneral},
                      {"#lyv filter configuration", csLyvFilter},
                      {"#modem configuration", csModem},
                      {"#port configuration", csPort},
                      {"#reqport configuration", csRequiredPort},
                      {"#tempport configuration", csTemporaryPort},
                      {"#port tcp/ip configuration", csTcpIp},
                      {"#device configuration", csDevice},
                      {"#61850 reportcontrol configuration", csReportControl},
                      {"#object configuration", csObject},
                      {"#formula object configuration", csFormula},
                      {"#lyv additional info", csLyvAdditionalInfo},
                      {"#port mirroring", csPortMirroring},
                      {"#port direct protocol translation", csPortTranslation},
                      {"#time zones", csTimeZones},
                      {"#lyv-xa sockets", csLyvXaSockets},
                      {"#qbk io", csQbkIo},
                      {"#sms data", csSmsData},
                      {"#qbk2 io", csQbk2Io}};
  // "#di" and "#do" have to stay last: they are the beginning of "#di filter buttons", "#di
  // filters" and "#do filters" and would otherwise take those lines for themselves.
  SubSectionKeywords_ = {{"#di filter buttons", csDiFilterButtons},
                         {"#di filters", csDiFilters},
                         {"#do filters", csDoFilters},
                         {"#lyv digital filters", csLyvDigitalFilters},
                         {"#lyv analog filters", csLyvAnalogFilters},
                         {"#nextdeviceobjects", csNextDeviceObjects},
                         {"#socket", csSocket},
                         {"#di", csDiDo},
                         {"#do", csDiDo}};
}

// Defined here because the unique_ptr needs the complete TReadState to destroy it, and that type
// is defined in this file.
TCSVFormat::~TCSVFormat() = default;

// Without a handler the answer is 0, which no caller takes for a refusal; a file of a newer
// version is then read on. Code 101 goes with errors, 102 with things left out or replaced, 103
// with sections not parsed and 104 with the question about a newer file.
int TCSVFormat::Notify(int code, std::string_view text, std::string_view caption) {
  return OnMessage ? OnMessage(code, text, caption) : 0;
}

// ---------------------------------------------------------------------------
// Files and lines

std::string TCSVFormat::DecodeFileText(std::string_view bytes) {
  // Bytes that cannot be decoded give an empty text and no message at this point; the header check
  // refuses such a file afterwards, as it finds no separators.
  return platform::Code_Page_To_Utf8(bytes, 1252, platform::TUndefinedByte::As_Control,
                                     platform::TByteOrderMark::Utf8_Text)
      .value_or(std::string());
}

std::vector<std::string> TCSVFormat::DecodeFileLines(std::string_view bytes) {
  return SplitLines(DecodeFileText(bytes));
}

// Every line ends in CR LF, the last one included, hence the 2 added per line when reserving.
// `substituted` receives the number of characters written as a question mark, which WriteFile
// reports.
std::string TCSVFormat::EncodeFileLines(const std::vector<std::string>& lines, size_t* substituted) {
  std::string text;
  size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 2;
  text.reserve(size);
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return platform::Utf8_To_Code_Page(text, 1252, platform::TUnmappable::Question_Mark, substituted).value_or("");
}

bool TCSVFormat::LoadFromFile(const std::string& file_name) {
  // This exact name, without a path, is no file on disk but a request for the built-in templates.
  // It does not pass through RunLoad here.
  if (file_name == "defaults.csv") {
    if (SetupData == nullptr) return false;
    SetupData->LoadTemplatesFromDefaults();
    return !Progress.IsRunning();
  }
  auto bytes = platform::Read_File(file_name);
  if (!bytes) {
    // The failed read is reported inside RunLoad, so that a caller sees the same course of events
    // as for a load that fails later.
    return RunLoad([&] {
      Notify(101, "Unable to read \"" + file_name + "\"");
      return false;
    });
  }
  // The raw bytes go before the configuration is built: a large file is
  // held once, as its decoded text, and read through views of its lines.
  const std::string text = DecodeFileText(*bytes);
  // From here on `text` is the only copy of the file. It must outlive the call below, because the
  // line views point into it.
  bytes.reset();
  return LoadFromLineViews(SplitLineViews(text));
}

bool TCSVFormat::LoadFromLines(const std::vector<std::string>& lines) { return LoadFromLineViews(LineViews(lines)); }

// The order matters: the product is settled first, because the model decides what the
// configuration can take, then the old contents go, then the rows are read. The header line is
// checked within ReadCsvSections, so after the reset.
bool TCSVFormat::LoadFromLineViews(const std::vector<std::string_view>& lines) {
  return RunLoad([&] {
    if (SetupData == nullptr) return false;
    TakeProductOfFile(lines);
    SetupData->ResetConfiguration();
    return ReadCsvSections(lines, THandler::Load);
  });
}

void TCSVFormat::TakeProductOfFile(const std::vector<std::string_view>& lines) {
  // A configuration of no product would read the file without its
  // model's sections and write it back without a model: it takes the
  // file's product before anything is read.
  TProductConfSettings& product = SetupData->ProductSettings();
  // A configuration that already has a known product keeps it, whatever the file names. The file's
  // code is taken just for one without a product.
  if (IsKnownProductCode(product.GetCodeText()) || lines.empty()) return;
  std::string header;
  RemoveValuePrefixes(lines.front(), header);
  if (header.empty()) return;
  // The line's own first character is the separator here, as the header has not been checked yet.
  // With ";,;41;CODE" the cells are an empty one, ",", "41" and "CODE", so the product code is
  // cell 3 counted from 0.
  const std::vector<std::string> cells = SplitCsvCells(header, header[0]);
  if (cells.size() > 3 && IsKnownProductCode(TrimText(cells[3]))) product.SetCode(TrimText(cells[3]));
}

// Unlike LoadFromFile this gives "defaults.csv" no special meaning; the name is read as an
// ordinary file.
bool TCSVFormat::ImportFromFile(const std::string& file_name) {
  const auto bytes = platform::Read_File(file_name);
  if (!bytes) {
    return RunLoad([&] {
      Notify(101, "Unable to read \"" + file_name + "\"");
      return false;
    });
  }
  const std::string text = DecodeFileText(*bytes);
  return ImportFromLineViews(SplitLineViews(text));
}

bool TCSVFormat::ImportFromLines(const std::vector<std::string>& lines) {
  return ImportFromLineViews(LineViews(lines));
}

// Devices and formulas are replaced, while ports are kept and overwritten row by row. The general
// settings, the zone list and LoadedFileProduct stay as they are, because ReadCsvSections touches
// them for a load alone.
bool TCSVFormat::ImportFromLineViews(const std::vector<std::string_view>& lines) {
  return RunLoad([&] {
    if (SetupData == nullptr) return false;
    SetupData->ClearDevicesSilent();
    SetupData->ClearFormulasSilent();
    return ReadCsvSections(lines, THandler::Import);
  });
}

// Leaves the separators, FileVersion and ProductSettings as the header line gives them and reads
// no section. The configuration is not changed, though SetupData must be set.
bool TCSVFormat::ReadHeaderFromLines(const std::vector<std::string>& lines) {
  if (SetupData == nullptr) return false;
  const std::vector<std::string_view> views = LineViews(lines);
  *State_ = TReadState{};
  // The state points at this call's own views, so nothing may go on reading from it after the
  // return. The readers of whole files begin with a fresh state.
  State_->Lines = &views;
  State_->LineCount = static_cast<int>(lines.size());
  return CheckCsvHeader();
}

bool TCSVFormat::SaveToLines(std::vector<std::string>& lines, bool bare_scl_names) {
  return RunSave([&] { return SetupData != nullptr && WriteCsvLines(lines, bare_scl_names); });
}

// The lines are complete before the file is touched: a refusal in WriteCsvLines leaves the file on
// disk alone.
bool TCSVFormat::SaveToFile(const std::string& file_name, bool bare_scl_names) {
  return RunSave([&] {
    std::vector<std::string> lines;
    return SetupData != nullptr && WriteCsvLines(lines, bare_scl_names) && WriteFile(file_name, lines);
  });
}

// ---------------------------------------------------------------------------
// Reading

void TCSVFormat::NextLine() {
  TReadState& s = *State_;
  // The caller must have made sure that a further line exists; there is no bounds check here.
  ++s.LineIndex;
  // Apostrophes go before the line is split, so the value prefix in front of a quoted cell cannot
  // hide the quote from the splitter. Values that need an apostrophe are coded for this reason, as
  // ReferenceCellText does.
  RemoveValuePrefixes((*s.Lines)[static_cast<size_t>(s.LineIndex)], s.LineText);
  SplitCsvCells(s.LineText, CellSeparator_, s.CellText, s.Cells);
  s.CellIndex = 0;
  s.MissingCells = 0;
  s.OverLimit = false;
}

bool TCSVFormat::CheckCsvHeader() {
  TReadState& s = *State_;
  ProductSettings.SetCode("");
  FileVersion = 0;
  if (s.LineCount == 0) {
    Notify(101, std::string(SeparatorsError) + s.LineText + "(" + Number(s.LineCount) + ")" + Excerpt(*s.Lines));
    return false;
  }
  RemoveValuePrefixes((*s.Lines)[0], s.LineText);
  s.LineIndex = 0;
  const std::string& line = s.LineText;
  // Line 1 begins with L, D and L again.
  if (line.size() < 2 || !UsableCsvSeparators(line[0], line[1]) || (line.size() > 2 && line[2] != line[0])) {
    Notify(101, std::string(DecimalError) + line + "--" + Excerpt(*s.Lines));
    return false;
  }
  ListSeparator = line[0];
  DecimalSeparator = line[1];
  CellSeparator_ = ListSeparator;
  SplitCsvCells(line, ListSeparator, s.CellText, s.Cells);
  // A version that is missing or no number counts as 0, and the cells added by later versions are
  // then not expected in any row.
  if (s.Cells.size() > 2) FileVersion = platform::Parse_Int32(s.Cells[2]).value_or(0);
  if (s.Cells.size() > 3) ProductSettings.SetCode(s.Cells[3]);
  // Kept apart from the configuration's own model: the device address and the old port masks are
  // read by the model the file was written for.
  s.HeaderModel = ProductSettings.ModelType;
  // The question is asked only for a version above the one written here, and just the answer 2
  // stops the read.
  if (FileVersion > WriteVersion &&
      Notify(104, "Configuration is saved with newer Zup, might not open correctly!", "Warning") == 2)
    return false;
  return true;
}

// The one loop behind load and import. Lines are taken one at a time, each either blank, a "#"
// line or a data row, and what was left out is summed up after the last line, so a huge file gives
// one message per kind and not one per row.
bool TCSVFormat::ReadCsvSections(const std::vector<std::string_view>& lines, THandler handler) {
  *State_ = TReadState{};
  TReadState& s = *State_;
  s.Handler = handler;
  Notify(105, "");
  s.Lines = &lines;
  Progress.SetProgress(0.1f);
  s.LineCount = static_cast<int>(lines.size());
  if (!CheckCsvHeader()) {
    // The Linux settings are brought into line with the general ones even when the header is
    // refused, since a load has already reset the configuration by now.
    SetupData->SyncLinuxConfFromGeneral();
    return false;
  }
  if (handler == THandler::Load) {
    // Remembered for ProductMismatch, which refuses to save these contents under another model. An
    // import leaves it alone.
    LoadedFileProduct = ProductSettings.GetCodeText();
    // The zones are the file's: none of another file opened before, none
    // a default zone turned into (an old file's zone of the device).
    Zones->Clear();
  }
  Progress.SetSteps(s.LineCount + 1, 0.9f);
  while (s.LineIndex + 1 < s.LineCount) {
    NextLine();
    // This test has to come first, because the next one looks at the first character and an empty
    // line has none.
    if (OnlySeparatorChars(s.LineText)) {
      // Blank lines and lines of empty cells carry nothing.
    } else if (s.LineText[0] == '#') {
      HandleHashLine();
    } else {
      // Counted before handling, since a reader may turn the section into csNotParsed. In a
      // section without a reader the first row counts under the section's own number and the
      // following ones as not parsed.
      ++s.Counters[static_cast<size_t>(std::clamp(s.Section, 0, 100))];
      HandleRow(handler);
      if (s.Section == csNotParsed && s.KeywordLines > 0)
        Notify(103, Printf("Section from row %d not parsed (not needed)", s.LineIndex - 1));
      s.KeywordLines = -1;
    }
    Progress.Step();
  }
  // Runs after the last line, when the objects of every device are there to be looked up by name.
  SetupData->AssignAddressesByName();
  if (handler == THandler::Load || handler == THandler::Import) {
    // The three kinds of port section fill one port list, so their rows share one limit. The
    // counters include the refused rows: 3 rows more than the limit are reported as 3 ports not
    // read.
    const int ports = s.Counters[csPort] + s.Counters[csRequiredPort] + s.Counters[csTemporaryPort];
    if (ports > CsvMaxPorts) Notify(102, Printf("%d ports not read (over %d limit)", ports - CsvMaxPorts, CsvMaxPorts));
    if (s.Counters[csDevice] > CsvMaxDevices)
      Notify(102, Printf("%d devices not read (over %d limit)", s.Counters[csDevice] - CsvMaxDevices, CsvMaxDevices));
    // Compared with what was really stored, which covers both rows over the limit of a device and
    // rows whose "#nextDeviceObjects" line named no device.
    const int objects = SetupData->ObjectCount();
    if (s.Counters[csObject] > objects)
      Notify(102, Printf("%d objects not read (over limit)", s.Counters[csObject] - objects));
    if (s.Counters[csFormula] > CsvMaxFormulas)
      Notify(102,
             Printf("%d formulas not read (over %d limit)", s.Counters[csFormula] - CsvMaxFormulas, CsvMaxFormulas));
    if (s.Counters[csUnknown] > 0) Notify(102, Printf("%d unknown lines not read", s.Counters[csUnknown]));
    SayUnreadCells();
  }
  if (s.Counters[csNotParsed] > 0) Notify(103, Printf("%d lines not parsed", s.Counters[csNotParsed]));
  // Needs the ports and the general row read, and must run before the Linux settings are derived
  // below.
  if (handler == THandler::Load) CompleteZoneList();
  SetupData->SyncLinuxConfFromGeneral();
  return true;
}

void TCSVFormat::CompleteZoneList() {
  TTimeZoneList& zones = *Zones;
  const bool device_zone = State_->DeviceZoneSet;
  // A default zone is taken in when the file named no zone of the device
  // (older files; the first default is then the device's) or a port
  // names it without the file listing it.
  const auto named_by_a_port = [&](std::string_view name) {
    // Names are compared without blanks and without regard to letter case, so a port's "Zone One"
    // finds a default called "zoneone".
    for (int i = 0; i < SetupData->PortCount(); ++i)
      if (SameTextNoCase(ReplaceAll(SetupData->GetPort(i)->TimeZone, " ", ""), ReplaceAll(name, " ", ""))) return true;
    return false;
  };
  for (std::string_view entry : DefaultZoneEntries) {
    // A default entry is the name, "##" and the definition. One whose name the file has already
    // listed is left out, so the file's own definition wins.
    const std::string_view name = entry.substr(0, entry.find("##"));
    if (zones.IndexOfName(name) < 0 && (!device_zone || named_by_a_port(name))) zones.Add(entry);
  }
  // The first default has certainly been taken in by now or stood in the file, so the lookup finds
  // it.
  if (!device_zone) {
    const std::string_view first = DefaultZoneEntries[0];
    zones.Current = zones.FindByName(first.substr(0, first.find("##")));
  }
}

void TCSVFormat::HandleHashLine() {
  TReadState& s = *State_;
  // Marks that a run of "#" lines has begun. It stays 0 until a keyword is met, which tells a
  // stray comment after data from a title line.
  if (s.KeywordLines < 0) s.KeywordLines = 0;
  const std::string lower = Lower(s.LineText);
  // Sections are tried before sub-sections. A hit resets what belongs to the previous section; a
  // section marked csNotParsed therefore stays so until the next section line, whatever
  // sub-section lines come between.
  for (const auto& [keyword, id] : SectionKeywords_) {
    if (!lower.starts_with(keyword)) continue;
    s.Section = id;
    s.SubSection = 0;
    // Taken from the line as written and not from the lowered copy, since it is shown in messages.
    // Just the first cell is kept, without separators that fill up the line.
    s.SectionTitle = SplitCsvCells(s.LineText, CellSeparator_).front();
    s.ColumnHeader.clear();
    s.SectionRows = s.SubSectionRows = 0;
    // Object rows directly after the section line belong to the first device. WriteObjects relies
    // on this and writes no "#nextDeviceObjects" line for it.
    s.ObjectDevice = 0;
    s.QbkOutputs = false;
    s.Qbk2Inputs = s.Qbk2Outputs = 0;
    ++s.KeywordLines;
    return;
  }
  for (const auto& [keyword, id] : SubSectionKeywords_) {
    if (!lower.starts_with(keyword)) continue;
    s.SubSection = id;
    if (id == csDiFilters) ++s.DiGroups;
    if (id == csDoFilters) ++s.DoGroups;
    if (id == csNextDeviceObjects) {
      // "#nextDeviceObjects n": devices are numbered from 1; anything that
      // names no device sends the rows nowhere.
      const std::string number = TrimText(s.LineText.substr(keyword.size()));
      const auto n = platform::Parse_Int32(number);
      // "#nextDeviceObjects 3" gives index 2. Text that is no number, 0 or a number above the
      // limit gives -1, and LoadSectionRow then passes the rows over instead of adding them to the
      // wrong device.
      s.ObjectDevice = n && *n >= 1 && *n <= CsvMaxDevices ? *n - 1 : -1;
    }
    if (id == csDiDo || id == csSocket) {
      std::string kind = s.LineText;
      kind.erase(std::remove(kind.begin(), kind.end(), '#'), kind.end());
      // The prefix match is loose, so the first cell is compared exactly here: "#DI" and "#DO" set
      // the direction, while a longer text such as "#DI list" or a "#socket" line leaves it as it
      // was.
      kind = SplitCsvCells(kind, CellSeparator_).front();
      if (kind == "DI") s.QbkOutputs = false;
      if (kind == "DO") s.QbkOutputs = true;
    }
    s.SubSectionRows = 0;
    ++s.KeywordLines;
    return;
  }
  if (s.KeywordLines > 0) {
    // A later title line replaces an earlier one, so the one next to the data counts.
    s.ColumnHeader = s.LineText;
  } else {
    // A comment right after a data row: what follows belongs to no section
    // we know.
    s.Section = csUnknown;
    s.ColumnHeader.clear();
  }
}

void TCSVFormat::HandleRow(THandler handler) {
  if (handler == THandler::Load)
    LoadSectionRow();
  else
    ImportSectionRow();
  // Missing cells are reported first, then cells beyond those taken. Both depend on CellIndex as
  // the row's reader left it. The row counters move last because the readers use them as the index
  // of the row they are reading.
  EndRow();
  NoteUnreadCells();
  ++State_->SectionRows;
  ++State_->SubSectionRows;
}

// Whatever lies from CellIndex on was not asked for by the row's reader. If a reader took 18 cells
// and cell index 19 holds text, column 20 is noted for this section and title line, and later rows
// of the same kind join that entry.
void TCSVFormat::NoteUnreadCells() {
  TReadState& s = *State_;
  // Sections not read (or, like the Lyv-XA sockets, read as nothing on
  // purpose) are said as such.
  if (s.Section == csNotParsed || s.Section == csUnknown || s.Section == csLyvXaSockets || s.OverLimit) return;
  TReadState::TUnreadColumns* group = nullptr;
  for (size_t k = s.CellIndex; k < s.Cells.size(); ++k) {
    // An empty cell carries nothing: a line ended by a separator, or a
    // newer column left blank.
    if (s.Cells[k].empty()) continue;
    if (group == nullptr) {
      for (TReadState::TUnreadColumns& known : s.Unread)
        if (known.Title == s.SectionTitle && known.Header == s.ColumnHeader) group = &known;
      if (group == nullptr) {
        s.Unread.push_back({s.SectionTitle, s.ColumnHeader, s.LineIndex + 1, 0, {}});
        group = &s.Unread.back();
      }
      // Reached once per row, at its first cell with text, so a row with five surplus cells still
      // counts as one line.
      ++group->Lines;
    }
    // The columns stay sorted and without duplicates: lower_bound gives the place, and the insert
    // is skipped when the column is known from an earlier row.
    const auto at = std::lower_bound(group->Columns.begin(), group->Columns.end(), k);
    if (at == group->Columns.end() || *at != k) group->Columns.insert(at, k);
  }
}

void TCSVFormat::SayUnreadCells() {
  // A hostile line of thousands of cells is named by its first few.
  constexpr size_t MaxNamed = 10;
  for (const TReadState::TUnreadColumns& group : State_->Unread) {
    // Split again at the file's separator to name the columns. The first title still carries its
    // "#"; columns past the last title are given by number alone.
    const std::vector<std::string> titles =
        group.Header.empty() ? std::vector<std::string>() : SplitCsvCells(group.Header, CellSeparator_);
    std::string columns;
    for (size_t n = 0; n < group.Columns.size() && n < MaxNamed; ++n) {
      const size_t k = group.Columns[n];
      if (n > 0) columns += ", ";
      columns += "column " + Number(static_cast<int64_t>(k) + 1);
      if (k < titles.size() && !titles[k].empty()) columns += " \"" + titles[k] + "\"";
    }
    // With 12 columns the first 10 are named and the text ends in "and 2 more".
    if (group.Columns.size() > MaxNamed)
      columns += " and " + Number(static_cast<int64_t>(group.Columns.size() - MaxNamed)) + " more";
    const std::string where = group.Lines == 1 ? Printf("on line %d", group.FirstLine)
                                               : Printf("on %d lines from line %d", group.Lines, group.FirstLine);
    Notify(102, "Section \"" + group.Title + "\": " + columns + " not read " + where);
  }
}

void TCSVFormat::LoadSectionRow() {
  TReadState& s = *State_;
  TGWSetupData& d = *SetupData;
  // A branch that refuses a row for a limit sets OverLimit, or else NoteUnreadCells would list the
  // whole row as unread columns. The inserted items are filled in place, so the insert must come
  // before the row is read.
  switch (s.Section) {
    case csGeneral: ReadGeneralRow(); break;
    case csLyvFilter: ReadLyvFilterRow(); break;
    case csModem: {
      TModemConfig& m = d.ModemConfig;
      SetModemDcdTimeout(m, ReadByte());
      SetModemMaxConnDur(m, ReadWord());
      // Reads one cell and stores it under the number's prefix word. The calls below must keep the
      // order of the columns: the first number, the check flag, then the other five.
      const auto number = [&](int which) {
        const std::string text(ReadString());
        // An empty cell is the number "0", as the record takes an empty
        // text (written back as "0").
        if (!SetModemNumberText(m, ModemNumberWords[which], text)) CellError("Illegal Number");
      };
      number(0);
      SetModemNumberCheck(m, ReadInt() == 1);
      for (int which = 1; which < 6; ++which) number(which);
      SetModemMinCallLen(m, ReadByte());
      break;
    }
    case csPort:
    case csRequiredPort:
    case csTemporaryPort: {
      if (d.PortCount() >= CsvMaxPorts) {
        s.OverLimit = true;
        break;
      }
      Port& port = *d.InsertPortsSilent(nullptr, -1, 1);
      // The rows of the three port sections have the same cells; just the section title says
      // whether the port is a required or a temporary one.
      ReadPortRow(port);
      if (s.Section == csRequiredPort) port.SetRequiredPort(true);
      if (s.Section == csTemporaryPort) port.SetTemporaryPort(true);
      break;
    }
    case csTcpIp: ReadTcpIpRow(); break;
    case csDevice: {
      if (d.DeviceCount() >= CsvMaxDevices) {
        s.OverLimit = true;
        break;
      }
      Device& device = *d.InsertDevicesSilent(nullptr, false, -1, 1);
      // A device may be created with objects of its own. They go, so that it holds exactly the
      // object rows of the file and the positions counted below start at 0.
      device.Objects.Clear();
      ReadDeviceRow(device);
      break;
    }
    case csReportControl: ReadReportControlRow(); break;
    case csObject: {
      if (s.ObjectDevice < 0 || s.ObjectDevice >= d.DeviceCount() ||
          d.GetDevice(s.ObjectDevice)->ObjectCount() >= CsvMaxObjectsPerDevice) {
        s.OverLimit = true;
        break;
      }
      Device& device = *d.GetDevice(s.ObjectDevice);
      Objekt& object = *d.InsertObjectsSilent(s.ObjectDevice, nullptr, -1, 1);
      // The object is already in the list, so its position from 0 is the count less one.
      ReadObjectRow(device, object, device.ObjectCount() - 1);
      break;
    }
    case csFormula: {
      if (d.FormulaCount() >= CsvMaxFormulas) {
        s.OverLimit = true;
        break;
      }
      auto* formula = dynamic_cast<ObjektFrm*>(d.InsertFormulasSilent(nullptr, -1, 1));
      if (formula != nullptr) ReadFormulaRow(*formula);
      break;
    }
    case csLyvAdditionalInfo: ReadLyvInfoRow(); break;
    case csPortMirroring: ReadRangeListRow(true); break;
    case csPortTranslation: ReadRangeListRow(false); break;
    case csTimeZones: {
      const std::string entry(ReadString());
      // An entry that is refused is reported and still handed to the list; the message is a notice
      // and does not skip the row.
      if (const platform::TextOutcome stored = TTimeZoneList::StoredEntryRefusal(entry); !stored)
        Notify(102, "Time zone list, row " + Number(s.LineIndex + 1) + ": " + stored.Message);
      Zones->ImportEntry(entry);
      break;
    }
    case csLyvXaSockets: break;
    case csSmsData: ReadSmsRow(); break;
    case csQbkIo: ReadQbkIoRow(); break;
    case csQbk2Io: ReadQbk2IoRow(); break;
    // The section is marked so that its following rows are counted as not parsed; ReadCsvSections
    // says so once, at the first row after the keyword line.
    default: s.Section = csNotParsed; break;
  }
}

void TCSVFormat::ImportSectionRow() {
  TReadState& s = *State_;
  TGWSetupData& d = *SetupData;
  // An import takes the sections listed here. General settings, modem, range lists, time zones,
  // SMS data, QBK2 rows and the required and temporary ports end in the default branch and are
  // reported as not parsed.
  switch (s.Section) {
    case csPort: {
      // The n-th row overwrites port n; ports past the file's rows stay.
      const int n = s.SectionRows;
      if (n >= CsvMaxPorts) {
        s.OverLimit = true;
        break;
      }
      while (d.PortCount() <= n) d.InsertPortsSilent(nullptr, -1, 1);
      ReadPortRow(*d.GetPort(n));
      break;
    }
    case csLyvFilter:
    case csTcpIp:
    case csDevice:
    case csReportControl:
    case csObject:
    case csFormula:
    case csLyvAdditionalInfo:
    case csLyvXaSockets:
    case csQbkIo: LoadSectionRow(); break;
    default: s.Section = csNotParsed; break;
  }
}

// ---- cells ----

int TCSVFormat::CellPosition() const {
  const TReadState& s = *State_;
  int position = 0;
  // The position is counted in the line after apostrophes and cell quotes are gone, plus one
  // separator per cell: with "12" and "abc" before the current cell it is 3 + 4 = 7. It counts
  // from 0 and in bytes.
  for (size_t k = 0; k < s.CellIndex && k < s.Cells.size(); ++k) position += static_cast<int>(s.Cells[k].size()) + 1;
  return position;
}

// Reports the cell CellIndex stands on, so it has to be called before the index moves on. Once the
// cell has been taken, LastCellError is the one to use.
void TCSVFormat::CellError(std::string_view message) {
  const TReadState& s = *State_;
  Notify(101, Printf("%s on line %d at position %d: %s", std::string(message).c_str(), s.LineIndex + 1,
                     CellPosition(), s.LineText.c_str()));
}

void TCSVFormat::LastCellError(std::string_view message) {
  TReadState& s = *State_;
  // Needs a cell already taken, as it steps back one place for the message and then forward again;
  // the read position is unchanged afterwards.
  --s.CellIndex;
  CellError(message);
  ++s.CellIndex;
}

void TCSVFormat::MissingCell() { ++State_->MissingCells; }

void TCSVFormat::EndRow() {
  const TReadState& s = *State_;
  // One message for the row however many cells are missing: a reader that asked for 18 cells of a
  // row with 16 gives "row has 16 of 18 cells". The missing ones have been read as 0, false or
  // empty.
  if (s.MissingCells == 0) return;
  // The cells the row's reader asked for, the missing ones counted once.
  const int wanted = static_cast<int>(s.CellIndex);
  Notify(101, Printf("Line %d: row has %d of %d cells: %s", s.LineIndex + 1, wanted - s.MissingCells, wanted,
                     s.LineText.c_str()));
}

// Reports the fault itself, at the current cell, and answers nullopt; callers put 0 in its place
// and must not report it a second time.
std::optional<int32_t> TCSVFormat::ParseNumberText(std::string_view text) {
  if (text.empty()) {
    CellError("Missing Number");
    return std::nullopt;
  }
  const auto value = platform::Parse_Int32(text, platform::Configurator_Int_Rule);
  if (!value) CellError("Illegal Number");
  return value;
}

int32_t TCSVFormat::ReadInt() {
  TReadState& s = *State_;
  std::optional<int32_t> value;
  if (s.CellIndex >= s.Cells.size())
    MissingCell();
  else
    value = ParseNumberText(s.Cells[s.CellIndex]);
  // Moves on for a missing or illegal cell too, so the cells after it stay in their columns and
  // EndRow can count what was asked for.
  ++s.CellIndex;
  return value.value_or(0);
}

// Fields narrower than 32 bits: a number outside their range is reported,
// and the field keeps the low bits, as files have always loaded.
// ReadInt, with a cell outside [lo, hi] reported at its own position; the
// low bits are kept, as the readers of the narrow fields always did.
int32_t TCSVFormat::ReadIntWithin(int32_t lo, int32_t hi) {
  TReadState& s = *State_;
  // Must be taken before ReadInt moves the index. A missing cell reads as 0 and is reported by
  // EndRow, and an illegal one as 0 by ParseNumberText; 0 lies within the limits of the callers
  // here, so neither is reported twice.
  const bool present = s.CellIndex < s.Cells.size();
  const int32_t v = ReadInt();
  if (present && (v < lo || v > hi)) LastCellError("Number out of range");
  return v;
}

// Negative numbers down to -32768 are accepted as the same 16 bits, so -1 is stored as 65535.
// Outside the limits the low bits remain: 70000 is reported and stored as 4464.
uint16_t TCSVFormat::ReadWord() { return static_cast<uint16_t>(ReadIntWithin(-32768, 65535)); }

// 300 is reported and stored as 44, its low eight bits.
uint8_t TCSVFormat::ReadByte() { return static_cast<uint8_t>(ReadIntWithin(0, 255)); }

// Cast by way of the unsigned byte to take the low eight bits first: 200 is reported and becomes
// -56.
int8_t TCSVFormat::ReadSignedByte() {
  return static_cast<int8_t>(static_cast<uint8_t>(ReadIntWithin(-128, 127)));
}

float TCSVFormat::ReadFloat() {
  TReadState& s = *State_;
  float value = 0;
  if (s.CellIndex >= s.Cells.size()) {
    MissingCell();
  } else {
    const std::string_view cell = s.Cells[s.CellIndex];
    const auto parsed = platform::Parse_Decimal<float>(cell, std::string_view(&DecimalSeparator, 1), true, true);
    if (parsed)
      value = *parsed;
    else
      CellError(cell.empty() ? "Missing Floating Point Value" : "Illegal Floating Point Value");
  }
  ++s.CellIndex;
  return value;
}

// The view points into the current line's storage and is good until the next NextLine. Readers
// that need the text longer, or change it, copy it into a std::string.
std::string_view TCSVFormat::ReadString() {
  TReadState& s = *State_;
  std::string_view value;
  if (s.CellIndex >= s.Cells.size())
    MissingCell();
  else
    value = s.Cells[s.CellIndex];
  ++s.CellIndex;
  return value;
}

bool TCSVFormat::ReadBool() {
  TReadState& s = *State_;
  bool value = false;
  if (s.CellIndex >= s.Cells.size()) {
    MissingCell();
  } else {
    const std::string lower = Lower(s.Cells[s.CellIndex]);
    // Letter case is ignored. Other texts, the empty one included, read as false and give no
    // message, unlike a wrong number.
    value = lower == "1" || lower == "yes" || lower == "true";
  }
  ++s.CellIndex;
  return value;
}

// A text that is no dotted address gives an empty string without a message; the caller chooses
// what stands in for it.
std::string TCSVFormat::ReadIpText() { return NormaliseIpText(ReadString()).value_or(""); }

std::string_view TCSVFormat::ReadComment() {
  std::string_view text = ReadString();
  // 100 characters, counted in the UTF-8 text as the file's single bytes.
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A byte of the form 10xxxxxx continues a UTF-8 character and is not counted. The cut is made
    // at the first byte of character 101, so no character is split, and 100 two-byte letters keep
    // all 200 bytes.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++characters > CommentLimit) return text.substr(0, i);
  }
  return text;
}

// ---- rows ----

void TCSVFormat::ReadGeneralRow() {
  TReadState& s = *State_;
  TGeneralConf& g = *SetupData->General;
  // Each version test below stands for a cell that older files do not have. Reading such a cell
  // without its test would shift the rest of the row by one column.
  const int v = FileVersion;
  g.SetSetupVer(ReadWord());
  const std::string ip = ReadIpText();
  // An all-zero address counts as "not configured" for model 0 alone; for the other models it is
  // taken as given. The flag is kept beside the address because the default put in here could not
  // be told from a real setting otherwise.
  const bool configured = !ip.empty() && (s.HeaderModel != 0 || ip != "0.0.0.0");
  g.InterfaceIp = configured ? ip : "192.168.0.1";
  g.IpConfigured = configured;
  g.NetMaskBitCount = ReadByte();
  // Older rows have no gateway cell, so the value from before the row stays. An empty or malformed
  // cell, however, is replaced by the default.
  if (v >= 8) {
    const std::string gw = ReadIpText();
    g.SetGatewayIp(gw.empty() ? "192.168.0.1" : gw);
  }
  g.EthernetPort = ReadWord();
  g.DevInitTimeout = ReadWord();
  g.DaySavNotInUse = ReadByte();
  if (v >= 9) g.EnableGPS = ReadByte();
  if (v >= 10) g.SetGpsPort(ReadByte());
  g.TimeZoneCorr = ReadSignedByte();
  if (v >= 23) {
    const std::string zone(ReadString());
    // An empty cell names no zone; the current one stays.
    if (!zone.empty()) {
      if (v >= 27) {
        // Checked before the zone is taken, but the result serves the message alone; the zone is
        // set in both cases.
        const platform::TextOutcome stored = TTimeZoneList::StoredEntryRefusal(zone);
        Zones->SetCurrentFromText(zone);
        if (!stored) Notify(102, "The device's time zone, row " + Number(s.LineIndex + 1) + ": " + stored.Message);
      } else {
        // A bare zone text: the device's own zone, which "localtime"
        // stands for from now on. It names no place, so it is listed under
        // its own text and no named zone is changed.
        TPosixTimezoneString device_zone;
        // "#" stands for the commas of the zone text within a cell. The same text is given as both
        // lines, as name and as definition.
        device_zone.SetFromLines(ReplaceAll(zone, "#", ",") + "\n" + ReplaceAll(zone, "#", ","));
        Zones->SetCurrentZone(&device_zone);
      }
      // Asked from the list and not assumed, so that a zone text which gave no current zone still
      // lets CompleteZoneList supply the default.
      s.DeviceZoneSet = Zones->GetCurrent() != nullptr;
    }
  }
  // The title line tells how many mask columns there are, not the version. Taking the wrong number
  // would read the masks as analog groups, or the other way round.
  const int masks = s.ColumnHeader.find("PortMirrMask3") != std::string::npos   ? 3
                    : s.ColumnHeader.find("PortMirrMask2") != std::string::npos ? 2
                                                                                : 0;
  // Masks the file does not have are set to 0 and take no cell from the row, since ReadWord is
  // called just for those that are there.
  for (int i = 0; i < 3; ++i) g.SetPortMirrorMask(i, i < masks ? ReadWord() : 0);
  g.PortMirroring.DeleteEmpty();
  g.AnalogGroup1 = ReadWord();
  g.AnalogGroup2 = ReadWord();
  g.AnalogGroup3 = ReadWord();
  // Only bit 0 is kept, as WriteGeneral writes it; the cell 3 is stored as 1.
  if (v >= 19) g.DisableGwXmlGeneration = static_cast<uint8_t>(ReadInt() & 1);
}

void TCSVFormat::ReadPortRow(Port& port) {
  const int v = FileVersion;
  port.SetProtocol(ReadByte());
  port.LinkAddr = ReadWord();
  if (v >= 32) port.LinkAddrLen = ReadByte();
  port.AsduAddr = ReadWord();
  port.ObjAddrLen = ReadByte();
  port.AsduAddrLen = ReadByte();
  if (v >= 37) port.SetCotLength(ReadByte());
  port.PollDelay = ReadWord();
  port.Baud = ReadByte();
  port.Parity = ReadByte();
  port.StopBits = ReadByte();
  port.SetCommMode(ReadByte());
  port.AllowRouting = ReadByte();
  port.DataBits = ReadByte();
  port.SetUpProtocolSubVersion(ReadWord());
  port.QueryTimeout = ReadWord();
  port.TOCount = ReadByte();
  port.DisableTO = ReadByte();
  port.SuppressEcho = ReadByte();
  if (v >= 7) port.ResetEventHours = ReadByte();
  if (v >= 12) port.TimeType = ReadByte();
  if (v >= 14) {
    port.ControlTakeoverDO = ReadInt();
    port.ControlTakeoverDI = ReadInt();
  }
  // An exact comparison: files of version 15 alone have this cell, and those after it go on
  // without it.
  if (v == 15) port.WebServerPort = ReadWord();
  if (v >= 19) {
    port.UseDeviceId = ReadByte();
    port.GprsId = ReadInt();
  }
  if (v >= 23) {
    const std::string cell(ReadString());
    // Three forms are read: an empty cell means the device's own zone, a bare name is kept as it
    // is, and "A##B#C" gives the name "A" and the definition "B,C", which is also added to the
    // zone list or updates the entry there.
    const size_t at = cell.find("##");
    if (cell.empty()) {
      port.TimeZone = "localtime";
    } else if (at == std::string::npos) {
      port.TimeZone = cell;
    } else {
      port.TimeZone = ReplaceAll(cell.substr(0, at), "#", ",");
      Zones->AddOrUpdate(port.TimeZone, ReplaceAll(cell.substr(at + 2), "#", ","));
    }
  }
  if (v >= 28) port.SetAllowTimeSync(ReadBool() ? 1 : 0);
  port.SetComment(ReadComment());
  // Derived from the protocol number and not read from a cell: even numbers are upper ports, odd
  // ones are not.
  port.IsUpper = port.Protocol % 2 == 0 ? 1 : 0;
}

void TCSVFormat::ReadTcpIpRow() {
  TTcpIpConf record;
  record.SetPortNr(ReadByte());
  record.SetNetmaskBits(ReadByte());
  // A refused address is held as all ones (as device files always held
  // it); the rest of the row is still stored.
  if (const TextOutcome ip = record.SetIpText(ReadString()); !ip)
    LastCellError("IP address not stored: " + ip.Message);
  if (const TextOutcome gw = record.SetGatewayText(ReadString()); !gw)
    LastCellError("Gateway not stored: " + gw.Message);
  record.SetTcpPort(ReadWord());
  std::string iface;
  const bool has_iface = FileVersion >= 38;
  if (has_iface) iface = ReadString();
  const int index = record.GetPortNr();
  // Tested after the whole row is read, so faulty cells are reported even for a port that does not
  // exist. The index cannot be negative, as it was read as a byte. The port section must have come
  // first.
  if (index >= SetupData->PortCount()) return;
  Port& port = *SetupData->GetPort(index);
  port.SetTcpIp(record);
  if (has_iface) port.InterfaceName = iface;
}

void TCSVFormat::ReadDeviceRow(Device& device) {
  const int v = FileVersion;
  // Both addresses are held as text at first: whether they are numbers or free text depends on the
  // protocol of the device's port, which is known once the port number has been read further on.
  const std::string link(ReadString());
  device.InUse = ReadByte();
  const std::string asdu(ReadString());
  device.AsduAddrLen = ReadByte();
  device.ObjAddrLen = ReadByte();
  if (device.ObjAddrLen == 0) device.ObjAddrLen = 2;
  if (v >= 37) device.SetCotLength(ReadByte());
  device.PortNr = ReadByte();
  device.SetSubVersionFlags(ReadWord());
  if (v >= 39) device.SubVer.ModbusOption = ReadByte();
  device.SetComment(ReadComment());
  device.SetMinuteTimeSync(ReadBool());
  device.SetTimeSyncForward(ReadBool());
  device.SetTimeSyncInterval(0);
  if (v >= 31) device.SetTimeSyncInterval(ReadInt());
  // 0 stands for "no interval given", which older files always have here. Without forwarding it
  // becomes 30; with forwarding but no minute sync it becomes 60; with both it stays 0.
  if (device.GetTimeSyncInterval() == 0) {
    if (!device.GetTimeSyncForward())
      device.SetTimeSyncInterval(30);
    else if (!device.GetMinuteTimeSync())
      device.SetTimeSyncInterval(60);
  }
  if (v >= 19) device.GIForwarding = ReadByte();
  device.ResetEventHours = ReadByte();
  device.TakeoverValid = ReadByte();
  device.SignalBlockingAddr = ReadInt();
  if (v >= 11) {
    // A file the registry cannot read still gives a filter that keeps the
    // binding for the next save.
    device.SetXmlFilter(SetupData->Iec61850.GetFilterByReference(ReferenceFromCell(ReadString())));
  }
  // Added within version 41: files written before have no such cell.
  if (v >= 41 && State_->CellIndex < State_->Cells.size()) device.CreateFirstDataset = ReadBool() ? 1 : 0;
  // Meter master devices keep both addresses as text. The rest hold numbers, where a text that is
  // no number becomes 0 without a message and a larger number keeps its low bits.
  if (v >= 36 && device.GetPortProtocol() == ProtocolMeterMaster) {
    device.SetLinkAddressText(link);
    device.SetAsduAddressText(asdu);
  } else {
    device.SetLinkAddress(static_cast<uint8_t>(platform::Parse_Int32(link).value_or(0)));
    device.SetAsduAddress(static_cast<uint16_t>(platform::Parse_Int32(asdu).value_or(0)));
  }
}

void TCSVFormat::ReadForbiddenPorts(Objekt& object) {
  // From version 35 on the cell is a list joined by "+"; before that it is a bit mask whose
  // meaning depends on the model, so the model of the file's header is used and not that of the
  // open configuration.
  if (FileVersion >= 35) {
    const std::string_view text = ReadString();
    // Most objects forbid no port ("None" as written, or an empty cell): on
    // an object that forbids none yet, that changes nothing and is not
    // parsed.
    if (!object.ForbPorts.IsEmpty() || (!text.empty() && text != "None")) object.ForbPorts.SetPlusText(text);
    return;
  }
  // Older files carry the port mask of the file's model, QBK0 as QBK-C.
  uint8_t model = State_->HeaderModel;
  if (model == 6) model = 5;
  object.SetForbPortsMaskFor(model, ReadWord());
}

// DB1 .. ScaleMin: cells 12 to 17 of an object row, 5 to 10 of a formula row.
void TCSVFormat::ReadObjectValues(Objekt& object) {
  object.SetDB1(ReadFloat());
  // DB2 is held in steps of one half, so 2.5 is stored as 5 and ObjectValueCells writes 5 / 2
  // again. Large values stop at the byte's limit: 200 doubles to 400 and is stored as 255.
  const double db2 = std::nearbyint(static_cast<double>(ReadFloat()) * 2.0);
  object.DB2 = static_cast<uint8_t>(std::clamp(db2, 0.0, 255.0));
  object.RawMax = ReadFloat();
  object.RawMin = ReadFloat();
  object.ScaleMax = ReadFloat();
  object.ScaleMin = ReadFloat();
}

void TCSVFormat::ReadObjectRow(Device& device, Objekt& object, int position) {
  // The position cell still has to be taken, or else the following cells would be read one column
  // off.
  ReadString();  // the position, written for the reader's eye
  object.SetObjType(ObjTypeOfText(ReadString()));
  object.SetSubTypeUpText(ReadString());
  object.SetSubTypeDownText(ReadString());
  object.FnCode = ReadByte();
  object.ICode = ReadByte();
  object.Index = ReadByte();
  // An index of 0 is raised to 1, so the field is at least 1 after a load.
  if (object.Index == 0) object.Index = 1;
  object.ObjAddrDown = ReadInt();
  object.Invert = ReadByte();
  // Values above 1 are set back to 0 and reported with the device and object number from 1. The
  // row itself is kept.
  if (object.Invert > 1) {
    object.Invert = 0;
    Notify(101, "Device " + Number(device.Number + 1) + " Object " + Number(position + 1) +
                    " InvertResult parameter out of range, please check it.");
  }
  object.NoFlags = ReadByte();
  object.SetObjAddrUp(ReadInt());
  ReadObjectValues(object);
  ReadForbiddenPorts(object);
  object.SetComment(ReadComment());
  object.SetCritMin(ReadFloat());
  object.SetCritMax(ReadFloat());
  object.CallingForbidden = ReadByte();
  object.ChannelNr = ReadByte();
  object.AnalogGroup = ReadByte();
  object.SetUniqueName(ReadString());
  // For two protocols the address read above is replaced by a computed one: the object's place
  // from 1 for an IEC 61850 master, the composed address for an IEC master of variant 2. This
  // needs the device's port, so ports and devices have to be read before the objects.
  const int protocol = device.GetPortProtocol();
  if (protocol == Protocol61850Master)
    object.ObjAddrDown = position + 1;
  else if (protocol == ProtocolIecMaster && device.GetProtocolVariant() == 2)
    object.ObjAddrDown = static_cast<int32_t>(object.GetComposedAddress());
  object.SetMark(0);
}

void TCSVFormat::ReadFormulaRow(ObjektFrm& formula) {
  const int v = FileVersion;
  // Type and sub-type are plain numbers here, while object rows carry them as texts; the two kinds
  // of row are not interchangeable.
  formula.SetObjType(ReadByte());
  formula.SetSubTypeUp(ReadByte());
  formula.Invert = ReadByte();
  formula.SetObjAddrUp(ReadInt());
  ReadObjectValues(formula);
  ReadForbiddenPorts(formula);
  formula.Module = ReadByte();
  formula.LedNr = ReadByte();
  formula.Formula = ReadString();
  formula.SetComment(ReadComment());
  formula.SetCritMin(ReadFloat());
  formula.SetCritMax(ReadFloat());
  formula.CallingForbidden = ReadByte();
  formula.ObjAddrDown = ReadInt();
  // Only the upper end is limited: 7 becomes 3, and smaller numbers pass unchanged.
  formula.SetExecutionCount(std::min(ReadInt(), 3));
  if (v >= 16) {
    // Looked up before ReadString moves the index. A missing cell is left to EndRow and must not
    // be reported as a missing number too.
    const bool present = State_->CellIndex < State_->Cells.size();
    std::string delay(ReadString());
    formula.SetDelayInMinutes(false);
    // A trailing "m" marks minutes: "5m" sets the flag and leaves "5" to be parsed. The flag is
    // cleared first, so a delay without the letter is in the other unit.
    if (!delay.empty() && (delay.back() == 'm' || delay.back() == 'M')) {
      delay.pop_back();
      formula.SetDelayInMinutes(true);
    }
    int32_t n = 0;
    if (present) {
      // ReadString has already moved on, so the index is set back while the number is parsed and
      // checked, and then restored. 300 is reported here and stored as 44.
      --State_->CellIndex;  // the delay cell's position for its messages
      n = ParseNumberText(delay).value_or(0);
      if (n < 0 || n > 255) CellError("Number out of range");
      ++State_->CellIndex;
    }
    formula.Delay = static_cast<uint8_t>(n);
  } else {
    formula.Delay = ReadByte();
  }
  formula.DenyDO = ReadInt();
  formula.SetBlinkLED(ReadBool());
  if (v >= 25) formula.EnableFirstEvent = ReadByte();
}

void TCSVFormat::ReadRangeListRow(bool mirroring) {
  TGeneralConf& g = *SetupData->General;
  TIntegerRangeList& list = mirroring ? g.PortMirroring : g.PortTranslation;
  std::string text(ReadString());
  std::replace(text.begin(), text.end(), '+', ',');
  // The n-th row of the section replaces range n if the list has one and is appended otherwise, so
  // ranges beyond the rows given are not removed by this reader.
  const int n = State_->SectionRows;
  if (TIntegerRange* range = list.GetRange(n))
    range->SetText(text);
  else
    list.AddText(text);
}

void TCSVFormat::ReadSmsRow() {
  const int32_t index = ReadInt();
  ProtoSMSData sms;
  sms.PhoneNumber = ReadString();
  sms.MaxSMSCount = ReadInt();
  sms.AllowReboot = ReadBool() ? 1 : 0;
  sms.AllowCommands = ReadBool() ? 1 : 0;
  // The port number counts from 0, as WriteSms writes it. Cells are read before the test, so a row
  // for a port that does not exist is checked like the others and then dropped.
  if (index >= 0 && index < SetupData->PortCount()) SetupData->GetPort(index)->Sms = sms;
}

void TCSVFormat::ReadReportControlRow() {
  const int32_t index = ReadInt();
  // Coded as the IED references are: the reader drops every apostrophe.
  const std::string id = ReferenceFromCell(ReadString());
  const std::string data_set = ReferenceFromCell(ReadString());
  if (index < 0 || index >= SetupData->DeviceCount()) return;
  // The text holds two lines per report control, the id and then the data set, one pair after
  // another. WriteReportControls takes the lines apart by twos, so both must be added even when
  // one is empty.
  std::string& text = SetupData->GetDevice(index)->BrcbConf;
  if (!text.empty()) text += "\r\n";
  text += id + "\r\n" + data_set;
}

void TCSVFormat::ReadLyvInfoRow() {
  auto& panels = SetupData->LyvAdditionalInfo;
  for (int i = 0; i < 4; ++i) {
    // Files before version 13 have no fourth cell; the panel counts as present for them, and no
    // cell is asked for, so the row is not reported as short.
    const bool present_cell = i < 3 || FileVersion >= 13;
    panels[static_cast<size_t>(i)] = present_cell ? (ReadInt() == 1 ? 1 : 0) : 1;
    // The second four entries hold the opposite of the first four. They are derived here and have
    // no cells of their own in the file.
    panels[static_cast<size_t>(i + 4)] = panels[static_cast<size_t>(i)] ? 0 : 1;
  }
  // The button panel takes the place of the fourth I/O module (the count
  // the image and the device XML carry, IoBlockCount).
  if (panels[3] != 0) SetupData->General->ImageCount68 = 3;
}

namespace {

// The measuring scales of the built-in analog inputs and outputs, by
// SubTypeDown.
constexpr std::string_view AiScales[] = {"\u00B1 Range", "+ Range", "4..20mA"};
// The position in the array is the stored value, so entries may be added at the end but not
// reordered. The reader compares the whole text, and a text that differs leaves the value as it
// was.
constexpr std::string_view AoScales[] = {"0..20mA", "4..20mA"};

const std::vector<std::string_view> LyvDiTitles = {"ObjTyp",   "ObjSubType",  "Invert",     "DI no.",
                                                   "ObjAddrUp", "Comment",    "ForbbPorts", "callingForbidden",
                                                   "tolPhase", "inTolPhase",  "filBasePer", "bounceCnt",
                                                   "lockDownMult", "cntImpCnt"};
const std::vector<std::string_view> LyvDoTitles = {"ObjSubTyp", "Invert",     "DO no.",           "ObjAddrUp",
                                                   "Comment",   "ForbbPorts", "callingForbidden", "pulseLen"};
// The output row of this section has the same 15 columns as the input rows: WriteLyvFilters fills
// its six filter columns with "0" and ReadLyvDoRow skips them.
const std::vector<std::string_view> LyvDigitalTitles = {
    "ObjTyp",     "ObjSubTyp", "Invert",      "DI/DO no.", "ObjAddrUp",    "Comment",   "ForbbPorts", "callingForbidden",
    "tolPhase",   "inTolPhase", "filBasePer", "bounceCnt", "lockDownMult", "cntImpCnt", "pulseLen"};
const std::vector<std::string_view> LyvAnalogTitles = {
    "ObjTyp",   "ObjSubTyp", "measScale",  "AI/AO no.", "ObjAddrUp", "Comment",          "DB1",    "DB2",
    "RawMax",   "RawMin",    "ScaleMax",   "ScaleMin",  "ForbbPorts", "CritMin",         "CritMax", "callingForbidden",
    "avgPer",   "zeroZone"};

// Only "Yes" or "1" is an inverted QBK input or output.
bool QbkYes(std::string_view cell) { return cell == "Yes" || cell == "1"; }
}  // namespace

void TCSVFormat::ReadQbkIoRow() {
  TReadState& s = *State_;
  TQBKioData& module = *SetupData->IoModule;
  // Outputs are counted from the "#DO" line but inputs from the section line. The inputs must
  // therefore come first in the section, as WriteQbkIo writes them.
  const int index = s.QbkOutputs ? s.SubSectionRows : s.SectionRows;
  Objekt* object = s.QbkOutputs ? module.GetOutput(index) : module.GetInput(index);
  // Rows past the module's inputs or outputs are read for their messages
  // into the scratch object and dropped.
  ObjektFilters& target = object != nullptr && dynamic_cast<ObjektFilters*>(object) != nullptr
                              ? dynamic_cast<ObjektFilters&>(*object)
                              : *Scratch_;
  ReadString();  // the number, for the reader's eye
  if (s.QbkOutputs) {
    target.SetSubTypeDownText(ReadString());
  } else {
    target.SetSubTypeUpText(ReadString());
  }
  target.Invert = QbkYes(ReadString()) ? 1 : 0;
  target.SetObjAddrUp(ReadInt());
  target.ForbPorts.SetPlusText(ReadString());
  if (s.QbkOutputs) {
    // Taken and ignored, to reach the pulse length in the next column.
    ReadString();  // "Persistent", always "No"
    target.DOFilter.PulseLen = ReadWord();
    target.DOFilter.PulseCount = 1;
  } else {
    target.DIFilter.TolPhase = ReadByte();
    target.DIFilter.InTolPhase = ReadWord();
    target.DIFilter.FilBasePer = ReadWord();
    target.DIFilter.BounceCnt = ReadByte();
    target.DIFilter.LockDownMult = ReadByte();
  }
  target.SetComment(ReadComment());
}

void TCSVFormat::ReadLyvFilterRow() {
  TReadState& s = *State_;
  TGWSetupData& d = *SetupData;
  const int n = s.SubSectionRows;
  // The sub-section and the row's index choose the object: group 3 holds the buttons, groups 0 to
  // 2 the modules, with inputs at 0 to 15 and outputs at 16 to 19. The digital and analog filters
  // share one further device, digital at 0 to 2 and analog from 3.
  switch (s.SubSection) {
    case csDiFilterButtons:
      if (n < 16)
        if (Objekt* o = d.GetSpecialObject(3, n)) ReadLyvDiRow(*o);
      break;
    case csDiFilters:
      // The groups carry no number in the file; the count of "#DI Filters" lines names the module.
      // A fourth one has no module, and the section is given up from there on.
      if (s.DiGroups > 2) {
        s.Section = csNotParsed;
      } else if (n < 16) {
        if (Objekt* o = d.GetSpecialObject(s.DiGroups, n)) ReadLyvDiRow(*o);
      }
      break;
    case csDoFilters:
      if (s.DoGroups > 2) {
        s.Section = csNotParsed;
      } else if (n < 4) {
        if (Objekt* o = d.GetSpecialObject(s.DoGroups, 16 + n)) ReadLyvDoRow(*o, false);
      }
      break;
    case csLyvDigitalFilters:
      if (n > 2) {
        s.Section = csNotParsed;
      } else if (Objekt* o = d.GetSpecialDevice4Object(n)) {
        if (n < 2)
          ReadLyvDiRow(*o);
        else
          ReadLyvDoRow(*o, true);
      }
      break;
    case csLyvAnalogFilters:
      if (n > 7) {
        s.Section = csNotParsed;
      } else if (Objekt* o = d.GetSpecialDevice4Object(3 + n)) {
        // Rows 0 to 5 are analog inputs and rows 6 and 7 outputs, that is objects 3 to 8 and 9 to
        // 10, which WriteLyvFilters tests as i >= 9.
        ReadLyvAnalogRow(*o, n >= 6);
      }
      break;
    default: break;  // rows before the first sub-section line
  }
}

void TCSVFormat::ReadLyvDiRow(Objekt& object) {
  const uint8_t type = ObjTypeOfText(ReadString());
  // This place can be a DI, an AI or a CN. An output type in the cell is turned into DI without a
  // message.
  object.SetObjType(type == ObjTypeAI || type == ObjTypeCN ? type : ObjTypeDI);
  object.SetSubTypeUpText(ReadString());
  object.Invert = ReadByte();
  if (object.Invert > 1) object.Invert = 0;
  object.ObjAddrDown = ReadWord();
  object.SetObjAddrUp(ReadWord());
  object.SetComment(ReadComment());
  object.ForbPorts.SetPlusText(ReadString());
  object.CallingForbidden = ReadByte();
  auto* filters = dynamic_cast<ObjektFilters*>(&object);
  // When the object has no filters the cells are still read, into this throwaway, so their faults
  // are reported and the row is not taken for one with unread columns.
  FilterDIClass scratch;
  FilterDIClass& f = filters != nullptr ? filters->DIFilter : scratch;
  f.TolPhase = ReadByte();
  f.InTolPhase = ReadWord();
  f.FilBasePer = ReadWord();
  f.BounceCnt = ReadByte();
  f.LockDownMult = ReadByte();
  f.CntImpCnt = ReadWord();
}

void TCSVFormat::ReadLyvDoRow(Objekt& object, bool digital_filter_row) {
  if (digital_filter_row) ReadString();  // the type: this object is a DO
  object.SetObjType(ObjTypeDO);
  object.SetSubTypeDownText(ReadString());
  object.Invert = ReadByte();
  if (object.Invert > 1) object.Invert = 0;
  object.ObjAddrDown = ReadWord();
  object.SetObjAddrUp(ReadWord());
  object.SetComment(ReadComment());
  object.ForbPorts.SetPlusText(ReadString());
  object.CallingForbidden = ReadByte();
  // The six input filter columns between "callingForbidden" and "pulseLen" mean nothing for an
  // output; skipping them leads to the pulse length.
  if (digital_filter_row)
    for (int i = 0; i < 6; ++i) ReadString();
  const uint16_t pulse = ReadWord();
  // The pulse length has been read before this test, so the cell is consumed even for an object
  // without filters.
  if (auto* filters = dynamic_cast<ObjektFilters*>(&object)) filters->DOFilter.PulseLen = pulse;
}

void TCSVFormat::ReadLyvAnalogRow(Objekt& object, bool output) {
  ReadString();  // the type: the row's place says it
  object.SetObjType(output ? ObjTypeAO : ObjTypeAI);
  object.SetSubTypeUpText(ReadString());
  const std::string scale(ReadString());
  const auto scales = output ? std::span<const std::string_view>(AoScales) : std::span<const std::string_view>(AiScales);
  for (size_t i = 0; i < scales.size(); ++i)
    if (scale == scales[i]) object.SubTypeDown = static_cast<uint8_t>(i);
  object.ObjAddrDown = ReadWord();
  object.SetObjAddrUp(ReadWord());
  object.SetComment(ReadComment());
  ReadObjectValues(object);
  object.ForbPorts.SetPlusText(ReadString());
  object.SetCritMin(ReadFloat());
  object.SetCritMax(ReadFloat());
  object.CallingForbidden = ReadByte();
  // Output rows end after "callingForbidden"; asking them for the two filter cells would report
  // each one as a short row.
  if (!output) {
    auto* filters = dynamic_cast<ObjektFilters*>(&object);
    FilterAIClass scratch;
    FilterAIClass& f = filters != nullptr ? filters->AIFilter : scratch;
    f.AvgPer = ReadWord();
    f.ZeroZone = ReadByte();
  }
}

void TCSVFormat::ReadQbk2IoRow() {
  TReadState& s = *State_;
  ObjektLyv& object = *Scratch_;
  // The scratch object is reused from row to row and by ReadQbkIoRow, so it is set to its defaults
  // first and no value of an earlier row remains.
  object.initDef();
  ReadString();  // the position
  object.SetObjType(ObjTypeOfText(ReadString()));
  object.SetSubTypeUpText(ReadString());
  object.SetSubTypeDownText(ReadString());
  object.Invert = ReadByte();
  object.ObjAddrUp = ReadInt();
  object.ForbPorts.SetPlusText(ReadString());
  object.DIFilter.TolPhase = ReadByte();
  object.DIFilter.InTolPhase = ReadWord();
  object.DIFilter.FilBasePer = ReadWord();
  object.DIFilter.BounceCnt = ReadByte();
  object.DIFilter.LockDownMult = ReadByte();
  object.DOFilter.PulseLen = ReadWord();
  object.DOFilter.PulseCount = ReadWord();
  object.SetComment(ReadComment());
  TQBKioData& module = *SetupData->IoModule;
  // Inputs and outputs may be mixed in the section: each kind has its own counter, and the row
  // goes to the next free place of its kind. Rows of another type are read for their messages and
  // go nowhere.
  if (object.ObjType == ObjTypeDI)
    module.SetInput(s.Qbk2Inputs++, object);
  else if (object.ObjType == ObjTypeDO)
    module.SetOutput(s.Qbk2Outputs++, object);
}

// Reads the I/O sections from lines that have no header line, so the separator comes from the
// caller. Section and sub-section lines work as in a file, rows of other sections are passed over,
// and surplus cells are not reported.
void TCSVFormat::ReadIoBlock(const std::vector<std::string>& lines, char separator) {
  if (SetupData == nullptr) return;
  *State_ = TReadState{};
  TReadState& s = *State_;
  // The separator belongs to the format object and is put back at the end, so that a block read in
  // between does not change how files are read or written.
  const char saved = CellSeparator_;
  CellSeparator_ = separator;
  const std::vector<std::string_view> views = LineViews(lines);
  s.Lines = &views;
  s.LineCount = static_cast<int>(lines.size());
  while (s.LineIndex + 1 < s.LineCount) {
    NextLine();
    if (OnlySeparatorChars(s.LineText)) continue;
    if (s.LineText[0] == '#') {
      HandleHashLine();
      continue;
    }
    if (s.Section == csQbkIo) ReadQbkIoRow();
    if (s.Section == csQbk2Io) ReadQbk2IoRow();
    EndRow();
    ++s.SectionRows;
    ++s.SubSectionRows;
    s.KeywordLines = -1;
  }
  CellSeparator_ = saved;
}

// ---------------------------------------------------------------------------
// Writing


std::string TCSVFormat::DataLine(const std::vector<std::string>& cells) const {
  std::string line;
  size_t size = 0;
  for (const std::string& cell : cells) size += cell.size() + ValuePrefix.size() + 1;
  line.reserve(size);
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += CellSeparator_;
    // CR and LF in a value become blanks here, so one call always gives one line of the file.
    AppendCsvCell(line, ValuePrefix, cells[i], CellSeparator_);
  }
  return line;
}

namespace {

// The model of a product code, the QBK pair counted as one: a QBK0
// configuration starts from the QBK-C's default file.
uint8_t ModelFamily(std::string_view code) {
  const uint8_t model = ModelTypeOfCode(code);
  return model == ModelQBK0 ? ModelQBKC : model;
}

}  // namespace

// Guards a save after a load: a configuration read for one model and written as another would lose
// sections without a word. A configuration that came from no file of a known product passes, and
// so do the two QBK models that count as one family.
TextOutcome TCSVFormat::ProductMismatch() const {
  const std::string own = SetupData->ProductSettings().GetCodeText();
  if (!IsKnownProductCode(LoadedFileProduct) || ModelFamily(LoadedFileProduct) == ModelFamily(own))
    return TextOutcome::Accepted();
  return TextOutcome::Refused("The configuration was read from a " + LoadedFileProduct + " file; written as " + own +
                              " it would lose the " + LoadedFileProduct +
                              " settings (modem, Lyv panels, port translation). Nothing was written: open the file "
                              "in the " + LoadedFileProduct + " configurator");
}

// The titles are joined as they are, without quoting or value prefix, so a title must not contain
// a separator.
std::string TCSVFormat::TitleLine(const std::vector<std::string_view>& titles) const {
  std::string line = "#";
  for (size_t i = 0; i < titles.size(); ++i) {
    if (i > 0) line += CellSeparator_;
    line += titles[i];
  }
  return line;
}

// Uses the same decimal separator that the header line announces, which is what lets ReadFloat
// read the cell back.
std::string TCSVFormat::FloatCell(double value) const { return FormatCsvFloat(value, DecimalSeparator); }

// With ";" and "," and version 41 this gives ";,;41;CODE;Date:...;Version:...". CheckCsvHeader
// takes the first three characters, the version and the code; date and program version are there
// for people to read.
std::string TCSVFormat::HeaderLine() const {
  const std::string l(1, ListSeparator);
  return l + DecimalSeparator + l + Number(WriteVersion) + l + SetupData->ProductSettings().GetCodeText() + l +
         "Date:" + NowText() + l + "Version:" + ProgramVersion;
}

// Makes the format object ready for writing and puts out the header line. Both refusals leave
// `lines` empty, and callers must stop on false.
bool TCSVFormat::BeginWrite(std::vector<std::string>& lines) {
  lines.clear();
  if (!IsKnownProductCode(SetupData->ProductSettings().GetCodeText())) {
    Notify(101, "The configuration belongs to no product; a file without its model cannot be read back. Nothing "
                "was written");
    return false;
  }
  // Set again for every file, because WriteIoBlock leaves its own separator and an empty prefix
  // behind.
  ValuePrefix = "'";
  CellSeparator_ = ListSeparator;
  if (!UsableCsvSeparators(ListSeparator, DecimalSeparator)) {
    Notify(101, std::string("The separators \"") + ListSeparator + "\" and \"" + DecimalSeparator +
                    "\" would make the file unreadable; nothing was written");
    return false;
  }
  lines.push_back(HeaderLine());
  return true;
}

bool TCSVFormat::WriteTemplateLines(std::vector<std::string>& lines, int port_kind) {
  if (SetupData == nullptr) return false;
  Progress.Start();
  if (!BeginWrite(lines)) return false;
  // Port kinds 51 and 52 choose the section titles that mark the ports as required or temporary
  // when the template is read; other kinds give ordinary ports.
  WritePorts(lines, port_kind == 51   ? "ReqPort Configuration"
                    : port_kind == 52 ? "TempPort Configuration"
                                      : "Port Configuration");
  WriteTcpIp(lines);
  WriteRangeLists(lines);
  WriteTimeZones(lines);
  WriteDevices(lines, false);
  WriteReportControls(lines);
  WriteObjects(lines);
  if (SetupData->FormulaCount() > 0) WriteFormulas(lines);
  Progress.Finish();
  return true;
}

bool TCSVFormat::SaveTemplateToFile(const std::string& file_name, int port_kind) {
  std::vector<std::string> lines;
  return WriteTemplateLines(lines, port_kind) && WriteFile(file_name, lines);
}

bool TCSVFormat::WriteFile(const std::string& file_name, const std::vector<std::string>& lines) {
  size_t substituted = 0;
  // Characters without a place in the code page do not stop the save. They are counted and
  // reported, and the file is written with question marks in their place.
  const std::string bytes = EncodeFileLines(lines, &substituted);
  if (substituted > 0)
    Notify(102, Printf("%d characters have no place in the file's character set (Windows-1252) and were "
                       "written as \"?\"",
                       static_cast<int>(substituted)));
  std::string error;
  // Written as a whole or not at all, so a failure leaves the earlier file in place; the reason is
  // passed on to the user.
  if (!platform::Write_File_Atomically(file_name, bytes, &error)) {
    Notify(101, "Unable to write \"" + file_name + "\": " + error);
    return false;
  }
  return true;
}

bool TCSVFormat::WriteCsvLines(std::vector<std::string>& lines, bool bare_scl_names) {
  // Comes before BeginWrite, so a refusal for the product does not even clear the caller's lines.
  if (const TextOutcome product = ProductMismatch(); !product) {
    Notify(101, product.Message);
    return false;
  }
  if (!BeginWrite(lines)) return false;
  TGWSetupData& d = *SetupData;
  const TProductConfSettings& product = d.ProductSettings();
  const int model = d.GetModelType();
  // The order of the sections is what the reader depends on: ports before TCP/IP and SMS rows,
  // which name a port by index, and devices before report controls and objects. A section moved
  // ahead of what it refers to would have its rows dropped on reading.
  WriteGeneral(lines);
  const bool lyv_io = (product.IoKind == 1 || product.IoKind == 2) && model != 4;
  if (lyv_io) WriteLyvFilters(lines);
  if (model == 0) {
    const TModemConfig& m = d.ModemConfig;
    lines.push_back("#Modem Configuration");
    lines.push_back(TitleLine(ModemTitles));
    // The number check flag stands between the first phone number and the other five, the order in
    // which LoadSectionRow reads them.
    std::vector<std::string> cells = {Number(ModemDcdTimeout(m)), Number(ModemMaxConnDur(m)),
                                      ModemNumberText(m, ModemNumberWords[0]), ModemNumberCheck(m) ? "1" : "0"};
    for (int which = 1; which < 6; ++which) cells.push_back(ModemNumberText(m, ModemNumberWords[which]));
    cells.push_back(Number(ModemMinCallLen(m)));
    lines.push_back(DataLine(cells));
  }
  WritePorts(lines, "Port Configuration");
  WriteTcpIp(lines);
  WriteRangeLists(lines);
  if (model >= 1 && model <= 6) WriteTimeZones(lines);
  WriteSms(lines);
  WriteDevices(lines, bare_scl_names);
  WriteReportControls(lines);
  WriteObjects(lines);
  if (d.FormulaCount() > 0) WriteFormulas(lines);
  if (lyv_io) WriteLyvInfo(lines);
  WriteQbkIo(lines);
  return true;
}

void TCSVFormat::WriteGeneral(std::vector<std::string>& lines) {
  TGeneralConf& g = *SetupData->General;
  lines.push_back("#General Configuration");
  lines.push_back(TitleLine(GeneralTitles));
  // Writes the columns of the current version without conditions; the version tests in
  // ReadGeneralRow serve older files. A cell added here needs its title in GeneralTitles at the
  // same place.
  lines.push_back(DataLine({Number(g.SetupVer), g.InterfaceIp, Number(g.NetMaskBitCount), g.GatewayIp,
                            Number(g.EthernetPort), Number(g.DevInitTimeout), Number(g.DaySavNotInUse),
                            Number(g.EnableGPS), Number(g.GetGpsPort()), Number(g.TimeZoneCorr),
                            Zones->GetCurrentEntryText(), Number(g.GetPortMirrorMask(0)),
                            Number(g.GetPortMirrorMask(1)), Number(g.GetPortMirrorMask(2)), Number(g.AnalogGroup1),
                            Number(g.AnalogGroup2), Number(g.AnalogGroup3), Number(g.DisableGwXmlGeneration & 1)}));
}

void TCSVFormat::WritePorts(std::vector<std::string>& lines, std::string_view title) {
  TGWSetupData& d = *SetupData;
  lines.push_back("#" + std::string(title));
  lines.push_back(TitleLine(PortTitles));
  Progress.SetSteps(d.PortCount(), 0.15f);
  for (int i = 0; i < d.PortCount(); ++i) {
    Port& p = *d.GetPort(i);
    std::string zone = "localtime";
    // "localtime" is written as it stands and not looked up. A named zone carries its whole
    // definition in the cell, so the port's zone can be restored even if the zone list section is
    // missing.
    if (!SameTextNoCase(p.TimeZone, "localtime")) {
      const TPosixTimezoneString* entry = Zones->FindByName(p.TimeZone);
      // A zone the list no longer holds is written by its bare name, which
      // reads back as the port's zone name.
      zone = entry != nullptr ? entry->GetEntryText('#') : p.TimeZone;
    }
    lines.push_back(DataLine({Number(p.Protocol), Number(p.LinkAddr), Number(p.LinkAddrLen), Number(p.AsduAddr),
                              Number(p.ObjAddrLen), Number(p.AsduAddrLen), Number(p.CotLength),
                              Number(p.PollDelay), Number(p.Baud), Number(p.Parity), Number(p.StopBits),
                              Number(p.CommMode), Number(p.AllowRouting), Number(p.DataBits),
                              Number(p.UpProtocolSubVersion), Number(p.QueryTimeout), Number(p.TOCount),
                              Number(p.DisableTO), Number(p.SuppressEcho), Number(p.ResetEventHours),
                              Number(p.TimeType), Number(p.ControlTakeoverDO), Number(p.ControlTakeoverDI),
                              Number(p.UseDeviceId), Number(p.GprsId), zone, p.AllowTimeSync ? "Yes" : "No",
                              p.Comment}));
    Progress.Step();
  }
}

void TCSVFormat::WriteTcpIp(std::vector<std::string>& lines) {
  TGWSetupData& d = *SetupData;
  lines.push_back("#Port TCP/IP Configuration");
  lines.push_back(TitleLine(TcpIpTitles));
  for (int i = 0; i < d.PortCount(); ++i) {
    Port& p = *d.GetPort(i);
    // Only ports of connection modes 3 to 5 get a row. The row therefore carries the port's index,
    // as its place in the section does not tell it.
    if (p.CommMode < 3 || p.CommMode > 5) continue;
    // Brings the record's own port number into line with the port's place, so this write also
    // changes the configuration held in memory.
    p.TcpIp.SetPortNr(static_cast<uint8_t>(i));
    lines.push_back(DataLine({Number(i), Number(p.TcpIp.GetNetmaskBits()), p.TcpIp.GetIpText(),
                              p.TcpIp.GetGatewayText(), Number(p.TcpIp.GetTcpPort()), p.InterfaceName}));
  }
}

void TCSVFormat::WriteRangeLists(std::vector<std::string>& lines) {
  TGWSetupData& d = *SetupData;
  const TProductConfSettings& product = d.ProductSettings();
  const auto write = [&](const TIntegerRangeList& list, std::string_view section, std::string_view header) {
    // A section without rows is left out altogether, title lines included. Single empty ranges are
    // skipped, so the remaining ones move up when the file is read back.
    if (list.NonEmptyCount() == 0) return;
    lines.emplace_back(section);
    lines.emplace_back(header);
    for (int i = 0; i < list.Count(); ++i)
      if (!list.GetRange(i)->IsEmpty()) lines.push_back(DataLine({PlusText(*list.GetRange(i))}));
  };
  if (product.HasFeature(3)) write(d.General->PortMirroring, "#Port Mirroring", "#ports list");
  if (product.HasFeature(4)) write(d.General->PortTranslation, "#Port Direct Protocol Translation", "#port pairs list");
}

void TCSVFormat::WriteTimeZones(std::vector<std::string>& lines) {
  // One line per entry: a list item holding several lines would lose all
  // zones but the first when the lines are read back in memory.
  const TTimeZoneList& zones = *Zones;
  lines.push_back("#Time Zones");
  // This line must not begin with "#time zones", or the reader would take it for the section line
  // once more; as it is, it becomes the column header.
  lines.push_back("#Time zone list;");
  for (int i = 0; i < zones.Count(); ++i) lines.push_back(DataLine({zones.GetEntryText(i)}));
}

void TCSVFormat::WriteSms(std::vector<std::string>& lines) {
  TGWSetupData& d = *SetupData;
  // Rows are gathered first, so the section and title lines are written just when some port has a
  // phone number for SMS.
  std::vector<std::string> rows;
  for (int i = 0; i < d.PortCount(); ++i) {
    const Port& p = *d.GetPort(i);
    if (p.Protocol != ProtocolSms || p.Sms.PhoneNumber.empty()) continue;
    rows.push_back(DataLine({Number(i), p.Sms.PhoneNumber, Number(p.Sms.MaxSMSCount), Number(p.Sms.AllowReboot ? 1 : 0),
                             Number(p.Sms.AllowCommands ? 1 : 0)}));
  }
  if (rows.empty()) return;
  lines.push_back("#SMS Data");
  lines.push_back(TitleLine(SmsTitles));
  lines.insert(lines.end(), rows.begin(), rows.end());
}

void TCSVFormat::WriteDevices(std::vector<std::string>& lines, bool bare_scl_names) {
  TGWSetupData& d = *SetupData;
  lines.push_back("#Device Configuration");
  lines.push_back(TitleLine(DeviceTitles));
  Progress.SetSteps(d.DeviceCount(), 0.15f);
  for (int i = 0; i < d.DeviceCount(); ++i) {
    Device& dev = *d.GetDevice(i);
    // The same protocol test as at the end of ReadDeviceRow: meter master devices write their
    // addresses as text, the others as numbers. The two places have to agree.
    const bool meter = dev.GetPortProtocol() == ProtocolMeterMaster;
    std::string reference;
    if (const XmlFileFilter* filter = dev.GetXmlFilter()) {
      reference = filter->Reference(bare_scl_names);
      // A reference that is nothing but the arrow names no file and no IED, so the cell is left
      // empty.
      if (reference == "->") reference.clear();
    }
    lines.push_back(DataLine({meter ? dev.LinkAddrText : Number(dev.LinkAddr), Number(dev.InUse),
                              meter ? dev.AsduAddrText : Number(dev.AsduAddr), Number(dev.AsduAddrLen),
                              Number(dev.ObjAddrLen), Number(dev.CotLength), Number(dev.PortNr),
                              Number(dev.GetSubVersionFlags()), Number(dev.SubVer.ModbusOption), dev.Comment,
                              dev.GetMinuteTimeSync() ? "1" : "0", dev.GetTimeSyncForward() ? "1" : "0",
                              Number(dev.GetTimeSyncInterval()), Number(dev.GIForwarding),
                              Number(dev.ResetEventHours), Number(dev.TakeoverValid), Number(dev.SignalBlockingAddr),
                              ReferenceCellText(reference), dev.CreateFirstDataset != 0 ? "1" : "0"}));
    Progress.Step();
  }
}

void TCSVFormat::WriteReportControls(std::vector<std::string>& lines) {
  TGWSetupData& d = *SetupData;
  lines.push_back("#61850 ReportControl Configuration");
  lines.push_back(TitleLine(ReportTitles));
  for (int i = 0; i < d.DeviceCount(); ++i) {
    const TLines pairs = SplitLines(d.GetDevice(i)->BrcbConf);
    // Two lines of the text make one row. If the last id has no data set line, its cell is written
    // empty, and the id is not lost.
    for (size_t k = 0; k < pairs.size(); k += 2)
      lines.push_back(DataLine({Number(i), ReferenceCellText(pairs[k]),
                                ReferenceCellText(k + 1 < pairs.size() ? pairs[k + 1] : std::string())}));
  }
}

std::vector<std::string> TCSVFormat::ObjectValueCells(Objekt& o) {
  // DB1 is held in hundredths and DB2 in halves, so 150 is written as 1.5 and 5 as 2.5. The seven
  // cells stand in the order that ReadObjectValues and the forbidden ports are read in.
  return {FloatCell(o.DB1 / 100.0), FloatCell(o.DB2 / 2.0), FloatCell(o.RawMax),   FloatCell(o.RawMin),
          FloatCell(o.ScaleMax),    FloatCell(o.ScaleMin),  o.ForbPorts.GetPlusText()};
}

void TCSVFormat::WriteObjects(std::vector<std::string>& lines) {
  TGWSetupData& d = *SetupData;
  // Done before any row is built, because the addresses it sets are among the cells.
  d.AssignAddressesByName();
  lines.push_back("#Object Configuration");
  lines.push_back(TitleLine(ObjectTitles));
  Progress.SetProgress(0.35f);
  Progress.SetSteps(d.DeviceCount(), 0.4f);
  const bool generation6 = d.GetGeneration() == 6;
  for (int i = 0; i < d.DeviceCount(); ++i) {
    Device& dev = *d.GetDevice(i);
    // Devices without objects are passed over, which is why the line carries the device number
    // from 1. The first device needs no line, as the reader starts there.
    if (i > 0 && dev.ObjectCount() > 0) lines.push_back("#nextDeviceObjects " + Number(i + 1));
    const bool composed = dev.GetPortProtocol() == ProtocolIecMaster && dev.GetProtocolVariant() == 2;
    for (int k = 0; k < dev.ObjectCount(); ++k) {
      Objekt& o = *dev.Objects.Get(k);
      // Computed afresh and stored in the object, under the same condition by which ReadObjectRow
      // recomputes it.
      if (composed) o.ObjAddrDown = static_cast<int32_t>(o.GetComposedAddress());
      std::vector<std::string> cells = {Number(k + 1),
                                        ObjTypeText(o.ObjType),
                                        generation6 ? o.GetSubTypeUpText6() : o.GetSubTypeUpText(),
                                        o.GetSubTypeDownText(),
                                        Number(o.FnCode),
                                        Number(o.ICode),
                                        Number(o.Index),
                                        Number(o.ObjAddrDown),
                                        Number(o.Invert),
                                        Number(o.NoFlags),
                                        Number(o.GetObjAddrUp())};
      for (std::string& cell : ObjectValueCells(o)) cells.push_back(std::move(cell));
      // The critical limits are held in halves like DB2, so 7 is written as 3.5.
      cells.insert(cells.end(), {o.Comment, FloatCell(o.CritMin / 2.0), FloatCell(o.CritMax / 2.0),
                                 Number(o.CallingForbidden), Number(o.ChannelNr), Number(o.AnalogGroup),
                                 o.UniqueName});
      lines.push_back(DataLine(cells));
    }
    Progress.Step();
  }
}

void TCSVFormat::WriteFormulas(std::vector<std::string>& lines) {
  TGWSetupData& d = *SetupData;
  lines.push_back("#Formula Object Configuration");
  lines.push_back(TitleLine(FormulaTitles));
  Progress.SetProgress(0.75f);
  Progress.SetSteps(d.FormulaCount(), 0.1f);
  for (int i = 0; i < d.FormulaCount(); ++i) {
    auto* f = dynamic_cast<ObjektFrm*>(d.GetFormula(i));
    if (f == nullptr) continue;
    // Replaced in the formula object itself and not in a copy, so a save changes the configuration
    // in memory as well.
    std::replace(f->Formula.begin(), f->Formula.end(), ',', '.');
    std::vector<std::string> cells = {Number(f->ObjType), Number(f->SubTypeUp), Number(f->Invert),
                                      Number(f->ObjAddrUp)};
    for (std::string& cell : ObjectValueCells(*f)) cells.push_back(std::move(cell));
    // The delay carries its unit: 5 with the minutes flag is written "5m", which ReadFormulaRow
    // takes apart again.
    cells.insert(cells.end(),
                 {Number(f->Module), Number(f->LedNr), f->Formula, f->Comment, FloatCell(f->CritMin / 2.0),
                  FloatCell(f->CritMax / 2.0), Number(f->CallingForbidden), Number(f->ObjAddrDown),
                  Number(f->GetExecutionCount()), Number(f->Delay) + (f->GetDelayInMinutes() ? "m" : ""),
                  Number(f->DenyDO), f->GetBlinkLED() ? "1" : "0", Number(f->EnableFirstEvent)});
    lines.push_back(DataLine(cells));
    Progress.Step();
  }
}

void TCSVFormat::WriteLyvInfo(std::vector<std::string>& lines) {
  const auto& panels = SetupData->LyvAdditionalInfo;
  lines.push_back("#Lyv Additional Info");
  lines.push_back(TitleLine(LyvInfoTitles));
  // Just the first four entries are written; the reader derives the other four as their opposites.
  lines.push_back(DataLine({panels[0] ? "1" : "0", panels[1] ? "1" : "0", panels[2] ? "1" : "0",
                            panels[3] ? "1" : "0"}));
}

void TCSVFormat::WriteQbkIo(std::vector<std::string>& lines) {
  const TProductConfSettings& product = SetupData->ProductSettings();
  TQBKioData& module = *SetupData->IoModule;
  const auto filters = [](Objekt* object) { return dynamic_cast<ObjektFilters*>(object); };
  if (product.IoKind == 4) {
    lines.push_back("#QBK IO");
    // Has to be exactly "#DI", as HandleHashLine compares the first cell without its "#" with "DI"
    // to set the direction. The same holds for "#DO" below.
    lines.push_back("#DI");
    lines.push_back(TitleLine({"Nr", "SubType", "Invert", "Obj.addr^", "Forb.ports", "Tolerant [ms]",
                               "Intolerant [ms]", "Base Time [ms]", "Times", "Lock.out.mult", "Comment"}));
    for (int i = 0; i < module.InputCount; ++i) {
      ObjektFilters* o = filters(module.GetInput(i));
      if (o == nullptr) continue;
      lines.push_back(DataLine({Number(i + 1), o->GetAnalogKindText(), o->Invert ? "Yes" : "No",
                                Number(o->ObjAddrUp), o->ForbPorts.GetPlusText(), Number(o->DIFilter.TolPhase),
                                Number(o->DIFilter.InTolPhase), Number(o->DIFilter.FilBasePer),
                                Number(o->DIFilter.BounceCnt), Number(o->DIFilter.LockDownMult), o->Comment}));
    }
    lines.push_back("#DO");
    lines.push_back(TitleLine({"Nr", "SubType", "Invert", "Obj.addr^", "Forb.ports", "Persistent", "Pulse Len [ms]",
                               "Comment"}));
    for (int i = 0; i < module.OutputCount; ++i) {
      ObjektFilters* o = filters(module.GetOutput(i));
      if (o == nullptr) continue;
      lines.push_back(DataLine({Number(i + 1), o->GetSubTypeDownText(), o->Invert ? "Yes" : "No",
                                Number(o->ObjAddrUp), o->ForbPorts.GetPlusText(), "No", Number(o->DOFilter.PulseLen),
                                o->Comment}));
    }
  }
  if (product.HasQBKIoOption()) {
    lines.push_back("#QBK2 IO");
    lines.push_back(TitleLine({"Nr", "ObjTyp", "SubTypUp", "SubTypDn", "Invert", "Obj.addr^", "Forb.ports",
                               "Tolerant [ms]", "Intolerant [ms]", "Base Time [ms]", "Times", "Lock.out.mult",
                               "Pulse Len [ms]", "Pulse Count", "Comment"}));
    const TGWObjektList& objects = module.Objects();
    // Starts at 1, so the list's first object gets no row. The number in the first cell is for
    // people; the reader counts inputs and outputs by itself.
    for (int k = 1; k < objects.Count(); ++k) {
      Objekt& o = *objects.Get(k);
      std::vector<std::string> cells = {Number(k),          ObjTypeText(o.ObjType), o.GetSubTypeUpText6(),
                                        o.GetSubTypeDownText(), Number(o.Invert),   Number(o.ObjAddrUp),
                                        o.ForbPorts.GetPlusText()};
      const ObjektFilters* f = filters(&o);
      const bool di = f != nullptr && o.ObjType == ObjTypeDI;
      const bool dout = f != nullptr && o.ObjType == ObjTypeDO;
      // Columns that do not apply to the object's type are written as "0" and not left out, since
      // the reader expects the same number of cells in every row.
      cells.insert(cells.end(), {di ? Number(f->DIFilter.TolPhase) : "0", di ? Number(f->DIFilter.InTolPhase) : "0",
                                 di ? Number(f->DIFilter.FilBasePer) : "0", di ? Number(f->DIFilter.BounceCnt) : "0",
                                 di ? Number(f->DIFilter.LockDownMult) : "0",
                                 dout ? Number(f->DOFilter.PulseLen) : "0",
                                 dout ? Number(f->DOFilter.PulseCount) : "0", o.Comment});
      lines.push_back(DataLine(cells));
    }
  }
}

std::vector<std::string> TCSVFormat::LyvDiCells(Objekt& o) {
  const auto* f = dynamic_cast<ObjektFilters*>(&o);
  // An object without filters gives the values of a default filter, so the row has its full width
  // either way.
  const FilterDIClass di = f != nullptr ? f->DIFilter : FilterDIClass{};
  return {ObjTypeText(o.ObjType), o.GetSubTypeUpText(), Number(o.Invert), Number(o.ObjAddrDown),
          Number(o.GetObjAddrUp()), o.Comment, o.ForbPorts.GetPlusText(), Number(o.CallingForbidden),
          Number(di.TolPhase), Number(di.InTolPhase), Number(di.FilBasePer), Number(di.BounceCnt),
          Number(di.LockDownMult), Number(di.CntImpCnt)};
}

std::vector<std::string> TCSVFormat::LyvDoCells(Objekt& o) {
  const auto* f = dynamic_cast<ObjektFilters*>(&o);
  return {o.GetSubTypeDownText(), Number(o.Invert),      Number(o.ObjAddrDown), Number(o.GetObjAddrUp()),
          o.Comment,              o.ForbPorts.GetPlusText(), Number(o.CallingForbidden),
          Number(f != nullptr ? f->DOFilter.PulseLen : 0)};
}

std::vector<std::string> TCSVFormat::LyvAnalogCells(Objekt& o, bool output) {
  const auto* f = dynamic_cast<ObjektFilters*>(&o);
  const auto scales = output ? std::span<const std::string_view>(AoScales) : std::span<const std::string_view>(AiScales);
  std::vector<std::string> cells = {ObjTypeText(o.ObjType), o.GetSubTypeUpText(),
                                    o.SubTypeDown < scales.size() ? std::string(scales[o.SubTypeDown]) : "",
                                    Number(o.ObjAddrDown), Number(o.GetObjAddrUp()), o.Comment};
  for (std::string& cell : ObjectValueCells(o)) cells.push_back(std::move(cell));
  cells.insert(cells.end(), {FloatCell(o.CritMin / 2.0), FloatCell(o.CritMax / 2.0), Number(o.CallingForbidden)});
  if (!output) {
    cells.push_back(Number(f != nullptr ? f->AIFilter.AvgPer : 0));
    cells.push_back(Number(f != nullptr ? f->AIFilter.ZeroZone : 0));
  }
  return cells;
}

// The order of the groups is the format: the reader counts the "#DI Filters" and "#DO Filters"
// lines to find the module, so the line pair is written for each of the three even when no object
// exists for it.
void TCSVFormat::WriteLyvFilters(std::vector<std::string>& lines) {
  TGWSetupData& d = *SetupData;
  lines.push_back("#Lyv Filter Configuration");
  lines.push_back("#DI Filter Buttons");
  lines.push_back(TitleLine(LyvDiTitles));
  for (int i = 0; i < 16; ++i)
    if (Objekt* o = d.GetSpecialObject(3, i)) lines.push_back(DataLine(LyvDiCells(*o)));
  for (int m = 0; m < 3; ++m) {
    lines.push_back("#DI Filters");
    lines.push_back(TitleLine(LyvDiTitles));
    for (int i = 0; i < 16; ++i)
      if (Objekt* o = d.GetSpecialObject(m, i)) lines.push_back(DataLine(LyvDiCells(*o)));
    lines.push_back("#DO Filters");
    lines.push_back(TitleLine(LyvDoTitles));
    for (int i = 16; i < 20; ++i)
      if (Objekt* o = d.GetSpecialObject(m, i)) lines.push_back(DataLine(LyvDoCells(*o)));
  }
  lines.push_back("#Lyv Digital Filters");
  lines.push_back(TitleLine(LyvDigitalTitles));
  for (int i = 0; i < 2; ++i)
    if (Objekt* o = d.GetSpecialDevice4Object(i)) lines.push_back(DataLine(LyvDiCells(*o)));
  if (Objekt* o = d.GetSpecialDevice4Object(2)) {
    // Always an output, whatever an older file made of it.
    if (o->ObjType < ObjTypeDO) o->SetObjType(ObjTypeDO);
    // Built from the cells of a plain output row: the pulse length is taken off the end, the type
    // put in front, six "0" cells added for the input filters and the pulse length put back. 8
    // cells thus become the 15 of LyvDigitalTitles.
    std::vector<std::string> cells = LyvDoCells(*o);
    const std::string pulse = cells.back();
    cells.pop_back();
    cells.insert(cells.begin(), ObjTypeText(o->ObjType));
    cells.insert(cells.end(), 6, "0");
    cells.push_back(pulse);
    lines.push_back(DataLine(cells));
  }
  lines.push_back("#Lyv Analog Filters");
  lines.push_back(TitleLine(LyvAnalogTitles));
  for (int i = 3; i < 11; ++i)
    if (Objekt* o = d.GetSpecialDevice4Object(i)) lines.push_back(DataLine(LyvAnalogCells(*o, i >= 9)));
}

void TCSVFormat::WriteIoBlock(std::vector<std::string>& lines, char separator) {
  if (SetupData == nullptr) return;
  // Separator and prefix stay set after this call; BeginWrite sets both anew before a file is
  // written. The lines get no header, so ReadIoBlock must be told the same separator.
  CellSeparator_ = separator;
  ValuePrefix.clear();
  WriteQbkIo(lines);
}

void InstallSetupCsvFormat() {
  // The parts installed so far are fetched, one maker is exchanged and the set is put back, so the
  // other parts keep what was installed for them.
  TSetupDataParts parts = InstalledSetupDataParts();
  parts.MakeCsvFormat = [] { return std::make_unique<TCSVFormat>(); };
  InstallSetupDataParts(std::move(parts));
}

}  // namespace setup
