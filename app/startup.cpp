// Start-up: the main window's creation, the first tick's completion of
// start-up with the optional partner-synchronisation warning, and the
// fixed order of a configuration load.

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/concentrator_program.h"
#include "app/folder_check.h"
#include "concentrator/outputs/event_files.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "concentrator/settings/side_files.h"
#include "platform/serial_port_names.h"

namespace conc {

TProgramPlatform Linux_Platform(platform::Beeper* beeper) {
  TProgramPlatform p;
  p.Make_Power_Control = [beeper](const std::string& mode) -> std::unique_ptr<platform::PowerControl> {
    std::unique_ptr<platform::PowerControl> control;
    if (mode == "systemd")
      control = std::make_unique<platform::SystemdPowerControl>();
    else
      control = std::make_unique<platform::LogOnlyPowerControl>([](std::string_view text) { WriteLog(text); });
    control->Set_Beeper(beeper);
    return control;
  };
  p.Make_Clock_Setter = [](const std::string& mode) -> std::unique_ptr<platform::ClockSetter> {
    if (mode == "system") return std::make_unique<platform::SystemClockSetter>();
    return std::make_unique<platform::ReportingClockSetter>([](const platform::TSystemTime& t) {
      WriteLog("Clock synchronisation not applied (clock_control = log): " + Clock_Setting_Text(t));
    });
  };
  p.Make_Watchdog = [](const std::string& kind) { return platform::Make_Watchdog(kind); };
  p.Make_Ups_Line = [](int com_port) {
    return std::make_unique<platform::SerialUpsLine>(platform::Serial_Device_Path(com_port));
  };
  p.Probe = std::make_unique<platform::IcmpPartnerProbe>();
  return p;
}

TConcentratorProgram::TConcentratorProgram(TCoreServices services, TThreadFactory factory, TProgramPlatform platform,
                                           TProgramView* view)
    : services_(std::move(services)),
      write_back_([this] { services_.Write_Back_Objects(); }),
      threads_(std::move(factory)),
      platform_(std::move(platform)),
      view_(view ? view : &default_view_) {}

TConcentratorProgram::~TConcentratorProgram() {
  // Whatever way the program ends, no thread outlives the tables it reads.
  threads_.Terminate_All_Threads(true);
  threads_.Join_All();
  if (clock_setter_) platform::Install_Clock_Setter(nullptr);
}

void TConcentratorProgram::FormCreate() {
  Read_Param_File();
  ReadConcentratorSettings();
  // The board thread sets the brightness it is given when it starts.
  Num_Board_Brightness = Settings.num_brd_brightness;
  Refresh_Local_Time();
  Previous_Time = Local_Time();
  {
    const ImageLock lock = Lock_Image();
    Object_Event_Write_Index = 1;
    Object_Event_Ring[1] = 0;
    Hour_Marker_Counter = 1;
  }
  WriteLog("Start " + Log_Date_Time_Text(Local_Time()));
  ups_.Open_UPS_Line(static_cast<int16_t>(Settings.shutdown_port), platform_.Make_Ups_Line);
  power_ = platform_.Make_Power_Control ? platform_.Make_Power_Control(Settings.power_control) : nullptr;
  clock_setter_ = platform_.Make_Clock_Setter ? platform_.Make_Clock_Setter(Settings.clock_control) : nullptr;
  if (clock_setter_) platform::Install_Clock_Setter(clock_setter_.get());
  Clear_Sarvo_Image();
  Refresh_Local_Time();
  Previous_Time = Local_Time();
  Periods_Served.Reset(Previous_Time);
  Count_Restart();
  Events_Synchronized = services_.Find_Events_File && services_.Find_Events_File() ? 1 : 0;
}

void TConcentratorProgram::After_FormCreate() {
  // A folder without tables, or filled by another user, fails the same way
  // on every start: said once, and headless the program ends with a status
  // of its own, which the service manager does not restart on.
  const std::string folder_problem =
      services_.Configuration_Folder_Problem ? services_.Configuration_Folder_Problem() : std::string();
  if (!folder_problem.empty()) {
    Report_Problem(folder_problem);
    if (Headless && services_.Unattended_Transfer_Asked && services_.Unattended_Transfer_Asked()) {
      // Start-up stays pending: no tables, threads or ports, nothing
      // written back; the transfer's end ends the program.
      Report_Problem("The concentrator does not start: the device configurator's unattended transfer runs alone");
      return;
    }
    if (Headless) {
      exit_status_ = Unusable_Folder_Exit_Status;
      view_->Quit();
      return;
    }
  }
  if (No_Mirror() || Settings.no_sarvo_event_sync) Events_Synchronized = 1;
  if (!Events_Synchronized) {
    // The warning counts down in 100 ms steps from the timer; start-up goes
    // on when it ends.
    Start_Declined = 0;
    Startup_Warning_Active = true;
    Warning_Steps_Left = std::max(Settings.delay_of_initial_warning, 0) * 10;
    view_->Set_Warning_Counter(Warning_Steps_Left / 10);
    view_->Show_Startup_Warning(true);
    return;
  }
  Finish_After_FormCreate();
}

void TConcentratorProgram::Warning_Yes() {
  if (!Startup_Warning_Active) return;
  Events_Synchronized = 1;
}

void TConcentratorProgram::Warning_No() {
  if (!Startup_Warning_Active) return;
  Start_Declined = 1;
}

void TConcentratorProgram::Finish_After_FormCreate() {
  Is_Active = No_Mirror() ? 1 : 0;
  Call(services_.Create_socket);
  Call(services_.Remove_Stale_Table_Files);
  LoadConfiguration();
  Call(services_.Load_Error_Counters);
  for (int c = 1; c <= Max_Channels; ++c) {
    TChannelRec& ch = Channels[static_cast<size_t>(c)];
    if (ch.Phone.empty()) continue;
    ch.Modem_Call_State = 1;
    ch.Modem_Hangup_Request = 0;
  }
  Call(services_.Rotate_Events_File);
  Sarvo_Ready_All = 0;
  Call(services_.Take_Kept_Events);
  CreateCommThreads();
  Call(services_.Open_104_Server);
  Call(services_.Open_Gprs_Server);
  debug_window_ = Settings.gprs_debug_window != 0 || Settings.iec104_server_debug_window != 0;
  view_->Show_Trace_Controls(Trace_Controls());
  Watchdog_Enabled = Settings.watchdog ? 1 : 0;
  if (Watchdog_Enabled) Open_Watchdog();
  Startup_Pending = 0;
  Finish_First_Tick();
}

// The rest of the first tick, once start-up has run through (or was
// declined: the operator windows are still made, but none is shown).
void TConcentratorProgram::Finish_First_Tick() {
  view_->Create_Operator_Windows();
  if (!Start_Declined) {
    // The menus appear only with their final texts; a declined start
    // leaves the menu bar empty.
    Load_Captions_File(captions_, Captions_File_Path(), Captions_Code_Page());
    view_->Apply_Captions(captions_);
    view_->Startup_Finished();
    if (!Settings.onstartup_hide_ll_ch) view_->Show_Operator_Window(TOperatorWindow::Device_State);
    if (!Settings.onstartup_hide_hl_ch) view_->Show_Operator_Window(TOperatorWindow::Upper_Channels);
  }
  Timer2_Enabled = true;
  Timer4_Enabled = true;
  if (Settings.time_object_id > 0 && services_.Set_Internal_Analog_Value) {
    const auto t = Local_Time();
    services_.Set_Internal_Analog_Value(Settings.time_object_id, t.Hour + t.Minute / 100.0);
  }
}

void TConcentratorProgram::Open_Watchdog() {
  if (platform_.Make_Watchdog) watchdog_ = platform_.Make_Watchdog(Settings.watchdog_device);
  errno = 0;
  if (watchdog_ && !watchdog_->Open()) {
    // Asked for and not there: the machine would run unguarded without
    // anybody knowing.
    Report_Problem("Watchdog device " + Settings.watchdog_device + " cannot be opened: " +
                   (errno != 0 ? std::generic_category().message(errno) : std::string("not available")) +
                   "; the machine runs without a hardware watchdog");
    watchdog_.reset();
  } else if (!watchdog_) {
    WriteLog("watchdog = true with watchdog_device " + Settings.watchdog_device + ": no hardware watchdog is kicked");
  }
  Watchdog_Kick = 1;
  if (!watchdog_) return;
  // Whatever the driver's default, the watchdog must outlast the longest
  // time without kicks; the log says what the device took.
  const platform::TWatchdogTimeout t = watchdog_->Set_Timeout(Watchdog_Timeout_Seconds);
  const std::string asked = std::to_string(Watchdog_Timeout_Seconds) + " s";
  std::string text;
  if (t.Accepted) {
    text = "Watchdog time-out " + std::to_string(t.Seconds) + " s";
    if (t.Seconds != Watchdog_Timeout_Seconds) text += " (" + asked + " asked for)";
  } else {
    text = "Watchdog time-out of " + asked + " refused, the device keeps " +
           (t.Seconds > 0 ? std::to_string(t.Seconds) + " s" : std::string("its own"));
  }
  if (t.Seconds > 0 && t.Seconds <= Shutdown_Countdown_Seconds)
    text += ", shorter than the " + std::to_string(Shutdown_Countdown_Seconds) + " s shutdown countdown";
  WriteLog(text);
}

void TConcentratorProgram::LoadConfiguration() {
  // The write-back reads the image and the settings that a load replaces:
  // one that does not end holds them, and no load replaces them under it.
  if (!Await_Write_Back())
    throw std::runtime_error("the objects' write-back did not end within " + std::to_string(Write_Back_Time.count()) +
                             " s: the tables are not loaded while it writes them");
  Configuration_Loaded = false;
  Refresh_Local_Time();
  Read_Timeouts_File();
  Read_Param_File();
  ReadConcentratorSettings();
  for (auto& s : Sarvo_Rtu_State) s = 0;
  Sarvo_Address_In_Use.fill(0);
  for (auto& b : Board_Ports) b = TBoardPortRec{};
  Dial_Out_Port = TDialOutPortRec{};
  Call(services_.Load_Configuration_Tables);
  Call(services_.Reload_Sarvo_Event_Rings);
  Configuration_Loaded = true;
}

TStatusDisplay TConcentratorProgram::Status() const {
  TStatusDisplay s;
  s.Mirror = !No_Mirror();
  if (s.Mirror) {
    if (Is_Active) {
      s.Label4 = "Active";
      s.Label5_Visible = true;
      s.Label5 = Partner_Reachable ? "Reserved in oper." : "Reserved stopped";
    } else {
      s.Label4 = "Standby";
    }
  } else {
    s.Label4 = Is_Active ? "Active" : "Standby";
  }
  s.Button9_Enabled = s.Label5_Visible;
  return s;
}

}  // namespace conc
