// A redundant pair of real concentrators: two vnk processes, each on its
// own configuration folder with its own scripted station on a pty, each
// naming the other's folder as its mirror, both linked to one scripted
// upper server on loopback. The server's "Mr" and "Mu" decide which one is
// Active; only the Active one sends values, and a new Active one sends the
// whole image afresh from its general interrogation.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/child_program.h"
#include "support/loopback_tcp.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Child_Program;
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
};

class VnkPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_.Number = 1;
    b_.Number = 2;
    Configure(a_, b_);
    Configure(b_, a_);
  }

  // The member's folder: its own station, its own ports, the partner's
  // folder as its mirror, the pair's upper server.
  void Configure(Member& m, const Member& partner) {
    std::string tty;
    // No value changes of its own during the test: the values the server
    // gets are the image of a general interrogation.
    m.Station = std::make_unique<Child_Program>(
        std::vector<std::string>{IEC101_SLAVE_BINARY, "--pty", "--period", "600000"}, &tty);
    ASSERT_FALSE(tty.empty());
    const std::string folder = m.Dir.path().string() + "/";
    m.Dir.Write("Vnk.conf", "data_path = " + folder + "\ncom1 = " + tty +
                                "\nserver_ip = 127.0.0.1\nserver_port = " + std::to_string(server_.Port()) +
                                "\nmirror_ip = 127.0.0.1\nmirror_data_path = " + partner.Dir.path().string() +
                                "/\n104_server_port = " + std::to_string(testing_support::Free_Loopback_Port()) +
                                "\ngprs_port = " + std::to_string(testing_support::Free_Loopback_Port()) +
                                "\ndelay_of_initial_warning = 0\n");
    ASSERT_EQ(testing_support::Run_To_End({MAKE_CONFIG_BINARY, DEMO_DESCRIPTION, folder + "Svx_Gateway_config"}), 0);
    m.Dir.Write("Svx_Gateway_config/conc.txt", std::to_string(m.Number) + "\r\n");
  }

  void Start(Member& m) {
    m.Program = std::make_unique<Child_Program>(
        std::vector<std::string>{VNK_BINARY, "--config", m.Dir.path().string()});
    ASSERT_TRUE(m.Program->Started());
  }

  // Serves the pair until `done` holds, a program ends or the limit passes.
  bool Serve_Until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      server_.Poll();
      if (a_.Program->Ended() || b_.Program->Ended()) return false;
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  void Serve_For(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
      server_.Poll();
      std::this_thread::sleep_for(50ms);
    }
  }

  // The objects whose values the member sent since the last look (value
  // frames only; keep-alives are not counted).
  std::set<int32_t> Values_From(const Member& m) {
    std::set<int32_t> ids;
    for (const Frame& f : server_.Take_Frames(m.Number)) {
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

  testing_support::ScriptedUpperServerForMany server_;
  Member a_;
  Member b_;
};

TEST_F(VnkPairTest, TheServerSwitchesActiveAndStandbyAndOnlyTheActiveOneSendsValues) {
  Start(a_);
  Start(b_);
  // Both start Standby (a partner is configured) and keep their link.
  ASSERT_TRUE(Serve_Until([&] { return server_.Knows(1) && server_.Knows(2); }, 40s)) << a_.Log() << b_.Log();
  ASSERT_TRUE(Serve_Until([&] { return a_.Count("* All threads started") && b_.Count("* All threads started"); }, 40s));
  // Both poll their stations, yet neither sends a value while Standby.
  Serve_For(3s);
  EXPECT_TRUE(Values_From(a_).empty());
  EXPECT_TRUE(Values_From(b_).empty());

  // A becomes Active: it sends its whole image, B stays silent.
  ASSERT_TRUE(server_.Send(1, Message('M', 'r')));
  ASSERT_TRUE(server_.Send(2, Message('M', 'u')));
  std::set<int32_t> seen;
  EXPECT_TRUE(Whole_Image_From(a_, seen)) << a_.Log();
  EXPECT_EQ(a_.Count("Vnk Active "), 1u);
  EXPECT_EQ(b_.Count("Vnk Standby "), 0u);  // it was Standby already
  EXPECT_TRUE(Values_From(b_).empty());

  // The server turns the pair round: A's last values are in before it
  // goes Standby; from then on only B sends, again the whole image.
  ASSERT_TRUE(server_.Send(1, Message('M', 'u')));
  ASSERT_TRUE(Serve_Until([&] { return a_.Count("Vnk Standby ") == 1; }, 10s)) << a_.Log();
  Serve_For(500ms);
  Values_From(a_);
  ASSERT_TRUE(server_.Send(2, Message('M', 'r')));
  seen.clear();
  EXPECT_TRUE(Whole_Image_From(b_, seen)) << b_.Log();
  EXPECT_EQ(b_.Count("Vnk Active "), 1u);
  Serve_For(2s);
  EXPECT_TRUE(Values_From(a_).empty());

  // "Mr" to the Active one changes nothing: no second switch, no second log.
  ASSERT_TRUE(server_.Send(2, Message('M', 'r')));
  Serve_For(1s);
  EXPECT_EQ(b_.Count("Vnk Active "), 1u);
  // Both keep sending keep-alives in either state.
  Serve_For(4s);
  for (const Member* m : {&a_, &b_}) {
    const auto frames = server_.Take_Frames(m->Number);
    EXPECT_NE(std::find(frames.begin(), frames.end(), Message('z', char(m->Number))), frames.end());
  }
}

// The server goes away and comes back: the Active one calls again at its
// quick pace (every 4 s), the Standby one at its slow one (every 20 s), and
// the Active one goes on sending values over the new connection.
TEST_F(VnkPairTest, AfterALostLinkTheActiveOneCallsAgainFirst) {
  Start(a_);
  Start(b_);
  ASSERT_TRUE(Serve_Until([&] { return server_.Knows(1) && server_.Knows(2); }, 40s)) << a_.Log() << b_.Log();
  ASSERT_TRUE(server_.Send(2, Message('M', 'r')));
  std::set<int32_t> seen;
  ASSERT_TRUE(Whole_Image_From(b_, seen)) << b_.Log();

  server_.Drop_All();
  EXPECT_TRUE(Serve_Until([&] { return server_.Knows(2); }, 10s)) << b_.Log();
  EXPECT_FALSE(server_.Knows(1));
  EXPECT_TRUE(Serve_Until([&] { return server_.Knows(1); }, 30s)) << a_.Log();
  EXPECT_EQ(b_.Count("Socket disconnected"), 1u);
  EXPECT_EQ(a_.Count("Socket disconnected"), 1u);

  // The new connection carries the values: switched Standby and Active
  // again, B sends its whole image over it.
  Values_From(b_);
  ASSERT_TRUE(server_.Send(2, Message('M', 'u')));
  ASSERT_TRUE(server_.Send(2, Message('M', 'r')));
  seen.clear();
  EXPECT_TRUE(Whole_Image_From(b_, seen)) << b_.Log();
  EXPECT_TRUE(Values_From(a_).empty());
}

}  // namespace
