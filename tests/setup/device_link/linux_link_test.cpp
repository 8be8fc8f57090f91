// The link base: connection values, device paths under the root path, and
// slots stopped from anywhere, even from inside their own runner's events.
#include "setup/device_link/linux_link.h"
#include "setup/device_link/transfer_controller.h"
#include "setup/model/setup_data_parts.h"

#include <gtest/gtest.h>

#include "link_fixture.h"

namespace setup {
namespace {

// Text with one "@" sets both values, even an empty user. Without "@" it is taken as the host and
// the user stays; with two it is ignored and both old values remain.
TEST(PuttyParams, UserAtHostSplitsOnlyOneAt) {
  struct Case {
    const char* text;
    const char* user;
    const char* host;
  };
  const std::vector<Case> cases = {
      {"root@10.0.0.1", "root", "10.0.0.1"},
      {"gw.example.net", "old", "gw.example.net"},
      {"a@b@c", "old", "oldhost"},
      {"@h", "", "h"},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so that no case sees the values of the one before.
    TPuttyParams params{"oldhost", "old", "", ""};
    params.SetUserAtHost(c.text);
    EXPECT_EQ(params.User, c.user) << c.text;
    EXPECT_EQ(params.Host, c.host) << c.text;
  }
}

class LinkBase : public ::testing::Test {
 protected:
  platform::Queued_Gui_Invoker gui_;
};

TEST_F(LinkBase, DevicePathsLieUnderTheRootPath) {
  LinkSettings settings("/tmp/r");
  TXDevBinConf bin(gui_, settings.get());
  TQBKLinuxConf archive(gui_, settings.get());
  EXPECT_EQ(bin.DeviceFile(), "/tmp/r/usr/local/etc/sarvo/gwSetup.bin");
  EXPECT_EQ(bin.UploadFile(), "/tmp/r/usr/local/etc/sarvo/gwSetup.bin.new.tmp");
  EXPECT_EQ(bin.NewFile(), "/tmp/r/usr/local/etc/sarvo/gwSetup.bin.new");
  EXPECT_EQ(archive.DeviceFile(), "/tmp/r/usr/local/etc/sarvo/setup.tar.xz");
  EXPECT_EQ(archive.UploadFile(), "/tmp/r/usr/local/etc/sarvo/setup.new.tar.xz.tmp");
  EXPECT_EQ(archive.NewFile(), "/tmp/r/usr/local/etc/sarvo/setup.new.tar.xz");
  // The process number in the tag gives each running program a work folder of its own.
  EXPECT_EQ(bin.ProcessTag(), "g" + std::to_string(::getpid()));
  // The tail compared is the tag plus 5 characters: the four of "/RW/" and the closing slash.
  EXPECT_EQ(bin.RWFolder().substr(bin.RWFolder().size() - bin.ProcessTag().size() - 5),
            "/RW/" + bin.ProcessTag() + "/");
  EXPECT_TRUE(std::filesystem::is_directory(bin.RWFolder()));
  // Group and others must have no rights at all on the work folder.
  const auto perms = std::filesystem::status(bin.RWFolder()).permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

// The link sends and receives the very files the formats write and read.
TEST_F(LinkBase, WorkFilesAreTheFormatsWorkFiles) {
  LinkSettings settings("/tmp/r");
  TXDevBinConf bin(gui_, settings.get());
  TQBKLinuxConf archive(gui_, settings.get());
  const TBINFileFormat bin_format;
  const TTarXzFileFormat archive_format;
  // Only the last part of each path is compared, so the folders may differ.
  const auto name = [](const std::string& path) { return std::filesystem::path(path).filename().string(); };
  EXPECT_EQ(bin.LocalFileName(), bin.RWFolder() + "gwSetup.bin");
  EXPECT_EQ(archive.LocalFileName(), archive.RWFolder() + "setup.tar.xz");
  EXPECT_EQ(name(bin.LocalFileName()), name(bin_format.WorkFileName));
  EXPECT_EQ(name(archive.LocalFileName()), name(archive_format.WorkFileName));
}

TEST_F(LinkBase, SharedParametersFollowTheOwner) {
  LinkSettings settings("");
  TMainLinuxComFileRWClass owner(gui_, settings.get());
  TMainLinuxComFileRWClass helper(gui_, settings.get());
  // The helper follows the owner's values instead of copying them: the user and host set
  // afterwards are seen through it. The owner must therefore outlive the helper, as the order of
  // declaration ensures here. A null pointer returns the helper to its own, still empty values,
  // which read as "@".
  helper.UseParams(&owner.Params());
  owner.SetUserAtHost("kovrim@192.168.0.111");
  EXPECT_EQ(helper.GetUserAtHost(), "kovrim@192.168.0.111");
  helper.UseParams(nullptr);
  EXPECT_EQ(helper.GetUserAtHost(), "@");
}

// The first end sets exits to 1, stops its own slot from inside the event and starts a second
// program there. That one exits with 3 and adds its code, so exits becomes 4 only if both ends
// arrive exactly once.
TEST_F(LinkBase, SlotStoppedFromItsOwnExitEventDoesNotWaitForItself) {
  LinkSettings settings("");
  TMainLinuxComFileRWClass link(gui_, settings.get());
  int exits = 0;
  std::string echo;
  link.StartProcess(
      link.Md5Slot, {"sh", "-c", "echo x"}, {},
      [&](TDosThread*, std::string_view, int) {
        ++exits;
        // As a new transfer started from a step's end would.
        link.StopThread(link.Md5Slot);
        std::string again;
        if (exits == 1) {
          link.StartProcess(link.Md5Slot, {"sh", "-c", "exit 3"}, {},
                            [&](TDosThread*, std::string_view, int code) { exits += code; }, TaskCommand, 0, again);
        }
      },
      TaskCommand, 0, echo);
  // The time limit turns a lost event into a failed comparison instead of an endless loop.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (exits < 4 && std::chrono::steady_clock::now() < until) gui_.Run_Pending_For(std::chrono::milliseconds(10));
  EXPECT_EQ(exits, 4);
  EXPECT_EQ(link.StopThread(link.Md5Slot), 0);
}

TEST_F(LinkBase, StopOfARunningSlotDeliversItsEndFirst) {
  LinkSettings settings("");
  TMainLinuxComFileRWClass link(gui_, settings.get());
  std::vector<std::string> lines;
  link.OnOutput = [&](const void*, std::string_view text, int, const void*) { lines.emplace_back(text); };
  int exit_code = 0;
  std::string echo;
  // The output handler passes the lines on to OnProcessOutput, so that they reach OnOutput and can
  // be checked for their order.
  link.StartProcess(
      link.UploadSlot, {"sleep", "100"},
      [&](TDosThread* s, std::string_view t, int k, const void* o) { link.OnProcessOutput(s, t, k, o); },
      [&](TDosThread*, std::string_view, int code) { exit_code = code; }, TaskUpload, 0, echo);
  while (link.RunningCount() == 0) gui_.Run_Pending_For(std::chrono::milliseconds(10));
  EXPECT_TRUE(link.IsBusy());
  EXPECT_EQ(link.StopThread(link.UploadSlot), 0);
  // The queue is not served between the stop and this check, so StopThread itself must have
  // delivered the end. A stopped program reports -1, and its slot is empty afterwards.
  EXPECT_EQ(exit_code, -1);
  EXPECT_EQ(link.UploadSlot, nullptr);
  const auto stop = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Stop thread ", 0) == 0; });
  const auto terminated = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(" terminated\r\n") != std::string::npos;
  });
  ASSERT_NE(stop, lines.end());
  ASSERT_NE(terminated, lines.end());
  EXPECT_LT(stop, terminated);
  // `lines` is declared after the link and destroyed before it, so the handler that refers to it
  // must be gone by then.
  link.OnOutput = nullptr;
}

// The end is noticed by polling: a tick during the 0.3 seconds of sleep reports nothing, and even
// after the program has ended finished stays 0 until the next tick, which also switches the timer
// off. The interval is given in seconds, so 1 becomes 1000 ms.
TEST(ExternalApp, TellsWhenItsProgramHasEnded) {
  TExternalApp app;
  int finished = 0;
  app.SetOnFinished([&](TExternalApp*) { ++finished; });
  ASSERT_TRUE(app.Start({"sleep", "0.3"}, 1));
  EXPECT_TRUE(app.PollTimer.Enabled);
  EXPECT_EQ(app.PollTimer.IntervalMs, 1000);
  app.TimerTick();
  EXPECT_EQ(finished, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (app.IsRunning() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  app.TimerTick();
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(app.PollTimer.Enabled);
  // A program that cannot start still runs the timer, and ends at its tick.
  TExternalApp missing;
  EXPECT_FALSE(missing.Start({"/nonexistent/putty"}, 1));
  EXPECT_TRUE(missing.PollTimer.Enabled);
  // There is no process to stop after the failed start, and SafeKill answers that with 0.
  EXPECT_EQ(missing.SafeKill(), 0);
}

}  // namespace
}  // namespace setup
