#pragma once
// The server side of the GPRS client records, played by a test in its
// "GUI" thread: each registered modem is a socket whose far end a scripted
// station serves. The server's write sends the slot's send buffer on the
// modem's socket and frees the buffer; a reader thread notes what the
// station answered as bytes waiting in the socket; the server's read moves
// them into the slot's receive buffer. A slow write holds the send buffer
// as a busy GUI thread would.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "concentrator/channels/gprs_clients.h"

namespace testing_support {

class Test_Gprs_Server final : public conc::Gprs_Server {
 public:
  Test_Gprs_Server() : reader_([this](std::stop_token st) { Read_Sockets(st); }) {}
  ~Test_Gprs_Server() override {
    for (auto& t : senders_) t.join();
    reader_.request_stop();
    reader_.join();
    std::lock_guard lock(mutex_);
    for (auto& [slot, m] : modems_)
      if (m.fd >= 0) ::close(m.fd);
  }

  // A modem registers on `slot` for `channel`; the returned descriptor is
  // the station's end of its connection.
  int Connect_Modem(int channel, int16_t slot) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
    {
      std::lock_guard lock(mutex_);
      modems_[slot] = Modem{fds[0], channel, {}};
    }
    conc::GPRS_Client_Buffers[static_cast<size_t>(slot)].Connected = 1;
    conc::Gprs_Bind_Channel(channel, slot);
    return fds[1];
  }

  bool Server_Running() const override { return running_.load(); }
  void Set_Running(bool running) { running_ = running; }
  // The write only starts sending: the socket takes the frame this much
  // later, and only then is the send buffer free again (a busy link).
  void Set_Send_Delay(std::chrono::milliseconds d) { send_delay_ = d; }

  bool GPRS_Socket1_Client_Write(int16_t slot, int32_t length, uint8_t channel) override {
    if (send_delay_.count() > 0) {
      senders_.emplace_back([this, slot, length, channel, d = send_delay_] {
        std::this_thread::sleep_for(d);
        Send_Now(slot, length, channel);
      });
      return true;
    }
    return Send_Now(slot, length, channel);
  }

  bool Send_Now(int16_t slot, int32_t length, uint8_t channel) {
    conc::TGprsClientBuffer& b = conc::GPRS_Client_Buffers[static_cast<size_t>(slot)];
    std::vector<uint8_t> frame(b.Send_Buffer.begin(), b.Send_Buffer.begin() + length);
    bool sent = false;
    {
      std::lock_guard lock(mutex_);
      writes_.push_back({slot, channel, frame});
      auto m = modems_.find(slot);
      if (m != modems_.end() && m->second.fd >= 0)
        sent = ::send(m->second.fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    }
    conc::Gprs_Release_Send_Buffer(slot);
    return sent;
  }

  void GPRS_Socket1_Client_Read(int16_t slot, uint8_t /*channel*/) override {
    std::lock_guard lock(mutex_);
    auto m = modems_.find(slot);
    if (m == modems_.end()) return;
    const size_t n = conc::Gprs_Append_Received(slot, m->second.waiting);
    m->second.waiting.erase(m->second.waiting.begin(), m->second.waiting.begin() + static_cast<long>(n));
    conc::GPRS_Client_Buffers[static_cast<size_t>(slot)].Waiting_In_Socket =
        static_cast<int16_t>(m->second.waiting.size());
    ++reads_;
  }

  void GPRS_Socket1_disconnect_client(int16_t slot) override {
    std::lock_guard lock(mutex_);
    auto m = modems_.find(slot);
    if (m == modems_.end()) return;
    if (m->second.fd >= 0) ::close(m->second.fd);
    m->second.fd = -1;
    conc::GPRS_Client_Buffers[static_cast<size_t>(slot)].Connected = 0;
    conc::Gprs_Unbind_Channel(m->second.channel);
    ++disconnects_;
  }

  struct Write {
    int16_t Slot;
    uint8_t Channel;
    std::vector<uint8_t> Frame;
  };
  std::vector<Write> Writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  int Disconnects() const {
    std::lock_guard lock(mutex_);
    return disconnects_;
  }

 private:
  struct Modem {
    int fd = -1;
    int channel = 0;
    std::vector<uint8_t> waiting;  // read from the socket, not yet moved into the slot
  };

  void Read_Sockets(std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::vector<pollfd> p;
      std::vector<int16_t> slots;
      {
        std::lock_guard lock(mutex_);
        for (auto& [slot, m] : modems_)
          if (m.fd >= 0) {
            p.push_back({m.fd, POLLIN, 0});
            slots.push_back(slot);
          }
      }
      if (p.empty() || ::poll(p.data(), p.size(), 5) <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      std::lock_guard lock(mutex_);
      for (size_t i = 0; i < p.size(); ++i) {
        if (!p[i].revents) continue;
        auto m = modems_.find(slots[i]);
        if (m == modems_.end() || m->second.fd != p[i].fd) continue;
        uint8_t buf[4096];
        const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) continue;
        m->second.waiting.insert(m->second.waiting.end(), buf, buf + n);
        conc::GPRS_Client_Buffers[static_cast<size_t>(slots[i])].Waiting_In_Socket =
            static_cast<int16_t>(m->second.waiting.size());
      }
    }
  }

  mutable std::mutex mutex_;
  std::map<int16_t, Modem> modems_;
  std::vector<Write> writes_;
  int disconnects_ = 0;
  int reads_ = 0;
  std::atomic<bool> running_{true};
  std::chrono::milliseconds send_delay_{0};  // set before the channel thread runs
  std::vector<std::thread> senders_;         // the GUI thread's only
  std::jthread reader_;
};

}  // namespace testing_support
