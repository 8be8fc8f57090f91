// The SSH Settings window's model: its log, fields and rules without a
// device; its commands with recording stand-ins for the terminal and
// PuTTY (no display here), and against the loopback SSH device.
#include "setup/link_dialogs/ssh_settings_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dialog_fixture.h"
#include "link_fixture.h"
#include "setup/device_link/device_logs.h"
#include "setup/device_link/progress_steps.h"
#include "setup/device_link/transfer_controller.h"
#include "setup/model/general_conf.h"

namespace setup {
namespace {

using ::testing_support::DevicePassword;
using ::testing_support::DeviceUser;
using ::testing_support::LoopbackSshd;

// ------------------------------------------------------------ without a link

TEST(SshSettingsLog, StampsInFullOnlyAtTheStartAndAtEachNewHour) {
  // This clock is handed to the form directly and needs no Install_Clock.
  platform::FakeClock clock({2026, 3, 0, 14, 9, 5, 7, 0});
  TSshSettingsHost host;
  TSCPSettingsForm2 form(host, &clock);
  // One call, two lines: both get the full stamp, so its form is chosen per call and not per line.
  // The closing newline adds no empty line.
  form.AddLogText("first\nsecond\n");
  clock.Advance(std::chrono::minutes(30));
  form.AddLogText("later");
  // Two half hours take 09:05 to 10:05. The first stays within the hour and gets the short stamp;
  // the second crosses into a new hour and gets the date again.
  clock.Advance(std::chrono::minutes(30));
  form.AddLogText("next hour");
  EXPECT_EQ(form.Log, (std::deque<std::string>{"2026.14.03 09:05:07: first", "2026.14.03 09:05:07: second",
                                                "09:35:07: later", "2026.14.03 10:05:07: next hour"}));
}

TEST(SshSettingsLog, KeepsTheLast4096Lines) {
  platform::FakeClock clock;
  TSshSettingsHost host;
  TSCPSettingsForm2 form(host, &clock);
  std::string text;
  for (int i = 0; i < 4100; ++i) text += "line " + std::to_string(i) + "\n";
  form.AddLogText(text);
  ASSERT_EQ(form.Log.size(), 4096u);
  EXPECT_NE(form.Log.front().find(": line 4"), std::string::npos);
  form.AddLogText("one more");
  EXPECT_EQ(form.Log.size(), 4096u);
  EXPECT_NE(form.Log.front().find(": line 5"), std::string::npos);
}

TEST(SshSettingsRules, TheSetupVersionIsNeverBelowThree) {
  TSshSettingsHost host;
  TSCPSettingsForm2 form(host);
  // Too low a number is raised to 3, and the "x" below, which is no number, also counts as 3.
  form.SetSetupVersion(2);
  EXPECT_EQ(form.SetupVersionText, "3");
  EXPECT_EQ(form.StoredSetupVersion(), 3);
  form.SetupVersionChanged("x");
  EXPECT_EQ(form.SelectedSetupVersion(), 3);
}

TEST(SshSettingsRules, SavedSessionsComeFromPuttysSessionsFolder) {
  ::testing_support::TempDir dir;
  // PuTTY on Unix looks for a "sessions" folder under PUTTYDIR, with one file per session.
  std::filesystem::create_directories(dir.path() / "sessions");
  // File names are percent-encoded, so "%20" has to come back as a blank in the list.
  std::ofstream(dir.path() / "sessions" / "Sub%20Station") << "HostName=10.1.1.1\nUserName=op\nPortNumber=22\n";
  std::ofstream(dir.path() / "sessions" / "Default%20Settings") << "HostName=\n";
  ::setenv("PUTTYDIR", dir.path().c_str(), 1);
  TSshSettingsHost host;
  TSCPSettingsForm2 form(host);
  form.ReadSessionNames();
  ::unsetenv("PUTTYDIR");
  // The names are in alphabetical order, not in the order the files were written.
  EXPECT_EQ(form.SessionNames, (std::vector<std::string>{"Default Settings", "Sub Station"}));
  ::setenv("PUTTYDIR", dir.path().c_str(), 1);
  EXPECT_EQ(form.ReadSessionValue("Sub Station", "HostName"), "10.1.1.1");
  EXPECT_EQ(form.ReadSessionValue("Missing", "HostName"), "");
  // Taken as a raw path this name would lead to the existing session file; the empty answer shows
  // it is not used that way.
  EXPECT_EQ(form.ReadSessionValue("../sessions/Sub%20Station", "HostName"), "");
  form.LoadSession("Sub Station");
  ::unsetenv("PUTTYDIR");
  EXPECT_EQ(form.User, "op");
  EXPECT_EQ(form.Ip, "10.1.1.1");
  EXPECT_EQ(form.Password, "");
}

// ------------------------------------------------------------ with a link

class SshSettings : public dialog_support::DialogTest {
 protected:
  // The order matters: MakeLink uses the base's config and prompts, and the link is built on
  // settings_.
  void SetUp() override {
    DialogTest::SetUp();
    settings_ = std::make_unique<LinkSettings>("");
    MakeLink();
  }
  // GoogleTest calls TearDown even when SetUp skipped the test, and then link_ may still be null.
  void TearDown() override {
    if (link_) link_->CancelTransfer();
  }
  // Builds the link and the form as a pair, and a test may call it again after changing the
  // product or the settings. User, host and password set on the earlier link are gone then, so
  // they must be set afterwards.
  void MakeLink() {
    link_ = std::make_unique<TPuttySSHComX>(gui_, settings_->get());
    ssh_host.Link = link_.get();
    ssh_host.SetupData = config.get();
    ssh_host.Prompts = &prompts;
    ssh_host.Progress = &progress;
    ssh_host.UpdateCaption = [this] { ++captions; };
    ssh_host.ShowProgressPanel = [this] { ++panels; };
    link_->OnOutput = [this](const void*, std::string_view text, int, const void*) {
      // The link exists before the form does, so output may find no form yet.
      if (form) form->AddLogText(text);
    };
    // The link reports steps by number while the panel's model knows them by key; StepKey
    // translates between the two.
    link_->OnStep = [this](const void*, int step, int state, std::string_view text) {
      progress.SetStepState(StepKey(step), state, text);
    };
    form = std::make_unique<TSCPSettingsForm2>(ssh_host);
  }
  // Stands in for the GUI's event loop: it runs the queued calls in slices of 20 ms and then asks
  // done. The steady clock keeps the limit independent of changes to the system time. False means
  // that the time ran out.
  bool Serve(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      gui_.Run_Pending_For(std::chrono::milliseconds(20));
      if (done()) return true;
    }
    return false;
  }
  // False for a slot that was never filled. After the process has returned, Run_Pending must also
  // answer 0, so that output still queued reaches the log before a test looks at it.
  bool Ended(const TProcessSlot& slot) { return slot && slot->Returned() && gui_.Run_Pending() == 0; }
  bool LogHas(std::string_view text) const {
    return std::any_of(form->Log.begin(), form->Log.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  std::unique_ptr<LinkSettings> settings_;
  // Declared before link_, as settings_ is, because the link is built on both; members are
  // destroyed in reverse order, so the link goes first.
  platform::Queued_Gui_Invoker gui_;
  std::unique_ptr<TPuttySSHComX> link_;
  TFrame_ProgressInfo progress;
  TSshSettingsHost ssh_host;
  std::unique_ptr<TSCPSettingsForm2> form;
  int captions = 0;
  int panels = 0;
};

// A button first writes the fields back to the link and then asks. That is why a declined reboot
// still changes the login and updates the caption once.
TEST_F(SshSettings, FieldsComeFromTheLinkAndGoBackOnEveryButton) {
  link_->SetUser("kovrim");
  link_->SetUserAtHost("192.168.0.1");
  link_->SetPassword("Lapsund7");
  form->FormShow();
  EXPECT_EQ(form->User, "kovrim");
  EXPECT_EQ(form->Ip, "192.168.0.1");
  EXPECT_EQ(form->Password, "Lapsund7");
  EXPECT_TRUE(form->SetupVersionVisible);
  // A user written in front of the host wins over the separate user field, and the host is stored
  // without it.
  form->Ip = "root@10.0.0.7";
  form->Password = "new pass";
  prompts.confirm_answers = {false};
  form->RebootClick();
  EXPECT_EQ(link_->GetUser(), "root");
  EXPECT_EQ(link_->GetHost(), "10.0.0.7");
  EXPECT_EQ(link_->GetPassword(), "new pass");
  EXPECT_EQ(captions, 1);
}

TEST_F(SshSettings, R2AsksFirstAndSendsNothingOnCancel) {
  form->FormShow();
  prompts.confirm_answers = {false};
  form->ResetClick(2);
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].Text, "Send reset2");
  EXPECT_EQ(prompts.boxes[0].Caption, "reset2");
  // An empty slot means that no process was started.
  EXPECT_FALSE(link_->Md5Slot);
  EXPECT_FALSE(LogHas("reset2"));
}

TEST_F(SshSettings, OnQB4SetupVersionFourShowsGetLogsAndThreeHidesIt) {
  // Version 3 is stored before the form is shown, so Get Logs starts out hidden and the later
  // changes have an effect to show.
  config->General->SetSetupVer(3);
  form->FormShow();
  EXPECT_FALSE(form->GetLogsVisible);
  form->SetupVersionChanged("4");
  EXPECT_TRUE(form->GetLogsVisible);
  form->SetupVersionChanged("3");
  EXPECT_FALSE(form->GetLogsVisible);
  form->SetupVersionChanged("4");
  EXPECT_TRUE(form->OkClick());
  EXPECT_EQ(config->General->SetupVer, 4);
  UseProduct("QB4x");  // the log feature in every version
  // The link and the form are made anew so that both start out with the new product.
  MakeLink();
  form->FormShow();
  EXPECT_TRUE(form->GetLogsVisible);
}

TEST_F(SshSettings, ALyvAConfigurationWithoutADeviceAnswerKeepsTheMd5CheckOn) {
  UseProduct("Lyv-A");
  MakeLink();
  // The three checks are switched off beforehand, so finding them on proves that the form turned
  // them on.
  link_->TarXzLink->SetVerifyMd5(false);
  link_->BinLink->SetVerifyMd5(false);
  link_->Logs->SetVerifyMd5(false);
  form->FormShow();
  form->ApplyConnectionFields();
  EXPECT_TRUE(link_->TarXzLink->VerifyMd5);
  EXPECT_TRUE(link_->BinLink->VerifyMd5);
  EXPECT_TRUE(link_->Logs->VerifyMd5);
}

TEST_F(SshSettings, TheLogNeverShowsThePassword) {
  // The password contains a blank, so it has to be masked as one text; masking by word would need
  // both halves to match.
  link_->SetPassword("S3cret pw");
  form->AddLogText("user@host: S3cret pw was echoed\n");
  ASSERT_EQ(form->Log.size(), 1u);
  EXPECT_EQ(form->Log[0].find("S3cret"), std::string::npos);
  EXPECT_NE(form->Log[0].find("******** was echoed"), std::string::npos);
}

// Stand-ins for the terminal emulator and PuTTY first on PATH: they write
// their arguments, and the content of the password file they were given,
// beside `record`.
class SshSettingsStandIns : public SshSettings {
 protected:
  void SetUp() override {
    const std::filesystem::path bin = dir_.path() / "bin";
    std::filesystem::create_directories(bin);
    record_ = (dir_.path() / "record").string();
    // Arguments are recorded one per line, in a file named after the tool. The password file is
    // copied at once because it is removed when the run ends.
    const std::string script =
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$VNK_RECORD.$(basename $0)\"\nprev=\n"
        "for a in \"$@\"; do if [ \"$prev\" = -pwfile ]; then cat \"$a\" > \"$VNK_RECORD.$(basename $0).pw\"; fi; "
        "prev=\"$a\"; done\nexit 0\n";
    for (const char* tool : {"x-terminal-emulator", "putty"}) {
      std::ofstream(bin / tool) << script;
      ::chmod((bin / tool).c_str(), 0755);
    }
    // Kept so that TearDown can put the search path back for the tests that follow.
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
    SshSettings::SetUp();
    link_->SetToolEnvironment({"VNK_RECORD=" + record_});
    link_->SetUser("kovrim");
    link_->SetUserAtHost("10.0.0.7");
    // Blanks, quotes, a semicolon and $( ) are all characters a shell would act on, so a password
    // that arrives unchanged was not put through one.
    link_->SetPassword("pa ss;$(rm -rf x)'\"");
    form->FormShow();
  }
  void TearDown() override {
    SshSettings::TearDown();
    ::setenv("PATH", old_path_.c_str(), 1);
  }
  // Gives an empty list when the tool did not run, so callers check the size before they index.
  std::vector<std::string> Args(const std::string& tool) {
    std::ifstream in(record_ + "." + tool);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }
  ::testing_support::TempDir dir_;
  std::string record_;
  std::string old_path_;
};

TEST_F(SshSettingsStandIns, ChangePasswordRunsPlinkInATerminalWithThePasswordInAFileOnly) {
  form->ChangePasswordClick();
  ASSERT_TRUE(Serve([this] { return Ended(link_->PasswordSlot); }));
  const std::vector<std::string> args = Args("x-terminal-emulator");
  // Five arguments at the front and four at the end make nine. Others may stand between them,
  // which is why the last four are counted from the end.
  ASSERT_GE(args.size(), 9u) << ::testing::PrintToString(args);
  EXPECT_EQ(args[0], "-e");
  // Just the file name is compared, since the folder plink is found in may differ.
  EXPECT_EQ(std::filesystem::path(args[1]).filename(), "plink");
  EXPECT_EQ(args[2], "-t");
  EXPECT_EQ(args[3], "-pwfile");
  EXPECT_EQ(std::vector<std::string>(args.end() - 4, args.end()),
            (std::vector<std::string>{"-l", "kovrim", "10.0.0.7", "passwd || echo Press any key to exit && read"}));
  // The start of the password is searched for, so even a part of it on the command line would fail
  // the test.
  for (const std::string& a : args) EXPECT_EQ(a.find("pa ss"), std::string::npos) << a;
  EXPECT_EQ(ReadFile(record_ + ".x-terminal-emulator.pw"), "pa ss;$(rm -rf x)'\"");
  EXPECT_FALSE(std::filesystem::exists(args[4]));  // removed when the run ended
}

TEST_F(SshSettingsStandIns, OpenRemoteTerminalStartsPuttyWithTheLoginAndNoPassword) {
  form->OpenTerminalClick();
  ASSERT_TRUE(Serve([this] { return Ended(link_->TerminalSlot); }));
  const std::vector<std::string> args = Args("putty");
  ASSERT_EQ(args.size(), 5u) << ::testing::PrintToString(args);
  EXPECT_EQ(args[0], "-pwfile");
  // Skips the option and the path of the password file, whose name is not known beforehand.
  EXPECT_EQ(std::vector<std::string>(args.begin() + 2, args.end()),
            (std::vector<std::string>{"-l", "kovrim", "10.0.0.7"}));
  EXPECT_EQ(ReadFile(record_ + ".putty.pw"), "pa ss;$(rm -rf x)'\"");
}

TEST_F(SshSettingsStandIns, TheSessionsAreReadAgainWhenPuttysWindowEnds) {
  const std::filesystem::path sessions = dir_.path() / "putty" / "sessions";
  std::filesystem::create_directories(sessions);
  // The folder is passed in the link's tool environment, not in the test's own, and the form must
  // look there too.
  link_->SetToolEnvironment({"VNK_RECORD=" + record_, "PUTTYDIR=" + (dir_.path() / "putty").string()});
  form->FormShow();
  EXPECT_TRUE(form->SessionNames.empty());
  form->PuttyClick();
  ASSERT_TRUE(Serve([this] { return !link_->PuttyWindow.IsRunning(); }));
  // Written after the window has ended but before the tick, so the name can come only from a new
  // reading of the folder.
  std::ofstream(sessions / "New%20Session") << "HostName=10.0.0.9\n";
  link_->PuttyWindow.TimerTick();  // the poll timer notices the end
  EXPECT_EQ(form->SessionNames, std::vector<std::string>{"New Session"});
}

TEST_F(SshSettingsStandIns, AHostThatIsAnOptionStartsNothing) {
  form->Ip = "-oProxyCommand=touch x";
  form->ChangePasswordClick();
  ASSERT_TRUE(Serve([this] { return Ended(link_->PasswordSlot); }));
  EXPECT_FALSE(std::filesystem::exists(record_ + ".x-terminal-emulator"));
}

// ------------------------------------------------------------ the loopback device

class SshSettingsDevice : public SshSettings {
 protected:
  void SetUp() override {
    std::string why;
    // GTEST_SKIP returns from SetUp, so nothing below runs without a device.
    if (!sshd_.Start(&why)) GTEST_SKIP() << "no loopback SSH device: " << why;
    // The folders lie under the device's own root and are opened to all users, so the login can
    // write there whichever user owns them.
    for (const char* folder : {"/var/log", "/var/local/sarvo"}) {
      std::filesystem::create_directories(sshd_.Root() + folder);
      ::chmod((sshd_.Root() + folder).c_str(), 0777);
    }
    SshSettings::SetUp();
    // The base has already made a link on other settings, so a second one is made on the device's
    // root before the environment and login are set.
    settings_ = std::make_unique<LinkSettings>(sshd_.Root());
    MakeLink();
    link_->SetToolEnvironment(sshd_.Client_Environment());
    link_->SetUser(DeviceUser);
    link_->SetUserAtHost("127.0.0.1");
    link_->SetPassword(DevicePassword());
    ASSERT_TRUE(sshd_.Trust_Host_Key());
    form->FormShow();
  }
  // The device's commands leave files in this folder, which is how a test sees that one arrived.
  bool Flag(const std::string& name) const {
    return std::filesystem::exists(sshd_.Root() + "/var/local/sarvo/" + name);
  }
  LoopbackSshd sshd_;
};

TEST_F(SshSettingsDevice, TestLogsTheLoginsExitCode77) {
  form->TestClick();
  ASSERT_TRUE(Serve([this] { return Ended(link_->Md5Slot); }));
  EXPECT_TRUE(LogHas(": Test"));
  // The blanks around 77 keep a longer number from matching; the log is printed on failure to show
  // what came instead.
  EXPECT_TRUE(LogHas(" exitcode = 77 ")) << ::testing::PrintToString(form->Log);
  EXPECT_FALSE(LogHas(DevicePassword()));
}

// The code is the argument of ResetClick, except for 0; flag is the file that the command should
// leave on the device.
struct CommandCase {
  const char* name;
  int code;  // 0 Reboot
  const char* flag;
};

class SshSettingsCommands : public SshSettingsDevice, public testing::WithParamInterface<CommandCase> {
 protected:
  void Click() {
    if (GetParam().code == 0)
      form->RebootClick();
    else
      form->ResetClick(GetParam().code);
  }
};

// Cancel has to come first: once a command has run, its slot is filled and could no longer show
// that nothing was started.
TEST_P(SshSettingsCommands, TouchItsFlagAfterOkAndSendNothingAfterCancel) {
  prompts.confirm_answers = {false};
  Click();
  EXPECT_FALSE(link_->Md5Slot);
  prompts.confirm_answers = {true};
  Click();
  ASSERT_TRUE(Serve([this] { return Ended(link_->Md5Slot); }));
  EXPECT_TRUE(Flag(GetParam().flag));
  // The logged name and the flag can differ: code 3 logs "reset3" but leaves "clear_setup".
  const std::string command = GetParam().code == 0 ? "Reboot" : "reset" + std::to_string(GetParam().code);
  EXPECT_TRUE(LogHas(": " + command));
}

INSTANTIATE_TEST_SUITE_P(Buttons, SshSettingsCommands,
                         testing::Values(CommandCase{"Reboot", 0, "reboot"}, CommandCase{"R1", 1, "reset_1"},
                                         CommandCase{"R2", 2, "reset_2"}, CommandCase{"R3", 3, "clear_setup"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SshSettingsDevice, GetLogsStartsTheLogFetchWithItsSteps) {
  form->GetLogsClick();
  EXPECT_TRUE(LogHas(": Get Logs"));
  EXPECT_EQ(panels, 1);
  // An ASSERT, because front() on an empty list is undefined.
  ASSERT_FALSE(progress.Steps.Steps().empty());
  EXPECT_EQ(progress.Steps.Steps().front()->Key, "CMD");
  // Waits for the command step alone; what is left of the fetch is cancelled at the end of the
  // test.
  ASSERT_TRUE(Serve([this] { return progress.Steps.Steps().front()->State == StateDone; }));
  EXPECT_TRUE(std::filesystem::exists(sshd_.Root() + "/var/local/sarvo/pack_logs"));
  link_->CancelTransfer();
}

}  // namespace
}  // namespace setup
