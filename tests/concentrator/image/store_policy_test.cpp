#include "concentrator/image/store_policy.h"

#include <gtest/gtest.h>

#include <cstdint>


namespace conc {
namespace {

using R = TRoutingCode;
using T = TObjectType;
using E = Element_Kind;

TObjectRec Range(float min, float max, float deadband = 0, uint8_t decimals = 0, uint8_t shift = 0) {
  TObjectRec o;
  o.Scale_Min = min;
  o.Scale_Max = max;
  o.Deadband = deadband;
  o.Decimals = decimals;
  o.Decimal_Shift = shift;
  return o;
}

struct BandCase {
  const char* name;
  TObjectRec object;
  uint8_t type;
  uint8_t cause;
  double band;
};

class DeadbandTable : public ::testing::TestWithParam<BandCase> {};

TEST_P(DeadbandTable, GivesTheBandAMeasurandMustLeave) {
  const auto& c = GetParam();
  EXPECT_NEAR(Measurand_Deadband(c.object, c.type, c.cause), c.band, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeadbandTable,
    ::testing::Values(BandCase{"normalised_configured", Range(0, 100, 0.05f), 9, 1, 0.05f},
                      BandCase{"normalised_default", Range(0, 100), 9, 1, 0.02},
                      BandCase{"normalised_spontaneous_default_none", Range(0, 100), 9, 3, 0.0},
                      BandCase{"scaled_with_decimals", Range(0, 10, 0.01f, 2), 11, 1, 0.01f * 100 * 10},
                      BandCase{"scaled_default", Range(0, 50, 0, 0, 1), 11, 0, 0.02 * 10 * 50},
                      BandCase{"scaled_empty_range_gives_one", Range(5, 5), 11, 1, 1.0},
                      BandCase{"float_configured", Range(-50, 50, 0.1f), 13, 3, 0.1f * 100},
                      BandCase{"float_default", Range(0, 200), 36, 1, 0.02 * 200}),
    [](const auto& info) { return info.param.name; });

// An object of a protocol, as the tables configure it.
TObjectRec Configured(R routing, T type, TObjectRec range, int32_t upper_address = 0) {
  TObjectRec o = range;
  o.Routing = routing;
  o.Object_Type = type;
  o.Upper_Address = upper_address;
  return o;
}

// The policy an object's configuration gives a kind of element.
struct Policy_Case {
  const char* Name;
  TObjectRec Object;
  Element_Kind Element;
  Store_Policy Policy;
};

void PrintTo(const Policy_Case& c, std::ostream* os) { *os << c.Name; }

// The bands are chosen so that every width is a whole binary fraction.
const Policy_Case Policy_Cases[] = {
    // A spontaneous normalised value without a configured band: any move.
    {"iec_normalised_spontaneous_band_only_as_configured", Configured(R::Iec_To_Svx, T::AI, Range(0, 100)),
     E::Iec_Normalised,
     {.Band_Width = 0.02, .Spontaneous_Band_Width = 0, .Band = Band_Rule::Outside_Band,
      .Banded = Causes_Banded::Periodic_Or_Spontaneous, .Kind = Value_Kind::Analog,
      .Cause_From = Cause_Rule::Spontaneous_When_New, .Status_From = Status_Rule::Limits,
      .Sarvo = Sarvo_Output::Analog_Word, .Board_State = true}},
    {"iec_scaled_band_in_units_of_the_decimals", Configured(R::Iec_To_Iec, T::AI, Range(0, 10, 0.25f, 1)),
     E::Iec_Scaled,
     {.Band_Width = 25, .Spontaneous_Band_Width = 25, .Band = Band_Rule::Outside_Band,
      .Banded = Causes_Banded::Periodic_Or_Spontaneous, .Kind = Value_Kind::Analog,
      .Cause_From = Cause_Rule::Spontaneous_When_New, .Status_From = Status_Rule::Limits,
      .Sarvo = Sarvo_Output::Scaled_Word, .Rounding = Sarvo_Rounding::Down, .Board_State = true}},
    {"iec_alarm_point_raises_and_holds", Configured(R::Iec_To_Svx, T::BI_F, Range(0, 0)), E::Iec_Point,
     {.Kind = Value_Kind::Point, .Cause_From = Cause_Rule::Spontaneous_When_Changed,
      .Status_From = Status_Rule::Iec_Point, .Alarm = Alarm_Rule::Raise_And_Hold,
      .Sarvo = Sarvo_Output::Status_Point, .Board_State = true, .Board_Lamp = true}},
    {"iec_point_kept_over_a_restart_is_written_back", Configured(R::Iec_To_Iec, T::BI_RO_NG, Range(0, 0)),
     E::Iec_Point,
     {.Kind = Value_Kind::Point, .Cause_From = Cause_Rule::Spontaneous_When_Changed,
      .Status_From = Status_Rule::Iec_Point, .Sarvo = Sarvo_Output::Status_Point, .Board_State = true,
      .Board_Lamp = true, .Request_Write_Back = true}},
    {"iec_counter_beyond_the_sarvo_counters", Configured(R::Iec_To_Svx, T::II, Range(0, 0), 9), E::Iec_Counter,
     {.Kind = Value_Kind::Counter, .Board_State = true}},
    {"iec_counter_of_a_sarvo_counter", Configured(R::Iec_To_Svx, T::II, Range(0, 0), 8), E::Iec_Counter,
     {.Kind = Value_Kind::Counter, .Sarvo = Sarvo_Output::Counter, .Board_State = true}},
    {"iec103_measurand_banded_when_cyclic", Configured(R::Iec_To_Iec, T::AI, Range(0, 100)), E::Iec103_Measurand,
     {.Band_Width = 0.02, .Spontaneous_Band_Width = 0.02, .Band = Band_Rule::Outside_Band,
      .Banded = Causes_Banded::Periodic, .Kind = Value_Kind::Analog, .Count = Count_Rule::When_Was_Valid,
      .Status_From = Status_Rule::Limits, .Sarvo = Sarvo_Output::Analog_Word, .Board_State = true}},
    {"iec103_alarm_point_raises_every_time", Configured(R::Iec_To_Iec, T::BI_F, Range(0, 0)), E::Iec103_Point,
     {.Kind = Value_Kind::Point, .Status_From = Status_Rule::Iec_Point, .Alarm = Alarm_Rule::Raise,
      .Sarvo = Sarvo_Output::Status_Point, .Board_State = true}},
    {"dnp_analog_band_on_the_range", Configured(R::Dnp_To_Svx, T::AI, Range(0, 200, 0.25f)), E::Dnp_Analog,
     {.Band_Width = 50, .Band = Band_Rule::Beyond_Band, .Kind = Value_Kind::Analog, .Slot = Slot_Rule::First_As_Read,
      .Status_From = Status_Rule::Limits, .Sarvo = Sarvo_Output::Scaled_Word, .Changed_Every_Value = true,
      .Slot_Keeps_Zero = true, .Sarvo_Every_Value = true}},
    {"dnp_counter_band_of_one_count", Configured(R::Dnp_To_Iec, T::II, Range(0, 200)), E::Dnp_Counter,
     {.Band_Width = 1, .Band = Band_Rule::Beyond_Band, .Kind = Value_Kind::Counter, .Slot = Slot_Rule::First_As_Read,
      .Status_From = Status_Rule::Change, .Sarvo = Sarvo_Output::Counter, .Changed_Every_Value = true,
      .Sarvo_Every_Value = true}},
    {"dnp_binary", Configured(R::Dnp_To_Iec, T::BI, Range(0, 0)), E::Dnp_Binary,
     {.Band = Band_Rule::Value_Or_Quality_Differs, .Kind = Value_Kind::Point, .Slot = Slot_Rule::First_As_Read,
      .Status_From = Status_Rule::Change, .Sarvo = Sarvo_Output::Status_Point, .Changed_Every_Value = true,
      .Board_Lamp = true, .Sarvo_Every_Value = true}},
    // Without a range the band of a meter record is measured on its value.
    {"modbus_meter_record_without_a_range", Configured(R::Mod_To_Svx, T::AI, Range(0, 0)), E::Modbus_Meter_Record,
     {.Band = Band_Rule::Reaches_Band_Of_Value, .Kind = Value_Kind::Analog, .Slot = Slot_Rule::First_As_Read,
      .Status_From = Status_Rule::Limits, .Sarvo = Sarvo_Output::Scaled_Word, .Changed_Every_Value = true}},
    {"modbus_unscaled_counter", Configured(R::Mod_To_Iec, T::II, Range(0, 100)), E::Modbus_Unscaled,
     {.Band_Width = 1, .Band = Band_Rule::Reaches_Band, .Kind = Value_Kind::Analog, .Slot = Slot_Rule::First_As_Read,
      .Status_From = Status_Rule::Limits}},
    {"modbus_unscaled_analog", Configured(R::Mod_To_Iec, T::AI, Range(0, 100, 0.25f)), E::Modbus_Unscaled,
     {.Band_Width = 25, .Band = Band_Rule::Reaches_Band, .Kind = Value_Kind::Analog, .Slot = Slot_Rule::First_As_Read,
      .Status_From = Status_Rule::Limits}},
    {"modbus_value_32_kept_as_zero", Configured(R::Mod_To_Iec, T::AI, Range(0, 100)), E::Modbus_Value_32,
     {.Band_Width = 0.1, .Band = Band_Rule::Reaches_Band, .Kind = Value_Kind::Analog, .Slot = Slot_Rule::First_As_Read,
      .Status_From = Status_Rule::Limits, .Sarvo = Sarvo_Output::Scaled_Word, .Slot_Keeps_Zero = true}},
    {"sarvo_point_first_value_with_cause_2", Configured(R::Svx_To_Iec, T::BI, Range(0, 0)), E::Sarvo_Point,
     {.Band = Band_Rule::Value_Differs, .Kind = Value_Kind::Point, .Slot = Slot_Rule::First_As_Read, .First_Cause = 2,
      .Status_From = Status_Rule::Change, .Changed_Every_Value = true, .Board_Lamp = true}},
    {"sarvo_event_restarts_the_debounce", Configured(R::Svx_To_Iec, T::BI, Range(0, 0)), E::Sarvo_Event,
     {.Kind = Value_Kind::Point, .Board_Lamp = true, .Restarts_Debounce = true}},
    {"sarvo_analog", Configured(R::Svx_To_Iec, T::AI, Range(0, 100)), E::Sarvo_Analog,
     {.Band_Width = 0.02, .Band = Band_Rule::Reaches_Band, .Kind = Value_Kind::Analog, .Slot = Slot_Rule::First_As_Read,
      .First_Cause = 2, .Status_From = Status_Rule::Limits, .Changed_Every_Value = true}},
    {"courier_analog_band_in_the_relays_units", Configured(R::Cor_To_Svx, T::AI, Range(0, 100, 0.25f, 2)),
     E::Courier_Analog,
     {.Band_Width = 0.25, .Band = Band_Rule::Reaches_Band_Or_Moves, .Kind = Value_Kind::Analog,
      .Slot = Slot_Rule::Current, .Count = Count_Rule::Never, .Status_From = Status_Rule::Limits,
      .Sarvo = Sarvo_Output::Analog_Word, .Keeps_Status = true}},
    {"courier_flag_of_a_relay_with_events", Configured(R::Cor_To_Svx, T::BI, Range(0, 0)),
     E::Courier_Event_Relay_Flag,
     {.Band = Band_Rule::Value_Differs, .Kind = Value_Kind::Point, .Slot = Slot_Rule::Rewrite,
      .Status_From = Status_Rule::Change, .Sarvo = Sarvo_Output::Status_Point, .Sarvo_Every_Value = true}},
    {"meter_value_band_on_the_range", Configured(R::Iec_To_Iec, T::AI, Range(0, 50)), E::Meter_Value,
     {.Band_Width = 1, .Band = Band_Rule::Reaches_Band_Or_Moves, .Kind = Value_Kind::Analog,
      .Cause_From = Cause_Rule::Spontaneous_When_New, .Status_From = Status_Rule::Limits}},
    {"failed_command_shows_in_its_slot_uncounted", Configured(R::Dnp_To_Iec, T::BO_S_SE, Range(0, 0)),
     E::Command_Failed,
     {.Kind = Value_Kind::Command, .Slot = Slot_Rule::Echo, .Count = Count_Rule::Never, .Send_Up = false}},
};

class StorePolicyTable : public ::testing::TestWithParam<Policy_Case> {};

TEST_P(StorePolicyTable, FollowsFromTheProtocolAndTheObjectsConfiguration) {
  const Policy_Case& c = GetParam();
  const Store_Policy p = Policy_Of(c.Object, c.Element);
  EXPECT_DOUBLE_EQ(p.Band_Width, c.Policy.Band_Width);
  EXPECT_DOUBLE_EQ(p.Spontaneous_Band_Width, c.Policy.Spontaneous_Band_Width);
  EXPECT_EQ(p, c.Policy);
}

INSTANTIATE_TEST_SUITE_P(Protocols, StorePolicyTable, ::testing::ValuesIn(Policy_Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

// An IEC measurand's band applies to its periodic and spontaneous values,
// with the band of a spontaneous one; an IEC 103 relay's to its cyclic.
TEST(StorePolicyCauses, SelectTheBandOfAValue) {
  const Store_Policy iec = Policy_Of(Configured(R::Iec_To_Iec, T::AI, Range(0, 100)), E::Iec_Normalised);
  const Store_Policy relay = Policy_Of(Configured(R::Iec_To_Iec, T::AI, Range(0, 100)), E::Iec103_Measurand);
  const Store_Policy meter = Policy_Of(Configured(R::Iec_To_Iec, T::AI, Range(0, 100)), E::Meter_Value);
  for (const uint8_t cause : {0, 1, 3}) EXPECT_TRUE(Band_Applies(iec, cause)) << int(cause);
  for (const uint8_t cause : {2, 5, 20, 21}) EXPECT_FALSE(Band_Applies(iec, cause)) << int(cause);
  EXPECT_DOUBLE_EQ(Band_Width_For(iec, 1), 0.02);
  EXPECT_DOUBLE_EQ(Band_Width_For(iec, 3), 0);
  EXPECT_TRUE(Band_Applies(relay, 1));
  EXPECT_FALSE(Band_Applies(relay, 3));
  for (const uint8_t cause : {1, 3, 20}) EXPECT_TRUE(Band_Applies(meter, cause)) << int(cause);
  EXPECT_DOUBLE_EQ(Band_Width_For(meter, 3), 2);
}

}  // namespace
}  // namespace conc
