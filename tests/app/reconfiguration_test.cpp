/*
 * Exercises the exchange of the configuration tables in a running program. A test lays a live set
 * and a replacement set in the fixture's folder, starts the program, drops Refresh.cmp beside the
 * replacement and runs the Timer4 handler that finds it. With "0" the threads end, the set is
 * checked and moved, and the tables load again; with "1" the program shuts down. The outcome is
 * read from the files, the log, the fixture's call counts and the thread states. Tables must be
 * laid before the signal, since a Timer4 tick acts on whatever set is there.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include "program_fixture.h"

namespace conc {
namespace {

namespace fs = std::filesystem;

// Adds the two table folders and the signal to the program fixture. The table files hold plain
// text that names their origin, so a moved file can be told from one left in place.
class RefreshTest : public ProgramTest {
 protected:
  fs::path Live() const { return dir_ / "Svx_Gateway_config"; }
  fs::path Replace() const { return dir_ / "Svx_Gateway_config_replace"; }

  // Creates missing folders first. The temporary stream is closed at the end of its statement, so
  // the text is in the file before the next step looks at it.
  static void Put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
  // proves that the file exists.
  static std::string Get(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Writes twelve files, four tables with three extensions each. Each holds the tag, the table and
  // the extension: "new " gives Kanal.db the text "new Kanal.db".
  void Table_Set(const fs::path& folder, const std::string& tag) {
    for (const char* t : {"Kanal", "Objektid", "Kontr", "Ylem_kanal"})
      for (const char* e : {".db", ".px", ".val"}) Put(folder / (std::string(t) + e), tag + t + e);
  }
  // The signal, one Timer4 tick, then main-cycle ticks until the restart ran.
  void Signal_And_Restart(const std::string& signal = "0") {
    Put(Replace() / "Refresh.cmp", signal);
    // This tick only begins the restart. The threads must have ended before the main-cycle tick
    // that follows can load the tables.
    program_->Run_Guarded([this] { program_->Timer4Timer(); });
    Wait_Threads_Ended();
    Tick();
  }
};

TEST_F(RefreshTest, CompleteSetReplacesTheTablesAndRestartsTheThreads) {
  table_channels[1] = Iec_Channel(1, 1);
  Table_Set(Live(), "old ");
  Table_Set(Replace(), "new ");
  Put(Replace() / "conc.txt", "7");
  Start(Recording_Services());
  Signal_And_Restart();
  EXPECT_TRUE(Logged("Reload channel and obj. configuration"));
  EXPECT_EQ(Get(Live() / "Kanal.db"), "new Kanal.db");
  EXPECT_EQ(Get(Live() / "Ylem_kanal.val"), "new Ylem_kanal.val");
  EXPECT_EQ(Get(Live() / "Objektid.db"), "new Objektid.db");
  EXPECT_EQ(Get(Live() / "Objektid_p.db"), "old Objektid.db");  // the previous values are read from here
  EXPECT_EQ(Get(Live() / "conc.txt"), "7");
  // The set is moved, not copied, and the signal goes with it, so a later Timer4 tick does not
  // find the same request again.
  EXPECT_FALSE(fs::exists(Replace() / "Kanal.db"));
  EXPECT_FALSE(fs::exists(Replace() / "Refresh.cmp"));
  EXPECT_FALSE(fs::exists(dir_ / "Svx_Gateway_config_previous"));
  // One load comes from Start and one from the restart.
  EXPECT_EQ(calls["Load_Configuration_Tables"], 2);
  EXPECT_TRUE(program_->Threads().Iec_Acq_Threads[1].Running());
}

// The upper server's commands still open are closed, each with its line,
// once every thread has been joined and before the tables that name their
// stations are loaded anew.
TEST_F(RefreshTest, TheServersOpenCommandsAreClosedBetweenTheThreadsEndAndTheReload) {
  table_channels[1] = Iec_Channel(1, 1);
  Table_Set(Live(), "old ");
  Table_Set(Replace(), "new ");
  std::vector<std::string> closes;
  auto services = Recording_Services();
  // Notes both counts at the moment of the call. "1 joined, 1 loads" means that the single station
  // thread has ended and only Start's load has run; a second call would add a second entry.
  services.Close_Server_Commands = [this, &closes] {
    closes.push_back(std::to_string(threads_log_.joined) + " joined, " +
                     std::to_string(calls["Load_Configuration_Tables"]) + " loads");
  };
  Start(std::move(services));
  Signal_And_Restart();
  EXPECT_EQ(closes, (std::vector<std::string>{"1 joined, 1 loads"}));
  EXPECT_EQ(calls["Load_Configuration_Tables"], 2);
}

TEST_F(RefreshTest, IncompleteSetMovesNothingAndTheOldTablesRunAgain) {
  table_channels[1] = Iec_Channel(1, 1);
  Table_Set(Live(), "old ");
  Table_Set(Replace(), "new ");
  // Kontr.px and Kontr.val stay, so one absent file out of twelve is enough to refuse the whole
  // set.
  fs::remove(Replace() / "Kontr.db");
  Start(Recording_Services());
  Signal_And_Restart();
  EXPECT_TRUE(Logged("Replacement set not taken, previous tables kept: missing table Kontr"));
  EXPECT_EQ(Get(Live() / "Kanal.db"), "old Kanal.db");
  EXPECT_TRUE(fs::exists(Replace() / "Kanal.db"));
  EXPECT_FALSE(fs::exists(Live() / "Objektid_p.db"));
  // The threads were already stopped for the exchange, so a refused set still costs a second load,
  // this time of the old tables.
  EXPECT_EQ(calls["Load_Configuration_Tables"], 2);
  EXPECT_TRUE(program_->Threads().Iec_Acq_Threads[1].Running());
}

TEST_F(RefreshTest, SetRejectedByTheTableCheckMovesNothing) {
  Table_Set(Live(), "old ");
  Table_Set(Replace(), "new ");
  auto services = Recording_Services();
  // The returned text is the reason for refusal and ends up in the log line.
  services.Check_Table_Set = [](const fs::path&) { return std::string("Kontr: bad header"); };
  Start(std::move(services));
  Signal_And_Restart();
  EXPECT_TRUE(Logged("previous tables kept: Kontr: bad header"));
  EXPECT_EQ(Get(Live() / "Kontr.db"), "old Kontr.db");
}

TEST_F(RefreshTest, SetThatDoesNotLoadIsUndoneAndTheOldTablesReloaded) {
  table_channels[1] = Iec_Channel(1, 1);
  Table_Set(Live(), "old ");
  Table_Set(Replace(), "new ");
  auto services = Recording_Services();
  // Keeps the recording loader before the member is overwritten; calling the member from the new
  // lambda would call the lambda itself.
  auto load = services.Load_Configuration_Tables;
  services.Load_Configuration_Tables = [&, load] {
    // Throws only while the new set is live: Start's load passes, the one after the move fails,
    // and the one after the old files are back passes.
    if (Get(Live() / "Kanal.db") == "new Kanal.db") throw std::runtime_error("Kanal: unreadable");
    load();
  };
  Start(std::move(services));
  Signal_And_Restart();
  EXPECT_TRUE(Logged("Replacement tables do not load, previous tables restored: Kanal: unreadable"));
  EXPECT_EQ(Get(Live() / "Kanal.db"), "old Kanal.db");
  EXPECT_EQ(Get(Live() / "Objektid.db"), "old Objektid.db");
  EXPECT_FALSE(fs::exists(Live() / "Objektid_p.db"));
  EXPECT_TRUE(program_->Threads().Iec_Acq_Threads[1].Running());
  EXPECT_FALSE(Logged("Shutdown due to Exception"));
}

TEST_F(RefreshTest, SignalOneShutsDownWithoutMovingAnything) {
  Table_Set(Live(), "old ");
  Table_Set(Replace(), "new ");
  Start(Recording_Services());
  Put(Replace() / "Refresh.cmp", "1");
  // No wait for a restart here, because "1" leads to the shutdown countdown instead of a reload.
  program_->Timer4Timer();
  EXPECT_TRUE(view_.restart_visible);
  EXPECT_EQ(program_->Shutdown_Reason, Reason_Supervision);
  EXPECT_EQ(Get(Live() / "Kanal.db"), "old Kanal.db");
  EXPECT_FALSE(fs::exists(Replace() / "Refresh.cmp"));
}

// A write-back before the reload held by a disk or table that does not
// answer: once its time has passed it is named, nothing is moved or
// loaded under it, the program shuts down, and the stop does not wait for
// the write again.
TEST_F(RefreshTest, AWriteBackThatDoesNotEndShutsDownWithoutMovingAnythingAndTheStopDoesNotWaitAgain) {
  table_channels[1] = Iec_Channel(1, 1);
  Table_Set(Live(), "old ");
  Table_Set(Replace(), "new ");
  // Atomic because the write-back runs on its own thread. While holding is false, writes return at
  // once, so nothing before the signal is held up.
  std::atomic<bool> holding{false}, clock_runs{true}, released{false};
  auto services = Recording_Services();
  services.Write_Back_Objects = [&] {
    ++write_backs;
    if (!holding) return;
    while (!released) {
      // The held write drives the program's clock, a second for about each real millisecond, so
      // the 600 s limit passes quickly.
      if (clock_runs) clock_.Advance(std::chrono::seconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  Start(std::move(services));
  holding = true;
  Put(Replace() / "Refresh.cmp", "0");
  ::testing::internal::CaptureStderr();
  program_->Run_Guarded([this] { program_->Timer4Timer(); });
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Reconfiguration: the objects' write-back did not end within 600 s; the objects' last values NOT "
                      "written back and the tables not loaded anew: the program shuts down"),
            std::string::npos)
      << said;
  EXPECT_TRUE(view_.restart_visible);
  EXPECT_EQ(program_->Shutdown_Reason, Reason_Supervision);
  EXPECT_EQ(Get(Live() / "Kanal.db"), "old Kanal.db");
  EXPECT_EQ(calls["Load_Configuration_Tables"], 1);
  clock_runs = false;  // the write still holds, and the stop must not wait for it
  program_->FormClose();
  const auto stop_began = clock_.Now_Steady();
  ::testing::internal::CaptureStderr();
  program_->FormDestroy();
  ::testing::internal::GetCapturedStderr();
  EXPECT_LT(clock_.Now_Steady() - stop_began, Write_Back_Time);
  EXPECT_EQ(program_->Exit_Status(), 1);
  EXPECT_TRUE(program_->Threads_Abandoned());
  EXPECT_TRUE(Logged("  Shutdown ended on a failure, the objects' last values NOT written back\r\n")) << Log();
  // Must precede the reset, or the write would loop on. The lambda refers to this test's locals,
  // so the program has to be gone before they are.
  released = true;
  program_.reset();  // the write ends here, while what it uses lives
}

TEST_F(RefreshTest, StandbyWaitsItsDelayBeforeTheRestartAndThenLoadsTheSet) {
  table_channels[1] = Iec_Channel(1, 1);
  Table_Set(Live(), "old ");
  Table_Set(Replace(), "new ");
  Write_Conf("mirror_data_path = /nonexistent/\nno_sarvo_event_sync = yes\n"
             "server_connection_delay_for_standby = 90000\n");
  Start(Recording_Services());
  // The delay under test applies to a standby, so the rest would prove nothing in an active
  // program.
  ASSERT_EQ(Is_Active, 0);
  Put(Replace() / "Refresh.cmp", "0");
  program_->Run_Guarded([this] { program_->Timer4Timer(); });
  Wait_Threads_Ended();
  // 59 and 30 ticks make 89 s, just short of the delay, and 2 more make 91 s. The supervision in
  // between must not take the pending restart for threads that hang.
  Tick(59);
  Supervise();
  Tick(30);  // 89 s of the 90 s delay
  EXPECT_EQ(calls["Load_Configuration_Tables"], 1);
  Tick(2);
  EXPECT_EQ(calls["Load_Configuration_Tables"], 2);
  EXPECT_EQ(Get(Live() / "Kanal.db"), "new Kanal.db");
  EXPECT_TRUE(program_->Threads().Iec_Acq_Threads[1].Running());
  EXPECT_FALSE(view_.restart_visible);
  EXPECT_FALSE(Logged("Threads does not stop!"));
  // The delay is no wait for stopping threads.
  const std::string log = Log();
  size_t waiting = 0;
  for (size_t p = log.find("* Waiting for stopping threads"); p != std::string::npos;
       p = log.find("* Waiting for stopping threads", p + 1))
    ++waiting;
  EXPECT_EQ(waiting, 1u);
}

TEST_F(RefreshTest, ReplaceFolderThatCannotBeExaminedIsLoggedOnceAndNothingElse) {
  table_channels[1] = Iec_Channel(1, 1);
  Table_Set(Live(), "old ");
  Start(Recording_Services());
  // A symbolic link to itself: looking inside fails, even for root.
  fs::create_directory_symlink(Replace(), Replace());
  // Three ticks meet the same failure, so a message written on each would show up three times.
  for (int i = 0; i < 3; ++i) program_->Run_Guarded([this] { program_->Timer4Timer(); });
  EXPECT_FALSE(Logged("HandleException"));
  EXPECT_TRUE(power_->actions.empty());
  EXPECT_EQ(view_.quits, 0);
  EXPECT_EQ(program_->Restart_Pending, 0);
  EXPECT_TRUE(program_->Threads().Iec_Acq_Threads[1].Running());
  const std::string log = Log();
  const auto first = log.find("Refresh.cmp cannot be looked for");
  // Must stop the test here: npos + 1 wraps to 0, and the next search would then start from the
  // beginning.
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("Refresh.cmp cannot be looked for", first + 1), std::string::npos) << log;  // not every 6 s

  // Once the folder can be examined again, a signal there is served.
  fs::remove(Replace());
  // The link itself was removed, so the folder can now be created as a real one.
  Table_Set(Replace(), "new ");
  Signal_And_Restart();
  EXPECT_EQ(Get(Live() / "Kanal.db"), "new Kanal.db");
}

}  // namespace
}  // namespace conc

#include "app/program_wiring.h"
#include "platform/file_io.h"
#include "tools/make_config/config_description.h"

namespace conc {
namespace {

TEST_F(RefreshTest, RealTablesAreCheckedBeforeTheyReplaceTheLiveSet) {
  const auto demo = platform::Read_File(DEMO_DESCRIPTION);
  ASSERT_TRUE(demo);
  ASSERT_TRUE(tools::Write_Configuration(*demo, Live()));
  auto services = Recording_Services();
  // Only the check is the real one. Loading stays with the recording service, which counts the
  // calls.
  services.Check_Table_Set = Real_Core_Services().Check_Table_Set;
  Start(std::move(services));

  Table_Set(Replace(), "not a table ");  // files of the right names, but no Paradox tables
  Signal_And_Restart();
  EXPECT_TRUE(Logged("Replacement set not taken, previous tables kept: table Ylem_kanal"));
  EXPECT_TRUE(platform::ParadoxTable::Open(Live(), "Kanal").has_value());

  // The refused files still lie here because nothing was moved; they are cleared so that the
  // second set stands alone.
  fs::remove_all(Replace());
  ASSERT_TRUE(tools::Write_Configuration(*demo, Replace()));
  Signal_And_Restart();
  EXPECT_TRUE(platform::ParadoxTable::Open(Live(), "Objektid_p").has_value());
  EXPECT_FALSE(platform::ParadoxTable::Exists(Replace(), "Kanal"));
  // Start, the restart after the refused set and the restart after the accepted one each load
  // once.
  EXPECT_EQ(calls["Load_Configuration_Tables"], 3);
}

}  // namespace
}  // namespace conc
