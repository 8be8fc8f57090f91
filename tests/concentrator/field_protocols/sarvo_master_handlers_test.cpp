/*
 * Feeds hand-built RTU answers straight to the Sarvo master's handlers, with no serial line or
 * thread, and checks where the data ends up. An answer goes two ways: into the raw arrays kept per
 * image address, and into the objects whose source controller and source address match. A test
 * therefore adds its objects first, then calls a handler with an Rtu record that tells it the
 * kind, the controller and the image address. All of this is global state, which the fixture
 * prepares before each test.
 */
#include "concentrator/field_protocols/sarvo_master_handlers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "concentrator/codecs/sarvo/sarvo_protocol.h"
#include "concentrator/image/image_fixture.h"
#include "concentrator/image/sarvo_image_services.h"

namespace conc::sarvo {
namespace {

// The controller number, the image address and the station number 5 used in Answer all differ, so
// a handler that mixed them up would miss the expected place.
constexpr int16_t Kontr = 7;
constexpr int32_t Address = 3;

// Builds a whole answer: wire address, command, data, then the check sum over everything before
// it. The handlers get the full frame, so the data starts at index 2.
std::vector<uint8_t> Answer(uint8_t command, std::vector<uint8_t> data) {
  std::vector<uint8_t> a{Wire_Address(5), command};
  a.insert(a.end(), data.begin(), data.end());
  a.push_back(Check_Sum(a));
  return a;
}

class SarvoHandlers : public ImageTest {
 protected:
  // Both settings are preconditions for storing: status answers are ignored while Is_Active is 0,
  // and events are dropped for an address not in use.
  void SetUp() override {
    ImageTest::SetUp();
    Is_Active = 1;
    Sarvo_Address_In_Use[Address] = 1;
  }
  // Returns the object's number for Object_At. With min and max left at 0 no scale is given; an
  // analog value then still comes out as a fraction of 4095.
  int32_t Add(TObjectType type, int32_t address, float min = 0, float max = 0) {
    TObjectRec o = Object(Object_Count + 1, type, TRoutingCode::Svx_To_Iec);
    o.Source_Controller = Kontr;
    o.Source_Address = address;
    o.Scale_Min = min;
    o.Scale_Max = max;
    return Add_Object(o);
  }
  Rtu Of_Kind(int32_t kind, uint8_t confirmations = 3) {
    Rtu r;
    r.Controller = Kontr;
    r.Sarvo_Address = Address;
    r.Kind = kind;
    r.Confirmations = confirmations;
    return r;
  }
  // Takes no lock, because the handlers run in the test's own thread.
  double Value(int32_t n) { return Object_At(n).Values[Object_At(n).Slot]; }
};

TEST_F(SarvoHandlers, StatusFillsTheImageAndObjectsInTheKindsSense) {
  // Points count from 1, eight to a byte: point 1 is bit 0 of byte 0 and point 9 is bit 0 of byte
  // 1. The first answer is taken at once, although Of_Kind asks for 3 confirmations.
  const int32_t p1 = Add(TObjectType::BI, 1);
  const int32_t p9 = Add(TObjectType::BI, 9);
  Handle_Status(Of_Kind(5), Answer(Cmd_Status, {0x01, 0x00, 0, 0, 0}));
  EXPECT_EQ(Sarvo_Status_Bits[Address][0], 0x01);
  EXPECT_EQ(Value(p1), 1);  // a set bit: value 1
  EXPECT_EQ(Value(p9), 2);  // a clear bit: value 2
  // Kinds 80 and above send the inverted sense; the image keeps the direct one.
  Handle_Status(Of_Kind(81), Answer(Cmd_Status, {0x01, 0x00, 0, 0, 0, 0}));
  EXPECT_EQ(Sarvo_Status_Bits[Address][0], 0xFE);
  EXPECT_EQ(Sarvo_Status_Bits[Address][1], 0xFF);
}

TEST_F(SarvoHandlers, KindFourRepeatsItsLastByteForPoints33To40) {
  const int32_t p33 = Add(TObjectType::BI, 33);
  const int32_t p40 = Add(TObjectType::BI, 40);
  // Four data bytes cover points 1 to 32 only. 0x81 has bits 0 and 7 set, which in the repeated
  // fifth byte are points 33 and 40.
  Handle_Status(Of_Kind(4), Answer(Cmd_Status, {0, 0, 0, 0x81}));
  EXPECT_EQ(Sarvo_Status_Bits[Address][4], 0x81);
  // Not the check-sum byte of the answer: the repeated fourth byte.
  EXPECT_EQ(Value(p33), 1);
  EXPECT_EQ(Value(p40), 1);
}

TEST_F(SarvoHandlers, StatusIsIgnoredWhileStandby) {
  Is_Active = 0;
  const int32_t p1 = Add(TObjectType::BI, 1);
  // A preset pattern that the answer does not contain, so any write to the image would show.
  Sarvo_Status_Bits[Address][0] = 0x55;
  Handle_Status(Of_Kind(5), Answer(Cmd_Status, {0x01, 0, 0, 0, 0}));
  EXPECT_EQ(Sarvo_Status_Bits[Address][0], 0x55);
  EXPECT_EQ(Object_At(p1).Valid, 0);
}

struct Debounce_Case {
  const char* Name;
  uint8_t Confirmations;
  std::vector<uint8_t> Polls;  // bit 0 of byte 0 per poll
  std::vector<double> Values;  // object value after each poll
};

// Runs a list of polls against one point and checks the object after each of them, so a change
// taken too early fails as well as one taken too late.
class SarvoDebounce : public SarvoHandlers, public testing::WithParamInterface<Debounce_Case> {};

TEST_P(SarvoDebounce, TakesAChangeAtTheConfirmationCount) {
  const Debounce_Case& c = GetParam();
  const int32_t p1 = Add(TObjectType::BI, 1);
  Handle_Status(Of_Kind(5, c.Confirmations), Answer(Cmd_Status, {0x00, 0, 0, 0, 0}));  // value 2, first poll
  ASSERT_EQ(Value(p1), 2);
  for (size_t i = 0; i < c.Polls.size(); ++i) {
    Handle_Status(Of_Kind(5, c.Confirmations), Answer(Cmd_Status, {c.Polls[i], 0, 0, 0, 0}));
    EXPECT_EQ(Value(p1), c.Values[i]) << "poll " << i;
  }
}

// In the first case polls 0, 2 and 4 differ from the stored value; the agreeing polls between them
// do not start the count again, so the third difference makes the change. With one confirmation
// every differing poll counts at once, in both directions.
INSTANTIATE_TEST_SUITE_P(
    Cases, SarvoDebounce,
    testing::Values(
        // Differing in 3 polls out of 5: the change is taken at the third.
        Debounce_Case{"three_of_five", 3, {1, 0, 1, 0, 1}, {2, 2, 2, 2, 1}},
        Debounce_Case{"three_in_a_row", 3, {1, 1, 1}, {2, 2, 1}},
        Debounce_Case{"one_confirmation", 1, {1, 0}, {1, 2}}),
    [](const testing::TestParamInfo<Debounce_Case>& i) { return std::string(i.param.Name); });

// Words selects the handler and the kind of RTU. Image_Word is the raw number expected in the
// image, K the normalised value expected in the object.
struct Analog_Case {
  const char* Name;
  bool Words;
  std::vector<uint8_t> Data;
  float Min, Max;
  uint16_t Image_Word;  // Sarvo_AI_Values[Address][1]
  double K;
};

class SarvoAnalog : public SarvoHandlers, public testing::WithParamInterface<Analog_Case> {};

TEST_P(SarvoAnalog, KeepsTheRawWordAndNormalises) {
  const Analog_Case& c = GetParam();
  const int32_t n = Add(TObjectType::AI, 1, c.Min, c.Max);
  if (c.Words)
    Handle_Analog_Words(Of_Kind(6), Answer(Cmd_Analog_Words, c.Data));
  else
    Handle_Analog_Bytes(Of_Kind(5), Answer(Cmd_Analog_Bytes, c.Data));
  EXPECT_EQ(Sarvo_AI_Values[Address][1], c.Image_Word);
  EXPECT_NEAR(Value(n), c.K, 1e-9);
  EXPECT_EQ(Object_At(n).Value_Type, 9);
}

// Words come low byte first: 0x88, 0x13 is 0x1388, or 5000, and 0xFF, 0x07 is 2047, the middle of
// a scale from -100 to 100. A single byte is raised to the word range: 0x80 times 16 is 2048.
INSTANTIATE_TEST_SUITE_P(
    Cases, SarvoAnalog,
    testing::Values(Analog_Case{"r5000_two_byte", true, {0x88, 0x13}, 0, 100, 5000, 1.0},
                    Analog_Case{"r2047_bipolar", true, {0xFF, 0x07}, -100, 100, 2047, 0.0},
                    Analog_Case{"one_byte_times_16", false, {0x80}, 0, 100, 2048, 2048 / 4095.0}),
    [](const testing::TestParamInfo<Analog_Case>& i) { return std::string(i.param.Name); });

TEST_F(SarvoHandlers, AnalogGroupGoesToItsPositions) {
  const int32_t n = Add(TObjectType::AI, 33);
  std::vector<uint8_t> data(16, 0);
  data[0] = 0x10;
  // Groups count from 0 and hold 16 bytes, so group 2 starts at position 2 * 16 + 1 = 33. Its
  // first byte 0x10 times 16 gives 0x100, or 256.
  Handle_Analog_Group(Of_Kind(82), Answer(0x92, data), 2);
  EXPECT_EQ(Sarvo_AI_Values[Address][33], 0x100);
  EXPECT_NEAR(Value(n), 256 / 4095.0, 1e-9);
}

// A block holds eight counters of four bytes, low byte first. Four 0xFF bytes must give 4294967295
// and not -1. Block 2 starts at point 9, where 02 01 00 00 gives 258, and it must leave the raw
// value of counter 1 alone.
TEST_F(SarvoHandlers, CountersAreUnsignedAndOnlyBlockOneReachesTheImage) {
  const int32_t c1 = Add(TObjectType::II, 1);
  const int32_t c9 = Add(TObjectType::II, 9);
  std::vector<uint8_t> data(32, 0);
  data[0] = data[1] = data[2] = data[3] = 0xFF;
  Handle_Counters(Of_Kind(7), Answer(Cmd_Counters_1, data), Cmd_Counters_1);
  EXPECT_EQ(Sarvo_II_Values[Address][1], 0xFFFFFFFFu);
  EXPECT_EQ(Value(c1), 4294967295.0);
  data[0] = 0x02;
  data[1] = 0x01;
  data[2] = data[3] = 0;
  Handle_Counters(Of_Kind(7), Answer(Cmd_Counters_2, data), Cmd_Counters_2);
  EXPECT_EQ(Value(c9), 258.0);
  EXPECT_EQ(Sarvo_II_Values[Address][1], 0xFFFFFFFFu);
}

// Each answer adds to the sums: 0x0102 + 0x0001 is 0x0103, while 0x0005 + 0xFFFF wraps round to
// 0x0004.
TEST_F(SarvoHandlers, IncrementsAddMostSignificantByteFirst) {
  Handle_Increments(Of_Kind(5), Answer(Cmd_Increments, {0x01, 0x02, 0x00, 0x05}));
  Handle_Increments(Of_Kind(5), Answer(Cmd_Increments, {0x00, 0x01, 0xFF, 0xFF}));
  EXPECT_EQ(Sarvo_CE_Values[Address][1], 0x0103);
  EXPECT_EQ(Sarvo_CE_Values[Address][2], 0x0004);  // 16 bits
  EXPECT_EQ(Take_Sarvo_Increments(Address), (std::array<uint16_t, 2>{0x0103, 0x0004}));
  // Taking the sums also clears them, so an increment is handed over only once.
  EXPECT_EQ(Take_Sarvo_Increments(Address), (std::array<uint16_t, 2>{0, 0}));
}

// Another concentrator answering as an RTU sends its counts less
// significant byte first; an RTU more significant first.
TEST_F(SarvoHandlers, IncrementsOfAConcentratorComeLessSignificantByteFirst) {
  struct Case {
    bool Concentrator;
    std::array<uint16_t, 2> Counts;
  } cases[] = {{false, {0x0204, 0x0005}}, {true, {0x0402, 0x0500}}};
  // The take at the end of each round empties the sums; without it the second case would add to
  // the counts of the first.
  for (const auto& c : cases) {
    Rtu rtu = Of_Kind(5);
    rtu.Counts_Low_Byte_First = c.Concentrator;
    Handle_Increments(rtu, Answer(Cmd_Increments, {0x02, 0x04, 0x00, 0x05}));
    EXPECT_EQ(Take_Sarvo_Increments(Address), c.Counts) << c.Concentrator;
  }
}

TEST_F(SarvoHandlers, FailedAnswerMarksItsObjectsOnce) {
  const int32_t p1 = Add(TObjectType::BI, 1);
  // A good answer comes first, so that the marks fall on a slot that holds a value. The 'E' call
  // then sets the quality bit and the status, and the 'O' call takes both back.
  Handle_Status(Of_Kind(5), Answer(Cmd_Status, {0x00, 0, 0, 0, 0}));
  Mark_Answer_Objects(Of_Kind(5), Answer_Kind::Binary, 'E', 8, 27, 35, 0);
  EXPECT_NE(Object_At(p1).Slot_Quality[Object_At(p1).Slot] & Quality_Not_Topical, 0);
  EXPECT_EQ(Object_At(p1).Status & 3, 2);
  Mark_Answer_Objects(Of_Kind(5), Answer_Kind::Binary, 'O', 8, 27, 35, 0);
  EXPECT_EQ(Object_At(p1).Slot_Quality[Object_At(p1).Slot] & Quality_Not_Topical, 0);
  EXPECT_EQ(Object_At(p1).Status & 3, 0);
}

// Date and time are BCD: year, month, day, hour, minute, second, hundredths, then a single
// millisecond digit, with the sequence number last.
std::array<uint8_t, 10> Event(uint8_t code, uint8_t sequence, uint8_t second) {
  return {code, 0x26, 0x03, 0x02, 0x05, 0x10, second, 0x12, 0x03, sequence};
}

TEST_F(SarvoHandlers, RtuEventsGoOldestFirstWithTheirSequenceAndKind) {
  const int32_t p17 = Add(TObjectType::BI, 17);
  const std::vector<std::array<uint8_t, 10>> newest_first{Event(40, 5, 0x30), Event(1, 4, 0x20)};
  Store_Rtu_Events(Of_Kind(4), newest_first, Local_Time());
  // The ring is filled from index 1 and the write index names the last entry written, so after two
  // events the newer one is at 2.
  ASSERT_EQ(Sarvo_Event_Write_Index[Address], 2);
  const TSarvoEventRec& older = Sarvo_Event_Rings[Address][1];
  const TSarvoEventRec& newer = Sarvo_Event_Rings[Address][2];
  EXPECT_EQ(older.Sequence, 4);
  EXPECT_EQ(newer.Sequence, 5);
  // Spare1 repeats the RTU's sequence number and Spare2 holds its kind.
  EXPECT_EQ(newer.Spare1, 5);
  EXPECT_EQ(newer.Spare2, 4);
  EXPECT_EQ(newer.Code, 48);  // kind 4: 40 is stored as 48
  EXPECT_EQ(Newest_Sarvo_Sequence(Address), 5);
  // Point 17 to value 1 at the device's time.
  EXPECT_EQ(Value(p17), 1);
  const TTimeTag& t = Object_At(p17).Times[Object_At(p17).Slot];
  // Msec counts within the minute: BCD 0x30 is 30 s, hundredths 0x12 are 120 ms, and the last
  // digit adds 3, giving 30123.
  EXPECT_EQ(t.Msec, 30 * 1000 + 120 + 3);
  EXPECT_EQ(t.Minute, 10);
  EXPECT_EQ(t.Source, Time_Source_Device);
  EXPECT_EQ(Sarvo_Event_Log[Sarvo_Event_Log_Count].Event, newer);
}

// An RTU whose clock was never set: its events are kept, with the time
// they were read, and the objects take it as local time; one log line for
// the read.
TEST_F(SarvoHandlers, EventsWithoutARealDateAreKeptWithTheReadTime) {
  const int32_t p2 = Add(TObjectType::BI, 2);
  std::vector<std::string> lines;
  Rtu rtu = Of_Kind(5);
  rtu.Log = [&](std::string_view text) { lines.push_back(std::string(text)); };
  std::array<uint8_t, 10> unset = Event(33, 6, 0x00);
  unset[1] = unset[2] = unset[3] = 0;  // year 00, month 00, day 00
  // Two of the three events have no date. The list is newest first, so its last entry goes to ring
  // index 1 and the dated one to index 2.
  const std::vector<std::array<uint8_t, 10>> newest_first{unset, Event(1, 5, 0x20), unset};
  const platform::TSystemTime read_at{2026, 4, 3, 9, 11, 12, 13, 456};
  Store_Rtu_Events(rtu, newest_first, read_at);
  ASSERT_EQ(Sarvo_Event_Write_Index[Address], 3);
  const TSarvoEventRec& first = Sarvo_Event_Rings[Address][1];
  EXPECT_EQ(first.Code, 33);
  EXPECT_EQ(first.Sequence, 6);
  EXPECT_EQ(first.Year, 0x26);
  EXPECT_EQ(first.Month, 0x04);
  EXPECT_EQ(first.Day, 0x09);
  EXPECT_EQ(first.Hour, 0x11);
  EXPECT_EQ(first.Minute, 0x12);
  EXPECT_EQ(first.Second, 0x13);
  // The 456 ms of the read time are split as an RTU would send them: 45 hundredths in BCD and the
  // digit 6.
  EXPECT_EQ(first.Hundredths, 0x45);
  EXPECT_EQ(first.Ms_Digit, 0x06);
  EXPECT_EQ(Sarvo_Event_Rings[Address][2].Day, 0x02);  // a real date stays the RTU's
  // Point 2 to value 1 by the newest event, at the read time, local.
  const TTimeTag& t = Object_At(p2).Times[Object_At(p2).Slot];
  EXPECT_EQ(Value(p2), 1);
  EXPECT_EQ(t.Source, Time_Source_Local);
  EXPECT_EQ(t.Msec, 13456);
  EXPECT_EQ(t.Hour, 11);
  // One line for the whole read, counting just the two events whose date was replaced.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "2 Sarvo events of controller 7 without a valid date, stored with the time they were read"}));
}

TEST_F(SarvoHandlers, EventsOfAnAddressNotInUseAreNotStored) {
  Sarvo_Address_In_Use[Address] = 0;
  const std::vector<std::array<uint8_t, 10>> one{Event(1, 4, 0x20)};
  Store_Rtu_Events(Of_Kind(5), one, Local_Time());
  EXPECT_EQ(Sarvo_Event_Write_Index[Address], 0);
}

TEST_F(SarvoHandlers, ExecuteSetsTheCommandObject) {
  const int32_t n = Add(TObjectType::BO_S_E, 5);
  // The wire byte is one above the command data: 0x86 stands for 0x85, which is address 5 with the
  // top bit set, and that gives value 2.
  Update_Command_Object(Of_Kind(5), 0x86);  // command data 0x85 sent as 0x86
  EXPECT_EQ(Value(n), 2);
  EXPECT_EQ(Object_At(n).Changed, 1);
}

}  // namespace
}  // namespace conc::sarvo
