#pragma once
// Electricity meters read in data-readout mode (IEC 62056-21 mode C),
// played on the device side of a line: a pseudo-terminal master, or
// loopback TCP connections that it accepts (one at a time; a closed one is
// followed by the next). Written from the standard's description of mode
// C alone.
//
// Each meter answers a sign-on "/?" address "!" CR LF for its address
// with its identification and, after the option select ACK "0" Z "0"
// CR LF, with its data block: whole (BCC over the bytes after STX, or
// with the STX), with a spoilt BCC, without ETX, or not at all. A wake-up
// "*" is taken and counted. In echo mode every message received is first
// written back, as a line with a local echo does. A device may send a
// digital-input message before its identification or when asked to.
//
// It records every sign-on address and every option select, in order.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class Scripted_Meter {
 public:
  enum class Block_Kind { Whole, Bcc_With_Stx, Spoilt_Bcc, No_Etx, Silent, No_Identification };
  struct Meter {
    std::string Identification = "/ABC5\\2ZMD12\r\n";
    std::string Lines = "1.8.0(001234.567*kWh)\r\n";
    Block_Kind Block = Block_Kind::Whole;
    std::string Before_Identification;  // e.g. a digital-input message
  };

  // On a pseudo-terminal master.
  explicit Scripted_Meter(int fd) : fd_(fd) {}
  // On loopback TCP: accepts connections on Port().
  Scripted_Meter() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_fd_, 4);
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Scripted_Meter() {
    Stop();
    if (listen_fd_ >= 0) {
      if (fd_ >= 0) ::close(fd_);
      ::close(listen_fd_);
    }
  }
  Scripted_Meter(const Scripted_Meter&) = delete;
  Scripted_Meter& operator=(const Scripted_Meter&) = delete;

  uint16_t Port() const { return port_; }
  void Set_Meter(int64_t address, Meter m) {
    std::lock_guard lock(mutex_);
    meters_[address] = std::move(m);
  }
  void Set_Echo(bool on) {
    std::lock_guard lock(mutex_);
    echo_ = on;
  }
  // Closes the current TCP connection (the meter side hangs up).
  void Drop_Connection() {
    std::lock_guard lock(mutex_);
    drop_ = true;
  }
  // Sends bytes now, unasked.
  void Send_Unasked(std::string bytes) {
    std::lock_guard lock(mutex_);
    unasked_ += bytes;
  }

  void Start() {
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }
  void Stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

  std::vector<int64_t> Sign_Ons() const {
    std::lock_guard lock(mutex_);
    return sign_ons_;
  }
  std::vector<std::string> Option_Selects() const {
    std::lock_guard lock(mutex_);
    return acks_;
  }
  std::vector<uint8_t> Received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  int Wake_Ups() const {
    std::lock_guard lock(mutex_);
    return wake_ups_;
  }
  int Connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }

  static std::string Block(const std::string& lines, Block_Kind kind) {
    std::string b = "\x02" + lines + "!\r\n" + (kind == Block_Kind::No_Etx ? "\x04" : "\x03");
    uint8_t bcc = 0;
    for (size_t i = 1; i < b.size(); ++i) bcc ^= static_cast<uint8_t>(b[i]);
    if (kind == Block_Kind::Bcc_With_Stx) bcc ^= 0x02;
    if (kind == Block_Kind::Spoilt_Bcc) bcc ^= 0x55;
    b.push_back(static_cast<char>(bcc));
    return b;
  }

 private:
  void Write(const std::string& text, const std::stop_token& stop) {
    size_t done = 0;
    while (fd_ >= 0 && done < text.size() && !stop.stop_requested()) {
      const ssize_t n = listen_fd_ >= 0 ? ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL)
                                        : ::write(fd_, text.data() + done, text.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return;
      } else {
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, 20);
      }
    }
  }

  void Close_Peer() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    input_.clear();
    current_.reset();
  }

  void Run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (listen_fd_ >= 0) {
        bool drop = false;
        {
          std::lock_guard lock(mutex_);
          drop = drop_;
          drop_ = false;
        }
        if (drop) Close_Peer();
        if (fd_ < 0) {
          pollfd p{listen_fd_, POLLIN, 0};
          if (poll(&p, 1, 10) <= 0) continue;
          fd_ = ::accept(listen_fd_, nullptr, nullptr);
          std::lock_guard lock(mutex_);
          ++connections_;
          continue;
        }
      }
      std::string unasked;
      {
        std::lock_guard lock(mutex_);
        unasked.swap(unasked_);
      }
      if (!unasked.empty()) Write(unasked, stop);
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) continue;
      uint8_t buf[256];
      const ssize_t n = listen_fd_ >= 0 ? ::recv(fd_, buf, sizeof buf, 0) : ::read(fd_, buf, sizeof buf);
      if (n == 0 && listen_fd_ >= 0) {
        Close_Peer();
        continue;
      }
      if (n <= 0) continue;
      {
        std::lock_guard lock(mutex_);
        received_.insert(received_.end(), buf, buf + n);
      }
      input_.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
      Answer(stop);
    }
  }

  void Answer(const std::stop_token& stop) {
    for (;;) {
      while (!input_.empty() && input_[0] == '*') {
        input_.erase(0, 1);
        std::lock_guard lock(mutex_);
        ++wake_ups_;
      }
      const size_t end = input_.find("\r\n");
      if (end == std::string::npos) return;
      std::string message = input_.substr(0, end + 2);
      input_.erase(0, end + 2);
      bool echo = false;
      {
        std::lock_guard lock(mutex_);
        echo = echo_;
      }
      if (echo) Write(message, stop);
      // A sign-on counts wherever it begins: what came before it on the
      // line (a greeting, noise) is not the meter's business.
      if (const size_t at = message.find("/?"); at != std::string::npos) {
        std::lock_guard lock(mutex_);
        wake_ups_ += static_cast<int>(std::count(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(at), '*'));
        message.erase(0, at);
      }
      if (message.rfind("/?", 0) == 0 && message.size() >= 5 && message[message.size() - 3] == '!') {
        const int64_t address = std::stoll("0" + message.substr(2, message.size() - 5));
        std::optional<Meter> m;
        {
          std::lock_guard lock(mutex_);
          sign_ons_.push_back(address);
          if (auto it = meters_.find(address); it != meters_.end()) m = it->second;
        }
        current_ = m;
        if (!m || m->Block == Block_Kind::No_Identification) continue;
        Write(m->Before_Identification + m->Identification, stop);
      } else if (message.size() == 6 && message[0] == '\x06') {
        {
          std::lock_guard lock(mutex_);
          acks_.push_back(message);
        }
        if (!current_ || current_->Block == Block_Kind::Silent) continue;
        Write(Block(current_->Lines, current_->Block), stop);
        current_.reset();
      }
    }
  }

  int fd_ = -1;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::string input_;
  std::optional<Meter> current_;
  mutable std::mutex mutex_;
  std::map<int64_t, Meter> meters_;
  bool echo_ = false;
  bool drop_ = false;
  std::string unasked_;
  std::vector<int64_t> sign_ons_;
  std::vector<std::string> acks_;
  std::vector<uint8_t> received_;
  int wake_ups_ = 0;
  int connections_ = 0;
  std::jthread thread_;
};

}  // namespace testing_support
