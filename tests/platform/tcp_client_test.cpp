// The TCP client against a real loopback peer.

#include "platform/tcp_client.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/loopback_tcp.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Members are destroyed in reverse order, so the client goes before the listener it is connected
// to. Each test makes its own pair, so no connection or error text carries over from one test to
// the next.
struct Connected_Pair {
  testing_support::LoopbackListener peer;
  platform::Tcp_Client client;
  platform::Tcp_Error error;
  // One thread can do both steps in this order because the kernel finishes the handshake for a
  // listening socket before anyone accepts. Only the client's connect is given error, so a failed
  // Accept returns false without a reason in it.
  bool Connect() {
    return client.Connect("127.0.0.1", peer.Port(), 2s, error) && peer.Accept();
  }
};

TEST(TcpClient, WritesAndReadsByteExact) {
  Connected_Pair p;
  ASSERT_TRUE(p.Connect()) << p.error.Message;
  const Bytes frame{0x68, 0x04, 0x07, 0x00, 0x00, 0x00};
  // The result is a count of bytes, so comparing it with the whole size also catches a partial
  // write.
  EXPECT_EQ(p.client.Write_All(frame, 1s, p.error), frame.size());
  EXPECT_EQ(p.peer.Read(6), frame);

  // Seven bytes are sent but the buffer below holds four, so a correct read returns 4 and leaves
  // three in the connection.
  ASSERT_TRUE(p.peer.Write({0x68, 0x04, 0x0B, 0x00, 0x00, 0x00, 0x10}));
  ASSERT_EQ(p.client.Wait_For_Data(2s), platform::Tcp_Wait::Data);
  uint8_t buf[4];
  platform::Tcp_Read r = p.client.Read(buf);  // never more than asked
  ASSERT_EQ(r.Count, 4u);
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0x68, 0x04, 0x0B, 0x00}));
  EXPECT_FALSE(r.Closed);
}

TEST(TcpClient, AWaitEndsAfterItsTimeWhenThePeerIsSilent) {
  Connected_Pair p;
  ASSERT_TRUE(p.Connect());
  // The peer is connected but writes nothing, so this wait always costs its full 20 ms; a longer
  // time would only slow the test.
  EXPECT_EQ(p.client.Wait_For_Data(20ms), platform::Tcp_Wait::Timeout);
  uint8_t buf[4];
  // Reading with nothing there returns at once with a count of 0. Closed is what tells this
  // silence from the end of the stream.
  const platform::Tcp_Read r = p.client.Read(buf);
  EXPECT_EQ(r.Count, 0u);
  EXPECT_FALSE(r.Closed);
}

TEST(TcpClient, APeerCloseIsReadAsClosedAfterTheBytesThatCameBefore) {
  Connected_Pair p;
  ASSERT_TRUE(p.Connect());
  ASSERT_TRUE(p.peer.Write({1, 2, 3}));
  p.peer.Close_Peer();
  uint8_t buf[8];
  // Data means that a read will not block, not that bytes are there. The second wait below gives
  // Data too, though only the close is left to read.
  ASSERT_EQ(p.client.Wait_For_Data(2s), platform::Tcp_Wait::Data);
  platform::Tcp_Read r = p.client.Read(buf);
  EXPECT_EQ(r.Count, 3u);
  ASSERT_EQ(p.client.Wait_For_Data(2s), platform::Tcp_Wait::Data);
  r = p.client.Read(buf);
  EXPECT_EQ(r.Count, 0u);
  EXPECT_TRUE(r.Closed);
}

// The wait is the read: what arrives within the time ends it, silence is
// no close, and the peer's close comes after its last bytes.
TEST(TcpClient, AReadWithinTakesWhatArrivesInItsTime) {
  Connected_Pair p;
  ASSERT_TRUE(p.Connect());
  uint8_t buf[4];
  platform::Tcp_Read r = p.client.Read_Within(buf, 20ms);
  EXPECT_EQ(r.Count, 0u);
  EXPECT_FALSE(r.Closed);
  EXPECT_EQ(r.Error.Code, 0);

  // The 50 ms delay lets the main thread enter Read_Within first, so the bytes arrive during the
  // wait and not before it.
  auto late = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(50ms);
    return p.peer.Write({1, 2, 3, 4, 5, 6});
  });
  r = p.client.Read_Within(buf, 5s);
  ASSERT_TRUE(late.get());
  ASSERT_EQ(r.Count, 4u);  // never more than asked
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{1, 2, 3, 4}));
  // The two bytes left over from the six come back at once: the call does not wait for the buffer
  // to fill up to four.
  r = p.client.Read_Within(buf, 5s);
  ASSERT_EQ(r.Count, 2u);
  EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{5, 6}));

  p.peer.Close_Peer();
  r = p.client.Read_Within(buf, 5s);
  EXPECT_EQ(r.Count, 0u);
  EXPECT_TRUE(r.Closed);
}

TEST(TcpClient, DiscardDropsWhatArrivedAndKeepsTheConnection) {
  Connected_Pair p;
  ASSERT_TRUE(p.Connect());
  ASSERT_TRUE(p.peer.Write({1, 2, 3}));
  // The bytes must have arrived before they are discarded; otherwise they could come in afterwards
  // and turn the expected Timeout into Data.
  ASSERT_EQ(p.client.Wait_For_Data(2s), platform::Tcp_Wait::Data);
  p.client.Discard_Received();
  EXPECT_EQ(p.client.Wait_For_Data(20ms), platform::Tcp_Wait::Timeout);
  EXPECT_TRUE(p.client.Connected());
}

TEST(TcpClient, ARefusingPortGivesTheSystemsReason) {
  uint16_t port = 0;
  {
    // The system gives the listener a port, and the end of the scope closes it again. That yields
    // a port number on which nobody listens, so the connect is refused at once instead of running
    // into its time limit.
    testing_support::LoopbackListener closed_again;
    port = closed_again.Port();
  }
  platform::Tcp_Client client;
  platform::Tcp_Error error;
  EXPECT_FALSE(client.Connect("127.0.0.1", port, 2s, error));
  EXPECT_EQ(error.Code, ECONNREFUSED);
  EXPECT_FALSE(error.Message.empty());
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.Wait_For_Data(1ms), platform::Tcp_Wait::Not_Connected);
}

// The log lines give an error's number and what it means.
TEST(TcpClient, ErrorNumbersGoWithTheirText) {
  // The positive numbers are Linux errno values with the C library's wording, so these rows hold
  // on that platform only. The negative codes are the platform layer's own and cannot collide with
  // an errno.
  const std::pair<int, const char*> cases[] = {
      {ECONNREFUSED, "111 Connection refused"},
      {EHOSTUNREACH, "113 No route to host"},
      {ETIMEDOUT, "110 Connection timed out"},
      {platform::Tcp_Timed_Out, "-3 timed out"},
      {platform::Tcp_Cancelled, "-2 cancelled"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(platform::Error_Number_Text(code), text) << code;
}

// The name becomes part of the test's name, so it must be unique and may hold only letters, digits
// and underscores.
struct BadTarget {
  const char* name;
  const char* address;
  uint16_t port;
};

class TcpClientBadTarget : public testing::TestWithParam<BadTarget> {};

TEST_P(TcpClientBadTarget, IsRefusedBeforeAnySocketIsOpened) {
  platform::Tcp_Client client;
  platform::Tcp_Error error;
  EXPECT_FALSE(client.Connect(GetParam().address, GetParam().port, 1s, error));
  EXPECT_EQ(error.Code, platform::Tcp_Bad_Address);
  EXPECT_FALSE(error.Message.empty());
  EXPECT_FALSE(client.Connected());
}

// Each row has one thing wrong: the bad addresses come with a usable port, and port 0 with a good
// address. The row with localhost shows that names are not looked up.
INSTANTIATE_TEST_SUITE_P(Targets, TcpClientBadTarget,
                         testing::Values(BadTarget{"host_name", "localhost", 2404},
                                         BadTarget{"three_parts", "10.0.0", 2404},
                                         BadTarget{"leading_zero", "10.0.0.01", 2404},
                                         BadTarget{"blank", " 10.0.0.1", 2404},
                                         BadTarget{"empty", "", 2404},
                                         BadTarget{"port_0", "127.0.0.1", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TcpClient, WriteOnAClosedClientIsAnErrorNotACrash) {
  platform::Tcp_Client client;
  platform::Tcp_Error error;
  const Bytes frame{1, 2};
  EXPECT_EQ(client.Write_All(frame, 1s, error), 0u);
  EXPECT_EQ(error.Code, platform::Tcp_Not_Connected);
}

// A stop request from another thread ends a long wait at once.
TEST(TcpClientThreads, CancelFromAnotherThreadEndsAWait) {
  Connected_Pair p;
  ASSERT_TRUE(p.Connect());
  auto waiting = std::async(std::launch::async, [&] { return p.client.Wait_For_Data(60s); });
  // Gives the other thread time to enter the wait, so that Cancel meets a wait in progress.
  std::this_thread::sleep_for(20ms);
  p.client.Cancel();
  // The limit is far below the 60 s wait, so a wait that ran its full time cannot pass. If this
  // fails, the future's destructor still blocks until the wait has ended.
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), platform::Tcp_Wait::Cancelled);
  platform::Tcp_Error error;
  // The cancel stays in force: a new connect fails with it although the peer is still listening.
  EXPECT_FALSE(p.client.Connect("127.0.0.1", p.peer.Port(), 1s, error));
  EXPECT_EQ(error.Code, platform::Tcp_Cancelled);
}

// A stop request ends a read waiting in the socket at once, as it ends a
// wait; what the stopping thread still writes goes out.
TEST(TcpClientThreads, CancelFromAnotherThreadEndsAReadWithin) {
  Connected_Pair p;
  ASSERT_TRUE(p.Connect());
  uint8_t buf[8];
  auto reading = std::async(std::launch::async, [&] { return p.client.Read_Within(buf, 60s); });
  std::this_thread::sleep_for(20ms);
  p.client.Cancel();
  ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
  const platform::Tcp_Read r = reading.get();
  EXPECT_EQ(r.Count, 0u);
  EXPECT_FALSE(r.Closed);
  EXPECT_EQ(r.Error.Code, platform::Tcp_Cancelled);
  // The first cancelled read did not use up the request, so this one also ends without waiting its
  // 60 s.
  EXPECT_EQ(p.client.Read_Within(buf, 60s).Error.Code, platform::Tcp_Cancelled);
  const Bytes goodbye{0x68, 0x04, 0x13, 0x00, 0x00, 0x00};
  EXPECT_EQ(p.client.Write_All(goodbye, 1s, p.error), goodbye.size());
  EXPECT_EQ(p.peer.Read(6), goodbye);
}

}  // namespace
