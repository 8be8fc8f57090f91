// Whole transfers against a real SSH device: OpenSSH's sshd on loopback,
// putty-tools' plink and pscp, the device's own md5sum, mv and touch.
#include <gtest/gtest.h>
#include <signal.h>

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <tuple>

#include "link_fixture.h"
#include "setup/device_link/transfer_controller.h"

namespace setup {
namespace {

using testing_support::DevicePassword;
using testing_support::DeviceUser;
using testing_support::LoopbackSshd;

struct Report {
  int step;
  int state;
  std::string text;
  bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& r) {
  return out << "(" << r.step << "," << r.state << ",\"" << r.text << "\")";
}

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
  std::string answer = "y";
  std::vector<std::string> asked_new;
  std::vector<std::string> asked_changed;
};

std::string RandomBytes(size_t size) {
  std::mt19937 random(12345);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr const char* BinNew = "/usr/local/etc/sarvo/gwSetup.bin.new";
constexpr const char* TarNew = "/usr/local/etc/sarvo/setup.new.tar.xz";
constexpr const char* ResetFlag = "/var/local/sarvo/reset_1";

class DeviceTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!sshd_.Start(&why)) GTEST_SKIP() << "no loopback SSH device: " << why;
    settings_ = std::make_unique<LinkSettings>(sshd_.Root());
    link_ = std::make_unique<TPuttySSHComX>(gui_, settings_->get());
    link_->SetToolEnvironment(sshd_.Client_Environment());
    link_->SetUser(DeviceUser);
    link_->SetUserAtHost("127.0.0.1");
    link_->SetPassword(DevicePassword);
    link_->Questions = &questions_;
    link_->OnStep = [this](const void*, int step, int state, std::string_view text) {
      reports_.push_back({step, state, std::string(text)});
    };
    link_->OnOutput = [this](const void*, std::string_view text, int, const void*) { relayed_ += text; };
    link_->OnAskApply = [this](const void*, bool& proceed) {
      ++asked_apply_;
      proceed = apply_answer_;
    };
    link_->OnOpenFile = [this](const void*, const std::string& file, bool& ok) {
      opened_.push_back(ReadFile(file));
      ok = true;
    };
  }
  void TearDown() override {
    if (link_) {
      link_->CancelTransfer();
      link_.reset();
    }
  }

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
      bool all = true;
      for (TProcessSlot* s : Slots()) all = all && (!*s || (*s)->Returned());
      if (all && gui_.Run_Pending() == 0) return true;
    }
    return false;
  }
  bool Has(const Report& r) const { return std::find(reports_.begin(), reports_.end(), r) != reports_.end(); }
  bool Final() const { return Has({StepDone, StateFinal, ""}); }
  void WriteLocal(TDeviceConfLink& link, const std::string& bytes) {
    std::ofstream(link.LocalFileName(), std::ios::binary) << bytes;
  }

  LoopbackSshd sshd_;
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

struct FormCase {
  const char* name;
  bool archive;
};

class WriteForm : public DeviceTransfer, public ::testing::WithParamInterface<FormCase> {};

TEST_P(WriteForm, PutsTheFileInPlaceAndTouchesTheResetFlag) {
  ASSERT_TRUE(sshd_.Trust_Host_Key());
  const bool archive = GetParam().archive;
  link_->UseArchive = [archive] { return archive; };
  const std::string bytes = RandomBytes(300000);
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
  EXPECT_TRUE(sshd_.Read_Device_File(placed) == bytes) << "device file differs";
  EXPECT_FALSE(std::filesystem::exists(sshd_.Root() + placed + ".tmp"));
  EXPECT_TRUE(std::filesystem::exists(sshd_.Root() + ResetFlag));
  EXPECT_EQ(relayed_.find(DevicePassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Device, WriteForm, ::testing::Values(FormCase{"binary_image", false}, FormCase{"archive", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace setup
