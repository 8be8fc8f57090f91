#pragma once
// The configuration object (TGWSetupData) reaches the device's Linux
// configuration through the abstract TLinuxConfLink, since the data model
// does not depend on this library. TLinuxConfRootLink serves that link
// with a real TLinuxConf root; Install_Linux_Conf_Link puts its factory
// among the configuration's parts, for the program to call once at start,
// before it makes a configuration. GUI thread only, like the configuration.

#include <string>
#include <string_view>
#include <vector>

#include "setup/linux_config/linux_conf.h"
#include "setup/model/setup_data_parts.h"

namespace setup {

class TLinuxConfRootLink : public TLinuxConfLink {
 public:
  explicit TLinuxConfRootLink(TGWSetupCData* setup_data) : root_(setup_data) {}

  void Reset() override { root_.Reset(); }
  void GenerateNetworkFiles() override { root_.GenerateNetworkFiles(); }
  void GenerateNtpFiles() override { root_.GenerateNtpFiles(); }
  void ReadNtp() override { root_.ReadNtp(); }
  void ListAllInterfaces(std::vector<std::string>& names) override { root_.ListAllInterfaces(names); }
  void ListTunnelInterfaces(std::vector<std::string>& names) override;

  std::string GetEth0Address() const override;
  void SetEth0Address(std::string_view address) override;
  int GetEth0PrefixLength() const override;
  void SetEth0PrefixLength(int bits) override;
  void ParseEth0AddressCommand(std::string_view line) override;
  void SetEth0Alias(int id, std::string_view address, int prefix_length) override;

  std::string GetDefaultGateway() const override { return root_.Network->DefaultGateway; }
  void SetDefaultGateway(std::string_view address) override { root_.Network->DefaultGateway = address; }

  void ClearNtpSyncServers() override;
  TModemChatFile& ModemChatFile() override { return root_.ModemChat(); }

  TLinuxConf& Root() { return root_; }

 private:
  // The first Ethernet interface, made when the list is empty.
  TLinuxConf_Network_ethX& Eth0();
  const TLinuxConf_Network_ethX* Eth0IfAny() const;

  TLinuxConf root_;
};

// Every configuration made from now on gets a real Linux configuration;
// the other installed parts stay as they are.
void Install_Linux_Conf_Link();

}  // namespace setup
