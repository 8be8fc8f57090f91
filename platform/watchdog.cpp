/*
 * Drives a watchdog either through a device file or through an x86 I/O port, behind one interface.
 * Make_Watchdog only picks and builds the object; Open must succeed before kicks reach the
 * hardware. Disable switches the watchdog off, while destroying a DeviceWatchdog with the Linux
 * driver merely closes the file.
 */
#include "platform/watchdog.h"

#include <fcntl.h>
#include <linux/watchdog.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/clock.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
// Without this macro PortWatchdog::Open leaves open_ false, so the program builds on other
// machines but has no port watchdog there.
#define VNK_HAVE_PORT_IO 1
#endif

namespace platform {

LinuxWatchdogDriver::~LinuxWatchdogDriver() {
  // Closing without the magic character leaves the watchdog running, which
  // is what an unplanned end of the program should do.
  Close();
}

bool LinuxWatchdogDriver::Open(const std::string& path) {
  if (fd_ >= 0) return true;
  // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and holding the
  // device open.
  fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  return fd_ >= 0;
}

void LinuxWatchdogDriver::Write(char c) {
  if (fd_ < 0) return;
  [[maybe_unused]] const auto n = write(fd_, &c, 1);
}

std::optional<int> LinuxWatchdogDriver::Set_Timeout(int seconds) {
  if (fd_ < 0) return std::nullopt;
  int value = seconds;  // the driver writes back what it set
  if (ioctl(fd_, WDIOC_SETTIMEOUT, &value) != 0) return std::nullopt;
  return value;
}

std::optional<int> LinuxWatchdogDriver::Get_Timeout() {
  if (fd_ < 0) return std::nullopt;
  int value = 0;
  if (ioctl(fd_, WDIOC_GETTIMEOUT, &value) != 0) return std::nullopt;
  return value;
}

void LinuxWatchdogDriver::Close() {
  if (fd_ >= 0) close(fd_);
  // Makes a second Close harmless, which the destructor relies on after Disable.
  fd_ = -1;
}

DeviceWatchdog::DeviceWatchdog(std::string path, std::unique_ptr<WatchdogDriver> driver)
    : path_(std::move(path)), driver_(driver ? std::move(driver) : std::make_unique<LinuxWatchdogDriver>()) {}

DeviceWatchdog::~DeviceWatchdog() = default;

bool DeviceWatchdog::Open() { return driver_->Is_Open() || driver_->Open(path_); }

TWatchdogTimeout DeviceWatchdog::Set_Timeout(int seconds) {
  if (const auto taken = driver_->Set_Timeout(seconds)) return {true, *taken};
  // Refused (too long for this driver, or no time-out at all): the one it
  // keeps, when it tells.
  return {false, driver_->Get_Timeout().value_or(0)};
}

void DeviceWatchdog::Kick() {
  // Must not be 'V', which would let a following close stop the watchdog.
  if (driver_->Is_Open()) driver_->Write('\0');
}

void DeviceWatchdog::Disable() {
  if (!driver_->Is_Open()) return;
  // Has to come before Close, since Write does nothing once the descriptor is gone.
  driver_->Write('V');
  driver_->Close();
}

bool PortWatchdog::Open() {
#ifdef VNK_HAVE_PORT_IO
  open_ = ioperm(port_, 1, 1) == 0;
#endif
  return open_;
}

void PortWatchdog::Kick() {
#ifdef VNK_HAVE_PORT_IO
  if (open_) outb(60, port_);
#endif
}

void PortWatchdog::Disable() {
#ifdef VNK_HAVE_PORT_IO
  if (open_) (void)inb(port_);
#endif
  open_ = false;
}

TWatchdogTimeout FakeWatchdog::Set_Timeout(int seconds) {
  asked_timeout = seconds;
  // The default answer echoes the request: 45 gives {true, 45}. Any other answer is returned as
  // set.
  if (answer.Accepted && answer.Seconds == 0) return {true, seconds};
  return answer;
}

void FakeWatchdog::Kick() {
  // The exchange clears the flag, so one kick throws, unrecorded, and the next succeeds.
  if (kick_throws.exchange(false)) throw std::runtime_error("watchdog device gone");
  kick_times.push_back(Current_Clock().Now_Steady());
  // Raised last, so a thread that sees the new count knows the time is already stored.
  ++kicks;
}

std::unique_ptr<Watchdog> Make_Watchdog(const std::string& kind) {
  if (kind.empty() || kind == "none") return nullptr;
  if (kind.rfind("port", 0) == 0) {
    uint16_t port = 0x443;
    // Base 0 accepts "port:0x80" and "port:128" alike, cut to 16 bits. "port" and "port:" keep the
    // default.
    if (kind.size() > 5 && kind[4] == ':') port = static_cast<uint16_t>(std::strtoul(kind.c_str() + 5, nullptr, 0));
    return std::make_unique<PortWatchdog>(port);
  }
  return std::make_unique<DeviceWatchdog>(kind);
}

}  // namespace platform
