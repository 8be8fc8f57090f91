#pragma once
// A control centre's IEC 104 client for the server tests, written from the
// protocol alone: a real TCP connection on the loopback interface, from a
// chosen source address (127.0.0.x all reach the server, so a test plays
// several control centres), sending frames and reading whole APDUs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "concentrator/codecs/iec/apci.h"

namespace testing_support {

// The frames a control centre sends and expects, built with the shared
// APCI codec.
namespace iec104_frames {
using Bytes = std::vector<uint8_t>;
inline const Bytes Startdt_Act{0x68, 0x04, 0x07, 0x00, 0x00, 0x00};
inline const Bytes Startdt_Con{0x68, 0x04, 0x0B, 0x00, 0x00, 0x00};
inline const Bytes Stopdt_Act{0x68, 0x04, 0x13, 0x00, 0x00, 0x00};
inline const Bytes Stopdt_Con{0x68, 0x04, 0x23, 0x00, 0x00, 0x00};
inline const Bytes Testfr_Act{0x68, 0x04, 0x43, 0x00, 0x00, 0x00};
inline const Bytes Testfr_Con{0x68, 0x04, 0x83, 0x00, 0x00, 0x00};
inline Bytes I_Frame(uint16_t ns, uint16_t nr, const Bytes& asdu) {
  Bytes f(conc::Apci_Length + asdu.size());
  conc::Write_I_Header(f, ns, nr, asdu.size());
  std::copy(asdu.begin(), asdu.end(), f.begin() + conc::Apci_Length);
  return f;
}
inline Bytes S_Frame(uint16_t nr) {
  const auto s = conc::Build_S_Frame(nr);
  return Bytes(s.begin(), s.end());
}
}  // namespace iec104_frames

class Scripted_Iec104_Client {
 public:
  using Bytes = std::vector<uint8_t>;

  Scripted_Iec104_Client() = default;
  ~Scripted_Iec104_Client() { Close(); }
  Scripted_Iec104_Client(const Scripted_Iec104_Client&) = delete;
  Scripted_Iec104_Client& operator=(const Scripted_Iec104_Client&) = delete;

  bool Connect(uint16_t port, const std::string& from = "127.0.0.1", const std::string& to = "127.0.0.1") {
    Close();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, to.c_str(), &a.sin_addr);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool Send(const Bytes& b) {
    size_t done = 0;
    while (done < b.size()) {
      const ssize_t n = ::send(fd_, b.data() + done, b.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // The next whole APDU; empty on time-out or when the server closed.
  Bytes Read_Apdu(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    Bytes head = Read_Exactly(2, timeout);
    if (head.size() != 2) return {};
    Bytes rest = Read_Exactly(head[1], timeout);
    if (rest.size() != head[1]) return {};
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  }
  // The next APDU that is not an S-frame (acknowledgements may come at
  // any time between).
  Bytes Read_Non_S(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    for (;;) {
      Bytes a = Read_Apdu(timeout);
      if (a.size() < 6 || (a[2] & 0x03) != 0x01) return a;
    }
  }
  // The server closed the connection (after what it sent before).
  bool Closed_By_Server(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
      uint8_t b[256];
      const ssize_t n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) return true;
    }
  }
  // The server closed the connection and nothing it sent is left unread.
  bool Peer_Closed() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    uint8_t b = 0;
    return ::recv(fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }
  // Nothing arrives within `quiet`.
  bool Silent_For(std::chrono::milliseconds quiet) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(quiet.count())) == 0;
  }

 private:
  Bytes Read_Exactly(size_t n, std::chrono::milliseconds timeout) {
    Bytes out;
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) break;
      uint8_t buf[256];
      const ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }

  int fd_ = -1;
};

}  // namespace testing_support
