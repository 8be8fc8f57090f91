#pragma once
// A real TCP peer on the loopback interface for link tests: a listener that
// accepts one client and reads exact byte counts, a client connection
// that implements the server link the value sender writes to, and a
// scripted upper server that cuts what it reads into frames.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "concentrator/core/server_link.h"

namespace testing_support {

class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0)
      throw std::runtime_error("bind/listen");
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackListener() {
    if (peer_ >= 0) ::close(peer_);
    ::close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t Port() const { return port_; }
  // The listening socket, for a test that accepts its clients itself.
  int Fd() const { return fd_; }

  // Accepts the client that connected (waits at most timeout_ms).
  bool Accept(int timeout_ms = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return false;
    peer_ = ::accept(fd_, nullptr, nullptr);
    return peer_ >= 0;
  }

  // Writes every byte to the accepted client.
  bool Write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(peer_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Closes the accepted client's connection (the listener stays).
  void Close_Peer() {
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
  }

  // Reads exactly n bytes, or what arrived before the time-out or the close.
  std::vector<uint8_t> Read(size_t n, int timeout_ms = 2000) {
    std::vector<uint8_t> out;
    while (out.size() < n) {
      pollfd p{peer_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) != 1) break;
      uint8_t buf[4096];
      const ssize_t got = ::recv(peer_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }

 private:
  int fd_ = -1;
  int peer_ = -1;
  uint16_t port_ = 0;
};

// A non-blocking TCP client connection as the upper-server link owns it.
class TcpServerLink final : public conc::ServerLink {
 public:
  explicit TcpServerLink(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TcpServerLink() override { Close(); }

  bool Connected() const override { return connected_.load(); }

  conc::TLinkSendResult Send(std::span<const uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return {0, true};
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, false};
      connected_ = false;
      return {0, true};
    }
    return {static_cast<int32_t>(n), false};
  }

  void Drop() override {
    ++drops_;
    Close();
  }
  int Drops() const { return drops_.load(); }

 private:
  void Close() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    connected_ = false;
  }

  std::mutex mutex_;
  int fd_ = -1;
  std::atomic<bool> connected_{false};
  std::atomic<int> drops_{0};
};


// The upper server as a script sees it: a loopback listener whose client
// (the concentrator's link) sends frames 00 L 00 .. FF of L + 4 bytes.
// Reads never block, so the test thread can also be the program's GUI
// thread between looks.
class ScriptedUpperServer : public LoopbackListener {
 public:
  // Accepts a waiting client at once (false when none waits).
  bool Try_Accept() { return Accept(0); }

  // Moves whatever arrived into the frame list.
  void Poll_Input() {
    for (std::vector<uint8_t> got = Read(4096, 0); !got.empty(); got = Read(4096, 0))
      input_.insert(input_.end(), got.begin(), got.end());
    while (input_.size() >= 2 && input_.size() >= static_cast<size_t>(input_[1]) + 4) {
      const size_t n = static_cast<size_t>(input_[1]) + 4;
      frames_.emplace_back(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
      input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
  // The frames received so far, oldest first; taken out.
  std::vector<std::vector<uint8_t>> Take_Frames() {
    Poll_Input();
    auto out = std::move(frames_);
    frames_.clear();
    return out;
  }
  size_t Frame_Count() {
    Poll_Input();
    return frames_.size();
  }

 private:
  std::vector<uint8_t> input_;
  std::vector<std::vector<uint8_t>> frames_;
};

}  // namespace testing_support
