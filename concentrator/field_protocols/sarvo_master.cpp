#include "concentrator/field_protocols/sarvo_master.h"

#include <chrono>
#include <string>

#include "concentrator/channels/image_status_marks.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/image_services.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "concentrator/settings/side_files.h"
#include "platform/text_helpers.h"

namespace conc {

namespace {

using std::chrono::milliseconds;
using namespace sarvo;

constexpr uint8_t Sarvo_Command_Busy_Seconds = 6;
// The busy time left once a command's frames went out: the count frees the
// channel after the follow-up poll.
constexpr uint8_t Sarvo_Follow_Up_Seconds = 2;
constexpr uint8_t Analog_Cycles_Start = 240;
constexpr uint8_t Counter_Every_Cycles = 10;
constexpr uint8_t Answers_Per_Visit = 10;
// Clock reads that go unanswered before a station counts as an RTU: one
// lost frame must not take a concentrator for one.
constexpr uint8_t Peer_Probe_Limit = 3;

// Read flags of the Sarvo image per address: which answers came.
constexpr uint8_t Read_Status = 1;
constexpr uint8_t Read_Analog = 2;
constexpr uint8_t Read_Counters = 4;

void Add_Read_Flags(int32_t address, uint8_t flags) {
  if (address < 1 || address > Sarvo_Address_Count) return;
  auto& f = Sarvo_Rtu_State[static_cast<size_t>(address)];
  f = static_cast<uint8_t>(f.load() | flags);
}

bool Status_Only_Kind(int32_t kind) { return Status_Only(kind); }

// The steps that begin an exchange, where a request raised on the channel
// (a command, the reset of an event overflow) is taken.
bool Takes_Requests(Sarvo_Step step) {
  switch (step) {
    case Sarvo_Step::Status_Poll:
    case Sarvo_Step::Analog_Poll:
    case Sarvo_Step::Counter_Poll:
    case Sarvo_Step::Increment_Request:
    case Sarvo_Step::Followup_Status:
    case Sarvo_Step::Followup_Analog:
    case Sarvo_Step::Followup_End:
    case Sarvo_Step::After_Status:
    case Sarvo_Step::After_Analog_Cycle:
      return true;
    default:
      return false;
  }
}

}  // namespace

comm_Svx_acq::comm_Svx_acq(uint8_t channel, Channel_Thread_Services services)
    : Channel_Thread(Thread_Class::comm_Svx_acq, channel, 0, std::move(services)) {
  events_.reserve(Event_Modulus);
}

comm_Svx_acq::~comm_Svx_acq() { Stop(); }

sarvo::Rtu comm_Svx_acq::Rtu_Of(uint8_t k) {
  sarvo::Rtu r;
  r.Values = &Values().Sink();
  const TControllerRec& c = Ctl(k);
  r.Controller = c.Number;
  r.Sarvo_Address = c.Retr_Addr;
  r.Kind = Kind(k);
  r.Confirmations = options_[k].Confirmations;
  r.No_Event_Objects = options_[k].No_Event_Objects;
  r.Counts_Low_Byte_First = peer_[k] == Peer::Concentrator;
  r.Log = [this](std::string_view text) { Log(text); };
  return r;
}

bool comm_Svx_acq::Speed_Above_1() const { return Line().Baud_Index > 1; }

// ------------------------------------------------------------ start-up

void comm_Svx_acq::Reset_Protocol_State(bool keep) {
  const bool reinit = keep || Reopening != 0;
  TChannelRec& ch = Channel();
  event_running_ = false;
  events_.clear();
  fails_.fill(0);
  analog_cycles_.fill(Analog_Cycles_Start);
  step_ = Sarvo_Step::Start;
  group_counter_ = 0;
  counter_command_ = Cmd_Counters_1;
  if (!reinit) {
    status_pos_ = 0;
    analog_pos_ = 0;
    event_k_ = 0;
    clock_k_ = 0;
    events_read_.fill(0);
    peer_.fill(Peer::Unknown);
    peer_probes_.fill(0);
  }
  for (uint8_t k = 1; k <= Max_Controllers; ++k) {
    TControllerRec& c = ch.Controllers[k];
    setup_[k] = Rtu_Kind_Setup{};
    setup_[k].Status_Length = 0;
    setup_[k].Analog_Length = 0;
    setup_[k].Counter_Length = 0;
    options_[k] = Kind_Options{};
    if (k > Controller_Slot_Count(ch)) continue;
    options_[k].Confirmations = Line().Baud_Index > 4 ? 6 : 3;
    if (!(ch.In_Use && c.In_Use)) continue;
    // The options leave the record: a later set-up takes the plain kind.
    options_[k] = Reduce_Kind(c.Prot_Ver.load(), Line().Baud_Index);
    c.Prot_Ver = static_cast<int16_t>(options_[k].Kind);
    setup_[k] = Kind_Setup(options_[k].Kind);
    if (options_[k].Events_Read) events_read_[k] = 1;
    c.Sarvo_BI_Length = setup_[k].Status_Length;
    c.Sarvo_AI_Length = setup_[k].Analog_Length;
    c.Sarvo_AI_Blocks = setup_[k].Group_Count;
    c.Sarvo_II_Length = setup_[k].Counter_Length;
    c.Sarvo_CE_Length = setup_[k].Increment_Length;
  }
}

void comm_Svx_acq::Channel_Terminated() {
  if (Settings.log_level != 0) WriteLog("Sarvo master thread ended; " + Line_Words());
  Close_Port();
  Channel().In_Use = 0;
}

// ------------------------------------------------------------ exchanges

bool comm_Svx_acq::Send(std::span<const uint8_t> frame, uint8_t k) {
  const Line_Settings line = Line();
  if (line.Radio == 0 && line.Delay != 0 && !skip_delay_ && !Wait(milliseconds(line.Delay))) return false;
  return Send_Frame(frame, k);
}

bool comm_Svx_acq::Send_Request(uint8_t k, uint8_t command, uint8_t data) {
  k_ = k;
  const auto r = Request(Ctl(k).Link_Addr, command, data);
  return Send(r, k);
}

void comm_Svx_acq::Send_Acknowledge(uint8_t k) {
  const std::array<uint8_t, 1> ack{Poll_Byte};
  Send_Frame(ack, k);
}

bool comm_Svx_acq::Read_Acknowledge(uint8_t k) {
  std::array<uint8_t, 1> b{};
  Wait(milliseconds(8));
  const Receive_Result r = Receive_Frame(b, k);
  Wait(milliseconds(8));
  ack_good_ = Check_Answer(false, std::span<const uint8_t>(b).first(r.Received), 1, 0, 0) == Answer_Fault::None;
  return ack_good_;
}

bool comm_Svx_acq::Read_Answer(uint8_t k, std::span<uint8_t> into, uint8_t command) {
  if (!ack_good_) return false;
  const Receive_Result r = Receive_Frame(into, k);
  const Answer_Fault f = Check_Answer(true, std::span<const uint8_t>(into).first(r.Received), into.size(), command,
                                      Wire_Address(Ctl(k).Link_Addr));
  if (f == Answer_Fault::Foreign_Station) {
    // Another station answers on this line: let it finish first.
    if (Wait(milliseconds(2000))) {
      Purge(platform::Purge_All);
      Clear_Line_Errors();
      Wait(milliseconds(500));
    }
  }
  return f == Answer_Fault::None;
}

// --------------------------------------------------- failure supervision

void comm_Svx_acq::Controller_Good(uint8_t k) {
  if (k < 1 || k > Max_Controllers) return;
  fails_[k] = 0;
  grace_ = false;
  Reopen_Failures = 0;
  TChannelRec& ch = Channel();
  TControllerRec& c = Ctl(k);
  const uint8_t state = c.State.load();
  if (state == State_In_Contact) return;
  Status_Marks& marks = *Services().Marks;
  marks.Clear_Sarvo_Point(c.Sarvo_Address, c.Status_Point, state != State_Not_Yet_In_Contact);
  marks.Set_Status_Object(c.Status_Object, 0);
  c.State = State_In_Contact;
  if (!Any_Controller_Failed(ch)) {
    marks.Clear_Sarvo_Point(ch.Sarvo_Address, ch.Status_Point, state != State_Not_Yet_In_Contact);
    marks.Set_Status_Object(ch.Status_Object, 0);
  }
  if (Take_Port_Lost_Said(k) || state == State_Failed) Log_Station_Back(*this, c);
}

void comm_Svx_acq::Check_Channel_Failure(uint8_t k, bool at_once) {
  ++Failed_Exchanges;
  Clear_Line_Errors();
  Purge(platform::Purge_All);
  if (!Wait(milliseconds(100))) return;
  if (k < 1 || k > Max_Controllers) return;
  TChannelRec& ch = Channel();
  TControllerRec& c = Ctl(k);
  const bool managed = Settings.comm_errors_management != 0;
  if (managed) {
    if (c.State.load() != State_Failed) {
      if (fails_[k] > 0 || Controller_Slot_Count(ch) > 1) {
        Count_Comm_Error(c);
        c.State = State_Link_Down;
      } else {
        grace_ = true;  // the first failure of a channel's only controller
      }
    }
  } else if (c.State.load() != State_Failed) {
    c.State = State_Link_Down;
  }
  if (fails_[k] < Fail_Count_Limit) ++fails_[k];
  if (!at_once && fails_[k] < Settings.allowed_comm_err + (grace_ ? 1 : 0)) return;
  if (c.State.load() != State_Failed) {
    if (!managed) Count_Comm_Error(c);
    Status_Marks& marks = *Services().Marks;
    const bool log = c.State.load() != State_Not_Yet_In_Contact;
    const bool first = !Any_Controller_Failed(ch);
    marks.Set_Sarvo_Point(c.Sarvo_Address, c.Status_Point, log);
    marks.Set_Status_Object(c.Status_Object, 1);
    if (first) {
      marks.Set_Sarvo_Point(ch.Sarvo_Address, ch.Status_Point, log);
      marks.Set_Status_Object(ch.Status_Object, 1);
    }
    Log_Station_Lost(*this, c);
    // A command that waits for the failed station is answered "failed"
    // now, and never sent afterwards.
    Drop_Command_Request(ch, c, TCommandEnd::Station_Failed);
  }
  c.State = State_Failed;
  if (c.Retr_Addr >= 1 && c.Retr_Addr <= Sarvo_Address_Count) Sarvo_Rtu_State[static_cast<size_t>(c.Retr_Addr)] = 0;
  analog_cycles_[k] = Analog_Cycles_Start;
  if (Reopen_Port()) restart_ = true;
}

void comm_Svx_acq::Answer_Outcome(uint8_t k, bool good, Answer_Kind kind, int group) {
  // The objects of an answer type are marked stale once at its first
  // failure and valid again at its next good answer.
  const uint8_t bit = kind == Answer_Kind::Binary ? 1 : kind == Answer_Kind::Analog ? 2 : 4;
  TControllerRec& c = Ctl(k);
  const bool marked = (c.Fault_Bits.load() & bit) != 0;
  if (good) Controller_Good(k);
  if (good == marked) {
    const Rtu_Kind_Setup& s = setup_[k];
    Mark_Answer_Objects(Rtu_Of(k), kind, good ? 'O' : 'E', s.Status_Length, s.Analog_Length, s.Counter_Length, group);
    c.Fault_Bits = static_cast<uint8_t>(good ? c.Fault_Bits.load() & ~bit : c.Fault_Bits.load() | bit);
  }
  if (!good) Check_Channel_Failure(k, false);
}

// ------------------------------------------------------------ the pass

void comm_Svx_acq::Main_Loop() {
  while (!Terminated()) Run_Pass();
}

void comm_Svx_acq::Standby_Pass() {
  TChannelRec& ch = Channel();
  if (!was_standby_) {
    was_standby_ = true;
    for (uint8_t k = 1; k <= Controller_Slot_Count(ch); ++k) {
      fails_[k] = 0;
      ch.Controllers[k].State = State_Not_Yet_In_Contact;
    }
    Wait(milliseconds(500));
  }
  Purge(platform::Purge_All);
  Wait(milliseconds(500));
  step_ = Sarvo_Step::Start;
}

void comm_Svx_acq::Run_Pass() {
  Alive_Check() = 0;
  if (Terminated()) return;
  if (restart_) {
    restart_ = false;
    step_ = Sarvo_Step::Start;
  }
  if (Line().Radio == 0) Wait_For_Comm_Event(k_ == 0 ? 1 : k_);
  if (Takes_Requests(step_) && Channel().Request.load() != 0) {
    followup_ = false;
    Take_Request();
  }
  if (Is_Active.load() == 0) {
    Standby_Pass();
    skip_delay_ = false;
    step_ = Sarvo_Step::Status_Poll;
    return;
  }
  was_standby_ = false;
  Run_Step();
}

void comm_Svx_acq::Run_Step() {
  switch (step_) {
    case Sarvo_Step::Start: Start_Round(); break;
    case Sarvo_Step::Round_Again: step_ = Sarvo_Step::Status_Poll; break;
    case Sarvo_Step::Status_Poll: Status_Poll(); break;
    case Sarvo_Step::Status_Answer: Status_Answer(); break;
    case Sarvo_Step::Analog_Poll: Analog_Poll(); break;
    case Sarvo_Step::Analog_Answer: Analog_Answer(); break;
    case Sarvo_Step::Counter_Poll: Counter_Poll(); break;
    case Sarvo_Step::Counter_Answer: Counter_Answer(); break;
    case Sarvo_Step::Increment_Request: Increment_Request(); break;
    case Sarvo_Step::Increment_Answer: Increment_Answer(); break;
    case Sarvo_Step::Peer_Answer: Peer_Answer(); break;
    case Sarvo_Step::Select: Select(); break;
    case Sarvo_Step::Execute: Two_Frame_Execute(); break;
    case Sarvo_Step::After_Command: After_Command(); break;
    case Sarvo_Step::Reset_Overflow: Reset_Overflow(); break;
    case Sarvo_Step::Followup_Status: Followup_Status(); break;
    case Sarvo_Step::Followup_Status_Done: step_ = Sarvo_Step::Followup_Analog; break;
    case Sarvo_Step::Followup_Analog: Followup_Analog(); break;
    case Sarvo_Step::Followup_Analog_Done: step_ = Sarvo_Step::Followup_End; break;
    case Sarvo_Step::Followup_End:
      followup_ = false;
      step_ = command_return_;
      break;
    case Sarvo_Step::Clock_Start: Clock_Start(); break;
    case Sarvo_Step::Clock_Year:
    case Sarvo_Step::Clock_Month:
    case Sarvo_Step::Clock_Day:
    case Sarvo_Step::Clock_Hour:
    case Sarvo_Step::Clock_Minute:
    case Sarvo_Step::Clock_End: Clock_Step(); break;
    case Sarvo_Step::Newest_Event: Event_Request(Cmd_Newest_Event); break;
    case Sarvo_Step::Event_Answer: Event_Answer(); break;
    case Sarvo_Step::Older_Event: Event_Request(Cmd_Older_Event); break;
    case Sarvo_Step::After_Status: After_Status(); break;
    case Sarvo_Step::After_Status_Events: After_Status_Events(); break;
    case Sarvo_Step::Nothing_To_Poll: Nothing_To_Poll(); break;
    case Sarvo_Step::After_Analog_Cycle: Events_After_Analog_Cycle(); break;
    default:
      WriteLog("Sarvo master at an unknown step " + std::to_string(Step_Number(step_)) + ", starts its round again; " +
               Line_Words());
      step_ = Sarvo_Step::Start;
      break;
  }
}

void comm_Svx_acq::Start_Round() {
  skip_delay_ = false;
  step_ = Sarvo_Step::Status_Poll;
}

void comm_Svx_acq::Reset_Overflow() {
  Send_Request(command_k_, Cmd_Reset_Overflow, 0);
  // The count frees the channel on its next second; one that ran out
  // meanwhile stays out.
  Report_Running_Command(Channel(), command_k_, 0, Command_Idle, TCommandEnd::None, 1);
  step_ = Sarvo_Step::Start;
}

// After a command: the commanded controller's status, then its analogs.
void comm_Svx_acq::Followup_Status() {
  followup_ = true;
  Send_Request(command_k_, Cmd_Status, 0);
  group_counter_ = 0;
  step_ = Sarvo_Step::Status_Answer;
}

void comm_Svx_acq::Followup_Analog() {
  k_ = command_k_;
  group_count_ = setup_[k_].Group_Count;
  if (setup_[k_].Analog_Length == 0 || Status_Only_Kind(Kind(k_))) {
    step_ = Sarvo_Step::Followup_Analog_Done;
    return;
  }
  Send_Request(k_, setup_[k_].Analog_Command,
               Analog_Decoding_Of(Kind(k_)) == Analog_Decoding::Group ? group_counter_ : 0);
  ++group_counter_;
  step_ = Sarvo_Step::Analog_Answer;
}

void comm_Svx_acq::After_Status_Events() {
  group_counter_ = 0;
  if (wrapped_) {
    wrapped_ = false;
    step_ = Sarvo_Step::Analog_Poll;
  } else {
    step_ = Sarvo_Step::Start;
  }
}

void comm_Svx_acq::Nothing_To_Poll() {
  // Nothing to poll: the pass is paced here instead of by the line.
  Wait(milliseconds(100));
  step_ = Sarvo_Step::Start;
}

void comm_Svx_acq::Events_After_Analog_Cycle() {
  // After an analog cycle without counters: the events of its RTU, kind 17
  // among those read every time.
  if (!Start_Event_Read(k_, true, true, Sarvo_Step::Start)) step_ = Sarvo_Step::Start;
}

// ------------------------------------------------------------ requests

void comm_Svx_acq::Take_Request() {
  TChannelRec& ch = Channel();
  const bool standby = Is_Active.load() == 0;
  const TCommandTake take = Take_Command(
      ch, Sarvo_Command_Busy_Seconds, [standby](uint8_t, const TControllerRec& c, const TControllerCommand& command) {
        if (command.Pending == Sarvo_Overflow_Reset)
          return standby ? Drop_It(TCommandEnd::Not_Sent) : Take_It;
        if (command.Pending != 1) return Drop_It(TCommandEnd::Not_Sent);
        // A standby concentrator sends nothing, and a station not in
        // contact gets nothing: the command is answered "failed" at once,
        // not confirmed and then left to run out.
        if (standby || c.State.load() != State_In_Contact) return Drop_It(TCommandEnd::Not_In_Contact);
        return Take_It;
      });
  const uint8_t k = take.Taken.Slot;
  if (k == 0) return;
  command_k_ = k;
  if (take.Taken.Command.Pending == Sarvo_Overflow_Reset) {
    step_ = Sarvo_Step::Reset_Overflow;
    return;
  }
  // The command byte (the point, bit 7 for ON) is the command's address,
  // as every requester writes it.
  const auto data = static_cast<uint8_t>(take.Taken.Command.Address);
  command_value_ = Kind(k) < 80 ? static_cast<uint8_t>(data + 1) : data;
  command_ticket_ = take.Taken.Command.Ticket;
  // Confirmed once its station has acknowledged the select.
  command_result_ = Command_Failed;
  // A command in the poll cycle brings the cycle back to where it was.
  command_return_ = step_ > Sarvo_Step::Increment_Request ? Sarvo_Step::Start : step_;
  step_ = Sarvo_Step::Select;
}

// ------------------------------------------------------------ scan

bool comm_Svx_acq::Advance(uint8_t& position, bool (comm_Svx_acq::*polled)(uint8_t) const, bool* wrapped) {
  const uint8_t count = static_cast<uint8_t>(Controller_Slot_Count(Channel()));
  int wraps = 0;
  do {
    ++position;
    if (position > count) {
      position = 1;
      if (wrapped) *wrapped = true;
      if (++wraps > 1) break;
    }
  } while (count > 0 && !(this->*polled)(position));
  if (wraps > 1 || count == 0) {
    position = 0;
    return false;
  }
  return true;
}

bool comm_Svx_acq::Has_Status(uint8_t k) const { return setup_[k].Status_Length != 0; }
bool comm_Svx_acq::Has_Counters(uint8_t k) const {
  return setup_[k].Counter_Length != 0 && !Status_Only_Kind(Kind(k));
}

void comm_Svx_acq::Status_Poll() {
  if (!Advance(status_pos_, &comm_Svx_acq::Has_Status, &wrapped_)) {
    step_ = Sarvo_Step::Nothing_To_Poll;
    return;
  }
  const uint8_t k = status_pos_;
  TControllerRec& c = Ctl(k);
  if (c.Retr_Addr >= 1 && c.Retr_Addr <= Sarvo_Address_Count) {
    const uint8_t flags = Sarvo_Rtu_State[static_cast<size_t>(c.Retr_Addr)].load();
    if (flags > 6 || (Group_Kind(Kind(k)) && flags != 0)) c.GI_Answered = 1;
  }
  clock_tried_ = false;
  Send_Request(k, Cmd_Status, 0);
  step_ = Sarvo_Step::Status_Answer;
}

void comm_Svx_acq::Status_Answer() {
  const uint8_t k = k_;
  TControllerRec& c = Ctl(k);
  const int32_t kind = Kind(k);
  const auto answer = std::span<uint8_t>(answer_).first(setup_[k].Status_Length);
  const bool good = Read_Acknowledge(k) && Read_Answer(k, answer, Cmd_Status);
  if (Terminated()) return;
  const sarvo::Rtu rtu = Rtu_Of(k);
  if (good) {
    Send_Acknowledge(k);
    Handle_Status(rtu, answer);
    uint8_t flags = Read_Status;
    if (kind == 7) flags |= Read_Analog;
    if (kind == 9 || kind == 14 || kind == 15 || kind == 16) flags |= Read_Counters;
    if (kind == 17) flags |= Read_Analog | Read_Counters;
    Add_Read_Flags(c.Retr_Addr, flags);
  }
  Answer_Outcome(k, good, Answer_Kind::Binary, 0);
  if (followup_)
    step_ = Status_Only_Kind(kind) ? Sarvo_Step::After_Status : Sarvo_Step::Followup_Status_Done;
  else
    step_ = Sarvo_Step::After_Status;
  if (c.State.load() == State_Failed) {
    // A failed RTU is still polled, with a pause that lets the line settle.
    if (Wait(milliseconds(1000))) {
      Purge(platform::Purge_All);
      Wait(milliseconds(60));
    }
  }
}

void comm_Svx_acq::After_Status() {
  const uint8_t k = k_;
  TControllerRec& c = Ctl(k);
  if (!clock_tried_ && c.State.load() == State_In_Contact && c.GI_Request.load() != 0) {
    clock_tried_ = true;
    clock_k_ = k;
    return_step_ = Sarvo_Step::After_Status;
    step_ = Sarvo_Step::Clock_Start;
    return;
  }
  step_ = Sarvo_Step::After_Status_Events;
  if (Kind(k) >= 80) return;
  if (event_running_) {
    return_step_ = Sarvo_Step::After_Status_Events;
    step_ = resume_step_;
    return;
  }
  Start_Event_Read(k, false, true, Sarvo_Step::After_Status_Events);
}

bool comm_Svx_acq::Start_Event_Read(uint8_t k, bool with_17, bool speed_condition, Sarvo_Step return_step) {
  if (event_running_ || k < 1 || k > Max_Controllers) return false;
  if (!(Reads_Events_Repeatedly(Kind(k), with_17) || events_read_[k] == 0)) return false;
  if (speed_condition && !Speed_Above_1()) return false;
  event_running_ = true;
  event_k_ = k;
  events_read_[k] = 1;
  events_.clear();
  previous_sequence_ = 255;
  event_failures_ = 0;
  return_step_ = return_step;
  step_ = Sarvo_Step::Newest_Event;
  return true;
}

void comm_Svx_acq::Analog_Poll() {
  if (group_counter_ == 0 && !Advance(analog_pos_, &comm_Svx_acq::Has_Status, nullptr)) {
    step_ = Sarvo_Step::Nothing_To_Poll;
    return;
  }
  const uint8_t k = analog_pos_;
  k_ = k;
  if (Status_Only_Kind(Kind(k))) {
    step_ = Sarvo_Step::Start;
    return;
  }
  if (setup_[k].Analog_Length == 0) {
    group_counter_ = 0;
    After_Analog_Cycle();
    return;
  }
  group_count_ = setup_[k].Group_Count;
  const bool group = Analog_Decoding_Of(Kind(k)) == Analog_Decoding::Group;
  Send_Request(k, setup_[k].Analog_Command, group ? group_counter_ : 0);
  ++group_counter_;
  step_ = Sarvo_Step::Analog_Answer;
}

void comm_Svx_acq::Analog_Answer() {
  const uint8_t k = k_;
  TControllerRec& c = Ctl(k);
  const int32_t kind = Kind(k);
  const Analog_Decoding decoding = Analog_Decoding_Of(kind);
  const uint8_t group = static_cast<uint8_t>(group_counter_ - 1);
  const uint8_t command =
      decoding == Analog_Decoding::Group ? static_cast<uint8_t>(setup_[k].Analog_Command + group)
                                         : setup_[k].Analog_Command;
  const auto answer = std::span<uint8_t>(answer_).first(setup_[k].Analog_Length);
  const bool good = Read_Acknowledge(k) && Read_Answer(k, answer, command);
  if (Terminated()) return;
  const sarvo::Rtu rtu = Rtu_Of(k);
  const int mark_group = decoding == Analog_Decoding::Group ? group : 0;
  if (good) {
    Send_Acknowledge(k);
    switch (decoding) {
      case Analog_Decoding::One_Byte: Handle_Analog_Bytes(rtu, answer); break;
      case Analog_Decoding::Two_Byte: Handle_Analog_Words(rtu, answer); break;
      case Analog_Decoding::Group: Handle_Analog_Group(rtu, answer, group); break;
      case Analog_Decoding::None: break;
    }
    Add_Read_Flags(c.Retr_Addr, Read_Analog);
  }
  Answer_Outcome(k, good, Answer_Kind::Analog, mark_group);
  if (group_counter_ < group_count_) {
    step_ = followup_ ? Sarvo_Step::Followup_Analog : Sarvo_Step::Analog_Poll;
    return;
  }
  group_counter_ = 0;
  if (followup_) {
    step_ = Sarvo_Step::Followup_Analog_Done;
  } else if (Group_Kind(kind)) {
    step_ = Sarvo_Step::Increment_Request;
  } else {
    After_Analog_Cycle();
  }
}

void comm_Svx_acq::After_Analog_Cycle() {
  // Counters are read after every tenth analog cycle of a controller, and
  // in the first cycle after set-up or a failure.
  const uint8_t k = k_;
  ++analog_cycles_[k];
  if (analog_cycles_[k] < Counter_Every_Cycles) {
    step_ = Sarvo_Step::After_Analog_Cycle;
  } else {
    analog_cycles_[k] = 0;
    step_ = Sarvo_Step::Counter_Poll;
  }
}

void comm_Svx_acq::Counter_Poll() {
  if (counter_command_ == Cmd_Counters_1 && !Advance(counter_pos_, &comm_Svx_acq::Has_Counters, nullptr)) {
    step_ = Sarvo_Step::Increment_Request;
    return;
  }
  Send_Request(counter_pos_, counter_command_, 0);
  step_ = Sarvo_Step::Counter_Answer;
}

void comm_Svx_acq::Counter_Answer() {
  const uint8_t k = k_;
  TControllerRec& c = Ctl(k);
  const auto answer = std::span<uint8_t>(answer_).first(setup_[k].Counter_Length);
  const bool good = Read_Acknowledge(k) && Read_Answer(k, answer, counter_command_);
  if (Terminated()) return;
  const sarvo::Rtu rtu = Rtu_Of(k);
  if (good) {
    Send_Acknowledge(k);
    Handle_Counters(rtu, answer, counter_command_);
    Add_Read_Flags(c.Retr_Addr, Read_Counters);
  }
  Answer_Outcome(k, good, Answer_Kind::Counter, 0);
  step_ = Sarvo_Step::Increment_Request;
  if (Kind(k) == 7) {
    if (counter_command_ == Cmd_Counters_3) {
      counter_command_ = Cmd_Counters_1;
    } else {
      ++counter_command_;
      step_ = Sarvo_Step::Counter_Poll;
    }
  }
}

void comm_Svx_acq::Increment_Request() {
  const uint8_t k = k_;
  if (k >= 1 && k <= Max_Controllers && peer_[k] == Peer::Unknown && Ctl(k).State.load() == State_In_Contact) {
    // Whose byte order the counts come in: only a concentrator answers.
    Send_Request(k, Cmd_Read_Clock, 0);
    step_ = Sarvo_Step::Peer_Answer;
    return;
  }
  Send_Request(k, Cmd_Increments, 0);
  step_ = Sarvo_Step::Increment_Answer;
}

void comm_Svx_acq::Peer_Answer() {
  const uint8_t k = k_;
  const auto answer = std::span<uint8_t>(answer_).first(Clock_Answer_Length);
  const bool good = Read_Acknowledge(k) && Read_Answer(k, answer, Cmd_Read_Clock);
  if (Terminated()) return;
  if (good) {
    Send_Acknowledge(k);
    peer_[k] = Peer::Concentrator;
  } else {
    // No failure of the station: an RTU does not know the command. What
    // it may have sent instead does not stay for the increments.
    Purge(platform::Purge_Rx_Abort | platform::Purge_Rx_Clear);
    if (++peer_probes_[k] >= Peer_Probe_Limit) peer_[k] = Peer::Rtu;
  }
  // One clock read per increment read at most: the next comes with the
  // next increment read.
  Send_Request(k, Cmd_Increments, 0);
  step_ = Sarvo_Step::Increment_Answer;
}

void comm_Svx_acq::Increment_Answer() {
  const uint8_t k = k_;
  const auto answer = std::span<uint8_t>(answer_).first(Increment_Answer_Length);
  const bool good = Read_Acknowledge(k) && Read_Answer(k, answer, Cmd_Increments);
  if (Terminated()) return;
  if (good) {
    if (Line().Radio != 0) Wait(milliseconds(55));
    Send_Acknowledge(k);
    Handle_Increments(Rtu_Of(k), answer);
    Controller_Good(k);
  } else {
    Check_Channel_Failure(k, false);
  }
  step_ = Sarvo_Step::Start;
}

// ------------------------------------------------------------ events

void comm_Svx_acq::Event_Request(uint8_t command) {
  if (Is_Active.load() == 0) {
    event_running_ = false;
    step_ = return_step_;
    return;
  }
  if (command == Cmd_Newest_Event) {
    events_.clear();
    previous_sequence_ = 255;
    visit_answers_ = 1;
    resume_step_ = Sarvo_Step::Newest_Event;
  }
  Send_Request(event_k_, command, 0);
  step_ = Sarvo_Step::Event_Answer;
}

void comm_Svx_acq::Event_Read_Ends(bool store, bool all_but_last) {
  if (store) {
    const size_t n = all_but_last && !events_.empty() ? events_.size() - 1 : events_.size();
    Store_Rtu_Events(Rtu_Of(event_k_), std::span<const std::array<uint8_t, 10>>(events_).first(n), Local_Time());
  }
  events_.clear();
  event_running_ = false;
  step_ = return_step_;
}

void comm_Svx_acq::Event_Answer() {
  if (Is_Active.load() == 0) {
    events_.clear();
    event_running_ = false;
    step_ = return_step_;
    return;
  }
  const uint8_t k = event_k_;
  const uint8_t command =
      resume_step_ == Sarvo_Step::Newest_Event && events_.empty() ? Cmd_Newest_Event : Cmd_Older_Event;
  const auto answer = std::span<uint8_t>(answer_).first(setup_[k].Event_Length);
  const bool good = Read_Acknowledge(k) && Read_Answer(k, answer, command);
  if (Terminated()) return;
  auto next_answer = [&] {
    event_failures_ = 0;
    Controller_Good(k);
    if (visit_answers_ < Answers_Per_Visit) {
      ++visit_answers_;
      step_ = Sarvo_Step::Older_Event;
    } else {
      // The read stays running and is taken up again at a later visit.
      visit_answers_ = 1;
      step_ = return_step_;
    }
  };
  if (good) {
    resume_step_ = Sarvo_Step::Older_Event;
    Send_Acknowledge(k);
    std::array<uint8_t, 10> record{};
    std::copy_n(answer.begin() + 2, 10, record.begin());
    events_.push_back(record);
    const uint8_t seq = record[9];
    // An empty place of the RTU's memory is no event: the read ends
    // before it. (An event without a real date is one all the same: its
    // RTU's clock was never set.)
    if (Empty_Event_Place(record)) {
      Event_Read_Ends(true, true);
      return;
    }
    if (events_.size() >= 2) {
      const uint8_t next = static_cast<uint8_t>(seq + 1 >= setup_[k].Event_Modulus ? 0 : seq + 1);
      const auto& before = events_[events_.size() - 2];
      if (next != previous_sequence_) {
        // A break in the chain: only a chain that began without numbers
        // keeps what it read.
        Event_Read_Ends(previous_sequence_ == No_Sequence, true);
        return;
      }
      if (Event_Later(Event_From_Wire(record, 0), Event_From_Wire(before, 0))) {
        Event_Read_Ends(true, true);
        return;
      }
    }
    previous_sequence_ = seq;
    if (events_.size() < setup_[k].Event_Modulus) {
      const TControllerRec& c = Ctl(k);
      if (c.Retr_Addr >= 1 && c.Retr_Addr <= Sarvo_Address_Count &&
          Newest_Sarvo_Sequence(static_cast<uint8_t>(c.Retr_Addr)) == seq) {
        Event_Read_Ends(true, true);
        return;
      }
      next_answer();
      return;
    }
    Event_Read_Ends(true, false);
    return;
  }
  Check_Channel_Failure(k, false);
  if (event_failures_ < Fail_Count_Limit) ++event_failures_;
  if (event_failures_ > 9 && event_failures_ > Settings.allowed_comm_err) {
    events_.clear();
    event_running_ = false;
    step_ = return_step_;
    return;
  }
  if (events_.empty()) {
    step_ = Sarvo_Step::Newest_Event;
  } else if (events_.size() > 1) {
    if (visit_answers_ < Answers_Per_Visit) {
      ++visit_answers_;
      step_ = Sarvo_Step::Older_Event;
    } else {
      visit_answers_ = 1;
      step_ = return_step_;
    }
  } else {
    step_ = return_step_;
  }
}

// ------------------------------------------------------------ commands

void comm_Svx_acq::Select() {
  TChannelRec& ch = Channel();
  const uint8_t k = command_k_;
  if (setup_[k].Command_Length == 0) {
    // A station of a kind without commands: nothing goes out.
    command_value_ = 255;
    Report_Running_Command(ch, k, command_ticket_, Command_Failed, TCommandEnd::Not_Sent, Sarvo_Follow_Up_Seconds);
    command_ticket_ = 0;
    step_ = Sarvo_Step::Start;
    return;
  }
  const int32_t address = Ctl(k).Link_Addr;
  k_ = k;
  if (ch.Duplex_G != 0) {
    const auto frame = Duplex_G_Command(address, command_value_);
    skip_delay_ = false;
    Send(frame, k);
    Select_Acknowledged(Read_Acknowledge(k));
    const auto answer = std::span<uint8_t>(answer_).first(setup_[k].Command_Length);
    Read_Answer(k, answer, Cmd_Select);
    Wait(milliseconds(150));
    Execute_Acknowledged(Read_Acknowledge(k));
    step_ = Sarvo_Step::After_Command;
    return;
  }
  Send_Request(k, Cmd_Select, command_value_);
  skip_delay_ = true;
  if (Line().Baud_Index != 1) {
    step_ = Sarvo_Step::Execute;
    return;
  }
  Wait(milliseconds(1350));
  Send(Acknowledged_Execute(address, command_value_), k);
  const bool acknowledged = Read_Acknowledge(k);
  // This form's answer starts with the acknowledge and the wire address.
  const auto answer = std::span<uint8_t>(answer_).first(setup_[k].Command_Length);
  const Receive_Result r = Receive_Frame(answer, k);
  const bool echoed = r.Ok && answer[0] == Poll_Byte && answer[1] == Wire_Address(address);
  Select_Acknowledged(acknowledged && echoed);
  Execute_Acknowledged(Read_Acknowledge(k) && echoed);
  step_ = Sarvo_Step::After_Command;
}

void comm_Svx_acq::Select_Acknowledged(bool acknowledged) {
  // The station took the select: the command is confirmed, its execute to
  // come.
  if (!acknowledged) return;
  Answer_Command(command_ticket_, Command_Sent);
  command_result_ = Command_Negative;
}

void comm_Svx_acq::Execute_Acknowledged(bool acknowledged) {
  if (!acknowledged) return;
  Update_Command_Object(Rtu_Of(command_k_), command_value_);
  command_result_ = Command_Done;
}

void comm_Svx_acq::Two_Frame_Execute() {
  TChannelRec& ch = Channel();
  const uint8_t k = command_k_;
  const auto answer = std::span<uint8_t>(answer_).first(setup_[k].Command_Length);
  bool good = false;
  uint8_t echo = command_value_;
  if (Line().Baud_Index == 0) {
    Wait(milliseconds(1350));
    good = true;
  } else {
    good = Read_Acknowledge(k) && Read_Answer(k, answer, Cmd_Select);
    if (good) echo = answer[2];
  }
  // The command's whole busy time is held again for the execute and its
  // acknowledge, in one step from a count still running: one that ran out
  // meanwhile dropped the command and answered it "failed", with an
  // answer slot or without. Its report then holds the follow-up.
  const bool stands = Running_Command_Stands(ch, command_ticket_, Sarvo_Command_Busy_Seconds);
  if (Terminated()) return;
  // A select that did not come back as sent is not executed, nor one
  // answered "failed" meanwhile (its time ran out).
  if (!stands || !good || echo != command_value_) {
    if (good) Send_Acknowledge(k);
    Report_Running_Command(ch, k, command_ticket_, Command_Failed, TCommandEnd::None, Sarvo_Follow_Up_Seconds);
    command_ticket_ = 0;
    skip_delay_ = false;
    step_ = return_step_;
    return;
  }
  Select_Acknowledged(true);
  Send_Acknowledge(k);
  Send_Request(k, Cmd_Execute, command_value_);
  Execute_Acknowledged(Read_Acknowledge(k));
  step_ = Sarvo_Step::After_Command;
}

void comm_Svx_acq::After_Command() {
  const uint8_t k = command_k_;
  // Done only when the station acknowledged the execute; confirmed and
  // then not confirmed when it acknowledged only the select: its execute
  // went out, and may have been carried out all the same. Written
  // only while the busy time is held: once the count ran out, the main
  // cycle answered the command "failed" and the controller's field is the
  // next requester's. The count then frees the channel after the
  // follow-up.
  Report_Running_Command(Channel(), k, command_ticket_, command_result_,
                         command_result_ == Command_Negative ? TCommandEnd::Not_Confirmed : TCommandEnd::None,
                         Sarvo_Follow_Up_Seconds);
  command_ticket_ = 0;
  const int32_t kind = Kind(k);
  int32_t wait_ms = 2000;
  // st_delay.txt: the first line for kinds 90 and above, the second for 80..89.
  if (kind >= 80 && kind <= 89)
    wait_ms = Svx_Poll_Delays[2];
  else if (kind >= 90)
    wait_ms = Svx_Poll_Delays[1];
  Wait(milliseconds(wait_ms));
  Purge(platform::Purge_Rx_Abort | platform::Purge_Rx_Clear);
  Wait(milliseconds(10));
  skip_delay_ = false;
  Wait(milliseconds(500));
  if (!Start_Event_Read(k, false, false, Sarvo_Step::Followup_Status)) step_ = Sarvo_Step::Followup_Status;
}

// ------------------------------------------------------------ clock

void comm_Svx_acq::Clock_Start() {
  Refresh_Local_Time();
  clock_time_ = Local_Time();
  return_step_ = Sarvo_Step::After_Status;
  const int32_t d = Ctl(clock_k_).Time_Addr;
  int second = clock_time_.Second;
  if (d >= 1 && d <= 5) {
    if (second + d >= 60) {
      // The seconds sent must not pass the minute the other parts name.
      Wait(milliseconds(d));
      Refresh_Local_Time();
      clock_time_ = Local_Time();
      if (clock_time_.Second + d > 59) {
        step_ = return_step_;
        return;
      }
    }
    second = clock_time_.Second + d;
  }
  clock_second_ = static_cast<uint8_t>(second);
  clock_retries_[clock_k_] = 0;
  k_ = clock_k_;
  Send_Request(clock_k_, Cmd_Set_Second, platform::Byte_To_BCD(clock_second_));
  step_ = Sarvo_Step::Clock_Year;
}

namespace {

// The clock setting sends its frames in the order of its steps: each
// acknowledged frame moves on to the next, a missed one back.
Sarvo_Step Clock_Step_After(Sarvo_Step step, int32_t by) { return static_cast<Sarvo_Step>(Step_Number(step) + by); }

}  // namespace

void comm_Svx_acq::Clock_Step() {
  const uint8_t k = clock_k_;
  if (Read_Acknowledge(k)) {
    clock_retries_[k] = 0;
  } else {
    Check_Channel_Failure(k, false);
    step_ = Clock_Step_After(step_, -1);  // the frame goes again
    Wait(milliseconds(400));
    if (++clock_retries_[k] > 3) {
      step_ = return_step_;
      return;
    }
  }
  if (Terminated()) return;
  if (step_ > Sarvo_Step::Clock_Minute) {
    Ctl(k).GI_Request = 0;
    step_ = return_step_;
    return;
  }
  const platform::TSystemTime& t = clock_time_;
  uint8_t command = Cmd_Set_Second;
  uint8_t value = clock_second_;
  switch (step_) {
    case Sarvo_Step::Clock_Start: break;  // the seconds again
    case Sarvo_Step::Clock_Year:
      command = Cmd_Set_Year;
      value = static_cast<uint8_t>(t.Year % 100);
      break;
    case Sarvo_Step::Clock_Month:
      command = 0xF2;
      value = static_cast<uint8_t>(t.Month);
      break;
    case Sarvo_Step::Clock_Day:
      command = 0xF3;
      value = static_cast<uint8_t>(t.Day);
      break;
    case Sarvo_Step::Clock_Hour:
      command = 0xF4;
      value = static_cast<uint8_t>(t.Hour);
      break;
    default:
      command = 0xF5;
      value = static_cast<uint8_t>(t.Minute);
      break;
  }
  Send_Request(k, command, platform::Byte_To_BCD(value));
  step_ = Clock_Step_After(step_, 1);
}

}  // namespace conc
