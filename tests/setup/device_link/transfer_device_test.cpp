// Whole transfers against a real SSH device: OpenSSH's sshd on loopback,
// putty-tools' plink and pscp, the device's own md5sum, mv and touch.
#include <gtest/gtest.h>
#include <signal.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <tuple>

#include "link_fixture.h"
#include "support/eventually.h"
#include "support/proc_files.h"
#include "setup/device_link/transfer_controller.h"

namespace setup {
namespace {

using testing_support::DevicePassword;
using testing_support::DeviceUser;
using testing_support::LoopbackSshd;

// Both questions get the same answer, which a test may change before the transfer starts; the
// separate lists show which question was put.
class ScriptedQuestions final : public THostKeyQuestions {
 public:
  std::string ConfirmNewHostKey(const std::string& fingerprint) override {
    asked_new.push_back(fingerprint);
    return answer;
  }
  std::string ConfirmChangedHostKey(const std::string& fingerprint) override {
    asked_changed.push_back(fingerprint);
    return answer;
  }
  // "y" lets the connection go on, the empty string abandons it.
  std::string answer = "y";
  std::vector<std::string> asked_new;
  std::vector<std::string> asked_changed;
};

// Paths as the device sees them; tests put sshd_.Root() in front to reach the same file from
// outside. An image is written to the ".new" name but read from the plain one.
constexpr const char* BinNew = "/usr/local/etc/sarvo/gwSetup.bin.new";
constexpr const char* BinDevice = "/usr/local/etc/sarvo/gwSetup.bin";
constexpr const char* TarDevice = "/usr/local/etc/sarvo/setup.tar.xz";
constexpr const char* TarNew = "/usr/local/etc/sarvo/setup.new.tar.xz";
// Touched when a configuration is applied, so its presence is the tests' evidence that the apply
// step ran on the device.
constexpr const char* ResetFlag = "/var/local/sarvo/reset_1";

// The transfer controller on a device at 127.0.0.1, its steps and lines
// recorded.
class LinkTest : public ::testing::Test {
 protected:
  // Called from the derived SetUp, since the root path and tool environment are known only once
  // the device side is up. The settings are created first because the link is built on them.
  void MakeLink(const std::string& root_path, std::vector<std::string> tool_environment) {
    settings_ = std::make_unique<LinkSettings>(root_path);
    link_ = std::make_unique<TPuttySSHComX>(gui_, settings_->get());
    link_->SetToolEnvironment(std::move(tool_environment));
    link_->SetUser(DeviceUser);
    link_->SetUserAtHost("127.0.0.1");
    link_->SetPassword(DevicePassword());
    link_->Questions = &questions_;
    link_->OnStep = [this](const void*, int step, int state, std::string_view text) {
      reports_.push_back({step, state, std::string(text)});
    };
    link_->OnOutput = [this](const void*, std::string_view text, int, const void*) { relayed_ += text; };
    link_->OnAskApply = [this](const void*, bool& proceed) {
      ++asked_apply_;
      proceed = apply_answer_;
    };
    // Keeps the file's contents, not its name, so a test can still compare them after a later read
    // has replaced the work file.
    link_->OnOpenFile = [this](const void*, const std::string& file, bool& ok) {
      opened_.push_back(ReadFile(file));
      ok = true;
    };
  }
  // Ends the transfer and destroys the link while the lists its handlers write to are still alive;
  // as members they would be destroyed before link_. The link is null when SetUp skipped before
  // MakeLink, and TearDown runs even then.
  void TearDown() override {
    if (link_) {
      link_->CancelTransfer();
      link_.reset();
    }
  }

  // Gathers the four slots of each of the three links, twelve in all. They are pointers to the
  // slots themselves, so an empty slot is listed too and callers must test it before use.
  std::vector<TProcessSlot*> Slots() {
    std::vector<TProcessSlot*> slots;
    for (TMainLinuxComFileRWClass* l : {static_cast<TMainLinuxComFileRWClass*>(link_.get()),
                                        static_cast<TMainLinuxComFileRWClass*>(link_->TarXzLink.get()),
                                        static_cast<TMainLinuxComFileRWClass*>(link_->BinLink.get())}) {
      for (TProcessSlot* s : {&l->ApplySlot, &l->Md5Slot, &l->UploadSlot, &l->DownloadSlot}) slots.push_back(s);
    }
    return slots;
  }
  // Serves the GUI thread until every runner has relayed its end.
  bool RunToEnd(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      gui_.Run_Pending_For(std::chrono::milliseconds(20));
      // An empty slot counts as ended. That every runner has returned is not enough: a queued call
      // may start the next step, so the loop ends only when a further Run_Pending finds nothing to
      // serve.
      bool all = true;
      for (TProcessSlot* s : Slots()) all = all && (!*s || (*s)->Returned());
      if (all && gui_.Run_Pending() == 0) return true;
    }
    // Out of time with something still running; callers assert on the result.
    return false;
  }
  bool Has(const Report& r) const { return std::find(reports_.begin(), reports_.end(), r) != reports_.end(); }
  // True once the closing report, {11, 6, ""} in the full sequence below, has been recorded.
  bool Final() const { return Has({StepDone, StateFinal, ""}); }
  // Puts the bytes where the link looks for the file to upload.
  void WriteLocal(TDeviceConfLink& link, const std::string& bytes) {
    std::ofstream(link.LocalFileName(), std::ios::binary) << bytes;
  }

  std::unique_ptr<LinkSettings> settings_;
  platform::Queued_Gui_Invoker gui_;
  std::unique_ptr<TPuttySSHComX> link_;
  ScriptedQuestions questions_;
  std::vector<Report> reports_;
  std::string relayed_;
  int asked_apply_ = 0;
  bool apply_answer_ = true;
  std::vector<std::string> opened_;
};

// The loopback SSH device.
class DeviceTransfer : public LinkTest {
 protected:
  // Without a server the test is skipped and link_ stays null. The skip returns from this function
  // alone, so a derived SetUp has to check IsSkipped before it uses link_.
  void SetUp() override {
    std::string why;
    if (!sshd_.Start(&why)) GTEST_SKIP() << "no loopback SSH device: " << why;
    MakeLink(sshd_.Root(), sshd_.Client_Environment());
  }

  // Still running during TearDown, so the link is cancelled before its device goes away.
  LoopbackSshd sshd_;
};

struct FormCase {
  const char* name;
  bool archive;
};

class WriteForm : public DeviceTransfer, public ::testing::WithParamInterface<FormCase> {};

// Checks the complete report sequence for both forms: upload (1), check (2), question (14), apply
// (6) and done (11). The host key is trusted beforehand, so no key question comes up in between.
TEST_P(WriteForm, PutsTheFileInPlaceAndTouchesTheResetFlag) {
  ASSERT_TRUE(sshd_.Trust_Host_Key());
  const bool archive = GetParam().archive;
  link_->UseArchive = [archive] { return archive; };
  const std::string bytes = RandomBytes(300000);
  // The cast gives both branches of the conditional one type, the base class WriteLocal takes.
  WriteLocal(archive ? static_cast<TDeviceConfLink&>(*link_->TarXzLink) : *link_->BinLink, bytes);
  link_->WriteConfiguration();
  ASSERT_TRUE(RunToEnd());
  const std::vector<Report> expected = {
      {1, 2, "Connecting.."}, {1, 2, "Connected"}, {1, 2, "Uploaded"}, {1, 3, ""},  {1, 3, ""},
      {2, 2, "Connecting.."}, {2, 2, "Connected"}, {2, 2, "md5sum ok"}, {2, 3, ""}, {14, 2, ""},
      {14, 3, ""},            {14, 3, "Continue"}, {6, 2, ""},          {6, 2, "Connecting.."},
      {6, 2, "Connected"},    {6, 2, ""},          {11, 6, ""}};
  EXPECT_EQ(reports_, expected);
  const char* placed = archive ? TarNew : BinNew;
  // Compared inside EXPECT_TRUE so that a failure does not print 300000 random bytes.
  EXPECT_TRUE(sshd_.Read_Device_File(placed) == bytes) << "device file differs";
  EXPECT_FALSE(std::filesystem::exists(sshd_.Root() + placed + ".tmp"));
  EXPECT_TRUE(std::filesystem::exists(sshd_.Root() + ResetFlag));
  EXPECT_EQ(relayed_.find(DevicePassword()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Device, WriteForm, ::testing::Values(FormCase{"binary_image", false}, FormCase{"archive", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every process's arguments, as any local user's process list shows them.
std::string AllCommandLines() {
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Keeps the process directories only: a name with anything but digits in it, such as "self",
    // is passed over.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    all += testing_support::Read_Proc_File(entry.path().string() + "/cmdline") + "\n";
  }
  return all;
}

// Fixture for writing the binary image: the host key is trusted and a random local file is
// waiting, so a test can call WriteConfiguration right away.
class DeviceWrite : public DeviceTransfer {
 protected:
  void SetUp() override {
    DeviceTransfer::SetUp();
    // A skip in the base SetUp does not stop this function, and link_ would be null below.
    if (IsSkipped()) return;
    ASSERT_TRUE(sshd_.Trust_Host_Key());
    bytes_ = RandomBytes(300000);
    WriteLocal(*link_->BinLink, bytes_);
  }
  bool Applied() const { return std::filesystem::exists(sshd_.Root() + ResetFlag); }
  std::string bytes_;
};

// The question itself ends normally with {14, 3, ""}; the refusal then follows as "Cancel". The
// upload has succeeded by then, yet nothing may appear under the ".new" name.
TEST_F(DeviceWrite, AnswerNoAppliesNothing) {
  apply_answer_ = false;
  link_->WriteConfiguration();
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(Has({2, 2, "md5sum ok"}));
  EXPECT_TRUE(Has({14, 3, ""}));
  EXPECT_EQ(reports_.back(), (Report{14, 4, "Cancel"}));
  EXPECT_FALSE(Final());
  EXPECT_FALSE(Applied());
  EXPECT_FALSE(std::filesystem::exists(sshd_.Root() + BinNew));
}

TEST_F(DeviceWrite, CheckingOffAsksRightAfterTheUpload) {
  link_->BinLink->VerifyMd5 = false;
  link_->WriteConfiguration();
  ASSERT_TRUE(RunToEnd());
  const auto ask = std::find(reports_.begin(), reports_.end(), Report{14, 2, ""});
  ASSERT_NE(ask, reports_.end());
  // The report right before the question must be the end of the upload, so nothing else came
  // between the two.
  EXPECT_EQ(*(ask - 1), (Report{1, 3, ""}));
  for (const Report& r : reports_) EXPECT_NE(r.step, 2) << r;
  EXPECT_TRUE(Final());
  EXPECT_TRUE(Applied());
}

// A missing md5sum is no mismatch: the check reports "not available" and the file is applied all
// the same.
TEST_F(DeviceWrite, DeviceWithoutMd5sumGoesOn) {
  sshd_.Remove_Tool("md5sum");
  link_->WriteConfiguration();
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(Has({2, 2, "md5sum not available"}));
  EXPECT_TRUE(Final());
  EXPECT_TRUE(Applied());
}

// Two failures are reported in turn: "md5sum error" from the tool's output, then "#Error: check
// log" as the last one. The user is not asked, and the upload is not moved to its ".new" name.
TEST_F(DeviceWrite, MismatchFailsTheCheckAndMovesNothing) {
  sshd_.Mismatching_Md5sum();
  link_->WriteConfiguration();
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(Has({2, 4, "md5sum error"}));
  EXPECT_EQ(reports_.back(), (Report{2, 4, "#Error: check log"}));
  EXPECT_EQ(asked_apply_, 0);
  EXPECT_FALSE(Final());
  EXPECT_FALSE(Applied());
  EXPECT_FALSE(std::filesystem::exists(sshd_.Root() + BinNew));
}

// With checking off no checksum can reveal the cut, so the upload's own failure has to stop the
// transfer. The old file is put there first to show that the cut upload did not replace it.
TEST_F(DeviceWrite, CutUploadWithCheckingOffIsNeverApplied) {
  sshd_.Write_Device_File(BinNew, "old configuration");
  sshd_.Cut_Scp(8);
  link_->BinLink->VerifyMd5 = false;
  link_->WriteConfiguration();
  ASSERT_TRUE(RunToEnd());
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_.back().step, 1);
  EXPECT_EQ(reports_.back().state, StateFailed);
  EXPECT_EQ(asked_apply_, 0);
  EXPECT_FALSE(Final());
  EXPECT_FALSE(Applied());
  EXPECT_EQ(sshd_.Read_Device_File(BinNew), "old configuration");
}

// The slowed scp keeps the upload running long enough to be cancelled in the middle. The loop
// waits for "Connected", and the assertion after it tells a slow start from a failed cancel.
TEST_F(DeviceWrite, CancelDuringTheUploadEndsItBeforeReturning) {
  sshd_.Slow_Scp();
  link_->WriteConfiguration();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Has({1, 2, "Connected"}) && std::chrono::steady_clock::now() < until) {
    gui_.Run_Pending_For(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(Has({1, 2, "Connected"}));
  // Taken before the cancel, while the slot still has a running child.
  const pid_t pscp = link_->BinLink->UploadSlot->ChildThreadId();
  ASSERT_GT(pscp, 0);
  // The password is in no process's arguments, while the tool runs.
  EXPECT_EQ(AllCommandLines().find(DevicePassword()), std::string::npos);
  link_->CancelTransfer();
  // Checked without serving the GUI queue again, so CancelTransfer must have made this report
  // before it returned.
  EXPECT_EQ(reports_.back(), (Report{1, 4, "Canceled"}));
  EXPECT_TRUE(testing_support::Eventually([&] { return testing_support::Process_Gone(pscp); }));
  EXPECT_FALSE(Applied());
}

TEST_F(DeviceWrite, WrongPasswordIsReported) {
  link_->SetPassword("not the password");
  link_->WriteConfiguration();
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(Has({1, 4, "Wrong password or username?"}));
  EXPECT_FALSE(Final());
}

// The slots keep their runners after the end, which is what lets the arguments be examined here.
// The transfer must have finished first, otherwise later steps would have no runner to look at;
// empty slots, such as those of the unused archive link, are passed over.
TEST_F(DeviceWrite, NoRunnerEverCarriesThePassword) {
  link_->WriteConfiguration();
  ASSERT_TRUE(RunToEnd());
  ASSERT_TRUE(Final());
  for (TProcessSlot* slot : Slots()) {
    if (!*slot) continue;
    for (const std::string& argument : (*slot)->CommandLine()) {
      EXPECT_EQ(argument.find(DevicePassword()), std::string::npos) << argument;
    }
    EXPECT_EQ((*slot)->CommandLineText().find(DevicePassword()), std::string::npos);
  }
  EXPECT_EQ(relayed_.find(DevicePassword()), std::string::npos);
  // The password files are gone with their runs.
  for (const auto& entry : std::filesystem::directory_iterator(link_->RWFolder())) {
    // A result of 0 would mean the name starts with "pw".
    EXPECT_NE(entry.path().filename().string().rfind("pw", 0), 0u) << entry.path();
  }
}

// Fixture for reading: the host key is trusted and a random image lies at the path the link
// downloads from.
class DeviceRead : public DeviceTransfer {
 protected:
  void SetUp() override {
    DeviceTransfer::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(sshd_.Trust_Host_Key());
    bytes_ = RandomBytes(200000);
    sshd_.Write_Device_File(BinDevice, bytes_);
  }
  // Looks for the finished name and for the ".part" name, so a fragment left under either of them
  // counts.
  bool WorkFileLeft() {
    const std::string local = link_->BinLink->LocalFileName();
    return std::filesystem::exists(local) || std::filesystem::exists(local + ".part");
  }
  std::string bytes_;
};

// Follows a read through download (3), check (4) and opening (12) to done. The file is handed over
// once, with the device's bytes, and no ".part" copy remains.
TEST_F(DeviceRead, DownloadsChecksAndOpens) {
  link_->ReadConfiguration();
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(Has({3, 3, ""}));
  EXPECT_TRUE(Has({4, 2, "md5sum ok"}));
  EXPECT_TRUE(Has({12, 2, "Opening.."}));
  EXPECT_TRUE(Has({12, 3, "ok"}));
  EXPECT_TRUE(Final());
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_TRUE(opened_[0] == bytes_) << "opened file differs";
  EXPECT_FALSE(std::filesystem::exists(link_->BinLink->LocalFileName() + ".part"));
}

TEST_F(DeviceRead, CutDownloadLeavesNoWorkFile) {
  // A device side that announces the whole file, sends a part of it and
  // ends: the SCP source protocol cut short.
  sshd_.Write_Script("scp",
                     "#!/bin/bash\nhead -c 1 >/dev/null\nprintf 'C0644 200000 gwSetup.bin\\n'\n"
                     "head -c 1 >/dev/null\nhead -c 5000 /dev/zero\nexit 1\n");
  link_->ReadConfiguration();
  ASSERT_TRUE(RunToEnd());
  EXPECT_FALSE(Final());
  // The device announces 200000 bytes and sends 5000; such a fragment must not reach the open
  // handler.
  EXPECT_TRUE(opened_.empty());
  EXPECT_FALSE(WorkFileLeft());
}

// Two reads in a row: opening the image switches archive_form on, the first transfer stops at
// "RELOAD TAR.XZ" instead of done, and the timer's tick starts the second read, which fetches the
// archive.
TEST_F(DeviceRead, ImageOfTheNewerFormReadsTheArchiveAgain) {
  const std::string archive = RandomBytes(5000);
  sshd_.Write_Device_File(TarDevice, archive);
  bool archive_form = false;
  // Captured by reference, so the link sees the change the open handler makes between the two
  // reads.
  link_->UseArchive = [&] { return archive_form; };
  link_->ImageAsksForArchive = [&] { return true; };
  link_->OnOpenFile = [&](const void*, const std::string& file, bool& ok) {
    opened_.push_back(ReadFile(file));
    archive_form = true;  // as the window does from the opened setup version
    ok = true;
  };
  link_->ReadConfiguration();
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(reports_.back(), (Report{12, 4, "RELOAD TAR.XZ"}));
  EXPECT_FALSE(Final());
  ASSERT_TRUE(link_->ReloadTimer.Enabled);
  EXPECT_EQ(link_->ReloadTimer.IntervalMs, 1000);
  // The tick is called by hand, so the test does not wait out the 1000 ms.
  link_->ReloadTimerTick();  // the timer ran out
  ASSERT_TRUE(RunToEnd());
  EXPECT_FALSE(link_->ReloadTimer.Enabled);
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_TRUE(opened_[1] == archive);
  EXPECT_TRUE(Final());
}

struct NewKeyCase {
  const char* name;
  const char* answer;
  bool done;
};

class NewHostKey : public DeviceTransfer, public ::testing::WithParamInterface<NewKeyCase> {};

// The key is deliberately not trusted beforehand, so the tool has to ask. The server's fingerprint
// is searched for within the question's text, which may also name the key's type and length.
TEST_P(NewHostKey, IsAskedWithItsFingerprint) {
  questions_.answer = GetParam().answer;
  sshd_.Write_Device_File(BinDevice, "image");
  link_->ReadConfiguration();
  ASSERT_TRUE(RunToEnd());
  ASSERT_FALSE(questions_.asked_new.empty());
  const std::string fingerprint = sshd_.Fingerprint();
  ASSERT_FALSE(fingerprint.empty());
  EXPECT_NE(questions_.asked_new[0].find(fingerprint), std::string::npos) << questions_.asked_new[0];
  EXPECT_EQ(Final(), GetParam().done);
  if (!GetParam().done) {
    EXPECT_TRUE(Has({3, 4, "Host key not cached"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Device, NewHostKey,
                         ::testing::Values(NewKeyCase{"abandoned", "", false}, NewKeyCase{"trusted", "y", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no one set to answer, an unknown key must end like the abandoned question above, without
// any wait.
TEST_F(DeviceTransfer, UnattendedRunAbandonsAnUnknownKey) {
  link_->Questions = nullptr;
  sshd_.Write_Device_File(BinDevice, "image");
  link_->ReadConfiguration();
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(Has({3, 4, "Host key not cached"}));
  EXPECT_FALSE(Final());
}

// A login nobody can give (no password) ends the tool at once, whether a
// person answers host-key questions or nobody does (the tools then run in
// batch mode): the step fails and no tool is left waiting.
struct EmptyPasswordCase {
  const char* name;
  bool questions;
};

class EmptyPassword : public DeviceTransfer, public ::testing::WithParamInterface<EmptyPasswordCase> {};

TEST_P(EmptyPassword, FailsTheStepAndLeavesNoToolWaiting) {
  ASSERT_TRUE(sshd_.Trust_Host_Key());
  if (!GetParam().questions) link_->Questions = nullptr;
  link_->SetPassword("");
  sshd_.Write_Device_File(BinDevice, "image");
  link_->ReadConfiguration();
  // Shorter than the default limit of 60 seconds: a tool waiting at a password prompt would run
  // into it.
  ASSERT_TRUE(RunToEnd(std::chrono::seconds(20))) << "a tool still waits for its password";
  EXPECT_TRUE(Has({3, 4, "Wrong password or username?"})) << testing::PrintToString(reports_);
  EXPECT_FALSE(Final());
  // The relayed output shows the tool's command line, where the option may stand plain or in
  // quotes. It must be there exactly when nobody answers questions.
  const bool batch = relayed_.find(" -batch ") != std::string::npos || relayed_.find(" \"-batch\" ") != std::string::npos;
  EXPECT_EQ(batch, !GetParam().questions) << relayed_;
}

INSTANTIATE_TEST_SUITE_P(Device, EmptyPassword,
                         ::testing::Values(EmptyPasswordCase{"nobody_answers", false},
                                           EmptyPasswordCase{"a_person_answers_host_keys", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The order matters: the first key is trusted, then the server restarts with another, so the
// client holds a key that no longer fits. The empty answer then abandons the connection.
TEST_F(DeviceTransfer, ChangedHostKeyAsksTheChangedQuestion) {
  ASSERT_TRUE(sshd_.Trust_Host_Key());
  std::string why;
  ASSERT_TRUE(sshd_.Restart_With_New_Key(&why)) << why;
  questions_.answer = "";
  sshd_.Write_Device_File(BinDevice, "image");
  link_->ReadConfiguration();
  ASSERT_TRUE(RunToEnd());
  ASSERT_FALSE(questions_.asked_changed.empty());
  EXPECT_NE(questions_.asked_changed[0].find(sshd_.Fingerprint()), std::string::npos);
  EXPECT_FALSE(Final());
}

// A device that takes the connection but never says a word (a listener
// on loopback that accepts nothing and sends nothing): after the set
// silence the step fails with "time-out" and its tool is ended, where it
// used to wait for ever.
struct SilentCase {
  const char* name;
  bool write;
  int step;
};

class SilentDevice : public LinkTest, public ::testing::WithParamInterface<SilentCase> {
 protected:
  // Port 0 from the zeroed address lets the system pick a free port, which getsockname reads back.
  // The system completes connections up to the backlog by itself, so a tool connects although
  // accept is not called.
  void SetUp() override {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener_, 4), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    std::filesystem::create_directories(client_ / "sessions");
    // PuTTY's tools read their default session from this file under PUTTYDIR, "%20" standing for
    // the blank in its name. This is how the chosen port reaches them.
    std::ofstream(client_ / "sessions/Default%20Settings") << "Protocol=ssh\nPortNumber=" << ntohs(a.sin_port) << "\n";
    MakeLink("", {"PUTTYDIR=" + client_.path().string()});
    (*settings_)->Options.StepTimeout = 1;
  }
  void TearDown() override {
    // The tool is ended first; closing the listener earlier would break its connection and end the
    // silence under test.
    LinkTest::TearDown();
    if (listener_ >= 0) ::close(listener_);
  }
  int listener_ = -1;
  testing_support::TempDir client_;
};

TEST_P(SilentDevice, EndsTheStepWithATimeOut) {
  if (GetParam().write) {
    // Without a local file the write would fail before any connection is made.
    WriteLocal(*link_->BinLink, "image");
    link_->WriteConfiguration();
  } else {
    link_->ReadConfiguration();
  }
  ASSERT_TRUE(RunToEnd(std::chrono::seconds(30))) << "the tool still waits for the device";
  EXPECT_TRUE(Has({GetParam().step, StateFailed, "time-out"})) << testing::PrintToString(reports_);
  EXPECT_FALSE(Final());
  // StepTimeout is 1 here and the log says 1000 ms, so the setting counts in seconds.
  EXPECT_NE(relayed_.find("no output for 1000 ms"), std::string::npos) << relayed_;
}

INSTANTIATE_TEST_SUITE_P(Loopback, SilentDevice,
                         ::testing::Values(SilentCase{"read", false, StepDownload}, SilentCase{"write", true, StepUpload}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FlagCase {
  const char* name;
  int kind;  // 0: reboot
  const char* flag;
};

class DeviceCommand : public DeviceTransfer, public ::testing::WithParamInterface<FlagCase> {};

// Kind 0 goes through Reboot, any other through SendReset. The last case shows the fallback: kind
// 9 is not a known reset and touches reset_1, as kind 1 does.
TEST_P(DeviceCommand, TouchesItsFlag) {
  ASSERT_TRUE(sshd_.Trust_Host_Key());
  std::string echo;
  if (GetParam().kind == 0) {
    link_->Reboot(echo);
  } else {
    link_->SendReset(GetParam().kind, echo);
  }
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(std::filesystem::exists(sshd_.Root() + "/var/local/sarvo/" + GetParam().flag));
  EXPECT_NE(relayed_.find("OK"), std::string::npos) << relayed_;
}

INSTANTIATE_TEST_SUITE_P(Device, DeviceCommand,
                         ::testing::Values(FlagCase{"reboot", 0, "reboot"}, FlagCase{"reset_1", 1, "reset_1"},
                                           FlagCase{"reset_2", 2, "reset_2"},
                                           FlagCase{"clear_setup", 3, "clear_setup"},
                                           FlagCase{"other_kind", 9, "reset_1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A login test reports its result by exit code 77, which is logged like any code other than 0. The
// thread number before it varies, so only the rest of the line is looked for.
TEST_F(DeviceTransfer, LoginTestLogsExitCode77) {
  ASSERT_TRUE(sshd_.Trust_Host_Key());
  std::string echo;
  link_->TestLogin(echo);
  ASSERT_TRUE(RunToEnd());
  EXPECT_NE(relayed_.find(" exitcode = 77 "), std::string::npos) << relayed_;
}

// A user name starting with "-" would be read by the tools as an option, so the step fails before
// one is started. No work file is written here either, yet the reason reported is the user name.
TEST_F(DeviceTransfer, RefusedValuesStartNothingAndFailTheStep) {
  link_->SetUser("-oProxyCommand=touch /tmp/x");
  link_->WriteConfiguration();
  ASSERT_TRUE(RunToEnd());
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_.back().step, 1);
  EXPECT_EQ(reports_.back().state, StateFailed);
  EXPECT_NE(reports_.back().text.find("User name refused"), std::string::npos);
}

}  // namespace
}  // namespace setup
