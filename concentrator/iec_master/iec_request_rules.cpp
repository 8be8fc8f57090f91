#include "concentrator/iec_master/iec_request_rules.h"

#include <chrono>
#include <optional>
#include <span>

#include "concentrator/channels/channel_thread.h"
#include "concentrator/channels/gprs_clients.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/iec_master/iec_confirmations.h"
#include "concentrator/iec_master/iec_link_frames.h"
#include "concentrator/iec_master/iec_request_builders.h"
#include "concentrator/iec_master/parameter_transfer.h"
#include "concentrator/settings/settings.h"

namespace conc {

namespace {

constexpr uint8_t Poll_1 = static_cast<uint8_t>(Link_Function::Request_Class_1);
constexpr uint8_t Poll_2 = static_cast<uint8_t>(Link_Function::Request_Class_2);

// A GPRS channel is ready while its modem is connected and the server's
// tables are sound; a TCP channel while its socket is connected; an IEC
// 104 station (over TCP or GPRS) once data transfer has started, as a
// request built before would be held back and lost.
bool Transport_Ready(Channel_Thread& thread, const TControllerRec& c) {
  const TChannelRec& ch = thread.Channel();
  const TChannelProtocol p = ch.Protocol;
  const bool gprs = p == TChannelProtocol::Iec_Gprs || p == TChannelProtocol::Iec_Gprs_B || p == TChannelProtocol::Iec_Gprs_4;
  const bool tcp = p == TChannelProtocol::Iec_Tcp_Ip || p == TChannelProtocol::Iec_B_Tcp;
  if (gprs) {
    if (Gprs_Reindex_Pending.load()) return false;
    const Channel_Transport* t = thread.Transport(Transport_Kind::Gprs);
    if (!t || !t->Link_Up()) return false;
  }
  if ((gprs || tcp) && Is_104(c)) return ch.Started_104.load() != 0;
  if (tcp) {
    const Channel_Transport* t = thread.Transport(Transport_Kind::Tcp_101);
    return t && t->Link_Up();
  }
  return true;
}

size_t Link_Frame(Channel_Thread& thread, uint8_t function, uint8_t slot) {
  Ft12_Link link{thread.Channel(), thread.Slots, thread.Cot_Length};
  return Build_Short_Frame_Fc(link, function, slot, thread.Send_Buffers[slot]);
}

void Clear_Link_Status(Iec_Controller_State& s) {
  s.Link_Status_Answered = 0;
  s.Link_Ready = 0;
}

// Request link status (reset of the frame count bit on a 103 controller).
size_t Link_Status_Request(Channel_Thread& thread, Iec_Controller_State& s, uint8_t slot) {
  constexpr uint8_t Reset_Frame_Count_Bit = 7;  // what a 103 device takes instead
  if (Is_103(thread.Controller(slot))) return Link_Frame(thread, Reset_Frame_Count_Bit, slot);
  Clear_Link_Status(s);
  return Link_Frame(thread, static_cast<uint8_t>(Link_Function::Request_Link_Status), slot);
}

// Reset of the remote link; the frame count bit starts again for the
// controllers behind this link address. The other stations of the line
// were not reset: their count goes on, or they would take the next new
// request for a repetition and answer it with their previous reply.
size_t Link_Reset(Channel_Thread& thread, Iec_Controller_State& s, uint8_t slot) {
  s.Link_Ready = 0;
  const size_t n = Link_Frame(thread, static_cast<uint8_t>(Link_Function::Reset_Remote_Link), slot);
  Ft12_Link link{thread.Channel(), thread.Slots, thread.Cot_Length};
  Reset_Fcb_State(link, slot);
  return n;
}

size_t Clock_Sync(Channel_Thread& thread, Iec_Controller_State& s, uint8_t slot) {
  s.Clock_Sync_Sent = 1;
  return Clock_Sync_To_Rtu(thread, slot);
}

size_t General_Interrogation(Channel_Thread& thread, Iec_Controller_State& s, uint8_t slot) {
  size_t n;
  if (Is_103(thread.Controller(slot)))
    n = Build_Interrogation(thread, slot, 0, iec103_cot::General_Interrogation, 255);
  else
    n = Build_Interrogation(thread, slot, Qoi_Station, iec_cot::Activation, 0);
  s.Gi_Sent = 1;
  s.Gi_Running = 1;
  // It answers every interrogation owed before it (a restart announced
  // during the set-up, a periodic one that fell due meanwhile): one goes.
  s.Gi_Due = 0;
  s.Init_Pending = 0;
  s.Step = Step_Number(Iec_Request_Step::None);
  return n;
}

// One step of the initialisation sequence (Step already advanced).
size_t Initialisation_Step(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot) {
  Iec_Controller_State& s = state.Ctl[slot];
  TControllerRec& c = thread.Controller(slot);
  const bool balanced = Is_Balanced(thread.Channel().Protocol);
  const bool modem = thread.Is_Modem_Thread() != 0;
  switch (s.Step) {
    case Step_Number(Iec_Request_Step::Link_Status):
      if (Settings.reset_on_startup == 1 || Settings.reset_on_startup == 2) {
        s.Step = Step_Before(Iec_Request_Step::Restart_Pause);
        return Build_Reset_Process(thread, static_cast<uint8_t>(Settings.reset_on_startup), slot);
      }
      return Link_Status_Request(thread, s, slot);
    case Step_Number(Iec_Request_Step::Link_Reset):
      if (!s.Link_Status_Answered) {
        s.Step = Step_Number(Iec_Request_Step::None);
        return 0;
      }
      if (balanced)
        s.Step = c.Time_Sync ? Step_Before(Iec_Request_Step::Clock_Sync) : Step_Before(Iec_Request_Step::Interrogation);
      return Link_Reset(thread, s, slot);
    case Step_Number(Iec_Request_Step::First_Poll):
      if (!s.Link_Reset_Confirmed) {
        s.Step = Step_Before(Iec_Request_Step::Link_Reset);
        return 0;
      }
      if (modem) s.Step = Step_Before(Iec_Request_Step::Clock_Sync);
      return Link_Frame(thread, Poll_1, slot);
    case Step_Number(Iec_Request_Step::Init_Poll_1):
    case Step_Number(Iec_Request_Step::Init_Poll_3):
    case Step_Number(Iec_Request_Step::Init_Poll_5):
    case Step_Number(Iec_Request_Step::Init_Poll_7):
      return Link_Frame(thread, Poll_1, slot);
    case Step_Number(Iec_Request_Step::Init_Poll_2):
    case Step_Number(Iec_Request_Step::Init_Poll_6):
      return Link_Frame(thread, Poll_2, slot);
    case Step_Number(Iec_Request_Step::Clock_Sync):
      if (c.Time_Sync) {
        if (!s.Link_Ready) {
          s.Step = Step_Before(Iec_Request_Step::Link_Reset);
          return 0;
        }
        if (balanced) s.Step = Step_Before(Iec_Request_Step::Interrogation);
        return Clock_Sync(thread, s, slot);
      }
      if (modem || balanced) s.Step = Step_Before(Iec_Request_Step::Interrogation);
      return Link_Frame(thread, Poll_1, slot);
    case Step_Number(Iec_Request_Step::Init_Poll_4):
      if (Is_104(c)) s.Step = Step_Before(Iec_Request_Step::Interrogation);
      return Link_Frame(thread, Poll_2, slot);
    case Step_Number(Iec_Request_Step::Interrogation):
      if (!s.Link_Ready) {
        s.Step = Step_Before(Iec_Request_Step::Link_Reset);
        return 0;
      }
      return General_Interrogation(thread, s, slot);
    case Step_Number(Iec_Request_Step::Reset_Command): {
      const size_t n = Build_Reset_Process(thread, c.Command_Code.load(), slot);
      c.Command_Code = 0;
      s.Init_Pending = 1;
      s.Step = Step_Number(Iec_Request_Step::None);
      return n;
    }
    case Step_Number(Iec_Request_Step::Clock_Request):
      if (!c.Time_Sync) {
        s.Init_Pending = 0;
        s.Step = Step_Number(Iec_Request_Step::None);
        return Link_Frame(thread, Poll_1, slot);
      }
      if (!s.Link_Ready) {
        s.Step = Step_Before(Iec_Request_Step::Link_Reset);
        return 0;
      }
      return Clock_Sync(thread, s, slot);
    case Step_Number(Iec_Request_Step::Restart_Pause):
      // The controller restarts its process: give it time before the link
      // is set up again.
      if (!thread.Wait(std::chrono::milliseconds(3000))) return 0;
      s.Step = Step_Before(Iec_Request_Step::Link_Reset);
      return Link_Status_Request(thread, s, slot);
    default: {
      const size_t n = Link_Frame(thread, Poll_1, slot);
      if (s.Step != Step_Number(Iec_Request_Step::Relink_Reset)) s.Init_Pending = 0;
      s.Step = Step_Number(Iec_Request_Step::None);
      return n;
    }
  }
}

// The poll of a turn with nothing else to do.
size_t Plain_Poll(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot) {
  Iec_Controller_State& s = state.Ctl[slot];
  const TControllerRec& c = thread.Controller(slot);
  uint8_t function = Poll_2;
  if (c.Pending_Command.load() != 0 || c.Prot_Ver == 3) {
    function = Poll_1;
  } else if (s.Class1_Pending) {
    s.Class1_Pending = 0;
    function = Poll_1;
  }
  s.Step = Step_Number(Iec_Request_Step::None);
  return Link_Frame(thread, function, slot);
}

// A balanced controller is not polled: what was built is withdrawn.
size_t Withdrawn(Channel_Thread& thread, uint8_t slot, size_t n) {
  if (!Is_Balanced(thread.Channel().Protocol)) return n;
  thread.Send_Buffers[slot][0] = 0;
  return 0;
}

size_t Steady_Turn(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot) {
  Iec_Controller_State& s = state.Ctl[slot];
  TControllerRec& c = thread.Controller(slot);
  if (thread.Channel().Mailbox_Timeout.load() != 0 && Legacy_Transfers().QB1_Transfer_Active.load() != 0) {
    s.Step = Step_Number(Iec_Request_Step::None);
    return Withdrawn(thread, slot, Link_Frame(thread, Poll_1, slot));
  }
  if (c.Prot_Ver == 96 && state.Last_Command_Controller >= 1 && state.Last_Command_Controller <= Max_Controllers &&
      state.Clock_Request[state.Last_Command_Controller].load() != 0) {
    state.Clock_Request[state.Last_Command_Controller] = 0;
    s.Step = Step_Before(Iec_Request_Step::Counter_Interrogation);
    return Clock_Sync(thread, s, slot);
  }
  ++s.Step;
  size_t n = 0;
  switch (s.Step) {
    case Step_Number(Iec_Request_Step::Steady_Poll):
      if (c.Prot_Ver == 3 || s.Class1_Pending) {
        s.Class1_Pending = 0;
        n = Link_Frame(thread, Poll_1, slot);
      } else {
        n = Link_Frame(thread, thread.Channel().Poll_Class_1 ? Poll_1 : Poll_2, slot);
      }
      break;
    case Step_Number(Iec_Request_Step::Counter_Interrogation):
      n = Build_Interrogation(thread, slot, Qcc_General_Freeze, iec_cot::Activation, iec_type::C_CI_NA_1);
      break;
    case Step_Number(Iec_Request_Step::Relink_Reset):
      if (!s.Link_Status_Answered) {
        s.Init_Pending = 1;
        s.Step = Step_Number(Iec_Request_Step::None);
        return 0;
      }
      s.Step = Step_Number(Iec_Request_Step::None);
      n = Link_Reset(thread, s, slot);
      break;
    default:
      n = Plain_Poll(thread, state, slot);
      break;
  }
  return Withdrawn(thread, slot, n);
}

// The thread set asked for a new initialisation of every controller.
void Reinitialise_If_Asked(Iec_Master_State& state) {
  if (state.Reinit_Channel.exchange(0) == 0) return;
  for (auto& k : state.Ctl) {
    k.Init_Pending = 1;
    k.Step = Step_Number(Iec_Request_Step::None);
  }
}

// An IEC 104 station's link is its started data transfer (see
// Transport_Ready): the link-level answers that set these up on IEC 101
// never come.
void Take_104_Link_As_Set_Up(Iec_Controller_State& s) {
  s.Link_Status_Answered = 1;
  s.Link_Reset_Confirmed = 1;
  s.Link_Ready = 1;
}

// The initialisation runs while no transfer or command holds the channel
// and the controller is in contact or not yet in contact.
bool Initialisation_Due(const TChannelRec& ch, const Iec_Controller_State& s, uint8_t controller_state) {
  return ch.Mailbox_Timeout.load() == 0 && s.Init_Pending && ch.Command_Busy.load() == 0 &&
         (controller_state == State_In_Contact || controller_state == State_Not_Yet_In_Contact);
}

size_t Next_Initialisation_Step(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot) {
  Iec_Controller_State& s = state.Ctl[slot];
  ++s.Step;
  s.Reinit_Request = 0;
  // An IEC 104 station has no link to set up: it starts at the clock.
  if (Is_104(thread.Controller(slot)) && s.Step <= Step_Before(Iec_Request_Step::Clock_Sync))
    s.Step = Step_Number(Iec_Request_Step::Clock_Sync);
  return Initialisation_Step(thread, state, slot);
}

// The station's own interrogation is confirmed, then terminated.
size_t Station_Interrogation_Answer(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot) {
  if (state.Station_Gi_Stage == 1) {
    state.Station_Gi_Stage = 2;
    return Build_Interrogation(thread, slot, state.Station_Gi_Qualifier, iec_cot::Activation_Con, 0);
  }
  state.Station_Gi_Stage = 0;
  return Build_Interrogation(thread, slot, state.Station_Gi_Qualifier, iec_cot::Activation_Term, 0);
}

// Back in contact after a failure: a short re-link, or the whole
// initialisation when the supervision asked for it.
size_t Relink_After_Failure(Channel_Thread& thread, Iec_Controller_State& s, uint8_t slot) {
  const size_t n = Link_Status_Request(thread, s, slot);
  s.Step = s.Init_Pending ? Step_Before(Iec_Request_Step::Link_Reset) : Step_Before(Iec_Request_Step::Relink_Reset);
  if (s.Reinit_Request) {
    s.Step = Step_Before(Iec_Request_Step::Link_Reset);
    s.Init_Pending = 1;
  }
  return n;
}

// The disturbance order that the relay's announcement asked for.
size_t Announced_Disturbance_Order(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot) {
  state.Dr_Request = 0;
  switch (state.Dr_Order_Kind) {
    case 2: return Build_Disturbance_Order(thread, slot, state.Dr_Function_Type, Order_Disturbance_Data);
    case 3: return Build_Disturbance_Order(thread, slot, state.Dr_Function_Type, Order_Tags);
    case 4: return Build_Disturbance_Ack(thread, slot, state.Dr_Function_Type, Order_End_Ack);
    default: return Link_Frame(thread, Poll_1, slot);
  }
}

// No command holds the channel: an unanswered one is dropped, a group 15
// interrogation asked for goes first, then the steady polls (an IEC 104
// station is not polled).
size_t Poll_Turn(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot) {
  TControllerRec& c = thread.Controller(slot);
  Iec_Controller_State& s = state.Ctl[slot];
  Drop_Unanswered_Command(thread, state);
  if (c.Group15_Request.exchange(0) != 0) {
    s.Group15_Sent = 1;
    s.Group15_Running = 1;
    return Build_Interrogation(thread, slot, Qoi_Group_15, iec_cot::Activation, 0);
  }
  if (Is_104(c)) return 0;
  return Steady_Turn(thread, state, slot);
}

// A command holds the channel: each of its stages goes out once (a 103
// relay's general command, the select, the execute with its time), then
// the polls fetch the answers.
size_t Command_Turn(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot) {
  if (state.Command_Stage > state.Command_Stage_Sent) {
    state.Command_Stage_Sent = state.Command_Stage;
    // The frame stays in the buffer for the link's repeats until the
    // command is answered: one answered "failed" withdraws it.
    const auto held = [&](size_t n) {
      state.Ctl[slot].Command_Frame_Held = n > 0 ? 1 : 0;
      return n;
    };
    // The turn sends what it built: once the execute is out, the station
    // may carry the command out whatever becomes of its answer.
    const auto executed = [&](size_t n) {
      state.Execute_Sent = n > 0 ? 1 : 0;
      return held(n);
    };
    if (state.Command_Controller >= 1 && state.Command_Controller <= Max_Controllers &&
        Is_103(thread.Controller(state.Command_Controller))) {
      state.Command_Stage = 0;
      return executed(Build_General_Command(thread, state));
    }
    if (state.Command_Stage == 1) return held(Build_Command(thread, state, false));
    if (state.Command_Stage == 2) {
      Refresh_Local_Time();
      state.Command_Time = Local_Time();
      state.Command_Stage = 0;
      return executed(Build_Command(thread, state, true));
    }
    state.Command_Stage = 0;
    return Withdrawn(thread, slot, Plain_Poll(thread, state, slot));
  }
  if (Is_Balanced(thread.Channel().Protocol)) {
    thread.Send_Buffers[slot][0] = 0;
    return 0;
  }
  // The command waits for its station's answer (a relay's acknowledgement
  // too), which the polls fetch, or for the end of its time.
  return Plain_Poll(thread, state, slot);
}

}  // namespace

// The rules in their order: the first that applies decides.
size_t Build_Request(Channel_Thread& thread, Iec_Master_State& state, uint8_t slot) {
  if (slot < 1 || slot > Max_Controllers) return 0;
  TChannelRec& ch = thread.Channel();
  TControllerRec& c = thread.Controller(slot);
  Iec_Controller_State& s = state.Ctl[slot];

  // 1. A new initialisation of every controller, when asked.
  Reinitialise_If_Asked(state);
  // 2. The transport is not ready: nothing is built that could not go out.
  if (!Transport_Ready(thread, c)) return 0;
  if (Is_104(c)) Take_104_Link_As_Set_Up(s);
  // 3. The controller has more class 1 data.
  if (s.Class1_Forced && ch.Protocol != TChannelProtocol::Iec_Gprs_B &&
      s.Step > Step_Number(Iec_Request_Step::Link_Status))
    return Link_Frame(thread, Poll_1, slot);
  // 4. The initialisation sequence.
  const uint8_t st = c.State.load();
  if (Initialisation_Due(ch, s, st)) return Next_Initialisation_Step(thread, state, slot);
  // 5. The answer to the station's own interrogation.
  if (state.Station_Gi_Stage == 1 || state.Station_Gi_Stage == 2)
    return Station_Interrogation_Answer(thread, state, slot);
  // 6. Back in contact after a failure.
  if (st == State_Failed) return Relink_After_Failure(thread, s, slot);
  // 7. Disturbance orders of a 103 device, only to the relay that
  // announced its disturbance data.
  if (s.Gi_Running == 0 && state.Dr_Request && state.Dr_Slot == slot) return Announced_Disturbance_Order(thread, state, slot);
  // 8. Parameter transfer of this controller.
  if (ch.Mailbox_Timeout.load() != 0 && slot == state.Transfer_Controller) {
    if (const std::optional<size_t> n = Build_Transfer_Request(thread, state, slot)) return *n;
  }
  // 9. Commands and polling.
  if (ch.Command_Busy.load() == 0) return Poll_Turn(thread, state, slot);
  return Command_Turn(thread, state, slot);
}

}  // namespace conc
