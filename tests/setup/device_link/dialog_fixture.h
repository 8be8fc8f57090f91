/*
 * LinuxParts supplies the factory that gives TGWSetupData its Linux part, and DialogConfig fills
 * itself for one product code. DialogTest owns such a configuration and lends it to the host by
 * plain pointers. SetUp starts with QB4 and connects the callbacks; a test for another product
 * calls UseProduct, which leaves callbacks and counters as they are.
 */
#pragma once
// A configuration of a product with its real Linux configuration, and the
// host the link dialogs take: prompts answered by the fake, the window's
// reactions counted.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/user_prompts.h"
#include "setup/link_dialogs/link_dialog_host.h"
#include "setup/linux_config/linux_conf_link.h"
#include "setup/model/port.h"
#include "setup/model/setup_data.h"

namespace setup::dialog_support {

inline TSetupDataParts LinuxParts() {
  TSetupDataParts parts;
  parts.MakeLinuxConf = [](TGWSetupData& owner) -> std::unique_ptr<TLinuxConfLink> {
    return std::make_unique<TLinuxConfRootLink>(&owner);
  };
  return parts;
}

class DialogConfig : public TGWSetupData {
 public:
  explicit DialogConfig(std::string_view product = "QB4") : TGWSetupData(LinuxParts()) {
    OwnSettings().SetCode(product);
    InitTemplates();
    ResetConfiguration();
  }
  // The cast holds because the factory in LinuxParts makes nothing but TLinuxConfRootLink.
  TLinuxConf& Linux() { return static_cast<TLinuxConfRootLink*>(LinuxConf())->Root(); }
  Port* AddPort(int protocol) {
    Port* port = InsertPortsSilent(nullptr, -1, 1);
    port->SetProtocol(static_cast<uint8_t>(protocol));
    return port;
  }
};

class DialogTest : public testing::Test {
 protected:
  void UseProduct(std::string_view product) {
    // The assignment destroys the previous configuration, so both host pointers must be set again,
    // and ports or Linux references taken from the old one are no longer valid.
    config = std::make_unique<DialogConfig>(product);
    host.SetupData = config.get();
    host.LinuxConf = &config->Linux();
  }
  void SetUp() override {
    UseProduct("QB4");
    host.Prompts = &prompts;
    host.MarkConfigurationChanged = [this] { ++changed; };
    host.RepaintPortRow = [this](int row) { repainted_rows.push_back(row); };
    host.RepaintPorts = [this] { ++repainted; };
    host.RefreshLinuxConf = [this] { ++refreshed; };
    host.GenerateL2TPFiles = [this] { ++l2tp_generated; };
  }

  std::unique_ptr<DialogConfig> config;
  platform::Fake_User_Prompts prompts;
  TLinkDialogHost host;
  int changed = 0;
  int repainted = 0;
  int refreshed = 0;
  int l2tp_generated = 0;
  std::vector<int> repainted_rows;
};

}  // namespace setup::dialog_support
