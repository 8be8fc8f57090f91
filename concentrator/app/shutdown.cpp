// Every way out of the program: the orderly close of the main window (also
// on SIGTERM and SIGINT), the automatic shutdown with its cancellable
// countdown, and the application-wide exception handler.

#include <cxxabi.h>

#include <typeinfo>

#include "concentrator/app/concentrator_program.h"
#include "concentrator/app/program_errors.h"
#include "concentrator/core/log_files.h"
#include "concentrator/core/settings.h"

namespace conc {

namespace {

constexpr int Countdown_Steps = 310;  // 100 ms steps: the window counts 30 down to 0 over 31 s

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

void TConcentratorProgram::FormClose() { WriteLog("Normal Shutdown"); }

void TConcentratorProgram::FormDestroy() {
  if (Destroyed) return;
  Destroyed = true;
  auto guarded = [](int code, const std::function<void()>& step) {
    try {
      if (step) step();
    } catch (...) {
      WriteLog("FD Shutdown Exception!", 0, code);
    }
  };
  Hide_Edit_Windows();
  Sarvo_Ready_All = 1;
  guarded(1, [this] {
    Terminate_All_Threads();
    // The owner waits for every thread; nothing they use is written back
    // or freed before the last one has ended.
    threads_.Join_All();
  });
  Timer1_Enabled = Timer2_Enabled = false;
  guarded(2, [this] { Write_Back_Objects(); });
  guarded(4, services_.Close_Server_Sockets);
  guarded(3, [this] {
    Call(services_.Write_New_Sarvo_Events);
    Call(services_.Save_Error_Counters);
    Call(services_.Release_Sarvo_Event_Rings);
  });
  Close_Watchdog();
  ups_.Close_UPS_Line();
}

void TConcentratorProgram::AutomaticShutdown(uint8_t reason) {
  if (Shutdown_Countdown_Active) return;
  keepaliveTimer_Enabled = false;
  WriteLog("Automatic Shutdown");
  Watchdog_Kick = 0;
  if (Watchdog_Enabled) Kick_Watchdog();  // the last kick: from here on nothing kicks it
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
  platform::TPowerAction action = platform::TPowerAction::Power_Off;
  if (Shutdown_Reason == Reason_UPS) {
    // The watchdog must not restart the machine the UPS wants off.
    Close_Watchdog();
    beeps();
  } else if (Settings.failure_command) {
    action = platform::TPowerAction::Reboot;
  }
  if (power_ && !power_->Force(action))
    WriteLog(std::string("Forced ") + std::string(platform::Power_Action_Name(action)) + " failed");
  view_->Quit();
}

void TConcentratorProgram::HandleException(const std::exception& e) {
  const std::string cls = Exception_Class_Name(e);
  const bool socket = cls == "ESOCKETERROR" || cls == "ESocketError";
  if (socket) {
    // The server link reconnects: close both sockets, then let the
    // reconnect timers open them again.
    Call(services_.Close_Server_Sockets);
    Timer3_Enabled = true;
    Timer3_2_Enabled = true;
  }
  WriteLog(std::string("HandleException (Message, Class) - ") + e.what() + " - " + cls);
  if (socket || cls == "EFCreateError" || cls == "EDBEngineError" || cls == "EDatabaseError" || cls == "EIntOverflow")
    return;
  WriteLog("Shutdown due to Exception! ");
  Reboot_After_Exception();
}

void TConcentratorProgram::Reboot_After_Exception() {
  if (power_) power_->Force(platform::TPowerAction::Reboot);
  view_->Quit();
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
