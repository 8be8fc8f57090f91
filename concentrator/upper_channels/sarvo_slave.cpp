#include "concentrator/upper_channels/sarvo_slave.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "concentrator/codecs/sarvo/sarvo_protocol.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/image_services.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "platform/clock.h"
#include "platform/clock_setter.h"
#include "platform/text_helpers.h"

namespace conc {

namespace {

using std::chrono::milliseconds;
using namespace sarvo;

constexpr uint8_t Select_Seconds = 6;
constexpr std::array<TChannelProtocol, 3> Command_Protocols = {TChannelProtocol::Iec, TChannelProtocol::Iec_Cour,
                                                               TChannelProtocol::Dnp};

// Of the candidates that name a calendar day, the one nearest `now`; none
// when none does.
template <size_t N>
std::optional<platform::TSystemTime> Nearest_Day(const std::array<platform::TSystemTime, N>& candidates,
                                                 platform::TInstant now) {
  std::optional<platform::TSystemTime> best;
  int64_t best_distance = INT64_MAX;
  for (const platform::TSystemTime& t : candidates) {
    if (!Valid_Date(t.Year, t.Month, t.Day)) continue;
    const int64_t distance = std::llabs(platform::Local_To_Instant(t) - now);
    if (distance < best_distance) {
      best = t;
      best_distance = distance;
    }
  }
  return best;
}

// `t` (a time of day) on the day that puts it nearest the present: a
// master's 23:59:58 a moment after the PC's midnight is of the day before.
platform::TSystemTime On_Day_Nearest(const platform::TSystemTime& t, const platform::TSystemTime& now) {
  const double today = std::floor(platform::To_DateTime(now));
  std::array<platform::TSystemTime, 3> candidates{t, t, t};
  for (int i = 0; i < 3; ++i) {
    const platform::TSystemTime day = platform::From_DateTime(today - 1 + i);
    platform::TSystemTime& c = candidates[static_cast<size_t>(i)];
    c.Year = day.Year;
    c.Month = day.Month;
    c.Day = day.Day;
  }
  return Nearest_Day(candidates, platform::Local_To_Instant(now)).value_or(t);
}

bool Blocked(int32_t a) { return Sarvo_Address_Blocked[static_cast<size_t>(a)].load() == 1; }

bool Controls_By_Routing(TRoutingCode r) {
  return r == TRoutingCode::Svx_To_Iec || r == TRoutingCode::Iec_To_Svx || r == TRoutingCode::Cor_To_Svx ||
         r == TRoutingCode::Dnp_To_Svx;
}

bool Command_Channel_In_Use() {
  for (int c = 1; c <= Max_Channels; ++c) {
    const TChannelRec& ch = Channels[static_cast<size_t>(c)];
    if (ch.In_Use && std::find(Command_Protocols.begin(), Command_Protocols.end(), ch.Protocol) != Command_Protocols.end())
      return true;
  }
  return false;
}

// The first in-use controller of a Sarvo channel that feeds address a.
struct Sarvo_Place {
  TChannelRec* Channel = nullptr;
  TControllerRec* Controller = nullptr;
};
Sarvo_Place Sarvo_Controller_Of(int32_t a) {
  for (int c = 1; c <= Max_Channels; ++c) {
    TChannelRec& ch = Channels[static_cast<size_t>(c)];
    if (ch.Protocol != TChannelProtocol::Sarvo) continue;
    for (int k = 1; k <= Max_Controllers; ++k) {
      TControllerRec& ctl = ch.Controllers[static_cast<size_t>(k)];
      if (ctl.In_Use && ctl.Retr_Addr == a) return {&ch, &ctl};
    }
  }
  return {};
}

// A Sarvo controller looks free for a command: its channel runs with no
// command running, none waits untaken at the controller, and the
// controller belongs to no other upper channel. A look for the select's
// answer; the execute's hand-over decides.
bool Sarvo_Controller_Free(const Sarvo_Place& p, uint8_t upper_number) {
  if (!p.Channel->In_Use || !Channel_Takes_Commands(*p.Channel)) return false;
  const uint8_t owner = p.Controller->Active_Control_Channel.load();
  if (owner != 255 && owner != upper_number) return false;
  return Untaken_Command(*p.Channel, *p.Controller) == 0;
}

// The first lower channel whose connection point is (a, n); 0 when none.
int Connection_Channel_Of(int32_t a, uint8_t n) {
  for (int c = 1; c <= Max_Channels; ++c) {
    const TChannelRec& ch = Channels[static_cast<size_t>(c)];
    if (ch.Sarvo_Address == a && ch.Call_Command_Point == n) return c;
  }
  return 0;
}

// Positions past the table's 64 values are sent as 0.
uint16_t Analog_Word(int32_t a, int position) {
  if (position < 0 || position >= Sarvo_AI_Count) return 0;
  return Sarvo_AI_Values[static_cast<size_t>(a)][static_cast<size_t>(position + 1)];
}

}  // namespace

namespace {

// The time-out of a 4-byte read at a speed index, in ms.
uint32_t Request_Read_Time(uint8_t baud_index) {
  const size_t i = baud_index <= Speed_Count ? baud_index : 1;
  return 4u * Comm_Timeouts_Table.Read_Total_Multiplier[i] + Comm_Timeouts_Table.Read_Total_Constant[i];
}

}  // namespace

uint32_t Sarvo_Slave_Failure_Limit(uint8_t baud_index) {
  const uint32_t per_read = Request_Read_Time(baud_index);
  // Time-outs of 0 and 0 give no time per read: count receives instead.
  if (per_read == 0) return 8;
  return std::max<uint32_t>(1, 8000 / per_read);
}

milliseconds Sarvo_Clock_Half_Wait(uint8_t baud_index) {
  constexpr milliseconds Master_Retry_Pause{400};
  constexpr int Master_Tries = 4;  // the first and three retries
  constexpr int Parts_After_A_Half = 4;
  return Parts_After_A_Half * Master_Tries * (Master_Retry_Pause + milliseconds(Request_Read_Time(baud_index)));
}

// ------------------------------------------------------------ the server

Sarvo_Slave_Server::Sarvo_Slave_Server(uint8_t upper, Log_Call log) : upper_(upper), log_(std::move(log)) {}

Sarvo_Slave_Server::~Sarvo_Slave_Server() {
  for (const Open_Command& c : open_commands_) Release_Command_Answer(c.Ticket);
}

bool Sarvo_Slave_Server::Serves(int32_t address) {
  // The wire carries 256 addresses; the image has 48.
  return address >= 1 && address <= Sarvo_Address_Count && Sarvo_Address_In_Use[static_cast<size_t>(address)] != 0;
}

void Sarvo_Slave_Server::Clear_New_Event_Counts() {
  std::lock_guard lock(Sarvo_Mutex);
  Sarvo_Slave_Event_Counts[upper_].Pending.fill(0);
}

void Sarvo_Slave_Server::Request_Arrived() {
  arrived_ = Arrival{platform::Current_Clock().Now_Local(), platform::Current_Clock().Now_Steady()};
}

void Sarvo_Slave_Server::Acknowledged() {
  if (last_command_ != Cmd_Newest_Event || last_address_ < 1 || last_address_ > Sarvo_Address_Count) return;
  std::lock_guard lock(Sarvo_Mutex);
  int32_t& pending = Sarvo_Slave_Event_Counts[upper_].Pending[static_cast<size_t>(last_address_)];
  // An event stored after the answer was built stays unread.
  if (pending == noted_count_[static_cast<size_t>(last_address_)]) pending = 0;
}

// One request of a served address.
struct Sarvo_Slave_Server::Request {
  int32_t A = 0;     // the station address
  size_t Index = 0;  // the address's row in the Sarvo image
  uint8_t Command = 0;
  uint8_t Data = 0;
  Emulated_Kind Emulated_As = Emulated_Kind::Other;

  // The point byte a select or an execute names: kind 1 sends it as it
  // is, the others one higher.
  uint8_t Selected_Point() const {
    return Emulated_As == Emulated_Kind::Kind_1 ? Data : static_cast<uint8_t>(Data - 1);
  }
};

// The answer's command and data, as a read builds them.
struct Sarvo_Slave_Server::Answer_Data {
  uint8_t Command = 0;
  std::array<uint8_t, Max_Answer_Length> Bytes{};
  size_t Length = 0;

  void Put(uint8_t b) { Bytes[Length++] = b; }
  // Least significant byte first.
  void Put_Word(uint16_t w) {
    Put(static_cast<uint8_t>(w & 0xFF));
    Put(static_cast<uint8_t>(w >> 8));
  }
};

size_t Sarvo_Slave_Server::Handle_Request(std::span<const uint8_t, 4> request, std::span<uint8_t> answer) {
  // What a request does, by its command. An order goes on whether or not
  // its address is ready and is answered by nothing; a read is answered
  // only for a ready address that is not blocked.
  struct Request_Kind {
    uint8_t First;
    uint8_t Last;
    bool Order;
    bool (Sarvo_Slave_Server::*Serve)(const Request& r, Answer_Data& out);
  };
  static constexpr Request_Kind Kinds[] = {
      {Cmd_Reset_Overflow, Cmd_Reset_Overflow, true, &Sarvo_Slave_Server::Reset_Overflow},
      {Cmd_Execute, Cmd_Execute, true, &Sarvo_Slave_Server::Execute_Selected},
      {Cmd_Set_Year, Cmd_Set_Second, true, &Sarvo_Slave_Server::Clock_Part},
      {Cmd_Newest_Event, Cmd_Older_Event, false, &Sarvo_Slave_Server::Answer_Event},
      {Cmd_Counters_1, Cmd_Counters_1, false, &Sarvo_Slave_Server::Answer_Counters},
      {Cmd_Analog_Bytes, Cmd_Analog_Group_3, false, &Sarvo_Slave_Server::Answer_Analog_Bytes},
      {Cmd_Analog_Words, Cmd_Analog_Words, false, &Sarvo_Slave_Server::Answer_Analog_Words},
      {Cmd_Increments, Cmd_Increments, false, &Sarvo_Slave_Server::Answer_Increments},
      {Cmd_Status, Cmd_Status, false, &Sarvo_Slave_Server::Answer_Status},
      {Cmd_Select, Cmd_Select, false, &Sarvo_Slave_Server::Answer_Select},
      {Cmd_Read_Clock, Cmd_Read_Clock, false, &Sarvo_Slave_Server::Answer_Clock},
  };

  handled_ = std::exchange(arrived_, std::nullopt)
                 .value_or(Arrival{platform::Current_Clock().Now_Local(), platform::Current_Clock().Now_Steady()});
  const int32_t a = Address_Of(request);
  last_address_ = a;
  last_command_ = request[1];
  // Any request but a part of the address's own clock setting ends the
  // settings that wait for a half that did not come: they set what came.
  const bool clock_part = request[1] >= Cmd_Set_Year && request[1] <= Cmd_Set_Second;
  End_Clock_Settings(clock_part && Serves(a) ? a : 0);
  if (!Serves(a)) return 0;
  const Request r{a, static_cast<size_t>(a), request[1], request[2], Emulated(Kind())};
  const Request_Kind* kind = std::find_if(std::begin(Kinds), std::end(Kinds), [&r](const Request_Kind& k) {
    return r.Command >= k.First && r.Command <= k.Last;
  });
  if (kind == std::end(Kinds)) return 0;
  if (!kind->Order && (Blocked(a) || Sarvo_Address_Ready[r.Index].load() != 1)) return 0;
  Answer_Data out;
  out.Command = r.Command;
  if (!(this->*kind->Serve)(r, out)) return 0;
  return Build_Answer(request[0], out.Command, std::span<const uint8_t>(out.Bytes).first(out.Length), answer);
}

// ------------------------------------------------------------ the orders

// The first controller of the address takes the reset to its station; an
// address that no controller answers for has its own mark cleared.
bool Sarvo_Slave_Server::Reset_Overflow(const Request& r, Answer_Data&) {
  for (int c = 1; c <= Max_Channels; ++c) {
    TChannelRec& ch = Channels[static_cast<size_t>(c)];
    for (int j = 1; j <= Max_Controllers; ++j) {
      TControllerRec& ctl = ch.Controllers[static_cast<size_t>(j)];
      if (ctl.Retr_Addr != r.A) continue;
      // The station's reset goes as a request of its own, never over a
      // command there.
      TControllerCommand reset;
      reset.Pending = Sarvo_Overflow_Reset;
      // Acknowledged to its master already, as every order is.
      reset.Told_Accepted = true;
      if (!Handed_Over(Give_Command(ch, ctl, reset)))
        Log("Sarvo Up event overflow reset for address " + std::to_string(r.A) +
            " not passed on, a command waits or runs at the station; upper channel " + std::to_string(Record().Number),
        0, 0);
      return false;
    }
  }
  std::lock_guard lock(Sarvo_Mutex);
  Sarvo_Event_Overflow[r.Index] = 0;
  return false;
}

bool Sarvo_Slave_Server::Execute_Selected(const Request& r, Answer_Data&) {
  const uint8_t expected = r.Selected_Point();
  TSarvoCommandSlot& slot = Sarvo_Command_Slots[r.Index];
  if (slot.Select_State.load() != 0 && slot.Selected.load() == expected) {
    slot.Select_State = 0;
    Execute(r.A, expected);
  } else {
    Log("Sarvo Up execute of point " + std::to_string(expected) + " at address " + std::to_string(r.A) +
        " without its select, not carried out; upper channel " + std::to_string(Record().Number),
        0, 0);
  }
  return false;
}

// ------------------------------------------------------------ the reads

bool Sarvo_Slave_Server::Answer_Event(const Request& r, Answer_Data& out) {
  const size_t ai = r.Index;
  std::lock_guard lock(Sarvo_Mutex);
  // An empty ring is answered from record 200; the write index is the
  // master's and stays as it is.
  const uint16_t w = Sarvo_Event_Write_Index[ai] == 0 ? Sarvo_Ring_Size : Sarvo_Event_Write_Index[ai];
  uint16_t& p = read_pointer_[ai];
  if (r.Command == Cmd_Newest_Event) {
    noted_count_[ai] = Sarvo_Slave_Event_Counts[upper_].Pending[ai];
    p = w;
  } else {
    if (p < 1 || p > Sarvo_Ring_Size) return false;
    const uint16_t previous = p;
    p = p == 1 ? Sarvo_Ring_Size : static_cast<uint16_t>(p - 1);
    if (p == w) return false;
    TSarvoEventRec& e = Sarvo_Event_Rings[ai][p];
    if (e.Sequence == No_Sequence) {
      const uint8_t later = Sarvo_Event_Rings[ai][previous].Sequence;
      e.Sequence = later == 0 ? static_cast<uint8_t>(Sarvo_Ring_Size - 1) : static_cast<uint8_t>(later - 1);
    }
  }
  const auto wire = Event_To_Wire(Sarvo_Event_Rings[ai][p]);
  std::copy(wire.begin(), wire.end(), out.Bytes.begin());
  out.Length = wire.size();
  return true;
}

bool Sarvo_Slave_Server::Answer_Counters(const Request& r, Answer_Data& out) {
  Reset_Clock_Parts(r.A);
  std::lock_guard lock(Sarvo_Mutex);
  for (int c = 1; c <= Sarvo_II_Count; ++c) {
    const uint32_t v = Sarvo_II_Values[r.Index][static_cast<size_t>(c)];
    for (int b = 0; b < 4; ++b) out.Put(static_cast<uint8_t>(v >> (8 * b)));
  }
  return true;
}

bool Sarvo_Slave_Server::Answer_Analog_Bytes(const Request& r, Answer_Data& out) {
  Reset_Clock_Parts(r.A);
  int from = 0;
  int count = 24;
  if (r.Command == Cmd_Analog_Bytes) {
    if (r.Emulated_As == Emulated_Kind::Kind_1) {
      if (r.Data > 3) {
        Log("Sarvo Up analog group " + std::to_string(r.Data) + " at address " + std::to_string(r.A) +
            " out of range (0 to 3), not answered; upper channel " + std::to_string(Record().Number),
        0, 0);
        return false;
      }
      from = 16 * r.Data;
      count = 16;
      out.Command = static_cast<uint8_t>(Cmd_Analog_Bytes + r.Data);
    } else if (r.Emulated_As == Emulated_Kind::Kind_9) {
      count = 16;
    }
  } else {
    from = 16 * (r.Command - Cmd_Analog_Bytes);
    count = r.Emulated_As == Emulated_Kind::Kind_1 ? 16 : 24;
  }
  std::lock_guard lock(Sarvo_Mutex);
  for (int i = 0; i < count; ++i) out.Put(One_Byte_Analog(Analog_Word(r.A, from + i)));
  return true;
}

bool Sarvo_Slave_Server::Answer_Analog_Words(const Request& r, Answer_Data& out) {
  Reset_Clock_Parts(r.A);
  std::lock_guard lock(Sarvo_Mutex);
  for (int i = 0; i < 24; ++i) out.Put_Word(Analog_Word(r.A, i));
  return true;
}

bool Sarvo_Slave_Server::Answer_Increments(const Request& r, Answer_Data& out) {
  for (uint16_t c : Take_Sarvo_Increments(r.A)) out.Put_Word(c);
  return true;
}

bool Sarvo_Slave_Server::Answer_Status(const Request& r, Answer_Data& out) {
  Reset_Clock_Parts(r.A);
  const Emulated_Kind k = r.Emulated_As;
  std::lock_guard lock(Sarvo_Mutex);
  const size_t n = Emulated_Status_Bytes(k);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = Sarvo_Status_Bits[r.Index][i];
    out.Bytes[i] = k == Emulated_Kind::Kind_1 ? static_cast<uint8_t>(~b) : b;
  }
  out.Length = n;
  // Kinds 9 and 39 send their seventh byte as it stands.
  if (k == Emulated_Kind::Kind_7 || k == Emulated_Kind::Other)
    out.Bytes[n - 1] = Flag_Byte(out.Bytes[n - 1], Sarvo_Slave_Event_Counts[upper_].Pending[r.Index] > 0,
                                 Sarvo_Event_Overflow[r.Index] != 0, Blocked(r.A));
  return true;
}

bool Sarvo_Slave_Server::Answer_Select(const Request& r, Answer_Data& out) {
  const uint8_t selected = r.Selected_Point();
  if (!Select_Target_Free(r.A, selected)) {
    Log("Sarvo Up select of point " + std::to_string(selected) + " at address " + std::to_string(r.A) +
        " refused: no point to command there, or its station is busy with another command; upper channel " +
            std::to_string(Record().Number),
        0, 0);
    return false;
  }
  // Armed only with the answer: a refused select must leave no execute
  // behind.
  Sarvo_Command_Slots[r.Index].Selected = selected;
  Sarvo_Command_Slots[r.Index].Select_State = Select_Seconds;
  out.Put(r.Data);
  return true;
}

bool Sarvo_Slave_Server::Answer_Clock(const Request&, Answer_Data& out) {
  Refresh_Local_Time();
  const platform::TSystemTime t = Local_Time();
  for (int v : {int{t.Day}, int{t.Month}, t.Year % 100, int{t.Hour}, int{t.Minute}, int{t.Second}})
    out.Put(platform::Byte_To_BCD(static_cast<uint8_t>(v)));
  return true;
}

// ------------------------------------------------------------ the clock

void Sarvo_Slave_Server::Mark_Clock_Setting(int32_t a) {
  // The Sarvo masters set the clocks of the address's RTUs.
  for (int c = 1; c <= Max_Channels; ++c)
    for (int k = 1; k <= Max_Controllers; ++k) {
      TControllerRec& ctl = Channels[static_cast<size_t>(c)].Controllers[static_cast<size_t>(k)];
      if (ctl.Retr_Addr == a) ctl.GI_Request = 1;
    }
}

namespace {

constexpr uint8_t Date_Parts = 0x07;  // year, month, day
constexpr uint8_t Time_Parts = 0x38;  // hour, minute, second
constexpr uint8_t All_Parts = Date_Parts | Time_Parts;

int Part_Count(uint8_t bits) { return std::popcount(bits); }

}  // namespace

void Sarvo_Slave_Server::Reset_Clock_Parts(int32_t a) {
  Clock_Assembly& c = clock_[static_cast<size_t>(a)];
  const bool mark = Part_Count(c.Came) > 2;
  c.Half_Parts = 0;
  c.Came = 0;
  if (mark) Mark_Clock_Setting(a);
}

// One setting of the PC clock: the halves of an address's clock parts it
// takes (the master's date, its time of day or both), as they were when
// it was taken.
struct Sarvo_Slave_Server::Clock_Setting {
  std::array<uint8_t, 6> Parts{};
  std::optional<Clock_Half> Date;
  std::optional<Clock_Half> Time;
  explicit operator bool() const { return Date || Time; }
};

namespace {

using Clock_Parts = std::array<uint8_t, 6>;

uint8_t Part(const Clock_Parts& c, int i) { return c[static_cast<size_t>(i)]; }

// `t` on the master's date: its day and month in the year it sent, of the
// century nearest the clock's present year (so that its 1 January sent a
// moment before the PC's midnight is of the new year). None for parts
// that name no day.
std::optional<platform::TSystemTime> On_Masters_Date(platform::TSystemTime t, const Clock_Parts& c,
                                                     const platform::TSystemTime& now) {
  if (!Valid_Bcd(Part(c, 0)) || !Valid_Bcd(Part(c, 1)) || !Valid_Bcd(Part(c, 2))) return std::nullopt;
  t.Year = static_cast<uint16_t>(platform::Full_Year_Nearest(platform::BCD_To_Byte(Part(c, 0)), now.Year));
  t.Month = platform::BCD_To_Byte(Part(c, 1));
  t.Day = platform::BCD_To_Byte(Part(c, 2));
  if (!Valid_Date(t.Year, t.Month, t.Day)) return std::nullopt;
  return t;
}

// `t` at the master's time of day, to the second; none for parts that
// name no time of day.
std::optional<platform::TSystemTime> At_Masters_Time(platform::TSystemTime t, const Clock_Parts& c) {
  if (!Valid_Bcd(Part(c, 3)) || !Valid_Bcd(Part(c, 4)) || !Valid_Bcd(Part(c, 5))) return std::nullopt;
  t.Hour = platform::BCD_To_Byte(Part(c, 3));
  t.Minute = platform::BCD_To_Byte(Part(c, 4));
  t.Second = platform::BCD_To_Byte(Part(c, 5));
  t.Milliseconds = 0;
  if (t.Hour >= 24 || t.Minute >= 60 || t.Second >= 60) return std::nullopt;
  return t;
}

// `t` moved by whole days, its time of day kept.
platform::TSystemTime Days_On(platform::TSystemTime t, int days) {
  const platform::TSystemTime d = platform::From_DateTime(std::floor(platform::To_DateTime(t)) + days);
  t.Year = d.Year;
  t.Month = d.Month;
  t.Day = d.Day;
  return t;
}

// The midnights the master's clock passed from the instant its date came
// to the one its time of day came (`since_date`, negative for a time that
// came first): a master that reads its clock for each part it sends, and
// pauses between the date and the time, sends the date of the day before
// with a time just after midnight. The time moved back by the span falls
// on the date's day or not. Counted only where the whole second the master
// named lies beyond midnight: its second is cut, not rounded, and a master
// that reads its clock once for all the parts sends the date of a new day
// a moment before its 00:00:00 of that day.
int Midnights_Since_Date(const Clock_Parts& c, milliseconds since_date) {
  constexpr int64_t Day_Ms = 86'400'000;
  const int64_t time_of_day =
      ((int64_t{platform::BCD_To_Byte(Part(c, 3))} * 60 + platform::BCD_To_Byte(Part(c, 4))) * 60 +
       platform::BCD_To_Byte(Part(c, 5))) *
      1000;
  const int64_t since = since_date.count();
  // The master's time of day as its date came: the latest it can have been
  // for a time that came after the date, the earliest for one before.
  const int64_t at_date = since >= 0 ? time_of_day + 999 - since : time_of_day - since;
  const int64_t days = at_date >= 0 ? at_date / Day_Ms : -((-at_date + Day_Ms - 1) / Day_Ms);
  return static_cast<int>(-days);
}

// The local time a setting names at the PC's time `then`, built whole
// before the clock is set: the master's date and time where it sent both,
// the date moved on by `days` (Midnights_Since_Date); a date alone at the
// PC's time of day then, a time alone on the day that puts it nearest
// then. The master's time carries no summer-time mark: in the autumn's
// repeated hour it is the pass nearest then. None for a time the zone's
// clocks skip (the spring's gap).
std::optional<platform::TSystemTime> Setting_Time(const Clock_Parts& c, bool date, bool time, int days,
                                                  const platform::TSystemTime& then) {
  std::optional<platform::TSystemTime> t = then;
  if (time) t = At_Masters_Time(*t, c);
  if (t && date) t = On_Masters_Date(*t, c, then);
  else if (t) t = On_Day_Nearest(*t, then);
  if (t && days != 0) t = Days_On(*t, days);
  if (!t) return std::nullopt;
  t = platform::Nearest_Pass(*t, platform::Local_To_Instant(then));
  if (!platform::Local_Time_Exists(*t)) return std::nullopt;
  // With the day of week of its own date.
  return platform::Instant_To_Local(platform::Local_To_Instant(*t));
}

// A date alone goes with the PC's time of day. Where the master's date is
// the PC's as it came, that moves the clock by no day; where it is two
// days or more from it, no midnight between the two clocks explains it,
// and the PC's day is wrong whatever the master's time of day. One day
// apart, the two clocks may stand on either side of midnight, and the
// PC's time of day on the master's date would be a day off the master's
// instant: such a date waits for its time.
bool Date_Alone_Is_Sure(const std::array<uint8_t, 3>& date_parts, const platform::TSystemTime& pc) {
  const Clock_Parts c{date_parts[0], date_parts[1], date_parts[2], 0, 0, 0};
  const std::optional<platform::TSystemTime> date = On_Masters_Date(pc, c, pc);
  // A date that names no day is refused where it is set.
  if (!date) return true;
  const double days = std::floor(platform::To_DateTime(*date)) - std::floor(platform::To_DateTime(pc));
  return std::abs(days) != 1;
}

}  // namespace

Sarvo_Slave_Server::Clock_Setting Sarvo_Slave_Server::Take_Whole_Halves(Clock_Assembly& c) {
  Clock_Setting s;
  if (c.Date.Whole) {
    s.Date = c.Date;
    std::copy(c.Date.Parts.begin(), c.Date.Parts.end(), s.Parts.begin());
  }
  if (c.Time.Whole) {
    s.Time = c.Time;
    std::copy(c.Time.Parts.begin(), c.Time.Parts.end(), s.Parts.begin() + 3);
  }
  c.Date.Whole = false;
  c.Time.Whole = false;
  return s;
}

// A date or a time of day is whole once each of its three parts came; it
// waits for the other half, and the clock is set once, to the instant both
// name: set as two settings, each joined to the PC's other half, the
// clock would be a day off between them near midnight, and the hour's and
// the day's work would run for the wrong day. A part its half already
// holds replaces the one before and completes nothing: a master that
// missed an acknowledge sends the part again, and counted anew it would
// complete a half with a part of the setting before (a stale minute) or
// with none (a date refused). The part just taken, sent again as it was,
// is such a repeat even where it completed its half. A half that names no
// date or time is refused at once.
bool Sarvo_Slave_Server::Clock_Part(const Request& r, Answer_Data&) {
  const Previous_Part previous = previous_part_;
  previous_part_ = {r.A, r.Command, r.Data};
  if (previous.Address == r.A && previous.Command == r.Command && previous.Data == r.Data) return false;

  Clock_Assembly& c = clock_[r.Index];
  const int part = r.Command - Cmd_Set_Year;
  const auto bit = static_cast<uint8_t>(1u << part);
  c.Parts[static_cast<size_t>(part)] = r.Data;
  if ((c.Half_Parts & bit) != 0) return false;
  c.Half_Parts = static_cast<uint8_t>(c.Half_Parts | bit);
  c.Came = static_cast<uint8_t>(c.Came | bit);
  if (!Emulated_Sets_Clock(Kind())) return false;

  Refresh_Local_Time();
  const platform::TSystemTime now = handled_.Pc;
  const auto steady = handled_.Steady;
  const auto complete = [&](uint8_t half, size_t first, Clock_Half& into, bool named, const char* refusal) {
    if ((c.Half_Parts & half) != half) return;
    c.Half_Parts = static_cast<uint8_t>(c.Half_Parts & ~half);
    into = {named, {c.Parts[first], c.Parts[first + 1], c.Parts[first + 2]}, steady, now};
    if (!named)
      Log(std::string(refusal) + " at address " + std::to_string(r.A) + "; upper channel " +
              std::to_string(Record().Number),
          0, 0);
  };
  complete(Date_Parts, 0, c.Date, On_Masters_Date(now, c.Parts, now).has_value(),
           "Sarvo Up clock date refused, no day of the calendar,");
  complete(Time_Parts, 3, c.Time, At_Masters_Time(now, c.Parts).has_value(),
           "Sarvo Up clock time refused, no time of day,");
  const bool mark = c.Came == All_Parts;
  if (mark) c.Came = 0;
  if (c.Date.Whole && c.Time.Whole) Set_Clock(r.A, Take_Whole_Halves(c));
  if (mark) Mark_Clock_Setting(r.A);
  return false;
}

void Sarvo_Slave_Server::End_Clock_Settings(int32_t except) {
  // Another request came between: what follows is no repeat.
  if (except == 0 || previous_part_.Address != except) previous_part_ = {};
  for (int32_t a = 1; a <= Sarvo_Address_Count; ++a) {
    if (a != except) Settle_Clock(a);
  }
}

void Sarvo_Slave_Server::Settle_Clock(int32_t a) {
  Clock_Assembly& c = clock_[static_cast<size_t>(a)];
  if (c.Time.Whole || (c.Date.Whole && Date_Alone_Is_Sure(c.Date.Parts, c.Date.Pc_At)))
    Set_Clock(a, Take_Whole_Halves(c));
}

void Sarvo_Slave_Server::End_Overdue_Clock_Settings(milliseconds wait) {
  const auto now = platform::Current_Clock().Now_Steady();
  for (int32_t a = 1; a <= Sarvo_Address_Count; ++a) {
    Clock_Assembly& c = clock_[static_cast<size_t>(a)];
    if (!c.Date.Whole && !c.Time.Whole) continue;
    // One half waits: both whole set the clock at once.
    const auto since = c.Date.Whole ? c.Date.At : c.Time.At;
    if (now - since >= wait) Settle_Clock(a);
  }
}

// The setting as of the instant its master named its time: that of its
// time of day where it sent one (on its date moved on by the midnights the
// master's clock passed since the date came, however long ago that was),
// else that of its date, which keeps the PC's time of day then. Carried forward to now by the time it waited,
// so that the clock goes on from the master's instant: a date that came
// just before midnight and was set alone just after it is of the day it
// named at 23:59, now the next day at 00:00, never a day back.
void Sarvo_Slave_Server::Set_Clock(int32_t a, const Clock_Setting& s) {
  const Clock_Half& named = s.Time ? *s.Time : *s.Date;
  const int days =
      s.Date && s.Time ? Midnights_Since_Date(s.Parts, std::chrono::duration_cast<milliseconds>(s.Time->At - s.Date->At))
                       : 0;
  std::optional<platform::TSystemTime> t =
      Setting_Time(s.Parts, s.Date.has_value(), s.Time.has_value(), days, named.Pc_At);
  if (!t) {
    Log(std::string(s.Time ? "Sarvo Up clock time refused, no time of day,"
                           : "Sarvo Up clock date refused, no day of the calendar,") +
            " at address " + std::to_string(a) + "; upper channel " + std::to_string(Record().Number),
        0, 0);
    return;
  }
  const auto waited =
      std::chrono::duration_cast<milliseconds>(platform::Current_Clock().Now_Steady() - named.At).count();
  if (waited > 0) t = platform::Instant_To_Local(platform::Local_To_Instant(*t) + waited);
  const platform::Clock_Set_Result set = platform::Current_Clock_Setter().Set_Local_Time(*t);
  if (!set)
    Log("Sarvo Up clock not set (" + set.Reason() + ") at address " + std::to_string(a) + "; upper channel " +
            std::to_string(Record().Number),
        0, 0);
  // The image's time follows the master all the same.
  Set_Local_Time(*t);
}

// ------------------------------------------------------------ commands

int32_t Sarvo_Slave_Server::Command_Object(int32_t a, uint8_t n) const {
  for (int32_t p = 1; p <= Object_Count; ++p) {
    const TObjectRec& o = Object_At(p);
    const uint8_t t = Code(o.Object_Type);
    const uint8_t r = Code(o.Routing);
    if (t < 31 || t > 34 || !(r == 2 || r == 4 || r == 6 || r == 240)) continue;
    if (o.Upper_Controllers[1] == a && o.Upper_Address == n) return p;
  }
  return 0;
}

bool Sarvo_Slave_Server::Lower_Controller_Free(const TObjectRec& o, TControllerPlace* place) const {
  if (o.Routing == TRoutingCode::Rst_Bi_F) return Command_Channel_In_Use();
  const TControllerPlace p = Find_Controller_By_Number(o.Source_Controller, Command_Protocols, true);
  if (p.Result != TControllerSearch::Found) return false;
  TChannelRec& ch = Channels[static_cast<size_t>(p.Channel)];
  TControllerRec& ctl = ch.Controllers[static_cast<size_t>(p.Slot)];
  if (!Channel_Takes_Commands(ch)) return false;
  if (place) *place = p;
  return Untaken_Command(ch, ctl) == 0;
}

bool Sarvo_Slave_Server::Select_Target_Free(int32_t a, uint8_t selected) {
  const uint8_t n = selected & 0x7F;
  const TUpperChannelRec& u = Record();
  const Sarvo_Place p = Sarvo_Controller_Of(a);
  if (p.Controller) {
    if (n > (Emulated(Kind()) == Emulated_Kind::Kind_1 ? 48 : 17)) return false;
    return Sarvo_Controller_Free(p, u.Number);
  }
  if (a == u.Sarvo_Address && n == u.Control_Command_Point) return true;
  if (Connection_Channel_Of(a, n) != 0) return true;
  if (a == u.Sarvo_Address) return false;
  const int32_t object = Command_Object(a, n);
  return object != 0 && Lower_Controller_Free(Object_At(object), nullptr);
}

void Sarvo_Slave_Server::Execute(int32_t a, uint8_t selected) {
  const uint8_t n = selected & 0x7F;
  const bool on = (selected & 0x80) != 0;
  TUpperChannelRec& u = Record();
  const Sarvo_Place p = Sarvo_Controller_Of(a);
  if (p.Controller) {
    // The command byte goes on as the control centre sent it, where the
    // Sarvo master reads every command's byte.
    TControllerCommand command;
    command.Address = selected;
    command.Pending = 1;
    command.Object_Id = No_Command_Object;
    const int channel = static_cast<int>(p.Channel - Channels.data());
    const int slot = static_cast<int>(p.Controller - p.Channel->Controllers.data());
    const uint8_t owner = p.Controller->Active_Control_Channel.load();
    if (owner != 255 && owner != u.Number) {
      Log_Refusal(a, n, channel, slot, No_Command_Object, "another control centre holds the station's control");
      return;
    }
    Hand_Over(a, n, *p.Channel, *p.Controller, command, channel, slot);
    return;
  }
  if (a == u.Sarvo_Address && n == u.Control_Command_Point) {
    Take_Control(on);
    return;
  }
  // The connection point names its channel itself; a connection object
  // the channel may also have plays no part here.
  if (const int channel = Connection_Channel_Of(a, n); channel != 0) {
    Connect_Channel(channel, on);
    return;
  }
  const int32_t position = Command_Object(a, n);
  if (position == 0) return;
  TObjectRec o;
  {
    auto lock = Lock_Image();
    o = Object_At(position);
  }
  if (o.Routing == TRoutingCode::Rst_Bi_F) {
    if (!Acknowledge_By_Command(Command_Protocols))
      Log("Sarvo Up acknowledge of point " + std::to_string(n) + " at address " + std::to_string(a) +
          " not carried out: no channel in use takes commands; upper channel " + std::to_string(Record().Number),
        0, 0);
    return;
  }
  const uint8_t group = o.Active_Control_Channel;
  if (group != 0 && group != 255 && group != u.Number) {
    Log_Refusal(a, n, 0, 0, o.Id, "another control centre holds the object's control");
    return;
  }
  const TControllerPlace place = Find_Controller_By_Number(o.Source_Controller, Command_Protocols, true);
  if (place.Result != TControllerSearch::Found) {
    Log_Refusal(a, n, 0, 0, o.Id, "no controller feeds the object");
    return;
  }
  TChannelRec& ch = Channels[static_cast<size_t>(place.Channel)];
  TControllerRec& ctl = ch.Controllers[static_cast<size_t>(place.Slot)];
  TObjectCommand command;
  command.On = on;
  const TFittedCommand fitted = Fit_Command(ch, ctl, o, command);
  if (fitted.Fit != TCommandFit::Send) {
    Log_Refusal(a, n, place.Channel, place.Slot, o.Id, "no command for the object on its station's channel");
    return;
  }
  Hand_Over(a, n, ch, ctl, fitted.Command, place.Channel, place.Slot);
}

void Sarvo_Slave_Server::Hand_Over(int32_t a, uint8_t n, TChannelRec& ch, TControllerRec& ctl,
                                   TControllerCommand command, int channel, int slot) {
  // The command's answer is read back only for its log line; with every
  // answer slot held the command goes all the same, untold.
  command.Ticket = Claim_Command_Answer();
  // Its master had the link's acknowledge of the execute before it came
  // here, and the protocol has no later word to take it back: never
  // withdrawn for another requester's command.
  command.Told_Accepted = true;
  const THandOver given = Give_Command(ch, ctl, command);
  if (!Handed_Over(given)) {
    // Never written over a command that runs or waits there.
    Release_Command_Answer(command.Ticket);
    const bool waits = given == THandOver::Untaken || Untaken_Command(ch, ctl) != 0;
    Log_Refusal(a, n, channel, slot, command.Object_Id,
                given == THandOver::Closed ? "the station's channel is not in use"
                : waits                    ? "a command waits at the station"
                                           : "a command runs at the station");
    return;
  }
  if (command.Ticket != 0)
    open_commands_.push_back(
        {command.Ticket, a, n, channel, slot, command.Object_Id, platform::Current_Clock().Now_Steady()});
}

void Sarvo_Slave_Server::Log_Refusal(int32_t a, uint8_t n, int channel, int slot, int32_t object_id,
                                     std::string_view why) const {
  // Where it would have gone: the station when one feeds it, else the object.
  const std::string place = Command_Place_Text(channel, slot, object_id);
  const std::string where = !place.empty()                   ? " " + place
                            : object_id != No_Command_Object ? ", object " + std::to_string(object_id)
                                                             : std::string();
  Log("Sarvo Up command at address " + std::to_string(a) + ", point " + std::to_string(n) + " from channel " +
          std::to_string(Record().Number) + where + ": refused, " + std::string(why),
      0, 0);
}

std::string Sarvo_Slave_Server::Command_Line(const Open_Command& c, const TKnownEnd& end) const {
  return "Sarvo Up command at address " + std::to_string(c.Address) + ", point " + std::to_string(c.Point) +
         " from channel " + std::to_string(Record().Number) + " " +
         Command_End_Line(c.Channel, c.Slot, c.Object_Id, end.Result, end.Reason);
}

void Sarvo_Slave_Server::Tell_Ended_Commands() {
  std::erase_if(open_commands_, [this](const Open_Command& c) {
    const int16_t result = Awaited_Command_Result(c.Ticket, c.Channel, c.Slot, c.Given);
    if (!Is_Final_Answer(result)) return false;
    const std::string line = Command_Line(c, {result, Command_End_Reason(c.Ticket)});
    if (command_end_log_)
      command_end_log_(line, 0, 0);
    else
      Log(line, 0, 0);
    Release_Command_Answer(c.Ticket);
    return true;
  });
}

std::vector<std::string> Sarvo_Slave_Server::Close_Commands_At_Stop() {
  std::vector<std::string> lines;
  for (const Open_Command& c : open_commands_) {
    lines.push_back(Command_Line(c, Known_End_At_Stop(c.Ticket, c.Channel, c.Slot)));
    Release_Command_Answer(c.Ticket);
  }
  open_commands_.clear();
  return lines;
}

void Sarvo_Slave_Server::Take_Control(bool take) {
  const uint8_t number = Record().Number;
  for (int c = 1; c <= Max_Channels; ++c)
    for (int k = 1; k <= Max_Controllers; ++k) {
      TControllerRec& ctl = Channels[static_cast<size_t>(c)].Controllers[static_cast<size_t>(k)];
      if (take) {
        if (ctl.Active_Control_Channel.load() != 255) ctl.Active_Control_Channel = number;
      } else {
        ctl.Active_Control_Channel = ctl.Control_Channel;
      }
    }
  {
    auto lock = Lock_Image();
    for (int32_t p = 1; p <= Object_Count; ++p) {
      const TObjectRec& o = Object_At(p);
      if (Controls_By_Routing(o.Routing))
        Object_Under_Lock<TObjectUpperState>(lock, p).Active_Control_Channel = take ? number : o.Upper_Control_Channel;
    }
  }
  for (int c = 1; c <= Max_Upper_Channels; ++c) {
    const TUpperChannelRec& other = Upper_Channels[static_cast<size_t>(c)];
    if (take && c == upper_) continue;
    Set_Sarvo_Point(other.Sarvo_Address, other.Control_Point, true);
    Set_Status_Object(other.Control_Status_Object, 0);
  }
  if (take) {
    Set_Status_Object(Record().Control_Status_Object, 1);
    Clear_Sarvo_Point(Record().Sarvo_Address, Record().Control_Point, true);
  }
}

// ------------------------------------------------------------ the thread

comm_Svx_retr::comm_Svx_retr(uint8_t upper, Channel_Thread_Services services)
    : Channel_Thread(Thread_Class::comm_Svx_retr, Upper_Port_View(upper, &Sarvo_Slave_Event_Counts[upper].Running),
                     std::move(services)),
      upper_(upper),
      server_(upper, [this](std::string_view text, int32_t a, int32_t b) { Log_Line(text, a, b); }) {
  // How a command ended is written by the thread itself, not through the
  // GUI thread, which serves no lines while it stops the program: at most
  // once a second between the master's requests, and what is left at the
  // thread's end, so that no write holds the link.
  server_.Set_Command_End_Log([this](std::string_view text, int32_t a, int32_t b) {
    if (Settings.log_level != 0) command_ends_.Add(text, a, b);
  });
}

comm_Svx_retr::~comm_Svx_retr() { Stop(); }

void comm_Svx_retr::Log_Line(std::string_view text, int32_t a, int32_t b) {
  if (Settings.log_level != 0) Log(text, a, b);
}

void comm_Svx_retr::Init_Upper_Channel() {
  TUpperChannelRec& u = Record();
  state_ = State_Not_Yet_In_Contact;
  failed_ = 0;
  limit_ = Sarvo_Slave_Failure_Limit(u.Baud_Index);
  Services().Marks->Clear_Sarvo_Point(u.Sarvo_Address, u.Status_Point, false);
  Services().Marks->Set_Status_Object(u.Status_Object, 0);
  server_.Clear_New_Event_Counts();
  Sarvo_Slave_Event_Counts[upper_].Running = 1;
}

void comm_Svx_retr::Channel_Terminated() {
  // Written directly, as the stop's line: the GUI thread that writes the
  // thread's other lines may be waiting for this one to end.
  command_ends_.Write_All();
  for (const std::string& line : server_.Close_Commands_At_Stop())
    if (Settings.log_level != 0) WriteLog(line);
  WriteLog("Sarvo Up thread ended; upper channel " + std::to_string(Record().Number) + ", COM port " +
           std::to_string(Record().Port));
  Close_Port();
  Sarvo_Slave_Event_Counts[upper_].Running = 0;
}

void comm_Svx_retr::Upper_Good() {
  TUpperChannelRec& u = Record();
  if (state_ != State_In_Contact) {
    Services().Marks->Clear_Sarvo_Point(u.Sarvo_Address, u.Status_Point, state_ != State_Not_Yet_In_Contact);
    Services().Marks->Set_Status_Object(u.Status_Object, 0);
  }
  state_ = State_In_Contact;
  u.State = State_In_Contact;
  failed_ = 0;
}

void comm_Svx_retr::Failed_Receive() {
  TUpperChannelRec& u = Record();
  if (u.Radio != 0) {
    Clear_Line_Errors();
    Purge(platform::Purge_All);
  }
  if (++failed_ <= limit_) return;
  if (state_ != State_Failed) {
    Services().Marks->Set_Sarvo_Point(u.Sarvo_Address, u.Status_Point, state_ != State_Not_Yet_In_Contact);
    Services().Marks->Set_Status_Object(u.Status_Object, 1);
  }
  state_ = State_Failed;
  u.State = State_Failed;
  failed_ = 0;
}

bool comm_Svx_retr::Receive_Request(std::span<uint8_t, 4> into) {
  Receive_Result r = Receive_Frame(into, 0);
  if (r.Ok && Drop_Leading_Acknowledge(into)) r = Receive_Frame(into.last(1), 0);
  if (Record().Radio != 0) Purge(platform::Purge_All);
  return r.Ok && Frame_Good(into);
}

void comm_Svx_retr::Listen_Through(std::span<const uint8_t, 4> request) {
  const uint8_t command = request[1];
  if (command == Cmd_Reset_Overflow || (command >= Cmd_Set_Year && command <= Cmd_Set_Second)) return;
  std::array<uint8_t, 4> head{};
  Receive_Result r = Receive_Frame(head, 0);
  if (r.Ok && Drop_Leading_Acknowledge(head)) r = Receive_Frame(std::span(head).last(1), 0);
  if (r.Ok && head[1] == command) {
    // The rest of the other station's answer, by its command.
    size_t rest = 0;
    switch (command) {
      case Cmd_Newest_Event:
      case Cmd_Older_Event: rest = 9; break;
      case Cmd_Counters_1: rest = 31; break;
      case Cmd_Analog_Bytes: rest = 23; break;
      case Cmd_Analog_Words: rest = 47; break;
      case Cmd_Increments: rest = 3; break;
      case Cmd_Status: rest = 4; break;
      case Cmd_Read_Clock: rest = 5; break;
      default: break;
    }
    std::array<uint8_t, Max_Answer_Length> scrap{};
    if (rest != 0) Receive_Frame(std::span(scrap).first(rest), 0);
  }
  Purge(platform::Purge_All);
}

namespace {

// The steps of the Sarvo slave's loop.
enum class Sarvo_Slave_Step : int32_t {
  Request = 0,      // a request of the control centre; one for us is acknowledged
  Answer = 1,       // the answer to it
  Acknowledge = 2,  // the control centre's acknowledgement of the answer
};

}  // namespace

void comm_Svx_retr::Main_Loop() {
  Init_Upper_Channel();
  std::array<uint8_t, 4> request{};
  std::array<uint8_t, Max_Answer_Length> answer{};
  Sarvo_Slave_Step main_state = Sarvo_Slave_Step::Request;
  while (!Terminated()) {
    Alive_Check() = 0;
    server_.Tell_Ended_Commands();
    command_ends_.Write_Due();
    switch (main_state) {
      case Sarvo_Slave_Step::Request: {
        if (!Receive_Request(request)) {
          if (Terminated()) return;
          // A master silent for longer than its retries take sent what it
          // meant to set; one that missed an acknowledge pauses before it
          // sends the part again, and its setting goes on.
          server_.End_Overdue_Clock_Settings(Sarvo_Clock_Half_Wait(Record().Baud_Index));
          Purge(platform::Purge_All);
          if (auto* lines = Line_Controls()) lines->Set_Rts(false);
          Failed_Receive();
          break;
        }
        const int32_t a = Sarvo_Slave_Server::Address_Of(request);
        if (Sarvo_Slave_Server::Serves(a)) {
          server_.Request_Arrived();
          const std::array<uint8_t, 1> ack{Poll_Byte};
          Send_Frame(ack, 0);
          main_state = Sarvo_Slave_Step::Answer;
          Upper_Good();
        } else {
          server_.End_Clock_Settings();
          Listen_Through(request);
        }
        break;
      }
      case Sarvo_Slave_Step::Answer: {
        const size_t n = server_.Handle_Request(request, answer);
        if (n != 0 && Send_Frame(std::span<const uint8_t>(answer).first(n), 0))
          main_state = Sarvo_Slave_Step::Acknowledge;
        else
          main_state = Sarvo_Slave_Step::Request;
        break;
      }
      default: {  // Acknowledge
        std::array<uint8_t, 1> ack{};
        const Receive_Result r = Receive_Frame(ack, 0);
        if (r.Ok && ack[0] == Poll_Byte) server_.Acknowledged();
        main_state = Sarvo_Slave_Step::Request;
        if (Record().Radio == 0) Wait_For_Comm_Event(0);
        break;
      }
    }
  }
}

}  // namespace conc
