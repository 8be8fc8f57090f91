/*
 * Feeds hand-built, already checked Modbus answers to the decoders and reads the results back from
 * the process image; no line, thread or slave takes part. A test first adds objects for controller
 * 7, then decodes a block whose key is the variant and that controller and whose last argument is
 * the address of its first register or coil. The decoder finds the objects by address and
 * qualifier, so the tests add them in rising address order unless the order itself is under test.
 */
#include "concentrator/field_protocols/modbus_decoders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "concentrator/image/image_fixture.h"
#include "concentrator/image/object_record.h"

namespace conc::modbus {
namespace {

// A checked answer of registers: unit, function, byte count, data.
std::vector<uint8_t> Answer(const std::vector<uint16_t>& regs) {
  // The byte count is a single octet, so at most 127 registers fit before it wraps.
  std::vector<uint8_t> a{1, 3, static_cast<uint8_t>(2 * regs.size())};
  for (uint16_t r : regs) {
    a.push_back(static_cast<uint8_t>(r >> 8));
    a.push_back(static_cast<uint8_t>(r & 0xFF));
  }
  return a;
}

class ModbusDecoders : public ImageTest {
 protected:
  // Returns the object's number in the table, which the tests use to reach it afterwards. The
  // default controller must match the one in the block key, or the decoder would not find the
  // object.
  int32_t Add(TObjectType type, int32_t address, int32_t qualifier = 0, float min = 0, float max = 0,
              int16_t controller = 7) {
    TObjectRec o = Object(Object_Count + 1, type, TRoutingCode::Mod_To_Iec);
    o.Source_Controller = controller;
    o.Source_Address = address;
    o.Command_Qualifier = qualifier;
    o.Scale_Min = min;
    o.Scale_Max = max;
    const int32_t n = Add_Object(o);
    return n;
  }
  double Value(int32_t n) { return Object_At(n).Values[Object_At(n).Slot]; }
};

// In the table below Type_Id is 9 for a value kept as a fraction of full scale, 13 for a
// fractional or byte value in its own units and 15 for a whole II count.
struct Register_Case {
  const char* Name;
  int16_t Variant;
  TObjectType Type;
  int32_t Qualifier;
  float Min, Max;
  uint8_t Decimals;
  std::vector<uint16_t> Registers;
  double Slot;        // the value kept in the slot
  uint8_t Type_Id;
};

class ModbusRegisterValue : public ModbusDecoders, public testing::WithParamInterface<Register_Case> {};

TEST_P(ModbusRegisterValue, DecodesByVariant) {
  const Register_Case& c = GetParam();
  const int32_t n = Add(c.Type, 100, c.Qualifier, c.Min, c.Max);
  // Add takes no decimals, so they are set here, before the decode that uses them.
  Object_Record(n).Decimals = c.Decimals;
  Decode_Register_Block({c.Variant, 7}, Answer(c.Registers), 100);
  ASSERT_EQ(Object_At(n).Valid, 1);
  EXPECT_NEAR(Value(n), c.Slot, 1e-6);
  EXPECT_EQ(Object_At(n).Value_Type, c.Type_Id);
}

// Worked values: 0x8000 is -32768, and over 32767 that falls just below -1, hence the clamp. In
// variant 5 the high octet 0xFE is the exponent -2, so 1234 becomes 12.34; a Max of 2 multiplies
// it, a Max of 0 leaves it alone. The variant 12 counter is 2 + 1 * 65536 = 65538, while the
// variant 10 float has its high word first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModbusRegisterValue,
    testing::Values(
        Register_Case{"v10_8000_clamps_to_minus_1", 10, TObjectType::AI, 0, -100, 100, 0, {0x8000}, -1.0, 9},
        Register_Case{"v4_40000_clamps_to_1", 4, TObjectType::AI, 0, 0, 500, 0, {40000}, 1.0, 9},
        Register_Case{"v3_ai_over_9999", 3, TObjectType::AI, 0, 0, 10, 0, {4999}, 4999 / 9999.0, 9},
        Register_Case{"v3_ii_unscaled", 3, TObjectType::II, 0, 0, 0, 0, {65000}, 65000, 15},
        Register_Case{"v5_power_12_34", 5, TObjectType::AI, 0, 0, 0, 0, {0xFE00, 0x04D2}, 12.34, 13},
        Register_Case{"v5_times_max", 5, TObjectType::AI, 0, 0, 2, 0, {0xFE00, 0x04D2}, 24.68, 13},
        Register_Case{"v10_float", 10, TObjectType::II, 0, 0, 0, 0, {0x4049, 0x0FDB}, 3.14159274, 13},
        Register_Case{"v12_low_byte", 12, TObjectType::AI, 1, 0, 0, 0, {0x1234}, 0x34, 13},
        Register_Case{"v12_decimals", 12, TObjectType::AI, 0, 0, 0, 2, {1234}, 12.34, 13},
        Register_Case{"v12_counter_low_word_first", 12, TObjectType::II, 0, 0, 0, 0, {0x0002, 0x0001}, 65538, 15}),
    [](const testing::TestParamInfo<Register_Case>& i) { return std::string(i.param.Name); });

TEST_F(ModbusDecoders, ScaledValueGivesEngineeringUnitsToTheServerFrame) {
  // With a negative minimum, variant 10 fractions run from -1 to 1; the one-sided formula would
  // give -100 - 200 = -300 here. Variant 4 does use that formula: -100 + 0.5 * 200 = 0.
  EXPECT_DOUBLE_EQ(Engineering_Value(10, -100, 100, -1.0), -100);
  EXPECT_DOUBLE_EQ(Engineering_Value(4, -100, 100, 0.5), 0);  // variants 3 and 4 are never bipolar
  EXPECT_DOUBLE_EQ(Engineering_Value(10, 0, 100, 0.5), 50);
}

TEST_F(ModbusDecoders, Variant12SplitsARegisterIntoItsTwoByteObjects) {
  const int32_t low = Add(TObjectType::AI, 5, 1);
  const int32_t high = Add(TObjectType::AI, 5, 2);
  // The block starts at address 0, so address 5 is the sixth register. Qualifier 1 takes its low
  // octet, 0x34 = 52, and qualifier 2 its high octet, 0x12 = 18.
  Decode_Register_Block({12, 7}, Answer({0, 0, 0, 0, 0, 0x1234}), 0);
  EXPECT_EQ(Value(low), 52);
  EXPECT_EQ(Value(high), 18);
}

TEST_F(ModbusDecoders, MeterRecordWithDecimals) {
  // Record 2 of the block (address 30011): 0x0001E240 = 123456, 3 decimals.
  const int32_t n = Add(TObjectType::AI, 30011, 0, 0, 1000);
  // Address 30001 is register 0, so the record at 30011 starts at index 10. The value is stored as
  // 123.456 itself, not as a fraction of the maximum of 1000.
  std::vector<uint16_t> regs(20, 0);
  regs[10] = 0x0100;  // r1 low 0x00, high 0x01 -> 0x00 0x01
  regs[11] = 0x40E2;  // r2 low 0xE2, high 0x40 -> 0xE2 0x40
  regs[12] = 0x6100;  // high byte 0x61: bit 0 set, 0x61 >> 5 = 3 decimals
  Decode_Meter_Block({101, 7}, Answer(regs), 0);
  EXPECT_NEAR(Value(n), 123.456, 1e-9);
  EXPECT_DOUBLE_EQ(Meter_Record_Value(77, 0, 0), 77);  // plain: register 1 unsigned
}

TEST_F(ModbusDecoders, InvertedBitAndCoils) {
  const int32_t plain = Add(TObjectType::BI, 20480);
  const int32_t inverted = Add(TObjectType::BI, 20489);
  Object_Record(inverted).Inversion = 1;
  // Coils 20480..20495: byte 0 bit 0 set, byte 1 bit 1 set.
  const std::vector<uint8_t> a{1, 1, 2, 0x01, 0x02};
  // Coils are packed lowest bit first: 20489 is 9 past the start, which is octet 1, bit 1.
  // Two-state values are 2 for on and 1 for off.
  Decode_Bit_Block({10, 7}, a, 20480);
  EXPECT_EQ(Value(plain), 2);
  EXPECT_EQ(Value(inverted), 1);  // a set bit reads off
}

TEST_F(ModbusDecoders, BitsInsideRegistersByQualifier) {
  const int32_t b0 = Add(TObjectType::BI, 2561, 0);
  const int32_t b15 = Add(TObjectType::BI, 2561, 15);
  // For bits held in registers the qualifier is the bit number, 0 being the least significant, so
  // 0x8000 sets bit 15 alone.
  Decode_Bit_Block({3, 7}, Answer({0x8000}), 2561);
  EXPECT_EQ(Value(b0), 1);
  EXPECT_EQ(Value(b15), 2);
}

TEST_F(ModbusDecoders, DeadBandAndFirstValue) {
  const int32_t n = Add(TObjectType::AI, 1, 0, 0, 100);
  Decode_Register_Block({10, 7}, Answer({16384}), 1);
  const int32_t changes = Object_At(n).Change_Count;
  // Less than 0.02 of full scale: nothing stored.
  Decode_Register_Block({10, 7}, Answer({16384 + 600}), 1);
  EXPECT_NEAR(Value(n), 16384 / 32767.0, 1e-9);
  EXPECT_EQ(Object_At(n).Change_Count, changes);
  // The band is about 655 counts (0.02 * 32767), so a step of 600 is dropped and one of 700 is
  // stored. The comparison is with the stored 16384, not with the last answer: against 16984 this
  // step would be only 100, and a slow drift would never be recorded.
  Decode_Register_Block({10, 7}, Answer({16384 + 700}), 1);
  EXPECT_NEAR(Value(n), 17084 / 32767.0, 1e-9);
  EXPECT_EQ(Object_At(n).Slot_Cause[Object_At(n).Slot], 3);
}

TEST_F(ModbusDecoders, ValueWhoseSecondRegisterLiesBeyondTheBlockIsSkipped) {
  const int32_t pair = Add(TObjectType::AI, 101);
  // The block covers addresses 100 and 101, but the variant 5 value at 101 also needs register
  // 102. The object must stay invalid rather than take half a value.
  Decode_Register_Block({5, 7}, Answer({0, 0xFE00}), 100);
  EXPECT_EQ(Object_At(pair).Valid, 0);
}

TEST_F(ModbusDecoders, NoNumberIsNeverStored) {
  const int32_t n = Add(TObjectType::II, 1);
  Decode_Register_Block({10, 7}, Answer({0x7FC0, 0x0000}), 1);  // NaN
  EXPECT_EQ(Object_At(n).Valid, 0);
  // A good answer after the NaN is stored as usual, so the refused value leaves nothing behind
  // that blocks the object.
  Decode_Register_Block({10, 7}, Answer({0x4120, 0x0000}), 1);  // 10.0
  EXPECT_EQ(Value(n), 10);
}

TEST_F(ModbusDecoders, LookupsStopLikeTheScanAtAHigherAddress) {
  const int32_t high = Add(TObjectType::AI, 50);
  const int32_t low = Add(TObjectType::AI, 10);  // behind a higher address: the scan never reaches it
  // The third argument is the object after which the scan starts, 0 meaning the head of the table;
  // a result of 0 means not found. Starting behind the higher address is what makes the lower one
  // reachable.
  EXPECT_EQ(Find_Object_In_Set(7, 50, 0, 10, 60), high);
  EXPECT_EQ(Find_Object_In_Set(7, 10, 0, 10, 60), 0);
  EXPECT_EQ(Find_Object_In_Set(7, 10, high, 10, 60), low);
  // Find_Object_From has no stop.
  EXPECT_EQ(Find_Object_From(10, 7, 0, 10), low);
}

TEST_F(ModbusDecoders, QualityPassMarksAndRestoresABlock) {
  const int32_t n = Add(TObjectType::AI, 1, 0, 0, 100);
  Decode_Register_Block({10, 7}, Answer({100}), 1);
  // 'E' marks the objects of the block as not topical and sets the low two status bits to 2. 'O'
  // takes both marks off without a new answer being decoded.
  Mark_Block_Quality({10, 7}, 'E', 'M', 1, 1, 0);
  EXPECT_EQ(Object_At(n).Slot_Quality[Object_At(n).Slot] & Quality_Not_Topical, Quality_Not_Topical);
  EXPECT_EQ(Object_At(n).Status & 3, 2);
  Mark_Block_Quality({10, 7}, 'O', 'M', 1, 1, 0);
  EXPECT_EQ(Object_At(n).Slot_Quality[Object_At(n).Slot], 0);
  EXPECT_EQ(Object_At(n).Status & 3, 0);
}

}  // namespace
}  // namespace conc::modbus
