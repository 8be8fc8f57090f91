#pragma once
// The process image: everything the concentrator knows at run time.
//
// Lower channels with their controllers, the objects with their value rings,
// the upper channels, the object event ring that feeds the IEC upper
// channels, the Sarvo point and event image, the display-board and dial-out
// port records, and the constant tables. Tables of channels, controllers,
// upper channels, boards and Sarvo addresses are indexed from 1; element 0
// exists and no configured item uses it, so a number read from a table row
// is an index as it stands. `Objects` is the exception: position n
// (1..Object_Count) is the record at array index n - 1.
//
// Who may touch what from which thread is written down in
// docs/concurrency.md; the short form:
//  - fields of type Shared<T> are hand-over flags, countdowns, counters and
//    states that cross threads; a requester fills plain data fields first
//    and sets the flag last, the taker clears the flag first;
//  - run-time fields of `Objects`, the object event ring, the hour markers
//    and the upper channels' ring positions are guarded by Image_Mutex;
//  - the Sarvo image, rings and event log are guarded by Sarvo_Mutex
//    (taken after Image_Mutex when both are needed, never before);
//  - everything filled from the configuration is written only while no
//    channel thread runs.
//
// An object (TObjectRec) is four parts; what reaches each to write it is
// said by the types, by scripts/check-includes and, for the load, by a key:
//  - TObjectConfig, what the load filled: no accessor but the load's hands
//    it out to write; the upper server's limits change through
//    Set_Object_Limit (image_services.h);
//  - TObjectValues, the value slots and what the store keeps beside them:
//    written through Object_Record (object_record.h, which
//    scripts/check-includes keeps to concentrator/image/), by the value
//    store and the image's services, and by the load;
//  - TObjectUpperState and TObjectBoardState, the upper channels' and the
//    boards' state: Object_Under_Lock<Part>(lock, n) hands out one of them
//    to a caller that shows a lock of Image_Mutex (whether that lock holds
//    the mutex, the type does not say), and as private bases of the record
//    neither converts back to the whole of it (static_cast refuses; a
//    C-style cast, which would not, the build refuses everywhere).
// What the types cannot refuse, scripts/check-object-writes (the CTest test
// object_writes) finds in the syntax tree outside this folder: a cast in
// functional notation (`Rec(part)` with `using Rec = TObjectRec&`, a
// C-style cast the compiler's flag does not see), a const_cast or a
// reinterpret_cast to a writable type where the image can be reached, a
// cast to the record, a part or the key, a part's address made a pointer
// of another type (memcpy), a raw pointer into a part, a declaration of
// the table (`extern ... Objects`) and the load's key made elsewhere.
// Object_At(n) reads a whole object, const. The table itself, `Objects`,
// is in object_record.h. The load's access to the table (Object_For_Load,
// Install_Objects in object_load_services.h) asks for an Object_Load_Key,
// which only the configuration loader in concentrator/config/ can make;
// that it uses it only before any thread runs is rule 4 of
// docs/concurrency.md, not a type. Tests, benchmarks and fuzz harnesses
// set up an image through object_record.h.

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "concentrator/codecs/iec/time_tag.h"
#include "concentrator/codecs/sarvo/sarvo_event.h"
#include "concentrator/image/shared_value.h"
#include "concentrator/image/short_text.h"
#include "concentrator/image/upper_change.h"
#include "concentrator/settings/side_files.h"
#include "platform/clock.h"

namespace conc {

// ---------------------------------------------------------------- counts

inline constexpr int Max_Channels = 100;
inline constexpr int Max_Controllers = 32;
inline constexpr int Max_Upper_Channels = 20;
inline constexpr int Value_Slots = 20;
inline constexpr int Server_Links = 2;
inline constexpr int Upper_Slot_Count = Max_Upper_Channels + Server_Links;  // 22
inline constexpr int Upper_Controller_Count = 5;
inline constexpr int Sarvo_Address_Count = 48;
inline constexpr int Sarvo_Point_Count = 80;
inline constexpr int Sarvo_Status_Bytes = 10;
inline constexpr int Sarvo_Ring_Size = 200;
inline constexpr int Sarvo_AI_Count = 64;
inline constexpr int Sarvo_II_Count = 8;
inline constexpr int Sarvo_CE_Count = 2;
inline constexpr int Sarvo_Event_Log_Size = 2010;
inline constexpr int Object_Event_Ring_Size = 81920;
inline constexpr int Hour_Marker_Count = 48;
inline constexpr int Board_Count = 2;
inline constexpr int Board_Controller_Count = 32;

// Object ids with a meaning of their own.
inline constexpr int32_t Id_Clear_103_Fault_Locations = 999796;
inline constexpr int32_t Id_General_Interrogation = 999797;
inline constexpr int32_t Id_Reset_All_Counters = 999799;
inline constexpr int32_t Id_First_Internal_Command = 999800;
inline constexpr int32_t Id_Last_Internal_Command = 999899;
inline constexpr int32_t Id_First_Group_Status = 999900;

// ---------------------------------------------------------- enumerations

// Protocol of a lower channel, from the Kanal column PROTOKOLL.
enum class TChannelProtocol : uint8_t {
  None = 0,
  Iec = 1,               // "iec": IEC 101 master, unbalanced, serial, radio or dial-up
  Sarvo = 2,             // "sarvo"
  Iec_Cour = 3,          // "iec_cour": Courier on FT1.2 frames
  Dnp = 4,               // "dnp"
  Modbus = 5,            // "modbus"
  Opc = 6,               // "opc"
  Iec_Gprs = 11,         // "iec_gprs"
  Iec_Gprs_B = 12,       // "iec_gprs_b"
  Iec_Gprs_4 = 14,       // "iec_gprs_4": IEC 104 through a GPRS modem
  Meter_62056_21 = 61,   // "62056-21"
  Meter_62056_21_G = 62, // "62056-21_g"
  Meter_62056_21_T = 63, // "62056-21_t"
  Iec_Bal_D = 100,       // "iec_bal-d": IEC 101 master, balanced, serial
  Iec_Tcp_Ip = 121,      // "iec_tcp_ip": IEC 101 over TCP, or IEC 104 client
  Iec_B_Tcp = 122,       // "iec_b_tcp": IEC 101 over TCP, balanced
  Modbus_Nw = 151,       // "modbus_nw"
  Modbus_Tcp = 152,      // "modbus_tcp"
};

// Protocol of an upper channel, from the Ylem_kanal column PROTOKOLL.
enum class TUpperProtocol : uint8_t {
  None = 0,
  Iec = 1,          // "iec"
  Sarvo = 2,        // "sarvo"
  Iec_Tcp_Ip = 121, // "iec_tcp_ip"
  Iec_B_Tcp = 122,  // counted as an IEC upper channel where one is found
};

// Object type, from the Objektid column TUUP. Ranges: 10..19 analog,
// 20..29 binary, 30..39 commands.
enum class TObjectType : uint8_t {
  None = 0,
  AI = 10,
  AI_D = 11,
  AI_CLR = 12,  // stored as AI with TObjectRec::Ai_Clr set
  BI = 20,
  BI_F = 21,
  BI_BIT_S = 22,
  BI_NGI = 23,
  BI_RO = 24,
  BI_RO_NG = 25,
  BI_SGL = 26,
  BI_DBL = 27,
  BI_SGL_R = 28,
  BI_DBL_R = 29,
  BO_S_SE = 31,
  BO_S_E = 32,
  BO_D_SE = 33,
  BO_D_E = 34,
  BO_D103 = 35,
  II = 60,
  B_PS = 70,
  BI_ACK = 71,
  AO = 80,
  AO_BOS = 81,
  AO_SE = 82,
  AO_T = 86,
  TIME = 100,
};

// Routing of an object, from the Objektid column KONV_TUUP.
enum class TRoutingCode : uint8_t {
  Internal = 0,    // "INTERNAL"
  Svx_To_Iec = 1,  // "SVX->IEC"
  Iec_To_Svx = 2,  // "IEC->SVX"
  Iec_To_Iec = 3,  // "IEC->IEC"
  Cor_To_Svx = 4,  // "COR->SVX"
  Cor_To_Iec = 5,  // "COR->IEC"
  Dnp_To_Svx = 6,  // "DNP->SVX"
  Dnp_To_Iec = 7,  // "DNP->IEC"
  Mod_To_Svx = 8,  // "MOD->SVX"
  Mod_To_Iec = 9,  // "MOD->IEC"
  Rst_Bi_F = 240,  // "RST_BI_F": handled by the command senders themselves
  None = 255,
};

constexpr uint8_t Code(TObjectType t) { return static_cast<uint8_t>(t); }
constexpr uint8_t Code(TChannelProtocol p) { return static_cast<uint8_t>(p); }
constexpr uint8_t Code(TUpperProtocol p) { return static_cast<uint8_t>(p); }
constexpr uint8_t Code(TRoutingCode r) { return static_cast<uint8_t>(r); }

// A momentary binary object: the IEC decoders record each ON it reports
// followed at once by an OFF.
constexpr bool Is_Momentary(TObjectType t) {
  return t == TObjectType::BI_RO || t == TObjectType::BI_RO_NG || t == TObjectType::BI_SGL_R ||
         t == TObjectType::BI_DBL_R;
}

// The objects a control centre's single or double command reaches: the
// binary ones, the commands and the stepped set point.
constexpr bool Takes_Binary_Command(TObjectType t) {
  return (Code(t) >= 20 && Code(t) <= 29) || (Code(t) >= 31 && Code(t) <= 34) || t == TObjectType::AO_BOS;
}

// The binary objects a Modbus coil, input or bit of a register fills: BI,
// and BI_SGL, which says it is a single point (every bit is one).
constexpr bool Is_Modbus_Bit_Type(TObjectType t) { return t == TObjectType::BI || t == TObjectType::BI_SGL; }

// The routings of the objects an IEC 60870-5 station (101, 103 or 104)
// feeds: the IEC master takes values into no others.
constexpr bool Fed_By_Iec_Station(TRoutingCode r) {
  return r == TRoutingCode::Iec_To_Svx || r == TRoutingCode::Iec_To_Iec;
}

constexpr bool Is_Analog_Type(TObjectType t) { return Code(t) >= 10 && Code(t) <= 19; }
constexpr bool Is_Binary_Type(TObjectType t) { return Code(t) >= 20 && Code(t) <= 29; }
constexpr bool Is_Command_Type(TObjectType t) { return Code(t) >= 30 && Code(t) <= 39; }

// The keywords of the tables' keyword columns and the codes the loaders
// make of them. PROTOKOLL as the loaders compare it (lower case, trimmed):
// Kanal's protocols, the Kanal rows of the display boards and the dial-out
// line (with no protocol of their own), Ylem_kanal's protocols. The table
// editors offer these, and the load names a word that is none of them
// (concentrator/config/table_columns.h).
template <class Code_Type>
struct TKeyword {
  std::string_view Keyword;
  Code_Type Code;
};
inline constexpr TKeyword<TChannelProtocol> Channel_Protocol_Keywords[] = {
    {"iec", TChannelProtocol::Iec},
    {"iec_bal-d", TChannelProtocol::Iec_Bal_D},
    {"iec_gprs", TChannelProtocol::Iec_Gprs},
    {"iec_gprs_b", TChannelProtocol::Iec_Gprs_B},
    {"iec_gprs_4", TChannelProtocol::Iec_Gprs_4},
    {"iec_tcp_ip", TChannelProtocol::Iec_Tcp_Ip},
    {"iec_b_tcp", TChannelProtocol::Iec_B_Tcp},
    {"sarvo", TChannelProtocol::Sarvo},
    {"iec_cour", TChannelProtocol::Iec_Cour},
    {"dnp", TChannelProtocol::Dnp},
    {"modbus", TChannelProtocol::Modbus},
    {"modbus_nw", TChannelProtocol::Modbus_Nw},
    {"modbus_tcp", TChannelProtocol::Modbus_Tcp},
    {"opc", TChannelProtocol::Opc},
    {"62056-21", TChannelProtocol::Meter_62056_21},
    {"62056-21_g", TChannelProtocol::Meter_62056_21_G},
    {"62056-21_t", TChannelProtocol::Meter_62056_21_T},
};
inline constexpr std::string_view Mimic_Board_Keyword = "svx_board";
inline constexpr std::string_view Numeric_Board_Keyword = "num_board";
inline constexpr std::string_view Dial_Out_Keyword = "dial_out";
inline constexpr std::string_view Port_Row_Keywords[] = {Mimic_Board_Keyword, Numeric_Board_Keyword,
                                                         Dial_Out_Keyword};
inline constexpr TKeyword<TUpperProtocol> Upper_Protocol_Keywords[] = {
    {"iec", TUpperProtocol::Iec},
    {"iec_tcp_ip", TUpperProtocol::Iec_Tcp_Ip},
    {"sarvo", TUpperProtocol::Sarvo},
};

// TUUP: the object types, compared exactly (AI_CLR is an AI with
// TObjectRec::Ai_Clr set).
inline constexpr TKeyword<TObjectType> Object_Type_Keywords[] = {
    {"AI", TObjectType::AI},           {"AI_D", TObjectType::AI_D},         {"AI_CLR", TObjectType::AI_CLR},
    {"II", TObjectType::II},           {"BI", TObjectType::BI},             {"BI_F", TObjectType::BI_F},
    {"BI_BIT_S", TObjectType::BI_BIT_S}, {"BI_NGI", TObjectType::BI_NGI},   {"BI_RO", TObjectType::BI_RO},
    {"BI_RO_NG", TObjectType::BI_RO_NG}, {"BI_SGL", TObjectType::BI_SGL},   {"BI_DBL", TObjectType::BI_DBL},
    {"BI_SGL_R", TObjectType::BI_SGL_R}, {"BI_DBL_R", TObjectType::BI_DBL_R}, {"B_PS", TObjectType::B_PS},
    {"BI_ACK", TObjectType::BI_ACK},   {"BO_S_SE", TObjectType::BO_S_SE},   {"BO_S_E", TObjectType::BO_S_E},
    {"BO_D_SE", TObjectType::BO_D_SE}, {"BO_D_E", TObjectType::BO_D_E},     {"BO_D103", TObjectType::BO_D103},
    {"AO", TObjectType::AO},           {"AO_BOS", TObjectType::AO_BOS},     {"AO_SE", TObjectType::AO_SE},
    {"AO_T", TObjectType::AO_T},       {"TIME", TObjectType::TIME},
};
// KONV_TUUP: the routings, compared in capitals.
inline constexpr TKeyword<TRoutingCode> Routing_Keywords[] = {
    {"IEC->IEC", TRoutingCode::Iec_To_Iec}, {"IEC->SVX", TRoutingCode::Iec_To_Svx},
    {"SVX->IEC", TRoutingCode::Svx_To_Iec}, {"COR->IEC", TRoutingCode::Cor_To_Iec},
    {"COR->SVX", TRoutingCode::Cor_To_Svx}, {"DNP->IEC", TRoutingCode::Dnp_To_Iec},
    {"DNP->SVX", TRoutingCode::Dnp_To_Svx}, {"MOD->IEC", TRoutingCode::Mod_To_Iec},
    {"MOD->SVX", TRoutingCode::Mod_To_Svx}, {"INTERNAL", TRoutingCode::Internal},
    {"RST_BI_F", TRoutingCode::Rst_Bi_F},
};

// AT_VALJ_TUUP: the command qualifiers by name, compared exactly; the
// column also takes a number, which may end in C or T.
inline constexpr TKeyword<int32_t> Qualifier_Keywords[] = {{"N_I", 0}, {"S_P", 1}, {"L_P", 2}, {"PRS", 3}};

// Keyword maps. The channel keyword is lower-cased and trimmed first; any
// other text gives None.
TChannelProtocol Channel_Protocol_From_Keyword(std::string_view text);
TUpperProtocol Upper_Protocol_From_Keyword(std::string_view text);
// TUUP: cut to 8 characters and compared exactly. "AI_CLR" gives AI with
// *ai_clr set; unknown text gives None.
TObjectType Object_Type_From_Keyword(std::string_view text, bool* ai_clr = nullptr);
// Reverse naming: "--" for a code without a keyword; AI with ai_clr names "AI_CLR".
std::string Object_Type_Name(TObjectType type, bool ai_clr = false);
// KONV_TUUP: cut to 8 characters, upper-cased; unknown or null gives None.
TRoutingCode Routing_From_Keyword(std::string_view text);
// AT_VALJ_TUUP: "N_I" 0, "S_P" 1, "L_P" 2, "PRS" 3; other text: its digits
// form a number, with 0x80 for a final 'C' and 0x40 for a final 'T' when
// the number is above 0.
int32_t Command_Qualifier_From_Text(std::string_view text);

// --------------------------------------------------------------- records

template <class T, size_t N>
constexpr std::array<T, N> Filled(T value) {
  std::array<T, N> a{};
  a.fill(value);
  return a;
}

// One controller (field device) slot of a channel.
struct TControllerRec {
  int16_t Number = 0;
  uint8_t In_Use = 0;
  // Reduced to the version by the channel thread at its start while the GUI
  // thread reads it.
  Shared<int16_t> Prot_Ver;
  uint8_t Prot_Variant = 0;
  uint8_t Link_Addr_Len = 0;
  int16_t ASDU_Addr_Len = 0;
  uint8_t IOA_Len = 0;
  int32_t Link_Addr = 0;
  int32_t ASDU_Addr = 0;
  int32_t Retr_Addr = 0;
  uint8_t Time_Sync = 0;
  int32_t Time_Addr = 0;
  // The command fields: a request written whole by its requester and read
  // whole by the channel's thread, each under the channel's Command_Place
  // (Give_Command, Take_Command); what the thread runs and the windows
  // show.
  int32_t Command_Address = 0;
  // The answer slot of the command (Command_Answers), 0 when its requester
  // waits for no answer. Shared: the main cycle reads it to answer a
  // command it drops.
  Shared<int16_t> Command_Ticket;
  int16_t Command_Value = 0;
  float Command_Float = 0;
  Shared<int16_t> Pending_Command;
  int32_t Command_Qualifier = 0;
  int32_t Command_Object_Id = 0;
  ShortText<64> Command_Object_Name;
  // Which hand-over wrote the command fields (counted per controller), and
  // whether its requester has told its own asker that the command was
  // accepted: a command replaced after the take-over grace is only the one
  // the replacement found there, and never one its asker was told was
  // accepted.
  uint32_t Command_Hand_Over = 0;
  uint8_t Command_Told_Accepted = 0;
  Shared<float> Sent_Count;
  Shared<uint16_t> Error_Count;
  Shared<uint8_t> State;
  Shared<uint8_t> Suspect;
  Shared<double> Counters_Reset_Time;  // date-time
  Shared<uint8_t> Fault_Bits;
  uint8_t Fault_Step = 0;  // owned by the channel's thread
  // Working data of the Sarvo and Modbus masters.
  std::array<Shared<uint8_t>, 21> Protocol_Work{};
  Shared<uint8_t> Sarvo_AI_Blocks;
  Shared<uint8_t> Sarvo_BI_Length;
  Shared<uint8_t> Sarvo_AI_Length;
  Shared<uint8_t> Sarvo_II_Length;
  Shared<uint8_t> Sarvo_CE_Length;
  uint8_t Sarvo_Address = 0;
  uint8_t Status_Point = 0;
  int32_t Status_Object = 0;
  uint8_t Control_Channel = 0;
  Shared<uint8_t> Active_Control_Channel;
  Shared<uint8_t> Clock_Sync_Request;
  Shared<uint8_t> GI_Answered;
  Shared<uint8_t> Answer_Ready;
  Shared<uint8_t> Command_Code;
  ShortText<64> Comment;
  uint8_t Failed_Polls = 0;  // owned by the channel's thread
  Shared<uint8_t> Polled;
  uint8_t Failure_Point = 0;
  Shared<uint8_t> Group15_Request;
  // A general request for the controller (the Modbus master sets the
  // clock of a variant-12 device on it).
  Shared<uint8_t> GI_Request;
  int32_t Failure_Object = 0;
};

// The companion standard a controller speaks, told by its protocol
// version: IEC 60870-5-103 (versions 102 and 103) or IEC 60870-5-104.
inline bool Is_103(const TControllerRec& c) { return c.Prot_Ver == 102 || c.Prot_Ver == 103; }
inline bool Is_104(const TControllerRec& c) { return c.Prot_Ver == 104; }

// The channels that connect to their station over TCP, at the IPv4
// address of TELEFONI_NR: IEC 101 (or 104) over TCP, Modbus TCP and RTU
// frames over TCP, meters over TCP.
constexpr bool Tcp_Station_Protocol(TChannelProtocol p) {
  return p == TChannelProtocol::Iec_Tcp_Ip || p == TChannelProtocol::Iec_B_Tcp || p == TChannelProtocol::Modbus_Tcp ||
         p == TChannelProtocol::Modbus_Nw || p == TChannelProtocol::Meter_62056_21_T;
}

// The channels a Kanal PAARSUS digit groups for redundancy: IEC 104 over
// TCP and through a GPRS modem. One member of a group works, the others
// wait, and a failed one hands its work to a partner, on both alike.
constexpr bool Redundancy_Group_Protocol(TChannelProtocol p) {
  return p == TChannelProtocol::Iec_Tcp_Ip || p == TChannelProtocol::Iec_Gprs_4;
}

// Controller states.
inline constexpr uint8_t State_In_Contact = 0;
inline constexpr uint8_t State_Failed = 1;
inline constexpr uint8_t State_Link_Down = 2;
inline constexpr uint8_t State_Connecting = 3;
inline constexpr uint8_t State_Port_Failure = 251;
inline constexpr uint8_t State_Not_Yet_In_Contact = 255;

// Command results in TControllerRec::Pending_Command.
inline constexpr int16_t Command_Idle = 0;
inline constexpr int16_t Command_Done = 3;
inline constexpr int16_t Command_Sent = 4;
inline constexpr int16_t Command_Failed = 5;
inline constexpr int16_t Command_Negative = 6;
inline constexpr int16_t Command_From_Upper = 0x100;

// One command's answer, from the thread that carries the command out to
// the requester that gave it (docs/concurrency.md, rule 1). A requester
// that waits for the answer claims a slot, hands its number over with the
// command and frees the slot once it has read the final answer; the
// channel thread that took the command, and the main cycle when the
// command's time runs out, answer it. No answer of another command, and
// no third party, ever writes it.
struct TCommandAnswer {
  Shared<uint8_t> Held;  // claimed by a requester
  // The result (Command_Idle until answered, then 3..7) in the low 16
  // bits, how the command ended above them and the claim's generation on
  // top: one atomic step answers, and only the claim it was given for.
  Shared<int32_t> Answer;
};
// A ticket names the slot (1..511: nine bits) and the claim's generation
// (1..63, above them): an answer for an earlier claim of the slot is no answer.
// The answer of a command the station confirmed whose end it will not
// tell any more (a newer command to the same object, the station failed).
inline constexpr int16_t Command_Closed = 7;
inline constexpr int Command_Answer_Count = 511;
extern std::array<TCommandAnswer, Command_Answer_Count + 1> Command_Answers;  // 1..511

// One lower (acquisition) channel.
struct TChannelRec {
  uint8_t Number = 0;
  TChannelProtocol Protocol = TChannelProtocol::None;
  uint16_t Port = 0;
  uint8_t Baud_Index = 0;
  uint8_t Parity = 0;  // 0 none, 1 odd, 2 even
  uint8_t Partner = 0;
  Shared<uint8_t> Started_104;
  Shared<uint8_t> Standby;
  uint8_t Duplex_G = 0;
  uint8_t Radio = 0;
  uint8_t Poll_Class_1 = 0;
  uint8_t Rts_Handshake = 0;
  // Cleared by a protocol thread as it ends while the other channels'
  // threads (a command's controller search) and the supervision read it.
  Shared<uint8_t> In_Use;
  uint8_t Modem_Channel = 0;
  uint8_t Controller_Count = 0;
  uint16_t Delay = 0;
  // The channel's command place (docs/concurrency.md, rule 1): every
  // requester hands a command over, and the channel's thread takes one,
  // holding Command_Place, so that looking, deciding and writing a whole
  // command is one step. It guards Request, every controller's command
  // fields and Pending_Command requests, and the running command's note;
  // only concentrator/image/controller_commands.* take it.
  Record_Mutex Command_Place;
  // Raised while a command waits that the thread has not taken.
  Shared<uint8_t> Request;
  Shared<uint8_t> Command_Busy;
  // The command the channel's thread works on while Command_Busy runs:
  // its controller slot and answer, set before the busy time starts, so
  // that the count's expiry drops that command alone.
  Shared<uint8_t> Running_Command_Slot;
  Shared<int16_t> Running_Command_Ticket;
  uint8_t No_Dir_Bit = 0;
  uint8_t Timer_Set_104 = 1;
  Shared<uint32_t> Check_Countdown;
  // Controller mailbox (parameter transfers of the configurators).
  Shared<uint8_t> Mailbox_Request;
  Shared<uint8_t> Mailbox_Mode;
  Shared<uint16_t> Mailbox_Timeout;
  Shared<int16_t> Mailbox_Write_Controller;
  Shared<int16_t> Mailbox_Read_Controller;
  Shared<const uint16_t*> Mailbox_Data;
  Shared<uint16_t> Mailbox_Length;
  Shared<uint16_t> Mailbox_Position;
  Shared<uint8_t> Mailbox_State;
  Shared<uint8_t> Mailbox_Direction;
  uint8_t Sarvo_Address = 0;
  uint8_t Status_Point = 0;
  int32_t Status_Object = 0;
  Shared<uint8_t> Alive_Check;
  Shared<uint8_t> Recreate_Request;
  ShortText<64> Comment;
  ShortText<20> Phone;
  // TELEFONI_NR as the table holds it: what a message names when Phone
  // (emptied for a text that is no number, such as a host name) cannot
  // be used.
  ShortText<20> Phone_As_Written;
  uint8_t Modem_Dial_Mode = 0;
  uint8_t Modem_Ring_Mode = 0;
  Shared<uint8_t> Modem_Hangup_Request;
  Shared<uint8_t> Modem_Call_State;
  int32_t Max_Time = 0;
  Shared<uint32_t> Max_Time_Left;
  int32_t GI_Interval = 0;
  Shared<int32_t> GI_Minutes_Left;
  uint8_t Call_Command_Point = 0;
  uint8_t Connected_Point = 0;
  int32_t Call_Command_Object = 0;
  int32_t Connected_Object = 0;
  // Seconds before the channel's thread uses a link that was just bound
  // (a GPRS modem that registered); the main cycle counts it down.
  Shared<int32_t> Link_Delay;
  Shared<int16_t> Courier_GI_Request;
  int32_t Err_Delay = 0;
  int32_t Poll_Interval = 0;
  Shared<uint8_t> Mailbox_Asdu_Type;
  Shared<uint8_t> Channel_Failed;
  std::array<TControllerRec, Max_Controllers + 1> Controllers{};  // 1..32
  Shared<uint16_t> Connect_Attempts;
};

// The controller slots a channel fills: its Kontr row count, at most 32.
// Every loop over a channel's controllers goes to this bound, never to
// Controller_Count itself.
inline int Controller_Slot_Count(const TChannelRec& c) {
  return c.Controller_Count < Max_Controllers ? c.Controller_Count : Max_Controllers;
}

// One point of the image, in four parts by who writes them. Each part is
// a base of TObjectRec, so a field reads as o.Values or o.Upper_Slot
// whichever part holds it; what a writer may touch is the part it is
// handed (Object_Under_Lock below), never the whole record. The two parts
// handed out are private bases, so such a part does not convert back to
// the record it belongs to (nor by a C-style cast: the build refuses those).

// What the configuration says of the object: written by the load while no
// thread reads the image, const after it. The upper server's limits
// (Zero_Threshold, Alarm_Min/Max, Critical_Min/Max) are the one exception:
// Set_Object_Limit (image_services.h) writes them at run time under
// Image_Mutex, so they are read under it.
struct TObjectConfig {
  int32_t Index = 0;  // 1-based Objektid row as read
  int32_t Id = 0;
  int32_t Dsign_Id = 0;
  int32_t Inf_Nr_103 = 0;
  int16_t Source_Controller = 0;
  int32_t Source_Address = 0;
  uint8_t Ai_Clr = 0;
  TObjectType Object_Type = TObjectType::None;
  int32_t Command_Qualifier = 0;
  uint32_t Sort_Key = 0;
  TRoutingCode Routing = TRoutingCode::Internal;
  std::array<int16_t, Upper_Controller_Count + 1> Upper_Controllers{};  // 1..5
  int32_t Upper_Address = 0;
  // Limits
  float Deadband = 0;
  uint8_t Upper_Control_Channel = 0;
  ShortText<5> Unit;
  float Scale_Min = 0;
  float Scale_Max = 0;
  float Alarm_Min = 0;
  float Alarm_Max = 0;
  float Critical_Min = 0;
  float Critical_Max = 0;
  int32_t Group_Id = 0;
  float Zero_Threshold = 0;
  // Board
  uint16_t Board_Controller = 0;
  int16_t Board_Output = 0;
  uint8_t Digits = 0;
  uint8_t Decimals = 0;
  uint8_t Decimal_Shift = 0;
  uint8_t Inversion = 0;
  ShortText<64> Name;

  friend bool operator==(const TObjectConfig&, const TObjectConfig&) = default;
};

// The object's values and what the store keeps beside them: written only
// by concentrator/image/ (the value store and the image's services, under
// Image_Mutex), and by the load before any thread runs.
struct TObjectValues {
  uint8_t Value_Type = 0;
  uint8_t Valid = 0;
  uint8_t Unacknowledged = 0;
  // Ring entries of the object that found the ring full; the supervision
  // queues them once the readers caught up (Queue_Deferred_Object_Events).
  uint16_t Overrun_Count = 0;
  uint8_t Slot = 1;
  // The number of the value in Slot: one more with every slot advance, so
  // that a ring entry names the value it queued, not just a slot a newer
  // value may have taken since.
  uint32_t Value_Number = 0;
  uint8_t Internal_Status = 0;
  std::array<double, Value_Slots + 1> Values{};  // 1..20
  std::array<TTimeTag, Value_Slots + 1> Times{};
  // A value's quality: the low octet is its element's quality octet,
  // every bit as its device sent it (a mark of ours only where the
  // standard gives that bit the mark's meaning: NT, a counter's IV); above
  // it what the element carries beside that octet (a step position's
  // transient bit). A command's echo keeps its cause here.
  std::array<uint16_t, Value_Slots + 1> Slot_Quality{};
  std::array<uint8_t, Value_Slots + 1> Slot_Type{};
  std::array<uint8_t, Value_Slots + 1> Slot_Cause{};
  uint8_t Changed = 0;
  // Sarvo master: polls that found the binary input other than stored
  // since the last change was taken (the controller's count of
  // confirmations says how many take it: sarvo_debounce.h).
  uint8_t Debounce_Count = 0;
  // Courier relays: the analog value last stored as new, which went up.
  // The band is measured from it, not from the slot, which smaller moves
  // rewrite: a value drifting by steps below the band goes up once the
  // drift reaches it.
  uint8_t Has_Reported_Value = 0;
  double Reported_Value = 0;
  // Courier relays: the flag's value (1 off, 2 on) in the relay's last
  // event, or its first value: an event in that state again is a repeat.
  // Off until the relay says otherwise.
  uint8_t Last_Event_Value = 1;
  // Courier relays: a lettered bit's state (1 or 2) that the relay's last
  // event set or, clearing the bit, left it out of; 0: none yet, so that
  // the bit's first set is a change.
  uint8_t Last_Letter = 0;
  // A spontaneous value came while the station's interrogation ran; an
  // end of initialisation clears it (Clear_Interrogation_Marks).
  uint8_t Spontaneous_During_Gi = 0;
  int32_t Change_Count = 0;
  double Zero_Time = 0;  // date-time
  uint16_t Saved_Quality = 0;
  uint16_t Prev_Status = 0;
  // The quality bits a failure mark of the object's device set (NT, or IV
  // for a counter), which its recovery clears again; 0 when no mark stands
  // (a value stored since replaced it). Failure_Marked: a failure mark
  // stands, whether or not it had a bit to set.
  uint16_t Failure_Bits = 0;
  uint8_t Failure_Marked = 0;
  // Its device sent a value of another type than the one its control
  // centre knows it by, and the log said so (address_type.h): once a run.
  uint8_t Type_Mismatch_Noted = 0;
  // The last event the station itself sent with its own time tag (value,
  // quality, tag) as the link delivered them: a repeat is told by the
  // station's own tags, never by a stamp of this concentrator's clock.
  uint8_t Has_Station_Event = 0;
  TTimeTag Station_Time{};
  double Station_Value = 0;
  uint16_t Station_Quality = 0;
  uint16_t Status = 0;

  friend bool operator==(const TObjectValues&, const TObjectValues&) = default;
};

// What the upper channels and the server links keep of the object, under
// Image_Mutex: each channel's read slot and marks (entry i is channel i's,
// written by its session and by the store as it marks a new value), the
// server links' unsent flags and status bit 12, and which upper channel
// holds the object's commands.
struct TObjectUpperState {
  std::array<uint8_t, Max_Upper_Channels + 1> Upper_Pending{};  // 1..20
  // Per upper channel 1..20: already sent in the running interrogation.
  std::array<uint8_t, Max_Upper_Channels + 1> Upper_Gi_Sent{};
  // Read slot of upper channels 1..20, then of server links 1 and 2 (21, 22);
  // all 1, like Slot, as after a load.
  std::array<uint8_t, Upper_Slot_Count + 1> Upper_Slot = Filled<uint8_t, Upper_Slot_Count + 1>(1);
  // Per upper channel 1..20: 0, or Lost_Change with the cause of the
  // newest change the writer took from the channel's reader (an overrun)
  // that the channel would have sent: the present value goes once more,
  // with that cause. Lost_Listed: the object stands in the channel's list
  // of such objects (Upper_Lost_Objects, then its session's) until the
  // resend comes to it, so that it is listed once.
  std::array<uint8_t, Max_Upper_Channels + 1> Upper_Lost{};
  uint8_t Active_Control_Channel = 0;
  uint8_t Status_Bit_12 = 0;
  uint8_t Unsent_Link_1 = 0;
  uint8_t Unsent_Link_2 = 0;
};

// The display boards' state of the object, under Image_Mutex: the command
// waiting for the board thread and what the board shows.
struct TObjectBoardState {
  uint8_t Board_Command = 0;
  uint8_t Last_Board_Command = 0;
  uint8_t Saved_Board_Command = 0;
  float Board_Value = 0;
  uint8_t Board_Manual = 0;
};

// The configuration and the values are public bases: neither is handed
// out on its own to write, and widening a const one reaches no more than
// Object_At does. The upper channels' and the boards' parts are private:
// their fields read as members of the record all the same, and whoever
// holds the record takes a part by name, but a static_cast of a part back
// to the record does not compile.
struct TObjectRec : TObjectConfig, TObjectValues, private TObjectUpperState, private TObjectBoardState {
  using TObjectUpperState::Upper_Pending;
  using TObjectUpperState::Upper_Gi_Sent;
  using TObjectUpperState::Upper_Slot;
  using TObjectUpperState::Upper_Lost;
  using TObjectUpperState::Active_Control_Channel;
  using TObjectUpperState::Status_Bit_12;
  using TObjectUpperState::Unsent_Link_1;
  using TObjectUpperState::Unsent_Link_2;

  using TObjectBoardState::Board_Command;
  using TObjectBoardState::Last_Board_Command;
  using TObjectBoardState::Saved_Board_Command;
  using TObjectBoardState::Board_Value;
  using TObjectBoardState::Board_Manual;

  TObjectUpperState& Upper_State() { return *this; }
  const TObjectUpperState& Upper_State() const { return *this; }
  TObjectBoardState& Board_State() { return *this; }
  const TObjectBoardState& Board_State() const { return *this; }
};

// Quality bits of TObjectRec::Slot_Quality (IEC 60870-5-101).
inline constexpr uint16_t Quality_Invalid = 0x80;
inline constexpr uint16_t Quality_Not_Topical = 0x40;
inline constexpr uint16_t Quality_Substituted = 0x20;
inline constexpr uint16_t Quality_Blocked = 0x10;
inline constexpr uint16_t Quality_Overflow = 0x01;

// The mark a load puts on the value it restored, which no device has sent
// since the start: not topical, or on an integrated total, whose quality
// is the counter's sequence octet (where 0x40 says "adjusted"), invalid.
// The load's mark, not the device's: a device's repeat of that value
// matches it whatever the mark.
constexpr uint16_t Restored_Value_Mark(TObjectType t) {
  return t == TObjectType::II ? Quality_Invalid : Quality_Not_Topical;
}

// One upper (retransmission) channel.
struct TUpperChannelRec {
  uint8_t Number = 0;
  uint16_t Port = 0;
  uint8_t Baud_Index = 0;
  uint8_t Parity = 0;
  uint8_t Partner = 0;
  Shared<uint8_t> Transfer_Started;
  Shared<uint8_t> Transfer_Stopped;
  uint8_t Duplex_I = 0;
  uint8_t Radio = 0;
  uint8_t In_Use = 0;
  uint8_t Sarvo_Address = 0;
  uint8_t Control_Point = 0;
  uint8_t Control_Command_Point = 0;
  uint8_t Status_Point = 0;
  TUpperProtocol Protocol = TUpperProtocol::None;
  uint8_t Prot_Ver = 0;
  uint8_t Prot_Sub = 0;
  int32_t Link_Addr = 0;
  int32_t ASDU_Addr = 0;
  uint8_t Link_Addr_Len = 0;
  uint8_t ASDU_Addr_Len = 0;
  uint8_t IOA_Len = 0;
  int32_t Control_Status_Object = 0;
  int32_t Control_Command_Object = 0;
  int32_t Status_Object = 0;
  Shared<uint8_t> Alive_Check;
  Shared<uint8_t> State;
  int32_t Event_Read_Index = 0;  // under Image_Mutex
  uint8_t Event_Overrun = 0;     // under Image_Mutex
  // Changes this reader lost since it last caught up (under Image_Mutex):
  // those of the ring entries the writer took from it, and the oldest
  // unread values the objects' value rings dropped.
  uint32_t Events_Lost = 0;
  ShortText<20> Comment;
  uint8_t Init_Done = 0;  // owned by the channel's thread
  // An orderly stop found changes queued for the group that its control
  // centre never got and that could not be kept for the next start: the
  // write-back keeps no station's tag for the group's objects, so that the
  // stations' repeats after the start go up. Set once the threads have
  // ended, before the write-back.
  Shared<uint8_t> Events_Not_Kept;
};

// An IEC upper channel: protocol 1, 121 or 122.
bool Is_Iec_Upper_Channel(const TUpperChannelRec& u);
// Variant 128 of an IEC upper channel (its PROT_VER): quality bit 3 marks
// what it sends with a cause other than 3, where the element leaves bit 3
// reserved (its row's Variant_128_Bit): not in a counter's sequence number
// nor in the EI of a protection event.
bool Is_Variant_128(const TUpperChannelRec& u);
// Upper channel i reads the object event ring: an in-use IEC upper channel
// that is its redundancy group's own (the group's other members read
// through it and keep no read index of their own).
bool Reads_Event_Ring(int i);

// The marks of TObjectRec.Upper_Lost.
inline constexpr uint8_t Lost_Change = 0x80;
inline constexpr uint8_t Lost_Listed = 0x40;
inline constexpr uint8_t Lost_Cause = 0x3F;

// One entry of the common event log: the Sarvo address and the event.
struct TSarvoEventLogEntry {
  uint16_t Address = 0;  // 0xFFFF with event code 255: overflow mark
  TSarvoEventRec Event;
};

// Port record of a display board (1 mimic board, 2 numeric board). The
// board thread clears In_Use when it ends, while the supervision reads it.
struct TBoardPortRec {
  uint16_t Port = 0;
  uint8_t Baud_Index = 0;
  uint8_t Parity = 0;
  uint8_t Radio = 0;
  Shared<uint8_t> In_Use;
  uint16_t Delay = 0;
  uint8_t Channel = 0;  // the Channels row whose status point and object report the line
  Shared<uint8_t> Alive_Check;
  // Per board 1..32: present (an object names it; set at load and by the
  // board thread's scan, read by that thread only), the state (255
  // unknown, 0 good, 2 failing, 1 failed) and the unanswered frames.
  struct BoardController {
    uint8_t Used = 0;
    Shared<uint8_t> Work_State;
    Shared<uint16_t> Error_Count;
  };
  std::array<BoardController, Board_Controller_Count + 1> Controllers{};  // 1..32
};

// Port record of the dial-out line.
struct TDialOutPortRec {
  uint16_t Port = 0;
  uint8_t Baud_Index = 0;
  uint8_t Parity = 0;
  uint8_t Radio = 0;
  Shared<uint8_t> In_Use;
  uint16_t Delay = 0;
  Shared<uint8_t> Alive_Check;
  // Non-zero while the dial-out line holds a call; the modem channels hand
  // a call over to the line only while it is 0.
  Shared<uint8_t> Call_In_Progress;
};

// The dial-out line's numbers, by slot (1..Dial_Out_Slot_Count): slot 1
// holds the number the dial-out thread dials next, empty when nothing
// waits. The GUI thread and channel threads put numbers in, the dial-out
// thread takes them; a small lock of its own keeps a number whole, so the
// thread never dials half of an old number and half of a new one.
inline constexpr int Dial_Out_Slot_Count = 1;
// The longest number a modem is given.
inline constexpr size_t Dial_String_Length = 15;
// The text a Hayes modem dials for a number as people write it: blanks and
// the separators "-", "(", ")" and "." dropped, a leading "+" (the
// international form that GSM modems dial) kept. nullopt when what remains
// is no dial string: 1..15 characters, each a digit or one of the dial
// characters "*#,ABCDPTW@!", the "+" only first and not alone. Anything
// else (';', a control character) would end the dial command and start
// another.
std::optional<std::string> Dial_String(std::string_view number);
// `number` has a dial string.
bool Valid_Dial_String(std::string_view number);

class TDialOutNumbers {
 public:
  // Replaces what waits in the slot with the dial string of `number`;
  // false, and nothing changed, for a slot out of range or a number that
  // has no dial string.
  bool Put(int slot, std::string_view number);
  // The slot's number, and the slot emptied, in one step ("" when nothing
  // waits or the slot is out of range).
  std::string Take(int slot);
  // The slot's number, left where it is.
  std::string Waiting(int slot) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::array<std::string, Dial_Out_Slot_Count + 1> numbers_{};
};
extern TDialOutNumbers Dial_Out_Numbers;

// ---------------------------------------------------------- global tables

extern std::array<TChannelRec, Max_Channels + 1> Channels;  // 1..100
extern int32_t Object_Count;
extern std::array<TUpperChannelRec, Max_Upper_Channels + 1> Upper_Channels;  // 1..20

// A mutex whose holders hold it for microseconds while many threads want
// it (Image_Mutex: a batch of stores, a reader's copy): a thread that finds
// it taken tries again for a moment before it sleeps, as a sleep and its
// wake-up cost more than the hold it would wait for.
class Spinning_Mutex {
 public:
  void lock() {
    for (int i = 0; i < Spins; ++i) {
      if (mutex_.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    mutex_.lock();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  static constexpr int Spins = 64;
  std::mutex mutex_;
};

// Guards the run-time fields of Objects, the event ring and hour markers,
// and the upper channels' ring positions.
extern Spinning_Mutex Image_Mutex;
using ImageLock = std::unique_lock<Spinning_Mutex>;
inline ImageLock Lock_Image() { return ImageLock(Image_Mutex); }

// Object event ring: entries 1..81,920; n > 0 an object position, k - 256
// hour marker k, -256 a withdrawn marker.
extern std::array<int32_t, Object_Event_Ring_Size + 1> Object_Event_Ring;
// Beside each object entry: the values of its object it names (their
// Value_Number, First to Last). An entry queues one value; the newest entry
// also names the values stored after it while it was not followed
// (Renew_Newest_Entry).
struct TEventValues {
  uint32_t First = 0;
  uint32_t Last = 0;
};
extern std::array<TEventValues, Object_Event_Ring_Size + 1> Object_Event_Values;
extern int32_t Object_Event_Write_Index;
// Per upper channel 1..20: the objects whose Upper_Lost mark the writer
// set for the channel's reader, each once (Lost_Listed), oldest first; the
// channel's session takes them over once it has caught up. At most
// Object_Count each.
extern std::array<std::vector<int32_t>, Max_Upper_Channels + 1> Upper_Lost_Objects;
// Per upper channel group 1..20: the changes its channel holds back for the
// clock message of their hour (a station's short tag of an hour the PC
// clock has yet to reach, and the object's later changes behind it), in
// the order they came, each with its object's position and that hour (the
// lowest for one that waits only for its object's earlier ones), and how
// many each object has there. The group's members' sessions write them.
struct Held_Change {
  int32_t Object = 0;
  int64_t Hour = 0;
  Upper_Change Change;
  // A change kept across a stop: the kept file's part and the records its
  // delivery completes (0: none).
  uint16_t Kept_Part = 0;
  uint32_t Kept_Upto = 0;
};
struct Held_Changes {
  std::deque<Held_Change> Queue;
  std::unordered_map<int32_t, uint32_t> Of_Object;
};
extern std::array<Held_Changes, Max_Upper_Channels + 1> Upper_Held_Changes;
// So many changes a group holds at most (a ring of 20 values a point many
// times over): beyond it, what is held goes at once, its time marked
// invalid.
inline constexpr size_t Held_Changes_Limit = 100000;
extern std::array<TTimeTag, Hour_Marker_Count + 1> Hour_Markers;  // 1..48
extern uint8_t Hour_Marker_Counter;
extern std::array<uint8_t, Max_Upper_Channels + 1> Hour_Marker_Sent;  // 1..20
extern uint8_t Event_Ring_Overrun;
// Per server link 1, 2: the changes of binary inputs owed to the link that
// the object's ring gave up before the resend came to them (newer values
// took their slots while the link was down); under Image_Mutex, taken by
// the link when it says so.
extern std::array<uint32_t, Server_Links + 1> Server_Link_Events_Lost;
// Local time of the last queueing; an hour marker is queued first whenever
// its hour differs from the current one. Cleared at start.
extern platform::TSystemTime Previous_Event_Time;

// Guards the Sarvo image, rings and event log.
extern std::mutex Sarvo_Mutex;

extern std::array<std::array<uint8_t, Sarvo_Status_Bytes>, Sarvo_Address_Count + 1> Sarvo_Status_Bits;
extern std::array<uint8_t, Sarvo_Address_Count + 1> Sarvo_Address_In_Use;
extern std::array<Shared<uint8_t>, Sarvo_Address_Count + 1> Sarvo_Address_Blocked;
extern std::array<Shared<uint8_t>, Sarvo_Address_Count + 1> Sarvo_Rtu_State;
extern std::array<Shared<uint8_t>, Sarvo_Address_Count + 1> Sarvo_Address_Ready;
extern std::array<std::array<uint16_t, Sarvo_AI_Count + 1>, Sarvo_Address_Count + 1> Sarvo_AI_Values;
extern std::array<std::array<uint32_t, Sarvo_II_Count + 1>, Sarvo_Address_Count + 1> Sarvo_II_Values;
extern std::array<std::array<uint16_t, Sarvo_CE_Count + 1>, Sarvo_Address_Count + 1> Sarvo_CE_Values;
extern std::array<std::array<TSarvoEventRec, Sarvo_Ring_Size + 1>, Sarvo_Address_Count + 1> Sarvo_Event_Rings;
extern std::array<uint16_t, Sarvo_Address_Count + 1> Sarvo_Event_Write_Index;
extern std::array<uint8_t, Sarvo_Address_Count + 1> Sarvo_Event_Overflow;

// A command an upper Sarvo master selected at an address, for its execute:
// the select state counts down once a second in the main cycle (6 s) and
// the selected command byte is written before the state is set.
struct TSarvoCommandSlot {
  Shared<uint8_t> Select_State;
  Shared<uint8_t> Selected;
};
extern std::array<TSarvoCommandSlot, Sarvo_Address_Count + 1> Sarvo_Command_Slots;

extern std::array<TSarvoEventLogEntry, Sarvo_Event_Log_Size + 1> Sarvo_Event_Log;  // 1..2,010
extern int32_t Sarvo_Event_Log_Count;
extern int32_t Sarvo_Event_Log_Flushed;

extern std::array<TBoardPortRec, Board_Count + 1> Board_Ports;  // 1 mimic, 2 numeric
extern TDialOutPortRec Dial_Out_Port;

// Constant tables by speed index 1..12.
extern const std::array<uint32_t, Speed_Count + 1> Baud_Table;
extern const std::array<uint16_t, Speed_Count + 1> Transfer_Timeout_Table;

// Global scalars.
extern Shared<uint8_t> Is_Active;
// The last minute's echo request to the mirror concentrator got a reply:
// a Standby one relays IEC 104 traffic to its partner only then. Written
// by the GUI thread's supervision, read by the IEC 104 server.
extern Shared<uint8_t> Mirror_Reachable;
extern uint8_t Failed_Poll_Limit;
extern Shared<uint8_t> Counters_Changed;
extern uint8_t Objects_Have_Elcom_Column;
extern Shared<uint32_t> Poll_Tick;     // seconds, from 100,000
extern Shared<uint32_t> Failure_Tick;  // seconds, from 0
// The OPC channels storing a data change right now; the IEC upper channels
// send no event data while it is above 0. A count, so that two OPC
// channels never clear each other's mark.
extern Shared<int32_t> Opc_Update_Busy;

// Display boards: Board_Mode is set by the loader when the boards are
// configured; the wake-ups tell the board threads that board commands wait.
extern uint8_t Board_Mode;
extern Shared<uint8_t> Board_Wakeup;
extern Shared<uint8_t> Num_Board_Wakeup;  // the board thread's Numeric_Board_Wakeup
// Requests to the board threads, set by the main window, the numeric
// board dialog and the upper server, taken and cleared by the threads.
// The mimic board: a full refresh (broadcast 0x70) and a test broadcast
// of Mimic_Board_Test_Command (0x50 end of test, 0x51, 0x52), whose code
// is written before the request is raised.
extern Shared<uint8_t> Board_Full_Refresh;
extern Shared<uint8_t> Mimic_Board_Test_Request;
extern Shared<uint8_t> Mimic_Board_Test_Command;
// The numeric board's operator requests, which its thread takes and clears
// (the board thread's description names them Numeric_Board_*). The thread
// switches the boards on and sets their brightness when it starts, so the
// on and brightness requests start raised. A writer stores the brightness
// before it raises its request.
extern Shared<uint8_t> Num_Board_On_Request;          // initially 1
extern Shared<uint8_t> Num_Board_Off_Request;         // initially 0
extern Shared<uint16_t> Num_Board_Brightness;         // 1..99; num_brd_brightness at start
extern Shared<uint8_t> Num_Board_Brightness_Request;  // initially 1
// Requests to the GUI thread: write the run-time object fields back to the
// object table, and refresh the device state window.
extern Shared<uint8_t> Objects_Write_Back_Request;
// Set to 2 when an alarm object ("BI_F") turns on; the main cycle counts
// it down before it sounds the alarm.
extern Shared<uint8_t> Acknowledge_Delay_Counter;
extern Shared<uint8_t> Device_View_Refresh;

// The local time of the image: refreshed by the main cycle (and the
// threads) from the installed clock, for what needs the time of the second
// (log lines, file names, the minute's work).
platform::TSystemTime Local_Time();
void Set_Local_Time(const platform::TSystemTime& t);
void Refresh_Local_Time();
// The local time read now from the installed clock (the image's time is
// refreshed with it): what a value's own stamp and a short time tag's
// arrival take, to the millisecond and with its summer time.
platform::TSystemTime Local_Time_Now();

// The objects, Object_Count records plus one spare, to read. The table
// itself (`Objects`) is the image's own, in object_record.h.
namespace image_detail {
extern const std::vector<TObjectRec>& Object_Table;
}

// The object at 1-based position n (1..Object_Count), to read: its
// configuration fields without a lock, everything else under Image_Mutex.
inline const TObjectRec& Object_At(int32_t n) { return image_detail::Object_Table[static_cast<size_t>(n - 1)]; }

// The parts of an object a run-time writer outside concentrator/image/
// may change: the upper channels' and server links' state, and the
// display boards'. The configuration and the values are no such part.
template <class Part>
concept Object_Part_Written_Outside_Image =
    std::same_as<Part, TObjectUpperState> || std::same_as<Part, TObjectBoardState>;

// One writable part of the object at position n, e.g.
// Object_Under_Lock<TObjectBoardState>(lock, n).Board_Command = 0x40. The
// caller passes its ImageLock and holds it across the writes; what it
// reads besides comes from Object_At. The part cannot be cast back to the
// record (a private base of it; C-style casts the build refuses).
template <Object_Part_Written_Outside_Image Part>
inline Part& Object_Under_Lock(const ImageLock&, int32_t n) {
  // The table is const only to its readers; the record itself is not.
  TObjectRec& o = const_cast<TObjectRec&>(Object_At(n));
  if constexpr (std::same_as<Part, TObjectUpperState>)
    return o.Upper_State();
  else
    return o.Board_State();
}

// The start-up clearing of the Sarvo tables: status bits and blocked flags
// 255, values, counts and overflow flags 0.
void Clear_Sarvo_Image();

// Puts every table of the image back to its state before any load: used
// by the loader before it refills the tables and by tests.
void Reset_Process_Image();

}  // namespace conc
