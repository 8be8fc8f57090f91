#pragma once
// A real TCP peer on the loopback interface for link tests: a listener that
// accepts one client and reads exact byte counts, a client connection
// that implements the server link the value sender writes to, and a
// scripted upper server that cuts what it reads into frames.

#include <arpa/inet.h>
#include <fcntl.h>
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

#include "concentrator/server_link/server_link.h"

namespace testing_support {

class LoopbackListener {
 public:
  // On the loopback interface, or at another address of this host.
  explicit LoopbackListener(const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address, &a.sin_addr) != 1) throw std::runtime_error("address");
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


// Cuts the frames a concentrator's link sends (00 L 00 .. FF, L + 4
// bytes) out of what an upper server read; a frame in pieces waits for
// its rest.
class UpperFrameCutter {
 public:
  void Add(const std::vector<uint8_t>& got) {
    input_.insert(input_.end(), got.begin(), got.end());
    while (input_.size() >= 2 && input_.size() >= static_cast<size_t>(input_[1]) + 4) {
      const size_t n = static_cast<size_t>(input_[1]) + 4;
      frames_.emplace_back(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
      input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
  // The frames cut so far, oldest first; taken out.
  std::vector<std::vector<uint8_t>> Take() {
    auto out = std::move(frames_);
    frames_.clear();
    return out;
  }
  size_t Count() const { return frames_.size(); }

 private:
  std::vector<uint8_t> input_;
  std::vector<std::vector<uint8_t>> frames_;
};

// The upper server as a script sees it: a loopback listener whose client
// (the concentrator's link) sends frames 00 L 00 .. FF of L + 4 bytes.
// Reads never block, so the test thread can also be the program's GUI
// thread between looks.
class ScriptedUpperServer : public LoopbackListener {
 public:
  // On the loopback interface, or at another address of this host.
  explicit ScriptedUpperServer(const char* address = "127.0.0.1") : LoopbackListener(address) {}

  // Accepts a waiting client at once (false when none waits).
  bool Try_Accept() { return Accept(0); }

  // Moves whatever arrived into the frame list.
  void Poll_Input() {
    for (std::vector<uint8_t> got = Read(4096, 0); !got.empty(); got = Read(4096, 0)) frames_.Add(got);
  }
  // The frames received so far, oldest first; taken out.
  std::vector<std::vector<uint8_t>> Take_Frames() {
    Poll_Input();
    return frames_.Take();
  }
  size_t Frame_Count() {
    Poll_Input();
    return frames_.Count();
  }

 private:
  UpperFrameCutter frames_;
};

// One upper server for several concentrators (a redundant pair): it takes
// every client that connects and tells them apart by the concentrator
// number in their keep-alive (00 02 00 'z' N FF). Never blocks.
class ScriptedUpperServerForMany : public LoopbackListener {
 public:
  explicit ScriptedUpperServerForMany(const char* address = "127.0.0.1") : LoopbackListener(address) {
    ::fcntl(Fd(), F_SETFL, ::fcntl(Fd(), F_GETFL) | O_NONBLOCK);
  }
  ~ScriptedUpperServerForMany() {
    for (Client& c : clients_) ::close(c.Fd);
  }

  // Takes new clients and what every client sent.
  void Poll() {
    for (int fd = ::accept(Fd(), nullptr, nullptr); fd >= 0; fd = ::accept(Fd(), nullptr, nullptr))
      clients_.push_back(Client{.Fd = fd, .Number = -1, .Cutter = {}, .Frames = {}});
    for (Client& c : clients_) {
      uint8_t buf[4096];
      for (ssize_t n = ::recv(c.Fd, buf, sizeof buf, MSG_DONTWAIT); n > 0;
           n = ::recv(c.Fd, buf, sizeof buf, MSG_DONTWAIT))
        c.Cutter.Add(std::vector<uint8_t>(buf, buf + n));
      for (std::vector<uint8_t>& f : c.Cutter.Take()) {
        if (f.size() == 6 && f[3] == 'z') c.Number = f[4];
        c.Frames.push_back(std::move(f));
      }
    }
  }
  // Whether the concentrator with this number has sent its keep-alive on
  // a connection that is still here.
  bool Knows(uint8_t concentrator) {
    Poll();
    return Find(concentrator) != nullptr;
  }
  // The frames of that concentrator (all its connections) so far, oldest
  // first; taken out.
  std::vector<std::vector<uint8_t>> Take_Frames(uint8_t concentrator) {
    Poll();
    std::vector<std::vector<uint8_t>> out;
    for (Client& c : clients_) {
      if (c.Number != concentrator) continue;
      out.insert(out.end(), c.Frames.begin(), c.Frames.end());
      c.Frames.clear();
    }
    return out;
  }
  // Closes every connection (the listener stays): the clients must call
  // again, and are known again by their next keep-alive.
  void Drop_All() {
    for (Client& c : clients_) ::close(c.Fd);
    clients_.clear();
  }
  // Writes a message to that concentrator's latest connection.
  bool Send(uint8_t concentrator, const std::vector<uint8_t>& bytes) {
    Poll();
    Client* c = Find(concentrator);
    return c && ::send(c->Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

 private:
  struct Client {
    int Fd = -1;
    int Number = -1;  // unknown until its first keep-alive
    UpperFrameCutter Cutter;
    std::vector<std::vector<uint8_t>> Frames;
  };
  Client* Find(uint8_t concentrator) {
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it)
      if (it->Number == concentrator) return &*it;
    return nullptr;
  }
  std::vector<Client> clients_;
};

}  // namespace testing_support
