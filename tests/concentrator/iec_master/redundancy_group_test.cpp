// The role decision of a redundant group of IEC 104 channels when two
// members connect at the same moment, and the hand-over at a failure.

#include "concentrator/iec_master/redundancy_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "concentrator/image/process_image.h"

namespace conc {
namespace {

class RedundancyGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset_Process_Image();
    for (uint8_t c : {3, 60}) {  // a member beyond channel 20 as well
      Channels[c].In_Use = 1;
      Channels[c].Partner = 3;
    }
  }
  void TearDown() override { Reset_Process_Image(); }
  static int Working() { return (Channels[3].Standby.load() == 0) + (Channels[60].Standby.load() == 0); }
};

TEST_F(RedundancyGroup, TheFirstMemberToConnectWorksAndTheSecondWaits) {
  Channels[3].Standby = 1;
  Channels[60].Standby = 1;
  Take_Group_Role(60);
  EXPECT_EQ(Channels[60].Standby.load(), 0);
  Take_Group_Role(3);
  EXPECT_EQ(Channels[3].Standby.load(), 1);
  EXPECT_EQ(Hand_Work_To_Partner(60), 3);
  EXPECT_EQ(Channels[3].Standby.load(), 0);
  EXPECT_EQ(Channels[60].Standby.load(), 1);
}

// A member that already waits has no work to hand over.
TEST_F(RedundancyGroup, AWaitingMemberHandsNothingOver) {
  Channels[3].Standby = 0;
  Channels[60].Standby = 1;
  EXPECT_EQ(Hand_Work_To_Partner(60), 0);
  EXPECT_EQ(Channels[3].Standby.load(), 0);
  EXPECT_EQ(Channels[60].Standby.load(), 1);
}

// Both members connect at once, round after round, from every state the
// group can be in: exactly one works afterwards.
TEST_F(RedundancyGroup, SimultaneousConnectsLeaveExactlyOneWorking) {
  constexpr int Rounds = 3000;
  std::barrier start(3), done(3);
  auto member = [&](uint8_t channel) {
    for (int r = 0; r < Rounds; ++r) {
      start.arrive_and_wait();
      Take_Group_Role(channel);
      done.arrive_and_wait();
    }
  };
  std::thread a(member, 3), b(member, 60);
  int failures = 0;
  for (int r = 0; r < Rounds; ++r) {
    // Each round starts from one of the four states the pair can be in.
    Channels[3].Standby = static_cast<uint8_t>(r & 1);
    Channels[60].Standby = static_cast<uint8_t>((r >> 1) & 1);
    start.arrive_and_wait();
    done.arrive_and_wait();
    if (Working() != 1) ++failures;
  }
  a.join();
  b.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace conc
