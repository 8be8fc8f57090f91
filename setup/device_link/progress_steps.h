#pragma once
// The step display of a transfer, as a model: one line per step with its
// state, the time it took and the tools' last word, under a title with a
// Cancel/Close button and the buttons that save what was received. The Qt
// panel (progress_view.h) only shows this model and forwards clicks.
//
// A step's time runs from the moment the step before it closed until the
// next step begins; a failed step keeps the time of its failure. Times come
// from the monotonic clock (platform::Current_Clock, a fake in tests).
//
// GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace setup {

class MTimer {
 public:
  MTimer() = default;
  void Restart();
  int64_t ElapsedMs() const;

 private:
  std::chrono::steady_clock::time_point start_{};
};

// "nn:ss.zzz".
std::string FormatStepTime(int64_t ms);

struct TProgressLine {
  std::string Caption = "x";
  int Index = 0;
  std::string Text;
  std::string Key = "x";
  int Weight = 10;
  bool Changed = false;
  int64_t ElapsedMs = 0;
  int State = 1;

  void SetState(int state);
  void SetElapsed(int64_t ms);
};

enum class TLineColor : uint8_t { WindowText, GrayText, Red };

// A run of characters of a line with its look.
struct TLineFormat {
  int Start = 0;
  int Length = 0;
  bool Bold = false;
  bool StrikeOut = false;
  TLineColor Color = TLineColor::WindowText;
  bool operator==(const TLineFormat&) const = default;
};

// One line as drawn: its text and the three formats (whole line, the
// number, the caption and one character more), positions in the line.
struct TDrawnLine {
  std::string Text;
  TLineFormat Whole;
  TLineFormat Number;
  TLineFormat Caption;
};

class TFrame_ProgressSteps {
 public:
  TFrame_ProgressSteps() = default;

  // "key=caption#weight" lines, weight 10 when absent or not a number.
  void LoadStepScript(std::string_view script);
  void SetStepState(std::string_view key, int state, std::string_view text);
  // The update timer ran out: redraws the current step.
  void Timer_ProgressUpdate();

  const std::vector<TDrawnLine>& Lines() const { return lines_; }
  const std::vector<std::unique_ptr<TProgressLine>>& Steps() const { return steps_; }
  TProgressLine* CurrentLine() const { return current_; }

  bool TimerEnabled = false;
  static constexpr int TimerIntervalMs = 100;
  // The view redraws the line (index) that changed.
  std::function<void(int index)> OnLineDrawn;

 private:
  void Draw(TProgressLine& line);
  TProgressLine* Find(std::string_view key);

  std::vector<std::unique_ptr<TProgressLine>> steps_;
  std::vector<TDrawnLine> lines_;
  MTimer stopwatch_;
  TProgressLine* current_ = nullptr;
};

// The panel's services of the window around it.
struct TProgressInfoHooks {
  // Cancels the transfer of the window's controller.
  std::function<void()> CancelTransfer;
  // The controller's host.
  std::function<std::string()> Host;
  // A save dialog: title, filter, default extension and proposed name;
  // the chosen file (its overwriting confirmed), nullopt when cancelled.
  std::function<std::optional<std::string>(const std::string& title, const std::string& filter,
                                           const std::string& default_ext, const std::string& proposed)>
      AskSaveFile;
  // Saves the received log archive under the name (the device logs).
  std::function<bool(const std::string& file)> SaveLogsAs;
  // The received work file of a kind (2 binary image, 3 archive).
  std::function<std::string(int kind)> ReceivedFile;
  // A line for the SSH log.
  std::function<void(const std::string& line)> Log;
};

class TFrame_ProgressInfo {
 public:
  TFrame_ProgressInfo() = default;

  TFrame_ProgressSteps Steps;
  TProgressInfoHooks Hooks;

  std::string Label_Info = "()";
  std::string CancelCaption = "Cancel R/W";
  int CancelTag = 0;
  bool SaveVisible = false;
  bool SaveOrigVisible = false;
  static constexpr const char* SaveCaption = "Save";
  static constexpr const char* SaveOrigCaption = "Save original";

  int Kind = 0;  // 0 logs, 2 binary image, 3 archive
  bool IsRead = false;
  int PreferredHeight = 1;

  void StartReadBin();
  void StartReadTarXz();
  void StartWriteBin();
  void StartWriteTarXz();
  void StartGetLogs();

  // A report with a key not in the script changes nothing.
  void SetStepState(std::string_view key, int state, std::string_view text);
  void Button_CancelClick();
  void Button_SaveClick();
  void Button_SaveOrigClick();
  void FrameResize(int height);
  void StopProgressTimer() { Steps.TimerEnabled = false; }

  static constexpr const char* ReadScript = "DOWNLOAD=Download file#50\r\nMD5=MD5 check#10\r\nOPEN=Open file#10\r\nDONE=Done#5";
  static constexpr const char* WriteScript =
      "UPLOAD=Upload file#50\r\nMD5=MD5 check#10\r\nASKAPPLY=Apply confirmation#5\r\nAPPLY=Applying and sending "
      "reset#20\r\nDONE=Done#5";
  static constexpr const char* LogsScript =
      "CMD=Send request#10\r\nREMPROGRES=Device is packing#10\r\nDOWNLOAD=Download file#50\r\nMD5=MD5 "
      "check#10\r\nSAVE=Save logs file#10\r\nDONE=Done#5";

 private:
  void Start(int kind, bool is_read, const char* script, int height, const char* title);
  void ShowClose();
};

}  // namespace setup
