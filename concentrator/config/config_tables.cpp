#include "concentrator/config/config_tables.h"

#include <algorithm>
#include <cmath>

#include "concentrator/codecs/modbus/modbus_plans.h"
#include "concentrator/config/object_table.h"
#include "concentrator/config/site_rules.h"
#include "concentrator/config/table_rows.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/process_image.h"
#include "concentrator/outputs/event_files.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "platform/file_io.h"
#include "platform/ipv4_text.h"
#include "platform/plain_text.h"

namespace conc {

using platform::ParadoxTable;
using Kind = TableRows::Kind;

namespace {

// KIIRUS: 1 when null; otherwise the last speed index whose rate matches,
// 0 when none does.
uint8_t Baud_Index_Of(const TableRows& r, int row, int col) {
  const auto v = r.Number(row, col);
  if (!v) return 1;
  uint8_t index = 0;
  for (int i = 1; i <= Speed_Count; ++i)
    if (static_cast<double>(Baud_Table[static_cast<size_t>(i)]) == *v) index = static_cast<uint8_t>(i);
  return index;
}

// PAARSUS: parity from its first character, and a digit 1..9 as the
// redundancy group (0: none).
struct ParityAndGroup {
  uint8_t parity = 0;
  uint8_t group = 0;
};
ParityAndGroup Parity_Of(std::string_view text) {
  const char c = text.empty() ? 'x' : text[0];
  ParityAndGroup p;
  if (c == 'E' || c == 'e') p.parity = 2;
  if (c == 'O' || c == 'o') p.parity = 1;
  if (c >= '1' && c <= '9') p.group = static_cast<uint8_t>(c - '0');
  return p;
}

char First_Char(std::string_view s) { return s.empty() ? '\0' : s[0]; }

// What the loader makes of a parity or line setting that is no word of its
// column: it reads the first character, which may be one; `none` is what
// any other character gives.
std::string First_Character_Outcome(const TColumnWords& words, std::string_view text, std::string_view none) {
  const TKeywordCell first = Read_Keyword(text.substr(0, 1), words);
  if (first.Read == TKeywordCell::Kind::Word || first.Read == TKeywordCell::Kind::Other_Case)
    return "taken as " + first.Text + ", its first character";
  return "taken as " + std::string(none);
}

bool Is_Yes_Word(const TKeywordCell& cell) {
  return cell.Read != TKeywordCell::Kind::Unknown && std::ranges::find(Yes_Words, cell.Text) != std::end(Yes_Words);
}

// The words a row's keyword cells are said against: what a field's
// description takes.
const TColumnWords& Words_Of_Field(std::span<const TTableField> fields, size_t field) { return *fields[field].Load.Words; }

// An address that names a Sarvo address entry (0..48, element 0 being the
// unused one) marks it in use, unblocked and not yet in contact.
void Mark_Sarvo_Address(int64_t address) {
  if (address < 0 || address > Sarvo_Address_Count) return;
  const auto a = static_cast<size_t>(address);
  Sarvo_Address_In_Use[a] = 1;
  Sarvo_Address_Blocked[a] = 0;
  Sarvo_Rtu_State[a] = 255;
}

// IEC 60870-5-104 fixes the common address at 2 octets and the
// information object address at 3: a station or control centre of the
// standard misreads or drops every ASDU of other lengths (a control centre
// closes the connection, and connects again, over and over). On an IEC
// 104 row they are taken so whatever the row says; a row that says
// another length is named, an empty cell is not.
struct TFixed_Length {
  const char* Column;
  int Needed;
  const char* What;
};
constexpr TFixed_Length Iec104_Lengths[] = {{"ASDU_AADR_PIKKUS", 2, "octets of common address"},
                                            {"INF_OBJ_AADR_PIKKUS", 3, "octets of information object address"}};

std::string Number_Text(double v) {
  return std::trunc(v) == v && std::abs(v) < 1e15 ? std::to_string(static_cast<int64_t>(v)) : std::to_string(v);
}

// The length an IEC 104 row takes in `column`; `who` names the row's
// channel or controller in the line.
int Iec104_Length(const TableRows& r, int row, int col, const TFixed_Length& fixed, const std::string& who) {
  const std::optional<double> written = r.Number(row, col);
  if (written && *written != fixed.Needed)
    Report_Problem("table " + r.Table().Name() + " row " + std::to_string(row + 1) + " column " + fixed.Column + ": " +
                   Number_Text(*written) + ", IEC 60870-5-104 fixes " + std::to_string(fixed.Needed) + " (" +
                   fixed.What + "); taken as " + std::to_string(fixed.Needed) + " on " + who);
  return fixed.Needed;
}

// IEC 60870-5-101 takes 1 or 2 octets of common address and 1 to 3 of
// information object address. A row that says another number is named
// with what its channel or controller (`who`) is served or polled with
// then, `used`; an empty cell is not named.
struct TLength_Range {
  const char* Column;
  int Lo;
  int Hi;
  const char* What;
};
constexpr TLength_Range Iec101_Lengths[] = {{"ASDU_AADR_PIKKUS", 1, 2, "octets of common address"},
                                            {"INF_OBJ_AADR_PIKKUS", 1, 3, "octets of information object address"}};

void Say_Iec101_Length(const TableRows& r, int row, int col, const TLength_Range& range, int64_t used,
                       const std::string& who) {
  const std::optional<double> written = r.Number(row, col);
  if (!written || (*written >= range.Lo && *written <= range.Hi)) return;
  Report_Problem("table " + r.Table().Name() + " row " + std::to_string(row + 1) + " column " + range.Column + ": " +
                 Number_Text(*written) + ", IEC 60870-5-101 takes " + std::to_string(range.Lo) +
                 (range.Hi == range.Lo + 1 ? " or " : " to ") + std::to_string(range.Hi) + " (" + range.What + "); " +
                 who + std::to_string(used));
}

// ------------------------------------------------------------ Ylem_kanal

// The bound column of a column each loader reads; a column its table's
// description does not give the loader does not compile.
consteval size_t Upper(std::string_view column) { return Read_Field(table_fields::Ylem_kanal, column); }
consteval size_t Channel(std::string_view column) { return Read_Field(table_fields::Kanal, column); }
consteval size_t Controller(std::string_view column) { return Read_Field(table_fields::Kontr, column); }

bool Bind_Upper(TableRows& r) {
  r.Bind_Described(table_fields::Ylem_kanal);
  return r.Check();
}

// An IEC 104 upper channel is a channel of the server only with a version
// it knows: with any other no server listens for it, and a control centre
// that connects finds nothing.
constexpr const char* Iec104_Upper_Versions = "104, 107 or 108";

// KOMMENTAAR of an IEC 104 upper channel names the control centre it is
// kept for, by the address the centre connects from; a leading * gives it
// to no other centre. A text that is no address names no centre: the
// channel goes to whichever connects first, or, behind a *, to none.
void Say_Upper_Channel_Mistakes(const TUpperChannelRec& u, int64_t version, int row) {
  if (!u.In_Use || u.Protocol != TUpperProtocol::Iec_Tcp_Ip) return;
  const std::string where = "table Ylem_kanal row " + std::to_string(row + 1) + " column ";
  const std::string channel = "upper channel " + std::to_string(u.Number);
  if (u.Prot_Ver != 104) {
    Report_Problem(where + "PROT_VER: " + std::to_string(version) + ", an IEC 104 upper channel (PROTOKOLL iec_tcp_ip) takes " +
                   Iec104_Upper_Versions + "; " + channel + " is not served");
    return;
  }
  const std::string comment = u.Comment.str();
  if (comment.empty()) return;
  const bool reserved = comment.front() == '*';
  if (platform::Parse_Ipv4_Strict(std::string_view(comment).substr(reserved ? 1 : 0))) return;
  Report_Problem(where + "KOMMENTAAR: '" + comment + "' is not an IPv4 address: " +
                 (reserved ? "no control centre is served" : "every control centre is served") + " on " + channel +
                 " (write the address of the control centre it serves, such as 192.168.1.100)");
}

// The line of an upper channel's row: port, speed, in use, parity (and
// the redundancy group), line setting, Sarvo address and points.
void Read_Upper_Line(const TableRows& r, int row, TUpperChannelRec& u, uint8_t& group) {
  u.Number = static_cast<uint8_t>(r.Int(row, r.Column(Upper("KANAL")), 0, U8_Hi));
  u.Port = static_cast<uint16_t>(r.Int(row, r.Column(Upper("PORT")), 0, U16_Hi));
  u.Baud_Index = Baud_Index_Of(r, row, r.Column(Upper("KIIRUS")));
  // Whether the row is in use decides whether its other words are said.
  u.In_Use = Is_Yes_Word(r.Keyword(row, Upper("TOOS_J_E"), [&](std::string_view) {
    return "taken as N: upper channel " + std::to_string(u.Number) + " is not used";
  })) ? 1 : 0;
  const bool say = u.In_Use != 0;
  const auto parity = r.Keyword(row, Upper("PAARSUS"), [](std::string_view text) {
    return First_Character_Outcome(Words_Of_Field(table_fields::Ylem_kanal, Upper("PAARSUS")), text, "N, no parity");
  }, {}, say);
  const auto pg = Parity_Of(parity.Text);
  u.Parity = pg.parity;
  group = pg.group;
  const auto line = r.Keyword(row, Upper("DUPLEX_D_P"), [](std::string_view text) {
    return First_Character_Outcome(Words_Of_Field(table_fields::Ylem_kanal, Upper("DUPLEX_D_P")), text,
                                   "D, a duplex line");
  }, {}, say);
  const char d = First_Char(line.Text);
  u.Radio = (d == 'P' || d == 'p' || d == 'H' || d == 'h') ? 1 : 0;
  u.Duplex_I = (d == 'I' || d == 'i') ? 1 : 0;
  const int64_t sarvo = r.Int(row, r.Column(Upper("SARVO_AADR")), 0, U8_Hi);
  u.Sarvo_Address = static_cast<uint8_t>(sarvo);
  Mark_Sarvo_Address(sarvo);
  u.Control_Point = static_cast<uint8_t>(r.Int(row, r.Column(Upper("JUHTIM_TS")), 0, U8_Hi));
  u.Control_Command_Point = static_cast<uint8_t>(r.Int(row, r.Column(Upper("JUHTIM_TJ")), 0, U8_Hi));
  u.Status_Point = static_cast<uint8_t>(r.Int(row, r.Column(Upper("OLEKU_TS")), 0, U8_Hi));
}

// The address lengths an IEC upper channel sends with: IEC 104 fixes them,
// IEC 101 takes them within the standard's.
void Apply_Upper_Lengths(const TableRows& r, int row, TUpperChannelRec& u) {
  const bool say = u.In_Use != 0;
  if (u.Prot_Ver == 104) {
    u.Link_Addr = 1;
    u.Link_Addr_Len = 1;
    if (u.Protocol == TUpperProtocol::Iec_Tcp_Ip) {
      const std::string who = "upper channel " + std::to_string(u.Number);
      const auto length = [&](size_t field, const TFixed_Length& fixed) {
        return static_cast<uint8_t>(say ? Iec104_Length(r, row, r.Column(field), fixed, who) : fixed.Needed);
      };
      u.ASDU_Addr_Len = length(Upper("ASDU_AADR_PIKKUS"), Iec104_Lengths[0]);
      u.IOA_Len = length(Upper("INF_OBJ_AADR_PIKKUS"), Iec104_Lengths[1]);
    }
  } else if (u.Protocol == TUpperProtocol::Iec) {
    // What the IEC 101 slave sends with, which the record says too.
    const uint8_t common = u.ASDU_Addr_Len == 1 ? 1 : 2;
    const uint8_t object = std::clamp<uint8_t>(u.IOA_Len, 1, 3);
    if (say) {
      const std::string who = "upper channel " + std::to_string(u.Number) + " sends with ";
      Say_Iec101_Length(r, row, r.Column(Upper("ASDU_AADR_PIKKUS")), Iec101_Lengths[0], common, who);
      Say_Iec101_Length(r, row, r.Column(Upper("INF_OBJ_AADR_PIKKUS")), Iec101_Lengths[1], object, who);
    }
    u.ASDU_Addr_Len = common;
    u.IOA_Len = object;
  }
}

// The protocol of an upper channel's row: its word, version, addresses and
// their lengths, and the objects of its own state. Gives PROT_VER as
// written.
int64_t Read_Upper_Protocol(const TableRows& r, int row, TUpperChannelRec& u) {
  const auto protocol = r.Keyword(row, Upper("PROTOKOLL"), [&](std::string_view) {
    return "upper channel " + std::to_string(u.Number) + " is not served";
  }, {}, u.In_Use != 0, true);
  u.Protocol = Upper_Protocol_From_Keyword(protocol.Text);
  const int64_t ver = r.Int(row, r.Column(Upper("PROT_VER")), 0, U8_Hi);
  u.Prot_Ver = static_cast<uint8_t>(ver);
  if (ver == 104) u.Prot_Sub = 109;
  if (ver == 107 || ver == 108) {
    u.Prot_Ver = 104;
    u.Prot_Sub = static_cast<uint8_t>(ver);
  }
  u.Link_Addr = static_cast<int32_t>(r.Int(row, r.Column(Upper("LINK_AADR")), I32_Lo, I32_Hi));
  u.ASDU_Addr = static_cast<int32_t>(r.Int(row, r.Column(Upper("ASDU_AADR")), I32_Lo, I32_Hi));
  u.Link_Addr_Len = static_cast<uint8_t>(r.Int(row, r.Column(Upper("LINK_AADR_PIKKUS")), 0, U8_Hi));
  u.ASDU_Addr_Len = static_cast<uint8_t>(r.Int(row, r.Column(Upper("ASDU_AADR_PIKKUS")), 0, U8_Hi));
  u.IOA_Len = static_cast<uint8_t>(r.Int(row, r.Column(Upper("INF_OBJ_AADR_PIKKUS")), 0, U8_Hi));
  Apply_Upper_Lengths(r, row, u);
  u.Control_Status_Object = static_cast<int32_t>(r.Int(row, r.Column(Upper("JUHTIM_BI_IEC_S")), I32_Lo, I32_Hi));
  u.Control_Command_Object = static_cast<int32_t>(r.Int(row, r.Column(Upper("JUHTIM_BO_IEC_S")), I32_Lo, I32_Hi));
  u.Status_Object = static_cast<int32_t>(r.Int(row, r.Column(Upper("OLEKU_BI_IEC_S")), I32_Lo, I32_Hi));
  return ver;
}

// The redundancy group digit of each upper channel's PAARSUS, kept until
// the rules between rows have said which channels are served.
std::array<uint8_t, Max_Upper_Channels + 1> g_upper_group{};

void Apply_Upper(const TableRows& r) {
  for (auto& u : Upper_Channels) u = TUpperChannelRec{};
  g_upper_group.fill(0);
  int32_t ring_write_index = 0;
  uint8_t marker = 0;
  {
    auto lock = Lock_Image();
    ring_write_index = Object_Event_Write_Index;
    marker = Hour_Marker_Counter;
  }
  const int rows = std::min(r.Rows(), Max_Upper_Channels);
  for (int row = 0; row < rows; ++row) {
    const size_t k = static_cast<size_t>(row + 1);
    TUpperChannelRec& u = Upper_Channels[k];
    Read_Upper_Line(r, row, u, g_upper_group[k]);
    const int64_t ver = Read_Upper_Protocol(r, row, u);
    u.Comment = r.Text(row, r.Column(Upper("KOMMENTAAR")));
    Say_Upper_Channel_Mistakes(u, ver, row);
    // Start with the changes that come after loading.
    u.Event_Read_Index = ring_write_index;
    auto lock = Lock_Image();
    Hour_Marker_Sent[k] = marker;
  }
}

// IEC 104 redundancy groups of the upper channels served: the first member
// names itself, later ones name the first.
void Pair_Upper_Groups() {
  for (auto& u : Upper_Channels) u.Partner = 0;
  for (int j = 1; j <= Max_Upper_Channels; ++j) {
    TUpperChannelRec& first = Upper_Channels[static_cast<size_t>(j)];
    const uint8_t group = g_upper_group[static_cast<size_t>(j)];
    if (!first.In_Use || first.Prot_Ver != 104 || group == 0 || first.Partner != 0) continue;
    for (int n = j + 1; n <= Max_Upper_Channels; ++n) {
      TUpperChannelRec& other = Upper_Channels[static_cast<size_t>(n)];
      if (other.In_Use && other.Prot_Ver == 104 && g_upper_group[static_cast<size_t>(n)] == group)
        other.Partner = static_cast<uint8_t>(j);
    }
    first.Partner = static_cast<uint8_t>(j);
  }
}

// ----------------------------------------------------------------- Kanal

bool Bind_Channels(TableRows& r) {
  r.Bind_Described(table_fields::Kanal);
  if (!r.Check()) return false;
  // The dial-up group is read whole or not at all: a table that has
  // TELEFONI_NR but lacks a column after it would lose every station
  // address and number without a word.
  if (r.Column(Channel("TELEFONI_NR")) >= 0) {
    const std::pair<int, const char*> group[] = {{r.Column(Channel("KANALI_MAX_AEG")), "KANALI_MAX_AEG"},      {r.Column(Channel("KANALI_K_INTERV")), "KANALI_K_INTERV"},
                                                 {r.Column(Channel("LOOMISE_TJ")), "LOOMISE_TJ"},       {r.Column(Channel("OLEMASOLU_TS")), "OLEMASOLU_TS"},
                                                 {r.Column(Channel("LOOMISE_BO_IEC_S")), "LOOMISE_BO_IEC_S"}, {r.Column(Channel("OLEMASOLU_BI_IEC_S")), "OLEMASOLU_BI_IEC_S"}};
    for (const auto& [col, name] : group)
      if (col < 0) {
        Report_Problem(std::string("table Kanal: column ") + name +
                       " missing: TELEFONI_NR (station addresses, modem identifiers, numbers) is not read without "
                       "KANALI_MAX_AEG, KANALI_K_INTERV, LOOMISE_TJ, OLEMASOLU_TS, LOOMISE_BO_IEC_S and "
                       "OLEMASOLU_BI_IEC_S");
        break;
      }
  }
  return true;
}

bool Is_Digit(char c) { return c >= '0' && c <= '9'; }

// What people write between the digits of a number ("(5) 555-1234").
constexpr std::string_view Phone_Separators = " -().";

// TELEFONI_NR without its dial or ring mark, as written, when its first
// character other than a separator is a digit or "+"; else empty (no
// number).
std::string Phone_Number(std::string number) {
  if (!number.empty() && (number[0] == '#' || number[0] == '*')) number.erase(0, 1);
  const size_t first = number.find_first_not_of(Phone_Separators);
  if (first == std::string::npos || !(Is_Digit(number[first]) || number[first] == '+')) number.clear();
  return number;
}

}  // namespace

// TELEFONI_NR: a leading "*" asks for the dial mode, "#" for the ring
// mode; the mark is removed, and a number whose first character other
// than a separator is not a digit or "+" is no number.
void Parse_Phone(std::string number, TChannelRec& ch) {
  ch.Phone_As_Written = number;
  ch.Modem_Dial_Mode = First_Char(number) == '*' ? 1 : 0;
  ch.Modem_Ring_Mode = First_Char(number) == '#' ? 1 : 0;
  ch.Phone = Phone_Number(std::move(number));
}

// The first periodic interrogation falls on a multiple of the interval
// since midnight, moved earlier by the shift.
int32_t First_GI_Minutes(int32_t interval, const platform::TSystemTime& now, int32_t shift) {
  int32_t left = interval;
  if (interval > 0) left = interval - ((now.Hour * 60 + now.Minute) % interval) - shift;
  if (left >= -15 && left <= -1) left += interval;
  return left;
}

namespace {

enum class PortRowKind { None, Mimic_Board, Numeric_Board, Dial_Out };

template <class Port>
void Fill_Port(Port& p, const TChannelRec& ch) {
  p.Port = ch.Port;
  p.Baud_Index = ch.Baud_Index;
  p.Parity = ch.Parity;
  p.Radio = ch.Radio;
  p.In_Use = ch.In_Use;
  p.Delay = ch.Delay;
}

// A TELEFONI_NR written but giving nothing to dial: separators alone
// ("---", "( )"), a mark alone ("*"), letters ("abc"), a number the modem
// cannot be given ("555x1234", too long). Taken as no number, it would
// make a dial-up channel a direct line that signs on to the station as if
// no modem stood between. Only a blank field means a direct line. Every
// other use of the field (a station's IPv4 address, a GPRS modem's
// identifier, a DNP address) also gives a dial string.
bool Blank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

bool Phone_Without_Dial_String(const std::string& written) {
  if (Blank(written)) return false;
  return !Valid_Dial_String(Phone_Number(written));
}

// The dial-up group, column by column in the table's order. A missing
// column ends the group (false): what was read before it stays, the rest
// stays 0. The first interrogation time and the default connection time
// follow the columns they come from.
bool Read_Dial_Group(const TableRows& r, int row, TChannelRec& ch,
                     const platform::TSystemTime& now) {
  if (r.Column(Channel("TELEFONI_NR")) < 0) return false;
  Parse_Phone(r.Text(row, r.Column(Channel("TELEFONI_NR"))), ch);
  if (r.Column(Channel("KANALI_MAX_AEG")) < 0) return false;
  const uint8_t code = Code(ch.Protocol);
  ch.Max_Time = static_cast<int32_t>(r.Int(row, r.Column(Channel("KANALI_MAX_AEG")), I32_Lo, I32_Hi));
  if ((code == 1 || code == 100) && !ch.Phone.empty() && ch.Max_Time == 0) ch.Max_Time = 300;
  if (r.Column(Channel("KANALI_K_INTERV")) < 0) return false;
  ch.GI_Interval = static_cast<int32_t>(r.Int(row, r.Column(Channel("KANALI_K_INTERV")), I32_Lo, I32_Hi));
  if (ch.GI_Interval == 0) ch.GI_Interval = -16;
  ch.GI_Minutes_Left = First_GI_Minutes(ch.GI_Interval, now, Settings.periodical_gi_time_shift_to_earlier);
  if (r.Column(Channel("LOOMISE_TJ")) < 0) return false;
  ch.Call_Command_Point = static_cast<uint8_t>(r.Int(row, r.Column(Channel("LOOMISE_TJ")), 0, U8_Hi));
  if (r.Column(Channel("OLEMASOLU_TS")) < 0) return false;
  ch.Connected_Point = static_cast<uint8_t>(r.Int(row, r.Column(Channel("OLEMASOLU_TS")), 0, U8_Hi));
  if (r.Column(Channel("LOOMISE_BO_IEC_S")) < 0) return false;
  ch.Call_Command_Object = static_cast<int32_t>(r.Int(row, r.Column(Channel("LOOMISE_BO_IEC_S")), I32_Lo, I32_Hi));
  if (r.Column(Channel("OLEMASOLU_BI_IEC_S")) < 0) return false;
  ch.Connected_Object = static_cast<int32_t>(r.Int(row, r.Column(Channel("OLEMASOLU_BI_IEC_S")), I32_Lo, I32_Hi));
  return true;
}

// The line of a channel's row: speed, parity (and the redundancy group),
// line setting, delay.
void Read_Channel_Line(const TableRows& r, int row, TChannelRec& ch, uint8_t& group) {
  const bool say = ch.In_Use != 0;
  const uint8_t code = Code(ch.Protocol);
  ch.Baud_Index = Baud_Index_Of(r, row, r.Column(Channel("KIIRUS")));
  const auto parity = r.Keyword(row, Channel("PAARSUS"), [](std::string_view text) {
    return First_Character_Outcome(Words_Of_Field(table_fields::Kanal, Channel("PAARSUS")), text, "N, no parity");
  }, {}, say);
  const auto pg = Parity_Of(parity.Text);
  ch.Parity = pg.parity;
  group = pg.group;
  const auto line = r.Keyword(row, Channel("DUPLEX_D_P"), [](std::string_view text) {
    return First_Character_Outcome(Words_Of_Field(table_fields::Kanal, Channel("DUPLEX_D_P")), text,
                                   "D, a duplex line");
  }, {}, say);
  if (!r.Is_Null(row, r.Column(Channel("DUPLEX_D_P")))) {
    const char d = First_Char(line.Text);
    ch.Radio = (d == 'P' || d == 'p' || d == 'H' || d == 'h' || d == 'M' || d == 'm') ? 1 : 0;
    ch.Duplex_G = (d == 'G' || d == 'g') ? 1 : 0;
    ch.Poll_Class_1 = (d == 'C' || d == 'c') ? 1 : 0;
    ch.Rts_Handshake = (d == 'M' || d == 'm') ? 1 : 0;
    if (code == 12 || code == 100) ch.No_Dir_Bit = (d == 'S' || d == 's' || d == 'B' || d == 'b') ? 1 : 0;
    ch.Timer_Set_104 = d == '2' ? 2 : d == '3' ? 3 : 1;
  }
  const auto delay = r.Number(row, r.Column(Channel("VIIDE")));
  ch.Delay = delay && *delay > 0 ? static_cast<uint16_t>(r.Int(row, r.Column(Channel("VIIDE")), 0, U16_Hi)) : 0;
}

// TELEFONI_NR of a channel that is no port row: a TCP station's address
// must be one, and a number must leave something to dial.
void Check_Station_Number(const TableRows& r, int row, TChannelRec& ch) {
  const int phone = r.Column(Channel("TELEFONI_NR"));
  if (phone < 0) return;
  const std::string written = r.Text(row, phone);
  const std::string where = "table Kanal row " + std::to_string(row + 1) + " column TELEFONI_NR: '" + written + "' ";
  const std::string channel = "channel " + std::to_string(ch.Number);
  if (Tcp_Station_Protocol(ch.Protocol)) {
    // The station's address, as the channel's connection reads it: a
    // typo would have every call refused. An empty field is said by
    // the connection itself.
    if (!Blank(written) && !platform::Parse_Ipv4_Strict(Phone_Number(written))) {
      if (ch.In_Use)
        Report_Problem(where + "is not an IPv4 address: " + channel +
                       " is not polled (write the station's address, such as 192.168.1.20)");
      ch.In_Use = 0;
    }
  } else if (Phone_Without_Dial_String(written)) {
    // Neither dialled nor polled as a direct line: the meter or station
    // behind the modem would never be called, and the line would carry
    // requests meant for it.
    if (ch.In_Use)
      Report_Problem(where + "leaves nothing to dial: " + channel +
                     " is not used (write the number: digits, a + or a dial mark first, blanks and - ( ) . "
                     "between them; leave it empty for a direct line)");
    ch.In_Use = 0;
  }
}

// The board and dial-out rows, from the word of a row in use that names
// no protocol.
PortRowKind Port_Row_Kind(const TChannelRec& ch, const std::string& keyword) {
  if (ch.Protocol != TChannelProtocol::None || !ch.In_Use) return PortRowKind::None;
  if (keyword == Mimic_Board_Keyword) return PortRowKind::Mimic_Board;
  if (keyword == Numeric_Board_Keyword) return PortRowKind::Numeric_Board;
  if (keyword == Dial_Out_Keyword) return PortRowKind::Dial_Out;
  return PortRowKind::None;
}

// The dial-up group and what follows from it: a call at start, the
// dial-out line's port, the board lines' ports.
void Read_Channel_Calls(const TableRows& r, int row, TChannelRec& ch, PortRowKind port_kind, bool& dial_out_taken,
                        const platform::TSystemTime& now) {
  const uint8_t code = Code(ch.Protocol);
  if (Read_Dial_Group(r, row, ch, now)) {
    // A call goes out at start only for a number the row keeps.
    if (!ch.Phone.empty() && code != 11 && code != 12 && code != 14 && code != 121 && code != 122 &&
        Settings.initial_gsm_callout) {
      ch.Modem_Call_State = 1;
      ch.Modem_Hangup_Request = 0;
    }
    if (port_kind == PortRowKind::Dial_Out && !dial_out_taken) {
      Fill_Port(Dial_Out_Port, ch);
      dial_out_taken = true;
    }
  } else {
    ch.Phone = "";
  }
  ch.Err_Delay = static_cast<int32_t>(r.Int(row, r.Column(Channel("ERR_DELAY")), I32_Lo, I32_Hi));
  ch.Poll_Interval = static_cast<int32_t>(r.Int(row, r.Column(Channel("REMOVED_PERIOD")), I32_Lo, I32_Hi));
  if (port_kind == PortRowKind::Mimic_Board || port_kind == PortRowKind::Numeric_Board) {
    TBoardPortRec& b = Board_Ports[port_kind == PortRowKind::Mimic_Board ? 1 : 2];
    Fill_Port(b, ch);
    b.Channel = static_cast<uint8_t>(row + 1);
  }
}

// IEC 104 redundancy groups (GPRS and TCP channels); a waiting member's
// link tests itself 5 s after it opens.
void Pair_Channel_Groups(const std::array<uint8_t, Max_Channels + 1>& group) {
  auto redundant = [](const TChannelRec& ch) { return ch.In_Use && Redundancy_Group_Protocol(ch.Protocol); };
  for (int j = 1; j <= Max_Channels; ++j) {
    TChannelRec& first = Channels[static_cast<size_t>(j)];
    if (!redundant(first) || group[static_cast<size_t>(j)] == 0 || first.Partner != 0) continue;
    for (int n = j + 1; n <= Max_Channels; ++n) {
      TChannelRec& other = Channels[static_cast<size_t>(n)];
      if (!redundant(other) || group[static_cast<size_t>(n)] != group[static_cast<size_t>(j)]) continue;
      other.Partner = static_cast<uint8_t>(j);
      other.Standby = 1;
    }
    first.Partner = static_cast<uint8_t>(j);
  }
}

void Apply_Channels(const TableRows& r) {
  for (auto& ch : Channels) {
    ch = TChannelRec{};
    for (auto& ctl : ch.Controllers) ctl.State = State_Not_Yet_In_Contact;
  }
  Failed_Poll_Limit = 6;
  std::array<uint8_t, Max_Channels + 1> group{};
  bool dial_out_taken = false;
  const auto now = Local_Time();
  const int rows = std::min(r.Rows(), Max_Channels);
  for (int row = 0; row < rows; ++row) {
    const size_t i = static_cast<size_t>(row + 1);
    TChannelRec& ch = Channels[i];
    ch.Number = static_cast<uint8_t>(r.Int(row, r.Column(Channel("KANAL")), 0, U8_Hi));
    ch.In_Use = Is_Yes_Word(r.Keyword(row, Channel("TOOS_J_E"), [&](std::string_view) {
      return "taken as N: channel " + std::to_string(ch.Number) + " is not used";
    })) ? 1 : 0;
    // Whether the row is in use decides whether its other words are said.
    ch.Port = static_cast<uint16_t>(r.Int(row, r.Column(Channel("PORT")), 0, U16_Hi));
    const std::string keyword = r.Keyword(row, Channel("PROTOKOLL"), [&](std::string_view) {
      return "channel " + std::to_string(ch.Number) + " is not polled";
    }, {}, ch.In_Use != 0, true).Text;
    ch.Protocol = Channel_Protocol_From_Keyword(keyword);
    const uint8_t code = Code(ch.Protocol);
    if (code == 11 || code == 12 || code == 14) Failed_Poll_Limit = 3;
    const PortRowKind port_kind = Port_Row_Kind(ch, keyword);
    Read_Channel_Line(r, row, ch, group[i]);
    const int64_t sarvo = r.Int(row, r.Column(Channel("SARVO_AADR")), 0, U8_Hi);
    ch.Sarvo_Address = static_cast<uint8_t>(sarvo);
    Mark_Sarvo_Address(sarvo);
    ch.Status_Point = static_cast<uint8_t>(r.Int(row, r.Column(Channel("OLEKU_TS")), 0, U8_Hi));
    ch.Status_Object = static_cast<int32_t>(r.Int(row, r.Column(Channel("OLEKU_BI_IEC_S")), I32_Lo, I32_Hi));
    ch.Comment = r.Text(row, r.Column(Channel("KOMMENTAAR")));
    if (port_kind == PortRowKind::None) Check_Station_Number(r, row, ch);
    Read_Channel_Calls(r, row, ch, port_kind, dial_out_taken, now);
  }
  Pair_Channel_Groups(group);
}

// ----------------------------------------------------------------- Kontr

bool Bind_Controllers(TableRows& r) {
  r.Bind_Described(table_fields::Kontr);
  return r.Check();
}

// The Kontr rows of a channel beyond its 32 controller slots: none of them
// is polled, and objects naming them get no values. Said once a channel,
// with its first such rows.
struct TRowsBeyondSlots {
  std::string First;
  int Count = 0;
};

void Report_Rows_Beyond_Slots(const std::array<TRowsBeyondSlots, Max_Channels + 1>& beyond) {
  for (int i = 1; i <= Max_Channels; ++i) {
    const TRowsBeyondSlots& b = beyond[static_cast<size_t>(i)];
    if (b.Count == 0) continue;
    const TChannelRec& ch = Channels[static_cast<size_t>(i)];
    Report_Problem("table Kontr: channel " + std::to_string(ch.Number) + " has " +
                   std::to_string(ch.Controller_Count) + " controllers, " + std::to_string(Max_Controllers) +
                   " are allowed: row" + (b.Count == 1 ? " " : "s ") + b.First +
                   (b.Count > 3 ? " and " + std::to_string(b.Count - 3) + " more" : "") + " not loaded");
  }
}

// An IEC 60870-5-103 relay's addresses have fixed lengths: one octet of
// link address, one of common address, and its function type and
// information number as the object address. With any other length every
// ASDU of the relay is misread or dropped as truncated, and its points stay
// not topical while its link is up. Such a relay is not polled, and the
// log says what the protocol needs. True when the lengths fit.
bool Relay_Address_Lengths_Fit(const TChannelRec& ch, const TControllerRec& ctl, int row) {
  if (!Is_103(ctl) || std::ranges::find(Iec_Master_Protocols, ch.Protocol) == Iec_Master_Protocols.end()) return true;
  struct Length {
    const char* Column;
    int64_t Value;
    int64_t Needed;
    const char* What;
  };
  const Length lengths[] = {
      {"LINK_AADR_PIKKUS", ctl.Link_Addr_Len, 1, "one octet of link address"},
      {"ASDU_AADR_PIKKUS", ctl.ASDU_Addr_Len, 1, "one octet of common address"},
      {"INF_OBJ_AADR_PIKKUS", ctl.IOA_Len, 2, "function type and information number"},
  };
  bool fit = true;
  for (const Length& l : lengths) {
    if (l.Value == l.Needed) continue;
    fit = false;
    if (ctl.In_Use)
      Report_Problem("table Kontr row " + std::to_string(row + 1) + " column " + l.Column + ": " +
                     std::to_string(l.Value) + ", an IEC 60870-5-103 relay needs " + std::to_string(l.Needed) + " (" +
                     l.What + "); controller " + std::to_string(ctl.Number) + " is not polled");
  }
  return fit;
}

// A Modbus device is polled by the plan of its variant (PROT_VER): one of
// a variant without a plan is never polled, and its objects are never read.
void Say_Modbus_Variant_Without_Plan(const TChannelRec& ch, const TControllerRec& ctl, int row) {
  if (!ctl.In_Use || std::ranges::find(Modbus_Protocols, ch.Protocol) == Modbus_Protocols.end()) return;
  const int16_t variant = ctl.Prot_Ver.load();
  if (modbus::Modbus_Plan_Of(variant).Polled) return;
  Report_Problem("table Kontr row " + std::to_string(row + 1) + " column PROT_VER: " + std::to_string(variant) +
                 ", a Modbus device's variant is one of " + modbus::Planned_Variants_Text() +
                 " (from 101 on a meter, 100 + its blocks of 100 registers); controller " + std::to_string(ctl.Number) +
                 " is not polled");
}

// An IEC station over TCP speaks IEC 104 (PROT_VER 104, or 106 for one
// whose every spontaneous message is an event) or IEC 101 (101). Any other
// number was always taken for one of them: 105 as IEC 104, the others
// (0, an empty cell, a typo such as 140) as IEC 101 over TCP, and on a
// serial line 105 as plain IEC 101. A station of them is polled so, which
// is most likely not what the row meant: the load says how it is taken
// and what to write.
void Say_Iec_Version_Taken_For_Another(const TableRows& r, int row, const TChannelRec& ch, const TControllerRec& ctl,
                                       int64_t version) {
  if (!ctl.In_Use || std::ranges::find(Iec_Master_Protocols, ch.Protocol) == Iec_Master_Protocols.end()) return;
  const uint8_t code = Code(ch.Protocol);
  const bool over_tcp = code == 14 || code == 121 || code == 122;
  const bool empty = r.Is_Null(row, r.Column(Controller("PROT_VER")));
  if (over_tcp ? !empty && (version == 101 || version == 104 || version == 106) : version != 105) return;
  const std::string where = "table Kontr row " + std::to_string(row + 1) + " column PROT_VER: " +
                            (empty ? std::string("empty, which") : std::to_string(version)) +
                            " is no version of an IEC station";
  const std::string controller = "controller " + std::to_string(ctl.Number);
  if (!over_tcp)
    Report_Problem(where + " (101 IEC 101, 103 an IEC 60870-5-103 relay); " + controller +
                   " is polled as IEC 101: write 101");
  else
    Report_Problem(where + " (104 IEC 104, 106 IEC 104 whose every spontaneous message is an event, 101 IEC 101 over "
                           "TCP); " + controller + " is polled as " + (version == 105 ? "IEC 104" : "IEC 101 over TCP") +
                   ": write 104" + (version == 105 ? "" : " for IEC 104, 101 for IEC 101 over TCP"));
}

// The loaded channel (1, 2, ...) a Kontr row names in KANAL; 0, said here
// where the mistake is and not again by every object of the controller,
// when it names none.
int Channel_Of_Controller(const TableRows& r, int row, int loaded_channels) {
  const int kanal_col = r.Column(Controller("KANAL"));
  const int64_t kanal = r.Int(row, kanal_col, I32_Lo, I32_Hi, -1);
  // Only channels loaded from Kanal count: an unused slot's number 0
  // must not catch a row with KANAL 0.
  for (int i = 1; i <= loaded_channels && !r.Is_Null(row, kanal_col); ++i)
    if (Channels[static_cast<size_t>(i)].Number == kanal) return i;
  const int64_t number = r.Int(row, r.Column(Controller("KONTR")), I32_Lo, I32_Hi);
  Unloaded_Controllers.insert(static_cast<int32_t>(number));
  Report_Problem("table Kontr row " + std::to_string(row + 1) + " column KANAL: " +
                 (r.Is_Null(row, kanal_col) ? std::string("empty, which") : std::to_string(kanal)) +
                 " names no channel of Kanal: controller " + std::to_string(number) +
                 " is not loaded, and its objects get no value");
  return 0;
}

// PROT_VER into the version and variant the master polls by; gives it as
// written.
int64_t Read_Controller_Version(const TableRows& r, int row, const TChannelRec& ch, TControllerRec& ctl) {
  const uint8_t code = Code(ch.Protocol);
  const int64_t ver =
      r.Int(row, r.Column(Controller("PROT_VER")), I16_Lo, I16_Hi, ch.Protocol == TChannelProtocol::Sarvo ? 6 : 0);
  ctl.Prot_Ver = static_cast<int16_t>(ver);
  ctl.Prot_Variant = static_cast<uint8_t>(ver & 0xFF);
  if (code == 14 || code == 121 || code == 122) {
    if (ver == 101) ctl.Prot_Variant = 4;
    if (ver == 105) {
      ctl.Prot_Ver = 104;
      ctl.Prot_Variant = 5;
    }
    if (ver == 106) {
      ctl.Prot_Ver = 104;
      ctl.Prot_Variant = 4;
    }
  }
  return ver;
}

// The address lengths a station is polled with: IEC 104 fixes them, IEC
// 101 takes them within the standard's (a relay's are said apart).
void Read_Controller_Lengths(const TableRows& r, int row, const TChannelRec& ch, TControllerRec& ctl) {
  const uint8_t code = Code(ch.Protocol);
  const bool say = ctl.In_Use != 0;
  if (Is_104(ctl) && (code == 14 || code == 121 || code == 122)) {
    const std::string who = "controller " + std::to_string(ctl.Number);
    const auto length = [&](size_t field, const TFixed_Length& fixed) {
      return say ? Iec104_Length(r, row, r.Column(field), fixed, who) : fixed.Needed;
    };
    ctl.ASDU_Addr_Len = static_cast<int16_t>(length(Controller("ASDU_AADR_PIKKUS"), Iec104_Lengths[0]));
    ctl.IOA_Len = static_cast<uint8_t>(length(Controller("INF_OBJ_AADR_PIKKUS"), Iec104_Lengths[1]));
    return;
  }
  ctl.ASDU_Addr_Len = static_cast<int16_t>(r.Int(row, r.Column(Controller("ASDU_AADR_PIKKUS")), I16_Lo, I16_Hi));
  ctl.IOA_Len = static_cast<uint8_t>(r.Int(row, r.Column(Controller("INF_OBJ_AADR_PIKKUS")), 0, U8_Hi));
  // An IEC 101 station's lengths: polled as written, at most 3 octets each.
  if (say && !Is_103(ctl) && std::ranges::find(Iec_Master_Protocols, ch.Protocol) != Iec_Master_Protocols.end()) {
    const std::string who = "controller " + std::to_string(ctl.Number) + " is polled with ";
    Say_Iec101_Length(r, row, r.Column(Controller("ASDU_AADR_PIKKUS")), Iec101_Lengths[0],
                      std::clamp<int16_t>(ctl.ASDU_Addr_Len, 0, 3), who);
    Say_Iec101_Length(r, row, r.Column(Controller("INF_OBJ_AADR_PIKKUS")), Iec101_Lengths[1],
                      std::min<uint8_t>(ctl.IOA_Len, 3), who);
  }
}

// The Sarvo addresses, points and objects of a controller's state, its
// control channel and comment.
void Read_Controller_Marks(const TableRows& r, int row, const TChannelRec& ch, TControllerRec& ctl,
                           bool retr_indexes) {
  ctl.Time_Addr = static_cast<int32_t>(r.Int(row, r.Column(Controller("AJA_AADR")), I32_Lo, I32_Hi));
  if (retr_indexes && ch.In_Use && ctl.In_Use) Sarvo_Address_In_Use[static_cast<size_t>(ctl.Retr_Addr)] = 1;
  const int64_t sarvo = r.Int(row, r.Column(Controller("SARVO_AADR")), 0, U8_Hi);
  ctl.Sarvo_Address = static_cast<uint8_t>(sarvo);
  Mark_Sarvo_Address(sarvo);
  ctl.Status_Point = static_cast<uint8_t>(r.Int(row, r.Column(Controller("OLEKU_TS")), 0, U8_Hi));
  ctl.Status_Object = static_cast<int32_t>(r.Int(row, r.Column(Controller("OLEKU_BI_IEC_S")), I32_Lo, I32_Hi));
  ctl.Control_Channel = static_cast<uint8_t>(r.Int(row, r.Column(Controller("JUHTIM_KANAL")), 0, U8_Hi));
  ctl.Active_Control_Channel = ctl.Control_Channel;
  ctl.Comment = r.Text(row, r.Column(Controller("KOMMENTAAR")));
  const int64_t rikke = r.Int(row, r.Column(Controller("RIKKE_TS")), I32_Lo, I32_Hi);
  ctl.Failure_Point = (rikke & 0xFF) != 0 ? 1 : 0;
  ctl.Failure_Object = static_cast<int32_t>(r.Int(row, r.Column(Controller("RIKKE_BI_IEC_S")), I32_Lo, I32_Hi));
}

// A controller's row into its slot of its channel.
void Read_Controller(const TableRows& r, int row, const TChannelRec& ch, TControllerRec& ctl) {
  const uint8_t code = Code(ch.Protocol);
  const bool sarvo_channel = ch.Protocol == TChannelProtocol::Sarvo;
  ctl.Number = static_cast<int16_t>(r.Int(row, r.Column(Controller("KONTR")), I16_Lo, I16_Hi));
  const int64_t ver = Read_Controller_Version(r, row, ch, ctl);
  ctl.Retr_Addr = static_cast<int32_t>(r.Int(row, r.Column(Controller("RETR_AADR")), I32_Lo, I32_Hi));
  // Only addresses of the Sarvo tables index them; a larger RETR_AADR
  // stays in the record but marks nothing.
  const bool retr_indexes = ctl.Retr_Addr >= 0 && ctl.Retr_Addr <= Sarvo_Address_Count;
  if (retr_indexes) Sarvo_Rtu_State[static_cast<size_t>(ctl.Retr_Addr)] = sarvo_channel ? 0 : 255;
  ctl.Link_Addr = static_cast<int32_t>(r.Int(row, r.Column(Controller("LINK_AADR")), I32_Lo, I32_Hi));
  ctl.ASDU_Addr = static_cast<int32_t>(r.Int(row, r.Column(Controller("ASDU_AADR")), I32_Lo, I32_Hi));
  ctl.Link_Addr_Len = static_cast<uint8_t>(r.Int(row, r.Column(Controller("LINK_AADR_PIKKUS")), 0, U8_Hi));
  if (Is_104(ctl) && code != 61 && code != 62 && code != 63) {
    ctl.Link_Addr = 1;
    ctl.Link_Addr_Len = 1;
  }
  ctl.In_Use = Is_Yes_Word(r.Keyword(row, Controller("TOOS_J_E"), [&](std::string_view) {
    return "taken as N: controller " + std::to_string(ctl.Number) + " is not polled";
  })) ? 1 : 0;
  // Whether the row is in use decides whether its other mistakes are said.
  Read_Controller_Lengths(r, row, ch, ctl);
  if (!Relay_Address_Lengths_Fit(ch, ctl, row)) ctl.In_Use = 0;
  Say_Modbus_Variant_Without_Plan(ch, ctl, row);
  Say_Iec_Version_Taken_For_Another(r, row, ch, ctl, ver);
  ctl.Time_Sync = Is_Yes_Word(r.Keyword(row, Controller("AJA_KORR_J_E"), [&](std::string_view) {
    return "taken as N: the clock of controller " + std::to_string(ctl.Number) + " is not synchronised";
  }, {}, ctl.In_Use != 0)) ? 1 : 0;
  Read_Controller_Marks(r, row, ch, ctl, retr_indexes);
}

// The Kontr row of each controller slot, for the rules between rows.
TLoadedRows g_loaded_rows{};

void Apply_Controllers(const TableRows& r, int loaded_channels) {
  std::array<TRowsBeyondSlots, Max_Channels + 1> beyond{};
  Unloaded_Controllers.clear();
  for (auto& slots : g_loaded_rows.Controller_Row) slots.fill(-1);
  for (int row = 0; row < r.Rows(); ++row) {
    const int ci = Channel_Of_Controller(r, row, loaded_channels);
    if (ci == 0) continue;
    TChannelRec& ch = Channels[static_cast<size_t>(ci)];
    if (ch.Controller_Count < 255) ++ch.Controller_Count;
    if (ch.Controller_Count > Max_Controllers) {
      TRowsBeyondSlots& b = beyond[static_cast<size_t>(ci)];
      const int64_t number = r.Int(row, r.Column(Controller("KONTR")), I32_Lo, I32_Hi);
      Unloaded_Controllers.insert(static_cast<int32_t>(number));
      if (++b.Count <= 3)
        b.First += (b.First.empty() ? "" : ", ") + std::to_string(row + 1) + " (KONTR " + std::to_string(number) + ")";
      continue;
    }
    g_loaded_rows.Controller_Row[static_cast<size_t>(ci)][ch.Controller_Count] = row;
    Read_Controller(r, row, ch, ch.Controllers[ch.Controller_Count]);
  }
  Report_Rows_Beyond_Slots(beyond);
}

int g_loaded_channels = 0;

}  // namespace

bool LoadUpperChannelTable(const ParadoxTable& table) {
  TableRows r(table);
  if (!Bind_Upper(r)) return false;
  Apply_Upper(r);
  Pair_Upper_Groups();
  return true;
}

bool LoadChannelTable(const ParadoxTable& table) {
  TableRows r(table);
  if (!Bind_Channels(r)) return false;
  Apply_Channels(r);
  g_loaded_channels = std::min(table.Row_Count(), Max_Channels);
  return true;
}

bool LoadControllerTable(const ParadoxTable& table) {
  TableRows r(table);
  if (!Bind_Controllers(r)) return false;
  Apply_Controllers(r, g_loaded_channels);
  return true;
}

bool Write_Controller_Counts() {
  int64_t controllers = 0;
  for (int i = 1; i <= Max_Channels; ++i) controllers += Channels[static_cast<size_t>(i)].Controller_Count;
  Events_File_Limit = Events_File_Limit_For(controllers);
  auto table = Open_Configuration_Table("Kanal");
  if (!table) return false;
  TableRows r(*table);
  const int col = r.Bind("KONTROLLEREID", Kind::Number);
  if (!r.Check()) return false;
  // The file is rewritten only when a count changed: every rewrite leaves
  // the Windows tools' index file of Kanal behind.
  bool changed = false;
  const int rows = std::min(table->Row_Count(), Max_Channels);
  for (int row = 0; row < rows; ++row) {
    const int32_t count = Channels[static_cast<size_t>(row + 1)].Controller_Count;
    if (table->Integer(row, col) == count) continue;
    table->Set_Number(row, col, count);
    changed = true;
  }
  if (!changed) return true;
  std::string error;
  if (!table->Save(&error)) {
    WriteLog(error);
    return false;
  }
  return true;
}

bool Load_Configuration_Tables() {
  auto ylem = Open_Configuration_Table("Ylem_kanal");
  auto kanal = Open_Configuration_Table("Kanal");
  auto kontr = Open_Configuration_Table("Kontr");
  auto objektid = Open_Configuration_Table("Objektid");
  if (!ylem || !kanal || !kontr || !objektid) return false;
  // Check every table before the image is touched.
  TableRows ry(*ylem), rk(*kanal), rc(*kontr);
  const bool upper = Bind_Upper(ry);
  const bool channels = Bind_Channels(rk);
  const bool controllers = Bind_Controllers(rc);
  if (!upper || !channels || !controllers || !Check_Object_Table(*objektid)) return false;

  for (auto& s : Sarvo_Rtu_State) s = 0;
  {
    std::lock_guard lock(Sarvo_Mutex);
    Sarvo_Address_In_Use.fill(0);
  }
  for (auto& b : Board_Ports) b = TBoardPortRec{};
  Dial_Out_Port = TDialOutPortRec{};
  Apply_Upper(ry);
  Apply_Channels(rk);
  g_loaded_channels = std::min(kanal->Row_Count(), Max_Channels);
  Apply_Controllers(rc, g_loaded_channels);
  g_loaded_rows.Ylem_kanal = &ry;
  g_loaded_rows.Kanal = &rk;
  g_loaded_rows.Kontr = &rc;
  Apply_Site_Rules(TRuleStage::Channels, {.Rows = &g_loaded_rows});
  g_loaded_rows.Ylem_kanal = g_loaded_rows.Kanal = g_loaded_rows.Kontr = nullptr;
  Pair_Upper_Groups();
  // The board threads run, and board commands are queued, only with a
  // board line configured.
  Board_Mode = Board_Ports[1].In_Use || Board_Ports[2].In_Use ? 1 : 0;
  Write_Controller_Counts();
  if (!LoadObjectTable(*objektid)) return false;
  Read_prev_object_values();
  Show_Left_Out_Stations_Failed();
  return true;
}

}  // namespace conc
