#pragma once
// The objects that talk to a Linux-based device over SSH. TMainLinuxComClass
// holds the connection values, the work folders and the tool paths and runs
// every remote step as a TDosThread in a slot of its own; its two virtual
// operations see the steps' output and end. TMainLinuxComFileRWClass adds
// the transfer of a file with pscp, the device-side MD5 check and the
// apply (move into place, touch a flag). TQBKLinuxConf and TXDevBinConf
// bind that to the device's setup.tar.xz and gwSetup.bin.
//
// GUI thread only; runners reach these objects through waiting GUI calls.
// Stopping a slot serves the stopped runner's calls, so its last lines and
// its exit event (-1) are handled before the stop returns.
//
// Every value that reaches a tool is checked first (console_tools.h); a
// refused value starts no child, and the step ends with the reason. The
// password goes to the tools in a mode 0600 file of the private RW folder,
// removed when the run ends.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui_invoker.h"
#include "platform/text_outcome.h"
#include "setup/device_link/console_tools.h"
#include "setup/device_link/process_runner.h"
#include "setup/model/parent_conf_data.h"

namespace setup {

class TSettings;

// Task ids of the link's processes; the transfer controller's step
// numbers use the same values.
enum TLinkTask : int {
  TaskTool = 0,
  TaskUpload = 1,
  TaskUploadMd5 = 2,
  TaskDownload = 3,
  TaskDownloadMd5 = 4,
  TaskMd5 = 5,
  TaskApply = 6,
  TaskCommand = 7,
  TaskLogPacking = 8,
  TaskDeviceInfo = 9,
  TaskKeepAlive = 10,
};

// The link's own lines.
inline constexpr int LinkOwnText = 0;

struct TPuttyParams {
  std::string Host;
  std::string User;
  std::string Password;
  std::string SessionName;
  // "user@host" sets both, a text without "@" the host only, anything
  // else nothing.
  void SetUserAtHost(std::string_view text);
};

// Sender and owner are the runner or the link object that produced the
// text; handlers compare them or pass them on.
using TLinkOutputEvent = std::function<void(const void* sender, std::string_view text, int kind, const void* owner)>;
using TLinkExitEvent = std::function<void(const void* sender, std::string_view text, int exit_code)>;

using TProcessSlot = std::unique_ptr<TDosThread>;
using TRunnerPrepare = std::function<platform::TextOutcome(std::vector<std::string>& argv)>;

class TMainLinuxComClass : public TParentConfData {
 public:
  // Settings null: AppSettings(). The RW folder is emptied.
  explicit TMainLinuxComClass(platform::Gui_Invoker& gui, TSettings* settings = nullptr);
  // Deletes the RW, Save and Open folders. Owners stop the slots first
  // (a derived destructor does).
  ~TMainLinuxComClass() override;

  TLinkExitEvent OnExit;
  TLinkOutputEvent OnOutput;

  // "g<process id>".
  const std::string& ProcessTag() const { return process_tag_; }
  const std::string& SaveFolder() const { return save_folder_; }
  const std::string& OpenFolder() const { return open_folder_; }
  const std::string& RWFolder() const { return rw_folder_; }

  // A shared set of values; null: the object's own.
  void UseParams(TPuttyParams* params) { params_ = params != nullptr ? params : &own_params_; }
  TPuttyParams& Params() { return *params_; }
  void SetPassword(std::string_view v) { params_->Password = v; }
  void SetUser(std::string_view v) { params_->User = v; }
  void SetSessionName(std::string_view v) { params_->SessionName = v; }
  void SetUserAtHost(std::string_view v) { params_->SetUserAtHost(v); }
  const std::string& GetPassword() const { return params_->Password; }
  const std::string& GetUser() const { return params_->User; }
  const std::string& GetHost() const { return params_->Host; }
  const std::string& GetSessionName() const { return params_->SessionName; }
  std::string GetUserAtHost() const { return GetUser() + "@" + GetHost(); }

  void SetSettings(TSettings* settings) { settings_ = settings; }
  TSettings* Settings() const { return settings_; }
  // The --root-path value; empty without settings.
  std::string GetRootPath() const;
  std::string RootedPath(std::string_view device_path) const { return GetRootPath() + std::string(device_path); }

  // "NAME=value" entries for every tool this object starts (PUTTYDIR of a
  // test's own).
  std::vector<std::string> ToolEnvironment;

  // Whether plink and pscp run in batch mode (a question ends them); none:
  // they ask. The transfer controller's links run so while nobody is
  // there to answer a host-key question.
  std::function<bool()> ToolsInBatchMode;

  // Refused, with why, when the connection values cannot go to a tool.
  platform::TextOutcome CheckConnection(bool with_root_path = true) const;

  // The plink command of `command` (with a terminal).
  TArgs PlinkCommand(const std::string& command) { return PlinkCommandArgs(PlinkPath(), Login(false), command); }
  // The values for the tools; a password file is made for each call that
  // carries a password.
  TToolLogin Login(bool with_session);
  std::string PlinkPath() const;
  std::string PscpPath() const;
  std::string PuttyPath() const;

  // Stops what runs in the slot, starts `args` there as task `task_id`
  // and gives its command line (as shown) in `echo`. With `ready` refused
  // nothing is started and the step ends with its message; `prepare` runs
  // on the runner's thread first (TDosThread::SetPrepare).
  void StartProcess(TProcessSlot& slot, TArgs args, TDosOutputEvent on_output, TDosExitEvent on_exit, int task_id,
                    int show_mode, std::string& echo, platform::TextOutcome ready = platform::TextOutcome::Accepted(),
                    TRunnerPrepare prepare = {});
  // The same with the object's own output and exit operations, the
  // connection values checked first.
  void StartLinkProcess(TProcessSlot& slot, TArgs args, TDosExitEvent on_exit, int task_id, std::string& echo);
  // 0, or -1 on any error. The slot is emptied first, so a stop that
  // comes back here while it waits finds nothing to stop; a runner
  // stopped from inside one of its own events is told to end and freed
  // once it has.
  int StopThread(TProcessSlot& slot);
  virtual void StopThreads() {}
  bool OwnsThread(const TDosThread* runner) const { return runner != nullptr && runner->Owner() == this; }

  void Log(std::string_view text) { LogEx(text, LinkOwnText, this); }
  void LogEx(std::string_view text, int kind, const void* owner);
  void LogRaw(std::string_view text);

  virtual void OnProcessOutput(const void* sender, std::string_view text, int kind, const void* owner);
  virtual void OnProcessExit(const void* sender, std::string_view text, int exit_code);

 protected:
  TDosOutputEvent OwnOutput();
  TDosExitEvent OwnExit();
  platform::Gui_Invoker& gui_;

 private:
  std::string NewPasswordFile();

  TSettings* settings_;
  TPuttyParams own_params_;
  TPuttyParams* params_ = &own_params_;
  std::string process_tag_;
  std::string save_folder_;
  std::string open_folder_;
  std::string rw_folder_;
  std::string pending_password_file_;  // made by Login, handed to the next start
  std::vector<TProcessSlot> retired_;  // stopped from inside their own events
  int password_files_ = 0;
};

class TMainLinuxComFileRWClass : public TMainLinuxComClass {
 public:
  explicit TMainLinuxComFileRWClass(platform::Gui_Invoker& gui, TSettings* settings = nullptr)
      : TMainLinuxComClass(gui, settings) {}
  ~TMainLinuxComFileRWClass() override { StopThreads(); }

  TProcessSlot ApplySlot;
  TProcessSlot Md5Slot;  // also the plain commands'
  TProcessSlot UploadSlot;
  TProcessSlot DownloadSlot;
  bool Md5Ok = false;
  bool VerifyMd5 = true;
  TDosExitEvent OnDownloaded;
  TDosExitEvent OnUploaded;

  void SetVerifyMd5(bool on) { VerifyMd5 = on; }
  void SetOnDownloaded(TDosExitEvent e) { OnDownloaded = std::move(e); }
  void SetOnUploaded(TDosExitEvent e) { OnUploaded = std::move(e); }
  void StopThreads() override;
  bool IsBusy() const { return RunningCount() > 0; }
  int RunningCount() const;
  // A runner of a slot has not yet relayed its end: its exit event, which
  // starts the next step, is still to come.
  bool StepUnderWay() const;

  // Lower-case hexadecimal MD5 of a local file; empty when it cannot be
  // read.
  static std::string LocalMd5(const std::string& file);
  // pscp writes "<local>.part"; CommitDownload renames it to `local`
  // after a passed check, DiscardDownload removes it otherwise, so a cut
  // or failed download never leaves a work file.
  void Download(const std::string& local, const std::string& remote, std::string& echo);
  void Upload(const std::string& local, const std::string& remote, std::string& echo);
  // Checks the device's file against the local one as task 5; the caller
  // re-labels it. A missing local file starts no check: the step fails.
  void VerifyRemoteMd5(const std::string& local, const std::string& remote, std::string& echo);
  void ApplyRemote(const std::string& new_path, std::string_view flag, std::string& echo);
  virtual void Apply(std::string& echo) { (void)echo; }

  static std::string PartFile(const std::string& local) { return local + ".part"; }
  bool CommitDownload(const std::string& local);
  void DiscardDownload(const std::string& local);

  // The local file of the transfer; empty for this class.
  virtual std::string LocalFileName() { return {}; }
  // The device file a download fetches; empty for this class.
  virtual std::string RemoteFileName() const { return {}; }

 protected:
  // The end of a download of RemoteFileName into LocalFileName: a clean
  // run is checked (as task 4) or, unchecked, kept; any other end leaves
  // no work file. Then OnExit.
  void Downloaded(TDosThread* sender, std::string_view text, int exit_code);
  void DownloadChecked(TDosThread* sender, std::string_view text, int exit_code);
};

// The device paths of one configuration form, under the root path.
struct TDeviceConfPaths {
  std::string DeviceFile;
  std::string UploadFile;
  std::string NewFile;
  std::string WorkName;  // the local work file's name in the RW folder
};

// One configuration file on the device: the archive (TQBKLinuxConf) or
// the binary image (TXDevBinConf).
class TDeviceConfLink : public TMainLinuxComFileRWClass {
 public:
  TDeviceConfLink(platform::Gui_Invoker& gui, TSettings* settings, TDeviceConfPaths paths);

  std::string DeviceFile() const { return RootedPath(paths_.DeviceFile); }
  std::string RemoteFileName() const override { return DeviceFile(); }
  std::string UploadFile() const { return RootedPath(paths_.UploadFile); }
  std::string NewFile() const { return RootedPath(paths_.NewFile); }

  // The work file of the format (in the RW folder, made when missing).
  // A format that names its own work file sets LocalFileOverride.
  std::string LocalFileName() override;
  std::string LocalFileOverride;

  void Read(std::string& echo);
  void Write(std::string& echo);
  void Apply(std::string& echo) override;

 protected:
  void Uploaded(TDosThread* sender, std::string_view text, int exit_code);

 private:
  TDeviceConfPaths paths_;
};

class TQBKLinuxConf final : public TDeviceConfLink {
 public:
  explicit TQBKLinuxConf(platform::Gui_Invoker& gui, TSettings* settings = nullptr);
};

class TXDevBinConf final : public TDeviceConfLink {
 public:
  explicit TXDevBinConf(platform::Gui_Invoker& gui, TSettings* settings = nullptr);
};

}  // namespace setup
