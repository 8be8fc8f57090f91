// IEC master threads on network channels, end to end: the IEC 104 client
// against the scripted IEC 104 station, IEC 101 frames over TCP against
// the scripted IEC 101 station on an accepted socket, and IEC 101 and 104
// behind GPRS modems through a test's GPRS server. What the master sent is
// read back with tshark's dissectors.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "concentrator/config/config_tables.h"
#include "network_channel_fixture.h"
#include "platform/paradox_table.h"
#include "scripted_iec101_slave.h"
#include "scripted_iec104_station.h"
#include "support/config_tables_fixture.h"
#include "support/loopback_tcp.h"
#include "support/test_gprs_server.h"
#include "support/tshark.h"

namespace conc {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using testing_support::Tshark_Apdu;

// tshark's utype values.
constexpr int Startdt_Act = 0x01, Stopdt_Act = 0x04, Testfr_Act = 0x10;

// Hands a double command ON for the command object to the channel, as the
// control window does: the data fields first, the flags last.
const TControllerRec& Command_Double_Point_On(uint8_t channel = 1) {
  TControllerRec& c = Channels[channel].Controllers[1];
  c.Command_Address = 400;
  c.Command_Value = 1;
  c.Command_Qualifier = 0;
  c.Pending_Command = 33;
  Channels[channel].Request = 1;
  return c;
}

// --------------------------------------------------------------- IEC 104

class Iec104ChannelTest : public NetworkChannelTest {
 public:
  void SetUp() override {
    NetworkChannelTest::SetUp();
    Settings.log_level = 2;
    TIec104Timers& t = Settings.Timer_Sets_104[1];
    t.max_message_count_difference_104 = 8;
    t.max_time_before_104_s_format_answer = 10;
    t.test_message_period_104 = 20;
    t.test_answer_timeout_104 = 15;
    station.Set_Points(Station_Points());
    station.Start();
    Setup_Channel(1, TChannelProtocol::Iec_Tcp_Ip, station.Port(), 104);
    // The link's t3 runs on the clock the tests advance.
    platform::Install_Clock(&clock);
  }
  void TearDown() override {
    NetworkChannelTest::TearDown();
    platform::Install_Clock(nullptr);
  }

  platform::FakeClock clock;
  testing_support::Scripted_Iec104_Station station;
};

TEST_F(Iec104ChannelTest, PollsTheStationEndToEndAndTsharkReadsWhatWasSent) {
  testing_support::LoopbackListener server;
  Install_Server_Link(Server_Link_1, std::make_shared<testing_support::TcpServerLink>(server.Port()));
  ASSERT_TRUE(server.Accept());
  comm_IEC_acq& thread = Start_Thread(1);
  ASSERT_TRUE(Eventually([&] { return Gi_Done() && Valid(flt_time); })) << Log_Text();

  // The interrogation's values with their qualities and time tags.
  EXPECT_DOUBLE_EQ(Value(sp), 2);
  EXPECT_DOUBLE_EQ(Value(dp), 2);
  EXPECT_DOUBLE_EQ(Value(nva), 0.5);
  EXPECT_DOUBLE_EQ(Value(flt), 12.5);
  EXPECT_EQ(Quality(flt), 0x80);
  EXPECT_DOUBLE_EQ(Value(cnt), 4711);
  EXPECT_DOUBLE_EQ(Value(flt_time), 21.5);
  EXPECT_EQ(Time(flt_time).Hour, 14);
  EXPECT_EQ(Time(flt_time).Source, Time_Source_Invalid);
  EXPECT_EQ(Time(sp).Source, Time_Source_Local);
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_In_Contact);
  // ... and on the upper server as value frames.
  const Bytes frames = server.Read(22);
  ASSERT_EQ(frames.size(), 22u);
  EXPECT_EQ(frames[4], 'a');

  // A spontaneous change, and a command confirmed and terminated.
  station.Change_Point(202, 42.0);
  EXPECT_TRUE(Eventually([&] { return Value(flt) == 42.0; }));
  const TControllerRec& c = Command_Double_Point_On();
  ASSERT_TRUE(Eventually([&] { return c.Pending_Command.load() == Command_Done; })) << Log_Text();
  EXPECT_DOUBLE_EQ(Value(command), 2);

  // An idle link is tested; what came is acknowledged within t2.
  clock.Advance(std::chrono::seconds(21));
  ASSERT_TRUE(Eventually([&] {
    for (const Bytes& a : station.Received_Apdus())
      if (a.size() == 6 && a[2] == 0x43) return true;
    return false;
  }));
  clock.Advance(std::chrono::seconds(11));
  ASSERT_TRUE(Eventually([&] { return station.Master_Acknowledged() == station.Send_Sequence(); }));
  const uint16_t station_sent = station.Send_Sequence();
  thread.Stop();
  ASSERT_TRUE(Eventually([&] { return !station.Connected(); }));

  if (!testing_support::Tshark_Available()) GTEST_SKIP() << "tshark is not installed";
  const std::vector<Tshark_Apdu> apdus = testing_support::Decode_104_With_Tshark(station.Received_Chunks());
  ASSERT_FALSE(apdus.empty());
  EXPECT_EQ(apdus.front().Type, 3);
  EXPECT_EQ(apdus.front().Utype, Startdt_Act);
  std::vector<const Tshark_Apdu*> i_frames, s_frames;
  bool tested = false;
  for (const Tshark_Apdu& a : apdus) {
    if (a.Type == 0) i_frames.push_back(&a);
    if (a.Type == 1) s_frames.push_back(&a);
    tested |= a.Type == 3 && a.Utype == Testfr_Act;
  }
  ASSERT_GE(i_frames.size(), 4u);
  // The clock first, then the station interrogation, at common address 1.
  EXPECT_EQ(i_frames[0]->Typeid, 103);
  EXPECT_EQ(i_frames[0]->Cause, 6);
  EXPECT_EQ(i_frames[1]->Typeid, 100);
  EXPECT_EQ(i_frames[1]->Cause, 6);
  EXPECT_EQ(i_frames[1]->Qoi, 20);
  EXPECT_EQ(i_frames[1]->Addr, 1);
  // N(S) counts the master's I-frames.
  for (size_t k = 0; k < i_frames.size(); ++k) EXPECT_EQ(i_frames[k]->Tx, static_cast<int>(k));
  // Select, then execute of the double command.
  std::vector<int> selects;
  for (const Tshark_Apdu* a : i_frames)
    if (a->Typeid == 46) {
      EXPECT_EQ(a->Ioa, 400);
      selects.push_back(a->Select);
    }
  EXPECT_EQ(selects, (std::vector<int>{1, 0}));
  EXPECT_TRUE(tested);
  // The acknowledgements never run ahead of the station, grow, and the
  // last one covers all it sent.
  ASSERT_FALSE(s_frames.empty());
  int last = -1;
  for (const Tshark_Apdu* s : s_frames) {
    EXPECT_GT(s->Rx, last);
    EXPECT_LE(s->Rx, station_sent);
    last = s->Rx;
  }
  EXPECT_EQ(last, station_sent);
  // The link is closed with STOPDT act.
  EXPECT_EQ(apdus.back().Type, 3);
  EXPECT_EQ(apdus.back().Utype, Stopdt_Act);
}

// The program stops while the station's last I-frames are stored but not
// acknowledged yet (fewer than w, t2 still running): the stop acknowledges
// them before the connection goes, so that the station does not send them
// again to the next run, which would pass them on a second time.
TEST_F(Iec104ChannelTest, AnOrderlyStopAcknowledgesEveryIFrameItStored) {
  comm_IEC_acq& thread = Start_Thread(1);
  ASSERT_TRUE(Eventually([&] { return Gi_Done() && station.Started(); }));
  station.Change_Point(202, 42.0);
  ASSERT_TRUE(Eventually([&] { return Value(flt) == 42.0; }));
  const uint16_t sent = station.Send_Sequence();
  ASSERT_NE(station.Master_Acknowledged(), sent) << "acknowledged already before the stop";
  thread.Stop();
  ASSERT_TRUE(Eventually([&] { return !station.Connected(); }));
  // The last acknowledgement the station got (its count ended with the
  // connection).
  uint16_t acknowledged = 0;
  for (const Bytes& a : station.Received_Apdus())
    if (a.size() >= 6 && (a[2] & 0x03) != 0x03) acknowledged = static_cast<uint16_t>((a[5] * 256 + a[4]) >> 1);
  EXPECT_EQ(acknowledged, sent);
}

// ip_timeout_104 bounds one wait for the rest of a frame, not the frame:
// the beginning is kept, and a frame whose rest comes long after it (a
// station or a line that pauses inside a frame) is taken whole as soon as
// it comes, without a word in the log and on the same connection, as the
// setup guide says.
TEST_F(Iec104ChannelTest, AFrameWhoseRestComesLongAfterIpTimeout104IsTakenWhole) {
  Settings.Timer_Sets_104[1].ip_timeout_104 = 20;
  Start_Thread(1);
  ASSERT_TRUE(Eventually([&] { return Gi_Done() && station.Started() && Valid(flt); }));
  const std::string log_before = Log_Text();
  station.Split_Apdus(10, 1000);  // the 20-octet frame in two halves, 1 s apart
  station.Change_Point(202, 4242.0);
  ASSERT_TRUE(Eventually([&] { return Value(flt) == 4242.0; })) << Log_Text();
  EXPECT_TRUE(station.Connected());
  EXPECT_EQ(Log_Text(), log_before);
}

// A station whose program restarts behind a gateway that keeps the
// connection says so with its end of initialisation: the value it took
// meanwhile, which it sent no message of, reaches the image through the
// one interrogation each such report is answered with.
TEST_F(Iec104ChannelTest, AnEndOfInitialisationIsAnsweredWithOneInterrogation) {
  Start_Thread(1);
  ASSERT_TRUE(Eventually([&] { return Gi_Done() && station.Started() && Valid(flt); }));
  ASSERT_DOUBLE_EQ(Value(flt), 12.5);
  for (const std::pair<uint8_t, double>& restart : {std::pair<uint8_t, double>{0, 42.0}, {0x81, 43.5}}) {
    const uint8_t coi = restart.first;
    const double value = restart.second;
    SCOPED_TRACE("cause of initialisation " + std::to_string(coi));
    const size_t from = station.Requests().size();
    station.Restart({{202, value}}, coi);
    EXPECT_TRUE(Eventually([&] { return Value(flt) == value; })) << Log_Text();
    // A command goes out only after every interrogation owed: once it is
    // done, a second interrogation would have gone before it.
    const TControllerRec& c = Command_Double_Point_On();
    ASSERT_TRUE(Eventually([&] { return c.Pending_Command.load() == Command_Done; })) << Log_Text();
    const auto requests = station.Requests();
    size_t interrogations = 0;
    for (size_t i = from; i < requests.size(); ++i) interrogations += requests[i].Type == 100;
    EXPECT_EQ(interrogations, 1u);
  }
  EXPECT_EQ(station.Connections(), 1);
}

// A station whose program hangs after its connection broke: the new
// connection is taken, but the start of data transfer is never confirmed.
// Once t1 of the start has run out the station is declared failed (it was
// left unmarked for ever), and when it answers again it is back through a
// new connection of its own.
TEST_F(Iec104ChannelTest, AStationThatTakesTheConnectionButNotTheStartIsDeclaredFailedAndComesBack) {
  Start_Thread(1);
  ASSERT_TRUE(Eventually([&] { return Gi_Done() && station.Started(); }));
  station.Set_Silent(true);
  station.Close_Connection();
  auto startdts = [&] {
    int n = 0;
    for (const Bytes& a : station.Received_Apdus()) n += a.size() == 6 && a[2] == 0x07;
    return n;
  };
  ASSERT_TRUE(Eventually([&] { return station.Connections() == 2 && startdts() == 2; }));
  clock.Advance(std::chrono::seconds(16));  // t1 of the start
  EXPECT_TRUE(Eventually([&] { return Channels[1].Controllers[1].State.load() == State_Failed; })) << Log_Text();
  EXPECT_TRUE(Eventually([&] { return Quality(sp) == Quality_Not_Topical; }));
  station.Set_Silent(false);
  EXPECT_TRUE(Eventually([&] { return Channels[1].Controllers[1].State.load() == State_In_Contact; }, 10s))
      << Log_Text();
  EXPECT_GE(station.Connections(), 3);
  EXPECT_TRUE(Eventually([&] { return Quality(sp) == 0; }));
}

TEST_F(Iec104ChannelTest, StandbyClosesTheConnectionAndActiveConnectsAgain) {
  Start_Thread(1);
  ASSERT_TRUE(Eventually([&] { return Gi_Done() && station.Started(); }));
  const size_t before = station.Received_Apdus().size();
  Is_Active = 0;
  ASSERT_TRUE(Eventually([&] { return !station.Connected(); }));
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_Not_Yet_In_Contact);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(station.Connections(), 1);
  const auto apdus = station.Received_Apdus();
  for (size_t k = before; k < apdus.size(); ++k) {
    EXPECT_FALSE(apdus[k].size() == 6 && apdus[k][2] == 0x07) << "STARTDT act while Standby";
    EXPECT_FALSE(apdus[k].size() > 6) << "an I-frame while Standby";
  }
  EXPECT_TRUE(Eventually([&] { return Log_Has("IEC 104 connection closed: the concentrator is Standby; channel 1"); }));
  Is_Active = 1;
  EXPECT_TRUE(Eventually([&] { return station.Connections() == 2 && station.Started(); }));
  EXPECT_TRUE(Eventually([&] { return Channels[1].Controllers[1].State.load() == State_In_Contact; }));
}

// A Standby concentrator opens no connection; the passes of the TCP
// channel wait, instead of turning without a pause.
TEST_F(Iec104ChannelTest, StandbyWithoutAConnectionWaitsInEveryPass) {
  Is_Active = 0;
  auto standby_waits = std::make_shared<std::atomic<int>>(0);
  Channel_Thread_Services s = Services();
  s.Wait_Observer = [standby_waits](std::chrono::milliseconds d) {
    if (d == 500ms) ++*standby_waits;
  };
  threads.push_back(std::make_unique<comm_IEC_acq>(1, 0, s));
  threads.back()->Start();
  EXPECT_TRUE(Eventually([&] { return standby_waits->load() >= 3; }));
  EXPECT_EQ(station.Connections(), 0);
}

// A station that never takes the connection: it is called again after one
// restoration delay until it is declared failed (at its allowed_comm_err +
// 1st failed call), then each call waits longer; the attempts are counted
// to the limit, and then the thread ends and asks the supervision to
// create it anew.
TEST_F(Iec104ChannelTest, ARefusingStationEndsTheThreadForItsRecreation) {
  station.Refuse_Connections(true);
  // The restoration delays (100 ms) waited at each count of attempts.
  std::mutex m;
  std::map<int, int> waits_at;
  Channel_Thread_Services s = Services();
  s.Wait_Observer = [&](std::chrono::milliseconds d) {
    if (d != 100ms) return;
    std::lock_guard lock(m);
    ++waits_at[Channels[1].Connect_Attempts.load()];
  };
  threads.push_back(std::make_unique<comm_IEC_acq>(1, 0, s));
  comm_IEC_acq& thread = *threads.back();
  thread.Start();
  ASSERT_TRUE(Eventually([&] { return !thread.Running(); }, 60s));
  EXPECT_EQ(Channels[1].Connect_Attempts.load(), 26);
  EXPECT_EQ(Channels[1].Recreate_Request.load(), 1);
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), State_Failed);
  std::lock_guard lock(m);
  // Each of the first calls waits one delay (and one pause after it is
  // counted); once the station is failed, attempt a waits a + 10 delays:
  // each reconnection one delay longer than the one before.
  const int quick = Settings.allowed_comm_err + 1;
  EXPECT_EQ(waits_at[0], 1);
  for (int a = 1; a < quick; ++a) EXPECT_EQ(waits_at[a], 1 + 1) << a;
  EXPECT_EQ(waits_at[quick], quick + 10 + 1);
  for (int a = quick; a < 25; ++a) EXPECT_EQ(waits_at[a + 1] - waits_at[a], 1) << a;
  EXPECT_EQ(waits_at[25], 25 + 10 + 1);
  EXPECT_EQ(waits_at.count(26), 0u);
}

// Two channels of one redundancy group, each to its own station: the first
// to connect works, the other stays connected without data transfer; when
// the working station stops, its failure comes with the allowance of a 104
// station and the partner takes over.
TEST_F(Iec104ChannelTest, ARedundantPairSwitchesToThePartnerWhenTheWorkingStationStops) {
  Settings.register_all_comm_errors = 1;  // every failed exchange counts until the failure
  testing_support::Scripted_Iec104_Station partner;
  partner.Set_Points(Station_Points());
  partner.Start();
  Setup_Channel(2, TChannelProtocol::Iec_Tcp_Ip, partner.Port(), 104);
  Channels[1].Partner = Channels[2].Partner = 1;
  Channels[2].Standby = 1;
  Start_Thread(1);
  ASSERT_TRUE(Eventually([&] { return station.Started() && Gi_Done(1); }));
  Start_Thread(2);
  ASSERT_TRUE(Eventually([&] { return partner.Connected(); }));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(partner.Started());
  EXPECT_EQ(Channels[1].Standby.load(), 0);
  EXPECT_EQ(Channels[2].Standby.load(), 1);

  const uint16_t errors_before = Channels[1].Controllers[1].Error_Count.load();
  station.Refuse_Connections(true);
  station.Close_Connection();
  ASSERT_TRUE(Eventually([&] { return Log_Has("Work handed from channel 1 to its redundant channel 2"); })) << Log_Text();
  EXPECT_EQ(Channels[1].Controllers[1].Error_Count.load() - errors_before, 4);
  EXPECT_EQ(Channels[1].Standby.load(), 1);
  EXPECT_EQ(Channels[2].Standby.load(), 0);
  ASSERT_TRUE(Eventually([&] { return partner.Started(); }));
  partner.Change_Point(202, 77.0);
  EXPECT_TRUE(Eventually([&] { return Value(flt) == 77.0; })) << Log_Text();
}

// A station of 2,000 points (1,000 single points and 1,000 short floats)
// whose objects are spread over an Objektid table of 100,000 rows, loaded
// by the program's own loader: the whole interrogation answer lands, every
// value on its object, and none on the objects of other addresses.
TEST_F(Iec104ChannelTest, AnInterrogationOfThousandsOfPointsLandsInAnImageOf100000ObjectsFromRealTables) {
  constexpr int Rows = 100000, Points = 2000, Step = Rows / Points;
  using testing_support::Row;
  const std::string text =
      testing_support::Table_Section("Ylem_kanal", testing_support::Ylem_Kanal_Columns,
                                     {{{"KANAL", "1"}, {"PROTOKOLL", "iec"}, {"TOOS_J_E", "E"}}}) +
      testing_support::Table_Section("Kanal", testing_support::Kanal_Columns,
                                     {{{"KANAL", "1"}, {"PROTOKOLL", "iec_tcp_ip"}, {"PORT", "2404"},
                                       {"TELEFONI_NR", "127.0.0.1"}, {"TOOS_J_E", "J"}, {"SARVO_AADR", "5"}}}) +
      testing_support::Table_Section("Kontr", testing_support::Kontr_Columns,
                                     {{{"KONTR", "1"}, {"KANAL", "1"}, {"PROT_VER", "104"}, {"LINK_AADR", "1"},
                                       {"ASDU_AADR", "1"}, {"LINK_AADR_PIKKUS", "1"}, {"ASDU_AADR_PIKKUS", "2"},
                                       {"INF_OBJ_AADR_PIKKUS", "3"}, {"TOOS_J_E", "J"}, {"AJA_KORR_J_E", "E"}}}) +
      testing_support::Table_Section("Objektid", testing_support::Objektid_Columns, {});
  std::string error;
  auto tables = tools::Build_Tables(text, &error);
  ASSERT_TRUE(tables) << error;
  platform::ParadoxTable& objektid = tables->back();
  // Row n is the station's point (n / Step + 1) when n is a multiple of
  // Step; the others wait for addresses the station never sends.
  auto address_of = [&](int n) { return n % Step == 0 ? n / Step + 1 : Points + n; };
  for (int n = 0; n < Rows; ++n) {
    const int r = objektid.Insert();
    const int address = address_of(n);
    objektid.Set_Number(r, objektid.Column("MOOTMISE_ID"), n + 1);
    objektid.Set_Text(r, objektid.Column("TUUP"), address % 2 ? "BI" : "AI");
    objektid.Set_Number(r, objektid.Column("AT_KONTR"), 1);
    objektid.Set_Number(r, objektid.Column("AT_OBJ"), address);
    objektid.Set_Text(r, objektid.Column("KONV_TUUP"), "IEC->IEC");
    objektid.Set_Number(r, objektid.Column("MAX_MAST_V"), 1000);
    objektid.Post(r);
  }
  std::filesystem::create_directories(Configuration_Folder());
  for (auto& t : *tables) ASSERT_TRUE(t.Save_As(Configuration_Folder() / (t.Name() + ".DB"), &error)) << error;
  ASSERT_TRUE(Load_Configuration_Tables());
  ASSERT_EQ(Object_Count, Rows);
  Channels[1].Port = station.Port();  // the loopback station's, beyond a short column

  std::vector<testing_support::Slave_Point> points;
  for (int a = 1; a <= Points; ++a)
    points.push_back(a % 2 ? testing_support::Slave_Point{1, static_cast<uint32_t>(a), 1, 0, {}}
                           : testing_support::Slave_Point{13, static_cast<uint32_t>(a), a * 0.25, 0, {}});
  station.Set_Points(points);
  Start_Thread(1);
  ASSERT_TRUE(Eventually([&] { return Gi_Done(); }, 60s)) << Log_Text();
  threads.clear();

  const ImageLock lock = Lock_Image();
  int landed = 0, untouched = 0;
  // The loader keeps its own order of the rows: each object by its address.
  for (int n = 1; n <= Object_Count; ++n) {
    const TObjectRec& o = Object_At(n);
    const int address = o.Source_Address;
    if (address <= Points) {
      // A single point ON is stored as the state 2 (on) of a binary object.
      landed += o.Valid && o.Values[o.Slot] == (address % 2 ? 2.0 : address * 0.25);
    } else {
      untouched += !o.Valid;
    }
  }
  EXPECT_EQ(landed, Points);
  EXPECT_EQ(untouched, Rows - Points);
}

// ------------------------------------------------------ IEC 101 over TCP

// Scripted IEC 101 stations behind a loopback listener: each accepted
// connection gets a station of its own.
class Tcp101_Stations {
 public:
  explicit Tcp101_Stations(testing_support::Slave_Config config) : config_(config) {
    thread_ = std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        pollfd p{listener_.Fd(), POLLIN, 0};
        if (::poll(&p, 1, 10) != 1) continue;
        const int fd = ::accept(listener_.Fd(), nullptr, nullptr);
        if (fd < 0) continue;
        auto s = std::make_unique<testing_support::Scripted_Iec101_Slave>(fd, config_);
        s->Set_Points(NetworkChannelTest::Station_Points());
        s->Start();
        std::lock_guard lock(mutex_);
        stations_.push_back({fd, std::move(s)});
      }
    });
  }
  ~Tcp101_Stations() {
    thread_.request_stop();
    thread_.join();
    for (auto& s : stations_) {
      s.station->Stop();
      if (s.fd >= 0) ::close(s.fd);
    }
  }
  uint16_t Port() const { return listener_.Port(); }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return stations_.size();
  }
  testing_support::Scripted_Iec101_Slave* Current() {
    std::lock_guard lock(mutex_);
    return stations_.empty() ? nullptr : stations_.back().station.get();
  }
  // The current station hangs up.
  void Close_Current() {
    std::lock_guard lock(mutex_);
    if (stations_.empty()) return;
    stations_.back().station->Stop();
    ::close(stations_.back().fd);
    stations_.back().fd = -1;
  }

 private:
  struct Served {
    int fd;
    std::unique_ptr<testing_support::Scripted_Iec101_Slave> station;
  };
  testing_support::Slave_Config config_;
  testing_support::LoopbackListener listener_;
  std::mutex mutex_;
  std::vector<Served> stations_;
  std::jthread thread_;
};

struct Tcp101_Case {
  const char* Name;
  TChannelProtocol Protocol;
  bool Balanced;
};

void PrintTo(const Tcp101_Case& c, std::ostream* os) { *os << c.Name; }

class Tcp101Channel : public NetworkChannelTest, public ::testing::WithParamInterface<Tcp101_Case> {
 public:
  void SetUp() override {
    NetworkChannelTest::SetUp();
    testing_support::Slave_Config cfg;
    cfg.Common_Len = 1;
    cfg.Ioa_Len = 2;
    cfg.Balanced = GetParam().Balanced;
    stations = std::make_unique<Tcp101_Stations>(cfg);
    Setup_Channel(1, GetParam().Protocol, stations->Port(), 101, 1, 2);
  }
  void TearDown() override {
    threads.clear();
    stations.reset();
    NetworkChannelTest::TearDown();
  }
  std::unique_ptr<Tcp101_Stations> stations;
};

TEST_P(Tcp101Channel, PollsTheStationAndConnectsAgainWhenItHangsUp) {
  Start_Thread(1);
  ASSERT_TRUE(Eventually([&] { return Gi_Done() && Valid(cnt); })) << Log_Text();
  EXPECT_DOUBLE_EQ(Value(flt), 12.5);
  EXPECT_DOUBLE_EQ(Value(cnt), 4711);
  const Bytes written = stations->Current()->Written();

  stations->Close_Current();
  ASSERT_TRUE(Eventually([&] { return stations->Count() == 2; })) << Log_Text();
  stations->Current()->Change_Point(202, 55.0);
  EXPECT_TRUE(Eventually([&] { return Value(flt) == 55.0; })) << Log_Text();

  if (!testing_support::Tshark_Available()) GTEST_SKIP() << "tshark is not installed";
  const auto rows = testing_support::Tshark_Fields(
      {written}, stations->Port(), "iec60870_101",
      {"iec60870_101.linkaddr_len:1 octet", "iec60870_101.asdu_addr_len:1 octet", "iec60870_101.cot_len:1 octet",
       "iec60870_101.asdu_ioa_len:2 octet"},
      {"iec60870_101.ctrl_func_pri_to_sec", "iec60870_101.linkaddr", "iec60870_asdu.typeid",
       "iec60870_asdu.causetx", "iec60870_asdu.qoi"});
  ASSERT_EQ(rows.size(), 1u);
  const auto functions = testing_support::Split_Values(rows[0][0]);
  ASSERT_GE(functions.size(), 2u);
  EXPECT_EQ(functions[0], "9");  // request status of link
  EXPECT_EQ(functions[1], "0");  // reset of remote link
  for (const auto& link : testing_support::Split_Values(rows[0][1])) EXPECT_EQ(link, "1");
  const auto types = testing_support::Split_Values(rows[0][2]);
  const auto causes = testing_support::Split_Values(rows[0][3]);
  const auto gi = std::find(types.begin(), types.end(), "100");
  ASSERT_NE(gi, types.end());
  EXPECT_EQ(causes.at(static_cast<size_t>(gi - types.begin())), "6");
  EXPECT_EQ(rows[0][4], "20");
}

INSTANTIATE_TEST_SUITE_P(Table, Tcp101Channel,
                         ::testing::Values(Tcp101_Case{"unbalanced_121", TChannelProtocol::Iec_Tcp_Ip, false},
                                           Tcp101_Case{"balanced_122", TChannelProtocol::Iec_B_Tcp, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------------------------------ GPRS

class GprsChannelTest : public NetworkChannelTest {
 public:
  void SetUp() override {
    NetworkChannelTest::SetUp();
    Settings.gprs_timeout = 2;
    server = std::make_shared<testing_support::Test_Gprs_Server>();
    Install_Gprs_Server(server);
  }
  void TearDown() override {
    threads.clear();
    Install_Gprs_Server(nullptr);
    station101.reset();
    if (modem >= 0) ::close(modem);
    server.reset();
    NetworkChannelTest::TearDown();
  }
  std::shared_ptr<testing_support::Test_Gprs_Server> server;
  std::unique_ptr<testing_support::Scripted_Iec101_Slave> station101;
  int modem = -1;
};

struct Gprs101_Case {
  const char* Name;
  TChannelProtocol Protocol;
  bool Balanced;
};

void PrintTo(const Gprs101_Case& c, std::ostream* os) { *os << c.Name; }

class Gprs101Channel : public GprsChannelTest, public ::testing::WithParamInterface<Gprs101_Case> {};

TEST_P(Gprs101Channel, PollsTheStationBehindItsModem) {
  Setup_Channel(1, GetParam().Protocol, 0, 101, 1, 2);
  Channels[1].Phone = "modem-1";
  Start_Thread(1);
  // The modem registers some time after the thread started.
  std::this_thread::sleep_for(50ms);
  modem = server->Connect_Modem(1, 3);
  testing_support::Slave_Config cfg;
  cfg.Common_Len = 1;
  cfg.Ioa_Len = 2;
  cfg.Balanced = GetParam().Balanced;
  station101 = std::make_unique<testing_support::Scripted_Iec101_Slave>(modem, cfg);
  station101->Set_Points(Station_Points());
  station101->Start();
  ASSERT_TRUE(Eventually([&] { return Gi_Done() && Valid(cnt); })) << Log_Text();
  EXPECT_DOUBLE_EQ(Value(flt), 12.5);
  station101->Change_Point(202, 33.0);
  EXPECT_TRUE(Eventually([&] { return Value(flt) == 33.0; }));
  for (const auto& w : server->Writes()) EXPECT_EQ(w.Channel, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, Gprs101Channel,
                         ::testing::Values(Gprs101_Case{"unbalanced_11", TChannelProtocol::Iec_Gprs, false},
                                           Gprs101_Case{"balanced_12", TChannelProtocol::Iec_Gprs_B, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(GprsChannelTest, AnIec104StationBehindAModemIsPolled) {
  testing_support::Scripted_Iec104_Station station;
  station.Set_Points(Station_Points());
  station.Start();
  Setup_Channel(1, TChannelProtocol::Iec_Gprs_4, 0, 104);
  Channels[1].Phone = "modem-14";
  Start_Thread(1);
  modem = server->Connect_Modem(1, 4);
  station.Serve_Socket(modem);
  modem = -1;  // the station owns it now
  ASSERT_TRUE(Eventually([&] { return station.Started() && Gi_Done() && Valid(flt_time); })) << Log_Text();
  EXPECT_DOUBLE_EQ(Value(flt), 12.5);
  EXPECT_DOUBLE_EQ(Value(flt_time), 21.5);
  const TControllerRec& c = Command_Double_Point_On();
  EXPECT_TRUE(Eventually([&] { return c.Pending_Command.load() == Command_Done; })) << Log_Text();
  threads.clear();
}

// A GPRS channel whose port could not be opened (here: no transport for
// it) passes slowly, 5 s and 5 s more each pass, instead of turning fast.
TEST_F(GprsChannelTest, AClosedPortPassesInTwoPausesOfFiveSeconds) {
  Setup_Channel(1, TChannelProtocol::Iec_Gprs, 0, 101, 1, 2);
  std::mutex m;
  std::vector<int> waits;
  Channel_Thread_Services s = Services();
  s.Make_Transport = [](Transport_Kind, Channel_Thread&) -> std::unique_ptr<Channel_Transport> { return nullptr; };
  s.Wait_Observer = [&](std::chrono::milliseconds d) {
    std::lock_guard lock(m);
    waits.push_back(static_cast<int>(d.count()));
  };
  threads.push_back(std::make_unique<comm_IEC_acq>(1, 0, s));
  threads.back()->Start();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(m);
    return waits.size() >= 6;
  }));
  threads.clear();
  std::lock_guard lock(m);
  EXPECT_EQ(std::vector<int>(waits.begin(), waits.begin() + 6), std::vector<int>(6, 5000));
}

}  // namespace
}  // namespace conc
