#include "concentrator/field_protocols/modbus_master.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

#include "concentrator/channels/image_status_marks.h"
#include "concentrator/channels/tcp_client_transport.h"
#include "concentrator/field_protocols/modbus_decoders.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/image_services.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/image/server_value_frame.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "concentrator/settings/side_files.h"
#include "platform/byte_reader.h"

namespace conc {

namespace {

using std::chrono::milliseconds;
using namespace modbus;

constexpr uint8_t Modbus_Command_Busy_Seconds = 6;
constexpr uint16_t After_Command_Rounds = 9;
// The least pause after a full pass over the controllers.
constexpr milliseconds Pass_Pause{10};

int32_t Seconds_Since_1970(const platform::TSystemTime& t) {
  std::tm tm{};
  tm.tm_year = t.Year - 1900;
  tm.tm_mon = t.Month - 1;
  tm.tm_mday = t.Day;
  tm.tm_hour = t.Hour;
  tm.tm_min = t.Minute;
  tm.tm_sec = t.Second;
  // The device keeps local time: the clock fields count as if they were UTC.
  const auto s = static_cast<int64_t>(timegm(&tm)) + (t.Milliseconds >= 500 ? 1 : 0);
  return static_cast<int32_t>(s);
}

// The meters' night: from the start time up to, but not including, the end
// time, and all of Saturday and Sunday. (The DNP3 meters' rule counts the
// end minute as night; these meters take the day tariff at 07:00 sharp.)
bool Meter_Night(const platform::TSystemTime& t) {
  if (t.Day_Of_Week == 0 || t.Day_Of_Week == 6) return true;
  const uint16_t sh = Tariff_Times[1], sm = Tariff_Times[2], eh = Tariff_Times[3], em = Tariff_Times[4];
  return (t.Hour == sh && t.Minute >= sm) || t.Hour > sh || (t.Hour == eh && t.Minute < em) || t.Hour < eh;
}

}  // namespace

Modbus_Block_Range Block_Range_Of(const Modbus_Plan& plan, int16_t variant, uint16_t block) {
  if (Is_Table_Variant(variant)) return {plan.Block_Starts[block], plan.Block_Sizes[block]};
  return {static_cast<uint16_t>(plan.Block_Sizes[0] * block), plan.Block_Sizes[0]};
}

comm_MODB_acq::comm_MODB_acq(uint8_t channel, Channel_Thread_Services services)
    : Channel_Thread(Thread_Class::comm_MODB_acq, channel, 0, [&services] {
        if (!services.Make_Transport)
          services.Make_Transport = [](Transport_Kind kind, Channel_Thread& t) -> std::unique_ptr<Channel_Transport> {
            if (kind != Transport_Kind::Tcp_101) return nullptr;
            return std::make_unique<Tcp_Client_Transport>(t, Modbus_Tcp_Rules());
          };
        return std::move(services);
      }()) {}

comm_MODB_acq::~comm_MODB_acq() { Stop(); }

bool comm_MODB_acq::Is_Tcp() const {
  const TChannelProtocol p = Channels[Current_Channel()].Protocol;
  return p == TChannelProtocol::Modbus_Nw || p == TChannelProtocol::Modbus_Tcp;
}

// ------------------------------------------------------------ start-up

void comm_MODB_acq::Reset_Protocol_State(bool) {
  // States are kept on a re-open after failures only: the channel frame
  // asks to keep them on every TCP open, which would leave the first start
  // of a TCP channel without its clock request, and on no serial open.
  const bool keep = keep_states_;
  keep_states_ = false;
  TChannelRec& ch = Channel();
  for (auto& f : fails_) f = 0;
  transactions_.fill(0);
  heard_ = 0;
  unanswered_.clear();
  silent_run_ = 0;
  silent_run_spans_ = false;
  after_command_ = false;
  if (!keep) {
    if (ch.Sarvo_Address != 0) Services().Marks->Clear_Sarvo_Point(ch.Sarvo_Address, ch.Status_Point, false);
    Services().Marks->Set_Status_Object(ch.Status_Object, 0);
  }
  for (uint8_t k = 1; k <= Controller_Slot_Count(ch); ++k) {
    TControllerRec& c = ch.Controllers[k];
    if (!keep) {
      c.State = State_Not_Yet_In_Contact;
      c.GI_Request = 1;
      if (c.In_Use) {
        if (c.Sarvo_Address != 0) Services().Marks->Clear_Sarvo_Point(c.Sarvo_Address, c.Status_Point, false);
        Services().Marks->Set_Status_Object(c.Status_Object, 0);
      }
    }
    plans_[k] = Modbus_Plan{};
    if (ch.In_Use && c.In_Use) {
      plans_[k] = Modbus_Plan_Of(c.Prot_Ver.load());
    }
  }
  if (!keep) {
    poll_ = 0;
    k_ = 1;
  }
  step_ = Modbus_Step::Start;
  block_ = 0;
}

void comm_MODB_acq::Ask_Clock_Writes() {
  TChannelRec& ch = Channel();
  for (uint8_t k = 1; k <= Controller_Slot_Count(ch); ++k) ch.Controllers[k].GI_Request = 1;
}

void comm_MODB_acq::Channel_Terminated() {
  Close_Port();
  Channel().In_Use = 0;
}

// ------------------------------------------------------------ exchanges

Tcp_Client_Transport* comm_MODB_acq::Tcp() {
  return dynamic_cast<Tcp_Client_Transport*>(Transport(Transport_Kind::Tcp_101));
}

Receive_Result comm_MODB_acq::Receive_Tcp(std::span<uint8_t> into, uint8_t k, uint32_t factor) {
  Tcp_Client_Transport* tcp = Tcp();
  if (!tcp || !tcp->Is_Open()) return {};
  return tcp->Receive(into, k, factor);
}

void comm_MODB_acq::Empty_Input() {
  // An answer abandoned earlier (minute change, clock step, a late slave)
  // must not be taken for the answer of the next request.
  if (!Is_Tcp()) {
    Purge(platform::Purge_Rx_Abort | platform::Purge_Rx_Clear);
    return;
  }
  Tcp_Client_Transport* tcp = Tcp();
  if (!tcp || !tcp->Connected()) return;
  std::array<uint8_t, 256> scrap{};
  while (tcp->Wait_For_Data(milliseconds(0)) == platform::Tcp_Wait::Data) {
    const platform::Tcp_Read r = tcp->Read(scrap);
    if (r.Count == 0 || r.Closed) break;
  }
}

milliseconds comm_MODB_acq::Silent_Interval_Left() const {
  const TChannelRec& ch = Channels[Current_Channel()];
  if (ch.Protocol != TChannelProtocol::Modbus || !last_byte_in_) return milliseconds(0);
  const uint8_t speed = ch.Baud_Index;
  const uint32_t baud = speed < Baud_Table.size() ? Baud_Table[speed] : 0;
  const auto since = platform::Current_Clock().Now_Steady() - *last_byte_in_;
  const auto left = Rtu_Silent_Interval(baud) - std::chrono::duration_cast<std::chrono::microseconds>(since);
  return left.count() > 0 ? std::chrono::ceil<milliseconds>(left) : milliseconds(0);
}

bool comm_MODB_acq::Send(const Request& r, uint8_t k) {
  sent_request_ = uint32_t{k} << 24 | uint32_t{r.Function()} << 16 | uint32_t{r.Bytes[2]} << 8 | r.Bytes[3];
  Wait_For_Comm_Event(k);
  if (Terminated()) return false;
  Empty_Input();
  const TChannelRec& ch = Channel();
  // The channel's delay before each request, on every carrier (a TCP
  // slave must not be flooded either), and on an RTU line at least the
  // silent interval since the last octet received.
  milliseconds pause(0);
  if (ch.Radio == 0 && ch.Delay != 0 && !after_command_) pause = milliseconds(ch.Delay);
  pause = std::max(pause, Silent_Interval_Left());
  if (pause.count() != 0 && !Wait(pause)) return false;
  if (Channel().Protocol == TChannelProtocol::Modbus_Tcp) {
    ++transactions_[k];
    return Send_Frame(Mbap_Frame(r, transactions_[k]).View(), k);
  }
  // The radio trailer follows the frames of meters, not of the register devices.
  const bool trailer = !Is_Tcp() && ch.Radio != 0 && !Is_Table_Variant(Variant(k));
  return Send_Frame(Rtu_Frame(r, trailer).View(), k);
}

std::span<const uint8_t> comm_MODB_acq::Receive(const Request& r, uint8_t k) {
  Channels[Home_Channel()].Alive_Check = 0;
  auto& buffer = answers_[k];
  const size_t expected = Expected_Rtu_Length(r);
  if (Channel().Protocol == TChannelProtocol::Modbus_Tcp) {
    // Header first; an answer of an earlier transaction is passed over
    // once, and the one after it may take ten times the time-out.
    for (uint32_t factor : {1u, 10u}) {
      const Receive_Result h = Receive_Tcp(std::span(buffer).first(Mbap_Header_Size), k, factor);
      if (!h.Ok) {
        last_fault_ = Answer_Fault::Short;
        return {};
      }
      const auto m = Parse_Mbap(std::span(buffer).first(Mbap_Header_Size));
      if (!m || m->Length < 2 || m->Length > Mbap_Max_Length) {
        last_fault_ = Answer_Fault::Bad_Mbap_Length;
        return {};
      }
      // The rest of this answer: the unit id is already in the header.
      const size_t rest = m->Length - 1u;
      const Receive_Result b = Receive_Tcp(std::span(buffer).subspan(1, rest), k, factor);
      if (!b.Ok) {
        last_fault_ = Answer_Fault::Short;
        return {};
      }
      if (m->Transaction != transactions_[k]) {
        last_fault_ = Answer_Fault::Stale_Transaction;
        continue;
      }
      buffer[0] = m->Unit;
      const auto answer = std::span<const uint8_t>(buffer).first(m->Length);
      last_fault_ = Check_Tcp_Answer(answer, r);
      // The MBAP length must be exactly the answer's.
      if (last_fault_ == Answer_Fault::None && m->Length != expected - 2) last_fault_ = Answer_Fault::Bad_Mbap_Length;
      return last_fault_ == Answer_Fault::None ? answer : std::span<const uint8_t>{};
    }
    return {};
  }
  // The head first: an exception answer ends two octets after it.
  const Receive_Result head = Receive_Frame(std::span(buffer).first(Rtu_Head_Size), k);
  size_t got = head.Received;
  if (head.Ok) {
    const size_t whole = Rtu_Answer_Length(std::span<const uint8_t>(buffer).first(Rtu_Head_Size), r);
    got += Receive_Frame(std::span(buffer).first(whole).subspan(Rtu_Head_Size), k).Received;
  }
  if (got != 0 && !Is_Tcp()) last_byte_in_ = platform::Current_Clock().Now_Steady();
  last_fault_ = Check_Rtu_Answer(std::span<const uint8_t>(buffer).first(got), r);
  if (last_fault_ == Answer_Fault::Foreign_Address && !Is_Tcp()) {
    // Another slave answers on this line: let it finish before the next request.
    if (Wait(milliseconds(2000))) {
      Purge(platform::Purge_All);
      Wait(milliseconds(500));
    }
  }
  if (last_fault_ != Answer_Fault::None) return {};
  return std::span<const uint8_t>(buffer).first(expected - 2);
}

std::span<const uint8_t> comm_MODB_acq::Exchange(const Request& r, uint8_t k) {
  if (!Send(r, k)) {
    last_fault_ = Answer_Fault::Short;
    return {};
  }
  return Receive(r, k);
}

// ------------------------------------------------------------ the loop

void comm_MODB_acq::Main_Loop() {
  while (!Terminated()) Run_Step();
}

void comm_MODB_acq::Head_Of_Round() {
  Channels[Home_Channel()].Alive_Check = 0;
  if (reopened_) {
    step_ = Modbus_Step::Start;
    reopened_ = false;
  }
  TChannelRec& ch = Channel();
  if (Is_Tcp()) {
    Channel_Transport* t = Transport(Transport_Kind::Tcp_101);
    if (!t || !t->Is_Open()) {
      // No device can be reached: a command given now is answered
      // "failed" at once, not held and written long after.
      if (ch.Request.load() != 0) {
        Start_Pending_Command();
        if (step_ == Modbus_Step::Command_Write) return;
      }
      // The pause before the next try is cut short by a command the thread
      // can take, which is then answered at once, not after it.
      for (milliseconds waited{0}; waited < milliseconds(1000); waited += Pass_Pause) {
        if ((ch.Request.load() != 0 && ch.Command_Busy.load() == 0) || !Wait(Pass_Pause)) return;
      }
      Check_Channel_Failure(k_, false);
      if (t) t->Open();
      // A connection made anew is a start of the channel, as the first
      // open was: the device may have restarted behind it, so each
      // variant-12 device gets its clock again.
      if (t && t->Is_Open()) Ask_Clock_Writes();
      Wait(milliseconds(100));
      return;
    }
  }
  if (ch.Request.load() != 0 && (step_ == Modbus_Step::Poll_Request || step_ == Modbus_Step::Bit_Request)) {
    Start_Pending_Command();
    return;
  }
  Refresh_Local_Time();
  const platform::TSystemTime now = Local_Time();
  if (now.Minute != last_minute_) {
    last_minute_ = now.Minute;
    if (k_ >= 1 && k_ <= Max_Controllers && Variant(k_) > 100) {
      k_ = 0;
      step_ = Modbus_Step::Tariff_Next_Controller;
      return;
    }
  }
  if (k_ >= 1 && k_ <= Max_Controllers && Variant(k_) == 12 && Ctl(k_).GI_Request.load() != 0) {
    Ctl(k_).GI_Request = 0;
    step_ = Modbus_Step::Clock_Write;
  }
}

void comm_MODB_acq::Run_Step() {
  Head_Of_Round();
  if (Terminated()) return;
  switch (step_) {
    case Modbus_Step::Start:
      step_ = Modbus_Step::Poll_Request;
      // A variant-3 pulse reset that failed is tried again once a cycle.
      if (pulse_pending_) step_ = Modbus_Step::Pulse_Reset;
      break;
    case Modbus_Step::Poll_Request: Poll_Request(); break;
    case Modbus_Step::Poll_Answer: Poll_Answer(); break;
    case Modbus_Step::Bit_Request: Bit_Request(); break;
    case Modbus_Step::Bit_Answer: Bit_Answer(); break;
    case Modbus_Step::Pause_Between_Controllers: Pause_Between_Controllers(); break;
    case Modbus_Step::Tariff_Next_Controller: Tariff_Step(true); break;
    case Modbus_Step::Tariff_Next_Object: Tariff_Step(false); break;
    case Modbus_Step::Command_Write: Command_Write(); break;
    case Modbus_Step::Pulse_Reset: Pulse_Reset(); break;
    case Modbus_Step::Clock_Write: Clock_Write(); break;
    case Modbus_Step::Nothing_To_Poll:
      // Nothing to poll: a TCP or radio channel has no comm-event wait to
      // pace the loop, so it pauses here.
      Wait(milliseconds(100));
      step_ = Modbus_Step::Start;
      break;
    default: step_ = Modbus_Step::Start; break;  // Round_End
  }
}

void comm_MODB_acq::Poll_Request() {
  const uint8_t count = static_cast<uint8_t>(Controller_Slot_Count(Channel()));
  if (block_ == 0) {
    int wraps = 0;
    do {
      ++poll_;
      if (poll_ > count) {
        poll_ = 1;
        if (++wraps > 1) break;
      }
    } while (!plans_[poll_].Polled);
    if (wraps > 1 || count == 0) {
      poll_ = 0;
      step_ = Modbus_Step::Nothing_To_Poll;
      return;
    }
    // A full pass over the controllers is over: without a channel delay
    // the line still gets a pause, so that no slave is polled flat out.
    if (wraps == 1 && Channel().Delay == 0 && !Wait(Pass_Pause)) return;
  }
  k_ = poll_;
  const Modbus_Plan& p = plans_[k_];
  const int16_t v = Variant(k_);
  last_block_ = static_cast<uint16_t>(p.Block_Count - 1);
  const uint8_t function = Register_Function(v);
  const Modbus_Block_Range range = Block_Range_Of(p, v, block_);
  start_ = range.Start;
  count_ = range.Count;
  const uint16_t sent = Wire_Address(v, start_);
  Send(Read_Request(Unit(k_), function, sent, count_), k_);
  step_ = Modbus_Step::Poll_Answer;
}

void comm_MODB_acq::Failed_Serial_Pause(uint8_t k) {
  if (Is_Tcp() || Ctl(k).State.load() != State_Failed) return;
  if (!Wait(milliseconds(40))) return;
  Purge(platform::Purge_All);
  Wait(milliseconds(60));
}

void comm_MODB_acq::Poll_Answer() {
  const int16_t v = Variant(k_);
  const Modbus_Plan& p = plans_[k_];
  const uint8_t function = Register_Function(v);
  const uint16_t sent = Wire_Address(v, start_);
  const Request r = Read_Request(Unit(k_), function, sent, count_);
  const auto answer = Receive(r, k_);
  if (Terminated()) return;
  const modbus::Block b{v, Ctl(k_).Number};
  // Blocks past the fifth share block 0's mark.
  const uint8_t mark = Modbus_Block_Marked(block_);
  const bool own_mark = block_ < 5;
  TControllerRec& c = Ctl(k_);
  auto quality = [&](char letter) {
    Mark_Block_Quality(b, letter, 'M', count_, start_, p.Block_Sizes[0]);
    if (v == 12) Mark_Block_Quality(b, letter, 'S', count_, start_, p.Block_Sizes[0]);
  };
  if (!answer.empty()) {
    if (v > 100) {
      Decode_Meter_Block(b, answer, start_, Values().Sink());
    } else {
      Decode_Register_Block(b, answer, start_, Values().Sink());
      if (v == 12) Decode_Bit_Block(b, answer, start_, Values().Sink());
    }
    if (c.Retr_Addr >= 1 && c.Retr_Addr <= Sarvo_Address_Count)
      Sarvo_Rtu_State[static_cast<size_t>(c.Retr_Addr)] = static_cast<uint8_t>(Sarvo_Rtu_State[static_cast<size_t>(c.Retr_Addr)].load() | 2);
    Update_Controller_State(k_);
    const uint8_t m = own_mark ? mark : Modbus_Block_Marked(0);
    const bool later = !own_mark && (c.Fault_Bits.load() & Modbus_Later_Blocks_Marked) != 0;
    if ((c.Fault_Bits.load() & m) != 0 || later) {
      quality('O');
      c.Fault_Bits = static_cast<uint8_t>(c.Fault_Bits.load() & ~m);
    }
    // The later blocks' mark of a failure goes with the last of them.
    if (later && block_ >= last_block_)
      c.Fault_Bits = static_cast<uint8_t>(c.Fault_Bits.load() & ~Modbus_Later_Blocks_Marked);
  } else {
    if (own_mark && (c.Fault_Bits.load() & mark) == 0) {
      quality('E');
      c.Fault_Bits = static_cast<uint8_t>(c.Fault_Bits.load() | mark);
    }
    Check_Channel_Failure(k_, false);
  }
  Failed_Serial_Pause(k_);
  const bool last = block_ >= last_block_;
  if (v == 3 || v == 10 || v == 11)
    step_ = last ? Modbus_Step::Bit_Request : Modbus_Step::Poll_Request;
  else
    step_ = last ? Modbus_Step::Pause_Between_Controllers : Modbus_Step::Round_End;
  block_ = last ? 0 : static_cast<uint16_t>(block_ + 1);
}

void comm_MODB_acq::Bit_Request() {
  const Modbus_Plan& p = plans_[k_];
  const uint8_t function = Bit_Function(Variant(k_));
  Send(Read_Request(Unit(k_), function, p.Bit_Start, p.Bit_Count), k_);
  step_ = Modbus_Step::Bit_Answer;
}

void comm_MODB_acq::Bit_Answer() {
  const Modbus_Plan& p = plans_[k_];
  const int16_t v = Variant(k_);
  const uint8_t function = Bit_Function(v);
  const auto answer = Receive(Read_Request(Unit(k_), function, p.Bit_Start, p.Bit_Count), k_);
  if (Terminated()) return;
  TControllerRec& c = Ctl(k_);
  const modbus::Block b{v, c.Number};
  if (!answer.empty()) {
    Decode_Bit_Block(b, answer, p.Bit_Start, Values().Sink());
    if (c.Retr_Addr >= 1 && c.Retr_Addr <= Sarvo_Address_Count)
      Sarvo_Rtu_State[static_cast<size_t>(c.Retr_Addr)] = static_cast<uint8_t>(Sarvo_Rtu_State[static_cast<size_t>(c.Retr_Addr)].load() | 1);
    Update_Controller_State(k_);
    if ((c.Fault_Bits.load() & Modbus_Bits_Marked) != 0) {
      Mark_Block_Quality(b, 'O', 'S', p.Bit_Count, p.Bit_Start, p.Block_Sizes[0]);
      c.Fault_Bits = static_cast<uint8_t>(c.Fault_Bits.load() & ~Modbus_Bits_Marked);
    }
  } else {
    if ((c.Fault_Bits.load() & Modbus_Bits_Marked) == 0) {
      Mark_Block_Quality(b, 'E', 'S', p.Bit_Count, p.Bit_Start, p.Block_Sizes[0]);
      c.Fault_Bits = static_cast<uint8_t>(c.Fault_Bits.load() | Modbus_Bits_Marked);
    }
    Check_Channel_Failure(k_, false);
  }
  Failed_Serial_Pause(k_);
  step_ = Modbus_Step::Pause_Between_Controllers;
}

void comm_MODB_acq::Pause_Between_Controllers() {
  const TChannelRec& ch = Channel();
  if (ch.Delay != 0) {
    for (uint32_t t = after_command_ ? ch.Delay - ch.Delay / 10u : 0; t < ch.Delay; t += 10) {
      if (ch.Request.load() != 0 || !Wait(milliseconds(10))) break;
    }
  }
  if (after_command_count_ > 0 && --after_command_count_ == 0) after_command_ = false;
  step_ = Modbus_Step::Start;
}

// ------------------------------------------------------------ tariff

uint8_t comm_MODB_acq::Tariff_Value(uint8_t k) const {
  if (modbus::Find_Object_From(Code(TObjectType::AO_T), Ctl(k).Number, 0, -1) == 0) return 0;
  return Meter_Night(Local_Time()) ? 2 : 1;
}

void comm_MODB_acq::Tariff_Step(bool next_controller) {
  const uint8_t count = static_cast<uint8_t>(Controller_Slot_Count(Channel()));
  int32_t n = 0;
  if (next_controller) {
    do {
      ++k_;
    } while (k_ <= count && (!plans_[k_].Polled || Variant(k_) <= 100));
    if (k_ > count) {
      k_ = 1;
      Wait(milliseconds(1500));
      step_ = Modbus_Step::Start;
      return;
    }
    tariff_value_ = Tariff_Value(k_);
    if (tariff_value_ == 0) {
      step_ = Modbus_Step::Start;
      return;
    }
    n = modbus::Find_Object_From(Code(TObjectType::AO_T), Ctl(k_).Number, 0, -1);
  } else {
    n = modbus::Find_Object_From(Code(TObjectType::AO_T), Ctl(k_).Number, tariff_object_, -1);
    if (n == 0) {
      step_ = Modbus_Step::Tariff_Next_Controller;
      return;
    }
  }
  tariff_object_ = n;
  step_ = Modbus_Step::Tariff_Next_Object;
  const int32_t reg = Object_At(n).Source_Address - 40001;
  // A register outside the 16-bit range is a configuration fault: skipped.
  if (reg < 0 || reg > 65535) return;
  const Request r = Write_Single(Unit(k_), Fn_Write_Register, static_cast<uint16_t>(reg), tariff_value_);
  if (!Exchange(r, k_).empty())
    Update_Controller_State(k_);
  else if (!Terminated())
    Check_Channel_Failure(k_, false);
}

// ------------------------------------------------------------ clock

void comm_MODB_acq::Clock_Write() {
  Refresh_Local_Time();
  const auto seconds = static_cast<uint32_t>(Seconds_Since_1970(Local_Time()));
  const Request r = Write_Clock(Unit(k_), seconds);
  const auto echo = Exchange(r, k_);
  if (Terminated()) return;
  // The write goes whatever AJA_KORR_J_E says, into registers the device
  // may use for something else: the engineer must be able to see it.
  Log_Always(std::string(echo.empty() ? "PC clock write unanswered" : "PC clock written") +
             " into holding registers 0-1 of " + Station_Name(Channel(), Ctl(k_)) + " (function 16, " +
             std::to_string(seconds) + " s since 1970 in local time, low half in register 0)");
  if (!echo.empty())
    Update_Controller_State(k_);
  else
    Check_Channel_Failure(k_, false);
  Failed_Serial_Pause(k_);
  step_ = Modbus_Step::Round_End;
}

// ------------------------------------------------------------ commands

void comm_MODB_acq::Start_Pending_Command() {
  TChannelRec& ch = Channel();
  const TCommandTake take = Take_Command(
      ch, Modbus_Command_Busy_Seconds, [](uint8_t, const TControllerRec& c, const TControllerCommand& command) {
        // A register or coil command (class 1..3, kind 0 or 1) to a device
        // in contact; anything else is answered "failed" at once, not held
        // until the busy time runs out, nor kept to be written long after
        // it was given.
        const int klass = command.Pending >> 8;
        const int kind = command.Pending & 0xFF;
        if (klass < 1 || klass > 3 || kind > 1) return Drop_It(TCommandEnd::Not_Sent);
        if (c.State.load() != State_In_Contact) return Drop_It(TCommandEnd::Not_In_Contact);
        return Take_It;
      });
  Log_Refused_Commands(take);
  const uint8_t k = take.Taken.Slot;
  if (k == 0) return;
  const TControllerCommand& c = take.Taken.Command;
  cmd_k_ = k;
  cmd_class_ = static_cast<uint8_t>(c.Pending >> 8);
  cmd_kind_ = static_cast<uint8_t>(c.Pending & 0xFF);
  cmd_address_ = c.Address;
  cmd_value_ = c.Value;
  cmd_qualifier_ = c.Qualifier;
  cmd_ticket_ = c.Ticket;
  const auto address = static_cast<uint16_t>(cmd_address_ & 0xFFFF);
  // Confirmed only once the device has answered the write (End_Command).
  if (Variant(k) == 3) {
    cmd_address_sent_ = cmd_value_ == 1 ? static_cast<uint16_t>(address + 1) : address;
    cmd_value_sent_ = 1;
  } else {
    cmd_address_sent_ = address;
    cmd_value_sent_ = static_cast<uint16_t>(cmd_value_);
  }
  after_command_ = true;
  after_command_count_ = After_Command_Rounds;
  step_ = Modbus_Step::Command_Write;
}

void comm_MODB_acq::Log_Refused_Commands(const TCommandTake& take) {
  for (const TTakenCommand& d : take.Dropped)
    Log("Modbus command to address " + std::to_string(d.Command.Address) + " not sent, " +
            std::string(Ctl(d.Slot).State.load() != State_In_Contact ? "the device is not in contact"
                                                                     : "no register or coil command") +
            "; " + Station_Name(Channel(), Ctl(d.Slot)),
        0, 0);
}

void comm_MODB_acq::End_Command(uint8_t k, int16_t result, TCommandEnd reason) {
  // The fields are written only while the busy time is held: once the
  // count ran out, the main cycle answered the command and the fields are
  // the next requester's. A class-1 command leaves the channel to the
  // count, which frees it.
  if (cmd_class_ == 2 || cmd_class_ == 3)
    End_Running_Command(Channel(), k, cmd_ticket_, result, reason, Modbus_Command_Busy_Seconds);
  else
    Report_Running_Command(Channel(), k, cmd_ticket_, result, reason, Modbus_Command_Busy_Seconds);
  cmd_ticket_ = 0;
}

void comm_MODB_acq::Command_Write() {
  step_ = Modbus_Step::Round_End;
  const uint8_t k = cmd_k_;
  if (k < 1 || k > Max_Controllers) return;
  TControllerRec& c = Ctl(k);
  // The write's send on a serial line pauses while another channel
  // re-opens its port, for as long as that takes: the pause comes first,
  // and then the look. A command answered "failed" meanwhile (its time ran
  // out), with an answer slot or without, is not written; one that stands
  // has its busy time anew for the write and its echo.
  if (!Is_Tcp() && !Wait_While_Ports_Reopen()) return;
  if (!Running_Command_Stands(Channel(), cmd_ticket_, Modbus_Command_Busy_Seconds)) return;
  const int16_t v = Variant(k);
  Request r;
  if (v == 3 || v == 4 || cmd_class_ == 3) {
    uint16_t value = cmd_value_sent_;
    const int32_t extra = cmd_qualifier_;
    if (v == 12 && (extra == 1 || extra == 2)) {
      const int32_t m = modbus::Find_Object(Code(TObjectType::AI), c.Number, 0, extra == 1 ? 2 : 1,
                                            static_cast<int32_t>(cmd_address_sent_));
      // Without a valid companion byte nothing is written, and the
      // command's requester hears so at once.
      double companion = -1;
      if (m != 0) {
        auto lock = Lock_Image();
        const TObjectRec& o = Object_At(m);
        if ((o.Slot_Quality[o.Slot] & 0xC0) == 0 && (o.Value_Type == 13 || o.Value_Type == 14))
          companion = std::round(o.Values[o.Slot] * std::pow(10.0, o.Decimals));
      }
      // A byte that does not fit would change the other half of the register.
      if (companion < 0 || companion > 255) {
        Log("Modbus set point into register " + std::to_string(cmd_address_sent_) +
                " not written, its companion byte has no valid value; " + Station_Name(Channel(), c),
            0, 0);
        End_Command(k, Command_Failed, TCommandEnd::Not_Sent);
        return;
      }
      const auto byte = static_cast<uint16_t>(companion);
      value = extra == 1 ? static_cast<uint16_t>(byte << 8 | (cmd_value_sent_ & 0xFF))
                         : static_cast<uint16_t>((cmd_value_sent_ & 0xFF) << 8 | byte);
    }
    r = Write_Single(Unit(k), Fn_Write_Register, cmd_address_sent_, value);
  } else {
    r = Write_Single(Unit(k), Fn_Write_Coil, cmd_address_sent_, cmd_value_sent_ > 0 ? 0xFF00 : 0x0000);
  }
  const bool sent = Send(r, k);
  const bool good = sent && !Receive(r, k).empty();
  if (Terminated()) return;
  if (good) {
    Update_Controller_State(k);
    // The feedback object.
    const int32_t address = cmd_address_;
    int32_t n = modbus::Find_Object_From(30, c.Number, 0, address);
    bool is_command = n != 0;
    if (!is_command) {
      if (v == 12)
        n = modbus::Find_Object(80, c.Number, 0, cmd_qualifier_, address);
      else
        // Every variant but 11 and 12 writes one register below the set
        // point's AT_OBJ (the requester's address), variant 10 too.
        n = modbus::Find_Object_From(80, c.Number, 0, v == 11 ? address : address + 1);
    }
    if (n != 0) {
      Refresh_Local_Time();
      Decoded_Value f;
      f.Object = n;
      f.Time = Local_Time_Tag(Local_Time_Now(), Time_Source_Local);
      if (is_command) {
        f.Element = Element_Kind::Command_State;
        f.Type = 45;
        f.Value = cmd_value_ + 1;
      } else {
        const TObjectRec& o = Object_At(n);
        f.Element = Element_Kind::Set_Point_State;
        f.Type = v == 12 ? 49 : 48;
        f.Value = v == 12 ? cmd_value_ : v == 4 ? cmd_value_ / 31430.0 : cmd_value_ / 32767.0;
        f.Engineering = v == 12 ? f.Value : modbus::Engineering_Value(v, o.Scale_Min, o.Scale_Max, f.Value);
      }
      Values().Add(f);
      Values().Flush();
    }
  } else if (!(r.Function() == Fn_Write_Coil && v == 12)) {
    // The exchange counts for the commanded controller.
    Check_Channel_Failure(k, false);
  }
  // The device's answer to the write confirms the command, and only that:
  // its refusal or silence is no success for the requester, in its answer
  // and in the controller's field alike. A write that went out and got no
  // sound answer may have been carried out all the same.
  TCommandEnd reason = TCommandEnd::None;
  if (!good)
    reason = !sent                                     ? TCommandEnd::Not_Sent
             : last_fault_ == Answer_Fault::Exception ? TCommandEnd::Refused
                                                       : TCommandEnd::Not_Confirmed;
  End_Command(k, good ? Command_Done : Command_Failed, reason);
  Failed_Serial_Pause(k);
  if (v == 3) {
    pulse_k_ = k;
    pulse_address_ = cmd_address_sent_;
    pulse_pending_ = true;
    step_ = Modbus_Step::Pulse_Reset;
  }
}

void comm_MODB_acq::Pulse_Reset() {
  step_ = Modbus_Step::Round_End;
  if (!Wait(milliseconds(600))) return;
  const uint8_t k = pulse_k_;
  const bool good = !Exchange(Write_Single(Unit(k), Fn_Write_Register, pulse_address_, 0), k).empty();
  if (Terminated()) return;
  if (good) {
    pulse_pending_ = false;
    Update_Controller_State(k);
  } else {
    // Tried again at the next cycle; polling goes on meanwhile.
    Check_Channel_Failure(k, false);
    Failed_Serial_Pause(k);
  }
}

// --------------------------------------------------- failure supervision

void comm_MODB_acq::Check_Channel_Failure(uint8_t k, bool forced) {
  ++Failed_Exchanges;
  const Connection_Failure f = Judge_Connection(k);
  if (!f.Count_All && (k < 1 || k > Max_Controllers)) return;
  if (!Is_Tcp()) {
    Purge(platform::Purge_All);
    if (!Wait(milliseconds(100))) return;
  }
  bool declared = false;
  if (f.Mark_All || f.Count_All) {
    // The devices behind one connection are marked, and declared failed,
    // with its loss: polled one by one, each would be found out only in
    // its turn, the last many rounds of reconnecting later. Their marks
    // go as a failed answer's do, at once; the count of each, as its own.
    const auto count = static_cast<uint8_t>(Controller_Slot_Count(Channel()));
    for (uint8_t j = 1; j <= count; ++j) {
      if (j != k && !plans_[j].Polled) continue;
      if (f.Mark_All) Mark_Every_Request(j);
      if (j == k || f.Count_All) declared = Count_Failed_Exchange(j, forced, f.At_Least) || declared;
    }
  } else {
    declared = Count_Failed_Exchange(k, forced, 0);
  }
  if (!declared) return;
  keep_states_ = true;
  if (Reopen_Port()) reopened_ = true;
  keep_states_ = false;
}

bool comm_MODB_acq::Count_Failed_Exchange(uint8_t k, bool forced, uint16_t at_least) {
  TControllerRec& c = Ctl(k);
  if (c.State.load() != State_Failed) c.State = State_Link_Down;
  uint8_t fails = fails_[k].load();
  if (fails < Fail_Count_Limit) ++fails;
  fails_[k] = std::max(fails, static_cast<uint8_t>(std::min<uint16_t>(at_least, Fail_Count_Limit)));
  if (!forced && fails_[k] < Settings.allowed_comm_err) return false;
  if (c.State.load() != State_Failed) {
    Show_Controller_Failed(*this, c, true, {});
    Mark_Every_Request(k);
  }
  c.State = State_Failed;
  if (c.Retr_Addr >= 1 && c.Retr_Addr <= Sarvo_Address_Count) Sarvo_Rtu_State[static_cast<size_t>(c.Retr_Addr)] = 0;
  return true;
}

comm_MODB_acq::Connection_Failure comm_MODB_acq::Judge_Connection(uint8_t k) {
  if (!Is_Tcp()) return {};
  const Channel_Transport* t = Transport(Transport_Kind::Tcp_101);
  // Refused, or broken during the exchange: a failed exchange of each.
  if (!t || !t->Is_Open()) return {true, true, 0};
  // RTU frames over TCP reach an RTU line behind a converter, whose
  // devices fall silent each on its own, as on a serial line.
  if (Channel().Protocol != TChannelProtocol::Modbus_Tcp) return {};
  if (last_fault_ != Answer_Fault::Short) {
    // The slave answered, if wrongly: the connection stands.
    Note_Heard();
    return {};
  }
  // No answer at all. A request unanswered again while the slave answered
  // others is silent alone. The first silence of a request cannot be told
  // from the slave's: it marks every device behind the connection, so that
  // a silent slave's devices are all marked with its first unanswered
  // request. They count it as theirs only once the silence spans two
  // devices: a dead device behind a gateway that stays silent for it must
  // not declare the others failed with its own requests.
  const auto [at, first] = unanswered_.try_emplace(sent_request_, heard_);
  const bool alone = !first && at->second != heard_;
  at->second = heard_;
  if (alone) return {};
  if (silent_run_ == 0)
    silent_run_device_ = k;
  else if (k != silent_run_device_)
    silent_run_spans_ = true;
  if (silent_run_ < std::numeric_limits<uint16_t>::max()) ++silent_run_;
  if (!silent_run_spans_) return {true, false, 0};
  return {true, true, silent_run_};
}

void comm_MODB_acq::Note_Heard() {
  ++heard_;
  unanswered_.erase(sent_request_);
  silent_run_ = 0;
  silent_run_spans_ = false;
}

void comm_MODB_acq::Mark_Every_Request(uint8_t k) {
  const Modbus_Plan& p = plans_[k];
  if (!p.Polled) return;
  const int16_t v = Variant(k);
  TControllerRec& c = Ctl(k);
  const modbus::Block b{v, c.Number};
  uint8_t bits = c.Fault_Bits.load();
  auto mark_block = [&](uint16_t block) {
    const Modbus_Block_Range r = Block_Range_Of(p, v, block);
    Mark_Block_Quality(b, 'E', 'M', r.Count, r.Start, p.Block_Sizes[0]);
    if (v == 12) Mark_Block_Quality(b, 'E', 'S', r.Count, r.Start, p.Block_Sizes[0]);
  };
  for (uint16_t block = 0; block < std::min<uint16_t>(p.Block_Count, 5); ++block) {
    if ((bits & Modbus_Block_Marked(block)) != 0) continue;
    mark_block(block);
    bits = static_cast<uint8_t>(bits | Modbus_Block_Marked(block));
  }
  if (p.Block_Count > 5 && (bits & Modbus_Later_Blocks_Marked) == 0) {
    for (uint16_t block = 5; block < p.Block_Count; ++block) mark_block(block);
    bits = static_cast<uint8_t>(bits | Modbus_Later_Blocks_Marked);
  }
  if (p.Bit_Count > 0 && (bits & Modbus_Bits_Marked) == 0) {
    Mark_Block_Quality(b, 'E', 'S', p.Bit_Count, p.Bit_Start, p.Block_Sizes[0]);
    bits = static_cast<uint8_t>(bits | Modbus_Bits_Marked);
  }
  c.Fault_Bits = bits;
}

void comm_MODB_acq::Update_Controller_State(uint8_t k) {
  if (k < 1 || k > Max_Controllers) return;
  Note_Heard();
  fails_[k] = 0;
  Reopen_Failures = 0;
  TControllerRec& c = Ctl(k);
  const bool log = c.State.load() != State_Not_Yet_In_Contact;
  Show_Controller_In_Contact(*this, c, log, {});
  c.State = State_In_Contact;
}

}  // namespace conc
