// The items of Courier answers as tables of items and what they leave in
// the image, the Sarvo image, the event ring and on the upper-server link.

#include "concentrator/field_protocols/courier_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "concentrator/image/object_record.h"
#include "concentrator/image/upper_server_fixture.h"
#include "concentrator/image/sarvo_image_services.h"
#include "scripted_courier_slave.h"

namespace conc {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::Courier_Event_Group;
using testing_support::Courier_Item;

using testing_support::Courier_Cell_Item;
using testing_support::Courier_Flags_Item;
using testing_support::Courier_Float_Item;
using testing_support::Courier_Joined;

// 10.03.2024 11:22:33.444 as the relay sends it.
const Bytes Event_Time = {0xA4, 0x82, 22, 11, 10, 3, 24};
Bytes Time_Item(const Bytes& t = Event_Time) { return Courier_Item(Item_Time, t); }

constexpr uint16_t Analog_Cell = 0x0101;
constexpr uint16_t Flags_Cell = 0x0202;
constexpr uint8_t Sarvo_Address = 3;

class CourierDecodeTest : public UpperServerImageTest {
 protected:
  void SetUp() override {
    UpperServerImageTest::SetUp();
    Set_Broadcast_Address(slot);
    Set_Slot_Address(slot, 1, 1);
  }

  int32_t Add_Courier(int32_t id, TObjectType type, uint16_t cell, TRoutingCode routing = TRoutingCode::Cor_To_Iec,
                      int32_t qualifier = 0) {
    TObjectRec o = Object(id, type, routing);
    o.Source_Controller = 1;
    o.Source_Address = cell;
    o.Command_Qualifier = qualifier;
    o.Scale_Max = 100;
    if (routing == TRoutingCode::Cor_To_Svx) {
      o.Upper_Controllers[1] = Sarvo_Address;
      o.Upper_Address = id;  // the Sarvo point
    }
    return Add_Object(o);
  }
  // The last cell read asked for these cells.
  void Asked(std::vector<uint16_t> cells) {
    slot.Cell_Count = static_cast<uint8_t>(cells.size());
    std::copy(cells.begin(), cells.end(), slot.Cells.begin());
  }
  bool Parse(const Bytes& items, int16_t prot_ver = 7, int16_t controller = 1) {
    const Courier_Answer_Target t{slot, controller, prot_ver, advance};
    return decoder.Parse_Items(items, t);
  }
  TObjectRec At(int32_t n) {
    auto lock = Lock_Image();
    return Object_At(n);
  }
  double Value(int32_t n) {
    const TObjectRec o = At(n);
    return o.Values[o.Slot];
  }
  // The float of the next 'A' frame on the server link, with its status.
  std::pair<float, uint16_t> Next_Analog_Frame() {
    const Bytes f = upper->Read(24, 500);
    if (f.size() != 24 || f[3] != 'A') return {-12345.f, 0xFFFF};
    float v = 0;
    std::memcpy(&v, &f[9], 4);
    return {v, static_cast<uint16_t>(f[13] | (f[14] << 8))};
  }
  bool Nothing_More_Sent() { return upper->Read(1, 50).empty(); }

  Courier_Slot slot;
  bool advance = true;
  std::vector<std::string> logs;
  Courier_Decoder decoder{[this](std::string_view t) { logs.emplace_back(t); }};
};

// ------------------------------------------------------------ analog

struct Number_Case {
  const char* Name;
  Bytes Item;
  uint8_t Decimals;
  double Stored;
};

class CourierNumbers : public CourierDecodeTest, public ::testing::WithParamInterface<Number_Case> {};

TEST_P(CourierNumbers, AFirstValueIsStoredScaledAndSent) {
  Connect_Upper_Server();
  const Number_Case& c = GetParam();
  const int32_t n = Add_Courier(1, TObjectType::AI, Analog_Cell);
  Objects[0].Decimals = c.Decimals;
  Objects[0].Scale_Min = -1000;
  Objects[0].Scale_Max = 100000;
  Asked({Analog_Cell});
  EXPECT_TRUE(Parse(c.Item));
  const TObjectRec o = At(n);
  EXPECT_EQ(o.Slot, 2);  // a first value takes a slot of its own, which the upper channels send
  EXPECT_DOUBLE_EQ(o.Values[2], c.Stored);
  // Whatever item carried it: a measured value in short float.
  EXPECT_EQ(o.Value_Type, 13);
  EXPECT_EQ(o.Slot_Type[2], 13);
  EXPECT_EQ(o.Slot_Cause[2], 3);
  EXPECT_EQ(o.Valid, 1);
  EXPECT_EQ(o.Upper_Pending, decltype(o.Upper_Pending){});  // no IEC upper channel here
  const auto [sent, status] = Next_Analog_Frame();
  EXPECT_FLOAT_EQ(sent, static_cast<float>(c.Stored));
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Items, CourierNumbers,
    ::testing::Values(Number_Case{"Unsigned", Courier_Item(Item_Unsigned, {0x34, 0x12}), 0, 4660},
                      Number_Case{"UnsignedWithLengthOctet", {0x24, 0x02, 0x34, 0x12}, 0, 4660},
                      Number_Case{"Signed", Courier_Item(Item_Signed, {0xFE, 0xFF}), 0, -2},
                      Number_Case{"NumberWithExponent", Courier_Item(Item_Number16, {0x05, 0x80, 125}), 0, -0.5},
                      Number_Case{"LongNumberWithExponent", Courier_Item(Item_Number32, {0x19, 0, 0, 0, 127}), 0, 250},
                      Number_Case{"Float", Courier_Float_Item(12.5f), 0, 12.5},
                      Number_Case{"ScaledByTheDecimals", Courier_Item(Item_Unsigned, {0xD2, 0x04}), 2, 12.34}),
    [](const auto& info) { return std::string(info.param.Name); });

struct Band_Case {
  const char* Name;
  float Deadband;
  float Zero;
  std::vector<float> Values;
  std::vector<float> Sent;  // the values the server hears, in order
  std::vector<uint16_t> Status;
};

class CourierBand : public CourierDecodeTest, public ::testing::WithParamInterface<Band_Case> {};

// Every value lands in the slot; the server hears the first and then a
// change of at least the band (LOKS of the span, 2 % without LOKS) from
// the value it heard last. Below the zero limit it hears 0 with 0x10.
TEST_P(CourierBand, TheServerHearsChangesOfAtLeastTheBand) {
  Connect_Upper_Server();
  const Band_Case& c = GetParam();
  const int32_t n = Add_Courier(1, TObjectType::AI, Analog_Cell);
  Objects[0].Deadband = c.Deadband;
  Objects[0].Zero_Threshold = c.Zero;
  Asked({Analog_Cell});
  for (float v : c.Values) {
    Parse(Courier_Float_Item(v));
    EXPECT_DOUBLE_EQ(Value(n), v);
  }
  for (size_t i = 0; i < c.Sent.size(); ++i) {
    const auto [sent, status] = Next_Analog_Frame();
    EXPECT_FLOAT_EQ(sent, c.Sent[i]) << i;
    EXPECT_EQ(status, c.Status[i]) << i;
  }
  EXPECT_TRUE(Nothing_More_Sent());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CourierBand,
    ::testing::Values(Band_Case{"SmallerChangeStaysInTheSlot", 0, 0, {10, 11.5f}, {10}, {0}},
                      Band_Case{"ExactlyTheBand", 0, 0, {10, 12}, {10, 12}, {0, 1}},
                      Band_Case{"ConfiguredBand", 0.1f, 0, {10, 19, 20.5f}, {10, 20.5f}, {0, 1}},
                      Band_Case{"DriftInSmallSteps", 0, 0, {10, 11, 12, 13, 14}, {10, 12, 14}, {0, 1, 1}},
                      Band_Case{"BelowTheZeroLimit", 0, 1, {0.5f, 5}, {0, 5}, {0x10, 1}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A report of a change (a value that reached the band from the value last
// reported) takes a slot of its own, which routing 5 queues for the IEC
// upper channels; any other value rewrites the current slot. Routing 4
// queues nothing: its values go to the Sarvo side.
struct Report_Step {
  float Value;
  uint8_t Slot;  // the object's slot after it
  bool Queued;   // a ring entry for the object
};

struct Report_Case {
  const char* Name;
  TRoutingCode Routing;
  float Deadband;
  std::vector<Report_Step> Steps;
};
void PrintTo(const Report_Case& c, std::ostream* os) { *os << c.Name; }

class CourierAnalogReports : public CourierDecodeTest, public ::testing::WithParamInterface<Report_Case> {};

TEST_P(CourierAnalogReports, TakeASlotOfTheirOwn) {
  const Report_Case& c = GetParam();
  Add_Iec_Channel(1);
  const int32_t n = Add_Courier(1, TObjectType::AI, Analog_Cell, c.Routing);
  Objects[0].Deadband = c.Deadband;
  if (c.Routing == TRoutingCode::Cor_To_Iec) Objects[0].Upper_Controllers[1] = 1;  // sent by channel 1
  Asked({Analog_Cell});
  for (const Report_Step& step : c.Steps) {
    const int32_t ring_before = Object_Event_Write_Index;
    Parse(Courier_Float_Item(step.Value));
    const TObjectRec o = At(n);
    EXPECT_EQ(o.Slot, step.Slot) << step.Value;
    EXPECT_DOUBLE_EQ(o.Values[o.Slot], step.Value);
    EXPECT_EQ(o.Slot_Type[o.Slot], 13) << step.Value;
    EXPECT_EQ(o.Slot_Cause[o.Slot], 3) << step.Value;
    EXPECT_EQ(Object_Event_Write_Index != ring_before, step.Queued) << step.Value;
    if (step.Queued) {
      EXPECT_EQ(Object_Event_Ring[static_cast<size_t>(Object_Event_Write_Index)], n);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CourierAnalogReports,
    ::testing::Values(
        // Band 2 (2 % of the span 0..100): 10 is the first value, kept as
        // read in a slot of its own; 12 reaches the band from 10, 14 from
        // 12; 11.5, 13 and 13.9 stay in the slot of the report before them.
        Report_Case{"RoutingFiveQueuesItsReports",
                    TRoutingCode::Cor_To_Iec,
                    0,
                    {{10, 2, true}, {11.5f, 2, false}, {12, 3, true}, {13, 3, false}, {13.9f, 3, false},
                     {14, 4, true}, {14, 4, false}}},
        // Without a band: every value that moved is a report, the same
        // value again is none.
        Report_Case{"WithoutABandEveryMoveIsAReport",
                    TRoutingCode::Cor_To_Iec,
                    0.0001f,
                    {{10, 2, true}, {10, 2, false}, {10.5f, 3, true}, {10.5f, 3, false}}},
        Report_Case{"RoutingFourQueuesNothing",
                    TRoutingCode::Cor_To_Svx,
                    0,
                    {{10, 2, false}, {12, 3, false}, {13, 3, false}}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(CourierDecodeTest, ValuesGoToBothServerLinks) {
  Connect_Upper_Server();
  testing_support::LoopbackListener second;
  Install_Server_Link(Server_Link_2, std::make_shared<testing_support::TcpServerLink>(second.Port()));
  ASSERT_TRUE(second.Accept());
  Settings.second_server_ip = "10.0.0.2";
  Add_Courier(1, TObjectType::AI, Analog_Cell);
  Asked({Analog_Cell});
  Parse(Courier_Float_Item(7));
  EXPECT_FLOAT_EQ(Next_Analog_Frame().first, 7);
  const Bytes f = second.Read(24, 500);
  ASSERT_EQ(f.size(), 24u);
  float v = 0;
  std::memcpy(&v, &f[9], 4);
  EXPECT_FLOAT_EQ(v, 7);
}

TEST_F(CourierDecodeTest, ABandReportLeavesTheStatusWordAsItWas) {
  Connect_Upper_Server();
  const int32_t n = Add_Courier(1, TObjectType::AI, Analog_Cell);
  Objects[0].Alarm_Min = 20;
  Objects[0].Alarm_Max = 80;
  Asked({Analog_Cell});
  Parse(Courier_Float_Item(50));
  EXPECT_EQ(At(n).Status, 0);
  Parse(Courier_Float_Item(90));
  EXPECT_EQ(Next_Analog_Frame().second, 0);
  EXPECT_EQ(Next_Analog_Frame().second, 0x25);  // above the alarm limit, spontaneous
  EXPECT_EQ(At(n).Status, 0);
}

TEST_F(CourierDecodeTest, RoutingFourGivesTheSarvoWordOfTheRawValueOnTheTwelveBitScale) {
  const int32_t n = Add_Courier(4, TObjectType::AI, Analog_Cell, TRoutingCode::Cor_To_Svx);
  Objects[0].Decimals = 1;
  Objects[0].Scale_Max = 200;
  Asked({Analog_Cell});
  struct Case {
    float Raw;
    uint16_t Word;
  };
  for (const Case c : {Case{100, 2048}, Case{250, 4095}, Case{-5, 0}}) {
    Parse(Courier_Float_Item(c.Raw));
    EXPECT_EQ(Sarvo_AI_Values[Sarvo_Address][4], c.Word) << c.Raw;
    EXPECT_DOUBLE_EQ(Value(n), c.Raw / 10.0);
  }
  Objects[0].Upper_Address = 65;  // beyond the analog words of an address
  Parse(Courier_Float_Item(100));
  EXPECT_EQ(Sarvo_AI_Values[Sarvo_Address][4], 0);
}

// ------------------------------------------------------------- flags

TEST_F(CourierDecodeTest, APeriodicFlagsItemOverwritesTheSlotAndTellsTheServer) {
  Connect_Upper_Server();
  Add_Iec_Channel(1);
  const int32_t bit1 = Add_Courier(1, TObjectType::BI, Flags_Cell, TRoutingCode::Cor_To_Iec, 1);
  Objects[0].Upper_Controllers[1] = 1;
  const int32_t bit2 = Add_Courier(5, TObjectType::BI, Flags_Cell, TRoutingCode::Cor_To_Svx, 2);
  Objects[1].Inversion = 1;
  Asked({Flags_Cell});
  const int32_t ring_before = Object_Event_Write_Index;
  Parse(Courier_Flags_Item(0x01));
  EXPECT_DOUBLE_EQ(Value(bit1), 2);
  EXPECT_DOUBLE_EQ(Value(bit2), 2);  // bit 2 clear, inverted
  EXPECT_EQ(upper->Read(22, 500)[11], 0);  // first value: status 0
  EXPECT_EQ(upper->Read(22, 500)[11], 0);
  Parse(Courier_Flags_Item(0x02));
  EXPECT_EQ(At(bit1).Slot, 2) << "a relay that reports events: its periodic flags rewrite the slot of the first";
  EXPECT_DOUBLE_EQ(Value(bit1), 1);
  EXPECT_DOUBLE_EQ(Value(bit2), 1);
  EXPECT_EQ(At(bit1).Status, 1);
  EXPECT_EQ(At(bit1).Upper_Pending[1], 1);
  EXPECT_EQ(upper->Read(22, 500)[11], 1);
  EXPECT_EQ(upper->Read(22, 500)[11], 1);
  // The first value of the IEC-routed flag went into the ring; a periodic
  // change of an event relay does not (its event brings it).
  EXPECT_EQ(Object_Event_Write_Index, ring_before + 1);
  // Routing 4: a set Sarvo bit stands for a flag that is 0 (value 1).
  EXPECT_TRUE(Sarvo_Point(Sarvo_Address, 5));
  Parse(Courier_Flags_Item(0x00));
  EXPECT_FALSE(Sarvo_Point(Sarvo_Address, 5));
  EXPECT_EQ(Sarvo_Event_Write_Index[Sarvo_Address], 0);  // no events from periodic values
}

TEST_F(CourierDecodeTest, AnEventTakesANewSlotWithTheEventTimeAndQueuesRoutingFiveByPosition) {
  Connect_Upper_Server();
  Add_Iec_Channel(1);
  Add_Courier(9, TObjectType::AI, 0x0909);  // another object before it in the table
  const int32_t bit1 = Add_Courier(1, TObjectType::BI, Flags_Cell, TRoutingCode::Cor_To_Iec, 1);
  Objects[1].Index = 77;  // its row before sorting: not what the ring carries
  Objects[1].Upper_Controllers[1] = 1;
  Asked({Flags_Cell});
  Parse(Courier_Flags_Item(0x00));
  upper->Read(22, 500);
  // The next slot was last stamped by the local clock, twenty changes ago.
  Objects[1].Times[3].Source = Time_Source_Local;
  Parse(Courier_Event_Group(1, Courier_Joined({Time_Item(), Courier_Cell_Item(Flags_Cell), Courier_Flags_Item(0x01)})));
  const TObjectRec o = At(bit1);
  EXPECT_EQ(o.Slot, 3);
  EXPECT_DOUBLE_EQ(o.Values[3], 2);
  EXPECT_DOUBLE_EQ(o.Values[2], 1);
  EXPECT_EQ(o.Times[3], (TTimeTag{33444, 22, 11, 10, 3, 24, Time_Source_Device}));
  EXPECT_EQ(Object_Event_Ring[static_cast<size_t>(Object_Event_Write_Index)], bit1);
  const Bytes f = upper->Read(22, 500);
  ASSERT_EQ(f.size(), 22u);
  EXPECT_EQ(f[11], 1);
  EXPECT_EQ(f[13], 0x00);  // the device's time
  EXPECT_EQ(Bytes(f.begin() + 14, f.begin() + 21), Event_Time);
  EXPECT_EQ(slot.Event_State, 2);
}

TEST_F(CourierDecodeTest, RoutingFourEventsGoToTheSarvoRingWithTheEventTime) {
  const int32_t bit = Add_Courier(6, TObjectType::BI, Flags_Cell, TRoutingCode::Cor_To_Svx, 3);
  Asked({Flags_Cell});
  Parse(Courier_Flags_Item(0x00));
  Parse(Courier_Event_Group(1, Courier_Joined({Time_Item(), Courier_Cell_Item(Flags_Cell), Courier_Flags_Item(0x04)})));
  EXPECT_DOUBLE_EQ(Value(bit), 2);
  const TSarvoEventRec& e = Sarvo_Event_Rings[Sarvo_Address][Sarvo_Event_Write_Index[Sarvo_Address]];
  EXPECT_EQ(e.Code, 6 - 1);  // the point, value 2
  EXPECT_EQ((Bytes{e.Year, e.Month, e.Day, e.Hour, e.Minute, e.Second, e.Hundredths, e.Ms_Digit}),
            (Bytes{0x24, 0x03, 0x10, 0x11, 0x22, 0x33, 0x44, 0x04}));
}

TEST_F(CourierDecodeTest, PlainBitsOfEventsCountOnlyForEventRelays) {
  const int32_t bit = Add_Courier(1, TObjectType::BI, Flags_Cell, TRoutingCode::Cor_To_Iec, 1);
  Asked({Flags_Cell});
  Parse(Courier_Flags_Item(0x00));
  Parse(Courier_Event_Group(1, Courier_Joined({Courier_Cell_Item(Flags_Cell), Courier_Flags_Item(0x01)})), 6);
  EXPECT_EQ(At(bit).Slot, 2);  // the first value's
  EXPECT_DOUBLE_EQ(Value(bit), 1);
  // Without a cell address before it the flags of an event reach nothing.
  Parse(Courier_Event_Group(1, Courier_Flags_Item(0x01)));
  EXPECT_DOUBLE_EQ(Value(bit), 1);
}

// Flags are kept as single points (1 off, 2 on) whatever item carried
// them: periodic flags, an event's flags and an event's lettered bits.
struct Flag_Type_Case {
  const char* Name;
  int32_t Qualifier;
  std::vector<Bytes> Answers;  // after a periodic 0x00
  double Value;
  uint8_t Slot;
};
void PrintTo(const Flag_Type_Case& c, std::ostream* os) { *os << c.Name; }

class CourierFlagTypes : public CourierDecodeTest, public ::testing::WithParamInterface<Flag_Type_Case> {};

TEST_P(CourierFlagTypes, AreSinglePoints) {
  const Flag_Type_Case& c = GetParam();
  const int32_t n = Add_Courier(1, TObjectType::BI, Flags_Cell, TRoutingCode::Cor_To_Iec, c.Qualifier);
  Asked({Flags_Cell});
  Parse(Courier_Flags_Item(0x00));
  for (const Bytes& a : c.Answers) Parse(a);
  const TObjectRec o = At(n);
  EXPECT_EQ(o.Slot, c.Slot);
  EXPECT_DOUBLE_EQ(o.Values[o.Slot], c.Value);
  EXPECT_EQ(o.Slot_Type[o.Slot], 1);
  EXPECT_EQ(o.Value_Type, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CourierFlagTypes,
    ::testing::Values(Flag_Type_Case{"Periodic", 1, {Courier_Flags_Item(0x01)}, 2, 2},
                      Flag_Type_Case{"Event",
                                     1,
                                     {Courier_Event_Group(1, Courier_Joined({Time_Item(), Courier_Cell_Item(Flags_Cell),
                                                                             Courier_Flags_Item(0x01)}))},
                                     2,
                                     3},
                      Flag_Type_Case{
                          "LetteredBit",
                          0x80 | 3,
                          {Courier_Event_Group(12, Courier_Joined({Time_Item(), Courier_Cell_Item(Flags_Cell),
                                                                   Courier_Flags_Item(0x04)}))},
                          2,
                          2}),
    [](const auto& info) { return std::string(info.param.Name); });

struct Letter_Case {
  const char* Name;
  int32_t Qualifier;  // bit 3 with 'T' (0x40) or 'C' (0x80)
  uint8_t Inversion;
  double Value;
  uint8_t Sarvo_Code;  // point 7
};

class CourierLetteredBits : public CourierDecodeTest, public ::testing::WithParamInterface<Letter_Case> {};

// A lettered bit changes its object only when the bit is set in an event
// and its letter value differs from the last one; a clear bit prepares the
// next change. Periodic flags never touch it, and the server hears nothing.
TEST_P(CourierLetteredBits, ChangeOnlyWhenSetInAnEventAgainAfterAClearOne) {
  Connect_Upper_Server();
  const Letter_Case& c = GetParam();
  const int32_t n = Add_Courier(7, TObjectType::BI, Flags_Cell, TRoutingCode::Cor_To_Svx, c.Qualifier);
  Objects[0].Inversion = c.Inversion;
  Asked({Flags_Cell});
  const Bytes set =
      Courier_Event_Group(12, Courier_Joined({Time_Item(), Courier_Cell_Item(Flags_Cell), Courier_Flags_Item(0x04)}));
  const Bytes clear =
      Courier_Event_Group(12, Courier_Joined({Courier_Cell_Item(Flags_Cell), Courier_Flags_Item(0x00)}));
  Parse(Courier_Flags_Item(0x04));
  EXPECT_EQ(At(n).Slot, 1);
  Objects[0].Slot_Quality[2] = Quality_Not_Topical;  // left from an earlier failure
  Parse(set);
  EXPECT_EQ(At(n).Slot, 2);
  EXPECT_EQ(At(n).Slot_Quality[2], 0);
  EXPECT_DOUBLE_EQ(Value(n), c.Value);
  EXPECT_EQ(At(n).Times[2].Msec, 33444);
  EXPECT_EQ(Sarvo_Event_Rings[Sarvo_Address][Sarvo_Event_Write_Index[Sarvo_Address]].Code, c.Sarvo_Code);
  Parse(set);
  EXPECT_EQ(At(n).Slot, 2);  // the same letter again: no change
  Parse(clear);
  EXPECT_EQ(At(n).Slot, 2);
  Parse(set);
  EXPECT_EQ(At(n).Slot, 3);
  EXPECT_TRUE(Nothing_More_Sent());
  EXPECT_EQ(slot.Event_State, 0);  // kind 12 asks for no accept
}

INSTANTIATE_TEST_SUITE_P(Table, CourierLetteredBits,
                         ::testing::Values(Letter_Case{"Trip", 0x40 | 3, 0, 1, 7 + 83},
                                           Letter_Case{"Close", 0x80 | 3, 0, 2, 7 + 65},
                                           Letter_Case{"TripInverted", 0x40 | 3, 1, 2, 7 + 65}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------- status, events, cell list

TEST_F(CourierDecodeTest, TheStatusOctetSetsBusyAndEventsWaitingAndHoldsTheMaster) {
  struct Case {
    uint8_t Status;
    uint8_t Busy, Events;
    bool Advance;
  };
  slot.Events_Waiting = 1;
  for (const Case c :
       {Case{0x28, 1, 1, false}, Case{0x08, 1, 1, true}, Case{0x00, 0, 0, true}, Case{0x20, 0, 1, false}}) {
    advance = true;
    Parse(Courier_Item(Item_Status, {c.Status}));
    EXPECT_EQ(slot.Busy, c.Busy) << int(c.Status);
    EXPECT_EQ(slot.Events_Waiting, c.Events) << int(c.Status);
    EXPECT_EQ(advance, c.Advance) << int(c.Status);
  }
}

TEST_F(CourierDecodeTest, OnlyEventGroupsBelowKindElevenAskForTheAccept) {
  for (const uint8_t kind : {0, 10, 11, 200}) {
    slot.Event_State = 1;
    Parse(Courier_Event_Group(kind, Time_Item()));
    EXPECT_EQ(slot.Event_State, kind < 11 ? 2 : 1) << int(kind);
  }
}

TEST_F(CourierDecodeTest, ValueItemsGoToTheCellsOfTheLastCellReadInOrder) {
  const int32_t a7 = Add_Courier(1, TObjectType::AI, 7);
  const int32_t a9 = Add_Courier(2, TObjectType::AI, 9);
  const int32_t a11 = Add_Courier(3, TObjectType::AI, 11);
  Asked({7, 9, 11});
  Asked({7, 9});  // a shorter read after a longer one
  EXPECT_TRUE(Parse(Courier_Joined({Courier_Float_Item(1), Courier_Float_Item(2), Courier_Float_Item(3)})));
  EXPECT_DOUBLE_EQ(Value(a7), 1);
  EXPECT_DOUBLE_EQ(Value(a9), 2);
  EXPECT_FALSE(At(a11).Valid);  // the third belongs to no cell of the last read
  EXPECT_EQ(logs.size(), 1u);
}

TEST_F(CourierDecodeTest, AValueOfAnotherKindCountsButTouchesNoObject) {
  const int32_t a7 = Add_Courier(1, TObjectType::AI, 7);
  const int32_t a9 = Add_Courier(2, TObjectType::AI, 9);
  Asked({7, 9});
  Parse(Courier_Float_Item(1));
  Parse(Courier_Joined({Courier_Item(Item_Other_Value, {0x01, 0x02}), Courier_Float_Item(2)}));
  const TObjectRec o = At(a7);
  EXPECT_DOUBLE_EQ(o.Values[o.Slot], 1);
  EXPECT_EQ(o.Value_Type, 13);
  EXPECT_DOUBLE_EQ(Value(a9), 2);
}

TEST_F(CourierDecodeTest, ObjectsAreFoundByControllerCellAndClassInTableOrder) {
  Add_Courier(1, TObjectType::BI, 5);
  const int32_t first_ai = Add_Courier(2, TObjectType::AI, 5);
  Add_Courier(3, TObjectType::AI, 5);
  const int32_t binary = Add_Courier(4, TObjectType::BI_NGI, 6);
  Add_Courier(5, TObjectType::II, 8);
  TObjectRec other = Object(6, TObjectType::AI, TRoutingCode::Iec_To_Iec);
  other.Source_Controller = 1;
  other.Source_Address = 9;
  Add_Object(other);
  EXPECT_EQ(decoder.Find_Object(1, 5, Courier_Class::Analog), first_ai);
  EXPECT_EQ(decoder.Find_Object(1, 6, Courier_Class::Binary), binary);
  EXPECT_EQ(decoder.Find_Object(1, 8, Courier_Class::Analog), 0);  // counters have no class
  EXPECT_EQ(decoder.Find_Object(1, 9, Courier_Class::Analog), 0);  // not a Courier routing
  EXPECT_EQ(decoder.Find_Object(2, 5, Courier_Class::Analog), 0);
  EXPECT_EQ(decoder.Find_Object(-1, 5, Courier_Class::Analog), 0);
}

// -------------------------------------------------------- bad input

struct Bad_Items_Case {
  const char* Name;
  Bytes Items;
  bool Walk_Completes;
};

class CourierBadItems : public CourierDecodeTest, public ::testing::WithParamInterface<Bad_Items_Case> {};

// Each is logged and changes nothing; an item that runs past the end
// stops the walk. (The status item before it still counts.)
TEST_P(CourierBadItems, AreLoggedAndStoreNothing) {
  const Bad_Items_Case& c = GetParam();
  const int32_t a = Add_Courier(1, TObjectType::AI, Analog_Cell);
  const int32_t b = Add_Courier(2, TObjectType::BI, Flags_Cell, TRoutingCode::Cor_To_Iec, 1);
  Asked({Analog_Cell, Flags_Cell});
  const TObjectRec before_a = At(a);
  const TObjectRec before_b = At(b);
  EXPECT_EQ(Parse(Courier_Joined({Courier_Item(Item_Status, {0x08}), c.Items})), c.Walk_Completes);
  EXPECT_EQ(slot.Busy, 1);
  EXPECT_FALSE(logs.empty());
  EXPECT_EQ(At(a).Values, before_a.Values);
  EXPECT_EQ(At(a).Slot_Type, before_a.Slot_Type);
  EXPECT_EQ(At(a).Valid, 0);
  EXPECT_EQ(At(b).Values, before_b.Values);
  EXPECT_EQ(At(b).Valid, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CourierBadItems,
    ::testing::Values(Bad_Items_Case{"LengthOctetMissing", {0x34}, false},
                      Bad_Items_Case{"ItemRunsPastTheEnd", {0x34, 0x04, 0x00, 0x00}, false},
                      Bad_Items_Case{"EventGroupRunsPastTheEnd", {0x08, 0x04, 0x01, 0x09, 0x44, 0x01}, false},
                      Bad_Items_Case{"NestedItemRunsPastItsGroup", {0x08, 0x04, 0x01, 0x02, 0x46, 0x01}, false},
                      Bad_Items_Case{"FloatNotANumber", Courier_Float_Item(std::numeric_limits<float>::quiet_NaN()),
                                     true},
                      Bad_Items_Case{"FloatInfinite", Courier_Float_Item(std::numeric_limits<float>::infinity()), true},
                      Bad_Items_Case{"NumberBeyondAFloat", Courier_Item(Item_Number16, {0x01, 0x00, 200}), true},
                      Bad_Items_Case{"NumberShorterThanItsLayout", Courier_Item(Item_Number16, {0x01, 0x00}), true},
                      Bad_Items_Case{"FlagsShorterThanTheirLayout",
                                     Courier_Joined({Courier_Float_Item(std::numeric_limits<float>::quiet_NaN()),
                                                     Courier_Item(Item_Flags, {0x01, 0x00})}),
                                     true},
                      Bad_Items_Case{"TimeShorterThanItsLayout", Courier_Item(Item_Time, {1, 2, 3}), true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(CourierDecodeTest, ItemsBeforeOneThatRunsPastTheEndStay) {
  const int32_t a = Add_Courier(1, TObjectType::AI, Analog_Cell);
  Asked({Analog_Cell, Flags_Cell});
  EXPECT_FALSE(Parse(Courier_Joined({Courier_Float_Item(5), Bytes{0x20, 0x09, 0x01}})));
  EXPECT_DOUBLE_EQ(Value(a), 5);
}

TEST_F(CourierDecodeTest, AnEventTimeOutOfRangeIsKeptAsDoubtful) {
  Parse(Time_Item({0x60, 0xEA, 22, 11, 10, 3, 24}));  // 60,000 ms
  EXPECT_EQ(slot.Event_Time.Msec, 60000);
  EXPECT_EQ(slot.Event_Time.Source, Time_Source_Doubtful);
  EXPECT_EQ(logs.size(), 1u);
  Parse(Time_Item({0xA4, 0x82, 22, 11, 0, 3, 24}));  // day 0
  EXPECT_EQ(slot.Event_Time.Source, Time_Source_Doubtful);
  Parse(Time_Item());
  EXPECT_EQ(slot.Event_Time.Source, Time_Source_Device);
}

TEST_F(CourierDecodeTest, MoreThanThirtyValueItemsStoreNothingBeyondTheCellsAsked) {
  std::vector<uint16_t> cells;
  for (uint16_t c = 1; c <= 30; ++c) {
    Add_Courier(c, TObjectType::AI, c);
    cells.push_back(c);
  }
  const int32_t extra = Add_Courier(31, TObjectType::AI, 0);
  Asked(cells);
  Bytes items;
  for (int i = 1; i <= 32; ++i) items = Courier_Joined({items, Courier_Float_Item(static_cast<float>(i))});
  EXPECT_TRUE(Parse(items));
  EXPECT_DOUBLE_EQ(Value(30), 30);
  EXPECT_FALSE(At(extra).Valid);
  EXPECT_EQ(logs.size(), 1u);
}

}  // namespace
}  // namespace conc
