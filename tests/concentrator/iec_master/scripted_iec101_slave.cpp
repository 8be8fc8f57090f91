#include "scripted_iec101_slave.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <span>

namespace testing_support {

namespace {

uint8_t Sum(const std::vector<uint8_t>& b, size_t from, size_t to) {
  uint8_t s = 0;
  for (size_t i = from; i < to; ++i) s = static_cast<uint8_t>(s + b[i]);
  return s;
}

bool Has_Cp24(uint8_t t) { return t >= 2 && t <= 16 && t % 2 == 0; }
bool Has_Cp56(uint8_t t) { return t >= 30 && t <= 37; }
// The untimed type of a family: 1, 3, 5, 7, 9, 11, 13, 15.
uint8_t Base_Type(uint8_t t) {
  if (Has_Cp56(t)) return static_cast<uint8_t>((t - 30) * 2 + 1);
  if (Has_Cp24(t)) return static_cast<uint8_t>(t - 1);
  return t;
}

void Put_Le(std::vector<uint8_t>& out, uint32_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Put_Element(std::vector<uint8_t>& out, const Slave_Point& p) {
  const uint8_t q = p.Quality;
  switch (Base_Type(p.Type)) {
    case 1: out.push_back(static_cast<uint8_t>((p.Value != 0 ? 1 : 0) | (q & 0xF0))); break;
    case 3: out.push_back(static_cast<uint8_t>((static_cast<int>(p.Value) & 3) | (q & 0xF0))); break;
    case 5: out.push_back(static_cast<uint8_t>(static_cast<int>(p.Value) & 0x7F)); out.push_back(q); break;
    case 7: {
      const auto v = static_cast<uint32_t>(p.Value);
      for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
      out.push_back(q);
      break;
    }
    case 9: {
      const double x = std::clamp(std::lround(p.Value * 32768.0), -32768L, 32767L);
      Put_Le(out, static_cast<uint16_t>(static_cast<int16_t>(x)), 2);
      out.push_back(q);
      break;
    }
    case 11: Put_Le(out, static_cast<uint16_t>(static_cast<int16_t>(p.Value)), 2); out.push_back(q); break;
    case 13: {
      const auto f = static_cast<float>(p.Value);
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      Put_Le(out, bits, 4);
      out.push_back(q);
      break;
    }
    case 15: Put_Le(out, static_cast<uint32_t>(static_cast<int32_t>(p.Value)), 4); out.push_back(q); break;
    default: break;
  }
  if (Has_Cp24(p.Type)) out.insert(out.end(), p.Time.begin(), p.Time.begin() + 3);
  if (Has_Cp56(p.Type)) out.insert(out.end(), p.Time.begin(), p.Time.end());
}

// Waits a little for bytes on the line; the count read, 0 when none came.
size_t Read_Line(int fd, std::span<uint8_t> into) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10) <= 0) return 0;
  const ssize_t n = ::read(fd, into.data(), into.size());
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// Takes the next whole frame off the front of `rx`, dropping bytes that
// start none; nothing while the frame at the front is still incomplete.
std::optional<std::vector<uint8_t>> Next_Frame(std::vector<uint8_t>& rx) {
  while (!rx.empty()) {
    size_t need = 0;
    if (rx[0] == 0xE5) {
      need = 1;
    } else if (rx[0] == 0x10) {
      need = 5;
    } else if (rx[0] == 0x68) {
      if (rx.size() < 2) return std::nullopt;
      need = size_t{rx[1]} + 6;
    } else {
      rx.erase(rx.begin());  // no frame starts here
      continue;
    }
    if (rx.size() < need) return std::nullopt;
    std::vector<uint8_t> frame(rx.begin(), rx.begin() + static_cast<long>(need));
    rx.erase(rx.begin(), rx.begin() + static_cast<long>(need));
    return frame;
  }
  return std::nullopt;
}

}  // namespace

Scripted_Iec101_Slave::Scripted_Iec101_Slave(int fd, Slave_Config config) : fd_(fd), config_(config) {}

Scripted_Iec101_Slave::~Scripted_Iec101_Slave() { Stop(); }

void Scripted_Iec101_Slave::Start() {
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token st) { Run(st); });
}

void Scripted_Iec101_Slave::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void Scripted_Iec101_Slave::Set_Points(std::vector<Slave_Point> points) {
  std::lock_guard lock(mutex_);
  points_ = std::move(points);
}

void Scripted_Iec101_Slave::Set_Counter_Cause(uint32_t ioa, uint8_t cause) {
  std::lock_guard lock(mutex_);
  counter_causes_[ioa] = cause;
}

void Scripted_Iec101_Slave::Change_Point(uint32_t ioa, double value, uint8_t quality) {
  std::lock_guard lock(mutex_);
  for (Slave_Point& p : points_)
    if (p.Ioa == ioa) {
      p.Value = value;
      p.Quality = quality;
      class1_.push_back(Points_Asdu(p.Type, 3, {p}));
    }
}

void Scripted_Iec101_Slave::Queue_Asdu(std::vector<uint8_t> asdu) {
  std::lock_guard lock(mutex_);
  class1_.push_back(std::move(asdu));
}

void Scripted_Iec101_Slave::Set_Silent(bool silent) {
  std::lock_guard lock(mutex_);
  Set_Silent_Locked(silent);
}

void Scripted_Iec101_Slave::Set_Silent_Locked(bool silent) {
  silent_ = silent;
  if (silent) own_link_ = 0, awaiting_ack_ = false;
}

void Scripted_Iec101_Slave::Go_Silent_After(int frames) {
  std::lock_guard lock(mutex_);
  silent_after_ = frames;
}

void Scripted_Iec101_Slave::Send_Now(std::vector<uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  Send_Raw(std::move(bytes));
}

void Scripted_Iec101_Slave::On_Frame(std::function<void(const Slave_Request&)> hook) {
  std::lock_guard lock(mutex_);
  on_frame_ = std::move(hook);
}

void Scripted_Iec101_Slave::Spoil_Checksums(int n) {
  std::lock_guard lock(mutex_);
  spoil_ = n;
}

std::vector<Slave_Request> Scripted_Iec101_Slave::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t Scripted_Iec101_Slave::Request_Count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::vector<uint8_t> Scripted_Iec101_Slave::Replies_To_Own_Frames() const {
  std::lock_guard lock(mutex_);
  return replies_;
}

std::vector<uint8_t> Scripted_Iec101_Slave::Written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

void Scripted_Iec101_Slave::Share_Line_With(Scripted_Iec101_Slave& other) {
  std::lock_guard lock(mutex_);
  neighbours_.push_back(&other);
}

void Scripted_Iec101_Slave::Run(std::stop_token stop) {
  std::array<uint8_t, 512> buf;
  while (!stop.stop_requested()) {
    const size_t n = Read_Line(fd_, buf);
    if (n == 0) continue;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<Scripted_Iec101_Slave*> neighbours;
    {
      std::lock_guard lock(mutex_);
      written_.insert(written_.end(), buf.begin(), buf.begin() + static_cast<long>(n));
      rx_.insert(rx_.end(), buf.begin(), buf.begin() + static_cast<long>(n));
      while (auto frame = Next_Frame(rx_)) {
        Handle(*frame);
        frames.push_back(std::move(*frame));
      }
      neighbours = neighbours_;
    }
    // Each station answers only what is addressed to it.
    for (Scripted_Iec101_Slave* other : neighbours)
      for (const auto& frame : frames) other->Take_Frame(frame);
  }
}

void Scripted_Iec101_Slave::Take_Frame(const std::vector<uint8_t>& frame) {
  std::lock_guard lock(mutex_);
  Handle(frame);
}

void Scripted_Iec101_Slave::Handle(const std::vector<uint8_t>& f) {
  Slave_Request r;
  if (f[0] == 0xE5) {
    r.Control = 0x00;  // a single-character acknowledgement
  } else if (f[0] == 0x10) {
    if (f[2] != config_.Link_Addr || Sum(f, 1, 3) != f[3]) return;
    r.Control = f[1];
  } else {
    if (f.size() < 9 || f[5] != config_.Link_Addr || Sum(f, 4, f.size() - 2) != f[f.size() - 2]) return;
    r.Control = f[4];
    r.Variable = true;
    size_t at = 6;
    r.Type = f[at++];
    at++;  // qualifier
    r.Cause = static_cast<uint8_t>(f[at++] & 0x7F);
    at += config_.Common_Len;
    for (size_t i = 0; i < config_.Ioa_Len && at < f.size() - 2; ++i) r.Ioa |= uint32_t{f[at++]} << (8 * i);
    r.Info.assign(f.begin() + static_cast<long>(at), f.end() - 2);
  }
  if (on_frame_) on_frame_(r);
  const bool last = silent_after_ > 0 && --silent_after_ == 0;
  Answer(r);
  if (last) Set_Silent_Locked(true);
}

void Scripted_Iec101_Slave::Answer(const Slave_Request& r) {
  const bool primary = (r.Control & 0x40) != 0;
  if (!primary) {
    // The master's answer to one of this station's own frames.
    replies_.push_back(r.Control);
    if (silent_) return;
    const uint8_t fn = r.Control & 0x0F;
    if (own_link_ == 1 && fn == 11) {
      own_link_ = 2;
      Send_Fixed(0x40);  // reset of remote link
    } else if (own_link_ == 2 && fn == 0) {
      own_link_ = 3;
      Send_Next_Primary();
    } else if (fn == 0) {
      awaiting_ack_ = false;
      Send_Next_Primary();
    }
    return;
  }
  requests_.push_back(r);
  if (silent_) return;
  const uint8_t fn = r.Control & 0x0F;
  if (r.Variable) Handle_Asdu(r);
  const uint8_t acd = (!config_.Balanced && Class1_Waiting()) ? 0x20 : 0;
  switch (fn) {
    case 9: Send_Fixed(static_cast<uint8_t>(0x0B | acd)); break;
    case 0: case 2: case 3: Send_Fixed(acd); break;
    case 10:
      if (Class1_Waiting()) {
        const std::vector<uint8_t> asdu = class1_.front();
        class1_.pop_front();
        Send_Variable(static_cast<uint8_t>(0x08 | (Class1_Waiting() ? 0x20 : 0)), asdu);
      } else {
        Send_Fixed(0x09);
      }
      break;
    case 11: Send_Fixed(static_cast<uint8_t>(0x09 | acd)); break;
    default: break;
  }
  if (config_.Balanced) {
    if (own_link_ == 0) {
      own_link_ = 1;
      Send_Fixed(0x49);  // request status of link
    } else if (own_link_ == 3 && !awaiting_ack_) {
      Send_Next_Primary();
    }
  }
}

void Scripted_Iec101_Slave::Send_Next_Primary() {
  if (!config_.Balanced || own_link_ != 3 || awaiting_ack_ || class1_.empty()) return;
  const std::vector<uint8_t> asdu = class1_.front();
  class1_.pop_front();
  own_fcb_ ^= 1;
  awaiting_ack_ = true;
  Send_Variable(static_cast<uint8_t>(0x40 | 0x10 | (own_fcb_ ? 0x20 : 0) | 3), asdu);
}

void Scripted_Iec101_Slave::Handle_Asdu(const Slave_Request& r) {
  if (r.Cause != 6) return;
  auto echo = [&](uint8_t cause) {
    std::vector<uint8_t> a = Header(r.Type, 1, cause);
    Put_Ioa(a, r.Ioa);
    a.insert(a.end(), r.Info.begin(), r.Info.end());
    class1_.push_back(a);
  };
  switch (r.Type) {
    case 100: {
      echo(7);
      std::map<uint8_t, std::vector<Slave_Point>> by_type;
      for (const Slave_Point& p : points_) by_type[p.Type].push_back(p);
      for (auto& [type, group] : by_type) class1_.push_back(Points_Asdu(type, 20, group));
      echo(10);
      break;
    }
    case 101: {
      echo(7);
      std::map<std::pair<uint8_t, uint8_t>, std::vector<Slave_Point>> by_type_and_cause;
      for (const Slave_Point& p : points_) {
        if (Base_Type(p.Type) != 15) continue;
        const auto cause = counter_causes_.find(p.Ioa);
        by_type_and_cause[{p.Type, cause == counter_causes_.end() ? uint8_t{37} : cause->second}].push_back(p);
      }
      for (auto& [key, group] : by_type_and_cause) class1_.push_back(Points_Asdu(key.first, key.second, group));
      echo(10);
      break;
    }
    case 103:
    case 105:
      echo(7);
      break;
    case 45:
    case 46:
    case 48: {
      echo(7);
      const uint8_t octet = r.Type == 48 ? (r.Info.size() > 2 ? r.Info[2] : 0) : (r.Info.empty() ? 0 : r.Info[0]);
      if ((octet & 0x80) == 0) echo(10);  // executed: the termination follows
      break;
    }
    default:
      break;
  }
}

std::vector<uint8_t> Scripted_Iec101_Slave::Header(uint8_t type, uint8_t vsq, uint8_t cause) const {
  std::vector<uint8_t> a{type, vsq, cause};
  Put_Le(a, config_.Common_Addr, config_.Common_Len);
  return a;
}

void Scripted_Iec101_Slave::Put_Ioa(std::vector<uint8_t>& out, uint32_t ioa) const { Put_Le(out, ioa, config_.Ioa_Len); }

std::vector<uint8_t> Scripted_Iec101_Slave::Points_Asdu(uint8_t type, uint8_t cause,
                                                        const std::vector<Slave_Point>& points) const {
  std::vector<uint8_t> a = Header(type, static_cast<uint8_t>(points.size() & 0x7F), cause);
  for (const Slave_Point& p : points) {
    Put_Ioa(a, p.Ioa);
    Put_Element(a, p);
  }
  return a;
}

void Scripted_Iec101_Slave::Send_Fixed(uint8_t control) {
  Send_Raw({0x10, control, config_.Link_Addr, static_cast<uint8_t>(control + config_.Link_Addr), 0x16});
}

void Scripted_Iec101_Slave::Send_Variable(uint8_t control, const std::vector<uint8_t>& asdu) {
  std::vector<uint8_t> f{0x68, 0, 0, 0x68, control, config_.Link_Addr};
  f.insert(f.end(), asdu.begin(), asdu.end());
  f[1] = f[2] = static_cast<uint8_t>(f.size() - 4);
  f.push_back(Sum(f, 4, f.size()));
  f.push_back(0x16);
  Send_Raw(std::move(f));
}

void Scripted_Iec101_Slave::Send_Raw(std::vector<uint8_t> bytes) {
  if (spoil_ > 0 && bytes.size() >= 3) {
    --spoil_;
    bytes[bytes.size() - 2] ^= 0x5A;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 50);
    }
  }
}

}  // namespace testing_support
