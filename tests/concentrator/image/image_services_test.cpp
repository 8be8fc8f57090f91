#include "concentrator/image/image_services.h"
#include "concentrator/image/value_ring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "concentrator/image/controller_commands.h"
#include "concentrator/image/image_building_blocks.h"
#include "concentrator/image/sarvo_image_services.h"
#include "concentrator/image/store_policy.h"
#include "image_fixture.h"
#include "upper_server_fixture.h"
#include "support/time_zone.h"

namespace conc {
namespace {

using R = TRoutingCode;
using T = TObjectType;

// One queueing at `time`, and whether it adds an hour marker.
struct Marker_Step {
  platform::TSystemTime time;
  bool marker;
};

class ImageServices : public ImageTest {
 protected:
  // Queues object n at each step's time, from a start (no queueing before).
  void Expect_Markers(int32_t n, const std::vector<Marker_Step>& steps) {
    Previous_Event_Time = {};  // as at start
    for (const Marker_Step& step : steps) {
      Set_Time(step.time);
      const uint8_t counter = Hour_Marker_Counter;
      auto lock = Lock_Image();
      Queue_Object_Event(lock, n, false);
      EXPECT_EQ(Hour_Marker_Counter != counter, step.marker)
          << step.time.Day << "." << step.time.Month << " " << step.time.Hour << ":" << step.time.Minute
          << (step.time.Summer_Time ? " SU" : "");
    }
  }
};

// ------------------------------------------------------------ value ring

TEST_F(ImageServices, NextValueSlotWrapsAndPushesReadersStandingOnTheNewSlot) {
  Add_Iec_Channel(1);
  Add_Iec_Channel(2);
  Upper_Channels[3].Protocol = TUpperProtocol::Sarvo;  // not an IEC channel: never counted
  const int32_t n = Add_Object(Object(5, T::AI, R::Iec_To_Iec, 1));
  TObjectRec& o = Object_Record(n);
  o.Slot = 20;
  o.Upper_Slot[1] = 1;  // 19 values behind: loses the oldest
  o.Upper_Slot[2] = 7;
  o.Upper_Slot[3] = 1;
  auto lock = Lock_Image();
  bool all_full = true;
  EXPECT_EQ(Next_Value_Slot(lock, o, all_full), 1);
  EXPECT_EQ(o.Slot, 1);
  EXPECT_EQ(o.Upper_Slot[1], 2);
  EXPECT_EQ(o.Upper_Slot[2], 7);
  EXPECT_EQ(o.Upper_Slot[3], 1);
  EXPECT_FALSE(all_full);

  o.Upper_Slot[2] = 2;
  EXPECT_EQ(Next_Value_Slot(lock, o, all_full), 2);
  EXPECT_TRUE(all_full) << "every IEC channel was 19 behind";
  EXPECT_EQ(o.Upper_Slot[1], 3);
  EXPECT_EQ(o.Upper_Slot[2], 3);
}

TEST_F(ImageServices, NextValueSlotWithoutIecChannelsIsAllFull) {
  const int32_t n = Add_Object(Object(5, T::AI, R::Iec_To_Iec));
  auto lock = Lock_Image();
  bool all_full = false;
  Next_Value_Slot(lock, Object_Record(n), all_full);
  EXPECT_TRUE(all_full);
}

TEST_F(ImageServices, MarkObjectForUpperChannelsMarksEveryIecChannelInUseOrNot) {
  Add_Iec_Channel(1);
  Add_Iec_Channel(4, false);
  const int32_t n = Add_Object(Object(5, T::AI, R::Iec_To_Iec, 1));
  auto lock = Lock_Image();
  Mark_Object_For_Upper_Channels(lock, Object_Record(n));
  EXPECT_EQ(Object_At(n).Upper_Pending[1], 1);
  EXPECT_EQ(Object_At(n).Upper_Pending[4], 1);
  EXPECT_EQ(Object_At(n).Upper_Pending[2], 0);
}

// The slot writer puts the whole entry into the next or the current slot
// and does beside it only what the writer asks for.
struct Slot_Write_Case {
  const char* Name;
  bool Next;
  Slot_Write Write;
};

class SlotWriter : public ImageTest, public testing::WithParamInterface<Slot_Write_Case> {};

TEST_P(SlotWriter, WritesTheWholeEntryAndOnlyWhatIsAsked) {
  const Slot_Write_Case& c = GetParam();
  Add_Iec_Channel(1);
  TObjectRec held = Object(5, T::AI, R::Iec_To_Iec, 1);
  held.Slot = 4;
  held.Value_Type = 9;
  held.Change_Count = 7;
  const int32_t n = Add_Object(held);
  const TTimeTag time = Local_Time_Tag(Local_Time_Now(), Time_Source_Local);
  const Slot_Entry entry{12.5, Quality_Not_Topical, 20, 13, time};
  auto lock = Lock_Image();
  TObjectRec& o = Object_Record(n);
  bool all_full = false;
  if (c.Next)
    EXPECT_EQ(Write_Next_Slot(lock, o, entry, c.Write, all_full), 5);
  else
    Write_Current_Slot(lock, o, entry, c.Write);
  const uint8_t s = c.Next ? 5 : 4;
  EXPECT_EQ(o.Slot, s);
  EXPECT_EQ(o.Values[s], 12.5);
  EXPECT_EQ(o.Slot_Quality[s], Quality_Not_Topical);
  EXPECT_EQ(o.Slot_Cause[s], 20);
  EXPECT_EQ(o.Slot_Type[s], 13);
  EXPECT_EQ(o.Times[s], time);
  EXPECT_EQ(o.Value_Type, c.Write.Sets_Value_Type ? 13 : 9);
  EXPECT_EQ(o.Change_Count, c.Write.Counted ? 8 : 7);
  EXPECT_EQ(o.Upper_Pending[1], c.Write.Marks_Upper_Channels ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    ImageServices, SlotWriter,
    testing::Values(Slot_Write_Case{"next_slot_counted", true, {true, true, true}},
                    Slot_Write_Case{"next_slot_uncounted", true, {}},
                    Slot_Write_Case{"current_slot_correction", false, Slot_Correction},
                    Slot_Write_Case{"current_slot_counted_unmarked", false, {true, false, false}}),
    [](const testing::TestParamInfo<Slot_Write_Case>& i) { return std::string(i.param.Name); });

// ------------------------------------------------------------ event ring

TEST_F(ImageServices, OnlyObjectsRetransmittedByAnInUseIecChannelEnterTheRing) {
  Add_Iec_Channel(1);
  Add_Iec_Channel(2, false);
  struct Case {
    std::array<int16_t, 6> upper;
    bool queued;
  } cases[] = {
      {{0, 1, 0, 0, 0, 0}, true},
      {{0, 0x0101, 0, 0, 0, 0}, true},    // low byte of the first upper controller
      {{0, 0, 0, 0, 0, 1}, true},         // the fifth
      {{0, 0, 0x0101, 0, 0, 0}, false},   // later ones are taken whole
      {{0, 2, 0, 0, 0, 0}, false},        // channel 2 is not in use
      {{0, 7, 0, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    TObjectRec o = Object(10, T::AI, R::Iec_To_Iec);
    o.Upper_Controllers = c.upper;
    const int32_t n = Add_Object(o);
    const int32_t before = Object_Event_Write_Index;
    auto lock = Lock_Image();
    Queue_Object_Event(lock, n, false);
    EXPECT_EQ(Object_Event_Write_Index != before, c.queued) << c.upper[1] << " " << c.upper[2];
    if (c.queued) {
      EXPECT_EQ(Object_Event_Ring[static_cast<size_t>(Object_Event_Write_Index)], n);
    }
  }
}

TEST_F(ImageServices, AnHourChangeAddsItsMarkerEvenForAnObjectNotQueued) {
  Add_Iec_Channel(1);
  const int32_t n = Add_Object(Object(10, T::AI, R::Iec_To_Iec, 9));
  Set_Time({2024, 3, 2, 5, 11, 0, 7, 0});
  auto lock = Lock_Image();
  Queue_Object_Event(lock, n, false);
  EXPECT_EQ(Hour_Marker_Counter, 2);
  EXPECT_EQ(Object_Event_Ring[static_cast<size_t>(Object_Event_Write_Index)], 2 - 256);
  EXPECT_EQ(Hour_Markers[2], (TTimeTag{7000, 0, 11, 5, 3, 24, 0}));
  EXPECT_EQ(Previous_Event_Time.Hour, 11);
}

// The marker comes with every hour of the clock: the first queueing after
// the start (at any hour, midnight's included), a step of whole days, the
// autumn's repeated hour; not another queueing within the same hour.
TEST_F(ImageServices, EveryHourOfTheClockGetsAMarker) {
  testing_support::ScopedTimeZone zone(testing_support::Tallinn);
  Add_Iec_Channel(1);
  const int32_t n = Add_Object(Object(10, T::AI, R::Iec_To_Iec, 1));
  Expect_Markers(n,
                 {
                     {{2026, 3, 0, 5, 0, 0, 0, 0}, true},          // the first after the start, at midnight
                     {{2026, 3, 0, 5, 0, 59, 0, 0}, false},        // the same hour
                     {{2026, 3, 0, 6, 0, 59, 30, 0}, true},        // a day later, the same hour number
                     {{2026, 10, 0, 25, 3, 10, 0, 0, true}, true},  // the first pass of the autumn's hour
                     {{2026, 10, 0, 25, 3, 50, 0, 0, true}, false},
                     {{2026, 10, 0, 25, 3, 5, 0, 0, false}, true},  // its second pass
                     {{2026, 10, 0, 25, 3, 55, 0, 0, false}, false},
                 });
  EXPECT_TRUE(Hour_Markers[Hour_Marker_Counter].Summer_Time == false);
}

// In a zone whose offset is not whole hours the UTC hour changes at the
// local half hour: a UTC channel's clock message needs a marker there too.
TEST_F(ImageServices, EveryHourOfUtcGetsAMarkerInAZoneOfHalfHours) {
  testing_support::ScopedTimeZone zone("Asia/Kolkata");
  Add_Iec_Channel(1);
  const int32_t n = Add_Object(Object(10, T::AI, R::Iec_To_Iec, 1));
  Expect_Markers(n,
                 {
                     {{2026, 3, 0, 5, 11, 0, 0, 0}, true},
                     {{2026, 3, 0, 5, 11, 29, 59, 999}, false},
                     {{2026, 3, 0, 5, 11, 30, 0, 0}, true},  // 06:00 UTC
                     {{2026, 3, 0, 5, 11, 59, 0, 0}, false},
                     {{2026, 3, 0, 5, 12, 0, 0, 0}, true},  // the local hour
                     {{2026, 3, 0, 5, 12, 0, 59, 0}, false},
                 });
}

TEST_F(ImageServices, The49thHourMarkerReusesNumberOneAndWithdrawsItsOldEntry) {
  Add_Iec_Channel(1);
  Add_Iec_Channel(2);
  const int32_t n = Add_Object(Object(10, T::AI, R::Iec_To_Iec, 1));
  Hour_Marker_Counter = 48;
  Object_Event_Write_Index = 10;
  Object_Event_Ring[3] = 1 - 256;  // marker 1 of 48 hours ago, unread by channel 1
  Hour_Marker_Sent[1] = 1;
  Hour_Marker_Sent[2] = 30;
  Set_Time({2024, 3, 2, 5, 11, 0, 0, 0});
  auto lock = Lock_Image();
  Queue_Object_Event(lock, n, false);
  EXPECT_EQ(Hour_Marker_Counter, 1);
  EXPECT_EQ(Hour_Marker_Sent[1], 2);
  EXPECT_EQ(Hour_Marker_Sent[2], 30);
  EXPECT_EQ(Object_Event_Ring[3], -256);
  EXPECT_EQ(Object_Event_Ring[11], 1 - 256);
  EXPECT_EQ(Object_Event_Ring[12], n);
}

TEST_F(ImageServices, RemoveHourMarkerTakesTheOldestEntryFirstAndIgnoresAMissingOne) {
  Object_Event_Write_Index = 100;
  Object_Event_Ring[50] = 4 - 256;    // newer
  Object_Event_Ring[200] = 4 - 256;   // older: after the write index
  auto lock = Lock_Image();
  Remove_Hour_Marker(lock, 4);
  EXPECT_EQ(Object_Event_Ring[200], -256);
  EXPECT_EQ(Object_Event_Ring[50], 4 - 256);
  const auto before = Object_Event_Ring;
  Remove_Hour_Marker(lock, 9);
  EXPECT_EQ(Object_Event_Ring, before);
}

TEST_F(ImageServices, TheWriteIndexWrapsAndPushesOnAReaderItCatchesUp) {
  Add_Iec_Channel(1);
  Add_Iec_Channel(2);
  const int32_t n = Add_Object(Object(10, T::AI, R::Iec_To_Iec, 1));
  Object_Event_Write_Index = Object_Event_Ring_Size;
  Upper_Channels[1].Event_Read_Index = 1;  // the writer catches up with it
  Upper_Channels[2].Event_Read_Index = 500;
  Upper_Channels[2].Event_Overrun = 1;
  Object_Record(n).Times[1].Source = Time_Source_Device;
  auto lock = Lock_Image();
  EXPECT_TRUE(Queue_Object_Event(lock, n, false));
  EXPECT_EQ(Object_Event_Write_Index, 1);
  EXPECT_EQ(Object_Event_Ring[1], n);
  EXPECT_EQ(Upper_Channels[1].Event_Read_Index, 2);
  EXPECT_EQ(Upper_Channels[1].Event_Overrun, 1);
  EXPECT_EQ(Upper_Channels[2].Event_Overrun, 0);
  EXPECT_EQ(Event_Ring_Overrun, 1);
  EXPECT_EQ(Object_At(n).Overrun_Count, 1);
  EXPECT_EQ(Object_At(n).Times[1].Source, Time_Source_Doubtful);

  // With every reader already pushed on in the value ring the entry is not
  // counted as deferred.
  Upper_Channels[1].Event_Read_Index = 2;
  EXPECT_TRUE(Queue_Object_Event(lock, n, true));
  EXPECT_EQ(Object_At(n).Overrun_Count, 1);
  EXPECT_EQ(Upper_Channels[1].Event_Read_Index, 3);
}

// Overtaking a reader casts doubt on the change's time, but a time its
// device marked invalid stays marked so.
TEST_F(ImageServices, OvertakingAReaderKeepsTheDevicesInvalidMark) {
  Add_Iec_Channel(1);
  const int32_t n = Add_Object(Object(10, T::AI, R::Iec_To_Iec, 1));
  Object_Event_Write_Index = 10;
  Upper_Channels[1].Event_Read_Index = 11;
  Object_Record(n).Times[1].Source = Time_Source_Invalid;
  auto lock = Lock_Image();
  EXPECT_TRUE(Queue_Object_Event(lock, n, false));
  EXPECT_EQ(Upper_Channels[1].Event_Overrun, 1);
  EXPECT_EQ(Object_At(n).Times[1].Source, Time_Source_Invalid);
}

// A reader 19 values behind an object loses the oldest of them to the
// value ring with every newer value. It is counted by the rules of a lost
// ring entry, and its object is neither marked nor listed for its present
// value: the newer values the ring holds follow. Channels 1 and 2 form a
// group read through 1; channel 3 reads on its own and sends other
// objects.
struct Lost_Value_Case {
  const char* Name;
  uint8_t Type;
  uint8_t Cause;
  uint32_t Lost;  // of 25 values stored since the reader's last
  uint16_t Quality = 0;
  int16_t Upper_Channel = 1;  // the channel the object is retransmitted on
};

class LostValue : public ImageTest, public testing::WithParamInterface<Lost_Value_Case> {};

TEST_P(LostValue, CountsTheOldestUnreadValueOnlyWhenTheReaderWouldHaveSentIt) {
  const Lost_Value_Case& c = GetParam();
  Add_Iec_Channel(1);
  Add_Iec_Channel(2);
  Add_Iec_Channel(3);
  Upper_Channels[1].Partner = 1;
  Upper_Channels[2].Partner = 1;
  const int32_t n = Add_Object(Object(10, T::BI, R::Iec_To_Iec, c.Upper_Channel));
  auto lock = Lock_Image();
  TObjectRec& o = Object_Record(n);
  for (int k = 0; k < 25; ++k) {
    bool all_full = false;
    const uint8_t s = Next_Value_Slot(lock, o, all_full);
    o.Slot_Type[s] = c.Type;
    o.Slot_Cause[s] = c.Cause;
    o.Slot_Quality[s] = c.Quality;
    Mark_Object_For_Upper_Channels(lock, o);
  }
  EXPECT_EQ(Upper_Channels[1].Events_Lost, c.Lost);
  EXPECT_EQ(Upper_Channels[2].Events_Lost, 0u) << "the group's other member reads through channel 1";
  EXPECT_EQ(Upper_Channels[3].Events_Lost, 0u);
  EXPECT_EQ(o.Upper_Lost[1], 0);
  EXPECT_TRUE(Upper_Lost_Objects[1].empty());
  EXPECT_EQ(o.Upper_Slot[1], 7) << "19 values unread: the 7th to the 25th";
}

INSTANTIATE_TEST_SUITE_P(
    Values, LostValue,
    testing::Values(Lost_Value_Case{"spontaneous_changes", 1, 3, 6},
                    Lost_Value_Case{"start_up_values", 30, 1, 6},
                    // Interrogation answers go only in interrogations.
                    Lost_Value_Case{"interrogation_answers", 1, 20, 0},
                    // Each measured value has a newer one behind it, which goes instead.
                    Lost_Value_Case{"measured_values", 13, 3, 0},
                    Lost_Value_Case{"command_type_without_element", 45, 3, 0},
                    // The station's bits decide nothing: a change with its
                    // reserved bit 3, or a protection event with EI, is sent.
                    Lost_Value_Case{"stations_quality_bit_3", 1, 3, 6, 0x08},
                    Lost_Value_Case{"protection_event_with_ei", 38, 3, 6, 0x08},
                    Lost_Value_Case{"object_of_another_channel", 1, 3, 0, 0, 4}),
    [](const testing::TestParamInfo<Lost_Value_Case>& i) { return std::string(i.param.Name); });

// A value whose ring entry the writer took is counted then; the value
// ring dropping it later is no second loss.
TEST_F(ImageServices, AValueLostWithItsRingEntryIsCountedOnce) {
  Add_Iec_Channel(1);
  const int32_t n = Add_Object(Object(10, T::BI, R::Iec_To_Iec, 1));
  const int32_t writer = Add_Object(Object(11, T::BI, R::Iec_To_Iec, 1));
  auto lock = Lock_Image();
  TObjectRec& o = Object_Record(n);
  const auto store = [&] {
    bool all_full = false;
    const uint8_t s = Next_Value_Slot(lock, o, all_full);
    o.Slot_Type[s] = 1;
    o.Slot_Cause[s] = 3;
    Mark_Object_For_Upper_Channels(lock, o);
  };
  store();
  Object_Event_Ring[101] = n;
  Object_Event_Values[101] = {o.Value_Number, o.Value_Number};
  Object_Event_Write_Index = 99;
  Upper_Channels[1].Event_Read_Index = 100;
  EXPECT_TRUE(Queue_Object_Event(lock, writer, false));
  EXPECT_EQ(Upper_Channels[1].Events_Lost, 1u);
  for (int k = 0; k < 19; ++k) store();
  EXPECT_EQ(Upper_Channels[1].Events_Lost, 1u);
  store();  // now the oldest of 19 unread values goes
  EXPECT_EQ(Upper_Channels[1].Events_Lost, 2u);
}

// The reader loses the oldest entry it has not taken, the one after its
// index. What it lost are the changes of that entry it would have sent and
// has not taken: they are counted, and the entry's object is marked and
// listed for its present value, with the cause of the newest of them.
struct Lost_Entry_Case {
  const char* Name;
  uint8_t Type;
  uint8_t Cause;
  uint32_t Lost;               // changes the reader lost
  uint16_t Quality = 0;
  uint32_t Values = 1;         // values the entry names, all stored after the reader's last
  bool Taken = false;          // the reader took them through a later entry
  bool Newer_Measured = false; // a newer measured value stands behind them
  int16_t Upper_Channel = 1;   // the channel the object is retransmitted on
};

class LostEntry : public ImageTest, public testing::WithParamInterface<Lost_Entry_Case> {};

TEST_P(LostEntry, CountsAndMarksOnlyChangesTheReaderWouldHaveSent) {
  const Lost_Entry_Case& c = GetParam();
  Add_Iec_Channel(1);
  Add_Iec_Channel(2);
  const int32_t old_entry = Add_Object(Object(10, T::BI, R::Iec_To_Iec, c.Upper_Channel));
  const int32_t writer = Add_Object(Object(11, T::BI, R::Iec_To_Iec, 1));
  auto lock = Lock_Image();
  TObjectRec& o = Object_Record(old_entry);
  auto store = [&](uint8_t type, uint8_t cause, uint16_t quality) {
    bool all_full = false;
    const uint8_t s = Next_Value_Slot(lock, o, all_full);
    o.Slot_Type[s] = type;
    o.Slot_Cause[s] = cause;
    o.Slot_Quality[s] = quality;
  };
  for (uint32_t k = 0; k < c.Values; ++k) store(c.Type, c.Cause, c.Quality);
  Mark_Object_For_Upper_Channels(lock, o);
  Object_Event_Values[101] = {o.Value_Number - c.Values + 1, o.Value_Number};
  if (c.Newer_Measured) store(13, 3, 0);
  if (c.Taken) o.Upper_Slot[1] = o.Slot;
  Object_Record(writer).Value_Number = 41;
  Object_Event_Write_Index = 99;
  Object_Event_Ring[101] = old_entry;
  Upper_Channels[1].Event_Read_Index = 100;  // entries 101.. unread
  Upper_Channels[2].Event_Read_Index = 50;
  EXPECT_TRUE(Queue_Object_Event(lock, writer, false));
  EXPECT_EQ(Upper_Channels[1].Event_Read_Index, 101);
  EXPECT_EQ(Upper_Channels[1].Events_Lost, c.Lost);
  const uint8_t mark = c.Lost == 0 ? 0 : static_cast<uint8_t>(Lost_Change | Lost_Listed | c.Cause);
  EXPECT_EQ(o.Upper_Lost[1], mark);
  EXPECT_EQ(Upper_Lost_Objects[1], c.Lost == 0 ? std::vector<int32_t>{} : std::vector<int32_t>{old_entry});
  EXPECT_EQ(o.Upper_Lost[2], 0);
  EXPECT_EQ(Upper_Channels[2].Events_Lost, 0u);
  EXPECT_EQ(Object_At(writer).Upper_Lost[1], 0);
  // The entry written names the value its object holds.
  EXPECT_EQ(Object_Event_Values[100].First, 41u);
  EXPECT_EQ(Object_Event_Values[100].Last, 41u);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LostEntry,
    testing::Values(Lost_Entry_Case{"spontaneous_change", 1, 3, 1},
                    // A station's interrogation answer, stored unchanged: sent with its own cause.
                    Lost_Entry_Case{"start_up_value", 1, 1, 1},
                    Lost_Entry_Case{"time_tagged_double_point", 31, 11, 1},
                    Lost_Entry_Case{"three_values_of_one_entry", 3, 3, 3, 0, 3},
                    // Interrogation answers go only in interrogations.
                    Lost_Entry_Case{"interrogation_answer", 13, 20, 0},
                    Lost_Entry_Case{"command_type_without_element", 45, 3, 0},
                    Lost_Entry_Case{"stations_quality_bit_3", 1, 3, 1, 0x08},
                    Lost_Entry_Case{"protection_event_with_ei", 38, 3, 1, 0x08},
                    Lost_Entry_Case{"taken_through_a_later_entry", 1, 3, 0, 0, 1, true},
                    Lost_Entry_Case{"measured_value_superseded", 13, 3, 0, 0, 1, false, true},
                    Lost_Entry_Case{"object_of_another_channel", 1, 3, 0, 0, 1, false, false, 2}),
    [](const testing::TestParamInfo<Lost_Entry_Case>& i) { return std::string(i.param.Name); });

// However many of its entries a reader loses, the object stands in the
// reader's list once, and its mark keeps the cause of the newest loss.
TEST_F(ImageServices, AnObjectThatLosesTwiceIsListedOnceWithTheNewestCause) {
  Add_Iec_Channel(1);
  const int32_t n = Add_Object(Object(10, T::BI, R::Iec_To_Iec, 1));
  const int32_t writer = Add_Object(Object(11, T::BI, R::Iec_To_Iec, 1));
  auto lock = Lock_Image();
  TObjectRec& o = Object_Record(n);
  for (const uint8_t cause : {3, 1}) {
    bool all_full = false;
    const uint8_t s = Next_Value_Slot(lock, o, all_full);
    o.Slot_Type[s] = 1;
    o.Slot_Cause[s] = cause;
  }
  Mark_Object_For_Upper_Channels(lock, o);
  Object_Event_Ring[101] = n;
  Object_Event_Values[101] = {1, 1};
  Object_Event_Ring[102] = n;
  Object_Event_Values[102] = {2, 2};
  Object_Event_Write_Index = 99;
  Upper_Channels[1].Event_Read_Index = 100;
  EXPECT_TRUE(Queue_Object_Event(lock, writer, false));
  EXPECT_TRUE(Queue_Object_Event(lock, writer, false));
  EXPECT_EQ(Upper_Channels[1].Events_Lost, 2u);
  EXPECT_EQ(Upper_Lost_Objects[1], std::vector<int32_t>{n});
  EXPECT_EQ(o.Upper_Lost[1], Lost_Change | Lost_Listed | 1);
}

// The other members of a redundant group read through the group's channel
// and keep no read index of their own: the writer never overtakes them, so
// a ring that went round once casts no doubt on every change after it.
TEST_F(ImageServices, AGroupsOtherMemberIsNoReaderTheWriterOvertakes) {
  Add_Iec_Channel(1);
  Add_Iec_Channel(2);
  Upper_Channels[1].Partner = 1;
  Upper_Channels[2].Partner = 1;
  const int32_t n = Add_Object(Object(10, T::BI, R::Iec_To_Iec, 1));
  Object_Record(n).Times[1].Source = Time_Source_Device;
  Object_Event_Write_Index = 99;
  Upper_Channels[1].Event_Read_Index = 99;
  Upper_Channels[2].Event_Read_Index = 100;  // stale, where the group left it long ago
  auto lock = Lock_Image();
  EXPECT_FALSE(Queue_Object_Event(lock, n, false));
  EXPECT_EQ(Upper_Channels[2].Event_Read_Index, 100);
  EXPECT_EQ(Upper_Channels[2].Event_Overrun, 0);
  EXPECT_EQ(Upper_Channels[2].Events_Lost, 0u);
  EXPECT_EQ(Event_Ring_Overrun, 0);
  EXPECT_EQ(Object_At(n).Overrun_Count, 0);
  EXPECT_EQ(Object_At(n).Times[1].Source, Time_Source_Device);
}

TEST_F(ImageServices, AChangeIsNotQueuedAgainWhileAllFullAndAlreadyNewest) {
  Add_Iec_Channel(1);
  const int32_t a = Add_Object(Object(10, T::AI, R::Iec_To_Iec, 1));
  const int32_t b = Add_Object(Object(11, T::AI, R::Iec_To_Iec, 1));
  auto lock = Lock_Image();
  Object_Record(a).Value_Number = 7;
  Queue_Change(lock, a, true);
  const int32_t w = Object_Event_Write_Index;
  Object_Record(a).Value_Number = 8;
  Queue_Change(lock, a, true);
  EXPECT_EQ(Object_Event_Write_Index, w) << "all full and newest: skipped";
  // The newest entry names the value left without one of its own too.
  EXPECT_EQ(Object_Event_Values[static_cast<size_t>(w)].First, 7u);
  EXPECT_EQ(Object_Event_Values[static_cast<size_t>(w)].Last, 8u);
  Queue_Change(lock, a, false);
  EXPECT_EQ(Object_Event_Write_Index, w + 1) << "not all full: queued";
  Queue_Change(lock, b, true);
  Queue_Change(lock, a, true);
  EXPECT_EQ(Object_Event_Write_Index, w + 3) << "all full but another object is newest";
}

// ------------------------------------------------------- status objects

TEST_F(ImageServices, SetStatusObjectWritesStatePlusOneSwappedByInversion) {
  struct Case {
    uint8_t state;
    uint8_t inversion;
    double value;
  } cases[] = {{0, 0, 1}, {1, 0, 2}, {0, 1, 2}, {1, 1, 1}};
  for (const auto& c : cases) {
    Reset_Process_Image();
    TObjectRec o = Object(700, T::BI, R::Internal);
    o.Inversion = c.inversion;
    o.Valid = 1;
    const int32_t n = Add_Object(o);
    Set_Status_Object(700, c.state);
    const TObjectRec& r = Object_At(n);
    EXPECT_EQ(r.Slot, 2);
    EXPECT_EQ(r.Values[2], c.value) << int(c.state) << " inversion " << int(c.inversion);
    EXPECT_EQ(r.Internal_Status, 1);
    EXPECT_EQ(r.Changed, 1);
  }
}

TEST_F(ImageServices, SetStatusObjectFirstValueAndRepeatedStateSendStatusZero) {
  Add_Iec_Channel(1);
  TObjectRec o = Object(999900, T::BI, R::Iec_To_Iec, 1);
  o.Value_Type = 1;
  o.Change_Count = 5;
  const int32_t n = Add_Object(o);
  const TObjectRec& r = Object_At(n);

  Set_Status_Object(999900, 1);  // first value of an invalid object
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Change_Count, 5) << "the first value is not counted";
  EXPECT_EQ(r.Slot_Cause[2], 1);
  EXPECT_EQ(r.Valid, 1);
  EXPECT_EQ(r.Slot_Quality[2], Quality_Substituted) << "routed status objects are substituted";
  EXPECT_EQ(r.Slot_Type[2], 1);
  EXPECT_EQ(r.Times[2], (TTimeTag{30456, 20, 10, 5, 3, 24, Time_Source_Local}));
  EXPECT_EQ(Object_Event_Ring[static_cast<size_t>(Object_Event_Write_Index)], n);

  Set_Status_Object(999900, 0);  // a change
  EXPECT_EQ(r.Status, Status_Spontaneous);
  EXPECT_EQ(r.Slot_Cause[3], 3);
  EXPECT_EQ(r.Change_Count, 6);

  Set_Status_Object(999900, 0);  // the same state again
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Slot_Cause[4], 1);
  EXPECT_EQ(r.Values[4], 1);
}

// A status object's state goes to the IEC upper channels whatever the
// object's routing: its Sarvo point is set apart.
TEST_F(ImageServices, SetStatusObjectIsQueuedWhateverItsRouting) {
  Add_Iec_Channel(1);
  TObjectRec o = Object(999901, T::BI, R::Iec_To_Svx, 1);
  o.Valid = 1;
  const int32_t n = Add_Object(o);
  const int32_t ring_before = Object_Event_Write_Index;
  Set_Status_Object(999901, 1);
  ASSERT_EQ(Object_Event_Write_Index, ring_before + 1);
  EXPECT_EQ(Object_Event_Ring[static_cast<size_t>(Object_Event_Write_Index)], n);
}

TEST_F(ImageServices, SetStatusObjectFindsByUpperAddressAndIgnoresUnknownIds) {
  TObjectRec o = Object(5, T::BI_DBL, R::Internal);
  o.Upper_Address = 123;
  o.Valid = 1;
  const int32_t n = Add_Object(o);
  Set_Status_Object(123, 1);
  EXPECT_EQ(Object_At(n).Values[2], 2);
  EXPECT_EQ(Object_At(n).Value_Type, 3) << "INTERNAL and BI_DBL give double point";
  const auto before = Object_At(n).Values;
  Set_Status_Object(124, 1);
  Set_Status_Object(0, 1);
  EXPECT_EQ(Object_At(n).Values, before);
}

TEST_F(ImageServices, SetStatusObjectDrivesTheBoardWhenBoardsAreConfigured) {
  Board_Mode = 1;
  TObjectRec o = Object(5, T::BI, R::Internal);
  o.Valid = 1;
  const int32_t n = Add_Object(o);
  Set_Status_Object(5, 1);
  EXPECT_EQ(Object_At(n).Board_Command, 0x12);
  EXPECT_EQ(Board_Wakeup.load(), 1);
}

// ------------------------------------------------------ internal analogs

TEST_F(ImageServices, InternalAnalogWritersNeedCommErrorsManagement) {
  TObjectRec o = Object(41, T::AI, R::Internal);
  const int32_t n = Add_Object(o);
  Set_Internal_Analog_Value(41, 7.5f);
  EXPECT_EQ(Object_At(n).Valid, 0);

  Settings.comm_errors_management = 1;
  Set_Internal_Analog_Value(41, 7.5f);  // first value: current slot, status 0
  EXPECT_EQ(Object_At(n).Slot, 1);
  EXPECT_EQ(Object_At(n).Values[1], 7.5);
  EXPECT_EQ(Object_At(n).Status, 0);
  EXPECT_EQ(Object_At(n).Valid, 1);
  Set_Internal_Analog_Value(41, 8.5f);
  EXPECT_EQ(Object_At(n).Slot, 2);
  EXPECT_EQ(Object_At(n).Values[2], 8.5);
  EXPECT_EQ(Object_At(n).Status, Status_Spontaneous);
  EXPECT_EQ(Object_At(n).Slot_Type[2], 13);
  EXPECT_EQ(Object_At(n).Slot_Cause[2], 3);
}

// An internal value's slot says when it was stored, while Standby too,
// when no frame to the server stamps it.
TEST_F(ImageServices, InternalAnalogValueCarriesTheTimeItWasStored) {
  Settings.comm_errors_management = 1;
  const int32_t n = Add_Object(Object(41, T::AI, R::Internal));
  Set_Internal_Analog_Value(41, 7.5f);
  Set_Time({2024, 3, 2, 5, 11, 0, 5, 250});
  Set_Internal_Analog_Value(41, 8.5f);
  ASSERT_EQ(Object_At(n).Slot, 2);
  EXPECT_EQ(Object_At(n).Times[2], Local_Time_Tag(Local_Time_Now(), Time_Source_Local));
}

TEST_F(ImageServices, InternalDurationCarriesTheMillisecondCountInTheFloatBytes) {
  Settings.comm_errors_management = 1;
  const int32_t n = Add_Object(Object(42, T::AI, R::Internal));
  const platform::TDateTime t = Counter_Epoch + 1.5;  // 129,600,000 ms
  Set_Internal_Duration_Value(42, t);
  const TObjectRec& o = Object_At(n);
  EXPECT_EQ(o.Slot, 2) << "the duration writer always takes a new slot";
  const float v = static_cast<float>(o.Values[2]);
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  EXPECT_EQ(bits, 129600000u);
  EXPECT_EQ(o.Status, Status_Duration);
}

TEST_F(ImageServices, InternalDurationCountsWholeMillisecondsOfTheTimeGiven) {
  Settings.comm_errors_management = 1;
  const int32_t n = Add_Object(Object(42, T::AI, R::Internal));
  const int64_t days_2024_03_05 = 45356 - 36526;
  struct Case {
    platform::TDateTime time;
    uint64_t ms;
  } cases[] = {
      // 10:20:30.456 lies a hair below .456 as a day fraction.
      {platform::To_DateTime({2024, 3, 2, 5, 10, 20, 30, 456}),
       uint64_t(days_2024_03_05) * 86400000 + 37230456},
      {platform::To_DateTime({2024, 3, 2, 5, 5, 12, 0, 0}), uint64_t(days_2024_03_05) * 86400000 + 18720000},
      {Counter_Epoch - 0.25, 21600000},  // before the epoch: the distance
      {Counter_Epoch + 1.0 / 86400000 * 0.6, 0},  // part of a millisecond is cut off
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {1e300, 0},
  };
  for (const auto& c : cases) {
    Set_Internal_Duration_Value(42, c.time);
    const TObjectRec& o = Object_At(n);
    const float v = static_cast<float>(o.Values[o.Slot]);
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    EXPECT_EQ(bits, static_cast<uint32_t>(c.ms)) << c.time;
  }
}

// ------------------------------------------------------------- counters

TEST_F(ImageServices, ResetCommCountersOfAllInUseControllersOrOfTheOneGiven) {
  clock_.Set_Local({2024, 3, 2, 5, 12, 0, 0, 0});
  Channels[1].In_Use = 1;
  Channels[1].Controllers[1].In_Use = 1;
  Channels[1].Controllers[2].In_Use = 0;
  Channels[2].In_Use = 0;
  Channels[2].Controllers[1].In_Use = 1;
  for (auto [ch, k] : {std::pair{1, 1}, {1, 2}, {2, 1}}) {
    Channels[ch].Controllers[k].Error_Count = 9;
    Channels[ch].Controllers[k].Sent_Count = 90;
  }
  Reset_Comm_Counters(0, 0);
  EXPECT_EQ(Channels[1].Controllers[1].Error_Count.load(), 0);
  EXPECT_EQ(Channels[1].Controllers[1].Sent_Count.load(), 0);
  EXPECT_DOUBLE_EQ(Channels[1].Controllers[1].Counters_Reset_Time.load(),
                   platform::To_DateTime({2024, 3, 2, 5, 12, 0, 0, 0}));
  EXPECT_EQ(Channels[1].Controllers[2].Error_Count.load(), 9);
  EXPECT_EQ(Channels[2].Controllers[1].Error_Count.load(), 9);
  EXPECT_EQ(Counters_Changed.load(), 1);
  EXPECT_EQ(Device_View_Refresh.load(), 1);

  Reset_Comm_Counters(2, 1);  // no In_Use test for the one given
  EXPECT_EQ(Channels[2].Controllers[1].Error_Count.load(), 0);
  Reset_Comm_Counters(101, 1);  // out of the table: refused
  Reset_Comm_Counters(1, 33);
}

TEST_F(ImageServices, ResetCommCountersWritesTheCounterObjectsOnlyWithManagementOn) {
  Channels[3].Controllers[2].Status_Object = 5000;
  const int32_t errors = Add_Object(Object(5001, T::AI, R::Internal));
  const int32_t reset = Add_Object(Object(5002, T::AI, R::Internal));
  const int32_t frames = Add_Object(Object(5003, T::AI, R::Internal));
  Channels[3].Controllers[2].Error_Count = 9;
  Channels[3].Controllers[2].Sent_Count = 90;
  Reset_Comm_Counters(3, 2);
  EXPECT_EQ(Object_At(errors).Valid, 0);
  EXPECT_EQ(Object_At(reset).Valid, 0);
  EXPECT_EQ(Object_At(frames).Valid, 0);
  EXPECT_EQ(Channels[3].Controllers[2].Error_Count.load(), 0) << "the controller's counters are reset all the same";
  EXPECT_EQ(Channels[3].Controllers[2].Sent_Count.load(), 0);
  Settings.comm_errors_management = 1;
  Reset_Comm_Counters(3, 2);
  EXPECT_EQ(Object_At(errors).Valid, 1);
  EXPECT_EQ(Object_At(frames).Valid, 1);
  EXPECT_EQ(Object_At(reset).Status & Status_Duration, Status_Duration);
}

// -------------------------------------------------------- acknowledgement

TEST_F(ImageServices, AcknowledgeObjectsByType) {
  Clear_Sarvo_Image();
  TObjectRec bif = Object(1, T::BI_F, R::Iec_To_Iec);
  bif.Unacknowledged = 1;
  bif.Slot_Type[1] = 3;  // double point: acknowledged as 1.0
  TObjectRec ack = Object(2, T::BI_ACK, R::Iec_To_Iec);
  ack.Unacknowledged = 1;
  TObjectRec sarvo = Object(3, T::BI_F, R::Iec_To_Svx);
  sarvo.Unacknowledged = 1;
  sarvo.Upper_Controllers[1] = 3;
  sarvo.Upper_Address = 9;
  const int32_t b = Add_Object(bif);
  const int32_t a = Add_Object(ack);
  const int32_t s = Add_Object(sarvo);
  {
    auto lock = Lock_Image();
    for (int n : {1, 2, 3}) Object_Record(n).Unacknowledged = 1;
  }
  {
    std::lock_guard lock(Sarvo_Mutex);
    Sarvo_Status_Bits[3][1] = 0;
  }

  Acknowledge_Objects(21);
  EXPECT_EQ(Object_At(b).Unacknowledged, 1) << "type 21 acknowledges nothing";

  Acknowledge_Objects(0);
  EXPECT_EQ(Object_At(b).Unacknowledged, 0);
  EXPECT_EQ(Object_At(b).Values[2], 1.0);
  EXPECT_EQ(Object_At(b).Slot_Type[2], 3);
  EXPECT_EQ(Object_At(b).Slot_Cause[2], 1);
  EXPECT_EQ(Object_At(a).Unacknowledged, 1) << "type 0 leaves BI_ACK flagged";
  EXPECT_EQ(Object_At(s).Unacknowledged, 0);
  EXPECT_EQ(Object_At(s).Slot, 1) << "a Sarvo-routed alarm is acknowledged by its point";
  EXPECT_TRUE(Sarvo_Point(3, 9));

  Acknowledge_Objects(71);
  EXPECT_EQ(Object_At(a).Unacknowledged, 0);
  EXPECT_EQ(Object_At(a).Values[2], 0.0);
  EXPECT_EQ(Object_At(a).Slot_Type[2], 1);
}

// An acknowledgement that overtakes a reader of the ring keeps the doubt
// that casts on its time, as every other stored value does.
TEST_F(ImageServices, AnAcknowledgementThatOvertakesAReaderKeepsItsTimeInDoubt) {
  Add_Iec_Channel(1);
  const int32_t b = Add_Object(Object(1, T::BI_F, R::Iec_To_Iec, 1));
  {
    auto lock = Lock_Image();
    Object_Record(b).Unacknowledged = 1;
  }
  Object_Event_Write_Index = 10;
  Upper_Channels[1].Event_Read_Index = 11;
  Acknowledge_Objects(0);
  ASSERT_EQ(Object_At(b).Slot, 2);
  EXPECT_EQ(Upper_Channels[1].Event_Overrun, 1);
  EXPECT_EQ(Object_At(b).Times[2].Source, Time_Source_Doubtful);
}

// ----------------------------------------------- what the server hears

class ImageServicesUpward : public UpperServerImageTest {};

// The concentrator's own counts go to the upper server as the frame's
// builder makes them of the value the slot keeps: the object's limits and
// zero threshold in the frame's status word, not in the object's, which
// says only whether the object held a value before.
TEST_F(ImageServicesUpward, InternalCountsGoWithTheirLimitsInTheFrameAlone) {
  Connect_Upper_Server();
  Settings.comm_errors_management = 1;
  TObjectRec counts = Object(41, T::AI, R::Internal);
  counts.Alarm_Max = 5;
  counts.Zero_Threshold = 1;
  const int32_t n = Add_Object(counts);
  Set_Internal_Analog_Value(41, 7.5f);
  EXPECT_EQ(upper->Read(24), Value_Frame('A', 41, Float_Octets(7.5f), 0x0024, 0x40, Local_Time_Octets));
  EXPECT_EQ(Object_At(n).Status, 0);
  Set_Internal_Analog_Value(41, 0.5f);
  EXPECT_EQ(upper->Read(24), Value_Frame('A', 41, Float_Octets(0), 0x0011, 0x40, Local_Time_Octets));
  EXPECT_EQ(Object_At(n).Status, Status_Spontaneous);
  EXPECT_EQ(Object_At(n).Slot_Cause[Object_At(n).Slot], 3);
}

// An acknowledged alarm object goes up as a change of its state with the
// spontaneous bit, restated (cause 1), and leaves the object's validity:
// it says nothing of the object's device.
TEST_F(ImageServicesUpward, AnAcknowledgementGoesUpAndLeavesTheValidity) {
  Connect_Upper_Server();
  TObjectRec alarm = Object(2, T::BI_F, R::Iec_To_Iec);
  alarm.Slot_Type[1] = 3;
  const int32_t n = Add_Object(alarm);
  {
    auto lock = Lock_Image();
    Object_Record(n).Unacknowledged = 1;
  }
  Acknowledge_Objects(0);
  EXPECT_EQ(upper->Read(22), Value_Frame('D', 2, Integer_Octets(1), Status_Spontaneous, 0x40, Local_Time_Octets));
  const TObjectRec& o = Object_At(n);
  EXPECT_EQ(o.Slot, 2);
  EXPECT_EQ(o.Slot_Cause[2], 1);
  EXPECT_EQ(o.Change_Count, 1);
  EXPECT_EQ(o.Valid, 0);
}

// ---------------------------------------------------- internal commands

TEST_F(ImageServices, ExecInternalCommandHandsAGroupToAChannelAndBack) {
  const int32_t first_status = Add_Object(Object(999900, T::BI, R::Internal));
  for (int j = 1; j <= 9; ++j) Add_Object(Object(999900 + j, T::BI, R::Internal));
  struct Cmd {
    R routing;
    int32_t group;
  } commands[] = {{R::Iec_To_Iec, 0}, {R::Svx_To_Iec, 0}, {R::Mod_To_Iec, 0}, {R::Iec_To_Svx, 0},
                  {R::Iec_To_Iec, 1}};
  std::vector<int32_t> cmd;
  for (const auto& c : commands) {
    TObjectRec o = Object(1000 + static_cast<int32_t>(cmd.size()), T::BO_S_E, c.routing);
    o.Group_Id = c.group;
    o.Upper_Control_Channel = 3;
    o.Active_Control_Channel = 3;
    cmd.push_back(Add_Object(o));
  }

  Exec_Internal_Command(999800, 1);
  EXPECT_EQ(Object_At(cmd[0]).Active_Control_Channel, 254);
  EXPECT_EQ(Object_At(cmd[1]).Active_Control_Channel, 254);
  EXPECT_EQ(Object_At(cmd[2]).Active_Control_Channel, 254);
  EXPECT_EQ(Object_At(cmd[3]).Active_Control_Channel, 3) << "routed to Sarvo: not an IEC side";
  EXPECT_EQ(Object_At(cmd[4]).Active_Control_Channel, 3) << "another group";
  EXPECT_EQ(Object_At(first_status).Values[Object_At(first_status).Slot], 2);
  for (int j = 1; j <= 9; ++j) EXPECT_EQ(Object_At(first_status + j).Values[Object_At(first_status + j).Slot], 1);
  EXPECT_EQ(Objects_Write_Back_Request.load(), 1);

  const uint8_t slot_of_1 = Object_At(first_status + 1).Slot;
  Exec_Internal_Command(999800, 0);
  EXPECT_EQ(Object_At(cmd[0]).Active_Control_Channel, 3);
  EXPECT_EQ(Object_At(first_status).Values[Object_At(first_status).Slot], 1);
  EXPECT_EQ(Object_At(first_status + 1).Slot, slot_of_1) << "OFF writes only the group's own status";
}

TEST_F(ImageServices, ExecInternalCommandToOneChannelOnlyTouchesObjectsThatNameIt) {
  TObjectRec named = Object(1, T::BO_S_E, R::Iec_To_Iec, 4);
  named.Group_Id = 2;
  TObjectRec fifth = Object(2, T::BO_S_E, R::Iec_To_Iec, 1);
  fifth.Group_Id = 2;
  fifth.Upper_Controllers[5] = 4;
  TObjectRec other = Object(3, T::BO_S_E, R::Iec_To_Iec, 5);
  other.Group_Id = 2;
  const int32_t a = Add_Object(named), b = Add_Object(fifth), c = Add_Object(other);
  Exec_Internal_Command(999824, 1);
  EXPECT_EQ(Object_At(a).Active_Control_Channel, 4);
  EXPECT_EQ(Object_At(b).Active_Control_Channel, 4);
  EXPECT_EQ(Object_At(c).Active_Control_Channel, 0);
  Exec_Internal_Command(999900, 1);  // not a command id: refused
  Exec_Internal_Command(-999824, 1);
}

// --------------------------------------------------------- bit helpers

TEST_F(ImageServices, CheckLimitsTable) {
  struct Case {
    float alarm_min, alarm_max, critical_min, critical_max, x;
    uint8_t cause;
    uint16_t expected;
  } cases[] = {
      {0, 0, 0, 0, 50, 0, 0},          {0, 0, 0, 0, 50, 3, 0x01},     {0, 0, 0, 0, 50, 11, 0x01},
      {0, 0, 0, 0, 50, 12, 0x01},      {0, 0, 0, 0, 50, 20, 0},       {10, 90, 0, 0, 5, 0, 0x44},
      {10, 90, 0, 0, 95, 0, 0x24},     {10, 90, 0, 0, 50, 0, 0},      {10, 90, 5, 100, 200, 0, 0xAC},
      {10, 90, 5, 100, 1, 3, 0x14D},   {10, 90, 5, 100, 95, 0, 0x24}, {0, 90, 0, 0, -1, 0, 0x44},
      {10, 90, 0, 100, -1, 0, 0x14C},  // a configured pair's 0 is a real limit
  };
  const int32_t n = Add_Object(Object(1, T::AI, R::Iec_To_Iec));
  TObjectRec& o = Object_Record(n);
  auto lock = Lock_Image();
  for (const auto& c : cases) {
    o.Alarm_Min = c.alarm_min;
    o.Alarm_Max = c.alarm_max;
    o.Critical_Min = c.critical_min;
    o.Critical_Max = c.critical_max;
    EXPECT_EQ(Check_Limits(lock, o, Is_Event_Cause(c.cause), c.x), c.expected) << c.x << " cause " << int(c.cause);
  }
}

TEST_F(ImageServices, SetObjectLimitWritesTheNamedLimitOfAnAnalogInputOnly) {
  struct Case {
    Object_Limit limit;
    float TObjectRec::*field;
  } cases[] = {
      {Object_Limit::Zero_Threshold, &TObjectRec::Zero_Threshold},
      {Object_Limit::Alarm_Max, &TObjectRec::Alarm_Max},
      {Object_Limit::Alarm_Min, &TObjectRec::Alarm_Min},
      {Object_Limit::Critical_Max, &TObjectRec::Critical_Max},
      {Object_Limit::Critical_Min, &TObjectRec::Critical_Min},
  };
  const int32_t analog = Add_Object(Object(1, T::AI, R::Iec_To_Iec));
  const int32_t output = Add_Object(Object(2, T::AO, R::Iec_To_Iec));
  float value = 1;
  for (const auto& c : cases) {
    value += 1;
    EXPECT_TRUE(Set_Object_Limit(analog, c.limit, value));
    EXPECT_EQ(Object_At(analog).*c.field, value);
    EXPECT_FALSE(Set_Object_Limit(output, c.limit, 99));
    EXPECT_EQ(Object_At(output).*c.field, 0);
  }
  EXPECT_FALSE(Set_Object_Limit(0, Object_Limit::Alarm_Max, 99));
  EXPECT_FALSE(Set_Object_Limit(Object_Count + 1, Object_Limit::Alarm_Max, 99));
  EXPECT_EQ(Object_At(analog).Alarm_Max, 3);
}

TEST_F(ImageServices, MapQualityFlagsAndBoardState) {
  struct Case {
    uint16_t status, quality, expected;
  } cases[] = {
      {0x0001, 0x00, 0x0001}, {0x0001, 0x80, 0x0200}, {0x0001, 0x40, 0x8000},
      {0x0025, 0x01, 0x8224}, {0x0001, 0x20, 0x0001},
  };
  for (const auto& c : cases) {
    uint16_t s = c.status;
    Map_Quality_Flags(s, c.quality);
    EXPECT_EQ(s, c.expected) << std::hex << c.quality;
  }

  const int32_t n = Add_Object(Object(1, T::AI, R::Iec_To_Iec));
  TObjectRec& o = Object_Record(n);
  auto lock = Lock_Image();
  Set_Board_State_From_Quality(lock, 0x00AC, o);
  EXPECT_EQ(o.Board_Command, 0) << "no boards: nothing";
  Board_Mode = 1;
  struct Board {
    uint16_t status;
    uint8_t command;
  } boards[] = {{0, 1}, {0x0024, 3}, {0x00AC, 5}, {0x0200, 0x11}, {0x8044, 0x13}, {0x0108, 5}};
  for (const auto& b : boards) {
    Set_Board_State_From_Quality(lock, b.status, o);
    EXPECT_EQ(o.Board_Command, b.command) << std::hex << b.status;
  }
  EXPECT_EQ(Num_Board_Wakeup.load(), 1);
}

// A stored indication queues its lamp: the value's byte with 0x10, 0x30
// for an event. A value that is no byte (a corrupt or foreign float) lights
// state 0 instead of wrapping into some other lamp state.
TEST_F(ImageServices, QueueBoardCommandWritesTheValueByteWithItsEventFlag) {
  struct Case {
    const char* name;
    double value;
    bool event;
    uint8_t command;
  } cases[] = {
      {"off", 1, false, 0x11},        {"on_event", 2, true, 0x32},
      {"fraction", 2.9, false, 0x12}, {"byte_max", 255, false, 0xFF},
      {"too_big", 300, false, 0x10},  {"negative", -5, true, 0x30},
      {"nan", std::nan(""), false, 0x10}, {"infinite", HUGE_VAL, true, 0x30},
  };
  const int32_t n = Add_Object(Object(1, T::BI, R::Iec_To_Iec));
  TObjectRec& o = Object_Record(n);
  auto lock = Lock_Image();
  Queue_Board_Command(lock, o, true, 2);
  EXPECT_EQ(o.Board_Command, 0) << "no boards: nothing";
  EXPECT_EQ(Board_Wakeup.load(), 0);
  Board_Mode = 1;
  for (const auto& c : cases) {
    Board_Wakeup = 0;
    Queue_Board_Command(lock, o, c.event, c.value);
    EXPECT_EQ(o.Board_Command, c.command) << c.name;
    EXPECT_EQ(Board_Wakeup.load(), 1) << c.name;
  }
  o.Board_Command = 0;
  o.Board_Manual = 1;
  Queue_Board_Command(lock, o, true, 2);
  EXPECT_EQ(o.Board_Command, 0) << "a manual board value stays shown";
}

// The refresh queues the lamp of every valid binary or B_PS object with a
// board and an output whose command is not waiting already.
TEST_F(ImageServices, RefreshMimicBoardQueuesEveryLampWithoutACommandWaiting) {
  const auto lamp = [&](int32_t id, T type, uint16_t board, int16_t output, double value) {
    TObjectRec o = Object(id, type, R::Iec_To_Iec);
    o.Board_Controller = board;
    o.Board_Output = output;
    o.Valid = 1;
    o.Values[o.Slot] = value;
    o.Board_Value = 7;
    return Add_Object(o);
  };
  const int32_t plain = lamp(1, T::BI, 3, 1, 2);
  const int32_t rounded = lamp(2, T::BI, 3, 2, 0.6);
  const int32_t ps = lamp(3, T::B_PS, 3, 3, 2);
  const int32_t manual = lamp(4, T::BI, 3, 4, 2);
  Object_Record(manual).Board_Manual = 1;
  const int32_t waiting = lamp(5, T::BI, 3, 5, 2);
  Object_Record(waiting).Board_Command = 0x31;
  const int32_t invalid = lamp(6, T::BI, 3, 6, 2);
  Object_Record(invalid).Valid = 0;
  const int32_t no_output = lamp(7, T::BI, 3, 0, 2);
  const int32_t no_board = lamp(8, T::BI, 0, 1, 2);
  const int32_t board_40 = lamp(9, T::BI, 40, 1, 2);
  const int32_t analog = lamp(10, T::AI, 3, 1, 2);

  Refresh_Mimic_Board();
  EXPECT_EQ(Object_At(plain).Board_Command, 0x12);
  EXPECT_EQ(Object_At(rounded).Board_Command, 0x11);
  EXPECT_EQ(Object_At(ps).Board_Command, 0x17) << "B_PS shows its board value";
  EXPECT_EQ(Object_At(manual).Board_Command, 0x17) << "so does a manual value in force";
  EXPECT_EQ(Object_At(waiting).Board_Command, 0x31);
  for (int32_t n : {invalid, no_output, no_board, board_40, analog}) EXPECT_EQ(Object_At(n).Board_Command, 0) << n;
  EXPECT_EQ(Board_Wakeup.load(), 1);
}

// The upper server's lamp order: an alarm or B_PS object takes the value
// and shows it; another binary object is acknowledged only when the order
// names its present value.
struct Lamp_Order_Case {
  const char* Name;
  T Type;
  double Current;
  uint16_t Order;
  double Value_After;
  uint8_t Command;
};
class LampOrder : public ImageTest, public testing::WithParamInterface<Lamp_Order_Case> {};

TEST_P(LampOrder, TakesTheValueOrAcknowledgesTheLamp) {
  const Lamp_Order_Case& c = GetParam();
  TObjectRec o = Object(10, c.Type, R::Iec_To_Iec);
  o.Values[o.Slot] = c.Current;
  const int32_t n = Add_Object(o);
  Board_Wakeup = 0;
  Apply_Lamp_Order(n, c.Order);
  EXPECT_EQ(Object_At(n).Values[Object_At(n).Slot], c.Value_After);
  EXPECT_EQ(Object_At(n).Board_Command, c.Command);
  EXPECT_EQ(Board_Wakeup.load(), c.Command != 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LampOrder,
    testing::Values(Lamp_Order_Case{"analog_object_left_alone", T::AI, 2, 2, 2, 0},
                    Lamp_Order_Case{"binary_object_of_another_value_left_alone", T::BI, 1, 2, 1, 0},
                    Lamp_Order_Case{"binary_object_of_that_value_acknowledged", T::BI, 2, 2, 2, 0x40},
                    Lamp_Order_Case{"alarm_object_takes_the_value", T::BI_F, 1, 2, 2, 0x12},
                    Lamp_Order_Case{"ps_object_shows_the_low_byte", T::B_PS, 0, 0x0103, 0x0103, 0x13}),
    [](const testing::TestParamInfo<Lamp_Order_Case>& i) { return std::string(i.param.Name); });

// The upper server's read ends a board state the operator set by hand: the
// slot is marked not topical, and a board that showed another value gets
// the slot's value back as an event lamp.
struct Manual_Board_Case {
  const char* Name;
  bool Manual;
  double Current;
  bool Ended_Other_Value;
  uint8_t Command;
};
class ManualBoardState : public ImageTest, public testing::WithParamInterface<Manual_Board_Case> {};

TEST_P(ManualBoardState, EndsWithTheServersRead) {
  const Manual_Board_Case& c = GetParam();
  TObjectRec o = Object(10, T::BI, R::Iec_To_Iec);
  o.Values[o.Slot] = c.Current;
  o.Slot_Type[o.Slot] = 1;
  o.Slot_Quality[o.Slot] = Quality_Substituted;
  o.Board_Manual = c.Manual ? 1 : 0;
  o.Board_Value = 2;
  const int32_t n = Add_Object(o);
  Board_Wakeup = 0;
  bool result = false;
  {
    auto lock = Lock_Image();
    result = End_Manual_Board_State(lock, n);
  }
  const TObjectRec& after = Object_At(n);
  EXPECT_EQ(result, c.Ended_Other_Value);
  EXPECT_EQ(after.Board_Manual, 0);
  EXPECT_EQ(after.Slot_Type[after.Slot], 1) << "the address keeps its type";
  EXPECT_EQ(after.Slot_Quality[after.Slot],
            c.Manual ? Quality_Substituted | Quality_Not_Topical : Quality_Substituted);
  EXPECT_EQ(after.Changed, c.Manual ? 1 : 0);
  EXPECT_EQ(after.Board_Command, c.Command);
  EXPECT_EQ(Board_Wakeup.load(), c.Command != 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManualBoardState,
    testing::Values(Manual_Board_Case{"no_state_set_by_hand_changes_nothing", false, 1, false, 0},
                    Manual_Board_Case{"board_showing_the_value_keeps_its_lamp", true, 2, false, 0},
                    Manual_Board_Case{"board_showing_another_value_gets_it_back", true, 1, true, 0x31},
                    Manual_Board_Case{"no_number_lights_state_0", true, std::numeric_limits<double>::quiet_NaN(),
                                      true, 0x30}),
    [](const testing::TestParamInfo<Manual_Board_Case>& i) { return std::string(i.param.Name); });

TEST_F(ImageServices, GetModbusObjectValue) {
  float value = 99;
  EXPECT_FALSE(Get_Modbus_Object_Value(7, value));
  EXPECT_EQ(value, 99) << "no objects: untouched";
  TObjectRec o = Object(7, T::AO, R::Mod_To_Iec);
  o.Values[1] = 12.5;
  const int32_t n = Add_Object(Object(7, T::AO, R::Iec_To_Iec));
  const int32_t m = Add_Object(o);
  (void)n;
  EXPECT_FALSE(Get_Modbus_Object_Value(7, value));
  EXPECT_EQ(value, 0) << "not valid";
  Object_Record(m).Valid = 1;
  EXPECT_TRUE(Get_Modbus_Object_Value(7, value));
  EXPECT_EQ(value, 12.5f);
  EXPECT_FALSE(Get_Modbus_Object_Value(8, value));
}

}  // namespace
}  // namespace conc
