// Device file texts as a device archive or a hand edit gives them, read
// into the Linux configuration: zup.conf.txt, the SIM chat scripts,
// snmpd.conf with default/snmpd, ntp.conf with default/ntpd. The first
// byte picks the reader; a NUL byte parts the two files of SNMP and NTP.
// Besides running clean under the sanitizers, what a reader took must come
// out of the generator unchanged: a second read and generation leaves the
// files as the first one wrote them, and valid SIM values read back as
// they were written.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/model/setup_cdata.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct State {
  State() {
    platform::Install_Clock(&clock);
    setup.OwnSettings().SetModelType(5);
    conf.Reset();
  }
  platform::FakeClock clock{{2024, 3, 0, 5, 7, 8, 9, 0}};
  setup::TGWSetupCData setup;
  setup::TLinuxConf conf{&setup};
};

State& Harness() {
  static State state;
  return state;
}

std::pair<std::string_view, std::string_view> TwoFiles(std::string_view text) {
  const size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return {text, {}};
  return {text.substr(0, nul), text.substr(nul + 1)};
}

void ZupConf(setup::TLinuxConf& conf, std::string_view text) {
  conf.ZupConfFile->SetText(text);
  conf.ReadZupConf();
  conf.WriteZupConf();
  const setup::TLines written = conf.ZupConfFile->Lines;
  conf.ReadZupConf();
  conf.WriteZupConf();
  Check(conf.ZupConfFile->Lines == written);
}

void Chat(setup::TLinuxConf& conf, std::string_view text) {
  const auto [sim1, sim2] = TwoFiles(text);
  conf.Sim1ChatFile->SetText(sim1);
  conf.Sim2ChatFile->SetText(sim2);
  conf.ReadModemSettings();
  const setup::TLinuxConf_ChatFile read1 = conf.Sim1;
  const setup::TLinuxConf_ChatFile read2 = conf.Sim2;
  const setup::TModemRefusals refused = conf.GenerateModemFiles();
  conf.ReadModemSettings();
  const auto same = [](const setup::TLinuxConf_ChatFile& a, const setup::TLinuxConf_ChatFile& b) {
    return a.APN == b.APN && a.PIN == b.PIN && a.Network == b.Network && a.QoS == b.QoS;
  };
  if (!refused.Sim1Apn && !refused.Sim1Pin && !read1.APN.empty()) Check(same(conf.Sim1, read1));
  if (!refused.Sim2Apn && !refused.Sim2Pin && !read2.APN.empty()) Check(same(conf.Sim2, read2));
}

void Snmp(setup::TLinuxConf& conf, std::string_view text) {
  const auto [snmpd_conf, defaults] = TwoFiles(text);
  conf.SNMP->SnmpdConfFile->SetText(snmpd_conf);
  conf.SNMP->SnmpdDefaultsFile->SetText(defaults);
  conf.SNMP->ReadFromFiles();
  conf.SNMP->GenerateFiles();
  const std::string conf_text = conf.SNMP->SnmpdConfFile->GetText();
  const std::string defaults_text = conf.SNMP->SnmpdDefaultsFile->GetText();
  conf.SNMP->ReadFromFiles();
  conf.SNMP->GenerateFiles();
  Check(conf.SNMP->SnmpdConfFile->GetText() == conf_text);
  Check(conf.SNMP->SnmpdDefaultsFile->GetText() == defaults_text);
}

void Ntp(setup::TLinuxConf& conf, std::string_view text) {
  const auto [ntp_conf, defaults] = TwoFiles(text);
  conf.NtpConfFile->SetText(ntp_conf);
  conf.NtpdDefaultsFile->SetText(defaults);
  conf.ReadNtp();
  conf.GenerateNtpFiles();
  const std::string conf_text = conf.NtpConfFile->GetText();
  const std::string defaults_text = conf.NtpdDefaultsFile->GetText();
  conf.ReadNtp();
  conf.GenerateNtpFiles();
  Check(conf.NtpConfFile->GetText() == conf_text);
  Check(conf.NtpdDefaultsFile->GetText() == defaults_text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  setup::TLinuxConf& conf = Harness().conf;
  conf.Reset();
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: ZupConf(conf, text); break;
    case 1: Chat(conf, text); break;
    case 2: Snmp(conf, text); break;
    default: Ntp(conf, text); break;
  }
  return 0;
}
