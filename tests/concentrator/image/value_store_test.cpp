#include "concentrator/image/object_record.h"
#include "concentrator/image/value_store.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/sarvo_debounce.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/image/server_value_frame.h"
#include "concentrator/image/store_policy.h"
#include "concentrator/image/value_marks.h"
#include "upper_server_fixture.h"

namespace conc {
namespace {

using R = TRoutingCode;
using T = TObjectType;

// A decoded value of a kind of element, and the measuring range and dead
// band its object is configured with: the protocols' own rules
// (store_policy.h) say how the store takes it.
struct Fed_Value {
  Decoded_Value Value;
  float Scale_Max = 0;
  float Deadband = 0;
};

Fed_Value Of_Kind(Element_Kind element, double value, uint8_t type, uint8_t cause = 3, uint16_t quality = 0) {
  Fed_Value f;
  f.Value.Element = element;
  f.Value.Value = value;
  f.Value.Type = type;
  f.Value.Cause = cause;
  f.Value.Quality = quality;
  return f;
}

// A band of `width` in the units of the value: a quarter of a range of
// four times the width, which a float holds exactly (none without a width).
Fed_Value On_Range(Fed_Value f, double width) {
  f.Scale_Max = static_cast<float>(4 * width);
  f.Deadband = width > 0 ? 0.25f : 0;
  return f;
}

// An OPC item's value, which the server hears whether it is new or not; a
// single point goes one above the value its slot keeps.
Fed_Value Opc_Item(Element_Kind element, double value, uint8_t type) {
  Fed_Value f = Of_Kind(element, value, type, 0);
  if (type == 1 || type == 2) f.Value.Engineering = value + 1;
  return f;
}

// Every value is new: a relay's time-tagged measurand, sent spontaneously.
Fed_Value Every_Value(double value) { return Of_Kind(Element_Kind::Iec103_Float, value, 13, 1); }
// New unless it stays inside its band with the same quality (IEC).
Fed_Value Outside_Band(double value, double width, uint16_t quality = 0) {
  return On_Range(Of_Kind(Element_Kind::Iec_Float, value, 13, 3, quality), width);
}
// New beyond its band or with another quality (DNP3).
Fed_Value Beyond_Band(double value, double width) {
  return On_Range(Of_Kind(Element_Kind::Dnp_Analog, value, 13), width);
}
// New once it reaches its band (Modbus: the band as configured).
Fed_Value Reaches_Band(double value, double width) {
  Fed_Value f = Of_Kind(Element_Kind::Modbus_Value_32, value, 13);
  f.Deadband = static_cast<float>(width);
  return f;
}
// A meter without a range: any move is new.
Fed_Value Moves(double value) { return Of_Kind(Element_Kind::Meter_Value, value, 13); }
// A polled point: new when its value or its quality differs.
Fed_Value Polled_Point(double value, uint16_t quality = 0) {
  return Of_Kind(Element_Kind::Modbus_Bit, value, 1, 3, quality);
}
// A DNP3 binary: new when its value or its quality differs.
Fed_Value Dnp_Binary(double value, uint16_t quality) {
  return Of_Kind(Element_Kind::Dnp_Binary, value, 1, 3, quality);
}
// A Courier relay's analog: one that has not reached its band rewrites
// the current slot.
Fed_Value Courier_Analog(double value, double width) {
  return On_Range(Of_Kind(Element_Kind::Courier_Analog, value, 13), width);
}

// The fed value for object n, whose range and band it configures.
Decoded_Value For_Object(int32_t n, const Fed_Value& f) {
  TObjectRec& o = Object_Record(n);
  o.Scale_Max = f.Scale_Max;
  o.Deadband = f.Deadband;
  Decoded_Value v = f.Value;
  v.Object = n;
  return v;
}

// One decoded value against an object in a given state: what the store
// makes of it in the slot, the event ring and the upper server's frame.
struct Store_Case {
  const char* Name;
  // The object before: valid or not, its current value and quality, its
  // zero threshold and high alarm limit.
  bool Valid;
  double Old_Value;
  uint16_t Old_Quality;
  float Zero_Threshold;
  float Alarm_Max;
  Fed_Value Record;
  // What the store did.
  Store_Result Result;
  bool Advanced;      // the value took the next slot
  double Slot_Value;  // the current slot's value after the store
  bool Queued;        // an entry of the object went into the event ring
  // The frame the upper server read; letter 0: none.
  char Letter;
  float Frame_Value;
  uint16_t Status;
  // The object's status word after it, where it is not the frame's (a
  // Courier report leaves it as it was).
  std::optional<uint16_t> Status_After = std::nullopt;
};

const Store_Case Store_Cases[] = {
    {"every_value_first_value", false, 0, 0, 0, 0, Every_Value(5), Store_Result::First_Value, true, 5, true, 'A', 5,
     0x0001},
    {"outside_band_inside_with_the_same_quality", true, 10, 0, 0, 0, Outside_Band(10.5, 1), Store_Result::Not_New,
     false, 10, false, 0, 0, 0},
    {"outside_band_inside_with_a_new_quality", true, 10, 0, 0, 0, Outside_Band(10.5, 1, Quality_Not_Topical),
     Store_Result::Stored, true, 10.5, true, 'A', 10.5, 0x8000},
    {"beyond_band_at_the_band", true, 10, 0, 0, 0, Beyond_Band(11, 1), Store_Result::Not_New, false, 10, false, 0, 0,
     0},
    {"beyond_band_past_the_band", true, 10, 0, 0, 0, Beyond_Band(11.5, 1), Store_Result::Stored, true, 11.5, true, 'A',
     11.5, 0x0001},
    {"reaches_band_at_the_band", true, 10, 0, 0, 0, Reaches_Band(11, 1), Store_Result::Stored, true, 11, true, 'A', 11,
     0x0001},
    {"reaches_band_below_the_band", true, 10, 0, 0, 0, Reaches_Band(10.75, 1), Store_Result::Not_New, false, 10, false,
     0, 0, 0},
    {"reaches_band_or_moves_without_a_band_the_same", true, 10, 0, 0, 0, Moves(10), Store_Result::Not_New, false, 10,
     false, 0, 0, 0},
    {"reaches_band_or_moves_without_a_band_moved", true, 10, 0, 0, 0, Moves(10.25), Store_Result::Stored, true, 10.25,
     true, 'A', 10.25, 0x0001},
    {"value_differs_the_same", true, 2, 0, 0, 0, Polled_Point(2), Store_Result::Not_New, false, 2, false, 0, 0, 0},
    // A change of quality is a change whatever the band: a device that
    // answers again with the value it had before its failure mark.
    {"value_differs_a_change_of_quality", true, 2, Quality_Not_Topical, 0, 0, Polled_Point(2), Store_Result::Stored,
     true, 2, true, 'D', 2, 0x0001},
    {"reaches_band_a_change_of_quality", true, 10, Quality_Not_Topical, 0, 0, Reaches_Band(10, 1),
     Store_Result::Stored, true, 10, true, 'A', 10, 0x0001},
    {"outside_band_without_a_band_a_repeat", true, 10, 0, 0, 0, Outside_Band(10, 0), Store_Result::Not_New, false, 10,
     false, 0, 0, 0},
    {"outside_band_without_a_band_a_move", true, 10, 0, 0, 0, Outside_Band(10.25, 0), Store_Result::Stored, true,
     10.25, true, 'A', 10.25, 0x0001},
    {"value_differs_changed", true, 2, 0, 0, 0, Polled_Point(1), Store_Result::Stored, true, 1, true, 'D', 1, 0x0001},
    {"value_or_quality_differs_by_quality", true, 2, 0, 0, 0, Dnp_Binary(2, Quality_Invalid), Store_Result::Stored,
     true, 2, true, 'D', 2, 0x0200},
    {"first_value_kept_as_read_takes_a_queued_slot", false, 0, 0, 0, 0, Polled_Point(2), Store_Result::First_Value,
     true, 2, true, 'D', 2, 0x0000},
    {"current_slot_first_value_takes_a_queued_slot", false, 0, 0, 0, 0, Courier_Analog(10.5, 1),
     Store_Result::First_Value, true, 10.5, true, 'A', 10.5, 0x0000},
    {"current_slot_a_new_value_takes_a_queued_slot", true, 10, 0, 0, 0, Courier_Analog(11, 1), Store_Result::Stored,
     true, 11, true, 'A', 11, 0x0001, 0x0000},
    {"a_change_below_the_zero_threshold_kept_as_zero", true, 10, 0, 0.1f, 0, Beyond_Band(0.05, 1),
     Store_Result::Stored, true, 0, true, 'A', 0, 0x0011},
    {"above_the_high_alarm_limit", false, 0, 0, 0, 50, Every_Value(60), Store_Result::First_Value, true, 60, true, 'A',
     60, 0x0025},
    {"the_limits_see_the_value_before_the_zero_threshold", false, 0, 0, 0.1f, 0.02f, Every_Value(0.05),
     Store_Result::First_Value, true, 0.05, true, 'A', 0, 0x0035},
    {"current_slot_below_the_band_rewritten_not_reported", true, 10, 0, 0, 0, Courier_Analog(10.5, 1),
     Store_Result::Not_New, false, 10.5, false, 0, 0, 0},
    // An OPC item that is no change still goes up, with its quality word;
    // a first value of a time-tagged type goes without the tag, at the
    // time it is sent.
    {"opc_item_repeat_goes_up", true, 10, 0, 0, 0, Opc_Item(Element_Kind::Opc_Analog, 10, 13), Store_Result::Not_New,
     false, 10, false, 'A', 10, 0x0001},
    {"opc_single_point_first_value_untimed", false, 0, 0, 0, 0, Opc_Item(Element_Kind::Opc_Point, 2, 2),
     Store_Result::First_Value, true, 2, true, 'D', 3, 0x0001},
    {"opc_item_kept_as_a_number_goes_nowhere", true, 10, 0, 0, 0, Opc_Item(Element_Kind::Opc_Number, 12, 0),
     Store_Result::Stored, true, 12, true, 0, 0, 0},
};

class ValueStoreTable : public UpperServerImageTest, public ::testing::WithParamInterface<Store_Case> {};

TEST_P(ValueStoreTable, StoresTheSlotTheRingEntryAndTheFrame) {
  const Store_Case& c = GetParam();
  Connect_Upper_Server();
  Add_Iec_Channel(1);
  TObjectRec o = Object(12, T::AI, R::Iec_To_Iec, 1);
  o.Zero_Threshold = c.Zero_Threshold;
  o.Alarm_Max = c.Alarm_Max;
  const int32_t n = Add_Object(o);
  {
    TObjectRec& stored = Object_Record(n);
    stored.Valid = c.Valid ? 1 : 0;
    stored.Values[stored.Slot] = c.Old_Value;
    stored.Slot_Quality[stored.Slot] = c.Old_Quality;
  }
  const uint8_t slot_before = Object_At(n).Slot;
  const int32_t ring_before = Object_Event_Write_Index;

  const Decoded_Value v = For_Object(n, c.Record);
  std::vector<Store_Result> results(1);
  Image_Value_Store().Store(std::span<const Decoded_Value>(&v, 1), results);

  const TObjectRec& after = Object_At(n);
  EXPECT_EQ(results[0], c.Result);
  EXPECT_EQ(after.Slot != slot_before, c.Advanced);
  EXPECT_DOUBLE_EQ(after.Values[after.Slot], c.Slot_Value);
  EXPECT_EQ(Object_Event_Write_Index != ring_before, c.Queued);
  if (c.Queued) {
    EXPECT_EQ(Object_Event_Ring[static_cast<size_t>(Object_Event_Write_Index)], n);
  }
  if (c.Letter == 0) {
    EXPECT_TRUE(upper->Read(1, 50).empty()) << "no frame goes up";
    return;
  }
  const bool is_float = c.Letter == 'A';
  const auto value = is_float ? Float_Octets(c.Frame_Value) : Integer_Octets(static_cast<int16_t>(c.Frame_Value));
  const auto expected = Value_Frame(c.Letter, 12, value, c.Status, Frame_Time_Local, Local_Time_Octets);
  EXPECT_EQ(upper->Read(expected.size()), expected);
  EXPECT_EQ(after.Status, c.Status_After.value_or(c.Status));
}

INSTANTIATE_TEST_SUITE_P(BandRules, ValueStoreTable, ::testing::ValuesIn(Store_Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A value whose object has no band (no measuring range, no LOKS, a negative
// LOKS): found by testers, a Modbus plain number without a range made every
// poll a change, even of the same value, about 90 a second. Each kind whose
// band can come out 0 or less: its same value is no change, a move is.
struct No_Band_Case {
  const char* Name;
  Fed_Value Record;  // the object's value again, its range and band with it
  double Move;       // a move the kind takes as new
  T Type = T::AI;
};
void PrintTo(const No_Band_Case& c, std::ostream* os) { *os << c.Name; }

Fed_Value Negative_Loks(Fed_Value f) {
  f.Deadband = -0.05f;
  return f;
}

const No_Band_Case No_Band_Cases[] = {
    {"modbus_plain_number_without_a_range", Of_Kind(Element_Kind::Modbus_Unscaled, 10, 13), 0.25},
    {"modbus_count_of_a_negative_loks", Negative_Loks(Of_Kind(Element_Kind::Modbus_Unscaled, 10, 15)), 1, T::II},
    {"modbus_share_of_a_negative_loks", Negative_Loks(Of_Kind(Element_Kind::Modbus_Scaled, 10, 9)), 0.25},
    {"modbus_value_32_of_a_negative_loks", Negative_Loks(Of_Kind(Element_Kind::Modbus_Value_32, 10, 13)), 0.25},
    // Without a range a meter record's band is 2 % of the value's size.
    {"modbus_meter_record_below_0_without_a_range", Of_Kind(Element_Kind::Modbus_Meter_Record, -10, 13), 0.25},
    {"sarvo_analog_of_a_negative_loks", Negative_Loks(Of_Kind(Element_Kind::Sarvo_Analog, 10, 9)), 0.25},
    {"sarvo_counter_of_a_negative_loks", Negative_Loks(Of_Kind(Element_Kind::Sarvo_Counter, 10, 15)), 1, T::II},
    {"dnp_analog_without_a_range", Of_Kind(Element_Kind::Dnp_Analog, 10, 13), 0.25},
    {"dnp_counter_of_a_negative_loks", Negative_Loks(Of_Kind(Element_Kind::Dnp_Counter, 10, 15)), 1, T::II},
    {"meter_value_without_a_range", Moves(10), 0.25},
    {"courier_analog_without_a_range", Of_Kind(Element_Kind::Courier_Analog, 10, 13), 0.25},
    {"iec_float_without_a_range", Of_Kind(Element_Kind::Iec_Float, 10, 13), 0.25},
    {"iec_normalised_spontaneous_without_loks", Of_Kind(Element_Kind::Iec_Normalised, 0.5, 9), 0.25},
    {"iec_scaled_spontaneous_without_loks", Of_Kind(Element_Kind::Iec_Scaled, 10, 11), 1},
    {"iec103_measurand_of_a_negative_loks", Negative_Loks(Of_Kind(Element_Kind::Iec103_Measurand, 0.5, 9, 2)), 0.25},
};

class NoBand : public UpperServerImageTest, public ::testing::WithParamInterface<No_Band_Case> {};

TEST_P(NoBand, TheSameValueIsNoChangeAMoveIs) {
  const No_Band_Case& c = GetParam();
  Add_Iec_Channel(1);
  const int32_t n = Add_Object(Object(12, c.Type, R::Iec_To_Iec, 1));
  {
    TObjectRec& o = Object_Record(n);
    o.Valid = 1;
    o.Values[o.Slot] = c.Record.Value.Value;
  }
  const uint32_t values_before = Object_At(n).Value_Number;
  std::vector<Store_Result> results(1);
  for (int poll = 0; poll < 3; ++poll) {
    const Decoded_Value same = For_Object(n, c.Record);
    Image_Value_Store().Store(std::span<const Decoded_Value>(&same, 1), results);
    EXPECT_EQ(results[0], Store_Result::Not_New) << "poll " << poll;
  }
  EXPECT_EQ(Object_At(n).Value_Number, values_before);

  Fed_Value moved = c.Record;
  moved.Value.Value += c.Move;
  const Decoded_Value v = For_Object(n, moved);
  Image_Value_Store().Store(std::span<const Decoded_Value>(&v, 1), results);
  EXPECT_EQ(results[0], Store_Result::Stored);
  EXPECT_DOUBLE_EQ(Object_At(n).Values[Object_At(n).Slot], moved.Value.Value);
}

INSTANTIATE_TEST_SUITE_P(, NoBand, ::testing::ValuesIn(No_Band_Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

class ValueStore : public UpperServerImageTest {};

// A batch is stored in its order: the ring names the objects as the values
// came, and the frames go up in the same order.
TEST_F(ValueStore, ABatchKeepsItsOrderInTheRingAndOnTheServerLink) {
  Connect_Upper_Server();
  Add_Iec_Channel(1);
  const int32_t a = Add_Object(Object(21, T::AI, R::Iec_To_Iec, 1));
  const int32_t b = Add_Object(Object(22, T::AI, R::Iec_To_Iec, 1));
  const int32_t ring_before = Object_Event_Write_Index;
  std::vector<Decoded_Value> batch{For_Object(a, Every_Value(1)), For_Object(b, Every_Value(2)),
                                   For_Object(a, Every_Value(3))};
  Image_Value_Store().Store(batch);

  EXPECT_EQ(Object_Event_Write_Index, ring_before + 3);
  EXPECT_EQ(Object_Event_Ring[static_cast<size_t>(ring_before + 1)], a);
  EXPECT_EQ(Object_Event_Ring[static_cast<size_t>(ring_before + 2)], b);
  EXPECT_EQ(Object_Event_Ring[static_cast<size_t>(ring_before + 3)], a);
  std::vector<uint8_t> expected;
  for (const auto& [id, value] : {std::pair{21, 1.0f}, std::pair{22, 2.0f}, std::pair{21, 3.0f}}) {
    const auto f = Value_Frame('A', id, Float_Octets(value), 0x0001, Frame_Time_Local, Local_Time_Octets);
    expected.insert(expected.end(), f.begin(), f.end());
  }
  EXPECT_EQ(upper->Read(expected.size()), expected);
}

// A spontaneous value of an interrogation overtakes its answer; the OFF a
// momentary object records after its ON goes with that ON.
TEST_F(ValueStore, AnOvertakenAnswerIsRefusedAndTakesTheValueAfterItAlong) {
  Add_Iec_Channel(1);
  const int32_t n = Add_Object(Object(31, T::BI_RO, R::Iec_To_Iec, 1));
  Decoded_Value spontaneous;
  spontaneous.Object = n;
  spontaneous.Element = Element_Kind::Iec_Point;
  spontaneous.Value = 2;
  spontaneous.Type = 1;
  spontaneous.Cause = 3;
  spontaneous.Interrogation_Running = true;
  Decoded_Value answer_on = spontaneous;
  answer_on.Cause = 20;
  Decoded_Value answer_off = answer_on;
  answer_off.Element = Element_Kind::Iec_Momentary_Off;
  answer_off.Value = 1;

  std::vector<Store_Result> results(3);
  Image_Value_Store().Store(std::vector<Decoded_Value>{spontaneous, answer_on, answer_off}, results);

  EXPECT_EQ(results,
            (std::vector<Store_Result>{Store_Result::First_Value, Store_Result::Refused, Store_Result::Refused}));
  EXPECT_EQ(Object_At(n).Values[Object_At(n).Slot], 2);
  EXPECT_EQ(Object_At(n).Spontaneous_During_Gi, 0) << "the next interrogation's answer is taken again";
}

// Every reader of the object is 19 values behind: the change still goes
// into the ring (unless the newest entry is the object already), or the
// upper channels would never send the object's newest value. (The Sarvo
// master's binary changes and events were left out of it.)
TEST_F(ValueStore, AChangeWhoseReadersAreAllBehindIsStillQueued) {
  Add_Iec_Channel(1);
  TObjectRec o = Object(51, T::BI, R::Svx_To_Iec, 1);
  o.Valid = 1;
  o.Values[1] = 1;
  o.Upper_Slot[1] = 2;  // the next slot is the reader's: it loses its oldest
  const int32_t n = Add_Object(o);
  const int32_t ring_before = Object_Event_Write_Index;
  Image_Value_Store().Store(For_Object(n, Of_Kind(Element_Kind::Sarvo_Point, 2, 1)));
  ASSERT_EQ(Object_Event_Write_Index, ring_before + 1);
  EXPECT_EQ(Object_Event_Ring[static_cast<size_t>(Object_Event_Write_Index)], n);
  EXPECT_EQ(Object_Event_Values[static_cast<size_t>(Object_Event_Write_Index)].Last, Object_At(n).Value_Number);
}

// An RTU's polled point is debounced by the count its own controller's
// Sarvo master published; a controller that published none takes each
// change at once, and a configuration load forgets the counts.
TEST_F(ValueStore, ASarvoPointIsDebouncedByItsOwnControllersCount) {
  TObjectRec o = Object(52, T::BI, R::Svx_To_Iec);
  o.Source_Controller = 7;
  o.Valid = 1;
  o.Values[1] = 2;
  const int32_t n = Add_Object(o);
  auto poll = [&](double value) {
    Store_Result r = Store_Result::Refused;
    Image_Value_Store().Store(std::vector<Decoded_Value>{For_Object(n, Of_Kind(Element_Kind::Sarvo_Point, value, 1))},
                              std::span<Store_Result>(&r, 1));
    return r;
  };
  Publish_Sarvo_Confirmations(8, 3);  // another controller's
  EXPECT_EQ(poll(1), Store_Result::Stored);
  Publish_Sarvo_Confirmations(7, 2);
  EXPECT_EQ(poll(2), Store_Result::Not_New) << "one poll of two";
  EXPECT_EQ(poll(2), Store_Result::Stored);
  EXPECT_EQ(Object_At(n).Values[Object_At(n).Slot], 2);

  Reset_Process_Image();
  EXPECT_EQ(Sarvo_Confirmations(7), 0);
}

// A Courier relay's analog is measured against the value it last reported,
// not against the slot that moves below the band rewrite: a drift by small
// steps goes up once it reaches the band.
TEST_F(ValueStore, ACourierAnalogsBandIsMeasuredFromTheValueLastReported) {
  Add_Iec_Channel(1);
  const int32_t n = Add_Object(Object(53, T::AI, R::Cor_To_Iec, 1));
  const std::pair<double, Store_Result> steps[] = {
      {10, Store_Result::First_Value},
      {10.625, Store_Result::Not_New},  // rewrites the slot
      {11.25, Store_Result::Stored},    // 0.625 from the slot, 1.25 from the report
      {11.875, Store_Result::Not_New},
      {12.25, Store_Result::Stored},
  };
  for (const auto& [value, result] : steps) {
    Store_Result r = Store_Result::Refused;
    Image_Value_Store().Store(std::vector<Decoded_Value>{For_Object(n, Courier_Analog(value, 1))},
                              std::span<Store_Result>(&r, 1));
    EXPECT_EQ(r, result) << value;
    EXPECT_EQ(Object_At(n).Values[Object_At(n).Slot], value);
  }
}

// A Courier relay's event in the state the object took from the relay's
// last event (or from its first value) repeats it: it rewrites the slot at
// most, and is no event of the Sarvo ring. Before any event the object is
// taken as off.
struct Courier_Step {
  Element_Kind Element;
  double Value;
  Store_Result Result;
  bool Sarvo_Event;  // an event went into the Sarvo ring
};
struct Courier_Event_Case {
  const char* Name;
  std::vector<Courier_Step> Steps;
};

constexpr auto Event_Flag = Element_Kind::Courier_Event_Flag;
constexpr auto Periodic_Flag = Element_Kind::Courier_Event_Relay_Flag;

const Courier_Event_Case Courier_Event_Cases[] = {
    {"events_of_an_object_without_one_start_from_off",
     {{Event_Flag, 1, Store_Result::First_Value, false},
      {Event_Flag, 2, Store_Result::Stored, true},
      {Event_Flag, 2, Store_Result::Not_New, false},
      {Event_Flag, 1, Store_Result::Stored, true}}},
    {"a_periodic_first_value_is_the_state_events_are_told_from",
     {{Periodic_Flag, 2, Store_Result::First_Value, false},
      {Event_Flag, 2, Store_Result::Not_New, false},
      {Event_Flag, 1, Store_Result::Stored, true}}},
    {"a_later_periodic_value_is_not",
     {{Event_Flag, 2, Store_Result::First_Value, false},
      {Periodic_Flag, 1, Store_Result::Stored, false},
      {Event_Flag, 2, Store_Result::Stored, false},
      {Event_Flag, 1, Store_Result::Stored, true}}},
};

class CourierEvents : public UpperServerImageTest, public ::testing::WithParamInterface<Courier_Event_Case> {};

TEST_P(CourierEvents, ARepeatOfTheLastEventStateIsNoNewEvent) {
  constexpr uint8_t Address = 2;
  TObjectRec o = Object(54, T::BI, R::Cor_To_Svx, Address);
  o.Upper_Address = 3;
  const int32_t n = Add_Object(o);
  for (size_t i = 0; i < GetParam().Steps.size(); ++i) {
    const Courier_Step& step = GetParam().Steps[i];
    Decoded_Value v = For_Object(n, Of_Kind(step.Element, step.Value, 1));
    if (step.Element == Event_Flag) v.Sarvo_Event = Sarvo_Event_Stamp(3, 24, 3, 2, 5, 10, 20000);
    const uint16_t ring_before = Sarvo_Event_Write_Index[Address];
    Store_Result r = Store_Result::Refused;
    Image_Value_Store().Store(std::vector<Decoded_Value>{v}, std::span<Store_Result>(&r, 1));
    EXPECT_EQ(r, step.Result) << "step " << i;
    EXPECT_EQ(Sarvo_Event_Write_Index[Address] != ring_before, step.Sarvo_Event) << "step " << i;
    EXPECT_EQ(Object_At(n).Values[Object_At(n).Slot], step.Value) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, CourierEvents, ::testing::ValuesIn(Courier_Event_Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A value of an object routed to the Sarvo side sets its Sarvo point and
// never enters the IEC event ring.
TEST_F(ValueStore, ASarvoRoutedValueGoesToItsPointNotToTheRing) {
  Add_Iec_Channel(1);
  TObjectRec o = Object(41, T::BI, R::Iec_To_Svx, 1);
  o.Upper_Address = 5;
  const int32_t n = Add_Object(o);
  const int32_t ring_before = Object_Event_Write_Index;
  Decoded_Value v = For_Object(n, Of_Kind(Element_Kind::Iec_Point, 1, 1));
  Image_Value_Store().Store(v);
  EXPECT_TRUE(Sarvo_Point(1, 5));
  EXPECT_EQ(Object_Event_Write_Index, ring_before);

  v.Value = 2;
  Image_Value_Store().Store(v);
  EXPECT_FALSE(Sarvo_Point(1, 5));
}

// A failure mark's not-topical bit is none of a DNP3 outstation's: its
// point that comes back as it was is no change (the controller's restore
// clears the mark); a Modbus point that does is one.
TEST_F(ValueStore, ADnpPointBackAsItWasUnderAFailureMarkIsNoChange) {
  Add_Iec_Channel(1);
  for (const auto& [element, result] : {std::pair{Element_Kind::Dnp_Binary, Store_Result::Not_New},
                                        std::pair{Element_Kind::Modbus_Bit, Store_Result::Stored}}) {
    TObjectRec o = Object(71, T::BI, R::Dnp_To_Iec, 1);
    o.Valid = 1;
    o.Values[1] = 2;
    const int32_t n = Add_Object(o);
    Store_Mark({n, Validity_Mark::Failed});
    ASSERT_EQ(Object_At(n).Slot_Quality[Object_At(n).Slot], Quality_Not_Topical);
    Store_Result r = Store_Result::Refused;
    Image_Value_Store().Store(std::vector<Decoded_Value>{For_Object(n, Of_Kind(element, 2, 1))}, std::span(&r, 1));
    EXPECT_EQ(r, result) << static_cast<int>(element);
  }
}

struct Changed_Value_Case {
  const char* Name;
  bool Queue;  // the object goes to the IEC side; else to the Sarvo side
  bool With_Time;
  Element_Kind Element;
  uint8_t Cause;
  // expected
  bool Count_Change;
  uint8_t Slot_Cause;
};

class StoreChangedValue : public ImageTest, public testing::WithParamInterface<Changed_Value_Case> {};

// A change takes the next slot whole (value, quality, cause, type and the
// device's time, else the local time), counts unless its policy says it
// is no change of its own (an interrogation's float answer), marks the
// IEC upper channels and enters the ring unless its object goes to the
// Sarvo side.
TEST_P(StoreChangedValue, FillsTheNextSlotMarksAndQueuesAsAsked) {
  const Changed_Value_Case& c = GetParam();
  Add_Iec_Channel(1);
  const int32_t n = Add_Object(Object(10, T::AI, c.Queue ? R::Iec_To_Iec : R::Iec_To_Svx, 1));
  {
    TObjectRec& o = Object_Record(n);
    o.Slot = 4;
    o.Change_Count = 7;
  }
  const TTimeTag time{1234, 5, 6, 7, 8, 24, Time_Source_Local};
  const int32_t w = Object_Event_Write_Index;
  Fed_Value f = Of_Kind(c.Element, 12.5, 13, c.Cause, 0x80);
  if (c.With_Time) f.Value.Time = time;
  Image_Value_Store().Store(For_Object(n, f));

  const TObjectRec& o = Object_At(n);
  EXPECT_EQ(o.Slot, 5);
  EXPECT_EQ(o.Values[5], 12.5);
  EXPECT_EQ(o.Slot_Quality[5], 0x80);
  EXPECT_EQ(o.Slot_Cause[5], c.Slot_Cause);
  EXPECT_EQ(o.Slot_Type[5], 13);
  EXPECT_EQ(o.Value_Type, 13);
  EXPECT_EQ(o.Times[5], c.With_Time ? time : Local_Time_Tag(Local_Time(), Time_Source_Local));
  EXPECT_EQ(o.Change_Count, c.Count_Change ? 8 : 7);
  EXPECT_EQ(o.Changed, 1);
  EXPECT_EQ(o.Upper_Pending[1], 1);
  EXPECT_EQ(Object_Event_Write_Index, c.Queue ? w + 1 : w);
  EXPECT_EQ(Upper_Channels[1].Event_Overrun, 0) << "no reader was overtaken";
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreChangedValue,
                         testing::Values(Changed_Value_Case{"queued_with_time", true, true, Element_Kind::Command_Record,
                                                            11, true, 11},
                                         Changed_Value_Case{"not_queued", false, false, Element_Kind::Command_Record, 11,
                                                            true, 11},
                                         // An answer that gives the object its first value is spontaneous.
                                         Changed_Value_Case{"not_counted", true, false, Element_Kind::Iec_Float, 20,
                                                            false, 3}),
                         [](const testing::TestParamInfo<Changed_Value_Case>& i) { return std::string(i.param.Name); });

// A station's answer to an interrogation, whatever its protocol's policy
// (the rules of IEC measured values and totals here): one that changes the
// object's value or quality, or gives it its first value, is a
// spontaneous change, which the upper channels send; one that changes
// nothing keeps its cause (and goes nowhere). Other causes keep theirs.
struct Answer_Case {
  const char* Name;
  Element_Kind Element;
  bool Valid;
  double Old_Value;
  uint16_t Old_Quality;
  double Value;
  uint8_t Cause;
  uint8_t Slot_Cause;  // expected
};

void PrintTo(const Answer_Case& c, std::ostream* os) { *os << c.Name; }

// An object of IEC upper channel 1 that holds a value, or has none yet,
// in its current slot (1).
class HeldObjectTest : public ImageTest {
 protected:
  int32_t Add_Held_Object(TObjectType type, bool valid, double value, uint16_t quality, float scale_max = 0) {
    Add_Iec_Channel(1);
    TObjectRec o = Object(10, type, R::Iec_To_Iec, 1);
    o.Scale_Max = scale_max;
    o.Valid = valid ? 1 : 0;
    o.Values[1] = value;
    o.Slot_Quality[1] = quality;
    return Add_Object(o);
  }
};

class InterrogationAnswers : public HeldObjectTest, public testing::WithParamInterface<Answer_Case> {};

TEST_P(InterrogationAnswers, AreSpontaneousWhereTheyChangeTheObject) {
  const Answer_Case& c = GetParam();
  const int32_t n = Add_Held_Object(c.Element == Element_Kind::Iec_Counter ? T::II : T::AI, c.Valid, c.Old_Value,
                                    c.Old_Quality);
  Decoded_Value v;
  v.Object = n;
  v.Element = c.Element;
  v.Value = c.Value;
  v.Cause = c.Cause;
  v.Type = c.Element == Element_Kind::Iec_Counter ? 15 : 13;
  Image_Value_Store().Store(v);
  const TObjectRec& after = Object_At(n);
  ASSERT_EQ(after.Slot, 2);
  EXPECT_EQ(after.Slot_Cause[2], c.Slot_Cause);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, InterrogationAnswers,
    testing::Values(Answer_Case{"first_value", Element_Kind::Iec_Float, false, 0, 0, 230.5, 20, 3},
                    Answer_Case{"changed_value", Element_Kind::Iec_Float, true, 230, 0, 230.5, 20, 3},
                    Answer_Case{"not_topical_no_more", Element_Kind::Iec_Float, true, 230.5, Quality_Not_Topical,
                                230.5, 20, 3},
                    Answer_Case{"unchanged", Element_Kind::Iec_Float, true, 230.5, 0, 230.5, 20, 20},
                    Answer_Case{"group_interrogation_changed", Element_Kind::Iec_Float, true, 1, 0, 2, 21, 3},
                    Answer_Case{"counter_request_changed", Element_Kind::Iec_Counter, true, 999, 0, 1000, 37, 3},
                    Answer_Case{"counter_first_value", Element_Kind::Iec_Counter, false, 0, 0, 1000, 20, 3},
                    Answer_Case{"counter_unchanged", Element_Kind::Iec_Counter, true, 1000, 0, 1000, 37, 37},
                    Answer_Case{"a_request_keeps_its_cause", Element_Kind::Iec_Float, true, 1, 0, 2, 5, 5}),
    [](const auto& info) { return std::string(info.param.Name); });

// Whether a value is new, and which cause and status word it goes up with,
// by the rule of its kind where the store alone decides it: the
// concentrator's status objects, an IEC station's element sent as
// requested with its full time tag, OPC items and what the OPC thread
// stores for a group or a command.
struct Kind_Rule_Case {
  const char* Name;
  Element_Kind Element;
  TObjectType Type;
  // The object before: valid or not, its current value and quality.
  bool Valid;
  double Old_Value;
  uint16_t Old_Quality;
  // The value as its source hands it over.
  double Value;
  uint16_t Quality;
  uint8_t Cause;
  bool Full_Time_Tag;
  // expected
  Store_Result Result;
  uint8_t Slot_Cause;  // of the slot it took
  uint16_t Status;     // the object's status word after it
  bool Counted;
  uint8_t Value_Type = 0;  // the value's type; 0: a point's, or a float's with its full time tag
  uint8_t Slot_Type = 0;   // the type its slot keeps; 0: the value's
};

void PrintTo(const Kind_Rule_Case& c, std::ostream* os) { *os << c.Name; }

class KindRules : public HeldObjectTest, public testing::WithParamInterface<Kind_Rule_Case> {};

TEST_P(KindRules, DecideWhatIsNewAndTheCauseThatGoesUp) {
  const Kind_Rule_Case& c = GetParam();
  const int32_t n = Add_Held_Object(c.Type, c.Valid, c.Old_Value, c.Old_Quality, 100);
  Decoded_Value v;
  v.Object = n;
  v.Element = c.Element;
  v.Value = c.Value;
  v.Quality = c.Quality;
  v.Cause = c.Cause;
  v.Full_Time_Tag = c.Full_Time_Tag;
  v.Type = c.Value_Type != 0 ? c.Value_Type : c.Type == T::AI ? 36 : 1;
  Store_Result r = Store_Result::Refused;
  Image_Value_Store().Store(std::vector<Decoded_Value>{v}, std::span(&r, 1));
  const TObjectRec& after = Object_At(n);
  EXPECT_EQ(r, c.Result);
  EXPECT_EQ(after.Status, c.Status);
  if (!Was_Stored(r)) {
    EXPECT_EQ(after.Slot, 1);
    return;
  }
  ASSERT_EQ(after.Slot, 2);
  EXPECT_EQ(after.Slot_Cause[2], c.Slot_Cause);
  EXPECT_EQ(after.Slot_Type[2], c.Slot_Type != 0 ? c.Slot_Type : v.Type);
  EXPECT_EQ(after.Change_Count, c.Counted ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, KindRules,
    testing::Values(
        // A status object: every state takes a slot and goes up; only a
        // state it did not hold is a change.
        Kind_Rule_Case{"status_object_first_state", Element_Kind::Status_Object, T::BI, false, 0, Quality_Not_Topical,
                       2, Quality_Substituted, 3, false, Store_Result::First_Value, 1, 0, false},
        Kind_Rule_Case{"status_object_change", Element_Kind::Status_Object, T::BI, true, 1, Quality_Substituted, 2,
                       Quality_Substituted, 3, false, Store_Result::Stored, 3, Status_Spontaneous, true},
        Kind_Rule_Case{"status_object_repeat", Element_Kind::Status_Object, T::BI, true, 2, Quality_Substituted, 2,
                       Quality_Substituted, 3, false, Store_Result::Stored, 1, 0, true},
        // A station's measured value sent as requested with its full time
        // tag is its event: banded, and spontaneous once it passed the band;
        // without the tag it is no event and keeps its cause.
        Kind_Rule_Case{"iec_requested_with_its_full_time_tag", Element_Kind::Iec_Float, T::AI, true, 10, 0, 30, 0, 5,
                       true, Store_Result::Stored, 3, Status_Spontaneous, true},
        Kind_Rule_Case{"iec_requested_with_its_full_time_tag_inside_the_band", Element_Kind::Iec_Float, T::AI, true, 10,
                       0, 11, 0, 5, true, Store_Result::Not_New, 0, 0, false},
        Kind_Rule_Case{"iec_requested_without_it", Element_Kind::Iec_Float, T::AI, true, 10, 0, 11, 0, 5, false,
                       Store_Result::Stored, 5, 0, true},
        // An OPC item: new when its value or its quality word moved,
        // spontaneous, periodic when the quality alone moved (compared with
        // the slot, the object's first value too); a first value keeps its
        // type without the time tag. Its status word is its quality word,
        // also for a value that is no change (the server hears every one).
        Kind_Rule_Case{"opc_item_first_value", Element_Kind::Opc_Point, T::BI, false, 0, 0, 2, 0, 0, false,
                       Store_Result::First_Value, 3, Status_Spontaneous, true, 4, 3},
        Kind_Rule_Case{"opc_item_first_value_as_loaded_good_now", Element_Kind::Opc_Point, T::BI, false, 2,
                       Quality_Not_Topical, 2, 0, 0, false, Store_Result::First_Value, 1, Status_Spontaneous, true, 2,
                       1},
        Kind_Rule_Case{"opc_item_change", Element_Kind::Opc_Analog, T::AI, true, 5, 0, 7, 0, 0, false,
                       Store_Result::Stored, 3, Status_Spontaneous, true, 13},
        Kind_Rule_Case{"opc_item_quality_alone", Element_Kind::Opc_Analog, T::AI, true, 5, 0, 5, Quality_Not_Topical, 0,
                       false, Store_Result::Stored, 1, Quality_Not_Topical | Status_Spontaneous, true, 13},
        Kind_Rule_Case{"opc_item_repeat", Element_Kind::Opc_Analog, T::AI, true, 5, 0, 5, 0, 0, false,
                       Store_Result::Not_New, 0, Status_Spontaneous, false, 13},
        Kind_Rule_Case{"opc_item_kept_as_a_number", Element_Kind::Opc_Number, T::BI, true, 5, 0, 7, 0, 0, false,
                       Store_Result::Stored, 3, 0, true, 0},
        // A member of a group of indications is restated with its group.
        Kind_Rule_Case{"opc_group_member_restated", Element_Kind::Opc_Group_Member, T::BI, true, 2, 0, 2, 0, 0, false,
                       Store_Result::Stored, 1, 0, true, 3},
        // A command's feedback indication takes the commanded state unless
        // it shows it already, valid and good.
        Kind_Rule_Case{"opc_feedback_shown_already", Element_Kind::Opc_Feedback, T::BI, true, 2, 0, 2, 0, 0, false,
                       Store_Result::Not_New, 0, 0, false, 2},
        Kind_Rule_Case{"opc_feedback_held_as_loaded", Element_Kind::Opc_Feedback, T::BI, false, 2,
                       Quality_Not_Topical, 2, 0, 0, false, Store_Result::First_Value, 3, 0, true, 2},
        Kind_Rule_Case{"opc_feedback_change", Element_Kind::Opc_Feedback, T::BI, true, 1, 0, 2, 0, 0, false,
                       Store_Result::Stored, 3, 0, true, 2}),
    [](const auto& info) { return std::string(info.param.Name); });

// A mark against an object in a given state: whether it took a new slot
// (which the upper channels send as a change) and the quality the
// current slot shows afterwards.
struct Mark_Case {
  const char* Name;
  bool Valid;
  uint8_t Slot_Type;
  uint16_t Old_Quality;
  std::vector<Validity_Mark> Marks;
  bool Value_Between;  // a value of the device came after the first mark
  // expected
  int New_Slots;
  uint16_t Quality;
  // The object's controller is an IEC master's, whose recovery waits for
  // the device's own value; else a controller that only marks.
  bool Keeps_Until_Value = false;
  TObjectType Type = T::AI;
};

void PrintTo(const Mark_Case& c, std::ostream* os) { *os << c.Name; }

const Mark_Case Mark_Cases[] = {
    {"failed_point_not_topical", true, 1, 0, {Validity_Mark::Failed}, false, 1, Quality_Not_Topical},
    {"failed_counter_invalid_not_adjusted", true, 15, 0x05, {Validity_Mark::Failed}, false, 1,
     Quality_Invalid | 0x05},
    {"failed_twice_marked_once", true, 13, 0, {Validity_Mark::Failed, Validity_Mark::Failed}, false, 1,
     Quality_Not_Topical},
    // A normalised value without quality has no bit to mark: a slot of its
    // own would go up as the station's value once more, fresh.
    {"failed_value_without_quality_takes_no_slot", true, 21, 0, {Validity_Mark::Failed}, false, 0, 0},
    {"failed_and_restored", true, 13, 0, {Validity_Mark::Failed, Validity_Mark::Restored}, false, 2, 0},
    {"restore_keeps_the_devices_own_not_topical", true, 13, Quality_Not_Topical,
     {Validity_Mark::Failed, Validity_Mark::Restored}, false, 0, Quality_Not_Topical},
    {"restore_after_a_value_says_nothing_more", true, 13, 0, {Validity_Mark::Failed, Validity_Mark::Restored}, true,
     1, 0},
    {"restore_without_a_failure", true, 13, 0, {Validity_Mark::Restored}, false, 0, 0},
    {"failed_without_a_value_yet_in_place", false, 13, 0, {Validity_Mark::Failed}, false, 0, Quality_Not_Topical},
    // A recovery that waits for the device's value sends no old value as
    // valid; the value clears the mark; a command comes back at once.
    {"recovery_waiting_for_the_value_keeps_the_mark", true, 13, 0, {Validity_Mark::Failed, Validity_Mark::Restored},
     false, 1, Quality_Not_Topical, true},
    {"recovery_waiting_for_the_value_after_it", true, 13, 0, {Validity_Mark::Failed, Validity_Mark::Restored}, true,
     1, 0, true},
    {"recovery_waiting_for_the_value_restores_a_command", true, 45, 0,
     {Validity_Mark::Failed, Validity_Mark::Restored}, false, 2, 0, true, T::BO_S_SE},
};

class ValueStoreMarks : public UpperServerImageTest, public ::testing::WithParamInterface<Mark_Case> {};

TEST_P(ValueStoreMarks, AChangeOfQualityTakesANewQueuedSlot) {
  const Mark_Case& c = GetParam();
  Add_Iec_Channel(1);
  TObjectRec o = Object(61, c.Type, R::Dnp_To_Iec, 1);
  o.Source_Controller = 4;
  if (c.Keeps_Until_Value) {
    Channels[2].Protocol = TChannelProtocol::Iec;
    Channels[2].Controllers[1].Number = 4;
    Channels[2].Controllers[1].In_Use = 1;
  }
  o.Valid = c.Valid ? 1 : 0;
  o.Values[1] = 7;
  o.Slot_Type[1] = c.Slot_Type;
  o.Slot_Quality[1] = c.Old_Quality;
  const int32_t n = Add_Object(o);
  const int32_t ring_before = Object_Event_Write_Index;
  int value_slots = 0;
  for (size_t i = 0; i < c.Marks.size(); ++i) {
    Decoded_Mark m;
    m.Object = n;
    m.Mark = c.Marks[i];
    Store_Mark(m);
    if (i == 0 && c.Value_Between) {
      Image_Value_Store().Store(For_Object(n, Every_Value(8)));
      ++value_slots;
    }
  }
  const TObjectRec& after = Object_At(n);
  EXPECT_EQ(after.Slot, 1 + c.New_Slots + value_slots);
  EXPECT_EQ(after.Slot_Quality[after.Slot], c.Quality);
  EXPECT_EQ(Object_Event_Write_Index - ring_before, c.New_Slots + value_slots);
  for (int s = 2; s <= 1 + c.New_Slots + value_slots; ++s) {
    EXPECT_EQ(after.Slot_Cause[s], 3) << "slot " << s << ": a change of quality is spontaneous";
    EXPECT_DOUBLE_EQ(after.Values[s], s == 2 && !c.Value_Between ? 7 : after.Values[s]);
  }
}

INSTANTIATE_TEST_SUITE_P(Marks, ValueStoreMarks, ::testing::ValuesIn(Mark_Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The server hears a failed device's value as it stands, with the status
// "failed" (low bits 2) and not topical, and its recovery without them; a
// time-tagged slot is repeated without the device's time tag.
TEST_F(ValueStore, AMarkTellsTheServerAndDropsTheTimeTag) {
  Connect_Upper_Server();
  Add_Iec_Channel(1);
  TObjectRec o = Object(62, T::AI, R::Dnp_To_Iec, 1);
  o.Valid = 1;
  o.Values[1] = 2.5;
  o.Slot_Type[1] = 36;
  o.Status = 0x0024;
  const int32_t n = Add_Object(o);
  Decoded_Mark m;
  m.Object = n;
  Store_Mark(m);
  EXPECT_EQ(Object_At(n).Slot_Type[2], 13);
  EXPECT_EQ(Object_At(n).Status, 0x0026);
  EXPECT_EQ(upper->Read(24), Value_Frame('A', 62, Float_Octets(2.5f), 0x8026, Frame_Time_Local, Local_Time_Octets));
  m.Mark = Validity_Mark::Restored;
  Store_Mark(m);
  EXPECT_EQ(Object_At(n).Status, 0x0024);
  EXPECT_EQ(upper->Read(24), Value_Frame('A', 62, Float_Octets(2.5f), 0x0024, Frame_Time_Local, Local_Time_Octets));
}

}  // namespace
}  // namespace conc