#include "concentrator/config/site_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "concentrator/image/controller_commands.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/image_services.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"

namespace conc {

namespace {
void Write_Log_Line(std::string_view line) { WriteLog(line); }
}  // namespace

CappedLog::CappedLog(std::string what, void (*say)(std::string_view))
    : what_(std::move(what)), say_(say ? say : Write_Log_Line) {}

void CappedLog::Line(const std::string& line) {
  if (++count_ <= Max_Lines) say_(line);
}

void CappedLog::Close() const {
  if (count_ > Max_Lines) say_(what_ + ": " + std::to_string(count_) + " in all");
}

int64_t Largest_Address(int octets) {
  const int bits = 8 * std::clamp(octets, 0, 4);
  return (int64_t{1} << bits) - 1;
}

bool Time_Zone_Exists(std::string_view tz, std::string_view zoneinfo) {
  if (!tz.empty() && tz.front() == ':') tz.remove_prefix(1);
  if (tz.empty() || tz == "UTC" || tz == "GMT") return true;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path file = tz.front() == '/' ? fs::path(tz) : fs::path(zoneinfo) / fs::path(tz);
  if (tz.find("..") == std::string_view::npos && fs::is_regular_file(file, ec)) return true;
  // The POSIX form: a name of three letters or more (or one in <>), then
  // the offset from UTC, which begins with a sign or a digit.
  size_t at = 0;
  if (tz.front() == '<') {
    at = tz.find('>');
    if (at == std::string_view::npos) return false;
    ++at;
  } else {
    while (at < tz.size() && std::isalpha(static_cast<unsigned char>(tz[at]))) ++at;
    if (at < 3) return false;
  }
  if (at < tz.size() && (tz[at] == '+' || tz[at] == '-')) ++at;
  return at < tz.size() && std::isdigit(static_cast<unsigned char>(tz[at]));
}

namespace {

std::string Row_Of(std::string_view table, int row) {
  return "table " + std::string(table) + " row " + std::to_string(row + 1);
}

std::string Octets(int n) { return std::to_string(n) + (n == 1 ? " octet" : " octets"); }

// An address that the octets it is sent in cannot hold goes out cut to
// them, as the address of another point, station or centre; none below 0
// goes out at all as written.
bool Fits(int64_t address, int octets) { return address >= 0 && address <= Largest_Address(octets); }

int64_t As_Sent(int64_t address, int octets) { return address & Largest_Address(octets); }

// "16777327 does not fit the 3 octets of information object address of
// upper channel 1 (0 to 16777215; it would go out as 111)".
std::string Beyond_Octets(int64_t address, int octets, std::string_view what, const std::string& who,
                          std::string_view goes_out) {
  return std::to_string(address) + " does not fit the " + Octets(octets) + " of " + std::string(what) + " of " + who +
         " (0 to " + std::to_string(Largest_Address(octets)) + "; it would " + std::string(goes_out) + " as " +
         std::to_string(As_Sent(address, octets)) + ")";
}

// --------------------------------------------------- addresses in octets

void Check_Upper_Addresses(TRuleScope& scope) {
  const int rows = std::min(scope.Rows->Ylem_kanal->Rows(), Max_Upper_Channels);
  for (int row = 0; row < rows; ++row) {
    TUpperChannelRec& u = Upper_Channels[static_cast<size_t>(row + 1)];
    if (!u.In_Use || (u.Protocol != TUpperProtocol::Iec && u.Protocol != TUpperProtocol::Iec_Tcp_Ip)) continue;
    const std::string who = "upper channel " + std::to_string(u.Number);
    struct Address {
      const char* Column;
      int64_t Value;
      int Octets;
      const char* What;
      const char* Fix;
    };
    const Address addresses[] = {
        {"ASDU_AADR", u.ASDU_Addr, u.ASDU_Addr_Len, "common address", "the control centre's common address"},
        {"LINK_AADR", u.Link_Addr, u.Protocol == TUpperProtocol::Iec ? u.Link_Addr_Len : 0, "link address",
         "the link address the control centre polls"}};
    for (const Address& a : addresses) {
      if (a.Octets < 1 || a.Octets > 3 || Fits(a.Value, a.Octets)) continue;
      Report_Problem(Row_Of("Ylem_kanal", row) + " column " + a.Column + ": " +
                     Beyond_Octets(a.Value, a.Octets, a.What, who, "go out") + ": " + who +
                     " is not served; write " + a.Fix + ", 0 to " + std::to_string(Largest_Address(a.Octets)));
      u.In_Use = 0;
      break;
    }
  }
}

bool Iec_Station_Channel(const TChannelRec& ch) {
  return std::ranges::find(Iec_Master_Protocols, ch.Protocol) != Iec_Master_Protocols.end();
}

// The octets an IEC station's addresses are polled with; 0 where the
// row's length is none the master takes (said with the length).
int Common_Address_Octets(const TControllerRec& ctl) {
  if (Is_104(ctl)) return 2;
  return ctl.ASDU_Addr_Len >= 1 && ctl.ASDU_Addr_Len <= 3 ? ctl.ASDU_Addr_Len : 0;
}
int Link_Address_Octets(const TControllerRec& ctl) {
  if (Is_104(ctl)) return 0;
  return ctl.Link_Addr_Len >= 1 && ctl.Link_Addr_Len <= 2 ? ctl.Link_Addr_Len : 0;
}

template <class Each>
void For_Each_Loaded_Controller(const TLoadedRows& rows, Each each) {
  const int channels = std::min(rows.Kanal->Rows(), Max_Channels);
  for (int i = 1; i <= channels; ++i) {
    TChannelRec& ch = Channels[static_cast<size_t>(i)];
    for (int j = 1; j <= Controller_Slot_Count(ch); ++j) {
      const int row = rows.Controller_Row[static_cast<size_t>(i)][static_cast<size_t>(j)];
      if (row >= 0) each(ch, ch.Controllers[static_cast<size_t>(j)], row);
    }
  }
}

void Check_Station_Addresses(TRuleScope& scope) {
  For_Each_Loaded_Controller(*scope.Rows, [](TChannelRec& ch, TControllerRec& ctl, int row) {
    if (!ctl.In_Use || !Iec_Station_Channel(ch)) return;
    const std::string who = "controller " + std::to_string(ctl.Number);
    const std::pair<const char*, int> addresses[] = {{"ASDU_AADR", Common_Address_Octets(ctl)},
                                                     {"LINK_AADR", Link_Address_Octets(ctl)}};
    for (const auto& [column, octets] : addresses) {
      const bool common = std::string_view(column) == "ASDU_AADR";
      const int64_t value = common ? ctl.ASDU_Addr : ctl.Link_Addr;
      if (octets == 0 || Fits(value, octets)) continue;
      Report_Problem(Row_Of("Kontr", row) + " column " + column + ": " +
                     Beyond_Octets(value, octets, common ? "common address" : "link address", who, "be asked") +
                     ": " + who + " is not polled, and its objects get no value; write the station's " +
                     (common ? "common" : "link") + " address, 0 to " + std::to_string(Largest_Address(octets)));
      ctl.In_Use = 0;
      return;
    }
  });
}

// The station address of a DNP3, Modbus or Sarvo device, as its master
// sends it: a DNP3 outstation's in 2 octets, of which 65520 to 65535 are
// kept for broadcasts; a Modbus unit identifier in 1 (0 and 248 to 255
// stay: gateways and TCP devices answer at them); a Sarvo RTU's as
// LINK_AADR - 1 in 1.
// DNP3 keeps 0xFFF0 to 0xFFFF for broadcasts and the like: the master
// polls none of them.
constexpr int64_t Last_Dnp3_Outstation_Address = 0xFFEF;

struct TLowerStation {
  const char* What;
  int64_t Lowest;
  int64_t Highest;
  int64_t (*Polled_As)(int64_t);  // the LINK_AADR that the octets sent name
};

std::optional<TLowerStation> Lower_Station(TChannelProtocol p) {
  if (p == TChannelProtocol::Dnp)
    return TLowerStation{"DNP3 outstation address", 0, Last_Dnp3_Outstation_Address,
                         [](int64_t a) { return a & 0xFFFF; }};
  if (std::ranges::find(Modbus_Protocols, p) != Modbus_Protocols.end())
    return TLowerStation{"Modbus unit identifier", 0, 255, [](int64_t a) { return a & 0xFF; }};
  if (p == TChannelProtocol::Sarvo)
    return TLowerStation{"Sarvo station address", 1, 256, [](int64_t a) { return ((a - 1) & 0xFF) + 1; }};
  return std::nullopt;
}

// Cut to the octets it is sent in, the address would poll another
// station, and that station's answers would go into this one's objects.
void Check_Lower_Station_Addresses(TRuleScope& scope) {
  For_Each_Loaded_Controller(*scope.Rows, [](TChannelRec& ch, TControllerRec& ctl, int row) {
    const auto station = Lower_Station(ch.Protocol);
    if (!ch.In_Use || !ctl.In_Use || !station) return;
    const int64_t address = ctl.Link_Addr;
    if (address >= station->Lowest && address <= station->Highest) return;
    const int64_t polled = station->Polled_As(address);
    const bool other = polled >= station->Lowest && polled <= station->Highest;
    const std::string who = "controller " + std::to_string(ctl.Number);
    const std::string range = std::to_string(station->Lowest) + " to " + std::to_string(station->Highest);
    Report_Problem(Row_Of("Kontr", row) + " column LINK_AADR: " + std::to_string(address) + " is no " + station->What +
                   " of " + who + " (" + range + (other ? "; it would be asked as " + std::to_string(polled) : "") +
                   "): " + who + " is not polled, and its objects get no value; write the device's address, " + range);
    ctl.In_Use = 0;
  });
}

// ------------------------------------------------------- one row a number

// Rows name each other by number: a second row of one number is never
// named, since the rows that name it find the first. The later row is
// left out, so that it does not run as a line or station of its own
// that nothing feeds or reads.
void Check_One_Row_Per_Number(TRuleScope& scope) {
  const TLoadedRows& rows = *scope.Rows;
  const auto numbered = [](const TableRows& r, std::string_view column, int row) {
    const int col = r.Table().Column(column);
    return r.Is_Null(row, col) ? std::nullopt : r.Number(row, col);
  };
  std::map<double, int> uppers;
  for (int row = 0; row < std::min(rows.Ylem_kanal->Rows(), Max_Upper_Channels); ++row) {
    TUpperChannelRec& u = Upper_Channels[static_cast<size_t>(row + 1)];
    const auto number = numbered(*rows.Ylem_kanal, "KANAL", row);
    if (!u.In_Use || !number) continue;
    const auto [it, first] = uppers.try_emplace(*number, row);
    if (first) continue;
    Report_Problem(Row_Of("Ylem_kanal", row) + " column KANAL: " + std::to_string(u.Number) + " is the number of row " +
                   std::to_string(it->second + 1) + " too: objects name the first, and upper channel " +
                   std::to_string(u.Number) + " of row " + std::to_string(row + 1) +
                   " is not served; give each upper channel its own KANAL");
    u.In_Use = 0;
  }
  std::map<double, int> channels;
  for (int row = 0; row < std::min(rows.Kanal->Rows(), Max_Channels); ++row) {
    TChannelRec& ch = Channels[static_cast<size_t>(row + 1)];
    const auto number = numbered(*rows.Kanal, "KANAL", row);
    if (!number) continue;
    const auto [it, first] = channels.try_emplace(*number, row);
    if (first || !ch.In_Use || ch.Protocol == TChannelProtocol::None) continue;
    Report_Problem(Row_Of("Kanal", row) + " column KANAL: " + std::to_string(ch.Number) + " is the number of row " +
                   std::to_string(it->second + 1) + " too: controllers name the first, and channel " +
                   std::to_string(ch.Number) + " of row " + std::to_string(row + 1) +
                   " is not polled; give each channel its own KANAL");
    ch.In_Use = 0;
  }
  std::map<int16_t, int> controllers;
  For_Each_Loaded_Controller(rows, [&](TChannelRec&, TControllerRec& ctl, int row) {
    if (!numbered(*rows.Kontr, "KONTR", row)) return;
    const auto [it, first] = controllers.try_emplace(ctl.Number, row);
    if (first || !ctl.In_Use) return;
    Report_Problem(Row_Of("Kontr", row) + " column KONTR: " + std::to_string(ctl.Number) + " is the number of row " +
                   std::to_string(it->second + 1) + " too: objects name the first, and controller " +
                   std::to_string(ctl.Number) + " of row " + std::to_string(row + 1) +
                   " is not polled; give each controller its own KONTR");
    ctl.In_Use = 0;
  });
}

// ------------------------------------------------- one station an address

// The address rules before this one leave out every station whose
// address its octets cannot hold: the addresses compared here are the
// ones the stations are asked at.
void Check_One_Station_Per_Address(TRuleScope& scope) {
  const TLoadedRows& rows = *scope.Rows;
  std::map<std::pair<const TChannelRec*, std::pair<int64_t, int64_t>>, std::pair<int, int16_t>> taken;
  For_Each_Loaded_Controller(rows, [&](TChannelRec& ch, TControllerRec& ctl, int row) {
    if (!ch.In_Use || !ctl.In_Use) return;
    const bool iec = Iec_Station_Channel(ch);
    const bool addressed_by_link = ch.Protocol == TChannelProtocol::Dnp ||
                                   std::ranges::find(Modbus_Protocols, ch.Protocol) != Modbus_Protocols.end();
    if (!iec && !addressed_by_link) return;
    // A row that leaves its address empty is one no site of more than one
    // station has: it names no station to tell apart.
    const TableRows& kontr = *rows.Kontr;
    if (kontr.Is_Null(row, kontr.Table().Column(iec ? "ASDU_AADR" : "LINK_AADR"))) return;
    const int64_t common = iec ? ctl.ASDU_Addr : 0;
    const auto [it, first] = taken.try_emplace({&ch, {ctl.Link_Addr, common}}, row, ctl.Number);
    if (first) return;
    const std::string earlier =
        "row " + std::to_string(it->second.first + 1) + " (KONTR " + std::to_string(it->second.second) + ")";
    const std::string channel = "channel " + std::to_string(ch.Number);
    const std::string outcome = ": controller " + std::to_string(ctl.Number) + " is not polled, and its objects get no value; ";
    if (iec)
      Report_Problem(Row_Of("Kontr", row) + " column ASDU_AADR: " + std::to_string(common) +
                     (Link_Address_Octets(ctl) > 0 ? ", with LINK_AADR " + std::to_string(ctl.Link_Addr) + "," : "") +
                     " is the address of " + earlier + " on " + channel + " too" + outcome +
                     "give each station of a link its own common address");
    else
      Report_Problem(Row_Of("Kontr", row) + " column LINK_AADR: " + std::to_string(ctl.Link_Addr) +
                     " is the address of " + earlier + " on " + channel + " too" + outcome +
                     "give each device of a line its own LINK_AADR");
    ctl.In_Use = 0;
  });
}

// --------------------------------------------------- one line a COM port

// The lower channels that open a COM port of this machine: direct lines
// and lines of a dial-up modem. A GPRS channel's station calls in over TCP.
bool Opens_Com_Port(TChannelProtocol p) {
  switch (p) {
    case TChannelProtocol::Iec: case TChannelProtocol::Iec_Bal_D: case TChannelProtocol::Sarvo:
    case TChannelProtocol::Iec_Cour: case TChannelProtocol::Dnp: case TChannelProtocol::Modbus:
    case TChannelProtocol::Meter_62056_21:
      return true;
    default: return false;
  }
}

struct TComLine {
  std::string Table;  // "Kanal", "Ylem_kanal"
  int Row = 0;
  std::string Name;   // "channel 2", "upper channel 1", "the mimic board's line"
  uint16_t Port = 0;
  bool Modem = false;  // dial-up channels share their modem's port by design
  bool Upper = false;
  size_t Index = 0;
};

std::vector<TComLine> Com_Lines(const TLoadedRows& rows) {
  std::vector<TComLine> lines;
  const int uppers = std::min(rows.Ylem_kanal->Rows(), Max_Upper_Channels);
  for (int row = 0; row < uppers; ++row) {
    const TUpperChannelRec& u = Upper_Channels[static_cast<size_t>(row + 1)];
    if (u.In_Use && (u.Protocol == TUpperProtocol::Iec || u.Protocol == TUpperProtocol::Sarvo) && u.Port != 0)
      lines.push_back({"Ylem_kanal", row, "upper channel " + std::to_string(u.Number), u.Port, false, true,
                       static_cast<size_t>(row + 1)});
  }
  const int channels = std::min(rows.Kanal->Rows(), Max_Channels);
  for (int row = 0; row < channels; ++row) {
    const size_t i = static_cast<size_t>(row + 1);
    const TChannelRec& ch = Channels[i];
    std::string name = "channel " + std::to_string(ch.Number);
    for (int b = 1; b <= Board_Count; ++b)
      if (Board_Ports[static_cast<size_t>(b)].In_Use && Board_Ports[static_cast<size_t>(b)].Channel == i)
        name = b == 1 ? "the mimic board's line" : "the numeric board's line";
    const bool board = name.front() == 't';
    if ((ch.In_Use && Opens_Com_Port(ch.Protocol)) || board)
      if (ch.Port != 0) lines.push_back({"Kanal", row, name, ch.Port, !ch.Phone.empty() && !board, false, i});
  }
  return lines;
}

// The channels the last load left out for their port.
std::vector<size_t> g_left_out_channels;

// The later line on a port is left out: an upper channel is not served, a
// lower channel is not started and its stations show lost, so that their
// points go to the control centres as such instead of waiting for ever.
std::string Leave_Line_Out(const TComLine& line) {
  if (line.Upper) {
    Upper_Channels[line.Index].In_Use = 0;
    return line.Name + " is not served";
  }
  for (int b = 1; b <= Board_Count; ++b)
    if (Board_Ports[static_cast<size_t>(b)].Channel == line.Index) Board_Ports[static_cast<size_t>(b)].In_Use = 0;
  TChannelRec& ch = Channels[line.Index];
  if (ch.Protocol == TChannelProtocol::None) return line.Name + " is not started";
  ch.In_Use = 0;
  g_left_out_channels.push_back(line.Index);
  for (int j = 1; j <= Controller_Slot_Count(ch); ++j) {
    TControllerRec& ctl = ch.Controllers[static_cast<size_t>(j)];
    if (ctl.In_Use) ctl.State = State_Failed;
  }
  return line.Name + " is not started, and its stations are marked lost";
}

// The UPS line is opened as the program starts, before the tables are
// read, and holds its port as every line does (opened exclusive): a line
// of the tables on that port would find it taken at every try.
std::optional<TComLine> Ups_Line() {
  const int port = std::abs(static_cast<int16_t>(Settings.shutdown_port));
  if (port == 0) return std::nullopt;
  return TComLine{"", -1, "the UPS line", static_cast<uint16_t>(port), false, false, 0};
}

std::string Line_Of(const TComLine& line) {
  if (line.Row < 0) return "the UPS (shutdown_port of Vnk.conf, opened first at start)";
  return Row_Of(line.Table, line.Row) + " (" + line.Name + ")";
}

void Check_One_Line_Per_Com_Port(TRuleScope& scope) {
  g_left_out_channels.clear();
  const std::vector<TComLine> lines = Com_Lines(*scope.Rows);
  const std::optional<TComLine> ups = Ups_Line();
  std::vector<const TComLine*> kept;
  if (ups) kept.push_back(&*ups);
  for (const TComLine& line : lines) {
    const auto holder = std::ranges::find_if(
        kept, [&](const TComLine* k) { return k->Port == line.Port && !(k->Modem && line.Modem); });
    if (holder == kept.end()) {
      kept.push_back(&line);
      continue;
    }
    const TComLine& first = **holder;
    Report_Problem(Row_Of(line.Table, line.Row) + " column PORT: COM port " + std::to_string(line.Port) +
                   " is the line of " + Line_Of(first) + " too: " +
                   Leave_Line_Out(line) + "; give each line its own PORT");
  }
}

// ------------------------------------------------------------ line speed

std::string Speeds_Taken() {
  std::string list;
  for (int i = 1; i <= Speed_Count; ++i)
    list += (i == 1 ? "" : i == Speed_Count ? " or " : ", ") + std::to_string(Baud_Table[static_cast<size_t>(i)]);
  return list;
}

void Check_Line_Speeds(TRuleScope& scope) {
  for (const TComLine& line : Com_Lines(*scope.Rows)) {
    const uint8_t index = line.Upper ? Upper_Channels[line.Index].Baud_Index : Channels[line.Index].Baud_Index;
    if (index != 0) continue;
    const TableRows& rows = line.Upper ? *scope.Rows->Ylem_kanal : *scope.Rows->Kanal;
    const int col = rows.Table().Column("KIIRUS");
    const std::optional<double> written = rows.Number(line.Row, col);
    if (!written) continue;
    Report_Problem(Row_Of(line.Table, line.Row) + " column KIIRUS: " + std::to_string(static_cast<int64_t>(*written)) +
                   " is no speed the program can set (it takes " + Speeds_Taken() + "): COM port " +
                   std::to_string(line.Port) + " of " + line.Name + " keeps the speed it has; write the speed of the line");
  }
}

// ---------------------------------------------------------- server ports

bool Iec104_Server_Listens() {
  for (int k = 1; k <= Max_Upper_Channels; ++k) {
    const TUpperChannelRec& u = Upper_Channels[static_cast<size_t>(k)];
    if (u.In_Use && u.Protocol == TUpperProtocol::Iec_Tcp_Ip && u.Prot_Ver == 104) return true;
  }
  return false;
}

bool Gprs_Server_Listens() {
  for (int i = 1; i <= Max_Channels; ++i) {
    const TChannelRec& ch = Channels[static_cast<size_t>(i)];
    const TChannelProtocol p = ch.Protocol;
    if (ch.In_Use && (p == TChannelProtocol::Iec_Gprs || p == TChannelProtocol::Iec_Gprs_B ||
                      p == TChannelProtocol::Iec_Gprs_4 || p == TChannelProtocol::Meter_62056_21_G))
      return true;
  }
  return false;
}

void Check_One_Server_Per_Port(TRuleScope&) {
  if (Settings.gprs_port != Settings.iec104_server_port || !Iec104_Server_Listens() || !Gprs_Server_Listens()) return;
  Report_Problem((Settings_Folder() / "Vnk.conf").string() + ": gprs_port " + std::to_string(Settings.gprs_port) +
                 " is the port of 104_server_port too: the GPRS registration server and the IEC 104 server cannot "
                 "both listen on it, and the one that comes second tries again every 5 s; give gprs_port a port of "
                 "its own");
}

// ------------------------------------------------------------- time zone

void Check_Time_Zone(TRuleScope&) {
  const char* tz = std::getenv("TZ");
  const char* dir = std::getenv("TZDIR");
  const std::string zoneinfo = dir && *dir ? dir : "/usr/share/zoneinfo";
  if (!tz || Time_Zone_Exists(tz, zoneinfo)) return;
  Report_Problem("TZ=" + std::string(tz) + " names no time zone of this system (" + zoneinfo +
                 " has no such zone): the program's local time is UTC; set TZ to a zone of " + zoneinfo +
                 ", such as Europe/Tallinn, or leave it unset for the system's zone (/etc/localtime)");
}

// ------------------------------------------------------ upper addresses

std::string Object_Row(const TObjectRec& o) {
  return "table Objektid row " + std::to_string(o.Index) + " (MOOTMISE_ID " + std::to_string(o.Id) + ")";
}

// The IEC upper channels in use, each number once.
std::vector<const TUpperChannelRec*> Iec_Upper_Channels() {
  std::vector<const TUpperChannelRec*> channels;
  for (int k = 1; k <= Max_Upper_Channels; ++k) {
    const TUpperChannelRec& u = Upper_Channels[static_cast<size_t>(k)];
    if (!u.In_Use || !Is_Iec_Upper_Channel(u)) continue;
    if (std::ranges::none_of(channels, [&](const TUpperChannelRec* c) { return c->Number == u.Number; }))
      channels.push_back(&u);
  }
  return channels;
}

// An object address cut to its octets is another point's: the object is
// taken off the channel (its YT_KONTR_n cleared in the image; the table
// keeps it).
void Check_Upper_Object_Addresses(TRuleScope& scope) {
  CappedLog beyond("table Objektid: upper addresses beyond their octets", Report_Problem);
  for (const TUpperChannelRec* u : Iec_Upper_Channels()) {
    const int octets = std::clamp<int>(u->IOA_Len, 1, 3);
    const std::string who = "upper channel " + std::to_string(u->Number);
    for (TObjectRec& o : scope.Objects) {
      // An object routed to Sarvo goes up as a Sarvo point, its YT_KONTR_1
      // a Sarvo address.
      if (Routed_To_Sarvo(o.Routing) || !Upper_Channel_Retransmits(o, u->Number) || Fits(o.Upper_Address, octets))
        continue;
      beyond.Line(Object_Row(o) + " column YT_OBJ: " +
                  Beyond_Octets(o.Upper_Address, octets, "information object address", who,
                                "reach its control centre") +
                  ": " + who + " does not pass the object on; give it a YT_OBJ of 0 to " +
                  std::to_string(Largest_Address(octets)));
      for (int k = 1; k <= Upper_Controller_Count; ++k) {
        int16_t& slot = o.Upper_Controllers[static_cast<size_t>(k)];
        if ((k == 1 ? static_cast<uint8_t>(slot) == u->Number : slot == u->Number)) slot = 0;
      }
    }
  }
  beyond.Close();
}

// The objects a command is given to, on some channel or other.
bool Commanded(TObjectType t) {
  return Is_Command_Type(t) || t == TObjectType::AO || t == TObjectType::AO_SE || t == TObjectType::AO_BOS;
}

// A station's point is found by the address it sends, which its octets
// hold: an AT_OBJ beyond them is no point of the station, and its object
// would wait for a value for ever.
void Check_Station_Object_Addresses(TRuleScope& scope) {
  std::map<int16_t, const TControllerRec*> stations;
  for (int i = 1; i <= Max_Channels; ++i) {
    const TChannelRec& ch = Channels[static_cast<size_t>(i)];
    if (!ch.In_Use || !Iec_Station_Channel(ch)) continue;
    for (int j = 1; j <= Controller_Slot_Count(ch); ++j) {
      const TControllerRec& ctl = ch.Controllers[static_cast<size_t>(j)];
      if (ctl.In_Use && !Is_103(ctl)) stations.try_emplace(ctl.Number, &ctl);
    }
  }
  CappedLog beyond("table Objektid: station addresses beyond their octets", Report_Problem);
  for (const TObjectRec& o : scope.Objects) {
    if (!Fed_By_Iec_Station(o.Routing)) continue;
    const auto found = stations.find(o.Source_Controller);
    if (found == stations.end()) continue;
    const int octets = Is_104(*found->second) ? 3 : std::clamp<int>(found->second->IOA_Len, 1, 3);
    if (Fits(o.Source_Address, octets)) continue;
    beyond.Line(Object_Row(o) + " column AT_OBJ: " + std::to_string(o.Source_Address) + " does not fit the " +
                Octets(octets) + " of information object address of controller " + std::to_string(o.Source_Controller) +
                " (0 to " + std::to_string(Largest_Address(octets)) +
                "): no value of the station reaches the object, and it stays not topical" +
                (Commanded(o.Object_Type) ? ", and every command to it is refused" : "") +
                "; give it the address the station sends the point at");
  }
  beyond.Close();
}

// A DNP3 point index and a Modbus register go out in 2 octets, a Sarvo
// command's point in the 7 bits beside its ON bit: a value comes only at
// an index the outstation sends, and a command beyond the field would go,
// cut to it, to another point or register; the command is refused
// (Fit_Command), and the load names the row. Modbus objects that are read
// are held to the polling plans where the objects are read.
std::string Lower_Object_Line(const TObjectRec& o, const TChannelRec& ch, const TControllerRec& ctl) {
  const bool dnp = ch.Protocol == TChannelProtocol::Dnp;
  const bool sarvo = ch.Protocol == TChannelProtocol::Sarvo;
  const bool commanded = Commanded(o.Object_Type);
  const auto sent = Command_Wire_Addresses(ch.Protocol, ctl, o);
  const int64_t lowest = o.Source_Address - sent->Lowest;
  const int64_t highest = sent->Largest - (sent->Highest - o.Source_Address);
  const std::string what = dnp ? "point index" : sarvo ? "command point" : "register address";
  std::string line = Object_Row(o) + " column AT_OBJ: " + std::to_string(o.Source_Address) + " does not fit the " +
                     (sarvo ? "7 bits" : "2 octets") + " of " + (dnp ? "DNP3 " : sarvo ? "Sarvo " : "Modbus ") + what +
                     " of controller " + std::to_string(ctl.Number) + " (AT_OBJ " + std::to_string(lowest) + " to " +
                     std::to_string(highest);
  const int64_t beyond = sent->Lowest < 0 || sent->Lowest > sent->Largest ? sent->Lowest : sent->Highest;
  if (commanded)
    line += "; a command would go to " +
            (sarvo ? std::string("another point") : what + " " + std::to_string(beyond & sent->Largest));
  line += "): ";
  if (dnp && !commanded) return line + "no value of the outstation reaches the object, and it stays not topical; give it "
                                       "the index the outstation sends the point at";
  return line + "every command to the object is refused; give it the " +
         (dnp ? "index of the outstation's point" : sarvo ? "point of the RTU" : "register of the device");
}

void Check_Lower_Object_Addresses(TRuleScope& scope) {
  std::map<int16_t, std::pair<const TChannelRec*, const TControllerRec*>> stations;
  for (int i = 1; i <= Max_Channels; ++i) {
    const TChannelRec& ch = Channels[static_cast<size_t>(i)];
    const TChannelProtocol p = ch.Protocol;
    const bool modbus = std::ranges::find(Modbus_Protocols, p) != Modbus_Protocols.end();
    if (!ch.In_Use || (p != TChannelProtocol::Dnp && p != TChannelProtocol::Sarvo && !modbus)) continue;
    for (int j = 1; j <= Controller_Slot_Count(ch); ++j) {
      const TControllerRec& ctl = ch.Controllers[static_cast<size_t>(j)];
      if (ctl.In_Use) stations.try_emplace(ctl.Number, &ch, &ctl);
    }
  }
  CappedLog beyond("table Objektid: DNP3, Modbus and Sarvo addresses beyond their octets", Report_Problem);
  for (const TObjectRec& o : scope.Objects) {
    const auto found = stations.find(o.Source_Controller);
    if (found == stations.end()) continue;
    const auto [ch, ctl] = found->second;
    const bool dnp_point = ch->Protocol == TChannelProtocol::Dnp &&
                           (o.Routing == TRoutingCode::Dnp_To_Iec || o.Routing == TRoutingCode::Dnp_To_Svx);
    if (!dnp_point && !Commanded(o.Object_Type)) continue;
    if (Command_Address_Fits(ch->Protocol, *ctl, o)) continue;
    beyond.Line(Lower_Object_Line(o, *ch, *ctl));
  }
  beyond.Close();
}

// A control centre knows a point by its address as sent: two objects one
// IEC upper channel passes on under one address reach it as one point
// with two values (its interrogation carries the address twice), and its
// command at that address reaches only one of them. Both objects stay
// loaded; the line names their rows.
void Check_One_Object_Per_Upper_Address(TRuleScope& scope) {
  CappedLog shared("table Objektid: upper addresses given to more than one object", Report_Problem);
  for (const TUpperChannelRec* u : Iec_Upper_Channels()) {
    const int octets = std::clamp<int>(u->IOA_Len, 1, 3);
    std::map<int64_t, std::vector<const TObjectRec*>> by_address;
    for (const TObjectRec& o : scope.Objects)
      if (Upper_Channel_Retransmits(o, u->Number)) by_address[As_Sent(o.Upper_Address, octets)].push_back(&o);
    for (const auto& [address, sharing] : by_address) {
      if (sharing.size() < 2) continue;
      std::string rows;
      for (size_t i = 0; i < sharing.size(); ++i)
        rows += std::string(i == 0 ? "" : i + 1 == sharing.size() ? " and " : ", ") + std::to_string(sharing[i]->Index) +
                " (MOOTMISE_ID " + std::to_string(sharing[i]->Id) + ")";
      const bool two = sharing.size() == 2;
      shared.Line("table Objektid rows " + rows + ": YT_OBJ " + std::to_string(address) + " " +
                  (two ? std::string("twice") : std::to_string(sharing.size()) + " times") + " on upper channel " +
                  std::to_string(u->Number) + ": its control centre gets " + (two ? "both" : "all") +
                  " at one address; give each object its own YT_OBJ");
    }
  }
  shared.Close();
}

constexpr TSiteRule Rules[] = {
    {"Ylem_kanal.KANAL, Kanal.KANAL, Kontr.KONTR", "one row per number in each table",
     "the later row is not served or polled: the rows that name the number find the first", TRuleStage::Channels,
     Check_One_Row_Per_Number},
    {"Kontr.KANAL", "names a channel of Kanal (`Kanal.KANAL`)",
     "the controller is not loaded, and its objects get no value", TRuleStage::Row_Read},
    {"Ylem_kanal.ASDU_AADR, Ylem_kanal.LINK_AADR",
     "an IEC upper channel's common address fits its `ASDU_AADR_PIKKUS` octets (2 on IEC 104), an IEC 101 upper "
     "channel's link address its `LINK_AADR_PIKKUS` octets",
     "the upper channel is not served (cut to its octets, the address would be another centre's)", TRuleStage::Channels,
     Check_Upper_Addresses},
    {"Kontr.ASDU_AADR, Kontr.LINK_AADR",
     "an IEC station's common address fits its `ASDU_AADR_PIKKUS` octets (2 on IEC 104), its link address its "
     "`LINK_AADR_PIKKUS` octets",
     "the controller is not polled (cut to its octets, the address would be another station's), and its objects get "
     "no value",
     TRuleStage::Channels, Check_Station_Addresses},
    {"Kontr.LINK_AADR",
     "a DNP3 outstation's address is 0 to 65519 (2 octets, 65520 on kept for broadcasts), a Modbus device's unit "
     "identifier 0 to 255 (1 octet), a Sarvo RTU's address 1 to 256 (sent as `LINK_AADR` - 1 in 1 octet)",
     "the controller is not polled (cut to its octets, the address would be another station's), and its objects get "
     "no value",
     TRuleStage::Channels, Check_Lower_Station_Addresses},
    {"Kontr.ASDU_AADR, Kontr.LINK_AADR",
     "one controller in use per station of a channel: per link address and common address on an IEC channel, per "
     "`LINK_AADR` on a DNP3 or Modbus channel",
     "the later row's controller is not polled, and its objects get no value", TRuleStage::Channels,
     Check_One_Station_Per_Address},
    {"Kontr.PROT_VER",
     "a version the channel's protocol speaks: on `iec_tcp_ip`, `iec_b_tcp` and `iec_gprs_4` 104, 106 or 101 (IEC "
     "101 over TCP); 105 on no IEC channel",
     "105 is polled as IEC 104 over TCP and as IEC 101 on a serial line, any other number (0, an empty cell) over "
     "TCP as IEC 101 over TCP, as always: write the version",
     TRuleStage::Row_Read},
    {"Kanal.PORT, Ylem_kanal.PORT",
     "one line in use per COM port, lower and upper channels, the boards' lines and the UPS line (Vnk.conf "
     "`shutdown_port`, negative or not) together (dial-up channels share their modem's port)",
     "the later row's line is not opened (the UPS line, opened at start, keeps its port): an upper channel is not "
     "served, a channel is not started and its stations are marked lost",
     TRuleStage::Channels, Check_One_Line_Per_Com_Port},
    {"Kanal.KIIRUS, Ylem_kanal.KIIRUS", "a line speed the program can set: 110, 200, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200",
     "the COM port keeps the speed it has", TRuleStage::Channels, Check_Line_Speeds},
    {"Vnk.conf gprs_port", "another TCP port than `104_server_port` where both servers listen",
     "the server that comes second tries again every 5 s", TRuleStage::Channels, Check_One_Server_Per_Port},
    {"TZ", "the program's environment names a time zone of this system (or none: the system's zone)",
     "the program's local time is UTC (see Local time)", TRuleStage::Channels, Check_Time_Zone},
    {"Objektid.AT_KONTR, Objektid.YT_KONTR_1 to YT_KONTR_5",
     "name a controller of Kontr and upper channels of Ylem_kanal", "the object gets no value from it, or goes to "
     "no control centre by it", TRuleStage::Row_Read},
    {"Objektid.YT_OBJ",
     "fits the octets of information object address of each IEC upper channel that passes the object on "
     "(`INF_OBJ_AADR_PIKKUS`, 3 on IEC 104)",
     "that upper channel does not pass the object on (cut to its octets, the address would be another point's)",
     TRuleStage::Objects, Check_Upper_Object_Addresses},
    {"Objektid.AT_OBJ",
     "of an object an IEC station feeds, fits the station's octets of information object address "
     "(`Kontr.INF_OBJ_AADR_PIKKUS`, 3 on IEC 104)",
     "the object stays not topical, and every command to it is refused (cut to its octets, the command would reach "
     "another point)",
     TRuleStage::Objects, Check_Station_Object_Addresses},
    {"Objektid.AT_OBJ",
     "of an object a DNP3 outstation feeds, or of a command object of a DNP3 or Modbus device, fits the 2 octets of "
     "point index or register address it is sent in (0 to 65535; a Modbus set point goes to `AT_OBJ` - 1 but on "
     "variants 11 and 12, and Modbus variant 3 and DNP3 version 2 switch ON at `AT_OBJ` + 1); of a Sarvo RTU's command object, the 7 bits "
     "beside the ON bit (0 to 126, to 127 from kind 80 on)",
     "the object stays not topical, and every command to it is refused (cut to its octets, the command would reach "
     "another point)",
     TRuleStage::Objects, Check_Lower_Object_Addresses},
    {"Objektid.YT_OBJ", "one object per address (as sent) on an IEC upper channel",
     "both objects stay: the engineer decides which address each gets", TRuleStage::Objects, Check_One_Object_Per_Upper_Address},
    {"Objektid.YT_JUHT_KANAL", "an upper channel that passes the object on (or 0, 254, 255)",
     "every command to the object is refused", TRuleStage::Row_Read},
    {"Objektid.MOOTMISE_ID", "one row per id", "the later row is left out, so that values written back stay in "
     "their own rows", TRuleStage::Row_Read},
};

}  // namespace

std::span<const TSiteRule> Site_Rules() { return Rules; }

void Show_Left_Out_Stations_Failed() {
  const auto named = [](const std::string& what, int number, std::string_view comment) {
    return what + " " + std::to_string(number) + (comment.empty() ? "" : " (" + std::string(comment) + ")");
  };
  for (const size_t i : g_left_out_channels) {
    const TChannelRec& ch = Channels[i];
    bool any = false;
    for (int j = 1; j <= Controller_Slot_Count(ch); ++j) {
      const TControllerRec& ctl = ch.Controllers[static_cast<size_t>(j)];
      if (ctl.State.load() != State_Failed) continue;
      any = true;
      WriteLog("Station lost: " + named("controller", ctl.Number, ctl.Comment.str()) + " of " +
               named("channel", ch.Number, ch.Comment.str()));
      if (ctl.Status_Object != 0) Set_Status_Object(ctl.Status_Object, 1);
    }
    if (any && ch.Status_Object != 0) Set_Status_Object(ch.Status_Object, 1);
  }
  g_left_out_channels.clear();
}

void Apply_Site_Rules(TRuleStage stage, TRuleScope scope) {
  for (const TSiteRule& rule : Rules)
    if (rule.Stage == stage && rule.Check) rule.Check(scope);
}

}  // namespace conc
