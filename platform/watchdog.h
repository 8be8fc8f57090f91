#pragma once
// The hardware watchdog that restarts the machine when the main cycle stops
// kicking it. Linux offers it as /dev/watchdog; older boards have a port at
// a fixed I/O address that is written directly.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What a watchdog made of a time-out request.
struct TWatchdogTimeout {
  bool Accepted = false;  // the device took a time-out, maybe not the one asked for
  int Seconds = 0;        // the time-out in force; 0 when the device does not tell

  friend bool operator==(const TWatchdogTimeout&, const TWatchdogTimeout&) = default;
};

class Watchdog {
 public:
  virtual ~Watchdog() = default;
  // Opens the device; false when it is not there (the program runs on
  // without a watchdog).
  virtual bool Open() = 0;
  virtual bool Is_Open() const = 0;
  // Asks for the time after which a watchdog that is not kicked restarts
  // the machine.
  virtual TWatchdogTimeout Set_Timeout(int seconds) = 0;
  // Resets the watchdog's count-down.
  virtual void Kick() = 0;
  // Switches the watchdog off and closes it.
  virtual void Disable() = 0;
};

// The calls of the Linux watchdog device: open, the one-byte writes and
// the time-out ioctls. The real calls, or a fake that plays a driver.
class WatchdogDriver {
 public:
  virtual ~WatchdogDriver() = default;
  virtual bool Open(const std::string& path) = 0;
  virtual bool Is_Open() const = 0;
  virtual void Write(char c) = 0;
  // WDIOC_SETTIMEOUT: the time-out the driver set (it may round or cap the
  // request), nullopt when it refused.
  virtual std::optional<int> Set_Timeout(int seconds) = 0;
  // WDIOC_GETTIMEOUT: nullopt when the driver does not tell.
  virtual std::optional<int> Get_Timeout() = 0;
  virtual void Close() = 0;
};

class LinuxWatchdogDriver final : public WatchdogDriver {
 public:
  ~LinuxWatchdogDriver() override;
  bool Open(const std::string& path) override;
  bool Is_Open() const override { return fd_ >= 0; }
  void Write(char c) override;
  std::optional<int> Set_Timeout(int seconds) override;
  std::optional<int> Get_Timeout() override;
  void Close() override;

 private:
  int fd_ = -1;
};

// A driver for tests: records what it was given; takes time-outs up to
// `max_timeout`, rounded down to its `step`, and refuses longer ones,
// keeping its own.
class FakeWatchdogDriver final : public WatchdogDriver {
 public:
  bool Open(const std::string& path) override {
    opened_path = path;
    open = can_open;
    return open;
  }
  bool Is_Open() const override { return open; }
  void Write(char c) override { written.push_back(c); }
  std::optional<int> Set_Timeout(int seconds) override {
    asked.push_back(seconds);
    if (seconds > max_timeout) return std::nullopt;
    timeout = seconds / step * step;
    return timeout;
  }
  std::optional<int> Get_Timeout() override { return tells_timeout ? std::optional<int>(timeout) : std::nullopt; }
  void Close() override { open = false; }

  bool can_open = true;
  bool open = false;
  std::string opened_path;
  std::string written;
  std::vector<int> asked;
  int max_timeout = 65535;
  int step = 1;
  int timeout = 30;  // the driver's own default
  bool tells_timeout = true;
};

// The Linux watchdog device: any write kicks it; the magic character 'V'
// before closing switches it off.
class DeviceWatchdog final : public Watchdog {
 public:
  explicit DeviceWatchdog(std::string path = "/dev/watchdog", std::unique_ptr<WatchdogDriver> driver = nullptr);
  ~DeviceWatchdog() override;
  bool Open() override;
  bool Is_Open() const override { return driver_->Is_Open(); }
  TWatchdogTimeout Set_Timeout(int seconds) override;
  void Kick() override;
  void Disable() override;

 private:
  std::string path_;
  std::unique_ptr<WatchdogDriver> driver_;
};

// A watchdog at an I/O port: writing the value 60 kicks it, reading the
// port switches it off. Needs I/O permission (root) on an x86 machine. Its
// time-out is set by the hardware and cannot be asked for.
class PortWatchdog final : public Watchdog {
 public:
  explicit PortWatchdog(uint16_t port = 0x443) : port_(port) {}
  bool Open() override;
  bool Is_Open() const override { return open_; }
  TWatchdogTimeout Set_Timeout(int) override { return {}; }
  void Kick() override;
  void Disable() override;

 private:
  uint16_t port_;
  bool open_ = false;
};

// Records the time-out asked for and every kick (with the time of the
// installed clock), for tests. Kicks come from the GUI thread; their count
// may be watched from another.
class FakeWatchdog final : public Watchdog {
 public:
  bool Open() override {
    open = can_open;
    return open;
  }
  bool Is_Open() const override { return open; }
  TWatchdogTimeout Set_Timeout(int seconds) override;
  void Kick() override;
  void Disable() override {
    disabled = true;
    open = false;
  }

  bool can_open = true;
  bool open = false;
  bool disabled = false;
  std::atomic<int> kicks{0};
  std::vector<std::chrono::steady_clock::time_point> kick_times;
  int asked_timeout = 0;
  // What the device makes of the request.
  TWatchdogTimeout answer{true, 0};  // Seconds 0: takes what is asked
  // The next kick fails with an exception (a device gone from under us);
  // may be set from another thread.
  std::atomic<bool> kick_throws{false};
};

// "/dev/..." a device watchdog, "port" or "port:0xNNN" a port watchdog,
// "none" or empty nothing (nullptr).
std::unique_ptr<Watchdog> Make_Watchdog(const std::string& kind);

}  // namespace platform
