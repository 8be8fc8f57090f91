/*
 * Runs the worker thread of one line, either a channel's or a port record's, and passes its frames
 * to the transport that serves it. Execute opens the port, runs the derived class's Main_Loop and
 * closes the port at the end; a stop request cancels line work through a callback. Transports are
 * made on first need and kept in transports_, whose mutex guards the making against that callback.
 * Open_Port resets a channel's state through Init_Channel, and Reopen_Port repeats the open while
 * holding the shared Write_Pause gate, with Reopening telling the reset to keep the controller
 * states.
 */
#include "concentrator/channels/channel_thread.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <utility>

#include "concentrator/channels/frame_trace.h"
#include "concentrator/channels/write_pause.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "platform/clock.h"

namespace conc {

namespace {

// Capped so that a loop over slots 1 to the count never goes beyond Max_Controllers, whatever the
// record holds.
uint8_t Controller_Count_Of(const TChannelRec& ch) { return std::min<uint8_t>(ch.Controller_Count, Max_Controllers); }

}  // namespace

// A partner of 0 means none, and the channel then stands as its own partner. values_ is built from
// services_, so services_ has to stay declared before it in the class: members are initialised in
// the order of declaration.
Channel_Thread::Channel_Thread(Thread_Class thread_class, uint8_t channel, uint8_t modem,
                               Channel_Thread_Services services)
    : class_(thread_class),
      params_(Parameters_Of(thread_class)),
      home_channel_(channel),
      partner_channel_(Channels[channel].Partner != 0 ? Channels[channel].Partner : channel),
      current_channel_(channel),
      modem_(modem),
      services_(std::move(services)),
      values_(services_.Values ? *services_.Values : Image_Value_Store()) {
  assert(services_.Gui && services_.Marks);
}

Channel_Thread::Channel_Thread(Thread_Class thread_class, const Port_Record_View& port,
                               Channel_Thread_Services services)
    : class_(thread_class),
      params_(Parameters_Of(thread_class)),
      home_channel_(port.Report_Channel),
      partner_channel_(port.Report_Channel),
      current_channel_(port.Report_Channel),
      modem_(0),
      services_(std::move(services)),
      values_(services_.Values ? *services_.Values : Image_Value_Store()),
      port_record_(port) {
  assert(services_.Gui && services_.Marks && port_record_.Alive_Check && port_record_.In_Use);
}

Channel_Thread::~Channel_Thread() { Stop(); }

namespace {

// The settings are copied, but In_Use and Alive_Check point into the record itself, so the record
// must outlive the thread that uses the view.
template <class Record>
Port_Record_View View_Of(Record& r) {
  Port_Record_View v;
  v.Port = r.Port;
  v.Baud_Index = r.Baud_Index;
  v.Parity = r.Parity;
  v.Radio = r.Radio;
  v.Delay = r.Delay;
  v.In_Use = &r.In_Use;
  v.Alive_Check = &r.Alive_Check;
  return v;
}

}  // namespace

Port_Record_View Board_Port_View(uint8_t board) {
  assert(board >= 1 && board <= Board_Count);
  TBoardPortRec& b = Board_Ports[board];
  Port_Record_View v = View_Of(b);
  v.Report_Channel = b.Channel;
  v.Gate_Owner = board == 1 ? Mimic_Board_Gate_Owner : Numeric_Board_Gate_Owner;
  return v;
}

Port_Record_View Dial_Out_Port_View(uint8_t report_channel) {
  Port_Record_View v = View_Of(Dial_Out_Port);
  v.Report_Channel = report_channel;
  v.Gate_Owner = Dial_Out_Gate_Owner;
  return v;
}

// View_Of is not used because the in-use flag here is the caller's, not the record's; Delay keeps
// its default of 0. The flag behind `running` must stay alive until the thread has ended, since
// Channel_Terminated writes 0 through it.
Port_Record_View Upper_Port_View(uint8_t upper, Shared<uint8_t>* running) {
  assert(upper >= 1 && upper <= Max_Upper_Channels && running);
  TUpperChannelRec& u = Upper_Channels[upper];
  Port_Record_View v;
  v.Port = u.Port;
  v.Baud_Index = u.Baud_Index;
  v.Parity = u.Parity;
  v.Radio = u.Radio;
  v.In_Use = running;
  v.Alive_Check = &u.Alive_Check;
  v.Upper_Channel = upper;
  v.Gate_Owner = static_cast<uint8_t>(Upper_Gate_Owner_Base + upper);
  return v;
}

Line_Settings Channel_Thread::Line() const {
  if (Has_Port_Record()) {
    const Port_Record_View& p = port_record_;
    return {p.Port, p.Baud_Index, p.Parity, p.Radio, p.Delay};
  }
  const TChannelRec& ch = Channels[current_channel_];
  return {ch.Port, ch.Baud_Index, ch.Parity, ch.Radio, ch.Delay};
}

int16_t Channel_Thread::Slot_Version(uint8_t slot) {
  if (Has_Port_Record() || slot > Max_Controllers) return 0;
  return Controller(slot).Prot_Ver;
}

// Does nothing while an earlier thread has not been joined, even if its run is over. The run
// watches stop_, and a stop request cannot be withdrawn, so an object serves one run: started
// again after Stop, it would skip Main_Loop.
void Channel_Thread::Start() {
  if (thread_.joinable()) return;
  thread_ = std::jthread([this] { Execute(stop_.get_token()); });
}

// The request comes first because it cancels a read or write on the line; the join could otherwise
// wait for that to finish. The worker must not call this itself, as it would be joining its own
// thread.
void Channel_Thread::Stop() {
  stop_.request_stop();
  if (thread_.joinable()) thread_.join();
}

bool Channel_Thread::Running() const {
  return thread_.joinable() && !stop_.stop_requested() && !run_ended_.load(std::memory_order_acquire);
}

void Channel_Thread::Execute(std::stop_token stop) {
  // A stop request also ends a read or write that is waiting on the line.
  std::stop_callback cancel(stop, [this] {
    // The callback normally runs in the thread that asks for the stop, while the worker may be
    // storing a new transport in Make.
    std::lock_guard lock(transports_mutex_);
    for (auto& t : transports_)
      if (t) t->Cancel();
  });
  Reopen_Total = 0;
  // Cleared before the decoding below, which sets the flag again for the controllers that want it.
  for (auto& s : Slots) s.No_Fcb_Fcv = 0;
  // The options have to be out of Prot_Ver before the port is opened, because Open_Port chooses
  // the transport by the first controller's version.
  if (params_.Rules.Prot_Ver == Prot_Ver_Rule::Iec_Options) Decode_Controller_Options();
  Before_Open();
  Open_Port();
  // A failed open does not end the run: the loop then starts with the port closed, and may ask for
  // a re-open.
  if (!Terminated()) Main_Loop();
  Channel_Terminated();
  // Set last and with release order, so that whoever reads true in Ended or Running also sees what
  // the run wrote before it, such as the cleared In_Use byte.
  run_ended_.store(true, std::memory_order_release);
}

void Channel_Thread::Channel_Terminated() {
  Close_Port();
  // A port-record line is no longer served: the supervision stops
  // looking at it.
  if (Has_Port_Record()) *port_record_.In_Use = 0;
  // Written directly: log lines through the GUI thread stop with the thread.
  if (class_ == Thread_Class::comm_IEC_acq && Settings.log_level > 1)
    WriteLog("IEC master thread ended; " + Line_Words());
}

// ------------------------------------------------------------- logging

void Channel_Thread::Log(std::string_view text, int32_t a, int32_t b) {
  if (!params_.Rules.Thread_Log_Lines) return;
  if (!params_.Rules.Log_Through_Gui) {
    WriteLog(text, a, b);
    return;
  }
  if (Terminated()) return;
  // The text is copied because the posted call runs later, when the caller's view may no longer be
  // valid.
  services_.Gui->Post([line = std::string(text), a, b] { WriteLog(line, a, b); });
}

void Channel_Thread::Log_Always(std::string_view text) {
  if (params_.Rules.Thread_Log_Lines && params_.Rules.Log_Through_Gui) {
    if (Terminated()) return;
    services_.Gui->Post([line = std::string(text)] { WriteLog(line); });
    return;
  }
  WriteLog(text);
}

void Channel_Thread::Log(std::string_view text) { Log(std::string(text) + "; " + Line_Words(), 0, 0); }

std::string Channel_Thread::Line_Words() {
  if (Has_Port_Record()) return "COM port " + std::to_string(port_record_.Port);
  const TChannelRec& ch = Channel();
  const std::string name = Channel_Name(ch);
  // Asks the same function as Open_Port, so the words fit the kind of transport that the open
  // chooses.
  switch (Channel_Transport_Kind(class_, ch.Protocol, ch.Controllers[1].Prot_Ver, ch.Port)) {
    case Transport_Kind::Serial: return name + ", COM port " + std::to_string(ch.Port);
    case Transport_Kind::Gprs: return name + ", GPRS modem " + ch.Phone.str();
    case Transport_Kind::Tcp_101:
    case Transport_Kind::Iec_104: return name + ", station " + ch.Phone.str() + " port " + std::to_string(ch.Port);
    case Transport_Kind::None: break;
  }
  return name;
}

std::string Channel_Name(const TChannelRec& ch) {
  const std::string_view comment = ch.Comment;
  return "channel " + std::to_string(ch.Number) +
         (comment.empty() || Trace_Wanted(comment) ? std::string() : " (" + std::string(comment) + ")");
}

void Channel_Thread::Report(std::string_view text) {
  if (Has_Port_Record() && port_record_.Upper_Channel != 0) {
    Report_Problem("Upper channel " + std::to_string(Upper_Channels[port_record_.Upper_Channel].Number) + ": " +
                   std::string(text));
    return;
  }
  const uint8_t row = Has_Port_Record() ? port_record_.Report_Channel : Channel().Number;
  Report_Problem("Channel " + std::to_string(row) + ": " + std::string(text));
}

// The exchange returns the old flag: the first call for a slot gives true and later ones false,
// until Take_Port_Lost_Said clears it. A slot out of range counts as already said.
bool Channel_Thread::Note_Port_Lost(uint8_t slot) {
  if (slot < 1 || slot > Max_Controllers) return false;
  return !std::exchange(port_lost_said_[slot], true);
}

bool Channel_Thread::Take_Port_Lost_Said(uint8_t slot) {
  if (slot < 1 || slot > Max_Controllers) return false;
  return std::exchange(port_lost_said_[slot], false);
}

bool Channel_Thread::Wait(std::chrono::milliseconds d) {
  if (services_.Wait_Observer) services_.Wait_Observer(d);
  return delay_.Wait(stop_.get_token(), Scaled(d));
}

// Fractions of a millisecond are cut off: 50 ms at a scale of 0.25 is 12.5 and becomes 12 ms, and
// a very small scale can turn a pause into 0.
std::chrono::milliseconds Channel_Thread::Scaled(std::chrono::milliseconds d) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double, std::milli>(static_cast<double>(d.count()) * services_.Wait_Scale));
}

bool Channel_Thread::Wait_While_Ports_Reopen() {
  if (!params_.Rules.Sends_Wait_For_Reopen) return true;
  // A re-open still running after the longest wait is taken to hang (an
  // open that never returns): the gate is freed from that owner, so that
  // the following sends of every line go without the wait.
  constexpr int Reopen_Wait_Rounds = 31;
  // The bounded wait is 31 rounds of 300 ms, about 9.3 s before scaling.
  const bool unlimited = params_.Rules.Reopen_Wait_Unlimited;
  uint8_t owner = 0;
  int round = 0;
  for (; unlimited || round < Reopen_Wait_Rounds; ++round) {
    owner = Write_Pause.Owner();
    // A thread that holds the gate itself must pass, since its own re-open may send, for example
    // in the modem start-up; it would otherwise wait for itself.
    if (owner == 0 || owner == Gate_Owner()) break;
    if (!Wait(std::chrono::milliseconds(300))) return false;
  }
  // The round count reaches its limit only when no round found the gate free. The owner read last
  // is named in the take-over, and the log line is written only if that succeeds.
  if (!unlimited && round == Reopen_Wait_Rounds && Write_Pause.Take_Over(owner))
    Log("Another channel's port still being opened anew after the longest wait: sending goes on");
  return true;
}

// ---------------------------------------------------- options and polls

void Channel_Thread::Decode_Controller_Options() {
  TChannelRec& ch = Channel();
  for (uint8_t k = 1; k <= Controller_Count_Of(ch); ++k) {
    TControllerRec& c = ch.Controllers[k];
    const Controller_Options o = Decode_Prot_Ver(c.Prot_Ver);
    Slots[k].Repeat_Count = o.Repeat;
    Slots[k].Repeat_Reload = o.Repeat;
    Slots[k].No_Fcb_Fcv = o.No_Fcb_Fcv;
    // Storing the bare version removes the options from the record, so they must already be in the
    // slot by now.
    if (c.Prot_Ver != o.Version) c.Prot_Ver = o.Version;
  }
}

uint8_t Channel_Thread::Next_Controller_To_Poll(uint8_t current) {
  Poll_Schedule schedule{Channel(), Slots, params_.Rules.Prot_Ver == Prot_Ver_Rule::Meter_Repeats};
  return schedule.Next_Controller_To_Poll(current);
}

bool Channel_Thread::Is_Poll_Due(uint8_t slot) {
  Poll_Schedule schedule{Channel(), Slots, params_.Rules.Prot_Ver == Prot_Ver_Rule::Meter_Repeats};
  return schedule.Is_Poll_Due(slot);
}

// Brings the channel and its slots to their starting state after or just before an open. With
// `keep` the status points and status objects are left as they are; the network opens and a modem
// thread's serial open pass true, a plain serial open passes false.
void Channel_Thread::Init_Channel(bool keep) {
  TChannelRec& ch = Channel();
  Reset_Protocol_State(keep);

  // Seconds to the next link test. A negative interval means "none" and is
  // treated like 0 rather than wrapped into a countdown of many years.
  const int32_t gi = ch.GI_Interval;
  // An interval of 0 or less gives 10 s. Where the class counts in minutes, 5 gives 302 s and 60
  // gives 3602 s, but values above 60 are taken as seconds, so 90 stays 90.
  if (gi <= 0)
    ch.Check_Countdown = 10;
  else if (params_.Rules.Link_Test_In_Minutes && gi <= 60)
    ch.Check_Countdown = static_cast<uint32_t>(gi * 60 + 2);
  else
    ch.Check_Countdown = static_cast<uint32_t>(gi);

  // The status test below asks for the states as they were before this
  // reset: a controller found failed stays shown failed.
  std::array<uint8_t, Max_Controllers + 1> previous_state{};
  for (uint8_t k = 1; k <= Max_Controllers; ++k) previous_state[k] = ch.Controllers[k].State;
  for (uint8_t k = 1; k <= Controller_Count_Of(ch); ++k) {
    TControllerRec& c = ch.Controllers[k];
    Copy_Link_Data(c, Slots[k]);
    Slots[k].First_Request = 1;
    if (params_.Rules.Prot_Ver == Prot_Ver_Rule::Meter_Repeats) Slots[k].Repeat_Count = Meter_Repeat(c.Prot_Ver);
    if (!Reopening) c.State = State_Not_Yet_In_Contact;
  }
  // The IEC 104 link starts again (its reset, above, restarts its own t2
  // and t3).
  ch.Started_104 = 0;

  if (!keep) {
    const bool balanced_gprs = ch.Protocol == TChannelProtocol::Iec_Gprs_B;
    if (!Reopening) {
      for (uint8_t k = 1; k <= Max_Controllers; ++k) {
        TControllerRec& c = ch.Controllers[k];
        // The marks stay for a controller that is unused or had failed before the reset. On
        // Iec_Gprs_B they stay for every controller, and for the channel too.
        if (!c.In_Use || previous_state[k] == State_Failed || balanced_gprs) continue;
        services_.Marks->Clear_Sarvo_Point(c.Sarvo_Address, c.Status_Point, false);
        services_.Marks->Set_Status_Object(c.Status_Object, 0);
      }
      if (!balanced_gprs) {
        services_.Marks->Clear_Sarvo_Point(ch.Sarvo_Address, ch.Status_Point, false);
        services_.Marks->Set_Status_Object(ch.Status_Object, 0);
      }
    }
  }

  // Cleared only now, because the state loop and the mark clearing above both depend on it.
  Reopening = 0;
  for (auto& s : Slots) {
    s.Hold_Stamp = 0;
    s.Send_Length = 0;
    s.Fcb = 0;  // a link set up again counts its frames from the start
  }
  // Lifts the shared tick just past this channel's interval and never lowers it: interval 30 with
  // tick 12 makes it 31, while a tick of 40 stays. Negative intervals are kept out because the
  // cast would turn them into huge ones.
  if (ch.Poll_Interval >= 0 && static_cast<uint32_t>(ch.Poll_Interval) >= Poll_Tick.load())
    Poll_Tick = static_cast<uint32_t>(ch.Poll_Interval) + 1;
}

// ---------------------------------------------------------- frame trace

void Channel_Thread::Dump_Frame(std::span<const uint8_t> data, char direction, uint8_t slot) {
  if (data.empty() || slot < 1 || slot > Max_Controllers) return;
  if (!Trace_Wanted(Controller(slot).Comment)) return;
  Refresh_Local_Time();
  std::string line = Format_Trace_Line(Local_Time(), data, direction);
  const bool to_view = params_.Rules.Trace_Always_To_View || Settings.gprs_debug_window;
  // The callback is captured by value as well as the line, so the posted call does not touch this
  // object, which may be gone when it runs.
  if (to_view && services_.Trace_View)
    services_.Gui->Post([view = services_.Trace_View, line] { view(line); });
  if (params_.Rules.Trace_To_Comm_Log && Comm_Trace_On()) WriteCommLog(line);
}

// ------------------------------------------------------------ transport

Channel_Transport* Channel_Thread::Make(Transport_Kind kind) {
  // Each kind has one place, filled at the first request and reused by later opens. Nothing is
  // stored when the kind cannot be made, so the next request tries again.
  auto& slot = transports_[static_cast<size_t>(kind)];
  if (slot) return slot.get();
  std::unique_ptr<Channel_Transport> made;
  if (kind == Transport_Kind::Serial)
    made = Make_Serial_Transport(*this);
  else if (services_.Make_Transport)
    made = services_.Make_Transport(kind, *this);
  if (!made) return nullptr;
  std::lock_guard lock(transports_mutex_);
  slot = std::move(made);
  // A stop request that came before the store found nothing here to cancel. Because of the mutex,
  // either the callback meets the new transport or this test sees the request, so a stop is not
  // missed.
  if (Terminated()) slot->Cancel();
  return slot.get();
}

void Channel_Thread::Open_Port_Record() {
  Port_Open = 0;
  Reopen_Failures = 0;
  Port_Number = port_record_.Port;
  if (Channel_Transport* transport = Make(Transport_Kind::Serial)) {
    transport->Open();
    Port_Open = transport->Is_Open() ? 1 : 0;
  }
  // No Init_Channel runs for a port record, so the flag is cleared here, whether the open
  // succeeded or not.
  Reopening = 0;
}

void Channel_Thread::Open_Port() {
  if (Has_Port_Record()) return Open_Port_Record();
  TChannelRec& ch = Channel();
  Port_Open = 0;
  Reopen_Failures = 0;
  Refresh_Local_Time();
  const platform::TSystemTime now = Local_Time();
  for (auto& d : Slot_Dates) d = now;
  for (uint8_t k = 1; k <= Controller_Count_Of(ch); ++k) {
    Slots[k].Fail_Count = 0;
    Copy_Link_Data(ch.Controllers[k], Slots[k]);
  }
  Port_Number = ch.Port;
  // A re-open goes on with the controller it had reached; a first open starts at the first one in
  // use.
  if (!Reopening) Current_Controller = First_Used_Controller();
  // The default, which the IEC 104 cases below raise to 2.
  Cot_Length = 1;

  const Transport_Kind kind = Channel_Transport_Kind(class_, ch.Protocol, ch.Controllers[1].Prot_Ver, ch.Port);
  if (kind == Transport_Kind::None) return;
  Channel_Transport* transport = Make(kind);
  if (!transport) {
    Log("No transport for this channel, nothing is polled");
    return;
  }
  switch (kind) {
    case Transport_Kind::Gprs:
      // Set before the modem transport is opened and whatever comes of it, unlike the serial case,
      // where it follows a successful open.
      Port_Open = 1;
      if (ch.Protocol == TChannelProtocol::Iec_Gprs_4) {
        // This protocol uses two transports at once: the link is opened first, then the reset
        // runs, and the modem is opened last.
        Cot_Length = 2;
        // The IEC 104 link rides on the modem's connection.
        if (Channel_Transport* link = Make(Transport_Kind::Iec_104)) link->Open();
      }
      Init_Channel(true);
      transport->Open();
      break;
    case Transport_Kind::Iec_104:
      Cot_Length = 2;
      [[fallthrough]];
    case Transport_Kind::Tcp_101:
      // The network kinds are reset before their open, a serial line after it. Port_Open is not
      // set in this case, so it stays 0 unless the transport changes it.
      Init_Channel(true);
      ch.Connect_Attempts = 0;
      transport->Open();
      break;
    case Transport_Kind::Serial:
      transport->Open();
      // Leaving before Init_Channel keeps the controllers and marks untouched when the port does
      // not open, and Reopening stays set after a failed re-open.
      if (!transport->Is_Open()) return;
      Port_Open = 1;
      Init_Channel(modem_ != 0);
      if (modem_) Modem_Start_Up();
      break;
    case Transport_Kind::None:
      break;
  }
}

void Channel_Thread::Close_Port() {
  // A link that rides on another transport closes before it.
  for (auto t = transports_.rbegin(); t != transports_.rend(); ++t)
    if (*t && (*t)->Is_Open()) (*t)->Close();
  Port_Open = 0;
}

// Looks at every slot, not only those within Controller_Count. A channel with no controller in use
// counts as failed, so it does not hold back a re-open.
bool Channel_Thread::Every_Device_Failed() {
  const TChannelRec& ch = Channel();
  for (uint8_t k = 1; k <= Max_Controllers; ++k) {
    const TControllerRec& c = ch.Controllers[k];
    if (c.In_Use && c.State != State_Failed) return false;
  }
  return true;
}

// Called once for each failure, and acts only when enough have gathered. True means that the port
// was closed and an open was tried; whether it is open now is told by Port_Open.
bool Channel_Thread::Reopen_Port() {
  if (!Has_Port_Record() && Is_Network_Protocol(class_, Channel().Protocol)) return false;
  // Calls made while the program is not active or the gate is held by a re-open are not counted.
  if (Is_Active.load() == 0 || Write_Pause.Held()) return false;
  ++Reopen_Total;
  ++Reopen_Failures;
  // With a setting of 3 the first three calls only count, and the fourth goes on.
  if (static_cast<int64_t>(Reopen_Failures) <= Settings.error_count_for_reinit) return false;
  Reopen_Gate_Hold hold(Write_Pause, Gate_Owner());
  if (!hold.Held()) return false;  // another thread took it in between
  // Reset before the stations are looked at, so if one of them still works, the full number of
  // failures must gather again before the next look.
  Reopen_Failures = 0;
  if (!Every_Device_Failed()) return false;
  if (!Wait(std::chrono::milliseconds(Settings.delay_before_reinit))) return false;
  if (Settings.log_level >= 3) Log(Reopen_Log_Text());
  Close_Port();
  if (!Wait(std::chrono::milliseconds(200))) return false;
  // Must be set before Open_Port, which then keeps the current controller and, through
  // Init_Channel, the controller states.
  Reopening = 1;
  Open_Port();
  // Given back before the last pause, so that the sends of other lines need not wait through it.
  hold.Give_Back();
  // The pause grows with the port number, 203 ms for port 1 and 221 ms for port 7, so lines opened
  // anew together do not all go on at the same moment.
  Wait(std::chrono::milliseconds(Port_Number * 3 + 200));
  return true;
}

Transport_Kind Channel_Thread::Kind_For_Frame(uint8_t slot) {
  return Frame_Transport_Kind(class_, Channel().Protocol, Controller(slot).Prot_Ver);
}

bool Channel_Thread::Send_Frame(std::span<const uint8_t> frame, uint8_t slot) {
  if (Has_Port_Record()) {
    // A port record has no controllers to count the frame for.
    Channel_Transport* t = Serial();
    if (Terminated() || !t || !t->Is_Open()) return false;
    return t->Send(frame, 0);
  }
  if (slot < 1 || slot > Max_Controllers) return false;
  TControllerRec& c = Controller(slot);
  const bool is_104 = params_.Rules.Iec_104_Controllers && Is_104(c);
  // A stopping thread still sends the closing procedure of an IEC 104 link.
  if (Terminated() && !is_104) return false;
  if (!is_104) {
    // Counted before the transport is looked at, so a frame counts even when the line turns out to
    // be closed. Frames of IEC 104 controllers are not counted here.
    c.Sent_Count += 1.0f;
    Counters_Changed = 1;  // so the counters file keeps the count across a restart
  }
  Channel_Transport* t = Transport(Kind_For_Frame(slot));
  if (!t || !t->Is_Open()) return false;
  return t->Send(frame, slot);
}

Receive_Result Channel_Thread::Receive_Frame(std::span<uint8_t> into, uint8_t slot) {
  // Cleared on every call, even if nothing is open, so a loop that goes on asking for frames shows
  // itself alive on a dead line too.
  Alive_Check() = 0;
  if (Has_Port_Record()) {
    Channel_Transport* t = Serial();
    if (!t || !t->Is_Open()) return {};
    return t->Receive(into, 0);
  }
  if (slot < 1 || slot > Max_Controllers) return {};
  Channel_Transport* t = Transport(Kind_For_Frame(slot));
  if (!t || !t->Is_Open()) return {};
  return t->Receive(into, slot);
}

void Channel_Thread::Wait_For_Comm_Event(uint8_t slot) {
  // Only a wired serial line of a class that polls line events gets this wait; radio lines and
  // network protocols return at once.
  if (!params_.Rules.Polls_Line_Events || Line().Radio) return;
  if (!Has_Port_Record() && Is_Network_Protocol(class_, Channel().Protocol)) return;
  if (Channel_Transport* t = Serial()) t->Wait_For_Comm_Event(slot);
}

void Channel_Thread::Clear_Line_Errors() {
  if (Channel_Transport* t = Serial()) t->Clear_Comm_Errors();
}

platform::Modem_Lines* Channel_Thread::Line_Controls() {
  Channel_Transport* t = Serial();
  return t ? t->Line_Controls() : nullptr;
}

size_t Channel_Thread::Drain_Input() {
  Channel_Transport* t = Serial();
  if (!t || !t->Is_Open()) return 0;
  const auto end = platform::Current_Clock().Now_Steady() + Drain_Max_Time;
  size_t dropped = 0;
  std::array<uint8_t, 1> byte{};
  // The limits are tested between reads, so the last read can run past the end time by its own
  // length. A read that is not Ok ends the drain and is not counted.
  while (dropped < Drain_Max_Bytes && !Terminated() && platform::Current_Clock().Now_Steady() < end) {
    if (!t->Receive(byte, 0).Ok) break;
    ++dropped;
  }
  return dropped;
}

void Channel_Thread::Purge(uint8_t flags) {
  if (Channel_Transport* t = Serial()) t->Purge(flags);
}

void Channel_Thread::Exchange_Failed(uint8_t slot) {
  ++Failed_Exchanges;
  // The slot's count stops at 255 instead of starting again from 0. The thread's total above also
  // takes failures whose slot is out of range.
  if (slot >= 1 && slot <= Max_Controllers && Slots[slot].Fail_Count < 255) ++Slots[slot].Fail_Count;
}

}  // namespace conc
