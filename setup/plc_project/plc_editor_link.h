#pragma once
// The link that hands the configuration's PLC project to an external PLC
// editor: it writes the project file the editor works on (every POU's
// interface emptied), starts the editor as a process of its own, watches
// it, and takes the editor's work back when it ends.
//
// The configurator's main window holds at most one link. Its halves of the
// window's uses are here (Tool_Button, After_Load, Collect_Project,
// Release), with small callbacks for what the window does itself: the
// information box, the editing lock, the setup log.
//
// Everything runs on the GUI thread; PollTimer ticks on it too.

#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "setup/plc_project/tc6_binding.h"

namespace plc {

// The editor's process: its pid (0 before the first start) and whether it
// has been reaped, after which nothing is signalled any more.
struct TPLCEditorProcessInfo {
  int64_t ProcessId = 0;
  bool Reaped = false;
};

// The editor's command line: the program and its arguments, each passed as
// it is (no shell, no length limit).
struct TPLCEditorCommandLine {
  std::string Program;  // absolute, relative to BaseFolder, or a bare name on PATH
  std::vector<std::string> Arguments;
};

// What the window shows and logs; the link never talks to the user itself.
struct TPLCEditorCallbacks {
  std::function<void(const std::string& text)> ShowInformation;
  std::function<void(bool locked)> SetEditingLocked;
  std::function<void(const std::string& text)> LogError;
  // The editor's process has ended and its work was taken back.
  std::function<void()> OnEditorEnded;
};

class TPLCEditorLink {
 public:
  TPLCEditorLink();
  virtual ~TPLCEditorLink();
  TPLCEditorLink(const TPLCEditorLink&) = delete;
  TPLCEditorLink& operator=(const TPLCEditorLink&) = delete;

  TPLCEditorProcessInfo ProcessInfo;
  TPLCEditorCommandLine CommandLine;
  uint16_t ShowMode = 1;  // kept for the settings; a Linux editor places its own windows
  QTimer PollTimer;
  IXMLProject Project;
  std::filesystem::path ProjectFile;
  std::filesystem::path BaseFolder;
  TPLCEditorCallbacks Callbacks;

  // Called while a project file is prepared, after the interfaces are
  // emptied; a link for a particular editor may adjust the project here.
  virtual void AdjustProject() {}

  // Starts the editor: 0 when started, -1 when not (the reason in `error`).
  // Arms PollTimer at 1000 ms either way.
  int32_t Launch(const TPLCEditorCommandLine& command_line, uint16_t show_mode, std::string* error = nullptr);
  int32_t Start(std::string* error = nullptr);
  bool IsRunning();
  // Ends the editor's process group and reaps it; answers 0. Nothing is
  // signalled before a launch or once the editor has been reaped.
  int32_t Kill();
  // Whether Program is an executable regular file (as given when absolute,
  // under BaseFolder when relative, on PATH when a bare name).
  bool EditorPresent() const;
  std::filesystem::path EditorProgramPath() const;

  // Binds the text as the new Project. Refused text clears Project (never
  // leaving another configuration's project to be saved) and answers the
  // reason.
  bool ParseProject(std::string_view text, std::string* error = nullptr);
  // ParseProject on the lines, each followed by CR LF.
  bool ParseProjectList(const std::vector<std::string>& lines, std::string* error = nullptr);
  // Project := the project file, interfaces emptied, AdjustProject, written
  // back. False with the reason when the file does not load or cannot be
  // written.
  bool PrepareProjectFile(std::string* error = nullptr);
  // Every POU's interface emptied; a POU without one gets an empty one,
  // as its first child. A project without POUs is left as it is.
  void ClearPouInterfaces();
  // Writes Project re-indented (UTF-8, CR LF lines) to ProjectFile, whole.
  // False with the reason; the file is left as it was then.
  bool SaveProjectFile(std::string* error = nullptr);

  // The project's text as the configuration carries it (the document
  // element, raw, one line per entry).
  std::vector<std::string> ProjectLines() const;

  // ---- The window's uses ----
  // The PLC tool button.
  void Tool_Button();
  // After a configuration was opened or received, or all grids rebuilt.
  void After_Load(const std::vector<std::string>& plc_project_text);
  // Before a save or send: the configuration's text, replaced by the
  // project the editor saved when it changed its file. Answers whether the
  // text was replaced.
  bool Collect_Project(std::vector<std::string>& plc_project_text);
  // When the window is destroyed.
  void Release();

 protected:
  // PollTimer's tick: once the editor has ended, the timer stops, its work
  // is taken back, editing is unlocked and OnEditorEnded raised.
  void Tick();

 private:
  // Takes the editor's file back when it changed since we wrote it.
  void Take_Back();
  void Log(const std::string& text);
  static std::vector<std::string> Lines_Of(const IXMLProject& project);

  platform::Child_Process process_;
  std::optional<std::string> written_digest_;  // of the file as we last wrote or took it
  IXMLProject taken_project_;                  // the editor's work, once its file changed
};

}  // namespace plc
