#include "platform/watchdog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define VNK_HAVE_PORT_IO 1
#endif

namespace platform {

DeviceWatchdog::~DeviceWatchdog() {
  // Closing without the magic character leaves the watchdog running, which
  // is what an unplanned end of the program should do.
  if (fd_ >= 0) close(fd_);
}

bool DeviceWatchdog::Open() {
  if (fd_ >= 0) return true;
  fd_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  return fd_ >= 0;
}

void DeviceWatchdog::Kick() {
  if (fd_ < 0) return;
  const char c = '\0';
  [[maybe_unused]] const auto n = write(fd_, &c, 1);
}

void DeviceWatchdog::Disable() {
  if (fd_ < 0) return;
  const char magic = 'V';
  [[maybe_unused]] const auto n = write(fd_, &magic, 1);
  close(fd_);
  fd_ = -1;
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

std::unique_ptr<Watchdog> Make_Watchdog(const std::string& kind) {
  if (kind.empty() || kind == "none") return nullptr;
  if (kind.rfind("port", 0) == 0) {
    uint16_t port = 0x443;
    if (kind.size() > 5 && kind[4] == ':') port = static_cast<uint16_t>(std::strtoul(kind.c_str() + 5, nullptr, 0));
    return std::make_unique<PortWatchdog>(port);
  }
  return std::make_unique<DeviceWatchdog>(kind);
}

}  // namespace platform
