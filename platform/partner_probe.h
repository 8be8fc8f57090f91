#pragma once
// Whether the partner concentrator of a redundant pair answers: one ICMP
// echo with a short time-out. Uses the kernel's unprivileged ICMP datagram
// sockets, so the program needs neither raw-socket rights nor a child
// process; the group of the program must lie in net.ipv4.ping_group_range.

#include <chrono>
#include <string>

namespace platform {

class PartnerProbe {
 public:
  virtual ~PartnerProbe() = default;
  // True when an echo reply with data came back within the time-out.
  virtual bool Ping(const std::string& host, std::chrono::milliseconds timeout) = 0;
};

class IcmpPartnerProbe final : public PartnerProbe {
 public:
  bool Ping(const std::string& host, std::chrono::milliseconds timeout) override;
  // Whether this machine lets the program open an ICMP datagram socket.
  static bool Available();
};

class FakePartnerProbe final : public PartnerProbe {
 public:
  bool Ping(const std::string& host, std::chrono::milliseconds) override {
    last_host = host;
    ++pings;
    return reachable;
  }
  bool reachable = true;
  int pings = 0;
  std::string last_host;
};

}  // namespace platform
