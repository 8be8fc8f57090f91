/*
 * Drives the program through the test fixture and checks what a supervision pass does, each
 * Supervise call standing for one minute. Channels and configuration are prepared before Start,
 * then passes are run and the log, the fake view, the recorded service calls and global state such
 * as Channels and the event ring are compared. Several checks need two or more passes, because a
 * pass acts on what the previous one left behind. The deferred event tests work directly on the
 * shared image and take its lock for that.
 */
#include <atomic>
#include <thread>

#include "app/program_wiring.h"
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"
#include "program_fixture.h"

namespace conc {
namespace {

using SupervisionTest = ProgramTest;

// The command only begins the restart: Restart_Pending is 1 after the pass, and the tables are
// loaded again at a Tick once the old threads have ended. One channel therefore gives two created
// threads, from Start and from the restart, but one join, as the second thread still runs.
TEST_F(SupervisionTest, ResetFileTwoRestartsTheThreads) {
  table_channels[1] = Iec_Channel(1, 3);
  Start(Recording_Services());
  dir_.Write("Reset.cmp", "2");
  Supervise();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Reset.cmp"));
  EXPECT_TRUE(Logged("* Refresh_data started"));
  EXPECT_EQ(program_->Restart_Pending, 1);
  Wait_Threads_Ended();
  Tick();
  EXPECT_TRUE(Logged("* Restarting threads "));
  EXPECT_EQ(calls["Load_Configuration_Tables"], 2);
  EXPECT_EQ(threads_log_.created.size(), 2u);
  EXPECT_EQ(threads_log_.joined, 1);
  EXPECT_TRUE(program_->Threads().Iec_Acq_Threads[1].Running());
  EXPECT_FALSE(program_->Threads().Threads_Stopped);
  EXPECT_EQ(Device_View_Refresh.load(), 1);  // the device state window fills itself again
}

// One command text and its results: shutdown expects the restart warning and its log line, hidden
// expects that the view was told to hide at least once. The content 2 has its own test above,
// because it restarts threads.
struct ResetCase {
  const char* name;
  const char* content;
  bool shutdown;
  bool hidden;
};

class ResetFileTest : public ProgramTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetFileTest, CommandIsObeyedAndTheFileRemoved) {
  Start(Recording_Services());
  dir_.Write("Reset.cmp", GetParam().content);
  Supervise();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Reset.cmp"));
  EXPECT_EQ(view_.restart_visible, GetParam().shutdown);
  EXPECT_EQ(Logged("Restart file"), GetParam().shutdown);
  EXPECT_EQ(view_.hidden > 0, GetParam().hidden);
  EXPECT_EQ(program_->Main_Cycle_Guard, 0);
}

// An empty file and an unknown text such as x act like 1 and shut down; 3 hides without a
// shutdown.
INSTANTIATE_TEST_SUITE_P(Commands, ResetFileTest,
                         ::testing::Values(ResetCase{"Empty", "", true, true}, ResetCase{"One", "1", true, true},
                                           ResetCase{"Other", "x", true, true},
                                           ResetCase{"Three", "3", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A hang shows only in the second pass, which finds the flag of the first still set. With the
// restart turned off, the controller is failed and objects 500 and 400 are both reported with
// state 1, but no restart warning appears.
TEST_F(SupervisionTest, HungChannelIsReportedAndItsControllersFailed) {
  table_channels[1] = Iec_Channel(1, 3);
  Write_Conf("port_failure_causes_restart = no\n");
  Start(Recording_Services());
  Supervise();  // sets the alive flag; the fake thread never clears it
  EXPECT_FALSE(Logged("Lower level channel failure"));
  Supervise();
  EXPECT_TRUE(Logged("Lower level channel failure: channel 1 (PORT 3) showed no sign of work for a minute"));
  EXPECT_EQ(Channels[1].Controllers[1].State, State_Port_Failure);
  EXPECT_NE(std::find(status_objects.begin(), status_objects.end(), std::pair<int32_t, uint8_t>{500, 1}),
            status_objects.end());
  EXPECT_NE(std::find(status_objects.begin(), status_objects.end(), std::pair<int32_t, uint8_t>{400, 1}),
            status_objects.end());
  EXPECT_FALSE(view_.restart_visible);
}

TEST_F(SupervisionTest, HungChannelRestartsTheMachineWhenConfigured) {
  table_channels[1] = Iec_Channel(1, 3);
  Start(Recording_Services());  // port_failure_causes_restart defaults to yes
  Supervise();
  Supervise();
  EXPECT_TRUE(view_.restart_visible);
  EXPECT_EQ(program_->Shutdown_Reason, Reason_Supervision);
}

TEST_F(SupervisionTest, GprsChannelWaitingForItsModemIsNotAFailure) {
  table_channels[1] = Iec_Channel(1, 3);
  table_channels[1].Protocol = TChannelProtocol::Iec_Gprs;
  Write_Conf("port_failure_causes_restart = no\n");
  Start(Recording_Services());
  Supervise();
  Supervise();
  EXPECT_FALSE(Logged("Lower level channel failure"));
}

TEST_F(SupervisionTest, EventsFileCopiedOnceWhenThePartnerAnswersAgain) {
  Write_Conf("mirror_data_path = /mirror/\nmirror_ip = 10.0.0.2\n");
  int copies = 0;
  auto services = Recording_Services();
  services.Find_Events_File = [] { return true; };
  services.Copy_Events_To_Mirror = [&] { return ++copies > 0; };
  Start(std::move(services));
  Is_Active = 1;
  Supervise();
  EXPECT_EQ(probe_->last_host, "10.0.0.2");
  EXPECT_EQ(copies, 0);  // reachable from the start: no copy
  // The copy depends on the change from unreachable to reachable, so one pass has to find the
  // partner missing first. Of the two passes after its return, the second must not copy again.
  probe_->reachable = false;
  Supervise();
  EXPECT_EQ(program_->Status().Label5, "Reserved stopped");
  probe_->reachable = true;
  Supervise();
  Supervise();
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(program_->Status().Label5, "Reserved in oper.");
}

// The minute's echo request goes to the partner in either state, so that a
// Standby concentrator knows whether its IEC 104 relay has anywhere to go.
TEST_F(SupervisionTest, TheMinuteEchoTellsTheRelayWhetherThePartnerAnswers) {
  struct Case {
    const char* conf;
    uint8_t active;
    bool answers;
    uint8_t reachable;
  };
  const Case cases[] = {
      {"", 0, true, 0},  // no partner: nothing to ask
      {"mirror_data_path = /mirror/\nmirror_ip = 10.0.0.2\n", 0, true, 1},
      {"mirror_data_path = /mirror/\nmirror_ip = 10.0.0.2\n", 0, false, 0},
      {"mirror_data_path = /mirror/\nmirror_ip = 10.0.0.2\n", 1, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.conf) + (c.active ? " Active" : " Standby"));
    Write_Conf(c.conf);
    auto services = Recording_Services();
    services.Find_Events_File = [] { return true; };
    Start(std::move(services));
    Is_Active = c.active;
    // Cleared before the pass, so that a 1 can only come from this case's echo.
    Mirror_Reachable = 0;
    probe_->reachable = c.answers;
    Supervise();
    EXPECT_EQ(Mirror_Reachable.load(), c.reachable);
    // One echo a minute, also when the Active one checks its partner.
    EXPECT_EQ(probe_->pings, c.conf[0] ? 1 : 0);
    program_.reset();
  }
}

TEST_F(SupervisionTest, SynchroniseCopiesOnlyWhenActiveWithAPartner) {
  struct Case {
    const char* conf;
    uint8_t active;
    int copies;
  };
  const Case cases[] = {
      {"", 1, 0},                                             // no partner
      {"mirror_data_path = /mirror/\nmirror_ip = 10.0.0.2\n", 0, 0},  // Standby
      {"mirror_data_path = /mirror/\nmirror_ip = 10.0.0.2\n", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    Write_Conf(c.conf);
    int copies = 0;
    auto services = Recording_Services();
    services.Find_Events_File = [] { return true; };
    services.Copy_Events_To_Mirror = [&] { return ++copies > 0; };
    Start(std::move(services));
    Is_Active = c.active;
    program_->Synchronise();
    EXPECT_EQ(copies, c.copies);
    // In these cases the partner is contacted only when a copy follows: the Standby case has one
    // configured and still leaves last_host empty.
    EXPECT_EQ(probe_->last_host.empty(), c.copies == 0);
    // The copy service refers to copies, which ends with this iteration, so the program holding
    // that service has to go first.
    program_.reset();
  }
}

}  // namespace
}  // namespace conc

namespace conc {
namespace {

// The real core services carry the failure into an object of the image instead of a recorded list;
// only the table loading is replaced.
TEST_F(SupervisionTest, HungChannelSetsItsStatusObjectThroughTheImageServices) {
  table_channels[1] = Iec_Channel(1, 3);
  Write_Conf("port_failure_causes_restart = no\n");
  TCoreServices services = Real_Core_Services();
  const TCoreServices recording = Recording_Services();
  services.Load_Configuration_Tables = [load = recording.Load_Configuration_Tables] {
    load();
    // Two records for an Object_Count of 1, since objects are numbered from 1 and entry 0 is a
    // filler. The index is built last, when the Id is already set.
    Objects.assign(2, TObjectRec{});
    Object_Count = 1;
    Object_Record(1).Id = 400;
    Object_Record(1).Object_Type = TObjectType::BI;
    Build_Object_Index();
  };
  Start(std::move(services));
  Supervise();
  Supervise();
  const ImageLock lock = Lock_Image();
  const TObjectRec& o = Object_At(1);
  EXPECT_EQ(o.Values[o.Slot], 2);  // state 1 stored as 2: failed
}

}  // namespace
}  // namespace conc

namespace conc {
namespace {

class DeferredEventsTest : public ProgramTest {
 protected:
  // Three objects, the second and third with events that did not fit into
  // the ring; one IEC upper channel reading far behind the writer.
  void SetUp() override {
    ProgramTest::SetUp();
    Start(Recording_Services());
    const ImageLock lock = Lock_Image();
    Objects.assign(4, TObjectRec{});
    Object_Count = 3;
    Object_Record(2).Overrun_Count = 2;
    Object_Record(3).Overrun_Count = 1;
    Object_Event_Write_Index = 10;
    Event_Ring_Overrun = 1;
    TUpperChannelRec& up = Upper_Channels[1];
    up.In_Use = 1;
    up.Protocol = TUpperProtocol::Iec;
    up.Event_Read_Index = 500;
  }
};

// A pass queues one event for each object with a positive Overrun_Count and lowers that count by
// one. From write index 10, the first pass puts object 2 into slot 11 and object 3 into 12, and
// the second puts object 2 into 13. The third finds nothing left, and only then is
// Event_Ring_Overrun cleared.
TEST_F(DeferredEventsTest, EachMinuteQueuesOneDeferredEventPerObject) {
  Supervise();
  {
    const ImageLock lock = Lock_Image();
    EXPECT_EQ(Object_Event_Write_Index, 12);
    EXPECT_EQ(Object_Event_Ring[11], 2);
    EXPECT_EQ(Object_Event_Ring[12], 3);
    EXPECT_EQ(Object_At(2).Overrun_Count, 1);
    EXPECT_EQ(Object_At(3).Overrun_Count, 0);
    EXPECT_EQ(Event_Ring_Overrun, 1);
  }
  Supervise();
  Supervise();
  const ImageLock lock = Lock_Image();
  EXPECT_EQ(Object_Event_Write_Index, 13);
  EXPECT_EQ(Object_Event_Ring[13], 2);
  EXPECT_EQ(Object_At(2).Overrun_Count, 0);
  EXPECT_EQ(Event_Ring_Overrun, 0);  // the pass that found nothing clears it
}

// A single overrun IEC reader holds back the whole pass: write index, counts and flag stay as
// SetUp left them.
TEST_F(DeferredEventsTest, NothingIsQueuedWhileAnIecReaderIsOverrun) {
  {
    const ImageLock lock = Lock_Image();
    Upper_Channels[1].Event_Overrun = 1;
  }
  Supervise();
  const ImageLock lock = Lock_Image();
  EXPECT_EQ(Object_Event_Write_Index, 10);
  EXPECT_EQ(Object_At(2).Overrun_Count, 2);
  EXPECT_EQ(Event_Ring_Overrun, 1);
}

// The writer must not step onto a reader's position. Slot 11 is free and takes object 2; the next
// one, 12, is where channel 1 reads, so the pass ends there and object 3 keeps its count of 1.
TEST_F(DeferredEventsTest, AReaderAtTheNextPositionStopsThePassAndIsMarked) {
  {
    const ImageLock lock = Lock_Image();
    Upper_Channels[1].Event_Read_Index = 12;
  }
  Supervise();
  const ImageLock lock = Lock_Image();
  EXPECT_EQ(Object_Event_Write_Index, 11);  // object 2 queued, object 3 waits for the next minute
  EXPECT_EQ(Object_At(3).Overrun_Count, 1);
  EXPECT_EQ(Upper_Channels[1].Event_Overrun, 1);
  EXPECT_EQ(Event_Ring_Overrun, 1);
}

// A channel thread raises the flag while the supervision looks at it.
TEST_F(DeferredEventsTest, FlagRaisedByAThreadIsReadUnderTheImageLock) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) {
      const ImageLock lock = Lock_Image();
      Event_Ring_Overrun = 1;
    }
  });
  // No object has more than two deferred events, so from the third pass on there is nothing to
  // queue and the flag is due to be cleared while the writer keeps raising it.
  for (int i = 0; i < 200; ++i) Supervise();
  stop = true;
  writer.join();
  EXPECT_FALSE(Logged("Automatic Shutdown"));
}

TEST_F(SupervisionTest, EditWindowsAreHiddenAfterAnHourWithoutUse) {
  Start(Recording_Services());
  const int hidden = view_.hidden;
  // Sixty idle passes are still allowed; the 61st hides the windows once and sets the idle count
  // back to 0.
  for (int minute = 1; minute <= 60; ++minute) Supervise();
  EXPECT_EQ(view_.hidden, hidden);
  Supervise();
  EXPECT_EQ(view_.hidden, hidden + 1);
  EXPECT_EQ(program_->Operator_Idle_Minutes, 0);
}

}  // namespace
}  // namespace conc
