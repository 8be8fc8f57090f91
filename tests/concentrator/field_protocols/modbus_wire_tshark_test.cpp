// The requests the master really sent in a polling run with a command,
// read by tshark's Modbus dissectors (RTU with its CRC check, and Modbus
// TCP with the MBAP header) and compared with what the scripted slave
// parsed from the same bytes: two readers we did not write the frames for.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "modbus_step_fixture.h"
#include "support/tshark.h"

namespace conc {
namespace {

using testing_support::Modbus_Carrier;

std::string Hex(const std::vector<uint8_t>& b, size_t from, size_t to) {
  std::string s;
  char h[3];
  for (size_t i = from; i < to; ++i) {
    std::snprintf(h, sizeof h, "%02x", b[i]);
    s += h;
  }
  return s;
}

uint16_t Be16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

struct Wire_Case {
  const char* Name;
  Modbus_Carrier Carrier;
  int16_t Variant;
  int16_t Pending;  // class and kind of the command given after the first poll
  int32_t Address;
  int16_t Value;
  uint8_t Command_Function;  // the function its write must use ...
  uint16_t Sent_Address;     // ... and the address it goes to
};

class ModbusWireTshark : public ModbusStepTest, public testing::WithParamInterface<Wire_Case> {};

TEST_P(ModbusWireTshark, TsharkReadsEveryRequestAsTheSlaveDid) {
  if (!testing_support::Tshark_Available()) GTEST_SKIP() << "tshark is not installed";
  const Wire_Case& c = GetParam();
  Open(c.Carrier, c.Variant);
  ASSERT_TRUE(Run_Until_In_Contact());
  TControllerRec& k = Channels[1].Controllers[1];
  k.Command_Address = c.Address;
  k.Command_Value = c.Value;
  k.Pending_Command = c.Pending;
  Channels[1].Request = 1;
  for (int i = 0; i < 16; ++i) thread->Run_Step();
  const auto wire = slave->Wire_Requests();
  const auto parsed = slave->Requests();
  ASSERT_GE(wire.size(), 4u);
  const bool tcp = c.Carrier == Modbus_Carrier::Tcp;
  const auto rows =
      tcp ? testing_support::Tshark_Fields(wire, 502, "mbtcp", {},
                                           {"mbtcp.unit_id", "modbus.func_code", "modbus.reference_num",
                                            "modbus.word_cnt", "modbus.bit_cnt", "modbus.data",
                                            "modbus.regval_uint16", "mbtcp.trans_id", "mbtcp.prot_id", "mbtcp.len"})
          : testing_support::Tshark_Fields(wire, 5020, "mbrtu", {"mbrtu.crc_verification:TRUE"},
                                           {"mbrtu.unit_id", "modbus.func_code", "modbus.reference_num",
                                            "modbus.word_cnt", "modbus.bit_cnt", "modbus.data",
                                            "modbus.regval_uint16", "mbrtu.crc16.status"});
  ASSERT_EQ(rows.size(), wire.size());
  bool command_seen = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& row = rows[i];
    const auto& q = parsed[i];
    EXPECT_EQ(row[0], std::to_string(Unit_Id));
    EXPECT_EQ(row[1], std::to_string(q[1]));
    switch (q[1]) {
      case 1:
        EXPECT_EQ(row[2], std::to_string(Be16(q, 2)));
        EXPECT_EQ(row[4], std::to_string(Be16(q, 4)));
        break;
      case 3:
      case 4:
        EXPECT_EQ(row[2], std::to_string(Be16(q, 2)));
        EXPECT_EQ(row[3], std::to_string(Be16(q, 4)));
        break;
      case 5:
      case 6:
        // tshark shows a single write's value as data on Modbus TCP; on RTU
        // it cannot tell the write from its echo and shows the function only.
        if (tcp) {
          EXPECT_EQ(row[5], Hex(q, 4, 6));
        }
        command_seen = command_seen || (q[1] == c.Command_Function && Be16(q, 2) == c.Sent_Address);
        break;
      case 16:
        EXPECT_EQ(row[2], "0");
        EXPECT_EQ(row[3], "2");
        EXPECT_EQ(row[6], std::to_string(Be16(q, 7)) + "," + std::to_string(Be16(q, 9)));
        break;
      default: ADD_FAILURE() << "function " << int{q[1]};
    }
    if (tcp) {
      EXPECT_EQ(row[7], std::to_string(i + 1)) << "one transaction counter of the controller, counted up";
      EXPECT_EQ(row[8], "0");
      EXPECT_EQ(row[9], std::to_string(q.size()));
    } else {
      EXPECT_EQ(row[7], "1") << "CRC good";
    }
  }
  EXPECT_TRUE(command_seen);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ModbusWireTshark,
    testing::Values(Wire_Case{"rtu_v10_coil", Modbus_Carrier::Rtu, 10, 0x201, 20490, 1, 5, 20490},
                    Wire_Case{"rtu_v3_pulse_to_the_next_register", Modbus_Carrier::Rtu, 3, 0x201, 10, 1, 6, 11},
                    Wire_Case{"tcp_v12_clock_and_set_point", Modbus_Carrier::Tcp, 12, 0x301, 40, 0x3705, 6, 40},
                    Wire_Case{"tcp_v4_set_point", Modbus_Carrier::Tcp, 4, 0x301, 7, 1000, 6, 7}),
    [](const testing::TestParamInfo<Wire_Case>& i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace conc
