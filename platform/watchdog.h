#pragma once
// The hardware watchdog that restarts the machine when the main cycle stops
// kicking it. Linux offers it as /dev/watchdog; older boards have a port at
// a fixed I/O address that is written directly.

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class Watchdog {
 public:
  virtual ~Watchdog() = default;
  // Opens the device; false when it is not there (the program runs on
  // without a watchdog).
  virtual bool Open() = 0;
  virtual bool Is_Open() const = 0;
  // Resets the watchdog's count-down.
  virtual void Kick() = 0;
  // Switches the watchdog off and closes it.
  virtual void Disable() = 0;
};

// The Linux watchdog device: any write kicks it; the magic character 'V'
// before closing switches it off.
class DeviceWatchdog final : public Watchdog {
 public:
  explicit DeviceWatchdog(std::string path = "/dev/watchdog") : path_(std::move(path)) {}
  ~DeviceWatchdog() override;
  bool Open() override;
  bool Is_Open() const override { return fd_ >= 0; }
  void Kick() override;
  void Disable() override;

 private:
  std::string path_;
  int fd_ = -1;
};

// A watchdog at an I/O port: writing the value 60 kicks it, reading the
// port switches it off. Needs I/O permission (root) on an x86 machine.
class PortWatchdog final : public Watchdog {
 public:
  explicit PortWatchdog(uint16_t port = 0x443) : port_(port) {}
  bool Open() override;
  bool Is_Open() const override { return open_; }
  void Kick() override;
  void Disable() override;

 private:
  uint16_t port_;
  bool open_ = false;
};

// Counts kicks, for tests.
class FakeWatchdog final : public Watchdog {
 public:
  bool Open() override {
    open = can_open;
    return open;
  }
  bool Is_Open() const override { return open; }
  void Kick() override { ++kicks; }
  void Disable() override {
    disabled = true;
    open = false;
  }

  bool can_open = true;
  bool open = false;
  bool disabled = false;
  int kicks = 0;
};

// "/dev/..." a device watchdog, "port" or "port:0xNNN" a port watchdog,
// "none" or empty nothing (nullptr).
std::unique_ptr<Watchdog> Make_Watchdog(const std::string& kind);

}  // namespace platform
