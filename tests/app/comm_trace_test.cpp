// The communication trace's controls in the program: shown with the debug
// window, "Start", "Stop" and "Erase" with their enabled states, and the
// frames of a traced controller in Comm_log.txt while the trace runs.

#include <filesystem>

#include "app/program_wiring.h"
#include "program_fixture.h"
#include "support/eventually.h"
#include "support/gui_thread.h"
#include "support/pty_pair.h"

namespace conc {
namespace {

namespace fs = std::filesystem;

class CommTraceTest : public ProgramTest {
 protected:
  void TearDown() override {
    if (Comm_Trace_On()) CommTraceControls().Stop();  // the trace is the process's; leave it off
    ProgramTest::TearDown();
  }
};

TEST_F(CommTraceTest, ControlsShownOnlyInTheDebugWindow) {
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug);
    Write_Conf(debug ? "gprs_debug_window = yes\n" : "");
    Start(Recording_Services());
    ASSERT_TRUE(view_.trace_controls.has_value());
    EXPECT_EQ(*view_.trace_controls, (TTraceControls{debug, true, false, true}));
    EXPECT_EQ(program_->Trace_Controls(), *view_.trace_controls);
    program_.reset();
    view_.trace_controls.reset();
  }
}

struct TraceStep {
  const char* action;
  TTraceControls controls;  // afterwards, in the window and the menu
  bool on;
  bool log_file;  // Comm_log.txt
  bool bak_file;  // Comm_log.bak
};

TEST_F(CommTraceTest, StartStopAndEraseFollowTheTrace) {
  const TraceStep steps[] = {
      {"Start", {true, false, true, false}, true, true, false},
      {"Erase", {true, false, true, false}, true, true, false},  // not while the trace runs
      {"Start", {true, false, true, false}, true, true, false},
      {"Stop", {true, true, false, true}, false, true, false},
      {"Stop", {true, true, false, true}, false, true, false},
      {"Erase", {true, true, false, true}, false, false, true},
      {"Erase", {true, true, false, true}, false, false, true},  // no trace file: nothing
      {"Start", {true, false, true, false}, true, true, true},
  };
  Write_Conf("gprs_debug_window = yes\n");
  Start(Recording_Services());
  for (const TraceStep& step : steps) {
    SCOPED_TRACE(step.action);
    const std::string action = step.action;
    if (action == "Start") program_->Trace_Start();
    if (action == "Stop") program_->Trace_Stop();
    if (action == "Erase") program_->Trace_Erase();
    WriteCommLog(std::string("line after ") + step.action);
    ASSERT_TRUE(view_.trace_controls.has_value());
    EXPECT_EQ(*view_.trace_controls, step.controls);
    EXPECT_EQ(program_->Trace_Controls(), step.controls);
    EXPECT_EQ(Comm_Trace_On(), step.on);
    EXPECT_EQ(fs::exists(dir_ / "Comm_log.txt"), step.log_file);
    EXPECT_EQ(fs::exists(dir_ / "Comm_log.bak"), step.bak_file);
  }
  EXPECT_EQ(dir_.Read("Comm_log.bak"), "line after Start\r\nline after Erase\r\nline after Start\r\n");
}

TEST_F(CommTraceTest, FramesOfATracedControllerReachTheFileOnlyWhileStarted) {
  testing_support::PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  Write_Conf("com7 = " + pty.Slave_Path() + "\n");
  table_channels[1] = Iec_Channel(1, 7);
  table_channels[1].Baud_Index = 8;
  table_channels[1].Controllers[1].Comment = "LLL";  // this controller's frames are traced
  platform::Install_Clock(nullptr);  // the master thread's waits run in real time
  platform::Queued_Gui_Invoker gui;
  testing_support::GuiThread gui_thread(gui);
  Make_Program(Recording_Services(), Real_Thread_Factory(gui));
  program_->FormCreate();
  Tick();
  ASSERT_TRUE(program_->Threads().Iec_Acq_Threads[1].Running());
  EXPECT_FALSE(pty.Read(5).empty());  // the master polls the line
  EXPECT_FALSE(fs::exists(dir_ / "Comm_log.txt"));

  program_->Trace_Start();
  EXPECT_TRUE(testing_support::Eventually(
      [&] { return dir_.Read("Comm_log.txt").find(" -> 10 ") != std::string::npos; }))
      << dir_.Read("Comm_log.txt");
  program_->Trace_Stop();
  const std::string traced = dir_.Read("Comm_log.txt");
  EXPECT_FALSE(pty.Read(10).empty());  // the master goes on polling...
  EXPECT_EQ(dir_.Read("Comm_log.txt"), traced);  // ...untraced
  program_.reset();  // the threads end before the GUI stand-in does
}

}  // namespace
}  // namespace conc
