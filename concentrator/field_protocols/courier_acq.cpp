#include "concentrator/field_protocols/courier_acq.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "concentrator/channels/image_status_marks.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/settings/settings.h"

namespace conc {

namespace {

using std::chrono::milliseconds;

constexpr uint8_t Purge_Both_Clear =
    platform::Purge_Tx_Abort | platform::Purge_Rx_Abort | platform::Purge_Tx_Clear | platform::Purge_Rx_Clear;
constexpr uint8_t Courier_Command_Busy_Seconds = 16;

bool Courier_Cell_Object(const TObjectRec& o) {
  return Is_Courier_Routing(o.Routing) &&
         (o.Object_Type == TObjectType::AI || o.Object_Type == TObjectType::BI || o.Object_Type == TObjectType::II);
}

}  // namespace

comm_COUR_acq::comm_COUR_acq(uint8_t channel, Channel_Thread_Services services)
    : Channel_Thread(Thread_Class::comm_COUR_acq, channel, 0, std::move(services)),
      decoder_([this](std::string_view text) { Log_Bad_Input(text); }, Values().Sink()) {
  Set_Broadcast_Address(slots_[0]);
}

comm_COUR_acq::~comm_COUR_acq() { Stop(); }

void comm_COUR_acq::Log_Bad_Input(std::string_view text) {
  // A relay that answers wrongly does so on every turn: such lines are
  // written from log level 1 on, like the other lines of the threads.
  if (Settings.log_level > 0) Log(text);
}

// ------------------------------------------------------------ start-up

void comm_COUR_acq::Read_Configuration() {
  const TChannelRec& ch = Channel();
  polled_.fill(false);
  for (auto& c : cells_) c.clear();
  for (uint8_t k = 1; k <= Max_Controllers; ++k)
    Set_Slot_Address(slots_[k], ch.Controllers[k].Link_Addr, ch.Controllers[k].Link_Addr_Len);
  for (uint8_t k = 1; k <= Controller_Slot_Count(ch); ++k) {
    const TControllerRec& c = ch.Controllers[k];
    if (!c.In_Use) continue;
    if (!Link_Address_Fits(c.Link_Addr, c.Link_Addr_Len)) {
      Log("Courier relay address " + std::to_string(c.Link_Addr) + " does not fit its length, not polled; " +
              Station_Name(ch, c),
          0, 0);
      continue;
    }
    polled_[k] = true;
  }
  for (int32_t n = 1; n <= Object_Count; ++n) {
    const TObjectRec& o = Object_At(n);
    if (!Courier_Cell_Object(o)) continue;
    bool logged = false;
    for (uint8_t k = 1; k <= Max_Controllers; ++k) {
      if (!polled_[k] || ch.Controllers[k].Number != o.Source_Controller) continue;
      if (o.Source_Address < 0 || o.Source_Address > 0xFFFF) {
        if (!logged)
          Log("Courier cell " + std::to_string(o.Source_Address) + " of object " + std::to_string(o.Id) +
              " does not fit 16 bits, not requested");
        logged = true;
        continue;
      }
      cells_[k].push_back(static_cast<uint16_t>(o.Source_Address));
    }
  }
}

void comm_COUR_acq::Before_Open() {
  Read_Configuration();
  Reset_Slots();
  for (auto& s : slots_) s.Contact_Seen = 0;
  advance_ = false;
  command_step_ = 0;
  last_command_step_ = 0;
  saved_controller_ = 0;
}

void comm_COUR_acq::Reset_Slots() {
  const TChannelRec& ch = Channel();
  for (uint8_t k = 0; k <= Max_Controllers; ++k) {
    Courier_Slot& s = slots_[k];
    if (k <= Controller_Slot_Count(ch)) {
      s.Link_Reset_Needed = 1;
      s.Poll_Step = Courier_Poll_Step::Start;
      s.Fcb = 0;
      s.Answer_Good = 1;
      s.Request_Length = 0;
    }
    s.Failed_Exchanges = 0;
    s.Search_Position = 0;
    s.Busy = 0;
    s.Events_Waiting = 0;
    s.Event_State = 0;
  }
}

void comm_COUR_acq::Reset_Protocol_State(bool /*keep*/) {
  // An opened (or re-opened) port starts every link afresh; the states of
  // the relays stay through a re-open. A control write still unanswered
  // goes with its frame: its relay never confirmed it.
  if (write_awaits_reply_) End_Command(Command_Failed, TCommandEnd::Not_Answered);
  Reset_Slots();
  advance_ = false;
  command_step_ = 0;
  last_command_step_ = 0;
  if (!Reopening) Current_Controller = First_Used_Controller();
}

uint8_t comm_COUR_acq::First_Used_Controller() const {
  for (uint8_t k = 1; k <= Max_Controllers; ++k)
    if (polled_[k]) return k;
  return 0;
}

uint8_t comm_COUR_acq::Next_Used_Controller(uint8_t k) const {
  for (uint8_t j = static_cast<uint8_t>(k + 1); j <= Max_Controllers; ++j)
    if (polled_[j]) return j;
  for (uint8_t j = 1; j <= k && j <= Max_Controllers; ++j)
    if (polled_[j]) return j;
  return 0;
}

// ------------------------------------------------------------ the loop

void comm_COUR_acq::Main_Loop() {
  Purge(Purge_Both_Clear);
  if (!Wait(milliseconds(1000))) return;
  Purge(platform::Purge_All);
  Current_Controller = First_Used_Controller();
  Channel().Courier_GI_Request = 1;  // the time goes out first
  state_ = Poll_Step::Start;
  while (!Terminated()) {
    Channels[Home_Channel()].Alive_Check = 0;
    if (restart_) {
      state_ = Poll_Step::Start;
      restart_ = false;
    }
    Wait_For_Comm_Event(Current_Controller);
    if (state_ == Poll_Step::Check_Controller) Take_Command_Request();
    if (!Serve_Poll_Step(state_, state_, *this, *this)) return;
  }
}

bool comm_COUR_acq::Step_No_Controller() {
  // No relay to poll: the pass must not spin.
  return Wait(milliseconds(100));
}

bool comm_COUR_acq::Send_Request(uint8_t k) {
  const Courier_Slot& s = slots_[k];
  const std::span<const uint8_t> frame(s.Request.data(), s.Request_Length);
  if (k != 0) return Send_Frame(frame, k);
  // A broadcast goes to no controller: it is neither counted nor traced.
  Channel_Transport* t = Serial();
  if (Terminated() || !t || !t->Is_Open()) return false;
  return t->Send(frame, 0);
}

void comm_COUR_acq::Step_Send() {
  Withdraw_Unanswered_Write();
  const Courier_Slot& current = slots_[Current_Controller];
  if (current.Answer_Good || current.Request_Length == 0 || Channel().Courier_GI_Request.load() > 0)
    Build_Next_Request();
  // Otherwise the unanswered frame goes again as it was (same FCB).
  const uint8_t k = Current_Controller;
  bool sent = false;
  if (slots_[k].Request_Length != 0) sent = Send_Request(k);
  if (k != 0) {
    state_ = Poll_Step::Receive;
    return;
  }
  // A broadcast is not answered. The send returns once the frame has
  // left the line; the relays get time to act on it.
  if (sent && !Wait(milliseconds(500))) return;
  Current_Controller = saved_controller_;
  // A time request raised while this one went out stays for the next.
  int16_t sending = -1;
  Channel().Courier_GI_Request.compare_exchange(sending, 0);
}

void comm_COUR_acq::Step_Receive() {
  state_ = Poll_Step::After_Exchange;
  const uint8_t k = Current_Controller;
  Courier_Slot& s = slots_[k];
  s.Answer_Good = 0;
  answer_[0] = 0;
  answer_[5] = 0;
  const Receive_Result head = Receive_Frame(std::span<uint8_t>(answer_).first(5), k);
  // A read that a stop request cut short is no failed exchange: the relay
  // is not marked failed because the program stops.
  if (Terminated()) return;
  s.Answer_Received = head.Ok ? 1 : 0;
  if (!head.Ok) {
    if (head.Received > 0) Log_Bad_Input("Courier answer rejected: short frame");
    Check_Channel_Failure();
    return;
  }
  size_t total = 5;
  switch (answer_[0]) {
    case Ft12_Start_Fixed:
      total = 4 + std::max<size_t>(s.Address_Length, 1);
      break;
    case Ft12_Start_Variable:
      // Length octets that differ announce nothing: the check refuses the
      // five octets read.
      if (answer_[1] == answer_[2]) total = size_t{answer_[1]} + 6;
      break;
    default:
      Log_Bad_Input("Courier answer rejected: no frame start");
      Check_Channel_Failure();
      Wait(milliseconds(10));
      return;
  }
  if (total > 5) {
    const Receive_Result rest = Receive_Frame(std::span<uint8_t>(answer_).subspan(5, total - 5), k);
    if (Terminated()) return;
    if (!rest.Ok) {
      Log_Bad_Input("Courier answer rejected: short frame");
      Check_Channel_Failure();
      return;
    }
  }
  s.Answer_Good = Check_Answer(std::span<const uint8_t>(answer_).first(total)) ? 1 : 0;
  if (!s.Answer_Good) {
    Check_Channel_Failure();
    return;
  }
  Update_Controller_State();
  // The relay's reply to the frame that carried the control write: the
  // relay took the command.
  if (write_awaits_reply_ && k == command_controller_) End_Command(Command_Done, TCommandEnd::None);
}

void comm_COUR_acq::Step_After_Exchange() {
  TChannelRec& ch = Channel();
  if (ch.Delay != 0 && !Wait(milliseconds(ch.Delay))) return;
  if (!slots_[Current_Controller].Answer_Good) {
    Purge(Purge_Both_Clear);
    if (!Wait(milliseconds(16))) return;
    Purge(platform::Purge_All);
  }
  if (advance_) {
    advance_ = false;
    Current_Controller = Next_Used_Controller(Current_Controller);
  }
  state_ = Poll_Step::Check_Controller;
}

// ------------------------------------------------------- the requests

// The first rule that applies builds the request.
size_t comm_COUR_acq::Build_Next_Request() {
  TChannelRec& ch = Channel();
  const uint8_t k = Current_Controller;
  Courier_Slot& s = slots_[k];
  if (s.Link_Reset_Needed && k != 0) {
    s.Link_Reset_Needed = 0;
    s.Poll_Step = Courier_Poll_Step::Start;
    return Build_Reset_Link(s);
  }
  if (const std::optional<size_t> n = Time_Set_Request(k)) return *n;
  if (ch.Command_Busy.load() != 0 && command_step_ > last_command_step_ && command_controller_ != 0)
    return Command_Request(s);
  if (s.Busy) return Busy_Status_Poll(s);
  if (s.Event_State == 2) {
    s.Event_State = 0;
    s.Poll_Step = Courier_Poll_Step::Status_Poll;
    advance_ = true;
    return Build_Short_Request(s, Courier_Event_Accept);
  }
  return Sequence_Request(k);
}

// The time set goes to every relay at once (slot 0) when a controller of
// the channel keeps its clock by it; a request that none does is dropped.
std::optional<size_t> comm_COUR_acq::Time_Set_Request(uint8_t k) {
  TChannelRec& ch = Channel();
  const int16_t time_request = ch.Courier_GI_Request.load();
  if (time_request <= 0) return std::nullopt;
  bool wanted = false;
  for (uint8_t j = 1; j <= Max_Controllers && !wanted; ++j) wanted = ch.Controllers[j].Time_Sync != 0;
  if (!wanted) {
    ch.Courier_GI_Request = 0;
    return std::nullopt;
  }
  if (time_request == 1) saved_controller_ = k;
  Refresh_Local_Time();
  Current_Controller = 0;
  const size_t n = Build_Time_Set(slots_[0], Local_Time());
  ch.Courier_GI_Request = -1;
  return n;
}

// The command's control write, to its own relay; `s` is the slot whose
// turn it was.
size_t comm_COUR_acq::Command_Request(Courier_Slot& s) {
  Courier_Slot& c = slots_[command_controller_];
  if (c.Busy) {
    // A busy relay is asked for its status until it can take the write.
    s.Poll_Step = Courier_Poll_Step::Start;
    Current_Controller = command_controller_;
    c.Poll_Step = Courier_Poll_Step::Start;
    Wait(milliseconds(100));
    advance_ = true;
    const size_t n = Build_Short_Request(c, Courier_Status_Poll);
    c.Busy = 0;
    return n;
  }
  Wait(milliseconds(100));
  const uint8_t k = command_controller_;
  // The write goes out only while its command stands: one whose time ran
  // out meanwhile was answered "failed" and is never sent.
  if (!Command_Stands()) {
    End_Command(Command_Failed, TCommandEnd::Not_Answered);
    return Sequence_Request(Current_Controller);
  }
  command_step_ = 0;
  write_awaits_reply_ = true;
  Current_Controller = k;
  const size_t n = Build_Control_Request(c, command_address_, command_value_);
  if (Controller(k).Prot_Ver != Courier_Event_Version) c.Poll_Step = Courier_Poll_Step::Command_Written;
  return n;
}

size_t comm_COUR_acq::Busy_Status_Poll(Courier_Slot& s) {
  Wait(milliseconds(10));
  // A command's cell reads and an event wait go on after the busy relay.
  switch (s.Poll_Step) {
    case Courier_Poll_Step::Command_Written:
    case Courier_Poll_Step::Command_Cells:
    case Courier_Poll_Step::Event_Awaited:
    case Courier_Poll_Step::Event_Awaited_Poll:
      break;
    default:
      s.Poll_Step = Courier_Poll_Step::Status_Poll;
      break;
  }
  advance_ = true;
  return Build_Short_Request(s, Courier_Status_Poll);
}

// The slot's poll sequence: status polls and cell reads by turns, an
// event fetch when the relay has events, two cell reads after a command.
size_t comm_COUR_acq::Sequence_Request(uint8_t k) {
  Courier_Slot& s = slots_[k];
  if (s.Event_State == 1) s.Poll_Step = Courier_Poll_Step::Event_Awaited;
  s.Poll_Step = static_cast<Courier_Poll_Step>(static_cast<uint8_t>(s.Poll_Step) + 1);
  advance_ = true;
  switch (s.Poll_Step) {
    case Courier_Poll_Step::Status_Poll:
    case Courier_Poll_Step::Event_Awaited_Poll:
      return Build_Short_Request(s, Courier_Status_Poll);
    case Courier_Poll_Step::Events_Or_Cells:
      s.Poll_Step = Courier_Poll_Step::Start;
      if (s.Events_Waiting && s.Event_State == 0) {
        s.Event_State = 1;
        return Build_Short_Request(s, Courier_Event_Fetch);
      }
      return Cell_Request(k);
    case Courier_Poll_Step::Command_Written:
    case Courier_Poll_Step::Command_Cells:
      return Cell_Request(k);
    case Courier_Poll_Step::Last_Command_Cells:
      s.Poll_Step = Courier_Poll_Step::Start;
      return Cell_Request(k);
    default:
      s.Poll_Step = Courier_Poll_Step::Start;
      return Build_Short_Request(s, Courier_Status_Poll);
  }
}

// The next cells of the slot's relay, from where the last read stopped.
size_t comm_COUR_acq::Cell_Request(uint8_t k) {
  Courier_Slot& s = slots_[k];
  std::array<uint16_t, Courier_Cells_Per_Read> cells{};
  const size_t n = Walk_Cells(cells_[k], s.Search_Position, cells);
  return Build_Cell_Request(s, std::span<const uint16_t>(cells).first(n));
}

// ------------------------------------------------------------ commands

void comm_COUR_acq::Take_Command_Request() {
  TChannelRec& ch = Channel();
  Withdraw_Unanswered_Write();
  if (command_step_ != 0) {
    // The command's busy time ran out before its relay could take it: the
    // main cycle has withdrawn it, and the next request may come.
    if (ch.Command_Busy.load() != 0) return;
    Log_Bad_Input("Courier command withdrawn before its relay took it");
    command_step_ = 0;
  }
  const TCommandTake take =
      Take_Command(ch, Courier_Command_Busy_Seconds,
                   [this](uint8_t k, const TControllerRec&, const TControllerCommand&) {
        // A command its relay cannot take now is dropped, not kept for a
        // later request to carry out long after it was given; its
        // requester hears so.
        if (slots_[k].Link_Reset_Needed || !polled_[k]) return Drop_It(TCommandEnd::Not_In_Contact);
        return Take_It;
      });
  const uint8_t k = take.Taken.Slot;
  if (k == 0) return;
  command_address_ = take.Taken.Command.Address;
  command_value_ = take.Taken.Command.Value;
  command_controller_ = k;
  command_ticket_ = take.Taken.Command.Ticket;
  command_step_ = 1;
  last_command_step_ = 0;
}

bool comm_COUR_acq::Command_Stands() {
  // The busy time is taken anew for the write and its reply, so that the
  // main cycle's count cannot run out between this look and the send.
  return Running_Command_Stands(Channel(), command_ticket_, Courier_Command_Busy_Seconds);
}

void comm_COUR_acq::End_Command(int16_t result, TCommandEnd reason) {
  // Whoever ends the busy time clears the command: the main cycle when its
  // count runs out first, else this thread. The thread holds the busy time
  // while it clears, so that neither the count nor a requester (who writes
  // the next command once the busy time is 0) meets its writes. The
  // controller's field goes back to idle; the command's requester hears how
  // it ended.
  const int16_t ticket = command_ticket_;
  command_step_ = 0;
  command_ticket_ = 0;
  write_awaits_reply_ = false;
  if (End_Running_Command(Channel(), command_controller_, ticket, Command_Idle, reason, Courier_Command_Busy_Seconds))
    Answer_Command(ticket, result, reason);
}

void comm_COUR_acq::Withdraw_Unanswered_Write() {
  // A control write whose command was answered "failed" meanwhile (its
  // time ran out while the relay stayed silent) is never repeated: the
  // relay would carry out a command its requester was told failed.
  if (!write_awaits_reply_) return;
  if (Channel().Command_Busy.load() != 0 && !Command_Withdrawn(command_ticket_)) return;
  Courier_Slot& s = slots_[command_controller_];
  if (!s.Answer_Good) s.Request_Length = 0;
  write_awaits_reply_ = false;
  command_ticket_ = 0;
  Log_Bad_Input("Courier control write unanswered, withdrawn with its command");
}

// ------------------------------------------------------------ answers

int16_t comm_COUR_acq::Find_Controller_By_Address(uint32_t address) const {
  // The current controller's address has just been confirmed: its objects
  // are the ones the answer speaks of.
  const TChannelRec& ch = Channels[Current_Channel()];
  const uint8_t k = Current_Controller;
  if (k >= 1 && k <= Max_Controllers && static_cast<uint32_t>(ch.Controllers[k].Link_Addr) == address)
    return ch.Controllers[k].Number;
  for (uint8_t j = 1; j <= Max_Controllers; ++j)
    if (polled_[j] && static_cast<uint32_t>(ch.Controllers[j].Link_Addr) == address) return ch.Controllers[j].Number;
  return -1;
}

bool comm_COUR_acq::Check_Answer(std::span<const uint8_t> frame) {
  const uint8_t k = Current_Controller;
  const TControllerRec& c = Controller(k);
  const Courier_Answer a = Check_Courier_Answer(frame, slots_[k].Address_Length, c.Link_Addr);
  if (a.Status != Courier_Answer_Status::Good) {
    Log_Bad_Input(std::string("Courier answer rejected: ").append(Answer_Status_Text(a.Status)) + "");
    return false;
  }
  if (!a.User_Data.empty()) Process_User_Data(a.User_Data);
  return true;
}

void comm_COUR_acq::Process_User_Data(std::span<const uint8_t> user_data) {
  const uint8_t k = Current_Controller;
  Courier_Slot& s = slots_[k];
  // The address (checked already) and the octet after it.
  const size_t head = s.Address_Length + 1u;
  uint32_t address = 0;
  for (size_t i = 0; i < s.Address_Length; ++i) address |= static_cast<uint32_t>(user_data[i]) << (8 * i);
  const Courier_Answer_Target target{s, Find_Controller_By_Address(address), Controller(k).Prot_Ver, advance_};
  decoder_.Parse_Items(user_data.subspan(head), target);
}

// --------------------------------------------------- failure supervision

void comm_COUR_acq::Check_Channel_Failure() {
  const uint8_t k = Current_Controller;
  ++Failed_Exchanges;
  advance_ = true;
  if (k < 1 || k > Max_Controllers) return;
  TChannelRec& ch = Channel();
  TControllerRec& c = Controller(k);
  Courier_Slot& s = slots_[k];
  if (ch.Radio) Purge(platform::Purge_All);
  if (c.State.load() != State_Failed) c.State = State_Link_Down;
  if (s.Failed_Exchanges < Fail_Count_Limit) ++s.Failed_Exchanges;
  if (s.Failed_Exchanges < Settings.allowed_comm_err) return;

  // A relay never heard since the start is no news: no Sarvo event.
  if (c.State.load() != State_Failed)
    Show_Controller_Failed(*this, c, s.Contact_Seen != 0, Courier_Routings);
  c.State = State_Failed;
  s.Link_Reset_Needed = 1;
  s.Request_Length = 0;
  // The relay's command, written or still waiting for the relay to be
  // free, is answered "failed" now, and its write never goes out.
  if (k == command_controller_ && (write_awaits_reply_ || command_step_ != 0))
    End_Command(Command_Failed, TCommandEnd::Station_Failed);
  // The link is set up afresh: what the relay said of itself before it
  // went silent no longer holds (a restarted relay has no event fetch
  // outstanding).
  s.Busy = 0;
  s.Events_Waiting = 0;
  s.Event_State = 0;
  if (Reopen_Port()) restart_ = true;
}

void comm_COUR_acq::Update_Controller_State() {
  const uint8_t k = Current_Controller;
  if (k < 1 || k > Max_Controllers) return;
  TControllerRec& c = Controller(k);
  Courier_Slot& s = slots_[k];
  s.Failed_Exchanges = 0;
  Reopen_Failures = 0;
  const bool log = c.State.load() != State_Not_Yet_In_Contact && s.Contact_Seen != 0;
  Show_Controller_In_Contact(*this, c, log, Courier_Routings);
  c.State = State_In_Contact;
  s.Contact_Seen = 1;
  // Only an answer completes the relay's image (its Sarvo address counts
  // as ready from then on).
  c.GI_Answered = 1;
}

}  // namespace conc
