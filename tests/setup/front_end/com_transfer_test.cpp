// The configurator window's COM path end to end: its requests go through
// the concentrator's controller mailbox to the IEC master thread of the
// channel, which carries them over a pseudo-terminal to a scripted
// controlled station; the window's timers are ticked by the test.

#include <gtest/gtest.h>

#include "app/configurator_hooks.h"
#include "concentrator/channels/image_status_marks.h"
#include "concentrator/iec_master/controller_mailbox.h"
#include "concentrator/iec_master/iec_master_thread.h"
#include "concentrator/image/object_index.h"
#include "iec_master/iec_image_fixture.h"
#include "iec_master/scripted_iec101_slave.h"
#include "platform/serial_port_names.h"
#include "setup/front_end/device_transfers.h"
#include "support/gui_thread.h"
#include "support/pty_pair.h"
#include "support/small_image.h"
#include "transfers_fixture.h"

namespace setup {
namespace {

using conc::Channels;

// The concentrator side: channel 1 on the pty with controller 1 at link
// and common address 1, its IEC master thread and the station.
class ConcentratorLine : public conc::IecImageTest {
 public:
  // The channel and its controller are filled in after the clearing and before Build_Object_Index,
  // which works from them. The hooks go in last, once the line they lead to is described.
  void SetUp() override {
    IecImageTest::SetUp();
    ASSERT_TRUE(pty.Ok());
    // Port number 7 now means the pseudo-terminal's slave side; ch.Port below uses the same
    // number.
    platform::Map_Serial_Port(7, pty.Slave_Path());
    conc::Clear_Object_Index();
    conc::Clear_Sarvo_Image();
    conc::Is_Active = 1;
    conc::TChannelRec& ch = Channels[1];
    ch.Number = 1;
    ch.Protocol = conc::TChannelProtocol::Iec;
    ch.Port = 7;
    // The index picks the timeout entries, so it must match the [8] set further down.
    ch.Baud_Index = 8;
    ch.In_Use = 1;
    ch.Controller_Count = 1;
    ch.GI_Interval = -16;
    conc::TControllerRec& c = ch.Controllers[1];
    c.Number = 1;
    c.In_Use = 1;
    c.Prot_Ver = 101;
    c.Link_Addr_Len = 1;
    c.Link_Addr = 1;
    c.ASDU_Addr_Len = 1;
    c.ASDU_Addr = 1;
    c.IOA_Len = 2;
    conc::Comm_Timeouts_Table.Read_Interval[8] = 20;
    conc::Comm_Timeouts_Table.Read_Total_Multiplier[8] = 1;
    conc::Comm_Timeouts_Table.Read_Total_Constant[8] = 100;
    conc::Build_Object_Index();
    gui_thread = std::make_unique<testing_support::GuiThread>(gui);
    conc::Install_Configurator_Hooks();
  }
  // The channel thread goes first, because it uses the station's line and the pointers to gui and
  // marks. The GUI thread stops after it, and then the global mailbox, reset handler and image are
  // cleared for the next test.
  void TearDown() override {
    thread.reset();
    slave.reset();
    gui_thread->Stop();
    SetControllerMailbox(nullptr);
    SetControllerResetHandler({});
    conc::Clear_Object_Index();
    conc::Reset_Process_Image();
    IecImageTest::TearDown();
  }
  // The station listens before the master thread sends. Returning after the first answered GI
  // means a transfer starts on a line that already works.
  void Start(const std::vector<uint16_t>& words) {
    slave = std::make_unique<testing_support::Scripted_Iec101_Slave>(pty.Master_Fd(), testing_support::Slave_Config{});
    slave->Set_Parameter_Words(words);
    slave->Start();
    conc::Channel_Thread_Services s;
    s.Gui = &gui;
    s.Marks = &marks;
    s.Wait_Scale = 0.05;
    thread = std::make_unique<conc::comm_IEC_acq>(1, 0, s);
    thread->Start();
    ASSERT_TRUE(Eventually([] { return Channels[1].Controllers[1].GI_Answered.load() != 0; }));
  }
  // googletest declares TestBody pure virtual. This class is used as a plain member, not through
  // TEST_F, so it needs a body of its own.
  void TestBody() override {}

  testing_support::PtyPair pty;
  platform::Queued_Gui_Invoker gui;
  conc::Image_Status_Marks marks;
  std::unique_ptr<testing_support::GuiThread> gui_thread;
  std::unique_ptr<testing_support::Scripted_Iec101_Slave> slave;
  std::unique_ptr<conc::comm_IEC_acq> thread;
};

class ComTransfer : public TransfersTest {
 protected:
  // googletest does not run line_ as a test, so its SetUp and TearDown are called by hand.
  void SetUp() override {
    line_.SetUp();
    // The concentrator's mailbox, not the scripted one.
    conc::Install_Configurator_Hooks();
  }
  // The transfers object goes before the line and mailbox it works with.
  void TearDown() override {
    transfers_.reset();
    line_.TearDown();
  }
  // Ticks `tick` as the window's 500 ms timer would until `running` ends.
  template <class Tick, class Running>
  bool Poll(Tick tick, Running running) {
    // The tick comes before the check, so it runs at least once, and the result is false if
    // Eventually gives up.
    return conc::IecImageTest::Eventually([&] {
      tick();
      return !running();
    });
  }
  ConcentratorLine line_;
};

TEST_F(ComTransfer, AReadBringsTheStationsImageIntoTheConfiguration) {
  line_.Start(image_);
  TDeviceTransfers& t = Transfers();
  // Installing again after Transfers() makes the concentrator's hooks the ones in force when the
  // transfer starts.
  conc::Install_Configurator_Hooks();
  // A bound name is set so that the last check can see the read clear it: the configuration no
  // longer comes from that file.
  program_->CurrentFileName = File("bound.csv");
  tview_.Numbers = {"1"};
  t.ComRead();
  ASSERT_TRUE(t.CompletionTimerOn);
  ASSERT_TRUE(Poll([&] { t.CheckFroTransferCompletion(); }, [&] { return t.CompletionTimerOn; }));
  EXPECT_EQ(view_.Panels[1], "Success");
  EXPECT_EQ(loaded_, image_);
  EXPECT_TRUE(program_->CurrentFileName.empty());
}

TEST_F(ComTransfer, AWriteReadsTheInformationFirstAndTheStationKeepsTheImage) {
  std::vector<uint16_t> info(32, 0);
  info[7] = 3;
  // The maximum is the low byte, 0x02, and the minimum the high byte, 0x01.
  info[8] = 0x0102;  // max 2, min 1
  info[9] = 1203;
  line_.Start(info);
  TDeviceTransfers& t = Transfers();
  conc::Install_Configurator_Hooks();
  t.ResetAfterWriteChecked = [] { return false; };
  tview_.Numbers = {"1"};
  prompts_.prompt_answers = {platform::TPromptAnswer::Yes, platform::TPromptAnswer::Yes};
  t.ComWrite();
  // The first timer covers the reading of the information. When it stops, the completion timer
  // must already run, which shows that the write began.
  ASSERT_TRUE(Poll([&] { t.TimerGenSetupCompleted(); }, [&] { return t.InfoTimerOn; }));
  EXPECT_EQ(program_->SetupData->General->FirmwareVersion, 1203);
  // One image was built, in version 2, the highest the station's word 8 allows.
  EXPECT_EQ(built_versions_, (std::vector<int>{2}));
  ASSERT_TRUE(t.CompletionTimerOn);
  ASSERT_TRUE(Poll([&] { t.CheckFroTransferCompletion(); }, [&] { return t.CompletionTimerOn; }));
  EXPECT_EQ(view_.Panels[1], "Success");
  const auto stored = line_.slave->Parameter_Words();
  // The station may keep more words than the image has, so the comparison covers the image's
  // length only.
  ASSERT_GE(stored.size(), image_.size());
  for (size_t i = 0; i < image_.size(); ++i) EXPECT_EQ(stored.at(static_cast<uint32_t>(i)), image_[i]) << i;
}

TEST_F(ComTransfer, ACancelledReadLeavesTheConfigurationAndTheMailboxFree) {
  line_.Start(std::vector<uint16_t>(600, 0x0101));
  TDeviceTransfers& t = Transfers();
  conc::Install_Configurator_Hooks();
  tview_.Numbers = {"1"};
  t.ComRead();
  // No tick comes between start and cancel, so nothing can have been loaded.
  t.CancelActiveTransfer();
  EXPECT_FALSE(t.CompletionTimerOn);
  EXPECT_TRUE(loaded_.empty());
  // The mailbox is worked by the channel's thread, so it becomes free a little later and has to be
  // polled.
  EXPECT_TRUE(conc::IecImageTest::Eventually([] { return !conc::Mailbox_Transfer_Runs(Channels[1]); }));
}

}  // namespace
}  // namespace setup
