// The record of the value frames a connection's peer has not acknowledged:
// frames of 22 bytes with keep-alives of 6 between them, acknowledged up to
// a byte count as the kernel reports it (written less what it still holds).

#include "concentrator/server_link/unacknowledged_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace conc {
namespace {

struct LedgerCase {
  const char* name;
  size_t max;
  uint64_t kernel_holds;  // of the 3 x (22 + 6) = 84 bytes written
  std::vector<int32_t> owed;  // objects whose frames are owed again, oldest first
  uint32_t given_up;
};

void PrintTo(const LedgerCase& c, std::ostream* os) { *os << c.name; }

class UnacknowledgedFramesCases : public ::testing::TestWithParam<LedgerCase> {};

TEST_P(UnacknowledgedFramesCases, OweWhatEndsBeyondTheAcknowledgedOutput) {
  const LedgerCase& c = GetParam();
  Unacknowledged_Frames frames(c.max);
  for (int32_t object = 1; object <= 3; ++object) {
    frames.Written(22);
    frames.Frame_Written({object, static_cast<uint8_t>(object), static_cast<uint32_t>(10 + object), true});
    frames.Written(6);  // a keep-alive: no value of its own
  }
  frames.Acknowledged(frames.Output_Written() - c.kernel_holds);
  const TUnacknowledged_Values owed = frames.Take();
  std::vector<int32_t> objects;
  for (const TSentValue& v : owed.Values) {
    objects.push_back(v.Object);
    EXPECT_EQ(v.Slot, v.Object);
    EXPECT_EQ(v.Value_Number, static_cast<uint32_t>(10 + v.Object));
  }
  EXPECT_EQ(objects, c.owed);
  EXPECT_EQ(owed.Events_Given_Up, c.given_up);
  // Taken out: a second look finds nothing.
  EXPECT_TRUE(frames.Take().Values.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnacknowledgedFramesCases,
    ::testing::Values(LedgerCase{"all_acknowledged", 8, 0, {}, 0},
                      LedgerCase{"only_the_last_keep_alive_waits", 8, 6, {}, 0},
                      LedgerCase{"the_last_frame_waits_by_one_byte", 8, 7, {3}, 0},
                      LedgerCase{"part_acknowledged", 8, 40, {2, 3}, 0},
                      LedgerCase{"nothing_acknowledged", 8, 84, {1, 2, 3}, 0},
                      LedgerCase{"bound_gives_up_the_oldest_unacknowledged", 2, 84, {2, 3}, 1},
                      LedgerCase{"bound_gave_up_what_was_acknowledged_after_all", 2, 40, {2, 3}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnacknowledgedFrames, AcknowledgementsOnlyGoForwardAndANewConnectionCountsFromZero) {
  Unacknowledged_Frames frames;
  frames.Written(22);
  frames.Frame_Written({5, 1, 1, true});
  frames.Acknowledged(22);
  // A later, smaller count (a read that raced the one before) takes
  // nothing back.
  frames.Acknowledged(0);
  EXPECT_EQ(frames.Output_Acknowledged(), 22u);
  EXPECT_EQ(frames.Frames(), 0u);
  frames.Written(22);
  frames.Frame_Written({6, 2, 2, true});
  EXPECT_EQ(frames.Frames(), 1u);

  frames.Restart();
  EXPECT_EQ(frames.Output_Written(), 0u);
  EXPECT_EQ(frames.Output_Acknowledged(), 0u);
  EXPECT_TRUE(frames.Take().Values.empty());
  // The next connection's offsets start at 0 again.
  frames.Written(22);
  frames.Frame_Written({7, 3, 3, true});
  frames.Acknowledged(21);
  EXPECT_EQ(frames.Take().Values, (std::vector<TSentValue>{{7, 3, 3, true}}));
}

}  // namespace
}  // namespace conc
