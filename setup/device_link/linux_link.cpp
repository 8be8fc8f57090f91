/*
 * Runs the PuTTY command-line tools against a device and reports their output and ends through
 * events. Login writes the password into a private file and builds the login options; StartProcess
 * then hands that file to a new runner, places the runner in its slot and starts it. A slot holds
 * one runner, so starting a step stops the one before it. On top of this come downloads that go
 * through a part file, uploads, MD5 checks and the apply command, and finally two configuration
 * links that differ in their paths. The end of one transfer may start its MD5 check, which then
 * raises an end event of its own.
 */
#include "setup/device_link/linux_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/file_io.h"
#include "setup/model/app_settings.h"
#include "setup/model/setup_data_parts.h"
#include "setup/model/setup_log.h"
#include "setup/model/setup_utils.h"

namespace setup {

namespace {

constexpr std::string_view LinkLogCategory = "SSH";

// The texts after which a tool's run failed whatever its exit code.
std::vector<std::string> ToolFailureMarkers() {
  return {std::string(TextFatalError), std::string(TextUserAbortedHostKey)};
}

// An empty folder stays empty; with a slash added it would turn into the root folder.
std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

// "admin@gate" sets both fields, while plain "gate" sets the host and keeps the user. A text with
// two "@" is ambiguous and changes nothing.
void TPuttyParams::SetUserAtHost(std::string_view text) {
  const size_t at = text.find('@');
  if (at == std::string_view::npos) {
    Host = text;
  } else if (text.find('@', at + 1) == std::string_view::npos) {
    User = text.substr(0, at);
    Host = text.substr(at + 1);
  }
}

TMainLinuxComClass::TMainLinuxComClass(platform::Gui_Invoker& gui, TSettings* settings)
    : gui_(gui), settings_(settings != nullptr ? settings : &AppSettings()) {
  // The process number keeps the work folders of two running programs apart.
  process_tag_ = "g" + std::to_string(::getpid());
  const std::string work = WithSlash(GetWorkFolder(*settings_));
  save_folder_ = work + "Save/" + process_tag_ + "/";
  open_folder_ = work + "Open/" + process_tag_ + "/";
  rw_folder_ = work + "RW/" + process_tag_ + "/";
  // Process numbers come round again, so a program that ended without cleaning up may have left
  // files under this name.
  DeleteDirectoryTree(rw_folder_, true);
  std::string error;
  // The RW folder holds the password files: nobody else may read it.
  if (!EnsurePrivateDirectory(rw_folder_, &error)) {
    SetupLog().AddError(LinkLogCategory, "RW folder " + rw_folder_ + ": " + error);
  }
}

TMainLinuxComClass::~TMainLinuxComClass() {
  // Retired runners were killed but not waited for. They are served to their end here, before the
  // folders they may still use are deleted.
  for (TProcessSlot& runner : retired_) runner->ServeUntilDone();
  DeleteDirectoryTree(rw_folder_, true);
  DeleteDirectoryTree(save_folder_, true);
  DeleteDirectoryTree(open_folder_, true);
}

std::string TMainLinuxComClass::GetRootPath() const {
  return settings_ != nullptr ? settings_->CommandLine.RootPath : std::string();
}

std::string TMainLinuxComClass::PlinkPath() const { return settings_->PlinkPath; }
std::string TMainLinuxComClass::PscpPath() const { return settings_->PscpPath; }
std::string TMainLinuxComClass::PuttyPath() const { return settings_->PuttyPath; }

// Stops at the first refusal, so the message names one cause. The root path is checked on request
// only.
platform::TextOutcome TMainLinuxComClass::CheckConnection(bool with_root_path) const {
  platform::TextOutcome checked = CheckHost(GetHost());
  if (checked) checked = CheckUser(GetUser());
  if (checked) checked = CheckSessionName(GetSessionName());
  if (checked && with_root_path) checked = CheckRootPath(GetRootPath());
  return checked;
}

std::string TMainLinuxComClass::NewPasswordFile() {
  // Made again on each call, as the folder may have been removed since the constructor ran.
  EnsurePrivateDirectory(rw_folder_);
  // The counter gives each login a file of its own (pw1, pw2), so a new login does not overwrite
  // the file a running tool was given.
  const std::string file = rw_folder_ + "pw" + std::to_string(++password_files_);
  // Mode 0600 from the moment the file exists, in a folder only we enter.
  std::string error;
  if (!platform::Write_File_Atomically(file, GetPassword(), &error, 0600)) {
    SetupLog().AddError(LinkLogCategory, "Password file " + file + ": " + error);
    // The caller gets an empty name when the file could not be written; the cause is in the log
    // only.
    return {};
  }
  return file;
}

// Leaves the password file pending in this object until the next StartProcess hands it to its
// runner. Build the arguments of one tool and start it before calling this for another: a second
// call deletes a file that is still pending.
TToolLogin TMainLinuxComClass::Login(bool with_session) {
  TToolLogin login{GetUser(), GetHost(), {}, with_session ? SessionOption(GetSessionName()) : TArgs{},
                   ToolsInBatchMode && ToolsInBatchMode()};
  if (!PasswordOption(GetPassword(), "-").empty()) {
    if (!pending_password_file_.empty()) ::unlink(pending_password_file_.c_str());
    pending_password_file_ = NewPasswordFile();
    login.Password = PasswordOption(GetPassword(), pending_password_file_);
  }
  return login;
}

// Common start of all tools. The arguments are complete on entry except for what `prepare` fills
// in on the runner's thread. `ready` carries the result of the caller's checks: a refusal does not
// return early but travels with the runner.
void TMainLinuxComClass::StartProcess(TProcessSlot& slot, TArgs args, TDosOutputEvent on_output,
                                      TDosExitEvent on_exit, int task_id, int show_mode, std::string& echo,
                                      platform::TextOutcome ready, TRunnerPrepare prepare) {
  // Comes first, so that the old runner in this slot has been stopped or retired before its
  // successor is set up.
  StopThread(slot);
  auto runner = std::make_unique<TDosThread>(gui_);
  runner->SetOwner(this);
  runner->SetOnExit(std::move(on_exit));
  runner->SetCommandLine(std::move(args));
  runner->SetTaskId(task_id);
  runner->SetOnOutput(std::move(on_output));
  runner->SetShowWindow(show_mode);
  runner->SetEnvironment(ToolEnvironment);
  runner->SetFailureMarkers(ToolFailureMarkers());
  // The steps of a transfer (upload to plain command) hear from their tool
  // now and then; the log poll waits silently by design, and the query and
  // the windows' tools end in their own ways.
  if (task_id >= TaskUpload && task_id <= TaskCommand && settings_ != nullptr && settings_->Options.StepTimeout > 0)
    runner->SetIdleTimeout(std::chrono::seconds(settings_->Options.StepTimeout));
  // The runner owns the file from here on. Clearing the name keeps the next Login from deleting it
  // under the running tool.
  if (!pending_password_file_.empty()) {
    runner->SetRemoveAtEnd(pending_password_file_);
    pending_password_file_.clear();
  }
  if (!ready) {
    // Logged before the message is moved into the runner.
    SetupLog().AddError(LinkLogCategory, ready.Message);
    runner->SetRefusal(std::move(ready.Message));
  }
  if (prepare) runner->SetPrepare(std::move(prepare));
  // Shows the command before `prepare` has changed it; for an MD5 check it still contains "<md5>".
  echo = runner->CommandLineText();
  // The slot is filled before the start, so whatever the start sets off finds the runner in its
  // place.
  slot = std::move(runner);
  slot->Start();
}

void TMainLinuxComClass::StartLinkProcess(TProcessSlot& slot, TArgs args, TDosExitEvent on_exit, int task_id,
                                          std::string& echo) {
  StartProcess(slot, std::move(args), OwnOutput(), std::move(on_exit), task_id, 0, echo, CheckConnection());
}

// The handler goes through OnProcessOutput, which reads OnOutput anew at each event. A listener
// changed during a run therefore takes effect at once, which the firmware window uses when it
// hooks its steps. It holds `this`, so the runner must have ended before this object goes.
TDosOutputEvent TMainLinuxComClass::OwnOutput() {
  return [this](TDosThread* sender, std::string_view text, int kind, const void* owner) {
    OnProcessOutput(sender, text, kind, owner);
  };
}

TDosExitEvent TMainLinuxComClass::OwnExit() {
  return [this](TDosThread* sender, std::string_view text, int code) { OnProcessExit(sender, text, code); };
}

// Empties the slot and ends its runner, waiting for it unless the call comes from inside one of
// that runner's own events. Gives 0 on success and for an empty slot, -1 when something threw.
int TMainLinuxComClass::StopThread(TProcessSlot& slot) {
  // Runners stopped earlier from inside their own events, now done.
  std::erase_if(retired_, [](const TProcessSlot& r) { return r->Returned(); });
  if (!slot) return 0;
  // The slot is empty from here on, so code reached through the events served below does not find
  // the dying runner in it.
  TProcessSlot runner = std::move(slot);
  try {
    if (!runner->Finished()) LogRaw("Stop thread " + std::to_string(runner->ThreadNo()));
    if (runner->InGuiCall()) {
      // Its event is on the stack below us: waiting here would wait for
      // ourselves.
      runner->Kill();
      // Kept alive because its event is still running. A later StopThread drops it once it has
      // returned, or the destructor serves it to its end.
      retired_.push_back(std::move(runner));
      return 0;
    }
    if (!runner->Finished()) {
      runner->StopAndWait();
    } else {
      // The tool has ended, but the runner may still have something to deliver, so it is served
      // before it is destroyed.
      runner->ServeUntilDone();
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

void TMainLinuxComClass::LogEx(std::string_view text, int kind, const void* owner) {
  if (OnOutput) OnProcessOutput(this, text, kind, owner);
}

// Names the link itself as sender, which lets a listener tell these lines from those of a runner.
void TMainLinuxComClass::LogRaw(std::string_view text) {
  if (OnOutput) OnOutput(this, text, LinkOwnText, this);
}

void TMainLinuxComClass::OnProcessOutput(const void* sender, std::string_view text, int kind, const void* owner) {
  if (OnOutput) OnOutput(sender, text, kind, owner);
}

void TMainLinuxComClass::OnProcessExit(const void* sender, std::string_view text, int exit_code) {
  if (OnExit) OnExit(sender, text, exit_code);
}

// ------------------------------------------------------------ file transfer

void TMainLinuxComFileRWClass::StopThreads() {
  StopThread(ApplySlot);
  StopThread(Md5Slot);
  StopThread(UploadSlot);
  StopThread(DownloadSlot);
}

// Counts the four transfer slots only; a slot added by a derived class, such as ExtractSlot, is
// not seen here or in StepUnderWay.
int TMainLinuxComFileRWClass::RunningCount() const {
  int count = 0;
  for (const TProcessSlot* slot : {&ApplySlot, &Md5Slot, &UploadSlot, &DownloadSlot}) {
    if (*slot && (*slot)->IsRunning()) ++count;
  }
  return count;
}

bool TMainLinuxComFileRWClass::StepUnderWay() const {
  // Asks for Returned and not IsRunning as RunningCount does, so a step counts until its runner
  // has returned, even if that is no longer running.
  for (const TProcessSlot* slot : {&ApplySlot, &Md5Slot, &UploadSlot, &DownloadSlot})
    if (*slot && !(*slot)->Returned()) return true;
  return false;
}

// Called on a runner's thread by VerifyRemoteMd5, so it must not touch members. The digest is
// given in lower case whatever FileMD5Hex writes, and an empty string means there is none.
std::string TMainLinuxComFileRWClass::LocalMd5(const std::string& file) {
  std::optional<std::string> md5 = FileMD5Hex(file);
  if (!md5) return {};
  std::transform(md5->begin(), md5->end(), md5->begin(), [](unsigned char c) { return std::tolower(c); });
  return *md5;
}

void TMainLinuxComFileRWClass::Download(const std::string& local, const std::string& remote, std::string& echo) {
  std::error_code ignored;
  // Both the old work file and a leftover part go first, so after a failed download no earlier
  // copy can be taken for the new one.
  std::filesystem::remove(local, ignored);
  std::filesystem::remove(PartFile(local), ignored);
  TArgs args = PscpDownloadArgs(PscpPath(), Login(true), remote, PartFile(local));
  // The end goes to OnDownloaded and not straight to OnExit, since the part file has to be kept or
  // thrown away first.
  StartLinkProcess(DownloadSlot, std::move(args), OnDownloaded, TaskDownload, echo);
}

void TMainLinuxComFileRWClass::Upload(const std::string& local, const std::string& remote, std::string& echo) {
  platform::TextOutcome ready = CheckConnection();
  if (ready && !std::filesystem::is_regular_file(local))
    ready = platform::TextOutcome::Refused("Local file missing: " + local);
  TArgs args = PscpUploadArgs(PscpPath(), Login(true), local, remote);
  // Uses StartProcess directly because `ready` already combines the connection check with the one
  // for the local file.
  StartProcess(UploadSlot, std::move(args), OwnOutput(), OnUploaded, TaskUpload, 0, echo, std::move(ready));
}

void TMainLinuxComFileRWClass::VerifyRemoteMd5(const std::string& local, const std::string& remote,
                                               std::string& echo) {
  // Reset before the start, so the result of an earlier check can't pass for this one.
  Md5Ok = false;
  // The command's last argument is completed on the runner's thread: the
  // MD5 of a configuration of hundreds of megabytes would otherwise stop
  // the GUI (and the step display) for seconds.
  TArgs args = PlinkCheckArgs(PlinkPath(), Login(false), RemoteMd5Check("<md5>", remote));
  // The prepare step holds the two paths by value, as it runs after this method may have returned.
  StartProcess(Md5Slot, std::move(args), OwnOutput(), OwnExit(), TaskMd5, 0, echo, CheckConnection(),
               [local, remote](TArgs& argv) -> platform::TextOutcome {
                 const std::string md5 = LocalMd5(local);
                 if (md5.empty()) return platform::TextOutcome::Refused("No MD5 of the local file: " + local);
                 // Relies on PlinkCheckArgs putting the remote command last.
                 argv.back() = RemoteMd5Check(md5, remote);
                 return platform::TextOutcome::Accepted();
               });
}

// `flag` says what the device is to do with the new files: the configuration links pass "reset_1",
// the firmware upgrade "reboot".
void TMainLinuxComFileRWClass::ApplyRemote(const std::string& new_path, std::string_view flag, std::string& echo) {
  TArgs args = PlinkCheckArgs(PlinkPath(), Login(false), RemoteApply(GetRootPath(), new_path, flag));
  StartLinkProcess(ApplySlot, std::move(args), OwnExit(), TaskApply, echo);
}

bool TMainLinuxComFileRWClass::CommitDownload(const std::string& local) {
  std::error_code error;
  // Replaces an existing work file in one step, so a reader finds either the old or the new one.
  // If it fails, the part is thrown away too and the result is false.
  std::filesystem::rename(PartFile(local), local, error);
  if (error) {
    Log("Received file not kept: " + error.message());
    DiscardDownload(local);
    return false;
  }
  return true;
}

void TMainLinuxComFileRWClass::DiscardDownload(const std::string& local) {
  std::error_code ignored;
  std::filesystem::remove(PartFile(local), ignored);
}

// ------------------------------------------------------ configuration files

TDeviceConfLink::TDeviceConfLink(platform::Gui_Invoker& gui, TSettings* settings, TDeviceConfPaths paths)
    : TMainLinuxComFileRWClass(gui, settings), paths_(std::move(paths)) {
  // Set once here, and copied into the runner by each Read or Write. They hold `this`, so they
  // must not outlive the link.
  OnDownloaded = [this](TDosThread* sender, std::string_view text, int code) { Downloaded(sender, text, code); };
  OnUploaded = [this](TDosThread* sender, std::string_view text, int code) { Uploaded(sender, text, code); };
}

// The override replaces the whole path, not just the name. The RW folder is made sure of in either
// case.
std::string TDeviceConfLink::LocalFileName() {
  EnsurePrivateDirectory(RWFolder());
  return LocalFileOverride.empty() ? RWFolder() + paths_.WorkName : LocalFileOverride;
}

void TDeviceConfLink::Read(std::string& echo) {
  const std::string local = LocalFileName();
  Download(local, DeviceFile(), echo);
}

// Sends to UploadFile, while Apply works with NewFile, so a cut upload does not lie under the name
// that gets applied.
void TDeviceConfLink::Write(std::string& echo) { Upload(LocalFileName(), UploadFile(), echo); }

void TDeviceConfLink::Apply(std::string& echo) { ApplyRemote(NewFile(), "reset_1", echo); }

void TMainLinuxComFileRWClass::Downloaded(TDosThread* sender, std::string_view text, int exit_code) {
  const std::string local = LocalFileName();
  // Succeeded also looks at the tool's messages, so an exit code of 0 alone does not keep the
  // part.
  if (!sender->Succeeded(exit_code)) {
    DiscardDownload(local);
  } else if (VerifyMd5) {
    std::string echo;
    // Checks the part file, not the work file, which does not exist yet. The remote side is the
    // file that was just read.
    VerifyRemoteMd5(PartFile(local), RemoteFileName(), echo);
    // VerifyRemoteMd5 has set the general task number and exit handler; both are replaced, so that
    // this check's end can be told from others and reaches DownloadChecked.
    Md5Slot->SetTaskId(TaskDownloadMd5);
    // The received copy becomes the work file only after its check.
    Md5Slot->SetOnExit([this](TDosThread* s, std::string_view t, int c) { DownloadChecked(s, t, c); });
  } else {
    CommitDownload(local);
  }
  // Reports the end of the copy itself. With VerifyMd5 set the check is still under way and raises
  // a second end event, and only after that one is the work file in place.
  if (OnExit) OnExit(sender, text, exit_code);
}

void TMainLinuxComFileRWClass::DownloadChecked(TDosThread* sender, std::string_view text, int exit_code) {
  const std::string local = LocalFileName();
  // Both are needed: the tool must have run through, and the sums must have been found equal.
  if (sender->Succeeded(exit_code) && Md5Ok) {
    CommitDownload(local);
  } else {
    DiscardDownload(local);
  }
  // Comes after the part was kept or discarded, so a listener can open the work file from its
  // handler.
  OnProcessExit(sender, text, exit_code);
}

void TDeviceConfLink::Uploaded(TDosThread* sender, std::string_view text, int exit_code) {
  if (sender->Succeeded(exit_code) && VerifyMd5) {
    std::string echo;
    // Compares with the file under its upload name. The exit handler stays the general one,
    // because nothing local has to be kept or discarded; the end of the check simply reaches
    // OnExit as a second event.
    VerifyRemoteMd5(LocalFileName(), UploadFile(), echo);
    Md5Slot->SetTaskId(TaskUploadMd5);
  }
  if (OnExit) OnExit(sender, text, exit_code);
}

// The braces fill the paths by position: the file that is read, the name uploaded to, the name
// applied from, and the local work name. Two of them swapped would still compile.
TQBKLinuxConf::TQBKLinuxConf(platform::Gui_Invoker& gui, TSettings* settings)
    : TDeviceConfLink(gui, settings,
                      {"/usr/local/etc/sarvo/setup.tar.xz", "/usr/local/etc/sarvo/setup.new.tar.xz.tmp",
                       "/usr/local/etc/sarvo/setup.new.tar.xz", TTarXzFileFormat::WorkFileBaseName}) {}

// Same order of paths as above, for the binary configuration: read gwSetup.bin, upload to
// gwSetup.bin.new.tmp, apply gwSetup.bin.new.
TXDevBinConf::TXDevBinConf(platform::Gui_Invoker& gui, TSettings* settings)
    : TDeviceConfLink(gui, settings,
                      {"/usr/local/etc/sarvo/gwSetup.bin", "/usr/local/etc/sarvo/gwSetup.bin.new.tmp",
                       "/usr/local/etc/sarvo/gwSetup.bin.new", TBINFileFormat::WorkFileBaseName}) {}

}  // namespace setup
