#include "concentrator/iec_master/failure_supervision.h"

#include <chrono>
#include <utility>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/channels/controller_object_renewal.h"
#include "concentrator/channels/image_status_marks.h"
#include "concentrator/iec_master/iec104_link.h"
#include "concentrator/iec_master/iec_confirmations.h"
#include "concentrator/iec_master/owed_command_ends.h"
#include "concentrator/iec_master/redundancy_group.h"
#include "concentrator/image/controller_commands.h"
#include "concentrator/image/image_services.h"
#include "concentrator/settings/settings.h"

namespace conc {

namespace {

uint8_t Controller_Count_Of(const TChannelRec& ch) { return std::min<uint8_t>(ch.Controller_Count, Max_Controllers); }

bool Every_In_Use_Controller_Failed(const TChannelRec& ch) {
  for (uint8_t k = 1; k <= Controller_Count_Of(ch); ++k) {
    const TControllerRec& c = ch.Controllers[k];
    if (c.In_Use && c.State.load() != State_Failed) return false;
  }
  return true;
}

// A command that waits for the controller's answer gets none now: its
// requester hears of the failure at once, not when the command's time
// runs out, and its frame never goes out again (the link's repeat after
// the missing answer included). One whose execute went out may have been
// carried out all the same (only the station's answers were lost): its
// requester hears that it was not confirmed, not that it was not carried
// out. A command not taken yet is dropped the same way, and the confirmed
// ones waiting for their termination are closed without it.
void Fail_Waiting_Commands(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot) {
  TChannelRec& ch = thread.Channel();
  TControllerRec& c = thread.Controller(slot);
  if (state.Command_Controller == slot) {
    const int32_t address = state.Command.Address;
    const TCommandEnd reason = state.Execute_Sent ? TCommandEnd::Not_Confirmed : TCommandEnd::Station_Failed;
    if (End_Command(thread, state, slot, Command_Failed, reason))
      thread.Log("IEC command to object address " + std::to_string(address) + " ended as failed: " +
                     Station_Name(thread.Channel(), c) + " failed",
                 0, 0);
  }
  Withdraw_Command_Frame(thread, state, slot);
  // A command that waits untaken is dropped; a running one is its thread's.
  Drop_Command_Request(ch, c, TCommandEnd::Station_Failed);
  Close_Awaited_Ends(state, slot);
}

// The declared failure of a controller that was not failed yet.
void Declare_Failure(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot) {
  TChannelRec& ch = thread.Channel();
  TControllerRec& c = thread.Controller(slot);
  Status_Marks& marks = *thread.Services().Marks;
  if (!Settings.register_all_comm_errors) Count_Comm_Error(c);
  // The first failure after the start is no news: no Sarvo event for it.
  const bool log = c.State.load() != State_Not_Yet_In_Contact;
  marks.Set_Sarvo_Point(c.Sarvo_Address, c.Status_Point, log);
  marks.Set_Status_Object(c.Status_Object, 1);
  Log_Station_Lost(thread, c);
  state.Lost_Said[slot] = 1;
  // A broken IEC 104 connection is freed: the main loop opens a new one.
  if (ch.Protocol == TChannelProtocol::Iec_Tcp_Ip && Is_104(c))
    if (auto* link = dynamic_cast<Iec104_Link*>(thread.Transport(Transport_Kind::Iec_104))) link->Drop_Connection();
  // Every declared failure marks the objects, also while the mark of an
  // earlier one still stands (the controller failed again before its
  // interrogation ended): the values that came in between would else be
  // shown valid through the whole outage. An object still marked stays as
  // it is.
  Mark_Controller_Objects(thread, Renew_Not_Topical, slot, Iec_Renewal);
  c.Fault_Bits = static_cast<uint8_t>(c.Fault_Bits.load() | 1);
  if (thread.Is_Modem_Thread()) {
    marks.Set_Status_Object(c.Failure_Object, 1);
  } else if (Settings.channel_failure_on_all_failed_contollers) {
    if (ch.Channel_Failed.load() == 0) {
      c.State = State_Failed;
      if (Every_In_Use_Controller_Failed(ch)) {
        ch.Channel_Failed = 1;
        marks.Set_Sarvo_Point(ch.Sarvo_Address, ch.Status_Point, log);
        marks.Set_Status_Object(ch.Status_Object, 1);
      }
    }
  } else if (!Any_Controller_Failed(ch)) {
    // The channel shows failed with its first failed controller.
    marks.Set_Sarvo_Point(ch.Sarvo_Address, ch.Status_Point, log);
    marks.Set_Status_Object(ch.Status_Object, 1);
  }
  Fail_Waiting_Commands(thread, state, slot);
}

}  // namespace

bool Switch_To_Redundant(Channel_Thread& thread) {
  const uint8_t home = thread.Home_Channel();
  const uint8_t partner = Hand_Work_To_Partner(home);
  if (partner == 0) return false;
  thread.Log(
      "Work handed from " + Channel_Name(Channels[home]) + " to its redundant " + Channel_Name(Channels[partner]), 0,
      0);
  return true;
}

namespace {

// One failed exchange of the controller in `slot`, counted against it and
// declared a failure at its limit.
void Count_Failed_Exchange(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot) {
  TChannelRec& ch = thread.Channel();
  TControllerRec& c = thread.Controller(slot);
  Iec_Controller_State& s = state.Ctl[slot];
  const bool failed = c.State.load() == State_Failed;

  if (Settings.register_all_comm_errors && !failed) Count_Comm_Error(c);
  if (!failed) {
    if (ch.Err_Delay > 0 && c.Fault_Step != 3) s.First_Fail_Tick = Failure_Tick.load();
    c.Fault_Step = 3;
  }
  Slot_Work& w = thread.Slots[slot];
  if (w.Fail_Count < Fail_Count_Limit) ++w.Fail_Count;
  if (ch.Protocol == TChannelProtocol::Iec_Tcp_Ip && Is_104(c)) ch.Started_104 = 0;
  if (Is_104(c)) state.Failure_Allowance = 1;

  if (ch.Err_Delay > 0) {
    const uint32_t now = Failure_Tick.load();
    if (s.First_Fail_Tick > now) s.First_Fail_Tick = now;
    if (now - s.First_Fail_Tick <= static_cast<uint32_t>(ch.Err_Delay)) return;
  } else if (w.Fail_Count < Settings.allowed_comm_err + state.Failure_Allowance) {
    return;
  }

  if (Redundancy_Group_Protocol(ch.Protocol) && Is_104(c) && Switch_To_Redundant(thread))
    if (auto* link = dynamic_cast<Iec104_Link*>(thread.Transport(Transport_Kind::Iec_104))) link->Stop_Working();
  if (ch.Poll_Interval > 0) w.Hold_Stamp = Poll_Tick.load();
  if (!failed) Declare_Failure(thread, state, slot);
  c.State = State_Failed;
  s.Reinit_Request = 1;
  if (thread.Reopen_Port()) state.Port_Reopened = 1;
}

}  // namespace

void Check_Channel_Failure(Channel_Thread& thread, Iec_Master_State& state) {
  const uint8_t slot = thread.Current_Controller;
  if (slot < 1 || slot > Max_Controllers) return;
  if (!Is_104(thread.Controller(slot))) {
    thread.Purge(platform::Purge_Rx_Abort | platform::Purge_Rx_Clear | platform::Purge_Tx_Abort |
                 platform::Purge_Tx_Clear);
    thread.Wait(std::chrono::milliseconds(100));
  }
  Count_Failed_Exchange(thread, state, slot);
}

void Check_Link_Failure(Channel_Thread& thread, Iec_Master_State& state) {
  const TChannelRec& ch = thread.Channel();
  for (uint8_t k = 1; k <= Controller_Count_Of(ch); ++k)
    if (ch.Controllers[k].In_Use) Count_Failed_Exchange(thread, state, k);
  state.Link_Loss_Counted = 1;
}

bool Link_Failure_Declared(const TChannelRec& ch) {
  for (uint8_t k = 1; k <= Controller_Count_Of(ch); ++k) {
    const TControllerRec& c = ch.Controllers[k];
    if (c.In_Use && c.State.load() != State_Failed) return false;
  }
  return true;
}

void Forget_Failure_Starts(Channel_Thread& thread) {
  for (uint8_t k = 1; k <= Max_Controllers; ++k) thread.Controller(k).Fault_Step = 0;
}

void Update_Controller_State(Channel_Thread& thread, Iec_Master_State& state) {
  const uint8_t slot = thread.Current_Controller;
  if (slot < 1 || slot > Max_Controllers) return;
  TChannelRec& ch = thread.Channel();
  TControllerRec& c = thread.Controller(slot);
  Iec_Controller_State& s = state.Ctl[slot];
  Status_Marks& marks = *thread.Services().Marks;

  thread.Slots[slot].Fail_Count = 0;
  state.Failure_Allowance = 0;
  thread.Reopen_Failures = 0;
  thread.Reopen_Total = 0;
  c.Fault_Step = 0;

  const uint8_t st = c.State.load();
  if (st != State_In_Contact) {
    const bool log = st != 10 && st != State_Not_Yet_In_Contact;
    marks.Clear_Sarvo_Point(c.Sarvo_Address, c.Status_Point, log);
    marks.Set_Status_Object(c.Status_Object, 0);
    c.State = State_In_Contact;
    if (st == State_Failed)
      std::erase_if(state.Unknown_Addresses_Said,
                    [&](const auto& said) { return said.first == static_cast<uint32_t>(c.Link_Addr); });
    // Said once, whichever loss was said: its silence or its line's port.
    const bool lost_said = std::exchange(state.Lost_Said[slot], 0) != 0;
    if (thread.Take_Port_Lost_Said(slot) || lost_said) Log_Station_Back(thread, c);
    // A controller that was declared failed is set up anew, its
    // interrogation included, whichever frame it answered first (the
    // repetition of a poll too): its objects keep their failure mark until
    // that answer gives their values.
    // Nor does it owe the end of a command from before its failure.
    if (st == State_Failed) Forget_Station_Ends(thread, state, slot, Iec_Station_Return::Back_After_Failure);
    if (st == State_Failed && s.Reinit_Request && !s.Init_Pending) {
      s.Init_Pending = 1;
      s.Step = Step_Number(Iec_Request_Step::None);
    }
    if (!thread.Is_Modem_Thread()) {
      if (Settings.channel_failure_on_all_failed_contollers) {
        if (ch.Channel_Failed.exchange(0) != 0) {
          marks.Clear_Sarvo_Point(ch.Sarvo_Address, ch.Status_Point, log);
          marks.Set_Status_Object(ch.Status_Object, 0);
        }
      } else if (!Any_Controller_Failed(ch)) {
        marks.Clear_Sarvo_Point(ch.Sarvo_Address, ch.Status_Point, log);
        marks.Set_Status_Object(ch.Status_Object, 0);
      }
    }
  }
  if ((c.Fault_Bits.load() & 1) && !s.Gi_Sent && !s.Gi_Due) {
    Mark_Controller_Objects(thread, Renew_Restore, slot, Iec_Renewal);
    c.Fault_Bits = static_cast<uint8_t>(c.Fault_Bits.load() & ~1);
  }
  c.State = State_In_Contact;
}

}  // namespace conc
