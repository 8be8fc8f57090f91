#include "app/program_wiring.h"
#include "program_fixture.h"
#include "support/eventually.h"

#include "app/program_wiring.h"
#include "support/eventually.h"
#include "support/gui_thread.h"
#include "support/loopback_tcp.h"

namespace conc {
namespace {

using ThreadSetTest = ProgramTest;

struct ProtocolCase {
  TChannelProtocol protocol;
  bool thread;
  TThreadKind kind;
};

TEST_F(ThreadSetTest, ProtocolChoosesTheThreadClass) {
  const ProtocolCase cases[] = {
      {TChannelProtocol::Iec, true, TThreadKind::Iec_Acq},         {TChannelProtocol::Iec_Bal_D, true, TThreadKind::Iec_Acq},
      {TChannelProtocol::Iec_Tcp_Ip, true, TThreadKind::Iec_Acq},  {TChannelProtocol::Iec_Gprs_4, true, TThreadKind::Iec_Acq},
      {TChannelProtocol::Meter_62056_21, true, TThreadKind::Meter_Acq}, {TChannelProtocol::Sarvo, true, TThreadKind::Svx_Acq},
      {TChannelProtocol::Iec_Cour, true, TThreadKind::Cour_Acq},   {TChannelProtocol::Dnp, true, TThreadKind::Dnp_Acq},
      {TChannelProtocol::Modbus_Tcp, true, TThreadKind::Modb_Acq}, {TChannelProtocol::Opc, true, TThreadKind::Opc_Acq},
      {TChannelProtocol::None, false, TThreadKind::Iec_Acq},
  };
  int c = 0;
  for (const auto& k : cases) {
    ++c;
    Channels[static_cast<size_t>(c)] = Iec_Channel(static_cast<uint8_t>(c), static_cast<uint16_t>(c));
    Channels[static_cast<size_t>(c)].Protocol = k.protocol;
  }
  TThreadSet set(Fake_Thread_Factory(threads_log_));
  set.CreateCommThreads(false);
  c = 0;
  for (const auto& k : cases) {
    ++c;
    SCOPED_TRACE(c);
    EXPECT_EQ(Channels[static_cast<size_t>(c)].In_Use, 1);  // protocol 0 with a controller stays in use
    EXPECT_EQ(set.Channel_Slots(k.kind)[static_cast<size_t>(c)].Running(), k.thread);
  }
  EXPECT_EQ(threads_log_.created.size(), 10u);
}

struct Meter_Line_Case {
  const char* Name;
  TChannelProtocol Protocol;
  const char* Phone1;
  const char* Phone2;
  size_t Threads;
  bool Modem;
};
class MeterThreadSet : public ProgramTest, public testing::WithParamInterface<Meter_Line_Case> {};
// Dial-up meters share their port's modem thread, which dials them; TCP
// meters whose address and port look alike are separate stations.
TEST_P(MeterThreadSet, SharesOnlyADialUpPort) {
  const auto& c = GetParam();
  for (uint8_t n : {1, 2}) {
    Channels[n] = Iec_Channel(n, 2000);
    Channels[n].Protocol = c.Protocol;
  }
  Channels[1].Phone = c.Phone1;
  Channels[2].Phone = c.Phone2;
  TThreadSet set(Fake_Thread_Factory(threads_log_));
  set.CreateCommThreads(false);
  ASSERT_EQ(threads_log_.created.size(), c.Threads);
  for (const auto& m : threads_log_.modem) EXPECT_EQ(m.second, c.Modem);
}
INSTANTIATE_TEST_SUITE_P(, MeterThreadSet,
                         testing::Values(Meter_Line_Case{"dial_up", TChannelProtocol::Meter_62056_21, "5551", "5552", 1, true},
                                         Meter_Line_Case{"direct", TChannelProtocol::Meter_62056_21, "", "", 2, false},
                                         Meter_Line_Case{"tcp", TChannelProtocol::Meter_62056_21_T, "10.0.0.1",
                                                         "10.0.0.2", 2, false}),
                         [](const auto& i) { return std::string(i.param.Name); });

TEST_F(ThreadSetTest, ChannelsWithoutControllersInUseAreTakenOutOfUse) {
  Channels[1] = Iec_Channel(1, 1);
  Channels[1].Controllers[1].In_Use = 0;
  Channels[2] = Iec_Channel(2, 2);
  Channels[2].Controller_Count = 0;
  Channels[3] = Iec_Channel(3, 3);
  Channels[3].Protocol = TChannelProtocol::None;
  Channels[3].Controllers[1].In_Use = 0;
  TThreadSet set(Fake_Thread_Factory(threads_log_));
  set.CreateCommThreads(false);
  for (int c = 1; c <= 3; ++c) EXPECT_EQ(Channels[static_cast<size_t>(c)].In_Use, 0) << c;
  EXPECT_TRUE(threads_log_.created.empty());
}

TEST_F(ThreadSetTest, DialUpChannelsOnOnePortShareTheLastOnesThread) {
  Channels[1] = Iec_Channel(1, 5);
  Channels[1].Phone = "5551";
  Channels[2] = Iec_Channel(2, 5);
  Channels[2].Phone = "5552";
  TThreadSet set(Fake_Thread_Factory(threads_log_));
  set.CreateCommThreads(false);
  EXPECT_EQ(Channels[1].In_Use, 0);
  EXPECT_EQ(Channels[1].Modem_Channel, 1);
  EXPECT_EQ(Channels[2].Modem_Channel, 1);
  ASSERT_EQ(threads_log_.created.size(), 1u);
  EXPECT_EQ(threads_log_.created[0].second, 2);
  EXPECT_TRUE(threads_log_.modem[0].second);
}

TEST_F(ThreadSetTest, MissingThreadClassCreatesNothingAndSaysSo) {
  Channels[1] = Iec_Channel(1, 1);
  Channels[1].Protocol = TChannelProtocol::Dnp;
  threads_log_.missing = {TThreadKind::Dnp_Acq};
  Settings.data_path = dir_.path().string() + "/";
  TThreadSet set(Fake_Thread_Factory(threads_log_));
  set.CreateCommThreads(false);
  EXPECT_FALSE(set.Dnp_Acq_Threads[1].Running());
  EXPECT_FALSE(set.Any_Running());
  EXPECT_TRUE(Logged("No thread class in this build: comm_DNP_acq, channel 1 is not served"));
}

TEST_F(ThreadSetTest, AllThreadsRunningWaitsForEveryThreadThisBuildCanStart) {
  Channels[1] = Iec_Channel(1, 1);
  Channels[2] = Iec_Channel(2, 2);
  Channels[2].Protocol = TChannelProtocol::None;  // a protocol without a thread does not count
  Channels[3] = Iec_Channel(3, 3);
  Channels[3].Protocol = TChannelProtocol::Dnp;  // a class this build lacks: not waited for
  threads_log_.missing = {TThreadKind::Dnp_Acq};
  for (const auto& [u, protocol] : {std::pair{1, TUpperProtocol::Iec}, std::pair{2, TUpperProtocol::Sarvo}}) {
    Upper_Channels[static_cast<size_t>(u)].In_Use = 1;
    Upper_Channels[static_cast<size_t>(u)].Protocol = protocol;
  }
  TThreadSet set(Fake_Thread_Factory(threads_log_));
  EXPECT_FALSE(set.All_Threads_Running());  // nothing created yet
  set.CreateCommThreads(false);
  EXPECT_TRUE(set.All_Threads_Running());

  // One retransmission thread ends: the set no longer runs whole.
  set.Svx_Retr_Threads[2].Thread->Terminate();
  ASSERT_TRUE(testing_support::Eventually([&] { return set.Svx_Retr_Threads[2].Thread->Finished(); }));
  EXPECT_FALSE(set.All_Threads_Running());

  set.Terminate_All_Threads(false);
  set.Join_All();
  EXPECT_FALSE(set.All_Threads_Running());
  set.CreateCommThreads(false);
  EXPECT_TRUE(set.All_Threads_Running());
}

// The orderly stop: acquisition is asked to end first, so that nothing new
// is queued for the control centres; only then are the IEC upper channels
// asked to deliver what is queued and end by themselves. The Sarvo slave,
// whose master reads rings that are saved with the events file, ends as
// any thread.
TEST_F(ThreadSetTest, TheOrderlyStopEndsAcquisitionBeforeTheUpperChannelsDeliver) {
  Channels[1] = Iec_Channel(1, 1);
  for (const auto& [u, protocol] : {std::pair{1, TUpperProtocol::Iec_Tcp_Ip}, std::pair{2, TUpperProtocol::Sarvo}}) {
    Upper_Channels[static_cast<size_t>(u)].In_Use = 1;
    Upper_Channels[static_cast<size_t>(u)].Protocol = protocol;
  }
  TThreadSet set(Fake_Thread_Factory(threads_log_));
  set.CreateCommThreads(false);
  set.Terminate_Acquisition(false);
  ASSERT_TRUE(testing_support::Eventually([&] { return !set.Any_Acquisition_Running(); }));
  EXPECT_TRUE(set.Any_Running()) << "the upper channels run on";
  EXPECT_EQ(threads_log_.Stops(), std::vector<std::string>{"terminate comm_IEC_acq 1"});
  set.Deliver_And_Terminate_Upper(std::chrono::steady_clock::now() + std::chrono::seconds(25));
  ASSERT_TRUE(testing_support::Eventually([&] { return !set.Any_Running(); }));
  EXPECT_EQ(threads_log_.Stops(), (std::vector<std::string>{"terminate comm_IEC_acq 1", "terminate comm_Svx_retr 2",
                                                            "deliver comm_IEC_retr 1"}));
  set.Join_All();
}

// The program's factory has the Courier master: such a channel is polled
// instead of being logged as missing.
TEST_F(ThreadSetTest, TheProgramBuildsACourierMasterForACourierChannel) {
  Channels[1] = Iec_Channel(1, 101);  // a port number that opens nothing
  Channels[1].Protocol = TChannelProtocol::Iec_Cour;
  Settings.data_path = dir_.path().string() + "/";
  platform::Queued_Gui_Invoker gui;
  TThreadSet set(Real_Thread_Factory(gui));
  set.CreateCommThreads(false);
  EXPECT_TRUE(set.Cour_Acq_Threads[1].Running());
  EXPECT_FALSE(Logged("No thread class in this build: comm_COUR_acq"));
  set.Terminate_All_Threads(false);
  set.Join_All();
  gui.Run_Pending();
}

// A meter channel gets its readout thread instead of a line saying the
// class is missing.
TEST_F(ThreadSetTest, TheProgramBuildsAMeterThreadForAMeterChannel) {
  Channels[1] = Iec_Channel(1, 101);  // a port number that opens nothing
  Channels[1].Protocol = TChannelProtocol::Meter_62056_21;
  Channels[1].Baud_Index = 8;
  Settings.data_path = dir_.path().string() + "/";
  platform::Queued_Gui_Invoker gui;
  TThreadSet set(Real_Thread_Factory(gui));
  set.CreateCommThreads(false);
  EXPECT_TRUE(set.Meter_Acq_Threads[1].Running());
  EXPECT_FALSE(Logged("No thread class in this build: comm_Meter_acq"));
  set.Terminate_All_Threads(false);
  set.Join_All();
  gui.Run_Pending();
}

// An OPC channel gets its thread, which finds no OPC DA in this build,
// says so once and ends; the supervision does not start it again.
TEST_F(ThreadSetTest, TheProgramBuildsAnOpcThreadThatReportsTheServerUnreachable) {
  Channels[1] = Iec_Channel(1, 1);
  Channels[1].Protocol = TChannelProtocol::Opc;
  Channels[1].Comment = "Plant.Server.1";
  Settings.data_path = dir_.path().string() + "/";
  platform::Queued_Gui_Invoker gui;
  TThreadSet set(Real_Thread_Factory(gui));
  set.CreateCommThreads(false);
  ASSERT_TRUE(testing_support::Eventually([&] { return !set.Opc_Acq_Threads[1].Running(); }));
  EXPECT_FALSE(Logged("No thread class in this build: comm_OPC_acq"));
  EXPECT_TRUE(Logged("OPC server Plant.Server.1 not connected: OPC DA needs Windows COM/DCOM; not available in "
                     "this build; channel 1 (Plant.Server.1)"));
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_Failed);
  set.Terminate_All_Threads(false);
  set.Join_All();
  gui.Run_Pending();
}

// The program's factory has the board and dial-out threads: their lines
// are served instead of being logged as missing.
TEST_F(ThreadSetTest, TheProgramBuildsTheBoardAndDialOutThreads) {
  for (int b : {1, 2}) {
    Board_Ports[static_cast<size_t>(b)].Port = 101;  // a port number that opens nothing
    Board_Ports[static_cast<size_t>(b)].In_Use = 1;
  }
  Dial_Out_Port.Port = 101;
  Dial_Out_Port.In_Use = 1;
  Settings.data_path = dir_.path().string() + "/";
  platform::Queued_Gui_Invoker gui;
  TThreadSet set(Real_Thread_Factory(gui));
  set.CreateCommThreads(true);
  EXPECT_TRUE(set.Mimic_Board_Thread.Running());
  EXPECT_TRUE(set.Num_Board_Thread.Running());
  EXPECT_TRUE(set.Dial_Out_Thread.Running());
  EXPECT_FALSE(Logged("No thread class in this build"));
  set.Terminate_All_Threads(true);
  set.Join_All();
  gui.Run_Pending();
}

TEST_F(ThreadSetTest, OwnerJoinsEveryThreadBeforeTheTablesAreReloaded) {
  table_channels[1] = Iec_Channel(1, 1);
  table_channels[2] = Iec_Channel(2, 2);
  auto services = Recording_Services();
  auto load = services.Load_Configuration_Tables;
  int joined_at_reload = -1;
  services.Load_Configuration_Tables = [&] {
    joined_at_reload = threads_log_.joined;
    load();
  };
  Start(std::move(services));
  ASSERT_EQ(threads_log_.created.size(), 2u);
  program_->Activate_Changes();
  Wait_Threads_Ended();
  Tick();
  EXPECT_EQ(joined_at_reload, 2);  // both threads joined, none running, before the reload
  EXPECT_EQ(threads_log_.created.size(), 4u);
}

TEST_F(ThreadSetTest, ThreadThatDoesNotStopLeadsToShutdownAfter60Ticks) {
  table_channels[1] = Iec_Channel(1, 1);
  Start(Recording_Services());
  threads_log_.hang = true;
  program_->Activate_Changes();
  Tick(60);
  EXPECT_FALSE(view_.restart_visible);
  EXPECT_EQ(calls["Load_Configuration_Tables"], 1);  // nothing reloaded under a running thread
  Tick();
  EXPECT_TRUE(Logged("Threads does not stop!"));
  EXPECT_TRUE(view_.restart_visible);
  threads_log_.hang = false;
}

TEST_F(ThreadSetTest, ClosingStopsAndJoinsEveryThreadBeforeWritingBack) {
  table_channels[1] = Iec_Channel(1, 1);
  auto services = Recording_Services();
  int joined_at_write_back = -1;
  services.Write_Back_Objects = [&] { joined_at_write_back = threads_log_.joined; };
  Start(std::move(services));
  program_->FormClose();
  program_->FormDestroy();
  EXPECT_TRUE(Logged("Normal Shutdown"));
  EXPECT_EQ(joined_at_write_back, 1);
  EXPECT_FALSE(program_->Threads().Iec_Acq_Threads[1].Thread);
}

}  // namespace
}  // namespace conc

namespace conc {
namespace {

TEST_F(ThreadSetTest, SupervisionRecreatesAnEndedIecThreadOnlyAfter26FailedConnects) {
  table_channels[1] = Iec_Channel(1, 3);
  Start(Recording_Services());
  TThreadSlot& slot = program_->Threads().Iec_Acq_Threads[1];
  slot.Thread->Terminate();  // the thread gave up on its connection
  Wait_Threads_Ended();
  ASSERT_FALSE(slot.Running());
  TChannelRec& ch = Channels[1];
  ch.Recreate_Request = 1;
  ch.Connect_Attempts = 25;
  Supervise();
  EXPECT_TRUE(Logged("IEC master thread of channel 1 to be created anew after its connections failed"));
  EXPECT_FALSE(slot.Running());
  EXPECT_EQ(ch.Recreate_Request, 1);
  ch.Connect_Attempts = 26;
  Supervise();
  EXPECT_TRUE(slot.Running());
  EXPECT_EQ(ch.Recreate_Request, 0);
  EXPECT_EQ(ch.Connect_Attempts, 0);
  EXPECT_EQ(threads_log_.created.size(), 2u);
}

}  // namespace
}  // namespace conc

namespace conc {
namespace {

// The real IEC thread of a channel whose station refuses every connect:
// it counts its attempts to the limit and ends, asking for its recreation,
// and the supervision creates it anew.
TEST_F(ThreadSetTest, AnIecThreadThatGaveUpConnectingIsCreatedAgainByTheSupervision) {
  uint16_t port = 0;
  {
    testing_support::LoopbackListener closed_again;
    port = closed_again.Port();
  }
  TChannelRec ch = Iec_Channel(1, port);
  ch.Protocol = TChannelProtocol::Iec_Tcp_Ip;
  ch.Phone = "127.0.0.1";
  ch.Controllers[1].Prot_Ver = 104;
  ch.Controllers[1].Link_Addr_Len = 1;
  ch.Controllers[1].Link_Addr = 1;
  table_channels[1] = ch;
  Write_Conf("delay_before_restoration_104 = 0\n");
  platform::Queued_Gui_Invoker gui;
  testing_support::GuiThread gui_thread(gui);
  Make_Program(Recording_Services(), Real_Thread_Factory(gui));
  program_->FormCreate();
  Tick();
  TThreadSlot& slot = program_->Threads().Iec_Acq_Threads[1];
  ASSERT_TRUE(slot.Running());
  EXPECT_TRUE(testing_support::Eventually([&] { return !slot.Running(); }, std::chrono::seconds(30)));
  EXPECT_EQ(Channels[1].Recreate_Request.load(), 1);
  EXPECT_EQ(Channels[1].Connect_Attempts.load(), 26);
  Supervise();
  EXPECT_TRUE(slot.Running());
  EXPECT_EQ(Channels[1].Recreate_Request.load(), 0);
  EXPECT_LT(Channels[1].Connect_Attempts.load(), 26);
  program_.reset();  // its threads call into `gui`
}

}  // namespace
}  // namespace conc

#include "concentrator/config/config_tables.h"
#include "support/config_tables_fixture.h"
#include "tools/make_config/config_description.h"

namespace conc {
namespace {

// A dial-up station's channel as the tables give it: a number with
// separators before its digits is dialled by its port's modem thread, a
// number that gives nothing to dial leaves the channel without a thread,
// and only a blank number makes the channel a direct line, polled without
// a modem.
struct Loaded_Phone_Case {
  const char* Name;
  const char* Phone;
  size_t Threads;
  bool Modem;
};
class LoadedPhoneThreadSet : public ProgramTest, public testing::WithParamInterface<Loaded_Phone_Case> {};

TEST_P(LoadedPhoneThreadSet, IsDialledOrRefusedButNeverADirectLine) {
  using namespace testing_support;
  const Loaded_Phone_Case& c = GetParam();
  const std::string tables =
      Table_Section("Ylem_kanal", Ylem_Kanal_Columns, {}) +
      Table_Section("Kanal", Kanal_Columns,
                    {{{"KANAL", "1"}, {"PROTOKOLL", "iec"}, {"TOOS_J_E", "J"}, {"PORT", "3"}, {"TELEFONI_NR", c.Phone}}}) +
      Table_Section("Kontr", Kontr_Columns, {{{"KONTR", "1"}, {"KANAL", "1"}, {"TOOS_J_E", "J"}, {"LINK_AADR", "1"}}}) +
      Table_Section("Objektid", Objektid_Columns, {});
  std::string error;
  ASSERT_TRUE(tools::Write_Configuration(tables, Configuration_Folder(), &error)) << error;
  ASSERT_TRUE(Load_Configuration_Tables());
  TThreadSet set(Fake_Thread_Factory(threads_log_));
  set.CreateCommThreads(false);
  ASSERT_EQ(threads_log_.created.size(), c.Threads);
  for (const auto& m : threads_log_.modem) EXPECT_EQ(m.second, c.Modem);
}

INSTANTIATE_TEST_SUITE_P(, LoadedPhoneThreadSet,
                         testing::Values(Loaded_Phone_Case{"letters", "abc", 0, false},
                                         Loaded_Phone_Case{"dial_mark_alone", "*", 0, false},
                                         Loaded_Phone_Case{"separator_before_the_digits", "(5) 555-1234", 1, true},
                                         Loaded_Phone_Case{"blank", "", 1, false}),
                         [](const auto& i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace conc
