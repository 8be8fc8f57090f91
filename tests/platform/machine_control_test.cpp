/*
 * Checks the parts that touch the machine: watchdogs, power control, the ping probe and the serial
 * line of the UPS. Where hardware would be needed, something else takes its place: a plain file or
 * a fake driver for the watchdog device, a callback for the power switch, a pseudo-terminal for
 * the serial port. The watchdog cases follow one order, which is open, set the time-out, kick,
 * disable, and then look at what was written.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/partner_probe.h"
#include "platform/power_control.h"
#include "platform/watchdog.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

}  // namespace

// GoogleTest finds PrintTo through the namespace of the printed type, so this stands in platform
// itself. Inside the unnamed namespace the lookup would not reach it.
void PrintTo(const TWatchdogTimeout& t, std::ostream* os) {
  *os << (t.Accepted ? "accepted " : "refused ") << t.Seconds << " s";
}

namespace {

// A file that cannot be opened reads as an empty string, so a failed open appears as a content
// mismatch.
std::string Read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DeviceWatchdog, KicksByWritingAndSwitchesOffWithTheMagicCharacter) {
  testing_support::TempDir dir;
  const auto dev = dir / "watchdog";
  std::ofstream(dev).close();
  DeviceWatchdog w(dev.string());
  ASSERT_TRUE(w.Open());
  EXPECT_EQ(w.Set_Timeout(60), (TWatchdogTimeout{false, 0}));  // the real ioctl: a plain file has no time-out
  w.Kick();
  w.Kick();
  w.Disable();
  EXPECT_FALSE(w.Is_Open());
  // One zero byte for each kick, then the 'V' from Disable. The length 3 must be given, because
  // the literal starts with a zero byte and would otherwise make an empty string.
  EXPECT_EQ(Read(dev), std::string("\0\0V", 3));
}

TEST(DeviceWatchdog, MissingDeviceLeavesItClosed) {
  DeviceWatchdog w("/nonexistent/watchdog");
  EXPECT_FALSE(w.Open());
  w.Kick();  // harmless
  w.Disable();
}

struct TimeoutCase {
  const char* name;
  int max_timeout;     // the longest the driver takes
  int step;            // the driver's counter runs in steps of this many seconds
  bool tells_timeout;  // the driver answers WDIOC_GETTIMEOUT
  // A refusal may still carry seconds: they are the driver's own time-out, which stays in force.
  // With 0 the time-out is unknown.
  TWatchdogTimeout expected;
};

class DeviceWatchdogTimeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(DeviceWatchdogTimeout, AsksTheDriverAndReportsWhatItTook) {
  const TimeoutCase c = GetParam();
  auto driver = std::make_unique<FakeWatchdogDriver>();
  // The watchdog takes over ownership of the driver below, so this reference is taken before the
  // move. It stays valid only while w exists.
  FakeWatchdogDriver& d = *driver;
  d.max_timeout = c.max_timeout;
  d.step = c.step;
  d.tells_timeout = c.tells_timeout;
  DeviceWatchdog w("/dev/watchdog1", std::move(driver));
  ASSERT_TRUE(w.Open());
  EXPECT_EQ(d.opened_path, "/dev/watchdog1");
  EXPECT_EQ(w.Set_Timeout(60), c.expected);
  // The request goes to the driver once, as 60. A refusal is reported and not followed by a second
  // try with a smaller number.
  EXPECT_EQ(d.asked, std::vector<int>{60});
  w.Kick();
  w.Disable();
  EXPECT_EQ(d.written, std::string("\0V", 2));
  EXPECT_FALSE(d.open);
}

// With steps of 8 seconds, 60 becomes 7 * 8 = 56 and still counts as accepted. A driver that takes
// at most 20 refuses 60, and the result is then 30 if it tells its time-out and 0 if it does not.
INSTANTIATE_TEST_SUITE_P(
    Drivers, DeviceWatchdogTimeout,
    ::testing::Values(TimeoutCase{"TakesTheRequest", 600, 1, true, {true, 60}},
                      TimeoutCase{"RoundsToItsStep", 600, 8, true, {true, 56}},
                      TimeoutCase{"RefusesAndKeepsItsOwn", 20, 1, true, {false, 30}},
                      TimeoutCase{"RefusesAndDoesNotTell", 20, 1, false, {false, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortWatchdog, TimeoutIsTheHardwaresOwn) { EXPECT_EQ(PortWatchdog().Set_Timeout(60), (TWatchdogTimeout{false, 0})); }

// "none" and an empty name both give a null pointer, so a caller has to allow for having no
// watchdog. The dynamic casts check which class was chosen without opening anything here.
TEST(MakeWatchdog, KindsByName) {
  EXPECT_EQ(Make_Watchdog("none"), nullptr);
  EXPECT_EQ(Make_Watchdog(""), nullptr);
  EXPECT_NE(dynamic_cast<PortWatchdog*>(Make_Watchdog("port:0x443").get()), nullptr);
  EXPECT_NE(dynamic_cast<DeviceWatchdog*>(Make_Watchdog("/dev/watchdog").get()), nullptr);
}

TEST(LogOnlyPowerControl, ReportsInsteadOfSwitchingOff) {
  std::string said;
  // The callback replaces the text on each call, so each expectation below sees only the latest
  // report.
  LogOnlyPowerControl power([&](std::string_view text) { said = text; });
  EXPECT_TRUE(power.Force(TPowerAction::Reboot));
  EXPECT_EQ(said, "Power control (log only): forced reboot");
  EXPECT_TRUE(power.Force(TPowerAction::Power_Off));
  EXPECT_EQ(said, "Power control (log only): forced power-off");
}

TEST(IcmpPartnerProbe, LoopbackAnswers) {
  // Whether an ordinary user may open such sockets depends on the system's settings, so a machine
  // that forbids them skips the test and does not fail it.
  if (!IcmpPartnerProbe::Available()) GTEST_SKIP() << "ICMP datagram sockets not allowed (net.ipv4.ping_group_range)";
  IcmpPartnerProbe probe;
  EXPECT_TRUE(probe.Ping("127.0.0.1", std::chrono::milliseconds(500)));
}

TEST(IcmpPartnerProbe, BadAddressIsUnreachable) {
  IcmpPartnerProbe probe;
  EXPECT_FALSE(probe.Ping("not-an-address", std::chrono::milliseconds(50)));
}

}  // namespace
}  // namespace platform

#include <pty.h>
#include <unistd.h>

#include "platform/ups_line.h"

namespace platform {
namespace {

TEST(SerialUpsLine, OpensATerminalAndReadsItsCts) {
  int master = -1, slave = -1;
  char name[256] = {};
  // openpty also fills in the name of the slave side. SerialUpsLine opens the terminal a second
  // time by that name, as it would a real port, while the test keeps both of its own descriptors
  // until the end.
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  SerialUpsLine line(name);
  ASSERT_TRUE(line.Open());
  EXPECT_TRUE(line.Is_Open());
  // A pseudo-terminal has no modem lines: a CTS that cannot be read is
  // unreadable, never a level the UPS watch could take for a signal.
  EXPECT_FALSE(line.Cts().has_value());
  line.Close();
  EXPECT_FALSE(line.Is_Open());
  EXPECT_FALSE(line.Cts().has_value());
  close(slave);
  close(master);
}

TEST(SerialUpsLine, MissingPortStaysClosed) {
  SerialUpsLine line("/dev/nonexistent-tty");
  EXPECT_FALSE(line.Open());
  EXPECT_FALSE(line.Cts().has_value());
}

}  // namespace
}  // namespace platform
