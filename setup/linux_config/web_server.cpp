/*
 * Holds the certificate pair and the custom web files of a web server port and brings them to
 * disk. Both parts keep a Data record as an exchange copy: LoadData or StoreData fills it from the
 * part, and ApplyData puts it back. For web files the port and base folder give a default source
 * folder, files are read from the source folder into memory, and ExportFiles writes them out again
 * with their map lines.
 */
#include "setup/linux_config/web_server.h"

#include <algorithm>
#include <system_error>

#include "platform/file_io.h"
#include "setup/model/app_settings.h"
#include "setup/model/setup_log.h"
#include "setup/model/setup_utils.h"

namespace setup {

namespace {

constexpr std::string_view WebServerLog = "WEB";

// "." and ".." name folders, so they are refused along with the characters that break a map line.
bool IsSafeWebFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && std::none_of(name.begin(), name.end(), [](char c) {
    return c == '=' || c == '/' || c == '\\' || static_cast<unsigned char>(c) < ' ' || c == 0x7F;
  });
}

}  // namespace

// ------------------------------------------------------------ certificate

TLinuxConf_WebServerSSL::TLinuxConf_WebServerSSL(TGWSetupCData* setup_data) : TLinuxConfGeneralMain(setup_data) {
  KeyFile = AddFile("etc\\ssl\\private\\web_server_key.pem", "");
  KeyFile->SetSecret(true);
  CertFile = AddFile("etc\\ssl\\certs\\web_server_cert.pem", "");
  // SetPort renames both files, so it has to follow the two AddFile calls; LoadData comes last so
  // that Data starts with the template texts.
  SetPort(80);
  ReloadTemplates();
  LoadData();
}

// Port 443 gives 443_web_server_cert.pem. Data.Port is not touched, so LoadData must run before
// Data is edited and applied, or ApplyData goes back to the old port.
void TLinuxConf_WebServerSSL::SetPort(int32_t port) {
  Port = port;
  CertFile->RenameFile(std::to_string(port) + "_web_server_cert.pem");
  KeyFile->RenameFile(std::to_string(port) + "_web_server_key.pem");
}

void TLinuxConf_WebServerSSL::LoadData() {
  Data.Port = Port;
  Data.CertText = CertFile->GetText();
  Data.KeyText = KeyFile->GetText();
}

void TLinuxConf_WebServerSSL::ApplyData() {
  SetPort(Data.Port);
  CertFile->SetText(Data.CertText);
  KeyFile->SetText(Data.KeyText);
}

void TLinuxConf_WebServerSSL::ReloadTemplates() {
  CertFile->LoadTemplate();
  KeyFile->LoadTemplate();
}

// -------------------------------------------------------------- web files

TLinuxConf_WebServerFiles::TLinuxConf_WebServerFiles(TGWSetupCData* setup_data, std::string_view base_dir)
    : TLinuxConfGeneralMain(setup_data) {
  SetBaseDir(base_dir.empty() ? (std::filesystem::path(GetWorkFolder()) / "Open").string() : std::string(base_dir));
}

void TLinuxConf_WebServerFiles::SetBaseDir(std::string_view folder) {
  BaseDir = folder;
  // Port is still 0 during construction, so this first ends in www-0; SetPort calls back here to
  // rebuild it.
  DefaultSourceDir = (std::filesystem::path(BaseDir) / "var" / ("www-" + std::to_string(Port))).string();
}

void TLinuxConf_WebServerFiles::SetPort(int32_t port) {
  Port = port;
  SetBaseDir(BaseDir);
}

std::string TLinuxConf_WebServerFiles::GetSourceDir() {
  // The default is stored once: after that, a new port or base folder no longer moves SourceDir.
  // SetPort and SetBaseDir therefore belong before the first call.
  if (SourceDir.empty() && Port > 0) SourceDir = DefaultSourceDir;
  return SourceDir;
}

void TLinuxConf_WebServerFiles::StoreData() {
  Data.Port = Port;
  Data.SourceDir = GetSourceDir();
}

void TLinuxConf_WebServerFiles::ApplyData() {
  SourceDir = Data.SourceDir;
  SetPort(Data.Port);
  // An empty folder switches the part off. Port 0 also keeps GetSourceDir from filling in the
  // default again.
  if (Data.SourceDir.empty()) {
    Port = 0;
    ClearFiles();
  }
}

// The pointer returned points into WebFiles and holds only until the list next grows or is
// cleared.
TWebFile* TLinuxConf_WebServerFiles::AddWebFile(const std::filesystem::path& local_name) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(local_name, ec)) return nullptr;
  const std::string name = local_name.filename().string();
  if (FindFileByName(name)) return nullptr;
  std::optional<std::string> bytes = platform::Read_File(local_name);
  if (!bytes) {
    SetupLog().AddErrorFmt(WebServerLog, "web file not read: %s", local_name.string().c_str());
    return nullptr;
  }
  WebFiles.push_back({name, std::move(*bytes)});
  return &WebFiles.back();
}

TWebFile* TLinuxConf_WebServerFiles::FindFileByName(std::string_view name) {
  for (TWebFile& file : WebFiles)
    if (file.Name == name) return &file;
  return nullptr;
}

TWebFile* TLinuxConf_WebServerFiles::GetFile(int index) {
  if (index < 0 || index >= static_cast<int>(WebFiles.size())) return nullptr;
  return &WebFiles[static_cast<size_t>(index)];
}

void TLinuxConf_WebServerFiles::LoadFilesFrom(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return;
  std::vector<std::filesystem::path> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.is_regular_file(ec)) names.push_back(entry.path());
  // The order of the folder listing is the file system's; a sorted one
  // gives the same archive for the same folder.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) AddWebFile(name);
}

// A refused name is skipped and the export goes on, while a failed write stops it with map holding
// the lines so far.
bool TLinuxConf_WebServerFiles::ExportFiles(const std::filesystem::path& folder, std::string& map,
                                            std::string* error) const {
  map.clear();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    if (error) *error = folder.string() + ": " + ec.message();
    return false;
  }
  for (const TWebFile& file : WebFiles) {
    if (!IsSafeWebFileName(file.Name)) {
      SetupLog().AddErrorFmt(WebServerLog, "web file not exported, its name cannot stand in the archive's map: \"%s\"",
                             file.Name.c_str());
      continue;
    }
    const std::filesystem::path local = folder / file.Name;
    if (!platform::Write_File_Atomically(local, std::string_view(file.Bytes), error)) return false;
    map += "/var/www-" + std::to_string(Port) + "/" + file.Name + "=" + local.string() + "\r\n";
  }
  return true;
}

bool TLinuxConf_WebServerFiles::ExportToRoot(const std::filesystem::path& root, std::string& map,
                                             std::string* error) const {
  return ExportFiles(root / "var" / ("www-" + std::to_string(Port)), map, error);
}

}  // namespace setup
