#pragma once
// The model of the "Firmware Update" window: pick a package, unpack it,
// send it to the device and make the device install it, fetch the
// device's result files; every tool line goes into a stamped log. The Qt
// view (qt/firmware_window_view.*) only shows this model.
//
// GUI thread only.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "setup/device_link/linux_link.h"

namespace setup {

class TPuttySSHComX;

class TSSHUpdateForm {
 public:
  static constexpr const char* Caption = "Firmware Update";
  static constexpr int Width = 336;
  static constexpr int Height = 220;
  static constexpr const char* Button1Caption = "Pick";
  static constexpr const char* Button2Caption = "Update";
  static constexpr const char* Button3Caption = "Get Result";
  static constexpr const char* OpenDialogFilter = "Update file (*.7z)|*.7z";
  static constexpr size_t MaxLogLines = 4096;

  // How a log line is shown: tool lines plain, the result files' names
  // bold, their lines dark green (0, 100, 0).
  enum class TLineStyle : uint8_t { Plain, Header, Result };
  struct TLogLine {
    std::string Text;
    TLineStyle Style = TLineStyle::Plain;
    bool operator==(const TLogLine&) const = default;
  };

  // Clock null: platform::Current_Clock().
  explicit TSSHUpdateForm(const platform::Clock* clock = nullptr);

  bool Button2Enabled = false;
  // The open dialog: the chosen file, nullopt when cancelled.
  std::function<std::optional<std::string>(const std::string& filter)> OpenDialog1;
  std::deque<TLogLine> RichEdit_Log;
  TLinkOutputEvent SavedOnOutput;
  TLinkExitEvent SavedOnExit;
  std::optional<platform::TSystemTime> LastStamp;
  TPuttySSHComX* Link = nullptr;
  bool Visible = false;
  // The view redraws the log and the buttons.
  std::function<void()> OnChanged;

  void FormShow();
  void FormClose();
  void Button1Click();
  void Button2Click();
  void Button3Click();

  void ExtractEnded(const void* sender, std::string_view text, int exit_code);
  void PrepareEnded(const void* sender, std::string_view text, int exit_code);
  void UploadEnded(const void* sender, std::string_view text, int exit_code);
  void ApplyEnded(const void* sender, std::string_view text, int exit_code);
  void ResultsFetched(const void* sender, std::string_view text, int exit_code);
  void UpgradeOutput(const void* sender, std::string_view text, int kind, const void* owner);

  void AddLogText(std::string_view text, TLineStyle style = TLineStyle::Plain);
  // One stamp for all lines of one call.
  void AddLogLines(const std::vector<std::string>& lines, TLineStyle style = TLineStyle::Plain);

 private:
  // The exit handlers' common start: the saved handler, then whether the
  // event is a runner's.
  bool RunnerExit(const void* sender, std::string_view text, int exit_code);
  void HookUpgrade(TLinkExitEvent on_exit);
  void ShowResultFile(const std::string& name);
  void Changed() {
    if (OnChanged) OnChanged();
  }

  const platform::Clock* clock_;
};

}  // namespace setup
