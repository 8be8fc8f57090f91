/*
 * Asks a host for a sign of life with a single ICMP echo and waits for the answer until a
 * deadline. Ping opens a fresh socket for each call and keeps nothing between calls, so it needs
 * no set-up. Available makes the same socket call without sending anything.
 */
#include "platform/partner_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace platform {

namespace {

// Closes the socket on every way out of a function; copies are forbidden because two owners would
// close the same descriptor twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

constexpr size_t Payload_Size = 1024;  // the packet size the partner check always used

}  // namespace

bool IcmpPartnerProbe::Available() {
  Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  return fd.get() >= 0;
}

bool IcmpPartnerProbe::Ping(const std::string& host, std::chrono::milliseconds timeout) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // Only a dotted IPv4 address passes; a host name is not looked up and counts as no answer.
  if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) return false;
  Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (fd.get() < 0) return false;

  // The kernel fills in the identifier and the checksum of datagram echoes.
  std::array<uint8_t, sizeof(icmphdr) + Payload_Size> packet{};
  icmphdr header{};
  header.type = ICMP_ECHO;
  header.un.echo.sequence = htons(1);
  std::memcpy(packet.data(), &header, sizeof header);
  for (size_t i = sizeof header; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i);
  if (sendto(fd.get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
    return false;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd.get(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    std::array<uint8_t, sizeof(icmphdr) + Payload_Size + 64> reply{};
    const ssize_t n = recv(fd.get(), reply.data(), reply.size(), 0);
    // A failed or short read is skipped; the deadline, fixed before the loop, still ends the wait.
    if (n < static_cast<ssize_t>(sizeof(icmphdr))) continue;
    icmphdr got{};
    std::memcpy(&got, reply.data(), sizeof got);
    if (got.type == ICMP_ECHOREPLY) return n > static_cast<ssize_t>(sizeof(icmphdr));
  }
}

}  // namespace platform
