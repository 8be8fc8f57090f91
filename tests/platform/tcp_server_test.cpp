// The poll-driven TCP server against real loopback clients and listeners.

#include "platform/tcp_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <set>

#include "support/loopback_tcp.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using platform::Tcp_Close_Reason;
using platform::Tcp_Connection_Id;
using platform::Tcp_Send_Result;

// What the I/O thread reported, for the test thread to wait on.
struct Recorder {
  // Every callback holds this while it records, since callbacks run on the server's thread while
  // the test thread looks on.
  std::mutex mutex;
  std::condition_variable cv;
  // Refused clients are listed here too, because the entry is made before the callback returns its
  // answer.
  std::vector<std::pair<Tcp_Connection_Id, platform::Tcp_Peer>> accepted;
  std::set<Tcp_Connection_Id> connected;
  std::map<Tcp_Connection_Id, Bytes> received;
  std::map<Tcp_Connection_Id, Tcp_Close_Reason> closed;
  std::vector<std::string> order;  // "A", "R", "C" per event, for the id under test
  bool accept = true;

  // The callbacks are matched to the handler's members by position: accept, connected, received,
  // closed. They capture this, so the Recorder must stay where it is and outlive the server that
  // holds them.
  platform::Tcp_Server_Handler Handler() {
    return {
        [this](Tcp_Connection_Id id, const platform::Tcp_Peer& p) {
          std::lock_guard l(mutex);
          accepted.emplace_back(id, p);
          order.push_back("A");
          cv.notify_all();
          // The answer decides whether the server keeps the connection. A test that wants a
          // refusal sets the flag before its client connects.
          return accept;
        },
        [this](Tcp_Connection_Id id) {
          std::lock_guard l(mutex);
          connected.insert(id);
          cv.notify_all();
        },
        [this](Tcp_Connection_Id id, std::span<const uint8_t> b) {
          std::lock_guard l(mutex);
          // TCP keeps no message borders, so one write may come in several calls. The bytes are
          // appended here, while order gets one "R" for each call.
          auto& r = received[id];
          r.insert(r.end(), b.begin(), b.end());
          order.push_back("R");
          cv.notify_all();
        },
        [this](Tcp_Connection_Id id, Tcp_Close_Reason why, const platform::Tcp_Error&) {
          std::lock_guard l(mutex);
          // A second close of the same id would overwrite the reason here, but would still show as
          // another "C" in order.
          closed[id] = why;
          order.push_back("C");
          cv.notify_all();
        },
    };
  }
  // The condition runs with the mutex held, so it may read the fields directly and must not lock
  // the mutex itself. It is checked before the first sleep, so an event that came earlier is not
  // missed. After 5 s the result is whatever the condition gives then.
  template <class F>
  bool Wait(F done) {
    std::unique_lock l(mutex);
    return cv.wait_for(l, 5s, done);
  }
};

struct Server_Fixture : ::testing::Test {
  // Must stay above server: it is built first because the server takes its handler, and destroyed
  // last because callbacks may run until the server is gone.
  Recorder rec;
  // 4096 is the limit on queued output in bytes, which the tests on full output rely on.
  platform::Tcp_Server server{rec.Handler(), 4096};
  platform::Tcp_Error error;
  uint16_t port = 0;

  void SetUp() override {
    server.Start();
    // Port 0 lets the system choose a free port, so test runs do not collide; the number chosen is
    // read back below.
    const auto id = server.Listen("127.0.0.1", 0, error);
    ASSERT_TRUE(id) << error.Message;
    port = server.Listener_Port(*id);
    ASSERT_NE(port, 0);
  }
  // Connects a client and waits for the server's id of it.
  Tcp_Connection_Id Connect_Client(platform::Tcp_Client& c) {
    // The count is taken before connecting, so that the wait below cannot be satisfied by a client
    // accepted earlier.
    const size_t before = [&] {
      std::lock_guard l(rec.mutex);
      return rec.accepted.size();
    }();
    EXPECT_TRUE(c.Connect("127.0.0.1", port, 2s, error)) << error.Message;
    // The client's connect can return before the server's thread has accepted it, so the id has to
    // be waited for. The last entry is the right one only while clients connect one at a time.
    EXPECT_TRUE(rec.Wait([&] { return rec.accepted.size() > before; }));
    std::lock_guard l(rec.mutex);
    return rec.accepted.back().first;
  }
  // Ends at n bytes, at a close, or after 2 s of silence, so a short result means that bytes are
  // missing. It can also return more than n, as each read takes up to 8192 bytes; callers
  // therefore compare the whole content and notice surplus bytes.
  static Bytes Read_All(platform::Tcp_Client& c, size_t n) {
    Bytes out;
    uint8_t buf[8192];
    while (out.size() < n && c.Wait_For_Data(2s) == platform::Tcp_Wait::Data) {
      const auto r = c.Read(buf);
      out.insert(out.end(), buf, buf + r.Count);
      if (r.Closed) break;
    }
    return out;
  }
};

TEST_F(Server_Fixture, AcceptsReportsThePeerAndCarriesBytesBothWays) {
  platform::Tcp_Client client;
  const Tcp_Connection_Id id = Connect_Client(client);
  {
    std::lock_guard l(rec.mutex);
    EXPECT_EQ(rec.accepted.back().second.Address, "127.0.0.1");
  }
  const Bytes start{0x68, 0x04, 0x07, 0x00, 0x00, 0x00};
  ASSERT_EQ(client.Write_All(start, 1s, error), start.size());
  ASSERT_TRUE(rec.Wait([&] { return rec.received[id].size() == start.size(); }));
  EXPECT_EQ(rec.received[id], start);

  const Bytes con{0x68, 0x04, 0x0B, 0x00, 0x00, 0x00};
  EXPECT_EQ(server.Send(id, con), Tcp_Send_Result::Queued);
  EXPECT_EQ(Read_All(client, con.size()), con);

  client.Close();
  ASSERT_TRUE(rec.Wait([&] { return rec.closed.count(id) == 1; }));
  EXPECT_EQ(rec.closed[id], Tcp_Close_Reason::Peer_Closed);
  // Exactly one "R" is expected, which counts on the six bytes reaching the callback in a single
  // call.
  EXPECT_EQ(rec.order, (std::vector<std::string>{"A", "R", "C"}));
  EXPECT_EQ(server.Send(id, con), Tcp_Send_Result::No_Connection);
}

TEST_F(Server_Fixture, ARefusedClientIsClosedAndNothingMoreIsReported) {
  rec.accept = false;
  platform::Tcp_Client client;
  // The id is known even for a refused client, since the Recorder stores it before it answers.
  const Tcp_Connection_Id id = Connect_Client(client);
  uint8_t buf[4];
  ASSERT_EQ(client.Wait_For_Data(2s), platform::Tcp_Wait::Data);
  EXPECT_TRUE(client.Read(buf).Closed);
  EXPECT_FALSE(server.Is_Open(id));
  EXPECT_EQ(server.Send(id, Bytes{1}), Tcp_Send_Result::No_Connection);
  std::lock_guard l(rec.mutex);
  EXPECT_EQ(rec.closed.count(id), 0u);
}

TEST_F(Server_Fixture, LocalCloseEndsTheClientAndIdsAreNeverReused) {
  platform::Tcp_Client a;
  const Tcp_Connection_Id first = Connect_Client(a);
  server.Close(first);
  // Close takes effect here through the callback, so the test waits for the report before it looks
  // at the reason.
  ASSERT_TRUE(rec.Wait([&] { return rec.closed.count(first) == 1; }));
  EXPECT_EQ(rec.closed[first], Tcp_Close_Reason::Local);
  uint8_t buf[4];
  ASSERT_EQ(a.Wait_For_Data(2s), platform::Tcp_Wait::Data);
  EXPECT_TRUE(a.Read(buf).Closed);

  platform::Tcp_Client b;
  const Tcp_Connection_Id second = Connect_Client(b);
  EXPECT_NE(second, first);
  // A frame meant for the closed client never reaches the new one.
  EXPECT_EQ(server.Send(first, Bytes{0x11}), Tcp_Send_Result::No_Connection);
  EXPECT_EQ(server.Send(second, Bytes{0x22}), Tcp_Send_Result::Queued);
  // The comparison is with the whole result: a stray 0x11 sent ahead would show up as the first
  // byte.
  EXPECT_EQ(Read_All(b, 1), Bytes{0x22});
}

// Frames go out whole or are refused: a client that stops reading fills
// the bounded output, the refused frame leaves nothing behind, and what
// the client finally reads is whole frames in order.
TEST_F(Server_Fixture, OutputIsBoundedAndFramesAreNeverCut) {
  platform::Tcp_Client client;
  const Tcp_Connection_Id id = Connect_Client(client);
  // 5000 bytes exceed the limit of 4096 even with an empty queue. If any of them were sent, the
  // check of frame 0 below would find 0xAA instead of 7.
  EXPECT_EQ(server.Send(id, Bytes(5000, 0xAA)), Tcp_Send_Result::Full);
  Bytes frame(1000);
  uint32_t queued = 0;
  for (uint32_t i = 0; i < 100000; ++i) {
    // Byte j of frame i is (i + j) modulo 256, so a lost, cut or swapped frame shifts the pattern.
    // In frame 300 byte 7 is 307 - 256 = 51.
    for (size_t j = 0; j < frame.size(); ++j) frame[j] = static_cast<uint8_t>(i + j);
    const auto r = server.Send(id, frame);
    // The client does not read yet, so the kernel's buffers fill first and then the server's
    // queue. The refused frame is not counted in queued.
    if (r == Tcp_Send_Result::Full) break;
    ASSERT_EQ(r, Tcp_Send_Result::Queued);
    ++queued;
  }
  ASSERT_LT(queued, 100000u) << "the socket never filled";
  // Only the server's own queue counts here, which has room for four whole frames of 1000 bytes;
  // what the kernel has taken is outside the limit.
  EXPECT_LE(server.Queued_Output(id), 4096u);
  const Bytes all = Read_All(client, static_cast<size_t>(queued) * frame.size());
  ASSERT_EQ(all.size(), static_cast<size_t>(queued) * frame.size());
  for (uint32_t i = 0; i < queued; ++i)
    ASSERT_EQ(all[i * frame.size() + 7], static_cast<uint8_t>(i + 7)) << "frame " << i;
}

// What the peer's TCP has acknowledged and what waits for it always make
// up all that was queued: a peer that stops reading takes nothing more,
// however long the bytes wait, and takes them all once it reads again.
TEST_F(Server_Fixture, OutputProgressShowsWhatThePeerHasTaken) {
  EXPECT_FALSE(server.Output_Progress(987654));
  // A plain socket lets the test set the receive buffer before the connect, so that the small
  // window applies from the handshake on.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // A small window, which the bounded output overfills.
  const int small = 2048;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(rec.Wait([&] { return !rec.accepted.empty(); }));
  const Tcp_Connection_Id id = [&] {
    std::lock_guard l(rec.mutex);
    return rec.accepted.back().first;
  }();
  // Blocks until n bytes have come or the connection ends. It never asks for more than is missing,
  // so later bytes stay in the socket for the next call.
  const auto read_all = [fd](size_t n) {
    size_t got = 0;
    uint8_t buf[4096];
    while (got < n) {
      const ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - got), 0);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  };
  // Output_Progress is called with the Recorder's mutex held, so the server must not hold a lock
  // it needs there while it runs a callback. No callback announces an acknowledgement: the
  // condition is checked on entry and otherwise at a later event or when the 5 s are over.
  const auto progress_is = [&](uint64_t acknowledged, size_t waiting) {
    return rec.Wait([&] {
      const auto p = server.Output_Progress(id);
      return p && p->Acknowledged == acknowledged && p->Waiting == waiting;
    });
  };

  ASSERT_EQ(server.Send(id, Bytes(100, 0x11)), Tcp_Send_Result::Queued);
  ASSERT_EQ(read_all(100), 100u);
  EXPECT_TRUE(progress_is(100, 0));

  uint64_t total = 100;
  // Adds 256 only for a frame that was queued, so total leaves out the refused one. The limit of
  // 10000 frames keeps the loop finite if the output never fills.
  for (int i = 0; i < 10000 && server.Send(id, Bytes(256, 0x22)) == Tcp_Send_Result::Queued; ++i) total += 256;
  const auto p = server.Output_Progress(id);
  ASSERT_TRUE(p);
  // Both numbers come from one call, so the sum holds even while bytes move from waiting to
  // acknowledged.
  EXPECT_EQ(p->Acknowledged + p->Waiting, total);
  EXPECT_GT(p->Waiting, 0u) << "the peer reads nothing";

  // The first 100 bytes of total were read above; asking for them again would block.
  ASSERT_EQ(read_all(total - 100), total - 100);
  EXPECT_TRUE(progress_is(total, 0));
  ::close(fd);
}

// A close and an abort of a connection whose peer has not read its
// output: the close still delivers every byte, the abort none of those the
// peer's TCP had not acknowledged (the peer sees a reset), so that nothing
// of them arrives after the abort.
TEST_F(Server_Fixture, AnAbortDiscardsWhatThePeerHasNotAcknowledged) {
  // Both passes use the same server, so the second client is the second entry in accepted, hence
  // the 2 in the wait below.
  for (const bool abort : {false, true}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int small = 2048;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(rec.Wait([&] { return rec.accepted.size() == (abort ? 2u : 1u); }));
    const Tcp_Connection_Id id = [&] {
      std::lock_guard l(rec.mutex);
      return rec.accepted.back().first;
    }();
    uint64_t total = 0;
    for (int i = 0; i < 10000 && server.Send(id, Bytes(256, 0x33)) == Tcp_Send_Result::Queued; ++i) total += 256;
    // The peer's window has shut: what it acknowledged stands still.
    std::optional<platform::Tcp_Output_Progress> p;
    // Two looks 50 ms apart with the same count mean that the peer's TCP takes no more. The count
    // must stand still because the checks after the close or abort compare with it. The loop gives
    // up after 100 looks, about 5 s.
    for (int look = 0; look < 100; ++look) {
      const auto before = server.Output_Progress(id);
      std::this_thread::sleep_for(50ms);
      p = server.Output_Progress(id);
      if (before && p && before->Acknowledged == p->Acknowledged) break;
    }
    ASSERT_TRUE(p && p->Waiting > 0) << "the kernel holds bytes the peer has not taken";
    const uint64_t acknowledged = p->Acknowledged;
    // Handed to the kernel: all but what still waits in the output queue.
    const uint64_t in_kernel = acknowledged + p->Waiting - server.Queued_Output(id);
    // Waiting covers the server's queue and the kernel's unacknowledged bytes. With 3000
    // acknowledged, 10000 waiting and 4000 of these queued, in_kernel is 3000 + 10000 - 4000 =
    // 9000, so 6000 bytes tell a close from an abort.
    ASSERT_GT(in_kernel, acknowledged) << "the kernel holds bytes the peer has not acknowledged";
    if (abort) {
      server.Abort(id);
    } else {
      server.Close(id);
    }
    // The peer starts to read only after the close is reported, so its reading cannot let more
    // bytes through beforehand.
    ASSERT_TRUE(rec.Wait([&] { return rec.closed.count(id) == 1; }));
    uint64_t got = 0;
    uint8_t buf[4096];
    // recv gives 0 after an orderly close and -1 after a reset; both end the loop.
    for (ssize_t r = ::recv(fd, buf, sizeof buf, 0); r > 0; r = ::recv(fd, buf, sizeof buf, 0))
      got += static_cast<uint64_t>(r);
    if (abort) {
      // An upper bound only, as a reset may also cost the peer bytes that had arrived but were not
      // yet read.
      EXPECT_LE(got, acknowledged);
    } else {
      // Exactly what the kernel had been given: bytes still in the server's own queue at the close
      // are not among those delivered.
      EXPECT_EQ(got, in_kernel);
    }
    EXPECT_LT(acknowledged, total);
    ::close(fd);
  }
}

// A peer that resets its connection (an abortive close) ends it with an
// error, not as an orderly close.
TEST_F(Server_Fixture, APeerResetIsReportedAsAnError) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(rec.Wait([&] { return !rec.accepted.empty(); }));
  const Tcp_Connection_Id id = [&] {
    std::lock_guard l(rec.mutex);
    return rec.accepted.back().first;
  }();
  // Lingering switched on with a time of 0 makes close send a reset instead of the normal end of
  // stream.
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd);
  ASSERT_TRUE(rec.Wait([&] { return rec.closed.count(id) == 1; }));
  EXPECT_EQ(rec.closed[id], Tcp_Close_Reason::Error);
  EXPECT_FALSE(server.Is_Open(id));
}

// More than the I/O thread reads in one buffer, or in one pass, arrives
// whole and in order.
TEST_F(Server_Fixture, ALongInputArrivesWholeAndInOrder) {
  platform::Tcp_Client client;
  const Tcp_Connection_Id id = Connect_Client(client);
  // The odd 17 bytes keep the length from being a multiple of any power-of-two buffer size, so a
  // partly filled read is covered too.
  Bytes sent(3 * 1024 * 1024 + 17);
  // i * 7 alone repeats every 256 bytes, which would hide a block moved by that distance. The i /
  // 251 term breaks this: byte 0 is 0, but byte 256 is 1792 + 1, which gives 1.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7 + i / 251);
  ASSERT_EQ(client.Write_All(sent, 10s, error), sent.size()) << error.Message;
  ASSERT_TRUE(rec.Wait([&] { return rec.received[id].size() == sent.size(); }));
  EXPECT_TRUE(rec.received[id] == sent);
}

TEST_F(Server_Fixture, AClosedListenerTakesNoMoreClients) {
  platform::Tcp_Client before;
  Connect_Client(before);
  const auto second = server.Listen("127.0.0.1", 0, error);
  ASSERT_TRUE(second) << error.Message;
  const uint16_t second_port = server.Listener_Port(*second);
  // The connect below must fail, so the listening socket has to be shut by the time this call
  // returns.
  server.Close_Listener(*second);
  EXPECT_EQ(server.Listener_Port(*second), 0);
  platform::Tcp_Client after;
  EXPECT_FALSE(after.Connect("127.0.0.1", second_port, 2s, error));
  // The other listener and its client are untouched.
  platform::Tcp_Client still;
  Connect_Client(still);
  std::lock_guard l(rec.mutex);
  // The first client is still open, so closing one listener has ended no connection.
  EXPECT_TRUE(rec.closed.empty());
}

TEST(TcpServerOutgoing, HoldsBytesUntilConnectedThenDeliversThemInOrder) {
  Recorder rec;
  platform::Tcp_Server server(rec.Handler());
  testing_support::LoopbackListener peer;
  platform::Tcp_Error error;
  // Returns an id although the thread is not running yet; the outcome comes later, through the
  // connected or the closed callback.
  const auto id = server.Connect("127.0.0.1", peer.Port(), error);
  ASSERT_TRUE(id) << error.Message;
  // Queued before the thread even runs: the connect cannot have finished.
  EXPECT_EQ(server.Send(*id, Bytes{1, 2, 3}), Tcp_Send_Result::Queued);
  EXPECT_EQ(server.Send(*id, Bytes{4, 5}), Tcp_Send_Result::Queued);
  server.Start();
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(rec.Wait([&] { return rec.connected.count(*id) == 1; }));
  // The two sends arrive as one run of five bytes: their order is kept, the border between them is
  // not.
  EXPECT_EQ(peer.Read(5), (Bytes{1, 2, 3, 4, 5}));
  ASSERT_TRUE(peer.Write({9, 8}));
  ASSERT_TRUE(rec.Wait([&] { return rec.received[*id].size() == 2; }));
  EXPECT_EQ(rec.received[*id], (Bytes{9, 8}));
}

TEST(TcpServerOutgoing, AFailedConnectIsReportedAsAClose) {
  Recorder rec;
  platform::Tcp_Server server(rec.Handler());
  server.Start();
  uint16_t unused = 0;
  {
    testing_support::LoopbackListener gone;
    unused = gone.Port();
  }
  platform::Tcp_Error error;
  const auto id = server.Connect("127.0.0.1", unused, error);
  // Having an id does not mean being connected: a refusal by the peer is reported only through the
  // closed callback.
  ASSERT_TRUE(id) << error.Message;
  ASSERT_TRUE(rec.Wait([&] { return rec.closed.count(*id) == 1; }));
  EXPECT_EQ(rec.closed[*id], Tcp_Close_Reason::Error);
  EXPECT_EQ(rec.connected.count(*id), 0u);
}

TEST(TcpServerListen, ABusyPortOrABadAddressIsAnError) {
  Recorder rec;
  platform::Tcp_Server server(rec.Handler());
  // Keeps its port in use for the whole test, so the server's attempt to listen on it must fail.
  testing_support::LoopbackListener busy;
  platform::Tcp_Error error;
  EXPECT_FALSE(server.Listen("127.0.0.1", busy.Port(), error));
  EXPECT_EQ(error.Code, EADDRINUSE);
  EXPECT_FALSE(server.Listen("localhost", 2404, error));
  EXPECT_EQ(error.Code, platform::Tcp_Bad_Address);
}

struct Address_Case {
  const char* name;
  const char* in;
  const char* out;
};
class NormalisePeerAddress : public ::testing::TestWithParam<Address_Case> {};
TEST_P(NormalisePeerAddress, GivesTheDottedFormTheSettingsUse) {
  EXPECT_EQ(platform::Normalise_Peer_Address(GetParam().in), GetParam().out);
}
// The mapped prefix is matched in either case and removed only when a dotted address follows;
// "::ffff:abcd" and other IPv6 addresses come back unchanged, and so does an empty text.
INSTANTIATE_TEST_SUITE_P(
    Table, NormalisePeerAddress,
    ::testing::Values(Address_Case{"plain", "10.0.0.1", "10.0.0.1"},
                      Address_Case{"mapped", "::ffff:10.0.0.1", "10.0.0.1"},
                      Address_Case{"mapped_upper", "::FFFF:192.168.1.20", "192.168.1.20"},
                      Address_Case{"ipv6", "fe80::1", "fe80::1"},
                      Address_Case{"mapped_not_dotted", "::ffff:abcd", "::ffff:abcd"},
                      Address_Case{"empty", "", ""}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
