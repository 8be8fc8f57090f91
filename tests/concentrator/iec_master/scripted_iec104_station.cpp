/*
 * Plays the controlled station of an IEC 60870-5-104 link on a loopback TCP port or on a socket
 * handed to it. One thread polls the listener and a single connection, cuts the stream into APDUs,
 * keeps the sequence numbers and has Station_Asdus objects build the replies. Replies and scripted
 * ASDUs wait in outgoing_ until the master has started data transfer and the send window has room.
 * Public methods share this state under one mutex, and some write to the socket from the caller's
 * thread. Dropping a connection resets the link state but keeps the points and the records of what
 * was received.
 */
#include "scripted_iec104_station.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "support/loopback_listen.h"

namespace testing_support {

namespace {

// Sequence numbers have 15 bits, so 32767 is followed by 0. Differences add the modulus before
// subtracting, which keeps them from going negative across that step.
constexpr uint16_t Modulus = 32768;

// The number sits above bit 0, which belongs to the frame format: octets 0x02 and 0x01 make 258,
// halved to 129.
uint16_t Seq(uint8_t low, uint8_t high) { return static_cast<uint16_t>((high * 256 + low) >> 1); }

}  // namespace

Scripted_Iec104_Station::Scripted_Iec104_Station(Station104_Config config)
    : config_(config), asdus_(config.Asdu) {
  if (!Open_Listener()) throw std::runtime_error("104 station: no listener");
}

Scripted_Iec104_Station::~Scripted_Iec104_Station() {
  // The thread has to be gone before the descriptors it polls are closed.
  Stop();
  if (conn_fd_ >= 0) ::close(conn_fd_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool Scripted_Iec104_Station::Open_Listener() {
  const int fd = Listen_On_Loopback(port_);
  if (fd < 0) return false;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // The port really bound is read back and kept, and the next call asks for it again, so a master
  // can find the station at the same port after a time of refused connections.
  port_ = ntohs(a.sin_port);
  listen_fd_ = fd;
  return true;
}

void Scripted_Iec104_Station::Start() {
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token st) { Run(st); });
}

void Scripted_Iec104_Station::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

// The station takes over the descriptor and closes it with the connection or in the destructor. A
// connection already open is dropped first, and this one starts with fresh sequence numbers.
void Scripted_Iec104_Station::Serve_Socket(int fd) {
  std::lock_guard lock(mutex_);
  Drop_Connection();
  conn_fd_ = fd;
  ++connections_;
}

void Scripted_Iec104_Station::Set_Points(std::vector<Slave_Point> points) {
  std::lock_guard lock(mutex_);
  points_ = std::move(points);
}

// The new value stays with the point in any case, but the message waits in outgoing_, which is
// emptied when a connection is accepted. An unknown address changes nothing.
void Scripted_Iec104_Station::Change_Point(uint32_t ioa, double value, uint8_t quality) {
  std::lock_guard lock(mutex_);
  for (Slave_Point& p : points_)
    if (p.Ioa == ioa) {
      p.Value = value;
      p.Quality = quality;
      outgoing_.push_back(asdus_.Points_Asdu(p.Type, 3, {p}));
    }
}

void Scripted_Iec104_Station::Add_Station(uint16_t common_addr, std::vector<Slave_Point> points) {
  std::lock_guard lock(mutex_);
  Slave_Config c = config_.Asdu;
  c.Common_Addr = common_addr;
  // A second call with the same common address replaces the station and its points. Everything but
  // the address comes from the main station's ASDU settings.
  further_.insert_or_assign(common_addr, Behind_Link{Station_Asdus(c), std::move(points)});
}

void Scripted_Iec104_Station::Change_Station_Point(uint16_t common_addr, uint32_t ioa, double value,
                                                   uint8_t quality) {
  std::lock_guard lock(mutex_);
  const auto s = further_.find(common_addr);
  if (s == further_.end()) return;
  for (Slave_Point& p : s->second.Points)
    if (p.Ioa == ioa) {
      p.Value = value;
      p.Quality = quality;
      outgoing_.push_back(s->second.Asdus.Points_Asdu(p.Type, 3, {p}));
    }
}

void Scripted_Iec104_Station::Queue_Asdu(std::vector<uint8_t> asdu) {
  std::lock_guard lock(mutex_);
  outgoing_.push_back(std::move(asdu));
}

// Kept apart from outgoing_ so that it outlives the clearing done for a new connection.
void Scripted_Iec104_Station::Send_On_Next_Start(std::vector<uint8_t> asdu) {
  std::lock_guard lock(mutex_);
  on_next_start_.push_back(std::move(asdu));
}

// Only the end of initialisation is announced; the changed values go unreported until the master
// asks for them. The connection and its sequence numbers carry on.
void Scripted_Iec104_Station::Restart(const std::map<uint32_t, double>& changed, uint8_t coi) {
  std::lock_guard lock(mutex_);
  for (Slave_Point& p : points_)
    if (const auto c = changed.find(p.Ioa); c != changed.end()) p.Value = c->second;
  outgoing_.push_back(asdus_.End_Of_Initialisation(coi));
}

void Scripted_Iec104_Station::Ignore_Testfr(bool ignore) {
  std::lock_guard lock(mutex_);
  ignore_testfr_ = ignore;
}

void Scripted_Iec104_Station::Wrong_Send_Sequence_Next() {
  std::lock_guard lock(mutex_);
  wrong_ns_ = true;
}

void Scripted_Iec104_Station::Send_S_Frame(uint16_t n_r) {
  std::lock_guard lock(mutex_);
  // Shifted left to leave the format bit free: 3 goes out as 06 00. The station's own receive
  // count is not changed by what is claimed here.
  const auto nr = static_cast<uint16_t>((n_r % Modulus) << 1);
  Write({0x68, 0x04, 0x01, 0x00, static_cast<uint8_t>(nr), static_cast<uint8_t>(nr >> 8)});
}

void Scripted_Iec104_Station::Acknowledge_Unsent(uint16_t more) {
  uint16_t n_r = 0;
  {
    std::lock_guard lock(mutex_);
    // With four frames received and more = 3, the master is told that seven have arrived.
    n_r = static_cast<uint16_t>((v_r_ + more) % Modulus);
  }
  // Send_S_Frame locks the mutex itself, so the lock above has to end first.
  Send_S_Frame(n_r);
}

void Scripted_Iec104_Station::Send_Stopdt_Act() {
  std::lock_guard lock(mutex_);
  Send_U(0x13);
}

void Scripted_Iec104_Station::Send_Raw(std::vector<uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  Write(bytes);
}

void Scripted_Iec104_Station::Close_Connection() {
  std::lock_guard lock(mutex_);
  Drop_Connection();
}

// Returns only once the listener is closed, so a test can rely on it from the next line on. A
// connection already open is left alone.
void Scripted_Iec104_Station::Refuse_Connections(bool refuse) {
  std::unique_lock lock(mutex_);
  refuse_ = refuse;
  if (!refuse) {
    if (listen_fd_ < 0) Open_Listener();
    return;
  }
  if (!thread_.joinable()) {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  // The station's thread closes its listener itself: a socket closed while
  // another thread polls it would still take connections for a moment.
  while (listen_fd_ >= 0) {
    // The lock must be open during the sleep, or Run could never get in to close the listener.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
  }
}

void Scripted_Iec104_Station::Split_Apdus(size_t piece, int pause_ms) {
  std::lock_guard lock(mutex_);
  piece_ = piece;
  pause_ms_ = pause_ms;
}

void Scripted_Iec104_Station::Set_Silent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

void Scripted_Iec104_Station::Hold_Commands() {
  std::lock_guard lock(mutex_);
  hold_commands_ = true;
}

// Held commands are worked out now, against the points as they are at this moment, not as they
// were on arrival. Later commands are answered at once again.
void Scripted_Iec104_Station::Answer_Held_Commands(bool carry_out) {
  std::lock_guard lock(mutex_);
  hold_commands_ = false;
  for (const Slave_Request& r : held_) {
    if (carry_out) {
      for (auto& answer : asdus_.Answers(r, points_, counter_causes_)) outgoing_.push_back(std::move(answer));
      continue;
    }
    // The command mirrored with the negative bit: not carried out.
    std::vector<uint8_t> refused = asdus_.Header(r.Type, 1, 7 | 0x40);
    asdus_.Put_Ioa(refused, r.Ioa);
    refused.insert(refused.end(), r.Info.begin(), r.Info.end());
    outgoing_.push_back(std::move(refused));
  }
  held_.clear();
}

size_t Scripted_Iec104_Station::Held_Commands() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

std::vector<std::vector<uint8_t>> Scripted_Iec104_Station::Received_Chunks() const {
  std::lock_guard lock(mutex_);
  return chunks_;
}

std::vector<std::vector<uint8_t>> Scripted_Iec104_Station::Received_Apdus() const {
  std::lock_guard lock(mutex_);
  return apdus_;
}

std::vector<Slave_Request> Scripted_Iec104_Station::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool Scripted_Iec104_Station::Started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

int Scripted_Iec104_Station::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool Scripted_Iec104_Station::Connected() const {
  std::lock_guard lock(mutex_);
  return conn_fd_ >= 0;
}

uint16_t Scripted_Iec104_Station::Send_Sequence() const {
  std::lock_guard lock(mutex_);
  return v_s_;
}

uint16_t Scripted_Iec104_Station::Receive_Sequence() const {
  std::lock_guard lock(mutex_);
  return v_r_;
}

uint16_t Scripted_Iec104_Station::Master_Acknowledged() const {
  std::lock_guard lock(mutex_);
  return master_ack_;
}

std::vector<std::vector<uint8_t>> Scripted_Iec104_Station::Acknowledged_Asdus() const {
  std::lock_guard lock(mutex_);
  return acknowledged_;
}

void Scripted_Iec104_Station::Take_Acknowledgement(uint16_t n_r) {
  master_ack_ = n_r;
  // The master names the next number it expects, so everything before it has arrived. With v_s_ at
  // 2 and n_r at 32767, 2 + 32768 - 32767 = 3 frames are still open; of five kept, the two oldest
  // move to acknowledged_.
  const auto waiting = static_cast<size_t>((v_s_ + Modulus - n_r) % Modulus);
  while (sent_unacknowledged_.size() > waiting) {
    acknowledged_.push_back(std::move(sent_unacknowledged_.front()));
    sent_unacknowledged_.pop_front();
  }
}

// ------------------------------------------------------------ the thread

void Scripted_Iec104_Station::Run(std::stop_token stop) {
  auto last_rx = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    pollfd p[2];
    nfds_t n = 0;
    int listen_fd = -1, conn_fd = -1;
    {
      // The descriptors are copied so that poll can run without the lock and callers can work
      // meanwhile. The short poll timeout lets the loop notice their changes and new outgoing data
      // soon.
      std::lock_guard lock(mutex_);
      listen_fd = listen_fd_;
      conn_fd = conn_fd_;
    }
    if (listen_fd >= 0) p[n++] = {listen_fd, POLLIN, 0};
    if (conn_fd >= 0) p[n++] = {conn_fd, POLLIN, 0};
    const int r = ::poll(p, n, 5);
    std::lock_guard lock(mutex_);
    if (refuse_ && listen_fd_ >= 0) {
      ::close(listen_fd_);
      listen_fd_ = -1;
      continue;
    }
    if (r > 0) {
      for (nfds_t i = 0; i < n; ++i) {
        if (!p[i].revents) continue;
        // A caller may have closed or replaced a descriptor during the poll, so each event counts
        // only if it still belongs to the current one. Accept can also replace the connection
        // within this loop.
        if (p[i].fd == listen_fd_ && listen_fd_ >= 0) Accept();
        if (p[i].fd == conn_fd_ && conn_fd_ >= 0) {
          Read_Connection();
          last_rx = std::chrono::steady_clock::now();
        }
      }
    }
    // A silent station still reads and records, but sends neither acknowledgements nor data of its
    // own accord.
    if (conn_fd_ < 0 || silent_) continue;
    // An acknowledgement is not held back for long when nothing follows.
    if (unacknowledged_ > 0 && std::chrono::steady_clock::now() - last_rx > std::chrono::milliseconds(20)) Send_S();
    Send_Pending_I_Frames();
  }
}

void Scripted_Iec104_Station::Accept() {
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  if (refuse_) {
    ::close(fd);
    return;
  }
  // Without this option TCP may hold small frames back to join them, which would blur the timing
  // and the pieces a test asks for.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // One master at a time: a newcomer replaces the connection before it.
  Drop_Connection();
  conn_fd_ = fd;
  ++connections_;
}

void Scripted_Iec104_Station::Drop_Connection() {
  if (conn_fd_ >= 0 && config_.Keeps_Unacknowledged) {
    // Unacknowledged frames were sent before anything still in outgoing_ was due, so this order
    // keeps the original sequence for the next start.
    carried_.insert(carried_.end(), sent_unacknowledged_.begin(), sent_unacknowledged_.end());
    carried_.insert(carried_.end(), outgoing_.begin(), outgoing_.end());
  }
  sent_unacknowledged_.clear();
  if (conn_fd_ >= 0) ::close(conn_fd_);
  conn_fd_ = -1;
  started_ = false;
  // Both ends count from 0 on each new connection.
  v_s_ = v_r_ = master_ack_ = 0;
  unacknowledged_ = 0;
  rx_.clear();
  outgoing_.clear();
}

void Scripted_Iec104_Station::Read_Connection() {
  uint8_t buf[4096];
  // Must not block, because the mutex is held here. A result of 0 means that the master closed its
  // side.
  const ssize_t got = ::recv(conn_fd_, buf, sizeof buf, MSG_DONTWAIT);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
    Drop_Connection();
    return;
  }
  if (got < 0) return;
  chunks_.emplace_back(buf, buf + got);
  rx_.insert(rx_.end(), buf, buf + got);
  // One read may bring several APDUs or only part of one; an incomplete one stays in rx_ for the
  // next read. The length octet counts what follows it, so 68 04 announces six octets in all.
  for (;;) {
    while (!rx_.empty() && rx_[0] != 0x68) rx_.erase(rx_.begin());
    if (rx_.size() < 2 || rx_.size() < size_t{rx_[1]} + 2) return;
    const size_t n = size_t{rx_[1]} + 2;
    std::vector<uint8_t> apdu(rx_.begin(), rx_.begin() + static_cast<long>(n));
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(n));
    apdus_.push_back(apdu);
    // Under silence the frame is recorded but not counted, so the receive sequence number stands
    // still.
    if (!silent_) Handle(apdu);
    if (conn_fd_ < 0) return;
  }
}

void Scripted_Iec104_Station::Handle(const std::vector<uint8_t>& a) {
  if (a.size() < 6) return;
  const uint8_t c1 = a[2];
  // Bit 0 clear marks a numbered data frame, 01 in the low two bits a pure acknowledgement, and 11
  // a control function.
  if ((c1 & 0x01) == 0) {
    Take_Acknowledgement(Seq(a[4], a[5]));
    v_r_ = static_cast<uint16_t>((v_r_ + 1) % Modulus);
    Slave_Request r;
    if (a.size() > 6 && asdus_.Read_Request(std::span<const uint8_t>(a).subspan(6), r)) {
      // Recorded even before data transfer is started, though it is answered only afterwards.
      // While commands are held, that test comes before the choice of the station by common
      // address.
      requests_.push_back(r);
      const bool command = r.Type == 45 || r.Type == 46 || r.Type == 48;
      if (started_ && command && hold_commands_)
        held_.push_back(r);
      else if (const auto s = further_.find(r.Common); started_ && s != further_.end())
        for (auto& answer : s->second.Asdus.Answers(r, s->second.Points, counter_causes_))
          outgoing_.push_back(std::move(answer));
      else if (started_)
        for (auto& answer : asdus_.Answers(r, points_, counter_causes_)) outgoing_.push_back(std::move(answer));
    }
    // Every data frame counts, readable request or not. With W = 8 the eighth one draws an
    // acknowledgement at once, unless a data frame sent in between has already carried it.
    if (++unacknowledged_ >= config_.W) Send_S();
    return;
  }
  if ((c1 & 0x03) == 0x01) {
    Take_Acknowledgement(Seq(a[4], a[5]));
    return;
  }
  switch (c1) {
    case 0x07:
      started_ = true;
      // The confirmation is written here, while data frames leave only from Send_Pending_I_Frames
      // later in the loop, so it reaches the master first.
      Send_U(0x08);
      outgoing_.insert(outgoing_.begin(), carried_.begin(), carried_.end());
      carried_.clear();
      // Inserted in front after the carried ones, so the final order is: these, then what the last
      // connection left open, then what is newly queued.
      outgoing_.insert(outgoing_.begin(), on_next_start_.begin(), on_next_start_.end());
      on_next_start_.clear();
      break;
    case 0x13:
      // Waiting ASDUs stay queued and go out after the next start on this connection.
      started_ = false;
      Send_U(0x20);
      break;
    case 0x43:
      if (!ignore_testfr_) Send_U(0x80);
      break;
    default:
      break;
  }
}

void Scripted_Iec104_Station::Send_U(uint8_t function) {
  // The low two bits mark the control format: 0x08 goes out as 0x0B. Values that already contain
  // them, such as 0x13, pass unchanged.
  Write({0x68, 0x04, static_cast<uint8_t>(function | 0x03), 0x00, 0x00, 0x00});
}

void Scripted_Iec104_Station::Send_S() {
  const auto nr = static_cast<uint16_t>(v_r_ << 1);
  Write({0x68, 0x04, 0x01, 0x00, static_cast<uint8_t>(nr), static_cast<uint8_t>(nr >> 8)});
  unacknowledged_ = 0;
}

void Scripted_Iec104_Station::Send_Pending_I_Frames() {
  // The window: at most K frames may be open. With K = 12 a thirteenth waits until the master
  // acknowledges.
  while (started_ && !outgoing_.empty() && conn_fd_ >= 0 &&
         static_cast<uint16_t>((v_s_ + Modulus - master_ack_) % Modulus) < config_.K) {
    const auto now = std::chrono::steady_clock::now();
    if (config_.Pace.count() > 0) {
      // Not yet time for another frame; Run calls again on its next pass.
      if (now - last_i_frame_ < config_.Pace) return;
      last_i_frame_ = now;
    }
    const std::vector<uint8_t>& asdu = outgoing_.front();
    sent_unacknowledged_.push_back(asdu);
    uint16_t ns = v_s_;
    if (wrong_ns_) {
      // Only the number in this frame is wrong: with v_s_ at 3 it says 8, while v_s_ itself moves
      // on to 4 as usual.
      ns = static_cast<uint16_t>((ns + 5) % Modulus);
      wrong_ns_ = false;
    }
    const auto s = static_cast<uint16_t>(ns << 1);
    const auto r = static_cast<uint16_t>(v_r_ << 1);
    // The length covers the four control octets and the ASDU, not the start and length octets.
    std::vector<uint8_t> apdu{0x68, static_cast<uint8_t>(asdu.size() + 4), static_cast<uint8_t>(s),
                              static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(r), static_cast<uint8_t>(r >> 8)};
    apdu.insert(apdu.end(), asdu.begin(), asdu.end());
    // The reference asdu points into the queue, so this has to wait until its last use above.
    outgoing_.pop_front();
    v_s_ = static_cast<uint16_t>((v_s_ + 1) % Modulus);
    // The receive number in this frame acknowledges everything received, so no separate
    // acknowledgement is owed.
    unacknowledged_ = 0;
    Write(apdu);
  }
}

// Callers hold the mutex, also through the pauses between pieces, so no other frame can land in
// the middle of a split one. A piece size of 0 sends the frame whole.
void Scripted_Iec104_Station::Write(const std::vector<uint8_t>& bytes) {
  if (conn_fd_ < 0) return;
  const size_t piece = piece_ == 0 ? bytes.size() : piece_;
  for (size_t done = 0; done < bytes.size();) {
    const size_t n = std::min(piece, bytes.size() - done);
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the process. The rest of the frame is then given up, and the connection is dropped when
    // reading finds it closed.
    const ssize_t w = ::send(conn_fd_, bytes.data() + done, n, MSG_NOSIGNAL);
    if (w <= 0) return;
    done += static_cast<size_t>(w);
    if (piece_ != 0 && done < bytes.size()) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms_));
  }
}

}  // namespace testing_support
