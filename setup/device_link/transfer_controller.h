#pragma once
// The transfer controller: the configurator window's one object that reads
// a configuration from a Linux-based device, writes one to it, reboots or
// resets it, tests the login and opens PuTTY. It owns the link objects
// (sharing its connection values), reads every line the tools print,
// answers or reports their prompts, turns lines and process ends into step
// reports for the step display, asks before a written configuration is
// applied, hands a received file to the window and re-reads a device as an
// archive when its binary image says so.
//
// GUI thread only. Lines are assembled per runner across pieces of output,
// so a line cut between two reads is still seen whole; an unfinished line
// is tested for the tools' prompts (which end without a line break) and is
// flushed at the runner's end. A step follows only a run that ended with 0
// and printed none of the tools' failure texts.
//
// Host-key questions go through THostKeyQuestions; without one (unattended
// runs) the answer is empty, which abandons the connection, and the step
// fails with "Host key not cached".

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "setup/device_link/linux_link.h"
#include "setup/device_link/model_timer.h"

namespace setup {

class TQBKLogs;
class TXDevUpgrade;
class TXDevQuery;

// Steps of the step display; 1 to 8 are the link's task ids.
enum TTransferStep : int {
  StepUpload = 1,
  StepUploadMd5 = 2,
  StepDownload = 3,
  StepDownloadMd5 = 4,
  StepApply = 6,
  StepCommand = 7,
  StepRemoteProgress = 8,
  StepDone = 11,
  StepOpen = 12,
  StepSave = 13,
  StepAskApply = 14,
};

enum TStepState : int {
  StatePending = 1,
  StateRunning = 2,
  StateDone = 3,
  StateFailed = 4,
  StateCrossedOut = 5,
  StateFinal = 6,
};

// The step display's key of a step ("UPLOAD", "MD5", ...); empty for a
// step without one.
std::string_view StepKey(int step);

// The two host-key questions as the user reads them.
std::string NewHostKeyText(std::string_view fingerprint);
std::string ChangedHostKeyText(std::string_view fingerprint);

// Asks the user about a host key: "y" trust and cache, "n" once only,
// empty abandon. A changed key's dialog has Cancel as its default and
// Escape button.
class THostKeyQuestions {
 public:
  virtual ~THostKeyQuestions() = default;
  virtual std::string ConfirmNewHostKey(const std::string& fingerprint) = 0;
  virtual std::string ConfirmChangedHostKey(const std::string& fingerprint) = 0;
};

// A program with windows of its own (PuTTY), started detached and polled.
class TExternalApp {
 public:
  TExternalApp() = default;
  virtual ~TExternalApp() { SafeKill(); }
  TExternalApp(const TExternalApp&) = delete;
  TExternalApp& operator=(const TExternalApp&) = delete;

  void SetOnFinished(std::function<void(TExternalApp*)> on_finished) { OnFinished = std::move(on_finished); }
  // Starts it; the poll timer runs whether or not it started.
  bool Start(const std::vector<std::string>& argv, int show_mode);
  bool IsRunning() { return process_.Is_Running(); }
  // When it has ended: the timer stops, DoFinished, OnFinished.
  void TimerTick();
  virtual void Kill();
  int SafeKill();

  std::function<void(TExternalApp*)> OnFinished;
  TModelTimer PollTimer;

 protected:
  virtual void DoFinished() {}

 private:
  platform::Child_Process process_;
};

class TPuttySSHCom : public TMainLinuxComFileRWClass {
 public:
  explicit TPuttySSHCom(platform::Gui_Invoker& gui, TSettings* settings = nullptr);
  ~TPuttySSHCom() override;

  TExternalApp PuttyWindow;
  TProcessSlot TerminalSlot;
  TProcessSlot PasswordSlot;
  std::unique_ptr<TQBKLogs> Logs;
  std::unique_ptr<TQBKLinuxConf> TarXzLink;
  std::unique_ptr<TXDevBinConf> BinLink;
  std::unique_ptr<TXDevUpgrade> Upgrade;
  std::unique_ptr<TXDevQuery> Query;

  // The password, user and user-and-host of --ssh-pw, --ssh-user, --ssh-ip.
  void LoadConnectionDefaults();
  void HookHelperEvents();
  void ClearEvents();
  virtual void CancelTransfer();
  void StopThreads() override;

  void Reboot(std::string& echo);
  // 1 "reset_1", 2 "reset_2", 3 "clear_setup", any other "reset_1".
  void SendReset(int kind, std::string& echo);
  void TestLogin(std::string& echo);
  void OpenTerminal();
  // The device's passwd in a terminal window of its own, through plink
  // with a pseudo-terminal; the password reaches plink in its file only.
  void ChangePassword();
  bool OpenPuttyWindow();

  // The links' environment for the tools follows the controller's.
  void SetToolEnvironment(std::vector<std::string> environment);
  // The log, archive, image and upgrade links, whose events the
  // controller hooks.
  std::array<TMainLinuxComClass*, 4> HelperLinks();

 protected:
  void Bound() override;
  // The configuration links and the log link, for the step logic.
  bool OwnedByConfLink(const TDosThread* runner) const;
  TDeviceConfLink* ConfLinkOf(const TDosThread* runner) const;
  TMainLinuxComFileRWClass* StepLinkOf(const TDosThread* runner) const;
};

class TPuttySSHComX : public TPuttySSHCom {
 public:
  explicit TPuttySSHComX(platform::Gui_Invoker& gui, TSettings* settings = nullptr);
  ~TPuttySSHComX() override;

  std::function<void(const void* sender, int step, int state, std::string_view text)> OnStep;
  TModelTimer ReloadTimer;
  int CurrentStep = 0;
  std::function<void(const void* sender, int direction)> OnTransferStart;
  std::function<void(const void* sender, const std::string& file_name, bool& ok)> OnOpenFile;
  std::function<void(const void* sender, bool& proceed)> OnAskApply;
  bool AutoApply = false;
  std::string HostKeyFingerprint;
  THostKeyQuestions* Questions = nullptr;
  // The active product's setup-version-4 flag: the archive is read and
  // written instead of the binary image.
  std::function<bool()> UseArchive;
  // Whether a received binary image asks for the archive instead; by
  // default the bound configuration's setup version and the version read
  // from the image, both above 3.
  std::function<bool()> ImageAsksForArchive;

  void CancelTransfer() override;
  // A read or write of the configuration is under way: a step of the
  // archive or image link (or of the controller's own slots) has not
  // ended, or the re-read as the archive waits for its timer.
  bool TransferRunning() const;
  void ReadConfiguration();
  void WriteConfiguration();
  void ReadTarXz();
  void ReadBin();
  void WriteTarXz();
  void WriteBin();
  // Starts the log fetch; neither cancels nor fires OnTransferStart.
  void ReadLogs();
  void ReportStep(int step, int state, std::string_view text = {});
  void ReportState(int state, std::string_view text = {});
  bool OpenReceivedFile(const std::string& file_name);
  void ReloadTimerTick();

  void OnProcessOutput(const void* sender, std::string_view text, int kind, const void* owner) override;
  void OnProcessExit(const void* sender, std::string_view text, int exit_code) override;

  // Longest line kept before it is cut.
  static constexpr size_t MaxLineLength = 64 * 1024;

 private:
  // What the controller knows of one running tool's output.
  struct TRunnerLines {
    TOutputLines lines{MaxLineLength};
    bool fingerprint_next = false;
    bool md5_error = false;
    std::string fatal_line;
    std::string refused;  // the step's failure text after a refused host key
    std::string prompt_failure;  // the tool asked for a login we could not give
    bool key_changed = false;    // the tool warned of a changed host key
    bool packing_timed_out = false;  // the log poll gave up waiting
  };

  void ProcessLine(TDosThread* runner, std::string_view line);
  bool AnswerPromptLine(TDosThread* runner, std::string_view line);
  void AnswerHostKey(TDosThread* runner, bool changed);
  void ParseProgressLine(TDosThread* runner, std::string_view line);
  void FlushLines(TDosThread* runner);
  bool AskApply(TDosThread* runner);
  bool OpenDownloaded(TDosThread* runner);
  // A clean download: the log archive waits to be saved, a configuration
  // is opened.
  void ReceivedDownload(TDosThread* runner, bool logs);
  void SetMd5Ok(bool ok);

  std::map<const TDosThread*, TRunnerLines> lines_;
};

}  // namespace setup
