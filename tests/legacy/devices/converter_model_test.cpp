// The converter window's model without a channel thread: its posts, the
// question and its answer on the next tick, the countdowns and the timer.

#include "legacy/devices/converter_config_model.h"

#include <gtest/gtest.h>

#include "concentrator/config/captions_file.h"
#include "concentrator/image/process_image.h"

namespace legacy {
namespace {

class ConverterModel : public testing::Test {
 protected:
  void SetUp() override {
    // Channels, message texts and transfer state are shared by the whole process, so they are put
    // back to a known state before the channel is filled in.
    conc::Reset_Message_Texts();
    Reset();
    conc::TChannelRec& ch = conc::Channels[2];
    ch.In_Use = 1;
    ch.Protocol = conc::TChannelProtocol::Iec;
    ch.Baud_Index = 11;
    ch.Controllers[4].In_Use = 1;
    ch.Controllers[4].Number = 9;
    // The number 9 sits in slot 4, so a test can tell the controller number in the mailbox from
    // the slot in Transfer_Slot. The underscores are the blanks of the edit mask.
    model.Controller_Box = "9__";
    for (int p : Converter_Shown_Parameters) model.Texts.Common[static_cast<size_t>(p)] = "1";
  }
  void TearDown() override { Reset(); }
  static void Reset() {
    conc::Reset_Process_Image();
    auto& lt = conc::Legacy_Transfers();
    {
      // Tables and Owner are replaced under the mutex; the flags below are set one by one outside
      // it.
      std::lock_guard lock(lt.Mutex);
      lt.Tables = {};
      lt.Owner = {};
    }
    for (auto* f : {&lt.Conv_Transfer_Active, &lt.Conv_Common_Write, &lt.Conv_Io_Write}) *f = 0;
  }

  Converter_Config_Model model;
};

TEST_F(ConverterModel, AReadIsPostedToTheHoldersChannelAndSlot) {
  model.Read_From_Controller();
  ASSERT_TRUE(model.Param_Read_Pending);
  EXPECT_EQ(model.Transfer_Channel, 2);
  EXPECT_EQ(model.Transfer_Slot, 4);
  EXPECT_EQ(model.Conv_Read_Countdown, 90);  // 57600 bit/s
  EXPECT_EQ(model.Status[0], "Oota kuni andmeid küsitakse");
  EXPECT_TRUE(model.Progress_Shown[0]);
  EXPECT_EQ(conc::Channels[2].Mailbox_Read_Controller.load(), 9);
  EXPECT_EQ(conc::Legacy_Transfers().Conv_Transfer_Active.load(), 1);
  // Only one transfer at a time.
  model.Ask(Converter_Config_Model::Question::Common);
  // The question is dropped, not queued, while the read is pending.
  EXPECT_EQ(model.Conv_Question, Converter_Config_Model::Question::None);
}

TEST_F(ConverterModel, TheAnswerIsTakenOnTheNextTickAndStartsTheWrite) {
  model.Ask(Converter_Config_Model::Question::Tables_With_Objects);
  EXPECT_EQ(model.Question_Button, 5);
  model.Answer_Question(true);
  // Answer_Question only records the answer; the write is posted by the tick that follows.
  EXPECT_FALSE(model.Param_Write_Pending);
  model.Timer1Timer();
  EXPECT_EQ(model.Conv_Question, Converter_Config_Model::Question::None);
  EXPECT_TRUE(model.Param_Write_Pending);
  EXPECT_EQ(model.Status[2], "Oota kuni andmeid saadetakse");
  EXPECT_EQ(conc::Legacy_Transfers().Conv_Io_Write.load(), 1);
  EXPECT_EQ(conc::Channels[2].Mailbox_Write_Controller.load(), 9);
}

TEST_F(ConverterModel, AnAnsweredWriteEndsWithOkOr280) {
  model.Load_To_Controller_Common();
  ASSERT_TRUE(model.Param_Write_Pending);
  {
    auto& lt = conc::Legacy_Transfers();
    std::lock_guard lock(lt.Mutex);
    // Plays the channel's part: words 1 to 26 are marked as echoed, while word 27 keeps the 0 from
    // Reset and so spoils the confirmation.
    for (int p = 1; p <= 26; ++p) lt.Tables.Converter_Common_Echo[static_cast<size_t>(p)] = 1;
  }
  // Set after the echoes, since the next tick takes this as the end of the transfer and checks
  // them.
  conc::Channels[2].Controllers[4].Answer_Ready = 1;
  model.Timer1Timer();
  EXPECT_EQ(model.Status[1], "Kirjutamine läks aia taha!");  // word 27 unconfirmed
  EXPECT_FALSE(model.Param_Write_Pending);
  EXPECT_EQ(conc::Legacy_Transfers().Conv_Transfer_Active.load(), 0);
  EXPECT_EQ(conc::Legacy_Transfers().Conv_Common_Write.load(), 0);
  EXPECT_EQ(conc::Current_Legacy_Owner().Kind, conc::Legacy_Transfer_Kind::None);
}

TEST_F(ConverterModel, AWriteThatTimesOutSays281AndWithdraws) {
  model.Load_To_Controller_Io(false);
  ASSERT_TRUE(model.Param_Write_Pending);
  // No answer ever arrives here, so the ticks alone run the countdown out. 90 is the start value
  // the read test sees at the same Baud_Index.
  for (int tick = 0; tick < 90; ++tick) model.Timer1Timer();
  EXPECT_EQ(model.Status[2], "Ei jõudnud ära oodata!");
  EXPECT_FALSE(model.Progress_Shown[2]);
  // The request is still in the mailbox because no thread took it, so giving up has to take it
  // back as well as clear the write flag.
  EXPECT_EQ(conc::Channels[2].Mailbox_Request.load(), 0);
  EXPECT_EQ(conc::Legacy_Transfers().Conv_Io_Write.load(), 0);
}

TEST_F(ConverterModel, TheTimerStopsOnHideOnlyWhenNothingWaits) {
  model.FormShow();
  EXPECT_TRUE(model.Timer_Enabled);
  model.Ask(Converter_Config_Model::Question::Common);
  model.FormHide();
  // An open question needs the timer, because its answer is taken on a tick. Hiding the window
  // must leave the timer running until then.
  EXPECT_TRUE(model.Timer_Enabled);
  model.Answer_Question(false);
  model.Timer1Timer();
  model.FormHide();
  EXPECT_FALSE(model.Timer_Enabled);
}

TEST_F(ConverterModel, ShowingTheWindowKeepsTheFlagOfARunningRead) {
  model.Read_From_Controller();
  model.FormShow();
  EXPECT_EQ(conc::Legacy_Transfers().Conv_Transfer_Active.load(), 1);
}

TEST_F(ConverterModel, ProgressIsClampedToItsBar) {
  // Bars are numbered from 1 and Progress is indexed from 0, so bar 2 is Progress[1] and 140 is
  // cut to 100.
  model.Set_Progress(2, 140);
  EXPECT_EQ(model.Progress[1], 100);
  model.Set_Progress(3, -4);
  EXPECT_EQ(model.Progress[2], 0);
  model.Set_Progress(4, 50);  // no such bar
  EXPECT_EQ(model.Progress[0], 0);
}

}  // namespace
}  // namespace legacy
