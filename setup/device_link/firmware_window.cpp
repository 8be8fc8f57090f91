/*
 * Drives the firmware upgrade from three buttons and keeps the log the view shows. Each step first
 * hooks the handler for its end into Link->Upgrade and then starts the tool; that handler decides
 * whether the next step follows. The update button thus runs prepare, upload and apply as a chain
 * that stops at the first failure. Output and ends are also passed on to the handlers that
 * FormShow took from Link.
 */
#include "setup/device_link/firmware_window.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "setup/device_link/firmware_upgrade.h"
#include "setup/device_link/stamped_log.h"
#include "setup/device_link/transfer_controller.h"

namespace setup {

TSSHUpdateForm::TSSHUpdateForm(const platform::Clock* clock)
    : clock_(clock != nullptr ? clock : &platform::Current_Clock()) {}

// Link has to be set before this, or the saved handlers stay empty. FormClose writes them back
// into Link, so the two calls belong in a pair around the same Link.
void TSSHUpdateForm::FormShow() {
  Visible = true;
  if (Link == nullptr) return;
  SavedOnOutput = Link->OnOutput;
  SavedOnExit = Link->OnExit;
}

void TSSHUpdateForm::FormClose() {
  Visible = false;
  if (Link == nullptr) return;
  Link->OnOutput = SavedOnOutput;
  Link->OnExit = SavedOnExit;
}

// There is one exit handler at a time, and it names the step under way. Hook before starting the
// step, otherwise its end goes to the handler of the step before.
void TSSHUpdateForm::HookUpgrade(TLinkExitEvent on_exit) {
  Link->Upgrade->OnOutput = [this](const void* s, std::string_view t, int k, const void* o) {
    UpgradeOutput(s, t, k, o);
  };
  Link->Upgrade->OnExit = std::move(on_exit);
}

void TSSHUpdateForm::Button1Click() {
  if (Link == nullptr || !OpenDialog1) return;
  const std::optional<std::string> file = OpenDialog1(OpenDialogFilter);
  if (!file) return;
  TXDevUpgrade& upgrade = *Link->Upgrade;
  upgrade.PackageFile = *file;
  HookUpgrade([this](const void* s, std::string_view t, int c) { ExtractEnded(s, t, c); });
  // Only the package unpacked last may be sent.
  Button2Enabled = false;
  Changed();
  // No process has been started at this point, so no end event would come to report the failure;
  // it is logged here instead.
  if (!upgrade.ClearLocalFolders()) {
    AddLogText("Cannot clear the unpacked package");
    AddLogText("Failed!");
    return;
  }
  std::string echo;
  upgrade.ExtractPackage(echo);
}

void TSSHUpdateForm::Button2Click() {
  if (Link == nullptr) return;
  // First link of the chain: PrepareEnded starts the upload and UploadEnded the apply.
  HookUpgrade([this](const void* s, std::string_view t, int c) { PrepareEnded(s, t, c); });
  std::string echo;
  Link->Upgrade->PrepareRemote(echo);
}

void TSSHUpdateForm::Button3Click() {
  if (Link == nullptr) return;
  HookUpgrade([this](const void* s, std::string_view t, int c) { ResultsFetched(s, t, c); });
  std::string echo;
  Link->Upgrade->FetchResults(echo);
}

// Passes the event on in any case, then tells whether the sender is a runner. The link can also
// name itself as sender, as LogRaw does for its own lines, and the handlers that cast the sender
// to TDosThread rely on such events being held back here.
bool TSSHUpdateForm::RunnerExit(const void* sender, std::string_view text, int exit_code) {
  if (SavedOnExit) SavedOnExit(sender, text, exit_code);
  return Link != nullptr && sender != nullptr && sender != Link->Upgrade.get();
}

void TSSHUpdateForm::ExtractEnded(const void* sender, std::string_view text, int exit_code) {
  if (!RunnerExit(sender, text, exit_code)) return;
  // The code alone is enough, as TXDevUpgrade has already turned a refused package or tree into a
  // non-zero one.
  if (exit_code == 0) {
    Button2Enabled = true;
    Changed();
  } else {
    Button2Enabled = false;
    AddLogText("Failed!");
  }
}

void TSSHUpdateForm::PrepareEnded(const void* sender, std::string_view text, int exit_code) {
  if (!RunnerExit(sender, text, exit_code)) return;
  if (exit_code != 0) {
    AddLogText("Failed!");
    return;
  }
  // Replaces this very handler, so the end of the upload does not come back here and start a
  // second one.
  HookUpgrade([this](const void* s, std::string_view t, int c) { UploadEnded(s, t, c); });
  std::string echo;
  Link->Upgrade->UploadPackage(echo);
}

void TSSHUpdateForm::UploadEnded(const void* sender, std::string_view text, int exit_code) {
  if (!RunnerExit(sender, text, exit_code)) return;
  // The cast holds because RunnerExit has ruled out a null sender and the link itself. The runner
  // is needed since a tool may exit with 0 after printing a text that marks its run as failed.
  const auto* runner = static_cast<const TDosThread*>(sender);
  // A cut upload is never moved into place.
  if (exit_code != 0 || !runner->Succeeded(exit_code)) {
    AddLogText("Failed!");
    return;
  }
  HookUpgrade([this](const void* s, std::string_view t, int c) { ApplyEnded(s, t, c); });
  std::string echo;
  Link->Upgrade->ApplyUpgrade(echo);
}

void TSSHUpdateForm::ApplyEnded(const void* sender, std::string_view text, int exit_code) {
  if (!RunnerExit(sender, text, exit_code)) return;
  const auto* runner = static_cast<const TDosThread*>(sender);
  AddLogText(exit_code == 0 && runner->Succeeded(exit_code) ? "All Done!" : "Failed!");
}

void TSSHUpdateForm::ResultsFetched(const void* sender, std::string_view text, int exit_code) {
  if (!RunnerExit(sender, text, exit_code)) return;
  // Zero means that at least one of the files arrived, not both.
  if (exit_code != 0) {
    AddLogText("Failed getting result!");
    return;
  }
  ShowResultFile("res.txt");
  ShowResultFile("err.txt");
}

void TSSHUpdateForm::ShowResultFile(const std::string& name) {
  const std::string file = Link->Upgrade->LocalResultFolder() + "/" + name;
  // A file the device did not have is passed over without a line in the log.
  if (!std::filesystem::is_regular_file(file)) return;
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Device text: shown as characters, whatever bytes it holds.
  TUtf8ChunkDecoder decoder;
  const std::string text = decoder.Decode(bytes) + decoder.Flush();
  AddLogText(name + ":", TLineStyle::Header);
  AddLogText(text, TLineStyle::Result);
}

void TSSHUpdateForm::UpgradeOutput(const void* sender, std::string_view text, int kind, const void* owner) {
  AddLogText(text);
  if (SavedOnOutput) SavedOnOutput(sender, text, kind, owner);
}

void TSSHUpdateForm::AddLogText(std::string_view text, TLineStyle style) { AddLogLines(SplitLogLines(text), style); }

void TSSHUpdateForm::AddLogLines(const std::vector<std::string>& lines, TLineStyle style) {
  // Taken before the first line is added, as it depends on whether the log is still empty.
  const std::string stamp = NextLogStamp(clock_->Now_Local(), RichEdit_Log.empty(), LastStamp);
  for (const std::string& line : lines) {
    RichEdit_Log.push_back({stamp + ": " + line, style});
    while (RichEdit_Log.size() > MaxLogLines) RichEdit_Log.pop_front();
  }
  Changed();
}

}  // namespace setup
