/*
 * Exercises small parts of the setup model through their hooks: progress reports, task events, the
 * log sink, configuration binding, the attachment bytes and the controller reset. Where a hook
 * exists, a test plugs in a lambda or subclass that appends to a vector, drives the object, and
 * compares the whole vector, so order and repeats count as well as values. The recording lambdas
 * hold references to locals, so a hook must be dropped or fall silent before those locals die. The
 * reset handler is shared by the whole program, and its fixture clears it after each test.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "setup/model/controller_reset.h"
#include "setup/model/exe_attachment.h"
#include "setup/model/parent_conf_data.h"
#include "setup/model/progress_updater.h"
#include "setup/model/setup_cdata.h"
#include "setup/model/setup_log.h"
#include "setup/model/task_events.h"

namespace setup {
namespace {

// -------------------------------------------------------------- progress

struct ProgressRecorder {
  // The lambda keeps the addresses of this recorder and of the updater, so neither may be copied
  // or moved while reports can still come.
  explicit ProgressRecorder(TProgressUpdater& updater) {
    updater.OnProgress = [this, &updater](TProgressUpdater& sender, float value) {
      EXPECT_EQ(&sender, &updater);
      values.push_back(value);
    };
  }
  std::vector<float> values;
};

TEST(ProgressUpdater, NewUpdaterRunsAtZero) {
  const TProgressUpdater updater;
  EXPECT_TRUE(updater.IsRunning());
  EXPECT_FALSE(updater.IsFinished());
  EXPECT_EQ(updater.Progress, 0.0f);
  EXPECT_EQ(updater.StepSize, 0.0f);
}

// Start and SetSteps together report one 0.0. Each step adds 1.0 / 4 = 0.25, so the fourth reaches
// 1; the six after it change nothing but still report. Finish reports the reset to 0. Quarters are
// exact in a float, so plain equality works.
TEST(ProgressUpdater, StepsStopAtOneAndEveryChangeIsReported) {
  TProgressUpdater updater;
  ProgressRecorder recorder(updater);
  updater.Start();
  updater.SetSteps(4, 1.0f);
  for (int i = 0; i < 10; ++i) updater.Step();
  EXPECT_EQ(updater.Progress, 1.0f);
  updater.Finish();
  EXPECT_TRUE(updater.IsFinished());
  EXPECT_EQ(updater.Progress, 0.0f);
  EXPECT_EQ(recorder.values,
            (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1, 1, 1, 1, 1, 1, 1, 0.0f}));
}

// Taken as given, 0 would divide by zero and -5 would step backwards; as one step, the size is the
// whole share: 1.0 / 1 and 0.5 / 1.
TEST(ProgressUpdater, CountBelowOneCountsAsOne) {
  TProgressUpdater updater;
  updater.SetSteps(0, 1.0f);
  EXPECT_EQ(updater.StepSize, 1.0f);
  updater.SetSteps(-5, 0.5f);
  EXPECT_EQ(updater.StepSize, 0.5f);
}

// The limit is one-sided, and the report carries the stored value: 3.0 is seen as 1.0.
TEST(ProgressUpdater, SetProgressKeepsValuesBelowZeroAndCutsAboveOne) {
  TProgressUpdater updater;
  ProgressRecorder recorder(updater);
  updater.SetProgress(-0.5f);
  EXPECT_EQ(updater.Progress, -0.5f);
  updater.SetProgress(3.0f);
  EXPECT_EQ(updater.Progress, 1.0f);
  EXPECT_EQ(recorder.values, (std::vector<float>{-0.5f, 1.0f}));
}

// Running is a state of its own and can't be read from Progress, which is 0 both in a new updater
// that runs and in a finished one.
TEST(ProgressUpdater, OperationThatStoppedEarlyStaysRunning) {
  TProgressUpdater updater;
  updater.Finish();
  updater.Start();
  updater.SetSteps(3, 1.0f);
  updater.Step();
  EXPECT_TRUE(updater.IsRunning());
  updater.Finish();
  updater.Step();  // a step after the end starts it again
  EXPECT_TRUE(updater.IsRunning());
}

// ----------------------------------------------------------- task events

TEST(TaskEvents, SharedHandlersAreUsedUntilTheOwnOnesAreMadeActiveAgain) {
  TTaskEventsI runner;
  TTaskEventsI format;
  EXPECT_EQ(runner.Events, runner.OwnEvents.get());
  EXPECT_FALSE(runner.Events->OnExit);
  EXPECT_FALSE(runner.Events->OnOutput);

  std::vector<std::tuple<std::string, int>> seen;
  format.Events->OnOutput = [&](const void*, std::string_view text, const void*, int kind) {
    seen.emplace_back(std::string(text), kind);
  };
  // Only the pointer changes hands, so format's table must outlive its use by runner.
  runner.SetEvents(format.Events);
  runner.Events->OnOutput(&runner, "7zz a setup.tar.xz", &runner, TaskOutputCommandLine);
  EXPECT_EQ(seen, (std::vector<std::tuple<std::string, int>>{{"7zz a setup.tar.xz", 2}}));

  // Null selects the runner's own table again. That table was not written to while the shared one
  // was active, so it is still empty, and format keeps its handler.
  runner.SetEvents(nullptr);
  EXPECT_EQ(runner.Events, runner.OwnEvents.get());
  EXPECT_FALSE(runner.Events->OnOutput);
  EXPECT_TRUE(format.Events->OnOutput);
}

// ------------------------------------------------------------- setup log

using Entry = std::tuple<std::string, int, std::string>;

TEST(SetupLogFile, AnnouncesStartAndStopThroughTheSink) {
  std::vector<Entry> entries;
  {
    // "Start" comes from the constructor and "Stop" from the destructor, which is why the log
    // lives in an inner block and the vector outside it.
    TMJvLogFile log([&](std::string_view category, int level, std::string_view text) {
      entries.emplace_back(std::string(category), level, std::string(text));
    });
    log.AddInfo("Setup", "loaded");
    log.AddWarning("Setup", "odd");
    log.AddError("Setup", "bad");
    log.AddWarningFmt("Link", "port %d of %s", 3, "QB4");
    log.AddErrorFmt("Link", "%s", "failed");
  }
  EXPECT_EQ(entries, (std::vector<Entry>{{"LOG", 2, "Start"},
                                        {"Setup", 0, "loaded"},
                                        {"Setup", 1, "odd"},
                                        {"Setup", 2, "bad"},
                                        {"Link", 1, "port 3 of QB4"},
                                        {"Link", 2, "failed"},
                                        {"LOG", 2, "Stop"}}));
}

// Entries made before a sink is set are not queued: neither "Start" nor the error turns up later.
TEST(SetupLogFile, WithoutASinkEntriesAreDropped) {
  TMJvLogFile log;
  log.AddError("Setup", "nobody listens");
  std::vector<Entry> entries;
  log.SetSink([&](std::string_view c, int l, std::string_view t) { entries.emplace_back(c, l, t); });
  log.AddInfo("Setup", "heard");
  EXPECT_EQ(entries, (std::vector<Entry>{{"Setup", 0, "heard"}}));
  // The vector is declared after the log and dies first; without this the destructor's "Stop"
  // would be written into it.
  log.SetSink({});
}

TEST(SetupLogFile, ProgramLogIsOneObject) { EXPECT_EQ(&SetupLog(), &SetupLog()); }

// ------------------------------------------------ bound configuration

class RecordingPart : public TParentConfData {
 public:
  std::vector<TGWSetupBaseData*> bindings;

 protected:
  // Recording SetupData at the moment of the call shows that the pointer is set before Bound runs.
  void Bound() override { bindings.push_back(SetupData); }
};

// The configuration root's type is all this base needs: it never looks
// inside the configuration.
TGWSetupBaseData* SomeConfiguration(int n) {
  // Static storage gives the same n the same address on each call. Only 0 and 1 are valid, and the
  // pointers may be compared but not followed.
  static std::array<std::max_align_t, 2> storage;
  return reinterpret_cast<TGWSetupBaseData*>(&storage[static_cast<size_t>(n)]);
}

// A virtual call in the base's constructor would not reach this override, so Create has to bind
// after the object is complete.
TEST(ParentConfData, CreateBindsAndTellsTheDescendantOnce) {
  const auto part = TParentConfData::Create<RecordingPart>(SomeConfiguration(0));
  EXPECT_EQ(part->SetupData, SomeConfiguration(0));
  EXPECT_EQ(part->bindings, std::vector<TGWSetupBaseData*>{SomeConfiguration(0)});
}

TEST(ParentConfData, CreateWithoutAConfigurationStaysUnboundAndSilent) {
  const auto part = TParentConfData::Create<RecordingPart>(nullptr);
  EXPECT_EQ(part->SetupData, nullptr);
  EXPECT_TRUE(part->bindings.empty());
  RecordingPart plain;
  EXPECT_EQ(plain.SetupData, nullptr);
  EXPECT_TRUE(plain.bindings.empty());
}

// The second and third calls pass the same pointer and both are told: there is no check for a
// change.
TEST(ParentConfData, EveryRebindingTellsTheDescendant) {
  RecordingPart part;
  part.SetSetupData(SomeConfiguration(0));
  part.SetSetupData(SomeConfiguration(1));
  part.SetSetupData(SomeConfiguration(1));
  EXPECT_EQ(part.bindings,
            (std::vector<TGWSetupBaseData*>{SomeConfiguration(0), SomeConfiguration(1), SomeConfiguration(1)}));
}

// Anything but a configuration root is refused when the program is built.
template <class Data>
concept Bindable = requires(Data* data) { TParentConfData::Create<RecordingPart>(data); };
// A refused argument must fail in Create's declaration to give false here; an error inside its
// body would stop the build instead.
static_assert(Bindable<TGWSetupBaseData>);
static_assert(!Bindable<TGWSetupCData>);
static_assert(!Bindable<int>);

// ------------------------------------------------------- exe attachment

TEST(ExeAttachment, HoldsNothingSoTheSettingsTextIsEmpty) {
  const TExeAttachment attachment("/opt/vnk/vnk");
  EXPECT_TRUE(attachment.Bytes.empty());
  EXPECT_EQ(ExeAttachmentBytesToStr(attachment.Bytes), "");
  // The zero byte is kept, and the expected string needs its length of 3, as a plain literal would
  // end after "a".
  EXPECT_EQ(ExeAttachmentBytesToStr({'a', 0, 'b'}), std::string("a\0b", 3));
}

// ------------------------------------------------------ controller reset

class ControllerReset : public testing::Test {
 protected:
  // The handlers capture locals of the test body, which are gone by the time the fixture is
  // destroyed.
  ~ControllerReset() override { SetControllerResetHandler({}); }
};

TEST_F(ControllerReset, CodesOutsideOneToFiveNeverReachTheConcentrator) {
  std::vector<std::pair<int, int>> calls;
  SetControllerResetHandler([&](uint8_t code, int32_t number) {
    calls.emplace_back(code, number);
    return true;
  });
  // 257 cut to eight bits would be 1, a valid code, so the range must be checked before the value
  // is narrowed.
  for (const int code : {0, 6, -1, 256 + 1}) EXPECT_FALSE(QueueControllerReset(code, 7)) << code;
  EXPECT_TRUE(calls.empty());
  for (const int code : {1, 5}) EXPECT_TRUE(QueueControllerReset(code, 7)) << code;
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 7}, {5, 7}}));
}

TEST_F(ControllerReset, AnswerIsTheConcentratorsAndFalseWithoutOne) {
  // No handler is set at this point, and a valid code still answers false.
  EXPECT_FALSE(QueueControllerReset(1, 7));
  SetControllerResetHandler([](uint8_t, int32_t number) { return number == 3; });
  EXPECT_TRUE(QueueControllerReset(2, 3));
  EXPECT_FALSE(QueueControllerReset(2, 4));
}

}  // namespace
}  // namespace setup
