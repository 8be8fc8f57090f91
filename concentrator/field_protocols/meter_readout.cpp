/*
 * Runs the polling loop that reads electricity meters one after another over a serial line, a
 * modem call, TCP or GPRS, and keeps track of which of them answer. Main_Loop repeats Pass, which
 * looks after the port or link and then lets Run_Step carry out one step, so an exchange is spread
 * over several passes. Loop_Step and Current_Controller carry it from sign-on through
 * identification and option select to the data block. Received bytes share one area, so a step
 * must finish with them before the next receive. An accepted block goes through
 * Update_Controller_State into the store, while a failed exchange goes through
 * Check_Channel_Failure, and Read_Done remembers which meters are still owed a readout.
 */
#include "concentrator/field_protocols/meter_readout.h"

#include <algorithm>
#include <chrono>

#include "concentrator/channels/controller_object_renewal.h"
#include "concentrator/channels/gprs_clients.h"
#include "concentrator/channels/gprs_transport.h"
#include "concentrator/channels/image_status_marks.h"
#include "concentrator/channels/poll_schedule.h"
#include "concentrator/channels/tcp_client_transport.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"

namespace conc {

namespace {

using std::chrono::milliseconds;

constexpr uint8_t Purge_Both = platform::Purge_All;
constexpr uint8_t Purge_Clear = platform::Purge_Rx_Clear | platform::Purge_Tx_Clear;

// The clamp keeps loops from 1 to this count inside the per-meter arrays, which have
// Max_Controllers + 1 places with place 0 left for "no meter".
uint8_t Count_Of(const TChannelRec& ch) { return std::min<uint8_t>(ch.Controller_Count, Max_Controllers); }

}  // namespace

comm_Meter_acq::comm_Meter_acq(uint8_t channel, uint8_t modem, Channel_Thread_Services services)
    : Channel_Thread(Thread_Class::comm_Meter_acq, channel, modem, std::move(services)), store_(Values().Sink()) {
  // A speed without a speed character of the standard is sent all the
  // same; the engineer learns it once, here.
  const TChannelRec& ch = Channels[channel];
  if (ch.Protocol == TChannelProtocol::Meter_62056_21 && !Meter_Baud_Index_Has_Z(ch.Baud_Index))
    WriteLog("Meter channel speed outside 300..19200 bit/s, sent all the same; " + Channel_Name(ch) + ", COM port " +
             std::to_string(ch.Port));
}

// The thread runs this class's overrides and uses its members, so it has to be stopped here,
// before modem_, area_ and store_ are destroyed; a stop in the base destructor would come too
// late.
comm_Meter_acq::~comm_Meter_acq() { Stop(); }

// A slot number outside 1 to Max_Controllers is ignored. The request is a flag and not a count, so
// several requests made before Step_Choose takes the flag give one readout.
void comm_Meter_acq::Request_Readout(uint8_t k) {
  if (k >= 1 && k <= Max_Controllers) readout_request_[k] = 1;
}

// Makes each slot owe a sign-on, which Step_Choose treats like a requested readout.
void comm_Meter_acq::Reset_Protocol_State(bool /*keep*/) {
  Sign_On_Pending.fill(1);
  Incoming_Call = 0;
}

void comm_Meter_acq::End_Call() {
  modem_.Hang_Up();
  Incoming_Call = 0;
}

// ------------------------------------------------------------ schedule

bool comm_Meter_acq::Readout_Due() {
  // A true result uses up the due time when the interval is positive, because the countdown is
  // reloaded on the way out; a second call straight after it normally finds nothing due. Intervals
  // from -16 to -1 ignore the countdown and are due at each call.
  TChannelRec& ch = Channel();
  const int32_t interval = ch.GI_Interval;
  if (interval >= -16 && interval <= -1) return true;
  if (ch.GI_Minutes_Left.load() != 0) return false;
  if (interval <= 0) {
    // No interval to align to: every pass is due, as without one.
    return true;
  }
  ch.GI_Minutes_Left = Next_Interval_Countdown(interval, Local_Time(), Settings.periodical_gi_time_shift_to_earlier);
  return true;
}

// ---------------------------------------------------------------- loop

void comm_Meter_acq::Main_Loop() {
  // A TCP meter's connection is made (and made again) by the loop itself.
  if (Is_Protocol(TChannelProtocol::Meter_62056_21_T)) Port_Open = 1;
  if (Port_Open && Is_Protocol(TChannelProtocol::Meter_62056_21)) {
    Purge(Purge_Clear);
    Wait(milliseconds(1000));
    Purge(Purge_Both);
  }
  // With no port there has been no exchange to judge the meters by, so they start as not yet in
  // contact and not as failed.
  if (!Port_Open)
    for (uint8_t k = 1; k <= Max_Controllers; ++k) Controller(k).State = State_Not_Yet_In_Contact;
  while (Pass()) {
  }
}

bool comm_Meter_acq::Pass() {
  Channels[Home_Channel()].Alive_Check = 0;
  if (Terminated()) return false;
  const bool serial = Is_Protocol(TChannelProtocol::Meter_62056_21);
  // With the serial port closed and no restart wanted for it, the pass ends before Run_Step, so
  // the step in hand stays as it is until the port is open.
  if (serial && !(Serial() && Serial()->Is_Open()) && !Settings.port_failure_causes_restart) {
    Wait(milliseconds(1500));
    return !Terminated();
  }
  if (Gprs_Reindex_Pending.load()) {
    Wait(milliseconds(1500));
    return !Terminated();
  }
  if (!Port_Open) {
    Wait(milliseconds(10000));
    return !Terminated();
  }
  // Check_Channel_Failure sets this flag after a reopening. The exchange in hand belonged to the
  // old opening, so the step its failure had chosen is overridden and the loop chooses anew.
  if (Port_Reopened) {
    Loop_Step = Meter_Step::Choose;
    Port_Reopened = 0;
  }
  const bool active = Is_Active.load() == 1;
  // The cast gives null on a channel without a TCP transport, so later uses of tcp test it first.
  auto* tcp = dynamic_cast<Tcp_Client_Transport*>(Transport(Transport_Kind::Tcp_101));
  if (active && Is_Protocol(TChannelProtocol::Meter_62056_21_T) && tcp && !tcp->Connected()) {
    Wait(milliseconds(1000));
    // A pass that finds the connection down counts as a failed exchange of the meter in hand, so
    // an unreachable meter becomes failed by the same limits as a silent one. With no meter in
    // hand the call returns at once.
    Check_Channel_Failure();
    Init_Channel(false);
    platform::Tcp_Error error;
    if (!tcp->Connect(error)) {
      // An open that failed leaves nothing half open behind it.
      tcp->Close();
      Wait(milliseconds(1000));
    }
    Wait(milliseconds(100));
  } else {
    Wait_For_Comm_Event(Current_Controller);
  }
  while (Gprs_Reindex_Pending.load() && !Terminated()) Wait(milliseconds(1500));
  if (Is_Protocol(TChannelProtocol::Meter_62056_21_G)) {
    auto* gprs = Transport(Transport_Kind::Gprs);
    if (!gprs || !gprs->Link_Up()) Reopen_Failures = 0;
  }
  if (!active) {
    // Done once, on the change from active to inactive: the failure counts gathered so far say
    // nothing about the meters when the thread becomes active again.
    if (was_active_ && !first_pass_) {
      for (uint8_t k = 1; k <= Max_Controllers; ++k) {
        Slots[k].Fail_Count = 0;
        Controller(k).State = State_Not_Yet_In_Contact;
      }
      if (tcp) tcp->Close();
      Wait(milliseconds(500));
    }
    if (serial && Controller(1).Prot_Ver.load() != 104) Purge(Purge_Both);
    Wait(milliseconds(500));
    // An inactive thread begins each pass at Choose, so a Sign_On chosen in one pass is replaced
    // in the next before anything is sent. The meter chosen is not forgotten, since its Read_Done
    // stays 0.
    Loop_Step = Meter_Step::Choose;
  }
  was_active_ = active;
  first_pass_ = false;
  if (Terminated()) return false;
  Run_Step();
  return !Terminated();
}

void comm_Meter_acq::Run_Step() {
  switch (Loop_Step) {
    case Meter_Step::Choose: Step_Choose(); break;
    case Meter_Step::Modem_Line: {
      // Choose is the default way out; a standing call or a successful dial in Modem_Dial_Manager
      // replaces it with Sign_On.
      Loop_Step = Meter_Step::Choose;
      if (Incoming_Call && !modem_.Carrier()) {
        // The meter that called has hung up: the line goes back to idle
        // and the port's other channels can be dialled again.
        End_Call();
      }
      if (Incoming_Call) {
        Loop_Step = Meter_Step::Sign_On;
      } else if (modem_.Check_Incoming_Call()) {
        Incoming_Call = 1;
        Loop_Step = Meter_Step::Sign_On;
      } else {
        Modem_Dial_Manager();
        Drop_Commands_While_Down(Channel());  // meters take no commands
      }
      break;
    }
    case Meter_Step::Sign_On: Step_Sign_On(); break;
    case Meter_Step::Identification: Step_Identification(); break;
    case Meter_Step::Option_Select: {
      const uint8_t k = Current_Controller;
      // A serial line stays at its configured speed, so the acknowledgement names that speed
      // whatever the meter proposed. Over a network link the meter's own character is handed back:
      // one that identified itself with '5' is acknowledged with '5'.
      const char z = Is_Protocol(TChannelProtocol::Meter_62056_21) ? Meter_Z_For_Baud_Index(Channel().Baud_Index)
                                                                   : Speed_Character[k];
      const auto ack = Meter_Option_Select(z);
      auto& buffer = Send_Buffers[k];
      std::copy(ack.begin(), ack.end(), buffer.begin());
      // Drop_Echo in the data block step reads back this many bytes, so the length must be that of
      // the frame sent last.
      Slots[k].Send_Length = ack.size();
      Send_Frame(std::span<const uint8_t>(buffer.data(), ack.size()), k);
      Loop_Step = Meter_Step::Data_Block;
      break;
    }
    case Meter_Step::Data_Block: Step_Data_Block(); break;
    case Meter_Step::Next_Meter: Step_Next_Meter(); break;
    case Meter_Step::Check_Meter:
      // The round goes on while slot numbers rise. After slot 3 of three meters the next is slot
      // 1, and 1 > 3 is false, so the round ends; a single meter gives 1 > 1 and ends it too.
      if (Current_Controller == 0)
        Loop_Step = Meter_Step::No_Meter;
      else
        Loop_Step = Current_Controller > Previous_Controller ? Meter_Step::Sign_On : Meter_Step::Choose;
      // The round of a channel this thread called is over: the call ends
      // here, not with the thread, and never carries another channel.
      if (Loop_Step != Meter_Step::Sign_On && Is_Modem_Thread() && !Incoming_Call && modem_.Connected()) End_Call();
      break;
    case Meter_Step::No_Meter:
      Wait(milliseconds(5000));
      Loop_Step = Meter_Step::Choose;
      break;
    default: Loop_Step = Meter_Step::Choose; break;
  }
}

// Picks the next work in order of rank: a periodic round, then a meter still unread, then one with
// a pending sign-on or a request. The first match sets Current_Controller where needed and leaves.
void comm_Meter_acq::Step_Choose() {
  TChannelRec& ch = Channel();
  Wait(milliseconds(100));
  // Modem threads leave here, so their periodic readouts are not timed by Readout_Due but by the
  // countdowns in Modem_Dial_Manager.
  if (Is_Modem_Thread()) {
    Loop_Step = Meter_Step::Modem_Line;
    return;
  }
  const uint8_t count = Count_Of(ch);
  if (Readout_Due()) {
    // Marking the meters unread first means a round that starts in the middle misses none. If it
    // starts at slot 3 of 4, slots 3 and 4 are read, the round ends at the wrap to 1, and the
    // search below then finds slot 1 unread.
    for (uint8_t k = 1; k <= count; ++k) Read_Done[k] = 0;
    // A round begins with the meter in hand; with none, the first one.
    if (Current_Controller == 0) Current_Controller = First_Used_Controller();
    Loop_Step = Current_Controller == 0 ? Meter_Step::No_Meter : Meter_Step::Sign_On;
    return;
  }
  for (uint8_t k = 1; k <= count; ++k) {
    if (ch.Controllers[k].In_Use && Read_Done[k] == 0) {
      Current_Controller = k;
      Loop_Step = Meter_Step::Sign_On;
      return;
    }
  }
  for (uint8_t k = 1; k <= count; ++k) {
    TControllerRec& c = ch.Controllers[k];
    if (!c.In_Use || (Sign_On_Pending[k] == 0 && readout_request_[k].load() == 0)) continue;
    // Cleared before the exchange begins, so a request that arrives while the meter is being read
    // stays set and brings another readout.
    readout_request_[k] = 0;
    if (c.Failure_Point == 1) c.Failure_Point = 2;
    // With the request flag gone, this is what remembers the debt: if the exchange fails, the
    // search for unread meters finds the slot again.
    Read_Done[k] = 0;
    Current_Controller = k;
    Loop_Step = Meter_Step::Sign_On;
    return;
  }
  Loop_Step = Meter_Step::Choose;
  // Nothing is due, so a GPRS device is given the chance to deliver a digital-input message of its
  // own accord. With no meter in hand, the message is booked to the first meter in use.
  if (Is_Protocol(TChannelProtocol::Meter_62056_21_G)) {
    const uint8_t k = Current_Controller != 0 ? Current_Controller : First_Used_Controller();
    if (k == 0) return;
    const Receive_Result r = Receive_Into(0, Meter_DI_Length);
    if (r.Ok) Store_DI_Message(k, std::span<const uint8_t>(area_.data(), Meter_DI_Length));
  }
}

// ------------------------------------------------------------ exchange

Receive_Result comm_Meter_acq::Receive_Into(size_t at, size_t count) {
  if (at >= area_.size()) return {};
  const size_t n = std::min(count, area_.size() - at);
  Receive_Result r = Receive_Frame(std::span<uint8_t>(area_.data() + at, n), Current_Controller);
  // A read cut short at the end of the area is reported as not Ok even if all the bytes asked of
  // the frame came, so callers cannot take it for the full count.
  r.Ok = r.Ok && n == count;
  return r;
}

// Prot_Ver 1 selects lines on which the sent frame is read back before the answer. The wake-up
// byte needs a Prot_Ver of 10 or more, so it is never part of the echo to be dropped.
void comm_Meter_acq::Drop_Echo(uint8_t k) {
  if (Controller(k).Prot_Ver.load() == 1) Receive_Into(0, Slots[k].Send_Length);
}

// Returns false and stores nothing when the bytes do not parse as a digital-input message;
// Gprs_Opening relies on this to tell such a message from the start of an answer.
bool comm_Meter_acq::Store_DI_Message(uint8_t k, std::span<const uint8_t> bytes) {
  const auto states = Parse_Meter_DI_Message(bytes);
  if (!states) return false;
  store_.Store_Digital_Inputs(Controller(k).Number, *states, Local_Time_Now());
  return true;
}

bool comm_Meter_acq::Gprs_Opening(uint8_t k) {
  const Receive_Result r = Receive_Into(0, Meter_DI_Length);
  if (!r.Ok) return false;
  // The result is inverted on purpose: a stored message has been used up, so the caller starts
  // again at the beginning of the area, while other bytes are kept and the caller reads on behind
  // them.
  return !Store_DI_Message(k, std::span<const uint8_t>(area_.data(), Meter_DI_Length));
}

void comm_Meter_acq::Step_Sign_On() {
  const uint8_t k = Current_Controller;
  if (k == 0) {
    Loop_Step = Meter_Step::No_Meter;
    return;
  }
  if (Is_Protocol(TChannelProtocol::Meter_62056_21_G)) {
    auto* gprs = Transport(Transport_Kind::Gprs);
    // Loop_Step is left alone, so the sign-on is tried again on a later pass. A missing link is
    // not counted as a failure of the meter here.
    if (!gprs || !gprs->Link_Up()) {
      Wait(milliseconds(1000));
      return;
    }
  }
  TControllerRec& c = Controller(k);
  auto& buffer = Send_Buffers[k];
  const int16_t version = c.Prot_Ver.load();
  // From 10 upwards Prot_Ver also serves as the pause after the wake-up byte: 500 sends '*' and
  // waits 500 ms before the sign-on.
  if (version >= 10) {
    buffer[0] = '*';
    Send_Frame(std::span<const uint8_t>(buffer.data(), 1), k);
    Wait(milliseconds(version));
  }
  const auto sign_on = Meter_Sign_On(c.Link_Addr);
  std::copy(sign_on.begin(), sign_on.end(), buffer.begin());
  Slots[k].Send_Length = static_cast<uint32_t>(sign_on.size());
  Send_Frame(std::span<const uint8_t>(buffer.data(), sign_on.size()), k);
  // Cleared once the request is sent, answered or not; further attempts at an unread meter come
  // from its Read_Done.
  Sign_On_Pending[k] = 0;
  Loop_Step = Meter_Step::Identification;
}

void comm_Meter_acq::Step_Identification() {
  const uint8_t k = Current_Controller;
  Wait(milliseconds(8));
  Drop_Echo(k);
  size_t at = 0;
  bool last_ok = true;
  // If the opening bytes belong to the answer, reading goes on after them, and the loop condition
  // looks at them first in case they already end in CR LF.
  if (Is_Protocol(TChannelProtocol::Meter_62056_21_G) && Gprs_Opening(k)) at = Meter_DI_Length;
  // One byte at a time up to CR LF; an answer longer than any
  // identification is not read further.
  while (!(at >= 2 && area_[at - 2] == '\r' && area_[at - 1] == '\n') && at <= Meter_Ident_Max) {
    const Receive_Result r = Receive_Into(at, 1);
    if (!r.Ok) {
      last_ok = false;
      break;
    }
    ++at;
  }
  const auto z = last_ok ? Check_Meter_Identification(std::span<const uint8_t>(area_.data(), at)) : std::nullopt;
  Block_Ok[k] = z ? 1 : 0;
  if (z) {
    Speed_Character[k] = *z;
    Loop_Step = Meter_Step::Option_Select;
  } else {
    Exchange_Failed_Here();
    Loop_Step = Meter_Step::Next_Meter;
  }
}

void comm_Meter_acq::Step_Data_Block() {
  const uint8_t k = Current_Controller;
  Wait(milliseconds(8));
  Drop_Echo(k);
  Receive_Result start{};
  // Opening bytes that were kept are counted as the start of the block without another read. This
  // needs Meter_Block_Start to equal Meter_DI_Length; otherwise bytes would be counted that did
  // not come, or lost that did.
  if (Is_Protocol(TChannelProtocol::Meter_62056_21_G) && Gprs_Opening(k))
    start = {true, Meter_Block_Start};
  else
    start = Receive_Into(0, Meter_Block_Start);
  Meter_Block_Check check;
  check.Add(std::span<const uint8_t>(area_.data(), start.Received));
  size_t kept = start.Received;
  // Without a full start that begins with STX, the rest is not read as a block, and the exchange
  // ends as failed.
  const bool started = start.Ok && area_[0] == Meter_Stx;
  if (started) kept = Receive_Block_Rest(check, kept);
  if (started && check.Whole()) {
    Update_Controller_State();
    std::span<const uint8_t> block(area_.data(), kept);
    // The check counts what was received, kept what the area holds. A block of 12000 bytes in an
    // area of 10000 gives 12000 > 10000, and the cut may fall inside a line, whose truncated value
    // must not be stored.
    if (check.Size() > kept) {
      // Longer than the area: its first part is read, up to the end of
      // its last whole line there.
      block = Meter_Whole_Lines(block);
      Log_Long_Block(k);
    }
    store_.Store_Value_Lines(Controller(k).Number, Parse_Meter_Value_Lines(block), Local_Time_Now());
    // A meter knows no interrogation: its first whole readout is what the
    // control centres' end of initialisation waits for.
    Controller(k).GI_Answered = 1;
    Read_Done[k] = 1;
    Block_Ok[k] = 1;
  } else {
    if (check.Size() > kept) Log_Long_Block(k);
    Block_Ok[k] = 0;
    Exchange_Failed_Here();
  }
  Loop_Step = Meter_Step::Next_Meter;
}

// Needs a check that already holds the first `kept` bytes, since it adds just what it receives
// itself. The outcome is judged by the caller through check.Whole().
size_t comm_Meter_acq::Receive_Block_Rest(Meter_Block_Check& check, size_t kept) {
  // Chunks while each comes whole, all through the check, so that the
  // block's end is seen and the next exchange does not begin inside it;
  // the area keeps what fits (a short last chunk too).
  std::array<uint8_t, Meter_Block_Chunk> chunk{};
  // The limit ends the reading even if the far end does not stop sending.
  while (!Terminated() && check.Size() < Meter_Block_Read_Limit) {
    const Receive_Result r = Receive_Frame(chunk, Current_Controller);
    const size_t got = std::min(r.Received, chunk.size());
    check.Add(std::span<const uint8_t>(chunk.data(), got));
    // Becomes 0 when the area is full. With 10 bytes of room and 30 received, 10 are copied, and
    // later chunks pass through the check alone.
    const size_t take = std::min(got, area_.size() - kept);
    std::copy_n(chunk.begin(), take, area_.begin() + static_cast<std::ptrdiff_t>(kept));
    kept += take;
    // A long block at a low speed takes minutes: the thread is alive.
    Channels[Home_Channel()].Alive_Check = 0;
    // A chunk that is not full is the usual end of a block, so the break comes after its bytes
    // were checked and copied.
    if (!r.Ok) break;
  }
  return kept;
}

void comm_Meter_acq::Log_Long_Block(uint8_t k) {
  if (Long_Block_Logged[k]) return;
  Long_Block_Logged[k] = 1;
  WriteLog("Meter data block longer than 10000 bytes, only its first 10000 read; " +
           Station_Name(Channel(), Controller(k)));
}

void comm_Meter_acq::Exchange_Failed_Here() {
  Check_Channel_Failure();
  if (!Is_Protocol(TChannelProtocol::Meter_62056_21_G)) return;
  // What the device still sends after a failed exchange is dropped.
  while (!Terminated() && Receive_Into(0, 15).Received > 14) {
  }
}

void comm_Meter_acq::Purge_61(uint8_t flags) {
  if (Is_Protocol(TChannelProtocol::Meter_62056_21)) Purge(flags);
}

void comm_Meter_acq::Step_Next_Meter() {
  const uint8_t k = Current_Controller;
  const uint16_t delay = Channel().Delay;
  if (delay > 0) Wait(milliseconds(delay));
  if (Is_Protocol(TChannelProtocol::Meter_62056_21)) {
    // After a good block one purge is enough. After a failure the meter may still be sending, so
    // the line gets a second to run out before the second purge; otherwise the late bytes would be
    // read as the next meter's answer.
    if (k != 0 && Block_Ok[k]) {
      Purge_61(Purge_Both);
    } else {
      Purge_61(Purge_Clear);
      Wait(milliseconds(1000));
      Purge_61(Purge_Both);
      Wait(milliseconds(16));
    }
  }
  // Must be saved before Current_Controller moves on, because Check_Meter compares the two to see
  // whether the round has wrapped.
  Previous_Controller = Current_Controller;
  Current_Controller = Next_Controller_To_Poll(Current_Controller);
  Loop_Step = Meter_Step::Check_Meter;
}

// ------------------------------------------------------------- dial-up

void comm_Meter_acq::Modem_Dial_Manager() {
  if (!Is_Protocol(TChannelProtocol::Meter_62056_21)) return;
  auto concerned = [this](const TChannelRec& ch) { return Is_Port_Telephone_Channel(ch, Port_Number); };
  for (int n = 1; n <= Max_Channels; ++n) {
    TChannelRec& ch = Channels[static_cast<size_t>(n)];
    if (!concerned(ch) || ch.Modem_Call_State.load() != 1) continue;
    // A call that still stands is ended first: an "ATD" sent into it
    // would reach the meter at the far end as data.
    if (modem_.Connected()) End_Call();
    ch.Modem_Call_State = 6;
    // The result decides the next state: a busy dial-out line puts the request back to 1, while
    // other failures clear it, so that channel is not dialled again until a new call is asked for.
    const Dial_Result result = modem_.Dial_Up(static_cast<uint8_t>(n));
    // A busy dial-out line leaves the call asked for.
    Channels[static_cast<size_t>(n)].Modem_Call_State = result == Dial_Result::Dial_Out_Busy ? 1 : 0;
    if (result == Dial_Result::Up) {
      Current_Controller = First_Used_Controller();
      Loop_Step = Meter_Step::Sign_On;
      return;
    }
  }
  for (int n = 1; n <= Max_Channels; ++n) {
    TChannelRec& ch = Channels[static_cast<size_t>(n)];
    if (!concerned(ch) || ch.GI_Minutes_Left.load() != 0) continue;
    Channel().Modem_Hangup_Request = 0;
    if (!Settings.offline_dial_out) {
      ch.Modem_Call_State = 1;
      // Reloaded when the call is asked for, not when it succeeds, and with the plain interval: 60
      // counts 60 from now, without the alignment to the clock that Readout_Due makes.
      ch.GI_Minutes_Left = ch.GI_Interval;
      continue;
    }
    // The dial-out line makes the call; a busy line leaves the channel due.
    if (Dial_Out_Port.Call_In_Progress.load() != 0) continue;
    Dial_Out_Numbers.Put(1, ch.Phone.str());
    ch.Modem_Call_State = 0;
    ch.GI_Minutes_Left = ch.GI_Interval;
    // One number is handed over per visit; other channels that are due keep their countdown at 0
    // and are found next time.
    return;
  }
}

// ---------------------------------------------------------- supervision

void comm_Meter_acq::Check_Channel_Failure() {
  const uint8_t k = Current_Controller;
  if (k < 1 || k > Max_Controllers) return;
  TChannelRec& ch = Channel();
  TControllerRec& c = Controller(k);
  const uint8_t before = c.State.load();
  const bool failed = before == State_Failed;
  if (Settings.register_all_comm_errors && !failed) Count_Comm_Error(c);
  if (Is_Protocol(TChannelProtocol::Meter_62056_21) && ch.Radio) {
    Clear_Line_Errors();
    Purge(Purge_Both);
  }
  if (!failed) {
    // Stamped at the first failure of a run; later ones find State_Link_Down and leave the start
    // time alone.
    if (ch.Err_Delay > 0 && before != State_Link_Down) First_Fail_Tick[k] = Failure_Tick.load();
    c.State = State_Link_Down;
  }
  Slot_Work& w = Slots[k];
  // Stops at the limit so that a meter silent for a long time cannot make the count wrap round to
  // 0 and seem healthy.
  if (w.Fail_Count < Fail_Count_Limit) ++w.Fail_Count;
  const bool enough = w.Fail_Count >= Settings.allowed_comm_err;
  if (ch.Err_Delay > 0) {
    const uint32_t now = Failure_Tick.load();
    // If the tick has fallen behind the stamp, the unsigned difference would be huge and fail the
    // meter at once. With a stamp of 500 and a tick of 20, the stamp becomes 20 and the wait
    // starts over.
    if (First_Fail_Tick[k] > now) First_Fail_Tick[k] = now;
    // Both limits must be passed. With Err_Delay 30 and a first failure at tick 100, tick 130
    // gives 30, which is not enough; at 131 the meter fails, provided allowed_comm_err failures
    // were counted as well.
    if (!(now - First_Fail_Tick[k] > static_cast<uint32_t>(ch.Err_Delay) && enough)) return;
  } else if (!enough) {
    return;
  }
  if (ch.Poll_Interval > 0) w.Hold_Stamp = Poll_Tick.load();
  if (!failed) {
    Status_Marks& marks = *Services().Marks;
    if (!Settings.register_all_comm_errors) Count_Comm_Error(c);
    // The first failure after the start is no news: no Sarvo event for it.
    const bool log = before != State_Not_Yet_In_Contact;
    marks.Set_Sarvo_Point(c.Sarvo_Address, c.Status_Point, log);
    marks.Set_Status_Object(c.Status_Object, 1);
    Log_Station_Lost(*this, c);
    // Bit 0 records that the meter's objects already carry the not topical mark, so they are
    // marked once until Update_Controller_State restores them.
    if ((c.Fault_Bits.load() & 1) == 0) {
      Mark_Controller_Objects(*this, Renew_Not_Topical, k, Meter_Renewal);
      c.Fault_Bits = static_cast<uint8_t>(c.Fault_Bits.load() | 1);
    }
    if (c.Failure_Point == 2) c.Failure_Point = 1;
    if (Is_Modem_Thread()) {
      marks.Set_Status_Object(c.Failure_Object, 1);
    } else if (!Any_Controller_Failed(ch)) {
      // The channel shows failed with its first failed meter.
      marks.Set_Sarvo_Point(ch.Sarvo_Address, ch.Status_Point, log);
      marks.Set_Status_Object(ch.Status_Object, 1);
    }
  }
  // Set after Any_Controller_Failed was asked above; set earlier, this meter would count as failed
  // itself and the channel's own marks would not be made.
  c.State = State_Failed;
  if (Reopen_Port()) Port_Reopened = 1;
}

void comm_Meter_acq::Update_Controller_State() {
  const uint8_t k = Current_Controller;
  if (k < 1 || k > Max_Controllers) return;
  TChannelRec& ch = Channel();
  TControllerRec& c = Controller(k);
  Status_Marks& marks = *Services().Marks;
  // An accepted block ends the run of failures, so allowed_comm_err applies to failures in a row
  // and not to a total.
  Slots[k].Fail_Count = 0;
  Reopen_Failures = 0;
  Reopen_Total = 0;
  const uint8_t st = c.State.load();
  if (st != State_In_Contact) {
    const bool log = st != 10 && st != State_Not_Yet_In_Contact;
    marks.Clear_Sarvo_Point(c.Sarvo_Address, c.Status_Point, log);
    marks.Set_Status_Object(c.Status_Object, 0);
    // Set before the channel is looked at, so that this meter no longer counts as failed and the
    // last one to recover clears the channel's marks.
    c.State = State_In_Contact;
    if (!Is_Modem_Thread() && !Any_Controller_Failed(ch)) {
      marks.Clear_Sarvo_Point(ch.Sarvo_Address, ch.Status_Point, log);
      marks.Set_Status_Object(ch.Status_Object, 0);
    }
    if (Take_Port_Lost_Said(k) || st == State_Failed) Log_Station_Back(*this, c);
  }
  // The bit, not the state, tells whether the objects need restoring: Pass puts the state back to
  // not yet in contact when the thread becomes inactive, but leaves the bit set.
  if (c.Fault_Bits.load() & 1) {
    Mark_Controller_Objects(*this, Renew_Restore, k, Meter_Renewal);
    c.Fault_Bits = static_cast<uint8_t>(c.Fault_Bits.load() & ~1u);
  }
  if (Is_Modem_Thread()) {
    // Read in this call: the hang-up that ends it shows no failure for
    // this meter.
    c.Polled = 1;
    marks.Set_Status_Object(c.Failure_Object, 0);
  }
  c.State = State_In_Contact;
}

// ----------------------------------------------------------------- end

void comm_Meter_acq::Channel_Terminated() {
  TChannelRec& ch = Channel();
  if (Is_Modem_Thread() && ch.Protocol == TChannelProtocol::Meter_62056_21 && Line_Controls())
    modem_.Drive_Line_At_End();
  if (ch.Protocol == TChannelProtocol::Meter_62056_21_G)
    if (auto* gprs = dynamic_cast<Gprs_Transport*>(Transport(Transport_Kind::Gprs))) gprs->Gprs_Disconnect();
  Close_Port();
  // The channels of the thread's serial port that reach their stations by
  // telephone are served by no one now. A network channel's Phone and Port
  // are an address and a TCP port: other channels sharing that port
  // number are other threads' and stay in use.
  if (ch.Protocol == TChannelProtocol::Meter_62056_21) {
    for (int n = 1; n <= Max_Channels; ++n) {
      TChannelRec& other = Channels[static_cast<size_t>(n)];
      const bool serial_port = other.Modem_Channel || other.Protocol == TChannelProtocol::Meter_62056_21;
      if (!other.Phone.empty() && other.Port == Port_Number && serial_port) other.In_Use = 0;
    }
  }
  Channels[Home_Channel()].In_Use = 0;
}

// Builds the transport for a requested kind. Kinds other than these two get null, so code that
// asks for a transport has to test the result before using it.
std::function<std::unique_ptr<Channel_Transport>(Transport_Kind, Channel_Thread&)> Meter_Transports() {
  return [](Transport_Kind kind, Channel_Thread& thread) -> std::unique_ptr<Channel_Transport> {
    switch (kind) {
      case Transport_Kind::Tcp_101: return std::make_unique<Tcp_Client_Transport>(thread, Meter_Tcp_Rules());
      case Transport_Kind::Gprs: return std::make_unique<Gprs_Transport>(thread);
      default: return nullptr;
    }
  };
}

}  // namespace conc
