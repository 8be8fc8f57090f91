// What a control centre is told of a station's values: the IEC master
// decodes the station's ASDUs into the image and the IEC upper channel's
// session builds what it sends from there. A change of value or quality
// goes as a spontaneous change, a station's time-tagged event goes with its
// cause even when the image holds its value, the very same event twice goes
// once (but moves within one time tag each go), and a measured value's
// repeat is no change.

#include <gtest/gtest.h>

#include <vector>

#include "station_session_fixture.h"

namespace conc::station_session {
namespace {

struct Cause_Case {
  const char* Name;
  TObjectType Object_Type;
  // The object's value before (the image's double-point form for points),
  // its quality and type; not valid when Valid is false.
  bool Valid;
  double Value;
  uint16_t Quality;
  uint8_t Value_Type;
  std::vector<Station_Asdu> Station;
  std::vector<Sent_Asdu> Sent;
  // The controller's variant: 4, every spontaneous message of a good
  // quality is an event (PROT_VER 106).
  uint8_t Prot_Variant = 0;
};

void PrintTo(const Cause_Case& c, std::ostream* os) { *os << c.Name; }

// 14:05:10.000 on 3.4.2024, a CP56 time tag of the station.
const Bytes Tag_A{0x10, 0x27, 5, 14, 3, 4, 24};
const Bytes Tag_B{0x20, 0x4E, 5, 14, 3, 4, 24};

class StationCauses : public StationSessionTest, public ::testing::WithParamInterface<Cause_Case> {};

TEST_P(StationCauses, ReachTheControlCentreAsTheyHappened) {
  const Cause_Case& c = GetParam();
  TObjectRec o = Object(11, c.Object_Type, TRoutingCode::Iec_To_Iec, 1);
  o.Scale_Max = 1000;
  o.Valid = c.Valid ? 1 : 0;
  o.Values[1] = c.Value;
  o.Slot_Quality[1] = c.Quality;
  o.Slot_Type[1] = c.Value_Type;
  o.Value_Type = c.Value_Type;
  Add_Station_Object(o);
  Channels[1].Controllers[1].Prot_Variant = c.Prot_Variant;
  IecUpperSession session(1, Upper_Transport::Tcp_104);
  for (const Station_Asdu& a : c.Station) Decode_Station(a);
  EXPECT_EQ(Sent(session), c.Sent);
}

constexpr auto BI = TObjectType::BI;
constexpr auto AI = TObjectType::AI;

INSTANTIATE_TEST_SUITE_P(
    , StationCauses,
    ::testing::Values(
        // Found by testers: a change of quality alone went up with cause 1.
        Cause_Case{"quality_alone_changes_spontaneously",
                   BI, true, 2, 0, 1,
                   {{1, 3, {0x81}}, {1, 3, {0x01}}},
                   {{1, 3, {0x81}}, {1, 3, {0x01}}}},
        Cause_Case{"not_topical_from_the_station_is_a_change",
                   AI, true, 0.5, 0, 13,
                   {{13, 3, {0x00, 0x00, 0x00, 0x3F, 0x40}}},
                   {{13, 3, {0x00, 0x00, 0x00, 0x3F, 0x40}}}},
        // A station's time-tagged event of the value the image holds (an
        // interrogation brought it first) went up with cause 1.
        Cause_Case{"a_timed_event_of_the_value_held_is_an_event",
                   BI, true, 2, 0, 1,
                   {{30, 3, With({0x01}, Tag_A)}},
                   {{30, 3, With({0x01}, Tag_A)}}},
        Cause_Case{"interrogation_answer_then_its_buffered_event",
                   BI, true, 1, 0, 1,
                   {{1, 20, {0x01}}, {30, 3, With({0x01}, Tag_A)}},
                   {{1, 3, {0x01}}, {30, 3, With({0x01}, Tag_A)}}},
        // The same event twice (value, quality and time tag) arrived twice.
        Cause_Case{"the_same_event_twice_goes_once",
                   BI, true, 1, 0, 1,
                   {{30, 3, With({0x01}, Tag_A)}, {30, 3, With({0x01}, Tag_A)}},
                   {{30, 3, With({0x01}, Tag_A)}}},
        // A buffer read twice: every event of it the object holds already.
        Cause_Case{"a_buffer_read_twice_goes_once",
                   BI, true, 1, 0, 1,
                   {{30, 3, With({0x01}, Tag_A)}, {30, 3, With({0x00}, Tag_B)},
                    {30, 3, With({0x01}, Tag_A)}, {30, 3, With({0x00}, Tag_B)}},
                   {{30, 3, With({0x01}, Tag_A)}, {30, 3, With({0x00}, Tag_B)}}},
        // A clock of whole seconds gives moves on and back one tag: each one
        // goes, and the last one leaves the point where the station has it.
        Cause_Case{"moves_within_one_time_tag_all_go",
                   BI, true, 1, 0, 1,
                   {{30, 3, With({0x01}, Tag_A)}, {30, 3, With({0x00}, Tag_A)}, {30, 3, With({0x01}, Tag_A)}},
                   {{30, 3, With({0x01}, Tag_A)}, {30, 3, With({0x00}, Tag_A)}, {30, 3, With({0x01}, Tag_A)}}},
        Cause_Case{"the_same_value_at_a_later_time_is_another_event",
                   BI, true, 1, 0, 1,
                   {{30, 3, With({0x01}, Tag_A)}, {30, 3, With({0x01}, Tag_B)}},
                   {{30, 3, With({0x01}, Tag_A)}, {30, 3, With({0x01}, Tag_B)}}},
        // A station's element sent as requested with its full time tag is
        // its event: it goes with the cause of one, the value it holds as
        // well, and the very same event twice goes once.
        Cause_Case{"a_requested_event_with_its_full_time_tag_goes_as_spontaneous",
                   BI, true, 1, 0, 1,
                   {{30, 5, With({0x01}, Tag_A)}},
                   {{30, 3, With({0x01}, Tag_A)}}},
        Cause_Case{"a_requested_event_of_the_value_held_is_an_event",
                   BI, true, 2, 0, 1,
                   {{30, 5, With({0x01}, Tag_A)}, {30, 5, With({0x01}, Tag_A)}},
                   {{30, 3, With({0x01}, Tag_A)}}},
        Cause_Case{"a_requested_measured_value_with_its_full_time_tag_goes_as_spontaneous",
                   AI, true, 200, 0, 13,
                   {{36, 5, With({0x00, 0x80, 0x66, 0x43, 0x00}, Tag_A)}},
                   {{36, 3, With({0x00, 0x80, 0x66, 0x43, 0x00}, Tag_A)}}},
        // A spontaneous repeat of a scaled or normalised value was a new
        // event: no band was applied.
        Cause_Case{"a_scaled_repeat_is_no_change",
                   AI, true, 100, 0, 11,
                   {{11, 3, {100, 0, 0x00}}},
                   {}},
        Cause_Case{"a_normalised_repeat_is_no_change",
                   AI, true, 0.5, 0, 9,
                   {{9, 3, {0x00, 0x40, 0x00}}},
                   {}},
        Cause_Case{"a_scaled_move_goes",
                   AI, true, 100, 0, 11,
                   {{11, 3, {101, 0, 0x00}}},
                   {{11, 3, {101, 0, 0x00}}}},
        // Unchanged and unchanging: a periodic repeat of a point stays
        // periodic, a change is spontaneous.
        Cause_Case{"a_periodic_repeat_stays_periodic",
                   BI, true, 2, 0, 1,
                   {{1, 1, {0x01}}},
                   {{1, 1, {0x01}}}},
        Cause_Case{"a_change_of_value_is_spontaneous",
                   BI, true, 1, 0, 1,
                   {{1, 1, {0x01}}},
                   {{1, 3, {0x01}}}},
        // An untagged spontaneous message of the value held is no change,
        // unless the station's every such message is an event (variant 4,
        // and then only with a good quality).
        Cause_Case{"a_spontaneous_repeat_is_periodic",
                   BI, true, 2, 0, 1,
                   {{1, 3, {0x01}}},
                   {{1, 1, {0x01}}}},
        Cause_Case{"a_variant_4_stations_spontaneous_repeat_is_an_event",
                   BI, true, 2, 0, 1,
                   {{1, 3, {0x01}}},
                   {{1, 3, {0x01}}},
                   4},
        Cause_Case{"a_variant_4_stations_not_topical_repeat_is_periodic",
                   BI, true, 2, Quality_Not_Topical, 1,
                   {{1, 3, {0x41}}},
                   {{1, 1, {0x41}}},
                   4},
        Cause_Case{"a_variant_4_stations_periodic_repeat_stays_periodic",
                   BI, true, 2, 0, 1,
                   {{1, 1, {0x01}}},
                   {{1, 1, {0x01}}},
                   4},
        // Found by testers: measured values and totals of the station's
        // answer to the concentrator's interrogation never went up, so a
        // control centre that had interrogated before kept them not
        // topical. What such an answer changes goes as a change, its first
        // value included; an answer that changes nothing stays home.
        // Found by testers: at start-up the points went up periodic (cause
        // 1) after the control centre's interrogation had them not topical.
        // A point's first value is a change, whatever cause it came with;
        // an interrogation answer after it that changes nothing stays
        // periodic.
        Cause_Case{"an_interrogated_first_point_goes_as_a_change",
                   BI, false, 0, Quality_Not_Topical, 1,
                   {{1, 20, {0x01}}},
                   {{1, 3, {0x01}}}},
        Cause_Case{"an_untagged_first_point_goes_as_a_change",
                   BI, false, 0, Quality_Not_Topical, 3,
                   {{3, 3, {0x01}}},
                   {{3, 3, {0x01}}}},
        Cause_Case{"a_first_point_then_its_unchanged_interrogation_answer",
                   BI, false, 0, Quality_Not_Topical, 1,
                   {{1, 3, {0x00}}, {1, 20, {0x00}}},
                   {{1, 3, {0x00}}, {1, 1, {0x00}}}},
        Cause_Case{"an_interrogated_first_measured_value_goes",
                   AI, false, 0, 0, 13,
                   {{13, 20, {0x00, 0x80, 0x66, 0x43, 0x00}}},
                   {{13, 3, {0x00, 0x80, 0x66, 0x43, 0x00}}}},
        Cause_Case{"an_interrogated_measured_value_that_moved_goes",
                   AI, true, 230, 0, 13,
                   {{13, 20, {0x00, 0x80, 0x66, 0x43, 0x00}}},
                   {{13, 3, {0x00, 0x80, 0x66, 0x43, 0x00}}}},
        Cause_Case{"an_interrogated_measured_value_no_more_not_topical_goes",
                   AI, true, 230.5, Quality_Not_Topical, 13,
                   {{13, 20, {0x00, 0x80, 0x66, 0x43, 0x00}}},
                   {{13, 3, {0x00, 0x80, 0x66, 0x43, 0x00}}}},
        Cause_Case{"an_interrogated_measured_value_as_held_stays_home",
                   AI, true, 230.5, 0, 13,
                   {{13, 20, {0x00, 0x80, 0x66, 0x43, 0x00}}},
                   {}},
        Cause_Case{"an_interrogated_total_that_moved_goes",
                   TObjectType::II, true, 4, 0, 15,
                   {{15, 37, {0x88, 0x13, 0x00, 0x00, 0x00}}},
                   {{15, 3, {5, 0, 0, 0, 0x00}}}},
        Cause_Case{"an_interrogated_total_as_held_stays_home",
                   TObjectType::II, true, 5, 0x01, 15,
                   {{15, 20, {0x88, 0x13, 0x00, 0x00, 0x01}}},
                   {}},
        // Its sequence octet is the station's as much as the count: a new
        // reading of the same count is a change.
        Cause_Case{"an_interrogated_total_of_a_new_reading_goes",
                   TObjectType::II, true, 5, 0x01, 15,
                   {{15, 20, {0x88, 0x13, 0x00, 0x00, 0x02}}},
                   {{15, 3, {5, 0, 0, 0, 0x02}}}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace conc::station_session
