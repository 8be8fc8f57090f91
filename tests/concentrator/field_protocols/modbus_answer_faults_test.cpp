// The master's reaction to answers a slave library never sends, against a
// scripted slave (tests/.../scripted_modbus_slave.*): another slave's sound
// frame, bad CRC, byte counts that do not match, exceptions, stale Modbus
// TCP transactions, an MBAP length out of range and an answer abandoned by
// the minute change. The master's steps are run one by one on the test's
// thread, so every exchange is the one the test means.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "modbus_step_fixture.h"
#include "support/eventually.h"

namespace conc {
namespace {

using namespace std::chrono_literals;
using testing_support::Modbus_Carrier;
using testing_support::Modbus_Spoil;
using testing_support::Scripted_Modbus_Slave;
using Clock = std::chrono::steady_clock;

struct Answer_Fault_Case {
  const char* Name;
  Modbus_Carrier Carrier;
  Modbus_Spoil Spoil;
  std::chrono::milliseconds Good_After;  // the good answer after the stale ones
  modbus::Answer_Fault Fault;            // what the master makes of it
  std::chrono::milliseconds Pause;       // the least the exchange takes (unscaled)
};

class ModbusAnswerFaults : public ModbusStepTest, public testing::WithParamInterface<Answer_Fault_Case> {};

// A spoilt answer fails the exchange, counts towards the controller's
// failure and stores nothing; a sound one (also after one stale Modbus TCP
// answer, whose successor may take ten times the time-out) stores the value.
TEST_P(ModbusAnswerFaults, FailTheExchangeAndStoreNothing) {
  const Answer_Fault_Case& c = GetParam();
  const int32_t n = Add(TObjectType::AI, 1, 0, 500);
  Open(c.Carrier, 4);
  slave->Set_Register(0, 100);
  slave->Spoil_Next(c.Spoil, 0ms, c.Good_After);
  ASSERT_TRUE(Run_Until(5));  // the read request is out
  const auto t0 = Clock::now();
  thread->Run_Step();
  const auto took = Clock::now() - t0;
  EXPECT_EQ(thread->Last_Fault(), c.Fault) << modbus::Fault_Text(thread->Last_Fault());
  const bool good = c.Fault == modbus::Answer_Fault::None;
  EXPECT_EQ(thread->Failed_Exchanges_Of(1), good ? 0 : 1);
  EXPECT_EQ(Channels[1].Controllers[1].State.load(), good ? State_In_Contact : State_Link_Down);
  EXPECT_GE(took, std::chrono::duration_cast<std::chrono::nanoseconds>(c.Pause * Wait_Scale));
  if (!good) {
    EXPECT_FALSE(Valid(n)) << "a spoilt answer stores nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ModbusAnswerFaults,
    testing::Values(
        Answer_Fault_Case{"rtu_sound", Modbus_Carrier::Rtu, Modbus_Spoil::None, 0ms, modbus::Answer_Fault::None, 0ms},
        // Another slave answers on the line: it is let finish, 2 s and 0.5 s.
        Answer_Fault_Case{"rtu_foreign_address", Modbus_Carrier::Rtu, Modbus_Spoil::Foreign_Address, 0ms,
                          modbus::Answer_Fault::Foreign_Address, 2500ms},
        Answer_Fault_Case{"rtu_bad_crc", Modbus_Carrier::Rtu, Modbus_Spoil::Bad_Crc, 0ms, modbus::Answer_Fault::Bad_Crc, 0ms},
        Answer_Fault_Case{"rtu_short_byte_count", Modbus_Carrier::Rtu, Modbus_Spoil::Short_Byte_Count, 0ms,
                          modbus::Answer_Fault::Bad_Byte_Count, 0ms},
        Answer_Fault_Case{"rtu_byte_count_255", Modbus_Carrier::Rtu, Modbus_Spoil::Byte_Count_255, 0ms,
                          modbus::Answer_Fault::Bad_Byte_Count, 0ms},
        Answer_Fault_Case{"rtu_exception", Modbus_Carrier::Rtu, Modbus_Spoil::Exception, 0ms,
                          modbus::Answer_Fault::Exception, 0ms},
        Answer_Fault_Case{"tcp_sound", Modbus_Carrier::Tcp, Modbus_Spoil::None, 0ms, modbus::Answer_Fault::None, 0ms},
        Answer_Fault_Case{"tcp_stale_once", Modbus_Carrier::Tcp, Modbus_Spoil::Stale_Once, 0ms,
                          modbus::Answer_Fault::None, 0ms},
        // The re-read after a stale answer waits ten times the time-out.
        Answer_Fault_Case{"tcp_stale_once_then_slow", Modbus_Carrier::Tcp, Modbus_Spoil::Stale_Once, 300ms,
                          modbus::Answer_Fault::None, 0ms},
        Answer_Fault_Case{"tcp_stale_twice", Modbus_Carrier::Tcp, Modbus_Spoil::Stale_Twice, 0ms,
                          modbus::Answer_Fault::Stale_Transaction, 0ms},
        Answer_Fault_Case{"tcp_foreign_unit", Modbus_Carrier::Tcp, Modbus_Spoil::Foreign_Address, 0ms,
                          modbus::Answer_Fault::Foreign_Address, 0ms},
        Answer_Fault_Case{"tcp_byte_count_255", Modbus_Carrier::Tcp, Modbus_Spoil::Byte_Count_255, 0ms,
                          modbus::Answer_Fault::Bad_Byte_Count, 0ms},
        Answer_Fault_Case{"tcp_mbap_length_255", Modbus_Carrier::Tcp, Modbus_Spoil::Mbap_Length_255, 0ms,
                          modbus::Answer_Fault::Bad_Mbap_Length, 0ms},
        Answer_Fault_Case{"tcp_exception", Modbus_Carrier::Tcp, Modbus_Spoil::Exception, 0ms,
                          modbus::Answer_Fault::Exception, 0ms}),
    [](const testing::TestParamInfo<Answer_Fault_Case>& i) { return std::string(i.param.Name); });

// A meter's read answer that the minute change abandons is still on the
// line when the tariff write goes out; it must not be taken for the
// write's echo.
TEST_F(ModbusStepTest, AnAnswerAbandonedByTheMinuteChangeIsNotTakenForTheNextEcho) {
  Add(TObjectType::AO_T, 40101);
  Open(Modbus_Carrier::Rtu, 101);
  ASSERT_TRUE(Run_Until(5));  // the first tariff round is over, the read is out
  ASSERT_TRUE(testing_support::Eventually([&] { return slave->Answers() >= 2; }));  // tariff echo, read answer
  const size_t before = slave->Requests().size();
  clock.Advance(60s);
  thread->Run_Step();  // the minute change: the tariff write, not the read's answer
  const auto requests = slave->Requests();
  ASSERT_GT(requests.size(), before);
  EXPECT_EQ(requests[before], (std::vector<uint8_t>{Unit_Id, 6, 0, 100, 0, 1}));
  EXPECT_EQ(thread->Last_Fault(), modbus::Answer_Fault::None) << modbus::Fault_Text(thread->Last_Fault());
  EXPECT_EQ(thread->Failed_Exchanges_Of(1), 0);
}

}  // namespace
}  // namespace conc
