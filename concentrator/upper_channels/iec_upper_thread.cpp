#include "concentrator/upper_channels/iec_upper_thread.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "concentrator/channels/comm_errors.h"
#include "concentrator/channels/serial_transport.h"
#include "concentrator/channels/write_pause.h"
#include "concentrator/codecs/iec/ft12_frames.h"
#include "concentrator/image/event_ring_signal.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "platform/serial_port_names.h"

namespace conc {

using std::chrono::milliseconds;

namespace {

// Written three times while the port is opened, as the control centres'
// line equipment has always seen it.
constexpr std::string_view Greeting = "Start ";

bool Is_Serial_101(const TUpperChannelRec& u) {
  return u.Protocol != TUpperProtocol::Iec_Tcp_Ip && u.Prot_Ver != 104 && u.Port <= 100;
}

// Answers built and not yet sent on 104; a client that keeps asking
// without acknowledging is closed before they pile up.
constexpr size_t Max_Waiting_Answers = 1000;
// The longest wait of a started 104 connection; a queued change, input and
// the connection's time-outs wake it earlier.
constexpr milliseconds Iec104_Poll{1000};
// The log line of a connection this end closes: its control centre broke
// the protocol or left an I-frame unacknowledged too long (the connection
// said how before), or let too many answers pile up.
constexpr std::string_view Close_Client_Text = "IEC 104 server closes the control centre's connection";

}  // namespace

uint32_t Upper_Failure_Threshold(uint8_t baud_index) {
  const size_t i = baud_index >= 1 && baud_index <= Speed_Count ? baud_index : 1;
  const uint32_t per_read = std::max<uint32_t>(
      1, 5u * Comm_Timeouts_Table.Read_Total_Multiplier[i] + Comm_Timeouts_Table.Read_Total_Constant[i]);
  return std::max<uint32_t>(1, 8000 / per_read);
}

comm_IEC_retr::comm_IEC_retr(uint8_t channel, Iec_Upper_Services services)
    : channel_(channel), services_(std::move(services)) {}

comm_IEC_retr::~comm_IEC_retr() { Stop(); }

void comm_IEC_retr::Start() {
  running_ = true;
  thread_ = std::jthread([this](std::stop_token) { Execute(stop_.get_token()); });
}

void comm_IEC_retr::Stop() {
  Request_Stop();
  if (thread_.joinable()) thread_.join();
}

void comm_IEC_retr::Request_Stop() {
  stop_.request_stop();
  cancelled_ = true;
  {
    // A read holds the line's lock while it waits: one that does not
    // return must not hold the stop too. The thread cancels the line
    // itself when its call returns (`cancelled_`).
    std::unique_lock lock(line_mutex_, std::try_to_lock);
    if (lock.owns_lock() && line_) line_->Cancel();
  }
  delay_.Signal();
}

milliseconds comm_IEC_retr::Scaled(milliseconds d) const {
  return milliseconds(static_cast<int64_t>(static_cast<double>(d.count()) * services_.Wait_Scale));
}

bool comm_IEC_retr::Wait(milliseconds d) { return delay_.Wait(stop_.get_token(), Scaled(d)); }

void comm_IEC_retr::Log(std::string_view text, int32_t a, int32_t b) {
  if (Settings.log_level == 0 || stop_.stop_requested() || !services_.Log) return;
  services_.Log(text, a, b);
}

std::string comm_IEC_retr::Of_Channel(std::string_view text) const {
  return std::string(text) + "; upper channel " + std::to_string(Upper_Channels[channel_].Number);
}

void comm_IEC_retr::Deliver_Then_Stop(std::chrono::steady_clock::time_point by) {
  deliver_by_ = by.time_since_epoch().count();
  delivering_ = true;
  delay_.Signal();
  input_delay_.Signal();
}

void comm_IEC_retr::Execute(std::stop_token) {
  reopened_ = reopening_ = false;
  Open_Port();
  Main_Loop();
  if (delivering_.load() && !stop_.stop_requested()) Keep_Undelivered();
  Log_Commands_Left_Open();
  Channel_Terminated();
  running_ = false;
}

Iec104_Kept_Asdus& comm_IEC_retr::Kept_Store() {
  return services_.Server ? services_.Server->Kept_Asdus(Upper_Group_Of(channel_)) : own_kept_;
}

bool comm_IEC_retr::Sending() const {
  if (mode_ == 2)
    return client_ != 0 && link104_ && link104_->Started() && Upper_Channels[channel_].Transfer_Stopped.load() == 0;
  return mode_ == 1 && usable_ && link_state_.load() == Upper_Link_Good;
}

bool comm_IEC_retr::Group_Member_Sends() const {
  const uint8_t group = Upper_Group_Of(channel_);
  for (uint8_t c = 1; c <= Max_Upper_Channels; ++c) {
    const TUpperChannelRec& u = Upper_Channels[c];
    if (c != channel_ && u.In_Use != 0 && Upper_Group_Of(c) == group && u.Transfer_Started.load() != 0 &&
        u.Transfer_Stopped.load() == 0)
      return true;
  }
  return false;
}

bool comm_IEC_retr::Delivered() {
  const auto now = platform::Current_Clock().Now_Steady();
  if (!delivery_begun_) {
    delivery_begun_ = true;
    acknowledged_before_ = mode_ == 2 ? link104_->Acknowledged_Asdus() : session_ ? session_->Confirmed_Asdus() : 0;
    acknowledged_objects_before_ =
        mode_ == 2 ? link104_->Acknowledged_Objects() : session_ ? session_->Confirmed_Objects() : 0;
  }
  const auto by = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(deliver_by_.load()));
  if (now >= by) return true;
  // Standby: the partner concentrator's channels send.
  if (!Is_Active.load()) return true;
  if (Sending()) {
    if (mode_ == 2) {
      // Nothing new goes out in the last t1 before the end, so that a
      // control centre at its pace acknowledges everything it got: what
      // it has not acknowledged then it would get again after the start.
      if (now + link104_->T1() >= by) link104_->Hold_New_Frames();
      if (link104_->Holding()) return link104_->Unacknowledged() == 0;
    }
    if (Kept_Store().Size() != 0 || session_->Events_Unsent()) return false;
    if (mode_ == 2) return answers104_.empty() && link104_->Unacknowledged() == 0;
    return !session_->Answer_Unconfirmed();
  }
  // No control centre takes the group's data here: what is left is kept,
  // once no other member sends it.
  return !Group_Member_Sends();
}

void comm_IEC_retr::Keep_Undelivered() {
  TUpperChannelRec& u = Record();
  Iec104_Kept_Asdus& kept = Kept_Store();
  const bool sent = Sending();
  uint64_t acknowledged = 0;
  uint64_t objects = 0;
  if (mode_ == 2 && link104_) {
    acknowledged = link104_->Acknowledged_Asdus() - acknowledged_before_;
    objects = link104_->Acknowledged_Objects() - acknowledged_objects_before_;
    // Sent and not acknowledged: first; built and not sent: after them.
    if (client_ != 0) link104_->Closed();
    kept.Put_Back(std::exchange(answers104_, {}));
  } else if (session_) {
    acknowledged = session_->Confirmed_Asdus() - acknowledged_before_;
    objects = session_->Confirmed_Objects() - acknowledged_objects_before_;
    if (std::optional<Outgoing_Asdu> a = session_->Take_Unconfirmed_Answer()) kept.Put_Front({std::move(*a)});
  }
  // What the ring still holds for the group is built by the member that
  // sent, or, where none did, by the group's own channel, once no member
  // sends: never by two at once, so the store keeps the ring's order.
  const bool builds = Is_Active.load() && session_ &&
                      (sent || (Upper_Group_Of(channel_) == channel_ && !Group_Member_Sends()));
  if (builds) {
    // Every step takes something (the ring's entries, a hold, the present
    // values an overrun asks for): the bound only guards against a step
    // that would not.
    std::deque<Outgoing_Asdu> left;
    const size_t most = 4 * (static_cast<size_t>(Object_Event_Ring_Size) + Held_Changes_Limit +
                             static_cast<size_t>(std::max(Object_Count, 0)));
    for (size_t i = 0; i < most; ++i) {
      std::optional<Outgoing_Asdu> a = session_->Take_Unsent_Event();
      if (!a) break;
      left.push_back(std::move(*a));
    }
    kept.Put_Back(std::move(left));
  }
  // Said at every log level, and directly: the GUI thread that writes the
  // thread's other lines is waiting for this one to end. What the group's
  // store holds (whichever member or earlier connection put it there) is
  // counted once, by the stop's keep, as the file takes it: the limit and
  // the disk decide what of it is kept.
  WriteLog("IEC UP channel " + std::to_string(u.Number) + " stopped in order: " + std::to_string(acknowledged) +
           " ASDUs (" + std::to_string(objects) + " information objects) delivered and acknowledged at the stop, " +
           (kept.Changes() > 0 ? "what its control centre has not acknowledged goes to the stop's keep"
                               : "nothing left for its control centre") +
           (Is_Active.load() ? "" : " (Standby: the partner sends)"));
}

void comm_IEC_retr::Log_Commands_Left_Open() {
  command_ends_.Write_All();
  if (!session_) return;
  // Written directly, as the stop's line: the GUI thread that writes the
  // thread's other lines may be waiting for this one to end.
  for (const std::string& line : session_->Close_Commands_At_Stop())
    if (Settings.log_level != 0) WriteLog(line);
}

void comm_IEC_retr::Make_Session(Upper_Transport transport) {
  session_ = std::make_unique<IecUpperSession>(
      channel_, transport, [this](std::string_view text, int32_t a, int32_t b) { Log(text, a, b); });
  session_->Set_Command_Hooks({services_.Gen_Interrogation});
  // Lost events are said at every log level; at an orderly stop directly,
  // since the GUI thread that writes the thread's other lines waits for
  // this one to end, and a loss found as the stop builds what is left
  // would go unsaid.
  session_->Set_Overrun_Log([this](std::string_view text, int32_t a, int32_t b) {
    if (delivering_.load() && !stop_.stop_requested())
      WriteLog(text, a, b);
    else if (!stop_.stop_requested() && services_.Log)
      services_.Log(text, a, b);
  });
  // How a command ended is written by the thread itself, not through the
  // GUI thread, which serves no lines while it stops the program (its
  // station's channel may have told it as it stopped): at most once a
  // second, after the answer went, and what is left at the thread's end,
  // so that no write holds the link.
  session_->Set_Command_End_Log([this](std::string_view text, int32_t a, int32_t b) {
    if (Settings.log_level != 0) command_ends_.Add(text, a, b);
  });
}

void comm_IEC_retr::Init_Channel(bool reopening) {
  TUpperChannelRec& u = Record();
  u.Transfer_Started = 0;
  link_state_ = Upper_Link_Unknown;
  failed_exchanges_ = 0;
  threshold_ = Upper_Failure_Threshold(u.Baud_Index);
  if (!reopening) {
    u.State = State_Not_Yet_In_Contact;
    services_.Marks->Clear_Sarvo_Point(u.Sarvo_Address, u.Status_Point, true);
    if (u.Prot_Ver != 104) services_.Marks->Set_Status_Object(u.Status_Object, 0);
  }
  step_ = Iec_Upper_Step::Start;
  if (session_) session_->Init_Channel(reopening);
}

void comm_IEC_retr::Open_Port() {
  TUpperChannelRec& u = Record();
  reopen_count_ = 0;
  usable_ = false;
  step_ = Iec_Upper_Step::Start;
  if (Is_Iec104_Server_Channel(u)) {
    mode_ = 2;
    if (!session_) Make_Session(Upper_Transport::Tcp_104);
    Init_Channel(reopening_);
    if (!link104_) {
      link104_ = std::make_unique<Iec104_Connection>(
          Iec104_Server_Timers_From(Settings), [this](std::span<const uint8_t> f) { return Send_104(f); },
          [this](std::string_view text, int32_t, int32_t) { Log(Of_Channel(text), 0, 0); },
          services_.Server ? &services_.Server->Kept_Asdus(Upper_Group_Of(channel_)) : nullptr);
    }
    if (services_.Server)
      services_.Server->Attach(channel_, [this] {
        delay_.Signal();
        input_delay_.Signal();
      });
    return;  // the connection comes from the 104 server socket
  }
  if (!Is_Serial_101(u) || u.Protocol == TUpperProtocol::Iec_Tcp_Ip) {
    mode_ = 0;
    return;  // a combination that opens nothing: the thread idles
  }
  mode_ = 1;
  if (!session_) {
    Make_Session(Upper_Transport::Serial_101);
    session_->Set_Kept_Answers(&Kept_Store());
  }
  Init_Channel(reopening_);
  const std::string path = platform::Serial_Device_Path(u.Port);
  platform::Serial_Settings settings;
  platform::Serial_Timeouts timeouts;
  Serial_Settings_For(u.Baud_Index, u.Parity, 8, false, settings, timeouts);
  // Reads wait at least 1 ms: a table of zero time-outs must not make a
  // read return at once for ever.
  timeouts.Read_Total_Constant = std::max<uint32_t>(timeouts.Read_Total_Constant, 1);
  const auto scale = [&](uint32_t& ms) {
    ms = std::max<uint32_t>(ms == 0 ? 0 : 1, static_cast<uint32_t>(ms * services_.Wait_Scale));
  };
  scale(timeouts.Read_Interval);
  scale(timeouts.Read_Total_Multiplier);
  scale(timeouts.Read_Total_Constant);
  const auto greet = [](platform::Serial_Line& line) {
    line.Write(std::span(reinterpret_cast<const uint8_t*>(Greeting.data()), Greeting.size()));
  };
  // An orderly stop ends the tries too: a line that never opened has
  // nothing to deliver, and its channel must not hold the stop for the
  // whole of the delivery's time.
  while (!stop_.stop_requested() && !delivering_.load()) {
    if (auto first = services_.Open_Line(path, platform::Open_Mode::Write_Only)) {
      greet(*first);
      first.reset();
      Wait(milliseconds(10));
    }
    errno = 0;
    auto line = services_.Open_Line(path, platform::Open_Mode::Read_Write);
    const int error = errno;
    const std::string port = "Upper channel " + std::to_string(u.Number) + ": COM port " + std::to_string(u.Port) +
                             " (" + path + ")";
    if (line) {
      line->Configure(settings);
      line->Set_Timeouts(timeouts);
      greet(*line);
      line->Lines().Set_Rts(false);
      greet(*line);
      std::lock_guard lock(line_mutex_);
      line_ = std::move(line);
      if (cancelled_) line_->Cancel();
      usable_ = true;
      if (std::exchange(open_failure_said_, false)) Report_Problem(port + " opened again");
      return;
    }
    // Whatever the log level: a device that is not there is said with
    // where its number and device are set, once until it opens.
    if (!std::exchange(open_failure_said_, true))
      Report_Problem(port + " cannot be opened: " +
                     (error != 0 ? std::generic_category().message(error) : std::string("not available")) + "; " +
                     Com_Port_Source(u.Port, "table Ylem_kanal row " + std::to_string(channel_),
                                     Com_Device_Missing(error)) +
                     (Settings.port_failure_causes_restart ? std::string(Com_Port_Restart_Text) : std::string()));
    if (!Settings.port_failure_causes_restart) {
      Log(Of_Channel("Upper level channel shown failed, its COM port " + std::to_string(u.Port) + " cannot be opened"),
          0, 0);
      u.State = State_Port_Failure;
      services_.Marks->Set_Sarvo_Point(u.Sarvo_Address, u.Status_Point, true);
      services_.Marks->Set_Status_Object(u.Status_Object, 1);
      u.Alive_Check = 0;
      return;
    }
    // An orderly stop does not wait for the port: what is queued for the
    // channel's master is kept for the next start.
    if (delivering_.load()) return;
    Wait(milliseconds(600));
  }
}

void comm_IEC_retr::Close_Port() {
  Wait(milliseconds(100));
  std::lock_guard lock(line_mutex_);
  if (line_) line_->Purge(platform::Purge_All);
  line_.reset();
  usable_ = false;
}

void comm_IEC_retr::Purge(uint8_t flags) {
  std::lock_guard lock(line_mutex_);
  if (line_) line_->Purge(flags);
}

bool comm_IEC_retr::Reopen_Port() {
  if (!Is_Active.load() || Write_Pause.Held()) return false;
  ++reopen_count_;
  if (reopen_count_ <= static_cast<uint32_t>(std::max(0, Settings.error_count_for_reinit))) return false;
  Reopen_Gate_Hold hold(Write_Pause, static_cast<uint8_t>(100 + channel_));
  if (!hold.Held()) return false;
  reopen_count_ = 0;
  Wait(milliseconds(Settings.delay_before_reinit));
  TUpperChannelRec& u = Record();
  Log(Of_Channel("COM port " + std::to_string(u.Port) + " of the IEC uplink opened anew"), 0, 0);
  Close_Port();
  Wait(milliseconds(200));
  reopening_ = true;
  Open_Port();
  reopening_ = false;
  hold.Give_Back();
  Wait(milliseconds(u.Port * 3 + 200));
  return true;
}

void comm_IEC_retr::Check_Channel_Failure() {
  TUpperChannelRec& u = Record();
  {
    std::lock_guard lock(line_mutex_);
    if (line_) {
      const platform::Line_Events e = line_->Take_Line_Events();
      if (e.Break || e.Error) comm_errors_.Record(Comm_Error_Bits(e), channel_, 0);
      line_->Purge(platform::Purge_Rx_Clear);
    }
  }
  if (failed_exchanges_ < 0xFFFE) ++failed_exchanges_;
  if (failed_exchanges_ <= threshold_) return;
  const uint8_t before = link_state_.load();
  if (before != Upper_Link_Failed) {
    // Its master is gone: another member of the group may send meanwhile.
    session_->Hand_Back_Lost();
    services_.Marks->Set_Sarvo_Point(u.Sarvo_Address, u.Status_Point, before != Upper_Link_Unknown);
    services_.Marks->Set_Status_Object(u.Status_Object, 1);
  }
  link_state_ = Upper_Link_Failed;
  u.State = State_Failed;
  if (Reopen_Port()) reopened_ = true;
}

void comm_IEC_retr::Update_Controller_State() {
  TUpperChannelRec& u = Record();
  reopen_count_ = 0;
  const uint8_t before = link_state_.load();
  if (before != Upper_Link_Good) {
    services_.Marks->Clear_Sarvo_Point(u.Sarvo_Address, u.Status_Point, before != Upper_Link_Unknown);
    services_.Marks->Set_Status_Object(u.Status_Object, 0);
  }
  link_state_ = Upper_Link_Good;
  u.State = State_In_Contact;
  failed_exchanges_ = 0;
}

bool comm_IEC_retr::Read_Exactly(std::span<uint8_t> into) {
  std::lock_guard lock(line_mutex_);
  if (!line_) return false;
  size_t got = 0;
  while (got < into.size()) {
    if (cancelled_) return false;  // asked to stop while the lock was held
    const size_t n = line_->Read(into.subspan(got));
    if (n == 0) return false;
    got += n;
  }
  return true;
}

bool comm_IEC_retr::Send_Frame(std::span<const uint8_t> frame) {
  TUpperChannelRec& u = Record();
  // Sends wait while another thread re-opens its port; one that had to
  // wait is dropped, the master repeats its request.
  bool waited = false;
  while (Write_Pause.Held() && Write_Pause.Owner() != 100 + channel_) {
    waited = true;
    if (!Wait(milliseconds(300))) return false;
  }
  if (waited) {
    Purge(platform::Purge_All);
    return false;
  }
  std::lock_guard lock(line_mutex_);
  if (!line_) return false;
  platform::Serial_Line& line = *line_;
  const bool radio = u.Radio != 0;
  if (radio) {
    const auto status = line.Lines().Status();
    if (!status || !status->Cts) {
      Wait(milliseconds(55));
      line.Lines().Set_Rts(true);
      for (int i = 0; i < 101; ++i) {
        const auto s = line.Lines().Status();
        if (s && s->Cts) break;
        if (!Wait(milliseconds(2))) break;
      }
    }
  }
  bool ok = line.Write(frame) == frame.size();
  if (ok && radio) {
    // The radio needs two idle characters after the frame before it keys off.
    const std::array<uint8_t, 2> trailer{0xFF, 0xFF};
    ok = line.Write(trailer) == trailer.size();
  }
  if (radio) {
    for (int i = 0; ok && i < 201 && !line.Transmitter_Idle(); ++i)
      if (!Wait(milliseconds(1))) break;
    Wait(milliseconds(1));
    line.Lines().Set_Rts(false);
  }
  return ok;
}

void comm_IEC_retr::Serve_Request() {
  std::array<uint8_t, Ft12_Max_Frame> frame{};
  if (!Wait(milliseconds(8))) return;
  const uint8_t link_len = Record().Link_Addr_Len;
  bool valid = Read_Exactly(std::span(frame.data(), 5));
  size_t length = 5;
  if (valid) {
    if (frame[0] == Ft12_Start_Variable) {
      valid = frame[1] == frame[2] && frame[3] == Ft12_Start_Variable && frame[1] >= 1;
    } else if (frame[0] == Ft12_Start_Fixed) {
      if (link_len == 1) {
        valid = frame[4] == Ft12_End;
      } else if (link_len == 2) {
        valid = Read_Exactly(std::span(frame.data() + 5, 1)) && frame[5] == Ft12_End;
        length = 6;
      } else {
        valid = false;
      }
    } else {
      valid = false;
    }
  }
  if (valid && frame[0] == Ft12_Start_Variable) {
    const size_t rest = static_cast<size_t>(frame[1]) + 1;  // the user data after C, checksum, end
    valid = Read_Exactly(std::span(frame.data() + 5, rest));
    length = 5 + rest;
  }
  if (!valid) {
    Check_Channel_Failure();
    Wait(milliseconds(10));
    return;
  }
  if (session_->Build_Response(std::span(frame.data(), length))) {
    Update_Controller_State();
    step_ = Iec_Upper_Step::Send_Answer;
    return;
  }
  // A frame for someone else, or a damaged one: not a link failure.
  Purge(platform::Purge_Rx_Clear);
  Wait(milliseconds(10));
}

void comm_IEC_retr::Main_Loop() {
  TUpperChannelRec& u = Record();
  if (usable_ && mode_ == 1) {
    Purge(platform::Purge_Tx_Clear | platform::Purge_Rx_Clear);
    Wait(milliseconds(1000));
    Purge(platform::Purge_All);
  }
  if (!usable_) u.State = State_Not_Yet_In_Contact;
  while (!stop_.stop_requested()) {
    if (delivering_.load() && Delivered()) break;
    u.Alive_Check = 0;
    command_ends_.Write_Due();
    if (mode_ == 2 && services_.Server) {
      pass_end_ = Pass_End::Nothing_Sent;
      const milliseconds wait = Serve_104();
      switch (pass_end_) {
        case Pass_End::Window_Full:
          // Only the control centre's acknowledgements (or its other
          // input, or a time-out) let more go: a change stored meanwhile
          // does not wake the thread for nothing.
          input_delay_.Wait(stop_.get_token(), Scaled(wait));
          break;
        case Pass_End::Sent_All:
          // Changes the stations store just after a pass that sent all
          // there were go together on the next one, many to an ASDU,
          // instead of a wake-up and a send each; a change after a quiet
          // time goes at once.
          if (services_.Event_Gather.count() > 0) gather_delay_.Wait(stop_.get_token(), services_.Event_Gather);
          Wait(wait);
          break;
        case Pass_End::Nothing_Sent:
          Wait(wait);
          break;
      }
      continue;
    }
    if (mode_ != 1 || !usable_) {
      Wait(milliseconds(mode_ == 1 && !Settings.port_failure_causes_restart ? 1500 : 10000));
      continue;
    }
    if (reopened_) {
      step_ = Iec_Upper_Step::Start;
      reopened_ = false;
    }
    if (!Is_Active.load()) {
      // Standby: the partner answers the control centre; this channel
      // stays mute and forgets what arrives meanwhile.
      if (was_active_) {
        u.State = State_Not_Yet_In_Contact;
        Wait(milliseconds(500));
      }
      was_active_ = false;
      session_->Keep_Pace_Without_Sending();
      Purge(platform::Purge_All);
      Wait(milliseconds(500));
      step_ = Iec_Upper_Step::Start;
      continue;
    }
    was_active_ = true;
    switch (step_) {
      case Iec_Upper_Step::Start:
        Wait(milliseconds(100));
        step_ = Iec_Upper_Step::Serve_Request;
        break;
      case Iec_Upper_Step::Send_Answer: {
        const auto answer = session_->Answer();
        if (!answer.empty()) {
          Send_Frame(answer);
          if (u.Sarvo_Address != 0) Wait(milliseconds(u.Sarvo_Address));
        }
        // The answer stays in the session for a repeated request.
        step_ = Iec_Upper_Step::Serve_Request;
        break;
      }
      default:  // Serve_Request
        session_->Serve_Command_Graces();
        Serve_Request();
        break;
    }
  }
}

bool comm_IEC_retr::Send_104(std::span<const uint8_t> frame) {
  return client_ != 0 && services_.Server->Send(channel_, client_, frame);
}

void comm_IEC_retr::Start_Sending() {
  if (watching_) return;
  Watch_Event_Ring(&delay_);
  watching_ = true;
}

void comm_IEC_retr::Stop_Sending() {
  if (watching_) {
    Unwatch_Event_Ring(&delay_);
    watching_ = false;
  }
  if (session_) session_->Hand_Back_Lost();
}

void comm_IEC_retr::Close_104_Client(std::string_view text) {
  TUpperChannelRec& u = Record();
  Log(Of_Channel(text), 0, 0);
  services_.Server->Close_Client(client_);
  link104_->Closed();
  Stop_Sending();
  client_ = 0;
  u.Transfer_Started = 0;
  u.State = State_Failed;
  services_.Marks->Set_Status_Object(u.Status_Object, 1);
}

milliseconds comm_IEC_retr::Serve_104() {
  Take_Input_104();
  if (client_ == 0) return Without_Client();
  if (!Is_Active.load()) {
    // Standby: the partner answers; what arrives here is not acted on, and
    // the reader keeps pace with the writer so that becoming Active sends
    // no backlog the partner already sent.
    Stop_Sending();
    session_->Keep_Pace_Without_Sending();
    return milliseconds(500);
  }
  bool suppressed = false;
  if (!Receive_104(suppressed)) return milliseconds(0);
  session_->Serve_Command_Graces();
  if (!link104_->Service(suppressed)) {
    Close_104_Client(Close_Client_Text);
    return milliseconds(0);
  }
  if (!link104_->Started() || suppressed) {
    Stop_Sending();
  } else {
    Start_Sending();
    if (!Send_Answers_And_Events()) return milliseconds(0);
  }
  if (answers104_.size() > Max_Waiting_Answers) {
    Close_104_Client("IEC 104 server closes the control centre's connection: more than " +
                     std::to_string(Max_Waiting_Answers) + " answers wait unacknowledged");
    answers104_.clear();
    return milliseconds(0);
  }
  return Next_104_Wait();
}

void comm_IEC_retr::Take_Input_104() {
  TUpperChannelRec& u = Record();
  input104_.clear();
  const platform::Tcp_Connection_Id bound = services_.Server->Take_Input(channel_, input104_);
  if (bound == client_) return;
  // The client went away, or a new one was bound: what the old one left
  // unacknowledged goes out first on the new one.
  if (client_ != 0) {
    std::vector<uint8_t> left;
    services_.Server->Take_Left_Input(channel_, client_, left);
    if (!left.empty()) link104_->Take_Last_Acknowledgements(left);
    link104_->Closed();
    Stop_Sending();
  }
  client_ = bound;
  if (client_ != 0) link104_->Opened();
  u.Transfer_Started = 0;
}

milliseconds comm_IEC_retr::Without_Client() {
  TUpperChannelRec& u = Record();
  Stop_Sending();
  u.Transfer_Started = 0;
  if (u.State == State_In_Contact || u.State == State_Not_Yet_In_Contact)
    services_.Marks->Set_Status_Object(u.Status_Object, 1);
  u.State = State_Failed;
  return milliseconds(1000);
}

bool comm_IEC_retr::Receive_104(bool& suppressed) {
  TUpperChannelRec& u = Record();
  link104_->Feed(input104_);
  suppressed = u.Transfer_Stopped.load() != 0;
  const Iec104_Receive_Result r = link104_->Check_Receive(suppressed, [this](std::span<const uint8_t> asdu) {
    if (session_->Handle_Asdu(asdu)) Take_Answer();
  });
  if (r.Close) {
    Close_104_Client(Close_Client_Text);
    return false;
  }
  if (r.Started) {
    Take_Over_Group();
    // It sends in this pass already, also when another member had
    // suppressed it until now.
    suppressed = u.Transfer_Stopped.load() != 0;
  }
  if (r.Stopped) u.Transfer_Started = 0;
  return true;
}

void comm_IEC_retr::Take_Over_Group() {
  // This connection of the redundancy group takes over; the others stay
  // connected but silent.
  TUpperChannelRec& u = Record();
  const uint8_t group = Upper_Group_Of(channel_);
  for (uint8_t c = 1; c <= Max_Upper_Channels; ++c)
    if (c != channel_ && Upper_Channels[c].In_Use != 0 && Upper_Group_Of(c) == group)
      Upper_Channels[c].Transfer_Stopped = 1;
  u.Transfer_Stopped = 0;
  u.Transfer_Started = 1;
  u.State = State_In_Contact;
  services_.Marks->Set_Status_Object(u.Status_Object, 0);
}

void comm_IEC_retr::Take_Answer() {
  if (std::optional<Outgoing_Asdu> a = session_->Take_Built()) answers104_.push_back(std::move(*a));
  session_->Clear_Answer();
}

bool comm_IEC_retr::Send_Answers_And_Events() {
  bool sent_events = false;
  for (;;) {
    while (!answers104_.empty() && link104_->Can_Send()) {
      if (!link104_->Send_Asdu(answers104_.front())) {
        Close_104_Client("IEC 104 server closes the control centre's connection: an answer could not be handed to it");
        return false;
      }
      answers104_.pop_front();
    }
    if (!answers104_.empty() || !link104_->Can_Send()) {
      pass_end_ = Pass_End::Window_Full;
      return true;
    }
    if (!session_->Build_Event_Response()) {
      if (sent_events) pass_end_ = Pass_End::Sent_All;
      return true;
    }
    sent_events = true;
    Take_Answer();
  }
}

milliseconds comm_IEC_retr::Next_104_Wait() const {
  milliseconds wait = link104_->Started() ? Iec104_Poll : milliseconds(1000);
  // The connection's time-outs and a command's take-over grace end the
  // wait when they are due.
  for (const auto due : {link104_->Next_Deadline(), session_->Next_Grace_End()}) {
    if (!due) continue;
    const auto left = std::chrono::duration_cast<milliseconds>(*due - platform::Current_Clock().Now_Steady());
    wait = std::clamp(left, milliseconds(1), wait);
  }
  return wait;
}

void comm_IEC_retr::Channel_Terminated() {
  TUpperChannelRec& u = Record();
  Stop_Sending();
  u.Transfer_Started = 0;
  if (services_.Server && mode_ == 2) {
    services_.Server->Detach(channel_);
    if (client_ != 0) {
      // What the control centre has not acknowledged goes first to the
      // next connection, after a reload too, never lost with the thread.
      if (link104_) link104_->Closed();
      services_.Server->Close_Client(client_);
    }
  }
  if (line_) Close_Port();
  Log(Of_Channel("IEC UP thread ended"), 0, 0);
}

}  // namespace conc
