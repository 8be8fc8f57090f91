// The network transports of a channel thread: IEC 101 frames over a TCP
// client connection against a loopback peer, and the GPRS client records
// against a test's server side. The test plays the channel thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "channel_fixture.h"
#include "concentrator/channels/gprs_clients.h"
#include "concentrator/channels/gprs_transport.h"
#include "concentrator/channels/tcp_client_transport.h"
#include "support/loopback_tcp.h"
#include "support/test_gprs_server.h"

namespace conc {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

Bytes Counting(size_t n, uint8_t first = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// ------------------------------------------------------------------ TCP

class TcpTransportTest : public ChannelThreadTest {
 public:
  void SetUp() override {
    ChannelThreadTest::SetUp();
    Settings.ip_timeout = 100;
    Settings.log_level = 2;
    Channels[1].Protocol = TChannelProtocol::Iec_Tcp_Ip;
    Channels[1].Phone = "127.0.0.1";
    Channels[1].Port = peer.Port();
    tcp = std::make_unique<Tcp_Client_Transport>(Make(), Iec101_Tcp_Rules());
  }
  void TearDown() override {
    tcp.reset();
    ChannelThreadTest::TearDown();
  }
  bool Log_Has(const std::string& text) {
    return Eventually([&] { return dir_.Read("cs_log.txt").find(text) != std::string::npos; }, 2000ms);
  }

  testing_support::LoopbackListener peer;
  std::unique_ptr<Tcp_Client_Transport> tcp;
};

struct Tcp_Answer_Case {
  const char* Name;
  Bytes Peer_Sends;
  bool Peer_Closes;
  bool Ok;
  size_t Received;
};

void PrintTo(const Tcp_Answer_Case& c, std::ostream* os) { *os << c.Name; }

class TcpAnswer : public TcpTransportTest, public ::testing::WithParamInterface<Tcp_Answer_Case> {};

TEST_P(TcpAnswer, IsReadWholeOrReportedAsTheRulesSay) {
  const Tcp_Answer_Case& k = GetParam();
  tcp->Open();
  ASSERT_TRUE(peer.Accept());
  EXPECT_EQ(thread->Port_Open, 1);
  ASSERT_TRUE(peer.Write(k.Peer_Sends));
  if (k.Peer_Closes) peer.Close_Peer();
  Bytes into(8, 0xAA);
  const Receive_Result r = tcp->Receive(std::span<uint8_t>(into).first(5), 1);
  EXPECT_EQ(r.Ok, k.Ok);
  EXPECT_EQ(r.Received, k.Received);
  EXPECT_EQ(into[5], 0xAA);  // never beyond what was asked
  // A peer that closed leaves the channel without a connection: the main
  // loop connects anew.
  EXPECT_EQ(tcp->Connected(), !k.Peer_Closes);
}

INSTANTIATE_TEST_SUITE_P(Table, TcpAnswer,
                         ::testing::Values(Tcp_Answer_Case{"whole", {0x10, 0x0B, 0x01, 0x0C, 0x16}, false, true, 5},
                                           Tcp_Answer_Case{"short_then_nothing", {0x10, 0x0B}, false, false, 0},
                                           Tcp_Answer_Case{"short_then_closed", {0x10, 0x0B}, true, false, 2}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TcpTransportTest, AFrameGoesOutWholeAndConnectingClearsTheAttempts) {
  Channels[1].Connect_Attempts = 7;
  tcp->Open();
  ASSERT_TRUE(peer.Accept());
  EXPECT_EQ(Channels[1].Connect_Attempts.load(), 0);
  const Bytes frame{0x10, 0x49, 0x01, 0x4A, 0x16};
  EXPECT_TRUE(tcp->Send(frame, 1));
  EXPECT_EQ(peer.Read(5), frame);
  EXPECT_TRUE(Log_Has("IP101 Socket connected"));
}

// Sending on a socket that is not connected is no success.
TEST_F(TcpTransportTest, AFrameThatCannotGoOutIsReportedNotSent) {
  const Bytes frame{0x10, 0x49, 0x01, 0x4A, 0x16};
  EXPECT_FALSE(tcp->Send(frame, 1));
  tcp->Open();
  ASSERT_TRUE(peer.Accept());
  tcp->Drop();
  EXPECT_FALSE(tcp->Send(frame, 1));
  EXPECT_TRUE(Log_Has("IP101 Socket disconnected"));
}

// A station that is down: the log names the system's reason beside the
// error's number, whatever the log level.
TEST_F(TcpTransportTest, ARefusedConnectionIsLoggedWithTheSystemsText) {
  Settings.log_level = 0;
  {
    testing_support::LoopbackListener closed_again;
    Channels[1].Port = closed_again.Port();
  }
  tcp->Open();
  EXPECT_EQ(thread->Port_Open, 0);
  ASSERT_TRUE(Log_Has("IP101 Socket error: " + std::to_string(ECONNREFUSED) + " Connection refused; channel 1, station " +
                      Channels[1].Phone.str() + " port " + std::to_string(Channels[1].Port) + "\r\n"))
      << dir_.Read("cs_log.txt");
}

struct Bad_Target_Case {
  const char* Name;
  const char* Phone;
  bool Port_Zero;
};

void PrintTo(const Bad_Target_Case& c, std::ostream* os) { *os << c.Name; }

class TcpBadTarget : public TcpTransportTest, public ::testing::WithParamInterface<Bad_Target_Case> {};

// A setting that can never connect: said with the channel and port, once,
// whatever the log level; the port stays closed.
TEST_P(TcpBadTarget, IsLoggedOnceAndThePortStaysClosed) {
  Settings.log_level = 0;
  Channels[1].Phone = GetParam().Phone;
  if (GetParam().Port_Zero) Channels[1].Port = 0;
  tcp->Open();
  tcp->Open();
  EXPECT_EQ(thread->Port_Open, 0);
  EXPECT_FALSE(tcp->Connected());
  ASSERT_TRUE(Log_Has("IP101 station address cannot be called: "));
  const std::string log = dir_.Read("cs_log.txt");
  EXPECT_EQ(log.find("IP101 station address cannot be called: "), log.rfind("IP101 station address cannot be called: "))
      << log;
  // The channel and the station it calls, in words.
  const std::string place = "; channel 1, station " + Channels[1].Phone.str() + " port " + std::to_string(Channels[1].Port);
  EXPECT_NE(log.find(place), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Table, TcpBadTarget,
                         ::testing::Values(Bad_Target_Case{"host_name", "localhost", false},
                                           Bad_Target_Case{"not_dotted", "10.1.2", false},
                                           Bad_Target_Case{"port_0", "127.0.0.1", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A host name where the table wants an IPv4 address: the loud line shows
// what was typed, though the loader keeps no number of it.
TEST_F(TcpTransportTest, AHostNameIsSaidAsItWasTyped) {
  // As the loader leaves a TELEFONI_NR that is no number.
  Channels[1].Phone = "";
  Channels[1].Phone_As_Written = "localhost";
  ::testing::internal::CaptureStderr();
  tcp->Open();
  tcp->Open();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string said = "Channel 1: station address 'localhost' (TELEFONI_NR of table Kanal) is not a dotted IPv4 "
                           "address such as 192.168.1.20; the channel cannot connect";
  const std::string log = dir_.Read("cs_log.txt");
  EXPECT_NE(log.find(said), std::string::npos) << log;
  EXPECT_EQ(log.find(said), log.rfind(said)) << log;
  EXPECT_NE(err.find(said), std::string::npos) << err;
}

// ----------------------------------------------------------------- GPRS

// A server whose modem delivers scripted parts: each read of the GUI
// thread moves the next part into the slot.
class Parts_Server final : public Gprs_Server {
 public:
  bool Server_Running() const override { return true; }
  bool GPRS_Socket1_Client_Write(int16_t slot, int32_t, uint8_t) override {
    Gprs_Release_Send_Buffer(slot);
    return true;
  }
  void GPRS_Socket1_Client_Read(int16_t slot, uint8_t) override {
    std::lock_guard lock(mutex);
    if (parts.empty()) return;
    Gprs_Append_Received(slot, parts.front());
    parts.pop_front();
    GPRS_Client_Buffers[static_cast<size_t>(slot)].Waiting_In_Socket = static_cast<int16_t>(parts.size());
  }
  void GPRS_Socket1_disconnect_client(int16_t) override {}
  void Deliver(int16_t slot, std::vector<Bytes> p) {
    std::lock_guard lock(mutex);
    parts.assign(p.begin(), p.end());
    GPRS_Client_Buffers[static_cast<size_t>(slot)].Waiting_In_Socket = static_cast<int16_t>(parts.size());
  }
  std::mutex mutex;
  std::deque<Bytes> parts;
};

constexpr int16_t Slot = 7;

class GprsTransportTest : public ChannelThreadTest {
 public:
  void SetUp() override {
    ChannelThreadTest::SetUp();
    Reset_Gprs_Clients();
    Settings.gprs_timeout = 3;
    Settings.log_level = 2;
    Channels[1].Protocol = TChannelProtocol::Iec_Gprs;
    Channels[1].Phone = "modem-1";
    Channels[1].Port = 0;
    waits = std::make_shared<std::vector<int>>();
  }
  void TearDown() override {
    gprs.reset();
    ChannelThreadTest::TearDown();
    Install_Gprs_Server(nullptr);
    Reset_Gprs_Clients();
  }
  Gprs_Transport& Make_Gprs() {
    auto s = Services();
    s.Wait_Observer = [w = waits](std::chrono::milliseconds d) { w->push_back(static_cast<int>(d.count())); };
    thread = std::make_unique<Test_Thread>(Thread_Class::comm_IEC_acq, 1, 0, s);
    gprs = std::make_unique<Gprs_Transport>(*thread);
    return *gprs;
  }
  void Register_Modem(const std::shared_ptr<Gprs_Server>& server) {
    Install_Gprs_Server(server);
    GPRS_Client_Buffers[Slot].Connected = 1;
    Gprs_Bind_Channel(1, Slot);
  }
  int Waits_Of(int ms) const { return static_cast<int>(std::count(waits->begin(), waits->end(), ms)); }

  std::shared_ptr<std::vector<int>> waits;  // the test thread's own pauses
  std::unique_ptr<Gprs_Transport> gprs;
};

struct Gprs_Answer_Case {
  const char* Name;
  std::vector<Bytes> Parts;  // as the modem's socket delivers them
  size_t Asked;
  bool Ok;
  size_t Left;  // octets waiting for the next receive
};

void PrintTo(const Gprs_Answer_Case& c, std::ostream* os) { *os << c.Name; }

class GprsAnswer : public GprsTransportTest, public ::testing::WithParamInterface<Gprs_Answer_Case> {};

TEST_P(GprsAnswer, IsDeliveredExactlyAndTheRestWaits) {
  const Gprs_Answer_Case& k = GetParam();
  auto server = std::make_shared<Parts_Server>();
  Register_Modem(server);
  server->Deliver(Slot, k.Parts);
  Gprs_Transport& g = Make_Gprs();
  Bytes into(k.Asked + 4, 0xAA);
  const Receive_Result r = g.Receive(std::span<uint8_t>(into).first(k.Asked), 1);
  EXPECT_EQ(r.Ok, k.Ok);
  Bytes all;
  for (const Bytes& p : k.Parts) all.insert(all.end(), p.begin(), p.end());
  // What came is reported and in place, a part as well (a meter keeps the
  // short last piece of its data block).
  const size_t came = std::min(k.Asked, all.size());
  EXPECT_EQ(r.Received, came);
  EXPECT_TRUE(std::equal(into.begin(), into.begin() + static_cast<long>(came), all.begin()));
  EXPECT_EQ(into[k.Asked], 0xAA);  // never written past the caller's buffer
  EXPECT_EQ(Gprs_Received_Count(Slot), k.Left);
  if (k.Left > 0) {
    Bytes rest(k.Left);
    ASSERT_TRUE(g.Receive(rest, 1).Ok);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), all.end() - static_cast<long>(k.Left)));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, GprsAnswer,
                         ::testing::Values(Gprs_Answer_Case{"twelve_and_eight_make_one", {Counting(12), Counting(8, 13)}, 20, true, 0},
                                           Gprs_Answer_Case{"twenty_five_leave_five", {Counting(25)}, 20, true, 5},
                                           Gprs_Answer_Case{"a_part_is_no_answer", {Counting(12)}, 20, false, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Each round of a GPRS receive is 50 ms (the first not paused): an
// unbalanced channel waits gprs_timeout x 20 rounds; a balanced one cuts
// the wait after 40 rounds when a command waits.
struct Gprs_Rounds_Case {
  const char* Name;
  TChannelProtocol Protocol;
  uint8_t Command_Waits;
  int Pauses;  // 50 ms pauses of a receive that gets nothing
};

void PrintTo(const Gprs_Rounds_Case& c, std::ostream* os) { *os << c.Name; }

class GprsRounds : public GprsTransportTest, public ::testing::WithParamInterface<Gprs_Rounds_Case> {};

TEST_P(GprsRounds, EndAsTheLimitsSay) {
  Channels[1].Protocol = GetParam().Protocol;
  Channels[1].Request = GetParam().Command_Waits;
  Register_Modem(std::make_shared<Parts_Server>());
  Gprs_Transport& g = Make_Gprs();
  Bytes into(1);
  EXPECT_FALSE(g.Receive(into, 1).Ok);
  EXPECT_EQ(Waits_Of(50), GetParam().Pauses);
}

INSTANTIATE_TEST_SUITE_P(Table, GprsRounds,
                         ::testing::Values(Gprs_Rounds_Case{"unbalanced", TChannelProtocol::Iec_Gprs, 1, 60},
                                           Gprs_Rounds_Case{"balanced_quiet", TChannelProtocol::Iec_Gprs_B, 0, 60},
                                           Gprs_Rounds_Case{"balanced_command_waits", TChannelProtocol::Iec_Gprs_B, 1, 40}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Old input is dropped before each request on an unbalanced line and on
// a meter's line; a balanced line keeps what the station sent of itself.
struct Old_Input_Case {
  const char* Name;
  TChannelProtocol Protocol;
  size_t Left;  // octets still in the slot after the send
};

void PrintTo(const Old_Input_Case& c, std::ostream* os) { *os << c.Name; }

class GprsOldInput : public GprsTransportTest, public ::testing::WithParamInterface<Old_Input_Case> {};

TEST_P(GprsOldInput, IsDroppedBeforeARequestWhereTheLineAsks) {
  Channels[1].Protocol = GetParam().Protocol;
  Register_Modem(std::make_shared<Parts_Server>());
  ASSERT_EQ(Gprs_Append_Received(Slot, Counting(6)), 6u);
  Gprs_Transport& g = Make_Gprs();
  EXPECT_TRUE(g.Send(Bytes{'/', '?', '1', '!', '\r', '\n'}, 1));
  EXPECT_EQ(Gprs_Received_Count(Slot), GetParam().Left);
}

INSTANTIATE_TEST_SUITE_P(Table, GprsOldInput,
                         ::testing::Values(Old_Input_Case{"unbalanced", TChannelProtocol::Iec_Gprs, 0},
                                           Old_Input_Case{"meter", TChannelProtocol::Meter_62056_21_G, 0},
                                           Old_Input_Case{"balanced", TChannelProtocol::Iec_Gprs_B, 6}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Without a registered modem the loop goes slowly: a send pauses 3 s and
// a receive 1 s (scaled here) before each reports nothing done.
TEST_F(GprsTransportTest, AnUnboundChannelPausesAndReportsFailure) {
  Install_Gprs_Server(std::make_shared<Parts_Server>());
  Gprs_Transport& g = Make_Gprs();
  const Bytes frame{0x10, 0x49, 0x01, 0x4A, 0x16};
  EXPECT_FALSE(g.Send(frame, 1));
  Bytes into(5);
  EXPECT_FALSE(g.Receive(into, 1).Ok);
  EXPECT_EQ(*waits, (std::vector<int>{3000, 1000}));
}

TEST_F(GprsTransportTest, AReceivedCountOutOfRangeCountsAsNothingWithALogLine) {
  Register_Modem(std::make_shared<Parts_Server>());
  {
    std::lock_guard lock(GPRS_Client_Buffers[Slot].Receive_Mutex);
    GPRS_Client_Buffers[Slot].Received_Count = 6000;
  }
  Gprs_Transport& g = Make_Gprs();
  Bytes into(5, 0xAA);
  EXPECT_FALSE(g.Receive(into, 1).Ok);
  EXPECT_EQ(into, Bytes(5, 0xAA));
  EXPECT_EQ(Gprs_Received_Count(Slot), 0u);
  EXPECT_TRUE(Eventually([&] {
    return dir_.Read("cs_log.txt").find("GPRS count of received bytes out of range, taken as 0; channel ") != std::string::npos;
  }));
}

// The server is still sending the previous frame when the next one is due:
// nothing is written into its buffer, the next frame is reported unsent,
// and the frame on the wire is the whole first one.
TEST_F(GprsTransportTest, ABusySendBufferIsNeverOverwritten) {
  auto server = std::make_shared<testing_support::Test_Gprs_Server>();
  server->Set_Send_Delay(300ms);
  Install_Gprs_Server(server);
  const int modem = server->Connect_Modem(1, Slot);
  Gprs_Transport& g = Make_Gprs();
  const Bytes first(40, 0x11), second(40, 0x22);
  EXPECT_TRUE(g.Send(first, 1));
  EXPECT_FALSE(g.Send(second, 1));
  Bytes got;
  ASSERT_TRUE(Eventually([&] {
    uint8_t buf[128];
    const ssize_t n = ::recv(modem, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.insert(got.end(), buf, buf + n);
    return got.size() >= first.size();
  }));
  EXPECT_EQ(got, first);
  EXPECT_TRUE(Eventually([&] { return GPRS_Client_Buffers[Slot].Send_Free.load() == 1; }));
  EXPECT_TRUE(g.Send(second, 1));
  ::close(modem);
}

// A stopping thread may not wait for the GUI thread: its last frame waits
// in the claimed send buffer, which nobody overwrites meanwhile (a second
// last frame, a new thread's send), until the GUI thread sends it whole
// and frees the buffer; without a running server it is freed unsent.
TEST_F(GprsTransportTest, AStoppingThreadsLastFrameWaitsForTheGuiThread) {
  // The GUI thread is busy elsewhere (it joins the threads at the
  // shutdown): the test plays it, and the send its post asks for waits.
  gui_thread->Stop();
  auto server = std::make_shared<testing_support::Test_Gprs_Server>();
  Install_Gprs_Server(server);
  const int modem = server->Connect_Modem(1, Slot);
  Gprs_Transport& g = Make_Gprs();
  const Bytes last{0x68, 0x04, 0x01, 0x00, 0x0A, 0x00}, other(6, 0x22);
  ASSERT_TRUE(g.Leave_Final_Frame(last, 1));
  EXPECT_FALSE(g.Leave_Final_Frame(other, 1));
  EXPECT_FALSE(g.Send(other, 1));
  EXPECT_TRUE(server->Writes().empty());
  Gprs_Send_Final_Frames();
  Bytes got(16);
  ASSERT_EQ(::recv(modem, got.data(), got.size(), 0), static_cast<ssize_t>(last.size()));
  got.resize(last.size());
  EXPECT_EQ(got, last);
  EXPECT_EQ(GPRS_Client_Buffers[Slot].Send_Free.load(), 1);
  Gprs_Send_Final_Frames();
  EXPECT_EQ(server->Writes().size(), 1u) << "sent once";

  ASSERT_TRUE(g.Leave_Final_Frame(last, 1));
  server->Set_Running(false);
  Gprs_Send_Final_Frames();
  EXPECT_EQ(GPRS_Client_Buffers[Slot].Send_Free.load(), 1);
  EXPECT_EQ(server->Writes().size(), 1u);
  ::close(modem);
}

// A thread created anew for the channel finds the send buffer still
// holding its predecessor's last frame: the GUI thread sends that at its
// next turn, not at its next second, so the new thread's first frame goes
// within its short wait for the buffer, after the last frame, both whole.
TEST_F(GprsTransportTest, AReplacedThreadsLastFrameGoesBeforeItsReplacementsFirst) {
  auto server = std::make_shared<testing_support::Test_Gprs_Server>();
  Install_Gprs_Server(server);
  const int modem = server->Connect_Modem(1, Slot);
  Gprs_Transport& old_link = Make_Gprs();
  std::unique_ptr<Test_Thread> old_thread = std::move(thread);
  std::unique_ptr<Gprs_Transport> old_transport = std::move(gprs);
  // The replacement's wait for the buffer (201 rounds of 1 ms) scaled up:
  // a loaded machine's GUI thread still takes its turn within it.
  wait_scale = 10;
  Gprs_Transport& replacement = Make_Gprs();
  const Bytes last{0x68, 0x04, 0x01, 0x00, 0x0A, 0x00};   // the S-frame acknowledging up to 5
  const Bytes first{0x68, 0x04, 0x07, 0x00, 0x00, 0x00};  // the new link's STARTDT act
  ASSERT_TRUE(old_link.Leave_Final_Frame(last, 1));
  old_thread->Stop();
  EXPECT_TRUE(replacement.Send(first, 1)) << "the buffer did not come free within the replacement's wait";
  Bytes got;
  ASSERT_TRUE(Eventually([&] {
    uint8_t buf[64];
    const ssize_t n = ::recv(modem, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.insert(got.end(), buf, buf + n);
    return got.size() >= last.size() + first.size();
  }));
  Bytes expected = last;
  expected.insert(expected.end(), first.begin(), first.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(server->Writes().size(), 2u);
  EXPECT_EQ(GPRS_Client_Buffers[Slot].Final_For_Channel.load(), 0);
  ::close(modem);
}

}  // namespace
}  // namespace conc
