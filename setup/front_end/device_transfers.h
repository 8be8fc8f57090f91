#pragma once
// Reading a gateway's configuration and writing one into it, from the
// configurator window: over a serial line through the concentrator's
// controller mailbox (the "COM" path, polled every 500 ms), or over SSH
// through the transfer controller SSHLink, whose steps the progress panel
// shows. Also the device information and error information reads of the
// page "Status", the values of that page, the "Send Reset" dialog and the
// unattended --read-ssh / --write-ssh run.
//
// A write that goes wrong puts a gateway out of service, so:
//  - only one mailbox request runs at a time: a new one first cancels the
//    running one and stops its timer, so that no timer applies another
//    request's answer;
//  - a received image is checked whole before the configuration is reset;
//    a damaged one keeps the configuration and "read.bin" for inspection;
//  - edits made while a read ran are not overwritten unasked;
//  - an SSH write starts only once its work file was written;
//  - a controller number that is no whole number in 1..32767 posts
//    nothing (a 16-bit wrap would address another device);
//  - events of a cancelled or finished SSH transfer change nothing.
//
// GUI thread only. The channel's thread is reached only through the
// installed TControllerMailbox.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "setup/front_end/controller_mailbox_link.h"

namespace setup {

class TConfiguratorProgram;
class TGWSetupData;

// The prompt of every COM request.
inline constexpr const char* ControllerPromptCaption = "Controller number";
inline constexpr const char* ControllerPromptText =
    "Enter the Controller number from which the configuration should be read.";

enum class TTransferTimer : uint8_t { Completion, DeviceInfo, ErrorInfo, SSHTestRW };

// The values of the page "Status", in the page's order.
struct TStatusPage {
  struct TLine {
    std::string Caption;
    std::string Value;
    bool Red = false;
  };
  std::vector<TLine> Lines;
  std::string TotalAmount;
  std::string Transferred;
  std::string Speed;
  std::string CalculatedCrc;
  std::string IndicatedCrc;
  // The value of a caption; empty when there is none.
  std::string Value(std::string_view caption) const;
  bool IsRed(std::string_view caption) const;
};

// What the transfers ask of the window besides the program's view.
class TTransfersView {
 public:
  virtual ~TTransfersView() = default;
  // 0 stops the timer.
  virtual void Set_Transfer_Timer(TTransferTimer /*timer*/, int /*interval_ms*/) {}
  // The four tables (ports, devices, objects, formulas).
  virtual void Set_Grids_Enabled(bool /*enabled*/) {}
  // The menu item "Cancel Active Transfer".
  virtual void Set_Cancel_Enabled(bool /*enabled*/) {}
  virtual void Show_Status_Page(const TStatusPage& /*page*/) {}
  // `MemoErrorInformation`, plain text.
  virtual void Show_Error_Memo(const std::string& /*text*/) {}
  virtual void Set_Transfer_Progress(int /*maximum*/, int /*position*/) {}
  // The prompt "Controller number" with its text, editing `number`; false
  // when cancelled.
  virtual bool Ask_Controller_Number(std::string& /*number*/) { return false; }
  // The SSH settings dialog and the firmware update dialog, not blocking.
  virtual void Show_SSH_Settings() {}
  virtual void Show_Updater() {}
  // The SSH settings dialog's log (made on first use).
  virtual void Append_SSH_Log(std::string_view /*text*/) {}
};

// The binary image of a configuration and the work files of the SSH
// write. An entry left empty is the configuration's own binary image and
// archive formats (SetupImageCodec); tests give their own.
struct TImageCodec {
  std::function<bool(TGWSetupData& setup, int setup_version, std::vector<uint16_t>& words)> Build;
  // Loads an image already checked whole into the reset configuration.
  std::function<bool(TGWSetupData& setup, std::span<const uint16_t> words)> Load;
  // Writes the work file of the archive form (tar_xz) or of the binary
  // form; `file` names it, also on failure.
  std::function<bool(TGWSetupData& setup, bool tar_xz, std::string& file)> SaveWorkFile;
};

// The configuration's binary image and archive formats: the image built
// with the device information words, the work files of the SSH write.
TImageCodec SetupImageCodec();

// The dialog "Send Reset" (TresetForm).
struct TresetFormModel {
  static constexpr std::array<const char*, 3> Codes = {"1 - Reset", "2 - Reset + Clear Buffers",
                                                       "3 - Reset + Clear Setup"};
  int CodeIndex = 0;
  std::string Controller = "1";
  // Every show: the first code; the controller text stays.
  void FormShow() { CodeIndex = 0; }
  // The controller box takes digits and Backspace only.
  static bool AcceptsKey(char key) { return (key >= '0' && key <= '9') || key == '\b'; }
  // A typed text: 256 and above become "255".
  void ControllerChanged(std::string text);
  // OK resets nothing while the box is empty.
  bool OkEnabled() const { return !Controller.empty(); }
};

class TDeviceTransfers {
 public:
  TDeviceTransfers(TConfiguratorProgram& program, TTransfersView& view, TImageCodec codec = {});
  ~TDeviceTransfers();
  TDeviceTransfers(const TDeviceTransfers&) = delete;
  TDeviceTransfers& operator=(const TDeviceTransfers&) = delete;

  // ------------------------------------------------ COM path
  void ComRead();
  void ComWrite();
  // The completion timer `CheckFroTransferCompletion` (500 ms).
  void CheckFroTransferCompletion();
  void CancelActiveTransfer();
  // `ButtonUpdateQB2Info` and its timer.
  void ButtonUpdateQB2Info();
  void TimerGenSetupCompleted();
  // `ButtonErrorInfoUpdate` and its timer.
  void ButtonErrorInfoUpdate();
  void TimerErrorInfoCompleted();
  // Checks the received words and loads them; false (configuration kept)
  // when the image is damaged or the load failed.
  bool ApplyReceivedImage(std::span<const uint16_t> data, int32_t count);
  void RefreshStatusPage();
  // The setup version 1..3 the program writes for the device's range; -1
  // when none fits.
  static int ChooseSetupVersion(int min_setup_ver, int max_setup_ver);
  // The controller number as a mailbox key; nullopt for anything but a
  // whole number in 1..32767.
  static std::optional<int16_t> ControllerKey(std::string_view text);
  // Yes saves, No forgets; false when cancelled or still modified.
  bool AskSaveBeforeRead();

  // The dialog "Send Reset" was closed with OK.
  bool SendReset(const TresetFormModel& form);

  // ------------------------------------------------ SSH path
  // Sets SSHLink's events; UnhookSSHLink clears them.
  void HookSSHLink();
  void UnhookSSHLink();
  void SSHRead();
  void SSHWrite();
  // `commit`: the tool button commits open cell edits first, the menu not.
  void SSHCancel(bool commit);
  void SSHSettings(bool commit);
  void SSHUpdater();
  void SelectProductOfDevice();
  // The progress frame's Cancel.
  void ProgressCancel();
  // The SSH settings window's "Get Logs" started: its steps reach the
  // progress frame as a read's do, and its "SAVE" step offers the
  // received log archive for saving.
  void BeginLogsTransfer();
  // The window closes or another product is chosen: the transfer ends and
  // its late events change nothing.
  void AbandonTransfers();
  bool SSHTransferActive() const { return ssh_active_; }

  void OnLinkOutput(std::string_view text);
  void OnTransferStep(int step, std::string_view text, int state);
  void OnOpenReceivedFile(const std::string& name, bool& ok);
  void OnTransferStart(bool is_write);
  void OnAskApply(bool& proceed);
  // The step key of a transfer step code; empty for codes not shown.
  static std::string_view StepName(int step);

  // ------------------------------------------------ unattended mode
  // The window's first show: with --read-ssh or --write-ssh the timer runs
  // until the program ends: once the device answers, the read, then the
  // write, each after the one before has ended; then the program ends
  // with its exit status. Past [Options] UnattendedTimeout (seconds from
  // the show) the transfer is cancelled and the program ends as timed out.
  // A device query that cannot log in (wrong or missing password, a host
  // key that is not cached or has changed) ends the run at once as
  // failed: nothing will let it log in before the limit.
  void FormShow();
  void SSHTestRWTimer();
  static constexpr int UnattendedDone = 0;
  static constexpr int UnattendedFailed = 1;
  static constexpr int UnattendedTimedOut = 2;
  // The status the unattended run ended with; nullopt while none ended.
  // The program that ends before its run did ends as UnattendedFailed,
  // whatever ended it (the concentrator's shutdown, a signal).
  std::optional<int> UnattendedStatus() const { return unattended_status_; }
  // "Unattended transfer ..., exit status N" of the run's end; empty
  // while none ended.
  const std::string& UnattendedOutcome() const { return unattended_outcome_; }

  // ------------------------------------------------ fields
  std::string& ControllerNumber;
  bool ComIsRead = false;
  bool InfoFresh = false;
  bool WritePending = false;
  bool ErrorInfoPending = false;
  int32_t InfoCountdown = 60;
  int32_t ErrorInfoCountdown = 60;
  int32_t LastTransferred = 0;
  std::array<int32_t, 10> RateHistory{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  std::vector<uint16_t> WriteImage;
  // The options dialog's "Reset GW after every Write procedure
  // (recommended)"; the options editor installs its check box here.
  std::function<bool()> ResetAfterWriteChecked = [] { return true; };
  bool CompletionTimerOn = false;
  bool InfoTimerOn = false;
  bool ErrorInfoTimerOn = false;
  bool SSHTestTimerOn = false;
  bool CancelEnabled = false;
  int ProgressMax = 100;
  int ProgressPos = 0;
  std::string Speed;
  std::string CalculatedCrc;
  std::string IndicatedCrc;
  std::string ErrorMemo;
  TStatusPage StatusPage;
  // The reset code the last finished write queued; 0 for none.
  int LastResetCode = 0;
  bool ReadSshPending = false;
  bool WriteSshPending = false;

 private:
  void ComTransferStarted(bool read);
  void ComTransferEnded();
  // Stops whatever mailbox request runs, as "Cancel Active Transfer" does.
  void StopRunningRequest();
  std::optional<int16_t> Key();
  TMailboxReport PollState();
  void StartInfoRead(bool ask_number);
  void ShowUnknownState(int state);
  void TransferRate(int32_t transferred, int32_t total);
  void SetTimer(TTransferTimer timer, bool on);
  void ApplyDeviceInfo(const std::vector<uint16_t>& record, bool answered);
  // After a read: asks again when the configuration changed meanwhile;
  // false when the received one must not be applied.
  bool MayApplyRead();
  void PrepareSteps(bool write);

  TConfiguratorProgram& program_;
  TTransfersView& view_;
  TImageCodec codec_;
  // The change count when the running read began.
  int32_t read_start_changes_ = 0;
  bool ssh_active_ = false;
  bool shown_once_ = false;
  // The unattended run: since when, how many transfers it started, how
  // many of them reached their end.
  void EndUnattended(int status, const std::string& outcome);
  bool unattended_ = false;
  std::chrono::steady_clock::time_point unattended_start_;
  int unattended_started_ = 0;
  int unattended_done_ = 0;
  bool refusal_tick_ = false;  // the timer was armed to run at once
  std::optional<int> unattended_status_;
  std::string unattended_outcome_;
};

}  // namespace setup
