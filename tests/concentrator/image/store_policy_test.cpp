#include "concentrator/image/store_policy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "concentrator/image/image_building_blocks.h"
#include "support/object_range.h"
#include "support/time_zone.h"

namespace conc {
namespace {

using R = TRoutingCode;
using T = TObjectType;
using E = Element_Kind;

using testing_support::Range;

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

const Policy_Case Policy_Cases[] = {
    // The band of a measurand does not apply to an interrogation's answer.
    {"iec_normalised_banded_when_periodic_or_spontaneous", Configured(R::Iec_To_Svx, T::AI, Range(0, 100)),
     E::Iec_Normalised,
     {.Band = Band_Rule::Outside_Band, .Banded = Causes_Banded::Periodic_Or_Spontaneous, .Kind = Value_Kind::Analog,
      .Cause_From = Cause_Rule::Spontaneous_When_New, .Interrogation_Gate = true, .Station_Events = true, .Status_From = Status_Rule::Limits,
      .Sarvo = Sarvo_Output::Analog_Word, .Board_State = true}},
    // A version-12 station's normalised value says so in its status word.
    {"iec_normalised_of_a_variant_12_station", Configured(R::Iec_To_Svx, T::AI, Range(0, 100)),
     E::Iec_Normalised_Variant_12,
     {.Band = Band_Rule::Outside_Band, .Banded = Causes_Banded::Periodic_Or_Spontaneous, .Kind = Value_Kind::Analog,
      .Cause_From = Cause_Rule::Spontaneous_When_New, .Interrogation_Gate = true, .Station_Events = true, .Status_From = Status_Rule::Limits,
      .Sarvo = Sarvo_Output::Analog_Word, .Board_State = true, .Variant_12_Status = true}},
    {"iec_scaled_sarvo_word_rounded_down", Configured(R::Iec_To_Iec, T::AI, Range(0, 10, 0.25f, 1)), E::Iec_Scaled,
     {.Band = Band_Rule::Outside_Band, .Banded = Causes_Banded::Periodic_Or_Spontaneous, .Kind = Value_Kind::Analog,
      .Cause_From = Cause_Rule::Spontaneous_When_New, .Interrogation_Gate = true, .Station_Events = true, .Status_From = Status_Rule::Limits,
      .Sarvo = Sarvo_Output::Scaled_Word, .Rounding = Sarvo_Rounding::Down, .Board_State = true}},
    // A float of the interrogation's answers is no change of its own.
    {"iec_float_answers_uncounted", Configured(R::Iec_To_Iec, T::AI, Range(0, 10)), E::Iec_Float,
     {.Band = Band_Rule::Outside_Band, .Banded = Causes_Banded::Periodic_Or_Spontaneous, .Kind = Value_Kind::Analog,
      .Cause_From = Cause_Rule::Spontaneous_When_New, .Interrogation_Gate = true, .Station_Events = true,
      .Counted = Counted_Causes::Not_Answers, .Status_From = Status_Rule::Limits, .Sarvo = Sarvo_Output::Scaled_Word,
      .Rounding = Sarvo_Rounding::Down, .Board_State = true}},
    {"iec_alarm_point_raises_and_holds", Configured(R::Iec_To_Svx, T::BI_F, Range(0, 0)), E::Iec_Point,
     {.Kind = Value_Kind::Point, .Cause_From = Cause_Rule::Spontaneous_When_Changed,
      .Causes = Cause_Codes::Iec_Point, .Interrogation_Gate = true, .Station_Events = true, .Counted = Counted_Causes::Not_Answers,
      .Status_From = Status_Rule::Iec_Point, .Alarm = Alarm_Rule::Raise_And_Hold,
      .Sarvo = Sarvo_Output::Status_Point, .Board_State = true, .Board_Lamp = true}},
    {"iec_point_kept_over_a_restart_is_written_back", Configured(R::Iec_To_Iec, T::BI_RO_NG, Range(0, 0)),
     E::Iec_Point,
     {.Kind = Value_Kind::Point, .Cause_From = Cause_Rule::Spontaneous_When_Changed,
      .Causes = Cause_Codes::Iec_Point, .Interrogation_Gate = true, .Station_Events = true, .Counted = Counted_Causes::Not_Answers,
      .Status_From = Status_Rule::Iec_Point, .Sarvo = Sarvo_Output::Status_Point, .Board_State = true,
      .Board_Lamp = true, .Request_Write_Back = true}},
    // The OFF a momentary object records after its ON goes only with it.
    {"iec_momentary_off_only_after_its_on", Configured(R::Iec_To_Iec, T::BI_RO, Range(0, 0)),
     E::Iec_Momentary_Off,
     {.Kind = Value_Kind::Point, .Cause_From = Cause_Rule::Spontaneous_When_Changed,
      .Causes = Cause_Codes::Iec_Point, .Interrogation_Gate = true, .Station_Events = true, .Counted = Counted_Causes::Not_Answers,
      .Status_From = Status_Rule::Iec_Point, .Sarvo = Sarvo_Output::Status_Point, .Board_State = true,
      .Board_Lamp = true, .Only_After_Stored = true}},
    {"iec_counter", Configured(R::Iec_To_Svx, T::II, Range(0, 0), 8), E::Iec_Counter,
     {.Kind = Value_Kind::Counter, .Interrogation_Gate = true, .Station_Events = true, .Sarvo = Sarvo_Output::Counter, .Board_State = true}},
    // Only an alarm object raises an alarm, only an object kept over a
    // restart is written back.
    {"iec_point_of_a_plain_object", Configured(R::Iec_To_Svx, T::BI, Range(0, 0)), E::Iec_Point,
     {.Kind = Value_Kind::Point, .Cause_From = Cause_Rule::Spontaneous_When_Changed,
      .Causes = Cause_Codes::Iec_Point, .Interrogation_Gate = true, .Station_Events = true, .Counted = Counted_Causes::Not_Answers,
      .Status_From = Status_Rule::Iec_Point, .Sarvo = Sarvo_Output::Status_Point, .Board_State = true,
      .Board_Lamp = true}},
    {"iec103_measurand_banded_when_cyclic", Configured(R::Iec_To_Iec, T::AI, Range(0, 100)), E::Iec103_Measurand,
     {.Band = Band_Rule::Outside_Band, .Banded = Causes_Banded::Periodic, .Kind = Value_Kind::Analog,
      .Causes = Cause_Codes::Iec_103, .Interrogation_Gate = true, .Count = Count_Rule::When_Was_Valid,
      .Status_From = Status_Rule::Limits, .Sarvo = Sarvo_Output::Analog_Word, .Board_State = true}},
    {"iec103_alarm_point_raises_every_time", Configured(R::Iec_To_Iec, T::BI_F, Range(0, 0)), E::Iec103_Point,
     {.Kind = Value_Kind::Point, .Cause_From = Cause_Rule::Spontaneous_When_Changed,
      .Causes = Cause_Codes::Iec_103, .Interrogation_Gate = true, .Counted = Counted_Causes::Events,
      .Status_From = Status_Rule::Iec_Point, .Alarm = Alarm_Rule::Raise, .Sarvo = Sarvo_Output::Status_Point,
      .Board_State = true}},
    {"dnp_analog_kept_as_zero_below_the_threshold", Configured(R::Dnp_To_Svx, T::AI, Range(0, 200, 0.25f)), E::Dnp_Analog,
     {.Band = Band_Rule::Beyond_Band, .Kind = Value_Kind::Analog, .Slot = Slot_Rule::First_As_Read,
      .Causes = Cause_Codes::Spontaneous, .Status_From = Status_Rule::Limits, .Sarvo = Sarvo_Output::Scaled_Word, .Changed_Every_Value = true,
      .Slot_Keeps_Zero = true, .Sarvo_Every_Value = true, .Mark_Not_Compared = true}},
    {"dnp_counter", Configured(R::Dnp_To_Iec, T::II, Range(0, 200)), E::Dnp_Counter,
     {.Band = Band_Rule::Beyond_Band, .Kind = Value_Kind::Counter, .Slot = Slot_Rule::First_As_Read,
      .Causes = Cause_Codes::Spontaneous, .Status_From = Status_Rule::Change, .Sarvo = Sarvo_Output::Counter, .Changed_Every_Value = true,
      .Sarvo_Every_Value = true, .Mark_Not_Compared = true}},
    {"dnp_binary", Configured(R::Dnp_To_Iec, T::BI, Range(0, 0)), E::Dnp_Binary,
     {.Band = Band_Rule::Value_Or_Quality_Differs, .Kind = Value_Kind::Point, .Slot = Slot_Rule::First_As_Read,
      .Causes = Cause_Codes::Spontaneous, .Status_From = Status_Rule::Change, .Sarvo = Sarvo_Output::Status_Point, .Changed_Every_Value = true,
      .Board_Lamp = true, .Sarvo_Every_Value = true, .Mark_Not_Compared = true}},
    {"modbus_meter_record_marks_every_poll", Configured(R::Mod_To_Svx, T::AI, Range(0, 0)), E::Modbus_Meter_Record,
     {.Band = Band_Rule::Reaches_Band, .Kind = Value_Kind::Analog, .Slot = Slot_Rule::First_As_Read,
      .Causes = Cause_Codes::Spontaneous, .Status_From = Status_Rule::Limits, .Sarvo = Sarvo_Output::Scaled_Word, .Changed_Every_Value = true}},
    {"modbus_unscaled", Configured(R::Mod_To_Iec, T::AI, Range(0, 100, 0.25f)), E::Modbus_Unscaled,
     {.Band = Band_Rule::Reaches_Band, .Kind = Value_Kind::Analog, .Slot = Slot_Rule::First_As_Read,
      .Causes = Cause_Codes::Spontaneous, .Status_From = Status_Rule::Limits}},
    {"modbus_value_32_kept_as_zero", Configured(R::Mod_To_Iec, T::AI, Range(0, 100)), E::Modbus_Value_32,
     {.Band = Band_Rule::Reaches_Band, .Kind = Value_Kind::Analog, .Slot = Slot_Rule::First_As_Read,
      .Causes = Cause_Codes::Spontaneous, .Status_From = Status_Rule::Limits, .Sarvo = Sarvo_Output::Scaled_Word, .Slot_Keeps_Zero = true}},
    {"sarvo_point_first_value_with_cause_2", Configured(R::Svx_To_Iec, T::BI, Range(0, 0)), E::Sarvo_Point,
     {.Band = Band_Rule::Value_Differs, .Kind = Value_Kind::Point, .Slot = Slot_Rule::First_As_Read, .First_Cause = 2,
      .Causes = Cause_Codes::Spontaneous, .Status_From = Status_Rule::Change, .Changed_Every_Value = true, .Board_Lamp = true, .Debounced = true}},
    {"sarvo_event_restarts_the_debounce", Configured(R::Svx_To_Iec, T::BI, Range(0, 0)), E::Sarvo_Event,
     {.Kind = Value_Kind::Point, .Causes = Cause_Codes::Spontaneous, .Status_From = Status_Rule::Spontaneous, .Board_Lamp = true, .Restarts_Debounce = true}},
    {"sarvo_analog", Configured(R::Svx_To_Iec, T::AI, Range(0, 100)), E::Sarvo_Analog,
     {.Band = Band_Rule::Reaches_Band, .Kind = Value_Kind::Analog, .Slot = Slot_Rule::First_As_Read,
      .First_Cause = 2, .Causes = Cause_Codes::Spontaneous, .Status_From = Status_Rule::Limits, .Changed_Every_Value = true}},
    {"courier_analog_rewrites_its_slot_and_keeps_its_status", Configured(R::Cor_To_Svx, T::AI, Range(0, 100, 0.25f, 2)),
     E::Courier_Analog,
     {.Band = Band_Rule::Reaches_Band_Or_Moves, .Kind = Value_Kind::Analog, .Slot = Slot_Rule::Current, .Causes = Cause_Codes::Spontaneous, .Count = Count_Rule::Never, .Status_From = Status_Rule::Limits,
      .Sarvo = Sarvo_Output::Analog_Word, .Keeps_Status = true, .Band_From_Reported = true}},
    {"courier_flag_of_a_relay_with_events", Configured(R::Cor_To_Svx, T::BI, Range(0, 0)),
     E::Courier_Event_Relay_Flag,
     {.Band = Band_Rule::Value_Differs, .Kind = Value_Kind::Point, .Slot = Slot_Rule::Rewrite,
      .Causes = Cause_Codes::Spontaneous, .Status_From = Status_Rule::Change, .Sarvo = Sarvo_Output::Status_Point, .Sarvo_Every_Value = true,
      .Event_State = Event_State_Rule::First_Value}},
    {"courier_event_flag_remembers_its_state", Configured(R::Cor_To_Svx, T::BI, Range(0, 0)), E::Courier_Event_Flag,
     {.Kind = Value_Kind::Point, .Slot = Slot_Rule::First_As_Read, .Causes = Cause_Codes::Spontaneous, .Status_From = Status_Rule::Change,
      .Event_State = Event_State_Rule::Every_Stored}},
    {"courier_event_flag_repeat_rewrites_without_its_sarvo_event", Configured(R::Cor_To_Svx, T::BI, Range(0, 0)),
     E::Courier_Event_Flag_Repeat,
     {.Band = Band_Rule::Value_Differs, .Kind = Value_Kind::Point, .Slot = Slot_Rule::Rewrite,
      .Causes = Cause_Codes::Spontaneous, .Status_From = Status_Rule::Change, .Event_State = Event_State_Rule::Every_Stored,
      .Passes_Sarvo_Event = false}},
    {"meter_value_spontaneous_when_new", Configured(R::Iec_To_Iec, T::AI, Range(0, 50)), E::Meter_Value,
     {.Band = Band_Rule::Reaches_Band_Or_Moves, .Kind = Value_Kind::Analog,
      .Cause_From = Cause_Rule::Spontaneous_When_New, .Causes = Cause_Codes::Periodic, .Status_From = Status_Rule::Limits}},
    // A status object's state is a change when the object did not hold it.
    {"status_object_changes_by_its_value", Configured(R::Iec_To_Svx, T::BI, Range(0, 0)), E::Status_Object,
     {.Kind = Value_Kind::Point, .Cause_From = Cause_Rule::Spontaneous_When_Value_Changed,
      .Causes = Cause_Codes::Periodic, .Count = Count_Rule::When_Was_Valid, .Status_From = Status_Rule::Value_Change,
      .Queued_Whatever_Routing = true, .Spontaneous_On_Variant_128 = iec_cot::Periodic}},
    // An OPC item: new by its value or quality word, its frame for every
    // data change.
    {"opc_point_item", Configured(R::Internal, T::BI, Range(0, 0)), E::Opc_Point,
     {.Band = Band_Rule::Value_Or_Quality_Differs, .Kind = Value_Kind::Point,
      .Cause_From = Cause_Rule::Periodic_When_Quality_Alone, .Causes = Cause_Codes::Spontaneous,
      .Status_From = Status_Rule::Quality_Word, .First_Value_Untimed = true, .Frame_Every_Value = true,
      .Frame_Time_By_Type = true}},
    {"opc_analog_item_sent_as_a_number", Configured(R::Internal, T::AI, Range(0, 100)), E::Opc_Analog,
     {.Band = Band_Rule::Value_Or_Quality_Differs, .Kind = Value_Kind::Number,
      .Cause_From = Cause_Rule::Periodic_When_Quality_Alone, .Causes = Cause_Codes::Spontaneous,
      .Status_From = Status_Rule::Quality_Word, .First_Value_Untimed = true, .Frame_Every_Value = true,
      .Frame_Time_By_Type = true}},
    {"opc_group_member_restated", Configured(R::Internal, T::BI, Range(0, 0)), E::Opc_Group_Member,
     {.Kind = Value_Kind::Point, .Causes = Cause_Codes::Periodic, .Send_Up = false}},
    {"opc_feedback", Configured(R::Internal, T::BI, Range(0, 0)), E::Opc_Feedback,
     {.Band = Band_Rule::Value_Or_Quality_Differs, .Kind = Value_Kind::Point, .Causes = Cause_Codes::Spontaneous,
      .Send_Up = false}},
    // A station whose every spontaneous message is an event: its points'
    // causes say so.
    {"iec_point_of_a_variant_4_station", Configured(R::Iec_To_Iec, T::BI, Range(0, 0)), E::Iec_Point_Variant_4,
     {.Kind = Value_Kind::Point, .Cause_From = Cause_Rule::Spontaneous_When_Changed,
      .Causes = Cause_Codes::Iec_Point_Spontaneous, .Interrogation_Gate = true, .Station_Events = true,
      .Counted = Counted_Causes::Not_Answers, .Status_From = Status_Rule::Iec_Point,
      .Sarvo = Sarvo_Output::Status_Point, .Board_State = true, .Board_Lamp = true}},
    {"iec_step_position_spontaneous_by_its_cause", Configured(R::Iec_To_Iec, T::AI, Range(0, 0)), E::Iec_Step,
     {.Kind = Value_Kind::Number, .Interrogation_Gate = true, .Station_Events = true,
      .Status_From = Status_Rule::Event_Cause, .Board_State = true}},
    // A lettered bit remembers the state each event leaves; set again in
    // that state, or clear, it stores nothing.
    {"courier_lettered_bit_takes_a_slot", Configured(R::Cor_To_Svx, T::BI, Range(0, 0)), E::Courier_Lettered_Bit,
     {.Kind = Value_Kind::Point, .Causes = Cause_Codes::Spontaneous, .Send_Up = false,
      .Event_State = Event_State_Rule::Letter}},
    {"courier_lettered_bit_repeat_stores_nothing", Configured(R::Cor_To_Svx, T::BI, Range(0, 0)),
     E::Courier_Lettered_Bit_Repeat,
     {.Band = Band_Rule::Never, .Kind = Value_Kind::Point, .Causes = Cause_Codes::Spontaneous, .Send_Up = false,
      .Event_State = Event_State_Rule::Letter}},
    {"courier_lettered_bit_clear_stores_nothing", Configured(R::Cor_To_Svx, T::BI, Range(0, 0)),
     E::Courier_Lettered_Bit_Clear,
     {.Band = Band_Rule::Never, .Kind = Value_Kind::Point, .Causes = Cause_Codes::Spontaneous, .Send_Up = false,
      .Event_State = Event_State_Rule::Letter}},
    // The concentrator's own counts: a change every time, the first over
    // the slot the object holds, the frame's builder scaling them.
    {"internal_count", Configured(R::Internal, T::AI, Range(0, 0)), E::Internal_Analog,
     {.Kind = Value_Kind::Number, .Slot = Slot_Rule::First_Over_Current, .Causes = Cause_Codes::Spontaneous,
      .Status_From = Status_Rule::Change, .Frame_Time_By_Type = true, .Frame_Raw = true}},
    {"internal_duration_says_so_in_its_status", Configured(R::Internal, T::AI, Range(0, 0)), E::Internal_Duration,
     {.Kind = Value_Kind::Number, .Causes = Cause_Codes::Spontaneous, .Status_From = Status_Rule::Change,
      .Status_Bits = Status_Duration, .Frame_Time_By_Type = true, .Frame_Raw = true}},
    {"alarm_acknowledgement_leaves_the_validity", Configured(R::Iec_To_Iec, T::BI_F, Range(0, 0)),
     E::Alarm_Acknowledgement,
     {.Kind = Value_Kind::Point, .Causes = Cause_Codes::Periodic, .Status_From = Status_Rule::Spontaneous,
      .Keeps_Validity = true, .Frame_Time_By_Type = true}},
    {"validity_mark_new_by_its_quality", Configured(R::Iec_To_Iec, T::BI, Range(0, 0)), E::Validity_Mark,
     {.Band = Band_Rule::Quality_Differs, .Causes = Cause_Codes::Spontaneous, .Count = Count_Rule::Never}},
    {"failed_command_shows_in_its_slot_uncounted", Configured(R::Dnp_To_Iec, T::BO_S_SE, Range(0, 0)),
     E::Command_Failed,
     {.Kind = Value_Kind::Command, .Slot = Slot_Rule::Echo, .Causes = Cause_Codes::Spontaneous, .Count = Count_Rule::Never, .Send_Up = false}},
};

class StorePolicyTable : public ::testing::TestWithParam<Policy_Case> {};

TEST_P(StorePolicyTable, FollowsFromTheProtocolAndTheObjectsConfiguration) {
  const Policy_Case& c = GetParam();
  EXPECT_EQ(Policy_Of(c.Object, c.Element), c.Policy);
}

INSTANTIATE_TEST_SUITE_P(Protocols, StorePolicyTable, ::testing::ValuesIn(Policy_Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

// An IEC measurand's band applies to its periodic and spontaneous values;
// an IEC 103 relay's to its cyclic ones; a meter's to all.
TEST(StorePolicyCauses, SayWhichValuesTheBandAppliesTo) {
  const TObjectRec o = Configured(R::Iec_To_Iec, T::AI, Range(0, 100));
  const Store_Policy iec = Policy_Of(o, E::Iec_Normalised);
  const Store_Policy relay = Policy_Of(o, E::Iec103_Measurand);
  const Store_Policy meter = Policy_Of(o, E::Meter_Value);
  for (const uint8_t cause : {0, 1, 3}) EXPECT_TRUE(Band_Applies(iec, cause)) << int(cause);
  for (const uint8_t cause : {2, 5, 20, 21, 0x43}) EXPECT_FALSE(Band_Applies(iec, cause)) << int(cause);
  EXPECT_TRUE(Band_Applies(relay, 1));
  EXPECT_FALSE(Band_Applies(relay, 3));
  for (const uint8_t cause : {1, 3, 20}) EXPECT_TRUE(Band_Applies(meter, cause)) << int(cause);
}

// The causes of a station's answers to an interrogation: its station and
// group interrogations and its counter requests.
TEST(StorePolicyCauses, SayWhichValuesAnswerAnInterrogation) {
  for (const uint8_t cause : {20, 21, 36, 37, 41}) EXPECT_TRUE(Answers_Interrogation(cause)) << int(cause);
  for (const uint8_t cause : {1, 3, 5, 7, 10, 19, 42, 0x47}) EXPECT_FALSE(Answers_Interrogation(cause)) << int(cause);
}

// What the slot keeps of the cause a device gave: a station's point its
// own event's cause, else periodic (which a change makes spontaneous), but
// 3 for a variant-4 station's spontaneous message of a good quality; a
// relay's cause as a station's would be; a station's measurand its cause
// as it came. A source that gives no cause has its row say it: what a poll
// or a relay's answer brings is a change, a meter's reading periodic, the
// concentrator's own state a restatement (periodic), its counts a change.
// The answer to the station's interrogation is told by the device's cause.
struct Cause_Case {
  const char* Name;
  Element_Kind Element;
  uint8_t Cause;  // 0: the source gives none
  bool Station_Event;
  uint16_t Quality;
  uint8_t Slot_Cause;
  bool Answer;
  bool Full_Time_Tag = false;
};

void PrintTo(const Cause_Case& c, std::ostream* os) { *os << c.Name; }

class SlotCauses : public ::testing::TestWithParam<Cause_Case> {};

TEST_P(SlotCauses, FollowFromTheDevicesCause) {
  const Cause_Case& c = GetParam();
  const Store_Policy p = Policy_Of(Configured(R::Iec_To_Iec, T::BI, Range(0, 0)), c.Element);
  const uint8_t cause = Station_Cause(p, c.Cause, c.Full_Time_Tag);
  EXPECT_EQ(Slot_Cause(p, cause, c.Station_Event, c.Quality), c.Slot_Cause);
  EXPECT_EQ(Answers_Station_Interrogation(p, cause), c.Answer);
}

constexpr uint16_t Nt = Quality_Not_Topical;

INSTANTIATE_TEST_SUITE_P(
    Devices, SlotCauses,
    ::testing::Values(Cause_Case{"iec_point_station_event", E::Iec_Point, 11, true, 0, 11, false},
                      Cause_Case{"iec_point_spontaneous_without_its_tag", E::Iec_Point, 3, false, 0, 1, false},
                      Cause_Case{"iec_point_answer_kept_as_periodic", E::Iec_Point, 20, false, 0, 1, true},
                      Cause_Case{"iec_point_requested", E::Iec_Point, 5, false, 0, 1, false},
                      // A station's requested element with its full time
                      // tag is its event (Is_Station_Event).
                      Cause_Case{"iec_point_requested_with_its_full_time_tag", E::Iec_Point, 5, true, 0, 3, false,
                                 true},
                      // A station of variant 4: its every spontaneous
                      // message of a good quality is an event.
                      Cause_Case{"variant_4_point_spontaneous", E::Iec_Point_Variant_4, 3, false, 0, 3, false},
                      Cause_Case{"variant_4_point_spontaneous_not_topical", E::Iec_Point_Variant_4, 3, false, Nt, 1,
                                 false},
                      Cause_Case{"variant_4_point_periodic", E::Iec_Point_Variant_4, 1, false, 0, 1, false},
                      Cause_Case{"variant_4_momentary_off_spontaneous", E::Iec_Momentary_Off_Variant_4, 3, false, 0,
                                 3, false},
                      Cause_Case{"iec_float_requested_with_its_full_time_tag", E::Iec_Float, 5, false, 0, 3, false,
                                 true},
                      Cause_Case{"iec_float_requested_without_it", E::Iec_Float, 5, false, 0, 5, false},
                      Cause_Case{"iec_float_as_given", E::Iec_Float, 20, false, 0, 20, true},
                      Cause_Case{"relay_point_answer", E::Iec103_Point, 9, false, 0, 1, true},
                      Cause_Case{"relay_measurand_answer", E::Iec103_Measurand, 9, false, 0, 20, true},
                      Cause_Case{"relay_cyclic", E::Iec103_Measurand, 2, false, 0, 1, false},
                      Cause_Case{"relay_disturbance_data", E::Iec103_Float, 31, false, 0, 20, false},
                      Cause_Case{"relay_spontaneous", E::Iec103_Point, 1, false, 0, 3, false},
                      Cause_Case{"command_record_as_its_station_gave_it", E::Command_Record, 7, false, 0, 7, false},
                      Cause_Case{"command_state", E::Command_State, 0, false, 0, 3, false},
                      Cause_Case{"set_point_state", E::Set_Point_State, 0, false, 0, 3, false},
                      Cause_Case{"dnp_a_change_whatever_its_tag", E::Dnp_Analog, 0, false, 0, 3, false, true},
                      Cause_Case{"dnp_binary", E::Dnp_Binary, 0, false, 0, 3, false},
                      Cause_Case{"modbus_register", E::Modbus_Scaled, 0, false, 0, 3, false},
                      Cause_Case{"modbus_bit", E::Modbus_Bit, 0, false, 0, 3, false},
                      Cause_Case{"sarvo_point", E::Sarvo_Point, 0, false, 0, 3, false},
                      Cause_Case{"sarvo_event", E::Sarvo_Event, 0, false, 0, 3, false},
                      Cause_Case{"courier_flag", E::Courier_Flag, 0, false, 0, 3, false},
                      Cause_Case{"courier_lettered_bit", E::Courier_Lettered_Bit, 0, false, 0, 3, false},
                      Cause_Case{"meter_reading", E::Meter_Value, 0, false, 0, 1, false},
                      Cause_Case{"meter_input", E::Meter_Input, 0, false, 0, 3, false},
                      Cause_Case{"status_object_restated", E::Status_Object, 0, false, 0, 1, false},
                      Cause_Case{"internal_count", E::Internal_Analog, 0, false, 0, 3, false},
                      Cause_Case{"internal_duration", E::Internal_Duration, 0, false, 0, 3, false},
                      Cause_Case{"alarm_acknowledgement_restated", E::Alarm_Acknowledgement, 0, false, 0, 1, false},
                      Cause_Case{"failure_mark_a_change", E::Validity_Mark, 20, false, Nt, 3, false},
                      Cause_Case{"opc_item", E::Opc_Point, 0, false, 0, 3, false},
                      Cause_Case{"dnp_no_interrogation_gate", E::Dnp_Analog, 20, false, 0, 3, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// A control centre of variant 128 takes a change of the concentrator's own
// state as a restatement; every other change, and every other object's,
// goes as it is.
TEST(StorePolicyCauses, SayWhatAVariant128ControlCentreIsSent) {
  const TObjectRec o = Configured(R::Internal, T::BI, Range(0, 0));
  const Store_Policy status = Policy_Of(o, E::Status_Object);
  EXPECT_EQ(Cause_To_Variant_128(status, iec_cot::Spontaneous), iec_cot::Periodic);
  EXPECT_EQ(Cause_To_Variant_128(status, iec_cot::Periodic), iec_cot::Periodic);
  EXPECT_EQ(Cause_To_Variant_128(status, iec_cot::Station_Interrogation), iec_cot::Station_Interrogation);
  EXPECT_EQ(Cause_To_Variant_128(Policy_Of(o, E::Iec_Point), iec_cot::Spontaneous), iec_cot::Spontaneous);
}

// How a failed controller's objects are marked follows from its master:
// the IEC master's and the meter readout's renewals, the Modbus master's
// repeat converted by the controller's variant, a plain mark of the others.
struct Mark_Policy_Case {
  const char* Name;
  Mark_Source Source;
  Mark_Policy Policy;
};

void PrintTo(const Mark_Policy_Case& c, std::ostream* os) { *os << c.Name; }

class MarkPolicies : public ::testing::TestWithParam<Mark_Policy_Case> {};

TEST_P(MarkPolicies, FollowFromTheControllersMaster) {
  const Mark_Policy_Case& c = GetParam();
  EXPECT_EQ(Mark_Policy_Of(c.Source, 3), c.Policy);
}

INSTANTIATE_TEST_SUITE_P(
    Masters, MarkPolicies,
    ::testing::Values(
        Mark_Policy_Case{"iec_master", Mark_Source::Iec_Master,
                         {.Conversion = Mark_Conversion::Iec, .Commands_Keep_Time = true, .Send_Object_Time = true,
                          .Board_State = true, .Valid_Only = true, .Keeps_Mark_Until_Value = true}},
        Mark_Policy_Case{"meter_readout", Mark_Source::Meter_Readout,
                         {.Conversion = Mark_Conversion::Meter, .Keeps_Slot_Type = true, .Board_State = true,
                          .Valid_Only = true, .Keeps_Mark_Until_Value = true}},
        Mark_Policy_Case{"modbus_by_its_variant", Mark_Source::Modbus,
                         {.Conversion = Mark_Conversion::Modbus, .Variant = 3}},
        Mark_Policy_Case{"others_plain", Mark_Source::Other, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A mark's value as each master converts it: a normalised value on the
// range, a scaled one by the decimal shift (the meter by its decimals), a
// Modbus register by its variant.
TEST(MarkValues, AreConvertedAsTheMastersConvertThem) {
  TObjectRec o = Configured(R::Iec_To_Iec, T::AI, Range(0, 200));
  o.Values[1] = 0.25;
  o.Slot_Type[1] = 9;
  o.Values[2] = 12345;
  o.Slot_Type[2] = 11;
  o.Decimals = 2;
  o.Decimal_Shift = 3;
  const Mark_Policy iec{.Conversion = Mark_Conversion::Iec};
  const Mark_Policy meter{.Conversion = Mark_Conversion::Meter};
  EXPECT_DOUBLE_EQ(Mark_Value(iec, o, 1), 50);
  EXPECT_DOUBLE_EQ(Mark_Value(iec, o, 2), 12.345);
  EXPECT_DOUBLE_EQ(Mark_Value(meter, o, 2), 123.45);
  EXPECT_DOUBLE_EQ(Mark_Value(Mark_Policy{}, o, 2), 12345);
  o.Value_Type = 3;
  EXPECT_DOUBLE_EQ(Mark_Value({.Conversion = Mark_Conversion::Modbus, .Variant = 2}, o, 1), 50);
  EXPECT_DOUBLE_EQ(Mark_Value({.Conversion = Mark_Conversion::Modbus, .Variant = 12}, o, 1), 0.25);
}

// Every protocol's reading of an object's dead band.
struct Width_Case {
  const char* Name;
  TObjectRec Object;
  Element_Kind Element;
  uint8_t Cause;
  double Value;
  double Width;
};

void PrintTo(const Width_Case& c, std::ostream* os) { *os << c.Name; }

// The bands are chosen so that every width is a whole binary fraction.
const Width_Case Width_Cases[] = {
    // Without a range a meter record's band is measured on its value.
    {"modbus_meter_record_without_a_range", Configured(R::Mod_To_Svx, T::AI, Range(0, 0)), E::Modbus_Meter_Record, 3,
     -50, -1},
    {"modbus_meter_record_of_0_without_a_range", Configured(R::Mod_To_Svx, T::AI, Range(0, 0)),
     E::Modbus_Meter_Record, 3, 0, 0.1},
    {"modbus_meter_record_on_its_range", Configured(R::Mod_To_Svx, T::AI, Range(0, 200, 0.25f)),
     E::Modbus_Meter_Record, 3, 7, 50},
    // A spontaneous normalised value without a configured band: any move.
    {"iec_normalised_spontaneous", Configured(R::Iec_To_Svx, T::AI, Range(0, 100)), E::Iec_Normalised, 3, 0, 0},
    {"iec_normalised_periodic", Configured(R::Iec_To_Svx, T::AI, Range(0, 100)), E::Iec_Normalised, 1, 0, 0.02},
    {"iec_scaled_in_units_of_the_decimals", Configured(R::Iec_To_Iec, T::AI, Range(0, 10, 0.25f, 1)), E::Iec_Scaled,
     3, 0, 25},
    {"iec_float_on_the_range", Configured(R::Iec_To_Iec, T::AI, Range(-100, 100, 0.25f)), E::Iec_Float, 3, 0, 50},
    {"iec103_measurand", Configured(R::Iec_To_Iec, T::AI, Range(0, 100)), E::Iec103_Measurand, 1, 0, 0.02},
    {"dnp_analog_on_the_range", Configured(R::Dnp_To_Svx, T::AI, Range(0, 200, 0.25f)), E::Dnp_Analog, 3, 0, 50},
    {"dnp_counter_one_count", Configured(R::Dnp_To_Iec, T::II, Range(0, 200)), E::Dnp_Counter, 3, 0, 1},
    {"modbus_scaled_a_share", Configured(R::Mod_To_Iec, T::AI, Range(0, 100)), E::Modbus_Scaled, 3, 0, 0.02},
    {"modbus_unscaled_counter_one_count", Configured(R::Mod_To_Iec, T::II, Range(0, 100)), E::Modbus_Unscaled, 3, 0,
     1},
    {"modbus_unscaled_analog_on_the_range", Configured(R::Mod_To_Iec, T::AI, Range(0, 100, 0.25f)),
     E::Modbus_Unscaled, 3, 0, 25},
    {"modbus_value_32", Configured(R::Mod_To_Iec, T::AI, Range(0, 100)), E::Modbus_Value_32, 3, 0, 0.1},
    {"sarvo_analog_a_share", Configured(R::Svx_To_Iec, T::AI, Range(0, 100)), E::Sarvo_Analog, 3, 0, 0.02},
    {"sarvo_counter_one_count", Configured(R::Svx_To_Iec, T::II, Range(0, 100)), E::Sarvo_Counter, 3, 0, 1},
    {"courier_analog_in_the_relays_units", Configured(R::Cor_To_Svx, T::AI, Range(0, 100, 0.25f, 2)),
     E::Courier_Analog, 3, 0, 0.25},
    {"meter_value_on_the_range", Configured(R::Iec_To_Iec, T::AI, Range(0, 50)), E::Meter_Value, 1, 0, 1},
};

// A station's tag: second of 10:05 on 3.4.2024 (or the hour and day given),
// invalid (IV) or in summer time where said.
TTimeTag Tag(int second, bool invalid = false, uint8_t hour = 10, uint8_t day = 3, uint8_t month = 4,
             uint8_t year = 24, bool summer = false) {
  TTimeTag t;
  t.Msec = static_cast<uint16_t>(second * 1000);
  t.Minute = 5;
  t.Hour = hour;
  t.Day = day;
  t.Month = month;
  t.Year = year;
  t.Source = invalid ? Time_Source_Invalid : Time_Source_Device;
  t.Summer_Time = summer;
  return t;
}

struct Held {
  TTimeTag Time;
  double Value;
};

// What an object holds of its station, in the order the link delivered it,
// and an element of the station against it.
struct Repeat_Case {
  const char* Name;
  std::vector<Held> Held_Events;
  Held Element;
  bool Repeat;
  // The station's newest event when the ring has no slot of it (a
  // measured value inside its band).
  std::optional<Held> Newest = std::nullopt;
};

void PrintTo(const Repeat_Case& c, std::ostream* os) { *os << c.Name; }

class StationOrder : public ::testing::TestWithParam<Repeat_Case> {};

// Only a replay in the station's order repeats an older event; a tag that
// recurs for a new event is no repeat.
TEST_P(StationOrder, TellsAReplayFromARecurringTag) {
  const Repeat_Case& c = GetParam();
  testing_support::ScopedTimeZone zone(testing_support::Tallinn);
  // The tags' century is the local clock's.
  const platform::TSystemTime before = Local_Time();
  Set_Local_Time({2026, 12, 2, 15, 5, 40, 0, 0});
  TObjectRec o = Configured(R::Iec_To_Iec, T::BI, Range(0, 0));
  for (const Held& h : c.Held_Events) {
    o.Slot = static_cast<uint8_t>(o.Slot % Value_Slots + 1);
    ++o.Value_Number;
    o.Values[o.Slot] = h.Value;
    o.Times[o.Slot] = h.Time;
  }
  const Held newest = c.Newest ? *c.Newest : c.Held_Events.back();
  o.Has_Station_Event = 1;
  o.Station_Time = newest.Time;
  o.Station_Value = newest.Value;
  EXPECT_EQ(Repeats_Station_Event(o, c.Element.Time, c.Element.Value, 0), c.Repeat);
  Set_Local_Time(before);
}

// The autumn's repeated hour in Tallinn, 25.10.2026: 03:30 of the first
// pass (summer time) before 03:10 of the second.
const TTimeTag First_Pass_0330 = Tag(0, false, 3, 25, 10, 26, true);
const TTimeTag Second_Pass_0310 = Tag(0, false, 3, 25, 10, 26, false);

INSTANTIATE_TEST_SUITE_P(
    , StationOrder,
    ::testing::Values(
        Repeat_Case{"the_newest_again", {{Tag(5), 2}, {Tag(6), 1}}, {Tag(6), 1}, true},
        Repeat_Case{"another_value_at_the_newest_tag", {{Tag(5), 2}, {Tag(6), 1}}, {Tag(6), 2}, false},
        Repeat_Case{"an_older_event_of_a_history_in_order", {{Tag(4), 2}, {Tag(5), 1}, {Tag(6), 2}}, {Tag(4), 2},
                    true},
        Repeat_Case{"a_tag_reached_again_after_the_clock_was_set_back", {{Tag(10), 2}, {Tag(9), 1}}, {Tag(10), 2},
                    false},
        // The element after a recurring tag that was taken: were it a
        // replay, the one before it went again too.
        Repeat_Case{"an_older_event_before_a_recurring_tag", {{Tag(9), 2}, {Tag(7), 1}, {Tag(9), 2}}, {Tag(7), 1},
                    false},
        Repeat_Case{"an_older_event_with_an_invalid_tag", {{Tag(0, true), 2}, {Tag(6), 1}}, {Tag(0, true), 2}, false},
        Repeat_Case{"an_older_event_before_an_invalid_tag", {{Tag(5), 2}, {Tag(0, true), 1}}, {Tag(5), 2}, false},
        // An invalid tag before the event replayed says nothing of its order.
        Repeat_Case{"an_older_event_after_an_invalid_tag", {{Tag(0, true), 1}, {Tag(5), 2}, {Tag(6), 1}}, {Tag(5), 2},
                    true},
        Repeat_Case{"an_older_event_the_ring_no_longer_holds", {{Tag(5), 2}, {Tag(6), 1}}, {Tag(4), 1}, false},
        Repeat_Case{"an_older_event_before_a_newest_without_a_slot", {{Tag(5), 2}}, {Tag(5), 2}, true, Held{Tag(6), 1}},
        Repeat_Case{"a_first_pass_event_of_the_autumn_hour", {{First_Pass_0330, 2}, {Second_Pass_0310, 1}},
                    {First_Pass_0330, 2}, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// After a start, before anything was stored into the object: the value the
// load restored, where its slot keeps the station's tag, is the station's
// newest event; its not-topical mark is the load's.
TEST(StationRestart, TakesTheRestoredValueForTheStationsNewestEvent) {
  TObjectRec o = Configured(R::Iec_To_Iec, T::BI, Range(0, 0));
  o.Values[1] = 2;
  o.Slot_Quality[1] = Quality_Not_Topical;
  o.Times[1] = Tag(6);
  EXPECT_TRUE(Repeats_Station_Event(o, Tag(6), 2, 0));
  EXPECT_FALSE(Repeats_Station_Event(o, Tag(6), 1, 0)) << "another value";
  EXPECT_FALSE(Repeats_Station_Event(o, Tag(7), 2, 0)) << "another time";
  EXPECT_FALSE(Repeats_Station_Event(o, Tag(6, true), 2, 0)) << "an invalid tag";
  EXPECT_FALSE(Repeats_Station_Event(o, Tag(6), 2, Quality_Invalid)) << "another quality of the station's";
  o.Times[1] = TTimeTag{};
  EXPECT_FALSE(Repeats_Station_Event(o, TTimeTag{}, 2, 0)) << "a slot the load gave no tag";
  o.Times[1] = Tag(6);
  o.Value_Number = 1;
  EXPECT_FALSE(Repeats_Station_Event(o, Tag(6), 2, 0)) << "a value stored since the start";
}

class BandWidthTable : public ::testing::TestWithParam<Width_Case> {};

TEST_P(BandWidthTable, IsTheObjectsDeadBandAsItsProtocolReadsIt) {
  const Width_Case& c = GetParam();
  EXPECT_DOUBLE_EQ(Band_Width(c.Object, c.Element, c.Cause, c.Value), c.Width);
}

INSTANTIATE_TEST_SUITE_P(Protocols, BandWidthTable, ::testing::ValuesIn(Width_Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace conc
