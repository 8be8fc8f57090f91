#pragma once
// The Linux dialogs' host as the tests see it: a configuration made as the
// program makes one (the real Linux configuration installed), every call a
// dialog makes recorded in order, and scripted answers to its questions.

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "setup/linux_config/linux_conf_link.h"
#include "setup/linux_dialogs/linux_dialog_host.h"
#include "setup/model/setup_data.h"

namespace setup::testing_dialogs {

class RecordingHost : public TLinuxDialogHost {
 public:
  explicit RecordingHost(const std::string& product_code = "QBK-C") : saved_(InstalledSetupDataParts()) {
    Install_Linux_Conf_Link();
    data_ = std::make_unique<TGWSetupData>();
    data_->OwnSettings().SetCode(product_code);
    data_->InitTemplates();
    data_->ResetConfiguration();
  }
  ~RecordingHost() override {
    data_.reset();
    InstallSetupDataParts(saved_);
  }

  TGWSetupData& CurrentSetupData() override { return *data_; }
  TLinuxConf& CurrentLinuxConf() override {
    auto* link = dynamic_cast<TLinuxConfRootLink*>(data_->LinuxConf());
    if (link == nullptr) throw std::runtime_error("no real Linux configuration");
    return link->Root();
  }
  void CommitConfEdits() override { calls.emplace_back("commit"); }
  void RefreshConfTree() override { calls.emplace_back("refresh"); }
  void MarkConfigurationChanged() override { calls.emplace_back("changed"); }
  void RepaintPortRow(int port_index) override { calls.push_back("repaint " + std::to_string(port_index)); }
  int Ask(std::string_view caption, std::string_view text, const std::vector<std::string>& buttons) override {
    calls.emplace_back("ask");
    questions.push_back(std::string(caption) + ": " + std::string(text));
    asked_buttons.push_back(buttons);
    if (answers.empty()) return 0;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::vector<std::string> calls;
  std::vector<std::string> questions;
  std::vector<std::vector<std::string>> asked_buttons;
  std::deque<int> answers;

 private:
  TSetupDataParts saved_;
  std::unique_ptr<TGWSetupData> data_;
};

}  // namespace setup::testing_dialogs
