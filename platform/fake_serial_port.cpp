/*
 * Simulates a serial line by time stamps alone: no thread moves bytes. A write stamps each byte
 * with the moment its stop bit ends and turns a scripted reply into deliveries stamped with the
 * moment the reader may have them; a read then compares those stamps with its own deadline. The
 * lines opened on one port share its settings, queues, mutex and condition variable, while
 * time-outs and cancellation belong to each line. A reply must be scripted before the write that
 * is to trigger it.
 */
#include "platform/fake_serial_port.h"

#include <algorithm>
#include <atomic>

namespace platform {

namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::nanoseconds;

// The UART hands over the rest of a frame this many character times after
// its last byte came.
constexpr int Receive_Timeout_Characters = 4;

}  // namespace

class Fake_Serial_Port::Line final : public Serial_Line {
 public:
  explicit Line(std::shared_ptr<Fake_Serial_Port> port) : port_(std::move(port)) {}

  // Refused settings leave the port unchanged. A speed of 0 keeps the current one, so character
  // times stay defined by the last real speed.
  bool Configure(const Serial_Settings& s) override {
    if ((s.Baud_Rate != 0 && !Is_Supported_Baud_Rate(s.Baud_Rate)) || (s.Data_Bits != 7 && s.Data_Bits != 8))
      return false;
    std::lock_guard lock(port_->mutex_);
    const uint32_t kept = port_->settings_.Baud_Rate;
    port_->settings_ = s;
    if (s.Baud_Rate == 0) port_->settings_.Baud_Rate = kept;
    return true;
  }

  void Set_Timeouts(const Serial_Timeouts& timeouts) override {
    std::lock_guard lock(port_->mutex_);
    timeouts_ = timeouts;
  }

  size_t Read(std::span<uint8_t> buffer) override {
    if (buffer.empty()) return 0;
    Fake_Serial_Port& p = *port_;
    std::unique_lock lock(p.mutex_);
    const auto start = Steady::now();
    p.read_starts_.push_back(start);
    size_t got = 0;
    Time last_byte{};
    for (;;) {
      // Recomputed on every pass and after each portion taken, as the deadline may depend on the
      // count and time of the bytes so far.
      auto deadline = Read_Deadline(timeouts_, start, buffer.size(), got, last_byte);
      // Take what reached the reader before the read would have ended,
      // however late this thread woke up.
      const Time now = Steady::now();
      while (got < buffer.size() && !p.deliveries_.empty()) {
        Delivery& d = p.deliveries_.front();
        // A burst stamped after the deadline stays queued for a later read, even if this thread
        // woke late enough to see it.
        if (d.At > now || (deadline && d.At > *deadline)) break;
        const size_t n = std::min(buffer.size() - got, d.Bytes.size() - d.Taken);
        std::copy_n(d.Bytes.begin() + static_cast<std::ptrdiff_t>(d.Taken), n, buffer.begin() + got);
        got += n;
        d.Taken += n;
        last_byte = std::max(d.At, start);  // bytes waiting when the read began count from its start
        if (d.Taken == d.Bytes.size()) p.deliveries_.pop_front();
        deadline = Read_Deadline(timeouts_, start, buffer.size(), got, last_byte);
      }
      // Checked after the bytes are taken, so a cancelled read still returns what had arrived.
      if (got == buffer.size() || cancelled_.load()) break;
      if (deadline && now >= *deadline) break;
      std::optional<Time> wake = deadline;
      // Sleeps until the deadline or the next burst, whichever is earlier; with neither, only a
      // notification from Write or Cancel ends the wait.
      if (!p.deliveries_.empty() && (!wake || p.deliveries_.front().At < *wake)) wake = p.deliveries_.front().At;
      if (wake)
        p.cv_.wait_until(lock, *wake);
      else
        p.cv_.wait(lock);
    }
    p.read_sizes_.push_back({buffer.size(), got});
    return got;
  }

  size_t Write(std::span<const uint8_t> data) override {
    Fake_Serial_Port& p = *port_;
    std::unique_lock lock(p.mutex_);
    const Time start = Steady::now();
    const nanoseconds character = p.Character_Time_Locked();
    // Bytes queue behind those still being sent, which keeps the stamps in sent_ in ascending
    // order; Purge and the count below rely on that.
    Time end = std::max(start, p.Tx_End_Locked());
    const size_t first = p.sent_.size();
    for (const uint8_t b : data) {
      end += character;
      p.sent_.push_back({b, end});
    }
    // An empty write does not use up the scripted reply.
    if (p.reply_ && !data.empty()) {
      Schedule_Reply(p, *p.reply_, end, character);
      p.reply_.reset();
    }
    p.cv_.notify_all();
    // As the real line: back when the last bit has left, or at the write
    // time-out with what the UART had taken by then.
    const auto deadline = Write_Deadline(timeouts_, start, data.size());
    const Time until = deadline ? std::min(end, *deadline) : end;
    while (Steady::now() < until && !cancelled_.load()) p.cv_.wait_until(lock, until);
    const Time now = Steady::now();
    if (now >= end) return data.size();
    // Timed out or cancelled: counts this call's bytes that have left or fit in the FIFO. With a
    // FIFO of 16 and 100 bytes on an idle line, stopping after 20 character times gives 36. The
    // size check matters because the wait releases the mutex and a Purge may shorten sent_.
    const Time taken = p.Queue_Horizon_Locked(now);
    size_t handed = 0;
    for (size_t i = first; i < p.sent_.size() && p.sent_[i].End <= taken; ++i) ++handed;
    return handed;
  }

  void Purge(uint8_t flags) override {
    Fake_Serial_Port& p = *port_;
    std::lock_guard lock(p.mutex_);
    const Time now = Steady::now();
    // Only bursts already due are dropped; a reply still on its way arrives later all the same.
    if (flags & (Purge_Rx_Abort | Purge_Rx_Clear)) {
      while (!p.deliveries_.empty() && p.deliveries_.front().At <= now) p.deliveries_.pop_front();
    }
    if (flags & (Purge_Tx_Abort | Purge_Tx_Clear)) {
      // What the UART already holds still goes out; the driver's queue is
      // dropped.
      const Time kept = p.Queue_Horizon_Locked(now);
      while (!p.sent_.empty() && p.sent_.back().End > kept) p.sent_.pop_back();
    }
  }

  bool Transmitter_Idle() override {
    Fake_Serial_Port& p = *port_;
    std::lock_guard lock(p.mutex_);
    return Steady::now() >= p.Tx_End_Locked();
  }

  Line_Events Take_Line_Events() override { return {}; }
  void Clear_Break() override {}
  Modem_Lines& Lines() override { return *port_->lines_; }

  // The flag is never reset, so later reads and writes on this line no longer wait. Notifying
  // under the mutex closes the gap between a waiter's check of the flag and its sleep; other lines
  // on the port wake too and go back to waiting.
  void Cancel() override {
    cancelled_.store(true);
    std::lock_guard lock(port_->mutex_);
    port_->cv_.notify_all();
  }

 private:
  static void Schedule_Reply(Fake_Serial_Port& p, const Reply& r, Time request_end, nanoseconds character) {
    const size_t burst = std::max<size_t>(r.Burst, 1);
    const Time first = request_end + r.Delay;
    for (size_t begin = 0; begin < r.Bytes.size(); begin += burst) {
      const size_t end = std::min(begin + burst, r.Bytes.size());
      // A burst is due when its last byte has arrived. Ten bytes in bursts of 8 come at 8
      // character times and, the second being short, at 10 + 4 = 14.
      Time at = first + character * static_cast<int64_t>(end);
      if (end - begin < burst) at += character * Receive_Timeout_Characters;
      p.deliveries_.push_back({at, std::vector<uint8_t>(r.Bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                                        r.Bytes.begin() + static_cast<std::ptrdiff_t>(end))});
    }
  }

  std::shared_ptr<Fake_Serial_Port> port_;
  Serial_Timeouts timeouts_{};  // guarded by the port's mutex
  std::atomic<bool> cancelled_{false};
};

Fake_Serial_Port::Fake_Serial_Port(std::shared_ptr<Fake_Modem_Lines> lines, size_t fifo)
    : lines_(std::move(lines)), fifo_(fifo) {}

// shared_from_this needs a port already owned by a shared_ptr; the line then keeps the port alive.
std::unique_ptr<Serial_Line> Fake_Serial_Port::Open() { return std::make_unique<Line>(shared_from_this()); }

// Replaces a scripted reply that no write has used yet.
void Fake_Serial_Port::Answer_Next_Frame(std::vector<uint8_t> reply, std::chrono::milliseconds delay, size_t burst) {
  std::lock_guard lock(mutex_);
  reply_ = Reply{std::move(reply), delay, burst};
}

std::vector<uint8_t> Fake_Serial_Port::Written() const {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> out;
  out.reserve(sent_.size());
  for (const Sent& s : sent_) out.push_back(s.Value);
  return out;
}

Fake_Serial_Port::Time Fake_Serial_Port::Last_Bit_Out() const {
  std::lock_guard lock(mutex_);
  return Tx_End_Locked();
}

std::vector<Fake_Serial_Port::Time> Fake_Serial_Port::Read_Starts() const {
  std::lock_guard lock(mutex_);
  return read_starts_;
}

std::vector<Fake_Serial_Port::Read_Size> Fake_Serial_Port::Read_Sizes() const {
  std::lock_guard lock(mutex_);
  return read_sizes_;
}

Fake_Serial_Port::Time Fake_Serial_Port::Queue_Horizon_Locked(Time t) const {
  return t + Character_Time_Locked() * static_cast<int64_t>(fifo_);
}

nanoseconds Fake_Serial_Port::Character_Time_Locked() const {
  // One start and one stop bit are always counted: 8 data bits without parity make 10 bits, at
  // 9600 baud 1,041,666 ns, rounded down.
  const int64_t bits = 1 + settings_.Data_Bits + (settings_.Parity_Mode != Parity::None ? 1 : 0) + 1;
  return nanoseconds(bits * 1'000'000'000LL / std::max<uint32_t>(settings_.Baud_Rate, 1));
}

}  // namespace platform
