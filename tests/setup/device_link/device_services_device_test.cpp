// The log fetch and the firmware update against a real SSH device:
// OpenSSH's sshd on loopback, putty-tools, the device's own shell tools.
// The device's packer is its sleep: each poll round's sleep moves the
// packing on, so a packing of 7 seconds takes two rounds and no waiting.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "link_fixture.h"
#include "setup/device_link/device_logs.h"
#include "setup/device_link/firmware_upgrade.h"
#include "setup/device_link/firmware_window.h"
#include "setup/device_link/transfer_controller.h"

namespace setup {
namespace {

using testing_support::DevicePassword;
using testing_support::DeviceUser;
using testing_support::LoopbackSshd;
using testing_support::Run_Program;

// Each test gets its own SSH device, settings, GUI queue and link. The link's work runs through
// callbacks queued on gui_, so a test starts an action, serves that queue until the runners have
// ended, and then looks at the collected reports and at the device's files.
class DeviceServices : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // GTEST_SKIP returns from SetUp at this point, so link_ stays null. TearDown still runs after
    // a skip and therefore tests the pointer.
    if (!sshd_.Start(&why)) GTEST_SKIP() << "no loopback SSH device: " << why;
    for (const char* tool : {"du", "cp", "mkdir", "cut"}) sshd_.Link_Tool(tool);
    // The umask can take write permission from folders made by create_directories, so the mode is
    // set explicitly. The device's user may be another account than the one running the test and
    // has to create flags and archives here.
    for (const char* folder : {"/var/log", "/var/local/sarvo"}) {
      std::filesystem::create_directories(sshd_.Root() + folder);
      ::chmod((sshd_.Root() + folder).c_str(), 0777);
    }
    settings_ = std::make_unique<LinkSettings>(sshd_.Root());
    link_ = std::make_unique<TPuttySSHComX>(gui_, settings_->get());
    link_->SetToolEnvironment(sshd_.Client_Environment());
    link_->SetUser(DeviceUser);
    link_->SetUserAtHost("127.0.0.1");
    link_->SetPassword(DevicePassword());
    // The text arrives as a view, so it is copied into the report. The reports keep their order of
    // arrival, which InOrder relies on.
    link_->OnStep = [this](const void*, int step, int state, std::string_view text) {
      reports_.push_back({step, state, std::string(text)});
    };
    ASSERT_TRUE(sshd_.Trust_Host_Key());
  }
  void TearDown() override {
    if (link_) {
      // The link goes before the members are destroyed: OnStep writes to reports_, which is
      // declared after link_ and would otherwise be gone first.
      link_->CancelTransfer();
      link_.reset();
    }
  }

  // Serves the GUI queue in slices of 20 ms and tests the condition after each slice. A plain
  // sleep would not do, because the queued callbacks are what moves a transfer to its next step.
  // False means that the limit passed.
  template <typename Done>
  bool ServeUntil(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      gui_.Run_Pending_For(std::chrono::milliseconds(20));
      if (done()) return true;
    }
    return false;
  }
  // Every runner of the log and upgrade links has relayed its end.
  bool AllEnded() {
    for (TProcessSlot* s : {&link_->Logs->RequestSlot, &link_->Logs->PollSlot, &link_->Logs->DownloadSlot,
                            &link_->Logs->Md5Slot, &link_->Upgrade->ExtractSlot, &link_->Upgrade->Md5Slot,
                            &link_->Upgrade->UploadSlot, &link_->Upgrade->ApplySlot, &link_->Upgrade->DownloadSlot}) {
      // An empty slot counts as ended, since a chain that stops early never fills the later ones.
      if (*s && !(*s)->Returned()) return false;
    }
    // The queue must be empty too: a callback still waiting there may start the next step in a
    // slot that the loop has already passed.
    return gui_.Run_Pending() == 0;
  }
  bool RunToEnd() {
    return ServeUntil([this] { return AllEnded(); });
  }
  bool Has(const Report& r) const { return std::find(reports_.begin(), reports_.end(), r) != reports_.end(); }
  // The reports hold `expected` in this order (others may lie between).
  bool InOrder(const std::vector<Report>& expected) const {
    // Each search starts behind the previous match, so a report listed twice in `expected` must
    // also have arrived twice.
    auto at = reports_.begin();
    for (const Report& r : expected) {
      at = std::find(at, reports_.end(), r);
      if (at == reports_.end()) return false;
      ++at;
    }
    return true;
  }
  // Replaces the device's sleep by a script that returns at once. Until the request flag pack_logs
  // exists it does nothing; from then on it counts its calls in $R/rounds and runs rounds_script,
  // which can use $R and the round number $n, starting at 1. The script text must end with a line
  // break or be empty, because "fi" follows directly.
  void DevicePacker(const std::string& rounds_script) {
    sshd_.Write_Script("sleep", "#!/bin/bash\nR=" + sshd_.Root() +
                                    "\nif [ -e $R/var/local/sarvo/pack_logs ]; then\n"
                                    "  n=$(cat $R/rounds 2>/dev/null || echo 0); n=$((n+1)); echo $n > $R/rounds\n" +
                                    rounds_script + "fi\nexit 0\n");
  }
  std::string Archive() const { return sshd_.Root() + "/var/log/sarvo_gw.tar.gz"; }

  LoopbackSshd sshd_;
  std::unique_ptr<LinkSettings> settings_;
  platform::Queued_Gui_Invoker gui_;
  std::unique_ptr<TPuttySSHComX> link_;
  std::vector<Report> reports_;
};

// ----------------------------------------------------------------- logs

TEST_F(DeviceServices, LogsPackedInSevenSecondsAreFetchedCheckedAndSaved) {
  // Random bytes do not compress, so the disk usage that du reports stays predictable.
  const std::string bytes = RandomBytes(200000, 7);
  std::ofstream(sshd_.Root() + "/archive.src", std::ios::binary) << bytes;
  // Round 1 (0 s): half an archive; round 2 (5 s): the archive and the
  // done flag (the device finished at 7 s).
  DevicePacker("  if [ $n -eq 1 ]; then head -c 100000 $R/archive.src > $R/var/log/sarvo_gw.tar.gz; fi\n"
               "  if [ $n -eq 2 ]; then cp $R/archive.src $R/var/log/sarvo_gw.tar.gz; touch "
               "$R/var/local/sarvo/done_pack_logs; fi\n");
  link_->ReadLogs();
  ASSERT_TRUE(RunToEnd());
  // The poll loop looks at the file before it sleeps. Its first look finds nothing, the second
  // sees the 100000 bytes of round 1, and the line after the loop sees all 200000. du counts whole
  // blocks: with 4K blocks these are 25 blocks or 100K, and 49 blocks or 196K.
  EXPECT_TRUE(InOrder({{7, 2, "Connecting.."},
                       {7, 3, ""},
                       {8, 2, "Connected"},
                       {8, 2, "Packed 100K"},
                       {8, 2, "Packed 196K"},
                       {8, 3, ""},
                       {3, 3, ""},
                       {4, 2, "md5sum ok"},
                       {13, 2, ""}}))
      << ::testing::PrintToString(reports_);
  EXPECT_FALSE(Has({8, 4, "timeout"}));
  EXPECT_TRUE(std::filesystem::exists(sshd_.Root() + "/var/local/sarvo/pack_logs"));
  const std::string saved = settings_->Dir().path().string() + "/saved logs.tar.gz";
  std::ofstream(saved) << "an older file the user chose to replace";
  ASSERT_TRUE(link_->Logs->SaveLogsAs(saved));
  // cmp ends with 0 only for identical files, so a remainder of the older file would show here.
  EXPECT_EQ(Run_Program({"cmp", saved, Archive()}).exit_code, 0);
}

TEST_F(DeviceServices, PackingThatNeverEndsReportsTheTimeOutAndStillFetches) {
  std::ofstream(Archive(), std::ios::binary) << RandomBytes(5000, 8);
  // With no script the rounds are merely counted and the done flag never appears.
  DevicePacker("");
  link_->ReadLogs();
  ASSERT_TRUE(RunToEnd());
  // The loop gives up at n=120. With a real sleep of 5 seconds a round, that would be 600 seconds.
  EXPECT_EQ(ReadFile(sshd_.Root() + "/rounds"), "120\n");
  // The 5000 bytes take two 4K blocks, hence 8K. The time-out is reported as state 4 of step 8,
  // yet the download, step 3, still follows.
  EXPECT_TRUE(InOrder({{8, 2, "Packed 8K"}, {8, 4, "timeout"}, {3, 3, ""}, {13, 2, ""}}))
      << ::testing::PrintToString(reports_);
  EXPECT_FALSE(Has({8, 3, ""}) && !Has({8, 4, "timeout"}));
}

TEST_F(DeviceServices, DoneFlagWithoutArchiveStopsTheChain) {
  // The flag ends the loop after round 1. The archive test then fails, and as n=1 is below 120 the
  // poll line prints "failed" and exits with 1 instead of reporting a time-out.
  DevicePacker("  touch $R/var/local/sarvo/done_pack_logs\n");
  link_->ReadLogs();
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(Has({8, 4, "#Error: check log"})) << ::testing::PrintToString(reports_);
  // No report of step 3 at all means that the download was not even begun.
  EXPECT_FALSE(std::any_of(reports_.begin(), reports_.end(), [](const Report& r) { return r.step == 3; }));
  EXPECT_FALSE(link_->Logs->SaveLogsAs(settings_->Dir().path().string() + "/none.tar.gz"));
  EXPECT_FALSE(std::filesystem::exists(settings_->Dir().path().string() + "/none.tar.gz"));
}

TEST_F(DeviceServices, WithoutCheckingTheSaveStepFollowsTheDownload) {
  std::ofstream(sshd_.Root() + "/archive.src", std::ios::binary) << RandomBytes(3000, 9);
  DevicePacker("  cp $R/archive.src $R/var/log/sarvo_gw.tar.gz; touch $R/var/local/sarvo/done_pack_logs\n");
  // Switched off before ReadLogs starts the chain, so that step 13 comes after step 3 without any
  // report of step 4.
  link_->Logs->SetVerifyMd5(false);
  link_->ReadLogs();
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(InOrder({{3, 3, ""}, {13, 2, ""}})) << ::testing::PrintToString(reports_);
  EXPECT_FALSE(std::any_of(reports_.begin(), reports_.end(), [](const Report& r) { return r.step == 4; }));
}

TEST(LogLines, UseTheRootPathSingleQuoted) {
  // The blank in "/r d" shows why each path is quoted. The old done flag is removed before the
  // request is touched; in the other order a leftover flag could end the first poll at once, or a
  // fresh one could be deleted.
  EXPECT_EQ(LogRequestLine("/r d"),
            "cd '/r d/var/log/';n=0;f=sarvo_gw.tar.gz;fdone='/r d/var/local/sarvo/done_pack_logs';rm -f "
            "$fdone;touch '/r d/var/local/sarvo/pack_logs'");
  // An empty root path leaves the plain device paths. After the loop there are three ends: flag
  // and archive present gives the checksum and size, n at 120 gives "timeout" with exit code 0,
  // and anything else gives "failed" with exit code 1.
  EXPECT_EQ(LogPollLine(""),
            "cd '/var/log/';n=0;f=sarvo_gw.tar.gz;fdone='/var/local/sarvo/done_pack_logs';while (test ! -e $fdone "
            "&& test $n -lt 120);do test -e $f && echo FS $(du -k $f);let n+=1; sleep 5;done;test -e $fdone && "
            "test -e $f&& echo md5 $(md5sum $f) && echo FS $(du -k $f)|| (test ! $n -lt 120 && echo timeout || (echo "
            "failed; exit 1))");
}

// ------------------------------------------------------------- firmware

class FirmwareUpdate : public DeviceServices {
 protected:
  void SetUp() override {
    DeviceServices::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // asked for here; otherwise the code below would use a link that was never made.
    if (IsSkipped() || HasFatalFailure()) return;
    package_dir_ = settings_->Dir().path().string() + "/pkg";
    std::filesystem::create_directories(package_dir_ + "/gwupd/sub");
    std::ofstream(package_dir_ + "/gwupd/install.sh") << "#!/bin/sh\necho installing\n";
    std::ofstream(package_dir_ + "/gwupd/.version") << "4.3.0\n";
    // Incompressible data keeps the package above 150000 bytes, which the damage loop of a later
    // test needs.
    std::ofstream(package_dir_ + "/gwupd/sub/image.bin", std::ios::binary) << RandomBytes(150000, 11);
    std::filesystem::create_directories(package_dir_ + "/other");
    std::ofstream(package_dir_ + "/other/install.sh") << "#!/bin/sh\n";
    window_.Link = link_.get();
    // package_ is read when the dialog is asked, not now, so a test sets it before each Pick.
    window_.OpenDialog1 = [this](const std::string&) { return std::optional<std::string>(package_); };
    window_.FormShow();
  }
  // Runs 7zz inside the package folder, so that relative sources are stored with relative names.
  // The folder is passed as $0 and the command as "$@", which spares any quoting of paths, and
  // exec makes the exit code that of 7zz.
  std::string MakePackage(const std::string& name, const std::vector<std::string>& options,
                          const std::vector<std::string>& sources) {
    const std::string file = settings_->Dir().path().string() + "/" + name;
    std::vector<std::string> argv = {"sh", "-c", "cd \"$0\" && exec \"$@\"", package_dir_, "7zz", "a"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file);
    // "{dir}" stands for the package folder (absolute names).
    for (std::string source : sources) {
      if (source.rfind("{dir}", 0) == 0) source = package_dir_ + source.substr(5);
      argv.push_back(source);
    }
    // A fatal ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(Run_Program(argv).exit_code, 0);
    return file;
  }
  // Compares the end of each line, because every line begins with a time stamp. The length is
  // tested first: for a shorter line the unsigned subtraction would wrap and compare would throw.
  bool LogHas(const std::string& text) const {
    return std::any_of(window_.RichEdit_Log.begin(), window_.RichEdit_Log.end(), [&](const auto& line) {
      return line.Text.size() >= text.size() && line.Text.compare(line.Text.size() - text.size(), text.size(), text) == 0;
    });
  }
  std::string Home() const { return std::string("/home/") + DeviceUser; }
  void Pick() {
    window_.Button1Click();
    ASSERT_TRUE(RunToEnd());
  }
  // Waits for the verdict in the log first and then for the runners, so the device is at rest when
  // the test looks at it. The whole log is searched, so an earlier "Failed!" would end the first
  // wait at once; call this after a successful Pick.
  void Update() {
    window_.Button2Click();
    ASSERT_TRUE(ServeUntil([this] { return LogHas("All Done!") || LogHas("Failed!"); }));
    ASSERT_TRUE(RunToEnd());
  }
  // The user's home lies outside the device's root folder and outlives the test, so leftovers
  // there would decide the next test's result.
  void ClearDevice() {
    Run_Program({"rm", "-rf", Home() + "/gwupd", Home() + "/gwupd.tmp", Home() + "/gwupd_done",
                 sshd_.Root() + "/var/local/sarvo/reboot"});
  }

  std::string package_dir_;
  std::string package_;
  TSSHUpdateForm window_;
};

TEST_F(FirmwareUpdate, PutsThePackageInPlaceAndTouchesTheRebootFlag) {
  ClearDevice();
  package_ = MakePackage("fw.7z", {}, {"gwupd"});
  Pick();
  ASSERT_TRUE(window_.Button2Enabled);
  Update();
  EXPECT_TRUE(LogHas("All Done!"));
  // The recursive comparison also covers the dot file and the subfolder, and it fails on surplus
  // files on either side.
  EXPECT_EQ(Run_Program({"diff", "-r", package_dir_ + "/gwupd", Home() + "/gwupd"}).exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(Home() + "/gwupd.tmp"));
  EXPECT_TRUE(std::filesystem::exists(sshd_.Root() + "/var/local/sarvo/reboot"));
  ClearDevice();
}

// The name does double duty: it becomes the test's name, which may hold only letters, digits and
// underscores, and it selects the extra preparation in the test body.
struct RefusedCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<std::string> sources;
};

class RefusedPackage : public FirmwareUpdate, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedPackage, IsNeverUnpackedNorUploadable) {
  if (std::string(GetParam().name) == "link") {
    // The -snl switch of this case makes 7zz store the link itself and not the file it points to.
    std::filesystem::create_symlink("/etc/passwd", package_dir_ + "/gwupd/passwd");
  }
  if (std::string(GetParam().name) == "dot_dot") {
    // Lies beside the package folder, which is where "../outside.txt" leads from there.
    std::ofstream(settings_->Dir().path().string() + "/outside.txt") << "x";
  }
  if (std::string(GetParam().name) == "not_7zip") {
    package_ = settings_->Dir().path().string() + "/junk.7z";
    std::ofstream(package_) << "this is no archive";
  } else {
    package_ = MakePackage("bad.7z", GetParam().options, GetParam().sources);
  }
  Pick();
  EXPECT_TRUE(LogHas("Failed!"));
  EXPECT_FALSE(window_.Button2Enabled);
  // Neither the unpack folder nor the places that a ".." or an absolute name could reach may
  // exist, so the refusal has to come before unpacking.
  EXPECT_FALSE(std::filesystem::exists(link_->Upgrade->LocalFolder()));
  EXPECT_FALSE(std::filesystem::exists(link_->Upgrade->LocalBase + "../outside.txt"));
  EXPECT_FALSE(std::filesystem::exists(link_->Upgrade->LocalBase + "etc"));
}

INSTANTIATE_TEST_SUITE_P(
    Device, RefusedPackage,
    ::testing::Values(RefusedCase{"dot_dot", {}, {"gwupd", "../outside.txt"}},
                      RefusedCase{"absolute", {"-spf"}, {"{dir}/gwupd"}},
                      RefusedCase{"link", {"-snl"}, {"gwupd"}},
                      RefusedCase{"no_top_folder", {}, {"other"}},
                      RefusedCase{"not_7zip", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareUpdate, DamagedPackageAfterAGoodOneLeavesUpdateDisabled) {
  package_ = MakePackage("fw.7z", {}, {"gwupd"});
  Pick();
  // The button must be on at this point, or its being off after the second Pick would prove
  // nothing.
  ASSERT_TRUE(window_.Button2Enabled);
  // The same package cut in the middle of its data.
  const std::string bytes = ReadFile(package_);
  package_ = settings_->Dir().path().string() + "/cut.7z";
  std::string damaged = bytes;
  // Nothing is removed: every 97th byte from 64 on is changed, and XOR with a nonzero value surely
  // changes it. The start and the last 200 bytes stay as they were, because 7z keeps its signature
  // header in front and its file list at the end.
  for (size_t i = 64; i < damaged.size() - 200; i += 97) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
  std::ofstream(package_, std::ios::binary) << damaged;
  Pick();
  EXPECT_TRUE(LogHas("Failed!"));
  EXPECT_FALSE(window_.Button2Enabled);
  EXPECT_FALSE(std::filesystem::exists(link_->Upgrade->LocalFolder()));
}

TEST_F(FirmwareUpdate, CutUploadFailsWithoutMovingOrRebooting) {
  ClearDevice();
  package_ = MakePackage("fw.7z", {}, {"gwupd"});
  Pick();
  ASSERT_TRUE(window_.Button2Enabled);
  sshd_.Cut_Scp(100);
  Update();
  EXPECT_TRUE(LogHas("Failed!"));
  EXPECT_FALSE(LogHas("All Done!"));
  // The final folder name and the reboot flag belong to the steps after the upload, so their
  // absence shows that the chain stopped there.
  EXPECT_FALSE(std::filesystem::exists(Home() + "/gwupd"));
  EXPECT_FALSE(std::filesystem::exists(sshd_.Root() + "/var/local/sarvo/reboot"));
  sshd_.Link_Tool("scp");
  ClearDevice();
}

TEST_F(FirmwareUpdate, ResultsAreShownByNameAndNothingElseIsFetched) {
  ClearDevice();
  Run_Program({"mkdir", "-p", Home() + "/gwupd_done"});
  std::ofstream(Home() + "/gwupd_done/res.txt") << "update ok\nversion 4.3.0\n";
  std::ofstream(Home() + "/gwupd_done/extra.txt") << "not for us\n";
  // The files were written by the test's account; the device's user must own them to handle them
  // as on a device.
  Run_Program({"chown", "-R", DeviceUser, Home() + "/gwupd_done"});
  window_.Button3Click();
  ASSERT_TRUE(RunToEnd());
  using Style = TSSHUpdateForm::TLineStyle;
  std::vector<TSSHUpdateForm::TLogLine> shown;
  for (const auto& line : window_.RichEdit_Log) {
    // The first ": " ends the stamp, since the colons within the time have no blank after them:
    // "06:07:08: res.txt:" becomes "res.txt:".
    if (line.Style != Style::Plain) shown.push_back({line.Text.substr(line.Text.find(": ") + 2), line.Style});
  }
  const std::vector<TSSHUpdateForm::TLogLine> expected = {
      {"res.txt:", Style::Header}, {"update ok", Style::Result}, {"version 4.3.0", Style::Result}};
  EXPECT_EQ(shown, expected);
  EXPECT_FALSE(LogHas("Failed getting result!"));
  EXPECT_FALSE(std::filesystem::exists(link_->Upgrade->LocalResultFolder() + "/extra.txt"));
  ClearDevice();
}

TEST_F(FirmwareUpdate, DeviceWithoutResultsGivesFailedGettingResult) {
  ClearDevice();
  window_.Button3Click();
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(LogHas("Failed getting result!"));
}

}  // namespace
}  // namespace setup
