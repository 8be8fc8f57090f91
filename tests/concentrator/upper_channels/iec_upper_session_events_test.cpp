#include <gtest/gtest.h>

#include <cerrno>

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "upper_session_fixture.h"
#include "concentrator/image/image_services.h"
#include "concentrator/image/object_record.h"
#include "support/time_zone.h"

namespace conc {
namespace {

class UpperEvents : public UpperSessionTest {};

TEST_F(UpperEvents, TenChangesOfAMeasuredValueGoOutAsItsNewestValue) {
  const int32_t n = Add_Object(TObjectType::AI, 300, 1, 11);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  for (int i = 1; i <= 10; ++i) Store(n, i * 100, 11);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{11, 1, 3, 7, 0, 0x2C, 0x01, 0x00, 0xE8, 0x03, 0x00}));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
}

TEST_F(UpperEvents, ChangesOfDifferentTypesGoIntoSeparateAsdusAndTheMisfitStaysFirst) {
  const int32_t a = Add_Object(TObjectType::BI, 1);
  const int32_t b = Add_Object(TObjectType::BI_DBL, 2);
  const int32_t c = Add_Object(TObjectType::BI, 3);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  Store(a, 2, 1);
  Store(b, 1, 3);
  Store(c, 1, 1);
  // In ring order: the change after the misfit does not jump it. The
  // answer after the first still has data: ACD.
  EXPECT_EQ(Poll_Class_1(s), (Bytes{0x68, 0x0B, 0x0B, 0x68, 0x28, 0x05, 1, 1, 3, 7, 0, 1, 0, 0, 1, 0x3B, 0x16}));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{3, 1, 3, 7, 0, 2, 0, 0, 1}));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{1, 1, 3, 7, 0, 3, 0, 0, 0}));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
}

// What a control centre files from the spontaneous answers: object address
// and value in the order they came, until the channel has no more data.
struct Filed_Value {
  int32_t Ioa = 0;
  double Value = 0;
  friend bool operator==(const Filed_Value&, const Filed_Value&) = default;
};
void PrintTo(const Filed_Value& v, std::ostream* os) { *os << "{" << v.Ioa << ", " << v.Value << "}"; }

struct Store_Step {
  int Object = 0;  // 0.. into the case's objects
  double Value = 0;
};

struct Order_Case {
  const char* name;
  std::vector<std::pair<TObjectType, uint8_t>> objects;  // type and stored type id; IOA = 1 + position
  std::vector<Store_Step> stores;
  std::vector<Filed_Value> filed;
};

class UpperEventOrder : public UpperSessionTest, public ::testing::WithParamInterface<Order_Case> {
 protected:
  std::vector<Filed_Value> Poll_Until_No_Data(IecUpperSession& s) {
    std::vector<Filed_Value> out;
    for (Bytes a = Asdu_Of(Poll_Class_1(s)); !a.empty(); a = Asdu_Of(Poll_Class_1(s))) {
      const uint8_t type = a[0];
      const size_t element = type == 1 ? 1 : type == 11 ? 3 : 5;  // SIQ, SVA + QDS, BCR
      for (size_t at = 5; at + 3 + element <= a.size(); at += 3 + element) {
        Filed_Value v{a[at] | a[at + 1] << 8 | a[at + 2] << 16, 0};
        if (type == 1) v.Value = (a[at + 3] & 1) + 1;
        if (type == 11) v.Value = static_cast<int16_t>(a[at + 3] | a[at + 4] << 8);
        if (type == 15) v.Value = a[at + 3] | a[at + 4] << 8;
        out.push_back(v);
      }
    }
    return out;
  }
};

TEST_P(UpperEventOrder, EachEntrySendsTheValuesItQueuedInRingOrder) {
  const Order_Case& c = GetParam();
  std::vector<int32_t> n;
  for (size_t i = 0; i < c.objects.size(); ++i)
    n.push_back(Add_Object(c.objects[i].first, static_cast<int32_t>(i + 1), 1, c.objects[i].second));
  IecUpperSession s(1, Upper_Transport::Serial_101);
  for (const Store_Step& step : c.stores)
    Store(n[static_cast<size_t>(step.Object)], step.Value, c.objects[static_cast<size_t>(step.Object)].second);
  EXPECT_EQ(Poll_Until_No_Data(s), c.filed);
}

std::vector<Store_Step> Counts_Of_One_Object(int changes) {
  std::vector<Store_Step> out;
  for (int k = 1; k <= changes; ++k) out.push_back({0, static_cast<double>(k)});
  return out;
}
std::vector<Filed_Value> Filed_Counts(int from, int to) {
  std::vector<Filed_Value> out;
  for (int k = from; k <= to; ++k) out.push_back({1, static_cast<double>(k)});
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpperEventOrder,
    ::testing::Values(
        // The first changes of the later points and the second changes of
        // the earlier ones meet in one walk: none jumps another.
        Order_Case{"second_changes_after_every_first_one",
                   {{TObjectType::BI, 1}, {TObjectType::BI, 1}, {TObjectType::AI, 11}, {TObjectType::BI, 1}},
                   {{2, 100}, {0, 2}, {1, 2}, {3, 2}, {0, 1}, {1, 1}, {3, 1}},
                   {{3, 100}, {1, 2}, {2, 2}, {4, 2}, {1, 1}, {2, 1}, {4, 1}}},
        // A measured value is sent once, as its newest value, in the place
        // of the change that stored it.
        Order_Case{"a_measured_value_goes_where_its_newest_change_was_queued",
                   {{TObjectType::AI, 11}, {TObjectType::BI, 1}},
                   {{0, 10}, {1, 2}, {0, 20}},
                   {{2, 2}, {1, 20}}},
        // Twenty-five counts of one object while the channel reads none:
        // its value ring keeps the last nineteen, and all of them go.
        Order_Case{"a_burst_beyond_the_value_ring_sends_the_values_it_kept",
                   {{TObjectType::II, 15}},
                   Counts_Of_One_Object(25),
                   Filed_Counts(7, 25)}),
    [](const auto& info) { return info.param.name; });

TEST_F(UpperEvents, AnHourMarkerGoesOutAsAClockAsduOnce) {
  const int32_t n = Add_Object(TObjectType::BI, 1);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  clock_.Set_Local({2024, 3, 2, 5, 11, 0, 1, 0});
  Refresh_Local_Time();
  Store(n, 2, 1);  // the first change of the new hour queues a marker first
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{103, 1, 3, 7, 0, 0, 0, 0, 0xE8, 0x03, 0, 11, 5, 3, 24}));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{1, 1, 3, 7, 0, 1, 0, 0, 1}));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
}

struct VariantCase {
  const char* name;
  uint8_t prot_ver;
  uint8_t prot_sub;
  uint8_t stored_type;
  TTimeTag time;
  Bytes asdu;
  // The machine's time zone: two hours east of UTC without summer time,
  // unless a case names another.
  const char* zone = "XET-2";
};

class UpperEventVariants : public UpperSessionTest, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(UpperEventVariants, SendTheTypeAndTimeOfTheChannelVariant) {
  const VariantCase& c = GetParam();
  testing_support::ScopedTimeZone zone(c.zone);
  Upper_Channels[1].Prot_Ver = c.prot_ver;
  Upper_Channels[1].Prot_Sub = c.prot_sub;
  const int32_t n = Add_Object(TObjectType::BI, 10000);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  Store(n, 2, c.stored_type, 3, 0, c.time);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), c.asdu);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpperEventVariants,
    ::testing::Values(
        VariantCase{"plain_cp24", 0, 0, 2, {30500, 20, 10, 5, 3, 24, 0}, {2, 1, 3, 7, 0, 0x10, 0x27, 0, 1, 0x24, 0x77, 20}},
        // A UTC channel's short tag has the UTC minutes: in a zone of
        // half hours they are not the local ones.
        VariantCase{"utc_cp24_in_a_zone_of_half_hours", 10, 0, 2, {30500, 20, 10, 5, 3, 24, 0},
                    {2, 1, 3, 7, 0, 0x10, 0x27, 0, 1, 0x24, 0x77, 50}, "Asia/Kolkata"},
        VariantCase{"variant_6_sends_cp56_for_cp24", 6, 0, 2, {30500, 20, 10, 5, 3, 24, 0},
                    {30, 1, 3, 7, 0, 0x10, 0x27, 0, 1, 0x24, 0x77, 20, 10, 5, 3, 24}},
        VariantCase{"utc_across_a_month_end", 10, 0, 30, {30500, 30, 1, 1, 3, 24, 0},
                    {30, 1, 3, 7, 0, 0x10, 0x27, 0, 1, 0x24, 0x77, 30, 23, 29, 2, 24}},
        VariantCase{"utc_second_letter_k", 104, 107, 30, {30500, 30, 1, 1, 3, 24, 0},
                    {30, 1, 3, 7, 0, 0x10, 0x27, 0, 1, 0x24, 0x77, 30, 23, 29, 2, 24}},
        VariantCase{"invalid_time_marked", 0, 0, 30, {30500, 20, 10, 5, 3, 24, 1},
                    {30, 1, 3, 7, 0, 0x10, 0x27, 0, 1, 0x24, 0x77, 0x94, 10, 5, 3, 24}},
        // Local time goes with the station's summer-time bit; UTC with the
        // offset of the tag's own time, whenever it is sent.
        VariantCase{"local_summer_time_bit", 0, 0, 30, {30500, 20, 10, 5, 7, 24, 0, true},
                    {30, 1, 3, 7, 0, 0x10, 0x27, 0, 1, 0x24, 0x77, 20, 0x80 | 10, 5, 7, 24}, testing_support::Tallinn},
        VariantCase{"utc_of_a_summer_tag", 10, 0, 30, {30500, 30, 1, 15, 7, 24, 0, true},
                    {30, 1, 3, 7, 0, 0x10, 0x27, 0, 1, 0x24, 0x77, 30, 22, 14, 7, 24}, testing_support::Tallinn},
        VariantCase{"utc_of_a_winter_tag", 10, 0, 30, {30500, 30, 1, 15, 1, 24, 0},
                    {30, 1, 3, 7, 0, 0x10, 0x27, 0, 1, 0x24, 0x77, 30, 23, 14, 1, 24}, testing_support::Tallinn},
        VariantCase{"utc_of_the_repeated_hour", 10, 0, 30, {30500, 30, 3, 27, 10, 24, 0, true},
                    {30, 1, 3, 7, 0, 0x10, 0x27, 0, 1, 0x24, 0x77, 30, 0, 27, 10, 24}, testing_support::Tallinn},
        VariantCase{"utc_of_the_repeated_hour_again", 10, 0, 30, {30500, 30, 3, 27, 10, 24, 0},
                    {30, 1, 3, 7, 0, 0x10, 0x27, 0, 1, 0x24, 0x77, 30, 1, 27, 10, 24}, testing_support::Tallinn}),
    [](const auto& info) { return info.param.name; });

// The concentrator's own state (a status object) goes to a control centre
// of variant 128 as a restatement (cause 1, which that variant marks with
// quality bit 3), to any other as a change; a station's point goes as a
// change to both.
struct Own_State_Case {
  const char* name;
  uint8_t prot_ver;
  bool own_state;
  uint8_t cause;
  uint8_t siq;
};
void PrintTo(const Own_State_Case& c, std::ostream* os) { *os << c.name; }

class UpperOwnState : public UpperSessionTest, public ::testing::WithParamInterface<Own_State_Case> {};

TEST_P(UpperOwnState, GoesWithTheCauseItsStoreRowSays) {
  const Own_State_Case& c = GetParam();
  Upper_Channels[1].Prot_Ver = c.prot_ver;
  const int32_t n = Add_Object(TObjectType::BI, 500);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  if (c.own_state) {
    // A substituted single point: the concentrator says it, no station.
    Set_Status_Object(500, 1);
  } else {
    Store(n, 2, 1);
  }
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{1, 1, c.cause, 7, 0, 0xF4, 0x01, 0x00, c.siq}));
}

INSTANTIATE_TEST_SUITE_P(Table, UpperOwnState,
                         ::testing::Values(Own_State_Case{"plain", 0, true, 3, 0x21},
                                           Own_State_Case{"variant_128", 128, true, 1, 0x29},
                                           Own_State_Case{"variant_128_a_stations_point", 128, false, 3, 0x01}),
                         [](const auto& info) { return info.param.name; });

TEST_F(UpperEvents, InterrogationAnswersEveryObjectOnceGroupedAndEndsEvenPastForeignObjects) {
  const int32_t ai = Add_Object(TObjectType::AI, 100, 1, 9);
  Add_Object(TObjectType::AI, 900, 2, 9);  // another channel's object at the cursor
  const int32_t stale = Add_Object(TObjectType::AI, 101, 1, 9);
  const int32_t bi = Add_Object(TObjectType::BI, 200, 1, 1);
  Add_Object(TObjectType::BO_S_E, 300, 1, 45);  // takes no part
  const int32_t ii = Add_Object(TObjectType::II, 400, 1, 15);
  {
    auto lock = Lock_Image();
    Object_Record(ai).Values[1] = 0.5;
    Object_Record(stale).Valid = 0;
    Object_Record(bi).Values[1] = 2;
    Object_Record(ii).Values[1] = 7;
  }
  IecUpperSession s(1, Upper_Transport::Serial_101);
  EXPECT_EQ(Send(s, Asdu(100, 1, 6, {0, 0, 0, 20})), Ack_Frame(true));
  EXPECT_EQ(Send(s, Asdu(100, 1, 6, {0, 0, 0, 20})), Ack_Frame(true));  // one runs already
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{100, 1, 7, 7, 0, 0, 0, 0, 20}));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{100, 1, 0x47, 7, 0, 0, 0, 0, 20})) << "the second one, refused";
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)),
            (Bytes{9, 2, 20, 7, 0, 100, 0, 0, 0x00, 0x40, 0x00, 101, 0, 0, 0x00, 0x00, 0x40}));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{1, 1, 20, 7, 0, 200, 0, 0, 0x01}));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{15, 1, 20, 7, 0, 0x90, 0x01, 0, 7, 0, 0, 0, 0}));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{100, 1, 10, 7, 0, 0, 0, 0, 20}));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
  // A new interrogation is served again from the start.
  EXPECT_EQ(Send(s, Asdu(100, 1, 6, {0, 0, 0, 21})), Ack_Frame(true));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{100, 1, 7, 7, 0, 0, 0, 0, 21}));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s))[2], 21);
}

// A normalised value goes up by where it came from: a station's (IEC->IEC,
// IEC->SVX) with the raw 16 bits it sent, one of any other source (a Modbus
// register, a Sarvo analog) with full scale 1.0 at 32767, as control
// centres have always been sent it.
struct Nva_Source_Case {
  const char* name;
  TRoutingCode routing;
  double value;
  Bytes element;  // NVA and QDS
};
void PrintTo(const Nva_Source_Case& c, std::ostream* os) { *os << c.name; }

class NormalisedValueBySource : public UpperSessionTest, public ::testing::WithParamInterface<Nva_Source_Case> {};

TEST_P(NormalisedValueBySource, GoesUpOnItsSourcesScale) {
  const Nva_Source_Case& c = GetParam();
  const int32_t n = Add_Object(TObjectType::AI, 100, 1, 9);
  {
    auto lock = Lock_Image();
    Object_Record(n).Routing = c.routing;
  }
  IecUpperSession s(1, Upper_Transport::Serial_101);
  Store(n, c.value, 9);
  Bytes spontaneous{9, 1, 3, 7, 0, 100, 0, 0};
  spontaneous.insert(spontaneous.end(), c.element.begin(), c.element.end());
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), spontaneous);
  EXPECT_EQ(Send(s, Asdu(100, 1, 6, {0, 0, 0, 20})), Ack_Frame(true));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{100, 1, 7, 7, 0, 0, 0, 0, 20}));
  Bytes answered{9, 1, 20, 7, 0, 100, 0, 0};
  answered.insert(answered.end(), c.element.begin(), c.element.end());
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), answered);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NormalisedValueBySource,
    ::testing::Values(
        Nva_Source_Case{"station_0_625", TRoutingCode::Iec_To_Iec, 0.625, {0x00, 0x50, 0x00}},
        Nva_Source_Case{"station_to_sarvo_and_iec_0_59375", TRoutingCode::Iec_To_Svx, 0.59375, {0x00, 0x4C, 0x00}},
        Nva_Source_Case{"modbus_full_scale", TRoutingCode::Mod_To_Iec, 1.0, {0xFF, 0x7F, 0x00}},
        Nva_Source_Case{"modbus_0_625", TRoutingCode::Mod_To_Iec, 0.625, {0xFF, 0x4F, 0x00}},
        Nva_Source_Case{"sarvo_minus_full_scale", TRoutingCode::Svx_To_Iec, -1.0, {0x01, 0x80, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

// An interrogation over objects of which some have no element (a type id
// with no IEC element: a relay's own value code; or no type yet) answers
// every object that has one, in table order and grouped as ever, and only
// then ends. Each object whose type has no element is named
// once in the log, however often the control centre interrogates; one of
// no type yet is no fault, and waits for its first value without a word.
struct Gi_Object {
  TObjectType Type;
  uint8_t Value_Type;
  double Value;
};

struct Gi_Case {
  const char* name;
  std::vector<Gi_Object> objects;  // IOA and object id = 1 + position
  std::vector<Bytes> answers;      // between the confirmation and the termination
  std::vector<int32_t> logged;     // ids of the objects passed over
};
void PrintTo(const Gi_Case& c, std::ostream* os) { *os << c.name; }

class InterrogationPastObjectsWithoutElement : public UpperSessionTest,
                                               public ::testing::WithParamInterface<Gi_Case> {};

TEST_P(InterrogationPastObjectsWithoutElement, AnswersEveryObjectWithAnElementThenEnds) {
  const Gi_Case& c = GetParam();
  for (size_t i = 0; i < c.objects.size(); ++i) {
    const int32_t n = Add_Object(c.objects[i].Type, static_cast<int32_t>(i + 1), 1, c.objects[i].Value_Type);
    auto lock = Lock_Image();
    Object_Record(n).Values[1] = c.objects[i].Value;
    Object_Record(n).Slot_Type[1] = c.objects[i].Value_Type;
  }
  std::vector<std::string> logged;
  IecUpperSession s(1, Upper_Transport::Serial_101,
                    [&](std::string_view text, int32_t, int32_t) { logged.emplace_back(text); });
  for (uint8_t qoi : {20, 20}) {
    EXPECT_EQ(Send(s, Asdu(100, 1, 6, {0, 0, 0, qoi})), Ack_Frame(true));
    EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{100, 1, 7, 7, 0, 0, 0, 0, qoi}));
    for (const Bytes& answer : c.answers) EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), answer);
    EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{100, 1, 10, 7, 0, 0, 0, 0, qoi}));
    EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
    EXPECT_FALSE(s.Interrogation_Running());
  }
  std::vector<std::string> expected;
  for (int32_t id : c.logged)
    expected.push_back("Interrogation passes over object " + std::to_string(id) + ", whose value type " +
                       std::to_string(c.objects[static_cast<size_t>(id - 1)].Value_Type) +
                       " has no IEC element; upper channel 1");
  EXPECT_EQ(logged, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InterrogationPastObjectsWithoutElement,
    ::testing::Values(
        // Found by testers: the measurand after the coded analog was
        // never sent, the termination came in its place.
        Gi_Case{"coded_analog_between_points_before_a_measurand",
                {{TObjectType::BI, 1, 2}, {TObjectType::AI, 0x34, 3.5}, {TObjectType::BI, 1, 1},
                 {TObjectType::AI, 13, 1.5}},
                {{1, 2, 20, 7, 0, 1, 0, 0, 0x01, 3, 0, 0, 0x00}, {13, 1, 20, 7, 0, 4, 0, 0, 0, 0, 0xC0, 0x3F, 0}},
                {2}},
        Gi_Case{"object_without_element_first",
                {{TObjectType::AI, 0x2A, 3.5}, {TObjectType::BI, 1, 2}, {TObjectType::AI, 13, 1.5}},
                {{1, 1, 20, 7, 0, 2, 0, 0, 0x01}, {13, 1, 20, 7, 0, 3, 0, 0, 0, 0, 0xC0, 0x3F, 0}},
                {1}},
        Gi_Case{"objects_without_element_in_a_row_between_measurands",
                {{TObjectType::AI, 13, 1.5}, {TObjectType::AI, 0x16, 1}, {TObjectType::AI, 0, 0},
                 {TObjectType::AI, 13, 1.5}},
                {{13, 2, 20, 7, 0, 1, 0, 0, 0, 0, 0xC0, 0x3F, 0, 4, 0, 0, 0, 0, 0xC0, 0x3F, 0}},
                {2}},
        Gi_Case{"object_without_element_last", {{TObjectType::BI, 1, 2}, {TObjectType::AI, 0x34, 3.5}},
                {{1, 1, 20, 7, 0, 1, 0, 0, 0x01}}, {2}},
        Gi_Case{"only_objects_without_element", {{TObjectType::AI, 0x34, 3.5}, {TObjectType::AI, 0x2C, 1}},
                {}, {1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// Many objects without an element among many points: every point is
// answered, each answer closes at its usual size, and the termination
// comes after the last.
TEST_F(UpperEvents, AnInterrogationThroughManyObjectsWithoutElementAnswersEveryPoint) {
  std::set<int32_t> points;
  for (int32_t i = 1; i <= 240; ++i) {
    if (i % 3 == 0) {
      points.insert(i);
      Add_Object(TObjectType::BI, i, 1, 1);
    } else {
      Add_Object(TObjectType::AI, i, 1, 0x34);
    }
  }
  IecUpperSession s(1, Upper_Transport::Serial_101);
  EXPECT_EQ(Send(s, Asdu(100, 1, 6, {0, 0, 0, 20})), Ack_Frame(true));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s))[0], 100);
  std::set<int32_t> answered;
  int answers = 0;
  Bytes f = Poll_Class_1(s);
  for (; Asdu_Of(f).size() > 5 && Asdu_Of(f)[0] == 1 && answers < 240; f = Poll_Class_1(s)) {
    ++answers;
    // Closed once past the close position: one more object at most.
    EXPECT_LE(f.size(), Upper_Asdu_Close_Position + 3 + 1 + 2);
    const Bytes a = Asdu_Of(f);
    for (size_t at = 5; at + 4 <= a.size(); at += 4) EXPECT_TRUE(answered.insert(a[at] | a[at + 1] << 8).second);
  }
  EXPECT_EQ(Asdu_Of(f), (Bytes{100, 1, 10, 7, 0, 0, 0, 0, 20}));
  EXPECT_GT(answers, 1);
  EXPECT_EQ(answered, points);
  EXPECT_FALSE(s.Interrogation_Running());
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
}

// A binary change goes before the interrogation goes on, and so does what
// was queued before it, in ring order.
TEST_F(UpperEvents, ABinaryChangeGoesBeforeTheInterrogationButMeasuredValuesAloneWait) {
  const int32_t ai = Add_Object(TObjectType::AI, 100, 1, 9);
  const int32_t bi = Add_Object(TObjectType::BI, 200, 1, 1);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  EXPECT_EQ(Send(s, Asdu(100, 1, 6, {0, 0, 0, 20})), Ack_Frame(true));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s))[0], 100);
  Store(ai, 0.25, 9);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)).at(2), 20);  // interrogation data first
  Store(bi, 2, 1);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{9, 1, 3, 7, 0, 100, 0, 0, 0x00, 0x20, 0}));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{1, 1, 3, 7, 0, 200, 0, 0, 1}));
}

TEST_F(UpperEvents, ClockSynchronisationIsConfirmedWithTheReceivedTime) {
  Upper_Channels[1].Prot_Ver = 2;  // sets the PC clock
  IecUpperSession s(1, Upper_Transport::Serial_101);
  const Bytes cp56{0x10, 0x27, 5, 14, 3, 4, 24};
  Bytes body{0, 0, 0};
  body.insert(body.end(), cp56.begin(), cp56.end());
  EXPECT_EQ(Send(s, Asdu(103, 1, 6, body, 0xFFFF)), Ack_Frame(true));  // broadcast address
  Bytes confirm{103, 1, 7, 7, 0, 0, 0, 0};
  confirm.insert(confirm.end(), cp56.begin(), cp56.end());
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), confirm);
  ASSERT_TRUE(setter_.Last());
  EXPECT_EQ(*setter_.Last(), (platform::TSystemTime{2024, 4, 3, 3, 14, 5, 10, 0}));
}

// In the autumn's repeated hour the control centre's summer-time bit says
// which 03:30 it means: the clock is set to that one, not to the one the
// zone would guess.
TEST_F(UpperEvents, AClockSynchronisationInTheRepeatedHourKeepsItsSummerTime) {
  testing_support::ScopedTimeZone zone(testing_support::Tallinn);
  Upper_Channels[1].Prot_Ver = 2;  // sets the PC clock
  IecUpperSession s(1, Upper_Transport::Serial_101);
  for (const bool su : {true, false}) {
    const Bytes body{0, 0, 0, 0, 0, 30, static_cast<uint8_t>(3 | (su ? 0x80 : 0)), 27, 10, 24};
    EXPECT_EQ(Send(s, Asdu(103, 1, 6, body)), Ack_Frame(true));
    Poll_Class_1(s);  // the confirmation
    ASSERT_TRUE(setter_.Last());
    EXPECT_EQ(setter_.Last()->Summer_Time, su);
    // 00:30 or 01:30 UTC
    EXPECT_EQ(platform::Instant_To_Utc(platform::Local_To_Instant(*setter_.Last())).Hour, su ? 0 : 1);
  }
}

// After the clock is set, the Sarvo controllers that feed this channel and
// keep their clocks corrected are asked for a clock setting; others not.
// The objects name the channel by its number, which need not be its row,
// and their controller by its number, which need not be its Sarvo address.
struct SarvoClockCase {
  const char* name;
  uint8_t number;        // the channel's number (it sits in row 1)
  uint8_t other_number;  // the channel that controller 22's object names
};

class UpperSarvoClock : public UpperSessionTest, public ::testing::WithParamInterface<SarvoClockCase> {};

TEST_P(UpperSarvoClock, ASetClockAsksTheSarvoControllersOfTheChannelForAClockSetting) {
  Upper_Channels[1].Prot_Ver = 2;  // sets the PC clock
  Upper_Channels[1].Number = GetParam().number;
  TChannelRec& sarvo = Channels[3];
  sarvo.Protocol = TChannelProtocol::Sarvo;
  sarvo.In_Use = 1;
  sarvo.Controller_Count = 4;
  const struct {
    int16_t number;  // KONTR
    int32_t retr_addr;
    uint8_t time_sync;
  } controllers[] = {{0, 0, 0}, {21, 3, 1}, {25, 25, 0}, {22, 22, 1}, {23, 21, 1}};
  for (int k = 1; k <= 4; ++k) {
    sarvo.Controllers[k].In_Use = 1;
    sarvo.Controllers[k].Number = controllers[k].number;
    sarvo.Controllers[k].Retr_Addr = controllers[k].retr_addr;
    sarvo.Controllers[k].Time_Sync = controllers[k].time_sync;
  }
  const int32_t from_21 = Add_Object(TObjectType::BI, 300, GetParam().number);
  const int32_t from_25 = Add_Object(TObjectType::BI, 302, GetParam().number);
  const int32_t other_channel = Add_Object(TObjectType::BI, 301, GetParam().other_number);
  {
    auto lock = Lock_Image();
    const std::pair<int32_t, int16_t> sources[] = {{from_21, 21}, {from_25, 25}, {other_channel, 22}};
    for (const auto& [n, controller] : sources) {
      Object_Record(n).Routing = TRoutingCode::Svx_To_Iec;
      Object_Record(n).Source_Controller = controller;
    }
  }
  IecUpperSession s(1, Upper_Transport::Serial_101);
  const Bytes body{0, 0, 0, 0x10, 0x27, 5, 14, 3, 4, 24};
  EXPECT_EQ(Send(s, Asdu(103, 1, 6, body)), Ack_Frame(true));
  EXPECT_EQ(sarvo.Controllers[1].GI_Request.load(), 1);  // controller 21 at Sarvo address 3
  EXPECT_EQ(sarvo.Controllers[2].GI_Request.load(), 0);  // keeps no corrected clock
  EXPECT_EQ(sarvo.Controllers[3].GI_Request.load(), 0);  // feeds another channel
  EXPECT_EQ(sarvo.Controllers[4].GI_Request.load(), 0);  // its Sarvo address is 21, its number not
}

INSTANTIATE_TEST_SUITE_P(Table, UpperSarvoClock,
                         ::testing::Values(SarvoClockCase{"numbered_as_its_row", 1, 2},
                                           // The other channel's number is this channel's row.
                                           SarvoClockCase{"numbered_other_than_its_row", 7, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A UTC channel's synchronisation names an instant in UTC: the clock is set
// to that instant's local time, converted whole with the zone's rules at
// it. Found by testers: only the minutes and below were kept and put in
// the nearest local hour, so in a zone of half hours 06:10:02 UTC became
// 11:10:02 or 12:10:02 in Kolkata instead of 11:40:02.
struct UtcSyncCase {
  const char* name;
  platform::TSystemTime local;  // the clock when the request comes
  Bytes cp56;                   // the request's time, UTC
  platform::TSystemTime set;
  const char* zone = "UTC0";
  uint8_t prot_ver = 104;
  uint8_t prot_sub = 107;  // 'k': UTC, sets the clock
};

class UtcClockSync : public UpperSessionTest, public ::testing::WithParamInterface<UtcSyncCase> {};

TEST_P(UtcClockSync, SetsTheLocalTimeOfTheInstantItNames) {
  const UtcSyncCase& c = GetParam();
  testing_support::ScopedTimeZone zone(c.zone);
  Upper_Channels[1].Prot_Ver = c.prot_ver;
  Upper_Channels[1].Prot_Sub = c.prot_sub;
  clock_.Set_Local(c.local);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  Bytes body{0, 0, 0};
  body.insert(body.end(), c.cp56.begin(), c.cp56.end());
  EXPECT_EQ(Send(s, Asdu(103, 1, 6, body)), Ack_Frame(true));
  ASSERT_TRUE(setter_.Last());
  EXPECT_EQ(*setter_.Last(), c.set);
  Bytes confirm{103, 1, 7, 7, 0, 0, 0, 0};
  confirm.insert(confirm.end(), c.cp56.begin(), c.cp56.end());
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), confirm);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UtcClockSync,
    ::testing::Values(
        UtcSyncCase{"same_hour", {2024, 3, 2, 5, 10, 20, 30, 0}, {0xDC, 0x05, 21, 10, 5, 3, 24},
                    {2024, 3, 2, 5, 10, 21, 1, 500}},
        UtcSyncCase{"just_after_the_full_hour", {2024, 3, 2, 5, 10, 59, 59, 500}, {0xC8, 0x00, 0, 11, 5, 3, 24},
                    {2024, 3, 2, 5, 11, 0, 0, 200}},
        UtcSyncCase{"just_before_midnight", {2024, 3, 2, 5, 0, 0, 0, 300}, {0x98, 0xE9, 59, 23, 4, 3, 24},
                    {2024, 3, 1, 4, 23, 59, 59, 800}},
        // 01:00 UTC on 27 October is the repeated 03:00, the second pass.
        UtcSyncCase{"into_the_repeated_autumn_hour", {2024, 10, 0, 27, 3, 59, 59, 500, true},
                    {0xC8, 0x00, 0, 1, 27, 10, 24}, {2024, 10, 0, 27, 3, 0, 0, 200, false}, testing_support::Tallinn},
        UtcSyncCase{"over_the_spring_gap", {2024, 3, 0, 31, 2, 59, 59, 500}, {0xC8, 0x00, 0, 1, 31, 3, 24},
                    {2024, 3, 0, 31, 4, 0, 0, 200, true}, testing_support::Tallinn},
        UtcSyncCase{"kolkata", {2024, 3, 3, 6, 11, 40, 0, 0}, {0xD0, 0x07, 10, 6, 6, 3, 24},
                    {2024, 3, 3, 6, 11, 40, 2, 0}, "Asia/Kolkata"},
        UtcSyncCase{"kolkata_over_midnight", {2024, 3, 3, 6, 0, 14, 0, 0}, {0x00, 0x00, 45, 18, 5, 3, 24},
                    {2024, 3, 3, 6, 0, 15, 0, 0}, "Asia/Kolkata", 11, 0},
        // Lord Howe: 10:30 ahead of UTC in winter, 11:00 in its summer.
        UtcSyncCase{"lord_howe_in_winter", {2024, 7, 1, 1, 16, 40, 0, 0}, {0xD0, 0x07, 10, 6, 1, 7, 24},
                    {2024, 7, 1, 1, 16, 40, 2, 0}, "Australia/Lord_Howe"},
        UtcSyncCase{"lord_howe_in_summer", {2024, 1, 1, 15, 17, 10, 0, 0, true}, {0xD0, 0x07, 10, 6, 15, 1, 24},
                    {2024, 1, 1, 15, 17, 10, 2, 0, true}, "Australia/Lord_Howe", 13, 0}),
    [](const auto& info) { return info.param.name; });

// A synchronisation the system refuses to carry out (the service without
// the right to set the clock) is confirmed negatively, with the log line
// that says why. Found by testers: it was confirmed positively, and only
// the log said "clock not set".
TEST_F(UpperEvents, AClockTheSystemRefusesToSetIsConfirmedNegatively) {
  platform::SystemClockSetter refusing([](const timespec&) { return EPERM; });
  platform::Install_Clock_Setter(&refusing);
  Upper_Channels[1].Prot_Ver = 2;  // sets the PC clock
  std::vector<std::string> log;
  const IecUpperSession::Log_Function keep = [&log](std::string_view text, int32_t, int32_t) {
    log.emplace_back(text);
  };
  const Bytes cp56{0x10, 0x27, 5, 14, 3, 4, 24};
  Bytes body{0, 0, 0};
  body.insert(body.end(), cp56.begin(), cp56.end());
  Bytes negative{103, 1, 0x47, 7, 0, 0, 0, 0};
  negative.insert(negative.end(), cp56.begin(), cp56.end());

  IecUpperSession serial(1, Upper_Transport::Serial_101, keep);
  EXPECT_EQ(Send(serial, Asdu(103, 1, 6, body)), Ack_Frame(true));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(serial)), negative);
  EXPECT_EQ(log, (std::vector<std::string>{"IEC UP clock not set (Operation not permitted); upper channel 1"}));

  // On 104 the negative confirmation is the request's answer, its cause of
  // two octets.
  IecUpperSession tcp(1, Upper_Transport::Tcp_104, keep);
  Bytes request{103, 1, 6, 0, 7, 0};
  request.insert(request.end(), body.begin(), body.end());
  ASSERT_TRUE(tcp.Handle_Asdu(request));
  Bytes tcp_negative{103, 1, 0x47, 0, 7, 0, 0, 0, 0};
  tcp_negative.insert(tcp_negative.end(), cp56.begin(), cp56.end());
  const auto answer = tcp.Asdu();
  EXPECT_EQ(Bytes(answer.begin(), answer.end()), tcp_negative);

  // Set again, the next one is confirmed positively.
  platform::Install_Clock_Setter(&setter_);
  EXPECT_EQ(Send(serial, Asdu(103, 1, 6, body)), Ack_Frame(true));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(serial)).at(2), 7);
}

struct BadClockCase {
  const char* name;
  Bytes cp56;
  const char* zone = "UTC0";
};

class BadClockSync : public UpperSessionTest, public ::testing::WithParamInterface<BadClockCase> {};

TEST_P(BadClockSync, IsRefusedAndLeavesTheClockAlone) {
  testing_support::ScopedTimeZone zone(GetParam().zone);
  Upper_Channels[1].Prot_Ver = 2;
  IecUpperSession s(1, Upper_Transport::Serial_101);
  Bytes body{0, 0, 0};
  body.insert(body.end(), GetParam().cp56.begin(), GetParam().cp56.end());
  EXPECT_EQ(Send(s, Asdu(103, 1, 6, body)), Ack_Frame(true));
  EXPECT_EQ(setter_.Count(), 0);
  Bytes negative{103, 1, 0x47, 7, 0};
  negative.insert(negative.end(), body.begin(), body.end());
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), negative);
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
}

INSTANTIATE_TEST_SUITE_P(Table, BadClockSync,
                         ::testing::Values(BadClockCase{"minute_60", {0, 0, 60, 1, 1, 1, 24}},
                                           BadClockCase{"hour_24", {0, 0, 1, 24, 1, 1, 24}},
                                           BadClockCase{"day_0", {0, 0, 1, 1, 0, 1, 24}},
                                           BadClockCase{"month_0", {0, 0, 1, 1, 1, 0, 24}},
                                           BadClockCase{"month_13", {0, 0, 1, 1, 1, 13, 24}},
                                           BadClockCase{"seconds_60", {0x60, 0xEA, 1, 1, 1, 1, 24}},
                                           // Found by testers: confirmed, and a PC clock set to 2 March.
                                           BadClockCase{"31_february", {0, 0, 1, 1, 31, 2, 24}},
                                           BadClockCase{"29_february_of_a_common_year", {0, 0, 1, 1, 29, 2, 25}},
                                           BadClockCase{"in_the_spring_gap", {0, 0, 30, 3, 31, 3, 24},
                                                        testing_support::Tallinn}),
                         [](const auto& info) { return info.param.name; });

TEST_F(UpperEvents, WhileStandbyTheReaderKeepsPaceSoNothingOldIsReplayed) {
  const int32_t n = Add_Object(TObjectType::AI, 100, 1, 11);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  clock_.Set_Local({2024, 3, 2, 5, 11, 0, 0, 0});
  Refresh_Local_Time();
  for (int i = 0; i < 30; ++i) Store(n, i, 11);  // with an hour marker first
  s.Keep_Pace_Without_Sending();
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
  Store(n, 99, 11);  // after becoming Active: only the new change
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{11, 1, 3, 7, 0, 100, 0, 0, 99, 0, 0}));
}

// Channels 1 and 2 form a redundant group read through 1. After an
// overrun, member 1 sends one answer of the present values and stops
// sending; member 2 sends the rest, in the order the objects lost their
// changes: the one the first answer passed over (another type), then
// those it did not come to, then one the writer listed meanwhile.
class UpperGroupResend : public UpperSessionTest {
 protected:
  void SetUp() override {
    UpperSessionTest::SetUp();
    Open_Iec_Channel(2);
    Upper_Channels[1].Partner = 1;
    Upper_Channels[2].Partner = 1;
  }
  // The object addresses of a spontaneous answer (single points and
  // floats only).
  static std::vector<int32_t> Addresses_Of(const Bytes& a) {
    std::vector<int32_t> out;
    if (a.size() < 5) return out;
    const size_t element = a[0] == 1 ? 1 : 5;
    for (size_t at = 5; at + 3 + element <= a.size(); at += 3 + element)
      out.push_back(a[at] | a[at + 1] << 8 | a[at + 2] << 16);
    return out;
  }
  std::vector<int32_t> Poll_Until_No_Data(IecUpperSession& s) {
    std::vector<int32_t> out;
    for (Bytes a = Asdu_Of(Poll_Class_1(s)); !a.empty(); a = Asdu_Of(Poll_Class_1(s))) {
      const auto ioas = Addresses_Of(a);
      out.insert(out.end(), ioas.begin(), ioas.end());
    }
    return out;
  }
};

TEST_F(UpperGroupResend, WhatAMemberLeftGoesFirstOnTheMemberThatSendsNext) {
  std::vector<int32_t> lost;  // the order they lose their changes in
  lost.push_back(Add_Object(TObjectType::BI, 1, 1, 1));
  lost.push_back(Add_Object(TObjectType::AI, 2, 1, 13));
  for (int i = 3; i <= 100; ++i) lost.push_back(Add_Object(TObjectType::BI, i, 1, 1));
  const int32_t filler_a = Add_Object(TObjectType::AI, 500, 1, 13);
  const int32_t filler_b = Add_Object(TObjectType::AI, 501, 1, 13);
  const int32_t later = Add_Object(TObjectType::BI, 600, 1, 1);
  IecUpperSession first(1, Upper_Transport::Serial_101);
  IecUpperSession second(2, Upper_Transport::Serial_101);
  // Measured values behind them take every entry of theirs.
  for (int32_t n : lost) Store(n, Object_At(n).Value_Type == 13 ? 1.5 : 2, Object_At(n).Value_Type);
  for (int i = 0; i < Object_Event_Ring_Size; ++i) Store(i % 2 == 0 ? filler_a : filler_b, i, 13);
  ASSERT_EQ(Addresses_Of(Asdu_Of(Poll_Class_1(first))), (std::vector<int32_t>{500, 501}));
  const std::vector<int32_t> sent = Addresses_Of(Asdu_Of(Poll_Class_1(first)));
  ASSERT_GT(sent.size(), 2u);
  ASSERT_LT(sent.size(), lost.size() - 1);
  ASSERT_EQ(sent.front(), 1);
  {
    // Meanwhile the writer took a change of another object from the
    // group and listed it.
    auto lock = Lock_Image();
    TObjectRec& o = Object_Record(later);
    o.Values[o.Slot] = 2;
    o.Slot_Type[o.Slot] = 1;
    o.Upper_Lost[1] = Lost_Change | Lost_Listed | 3;
    Upper_Lost_Objects[1].push_back(later);
  }
  first.Hand_Back_Lost();
  std::vector<int32_t> rest{2};
  for (int32_t ioa = static_cast<int32_t>(sent.size()) + 2; ioa <= 100; ++ioa) rest.push_back(ioa);
  rest.push_back(600);
  EXPECT_EQ(Poll_Until_No_Data(second), rest);
}

// A Standby member keeping pace clears the group's marks and list: what a
// member that stopped sending hands back after it is no longer owed.
TEST_F(UpperGroupResend, NothingComesBackThatAStandbyMemberCleared) {
  std::vector<int32_t> lost;
  for (int i = 1; i <= 100; ++i) lost.push_back(Add_Object(TObjectType::BI, i, 1, 1));
  const int32_t filler_a = Add_Object(TObjectType::AI, 500, 1, 13);
  const int32_t filler_b = Add_Object(TObjectType::AI, 501, 1, 13);
  IecUpperSession first(1, Upper_Transport::Serial_101);
  IecUpperSession second(2, Upper_Transport::Serial_101);
  for (int32_t n : lost) Store(n, 2, 1);
  for (int i = 0; i < Object_Event_Ring_Size; ++i) Store(i % 2 == 0 ? filler_a : filler_b, i, 13);
  ASSERT_EQ(Addresses_Of(Asdu_Of(Poll_Class_1(first))), (std::vector<int32_t>{500, 501}));
  ASSERT_FALSE(Asdu_Of(Poll_Class_1(first)).empty());
  second.Keep_Pace_Without_Sending();
  first.Hand_Back_Lost();
  auto lock = Lock_Image();
  EXPECT_TRUE(Upper_Lost_Objects[1].empty());
}

TEST_F(UpperEvents, NoDataWhileOpcStoresAChange) {
  const int32_t n = Add_Object(TObjectType::BI, 1);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  Store(n, 2, 1);
  Opc_Update_Busy = 1;
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
  Opc_Update_Busy = 0;
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s))[0], 1);
}

// On 104 the answers to a request go back to the originator address that
// asked, as a command's do: the interrogation's confirmation, its objects
// and its termination, and the clock synchronisation's confirmation.
TEST_F(UpperEvents, OnIec104TheInterrogationAndClockAnswersGoToTheirOriginator) {
  Add_Object(TObjectType::BI, 100, 1, 1);
  IecUpperSession s(1, Upper_Transport::Tcp_104);
  ASSERT_TRUE(s.Handle_Asdu(Bytes{100, 1, 6, 5, 7, 0, 0, 0, 0, 20}));
  auto answer = s.Asdu();
  ASSERT_GE(answer.size(), 4u);
  EXPECT_EQ(answer[2], 7);
  EXPECT_EQ(answer[3], 5) << "the interrogation's confirmation";
  s.Clear_Answer();
  ASSERT_TRUE(s.Build_Event_Response());
  answer = s.Asdu();
  ASSERT_GE(answer.size(), 4u);
  EXPECT_EQ(answer[2], 20);
  EXPECT_EQ(answer[3], 5) << "the interrogation's objects";
  s.Clear_Answer();
  ASSERT_TRUE(s.Build_Event_Response());
  answer = s.Asdu();
  ASSERT_GE(answer.size(), 4u);
  EXPECT_EQ(answer[2], 10);
  EXPECT_EQ(answer[3], 5) << "the interrogation's termination";

  IecUpperSession t(1, Upper_Transport::Tcp_104);
  ASSERT_TRUE(t.Handle_Asdu(Bytes{103, 1, 6, 5, 7, 0, 0, 0, 0, 0x10, 0x27, 5, 14, 3, 4, 24}));
  answer = t.Asdu();
  ASSERT_GE(answer.size(), 4u);
  EXPECT_EQ(answer[2], 7);
  EXPECT_EQ(answer[3], 5) << "the clock synchronisation's confirmation";
}

}  // namespace
}  // namespace conc
