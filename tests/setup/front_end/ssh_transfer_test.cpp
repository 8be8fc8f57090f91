// The window's SSH reads and writes against a real SSH device: OpenSSH's
// sshd on loopback with putty-tools' plink and pscp, the window's program
// and its transfer controller, and the progress steps the window shows.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "../device_link/link_fixture.h"
#include "setup/device_link/device_query.h"
#include "setup/device_link/transfer_controller.h"
#include "transfers_fixture.h"

namespace setup {
namespace {

using testing_support::DevicePassword;
using testing_support::DeviceUser;
using testing_support::LoopbackSshd;

// Runs SSH reads and writes through real tool processes against a local server whose files lie
// under a root folder of its own. Start opens the program on that root, points its link at the
// loopback address and attaches a TDeviceTransfers; it has to come before any use of program_. A
// test then begins a transfer, and RunToEnd serves the GUI queue until the tools have returned.
// Uploads carry bytes_, written by the codec hook, and files read back land in opened_ through the
// format hook. The unattended tests call the run's timer handler by hand instead of waiting for
// it.
constexpr const char* BinNew = "/usr/local/etc/sarvo/gwSetup.bin.new";
constexpr const char* BinDevice = "/usr/local/etc/sarvo/gwSetup.bin";
// A read takes the plain name and a write lands under the name with "new" in it, so the two
// directions cannot be mistaken for each other on the device.
constexpr const char* TarDevice = "/usr/local/etc/sarvo/setup.tar.xz";
constexpr const char* TarNew = "/usr/local/etc/sarvo/setup.new.tar.xz";

class SshTransfer : public TransfersTest {
 protected:
  void SetUp() override {
    std::string why;
    // A machine that cannot run the server skips these tests instead of failing them; once the
    // server runs, a host key that cannot be trusted is a real failure.
    if (!sshd_.Start(&why)) GTEST_SKIP() << "no loopback SSH device: " << why;
    ASSERT_TRUE(sshd_.Trust_Host_Key());
  }
  void Adjust(TConfiguratorProgram::TServices& s) override {
    // The binary image read back is recorded instead of loaded.
    TKindFormat bin;
    // The content is kept, not the file name, so a test can compare it even after the work file
    // has changed or gone.
    bin.Load = [this](TGWSetupData&, const std::string& name) {
      opened_.push_back(ReadFile(name));
      return true;
    };
    // Both slots get the same recorder, so the binary image and the archive cases of SshForms
    // check opened_ in the same way.
    s.Formats.Set(2, bin);
    s.Formats.Set(3, bin);
  }
  TDeviceTransfers& Start(std::vector<std::string> args = {}) {
    // The old controller was built on a reference to the program, so it goes before Open puts
    // another program in its place.
    transfers_.reset();
    // The root path goes in front, and the switches a test passes follow it.
    args.insert(args.begin(), {"--root-path", sshd_.Root()});
    Open("QB2/Lyv", args, true);
    TPuttySSHComX& link = *program_->SSHLink;
    link.SetToolEnvironment(sshd_.Client_Environment());
    link.SetUser(DeviceUser);
    link.SetUserAtHost("127.0.0.1");
    link.SetPassword(DevicePassword());
    TImageCodec codec;
    codec.SaveWorkFile = [this](TGWSetupData&, bool tar, std::string& file) {
      // The name is set before the failure check, because the message about a failed save still
      // has to say which file it was.
      file = tar ? "setup.tar.xz" : "gwSetup.bin";
      if (!save_ok_) return false;
      TPuttySSHComX& l = *program_->SSHLink;
      // The stream is a temporary and closes at the end of this statement, so the file is complete
      // on disk before true is returned and the upload may begin.
      std::ofstream(tar ? l.TarXzLink->LocalFileName() : l.BinLink->LocalFileName(), std::ios::binary) << bytes_;
      return true;
    };
    transfers_ = std::make_unique<TDeviceTransfers>(*program_, tview_, std::move(codec));
    transfers_->HookSSHLink();
    return *transfers_;
  }
  // Serves the GUI thread until no tool of the link runs.
  bool RunToEnd() {
    TPuttySSHComX& link = *program_->SSHLink;
    std::vector<TProcessSlot*> slots;
    // The link itself and its two file links share a base class with four process slots, which
    // gives twelve slots to watch. The casts bring the three pointers to one type for the list.
    for (TMainLinuxComFileRWClass* l : {static_cast<TMainLinuxComFileRWClass*>(&link),
                                        static_cast<TMainLinuxComFileRWClass*>(link.TarXzLink.get()),
                                        static_cast<TMainLinuxComFileRWClass*>(link.BinLink.get())})
      for (TProcessSlot* s : {&l->ApplySlot, &l->Md5Slot, &l->UploadSlot, &l->DownloadSlot}) slots.push_back(s);
    // The tools are real processes, so this limit runs on the real clock and not on the test's
    // clock_.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      gui_.Run_Pending_For(std::chrono::milliseconds(20));
      bool all = true;
      // A slot that holds no process counts as finished; otherwise a transfer that uses only some
      // of the tools would wait until the limit.
      for (TProcessSlot* s : slots) all = all && (!*s || (*s)->Returned());
      // Returned tools are not enough: a queued event may still start the next one, such as the
      // MD5 check after the upload. The loop ends only when the queue had nothing left to run as
      // well.
      if (all && gui_.Run_Pending() == 0) return true;
    }
    return false;
  }
  int StepState(std::string_view key) const {
    for (const auto& line : program_->Frame_ProgressInfo1.Steps.Steps())
      if (line->Key == key) return line->State;
    // A step that is missing gives -1, so the callers' check for a state above 1 fails for it just
    // as for a step that did not get that far.
    return -1;
  }

  LoopbackSshd sshd_;
  std::string bytes_ = RandomBytes(200000);
  std::vector<std::string> opened_;
};

// One way of storing the setup on the device: Archive goes into SetupVer4, DeviceFile is the path
// a read fetches, and Placed is the path where a write has to arrive.
struct FormCase {
  const char* Name;
  bool Archive;
  const char* DeviceFile;
  const char* Placed;
};

class SshForms : public SshTransfer, public testing::WithParamInterface<FormCase> {};

TEST_P(SshForms, AWriteUploadsTheWorkFileAndShowsItsSteps) {
  TDeviceTransfers& t = Start();
  program_->ProductSettings->SetupVer4 = GetParam().Archive;
  // The question comes up while RunToEnd serves the queue, so its answer has to be waiting before
  // the write starts.
  prompts_.prompt_answers = {platform::TPromptAnswer::Yes};  // apply
  t.SSHWrite();
  ASSERT_TRUE(RunToEnd());
  // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not 200000 random
  // bytes.
  EXPECT_TRUE(sshd_.Read_Device_File(GetParam().Placed) == bytes_) << "device file differs";
  EXPECT_TRUE(Asked("File loaded to QB2/Lyv at 127.0.0.1. Apply new configuration"));
  EXPECT_TRUE(program_->ProgressPanelShown);
  for (const char* key : {"UPLOAD", "MD5", "APPLY"}) EXPECT_GT(StepState(key), 1) << key;
  EXPECT_FALSE(t.SSHTransferActive());
}

TEST_P(SshForms, AReadOpensTheDevicesFile) {
  TDeviceTransfers& t = Start();
  program_->ProductSettings->SetupVer4 = GetParam().Archive;
  sshd_.Write_Device_File(GetParam().DeviceFile, bytes_);
  t.SSHRead();
  ASSERT_TRUE(RunToEnd());
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_TRUE(opened_[0] == bytes_);
  EXPECT_GT(StepState("DOWNLOAD"), 1);
}

// The window asks the device it names who it is, for the products with
// the SSH tools only, and stops asking when it closes.
TEST_F(SshTransfer, TheWindowAsksTheNamedDeviceWhoItIs) {
  Start();
  // The reference is taken once, before OpenProduct, so the test relies on the link and its query
  // object surviving a change of product.
  TXDevQuery& query = *program_->SSHLink->Query;
  program_->StartDeviceQuery();
  EXPECT_FALSE(query.Active) << "QB2/Lyv has no SSH tools";
  ASSERT_TRUE(program_->OpenProduct("QB4"));
  program_->SSHLink->SetUserAtHost("127.0.0.1");
  program_->StartDeviceQuery();
  ASSERT_TRUE(query.Active);
  // A copy of the marker the query started with. The finished answer has to carry the same text
  // under "QueryDone", and still carry it after the second StartDeviceQuery.
  const std::string marker = query.Marker;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!query.DeviceInfo.IsQueryDone() && std::chrono::steady_clock::now() < until)
    gui_.Run_Pending_For(std::chrono::milliseconds(20));
  // The loop above also ends at its time limit, so the result is checked once more before anything
  // is read from it.
  ASSERT_TRUE(query.DeviceInfo.IsQueryDone());
  EXPECT_TRUE(program_->SSHTransferButtonsEnabled);
  // The same device again: the running query goes on.
  program_->StartDeviceQuery();
  EXPECT_TRUE(query.Active);
  EXPECT_EQ(query.DeviceInfo.ValueOf("QueryDone"), marker);
  program_->FormClose();
  EXPECT_FALSE(query.Active);
}

// "Get Logs" of the SSH settings window: the steps reach the window's
// progress frame, and its "SAVE" step saves the received archive where
// the user chose.
TEST_F(SshTransfer, GetLogsSavesTheReceivedArchiveWhereTheUserChose) {
  TDeviceTransfers& t = Start();
  const std::string archive = RandomBytes(30000, 5);
  std::ofstream(sshd_.Root() + "/archive.src", std::ios::binary) << archive;
  const std::string r = sshd_.Root();
  for (const char* tool : {"du", "cp", "touch"}) sshd_.Link_Tool(tool);
  for (const char* folder : {"/var/log", "/var/local/sarvo"}) {
    // The mode given to a new folder is cut by the process's umask, so chmod sets full access
    // explicitly afterwards.
    std::filesystem::create_directories(r + folder);
    ::chmod((r + folder).c_str(), 0777);
  }
  // This sleep plays the packing side of the device. When it is called and the pack_logs file
  // exists, it copies the archive into place and only then creates done_pack_logs, so the mark
  // cannot appear before the archive is complete. It returns without a pause, which keeps the
  // waiting short.
  sshd_.Write_Script("sleep", "#!/bin/bash\nif [ -e " + r + "/var/local/sarvo/pack_logs ]; then cp " + r +
                                  "/archive.src " + r + "/var/log/sarvo_gw.tar.gz; touch " + r +
                                  "/var/local/sarvo/done_pack_logs; fi\nexit 0\n");
  const std::string saved = File("device logs.tar.gz");
  prompts_.answers = {saved};
  TFrame_ProgressInfo& frame = program_->Frame_ProgressInfo1;
  // The frame and the controller are prepared before ReadLogs starts the work, since its steps are
  // reported to them.
  frame.StartGetLogs();
  t.BeginLogsTransfer();
  program_->SSHLink->ReadLogs();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The end of the job is read from CancelTag, which leaves 0 when the frame is done; the saving
  // of the file comes after the download, so finished tools alone would not show it.
  while (frame.CancelTag == 0 && std::chrono::steady_clock::now() < until)
    gui_.Run_Pending_For(std::chrono::milliseconds(20));
  EXPECT_TRUE(program_->ProgressPanelShown);
  EXPECT_EQ(frame.CancelTag, 1);
  EXPECT_TRUE(frame.SaveVisible);
  ASSERT_EQ(prompts_.save_choices.size(), 1u);
  EXPECT_EQ(prompts_.save_choices[0].Title, "Save Logs");
  // rfind with position 0 can only match at the start, so this checks that the proposed name
  // begins with the host; the rest of the name is left open.
  EXPECT_EQ(prompts_.save_choices[0].Proposed_Name.rfind("127.0.0.1_", 0), 0u);
  EXPECT_TRUE(ReadFile(saved) == archive) << "saved logs differ";
  for (const char* key : {"CMD", "REMPROGRES", "DOWNLOAD", "SAVE"}) EXPECT_GT(StepState(key), 1) << key;
}

// "Save original" copies the file the link received, under the name the
// binary image format gives its work file.
TEST_F(SshTransfer, SaveOriginalCopiesTheReceivedImage) {
  TDeviceTransfers& t = Start();
  sshd_.Write_Device_File(BinDevice, bytes_);
  t.SSHRead();
  ASSERT_TRUE(RunToEnd());
  TFrame_ProgressInfo& frame = program_->Frame_ProgressInfo1;
  EXPECT_TRUE(frame.SaveOrigVisible);
  // Only the file names are compared, as the two paths may lie in different folders.
  EXPECT_EQ(std::filesystem::path(program_->SSHLink->BinLink->LocalFileName()).filename(),
            std::filesystem::path(program_->SetupData->BinFormat->WorkFileName).filename());
  const std::string saved = File("original.bin");
  prompts_.answers = {saved};
  frame.Button_SaveOrigClick();
  EXPECT_TRUE(ReadFile(saved) == bytes_) << "saved image differs";
}

INSTANTIATE_TEST_SUITE_P(Device, SshForms,
                         testing::Values(FormCase{"binary_image", false, BinDevice, BinNew},
                                         FormCase{"archive", true, TarDevice, TarNew}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SshTransfer, AFailedWorkFileSaveUploadsNothing) {
  TDeviceTransfers& t = Start();
  // The codec hook now reports failure after naming its file, which is where the name in the
  // panel's message comes from.
  save_ok_ = false;
  t.SSHWrite();
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(view_.Panels[1], "gwSetup.bin writing failed.");
  EXPECT_FALSE(std::filesystem::exists(sshd_.Root() + BinNew));
  EXPECT_FALSE(t.SSHTransferActive());
}

TEST_F(SshTransfer, EditsDuringAReadAreAskedAboutAgain) {
  TDeviceTransfers& t = Start();
  sshd_.Write_Device_File(BinDevice, bytes_);
  t.SSHRead();
  // The edit falls between the start of the read and the arrival of the file, which is handled
  // only when RunToEnd serves the queue. Cancel then has to keep the edited setup: nothing is
  // loaded and Modified stays set.
  program_->confChange();
  prompts_.prompt_answers = {platform::TPromptAnswer::Cancel};
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(Asked("You are about to read in new configuration"));
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(program_->Modified);
}

TEST_F(SshTransfer, EventsOfACancelledReadChangeNothing) {
  TDeviceTransfers& t = Start();
  sshd_.Write_Device_File(BinDevice, bytes_);
  t.SSHRead();
  t.AbandonTransfers();
  // Starts as true, so the false expected below proves that the handler itself turned the late
  // file down.
  bool ok = true;
  t.OnOpenReceivedFile(sshd_.Root() + BinDevice, ok);
  EXPECT_FALSE(ok);
  // What the abandoned read had already queued is served too, and it must not load anything
  // either.
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(opened_.empty());
}

struct UnattendedCase {
  const char* Name;
  const char* Switch;
  bool Write;
};

class Unattended : public SshTransfer, public testing::WithParamInterface<UnattendedCase> {};

TEST_P(Unattended, RunsTheTransferThenEndsTheProgram) {
  TDeviceTransfers& t = Start({GetParam().Switch});
  sshd_.Write_Device_File(BinDevice, bytes_);
  program_->SSHLink->Query->LastSeen = std::chrono::steady_clock::now();  // the device answers
  t.FormShow();
  EXPECT_EQ(tview_.Timers[TTransferTimer::SSHTestRW], 5000);
  // The first tick starts the transfer and must not end the program; the tick after RunToEnd finds
  // it finished, asks to quit with the done status and leaves the timer at 0.
  t.SSHTestRWTimer();
  EXPECT_EQ(view_.QuitRequests, 0);
  ASSERT_TRUE(RunToEnd());
  t.SSHTestRWTimer();
  EXPECT_EQ(view_.QuitRequests, 1);
  EXPECT_EQ(view_.ExitStatus, TDeviceTransfers::UnattendedDone);
  EXPECT_EQ(tview_.Timers[TTransferTimer::SSHTestRW], 0);
  if (GetParam().Write) {
    EXPECT_TRUE(sshd_.Read_Device_File(BinNew) == bytes_);
    // Nobody is there to answer in an unattended write, so the new setup is applied without the
    // question.
    EXPECT_TRUE(program_->SSHLink->AutoApply);
    EXPECT_FALSE(Asked("Apply new configuration"));
  } else {
    ASSERT_EQ(opened_.size(), 1u);
  }
}

// The program ends with a status that says how the run went: a read
// that failed, a device that never answers, a transfer that never ends;
// the last two at the unattended time limit, on the program's clock.
struct OutcomeCase {
  // DeviceAnswers, DeviceFile and SlowDevice each set up one condition on the device, and Status
  // is the exit status the run has to end with. The silent device does have its file, so its
  // silence alone causes the time-out.
  const char* Name;
  const char* Switch;
  bool DeviceAnswers;
  bool DeviceFile;
  bool SlowDevice;
  int Status;
};

class UnattendedOutcome : public SshTransfer, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(UnattendedOutcome, EndsWithAStatusThatSaysHowItWent) {
  const OutcomeCase& c = GetParam();
  TDeviceTransfers& t = Start({c.Switch});
  if (c.DeviceFile) sshd_.Write_Device_File(BinDevice, bytes_);
  if (c.SlowDevice) sshd_.Slow_Scp();
  if (c.DeviceAnswers) program_->SSHLink->Query->LastSeen = std::chrono::steady_clock::now();
  t.FormShow();
  t.SSHTestRWTimer();
  if (c.Status == TDeviceTransfers::UnattendedTimedOut) {
    // The limit is tested on both sides: one second short of UnattendedTimeout a tick must not
    // quit, and one second later it must. The clock is moved by hand, so the test does not wait
    // for it.
    clock_.Advance(std::chrono::seconds(settings_->Options.UnattendedTimeout - 1));
    t.SSHTestRWTimer();
    EXPECT_EQ(view_.QuitRequests, 0) << "before the limit";
    clock_.Advance(std::chrono::seconds(1));
  } else {
    ASSERT_TRUE(RunToEnd());
  }
  t.SSHTestRWTimer();
  EXPECT_EQ(view_.QuitRequests, 1);
  EXPECT_EQ(view_.ExitStatus, c.Status);
  EXPECT_EQ(tview_.Timers[TTransferTimer::SSHTestRW], 0);
  // The endless transfer still has its tool at work when the limit passes, so ending the run has
  // to stop it as well. The link may be gone by now, hence the null check.
  EXPECT_FALSE(program_->SSHLink && program_->SSHLink->TransferRunning()) << "a tool was left running";
}

// A device that refuses the login never lets the run in before its
// limit: the run ends as failed as soon as the query says so.
TEST_F(SshTransfer, ARefusedLoginEndsTheUnattendedRunAtOnce) {
  TDeviceTransfers& t = Start({"--read-ssh"});
  t.FormShow();
  // No status is available while the run is still going on, which keeps an unfinished run apart
  // from one that ended with a status.
  EXPECT_FALSE(t.UnattendedStatus());
  TPuttySSHComX& link = *program_->SSHLink;
  // Start has set the right password, so the wrong one has to be put in after it and before the
  // query logs in.
  link.SetPassword("not-the-device-password");
  link.Query->StartQuery();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (link.Query->LoginRefusal.empty() && std::chrono::steady_clock::now() < until)
    gui_.Run_Pending_For(std::chrono::milliseconds(20));
  // The run's timer is asked to look at once.
  EXPECT_EQ(tview_.Timers[TTransferTimer::SSHTestRW], 1);
  EXPECT_EQ(view_.QuitRequests, 0);
  t.SSHTestRWTimer();
  EXPECT_EQ(view_.QuitRequests, 1);
  EXPECT_EQ(view_.ExitStatus, TDeviceTransfers::UnattendedFailed);
  EXPECT_EQ(t.UnattendedStatus(), TDeviceTransfers::UnattendedFailed);
  EXPECT_NE(t.UnattendedOutcome().find("Wrong password or username?"), std::string::npos) << t.UnattendedOutcome();
  EXPECT_EQ(tview_.Timers[TTransferTimer::SSHTestRW], 0);
}

// The first case takes the RunToEnd branch and ends with 1, because the tool returns without a
// file. The other two end with 2 and go through the clock branch, since waiting for their tools
// would not bring an end.
INSTANTIATE_TEST_SUITE_P(
    Switches, UnattendedOutcome,
    testing::Values(OutcomeCase{"read_of_a_missing_file_fails", "--read-ssh", true, false, false, 1},
                    OutcomeCase{"silent_device_times_out", "--read-ssh", false, true, false, 2},
                    OutcomeCase{"endless_transfer_times_out", "--write-ssh", true, true, true, 2}),
    [](const auto& info) { return std::string(info.param.Name); });

INSTANTIATE_TEST_SUITE_P(Switches, Unattended,
                         testing::Values(UnattendedCase{"read", "--read-ssh", false},
                                         UnattendedCase{"write", "--write-ssh", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace setup
