/*
 * Plays a Modbus device for tests on one worker thread, over a serial line or one loopback TCP
 * connection at a time. The serving loop of the chosen carrier gathers bytes in a buffer, cuts
 * whole requests out of it and hands them to Take, which records them and gets the answer from
 * Answer_To; the loop then adds CRC or MBAP and sends. Test calls and the worker share the
 * registers, the spoil settings and the records under one mutex, which is free while the hook runs
 * and during delays. A byte in a pipe ends the worker's waits when Stop is called.
 */
#include "scripted_modbus_slave.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/loopback_listen.h"
#include "support/loopback_tcp.h"
#include "support/pty_pair.h"

namespace testing_support {

namespace {

// High byte first: 01 2C reads as 300. The caller makes sure that `at + 1` lies inside the vector.
uint16_t Be16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

void Append_Be16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v & 0xFF));
}

// The CRC goes low byte first, unlike the other 16-bit fields, and covers what `b` holds at the
// call, so the body must be complete by then.
void Append_Crc(std::vector<uint8_t>& b) {
  const uint16_t crc = Modbus_Rtu_Crc(b);
  b.push_back(static_cast<uint8_t>(crc & 0xFF));
  b.push_back(static_cast<uint8_t>(crc >> 8));
}

// The RTU length of a request whose first bytes are in `b`; 0 while it
// cannot be told yet.
size_t Rtu_Request_Length(const std::vector<uint8_t>& b) {
  if (b.size() < 2) return 0;
  // Function 16 carries its data length in the seventh byte: 7 bytes of head, the data and 2 of
  // CRC. Two registers give b[6] = 4 and a length of 13. Other functions are taken as 8 bytes:
  // unit, function, two 16-bit fields, CRC.
  if (b[1] == 16) return b.size() < 7 ? 0 : size_t{9} + b[6];
  return 8;
}

}  // namespace

uint16_t Modbus_Rtu_Crc(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0xFFFF;
  for (const uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

// The TCP listener opens here and not in Start, so that Port is known before the worker runs.
Scripted_Modbus_Slave::Scripted_Modbus_Slave(Modbus_Carrier carrier, uint8_t unit, int line_fd)
    : carrier_(carrier), unit_(unit), line_fd_(line_fd), units_{unit} {
  if (carrier_ == Modbus_Carrier::Tcp) {
    listener_ = std::make_unique<LoopbackListener>();
    port_ = listener_->Port();
  }
  // On failure both ends become -1, which the destructor takes as nothing to close.
  if (::pipe(stop_pipe_) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
}

// The worker must have ended before the descriptors it polls are closed.
Scripted_Modbus_Slave::~Scripted_Modbus_Slave() {
  Stop();
  for (int fd : stop_pipe_)
    if (fd >= 0) ::close(fd);
  if (relisten_fd_ >= 0) ::close(relisten_fd_);
}

uint16_t Scripted_Modbus_Slave::Port() const { return port_; }

// Only the TCP worker changes `listening_`, in follow_refusal, so it must be running when this is
// called. The lock is let go around each sleep, or the worker could not get in to make the change.
void Scripted_Modbus_Slave::Refuse_Connections(bool refuse) {
  std::unique_lock lock(mutex_);
  refuse_ = refuse;
  while (listening_ == refuse) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
  }
}

void Scripted_Modbus_Slave::Start() { thread_ = std::thread([this] { Run(); }); }

// The byte is never read back, so the pipe stays readable: it cuts short a wait in Sleep and then
// also ends the serving loop's next poll. A second call finds no thread to join and returns.
void Scripted_Modbus_Slave::Stop() {
  if (!thread_.joinable()) return;
  const uint8_t b = 1;
  [[maybe_unused]] const ssize_t n = ::write(stop_pipe_[1], &b, 1);
  thread_.join();
}

void Scripted_Modbus_Slave::Set_Register(uint16_t address, uint16_t value) {
  std::lock_guard lock(mutex_);
  registers_[address] = value;
}

void Scripted_Modbus_Slave::Set_Coil(uint16_t address, bool on) {
  std::lock_guard lock(mutex_);
  coils_[address] = on;
}

void Scripted_Modbus_Slave::Spoil_Next(Modbus_Spoil spoil, std::chrono::milliseconds delay,
                                       std::chrono::milliseconds good_after) {
  std::lock_guard lock(mutex_);
  spoil_ = spoil;
  delay_ = delay;
  good_after_ = good_after;
}

void Scripted_Modbus_Slave::On_Request(std::function<void(const std::vector<uint8_t>&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void Scripted_Modbus_Slave::Add_Unit(uint8_t unit) {
  std::lock_guard lock(mutex_);
  units_.insert(unit);
}

void Scripted_Modbus_Slave::Set_Unit_Silent(uint8_t unit, bool silent) {
  std::lock_guard lock(mutex_);
  if (silent)
    silent_units_.insert(unit);
  else
    silent_units_.erase(unit);
}

void Scripted_Modbus_Slave::Set_Silent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

void Scripted_Modbus_Slave::Ignore_Writes(bool ignore) {
  std::lock_guard lock(mutex_);
  ignore_writes_ = ignore;
}

std::vector<std::vector<uint8_t>> Scripted_Modbus_Slave::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::vector<uint8_t>> Scripted_Modbus_Slave::Wire_Requests() const {
  std::lock_guard lock(mutex_);
  return wire_;
}

size_t Scripted_Modbus_Slave::Answers() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

bool Scripted_Modbus_Slave::Serves(uint8_t unit) const {
  std::lock_guard lock(mutex_);
  return units_.count(unit) != 0;
}

// Waits on the stop pipe so that Stop can interrupt a long delay. True means the whole time has
// passed, false that the worker should end.
bool Scripted_Modbus_Slave::Sleep(std::chrono::milliseconds d) {
  pollfd p{stop_pipe_[0], POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(d.count())) == 0;
}

void Scripted_Modbus_Slave::Write_Bytes(int fd, const std::vector<uint8_t>& bytes) {
  if (carrier_ == Modbus_Carrier::Rtu) {
    Write_All(fd, bytes.data(), bytes.size());
  } else {
    size_t done = 0;
    while (done < bytes.size()) {
      // MSG_NOSIGNAL keeps a client that has closed its end from killing the test process with
      // SIGPIPE; the rest of the answer is then dropped.
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
}

void Scripted_Modbus_Slave::Run() {
  if (carrier_ == Modbus_Carrier::Rtu)
    Serve_Rtu();
  else
    Serve_Tcp();
}

// Needs at least the six bytes of unit, function and two 16-bit fields, which both serving loops
// ensure. The sound answer is built first and then altered by the spoils that concern its content.
std::vector<uint8_t> Scripted_Modbus_Slave::Answer_To(const std::vector<uint8_t>& q) {
  std::lock_guard lock(mutex_);
  const uint8_t fn = q[1];
  // A unit it does not serve gets the answer of its own (a foreign one).
  const uint8_t unit = units_.count(q[0]) != 0 ? q[0] : unit_;
  std::vector<uint8_t> a{unit, fn};
  const uint16_t address = Be16(q, 2);
  const uint16_t count = Be16(q, 4);
  switch (fn) {
    case 1: {
      // Rounds up to whole bytes: 10 coils need (10 + 7) / 8 = 2.
      const size_t bytes = (count + 7u) / 8u;
      a.push_back(static_cast<uint8_t>(bytes));
      for (size_t i = 0; i < bytes; ++i) {
        uint8_t v = 0;
        for (unsigned bit = 0; bit < 8 && i * 8 + bit < count; ++bit) {
          const auto it = coils_.find(static_cast<uint16_t>(address + i * 8 + bit));
          // The first coil is the lowest bit: of 10 coils the last is bit 1 of the second byte,
          // and the bits after it stay 0.
          if (it != coils_.end() && it->second) v = static_cast<uint8_t>(v | (1u << bit));
        }
        a.push_back(v);
      }
      break;
    }
    case 3:
    case 4:
      a.push_back(static_cast<uint8_t>(2 * count));
      for (uint16_t i = 0; i < count; ++i) {
        const auto it = registers_.find(static_cast<uint16_t>(address + i));
        Append_Be16(a, it == registers_.end() ? 0 : it->second);
      }
      break;
    case 5:
      // In a single write the second field is the value and no count: 0xFF00 switches on, anything
      // else off. The answer repeats the request.
      coils_[address] = count == 0xFF00;
      a.assign(q.begin(), q.begin() + 6);
      break;
    case 6:
      registers_[address] = count;
      a.assign(q.begin(), q.begin() + 6);
      break;
    case 16:
      // The size check stops at the data that came: a count of 5 with 4 data bytes (q of 11 bytes)
      // stores two registers. The answer repeats only address and count.
      for (uint16_t i = 0; i < count && 7u + 2u * i + 1 < q.size(); ++i)
        registers_[static_cast<uint16_t>(address + i)] = Be16(q, 7 + 2u * i);
      a.assign(q.begin(), q.begin() + 6);
      break;
    default: a = {unit, static_cast<uint8_t>(fn | 0x80), 1}; break;
  }
  // These spoils come before the CRC is appended, so the frame still checks; the serving loops
  // apply the others.
  switch (spoil_) {
    case Modbus_Spoil::Foreign_Address: a[0] = static_cast<uint8_t>(unit + 1); break;
    // a[2] is the byte count only in answers to reads; in the echo of a write it is the high byte
    // of the address.
    case Modbus_Spoil::Short_Byte_Count: a[2] = static_cast<uint8_t>(a[2] - 2); break;
    case Modbus_Spoil::Byte_Count_255: a[2] = 255; break;
    case Modbus_Spoil::Exception: a = {unit, static_cast<uint8_t>(fn | 0x80), 2}; break;
    default: break;
  }
  return a;
}

Scripted_Modbus_Slave::Reply Scripted_Modbus_Slave::Take(const std::vector<uint8_t>& body,
                                                         const std::vector<uint8_t>& frame) {
  std::function<void(const std::vector<uint8_t>&)> hook;
  Reply reply;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(body);
    wire_.push_back(frame);
    hook = hook_;
    // Nothing is done and nothing goes back; the spoil set for the next
    // answer waits for an answer that goes out.
    const bool write = body[1] == 5 || body[1] == 6 || body[1] == 16;
    if (silent_ || silent_units_.count(body[0]) != 0 || (ignore_writes_ && write)) {
      reply.Spoil = Modbus_Spoil::Silent;
      return reply;
    }
  }
  // Called without the lock, so the hook may use the setters itself. Registers or a spoil it sets
  // already count for this answer, which is built afterwards.
  if (hook) hook(body);
  reply.Answer = Answer_To(body);
  std::lock_guard lock(mutex_);
  reply.Spoil = spoil_;
  reply.Delay = delay_;
  reply.Good_After = good_after_;
  // A spoil and its delays serve one answer only.
  spoil_ = Modbus_Spoil::None;
  delay_ = good_after_ = std::chrono::milliseconds(0);
  return reply;
}

void Scripted_Modbus_Slave::Serve_Rtu() {
  std::vector<uint8_t> in;
  for (;;) {
    pollfd p[2] = {{line_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(p, 2, 1000) < 0 || (p[1].revents & POLLIN)) return;
    if (!(p[0].revents & POLLIN)) continue;
    uint8_t buf[512];
    const ssize_t n = ::read(line_fd_, buf, sizeof buf);
    if (n <= 0) continue;
    in.insert(in.end(), buf, buf + n);
    // One read may bring several requests or part of one; an incomplete rest stays in `in` for the
    // next read.
    for (;;) {
      const size_t length = Rtu_Request_Length(in);
      if (length == 0 || in.size() < length) break;
      std::vector<uint8_t> frame(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(length));
      const std::vector<uint8_t> body(frame.begin(), frame.end() - 2);
      const uint16_t crc = static_cast<uint16_t>(frame[length - 2] | frame[length - 1] << 8);
      if (Modbus_Rtu_Crc(body) != crc) {
        // Not a frame start (a radio trailer, noise): look one byte on.
        in.erase(in.begin());
        continue;
      }
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(length));
      // On a shared line, requests to other units are not this slave's: they are dropped without a
      // record. The TCP loop has no such check, and Answer_To replies there under the slave's own
      // unit.
      if (!Serves(body[0])) continue;
      Reply reply = Take(body, frame);
      if (reply.Spoil == Modbus_Spoil::Silent) continue;
      if (reply.Delay.count() > 0 && !Sleep(reply.Delay)) return;
      std::vector<uint8_t>& a = reply.Answer;
      Append_Crc(a);
      // Flipped after the CRC is in place, so only the check is wrong and the content stays sound.
      if (reply.Spoil == Modbus_Spoil::Bad_Crc) a.back() ^= 0x01;
      Write_Bytes(line_fd_, a);
      std::lock_guard lock(mutex_);
      ++answers_;
    }
  }
}

void Scripted_Modbus_Slave::Serve_Tcp() {
  int client = -1;
  std::vector<uint8_t> in;
  // The listener, closed while connections are refused and opened again on
  // the same port after.
  auto listen_fd = [this] { return listener_ ? listener_->Fd() : relisten_fd_; };
  // Runs on the worker, which alone uses these descriptors while it serves. If the port cannot be
  // opened again, `listening_` stays false and the next pass tries once more.
  auto follow_refusal = [&] {
    std::lock_guard lock(mutex_);
    if (refuse_ && listening_) {
      if (client >= 0) ::close(client);
      client = -1;
      listener_.reset();
      if (relisten_fd_ >= 0) ::close(relisten_fd_);
      relisten_fd_ = -1;
      listening_ = false;
    } else if (!refuse_ && !listening_) {
      relisten_fd_ = Listen_On_Loopback(port_);
      listening_ = relisten_fd_ >= 0;
    }
  };
  for (;;) {
    follow_refusal();
    const int waited = client >= 0 ? client : listen_fd();
    pollfd p[2] = {{waited, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    // The short timeout lets a change of refusal be noticed within about 20 ms on an idle
    // connection.
    if (::poll(p, 2, 20) < 0 || (p[1].revents & POLLIN)) break;
    // While connections are refused there is no descriptor to wait on; poll skips the negative one
    // and serves as a pause.
    if (waited < 0 || !(p[0].revents & (POLLIN | POLLHUP))) continue;
    if (client < 0) {
      client = ::accept(waited, nullptr, nullptr);
      // Bytes left over from the previous connection must not be taken for the start of a request.
      in.clear();
      continue;
    }
    uint8_t buf[512];
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(client);
      client = -1;
      continue;
    }
    in.insert(in.end(), buf, buf + n);
    // The length field counts from the unit id on, after six bytes of header: a read request has 6
    // there and 12 bytes in all.
    while (in.size() >= 7 && in.size() >= size_t{6} + Be16(in, 4)) {
      const size_t length = size_t{6} + Be16(in, 4);
      const std::vector<uint8_t> frame(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(length));
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(length));
      const uint16_t transaction = Be16(frame, 0);
      const std::vector<uint8_t> body(frame.begin() + 6, frame.end());
      if (body.size() < 6) continue;
      const Reply reply = Take(body, frame);
      const Modbus_Spoil spoil = reply.Spoil;
      const std::vector<uint8_t>& a = reply.Answer;
      if (spoil == Modbus_Spoil::Silent) continue;
      // This leaves only the inner loop; the stop byte is still in the pipe and ends the outer one
      // at its next poll.
      if (reply.Delay.count() > 0 && !Sleep(reply.Delay)) break;
      auto mbap = [&](uint16_t id, uint16_t length_field) {
        std::vector<uint8_t> out;
        Append_Be16(out, id);
        Append_Be16(out, 0);
        Append_Be16(out, length_field);
        out.insert(out.end(), a.begin(), a.end());
        return out;
      };
      const int stale = spoil == Modbus_Spoil::Stale_Once ? 1 : spoil == Modbus_Spoil::Stale_Twice ? 2 : 0;
      // The cast wraps the id: 5 becomes 4, and 0 becomes 65535.
      for (int i = 0; i < stale; ++i) Write_Bytes(client, mbap(static_cast<uint16_t>(transaction - 1), static_cast<uint16_t>(a.size())));
      if (stale > 0 && reply.Good_After.count() > 0 && !Sleep(reply.Good_After)) break;
      Write_Bytes(client, mbap(transaction, spoil == Modbus_Spoil::Mbap_Length_255 ? 255 : static_cast<uint16_t>(a.size())));
      std::lock_guard lock(mutex_);
      // Stale answers are not counted: each answered request adds one.
      ++answers_;
    }
  }
  if (client >= 0) ::close(client);
}

}  // namespace testing_support
