// The root's files in the archive tree: the order they are written in and
// the order they are read back, then the model re-read from them.

#include <cstdio>

#include "setup/linux_config/linux_conf.h"

namespace setup {

// The first failure text stops the rest: save returns at once when one is set, and the later steps
// test it too. Files written before the failure stay in the tree.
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
  // The callback runs after the two ZUP files and only while nothing has failed; an empty callback
  // is skipped.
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
  // The general text is used only when SaveWebServerParts failed without leaving a reason of its
  // own in failure.
  if (failure.empty() && !SaveWebServerParts(root, WebServerFileMap, failure) && failure.empty())
    failure = "the web server files were not written";
  for (const auto& vpn : VPNs) {
    if (!vpn->HasAllFiles()) continue;
    for (const TLinuxConfFile* file :
         {vpn->ConfFile, vpn->CACertFile, vpn->ClientCertFile, vpn->ClientKeyFile, vpn->TLSKeyFile})
      save(file);
  }
  // The L2TP files are written only when there is a LAC or the LNS is enabled, so an unused L2TP
  // part leaves no files in the tree.
  if (L2TP->LACs.Count() > 0 || L2TP->LNS->Enabled) {
    for (const TLinuxConfFile* file : {L2TP->XL2tpdConfFile, L2TP->ChapSecretsFile, L2TP->DialerConfFile,
                                       L2TP->L2tpSecretsFile, L2TP->IpUpFile, L2TP->IpDownFile})
      save(file);
    if (L2TP->LNS->Enabled) save(L2TP->LNS->OptionsFile);
    for (int i = 0; i < L2TP->GeneratedLACs.Count(); ++i) save(L2TP->GeneratedLACs.GetLAC(i)->OptionsFile);
  }
  // L2TP over IPsec needs the IPsec files even when no IPsec part is enabled by itself.
  if (L2TP->UsesIPsec() || IPsec->IsEnabled())
    for (const TLinuxConfFile* file : IPsec->Files.Items()) save(file);
  for (const TLinuxConfFile* file : {CdmaChatFile, PppOptionsFile, CdmaChapSecretsFile}) save(file);
  if (!failure.empty() && error) *error = failure;
  return failure.empty();
}

// Works in two stages: first the lines of the files, then the model from those lines. A file
// missing from the tree ends up with no lines, since loading clears them first and the result is
// not checked here.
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
  // The number is part of the file name, so each one from 0 to 150 is tried and gaps do no harm.
  // The probe serves only to build the local name: 3 gives etc/openvpn/client3.conf below the
  // root. A VPN exists when its .conf does; its certificates and keys may be missing.
  for (int n = 0; n <= 150; ++n) {
    TLinuxConfFile probe("etc\\openvpn\\client" + std::to_string(n) + ".conf", "");
    if (!std::filesystem::exists(probe.LocalName(root))) continue;
    TLinuxConf_VPN* vpn = AddVPN(n);
    for (TLinuxConfFile* file :
         {vpn->ConfFile, vpn->CACertFile, vpn->ClientCertFile, vpn->ClientKeyFile, vpn->TLSKeyFile})
      load(file);
  }
  L2TP->Reset();
  for (TLinuxConfFile* file : L2TP->Files.Items()) load(file);
  for (TLinuxConfFile* file : IPsec->Files.Items()) load(file);
  load(L2TP->LNS->OptionsFile);
  for (int n = 0; n <= 150; ++n) {
    // The LAC is made before its file is known to exist, because its own options file does the
    // loading; without a file it is freed at the continue.
    auto lac = std::make_unique<TLinuxConf_L2TP_LAC>(SetupData);
    lac->OptionsFile->SetPath("etc\\l2tp\\ppp" + std::to_string(n) + "_options");
    if (!lac->OptionsFile->LoadFromRoot(root)) continue;
    lac->OptionsPath = lac->OptionsFile->GetDevicePath();
    lac->ParseSection();
    // Copied before the move, so the key does not depend on the pointer that is given away in the
    // same call.
    const std::string key = lac->OptionsPath;
    L2TP->GeneratedLACs.AddLAC(key, std::move(lac));
  }
  for (TLinuxConfFile* file : {CdmaChatFile, PppOptionsFile, CdmaChapSecretsFile}) load(file);
  // The model again, in the fixed order: the IPsec reader after the L2TP
  // one, so the LACs' peer blocks are no tunnels.
  ReadNetwork();
  ReadModemSettings();
  ReadNtp();
  ReadVPNs();
  L2TP->ReadFromFiles();
  IPsec->ReadFromFiles();
  ReadZupConf();
}

}  // namespace setup
