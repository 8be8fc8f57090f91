#pragma once
// The concentrator's main window logic: start-up, the one-second main
// cycle, the sixty-second supervision, the server-link timers, the thread
// set and its reconfiguration, the automatic shutdown and the exception
// handler. It owns no window and no timer: the Qt main window forwards its
// timers and buttons here, and tests drive the same calls with a fake clock
// and fake power, watchdog, UPS and partner backends.
//
// Everything here runs in the GUI thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core_services.h"
#include "app/object_write_back.h"
#include "app/program_view.h"
#include "app/thread_set.h"
#include "app/ups_monitor.h"
#include "concentrator/settings/log_files.h"
#include "legacy/formula/qb1_formula_table.h"
#include "platform/beeper.h"
#include "platform/clock.h"
#include "platform/clock_setter.h"
#include "platform/partner_probe.h"
#include "platform/power_control.h"
#include "platform/watchdog.h"

namespace conc {

// Reasons of an automatic shutdown.
inline constexpr uint8_t Reason_Supervision = 82;
inline constexpr uint8_t Reason_UPS = 83;

// The automatic shutdown's countdown, the longest time in which the
// hardware watchdog is not kicked: a shutdown that hangs after it ends in
// the watchdog's restart.
inline constexpr int Shutdown_Countdown_Seconds = 31;
// The time-out asked of the hardware watchdog: the countdown with room to
// spare for the close after it (the port watchdog is given 60 by each kick).
inline constexpr int Watchdog_Timeout_Seconds = 60;
// How long waits of the GUI thread on the way out kick the watchdog, in
// looks of Wait_Kick_Interval (a second each in the program): together
// the longest orderly stop, which a service manager's stop time-out must
// outlast (resources/vnk.service.in).
inline constexpr int Thread_Stop_Looks = 60;  // as long as a restart waits for the threads
// The same wait for the threads as a time of the program's clock, which
// ends it: a look may take longer than its interval on a busy machine, and
// a thread that stops is not taken for one that hangs because it was
// scheduled late.
inline constexpr std::chrono::seconds Thread_Stop_Time{Thread_Stop_Looks};
inline constexpr int Write_Back_Looks = 600;  // a big table on a slow disk
// The longest the GUI thread waits for a write-back of the objects, on
// the program's clock: as long as it kicks the watchdog meanwhile, and
// within the service's stop time-out (resources/vnk.service.in), whose
// SIGKILL would otherwise end a write held by a disk that does not answer
// with no line. Counted from the wait's start, not from the write's last
// row: the write's longest step, saving the table's file, gives no sign of
// progress, and the service manager counts from the stop whatever the
// write does.
inline constexpr std::chrono::seconds Write_Back_Time{Write_Back_Looks};
// What a window that would take the object table over says while a
// write-back that did not end in time still holds it.
inline constexpr const char* Write_Back_Held_Message =
    "The objects' write-back has not ended within 600 s: table Objektid cannot be taken now";
// How long the upper channels have at an orderly stop to deliver what is
// queued for their control centres, once acquisition has ended: more than
// an IEC 104 centre may wait before it acknowledges (t2, 10 s by default)
// and than this end waits for that (t1, 15 s), twice over; what is not
// delivered by then is kept for the next start. Then as many seconds
// again for a channel to end, in looks of Wait_Kick_Interval.
inline constexpr std::chrono::seconds Upper_Delivery_Time{25};
inline constexpr int Upper_Delivery_Looks = 30;

// The machine-facing backends, chosen when the settings are known.
struct TProgramPlatform {
  // power_control setting: "log" (default) or "systemd".
  std::function<std::unique_ptr<platform::PowerControl>(const std::string& mode)> Make_Power_Control;
  // clock_control setting: "log" (default) or "system"; sets the PC clock
  // for a control centre's clock synchronisation.
  std::function<std::unique_ptr<platform::ClockSetter>(const std::string& mode)> Make_Clock_Setter;
  // watchdog_device setting: "/dev/watchdog", "port[:N]" or "none".
  std::function<std::unique_ptr<platform::Watchdog>(const std::string& kind)> Make_Watchdog;
  TUpsLineFactory Make_Ups_Line;
  std::unique_ptr<platform::PartnerProbe> Probe;
};

// The backends of a real machine; the power control's beeps go to
// `beeper` (may be null: no beeps).
TProgramPlatform Linux_Platform(platform::Beeper* beeper = nullptr);

// Whether the concentrator runs without a mirror partner (mirror_data_path
// "?" or empty): no partner to ping, echo or synchronise events with.
bool No_Mirror();

// The hours and days of the clock whose work is done. The hour's (day's)
// work is due once for each hour (day) the clock shows for the first time,
// whichever way it moved: a step over the full hour or midnight still
// serves it, and a step back into an hour or a day already served (NTP,
// the operator, a control centre) does not serve it again. The hours the
// clock served before such a step, ahead of where it now stands, were
// served by a clock that was ahead: the real start of each runs the hour's
// work once more (a station clock synchronised and the table saved by the
// right time); a day's work runs once. The newest hours and days served
// are kept: a clock stepped back further than they reach serves its work
// anew.
class Served_Clock_Periods {
 public:
  struct Due {
    bool Hour = false;
    bool Day = false;
  };
  // The program starts: the hour and the day of `now` count as served.
  void Reset(const platform::TSystemTime& now);
  // Marks the hour and the day of `now` served; says which were not yet.
  Due Serve(const platform::TSystemTime& now);

 private:
  static constexpr size_t Hours_Kept = 48;
  static constexpr size_t Days_Kept = 8;
  std::deque<int64_t> hours_;
  std::deque<int64_t> days_;
  platform::TInstant last_ = 0;  // the clock when it was last served
};

class TConcentratorProgram {
 public:
  TConcentratorProgram(TCoreServices services, TThreadFactory factory, TProgramPlatform platform,
                       TProgramView* view = nullptr);
  ~TConcentratorProgram();
  TConcentratorProgram(const TConcentratorProgram&) = delete;
  TConcentratorProgram& operator=(const TConcentratorProgram&) = delete;

  // ------------------------------------------------------------ start-up
  void FormCreate();
  void After_FormCreate();
  void LoadConfiguration();
  // The start-up warning's answers.
  void Warning_Yes();
  void Warning_No();

  // ---------------------------------------------------------- the timers
  void Timer1Timer();          // 1 s
  void Timer2Timer();          // 60 s
  void Timer4Timer();          // 6 s
  void keepaliveTimerTimer();  // 3 s
  // 100 ms: the start-up warning and the shutdown countdowns.
  void Tick_100ms();

  // ------------------------------------------------------ the mimic board
  // The main window's "Mnemo kilp" entries; the upper server's board
  // refresh ("S4") calls the same.
  // Whether the mimic board's line is configured (the entries are shown
  // only then).
  bool Mimic_Board_Configured() const;
  // "Board acknowledgement": the boards resend every lamp (broadcast
  // 0x70) and every lamp state is queued again.
  void Mimic_Board_Refresh();
  // "Quit from test" (0x50), "Test 1" (0x51), "Test 2" (0x52): the test
  // broadcast to the mimic boards.
  void Mimic_Board_Test(uint8_t command);

  // ------------------------------------------------------- main window
  void Gen_Interrogation(bool periodic);
  void Set_Clock_Sync_Requests();
  void Day_Change_Time_Sync();
  void Clear_objecs_Running_flags();
  void Update_Sarvo_Address_Ready();
  void Heli_Maha() { Error_Beep_On = 0; }  // "Heli maha!"
  void Synchronise();                       // "Synchronise"
  TStatusDisplay Status() const;
  // The communication trace into Comm_log.txt: "Start", "Stop", "Erase"
  // (the debug window's buttons and the menu entries); a control that is
  // not enabled does nothing.
  void Trace_Start();
  void Trace_Stop();
  void Trace_Erase();
  TTraceControls Trace_Controls() const;

  // ------------------------------------------- thread set, reconfiguration
  void CreateCommThreads();
  void Terminate_All_Threads();
  // The orderly stop's first step: every thread but the upper channels'.
  void Terminate_Acquisition();
  void Activate_Changes();
  void Restart_Threads();
  void Check_Refresh_Signal();
  void Hide_Edit_Windows();
  int Read_Reset_Command();

  // ------------------------------------------------------------ shutdown
  void FormClose();
  void FormDestroy();
  void AutomaticShutdown(uint8_t reason);
  void Cancel_Restart() { Restart_Cancelled = 1; }  // "Close without computer restart"
  // The application-wide handler of exceptions that reach the event loop.
  // Before_Exception_Handling, when set, sees each exception first (the
  // program installs the configurator window's error display there).
  void HandleException(const std::exception& e);
  std::function<void(const std::exception&)> Before_Exception_Handling;
  // Runs one handler and hands its exception, if any, to HandleException.
  void Run_Guarded(const std::function<void()>& handler);

  // No window shows what the program does (no display): a start-up whose
  // configuration does not load then ends the program, so that a service
  // manager sees the failure, where a window would show it and wait.
  bool Headless = false;
  // The status the process ends with: 0, or 1 when a headless start-up
  // failed, the values of the objects could not be written back at the
  // end (or not within Write_Back_Time), or a step of the stop failed with
  // an exception, or 6 when the stop
  // lost changes for the control centres (Events_Lost_Exit_Status).
  int Exit_Status() const { return exit_status_; }
  // The stop left a thread that did not end (a channel's, or the objects'
  // write-back): nothing it may use can be freed, so the process must end
  // without running its destructors.
  bool Threads_Abandoned() const { return threads_abandoned_; }

  // Waits, kicking the watchdog, until no write-back of the objects runs,
  // for Write_Back_Time at most (or `until` of the program's clock);
  // false when one still runs then (no later wait waits for it again).
  // Done before anything reads, replaces or rewrites the object table.
  bool Await_Write_Back(std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);
  // How often a wait of the GUI thread kicks the watchdog (tests shorten it).
  std::chrono::milliseconds Wait_Kick_Interval{1000};

  // The QB1 formula parser and formula table: one of each for the whole
  // run, made with the program, before any window.
  legacy::rpn_class_type& Formula_Parser() { return formula_parser_; }
  legacy::formula_class& Formula_Table() { return formula_table_; }

  TThreadSet& Threads() { return threads_; }
  const TThreadSet& Threads() const { return threads_; }
  TCoreServices& Services() { return services_; }
  TProgramView& View() { return *view_; }
  // The texts of the captions file, read once at start-up; windows built
  // after it read theirs here.
  const TCaptionStore& Captions() const { return captions_; }

  // ------------------------------------------------------------- state
  // Start-up
  uint8_t First_Tick = 1;
  uint8_t Startup_Pending = 1;
  uint8_t Start_Declined = 0;
  uint8_t Sarvo_Ready_All = 1;
  bool Startup_Warning_Active = false;
  int Warning_Steps_Left = 0;
  // Main cycle
  uint16_t Main_Cycle_Guard = 0;
  uint8_t Cycle_Busy = 0;
  uint16_t Counter_Publish_Ticks = 0;
  uint8_t Hour_Work_Running = 0;
  uint8_t Soft_Restart_Request = 0;
  uint8_t Server_Socket_Error = 0;
  uint8_t Error_Beep_On = 1;
  uint8_t Watchdog_Enabled = 0;
  uint8_t Watchdog_Kick = 0;
  platform::TSystemTime Previous_Time{};
  // The clock hours and days whose work is done.
  Served_Clock_Periods Periods_Served;
  bool Standby_Rotation_Due = false;
  // Supervision
  uint16_t Operator_Idle_Minutes = 0;
  uint16_t Gprs_Adjust_Count = 0;
  uint8_t Partner_Reachable = 1;
  uint8_t Partner_Was_Reachable = 1;
  // Reconfiguration
  uint8_t Restart_Pending = 0;
  uint16_t Restart_Wait_Ticks = 0;
  uint8_t Refresh_Running = 0;
  // (The device state window's Device_View_Refresh is a global of the image.)
  uint8_t Iec_Objects_Refill = 1, Sarvo_Objects_Refill = 1, Upper_View_Refresh = 1;
  // Timers (the view's timers call in only while enabled)
  bool Timer1_Enabled = true, Timer2_Enabled = false, Timer3_Enabled = false, Timer3_2_Enabled = true,
       Timer4_Enabled = false, keepaliveTimer_Enabled = false;
  // Shutdown
  uint8_t Restart_Cancelled = 0;
  bool Shutdown_Countdown_Active = false;
  int Shutdown_Steps_Left = 0;
  uint8_t Shutdown_Reason = 0;
  // The main window was closed (by the operator or a stop signal): the
  // stop asked for, whose end line FormDestroy writes once the write-back
  // is done.
  bool Close_Asked = false;
  bool Destroyed = false;
  // A configuration load ran through; cleared while a load is under way.
  bool Configuration_Loaded = false;

  // The replacement set's folders.
  static std::filesystem::path Live_Config_Folder();
  static std::filesystem::path Replace_Config_Folder();

 private:
  // Writes the objects back to their table, but only objects that a load
  // filled: a program that ends before (or after a failed) load must not
  // overwrite the stored values with an empty image. Start_Write_Back
  // lets the write run beside the GUI thread (false when there is nothing
  // to write); Write_Back_Objects waits for it, kicking the watchdog, and
  // is false when the write ran and failed, or did not end in time.
  bool Start_Write_Back();
  bool Write_Back_Objects(std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);
  // The write-back before a reload; false (said, and the program shutting
  // down) when it did not end in time.
  bool Write_Back_Before_Reload();
  // Waits in the GUI thread until `done_within` (one look, waiting at most
  // the time it is given) says the end has come, kicking the watchdog after
  // each of the first `kicked_looks` looks: a wait that never ends still
  // lets the watchdog restart the machine.
  void Wait_Kicking(const std::function<bool(std::chrono::milliseconds)>& done_within, int kicked_looks);
  void Open_Watchdog();
  void Finish_After_FormCreate();
  void Finish_First_Tick();
  void Main_Cycle_Steps();
  void Per_Second_Counters();
  void Minute_Work(const platform::TSystemTime& now, uint16_t old_minute);
  void Hour_Work(bool new_day);
  void Thread_Supervision(bool& restart);
  // One echo request to mirror_ip; its answer is Mirror_Reachable.
  void Echo_Mirror();
  void Ping_Partner();
  void Copy_Events_To_Mirror();
  void Finish_Shutdown();
  void Reboot_After_Exception();
  // What the stop's steps found, for the ones after them and the end line.
  struct Stop_Outcome {
    bool Joined = false;       // every thread joined before the write-back
    bool Kept = false;         // the keep ran
    bool Events_Lost = false;  // changes the stations were acknowledged for, neither delivered nor kept
    bool Write_Back_Held = false;  // the objects' write-back did not end in time, and that was said
    // The stop's write-backs (the second once a late thread has ended)
    // share one Write_Back_Time, counted from the first one's start.
    std::optional<std::chrono::steady_clock::time_point> Write_Back_Until;
    std::string Values = "the objects' last values NOT written back";
  };
  // The steps of FormDestroy, in their order. Each step runs whatever the
  // one before it did; a step that fails with an exception is said and
  // makes the status 1.
  void Stop_Step(int code, const char* step, const std::function<void()>& run);
  // Waits, kicking the watchdog, until `ended` or the program's clock
  // reaches `until`.
  void Wait_Until(std::chrono::steady_clock::time_point until, const std::function<bool()>& ended, int looks);
  // Acquisition ended, the upper channels' delivery, every thread asked
  // to end, within the stop's budget; true when all were joined.
  bool Stop_Threads();
  void Keep_Undelivered(Stop_Outcome& out);
  void Write_Back_At_Stop(Stop_Outcome& out);
  // A thread that had not ended, waited for once more.
  void Wait_For_Threads_Left(Stop_Outcome& out);
  void Close_After_Stop();
  std::string Stop_End_Line(const Stop_Outcome& out) const;
  void Kick_Watchdog();
  void Close_Watchdog();
  bool Board_Mode() const;
  void Call(const std::function<void()>& f) const {
    if (f) f();
  }
  // Replacement set: the live tables kept aside until the new ones loaded.
  bool Move_Replacement_Set(std::string& error);
  // Asks for the restart once a Standby member's wait has passed.
  void End_Standby_Wait();
  void Restore_Refresh_Backup();
  void Drop_Refresh_Backup();

  legacy::rpn_class_type formula_parser_;
  legacy::formula_class formula_table_{formula_parser_};
  TCoreServices services_;
  // Uses services_; ends before they do.
  TObjectWriteBack write_back_;
  TThreadSet threads_;
  TProgramPlatform platform_;
  TCaptionStore captions_;
  TProgramView default_view_;
  TProgramView* view_;
  TUpsMonitor ups_;
  std::unique_ptr<platform::PowerControl> power_;
  std::unique_ptr<platform::ClockSetter> clock_setter_;
  std::unique_ptr<platform::Watchdog> watchdog_;
  CommTraceControls comm_trace_;
  bool debug_window_ = false;  // gprs_debug_window: the trace memo and buttons are shown
  // A Standby member's wait before it restarts on a replacement set.
  std::optional<std::chrono::steady_clock::time_point> standby_restart_at_;
  bool refresh_backup_ = false;
  int exit_status_ = 0;
  bool threads_abandoned_ = false;
  // A write-back of the objects did not end within Write_Back_Time: its
  // thread is left to itself, and nothing waits for it again.
  bool write_back_held_ = false;
  // The last failure to look for Refresh.cmp, logged once.
  std::string refresh_check_error_;
};

}  // namespace conc
