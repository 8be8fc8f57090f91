// The redirection window over a live channel: the real IEC master thread
// carries the window's one-word parameter write to the scripted IEC 101
// station, whose echo ends the command.
#include <gtest/gtest.h>

#include "app/operator/redirection_model.h"
#include "station_fixture.h"

namespace conc {
namespace {

class RedirectionThroughTheStation : public StationProgramTest {
 protected:
  void SetUp() override {
    StationProgramTest::SetUp();
    Start_Station({Object_Row("100", "BI", "100", "Breaker")}, {{1, 100, 1, 0, {}}});
    form_.GetControllerNumber = [] { return std::string("1"); };
  }
  // Rounds of the GUI thread, polling every 100 ms as the view's timer.
  bool Run_Command() {
    auto next_poll = std::chrono::steady_clock::now();
    return Rounds_Until([&] {
      if (std::chrono::steady_clock::now() >= next_poll) {
        form_.PollTick();
        next_poll += std::chrono::milliseconds(TQB4_LyvA_RedirForm::PollIntervalMs);
      }
      return !form_.Busy();
    });
  }
  TQB4_LyvA_RedirForm form_;
};

TEST_F(RedirectionThroughTheStation, TheStationGetsTheDeviceNumberAsOneParameterWord) {
  ASSERT_TRUE(Rounds_Until([] { return Channels[1].Controllers[1].GI_Answered.load() != 0; }));
  form_.DeviceNoText = "5";
  form_.ActivateClick();
  ASSERT_TRUE(Run_Command());
  EXPECT_EQ(form_.StatusText, "QB4/Lyv-A redirection active!! (5)");
  EXPECT_EQ(station_->Parameter_Words(), (std::map<uint32_t, uint16_t>{{0, 5}}));
  int writes = 0;
  for (const auto& r : station_->Requests())
    if (r.Variable && r.Type == TQB4_LyvA_RedirForm::RedirParameter) {
      ++writes;
      EXPECT_EQ(r.Vsq & 0x7F, 1);  // one word
    }
  EXPECT_EQ(writes, 1);

  form_.DeactivateClick();
  ASSERT_TRUE(Run_Command());
  EXPECT_EQ(station_->Parameter_Words(), (std::map<uint32_t, uint16_t>{{0, 0}}));
  EXPECT_FALSE(form_.StatusVisible);
}

}  // namespace
}  // namespace conc
