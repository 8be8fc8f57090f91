// The upper-server link against scripted upper servers on loopback: the
// real sockets of platform::Tcp_Server, the test thread acting as the GUI
// thread, reconnect timing on a time the test moves.

#include "concentrator/image/object_record.h"
#include "concentrator/upper_channels/upper_server_link.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "concentrator/image/process_image.h"
#include "concentrator/image/server_value_frame.h"
#include "concentrator/settings/settings.h"
#include "concentrator/settings/side_files.h"
#include "concentrator/upper_channels/server_resend.h"
#include "concentrator/image/image_fixture.h"
#include "concentrator/image/value_store.h"
#include "support/eventually.h"
#include "support/gui_thread.h"
#include "support/loopback_tcp.h"
#include "support/netns_pair.h"

namespace conc {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::ScriptedUpperServer;
using namespace std::chrono_literals;

class UpperServerLink : public ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    Concentrator_Number = 7;
    Is_Active = 1;
    Server_Resend_Pending = 0;
    Settings.Server_Link_Configured = 1;
    Settings.server_ip = "127.0.0.1";
    Settings.server_port = main_.Port();
  }
  void TearDown() override {
    link_.reset();
    ImageTest::TearDown();
  }

  void Make_Link() {
    Upper_Server_Link_Services s;
    s.Gui = &gui_;
    s.Now = [this] { return now_; };
    s.Log = [this](std::string_view text, int32_t, int32_t) { logs_.emplace_back(text); };
    s.Keepalive_Started = [this] { keepalive_started_ = true; };
    s.Dispatch = [this](int link, std::span<const uint8_t> frame) -> std::optional<Server_Message_Hold> {
      dispatched_.emplace_back(link, Bytes(frame.begin(), frame.end()));
      if (hold_next_) {
        hold_next_ = false;
        return Server_Message_Hold{3000ms, [this] { dispatched_.emplace_back(0, Bytes{'t', 'h', 'e', 'n'}); }};
      }
      return std::nullopt;
    };
    link_ = std::make_unique<Upper_Server_Link>(std::move(s));
  }

  // Runs the GUI side until `done` holds (at most 3 s of real time).
  bool Pump_Until(const std::function<bool()>& done) { return testing_support::Pump_Until(gui_, done); }
  void Pump_For(std::chrono::milliseconds d) { testing_support::Pump_For(gui_, d); }
  // Opens link 1 to the main server and takes the keep-alive of the connect.
  void Connect_Main() {
    Make_Link();
    link_->Create_socket();
    ASSERT_TRUE(main_.Accept());
    ASSERT_TRUE(Pump_Until([&] { return link_->Connected(1) && main_.Frame_Count() >= 1; }));
  }
  bool Logged(const std::string& text) const { return std::find(logs_.begin(), logs_.end(), text) != logs_.end(); }
  // A line of the main link (link 1, at the main server's port).
  std::string Main_Link_Line(const std::string& what) const {
    return "Upper server link 1 to 127.0.0.1:" + std::to_string(main_.Port()) + ": " + what;
  }

  platform::Queued_Gui_Invoker gui_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  ScriptedUpperServer main_;
  std::unique_ptr<Upper_Server_Link> link_;
  std::vector<std::string> logs_;
  std::vector<std::pair<int, Bytes>> dispatched_;
  bool keepalive_started_ = false;
  bool hold_next_ = false;
};

const Bytes Keep_Alive_7 = {0x00, 0x02, 0x00, 'z', 0x07, 0xFF};

TEST_F(UpperServerLink, ConnectSendsTheKeepAliveAndStartsItsTimer) {
  Connect_Main();
  EXPECT_EQ(main_.Take_Frames(), (std::vector<Bytes>{Keep_Alive_7}));
  EXPECT_TRUE(Logged(Main_Link_Line("Socket connected")));
  EXPECT_TRUE(keepalive_started_);
  EXPECT_FALSE(link_->Reconnect_Enabled(1));
  link_->Keep_alive_message();
  EXPECT_TRUE(Pump_Until([&] { return main_.Frame_Count() == 1; }));
  EXPECT_EQ(main_.Take_Frames(), (std::vector<Bytes>{Keep_Alive_7}));
}

TEST_F(UpperServerLink, ValueFramesGoUpWhileActiveOnlyKeepAlivesWhileStandby) {
  TObjectRec o = Object(12, TObjectType::BI, TRoutingCode::Iec_To_Svx);
  o.Valid = 1;
  const int32_t n = Add_Object(o);
  Connect_Main();
  main_.Take_Frames();

  Send_Value_To_Server('D', 0, n, false, 1.0f);
  ASSERT_TRUE(Pump_Until([&] { return main_.Frame_Count() == 1; }));
  EXPECT_EQ(main_.Take_Frames(),
            (std::vector<Bytes>{{0x00, 0x12, 0x00, 'D', 'a', 12, 0x00, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x40, 0xF8,
                                 0x76, 20, 10, 5, 3, 24, 0xFF}}));

  Is_Active = 0;
  Object_Record(n).Unsent_Link_1 = 1;
  Send_Value_To_Server('D', 0, n, false, 0.0f);
  link_->Keep_alive_message();
  ASSERT_TRUE(Pump_Until([&] { return main_.Frame_Count() >= 1; }));
  Pump_For(50ms);
  EXPECT_EQ(main_.Take_Frames(), (std::vector<Bytes>{Keep_Alive_7}));
  EXPECT_EQ(Object_At(n).Unsent_Link_1, 0);
  EXPECT_EQ(Object_At(n).Unsent_Link_2, 0);
}

TEST_F(UpperServerLink, MessagesAreCutOverReadsAndReachTheDispatcherWithTheirLink) {
  ScriptedUpperServer second;
  Settings.second_server_ip = "127.0.0.1";
  Settings.second_server_port = second.Port();
  Connect_Main();
  ASSERT_TRUE(second.Accept());
  ASSERT_TRUE(Pump_Until([&] { return link_->Connected(2); }));

  const Bytes ar = {0x00, 0x06, 0x00, 'A', 'r', 0x05, 0x00, 0x00, 0x00, 0xFF};
  ASSERT_TRUE(main_.Write({0x41, 0x42, 0x00, 0x06, 0x00, 'A'}));
  Pump_For(50ms);
  EXPECT_TRUE(dispatched_.empty());
  ASSERT_TRUE(main_.Write({'r', 0x05, 0x00, 0x00, 0x00, 0xFF}));
  ASSERT_TRUE(Pump_Until([&] { return dispatched_.size() == 1; }));
  ASSERT_TRUE(second.Write(ar));
  ASSERT_TRUE(Pump_Until([&] { return dispatched_.size() == 2; }));
  EXPECT_EQ(dispatched_, (std::vector<std::pair<int, Bytes>>{{1, ar}, {2, ar}}));
}

// A length byte that makes a frame longer than the protocol's 30 bytes (an
// over-long frame, a burst of noise full of bad frame starts) is no upper
// server's: one line, the connection dropped, the frames before it in the
// read handled and none after it, and the link calls again as after a
// lost connection.
struct OverLongCase {
  const char* name;
  Bytes before;  // written ahead of the bad start, in the same write
  Bytes bad;
};
void PrintTo(const OverLongCase& c, std::ostream* os) { *os << c.name; }

class UpperServerOverLong : public UpperServerLink, public ::testing::WithParamInterface<OverLongCase> {};

TEST_P(UpperServerOverLong, DropsTheConnectionWithALine) {
  Connect_Main();
  const Bytes ar = {0x00, 0x06, 0x00, 'A', 'r', 0x05, 0x00, 0x00, 0x00, 0xFF};
  Bytes bytes = GetParam().before;
  bytes.insert(bytes.end(), GetParam().bad.begin(), GetParam().bad.end());
  bytes.insert(bytes.end(), ar.begin(), ar.end());
  ASSERT_TRUE(main_.Write(bytes));
  ASSERT_TRUE(Pump_Until([&] { return !link_->Connected(1); }));
  Pump_For(50ms);
  std::vector<std::pair<int, Bytes>> handled;
  if (!GetParam().before.empty()) handled.emplace_back(1, GetParam().before);
  EXPECT_EQ(dispatched_, handled);
  const std::string line =
      "Incorrect message from Server socket 127.0.0.1: a frame longer than the 30 bytes the link carries; the "
      "connection is dropped";
  EXPECT_EQ(std::count(logs_.begin(), logs_.end(), line), 1);
  EXPECT_TRUE(main_.Read(1, 2000).empty());  // the server sees the end
  main_.Close_Peer();
  EXPECT_TRUE(link_->Reconnect_Enabled(1));
  EXPECT_EQ(link_->Reconnect_Interval(1), Reconnect_Active);
  now_ += Reconnect_Active;
  link_->Poll(now_);
  now_ += Reconnect_Active;
  link_->Poll(now_);
  ASSERT_TRUE(main_.Accept());
  EXPECT_TRUE(Pump_Until([&] { return link_->Connected(1); }));
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpperServerOverLong,
    ::testing::Values(OverLongCase{"length_40_after_a_frame",
                                   {0x00, 0x02, 0x00, 'M', 'r', 0xFF},
                                   {0x00, 40, 0x00, 'A', 'r'}},
                      OverLongCase{"burst_of_noise", {}, {0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x55}}),
    [](const auto& info) { return std::string(info.param.name); });

// A broken server that sends without end: the bytes the GUI thread has
// not read are bounded on the I/O thread, which drops the connection
// before the GUI thread has taken any (here it takes none until then);
// the line follows once it does.
TEST_F(UpperServerLink, AServerThatSendsWithoutEndIsCutOffAtTheBound) {
  Connect_Main();
  const Bytes chunk(64 * 1024, 0x55);  // no frame start: nothing to dispatch
  bool written = true;
  for (int i = 0; i < 256 && written; ++i) written = main_.Write(chunk);
  EXPECT_FALSE(written) << "16 MB taken without a close";
  ASSERT_TRUE(Pump_Until([&] { return !link_->Connected(1); }));
  EXPECT_TRUE(Logged("Server socket 127.0.0.1 (link 1) sent more than 65536 bytes that wait unread, far more than a "
                     "server sends: the connection is dropped"));
  EXPECT_TRUE(dispatched_.empty());
  EXPECT_TRUE(link_->Reconnect_Enabled(1));
  main_.Close_Peer();
  // A new connection counts from nothing.
  now_ += Reconnect_Active;
  link_->Poll(now_);
  now_ += Reconnect_Active;
  link_->Poll(now_);
  ASSERT_TRUE(main_.Accept());
  ASSERT_TRUE(Pump_Until([&] { return link_->Connected(1); }));
  const Bytes mr = {0x00, 0x02, 0x00, 'M', 'r', 0xFF};
  ASSERT_TRUE(main_.Write(mr));
  ASSERT_TRUE(Pump_Until([&] { return dispatched_.size() == 1; }));
  EXPECT_EQ(dispatched_.front().second, mr);
}

// The I/O thread counts a connection from its own connect event, so what
// a server sends at once is counted before the GUI thread has taken the
// connection at all (here it takes nothing until the bytes are counted),
// and the count goes back to nothing as the GUI thread reads.
TEST_F(UpperServerLink, BytesSentBeforeTheGuiThreadTakesTheConnectionAreCountedExactly) {
  Make_Link();
  link_->Create_socket();
  ASSERT_TRUE(main_.Accept());
  const Bytes mr = {0x00, 0x02, 0x00, 'M', 'r', 0xFF};
  const Bytes ar = {0x00, 0x06, 0x00, 'A', 'r', 0x05, 0x00, 0x00, 0x00, 0xFF};
  ASSERT_TRUE(main_.Write(mr));
  ASSERT_TRUE(main_.Write(ar));
  const size_t sent = mr.size() + ar.size();
  EXPECT_TRUE(testing_support::Eventually([&] { return link_->Unread_Bytes(1) == sent; }))
      << link_->Unread_Bytes(1);
  EXPECT_FALSE(link_->Connected(1));
  ASSERT_TRUE(Pump_Until([&] { return dispatched_.size() == 2; }));
  EXPECT_EQ(dispatched_, (std::vector<std::pair<int, Bytes>>{{1, mr}, {1, ar}}));
  EXPECT_EQ(link_->Unread_Bytes(1), 0u);
}

// The bound holds from the first byte: a server that sends exactly the
// bound before the GUI thread has taken its connection keeps it, one byte
// more and the I/O thread closes it on its own; the GUI thread then says
// why, once.
TEST_F(UpperServerLink, TheBoundHoldsBeforeTheGuiThreadTakesTheConnection) {
  Make_Link();
  link_->Create_socket();
  ASSERT_TRUE(main_.Accept());
  ASSERT_TRUE(main_.Write(Bytes(Server_Unread_Max, 0x55)));  // no frame start: nothing to dispatch
  ASSERT_TRUE(testing_support::Eventually([&] { return link_->Unread_Bytes(1) == Server_Unread_Max; }))
      << link_->Unread_Bytes(1);
  ASSERT_TRUE(main_.Write({0x55}));
  // The close event is the I/O thread's own: the count goes with it.
  EXPECT_TRUE(testing_support::Eventually([&] { return link_->Unread_Bytes(1) == 0; })) << link_->Unread_Bytes(1);
  ASSERT_TRUE(Pump_Until([&] { return !link_->Connected(1) && link_->Reconnect_Enabled(1); }));
  Pump_For(50ms);
  const std::string line =
      "Server socket 127.0.0.1 (link 1) sent more than 65536 bytes that wait unread, far more than a server sends: "
      "the connection is dropped";
  EXPECT_EQ(std::count(logs_.begin(), logs_.end(), line), 1);
  EXPECT_TRUE(dispatched_.empty());
}

TEST_F(UpperServerLink, AMessageArrivingDuringAWaitIsHandledAfterItNotInside) {
  Connect_Main();
  hold_next_ = true;
  const Bytes ca = {0x00, 0x08, 0x00, 'C', 'a', 0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0xFF};
  const Bytes mr = {0x00, 0x02, 0x00, 'M', 'r', 0xFF};
  ASSERT_TRUE(main_.Write(ca));
  ASSERT_TRUE(Pump_Until([&] { return dispatched_.size() == 1; }));
  ASSERT_TRUE(main_.Write(mr));
  Pump_For(100ms);
  EXPECT_EQ(dispatched_.size(), 1u);  // the second waits
  now_ += 3000ms;
  link_->Poll(now_);
  EXPECT_EQ(dispatched_, (std::vector<std::pair<int, Bytes>>{{1, ca}, {0, Bytes{'t', 'h', 'e', 'n'}}, {1, mr}}));
}

// How the link learns that the server has gone.
enum class Noticed { By_Close, By_Keep_Alive };

struct CadenceCase {
  const char* name;
  uint8_t active;
  const char* mirror;
  std::chrono::milliseconds interval;
  Noticed noticed = Noticed::By_Close;
};

void PrintTo(const CadenceCase& c, std::ostream* os) { *os << c.name; }

class UpperServerReconnect : public UpperServerLink, public ::testing::WithParamInterface<CadenceCase> {
 protected:
  // Sends keep-alives without taking the socket's events, as a keep-alive
  // tick that comes before the close is taken, until one finds the
  // connection gone.
  bool Keep_Alive_Until_It_Fails() {
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (!Logged("* ClientSocket1.Close #3") && std::chrono::steady_clock::now() < end) {
      link_->Keep_alive_message();
      std::this_thread::sleep_for(5ms);
    }
    return Logged("* ClientSocket1.Close #3");
  }
};

// The reconnect timer acts on every second tick: a retry every 2 x interval.
TEST_P(UpperServerReconnect, RetriesAtTheCadenceOfItsState) {
  const bool by_keep_alive = GetParam().noticed == Noticed::By_Keep_Alive;
  Settings.mirror_data_path = GetParam().mirror;
  Connect_Main();
  Is_Active = GetParam().active;
  main_.Close_Peer();
  if (by_keep_alive) {
    ASSERT_TRUE(Keep_Alive_Until_It_Fails());
  }
  ASSERT_TRUE(Pump_Until([&] { return !link_->Connected(1); }));
  // One line says the link is lost, whichever way it was noticed.
  EXPECT_EQ(Logged(Main_Link_Line("Socket disconnected")), !by_keep_alive);
  EXPECT_EQ(Logged("* ClientSocket1.Close #3"), by_keep_alive);
  EXPECT_TRUE(link_->Reconnect_Enabled(1));
  EXPECT_EQ(link_->Reconnect_Interval(1), GetParam().interval);

  now_ += GetParam().interval;
  link_->Poll(now_);
  Pump_For(50ms);
  EXPECT_FALSE(main_.Accept(0));
  now_ += GetParam().interval;
  link_->Poll(now_);
  ASSERT_TRUE(main_.Accept());
  EXPECT_TRUE(Pump_Until([&] { return link_->Connected(1); }));
  EXPECT_EQ(link_->Reconnect_Interval(1), Reconnect_Fast);
}

INSTANTIATE_TEST_SUITE_P(Table, UpperServerReconnect,
                         ::testing::Values(CadenceCase{"no_partner_every_4_s", 0, "?", 2000ms},
                                           CadenceCase{"active_member_every_4_s", 1, "/mirror", 2000ms},
                                           CadenceCase{"standby_member_every_20_s", 0, "/mirror", 10000ms},
                                           CadenceCase{"active_member_by_keep_alive_every_4_s", 1, "/mirror", 2000ms,
                                                       Noticed::By_Keep_Alive},
                                           CadenceCase{"standby_member_by_keep_alive_every_20_s", 0, "/mirror",
                                                       10000ms, Noticed::By_Keep_Alive}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpperServerLink, AConnectOfTheSecondServerLeavesTheRotationAlone) {
  // The main server refuses (nothing listens on its port): link 1 stays on
  // rotation slot 1 while the second server connects.
  ScriptedUpperServer second;
  {
    ScriptedUpperServer gone;
    Settings.server_port = gone.Port();
  }
  Settings.second_server_ip = "127.0.0.1";
  Settings.second_server_port = second.Port();
  Make_Link();
  link_->Create_socket();
  ASSERT_TRUE(second.Accept());
  ASSERT_TRUE(Pump_Until([&] { return link_->Connected(2); }));
  EXPECT_EQ(link_->Rotation_Index(), 1);
  // A refused connection is not logged.
  for (const std::string& line : logs_) EXPECT_EQ(line.find("Socket error"), std::string::npos) << line;
}

TEST_F(UpperServerLink, ABinaryInputResendsItsSpontaneousChangesOldestFirstAndAnAnalogItsValue) {
  TObjectRec bi = Object(21, TObjectType::BI, TRoutingCode::Iec_To_Svx);
  bi.Valid = 1;
  bi.Slot = 4;
  bi.Upper_Slot[Max_Upper_Channels + 1] = 1;
  bi.Unsent_Link_1 = 1;
  for (uint8_t s = 2; s <= 4; ++s) {
    bi.Values[s] = s;
    bi.Times[s] = TTimeTag{static_cast<uint16_t>(1000 * s), 5, 6, 7, 8, 24, Time_Source_Device};
  }
  bi.Slot_Cause = {};
  bi.Slot_Cause[2] = 3;
  bi.Slot_Cause[3] = 20;  // interrogated: not a change the server missed
  bi.Slot_Cause[4] = 14;
  TObjectRec ai = Object(22, TObjectType::AI, TRoutingCode::Iec_To_Svx);
  ai.Valid = 1;
  ai.Slot = 3;
  ai.Values[3] = 2.5;
  ai.Values[2] = 1.0;
  ai.Times[3] = TTimeTag{0, 1, 2, 3, 4, 24, Time_Source_Local};
  ai.Unsent_Link_1 = 1;
  ai.Zero_Threshold = 0;
  Add_Object(bi);
  Add_Object(ai);

  Connect_Main();
  ASSERT_TRUE(Pump_Until([&] { return main_.Frame_Count() >= 4; }));
  const std::vector<Bytes> frames = main_.Take_Frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0], Keep_Alive_7);
  EXPECT_EQ(frames[1], (Bytes{0x00, 0x12, 0x00, 'D', 'a', 21, 0x00, 0x07, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0xD0,
                              0x07, 5, 6, 7, 8, 24, 0xFF}));
  EXPECT_EQ(frames[2], (Bytes{0x00, 0x12, 0x00, 'D', 'a', 21, 0x00, 0x07, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0xA0,
                              0x0F, 5, 6, 7, 8, 24, 0xFF}));
  EXPECT_EQ(Bytes(frames[3].begin(), frames[3].begin() + 13),
            (Bytes{0x00, 0x14, 0x00, 'A', 'a', 22, 0x00, 0x07, 0x00, 0x00, 0x00, 0x20, 0x40}));
  EXPECT_EQ(Object_At(1).Unsent_Link_1, 0);
  EXPECT_EQ(Object_At(1).Upper_Slot[Max_Upper_Channels + 1], 4);
  EXPECT_EQ(Object_At(1).Status & 0x0001, 0x0001);
  EXPECT_EQ(Object_At(2).Unsent_Link_1, 0);
}

TEST_F(UpperServerLink, ValueSendersOnEightThreadsAndTheGuiResendNeverInterleaveFrames) {
  std::vector<int32_t> objects;
  for (int i = 0; i < 8; ++i) {
    TObjectRec o = Object(100 + i, TObjectType::BI, TRoutingCode::Iec_To_Svx);
    o.Valid = 1;
    objects.push_back(Add_Object(o));
  }
  Connect_Main();
  main_.Take_Frames();
  constexpr int Per_Thread = 200;
  std::atomic<int> running{8};
  std::vector<std::jthread> senders;
  for (int t = 0; t < 8; ++t)
    senders.emplace_back([&, t] {
      for (int k = 0; k < Per_Thread; ++k) Send_Value_To_Server('D', 0, objects[static_cast<size_t>(t)], false, static_cast<float>(k % 2));
      --running;
    });
  size_t received = 0;
  bool whole = true;
  while (running.load() > 0) {
    {
      auto lock = Lock_Image();
      for (int32_t n : objects) Object_Under_Lock<TObjectUpperState>(lock, n).Unsent_Link_1 = 1;
    }
    Server_Resend_Pending = 1;
    send_the_meantime_www_messages();
    link_->Keep_alive_message();
    gui_.Run_Pending();
    for (const Bytes& f : main_.Take_Frames()) {
      ++received;
      whole = whole && f.front() == 0x00 && f.back() == 0xFF && (f[3] == 'z' || f[3] == 'D');
    }
  }
  senders.clear();
  Pump_For(100ms);
  for (const Bytes& f : main_.Take_Frames()) {
    ++received;
    whole = whole && f.front() == 0x00 && f.back() == 0xFF && (f[3] == 'z' || f[3] == 'D');
  }
  // A frame the link's output could not take is marked unsent, never cut.
  EXPECT_TRUE(whole);
  EXPECT_GT(received, 0u);
}

// A path that goes silent: the server's TCP acknowledges nothing more,
// whether every packet is dropped on the way (a veth pair between two
// network namespaces, an iptables DROP rule at the server's end) or the
// server no longer reads and its window stays shut (a loopback server with
// a small receive buffer that the link overfills). The kernel would retry
// for many minutes with the connection standing. The link sees at its
// keep-alives that nothing of what waits is taken for 9 s, says so, drops
// the connection and calls again, so that the changes made meanwhile go
// again after the reconnect, as after a cut.
enum class Silence { Dropped_Packets, Server_Stops_Reading };

struct DeadPathCase {
  const char* name;
  Silence how;
};

void PrintTo(const DeadPathCase& c, std::ostream* os) { *os << c.name; }

// A path that goes silent, whichever way, and what the link does.
class UpperServerSilence : public UpperServerLink {
 protected:
  static constexpr int Inputs = 5;
  static constexpr const char* Far_Address = "10.57.0.2";

  // The server's end of the path drops every packet that comes, or lets
  // them through again.
  int Drop_Rule(const char* action) {
    return testing_support::Run_To_End(net_->In_Far({"iptables", action, "INPUT", "-i", "vnk_far", "-j", "DROP"}));
  }
  // A change of a binary input as an IEC station's decoder hands it over.
  static void Store_Change(int32_t n, int value) {
    Decoded_Value v;
    v.Object = n;
    v.Element = Element_Kind::Iec_Point;
    v.Value = value;
    v.Cause = 3;
    v.Type = 1;
    Image_Value_Store().Store(v);
  }
  // The server has taken all it will: what it acknowledged stands still
  // over a look 50 ms later while bytes wait.
  bool Server_Takes_No_More() {
    std::optional<uint64_t> before;
    return testing_support::Eventually([&] {
      const auto p = link_->Output_Progress(1);
      if (!p || p->Waiting == 0) return false;
      const bool same = before == p->Acknowledged;
      before = p->Acknowledged;
      if (!same) std::this_thread::sleep_for(50ms);
      return same;
    });
  }

  std::unique_ptr<testing_support::Netns_Pair> net_;
  std::unique_ptr<ScriptedUpperServer> server_;
};

class UpperServerDeadPath : public UpperServerSilence, public ::testing::WithParamInterface<DeadPathCase> {};

TEST_P(UpperServerDeadPath, IsDroppedAndTheOutagesChangesGoAgain) {
  const bool dropped = GetParam().how == Silence::Dropped_Packets;
  if (dropped) {
    net_ = std::make_unique<testing_support::Netns_Pair>(std::vector<std::string>{"10.57.0.1/24"}, "10.57.0.2/24");
    if (!net_->Ok()) GTEST_SKIP() << "a path that drops its packets needs two network namespaces: " << net_->Why_Not();
    ASSERT_TRUE(net_->In_Far_Namespace([&] { server_ = std::make_unique<ScriptedUpperServer>(Far_Address); }));
  } else {
    server_ = std::make_unique<ScriptedUpperServer>();
    // Taken over by the connection it accepts: a window the link fills.
    const int small = 2048;
    ASSERT_EQ(::setsockopt(server_->Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  }
  const std::string address = dropped ? Far_Address : "127.0.0.1";
  Settings.server_ip = address;
  Settings.server_port = server_->Port();
  std::vector<int32_t> inputs;
  for (int i = 0; i < Inputs; ++i) inputs.push_back(Add_Object(Object(30 + i, TObjectType::BI, TRoutingCode::Iec_To_Svx)));

  Make_Link();
  link_->Create_socket();
  ASSERT_TRUE(server_->Accept());
  ASSERT_TRUE(Pump_Until([&] { return link_->Connected(1) && server_->Frame_Count() >= 1; }));
  for (int32_t n : inputs) Store_Change(n, 0);
  ASSERT_TRUE(Pump_Until([&] { return server_->Frame_Count() == 1 + Inputs; }));
  server_->Take_Frames();
  ASSERT_TRUE(testing_support::Eventually([&] {
    const auto p = link_->Output_Progress(1);
    return p && p->Waiting == 0;
  }));

  // The path goes silent.
  if (dropped) {
    if (Drop_Rule("-A") != 0) GTEST_SKIP() << "iptables cannot set a DROP rule in the namespace";
  } else {
    const std::vector<uint8_t> filler(4096, 0x00);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(Send_To_Server_Socket(Server_Link_1, filler));
    ASSERT_TRUE(Server_Takes_No_More());
  }
  // The first keep-alive finds nothing waiting; 9 s later nothing has been
  // taken of what waits since.
  for (int tick = 1; tick <= 3; ++tick) {
    now_ += Keep_Alive_Period;
    link_->Keep_alive_message();
    ASSERT_TRUE(link_->Connected(1)) << "keep-alive " << tick;
  }
  now_ += Keep_Alive_Period;
  link_->Keep_alive_message();
  EXPECT_FALSE(link_->Connected(1));
  const std::string line = "Server socket " + address +
                           " (link 1) has acknowledged nothing for 9 s while bytes wait for it: the path is dead, the "
                           "connection is dropped";
  EXPECT_EQ(std::count(logs_.begin(), logs_.end(), line), 1);
  EXPECT_TRUE(link_->Reconnect_Enabled(1));
  EXPECT_EQ(link_->Reconnect_Interval(1), Reconnect_Active);

  // The outage's changes, made while the link is known to be down.
  for (int value : {1, 0, 1})
    for (int32_t n : inputs) Store_Change(n, value);

  // The path comes back; the link calls again at the pace of a lost link.
  if (dropped) {
    ASSERT_EQ(Drop_Rule("-D"), 0);
  }
  server_->Close_Peer();
  now_ += Reconnect_Active;
  link_->Poll(now_);
  now_ += Reconnect_Active;
  link_->Poll(now_);
  ASSERT_TRUE(server_->Accept());
  ASSERT_TRUE(Pump_Until([&] { return link_->Connected(1) && server_->Frame_Count() >= 1 + 3 * Inputs; }));
  Pump_For(50ms);
  const std::vector<Bytes> frames = server_->Take_Frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front(), Keep_Alive_7);
  // Each input's changes, oldest first, the inputs in table order.
  std::vector<std::pair<int, int>> resent;  // object id, value
  for (size_t i = 1; i < frames.size(); ++i) {
    const Bytes& f = frames[i];
    ASSERT_EQ(f.size(), 22u);
    ASSERT_EQ(f[3], 'D');
    resent.emplace_back(f[5] | f[6] << 8, static_cast<int16_t>(f[9] | f[10] << 8));
  }
  std::vector<std::pair<int, int>> expected;
  for (int i = 0; i < Inputs; ++i)
    for (int value : {1, 0, 1}) expected.emplace_back(30 + i, value);
  EXPECT_EQ(resent, expected);
  EXPECT_FALSE(Logged("Socket disconnected"));
}

INSTANTIATE_TEST_SUITE_P(Table, UpperServerDeadPath,
                         ::testing::Values(DeadPathCase{"packets_dropped_on_the_way", Silence::Dropped_Packets},
                                           DeadPathCase{"server_stops_reading", Silence::Server_Stops_Reading}),
                         [](const auto& info) { return std::string(info.param.name); });

// The changes written into a path before the link knew it was silent:
// what the server's TCP had not acknowledged is kept, the connection is
// reset (nothing of it can arrive late on the old one) and it goes again on
// the next connection, to the same server or to the next of the rotation.
// Every change reaches a server once: by the old connection or the new one.
struct SilentPathCase {
  const char* name;
  Silence how;
  bool next_server;  // the reconnect reaches the rotation's next address
};

void PrintTo(const SilentPathCase& c, std::ostream* os) { *os << c.name; }

class UpperServerSilentPath : public UpperServerSilence, public ::testing::WithParamInterface<SilentPathCase> {
 protected:
  // The (object id, value) of each change among `frames`, in their order.
  static std::vector<std::pair<int, int>> Changes(const std::vector<Bytes>& frames) {
    std::vector<std::pair<int, int>> out;
    for (const Bytes& f : frames)
      if (f.size() == 22 && f[3] == 'D') out.emplace_back(f[5] | f[6] << 8, static_cast<int16_t>(f[9] | f[10] << 8));
    return out;
  }
};

TEST_P(UpperServerSilentPath, WhatWasWrittenIntoItArrivesOnceAfterTheReconnect) {
  const SilentPathCase& c = GetParam();
  const bool dropped = c.how == Silence::Dropped_Packets;
  if (dropped) {
    net_ = std::make_unique<testing_support::Netns_Pair>(std::vector<std::string>{"10.57.0.1/24"}, "10.57.0.2/24");
    if (!net_->Ok()) GTEST_SKIP() << "a path that drops its packets needs two network namespaces: " << net_->Why_Not();
    ASSERT_TRUE(net_->In_Far_Namespace([&] { server_ = std::make_unique<ScriptedUpperServer>(Far_Address); }));
  } else {
    server_ = std::make_unique<ScriptedUpperServer>();
    const int small = 2048;
    ASSERT_EQ(::setsockopt(server_->Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  }
  const std::string address = dropped ? Far_Address : "127.0.0.1";
  Settings.server_ip = address;
  Settings.server_port = server_->Port();
  ScriptedUpperServer next;
  if (c.next_server) {
    Settings.server_ip2 = "127.0.0.1";
    Settings.server_port2 = next.Port();
  }
  std::vector<int32_t> inputs;
  for (int i = 0; i < Inputs; ++i) inputs.push_back(Add_Object(Object(30 + i, TObjectType::BI, TRoutingCode::Iec_To_Svx)));

  Make_Link();
  link_->Create_socket();
  ASSERT_TRUE(server_->Accept());
  ASSERT_TRUE(Pump_Until([&] { return link_->Connected(1) && server_->Frame_Count() >= 1; }));
  for (int32_t n : inputs) Store_Change(n, 0);
  ASSERT_TRUE(Pump_Until([&] { return server_->Frame_Count() == 1 + Inputs; }));
  server_->Take_Frames();

  // The path goes silent; the link does not know it yet.
  if (dropped) {
    if (Drop_Rule("-A") != 0) GTEST_SKIP() << "iptables cannot set a DROP rule in the namespace";
  } else {
    // Keep-alives until the server's window is shut.
    const Bytes keep_alive = Keep_Alive_7;
    for (int i = 0; i < 6000; ++i) ASSERT_TRUE(Send_To_Server_Socket(Server_Link_1, keep_alive));
    ASSERT_TRUE(Server_Takes_No_More());
  }
  std::vector<std::pair<int, int>> written;
  for (int value : {1, 0, 1})
    for (int i = 0; i < Inputs; ++i) {
      Store_Change(inputs[static_cast<size_t>(i)], value);
      written.emplace_back(30 + i, value);
    }
  for (int tick = 1; tick <= 4; ++tick) {
    now_ += Keep_Alive_Period;
    link_->Keep_alive_message();
  }
  ASSERT_FALSE(link_->Connected(1));
  const std::string words = "Upper server link 1 to " + address + ":" + std::to_string(Settings.server_port) + ": ";
  EXPECT_TRUE(Logged(words + std::to_string(written.size()) +
                     " values the server had not acknowledged when the connection ended go again after the reconnect"))
      << ::testing::PrintToString(logs_);

  // What the server still reads of the old connection.
  if (dropped) {
    ASSERT_EQ(Drop_Rule("-D"), 0);
  }
  testing_support::UpperFrameCutter old_connection;
  for (Bytes got = server_->Read(4096, 100); !got.empty(); got = server_->Read(4096, 100)) old_connection.Add(got);
  server_->Close_Peer();
  // The rotation calls the address that worked first again: gone, it
  // refuses, and the next one is called.
  if (c.next_server) server_.reset();

  // The reconnect.
  ScriptedUpperServer& reached = c.next_server ? next : *server_;
  bool accepted = false;
  for (int tick = 0; tick < 12 && !accepted; ++tick) {
    now_ += Reconnect_Active;
    link_->Poll(now_);
    Pump_For(20ms);
    accepted = reached.Try_Accept();
  }
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(Pump_Until([&] { return link_->Connected(1) && reached.Frame_Count() >= 1 + written.size(); }));
  Pump_For(50ms);
  std::vector<std::pair<int, int>> arrived = Changes(old_connection.Take());
  const std::vector<std::pair<int, int>> again = Changes(reached.Take_Frames());
  EXPECT_TRUE(arrived.empty()) << "the server had none of them";
  arrived.insert(arrived.end(), again.begin(), again.end());
  // Each input's changes oldest first; the inputs in table order.
  std::vector<std::pair<int, int>> expected;
  for (int i = 0; i < Inputs; ++i)
    for (int value : {1, 0, 1}) expected.emplace_back(30 + i, value);
  EXPECT_EQ(arrived, expected);
  for (const std::string& line : logs_) EXPECT_EQ(line.find("lost"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpperServerSilentPath,
    ::testing::Values(SilentPathCase{"packets_dropped_on_the_way", Silence::Dropped_Packets, false},
                      SilentPathCase{"server_stops_reading", Silence::Server_Stops_Reading, false},
                      SilentPathCase{"server_stops_reading_then_the_next_server", Silence::Server_Stops_Reading, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A slow server: its window stays shut between its reads, one every 6 s of
// the link's time, yet each read lets the link's output move on, so the
// link never takes the path for dead and nothing goes twice.
TEST_F(UpperServerSilence, ASlowServerStaysAndGetsEveryChangeOnce) {
  server_ = std::make_unique<ScriptedUpperServer>();
  const int small = 2048;
  ASSERT_EQ(::setsockopt(server_->Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  Settings.server_port = server_->Port();
  std::vector<int32_t> inputs;
  for (int i = 0; i < Inputs; ++i) inputs.push_back(Add_Object(Object(30 + i, TObjectType::BI, TRoutingCode::Iec_To_Svx)));
  Make_Link();
  link_->Create_socket();
  ASSERT_TRUE(server_->Accept());
  ASSERT_TRUE(Pump_Until([&] { return link_->Connected(1) && server_->Frame_Count() >= 1; }));
  for (int i = 0; i < 6000; ++i) ASSERT_TRUE(Send_To_Server_Socket(Server_Link_1, Keep_Alive_7));
  ASSERT_TRUE(Server_Takes_No_More());

  std::vector<Bytes> frames;
  std::vector<std::pair<int, int>> written;
  for (int tick = 1; tick <= 8; ++tick) {
    for (int i = 0; i < Inputs; ++i) {
      Store_Change(inputs[static_cast<size_t>(i)], tick % 2);
      written.emplace_back(30 + i, tick % 2);
    }
    if (tick % 2 == 0) {
      // The server reads what it has; its TCP then takes more.
      const uint64_t before = link_->Output_Progress(1)->Acknowledged;
      for (Bytes& f : server_->Take_Frames()) frames.push_back(std::move(f));
      ASSERT_TRUE(testing_support::Eventually([&] { return link_->Output_Progress(1)->Acknowledged > before; }));
    }
    now_ += Keep_Alive_Period;
    link_->Keep_alive_message();
    ASSERT_TRUE(link_->Connected(1)) << "keep-alive " << tick;
  }
  // The server reads on until all has come.
  ASSERT_TRUE(testing_support::Eventually([&] {
    for (Bytes& f : server_->Take_Frames()) frames.push_back(std::move(f));
    const auto p = link_->Output_Progress(1);
    return p && p->Waiting == 0;
  }));
  for (Bytes& f : server_->Take_Frames()) frames.push_back(std::move(f));
  std::vector<std::pair<int, int>> arrived;
  for (const Bytes& f : frames)
    if (f.size() == 22 && f[3] == 'D') arrived.emplace_back(f[5] | f[6] << 8, static_cast<int16_t>(f[9] | f[10] << 8));
  EXPECT_EQ(arrived, written);
  EXPECT_TRUE(logs_.size() == 1 && logs_.front().find("Socket connected") != std::string::npos)
      << ::testing::PrintToString(logs_);
}

// A server that takes what the link sends is never taken for dead,
// however long the link has run: each keep-alive finds the one before it
// acknowledged.
TEST_F(UpperServerLink, APathThatTakesItsKeepAlivesStays) {
  Connect_Main();
  for (int tick = 1; tick <= 10; ++tick) {
    ASSERT_TRUE(testing_support::Eventually([&] {
      const auto p = link_->Output_Progress(1);
      return p && p->Waiting == 0;
    }));
    now_ += Keep_Alive_Period;
    link_->Keep_alive_message();
    ASSERT_TRUE(link_->Connected(1)) << "keep-alive " << tick;
  }
  EXPECT_TRUE(Pump_Until([&] { return main_.Frame_Count() == 11; }));
}

struct RotationCase {
  const char* name;
  std::array<const char*, 4> addresses;
  uint16_t from;
  uint16_t next;
};

class ServerAddressRotation : public ImageTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(ServerAddressRotation, SkipsUnsetSlots) {
  Settings.server_ip = GetParam().addresses[0];
  Settings.server_ip2 = GetParam().addresses[1];
  Settings.server_ip_nw2 = GetParam().addresses[2];
  Settings.reserv_server_ip_nw2 = GetParam().addresses[3];
  EXPECT_EQ(Select_Next_Server_Address(GetParam().from), GetParam().next);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerAddressRotation,
    ::testing::Values(RotationCase{"start_takes_slot_1", {"10.0.0.1", "0.0.0.0", "0.0.0.0", "0.0.0.0"}, 0, 1},
                      RotationCase{"only_slot_1_stays", {"10.0.0.1", "0.0.0.0", "0.0.0.0", "0.0.0.0"}, 1, 1},
                      RotationCase{"next_set_slot", {"10.0.0.1", "0.0.0.0", "10.0.0.3", "0.0.0.0"}, 1, 3},
                      RotationCase{"wraps_after_4", {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}, 4, 1},
                      RotationCase{"skips_to_slot_4", {"10.0.0.1", "0.0.0.0", "0.0.0.0", "10.0.0.4"}, 1, 4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace conc
