// The root's files in the archive tree: the order they are written in and
// the order they are read back, then the model re-read from them.

#include <cstdio>

#include "setup/linux_config/linux_conf.h"

namespace setup {

bool TLinuxConf::SaveToTree(const std::filesystem::path& root, const std::function<bool()>& setup_files,
                            std::string* error) {
  std::string failure;
  const auto save = [&](const TLinuxConfFile* file) {
    if (!failure.empty() || !file) return;
    std::string why;
    // A file without lines is not written and is no failure.
    if (!file->SaveToRoot(root, &why) && !why.empty()) failure = why;
  };
  save(ZupInfoFile);
  save(ZupConfFile);
  if (failure.empty() && setup_files && !setup_files()) failure = "the setup files were not written";
  for (const TLinuxConfFile* file :
       {Network->DnsConfFile, Network->HostnameFile, Network->ResolvConfFile, Network->HostsFile, SshdConfigFile,
        SshConfigFile, TzFile, NtpConfFile, NtpdDefaultsFile})
    save(file);
  for (const TLinuxConfFile* file : Network->InterfaceFiles.Items()) save(file);
  for (const TLinuxConfFile* file :
       {LogConfFile, SyslogdFile, SNMP->SnmpdConfFile, SNMP->SnmpdDefaultsFile, GpsConfFile, FirewallFile,
        Sim1ChatFile, Sim2ChatFile, Sim1ChatNewFile, Sim2ChatNewFile, Sim1ConfFile, Sim2ConfFile})
    save(file);
  if (failure.empty() && !SaveWebServerParts(root, WebServerFileMap, failure) && failure.empty())
    failure = "the web server files were not written";
  for (const auto& vpn : VPNs) {
    const bool complete = !vpn->ConfFile->Lines.empty() && !vpn->CACertFile->Lines.empty() &&
                          !vpn->ClientCertFile->Lines.empty() && !vpn->ClientKeyFile->Lines.empty();
    if (!complete) continue;
    for (const TLinuxConfFile* file :
         {vpn->ConfFile, vpn->CACertFile, vpn->ClientCertFile, vpn->ClientKeyFile, vpn->TLSKeyFile})
      save(file);
  }
  // The L2TP and IPsec files join here (their pieces).
  for (const TLinuxConfFile* file : {CdmaChatFile, PppOptionsFile, CdmaChapSecretsFile}) save(file);
  if (!failure.empty() && error) *error = failure;
  return failure.empty();
}

void TLinuxConf::LoadFromTree(const std::filesystem::path& root) {
  const auto load = [&](TLinuxConfFile* file) { file->LoadFromRoot(root); };
  for (TLinuxConfFile* file :
       {ZupInfoFile, ZupConfFile, Network->DnsConfFile, Network->HostnameFile, Network->ResolvConfFile,
        Network->HostsFile, SshdConfigFile, SshConfigFile, TzFile})
    load(file);
  for (TLinuxConfFile* file : Network->InterfaceFiles.Items()) load(file);
  for (TLinuxConfFile* file :
       {LogConfFile, SyslogdFile, SNMP->SnmpdConfFile, SNMP->SnmpdDefaultsFile, GpsConfFile, FirewallFile,
        NtpConfFile, NtpdDefaultsFile, Sim1ChatFile, Sim2ChatFile, Sim1ChatNewFile, Sim2ChatNewFile, Sim1ConfFile,
        Sim2ConfFile})
    load(file);
  ClearWebServerSSLs();
  ClearWebServerFiles();
  LoadWebServerParts(root);
  ClearVPNs();
  for (int n = 0; n <= 150; ++n) {
    TLinuxConfFile probe("etc\\openvpn\\client" + std::to_string(n) + ".conf", "");
    if (!std::filesystem::exists(probe.LocalName(root))) continue;
    TLinuxConf_VPN* vpn = AddVPN(n);
    for (TLinuxConfFile* file :
         {vpn->ConfFile, vpn->CACertFile, vpn->ClientCertFile, vpn->ClientKeyFile, vpn->TLSKeyFile})
      load(file);
  }
  // The L2TP and IPsec files join here (their pieces).
  for (TLinuxConfFile* file : {CdmaChatFile, PppOptionsFile, CdmaChapSecretsFile}) load(file);
  // The model again, in the fixed order; the L2TP and IPsec readers join
  // after ReadVPNs.
  ReadNetwork();
  ReadModemSettings();
  ReadNtp();
  ReadVPNs();
  ReadZupConf();
}

}  // namespace setup
