// The IEC master's decoders keep only their protocol: what an ASDU says
// arrives at the thread's value sink as records, one batch per ASDU, each
// naming the kind of element that selects its object's store policy; the
// image is not touched by the decoder itself.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "concentrator/codecs/iec/iec_elements.h"
#include "concentrator/codecs/iec/iec_types.h"
#include "concentrator/iec_master/monitor_handlers.h"
#include "iec_unit_fixture.h"
#include "support/recording_value_sink.h"

namespace conc {
namespace {

using namespace iec_type;

class IecDecodedValues : public IecUnitTest {
 protected:
  void SetUp() override {
    IecUnitTest::SetUp();
    Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = &marks;
    s.Values = &recorded;
    s.Wait_Scale = 0.0;
    thread = std::make_unique<comm_IEC_acq>(1, 0, s);
    thread->Init_Channel(true);
    thread->Current_Controller = 1;
    state.Reset();
  }
  testing_support::Recording_Value_Sink recorded;
};

struct Element_Case {
  const char* Name;
  TObjectType Object_Type;
  uint8_t Type;
  uint8_t Cause;
  std::vector<uint8_t> Body;  // after the two-octet address
  // The record expected.
  Value_Kind Kind;
  double Value;
  uint8_t Slot_Type;
  Band_Rule Band;
  bool Answers_Interrogation;
  Status_Rule Status_From;
};

class IecElementRecords : public IecDecodedValues, public ::testing::WithParamInterface<Element_Case> {};

TEST_P(IecElementRecords, BecomeTheRecordOfTheirObject) {
  const Element_Case& c = GetParam();
  const int32_t n = Add_Iec_Object(11, c.Object_Type, 5);
  const uint8_t slot = At(n).Slot;
  std::vector<uint8_t> element{5, 0};
  element.insert(element.end(), c.Body.begin(), c.Body.end());
  ASSERT_EQ(Decode(c.Type, c.Cause, 1, element).Outcome, Asdu_Outcome::Complete);
  const auto values = recorded.Values();
  ASSERT_EQ(values.size(), 1u);
  const Decoded_Value& v = values[0];
  // The object's policy for the kind of element says how it is stored.
  const Store_Policy policy = Policy_Of(At(n), v.Element);
  EXPECT_EQ(v.Object, n);
  EXPECT_EQ(policy.Kind, c.Kind);
  EXPECT_DOUBLE_EQ(v.Value, c.Value);
  EXPECT_EQ(v.Type, c.Slot_Type);
  EXPECT_EQ(Band_Applies(policy, v.Cause) ? policy.Band : Band_Rule::Every_Value, c.Band);
  EXPECT_EQ(Answers_Station_Interrogation(policy, v.Cause), c.Answers_Interrogation);
  EXPECT_EQ(policy.Status_From, c.Status_From);
  EXPECT_EQ(At(n).Slot, slot) << "the decoder itself stores nothing";
  EXPECT_EQ(At(n).Valid, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Types, IecElementRecords,
    ::testing::Values(
        Element_Case{"single_point_spontaneous", TObjectType::BI, M_SP_NA_1, 3, {0x01}, Value_Kind::Point, 2,
                     M_SP_NA_1, Band_Rule::Every_Value, false, Status_Rule::Iec_Point},
        Element_Case{"double_point_of_the_interrogation", TObjectType::BI, M_DP_NA_1, 20, {0x02}, Value_Kind::Point,
                     2, M_DP_NA_1, Band_Rule::Every_Value, true, Status_Rule::Iec_Point},
        Element_Case{"normalised_cyclic_has_its_band", TObjectType::AI, M_ME_NA_1, 1, {0x00, 0x40, 0x00},
                     Value_Kind::Analog, 0.5, M_ME_NA_1, Band_Rule::Outside_Band, false,
                     Status_Rule::Limits},
        Element_Case{"float_of_the_interrogation_has_none", TObjectType::AI, M_ME_NC_1, 20, {0x00, 0x00, 0x20, 0x41, 0x00},
                     Value_Kind::Analog, 10, M_ME_NC_1, Band_Rule::Every_Value, true,
                     Status_Rule::Limits},
        Element_Case{"integrated_total", TObjectType::II, M_IT_NA_1, 37, {0x2A, 0x00, 0x00, 0x00, 0x00},
                     Value_Kind::Counter, 42, M_IT_NA_1, Band_Rule::Every_Value, false,
                     Status_Rule::Quality},
        // 0x80000000 counts on from 0x7FFFFFFF: 2^31, brought into the
        // counting range of 10^9.
        Element_Case{"integrated_total_of_2_to_31", TObjectType::II, M_IT_NA_1, 3, {0x00, 0x00, 0x00, 0x80, 0x00},
                     Value_Kind::Counter, 147483648, M_IT_NA_1, Band_Rule::Every_Value, false,
                     Status_Rule::Quality},
        // A bitstring's bit of a BI_BIT_S object is a single point with the
        // string's time tag; a bitstring on any other binary object is
        // kept whole, its 32 bits as the station sent them.
        Element_Case{"bit_of_a_bitstring_with_cp56", TObjectType::BI_BIT_S, M_BO_TB_1, 3,
                     {0x00, 0x00, 0x00, 0x01, 0x00, 0, 0, 5, 14, 3, 4, 24}, Value_Kind::Point, 2, M_SP_TB_1,
                     Band_Rule::Every_Value, false, Status_Rule::Quality},
        Element_Case{"bitstring_kept_whole", TObjectType::BI, M_BO_TB_1, 3,
                     {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0, 0, 5, 14, 3, 4, 24}, Value_Kind::Point, 0xDEADBEEF, M_BO_TB_1,
                     Band_Rule::Every_Value, false, Status_Rule::Iec_Point},
        Element_Case{"packed_single_points", TObjectType::BI, M_PS_NA_1, 20, {0x01, 0x80, 0x01, 0x00, 0x00},
                     Value_Kind::Point, 0x00018001, M_PS_NA_1, Band_Rule::Every_Value, true, Status_Rule::Iec_Point},
        Element_Case{"protection_event", TObjectType::BI, M_EP_TD_1, 3, {0x02, 0x34, 0x12, 0, 0, 5, 14, 3, 4, 24},
                     Value_Kind::Point, 2 + 256.0 * 0x1234, M_EP_TD_1, Band_Rule::Every_Value, false,
                     Status_Rule::Iec_Point},
        Element_Case{"normalised_without_quality", TObjectType::AI, M_ME_ND_1, 1, {0x00, 0x40}, Value_Kind::Analog,
                     0.5, M_ME_ND_1, Band_Rule::Outside_Band, false, Status_Rule::Limits},
        Element_Case{"step_position", TObjectType::AI, M_ST_NA_1, 3, {0x85, 0x00}, Value_Kind::Number, 5, M_ST_NA_1,
                     Band_Rule::Every_Value, false, Status_Rule::Event_Cause}),
    [](const auto& info) { return std::string(info.param.Name); });

// A counter's sequence octet is its record's quality as it came: bit 3
// counts readings there, and carry, adjusted and invalid stay where the
// device put them.
TEST_F(IecDecodedValues, ACountersSequenceOctetIsItsQualityAsItCame) {
  Add_Iec_Object(11, TObjectType::II, 5);
  const std::vector<uint8_t> octets{0x08, 0x0F, 0x18, 0x1F, 0x28, 0x4B, 0x8C, 0xFF, 0x00, 0x17};
  std::vector<uint8_t> elements;
  for (const uint8_t octet : octets) elements.insert(elements.end(), {5, 0, 0x2A, 0x00, 0x00, 0x00, octet});
  Decode(M_IT_NA_1, 3, static_cast<uint8_t>(octets.size()), elements);
  std::vector<uint16_t> qualities;
  for (const Decoded_Value& v : recorded.Values()) qualities.push_back(v.Quality);
  EXPECT_EQ(qualities, std::vector<uint16_t>(octets.begin(), octets.end()));
}

// A step position's transient bit is kept beside its QDS octet, so that
// it goes up again in its VTI; every bit of the octet, its reserved ones
// too, is the station's. (It once took the QDS's reserved bit 2, and a
// station's own bit 2 was lost.)
TEST_F(IecDecodedValues, AStepPositionsTransientBitIsKeptBesideItsQuality) {
  Add_Iec_Object(11, TObjectType::AI, 5);
  Decode(M_ST_NA_1, 3, 3, {5, 0, 0x85, 0x00, 5, 0, 0x05, 0x80, 5, 0, 0x85, 0x0C});
  const auto values = recorded.Values();
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].Quality, Vti_Transient_Quality);
  EXPECT_EQ(values[1].Quality, 0x80);
  EXPECT_EQ(values[2].Quality, Vti_Transient_Quality | 0x0C);
}

// A momentary object records its ON and the OFF behind it; the OFF goes
// only with its ON.
TEST_F(IecDecodedValues, AMomentaryObjectGivesItsOnAndTheOffThatGoesWithIt) {
  const int32_t n = Add_Iec_Object(12, TObjectType::BI_RO, 6);
  Decode(M_SP_NA_1, 3, 1, {6, 0, 0x01});
  const auto values = recorded.Values();
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].Object, n);
  EXPECT_DOUBLE_EQ(values[0].Value, 2);
  EXPECT_FALSE(Policy_Of(At(n), values[0].Element).Only_After_Stored);
  EXPECT_DOUBLE_EQ(values[1].Value, 1);
  EXPECT_TRUE(Policy_Of(At(n), values[1].Element).Only_After_Stored);
}

// The elements of one ASDU reach the sink in one batch, in their order.
TEST_F(IecDecodedValues, AnAsduIsOneBatchInItsOrder) {
  const int32_t a = Add_Iec_Object(13, TObjectType::BI, 7);
  const int32_t b = Add_Iec_Object(14, TObjectType::BI, 8);
  Decode(M_SP_NA_1, 3, 3, {7, 0, 0x01, 8, 0, 0x00, 7, 0, 0x00});
  const auto values = recorded.Values();
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(recorded.Batches(), 1u);
  EXPECT_EQ(values[0].Object, a);
  EXPECT_EQ(values[1].Object, b);
  EXPECT_EQ(values[2].Object, a);
  EXPECT_DOUBLE_EQ(values[2].Value, 1);
}

}  // namespace
}  // namespace conc
