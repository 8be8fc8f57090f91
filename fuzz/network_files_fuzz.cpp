// The network's device files as a device archive or a hand edit gives
// them, read into the model and generated again: dns.conf, the eth0 start
// script, hosts, resolv.conf, with the firewall block built from what
// was read. The first byte picks the file. Besides
// running clean under the sanitizers, dns.conf and resolv.conf are stable:
// a second read and generation leaves them as the first one wrote them.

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
    setup.OwnSettings().EthernetCount = 3;
    setup.OwnSettings().BridgeCount = 1;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  setup::TLinuxConf& conf = Harness().conf;
  conf.Reset();
  setup::TLinuxConf_Network1& net = *conf.Network;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  setup::TLinuxConfFile* files[] = {net.DnsConfFile, conf.NetworkFile(0), net.HostsFile, net.ResolvConfFile};
  setup::TLinuxConfFile* file = files[data[0] % 4];
  file->SetText(text);
  net.ReadFiles();
  net.GenerateFiles();
  // The firewall block reads the maps and lists the files filled.
  conf.GenerateFirewallWith({"eth0;5;;2404;IEC104;\r\n", false});
  const std::string first = file->GetText();
  net.ReadFiles();
  net.GenerateFiles();
  if (file == net.DnsConfFile || file == net.ResolvConfFile) Check(file->GetText() == first);
  return 0;
}
