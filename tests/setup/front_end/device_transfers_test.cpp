// The COM transfers of the configurator window over a scripted mailbox:
// the state table, the device and error information, the write's
// questions and the mended cases.

#include <filesystem>

#include "setup/model/setup_utils.h"

#include "transfers_fixture.h"

namespace setup {
namespace {

std::string ReadBin(const TSettings& s) { return (std::filesystem::path(GetWorkFolder(s)) / "read.bin").string(); }

std::vector<uint16_t> Padded(std::vector<uint16_t> words) {
  words.resize(1024, 0);
  return words;
}

TEST_F(TransfersTest, AReadAppliesTheReceivedImageAndUnbindsTheFile) {
  TDeviceTransfers& t = Transfers();
  program_->CurrentFileName = File("old.csv");
  tview_.Numbers = {"7"};
  t.ComRead();
  EXPECT_EQ(view_.Panels[4], "Controller: 7");
  ASSERT_EQ(mailbox_.posts.size(), 1u);
  EXPECT_EQ(mailbox_.posts[0].Controller, 7);
  EXPECT_EQ(mailbox_.posts[0].Mode, 1);
  EXPECT_TRUE(t.CompletionTimerOn);
  EXPECT_EQ(tview_.Timers[TTransferTimer::Completion], 500);
  EXPECT_FALSE(tview_.GridsEnabled);
  EXPECT_TRUE(tview_.CancelEnabled);

  const int32_t n = static_cast<int32_t>(image_.size());
  mailbox_.states = {{3, 10, n, {}}, {3, 30, n, {}}, {0, n, n, Padded(image_)}};
  t.CheckFroTransferCompletion();
  t.CheckFroTransferCompletion();
  // 10 and 20 words in the two polls: 15 words per 500 ms.
  EXPECT_EQ(t.Speed, "480 bps");
  EXPECT_EQ(view_.Panels[1], "Transfer in progress");
  EXPECT_EQ(mailbox_.extended, (std::vector<int16_t>{7, 7}));
  t.CheckFroTransferCompletion();
  EXPECT_EQ(loaded_, image_);
  EXPECT_EQ(view_.Panels[1], "Success");
  EXPECT_TRUE(program_->CurrentFileName.empty());
  EXPECT_FALSE(t.CompletionTimerOn);
  EXPECT_TRUE(tview_.GridsEnabled);
  EXPECT_FALSE(tview_.CancelEnabled);
  EXPECT_EQ(Bytes(ReadBin(*settings_)).size(), image_.size() * 2);
}

struct EndCase {
  const char* Name;
  TMailboxReport Report;
  const char* Word;
  const char* Message;
};

class TransferEnds : public TransfersTest, public testing::WithParamInterface<EndCase> {};

TEST_P(TransferEnds, StopThePollWithTheirMessage) {
  TDeviceTransfers& t = Transfers();
  tview_.Numbers = {"3"};
  t.ComRead();
  mailbox_.states = {GetParam().Report};
  t.CheckFroTransferCompletion();
  EXPECT_EQ(view_.Panels[0], GetParam().Word);
  EXPECT_EQ(view_.Panels[1], GetParam().Message);
  EXPECT_FALSE(t.CompletionTimerOn);
  EXPECT_TRUE(tview_.GridsEnabled);
  EXPECT_TRUE(loaded_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    States, TransferEnds,
    testing::Values(EndCase{"ten_words", {0, 10, 10, {}}, "Error", "Configuration size (10) invalid. Wrong device or settings?"},
                    EndCase{"failed", {1, 4, 100, {}}, "Error", "Error occurred during writing/reading"},
                    EndCase{"no_controller", {250, 0, 0, {}}, "Error",
                            "Unknown error code returned from status check '250', aborting"},
                    // A damaged image keeps the configuration and never ends as "Success".
                    EndCase{"damaged_image", {0, 300, 300, std::vector<uint16_t>(1024, 7)}, "Error",
                            "The received configuration's checksum is wrong"},
                    // More words than the read buffer holds: no cut configuration.
                    EndCase{"beyond_buffer", {0, 2000, 2000, std::vector<uint16_t>(1024, 7)}, "Error",
                            "The received configuration (2000 words) is larger than the read buffer (1024 words)"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TransfersTest, ADamagedImageKeepsTheConfigurationAndReadBin) {
  TDeviceTransfers& t = Transfers();
  program_->SetupData->InsertPorts(-1, 0, 2);
  const int ports = program_->SetupData->PortCount();
  program_->confSaved();
  tview_.Numbers = {"3"};
  t.ComRead();
  std::vector<uint16_t> damaged = image_;
  damaged[40] ^= 1;
  mailbox_.states = {{0, static_cast<int32_t>(damaged.size()), static_cast<int32_t>(damaged.size()), Padded(damaged)}};
  t.CheckFroTransferCompletion();
  EXPECT_EQ(program_->SetupData->PortCount(), ports);
  EXPECT_EQ(view_.Panels[0], "Error") << view_.Panels[1];
  EXPECT_EQ(Bytes(ReadBin(*settings_)).size(), damaged.size() * 2);
}

TEST_F(TransfersTest, ANumberThatIsNoControllerPostsNothing) {
  for (const char* number : {"abc", "0", "40000", "-3", "7x"}) {
    TDeviceTransfers& t = Transfers();
    tview_.Numbers = {number};
    t.ComRead();
    EXPECT_TRUE(mailbox_.posts.empty()) << number;
    EXPECT_FALSE(t.CompletionTimerOn) << number;
    EXPECT_EQ(view_.Panels[0], "Error") << number;
  }
}

TEST_F(TransfersTest, TheFirstWriteReadsTheDeviceInformationThenAsksAndWritesVersion2) {
  TDeviceTransfers& t = Transfers();
  tview_.Numbers = {"5"};
  prompts_.prompt_answers = {platform::TPromptAnswer::Yes, platform::TPromptAnswer::Yes};
  t.ComWrite();
  ASSERT_EQ(mailbox_.posts.size(), 1u);
  EXPECT_EQ(mailbox_.posts[0].Mode, 2);
  EXPECT_TRUE(t.WritePending);
  EXPECT_TRUE(prompts_.prompts.empty());
  mailbox_.states = {{3, 0, 32, {}}, {0, 32, 32, InfoRecord(3, 2, 1, 250)}};
  RunInfoTimer();
  EXPECT_EQ(built_versions_, (std::vector<int>{2}));
  ASSERT_EQ(mailbox_.posts.size(), 2u);
  EXPECT_EQ(mailbox_.posts[1].Mode, 110);
  EXPECT_EQ(mailbox_.posts[1].Words, image_);
  EXPECT_TRUE(Asked("You are about to overwrite configuration in the device, this is irreversible. Are You Sure?"));
  EXPECT_EQ(t.CalculatedCrc, std::to_string(image_.back()));
  EXPECT_EQ(t.IndicatedCrc, "-");
  EXPECT_FALSE(t.InfoFresh);
  EXPECT_FALSE(t.WritePending);
}

TEST_F(TransfersTest, ADeviceWantingSetupVersion4IsRefusedBeforeAnythingIsSent) {
  TDeviceTransfers& t = Transfers();
  tview_.Numbers = {"5"};
  t.ComWrite();
  mailbox_.states = {{0, 32, 32, InfoRecord(4, 5, 4, 250)}};
  RunInfoTimer();
  ASSERT_EQ(prompts_.boxes.size(), 1u);
  EXPECT_EQ(prompts_.boxes[0].Caption, "Device Version Mismatch");
  EXPECT_EQ(mailbox_.posts.size(), 1u);  // the information read only
  EXPECT_TRUE(built_versions_.empty());
}

struct ResetCase {
  uint16_t Firmware;
  int Code;
};
class ResetAfterWrite : public TransfersTest, public testing::WithParamInterface<ResetCase> {};

TEST_P(ResetAfterWrite, UsesTheCodeOfTheFirmware) {
  TDeviceTransfers& t = Transfers();
  tview_.Numbers = {"9"};
  prompts_.prompt_answers = {platform::TPromptAnswer::Yes, platform::TPromptAnswer::Yes};
  t.ComWrite();
  mailbox_.states = {{0, 32, 32, InfoRecord(3, 3, 1, GetParam().Firmware)}};
  RunInfoTimer();
  ASSERT_TRUE(t.CompletionTimerOn);
  mailbox_.states = {{0, 300, 300, {}}};
  t.CheckFroTransferCompletion();
  EXPECT_EQ(view_.Panels[1], "Success");
  EXPECT_EQ(reset_requests_, (std::vector<std::pair<int, int>>{{GetParam().Code, 9}}));
}

INSTANTIATE_TEST_SUITE_P(Firmware, ResetAfterWrite,
                         testing::Values(ResetCase{180, 1}, ResetCase{250, 2}, ResetCase{165, 1}, ResetCase{294, 2},
                                         ResetCase{295, 1}));

TEST_F(TransfersTest, AnInformationReadWithoutAnswerGivesVersion1After60Polls) {
  TDeviceTransfers& t = Transfers();
  program_->SetupData->General->ImageHeader.DigitalDepth = 9;
  tview_.Numbers = {"2"};
  t.ButtonUpdateQB2Info();
  mailbox_.states = {{3, 0, 0, {}}};
  RunInfoTimer();
  EXPECT_EQ(mailbox_.polls, 60);
  const TGeneralConf& g = *program_->SetupData->General;
  EXPECT_EQ(g.SetupVer, 1);
  EXPECT_EQ(g.ImageHeader.MaxSetupVer, 1);
  EXPECT_EQ(g.FirmwareVersion, 1);
  EXPECT_EQ(g.ImageHeader.DigitalDepth, 0);
  EXPECT_EQ(t.StatusPage.Value("Software Version"), "1");
}

TEST_F(TransfersTest, AShortInformationRecordReadsItsMissingWordsAsZero) {
  TDeviceTransfers& t = Transfers();
  tview_.Numbers = {"2"};
  t.ButtonUpdateQB2Info();
  std::vector<uint16_t> record = InfoRecord(3, 3, 1, 1203);
  record[31] = 77;
  // Ten words arrived; the buffer behind them holds words of an older read.
  mailbox_.states = {{0, 10, 10, record}};
  RunInfoTimer();
  const TGeneralConf& g = *program_->SetupData->General;
  EXPECT_EQ(g.SetupVer, 3);
  EXPECT_EQ(g.FirmwareVersion, 1203);
  EXPECT_EQ(g.ImageHeader.FirstErrorCode, 0);
  EXPECT_FALSE(t.StatusPage.IsRed("The Code Of The First Error"));
}

TEST_F(TransfersTest, ErrorInformationOfFewerThanFiveWordsHasNoErrors) {
  TDeviceTransfers& t = Transfers();
  tview_.Numbers = {"2"};
  t.ButtonErrorInfoUpdate();
  EXPECT_TRUE(t.ErrorInfoPending);
  mailbox_.states = {{0, 32, 32, InfoRecord(3, 3, 1, 1203)}};
  RunInfoTimer();
  ASSERT_TRUE(t.ErrorInfoTimerOn);
  EXPECT_EQ(mailbox_.posts.back().Mode, 3);
  mailbox_.states = {{0, 4, 4, std::vector<uint16_t>(1024, 0x4141)}};
  t.TimerErrorInfoCompleted();
  EXPECT_EQ(tview_.Memo, "There were no Errors");
  EXPECT_EQ(view_.Panels[1], "Error Information Transferred");

  // Five words and more: the text of the words received, in Windows-1252.
  t.ButtonErrorInfoUpdate();
  std::vector<uint16_t> text(1024, 0x4242);
  text[0] = 0xE46F;  // "o", "ä"
  mailbox_.states = {{0, 5, 5, text}};
  t.TimerErrorInfoCompleted();
  EXPECT_EQ(tview_.Memo, "Software Version: 1203\no\xC3\xA4"
                         "BBBBBBBB");
}

TEST_F(TransfersTest, OldFirmwareHasNoErrorInformation) {
  TDeviceTransfers& t = Transfers();
  t.InfoFresh = true;
  program_->SetupData->General->FirmwareVersion = 250;
  t.ButtonErrorInfoUpdate();
  ASSERT_EQ(prompts_.messages.size(), 1u);
  EXPECT_EQ(prompts_.messages[0], "This version of QB2/Lyv does not support Error Information reading.");
  EXPECT_TRUE(mailbox_.posts.empty());
}

TEST_F(TransfersTest, CancelCancelsAReadAndResetsAWrite) {
  TDeviceTransfers& t = Transfers();
  tview_.Numbers = {"4"};
  t.ComRead();
  t.CancelActiveTransfer();
  EXPECT_EQ(mailbox_.cancels, (std::vector<int16_t>{4}));
  EXPECT_TRUE(mailbox_.resets.empty());
  EXPECT_FALSE(t.CompletionTimerOn);
  EXPECT_TRUE(tview_.GridsEnabled);

  t.ComIsRead = false;
  t.InfoFresh = true;
  t.ControllerNumber = "4";
  prompts_.prompt_answers = {platform::TPromptAnswer::Yes, platform::TPromptAnswer::Yes};
  program_->SetupData->General->ImageHeader.MaxSetupVer = 3;
  t.ComWrite();
  ASSERT_TRUE(t.CompletionTimerOn);
  t.CancelActiveTransfer();
  EXPECT_EQ(mailbox_.resets, (std::vector<int16_t>{4}));
}

TEST_F(TransfersTest, AnInformationReadDuringAReadEndsTheReadFirst) {
  TDeviceTransfers& t = Transfers();
  tview_.Numbers = {"4", "4"};
  t.ComRead();
  t.ButtonUpdateQB2Info();
  EXPECT_FALSE(t.CompletionTimerOn);
  EXPECT_EQ(mailbox_.cancels, (std::vector<int16_t>{4}));
  // The information record never reaches the configuration as an image.
  mailbox_.states = {{0, 32, 32, InfoRecord(3, 3, 1, 1203)}};
  t.CheckFroTransferCompletion();
  EXPECT_TRUE(loaded_.empty());
  RunInfoTimer();
  EXPECT_EQ(program_->SetupData->General->FirmwareVersion, 1203);
}

TEST_F(TransfersTest, EditsDuringAReadAreNotOverwrittenUnasked) {
  TDeviceTransfers& t = Transfers();
  tview_.Numbers = {"4"};
  t.ComRead();
  program_->confChange();
  prompts_.prompt_answers = {platform::TPromptAnswer::Cancel};
  const int32_t n = static_cast<int32_t>(image_.size());
  mailbox_.states = {{0, n, n, Padded(image_)}};
  t.CheckFroTransferCompletion();
  EXPECT_TRUE(Asked("You are about to read in new configuration"));
  EXPECT_TRUE(loaded_.empty());
  EXPECT_TRUE(program_->Modified);
  EXPECT_NE(view_.Panels[1], "Success");
}

TEST_F(TransfersTest, TheStatusPageCountsTheConfiguration) {
  TDeviceTransfers& t = Transfers();
  TGWSetupData& s = *program_->SetupData;
  s.InsertPorts(-1, 0, 2);
  s.InsertDevices(-1, false, 0, 1);
  s.General->ImageHeader.FirstErrorCode = 12;
  t.RefreshStatusPage();
  const int size = 16 * s.PortCount() + 10 * s.DeviceCount() + 18 * s.FormulaCount() + 18 * s.ObjectCount() + 43;
  EXPECT_EQ(t.StatusPage.Value("Configuration Size In Words"), std::to_string(size));
  EXPECT_EQ(t.StatusPage.Value("Ports"), std::to_string(s.PortCount()));
  EXPECT_EQ(t.StatusPage.Value("The Code Of The First Error"), "12");
  EXPECT_TRUE(t.StatusPage.IsRed("The Code Of The First Error"));
}

TEST(TresetForm, TakesDigitsAndCapsAt255) {
  TresetFormModel f;
  EXPECT_EQ(f.Controller, "1");
  EXPECT_TRUE(TresetFormModel::AcceptsKey('7'));
  EXPECT_TRUE(TresetFormModel::AcceptsKey('\b'));
  EXPECT_FALSE(TresetFormModel::AcceptsKey('a'));
  f.ControllerChanged("300");
  EXPECT_EQ(f.Controller, "255");
  f.ControllerChanged("255");
  EXPECT_EQ(f.Controller, "255");
  f.ControllerChanged("");
  EXPECT_FALSE(f.OkEnabled());
  f.CodeIndex = 2;
  f.FormShow();
  EXPECT_EQ(f.CodeIndex, 0);
}

TEST_F(TransfersTest, SendResetQueuesTheChosenCode) {
  TDeviceTransfers& t = Transfers();
  TresetFormModel f;
  f.CodeIndex = 2;
  f.ControllerChanged("12");
  EXPECT_TRUE(t.SendReset(f));
  f.ControllerChanged("");
  EXPECT_FALSE(t.SendReset(f));
  EXPECT_EQ(reset_requests_, (std::vector<std::pair<int, int>>{{3, 12}}));
}

TEST(ChooseSetupVersion, KeepsToThePrograms1To3) {
  EXPECT_EQ(TDeviceTransfers::ChooseSetupVersion(1, 2), 2);
  EXPECT_EQ(TDeviceTransfers::ChooseSetupVersion(1, 9), 3);
  EXPECT_EQ(TDeviceTransfers::ChooseSetupVersion(4, 9), -1);
  EXPECT_EQ(TDeviceTransfers::ChooseSetupVersion(0, 0), -1);
}

}  // namespace
}  // namespace setup

namespace setup {
namespace {

// The configuration's own binary format on both ends of a COM read: the
// image a configuration builds comes back as the same ports and devices.
TEST_F(TransfersTest, TheConfigurationsOwnImageComesBackThroughARead) {
  Open("QB4");
  TGWSetupData& s = *program_->SetupData;
  s.SetSilent();
  s.ClearPorts();
  s.SetSilent();
  s.InsertPorts(-1, -1, 3);
  s.SetSilent();
  s.ClearFormulas();  // the default's empty formula does not compile
  const int ports = s.PortCount(), devices = s.DeviceCount();
  std::vector<uint16_t> words;
  ASSERT_TRUE(SetupImageCodec().Build(s, 3, words)) << (prompts_.prompts.empty() ? std::string("-") : prompts_.prompts.back().Text) << view_.Panels[1];
  // Even this small configuration is larger than the concentrator's read
  // buffer (1024 words); the scripted mailbox hands out all of it.
  s.SetSilent();
  s.ClearPorts();
  program_->confSaved();
  transfers_ = std::make_unique<TDeviceTransfers>(*program_, tview_);
  tview_.Numbers = {"2"};
  transfers_->ComRead();
  const auto n = static_cast<int32_t>(words.size());
  mailbox_.states = {{0, n, n, words}};
  transfers_->CheckFroTransferCompletion();
  EXPECT_EQ(view_.Panels[1], "Success");
  EXPECT_EQ(s.PortCount(), ports);
  EXPECT_EQ(s.DeviceCount(), devices);
}

}  // namespace
}  // namespace setup
