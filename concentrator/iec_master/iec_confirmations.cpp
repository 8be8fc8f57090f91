#include "concentrator/iec_master/iec_confirmations.h"

#include <algorithm>

#include "concentrator/channels/image_status_marks.h"
#include "concentrator/codecs/iec/iec_elements.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/iec_master/asdu_decoder.h"
#include "concentrator/iec_master/asdu_element_walk.h"
#include "concentrator/iec_master/command_end_match.h"
#include "concentrator/iec_master/controller_mailbox.h"
#include "concentrator/iec_master/parameter_transfer.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/value_store.h"

namespace conc {

using namespace iec_type;

namespace {

constexpr uint8_t Cause_Negative_Con = iec_cot::Activation_Con | iec_cot::Negative;
constexpr uint8_t Cause_Negative_Term = iec_cot::Activation_Term | iec_cot::Negative;

bool Is_Command_Type(uint8_t type) {
  return type == C_SC_NA_1 || type == C_DC_NA_1 || type == C_SE_NA_1 || type == C_SE_NB_1;
}

// The command octet of an element: SCO/DCO, or the QOS after a set point.
uint8_t Command_Octet(uint8_t type, std::span<const uint8_t> body) {
  return (type == C_SE_NA_1 || type == C_SE_NB_1) ? body[2] : body[0];
}

double Echo_Value(uint8_t type, std::span<const uint8_t> body) {
  if (type == C_SC_NA_1) return (body[0] & 0x01) + 1;
  if (type == C_DC_NA_1) return body[0] & 0x03;
  return Nva_Value(static_cast<int16_t>(body[0] | (body[1] << 8)));
}

}  // namespace

bool Match_Command(const Asdu_Context& asdu, uint32_t address, std::span<const uint8_t> body) {
  const Iec_Master_State& st = asdu.State;
  const uint8_t k = st.Last_Command_Controller;
  if (k < 1 || k > Max_Controllers || k != asdu.Slot) return false;
  return asdu.Header.Type == st.Last_Command_Type && static_cast<uint32_t>(st.Command.Address) == address &&
         Command_Octet(asdu.Header.Type, body) == st.Last_Command_Qualifier;
}

namespace {

// Is a negative confirmation the answer to the command in progress: its
// controller, type and object address?
bool Refuses_Command_In_Progress(const Asdu_Context& asdu, uint32_t address) {
  const Iec_Master_State& st = asdu.State;
  return st.Command_Controller == asdu.Slot && st.Last_Command_Controller == asdu.Slot &&
         asdu.Header.Type == st.Last_Command_Type && static_cast<uint32_t>(st.Command.Address) == address;
}

// The element a termination mirrors: the command octet, or a set point's
// value and QOS.
std::span<const uint8_t> End_Element(uint8_t type, std::span<const uint8_t> body) {
  return body.first(std::min<size_t>(body.size(), type == C_SE_NA_1 || type == C_SE_NB_1 ? 3 : 1));
}

Iec_End_Place End_Place_Of(const Asdu_Context& asdu, uint32_t address, std::span<const uint8_t> element) {
  return Find_End_Place(asdu.State.Ctl[asdu.Slot], {asdu.Header.Type, address, element}, Failure_Tick.load());
}

// A command closed before its end came keeps a place for that end; with
// every place held, the oldest goes.
void Owe_End(Iec_Controller_State& s, const Iec_Awaited_End& e) {
  auto place =
      std::find_if(s.Owed_Ends.begin(), s.Owed_Ends.end(), [](const Iec_Awaited_End& o) { return o.Type == 0; });
  if (place == s.Owed_Ends.end()) place = std::min_element(s.Owed_Ends.begin(), s.Owed_Ends.end(), Taken_Before);
  *place = e;
}

// The awaited termination at `e` will not be waited for: its requester
// hears `result` (with `reason`), and its place moves to the closed ones.
void Close_Awaited_End(Iec_Controller_State& s, Iec_Awaited_End& e, int16_t result, TCommandEnd reason) {
  Answer_Command(e.Ticket, result, reason);
  Owe_End(s, e);
  e = Iec_Awaited_End{};
}

// The echo into the object's current slot (negative answers, terminations):
// the slot keeps the cause as its quality; a termination goes up too.
void Store_In_Current_Slot(const Asdu_Context& asdu, int32_t n, uint8_t type, double value, bool send) {
  if (n == 0) return;
  Decoded_Value r;
  r.Object = n;
  r.Element = send && type != C_SE_NA_1 && type != C_SE_NB_1 ? Element_Kind::Command_Echo_Reported
                                                            : Element_Kind::Command_Echo;
  r.Value = value;
  r.Quality = asdu.Header.Cause;
  // Stored before the requester learns the outcome, behind what the burst
  // gathered before it.
  asdu.Thread.Values().Add(r);
  asdu.Thread.Values().Flush();
}

void Command_Element(const Asdu_Context& asdu, uint32_t address, std::span<const uint8_t> body,
                     std::vector<int32_t>& scratch) {
  const uint8_t type = asdu.Header.Type;
  const int32_t n = Find_Object(type == C_SC_NA_1 || type == C_DC_NA_1 ? 31 : 80,
                                asdu.Thread.Controller(asdu.Slot).Number, static_cast<int32_t>(address), 0, scratch);
  if (n == 0) return;
  Iec_Master_State& st = asdu.State;
  const double value = Echo_Value(type, body);
  const uint8_t cause = asdu.Header.Cause;
  const bool termination = cause == iec_cot::Activation_Term || cause == Cause_Negative_Term;
  if ((termination && !End_Place_Of(asdu, address, End_Element(type, body)).Place) ||
      (cause == Cause_Negative_Con && !Refuses_Command_In_Progress(asdu, address))) {
    asdu.Thread.Log("IEC command answer (cause " + std::to_string(cause) + ", object address " +
                        std::to_string(address) + ") of no open command ignored, from " +
                        Station_Name(asdu.Thread.Channel(), asdu.Thread.Controller(asdu.Slot)),
                    0, 0);
    return;
  }
  switch (cause) {
    case iec_cot::Activation_Term:
      Command_Reported(asdu, n, address, End_Element(type, body), type, value, Command_Done, true);
      return;
    case Cause_Negative_Con:
      Command_Refused(asdu, n, type, value, Command_Failed);
      return;
    case Cause_Negative_Term:
      // The confirmation ended the command below: only its requester has
      // to hear that it was not carried out.
      Command_Reported(asdu, n, address, End_Element(type, body), type, value, Command_Negative, false);
      return;
    case iec_cot::Activation_Con:
      if (!Match_Command(asdu, address, body)) return;  // not the command this thread sent
      if (st.Command_Stage != 0) {
        ++st.Command_Stage;  // select confirmed: the execute follows
        return;
      }
      Command_Carried_Out(asdu, n, type, value, Command_Sent);
      return;
    default:
      return;
  }
}

void Interrogation_Element(const Asdu_Context& asdu, uint8_t qoi) {
  Iec_Controller_State& s = asdu.State.Ctl[asdu.Slot];
  const bool group_15 = qoi == 34 || qoi == 35;
  const bool mailbox = asdu.Thread.Channel().Mailbox_State.load() == Mailbox_Pending;
  if (asdu.Header.Cause == iec_cot::Activation_Con) {
    if ((group_15 && mailbox) || qoi == 36) {
      s.Param_Read_Sent = 0;
      s.Param_Read_Running = 1;
    } else if (group_15) {
      s.Group15_Sent = 0;
      s.Group15_Running = 1;
    } else {
      s.Gi_Sent = 0;
      s.Gi_Running = 1;
    }
  } else if (asdu.Header.Cause == iec_cot::Activation_Term) {
    if ((group_15 && mailbox) || qoi == 36) {
      Parameter_Read_Ended(asdu, mailbox);
    } else if (group_15) {
      s.Group15_Running = 0;
    } else {
      asdu.Thread.Controller(asdu.Slot).GI_Answered = 1;
      s.Gi_Running = 0;
    }
  }
}

}  // namespace

bool End_Command(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot, int16_t result, TCommandEnd reason) {
  const uint8_t k = state.Command_Controller;
  // Only its own controller's answer ends the command in progress.
  if (k != slot) return false;
  state.Command_Controller = 0;
  state.Command_Stage = 0;
  // A command answered "failed" is never sent again: its frame leaves the
  // buffer the link repeats after a missing answer.
  if (result == Command_Failed) Withdraw_Command_Frame(thread, state, k);
  return End_Running_Command(thread.Channel(), k, state.Command.Ticket, result, reason, Command_Busy_Seconds);
}

void Withdraw_Command_Frame(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot) {
  if (slot < 1 || slot > Max_Controllers || !state.Ctl[slot].Command_Frame_Held) return;
  state.Ctl[slot].Command_Frame_Held = 0;
  thread.Slots[slot].Send_Length = 0;
  thread.Send_Buffers[slot][0] = 0;
}

void Close_Awaited_Ends(Iec_Master_State& state, uint8_t slot) {
  if (slot < 1 || slot > Max_Controllers) return;
  Iec_Controller_State& s = state.Ctl[slot];
  for (Iec_Awaited_End& e : s.Awaited_Ends)
    if (e.Type != 0) Close_Awaited_End(s, e, Command_Closed, TCommandEnd::None);
}

void Close_Overdue_Ends(Channel_Thread& thread, Iec_Master_State& state) {
  const uint32_t now = Failure_Tick.load();
  for (uint8_t k = 1; k <= Max_Controllers; ++k) {
    Iec_Controller_State& s = state.Ctl[k];
    for (Iec_Awaited_End& e : s.Owed_Ends)
      if (e.Type != 0 && now - e.Since >= Owed_End_Seconds) e = Iec_Awaited_End{};
    for (Iec_Awaited_End& e : s.Awaited_Ends) {
      if (e.Type == 0 || now - e.Since < Termination_Wait_Seconds) continue;
      thread.Log("IEC command termination not received in time (controller, object address) :",
                 thread.Controller(k).Number, e.Address);
      Close_Awaited_End(s, e, Command_Closed, TCommandEnd::None);
    }
  }
}

TTakeRule Iec_Command_Take_Rule(const Iec_Master_State& state, uint8_t slot, const TControllerRec& controller,
                                const TControllerCommand& command, bool any_state) {
  if (!Iec_Master_Command_Type(command.Pending)) return Drop_It(TCommandEnd::Not_Sent);
  if (controller.State.load() != State_In_Contact && !any_state) return Drop_It(TCommandEnd::Not_In_Contact);
  if (Awaited_Ends_Full(state, slot)) return Drop_It(TCommandEnd::Station_Busy);
  return Take_It;
}

bool Awaited_Ends_Full(const Iec_Master_State& state, uint8_t slot) {
  if (slot < 1 || slot > Max_Controllers) return false;
  const auto& ends = state.Ctl[slot].Awaited_Ends;
  return std::none_of(ends.begin(), ends.end(), [](const Iec_Awaited_End& e) { return e.Type == 0; });
}

void End_Commands_At_Stop(Channel_Thread& thread, Iec_Master_State& state) {
  TChannelRec& ch = thread.Channel();
  const uint8_t k = state.Command_Controller;
  if (k >= 1 && k <= Max_Controllers && ch.Running_Command_Ticket.load() == state.Command.Ticket) {
    // Said first, so that the drop's "failed" changes nothing of it.
    if (state.Execute_Sent)
      Answer_Command(state.Command.Ticket, Command_Closed, TCommandEnd::Unconfirmed_At_Stop);
    else
      Answer_Command(state.Command.Ticket, Command_Failed, TCommandEnd::Not_Sent_At_Stop);
    Withdraw_Command_Frame(thread, state, k);
    Drop_Running_Command(ch);
  }
  state.Command_Controller = 0;
  state.Command_Stage = 0;
  for (uint8_t slot = 1; slot <= Max_Controllers; ++slot)
    for (Iec_Awaited_End& e : state.Ctl[slot].Awaited_Ends) {
      if (e.Type == 0) continue;
      Answer_Command(e.Ticket, Command_Closed, TCommandEnd::End_Owed_At_Stop);
      e = Iec_Awaited_End{};
    }
}

namespace {

// The confirmed command waits for its own termination, matched by its type
// and object address. A newer command to the same object waits beside it
// and is ended by the termination after its own: closing the older one
// here would hand the older one's termination to the newer command. The
// take refuses a command while every place is taken, so one is free; were
// none, this command would be closed at once, never another.
void Await_End(Iec_Master_State& state, uint8_t slot, uint8_t type, int32_t address,
               const Iec_Command_Element& element, int16_t ticket) {
  // A command answered already (a relay that reported it done first)
  // waits for nothing.
  if (slot < 1 || slot > Max_Controllers || Is_Final_Answer(Command_Result(ticket))) return;
  Iec_Controller_State& s = state.Ctl[slot];
  const Iec_Awaited_End end{type, address, element, ticket, Failure_Tick.load(), s.Commands_Taken};
  auto place = std::find_if(s.Awaited_Ends.begin(), s.Awaited_Ends.end(),
                            [](const Iec_Awaited_End& e) { return e.Type == 0; });
  if (place == s.Awaited_Ends.end()) {
    Answer_Command(ticket, Command_Closed);
    Owe_End(s, end);
    return;
  }
  *place = end;
}

}  // namespace

void Command_Carried_Out(const Asdu_Context& asdu, int32_t n, uint8_t echo_type, double value, int16_t result,
                         std::optional<TSarvoEventRec> event) {
  Iec_Master_State& st = asdu.State;
  if (n != 0) {
    Decoded_Value r;
    r.Object = n;
    r.Element = Element_Kind::Command_Record;
    r.Type = echo_type;
    r.Cause = asdu.Header.Cause;
    r.Time = Local_Time_Tag(st.Command_Time, Time_Source_Local);
    r.Value = value;
    r.Quality = asdu.Header.Cause;
    r.Sarvo_Event = event;
    asdu.Thread.Values().Add(r);
    asdu.Thread.Values().Flush();
  }
  const uint8_t type = st.Last_Command_Type;
  const int32_t address = st.Command.Address;
  const Iec_Command_Element element = st.Last_Command_Element;
  const int16_t ticket = st.Command.Ticket;
  st.Ctl[asdu.Slot].Command_Frame_Held = 0;
  if (End_Command(asdu.Thread, st, asdu.Slot, result) && result == Command_Sent)
    Await_End(st, asdu.Slot, type, address, element, ticket);
  st.Stay_Turns = 6;
}

void Command_Refused(const Asdu_Context& asdu, int32_t n, uint8_t echo_type, double value, int16_t result) {
  Store_In_Current_Slot(asdu, n, echo_type, value, false);
  asdu.State.Ctl[asdu.Slot].Command_Frame_Held = 0;
  End_Command(asdu.Thread, asdu.State, asdu.Slot, result, TCommandEnd::Refused);
}

void Command_Reported(const Asdu_Context& asdu, int32_t n, uint32_t address, std::span<const uint8_t> element,
                      uint8_t echo_type, double value, int16_t result, bool send) {
  Store_In_Current_Slot(asdu, n, echo_type, value, send);
  const TCommandEnd reason = result == Command_Negative ? TCommandEnd::Not_Carried_Out : TCommandEnd::None;
  // Only the confirmed command it mirrors whole hears it
  // (command_end_match.h).
  const Iec_End_Place found = End_Place_Of(asdu, address, element);
  if (Iec_Awaited_End* e = found.Place) {
    if (found.Closed) {
      // The end of a command already closed for its requester: its own,
      // late, and passed to no control centre.
      asdu.Thread.Log(
          "IEC command termination after its command was closed, told nobody (controller, object address) :",
          asdu.Thread.Controller(asdu.Slot).Number, static_cast<int32_t>(address));
      *e = Iec_Awaited_End{};
      return;
    }
    Answer_Command(e->Ticket, result, reason);
    // A requester without an answer of its own (the control window) reads
    // the controller's field, while it still shows this command's "sent".
    if (e->Taken == asdu.State.Ctl[asdu.Slot].Commands_Taken) {
      int16_t sent = Command_Sent;
      asdu.Thread.Controller(asdu.Slot).Pending_Command.compare_exchange(sent, result);
    }
    *e = Iec_Awaited_End{};
    return;
  }
  // A relay may report its command done before it confirms it: the
  // command in progress hears it, and its confirmation changes nothing.
  const Iec_Master_State& st = asdu.State;
  if (st.Command_Controller == asdu.Slot && st.Last_Command_Controller == asdu.Slot &&
      asdu.Header.Type == st.Last_Command_Type && static_cast<uint32_t>(st.Command.Address) == address)
    Answer_Command(st.Command.Ticket, result, reason);
}

void Drop_Unanswered_Command(Channel_Thread& thread, Iec_Master_State& state) {
  if (thread.Channel().Command_Busy.load() != 0 || (state.Command_Controller == 0 && state.Command_Stage == 0)) return;
  // The main cycle dropped the command, answered it and cleared its
  // fields: only the thread's own part is left to it, and its frame never
  // goes out again.
  const uint8_t k = state.Command_Controller;
  if (k >= 1 && k <= Max_Controllers)
    thread.Log("IEC command to object address " + std::to_string(state.Command.Address) +
                   " not answered in time, dropped; " + Station_Name(thread.Channel(), thread.Controller(k)),
               0, 0);
  Withdraw_Command_Frame(thread, state, k);
  state.Command_Controller = 0;
  state.Command_Stage = 0;
}

Asdu_Decode_Result Decode_Confirmations(const Asdu_Context& asdu) {
  std::vector<int32_t> scratch;
  const uint8_t type = asdu.Header.Type;
  const Asdu_Decode_Result result = Walk_Elements(asdu, [&](uint32_t address, std::span<const uint8_t> body) {
    if (Is_Command_Type(type)) {
      Command_Element(asdu, address, body, scratch);
    } else if (type == C_IC_NA_1) {
      Interrogation_Element(asdu, body[0]);
    } else if ((type == P_ME_NA_1 || type == Mailbox_Word) && asdu.Header.Cause == iec_cot::Activation_Con) {
      Check_Parameter_Echo(asdu, address, static_cast<uint16_t>(body[0] | (body[1] << 8)));
    } else if (type == C_CS_NA_1 && asdu.Header.Cause == iec_cot::Activation_Con) {
      asdu.State.Ctl[asdu.Slot].Clock_Sync_Sent = 0;
      Clock_From_Rtu(asdu, body);
    }
  });
  if ((type == P_ME_NA_1 || type == Mailbox_Word) && asdu.Header.Cause == iec_cot::Activation_Con)
    Parameter_Echo_Ended(asdu);
  Log_Asdu_Outcome(asdu, result);
  return result;
}

}  // namespace conc
