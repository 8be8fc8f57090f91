// The APCI of IEC 104 frames, byte for byte.

#include "concentrator/codecs/iec/apci.h"

#include <gtest/gtest.h>

#include <vector>

namespace conc {
namespace {

using Bytes = std::vector<uint8_t>;

// Turns a builder's fixed-size array into Bytes, so that it can be compared with a literal of any
// length.
template <size_t N>
Bytes B(const std::array<uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

TEST(Apci, SAndUFramesByteForByte) {
  EXPECT_EQ(B(Build_S_Frame(0)), (Bytes{0x68, 0x04, 0x01, 0x00, 0x00, 0x00}));
  // The receive number sits shifted left by one bit in the last two octets, low octet first: 9
  // becomes 0x12 0x00, and 32767 becomes 0xFFFE, sent as FE FF.
  EXPECT_EQ(B(Build_S_Frame(9)), (Bytes{0x68, 0x04, 0x01, 0x00, 0x12, 0x00}));
  EXPECT_EQ(B(Build_S_Frame(32767)), (Bytes{0x68, 0x04, 0x01, 0x00, 0xFE, 0xFF}));
  const std::pair<U_Function, uint8_t> u[] = {{U_Function::Startdt_Act, 0x07}, {U_Function::Startdt_Con, 0x0B},
                                              {U_Function::Stopdt_Act, 0x13},  {U_Function::Stopdt_Con, 0x23},
                                              {U_Function::Testfr_Act, 0x43}, {U_Function::Testfr_Con, 0x83}};
  for (const auto& [f, c1] : u) {
    EXPECT_EQ(B(Build_U_Frame(f)), (Bytes{0x68, 0x04, c1, 0x00, 0x00, 0x00}));
    // U_Octet has to agree with the third octet of the built frame.
    EXPECT_EQ(U_Octet(f), c1);
  }
}

TEST(Apci, TheIHeaderCarriesTheLengthAndBothSequenceNumbers) {
  Bytes out(6);
  // L counts the four control octets and the ASDU: 4 + 10 = 0x0E. Send number 1 is written as 02
  // 00, receive number 32767 as FE FF.
  ASSERT_TRUE(Write_I_Header(out, 1, 32767, 10));
  EXPECT_EQ(out, (Bytes{0x68, 0x0E, 0x02, 0x00, 0xFE, 0xFF}));
  EXPECT_TRUE(Write_I_Header(out, 0, 0, 251));   // L = 255, the largest APDU
  EXPECT_FALSE(Write_I_Header(out, 0, 0, 252));  // L would not fit its octet
  // The header needs six octets; a shorter buffer is refused.
  Bytes short_out(5);
  EXPECT_FALSE(Write_I_Header(short_out, 0, 0, 1));
}

TEST(Apci, AnAsduGoesOutBehindItsIHeader) {
  std::array<uint8_t, Apdu_Max_Length + 2> out{};
  const Bytes interrogation{0x64, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x14};
  // The result is the whole frame length, here 6 + 10 = 16, and 0 when nothing could be built.
  const size_t n = Wrap_In_I_Frame(*Asdu::Of(interrogation), 1, 32767, out);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(n)),
            (Bytes{0x68, 0x0E, 0x02, 0x00, 0xFE, 0xFF, 0x64, 0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x14}));
  EXPECT_EQ(Wrap_In_I_Frame(*Asdu::Of(Bytes(252, 0x11)), 0, 0, out), 0u);  // L would not fit its octet
  EXPECT_EQ(Wrap_In_I_Frame(*Asdu::Of(Bytes(251, 0x11)), 0, 0, out), 257u);
  // The frame needs 16 octets and the span offers 15.
  EXPECT_EQ(Wrap_In_I_Frame(*Asdu::Of(interrogation), 0, 0, std::span<uint8_t>(out).first(15)), 0u);
}

// Octets is the control field alone, without start and length octet. Fields a format does not
// carry are expected to be 0.
struct Control_Case {
  const char* Name;
  Bytes Octets;
  Apci_Format Format;
  uint16_t Send_Seq;
  uint16_t Receive_Seq;
  uint8_t U_Octet;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Control_Case.
void PrintTo(const Control_Case& c, std::ostream* os) { *os << c.Name; }

class ApciControl : public ::testing::TestWithParam<Control_Case> {};

TEST_P(ApciControl, IsReadAsItsFormatSays) {
  const Control_Case& k = GetParam();
  const auto c = Decode_Control(k.Octets);
  // Stops here on an empty result, which the lines below would dereference.
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Format, k.Format);
  EXPECT_EQ(c->Send_Seq, k.Send_Seq);
  EXPECT_EQ(c->Receive_Seq, k.Receive_Seq);
  EXPECT_EQ(c->U_Octet, k.U_Octet);
}

// Sequence numbers are read back by halving: 0x0A gives 5, 0x06 gives 3, and FA FF is 0xFFFA,
// which gives 32765.
INSTANTIATE_TEST_SUITE_P(
    Table, ApciControl,
    ::testing::Values(Control_Case{"i_frame", {0x0A, 0x00, 0x06, 0x00}, Apci_Format::I, 5, 3, 0},
                      Control_Case{"i_frame_at_the_wrap", {0xFE, 0xFF, 0xFE, 0xFF}, Apci_Format::I, 32767, 32767, 0},
                      Control_Case{"s_frame", {0x01, 0x00, 0xFA, 0xFF}, Apci_Format::S, 0, 32765, 0},
                      Control_Case{"u_testfr_con", {0x83, 0x00, 0x00, 0x00}, Apci_Format::U, 0, 0, 0x83}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Apci, FewerThanFourControlOctetsAreNoControlField) {
  EXPECT_FALSE(Decode_Control(Bytes{0x01, 0x00, 0x02}));
  EXPECT_FALSE(Decode_Control(Bytes{}));
}

// Sequence numbers have 15 bits, so 0 follows 32767.
TEST(Apci, SequenceNumbersWrapAt32768) {
  EXPECT_EQ(Next_Sequence(0), 1);
  EXPECT_EQ(Next_Sequence(32767), 0);
}

}  // namespace
}  // namespace conc

namespace conc {
namespace {

// `length` is the size of the first APDU, L plus the start and length octets, and 0 for any result
// but Complete.
struct Split_Case {
  const char* name;
  std::vector<uint8_t> bytes;
  Apdu_Check result;
  size_t length;
};
class ApduSplit : public ::testing::TestWithParam<Split_Case> {};
TEST_P(ApduSplit, FindsTheEndOfTheFirstApduOrRefusesTheStream) {
  const auto r = Split_Apdu(GetParam().bytes);
  EXPECT_EQ(r.Result, GetParam().result);
  EXPECT_EQ(r.Length, GetParam().length);
}
// L = 4 makes an APDU of 6 octets; in "followed_by_more" the seventh octet is left for the next
// split. An L of 0xFE is refused as soon as it is seen, while 0xFD is accepted and waits for the
// rest. An L of 3 cannot hold the four control octets.
INSTANTIATE_TEST_SUITE_P(
    Table, ApduSplit,
    ::testing::Values(Split_Case{"empty", {}, Apdu_Check::Incomplete, 0},
                      Split_Case{"start_only", {0x68}, Apdu_Check::Incomplete, 0},
                      Split_Case{"control_cut", {0x68, 0x04, 0x07, 0x00, 0x00}, Apdu_Check::Incomplete, 0},
                      Split_Case{"u_frame", {0x68, 0x04, 0x07, 0x00, 0x00, 0x00}, Apdu_Check::Complete, 6},
                      Split_Case{"followed_by_more", {0x68, 0x04, 0x43, 0x00, 0x00, 0x00, 0x68}, Apdu_Check::Complete, 6},
                      Split_Case{"wrong_start", {0x10, 0x04, 0x07, 0x00, 0x00, 0x00}, Apdu_Check::Bad_Start, 0},
                      Split_Case{"l_below_4", {0x68, 0x03, 0x07, 0x00, 0x00}, Apdu_Check::Bad_Length, 0},
                      Split_Case{"l_above_253", {0x68, 0xFE}, Apdu_Check::Bad_Length, 0},
                      Split_Case{"l_253_waits", {0x68, 0xFD, 0x00}, Apdu_Check::Incomplete, 0}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace conc
