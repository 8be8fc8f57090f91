/*
 * Runs an external PLC editor on a project file and brings its changes back. The project is
 * written to ProjectFile and a digest of the written bytes kept; a timer polls the editor process,
 * and when it has ended the file is compared with the digest and reloaded if it differs. A project
 * taken back this way waits in taken_project_ until Collect_Project turns it into lines for the
 * configuration. Tool_Button starts the round and locks editing, Tick ends it and unlocks; Release
 * ends it without either.
 */
#include "setup/plc_project/plc_editor_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <cstdlib>

#include "platform/file_io.h"

namespace plc {

namespace {

constexpr int kPollMilliseconds = 1000;

// Tells whether the editor changed the file we wrote: the size and a hash
// of the bytes (a change detector, not a protection against anyone).
std::string Digest(std::string_view bytes) {
  // std::hash need not give the same value in another run of the program, so a digest is only good
  // for comparing within this one.
  return std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string_view>{}(bytes));
}

bool Is_Executable_File(const std::filesystem::path& path) {
  struct stat status {};
  // A folder can pass the X_OK test too, hence the check for a regular file; stat follows symbolic
  // links.
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void Set_Error(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// LF line ends as CR LF; a CR already before an LF stays one line end.
std::string With_Crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    out.append(text.data() + start, end - start);
    // The test for end == 0 protects the look back when the text begins with LF. Example:
    // "a\nb\r\n" becomes "a\r\nb\r\n".
    if (end == 0 || text[end - 1] != '\r') out += '\r';
    out += '\n';
  }
  out.append(text.data() + start, text.size() - start);
  return out;
}

}  // namespace

TPLCEditorLink::TPLCEditorLink() {
  QObject::connect(&PollTimer, &QTimer::timeout, [this] { Tick(); });
}

TPLCEditorLink::~TPLCEditorLink() = default;

// An absolute program stays as it is, one with a slash is taken from BaseFolder, and a bare name
// is searched in PATH. A bare name that is not found comes back unchanged, which EditorPresent
// recognises by the missing parent folder.
std::filesystem::path TPLCEditorLink::EditorProgramPath() const {
  const std::filesystem::path program(CommandLine.Program);
  if (program.empty() || program.is_absolute()) return program;
  if (CommandLine.Program.find('/') != std::string::npos) return BaseFolder / program;
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "";
  while (true) {
    const size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    // An empty PATH entry means the current folder: "/usr/bin::/opt" tries /usr/bin, then ".",
    // then /opt. An unset PATH therefore tries "." once.
    const std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / program;
    if (Is_Executable_File(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return program;
}

bool TPLCEditorLink::EditorPresent() const {
  const std::filesystem::path program = EditorProgramPath();
  // Without the parent folder test a bare name that the search did not find would be looked up in
  // the current folder.
  return !program.empty() && program.has_parent_path() && Is_Executable_File(program);
}

int32_t TPLCEditorLink::Launch(const TPLCEditorCommandLine& command_line, uint16_t show_mode, std::string* error) {
  CommandLine = command_line;
  ShowMode = show_mode;
  PollTimer.setInterval(kPollMilliseconds);
  PollTimer.start();
  std::vector<std::string> argv;
  const std::filesystem::path program = EditorProgramPath();
  argv.push_back(program.empty() ? CommandLine.Program : program.string());
  argv.insert(argv.end(), CommandLine.Arguments.begin(), CommandLine.Arguments.end());
  std::string reason;
  const bool started = process_.Start(argv, {.detached = true}, &reason);
  if (!started) {
    Set_Error(error, reason);
    return -1;
  }
  ProcessInfo = {process_.Pid(), false};
  return 0;
}

int32_t TPLCEditorLink::Start(std::string* error) {
  // A copy, because Launch assigns its argument to CommandLine and would otherwise read from the
  // member it is writing.
  const TPLCEditorCommandLine command_line = CommandLine;
  return Launch(command_line, ShowMode, error);
}

bool TPLCEditorLink::IsRunning() {
  const bool running = process_.Is_Running();
  ProcessInfo.Reaped = process_.Reaped();
  return running;
}

int32_t TPLCEditorLink::Kill() {
  // SIGKILL gives the editor no chance to save; waiting afterwards lets its end be collected
  // before Reaped is read.
  if (process_.Kill(SIGKILL)) process_.Wait();
  ProcessInfo.Reaped = process_.Reaped();
  return 0;
}

bool TPLCEditorLink::ParseProject(std::string_view text, std::string* error) {
  TProjectResult bound = BindProjectText(text);
  Project = bound.Project;  // a refused text leaves no project, never the previous one
  if (!bound) {
    Set_Error(error, bound.Error);
    return false;
  }
  return true;
}

bool TPLCEditorLink::ParseProjectList(const std::vector<std::string>& lines, std::string* error) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return ParseProject(text, error);
}

// Starts from the file on disk, not from the project in memory, which the loaded one replaces. If
// loading fails, both the project and the file stay as they were.
bool TPLCEditorLink::PrepareProjectFile(std::string* error) {
  TProjectResult loaded = LoadProject(ProjectFile);
  if (!loaded) {
    Set_Error(error, loaded.Error);
    return false;
  }
  Project = loaded.Project;
  ClearPouInterfaces();
  AdjustProject();
  return SaveProjectFile(error);
}

void TPLCEditorLink::ClearPouInterfaces() {
  if (!Project) return;
  IXMLProject_types_pous pous = Project.Get_types().Get_pous();
  const size_t count = pous.Count();
  for (size_t i = 0; i < count; ++i) {
    // A POU without an interface gets an empty one, where the schema has
    // it: first.
    pous.Get_Item(i).Get_interface().Create().ChildNodes().Clear();
  }
}

bool TPLCEditorLink::SaveProjectFile(std::string* error) {
  if (!Project) {
    Set_Error(error, "no PLC project to write");
    return false;
  }
  if (ProjectFile.empty()) {
    Set_Error(error, "no project file named");
    return false;
  }
  const std::string text = With_Crlf(Reindented(Project.Dom(), true));
  std::string reason;
  if (!platform::Write_File_Atomically(ProjectFile, text, &reason)) {
    Set_Error(error, reason);
    return false;
  }
  // Taken from the text as written, line ends included, and only after the write succeeded, so
  // that our own changes do not later count as the editor's.
  written_digest_ = Digest(text);
  return true;
}

std::vector<std::string> TPLCEditorLink::ProjectLines() const { return Lines_Of(Project); }

std::vector<std::string> TPLCEditorLink::Lines_Of(const IXMLProject& project) {
  std::vector<std::string> lines;
  if (!project) return lines;
  const std::string text = project.XML();
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      // Only a rest without a line end is added here, so "a\n" and "a" both give one line and a
      // closing line end adds no empty one.
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void TPLCEditorLink::Tool_Button() {
  const auto show = [this](const std::string& text) {
    if (Callbacks.ShowInformation) Callbacks.ShowInformation(text);
  };
  if (IsRunning()) {
    show("PLCOpen editor is already open.");
    return;
  }
  if (!EditorPresent()) {
    show("Python not found! " + EditorProgramPath().string());
    return;
  }
  std::string error;
  // The order matters: the file must be complete before the editor opens it, and a failed
  // preparation skips the start and leaves its own reason in error.
  if (!PrepareProjectFile(&error) || Start(&error) != 0) {
    show("PLC editor could not be started: " + error);
    return;
  }
  if (Callbacks.SetEditingLocked) Callbacks.SetEditingLocked(true);
}

void TPLCEditorLink::After_Load(const std::vector<std::string>& plc_project_text) {
  // A project taken back for the previous configuration must not be collected into the one now
  // loaded.
  taken_project_ = {};
  if (plc_project_text.empty()) {
    Project = {};
    return;
  }
  std::string error;
  if (!ParseProjectList(plc_project_text, &error)) {
    Log("PLC project of the configuration not read: " + error);
    return;
  }
  if (!SaveProjectFile(&error)) Log("PLC project file not written: " + error);
}

bool TPLCEditorLink::Collect_Project(std::vector<std::string>& plc_project_text) {
  // Also picks up what a still running editor has saved so far. Once a project was taken, later
  // calls answer true as well, until After_Load clears it; on false the caller's lines are
  // untouched.
  Take_Back();
  if (!taken_project_) return false;
  plc_project_text = Lines_Of(taken_project_);
  return true;
}

void TPLCEditorLink::Release() {
  // Stopped before the kill, so that no tick follows with a take-back, an unlock or OnEditorEnded.
  PollTimer.stop();
  if (IsRunning()) Kill();
}

void TPLCEditorLink::Tick() {
  if (IsRunning()) return;
  PollTimer.stop();
  // Taken back before the callbacks, so that OnEditorEnded already finds the editor's project in
  // place.
  Take_Back();
  if (Callbacks.SetEditingLocked) Callbacks.SetEditingLocked(false);
  if (Callbacks.OnEditorEnded) Callbacks.OnEditorEnded();
}

void TPLCEditorLink::Take_Back() {
  if (!written_digest_ || ProjectFile.empty()) return;
  // Only a regular file is read: a FIFO in its place would block us.
  struct stat status {};
  if (::stat(ProjectFile.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    Log("PLC project file of the editor not read: " + ProjectFile.string() + " is no regular file");
    return;
  }
  const std::optional<std::string> bytes = platform::Read_File(ProjectFile);
  // Equal bytes mean the editor saved nothing new, and the project in memory stays.
  if (!bytes || Digest(*bytes) == *written_digest_) return;
  TProjectResult loaded = LoadProject(ProjectFile);
  // A file that cannot be loaded leaves the project and the digest alone, so the next call tries
  // it again.
  if (!loaded) {
    Log("PLC project saved by the editor not taken: " + loaded.Error);
    return;
  }
  Project = loaded.Project;
  taken_project_ = loaded.Project;
  // Moves the comparison on to the version just taken; otherwise the Take_Back in Collect_Project
  // would load the same file again after Tick.
  written_digest_ = Digest(*bytes);
}

void TPLCEditorLink::Log(const std::string& text) {
  if (Callbacks.LogError) Callbacks.LogError(text);
}

}  // namespace plc
