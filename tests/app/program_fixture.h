/*
 * Builds a complete TConcentratorProgram out of fakes and drives it by hand from a test. SetUp
 * points the process-wide settings, folders, clock and process image at this test's own folder,
 * and TearDown undoes that after the program is gone. Make_Program hands the fakes over through
 * factories and keeps raw pointers to them, so a test can steer a device the program owns. Start
 * adds FormCreate and one tick; from then on time moves only when a test calls Tick or Tick_100ms,
 * while the fake worker threads run in real time.
 */
#pragma once
// A concentrator program on a fresh folder (settings, data and drive root),
// with a fake clock, fake power, watchdog, UPS line and partner, a view
// that records what it was asked, services that record their calls, and
// worker threads that really run.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/concentrator_program.h"
#include "app/fake_worker_thread.h"
#include "concentrator/image/object_record.h"
#include "concentrator/image/process_image.h"
#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "platform/file_io.h"
#include "support/temp_dir.h"

namespace conc {

// Keeps the last value of each setting and a count of each event. The counters start at -1 and the
// optionals empty, so a test can tell "never called" from a call with zero or with empty contents.
class TRecordingView final : public TProgramView {
 public:
  void Show_Startup_Warning(bool visible) override { warning_visible = visible; }
  void Set_Warning_Counter(int seconds) override { warning_counter = seconds; }
  void Show_Restart_Warning(bool visible) override { restart_visible = visible; }
  void Set_Restart_Counter(int seconds) override { restart_counter = seconds; }
  void Show_Trace_Controls(const TTraceControls& controls) override { trace_controls = controls; }
  void Apply_Captions(const TCaptionStore& store) override {
    captions = store;
    // True only if the latest captions came before Startup_Finished: a second call after the
    // finish overwrites it with false.
    captions_before_finish = startup_finished == 0;
  }
  void Startup_Finished() override { ++startup_finished; }
  void Create_Operator_Windows() override { ++windows_created; }
  void Show_Operator_Window(TOperatorWindow window) override { shown.push_back(window); }
  void Show_Connection_Alarm(bool on) override { alarm = on; }
  void Hide_Edit_Windows() override { ++hidden; }
  void Quit() override { ++quits; }
  void Withdraw_Legacy_Transfers() override {
    // Calling an empty std::function would throw, and most tests set no hook.
    if (on_withdraw) on_withdraw();
  }
  std::function<void()> on_withdraw;

  bool warning_visible = false;
  int warning_counter = -1;
  bool restart_visible = false;
  int restart_counter = -1;
  std::optional<TTraceControls> trace_controls;
  std::optional<TCaptionStore> captions;
  bool captions_before_finish = false;
  int startup_finished = 0;
  int windows_created = 0;
  std::vector<TOperatorWindow> shown;
  bool alarm = false;
  int hidden = 0;
  int quits = 0;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings = TConcentratorSettings{};
    Set_Settings_Folder(dir_.path());
    platform::Set_Drive_Root(dir_.path());
    Settings.data_path = dir_.path().string() + "/";
    Reset_Process_Image();
    platform::Install_Clock(&clock_);
    Write_Conf("");
  }
  void TearDown() override {
    // The program goes first, while the clock, settings and folders it was built on are still in
    // place.
    program_.reset();
    platform::Install_Clock(nullptr);
    Set_Settings_Folder(".");
    platform::Set_Drive_Root(".");
    Settings = TConcentratorSettings{};
    Reset_Process_Image();
  }

  // Vnk.conf with the data folder of the test and the given lines.
  void Write_Conf(const std::string& lines) {
    dir_.Write("Vnk.conf", "data_path = " + dir_.path().string() + "/\n" + lines);
  }

  // Services that count their calls; the table load fills the channels
  // the test put into `table_channels`.
  TCoreServices Recording_Services() {
    // The closures capture this fixture, so they must not outlive it. Apart from the atomic
    // write_backs, the records have no lock and belong to the GUI thread.
    TCoreServices s;
    auto count = [this](const char* name) { return [this, name] { ++calls[name]; }; };
    s.Load_Configuration_Tables = [this] {
      ++calls["Load_Configuration_Tables"];
      // The key is the index in Channels, so table_channels has to be filled before the program
      // loads its tables.
      for (const auto& [c, ch] : table_channels) Channels[static_cast<size_t>(c)] = ch;
      // One object and the spare record behind it: the vector is one longer than Object_Count.
      Objects.assign(2, TObjectRec{});
      Object_Count = 1;
    };
    // The write-back may run beside the GUI thread.
    s.Write_Back_Objects = [this] { ++write_backs; };
    s.Remove_Stale_Table_Files = count("Remove_Stale_Table_Files");
    s.Save_Error_Counters = count("Save_Error_Counters");
    s.Load_Error_Counters = count("Load_Error_Counters");
    s.Rotate_Events_File = count("Rotate_Events_File");
    s.Write_New_Sarvo_Events = count("Write_New_Sarvo_Events");
    s.Set_Status_Object = [this](int32_t id, uint8_t state) { status_objects.emplace_back(id, state); };
    return s;
  }

  // One controller, at index 1. The channel reports to status object 400 and the controller to
  // 500, so status_objects shows which of the two changed.
  static TChannelRec Iec_Channel(uint8_t number, uint16_t port) {
    TChannelRec ch;
    ch.Number = number;
    ch.Protocol = TChannelProtocol::Iec;
    ch.Port = port;
    ch.In_Use = 1;
    ch.Controller_Count = 1;
    ch.Controllers[1].In_Use = 1;
    ch.Controllers[1].Number = 1;
    ch.Controllers[1].Status_Object = 500;
    ch.Status_Object = 400;
    return ch;
  }

  // Worker threads of `factory`, or fake ones.
  void Make_Program(TCoreServices services, TThreadFactory factory = {}) {
    // The program owns the fakes. power_, watchdog_ and ups_ stay null until it calls the factory
    // concerned, and they dangle once program_ is reset.
    TProgramPlatform p;
    p.Make_Power_Control = [this](const std::string&) {
      auto f = std::make_unique<platform::FakePowerControl>();
      power_ = f.get();
      return f;
    };
    p.Make_Watchdog = [this](const std::string&) {
      auto f = std::make_unique<platform::FakeWatchdog>();
      // Copied when the watchdog is made: a test that changes watchdog_answer_ or
      // watchdog_can_open_ must do so before that.
      f->answer = watchdog_answer_;
      f->can_open = watchdog_can_open_;
      watchdog_ = f.get();
      return f;
    };
    p.Make_Ups_Line = [this](int) {
      auto f = std::make_unique<platform::FakeUpsLine>();
      f->cts = ups_cts_at_open;
      ups_ = f.get();
      return f;
    };
    auto probe = std::make_unique<platform::FakePartnerProbe>();
    // Taken before the move below, which leaves the local pointer null.
    probe_ = probe.get();
    p.Probe = std::move(probe);
    program_ = std::make_unique<TConcentratorProgram>(
        std::move(services), factory ? std::move(factory) : Fake_Thread_Factory(threads_log_), std::move(p), &view_);
    program_->Wait_Kick_Interval = std::chrono::milliseconds(1);
  }

  // FormCreate and the first tick: the program runs.
  void Start(TCoreServices services) {
    Make_Program(std::move(services));
    program_->FormCreate();
    Tick();
  }

  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      // The clock moves before the handler runs, so the handler already sees the new second.
      // Tick(3) is three seconds and three handler calls.
      clock_.Advance(std::chrono::seconds(1));
      program_->Run_Guarded([this] { program_->Timer1Timer(); });
    }
  }
  void Tick_100ms(int n = 1) {
    for (int i = 0; i < n; ++i) {
      // Ten of these make one second on the clock, but Timer1Timer is not run for it.
      clock_.Advance(std::chrono::milliseconds(100));
      program_->Run_Guarded([this] { program_->Tick_100ms(); });
    }
  }
  // Leaves the clock where it is; a test that needs time to pass ticks first.
  void Supervise() { program_->Run_Guarded([this] { program_->Timer2Timer(); }); }

  std::string Log() const { return dir_.Read("cs_log.txt"); }
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

  // Waits (briefly, in real time) until every fake thread has ended.
  void Wait_Threads_Ended() {
    // Gives up after 2000 sleeps of 1 ms, about two seconds or a little more, and does not report
    // it: the caller must check the threads itself.
    for (int i = 0; i < 2000 && program_->Threads().Any_Running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  testing_support::TempDir dir_;
  platform::FakeClock clock_{platform::TSystemTime{2024, 3, 1, 4, 1, 10, 20, 0}};
  TRecordingView view_;
  TFakeThreadLog threads_log_;
  std::map<int, TChannelRec> table_channels;
  std::map<std::string, int> calls;
  std::atomic<int> write_backs{0};
  std::vector<std::pair<int32_t, uint8_t>> status_objects;
  bool ups_cts_at_open = false;
  platform::FakePowerControl* power_ = nullptr;
  platform::FakeWatchdog* watchdog_ = nullptr;
  platform::TWatchdogTimeout watchdog_answer_{true, 0};  // takes the time-out asked for
  bool watchdog_can_open_ = true;
  platform::FakeUpsLine* ups_ = nullptr;
  platform::FakePartnerProbe* probe_ = nullptr;
  // Declared last and so destroyed first, because the program holds a pointer to view_ and its
  // services point into this fixture.
  std::unique_ptr<TConcentratorProgram> program_;
};

}  // namespace conc
