// The step display's model with the times of a fake clock.
#include "setup/device_link/progress_steps.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace setup {
namespace {

// Each test gets a fresh model and a clock that moves only through Advance. The model reads that
// clock through Install_Clock rather than being handed it, so the pointer must stay installed for
// as long as a test asks for stamps or step times.
class ProgressSteps : public ::testing::Test {
 protected:
  // This body runs after clock_ and info_ are built, so the clock is in place for a test's first
  // Start call but not yet during the model's own construction.
  ProgressSteps() { platform::Install_Clock(&clock_); }
  // A destructor body runs before the members are destroyed, so the pointer is withdrawn while
  // clock_ still exists.
  ~ProgressSteps() override { platform::Install_Clock(nullptr); }
  // The index is zero-based and unchecked: Line(0) is the line numbered 1, and a script must have
  // been started first.
  std::string Line(int i) const { return info_.Steps.Lines()[static_cast<size_t>(i)].Text; }
  void Advance(int ms) { clock_.Advance(std::chrono::milliseconds(ms)); }

  // The fourth value, 14, is the day that the stamps show; the third, 2, appears in none of the
  // expected texts.
  platform::FakeClock clock_{{2026, 3, 2, 14, 9, 5, 7, 0}};
  TFrame_ProgressInfo info_;
};

TEST_F(ProgressSteps, ReadScriptShowsFourPendingLines) {
  info_.StartReadBin();
  // An ASSERT, because the checks below index the lines and would read past the end of a shorter
  // list.
  ASSERT_EQ(info_.Steps.Lines().size(), 4u);
  EXPECT_EQ(Line(0), " 1. Download file");
  EXPECT_EQ(Line(1), " 2. MD5 check");
  EXPECT_EQ(Line(2), " 3. Open file");
  EXPECT_EQ(Line(3), " 4. Done");
  for (const TDrawnLine& line : info_.Steps.Lines()) {
    EXPECT_EQ(line.Whole.Color, TLineColor::GrayText);
    EXPECT_FALSE(line.Whole.Bold);
    // Start 0 and length 3 cover " 1.", so the number has a format of its own inside the line.
    EXPECT_EQ(line.Number, (TLineFormat{0, 3, true, false, TLineColor::GrayText}));
  }
  // Neither 50 nor 5 is the 10 that a script line without a weight gets, so both figures were read
  // from the script.
  EXPECT_EQ(info_.Steps.Steps()[0]->Weight, 50);
  EXPECT_EQ(info_.Steps.Steps()[3]->Weight, 5);
  EXPECT_EQ(info_.Label_Info, "[2026-03-14 09:05:07] Read bin");
  EXPECT_EQ(info_.CancelCaption, "Cancel");
  EXPECT_EQ(info_.CancelTag, 0);
  EXPECT_EQ(info_.PreferredHeight, 85);
  // The timer runs from the start, although there is no current step until the first SetStepState.
  EXPECT_TRUE(info_.Steps.TimerEnabled);
  EXPECT_EQ(info_.Steps.CurrentLine(), nullptr);
}

// One row per Start method. The name becomes part of the test's name, where GoogleTest takes only
// letters, digits and underscores.
struct StartCase {
  const char* name;
  void (TFrame_ProgressInfo::*start)();
  int kind;
  bool read;
  int height;
  const char* title;
  size_t lines;
};

class ProgressStart : public ProgressSteps, public ::testing::WithParamInterface<StartCase> {};

// The method is called through its member pointer. Heights are not a fixed amount per line: 4, 5
// and 6 lines expect 85, 100 and 110.
TEST_P(ProgressStart, SetsKindHeightAndTitle) {
  (info_.*GetParam().start)();
  EXPECT_EQ(info_.Kind, GetParam().kind);
  EXPECT_EQ(info_.IsRead, GetParam().read);
  EXPECT_EQ(info_.PreferredHeight, GetParam().height);
  // The std::string is needed because title is a plain char pointer, and two of those cannot be
  // joined with +.
  EXPECT_EQ(info_.Label_Info, std::string("[2026-03-14 09:05:07] ") + GetParam().title);
  EXPECT_EQ(info_.Steps.Lines().size(), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Progress, ProgressStart,
    ::testing::Values(StartCase{"read_bin", &TFrame_ProgressInfo::StartReadBin, 2, true, 85, "Read bin", 4},
                      StartCase{"read_tar", &TFrame_ProgressInfo::StartReadTarXz, 3, true, 85, "Read tar.xz", 4},
                      StartCase{"write_bin", &TFrame_ProgressInfo::StartWriteBin, 2, false, 100, "Write bin", 5},
                      StartCase{"write_tar", &TFrame_ProgressInfo::StartWriteTarXz, 3, false, 100, "Write tar.xz", 5},
                      StartCase{"logs", &TFrame_ProgressInfo::StartGetLogs, 0, true, 110, "Get logs", 6}),
    [](const auto& info) { return std::string(info.param.name); });

// Steps change state through SetStepState, while a timer tick redraws the running step's time.
// Starting a later step closes the current one (state 3) and its time then stays as it was.
TEST_F(ProgressSteps, NextStepClosesThePreviousWithItsTimeFrozen) {
  info_.StartReadBin();
  Advance(1500);
  // The first step's time counts from StartReadBin and not from this call, so it already shows
  // 1.500 s.
  info_.SetStepState("DOWNLOAD", 2, "Connecting..");
  EXPECT_EQ(Line(0), " 1. Download file (00:01.500) Connecting..");
  Advance(61234);
  // No real timer runs here, so the tick is called by hand. 1500 + 61234 = 62734 ms, shown as
  // 01:02.734.
  info_.Steps.Timer_ProgressUpdate();
  EXPECT_EQ(Line(0), " 1. Download file (01:02.734) Connecting..");
  info_.SetStepState("MD5", 2, "md5sum ok");
  EXPECT_EQ(Line(0), " 1. Download file (01:02.734) Connecting..");
  EXPECT_EQ(info_.Steps.Steps()[0]->State, 3);
  EXPECT_EQ(Line(1), " 2. MD5 check (00:00.000) md5sum ok");
  Advance(250);
  info_.Steps.Timer_ProgressUpdate();
  EXPECT_EQ(Line(1), " 2. MD5 check (00:00.250) md5sum ok");
  EXPECT_EQ(Line(0), " 1. Download file (01:02.734) Connecting..");
  const TDrawnLine& running = info_.Steps.Lines()[1];
  // Start 4 skips " 2. ", and 10 characters take in "MD5 check" and the blank after it.
  EXPECT_EQ(running.Caption, (TLineFormat{4, 10, true, false, TLineColor::WindowText}));
}

// The first, specific error text must survive the general one that follows it for the same step.
TEST_F(ProgressSteps, GenericErrorDoesNotHideTheReason) {
  info_.StartReadBin();
  info_.SetStepState("MD5", 4, "md5sum error");
  Advance(100);
  info_.SetStepState("MD5", 4, "#Error: check log");
  EXPECT_EQ(info_.Steps.Steps()[1]->Text, "md5sum error");
  // State 4 ends the transfer for the button too: the caption turns to "Close" and the tag from 0
  // to 1.
  EXPECT_EQ(info_.CancelCaption, "Close");
  EXPECT_EQ(info_.CancelTag, 1);
  EXPECT_EQ(info_.Steps.Lines()[1].Caption.Color, TLineColor::Red);
  // A generic text still shows on a step that had none.
  info_.SetStepState("OPEN", 4, "#Error: check log");
  EXPECT_EQ(info_.Steps.Steps()[2]->Text, "#Error: check log");
}

// State 6 on the last step gives it no time in brackets, unlike a step in state 2.
TEST_F(ProgressSteps, DoneIsFinalAndStopsTheTimer) {
  info_.StartWriteBin();
  info_.SetStepState("UPLOAD", 2, "Connected");
  info_.SetStepState("DONE", 6, "");
  EXPECT_EQ(Line(4), " 5. Done");
  EXPECT_EQ(info_.CancelCaption, "Close");
  EXPECT_FALSE(info_.Steps.TimerEnabled);
}

// State 5 strikes a step out without making it current or giving it a time, so UPLOAD goes on as
// the running step.
TEST_F(ProgressSteps, CrossedOutKeepsTheCurrentStep) {
  info_.StartWriteBin();
  info_.SetStepState("UPLOAD", 2, "");
  info_.SetStepState("MD5", 5, "");
  EXPECT_EQ(info_.Steps.CurrentLine()->Key, "UPLOAD");
  EXPECT_EQ(Line(1), " 2. MD5 check");
  EXPECT_TRUE(info_.Steps.Lines()[1].Caption.StrikeOut);
}

TEST_F(ProgressSteps, UnknownKeyChangesNothing) {
  info_.StartWriteBin();
  info_.SetStepState("UPLOAD", 2, "Connected");
  // A copy, since a reference would follow later changes and the comparison at the end would prove
  // nothing.
  const std::vector<TDrawnLine> before = info_.Steps.Lines();
  // OPEN is a key of the read script but not of the write script loaded here, so keys are looked
  // up in the current script.
  info_.SetStepState("OPEN", 2, "Opening..");
  // State 4 on a known step would set the tag to 1; the tag that stays 0 shows the unknown key
  // stopped the call early.
  info_.SetStepState("NOPE", 4, "x");
  EXPECT_EQ(info_.Steps.CurrentLine()->Key, "UPLOAD");
  EXPECT_EQ(info_.Steps.Steps()[0]->State, 2);
  EXPECT_EQ(info_.CancelTag, 0);
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(info_.Steps.Lines()[i].Text, before[i].Text);
}

// A script line is key=caption#weight, with CR LF between lines. A missing weight and the
// unreadable "x" both fall back to 10, while "7" is taken.
TEST_F(ProgressSteps, ScriptLineWithoutWeightWeighsTen) {
  info_.Steps.LoadStepScript("A=First\r\nB=Second#x\r\nC=Third#7");
  EXPECT_EQ(info_.Steps.Steps()[0]->Weight, 10);
  EXPECT_EQ(info_.Steps.Steps()[1]->Weight, 10);
  EXPECT_EQ(info_.Steps.Steps()[2]->Weight, 7);
  EXPECT_EQ(info_.Steps.Steps()[0]->Caption, "First");
}

// Starting SAVE runs the whole chain inside the one call: ask for a file, hand it to SaveLogsAs,
// then finish the last step.
TEST_F(ProgressSteps, LogFetchSavesWithHostAndTimeThenIsDone) {
  std::vector<std::string> asked;
  std::string saved;
  info_.Hooks.Host = [] { return std::string("192.168.0.111"); };
  info_.Hooks.AskSaveFile = [&](const std::string& title, const std::string&, const std::string&,
                                const std::string& proposed) -> std::optional<std::string> {
    asked.push_back(title + "|" + proposed);
    return "/tmp/logs.tar.gz";
  };
  info_.Hooks.SaveLogsAs = [&](const std::string& file) {
    saved = file;
    return true;
  };
  info_.StartGetLogs();
  info_.SetStepState("SAVE", 2, "");
  // The one-element list also proves a single prompt. The proposed name joins host, year, month
  // with day, and hour with minute; the seconds are dropped.
  EXPECT_EQ(asked, std::vector<std::string>{"Save Logs|192.168.0.111_2026_0314_0905"});
  EXPECT_EQ(saved, "/tmp/logs.tar.gz");
  EXPECT_TRUE(info_.SaveVisible);
  // Index 5 is the last of six steps; it reaches state 6 although the test sends no DONE.
  EXPECT_EQ(info_.Steps.Steps()[5]->State, 6);
  EXPECT_EQ(info_.CancelCaption, "Close");
}

TEST_F(ProgressSteps, Md5OfAReadShowsSaveOriginal) {
  info_.StartReadTarXz();
  info_.SetStepState("MD5", 2, "md5sum ok");
  EXPECT_TRUE(info_.SaveOrigVisible);
  // The same model is started again, so the new start must also clear the flag that the read left
  // visible.
  info_.StartWriteTarXz();
  info_.SetStepState("MD5", 2, "md5sum ok");
  EXPECT_FALSE(info_.SaveOrigVisible);
}

TEST_F(ProgressSteps, SaveOriginalReplacesAConfirmedFileOrSaysWhy) {
  testing_support::TempDir dir;
  dir.Write("received.bin", "new bytes");
  dir.Write("chosen.bin", "old bytes");
  std::vector<std::string> log;
  // The hook captures target by reference, so assigning it later changes the answer to the next
  // prompt.
  std::string target = (dir / "chosen.bin").string();
  info_.Hooks.AskSaveFile = [&](const std::string&, const std::string& filter, const std::string&,
                                const std::string&) -> std::optional<std::string> {
    EXPECT_EQ(filter, "bin (*.bin)|*.bin");
    return target;
  };
  info_.Hooks.ReceivedFile = [&](int) { return (dir / "received.bin").string(); };
  info_.Hooks.Log = [&](const std::string& line) { log.push_back(line); };
  info_.StartReadBin();
  info_.Button_SaveOrigClick();
  EXPECT_EQ(dir.Read("chosen.bin"), "new bytes");
  EXPECT_TRUE(log.empty());
  // The parent folder does not exist, so the copy has to fail and one log line must say so.
  target = (dir / "no such folder" / "x.bin").string();
  info_.Button_SaveOrigClick();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("failed"), std::string::npos);
}

TEST_F(ProgressSteps, CancelOnlyWhileTagIsZeroAndResizeDrivesTheTimer) {
  int cancels = 0;
  info_.Hooks.CancelTransfer = [&] { ++cancels; };
  info_.StartWriteBin();
  info_.Button_CancelClick();
  EXPECT_EQ(cancels, 1);
  // State 4 sets the tag to 1, and from then on the button no longer reaches CancelTransfer.
  info_.SetStepState("UPLOAD", 4, "Canceled");
  info_.Button_CancelClick();
  EXPECT_EQ(cancels, 1);
  // The limit lies between 20 and 21: at 20 the timer stops, at 21 it starts again.
  info_.FrameResize(20);
  EXPECT_FALSE(info_.Steps.TimerEnabled);
  info_.FrameResize(21);
  EXPECT_TRUE(info_.Steps.TimerEnabled);
  info_.StopProgressTimer();
  EXPECT_FALSE(info_.Steps.TimerEnabled);
}

TEST(StepTime, IsMinutesSecondsMilliseconds) {
  // Minutes take two digits: 61001 is 60000 + 1000 + 1, and the last case, 5999999 ms, is the
  // largest value that fits them.
  EXPECT_EQ(FormatStepTime(0), "00:00.000");
  EXPECT_EQ(FormatStepTime(61001), "01:01.001");
  EXPECT_EQ(FormatStepTime(99 * 60000 + 59999), "99:59.999");
}

}  // namespace
}  // namespace setup
