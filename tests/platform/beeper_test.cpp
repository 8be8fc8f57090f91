// The PC speaker through its input device: a stand-in device tree (the
// capabilities file of sysfs and a plain file in place of the event
// device) shows what the beeper writes.

#include "platform/beeper.h"

#include <gtest/gtest.h>
#include <linux/input.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class BeeperTest : public ::testing::Test {
 protected:
  // event<n> with the given sound capabilities; `device` also creates the
  // event device itself.
  void Add_Input(int n, const std::string& snd_mask, bool device) {
    const fs::path caps = dir_ / ("sys/event" + std::to_string(n) + "/device/capabilities");
    fs::create_directories(caps);
    std::ofstream(caps / "snd") << snd_mask << "\n";
    fs::create_directories(dir_ / "dev");
    if (device) std::ofstream(dir_ / ("dev/event" + std::to_string(n)));
  }
  std::unique_ptr<platform::LinuxBeeper> Make() {
    return std::make_unique<platform::LinuxBeeper>([this](std::string_view line) { log_.emplace_back(line); },
                                                   dir_ / "sys", dir_ / "dev");
  }
  // The tone values written to event<n>, in order.
  std::vector<int> Tones(int n) const {
    std::ifstream in(dir_ / ("dev/event" + std::to_string(n)), std::ios::binary);
    std::vector<int> tones;
    input_event e{};
    while (in.read(reinterpret_cast<char*>(&e), sizeof e))
      if (e.type == EV_SND && e.code == SND_TONE) tones.push_back(e.value);
    return tones;
  }

  testing_support::TempDir dir_;
  std::vector<std::string> log_;
};

TEST_F(BeeperTest, ToneStartsAtOnceAndEndsWithoutTheCallerWaiting) {
  Add_Input(1, "2", true);  // a bell only: not the speaker
  Add_Input(4, "6", true);  // bell and tone
  auto beeper = Make();
  ASSERT_TRUE(beeper->Has_Speaker());
  beeper->Tone(600, 60000);  // a minute: the call would hang here if it waited
  ASSERT_TRUE(testing_support::Eventually([&] { return Tones(4) == std::vector<int>{600}; }));
  beeper.reset();  // stopping cuts the tone short and silences the speaker
  EXPECT_EQ(Tones(4), (std::vector<int>{600, 0}));
  EXPECT_EQ(Tones(1), std::vector<int>{});
  EXPECT_TRUE(log_.empty());
}

TEST_F(BeeperTest, TonesAskedForWhileOneSoundsFollowIt) {
  Add_Input(2, "0000000000000006", true);
  auto beeper = Make();
  beeper->Set_Gap(std::chrono::milliseconds(0));
  for (const int hz : {600, 750, 900}) beeper->Tone(hz, 1);
  EXPECT_TRUE(testing_support::Eventually([&] { return Tones(2).size() == 6; }));
  EXPECT_EQ(Tones(2), (std::vector<int>{600, 0, 750, 0, 900, 0}));
}

struct SilentCase {
  const char* name;
  const char* mask;
  bool device;
  const char* logged;
};

class SilentBeeperTest : public BeeperTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentBeeperTest, WritesOneLogLineAndStaysSilent) {
  Add_Input(3, GetParam().mask, GetParam().device);
  auto beeper = Make();
  EXPECT_FALSE(beeper->Has_Speaker());
  beeper->Tone(600, 500);
  beeper->Tone(600, 500);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find(GetParam().logged), std::string::npos) << log_[0];
}

INSTANTIATE_TEST_SUITE_P(
    Beeper, SilentBeeperTest,
    ::testing::Values(SilentCase{"no_device_with_tones", "2", true, "no sound device with tones"},
                      SilentCase{"device_cannot_be_opened", "6", false, "dev/event3"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
