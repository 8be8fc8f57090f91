// A redundant pair of real concentrators: two vnk processes, each on its
// own configuration folder with its own scripted station on a pty, each
// naming the other's folder as its mirror, both linked to one scripted
// upper server on loopback. The server's "Mr" and "Mu" decide which one is
// Active; only the Active one sends values, and a new Active one sends the
// whole image afresh from its general interrogation. The IEC 104 relay of
// the Standby one to the Active one is tested with each program in a
// network namespace of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "concentrator/upper_channels/scripted_iec104_client.h"
#include "support/child_program.h"
#include "support/loopback_tcp.h"
#include "support/netns_pair.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Child_Program;
using testing_support::Program_Start_Limit;
using Frame = std::vector<uint8_t>;

// The five points of the demo tables (their object ids).
const std::set<int32_t> Demo_Objects = {100, 101, 200, 201, 300};

// One concentrator of the pair with its station.
struct Member {
  uint8_t Number = 0;
  testing_support::TempDir Dir;
  std::unique_ptr<Child_Program> Station;
  std::unique_ptr<Child_Program> Program;

  std::string Log() const { return Dir.Read("cs_log.txt"); }
  size_t Count(const std::string& text) const {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // The lost links the member noticed: by the socket's close, or by a
  // keep-alive that could no longer be sent before that close was taken.
  size_t Lost_Links() const { return Count("Socket disconnected") + Count("* ClientSocket1.Close #3"); }
};

// Where a member finds the server, its partner and its control centres.
struct Member_Network {
  std::string Server_Ip = "127.0.0.1";
  std::string Mirror_Ip = "127.0.0.1";
  uint16_t Iec104_Port = 0;  // 0: a free loopback port of its own
};

class VnkPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testing_support::ScriptedUpperServerForMany>();
    a_.Number = 1;
    b_.Number = 2;
    Configure(a_, b_);
    Configure(b_, a_);
  }

  // The member's folder: its own station, its own ports, the partner's
  // folder as its mirror, the pair's upper server. By default the station
  // changes no value during the test: the values the server gets are the
  // image of a general interrogation.
  void Configure(Member& m, const Member& partner, const Member_Network& net = {},
                 const std::string& description = DEMO_DESCRIPTION, const std::string& period_ms = "600000") {
    std::string tty;
    m.Station = std::make_unique<Child_Program>(
        std::vector<std::string>{IEC101_SLAVE_BINARY, "--pty", "--period", period_ms}, &tty);
    ASSERT_FALSE(tty.empty());
    const std::string folder = m.Dir.path().string() + "/";
    const uint16_t iec104_port = net.Iec104_Port != 0 ? net.Iec104_Port : testing_support::Free_Loopback_Port();
    m.Dir.Write("Vnk.conf", "data_path = " + folder + "\ncom1 = " + tty + "\nserver_ip = " + net.Server_Ip +
                                "\nserver_port = " + std::to_string(server_->Port()) + "\nmirror_ip = " +
                                net.Mirror_Ip + "\nmirror_data_path = " + partner.Dir.path().string() +
                                "/\n104_server_port = " + std::to_string(iec104_port) +
                                "\ngprs_port = " + std::to_string(testing_support::Free_Loopback_Port()) +
                                "\ndelay_of_initial_warning = 0\n");
    ASSERT_EQ(testing_support::Run_To_End({MAKE_CONFIG_BINARY, description, folder + "Svx_Gateway_config"}), 0);
    m.Dir.Write("Svx_Gateway_config/conc.txt", std::to_string(m.Number) + "\r\n");
  }

  // The member's program, here or through `wrap` (a command line that runs
  // the program it is given).
  void Start(Member& m, const std::function<std::vector<std::string>(std::vector<std::string>)>& wrap = {}) {
    std::vector<std::string> line{VNK_BINARY, "--config", m.Dir.path().string()};
    m.Program = std::make_unique<Child_Program>(wrap ? wrap(std::move(line)) : std::move(line));
    ASSERT_TRUE(m.Program->Started());
  }

  // Serves the pair until `done` holds, a program ends or the limit
  // (scaled) passes; `pause` between two looks (none where `done` waits
  // itself).
  bool Serve_Until(const std::function<bool()>& done, std::chrono::seconds limit,
                   std::chrono::milliseconds pause = 50ms) {
    const auto end = std::chrono::steady_clock::now() + testing_support::Scaled(limit);
    while (std::chrono::steady_clock::now() < end) {
      server_->Poll();
      if (a_.Program->Ended() || b_.Program->Ended()) return false;
      if (done()) return true;
      std::this_thread::sleep_for(pause);
    }
    return false;
  }
  void Serve_For(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
      server_->Poll();
      std::this_thread::sleep_for(50ms);
    }
  }

  // The objects whose values the member sent since the last look (value
  // frames only; keep-alives are not counted).
  std::set<int32_t> Values_From(const Member& m) {
    std::set<int32_t> ids;
    for (const Frame& f : server_->Take_Frames(m.Number)) {
      if (f.size() < 9 || f[3] == 'z') continue;
      int32_t address = 0;
      std::memcpy(&address, f.data() + 5, 4);
      ids.insert(address - 65536 * m.Number);
    }
    return ids;
  }
  // Collects the member's values until they cover every demo point.
  bool Whole_Image_From(const Member& m, std::set<int32_t>& seen) {
    return Serve_Until(
        [&] {
          const std::set<int32_t> got = Values_From(m);
          seen.insert(got.begin(), got.end());
          return seen == Demo_Objects;
        },
        20s);
  }

  static Frame Message(char first, char second) { return {0x00, 0x02, 0x00, uint8_t(first), uint8_t(second), 0xFF}; }

  void TearDown() override {
    for (Member* m : {&a_, &b_}) {
      if (!m->Program) continue;
      EXPECT_TRUE(m->Program->Stop()) << m->Log();
      EXPECT_EQ(m->Log().find("HandleException"), std::string::npos) << m->Log();
    }
  }

  std::unique_ptr<testing_support::ScriptedUpperServerForMany> server_;
  Member a_;
  Member b_;
};

TEST_F(VnkPairTest, TheServerSwitchesActiveAndStandbyAndOnlyTheActiveOneSendsValues) {
  Start(a_);
  Start(b_);
  // Both start Standby (a partner is configured) and keep their link.
  ASSERT_TRUE(Serve_Until([&] { return server_->Knows(1) && server_->Knows(2); }, Program_Start_Limit)) << a_.Log() << b_.Log();
  ASSERT_TRUE(Serve_Until([&] { return a_.Count("* All threads started") && b_.Count("* All threads started"); },
                          Program_Start_Limit));
  // Both poll their stations, yet neither sends a value while Standby.
  Serve_For(3s);
  EXPECT_TRUE(Values_From(a_).empty());
  EXPECT_TRUE(Values_From(b_).empty());

  // A becomes Active: it sends its whole image, B stays silent.
  ASSERT_TRUE(server_->Send(1, Message('M', 'r')));
  ASSERT_TRUE(server_->Send(2, Message('M', 'u')));
  std::set<int32_t> seen;
  EXPECT_TRUE(Whole_Image_From(a_, seen)) << a_.Log();
  EXPECT_EQ(a_.Count("Vnk Active "), 1u);
  EXPECT_EQ(b_.Count("Vnk Standby "), 0u);  // it was Standby already
  EXPECT_TRUE(Values_From(b_).empty());

  // The server turns the pair round: A's last values are in before it
  // goes Standby; from then on only B sends, again the whole image.
  ASSERT_TRUE(server_->Send(1, Message('M', 'u')));
  ASSERT_TRUE(Serve_Until([&] { return a_.Count("Vnk Standby ") == 1; }, 10s)) << a_.Log();
  Serve_For(500ms);
  Values_From(a_);
  ASSERT_TRUE(server_->Send(2, Message('M', 'r')));
  seen.clear();
  EXPECT_TRUE(Whole_Image_From(b_, seen)) << b_.Log();
  EXPECT_EQ(b_.Count("Vnk Active "), 1u);
  Serve_For(2s);
  EXPECT_TRUE(Values_From(a_).empty());

  // "Mr" to the Active one changes nothing: no second switch, no second log.
  ASSERT_TRUE(server_->Send(2, Message('M', 'r')));
  Serve_For(1s);
  EXPECT_EQ(b_.Count("Vnk Active "), 1u);
  // Both keep sending keep-alives in either state.
  Serve_For(4s);
  for (const Member* m : {&a_, &b_}) {
    const auto frames = server_->Take_Frames(m->Number);
    EXPECT_NE(std::find(frames.begin(), frames.end(), Message('z', char(m->Number))), frames.end());
  }
}

// The server goes away and comes back: the Active one calls again at its
// quick pace (every 4 s), the Standby one at its slow one (every 20 s), and
// the Active one goes on sending values over the new connection.
TEST_F(VnkPairTest, AfterALostLinkTheActiveOneCallsAgainFirst) {
  Start(a_);
  Start(b_);
  ASSERT_TRUE(Serve_Until([&] { return server_->Knows(1) && server_->Knows(2); }, Program_Start_Limit)) << a_.Log() << b_.Log();
  ASSERT_TRUE(server_->Send(2, Message('M', 'r')));
  std::set<int32_t> seen;
  ASSERT_TRUE(Whole_Image_From(b_, seen)) << b_.Log();

  server_->Drop_All();
  EXPECT_TRUE(Serve_Until([&] { return server_->Knows(2); }, 10s)) << b_.Log();
  EXPECT_FALSE(server_->Knows(1));
  EXPECT_TRUE(Serve_Until([&] { return server_->Knows(1); }, 30s)) << a_.Log();
  EXPECT_EQ(b_.Lost_Links(), 1u) << b_.Log();
  EXPECT_EQ(a_.Lost_Links(), 1u) << a_.Log();

  // The new connection carries the values: switched Standby and Active
  // again, B sends its whole image over it.
  Values_From(b_);
  ASSERT_TRUE(server_->Send(2, Message('M', 'u')));
  ASSERT_TRUE(server_->Send(2, Message('M', 'r')));
  seen.clear();
  EXPECT_TRUE(Whole_Image_From(b_, seen)) << b_.Log();
  EXPECT_TRUE(Values_From(a_).empty());
}

// The pair with its IEC 104 relay: each member in a network namespace of
// its own, joined by a veth pair, at its own address on the same IEC 104
// port: A at 10.56.0.1 (beside the test and its upper server), B at
// 10.56.0.2. A control centre at 10.56.0.3 calls the Standby B, which
// relays it to the Active A. Only A's station changes its values.
class VnkRelayTest : public VnkPairTest {
 protected:
  void SetUp() override {
    net_ = std::make_unique<testing_support::Netns_Pair>(std::vector<std::string>{"10.56.0.1/24", "10.56.0.3/24"},
                                                         "10.56.0.2/24");
    if (!net_->Ok()) GTEST_SKIP() << "the mirror relay test needs two network namespaces: " << net_->Why_Not();
    server_ = std::make_unique<testing_support::ScriptedUpperServerForMany>("10.56.0.1");
    a_.Number = 1;
    b_.Number = 2;
    port_ = testing_support::Free_Loopback_Port();
    Configure(a_, b_, {"10.56.0.1", "10.56.0.2", port_}, IEC104_PAIR_DESCRIPTION, "100");
    Configure(b_, a_, {"10.56.0.1", "10.56.0.1", port_}, IEC104_PAIR_DESCRIPTION);
  }

  // The information objects of one ASDU of the channel (three-octet
  // addresses): address and value.
  static std::vector<std::pair<uint32_t, double>> Objects_Of(const Frame& apdu) {
    std::vector<std::pair<uint32_t, double>> out;
    if (apdu.size() < 12) return out;
    const uint8_t type = apdu[6];
    const size_t count = apdu[7] & 0x7F;
    static const std::map<uint8_t, size_t> element = {{1, 1}, {3, 1}, {9, 3}, {11, 3}, {13, 5}, {15, 5}};
    const auto e = element.find(type);
    if (e == element.end() || (apdu[7] & 0x80) != 0) return out;
    size_t at = 12;
    for (size_t k = 0; k < count && at + 3 + e->second <= apdu.size(); ++k, at += 3 + e->second) {
      const uint32_t ioa = apdu[at] | (apdu[at + 1] << 8) | (apdu[at + 2] << 16);
      const uint8_t* v = apdu.data() + at + 3;
      double value = v[0] & (type == 3 ? 0x03 : 0x01);
      if (type == 15) value = static_cast<int32_t>(v[0] | (v[1] << 8) | (v[2] << 16) | (uint32_t(v[3]) << 24));
      out.emplace_back(ioa, value);
    }
    return out;
  }

  // Whether B's relay connection to A's IEC 104 port stands (this
  // namespace's TCP table: "local:port remote:port state", addresses in
  // hex of their octets in memory order, 01 established).
  bool Relay_Connected() const {
    std::ifstream table("/proc/net/tcp");
    char local[16] = {}, remote[16] = {};
    std::snprintf(local, sizeof local, "0100380A:%04X", port_);  // 10.56.0.1
    std::snprintf(remote, sizeof remote, "0200380A:");           // 10.56.0.2
    for (std::string line; std::getline(table, line);) {
      std::istringstream fields(line);
      std::string slot, from, to, state;
      fields >> slot >> from >> to >> state;
      if (from == local && to.rfind(remote, 0) == 0 && state == "01") return true;
    }
    return false;
  }

  std::unique_ptr<testing_support::Netns_Pair> net_;
  uint16_t port_ = 0;
};

TEST_F(VnkRelayTest, TheStandbyOneRelaysTheInterrogationAndEveryChangeOfTheActiveOne) {
  using namespace testing_support::iec104_frames;
  Start(a_);
  Start(b_, [this](std::vector<std::string> line) { return net_->In_Far(std::move(line)); });
  ASSERT_TRUE(Serve_Until([&] { return server_->Knows(1) && server_->Knows(2); }, Program_Start_Limit)) << a_.Log() << b_.Log();
  // B opens its IEC 104 port after its link to the server: a loaded
  // machine may let the server know B first.
  testing_support::Scripted_Iec104_Client centre;
  ASSERT_TRUE(Serve_Until([&] { return centre.Connect(port_, "10.56.0.3", "10.56.0.2"); }, 30s)) << b_.Log();
  // B opens the relay of its control centre with its first minute's
  // partner check. A becomes Active only then: its channel has no client
  // that started data transfer before, and a minute of changes would
  // overflow its value rings (a channel 19 values behind loses its oldest).
  ASSERT_TRUE(Serve_Until([&] { return Relay_Connected(); }, 150s)) << b_.Log();
  ASSERT_TRUE(server_->Send(1, Message('M', 'r')));
  ASSERT_TRUE(Serve_Until([&] { return a_.Count("Vnk Active ") == 1; }, 10s)) << a_.Log();
  ASSERT_TRUE(Serve_Until(
      [&] {
        EXPECT_TRUE(centre.Send(Startdt_Act));
        return centre.Read_Apdu(2s) == Startdt_Con;
      },
      20s));

  // An interrogation and the spontaneous changes, acknowledged as they come.
  uint16_t received = 0;
  ASSERT_TRUE(centre.Send(I_Frame(0, 0, {100, 1, 6, 0, 7, 0, 0, 0, 0, 20})));
  std::vector<std::pair<uint8_t, uint8_t>> interrogation;  // type and cause of its answers
  std::set<uint32_t> interrogated;
  std::map<uint32_t, std::vector<double>> changes;
  size_t change_count = 0;
  const auto take = [&] {
    const Frame apdu = centre.Read_Non_S(5s);
    if (apdu.size() < 12 || (apdu[2] & 0x01) != 0) return false;
    EXPECT_TRUE(centre.Send(S_Frame(++received)));
    EXPECT_EQ(apdu[10] | (apdu[11] << 8), 7) << "the Active one's common address";
    const uint8_t cause = apdu[8] & 0x3F;
    if (apdu[6] == 100) interrogation.emplace_back(apdu[6], apdu[8]);
    for (const auto& [ioa, value] : Objects_Of(apdu)) {
      if (cause == 20) interrogated.insert(ioa);
      if (cause == 3 && (ioa == 100 || ioa == 101 || ioa == 300)) {
        changes[ioa].push_back(value);
        ++change_count;
      }
    }
    return true;
  };
  // Each look waits for the next ASDU and takes it at once: a reader that
  // paused between them would fall behind the station's changes, and a
  // point 19 changes behind loses its oldest.
  ASSERT_TRUE(Serve_Until([&] { return take() && !interrogation.empty() && interrogation.back().second == 10; }, 30s,
                          0ms));
  EXPECT_EQ(interrogation, (std::vector<std::pair<uint8_t, uint8_t>>{{100, 7}, {100, 10}}));
  EXPECT_EQ(interrogated, (std::set<uint32_t>{100, 101, 200, 201, 300}));
  EXPECT_TRUE(Serve_Until([&] { return take() && change_count >= 150; }, 90s, 0ms)) << change_count;

  // None missing: the counter steps on by 5 each time, the single and the
  // double point turn each time.
  const std::vector<double>& counter = changes[300];
  ASSERT_GE(counter.size(), 2u);
  for (size_t i = 1; i < counter.size(); ++i) EXPECT_EQ(counter[i] - counter[i - 1], 5) << i;
  for (const uint32_t point : {100u, 101u})
    for (size_t i = 1; i < changes[point].size(); ++i) EXPECT_NE(changes[point][i], changes[point][i - 1]) << point << i;
  EXPECT_EQ(b_.Count("Vnk Active "), 0u);
}


// One member whose path to the upper server goes silent: the server sits in
// a network namespace of its own, behind a veth pair whose far end drops
// every packet for 15 s. The program notices the dead path at its
// keep-alives, calls again once the path is back, and sends again what the
// server's TCP had not acknowledged: every change of the single and the
// double point reaches the server once, in order, or the log says how many
// did not. A change is known by its stamp (a frame sent again carries the
// stamp it first had): the stamps rise, none twice, and none is missing
// between two at the point's pace of one change in 2 s. (The values are
// not compared: a station link that a loaded machine lets time out gives
// its interrogation's values again, which may repeat a value.)
class VnkSilentServerPathTest : public VnkPairTest {
 protected:
  static constexpr const char* Server_Address = "10.59.0.2";

  void SetUp() override {
    net_ = std::make_unique<testing_support::Netns_Pair>(std::vector<std::string>{"10.59.0.1/24"}, "10.59.0.2/24");
    if (!net_->Ok()) GTEST_SKIP() << "the silent path needs two network namespaces: " << net_->Why_Not();
    ASSERT_TRUE(net_->In_Far_Namespace(
        [&] { server_ = std::make_unique<testing_support::ScriptedUpperServerForMany>(Server_Address); }));
    a_.Number = 1;
    b_.Number = 2;
    // Each binary point of the station turns every 2 s: a silence of some
    // 20 s stays within the 20 values a point keeps.
    Configure(a_, b_, {Server_Address, "127.0.0.1", 0}, DEMO_DESCRIPTION, "400");
  }

  int Drop_Rule(const char* action) {
    return testing_support::Run_To_End(net_->In_Far({"iptables", action, "INPUT", "-i", "vnk_far", "-j", "DROP"}));
  }

  // Serves A alone for `d`, keeping every frame it sends.
  void Collect_For(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end && !a_.Program->Ended()) {
      for (Frame& f : server_->Take_Frames(1)) frames_.push_back(std::move(f));
      std::this_thread::sleep_for(50ms);
    }
  }
  bool Collect_Until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + testing_support::Scaled(limit);
    while (std::chrono::steady_clock::now() < end && !a_.Program->Ended()) {
      for (Frame& f : server_->Take_Frames(1)) frames_.push_back(std::move(f));
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  struct Change {
    int Value = 0;
    int64_t Stamp_Ms = 0;  // in the day, by the frame's time tag
  };
  // The binary point's frames among those kept, from `first` on.
  std::vector<Change> Changes_Of(int32_t id, size_t first) const {
    std::vector<Change> out;
    for (size_t i = first; i < frames_.size(); ++i) {
      const Frame& f = frames_[i];
      if (f.size() != 22 || f[3] != 'D') continue;
      int32_t address = 0;
      std::memcpy(&address, f.data() + 5, 4);
      if (address - 65536 != id) continue;
      const int64_t stamp = (f[17] & 0x1F) * 3600000LL + (f[16] & 0x3F) * 60000LL + (f[14] | f[15] << 8);
      out.push_back({static_cast<int16_t>(f[9] | f[10] << 8), stamp});
    }
    return out;
  }

  std::unique_ptr<testing_support::Netns_Pair> net_;
  std::vector<Frame> frames_;
};

TEST_F(VnkSilentServerPathTest, EveryChangeWrittenIntoTheSilenceArrivesOnceAfterTheReconnect) {
  Start(a_);
  ASSERT_TRUE(Collect_Until([&] { return server_->Knows(1); }, Program_Start_Limit)) << a_.Log();
  ASSERT_TRUE(server_->Send(1, Message('M', 'r')));
  ASSERT_TRUE(Collect_Until([&] { return a_.Count("Vnk Active ") == 1; }, 10s)) << a_.Log();
  // The image after the switch goes first; changes from here on.
  Collect_For(3s);
  const size_t first = frames_.size();
  Collect_For(3s);

  ASSERT_EQ(Drop_Rule("-A"), 0) << "iptables cannot set a DROP rule in the namespace";
  Collect_For(15s);
  ASSERT_EQ(Drop_Rule("-D"), 0);
  ASSERT_TRUE(Collect_Until([&] { return a_.Count("Socket connected") >= 2; }, 30s)) << a_.Log();
  Collect_For(6s);

  const std::string log = a_.Log();
  EXPECT_EQ(a_.Count("has acknowledged nothing for"), 1u) << log;
  EXPECT_EQ(a_.Count("go again after the reconnect"), 1u) << log;
  EXPECT_EQ(a_.Count("they are lost"), 0u) << log;
  for (const int32_t point : {100, 101}) {
    const std::vector<Change> changes = Changes_Of(point, first);
    ASSERT_GE(changes.size(), 12u) << point;
    for (size_t i = 1; i < changes.size(); ++i) {
      EXPECT_GT(changes[i].Stamp_Ms, changes[i - 1].Stamp_Ms) << point << " change " << i << ": one twice";
      EXPECT_LT(changes[i].Stamp_Ms - changes[i - 1].Stamp_Ms, 3500) << point << " change " << i << ": one missing";
    }
  }
}

}  // namespace
