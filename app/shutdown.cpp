// Every way out of the program: the orderly close of the main window (also
// on SIGTERM, SIGINT and SIGHUP), the automatic shutdown with its
// cancellable countdown, and the application-wide exception handler.

#include <cxxabi.h>

#include <algorithm>
#include <thread>
#include <typeinfo>
#include <utility>

#include "app/concentrator_program.h"
#include "app/program_errors.h"
#include "concentrator/channels/gprs_clients.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "concentrator/upper_channels/iec_upper_session.h"
#include "platform/clock.h"

namespace conc {

namespace {

constexpr int Countdown_Steps = Shutdown_Countdown_Seconds * 10;  // 100 ms steps: the window counts 30 down to 0

std::string Demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(name);
}

}  // namespace

std::string Exception_Class_Name(const std::exception& e) {
  if (dynamic_cast<const TDatabaseError*>(&e)) return "EDatabaseError";
  if (dynamic_cast<const TFileCreateError*>(&e)) return "EFCreateError";
  if (dynamic_cast<const TIntOverflowError*>(&e)) return "EIntOverflow";
  if (dynamic_cast<const TSocketError*>(&e)) return "ESocketError";
  return Demangled(typeid(e).name());
}

// The end line waits for the write-back (FormDestroy): a stop cut short
// in between (SIGQUIT, SIGXCPU, a failed write) must not leave a log that
// claims a normal end.
void TConcentratorProgram::FormClose() { Close_Asked = true; }

void TConcentratorProgram::FormDestroy() {
  if (Destroyed) return;
  Destroyed = true;
  Stop_Outcome out;
  Stop_Step(1, "hiding the editing windows", [this] { Hide_Edit_Windows(); });
  Stop_Step(1, "withdrawing the configurator's transfers", [this] { view_->Withdraw_Legacy_Transfers(); });
  Sarvo_Ready_All = 1;
  Stop_Step(1, "stopping the threads", [this, &out] { out.Joined = Stop_Threads(); });
  // The upper server's commands still open, once their stations' threads
  // have told what they know of them.
  Stop_Step(1, "logging the upper server's commands left open", services_.Close_Server_Commands);
  // What the control centres did not get, kept for the next start, once
  // no upper channel's thread touches the groups' stores; before the
  // write-back, which keeps no station's tag where a change was lost.
  if (out.Joined || !threads_.Any_Iec_Upper_Running()) Keep_Undelivered(out);
  // The stopped GPRS IEC 104 links' acknowledgements of what they stored,
  // which their threads could not wait to send, go before the modems'
  // connections close with the program.
  Stop_Step(1, "sending the GPRS channels' last frames", [] { Gprs_Send_Final_Frames(); });
  Timer1_Enabled = Timer2_Enabled = false;
  Write_Back_At_Stop(out);
  if (!out.Joined) Wait_For_Threads_Left(out);
  // Changes the stations were acknowledged and that neither reached their
  // control centres nor are kept make the stop no normal one.
  if (!out.Kept) {
    out.Events_Lost = true;
    Report_Problem("Shutdown: the changes queued for the control centres are neither delivered nor kept: an upper "
                   "channel's thread did not stop");
  }
  // Lost changes say so in the status, also where a thread was left (a
  // failure of its own): the stop asked for that lost changes ends with
  // status 6.
  if (out.Events_Lost && (exit_status_ == 0 || (Close_Asked && threads_abandoned_)))
    exit_status_ = Events_Lost_Exit_Status;
  if (out.Events_Lost)
    Report_Problem("Shutdown: changes the stations were acknowledged for are lost (neither delivered to their control "
                   "centres nor kept); the program ends with status " + std::to_string(exit_status_));
  Close_After_Stop();
  WriteLog(Stop_End_Line(out));
}

void TConcentratorProgram::Stop_Step(int code, const char* step, const std::function<void()>& run) {
  // A step that fails with an exception keeps the old line with its code
  // and is said where a service manager looks; the program then ends with
  // status 1, since the stop was not the orderly one asked for (threads
  // may run on, values may not be saved).
  std::string failure;
  try {
    if (run) run();
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  WriteLog("FD Shutdown Exception!", 0, code);
  Report_Problem(std::string("Shutdown: ") + step + " failed (" + failure + "); the program ends with status 1");
  exit_status_ = 1;
}

void TConcentratorProgram::Wait_Until(std::chrono::steady_clock::time_point until, const std::function<bool()>& ended,
                                      int looks) {
  Wait_Kicking(
      [&](std::chrono::milliseconds d) {
        if (ended()) return true;
        std::this_thread::sleep_for(d);
        return ended() || platform::Current_Clock().Now_Steady() >= until;
      },
      looks);
}

bool TConcentratorProgram::Stop_Threads() {
  // The whole of it ends within Thread_Stop_Time of the program's clock,
  // whatever a thread does: the upper channels' delivery has its own
  // share at the end, acquisition what is before it. Every wait inside a
  // thread ends on the request, so the threads end at once; one that does
  // not (held in a call on its port or socket) is named then.
  const auto start = platform::Current_Clock().Now_Steady();
  const std::chrono::seconds delivery_share(Upper_Delivery_Looks);
  // Acquisition ends first, so that nothing new is queued for the
  // control centres.
  Terminate_Acquisition();
  Wait_Until(start + Thread_Stop_Time - delivery_share, [this] { return !threads_.Any_Acquisition_Running(); },
             Thread_Stop_Looks - Upper_Delivery_Looks);
  // What the stations were acknowledged is the concentrator's to deliver:
  // the upper channels give their control centres what is queued, at the
  // centres' pace, and keep what they could not deliver; an acquisition
  // thread still running by now is left to the end of the budget.
  const auto deadline = start + Thread_Stop_Time;
  const auto by = std::min(platform::Current_Clock().Now_Steady() + Upper_Delivery_Time,
                           deadline - (delivery_share - Upper_Delivery_Time));
  threads_.Deliver_And_Terminate_Upper(by);
  Wait_Until(deadline, [this] { return !threads_.Any_Running(); }, Upper_Delivery_Looks);
  // A channel still running then is asked to end as any thread.
  Terminate_All_Threads();
  if (threads_.Any_Running()) {
    WriteLog("Threads does not stop!");
    Report_Problem("Shutdown: " + threads_.Running_Names() + " did not stop within " +
                   std::to_string(Thread_Stop_Time.count()) +
                   " s; what can be kept is kept, the objects are written back all the same, and once more when it "
                   "has ended");
    return false;
  }
  threads_.Join_All();
  return true;
}

void TConcentratorProgram::Keep_Undelivered(Stop_Outcome& out) {
  out.Kept = true;
  Stop_Step(1, "keeping what the control centres did not get", [this, &out] {
    if (services_.Keep_Undelivered_Events && !services_.Keep_Undelivered_Events()) out.Events_Lost = true;
  });
}

void TConcentratorProgram::Write_Back_At_Stop(Stop_Outcome& out) {
  Stop_Step(2, "writing the objects back", [this, &out] {
    out.Values = "the objects' last values NOT written back";
    const bool loaded = Configuration_Loaded && services_.Write_Back_Objects;
    // Within the service manager's stop time-out, whatever the threads did.
    if (!out.Write_Back_Until) out.Write_Back_Until = platform::Current_Clock().Now_Steady() + Write_Back_Time;
    if (Write_Back_Objects(out.Write_Back_Until)) {
      out.Values = loaded ? "the objects' values written back" : "no configuration loaded, no objects to write back";
      return;
    }
    exit_status_ = 1;
    if (write_back_held_) {
      // Its thread is left as a channel's thread that does not stop: the
      // process ends without waiting for it, and without freeing what it
      // uses. The table is written beside it and put in place whole, so
      // the abandoned write leaves the old file as it was. A second write
      // of this stop would only queue behind it: it is said once.
      threads_abandoned_ = true;
      if (!std::exchange(out.Write_Back_Held, true))
        Report_Problem("Shutdown: the objects' write-back did not end within " +
                       std::to_string(Write_Back_Time.count()) + " s; " + out.Values +
                       ", the program ends without waiting for it");
      return;
    }
    // Said where a service manager looks, and in the exit status: the
    // values of this run are lost, all of them or those named.
    const std::optional<std::string> part = write_back_.Last_Written_Part();
    if (part) out.Values = *part;
    Report_Problem(std::string(part ? "Shutdown: not every object's last values were written back ("
                                    : "Shutdown: the objects' last values were not written back (") +
                   write_back_.Last_Failure().value_or("") + ")");
  });
}

void TConcentratorProgram::Wait_For_Threads_Left(Stop_Outcome& out) {
  // A thread that had not ended could store a value after that write: the
  // program waits for it once more as long (on its own clock), and once it
  // has been joined the objects are written back again, so that the table
  // keeps what it stored last, and a GPRS link's acknowledgement it left on
  // its way out goes too. One that does not end then is left: nothing it
  // uses may be freed, so the program ends without freeing anything.
  Wait_Until(platform::Current_Clock().Now_Steady() + Thread_Stop_Time, [this] { return !threads_.Any_Running(); },
             Thread_Stop_Looks);
  if (threads_.Any_Running()) {
    Report_Problem("Shutdown: " + threads_.Running_Names() + " did not stop within " +
                   std::to_string(2 * Thread_Stop_Time.count()) +
                   " s; the program ends without it, and without writing back what it stored since");
    threads_abandoned_ = true;
    exit_status_ = 1;
    if (out.Kept) return;
    // An upper channel's thread held: what it holds is lost, and its
    // group marked so; what the groups' stores hold is kept all the same,
    // and the objects written back once more, as the loss marks say.
    for (uint8_t u = 1; u <= Max_Upper_Channels; ++u)
      if (threads_.Iec_Retr_Threads[u].Running()) Upper_Channels[Upper_Group_Of(u)].Events_Not_Kept = 1;
    out.Events_Lost = true;
    Report_Problem("Shutdown: the changes an upper channel's thread that did not stop holds are neither delivered "
                   "nor kept");
    Keep_Undelivered(out);
    Write_Back_At_Stop(out);
    return;
  }
  Stop_Step(1, "joining the threads", [this] { threads_.Join_All(); });
  if (!out.Kept) Keep_Undelivered(out);
  Stop_Step(1, "sending the GPRS channels' last frames", [] { Gprs_Send_Final_Frames(); });
  Write_Back_At_Stop(out);
}

void TConcentratorProgram::Close_After_Stop() {
  Stop_Step(4, "closing the server sockets", services_.Close_Server_Sockets);
  Stop_Step(3, "saving the Sarvo events and the error counters", [this] {
    Call(services_.Write_New_Sarvo_Events);
    Call(services_.Save_Error_Counters);
    Call(services_.Release_Sarvo_Event_Rings);
  });
  Close_Watchdog();
  ups_.Close_UPS_Line();
}

std::string TConcentratorProgram::Stop_End_Line(const Stop_Outcome& out) const {
  // The last line, once every step has run, says how the run ended and
  // whether its values were written: "Normal Shutdown" only for the stop
  // asked for (the main window closed) that went through; an automatic
  // shutdown, the reboot after an exception and a failed step end on a
  // failure, a cancelled automatic shutdown ends as asked but not as a
  // normal shutdown.
  const char* ended = exit_status_ != 0 ? "Shutdown ended on a failure"
                      : Close_Asked     ? "Normal Shutdown"
                                        : "Shutdown ended";
  return std::string(ended) + (out.Events_Lost ? ", changes for the control centres lost" : "") + ", " + out.Values;
}

void TConcentratorProgram::AutomaticShutdown(uint8_t reason) {
  if (Shutdown_Countdown_Active) return;
  keepaliveTimer_Enabled = false;
  WriteLog("Automatic Shutdown");
  Watchdog_Kick = 0;
  // The cycle's last kick: the countdown runs without kicks (the watchdog's
  // time-out outlasts it), so that a shutdown that hangs ends in a restart.
  if (Watchdog_Enabled) Kick_Watchdog();
  Timer1_Enabled = Timer2_Enabled = Timer3_Enabled = Timer3_2_Enabled = Timer4_Enabled = false;
  try {
    Call(services_.Write_New_Sarvo_Events);
  } catch (...) {
    WriteLog("Error on Shutdown (RTR_SVX_events_to_file)");
  }
  try {
    Call(services_.Save_Error_Counters);
  } catch (...) {
    WriteLog("Error on Shutdown (save_comm_errors)");
  }
  Shutdown_Reason = reason;
  Restart_Cancelled = 0;
  Shutdown_Steps_Left = Countdown_Steps;
  Shutdown_Countdown_Active = true;
  view_->Set_Restart_Counter(Shutdown_Steps_Left / 10);
  view_->Show_Restart_Warning(true);
}

void TConcentratorProgram::Finish_Shutdown() {
  auto beeps = [this] {
    if (power_)
      for (int i = 0; i < 6; ++i) power_->Beep();
  };
  beeps();
  // An automatic shutdown ends the program on a fault (a stalled cycle, a
  // hung channel, the UPS): not a success to a service manager.
  exit_status_ = 1;
  // The program closes in order first (threads stopped, objects written
  // back, the watchdog switched off, so that it does not restart the
  // machine the UPS wants off); only then is the machine asked to go
  // down, so that the power action cannot cut the save short.
  FormDestroy();
  platform::TPowerAction action = platform::TPowerAction::Power_Off;
  if (Shutdown_Reason == Reason_UPS)
    beeps();
  else if (Settings.failure_command)
    action = platform::TPowerAction::Reboot;
  if (power_ && !power_->Force(action))
    WriteLog(std::string("Forced ") + std::string(platform::Power_Action_Name(action)) + " failed");
  view_->Quit();
}

void TConcentratorProgram::HandleException(const std::exception& e) {
  if (Before_Exception_Handling) {
    try {
      Before_Exception_Handling(e);
    } catch (const std::exception& inner) {
      WriteLog(std::string("HandleException: the first handler failed - ") + inner.what());
    }
  }
  const std::string cls = Exception_Class_Name(e);
  const bool socket = cls == "ESOCKETERROR" || cls == "ESocketError";
  if (socket) {
    // The server link reconnects: close both sockets, then let the
    // reconnect timers open them again.
    Call(services_.Close_Server_Sockets);
    Timer3_Enabled = true;
    Timer3_2_Enabled = true;
  }
  if (cls == "EDBEngineError" || cls == "EDatabaseError") {
    // The table loaders have named the table and the column; this line
    // says what it means, in the engineer's words rather than the code's.
    Report_Problem(std::string("Configuration not loaded: ") + e.what());
    if (Startup_Pending && Headless) {
      // A window would show the failure and wait for the operator; a
      // service manager only learns it from the program's end, with the
      // status it does not restart on: the mistake is in the tables, and
      // every start would meet it again.
      Report_Problem("No window to show it on: the program ends");
      exit_status_ = Configuration_Mistake_Exit_Status;
      view_->Quit();
    }
    return;
  }
  WriteLog(std::string("HandleException (Message, Class) - ") + e.what() + " - " + cls);
  if (socket || cls == "EFCreateError" || cls == "EIntOverflow") return;
  WriteLog("Shutdown due to Exception! ");
  Reboot_After_Exception();
}

void TConcentratorProgram::Reboot_After_Exception() {
  // As every way out: closed in order before the reboot is asked for. The
  // program ends on a fault: with only logged power control the machine
  // stays up, and a service manager starts the program again.
  exit_status_ = 1;
  FormDestroy();
  if (power_) power_->Force(platform::TPowerAction::Reboot);
  view_->Quit();
}

bool TConcentratorProgram::Start_Write_Back() {
  if (!Configuration_Loaded || !services_.Write_Back_Objects) return false;
  write_back_.Start();
  return true;
}

bool TConcentratorProgram::Await_Write_Back(std::optional<std::chrono::steady_clock::time_point> until) {
  // A write held by a disk or a table that does not answer (a hung mount,
  // a lock a stuck thread holds) would hold the GUI thread for ever, and
  // with it the stop: with no hardware watchdog nothing would end it.
  if (write_back_held_ && write_back_.Running()) return false;
  write_back_held_ = false;
  const auto end = until.value_or(platform::Current_Clock().Now_Steady() + Write_Back_Time);
  Wait_Kicking(
      [&](std::chrono::milliseconds d) {
        return write_back_.Wait_For(d) || platform::Current_Clock().Now_Steady() >= end;
      },
      Write_Back_Looks);
  if (!write_back_.Running()) return true;
  write_back_held_ = true;
  return false;
}

bool TConcentratorProgram::Write_Back_Objects(std::optional<std::chrono::steady_clock::time_point> until) {
  // A held write that has come to since (a mount that answers again)
  // holds nothing any more: this write goes as any.
  if (write_back_held_ && write_back_.Running()) return false;
  write_back_held_ = false;
  if (!Start_Write_Back()) return true;
  return Await_Write_Back(until) && !write_back_.Last_Failure();
}

void TConcentratorProgram::Wait_Kicking(const std::function<bool(std::chrono::milliseconds)>& done_within,
                                        int kicked_looks) {
  for (int looks = 0; !done_within(Wait_Kick_Interval); ++looks)
    if (looks < kicked_looks) Kick_Watchdog();
}

void TConcentratorProgram::Run_Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    HandleException(e);
  } catch (...) {
    const std::runtime_error unknown("unknown exception");
    HandleException(unknown);
  }
}

}  // namespace conc
