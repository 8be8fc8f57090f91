// Integrated totals through an IEC upper channel's session to a control
// centre's master, byte for byte: the sequence octet arrives as the device
// gave it, the count wraps as a 32-bit register does, and a counter never
// read is invalid, where a point or measurand never read is not topical.

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "concentrator/image/object_record.h"
#include "concentrator/image/value_store.h"
#include "upper_session_fixture.h"

namespace conc {
namespace {

constexpr int32_t Ioa = 400;  // 0x000190
// The fixture's stored time {30500 ms, minute 20, 10 h, day 5, month 3,
// 2024}: its CP24 tag and the four octets a CP56 tag adds.
const Bytes Cp24{0x24, 0x77, 20};
const Bytes Cp56_Rest{10, 5, 3, 24};

// A monitor ASDU of one object at Ioa: type, cause, common address 7, the
// element, and the time tag its type carries.
Bytes One_Object_Asdu(uint8_t type, uint8_t cause, const Bytes& element) {
  Bytes a{type, 1, cause, 7, 0, 0x90, 0x01, 0x00};
  a.insert(a.end(), element.begin(), element.end());
  const bool cp24 = type == 2 || type == 4 || type == 6 || type == 10 || type == 12 || type == 14 || type == 16 ||
                    (type >= 17 && type <= 19);
  const bool cp56 = type >= 30 && type <= 40;
  if (cp24 || cp56) a.insert(a.end(), Cp24.begin(), Cp24.end());
  if (cp56) a.insert(a.end(), Cp56_Rest.begin(), Cp56_Rest.end());
  return a;
}

// A BCR of 70000 (0x00011170) with its sequence octet.
Bytes Bcr_70000(uint8_t octet) { return {0x70, 0x11, 0x01, 0x00, octet}; }

// A counter's reading stored through the value store as the IEC master's
// decoder hands it on: the sequence octet is the slot's quality.
void Store_Reading(int32_t n, double value, uint8_t type, uint8_t octet) {
  Decoded_Value v;
  v.Object = n;
  v.Element = Element_Kind::Iec_Counter;
  v.Value = value;
  v.Quality = octet;
  v.Type = type;
  v.Cause = 3;
  v.Time = TTimeTag{30500, 20, 10, 5, 3, 24, 0};
  Image_Value_Store().Store(v);
}

// --- Every sequence octet goes as a change, unchanged ---------------------

// The octets of bits 0-4 the sequence number with CY, CA and IV about
// them; those with bit 3 set first: they were the ones held back.
std::vector<uint8_t> Sequence_Octets() {
  std::vector<uint8_t> bit_3, others;
  for (const uint8_t flags : {0x00, 0x20, 0x40, 0x80, 0xE0})
    for (uint8_t sq = 0; sq < 32; ++sq) ((sq & 0x08) ? bit_3 : others).push_back(static_cast<uint8_t>(flags | sq));
  bit_3.insert(bit_3.end(), others.begin(), others.end());
  return bit_3;
}

class CounterSequenceOctet : public UpperSessionTest,
                             public ::testing::WithParamInterface<std::tuple<uint8_t, uint8_t>> {};

TEST_P(CounterSequenceOctet, GoesSpontaneouslyAsTheDeviceGaveIt) {
  const auto [type, octet] = GetParam();
  const int32_t n = Add_Object(TObjectType::II, Ioa, 1, type);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  Store_Reading(n, 70000, type, octet);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), One_Object_Asdu(type, 3, Bcr_70000(octet)));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
}

INSTANTIATE_TEST_SUITE_P(Table, CounterSequenceOctet,
                         ::testing::Combine(::testing::Values(uint8_t{15}, uint8_t{16}, uint8_t{37}),
                                            ::testing::ValuesIn(Sequence_Octets())),
                         [](const auto& info) {
                           char name[32];
                           std::snprintf(name, sizeof name, "type_%d_octet_%02X", std::get<0>(info.param),
                                         std::get<1>(info.param));
                           return std::string(name);
                         });

// --- Variant 128's bit-3 mark only where bit 3 is reserved ----------------

struct Mark_Case {
  const char* name;
  uint8_t prot_ver;
  TObjectType object;
  uint8_t type;
  uint8_t cause;
  uint16_t quality;
  double value;
  Bytes asdu;  // empty: nothing is sent
};
void PrintTo(const Mark_Case& c, std::ostream* os) { *os << c.name; }

class QualityBit3Mark : public UpperSessionTest, public ::testing::WithParamInterface<Mark_Case> {};

TEST_P(QualityBit3Mark, MarksOnlyWhereBit3IsReserved) {
  const Mark_Case& c = GetParam();
  Upper_Channels[1].Prot_Ver = c.prot_ver;
  const int32_t n = Add_Object(c.object, Ioa, 1, c.type);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  Store(n, c.value, c.type, c.cause, c.quality);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), c.asdu);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QualityBit3Mark,
    ::testing::Values(
        // Variant 128 marks what goes with a cause other than 3, but not
        // in a counter's sequence number.
        Mark_Case{"variant_128_periodic_counter_keeps_its_sequence", 128, TObjectType::II, 15, 1, 0x05, 70000,
                  One_Object_Asdu(15, 1, Bcr_70000(0x05))},
        Mark_Case{"variant_128_requested_counter_cp56_keeps_its_sequence", 128, TObjectType::II, 37, 5, 0x32, 70000,
                  One_Object_Asdu(37, 5, Bcr_70000(0x32))},
        Mark_Case{"variant_128_periodic_point_is_marked", 128, TObjectType::BI, 1, 1, 0, 2,
                  One_Object_Asdu(1, 1, {0x09})},
        Mark_Case{"variant_128_periodic_measurand_is_marked", 128, TObjectType::AI, 11, 1, 0, 100,
                  One_Object_Asdu(11, 1, {100, 0, 0x08})},
        Mark_Case{"variant_128_spontaneous_point_is_not_marked", 128, TObjectType::BI, 1, 3, 0, 2,
                  One_Object_Asdu(1, 3, {0x01})},
        // Bit 3 of a protection event's SEP and of the QDP of packed
        // events is EI (elapsed time invalid): variant 128 leaves it as the
        // station sent it.
        Mark_Case{"variant_128_requested_protection_event_keeps_its_ei_clear", 128, TObjectType::BI, 38, 5, 0,
                  2 + 256 * 0x1234, One_Object_Asdu(38, 5, {0x02, 0x34, 0x12})},
        Mark_Case{"variant_128_requested_start_events_keep_their_ei_clear", 128, TObjectType::BI, 39, 5, 0,
                  0x3F + 256 * 10000, One_Object_Asdu(39, 5, {0x3F, 0x00, 0x10, 0x27})},
        Mark_Case{"variant_128_requested_protection_event_with_ei", 128, TObjectType::BI, 38, 5, 0x08,
                  1 + 256 * 7, One_Object_Asdu(38, 5, {0x09, 0x07, 0x00})},
        // Elsewhere bit 3 is the station's: a reserved bit it set, or a
        // protection event's EI, goes up with its change as it came. (The
        // channels once took it for a mark of their own and dropped the
        // change.)
        Mark_Case{"stations_bit_3_of_a_point_goes_up", 0, TObjectType::BI, 1, 3, 0x08, 2, One_Object_Asdu(1, 3, {0x09})},
        Mark_Case{"stations_bit_3_of_a_double_point_goes_up", 0, TObjectType::BI_DBL, 3, 3, 0x08, 2,
                  One_Object_Asdu(3, 3, {0x0A})},
        Mark_Case{"stations_bit_3_of_a_step_position_goes_up", 0, TObjectType::AI, 5, 3, 0x08, 4,
                  One_Object_Asdu(5, 3, {0x04, 0x08})},
        Mark_Case{"stations_bit_3_of_a_float_goes_up", 0, TObjectType::AI, 13, 3, 0x08, 1.5,
                  One_Object_Asdu(13, 3, {0x00, 0x00, 0xC0, 0x3F, 0x08})},
        Mark_Case{"protection_event_with_ei_goes_up", 0, TObjectType::BI, 38, 3, 0x08, 2 + 256 * 0x1234,
                  One_Object_Asdu(38, 3, {0x0A, 0x34, 0x12})},
        Mark_Case{"output_circuit_with_ei_goes_up", 0, TObjectType::BI, 40, 3, 0x88, 0x0F + 256 * 10000,
                  One_Object_Asdu(40, 3, {0x0F, 0x88, 0x10, 0x27})}),
    [](const auto& info) { return info.param.name; });

// --- The count wraps as a register does -----------------------------------

struct Wrap_Case {
  const char* name;
  double value;
  Bytes bcr;
};
void PrintTo(const Wrap_Case& c, std::ostream* os) { *os << c.name; }

class CounterWrap : public UpperSessionTest, public ::testing::WithParamInterface<Wrap_Case> {};

TEST_P(CounterWrap, SendsTheLow32BitsWithTheDevicesOwnOctet) {
  const Wrap_Case& c = GetParam();
  const int32_t n = Add_Object(TObjectType::II, Ioa, 1, 15);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  Store_Reading(n, c.value, 15, 0x03);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), One_Object_Asdu(15, 3, c.bcr));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CounterWrap,
    ::testing::Values(
        // Unsigned counts (DNP3, Sarvo) of 2^31 and more.
        Wrap_Case{"two_to_31", 2147483648.0, {0x00, 0x00, 0x00, 0x80, 0x03}},
        Wrap_Case{"two_to_32_minus_1", 4294967295.0, {0xFF, 0xFF, 0xFF, 0xFF, 0x03}},
        Wrap_Case{"two_to_32_plus_5", 4294967301.0, {0x05, 0x00, 0x00, 0x00, 0x03}},
        Wrap_Case{"int32_max", 2147483647.0, {0xFF, 0xFF, 0xFF, 0x7F, 0x03}},
        Wrap_Case{"minus_one", -1, {0xFF, 0xFF, 0xFF, 0xFF, 0x03}},
        Wrap_Case{"no_number_is_invalid_zero", std::numeric_limits<double>::quiet_NaN(), {0, 0, 0, 0, 0x83}}),
    [](const auto& info) { return info.param.name; });

// --- Never read: invalid counter, not topical point -----------------------

struct Unread_Case {
  const char* name;
  uint8_t prot_ver;
  TObjectType object;
  uint8_t type;
  uint8_t valid;
  uint16_t quality;
  double value;
  Bytes asdu;
};
void PrintTo(const Unread_Case& c, std::ostream* os) { *os << c.name; }

class InterrogatedObject : public UpperSessionTest, public ::testing::WithParamInterface<Unread_Case> {};

TEST_P(InterrogatedObject, AnswersWithTheQualityOfItsElement) {
  const Unread_Case& c = GetParam();
  Upper_Channels[1].Prot_Ver = c.prot_ver;
  const int32_t n = Add_Object(c.object, Ioa, 1, c.type);
  {
    auto lock = Lock_Image();
    TObjectRec& o = Object_Record(n);
    o.Valid = c.valid;
    o.Values[o.Slot] = c.value;
    o.Slot_Quality[o.Slot] = c.quality;
    o.Slot_Type[o.Slot] = c.type;
  }
  IecUpperSession s(1, Upper_Transport::Serial_101);
  EXPECT_EQ(Send(s, Asdu(100, 1, 6, {0, 0, 0, 20})), Ack_Frame(true));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{100, 1, 7, 7, 0, 0, 0, 0, 20}));
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), c.asdu);
  EXPECT_EQ(Asdu_Of(Poll_Class_1(s)), (Bytes{100, 1, 10, 7, 0, 0, 0, 0, 20}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, InterrogatedObject,
    ::testing::Values(
        // 0x40 in a counter's octet says "adjusted": a counter not read
        // yet is invalid.
        Unread_Case{"unread_counter_is_invalid", 0, TObjectType::II, 15, 0, 0, 70000,
                    One_Object_Asdu(15, 20, Bcr_70000(0x80))},
        Unread_Case{"unread_counter_keeps_its_sequence", 0, TObjectType::II, 15, 0, 0x0B, 70000,
                    One_Object_Asdu(15, 20, Bcr_70000(0x8B))},
        Unread_Case{"variant_128_counter_keeps_its_sequence", 128, TObjectType::II, 15, 1, 0x05, 70000,
                    One_Object_Asdu(15, 20, Bcr_70000(0x05))},
        Unread_Case{"counter_adjusted_by_its_device_stays_so", 0, TObjectType::II, 15, 1, 0x44, 70000,
                    One_Object_Asdu(15, 20, Bcr_70000(0x44))},
        Unread_Case{"unread_point_is_not_topical", 0, TObjectType::BI, 1, 0, 0, 2, One_Object_Asdu(1, 20, {0x41})},
        Unread_Case{"unread_measurand_is_not_topical", 0, TObjectType::AI, 13, 0, 0, 1.5,
                    One_Object_Asdu(13, 20, {0x00, 0x00, 0xC0, 0x3F, 0x40})},
        Unread_Case{"variant_128_point_is_marked", 128, TObjectType::BI, 1, 1, 0, 2, One_Object_Asdu(1, 20, {0x09})}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace conc
