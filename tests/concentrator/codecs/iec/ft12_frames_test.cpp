/*
 * Pins, octet for octet, the FT1.2 frames a master sends, first at the codec, where the caller
 * gives control field and address, then at the builders that take both from a channel and its slot
 * table. A table of cases drives the codec; a fixture with three controllers drives the builders.
 * The frame count bit is kept in the slots between calls, so the order of builds within a test
 * decides the control field expected. The last test looks up a controller by its link and common
 * address.
 */
#include "concentrator/codecs/iec/ft12_frames.h"

#include <gtest/gtest.h>

#include <vector>

#include "concentrator/iec_master/controller_lookup.h"
#include "concentrator/iec_master/iec_link_frames.h"

namespace conc {
namespace {

using Bytes = std::vector<uint8_t>;

// The codec as any link layer uses it: the address field has the length
// the caller gives, the control field is the caller's.
struct Codec_Case {
  const char* Name;
  uint8_t Control;
  Bytes Address;
  Bytes Data;  // empty: a fixed frame
  Bytes Expected;
};

class Ft12Codec : public ::testing::TestWithParam<Codec_Case> {};

TEST_P(Ft12Codec, BuildsFramesByteForByte) {
  const Codec_Case& c = GetParam();
  std::array<uint8_t, Ft12_Max_Frame> out{};
  size_t n = 0;
  if (c.Data.empty()) {
    n = Build_Fixed_Frame(c.Control, c.Address, out);
  } else {
    n = Build_Variable_Header(c.Control, c.Address, c.Data.size(), out);
    // The header is 0x68, L, L, 0x68 and C, then the address; the data goes straight after it, at
    // offset n.
    ASSERT_EQ(n, 5 + c.Address.size());
    std::copy(c.Data.begin(), c.Data.end(), out.begin() + static_cast<long>(n));
    // Closing comes after the data is in place, since the checksum runs over it. The count passed
    // is of the octets so far; the checksum and 0x16 add two.
    n = Close_Variable_Frame(out, n + c.Data.size());
    // The serial link's frame around an ASDU is the same frame.
    std::array<uint8_t, Ft12_Max_Frame> wrapped{};
    const size_t w = Wrap_In_Variable_Frame(c.Control, c.Address, *Asdu::Of(c.Data), wrapped);
    EXPECT_EQ(Bytes(wrapped.begin(), wrapped.begin() + static_cast<long>(w)), c.Expected);
  }
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(n)), c.Expected);
}

// The checksum is the sum from the control field on, modulo 256: 0x49 + 0x05 = 0x4E. In a variable
// frame L counts control field, address and data, so VariableTwoOctets has 1 + 2 + 2 = 5 and the
// sum 0x7B + 0x05 + 0x00 + 0x05 + 0x10 = 0x95.
INSTANTIATE_TEST_SUITE_P(
    Table, Ft12Codec,
    ::testing::Values(Codec_Case{"FixedNoAddress", 0x0B, {}, {}, {0x10, 0x0B, 0x0B, 0x16}},
                      Codec_Case{"FixedOneOctet", 0x49, {0x05}, {}, {0x10, 0x49, 0x05, 0x4E, 0x16}},
                      Codec_Case{"FixedThreeOctets", 0x7B, {0x01, 0x02, 0x03}, {}, {0x10, 0x7B, 0x01, 0x02, 0x03, 0x81, 0x16}},
                      Codec_Case{"VariableTwoOctets", 0x7B, {0x05, 0x00}, {0x05, 0x10},
                                 {0x68, 0x05, 0x05, 0x68, 0x7B, 0x05, 0x00, 0x05, 0x10, 0x95, 0x16}},
                      Codec_Case{"VariableSecondaryOneOctet", 0x08, {0x05}, {0x46, 0x01},
                                 {0x68, 0x04, 0x04, 0x68, 0x08, 0x05, 0x46, 0x01, 0x54, 0x16}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Ft12Codec, RefusesWhatDoesNotFit) {
  std::array<uint8_t, Ft12_Max_Frame> out{};
  const Bytes two = {0x01, 0x00};
  // 1 control + 2 address + 252 data octets fill the one-octet L; the 7 returned is the header's
  // own length.
  EXPECT_EQ(Build_Variable_Header(0x53, two, 252, out), 7u);  // L = 255
  EXPECT_EQ(Build_Variable_Header(0x53, two, 253, out), 0u);  // L would be 256
  // The largest frame: 4 octets before the control field, 255 counted by L, then checksum and end
  // make 261.
  EXPECT_EQ(Close_Variable_Frame(out, 4 + 255), Ft12_Max_Frame);
  EXPECT_EQ(Build_Fixed_Frame(0x40, Bytes{1, 2, 3, 4}, out), 0u);
  // Two address octets make a fixed frame of 6, one more than the buffer holds.
  EXPECT_EQ(Build_Fixed_Frame(0x40, two, std::span<uint8_t>(out).first(5)), 0u);
  EXPECT_EQ(Build_Variable_Header(0x40, two, 2, std::span<uint8_t>(out).first(6)), 0u);
  // An ASDU whose frame would not fit L, or the buffer, is not wrapped.
  EXPECT_EQ(Wrap_In_Variable_Frame(0x08, two, *Asdu::Of(Bytes(253, 0x11)), out), 0u);
  EXPECT_EQ(Wrap_In_Variable_Frame(0x08, two, *Asdu::Of(Bytes(252, 0x11)), out), Ft12_Max_Frame);
  // The frame needs 4 + 1 + 2 + 2 + 2 = 11 octets.
  EXPECT_EQ(Wrap_In_Variable_Frame(0x08, two, *Asdu::Of(Bytes{1, 2}), std::span<uint8_t>(out).first(10)), 0u);
}

class Ft12FramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ch.Protocol = TChannelProtocol::Iec;
    ch.Controller_Count = 3;
    for (uint8_t k = 1; k <= 3; ++k) {
      TControllerRec& c = ch.Controllers[k];
      c.In_Use = 1;
      c.Number = static_cast<int16_t>(10 + k);
      c.Prot_Ver = 101;
      c.Link_Addr_Len = 1;
      c.ASDU_Addr_Len = 2;
      c.Link_Addr = k == 3 ? 5 : 4 + k;  // slots 1 and 3 share link address 5
      c.ASDU_Addr = 0x100 + k;
      // Comes after the fields above are set, as it carries them into the slot. Tests that vary
      // link data later do so in the slot, while protocol version is changed in the channel
      // record.
      Copy_Link_Data(c, slots[k]);
    }
  }
  // Gives the whole frame, or nothing when none is built. A call with a counted function also
  // moves the slot's frame count bit on, so two equal calls give different octets.
  Bytes Short(uint8_t function, uint8_t slot) {
    std::array<uint8_t, 16> out{};
    const size_t n = Build_Short_Frame_Fc(link, function, slot, out);
    return Bytes(out.begin(), out.begin() + static_cast<long>(n));
  }
  TChannelRec ch;
  Slot_Table slots{};
  // Declared after ch and slots because it is initialised from them; a test's later change to
  // either shows in the next frame.
  Ft12_Link link{ch, slots, 1};
};

TEST_F(Ft12FramesTest, LinkStatusRequestForAddress5) {
  EXPECT_EQ(Short(9, 1), (Bytes{0x10, 0x49, 0x05, 0x4E, 0x16}));
}

TEST_F(Ft12FramesTest, SuccessiveClass2PollsToggleTheFrameCountBit) {
  // 0x7B is PRM 0x40, FCB 0x20, FCV 0x10 and function 11. The bit starts at 0 and is toggled
  // before sending, so the first poll carries 1 and the second, 0x5B, carries 0.
  EXPECT_EQ(Short(11, 1), (Bytes{0x10, 0x7B, 0x05, 0x80, 0x16}));
  EXPECT_EQ(Short(11, 1), (Bytes{0x10, 0x5B, 0x05, 0x60, 0x16}));
  EXPECT_EQ(Short(11, 1)[1], 0x7B);
}

TEST_F(Ft12FramesTest, ControllersBehindOneLinkAddressShareOneFcbSequence) {
  EXPECT_EQ(Short(11, 1)[1], 0x7B);
  EXPECT_EQ(Short(11, 3)[1], 0x5B);  // slot 3 continues slot 1's sequence
  EXPECT_EQ(Short(11, 2)[1], 0x7B);  // link address 6 has its own
  EXPECT_EQ(slots[1].Fcb, slots[3].Fcb);
}

TEST_F(Ft12FramesTest, ControllerWithoutFcbFcvSendsTheSameControlFieldEveryTime) {
  slots[1].No_Fcb_Fcv = 1;  // configured as 1101
  // PRM and function 11 alone: 0x40 + 0x0B, with neither FCB nor FCV.
  EXPECT_EQ(Short(11, 1)[1], 0x4B);
  EXPECT_EQ(Short(11, 1)[1], 0x4B);
}

struct Balanced_Case {
  uint8_t No_Dir_Bit;
  uint8_t Function;
  int Expected_C;  // -1: nothing built
};

class BalancedFrames : public Ft12FramesTest, public ::testing::WithParamInterface<Balanced_Case> {};

// DIR is 0x80, so function 9 gives 0x80 + 0x40 + 9 = 0xC9, and 0x49 where the channel leaves DIR
// out. Functions 3, 10 and 11 would need the frame count bit and are refused here.
TEST_P(BalancedFrames, DirBitAndNoCountedRequests) {
  ch.Protocol = TChannelProtocol::Iec_Bal_D;
  ch.No_Dir_Bit = GetParam().No_Dir_Bit;
  std::array<uint8_t, 16> out;
  // Filled with a non-zero octet so that the zero expected in out[0] proves the builder cleared it
  // even though it built nothing.
  out.fill(0xAA);
  const size_t n = Build_Short_Frame_Fc(link, GetParam().Function, 1, out);
  if (GetParam().Expected_C < 0) {
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(out[0], 0);
  } else {
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(out[1], GetParam().Expected_C);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BalancedFrames,
                         ::testing::Values(Balanced_Case{0, 9, 0xC9}, Balanced_Case{1, 9, 0x49},
                                           Balanced_Case{0, 0, 0xC0}, Balanced_Case{0, 11, -1},
                                           Balanced_Case{0, 10, -1}, Balanced_Case{0, 3, -1}));

TEST_F(Ft12FramesTest, NoFixedFrameFor104AndClass1BecomesClass2OnVersion66) {
  ch.Controllers[2].Prot_Ver = 104;
  EXPECT_TRUE(Short(11, 2).empty());
  ch.Controllers[1].Prot_Ver = 66;
  // Function 10 goes out as 11. Slot 1 has sent nothing yet, so its first counted frame has FCB 1.
  EXPECT_EQ(Short(10, 1)[1], 0x7B);
}

TEST_F(Ft12FramesTest, SecondaryAnswersAndTheLinkTest) {
  std::array<uint8_t, 16> out{};
  ch.Protocol = TChannelProtocol::Iec_Bal_D;
  // Build_Short_Frame reads 11 as a secondary's answer, where Build_Short_Frame_Fc makes a class 2
  // poll of it.
  ASSERT_EQ(Build_Short_Frame(link, 11, 1, out), 5u);
  EXPECT_EQ(out[1], 0x8B);  // status of link: no PRM, DIR on a balanced line
  ASSERT_EQ(Build_Short_Frame(link, 2, 1, out), 5u);
  EXPECT_EQ(out[1], 0xF2);  // test function: PRM, FCV, FCB toggled to 1, DIR
  EXPECT_EQ(Build_Short_Frame(link, 0, 1, std::span<uint8_t>(out).first(4)), 0u);  // too short a buffer
}

TEST_F(Ft12FramesTest, VariableFrameHeaderCarriesLengthAddressesAndCause) {
  // General interrogation: type 100, one object of 3 + 1 octets.
  Asdu asdu;
  size_t at = Start_Asdu(link, 100, 1, 6, 1, asdu);
  ASSERT_EQ(at, 5u);  // type, qualifier, cause, common address of 2
  for (const uint8_t b : {0, 0, 0, 20}) asdu.Put(at++, b);
  // The size is set once the information octets are in: 5 + 4 = 9.
  ASSERT_TRUE(asdu.Set_Size(at));
  std::array<uint8_t, 64> out{};
  const size_t n = Place_Asdu(link, 3, 1, asdu, out);
  ASSERT_EQ(n, 17u);
  // L = link 1 + common 2 + cause 1 + C, type, qualifier 3 + information 4.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 15),
            (Bytes{0x68, 11, 11, 0x68, 0x73, 0x05, 100, 0x01, 6, 0x01, 0x01, 0, 0, 0, 20}));
  uint8_t sum = 0;
  // From the control field at 4 to the last data octet at 14; here the sum is 249.
  for (size_t k = 4; k < 15; ++k) sum = static_cast<uint8_t>(sum + out[k]);
  EXPECT_EQ(out[15], sum);
  EXPECT_EQ(out[16], 0x16);
  EXPECT_EQ(static_cast<size_t>(out[1]) + 6, n);
}

TEST_F(Ft12FramesTest, VariableFrameFor103ControllersAndTwoOctetCause) {
  ch.Controllers[1].Prot_Ver = 103;
  link.Cot_Length = 2;
  Asdu asdu;
  const size_t at = Start_Asdu(link, 7, 1, 8, 0x01, asdu);
  ASSERT_EQ(at, 6u);
  ASSERT_TRUE(asdu.Set_Size(at));
  EXPECT_EQ(asdu.Bytes()[1], 0x81);  // qualifier with 0x80 for 102/103
  EXPECT_EQ(asdu.Bytes()[2], 8);
  EXPECT_EQ(asdu.Bytes()[3], 0);     // originator address
  std::array<uint8_t, 64> out{};
  // Six octets up to the one-octet link address, the ASDU of six, then checksum and end.
  ASSERT_EQ(Place_Asdu(link, 3, 1, asdu, out), 6u + 6 + 2);
  EXPECT_TRUE(std::equal(asdu.Bytes().begin(), asdu.Bytes().end(), out.begin() + 6));
}

// An IEC 104 controller's ASDU is left bare for its link to wrap; its FCB,
// which no frame of its carries, does not count.
TEST_F(Ft12FramesTest, Iec104ControllersAsduIsPlacedBare) {
  ch.Controllers[1].Prot_Ver = 104;
  Asdu asdu;
  size_t at = Start_Asdu(link, 100, 1, 6, 1, asdu);
  for (const uint8_t b : {0, 0, 0, 20}) asdu.Put(at++, b);
  ASSERT_TRUE(asdu.Set_Size(at));
  std::array<uint8_t, 64> out{};
  ASSERT_EQ(Place_Asdu(link, 3, 1, asdu, out), asdu.Size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 9), (Bytes{100, 0x01, 6, 0x01, 0x01, 0, 0, 0, 20}));
  EXPECT_EQ(slots[1].Fcb, 0);
  EXPECT_EQ(Place_Asdu(link, 3, 1, asdu, std::span<uint8_t>(out).first(8)), 0u);  // too short a buffer
}

TEST_F(Ft12FramesTest, AnAsduTooLongForItsFrameIsNotPlacedAndDoesNotCount) {
  slots[1].Link_Addr_Len = 3;
  const auto asdu = Asdu::Of(Bytes(252, 0x11));
  ASSERT_TRUE(asdu);
  std::array<uint8_t, Ft12_Max_Frame> out{};
  EXPECT_EQ(Place_Asdu(link, 3, 1, *asdu, out), 0u);  // L would be 256
  // Toggling for a frame never sent would let the next one repeat the last FCB, which a station
  // takes for a repetition.
  EXPECT_EQ(slots[1].Fcb, 0);
  EXPECT_EQ(Place_Asdu(link, 3, 0, *asdu, out), 0u);  // no controller
}

TEST(ControllerLookup, ByLinkAndCommonAddress) {
  TChannelRec ch;
  ch.Controllers[4].In_Use = 1;
  ch.Controllers[4].Number = 77;
  ch.Controllers[4].Link_Addr = 5;
  ch.Controllers[4].ASDU_Addr = 9;
  // Matches the last lookup in both addresses, so only the missing In_Use keeps it from being
  // found.
  ch.Controllers[6].Link_Addr = 8;  // not in use
  ch.Controllers[6].ASDU_Addr = 8;
  const Controller_Match hit = Find_Controller_By_Address(ch, 5, 9);
  EXPECT_EQ(hit.Slot, 4);
  EXPECT_EQ(hit.Number, 77);
  // A known link address with an unknown common address gives Number 0; an unknown link address
  // gives -1. Slot is -1 in both, so Number tells them apart.
  const Controller_Match other_common = Find_Controller_By_Address(ch, 5, 10);
  EXPECT_EQ(other_common.Slot, -1);
  EXPECT_EQ(other_common.Number, 0);
  const Controller_Match none = Find_Controller_By_Address(ch, 8, 8);
  EXPECT_EQ(none.Slot, -1);
  EXPECT_EQ(none.Number, -1);
}

}  // namespace
}  // namespace conc
