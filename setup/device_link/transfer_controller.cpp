/*
 * Runs plink and PuTTY through a set of link objects and turns what they print and how they end
 * into step reports. Output reaches OnProcessOutput, is cut into lines per runner, and each line
 * may answer a prompt, mark a failure or report progress. OnProcessExit then weighs the marks
 * collected for that runner and either reports one failure or starts what follows: apply, open,
 * save or done. The marks live in lines_, keyed by runner, from its first output to its exit.
 * Events have to be cleared before the links are stopped for good, because their handlers point
 * back to the controller.
 */
#include "setup/device_link/transfer_controller.h"

#include <signal.h>

#include <cstdio>

#include "setup/device_link/device_logs.h"
#include "setup/device_link/device_query.h"
#include "setup/device_link/firmware_upgrade.h"
#include "setup/model/app_settings.h"
#include "setup/model/general_conf.h"
#include "setup/model/setup_base_data.h"
#include "setup/model/setup_utils.h"

namespace setup {

namespace {

// substr cuts at the end of the text, so a text shorter than the prefix compares unequal and needs
// no length check.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// putty-tools 0.78 says these where older releases said the texts of
// console_tools.h; both are understood.
constexpr std::string_view TextOpenedMainChannel = "Opened main channel";
constexpr std::string_view TextCommandExitZero = "Session sent command exit status 0";
constexpr std::string_view TextAllChannelsClosed = "All channels closed";

// Gives every line feed exactly one carriage return within the piece: "a\r\nb\nc" first becomes
// "a\nb\nc", then "a\r\nb\r\nc". Going through plain line feeds keeps existing pairs from getting
// a second carriage return. A carriage return without a line feed after it stays.
std::string Normalised(std::string_view text) {
  std::string lf;
  lf.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf += text[i];
  }
  std::string out;
  out.reserve(lf.size() + lf.size() / 16);
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Unlike platform::Trim, other control characters stay.
std::string_view TrimSpaceAndLineEnds(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  // The search from the end must succeed here, since a character to keep was found from the front.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

// Both checksum steps give "MD5", so the key alone does not tell an upload check from a download
// check.
std::string_view StepKey(int step) {
  switch (step) {
    case StepUpload: return "UPLOAD";
    case StepUploadMd5:
    case StepDownloadMd5: return "MD5";
    case StepDownload: return "DOWNLOAD";
    case StepApply: return "APPLY";
    case StepCommand: return "CMD";
    case StepRemoteProgress: return "REMPROGRES";
    case StepDone: return "DONE";
    case StepOpen: return "OPEN";
    case StepSave: return "SAVE";
    case StepAskApply: return "ASKAPPLY";
    default: return {};
  }
}

std::string NewHostKeyText(std::string_view fingerprint) {
  return "The server's host key is not cached in the registry.\r\nYou have no guarantee that the server isthe "
         "computer you think it is.\r\nThe server's rsa2 key fingerprint is: " +
         std::string(fingerprint) +
         "\r\n"
         "[Yes] If you trust this host and to add the key to"
         "PuTTY's cache and carry on connecting.\r\n"
         "[No] If you want to carry on connecting just once, without"
         "adding the key to the cache.\r\n"
         "[Cancel] If you do not trust this host"
         "and to abandon the connection.";
}

std::string ChangedHostKeyText(std::string_view fingerprint) {
  return "WARNING - POTENTIAL SECURITY BREACH! \r\nThe server's host key does not match the one PuTTY has cached in "
         "the registry. This means that either the server administrator has changed the host key, or you have "
         "actually connected to another computer pretending to be the server. \r\nThe new rsa2 key fingerprint is: " +
         std::string(fingerprint) +
         "\r\n"
         "If you were expecting this change and trust the new key, \r\n"
         "[Yes] update PuTTY's cache and continue connecting. \r\n"
         "[No] if you want to carry on connecting but without updating "
         "the cache. \r\n"
         "[Cancel] if you want to abandon the connection completely. "
         " Cancel is the ONLY guaranteed safe choice.";
}

// ------------------------------------------------------------ TExternalApp

bool TExternalApp::Start(const std::vector<std::string>& argv, int show_mode) {
  (void)show_mode;  // a program with its own windows shows them
  platform::Child_Start_Options options;
  options.detached = true;
  const bool started = process_.Start(argv, options);
  // Enabled after a failed start too, so that the next tick finds nothing running and OnFinished
  // fires in that case as well.
  PollTimer.Enabled = true;
  return started;
}

void TExternalApp::TimerTick() {
  if (IsRunning()) return;
  // Stopped before the callbacks, so a handler that calls Start again keeps the timer that Start
  // enabled.
  PollTimer.Enabled = false;
  DoFinished();
  if (OnFinished) OnFinished(this);
}

void TExternalApp::Kill() { process_.End_Group(std::chrono::milliseconds(500)); }

// Lets no exception out, which the destructor relies on. Called from there, the virtual Kill
// resolves to TExternalApp's own version, not to an override in a derived class.
int TExternalApp::SafeKill() {
  try {
    Kill();
    return 0;
  } catch (...) {
    return -1;
  }
}

// ------------------------------------------------------------ TPuttySSHCom

TPuttySSHCom::TPuttySSHCom(platform::Gui_Invoker& gui, TSettings* settings)
    : TMainLinuxComFileRWClass(gui, settings),
      Logs(std::make_unique<TQBKLogs>(gui, Settings())),
      TarXzLink(std::make_unique<TQBKLinuxConf>(gui, Settings())),
      BinLink(std::make_unique<TXDevBinConf>(gui, Settings())),
      Upgrade(std::make_unique<TXDevUpgrade>(gui, Settings())),
      Query(std::make_unique<TXDevQuery>(gui, Settings())) {
  // The links get a pointer to the controller's connection values, so one login serves them all.
  // Query is not among HelperLinks and needs its own call.
  for (TMainLinuxComClass* link : HelperLinks()) link->UseParams(&Params());
  Query->UseParams(&Params());
  SetSessionName("");
  LoadConnectionDefaults();
}

// In a destructor the call resolves to this class's StopThreads, which also ends the terminal and
// password slots.
TPuttySSHCom::~TPuttySSHCom() { StopThreads(); }

void TPuttySSHCom::LoadConnectionDefaults() {
  const TZup_CLIparams& command_line = Settings()->CommandLine;
  SetPassword(command_line.SshPassword);
  SetUser(command_line.SshUser);
  SetUserAtHost(command_line.SshIp);
}

void TPuttySSHCom::Bound() {
  TarXzLink->SetSetupData(SetupData);
  BinLink->SetSetupData(SetupData);
}

void TPuttySSHCom::HookHelperEvents() {
  // The query's events are left to its users.
  for (TMainLinuxComClass* link : HelperLinks()) {
    // The handler holds a bare `this`, so it must be removed by ClearEvents before the controller
    // goes. The virtual call brings helper output to the same override as the controller's own.
    link->OnOutput = [this](const void* sender, std::string_view text, int kind, const void* owner) {
      OnProcessOutput(sender, text, kind, owner);
    };
    link->OnExit = [this](const void* sender, std::string_view text, int code) { OnProcessExit(sender, text, code); };
  }
}

// Covers Query too, although HookHelperEvents leaves it alone, because its users may have set
// handlers of their own.
void TPuttySSHCom::ClearEvents() {
  OnOutput = nullptr;
  OnExit = nullptr;
  for (TMainLinuxComClass* link : HelperLinks()) {
    link->OnOutput = nullptr;
    link->OnExit = nullptr;
  }
  Query->OnOutput = nullptr;
  Query->OnExit = nullptr;
  Query->OnConnected = nullptr;
  Query->OnHostKeyPrompt = nullptr;
}

std::array<TMainLinuxComClass*, 4> TPuttySSHCom::HelperLinks() {
  return {Logs.get(), TarXzLink.get(), BinLink.get(), Upgrade.get()};
}

void TPuttySSHCom::CancelTransfer() {
  // The query runs beside the transfers and is not stopped here.
  Logs->StopThreads();
  TarXzLink->StopThreads();
  BinLink->StopThreads();
  Upgrade->Cancel();
  // Named with its class on purpose: a plain StopThreads() would reach the override below and also
  // close the terminal and password windows, which are no part of a transfer.
  TMainLinuxComFileRWClass::StopThreads();
}

void TPuttySSHCom::StopThreads() {
  TMainLinuxComFileRWClass::StopThreads();
  StopThread(TerminalSlot);
  StopThread(PasswordSlot);
}

void TPuttySSHCom::SetToolEnvironment(std::vector<std::string> environment) {
  ToolEnvironment = environment;
  for (TMainLinuxComClass* link : HelperLinks()) link->ToolEnvironment = environment;
  // The last use of the argument, so it can be moved; the links before it needed copies.
  Query->ToolEnvironment = std::move(environment);
}

// Reboots by touching a flag file under the device's root path. Reboot, SendReset and TestLogin
// share Md5Slot, and as their runners belong to no step link, their end gives no step report.
void TPuttySSHCom::Reboot(std::string& echo) {
  StartLinkProcess(Md5Slot, PlinkCommand(RemoteTouchFlag(GetRootPath(), "reboot")), OwnExit(), TaskCommand, echo);
}

void TPuttySSHCom::SendReset(int kind, std::string& echo) {
  // Kind 2 gives "reset_2" and 3 "clear_setup"; 1 and anything else, such as 0 or 7, falls back to
  // "reset_1".
  const char* flag = kind == 2 ? "reset_2" : kind == 3 ? "clear_setup" : "reset_1";
  StartLinkProcess(Md5Slot, PlinkCommand(RemoteTouchFlag(GetRootPath(), flag)), OwnExit(), TaskCommand, echo);
}

void TPuttySSHCom::TestLogin(std::string& echo) {
  StartLinkProcess(Md5Slot, PlinkCommand(std::string(RemoteLoginTest)), OwnExit(), TaskCommand, echo);
}

void TPuttySSHCom::OpenTerminal() {
  std::string echo;
  StartProcess(TerminalSlot, PuttyTerminalArgs(PuttyPath(), Login(false)), {}, {}, TaskTool, 1, echo,
               CheckConnection(false));
}

void TPuttySSHCom::ChangePassword() {
  std::string echo;
  StartProcess(PasswordSlot, PasswordChangeArgs(PlinkPath(), Login(false)), {}, {}, TaskTool, 1, echo,
               CheckConnection(false));
}

bool TPuttySSHCom::OpenPuttyWindow() {
  // Asking again while the window is open counts as success and starts no second PuTTY.
  if (PuttyWindow.IsRunning()) return true;
  return PuttyWindow.Start({PuttyPath()}, 1);
}

bool TPuttySSHCom::OwnedByConfLink(const TDosThread* runner) const { return ConfLinkOf(runner) != nullptr; }

// Null means the runner belongs to neither configuration link, for instance a log fetch or an
// upgrade.
TDeviceConfLink* TPuttySSHCom::ConfLinkOf(const TDosThread* runner) const {
  if (TarXzLink->OwnsThread(runner)) return TarXzLink.get();
  if (BinLink->OwnsThread(runner)) return BinLink.get();
  return nullptr;
}

// Decides whose runs take part in the step logic: log, archive and image. For others it is null,
// and their lines are not read for progress.
TMainLinuxComFileRWClass* TPuttySSHCom::StepLinkOf(const TDosThread* runner) const {
  if (Logs->OwnsThread(runner)) return Logs.get();
  return ConfLinkOf(runner);
}

// ----------------------------------------------------------- TPuttySSHComX

TPuttySSHComX::TPuttySSHComX(platform::Gui_Invoker& gui, TSettings* settings) : TPuttySSHCom(gui, settings) {
  // Versions 4 and 4 ask for the archive, 4 and 3 do not. Without bound data the answer is no.
  ImageAsksForArchive = [this] {
    return SetupData != nullptr && SetupData->General != nullptr && SetupData->General->SetupVer > 3 &&
           SetupData->General->ReadSetupVer > 3;
  };
  HookHelperEvents();
  // With nobody to answer a host-key question, a tool that asks one (or a
  // password) ends at once instead of waiting for ever.
  ToolsInBatchMode = [this] { return Questions == nullptr; };
  for (TMainLinuxComClass* link : HelperLinks()) link->ToolsInBatchMode = ToolsInBatchMode;
  // Nobody answers the device query's questions (the window shows no
  // prompt state): a host key or login it would ask for ends plink at once
  // and the query says why, where a question would wait 5 s for a bare
  // carriage return and a password prompt for ever.
  Query->ToolsInBatchMode = [] { return true; };
}

TPuttySSHComX::~TPuttySSHComX() {
  // Stopped runners still report; nobody listens any more.
  ClearEvents();
  OnStep = nullptr;
  // Calls the base version, because the override would write to the log and work on the timer
  // while the object is being destroyed. This must come after ClearEvents.
  TPuttySSHCom::CancelTransfer();
  StopThreads();
}

void TPuttySSHComX::CancelTransfer() {
  // Drops a waiting re-read first; otherwise its tick would start a new transfer after the cancel.
  ReloadTimer.Enabled = false;
  Log("CancelRW");
  TPuttySSHCom::CancelTransfer();
}

// A log fetch does not count, as Logs is not asked. The timer does, since between a binary read
// and its repeat as an archive no step is running.
bool TPuttySSHComX::TransferRunning() const {
  return ReloadTimer.Enabled || StepUnderWay() || TarXzLink->StepUnderWay() || BinLink->StepUnderWay();
}

// Cancels whatever runs before announcing the new transfer. An unset UseArchive means the binary
// image.
void TPuttySSHComX::ReadConfiguration() {
  CancelTransfer();
  if (OnTransferStart) OnTransferStart(this, 0);
  if (UseArchive && UseArchive()) {
    ReadTarXz();
  } else {
    ReadBin();
  }
}

void TPuttySSHComX::WriteConfiguration() {
  CancelTransfer();
  // Direction 1 is a write, 0 a read.
  if (OnTransferStart) OnTransferStart(this, 1);
  if (UseArchive && UseArchive()) {
    WriteTarXz();
  } else {
    WriteBin();
  }
}

void TPuttySSHComX::ReadTarXz() {
  Log("tar.xz read");
  std::string echo;
  TarXzLink->Read(echo);
}

void TPuttySSHComX::ReadBin() {
  Log("bin read");
  std::string echo;
  BinLink->Read(echo);
}

void TPuttySSHComX::WriteTarXz() {
  Log("tar.xz write");
  std::string echo;
  TarXzLink->Write(echo);
}

void TPuttySSHComX::WriteBin() {
  Log("bin write");
  std::string echo;
  BinLink->Write(echo);
}

void TPuttySSHComX::ReadLogs() {
  Log("log read");
  std::string echo;
  Logs->RequestLogs(echo);
}

void TPuttySSHComX::ReportStep(int step, int state, std::string_view text) {
  // Remembered before the handler is called, so that ReportState can later address the step shown
  // last without knowing the task.
  CurrentStep = step;
  if (OnStep) OnStep(this, step, state, text);
}

void TPuttySSHComX::ReportState(int state, std::string_view text) { ReportStep(CurrentStep, state, text); }

bool TPuttySSHComX::OpenReceivedFile(const std::string& file_name) {
  // Without a handler the file counts as not opened.
  bool ok = false;
  if (OnOpenFile) OnOpenFile(this, file_name, ok);
  return ok;
}

void TPuttySSHComX::ReloadTimerTick() {
  // Makes the timer fire once; left enabled, it would start another read at each tick.
  ReloadTimer.Enabled = false;
  ReadConfiguration();
}

// Sets all three links alike, so OnProcessExit finds the verdict in whichever link owns the
// runner.
void TPuttySSHComX::SetMd5Ok(bool ok) {
  TarXzLink->Md5Ok = ok;
  BinLink->Md5Ok = ok;
  Logs->Md5Ok = ok;
}

void TPuttySSHComX::OnProcessOutput(const void* sender, std::string_view text, int kind, const void* owner) {
  const std::string normalised = Normalised(text);
  if (OnOutput) OnOutput(sender, normalised, kind, owner);
  // Only the tools' own output holds their answers and prompts: the
  // command line (kind 2) and our own lines are never parsed.
  if (kind != TaskOutputText) return;
  // The sender is the runner itself; the cast makes it usable for input and Kill.
  auto* runner = static_cast<TDosThread*>(const_cast<void*>(sender));
  // The first output of a runner creates its entry, which OnProcessExit removes.
  TOutputLines& lines = lines_[runner].lines;
  lines.Feed(normalised, [&](std::string_view line) { ProcessLine(runner, line); });
  // Prompts end without a line break: the unfinished line is asked too.
  if (!lines.Tail().empty() && AnswerPromptLine(runner, lines.Tail())) lines.DropTail();
}

void TPuttySSHComX::FlushLines(TDosThread* runner) {
  // Uses find, not [], so a tool that printed nothing gets no entry here.
  auto found = lines_.find(runner);
  if (found == lines_.end()) return;
  found->second.lines.Flush([&](std::string_view line) { ProcessLine(runner, line); });
}

// The order of the checks matters. A line after "fingerprint is" is taken as the fingerprint
// whatever it says, the failure marks are set next, then prompts are tried, and only what is left
// is read as progress.
void TPuttySSHComX::ProcessLine(TDosThread* runner, std::string_view line) {
  TRunnerLines& state = lines_[runner];
  if (state.fingerprint_next) {
    state.fingerprint_next = false;
    HostKeyFingerprint = std::string(TrimSpaceAndLineEnds(line));
    return;
  }
  if (Contains(line, TextFingerprintIs)) {
    state.fingerprint_next = true;
    HostKeyFingerprint.clear();
    return;
  }
  // Keeps the first fatal text only, as later ones tend to be consequences of it.
  if (state.fatal_line.empty() && (Contains(line, TextFatalError) || Contains(line, TextUserAbortedHostKey))) {
    state.fatal_line = std::string(TrimSpaceAndLineEnds(line));
  }
  // In batch mode a host-key question is not asked: the tool says why it
  // gave up, the breach warning first when the key changed.
  if (Contains(line, TextSecurityBreach)) state.key_changed = true;
  // Relies on key_changed from an earlier line of the same runner: with the breach warning seen
  // the reason is "Host key changed", without it "Host key not cached".
  if (StartsWith(line, TextConnectionAbandoned) && state.refused.empty())
    state.refused = state.key_changed ? "Host key changed" : "Host key not cached";
  if (AnswerPromptLine(runner, line)) return;
  if (StepLinkOf(runner) != nullptr) ParseProgressLine(runner, line);
}

// Gets finished lines from ProcessLine and the unfinished tail from OnProcessOutput. True means
// the prompt was dealt with; the caller then drops the tail, so the same prompt is not answered
// twice when more output arrives.
bool TPuttySSHComX::AnswerPromptLine(TDosThread* runner, std::string_view line) {
  if (StartsWith(line, TextStoreKey)) {
    AnswerHostKey(runner, false);
    return true;
  }
  if (StartsWith(line, TextUpdateKey)) {
    AnswerHostKey(runner, true);
    return true;
  }
  const char* failure = nullptr;
  if (StartsWith(line, GetUserAtHost() + std::string(TextPasswordPrompt)) ||
      StartsWith(line, TextPasswordNotAccepted) || StartsWith(line, TextPromptInBatchMode)) {
    failure = "Wrong password or username?";
  } else if (StartsWith(line, TextLoginAs)) {
    failure = "Wrong username?";
  }
  if (failure != nullptr) {
    // Stored before the kill, so that OnProcessExit gives this reason and not the exit code the
    // kill leaves behind.
    lines_[runner].prompt_failure = failure;
    ReportState(StateFailed, failure);
    // Nothing answers a login prompt: the tool would wait for ever.
    if (runner->IsRunning()) runner->Kill();
    return true;
  }
  return false;
}

// The fingerprint was collected by ProcessLine from lines before the prompt. An empty answer, from
// the user or for want of Questions, is still sent with its line end, since the tool waits for a
// reply, and the refusal is noted to fail the step at exit.
void TPuttySSHComX::AnswerHostKey(TDosThread* runner, bool changed) {
  std::string answer;
  if (Questions != nullptr) {
    answer = changed ? Questions->ConfirmChangedHostKey(HostKeyFingerprint)
                     : Questions->ConfirmNewHostKey(HostKeyFingerprint);
  }
  if (answer.empty()) lines_[runner].refused = changed ? "Host key changed" : "Host key not cached";
  // Only to the runner that asked, and only while it still runs.
  if (runner->IsRunning()) runner->SendInput(answer + std::string(AnswerEnd));
}

void TPuttySSHComX::ParseProgressLine(TDosThread* runner, std::string_view line) {
  const int task = runner->TaskId();
  TRunnerLines& state = lines_[runner];
  const bool checking = task == StepUploadMd5 || task == StepDownloadMd5;
  // Covers the link's task ids 1 to 4 and 6 to 8; 5 has no step.
  const bool connecting = (task >= 1 && task <= 4) || (task >= 6 && task <= 8);
  if (StartsWith(line, "md5sum ok")) {
    // Within one check an error is never overridden by a later answer.
    if (state.md5_error) return;
    SetMd5Ok(true);
    if (checking) ReportStep(task, StateRunning, "md5sum ok");
  } else if (StartsWith(line, "md5sum error")) {
    // Sticks for the rest of this run: "md5sum error" followed by "md5sum ok" leaves Md5Ok false.
    state.md5_error = true;
    SetMd5Ok(false);
    if (checking) ReportStep(task, StateFailed, "md5sum error");
  } else if (StartsWith(line, "md5sum NA")) {
    if (state.md5_error) return;
    SetMd5Ok(true);
    if (checking) ReportStep(task, StateRunning, "md5sum not available");
  } else if (StartsWith(line, TextLookingUpHost)) {
    if (connecting) ReportStep(task, StateRunning, "Connecting..");
  } else if (StartsWith(line, TextOpenedChannel) || StartsWith(line, TextOpenedMainChannel)) {
    if (connecting) ReportStep(task, StateRunning, "Connected");
  } else if (StartsWith(line, TextSentEof) || StartsWith(line, TextCommandExitZero)) {
    if (task == StepUpload) ReportStep(StepUpload, StateRunning, "Uploaded");
    if (task == StepDownload) ReportStep(StepDownload, StateRunning, "Downloaded");
  } else if (StartsWith(line, TextDisconnected) || StartsWith(line, TextAllChannelsClosed)) {
    // Apply (6) is left out: losing the connection does not finish it, so it stays running until
    // OnProcessExit reports StepDone.
    if ((task >= 1 && task <= 4) || task == 7 || task == 8) ReportStep(task, StateDone);
    if (task == StepApply) ReportStep(StepApply, StateRunning);
  } else if (StartsWith(line, "FS ")) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Splits at single spaces: "FS 512 0" gives "FS", "512" and "0" and is shown as "Packed 512K",
    // while "FS 512" has two parts and is ignored. Running up to and including line.size() keeps
    // an empty last part.
    while (start <= line.size()) {
      const size_t end = std::min(line.find(' ', start), line.size());
      parts.push_back(line.substr(start, end - start));
      start = end + 1;
    }
    if (parts.size() == 3 && task == StepRemoteProgress) {
      ReportStep(StepRemoteProgress, StateRunning, "Packed " + std::string(parts[1]) + "K");
    }
  } else if (task == StepRemoteProgress && TrimSpaceAndLineEnds(line) == "timeout") {
    // Only noted here; the report waits for the exit, where it replaces "done".
    state.packing_timed_out = true;
  } else if (StartsWith(line, TextFailedToConnect) || Contains(line, TextNetworkError)) {
    // Goes to the step shown last, which need not be this runner's own task.
    ReportState(StateFailed, line);
  }
}

void TPuttySSHComX::OnProcessExit(const void* sender, std::string_view text, int exit_code) {
  TMainLinuxComClass::OnProcessExit(sender, text, exit_code);
  auto* runner = static_cast<TDosThread*>(const_cast<void*>(sender));
  // Must come before the state is judged: a last line without a line break may hold the fatal text
  // or the checksum verdict.
  FlushLines(runner);
  // Taken out and erased before any report, so a later runner at the same address starts with
  // clean marks. A tool that printed nothing gives an empty state.
  TRunnerLines state = std::move(lines_[runner]);
  lines_.erase(runner);
  if (exit_code == 0) {
    Log("OK");
  } else {
    char line[64];
    std::snprintf(line, sizeof line, "Thread %d exitcode = %d ", runner->ThreadNo(), exit_code);
    Log(line);
  }
  TMainLinuxComFileRWClass* link = StepLinkOf(runner);
  // Runs of the upgrade link and the controller's own commands end here, with a log line but no
  // step.
  if (link == nullptr) return;
  const bool logs = link == Logs.get();
  const int task = runner->TaskId();
  // A step follows only a clean run: a cut upload is never moved into
  // place, a tool that abandoned its connection never passes.
  if (!runner->FailureText().empty()) {
    ReportStep(task, StateFailed, runner->FailureText());
    return;
  }
  // The checks go from the most telling reason to the least. A refused key usually also ends with
  // a non-zero code, and the user should read "Host key not cached" rather than "#Error: check
  // log".
  if (!state.refused.empty()) {
    ReportStep(task, StateFailed, state.refused);
    return;
  }
  if (!state.prompt_failure.empty()) {
    ReportStep(task, StateFailed, state.prompt_failure);
    return;
  }
  if (!state.fatal_line.empty()) {
    ReportStep(task, StateFailed, state.fatal_line);
    return;
  }
  if (exit_code == -1) {
    ReportStep(task, StateFailed, "Canceled");
    return;
  }
  if (exit_code != 0) {
    ReportStep(task, StateFailed, "#Error: check log");
    return;
  }
  std::string echo;
  switch (task) {
    case StepUpload:
      ReportStep(StepUpload, StateDone);
      // With VerifyMd5 set nothing is applied yet; that is left to the end of the StepUploadMd5
      // run.
      if (!link->VerifyMd5 && AskApply(runner)) link->Apply(echo);
      break;
    case StepUploadMd5:
      // Exit code 0 is not enough: Md5Ok must also hold, as set from the printed verdict. After an
      // error the step has already been reported as failed, so nothing more is said.
      if (link->Md5Ok && AskApply(runner)) link->Apply(echo);
      break;
    case StepDownload:
      ReportStep(StepDownload, StateDone);
      if (!link->VerifyMd5) ReceivedDownload(runner, logs);
      break;
    case StepDownloadMd5:
      // The same rule as for uploads: a file with a bad checksum is not opened or offered for
      // saving.
      if (link->Md5Ok) ReceivedDownload(runner, logs);
      break;
    case StepApply:
      ReportStep(StepDone, StateFinal);
      break;
    case StepRemoteProgress:
      // The archive may be incomplete: the fetch goes on, but not as if
      // the packing had finished.
      if (state.packing_timed_out) {
        ReportStep(StepRemoteProgress, StateFailed, "timeout");
      } else {
        ReportStep(StepRemoteProgress, StateDone);
      }
      break;
    default:
      break;
  }
}

// A log fetch stops at a running StepSave. For a configuration, StepDone follows only if the file
// opened and no re-read is due; OpenDownloaded has reported the other cases itself.
void TPuttySSHComX::ReceivedDownload(TDosThread* runner, bool logs) {
  if (logs) {
    ReportStep(StepSave, StateRunning);
  } else if (OpenDownloaded(runner)) {
    ReportStep(StepDone, StateFinal);
  }
}

bool TPuttySSHComX::AskApply(TDosThread*) {
  // AutoApply is the preset answer: the handler may change it, and without a handler it decides
  // alone.
  bool proceed = AutoApply;
  ReportStep(StepAskApply, StateRunning);
  if (OnAskApply) OnAskApply(this, proceed);
  ReportStep(StepAskApply, StateDone);
  if (proceed) {
    ReportStep(StepAskApply, StateDone, "Continue");
    // Reported here, before the caller starts the apply, so the display moves on from the question
    // at once.
    ReportStep(StepApply, StateRunning);
    return true;
  }
  ReportStep(StepAskApply, StateFailed, "Cancel");
  return false;
}

bool TPuttySSHComX::OpenDownloaded(TDosThread* runner) {
  ReportStep(StepOpen, StateRunning, "Opening..");
  TDeviceConfLink* link = ConfLinkOf(runner);
  // A runner of neither configuration link has no local file, and "none" stands in for the name.
  const std::string file = link != nullptr ? link->LocalFileName() : "none";
  if (!OpenReceivedFile(file)) {
    ReportStep(StepOpen, StateFailed, "FAILED");
    return false;
  }
  ReportStep(StepOpen, StateDone, "ok");
  // Has to follow the opening, because the default check looks at the version read from the image.
  // It applies to BinLink only, so a received archive cannot ask for yet another read.
  if (link == BinLink.get() && ImageAsksForArchive && ImageAsksForArchive()) {
    ReportStep(StepOpen, StateFailed, "RELOAD TAR.XZ");
    // The re-read waits for the timer because this code runs inside the runner's exit handling,
    // and ReadConfiguration would begin by stopping the very links being handled.
    ReloadTimer.Enabled = true;
    return false;
  }
  return true;
}

}  // namespace setup
