/*
 * Builds meter data blocks and digital input lists, hands them to the store and checks which
 * object in the shared image takes each value. A block passes through the checksum check, the line
 * parser and the store in that order, as a real reading would. The tests then look at the object's
 * current slot, its change count and the event ring that feeds the upper IEC channels. Objects,
 * and a channel where the event ring matters, must be set up before the first reading, because the
 * store only fills objects it can find.
 */
#include "concentrator/field_protocols/meter_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "concentrator/image/image_fixture.h"
#include "concentrator/image/object_record.h"

namespace conc {
namespace {

constexpr int16_t Meter = 7;

class MeterStore : public ImageTest {
 protected:
  // Appends a record at the next free number and returns that number, so objects added earlier
  // come first in a search. The 0 to 1000 scale matters to the dead band tests: the band is a
  // fraction of it.
  int32_t Add(TObjectType type, int32_t address, int32_t qualifier = 0, int16_t controller = Meter) {
    TObjectRec o = Object(Object_Count + 1, type, TRoutingCode::Iec_To_Iec, 1);
    o.Source_Controller = controller;
    o.Source_Address = address;
    o.Command_Qualifier = qualifier;
    o.Scale_Min = 0;
    o.Scale_Max = 1000;
    return Add_Object(o);
  }
  // Wraps the data lines as a complete block and sends it through check, parse and store. Each
  // line needs its own \r\n, except where a test wants one cut short. A failed assertion here
  // leaves only this helper; the calling test goes on with nothing stored.
  void Read(const std::string& lines) {
    const std::string block = "\x02" + lines + "!\r\n\x03";
    std::vector<uint8_t> b(block.begin(), block.end());
    // The check byte covers all that follows the leading 0x02, the closing 0x03 included, so it is
    // computed last and then appended.
    b.push_back(Meter_Bcc(std::span(b).subspan(1)));
    ASSERT_TRUE(Check_Meter_Block(b));
    const auto parsed = Parse_Meter_Value_Lines(b);
    store_.Store_Value_Lines(Meter, parsed, Local_Time());
  }
  const TObjectRec& O(int32_t n) { return Object_At(n); }
  // Each stored reading has its value, quality, time and cause under one slot index, and Slot
  // points at the newest.
  double Value(int32_t n) { return O(n).Values[O(n).Slot]; }
  Meter_Store store_;
};

struct Store_Case {
  const char* Name;
  std::string Line;
  int32_t Address;
  int32_t Qualifier;
  uint8_t Decimal_Shift;
  double Stored;
  uint16_t Quality;
};
class MeterValueStore : public MeterStore, public testing::WithParamInterface<Store_Case> {};
TEST_P(MeterValueStore, LandsInTheObjectOfAddressAndStar) {
  const auto& c = GetParam();
  // Added before the real target, so a search by address alone would stop here and the test would
  // fail.
  const int32_t decoy = Add(TObjectType::AI, c.Address, c.Qualifier + 1);  // another star number
  const int32_t n = Add(TObjectType::AI, c.Address, c.Qualifier);
  Object_Record(n).Decimal_Shift = c.Decimal_Shift;
  Read(c.Line + "\r\n");
  EXPECT_EQ(O(decoy).Valid, 0);
  ASSERT_EQ(O(n).Valid, 1);
  EXPECT_DOUBLE_EQ(Value(n), c.Stored);
  EXPECT_EQ(O(n).Slot_Quality[O(n).Slot], c.Quality);
  EXPECT_EQ(O(n).Slot_Type[O(n).Slot], 13);
  EXPECT_EQ(O(n).Times[O(n).Slot].Source, Time_Source_Local);
  EXPECT_EQ(O(n).Times[O(n).Slot].Msec, 30456);  // 10:20:30.456, to the millisecond
}
// The address is the code's groups written together: 1.8.0 gives 180, C.1.0 gives 12, 1, 0 and so
// 1210, and 0.9.1 gives 91 as the leading zero vanishes. A prefix such as 1-0: does not count.
// Expected values carry an f because readings are rounded to float. A cut line, or a number too
// large for a float, still makes the object valid, with value 0 and quality 0x80.
INSTANTIATE_TEST_SUITE_P(
    , MeterValueStore,
    testing::Values(Store_Case{"energy", "1.8.0(001234.567*kWh)", 180, 0, 0, 1234.567f, 0},
                    Store_Case{"decimal_shift", "1.8.0(001234.567*kWh)", 180, 0, 3, static_cast<float>(1234.567f / 1000.0), 0},
                    Store_Case{"star", "1.8.0*12(000123.4*kWh)", 180, 12, 0, 123.4f, 0},
                    Store_Case{"letter", "C.1.0(1234567)", 1210, 0, 0, 1234567, 0},
                    Store_Case{"full_code", "1-0:1.8.0(5)", 180, 0, 0, 5, 0},
                    Store_Case{"time", "0.9.1(12:30:00)", 91, 0, 0, 12.3f, 0},
                    Store_Case{"cut", "1.8.0(12", 180, 0, 0, 0, 0x80},
                    Store_Case{"fifty_digits", "1.8.0(" + std::string(50, '9') + ")", 180, 0, 0, 0, 0x80}),
    [](const auto& i) { return std::string(i.param.Name); });

// The first two objects share address 180 but have the wrong meter or the wrong type. The line for
// 2.8.0 stands last, so its 4 arrives only if the lines without a matching object do not end the
// pass.
TEST_F(MeterStore, UnknownAddressesAndOtherMetersAreSkipped) {
  const int32_t other = Add(TObjectType::AI, 180, 0, Meter + 1);
  const int32_t bi = Add(TObjectType::BI, 180);
  const int32_t n = Add(TObjectType::AI, 280);
  Read("1.8.0(1)\r\n9.9.9(2)\r\n1.2.3.4.5.6.7.8.9.0.1.2(3)\r\n2.8.0(4)\r\n");
  EXPECT_EQ(O(other).Valid, 0);
  EXPECT_EQ(O(bi).Valid, 0);
  EXPECT_DOUBLE_EQ(Value(n), 4);
}

TEST_F(MeterStore, TheDeadBandDropsBeforeASlotIsTaken) {
  // Without an upper channel in use no event would be queued, and the ring checks below would have
  // nothing to count.
  Add_Iec_Channel(1);
  const int32_t n = Add(TObjectType::AI, 180);
  const int32_t after = Add(TObjectType::AI, 280);
  Read("1.8.0(100)\r\n");
  const uint8_t slot = O(n).Slot;
  const uint8_t read_slot = O(n).Upper_Slot[1];
  const int32_t write_index = Object_Event_Write_Index;
  const int32_t changes = O(n).Change_Count;
  Read("1.8.0(115)\r\n2.8.0(7)\r\n");  // band 0.02 x 1000 = 20: dropped
  EXPECT_EQ(O(n).Slot, slot);
  EXPECT_EQ(O(n).Upper_Slot[1], read_slot);
  EXPECT_DOUBLE_EQ(Value(n), 100);
  EXPECT_EQ(O(n).Change_Count, changes);
  EXPECT_DOUBLE_EQ(Value(after), 7);  // the lines after it are still read
  EXPECT_EQ(Object_Event_Write_Index, write_index + 1);  // only the other object was queued
  // The band is measured from the stored 100, not from the dropped 115: 125 is 25 away from 100
  // and passes, while it is only 10 away from 115.
  Read("1.8.0(125)\r\n");
  EXPECT_NE(O(n).Slot, slot);
  EXPECT_DOUBLE_EQ(Value(n), 125);
  EXPECT_EQ(O(n).Slot_Cause[O(n).Slot], 3);
}

// Meters that send full codes: import, export and voltage each keep
// their own object.
TEST_F(MeterStore, FullCodesLandOnTheirOwnObjects) {
  const int32_t import = Add(TObjectType::AI, 180);
  const int32_t exported = Add(TObjectType::AI, 280);
  const int32_t voltage = Add(TObjectType::AI, 3270);
  // A parser that took the leading 1 of "1-0:" for the whole code would put all three readings
  // here.
  const int32_t one = Add(TObjectType::AI, 1);
  Read("1-0:1.8.0(100.5*kWh)\r\n1-0:2.8.0(20.25*kWh)\r\n1-0:32.7.0(230.1*V)\r\n");
  EXPECT_DOUBLE_EQ(Value(import), 100.5);
  EXPECT_DOUBLE_EQ(Value(exported), 20.25);
  // 230.1 has no exact float form, so the float literal is needed; 100.5 and 20.25 are exact
  // either way.
  EXPECT_DOUBLE_EQ(Value(voltage), 230.1f);
  EXPECT_EQ(O(one).Valid, 0);
  EXPECT_EQ(O(import).Change_Count, 1);  // one value each, not three on one
}

// A Deadband of 0 falls back to 0.02 of the scale, so 1000 gives a band of 20.
struct Band_Case {
  const char* Name;
  float Scale_Max;
  float Deadband;
  double Second;  // after a first value of 100
  bool Stored;
};
class MeterBand : public MeterStore, public testing::WithParamInterface<Band_Case> {};
TEST_P(MeterBand, DecidesWhetherAReadingIsAChange) {
  const auto& c = GetParam();
  Add_Iec_Channel(1);
  const int32_t n = Add(TObjectType::AI, 180);
  Object_Record(n).Scale_Max = c.Scale_Max;
  Object_Record(n).Deadband = c.Deadband;
  Read("1.8.0(100)\r\n");
  const uint8_t slot = O(n).Slot;
  const int32_t write_index = Object_Event_Write_Index;
  Read("1.8.0(" + std::to_string(c.Second) + ")\r\n");
  // The slot and the ring move together or not at all: a dropped reading must leave no trace in
  // either.
  EXPECT_EQ(O(n).Slot != slot, c.Stored);
  EXPECT_EQ(Object_Event_Write_Index != write_index, c.Stored);
  EXPECT_DOUBLE_EQ(Value(n), c.Stored ? c.Second : 100);
}
// With band 20, 119 differs by 19 and is dropped, while 120 reaches the band and is stored. An own
// dead band of 0.0005 gives 0.5, so 101 passes. With no scale the band is 0 and every real
// difference counts, yet an equal value is still no change.
INSTANTIATE_TEST_SUITE_P(, MeterBand,
                         testing::Values(Band_Case{"no_scale_same_value", 0, 0, 100, false},
                                         Band_Case{"no_scale_any_difference", 0, 0, 100.5, true},
                                         Band_Case{"no_scale_with_deadband", 0, 0.1f, 100, false},
                                         Band_Case{"band_20_below", 1000, 0, 119, false},
                                         Band_Case{"band_20_reached", 1000, 0, 120, true},
                                         Band_Case{"own_deadband", 1000, 0.0005f, 101, true}),
                         [](const auto& i) { return std::string(i.param.Name); });

// Type 20 fits both the double and the single input, and the lower record number wins. Type 31
// finds the command object at the same address. The answer 0 means nothing was found: no object
// here fits type 10, and none carries qualifier 5.
TEST_F(MeterStore, FirstMatchWinsAmongDuplicates) {
  std::vector<int32_t> scratch;
  const int32_t first = Add(TObjectType::BI_DBL, 3);
  Add(TObjectType::BI, 3);
  const int32_t command = Add(TObjectType::BO_D_E, 3);
  EXPECT_EQ(Find_Meter_Object(20, Meter, 3, std::nullopt, scratch), first);
  EXPECT_EQ(Find_Meter_Object(31, Meter, 3, std::nullopt, scratch), command);
  EXPECT_EQ(Find_Meter_Object(10, Meter, 3, std::nullopt, scratch), 0);
  EXPECT_EQ(Find_Meter_Object(20, Meter, 3, 5, scratch), 0);
}

// Position i of the list, counted from 1, belongs to the input object with address i. A first
// value is stored even when it is 0.
TEST_F(MeterStore, DigitalInputsGoUpOnlyWhenChanged) {
  std::vector<int32_t> inputs;
  for (int i = 1; i <= 6; ++i) inputs.push_back(Add(TObjectType::BI, i));
  store_.Store_Digital_Inputs(Meter, {1, 0, 1, 0, 0, 0}, Local_Time());
  const std::vector<double> first{1, 0, 1, 0, 0, 0};
  std::vector<uint8_t> slots;
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(O(inputs[i]).Valid, 1) << i;
    EXPECT_DOUBLE_EQ(Value(inputs[i]), first[i]) << i;
    EXPECT_EQ(O(inputs[i]).Slot, 2) << i;  // a first value takes a slot of its own
    slots.push_back(O(inputs[i]).Slot);
  }
  // Only the second input differs from the first list, so it alone moves from slot 2 to slot 3.
  store_.Store_Digital_Inputs(Meter, {1, 1, 1, 0, 0, 0}, Local_Time());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(O(inputs[i]).Slot, i == 1 ? slots[i] + 1 : slots[i]) << i;
  EXPECT_DOUBLE_EQ(Value(inputs[1]), 1);
  EXPECT_EQ(O(inputs[1]).Slot_Cause[O(inputs[1]).Slot], 3);
}

// The routing decides where a meter's value goes: an object routed to the
// Sarvo side names its Sarvo address where an IEC object names its upper
// channel (here address 1, as the IEC channel 1 is numbered) and stays out
// of the IEC event ring; any other object reaches the ring when it names
// an IEC upper channel in use.
struct Ring_Case {
  const char* Name;
  TRoutingCode Routing;
  int16_t Upper;  // the object's first upper controller
  bool Queued;
};
class MeterRing : public MeterStore, public testing::WithParamInterface<Ring_Case> {
 protected:
  // Object n was written into the ring after entry `from`.
  static bool Queued_Since(int32_t n, int32_t from) {
    // The write index names the last entry written and entries run from 1 to the ring size, so the
    // step comes before the look. With `from` at the last entry and the index at 2, entries 1 and
    // 2 are checked. If nothing was written the loop does not run; a full lap would look the same.
    for (int32_t i = from; i != Object_Event_Write_Index;) {
      i = i >= Object_Event_Ring_Size ? 1 : i + 1;
      if (Object_Event_Ring[static_cast<size_t>(i)] == n) return true;
    }
    return false;
  }
};

TEST_P(MeterRing, TakesAValueLineOnlyForAnIecObject) {
  const Ring_Case& c = GetParam();
  Add_Iec_Channel(1);
  const int32_t n = Add(TObjectType::AI, 180);
  Object_Record(n).Routing = c.Routing;
  Object_Record(n).Upper_Controllers[1] = c.Upper;
  const int32_t from = Object_Event_Write_Index;
  Read("1.8.0(100)\r\n");
  // The value reaches the object whatever the routing; only the queueing depends on it.
  ASSERT_EQ(O(n).Valid, 1);
  EXPECT_DOUBLE_EQ(Value(n), 100);
  EXPECT_EQ(Queued_Since(n, from), c.Queued);
}

TEST_P(MeterRing, TakesADigitalInputOnlyForAnIecObject) {
  const Ring_Case& c = GetParam();
  Add_Iec_Channel(1);
  const int32_t n = Add(TObjectType::BI, 1);
  Object_Record(n).Routing = c.Routing;
  Object_Record(n).Upper_Controllers[1] = c.Upper;
  store_.Store_Digital_Inputs(Meter, {0, 0, 0, 0, 0, 0}, Local_Time());
  // Taken after the all-zero list, so an entry queued for the object's first value is not mistaken
  // for the change to 1.
  const int32_t from = Object_Event_Write_Index;
  store_.Store_Digital_Inputs(Meter, {1, 0, 0, 0, 0, 0}, Local_Time());
  EXPECT_DOUBLE_EQ(Value(n), 1);
  EXPECT_EQ(Queued_Since(n, from), c.Queued);
}

// Both tests run with each case. An object without routing is queued like an IEC one. The last
// case names channel 2 while only channel 1 was added, so its value is stored but not queued.
INSTANTIATE_TEST_SUITE_P(, MeterRing,
                         testing::Values(Ring_Case{"iec_to_svx", TRoutingCode::Iec_To_Svx, 1, false},
                                         Ring_Case{"cor_to_svx", TRoutingCode::Cor_To_Svx, 1, false},
                                         Ring_Case{"dnp_to_svx", TRoutingCode::Dnp_To_Svx, 1, false},
                                         Ring_Case{"mod_to_svx", TRoutingCode::Mod_To_Svx, 1, false},
                                         Ring_Case{"iec_to_iec", TRoutingCode::Iec_To_Iec, 1, true},
                                         Ring_Case{"mod_to_iec", TRoutingCode::Mod_To_Iec, 1, true},
                                         Ring_Case{"no_routing", TRoutingCode::None, 1, true},
                                         Ring_Case{"iec_to_iec_of_no_channel_in_use", TRoutingCode::Iec_To_Iec, 2,
                                                   false}),
                         [](const auto& i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace conc
