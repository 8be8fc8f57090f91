#pragma once
// A GPRS modem as the concentrator's GPRS server sees one: a TCP client on
// the loopback interface that calls the server's port, optionally from a
// chosen loopback address (a modem known by its IP address), sends its
// registration text ("CONNECT", CR LF and its identifier, in one packet or
// two) and from then on carries the device's bytes. Once registered, its
// socket can be handed to a scripted station, which then talks through it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class Scripted_Gprs_Modem {
 public:
  // Connects to 127.0.0.1:port from `from` (any port).
  explicit Scripted_Gprs_Modem(uint16_t port, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      Drop();
  }
  ~Scripted_Gprs_Modem() { Drop(); }
  Scripted_Gprs_Modem(const Scripted_Gprs_Modem&) = delete;
  Scripted_Gprs_Modem& operator=(const Scripted_Gprs_Modem&) = delete;

  bool Connected() const { return fd_ >= 0; }

  bool Send(std::string_view text) {
    return Send(std::vector<uint8_t>(text.begin(), text.end()));
  }
  bool Send(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return fd_ >= 0;
  }

  // The registration of a modem with this identifier text, in one packet.
  bool Register(std::string_view id) { return Send("CONNECT\r\n" + std::string(id)); }

  // Reads up to n bytes, waiting at most `timeout` for each piece.
  std::vector<uint8_t> Read(size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    std::vector<uint8_t> out;
    while (fd_ >= 0 && out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) break;
      uint8_t buf[4096];
      const ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }

  // True once the server has closed the connection (within `timeout`);
  // bytes that still arrive are dropped.
  bool Closed_By_Server(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (fd_ >= 0 && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) != 1) continue;
      uint8_t buf[4096];
      const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
    return false;
  }

  // Hands the socket to whoever serves the device behind the modem.
  int Release_Fd() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Hang_Up() { Drop(); }

 private:
  void Drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

}  // namespace testing_support
