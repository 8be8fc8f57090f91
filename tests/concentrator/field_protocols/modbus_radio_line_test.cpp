// The master's requests on a half-duplex radio line, on a fake serial port
// whose transmitter takes real character time and whose modem lines record
// every change: the FF FF trailer follows the frames of meters only; RTS
// keys the radio around each frame, drops no earlier than the last stop
// bit, and on a keyed line (Rts_Handshake) stays up for the channel's
// delay after the frames of the register devices.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "concentrator/channels/serial_transport.h"
#include "modbus_step_fixture.h"

namespace conc {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t Baud_115200 = 12;
constexpr uint16_t Channel_Delay_Ms = 4000;
// The tail as the thread waits it (scaled like every pause of the tests).
constexpr auto Scaled_Tail = std::chrono::milliseconds(static_cast<int>(Channel_Delay_Ms * 0.05));

struct Radio_Case {
  const char* Name;
  int16_t Variant;
  bool Keyed;    // Rts_Handshake
  bool Trailer;  // FF FF after the CRC
  bool Tail;     // RTS held for the channel's delay after the last bit
};

class ModbusRadioLine : public ModbusStepTest, public testing::WithParamInterface<Radio_Case> {};

TEST_P(ModbusRadioLine, KeysRtsAroundTheFrameWithTheTrailerAndTailOfTheVariant) {
  const Radio_Case& c = GetParam();
  TChannelRec& ch = Channels[1];
  ch.Radio = 1;
  ch.Rts_Handshake = c.Keyed ? 1 : 0;
  ch.Delay = Channel_Delay_Ms;
  ch.Baud_Index = Baud_115200;
  Comm_Timeouts_Table.Read_Interval[Baud_115200] = 5;
  Comm_Timeouts_Table.Read_Total_Multiplier[Baud_115200] = 1;
  Comm_Timeouts_Table.Read_Total_Constant[Baud_115200] = 20;
  lines->Cts_Follows_Rts(0ms);
  platform::Fake_Serial_Port& port = Open_Fake_Line(c.Variant, Wait_Scale);
  const modbus::Request r = modbus::Read_Request(Unit_Id, modbus::Fn_Read_Holding, 0, 1);
  thread->Exchange(r, 1);  // no device answers: only the request counts here

  const modbus::Wire_Frame f = modbus::Rtu_Frame(r, c.Trailer);
  EXPECT_EQ(port.Written(), std::vector<uint8_t>(f.View().begin(), f.View().end()));
  const auto changes = lines->Changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].Line, 'R');
  EXPECT_TRUE(changes[0].On);
  EXPECT_FALSE(changes[1].On);
  EXPECT_GE(changes[1].At, port.Last_Bit_Out());
  // The tail is a pause of the channel's delay that the thread asks for
  // (seen whatever the machine's load), and RTS stays up at least that long.
  EXPECT_EQ(waits.Count(std::chrono::milliseconds(Channel_Delay_Ms)), c.Tail ? 1 : 0);
  if (c.Tail) {
    EXPECT_GE(changes[1].At - port.Last_Bit_Out(), Scaled_Tail);
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, ModbusRadioLine,
                         testing::Values(Radio_Case{"meter_keyed", 101, true, true, false},
                                         Radio_Case{"meter_toggled", 101, false, true, false},
                                         Radio_Case{"v3_keyed", 3, true, false, true},
                                         Radio_Case{"v4_keyed", 4, true, false, true},
                                         Radio_Case{"v5_keyed", 5, true, false, true},
                                         Radio_Case{"v10_keyed", 10, true, false, true},
                                         Radio_Case{"v11_keyed", 11, true, false, true},
                                         Radio_Case{"v12_keyed", 12, true, false, true},
                                         Radio_Case{"v10_toggled", 10, false, false, false}),
                         [](const testing::TestParamInfo<Radio_Case>& i) { return std::string(i.param.Name); });

struct Cts_Case {
  const char* Name;
  bool Keyed;
  int Status_Reads;  // the status read before RTS rises, then the CTS polls
};

class ModbusRadioCts : public ModbusStepTest, public testing::WithParamInterface<Cts_Case> {};

// Only a keyed line looks for CTS, up to 101 times; without it the frame
// goes out all the same.
TEST_P(ModbusRadioCts, KeyedLinesPollCtsUpTo101Times) {
  TChannelRec& ch = Channels[1];
  ch.Radio = 1;
  ch.Rts_Handshake = GetParam().Keyed ? 1 : 0;
  lines->Set_Cts(false);
  platform::Fake_Serial_Port& port = Open_Fake_Line(4, Wait_Scale);
  const modbus::Request r = modbus::Read_Request(Unit_Id, modbus::Fn_Read_Holding, 0, 1);
  thread->Exchange(r, 1);
  EXPECT_EQ(port.Written().size(), 8u);
  EXPECT_EQ(lines->Status_Reads(), GetParam().Status_Reads);
  EXPECT_FALSE(lines->Rts());
}

INSTANTIATE_TEST_SUITE_P(Lines, ModbusRadioCts,
                         testing::Values(Cts_Case{"keyed", true, 1 + 101}, Cts_Case{"toggled", false, 1}),
                         [](const testing::TestParamInfo<Cts_Case>& i) { return std::string(i.param.Name); });

// Both buffers are emptied when the last bit has left, before the tail:
// what the device sends while RTS is still held for the tail is its
// answer, not an echo of the request.
TEST_F(ModbusStepTest, AnAnswerBeginningDuringTheTailIsKept) {
  TChannelRec& ch = Channels[1];
  ch.Radio = 1;
  ch.Rts_Handshake = 1;
  ch.Delay = Channel_Delay_Ms;
  ch.Baud_Index = Baud_115200;
  lines->Cts_Follows_Rts(0ms);
  platform::Fake_Serial_Port& port = Open_Fake_Line(4, Wait_Scale);
  const modbus::Request r = modbus::Read_Request(Unit_Id, modbus::Fn_Read_Holding, 0, 1);
  // Half way through the (scaled) tail of 200 ms.
  std::vector<uint8_t> answer = {Unit_Id, modbus::Fn_Read_Holding, 2, 0x12, 0x34};
  const uint16_t crc = modbus::Crc16(answer);
  answer.push_back(static_cast<uint8_t>(crc & 0xFF));
  answer.push_back(static_cast<uint8_t>(crc >> 8));
  port.Answer_Next_Frame(answer, Scaled_Tail / 2);
  const std::span<const uint8_t> got = thread->Exchange(r, 1);
  EXPECT_FALSE(got.empty());
  const auto changes = lines->Changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_GE(changes[1].At - port.Last_Bit_Out(), Scaled_Tail);
}

// After RTS drops the line is left quiet for 5 ms before the answer is
// looked for (real time here: the waits are not scaled).
TEST_F(ModbusStepTest, TheLineStaysQuietFiveMillisecondsAfterRtsDrops) {
  TChannelRec& ch = Channels[1];
  ch.Radio = 1;
  ch.Rts_Handshake = 1;
  ch.Delay = 0;
  ch.Baud_Index = Baud_115200;
  lines->Cts_Follows_Rts(0ms);
  platform::Fake_Serial_Port& port = Open_Fake_Line(4, 1.0);
  thread->Exchange(modbus::Read_Request(Unit_Id, modbus::Fn_Read_Holding, 0, 1), 1);
  const auto changes = lines->Changes();
  ASSERT_EQ(changes.size(), 2u);
  ASSERT_FALSE(port.Read_Starts().empty());
  EXPECT_GE(port.Read_Starts().front() - changes[1].At, 5ms);
}

// A keyed line whose RTS is still up and that has a Delay is not keyed
// again: no CTS poll, no RTS change.
TEST_F(ModbusStepTest, ALineStillKeyedWithADelayIsNotKeyedAgain) {
  TChannelRec& ch = Channels[1];
  ch.Radio = 1;
  ch.Rts_Handshake = 1;
  ch.Delay = Channel_Delay_Ms;
  lines->Cts_Follows_Rts(0ms);
  Open_Fake_Line(4, Wait_Scale);
  auto* transport = dynamic_cast<Serial_Transport*>(thread->Serial());
  ASSERT_NE(transport, nullptr);
  transport->Raise_Rts_Wait_Cts();
  const int reads = lines->Status_Reads();
  const size_t changes = lines->Changes().size();
  transport->Raise_Rts_Wait_Cts();
  EXPECT_EQ(lines->Status_Reads(), reads);
  EXPECT_EQ(lines->Changes().size(), changes);
  // Without a Delay the line is keyed and CTS looked for again.
  ch.Delay = 0;
  transport->Raise_Rts_Wait_Cts();
  EXPECT_GT(lines->Status_Reads(), reads);
}

}  // namespace
}  // namespace conc
