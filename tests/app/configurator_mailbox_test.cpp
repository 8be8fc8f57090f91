// The configurator's way into the controller mailbox, as the program
// installs it: the states it reads and the time-out it extends while the
// channel's thread counts the same time-out down.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/configurator_hooks.h"
#include "concentrator/iec_master/controller_mailbox.h"
#include "concentrator/image/process_image.h"
#include "setup/model/controller_reset.h"

namespace conc {
namespace {

class ConfiguratorMailbox : public testing::Test {
 protected:
  void SetUp() override {
    Reset_Process_Image();
    Install_Configurator_Hooks();
    for (int n : {1, 2}) {
      TChannelRec& ch = Channels[n];
      ch.Protocol = TChannelProtocol::Iec;
      ch.In_Use = 1;
      ch.Controllers[1].Number = 6;
      ch.Controllers[1].In_Use = 1;
    }
  }
  void TearDown() override {
    setup::SetControllerResetHandler({});
    setup::SetControllerMailbox(nullptr);
    Reset_Process_Image();
  }
};

TEST_F(ConfiguratorMailbox, IsInstalledAndReadsTheChannelsState) {
  setup::TControllerMailbox* box = setup::ControllerMailbox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Read_Capacity(), Setup_Read_Words);
  EXPECT_EQ(box->State(9).State, Mailbox_Result_No_Controller);
  ASSERT_TRUE(box->Post_Read(6, 2));
  EXPECT_EQ(Channels[1].Mailbox_Mode.load(), 2);
  const setup::TMailboxReport busy = box->State(6);
  EXPECT_EQ(busy.State, 3);
  EXPECT_EQ(busy.Data.size(), static_cast<size_t>(Setup_Read_Words));
  box->Cancel(6);
  EXPECT_EQ(box->State(6).State, Mailbox_Result_Aborted);
}

TEST_F(ConfiguratorMailbox, ExtendsEveryHoldingChannelOnceAndNeverWraps) {
  Channels[1].Mailbox_Timeout = 20;
  Channels[2].Mailbox_Timeout = 0xFFFF;
  Channels[3].Mailbox_Timeout = 5;  // holds no controller 6
  setup::ControllerMailbox()->Extend_Timeout(6);
  EXPECT_EQ(Channels[1].Mailbox_Timeout.load(), 21);
  EXPECT_EQ(Channels[2].Mailbox_Timeout.load(), 0xFFFF);
  EXPECT_EQ(Channels[3].Mailbox_Timeout.load(), 5);
  Channels[1].Mailbox_Timeout = 0;  // ran out: the transfer has ended
  setup::ControllerMailbox()->Extend_Timeout(6);
  EXPECT_EQ(Channels[1].Mailbox_Timeout.load(), 0);
}

// The channel's thread counts the time-out down once a second while the
// window adds one on every poll of a flowing transfer: no step is lost.
TEST_F(ConfiguratorMailbox, TheExtensionRacesTheChannelsCountdownWithoutLosingSteps) {
  constexpr int Steps = 20000;
  Channels[1].Mailbox_Timeout = 30000;
  std::atomic<bool> go{false};
  std::thread channel([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < Steps; ++i) --Channels[1].Mailbox_Timeout;
  });
  go = true;
  for (int i = 0; i < Steps; ++i) setup::ControllerMailbox()->Extend_Timeout(6);
  channel.join();
  EXPECT_EQ(Channels[1].Mailbox_Timeout.load(), 30000);
}

}  // namespace
}  // namespace conc
