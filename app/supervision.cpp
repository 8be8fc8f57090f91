// The sixty-second supervision (alive flags of every thread, Reset.cmp,
// deferred object events, disk guard, the partner concentrator) and the
// server-link timers.

#include <fstream>

#include "app/concentrator_program.h"
#include "concentrator/channels/channel_thread.h"
#include "concentrator/image/image_services.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"

namespace conc {

namespace {

// Protocol codes whose thread may be silent only because its modem has not come up yet.
// Thread_Supervision forgives a set alive flag for these codes until Gprs_Channel_Bound confirms
// the channel; if that service is absent, the channel counts as unbound and is forgiven each time.
bool Is_Gprs_Channel(TChannelProtocol p) {
  switch (Code(p)) {
    case 11: case 12: case 14: case 62: case 63: return true;
    default: return false;
  }
}

constexpr std::chrono::milliseconds Ping_Timeout{50};

}  // namespace

// Both "?" and an empty path mean that no partner is configured; the callers then skip the echo
// and the copying of events.
bool No_Mirror() { return Settings.mirror_data_path == "?" || Settings.mirror_data_path.empty(); }

void TConcentratorProgram::Timer2Timer() {
  if (!Timer2_Enabled) return;
  Gprs_Adjust_Count = 0;
  // The counter is raised before the comparison, so a value of 60 becomes 61 and closes the edit
  // windows, then counting starts again from 0.
  if (++Operator_Idle_Minutes > 60) {
    Operator_Idle_Minutes = 0;
    Hide_Edit_Windows();
  }
  bool overrun = false;
  {
    // The event-ring writers of the channel threads set the flag under the
    // image lock.
    const ImageLock lock = Lock_Image();
    // The flag is copied out so that the image lock is already released when
    // Queue_Deferred_Object_Events runs.
    overrun = Event_Ring_Overrun != 0;
  }
  if (overrun && !threads_.Threads_Stopped) Queue_Deferred_Object_Events();
  // In either state: the Standby one's IEC 104 relay, which the server's
  // minute tick opens, goes only to a partner that answers.
  if (!No_Mirror()) Echo_Mirror();
  if (services_.Tick_104_Server) services_.Tick_104_Server(true);
  if (services_.Tick_Gprs_Server) services_.Tick_Gprs_Server(true);
  // While the hourly work runs, the rest of the tick is skipped. Reset.cmp has not been read yet
  // at this point, so a command in it stays on disk for a later tick.
  if (Hour_Work_Running) return;
  bool restart = false;
  if (!threads_.Threads_Stopped) Call(services_.Check_Free_Disk_Space);
  // Reading the command also consumes the file. The alive flags are checked only when there was no
  // command (0); after 2 or 3 they keep their values until the next tick that gets this far.
  switch (Read_Reset_Command()) {
    case 0:
      Main_Cycle_Guard = 0;
      Thread_Supervision(restart);
      break;
    case 1:
      WriteLog("Restart file: a restart was asked for");
      restart = true;
      Hide_Edit_Windows();
      break;
    case 2:
      Activate_Changes();
      break;
    case 3:
      Hide_Edit_Windows();
      break;
  }
  Main_Cycle_Guard = 0;
  // The shutdown waits until here so that Thread_Supervision can go through every channel and log
  // every failure before the restart it asked for.
  if (restart) {
    AutomaticShutdown(Reason_Supervision);
    return;
  }
  if (threads_.Threads_Stopped) return;
  if (Is_Active && !No_Mirror()) Ping_Partner();
}

// The alive flags work as a handshake: each pass sets the flag of a running thread to 1, and a
// flag still at 1 on the next pass means nothing cleared it in between. Depending on
// port_failure_causes_restart, a silent channel either sets `restart` for the caller or has its
// failure state, status point and status object set. `restart` is only ever raised here, so the
// caller must initialise it.
void TConcentratorProgram::Thread_Supervision(bool& restart) {
  auto fail_point = [this](uint8_t sarvo_address, uint8_t point, int32_t status_object) {
    if (services_.Set_Sarvo_Point) services_.Set_Sarvo_Point(sarvo_address, point, true);
    if (services_.Set_Status_Object) services_.Set_Status_Object(status_object, 1);
  };
  for (int c = 1; c <= Max_Channels; ++c) {
    TChannelRec& ch = Channels[static_cast<size_t>(c)];
    if (!ch.In_Use) continue;
    if (threads_.Channel_Thread_Running(c)) {
      // A GPRS channel still waiting for its modem is not a failure.
      if (ch.Alive_Check && Is_Gprs_Channel(ch.Protocol) &&
          !(services_.Gprs_Channel_Bound && services_.Gprs_Channel_Bound(c)))
        ch.Alive_Check = 0;
      if (ch.Alive_Check) {
        WriteLog("Lower level channel failure: " + Channel_Name(ch) + " (PORT " + std::to_string(ch.Port) +
                 ") showed no sign of work for a minute");
        if (Settings.port_failure_causes_restart) {
          restart = true;
        } else {
          for (int k = 1; k <= Max_Controllers; ++k) {
            TControllerRec& ctl = ch.Controllers[static_cast<size_t>(k)];
            ctl.State = State_Port_Failure;
            fail_point(ctl.Sarvo_Address, ctl.Status_Point, ctl.Status_Object);
          }
          fail_point(ch.Sarvo_Address, ch.Status_Point, ch.Status_Object);
        }
      }
      // Armed again even after a failure, so a thread that stays silent is reported on every pass.
      ch.Alive_Check = 1;
    } else if (ch.Recreate_Request) {
      // Reached only when no acquisition thread of the channel runs. Recreate_IEC_Thread makes its
      // own checks and may decline, leaving the request set for the next pass.
      threads_.Recreate_IEC_Thread(c);
    }
  }
  for (int u = 1; u <= Max_Upper_Channels; ++u) {
    TUpperChannelRec& up = Upper_Channels[static_cast<size_t>(u)];
    const auto i = static_cast<size_t>(u);
    if (!up.In_Use || !(threads_.Svx_Retr_Threads[i].Running() || threads_.Iec_Retr_Threads[i].Running())) continue;
    if (up.Alive_Check) {
      WriteLog("Upper level channel failure: upper channel " + std::to_string(up.Number) + " (PORT " +
               std::to_string(up.Port) + ") showed no sign of work for a minute");
      if (Settings.port_failure_causes_restart) {
        restart = true;
      } else {
        up.State = State_Port_Failure;
        fail_point(up.Sarvo_Address, up.Status_Point, up.Status_Object);
      }
    }
    up.Alive_Check = 1;
  }
  // The lines without an upper or lower channel record use the same handshake, but a failure here
  // is only logged or turned into a restart; no status point is set.
  auto check_port = [&restart](const char* text, uint8_t in_use, const TThreadSlot& slot, Shared<uint8_t>& alive,
                               uint16_t port) {
    if (!in_use || !slot.Running()) return;
    if (alive) {
      WriteLog(std::string(text) + " (COM port " + std::to_string(port) + ") showed no sign of work for a minute");
      if (Settings.port_failure_causes_restart) restart = true;
    }
    alive = 1;
  };
  check_port("Dial out channel failure: the dial-out line", Dial_Out_Port.In_Use, threads_.Dial_Out_Thread,
             Dial_Out_Port.Alive_Check, Dial_Out_Port.Port);
  check_port("Mimic board channel failure: the mimic board's line", Board_Ports[1].In_Use, threads_.Mimic_Board_Thread,
             Board_Ports[1].Alive_Check, Board_Ports[1].Port);
  check_port("Numeric board channel failure: the numeric boards' line", Board_Ports[2].In_Use,
             threads_.Num_Board_Thread,
             Board_Ports[2].Alive_Check, Board_Ports[2].Port);
}

// Returns 0 when the file is absent, 2 or 3 when its first character is that digit, and 1 for
// anything else, an empty file included. So "25" gives 2, and "x" gives 1.
int TConcentratorProgram::Read_Reset_Command() {
  const std::filesystem::path file = Data_Path() / "Reset.cmp";
  std::ifstream in(file, std::ios::binary);
  if (!in) return 0;
  char c = 0;
  const bool got = static_cast<bool>(in.get(c));
  // Closed before removal because Windows may refuse to delete a file that is still open. The
  // error_code overload keeps a failed removal from throwing out of the timer.
  in.close();
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (!got) return 1;
  switch (c) {
    case '2': return 2;
    case '3': return 3;
    default: return 1;
  }
}

// Stores the result in Mirror_Reachable, which Ping_Partner and Synchronise read afterwards.
// Without a probe the partner counts as unreachable.
void TConcentratorProgram::Echo_Mirror() {
  const bool reachable = platform_.Probe && platform_.Probe->Ping(Settings.mirror_ip, Ping_Timeout);
  Mirror_Reachable = reachable ? 1 : 0;
}

// Relies on Echo_Mirror having run earlier in the same tick. Events are copied only when the
// partner comes back: readings of 0, 1, 1 copy once, at the first 1.
void TConcentratorProgram::Ping_Partner() {
  // The echo of this minute's supervision.
  Partner_Reachable = Mirror_Reachable.load();
  if (!Partner_Was_Reachable && Partner_Reachable && !Settings.no_sarvo_event_sync) Copy_Events_To_Mirror();
  Partner_Was_Reachable = Partner_Reachable;
}

// Unlike Ping_Partner, this copies whenever the partner answers, without waiting for a change.
// Recording the state at the end keeps the next tick from treating the same partner as newly
// returned.
void TConcentratorProgram::Synchronise() {
  if (!Is_Active || No_Mirror()) return;
  Echo_Mirror();
  Partner_Reachable = Mirror_Reachable.load();
  if (Partner_Reachable && !Settings.no_sarvo_event_sync) Copy_Events_To_Mirror();
  Partner_Was_Reachable = Partner_Reachable;
}

// Makes up to three attempts; a false result and a std::exception both use one up. The caller is
// not told whether any of them succeeded.
void TConcentratorProgram::Copy_Events_To_Mirror() {
  if (!services_.Copy_Events_To_Mirror) return;
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      if (services_.Copy_Events_To_Mirror()) return;
    } catch (const std::exception& e) {
      WriteLog(std::string("Copy of the events file to the mirror failed: ") + e.what());
    }
  }
}

void TConcentratorProgram::Timer4Timer() {
  if (!Timer4_Enabled) return;
  if (Server_Socket_Error) {
    // Cleared before the sockets are created, so that an error raised during creation is not wiped
    // out and is handled on the next tick.
    Server_Socket_Error = 0;
    Timer3_Enabled = false;
    Timer3_2_Enabled = false;
    WriteLog("Recreate sockets to Server");
    Call(services_.Create_socket);
    return;
  }
  Call(services_.Send_Meantime_Messages);
  Check_Refresh_Signal();
}

void TConcentratorProgram::keepaliveTimerTimer() {
  if (!keepaliveTimer_Enabled) return;
  Call(services_.Keep_alive_message);
}

}  // namespace conc
