#include "concentrator/iec_master/iec104_link.h"

#include <algorithm>
#include <string>
#include <utility>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/channels/gprs_clients.h"
#include "concentrator/channels/gprs_transport.h"
#include "concentrator/channels/tcp_client_transport.h"
#include "concentrator/codecs/iec/ft12_frames.h"
#include "concentrator/iec_master/redundancy_group.h"
#include "concentrator/settings/log_files.h"
#include "platform/clock.h"

namespace conc {

namespace {

using std::chrono::milliseconds;

// A receive check takes every APDU already received, read as it is there
// and acknowledged as it goes, so that a station's burst is not read one
// APDU per loop pass. A station that never stops sending still lets the
// loop's own requests out after this many reads of the parse buffer.
constexpr int Max_Reads_Per_Check = 32;

constexpr milliseconds First_Octets_Wait{10};
// How long after its link opens a waiting member of a redundant group
// sends its first test.
constexpr std::chrono::seconds First_Test_Wait{5};
constexpr milliseconds Answer_Look{10};

}  // namespace

Iec104_Link::Iec104_Link(Channel_Thread& thread, Iec104_Asdu_Sink sink)
    : thread_(thread), sink_(std::move(sink)) {
  if (!Gprs()) tcp_ = std::make_unique<Tcp_Client_Transport>(thread_, Iec104_Tcp_Rules());
}

Iec104_Link::~Iec104_Link() = default;

bool Iec104_Link::Gprs() const { return thread_.Channel().Protocol == TChannelProtocol::Iec_Gprs_4; }

Gprs_Transport* Iec104_Link::Gprs_Link() const {
  return dynamic_cast<Gprs_Transport*>(thread_.Transport(Transport_Kind::Gprs));
}

void Iec104_Link::Cancel() {
  if (tcp_) tcp_->Cancel();
}

bool Iec104_Link::Connected() const {
  if (Gprs()) {
    const Gprs_Transport* g = Gprs_Link();
    return g && g->Link_Up();
  }
  return tcp_ && tcp_->Connected();
}

void Iec104_Link::Reset_Flags() {
  state_.Confirmed(U_Function::Startdt_Con);
  state_.Step(Iec104_Link_Event::Reset);
  state_.Pending = 0;
  Restart_Ack_Wait();
  // t3 starts again; a waiting member of a redundant group keeps its time
  // (its link is tested meanwhile).
  if (!Standby()) Restart_Idle();
}

void Iec104_Link::Open() {
  timers_ = Iec104_Timer_Set(thread_.Channel().Timer_Set_104);
  opened_ = true;
  // A waiting member of a redundant group is tested 5 s after its link
  // opens, the working one t3 after it is connected.
  const auto t3 = std::chrono::seconds(timers_.test_message_period_104);
  heard_at_ = Now() - (Standby() ? std::max(t3 - First_Test_Wait, std::chrono::seconds(0)) : std::chrono::seconds(0));
  if (!Gprs()) Connect_104();
}

std::chrono::steady_clock::time_point Iec104_Link::Now() { return platform::Current_Clock().Now_Steady(); }

bool Iec104_Link::Standby() const { return Channels[thread_.Home_Channel()].Standby.load() != 0; }

void Iec104_Link::Restart_Idle() { heard_at_ = Now(); }

bool Iec104_Link::Idle_Past(uint32_t seconds) const { return Now() - heard_at_ > std::chrono::seconds(seconds); }

void Iec104_Link::Restart_Ack_Wait() { state_.Acknowledged_At = Now(); }

bool Iec104_Link::Ack_Wait_Past(uint32_t seconds) const {
  return Now() - state_.Acknowledged_At > std::chrono::seconds(seconds);
}

void Iec104_Link::Set_All_States(uint8_t state) {
  TChannelRec& ch = thread_.Channel();
  for (uint8_t k = 1; k <= Max_Controllers; ++k)
    if (ch.Controllers[k].In_Use) ch.Controllers[k].State = state;
}

void Iec104_Link::Link_Down_States(bool also_unknown) {
  const uint8_t k = thread_.Current_Controller;
  if (k < 1 || k > Max_Controllers) return;
  const uint8_t st = thread_.Controller(k).State.load();
  if (st == State_In_Contact || (also_unknown && st == State_Not_Yet_In_Contact)) Set_All_States(State_Link_Down);
}

void Iec104_Link::Start_Unconfirmed() {
  // A station that takes the connection but not the start of data
  // transfer (its program hangs) answers nothing: its controllers that
  // wait for the start (or for their first contact) count their turns as
  // failed exchanges from now, as those of a lost link do.
  TChannelRec& ch = thread_.Channel();
  bool any = false;
  for (uint8_t k = 1; k <= Max_Controllers; ++k) {
    TControllerRec& c = ch.Controllers[k];
    const uint8_t st = c.State.load();
    if (!c.In_Use || (st != State_Connecting && st != State_Not_Yet_In_Contact)) continue;
    c.State = State_Link_Down;
    any = true;
  }
  if (any)
    thread_.Log(Connection_Name() + " stands, but the station does not confirm the start of data transfer", 0, 0);
}

std::string Iec104_Link::Connection_Name() {
  const TChannelRec& ch = thread_.Channel();
  return "IEC 104 connection to " + ch.Phone.str() + ":" + std::to_string(ch.Port == 0 ? 2404 : ch.Port) +
         " (channel " + std::to_string(ch.Number) + ")";
}

bool Iec104_Link::Asks_For_Start() const {
  return Is_Active.load() != 0 && !Standby() && state_.Phase != Iec104_Link_Phase::Closing;
}

void Iec104_Link::Supervise_Start(bool receive_check) {
  if (thread_.Channel().Started_104.load() != 0 || !Awaits_Start(state_.Phase)) {
    state_.Startdt_Wait_Count = 0;
    return;
  }
  if (receive_check) ++state_.Startdt_Wait_Count;
  const Iec104_Start_Wait verdict =
      Start_Wait_Verdict(Now() - start_sent_at_, state_.Startdt_Wait_Count, timers_.test_answer_timeout_104);
  if (verdict == Iec104_Start_Wait::Running) return;
  // A waiting member of a group, or a Standby concentrator, holds no
  // station to a start: its controllers are not this link's to mark.
  if (Asks_For_Start()) Start_Unconfirmed();
  if (verdict != Iec104_Start_Wait::Given_Up) return;
  // Unconfirmed for too long: the next send procedure asks again.
  state_.Step(Iec104_Link_Event::Start_Given_Up);
  state_.Startdt_Wait_Count = 0;
  if (Gprs() && !thread_.Terminated())
    if (Gprs_Transport* g = Gprs_Link()) g->Gprs_Disconnect();
}

void Iec104_Link::Begin_Connection() {
  // A new connection's station has its start to say.
  quiet_checks_ = 0;
  octets_waiting_ = false;
  read_dry_ = false;
  closed_read_.reset();
  state_.V_R = 0;
  state_.V_S = 0;
  state_.Ack_V_R = 0;
  state_.Taken_V_R = 0;
  state_.Pending = 0;
  Restart_Ack_Wait();
  thread_.Channel().Started_104 = 0;
}

void Iec104_Link::Modem_Link_Lost() {
  if (!Gprs()) return;
  Begin_Connection();
  Link_Down_States();
}

void Iec104_Link::Connect_104() {
  TChannelRec& ch = thread_.Channel();
  thread_.Port_Open = 0;
  if (!tcp_) return;
  tcp_->Drop();
  Begin_Connection();
  bool connected = false;
  if (Is_Active.load() != 0 && ch.Controllers[1].In_Use) {
    platform::Tcp_Error error;
    if (tcp_->Connect(error)) {
      connected = thread_.Wait(milliseconds(100));
      // A station that takes one client only accepts and closes at once:
      // the connection does not stand.
      if (connected && tcp_->Peer_Closed(error)) {
        thread_.Log(Connection_Name() + " closed by the station as soon as it stood (" + error.Message +
                        "): it takes another client, or none",
                    0, 0);
        tcp_->Drop();
        connected = false;
      } else if (connected) {
        connected = thread_.Wait(milliseconds(100));
        if (!connected) thread_.Log(Connection_Name() + " given up as it was made: the channel stops", 0, 0);
      } else {
        thread_.Log(Connection_Name() + " given up as it was made: the channel stops", 0, 0);
      }
      if (connected) {
        thread_.Port_Open = 1;
        const uint8_t home = thread_.Home_Channel();
        if (Channels[home].Partner != 0) Take_Group_Role(home);
      } else {
        tcp_->Drop();
      }
    } else if (error.Code == platform::Tcp_Bad_Address) {
      // Said once by the connection ("IEC 104 station address cannot be called: ...").
    } else if (error.Code == platform::Tcp_Cancelled) {
      thread_.Log(Connection_Name() + " given up while it was being made: the channel stops", 0, 0);
    } else if (Settings.log_level > 1) {
      thread_.Log(Connection_Name() + " failed: " + error.Message, 0, 0);
    }
  }
  if (!Standby()) Restart_Idle();
  if (!connected) {
    const uint8_t k = thread_.Current_Controller;
    const uint8_t st = k >= 1 && k <= Max_Controllers ? thread_.Controller(k).State.load() : State_Not_Yet_In_Contact;
    if (st == State_In_Contact || st == State_Not_Yet_In_Contact) {
      Status_Marks& marks = *thread_.Services().Marks;
      marks.Set_Status_Object(ch.Status_Object, 1);
      for (uint8_t j = 1; j <= Max_Controllers; ++j) {
        TControllerRec& c = ch.Controllers[j];
        const uint8_t s = c.State.load();
        if (!c.In_Use || (s != State_In_Contact && s != State_Not_Yet_In_Contact)) continue;
        marks.Set_Status_Object(c.Status_Object, 1);
        c.State = State_Link_Down;
      }
    }
  }
}

void Iec104_Link::Drop_Connection() {
  if (tcp_) tcp_->Drop();
  state_.Pending = 0;
}

void Iec104_Link::Stop_Working() {
  if (Connected() && thread_.Channel().Started_104.load() != 0) state_.Step(Iec104_Link_Event::Close_Asked);
}

void Iec104_Link::Acknowledge_Taken() {
  if (!Connected() || state_.Taken_V_R == state_.Ack_V_R) return;
  const auto apdu = Build_S_Frame(state_.Taken_V_R);
  const uint8_t k = thread_.Current_Controller;
  bool sent = false;
  if (Gprs() && thread_.Terminated()) {
    // A stopping thread may not wait for the GUI thread, which writes to
    // the modem and may be the one waiting for this thread to end: the
    // acknowledgement is left for it to send.
    Gprs_Transport* g = Gprs_Link();
    sent = g && g->Leave_Final_Frame(apdu, k >= 1 && k <= Max_Controllers ? k : 1);
  } else {
    sent = Send_To_Socket(apdu, false, false);
  }
  if (sent) state_.Ack_V_R = state_.Taken_V_R;
}

void Iec104_Link::Close() {
  if (!Gprs() && Settings.log_level > 1) thread_.Log(Connection_Name() + " closed by the concentrator", 0, 0);
  // What the image took is acknowledged before the link goes (a stop of
  // the program too, whose read side is shut already): the station sends
  // what it holds unacknowledged again on its next connection, and the
  // next run would pass those events on a second time. What comes from
  // here on is not taken, and so not acknowledged either.
  Acknowledge_Taken();
  // The modem's connection is the server's; it is closed (STOPDT first)
  // only while the thread goes on, never by a stopping one.
  if (Gprs() && (thread_.Terminated() || !Connected())) return;
  state_.Step(Iec104_Link_Event::Close_Asked);
  const uint8_t k = thread_.Current_Controller;
  Send({}, k >= 1 && k <= Max_Controllers ? k : 1);
  if (!Gprs()) {
    thread_.Wait(milliseconds(300));
    if (tcp_) tcp_->Drop();
    thread_.Wait(milliseconds(300));
  }
  opened_ = false;
}

// ------------------------------------------------------------ sending

bool Iec104_Link::Send_To_Socket(std::span<const uint8_t> apdu, bool acknowledges, bool look_for_answer) {
  TChannelRec& ch = thread_.Channel();
  const uint8_t k = thread_.Current_Controller;
  if (k >= 1 && k <= Max_Controllers) thread_.Controller(k).Sent_Count += 1.0f;
  size_t written = 0;
  if (Gprs()) {
    Gprs_Transport* g = Gprs_Link();
    if (!g || !g->Link_Up()) return false;
    if (!g->Send(apdu, k)) {
      if (k >= 1 && k <= Max_Controllers && thread_.Controller(k).State.load() == State_In_Contact)
        Set_All_States(State_Link_Down);
      return false;
    }
    written = apdu.size();
  } else {
    if (!tcp_ || !tcp_->Connected()) {
      ch.Started_104 = 0;
      Link_Down_States();
      return false;
    }
    platform::Tcp_Error error;
    written = tcp_->Write(apdu, error);
    thread_.Dump_Frame(apdu.first(written), 'S', k);
    if (written != apdu.size() && error.Code != platform::Tcp_Cancelled) {
      ch.Started_104 = 0;
      if (Settings.log_level > 1)
        thread_.Log(Connection_Name() + ": a frame could not be sent (" + error.Message + "); the connection is closed",
                    0, 0);
      tcp_->Drop();
      Link_Down_States();
      return false;
    }
    if (look_for_answer) tcp_->Wait_For_Data(Answer_Look);
  }
  if (written < apdu.size()) {
    ch.Started_104 = 0;
    Link_Down_States(false);
    return false;
  }
  if (acknowledges) state_.Ack_V_R = state_.V_R;
  return true;
}

bool Iec104_Link::Send_104_I_Frame(std::span<const uint8_t> asdu) {
  const auto request = Asdu::Of(asdu);
  std::array<uint8_t, Apdu_Max_Length + 2> apdu{};
  const size_t length = request ? Wrap_In_I_Frame(*request, state_.V_S, state_.V_R, apdu) : 0;
  if (length == 0) {
    thread_.Log(Connection_Name() + ": a request longer than an APDU can hold was dropped", 0, 0);
    return false;
  }
  if (!Send_To_Socket(std::span<const uint8_t>(apdu.data(), length), true)) return false;
  state_.V_S = Next_Sequence(state_.V_S);
  return true;
}

bool Iec104_Link::Send_104_S_Frame(bool look_for_answer) {
  Restart_Ack_Wait();
  const auto apdu = Build_S_Frame(state_.V_R);
  return Send_To_Socket(apdu, true, look_for_answer);
}

bool Iec104_Link::Acknowledgement_Due() const {
  const uint16_t w = timers_.max_message_count_difference_104;
  return state_.V_R >= state_.Ack_V_R + w || state_.V_R < state_.Ack_V_R;
}

bool Iec104_Link::Send_104_U_Frame(U_Function function) {
  const auto apdu = Build_U_Frame(function);
  // The wait for a start's confirmation runs from the moment it goes out,
  // not from after the write's look for an answer, which the
  // confirmation may already end.
  const auto sent_at = Now();
  const bool ok = Send_To_Socket(apdu, false);
  if (ok && function == U_Function::Startdt_Act) {
    start_sent_at_ = sent_at;
    state_.Startdt_Wait_Count = 0;
    state_.Step(Iec104_Link_Event::Startdt_Sent);
  }
  return ok;
}

void Iec104_Link::Close_Connection(std::string_view log_text) {
  if (Gprs()) {
    if (!thread_.Terminated())
      if (Gprs_Transport* g = Gprs_Link()) g->Gprs_Disconnect();
    return;
  }
  if (Settings.log_level > 1) thread_.Log(Connection_Name() + std::string(log_text), 0, 0);
  if (tcp_) tcp_->Drop();
}

bool Iec104_Link::Send(std::span<const uint8_t> frame, uint8_t /*slot*/) {
  TChannelRec& ch = thread_.Channel();
  const bool standby = Channels[thread_.Home_Channel()].Standby.load() != 0;
  const bool active = Is_Active.load() != 0;
  Check_104_Receive();
  // On a balanced line the master also builds its link-layer frames (E5,
  // a fixed frame) for this slot: IEC 104 has no link layer, and only a
  // request's ASDU goes out as an I-frame.
  const bool link_layer_frame = frame.size() == 1 || (!frame.empty() && frame[0] == Ft12_Start_Fixed);
  const bool user_data = !frame.empty() && !link_layer_frame;

  const auto closing = [this] { return state_.Phase == Iec104_Link_Phase::Closing; };

  if (state_.Owes(U_Function::Testfr_Con) && !closing()) {
    Send_104_U_Frame(U_Function::Testfr_Con);
    state_.Confirmed(U_Function::Testfr_Con);
    if (!user_data) return true;
  }
  if (state_.Owes(U_Function::Startdt_Con)) {
    state_.Confirmed(U_Function::Startdt_Con);
    Send_104_U_Frame(U_Function::Startdt_Con);
    if (!user_data) return true;
  }
  if (ch.Started_104.load() == 0 && Asks_For_Start()) {
    // Nothing else goes out until the station confirms the start.
    thread_.Wait(milliseconds(100));
    Restart_Idle();
    Restart_Ack_Wait();
    if (!Awaits_Start(state_.Phase))
      Send_104_U_Frame(U_Function::Startdt_Act);
    else
      Supervise_Start(false);
    thread_.Wait(milliseconds(20));
    return false;
  }
  if (Awaits_Test(state_.Phase) && Idle_Past(timers_.test_answer_timeout_104)) {
    thread_.Log(Connection_Name() + ": the station did not answer the link test within " +
                    std::to_string(timers_.test_answer_timeout_104) +
                    " s (test_answer_timeout_104); the connection is closed",
                0, 0);
    state_.Step(Iec104_Link_Event::Close_Asked);
  }
  if (closing()) {
    Send_104_U_Frame(U_Function::Stopdt_Act);
    thread_.Wait(milliseconds(200));
    Check_104_Receive();
    Close_Connection(" closed after the concentrator's STOPDT act");
    state_.Step(Iec104_Link_Event::Closed);
    Link_Down_States();
    return false;
  }
  if (state_.Owes(U_Function::Stopdt_Con)) {
    Send_104_U_Frame(U_Function::Stopdt_Con);
    state_.Confirmed(U_Function::Stopdt_Con);
    ch.Started_104 = 0;
    Close_Connection(" closed after the station's STOPDT act was confirmed");
    Link_Down_States();
    return false;
  }
  const bool may_send_data = user_data && active && !standby;
  if (user_data && !Idle_Past(timers_.test_message_period_104)) return may_send_data && Send_104_I_Frame(frame);

  // No request, or a link idle longer than t3: acknowledge or test it.
  if (Acknowledgement_Due()) {
    Send_104_S_Frame();
  } else if (Ack_Wait_Past(timers_.max_time_before_104_s_format_answer)) {
    // t2 ran out: what came since the last acknowledgement is confirmed.
    if (state_.V_R != state_.Ack_V_R) Send_104_S_Frame();
    Restart_Ack_Wait();
  } else if (Idle_Past(timers_.test_message_period_104)) {
    state_.Step(Iec104_Link_Event::Testfr_Sent);
    Send_104_U_Frame(U_Function::Testfr_Act);
    Restart_Idle();
  }
  // The request was built and recorded as sent (an interrogation, a
  // command stage, a clock synchronisation): it goes out too, or it would
  // be lost for good.
  return may_send_data && Send_104_I_Frame(frame);
}

// ------------------------------------------------------------ receiving

void Iec104_Link::Socket_Error(std::string_view log_text, std::string_view message) {
  TChannelRec& ch = thread_.Channel();
  ch.Started_104 = 0;
  if (Settings.log_level > 1) thread_.Log(Connection_Name() + std::string(log_text) + std::string(message), 0, 0);
  if (tcp_) tcp_->Drop();
  state_.Pending = 0;
  Link_Down_States();
}

int Iec104_Link::Read_Octets(std::span<uint8_t> into, std::chrono::milliseconds wait, std::string& message) {
  if (into.empty()) return 0;
  if (source_) return source_->Read(into, wait, message);
  if (Gprs()) {
    Gprs_Transport* g = Gprs_Link();
    if (!g) return 0;
    const Receive_Result r = g->Receive(into, thread_.Current_Controller);
    return r.Ok ? static_cast<int>(into.size()) : 0;
  }
  if (!tcp_ || !tcp_->Connected()) return 0;
  if (closed_read_) {
    message = closed_read_->Error.Message;
    closed_read_.reset();
    return -1;
  }
  // What is there already is read without a poll: only an empty socket is
  // waited on.
  platform::Tcp_Read r = tcp_->Read(into);
  if (r.Count == 0 && !r.Closed) {
    if (wait.count() == 0 || tcp_->Wait_For_Data(wait) != platform::Tcp_Wait::Data) return 0;
    r = tcp_->Read(into);
  }
  if (r.Closed) {
    message = r.Error.Message;
    return -1;
  }
  return static_cast<int>(r.Count);
}

bool Iec104_Link::More_Waiting() {
  if (source_) return source_->More_Waiting();
  if (Gprs()) {
    const Gprs_Transport* g = Gprs_Link();
    const int slot = g ? g->Link_Slot() : -1;
    return slot >= 0 && Gprs_Received_Count(slot) > 0;
  }
  return tcp_ && tcp_->Wait_For_Data(milliseconds(0)) == platform::Tcp_Wait::Data;
}

bool Iec104_Link::Readable() const { return source_ || Gprs() || (tcp_ && tcp_->Connected()); }

bool Iec104_Link::Plain_Tcp() const { return !source_ && !Gprs() && tcp_ && tcp_->Connected(); }

bool Iec104_Link::Quiet() const { return quiet_checks_ >= Quiet_Checks; }

bool Iec104_Link::Wait_For_Input(std::chrono::milliseconds d) {
  if (!Plain_Tcp()) {
    if (More_Waiting()) return !thread_.Terminated();
    return thread_.Wait(d);
  }
  if (octets_waiting_) {
    // The last wait read them: the receive check takes them.
    octets_waiting_ = false;
    return !thread_.Terminated();
  }
  if (Quiet()) d = std::max(d, Quiet_Pause);
  // The wait is the read (one call per frame, not a poll and a read): the
  // octets that end it go into the parse buffer for the receive check.
  auto& buf = state_.Parse_Buffer;
  const size_t room = Read_Size();
  if (room == 0) {
    octets_waiting_ = true;
    return !thread_.Terminated();
  }
  const platform::Tcp_Read r = tcp_->Read_Within(std::span<uint8_t>(buf.data() + state_.Pending, room), thread_.Scaled(d));
  if (r.Error.Code == platform::Tcp_Cancelled) return false;
  if (r.Count > 0) {
    state_.Pending = static_cast<uint16_t>(state_.Pending + r.Count);
    quiet_checks_ = 0;
    read_dry_ = r.Count < room;
    octets_waiting_ = true;
  } else if (r.Closed) {
    closed_read_ = r;
    octets_waiting_ = true;
  }
  return !thread_.Terminated();
}

void Iec104_Link::Check_104_Receive() {
  octets_waiting_ = false;
  const bool read_dry = std::exchange(read_dry_, false);
  if (!Readable()) return;
  const uint8_t k = thread_.Current_Controller;
  if (k < 1 || k > Max_Controllers || !Is_104(thread_.Controller(k))) return;
  Supervise_Start(true);

  auto& buf = state_.Parse_Buffer;
  uint16_t& pending = state_.Pending;
  const milliseconds rest_wait(timers_.ip_timeout_104);
  std::string message;
  // The values of every APDU read here are stored together, in one hold of
  // the image, when the check ends (or before it waits for more).
  const Value_Burst burst(thread_.Values());
  for (int reads = 0;; ++reads) {
    Take_Whole_Apdus();
    if (!Readable() || reads == Max_Reads_Per_Check) return;
    // The wait before read the socket dry just now: asking again finds
    // nothing, and waiting here would only delay the turn.
    if (reads == 0 && read_dry && state_.Pending == 0) return;
    // The rest of an APDU may take the stream time-out to come; a quiet
    // line is given its short wait once; after that only what is already
    // there is read.
    // A quiet line's turn waits in its pauses, which end on the octets.
    const milliseconds first_wait = Plain_Tcp() && Quiet() ? milliseconds(0) : First_Octets_Wait;
    const milliseconds wait = pending > 0 ? rest_wait : reads == 0 ? first_wait : milliseconds(0);
    if (wait.count() > 0) thread_.Values().Flush();
    const int n = Read_Octets(std::span<uint8_t>(buf.data() + pending, Read_Size()), wait, message);
    if (n > 0)
      quiet_checks_ = 0;
    else if (reads == 0 && quiet_checks_ < Quiet_Checks)
      ++quiet_checks_;
    if (n < 0) {
      const char* text = pending == 0 ? " lost between frames: " : " lost inside a frame: ";
      return Socket_Error(text, message);
    }
    if (n == 0) return;  // a partial APDU is kept for the next check
    // A socket that gave less than was asked had nothing more just now:
    // asking again costs a call and finds nothing; the next check reads
    // what comes meanwhile.
    const bool drained = tcp_ && !source_ && !Gprs() && static_cast<size_t>(n) < Read_Size();
    pending = static_cast<uint16_t>(pending + n);
    if (drained) {
      Take_Whole_Apdus();
      if (state_.Pending == 0 || !Readable()) return;
    }
  }
}

size_t Iec104_Link::Read_Size() const {
  const auto& buf = state_.Parse_Buffer;
  const size_t pending = state_.Pending;
  // A modem's connection hands over exactly what is asked for: the APCI,
  // then the rest of the APDU. Others take what is there.
  if (!source_ && Gprs()) return pending < Apci_Length ? Apci_Length - pending : size_t{buf[1]} + 2 - pending;
  return buf.size() - pending;
}

void Iec104_Link::Take_Whole_Apdus() {
  auto& buf = state_.Parse_Buffer;
  const size_t end = state_.Pending;
  size_t at = 0;
  bool garbage = false;
  while (at < end) {
    // Octets before a 68 belong to no APDU, and a 68 whose length no APDU
    // can have starts none.
    if (buf[at] != Apci_Start || (end - at >= 2 && buf[at + 1] < 4)) {
      garbage = true;
      ++at;
      continue;
    }
    if (end - at < 2 || end - at < size_t{buf[at + 1]} + 2) break;
    const size_t total = size_t{buf[at + 1]} + 2;
    const std::span<const uint8_t> apdu(buf.data() + at, total);
    at += total;
    thread_.Dump_Frame(apdu, 'R', thread_.Current_Controller);
    Handle_Apdu(apdu);
    if (!Readable()) at = end;  // what came after a close is not read
  }
  if (garbage && at == end && Gprs())
    if (const Gprs_Transport* g = Gprs_Link(); g && g->Link_Slot() >= 0) Gprs_Clear_Received(g->Link_Slot());
  std::copy(buf.begin() + static_cast<long>(at), buf.begin() + static_cast<long>(end), buf.begin());
  state_.Pending = static_cast<uint16_t>(end - at);
}

void Iec104_Link::Handle_Apdu(std::span<const uint8_t> apdu) {
  TChannelRec& ch = thread_.Channel();
  const uint8_t length = apdu[1];
  const auto c = Decode_Control(apdu.subspan(2, 4));
  if (!c) return;
  // t3 runs from the last frame received, of any format: a station that
  // streams I-frames is not idle.
  Restart_Idle();
  if (c->Format == Apci_Format::I) {
    state_.Last_N_S = c->Send_Seq;
    if (c->Send_Seq != state_.V_R) {
      thread_.Log(Connection_Name() + ": the station's I-frame has send sequence number " +
                      std::to_string(c->Send_Seq) + " where " + std::to_string(state_.V_R) +
                      " was due; the connection is closed",
                  0, 0);
      state_.Step(Iec104_Link_Event::Close_Asked);
    }
    state_.V_R = Next_Sequence(state_.V_R);
    if (state_.Phase != Iec104_Link_Phase::Closing) state_.Taken_V_R = state_.V_R;
    // Acknowledged as they come, so that the station's window never
    // closes on a burst.
    if (Acknowledgement_Due() && ch.Started_104.load() != 0 && state_.Phase != Iec104_Link_Phase::Closing)
      Send_104_S_Frame(false);
  }
  if (c->Format != Apci_Format::U) {
    state_.Last_N_R = c->Receive_Seq;
    if (Acknowledges_Unsent(c->Receive_Seq, state_.V_S)) {
      thread_.Log(Connection_Name() + ": the station acknowledges frames up to " + std::to_string(c->Receive_Seq) +
                      ", more than the " + std::to_string(state_.V_S) + " sent; the connection is closed",
                  0, 0);
      state_.Step(Iec104_Link_Event::Close_Asked);
    }
  }
  if (length == 4) {
    if (c->Format == Apci_Format::U) Handle_U(c->U_Octet);
    return;
  }
  if (c->Format != Apci_Format::I || state_.Phase == Iec104_Link_Phase::Closing || !sink_) return;
  if (const auto asdu = Asdu::Of(apdu.subspan(Apci_Length))) sink_(*asdu);
}

void Iec104_Link::Handle_U(uint8_t control) {
  TChannelRec& ch = thread_.Channel();
  switch (control) {
    case U_Octet(U_Function::Startdt_Act):
      state_.Owe(U_Function::Startdt_Con);
      break;
    case U_Octet(U_Function::Startdt_Con):
      ch.Started_104 = 1;
      state_.Step(Iec104_Link_Event::Startdt_Confirmed);
      for (uint8_t k = 1; k <= Max_Controllers; ++k) {
        TControllerRec& c = ch.Controllers[k];
        if (c.In_Use) c.State = c.State.load() == State_Not_Yet_In_Contact ? 10 : 9;
      }
      break;
    case U_Octet(U_Function::Stopdt_Act):
      state_.Owe(U_Function::Stopdt_Con);
      break;
    case U_Octet(U_Function::Stopdt_Con):
      if (ch.Started_104.load() == 0) break;
      ch.Started_104 = 0;
      if (!Gprs()) {
        if (Settings.log_level > 1)
          thread_.Log(Connection_Name() + " closed after the station confirmed the end of data transfer", 0, 0);
        if (tcp_) tcp_->Drop();
      }
      Set_All_States(State_Link_Down);
      break;
    case U_Octet(U_Function::Testfr_Act):
      state_.Owe(U_Function::Testfr_Con);
      Set_All_States(9);
      break;
    case U_Octet(U_Function::Testfr_Con):
      state_.Step(Iec104_Link_Event::Testfr_Confirmed);
      Set_All_States(9);
      break;
    default:
      break;
  }
}

}  // namespace conc
