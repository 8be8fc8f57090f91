#include "concentrator/image/object_record.h"
#include "concentrator/image/value_store.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/image/server_value_frame.h"
#include "concentrator/image/store_policy.h"
#include "upper_server_fixture.h"

namespace conc {
namespace {

using R = TRoutingCode;
using T = TObjectType;

// A decoded value, and the policy and band its object has for it.
struct Policed_Value {
  Decoded_Value Value;
  Store_Policy Policy;
  double Band_Width = 0;
};

// The policies the cases give their objects, in place of the protocols'
// rules, for as long as it lives.
class Given_Policies final : public Store_Policy_Source {
 public:
  Given_Policies() { Install_Store_Policy_Source(this); }
  ~Given_Policies() override { Install_Store_Policy_Source(nullptr); }
  Given_Policies(const Given_Policies&) = delete;
  Given_Policies& operator=(const Given_Policies&) = delete;

  Store_Policy Policy(int32_t n, const TObjectRec& o, Element_Kind element) const override {
    const Policed_Value* r = Given(n, element);
    return r != nullptr ? r->Policy : Policy_Of(o, element);
  }
  double Band(int32_t n, const TObjectRec& o, Element_Kind element, uint8_t cause, double value) const override {
    const Policed_Value* r = Given(n, element);
    return r != nullptr ? r->Band_Width : Band_Width(o, element, cause, value);
  }
  // The record's value for object n, whose policy and band for its kind of
  // element are now the record's.
  Decoded_Value For_Object(int32_t n, const Policed_Value& r) {
    given_.emplace_back(n, r);
    Decoded_Value v = r.Value;
    v.Object = n;
    return v;
  }

 private:
  const Policed_Value* Given(int32_t n, Element_Kind element) const {
    for (const auto& [object, r] : given_)
      if (object == n && r.Value.Element == element) return &r;
    return nullptr;
  }
  std::vector<std::pair<int32_t, Policed_Value>> given_;
};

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
  Policed_Value Record;
  // What the store did.
  Store_Result Result;
  bool Advanced;      // the value took the next slot
  double Slot_Value;  // the current slot's value after the store
  bool Queued;        // an entry of the object went into the event ring
  // The frame the upper server read; letter 0: none.
  char Letter;
  float Frame_Value;
  uint16_t Status;
};

Policed_Value Analog(double value, Band_Rule band = Band_Rule::Every_Value, double width = 0) {
  Policed_Value r;
  r.Value.Element = Element_Kind::Iec_Float;
  r.Value.Value = value;
  r.Value.Type = 13;
  r.Policy.Kind = Value_Kind::Analog;
  r.Policy.Band = band;
  r.Band_Width = width;
  r.Policy.Status_From = Status_Rule::Limits;
  return r;
}

Policed_Value Point(double value, Band_Rule band, uint16_t quality = 0) {
  Policed_Value r;
  r.Value.Element = Element_Kind::Iec_Point;
  r.Value.Value = value;
  r.Value.Quality = quality;
  r.Value.Type = 1;
  r.Policy.Kind = Value_Kind::Point;
  r.Policy.Band = band;
  r.Policy.Status_From = Status_Rule::Change;
  return r;
}

template <class F>
Policed_Value With(Policed_Value r, F change) {
  change(r);
  return r;
}

const Store_Case Store_Cases[] = {
    {"every_value_first_value", false, 0, 0, 0, 0, Analog(5), Store_Result::First_Value, true, 5, true, 'A', 5, 0x0001},
    {"outside_band_inside_with_the_same_quality", true, 10, 0, 0, 0, Analog(10.5, Band_Rule::Outside_Band, 1),
     Store_Result::Not_New, false, 10, false, 0, 0, 0},
    {"outside_band_inside_with_a_new_quality", true, 10, 0, 0, 0,
     With(Analog(10.5, Band_Rule::Outside_Band, 1), [](Policed_Value& r) { r.Value.Quality = Quality_Not_Topical; }),
     Store_Result::Stored, true, 10.5, true, 'A', 10.5, 0x8000},
    {"beyond_band_at_the_band", true, 10, 0, 0, 0, Analog(11, Band_Rule::Beyond_Band, 1), Store_Result::Not_New,
     false, 10, false, 0, 0, 0},
    {"beyond_band_past_the_band", true, 10, 0, 0, 0, Analog(11.5, Band_Rule::Beyond_Band, 1), Store_Result::Stored,
     true, 11.5, true, 'A', 11.5, 0x0001},
    {"reaches_band_at_the_band", true, 10, 0, 0, 0, Analog(11, Band_Rule::Reaches_Band, 1), Store_Result::Stored, true,
     11, true, 'A', 11, 0x0001},
    {"reaches_band_below_the_band", true, 10, 0, 0, 0, Analog(10.75, Band_Rule::Reaches_Band, 1),
     Store_Result::Not_New, false, 10, false, 0, 0, 0},
    {"reaches_band_or_moves_without_a_band_the_same", true, 10, 0, 0, 0,
     Analog(10, Band_Rule::Reaches_Band_Or_Moves, 0), Store_Result::Not_New, false, 10, false, 0, 0, 0},
    {"reaches_band_or_moves_without_a_band_moved", true, 10, 0, 0, 0, Analog(10.25, Band_Rule::Reaches_Band_Or_Moves, 0),
     Store_Result::Stored, true, 10.25, true, 'A', 10.25, 0x0001},
    {"value_differs_the_same", true, 2, 0, 0, 0, Point(2, Band_Rule::Value_Differs), Store_Result::Not_New, false, 2,
     false, 0, 0, 0},
    // A change of quality is a change whatever the band: a device that
    // answers again with the value it had before its failure mark.
    {"value_differs_a_change_of_quality", true, 2, Quality_Not_Topical, 0, 0, Point(2, Band_Rule::Value_Differs),
     Store_Result::Stored, true, 2, true, 'D', 2, 0x0001},
    {"reaches_band_a_change_of_quality", true, 10, Quality_Not_Topical, 0, 0, Analog(10, Band_Rule::Reaches_Band, 1),
     Store_Result::Stored, true, 10, true, 'A', 10, 0x0001},
    {"outside_band_without_a_band_a_repeat", true, 10, 0, 0, 0, Analog(10, Band_Rule::Outside_Band, 0),
     Store_Result::Not_New, false, 10, false, 0, 0, 0},
    {"outside_band_without_a_band_a_move", true, 10, 0, 0, 0, Analog(10.25, Band_Rule::Outside_Band, 0),
     Store_Result::Stored, true, 10.25, true, 'A', 10.25, 0x0001},
    {"value_differs_changed", true, 2, 0, 0, 0, Point(1, Band_Rule::Value_Differs), Store_Result::Stored, true, 1, true,
     'D', 1, 0x0001},
    {"value_or_quality_differs_by_quality", true, 2, 0, 0, 0,
     Point(2, Band_Rule::Value_Or_Quality_Differs, Quality_Invalid), Store_Result::Stored, true, 2, true, 'D', 2,
     0x0200},
    {"first_value_kept_as_read_takes_a_queued_slot", false, 0, 0, 0, 0,
     With(Point(2, Band_Rule::Value_Differs), [](Policed_Value& r) { r.Policy.Slot = Slot_Rule::First_As_Read; }),
     Store_Result::First_Value, true, 2, true, 'D', 2, 0x0000},
    {"current_slot_first_value_takes_a_queued_slot", false, 0, 0, 0, 0,
     With(Analog(10.5, Band_Rule::Reaches_Band, 1), [](Policed_Value& r) { r.Policy.Slot = Slot_Rule::Current; }),
     Store_Result::First_Value, true, 10.5, true, 'A', 10.5, 0x0000},
    {"current_slot_a_new_value_takes_a_queued_slot", true, 10, 0, 0, 0,
     With(Analog(11, Band_Rule::Reaches_Band, 1), [](Policed_Value& r) { r.Policy.Slot = Slot_Rule::Current; }),
     Store_Result::Stored, true, 11, true, 'A', 11, 0x0001},
    {"a_change_below_the_zero_threshold_kept_as_zero", true, 10, 0, 0.1f, 0,
     With(Analog(0.05, Band_Rule::Beyond_Band, 1), [](Policed_Value& r) { r.Policy.Slot_Keeps_Zero = true; }),
     Store_Result::Stored, true, 0, true, 'A', 0, 0x0011},
    {"above_the_high_alarm_limit", false, 0, 0, 0, 50, Analog(60), Store_Result::First_Value, true, 60, true, 'A', 60,
     0x0025},
    {"the_limits_see_the_value_before_the_zero_threshold", false, 0, 0, 0.1f, 0.02f, Analog(0.05),
     Store_Result::First_Value, true, 0.05, true, 'A', 0, 0x0035},
    {"current_slot_below_the_band_rewritten_not_reported", true, 10, 0, 0, 0,
     With(Analog(10.5, Band_Rule::Reaches_Band, 1), [](Policed_Value& r) { r.Policy.Slot = Slot_Rule::Current; }),
     Store_Result::Not_New, false, 10.5, false, 0, 0, 0},
};

class ValueStoreTable : public UpperServerImageTest, public ::testing::WithParamInterface<Store_Case> {
 protected:
  Given_Policies policies;
};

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

  const Decoded_Value v = policies.For_Object(n, c.Record);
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
  EXPECT_EQ(after.Status, c.Status);
}

INSTANTIATE_TEST_SUITE_P(BandRules, ValueStoreTable, ::testing::ValuesIn(Store_Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

class ValueStore : public UpperServerImageTest {
 protected:
  Given_Policies policies;
};

// A batch is stored in its order: the ring names the objects as the values
// came, and the frames go up in the same order.
TEST_F(ValueStore, ABatchKeepsItsOrderInTheRingAndOnTheServerLink) {
  Connect_Upper_Server();
  Add_Iec_Channel(1);
  const int32_t a = Add_Object(Object(21, T::AI, R::Iec_To_Iec, 1));
  const int32_t b = Add_Object(Object(22, T::AI, R::Iec_To_Iec, 1));
  const int32_t ring_before = Object_Event_Write_Index;
  std::vector<Decoded_Value> batch{policies.For_Object(a, Analog(1)), policies.For_Object(b, Analog(2)),
                                   policies.For_Object(a, Analog(3))};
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
  Decoded_Value spontaneous = policies.For_Object(n, Point(2, Band_Rule::Every_Value));
  spontaneous.Interrogation = Interrogation_Role::Spontaneous_During;
  Decoded_Value answer_on = spontaneous;
  answer_on.Interrogation = Interrogation_Role::Answer;
  Decoded_Value answer_off = answer_on;
  answer_off.Value = 1;
  answer_off.Only_After_Stored = true;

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
  Image_Value_Store().Store(policies.For_Object(
      n, With(Point(2, Band_Rule::Value_Differs), [](Policed_Value& r) { r.Policy.Slot = Slot_Rule::First_As_Read; })));
  ASSERT_EQ(Object_Event_Write_Index, ring_before + 1);
  EXPECT_EQ(Object_Event_Ring[static_cast<size_t>(Object_Event_Write_Index)], n);
  EXPECT_EQ(Object_Event_Values[static_cast<size_t>(Object_Event_Write_Index)].Last, Object_At(n).Value_Number);
}

// A value of an object routed to the Sarvo side sets its Sarvo point and
// never enters the IEC event ring.
TEST_F(ValueStore, ASarvoRoutedValueGoesToItsPointNotToTheRing) {
  Add_Iec_Channel(1);
  TObjectRec o = Object(41, T::BI, R::Iec_To_Svx, 1);
  o.Upper_Address = 5;
  const int32_t n = Add_Object(o);
  const int32_t ring_before = Object_Event_Write_Index;
  Decoded_Value v = policies.For_Object(
      n, With(Point(1, Band_Rule::Every_Value), [](Policed_Value& r) { r.Policy.Sarvo = Sarvo_Output::Status_Point; }));
  Image_Value_Store().Store(v);
  EXPECT_TRUE(Sarvo_Point(1, 5));
  EXPECT_EQ(Object_Event_Write_Index, ring_before);

  v.Value = 2;
  Image_Value_Store().Store(v);
  EXPECT_FALSE(Sarvo_Point(1, 5));
}

struct Changed_Value_Case {
  const char* Name;
  bool Queue;  // the object goes to the IEC side; else to the Sarvo side
  bool With_Time;
  bool Count_Change;
};

class StoreChangedValue : public ImageTest, public testing::WithParamInterface<Changed_Value_Case> {
 protected:
  Given_Policies policies;
};

// A change takes the next slot whole (value, quality, cause, type and the
// device's time, else the local time), counts unless told not to, marks the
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
  Policed_Value r;
  r.Value.Element = Element_Kind::Opc_Value;
  r.Value.Value = 12.5;
  r.Value.Type = 13;
  r.Value.Cause = 11;
  r.Value.Quality = 0x80;
  if (c.With_Time) r.Value.Time = time;
  r.Policy.Kind = Value_Kind::Number;
  if (!c.Count_Change) r.Policy.Count = Count_Rule::Never;
  Image_Value_Store().Store(policies.For_Object(n, r));

  const TObjectRec& o = Object_At(n);
  EXPECT_EQ(o.Slot, 5);
  EXPECT_EQ(o.Values[5], 12.5);
  EXPECT_EQ(o.Slot_Quality[5], 0x80);
  EXPECT_EQ(o.Slot_Cause[5], 11);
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
                         testing::Values(Changed_Value_Case{"queued_with_time", true, true, true},
                                         Changed_Value_Case{"not_queued", false, false, true},
                                         Changed_Value_Case{"not_counted", true, false, false}),
                         [](const testing::TestParamInfo<Changed_Value_Case>& i) { return std::string(i.param.Name); });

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
};

void PrintTo(const Mark_Case& c, std::ostream* os) { *os << c.Name; }

const Mark_Case Mark_Cases[] = {
    {"failed_point_not_topical", true, 1, 0, {Validity_Mark::Failed}, false, 1, Quality_Not_Topical},
    {"failed_counter_invalid_not_adjusted", true, 15, 0x05, {Validity_Mark::Failed}, false, 1,
     Quality_Invalid | 0x05},
    {"failed_twice_marked_once", true, 13, 0, {Validity_Mark::Failed, Validity_Mark::Failed}, false, 1,
     Quality_Not_Topical},
    {"failed_and_restored", true, 13, 0, {Validity_Mark::Failed, Validity_Mark::Restored}, false, 2, 0},
    {"restore_keeps_the_devices_own_not_topical", true, 13, Quality_Not_Topical,
     {Validity_Mark::Failed, Validity_Mark::Restored}, false, 0, Quality_Not_Topical},
    {"restore_after_a_value_says_nothing_more", true, 13, 0, {Validity_Mark::Failed, Validity_Mark::Restored}, true,
     1, 0},
    {"restore_without_a_failure", true, 13, 0, {Validity_Mark::Restored}, false, 0, 0},
    {"failed_without_a_value_yet_in_place", false, 13, 0, {Validity_Mark::Failed}, false, 0, Quality_Not_Topical},
};

class ValueStoreMarks : public UpperServerImageTest, public ::testing::WithParamInterface<Mark_Case> {
 protected:
  Given_Policies policies;
};

TEST_P(ValueStoreMarks, AChangeOfQualityTakesANewQueuedSlot) {
  const Mark_Case& c = GetParam();
  Add_Iec_Channel(1);
  TObjectRec o = Object(61, T::AI, R::Dnp_To_Iec, 1);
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
      Image_Value_Store().Store(policies.For_Object(n, Analog(8)));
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