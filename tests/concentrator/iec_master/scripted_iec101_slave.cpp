/*
 * A reader thread collects bytes from the line, cuts them into FT 1.2 frames and hands each to
 * Handle, which drops frames for other addresses or with a bad checksum. Answer then records the
 * request, queues the ASDUs it calls for in class1_ and sends the link reply. Queued ASDUs leave
 * one at a time: on an unbalanced line when the master polls for class 1 data, on a balanced one
 * through Send_Next_Primary once the station's own link is up. The public setters run on the
 * test's thread, so they share mutex_ with the reader; the private helpers below Handle expect it
 * held.
 */
#include "scripted_iec101_slave.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <span>

#include "ft12_line.h"

namespace testing_support {

Scripted_Iec101_Slave::Scripted_Iec101_Slave(int fd, Slave_Config config)
    : fd_(fd), config_(config), asdus_(config) {}

Scripted_Iec101_Slave::~Scripted_Iec101_Slave() { Stop(); }

void Scripted_Iec101_Slave::Start() {
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token st) { Run(st); });
}

// Must be called without mutex_ held, since the thread may need it to finish. The stop request is
// seen only between reads, so the join lasts until Read_Line returns.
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
      // Each point with this address gets its own ASDU; an unknown address queues nothing.
      class1_.push_back(asdus_.Points_Asdu(p.Type, 3, {p}));
    }
  // A balanced station sends on its own once its link is up.
  Send_Next_Primary();
}

void Scripted_Iec101_Slave::Queue_Asdu(std::vector<uint8_t> asdu) {
  std::lock_guard lock(mutex_);
  class1_.push_back(std::move(asdu));
  Send_Next_Primary();
}

void Scripted_Iec101_Slave::Restart(const std::map<uint32_t, double>& changed, uint8_t coi) {
  std::lock_guard lock(mutex_);
  for (Slave_Point& p : points_)
    if (const auto c = changed.find(p.Ioa); c != changed.end()) p.Value = c->second;
  class1_.push_back(asdus_.End_Of_Initialisation(coi));
  Send_Next_Primary();
}

void Scripted_Iec101_Slave::Set_Silent(bool silent) {
  std::lock_guard lock(mutex_);
  Set_Silent_Locked(silent);
}

// Separate from Set_Silent because Handle already holds the mutex, which is not recursive.
void Scripted_Iec101_Slave::Set_Silent_Locked(bool silent) {
  silent_ = silent;
  // Dropping the own link keeps a silent balanced station from sending queued data, and makes it
  // ask for the link status again at the first request it answers afterwards. class1_ is kept.
  if (silent) own_link_ = 0, awaiting_ack_ = false;
}

void Scripted_Iec101_Slave::Go_Silent_After(int frames) {
  std::lock_guard lock(mutex_);
  silent_after_ = frames;
}

void Scripted_Iec101_Slave::Withhold_Command_Terminations(bool withhold) {
  std::lock_guard lock(mutex_);
  withhold_terminations_ = withhold;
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

void Scripted_Iec101_Slave::Set_Parameter_Echo(Parameter_Echo echo) {
  std::lock_guard lock(mutex_);
  parameter_echo_ = echo;
}

void Scripted_Iec101_Slave::Set_Parameter_Words(const std::vector<uint16_t>& words) {
  std::lock_guard lock(mutex_);
  parameters_.clear();
  for (size_t k = 0; k < words.size(); ++k) parameters_[static_cast<uint32_t>(k)] = words[k];
}

void Scripted_Iec101_Slave::Put_Parameter_Words(uint32_t first, const std::vector<uint16_t>& words) {
  std::lock_guard lock(mutex_);
  for (size_t k = 0; k < words.size(); ++k) parameters_[first + static_cast<uint32_t>(k)] = words[k];
}

void Scripted_Iec101_Slave::Erase_Parameter_Word(uint32_t ioa) {
  std::lock_guard lock(mutex_);
  parameters_.erase(ioa);
}

std::map<uint32_t, uint16_t> Scripted_Iec101_Slave::Parameter_Words() const {
  std::lock_guard lock(mutex_);
  return parameters_;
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
      // rx_ outlives the read, so a frame split over two reads is completed by the next one.
      rx_.insert(rx_.end(), buf.begin(), buf.begin() + static_cast<long>(n));
      while (auto frame = Next_Ft12_Frame(rx_)) {
        Handle(*frame);
        frames.push_back(std::move(*frame));
      }
      // Neighbours are served from copies after the lock is released, so that this thread does not
      // hold two stations' mutexes here.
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
    // This octet carries no address, so every station sharing the line takes it. Control 0 reads
    // as a secondary frame with function 0, the positive acknowledgement.
    r.Control = 0x00;  // a single-character acknowledgement
  } else if (f[0] == 0x10) {
    if (f[2] != config_.Link_Addr || Ft12_Sum(f, 1, 3) != f[3]) return;
    r.Control = f[1];
  } else {
    // Six octets precede the ASDU and two follow it: a 15-octet frame holds a 7-octet ASDU.
    if (f.size() < 9 || f[5] != config_.Link_Addr || Ft12_Sum(f, 4, f.size() - 2) != f[f.size() - 2]) return;
    r.Control = f[4];
    asdus_.Read_Request(std::span<const uint8_t>(f).subspan(6, f.size() - 8), r);
  }
  if (on_frame_) on_frame_(r);
  // Decided before the answer but applied after it, so the last counted frame is still answered.
  // With 2 set, the first frame leaves 1 and the second reaches 0.
  const bool last = silent_after_ > 0 && --silent_after_ == 0;
  Answer(r);
  if (last) Set_Silent_Locked(true);
}

void Scripted_Iec101_Slave::Answer(const Slave_Request& r) {
  const bool primary = (r.Control & 0x40) != 0;
  if (!primary) {
    // The master's answer to one of this station's own frames.
    replies_.push_back(r.Control);
    // Silence is checked after recording, here and for requests, so a test still sees what the
    // master sent.
    if (silent_) return;
    const uint8_t fn = r.Control & 0x0F;
    if (own_link_ == 1 && fn == 11) {
      // The own link climbs one step per reply: status (function 11) brings the reset, and its
      // acknowledgement brings the link up and releases queued data.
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
  if (r.Variable && !Queue_Own_Answers(r))
    for (auto& a : asdus_.Answers(r, points_, counter_causes_)) {
      // Type, variable structure, cause of transmission (one octet on 101).
      const bool command_end = a.size() > 2 && (a[0] == 45 || a[0] == 46 || a[0] == 48) && (a[2] & 0x3F) == 10;
      // The mask strips the test and negative bits, so a negative termination, 0x4A, also counts
      // as cause 10.
      if (withhold_terminations_ && command_end) continue;
      class1_.push_back(std::move(a));
    }
  // Taken after the answers are queued, so the reply to an interrogation already announces its
  // data.
  const uint8_t acd = (!config_.Balanced && Class1_Waiting()) ? 0x20 : 0;
  switch (fn) {
    case 9: Send_Fixed(static_cast<uint8_t>(0x0B | acd)); break;
    case 0: case 2: case 3: Send_Fixed(acd); break;
    case 10:
      if (Class1_Waiting()) {
        // Copied before the pop, and the access demand bit is worked out after it: two queued
        // ASDUs go out with 0x28, then 0x08, and a third poll gets 0x09.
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

bool Scripted_Iec101_Slave::Queue_Own_Answers(const Slave_Request& r) {
  auto with_address = [&](uint8_t type, uint8_t vsq, uint8_t cause, std::span<const uint8_t> info) {
    std::vector<uint8_t> a = asdus_.Header(type, vsq, cause);
    asdus_.Put_Ioa(a, r.Ioa);
    a.insert(a.end(), info.begin(), info.end());
    return a;
  };
  if (r.Type == 110 || r.Type == 128) {
    // Words of a sequence: one address, then word low, word high, 0x60
    // each; otherwise every word has its own address.
    const bool sq = (r.Vsq & 0x80) != 0;
    // With 0x83 and address 100, three words go to 100, 101 and 102.
    const size_t count = r.Vsq & 0x7F;
    std::vector<uint8_t> info = r.Info;
    uint32_t ioa = r.Ioa;
    size_t at = 0;
    for (size_t k = 0; k < count; ++k) {
      if (k > 0 && !sq) {
        if (at + config_.Ioa_Len > info.size()) break;
        ioa = 0;
        for (size_t i = 0; i < config_.Ioa_Len; ++i) ioa |= uint32_t{info[at + i]} << (8 * i);
        at += config_.Ioa_Len;
      } else if (k > 0) {
        ++ioa;
      }
      // A truncated request ends here; words already stored stay, and the echo still follows.
      if (at + 3 > info.size()) break;
      parameters_[ioa] = static_cast<uint16_t>(info[at] | (info[at + 1] << 8));
      // Flipped after storing, so only the echo differs from what was written.
      if (k == 0 && parameter_echo_ == Parameter_Echo::One_Word_Changed) info[at] ^= 0x01;
      at += 3;
    }
    if (parameter_echo_ != Parameter_Echo::None) class1_.push_back(with_address(r.Type, r.Vsq, 7, info));
    return true;
  }
  // All three qualifiers return the whole store; the qualifier becomes the cause of the data. An
  // empty store gives just confirmation and termination.
  if (r.Type == 100 && r.Cause == 6 && !r.Info.empty() && r.Info[0] >= 34 && r.Info[0] <= 36) {
    const uint8_t qoi = r.Info[0];
    class1_.push_back(with_address(100, 1, 7, r.Info));
    // Each word with its own address, as many as fit an ASDU.
    constexpr size_t Words_Per_Asdu = 40;
    std::vector<uint8_t> a;
    size_t in_asdu = 0;
    auto close = [&] {
      if (in_asdu == 0) return;
      // The count is known only now, so it replaces the 0 given to Header. 90 words make ASDUs of
      // 40, 40 and 10.
      a[1] = static_cast<uint8_t>(in_asdu);
      class1_.push_back(std::move(a));
      in_asdu = 0;
    };
    for (const auto& [ioa, word] : parameters_) {
      if (in_asdu == 0) a = asdus_.Header(110, 0, qoi);
      asdus_.Put_Ioa(a, ioa);
      a.insert(a.end(), {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), 0x60});
      if (++in_asdu == Words_Per_Asdu) close();
    }
    close();
    class1_.push_back(with_address(100, 1, 10, r.Info));
    return true;
  }
  return false;
}

void Scripted_Iec101_Slave::Send_Next_Primary() {
  // One frame is outstanding at a time; the acknowledgement calls here again for the next.
  if (!config_.Balanced || own_link_ != 3 || awaiting_ack_ || class1_.empty()) return;
  const std::vector<uint8_t> asdu = class1_.front();
  class1_.pop_front();
  own_fcb_ ^= 1;
  awaiting_ack_ = true;
  // The frame count bit alternates from a start of 0, giving control 0x73, then 0x53.
  Send_Variable(static_cast<uint8_t>(0x40 | 0x10 | (own_fcb_ ? 0x20 : 0) | 3), asdu);
}

void Scripted_Iec101_Slave::Send_Fixed(uint8_t control) { Send_Raw(Ft12_Fixed(control, config_.Link_Addr)); }

void Scripted_Iec101_Slave::Send_Variable(uint8_t control, const std::vector<uint8_t>& asdu) {
  Send_Raw(Ft12_Variable(control, config_.Link_Addr, asdu));
}

void Scripted_Iec101_Slave::Send_Raw(std::vector<uint8_t> bytes) {
  if (spoil_ > 0 && bytes.size() >= 3) {
    --spoil_;
    // The checksum is the last octet but one: 0x0A becomes 0x50. Bytes from Send_Now pass here too
    // and use up the count.
    bytes[bytes.size() - 2] ^= 0x5A;
  }
  Write_Line(fd_, bytes);
}

}  // namespace testing_support
