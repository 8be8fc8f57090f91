// How the Modbus master paces its line, seen through the pauses it asks
// for (the clock is the fake one, so no test depends on the machine's
// load): the channel's delay on every carrier and a pause after each full
// pass when there is none, the RTU silent interval before each request,
// and an exception answer read to its end without waiting out the line's
// time-outs.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "modbus_step_fixture.h"

namespace conc {
namespace {

using namespace std::chrono_literals;
using testing_support::Modbus_Carrier;
using std::chrono::milliseconds;

class ModbusPacing : public ModbusStepTest {
 protected:
  // The master on the carrier, every pause it takes seen by `waits`.
  void Open_Paced(Modbus_Carrier carrier, uint16_t delay) {
    Channels[1].Controllers[1].Prot_Ver = 4;
    Channels[1].Delay = delay;
    Serve(carrier);
    Open_Thread(Channel_Thread_Services{});
  }
  // Runs the steps until the slave has seen `requests` requests.
  bool Poll_Until(size_t requests) {
    for (int i = 0; i < 200 && slave->Requests().size() < requests; ++i) thread->Run_Step();
    return slave->Requests().size() >= requests;
  }
};

struct Pace_Case {
  const char* Name;
  Modbus_Carrier Carrier;
  uint16_t Delay;
  milliseconds Before_Request;  // the pause before each request after the first
  long Between_Polls;           // 10 ms pauses after each poll of the controller
};

class ModbusChannelPace : public ModbusPacing, public testing::WithParamInterface<Pace_Case> {};

// Three polls of the one controller: the pauses before the second and the
// third request, and those after the first two polls.
TEST_P(ModbusChannelPace, EveryCarrierKeepsTheDelayOrAPausePerPass) {
  const Pace_Case& c = GetParam();
  Open_Paced(c.Carrier, c.Delay);
  ASSERT_TRUE(Poll_Until(1));
  waits.Clear();
  ASSERT_TRUE(Poll_Until(3));
  EXPECT_GE(waits.Count(c.Before_Request), 2) << c.Before_Request.count() << " ms";
  EXPECT_GE(waits.Count(10ms), 2 * c.Between_Polls);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ModbusChannelPace,
    testing::Values(
        // The delay in 10 ms steps after each poll, as on a serial line.
        Pace_Case{"tcp_with_delay", Modbus_Carrier::Tcp, 200, 200ms, 20},
        // No delay: 10 ms after each full pass; nothing before a request.
        Pace_Case{"tcp_without_delay", Modbus_Carrier::Tcp, 0, 10ms, 1},
        Pace_Case{"rtu_with_delay", Modbus_Carrier::Rtu, 200, 200ms, 20},
        // At 9600 bit/s the silent interval of 3.5 characters is 4.01 ms.
        Pace_Case{"rtu_without_delay", Modbus_Carrier::Rtu, 0, 5ms, 1}),
    [](const testing::TestParamInfo<Pace_Case>& i) { return std::string(i.param.Name); });

struct Silence_Case {
  const char* Name;
  uint8_t Baud_Index;
  milliseconds Since_Answer;  // the time passed since the answer's last octet
  milliseconds Pause;         // the pause before the next request, 0: none
};

class ModbusSilentInterval : public ModbusPacing, public testing::WithParamInterface<Silence_Case> {};

// Before an RTU request the line is left silent for max(3.5 characters,
// 1.75 ms) since the last octet received, counting the time already past.
TEST_P(ModbusSilentInterval, IsKeptBeforeTheNextRequest) {
  const Silence_Case& c = GetParam();
  Channels[1].Baud_Index = c.Baud_Index;
  Comm_Timeouts_Table.Read_Total_Constant[c.Baud_Index] = 500;
  Open_Paced(Modbus_Carrier::Rtu, 0);
  const modbus::Request r = modbus::Read_Request(Unit_Id, modbus::Fn_Read_Holding, 0, 1);
  // The first request follows no answer: it goes at once.
  ASSERT_FALSE(thread->Exchange(r, 1).empty());
  EXPECT_TRUE(waits.All().empty());
  clock.Advance(c.Since_Answer);
  // Taken before the request leaves.
  size_t requests_at_pause = 0;
  waits.On_Wait([&](milliseconds) { requests_at_pause = slave->Requests().size(); });
  ASSERT_FALSE(thread->Exchange(r, 1).empty());
  const auto pauses = waits.All();
  if (c.Pause == 0ms) {
    EXPECT_TRUE(pauses.empty());
  } else {
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0], c.Pause);
    EXPECT_EQ(requests_at_pause, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, ModbusSilentInterval,
    testing::Values(Silence_Case{"at_1200_32_08_ms", 5, 0ms, 33ms},
                    Silence_Case{"at_9600_4_01_ms", 8, 0ms, 5ms},
                    Silence_Case{"at_9600_the_rest_after_3_ms", 8, 3ms, 2ms},
                    Silence_Case{"at_9600_none_after_5_ms", 8, 5ms, 0ms},
                    Silence_Case{"at_115200_at_least_1_75_ms", 12, 0ms, 2ms}),
    [](const testing::TestParamInfo<Silence_Case>& i) { return std::string(i.param.Name); });

TEST(ModbusSilentIntervalLength, IsThreeAndAHalfCharactersOfElevenBitsAndAtLeast1750us) {
  EXPECT_EQ(modbus::Rtu_Silent_Interval(9600), 4011us);
  EXPECT_EQ(modbus::Rtu_Silent_Interval(19200), 2006us);
  EXPECT_EQ(modbus::Rtu_Silent_Interval(38400), 1750us);
  EXPECT_EQ(modbus::Rtu_Silent_Interval(0), modbus::Rtu_Silent_Interval(1200));
}

struct Answer_Read_Case {
  const char* Name;
  std::vector<uint8_t> Answer;  // from the function on, without CRC
  modbus::Answer_Fault Fault;
};

class ModbusAnswerRead : public ModbusPacing, public testing::WithParamInterface<Answer_Read_Case> {};

// Every read of the answer gets all it asks for: none waits for octets
// that never come (an exception answer is five octets, not the length of
// the answer asked for).
TEST_P(ModbusAnswerRead, ReadsTheAnswerToItsEndAndNoFurther) {
  const Answer_Read_Case& c = GetParam();
  platform::Fake_Serial_Port& port = Open_Fake_Line(4, Wait_Scale);
  std::vector<uint8_t> answer{Unit_Id};
  answer.insert(answer.end(), c.Answer.begin(), c.Answer.end());
  const uint16_t crc = modbus::Crc16(answer);
  answer.push_back(static_cast<uint8_t>(crc & 0xFF));
  answer.push_back(static_cast<uint8_t>(crc >> 8));
  port.Answer_Next_Frame(answer, 0ms);
  thread->Exchange(modbus::Read_Request(Unit_Id, modbus::Fn_Read_Holding, 0, 2), 1);
  EXPECT_EQ(thread->Last_Fault(), c.Fault) << modbus::Fault_Text(thread->Last_Fault());
  const auto reads = port.Read_Sizes();
  ASSERT_FALSE(reads.empty());
  size_t got = 0;
  for (const auto& read : reads) {
    EXPECT_EQ(read.Got, read.Asked);
    got += read.Got;
  }
  EXPECT_EQ(got, answer.size());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ModbusAnswerRead,
    testing::Values(Answer_Read_Case{"exception", {0x83, 0x02}, modbus::Answer_Fault::Exception},
                    Answer_Read_Case{"registers", {0x03, 4, 0, 1, 0, 2}, modbus::Answer_Fault::None}),
    [](const testing::TestParamInfo<Answer_Read_Case>& i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace conc
