// Address, mask, network and host-name texts as users type them into the
// network dialogs and setup files carry them. No check may throw or read
// past its text, and what a check accepts must be what an independent
// reader (glibc's inet_pton, the strict parser) accepts.

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ipv4_text.h"
#include "setup/model/ipv4_checks.h"
#include "setup/model/tcp_ip_conf.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string terminated(text);

  const bool valid = setup::IsValidIPv4(text);
  Check(valid == platform::Parse_Ipv4_Strict(text).has_value());
  if (text.find('\0') == std::string_view::npos) {
    in_addr address{};
    Check(valid == (inet_pton(AF_INET, terminated.c_str(), &address) == 1));
  }
  const auto loose = platform::Parse_Ipv4_Loose(text);
  Check(loose.value.has_value() == loose.message.empty());

  for (int mode : {0, 1, 2}) setup::IsValidIPv4Cidr(text, mode);
  setup::IsValidIPv4List(text, 7);
  setup::IsValidNetmask(text);
  setup::IsValidHostName(text);
  setup::IsValidAddress1To65534(text);
  setup::NetmaskToPrefixLen(text);
  setup::FirstValidIPv4InText(text, ',', 7);

  setup::TIPv4_Network network;
  const auto outcome = network.SetText(text);
  if (!outcome) Check(network.AddressPrefixText == "0.0.0.0/0");
  if (setup::IsValidIPv4AddressPrefix(text)) Check(network.AddressPrefixText == text);
  Check(network.HostCount == network.LastHost - network.FirstHost + 1);

  setup::TTcpIpConf conf;
  if (conf.SetIpText(text)) {
    Check(conf.GetIpAddress() == setup::IPv4ToNetworkOrder(setup::TTcpIpConf::CleanAddressText(text)));
  } else {
    Check(conf.GetIpText() == "255.255.255.255");
  }
  return 0;
}
