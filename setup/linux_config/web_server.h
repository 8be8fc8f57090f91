#pragma once
// The web server's per-port parts: the user's certificate and key (the
// configurator never makes them; a port that generates its own leaves that
// to the device) and the custom web files taken from a folder on this
// machine.
//
// Web files are kept byte for byte: images and scripts must reach the
// device as they are, with the checksums of their bytes.
//
// GUI thread only.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "setup/linux_config/conf_file.h"

namespace setup {

struct TLinuxConf_WebServerSSL_Data {
  std::string CertText;
  std::string KeyText;
  int32_t Port = 80;
};

class TLinuxConf_WebServerSSL : public TLinuxConfGeneralMain {
 public:
  explicit TLinuxConf_WebServerSSL(TGWSetupCData* setup_data = nullptr);
  // Renames both files to "<port>_web_server_cert.pem" and
  // "<port>_web_server_key.pem" in their folders.
  void SetPort(int32_t port);
  void LoadData();
  void ApplyData();
  bool HasCertAndKey() const { return !CertFile->Lines.empty() && !KeyFile->Lines.empty(); }
  void ReloadTemplates();

  TLinuxConfFile* KeyFile = nullptr;   // secret: mode 0600
  TLinuxConfFile* CertFile = nullptr;
  TLinuxConf_WebServerSSL_Data Data;
  int32_t Port = 80;
};

struct TLinuxConf_WebServerFiles_Data {
  std::string SourceDir;
  int32_t Port = 0;
};

// One web file: its name and its bytes.
struct TWebFile {
  std::string Name;
  std::string Bytes;
};

class TLinuxConf_WebServerFiles : public TLinuxConfGeneralMain {
 public:
  // `base_dir` empty: the work folder's "Open".
  explicit TLinuxConf_WebServerFiles(TGWSetupCData* setup_data = nullptr, std::string_view base_dir = {});
  void SetBaseDir(std::string_view folder);
  void SetPort(int32_t port);
  std::string GetSourceDir();
  void StoreData();
  void ApplyData();
  // Null when the file is missing, unreadable or its name is present.
  TWebFile* AddWebFile(const std::filesystem::path& local_name);
  TWebFile* FindFileByName(std::string_view name);
  TWebFile* GetFile(int index);
  // Files directly in the folder; subfolders are not entered.
  void LoadFilesFrom(const std::filesystem::path& folder);
  void ReloadFromSourceDir() { LoadFilesFrom(GetSourceDir()); }
  void ClearFiles() { WebFiles.clear(); }
  // Writes every web file into the folder (made when missing) and one
  // "/var/www-<port>/<name>=<folder>/<name>" line with CR LF per file. A
  // name holding "=", "/", "\" or a control character would split or
  // redirect the map line: left out and logged. False when writing fails,
  // with `error` naming the file.
  bool ExportFiles(const std::filesystem::path& folder, std::string& map, std::string* error = nullptr) const;
  bool ExportToRoot(const std::filesystem::path& root, std::string& map, std::string* error = nullptr) const;

  TLinuxConf_WebServerFiles_Data Data;
  int32_t Port = 0;
  std::string SourceDir;
  std::string DefaultSourceDir;
  std::vector<TWebFile> WebFiles;
  std::string BaseDir;
};

}  // namespace setup
