/*
 * Holds the storage of the process image and the small services around it. Table texts become
 * protocol, type, routing and qualifier codes here, with None or a number as the fallback instead
 * of an error. The local time and the dial-out numbers each have a mutex of their own, apart from
 * Image_Mutex and Sarvo_Mutex. Reset_Process_Image brings the tables and flags back to their
 * starting values before a load; it takes the image lock and the Sarvo lock one after the other,
 * not nested.
 */
#include "concentrator/image/process_image.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "concentrator/image/sarvo_debounce.h"
#include "platform/plain_text.h"

namespace conc {

// ---------------------------------------------------------- global tables

std::array<TChannelRec, Max_Channels + 1> Channels;
std::array<TCommandAnswer, Command_Answer_Count + 1> Command_Answers;
// Declared for the image's own code in object_record.h, which includes
// this unit's header.
std::vector<TObjectRec> Objects;
namespace image_detail {
// A reference to the same vector, not a copy, so Object_At sees new records as soon as
// Install_Objects has moved them in.
const std::vector<TObjectRec>& Object_Table = Objects;
}
int32_t Object_Count = 0;
std::array<TUpperChannelRec, Max_Upper_Channels + 1> Upper_Channels;

Spinning_Mutex Image_Mutex;
std::array<int32_t, Object_Event_Ring_Size + 1> Object_Event_Ring{};
std::array<TEventValues, Object_Event_Ring_Size + 1> Object_Event_Values{};
int32_t Object_Event_Write_Index = 1;
std::array<std::vector<int32_t>, Max_Upper_Channels + 1> Upper_Lost_Objects;
std::array<Held_Changes, Max_Upper_Channels + 1> Upper_Held_Changes;
std::array<TTimeTag, Hour_Marker_Count + 1> Hour_Markers{};
uint8_t Hour_Marker_Counter = 1;
std::array<uint8_t, Max_Upper_Channels + 1> Hour_Marker_Sent{};
uint8_t Event_Ring_Overrun = 0;
std::array<uint32_t, Server_Links + 1> Server_Link_Events_Lost{};
platform::TSystemTime Previous_Event_Time{};

std::mutex Sarvo_Mutex;
std::array<std::array<uint8_t, Sarvo_Status_Bytes>, Sarvo_Address_Count + 1> Sarvo_Status_Bits{};
std::array<uint8_t, Sarvo_Address_Count + 1> Sarvo_Address_In_Use{};
std::array<Shared<uint8_t>, Sarvo_Address_Count + 1> Sarvo_Address_Blocked{};
std::array<Shared<uint8_t>, Sarvo_Address_Count + 1> Sarvo_Rtu_State{};
std::array<Shared<uint8_t>, Sarvo_Address_Count + 1> Sarvo_Address_Ready{};
std::array<std::array<uint16_t, Sarvo_AI_Count + 1>, Sarvo_Address_Count + 1> Sarvo_AI_Values{};
std::array<std::array<uint32_t, Sarvo_II_Count + 1>, Sarvo_Address_Count + 1> Sarvo_II_Values{};
std::array<std::array<uint16_t, Sarvo_CE_Count + 1>, Sarvo_Address_Count + 1> Sarvo_CE_Values{};
std::array<std::array<TSarvoEventRec, Sarvo_Ring_Size + 1>, Sarvo_Address_Count + 1> Sarvo_Event_Rings{};
std::array<uint16_t, Sarvo_Address_Count + 1> Sarvo_Event_Write_Index{};
std::array<uint8_t, Sarvo_Address_Count + 1> Sarvo_Event_Overflow{};
std::array<TSarvoCommandSlot, Sarvo_Address_Count + 1> Sarvo_Command_Slots{};
std::array<TSarvoEventLogEntry, Sarvo_Event_Log_Size + 1> Sarvo_Event_Log{};
int32_t Sarvo_Event_Log_Count = 1;
int32_t Sarvo_Event_Log_Flushed = 1;

std::array<TBoardPortRec, Board_Count + 1> Board_Ports;
TDialOutPortRec Dial_Out_Port;

const std::array<uint32_t, Speed_Count + 1> Baud_Table = {
    0, 110, 200, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

namespace {

// Guards g_local_time, which has several fields: readers copy it whole under this lock, so none
// gets half of an old time and half of a new one.
std::mutex g_local_time_mutex;
platform::TSystemTime g_local_time{};

// The first n bytes of a table text; the fixed-width columns are plain ASCII.
std::string_view Cut_Bytes(std::string_view text, size_t n) { return text.substr(0, std::min(n, text.size())); }

}  // namespace

// Runs parallel to Baud_Table, so the two must keep the same order and length: index 8 is 9600
// with 300, index 12 is 115200 with 60.
const std::array<uint16_t, Speed_Count + 1> Transfer_Timeout_Table = {
    0, 3600, 3600, 3600, 2400, 1200, 600, 300, 300, 150, 120, 90, 60};


// Reset_Process_Image assigns the starting values of these scalars again, so a value changed here
// must be changed there too, or the image differs between a fresh start and a reload.
Shared<uint8_t> Is_Active{1};
Shared<uint8_t> Mirror_Reachable{0};
uint8_t Failed_Poll_Limit = 6;
Shared<uint8_t> Counters_Changed;
uint8_t Objects_Have_Elcom_Column = 0;
Shared<uint32_t> Poll_Tick{100000};
Shared<uint32_t> Failure_Tick{0};
Shared<int32_t> Opc_Update_Busy{0};
uint8_t Board_Mode = 0;
Shared<uint8_t> Board_Wakeup{0};
Shared<uint8_t> Num_Board_Wakeup{0};
Shared<uint8_t> Board_Full_Refresh{0};
Shared<uint8_t> Mimic_Board_Test_Request{0};
Shared<uint8_t> Mimic_Board_Test_Command{0x50};
Shared<uint8_t> Num_Board_On_Request{1};
Shared<uint8_t> Num_Board_Off_Request{0};
Shared<uint16_t> Num_Board_Brightness{50};
Shared<uint8_t> Num_Board_Brightness_Request{1};
TDialOutNumbers Dial_Out_Numbers;
Shared<uint8_t> Objects_Write_Back_Request{0};
Shared<uint8_t> Acknowledge_Delay_Counter{0};
Shared<uint8_t> Device_View_Refresh{0};

// ---------------------------------------------------------- keyword maps

namespace {

// The protocol of a PROTOKOLL text, lower-cased and trimmed; None for any
// other.
template <class Protocol, size_t N>
Protocol Protocol_Of(const TKeyword<Protocol> (&keywords)[N], std::string_view text) {
  // Only the text is folded; the keywords must therefore stand in lower case in their tables, or
  // they would match nothing.
  const std::string key = platform::Lower_Case(platform::Trim(text));
  for (const auto& [keyword, code] : keywords)
    if (key == keyword) return code;
  return Protocol::None;
}

}  // namespace

TChannelProtocol Channel_Protocol_From_Keyword(std::string_view text) {
  return Protocol_Of(Channel_Protocol_Keywords, text);
}

TUpperProtocol Upper_Protocol_From_Keyword(std::string_view text) { return Protocol_Of(Upper_Protocol_Keywords, text); }

TObjectType Object_Type_From_Keyword(std::string_view text, bool* ai_clr) {
  // Eight bytes is the length of the longest keywords, such as BI_BIT_S, so longer text that
  // begins with one of those still matches. Nothing is trimmed: "AI" followed by a blank gives
  // None.
  const std::string_view key = Cut_Bytes(text, 8);
  // Cleared before the first return, so the caller's flag is also defined for unknown text.
  if (ai_clr) *ai_clr = false;
  // Tested ahead of the table, which lists AI_CLR with a code of its own; the loop would return
  // that code and leave the flag false.
  if (key == "AI_CLR") {
    if (ai_clr) *ai_clr = true;
    return TObjectType::AI;
  }
  for (const auto& [keyword, type] : Object_Type_Keywords)
    if (key == keyword) return type;
  return TObjectType::None;
}

std::string Object_Type_Name(TObjectType type, bool ai_clr) {
  // The flag counts for AI alone; with another type it is ignored and the table names the type.
  if (type == TObjectType::AI && ai_clr) return "AI_CLR";
  if (type == TObjectType::AI_CLR) return "AI_CLR";
  for (const auto& [keyword, code] : Object_Type_Keywords)
    if (code == type) return std::string(keyword);
  return "--";
}

TRoutingCode Routing_From_Keyword(std::string_view text) {
  // A copy, as the view's characters cannot be changed. Only a to z are raised, independent of the
  // locale: "iec->svx" becomes "IEC->SVX".
  std::string key(Cut_Bytes(text, 8));
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const auto& [keyword, code] : Routing_Keywords)
    if (key == keyword) return code;
  return TRoutingCode::None;
}

int32_t Command_Qualifier_From_Text(std::string_view full_text) {
  const std::string_view text = Cut_Bytes(full_text, 8);
  // Names go first because they hold no digits: "S_P" would otherwise come out as 0 instead of 1.
  for (const auto& [keyword, code] : Qualifier_Keywords)
    if (text == keyword) return code;
  if (text.empty()) return 0;
  // Characters other than digits are skipped, so "1A2" gives 12. The cut to eight characters keeps
  // the number at 99,999,999 or less, which fits in int32_t.
  int32_t number = 0;
  for (char c : text)
    if (c >= '0' && c <= '9') number = number * 10 + (c - '0');
  // Only a capital letter at the very end counts: "12C" gives 12 + 128 = 140, "5T" gives 5 + 64 =
  // 69, and a lone "C" stays 0.
  if (number > 0) {
    if (text.back() == 'C') number |= 0x80;
    else if (text.back() == 'T') number |= 0x40;
  }
  return number;
}

bool Is_Iec_Upper_Channel(const TUpperChannelRec& u) {
  return u.Protocol == TUpperProtocol::Iec || u.Protocol == TUpperProtocol::Iec_Tcp_Ip ||
         u.Protocol == TUpperProtocol::Iec_B_Tcp;
}

bool Is_Variant_128(const TUpperChannelRec& u) { return u.Prot_Ver == 128; }

// With channels 3 and 4 both naming partner 3, channel 3 reads the ring and channel 4 does not.
// The index is not checked, so i must lie within Upper_Channels.
bool Reads_Event_Ring(int i) {
  const TUpperChannelRec& u = Upper_Channels[static_cast<size_t>(i)];
  return u.In_Use && Is_Iec_Upper_Channel(u) && (u.Partner == 0 || u.Partner == i);
}

// ----------------------------------------------------------------- time

platform::TSystemTime Local_Time() {
  std::lock_guard lock(g_local_time_mutex);
  return g_local_time;
}

void Set_Local_Time(const platform::TSystemTime& t) {
  std::lock_guard lock(g_local_time_mutex);
  g_local_time = t;
}

void Refresh_Local_Time() { Set_Local_Time(platform::Current_Clock().Now_Local()); }

platform::TSystemTime Local_Time_Now() {
  const platform::TSystemTime now = platform::Current_Clock().Now_Local();
  Set_Local_Time(now);
  // Returns its own reading, not the stored time, which another thread may have replaced in the
  // meantime.
  return now;
}

// ------------------------------------------------------------ lifecycle

void Clear_Sarvo_Image() {
  // The mutex is not recursive, so a caller must not hold Sarvo_Mutex already.
  std::lock_guard lock(Sarvo_Mutex);
  for (auto& bits : Sarvo_Status_Bits) bits.fill(255);
  for (auto& b : Sarvo_Address_Blocked) b = 255;
  for (auto& v : Sarvo_AI_Values) v.fill(0);
  for (auto& v : Sarvo_II_Values) v.fill(0);
  for (auto& v : Sarvo_CE_Values) v.fill(0);
  Sarvo_Event_Overflow.fill(0);
  for (auto& slot : Sarvo_Command_Slots) {
    // The state drops before the command byte, the reverse of how a selection sets them, so that
    // no raised state stands over a byte already cleared.
    slot.Select_State = 0;
    slot.Selected = 0;
  }
}

std::optional<std::string> Dial_String(std::string_view number) {
  constexpr std::string_view Separators = " -().";
  constexpr std::string_view Dial_Characters = "*#,ABCDPTW@!";
  std::string dial;
  for (const char c : number) {
    if (Separators.find(c) != std::string_view::npos) continue;
    // The test looks at what was kept, not at the position in the text: "(+1) 23-45" gives
    // "+12345", while "1+2" is refused.
    const bool leading_plus = c == '+' && dial.empty();
    if (!(c >= '0' && c <= '9') && !leading_plus && Dial_Characters.find(c) == std::string_view::npos)
      return std::nullopt;
    dial.push_back(c);
  }
  // The length is taken after the separators are dropped, so they do not count towards the 15
  // characters, but a leading "+" does.
  if (dial.empty() || dial == "+" || dial.size() > Dial_String_Length) return std::nullopt;
  return dial;
}

bool Valid_Dial_String(std::string_view number) { return Dial_String(number).has_value(); }

bool TDialOutNumbers::Put(int slot, std::string_view number) {
  if (slot < 1 || slot > Dial_Out_Slot_Count) return false;
  // Converted before the lock is taken, so a refused number leaves the waiting one alone and the
  // lock covers only the move.
  auto dial = Dial_String(number);
  if (!dial) return false;
  std::lock_guard lock(mutex_);
  numbers_[static_cast<size_t>(slot)] = std::move(*dial);
  return true;
}

std::string TDialOutNumbers::Take(int slot) {
  if (slot < 1 || slot > Dial_Out_Slot_Count) return {};
  std::lock_guard lock(mutex_);
  // An exchange and not a plain move, since a moved-from string has no promised content and the
  // slot must read as empty afterwards.
  return std::exchange(numbers_[static_cast<size_t>(slot)], std::string());
}

std::string TDialOutNumbers::Waiting(int slot) const {
  if (slot < 1 || slot > Dial_Out_Slot_Count) return {};
  std::lock_guard lock(mutex_);
  return numbers_[static_cast<size_t>(slot)];
}

void TDialOutNumbers::Clear() {
  std::lock_guard lock(mutex_);
  for (auto& n : numbers_) n.clear();
}

// Channels, upper channels and port records are overwritten without a lock, so no thread may be
// using them during the call. The image's local time is left as it is.
void Reset_Process_Image() {
  for (auto& c : Channels) c = TChannelRec{};
  for (auto& a : Command_Answers) a = TCommandAnswer{};
  for (auto& u : Upper_Channels) u = TUpperChannelRec{};
  {
    std::lock_guard lock(Image_Mutex);
    Objects.clear();
    Object_Count = 0;
    Object_Event_Ring.fill(0);
    Object_Event_Values.fill(TEventValues{});
    Object_Event_Write_Index = 1;
    // These lists and the held changes below name objects by position, which means nothing once
    // the array is empty.
    for (auto& lost : Upper_Lost_Objects) lost.clear();
    for (auto& held : Upper_Held_Changes) held = Held_Changes{};
    Hour_Markers.fill(TTimeTag{});
    Hour_Marker_Counter = 1;
    Hour_Marker_Sent.fill(0);
    Event_Ring_Overrun = 0;
    Server_Link_Events_Lost.fill(0);
    Previous_Event_Time = {};
  }
  {
    // Covers the Sarvo tables that Clear_Sarvo_Image leaves alone; a new table must be added to
    // one of the two. The block ends before that call because it locks the same mutex.
    std::lock_guard lock(Sarvo_Mutex);
    Sarvo_Address_In_Use.fill(0);
    for (auto& s : Sarvo_Rtu_State) s = 0;
    for (auto& s : Sarvo_Address_Ready) s = 0;
    for (auto& ring : Sarvo_Event_Rings) ring.fill(TSarvoEventRec{});
    Sarvo_Event_Write_Index.fill(0);
    Sarvo_Event_Log.fill(TSarvoEventLogEntry{});
    Sarvo_Event_Log_Count = 1;
    Sarvo_Event_Log_Flushed = 1;
  }
  Clear_Sarvo_Image();
  Clear_Sarvo_Confirmations();
  for (auto& b : Board_Ports) b = TBoardPortRec{};
  Dial_Out_Port = TDialOutPortRec{};
  Comm_Timeouts_Table = Default_Comm_Timeouts();
  Modem_Timeouts_Table = Default_Modem_Timeouts();
  Is_Active = 1;
  Mirror_Reachable = 0;
  Failed_Poll_Limit = 6;
  Counters_Changed = 0;
  Objects_Have_Elcom_Column = 0;
  Poll_Tick = 100000;
  Failure_Tick = 0;
  Opc_Update_Busy = 0;
  Board_Mode = 0;
  Board_Wakeup = 0;
  Num_Board_Wakeup = 0;
  Board_Full_Refresh = 0;
  Mimic_Board_Test_Request = 0;
  Mimic_Board_Test_Command = 0x50;
  Num_Board_On_Request = 1;
  Num_Board_Off_Request = 0;
  Num_Board_Brightness = 50;
  Num_Board_Brightness_Request = 1;
  Dial_Out_Numbers.Clear();
  Objects_Write_Back_Request = 0;
  Acknowledge_Delay_Counter = 0;
  Device_View_Refresh = 0;
}

}  // namespace conc
