// The one-second main cycle: the guard against a stalled GUI, the UPS line,
// the watchdog kick, the per-second counters and the minute, hour and day
// work; and the general-interrogation requests it shares with the windows.

#include "app/concentrator_program.h"

#include <algorithm>
#include "concentrator/image/controller_commands.h"
#include "concentrator/iec_master/parameter_transfer.h"
#include "concentrator/outputs/event_files.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"

namespace conc {

namespace {

// Clears Cycle_Busy on every way out of the tick, an exception included,
// so that one failing tick cannot stop every later one (and the watchdog
// kick with them).
class CycleBusyGuard {
 public:
  explicit CycleBusyGuard(uint8_t& busy) : busy_(busy) { busy_ = 1; }
  ~CycleBusyGuard() { busy_ = 0; }
  CycleBusyGuard(const CycleBusyGuard&) = delete;
  CycleBusyGuard& operator=(const CycleBusyGuard&) = delete;

 private:
  uint8_t& busy_;
};

constexpr uint16_t Guard_Limit = 120;

// One number for each day; for each hour of the clock the instant it
// starts (the autumn's repeated hour twice: its passes differ in summer
// time), which orders the hours as the clock passes them.
int64_t Day_Key(const platform::TSystemTime& t) { return (int64_t{t.Year} * 16 + t.Month) * 32 + t.Day; }
int64_t Hour_Key(const platform::TSystemTime& t) {
  platform::TSystemTime start = t;
  start.Minute = 0;
  start.Second = 0;
  start.Milliseconds = 0;
  return platform::Local_To_Instant(start);
}

// Marks `key` served in `served` (the newest `kept` of them); true when it
// was not yet.
bool Serve_Key(std::deque<int64_t>& served, int64_t key, size_t kept) {
  if (std::find(served.begin(), served.end(), key) != served.end()) return false;
  served.push_back(key);
  if (served.size() > kept) served.pop_front();
  return true;
}

}  // namespace

void Served_Clock_Periods::Reset(const platform::TSystemTime& now) {
  hours_.assign(1, Hour_Key(now));
  days_.assign(1, Day_Key(now));
  last_ = platform::Local_To_Instant(now);
}

Served_Clock_Periods::Due Served_Clock_Periods::Serve(const platform::TSystemTime& now) {
  const platform::TInstant at = platform::Local_To_Instant(now);
  // Hours served by a clock that was ahead, and has been set back before
  // them, were served too early: each is due again at its real start.
  if (at < last_) std::erase_if(hours_, [at](int64_t start) { return start > at; });
  last_ = at;
  Due due;
  due.Hour = Serve_Key(hours_, Hour_Key(now), Hours_Kept);
  due.Day = Serve_Key(days_, Day_Key(now), Days_Kept);
  return due;
}

void TConcentratorProgram::Timer1Timer() {
  if (!Timer1_Enabled) return;
  // While the operator is asked about the partner's events the supervision
  // has not started yet, so the guard would expire on the unanswered
  // question; it counts again once start-up goes on.
  if (!Startup_Warning_Active) {
    if (++Main_Cycle_Guard > Guard_Limit) {
      Main_Cycle_Guard = 0;
      AutomaticShutdown(Reason_Supervision);
      return;
    }
  }
  End_Standby_Wait();
  if (Restart_Pending) Restart_Threads();
  if (threads_.Threads_Stopped) {
    // The thread set is being rebuilt, and the GUI thread that ticks is
    // alive: the watchdog is kicked. A Standby wait or a slow stop of the
    // threads is no reason to restart the machine; both have limits of
    // their own.
    if (Watchdog_Kick) Kick_Watchdog();
    return;
  }
  if (First_Tick) {
    First_Tick = 0;
    After_FormCreate();
  }
  if (services_.Tick_104_Server) services_.Tick_104_Server(false);
  if (services_.Tick_Gprs_Server) services_.Tick_Gprs_Server(false);
  if (services_.Tick_Server_Link) services_.Tick_Server_Link(true, Server_Socket_Error != 0);
  if (Cycle_Busy) return;
  CycleBusyGuard busy(Cycle_Busy);
  Main_Cycle_Steps();
}

void TConcentratorProgram::Main_Cycle_Steps() {
  ++Failure_Tick;
  ++Poll_Tick;
  if (Soft_Restart_Request) {
    Soft_Restart_Request = 0;
    WriteLog("soft_restart_II");
    AutomaticShutdown(Reason_Supervision);
    return;
  }
  const TStatusDisplay status = Status();
  if (status.Mirror && !Is_Active) Error_Beep_On = 0;
  view_->Show_Status(status);
  if (Settings.without_error_beep) Error_Beep_On = 0;
  if (Startup_Pending) return;

  if (ups_.UPS_Shutdown_Signal(platform::Current_Clock().Now_Steady())) {
    if (power_)
      for (int i = 0; i < 6; ++i) power_->Beep();
    WriteLog("UPS Shutdown signal");
    AutomaticShutdown(Reason_UPS);
    return;
  }
  if (Sarvo_Ready_All == 0) Update_Sarvo_Address_Ready();
  // The IEC master sets the delay when an alarm object turns on.
  if (Acknowledge_Delay_Counter.Count_Down_Expired() && services_.Acknowledge_Objects)
    services_.Acknowledge_Objects(Code(TObjectType::BI_ACK));
  if (Watchdog_Kick) Kick_Watchdog();
  Per_Second_Counters();

  const platform::TSystemTime before = Previous_Time;
  Refresh_Local_Time();
  const platform::TSystemTime now = Local_Time();
  Previous_Time = now;
  Call(services_.Write_New_Sarvo_Events);
  // The hour's work is due when the clock shows an hour it has not shown
  // before, not only on the tick of minute 0: a clock stepped over the full
  // hour (NTP, the operator, a control centre) still saves the table, the
  // autumn's repeated hour is an hour of its own, and a clock stepped back
  // over midnight does not clear the counters of a day twice.
  if (const Served_Clock_Periods::Due due = Periods_Served.Serve(now); due.Hour) {
    Hour_Work(due.Day);
  } else if (Standby_Rotation_Due && now.Minute != before.Minute) {
    // A Standby concentrator starts its new events file a minute after
    // the Active one.
    Standby_Rotation_Due = false;
    if (!Is_Active) Call(services_.Rotate_Events_File);
  }
  if (++Counter_Publish_Ticks >= 10) {
    if (services_.Set_Internal_Analog_Value)
      for (int c = 1; c <= Max_Channels; ++c) {
        const TChannelRec& ch = Channels[static_cast<size_t>(c)];
        if (!ch.In_Use) continue;
        for (int k = 1; k <= Max_Controllers; ++k) {
          const TControllerRec& ctl = ch.Controllers[static_cast<size_t>(k)];
          if (ctl.In_Use) services_.Set_Internal_Analog_Value(ctl.Status_Object + 3, ctl.Sent_Count);
        }
      }
    Counter_Publish_Ticks = 0;
  }
  if (now.Minute != before.Minute) Minute_Work(now, before.Minute);
  // The reset rewrites the object table too: not while the write-back
  // does (the next tick serves it).
  if (!write_back_.Running()) Call(services_.Zero_Change_Counters);
}

void TConcentratorProgram::Per_Second_Counters() {
  // A Sarvo select is executed within 6 s or not at all.
  for (auto& slot : Sarvo_Command_Slots) slot.Select_State.Count_Down();
  for (int c = 1; c <= Max_Channels; ++c) {
    TChannelRec& ch = Channels[static_cast<size_t>(c)];
    // One atomic step decides: a thread that finishes its command clears
    // the count itself, and its reported result must not be dropped here.
    // A command that has not finished within its time is dropped and
    // answered "failed" while the count still shows the channel busy, so
    // that the thread's next command is not dropped with it; the other
    // commands of the channel's stations, and the results waiting for
    // their requesters, stay as they are.
    if (Count_Down_Command_Busy(ch)) Expire_Running_Command(ch);
    if (ch.Mailbox_Timeout.Count_Down_Expired()) {
      ch.Mailbox_Request = 0;
      ch.Mailbox_Write_Controller = 0;
      ch.Mailbox_Read_Controller = 0;
    }
    ch.Check_Countdown.Count_Down();
    ch.Max_Time_Left.Count_Down();
    ch.Link_Delay.Count_Down();
    // Seconds since the channel's last parameter frame: its confirmation
    // is waited for a few seconds only.
    Transfer_Wait_Seconds[static_cast<size_t>(c)].Count_Up(Transfer_Wait_Limit);
  }
}

void TConcentratorProgram::Hour_Work(bool new_day) {
  Hour_Work_Running = 1;
  if (Is_Active)
    Call(services_.Rotate_Events_File);
  else
    Standby_Rotation_Due = true;
  Call(services_.Save_Error_Counters);
  Call(services_.Keep_alive_message);
  // A big table takes long to write: it is written beside the cycle,
  // which keeps its second and its watchdog kicks meanwhile.
  Start_Write_Back();
  Call(services_.Keep_alive_message);
  Hour_Work_Running = 0;
  for (int c = 1; c <= Max_Channels; ++c) {
    const TThreadSlot& slot = threads_.Iec_Acq_Threads[static_cast<size_t>(c)];
    if (Channels[static_cast<size_t>(c)].In_Use && slot.Running())
      for (int k = 1; k <= Max_Controllers; ++k) slot.Thread->Set_Clock_Request(k);
  }
  if (!new_day) return;
  if (Settings.clear_comm_errors_on_daychange && services_.Reset_Comm_Counters) services_.Reset_Comm_Counters(0, 0);
  Day_Change_Time_Sync();
  WriteLog("Time sync. on day change");
}

void TConcentratorProgram::Minute_Work(const platform::TSystemTime& now, uint16_t) {
  if (now.Minute == Settings.gi_time_sending_minute) Gen_Interrogation(true);
  if (Counters_Changed) Call(services_.Save_Error_Counters);
  // Raised by the image services and the IEC master threads.
  if (Objects_Write_Back_Request.exchange(0)) Start_Write_Back();
  if (Settings.time_object_id > 0 && services_.Set_Internal_Analog_Value)
    services_.Set_Internal_Analog_Value(Settings.time_object_id, now.Hour + now.Minute / 100.0);
  for (int c = 1; c <= Max_Channels; ++c) {
    TChannelRec& ch = Channels[static_cast<size_t>(c)];
    if (ch.In_Use && !(ch.GI_Interval >= -16 && ch.GI_Interval <= -1)) ch.GI_Minutes_Left.Count_Down();
  }
}

void TConcentratorProgram::Kick_Watchdog() {
  if (watchdog_) watchdog_->Kick();
}

void TConcentratorProgram::Close_Watchdog() {
  if (Watchdog_Enabled && watchdog_) watchdog_->Disable();
}

void TConcentratorProgram::Gen_Interrogation(bool periodic) {
  for (int c = 1; c <= Max_Channels; ++c) {
    TChannelRec& ch = Channels[static_cast<size_t>(c)];
    if (!ch.In_Use) continue;
    if (periodic && !(ch.GI_Interval == 0 || (ch.GI_Interval >= -16 && ch.GI_Interval <= -1))) continue;
    const TThreadSlot& iec = threads_.Iec_Acq_Threads[static_cast<size_t>(c)];
    const TThreadSlot& meter = threads_.Meter_Acq_Threads[static_cast<size_t>(c)];
    for (int k = 1; k <= Max_Controllers; ++k) {
      TControllerRec& ctl = ch.Controllers[static_cast<size_t>(k)];
      if (iec.Running()) {
        if (ctl.Failure_Point == 0)
          iec.Thread->Set_Gi_Due(k);
        else
          ctl.Clock_Sync_Request = 1;
      }
      if (meter.Running() && ctl.Failure_Point == 0) meter.Thread->Set_Gi_Due(k);
    }
  }
  Set_Clock_Sync_Requests();
  Refresh_Local_Time();
}

void TConcentratorProgram::Set_Clock_Sync_Requests() {
  for (int c = 1; c <= Max_Channels; ++c) {
    TChannelRec& ch = Channels[static_cast<size_t>(c)];
    for (int k = 1; k <= Max_Controllers; ++k) {
      TControllerRec& ctl = ch.Controllers[static_cast<size_t>(k)];
      if (ctl.Time_Sync) ctl.Clock_Sync_Request = 1;
    }
    if (ch.Protocol == TChannelProtocol::Iec_Cour) ch.Courier_GI_Request = 1;
  }
}

void TConcentratorProgram::Day_Change_Time_Sync() {
  for (int c = 1; c <= Max_Channels; ++c) {
    TChannelRec& ch = Channels[static_cast<size_t>(c)];
    if (!threads_.Iec_Acq_Threads[static_cast<size_t>(c)].Running()) continue;
    switch (Code(ch.Protocol)) {
      case 1: case 11: case 12: case 100: case 121: case 122: break;
      default: continue;
    }
    for (int k = 1; k <= Max_Controllers; ++k) {
      TControllerRec& ctl = ch.Controllers[static_cast<size_t>(k)];
      if (Is_103(ctl)) ctl.Clock_Sync_Request = 1;
    }
  }
}

void TConcentratorProgram::Clear_objecs_Running_flags() {
  if (!services_.Set_Object_Valid) return;
  std::vector<int32_t> routed;
  {
    const ImageLock lock = Lock_Image();
    for (int32_t n = 1; n <= Object_Count; ++n)
      if (Object_At(n).Routing != TRoutingCode::Internal) routed.push_back(n);
  }
  for (const int32_t n : routed) services_.Set_Object_Valid(n, false);
}

void TConcentratorProgram::Update_Sarvo_Address_Ready() {
  std::array<uint8_t, Sarvo_Address_Count + 1> w{};
  w[0] = Sarvo_Address_Ready[0];
  for (int a = 1; a <= Sarvo_Address_Count; ++a) w[static_cast<size_t>(a)] = 2;
  // Sarvo addresses come from the tables unchecked; one outside 0..48 names
  // no address and is passed over.
  auto in_range = [](int32_t a) { return a >= 0 && a <= Sarvo_Address_Count; };
  for (int32_t n = 1; n <= Object_Count; ++n) {
    const TObjectRec& obj = Object_At(n);
    if (obj.Routing != TRoutingCode::Iec_To_Svx) continue;
    const int32_t a = obj.Upper_Controllers[1];
    if (!in_range(a) || w[static_cast<size_t>(a)] == 0) continue;
    bool found = false;
    for (int c = 1; c <= Max_Channels && !found; ++c) {
      const TChannelRec& ch = Channels[static_cast<size_t>(c)];
      if (!ch.In_Use) continue;
      for (int k = 1; k <= Max_Controllers; ++k) {
        const TControllerRec& ctl = ch.Controllers[static_cast<size_t>(k)];
        if (!ctl.In_Use || ctl.Number != obj.Source_Controller) continue;
        if (ctl.GI_Answered == 0) w[static_cast<size_t>(a)] = 0;
        found = true;
        break;
      }
    }
  }
  for (int c = 1; c <= Max_Channels; ++c) {
    const TChannelRec& ch = Channels[static_cast<size_t>(c)];
    if (!ch.In_Use) continue;
    for (int k = 1; k <= Max_Controllers; ++k) {
      const TControllerRec& ctl = ch.Controllers[static_cast<size_t>(k)];
      if (ctl.In_Use && ctl.GI_Answered == 0 && in_range(ctl.Retr_Addr)) w[static_cast<size_t>(ctl.Retr_Addr)] = 0;
    }
  }
  bool all = true;
  for (int a = 1; a <= Sarvo_Address_Count; ++a) {
    const auto i = static_cast<size_t>(a);
    if (!Sarvo_Address_In_Use[i]) continue;
    if (w[i] == 2) w[i] = 1;
    if (w[i] != 1) all = false;
  }
  Sarvo_Ready_All = all ? 1 : 0;
  for (size_t a = 0; a < w.size(); ++a) Sarvo_Address_Ready[a] = w[a];
}

void TConcentratorProgram::Tick_100ms() {
  if (services_.Tick_Server_Link) services_.Tick_Server_Link(false, Server_Socket_Error != 0);
  if (Startup_Warning_Active) {
    if (Start_Declined) {
      // "No": no configuration, no threads; the program ends.
      Startup_Warning_Active = false;
      view_->Show_Startup_Warning(false);
      Finish_First_Tick();
      view_->Quit();
    } else {
      --Warning_Steps_Left;
      view_->Set_Warning_Counter(Warning_Steps_Left / 10);
      if (Events_Synchronized || Warning_Steps_Left <= 0) {
        Events_Synchronized = 1;
        Startup_Warning_Active = false;
        view_->Show_Startup_Warning(false);
        Finish_After_FormCreate();
      }
    }
  }
  if (Shutdown_Countdown_Active) {
    --Shutdown_Steps_Left;
    view_->Set_Restart_Counter(Shutdown_Steps_Left / 10);
    if (Restart_Cancelled) {
      Shutdown_Countdown_Active = false;
      WriteLog("Exit_Instead_of_Shutdown");
      view_->Quit();
    } else if (Shutdown_Steps_Left <= 0) {
      Shutdown_Countdown_Active = false;
      Finish_Shutdown();
    }
  }
}

}  // namespace conc
