// The configurator's controller reset, as the program installs it: through
// the setup model's request into the concentrator's controller records.

#include "app/configurator_hooks.h"

#include <gtest/gtest.h>

#include "concentrator/image/process_image.h"
#include "setup/model/controller_reset.h"

namespace conc {
namespace {

struct ConfiguratorResetCase {
  const char* name;
  int32_t code;
  int32_t number;
  bool answer;
  int channel = 0;  // the controller that got the code
};

class ConfiguratorReset : public testing::TestWithParam<ConfiguratorResetCase> {
 protected:
  void SetUp() override {
    Reset_Process_Image();
    Install_Configurator_Hooks();
  }
  void TearDown() override {
    setup::SetControllerResetHandler({});
    Reset_Process_Image();
  }
  static void Controller(int channel, TChannelProtocol protocol, int16_t number) {
    TChannelRec& ch = Channels[static_cast<size_t>(channel)];
    ch.Protocol = protocol;
    ch.In_Use = 1;
    ch.Controllers[1].Number = number;
    ch.Controllers[1].In_Use = 1;
  }
};

TEST_P(ConfiguratorReset, ReachesOnlyIecSerialAndTcpControllers) {
  const ConfiguratorResetCase& k = GetParam();
  // Controller 3 first on a Modbus channel, then on an IEC 101 channel;
  // 5 on IEC 101 serial, 7 on IEC 104/TCP, 8 on a balanced IEC 101 line.
  Controller(1, TChannelProtocol::Modbus, 3);
  Controller(2, TChannelProtocol::Iec, 3);
  Controller(3, TChannelProtocol::Iec, 5);
  Controller(4, TChannelProtocol::Iec_Tcp_Ip, 7);
  Controller(5, TChannelProtocol::Iec_Bal_D, 8);
  EXPECT_EQ(setup::QueueControllerReset(k.code, k.number), k.answer);
  for (int ch = 1; ch <= 5; ++ch)
    EXPECT_EQ(Channels[static_cast<size_t>(ch)].Controllers[1].Command_Code.load(),
              ch == k.channel ? static_cast<uint8_t>(k.code) : 0)
        << ch;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfiguratorReset,
    testing::Values(ConfiguratorResetCase{"iec101_serial", 1, 5, true, 3},
                    ConfiguratorResetCase{"iec_over_tcp", 3, 7, true, 4},
                    ConfiguratorResetCase{"code_5", 5, 5, true, 3},
                    ConfiguratorResetCase{"code_0", 0, 5, false},
                    ConfiguratorResetCase{"code_6", 6, 5, false},
                    // The control window's codes 100..255 are not the configurator's.
                    ConfiguratorResetCase{"code_100", 100, 5, false},
                    // The first controller of that number decides, as the search goes.
                    ConfiguratorResetCase{"found_first_on_modbus", 1, 3, false},
                    ConfiguratorResetCase{"balanced_line", 1, 8, false},
                    ConfiguratorResetCase{"no_such_controller", 1, 9, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace conc
