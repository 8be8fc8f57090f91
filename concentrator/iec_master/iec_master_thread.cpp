#include "concentrator/iec_master/iec_master_thread.h"

#include <algorithm>
#include <chrono>

#include "concentrator/channels/controller_object_renewal.h"
#include "concentrator/channels/gprs_clients.h"
#include "concentrator/channels/gprs_transport.h"
#include "concentrator/channels/image_status_marks.h"
#include "concentrator/channels/tcp_client_transport.h"
#include "concentrator/channels/write_pause.h"
#include "concentrator/codecs/iec/ft12_check.h"
#include "concentrator/codecs/iec/ft12_frames.h"
#include "concentrator/iec_master/failure_supervision.h"
#include "concentrator/iec_master/ft12_receive.h"
#include "concentrator/iec_master/iec104_link.h"
#include "concentrator/iec_master/iec_answer_check.h"
#include "concentrator/iec_master/iec_confirmations.h"
#include "concentrator/iec_master/iec_link_frames.h"
#include "concentrator/iec_master/iec_request_builders.h"
#include "concentrator/iec_master/iec_request_rules.h"
#include "concentrator/iec_master/owed_ends_file.h"
#include "concentrator/iec_master/parameter_transfer.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/settings/concentrator_settings.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"

namespace conc {

namespace {

using std::chrono::milliseconds;

// Planning passes of 50 ms (and on GPRS channels the receive rounds too)
// an interrogation or a clock synchronisation waits for its confirmation.
constexpr int32_t Gi_Wait_Limit = 1200;
constexpr int32_t Gprs_Gi_Wait_Limit = 2400;
constexpr uint8_t Purge_Both = platform::Purge_All;

bool Is_Gprs(TChannelProtocol p) {
  return p == TChannelProtocol::Iec_Gprs || p == TChannelProtocol::Iec_Gprs_B || p == TChannelProtocol::Iec_Gprs_4;
}
bool Is_Tcp(TChannelProtocol p) { return p == TChannelProtocol::Iec_Tcp_Ip || p == TChannelProtocol::Iec_B_Tcp; }

// Connection attempts counted before the thread asks to be created anew.
constexpr uint16_t Connect_Attempt_Limit = 26;
// A balanced GPRS station's first link set-up: it may answer late.
constexpr milliseconds Gprs_Balanced_Setup_Wait{15000};

// Seconds between link tests of a balanced channel.
uint32_t Link_Test_Period(int32_t gi_interval) {
  if (gi_interval == 0 || gi_interval == -16) return 10;
  if (gi_interval > 60) return static_cast<uint32_t>(gi_interval);
  if (gi_interval >= 1) return static_cast<uint32_t>(gi_interval * 60 + 2);
  return 10;
}

}  // namespace

comm_IEC_acq::comm_IEC_acq(uint8_t channel, uint8_t modem, Channel_Thread_Services services)
    : Channel_Thread(Thread_Class::comm_IEC_acq, channel, modem, std::move(services)) {}

comm_IEC_acq::~comm_IEC_acq() { Stop(); }

bool comm_IEC_acq::Serves(const TChannelRec& channel, uint8_t modem) {
  const TChannelProtocol p = channel.Protocol;
  if (modem != 0) return p == TChannelProtocol::Iec || p == TChannelProtocol::Iec_Bal_D;
  return p == TChannelProtocol::Iec || p == TChannelProtocol::Iec_Bal_D || Is_Gprs(p) || Is_Tcp(p);
}

bool comm_IEC_acq::Is_104_Channel() const {
  return Is_104(Channels[Current_Channel()].Controllers[1]);
}

bool comm_IEC_acq::Serial_Channel() const {
  const TChannelProtocol p = Channels[Current_Channel()].Protocol;
  return !Is_Gprs(p) && !Is_Tcp(p) && !Is_104_Channel();
}

void comm_IEC_acq::Take_104_Asdu(const Asdu& asdu) { Process_User_Data(*this, state_, Iec104_Link_Address, asdu, 1); }

void comm_IEC_acq::Count_Request_Waits(uint8_t slot) {
  if (slot < 1 || slot > Max_Controllers) return;
  Iec_Controller_State& s = state_.Ctl[slot];
  if (s.Gi_Sent) ++s.Gi_Wait_Count;
  if (s.Clock_Sync_Sent) ++s.Clock_Wait_Count;
}

void comm_IEC_acq::Reset_Protocol_State(bool /*keep*/) {
  state_.Reset();
  if (auto* link = dynamic_cast<Iec104_Link*>(Transport(Transport_Kind::Iec_104))) link->Reset_Flags();
  Forget_Failure_Starts(*this);
  // A link that was (re)opened is set up from the start: link status, link
  // reset, clock and general interrogation, instead of waiting for the
  // controller to fail first.
  for (auto& s : state_.Ctl) s.Init_Pending = 1;
  incoming_call_ = 0;
}

void comm_IEC_acq::Exchange_Failed(uint8_t /*slot*/) {
  // Counted here only; Step_Receive holds it against the controller by
  // what arrived.
  ++Failed_Exchanges;
}

void comm_IEC_acq::Idle_Without_Transport() {
  const Iec_Master_State::Seam seam =
      Is_Modem_Thread() ? Iec_Master_State::Seam_Modem : Iec_Master_State::Seam_Transport;
  if (state_.Log_Once(seam)) Log("IEC transport of this channel not available on this build, nothing is polled");
  while (!Terminated()) {
    Channels[Home_Channel()].Alive_Check = 0;
    if (!Wait(milliseconds(1500))) return;
  }
}

void comm_IEC_acq::Main_Loop() {
  if (!Serves(Channel(), Is_Modem_Thread())) {
    Idle_Without_Transport();
    return;
  }
  Take_Kept_Owed_Ends(*this, state_, Data_Path(), platform::To_Time_T(platform::Current_Clock().Now_Local()));
  if (Port_Open) {
    if (Serial_Channel()) {
      Purge(Purge_Both);
      if (!Wait(milliseconds(1000))) return;
      Purge(Purge_Both);
    }
  } else {
    for (uint8_t k = 1; k <= Max_Controllers; ++k) Controller(k).State = State_Not_Yet_In_Contact;
  }
  const bool network = Is_Gprs(Channel().Protocol) || Is_Tcp(Channel().Protocol);
  for (;;) {
    Channels[Home_Channel()].Alive_Check = 0;
    if (Terminated()) return;
    if (!Port_Open && !network) {
      // No port: the supervision restarts the thread when
      // port_failure_causes_restart asks for it; until then each pass only
      // shows that the thread is alive.
      if (Settings.port_failure_causes_restart == 0) {
        if (!Wait(milliseconds(1500))) return;
      } else if (!Wait(milliseconds(5000)) || !Wait(milliseconds(5000))) {
        return;
      }
      continue;
    }
    if (Gprs_Reindex_Pending.load()) {
      if (!Wait(milliseconds(1500))) return;
      continue;
    }
    const bool active = Is_Active.load() != 0;
    bool tried_to_connect = false;
    if (active) {
      const Connection_Pass pass = Keep_Connections();
      if (pass == Connection_Pass::Thread_Ends) return;
      tried_to_connect = pass == Connection_Pass::Attempted;
    }
    if (!Port_Open) {
      // A GPRS channel whose port did not open passes slowly. A TCP
      // channel without its connection: the reconnect above waits its
      // growing time; in Standby, or with no controller to connect
      // through, the pass must not turn in a tight loop either.
      if (!Is_Tcp(Channel().Protocol)) {
        if (!Wait(milliseconds(5000)) || !Wait(milliseconds(5000))) return;
      } else if (!active) {
        Standby_Pass();
        was_active_ = false;
      } else if (!tried_to_connect && !Wait(milliseconds(1000))) {
        return;
      }
      continue;
    }
    if (state_.Port_Reopened) {
      loop_step_ = Poll_Step::Start;
      state_.Port_Reopened = 0;
    }
    Wait_For_Comm_Event(Current_Controller);
    const uint8_t k = Current_Controller;
    const int16_t version = k >= 1 && k <= Max_Controllers ? Controller(k).Prot_Ver.load() : 0;
    if (loop_step_ == Poll_Step::Check_Controller || version == 12 || version == 104) Plan_Requests();
    if (Gprs_Reindex_Pending.load()) continue;
    if (Is_Gprs(Channel().Protocol)) {
      const Channel_Transport* gprs = Transport(Transport_Kind::Gprs);
      if (!gprs || !gprs->Link_Up()) {
        Gprs_Link_Down();
        if (active && !Modem_Away_104()) return;
      } else {
        modem_away_ = false;
      }
    }
    if (!active) Standby_Pass();
    was_active_ = active;
    const Poll_Step served = active ? loop_step_ : Poll_Step::Start;
    if (!Serve_Poll_Step(served, loop_step_, *this, *this)) return;
  }
}

Poll_Step comm_IEC_acq::Step_After_Start() { return Is_Modem_Thread() ? Poll_Step::Modem_Line : Poll_Step::Send; }

bool comm_IEC_acq::Step_No_Controller() {
  if (!Wait(milliseconds(5000))) return false;
  if (Settings.log_level > 1) Log("No controller in use to poll");
  return true;
}

void comm_IEC_acq::Step_Unknown(Poll_Step step) {
  WriteLog("IEC master at an unknown step " + std::to_string(Step_Number(step)) + ", starts its round again; " +
           Line_Words());
}

// A GPRS channel whose modem is not (or no longer) connected: when it
// comes, every controller starts from the beginning with its link taken
// as set up (the modem's connection is the link).
void comm_IEC_acq::Gprs_Link_Down() {
  state_.Reinit_Channel = 0;
  Reopen_Failures = 0;
  state_.Reply_Pending = 0;
  for (uint8_t k = 1; k <= std::min<uint8_t>(Channel().Controller_Count, Max_Controllers); ++k) {
    Iec_Controller_State& s = state_.Ctl[k];
    s.Init_Pending = 1;
    s.Step = Step_Number(Iec_Request_Step::None);
    s.Answer_Ok = 1;
    s.Link_Reset_Confirmed = 1;
    s.Link_Status_Answered = 1;
    s.Link_Ready = 1;
  }
}

// A GPRS IEC 104 channel whose modem's connection is gone (or has not
// come yet): the modem calls again, not this master, and nothing else
// tells that the stations behind it are out of reach. Its loss is a failed
// call of every station behind the link, as a broken or refused TCP
// connection is, and so is each restoration delay the modem stays away,
// until every one is declared failed. False on a stop request.
bool comm_IEC_acq::Modem_Away_104() {
  if (Channel().Protocol != TChannelProtocol::Iec_Gprs_4) return true;
  // The server repairing its tables is no loss of the connection.
  if (Gprs_Reindex_Pending.load()) return true;
  auto* link = dynamic_cast<Iec104_Link*>(Transport(Transport_Kind::Iec_104));
  if (!link) return true;
  if (!modem_away_) {
    modem_away_ = true;
    // The connection the modem comes back with is a new one, set up from
    // the start; the controllers keep their states and marks.
    Reopening = 1;
    Init_Channel(false);
    link->Modem_Link_Lost();
    Check_Link_Failure(*this, state_);
    return true;
  }
  if (Link_Failure_Declared(Channel())) return true;
  if (!Restoration_Delays(1)) return false;
  if (!link->Connected()) Check_Link_Failure(*this, state_);
  return true;
}

comm_IEC_acq::Connection_Pass comm_IEC_acq::Keep_Connections() {
  const TChannelRec& ch = Channel();
  if (!Is_Tcp(ch.Protocol)) return Connection_Pass::Nothing;
  bool reconnected = true;
  if (Is_104_Channel()) {
    if (ch.Protocol != TChannelProtocol::Iec_Tcp_Ip || Current_Controller != 1 || !ch.Controllers[1].In_Use)
      return Connection_Pass::Nothing;
    const auto* link = dynamic_cast<Iec104_Link*>(Transport(Transport_Kind::Iec_104));
    if (!link || link->Connected()) return Connection_Pass::Nothing;
    reconnected = Reconnect_104();
  } else {
    const Channel_Transport* tcp = Transport(Transport_Kind::Tcp_101);
    if (!tcp || tcp->Link_Up()) return Connection_Pass::Nothing;
    reconnected = Reconnect_Tcp_101();
  }
  return reconnected ? Connection_Pass::Attempted : Connection_Pass::Thread_Ends;
}

// (Connect_Attempts + 10) restoration delays, the alive check cleared
// after each; then one attempt more is counted. While a station behind
// the link is not declared failed yet, one delay only: a link its station
// closed or refuses is called again at once, so that its failed calls
// reach the failure limit within a few delays, not minutes. False on a
// stop request.
bool comm_IEC_acq::Growing_Wait() {
  TChannelRec& ch = Channel();
  if (!Restoration_Delays(Link_Failure_Declared(ch) ? ch.Connect_Attempts.load() + 10 : 1)) return false;
  if (ch.Connect_Attempts.load() < Connect_Attempt_Limit) ch.Connect_Attempts += 1;
  return true;
}

bool comm_IEC_acq::Restoration_Delays(int rounds) {
  const milliseconds delay(
      static_cast<int64_t>(Iec104_Timer_Set(Channel().Timer_Set_104).delay_before_restoration_104) * 100);
  for (int i = 0; i < rounds; ++i) {
    if (!Wait(delay)) return false;
    Channels[Home_Channel()].Alive_Check = 0;
  }
  return true;
}

// A station that keeps refusing: after the last counted attempt the thread
// asks the supervision to create it anew and ends its run.
bool comm_IEC_acq::Connect_Failed_For_Good() {
  if (Channel().Connect_Attempts.load() < Connect_Attempt_Limit) return false;
  Log("Connection failed " + std::to_string(Connect_Attempt_Limit) + " times, the thread is created anew");
  Channels[Home_Channel()].Recreate_Request = 1;
  return true;
}

bool comm_IEC_acq::Reconnect_104() {
  TChannelRec& ch = Channel();
  auto* link = dynamic_cast<Iec104_Link*>(Transport(Transport_Kind::Iec_104));
  if (!link) return true;
  loop_step_ = Poll_Step::Start;
  Channels[Home_Channel()].Alive_Check = 0;
  if (!Growing_Wait()) return false;
  ch.Started_104 = 0;
  Reopening = 1;  // the controllers keep their states and marks
  Init_Channel(false);
  if (Terminated()) return false;
  if (Settings.log_level > 1) Log("IEC 104 connection being made anew");
  link->Connect_104();
  const uint8_t k = Current_Controller;
  if (Slots[k].Fail_Count <= 1) Controller(k).State = State_Connecting;
  if (!link->Connected()) {
    // Every station behind the link failed this call.
    Check_Link_Failure(*this, state_);
    if (Connect_Failed_For_Good()) return false;
  }
  return Wait(milliseconds(100));
}

bool comm_IEC_acq::Reconnect_Tcp_101() {
  auto* tcp = dynamic_cast<Tcp_Client_Transport*>(Transport(Transport_Kind::Tcp_101));
  if (!tcp) return true;
  Channels[Home_Channel()].Alive_Check = 0;
  if (!Growing_Wait()) return false;
  // The connection is gone for every station on it.
  Check_Link_Failure(*this, state_);
  Port_Open = 0;
  platform::Tcp_Error error;
  if (!tcp->Connect(error)) {
    if (Connect_Failed_For_Good()) return false;
    if (!Wait(milliseconds(1000))) return false;
  } else {
    Reopening = 1;
    Init_Channel(false);
    if (!Wait(milliseconds(100)) || !Wait(milliseconds(100))) return false;
    Port_Open = 1;
  }
  return Wait(milliseconds(100));
}

void comm_IEC_acq::Standby_Pass() {
  if (was_active_) {
    for (uint8_t k = 1; k <= Max_Controllers; ++k) {
      Slots[k].Fail_Count = 0;
      Controller(k).State = State_Not_Yet_In_Contact;
    }
  }
  const TChannelProtocol p = Channel().Protocol;
  if (Is_104_Channel() && p == TChannelProtocol::Iec_Tcp_Ip) {
    // A Standby concentrator holds no connection to the stations.
    auto* link = dynamic_cast<Iec104_Link*>(Transport(Transport_Kind::Iec_104));
    if (link && link->Connected()) {
      if (Settings.log_level > 1) Log("IEC 104 connection closed: the concentrator is Standby");
      link->Drop_Connection();
      Wait(milliseconds(500));
    }
    Wait(milliseconds(500));
  } else if (Is_Tcp(p)) {
    auto* tcp = dynamic_cast<Tcp_Client_Transport*>(Transport(Transport_Kind::Tcp_101));
    if (tcp && tcp->Connected()) {
      tcp->Drop();
      Wait(milliseconds(500));
    }
    Wait(milliseconds(500));
  }
  loop_step_ = Poll_Step::Start;
  if (Serial_Channel()) Purge(Purge_Both);
}

// What the current controller needs besides its poll: a reset command, a
// periodic interrogation, a clock synchronisation, a command.
void comm_IEC_acq::Plan_Requests() {
  const uint8_t k = Current_Controller;
  if (k < 1 || k > Max_Controllers) return;
  TChannelRec& ch = Channel();
  TControllerRec& c = Controller(k);
  Iec_Controller_State& s = state_.Ctl[k];
  if (s.Init_Pending) return;

  const uint8_t code = c.Command_Code.load();
  if ((code >= 1 && code <= 5) || code >= 100) {
    s.Step = Step_Before(Iec_Request_Step::Reset_Command);
    s.Init_Pending = 1;
    loop_step_ = Poll_Step::Send;
    return;
  }
  const int32_t wait_limit = Is_Gprs(ch.Protocol) ? Gprs_Gi_Wait_Limit : Gi_Wait_Limit;
  if (c.State.load() == State_In_Contact && !Is_103(c)) {
    if (s.Gi_Sent) {
      Wait(milliseconds(50));
      if (++s.Gi_Wait_Count > wait_limit) {
        // The interrogation was not confirmed: ask again, and until then the
        // controller's values are not topical.
        s.Gi_Due = 1;
        s.Gi_Sent = 0;
        s.Gi_Wait_Count = 0;
        Mark_Controller_Objects(*this, Renew_Not_Topical, k, Iec_Renewal);
        c.Suspect = 1;
        c.Fault_Bits = static_cast<uint8_t>(c.Fault_Bits.load() | 1);
      }
    } else {
      s.Gi_Wait_Count = 0;
    }
  }
  if (ch.GI_Interval > 0 && ch.GI_Minutes_Left.load() <= 0) {
    ch.GI_Minutes_Left =
        Next_Interval_Countdown(ch.GI_Interval, Local_Time(), Settings.periodical_gi_time_shift_to_earlier);
    for (uint8_t j = 1; j <= std::min<uint8_t>(ch.Controller_Count, Max_Controllers); ++j)
      if (ch.Controllers[j].Failure_Point == 0) state_.Ctl[j].Gi_Due = 1;
  }
  if (state_.Gi_Request[k].exchange(0)) s.Gi_Due = 1;
  if (s.Gi_Due) {
    s.Gi_Due = 0;
    s.Step = Step_Before(Iec_Request_Step::Clock_Sync);  // clock synchronisation first, then the interrogation
    c.Clock_Sync_Request = 0;
    if (!c.Time_Sync || s.Clock_Sync_Sent) s.Step = Step_Before(Iec_Request_Step::Interrogation);
    s.Init_Pending = 1;
    loop_step_ = Poll_Step::Send;
    return;
  }
  if (c.State.load() == State_In_Contact) {
    if (s.Clock_Sync_Sent) {
      Wait(milliseconds(50));
      if (++s.Clock_Wait_Count > wait_limit) {
        c.Clock_Sync_Request = 1;
        s.Clock_Sync_Sent = 0;
        s.Clock_Wait_Count = 0;
      }
    } else {
      s.Clock_Wait_Count = 0;
    }
  }
  if (c.Clock_Sync_Request.load() != 0) {
    c.Clock_Sync_Request = 0;
    s.Step = Step_Before(Iec_Request_Step::Clock_Request);
    s.Init_Pending = 1;
    loop_step_ = Poll_Step::Send;
    return;
  }
  if (state_.Command_Stage == 0) Start_Pending_Command();
  Drop_Withdrawn_Transfer(*this, state_);
  if (ch.Mailbox_Request.load() != 0 && state_.Command_Stage == 0) {
    Start_Param_Write(*this, state_);
    Start_Param_Read(*this, state_);
  }
}

void comm_IEC_acq::Start_Pending_Command() {
  TChannelRec& ch = Channel();
  Drop_Unanswered_Command(*this, state_);
  Close_Overdue_Ends(*this, state_);
  if (ch.Command_Busy.load() != 0 || state_.Command_Stage != 0 || ch.Request.load() == 0) return;
  // A balanced GPRS station may be commanded whatever its state: it
  // answers only when it has something to say.
  const bool any_state = ch.Protocol == TChannelProtocol::Iec_Gprs_B;
  // One command at a time on the line: another one that waits is left for
  // the next request turn.
  const TCommandTake take = Take_Command(
      ch, Is_Gprs(ch.Protocol) ? Gprs_Command_Busy_Seconds : Command_Busy_Seconds,
      [this, any_state](uint8_t slot, const TControllerRec& c, const TControllerCommand& command) {
        return Iec_Command_Take_Rule(state_, slot, c, command, any_state);
      });
  for (const TTakenCommand& d : take.Dropped) {
    if (!Iec_Master_Command_Type(d.Command.Pending)) continue;
    const bool in_contact = any_state || Controller(d.Slot).State.load() == State_In_Contact;
    if (in_contact && Awaited_Ends_Full(state_, d.Slot))
      Log("IEC command not sent, its station awaits the ends of as many commands as it may (controller, object "
          "address) :",
          Controller(d.Slot).Number, d.Command.Address);
    else
      Log("IEC command not sent, controller not in contact (controller, object address) :",
          Controller(d.Slot).Number, d.Command.Address);
  }
  const uint8_t k = take.Taken.Slot;
  if (k == 0) return;
  Begin_Taken_Command(state_, take.Taken);
  // The command goes out in its own controller's turn, whichever turn
  // found it: its frame is built in that controller's send buffer, sent
  // to its link address, and the answer is checked against it.
  Current_Controller = k;
}

// Holds the poll turn while every controller of a quiet line has nothing
// to say; any request ends the pause at once.
bool comm_IEC_acq::Idle_Pause() {
  TChannelRec& ch = Channel();
  if (Is_Modem_Thread() || ch.Max_Time <= 0 || Is_Balanced(ch.Protocol)) return true;
  bool all_idle = true;
  bool any = false;
  for (uint8_t k = 1; k <= Max_Controllers; ++k) {
    TControllerRec& c = ch.Controllers[k];
    if (!c.In_Use) continue;
    any = true;
    const Iec_Controller_State& s = state_.Ctl[k];
    const int16_t p = c.Pending_Command.load();
    if (!(s.Init_Pending == 0 && s.Clock_Sync_Sent == 0 && s.Gi_Running == 0 && (p == 0 || p == 3 || p == 6)))
      c.Failed_Polls = 0;
    if (ch.Protocol == TChannelProtocol::Iec_Gprs && (p == Command_Sent || p == Command_Failed)) {
      // Only the report itself: a command given meanwhile stays.
      int16_t report = p;
      c.Pending_Command.compare_exchange(report, Command_Negative);
    }
    if (c.Failed_Polls <= Failed_Poll_Limit) all_idle = false;
  }
  if (!any || !all_idle) return true;
  const uint8_t k = Current_Controller;
  for (int32_t i = 0; i < ch.Max_Time; ++i) {
    if (ch.Request.load() || ch.Mailbox_Request.load() || state_.Ctl[k].Init_Pending) {
      Controller(k).Failed_Polls = 0;
      return true;
    }
    if (!Wait(milliseconds(1000))) {
      if (Settings.log_level > 1) Log("Idle wait of the channel ended: the thread stops");
      loop_step_ = Poll_Step::Start;
      return false;
    }
    Channels[Home_Channel()].Alive_Check = 0;
  }
  return true;
}

// ------------------------------------------------------------- dial-up

bool comm_IEC_acq::Step_Modem_Line() {
  loop_step_ = Poll_Step::Start;
  if (incoming_call_ || modem_.Check_Incoming_Call()) {
    incoming_call_ = 1;
    loop_step_ = Poll_Step::Send;
    return true;
  }
  Modem_Dial_Manager();
  if (loop_step_ != Poll_Step::Send) Drop_Commands_While_Down(Channel());
  return true;
}

void comm_IEC_acq::Modem_Dial_Manager() {
  if (Write_Pause.Held()) return;
  for (int n = 1; n <= Max_Channels; ++n) {
    TChannelRec& ch = Channels[static_cast<size_t>(n)];
    if (!Is_Port_Telephone_Channel(ch, Port_Number) || ch.Modem_Call_State.load() != 1) continue;
    ch.Modem_Call_State = 6;
    const Dial_Result result = modem_.Dial_Up(static_cast<uint8_t>(n));
    ch.Modem_Call_State = 0;
    if (result == Dial_Result::Up) {
      Current_Controller = First_Used_Controller();
      loop_step_ = Poll_Step::Send;
      return;
    }
    // The dial-out line makes the call, or will once it is free (the
    // call stays asked for): this port failed nothing.
    if (result == Dial_Result::Handed_Over) continue;
    if (result == Dial_Result::Dial_Out_Busy) {
      ch.Modem_Call_State = 1;
      continue;
    }
    // A failed call reopens the port at once.
    if (ch.Max_Time_Left.load() == 0 && Settings.error_count_for_reinit != 0)
      Reopen_Failures = std::max<uint32_t>(Reopen_Failures, Settings.error_count_for_reinit - 1u);
    Reopen_Port();
  }
  for (int n = 1; n <= Max_Channels; ++n) {
    TChannelRec& ch = Channels[static_cast<size_t>(n)];
    if (!Is_Port_Telephone_Channel(ch, Port_Number) || ch.GI_Minutes_Left.load() != 0) continue;
    Channel().Modem_Hangup_Request = 0;
    if (!Settings.offline_dial_out) {
      ch.Modem_Call_State = 1;
    } else if (Dial_Out_Port.Call_In_Progress.load() == 0) {
      Dial_Out_Numbers.Put(1, ch.Phone.str());
      ch.Modem_Call_State = 0;
    } else {
      continue;  // the dial-out line is busy: the call stays due
    }
    // The next call falls on the clock's multiples of the interval.
    ch.GI_Minutes_Left =
        Next_Interval_Countdown(ch.GI_Interval, Local_Time(), Settings.periodical_gi_time_shift_to_earlier);
  }
}

bool comm_IEC_acq::Modem_Line_Stands() {
  TChannelRec& ch = Channel();
  const uint8_t k = Current_Controller;
  TControllerRec& c = Controller(k);
  if (!modem_.Check_Carrier()) {
    c.State = State_Not_Yet_In_Contact;
    loop_step_ = Poll_Step::Start;
    return false;
  }
  bool idle = ch.Modem_Hangup_Request.load() == 0;
  for (uint8_t j = 1; j <= std::min<uint8_t>(ch.Controller_Count, Max_Controllers) && idle; ++j) {
    const TControllerRec& other = ch.Controllers[j];
    if (other.In_Use && other.Failed_Polls <= Failed_Poll_Limit) idle = false;
  }
  if (idle || ch.Modem_Call_State.load() == 3 || ch.Max_Time_Left.load() == 0) {
    if (c.State.load() != State_Failed && (c.Fault_Bits.load() & 1) == 0) {
      Mark_Controller_Objects(*this, Renew_Not_Topical, k, Iec_Renewal);
      c.Fault_Bits = static_cast<uint8_t>(c.Fault_Bits.load() | 1);
    }
    ch.Modem_Call_State = 0;
    modem_.Hang_Up();
    incoming_call_ = 0;
    c.State = State_Not_Yet_In_Contact;
    loop_step_ = Poll_Step::Start;
    return false;
  }
  ch.Modem_Call_State = 6;
  return true;
}

void comm_IEC_acq::Channel_Terminated() {
  if (Is_Modem_Thread() && Line_Controls()) modem_.Drive_Line_At_End();
  // Nobody waits for the answers of the commands any more (a stop, a
  // reconfiguration): their requesters hear at once what is known of them,
  // instead of holding their answers for ever.
  // What its stations still owe is kept for the next start first: a late
  // end after it is then nobody's.
  Keep_Owed_Ends(*this, state_, Data_Path(), platform::To_Time_T(platform::Current_Clock().Now_Local()));
  End_Commands_At_Stop(*this, state_);
  Channel_Thread::Channel_Terminated();
}

void comm_IEC_acq::Step_Send() {
  const uint8_t k = Current_Controller;
  if (k < 1 || k > Max_Controllers) {
    loop_step_ = Poll_Step::After_Exchange;
    return;
  }
  if (!Idle_Pause()) return;
  if (Is_Modem_Thread() && !Modem_Line_Stands()) return;
  Count_Failed_Turn(k);
  // The reply to the station's own primary frame goes first.
  if (state_.Reply_Pending && Slots[k].Send_Length > 0 && !Send_Station_Reply(k)) return;
  if (!Build_Or_Repeat(k)) return;
  state_.Reply_Pending = 0;
  sent_ = true;
  if (Is_Balanced(Channel().Protocol)) Balanced_Turn(k);
  if (!Send_Turn_Frame(k)) return;
  if (Is_104(Controller(k))) {
    Finish_104_Turn(k);
    return;
  }
  loop_step_ = Poll_Step::Receive;
}

// A failed controller's turns are counted: from its second one on, or on
// a line that the idle pause paces, its request is built anew instead of
// repeated.
void comm_IEC_acq::Count_Failed_Turn(uint8_t k) {
  Iec_Controller_State& s = state_.Ctl[k];
  if (Controller(k).State.load() == State_Failed) {
    ++s.Failed_Turns;
    renew_ = s.Failed_Turns > 1 || (!Is_Modem_Thread() && Channel().Max_Time > 0);
  } else {
    renew_ = false;
    s.Failed_Turns = 0;
  }
}

// False when the pass ends here: on a stop, or while the link is still
// being set up, when the station's next frame is due.
bool comm_IEC_acq::Send_Station_Reply(uint8_t k) {
  Iec_Controller_State& s = state_.Ctl[k];
  Slot_Work& w = Slots[k];
  if (state_.Command_Stage == 1 || state_.Command_Stage == 2 || state_.Command_Stage_Sent == 2) {
    if (!Wait(milliseconds(300))) return false;
    if (state_.Command_Stage_Sent == 2) state_.Command_Stage_Sent = 3;
  }
  Send_Frame(std::span<const uint8_t>(Send_Buffers[k].data(), w.Send_Length), k);
  w.Send_Length = 0;
  if (s.Link_Status_Answered && s.Link_Reset_Confirmed) return true;
  // Its absence counts like a missing answer.
  s.Answer_Ok = 0;
  state_.Reply_Pending = 0;
  loop_step_ = Poll_Step::Receive;
  return false;
}

// A new request after an answer, into an empty buffer or when renewed;
// otherwise the previous frame stays and goes out again. False on a stop.
bool comm_IEC_acq::Build_Or_Repeat(uint8_t k) {
  Slot_Work& w = Slots[k];
  if (!state_.Ctl[k].Answer_Ok && w.Send_Length != 0 && !renew_) return true;
  renew_ = false;
  if (Channels[Home_Channel()].Standby.load() != 0) return true;
  state_.Ctl[k].Command_Frame_Held = 0;
  w.Send_Length = static_cast<uint32_t>(Build_Request(*this, state_, k));
  return w.Send_Length == 0 || !state_.Reply_Pending || Wait(milliseconds(150));
}

// A balanced station is tested when the link was quiet for its period.
void comm_IEC_acq::Balanced_Turn(uint8_t k) {
  TChannelRec& ch = Channel();
  TControllerRec& c = Controller(k);
  Slot_Work& w = Slots[k];
  auto& buffer = Send_Buffers[k];
  // Only a withdrawn request means that nothing is awaited. A set-up step
  // that sends nothing while it waits for its precondition leaves the
  // buffer as it was, and the station's frame is still due.
  if (buffer[0] == 0) {
    w.Send_Length = 0;
    sent_ = false;
    if (c.State.load() != State_In_Contact) Check_Channel_Failure(*this, state_);
  }
  const uint32_t p = Link_Test_Period(ch.GI_Interval);
  if (w.Send_Length > 1 && c.State.load() == State_In_Contact) ch.Check_Countdown = p;
  if (ch.Check_Countdown.load() != 0) return;
  ch.Check_Countdown = p;
  if (w.Send_Length != 0) return;
  Ft12_Link link{ch, Slots, Cot_Length};
  w.Send_Length =
      static_cast<uint32_t>(Build_Short_Frame(link, static_cast<uint8_t>(Link_Function::Test_Link), k, buffer));
  sent_ = true;
}

// False on a stop.
bool comm_IEC_acq::Send_Turn_Frame(uint8_t k) {
  TChannelRec& ch = Channel();
  Iec_Controller_State& s = state_.Ctl[k];
  Slot_Work& w = Slots[k];
  auto& buffer = Send_Buffers[k];
  if (!sent_) return true;
  if (w.Send_Length > 0) {
    Send_Frame(std::span<const uint8_t>(buffer.data(), w.Send_Length), k);
    if (ch.Protocol == TChannelProtocol::Iec_Gprs_B && s.Init_Pending &&
        s.Step == Step_Before(Iec_Request_Step::Link_Reset) && !s.Answer_Ok) {
      // A balanced GPRS station sets its own link up first: give it time.
      for (auto left = Gprs_Balanced_Setup_Wait; left.count() > 0; left -= milliseconds(1000)) {
        if (!Wait(std::min(left, milliseconds(1000)))) return false;
        Channels[Home_Channel()].Alive_Check = 0;
      }
    } else if (ch.Protocol == TChannelProtocol::Iec_Gprs_B || ch.Protocol == TChannelProtocol::Iec_B_Tcp) {
      if (!Wait(milliseconds(10))) return false;
    }
  } else if (Is_104(Controller(k))) {
    // Nothing to ask: the link still sends what it owes the station
    // (acknowledgements, tests, its start) and reads what came.
    if (!Pause_104(milliseconds(10))) return false;
    buffer[0] = 0;
    Send_Frame(std::span<const uint8_t>(buffer.data(), 0), k);
  }
  return true;
}

// The IEC 104 link receives by itself: what came is already handled.
void comm_IEC_acq::Finish_104_Turn(uint8_t k) {
  loop_step_ = Poll_Step::After_Exchange;
  if (!Pause_104(milliseconds(10))) return;
  const uint8_t st = Controller(k).State.load();
  const auto* link = dynamic_cast<const Iec104_Link*>(Transport(Transport_Kind::Iec_104));
  const TChannelProtocol p = Channel().Protocol;
  const bool lost =
      (p == TChannelProtocol::Iec_Tcp_Ip || p == TChannelProtocol::Iec_Gprs_4) && link && !link->Connected();
  if (st == State_Link_Down && lost) {
    // The connection broke: a failure of every station behind it, counted
    // once; the reconnection's calls (the modem's absence) count the next
    // ones.
    if (!state_.Link_Loss_Counted) Check_Link_Failure(*this, state_);
  } else if (st == State_Link_Down) {
    Check_Channel_Failure(*this, state_);
  } else if (st == 9 || st == 10)
    Update_Controller_State(*this, state_);
  state_.Ctl[k].Answer_Ok = 1;
}

void comm_IEC_acq::Step_Receive() {
  const uint8_t k = Current_Controller;
  loop_step_ = Poll_Step::After_Exchange;
  if (k < 1 || k > Max_Controllers) return;
  Iec_Controller_State& s = state_.Ctl[k];
  if (!Wait(milliseconds(8))) return;
  s.Answer_Ok = 0;
  const uint32_t sent_length = Slots[k].Send_Length;
  if (sent_ && Controller(k).Prot_Ver == 102 && sent_length > 0 && sent_length <= Receive_Buffer.size()) {
    // A version-102 device hears its master's frame echoed on the line
    // before its own answer.
    (void)Receive_Frame(std::span<uint8_t>(Receive_Buffer.data(), sent_length), k);
  }
  const Ft12_Answer a = Receive_Ft12_Answer(*this, k, Receive_Buffer);
  switch (a.Status) {
    case Ft12_Status::Ok:
      break;
    case Ft12_Status::No_Answer:
      // Silence is a failure only after a frame of ours: a balanced
      // station that was asked nothing need not speak.
      if (sent_) Check_Channel_Failure(*this, state_);
      return;
    case Ft12_Status::Garbage:
      // Whatever follows a byte that starts no frame is no answer either:
      // the line is emptied both ways.
      Check_Channel_Failure(*this, state_);
      if (!Wait(milliseconds(10))) return;
      Purge(Purge_Both);
      Empty_Gprs_Received();
      return;
    default:
      // Something came but is no whole frame: it counts, asked or not.
      Check_Channel_Failure(*this, state_);
      return;
  }
  const std::span<const uint8_t> frame(Receive_Buffer.data(), a.Length);
  const bool balanced = Is_Balanced(Channel().Protocol);
  // A primary frame on an unbalanced line is no answer to this master.
  const bool primary = (frame[0] == Ft12_Start_Variable && (frame[4] & Ctrl_PRM)) ||
                       (frame[0] == Ft12_Start_Fixed && (frame[1] & Ctrl_PRM));
  if (primary && !balanced) {
    Check_Channel_Failure(*this, state_);
    return;
  }
  s.Answer_Ok = Check_Answer(*this, state_, frame, k) ? 1 : 0;
  if (!s.Answer_Ok) {
    if (Settings.log_level > 1)
      Log("IEC answer of another station or link address rejected, awaited from " +
              Station_Name_At_Link(Channel(), Controller(k)),
          0, 0);
    Empty_Gprs_Received();
    Check_Channel_Failure(*this, state_);
    return;
  }
  if (sent_) Update_Controller_State(*this, state_);
  if (Channel().Protocol == TChannelProtocol::Iec_Gprs_B && !Gprs_Reindex_Pending.load()) {
    // The station's next frame came with this one: it is taken at once,
    // and is no answer to a frame of ours.
    const auto* gprs = dynamic_cast<Gprs_Transport*>(Transport(Transport_Kind::Gprs));
    const int slot = gprs ? gprs->Link_Slot() : -1;
    uint8_t first = 0;
    if (slot >= 0 && Gprs_First_Received(slot, first)) {
      if (first == Ft12_Start_Fixed || first == Ft12_Start_Variable) {
        sent_ = false;
        loop_step_ = Poll_Step::Receive;
      } else {
        Gprs_Clear_Received(slot);
      }
    }
  }
}

// The pauses of a 104 controller's turn end as soon as the station's
// octets wait: a busy line is read at once, a quiet one keeps its pace.
bool comm_IEC_acq::Pause_104(milliseconds d) {
  auto* link = dynamic_cast<Iec104_Link*>(Transport(Transport_Kind::Iec_104));
  return link ? link->Wait_For_Input(d) : Wait(d);
}

// After a rejected answer on a GPRS channel the rest of what came is
// dropped, as a serial line is purged.
void comm_IEC_acq::Empty_Gprs_Received() {
  if (auto* gprs = dynamic_cast<Gprs_Transport*>(Transport(Transport_Kind::Gprs))) gprs->Empty_Received();
}

void comm_IEC_acq::Step_After_Exchange() {
  TChannelRec& ch = Channel();
  if (ch.Delay > 0 && !Wait(milliseconds(ch.Delay))) return;
  const uint8_t k = Current_Controller;
  const bool answered = k >= 1 && k <= Max_Controllers && state_.Ctl[k].Answer_Ok;
  // Only a serial line is purged; a network link keeps what the station
  // sends on its own.
  if (Serial_Channel() && ch.Protocol != TChannelProtocol::Iec_Bal_D) {
    if (!answered) {
      Purge(platform::Purge_Rx_Clear | platform::Purge_Tx_Clear);
      if (!Wait(milliseconds(1000))) return;
      Purge(Purge_Both);
      if (!Wait(milliseconds(16))) return;
    } else {
      Purge(Purge_Both);
    }
  }
  if (state_.Stay_Turns > 0) --state_.Stay_Turns;
  // A running parameter transfer keeps the line on its controller (an IEC
  // 104 link carries the transfer without polls).
  const bool transfer_holds = ch.Mailbox_Timeout.load() > 0 && Current_Controller == state_.Transfer_Controller &&
                              !Is_104_Channel();
  if (state_.Command_Stage == 0 && state_.Stay_Turns == 0 && ch.Command_Busy.load() == 0 && !transfer_holds) {
    if (!Is_Balanced(ch.Protocol)) Current_Controller = Next_Controller_To_Poll(Current_Controller);
  } else if (state_.Command_Stage != 0 && state_.Command_Controller != 0) {
    Current_Controller = state_.Command_Controller;
  }
  loop_step_ = Poll_Step::Check_Controller;
}

std::function<std::unique_ptr<Channel_Transport>(Transport_Kind, Channel_Thread&)> Iec_Master_Transports() {
  return [](Transport_Kind kind, Channel_Thread& thread) -> std::unique_ptr<Channel_Transport> {
    switch (kind) {
      case Transport_Kind::Tcp_101:
        return std::make_unique<Tcp_Client_Transport>(thread, Iec101_Tcp_Rules());
      case Transport_Kind::Gprs:
        return std::make_unique<Gprs_Transport>(thread);
      case Transport_Kind::Iec_104: {
        auto* iec = dynamic_cast<comm_IEC_acq*>(&thread);
        if (!iec) return nullptr;
        return std::make_unique<Iec104_Link>(thread, [iec](const Asdu& asdu) { iec->Take_104_Asdu(asdu); });
      }
      default:
        return nullptr;
    }
  };
}

}  // namespace conc
