/*
 * Builds the program's settings once and answers where its folders and console tools are.
 * AppSettings collects the environment, constructs TSettings from it, loads the ini sections and
 * then resolves folders and tools. The tools are searched for only after the work folder and the
 * digest list are known. While this runs, the functions called are handed the settings object
 * itself, because calling AppSettings again from within its own first call is undefined behaviour.
 */
#include "setup/model/app_settings.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/carried_resources.h"
#include "platform/file_io.h"
#include "platform/plain_text.h"
#include "platform/system_info.h"
#include "setup/model/setup_log.h"
#include "setup/model/setup_utils.h"

namespace setup {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view ToolNotFound = "FILE NOT FOUND";

bool IsExistingFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

// The first executable file `name` in the folders of PATH; empty when none.
std::string FindOnSystemPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view folders(path);
  while (true) {
    const size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    // An empty entry, as in "/usr/bin::/bin", means the current directory to a shell; here it is
    // skipped.
    if (!folder.empty()) {
      const std::string candidate = std::string(folder) + "/" + name;
      if (IsExistingFile(candidate) && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return {};
    folders.remove_prefix(colon + 1);
  }
}

// The program's arguments after its name, as the system started it.
std::vector<std::string> ProgramArguments() {
  // The kernel ends each argument with a NUL, so arguments with blanks stay whole and empty ones
  // are kept. The first entry is the program's name and is dropped.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace

// Each entry pairs a key name with the address of a field of this object, so the list is of use
// only while the object lives.
std::vector<TIniProperty> TZupCommunicationIni::Properties() {
  return {
      {"ASDUAddress", &ASDUAddress},
      {"ASDUAddressLength", &ASDUAddressLength},
      {"BaudRate", &BaudRate},
      {"CommunicationDelay", &CommunicationDelay},
      {"FlowControl", &FlowControl},
      {"LinkAddress", &LinkAddress},
      {"NetworkIEC", &NetworkIEC},
      {"NetworkIP", &NetworkIP},
      {"NetworkPort", &NetworkPort},
      {"ObjectAddressLength", &ObjectAddressLength},
      {"Parity", &Parity},
      {"PortNumber", &PortNumber},
      {"QB4USBInterface", &QB4USBInterface},
      {"UseNetwork", &UseNetwork},
      {"UseSerial", &UseSerial},
  };
}

TZupOptionsIni::TZupOptionsIni()
    : TKovrimIni("Options"),
      DecimalSeparator(platform::Locale_Decimal_Separator()),
      ListSeparator(platform::Locale_List_Separator()) {}

std::vector<TIniProperty> TZupOptionsIni::Properties() {
  return {
      {"AutoSaveInterval", &AutoSaveInterval},
      {"BackupEnabled", &BackupEnabled},
      {"BackupFolder", &BackupFolder},
      {"DecimalSeparator", &DecimalSeparator},
      {"FormulaTool", &FormulaTool},
      {"ListSeparator", &ListSeparator},
      {"StepTimeout", &StepTimeout},
      {"TempFolder", &TempFolder},
      {"TemplateFolder", &TemplateFolder},
      {"UnattendedTimeout", &UnattendedTimeout},
  };
}

TSettingsEnvironment ProgramSettingsEnvironment() {
  TSettingsEnvironment environment;
  std::error_code ec;
  environment.AppFolder = fs::current_path(ec).string();
  environment.WindowsTempFolder = platform::Temp_Folder();
  environment.ExeName = platform::Program_Path();
  environment.Arguments = ProgramArguments();
  // getenv gives null for an unset variable, which must not be assigned to a string. The constant
  // names the variable; the field of the same name takes its value.
  if (const char* password = std::getenv(SshPasswordVariable)) environment.SshPasswordVariable = password;
  return environment;
}

// Members are initialised in the order of their declaration, so Attachment has to stay before
// AttachmentText, which reads its bytes. IniFile takes the folder from the environment because
// AppFolder is filled only by InitPaths.
TSettings::TSettings(const TSettingsEnvironment& environment)
    : Attachment(environment.ExeName),
      AttachmentText(ExeAttachmentBytesToStr(Attachment.Bytes)),
      IniFile(environment.AppFolder + "/concSetup.ini") {
  InitPaths(environment);
  CommandLine.Parse(environment.Arguments, environment.SshPasswordVariable);
  Options.IniFile = &IniFile;
}

void TSettings::InitPaths(const TSettingsEnvironment& environment) {
  // Trailing slashes go, but a lone "/" stays: the size test keeps the root folder from becoming
  // empty.
  AppFolder = environment.AppFolder;
  while (AppFolder.size() > 1 && AppFolder.back() == '/') AppFolder.pop_back();
  WindowsTempFolder = environment.WindowsTempFolder;
  IniFileName = AppFolder + "/concSetup.ini";
  ExeName = environment.ExeName;
  ExeVersion = GetFileVersion(ExeName);
  UserName = GetWindowsUserName();
  ComputerName = GetComputerName();
}

void TSettings::LoadIni() {
  Communication.LoadFromIni(IniFile);
  Options.LoadFromIni(IniFile);
}

// Needs LoadIni first for the options. TempFolder is set before the tools because WorkToolPath
// builds on it, and ToolMd5List because ResolveToolPath compares with it.
void TSettings::ResolveFolders() {
  TempFolder = ExpandFolder(Options.TempFolder);
  BackupFolder = ExpandFolder(Options.BackupFolder);
  TemplateFolder = ExpandFolder(Options.TemplateFolder);
  ResourceToStrings("INFO", "EXE", ToolMd5List);
  PscpPath = ResolveToolPath("pscp");
  PlinkPath = ResolveToolPath("plink");
  PuttyPath = ResolveToolPath("putty");
  A7zPath = ResolveToolPath("a7z");
}

// Only the first "$TEMP" and the first "$APP" are replaced. With "/tmp/" as the system folder,
// "$TEMP/KovrimZup/" becomes "/tmp//KovrimZup/" before ShortPathName gets it.
std::string TSettings::ExpandFolder(std::string_view folder) const {
  std::string text(folder);
  if (const size_t at = text.find("$TEMP"); at != std::string::npos) text.replace(at, 5, WindowsTempFolder);
  if (const size_t at = text.find("$APP"); at != std::string::npos) text.replace(at, 4, AppFolder);
  return ShortPathName(text);
}

void TSettings::ShortenFolderPaths() {
  TempFolder = ShortPathName(TempFolder);
  BackupFolder = ShortPathName(BackupFolder);
}

std::string SystemToolName(std::string_view tool) { return tool == "a7z" ? "7zz" : std::string(tool); }

std::string TSettings::ResolveToolPath(std::string_view tool) {
  const std::string name(tool);
  const std::string configured = IniFile.Read_String("Options", name, ToolNotFound);
  if (configured != ToolNotFound && IsExistingFile(configured)) return configured;

  for (const std::string& candidate : {AppFolder + "/" + name, AppFolder + "/" + name + ".exe"})
    if (IsExistingFile(candidate)) return candidate;

  // Only the search on PATH uses the system's name: a7z is sought there as 7zz, but as a7z in the
  // folders.
  if (std::string system = FindOnSystemPath(SystemToolName(tool)); !system.empty()) return system;

  // The place of a carried copy, checked against its listed digest. A path
  // that does not exist in the end is met by the device link when it
  // starts the tool.
  const std::string candidate = WorkToolPath(*this, tool);
  if (!IsExistingFile(candidate)) {
    ExtractToolExe(tool, *this);
    return candidate;
  }
  // For pscp the key is "pscp.md5=", nine characters, and the rest of the line is the digest. The
  // computed one is lowered to match the list's small letters. A digest that differs or cannot be
  // computed leads to ExtractToolExe; only the first line for the tool counts.
  const std::string key = name + ".md5=";
  for (const std::string& line : ToolMd5List) {
    if (!line.starts_with(key)) continue;
    const std::optional<std::string> digest = FileMD5Hex(candidate);
    if (!digest || platform::Lower_Case(*digest) != line.substr(key.size())) ExtractToolExe(tool, *this);
    break;
  }
  return candidate;
}

std::string TSettings::GetFileVersion(const std::string& file) const {
  if (file.empty()) return {};
  std::error_code ec;
  const std::string program = platform::Program_Path();
  // Compares the files themselves, so another spelling of the path or a link to the program also
  // counts; the error code makes a missing file count as different.
  if (!program.empty() && fs::equivalent(file, program, ec)) return platform::Program_Version();
  return {};
}

std::string TSettings::GetComputerName() { return platform::Computer_Name(); }

std::string TSettings::GetWindowsUserName() { return platform::User_Name(); }

TSettings& AppSettings() {
  static const std::unique_ptr<TSettings> settings = [] {
    auto made = std::make_unique<TSettings>(ProgramSettingsEnvironment());
    made->LoadIni();
    made->ResolveFolders();
    return made;
  }();
  return *settings;
}

std::string GetWorkFolder(const TSettings& settings) {
  if (!settings.TempFolder.empty()) return settings.TempFolder;
  return GetWindowsTempPath() + "Kovrim/";
}

std::string GetWorkFolder() { return GetWorkFolder(AppSettings()); }

bool EnsureDirectory(const std::string& folder, const TSettings& settings, std::string* error) {
  return EnsureDirectoryKeepingPrivate(folder, GetWorkFolder(settings), settings.BackupFolder, error);
}

bool EnsureDirectory(const std::string& folder, std::string* error) {
  return EnsureDirectory(folder, AppSettings(), error);
}

std::string WorkToolPath(const TSettings& settings, std::string_view tool) {
  std::string folder = GetWorkFolder(settings);
  // Adds the slash only when the folder lacks one: "/tmp/w" and "/tmp/w/" both give "/tmp/w/pscp"
  // for pscp.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + std::string(tool);
}

void ExtractToolExe(std::string_view tool, const TSettings& settings) {
  const std::optional<std::string> bytes = platform::Carried_Resource("EXE", platform::Upper_Case(tool));
  if (!bytes) return;
  std::string error;
  if (!EnsureDirectory(GetWorkFolder(settings), settings, &error)) return;
  const std::string path = WorkToolPath(settings, tool);
  if (!platform::Write_File_Atomically(path, *bytes, &error)) {
    SetupLog().AddError("Tools", "The carried " + std::string(tool) + " was not written: " + error);
    return;
  }
  std::error_code ec;
  // Replaces the mode with 0700, since the tool needs the execute bit to be started.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
}

}  // namespace setup
