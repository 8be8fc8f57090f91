#include "platform/tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "platform/ipv4_text.h"

namespace platform {

namespace {

constexpr std::string_view Mapped_Prefix = "::ffff:";

bool Would_Block(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

Tcp_Peer Peer_Of(const sockaddr_storage& a) {
  Tcp_Peer p;
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    p.Address = Format_Ipv4(ntohl(v4.sin_addr.s_addr));
    p.Port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (::inet_ntop(AF_INET6, &v6.sin6_addr, text.data(), text.size()) != nullptr)
      p.Address = Normalise_Peer_Address(text.data());
    p.Port = ntohs(v6.sin6_port);
  }
  return p;
}

// A non-blocking IPv4 socket and the address it is for; -1 with `error`
// when the address is not the canonical dotted form (or, to connect to, a
// port 0) or the system has no socket.
int Open_Socket(std::string_view address, uint16_t port, bool any_port, sockaddr_in& a, Tcp_Error& error) {
  const auto ip = Parse_Ipv4_Strict(address);
  if (!ip || (port == 0 && !any_port)) {
    error = {Tcp_Bad_Address, "'" + std::string(address) + "' is not a dotted IPv4 address"};
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = System_Error(errno);
    return -1;
  }
  a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(*ip);
  a.sin_port = htons(port);
  return fd;
}

}  // namespace

std::string Normalise_Peer_Address(std::string_view address) {
  if (address.size() > Mapped_Prefix.size()) {
    std::string lower(address.substr(0, Mapped_Prefix.size()));
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::string_view rest = address.substr(Mapped_Prefix.size());
    if (lower == Mapped_Prefix && Parse_Ipv4_Strict(rest)) return std::string(rest);
  }
  return std::string(address);
}

struct Tcp_Server::Event {
  enum class Kind : uint8_t { Connected, Received, Closed } What;
  Tcp_Connection_Id Id;
  std::vector<uint8_t> Bytes;
  Tcp_Close_Reason Reason = Tcp_Close_Reason::Local;
  Tcp_Error Error;
};

Tcp_Server::Tcp_Server(Tcp_Server_Handler handler, size_t output_limit)
    : handler_(std::move(handler)), output_limit_(output_limit), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Tcp_Server::~Tcp_Server() {
  Stop();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Tcp_Server::Start() {
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { Run(); });
}

void Tcp_Server::Stop() {
  stopping_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
  Close_All();
}

void Tcp_Server::Wake() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  // A failed write leaves the counter non-zero already: the thread wakes.
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void Tcp_Server::Close_All() {
  std::lock_guard lock(mutex_);
  for (auto& [id, l] : listeners_)
    if (l.Fd >= 0) ::close(l.Fd);
  for (auto& [id, c] : connections_)
    if (c.Fd >= 0) ::close(c.Fd);
  listeners_.clear();
  connections_.clear();
}

std::optional<Tcp_Listener_Id> Tcp_Server::Listen(std::string_view address, uint16_t port, Tcp_Error& error) {
  sockaddr_in a{};
  const int fd = Open_Socket(address, port, true, a, error);
  if (fd < 0) return std::nullopt;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    error = System_Error(errno);
    ::close(fd);
    return std::nullopt;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::lock_guard lock(mutex_);
  const Tcp_Listener_Id id = next_id_++;
  listeners_[id] = Listener{fd, ntohs(a.sin_port)};
  Wake();
  return id;
}

uint16_t Tcp_Server::Listener_Port(Tcp_Listener_Id id) const {
  std::lock_guard lock(mutex_);
  const auto it = listeners_.find(id);
  return it == listeners_.end() ? 0 : it->second.Port;
}

void Tcp_Server::Close_Listener(Tcp_Listener_Id id) {
  std::lock_guard lock(mutex_);
  const auto it = listeners_.find(id);
  if (it == listeners_.end()) return;
  // Closed here under the lock: the I/O thread polls a copy of the
  // descriptor only between taking the lock, and it re-checks the table
  // before it accepts.
  ::close(it->second.Fd);
  listeners_.erase(it);
  Wake();
}

std::optional<Tcp_Connection_Id> Tcp_Server::Connect(std::string_view address, uint16_t port, Tcp_Error& error) {
  sockaddr_in a{};
  const int fd = Open_Socket(address, port, false, a, error);
  if (fd < 0) return std::nullopt;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (r != 0 && errno != EINPROGRESS) {
    error = System_Error(errno);
    ::close(fd);
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  const Tcp_Connection_Id id = next_id_++;
  Connection c;
  c.Fd = fd;
  // Even a connect that completed at once is reported through the thread,
  // so that Connected always comes after the caller has its id.
  c.Connecting = true;
  connections_[id] = std::move(c);
  Wake();
  return id;
}

Tcp_Send_Result Tcp_Server::Send(Tcp_Connection_Id id, std::span<const uint8_t> frame) {
  std::lock_guard lock(mutex_);
  const auto it = connections_.find(id);
  if (it == connections_.end() || it->second.Close_Requested) return Tcp_Send_Result::No_Connection;
  Connection& c = it->second;
  if (c.Output.size() + frame.size() > output_limit_) return Tcp_Send_Result::Full;
  size_t written = 0;
  if (!c.Connecting && c.Output.empty()) {
    // The usual case: the socket has room and the frame leaves at once,
    // without a round through the I/O thread.
    const ssize_t n = ::send(c.Fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A broken socket leaves the frame queued: the thread sees the error
    // on its next poll and reports the close.
    if (n > 0) written = static_cast<size_t>(n);
    c.Written += written;
  }
  if (written < frame.size()) {
    c.Output.insert(c.Output.end(), frame.begin() + static_cast<ptrdiff_t>(written), frame.end());
    Wake();
  }
  return Tcp_Send_Result::Queued;
}

void Tcp_Server::Close(Tcp_Connection_Id id) {
  std::lock_guard lock(mutex_);
  const auto it = connections_.find(id);
  if (it == connections_.end()) return;
  it->second.Close_Requested = true;
  Wake();
}

void Tcp_Server::Abort(Tcp_Connection_Id id) {
  std::lock_guard lock(mutex_);
  const auto it = connections_.find(id);
  if (it == connections_.end()) return;
  it->second.Close_Requested = true;
  it->second.Abort_Requested = true;
  Wake();
}

size_t Tcp_Server::Queued_Output(Tcp_Connection_Id id) const {
  std::lock_guard lock(mutex_);
  const auto it = connections_.find(id);
  return it == connections_.end() ? 0 : it->second.Output.size();
}

std::optional<Tcp_Output_Progress> Tcp_Server::Output_Progress(Tcp_Connection_Id id) const {
  std::lock_guard lock(mutex_);
  const auto it = connections_.find(id);
  if (it == connections_.end()) return std::nullopt;
  const Connection& c = it->second;
  if (c.Connecting) return Tcp_Output_Progress{0, c.Output.size()};
  // The kernel's part: what it holds that the peer has not acknowledged.
  int in_kernel = 0;
  if (::ioctl(c.Fd, SIOCOUTQ, &in_kernel) != 0 || in_kernel < 0) return std::nullopt;
  const auto unacknowledged = std::min<uint64_t>(static_cast<uint64_t>(in_kernel), c.Written);
  return Tcp_Output_Progress{c.Written - unacknowledged, static_cast<size_t>(unacknowledged) + c.Output.size()};
}

bool Tcp_Server::Is_Open(Tcp_Connection_Id id) const {
  std::lock_guard lock(mutex_);
  const auto it = connections_.find(id);
  return it != connections_.end() && !it->second.Close_Requested;
}

// The descriptors of one poll, the wake-up first, and whose each of the
// others is.
struct Tcp_Server::Poll_Set {
  std::vector<pollfd> Fds;
  std::vector<std::pair<bool, uint64_t>> Owners;  // (is listener, id) per pollfd after the wake fd
};

void Tcp_Server::Run() {
  Poll_Set set;
  std::vector<Event> events;
  std::vector<uint8_t> buffer(64 * 1024);
  while (!stopping_.load()) {
    events.clear();
    Gather_Poll_Set(set, events);
    Report(events);
    events.clear();

    const int n = ::poll(set.Fds.data(), set.Fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (set.Fds[0].revents) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t r = ::read(wake_fd_, &count, sizeof count);
    }

    Accepted_Clients accepted;
    Serve_Ready(set, buffer, accepted, events);
    Offer_Accepted(accepted);
    Report(events);
  }
}

// Closes the connections whose close was asked for (a Closed event each)
// and lists what this pass polls: every other connection, for input and,
// while it connects or has output queued, for room to write; every
// listener for clients.
void Tcp_Server::Gather_Poll_Set(Poll_Set& set, std::vector<Event>& events) {
  set.Fds.clear();
  set.Owners.clear();
  set.Fds.push_back({wake_fd_, POLLIN, 0});
  const Held held(mutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->second.Close_Requested) {
      it = Drop(held, it, Tcp_Close_Reason::Local, {}, events);
      continue;
    }
    short want = POLLIN;
    if (it->second.Connecting) want = POLLOUT;
    else if (!it->second.Output.empty()) want |= POLLOUT;
    set.Fds.push_back({it->second.Fd, want, 0});
    set.Owners.emplace_back(false, it->first);
    ++it;
  }
  for (const auto& [id, l] : listeners_) {
    set.Fds.push_back({l.Fd, POLLIN, 0});
    set.Owners.emplace_back(true, id);
  }
}

// Works every descriptor the poll found ready, all under one hold of the
// mutex; what the handler must hear is collected for after it.
void Tcp_Server::Serve_Ready(const Poll_Set& set, std::vector<uint8_t>& buffer, Accepted_Clients& accepted,
                             std::vector<Event>& events) {
  const Held held(mutex_);
  for (size_t i = 1; i < set.Fds.size(); ++i) {
    const short rev = set.Fds[i].revents;
    if (rev == 0) continue;
    const auto [is_listener, id] = set.Owners[i - 1];
    if (is_listener) Accept_Clients(held, id, set.Fds[i].fd, accepted);
    else Serve_Connection(held, id, rev, buffer, events);
  }
}

void Tcp_Server::Accept_Clients(const Held&, Tcp_Listener_Id id, int polled_fd, Accepted_Clients& accepted) {
  const auto l = listeners_.find(id);
  if (l == listeners_.end() || l->second.Fd != polled_fd) return;  // closed meanwhile
  for (int round = 0; round < 16; ++round) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(l->second.Fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) break;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const Tcp_Connection_Id cid = next_id_++;
    Connection c;
    c.Fd = fd;
    connections_[cid] = std::move(c);
    Tcp_Peer p = Peer_Of(peer);
    p.Listener = id;
    accepted.emplace_back(cid, std::move(p));
  }
}

void Tcp_Server::Serve_Connection(const Held& held, Tcp_Connection_Id id, short revents,
                                  std::vector<uint8_t>& buffer, std::vector<Event>& events) {
  const auto it = connections_.find(id);
  if (it == connections_.end() || it->second.Close_Requested) return;
  if (it->second.Connecting) {
    Finish_Connect(held, it, revents, events);
    return;  // queued output goes on the next pass
  }
  if ((revents & (POLLIN | POLLHUP | POLLERR)) && !Read_Input(held, it, buffer, events)) return;
  if ((revents & POLLOUT) && !it->second.Output.empty()) Write_Output(held, it, buffer, events);
}

void Tcp_Server::Finish_Connect(const Held& held, Connections::iterator it, short revents,
                                std::vector<Event>& events) {
  Connection& c = it->second;
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(c.Fd, SOL_SOCKET, SO_ERROR, &err, &len);
  if (err != 0) {
    Drop(held, it, Tcp_Close_Reason::Error, System_Error(err), events);
    return;
  }
  if ((revents & POLLOUT) == 0) return;
  c.Connecting = false;
  events.push_back({Event::Kind::Connected, it->first, {}, {}, {}});
}

// Reads what has arrived, a bounded number of buffers per pass so that one
// busy peer does not hold up the others; false when the connection ended
// (and is gone from the table).
bool Tcp_Server::Read_Input(const Held& held, Connections::iterator it, std::vector<uint8_t>& buffer,
                            std::vector<Event>& events) {
  for (int round = 0; round < 16; ++round) {
    const ssize_t got = ::recv(it->second.Fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got > 0) {
      events.push_back(
          {Event::Kind::Received, it->first, std::vector<uint8_t>(buffer.begin(), buffer.begin() + got), {}, {}});
      if (static_cast<size_t>(got) < buffer.size()) break;
      continue;
    }
    if (got == 0) {
      Drop(held, it, Tcp_Close_Reason::Peer_Closed, {}, events);
      return false;
    }
    if (!Would_Block(errno) && errno != EINTR) {
      Drop(held, it, Tcp_Close_Reason::Error, System_Error(errno), events);
      return false;
    }
    break;
  }
  return true;
}

void Tcp_Server::Write_Output(const Held& held, Connections::iterator it, std::vector<uint8_t>& buffer,
                              std::vector<Event>& events) {
  std::vector<uint8_t>& output = it->second.Output;
  const ssize_t sent = ::send(it->second.Fd, output.data(), output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent > 0) {
    output.erase(output.begin(), output.begin() + sent);
    it->second.Written += static_cast<uint64_t>(sent);
  } else if (sent < 0 && !Would_Block(errno) && errno != EINTR) {
    const Tcp_Error error = System_Error(errno);
    // A peer that sent its last bytes and then reset (a control centre's
    // last acknowledgement, and a close with our frames still unread) is
    // seen here when the reset came after this pass's poll: what it sent
    // is still in the kernel, and is handed on before the close, as the
    // read path does, so that nothing it acknowledged is sent again.
    Drain_Input(it, buffer, events);
    Drop(held, it, Tcp_Close_Reason::Error, error, events);
  }
}

// Everything that arrived before the connection broke; the peer is gone,
// so the kernel's receive queue is all there is to read.
void Tcp_Server::Drain_Input(Connections::iterator it, std::vector<uint8_t>& buffer, std::vector<Event>& events) {
  for (;;) {
    const ssize_t got = ::recv(it->second.Fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got > 0) {
      events.push_back(
          {Event::Kind::Received, it->first, std::vector<uint8_t>(buffer.begin(), buffer.begin() + got), {}, {}});
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return;
  }
}

// Closes a connection's descriptor under the mutex (so that no Send writes
// to it once reused) and reports its end; the next entry of the table.
Tcp_Server::Connections::iterator Tcp_Server::Drop(const Held&, Connections::iterator it, Tcp_Close_Reason reason,
                                                   Tcp_Error error, std::vector<Event>& events) {
  if (it->second.Abort_Requested) {
    // A zero linger time makes the close a reset that drops the kernel's
    // unsent and unacknowledged bytes.
    const linger reset{1, 0};
    ::setsockopt(it->second.Fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  ::close(it->second.Fd);
  events.push_back({Event::Kind::Closed, it->first, {}, reason, std::move(error)});
  return connections_.erase(it);
}

// Asks the handler about each new client, outside the mutex; a refused one
// is closed with nothing reported for it.
void Tcp_Server::Offer_Accepted(const Accepted_Clients& accepted) {
  for (const auto& [id, peer] : accepted) {
    if (!handler_.Accepted || handler_.Accepted(id, peer)) continue;
    const Held held(mutex_);
    const auto it = connections_.find(id);
    if (it == connections_.end()) continue;
    ::close(it->second.Fd);
    connections_.erase(it);
  }
}

void Tcp_Server::Report(const std::vector<Event>& events) {
  for (const Event& e : events) {
    switch (e.What) {
      case Event::Kind::Connected:
        if (handler_.Connected) handler_.Connected(e.Id);
        break;
      case Event::Kind::Received:
        if (handler_.Received) handler_.Received(e.Id, e.Bytes);
        break;
      case Event::Kind::Closed:
        if (handler_.Closed) handler_.Closed(e.Id, e.Reason, e.Error);
        break;
    }
  }
}

}  // namespace platform
