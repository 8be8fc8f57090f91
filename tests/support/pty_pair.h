#pragma once
// A pseudo-terminal pair: the program under test opens the slave device by
// its path, the test plays the device on the master side.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// Writes every byte to a non-blocking descriptor, waiting while it is full.
inline void Write_All(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    }
  }
}

class PtyPair {
 public:
  // Raw: the slave starts as a raw line. Cooked: it keeps the terminal's
  // defaults (canonical input, echo, LF sent as CR LF), as a port that
  // nobody has set up.
  enum class Mode { Raw, Cooked };

  explicit PtyPair(Mode mode = Mode::Raw) {
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master_, &slave_, name, mode == Mode::Raw ? &raw : nullptr, nullptr) == 0) {
      path_ = name;
      fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
  }
  ~PtyPair() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool Ok() const { return master_ >= 0 && !path_.empty(); }
  const std::string& Slave_Path() const { return path_; }
  // The device side, for a peer that serves the line itself.
  int Master_Fd() const { return master_; }

  void Write(const std::vector<uint8_t>& bytes) const { Write_All(master_, bytes.data(), bytes.size()); }
  void Write(const std::string& text) const { Write(std::vector<uint8_t>(text.begin(), text.end())); }

  // Reads until `count` bytes came or `limit` passed.
  std::vector<uint8_t> Read(size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) const {
    std::vector<uint8_t> out;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      uint8_t buf[512];
      const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
      if (n > 0) out.insert(out.end(), buf, buf + n);
    }
    return out;
  }
  std::string Read_Text(size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) const {
    const auto b = Read(count, limit);
    return std::string(b.begin(), b.end());
  }
  // Bytes the device sent that wait on the program's side, unread: what
  // the device side wrote is there only once the kernel has passed it on,
  // which on a loaded machine may be a while later.
  size_t Waiting_For_Program() const {
    int n = 0;
    if (ioctl(slave_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
  }
  // Everything that arrives within `quiet` of silence.
  std::vector<uint8_t> Drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(50)) const {
    std::vector<uint8_t> out;
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return out;
      uint8_t buf[512];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return out;
      out.insert(out.end(), buf, buf + n);
    }
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace testing_support
