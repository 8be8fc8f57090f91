#pragma once
// The developer's "Debug" window (TForm_DebugTest): a memo and two columns
// of buttons that show internal state of the configurator and start test
// actions. Opened by the main window's debug button, which shows only in
// developer mode.
//
// What Linux cannot show as the Windows program did: the instance size of
// an arbitrary window or thread (C++ has no run-time instance size; the
// windows our getters made register theirs, a thread shows the size of
// its runner class when it is a console runner, else of the thread base),
// and the program file's attachment record (a Linux program carries none:
// its three fields read 0, 0 and empty).
//
// GUI thread only.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "setup/front_end/editor_forms.h"
#include "setup/model/integer_range.h"

namespace platform {
class Gui_Invoker;
}

namespace setup {

class TConfiguratorProgram;
class TDosThread;

// Stands for the division error of "EDivByZero": an integer division by
// zero is undefined behaviour in C++ and a signal on Linux.
class EDivByZero : public std::runtime_error {
 public:
  EDivByZero() : std::runtime_error("Division by zero") {}
};

struct TDebugServices {
  // The program's command line, its name first.
  std::vector<std::string> CommandLine;
  // The answer of the last device query over SSH; null: none.
  std::function<std::vector<std::string>()> DeviceAnswer;
  // The application's top-level windows; null: the registered ones.
  std::function<std::vector<TRegisteredWindow>()> TopLevelWindows;
  // The Linux files the last archive load read and did not read.
  std::function<void(std::vector<std::string>& loaded, std::vector<std::string>& not_loaded)> LoadedLinuxFiles;
  // Runs the formula tool's exit on the GUI thread; null: "FM" refused.
  platform::Gui_Invoker* Gui = nullptr;
  // Writes an HTML file of the objects table; null: the built-in table.
  std::function<bool(const std::string& file)> SaveObjectsHtml;
};

class TForm_DebugTest {
 public:
  TForm_DebugTest(TConfiguratorProgram& program, TDebugServices services);
  ~TForm_DebugTest();
  TForm_DebugTest(const TForm_DebugTest&) = delete;
  TForm_DebugTest& operator=(const TForm_DebugTest&) = delete;

  // ---- the buttons, left column then right column
  void ObjAddrUpClick();
  void ThreadsClick();
  void FormsClick();
  void DeviceInfoClick();
  void ZupConfClick();
  void KovrimXmlClick();
  void StartClick() {}
  void StopClick() {}
  void AttachmentClick();
  void CliParamsClick();
  void LoadedLinuxFilesClick();
  [[noreturn]] void DivByZeroClick();
  void ForbPortsQB2Click();
  void ForbPortsClick();
  void PrtGroupingClick();
  void ShowLogClick() {}
  // "FM": the configuration through the external formula tool; answers
  // false when nothing was started (the memo says why).
  bool FmClick();
  void Iec61850Click();
  void ObjToHtmlClick();
  void GoClick();
  void ConvertClick() {}
  void TestFileClick();
  void TemplateClick();
  void SaveCsvVerClick();

  // The formula tool runs: the grids and editing commands are locked.
  bool FormulaToolRunning() const { return tool_ != nullptr && !tool_done_; }

  std::string Caption = "Debug";
  std::string Memo;
  std::string EditPC = "QBK-C1-D";
  bool SaveCsvVerVisible = false;
  bool Visible = false;
  std::function<void()> ShowWindow;
  // The view's showing for every instance (the Qt program installs it).
  static inline std::function<void(TForm_DebugTest&)> DefaultShowWindow;
  TIntegerRange Ports;
  TIntegerRangeList RangeList;

 private:
  void ToolEnded(int exit_code);

  TConfiguratorProgram& program_;
  TDebugServices services_;
  std::unique_ptr<TDosThread> tool_;
  bool tool_done_ = false;
  std::string tool_file_;
};

// "CLI params": the command line with the value of --ssh-pw and the
// password of a --uri shown as "***".
std::string MaskedCommandLine(const std::vector<std::string>& args);
// The text as HTML content: "<", ">", "&" and both quotes escaped.
std::string HtmlEscape(std::string_view text);

// The single window, made on first use for the main window with the
// services installed before (InstallDebugServices).
void InstallDebugServices(TDebugServices services);
TForm_DebugTest& DebugTestForm();
void ReleaseDebugTestForm();
// The main window's DebugButton: grid edits ended, shown without waiting.
void ShowDebugWindow();

}  // namespace setup
