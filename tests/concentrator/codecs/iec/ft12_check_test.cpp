/*
 * Checks FT1.2 frames in two stages: first Check_Ft12_Frame on plain octet vectors, then
 * Receive_Ft12_Answer on frames that a pty peer writes to a channel thread. Both stages start from
 * two good frames and derive most bad ones by changing or cutting them. On the line, each receive
 * goes into a guarded buffer, and a rejected answer has to show in the thread's failure counters.
 * The last test follows the reason for a rejection into the log file.
 */
#include "concentrator/codecs/iec/ft12_check.h"
#include "concentrator/iec_master/ft12_receive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "channels/channel_fixture.h"

namespace conc {
namespace {

using Bytes = std::vector<uint8_t>;

// 68 L L 68 C A type vsq cot common ... CS 16: an end-of-initialisation.
const Bytes Variable_Ok = {0x68, 0x09, 0x09, 0x68, 0x08, 0x05, 0x46, 0x01, 0x04, 0x05, 0x00, 0x00, 0x00, 0x5D, 0x16};
// The fourth octet is the checksum, 0x0B + 0x05 = 0x10; that it equals the start octet is chance.
const Bytes Fixed_Ok = {0x10, 0x0B, 0x05, 0x10, 0x16};

struct Check_Case {
  const char* Name;
  Bytes Frame;
  Ft12_Status Expected;
};

// Takes the frame by value, so the shared good frame stays as it is. `at` must lie inside the
// frame, as the index is not checked.
Bytes With(Bytes b, size_t at, uint8_t value) {
  b[at] = value;
  return b;
}
// `n` must not exceed the frame's size: resize would then append zeros instead of cutting.
Bytes Cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

class Ft12Check : public ::testing::TestWithParam<Check_Case> {};

TEST_P(Ft12Check, AcceptsOnlyWholeConsistentFrames) {
  EXPECT_EQ(Check_Ft12_Frame(GetParam().Frame, 1), GetParam().Expected) << GetParam().Name;
}

// A variable frame is L + 6 octets long, 9 + 6 = 15 for the good one. Twelve octets of it are
// Truncated, sixteen are Bad_Length. The checksum row has 0x5E where the sum of the nine octets is
// 0x5D.
INSTANTIATE_TEST_SUITE_P(
    Table, Ft12Check,
    ::testing::Values(Check_Case{"variable", Variable_Ok, Ft12_Status::Ok},
                      Check_Case{"fixed", Fixed_Ok, Ft12_Status::Ok},
                      Check_Case{"ack", {0xE5}, Ft12_Status::Ok},
                      Check_Case{"nack", {0xA2}, Ft12_Status::Ok},
                      Check_Case{"empty", {}, Ft12_Status::No_Answer},
                      Check_Case{"garbage", {0x33, 0x10, 0x16}, Ft12_Status::Garbage},
                      Check_Case{"length octets differ", With(Variable_Ok, 2, 0x0A), Ft12_Status::Bad_Length},
                      Check_Case{"second start missing", With(Variable_Ok, 3, 0x10), Ft12_Status::Bad_Length},
                      Check_Case{"L longer than received", Cut(Variable_Ok, 12), Ft12_Status::Truncated},
                      Check_Case{"L shorter than received", [] {
                                   // The added octet is again 0x16, so the frame still ends in a
                                   // valid end octet and only its length gives it away.
                                   Bytes b = Variable_Ok;
                                   b.push_back(0x16);
                                   return b;
                                 }(), Ft12_Status::Bad_Length},
                      Check_Case{"variable checksum", With(Variable_Ok, 13, 0x5E), Ft12_Status::Bad_Checksum},
                      Check_Case{"variable end", With(Variable_Ok, 14, 0x17), Ft12_Status::Bad_End},
                      Check_Case{"fixed checksum", With(Fixed_Ok, 3, 0x11), Ft12_Status::Bad_Checksum},
                      Check_Case{"fixed end", With(Fixed_Ok, 4, 0x00), Ft12_Status::Bad_End},
                      Check_Case{"fixed truncated", Cut(Fixed_Ok, 3), Ft12_Status::Truncated},
                      Check_Case{"header only", Cut(Variable_Ok, 2), Ft12_Status::Truncated}),
    [](const auto& info) {
                           // GoogleTest allows just letters, digits and underscores in a test
                           // name, so blanks are replaced. The names have to stay distinct after
                           // that.
                           std::string n = info.param.Name;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// The same frames arriving on a real line.
class Ft12ReceiveTest : public ChannelThreadTest {
 protected:
  // The base SetUp comes first, since Make and the pty belong to it. The six octets read after
  // opening are taken off the line, so that a test which reads the peer's side starts with its own
  // poll.
  void SetUp() override {
    ChannelThreadTest::SetUp();
    Test_Thread& t = Make();
    t.Open_Port();
    pty.Read(6);
  }
  // Receives into the middle of a guarded array and checks that nothing
  // beyond the given buffer was touched.
  Ft12_Answer Receive(size_t buffer_size) {
    // The buffer lies between two guards of 32 octets filled with 0xCC: a size of 10 makes an
    // array of 74, with the buffer at 32 to 41.
    guarded.assign(buffer_size + 64, 0xCC);
    const auto answer = Receive_Ft12_Answer(*thread, 1, std::span<uint8_t>(guarded).subspan(32, buffer_size));
    const bool before_ok = std::all_of(guarded.begin(), guarded.begin() + 32, [](uint8_t b) { return b == 0xCC; });
    const bool after_ok = std::all_of(guarded.end() - 32, guarded.end(), [](uint8_t b) { return b == 0xCC; });
    EXPECT_TRUE(before_ok && after_ok) << "written outside the buffer";
    return answer;
  }
  // A member, so that a test can read the received octets, from offset 32, after Receive has
  // returned.
  std::vector<uint8_t> guarded;
};

TEST_F(Ft12ReceiveTest, AGoodVariableFrameIsAcceptedWhole) {
  pty.Write(Variable_Ok);
  const Ft12_Answer a = Receive(Frame_Buffer_Size);
  EXPECT_EQ(a.Status, Ft12_Status::Ok);
  EXPECT_EQ(a.Length, Variable_Ok.size());
  EXPECT_EQ(thread->Failed_Exchanges, 0u);
}

TEST_F(Ft12ReceiveTest, AScriptedPeerAnswersEachPoll) {
  const Bytes poll = {0x10, 0x5B, 0x05, 0x60, 0x16};
  for (const Bytes& answer : {Fixed_Ok, Bytes{0xE5}, Variable_Ok}) {
    ASSERT_TRUE(thread->Send_Frame(poll, 1));
    // The peer takes the whole poll before it answers, so each round begins with an empty line.
    // The poll's checksum is 0x5B + 0x05 = 0x60.
    ASSERT_EQ(pty.Read(5), poll);
    pty.Write(answer);
    const Ft12_Answer a = Receive(Frame_Buffer_Size);
    EXPECT_EQ(a.Status, Ft12_Status::Ok);
    EXPECT_EQ(Bytes(guarded.begin() + 32, guarded.begin() + 32 + static_cast<long>(a.Length)), answer);
  }
}

// Buffer is the size offered to the receive, so a frame that is good in itself can be a bad case
// too: 15 octets do not fit into 10.
struct Bad_Case {
  const char* Name;
  Bytes Input;
  size_t Buffer;
  Ft12_Status Expected;
};

// Shown by name in test listings instead of as raw bytes.
void PrintTo(const Bad_Case& c, std::ostream* os) { *os << c.Name; }

// Adds the parameter to the existing fixture. TestWithParam would bring in a second
// ::testing::Test base beside the one Ft12ReceiveTest already has.
class Ft12BadInput : public Ft12ReceiveTest, public ::testing::WithParamInterface<Bad_Case> {};

TEST_P(Ft12BadInput, IsRejectedAndCountedAsAFailedExchange) {
  pty.Write(GetParam().Input);
  const Ft12_Answer a = Receive(GetParam().Buffer);
  EXPECT_EQ(a.Status, GetParam().Expected) << GetParam().Name;
  EXPECT_LE(a.Length, GetParam().Buffer);
  // One bad answer counts exactly once, both for the thread and in the slot of the controller
  // asked.
  EXPECT_EQ(thread->Failed_Exchanges, 1u);
  EXPECT_EQ(thread->Slots[1].Fail_Count, 1);
  // The line is usable afterwards: the next good answer is accepted.
  pty.Write(Fixed_Ok);
  // Octets left over from the bad answer must not end up in front of this one.
  EXPECT_EQ(Receive(64).Status, Ft12_Status::Ok);
}

// The row that announces 255 octets would need 255 + 6 = 261. Only 15 arrive, yet the expected
// status is Too_Long and not Truncated, because the announced length already exceeds the buffer of
// 64.
INSTANTIATE_TEST_SUITE_P(
    Table, Ft12BadInput,
    ::testing::Values(Bad_Case{"garbage", {0x55, 0x66, 0x77}, 64, Ft12_Status::Garbage},
                      Bad_Case{"truncated", Cut(Variable_Ok, 9), 64, Ft12_Status::Truncated},
                      Bad_Case{"wrong checksum", With(Variable_Ok, 13, 0x00), 64, Ft12_Status::Bad_Checksum},
                      Bad_Case{"length octets differ", With(Variable_Ok, 1, 0x30), 64, Ft12_Status::Bad_Length},
                      Bad_Case{"longer than the buffer", Variable_Ok, 10, Ft12_Status::Too_Long},
                      Bad_Case{"announces 255 octets", With(With(Variable_Ok, 1, 0xFF), 2, 0xFF), 64,
                               Ft12_Status::Too_Long},
                      Bad_Case{"wrong end", With(Variable_Ok, 14, 0x00), 64, Ft12_Status::Bad_End}),
    [](const auto& info) {
                           std::string n = info.param.Name;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// The peer writes nothing, so the receive has to end by itself, and it counts like any rejected
// answer.
TEST_F(Ft12ReceiveTest, SilenceIsAFailedExchangeToo) {
  const Ft12_Answer a = Receive(64);
  EXPECT_EQ(a.Status, Ft12_Status::No_Answer);
  EXPECT_EQ(thread->Failed_Exchanges, 1u);
}

// A silent controller fails on every turn: the reason goes to the log only
// at the diagnostic log levels, so that cs_log.txt does not fill with it.
TEST_F(Ft12ReceiveTest, TheReasonOfARejectedAnswerIsLoggedOnlyAtDiagnosticLevels) {
  // Reads the file anew at each call, so that Eventually can wait for a line to arrive.
  auto log_has = [&](const std::string& text) { return dir_.Read("cs_log.txt").find(text) != std::string::npos; };
  Settings.log_level = 1;
  Receive(64);
  // The marker is logged after the receive. Once it is in the file, a reason logged earlier would
  // be there too, so its absence is not just a line still on its way.
  thread->Log("Marker one");
  ASSERT_TRUE(Eventually([&] { return log_has("Marker one"); }));
  EXPECT_FALSE(log_has("FT1.2 answer rejected"));
  Settings.log_level = 2;
  Receive(64);
  thread->Log("Marker two");
  ASSERT_TRUE(Eventually([&] { return log_has("Marker two"); }));
  // Matches the text through its line end: the reason in words, then controller, channel and link
  // address.
  EXPECT_TRUE(log_has("FT1.2 answer rejected (no answer): controller 1 of channel 1, link address 5\r\n"));
}

}  // namespace
}  // namespace conc
