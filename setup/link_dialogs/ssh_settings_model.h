#pragma once
// The "SSH Settings" window (TSCPSettingsForm2): the link's user, host and
// password, the setup version used for transfers, the stamped log of
// every device-link tool, and direct device commands (login test,
// reboot, resets, log fetch, remote terminal, PuTTY, password change).
//
// Device and tool texts go to the log as plain lines, and the password of
// the link never appears there. GUI thread only.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/user_prompts.h"

namespace setup {

class TGWSetupData;
class TPuttySSHComX;
class TFrame_ProgressInfo;

// What the window takes from the configurator window.
struct TSshSettingsHost {
  TPuttySSHComX* Link = nullptr;
  // The current configuration; null: no model-dependent parts.
  TGWSetupData* SetupData = nullptr;
  platform::User_Prompts* Prompts = nullptr;
  TFrame_ProgressInfo* Progress = nullptr;
  // TMainform_qb2.UpdateCaption and ShowProgressPanel.
  std::function<void()> UpdateCaption;
  std::function<void()> ShowProgressPanel;
};

class TSCPSettingsForm2 {
 public:
  static constexpr const char* Caption = "SSH Settings";
  static constexpr size_t MaxLogLines = 4096;
  static constexpr const char* DefaultUser = "kovrim";
  static constexpr const char* DefaultIp = "192.168.0.1";
  static constexpr const char* DefaultPassword = "Lapsund7";
  static constexpr int MinSetupVersion = 3;
  static constexpr const char* SessionsKey = "sessions";

  // Clock null: platform::Current_Clock().
  explicit TSCPSettingsForm2(const TSshSettingsHost& host, const platform::Clock* clock = nullptr);

  // --- fields ---
  std::string User = DefaultUser;
  std::string Ip = DefaultIp;
  std::string Password = DefaultPassword;
  std::string SetupVersionText = "3";
  bool SetupVersionVisible = false;
  bool GetLogsVisible = false;
  std::deque<std::string> Log;
  bool Visible = false;
  // The saved sessions: read, but (as always) not shown; the session name
  // passed on stays empty.
  std::vector<std::string> SessionNames;
  std::string SessionName;
  // The view redraws.
  std::function<void()> OnChanged;

  // Every line of the text, stamped; the oldest lines go past 4096.
  void AddLogText(std::string_view text);
  void SetSetupVersion(int version);
  int StoredSetupVersion() const { return stored_setup_version_; }
  // The number in "Setup version:", else the stored version.
  int SelectedSetupVersion() const;

  void FormShow();
  void FormClose() { Visible = false; }
  void LoadFields();
  void SetupVersionChanged(const std::string& text);
  void ApplyConnectionFields();
  // "Send <command>" in a box captioned with the command, OK or Cancel.
  bool ConfirmSend(const std::string& command);

  // True when the window closes.
  bool OkClick();
  void TestClick();
  void RebootClick();
  // code 1 "R1", 2 "R2", 3 "R3".
  void ResetClick(int code);
  void GetLogsClick();
  void OpenTerminalClick();
  void PuttyClick();
  void ChangePasswordClick();

  // PuTTY's saved sessions as the Linux tools keep them: the files of
  // $PUTTYDIR/sessions (the link's own PUTTYDIR first), else of
  // ~/.putty/sessions; "%20" in a file name is a blank.
  std::string SessionsFolder() const;
  void ReadSessionNames();
  std::string ReadSessionValue(const std::string& session, const std::string& name) const;
  // The hidden "L" button: "UserName" and "HostName" of the session.
  void LoadSession(const std::string& session);

 private:
  void UpdateGetLogsVisible();
  void Changed() {
    if (OnChanged) OnChanged();
  }

  TSshSettingsHost host_;
  const platform::Clock* clock_;
  int stored_setup_version_ = MinSetupVersion;
  std::optional<platform::TSystemTime> last_stamp_;
};

}  // namespace setup
