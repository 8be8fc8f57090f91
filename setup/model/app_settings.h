#pragma once
// The configurator's application settings: its folders, concSetup.ini with
// the sections [Communication] and [Options], the parsed command line, the
// paths of the console tools (SCP, SSH, terminal, 7-Zip) and facts about
// the program and the machine. One object, made on first use by
// AppSettings; the file formats, the device link and the front end read
// their folders, tools and options from it. GUI thread only.
//
// Paths use "/": the program folder is the current directory at start,
// concSetup.ini lies in it, "$TEMP" in a folder option stands for the
// system temporary folder (with its "/") and "$APP" for the program folder.
//
// Console tools: a path under the tool's key in [Options] ("pscp", "plink",
// "putty", "a7z") that names an existing file, else a copy in the program
// folder (bare name or ".exe"), else the system's own tool found on PATH
// (pscp, plink, putty, 7zz), else the work folder's place for a carried
// copy. The program carries no copies here, so the digest list of carried
// copies stays empty and no digest is compared.

#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"
#include "setup/model/command_line.h"
#include "setup/model/exe_attachment.h"
#include "setup/model/kovrim_ini.h"

namespace setup {

class TZupCommunicationIni final : public TKovrimIni {
 public:
  TZupCommunicationIni() : TKovrimIni("Communication") {}
  std::vector<TIniProperty> Properties() override;

  int32_t ASDUAddress = 1;
  int32_t ASDUAddressLength = 2;
  int32_t BaudRate = 9600;
  int32_t CommunicationDelay = 1;
  std::string FlowControl = "None";
  int32_t LinkAddress = 1;
  int32_t NetworkIEC = 101;
  std::string NetworkIP;
  int32_t NetworkPort = 2404;
  int32_t ObjectAddressLength = 2;
  std::string Parity = "None";
  int32_t PortNumber = 1;
  bool QB4USBInterface = false;
  bool UseNetwork = false;
  bool UseSerial = true;
};

inline constexpr std::string_view DefaultTempFolder = "$TEMP/KovrimZup/";

class TZupOptionsIni final : public TKovrimIni {
 public:
  // The separators default to the user's locale.
  TZupOptionsIni();
  std::vector<TIniProperty> Properties() override;

  int32_t AutoSaveInterval = 0;  // minutes; 0 or less: off
  bool BackupEnabled = false;
  std::string BackupFolder = std::string(DefaultTempFolder) + "backup/";
  char DecimalSeparator = '.';
  // The debug window's external formula tool, started with a CSV work
  // file as its one argument; empty: none.
  std::string FormulaTool;
  char ListSeparator = ',';
  std::string TempFolder = std::string(DefaultTempFolder);
  std::string TemplateFolder = "$APP/templates/";
  // Seconds a step of a device transfer may go without a word from its
  // tool before it fails with "time-out"; 0 or less: no limit.
  int32_t StepTimeout = 30;
  // Seconds an unattended --read-ssh / --write-ssh run may take in all,
  // the device's first answer included, before the program ends with a
  // failure; 0 or less: no limit.
  int32_t UnattendedTimeout = 300;
};

// Where a settings object comes from; the program's own by default, other
// folders and arguments in tests.
struct TSettingsEnvironment {
  std::string AppFolder;          // without a trailing "/"
  std::string WindowsTempFolder;  // with a trailing "/"
  std::string ExeName;
  std::vector<std::string> Arguments;  // after the program's name
  std::string SshPasswordVariable;     // VNK_SSH_PASSWORD; empty when unset
};
TSettingsEnvironment ProgramSettingsEnvironment();

class TSettings {
 public:
  // InitPaths, the attachment, both sections with their defaults, the
  // command line parsed, the ini file, an empty digest list.
  explicit TSettings(const TSettingsEnvironment& environment);
  TSettings(const TSettings&) = delete;
  TSettings& operator=(const TSettings&) = delete;

  void InitPaths(const TSettingsEnvironment& environment);
  // [Communication], then [Options]; a missing file keeps every default.
  void LoadIni();
  // The folders expanded, the digest list, the four tool paths.
  void ResolveFolders();
  std::string ExpandFolder(std::string_view folder) const;
  void ShortenFolderPaths();
  std::string ResolveToolPath(std::string_view tool);

  // The program's own version; empty for any other file (Linux programs
  // carry no version resource).
  std::string GetFileVersion(const std::string& file) const;
  std::string GetExeVersion() const { return GetFileVersion(ExeName); }
  static std::string GetComputerName();
  static std::string GetWindowsUserName();
  std::string GetAttachmentText() const { return AttachmentText; }

  TExeAttachment Attachment;
  std::string AttachmentText;
  platform::Ini_File IniFile;
  TZupCommunicationIni Communication;
  TZupOptionsIni Options;
  TZup_CLIparams CommandLine;
  std::string AppFolder;
  std::string TempFolder;
  std::string BackupFolder;
  std::string WindowsTempFolder;
  std::string TemplateFolder;
  std::string IniFileName;
  std::string PuttyPath;
  std::string PlinkPath;
  std::string PscpPath;
  std::string A7zPath;
  std::string ExeVersion;
  std::string ExeName;
  std::string ComputerName;
  std::string UserName;
  // "pscp.md5=<digest in small letters>" per carried tool.
  std::vector<std::string> ToolMd5List;
};

// The program's settings: made, loaded and resolved on the first call.
TSettings& AppSettings();

// ------------------------------------------------------- the work folder
// The overloads without settings read AppSettings().

// The settings' TempFolder; when that is empty, the system temporary
// folder + "Kovrim/".
std::string GetWorkFolder(const TSettings& settings);
std::string GetWorkFolder();

// True when the folder exists or was made with its missing parents. The
// work folder and the backup folder (and parents made for them) are made
// with mode 0700, and refused, with an entry in the setup log and
// `error`, when one is a symbolic link, not a folder or another user's.
bool EnsureDirectory(const std::string& folder, const TSettings& settings, std::string* error = nullptr);
bool EnsureDirectory(const std::string& folder, std::string* error = nullptr);

// Where a carried console tool is put: the work folder + the tool's name.
std::string WorkToolPath(const TSettings& settings, std::string_view tool);
// Writes the carried copy of a tool (resource type "EXE", the name in
// capitals) to WorkToolPath, making the work folder when missing. Nothing
// without the resource; a failed write is logged, and the caller finds
// the tool missing.
void ExtractToolExe(std::string_view tool, const TSettings& settings);

// The name of a tool key's own program on this system ("a7z" is 7zz).
std::string SystemToolName(std::string_view tool);

}  // namespace setup
