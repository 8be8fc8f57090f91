#pragma once
// A control centre of the end-to-end benchmarks, written from IEC
// 60870-5-104 alone: it connects, starts data transfer, takes every
// I-frame, acknowledges every eighth and answers tests, and hands each
// information element of the monitor types it knows to the benchmark
// (cause and common address of two octets, object address of three).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace bench_support {

using Bench_Clock = std::chrono::steady_clock;

// Polls `done` every 5 ms until it holds or `limit` passed.
inline bool Wait_Until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Bench_Clock::now() + limit;
  while (Bench_Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// One information element as it came: its ASDU's type and cause, its
// object address and its octets after the address (value, quality, time).
struct Received_Element {
  uint8_t Type = 0;
  uint8_t Cause = 0;
  uint32_t Ioa = 0;
  std::span<const uint8_t> Body;
  Bench_Clock::time_point When;
};

// Octets of an element after its address, for the monitor types the
// benchmarks read; nullopt for any other type.
inline std::optional<size_t> Monitor_Element_Length(uint8_t type) {
  switch (type) {
    case 1: case 3: return 1;          // single, double point
    case 30: case 31: return 8;        // the same with CP56 time
    case 13: return 5;                 // short float, QDS
    case 36: return 12;                // the same with CP56 time
    default: return std::nullopt;
  }
}

class Control_Centre {
 public:
  static constexpr uint16_t W = 8;
  using Element_Handler = std::function<void(const Received_Element&)>;

  // `handler` runs on the centre's reader thread for every element.
  explicit Control_Centre(Element_Handler handler) : handler_(std::move(handler)) {}
  ~Control_Centre() { Close(); }
  Control_Centre(const Control_Centre&) = delete;
  Control_Centre& operator=(const Control_Centre&) = delete;

  bool Connect(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    reader_ = std::jthread([this](std::stop_token stop) { Read(stop); });
    return Send({0x68, 0x04, 0x07, 0x00, 0x00, 0x00});
  }
  void Close() {
    if (reader_.joinable()) {
      reader_.request_stop();
      reader_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool Started() const { return started_.load(); }
  Bench_Clock::time_point Last_Frame() const {
    return Bench_Clock::time_point(Bench_Clock::duration(last_frame_.load()));
  }
  // I-frames received so far.
  uint64_t I_Frames() const { return i_frames_.load(); }

 private:
  bool Send(const std::vector<uint8_t>& b) {
    std::lock_guard lock(send_mutex_);
    return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
  }
  void Read(std::stop_token stop) {
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> chunk(65536);
    while (!stop.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
      if (n <= 0) return;
      buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
      size_t at = 0;
      while (buffer.size() - at >= 2 && buffer.size() - at >= size_t{buffer[at + 1]} + 2) {
        Handle(std::span<const uint8_t>(buffer.data() + at, size_t{buffer[at + 1]} + 2));
        at += size_t{buffer[at + 1]} + 2;
      }
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(at));
    }
  }
  void Handle(std::span<const uint8_t> apdu) {
    if (apdu.size() < 6 || apdu[0] != 0x68) return;
    const auto now = Bench_Clock::now();
    last_frame_ = now.time_since_epoch().count();
    const uint8_t c1 = apdu[2];
    if (c1 == 0x0B) started_ = true;
    if (c1 == 0x43) Send({0x68, 0x04, 0x83, 0x00, 0x00, 0x00});
    if ((c1 & 0x01) != 0) return;
    received_ = static_cast<uint16_t>((received_ + 1) % 32768);
    ++i_frames_;
    File(apdu.subspan(6), now);
    if (++unacknowledged_ >= W) {
      const auto nr = static_cast<uint16_t>(received_ << 1);
      Send({0x68, 0x04, 0x01, 0x00, static_cast<uint8_t>(nr), static_cast<uint8_t>(nr >> 8)});
      unacknowledged_ = 0;
    }
  }
  // Type, VSQ, cause (2), common address (2), then the elements.
  void File(std::span<const uint8_t> asdu, Bench_Clock::time_point now) {
    if (asdu.size() < 6) return;
    const auto length = Monitor_Element_Length(asdu[0]);
    if (!length) return;
    const bool sequence = (asdu[1] & 0x80) != 0;
    const size_t count = asdu[1] & 0x7F;
    size_t at = 6;
    uint32_t ioa = 0;
    for (size_t i = 0; i < count; ++i) {
      if (!sequence || i == 0) {
        if (at + 3 > asdu.size()) return;
        ioa = static_cast<uint32_t>(asdu[at] | asdu[at + 1] << 8 | asdu[at + 2] << 16);
        at += 3;
      } else {
        ++ioa;
      }
      if (at + *length > asdu.size()) return;
      handler_({asdu[0], static_cast<uint8_t>(asdu[2] & 0x3F), ioa, asdu.subspan(at, *length), now});
      at += *length;
    }
  }

  Element_Handler handler_;
  int fd_ = -1;
  std::mutex send_mutex_;
  std::atomic<bool> started_{false};
  std::atomic<Bench_Clock::rep> last_frame_{0};
  std::atomic<uint64_t> i_frames_{0};
  uint16_t received_ = 0;
  uint16_t unacknowledged_ = 0;
  std::jthread reader_;
};

}  // namespace bench_support
