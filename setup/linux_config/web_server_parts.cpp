// The root's web server parts (models with the web server files
// feature): its lists of certificate and web files parts, one of each per
// port, and their steps of the archive walk.

#include <filesystem>
#include <memory>
#include <string>

#include "setup/linux_config/linux_conf.h"
#include "setup/linux_config/web_server.h"
#include "setup/model/port.h"
#include "setup/model/setup_base_data.h"

namespace setup {

namespace {

// The port protocol code of the web server.
constexpr uint8_t WebServerProtocol = 14;

}  // namespace

// The list owns the part through a unique_ptr, so the returned pointer stays good when the list
// grows. No search is made for a part of the same port; WebServerSSLForPort does that.
TLinuxConf_WebServerSSL* TLinuxConf::AddWebServerSSL(int32_t port) {
  WebServerSSLs.push_back(std::make_unique<TLinuxConf_WebServerSSL>(SetupData));
  WebServerSSLs.back()->SetPort(port);
  return WebServerSSLs.back().get();
}

TLinuxConf_WebServerFiles* TLinuxConf::AddWebServerFiles(int32_t port) {
  WebServerFilesList.push_back(std::make_unique<TLinuxConf_WebServerFiles>(SetupData));
  WebServerFilesList.back()->SetPort(port);
  return WebServerFilesList.back().get();
}

TLinuxConf_WebServerSSL* TLinuxConf::GetWebServerSSL(int index) const {
  if (index < 0 || index >= static_cast<int>(WebServerSSLs.size())) return nullptr;
  return WebServerSSLs[static_cast<size_t>(index)].get();
}

TLinuxConf_WebServerFiles* TLinuxConf::GetWebServerFiles(int index) const {
  if (index < 0 || index >= static_cast<int>(WebServerFilesList.size())) return nullptr;
  return WebServerFilesList[static_cast<size_t>(index)].get();
}

TLinuxConf_WebServerSSL* TLinuxConf::WebServerSSLForPort(int32_t port) {
  // The underscore closes the number, so 80_ does not match a file name that begins with 8080_.
  const std::string prefix = std::to_string(port) + "_";
  for (const auto& part : WebServerSSLs)
    if (part->KeyFile->GetFileName().rfind(prefix, 0) == 0) return part.get();
  return AddWebServerSSL(port);
}

TLinuxConf_WebServerFiles* TLinuxConf::WebServerFilesForPort(int32_t port) {
  // A part switched off by its ApplyData has Port 0 and is not found under its old port, so a new
  // one is added.
  for (const auto& part : WebServerFilesList)
    if (part->Port == port) return part.get();
  return AddWebServerFiles(port);
}

bool TLinuxConf::SaveWebServerParts(const std::filesystem::path& root, std::string& map, std::string& failure) {
  map.clear();
  for (const auto& part : WebServerSSLs) {
    if (!part->HasCertAndKey()) continue;
    // A false result with no failure text does not stop the save.
    for (const TLinuxConfFile* file : {part->CertFile, part->KeyFile})
      if (!file->SaveToRoot(root, &failure) && !failure.empty()) return false;
  }
  for (const auto& part : WebServerFilesList) {
    if (part->Port <= 0 || part->GetSourceDir().empty()) continue;
    // Names already in the part keep the bytes they have; AddWebFile takes only new ones.
    part->ReloadFromSourceDir();
    // ExportToRoot clears the map it is given, so each part fills its own text before it is
    // appended.
    std::string lines;
    if (!part->ExportToRoot(root, lines, &failure)) return false;
    map += lines;
  }
  return true;
}

void TLinuxConf::LoadWebServerParts(const std::filesystem::path& root) {
  // A null SetupData also ends here, as the cast then gives null.
  const auto* base = dynamic_cast<const TGWSetupBaseData*>(SetupData);
  if (!base || !base->ProductSettings().HasFeature(TProductFeature::pfWebServerFiles)) return;
  for (int i = 0; i < base->PortCount(); ++i) {
    const Port& port = *base->GetPort(i);
    if (port.GetProtocol() != WebServerProtocol) continue;
    const int32_t tcp_port = port.TcpIp.GetTcpPort();
    if (port.Ssl && !port.GenKeyAndCert) {
      TLinuxConf_WebServerSSL* part = AddWebServerSSL(tcp_port);
      // The certificate file alone decides; without it both files keep their template texts.
      if (std::filesystem::exists(part->CertFile->LocalName(root))) {
        part->CertFile->LoadFromRoot(root);
        part->KeyFile->LoadFromRoot(root);
      }
    }
    // SetBaseDir has to come before the first GetSourceDir, which fixes the folder. Port 8080 then
    // reads from var/www-8080 under root, the place ExportToRoot writes to.
    if (port.CustomContent) AddWebServerFiles(tcp_port)->SetBaseDir(root.string());
  }
}

}  // namespace setup
