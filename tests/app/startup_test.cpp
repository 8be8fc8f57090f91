#include "app/folder_check.h"
#include "app/program_errors.h"
#include "program_fixture.h"

namespace conc {
namespace {

using StartupTest = ProgramTest;

TEST_F(StartupTest, StartsOnAFolderLogsAndStartsItsThreads) {
  // The channel has to be in the table before Start, because start-up makes the acquisition
  // threads from it; index 1 here is the index looked up in Iec_Acq_Threads below.
  table_channels[1] = Iec_Channel(1, 3);
  Start(Recording_Services());
  EXPECT_TRUE(Logged("  Start 04.03.2024"));
  EXPECT_TRUE(Logged("* All threads started"));
  EXPECT_EQ(program_->Startup_Pending, 0);
  EXPECT_TRUE(program_->Threads().Iec_Acq_Threads[1].Running());
  EXPECT_EQ(view_.startup_finished, 1);
  EXPECT_TRUE(program_->Timer2_Enabled);
  EXPECT_TRUE(program_->Timer4_Enabled);
  EXPECT_EQ(Is_Active, 1);  // no partner: Active from the start
  for (const char* step :
       {"Remove_Stale_Table_Files", "Load_Configuration_Tables", "Load_Error_Counters", "Rotate_Events_File"})
    EXPECT_EQ(calls[step], 1) << step;
}

TEST_F(StartupTest, WarningAboutPartnerEventsDoesNotLetTheGuardShutDown) {
  // Configuring a partner path is what brings up the warning, and the delay becomes the starting
  // value of its counter.
  Write_Conf("mirror_data_path = /nonexistent/\ndelay_of_initial_warning = 300\n");
  Start(Recording_Services());
  ASSERT_TRUE(view_.warning_visible);
  EXPECT_EQ(view_.warning_counter, 300);
  // Far more than 120 ticks pass while the operator does not answer.
  for (int s = 0; s < 200; ++s) {
    // One pass stands for a second: one Tick plus ten 100 ms steps. The 200 passes go beyond the
    // guard's 120 but stay below the warning's 300, so neither an answer nor a run-out can end the
    // wait. Raising the passes to 300 or more would let the warning expire and spoil the check.
    Tick();
    Tick_100ms(10);
  }
  EXPECT_FALSE(Logged("Automatic Shutdown"));
  EXPECT_TRUE(view_.warning_visible);
  EXPECT_EQ(program_->Startup_Pending, 1);
  // The answer gets one 100 ms step to take effect before the results are checked.
  program_->Warning_Yes();
  Tick_100ms();
  EXPECT_FALSE(view_.warning_visible);
  EXPECT_EQ(program_->Startup_Pending, 0);
  EXPECT_TRUE(Logged("* All threads started"));
  EXPECT_EQ(Is_Active, 0);  // with a partner the server link decides
}

TEST_F(StartupTest, WarningRunsOutAndStartUpGoesOnByItself) {
  Write_Conf("mirror_data_path = /nonexistent/\ndelay_of_initial_warning = 2\n");
  Start(Recording_Services());
  // The delay is in seconds and is counted down in 100 ms steps: 2 makes 20 steps, so after 19
  // start-up still waits and the 20th lets it go on.
  Tick_100ms(19);
  EXPECT_EQ(program_->Startup_Pending, 1);
  Tick_100ms();
  EXPECT_EQ(program_->Startup_Pending, 0);
}

TEST_F(StartupTest, WarningWithoutDelayLastsOneStep) {
  // A delay of 0 does not suppress the warning: it is up right after Start, and the first 100 ms
  // step takes it down.
  Write_Conf("mirror_data_path = /nonexistent/\ndelay_of_initial_warning = 0\n");
  Start(Recording_Services());
  EXPECT_TRUE(view_.warning_visible);
  Tick_100ms();
  EXPECT_FALSE(view_.warning_visible);
  EXPECT_EQ(program_->Startup_Pending, 0);
}

TEST_F(StartupTest, DecliningTheWarningEndsWithoutThreads) {
  // With a channel in the table, an empty thread list at the end is due to the refusal and not to
  // a lack of anything to start.
  table_channels[1] = Iec_Channel(1, 3);
  Write_Conf("mirror_data_path = /nonexistent/\n");
  Start(Recording_Services());
  program_->Warning_No();
  Tick_100ms();
  EXPECT_EQ(view_.quits, 1);
  EXPECT_EQ(calls["Load_Configuration_Tables"], 0);
  EXPECT_TRUE(threads_log_.created.empty());
  EXPECT_EQ(view_.startup_finished, 0);
  EXPECT_FALSE(view_.captions);
  // The operator windows are still made, but none is shown.
  EXPECT_EQ(view_.windows_created, 1);
  EXPECT_TRUE(view_.shown.empty());
  // Shutting down is the step that could write values back, so it is run here explicitly before
  // the count is checked.
  program_->FormDestroy();
  EXPECT_EQ(write_backs, 0);  // nothing loaded, nothing to overwrite the stored values with
}

TEST_F(StartupTest, ReadsTheCaptionsFileBeforeTheMenusAreShown) {
  Write_Conf("charset = baltic_charset\n");
  // The literal is split after \xD0 because a hex escape takes in all hex digits that follow, and
  // the "a" of "ahti" is one. In the configured Baltic character set this byte is Š, which the
  // captions return as UTF-8.
  ASSERT_TRUE(platform::Write_File_Atomically(Settings_Folder() / "terms.txt", "\xD0" "ahti;menu 1\n"));
  Start(Recording_Services());
  ASSERT_TRUE(view_.captions);
  // Finishing start-up is what shows the menus, so captions arriving later would leave them with
  // the old texts.
  EXPECT_TRUE(view_.captions_before_finish);
  EXPECT_EQ(view_.startup_finished, 1);
  EXPECT_EQ(view_.captions->Get("main.device_menu"), "Šahti");
  EXPECT_EQ(program_->Captions().Get("main.device_menu"), "Šahti");
  // The file names only the device menu; a caption it does not mention keeps its built-in text.
  EXPECT_EQ(view_.captions->Get("device_state.StringGrid1.header.0"), "Kanal");
}

TEST_F(StartupTest, WithoutACaptionsFileTheBuiltInTextsStayAndTheMenusAreShown) {
  Start(Recording_Services());
  ASSERT_TRUE(view_.captions);
  // The device menu has no built-in entry, so Has tells whether a file supplied one, while the
  // grid header below resolves without any file.
  EXPECT_FALSE(view_.captions->Has("main.device_menu"));
  EXPECT_EQ(view_.captions->Get("iec_objects.StringGrid1.header.0"), "ID");
  EXPECT_EQ(view_.startup_finished, 1);
}

struct StartupWindowsCase {
  const char* name;
  const char* conf;
  // Compared as a whole vector, so the order in which the windows are shown counts too.
  std::vector<TOperatorWindow> shown;
};

class StartupWindowsTest : public ProgramTest, public ::testing::WithParamInterface<StartupWindowsCase> {};

TEST_P(StartupWindowsTest, StateWindowsAreShownUnlessTheSettingsHideThem) {
  Write_Conf(GetParam().conf);
  Start(Recording_Services());
  EXPECT_EQ(view_.windows_created, 1);
  EXPECT_EQ(view_.shown, GetParam().shown);
  Tick(3);
  EXPECT_EQ(view_.windows_created, 1);  // made once
}

// The two settings act independently: the ll_ch key hides Device_State and the hl_ch key hides
// Upper_Channels. The case name becomes part of the test name, so it may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Startup, StartupWindowsTest,
    ::testing::Values(
        StartupWindowsCase{"both", "", {TOperatorWindow::Device_State, TOperatorWindow::Upper_Channels}},
        StartupWindowsCase{"devices_hidden", "onstartup_hide_ll_ch = yes\n", {TOperatorWindow::Upper_Channels}},
        StartupWindowsCase{"upper_hidden", "onstartup_hide_hl_ch = yes\n", {TOperatorWindow::Device_State}},
        StartupWindowsCase{"none", "onstartup_hide_ll_ch = yes\nonstartup_hide_hl_ch = yes\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, AWatchdogAskedForAndNotThereIsSaid) {
  Write_Conf("watchdog = true\n");
  watchdog_can_open_ = false;
  ::testing::internal::CaptureStderr();
  // Opening the device is tried during start-up, so both the refusal and the capture of stderr
  // have to be in place before this call.
  Start(Recording_Services());
  const std::string said =
      "Watchdog device /dev/watchdog cannot be opened: not available; the machine runs without a hardware watchdog";
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(said), std::string::npos);
  EXPECT_TRUE(Logged(said));
}

// Tables that do not load: with a window the program shows it and waits,
// as it always did; headless nobody would see it, so the program ends
// after the line, with the status a service manager does not restart on
// (every start would meet the same tables).
struct TablesMissingCase {
  // The expected quits and exit status differ only by whether the program is headless; the failure
  // itself is the same in both cases.
  const char* name;
  bool headless;
  int quits;
  int exit_status;
};

class TablesMissingTest : public ProgramTest, public ::testing::WithParamInterface<TablesMissingCase> {};

TEST_P(TablesMissingTest, HeadlessTheProgramEndsWithAFailureStatus) {
  TCoreServices services = Recording_Services();
  services.Load_Configuration_Tables = [] { throw TDatabaseError("the tables in /site cannot be used"); };
  Make_Program(std::move(services));
  // Headless has to be set between making the program and FormCreate, which is why the steps are
  // spelled out here instead of calling Start.
  program_->Headless = GetParam().headless;
  program_->FormCreate();
  ::testing::internal::CaptureStderr();
  Tick();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Configuration not loaded: the tables in /site cannot be used"), std::string::npos) << err;
  // The load error is reported by its own message and must not also reach the log under its
  // exception class name.
  EXPECT_FALSE(Logged("EDatabaseError"));
  // Start-up never completes without tables, so it stays pending in both cases, even where the
  // program keeps running.
  EXPECT_EQ(program_->Startup_Pending, 1);
  EXPECT_EQ(view_.quits, GetParam().quits);
  program_->FormDestroy();
  EXPECT_EQ(program_->Exit_Status(), GetParam().exit_status);
  EXPECT_EQ(write_backs, 0);  // nothing loaded, nothing written over the stored values
}

INSTANTIATE_TEST_SUITE_P(Startup, TablesMissingTest,
                         ::testing::Values(TablesMissingCase{"with_a_window", false, 0, 0},
                                           TablesMissingCase{"headless", true, 1, Configuration_Mistake_Exit_Status}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder that cannot carry the run is said before anything is loaded;
// headless the program ends at once with the status a service manager
// does not restart on, with a window it goes on as with missing tables.
// Headless for the device configurator's unattended transfer, which needs
// no tables, the concentrator stays unstarted and the program runs on.
struct UnusableFolderCase {
  const char* name;
  bool headless;
  int quits;
  int exit_status;
  int loads;
  // Defaulted, so that only the case for the unattended transfer has to name it.
  bool unattended = false;
};

class UnusableFolderTest : public ProgramTest, public ::testing::WithParamInterface<UnusableFolderCase> {};

TEST_P(UnusableFolderTest, IsSaidOnceAndHeadlessEndsTheProgram) {
  table_channels[1] = Iec_Channel(1, 3);
  TCoreServices services = Recording_Services();
  int asked = 0;
  services.Configuration_Folder_Problem = [&asked] {
    ++asked;
    return std::string("Configuration folder /site holds no configuration");
  };
  services.Unattended_Transfer_Asked = [unattended = GetParam().unattended] { return unattended; };
  // The partner warning would wait minutes before the folder is looked at.
  Write_Conf("mirror_data_path = /nonexistent/\n");
  Make_Program(std::move(services));
  program_->Headless = GetParam().headless;
  program_->FormCreate();
  ::testing::internal::CaptureStderr();
  // Three ticks instead of one, so that a repeated question or a repeated message would show up in
  // the checks below.
  Tick(3);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(asked, 1);
  const std::string said = "Configuration folder /site holds no configuration";
  EXPECT_NE(err.find(said), std::string::npos) << err;
  // The first and the last place of the text are the same only if it occurs exactly once.
  EXPECT_EQ(err.find(said), err.rfind(said)) << err;
  EXPECT_TRUE(Logged(said));
  EXPECT_EQ(view_.quits, GetParam().quits);
  EXPECT_EQ(view_.warning_visible, !GetParam().headless);
  // With a window this answer lets start-up go on to load the tables, giving one load. Headless no
  // warning is up, and the count of 0 shows that the answer does not start anything either.
  program_->Warning_Yes();
  Tick_100ms();
  EXPECT_EQ(calls["Load_Configuration_Tables"], GetParam().loads);
  program_->FormDestroy();
  EXPECT_EQ(program_->Exit_Status(), GetParam().exit_status);
  if (GetParam().headless) {
    EXPECT_TRUE(threads_log_.created.empty());
  }
  if (GetParam().unattended) {
    EXPECT_NE(err.find("The concentrator does not start: the device configurator's unattended transfer runs alone"),
              std::string::npos)
        << err;
    EXPECT_EQ(program_->Startup_Pending, 1);
    EXPECT_EQ(write_backs, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Startup, UnusableFolderTest,
                         ::testing::Values(UnusableFolderCase{"headless", true, 1, Unusable_Folder_Exit_Status, 0},
                                           UnusableFolderCase{"with_a_window", false, 0, 0, 1},
                                           UnusableFolderCase{"headless_for_an_unattended_transfer", true, 0, 0, 0,
                                                              true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, TodaysEventsFileSkipsTheWarning) {
  Write_Conf("mirror_data_path = /nonexistent/\n");
  auto services = Recording_Services();
  // Finding the events file is enough to pass over the warning although a partner path is set, so
  // start-up completes within Start.
  services.Find_Events_File = [] { return true; };
  Start(std::move(services));
  EXPECT_FALSE(view_.warning_visible);
  EXPECT_EQ(program_->Startup_Pending, 0);
}

TEST_F(StartupTest, WatchdogOpenedAndKickedOnlyWhenConfigured) {
  Write_Conf("watchdog = true\n");
  Start(Recording_Services());
  ASSERT_NE(watchdog_, nullptr);
  // Start-up may already have kicked the device, so the count is taken afterwards and only the
  // difference is checked: three ticks, three kicks.
  const int kicks = watchdog_->kicks;
  Tick(3);
  EXPECT_EQ(watchdog_->kicks, kicks + 3);
}

TEST_F(StartupTest, LogSizeLimitChangesOnlyWhenLogLevelIsGiven) {
  // Level 1 gives a limit of 7000 and level 0 gives 1500. The empty file comes between them to
  // show that a missing key leaves 7000 in place and is not read as level 0.
  Write_Conf("log_level = 1\n");
  Start(Recording_Services());
  EXPECT_EQ(Log_Size_Limit(), 7000);
  // A reload whose Vnk.conf no longer names the key keeps the limit.
  Write_Conf("");
  program_->LoadConfiguration();
  EXPECT_EQ(Log_Size_Limit(), 7000);
  Write_Conf("log_level = 0\n");
  program_->LoadConfiguration();
  EXPECT_EQ(Log_Size_Limit(), 1500);
}

TEST_F(StartupTest, TheProgramHoldsTheQb1FormulaParserAndTableBeforeAnyWindow) {
  // FormCreate is left out on purpose: the parser and the table have to exist as soon as the
  // program object does.
  Make_Program(Recording_Services());
  ASSERT_EQ(view_.windows_created, 0);
  legacy::formula_class& table = program_->Formula_Table();
  EXPECT_EQ(table.Count(), 0);
  // The table compiles with the program's one parser.
  table.SetCount(1);
  table.Set_Cell(legacy::formula_column::Formula, 1, "_1 xor _0");
  // Reporting the edit is what compiles the row; setting the cell only stores the text. The parser
  // then holds three elements, _1, xor and _0, and seeing them through Formula_Parser proves that
  // the table used the program's own parser.
  table.CellEdited(legacy::formula_column::Formula, 1);
  EXPECT_EQ(table.Label_formula_result, "_1 xor _0");
  EXPECT_EQ(program_->Formula_Parser().Count, 3);
}

}  // namespace
}  // namespace conc
