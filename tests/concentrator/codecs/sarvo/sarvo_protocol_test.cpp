/*
 * Checks the codec for a byte protocol between a concentrator and its RTUs: building requests and
 * answers, checking what is received, and turning status bits, analog values and event records
 * into points and times. Frames share one form, wire address, command, data and an 8-bit sum, with
 * 0x55 as a bare acknowledge. The kind number runs through much of the rest, choosing answer
 * lengths, analog decoding and the meaning of event codes. Event records pass from the wire form
 * to TSarvoEventRec, where their BCD times can be compared.
 */
#include "concentrator/codecs/sarvo/sarvo_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace conc;
using namespace conc::sarvo;

namespace {

std::vector<uint8_t> Bytes(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> With_Sum(std::vector<uint8_t> b) {
  b.push_back(Check_Sum(b));
  return b;
}

// The wire address is the station number less one, so stations 1 to 256 fit in one byte. For
// station 256 the sum is FF + E7 + 86 = 26C hex, of which 6C is sent.
TEST(SarvoFrames, RequestsCarryTheWireAddressAndTheSum) {
  EXPECT_EQ(Bytes(Request(1, Cmd_Status, 0)), (std::vector<uint8_t>{0x00, 0xC6, 0x00, 0xC6}));
  EXPECT_EQ(Bytes(Request(48, Cmd_Analog_Words, 0)), (std::vector<uint8_t>{47, 0x95, 0x00, 0xC4}));
  EXPECT_EQ(Bytes(Request(3, Cmd_Analog_Bytes, 2)), (std::vector<uint8_t>{2, 0x90, 2, 0x94}));
  // The sum keeps only its low 8 bits.
  EXPECT_EQ(Bytes(Request(256, Cmd_Select, 0x86)), (std::vector<uint8_t>{0xFF, 0xE7, 0x86, 0x6C}));
}

// The duplex form is the select frame, the acknowledge 0x55 and the execute frame in one run of 4
// + 1 + 4 = 9 bytes. Acknowledged_Execute gives the last five of them, for a line where the select
// has already gone out.
TEST(SarvoFrames, CommandFormsAreConcatenatedFrames) {
  // Select, acknowledge and execute in one go for a "G" channel.
  EXPECT_EQ(Bytes(Duplex_G_Command(5, 0x86)),
            (std::vector<uint8_t>{4, 0xE7, 0x86, 0x71, 0x55, 4, 0x2F, 0x86, 0xB9}));
  // The execute of a speed-index-1 line follows the select's acknowledge.
  EXPECT_EQ(Bytes(Acknowledged_Execute(5, 0x86)), (std::vector<uint8_t>{0x55, 4, 0x2F, 0x86, 0xB9}));
}

TEST(SarvoFrames, AnswersAreBuiltWithTheirSum) {
  std::array<uint8_t, Max_Answer_Length> out{};
  const std::array<uint8_t, 8> counters{0x02, 0x01, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  // Build_Answer puts its first argument on the wire as it is, without taking one off as Request
  // does. Eight data bytes plus address, command and sum make 11. A buffer too small for that
  // gives 0, so the result must be looked at before the buffer is used.
  const size_t n = Build_Answer(2, Cmd_Counters_1, counters, out);
  ASSERT_EQ(n, 11u);
  EXPECT_EQ(Bytes(std::span(out).first(n)), With_Sum({2, 0x17, 0x02, 0x01, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  std::array<uint8_t, 4> small{};
  EXPECT_EQ(Build_Answer(2, Cmd_Counters_1, counters, small), 0u);
}

// Length is the number of bytes expected, not the number received. With Length 1 the answer is a
// bare acknowledge: the byte itself is compared with 0x55, and Acknowledged, Command and Wire do
// not matter to the cases given here.
struct Answer_Case {
  const char* Name;
  bool Acknowledged;
  std::vector<uint8_t> Received;
  size_t Length;
  uint8_t Command;
  uint8_t Wire;
  Answer_Fault Want;
};

class SarvoAnswerCheck : public testing::TestWithParam<Answer_Case> {};

TEST_P(SarvoAnswerCheck, ChecksInTheProtocolsOrder) {
  const Answer_Case& c = GetParam();
  EXPECT_EQ(Check_Answer(c.Acknowledged, c.Received, c.Length, c.Command, c.Wire), c.Want)
      << Answer_Fault_Text(Check_Answer(c.Acknowledged, c.Received, c.Length, c.Command, c.Wire));
}

const std::vector<uint8_t> Status_4 = With_Sum({3, 0xC6, 1, 2, 3, 4});  // 7 bytes

// Bytes past Length are ignored, so a read one byte too long still passes. The short answer also
// lacks a valid sum, yet Short is reported, so the length is judged before the sum. The cases for
// a wrong command and a foreign station carry a right sum, so that only the field in question is
// at fault.
INSTANTIATE_TEST_SUITE_P(
    Cases, SarvoAnswerCheck,
    testing::Values(Answer_Case{"good", true, Status_4, 7, 0xC6, 3, Answer_Fault::None},
                    Answer_Case{"longer_read_is_cut", true, [] { auto v = Status_4; v.push_back(0xFF); return v; }(),
                                7, 0xC6, 3, Answer_Fault::None},
                    Answer_Case{"missing_acknowledge", false, Status_4, 7, 0xC6, 3, Answer_Fault::No_Acknowledge},
                    Answer_Case{"short", true, {3, 0xC6, 1, 2, 3}, 7, 0xC6, 3, Answer_Fault::Short},
                    Answer_Case{"empty", true, {}, 7, 0xC6, 3, Answer_Fault::Short},
                    Answer_Case{"wrong_command", true, With_Sum({3, 0x95, 1, 2, 3, 4}), 7, 0xC6, 3,
                                Answer_Fault::Wrong_Command},
                    Answer_Case{"bad_sum", true, {3, 0xC6, 1, 2, 3, 4, 0}, 7, 0xC6, 3, Answer_Fault::Bad_Sum},
                    Answer_Case{"foreign_station", true, With_Sum({9, 0xC6, 1, 2, 3, 4}), 7, 0xC6, 3,
                                Answer_Fault::Foreign_Station},
                    Answer_Case{"acknowledge", false, {0x55}, 1, 0, 0, Answer_Fault::None},
                    Answer_Case{"no_acknowledge_byte", false, {0x56}, 1, 0, 0, Answer_Fault::No_Acknowledge},
                    Answer_Case{"silence", false, {}, 1, 0, 0, Answer_Fault::Short}),
    [](const testing::TestParamInfo<Answer_Case>& i) { return std::string(i.param.Name); });

// Dropping the acknowledge moves the frame one place forward and leaves the last place for a byte
// still to be read; here C8 = 2 + C6 + 0 completes it. A lone 0x55 is not dropped, because it is a
// good frame by itself. An empty frame is not good.
TEST(SarvoFrames, SlaveSkipsALeadingAcknowledge) {
  std::vector<uint8_t> f{0x55, 2, 0xC6, 0};
  ASSERT_TRUE(Drop_Leading_Acknowledge(f));
  EXPECT_EQ(f, (std::vector<uint8_t>{2, 0xC6, 0, 0}));
  f[3] = 0xC8;  // the byte read into the last place
  EXPECT_TRUE(Frame_Good(f));
  std::vector<uint8_t> g{2, 0xC6, 0, 0xC8};
  EXPECT_FALSE(Drop_Leading_Acknowledge(g));
  std::vector<uint8_t> one{0x55};
  EXPECT_FALSE(Drop_Leading_Acknowledge(one));
  EXPECT_TRUE(Frame_Good(one));
  EXPECT_FALSE(Frame_Good(std::vector<uint8_t>{2, 0xC6, 0, 0xC9}));
  EXPECT_FALSE(Frame_Good(std::vector<uint8_t>{}));
}

// The lengths count the whole frame, with address, command and sum: an analog answer of 27 bytes
// holds 24 data bytes, and one of 51 holds 48. In the same way the event length of 13 is a 10-byte
// record plus three. Length 0 means the kind has no such answer.
struct Kind_Case {
  int32_t Kind;
  uint8_t Status, Analog, Command, Groups, Counters, Select;
  Analog_Decoding Decoding;
};

class SarvoKindTable : public testing::TestWithParam<Kind_Case> {};

TEST_P(SarvoKindTable, GivesTheAnswerLengthsOfTheKind) {
  const Kind_Case& c = GetParam();
  const Rtu_Kind_Setup s = Kind_Setup(c.Kind);
  EXPECT_EQ(s.Status_Length, c.Status);
  EXPECT_EQ(s.Analog_Length, c.Analog);
  // A kind without an analog answer has no meaningful command for it, so the table leaves that
  // value open.
  if (c.Analog != 0) {
    EXPECT_EQ(s.Analog_Command, c.Command);
  }
  EXPECT_EQ(s.Group_Count, c.Groups);
  EXPECT_EQ(s.Counter_Length, c.Counters);
  EXPECT_EQ(s.Command_Length, c.Select);
  EXPECT_EQ(s.Increment_Length, 7);
  EXPECT_EQ(s.Event_Length, 13);
  EXPECT_EQ(s.Event_Modulus, 200);
  EXPECT_EQ(Analog_Decoding_Of(c.Kind), c.Decoding);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SarvoKindTable,
    testing::Values(Kind_Case{4, 7, 27, 0x90, 1, 35, 4, Analog_Decoding::One_Byte},
                    Kind_Case{5, 8, 27, 0x90, 1, 35, 4, Analog_Decoding::One_Byte},
                    Kind_Case{6, 8, 51, 0x95, 1, 35, 4, Analog_Decoding::Two_Byte},
                    Kind_Case{2, 8, 51, 0x90, 1, 35, 4, Analog_Decoding::None},
                    Kind_Case{7, 13, 0, 0, 0, 35, 0, Analog_Decoding::None},
                    Kind_Case{8, 8, 0, 0, 1, 35, 4, Analog_Decoding::None},
                    Kind_Case{9, 10, 19, 0x90, 1, 0, 4, Analog_Decoding::One_Byte},
                    Kind_Case{14, 7, 27, 0x90, 1, 0, 4, Analog_Decoding::One_Byte},
                    Kind_Case{15, 8, 27, 0x90, 1, 0, 4, Analog_Decoding::One_Byte},
                    Kind_Case{16, 8, 51, 0x95, 1, 0, 4, Analog_Decoding::Two_Byte},
                    Kind_Case{17, 13, 0, 0, 0, 0, 0, Analog_Decoding::None},
                    Kind_Case{80, 9, 19, 0x90, 1, 0, 4, Analog_Decoding::Group},
                    Kind_Case{83, 9, 19, 0x90, 4, 0, 4, Analog_Decoding::Group},
                    Kind_Case{92, 9, 19, 0x90, 3, 0, 4, Analog_Decoding::Group},
                    Kind_Case{88, 9, 0, 0, 9, 0, 4, Analog_Decoding::Group},
                    Kind_Case{98, 9, 0, 0, 9, 0, 4, Analog_Decoding::Group}),
    [](const testing::TestParamInfo<Kind_Case>& i) { return "kind_" + std::to_string(i.param.Kind); });

// Prot_Ver carries options on top of the kind. 105 reduces to kind 5 and 204 to kind 4, both with
// 1 confirmation, and 204 also sets No_Event_Objects. 81 and 98 are kinds of their own and stay
// whole. For plain kind 5 the speed index matters: 4 gives 3 confirmations, 5 gives 6.
struct Option_Case {
  int32_t Prot_Ver;
  uint8_t Speed;
  int32_t Kind;
  uint8_t Confirmations;
  bool No_Event_Objects;
  bool Events_Read;
};

class SarvoKindOptions : public testing::TestWithParam<Option_Case> {};

TEST_P(SarvoKindOptions, AreRemovedAtSetUp) {
  const Option_Case& c = GetParam();
  const Kind_Options o = Reduce_Kind(c.Prot_Ver, c.Speed);
  EXPECT_EQ(o.Kind, c.Kind);
  EXPECT_EQ(o.Confirmations, c.Confirmations);
  EXPECT_EQ(o.No_Event_Objects, c.No_Event_Objects);
  EXPECT_EQ(o.Events_Read, c.Events_Read);
}

INSTANTIATE_TEST_SUITE_P(Cases, SarvoKindOptions,
                         testing::Values(Option_Case{5, 4, 5, 3, false, false}, Option_Case{5, 5, 5, 6, false, false},
                                         Option_Case{105, 4, 5, 1, false, false},
                                         Option_Case{106, 8, 6, 1, false, false},
                                         Option_Case{204, 8, 4, 1, true, false},
                                         Option_Case{81, 8, 81, 1, true, false},
                                         Option_Case{98, 2, 98, 1, true, false},
                                         Option_Case{9, 8, 9, 6, false, true},
                                         Option_Case{109, 8, 9, 1, false, true}));

TEST(SarvoStatus, SenseAndPointNumbering) {
  // Points count from 1, lowest bit first, across the bytes: point 16 is the top bit of the second
  // byte and point 9 its lowest. The third argument swaps values 1 and 2. Point 0 and points past
  // the data give 0, which is neither state.
  const std::vector<uint8_t> data{0b0000'0001, 0b1000'0000};
  // Direct sense: a set bit is value 1, a clear bit value 2.
  EXPECT_EQ(Point_Value(data, 1, false), 1);
  EXPECT_EQ(Point_Value(data, 2, false), 2);
  EXPECT_EQ(Point_Value(data, 16, false), 1);
  EXPECT_EQ(Point_Value(data, 16, true), 2);
  EXPECT_EQ(Point_Value(data, 9, true), 1);
  EXPECT_EQ(Point_Value(data, 17, false), 0);
  EXPECT_EQ(Point_Value(data, 0, false), 0);
}

// The three flags take over bits 0 to 2 and the upper five bits stay as they were: 0x10 with all
// flags set gives 0x17.
TEST(SarvoStatus, FlagByteReplacesItsLowBits) {
  EXPECT_EQ(Flag_Byte(0xFF, false, false, false), 0xF8);
  EXPECT_EQ(Flag_Byte(0x00, true, false, false), 0x01);
  EXPECT_EQ(Flag_Byte(0x00, false, true, false), 0x02);
  EXPECT_EQ(Flag_Byte(0x10, true, true, true), 0x17);
}

// 37 and 39 answer as kinds 7 and 9, but emulating a kind does not bring its clock setting along:
// 7 sets the clock and 37 does not. The status byte counts are data only; the 10 of kind 7 plus
// address, command and sum give the 13 in the kind table.
TEST(SarvoStatus, EmulatedKinds) {
  EXPECT_EQ(Emulated(1), Emulated_Kind::Kind_1);
  EXPECT_EQ(Emulated(37), Emulated_Kind::Kind_7);
  EXPECT_EQ(Emulated(39), Emulated_Kind::Kind_9);
  EXPECT_EQ(Emulated(36), Emulated_Kind::Other);
  EXPECT_EQ(Emulated(0), Emulated_Kind::Other);
  EXPECT_FALSE(Emulated_Sets_Clock(36));
  EXPECT_FALSE(Emulated_Sets_Clock(37));
  EXPECT_TRUE(Emulated_Sets_Clock(7));
  EXPECT_EQ(Emulated_Status_Bytes(Emulated_Kind::Kind_1), 6);
  EXPECT_EQ(Emulated_Status_Bytes(Emulated_Kind::Kind_7), 10);
  EXPECT_EQ(Emulated_Status_Bytes(Emulated_Kind::Kind_9), 7);
  EXPECT_EQ(Emulated_Status_Bytes(Emulated_Kind::Other), 5);
}

// Twelve bits are brought down to eight by dropping the low four: 2047 >> 4 = 127, and anything
// below 16 becomes 0.
TEST(SarvoStatus, OneByteAnalogIsClampedBeforeTheShift) {
  EXPECT_EQ(One_Byte_Analog(4095), 0xFF);
  EXPECT_EQ(One_Byte_Analog(5000), 0xFF);  // not 5000 >> 4 = 312, which wraps to 56
  EXPECT_EQ(One_Byte_Analog(2047), 0x7F);
  EXPECT_EQ(One_Byte_Analog(15), 0);
}

// The sequence number is the last wire byte and is stored twice, in Sequence and in Spare1; the
// kind goes into Spare2. The code stays as received even for kind 4, which is what lets
// Event_To_Wire give back the same ten bytes.
TEST(SarvoEvents, RecordKeepsSequenceAndKind) {
  const std::array<uint8_t, 10> wire{40, 0x26, 0x12, 0x31, 0x23, 0x59, 0x58, 0x99, 0x09, 17};
  const TSarvoEventRec e = Event_From_Wire(wire, 4);
  EXPECT_EQ(e.Code, 40);
  EXPECT_EQ(e.Sequence, 17);
  EXPECT_EQ(e.Spare1, 17);
  EXPECT_EQ(e.Spare2, 4);
  EXPECT_EQ(Event_To_Wire(e), wire);
}

struct Code_Case {
  uint8_t Code;
  int32_t Kind;
  std::optional<Event_Point> Want;
};

class SarvoEventCodes : public testing::TestWithParam<Code_Case> {};

TEST_P(SarvoEventCodes, NameThePointAndValue) {
  const Code_Case& c = GetParam();
  // Point_Of_Event expects the stored form of the code, so kinds 4 and 14 must be converted first.
  // Unconverted, code 24 of kind 4 would read as point 25 with value 2, not as point 1 with value
  // 1.
  const uint8_t stored = (c.Kind == 4 || c.Kind == 14) ? Convert_Block24_Code(c.Code) : c.Code;
  EXPECT_EQ(Point_Of_Event(stored, c.Kind), c.Want);
}

INSTANTIATE_TEST_SUITE_P(Cases, SarvoEventCodes,
                         testing::Values(Code_Case{0, 5, Event_Point{1, 2}}, Code_Case{31, 5, Event_Point{32, 2}},
                                         Code_Case{32, 5, Event_Point{1, 1}}, Code_Case{63, 5, Event_Point{32, 1}},
                                         Code_Case{64, 5, std::nullopt}, Code_Case{255, 5, std::nullopt},
                                         // kind 4: code 40 is stored as 48 and sets point 17 to 1
                                         Code_Case{40, 4, Event_Point{17, 1}}, Code_Case{23, 14, Event_Point{24, 2}},
                                         Code_Case{24, 4, Event_Point{1, 1}}, Code_Case{48, 4, std::nullopt},
                                         // kind 7 in blocks of 72
                                         Code_Case{20, 7, Event_Point{21, 2}}, Code_Case{71, 7, Event_Point{72, 2}},
                                         Code_Case{72, 7, Event_Point{1, 1}}, Code_Case{143, 7, Event_Point{72, 1}},
                                         Code_Case{144, 7, std::nullopt}));

// Codes of 24-point blocks are moved onto blocks of 32, so the second block starts at 32 in place
// of 24 and the next at 64 in place of 48. At these edges the shift is 0, then 8, then 16 up to
// code 191; 192 is left alone.
TEST(SarvoEvents, Block24Conversion) {
  EXPECT_EQ(Convert_Block24_Code(23), 23);
  EXPECT_EQ(Convert_Block24_Code(24), 32);
  EXPECT_EQ(Convert_Block24_Code(47), 55);
  EXPECT_EQ(Convert_Block24_Code(48), 64);
  EXPECT_EQ(Convert_Block24_Code(191), 207);
  EXPECT_EQ(Convert_Block24_Code(192), 192);
}

// Where an event read ends: the empty places of an RTU's memory, and of
// another concentrator's ring; an event without a real date is none.
struct Empty_Case {
  const char* Name;
  std::array<uint8_t, 10> Record;
  bool Empty;
};

class SarvoEmptyEventPlace : public testing::TestWithParam<Empty_Case> {};

TEST_P(SarvoEmptyEventPlace, IsKnownByItsMarker) {
  EXPECT_EQ(Empty_Event_Place(GetParam().Record), GetParam().Empty);
}

// Sequence number 255 marks an empty place even beside a real date. A zero date alone does not,
// since an RTU whose clock was never set still has events, and neither does code 0 with sequence
// 1. Code 255 counts as empty in the entry filled with 255, but not together with a real date.
INSTANTIATE_TEST_SUITE_P(
    Cases, SarvoEmptyEventPlace,
    testing::Values(Empty_Case{"event", {1, 0x26, 0x03, 0x02, 0x05, 0x10, 0x20, 0, 0, 7}, false},
                    Empty_Case{"no_number", {1, 0x26, 0x03, 0x02, 0x05, 0x10, 0x20, 0, 0, 255}, true},
                    Empty_Case{"all_zero", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
                    Empty_Case{"concentrators_empty_entry", {255, 255, 255, 255, 255, 255, 255, 255, 255, 199}, true},
                    Empty_Case{"clock_never_set", {33, 0, 0, 0, 0, 0, 0, 0, 0, 4}, false},
                    Empty_Case{"code_0_without_date", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
                    Empty_Case{"code_255_with_a_date", {255, 0x26, 0x03, 0x02, 0x05, 0x10, 0x20, 0, 0, 3}, false}),
    [](const testing::TestParamInfo<Empty_Case>& i) { return std::string(i.param.Name); });

// Builds a record whose time bytes are BCD as on the wire, so 0x26 means year 26; ms is a plain
// digit from 0 to 9.
TSarvoEventRec At(uint8_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s, uint8_t hu, uint8_t ms) {
  TSarvoEventRec e;
  e.Code = 1;
  e.Year = y;
  e.Month = mo;
  e.Day = d;
  e.Hour = h;
  e.Minute = mi;
  e.Second = s;
  e.Hundredths = hu;
  e.Ms_Digit = ms;
  return e;
}

struct Later_Case {
  const char* Name;
  TSarvoEventRec Later, Earlier;
  bool Want;
};

class SarvoEventTime : public testing::TestWithParam<Later_Case> {};

// Later is meant strictly, so equal times give false. A time that is not valid on either side also
// gives false, so a false result does not prove that the order is the other way round.
TEST_P(SarvoEventTime, ComparesToTheMillisecond) {
  const Later_Case& c = GetParam();
  EXPECT_EQ(Event_Later(c.Later, c.Earlier), c.Want);
}

// next_second and new_year differ by one millisecond carried through several fields. The cases
// with an invalid first time, such as month 13 or 30 February, would give true if the bytes were
// merely compared, so they show that validity is checked as well. The digit 0x10 is 16, past the 9
// allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, SarvoEventTime,
    testing::Values(
        Later_Case{"next_second", At(0x26, 0x05, 0x01, 0x10, 0, 0, 0, 0), At(0x26, 0x05, 0x01, 0x09, 0x59, 0x59, 0x99, 9),
                   true},
        Later_Case{"same_moment", At(0x26, 0x05, 0x01, 0x10, 0, 0, 0, 0), At(0x26, 0x05, 0x01, 0x10, 0, 0, 0, 0), false},
        Later_Case{"one_ms", At(0x26, 0x05, 0x01, 0x10, 0, 0, 0, 1), At(0x26, 0x05, 0x01, 0x10, 0, 0, 0, 0), true},
        Later_Case{"new_year", At(0x27, 0x01, 0x01, 0, 0, 0, 0, 0), At(0x26, 0x12, 0x31, 0x23, 0x59, 0x59, 0x99, 9),
                   true},
        Later_Case{"leap_day", At(0x28, 0x03, 0x01, 0, 0, 0, 0, 0), At(0x28, 0x02, 0x29, 0x23, 0, 0, 0, 0), true},
        Later_Case{"month_13", At(0x26, 0x13, 0x01, 0, 0, 0, 0, 0), At(0x26, 0x05, 0x01, 0, 0, 0, 0, 0), false},
        Later_Case{"earlier_month_13", At(0x26, 0x05, 0x01, 0, 0, 0, 0, 0), At(0x26, 0x13, 0x01, 0, 0, 0, 0, 0), false},
        Later_Case{"not_bcd", At(0x26, 0x05, 0x1A, 0, 0, 0, 0, 0), At(0x26, 0x05, 0x01, 0, 0, 0, 0, 0), false},
        Later_Case{"feb_30", At(0x26, 0x02, 0x30, 0, 0, 0, 0, 0), At(0x26, 0x01, 0x01, 0, 0, 0, 0, 0), false},
        Later_Case{"hour_24", At(0x26, 0x02, 0x01, 0x24, 0, 0, 0, 0), At(0x26, 0x01, 0x01, 0, 0, 0, 0, 0), false},
        Later_Case{"ms_digit_10", At(0x26, 0x02, 0x01, 0, 0, 0, 0, 0x10), At(0x26, 0x01, 0x01, 0, 0, 0, 0, 0), false}),
    [](const testing::TestParamInfo<Later_Case>& i) { return std::string(i.param.Name); });

// Both halves of a BCD byte must be 0 to 9: 0x5A fails in the low half and 0xA0 in the high one.
// Valid_Date takes plain numbers with a four-digit year, not BCD, and knows leap years: 29
// February exists in 2024 but not in 2026.
TEST(SarvoBcd, ValidityAndDates) {
  EXPECT_TRUE(Valid_Bcd(0x59));
  EXPECT_FALSE(Valid_Bcd(0x5A));
  EXPECT_FALSE(Valid_Bcd(0xA0));
  EXPECT_TRUE(Valid_Date(2024, 2, 29));
  EXPECT_FALSE(Valid_Date(2026, 2, 29));
  EXPECT_FALSE(Valid_Date(2026, 13, 1));
  EXPECT_FALSE(Valid_Date(2026, 4, 31));
  EXPECT_FALSE(Valid_Date(2026, 0, 1));
}

}  // namespace
