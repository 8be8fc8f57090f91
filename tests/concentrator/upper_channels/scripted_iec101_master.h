#pragma once
// A control centre's IEC 101 master on the far end of a line, written from
// the link rules alone: it writes a request and reads one answer frame
// (E5, a fixed frame or a variable frame), skipping whatever else the line
// carries before it (the slave's "Start " greeting).

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "support/pty_pair.h"

namespace testing_support {

class Scripted_Iec101_Master {
 public:
  explicit Scripted_Iec101_Master(int fd) : fd_(fd) {}

  // The answer to `request`, empty when none came within `limit`.
  std::vector<uint8_t> Exchange(const std::vector<uint8_t>& request,
                                std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    Drain();
    Write_All(fd_, request.data(), request.size());
    return Read_Frame(limit);
  }

  // Whatever is waiting on the line is thrown away.
  void Drain() {
    uint8_t b[256];
    while (::read(fd_, b, sizeof b) > 0) {
    }
  }

  std::vector<uint8_t> Read_Frame(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<uint8_t> f;
    size_t want = 0;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t b = 0;
      if (::read(fd_, &b, 1) != 1) continue;
      if (f.empty()) {
        if (b == 0xE5) return {b};
        if (b != 0x10 && b != 0x68) continue;  // not a frame start
      }
      f.push_back(b);
      if (f.size() == 1) want = 0;
      if (f[0] == 0x10 && b == 0x16 && f.size() >= 5) return f;
      if (f[0] == 0x68 && f.size() == 2) want = static_cast<size_t>(b) + 6;
      if (want != 0 && f.size() == want) return f;
    }
    return {};
  }

 private:
  int fd_;
};

}  // namespace testing_support
