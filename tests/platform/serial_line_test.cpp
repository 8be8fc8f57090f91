/*
 * Drives a serial line against a pseudo-terminal: the line opens the slave path, and the test
 * plays the device at the other end through the PtyPair. The fixture opens and configures the
 * line, then each test that transfers bytes sets its time-outs first. Timed tests put a floor just
 * under the expected wait and a generous ceiling above it, so a busy machine does not fail them.
 * Modem lines are tested on a fake, since a pseudo-terminal has none.
 */
#include "platform/serial_line.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/pty_pair.h"

namespace {

using namespace std::chrono_literals;
using platform::Open_Serial_Line;
using platform::Serial_Timeouts;
using testing_support::PtyPair;
using Clock = std::chrono::steady_clock;

class SerialLineTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so the tests may use the line without
  // checking it for null.
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    line = Open_Serial_Line(pty.Slave_Path());
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->Configure({9600, 8, platform::Parity::None}));
  }
  // Declared before the line and so destroyed after it: the line is closed while its peer still
  // exists.
  PtyPair pty;
  std::unique_ptr<platform::Serial_Line> line;
};

TEST(SerialLine, OpenOfAMissingDeviceGivesNothing) {
  EXPECT_EQ(Open_Serial_Line("/dev/does-not-exist-vnk"), nullptr);
  EXPECT_EQ(Open_Serial_Line("/dev/null"), nullptr);  // not a tty
}

TEST_F(SerialLineTest, ConfiguresEverySpeedOfTheTableWithSevenOrEightBitsAndParity) {
  for (uint32_t baud : {110u, 200u, 300u, 600u, 1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u}) {
    EXPECT_TRUE(line->Configure({baud, 7, platform::Parity::Even})) << baud;
    EXPECT_TRUE(line->Configure({baud, 8, platform::Parity::Odd})) << baud;
  }
  // Each refused setting changes one value of a good one: a speed outside the table, then six data
  // bits.
  EXPECT_FALSE(line->Configure({12345, 8, platform::Parity::None}));
  EXPECT_FALSE(line->Configure({9600, 6, platform::Parity::None}));
}

TEST_F(SerialLineTest, WritesAndReadsThroughThePeer) {
  line->Set_Timeouts({50, 10, 200, 10, 200});
  const uint8_t out[] = {0x10, 0x49, 0x05, 0x4E, 0x16};
  EXPECT_EQ(line->Write(out), 5u);
  EXPECT_EQ(pty.Read(5), std::vector<uint8_t>(std::begin(out), std::end(out)));
  pty.Write(std::vector<uint8_t>{0xE5, 0x01});
  uint8_t in[2] = {};
  EXPECT_EQ(line->Read(in), 2u);
  EXPECT_EQ(in[0], 0xE5);
  EXPECT_EQ(in[1], 0x01);
}

TEST_F(SerialLineTest, ReadOfASilentLineEndsAtTheTotalTimeOut) {
  line->Set_Timeouts({0, 10, 100, 0, 0});  // 10 x 4 + 100 = 140 ms
  uint8_t in[4];
  const auto t0 = Clock::now();
  EXPECT_EQ(line->Read(in), 0u);
  const auto took = Clock::now() - t0;
  EXPECT_GE(took, 130ms);
  EXPECT_LT(took, 1500ms);
}

TEST_F(SerialLineTest, ReadEndsWhenTheIntervalPassesAfterTheFirstBytes) {
  // The total of 5 s cannot end this read early, and three bytes cannot fill a buffer of ten, so
  // only the 60 ms interval is left to end it.
  line->Set_Timeouts({60, 0, 5000, 0, 0});
  pty.Write(std::vector<uint8_t>{1, 2, 3});
  uint8_t in[10];
  const auto t0 = Clock::now();
  EXPECT_EQ(line->Read(in), 3u);
  const auto took = Clock::now() - t0;
  EXPECT_GE(took, 50ms);
  EXPECT_LT(took, 2000ms);  // far below the total of 5 s
}

TEST_F(SerialLineTest, CancelEndsARunningReadAtOnce) {
  line->Set_Timeouts({0, 0, 20000, 0, 0});
  // The pause lets the read get going before it is cancelled. The thread holds the line by
  // reference, so it must be joined before the test ends.
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    line->Cancel();
  });
  uint8_t in[4];
  const auto t0 = Clock::now();
  EXPECT_EQ(line->Read(in), 0u);
  EXPECT_LT(Clock::now() - t0, 5s);
  canceller.join();
}

TEST_F(SerialLineTest, PurgeDropsWhatWasNotRead) {
  line->Set_Timeouts({0, 0, 100, 0, 0});
  pty.Write(std::vector<uint8_t>{9, 9, 9});
  // Lets the bytes reach the line's input first; any arriving after the purge would be read below.
  std::this_thread::sleep_for(30ms);
  line->Purge(platform::Purge_All);
  uint8_t in[3];
  EXPECT_EQ(line->Read(in), 0u);
  EXPECT_TRUE(line->Transmitter_Idle());
}

// A port whose speed is not known is still made raw: bytes pass as they
// are and nothing is echoed back to the device.
TEST(SerialLine, WithoutASpeedTheLineKeepsItsSpeedAndIsStillMadeRaw) {
  PtyPair pty(PtyPair::Mode::Cooked);
  ASSERT_TRUE(pty.Ok());
  auto line = Open_Serial_Line(pty.Slave_Path());
  ASSERT_NE(line, nullptr);
  ASSERT_TRUE(line->Configure({0, 8, platform::Parity::None}));
  line->Set_Timeouts({20, 0, 200, 0, 0});
  const uint8_t lf[] = {0x0A};
  EXPECT_EQ(line->Write(lf), 1u);
  EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{0x0A});
  pty.Write(std::vector<uint8_t>{0x10, 0x0D});
  // An echo would come back to the peer here. The CR must also reach the reader as 0x0D, where a
  // cooked terminal commonly makes it a LF.
  EXPECT_TRUE(pty.Drain(50ms).empty());
  uint8_t in[2] = {};
  EXPECT_EQ(line->Read(in), 2u);
  EXPECT_EQ(in[1], 0x0D);
}

// A pseudo-terminal has no modem lines: their status cannot be read, which
// is no level of CTS or DCD.
TEST(SerialLine, AModemStatusThatCannotBeReadIsNoLevel) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  auto line = Open_Serial_Line(pty.Slave_Path());
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->Lines().Status().has_value());
}

TEST(SerialLine, PortOpensAgainAfterItWasClosed) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  auto first = Open_Serial_Line(pty.Slave_Path(), platform::Open_Mode::Write_Only);
  ASSERT_NE(first, nullptr);
  first.reset();
  EXPECT_NE(Open_Serial_Line(pty.Slave_Path()), nullptr);
}

TEST(FakeModemLines, CtsFollowsRtsAfterTheDelayAndChangesAreRecorded) {
  platform::Fake_Modem_Lines lines;
  lines.Cts_Follows_Rts(20ms);
  EXPECT_FALSE(lines.Status()->Cts);
  lines.Set_Rts(true);
  EXPECT_FALSE(lines.Status()->Cts);
  // Longer than the 20 ms delay. Dropping RTS, by contrast, takes CTS down with no wait.
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(lines.Status()->Cts);
  lines.Set_Rts(false);
  EXPECT_FALSE(lines.Status()->Cts);
  // Only the two RTS switches count; CTS following them adds no record.
  ASSERT_EQ(lines.Changes().size(), 2u);
  EXPECT_EQ(lines.Changes()[0].Line, 'R');
}

TEST(SerialLine, ReplacedModemLinesAreTheOnesTheLineUses) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  auto fake = std::make_shared<platform::Fake_Modem_Lines>();
  auto line = Open_Serial_Line(pty.Slave_Path(), platform::Open_Mode::Read_Write, fake);
  ASSERT_NE(line, nullptr);
  line->Lines().Set_Dtr(true);
  EXPECT_TRUE(fake->Dtr());
}

}  // namespace
