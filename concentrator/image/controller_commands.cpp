#include "concentrator/image/controller_commands.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "concentrator/codecs/sarvo/sarvo_protocol.h"
#include "concentrator/image/event_ring_signal.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/image_services.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/server_value_frame.h"
#include "concentrator/image/value_ring.h"
#include "concentrator/image/value_store.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "platform/clock.h"

namespace conc {

namespace {

bool In(TChannelProtocol p, std::span<const TChannelProtocol> set) {
  return std::find(set.begin(), set.end(), p) != set.end();
}

bool Is_Iec_Family(TChannelProtocol p) { return In(p, Iec_Master_Protocols); }

bool Is_Modbus(TChannelProtocol p) {
  return p == TChannelProtocol::Modbus || p == TChannelProtocol::Modbus_Nw || p == TChannelProtocol::Modbus_Tcp;
}

bool Is_Setpoint_Type(TObjectType t) { return t == TObjectType::AO || t == TObjectType::AO_SE; }

// Log lines name the object by its id; they are written with no lock held.
void Log_Refusal(const TObjectConfig& object, const std::string& why) {
  WriteLog("Command not sent, object " + std::to_string(object.Id) + ": " + why);
}

// Clamped to the 16-bit command value and rounded half to even.
int16_t To_Command_Value(double v) {
  const double clamped = std::clamp(v, -32768.0, 32767.0);
  return static_cast<int16_t>(std::nearbyint(clamped));
}

}  // namespace

// ------------------------------------------------ controller search, reset

TControllerPlace Find_Controller_By_Number(int32_t number, std::span<const TChannelProtocol> protocols,
                                           bool in_use_channels_only) {
  for (int ch = 1; ch <= Max_Channels; ++ch) {
    const TChannelRec& channel = Channels[static_cast<size_t>(ch)];
    if (in_use_channels_only && !channel.In_Use) continue;
    for (int k = 1; k <= Max_Controllers; ++k) {
      const TControllerRec& c = channel.Controllers[static_cast<size_t>(k)];
      if (!c.In_Use || c.Number != number) continue;
      return {In(channel.Protocol, protocols) ? TControllerSearch::Found : TControllerSearch::Other_Protocol, ch, k};
    }
  }
  return {};
}

bool Valid_Reset_Code(int32_t code) { return (code >= 1 && code <= 5) || (code >= 100 && code <= 255); }

TResetOutcome Queue_Controller_Reset(int32_t number, int32_t code, std::span<const TChannelProtocol> protocols) {
  if (!Valid_Reset_Code(code)) return TResetOutcome::Bad_Code;
  const TControllerPlace place = Find_Controller_By_Number(number, protocols);
  switch (place.Result) {
    case TControllerSearch::Missing: return TResetOutcome::No_Such_Controller;
    case TControllerSearch::Other_Protocol: return TResetOutcome::Not_Iec_Controller;
    case TControllerSearch::Found: break;
  }
  Channels[static_cast<size_t>(place.Channel)].Controllers[static_cast<size_t>(place.Slot)].Command_Code =
      static_cast<uint8_t>(code);
  return TResetOutcome::Stored;
}

// ------------------------------------------------------ the hand-over

bool Channel_Takes_Commands(const TChannelRec& channel) {
  return (channel.In_Use || channel.Modem_Channel) && channel.Command_Busy.load() == 0;
}

void Log_Command_Take_Over(int16_t pending, int32_t caller_code) { WriteLog("Contr.op.: ", pending, caller_code); }

namespace {

// The channel's command place held: what a routine needs that reads or
// writes a command's fields, its request or the running command's note.
class Command_Place_Hold {
 public:
  explicit Command_Place_Hold(TChannelRec& channel) : lock_(channel.Command_Place) {}

 private:
  std::lock_guard<Record_Mutex> lock_;
};

uint8_t Slot_Of(const TChannelRec& channel, const TControllerRec& controller) {
  return static_cast<uint8_t>(&controller - channel.Controllers.data());
}

// The thread took this controller's command and runs it.
bool Runs_Command(const Command_Place_Hold&, const TChannelRec& channel, uint8_t slot) {
  return channel.Command_Busy.load() != 0 && channel.Running_Command_Slot.load() == slot;
}

// A request no thread has taken yet.
bool Waits_Untaken(const Command_Place_Hold& hold, const TChannelRec& channel, uint8_t slot) {
  const int16_t pending = channel.Controllers[slot].Pending_Command.load();
  return pending != Command_Idle && !Is_Command_Report(pending) && !Runs_Command(hold, channel, slot);
}

// Request says whether a command waits untaken, and nothing else.
void Set_Request(const Command_Place_Hold& hold, TChannelRec& channel) {
  for (uint8_t k = 1; k <= Max_Controllers; ++k)
    if (Waits_Untaken(hold, channel, k)) {
      channel.Request = 1;
      return;
    }
  channel.Request = 0;
}

TControllerCommand Read_Command(const Command_Place_Hold&, const TControllerRec& c) {
  return {c.Command_Address,   c.Command_Value,     c.Command_Float,
          c.Pending_Command.load(), c.Command_Qualifier, c.Command_Object_Id,
          c.Command_Object_Name.str(), c.Command_Ticket.load(), c.Command_Told_Accepted != 0};
}

void Clear_Command_Fields(const Command_Place_Hold&, TControllerRec& c) {
  c.Command_Address = 0;
  c.Command_Value = 0;
  c.Command_Qualifier = 0;
  c.Command_Ticket = 0;
}

// The untaken request at `slot` dropped and answered "failed".
void Drop_Request(const Command_Place_Hold& hold, TChannelRec& channel, uint8_t slot, TCommandEnd reason,
                  int16_t shown) {
  TControllerRec& c = channel.Controllers[slot];
  // The fields stay: they are dead once the request is, and the next
  // hand-over writes them whole.
  if (!Waits_Untaken(hold, channel, slot)) return;
  c.Pending_Command = shown;
  Answer_Command(c.Command_Ticket.load(), Command_Failed, reason);
}

}  // namespace

THandOver Give_Command(TChannelRec& channel, TControllerRec& controller, const TControllerCommand& command,
                       const TUntakenCommand* replace, TUntakenCommand* found) {
  const Command_Place_Hold hold(channel);
  if (!channel.In_Use && !channel.Modem_Channel) return THandOver::Closed;
  // Busy until the running command's final report, and through a rest its
  // master keeps after it: the count is the thread's and the main cycle's.
  if (channel.Command_Busy.load() != 0) return THandOver::Busy;
  const uint8_t slot = Slot_Of(channel, controller);
  THandOver given = THandOver::Given;
  if (Waits_Untaken(hold, channel, slot)) {
    // Its asker was told it was accepted, and would never learn otherwise.
    if (controller.Command_Told_Accepted != 0) return THandOver::Busy;
    const TUntakenCommand waiting{controller.Command_Hand_Over, controller.Pending_Command.load()};
    if (found) *found = waiting;
    // Only the command the grace was given for gives way: a newer one
    // that came meanwhile had no grace of its own.
    if (!replace || replace->Hand_Over != waiting.Hand_Over) return THandOver::Untaken;
    // The thread never sees it now, and its requester hears so.
    Drop_Request(hold, channel, slot, TCommandEnd::Withdrawn, Command_Idle);
    given = THandOver::Replaced;
  }
  controller.Command_Hand_Over = controller.Command_Hand_Over + 1;
  controller.Command_Told_Accepted = command.Told_Accepted ? 1 : 0;
  controller.Command_Ticket = command.Ticket;
  controller.Command_Address = command.Address;
  controller.Command_Value = command.Value;
  controller.Command_Float = command.Float;
  controller.Command_Qualifier = command.Qualifier;
  controller.Command_Object_Id = command.Object_Id;
  controller.Command_Object_Name = command.Object_Name;
  controller.Pending_Command = command.Pending;
  channel.Request = 1;
  return given;
}

int16_t Untaken_Command(TChannelRec& channel, const TControllerRec& controller) {
  const Command_Place_Hold hold(channel);
  const uint8_t slot = Slot_Of(channel, controller);
  return Waits_Untaken(hold, channel, slot) ? controller.Pending_Command.load() : int16_t{0};
}

namespace {

bool Withdraw_Untaken(const Command_Place_Hold& hold, TChannelRec& channel, uint8_t slot, int16_t ticket,
                      TCommandEnd reason) {
  if (ticket == 0 || channel.Controllers[slot].Command_Ticket.load() != ticket || !Waits_Untaken(hold, channel, slot))
    return false;
  Drop_Request(hold, channel, slot, reason, Command_Idle);
  // Another controller's command keeps the request.
  Set_Request(hold, channel);
  return true;
}

}  // namespace

bool Withdraw_Untaken_Command(TChannelRec& channel, TControllerRec& controller, int16_t ticket, TCommandEnd reason) {
  const Command_Place_Hold hold(channel);
  return Withdraw_Untaken(hold, channel, Slot_Of(channel, controller), ticket, reason);
}

// ------------------------------------------------------ a command's answer

namespace {

constexpr int Ticket_Slot_Bits = 9;
constexpr int Ticket_Generations = 63;

int Ticket_Slot(int16_t ticket) { return ticket & ((1 << Ticket_Slot_Bits) - 1); }
int Ticket_Generation(int16_t ticket) { return ticket >> Ticket_Slot_Bits; }
int Answer_Generation(int32_t answer) { return (answer >> 24) & 0x3F; }
int16_t Result_Part(int32_t answer) { return static_cast<int16_t>(answer & 0xFFFF); }

TCommandAnswer* Answer_Slot(int16_t ticket) {
  const int slot = Ticket_Slot(ticket);
  if (ticket <= 0 || slot < 1 || slot > Command_Answer_Count) return nullptr;
  return &Command_Answers[static_cast<size_t>(slot)];
}

// The answer of `ticket`'s claim; nullopt once the slot was claimed anew.
std::optional<int32_t> Answer_Of(int16_t ticket) {
  const TCommandAnswer* a = Answer_Slot(ticket);
  if (!a) return std::nullopt;
  const int32_t answer = a->Answer.load();
  if (Answer_Generation(answer) != Ticket_Generation(ticket)) return std::nullopt;
  return answer;
}

// Claims go round the slots: a freed slot is claimed again only after
// every other one was, so a ticket a thread still holds for a command its
// requester gave up (its deadline passed) meets its slot's later claims
// only after their generations went round many times. A hint only: the
// claim itself is the exchange of Held.
std::atomic<int> Next_Claim{0};

}  // namespace

int16_t Claim_Command_Answer() {
  const int start = Next_Claim.load(std::memory_order_relaxed);
  for (int n = 0; n < Command_Answer_Count; ++n) {
    const int slot = (start + n) % Command_Answer_Count + 1;
    TCommandAnswer& a = Command_Answers[static_cast<size_t>(slot)];
    uint8_t free = 0;
    if (!a.Held.compare_exchange(free, 1)) continue;
    Next_Claim.store(slot % Command_Answer_Count, std::memory_order_relaxed);
    const int generation = Answer_Generation(a.Answer.load()) % Ticket_Generations + 1;
    a.Answer = generation << 24;
    return static_cast<int16_t>(generation << Ticket_Slot_Bits | slot);
  }
  return 0;
}

void Release_Command_Answer(int16_t ticket) {
  TCommandAnswer* a = Answer_Slot(ticket);
  if (a && Answer_Of(ticket)) a->Held = 0;
}

int16_t Command_Result(int16_t ticket) {
  const std::optional<int32_t> answer = Answer_Of(ticket);
  return answer ? Result_Part(*answer) : Command_Idle;
}

TCommandEnd Command_End_Reason(int16_t ticket) {
  const std::optional<int32_t> answer = Answer_Of(ticket);
  return answer ? static_cast<TCommandEnd>((*answer >> 16) & 0xFF) : TCommandEnd::None;
}

bool Answer_Command(int16_t ticket, int16_t result, TCommandEnd reason) {
  TCommandAnswer* a = Answer_Slot(ticket);
  if (!a || a->Held.load() == 0) return false;
  const int32_t answer = Ticket_Generation(ticket) << 24 | static_cast<int32_t>(reason) << 16 |
                         static_cast<uint16_t>(result);
  int32_t was = a->Answer.load();
  while (Answer_Generation(was) == Ticket_Generation(ticket) && !Is_Final_Answer(Result_Part(was)) &&
         Result_Part(was) != result) {
    if (a->Answer.compare_exchange(was, answer)) {
      // Its requester is told now, not at its next turn: the IEC 104
      // channels that send wait on the same wake-up as for a change.
      Signal_Event_Ring_Watchers();
      return true;
    }
  }
  return false;
}

int16_t Awaited_Command_Result(int16_t ticket, int channel, int slot, std::chrono::steady_clock::time_point given) {
  const int16_t result = Command_Result(ticket);
  if (Is_Final_Answer(result) || platform::Current_Clock().Now_Steady() - given < Command_Answer_Deadline)
    return result;
  if (channel >= 1 && channel <= Max_Channels && slot >= 1 && slot <= Max_Controllers) {
    TChannelRec& ch = Channels[static_cast<size_t>(channel)];
    const auto k = static_cast<uint8_t>(slot);
    // One step: a command no thread took is withdrawn, and one its thread
    // runs is left to the thread, or to the main cycle once its busy time
    // runs out. An answer written now could fall between the thread's last
    // look and the frame that carries the command out.
    const Command_Place_Hold hold(ch);
    if (ticket != 0 && Runs_Command(hold, ch, k) && ch.Running_Command_Ticket.load() == ticket) return result;
    Withdraw_Untaken(hold, ch, k, ticket, TCommandEnd::Not_Answered);
  }
  // A command its station confirmed is out already, and may still be
  // carried out: it is closed, its end not told. One that was not is
  // withdrawn from every buffer and repeat of its thread ("failed").
  if (Command_Result(ticket) == Command_Sent)
    Answer_Command(ticket, Command_Closed);
  else
    Answer_Command(ticket, Command_Failed, TCommandEnd::Not_Answered);
  return Command_Result(ticket);
}

bool Command_Withdrawn(int16_t ticket) { return Command_Result(ticket) == Command_Failed; }

TKnownEnd Known_End_At_Stop(int16_t ticket, int channel, int slot) {
  const auto answered = [ticket]() -> std::optional<TKnownEnd> {
    const int16_t result = Command_Result(ticket);
    if (Is_Final_Answer(result)) return TKnownEnd{result, Command_End_Reason(ticket)};
    // Confirmed: it is out, and its station may still carry it out.
    if (result == Command_Sent) return TKnownEnd{Command_Closed, TCommandEnd::End_Owed_At_Stop};
    return std::nullopt;
  };
  if (const std::optional<TKnownEnd> known = answered()) return *known;
  if (channel >= 1 && channel <= Max_Channels && slot >= 1 && slot <= Max_Controllers) {
    TChannelRec& ch = Channels[static_cast<size_t>(channel)];
    if (Withdraw_Untaken_Command(ch, ch.Controllers[static_cast<size_t>(slot)], ticket, TCommandEnd::Not_Sent_At_Stop))
      return {Command_Failed, TCommandEnd::Not_Sent_At_Stop};
  }
  // Its thread took it: looked at again, since the thread may have told
  // more between the first look and the withdrawal it made fail.
  if (const std::optional<TKnownEnd> known = answered()) return *known;
  return {Command_Closed, TCommandEnd::Unconfirmed_At_Stop};
}

std::string Command_End_Text(int16_t result, TCommandEnd reason) {
  switch (reason) {
    case TCommandEnd::Refused: return "refused by the station";
    case TCommandEnd::Not_Answered: return "not answered in time, dropped";
    case TCommandEnd::Station_Failed: return "not carried out, the station failed";
    case TCommandEnd::Not_In_Contact: return "not sent, the station is not in contact";
    case TCommandEnd::Withdrawn: return "withdrawn before it was sent";
    case TCommandEnd::Not_Carried_Out: return "confirmed, then ended negatively by the station";
    case TCommandEnd::Not_Sent: return "not taken by the device";
    case TCommandEnd::Not_Confirmed: return "not confirmed by the station";
    case TCommandEnd::Station_Busy: return "refused, its station awaits the ends of as many commands as it may";
    case TCommandEnd::Not_Sent_At_Stop: return "not sent before the stop";
    case TCommandEnd::Unconfirmed_At_Stop: return "sent, not confirmed by the station before the stop";
    case TCommandEnd::End_Owed_At_Stop: return "confirmed, its end not received before the stop";
    case TCommandEnd::None: break;
  }
  switch (result) {
    case Command_Done: return "carried out";
    case Command_Sent: return "confirmed";
    case Command_Closed: return "confirmed, its end not told";
    case Command_Failed: return "not carried out";
    case Command_Negative: return "ended negatively";
    default: return "not answered";
  }
}

std::string Command_Place_Text(int channel, int slot, int32_t object_id) {
  if (channel < 1 || channel > Max_Channels || slot < 1 || slot > Max_Controllers) return {};
  const TChannelRec& ch = Channels[static_cast<size_t>(channel)];
  std::string place = "to channel " + std::to_string(channel) + ", station " +
                      std::to_string(ch.Controllers[static_cast<size_t>(slot)].Number);
  if (object_id != No_Command_Object) place += ", object " + std::to_string(object_id);
  return place;
}

std::string Command_End_Line(int channel, int slot, int32_t object_id, int16_t result, TCommandEnd reason) {
  const std::string place = Command_Place_Text(channel, slot, object_id);
  return place.empty() ? place : place + ": " + Command_End_Text(result, reason);
}

// ------------------------------------------- the channel thread's side

void Start_Running_Command(TChannelRec& channel, uint8_t slot, int16_t ticket, uint8_t busy_seconds) {
  channel.Running_Command_Slot = slot;
  channel.Running_Command_Ticket = ticket;
  channel.Command_Busy = busy_seconds;
}

TCommandTake Take_Command(TChannelRec& channel, uint8_t busy_seconds, const TTakeChooser& choose) {
  TCommandTake take;
  const Command_Place_Hold hold(channel);
  if (channel.Command_Busy.load() != 0 || channel.Request.load() == 0) return take;
  for (uint8_t k = 1; k <= Max_Controllers; ++k) {
    if (!Waits_Untaken(hold, channel, k)) continue;
    const TControllerRec& c = channel.Controllers[k];
    TControllerCommand command = Read_Command(hold, c);
    const TTakeRule rule = choose(k, c, command);
    if (!rule.Take) {
      Drop_Request(hold, channel, k, rule.Reason, rule.Shown);
      take.Dropped.push_back({k, std::move(command)});
    } else if (take.Taken.Slot == 0) {
      // Read whole before the busy time starts, which tells the
      // requesters and the main cycle that it is taken.
      Start_Running_Command(channel, k, command.Ticket, busy_seconds);
      take.Taken = {k, std::move(command)};
    }
  }
  // The commands left for the thread's next turn keep the request.
  Set_Request(hold, channel);
  return take;
}

bool Hold_Running_Command(TChannelRec& channel, uint8_t seconds) {
  uint8_t busy = channel.Command_Busy.load();
  while (busy != 0 && busy != Command_Busy_Expiring) {
    if (channel.Command_Busy.compare_exchange(busy, seconds)) return true;
  }
  return false;
}

bool Running_Command_Stands(TChannelRec& channel, int16_t ticket, uint8_t seconds) {
  return Hold_Running_Command(channel, seconds) && !Command_Withdrawn(ticket);
}

namespace {

// The running command's result into its controller's field, the fields
// cleared.
void Note_Result(const Command_Place_Hold& hold, TChannelRec& channel, uint8_t slot, int16_t result) {
  if (slot < 1 || slot > Max_Controllers) return;
  TControllerRec& c = channel.Controllers[slot];
  Clear_Command_Fields(hold, c);
  c.Pending_Command = result;
}

}  // namespace

bool End_Running_Command(TChannelRec& channel, uint8_t slot, int16_t ticket, int16_t result, TCommandEnd reason,
                         uint8_t hold_seconds) {
  const Command_Place_Hold hold(channel);
  if (!Hold_Running_Command(channel, hold_seconds)) return false;
  Note_Result(hold, channel, slot, result);
  // The thread knows its own command; the note is the main cycle's.
  channel.Running_Command_Slot = 0;
  channel.Running_Command_Ticket = 0;
  channel.Command_Busy = 0;
  // Answered only once the channel is free: the answer wakes its
  // requester's thread, which may run before this one goes on, and a
  // control centre that gives its next command on the confirmation must
  // find the channel taking it, not refuse it as busy.
  Answer_Command(ticket, result, reason);
  return true;
}

bool Report_Running_Command(TChannelRec& channel, uint8_t slot, int16_t ticket, int16_t result, TCommandEnd reason,
                            uint8_t hold_seconds) {
  const Command_Place_Hold hold(channel);
  if (!Hold_Running_Command(channel, hold_seconds)) return false;
  Note_Result(hold, channel, slot, result);
  Answer_Command(ticket, result, reason);
  return true;
}

void Drop_Command_Request(TChannelRec& channel, TControllerRec& controller, TCommandEnd reason, int16_t shown) {
  const Command_Place_Hold hold(channel);
  Drop_Request(hold, channel, Slot_Of(channel, controller), reason, shown);
  Set_Request(hold, channel);
}

void Drop_Waiting_Commands(TChannelRec& channel, TCommandEnd reason) {
  const Command_Place_Hold hold(channel);
  for (uint8_t k = 1; k <= Max_Controllers; ++k) Drop_Request(hold, channel, k, reason, Command_Idle);
  channel.Request = 0;
}

bool Count_Down_Command_Busy(TChannelRec& channel) {
  // In the command place, so that the count never runs out inside a take,
  // an end or a report of the thread's, which all hold it: their last
  // store of the count meets no step of it. A thread's hold of its time
  // outside (its look before a send) is a compare_exchange, as this is.
  const Command_Place_Hold hold(channel);
  // The step from 1 is to Command_Busy_Expiring, not to 0: the thread would
  // take its next command at 0, and the drop that follows would meet it.
  uint8_t busy = channel.Command_Busy.load();
  while (busy != 0 && busy != Command_Busy_Expiring) {
    const uint8_t next = busy == 1 ? Command_Busy_Expiring : static_cast<uint8_t>(busy - 1);
    if (channel.Command_Busy.compare_exchange(busy, next)) return next == Command_Busy_Expiring;
  }
  return false;
}

namespace {

// The command the thread noted as running, dropped and answered "failed":
// false when none was noted.
bool Drop_Noted_Command(const Command_Place_Hold& hold, TChannelRec& channel) {
  const uint8_t slot = channel.Running_Command_Slot.exchange(0);
  const int16_t ticket = channel.Running_Command_Ticket.exchange(0);
  if (slot < 1 || slot > Max_Controllers) return false;
  TControllerRec& c = channel.Controllers[slot];
  Clear_Command_Fields(hold, c);
  c.Pending_Command = Command_Idle;
  // One its station confirmed is out already: it can only end negatively.
  Answer_Command(ticket, Command_Result(ticket) == Command_Sent ? Command_Negative : Command_Failed,
                 TCommandEnd::Not_Answered);
  return true;
}

// The channel is free only after the drop, and only from the state the
// count's end left.
void Free_Expired_Count(TChannelRec& channel) {
  uint8_t expiring = Command_Busy_Expiring;
  channel.Command_Busy.compare_exchange(expiring, 0);
}

}  // namespace

void Expire_Running_Command(TChannelRec& channel) {
  const Command_Place_Hold hold(channel);
  if (!Drop_Noted_Command(hold, channel)) {
    for (uint8_t k = 1; k <= Max_Controllers; ++k)
      Drop_Request(hold, channel, k, TCommandEnd::Not_Answered, Command_Idle);
    channel.Request = 0;
  }
  Free_Expired_Count(channel);
}

void Drop_Running_Command(TChannelRec& channel) {
  const Command_Place_Hold hold(channel);
  // The count is taken to its end in one step, as the main cycle's would
  // be, so that neither meets the other's drop.
  if (!Hold_Running_Command(channel, Command_Busy_Expiring)) return;
  Drop_Noted_Command(hold, channel);
  Free_Expired_Count(channel);
}

// ------------------------------------------------- command values

const char* Refusal_Text(TCommandRefusal refusal) {
  switch (refusal) {
    case TCommandRefusal::None: return "";
    case TCommandRefusal::No_Controller: return "no controller for the object";
    case TCommandRefusal::Channel_Not_In_Use: return "channel not in use";
    case TCommandRefusal::Channel_Busy: return "channel busy";
    case TCommandRefusal::No_Setpoint: return "no valid set point";
    case TCommandRefusal::No_Feedback: return "no valid feedback value";
    case TCommandRefusal::Not_A_Command_Here: return "not a command object on this channel";
    case TCommandRefusal::Configuration: return "the object's scaling or address gives no command";
    case TCommandRefusal::No_Command: return "no command for this object";
    case TCommandRefusal::No_Acknowledge_Channel: return "no channel for the acknowledgement";
  }
  return "";
}

std::optional<int16_t> Scale_Setpoint(TChannelProtocol protocol, int16_t prot_ver, const TObjectConfig& object,
                                      double v, float* opc_value, TCommandRefusal* refusal) {
  const auto refuse = [&](TCommandRefusal why, const char* logged) -> std::optional<int16_t> {
    if (logged) Log_Refusal(object, logged);
    if (refusal) *refusal = why;
    return std::nullopt;
  };
  const double min = object.Scale_Min;
  const double max = object.Scale_Max;
  double out = 0;
  if (Is_Modbus(protocol) && prot_ver == 12) {
    out = v * std::pow(10.0, object.Decimal_Shift);
  } else if (Is_Modbus(protocol) && (prot_ver == 3 || prot_ver == 4)) {
    if (!(v >= -1.0 && v <= 1.0)) return refuse(TCommandRefusal::No_Setpoint, nullptr);
    out = v * (prot_ver == 4 ? 31430.0 : 32767.0);
  } else if (protocol == TChannelProtocol::Opc) {
    if (max == min) return refuse(TCommandRefusal::Configuration, "MIN_MAST_V equals MAX_MAST_V");
    out = min + v * (max - min);
    if (opc_value) *opc_value = static_cast<float>(out);
  } else if (Is_Iec_Family(protocol)) {
    out = std::fabs(v) > 1.0 ? v : v * 32767.0;
  } else if (Is_Modbus(protocol)) {
    if (max == min) return refuse(TCommandRefusal::Configuration, "MIN_MAST_V equals MAX_MAST_V");
    out = min >= 0 ? (v - min) / (max - min) * 32767.0 : ((v - min) * 2.0 / (max - min) - 1.0) * 32767.0;
  } else {
    return refuse(TCommandRefusal::Not_A_Command_Here, nullptr);
  }
  if (!std::isfinite(out)) return refuse(TCommandRefusal::Configuration, "the set point gives no finite value");
  return To_Command_Value(out);
}

std::optional<int16_t> Step_Setpoint(TChannelProtocol protocol, int16_t prot_ver, const TObjectConfig& object,
                                     double feedback, bool raise) {
  const double range = static_cast<double>(object.Scale_Max) - object.Scale_Min;
  const double step = static_cast<double>(object.Deadband) * 100.0;
  if (step == 0) {
    Log_Refusal(object, "LOKS is 0");
    return std::nullopt;
  }
  if (range == 0) {
    Log_Refusal(object, "MIN_MAST_V equals MAX_MAST_V");
    return std::nullopt;
  }
  if (!std::isfinite(feedback)) {
    Log_Refusal(object, "the feedback value is not a number");
    return std::nullopt;
  }
  const double limit = Is_Modbus(protocol) && prot_ver == 4 ? 31430.0 : 32767.0;
  double f = feedback * range + (raise ? step : -step);
  f = std::nearbyint(f / step) * step;
  const double out = std::nearbyint(limit * f / range);
  if (!std::isfinite(out)) {
    Log_Refusal(object, "the step gives no finite value");
    return std::nullopt;
  }
  return static_cast<int16_t>(std::clamp(out, 0.0, limit));
}

std::optional<TCommandWireAddresses> Command_Wire_Addresses(TChannelProtocol protocol, const TControllerRec& controller,
                                                            const TObjectConfig& object) {
  const int64_t address = object.Source_Address;
  const int16_t prot_ver = controller.Prot_Ver.load();
  if (Is_Iec_Family(protocol)) {
    // A length the master takes none of is said with the length.
    const int octets = Is_104(controller) ? 3 : controller.IOA_Len;
    if (octets < 1 || octets > 3) return std::nullopt;
    return TCommandWireAddresses{address, address, (int64_t{1} << (8 * octets)) - 1};
  }
  if (protocol == TChannelProtocol::Dnp) {
    // Version 2 switches a single command's ON at the index after AT_OBJ.
    const int t = Code(object.Object_Type);
    return TCommandWireAddresses{address, address + (prot_ver == 2 && (t == 31 || t == 32) ? 1 : 0)};
  }
  if (protocol == TChannelProtocol::Sarvo) {
    // The kind is Prot_Ver less its options (+100, +200).
    return TCommandWireAddresses{address, address + (sarvo::Group_Kind(prot_ver % 100) ? 0 : 1), 0x7F};
  }
  if (!Is_Modbus(protocol)) return std::nullopt;
  const TObjectType type = object.Object_Type;
  int64_t lowest = address;
  if (Is_Setpoint_Type(type) && prot_ver != 11 && prot_ver != 12) --lowest;
  if (type == TObjectType::AO_BOS && prot_ver == 4) --lowest;
  return TCommandWireAddresses{lowest, prot_ver == 3 ? lowest + 1 : lowest};
}

bool Command_Address_Fits(TChannelProtocol protocol, const TControllerRec& controller, const TObjectConfig& object) {
  const auto sent = Command_Wire_Addresses(protocol, controller, object);
  return !sent || (sent->Lowest >= 0 && sent->Highest <= sent->Largest);
}

TFittedCommand Fit_Command(const TChannelRec& channel, const TControllerRec& controller, const TObjectConfig& object,
                           const TObjectCommand& command) {
  TFittedCommand fit;
  TControllerCommand& c = fit.Command;
  c.Qualifier = object.Command_Qualifier;
  c.Object_Id = object.Id;
  c.Object_Name = object.Name.str();
  const TChannelProtocol p = channel.Protocol;
  const int16_t prot_ver = controller.Prot_Ver.load();
  const TObjectType type = object.Object_Type;
  if (p == TChannelProtocol::Sarvo) {
    if (!Command_Address_Fits(p, controller, object)) {
      // Beyond the 7 bits beside the ON bit, an OFF could go out as an ON.
      Log_Refusal(object, "AT_OBJ " + std::to_string(object.Source_Address) + " is beyond the points of a Sarvo command");
      fit.Refusal = TCommandRefusal::Configuration;
      return fit;
    }
    c.Address = object.Source_Address | (command.On ? 0x80 : 0);
    c.Pending = 1;
    fit.Fit = TCommandFit::Send;
    return fit;
  }
  if (p == TChannelProtocol::Iec_Cour) {
    c.Address = object.Source_Address;
    c.Value = command.On ? 1 : 0;
    c.Pending = 1;
    fit.Fit = TCommandFit::Send;
    return fit;
  }
  const bool dnp = p == TChannelProtocol::Dnp;
  if (!Is_Iec_Family(p) && !Is_Modbus(p) && !dnp && p != TChannelProtocol::Opc) {
    fit.Fit = TCommandFit::Not_This_Protocol;
    return fit;
  }
  if (!Command_Address_Fits(p, controller, object)) {
    // Cut to its octets it would command another point.
    Log_Refusal(object, "AT_OBJ " + std::to_string(object.Source_Address) + " is beyond the octets of " +
                            (dnp              ? "a DNP3 point index"
                             : Is_Modbus(p)   ? "a Modbus register address"
                                              : "the station's information object address"));
    fit.Refusal = TCommandRefusal::Configuration;
    return fit;
  }
  c.Address = object.Source_Address;
  c.Value = command.On ? 1 : 0;
  if (dnp) {
    // A DNP device always gets ON/OFF, set point objects too.
    c.Pending = Code(type);
    if (!Is_Setpoint_Type(type)) c.Float = c.Value;
    fit.Fit = TCommandFit::Send;
    return fit;
  }
  if (Is_Setpoint_Type(type)) {
    if (Is_Modbus(p) && prot_ver != 11 && prot_ver != 12) --c.Address;
    fit.Refusal = TCommandRefusal::No_Setpoint;
    if (!command.Setpoint) return fit;
    const auto v = Scale_Setpoint(p, prot_ver, object, *command.Setpoint, &c.Float, &fit.Refusal);
    if (!v) return fit;
    c.Value = *v;
  } else if (type == TObjectType::AO_BOS) {
    if (prot_ver == 4) --c.Address;
    float feedback = 0;
    fit.Refusal = TCommandRefusal::No_Feedback;
    if (!Get_Modbus_Object_Value(object.Inf_Nr_103, feedback)) return fit;
    fit.Refusal = TCommandRefusal::Configuration;  // Step_Setpoint logs why
    const auto v = Step_Setpoint(p, prot_ver, object, feedback, command.On);
    if (!v) return fit;
    c.Value = *v;
  }
  fit.Refusal = TCommandRefusal::None;
  if (Is_Modbus(p))
    c.Pending = Is_Setpoint_Type(type) ? 0x301 : 0x201;
  else
    c.Pending = Code(type);
  if (!Is_Setpoint_Type(type)) c.Float = c.Value;
  fit.Fit = TCommandFit::Send;
  return fit;
}

// ------------------------------------------------ the concentrator's own

bool Is_Hand_Set_Type(TObjectType t) {
  return t == TObjectType::BI_NGI || t == TObjectType::BI_RO_NG || t == TObjectType::BI_SGL_R ||
         t == TObjectType::BI_DBL_R;
}

namespace {

// The type of a hand-set state: the one the object's values have, which
// a control centre knows its address by; without one yet, a single point
// for BI_SGL_R and a double point for the others.
uint8_t Hand_Set_Type(const TObjectRec& o) {
  switch (Type_Without_Time(o.Value_Type)) {
    case 1: return 1;
    case 3: return 3;
    default: return o.Object_Type == TObjectType::BI_SGL_R ? 1 : 3;
  }
}

}  // namespace

void Set_Hand_Set_Object(int32_t position, bool on) {
  if (position < 1 || position > Object_Count) return;
  int32_t outside_address = -1;
  int32_t id = 0;
  {
    auto lock = Lock_Image();
    TObjectRec& o = Object_Record(position);
    id = o.Id;
    if (o.Routing == TRoutingCode::Iec_To_Svx && o.Upper_Address != 0) {
      const int32_t p = o.Upper_Address;
      const int32_t a = o.Upper_Controllers[1];
      if (a < 1 || a > Sarvo_Address_Count) {
        outside_address = a;
      } else if (p >= 1 && p <= Sarvo_Point_Count) {
        // A cleared bit is ON in the Sarvo image. Lock order: image, then Sarvo.
        std::lock_guard sarvo(Sarvo_Mutex);
        uint8_t& byte = Sarvo_Status_Bits[static_cast<size_t>(a)][static_cast<size_t>((p - 1) / 8)];
        const auto bit = static_cast<uint8_t>(1u << ((p - 1) % 8));
        byte = on ? static_cast<uint8_t>(byte & ~bit) : static_cast<uint8_t>(byte | bit);
      }
    }
    // The image keeps a point's states as 1 off and 2 on. How the state
    // is kept is the store's row of a hand-set state.
    Decoded_Value set;
    set.Object = position;
    set.Element = Element_Kind::Hand_Set_State;
    set.Value = on ? 2.0 : 1.0;
    set.Type = Hand_Set_Type(o);
    std::vector<TServerFrame> none;
    Store_Under_Lock(lock, set, none);
  }
  Objects_Write_Back_Request = 1;
  if (outside_address >= 0)
    WriteLog("Hand-set object " + std::to_string(id) + ": Sarvo address " + std::to_string(outside_address) +
             " out of 1..48, Sarvo point not set");
}

namespace {

// The lamp state of a value: its low byte, rounded; 0 for no number.
uint8_t Lamp_Byte(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<uint8_t>(static_cast<int64_t>(std::lround(value)) & 0xFF);
}

}  // namespace

bool End_Manual_Board_State(const ImageLock& lock, int32_t position) {
  TObjectRec& o = Object_Record(position);
  if (!o.Board_Manual) return false;
  Slot_Entry shown = Slot_Entry_Of(o, o.Slot);
  // The address keeps its type: a control centre knows it by one. Only a
  // slot of no type yet becomes a double point.
  if (shown.Type == 0) shown.Type = 3;
  shown.Quality = static_cast<uint16_t>(shown.Quality | Quality_Not_Topical);
  Write_Current_Slot(lock, o, shown, Slot_Correction);
  o.Changed = 1;
  o.Board_Manual = 0;
  const double current = o.Values[o.Slot];
  if (static_cast<double>(o.Board_Value) == current) return false;
  o.Board_Command = static_cast<uint8_t>(Lamp_Byte(current) | 0x30);
  Board_Wakeup = 1;
  return true;
}

bool Acknowledge_By_Command(std::span<const TChannelProtocol> protocols) {
  for (int ch = 1; ch <= Max_Channels; ++ch) {
    const TChannelRec& channel = Channels[static_cast<size_t>(ch)];
    if (!channel.In_Use || !In(channel.Protocol, protocols)) continue;
    if (Acknowledge_Delay_Counter.load() == 0) Acknowledge_Objects(0);
    return true;
  }
  return false;
}

namespace {

bool Call_Stands(int channel, TCallBusyCheck check) {
  const TChannelRec& ch = Channels[static_cast<size_t>(channel)];
  if (ch.Modem_Call_State.load() == 6) return true;
  if (check == TCallBusyCheck::This_Channel || ch.Port == 0) return false;
  for (int n = 1; n <= Max_Channels; ++n) {
    const TChannelRec& other = Channels[static_cast<size_t>(n)];
    if (n != channel && other.Port == ch.Port && other.Modem_Call_State.load() == 6) return true;
  }
  return false;
}

bool Calls_Through_Dial_Out_Line(const TChannelRec& ch, TDialOutChoice choice) {
  if (!Settings.offline_dial_out) return false;
  if (choice == TDialOutChoice::Star_Number) return ch.Phone.str().starts_with('*');
  return ch.Modem_Dial_Mode != 0;
}

}  // namespace

void Connect_Channel(int channel, bool on, const TConnectionRules& rules) {
  TChannelRec& ch = Channels[static_cast<size_t>(channel)];
  if (!on) {
    ch.Modem_Call_State = 3;
    return;
  }
  if (Call_Stands(channel, rules.Busy)) return;
  if (Calls_Through_Dial_Out_Line(ch, rules.Dial_Out)) {
    if (!Dial_Out_Numbers.Put(1, ch.Phone.str())) {
      WriteLog("Channel " + std::to_string(channel) + ": \"" + ch.Phone.str() + "\" is no number to dial, no call");
      return;
    }
    ch.Modem_Hangup_Request = 2;
    ch.Modem_Call_State = 0;
    return;
  }
  ch.Modem_Hangup_Request = 2;
  ch.Modem_Call_State = 1;
}

bool Connection_Control(int32_t id, bool on, const TConnectionRules& rules) {
  if (id == 0) return false;
  for (int n = 1; n <= Max_Channels; ++n) {
    if (Channels[static_cast<size_t>(n)].Call_Command_Object != id) continue;
    Connect_Channel(n, on, rules);
    return true;
  }
  return false;
}

void Show_Connection_Order(int32_t position, bool on) {
  if (position < 1 || position > Object_Count) return;
  // How the order is shown is the store's row of a connection order.
  Decoded_Value order;
  order.Object = position;
  order.Element = Element_Kind::Connection_Order;
  order.Value = on ? 1.0 : 0.0;
  order.Quality = 6;
  std::vector<TServerFrame> none;
  auto lock = Lock_Image();
  Store_Under_Lock(lock, order, none);
}

void Set_Command_Type(int32_t position, uint8_t type) {
  if (position < 1 || position > Object_Count) return;
  auto lock = Lock_Image();
  Object_Record(position).Value_Type = type;
}

void Clear_all_103_Failure_location_measurements() {
  for (int32_t n = 1; n <= Object_Count; ++n) {
    TServerFrame frame;
    {
      auto lock = Lock_Image();
      TObjectRec& o = Object_Record(n);
      if (!o.Ai_Clr) continue;
      Slot_Entry cleared = Slot_Entry_Of(o, o.Slot);
      cleared.Value = 0;
      Write_Current_Slot(lock, o, cleared, Slot_Correction);
      o.Changed = 1;
      frame = Build_Value_Frame(lock, 'A', Status_Spontaneous, n, false, 0.0f);
    }
    Deliver_Value_Frame(frame);
  }
}

// ----------------------------------------------- the operator's command

int32_t Find_Command_Object(int32_t id) {
  if (id < 0) return 0;
  for (int32_t n = 1; n <= Object_Count; ++n) {
    const TObjectRec& o = Object_At(n);
    if (o.Id != id) continue;
    const uint8_t t = Code(o.Object_Type);
    if ((t >= 20 && t <= 29) || (t >= 31 && t <= 35) || t == 80 || t == 81) return n;
  }
  return 0;
}

namespace {

// What an internal command object did.
enum class TInternalRun {
  Ended,     // it was one, and the command ends with it
  Go_On,     // an internal command group ran; a hand-set type is set too
  Not_Found  // no internal command has this id
};

TInternalRun Internal_Command(const TObjectRec& o, bool on, const TInternalCommandHooks& hooks) {
  const int32_t id = o.Id;
  if (id == Id_General_Interrogation) {
    if (hooks.Gen_Interrogation) hooks.Gen_Interrogation();
    return TInternalRun::Ended;
  }
  if (id == Id_Clear_103_Fault_Locations) {
    if (on) Clear_all_103_Failure_location_measurements();
    return TInternalRun::Ended;
  }
  if (Settings.comm_errors_management) {
    if (id == Id_Reset_All_Counters) {
      Reset_Comm_Counters(0, 0);
      return TInternalRun::Ended;
    }
    // Every slot is looked at, in use or not, as the counters' objects were
    // numbered from the controllers' status objects.
    for (int ch = 1; ch <= Max_Channels; ++ch)
      for (int k = 1; k <= Max_Controllers; ++k)
        if (Channels[static_cast<size_t>(ch)].Controllers[static_cast<size_t>(k)].Status_Object + 4 == id) {
          Reset_Comm_Counters(static_cast<int16_t>(ch), static_cast<int16_t>(k));
          return TInternalRun::Ended;
        }
  }
  if (id >= Id_First_Internal_Command && id <= Id_Last_Internal_Command) {
    Exec_Internal_Command(id, on ? 1 : 0);
    return TInternalRun::Go_On;
  }
  return Connection_Control(id, on) ? TInternalRun::Ended : TInternalRun::Not_Found;
}

}  // namespace

TCommandRun Command_Object(int32_t position, const TObjectCommand& command, const TInternalCommandHooks& hooks,
                           TCommandCursor from, int32_t take_over_code) {
  TCommandRun run;
  run.Step = TCommandStep::Finished;
  if (position < 1 || position > Object_Count) return run;
  const TObjectRec& o = Object_At(position);
  if (o.Routing == TRoutingCode::Internal) {
    const TInternalRun internal = Internal_Command(o, command.On, hooks);
    if (internal == TInternalRun::Ended) return run;
    if (!Is_Hand_Set_Type(o.Object_Type)) {
      if (internal == TInternalRun::Not_Found) run.Refusal = TCommandRefusal::No_Command;
      return run;
    }
  }
  if (o.Routing == TRoutingCode::Rst_Bi_F) {
    if (!Acknowledge_By_Command(Operator_Acknowledge_Protocols)) run.Refusal = TCommandRefusal::No_Acknowledge_Channel;
    return run;
  }
  if (Is_Hand_Set_Type(o.Object_Type)) {
    Set_Hand_Set_Object(position, command.On);
    return run;
  }

  // The object's value type names the command sent (a set point or a
  // single command) on every channel but Sarvo and Courier.
  const auto Mark_Value_Type = [&](const TChannelRec& channel) {
    if (channel.Protocol == TChannelProtocol::Sarvo || channel.Protocol == TChannelProtocol::Iec_Cour) return;
    Set_Command_Type(position, Is_Setpoint_Type(o.Object_Type) ? 48 : 45);
  };
  const auto stop = [&run](TCommandRefusal why) {
    run.Step = TCommandStep::Stopped;
    run.Refusal = why;
    return run;
  };
  bool other_protocol = false;
  for (int ch = std::max(from.Channel, 1); ch <= Max_Channels; ++ch) {
    TChannelRec& channel = Channels[static_cast<size_t>(ch)];
    const int first_slot = ch == from.Channel ? std::max(from.Slot, 1) : 1;
    for (int k = first_slot; k <= Max_Controllers; ++k) {
      TControllerRec& c = channel.Controllers[static_cast<size_t>(k)];
      if (!c.In_Use || c.Number != o.Source_Controller) continue;
      run.Resume = {ch, k, false};
      if (!Channel_Takes_Commands(channel))
        return stop(channel.In_Use || channel.Modem_Channel ? TCommandRefusal::Channel_Busy
                                                            : TCommandRefusal::Channel_Not_In_Use);
      if (Is_Iec_Family(channel.Protocol) && !Iec_Master_Command_Type(Code(o.Object_Type)))
        return stop(TCommandRefusal::Not_A_Command_Here);
      const TFittedCommand fit = Fit_Command(channel, c, o, command);
      if (fit.Fit == TCommandFit::Not_This_Protocol) {
        other_protocol = true;
        continue;
      }
      if (fit.Fit == TCommandFit::Refused) return stop(fit.Refusal);
      const bool take_over = from.Take_Over && ch == from.Channel && k == from.Slot;
      // The value type is what the thread sends; set before the command
      // it names can be taken.
      Mark_Value_Type(channel);
      TUntakenCommand found;
      switch (Give_Command(channel, c, fit.Command, take_over ? &from.Found : nullptr, &found)) {
        case THandOver::Given:
        case THandOver::Replaced: break;
        case THandOver::Untaken:
          // After its grace, another command than the one it was given
          // for waits there: that one stays.
          if (take_over) return stop(TCommandRefusal::Channel_Busy);
          Log_Command_Take_Over(found.Pending, take_over_code);
          run.Step = TCommandStep::Awaiting_Take_Over;
          run.Resume.Take_Over = true;
          run.Resume.Found = found;
          return run;
        case THandOver::Busy: return stop(TCommandRefusal::Channel_Busy);
        case THandOver::Closed: return stop(TCommandRefusal::Channel_Not_In_Use);
      }
      ++run.Commanded;
    }
  }
  run.Resume = {};
  if (run.Commanded == 0)
    run.Refusal = other_protocol ? TCommandRefusal::Not_A_Command_Here : TCommandRefusal::No_Controller;
  return run;
}

}  // namespace conc
