/*
 * A TCP client whose waits have a time limit and can be ended from another thread. Connect opens
 * the socket without blocking and then makes it blocking for Read_Within, while the other
 * transfers pass MSG_DONTWAIT and, where they wait, poll the socket beside an eventfd. Cancel sets
 * a flag, signals the eventfd and shuts down the receiving side, which reaches both kinds of wait.
 * A mutex guards the descriptor where Connect publishes it, Close drops it and Cancel uses it.
 */
#include "platform/tcp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/ipv4_text.h"

namespace platform {

namespace {

// poll takes an int and waits for ever on a negative value, so an expired limit becomes 0 and an
// oversized one is capped.
int Poll_Timeout(std::chrono::milliseconds t) {
  if (t.count() <= 0) return 0;
  return t.count() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(t.count());
}

// Polls the socket for `events` beside the cancel descriptor: the socket's
// revents, 0 on time-out, -1 when cancelled.
int Poll_With_Cancel(int fd, short events, int cancel_fd, std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so a wait interrupted by signals does not start its full time
  // again.
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {cancel_fd, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    const int n = ::poll(p, 2, Poll_Timeout(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    // Cancelling wins even when the socket is ready too. If the eventfd could not be made, its -1
    // is skipped by poll and only the socket is watched.
    if (p[1].revents) return -1;
    return p[0].revents;
  }
}

}  // namespace

Tcp_Error System_Error(int code) { return {code, std::system_category().message(code)}; }

// The client's own codes are answered here and other numbers get the system's text: on Linux 111
// gives "111 Connection refused".
std::string Error_Number_Text(int code) {
  std::string meaning;
  switch (code) {
    case Tcp_Bad_Address: meaning = "no dotted IPv4 address or port"; break;
    case Tcp_Cancelled: meaning = "cancelled"; break;
    case Tcp_Timed_Out: meaning = "timed out"; break;
    case Tcp_Not_Connected: meaning = "not connected"; break;
    default: meaning = std::system_category().message(code); break;
  }
  return std::to_string(code) + " " + meaning;
}

// Non-blocking, so Cancel can never hang on the write. No method here reads the counter back, so
// after one Cancel it stays readable and ends later polls at once.
Tcp_Client::Tcp_Client() : cancel_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Tcp_Client::~Tcp_Client() {
  Close();
  if (cancel_fd_ >= 0) ::close(cancel_fd_);
}

void Tcp_Client::Cancel() {
  // Set before the socket is shut down, because a reader woken by that sees an end of stream and
  // needs the flag to tell it from the peer's close.
  cancelled_.store(true, std::memory_order_release);
  const uint64_t one = 1;
  if (cancel_fd_ < 0) return;
  // Nothing to do when it fails: the counter is already non-zero.
  [[maybe_unused]] const ssize_t n = ::write(cancel_fd_, &one, sizeof one);
  // Close takes the same lock, so the descriptor cannot be closed, and its number reused, between
  // the test and the shutdown. The shutdown is what wakes a blocking recv, which does not watch
  // the eventfd.
  std::lock_guard lock(fd_mutex_);
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RD);
}

bool Tcp_Client::Connect(std::string_view address, uint16_t port, std::chrono::milliseconds timeout,
                         Tcp_Error& error) {
  Close();
  const auto host = Parse_Ipv4_Strict(address);
  if (!host) {
    error = {Tcp_Bad_Address, "address \"" + std::string(address) + "\" is not a dotted IPv4 address"};
    return false;
  }
  if (port == 0) {
    error = {Tcp_Bad_Address, "port 0"};
    return false;
  }
  if (Cancelled()) {
    error = {Tcp_Cancelled, "cancelled"};
    return false;
  }
  // Non-blocking, so that connect returns at once and the wait for it can be limited and
  // cancelled.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = System_Error(errno);
    return false;
  }
  // Frames are small and answered one by one: they go out at once.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(*host);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINPROGRESS) {
      error = System_Error(errno);
      ::close(fd);
      return false;
    }
    const int r = Poll_With_Cancel(fd, POLLOUT, cancel_fd_, timeout);
    if (r <= 0) {
      error = r < 0 ? Tcp_Error{Tcp_Cancelled, "cancelled"} : Tcp_Error{Tcp_Timed_Out, "connection timed out"};
      ::close(fd);
      return false;
    }
    // Writable means only that the attempt has ended. SO_ERROR tells whether it succeeded (0) or
    // why it failed.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (so_error != 0) {
      error = System_Error(so_error);
      ::close(fd);
      return false;
    }
  }
  // Reads wait in the socket itself (Read_Within); every other call says
  // MSG_DONTWAIT.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  {
    std::lock_guard lock(fd_mutex_);
    fd_ = fd;
    // A new socket has no receive time-out. If the old value stayed, Read_Within could take it as
    // already set and wait without limit.
    receive_timeout_ = std::chrono::milliseconds(0);
    // A Cancel() that came after the check above found no socket to shut.
    if (Cancelled()) ::shutdown(fd_, SHUT_RD);
  }
  error = {};
  return true;
}

// Returns how many bytes the socket took, which on an error may be fewer than asked. The time
// limit holds for each wait for room, not for the whole call.
size_t Tcp_Client::Write_All(std::span<const uint8_t> data, std::chrono::milliseconds timeout, Tcp_Error& error) {
  error = {};
  if (fd_ < 0) {
    error = {Tcp_Not_Connected, "not connected"};
    return 0;
  }
  size_t done = 0;
  while (done < data.size()) {
    // After a partial send the rest follows: if 600 of 1000 bytes were taken, the next call offers
    // 400 from offset 600. MSG_NOSIGNAL turns a broken connection into an error code instead of a
    // SIGPIPE that could end the process.
    const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      error = System_Error(errno);
      return done;
    }
    // The peer reads slower than we write: wait for room, not forever.
    const int r = Poll_With_Cancel(fd_, POLLOUT, cancel_fd_, timeout);
    if (r <= 0) {
      error = r < 0 ? Tcp_Error{Tcp_Cancelled, "cancelled"} : Tcp_Error{Tcp_Timed_Out, "write timed out"};
      return done;
    }
  }
  return done;
}

Tcp_Wait Tcp_Client::Wait_For_Data(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return Tcp_Wait::Not_Connected;
  if (Cancelled()) return Tcp_Wait::Cancelled;
  const int r = Poll_With_Cancel(fd_, POLLIN, cancel_fd_, timeout);
  if (r < 0) return Tcp_Wait::Cancelled;
  // A close or an error of the peer is "data" too: the read tells which.
  return r == 0 ? Tcp_Wait::Timeout : Tcp_Wait::Data;
}

// Never waits. A Count above 0 means data; a Count of 0 without Closed means nothing is there now;
// Closed comes with the reason in Error.
Tcp_Read Tcp_Client::Read(std::span<uint8_t> into) {
  Tcp_Read r;
  if (fd_ < 0) {
    r.Closed = true;
    r.Error = {Tcp_Not_Connected, "not connected"};
    return r;
  }
  // recv with no room returns 0, which would be mistaken for the peer's close.
  if (into.empty()) return r;
  for (;;) {
    const ssize_t n = ::recv(fd_, into.data(), into.size(), MSG_DONTWAIT);
    if (n > 0) {
      r.Count = static_cast<size_t>(n);
      return r;
    }
    if (n == 0) {
      // A cancelled client's socket receives no more: not the peer's close.
      if (Cancelled()) return r;
      r.Closed = true;
      r.Error = {0, "connection closed by the peer"};
      return r;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return r;
    r.Closed = true;
    r.Error = System_Error(errno);
    return r;
  }
}

// Waits inside recv itself, using the socket's receive time-out, so a read normally costs one
// system call instead of a poll and a recv. A time-out gives an empty result without an error.
Tcp_Read Tcp_Client::Read_Within(std::span<uint8_t> into, std::chrono::milliseconds timeout) {
  if (fd_ < 0 || into.empty() || timeout.count() <= 0) return Read(into);
  Tcp_Read r;
  if (Cancelled()) {
    r.Error = {Tcp_Cancelled, "cancelled"};
    return r;
  }
  // The option stays set on the socket, so it is set again only when the limit changes.
  if (timeout != receive_timeout_) {
    // Splits the limit into whole seconds and the rest in microseconds: 1500 ms become 1 s and
    // 500000 µs.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timeval tv{static_cast<time_t>(seconds.count()),
                     static_cast<suseconds_t>(std::chrono::microseconds(timeout - seconds).count())};
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
      // Without a receive time-out the read would wait for ever: wait apart.
      const Tcp_Wait w = Wait_For_Data(timeout);
      if (w == Tcp_Wait::Cancelled) r.Error = {Tcp_Cancelled, "cancelled"};
      return w == Tcp_Wait::Data ? Read(into) : r;
    }
    receive_timeout_ = timeout;
  }
  for (;;) {
    const ssize_t n = ::recv(fd_, into.data(), into.size(), 0);
    if (n > 0) {
      r.Count = static_cast<size_t>(n);
      return r;
    }
    // Tested after data, so bytes that did arrive are still delivered, and before the 0 case,
    // because Cancel's shutdown also makes recv return 0.
    if (Cancelled()) {
      r.Error = {Tcp_Cancelled, "cancelled"};
      return r;
    }
    if (n == 0) {
      r.Closed = true;
      r.Error = {0, "connection closed by the peer"};
      return r;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return r;  // nothing within the time-out
    r.Closed = true;
    r.Error = System_Error(errno);
    return r;
  }
}

// Reads until a read brings nothing, be it because the socket is drained, closed or failed; the
// reason is dropped.
void Tcp_Client::Discard_Received() {
  uint8_t sink[512];
  while (fd_ >= 0) {
    const Tcp_Read r = Read(sink);
    if (r.Count == 0) return;
  }
}

bool Tcp_Client::Peer_Closed(Tcp_Error& error) {
  if (fd_ < 0) {
    error = {Tcp_Not_Connected, "not connected"};
    return true;
  }
  uint8_t peek = 0;
  for (;;) {
    // Peeking leaves the byte for the next read. While unread data is waiting the answer is false,
    // even if the peer has closed behind it.
    const ssize_t n = ::recv(fd_, &peek, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return false;
    if (n == 0) {
      error = {0, "connection closed by the peer"};
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    error = System_Error(errno);
    return true;
  }
}

// Does nothing without a socket, so Connect and the destructor call it unconditionally. The
// eventfd and the cancel flag are left alone, so a cancelled client stays cancelled when it
// connects again.
void Tcp_Client::Close() {
  if (fd_ < 0) return;
  std::lock_guard lock(fd_mutex_);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
