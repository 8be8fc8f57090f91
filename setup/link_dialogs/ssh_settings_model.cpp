/*
 * Holds the state and commands behind the SSH settings window. The fields are loaded from the link
 * and the configuration, and most commands first write them back to the link through
 * ApplyConnectionFields, then log and run. Tool output is stamped, masked and kept in a bounded
 * log. Changes are reported through OnChanged, and absent host parts are skipped.
 */
#include "setup/link_dialogs/ssh_settings_model.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "setup/device_link/device_logs.h"
#include "setup/device_link/device_query.h"
#include "setup/device_link/progress_steps.h"
#include "setup/device_link/stamped_log.h"
#include "setup/device_link/transfer_controller.h"
#include "setup/model/general_conf.h"
#include "setup/model/int_text.h"
#include "setup/model/product_settings.h"
#include "setup/model/setup_constants.h"
#include "setup/model/setup_data.h"

namespace setup {

namespace {

// The search goes on behind the inserted text, so a replacement is not scanned again: "a%20b"
// becomes "a b" and the search resumes at index 2. The searched text must not be empty, since it
// would match at every position and the loop would not end.
std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// "md5sum=1" among the device's answer lines.
bool AnswerHasMd5sum(const std::vector<std::string>& answer) {
  // The whole line has to match once blanks and carriage returns are gone: "md5sum = 1\r" counts,
  // "md5sum=10" does not.
  return std::any_of(answer.begin(), answer.end(), [](const std::string& line) {
    std::string clean = line;
    clean.erase(std::remove_if(clean.begin(), clean.end(), [](char c) { return c == '\r' || c == ' '; }), clean.end());
    return clean == "md5sum=1";
  });
}

}  // namespace

// The host struct is copied, so pointers or callbacks the caller changes in its own struct later
// do not arrive here.
TSCPSettingsForm2::TSCPSettingsForm2(const TSshSettingsHost& host, const platform::Clock* clock)
    : host_(host), clock_(clock != nullptr ? clock : &platform::Current_Clock()) {}

void TSCPSettingsForm2::AddLogText(std::string_view text) {
  // One stamp is taken per call, so all lines of a text carry the same one.
  const std::string stamp = NextLogStamp(clock_->Now_Local(), Log.empty(), last_stamp_);
  // The link's password is never shown, whatever a tool or device echoes.
  const std::string password = host_.Link != nullptr ? host_.Link->GetPassword() : std::string();
  for (const std::string& line : SplitLogLines(text)) {
    // The empty check is required, as Replaced cannot take an empty search text. Trimming inside
    // the loop keeps the log within its limit even for one very long text.
    Log.push_back(stamp + ": " + (password.empty() ? line : Replaced(line, password, "********")));
    while (Log.size() > MaxLogLines) Log.pop_front();
  }
  Changed();
}

void TSCPSettingsForm2::SetSetupVersion(int version) {
  // Raises lower versions to the minimum: 0 is stored as 3, while 4 stays 4.
  stored_setup_version_ = std::max(version, MinSetupVersion);
  SetupVersionText = std::to_string(stored_setup_version_);
  UpdateGetLogsVisible();
  Changed();
}

int TSCPSettingsForm2::SelectedSetupVersion() const { return StrToIntDef(SetupVersionText, stored_setup_version_); }

void TSCPSettingsForm2::UpdateGetLogsVisible() {
  const bool feature = host_.SetupData != nullptr &&
                       host_.SetupData->ProductSettings().HasFeature(TProductFeature::pfGetLogs);
  // Version text "4" shows the button for any product; "3" shows it only if the product has the
  // feature.
  GetLogsVisible = feature || SelectedSetupVersion() > 3;
}

void TSCPSettingsForm2::LoadFields() {
  if (host_.Link != nullptr) {
    User = host_.Link->GetUser();
    Ip = host_.Link->GetHost();
    Password = host_.Link->GetPassword();
  }
  SetupVersionVisible = host_.SetupData != nullptr &&
                        host_.SetupData->ProductSettings().HasFeatureInAnyVersion(TProductFeature::pfLinuxConfig);
  // SetupVersionVisible is true only with SetupData present, so the pointer needs no second check.
  if (SetupVersionVisible) SetSetupVersion(host_.SetupData->General->SetupVer);
  ReadSessionNames();
  UpdateGetLogsVisible();
  Changed();
}

void TSCPSettingsForm2::FormShow() {
  // Set before loading, because the redraw that LoadFields sets off scrolls the log to its end
  // only while Visible is true.
  Visible = true;
  LoadFields();
}

void TSCPSettingsForm2::SetupVersionChanged(const std::string& text) {
  SetupVersionText = text;
  UpdateGetLogsVisible();
  Changed();
}

// Pushes the edited fields into the link. Commands call it before logging, so AddLogText already
// masks the newly entered password.
void TSCPSettingsForm2::ApplyConnectionFields() {
  TPuttySSHComX* link = host_.Link;
  if (link == nullptr) return;
  link->SetUser(User);
  link->SetUserAtHost(Ip);
  link->SetPassword(Password);
  link->SetSessionName(SessionName);
  // Verification is switched off only for ModelLyvA with a non-empty answer that has no "md5sum=1"
  // line.
  bool verify = true;
  if (host_.SetupData != nullptr && host_.SetupData->GetModelType() == ModelLyvA && link->Query) {
    // Without an answer yet the check stays on: a device without md5sum
    // answers "md5sum NA", which passes.
    const std::vector<std::string>& answer = link->Query->GetAnswer();
    verify = answer.empty() || AnswerHasMd5sum(answer);
  }
  // The casts to the common base give the list a single element type; links that do not exist are
  // skipped.
  for (TMainLinuxComFileRWClass* l : {static_cast<TMainLinuxComFileRWClass*>(link->TarXzLink.get()),
                                      static_cast<TMainLinuxComFileRWClass*>(link->BinLink.get()),
                                      static_cast<TMainLinuxComFileRWClass*>(link->Logs.get())})
    if (l != nullptr) l->SetVerifyMd5(verify);
  if (host_.UpdateCaption) host_.UpdateCaption();
}

bool TSCPSettingsForm2::ConfirmSend(const std::string& command) {
  // Without Prompts the answer is no, so a reboot or reset is not sent unconfirmed.
  return host_.Prompts != nullptr && host_.Prompts->Confirm_Ok_Cancel("Send " + command, command);
}

bool TSCPSettingsForm2::OkClick() {
  ApplyConnectionFields();
  if (host_.SetupData != nullptr) host_.SetupData->General->SetSetupVer(static_cast<uint16_t>(SelectedSetupVersion()));
  FormClose();
  return true;
}

void TSCPSettingsForm2::TestClick() {
  ApplyConnectionFields();
  AddLogText("Test");
  std::string echo;
  if (host_.Link != nullptr) host_.Link->TestLogin(echo);
}

void TSCPSettingsForm2::RebootClick() {
  // The fields are applied before the question, so they stay in the link even after Cancel.
  ApplyConnectionFields();
  if (!ConfirmSend("reboot")) return;
  AddLogText("Reboot");
  std::string echo;
  if (host_.Link != nullptr) host_.Link->Reboot(echo);
}

void TSCPSettingsForm2::ResetClick(int code) {
  ApplyConnectionFields();
  const std::string command = "reset" + std::to_string(code);
  if (!ConfirmSend(command)) return;
  AddLogText(command);
  std::string echo;
  if (host_.Link != nullptr) host_.Link->SendReset(code, echo);
}

void TSCPSettingsForm2::GetLogsClick() {
  ApplyConnectionFields();
  AddLogText("Get Logs");
  // The progress display is started and shown before the transfer begins.
  if (host_.Progress != nullptr) host_.Progress->StartGetLogs();
  if (host_.ShowProgressPanel) host_.ShowProgressPanel();
  if (host_.Link != nullptr) host_.Link->ReadLogs();
}

void TSCPSettingsForm2::OpenTerminalClick() {
  ApplyConnectionFields();
  if (host_.Link != nullptr) host_.Link->OpenTerminal();
}

void TSCPSettingsForm2::PuttyClick() {
  if (host_.Link == nullptr) return;
  // Registered before PuTTY opens, so the session names are read again even if it ends at once.
  host_.Link->PuttyWindow.SetOnFinished([this](TExternalApp*) { ReadSessionNames(); });
  host_.Link->OpenPuttyWindow();
}

void TSCPSettingsForm2::ChangePasswordClick() {
  ApplyConnectionFields();
  if (host_.Link != nullptr) host_.Link->ChangePassword();
}

std::string TSCPSettingsForm2::SessionsFolder() const {
  std::string putty_dir;
  // The loop does not stop at a match, so the last PUTTYDIR entry wins; 9 is the length of
  // "PUTTYDIR=". An empty value falls through to the process environment, then to the home folder.
  if (host_.Link != nullptr)
    for (const std::string& entry : host_.Link->ToolEnvironment)
      if (entry.rfind("PUTTYDIR=", 0) == 0) putty_dir = entry.substr(9);
  if (putty_dir.empty())
    if (const char* env = std::getenv("PUTTYDIR")) putty_dir = env;
  if (!putty_dir.empty()) return (std::filesystem::path(putty_dir) / SessionsKey).string();
  const char* home = std::getenv("HOME");
  return (std::filesystem::path(home != nullptr ? home : "") / ".putty" / SessionsKey).string();
}

void TSCPSettingsForm2::ReadSessionNames() {
  SessionNames.clear();
  std::error_code error;
  // With the error code, a missing folder yields an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(SessionsFolder(), error))
    if (entry.is_regular_file(error)) SessionNames.push_back(Replaced(entry.path().filename().string(), "%20", " "));
  // Directory order is unspecified, so the names are sorted.
  std::sort(SessionNames.begin(), SessionNames.end());
}

std::string TSCPSettingsForm2::ReadSessionValue(const std::string& session, const std::string& name) const {
  // A name is one file of the folder, never a path out of it.
  if (session.empty() || session.find('/') != std::string::npos || session == "." || session == "..") return {};
  // Reverses the decoding of ReadSessionNames: session "my box" is read from file "my%20box". A
  // file that cannot be opened gives an empty value, as a missing key does.
  std::ifstream in(std::filesystem::path(SessionsFolder()) / Replaced(session, " ", "%20"));
  const std::string key = name + "=";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return {};
}

void TSCPSettingsForm2::LoadSession(const std::string& session) {
  User = ReadSessionValue(session, "UserName");
  Ip = ReadSessionValue(session, "HostName");
  // The old password belonged to another login, so it is not carried over. The link itself changes
  // only at the next ApplyConnectionFields.
  Password.clear();
  Changed();
}

}  // namespace setup
