/*
 * Keeps the steps of a transfer and turns each into a line of text with formats for its number and
 * caption. A Start method loads one of the fixed scripts; then reports by key reach
 * TFrame_ProgressInfo, which passes them to TFrame_ProgressSteps and adjusts buttons and timer.
 * One stopwatch serves all steps, so a step's time must be taken before the stopwatch is restarted
 * for the next. Changed lines are announced through OnLineDrawn, while title, buttons and
 * TimerEnabled are plain fields the view has to read.
 */
#include "setup/device_link/progress_steps.h"

#include <cstdio>
#include <cstdlib>

#include "platform/file_io.h"

namespace setup {

namespace {

// Skips empty lines, so a script may end with or without a line break. The pieces are views into
// `script` and are valid only as long as its text.
std::vector<std::string_view> ScriptLines(std::string_view script) {
  std::vector<std::string_view> lines;
  while (!script.empty()) {
    const size_t end = script.find('\n');
    std::string_view line = script.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    script.remove_prefix(end + 1);
  }
  return lines;
}

// Accepts one to nine digits, so the value always fits an int: "50" gives 50, while "", "-5" and
// "5x" give the default 10.
int WeightOf(std::string_view text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos) return 10;
  return std::atoi(std::string(text).c_str());
}

std::string TwoDigits(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%2d", n);
  return text;
}

}  // namespace

void MTimer::Restart() { start_ = platform::Current_Clock().Now_Steady(); }

int64_t MTimer::ElapsedMs() const {
  const auto now = platform::Current_Clock().Now_Steady();
  const auto span = now > start_ ? now - start_ : start_ - now;
  return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

// Minutes are not carried into hours: 83456 ms gives "01:23.456" and 3600000 ms gives "60:00.000".
std::string FormatStepTime(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return text;
}

void TProgressLine::SetState(int state) {
  if (State != state) Changed = true;
  State = state;
}

void TProgressLine::SetElapsed(int64_t ms) {
  if (ElapsedMs != ms) Changed = true;
  ElapsedMs = ms;
}

void TFrame_ProgressSteps::LoadStepScript(std::string_view script) {
  steps_.clear();
  lines_.clear();
  // The steps were freed above, so the pointer to one of them must go too. The stopwatch starts
  // here because the first step reported is timed from the loading of the script.
  current_ = nullptr;
  stopwatch_.Restart();
  int index = 0;
  for (std::string_view line : ScriptLines(script)) {
    auto step = std::make_unique<TProgressLine>();
    // "MD5=MD5 check#10" gives key "MD5", caption "MD5 check" and weight 10. Without "=" the whole
    // line is the key and the caption stays empty.
    const size_t equals = line.find('=');
    step->Index = index++;
    step->Key = std::string(line.substr(0, equals));
    step->State = 1;
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1);
    const size_t hash = value.find('#');
    step->Caption = std::string(value.substr(0, hash));
    step->Weight = hash == std::string_view::npos ? 10 : WeightOf(value.substr(hash + 1));
    steps_.push_back(std::move(step));
    lines_.emplace_back();
  }
  // Drawn only when both lists are complete, so an OnLineDrawn handler that reads Lines() finds a
  // line for each step.
  for (auto& step : steps_) Draw(*step);
}

TProgressLine* TFrame_ProgressSteps::Find(std::string_view key) {
  if (current_ != nullptr && current_->Key == key) return current_;
  for (auto& step : steps_) {
    if (step->Key == key) return step.get();
  }
  return nullptr;
}

void TFrame_ProgressSteps::SetStepState(std::string_view key, int state, std::string_view text) {
  TProgressLine* found = Find(key);
  // A key the script does not have changes nothing: the running step
  // keeps running and keeps its time.
  if (found == nullptr) return;
  TProgressLine* previous = current_;
  // State 5 marks a step without making it current: the running step is not closed and the
  // stopwatch runs on.
  if (state == 5) {
    found->SetState(state);
    Draw(*found);
    return;
  }
  current_ = found;
  // Without a previous step the stopwatch is left alone. current_ already points to the new step,
  // so the Draw below leaves the previous one's time as it is set here.
  if (previous != nullptr) {
    previous->SetElapsed(stopwatch_.ElapsedMs());
    if (previous != found) {
      // A new step always closes the one before it.
      previous->SetState(3);
      Draw(*previous);
      stopwatch_.Restart();
    }
  }
  // A step that fails keeps the time of its failure, even as the first
  // report of the transfer.
  if (state == 4 && found->State != 4) found->SetElapsed(stopwatch_.ElapsedMs());
  if (!text.empty()) {
    // "#..." texts are generic: they never hide a more precise text of a
    // step already in this state.
    const bool generic = text.front() == '#';
    // Compares with the state from before this report, so it must come before SetState: a "#" text
    // replaces an earlier one when the step goes from 2 to 3, but not while it stays in 2. An
    // empty text keeps the old one.
    if (!generic || found->Text.empty() || found->State != state) found->Text = std::string(text);
  }
  found->SetState(state);
  Draw(*found);
}

void TFrame_ProgressSteps::Timer_ProgressUpdate() {
  if (current_ != nullptr) Draw(*current_);
}

// With index 0, caption "Download file", state 2, 1234 ms and text "45%" the line reads " 1.
// Download file (00:01.234) 45%". The number is padded to two places, so the caption starts at 4;
// its format is 14 long, 13 characters and the blank after them.
void TFrame_ProgressSteps::Draw(TProgressLine& line) {
  // Only the current step's time runs; a closed step keeps the time it was
  // closed with, a failed one the time of its failure.
  if (&line == current_ && line.State != 1 && line.State != 4) line.SetElapsed(stopwatch_.ElapsedMs());
  const std::string number = TwoDigits(line.Index + 1);
  std::string text;
  if (line.State == 2 || line.State == 3 || line.State == 4) {
    text = number + ". " + line.Caption + " (" + FormatStepTime(line.ElapsedMs) + ") " + line.Text;
  } else {
    text = number + ". " + line.Caption;
  }
  TDrawnLine& drawn = lines_[static_cast<size_t>(line.Index)];
  const bool redraw = drawn.Text != text || line.Changed;
  line.Changed = false;
  drawn.Text = text;
  const int length = static_cast<int>(text.size());
  const int caption_length = static_cast<int>(line.Caption.size()) + 1;
  drawn.Whole = {0, length, false, false, line.State == 1 ? TLineColor::GrayText : TLineColor::WindowText};
  drawn.Number = {0, 3, true, false, drawn.Whole.Color};
  drawn.Caption = drawn.Whole;
  drawn.Caption.Start = 4;
  drawn.Caption.Length = caption_length;
  switch (line.State) {
    case 2:
    case 6:
      drawn.Caption.Bold = true;
      drawn.Caption.Color = TLineColor::WindowText;
      break;
    case 4:
      drawn.Caption.Bold = true;
      drawn.Caption.Color = TLineColor::Red;
      break;
    case 5:
      drawn.Caption.Color = TLineColor::GrayText;
      drawn.Caption.StrikeOut = true;
      break;
    default:
      break;
  }
  if (redraw && OnLineDrawn) OnLineDrawn(line.Index);
}

// ------------------------------------------------------------ the panel

void TFrame_ProgressInfo::Start(int kind, bool is_read, const char* script, int height, const char* title) {
  Kind = kind;
  IsRead = is_read;
  Steps.LoadStepScript(script);
  PreferredHeight = height;
  const platform::TSystemTime now = platform::Current_Clock().Now_Local();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u", now.Year, now.Month, now.Day, now.Hour,
                now.Minute, now.Second);
  Label_Info = "[" + std::string(stamp) + "] " + title;
  CancelCaption = "Cancel";
  CancelTag = 0;
  SaveVisible = false;
  SaveOrigVisible = false;
  Steps.TimerEnabled = true;
}

void TFrame_ProgressInfo::StartReadBin() { Start(2, true, ReadScript, 85, "Read bin"); }
void TFrame_ProgressInfo::StartReadTarXz() { Start(3, true, ReadScript, 85, "Read tar.xz"); }
void TFrame_ProgressInfo::StartWriteBin() { Start(2, false, WriteScript, 100, "Write bin"); }
void TFrame_ProgressInfo::StartWriteTarXz() { Start(3, false, WriteScript, 100, "Write tar.xz"); }
void TFrame_ProgressInfo::StartGetLogs() { Start(0, true, LogsScript, 110, "Get logs"); }

void TFrame_ProgressInfo::ShowClose() {
  CancelCaption = "Close";
  CancelTag = 1;
}

void TFrame_ProgressInfo::SetStepState(std::string_view key, int state, std::string_view text) {
  bool known = false;
  // Steps ignores an unknown key by itself, but the button and timer changes below would still
  // happen, such as a save dialog for "SAVE" during a read.
  for (const auto& step : Steps.Steps()) known = known || step->Key == key;
  if (!known) return;
  Steps.SetStepState(key, state, text);
  if (key == "DONE") {
    ShowClose();
    Steps.TimerEnabled = false;
  } else if (key == "SAVE") {
    // The dialog is answered first, then the Save button is shown for saving again. The nested
    // DONE report closes the SAVE step, shows Close and stops the timer.
    Button_SaveClick();
    SaveVisible = true;
    SetStepState("DONE", 6, "");
  } else if (key == "MD5" && IsRead && (Kind == 2 || Kind == 3)) {
    SaveOrigVisible = true;
  }
  if (state == 4) ShowClose();
}

void TFrame_ProgressInfo::Button_CancelClick() {
  if (CancelTag == 0 && Hooks.CancelTransfer) Hooks.CancelTransfer();
}

void TFrame_ProgressInfo::Button_SaveClick() {
  if (!Hooks.AskSaveFile) return;
  const platform::TSystemTime now = platform::Current_Clock().Now_Local();
  char stamp[32];
  // For host "dev1" on 15 March 2024 at 09:07 the proposed name is "dev1_2024_0315_0907"; without
  // a Host hook it begins with the underscore.
  std::snprintf(stamp, sizeof stamp, "%04u_%02u%02u_%02u%02u", now.Year, now.Month, now.Day, now.Hour, now.Minute);
  const std::string host = Hooks.Host ? Hooks.Host() : std::string();
  const std::optional<std::string> file =
      Hooks.AskSaveFile("Save Logs", "tar.gz (*.tar.gz)|*.tar.gz", "tar.gz", host + "_" + stamp);
  if (file && Hooks.SaveLogsAs) Hooks.SaveLogsAs(*file);
}

void TFrame_ProgressInfo::Button_SaveOrigClick() {
  if (!Hooks.AskSaveFile) return;
  const bool image = Kind == 2;
  const std::optional<std::string> target =
      Hooks.AskSaveFile("Save configuration", image ? "bin (*.bin)|*.bin" : "tar.xz (*.tar.xz)|*.tar.xz",
                        image ? "bin" : "tar.xz", "");
  if (!target) return;
  const std::string source = Hooks.ReceivedFile ? Hooks.ReceivedFile(Kind) : std::string();
  // Without a ReceivedFile hook the source is empty, which is handled like an unreadable file:
  // nothing is written and the failure is logged.
  const std::optional<std::string> bytes = source.empty() ? std::nullopt : platform::Read_File(source);
  std::string error;
  if (!bytes) {
    error = "the received file " + source + " cannot be read";
  } else if (platform::Write_File_Atomically(*target, *bytes, &error)) {
    return;
  }
  // The dialog confirmed the name: a save that did not happen is said.
  if (Hooks.Log) Hooks.Log("Save original to " + *target + " failed: " + error);
}

void TFrame_ProgressInfo::FrameResize(int height) {
  // Only the redrawing by timer stops at this height. Times come from the stopwatch, not from
  // counted ticks, so the next Draw of the running step shows its full time.
  if (height <= 20) {
    Steps.TimerEnabled = false;
  } else if (!Steps.TimerEnabled) {
    Steps.TimerEnabled = true;
  }
}

}  // namespace setup
