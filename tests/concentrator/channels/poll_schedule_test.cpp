/*
 * Checks how a configured protocol number is split into version, repeat and FCB option, and in
 * which order Poll_Schedule hands out the controllers of a channel. The schedule works on the
 * channel record, the slot table and the global Poll_Tick, so tests change these after building it
 * and then ask for the next controller. Controller numbers start at 1, and 0 means there is
 * nothing to poll.
 */
#include "concentrator/channels/poll_schedule.h"

#include <gtest/gtest.h>

namespace conc {
namespace {

struct Option_Case {
  int16_t Configured;
  int16_t Version;
  uint8_t Repeat;
  uint8_t No_Fcb;
};

class ProtVerDecoding : public ::testing::TestWithParam<Option_Case> {};

TEST_P(ProtVerDecoding, SplitsVersionRepeatAndFcbOption) {
  const Controller_Options o = Decode_Prot_Ver(GetParam().Configured);
  EXPECT_EQ(o.Version, GetParam().Version);
  EXPECT_EQ(o.Repeat, GetParam().Repeat);
  EXPECT_EQ(o.No_Fcb_Fcv, GetParam().No_Fcb);
}

// From 10000 up the thousands digit less one is the repeat: 13104 gives version 104 and repeat 2.
// Below 10000 a thousands digit of 1 sets the FCB option instead, as in 1101.
INSTANTIATE_TEST_SUITE_P(Table, ProtVerDecoding,
                         ::testing::Values(Option_Case{11101, 101, 0, 0}, Option_Case{12101, 101, 1, 0},
                                           Option_Case{13104, 104, 2, 0}, Option_Case{1101, 101, 0, 1},
                                           Option_Case{101, 101, 0, 0}, Option_Case{103, 103, 0, 0},
                                           // a thousands digit of 0 above 10000: no repeat
                                           Option_Case{10101, 101, 0, 0}));

class PollOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset_Process_Image();
    ch.Controller_Count = 5;
    // Leaves gaps at 1 and 4, so that the order has to skip unused controllers and wrap from 5 to
    // 2.
    for (int k : {2, 3, 5}) ch.Controllers[k].In_Use = 1;
  }
  void TearDown() override { Reset_Process_Image(); }
  TChannelRec ch;
  Slot_Table slots{};
  Poll_Schedule schedule{ch, slots};
};

TEST_F(PollOrder, ChannelWithoutControllersHasNothingToPoll) {
  TChannelRec empty;
  Poll_Schedule s{empty, slots};
  EXPECT_EQ(First_Used_Controller(empty), 0);
  EXPECT_EQ(s.Next_Controller_To_Poll(0), 0);
  EXPECT_EQ(s.Next_Controller_To_Poll(1), 0);
}

TEST_F(PollOrder, InUseControllersTakeTurnsFromTheOneAfterTheCurrent) {
  EXPECT_EQ(First_Used_Controller(ch), 2);
  EXPECT_EQ(schedule.Next_Controller_To_Poll(2), 3);
  EXPECT_EQ(schedule.Next_Controller_To_Poll(3), 5);
  EXPECT_EQ(schedule.Next_Controller_To_Poll(5), 2);
}

TEST_F(PollOrder, ARepeatPollsTheSameControllerRepeatPlusOneTimes) {
  // The count is used up by the second poll of 3 and filled again from the reload value, which is
  // why 3 comes twice in the next round too.
  slots[3].Repeat_Count = slots[3].Repeat_Reload = 1;  // as 12101
  std::vector<int> order;
  uint8_t cur = 2;
  for (int i = 0; i < 6; ++i) order.push_back(cur = schedule.Next_Controller_To_Poll(cur));
  EXPECT_EQ(order, (std::vector<int>{3, 3, 5, 2, 3, 3}));
}

TEST_F(PollOrder, AFailedControllerSitsOutTheRemovalPeriod) {
  ch.Poll_Interval = 5;
  Poll_Tick = 200'000;
  slots[3].Hold_Stamp = 200'000;  // declared failed now
  EXPECT_EQ(schedule.Next_Controller_To_Poll(2), 5);
  // Four ticks after the stamp is still inside the period of 5; the controller is due again when
  // the difference reaches 5.
  Poll_Tick = 200'004;
  EXPECT_FALSE(schedule.Is_Poll_Due(3));
  Poll_Tick = 200'005;
  EXPECT_TRUE(schedule.Is_Poll_Due(3));
  EXPECT_EQ(schedule.Next_Controller_To_Poll(2), 3);
}

TEST_F(PollOrder, WithoutARemovalPeriodEveryControllerIsDue) {
  slots[3].Hold_Stamp = Poll_Tick.load() + 50;
  EXPECT_TRUE(schedule.Is_Poll_Due(3));
}

TEST_F(PollOrder, AStampAboveTheTickRestartsTheTickFromItsBase) {
  ch.Poll_Interval = 5;
  Poll_Tick = 100'010;
  // The stamp lies ahead of the tick, so waiting for it would take some 50,000 ticks. The tick
  // goes back to 100,000 and the stamp to 99,995, which is exactly one interval earlier and makes
  // the controller due.
  slots[3].Hold_Stamp = 150'000;
  EXPECT_TRUE(schedule.Is_Poll_Due(3));
  EXPECT_EQ(Poll_Tick.load(), 100'000u);
  EXPECT_EQ(slots[3].Hold_Stamp, 100'000u - 5);
}

TEST(MeterPollOrder, AMeterOf10000PlusNIsReadNTimesInARow) {
  Reset_Process_Image();
  TChannelRec ch;
  ch.Controllers[1].In_Use = 1;
  ch.Controllers[1].Prot_Ver = 10003;
  ch.Controllers[2].In_Use = 1;
  Slot_Table slots{};
  // Only the count is set and Repeat_Reload stays 0, yet the second round again reads controller 1
  // three times.
  slots[1].Repeat_Count = Meter_Repeat(10003);
  Poll_Schedule s{ch, slots, true};
  std::vector<int> order;
  uint8_t cur = 1;
  for (int i = 0; i < 6; ++i) order.push_back(cur = s.Next_Controller_To_Poll(cur));
  // Read 1 (the first), then twice more, then 2.
  EXPECT_EQ(order, (std::vector<int>{1, 1, 2, 1, 1, 1}));
}

}  // namespace
}  // namespace conc
