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

// The speed a constant stands for; the slowest of the table when none, so
// that a bound taken from it is never too short.
uint32_t Baud_Of(speed_t speed) {
  for (uint32_t baud : {110u, 200u, 300u, 600u, 1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u})
    if (Speed_Constant(baud) == speed) return baud;
  return 110;
}

// A write with no time-outs of its own still ends: twice the time its
// bytes take on the line, and this much more.
constexpr std::chrono::milliseconds Transmit_Slack{200};

// The modem lines of a real tty, through the modem-control ioctls.
class Tty_Modem_Lines final : public Modem_Lines {
 public:
  explicit Tty_Modem_Lines(int fd) : fd_(fd) {}
  bool Set_Rts(bool on) override { return Set(TIOCM_RTS, on); }
  bool Set_Dtr(bool on) override { return Set(TIOCM_DTR, on); }
  std::optional<Modem_Status> Status() override {
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) return std::nullopt;
    return Modem_Status{(bits & TIOCM_CTS) != 0, (bits & TIOCM_CAR) != 0};
  }

 private:
  bool Set(int bit, bool on) { return ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0; }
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
    // What a stuck adapter still holds is dropped: the close would wait
    // for it. (An empty queue is left alone: on a pseudo-terminal the flush
    // would take what the peer has not read yet.)
    if (Queued_Output() > 0) tcflush(fd_, TCOFLUSH);
    close(fd_);
    close(wake_fd_);
  }
  Termios_Serial_Line(const Termios_Serial_Line&) = delete;
  Termios_Serial_Line& operator=(const Termios_Serial_Line&) = delete;

  bool Configure(const Serial_Settings& s) override {
    const auto speed = Speed_Constant(s.Baud_Rate);
    if ((s.Baud_Rate != 0 && !speed) || (s.Data_Bits != 7 && s.Data_Bits != 8)) return false;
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
    if (speed) {
      cfsetispeed(&t, *speed);
      cfsetospeed(&t, *speed);
    }
    if (tcsetattr(fd_, TCSANOW, &t) != 0) return false;
    // Start, data, parity and stop bits of one character.
    const uint32_t bits = 1u + s.Data_Bits + (s.Parity_Mode != Parity::None ? 1u : 0u) + 1u;
    const uint32_t baud = s.Baud_Rate != 0 ? s.Baud_Rate : Baud_Of(cfgetospeed(&t));
    char_time_us_ = (uint64_t{bits} * 1'000'000 + baud - 1) / baud;
    return true;
  }

  void Set_Timeouts(const Serial_Timeouts& timeouts) override {
    std::lock_guard lock(timeouts_mutex_);
    timeouts_ = timeouts;
  }

  size_t Read(std::span<uint8_t> buffer) override {
    if (buffer.empty()) return 0;
    const Serial_Timeouts to = Timeouts();
    const auto start = Steady::now();
    size_t got = 0;
    Steady::time_point last_byte{};
    while (got < buffer.size()) {
      const auto deadline = Read_Deadline(to, start, buffer.size(), got, last_byte);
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
    const auto start = Steady::now();
    const auto deadline = Write_Deadline(Timeouts(), start, data.size()).value_or(start + Transmit_Bound(data.size()));
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = write(fd_, data.data() + done, data.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return done;
      if (Wait_For(POLLOUT, deadline) <= 0) break;
    }
    return Drain(done, deadline);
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

  bool Transmitter_Idle() override {
    if (has_line_status_) {
      unsigned int lsr = 0;
      if (ioctl(fd_, TIOCSERGETLSR, &lsr) == 0) return (lsr & TIOCSER_TEMT) != 0;
      // Any other failure: the line is gone and nothing more will leave.
      if (errno != ENOTTY && errno != EINVAL) return true;
      has_line_status_ = false;
    }
    // A driver without the line status query (pseudo-terminals, most USB
    // adapters) tells how much its queue still holds: empty is idle, as the
    // ports the program was written for report it. Only asked, never waited
    // for: the kernel's own drain of a stuck adapter has no end and cannot
    // be cancelled.
    return Queued_Output() == 0;
  }

  Line_Events Take_Line_Events() override {
    serial_icounter_struct now{};
    if (ioctl(fd_, TIOCGICOUNT, &now) != 0) return {};
    Line_Events ev;
    ev.Break = now.brk != last_counts_.brk;
    ev.Framing = now.frame != last_counts_.frame;
    ev.Parity = now.parity != last_counts_.parity;
    ev.Overrun = now.overrun != last_counts_.overrun;
    ev.Input_Full = now.buf_overrun != last_counts_.buf_overrun;
    ev.Error = ev.Framing || ev.Parity || ev.Overrun || ev.Input_Full;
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
  // Bytes the driver has not sent yet; 0 when it cannot say.
  int Queued_Output() const {
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return queued;
  }

  std::chrono::microseconds Transmit_Bound(size_t bytes) const {
    return std::chrono::microseconds(2 * bytes * char_time_us_) + Transmit_Slack;
  }

  Serial_Timeouts Timeouts() {
    std::lock_guard lock(timeouts_mutex_);
    return timeouts_;
  }

  // Waits until the transmitter is idle, the deadline passes or the line
  // is cancelled; returns how many of the `written` bytes left the queue.
  size_t Drain(size_t written, Steady::time_point deadline) {
    for (;;) {
      if (Transmitter_Idle()) return written;
      const auto now = Steady::now();
      if (cancelled_.load() || now >= deadline)
        return written - std::min(written, static_cast<size_t>(Queued_Output()));
      Idle_Until(std::min(now + std::chrono::milliseconds(1), deadline));
    }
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
  bool has_line_status_ = true;  // until the driver says it has no TIOCSERGETLSR
  // One character's time on the line; 9600 bit/s 8N1 until configured.
  uint64_t char_time_us_ = 1042;
  Tty_Modem_Lines own_lines_;
  std::shared_ptr<Modem_Lines> lines_;
};

}  // namespace

std::optional<Steady::time_point> Read_Deadline(const Serial_Timeouts& t, Steady::time_point start, size_t count,
                                                size_t got, Steady::time_point last_byte) {
  std::optional<Steady::time_point> deadline;
  if (t.Read_Total_Multiplier != 0 || t.Read_Total_Constant != 0)
    deadline = start + std::chrono::milliseconds(uint64_t{t.Read_Total_Multiplier} * count + t.Read_Total_Constant);
  if (got > 0 && t.Read_Interval != 0) {
    const auto interval_end = last_byte + std::chrono::milliseconds(t.Read_Interval);
    if (!deadline || interval_end < *deadline) deadline = interval_end;
  }
  return deadline;
}

std::optional<Steady::time_point> Write_Deadline(const Serial_Timeouts& t, Steady::time_point start, size_t count) {
  if (t.Write_Total_Multiplier == 0 && t.Write_Total_Constant == 0) return std::nullopt;
  return start + std::chrono::milliseconds(uint64_t{t.Write_Total_Multiplier} * count + t.Write_Total_Constant);
}

bool Is_Supported_Baud_Rate(uint32_t baud) { return Speed_Constant(baud).has_value(); }

std::unique_ptr<Serial_Line> Open_Serial_Line(const std::string& device_path, Open_Mode mode,
                                              std::shared_ptr<Modem_Lines> lines) {
  const int access = mode == Open_Mode::Write_Only ? O_WRONLY : O_RDWR;
  const int fd = open(device_path.c_str(), access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // The caller names the failure by errno: the close must not change it.
  auto fail = [fd] {
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  };
  if (!isatty(fd) || ioctl(fd, TIOCEXCL) != 0) return fail();
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return fail();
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

std::optional<Modem_Status> Fake_Modem_Lines::Status() {
  std::lock_guard lock(mutex_);
  ++status_reads_;
  const bool cts = follow_ ? rts_ && Steady::now() - rts_raised_ >= follow_delay_ : cts_;
  return Modem_Status{cts, dcd_};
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

int Fake_Modem_Lines::Status_Reads() const {
  std::lock_guard lock(mutex_);
  return status_reads_;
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
