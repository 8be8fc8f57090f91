// A listening port another program holds at start-up: the real servers
// listen once it is free, tried at the pace of the main cycle's ticks (the
// time is given, nobody sleeps for it), and each change is said once.

#include "concentrator/upper_channels/listen_retry.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "concentrator/channels/gprs_clients.h"
#include "concentrator/upper_channels/gprs_socket.h"
#include "concentrator/upper_channels/iec104_server.h"
#include "platform/gui_invoker.h"
#include "scripted_iec104_client.h"
#include "support/loopback_tcp.h"

namespace conc {
namespace {

using namespace std::chrono_literals;
using Time = Listen_Retry::Time;

// Times given to the retry are this base plus an offset, so the outcome depends on the numbers in
// the tests and not on how fast they run.
const Time Start = Time{} + 1000s;

// The real server behind the retry: how it listens and whether it does.
struct Server_Under_Test {
  // Needed because the test owns the server through a pointer to this base and deletes it that
  // way.
  virtual ~Server_Under_Test() = default;
  virtual bool Open(uint16_t port, std::string* why) = 0;
  // 0 means not listening; the retry's Listening callback in the test below relies on that.
  virtual uint16_t Port() const = 0;
};

struct Iec104_Under_Test final : Server_Under_Test {
  Iec104_Server server{Iec104_Server_Services{}};
  bool Open(uint16_t port, std::string* why) override { return server.Open("127.0.0.1", port, why); }
  uint16_t Port() const override { return server.Port(); }
};

// The GPRS client state is reached through a free function, outside this object, so it is reset
// before the server is built and again after it is gone, to keep one case from seeing another's
// clients.
struct Gprs_Under_Test final : Server_Under_Test {
  Gprs_Under_Test() {
    Reset_Gprs_Clients();
    Gprs_Socket_Services s;
    s.Gui = &gui;
    s.Log = [](std::string_view, int32_t, int32_t) {};
    server = std::make_unique<Gprs_Socket_Server>(std::move(s));
  }
  ~Gprs_Under_Test() override {
    // The server goes first, while gui, whose address it was given, still exists and before the
    // clients are reset.
    server.reset();
    Reset_Gprs_Clients();
  }
  bool Open(uint16_t port, std::string* why) override { return server->Open(port, "127.0.0.1", why); }
  uint16_t Port() const override { return server->Port(); }
  // Declared before server, since members are destroyed in reverse order and the server was handed
  // a pointer to this.
  platform::Queued_Gui_Invoker gui;
  std::unique_ptr<Gprs_Socket_Server> server;
};

// The texts server, unreached and setting are the parts from which the test builds the expected
// failure line; name becomes the suffix of the test's name, so it must be unique and keep to
// letters, digits and underscores.
struct Server_Case {
  const char* name;
  const char* server;
  const char* unreached;
  const char* setting;
  std::function<std::unique_ptr<Server_Under_Test>()> make;
};

class ListenRetryServerTest : public ::testing::TestWithParam<Server_Case> {};

TEST_P(ListenRetryServerTest, APortHeldAtTheStartIsServedOnceFreeAndEachChangeIsSaidOnce) {
  const Server_Case& c = GetParam();
  const std::unique_ptr<Server_Under_Test> server = c.make();
  // The holder takes the port first and keeps it until reset, so the server's attempts meet a port
  // really in use.
  auto holder = std::make_unique<testing_support::LoopbackListener>();
  const uint16_t port = holder->Port();
  int attempts = 0;
  std::vector<std::string> said;
  // The callbacks capture locals by reference, so these must be declared before retry and outlive
  // it.
  Listen_Retry_Services s;
  s.Server = c.server;
  s.Unreached = c.unreached;
  s.Setting = c.setting;
  s.Wanted = [] { return true; };
  s.Listening = [&] { return server->Port() != 0; };
  s.Port = [port] { return port; };
  s.Listen = [&](uint16_t p, std::string* why) {
    ++attempts;
    return server->Open(p, why);
  };
  s.Say = [&](const std::string& line) { said.push_back(line); };
  Listen_Retry retry(std::move(s));

  retry.Open(Start);
  const std::string failure = std::string(c.server) + " cannot listen on port " + std::to_string(port) +
                              ": Address already in use; " + c.unreached + " until it can, tried again every 5 s (" +
                              c.setting + ")";
  EXPECT_EQ(said, std::vector<std::string>{failure});
  // Every second's tick; an attempt every 5 s, said no more.
  for (int second = 1; second <= 14; ++second) retry.Tick(Start + std::chrono::seconds(second));
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(said, std::vector<std::string>{failure});
  EXPECT_EQ(server->Port(), 0);

  // Freeing the port does not hasten anything: 14.5 s is still early, and the tick at 15 s makes
  // the fourth attempt, which succeeds.
  holder.reset();
  retry.Tick(Start + 14500ms);
  EXPECT_EQ(server->Port(), 0) << "tried before its time";
  retry.Tick(Start + 15s);
  EXPECT_EQ(server->Port(), port);
  EXPECT_FALSE(retry.Waiting());
  EXPECT_EQ(said, (std::vector<std::string>{failure, std::string(c.server) + " listens on port " +
                                                         std::to_string(port) + " now"}));
  testing_support::Scripted_Iec104_Client client;
  EXPECT_TRUE(client.Connect(port));
  // A retry still waiting would try again at 20, 25, 30, 35 and 40 s; the count staying at 4 shows
  // that success ended it.
  for (int second = 16; second <= 40; ++second) retry.Tick(Start + std::chrono::seconds(second));
  EXPECT_EQ(attempts, 4);
  EXPECT_EQ(said.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ListenRetryServerTest,
    ::testing::Values(Server_Case{"iec104_server", "IEC 104 server", "no control centre reaches it",
                                  "104_server_port of Vnk.conf",
                                  [] { return std::make_unique<Iec104_Under_Test>(); }},
                      Server_Case{"gprs_server", "GPRS registration server", "no GPRS modem reaches it",
                                  "gprs_port of Vnk.conf", [] { return std::make_unique<Gprs_Under_Test>(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The retry's rules alone, on a port that is free or not as the case says.
class ListenRetryTest : public ::testing::Test {
 protected:
  // The callbacks read the fixture's fields at each call, so a test can change wanted or free
  // between ticks. The retry must not outlive the fixture.
  Listen_Retry Make() {
    Listen_Retry_Services s;
    s.Server = "IEC 104 server";
    s.Unreached = "no control centre reaches it";
    s.Setting = "104_server_port of Vnk.conf";
    s.Wanted = [this] { return wanted; };
    s.Listening = [this] { return listening; };
    s.Port = [] { return uint16_t{2404}; };
    s.Listen = [this](uint16_t, std::string* why) {
      ++attempts;
      if (free) listening = true;
      else *why = "Address already in use";
      return free;
    };
    s.Say = [this](const std::string& line) { said.push_back(line); };
    return Listen_Retry(std::move(s));
  }
  bool wanted = true, listening = false, free = false;
  int attempts = 0;
  std::vector<std::string> said;
};

// A reload that took away the last channel that wanted the socket ends
// the attempts; one that brings one back opens it again.
TEST_F(ListenRetryTest, ASocketNoLongerWantedIsNotTriedAgain) {
  Listen_Retry retry = Make();
  retry.Open(Start);
  ASSERT_EQ(attempts, 1);
  wanted = false;
  // An attempt is due here, but Wanted is false, so the wait ends without one; the free port at 10
  // s then changes nothing.
  retry.Tick(Start + 5s);
  EXPECT_FALSE(retry.Waiting());
  free = true;
  retry.Tick(Start + 10s);
  EXPECT_EQ(attempts, 1);
  wanted = true;
  // Open tries at once, without waiting for a 5 s step.
  retry.Open(Start + 11s);
  EXPECT_TRUE(listening);
  EXPECT_EQ(attempts, 2);
}

// The second Open finds Listening true and makes no attempt. A success is announced only after a
// failure was, so nothing is said here.
TEST_F(ListenRetryTest, APortFreeAtOnceIsTakenWithoutAWordAndNotTriedAgain) {
  free = true;
  Listen_Retry retry = Make();
  retry.Open(Start);
  retry.Open(Start + 1s);  // a reload: it listens already
  for (int second = 2; second <= 20; ++second) retry.Tick(Start + std::chrono::seconds(second));
  EXPECT_TRUE(listening);
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(said.empty());
}

// Open neither tries nor starts waiting when Wanted is false, so the tick at 5 s has nothing to
// do.
TEST_F(ListenRetryTest, ASocketNobodyWantsIsNotOpened) {
  wanted = false;
  Listen_Retry retry = Make();
  retry.Open(Start);
  retry.Tick(Start + 5s);
  EXPECT_EQ(attempts, 0);
  EXPECT_FALSE(retry.Waiting());
}

}  // namespace
}  // namespace conc
