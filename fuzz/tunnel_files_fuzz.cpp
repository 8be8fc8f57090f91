// The tunnel files as a device archive or a hand edit gives them, read
// into the model and generated again: the OpenVPN client configuration,
// xl2tpd.conf, chap-secrets, l2tp-ip-up, racoon.conf, psk.txt and
// ipsec-ip-up. The first byte picks the file. Besides running clean under
// the sanitizers, nothing read may come back as text of its own in the
// files racoon and pppd run with as root: every racoon peer block names an
// address, every route of the up script is a network.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "setup/linux_config/linux_conf.h"
#include "setup/model/ipv4_checks.h"
#include "setup/model/setup_cdata.h"
#include "setup/model/setup_log.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct State {
  State() {
    platform::Install_Clock(&clock);
    setup::SetupLog().SetSink([](std::string_view, int, std::string_view) {});
    setup.OwnSettings().SetModelType(5);
  }
  platform::FakeClock clock{{2024, 3, 0, 5, 7, 8, 9, 0}};
  setup::TGWSetupCData setup;
};

State& Harness() {
  static State state;
  return state;
}

// A LAC over IPsec, the LNS with a user and a tunnel: the context the
// readers match the read lines against.
void Fill(setup::TLinuxConf& conf, setup::TGWSetupCData& data) {
  conf.RegisterIpCommand("ip address add dev eth0 local 192.168.1.1/24");
  auto lac = std::make_unique<setup::TLinuxConf_L2TP_LAC>(&data);
  lac->Unit = 101;
  lac->LNSAddress = "10.0.0.11";
  lac->HostName = "gw1";
  lac->Routes = "10.20.0.0/16";
  conf.L2TP->LACs.AddLAC("", std::move(lac));
  conf.L2TP->LNS->Enabled = true;
  conf.L2TP->LNS->Users = {"anna * \"pw\" 10.9.0.50"};
  conf.L2TP->SetUseIPsec(true);
  setup::TLinuxConf_IPsec_Item tunnel;
  tunnel.Enabled = true;
  tunnel.RemotePeer = "203.0.113.5";
  tunnel.SANetworks = {"eth0=10.1.0.0/16"};
  tunnel.PolicyNetworks = {"eth0=10.1.0.0/16"};
  conf.IPsec->Tunnels.AddCopy(tunnel);
  conf.L2TP->GenerateFilesWith("");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  State& state = Harness();
  setup::TLinuxConf conf(&state.setup);
  conf.Reset();
  Fill(conf, state.setup);
  setup::TLinuxConf_VPN& vpn = *conf.AddVPN(3);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  setup::TLinuxConfFile* files[] = {vpn.ConfFile,          conf.L2TP->XL2tpdConfFile, conf.L2TP->ChapSecretsFile,
                                    conf.L2TP->IpUpFile,   conf.IPsec->RacoonConfFile, conf.IPsec->PskFile,
                                    conf.IPsec->IpUpFile};
  files[data[0] % 7]->SetText(text);
  vpn.ReadFromFiles();
  conf.L2TP->ReadFromFiles();
  conf.IPsec->ReadFromFiles();
  setup::TLines interfaces;
  conf.ListAllInterfaces(interfaces);
  conf.IPsec->ListTunnelInterfaces(interfaces);
  vpn.GenerateFiles();
  conf.L2TP->GenerateFilesWith("pppX(anna);5;;2404;IEC104;\r\n");
  for (const std::string& line : conf.IPsec->RacoonConfFile->Lines) {
    if (line.rfind("remote ", 0) != 0) continue;
    const std::string peer = line.substr(7, line.size() - 9);
    Check(line.back() == '{' && (peer == "anonymous" || setup::IsValidIPv4(peer)));
  }
  constexpr std::string_view Route = "    /sbin/ip route add ";
  for (const std::string& line : conf.L2TP->IpUpFile->Lines) {
    if (line.rfind(Route, 0) != 0) continue;
    const size_t via = line.find(" via $5");
    Check(via != std::string::npos && via + 7 == line.size());
    Check(setup::IsValidIPv4Kind(std::string_view(line).substr(Route.size(), via - Route.size()),
                                 setup::IPv4KindNetworkPrefix));
  }
  return 0;
}
