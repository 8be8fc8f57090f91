// GPRS channels end to end through the real registration socket: a
// scripted modem on loopback calls the concentrator's GPRS port, registers
// with its identifier, is bound to its channel, and from then on carries
// the frames of the scripted IEC 101 station behind it while the channel's
// IEC master thread polls through the socket.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "concentrator/channels/gprs_transport.h"
#include "concentrator/upper_channels/gprs_socket.h"
#include "network_channel_fixture.h"
#include "scripted_iec101_slave.h"
#include "scripted_iec104_station.h"
#include "support/scripted_gprs_modem.h"

namespace conc {
namespace {

using namespace std::chrono_literals;

class GprsModemEndToEnd : public NetworkChannelTest {
 public:
  static constexpr int32_t Presence = 700;

  void SetUp() override {
    NetworkChannelTest::SetUp();
    // An answer may take 20 s, scaled 0.4 s of the test's time: far more
    // than a loaded machine keeps the scripted station and the server's
    // threads waiting, so that no exchange fails by load alone.
    Settings.gprs_timeout = 20;
    Gprs_Socket_Services s;
    s.Gui = &gui;
    server = std::make_shared<Gprs_Socket_Server>(std::move(s));
    Install_Gprs_Server(server);
    ASSERT_TRUE(server->Open(0, "127.0.0.1"));
    presence = Add(Status_Object(Presence));
    Build_Object_Index();
    // The main cycle's countdown of the link delay, its second scaled as
    // the thread's waits are.
    link_delay_countdown = std::jthread([this](std::stop_token st) {
      const auto second = std::chrono::milliseconds(static_cast<int>(1000 * Wait_Scale));
      while (!st.stop_requested()) {
        std::this_thread::sleep_for(second);
        if (count_link_delay)
          for (uint8_t c = 1; c <= 2; ++c) Channels[c].Link_Delay.Count_Down();
      }
    });
  }
  void TearDown() override {
    link_delay_countdown = {};
    threads.clear();
    station.reset();
    modem.reset();
    if (station_fd >= 0) ::close(station_fd);
    gui_thread->Stop();
    Install_Gprs_Server(nullptr);
    server.reset();
    NetworkChannelTest::TearDown();
  }

  // The modem calls in and registers; the station takes its socket once
  // the acknowledgement came.
  void Modem_Registers(std::string_view id, bool balanced) {
    modem = std::make_unique<testing_support::Scripted_Gprs_Modem>(server->Port());
    ASSERT_TRUE(modem->Connected());
    ASSERT_TRUE(modem->Register(id));
    ASSERT_EQ(modem->Read(1), std::vector<uint8_t>{'*'});
    testing_support::Slave_Config cfg;
    cfg.Common_Len = 1;
    cfg.Ioa_Len = 2;
    cfg.Balanced = balanced;
    station_fd = modem->Release_Fd();
    station = std::make_unique<testing_support::Scripted_Iec101_Slave>(station_fd, cfg);
    station->Set_Points(Station_Points());
    station->Start();
  }

  // Channel 1 an IEC 104 channel behind a modem known by its address
  // 127.0.0.7. An IEC 104 link reads whatever came in each pass and misses
  // nothing by a short wait; a long one would only hold its sends back.
  void Setup_Iec104_Modem_Channel() {
    Settings.gprs_timeout = 2;
    Setup_Channel(1, TChannelProtocol::Iec_Gprs_4, 0, 104);
    Channels[1].Phone = "127.0.0.7";
  }
  // The modem calls in from `from` (127.0.0.7, channel 1's), and once
  // acknowledged hands its connection to `station` (which closes it).
  void Modem104_Calls(testing_support::Scripted_Iec104_Station& station, const char* from = "127.0.0.7") {
    testing_support::Scripted_Gprs_Modem modem104(server->Port(), from);
    ASSERT_EQ(modem104.Read(1), std::vector<uint8_t>{'*'});
    station.Serve_Socket(modem104.Release_Fd());
  }

  // The main cycle's second tick of the server (which repairs its tables
  // after a modem's connection went), its second scaled down.
  std::jthread Main_Cycle() {
    return std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        gui.Post([this] { server->Second_Tick(); });
        std::this_thread::sleep_for(20ms);
      }
    });
  }

  std::shared_ptr<Gprs_Socket_Server> server;
  std::unique_ptr<testing_support::Scripted_Gprs_Modem> modem;
  std::unique_ptr<testing_support::Scripted_Iec101_Slave> station;
  int station_fd = -1;
  int32_t presence = 0;
  std::atomic<bool> count_link_delay{true};
  std::jthread link_delay_countdown;
};

struct Gprs_Case {
  const char* Name;
  TChannelProtocol Protocol;
  bool Balanced;
};

void PrintTo(const Gprs_Case& c, std::ostream* os) { *os << c.Name; }

class GprsModemChannel : public GprsModemEndToEnd, public ::testing::WithParamInterface<Gprs_Case> {};

TEST_P(GprsModemChannel, TheStationBehindARegisteredModemIsPolled) {
  Setup_Channel(1, GetParam().Protocol, 0, 101, 1, 2);
  Channels[1].Phone = "123456";
  Channels[1].Connected_Object = Presence;
  Start_Thread(1);
  // The thread waits for its modem, which calls in a little later.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(Gprs_Channel_Bound(1));
  Modem_Registers("123456", GetParam().Balanced);
  ASSERT_TRUE(Eventually([&] { return Gi_Done() && Valid(cnt); })) << Log_Text();
  EXPECT_TRUE(Gprs_Channel_Bound(1));
  // The presence object is a double point: on.
  EXPECT_DOUBLE_EQ(Value(presence), 2);
  EXPECT_DOUBLE_EQ(Value(flt), 12.5);
  EXPECT_DOUBLE_EQ(Value(cnt), 4711);
  station->Change_Point(202, 33.0);
  EXPECT_TRUE(Eventually([&] { return Value(flt) == 33.0; })) << Log_Text();
  EXPECT_TRUE(Log_Has("GPRS Socket registered #"));

  // The modem hangs up: the channel waits for the next call, its presence
  // object off, and the station is no longer polled.
  station.reset();
  ::close(station_fd);
  station_fd = -1;
  ASSERT_TRUE(Eventually([&] { return !Gprs_Channel_Bound(1); }));
  EXPECT_TRUE(Eventually([&] { return Value(presence) == 1; }));
  // The server says so after it has unbound the channel and set its
  // presence: the line comes a moment after what the test saw.
  EXPECT_TRUE(Eventually([&] { return Log_Has("GPRS Socket Disconnect 127.0.0.1"); }));
}

// A modem that has just registered takes its acknowledgement alone: the
// thread's first request waits until the channel's link delay has run out.
TEST_P(GprsModemChannel, TheFirstRequestWaitsForTheLinkDelay) {
  Setup_Channel(1, GetParam().Protocol, 0, 101, 1, 2);
  Channels[1].Phone = "123456";
  count_link_delay = false;
  Start_Thread(1);
  modem = std::make_unique<testing_support::Scripted_Gprs_Modem>(server->Port());
  ASSERT_TRUE(modem->Register("123456"));
  ASSERT_EQ(modem->Read(1), std::vector<uint8_t>{'*'});
  ASSERT_TRUE(Eventually([&] { return Gprs_Channel_Bound(1); }));
  EXPECT_EQ(Channels[1].Link_Delay.load(), Gprs_Link_Delay_Seconds);
  // Many times the scaled delay passes: nothing follows the acknowledgement.
  EXPECT_TRUE(modem->Read(1, 300ms).empty());
  count_link_delay = true;
  const std::vector<uint8_t> request = modem->Read(1);
  ASSERT_EQ(request.size(), 1u) << Log_Text();
  EXPECT_TRUE(request[0] == 0x10 || request[0] == 0x68) << int(request[0]);  // an FT1.2 frame starts
}

INSTANTIATE_TEST_SUITE_P(Table, GprsModemChannel,
                         ::testing::Values(Gprs_Case{"unbalanced_11", TChannelProtocol::Iec_Gprs, false},
                                           Gprs_Case{"balanced_12", TChannelProtocol::Iec_Gprs_B, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// An IEC 104 station behind a modem known by its address: bound as it
// connects, then started, interrogated and commanded through the socket.
TEST_F(GprsModemEndToEnd, AnIec104StationBehindAModemKnownByItsAddress) {
  testing_support::Scripted_Iec104_Station station104;
  station104.Set_Points(Station_Points());
  station104.Start();
  Setup_Iec104_Modem_Channel();
  Start_Thread(1);
  Modem104_Calls(station104);
  ASSERT_TRUE(Eventually([&] { return station104.Started() && Gi_Done() && Valid(flt_time); })) << Log_Text();
  EXPECT_DOUBLE_EQ(Value(flt), 12.5);
  TControllerRec& c = Channels[1].Controllers[1];
  c.Command_Address = 400;
  c.Command_Value = 1;
  c.Command_Qualifier = 0;
  c.Pending_Command = 33;
  Channels[1].Request = 1;
  EXPECT_TRUE(Eventually([&] { return c.Pending_Command.load() == Command_Done; })) << Log_Text();
  EXPECT_TRUE(Log_Has("GPRS Socket registered 127.0.0.7: "));
  threads.clear();
}

// Two stations (common addresses 1 and 2) behind one IEC 104 modem: when
// the modem's connection drops, both are declared failed and their
// objects marked, not only the one whose turn it was; when the modem
// calls again both come back with their values.
TEST_F(GprsModemEndToEnd, ALostModemConnectionFailsEveryStationBehindIt) {
  testing_support::Scripted_Iec104_Station station104;
  station104.Set_Points(Station_Points());
  station104.Add_Station(2, {{13, 202, 7.5, 0, {}}});
  station104.Start();
  Setup_Iec104_Modem_Channel();
  TChannelRec& ch = Channels[1];
  ch.Controller_Count = 2;
  ch.Controllers[2] = ch.Controllers[1];
  ch.Controllers[2].Number = 2;
  ch.Controllers[2].ASDU_Addr = 2;
  ch.Controllers[2].Status_Point = 30;
  ch.Controllers[2].Status_Object = Controller_Status + 10;
  Add(Status_Object(Controller_Status + 10));
  const int32_t second_flt = Add(Data(50, TObjectType::AI, 202, 2));
  Build_Object_Index();
  std::jthread main_cycle = Main_Cycle();
  Start_Thread(1);
  Modem104_Calls(station104);
  ASSERT_TRUE(Eventually([&] { return station104.Started() && Valid(flt) && Valid(second_flt); })) << Log_Text();
  EXPECT_DOUBLE_EQ(Value(second_flt), 7.5);
  station104.Close_Connection();
  const auto marked = [&](int32_t object) { return (Quality(object) & Quality_Not_Topical) != 0; };
  EXPECT_TRUE(Eventually([&] {
    return ch.Controllers[1].State.load() == State_Failed && ch.Controllers[2].State.load() == State_Failed;
  })) << Log_Text();
  EXPECT_TRUE(Eventually([&] { return marked(flt) && marked(second_flt); }));
  EXPECT_TRUE(Eventually([&] { return Log_Has("Station lost: controller 2"); })) << Log_Text();

  // The modem's next connection is a new one: started, interrogated, and
  // both stations back with their values.
  station104.Change_Point(202, 99.0);
  station104.Change_Station_Point(2, 202, 77.0);
  Modem104_Calls(station104);
  EXPECT_TRUE(Eventually([&] { return Value(flt) == 99.0 && Value(second_flt) == 77.0; })) << Log_Text();
  EXPECT_FALSE(marked(second_flt));
  EXPECT_EQ(ch.Controllers[1].State.load(), State_In_Contact);
  EXPECT_EQ(ch.Controllers[2].State.load(), State_In_Contact);
  EXPECT_TRUE(Eventually([&] { return Log_Has("Station back: controller 2"); })) << Log_Text();
  const std::string log = Log_Text();
  for (const char* line : {"Station lost: controller 1", "Station lost: controller 2"}) {
    const size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << line;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << line << " twice:\n" << log;
  }
  threads.clear();
}

// Two IEC 104 channels behind modems of their own, one redundancy group:
// the first works, the second waits with its link standing but not
// started. When the working modem's connection is lost and its station is
// declared failed, the waiting member takes the work over: its link
// starts and its station's values come in; the failed one waits from then
// on, and is not started when its modem calls again.
TEST_F(GprsModemEndToEnd, AFailedMemberOfARedundancyGroupHandsItsWorkToThePartner) {
  testing_support::Scripted_Iec104_Station station104;
  station104.Set_Points(Station_Points());
  station104.Start();
  testing_support::Scripted_Iec104_Station partner;
  partner.Set_Points(Station_Points());
  partner.Start();
  Setup_Iec104_Modem_Channel();
  Setup_Channel(2, TChannelProtocol::Iec_Gprs_4, 0, 104);
  Channels[2].Phone = "127.0.0.8";
  Channels[1].Partner = Channels[2].Partner = 1;  // as the loader groups them
  Channels[2].Standby = 1;
  std::jthread main_cycle = Main_Cycle();
  // Both modems are there before the threads run: a member whose modem
  // has not called yet is a failed one, and would hand its work over
  // before the test begins.
  Modem104_Calls(station104);
  Modem104_Calls(partner, "127.0.0.8");
  ASSERT_TRUE(Eventually([&] { return Gprs_Channel_Bound(1) && Gprs_Channel_Bound(2); }));
  Start_Thread(1);
  ASSERT_TRUE(Eventually([&] { return station104.Started() && Gi_Done() && Valid(flt); })) << Log_Text();
  Start_Thread(2);
  ASSERT_TRUE(Eventually([&] { return partner.Connected(); }));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(partner.Started()) << "a waiting member starts no data transfer";

  station104.Close_Connection();
  ASSERT_TRUE(Eventually([&] { return Log_Has("Work handed from channel "); })) << Log_Text();
  EXPECT_EQ(Channels[1].Standby.load(), 1);
  EXPECT_EQ(Channels[2].Standby.load(), 0);
  ASSERT_TRUE(Eventually([&] { return partner.Started(); })) << Log_Text();
  partner.Change_Point(202, 77.0);
  EXPECT_TRUE(Eventually([&] { return Value(flt) == 77.0; })) << Log_Text();

  // The failed member's modem calls again: its link stands, unstarted.
  const int connections = station104.Connections();
  Modem104_Calls(station104);
  ASSERT_TRUE(Eventually([&] { return station104.Connections() > connections && Gprs_Channel_Bound(1); }));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(station104.Started());
  EXPECT_EQ(Channels[2].Standby.load(), 0);
  threads.clear();
}

// The program stops while the station's last I-frames are stored but not
// acknowledged yet (fewer than w, t2 still running): the stopping thread
// leaves their acknowledgement, which the shutdown sends through the
// modem once the thread has ended; the modem's connection stays the
// server's to close. The station does not send those events again to the
// next run.
TEST_F(GprsModemEndToEnd, AStopAcknowledgesEveryIFrameStoredThroughTheModem) {
  testing_support::Scripted_Iec104_Station station104;
  station104.Set_Points(Station_Points());
  station104.Start();
  Setup_Iec104_Modem_Channel();
  Start_Thread(1);
  Modem104_Calls(station104);
  ASSERT_TRUE(Eventually([&] { return station104.Started() && Gi_Done() && Valid(flt); })) << Log_Text();
  station104.Change_Point(202, 42.0);
  ASSERT_TRUE(Eventually([&] { return Value(flt) == 42.0; }));
  const uint16_t sent = station104.Send_Sequence();
  ASSERT_NE(station104.Master_Acknowledged(), sent) << "acknowledged already before the stop";
  threads.clear();
  gui.Post([] { Gprs_Send_Final_Frames(); });
  EXPECT_TRUE(Eventually([&] { return station104.Master_Acknowledged() == sent; })) << Log_Text();
  const auto apdus = station104.Received_Apdus();
  ASSERT_FALSE(apdus.empty());
  EXPECT_EQ(apdus.back(), (std::vector<uint8_t>{0x68, 0x04, 0x01, 0x00, static_cast<uint8_t>(sent << 1),
                                                static_cast<uint8_t>(sent >> 7)}));
  EXPECT_TRUE(station104.Connected());
}

// Modems of one channel call in again and again, taking the channel over
// from the connection before or after a hang-up, while the channel's thread
// polls and the main cycle's repair runs: after each call the new modem's
// station is the one polled.
TEST_F(GprsModemEndToEnd, ModemsComingAndGoingWhileTheThreadPolls) {
  Setup_Channel(1, TChannelProtocol::Iec_Gprs, 0, 101, 1, 2);
  Channels[1].Phone = "123456";
  Channels[1].Connected_Object = Presence;
  Start_Thread(1);
  std::jthread main_cycle = Main_Cycle();
  for (int call = 0; call < 4; ++call) {
    SCOPED_TRACE(call);
    std::unique_ptr<testing_support::Scripted_Iec101_Slave> old_station = std::move(station);
    const int old_fd = std::exchange(station_fd, -1);
    if (call % 2 == 1) {
      // A hang-up first: the channel waits for the next call.
      old_station.reset();
      ::close(old_fd);
      ASSERT_TRUE(Eventually([&] { return !Gprs_Channel_Bound(1); }));
    }
    Modem_Registers("123456", false);
    // Far apart, so that no dead band holds a change back.
    const double value = call % 2 == 0 ? 100.0 + call : 900.0 + call;
    station->Change_Point(202, value);
    EXPECT_TRUE(Eventually([&] { return Value(flt) == value; })) << Log_Text();
    if (old_station) {
      old_station.reset();
      ::close(old_fd);
    }
  }
  main_cycle.request_stop();
  main_cycle.join();
  EXPECT_TRUE(Log_Has("GPRS Socket close by program: "));
  EXPECT_DOUBLE_EQ(Value(presence), 2);
}

// A channel thread that drops its modem closes only its own: after its
// modem hung up, the record it had may carry another channel's modem.
TEST_F(GprsModemEndToEnd, AThreadClosesOnlyItsOwnModem) {
  Setup_Channel(1, TChannelProtocol::Iec_Gprs, 0, 101, 1, 2);
  Setup_Channel(2, TChannelProtocol::Iec_Gprs, 0, 101, 1, 2);
  Channels[1].Phone = "111111";
  Channels[2].Phone = "222222";
  Gprs_Transport one(Idle_Thread(1));
  testing_support::Scripted_Gprs_Modem first(server->Port());
  ASSERT_TRUE(first.Register("111111"));
  ASSERT_EQ(first.Read(1), std::vector<uint8_t>{'*'});
  // The acknowledgement goes out just before the binding is published: a
  // hang-up before it would be seen as unbound before the record is free.
  ASSERT_TRUE(Eventually([&] { return Gprs_Channel_Bound(1); }));
  first.Hang_Up();
  ASSERT_TRUE(Eventually([&] { return !Gprs_Channel_Bound(1); }));
  testing_support::Scripted_Gprs_Modem second(server->Port());
  ASSERT_TRUE(second.Register("222222"));
  ASSERT_EQ(second.Read(1), std::vector<uint8_t>{'*'});
  // The acknowledgement goes out just before the binding is published.
  ASSERT_TRUE(Eventually([&] { return Gprs_Link_Slot(2) >= 0; }));
  ASSERT_EQ(Gprs_Link_Slot(2), GPRS_Channel_Map[1].Client_Slot.load());  // the record channel 1 had
  one.Gprs_Disconnect();
  EXPECT_FALSE(second.Closed_By_Server(200ms));
  EXPECT_TRUE(Gprs_Channel_Bound(2));
  // Its own modem it does close.
  testing_support::Scripted_Gprs_Modem third(server->Port());
  ASSERT_TRUE(third.Register("111111"));
  ASSERT_EQ(third.Read(1), std::vector<uint8_t>{'*'});
  ASSERT_TRUE(Eventually([&] { return Gprs_Link_Slot(1) >= 0; }));
  one.Gprs_Disconnect();
  EXPECT_TRUE(third.Closed_By_Server());
  EXPECT_TRUE(Eventually([&] { return !Gprs_Channel_Bound(1); }));
}

}  // namespace
}  // namespace conc
