// The controlled station's APCI layer of one IEC 104 connection, frame by
// frame and byte for byte, with every time-out driven by the fake clock.

#include "concentrator/upper_channels/iec104_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "concentrator/codecs/iec/apci.h"
#include "scripted_iec104_client.h"

namespace conc {
namespace {

using namespace std::chrono_literals;

using namespace testing_support::iec104_frames;
using Bytes = testing_support::iec104_frames::Bytes;

// The connection sends ASDUs, not bytes.
Asdu A(const Bytes& bytes) { return *Asdu::Of(bytes); }
// A general interrogation: type 100, one object, cause 6 (activation) in two octets, common
// address 7 in two, object address 0 in three, and qualifier 20. At ten octets it makes an I-frame
// of sixteen.
const Bytes Gi{100, 1, 6, 0, 7, 0, 0, 0, 0, 20};

// Holds one connection with everything it emits recorded: frames in sent_, ASDUs handed on in
// asdus_, log texts in log_. Time moves only when a test calls clock_.Advance, so a time-out can
// be met to the millisecond.
class Iec104ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Install_Clock(&clock_);
    timers_.T1 = 15s;
    timers_.T2 = 1s;
    timers_.T3 = 20s;
    timers_.W = 6;
    // A window of three lets a test fill it with a few ASDUs, while W of 6 leaves room for five
    // received frames without an acknowledgement.
    timers_.K = 3;
    Make();
  }
  // The platform holds a bare pointer to clock_, which dies with the fixture, so it is taken back
  // first.
  void TearDown() override { platform::Install_Clock(nullptr); }
  void Make() {
    c_ = std::make_unique<Iec104_Connection>(
        timers_,
        [this](std::span<const uint8_t> f) {
          // The span only views the connection's frame, so the octets are copied for comparison
          // later.
          sent_.emplace_back(f.begin(), f.end());
          return socket_ok_;
        },
        [this](std::string_view text, int32_t, int32_t) { log_.emplace_back(text); });
    c_->Opened();
  }
  // Hands over the octets and has them evaluated at once. Time-outs and due acknowledgements are
  // left to Service, which a test calls itself.
  Iec104_Receive_Result Feed(const Bytes& b, bool suppressed = false) {
    c_->Feed(b);
    return c_->Check_Receive(suppressed, [this](std::span<const uint8_t> a) { asdus_.emplace_back(a.begin(), a.end()); });
  }
  void Start() {
    ASSERT_TRUE(Feed(Startdt_Act).Started);
    ASSERT_EQ(Take(), std::vector<Bytes>{Startdt_Con});
  }
  // Empties sent_ as it returns it, so each expectation sees only the frames sent since the last
  // Take.
  std::vector<Bytes> Take() { return std::exchange(sent_, {}); }

  platform::FakeClock clock_;
  Iec104_Server_Timers timers_;
  std::unique_ptr<Iec104_Connection> c_;
  std::vector<Bytes> sent_;
  std::vector<Bytes> asdus_;
  std::vector<std::string> log_;
  bool socket_ok_ = true;
};

TEST_F(Iec104ConnectionTest, AnswersStartTestAndStopByteForByte) {
  Start();
  EXPECT_TRUE(c_->Started());
  EXPECT_FALSE(Feed(Testfr_Act).Close);
  EXPECT_EQ(Take(), std::vector<Bytes>{Testfr_Con});
  // STOPDT act: what arrived is acknowledged first, then the stop confirmed.
  EXPECT_FALSE(Feed(I_Frame(0, 0, Gi)).Close);
  const auto r = Feed(Stopdt_Act);
  EXPECT_TRUE(r.Stopped);
  // One I-frame is below W and no time has passed for t2, so its acknowledgement was still owed.
  // S_Frame(1) names the next number expected, which confirms frame 0.
  EXPECT_EQ(Take(), (std::vector<Bytes>{S_Frame(1), Stopdt_Con}));
  EXPECT_FALSE(c_->Started());
  EXPECT_FALSE(c_->Can_Send());
}

TEST_F(Iec104ConnectionTest, AssemblesApdusThatArriveInPieces) {
  Bytes stream = Startdt_Act;
  const Bytes i = I_Frame(0, 0, Gi);
  stream.insert(stream.end(), i.begin(), i.end());
  // Check_Receive runs after each of the 22 octets (6 of STARTDT act, 16 of the I-frame). An
  // incomplete APDU must be kept for the next call and not taken for an error.
  for (uint8_t b : stream) EXPECT_FALSE(Feed({b}).Close);
  EXPECT_EQ(asdus_, std::vector<Bytes>{Gi});
  EXPECT_EQ(c_->V_R(), 1);
}

// One malformed input with the exact first log line it must cause. The name becomes part of the
// test's name, so it may hold only letters, digits and underscores.
struct Bad_Stream {
  const char* name;
  Bytes bytes;
  const char* log;
};
class Iec104BadInput : public Iec104ConnectionTest, public ::testing::WithParamInterface<Bad_Stream> {};
TEST_P(Iec104BadInput, ClosesWithStopdtActAndHandsNothingOn) {
  Start();
  const auto r = Feed(GetParam().bytes);
  EXPECT_TRUE(r.Close);
  EXPECT_EQ(Take(), std::vector<Bytes>{Stopdt_Act});
  EXPECT_TRUE(asdus_.empty());
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_.front(), GetParam().log);
}
// The length counts the octets after the length octet, so 3 cannot even hold the four control
// octets. 0xFE is 254 and is refused though only one octet follows it: the connection does not
// wait for the rest. S_Frame(1) fails because nothing was sent yet, so 0 is the highest valid
// acknowledgement. The last case is a TESTFR act with length 5, one octet more than a U-frame has.
INSTANTIATE_TEST_SUITE_P(
    Table, Iec104BadInput,
    ::testing::Values(
        Bad_Stream{"wrong_start", {0x10, 0x04, 0x07, 0x00, 0x00, 0x00}, "IEC 104 server: APDU without start octet 68, connection closed"},
        Bad_Stream{"length_3", {0x68, 0x03, 0x01, 0x00, 0x00}, "IEC 104 server: APDU length outside 4..253, connection closed"},
        Bad_Stream{"length_254", {0x68, 0xFE, 0x00}, "IEC 104 server: APDU length outside 4..253, connection closed"},
        Bad_Stream{"wrong_ns", I_Frame(1, 0, Gi),
                   "IEC 104 server: the control centre's I-frame has send sequence number 1 where 0 was due; STOPDT "
                   "act sent, connection closed"},
        Bad_Stream{"nr_beyond_vs", S_Frame(1),
                   "IEC 104 server: the control centre acknowledges frames up to 1, more than were sent; STOPDT act "
                   "sent, connection closed"},
        Bad_Stream{"u_with_asdu", {0x68, 0x05, 0x43, 0x00, 0x00, 0x00, 0x01},
                   "IEC 104 server: U-format frame with an ASDU, connection closed"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Iec104ConnectionTest, AcknowledgesAfterWFramesAtOnceAndASingleFrameAfterT2) {
  Start();
  for (uint16_t n = 0; n < 5; ++n) Feed(I_Frame(n, 0, Gi));
  EXPECT_TRUE(c_->Service(false));
  EXPECT_TRUE(Take().empty());
  // The sixth unacknowledged frame reaches W, so the acknowledgement goes without the clock having
  // moved.
  Feed(I_Frame(5, 0, Gi));
  EXPECT_TRUE(c_->Service(false));
  EXPECT_EQ(Take(), std::vector<Bytes>{S_Frame(6)});

  // Counting starts afresh after S_Frame(6). This lone frame waits for t2: nothing at 999 ms,
  // S_Frame(7) at exactly 1 s.
  Feed(I_Frame(6, 0, Gi));
  clock_.Advance(999ms);
  EXPECT_TRUE(c_->Service(false));
  EXPECT_TRUE(Take().empty());
  clock_.Advance(1ms);
  EXPECT_TRUE(c_->Service(false));
  EXPECT_EQ(Take(), std::vector<Bytes>{S_Frame(7)});
}

TEST_F(Iec104ConnectionTest, TestsAnIdleLinkAndGivesUpWhenTheTestStaysUnanswered) {
  Start();
  clock_.Advance(20s);
  EXPECT_TRUE(c_->Service(false));
  EXPECT_EQ(Take(), std::vector<Bytes>{Testfr_Act});
  // Answered: the link stays.
  Feed(Testfr_Con);
  // The confirmation restarted t3: 19 s of silence bring nothing, and the twentieth second brings
  // the next test frame.
  clock_.Advance(19s);
  EXPECT_TRUE(c_->Service(false));
  EXPECT_TRUE(Take().empty());
  clock_.Advance(1s);
  EXPECT_TRUE(c_->Service(false));
  EXPECT_EQ(Take(), std::vector<Bytes>{Testfr_Act});
  // Unanswered for t1: STOPDT act and the connection is closed.
  clock_.Advance(15s);
  EXPECT_FALSE(c_->Service(false));
  EXPECT_EQ(Take(), std::vector<Bytes>{Stopdt_Act});
}

TEST_F(Iec104ConnectionTest, ANeverStartedConnectionIsClosedAfterT3AndFifteenSeconds) {
  // 35 s is t3 (20 s) plus 15 s. At exactly that time the connection still stands and one
  // millisecond more closes it, unlike t1, t2 and t3 elsewhere in these tests, which act on the
  // exact value.
  clock_.Advance(35s);
  EXPECT_TRUE(c_->Service(false));
  clock_.Advance(1ms);
  EXPECT_FALSE(c_->Service(false));
  EXPECT_EQ(log_.back(),
            "IEC 104 server: the control centre has been silent longer than t3 without starting data transfer, "
            "connection closed");
}

TEST_F(Iec104ConnectionTest, HoldsAtKAndClosesWhenAnIFrameStaysUnacknowledgedForT1) {
  Start();
  for (uint8_t n = 0; n < 3; ++n) {
    ASSERT_TRUE(c_->Can_Send());
    ASSERT_TRUE(c_->Send_Asdu(A(Bytes{1, 1, 3, 0, 7, 0, n, 0, 0, 1})));
  }
  EXPECT_FALSE(c_->Can_Send());
  EXPECT_EQ(Take().size(), 3u);
  // Acknowledges frames 0 and 1, leaving frame 2 open and two places free in the window of three.
  Feed(S_Frame(2));
  EXPECT_EQ(c_->Unacknowledged(), 1u);
  EXPECT_TRUE(c_->Can_Send());
  // Reaches t1 for frame 2 but stays below t3 of 20 s, so the close comes from the missing
  // acknowledgement and not from an idle link.
  clock_.Advance(15s);
  EXPECT_FALSE(c_->Service(false));
  EXPECT_EQ(Take(), std::vector<Bytes>{Stopdt_Act});
}

TEST_F(Iec104ConnectionTest, SequenceNumbersWrapAndAnAcknowledgementAcrossTheWrapIsTaken) {
  Start();
  // Sequence numbers have 15 bits, so 32767 is the last before 0. Both directions start there and
  // wrap within this test.
  c_->Set_Sequence_Numbers(32767, 32767);
  const Bytes a{1, 1, 3, 0, 7, 0, 1, 0, 0, 1};
  ASSERT_TRUE(c_->Send_Asdu(A(a)));
  ASSERT_TRUE(c_->Send_Asdu(A(a)));
  EXPECT_EQ(Take(), (std::vector<Bytes>{I_Frame(32767, 32767, a), I_Frame(0, 32767, a)}));
  // N(R) 1 lies numerically below 32767 yet confirms both frames, 32767 and 0. A plain comparison
  // of the numbers would reject it or leave frames open.
  EXPECT_FALSE(Feed(I_Frame(32767, 1, Gi)).Close);
  EXPECT_EQ(c_->Unacknowledged(), 0u);
  EXPECT_FALSE(Feed(I_Frame(0, 1, Gi)).Close);
  EXPECT_EQ(c_->V_R(), 1);
  // Two received frames are fewer than W, so their acknowledgement is due only after t2.
  clock_.Advance(1s);
  EXPECT_TRUE(c_->Service(false));
  EXPECT_EQ(Take(), std::vector<Bytes>{S_Frame(1)});
}

// The ASDUs a broken connection left unacknowledged go out first, in
// order, after the next connection's STARTDT act; the acknowledged one is
// not repeated.
TEST_F(Iec104ConnectionTest, ResendsWhatTheLastConnectionLeftUnacknowledged) {
  Start();
  const Bytes a0{1, 1, 3, 0, 7, 0, 10, 0, 0, 1}, a1{1, 1, 3, 0, 7, 0, 11, 0, 0, 0}, a2{1, 1, 3, 0, 7, 0, 12, 0, 0, 1};
  for (const Bytes* a : {&a0, &a1, &a2}) ASSERT_TRUE(c_->Send_Asdu(A(*a)));
  Feed(S_Frame(1));
  Take();
  // Closing moves the unacknowledged a1 and a2 to the kept ASDUs; a0 was confirmed by S_Frame(1).
  c_->Closed();
  EXPECT_EQ(c_->Kept(), 2u);
  c_->Opened();
  EXPECT_FALSE(c_->Can_Send());
  Start();
  // Data transfer is started, but the kept ASDUs must go first. Until Service has sent them a new
  // ASDU is refused, as it would overtake older ones.
  EXPECT_FALSE(c_->Can_Send());
  EXPECT_TRUE(c_->Service(false));
  // The new connection numbers from 0 again, so a1, sent as frame 1 before, now goes as frame 0.
  EXPECT_EQ(Take(), (std::vector<Bytes>{I_Frame(0, 0, a1), I_Frame(1, 0, a2)}));
  EXPECT_TRUE(c_->Can_Send());
}

// The last bytes a centre sent before it went (read by the server before
// it saw the end, taken by the channel's thread after): what they
// acknowledge is delivered and not kept for the next connection; nothing
// in them is answered or acted on.
struct Last_Bytes_Case {
  const char* Name;
  std::vector<Bytes> Frames;  // what the centre sent last, in order
  size_t Kept;                // of the 3 ASDUs sent
};
class Iec104LastAcknowledgements : public Iec104ConnectionTest,
                                   public ::testing::WithParamInterface<Last_Bytes_Case> {};
TEST_P(Iec104LastAcknowledgements, CountOnlyTheirAcknowledgements) {
  Start();
  for (uint8_t ioa = 10; ioa < 13; ++ioa) ASSERT_TRUE(c_->Send_Asdu(A({1, 1, 3, 0, 7, 0, ioa, 0, 0, 1})));
  Take();
  Bytes last;
  for (const Bytes& f : GetParam().Frames) last.insert(last.end(), f.begin(), f.end());
  // Must come before Closed, which settles what is kept.
  c_->Take_Last_Acknowledgements(last);
  c_->Closed();
  EXPECT_EQ(c_->Kept(), GetParam().Kept);
  EXPECT_TRUE(Take().empty()) << "nothing is answered to a centre that has gone";
  EXPECT_TRUE(asdus_.empty()) << "nothing it sent last is acted on";
}
// A frame cut short confirms nothing, so all 3 stay. A frame with an error ends the reading:
// I_Frame(5, 1) comes where 0 was due, so neither its own acknowledgement of 1 nor the S_Frame(3)
// behind it counts. With two good S-frames the later one decides, and 3 leaves none.
INSTANTIATE_TEST_SUITE_P(
    , Iec104LastAcknowledgements,
    ::testing::Values(Last_Bytes_Case{"an_s_frame", {S_Frame(2)}, 1},
                      Last_Bytes_Case{"an_s_frame_after_a_link_test", {Testfr_Act, S_Frame(3)}, 0},
                      Last_Bytes_Case{"an_i_frame_acknowledging", {I_Frame(0, 2, Gi)}, 1},
                      Last_Bytes_Case{"the_later_of_two", {S_Frame(1), S_Frame(3)}, 0},
                      Last_Bytes_Case{"an_s_frame_cut_short", {Bytes{0x68, 0x04, 0x01, 0x00}}, 3},
                      Last_Bytes_Case{"an_i_frame_out_of_sequence_ends_them", {I_Frame(5, 1, Gi), S_Frame(3)}, 3},
                      Last_Bytes_Case{"more_than_was_sent_ends_them", {S_Frame(7), S_Frame(3)}, 3}),
    [](const auto& info) { return std::string(info.param.Name); });

// In a redundancy group what one connection left unacknowledged goes out
// on the group's next started connection, whichever it is.
TEST_F(Iec104ConnectionTest, TheGroupsNextStartedConnectionSendsWhatAnotherLeft) {
  // Both connections hold a pointer to this store, so it is declared before them and outlives
  // them.
  Iec104_Kept_Asdus group;
  std::vector<Bytes> second_sent;
  Iec104_Connection first(timers_, [this](std::span<const uint8_t> f) {
    sent_.emplace_back(f.begin(), f.end());
    return true;
  }, {}, &group);
  Iec104_Connection second(timers_, [&](std::span<const uint8_t> f) {
    second_sent.emplace_back(f.begin(), f.end());
    return true;
  }, {}, &group);
  first.Opened();
  second.Opened();
  first.Feed(Startdt_Act);
  first.Check_Receive(false, {});
  const Bytes a0{1, 1, 3, 0, 7, 0, 10, 0, 0, 1}, a1{1, 1, 3, 0, 7, 0, 11, 0, 0, 0};
  ASSERT_TRUE(first.Send_Asdu(A(a0)));
  ASSERT_TRUE(first.Send_Asdu(A(a1)));
  // Puts a0 and a1, neither acknowledged, into the group's store, from which second takes them.
  first.Closed();
  second.Feed(Startdt_Act);
  second.Check_Receive(false, {});
  EXPECT_FALSE(second.Can_Send());
  EXPECT_TRUE(second.Service(false));
  // The STARTDT con is still in the list because nothing emptied second_sent. The ASDUs carry
  // second's own numbers from 0, in their old order.
  EXPECT_EQ(second_sent, (std::vector<Bytes>{Startdt_Con, I_Frame(0, 0, a0), I_Frame(1, 0, a1)}));
  EXPECT_TRUE(second.Can_Send());
}

TEST_F(Iec104ConnectionTest, ASuppressedConnectionCountsButNeitherActsNorAcknowledges) {
  Start();
  // Six frames reach W, which would bring an S-frame on an unsuppressed connection. V(R) must
  // still advance, or the next frame would look out of sequence.
  for (uint16_t n = 0; n < 6; ++n) EXPECT_FALSE(Feed(I_Frame(n, 0, Gi), true).Close);
  EXPECT_TRUE(asdus_.empty());
  EXPECT_EQ(c_->V_R(), 6);
  EXPECT_TRUE(c_->Service(true));
  EXPECT_TRUE(Take().empty());
  // U-frames are still answered.
  Feed(Testfr_Act, true);
  EXPECT_EQ(Take(), std::vector<Bytes>{Testfr_Con});
}

}  // namespace
}  // namespace conc
