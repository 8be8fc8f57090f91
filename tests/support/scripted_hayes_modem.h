#pragma once
// A Hayes modem with echo off, played on the device side of a serial line
// (a pseudo-terminal master), written from the AT command description
// alone: it takes command lines "AT..." ended by CR (an LF after it is
// passed over), answers "OK" to every command but a dial, and answers a
// dial ("ATD" and the number) after a scripted delay with a scripted
// result ("NO CARRIER", "CONNECT 9600" ...) or not at all. With a DTR
// line given, commands that come while DTR is down are ignored, as a
// modem set to &D2 does. It records every byte as received, with its time,
// and every command line; it can chatter without pause to test a reader
// that must not wait for silence.
//
// With a data peer (one end of a socketpair whose other end a scripted
// station or meter serves), a call that stands is in data mode: what the
// line sends goes to the peer and what the peer sends comes back on the
// line, until the call ends (DTR drops, "ATH") or the escape "+++" comes
// alone between two guard times of silence (scaled by the test), which
// returns to command mode with "OK" while the call stands; "ATO" goes
// back on line. Without a peer a call only raises the carrier.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class Scripted_Hayes_Modem {
 public:
  using Clock = std::chrono::steady_clock;
  struct Command_Seen {
    std::string Text;  // without the CR
    Clock::time_point At;
  };

  explicit Scripted_Hayes_Modem(int fd, std::function<bool()> dtr = {}, std::function<void(bool)> carrier = {})
      : fd_(fd), dtr_(std::move(dtr)), carrier_(std::move(carrier)) {}
  ~Scripted_Hayes_Modem() { Stop(); }
  Scripted_Hayes_Modem(const Scripted_Hayes_Modem&) = delete;
  Scripted_Hayes_Modem& operator=(const Scripted_Hayes_Modem&) = delete;

  void Start() {
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }
  void Stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

  // The answer to a dial, `delay` after its CR; nullopt: the modem stays
  // silent.
  void Answer_Dial(std::optional<std::string> result, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    dial_result_ = std::move(result);
    dial_delay_ = delay;
  }
  // Whether commands that come while DTR is down are ignored (the default)
  // or taken, as most modems take them in command mode.
  void Commands_Need_Dtr(bool on) {
    std::lock_guard lock(mutex_);
    commands_need_dtr_ = on;
  }
  // The modem's text of an incoming call, sent now.
  void Play_Incoming(std::string text) {
    std::lock_guard lock(mutex_);
    incoming_ += text;
  }
  int Escapes() const {
    std::lock_guard lock(mutex_);
    return escapes_;
  }
  bool In_Call() const {
    std::lock_guard lock(mutex_);
    return in_call_;
  }
  // The far end of a call: bytes of the data mode go to and come from
  // `fd`, a socket the modem does not own. Before Start.
  void Data_Peer(int fd) { peer_fd_ = fd; }
  // The silence that must come before and after "+++" in data mode.
  void Guard_Time(std::chrono::milliseconds guard) {
    std::lock_guard lock(mutex_);
    guard_ = guard;
  }
  // Bytes of the line that went to the data peer.
  size_t Data_Bytes_To_Peer() const {
    std::lock_guard lock(mutex_);
    return to_peer_;
  }
  // Writes bytes without pause until told otherwise.
  void Chatter(bool on) {
    std::lock_guard lock(mutex_);
    chatter_ = on;
  }

  std::vector<uint8_t> Received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<Command_Seen> Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  // Commands ignored because DTR was down.
  int Ignored() const {
    std::lock_guard lock(mutex_);
    return ignored_;
  }

 private:
  // Gives up when asked to stop: a line nobody reads any more never takes
  // the rest.
  void Write(const std::string& text, const std::stop_token& stop) {
    size_t done = 0;
    while (done < text.size() && !stop.stop_requested()) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else {
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, 20);
      }
    }
  }

  void Run(std::stop_token stop) {
    std::string line;
    std::optional<std::pair<Clock::time_point, std::string>> due;  // a dial result to send
    while (!stop.stop_requested()) {
      bool chatter = false;
      {
        std::lock_guard lock(mutex_);
        chatter = chatter_;
      }
      if (chatter) Write(std::string(64, 'x'), stop);
      std::string incoming;
      {
        std::lock_guard lock(mutex_);
        incoming.swap(incoming_);
      }
      if (!incoming.empty()) Write(incoming, stop);
      if (due && Clock::now() >= due->first) {
        Write("\r\n" + due->second + "\r\n", stop);
        if (due->second.rfind("CONNECT", 0) == 0) Set_Call(true);
        due.reset();
      }
      // A modem hangs up when DTR drops, not while it is low: a call
      // answered before the line rises stands.
      const bool dtr_now = dtr_ && dtr_();
      if (dtr_was_ && !dtr_now && In_Call()) {
        Set_Call(false);
        Write("\r\nNO CARRIER\r\n", stop);
      }
      dtr_was_ = dtr_now;
      Check_Escape(stop);
      const bool data_mode = Data_Mode();
      pollfd p[2] = {{fd_, POLLIN, 0}, {data_mode ? peer_fd_ : -1, POLLIN, 0}};
      if (poll(p, 2, chatter ? 0 : 5) <= 0) continue;
      uint8_t buf[256];
      if (p[1].revents & POLLIN) {
        // The far end speaks: on the line as it comes.
        const ssize_t m = ::recv(peer_fd_, buf, sizeof buf, 0);
        if (m > 0) Write(std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(m)), stop);
      }
      if ((p[0].revents & POLLIN) == 0) continue;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) continue;
      const auto now = Clock::now();
      if (data_mode) {
        {
          std::lock_guard lock(mutex_);
          received_.insert(received_.end(), buf, buf + n);
        }
        Data_From_Line(std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n)), now);
        continue;
      }
      std::lock_guard lock(mutex_);
      received_.insert(received_.end(), buf, buf + n);
      for (ssize_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(buf[i]);
        if (c == '\n') continue;
        if (c != '\r') {
          line += c;
          continue;
        }
        // The escape to command mode comes without CR, a guard time
        // before the next command.
        if (const size_t e = line.find("+++"); e != std::string::npos) {
          ++escapes_;
          line.erase(0, e + 3);
        }
        // A modem looks for "AT": what comes before it on the line (noise,
        // a greeting written while the modem was not listening) is dropped.
        if (const size_t at = line.find("AT"); at != std::string::npos) line.erase(0, at);
        if (dtr_ && commands_need_dtr_ && !dtr_()) {
          ++ignored_;
        } else {
          commands_.push_back({line, now});
          if (line.rfind("ATD", 0) == 0) {
            if (dial_result_) due = std::make_pair(now + dial_delay_, *dial_result_);
          } else if (line == "ATA") {
            in_call_ = true;
            on_line_ = true;
            last_line_byte_ = now;
            if (carrier_) carrier_(true);
            Write("\r\nCONNECT 9600\r\n", stop);
          } else if (line == "ATH") {
            in_call_ = false;
            on_line_ = true;
            if (carrier_) carrier_(false);
            Write("\r\nOK\r\n", stop);
          } else if (line == "ATO" && in_call_) {
            on_line_ = true;
            last_line_byte_ = now;
            Write("\r\nCONNECT 9600\r\n", stop);
          } else if (line.rfind("AT", 0) == 0) {
            Write("\r\nOK\r\n", stop);
          }
        }
        line.clear();
      }
    }
  }

  void Set_Call(bool on) {
    std::lock_guard lock(mutex_);
    in_call_ = on;
    on_line_ = true;
    last_line_byte_ = Clock::now();
    if (carrier_) carrier_(on);
  }

  std::chrono::milliseconds Guard() const {
    std::lock_guard lock(mutex_);
    return guard_;
  }

  bool Data_Mode() const {
    std::lock_guard lock(mutex_);
    return peer_fd_ >= 0 && in_call_ && on_line_;
  }

  // Data mode: bytes of the line go to the peer, except a "+++" that
  // follows a guard time of silence, which is held back until the guard
  // after it decides (Check_Escape).
  void Data_From_Line(const std::string& bytes, Clock::time_point now) {
    const auto guard = Guard();
    std::string out;
    for (const char c : bytes) {
      const bool quiet_before = now - last_line_byte_ >= guard && held_.empty();
      if (c == '+' && (quiet_before || (!held_.empty() && held_.size() < 3))) {
        held_ += c;
      } else {
        out += held_;
        held_.clear();
        out += c;
      }
      last_line_byte_ = now;
    }
    if (held_.size() > 3) {
      out += held_;
      held_.clear();
    }
    To_Peer(out);
  }

  void Check_Escape(const std::stop_token& stop) {
    if (held_.empty() || !Data_Mode()) return;
    if (Clock::now() - last_line_byte_ < Guard()) return;
    if (held_ != "+++") {
      To_Peer(held_);
      held_.clear();
      return;
    }
    held_.clear();
    {
      std::lock_guard lock(mutex_);
      ++escapes_;
      on_line_ = false;
    }
    Write("\r\nOK\r\n", stop);
  }

  void To_Peer(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(peer_fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
    std::lock_guard lock(mutex_);
    to_peer_ += bytes.size();
  }

  int fd_;
  std::function<bool()> dtr_;
  std::function<void(bool)> carrier_;
  std::string incoming_;
  bool in_call_ = false;
  bool on_line_ = true;  // a call that stands is in data mode (else escaped to command mode)
  int peer_fd_ = -1;
  std::chrono::milliseconds guard_{1000};
  std::string held_;  // "+" of a possible escape, held back from the peer
  Clock::time_point last_line_byte_{};
  size_t to_peer_ = 0;
  bool commands_need_dtr_ = true;
  bool dtr_was_ = false;
  int escapes_ = 0;
  mutable std::mutex mutex_;
  std::optional<std::string> dial_result_{"NO CARRIER"};
  std::chrono::milliseconds dial_delay_{0};
  bool chatter_ = false;
  std::vector<uint8_t> received_;
  std::vector<Command_Seen> commands_;
  int ignored_ = 0;
  std::jthread thread_;
};

}  // namespace testing_support
