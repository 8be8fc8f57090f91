#include "platform/serial_line.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>

namespace platform {

namespace {

using Steady = std::chrono::steady_clock;

std::optional<speed_t> Speed_Constant(uint32_t baud) {
  switch (baud) {
    case 110: return B110;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return std::nullopt;
  }
}

// The modem lines of a real tty, through the modem-control ioctls.
class Tty_Modem_Lines final : public Modem_Lines {
 public:
  explicit Tty_Modem_Lines(int fd) : fd_(fd) {}
  bool Set_Rts(bool on) override { return Set(TIOCM_RTS, on); }
  bool Set_Dtr(bool on) override { return Set(TIOCM_DTR, on); }
  bool Cts() override { return (Status() & TIOCM_CTS) != 0; }
  bool Dcd() override { return (Status() & TIOCM_CAR) != 0; }

 private:
  bool Set(int bit, bool on) { return ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0; }
  int Status() {
    int bits = 0;
    return ioctl(fd_, TIOCMGET, &bits) == 0 ? bits : 0;
  }
  int fd_;
};

class Termios_Serial_Line final : public Serial_Line {
 public:
  Termios_Serial_Line(int fd, int wake_fd, std::shared_ptr<Modem_Lines> lines)
      : fd_(fd), wake_fd_(wake_fd), own_lines_(fd), lines_(std::move(lines)) {
    serial_icounter_struct counts{};
    if (ioctl(fd_, TIOCGICOUNT, &counts) == 0) last_counts_ = counts;
  }
  ~Termios_Serial_Line() override {
    // The exclusive mode stays with the tty while anyone holds it open;
    // give it up so the next open of the port succeeds.
    ioctl(fd_, TIOCNXCL);
    close(fd_);
    close(wake_fd_);
  }
  Termios_Serial_Line(const Termios_Serial_Line&) = delete;
  Termios_Serial_Line& operator=(const Termios_Serial_Line&) = delete;

  bool Configure(const Serial_Settings& s) override {
    const auto speed = Speed_Constant(s.Baud_Rate);
    if (!speed || (s.Data_Bits != 7 && s.Data_Bits != 8)) return false;
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= (s.Data_Bits == 7 ? CS7 : CS8) | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(INPCK | IXON | IXOFF);
    if (s.Parity_Mode != Parity::None) {
      t.c_cflag |= PARENB;
      if (s.Parity_Mode == Parity::Odd) t.c_cflag |= PARODD;
      t.c_iflag |= INPCK;
    }
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, *speed);
    cfsetospeed(&t, *speed);
    return tcsetattr(fd_, TCSANOW, &t) == 0;
  }

  void Set_Timeouts(const Serial_Timeouts& timeouts) override {
    std::lock_guard lock(timeouts_mutex_);
    timeouts_ = timeouts;
  }

  size_t Read(std::span<uint8_t> buffer) override {
    if (buffer.empty()) return 0;
    const Serial_Timeouts to = Timeouts();
    const auto start = Steady::now();
    std::optional<Steady::time_point> total_deadline;
    if (to.Read_Total_Multiplier != 0 || to.Read_Total_Constant != 0)
      total_deadline = start + std::chrono::milliseconds(uint64_t{to.Read_Total_Multiplier} * buffer.size() +
                                                         to.Read_Total_Constant);
    size_t got = 0;
    Steady::time_point last_byte{};
    while (got < buffer.size()) {
      std::optional<Steady::time_point> deadline = total_deadline;
      if (got > 0 && to.Read_Interval != 0) {
        const auto interval_end = last_byte + std::chrono::milliseconds(to.Read_Interval);
        if (!deadline || interval_end < *deadline) deadline = interval_end;
      }
      const int ready = Wait_For(POLLIN, deadline);
      if (ready <= 0) break;  // time-out, cancel or error
      const ssize_t n = read(fd_, buffer.data() + got, buffer.size() - got);
      if (n > 0) {
        got += static_cast<size_t>(n);
        last_byte = Steady::now();
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // A hung-up peer reads as end of file without end: wait out the
        // time-out instead of spinning, as a silent line would.
        if (deadline) Idle_Until(*deadline);
        break;
      }
    }
    return got;
  }

  size_t Write(std::span<const uint8_t> data) override {
    const Serial_Timeouts to = Timeouts();
    std::optional<Steady::time_point> deadline;
    if (to.Write_Total_Multiplier != 0 || to.Write_Total_Constant != 0)
      deadline = Steady::now() + std::chrono::milliseconds(uint64_t{to.Write_Total_Multiplier} * data.size() +
                                                           to.Write_Total_Constant);
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = write(fd_, data.data() + done, data.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (Wait_For(POLLOUT, deadline) <= 0) break;
    }
    return done;
  }

  void Purge(uint8_t flags) override {
    const bool rx = (flags & (Purge_Rx_Abort | Purge_Rx_Clear)) != 0;
    const bool tx = (flags & (Purge_Tx_Abort | Purge_Tx_Clear)) != 0;
    if (rx && tx)
      tcflush(fd_, TCIOFLUSH);
    else if (rx)
      tcflush(fd_, TCIFLUSH);
    else if (tx)
      tcflush(fd_, TCOFLUSH);
  }

  bool Transmit_Empty() override {
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0) return true;
    return queued == 0;
  }

  Line_Events Take_Line_Events() override {
    serial_icounter_struct now{};
    if (ioctl(fd_, TIOCGICOUNT, &now) != 0) return {};
    Line_Events ev;
    ev.Break = now.brk != last_counts_.brk;
    ev.Error = now.frame != last_counts_.frame || now.parity != last_counts_.parity ||
               now.overrun != last_counts_.overrun || now.buf_overrun != last_counts_.buf_overrun;
    last_counts_ = now;
    return ev;
  }

  void Clear_Break() override { ioctl(fd_, TIOCCBRK); }

  Modem_Lines& Lines() override { return lines_ ? *lines_ : own_lines_; }

  void Cancel() override {
    cancelled_.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wake_fd_, &one, sizeof one);
  }

 private:
  Serial_Timeouts Timeouts() {
    std::lock_guard lock(timeouts_mutex_);
    return timeouts_;
  }

  // Waits for the deadline or a cancel, whichever comes first.
  void Idle_Until(Steady::time_point deadline) {
    while (!cancelled_.load()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
      if (left <= 0) return;
      pollfd wake{wake_fd_, POLLIN, 0};
      if (poll(&wake, 1, static_cast<int>(std::min<long long>(left, 1'000'000))) > 0) return;
    }
  }

  // Waits until fd_ is ready for `events`; 1 ready, 0 time-out, -1 cancel
  // or error.
  int Wait_For(short events, std::optional<Steady::time_point> deadline) {
    for (;;) {
      if (cancelled_.load()) return -1;
      int timeout_ms = -1;
      if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Steady::now()).count();
        if (left <= 0) return 0;
        timeout_ms = static_cast<int>(std::min<long long>(left, 1'000'000));
      }
      pollfd fds[2] = {{fd_, events, 0}, {wake_fd_, POLLIN, 0}};
      const int r = poll(fds, 2, timeout_ms);
      if (r < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (fds[1].revents != 0) return -1;
      if (r == 0) continue;  // re-check the deadline
      if (fds[0].revents & events) return 1;
      if (fds[0].revents & (POLLERR | POLLNVAL)) return -1;
      if (fds[0].revents & POLLHUP) {
        // No peer on a pseudo-terminal: nothing will come before the
        // deadline.
        if (!deadline) return -1;
        Idle_Until(*deadline);
        return 0;
      }
    }
  }

  int fd_;
  int wake_fd_;
  std::atomic<bool> cancelled_{false};
  std::mutex timeouts_mutex_;
  Serial_Timeouts timeouts_{};
  serial_icounter_struct last_counts_{};
  Tty_Modem_Lines own_lines_;
  std::shared_ptr<Modem_Lines> lines_;
};

}  // namespace

bool Is_Supported_Baud_Rate(uint32_t baud) { return Speed_Constant(baud).has_value(); }

std::unique_ptr<Serial_Line> Open_Serial_Line(const std::string& device_path, Open_Mode mode,
                                              std::shared_ptr<Modem_Lines> lines) {
  const int access = mode == Open_Mode::Write_Only ? O_WRONLY : O_RDWR;
  const int fd = open(device_path.c_str(), access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (!isatty(fd) || ioctl(fd, TIOCEXCL) != 0) {
    close(fd);
    return nullptr;
  }
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<Termios_Serial_Line>(fd, wake, std::move(lines));
}

// ------------------------------------------------------------ fake lines

bool Fake_Modem_Lines::Set_Rts(bool on) {
  std::lock_guard lock(mutex_);
  if (on && !rts_) rts_raised_ = Steady::now();
  rts_ = on;
  changes_.push_back({'R', on, Steady::now()});
  return true;
}

bool Fake_Modem_Lines::Set_Dtr(bool on) {
  std::lock_guard lock(mutex_);
  dtr_ = on;
  changes_.push_back({'D', on, Steady::now()});
  return true;
}

bool Fake_Modem_Lines::Cts() {
  std::lock_guard lock(mutex_);
  ++cts_reads_;
  if (follow_) return rts_ && Steady::now() - rts_raised_ >= follow_delay_;
  return cts_;
}

bool Fake_Modem_Lines::Dcd() {
  std::lock_guard lock(mutex_);
  return dcd_;
}

void Fake_Modem_Lines::Set_Cts(bool on) {
  std::lock_guard lock(mutex_);
  follow_ = false;
  cts_ = on;
}

void Fake_Modem_Lines::Set_Dcd(bool on) {
  std::lock_guard lock(mutex_);
  dcd_ = on;
}

void Fake_Modem_Lines::Cts_Follows_Rts(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  follow_ = true;
  follow_delay_ = delay;
}

bool Fake_Modem_Lines::Rts() const {
  std::lock_guard lock(mutex_);
  return rts_;
}

int Fake_Modem_Lines::Cts_Reads() const {
  std::lock_guard lock(mutex_);
  return cts_reads_;
}

bool Fake_Modem_Lines::Dtr() const {
  std::lock_guard lock(mutex_);
  return dtr_;
}

std::vector<Fake_Modem_Lines::Change> Fake_Modem_Lines::Changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

}  // namespace platform
