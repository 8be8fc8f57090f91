#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "upper_session_fixture.h"

namespace conc {
namespace {

class Iec101SlaveLink : public UpperSessionTest {};

struct LinkCase {
  const char* name;
  uint8_t function;
  uint8_t answer_control;
};

class Iec101LinkFunctions : public UpperSessionTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(Iec101LinkFunctions, AnswersEachFixedRequest) {
  IecUpperSession s(1, Upper_Transport::Serial_101);
  EXPECT_EQ(Exchange(s, Fixed(GetParam().function)), Fixed_Answer(GetParam().answer_control));
}

INSTANTIATE_TEST_SUITE_P(Table, Iec101LinkFunctions,
                         ::testing::Values(LinkCase{"reset_of_remote_link_ack", 0, 0x00},
                                           LinkCase{"status_of_link", 9, 0x0B},
                                           LinkCase{"class_2_without_data", 11, 0x09},
                                           LinkCase{"class_1_without_data", 10, 0x09},
                                           LinkCase{"reset_of_user_process_not_implemented", 1, 0x0F},
                                           LinkCase{"test_function_not_implemented", 2, 0x0F},
                                           LinkCase{"access_demand_not_implemented", 8, 0x0F},
                                           LinkCase{"unassigned_function_not_implemented", 14, 0x0F}),
                         [](const auto& info) { return info.param.name; });

// A control centre whose master runs a balanced link sets the link up
// (its status request and reset are answered as any master's) and then
// waits for the station's own frames, which this unbalanced slave never
// sends. The log says why once, at the master's first frame of a balanced
// link: one with the DIR bit, which a balanced A station sets and
// unbalanced transmission reserves, or the test function of link, which a
// B station sends too. The frames are answered as before.
struct Balanced_Case {
  const char* name;
  std::vector<uint8_t> controls;  // the master's fixed frames, in order
  const char* said;               // the line's part that names the frame; empty: no line
};

class Iec101BalancedMasters : public UpperSessionTest, public ::testing::WithParamInterface<Balanced_Case> {};

TEST_P(Iec101BalancedMasters, AreToldOnceThatThisSlaveIsUnbalanced) {
  std::vector<std::string> lines;
  IecUpperSession s(1, Upper_Transport::Serial_101,
                    [&](std::string_view text, int32_t, int32_t) { lines.emplace_back(text); });
  IecUpperSession unbalanced(1, Upper_Transport::Serial_101);
  for (const uint8_t control : GetParam().controls) {
    std::array<uint8_t, 8> out{};
    const uint8_t address[] = {Link};
    const Bytes frame(out.begin(), out.begin() + static_cast<long>(Build_Fixed_Frame(control, address, out)));
    // Answered as an unbalanced master's frame of the same function.
    const Bytes answer = Exchange(s, frame);
    EXPECT_EQ(answer, Exchange(unbalanced, Fixed(control & 0x0F, (control & Ctrl_FCB) != 0,
                                                 (control & Ctrl_FCV) != 0)))
        << "control " << int(control);
  }
  const std::string said = GetParam().said;
  const auto balanced = std::ranges::count_if(lines, [](const std::string& l) { return l.find("balanced") != l.npos; });
  if (said.empty()) {
    EXPECT_EQ(balanced, 0) << (lines.empty() ? "" : lines[0]);
    return;
  }
  ASSERT_EQ(balanced, 1);
  EXPECT_EQ(lines[0], "IEC UP frame of a balanced link (" + said +
                          "): upper channel 1 is an unbalanced IEC 101 slave, which sends its data only when its "
                          "control centre polls for class 1 or 2 data, and a balanced master never polls; set the "
                          "control centre's link to unbalanced transmission");
}

INSTANTIATE_TEST_SUITE_P(
    Masters, Iec101BalancedMasters,
    ::testing::Values(
        // Status, reset, test function twice (FCB toggled).
        Balanced_Case{"balanced_a_station", {0xC9, 0xC0, 0xF2, 0xD2}, "the DIR bit set"},
        Balanced_Case{"balanced_b_station", {0x49, 0x40, 0x72, 0x52}, "the test function of link"},
        // Status, reset, class 2 and class 1 polls.
        Balanced_Case{"unbalanced_master", {0x49, 0x40, 0x7B, 0x5A, 0x7B}, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(Iec101SlaveLink, ServesASixByteFixedFrameWithATwoByteLinkAddress) {
  Upper_Channels[1].Link_Addr = 0x0102;
  Upper_Channels[1].Link_Addr_Len = 2;
  IecUpperSession s(1, Upper_Transport::Serial_101);
  EXPECT_EQ(Exchange(s, {0x10, 0x49, 0x02, 0x01, 0x4C, 0x16}), (Bytes{0x10, 0x0B, 0x02, 0x01, 0x0E, 0x16}));
}

TEST_F(Iec101SlaveLink, SendsTheEndOfInitialisationOnceWhenEveryControllerIsInterrogatedOrFailed) {
  Upper_Channels[1].Init_Done = 0;
  Channels[1].In_Use = 1;
  Channels[1].Controller_Count = 2;
  Channels[1].Controllers[1].In_Use = 1;
  Channels[1].Controllers[2].In_Use = 1;
  Channels[1].Controllers[2].State = State_Failed;
  IecUpperSession s(1, Upper_Transport::Serial_101);
  EXPECT_EQ(Poll_Class_2(s), Fixed_Answer(0x09));  // controller 1 still interrogates
  Channels[1].Controllers[1].GI_Answered = 1;
  EXPECT_EQ(Asdu_Of(Poll_Class_2(s)), (Bytes{70, 1, 4, 7, 0, 0, 0, 0, 1}));
  EXPECT_EQ(Poll_Class_2(s), Fixed_Answer(0x09));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
}

TEST_F(Iec101SlaveLink, AnnouncesAChangeWithAcdAndSendsItByteForByteAndAgainOnARepeatedFcb) {
  const int32_t n = Add_Object(TObjectType::BI, 10000);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  Store(n, 2, 30);
  EXPECT_EQ(Poll_Class_2(s), Fixed_Answer(0x29));
  const Bytes poll = Fixed(10, !fcb_, true);
  fcb_ = !fcb_;
  const Bytes expected{0x68, 0x12, 0x12, 0x68, 0x08, 0x05, 0x1E, 0x01, 0x03, 0x07, 0x00, 0x10,
                       0x27, 0x00, 0x01, 0x24, 0x77, 0x14, 0x0A, 0x05, 0x03, 0x18, 0x47, 0x16};
  EXPECT_EQ(Exchange(s, poll), expected);
  // The master missed the answer and repeats the poll: the same bytes, the
  // image untouched.
  EXPECT_EQ(Exchange(s, poll), expected);
  EXPECT_EQ(Poll_Class_2(s), Fixed_Answer(0x09));
}

TEST_F(Iec101SlaveLink, AcceptsAResetAfterAMasterRestartWhateverTheFcbWas) {
  const int32_t n = Add_Object(TObjectType::BI, 10000);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  Store(n, 2, 30);
  ASSERT_EQ(Exchange(s, Fixed(10, false, true))[0], 0x68);
  // The restarted master resets the link: FCV clear, the same FCB bit.
  EXPECT_EQ(Exchange(s, Fixed(0, false, false)), Ack_Frame());
  // After the reset any FCB starts a new exchange.
  EXPECT_EQ(Exchange(s, Fixed(11, false, true)), Fixed_Answer(0x09));
}

struct BadFrameCase {
  const char* name;
  Bytes frame;
};

class Iec101BadFrames : public UpperSessionTest, public ::testing::WithParamInterface<BadFrameCase> {};

TEST_P(Iec101BadFrames, GetsNoAnswer) {
  IecUpperSession s(1, Upper_Transport::Serial_101);
  EXPECT_FALSE(s.Build_Response(GetParam().frame));
  EXPECT_TRUE(s.Answer().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, Iec101BadFrames,
    ::testing::Values(BadFrameCase{"wrong_checksum", {0x10, 0x49, 0x05, 0x4F, 0x16}},
                      BadFrameCase{"wrong_end_byte", {0x10, 0x49, 0x05, 0x4E, 0x17}},
                      BadFrameCase{"foreign_link_address", {0x10, 0x49, 0x06, 0x4F, 0x16}},
                      BadFrameCase{"secondary_station", {0x10, 0x09, 0x05, 0x0E, 0x16}},
                      BadFrameCase{"variable_frame_truncated", {0x68, 0x09, 0x09, 0x68, 0x73, 0x05, 0x64, 0x01}},
                      // L = 1 leaves no room for the link address.
                      BadFrameCase{"length_too_small_for_head", {0x68, 0x01, 0x01, 0x68, 0x73, 0x73, 0x16}},
                      BadFrameCase{"lengths_differ", {0x68, 0x03, 0x04, 0x68, 0x73, 0x05, 0x00, 0x78, 0x16}},
                      BadFrameCase{"empty", {}}),
    [](const auto& info) { return info.param.name; });

// A request the station cannot serve is acknowledged on the link (ACK,
// with ACD) and answered, at the master's next class 1 poll, with its own
// ASDU, the negative bit and the cause that says why. A NACK would say
// that the link is busy: the master would repeat the request for ever and
// fetch no data meanwhile.
struct AsduRefusalCase {
  const char* name;
  Bytes asdu;
  Bytes refusal;  // empty: none comes
};

class Iec101AsduRefusals : public UpperSessionTest, public ::testing::WithParamInterface<AsduRefusalCase> {};

TEST_P(Iec101AsduRefusals, AreAcknowledgedAndAnsweredWithTheirOwnAsduNegative) {
  const AsduRefusalCase& c = GetParam();
  IecUpperSession s(1, Upper_Transport::Serial_101);
  EXPECT_EQ(Send(s, c.asdu), Ack_Frame(!c.refusal.empty()));
  if (!c.refusal.empty()) {
    EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), c.refusal);
  }
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09)) << "nothing more waits";
  EXPECT_FALSE(s.Interrogation_Running());
}

INSTANTIATE_TEST_SUITE_P(
    Table, Iec101AsduRefusals,
    ::testing::Values(
        // How IEC 101 control centres read energy totals; the station sends
        // them with its station interrogation.
        AsduRefusalCase{"counter_interrogation", UpperSessionTest::Asdu(101, 1, 6, {0, 0, 0, 5}),
                        {101, 1, 0x6C, 7, 0, 0, 0, 0, 5}},
        AsduRefusalCase{"unknown_type", UpperSessionTest::Asdu(58, 1, 6, {0, 0, 0, 1}),
                        {58, 1, 0x6C, 7, 0, 0, 0, 0, 1}},
        AsduRefusalCase{"spontaneous_cause", UpperSessionTest::Asdu(100, 1, 3, {0, 0, 0, 20}),
                        {100, 1, 0x6D, 7, 0, 0, 0, 0, 20}},
        AsduRefusalCase{"deactivation_of_an_interrogation", UpperSessionTest::Asdu(100, 1, 8, {0, 0, 0, 20}),
                        {100, 1, 0x49, 7, 0, 0, 0, 0, 20}},
        AsduRefusalCase{"qoi_outside_the_station_and_groups", UpperSessionTest::Asdu(100, 1, 6, {0, 0, 0, 19}),
                        {100, 1, 0x47, 7, 0, 0, 0, 0, 19}},
        // The mirror has the layout the qualifier announces: the object
        // missing comes back as zero octets.
        AsduRefusalCase{"count_runs_past_the_data", UpperSessionTest::Asdu(100, 2, 6, {0, 0, 0, 20}),
                        {100, 2, 0x47, 7, 0, 0, 0, 0, 20, 0, 0, 0, 0}},
        AsduRefusalCase{"zero_objects", UpperSessionTest::Asdu(100, 0, 6, {}), {100, 0, 0x47, 7, 0}},
        // A request cut short is answered in its type's whole layout, what
        // is missing given as zero octets; octets past it are left out.
        AsduRefusalCase{"interrogation_without_its_qoi", UpperSessionTest::Asdu(100, 1, 6, {0, 0, 0}),
                        {100, 1, 0x47, 7, 0, 0, 0, 0, 0}},
        AsduRefusalCase{"interrogation_whose_object_address_is_cut_short", UpperSessionTest::Asdu(100, 1, 6, {0}),
                        {100, 1, 0x47, 7, 0, 0, 0, 0, 0}},
        AsduRefusalCase{"single_command_without_its_qualifier", UpperSessionTest::Asdu(45, 1, 6, {0x88, 0x13, 0}),
                        {45, 1, 0x47, 7, 0, 0x88, 0x13, 0, 0}},
        AsduRefusalCase{"set_point_without_its_qualifier", UpperSessionTest::Asdu(48, 1, 6, {0x88, 0x13, 0, 0, 0x40}),
                        {48, 1, 0x47, 7, 0, 0x88, 0x13, 0, 0, 0x40, 0}},
        AsduRefusalCase{"single_command_announcing_two_objects_with_one",
                        UpperSessionTest::Asdu(45, 2, 6, {0x88, 0x13, 0, 0x01}),
                        {45, 2, 0x47, 7, 0, 0x88, 0x13, 0, 0x01, 0, 0, 0, 0}},
        AsduRefusalCase{"sequence_of_two_commands_with_one_element",
                        UpperSessionTest::Asdu(46, 0x82, 6, {0x88, 0x13, 0, 0x01}),
                        {46, 0x82, 0x47, 7, 0, 0x88, 0x13, 0, 0x01, 0}},
        AsduRefusalCase{"octets_past_the_interrogation", UpperSessionTest::Asdu(100, 1, 6, {0, 0, 0, 20, 0x55}),
                        {100, 1, 0x47, 7, 0, 0, 0, 0, 20}},
        // Refused for its cause before its length is looked at: the same
        // whole layout.
        AsduRefusalCase{"deactivation_of_an_interrogation_without_its_qoi", UpperSessionTest::Asdu(100, 1, 8, {0, 0, 0}),
                        {100, 1, 0x49, 7, 0, 0, 0, 0, 0}},
        // Every request type served carries one object: two whole ones are
        // refused whole.
        AsduRefusalCase{"two_interrogations_in_one_asdu", UpperSessionTest::Asdu(100, 2, 6, {0, 0, 0, 20, 0, 0, 0, 21}),
                        {100, 2, 0x47, 7, 0, 0, 0, 0, 20, 0, 0, 0, 21}},
        // Too short to be mirrored: taken, and left without an answer.
        AsduRefusalCase{"shorter_than_its_head", {100, 1, 6, 7}, {}},
        // The frame came to this station's link address: an ASDU to another
        // common address is refused as such, not left to be repeated.
        AsduRefusalCase{"foreign_asdu_address", UpperSessionTest::Asdu(100, 1, 6, {0, 0, 0, 20}, 8),
                        {100, 1, 0x6E, 8, 0, 0, 0, 0, 20}}),
    [](const auto& info) { return info.param.name; });

// On a line without link addresses every station hears every frame: an
// ASDU to another common address is that station's to answer, and this
// one stays silent.
TEST_F(Iec101SlaveLink, OnALineWithoutLinkAddressesAnotherStationsAsduIsLeftToIt) {
  Upper_Channels[1].Link_Addr_Len = 0;
  IecUpperSession s(1, Upper_Transport::Serial_101);
  std::array<uint8_t, Ft12_Max_Frame> out{};
  const Bytes asdu = Asdu(100, 1, 6, {0, 0, 0, 20}, 8);
  size_t n = Build_Variable_Header(static_cast<uint8_t>(Ctrl_PRM | Ctrl_FCV | Ctrl_FCB | 3), {}, asdu.size(), out);
  for (uint8_t b : asdu) out[n++] = b;
  n = Close_Variable_Frame(out, n);
  EXPECT_EQ(Exchange(s, Bytes(out.begin(), out.begin() + static_cast<long>(n))), Bytes{});
}

// User data sent as SEND/NO REPLY gets no link answer (on a shared line
// one would collide with the master's next frame); what its ASDU asks for
// is done and answered as class 1 data all the same.
TEST_F(Iec101SlaveLink, UserDataSentWithoutReplyGetsNoLinkAnswer) {
  IecUpperSession s(1, Upper_Transport::Serial_101);
  std::array<uint8_t, Ft12_Max_Frame> out{};
  const uint8_t address[] = {Link};
  const Bytes asdu = Asdu(100, 1, 6, {0, 0, 0, 20});
  size_t n = Build_Variable_Header(static_cast<uint8_t>(Ctrl_PRM | 4), address, asdu.size(), out);
  for (uint8_t b : asdu) out[n++] = b;
  n = Close_Variable_Frame(out, n);
  EXPECT_TRUE(s.Build_Response(std::span(out.data(), n)));
  EXPECT_TRUE(s.Answer().empty());
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{100, 1, 7, 7, 0, 0, 0, 0, 20}));
}

// The master missed the ACK of a refused request and sends the frame
// again (the same FCB): it gets the same ACK, and the refusal once.
TEST_F(Iec101SlaveLink, ARepeatedRefusedRequestIsAcknowledgedAgainAndRefusedOnce) {
  IecUpperSession s(1, Upper_Transport::Serial_101);
  const Bytes request = User_Data(Asdu(101, 1, 6, {0, 0, 0, 5}), fcb_ = !fcb_);
  EXPECT_EQ(Exchange(s, request), Ack_Frame(true));
  EXPECT_EQ(Exchange(s, request), Ack_Frame(true));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{101, 1, 0x6C, 7, 0, 0, 0, 0, 5}));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
}

// The answers to requests go before the station's changes, in the order
// of the requests; the changes follow.
TEST_F(Iec101SlaveLink, RefusalsGoBeforeTheChangesInTheOrderOfTheRequests) {
  const int32_t n = Add_Object(TObjectType::BI, 10000);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  Store(n, 2, 30);
  EXPECT_EQ(Send(s, Asdu(101, 1, 6, {0, 0, 0, 5})), Ack_Frame(true));
  EXPECT_EQ(Send(s, Asdu(100, 1, 6, {0, 0, 0, 19})), Ack_Frame(true));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{101, 1, 0x6C, 7, 0, 0, 0, 0, 5}));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{100, 1, 0x47, 7, 0, 0, 0, 0, 19}));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)),
            (Bytes{0x1E, 0x01, 0x03, 0x07, 0x00, 0x10, 0x27, 0x00, 0x01, 0x24, 0x77, 0x14, 0x0A, 0x05, 0x03, 0x18}));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
}

// A master that sends requests and never fetches their answers fills what
// the link holds for it: the next request is not taken (NACK, the link is
// busy; its repeat too), and once the master has fetched an answer, it is
// taken when it comes again.
TEST_F(Iec101SlaveLink, ARequestFindingTheAnswersFullIsNotTakenUntilTheMasterFetchesOne) {
  IecUpperSession s(1, Upper_Transport::Serial_101);
  for (size_t i = 0; i < Max_Waiting_Request_Answers; ++i)
    ASSERT_EQ(Send(s, Asdu(101, 1, 6, {0, 0, 0, 5})), Ack_Frame(true));
  const Bytes request = User_Data(Asdu(100, 1, 6, {0, 0, 0, 19}), fcb_ = !fcb_);
  EXPECT_EQ(Exchange(s, request), Nack_Frame(true));
  EXPECT_EQ(Exchange(s, request), Nack_Frame(true)) << "its repeat";
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{101, 1, 0x6C, 7, 0, 0, 0, 0, 5}));
  EXPECT_EQ(Send(s, Asdu(100, 1, 6, {0, 0, 0, 19})), Ack_Frame(true));
  for (size_t i = 1; i < Max_Waiting_Request_Answers; ++i)
    ASSERT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{101, 1, 0x6C, 7, 0, 0, 0, 0, 5}));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{100, 1, 0x47, 7, 0, 0, 0, 0, 19}));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
}

}  // namespace
}  // namespace conc
