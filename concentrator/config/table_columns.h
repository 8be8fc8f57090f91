#pragma once
// The four configuration tables, each described once: every field of the
// table's usual layout, in that order, with what the program makes of it.
//   Load     whether and how the loader reads it: the kind of value it must
//            hold, whether the table loads without it, what it means to the
//            concentrator (the setup guide, docs/setup-guide.md, describes
//            the tables in the same words, in the order of Load.Place; a
//            test holds the guide to the description) and, for a column of
//            keywords, the words it takes: the one list the load checks
//            each cell against and the guide gives;
//   English  the object table's workbook exchange names the field's column
//            so (empty: the field keeps its own name);
//   Grid     the column of the table editor's grid that shows the field,
//            with its title (also the title line of the CSV export);
//   Opc_Grid the object editor's OPC layout the same way;
//   Similar  the object editor's similar record copies it.
// The loaders bind what Load names (TableRows::Bind_Described), the editors
// show what Grid names, the workbook exchange translates what English
// names, so a field added here is read, shown and exchanged by them all.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "concentrator/image/process_image.h"

namespace conc {

// The kind of value a column must hold; TableRows binds a column only when
// its field type is of that kind.
enum class TColumnKind { Number, Text, Date_Time };

enum class TColumnNeed {
  Not_Read,  // the loader passes it over; the guide does not list it
  Required,  // the table does not load without it
  Optional,  // read where the table has it
  Written,   // optional: the concentrator writes it and never reads it
};

// Words a keyword column takes that mean one thing to the loader.
struct TWordGroup {
  std::span<const std::string_view> Words;
  std::string_view Means;  // "the channel is in use"; empty where the words say it themselves
};

// The words a keyword column takes. The load checks each cell of the
// column against them (TableRows::Keyword) and names a word it does not
// take; the column's Meaning gives them where it says "{words}"
// (Column_Descriptions), so the guide lists what the load takes.
struct TColumnWords {
  std::string_view What;  // a cell that is none of them "is no <What>"
  std::span<const TWordGroup> Groups;
  // Compared without regard to letter case; else as written, and a word
  // in other letters is taken as the column writes it, and said.
  bool Any_Case = false;
  // What the column takes besides its words, in words and as a test of
  // the cell's text; none when Also is empty.
  std::string_view Also = {};
  bool (*Also_Takes)(std::string_view text) = nullptr;
};

struct TColumnLoad {
  int Place = 0;  // 1, 2, ...: the order the loader binds and the guide lists the read columns
  TColumnKind Kind = TColumnKind::Number;
  TColumnNeed Need = TColumnNeed::Not_Read;
  std::string_view Meaning;
  const TColumnWords* Words = nullptr;  // a column of keywords: the words it takes
};

// A column of an editor's grid; Place 0: the grid does not show the field.
struct TGridPlace {
  int Place = 0;  // 1 for the leftmost column
  std::string_view Title;
  int Width = 0;  // pixels; 0 the grid's default
  std::span<const std::string_view> Picks = {};
  bool Read_Only = false;
};

struct TTableField {
  std::string_view Column;  // as the table names it
  TColumnLoad Load = {};
  std::string_view English = {};
  TGridPlace Grid = {};
  TGridPlace Opc_Grid = {};
  bool Similar = false;
};

// What the editors offer to pick in a column.
inline constexpr std::string_view Speed_Picks[] = {"200",  "300",   "600",   "1200",  "2400",  "4800",
                                                   "9600", "19200", "38400", "57600", "115200"};
inline constexpr std::string_view Parity_Picks[] = {"N", "E", "O"};
inline constexpr std::string_view Duplex_Picks[] = {"D", "H"};
inline constexpr std::string_view Yes_No_Picks[] = {"Y", "N"};
// The words of the yes/no columns (TOOS_J_E, AJA_KORR_J_E, INVERSIOON), in
// any letter case; an empty cell is no.
inline constexpr std::string_view Yes_Words[] = {"J", "Y"};
inline constexpr std::string_view No_Words[] = {"E", "N"};
// PROTOKOLL: the keywords the loaders take (process_image.h), so that an
// operator can pick every one the loader knows and no other.
template <size_t N>
constexpr std::array<std::string_view, N> Keywords_Of(const auto (&keywords)[N]) {
  std::array<std::string_view, N> picks{};
  for (size_t i = 0; i < N; ++i) picks[i] = keywords[i].Keyword;
  return picks;
}
template <size_t N, size_t M>
constexpr std::array<std::string_view, N + M> Joined(const std::array<std::string_view, N>& a,
                                                     const std::string_view (&b)[M]) {
  std::array<std::string_view, N + M> all{};
  for (size_t i = 0; i < N; ++i) all[i] = a[i];
  for (size_t i = 0; i < M; ++i) all[N + i] = b[i];
  return all;
}
inline constexpr auto Protocol_Picks = Joined(Keywords_Of(Channel_Protocol_Keywords), Port_Row_Keywords);
inline constexpr auto Upper_Protocol_Picks = Keywords_Of(Upper_Protocol_Keywords);
inline constexpr std::string_view Routing_Picks[] = {"Internal", "IEC->Svx", "Svx->IEC", "IEC->IEC",
                                                     "COR->Svx", "COR->IEC", "RST_BI_F", "DNP->Svx",
                                                     "DNP->IEC", "MOD->Svx", "MOD->IEC", "RST_BI_F"};
inline constexpr std::string_view Type_Picks[] = {
    "AI",     "AI_CLR", "AI_D",    "BI",      "BI_F",   "BI_NGI", "BI_SGL", "BI_DBL", "BI_RO",
    "BI_RO_NG", "BI_SGL_R", "BI_DBL_R", "BI_BIT_S", "B_PS", "BI_ACK", "II",     "BO_S_SE", "BO_S_E",
    "BO_D_SE", "BO_D_E", "BO_D103", "AO",     "AO_SE",   "AO_BOS", "AO_T",   "TIME"};
inline constexpr std::string_view Opc_Type_Picks[] = {"AI",     "AI_CLR", "BI",      "BI_F",   "BI_NGI",
                                                      "BI_BIT_S", "II",   "BO_S_SE", "BO_S_E", "BO_D_SE",
                                                      "BO_D_E", "AO",     "AO_T"};
inline constexpr auto Qualifier_Picks = Keywords_Of(Qualifier_Keywords);

// The words of each keyword column (TColumnWords).
namespace column_words {

inline constexpr auto Channel_Protocols = Keywords_Of(Channel_Protocol_Keywords);
inline constexpr auto Object_Types = Keywords_Of(Object_Type_Keywords);
inline constexpr auto Routings = Keywords_Of(Routing_Keywords);

constexpr bool Group_Digit(std::string_view t) { return t.size() == 1 && t[0] >= '1' && t[0] <= '9'; }
// A command qualifier by number: digits, the last of them maybe followed
// by C or T.
constexpr bool Qualifier_Number(std::string_view t) {
  if (!t.empty() && (t.back() == 'C' || t.back() == 'T')) t.remove_suffix(1);
  if (t.empty()) return false;
  for (const char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

inline constexpr std::string_view Even[] = {"E"};
inline constexpr std::string_view Odd[] = {"O"};
inline constexpr std::string_view No_Parity[] = {"N"};
inline constexpr TWordGroup Parity_Groups[] = {{Even, "even parity"}, {Odd, "odd parity"}, {No_Parity, "no parity"}};
inline constexpr TColumnWords Upper_Parity{"parity", Parity_Groups, true,
                                           "a digit 1 to 9: no parity, and the IEC 104 upper channels of the same "
                                           "digit are a redundancy group",
                                           Group_Digit};
inline constexpr TColumnWords Channel_Parity{"parity", Parity_Groups, true,
                                             "a digit 1 to 9: no parity, and the iec_tcp_ip and iec_gprs_4 channels "
                                             "of the same digit are a redundancy group",
                                             Group_Digit};

inline constexpr std::string_view Duplex[] = {"D"};
inline constexpr std::string_view Radio[] = {"P", "H"};
inline constexpr std::string_view Confirm_At_Once[] = {"I"};
inline constexpr TWordGroup Upper_Line_Groups[] = {
    {Duplex, "a duplex line"},
    {Radio, "radio or half-duplex line (RTS keyed around each send)"},
    {Confirm_At_Once, "a control centre's command is confirmed at once, not after the station's confirmation"}};
inline constexpr TColumnWords Upper_Line{"line setting", Upper_Line_Groups, true};
inline constexpr std::string_view Radio_Handshake[] = {"M"};
inline constexpr std::string_view Sarvo_Duplex[] = {"G"};
inline constexpr std::string_view Class_1_Polls[] = {"C"};
inline constexpr std::string_view No_Direction_Bit[] = {"S", "B"};
inline constexpr std::string_view Timer_Sets[] = {"2", "3"};
inline constexpr TWordGroup Channel_Line_Groups[] = {
    {Duplex, "a duplex line"},
    {Radio, "radio or half-duplex line"},
    {Radio_Handshake, "radio with RTS/CTS handshake"},
    {Sarvo_Duplex, "Sarvo duplex"},
    {Class_1_Polls, "IEC polls for class 1 data"},
    {No_Direction_Bit, "balanced frames without the direction bit"},
    {Timer_Sets, "IEC 104 timers of the Vnk.conf keys that begin 2s_ or 3s_"}};
inline constexpr TColumnWords Channel_Line{"line setting", Channel_Line_Groups, true};

// Each of Upper_Protocol_Keywords, in its order (table_columns.cpp holds
// them to it).
inline constexpr TWordGroup Upper_Protocol_Groups[] = {
    {std::span(Upper_Protocol_Picks).subspan(0, 1), "IEC 60870-5-101 slave on the COM port"},
    {std::span(Upper_Protocol_Picks).subspan(1, 1), "IEC 60870-5-104 (with PROT_VER 104)"},
    {std::span(Upper_Protocol_Picks).subspan(2, 1), "Sarvo slave"}};
inline constexpr TColumnWords Upper_Protocol{"protocol", Upper_Protocol_Groups, true};
inline constexpr TWordGroup Channel_Protocol_Groups[] = {
    {Channel_Protocols, ""},
    {Port_Row_Keywords, "the row is the mimic board's, the numeric board's or the dial-out line's"}};
inline constexpr TColumnWords Channel_Protocol{"protocol", Channel_Protocol_Groups, true};

inline constexpr TWordGroup Object_Type_Groups[] = {{Object_Types, ""}};
inline constexpr TColumnWords Object_Type{"object type", Object_Type_Groups};
inline constexpr TWordGroup Routing_Groups[] = {{Routings, ""}};
inline constexpr TColumnWords Routing{"routing", Routing_Groups, true};
inline constexpr TWordGroup Qualifier_Groups[] = {{Qualifier_Picks, ""}};
inline constexpr TColumnWords Qualifier{"command qualifier", Qualifier_Groups, false,
                                        "a number, which may end in C or T", Qualifier_Number};

// The yes/no columns, each with what yes means.
inline constexpr TWordGroup Upper_In_Use_Groups[] = {{Yes_Words, "the channel is in use"}, {No_Words, "it is not"}};
inline constexpr TColumnWords Upper_In_Use{"yes/no word", Upper_In_Use_Groups, true};
inline constexpr TWordGroup Channel_In_Use_Groups[] = {
    {Yes_Words, "the channel is in use (and polled when one of its controllers is)"}, {No_Words, "it is not"}};
inline constexpr TColumnWords Channel_In_Use{"yes/no word", Channel_In_Use_Groups, true};
inline constexpr TWordGroup Controller_In_Use_Groups[] = {{Yes_Words, "the controller is polled"},
                                                          {No_Words, "it is not"}};
inline constexpr TColumnWords Controller_In_Use{"yes/no word", Controller_In_Use_Groups, true};
inline constexpr TWordGroup Clock_Sync_Groups[] = {{Yes_Words, "the controller's clock is synchronised"},
                                                   {No_Words, "it is not"}};
inline constexpr TColumnWords Clock_Sync{"yes/no word", Clock_Sync_Groups, true};
inline constexpr TWordGroup Inversion_Groups[] = {{Yes_Words, "binary states are inverted"},
                                                  {No_Words, "they are not"}};
inline constexpr TColumnWords Inversion{"yes/no word", Inversion_Groups, true};

}  // namespace column_words

namespace table_fields {

using enum TColumnKind;
inline constexpr TColumnNeed Required = TColumnNeed::Required;
inline constexpr TColumnNeed Optional = TColumnNeed::Optional;
inline constexpr TColumnNeed Written = TColumnNeed::Written;

// Ylem_kanal: the upper channels, towards the control centres.
inline constexpr TTableField Ylem_kanal[] = {
    {.Column = "KANAL",
     .Load = {1, Number, Required,
              "upper channel number, which objects name in YT_KONTR_1..YT_KONTR_5; rows after the 20th are not read"},
     .Grid = {1, "Kanal", 30}},
    {.Column = "PORT",
     .Load = {2, Number, Required, "COM port of a serial upper channel (IEC 101 slave, Sarvo slave)"},
     .Grid = {4, "Port", 23}},
    {.Column = "KIIRUS",
     .Load = {3, Number, Required, "line speed in bit/s, one of 110 to 115200; empty: 110"},
     .Grid = {5, "Kiirus", 36, Speed_Picks}},
    {.Column = "PAARSUS",
     .Load = {4, Text, Required,
              "{words}; empty: no parity; another text is named at load",
              &column_words::Upper_Parity},
     .Grid = {6, "Paarsus", 40, Parity_Picks}},
    {.Column = "DUPLEX_D_P",
     .Load = {5, Text, Required,
              "{words}; empty: a duplex line; another text is named at load",
              &column_words::Upper_Line},
     .Grid = {7, "Duplex (D/P)", 66, Duplex_Picks}},
    {.Column = "PROTOKOLL",
     .Load = {6, Text, Required,
              "{words}; another word is named at load, and the channel is not served",
              &column_words::Upper_Protocol},
     .Grid = {2, "Protokoll", 45, Upper_Protocol_Picks}},
    {.Column = "PROT_VER",
     .Load = {7, Number, Required,
              "on iec_tcp_ip 104, 107 or 108: a channel of the IEC 104 server, which listens on 104_server_port of "
              "Vnk.conf (104 sends local time and sets the concentrator's clock from the control centre's, 107 sends "
              "UTC and sets it, 108 sends UTC and does not; another number is named at load, and the channel is not "
              "served); on iec, an IEC 101 slave, the time it sends and takes: 6, 7, 12 and 13 send CP56 time tags, "
              "the others CP24; 10 to 13 send UTC, the others local time; 2, 7, 11 and 13 set the concentrator's "
              "clock from the control centre's, the others do not (0 or 1: CP24 in local time, the clock not set)"},
     .Grid = {3, "Prot. ver.", 45}},
    {.Column = "LINK_AADR_PIKKUS",
     .Load = {8, Number, Required, "octets of the link address (IEC 101); 1 on IEC 104"},
     .Grid = {11, "Link aadr. pikkus", 48}},
    {.Column = "ASDU_AADR_PIKKUS",
     .Load = {9, Number, Required,
              "octets of the common address of ASDU: IEC 101 takes 1 or 2; IEC 104 fixes 2, which an IEC 104 channel "
              "takes whatever the row says; another number is named at load"},
     .Grid = {12, "ASDU aadr. pikkus", 58}},
    {.Column = "INF_OBJ_AADR_PIKKUS",
     .Load = {10, Number, Required,
              "octets of the information object address: IEC 101 takes 1 to 3; IEC 104 fixes 3, which an IEC 104 "
              "channel takes whatever the row says; another number is named at load"},
     .Grid = {13, "Inf. obj. aadr. pikkus", 63}},
    {.Column = "TOOS_J_E",
     .Load = {11, Text, Required, "{words}; empty: it is not; another text is named at load and taken as N",
              &column_words::Upper_In_Use},
     .Grid = {8, "Töös (J/E)", 58, Yes_No_Picks}},
    {.Column = "SARVO_AADR",
     .Load = {12, Number, Required, "Sarvo address (1 to 48) of the channel's status point"},
     .Grid = {17, "Sarvo aadr.", 59}},
    {.Column = "JUHTIM_TS",
     .Load = {13, Number, Required, "Sarvo point of the channel's control status"},
     .Grid = {19, "Juht. TS", 48}},
    {.Column = "JUHTIM_TJ",
     .Load = {14, Number, Required, "Sarvo command point of the channel's control"},
     .Grid = {20, "Juht. TJ", 47}},
    {.Column = "OLEKU_TS",
     .Load = {15, Number, Required, "Sarvo point of the channel's state"},
     .Grid = {18, "Oleku TS", 47}},
    {.Column = "JUHTIM_BI_IEC_S",
     .Load = {16, Number, Required, "id of the object that shows the channel's control status"},
     .Grid = {15, "Juht. BI", 45}},
    {.Column = "JUHTIM_BO_IEC_S",
     .Load = {17, Number, Required, "id of the command object of the channel's control"},
     .Grid = {16, "Juht. BO", 49}},
    {.Column = "OLEKU_BI_IEC_S",
     .Load = {18, Number, Required, "id of the object that shows the channel's state"},
     .Grid = {14, "Oleku BI", 44}},
    {.Column = "KOMMENTAAR",
     .Load = {19, Text, Required,
              "comment; on IEC 104 the IPv4 address of the control centre the channel serves (with a leading * no "
              "other centre is given the channel)"},
     .Grid = {21, "Kommentaar", 153}},
    {.Column = "LINK_AADR", .Load = {20, Number, Required, "link address (IEC 101)"}, .Grid = {9, "Link aadr.", 49}},
    {.Column = "ASDU_AADR",
     .Load = {21, Number, Required, "common address of ASDU under which the control centre gets the objects"},
     .Grid = {10, "ASDU aadr.", 59}},
};

// Kanal: the channels to the field devices.
inline constexpr TTableField Kanal[] = {
    {.Column = "KANAL",
     .Load = {1, Number, Required, "channel number, which Kontr.KANAL names; rows after the 100th are not read"},
     .Grid = {1, "Kanal", 31}},
    {.Column = "PROTOKOLL",
     .Load = {2, Text, Required,
              "protocol (iec and iec_bal-d: IEC 101 on a serial line, unbalanced or balanced; iec_tcp_ip: IEC 101 "
              "over TCP, or IEC 104 when the first controller's PROT_VER is 104): {words}; another word is named "
              "at load, and the channel is not polled",
              &column_words::Channel_Protocol},
     .Grid = {2, "Protokoll", 59, Protocol_Picks}},
    {.Column = "PORT",
     .Load = {3, Number, Required,
              "COM port number 1 to 99 (the device of comN in Vnk.conf, else /dev/ttyS(N-1)); on TCP/IP the "
              "station's TCP port (0 on IEC 104: 2404)"},
     .Grid = {3, "Port", 28}},
    {.Column = "KIIRUS",
     .Load = {4, Number, Required, "line speed in bit/s, one of 110 to 115200; empty: 110"},
     .Grid = {4, "Kiirus", 35, Speed_Picks}},
    {.Column = "PAARSUS",
     .Load = {5, Text, Required,
              "{words}; empty: no parity; another text is named at load",
              &column_words::Channel_Parity},
     .Grid = {5, "Paarsus", 31, Parity_Picks}},
    {.Column = "DUPLEX_D_P",
     .Load = {6, Text, Required,
              "{words}; empty: a duplex line; another text is named at load",
              &column_words::Channel_Line},
     .Grid = {6, "Param. (D,...)", 66, Duplex_Picks}},
    {.Column = "KONTROLLEREID",
     .Load = {7, Number, Written, "written by the concentrator at every load: the number of the channel's Kontr rows"},
     .Grid = {7, "Kontrollereid", 54, {}, true}},
    {.Column = "TOOS_J_E",
     .Load = {8, Text, Required,
              "{words}; empty: it is not; another text is named at load and taken as N",
              &column_words::Channel_In_Use},
     .Grid = {9, "Töös (J/E)", 59, Yes_No_Picks}},
    {.Column = "VIIDE",
     .Load = {9, Number, Required, "milliseconds between raising RTS and sending (radio lines)"},
     .Grid = {8, "Viide", 34}},
    {.Column = "SARVO_AADR",
     .Load = {10, Number, Required, "Sarvo address (1 to 48) of the channel's status point"},
     .Grid = {11, "Sarvo aadr.", 58}},
    {.Column = "OLEKU_TS",
     .Load = {11, Number, Required, "Sarvo point of the channel's state"},
     .Grid = {12, "Oleku TS", 49}},
    {.Column = "OLEKU_BI_IEC_S",
     .Load = {12, Number, Required, "id of the object that shows the channel's state"},
     .Grid = {10, "Oleku BI", 49}},
    {.Column = "KOMMENTAAR",
     .Load = {13, Text, Required, "comment; on an opc channel the OPC server's name"},
     .Grid = {13, "Kommentaar", 153}},
    {.Column = "TELEFONI_NR",
     .Load = {14, Text, Optional,
              "on TCP/IP the station's IPv4 address (such as 192.168.1.20); on GPRS the modem's identifier; on a "
              "dial-up line the number to dial (a leading * reads the modem's answer and hangs up, a leading # "
              "answers calls announced by RING; blanks and the separators - ( ) . are not dialled). A number that "
              "leaves nothing to dial (letters, separators or a mark alone), and on TCP/IP a text that is no IPv4 "
              "address, takes the channel out of use, and the load names it; only an empty field makes a serial "
              "channel a direct line"},
     .Grid = {14, "Ph./ID/IP addr.", 90}},
    {.Column = "KANALI_MAX_AEG",
     .Load = {15, Number, Optional,
              "seconds: the longest call of a dial-up channel (empty: 300); on a serial line without modem the pause "
              "between polling rounds while every station is quiet"},
     .Grid = {15, "Max.t.[s]", 50}},
    {.Column = "KANALI_K_INTERV",
     .Load = {16, Number, Optional,
              "minutes between the channel's general interrogations (empty or 0: once an hour at "
              "gi_time_sending_minute); also the link test period of a balanced line"},
     .Grid = {16, "Inq.int.[m]", 50}},
    {.Column = "LOOMISE_TJ",
     .Load = {17, Number, Optional, "Sarvo command point that asks for a dial-up connection"},
     .Grid = {17, "Con.TC", 50}},
    {.Column = "OLEMASOLU_TS",
     .Load = {18, Number, Optional, "Sarvo point of the connected state of a dial-up channel"},
     .Grid = {18, "Con.TS", 50}},
    {.Column = "LOOMISE_BO_IEC_S",
     .Load = {19, Number, Optional, "id of the command object that asks for a dial-up connection"},
     .Grid = {19, "Con.BO", 50}},
    {.Column = "OLEMASOLU_BI_IEC_S",
     .Load = {20, Number, Optional, "id of the object that shows the connected state of a dial-up channel"},
     .Grid = {20, "Con.BI", 50}},
    {.Column = "ERR_DELAY",
     .Load = {21, Number, Optional,
              "seconds a station must keep failing before it is declared failed (empty or 0: after allowed_comm_err "
              "failed exchanges)"},
     .Grid = {21, "Err.Delay", 48}},
    {.Column = "REMOVED_PERIOD",
     .Load = {22, Number, Optional,
              "seconds a failed station stays out of the polling round (empty or 0: it is polled with the others)"},
     .Grid = {22, "Contr.rem.per.", 68}},
};

// Kontr: the controllers (stations, relays, meters) of the channels.
inline constexpr TTableField Kontr[] = {
    {.Column = "KONTR",
     .Load = {1, Number, Required,
              "controller number, which Objektid.AT_KONTR names; the station number of protocols that address "
              "stations by it"},
     .Grid = {1, "Kontr.", 30}},
    {.Column = "KANAL",
     .Load = {2, Number, Required,
              "the channel (Kanal.KANAL) that polls it; at most 32 controllers a channel; a row that names no channel "
              "is not loaded, and the load names it"},
     .Grid = {2, "Kanal", 31}},
    {.Column = "PROT_VER",
     .Load = {3, Number, Required,
              "protocol version: on a TCP or GPRS channel of IEC 104 (iec_tcp_ip, iec_b_tcp, iec_gprs_4) 104 IEC "
              "104, 106 IEC 104 whose spontaneous message without a time tag is an event even when it repeats the "
              "value held, or 101 IEC 101 over TCP, and no other (another number, an empty cell, is named at load); "
              "on a serial line (iec, iec_bal-d) 101 IEC 101, 103 an IEC 60870-5-103 relay, 102 such a relay on a "
              "line that echoes each frame of the master before the relay's answer; on other protocols their "
              "variant"},
     .Grid = {3, "Prot. ver.", 45}},
    {.Column = "RETR_AADR",
     .Load = {4, Number, Required, "Sarvo address (1 to 48) under which the controller appears to upper Sarvo channels"},
     .Grid = {4, "Retr. aadr.", 52}},
    {.Column = "LINK_AADR",
     .Load = {5, Number, Required, "link address (IEC 101; 1 on IEC 104)"},
     .Grid = {5, "Link aadr.", 49}},
    {.Column = "ASDU_AADR",
     .Load = {6, Number, Required, "common address of ASDU of the station"},
     .Grid = {6, "ASDU aadr.", 59}},
    {.Column = "LINK_AADR_PIKKUS",
     .Load = {7, Number, Required, "octets of the link address, 0 to 2 (1 on IEC 104 and on an IEC 60870-5-103 relay)"},
     .Grid = {7, "Link aadr. pikkus", 48}},
    {.Column = "ASDU_AADR_PIKKUS",
     .Load = {8, Number, Required,
              "octets of the common address of ASDU: IEC 101 takes 1 or 2, an IEC 60870-5-103 relay 1; IEC 104 fixes "
              "2, which an IEC 104 station takes whatever the row says; another number is named at load"},
     .Grid = {8, "ASDU aadr. pikkus", 58}},
    {.Column = "INF_OBJ_AADR_PIKKUS",
     .Load = {9, Number, Required,
              "octets of the information object address: IEC 101 takes 1 to 3, an IEC 60870-5-103 relay 2 (its "
              "function type and information number); IEC 104 fixes 3, which an IEC 104 station takes whatever the "
              "row says; another number is named at load"},
     .Grid = {9, "Inf. obj. aadr. pikkus", 63}},
    {.Column = "TOOS_J_E",
     .Load = {10, Text, Required, "{words}; empty: it is not; another text is named at load and taken as N",
              &column_words::Controller_In_Use},
     .Grid = {12, "Töös (J/E)", 58, Yes_No_Picks}},
    {.Column = "AJA_KORR_J_E",
     .Load = {11, Text, Required, "{words}; empty: it is not; another text is named at load and taken as N",
              &column_words::Clock_Sync},
     .Grid = {10, "Aja korr.(J/E)", 66}},
    {.Column = "AJA_AADR",
     .Load = {12, Number, Required,
              "the information object address inside the clock synchronisation, which goes to the controller's own "
              "link and common address, not as a broadcast; on an IEC 103 relay its function type and information "
              "number (255: function type 255, information number 0)"},
     .Grid = {11, "Aja aadr.", 43}},
    {.Column = "JUHTIM_KANAL",
     .Load = {13, Number, Required, "the upper Sarvo channel that may command the controller"},
     .Grid = {13, "kanal", 36}},
    {.Column = "SARVO_AADR",
     .Load = {14, Number, Required, "Sarvo address (1 to 48) of the controller's status point"},
     .Grid = {15, "Aadr.", 29}},
    {.Column = "OLEKU_TS",
     .Load = {15, Number, Required, "Sarvo point of the controller's state"},
     .Grid = {16, "TS", 30}},
    {.Column = "OLEKU_BI_IEC_S",
     .Load = {16, Number, Required,
              "id of the object that shows the controller's state; the next three ids show its failed exchanges, the "
              "time since its counters were reset and its frames sent"},
     .Grid = {14, "Oleku BI", 44}},
    {.Column = "KOMMENTAAR",
     .Load = {17, Text, Required,
              "comment; exactly LLL (nothing else) writes the controller's frames into the trace Comm_log.txt while "
              "the trace runs (the main window's Start GPRS log, or Start in its debug window)"},
     .Grid = {17, "Kommentaar", 153}},
    {.Column = "RIKKE_TS",
     .Load = {18, Number, Optional,
              "not 0: the controller has a failure point, and the periodic interrogation synchronises its clock "
              "instead"},
     .Grid = {18, "Dis.per.GI", 50}},
    {.Column = "RIKKE_BI_IEC_S",
     .Load = {19, Number, Optional, "id of the status object of the controller's failure"},
     .Grid = {19, "Failure BI", 50}},
};

// Objektid: the objects (points) of the process image.
inline constexpr TTableField Objektid[] = {
    {.Column = "MOOTMISE_ID",
     .Load = {1, Number, Required, "object id, unique: the key the concentrator writes the object's values back under"},
     .English = "ID",
     .Grid = {1, "ID", 48},
     .Opc_Grid = {1, "ID", 0},
     .Similar = true},
    {.Column = "TUUP",
     .Load = {2, Text, Required,
              "object type, in capitals: {words} (AI measured value, BI single or double point, BI_SGL a single "
              "and BI_DBL a double point, which types it for the control centre, II integrated total, AO set point, "
              "and their variants; commands: BO_S_SE, BO_S_E single, BO_D_SE, BO_D_E double, SE with select before "
              "execute, also an IEC 60870-5-103 relay's general command; BO_D103 is read, but no command reaches "
              "it); a word in small letters is taken as in capitals, another word is named at load, and the object "
              "gets no value",
              &column_words::Object_Type},
     .English = "TYPE",
     .Grid = {3, "Tüüp", 50, Type_Picks},
     .Opc_Grid = {2, "Tüüp", 53, Opc_Type_Picks},
     .Similar = true},
    {.Column = "AT_KONTR",
     .Load = {3, Number, Required, "the controller (Kontr.KONTR) that delivers the object"},
     .English = "AT_KONTR",
     .Grid = {4, "AT kontr.", 47},
     .Opc_Grid = {3, "AT kontr.", 54},
     .Similar = true},
    {.Column = "AT_OBJ",
     .Load = {4, Number, Required,
              "the object's address in its controller: information object address, register or point"},
     .English = "AT_OBJ",
     .Grid = {5, "AT obj.", 47},
     .Similar = true},
    {.Column = "AT_VALJ_TUUP",
     .Load = {5, Text, Required,
              "command qualifier, in capitals: {words} (S_P short pulse, L_P long pulse); on a measured value of an "
              "IEC 60870-5-103 relay its position in the ASDU 3 or 9 (1 for the first value); small letters are "
              "taken as capitals, another text is named at load and taken as the number its digits make",
              &column_words::Qualifier},
     .English = "AT_FIELD_TYPE",
     .Grid = {7, "ATparam.", 49, Qualifier_Picks},
     .Opc_Grid = {4, "ATparam.", 47, Qualifier_Picks},
     .Similar = true},
    {.Column = "KONV_TUUP",
     .Load = {6, Text, Required,
              "routing, from where to where: {words} (INTERNAL the concentrator's own objects, RST_BI_F the alarm "
              "reset); empty: not routed; another word is named at load, and the object is not routed",
              &column_words::Routing},
     .English = "KONV_TYPE",
     .Grid = {2, "Konv.", 50, Routing_Picks},
     .Similar = true},
    {.Column = "YT_KONTR_1",
     .Load = {7, Number, Required,
              "the first upper channel (Ylem_kanal.KANAL) that passes the object on; on objects routed to Sarvo the "
              "Sarvo address"},
     .English = "YT_KONTR_1",
     .Grid = {8, "1.ÜT k/k", 49},
     .Similar = true},
    {.Column = "YT_OBJ",
     .Load = {12, Number, Required,
              "the object's address on its upper channels: information object address, or Sarvo point"},
     .English = "YT_OBJ",
     .Grid = {13, "ÜT obj.", 47},
     .Similar = true},
    {.Column = "NIMI",
     .Load = {13, Text, Required, "name, shown in the windows and log lines"},
     .English = "NAME",
     .Grid = {15, "Nimi", 116},
     .Opc_Grid = {5, "Nimi", 216},
     .Similar = true},
    {.Column = "MIN_MAST_V",
     .Load = {14, Number, Required, "the engineering value of the lowest normalised value (-1)"},
     .English = "MIN_MAST_V",
     .Grid = {18, "Min v.", 50},
     .Opc_Grid = {8, "Min v.", 50},
     .Similar = true},
    {.Column = "MAX_MAST_V",
     .Load = {15, Number, Required, "the engineering value of the highest normalised value (+1)"},
     .English = "MAX_MAST_V",
     .Grid = {19, "Max v.", 50},
     .Opc_Grid = {9, "Max v.", 50},
     .Similar = true},
    {.Column = "VAARTUS",
     .Load = {16, Number, Required,
              "the last value, written back by the concentrator (binary objects: the state plus 256 times its ASDU "
              "type; TUNNUSED keeps a measured value's type)"},
     .English = "VALUE",
     .Similar = true},
    {.Column = "MUUTUSE_AEG",
     .Load = {36, Date_Time, Optional,
              "on an object an IEC station feeds (KONV_TUUP IEC->IEC or IEC->SVX), the time tag of VAARTUS as the "
              "station's clock gave it (of the station's last event while VAARTUS is its state), written back with "
              "it into a timestamp column (empty where the tag was invalid, "
              "doubted, the concentrator's own, or one the column cannot give back whole: of the second pass of the "
              "autumn's repeated hour, whose local time the column keeps for the first pass, or with a summer-time "
              "bit the time zone does not have then; empty too where a change of the object went to no control "
              "centre and could not be kept for one at the stop); a start takes the station's repeat "
              "of that event for no new event. Other objects' cells stay as they are"},
     .English = "CHANGE_TIME",
     .Similar = true},
    {.Column = "MUUTUSI",
     .Load = {17, Number, Required, "changes since NULLIMISE_AEG, written back"},
     .English = "CHANGES",
     .Similar = true},
    {.Column = "NULLIMISE_AEG",
     .Load = {18, Date_Time, Required, "when MUUTUSI was last reset, written back"},
     .English = "RESET_TIME",
     .Similar = true},
    {.Column = "ALAJAAMA_ID", .English = "STATION", .Similar = true},
    {.Column = "NORMAALOLEK", .English = "NORMAL_STATE", .Similar = true},
    {.Column = "TUNNUSED",
     .Load = {19, Number, Required,
              "status word, written back (on commands the upper channel allowed to give them); on a measured value "
              "plus 65536 times the ASDU type of VAARTUS, which types it for the control centre; on an integrated "
              "total an IEC station feeds plus 65536 times one more than the sequence octet of its reading (without "
              "the invalid bit), by which a start takes the station's repeat of that reading for no new one"},
     .English = "ATTRIBUTES",
     .Similar = true},
    {.Column = "LOKS",
     .Load = {20, Number, Required, "deadband in per cent: a smaller change of a measured value is not passed on"},
     .English = "DEADBAND",
     .Grid = {17, "Loks", 36},
     .Opc_Grid = {7, "Loks", 0},
     .Similar = true},
    {.Column = "YHIK",
     .Load = {21, Text, Required, "unit (kV, A, kWh, ...)"},
     .English = "UNIT",
     .Grid = {16, "Ühik", 36},
     .Opc_Grid = {6, "Ühik", 44},
     .Similar = true},
    {.Column = "KOHTI",
     .Load = {22, Number, Required,
              "digits the numeric board shows; an integrated total (II) is kept modulo 10^KOHTI (10^9 when KOHTI is "
              "empty or 0): set 10 to keep the whole 32-bit count"},
     .English = "PLACES",
     .Similar = true},
    {.Column = "KOHTI_PEALE_KOMA",
     .Load = {23, Number, Required,
              "digits after the decimal point (ones place) and the power of ten scaled values are divided by (tens "
              "place)"},
     .English = "PRECISION",
     .Grid = {20, "Kohti p. koma", 69},
     .Opc_Grid = {10, "Kohti p. koma", 70},
     .Similar = true},
    {.Column = "ALARMI_MIN",
     .Load = {24, Number, Required, "lower alarm limit"},
     .English = "ALARM_MIN",
     .Similar = true},
    {.Column = "ALARMI_MAX",
     .Load = {25, Number, Required, "upper alarm limit"},
     .English = "ALARM_MAX",
     .Similar = true},
    {.Column = "KRIITIL_ALARMI_MIN",
     .Load = {26, Number, Required, "lower critical limit"},
     .English = "CRITICAL_ALARM_MIN",
     .Similar = true},
    {.Column = "KRIITIL_ALARMI_MAX",
     .Load = {27, Number, Required, "upper critical limit"},
     .English = "CRITICAL_ALARM_MAX",
     .Similar = true},
    {.Column = "KAITSE_TUUP", .English = "PROTECTION TYPE", .Similar = true},
    {.Column = "KAITSE_RAK_VOOL", .English = "PROTECTION_CURRENT", .Similar = true},
    {.Column = "VOOLUTRAFO_NIMIVOOL", .English = "TRANSFORMER'S NOM. CURRENT", .Similar = true},
    {.Column = "YT_JUHT_KANAL",
     .Load = {28, Number, Required,
              "the upper channel allowed to command the object (0 or 255: any; 254: the concentrator's own control); "
              "a channel that does not pass the object on (of an IEC object none of its YT_KONTR_1 to YT_KONTR_5, of "
              "an object routed to Sarvo no Sarvo upper channel) leaves every command to it refused, and the load "
              "names it"},
     .English = "YT_MAN_CANAL",
     .Grid = {14, "ÜT juht. kanal", 71},
     .Similar = true},
    {.Column = "YT_KONTR_2",
     .Load = {8, Number, Required, "a further upper channel that passes the object on"},
     .English = "YT_KONTR_2",
     .Grid = {9, "2.ÜT kanal", 49},
     .Similar = true},
    {.Column = "YT_KONTR_3",
     .Load = {9, Number, Required, "a further upper channel that passes the object on"},
     .English = "YT_KONTR_3",
     .Grid = {10, "3.ÜT kanal", 49},
     .Similar = true},
    {.Column = "YT_KONTR_4",
     .Load = {10, Number, Required, "a further upper channel that passes the object on"},
     .English = "YT_KONTR_4",
     .Grid = {11, "4.ÜT kanal", 49},
     .Similar = true},
    {.Column = "YT_KONTR_5",
     .Load = {11, Number, Required, "a further upper channel that passes the object on"},
     .English = "YT_KONTR_5",
     .Grid = {12, "5.ÜT kanal", 49},
     .Similar = true},
    {.Column = "GRUPI_ID",
     .Load = {29, Number, Required, "group of objects an internal command addresses together"},
     .English = "GROUP_IP",
     .Grid = {23, "Group ID", 47}},
    {.Column = "DSIGN_ID", .Load = {33, Number, Optional, "a second id of the object"}, .English = "DSIGN_ID"},
    {.Column = "PRIORITEET", .English = "PRIORITY"},
    {.Column = "NULLI_PIIR",
     .Load = {30, Number, Required, "values nearer 0 than this are passed on as 0"},
     .English = "NULL_EDGE"},
    {.Column = "SUNDMUSE_SALV", .English = "EVENT_RECORD"},
    {.Column = "PERIOODIL_SALV", .English = "PERIOD_RECORD"},
    {.Column = "PERIOODIL_SALV_INTERV", .English = "PERIOD_RECORD_INTERVAL"},
    {.Column = "GLOBAALNE_ID", .English = "GLOBAL_ID"},
    {.Column = "KOMMENTAAR", .English = "COMMENT"},
    {.Column = "PASS_NIMI", .English = "PASS_NAME"},
    {.Column = "AKT_NIMI", .English = "ACT_NAME"},
    {.Column = "PASS_NIMI2", .English = "PASS_NAME2"},
    {.Column = "AKT_NIMI2", .English = "ACT_NAME2"},
    {.Column = "NIMI_SKEEMIL", .English = "NAME_IN_LAYOUT"},
    {.Column = "KILBI_KONTR",
     .Load = {31, Number, Required, "controller (1 to 32) of the mimic or numeric board that shows it"},
     .English = "SHIEL_KONTR",
     .Grid = {21, "Kilbi k.", 34}},
    {.Column = "KK_VALJUND",
     .Load = {32, Number, Required, "output on that board controller"},
     .English = "KK_OUTPUT",
     .Grid = {22, "K.k. välj.", 43}},
    {.Column = "103_INF_NR",
     .Load = {34, Number, Optional,
              "IEC 60870-5-103 information number: AT_OBJ (the function type) plus 256 times it addresses the relay's "
              "object; on a measured value the information number of its ASDU 3 or 9"},
     .English = "103_INF_NR",
     .Grid = {6, "Inf.nr.", 45},
     .Similar = true},
    {.Column = "ALARM", .English = "ALARM"},
    {.Column = "INVERSIOON",
     .Load = {35, Text, Optional, "{words}; empty: they are not; another text is named at load and taken as N",
              &column_words::Inversion},
     .English = "INVERSION"},
    // Marks the objects of the ELCOM CSV export; the grid shows it only
    // where the table has it, and the loader only notes whether it has.
    {.Column = "ELCOM_USE", .Grid = {24, "To ELCOM", 0}},
    {.Column = "KVALITEET",
     .Load = {37, Number, Optional,
              "on a measured value, integrated total or binary input a device feeds (KONV_TUUP other than INTERNAL "
              "and RST_BI_F) whose value a start marks not topical, the quality its device gave VAARTUS, written back "
              "with it into a number column: every bit of its quality descriptor (IV, NT, SB, BL, OV and the bits "
              "the standard leaves reserved; of an integrated total its whole sequence octet), 256 more for a step "
              "position in transition, plus 65536 times the bit pattern of VAARTUS in single precision, which ties "
              "it to that value; a start gives the value back with these bits and not topical, so that a blocked or "
              "substituted value never comes back as a plain one. Empty where there is none; taken as none where it "
              "does not go with VAARTUS (an earlier release wrote VAARTUS anew and left it as it was)"},
     .English = "QUALITY",
     .Similar = true},
};

}  // namespace table_fields

// A table's description by its name (letter case aside); empty for a table
// that is none of the four.
std::span<const TTableField> Table_Fields(std::string_view table);

// The place of `column` in a table's description, for a loader that reads
// it: a column the description lacks, or one its loader does not read,
// does not compile.
consteval size_t Read_Field(std::span<const TTableField> fields, std::string_view column) {
  for (size_t f = 0; f < fields.size(); ++f)
    if (fields[f].Column == column) {
      const TColumnNeed need = fields[f].Load.Need;
      if (need != TColumnNeed::Required && need != TColumnNeed::Optional) throw "the loader does not read the column";
      return f;
    }
  throw "the table's description lacks the column";
}

// The place (0 for the leftmost) of the column of a grid that shows
// `column`; -1 when it shows none.
constexpr int Grid_Column(std::span<const TTableField> fields, TGridPlace TTableField::*grid, std::string_view column) {
  for (const TTableField& f : fields)
    if (f.Column == column) return (f.*grid).Place - 1;
  return -1;
}

// The fields a grid shows, left to right.
std::vector<const TTableField*> Grid_Fields(std::span<const TTableField> fields, TGridPlace TTableField::*grid);

// What the loaders read of a column, in the words of the guide.
struct TColumnDescription {
  std::string_view Table;   // "Ylem_kanal", "Kanal", "Kontr", "Objektid"
  std::string_view Column;  // as the table names it
  TColumnKind Kind;
  bool Required;            // the table does not load without it
  std::string Meaning;      // with the words of a keyword column in place of "{words}"
};

// Every word of a keyword column, group after group.
std::vector<std::string_view> Words_Of(const TColumnWords& words);
// The words as a list: "iec, iec_tcp_ip or sarvo", and what else the
// column takes ("N_I, S_P, L_P or PRS, or a number, which may end in C or
// T").
std::string Words_List(const TColumnWords& words);
// The words with what they mean, as the guide gives them: "J or Y: the
// channel is in use; E or N: it is not".
std::string Words_Meaning(const TColumnWords& words);

// Every column the guide lists, table by table in the order the loaders
// read the tables (Ylem_kanal, Kanal, Kontr, Objektid), each table's in the
// order of its Load.Place.
std::span<const TColumnDescription> Column_Descriptions();

// "number", "text", "date-time": the kind as the guide writes it.
std::string_view Kind_Name(TColumnKind kind);

}  // namespace conc
