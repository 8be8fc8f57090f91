// What a control centre is told of a station's time: the IEC master
// decodes the station's ASDUs into the image and the IEC 104 upper
// channel's session builds what it sends from there. Each tag goes up as
// the station gave it (summer time included), a short tag gets the hour and
// date of its arrival, a station's tags tell only whether an event repeats
// one the object holds, and an interrogation answers with the station's
// last report, whatever its clock said of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <tuple>
#include <variant>
#include <vector>

#include "concentrator/channels/controller_object_renewal.h"
#include "concentrator/codecs/iec/asdu.h"
#include "concentrator/codecs/iec/iec_time_tags.h"
#include "concentrator/iec_master/iec_answer_check.h"
#include "station_session_fixture.h"
#include "support/time_zone.h"

namespace conc::station_session {
namespace {

// The station's objects marked failed (not topical) or restored, as the
// failure supervision marks them.
enum class Mark { Failed, Restored };
// The station's interrogation starts: its spontaneous values are newer
// than its answers from now on.
struct Interrogation_Runs {};
// The clock moves to this local time.
struct Clock_To {
  platform::TSystemTime Time;
};
// The control centre asks for what there is now (what it gets counts
// among the case's Sent, in order).
struct Poll {};
// The object as a start found it: the value the run before wrote back, in
// the slot with the station's time tag of that value (CP56), not topical
// and not yet valid. Only as a case's first step.
struct Restored {
  double Value;
  uint8_t Type;
  Bytes Tag;
};
using Step = std::variant<Station_Asdu, Mark, Interrogation_Runs, Clock_To, Poll, Restored>;

struct Time_Case {
  const char* Name;
  std::vector<Step> Steps;
  // Every spontaneous ASDU element of the object, in order.
  std::vector<Sent_Asdu> Sent;
  // The element an interrogation of the control centre answers with
  // afterwards (cause 20).
  Bytes Interrogated;
  const char* Zone = "UTC0";
  // The local time the case starts at (the fixture's: 5.3.2024 10:20:30.456).
  std::optional<platform::TSystemTime> Start = std::nullopt;
  // The station is an IEC 60870-5-103 relay: its ASDUs name the object by
  // function type and information number (the two octets of Ioa).
  bool Relay = false;
  // The upper channel's PROT_VER: 104 an IEC 104 channel; another an IEC
  // 101 slave on a serial line (1: local time, CP24 tags kept).
  uint8_t Upper_Prot_Ver = 104;
};

void PrintTo(const Time_Case& c, std::ostream* os) { *os << c.Name; }

// CP56 tags: milliseconds (2 octets), minute, hour (0x80: summer time),
// day, month, year.
Bytes Cp56(uint16_t ms, uint8_t minute, uint8_t hour, uint8_t day, uint8_t month, uint8_t year, bool su = false) {
  return {static_cast<uint8_t>(ms), static_cast<uint8_t>(ms >> 8), minute,
          static_cast<uint8_t>(hour | (su ? 0x80 : 0)), day, month, year};
}

// A station whose clock was never set: every tag the same.
const Bytes Unset = Cp56(0, 0, 0, 1, 1, 0);
// The same, as a station that restarted with its clock unset marks it:
// invalid (IV, bit 7 of the minute).
const Bytes Unset_Invalid = Cp56(0, 0x80, 0, 1, 1, 0);
// 14:05:06 and 14:05:05 on 3.4.2024: later than the fixture's clock.
const Bytes At_06 = Cp56(6000, 5, 14, 3, 4, 24);
const Bytes At_05 = Cp56(5000, 5, 14, 3, 4, 24);
const Bytes At_06_Invalid = Cp56(6000, 0x80 | 5, 14, 3, 4, 24);
// A station 3 s fast (14:05:09) that our own clock synchronisation set
// back: its next event is tagged before the one it sent before it.
const Bytes Fast_09 = Cp56(9000, 5, 14, 3, 4, 24);
const Bytes Set_Back_07 = Cp56(7000, 5, 14, 3, 4, 24);
// A clock of whole seconds at 10:05:10 and, set back by our hourly
// synchronisation, at 10:05:09, from which it reaches 10:05:10 again.
const Bytes Whole_10 = Cp56(10000, 5, 10, 3, 4, 24);
const Bytes Whole_09 = Cp56(9000, 5, 10, 3, 4, 24);

constexpr uint8_t Dp_Off = 0x01;  // DPI 1
constexpr uint8_t Dp_On = 0x02;   // DPI 2
constexpr uint8_t Nt = 0x40;

class StationTime : public StationSessionTest, public ::testing::WithParamInterface<Time_Case> {
 protected:
  void SetUp() override {
    zone_.emplace(GetParam().Zone);
    StationSessionTest::SetUp();
    if (GetParam().Upper_Prot_Ver != 104) {
      TUpperChannelRec& u = Upper_Channels[1];
      u.Protocol = TUpperProtocol::Iec;
      u.Prot_Ver = GetParam().Upper_Prot_Ver;
      u.Prot_Sub = 0;
      u.Link_Addr_Len = 1;
    }
    if (GetParam().Relay) {
      Channels[1].Controllers[1].Prot_Ver = 103;
      Make_Thread();
      Channels[1].Controllers[1].State = State_In_Contact;
    }
    if (GetParam().Start) {
      Set_Time(*GetParam().Start);
      Read_From_Now();
    }
  }
  void TearDown() override {
    StationSessionTest::TearDown();
    zone_.reset();
  }

  Upper_Transport Transport() const {
    return GetParam().Upper_Prot_Ver == 104 ? Upper_Transport::Tcp_104 : Upper_Transport::Serial_101;
  }

  void Run(const Step& step, IecUpperSession& session, std::vector<Sent_Asdu>& sent) {
    if (const auto* a = std::get_if<Station_Asdu>(&step)) {
      if (GetParam().Relay)
        Relay_Asdu(*a);
      else
        Decode_Station(*a);
    } else if (const auto* m = std::get_if<Mark>(&step)) {
      Renew_Controller_Objects(*m == Mark::Failed ? Renew_Not_Topical : Renew_Restore, Channels[1], 1, Iec_Renewal);
    } else if (std::holds_alternative<Interrogation_Runs>(step)) {
      state.Ctl[1].Gi_Running = 1;
    } else if (const auto* c = std::get_if<Clock_To>(&step)) {
      Set_Time(c->Time);
    } else if (std::holds_alternative<Poll>(step)) {
      for (const Sent_Asdu& a : Sent(session)) sent.push_back(a);
    } else if (const auto* r = std::get_if<Restored>(&step)) {
      TObjectRec& o = Object_Record(object_);
      ASSERT_EQ(r->Tag.size(), Cp56_Length);
      o.Values[o.Slot] = r->Value;
      o.Slot_Type[o.Slot] = r->Type;
      o.Value_Type = r->Type;
      o.Slot_Quality[o.Slot] = Quality_Not_Topical;
      o.Times[o.Slot] = Read_Cp56_Time(std::span<const uint8_t, Cp56_Length>(r->Tag.data(), Cp56_Length));
      o.Valid = 0;
    }
  }

  // One element of the relay through the whole answer check, as the
  // thread hands a received ASDU on (VSQ 0x81, common address 1).
  void Relay_Asdu(const Station_Asdu& a) {
    Bytes data{a.Type, 0x81, a.Cause, 1, static_cast<uint8_t>(Ioa & 0xFF), static_cast<uint8_t>(Ioa >> 8)};
    data.insert(data.end(), a.Element.begin(), a.Element.end());
    Process_User_Data(*thread, state, 1, *Asdu::Of(data), 1);
  }

  std::optional<testing_support::ScopedTimeZone> zone_;
  int32_t object_ = 0;
};

TEST_P(StationTime, GoesUpAsTheStationsOwnClockTellsIt) {
  const Time_Case& c = GetParam();
  object_ = Add_Station_Object(Object(11, TObjectType::BI, TRoutingCode::Iec_To_Iec, 1));
  IecUpperSession session(1, Transport());
  std::vector<Sent_Asdu> sent;
  for (const Step& step : c.Steps) Run(step, session, sent);
  for (const Sent_Asdu& a : Sent(session)) sent.push_back(a);
  EXPECT_EQ(sent, c.Sent);

  // The control centre's interrogation: the object's present state.
  if (Transport() == Upper_Transport::Tcp_104)
    session.Handle_Asdu(Bytes{100, 1, 6, 0, 7, 0, 0, 0, 0, 20});
  else
    session.Handle_Asdu(Bytes{100, 1, 6, 7, 0, 0, 0, 0, 20});
  const std::vector<Sent_Asdu> answers = Sent(session);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].Cause, 20);
  EXPECT_EQ(answers[0].Element, c.Interrogated);
}

INSTANTIATE_TEST_SUITE_P(
    , StationTime,
    ::testing::Values(
        // Found by testers: an unset clock, an interrogation between its
        // events: the last ON was taken for a repeat of the first and the
        // control centre was left at OFF.
        Time_Case{"unset_clock_across_an_interrogation",
                  {Station_Asdu{31, 3, With({Dp_On}, Unset)}, Station_Asdu{31, 3, With({Dp_Off}, Unset)},
                   Station_Asdu{3, 20, {Dp_Off}}, Station_Asdu{31, 3, With({Dp_On}, Unset)}},
                  {{31, 3, With({Dp_On}, Unset)},
                   {31, 3, With({Dp_Off}, Unset)},
                   {3, 1, {Dp_Off}},
                   {31, 3, With({Dp_On}, Unset)}},
                  {Dp_On}},
        Time_Case{"unset_clock_across_a_failure_and_recovery",
                  {Station_Asdu{31, 3, With({Dp_On}, Unset)}, Station_Asdu{31, 3, With({Dp_Off}, Unset)},
                   Mark::Failed, Mark::Restored, Station_Asdu{31, 3, With({Dp_On}, Unset)}},
                  {{31, 3, With({Dp_On}, Unset)},
                   {31, 3, With({Dp_Off}, Unset)},
                   {3, 3, {Dp_Off | Nt}},
                   {31, 3, With({Dp_On}, Unset)}},
                  {Dp_On}},
        // Found by testers: a failure mark's local stamp looked older than
        // the station's events, and its buffer replayed after the cut went
        // up a second time.
        // The returning station's interrogation answer clears the mark;
        // the buffer it replays then is history the object holds.
        Time_Case{"a_buffer_replayed_after_a_failure_mark_goes_once",
                  {Station_Asdu{31, 3, With({Dp_On}, At_05)}, Station_Asdu{31, 3, With({Dp_Off}, At_06)}, Mark::Failed,
                   Mark::Restored, Station_Asdu{3, 20, {Dp_Off}}, Station_Asdu{31, 3, With({Dp_On}, At_05)},
                   Station_Asdu{31, 3, With({Dp_Off}, At_06)}},
                  {{31, 3, With({Dp_On}, At_05)},
                   {31, 3, With({Dp_Off}, At_06)},
                   {3, 3, {Dp_Off | Nt}},
                   {3, 3, {Dp_Off}}},
                  {Dp_Off}},
        // The link keeps the station's order: the event it sent last is its
        // state, whatever its tag (found by testers: an event tagged before
        // the one the station sent before it was taken as late, and every
        // interrogation answered with the state before it).
        Time_Case{"the_stations_last_report_is_its_state",
                  {Station_Asdu{31, 3, With({Dp_On}, At_06)}, Station_Asdu{31, 3, With({Dp_Off}, At_05)}},
                  {{31, 3, With({Dp_On}, At_06)}, {31, 3, With({Dp_Off}, At_05)}},
                  {Dp_Off}},
        Time_Case{"the_clock_set_back_by_our_synchronisation",
                  {Station_Asdu{31, 3, With({Dp_Off}, Fast_09)}, Station_Asdu{3, 20, {Dp_Off}},
                   Station_Asdu{31, 3, With({Dp_On}, Set_Back_07)}, Station_Asdu{3, 20, {Dp_On}}},
                  {{31, 3, With({Dp_Off}, Fast_09)},
                   {3, 1, {Dp_Off}},
                   {31, 3, With({Dp_On}, Set_Back_07)},
                   {3, 1, {Dp_On}}},
                  {Dp_On}},
        // The station comes back restarted, its clock unset: its
        // interrogation says ON, then its event of 1 January 2000 (marked
        // invalid) says OFF.
        Time_Case{"a_restart_with_an_unset_clock_after_failure_recovery_and_interrogation",
                  {Station_Asdu{31, 3, With({Dp_On}, At_05)}, Station_Asdu{31, 3, With({Dp_Off}, At_06)}, Mark::Failed,
                   Mark::Restored, Station_Asdu{3, 20, {Dp_On}}, Station_Asdu{31, 3, With({Dp_Off}, Unset_Invalid)}},
                  {{31, 3, With({Dp_On}, At_05)},
                   {31, 3, With({Dp_Off}, At_06)},
                   {3, 3, {Dp_Off | Nt}},
                   {3, 3, {Dp_On}},
                   {31, 3, With({Dp_Off}, Unset_Invalid)}},
                  {Dp_Off}},
        // A buffer replayed after a reconnect whose clock was set back
        // between its two events: its first element is the tag that a new
        // event of the set-back clock may carry as well (the case below).
        // It goes, so does the rest of the replay with it, and the object
        // ends on the station's last report.
        Time_Case{"a_replay_after_a_reconnect_across_a_clock_set_back_ends_on_the_last_report",
                  {Station_Asdu{31, 3, With({Dp_On}, Fast_09)}, Station_Asdu{31, 3, With({Dp_Off}, Set_Back_07)},
                   Station_Asdu{31, 3, With({Dp_On}, Fast_09)}, Station_Asdu{31, 3, With({Dp_Off}, Set_Back_07)}},
                  {{31, 3, With({Dp_On}, Fast_09)},
                   {31, 3, With({Dp_Off}, Set_Back_07)},
                   {31, 3, With({Dp_On}, Fast_09)},
                   {31, 3, With({Dp_Off}, Set_Back_07)}},
                  {Dp_Off}},
        // A buffer replayed after a reconnect, its tags in order: what the
        // object holds goes once.
        Time_Case{"a_replay_after_a_reconnect_goes_once",
                  {Station_Asdu{31, 3, With({Dp_On}, At_05)}, Station_Asdu{31, 3, With({Dp_Off}, At_06)},
                   Station_Asdu{31, 3, With({Dp_On}, At_05)}, Station_Asdu{31, 3, With({Dp_Off}, At_06)}},
                  {{31, 3, With({Dp_On}, At_05)}, {31, 3, With({Dp_Off}, At_06)}},
                  {Dp_Off}},
        // Found by testers: a whole-second clock set back by our hourly
        // synchronisation gave ON 10:05:10, OFF 10:05:09, ON 10:05:10, and
        // the last ON was taken for a repeat of the first: the image, the
        // interrogation and the control centre stayed on OFF.
        Time_Case{"a_whole_second_clock_set_back_reaches_a_tag_again",
                  {Station_Asdu{31, 3, With({Dp_On}, Whole_10)}, Station_Asdu{31, 3, With({Dp_Off}, Whole_09)},
                   Station_Asdu{31, 3, With({Dp_On}, Whole_10)}},
                  {{31, 3, With({Dp_On}, Whole_10)},
                   {31, 3, With({Dp_Off}, Whole_09)},
                   {31, 3, With({Dp_On}, Whole_10)}},
                  {Dp_On}},
        // Found by testers: a station that tags every event with one fixed
        // invalid time while its clock is not set (1 January 2000) had its
        // event taken for a repeat of the one before a valid tag.
        Time_Case{"a_fixed_invalid_tag_between_valid_ones",
                  {Station_Asdu{31, 3, With({Dp_On}, Unset_Invalid)}, Station_Asdu{31, 3, With({Dp_Off}, At_06)},
                   Station_Asdu{31, 3, With({Dp_On}, Unset_Invalid)}},
                  {{31, 3, With({Dp_On}, Unset_Invalid)},
                   {31, 3, With({Dp_Off}, At_06)},
                   {31, 3, With({Dp_On}, Unset_Invalid)}},
                  {Dp_On}},
        Time_Case{"a_valid_tag_between_fixed_invalid_ones",
                  {Station_Asdu{31, 3, With({Dp_Off}, At_05)}, Station_Asdu{31, 3, With({Dp_On}, Unset_Invalid)},
                   Station_Asdu{31, 3, With({Dp_Off}, At_05)}},
                  {{31, 3, With({Dp_Off}, At_05)},
                   {31, 3, With({Dp_On}, Unset_Invalid)},
                   {31, 3, With({Dp_Off}, At_05)}},
                  {Dp_Off}},
        // Found by testers: an event repeated while the station's
        // interrogation ran marked the object as overtaken, and the
        // interrogation's answer (OFF) was refused: the image stayed ON.
        Time_Case{"a_repeat_during_the_interrogation_leaves_its_answer_standing",
                  {Station_Asdu{31, 3, With({Dp_On}, At_06)}, Interrogation_Runs{},
                   Station_Asdu{31, 3, With({Dp_On}, At_06)}, Station_Asdu{3, 20, {Dp_Off}}},
                  {{31, 3, With({Dp_On}, At_06)}, {3, 3, {Dp_Off}}},
                  {Dp_Off}},
        // A new event during the interrogation still overtakes its answer.
        Time_Case{"an_event_during_the_interrogation_overtakes_its_answer",
                  {Station_Asdu{31, 3, With({Dp_On}, At_05)}, Interrogation_Runs{},
                   Station_Asdu{31, 3, With({Dp_Off}, At_06)}, Station_Asdu{3, 20, {Dp_On}}},
                  {{31, 3, With({Dp_On}, At_05)}, {31, 3, With({Dp_Off}, At_06)}},
                  {Dp_Off}},
        // After a start, the station sends again the event the run before
        // took and wrote back (an I-frame it had not seen acknowledged): it
        // is no new event. The station's interrogation answer then makes
        // the value topical.
        Time_Case{"a_start_takes_no_repeat_of_the_event_it_wrote_back",
                  {Restored{2, 31, At_06}, Station_Asdu{31, 3, With({Dp_On}, At_06)}, Station_Asdu{3, 20, {Dp_On}}},
                  {{3, 3, {Dp_On}}},
                  {Dp_On}},
        Time_Case{"a_start_takes_an_event_after_the_one_it_wrote_back",
                  {Restored{2, 31, At_05}, Station_Asdu{31, 3, With({Dp_On}, At_06)},
                   Station_Asdu{31, 3, With({Dp_Off}, At_06)}},
                  {{31, 3, With({Dp_On}, At_06)}, {31, 3, With({Dp_Off}, At_06)}},
                  {Dp_Off}},
        // Found by testers: an event first sent with its time marked
        // invalid kept the same event with a valid time out, as a repeat.
        Time_Case{"an_invalid_tag_then_the_same_event_with_a_valid_one",
                  {Station_Asdu{31, 3, With({Dp_On}, At_06_Invalid)}, Station_Asdu{31, 3, With({Dp_On}, At_06)}},
                  {{31, 3, With({Dp_On}, At_06_Invalid)}, {31, 3, With({Dp_On}, At_06)}},
                  {Dp_On}},
        Time_Case{"a_valid_tag_then_the_same_event_with_an_invalid_one",
                  {Station_Asdu{31, 3, With({Dp_On}, At_06)}, Station_Asdu{31, 3, With({Dp_On}, At_06_Invalid)}},
                  {{31, 3, With({Dp_On}, At_06)}, {31, 3, With({Dp_On}, At_06_Invalid)}},
                  {Dp_On}},
        // Found by testers: the interrogation answer of a returning station
        // was refused (a spontaneous value of an earlier interrogation
        // outlived it), and the recovery cleared the NT the station said.
        Time_Case{"the_recovery_keeps_the_stations_own_not_topical",
                  {Interrogation_Runs{}, Station_Asdu{3, 3, {Dp_On}}, Mark::Failed, Station_Asdu{3, 20, {Dp_On | Nt}},
                   Mark::Restored},
                  {{3, 3, {Dp_On}}, {3, 3, {Dp_On | Nt}}, {3, 1, {Dp_On | Nt}}},
                  {Dp_On | Nt}},
        // Summer time both ways: the station's SU goes up, and the
        // autumn's second 03:00 follows its first 03:59 SU.
        Time_Case{"the_repeated_autumn_hour_in_order",
                  {Station_Asdu{31, 3, With({Dp_On}, Cp56(59999, 59, 3, 27, 10, 24, true))},
                   Station_Asdu{31, 3, With({Dp_Off}, Cp56(0, 0, 3, 27, 10, 24))}},
                  {{31, 3, With({Dp_On}, Cp56(59999, 59, 3, 27, 10, 24, true))},
                   {31, 3, With({Dp_Off}, Cp56(0, 0, 3, 27, 10, 24))}},
                  {Dp_Off},
                  testing_support::Tallinn,
                  platform::TSystemTime{2024, 10, 0, 27, 3, 30, 0, 0}},
        // Found by testers: a CP24 event of 10:59:41 read at 11:00:01 went
        // up as 11:59:41.
        // A station on local time that never sets SU: the autumn's second
        // 03:00 comes after its first 03:59, and its last event stands.
        Time_Case{"the_repeated_autumn_hour_without_su",
                  {Station_Asdu{31, 3, With({Dp_On}, Cp56(59999, 59, 3, 27, 10, 24))},
                   Station_Asdu{31, 3, With({Dp_Off}, Cp56(0, 0, 3, 27, 10, 24))}},
                  {{31, 3, With({Dp_On}, Cp56(59999, 59, 3, 27, 10, 24))},
                   {31, 3, With({Dp_Off}, Cp56(0, 0, 3, 27, 10, 24))}},
                  {Dp_Off},
                  testing_support::Tallinn,
                  platform::TSystemTime{2024, 10, 0, 27, 3, 30, 0, 0}},
        Time_Case{"a_cp24_tag_read_after_the_full_hour",
                  {Station_Asdu{4, 3, {Dp_On, 0x28, 0xA0, 59}}},
                  {{31, 3, With({Dp_On}, Cp56(41000, 59, 10, 5, 3, 24))}},
                  {Dp_On},
                  "UTC0",
                  platform::TSystemTime{2024, 3, 0, 5, 11, 0, 1, 0}},
        // Found by testers: a station 10 s fast had every event of an
        // hour's first seconds dated an hour early. A station whose clock
        // runs minutes ahead is within the lead too.
        Time_Case{"a_station_ten_seconds_ahead_at_the_full_hour",
                  {Station_Asdu{4, 3, {Dp_On, 0x88, 0x13, 0}}},
                  {{31, 3, With({Dp_On}, Cp56(5000, 0, 11, 5, 3, 24))}},
                  {Dp_On},
                  "UTC0",
                  platform::TSystemTime{2024, 3, 0, 5, 10, 59, 55, 0}},
        Time_Case{"a_station_five_minutes_ahead_at_the_full_hour",
                  {Station_Asdu{4, 3, {Dp_On, 0x30, 0x75, 4}}},
                  {{31, 3, With({Dp_On}, Cp56(30000, 4, 11, 5, 3, 24))}},
                  {Dp_On},
                  "UTC0",
                  platform::TSystemTime{2024, 3, 0, 5, 10, 59, 55, 0}},
        // The same for a relay's four-octet time at midnight (type 1,
        // spontaneous: DPI, time, supplementary information). Found by
        // testers: a relay 10 s fast had its events dated a day early.
        Time_Case{"a_relay_ten_seconds_ahead_at_midnight",
                  {Station_Asdu{1, 1, {Dp_On, 0x88, 0x13, 0, 0, 0}}},
                  {{31, 3, With({Dp_On}, Cp56(5000, 0, 0, 6, 3, 24))}},
                  {Dp_On},
                  "UTC0",
                  platform::TSystemTime{2024, 3, 0, 5, 23, 59, 55, 0},
                  true},
        Time_Case{"a_relay_five_minutes_ahead_at_midnight",
                  {Station_Asdu{1, 1, {Dp_On, 0x30, 0x75, 4, 0, 0}}},
                  {{31, 3, With({Dp_On}, Cp56(30000, 4, 0, 6, 3, 24))}},
                  {Dp_On},
                  testing_support::Tallinn,
                  platform::TSystemTime{2024, 3, 0, 5, 23, 59, 55, 0},
                  true},
        // A channel that sends CP24 tags: its control centre dates each by
        // the last clock message. Found by testers: events of 10:59:58 and
        // 10:59:59 still on their way at the full hour went after the new
        // hour's message and were dated 11:59. The old hour's events that
        // are queued go before the message, which waits for nothing else;
        // one that comes after it goes with its time marked invalid.
        Time_Case{"a_cp24_channel_sends_the_old_hours_queued_events_before_the_clock_message",
                  {Clock_To{{2024, 3, 0, 5, 11, 0, 0, 500}}, Station_Asdu{4, 3, {Dp_On, 0x90, 0xE2, 59}},
                   Poll{},
                   Clock_To{{2024, 3, 0, 5, 11, 0, 2, 0}}, Station_Asdu{4, 3, {Dp_Off, 0x6C, 0xE8, 59}},
                   Poll{},
                   Clock_To{{2024, 3, 0, 5, 11, 0, 4, 0}}, Station_Asdu{4, 3, {Dp_On, 0xA0, 0x0F, 0}}},
                  {{4, 3, {Dp_On, 0x90, 0xE2, 59}},
                   {103, 3, Cp56(500, 0, 11, 5, 3, 24)},
                   {4, 3, {Dp_Off, 0x6C, 0xE8, 0x80 | 59}},
                   {4, 3, {Dp_On, 0xA0, 0x0F, 0}}},
                  {Dp_On},
                  "UTC0",
                  platform::TSystemTime{2024, 3, 0, 5, 10, 59, 59, 0},
                  false,
                  1},
        // Found by testers: on a CP24 channel the new hour's events of a
        // station 3 s fast that came before our full hour went with their
        // time invalid. The station's master dates its short tag into the
        // station's hour; the event waits for our clock to reach it, and
        // goes after that hour's clock message, with nothing else queued.
        Time_Case{"a_cp24_channel_and_a_station_three_seconds_ahead_across_the_hour",
                  {Clock_To{{2024, 3, 0, 5, 10, 0, 0, 100}}, Station_Asdu{4, 3, {Dp_Off, 0x32, 0x00, 0}},
                   Clock_To{{2024, 3, 0, 5, 10, 59, 58, 0}}, Station_Asdu{4, 3, {Dp_On, 0xE8, 0x03, 0}},
                   Poll{},
                   Clock_To{{2024, 3, 0, 5, 10, 59, 59, 800}},
                   Poll{},
                   Clock_To{{2024, 3, 0, 5, 11, 0, 0, 200}}},
                  {{103, 3, Cp56(100, 0, 10, 5, 3, 24)},
                   {4, 3, {Dp_Off, 0x32, 0x00, 0}},
                   {103, 3, Cp56(200, 0, 11, 5, 3, 24)},
                   {4, 3, {Dp_On, 0xE8, 0x03, 0}}},
                  {Dp_On},
                  "UTC0",
                  platform::TSystemTime{2024, 3, 0, 5, 9, 59, 59, 0},
                  false,
                  1},
        Time_Case{"a_cp24_tag_in_summer_time",
                  {Station_Asdu{4, 3, {Dp_On, 0x28, 0xA0, 59}}},
                  {{31, 3, With({Dp_On}, Cp56(41000, 59, 3, 27, 10, 24, true))}},
                  {Dp_On},
                  testing_support::Tallinn,
                  platform::TSystemTime{2024, 10, 0, 27, 3, 0, 1, 0}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A measured value tagged before the one the station sent before it is
// its last report too: the image, the control centre's interrogation, the
// upper server's frame, the board and the Sarvo word all take it.
TEST_F(StationSessionTest, ALateMeasuredValueIsTheObjectsValueEverywhere) {
  Connect_Upper_Server();
  TObjectRec upward = Object(21, TObjectType::AI, TRoutingCode::Iec_To_Iec, 1);
  upward.Scale_Max = 1000;
  const int32_t n = Add_Station_Object(upward);
  // The same station value on the Sarvo side: address 7, analog 3.
  TObjectRec sarvo = Object(22, TObjectType::AI, TRoutingCode::Iec_To_Svx, 7);
  sarvo.Scale_Max = 1000;
  sarvo.Source_Controller = 1;
  sarvo.Source_Address = Ioa;
  sarvo.Upper_Address = 3;
  Add_Object(sarvo);
  IecUpperSession session(1, Upper_Transport::Tcp_104);

  const Bytes v230{0x00, 0x00, 0x66, 0x43, 0x00};  // short float 230.0, QDS 0
  const Bytes v260{0x00, 0x00, 0x82, 0x43, 0x00};  // 260.0
  Decode_Station({36, 3, With(v230, At_06)});
  Decode_Station({36, 3, With(v260, At_05)});
  EXPECT_EQ(Sent(session), (std::vector<Sent_Asdu>{{36, 3, With(v230, At_06)}, {36, 3, With(v260, At_05)}}));

  std::array<uint8_t, 7> at_06{};
  std::array<uint8_t, 7> at_05{};
  std::copy(At_06.begin(), At_06.end(), at_06.begin());
  std::copy(At_05.begin(), At_05.end(), at_05.begin());
  for (const auto& [id, value, tag] : {std::tuple{21, 230.0f, at_06}, std::tuple{22, 230.0f, at_06},
                                       std::tuple{21, 260.0f, at_05}, std::tuple{22, 260.0f, at_05}})
    EXPECT_EQ(upper->Read(24), Value_Frame('A', id, Float_Octets(value), 0x0001, 0x00, tag)) << id << " " << value;
  EXPECT_TRUE(upper->Read(1, 0).empty()) << "nothing after the last report";

  const TObjectRec& o = Object_At(n);
  EXPECT_DOUBLE_EQ(o.Values[o.Slot], 260.0);
  EXPECT_FLOAT_EQ(o.Board_Value, 260.0f);
  EXPECT_EQ(Sarvo_AI_Values[7][3], 1064) << "260 on 0..1000 as a 12-bit word";
  session.Handle_Asdu(Bytes{100, 1, 6, 0, 7, 0, 0, 0, 0, 20});
  const std::vector<Sent_Asdu> answers = Sent(session);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], (Sent_Asdu{13, 20, v260}));
}

}  // namespace
}  // namespace conc::station_session
