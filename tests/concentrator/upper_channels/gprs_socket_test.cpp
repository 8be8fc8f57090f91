// The GPRS registration socket against scripted modems on loopback: real
// sockets of platform::Tcp_Server, the test thread acting as the GUI
// thread (it pumps the posted socket events and makes the channel side's
// calls itself).

#include "concentrator/upper_channels/gprs_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "concentrator/settings/log_files.h"
#include "concentrator/settings/settings.h"
#include "concentrator/upper_channels/gprs_registration.h"
#include "concentrator/image/image_fixture.h"
#include "support/gui_thread.h"
#include "support/scripted_gprs_modem.h"
#include "support/temp_dir.h"

namespace conc {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::Scripted_Gprs_Modem;
using namespace std::chrono_literals;

// The length comes from the view, so a NUL inside a std::string is kept as a byte. A plain literal
// would end at its first NUL.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// ------------------------------------------------------- registration text

struct Registration_Case {
  // Names the case in the test list and, through PrintTo, in failure messages, so gtest does not
  // dump the fields.
  const char* Name;
  // Each string stands for one read of the socket, so an identifier can come later than its
  // CONNECT.
  std::vector<std::string> Packets;  // read one after another
  Gprs_Registration::Kind What;      // of the last packet
  // Zero whenever no number could be read. Kind::Identifier with 0 therefore means that something
  // stood where the identifier belongs, but it was not usable.
  int32_t Identifier;
};

void PrintTo(const Registration_Case& c, std::ostream* os) { *os << c.Name; }

class RegistrationText : public ::testing::TestWithParam<Registration_Case> {};

// The pending flag is the only thing carried from one packet to the next. For "CONNECT\r\n" and
// then "123456", the first read gives Id_Pending and the second, which has no CONNECT of its own,
// is taken as the identifier. With the flag false the same "123456" gives None, as the no_connect
// case shows.
TEST_P(RegistrationText, ReadsTheIdentifierTheModemSent) {
  bool pending = false;
  Gprs_Registration r;
  for (const std::string& p : GetParam().Packets) {
    r = Read_Gprs_Registration(B(p), pending);
    // Assigned after every packet, not just set, so that one answer other than Id_Pending ends the
    // wait for a bare identifier.
    pending = r.What == Gprs_Registration::Kind::Id_Pending;
  }
  EXPECT_EQ(r.What, GetParam().What);
  EXPECT_EQ(r.Identifier, GetParam().Identifier);
}

using K = Gprs_Registration::Kind;
// The rows fix the limits of the format. CONNECT may follow other text, at most six characters
// count (1234567 gives 123456), and leading zeros vanish in the number (012345 gives 12345). After
// CONNECT or while pending, unreadable text is still Kind::Identifier with 0. Without either, the
// text is None, even when it is all digits.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistrationText,
    ::testing::Values(Registration_Case{"one_packet", {"CONNECT\r\n123456"}, K::Identifier, 123456},
                      Registration_Case{"leading_zero", {"CONNECT\r\n012345"}, K::Identifier, 12345},
                      Registration_Case{"after_other_text", {"\r\nRING\r\nCONNECT\r\n42"}, K::Identifier, 42},
                      Registration_Case{"six_characters_only", {"CONNECT\r\n1234567"}, K::Identifier, 123456},
                      Registration_Case{"connect_alone", {"CONNECT"}, K::Id_Pending, 0},
                      Registration_Case{"connect_crlf", {"CONNECT\r\n"}, K::Id_Pending, 0},
                      Registration_Case{"split_in_two", {"CONNECT\r\n", "123456"}, K::Identifier, 123456},
                      Registration_Case{"speed_before_the_id", {"CONNECT 9600 012345"}, K::Identifier, 0},
                      Registration_Case{"id_not_a_number", {"CONNECT\r\n12a456"}, K::Identifier, 0},
                      Registration_Case{"pending_then_garbage", {"CONNECT", "\xff\x01"}, K::Identifier, 0},
                      Registration_Case{"no_connect", {"123456"}, K::None, 0},
                      Registration_Case{"empty", {""}, K::None, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// 2147483647 is the largest signed 32-bit value and the next number is already refused. The
// twenty-digit text exceeds 64 bits as well, so an overflow must be noticed and not wrap into some
// valid identifier. A dotted address must give nothing, not its leading 10, and an empty text is
// no number, not 0.
TEST(GprsDecimalNumber, TakesOnlyDigitsThatFitThirtyTwoBits) {
  EXPECT_EQ(Gprs_Decimal_Number("012345"), 12345);
  EXPECT_EQ(Gprs_Decimal_Number("2147483647"), 2147483647);
  EXPECT_EQ(Gprs_Decimal_Number("2147483648"), std::nullopt);
  EXPECT_EQ(Gprs_Decimal_Number("99999999999999999999"), std::nullopt);
  EXPECT_EQ(Gprs_Decimal_Number("10.0.0.5"), std::nullopt);
  EXPECT_EQ(Gprs_Decimal_Number("-5"), std::nullopt);
  EXPECT_EQ(Gprs_Decimal_Number(""), std::nullopt);
}

// Hour, minute, second and milliseconds are written without padding, so 9, 5, 7 and 12 give
// 9:5:7.12. The mark stands on both sides of the identifier, and each byte is followed by a space,
// the last one too. Tests further down compare whole lines, so that trailing space counts.
TEST(GprsTraceLine, HasTimeMarksIdAndUpperCaseHexBytes) {
  const platform::TSystemTime t{2024, 3, 0, 2, 9, 5, 7, 12};
  EXPECT_EQ(Gprs_Trace_Line(t, Gprs_Mark_In, 123456, Bytes{0x10, 0x5B, 0x01, 0xFF}),
            "9:5:7.12 <- 123456 <- 10 5B 01 FF ");
  EXPECT_EQ(Gprs_Trace_Line(t, Gprs_Mark_Out, 0, Bytes{'*'}), "9:5:7.12 -> 0 -> 2A ");
}

// ------------------------------------------------------------ the socket

struct Log_Line {
  std::string Text;
  int32_t A, B;
};

// The server runs on real loopback sockets, while its services are lambdas that record each call
// in a vector of the fixture. Nothing the server posts to the GUI thread happens until a test
// pumps gui_, so a test decides when an event is handled and then reads the vectors.
class GprsSocket : public ImageTest {
 protected:
  // Distinct object ids, so that an entry in presence_ tells which channel it belongs to.
  static constexpr int32_t Presence_1 = 901, Presence_2 = 902, Presence_3 = 903;

  void SetUp() override {
    ImageTest::SetUp();
    // The client records are shared by all tests of the process. They are cleared before the
    // server starts, so that slot numbers begin at 0 in each test.
    Reset_Gprs_Clients();
    Make_Server();
  }
  void TearDown() override {
    // The installed pointer goes first, so that nobody finds the server through it while the
    // fixture lets go of its own reference. The records are cleared only after that.
    Install_Gprs_Server(nullptr);
    server_.reset();
    Reset_Gprs_Clients();
    ImageTest::TearDown();
  }

  void Make_Server() {
    Gprs_Socket_Services s;
    s.Gui = &gui_;
    // The lambdas capture the fixture, so the server must not call them after the fixture is gone.
    // TearDown drops server_ while the vectors still exist.
    s.Log = [this](std::string_view text, int32_t a, int32_t b) { logs_.push_back({std::string(text), a, b}); };
    s.Set_Status_Object = [this](int32_t id, uint8_t v) { presence_.emplace_back(id, v); };
    s.Registered = [this](int c) { registered_.push_back(c); };
    s.Trace_View = [this](const std::string& line) { trace_.push_back(line); };
    // A fixed clock makes the trace lines comparable as whole strings: each begins with 9:5:7.12.
    s.Now = [] { return platform::TSystemTime{2024, 3, 0, 2, 9, 5, 7, 12}; };
    // Counts the failed checks and answers true from the limit on, which is the answer that asks
    // for the restart.
    s.Adjust_Failed = [this] { return ++adjust_failures_ >= Gprs_Adjust_Failure_Limit; };
    server_ = std::make_shared<Gprs_Socket_Server>(std::move(s));
    Install_Gprs_Server(server_);
    // Port 0 lets the system choose a free port, so parallel test runs do not collide. The real
    // number is read back afterwards for the modems to connect to.
    ASSERT_TRUE(server_->Open(0, "127.0.0.1"));
    port_ = server_->Port();
  }

  // Fills in just the fields the registration looks at. The phone field carries what identifies
  // the modem: a decimal identifier or a dotted address. Tests call this after the server is open,
  // so the channels must be looked up when a modem connects or registers, not once at the start.
  static void Gprs_Channel(int c, std::string_view phone, int32_t presence,
                           TChannelProtocol p = TChannelProtocol::Iec_Gprs) {
    TChannelRec& ch = Channels[static_cast<size_t>(c)];
    ch.Number = static_cast<uint8_t>(c);
    ch.In_Use = 1;
    ch.Protocol = p;
    ch.Phone = phone;
    ch.Connected_Object = presence;
  }

  bool Pump_Until(const std::function<bool()>& done, std::chrono::milliseconds limit = 3s) {
    return testing_support::Pump_Until(gui_, done, limit);
  }
  void Pump_For(std::chrono::milliseconds d) { testing_support::Pump_For(gui_, d); }
  // A modem whose connection the server has taken (its record claimed).
  std::unique_ptr<Scripted_Gprs_Modem> Connect(const char* from = "127.0.0.1") {
    // Taken before the modem connects, so the wait below can tell the new connection from those
    // already there.
    const int before = server_->Connection_Count();
    auto m = std::make_unique<Scripted_Gprs_Modem>(port_, from);
    EXPECT_TRUE(m->Connected());
    // A refused connection never raises the count. Its log line, which starts with "GPRS Server",
    // ends the wait instead, so tests of refusals can use this helper too.
    EXPECT_TRUE(Pump_Until([&] { return server_->Connection_Count() > before || Logged_Prefix("GPRS Server"); }));
    return m;
  }
  // A modem registered for `channel` with `id`, its acknowledgement read.
  // A channel already bound to an earlier modem counts only once this
  // modem's registration has been taken.
  std::unique_ptr<Scripted_Gprs_Modem> Register(int channel, std::string_view id) {
    auto m = Connect();
    // Counted before the text is sent. When a second modem takes over a channel, the other two
    // conditions below are already true because of the first one, and only this count shows the
    // new registration.
    const size_t registrations = registered_.size();
    m->Register(id);
    EXPECT_TRUE(Pump_Until([&] {
      return registered_.size() > registrations && Gprs_Channel_Bound(channel) &&
             server_->Slot_Of_Channel(channel) >= 0;
    }));
    // The asterisk is taken off the stream here, so the next Read of a test starts with the first
    // byte of a frame.
    EXPECT_EQ(m->Read(1), B("*"));
    return m;
  }

  // What a channel thread does to send a frame: claim the record's
  // transmit area, fill it, ask the server to send it.
  bool Thread_Sends(int slot, int channel, const Bytes& frame) {
    // A false claim means the transmit area is still busy. Nothing is copied then, as that would
    // overwrite a frame on its way out.
    if (!Gprs_Claim_Send_Buffer(slot)) return false;
    // The frame must fit the record's Send_Buffer and the slot must be a valid index: the copy
    // checks neither.
    std::memcpy(GPRS_Client_Buffers[static_cast<size_t>(slot)].Send_Buffer.data(), frame.data(), frame.size());
    return server_->GPRS_Socket1_Client_Write(static_cast<int16_t>(slot), static_cast<int32_t>(frame.size()),
                                              static_cast<uint8_t>(channel));
  }
  // The vector starts at full buffer size because the call writes into it, and is then cut to the
  // number of bytes taken.
  static Bytes Thread_Takes(int slot) {
    Bytes into(Gprs_Buffer_Size);
    into.resize(Gprs_Take_Received(slot, into).Taken);
    return into;
  }

  // Gives the first line that matches exactly, or null. The pointer leads into logs_, so it holds
  // only until the next line is logged, which may move the vector's elements.
  const Log_Line* Log_Of(std::string_view text) const {
    for (const Log_Line& l : logs_)
      if (l.Text == text) return &l;
    return nullptr;
  }
  bool Logged(std::string_view text) const { return Log_Of(text) != nullptr; }
  bool Logged_Prefix(std::string_view prefix) const {
    for (const Log_Line& l : logs_)
      if (l.Text.starts_with(prefix)) return true;
    return false;
  }
  bool Logged_Containing(std::string_view part) const {
    for (const Log_Line& l : logs_)
      if (l.Text.find(part) != std::string::npos) return true;
    return false;
  }

  // Declared before server_, which keeps its address, so it is also destroyed after it.
  platform::Queued_Gui_Invoker gui_;
  std::shared_ptr<Gprs_Socket_Server> server_;
  uint16_t port_ = 0;
  std::vector<Log_Line> logs_;
  // Object id and value in the order of the calls. The order matters where one modem replaces
  // another.
  std::vector<std::pair<int32_t, uint8_t>> presence_;
  std::vector<int> registered_;
  std::vector<std::string> trace_;
  uint16_t adjust_failures_ = 0;
};

struct Bind_Case {
  const char* Name;
  // Compared with the identifier as a number, not as text: 12345 matches a modem that sends
  // 012345, and the rows also cover a configured leading zero.
  const char* Phone;
  std::vector<std::string> Packets;
};

void PrintTo(const Bind_Case& c, std::ostream* os) { *os << c.Name; }

class GprsRegistration : public GprsSocket, public ::testing::WithParamInterface<Bind_Case> {};

// Channel 1 has another identifier and must stay free, which shows that the match decides and not
// the first channel in the list. Channel 2 runs a meter protocol, so registration is not limited
// to the IEC channels.
TEST_P(GprsRegistration, BindsTheChannelAcknowledgesAndMarksItPresent) {
  Gprs_Channel(1, "99", Presence_1);
  Gprs_Channel(2, GetParam().Phone, Presence_2, TChannelProtocol::Meter_62056_21_G);
  auto modem = Connect();
  for (const std::string& p : GetParam().Packets) {
    modem->Send(p);
    // Pumping between the packets lets the server read them one by one. TCP may join two quick
    // sends into one read, and the split cases would then test nothing new.
    Pump_For(30ms);
  }
  ASSERT_TRUE(Pump_Until([&] { return Gprs_Channel_Bound(2); }));
  EXPECT_EQ(modem->Read(1), B("*"));
  EXPECT_EQ(Gprs_Link_Slot(2), 0);
  EXPECT_FALSE(Gprs_Channel_Bound(1));
  EXPECT_EQ(server_->Registration_Id(0), 12345);
  EXPECT_EQ(Channels[2].Link_Delay.load(), Gprs_Link_Delay_Seconds);
  EXPECT_EQ(registered_, std::vector<int>{2});
  EXPECT_EQ(presence_, (std::vector<std::pair<int32_t, uint8_t>>{{Presence_2, 1}}));
  EXPECT_TRUE(Logged("GPRS Socket registered #12345: the modem at 127.0.0.1 serves channel 2"));
  // The modem hangs up: the channel is free, its presence object 0.
  modem->Hang_Up();
  ASSERT_TRUE(Pump_Until([&] { return !Gprs_Channel_Bound(2); }));
  EXPECT_EQ(presence_.back(), (std::pair<int32_t, uint8_t>{Presence_2, 0}));
  EXPECT_TRUE(Logged("GPRS Socket Disconnect 127.0.0.1"));
  // A disconnect only asks for a check of the records by setting this flag. The check itself
  // belongs to the next Second_Tick, which is not called here.
  EXPECT_EQ(Gprs_Reindex_Pending.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GprsRegistration,
    ::testing::Values(Bind_Case{"one_packet", "12345", {"CONNECT\r\n012345"}},
                      Bind_Case{"split_in_two", "012345", {"CONNECT\r\n", "012345"}},
                      Bind_Case{"connect_then_id", "12345", {"CONNECT", "12345"}}),
    [](const auto& info) { return std::string(info.param.Name); });

struct Refusal_Case {
  const char* Name;
  // A std::string and not a const char*, because the binary case starts with a NUL byte.
  std::string Text;
};

void PrintTo(const Refusal_Case& c, std::ostream* os) { *os << c.Name; }

class GprsRefusedRegistration : public GprsSocket, public ::testing::WithParamInterface<Refusal_Case> {};

// Channel 2 has a phone that is no number. Text that is not a number reads as identifier 0, and
// this phone must not match it as if it were 0 as well. No channel is bound at any point, so no
// presence object may be written, not even with 0.
TEST_P(GprsRefusedRegistration, ClosesTheConnectionAndBindsNothing) {
  Gprs_Channel(1, "12345", Presence_1);
  Gprs_Channel(2, "modem", Presence_2);
  auto modem = Connect();
  modem->Send(GetParam().Text);
  ASSERT_TRUE(Pump_Until([&] { return Logged_Prefix("GPRS - Unsuccessful Registration of the modem at "); }));
  EXPECT_TRUE(modem->Closed_By_Server());
  EXPECT_FALSE(Gprs_Channel_Bound(1));
  EXPECT_FALSE(Gprs_Channel_Bound(2));
  EXPECT_EQ(server_->Connection_Count(), 0);
  EXPECT_TRUE(presence_.empty());
}

// The binary text gives its length of 3 explicitly. Without it the string would end at the leading
// NUL and be empty.
INSTANTIATE_TEST_SUITE_P(Table, GprsRefusedRegistration,
                         ::testing::Values(Refusal_Case{"speed_before_id", "CONNECT 9600 012345"},
                                           Refusal_Case{"no_connect", "hello"},
                                           Refusal_Case{"id_not_a_number", "CONNECT\r\nmodem!"},
                                           Refusal_Case{"unknown_id", "CONNECT\r\n777777"},
                                           Refusal_Case{"binary", std::string("\0\xff\x10", 3)}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(GprsSocket, AModemKnownByItsAddressIsBoundAtOnce) {
  // A dotted address in the phone field makes the connection's source address the key. Loopback
  // accepts all of 127.x.x.x, so the modem can connect from an address of its own.
  Gprs_Channel(1, "127.0.0.5", Presence_1, TChannelProtocol::Iec_Gprs_B);
  auto modem = Connect("127.0.0.5");
  ASSERT_TRUE(Pump_Until([&] { return Gprs_Channel_Bound(1); }));
  EXPECT_EQ(modem->Read(1), B("*"));
  // The modem has sent no text, so there is no identifier to keep, although it is bound and
  // acknowledged.
  EXPECT_EQ(server_->Registration_Id(0), 0);
  EXPECT_TRUE(Logged_Prefix("GPRS Socket registered 127.0.0.5: the modem serves channel "));
  // Another address is not let in while a channel names its modem's.
  auto stranger = Connect("127.0.0.1");
  EXPECT_TRUE(stranger->Closed_By_Server());
  EXPECT_TRUE(Logged("GPRS Server Socket Unsuccessful Connect, wrong IP 127.0.0.1: the GPRS channels name their "
                     "modems by address, none by this one"));
  EXPECT_TRUE(Gprs_Channel_Bound(1));
}

TEST_F(GprsSocket, WithoutAddressChannelsAConnectionWaitsForItsText) {
  Gprs_Channel(1, "12345", Presence_1);
  auto modem = Connect("127.0.0.5");
  // Time for a wrong bind or close to show itself. The checks below expect that nothing happens,
  // so there is no event to wait for.
  Pump_For(50ms);
  EXPECT_EQ(server_->Connection_Count(), 1);
  EXPECT_FALSE(Gprs_Channel_Bound(1));
  EXPECT_TRUE(Logged("GPRS Socket Connect 127.0.0.5"));
}

TEST_F(GprsSocket, ASecondModemTakesOverTheChannel) {
  Gprs_Channel(1, "12345", Presence_1);
  auto first = Register(1, "12345");
  auto second = Register(1, "12345");
  EXPECT_TRUE(first->Closed_By_Server());
  EXPECT_TRUE(Logged_Prefix("GPRS Socket close by program: the modem at "));
  // The second modem connects while the first still holds record 0, so it gets record 1. The
  // channel must follow it there, on the server's side and in the link slot alike.
  EXPECT_EQ(server_->Slot_Of_Channel(1), 1);
  EXPECT_EQ(Gprs_Link_Slot(1), 1);
  // The 0 for the old connection must come before the 1 for the new one. The other way round, the
  // object would end at 0 while a modem serves the channel.
  EXPECT_EQ(presence_, (std::vector<std::pair<int32_t, uint8_t>>{{Presence_1, 1}, {Presence_1, 0}, {Presence_1, 1}}));
  // The frames of the channel go to the second modem.
  EXPECT_TRUE(Thread_Sends(1, 1, Bytes{0x10, 0x49, 0x01, 0x4A, 0x16}));
  EXPECT_EQ(second->Read(5), (Bytes{0x10, 0x49, 0x01, 0x4A, 0x16}));
}

TEST_F(GprsSocket, FramesGoBothWaysThroughTheRecords) {
  Gprs_Channel(1, "12345", Presence_1);
  auto modem = Register(1, "12345");
  const int slot = Gprs_Link_Slot(1);
  ASSERT_EQ(slot, 0);
  const Bytes request{0x10, 0x5B, 0x01, 0x5C, 0x16};
  EXPECT_TRUE(Thread_Sends(slot, 1, request));
  EXPECT_EQ(modem->Read(request.size()), request);
  // The transmit area is free again once the frame has gone out. If it stayed busy, the thread's
  // next claim would fail.
  EXPECT_EQ(GPRS_Client_Buffers[0].Send_Free.load(), 1);
  const Bytes answer{0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x00, 0x09, 0x16};
  modem->Send(answer);
  ASSERT_TRUE(Pump_Until([&] { return Gprs_Received_Count(slot) == answer.size(); }));
  EXPECT_EQ(Thread_Takes(slot), answer);
}

// Of 6000 bytes, 5000 fill the record and 1000 stay in the socket, counted in Waiting_In_Socket.
// The thread has to empty the record before the deferred read can bring in the rest, and both
// parts together must equal what was sent.
TEST_F(GprsSocket, InputOverFiveThousandBytesComesInTwoReads) {
  Gprs_Channel(1, "12345", Presence_1);
  auto modem = Register(1, "12345");
  Bytes big(6000);
  // Neighbouring bytes differ and the pattern does not restart at the cut: byte 5000 is 35000
  // modulo 256, that is 184. Bytes lost or repeated there make the comparison fail.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  modem->Send(big);
  ASSERT_TRUE(Pump_Until([&] {
    return GPRS_Client_Buffers[0].Waiting_In_Socket.load() == 1000 && Gprs_Received_Count(0) == 5000;
  }));
  EXPECT_TRUE(Logged_Prefix("Too Long GPRS message from the modem at "));
  EXPECT_EQ(server_->Deferred_Reads(0), 1);
  Bytes got = Thread_Takes(0);
  // The thread fetches the rest with a deferred read.
  server_->GPRS_Socket1_Client_Read(0, 1);
  const Bytes rest = Thread_Takes(0);
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, big);
  EXPECT_EQ(server_->Deferred_Reads(0), 0);
  EXPECT_EQ(GPRS_Client_Buffers[0].Waiting_In_Socket.load(), 0);
}

// The record holds one block until the thread takes it. The first must have arrived before the
// second is sent, or both could come in a single read. The second then waits in the socket with
// its 6 bytes and is neither appended to the first nor written over it.
TEST_F(GprsSocket, ABlockTheThreadHasNotTakenHoldsTheNextOneBack) {
  Gprs_Channel(1, "12345", Presence_1);
  auto modem = Register(1, "12345");
  modem->Send(B("first"));
  ASSERT_TRUE(Pump_Until([&] { return Gprs_Received_Count(0) == 5; }));
  modem->Send(B("second"));
  ASSERT_TRUE(Pump_Until([&] { return Logged_Prefix("GPRS Unprocessed messages! "); }));
  EXPECT_TRUE(Logged_Prefix("GPRS Unprocessed messages! the modem at 127.0.0.1, modem #12345: "));
  EXPECT_EQ(GPRS_Client_Buffers[0].Waiting_In_Socket.load(), 6);
  EXPECT_EQ(Thread_Takes(0), B("first"));
  server_->GPRS_Socket1_Client_Read(0, 1);
  EXPECT_EQ(Thread_Takes(0), B("second"));
}

TEST_F(GprsSocket, AModemThatFloodsItsChannelIsCutOff) {
  Gprs_Channel(1, "12345", Presence_1);
  auto modem = Register(1, "12345");
  // One buffer's worth may move from the socket into the record. What remains is then the limit
  // plus one byte, the smallest amount that is over it.
  modem->Send(Bytes(Gprs_Waiting_Limit + Gprs_Buffer_Size + 1, 0x55));
  ASSERT_TRUE(Pump_Until([&] { return Logged_Prefix("GPRS input not taken, connection closed 127.0.0.1 "); }));
  EXPECT_TRUE(modem->Closed_By_Server());
  EXPECT_FALSE(Gprs_Channel_Bound(1));
}

// Whatever connects to the port and sends without end, a modem on its
// channel or a peer that never registers: the bytes the GUI thread has not
// read are bounded on the I/O thread, which closes the connection before
// the GUI thread has taken any (here it takes none until then). Once it
// does, one line says why, naming the peer.
struct Flood_Case {
  const char* Name;
  bool Registered;
  // The full text of the log line, compared exactly, so the bound and the peer's name in it are
  // checked too.
  std::string Line;
};

void PrintTo(const Flood_Case& c, std::ostream* os) { *os << c.Name; }

class GprsFlood : public GprsSocket, public ::testing::WithParamInterface<Flood_Case> {};

TEST_P(GprsFlood, IsCutOffAtTheBoundWhileTheGuiThreadTakesNothing) {
  Gprs_Channel(1, "12345", Presence_1);
  auto modem = GetParam().Registered ? Register(1, "12345") : Connect();
  const Bytes chunk(64 * 1024, 0x55);  // no registration text
  bool written = true;
  // 256 chunks of 64 KB make 16 MB. That is far more than the bound because the system's socket
  // buffers go on taking bytes for a while after a close becomes due. The loop does not pump, so
  // the cut can come from the I/O thread alone.
  for (int i = 0; i < 256 && written; ++i) written = modem->Send(chunk);
  EXPECT_FALSE(written) << "16 MB taken without a close";
  ASSERT_TRUE(Pump_Until([&] { return server_->Connection_Count() == 0; }));
  // A second line about the same close would come late, so the events are pumped a little longer
  // before the lines are counted.
  Pump_For(50ms);
  const auto said = std::count_if(logs_.begin(), logs_.end(), [](const Log_Line& l) {
    return l.Text.starts_with("GPRS input not taken") || l.Text.starts_with("GPRS - Unsuccessful Registration");
  });
  // Either reason counts, but just one may be given: the bound and the failed registration must
  // not both report the same close.
  EXPECT_EQ(said, 1);
  const Log_Line* line = Log_Of(GetParam().Line);
  ASSERT_NE(line, nullptr) << GetParam().Line;
  EXPECT_FALSE(Gprs_Channel_Bound(1));
  // The next modem's connection counts from nothing.
  auto next = Register(1, "12345");
  const Bytes answer{0x10, 0x8B, 0x01, 0x8C, 0x16};
  next->Send(answer);
  ASSERT_TRUE(Pump_Until([&] { return Gprs_Received_Count(Gprs_Link_Slot(1)) == answer.size(); }));
  EXPECT_EQ(Thread_Takes(Gprs_Link_Slot(1)), answer);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GprsFlood,
    ::testing::Values(
        Flood_Case{"registered_modem", true,
                   "GPRS input not taken, connection closed 127.0.0.1 (more than 80000 bytes wait unread), modem #12345"},
        // Its first read is no registration: that closes it, and says so.
        Flood_Case{"unregistered_peer", false,
                   "GPRS - Unsuccessful Registration of the modem at 127.0.0.1: no GPRS channel in use has its "
                   "identifier; the connection is closed"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The bound is on what waits unread, not on what a connection carries: a
// modem that sends far more than the bound in all, while its channel takes
// each block, stays connected.
TEST_F(GprsSocket, AModemWhoseChannelTakesEachBlockIsNeverCutOff) {
  Gprs_Channel(1, "12345", Presence_1);
  auto modem = Register(1, "12345");
  const Bytes block(Gprs_Buffer_Size, 0x68);
  size_t carried = 0;
  // Runs until more than three times the limit has passed in all, while no more than one block
  // waits at any moment. A count that added up all input without subtracting what was taken would
  // cut the modem off on the way.
  while (carried <= 3 * Gprs_Waiting_Limit) {
    ASSERT_TRUE(modem->Send(block));
    // The whole block must be in the record before it is taken. TCP may deliver it in pieces, and
    // a piece would not equal the block.
    ASSERT_TRUE(Pump_Until([&] { return Gprs_Received_Count(0) == block.size(); })) << carried;
    ASSERT_EQ(Thread_Takes(0), block);
    carried += block.size();
  }
  EXPECT_TRUE(Gprs_Channel_Bound(1));
  EXPECT_FALSE(Logged_Prefix("GPRS input not taken"));
  // A short wait, because the expected outcome is that no close comes.
  EXPECT_FALSE(modem->Closed_By_Server(50ms));
}

// The three modems hold records 0, 1 and 2. When the middle one leaves, the others keep their
// record numbers and do not move up, since the channel threads address their modem by that number.
TEST_F(GprsSocket, ADisconnectInTheMiddleLeavesTheOthersOnTheirChannels) {
  Gprs_Channel(1, "111111", Presence_1);
  Gprs_Channel(2, "222222", Presence_2);
  Gprs_Channel(3, "333333", Presence_3);
  auto m1 = Register(1, "111111");
  auto m2 = Register(2, "222222");
  auto m3 = Register(3, "333333");
  m2->Hang_Up();
  ASSERT_TRUE(Pump_Until([&] { return !Gprs_Channel_Bound(2); }));
  server_->Second_Tick();  // the repair the disconnect asked for
  EXPECT_EQ(Gprs_Reindex_Pending.load(), 0);
  EXPECT_EQ(Gprs_Link_Slot(1), 0);
  EXPECT_EQ(Gprs_Link_Slot(3), 2);
  m3->Send(B("from three"));
  m1->Send(B("from one"));
  ASSERT_TRUE(Pump_Until([&] { return Gprs_Received_Count(2) == 10 && Gprs_Received_Count(0) == 8; }));
  EXPECT_EQ(Thread_Takes(2), B("from three"));
  EXPECT_EQ(Thread_Takes(0), B("from one"));
  EXPECT_TRUE(Thread_Sends(2, 3, B("to three")));
  EXPECT_EQ(m3->Read(8), B("to three"));
  // A new modem takes the free record in the middle.
  Gprs_Channel(4, "444444", Presence_1);
  auto m4 = Register(4, "444444");
  // Record 1 is the lowest free one, so the gap is filled before record 3 is used.
  EXPECT_EQ(Gprs_Link_Slot(4), 1);
}

// A write the server refuses frees the transmit area and says so: the
// thread neither stalls on a busy area nor takes the frame for sent.
TEST_F(GprsSocket, ARefusedWriteFreesTheAreaAndReportsNothingSent) {
  Gprs_Channel(1, "111111", Presence_1);
  Gprs_Channel(2, "222222", Presence_2);
  auto m1 = Register(1, "111111");
  auto m2 = Register(2, "222222");
  struct Case {
    const char* Name;
    int Slot, Channel;
  };
  // Record 1 belongs to channel 2, record 5 has no connection, the last record is never given to
  // one, -3 is no record, and channel 0 does not own record 0. Each must be refused for its own
  // reason.
  for (const Case c : {Case{"another channel's record", 1, 1}, Case{"a free record", 5, 1},
                       Case{"the last record", Gprs_Max_Connections, 1}, Case{"out of range", -3, 1},
                       Case{"channel 0", 0, 0}}) {
    SCOPED_TRACE(c.Name);
    // A negative slot has no transmit area to claim or to find free afterwards.
    if (c.Slot >= 0) {
      ASSERT_TRUE(Gprs_Claim_Send_Buffer(c.Slot));
    }
    EXPECT_FALSE(server_->GPRS_Socket1_Client_Write(static_cast<int16_t>(c.Slot), 3, static_cast<uint8_t>(c.Channel)));
    if (c.Slot >= 0) {
      EXPECT_EQ(GPRS_Client_Buffers[static_cast<size_t>(c.Slot)].Send_Free.load(), 1);
    }
  }
  EXPECT_TRUE(Logged_Containing(": the channel is still bound to another connection after the check"));
  // Nothing reached either modem; the right write still goes out.
  EXPECT_TRUE(Thread_Sends(0, 1, B("ok")));
  EXPECT_EQ(m1->Read(2), B("ok"));
  // Channel 1 tried to write into this modem's record in the first case, so silence here shows
  // that the frame did not go to the wrong device.
  EXPECT_TRUE(m2->Read(1, 50ms).empty());
}

TEST_F(GprsSocket, TheHundredAndFirstConnectionIsRefused) {
  std::vector<std::unique_ptr<Scripted_Gprs_Modem>> modems;
  // Made directly and not through Connect, so that all the connections queue up and are accepted
  // in one long pump, hence the longer limit.
  for (int i = 0; i < Gprs_Max_Connections; ++i) modems.push_back(std::make_unique<Scripted_Gprs_Modem>(port_));
  ASSERT_TRUE(Pump_Until([&] { return server_->Connection_Count() == Gprs_Max_Connections; }, 10s));
  Scripted_Gprs_Modem extra(port_);
  ASSERT_TRUE(Pump_Until([&] {
    return Logged("GPRS Server Socket Unsuccessful Connect 127.0.0.1: all " + std::to_string(Gprs_Max_Connections) +
                  " GPRS connections are taken");
  }));
  EXPECT_TRUE(extra.Closed_By_Server());
  EXPECT_EQ(server_->Connection_Count(), Gprs_Max_Connections);
  // The last record is never claimed, and the refused one is no connection.
  EXPECT_EQ(GPRS_Client_Buffers[Gprs_Max_Connections].Connected.load(), 0);
  // Once one hangs up, a newcomer gets its record.
  modems[7]->Hang_Up();
  ASSERT_TRUE(Pump_Until([&] { return server_->Connection_Count() == Gprs_Max_Connections - 1; }));
  Gprs_Channel(1, "12345", Presence_1);
  auto late = Register(1, "12345");
  // The connections were accepted in order, so modems[7] held record 7. It is the only free
  // record, and the newcomer must get it.
  EXPECT_EQ(Gprs_Link_Slot(1), 7);
}

// The minute tick counts down, and the second tick does the closing. After two minutes both
// connections are still there. The third sets Gprs_Reindex_Pending, and the next second tick
// closes the one that never registered. The registered modem goes through the same ticks and
// stays.
TEST_F(GprsSocket, AnUnregisteredConnectionIsClosedAfterItsCountdown) {
  Gprs_Channel(1, "12345", Presence_1);
  auto idle = Connect();
  auto bound = Register(1, "12345");
  for (int minute = 1; minute <= 2; ++minute) {
    server_->Minute_Tick();
    server_->Second_Tick();
  }
  EXPECT_EQ(server_->Connection_Count(), 2);
  server_->Minute_Tick();
  EXPECT_EQ(Gprs_Reindex_Pending.load(), 1);
  server_->Second_Tick();
  EXPECT_TRUE(Logged_Prefix("GPRS connections checked against their channels: "));
  EXPECT_TRUE(Logged_Containing(" serves no channel in use: closed"));
  EXPECT_TRUE(idle->Closed_By_Server());
  EXPECT_EQ(server_->Connection_Count(), 1);
  EXPECT_TRUE(Gprs_Channel_Bound(1));
  // The close asked for one more pass, which finds nothing to do.
  server_->Second_Tick();
  EXPECT_EQ(server_->Connection_Count(), 1);
  EXPECT_EQ(Gprs_Reindex_Pending.load(), 0);
}

TEST_F(GprsSocket, ABoundModemWhoseChannelWentOutOfUseIsClosed) {
  Gprs_Channel(1, "12345", Presence_1);
  auto modem = Register(1, "12345");
  Channels[1].In_Use = 0;
  // Called directly, without waiting for a tick or for the flag, so the check alone must notice
  // that the channel went out of use.
  server_->Adjust_socket_indexes();
  EXPECT_TRUE(modem->Closed_By_Server());
  EXPECT_FALSE(Gprs_Channel_Bound(1));
}

TEST_F(GprsSocket, TheTraceShowsBothDirectionsFilteredById) {
  Settings.gprs_debug_window = 1;
  Gprs_Channel(1, "12345", Presence_1);
  Gprs_Channel(2, "22222", Presence_2);
  auto m1 = Register(1, "12345");
  // The registration text is traced under identifier 0, because the modem is not known until it
  // has been read. The asterisk that answers it already carries 12345.
  EXPECT_EQ(trace_, (std::vector<std::string>{"9:5:7.12 <- 0 <- 43 4F 4E 4E 45 43 54 0D 0A 31 32 33 34 35 ",
                                              "9:5:7.12 -> 12345 -> 2A "}));
  trace_.clear();
  Settings.gprs_log_dev_no = 22222;
  auto m2 = Register(2, "22222");
  m1->Send(B("A"));
  m2->Send(B("B"));
  ASSERT_TRUE(Pump_Until([&] { return Gprs_Received_Count(0) == 1 && Gprs_Received_Count(1) == 1; }));
  // With the filter on 22222, the second modem's registration text is missing, as it came in under
  // identifier 0, and so is the A of the first modem. What is left is the acknowledgement and the
  // B.
  EXPECT_EQ(trace_, (std::vector<std::string>{"9:5:7.12 -> 22222 -> 2A ", "9:5:7.12 <- 22222 <- 42 "}));
  // A write to a modem that is gone says so in the memo only.
  Settings.gprs_log_dev_no = 0;
  trace_.clear();
  Settings.gprs_debug_window = 0;
  m1->Send(B("x"));
  Pump_For(20ms);
  EXPECT_TRUE(trace_.empty());
}

// "Start GPRS log" (the trace's Start) sends the same lines into
// Comm_log.txt, with CR LF; "Stop GPRS log" ends them.
TEST_F(GprsSocket, TheTraceGoesIntoTheCommunicationLogWhileItIsOn) {
  testing_support::TempDir dir;
  Settings.data_path = dir.path().string() + "/";
  Gprs_Channel(1, "12345", Presence_1);
  CommTraceControls controls;
  // Started before the modem registers, so that the registration and its answer are the two lines
  // in the file.
  controls.Start();
  auto modem = Register(1, "12345");
  controls.Stop();
  modem->Send(B("late"));
  // The late bytes still reach the record. Their absence from the file thus comes from the stop
  // and not from a lost packet.
  ASSERT_TRUE(Pump_Until([&] { return Gprs_Received_Count(0) == 4; }));
  EXPECT_EQ(dir.Read("Comm_log.txt"),
            "9:5:7.12 <- 0 <- 43 4F 4E 4E 45 43 54 0D 0A 31 32 33 34 35 \r\n9:5:7.12 -> 12345 -> 2A \r\n");
  EXPECT_TRUE(trace_.empty());  // no memo without gprs_debug_window
}

TEST_F(GprsSocket, RepeatedRepairFailuresAskForTheRestart) {
  Gprs_Channel(1, "12345", Presence_1);
  auto modem = Register(1, "12345");
  modem->Hang_Up();
  // The close has not been handled yet: the record still names the
  // connection the socket has dropped.
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (server_->Connection_Open(0) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  // The wait above sleeps and does not pump. Pumping would handle the close and free the record,
  // and the check would then find nothing wrong.
  ASSERT_FALSE(server_->Connection_Open(0));
  // Each pass finds the record without its connection and reports one failure, so the count
  // reaches the limit exactly on the last pass.
  for (int i = 0; i < Gprs_Adjust_Failure_Limit; ++i) server_->Adjust_socket_indexes();
  EXPECT_EQ(adjust_failures_, Gprs_Adjust_Failure_Limit);
  EXPECT_TRUE(Logged_Containing(", modem #12345 is gone, its close awaited: the check is repeated"));
  EXPECT_EQ(Gprs_Reindex_Pending.load(), 1);
  // Lets the queued close be handled before TearDown. The result is not part of the test.
  Pump_Until([&] { return !Gprs_Channel_Bound(1); });
}

}  // namespace
}  // namespace conc
