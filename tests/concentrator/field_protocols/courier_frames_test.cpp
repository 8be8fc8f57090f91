/*
 * Holds the builders and the checker of the courier link frames to exact octets. Table rows
 * address a slot, build a request into it and compare the result with a literal or with a frame
 * assembled here, so the expected length and sum do not come from the code under test. A slot
 * carries state from one request to the next, the frame count bit and the cells of the last read,
 * and two tests follow it over several calls. Further tables drive the walk that picks cells for a
 * read and the check that sorts received frames into good ones and kinds of damage.
 */
#include "concentrator/field_protocols/courier_frames.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace conc {
namespace {

using Bytes = std::vector<uint8_t>;

// A request as the tables of the protocol give it: 68 L L 68, then the
// control field, the two address octets and the data, the sum and 16.
Bytes Frame(uint8_t control, uint8_t a0, uint8_t a1, const Bytes& data) {
  Bytes f{0x68, 0, 0, 0x68, control, a0, a1};
  f.insert(f.end(), data.begin(), data.end());
  // L counts what lies between the second 68 and the sum, so it has to be taken before the sum and
  // the 16 are appended. A link reset has 7 octets at this point, giving 7 - 4 = 3; thirty cells
  // give 3 + 120 = 123.
  f[1] = f[2] = static_cast<uint8_t>(f.size() - 4);
  // The sum starts at the control field and the cast keeps its low octet: 40 + 05 + 00 = 45 for
  // the link reset.
  f.push_back(static_cast<uint8_t>(std::accumulate(f.begin() + 4, f.end(), 0)));
  f.push_back(0x16);
  return f;
}

Bytes Cell_Data(const std::vector<uint16_t>& cells) {
  Bytes d;
  // A cell takes four octets of data: 07 14 and then its number, low octet first, so 0x1234
  // becomes 07 14 34 12.
  for (uint16_t c : cells) d.insert(d.end(), {0x07, 0x14, static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
  return d;
}

std::vector<uint16_t> Cells_From(uint16_t first, size_t n) {
  std::vector<uint16_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

struct Request_Case {
  const char* Name;
  int32_t Link_Addr;  // -1: the broadcast slot
  uint8_t Length;
  uint8_t Fcb;  // as the previous counted frame left it
  std::function<size_t(Courier_Slot&)> Build;
  Bytes Expected;
};

class CourierRequests : public ::testing::TestWithParam<Request_Case> {};

TEST_P(CourierRequests, AreBuiltByteForByte) {
  const Request_Case& c = GetParam();
  Courier_Slot slot;
  if (c.Link_Addr < 0)
    Set_Broadcast_Address(slot);
  else
    Set_Slot_Address(slot, c.Link_Addr, c.Length);
  // Set after the address call and before the build, so that the row's value decides the control
  // field: 0 gives 7B and 1 gives 5B for the same poll.
  slot.Fcb = c.Fcb;
  const size_t n = c.Build(slot);
  EXPECT_EQ(n, slot.Request_Length);
  EXPECT_EQ(Bytes(slot.Request.begin(), slot.Request.begin() + static_cast<long>(n)), c.Expected);
}

// 5.3.2024 10:20:30.456 on the fake clock: 30,456 ms = 0x76F8.
const platform::FakeClock Clock({2024, 3, 2, 5, 10, 20, 30, 456});

// The control write rows pin one octet as 8 x (number - 1) plus 1 for off or 2 for on: command 1
// off is 01, command 3 on is 16 + 2 = 0x12. Number 0, number 33 and a state of 2 give 00. The time
// row sends the milliseconds low octet first (F8 76), then minute, hour, day, month and two-digit
// year; from the 64 to the year the octets add up to 924, whose low octet is 9C.
INSTANTIATE_TEST_SUITE_P(
    Table, CourierRequests,
    ::testing::Values(
        Request_Case{"LinkReset", 5, 1, 0, Build_Reset_Link, {0x68, 0x03, 0x03, 0x68, 0x40, 0x05, 0x00, 0x45, 0x16}},
        Request_Case{"FirstStatusPoll", 5, 1, 0, [](Courier_Slot& s) { return Build_Short_Request(s, 0x10); },
                     Frame(0x7B, 0x05, 0x00, {0x05, 0x10})},
        Request_Case{"NextStatusPoll", 5, 1, 1, [](Courier_Slot& s) { return Build_Short_Request(s, 0x10); },
                     Frame(0x5B, 0x05, 0x00, {0x05, 0x10})},
        Request_Case{"EventFetch", 5, 1, 0, [](Courier_Slot& s) { return Build_Short_Request(s, 0x23); },
                     Frame(0x7B, 0x05, 0x00, {0x05, 0x23})},
        Request_Case{"EventAccept", 5, 1, 1, [](Courier_Slot& s) { return Build_Short_Request(s, 0x24); },
                     Frame(0x5B, 0x05, 0x00, {0x05, 0x24})},
        Request_Case{"CellReadOfOne", 5, 1, 0,
                     [](Courier_Slot& s) { return Build_Cell_Request(s, std::vector<uint16_t>{0x1234}); },
                     {0x68, 0x07, 0x07, 0x68, 0x7B, 0x05, 0x00, 0x07, 0x14, 0x34, 0x12, 0xE1, 0x16}},
        Request_Case{"CellReadOfThirty", 5, 1, 0,
                     [](Courier_Slot& s) { return Build_Cell_Request(s, Cells_From(0x0101, 30)); },
                     Frame(0x7B, 0x05, 0x00, Cell_Data(Cells_From(0x0101, 30)))},
        Request_Case{"ControlWriteOneOff", 5, 1, 0, [](Courier_Slot& s) { return Build_Control_Request(s, 1, 0); },
                     Frame(0x7B, 0x05, 0x00, {0x07, 0x1C, 0x10, 0x00, 0x52, 0x01, 0x00})},
        Request_Case{"ControlWriteThreeOn", 5, 1, 0, [](Courier_Slot& s) { return Build_Control_Request(s, 3, 1); },
                     Frame(0x7B, 0x05, 0x00, {0x07, 0x1C, 0x10, 0x00, 0x52, 0x12, 0x00})},
        Request_Case{"ControlWriteThreeOtherState", 5, 1, 0,
                     [](Courier_Slot& s) { return Build_Control_Request(s, 3, 2); },
                     Frame(0x7B, 0x05, 0x00, {0x07, 0x1C, 0x10, 0x00, 0x52, 0x00, 0x00})},
        Request_Case{"ControlWriteNoAddress", 5, 1, 0, [](Courier_Slot& s) { return Build_Control_Request(s, 0, 1); },
                     Frame(0x7B, 0x05, 0x00, {0x07, 0x1C, 0x10, 0x00, 0x52, 0x00, 0x00})},
        // 8 x 32 + 1 would leave its octet and name command 1 off.
        Request_Case{"ControlWriteBeyondTheOctet", 5, 1, 0,
                     [](Courier_Slot& s) { return Build_Control_Request(s, 33, 0); },
                     Frame(0x7B, 0x05, 0x00, {0x07, 0x1C, 0x10, 0x00, 0x52, 0x00, 0x00})},
        Request_Case{"TimeSetBroadcast", -1, 2, 0,
                     [](Courier_Slot& s) { return Build_Time_Set(s, Clock.Now_Local()); },
                     {0x68, 0x0E, 0x0E, 0x68, 0x64, 0xFF, 0x00, 0x05, 0x45, 0x3C, 0x07, 0xF8, 0x76, 20, 10, 5, 3,
                      24, 0x9C, 0x16}},
        Request_Case{"BroadcastStatusPoll", -1, 2, 0, [](Courier_Slot& s) { return Build_Short_Request(s, 0x10); },
                     Frame(0x64, 0xFF, 0x00, {0x05, 0x10})},
        Request_Case{"BroadcastCellReadWithoutCells", -1, 2, 0,
                     [](Courier_Slot& s) { return Build_Cell_Request(s, {}); }, Frame(0x7B, 0xFF, 0x00, {})},
        Request_Case{"TwoOctetAddress", 0x0102, 2, 0, Build_Reset_Link, Frame(0x40, 0x02, 0x01, {})},
        // A third address octet is not sent.
        Request_Case{"ThreeOctetAddress", 0x030201, 3, 0, Build_Reset_Link, Frame(0x40, 0x01, 0x02, {})}),
    [](const auto& info) { return std::string(info.param.Name); });

// Relies on the frame count state that Set_Slot_Address leaves. Polls and cell reads share one
// bit, 0x20 of the control field, so a cell read between two polls takes its turn: 7B, 5B, 7B. Had
// the link reset flipped it as well, the last poll would carry 5B.
TEST(CourierRequests, SuccessivePollsAlternateTheFrameCountBit) {
  Courier_Slot slot;
  Set_Slot_Address(slot, 5, 1);
  Build_Short_Request(slot, Courier_Status_Poll);
  EXPECT_EQ(slot.Request[4], 0x7B);
  Build_Cell_Request(slot, std::vector<uint16_t>{1});
  EXPECT_EQ(slot.Request[4], 0x5B);
  Build_Reset_Link(slot);  // counts no frame
  Build_Short_Request(slot, Courier_Status_Poll);
  EXPECT_EQ(slot.Request[4], 0x7B);
}

// A read of two cells after a read of thirty has to replace the count as well as the front of the
// list, or the slot would still claim thirty cells, 28 of them from the earlier request.
TEST(CourierRequests, ACellReadRemembersItsCellsAndTheirCount) {
  Courier_Slot slot;
  Set_Slot_Address(slot, 5, 1);
  Build_Cell_Request(slot, Cells_From(10, 30));
  Build_Cell_Request(slot, std::vector<uint16_t>{7, 9});
  EXPECT_EQ(slot.Cell_Count, 2);
  EXPECT_EQ(slot.Cells[0], 7);
  EXPECT_EQ(slot.Cells[1], 9);
}

struct Walk_Case {
  const char* Name;
  std::vector<uint16_t> Cells_In_Order;
  size_t Search;
  std::vector<uint16_t> Expected;
  size_t Search_After;
};

class CourierCellWalk : public ::testing::TestWithParam<Walk_Case> {};

TEST_P(CourierCellWalk, TakesUpToThirtyCellsOnceEachWrappingOnce) {
  const Walk_Case& c = GetParam();
  std::array<uint16_t, Courier_Cells_Per_Read> out{};
  size_t search = c.Search;
  const size_t n = Walk_Cells(c.Cells_In_Order, search, out);
  EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + static_cast<long>(n)), c.Expected);
  EXPECT_EQ(search, c.Search_After);
}

std::vector<uint16_t> Joined(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The position is an index into the list and may end equal to its size: with four cells and a
// start at 2 the walk gives 3, 4, 1, 2 and ends at 4. With 35 cells and a start at 30 it takes the
// last five, wraps, takes 25 from the front and stops full at 25, where the next walk can go on.
// The repeated 5 and 7 of the second row appear once in the result.
INSTANTIATE_TEST_SUITE_P(
    Table, CourierCellWalk,
    ::testing::Values(Walk_Case{"NoCells", {}, 0, {}, 0},
                      Walk_Case{"BitsOfOneCellAskedOnce", {5, 5, 7, 9, 7}, 0, {5, 7, 9}, 5},
                      Walk_Case{"FromTheMiddleOnceAround", {1, 2, 3, 4}, 2, {3, 4, 1, 2}, 4},
                      Walk_Case{"FirstThirty", Cells_From(1, 35), 0, Cells_From(1, 30), 30},
                      Walk_Case{"TheRestThenFromTheStart", Cells_From(1, 35), 30,
                                Joined(Cells_From(31, 5), Cells_From(1, 25)), 25}),
    [](const auto& info) { return std::string(info.param.Name); });

struct Answer_Case {
  const char* Name;
  Bytes Frame;
  uint8_t Length;
  int32_t Link_Addr;
  Courier_Answer_Status Expected;
  // Begins with the address octets, not with the items after them; empty for a frame that is
  // refused or carries no data.
  Bytes User_Data;
};

class CourierAnswerCheck : public ::testing::TestWithParam<Answer_Case> {};

TEST_P(CourierAnswerCheck, AcceptsOnlyWholeFramesOfTheAskedRelay) {
  const Answer_Case& c = GetParam();
  const Courier_Answer a = Check_Courier_Answer(c.Frame, c.Length, c.Link_Addr);
  EXPECT_EQ(a.Status, c.Expected) << Answer_Status_Text(a.Status);
  EXPECT_EQ(Bytes(a.User_Data.begin(), a.User_Data.end()), c.User_Data);
}

// Answer frames: 68 L L 68 C A.. x items CS 16.
Bytes Answer(uint8_t control, const Bytes& address_and_items) {
  Bytes f{0x68, 0, 0, 0x68, control};
  f.insert(f.end(), address_and_items.begin(), address_and_items.end());
  f[1] = f[2] = static_cast<uint8_t>(f.size() - 4);
  f.push_back(static_cast<uint8_t>(std::accumulate(f.begin() + 4, f.end(), 0)));
  f.push_back(0x16);
  return f;
}
Bytes With(Bytes b, size_t at, uint8_t v) {
  b[at] = v;
  return b;
}
Bytes Cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}
// Eleven octets, 68 05 05 68 08 05 00 5D 20 8A 16. The damaged rows go by these positions: the
// second length octet at 2, the sum at 9, the end at 10, and a cut to 9 that removes sum and end.
const Bytes Status_Answer = Answer(0x08, {0x05, 0x00, 0x5D, 0x20});

// An answer is compared over the whole address, so 01 02 04 is foreign to 0x030201 although a
// request sends just two of its octets. In the row without room L is 2, the control field and one
// address octet with nothing after it. The garbage row has a 55 ahead of a short frame that lacks
// its 16, and counts as no frame rather than a truncated one.
INSTANTIATE_TEST_SUITE_P(
    Table, CourierAnswerCheck,
    ::testing::Values(
        Answer_Case{"ShortFrame", {0x10, 0x00, 0x05, 0x05, 0x16}, 1, 5, Courier_Answer_Status::Good, {}},
        Answer_Case{"UserData", Status_Answer, 1, 5, Courier_Answer_Status::Good, {0x05, 0x00, 0x5D, 0x20}},
        Answer_Case{"OtherFunctionCarriesNoData", Answer(0x00, {0x05, 0x00, 0x5D, 0x20}), 1, 5,
                    Courier_Answer_Status::Good, {}},
        Answer_Case{"ThreeOctetAddressComparedWhole", Answer(0x08, {0x01, 0x02, 0x03, 0x00}), 3, 0x030201,
                    Courier_Answer_Status::Good, {0x01, 0x02, 0x03, 0x00}},
        Answer_Case{"ThirdAddressOctetDiffers", Answer(0x08, {0x01, 0x02, 0x04, 0x00}), 3, 0x030201,
                    Courier_Answer_Status::Other_Address, {}},
        Answer_Case{"OtherAddress", Answer(0x08, {0x06, 0x00, 0x5D, 0x20}), 1, 5, Courier_Answer_Status::Other_Address,
                    {}},
        Answer_Case{"ShortFrameOfOtherAddress", {0x10, 0x00, 0x06, 0x06, 0x16}, 1, 5,
                    Courier_Answer_Status::Other_Address, {}},
        Answer_Case{"WrongChecksum", With(Status_Answer, 9, 0x00), 1, 5, Courier_Answer_Status::Bad_Checksum, {}},
        Answer_Case{"WrongEnd", With(Status_Answer, 10, 0x17), 1, 5, Courier_Answer_Status::Bad_End, {}},
        Answer_Case{"LengthOctetsDiffer", With(Status_Answer, 2, 0x06), 1, 5, Courier_Answer_Status::Bad_Length, {}},
        Answer_Case{"NoRoomForAddressAndByteAfter", Answer(0x08, {0x05}), 1, 5, Courier_Answer_Status::Too_Short_L, {}},
        Answer_Case{"Truncated", Cut(Status_Answer, 9), 1, 5, Courier_Answer_Status::Truncated, {}},
        Answer_Case{"SingleCharacter", {0xE5}, 1, 5, Courier_Answer_Status::No_Frame, {}},
        Answer_Case{"Garbage", {0x55, 0x10, 0x00, 0x05, 0x05}, 1, 5, Courier_Answer_Status::No_Frame, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace conc
