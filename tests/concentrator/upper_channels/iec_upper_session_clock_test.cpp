// The clock messages of an IEC upper channel and the short time tags they
// date, as a control centre that follows the standard reads them.

#include <gtest/gtest.h>

#include "concentrator/image/object_record.h"
#include "concentrator/upper_channels/kept_events_file.h"
#include "support/time_zone.h"
#include "upper_session_fixture.h"

namespace conc {
namespace {

// A channel that sends CP24 tags (PROT_VER 1): the control centre dates
// each short tag by the hour of the last clock message (IEC 60870-5-5,
// 6.6), so no event of an hour may go after a later hour's message, nor
// before its own hour's.
class ShortTagClock : public UpperSessionTest {
 protected:
  void SetUp() override {
    UpperSessionTest::SetUp();
    Upper_Channels[1].Prot_Ver = 1;
  }
  // The clock moves to `t`.
  void At(const platform::TSystemTime& t) {
    clock_.Set_Local(t);
    Refresh_Local_Time();
  }
  // A single point ON (2) or OFF (1) of the object at `ioa`, stored with
  // a CP24 tag (type 2) of this time.
  void Event(int32_t n, double value, TTimeTag t) { Store(n, value, 2, 3, 0, t); }
  // The answer to a class 1 poll: its ASDU.
  Bytes Next(IecUpperSession& s) { return Asdu_Of(Poll_Class_1(s)); }
  // The ASDU of one single point with its CP24 tag (the minute octet as
  // sent, 0x80 when invalid).
  static Bytes Point(uint8_t ioa, uint8_t siq, uint16_t ms, uint8_t minute) {
    return {2, 1, 3, 7, 0, ioa, 0, 0, siq, static_cast<uint8_t>(ms), static_cast<uint8_t>(ms >> 8), minute};
  }
  static Bytes Clock_Message(uint16_t ms, uint8_t minute, uint8_t hour) {
    return {103, 1, 3, 7, 0, 0, 0, 0, static_cast<uint8_t>(ms), static_cast<uint8_t>(ms >> 8), minute, hour, 5, 3, 24};
  }
};

// Found by testers: events of 10:59:58 and 10:59:59 still queued, or
// reported 2 s late, went after the 11:00:00.507 message and were dated
// 11:59 by a control centre that follows the standard. The message waits
// while events of the old hour are queued; what carries no short tag goes
// beside them, and an event of the new hour waits with the message.
TEST_F(ShortTagClock, TheOldHoursEventsGoBeforeTheNewHoursClockMessage) {
  const int32_t a = Add_Object(TObjectType::BI, 10);
  const int32_t b = Add_Object(TObjectType::BI, 20);
  const int32_t c = Add_Object(TObjectType::BI, 30);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  At({2024, 3, 2, 5, 10, 59, 59, 0});
  Event(a, 2, {59000, 59, 10, 5, 3, 24});
  At({2024, 3, 2, 5, 11, 0, 0, 200});
  Event(b, 2, {100, 0, 11, 5, 3, 24});  // the first change of the hour queues its marker first
  At({2024, 3, 2, 5, 11, 0, 1, 0});
  Store(c, 2, iec_type::M_SP_NA_1);        // a point without a time tag
  Event(a, 1, {59800, 59, 10, 5, 3, 24});  // reported late, queued behind the marker
  EXPECT_EQ(Next(s), Point(10, 1, 59000, 59));
  EXPECT_EQ(Next(s), (Bytes{1, 1, 3, 7, 0, 30, 0, 0, 1}));
  EXPECT_EQ(Next(s), Point(10, 0, 59800, 59));
  EXPECT_EQ(Next(s), Clock_Message(200, 0, 11));
  EXPECT_EQ(Next(s), Point(20, 1, 100, 0));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
  // Once the message went, an event of the old hour can only go with its
  // time marked invalid: the control centre would date it 11:59:59.
  At({2024, 3, 2, 5, 11, 0, 2, 0});
  Event(a, 2, {59900, 59, 10, 5, 3, 24});
  EXPECT_EQ(Next(s), Point(10, 1, 59900, 0x80 | 59));
}

// Found by testers: with no event of the old hour queued, the message of
// a new hour, and everything queued behind it (points without a time tag
// too), still waited until 5 s past the full hour. It goes at once now.
TEST_F(ShortTagClock, WithoutOldHourEventsTheClockMessageGoesAtOnce) {
  const int32_t b = Add_Object(TObjectType::BI, 20);
  const int32_t c = Add_Object(TObjectType::BI, 30);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  At({2024, 3, 2, 5, 11, 0, 0, 200});
  Event(b, 2, {100, 0, 11, 5, 3, 24});
  Store(c, 2, iec_type::M_SP_NA_1);
  EXPECT_EQ(Next(s), Clock_Message(200, 0, 11));
  EXPECT_EQ(Next(s), Point(20, 1, 100, 0));
  EXPECT_EQ(Next(s), (Bytes{1, 1, 3, 7, 0, 30, 0, 0, 1}));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
}

// A station whose clock runs ahead of ours reports events of the next
// hour before our clock reaches it: each goes after the message of its
// hour once that is made.
TEST_F(ShortTagClock, AnEventOfTheNextHourGoesAfterTheMessageOfItsHour) {
  const int32_t a = Add_Object(TObjectType::BI, 10);
  const int32_t b = Add_Object(TObjectType::BI, 20);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  At({2024, 3, 2, 5, 11, 0, 6, 0});
  Event(b, 2, {6000, 0, 11, 5, 3, 24});
  EXPECT_EQ(Next(s), Clock_Message(6000, 0, 11));
  EXPECT_EQ(Next(s), Point(20, 1, 6000, 0));
  // 8 s ahead; our clock passes 12:00 before the control centre asks.
  At({2024, 3, 2, 5, 11, 59, 58, 0});
  Event(a, 1, {6000, 0, 12, 5, 3, 24});
  At({2024, 3, 2, 5, 12, 0, 0, 500});
  Event(b, 1, {400, 0, 12, 5, 3, 24});
  EXPECT_EQ(Next(s), Clock_Message(500, 0, 12));
  EXPECT_EQ(Next(s), (Bytes{2, 2, 3, 7, 0, 10, 0, 0, 0, 0x70, 0x17, 0, 20, 0, 0, 0, 0x90, 0x01, 0}));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
}

// The control centre asks before our clock reaches the station's hour:
// the event waits for the message of its hour, which is made once our
// clock reaches it whether or not a change comes then, and what carries an
// older hour's tag goes meanwhile. Found by testers: a station 3 s fast had
// its new hour's events that came before our full hour sent with their
// time invalid (3 of 52). A tag further ahead than a station's clock may
// run goes at once, its time invalid.
TEST_F(ShortTagClock, AnEventOfAStationAheadWaitsForTheMessageOfItsHour) {
  const int32_t a = Add_Object(TObjectType::BI, 10);
  const int32_t b = Add_Object(TObjectType::BI, 20);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  At({2024, 3, 2, 5, 11, 0, 6, 0});
  Event(b, 2, {6000, 0, 11, 5, 3, 24});
  EXPECT_EQ(Next(s), Clock_Message(6000, 0, 11));
  EXPECT_EQ(Next(s), Point(20, 1, 6000, 0));
  // 3 s ahead, then a station on our time.
  At({2024, 3, 2, 5, 11, 59, 58, 0});
  Event(a, 2, {1000, 0, 12, 5, 3, 24});
  Event(b, 1, {57500, 59, 11, 5, 3, 24});
  EXPECT_EQ(Next(s), Point(20, 0, 57500, 59));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09)) << "the event of 12:00 waits for our clock";
  At({2024, 3, 2, 5, 11, 59, 59, 900});
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
  At({2024, 3, 2, 5, 12, 0, 0, 300});
  EXPECT_EQ(Next(s), Clock_Message(300, 0, 12));
  EXPECT_EQ(Next(s), Point(10, 1, 1000, 0));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09));
  At({2024, 3, 2, 5, 12, 10, 0, 0});
  Event(a, 1, {0, 0, 13, 5, 3, 24});
  EXPECT_EQ(Next(s), Point(10, 0, 0, 0x80));
}

// A device that never sets the summer-time bit (a relay's four-octet time)
// names the hour the clock message tells in summer too; in the autumn's
// repeated hour the bit tells the passes apart.
TEST_F(ShortTagClock, ATagWithoutTheSummerTimeBitIsOfTheHourItsDigitsName) {
  testing_support::ScopedTimeZone zone(testing_support::Tallinn);
  const int32_t a = Add_Object(TObjectType::BI, 10);
  IecUpperSession s(1, Upper_Transport::Serial_101);
  At({2024, 7, 1, 1, 11, 0, 6, 0, true});
  Event(a, 2, {6000, 0, 11, 1, 7, 24, 0, true});
  EXPECT_EQ(Next(s), (Bytes{103, 1, 3, 7, 0, 0, 0, 0, 0x70, 0x17, 0, 0x80 | 11, 1, 7, 24}));
  EXPECT_EQ(Next(s), Point(10, 1, 6000, 0));
  Event(a, 1, {7000, 0, 11, 1, 7, 24, 0, false});
  EXPECT_EQ(Next(s), Point(10, 0, 7000, 0));
  // 27 October, 03:10 of the first pass: an event of 03:05 of the second
  // pass is of another hour.
  At({2024, 10, 0, 27, 3, 10, 0, 0, true});
  Event(a, 2, {0, 10, 3, 27, 10, 24, 0, true});
  EXPECT_EQ(Next(s), (Bytes{103, 1, 3, 7, 0, 0, 0, 0, 0, 0, 10, 0x80 | 3, 27, 10, 24}));
  EXPECT_EQ(Next(s), Point(10, 1, 0, 10));
  Event(a, 1, {0, 5, 3, 27, 10, 24, 0, false});
  EXPECT_EQ(Next(s), Point(10, 0, 0, 0x80 | 5));
}

// In a zone whose offset is not whole hours the UTC hour changes at the
// local half hour. A UTC channel (PROT_VER 10) gets the clock message of
// each UTC hour and the UTC minutes in its short tags; a local channel
// (PROT_VER 1) the message of each local hour. Found by testers: short
// tags carried local minutes beside UTC hour messages, 30 min wrong.
TEST_F(ShortTagClock, EachChannelGetsTheClockMessagesOfItsOwnHoursInAZoneOfHalfHours) {
  testing_support::ScopedTimeZone zone("Asia/Kolkata");
  Upper_Channels[1].Prot_Ver = 10;
  TUpperChannelRec& local = Open_Iec_Channel(2);
  local.Prot_Ver = 1;
  {
    auto lock = Lock_Image();
    local.Event_Read_Index = Object_Event_Write_Index;
    Hour_Marker_Sent[2] = Hour_Marker_Counter;
  }
  const int32_t n = Add_Object(TObjectType::BI, 10);
  {
    auto lock = Lock_Image();
    Object_Record(n).Upper_Controllers[2] = 2;
  }
  IecUpperSession utc_channel(1, Upper_Transport::Serial_101);
  IecUpperSession local_channel(2, Upper_Transport::Serial_101);
  // Each channel's master polls with a frame count bit of its own.
  bool utc_fcb = false;
  bool local_fcb = false;
  auto poll = [&](IecUpperSession& s) {
    bool& fcb = &s == &utc_channel ? utc_fcb : local_fcb;
    return Exchange(s, Fixed(10, fcb = !fcb, true));
  };
  auto next = [&](IecUpperSession& s) { return Asdu_Of(poll(s)); };
  auto both = [&](const Bytes& utc, const Bytes& at_local) {
    EXPECT_EQ(next(utc_channel), utc);
    EXPECT_EQ(next(local_channel), at_local);
  };
  // 11:00:10 in Kolkata is 05:30:10 UTC.
  At({2024, 3, 2, 5, 11, 0, 10, 0});
  Event(n, 2, {10000, 0, 11, 5, 3, 24});
  both(Bytes{103, 1, 3, 7, 0, 0, 0, 0, 0x10, 0x27, 30, 5, 5, 3, 24}, Clock_Message(10000, 0, 11));
  both(Point(10, 1, 10000, 30), Point(10, 1, 10000, 0));
  // 11:30:02 is 06:00:02 UTC: a new hour for the UTC channel alone.
  At({2024, 3, 2, 5, 11, 30, 2, 0});
  Event(n, 1, {2000, 30, 11, 5, 3, 24});
  EXPECT_EQ(next(utc_channel), (Bytes{103, 1, 3, 7, 0, 0, 0, 0, 0xD0, 0x07, 0, 6, 5, 3, 24}));
  EXPECT_EQ(next(utc_channel), Point(10, 0, 2000, 0));
  EXPECT_EQ(next(local_channel), Point(10, 0, 2000, 30));
  // 12:00:03 is 06:30:03 UTC: a new hour for the local channel alone.
  At({2024, 3, 2, 5, 12, 0, 3, 0});
  Event(n, 2, {3000, 0, 12, 5, 3, 24});
  EXPECT_EQ(next(utc_channel), Point(10, 1, 3000, 30));
  EXPECT_EQ(next(local_channel), Clock_Message(3000, 0, 12));
  EXPECT_EQ(next(local_channel), Point(10, 1, 3000, 0));
}

// A station 5 minutes fast whose point changes far more often than its
// ring of 20 values holds while its events wait for their hour: they wait
// in a hold of the channel's own, each as it came, and go right after the
// clock message of their hour, in order and with their tags; none is
// lost. Found by testers: such a station lost 280 events to the point's
// ring (logged as ring overruns), which had gone up before the hold with
// their time marked invalid.
class HeldShortTags : public ShortTagClock {
 protected:
  static constexpr int Changes = 60;
  // Change i: at 10:55:00 + 2 s x i our time, tagged 11:00:00 + 2 s x i.
  static TTimeTag Tag(int i) {
    return {static_cast<uint16_t>((i * 2000) % 60000), static_cast<uint8_t>(i * 2 / 60), 11, 5, 3, 24};
  }
  static platform::TSystemTime Our_Time(int i) {
    return {2024, 3, 2, 5, 10, static_cast<uint16_t>(55 + i * 2 / 60), static_cast<uint16_t>(i * 2 % 60), 0};
  }
  // The objects of one CP24 ASDU of single points: IOA 10, SIQ, tag.
  static Bytes Objects_Of(int first, int last) {
    Bytes out;
    for (int i = first; i < last; ++i) {
      const TTimeTag t = Tag(i);
      out.insert(out.end(), {10, 0, 0, static_cast<uint8_t>(i % 2), static_cast<uint8_t>(t.Msec),
                             static_cast<uint8_t>(t.Msec >> 8), t.Minute});
    }
    return out;
  }
  // 10:54, the first change of the run to come: it makes the marker of the
  // hour.
  void Begin_At_10_54() {
    At({2024, 3, 2, 5, 10, 54, 0, 0});
    auto lock = Lock_Image();
    Previous_Event_Time = {};
  }
  // The 10 o'clock message and a change of `b` on our time, then the
  // station's changes of `a`, each polled for as it comes.
  void Station_Ahead(IecUpperSession& s, int32_t a, int32_t b, int changes = Changes) {
    Begin_At_10_54();
    Event(b, 2, {0, 54, 10, 5, 3, 24});
    EXPECT_EQ(Next(s), Clock_Message(0, 54, 10));
    EXPECT_EQ(Next(s), Point(20, 1, 0, 54));
    for (int i = 0; i < changes; ++i) {
      At(Our_Time(i));
      Event(a, 1 + i % 2, Tag(i));
      Poll_Class_1(s);
    }
  }
  std::vector<std::string> log_;
  IecUpperSession::Log_Function Log_To() {
    return [this](std::string_view text, int32_t, int32_t) { log_.emplace_back(text); };
  }
};

TEST_F(HeldShortTags, WaitForTheirHourInAHoldOfTheirOwnAndNoneIsLost) {
  const int32_t a = Add_Object(TObjectType::BI, 10);
  const int32_t b = Add_Object(TObjectType::BI, 20);
  IecUpperSession s(1, Upper_Transport::Serial_101, Log_To());
  Station_Ahead(s, a, b);
  // A station on our time goes meanwhile.
  Event(b, 1, {57000, 56, 10, 5, 3, 24});
  EXPECT_EQ(Next(s), Point(20, 0, 57000, 56));
  EXPECT_EQ(Poll_Class_1(s), Fixed_Answer(0x09)) << "the held wait for 11:00";
  At({2024, 3, 2, 5, 11, 0, 0, 300});
  EXPECT_EQ(Next(s), Clock_Message(300, 0, 11));
  Bytes objects;
  size_t asdus = 0;
  for (Bytes asdu = Next(s); !asdu.empty(); asdu = Next(s), ++asdus) {
    ASSERT_EQ(asdu.at(0), 2);
    objects.insert(objects.end(), asdu.begin() + 5, asdu.end());
  }
  EXPECT_GE(asdus, 2u);
  EXPECT_EQ(objects, Objects_Of(0, Changes));
  EXPECT_TRUE(log_.empty()) << log_.front();
}

// At a stop the held changes are kept with their tags, and go after the
// next start with the present hour's clock message before them.
TEST_F(HeldShortTags, AreKeptAtAStopWithTheirTags) {
  const int32_t a = Add_Object(TObjectType::BI, 10);
  const int32_t b = Add_Object(TObjectType::BI, 20);
  Iec104_Server server{Iec104_Server_Services{}};
  {
    IecUpperSession s(1, Upper_Transport::Serial_101, Log_To());
    Station_Ahead(s, a, b);
    while (std::optional<Outgoing_Asdu> left = s.Take_Unsent_Event()) server.Kept_Asdus(1).Put_Back({*left});
  }
  ASSERT_TRUE(Kept_Events_File{}.Save(server, dir_.path()).Written);
  // The next start, in the station's hour.
  At({2024, 3, 2, 5, 11, 0, 30, 0});
  {
    auto lock = Lock_Image();
    Previous_Event_Time = {};
  }
  Iec104_Server next{Iec104_Server_Services{}};
  Kept_Events_File{}.Load(next, dir_.path());
  IecUpperSession s(1, Upper_Transport::Serial_101);
  s.Set_Kept_Answers(&next.Kept_Asdus(1));
  EXPECT_EQ(Next(s), Clock_Message(30000, 0, 11));
  Bytes objects;
  for (Bytes asdu = Next(s); !asdu.empty(); asdu = Next(s)) objects.insert(objects.end(), asdu.begin() + 5, asdu.end());
  EXPECT_EQ(objects, Objects_Of(0, Changes));
}

// The hold keeps at most its limit: what it holds then goes at once, its
// time marked invalid and in order, the log says how many, and the
// changes after them wait for their hour again.
TEST_F(HeldShortTags, AFullHoldGoesAtOnceWithItsTimeMarkedInvalidAndIsSaid) {
  const int32_t a = Add_Object(TObjectType::BI, 10);
  const int32_t b = Add_Object(TObjectType::BI, 20);
  IecUpperSession s(1, Upper_Transport::Serial_101, Log_To());
  s.Set_Hold_Limit(10);
  Begin_At_10_54();
  Event(b, 2, {0, 54, 10, 5, 3, 24});
  EXPECT_EQ(Next(s), Clock_Message(0, 54, 10));
  EXPECT_EQ(Next(s), Point(20, 1, 0, 54));
  Bytes early;
  for (int i = 0; i < 15; ++i) {
    At(Our_Time(i));
    Event(a, 1 + i % 2, Tag(i));
    const Bytes asdu = Next(s);
    if (!asdu.empty()) early.insert(early.end(), asdu.begin() + 5, asdu.end());
  }
  Bytes invalid = Objects_Of(0, 10);
  for (size_t k = 6; k < invalid.size(); k += 7) invalid[k] |= 0x80;
  EXPECT_EQ(early, invalid);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0],
            "IEC UP channel 1: 10 changes of a station clock ahead of this one waited for the clock message of their "
            "hour, more than the 10 the channel holds: they went at once, their time marked invalid");
  At({2024, 3, 2, 5, 11, 0, 0, 300});
  EXPECT_EQ(Next(s), Clock_Message(300, 0, 11));
  Bytes rest{2, 5, 3, 7, 0};
  const Bytes objects = Objects_Of(10, 15);
  rest.insert(rest.end(), objects.begin(), objects.end());
  EXPECT_EQ(Next(s), rest);
}

}  // namespace
}  // namespace conc
