/*
 * Plays Courier relays from one background thread that owns all reading and answering on the
 * descriptor. Octets read are gathered in a buffer, cut into checked frames, recorded, shown to
 * the hook and then answered from the scripted state of the addressed relay. One mutex guards that
 * state, the records and the buffer, and the thread holds it from parsing to the end of the
 * answer, so a test thread sees a request either not at all or fully dealt with. The item builders
 * at the top produce the octets that tests put into cells and events.
 */
#include "scripted_courier_slave.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace testing_support {

namespace {

// Adds the octets of the half-open range [from, to) modulo 256, which is the frame's check octet;
// F0 and 20 give 10.
uint8_t Sum(const Courier_Bytes& b, size_t from, size_t to) {
  uint8_t s = 0;
  for (size_t i = from; i < to; ++i) s = static_cast<uint8_t>(s + b[i]);
  return s;
}

constexpr uint8_t Status_Busy = 0x08;
constexpr uint8_t Status_Events = 0x20;

}  // namespace

// Each reference takes four octets, two of head and two of cell number, low first: 07 14 01 02 07
// 14 05 02 gives 0x0201 and 0x0205. The heads after the first are not compared with anything.
std::vector<uint16_t> Courier_Request_Seen::Cells() const {
  std::vector<uint16_t> cells;
  if (!Cell_Read()) return cells;
  for (size_t i = 0; i + 3 < Data.size(); i += 4)
    cells.push_back(static_cast<uint16_t>(Data[i + 2] | (Data[i + 3] << 8)));
  return cells;
}

// One to three octets of data put their length into the low two bits of the head, so the type must
// have those bits clear: type 0x24 with two octets starts with 26. Empty data and longer data take
// a separate length octet, which limits the data to 255.
Courier_Bytes Courier_Item(uint8_t type, const Courier_Bytes& data) {
  Courier_Bytes out;
  if (!data.empty() && data.size() <= 3) {
    out.push_back(static_cast<uint8_t>(type | data.size()));
  } else {
    out.push_back(type);
    out.push_back(static_cast<uint8_t>(data.size()));
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The kind and length octets count as item data too, so nested items may take at most 253 octets.
// One nested octet still gives the short head 0B; two or more give 08 and a length.
Courier_Bytes Courier_Event_Group(uint8_t kind, const Courier_Bytes& nested) {
  Courier_Bytes data{kind, static_cast<uint8_t>(nested.size())};
  data.insert(data.end(), nested.begin(), nested.end());
  return Courier_Item(0x08, data);
}

Courier_Bytes Courier_Joined(std::initializer_list<Courier_Bytes> items) {
  Courier_Bytes out;
  for (const Courier_Bytes& item : items) out.insert(out.end(), item.begin(), item.end());
  return out;
}

namespace {

Courier_Bytes Low_First(uint32_t value, size_t octets) {
  Courier_Bytes out;
  for (size_t i = 0; i < octets; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

}  // namespace

// Copies the bit pattern rather than converting the number: 1.0 becomes 34 04 00 00 80 3F on a
// platform with IEEE floats.
Courier_Bytes Courier_Float_Item(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return Courier_Item(0x34, Low_First(bits, 4));
}

// Two octets fit the short form, so 1000 (0x03E8) becomes 26 E8 03.
Courier_Bytes Courier_Unsigned_Item(uint16_t value) { return Courier_Item(0x24, Low_First(value, 2)); }

Courier_Bytes Courier_Flags_Item(uint32_t word) { return Courier_Item(0x20, Low_First(word, 4)); }

Courier_Bytes Courier_Cell_Item(uint16_t cell) { return Courier_Item(0x44, Low_First(cell, 2)); }

Scripted_Courier_Slave::Scripted_Courier_Slave(int fd) : fd_(fd) {}

Scripted_Courier_Slave::~Scripted_Courier_Slave() { Stop(); }

void Scripted_Courier_Slave::Add_Relay(uint32_t address, uint8_t address_length) {
  std::lock_guard lock(mutex_);
  Relay r;
  r.Address = address;
  r.Address_Length = address_length;
  relays_.push_back(r);
}

void Scripted_Courier_Slave::Start() {
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

// May be called twice or without Start, since an empty thread is not joined. It must not be called
// from the hook, where the thread would join itself.
void Scripted_Courier_Slave::Stop() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

// The caller holds the mutex. The pointer leads into the relay vector, so it is good only until a
// relay is added. Where two relays share their low 16 bits, the one added first is found.
Scripted_Courier_Slave::Relay* Scripted_Courier_Slave::Find(uint16_t address) {
  // Two address octets travel; a relay with a longer address is known by
  // their value.
  for (Relay& r : relays_)
    if ((r.Address & 0xFFFF) == address) return &r;
  return nullptr;
}

// The item is stored with its head octet, ready to send. As in the other setters, an address that
// matches no relay is passed over silently.
void Scripted_Courier_Slave::Set_Cell(uint32_t relay, uint16_t cell, Courier_Bytes item) {
  std::lock_guard lock(mutex_);
  if (Relay* r = Find(static_cast<uint16_t>(relay))) r->Cells[cell] = std::move(item);
}

void Scripted_Courier_Slave::Set_Status(uint32_t relay, uint8_t status) {
  std::lock_guard lock(mutex_);
  if (Relay* r = Find(static_cast<uint16_t>(relay))) r->Status = status;
}

void Scripted_Courier_Slave::Queue_Event(uint32_t relay, Courier_Bytes group) {
  std::lock_guard lock(mutex_);
  if (Relay* r = Find(static_cast<uint16_t>(relay))) r->Events.push_back(std::move(group));
}

// Replaces what is left of an earlier count. Answers without a status item, such as the link
// reset's or scripted raw bytes, do not use it up.
void Scripted_Courier_Slave::Busy_For(uint32_t relay, int answers) {
  std::lock_guard lock(mutex_);
  if (Relay* r = Find(static_cast<uint16_t>(relay))) r->Busy_Answers = answers;
}

void Scripted_Courier_Slave::Set_Silent(uint32_t relay, bool silent) {
  std::lock_guard lock(mutex_);
  if (Relay* r = Find(static_cast<uint16_t>(relay))) r->Silent = silent;
}

void Scripted_Courier_Slave::Lose_Control_Writes(uint32_t relay, bool lose) {
  std::lock_guard lock(mutex_);
  if (Relay* r = Find(static_cast<uint16_t>(relay))) r->Lose_Writes = lose;
}

void Scripted_Courier_Slave::Fall_Silent_After(uint32_t relay, int answers) {
  std::lock_guard lock(mutex_);
  if (Relay* r = Find(static_cast<uint16_t>(relay))) r->Answers_Left = answers;
}

void Scripted_Courier_Slave::Answer_Next_With(uint32_t relay, Courier_Bytes raw) {
  std::lock_guard lock(mutex_);
  if (Relay* r = Find(static_cast<uint16_t>(relay))) r->Raw_Next = std::move(raw);
}

void Scripted_Courier_Slave::Answer_Next_Cell_Read_With(uint32_t relay, Courier_Bytes raw) {
  std::lock_guard lock(mutex_);
  if (Relay* r = Find(static_cast<uint16_t>(relay))) r->Raw_Cell_Read = std::move(raw);
}

// The hook is called with the mutex held, so it must not call methods of this object that lock it.
void Scripted_Courier_Slave::On_Request(std::function<void(const Courier_Request_Seen&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<Courier_Request_Seen> Scripted_Courier_Slave::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Works on the copy that Requests makes under its own lock; taking the mutex here as well would
// lock it twice.
std::vector<Courier_Request_Seen> Scripted_Courier_Slave::Requests_To(uint32_t relay) const {
  std::vector<Courier_Request_Seen> out;
  for (const Courier_Request_Seen& r : Requests())
    if (!r.Broadcast && r.Address == (relay & 0xFFFF)) out.push_back(r);
  return out;
}

size_t Scripted_Courier_Slave::Request_Count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

size_t Scripted_Courier_Slave::Broken_Octets() const {
  std::lock_guard lock(mutex_);
  return broken_;
}

void Scripted_Courier_Slave::Run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd p{fd_, POLLIN, 0};
    // The short wait lets the loop notice a stop request on a quiet line.
    if (poll(&p, 1, 10) <= 0) continue;
    uint8_t buf[512];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) continue;
    // Locked after the read, so that tests can script and inspect the relays while the line is
    // idle.
    std::lock_guard lock(mutex_);
    rx_.insert(rx_.end(), buf, buf + n);
    Take_Frames();
  }
}

// Cuts the received octets into frames 68 L L 68 C A A data CS 16; the
// FF FF after a frame on a radio line and octets that start no frame are
// passed over.
void Scripted_Courier_Slave::Take_Frames() {
  // Goes on until the buffer holds no whole frame; a partial one stays for the next read.
  for (;;) {
    size_t skip = 0;
    while (skip < rx_.size() && rx_[skip] != 0x68) ++skip;
    if (skip > 0) {
      for (size_t i = 0; i < skip; ++i)
        if (rx_[i] != 0xFF) ++broken_;
      rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(skip));
    }
    if (rx_.size() < 4) return;
    // The length counts control, two address octets and data, hence at least 3. On a bad head just
    // one octet is dropped, because a true frame start may lie right behind it.
    if (rx_[1] != rx_[2] || rx_[3] != 0x68 || rx_[1] < 3) {
      ++broken_;
      rx_.erase(rx_.begin());
      continue;
    }
    // The six extra octets are the four of the head, the check sum and the closing 16: a length of
    // 5 makes a frame of 11.
    const size_t total = size_t{rx_[1]} + 6;
    if (rx_.size() < total) return;
    Courier_Bytes frame(rx_.begin(), rx_.begin() + static_cast<long>(total));
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(total));
    // The sum covers control to the last data octet. Unlike a bad head, a failure here discards
    // the whole frame.
    if (frame[total - 2] != Sum(frame, 4, total - 2) || frame[total - 1] != 0x16) {
      broken_ += total;
      continue;
    }
    Courier_Request_Seen r;
    r.Frame = frame;
    r.Control = frame[4];
    r.Address = static_cast<uint16_t>(frame[5] | (frame[6] << 8));
    r.Broadcast = frame[5] == 0xFF && frame[6] == 0x00;
    r.Data.assign(frame.begin() + 7, frame.end() - 2);
    // Recorded whether or not a relay will answer, so requests to silent or unknown addresses are
    // listed too.
    requests_.push_back(r);
    if (hook_) hook_(r);
    Handle(r);
  }
}

// Builds the status for one answer and counts the busy script down, so it must be called once per
// answer. The extra bits go into a copy: a stored 0x01 with one busy answer left and an event
// queued is sent as 5D 29, and the stored octet stays 0x01.
Courier_Bytes Scripted_Courier_Slave::Status_Item(Relay& relay) {
  uint8_t status = relay.Status;
  if (relay.Busy_Answers > 0) {
    --relay.Busy_Answers;
    status |= Status_Busy;
  }
  if (!relay.Events.empty()) status |= Status_Events;
  return Courier_Item(0x5C, {status});
}

// The order of the checks decides which script wins and which counters a request uses up.
void Scripted_Courier_Slave::Handle(const Courier_Request_Seen& r) {
  if (r.Broadcast) return;  // nobody answers a broadcast
  Relay* relay = Find(r.Address);
  if (!relay || relay->Silent) return;
  // Tested before the countdown, so a lost write does not use up one of the answers left.
  if (relay->Lose_Writes && r.Control_Write()) return;
  // With a count of 2, two requests are answered and the third ends here. Going back to -1 lets
  // the relay answer without limit once it is made to speak again.
  if (relay->Answers_Left == 0) {
    relay->Silent = true;
    relay->Answers_Left = -1;
    return;
  }
  if (relay->Answers_Left > 0) --relay->Answers_Left;
  // Wins over the cell-read script, which then stays in place for a later cell read.
  if (relay->Raw_Next) {
    Write(*relay->Raw_Next);
    relay->Raw_Next.reset();
    return;
  }
  if (relay->Raw_Cell_Read && r.Cell_Read()) {
    Write(*relay->Raw_Cell_Read);
    relay->Raw_Cell_Read.reset();
    return;
  }
  if (r.Link_Reset()) {
    Send_Short(*relay);
    return;
  }
  Courier_Bytes items;
  // A fetch leaves the event queued, so a repeated fetch delivers it again until the accept (24)
  // removes it. With no event queued, both get the bare status.
  if (r.Short(0x23) && !relay->Events.empty()) {
    items = relay->Events.front();
  } else if (r.Short(0x24) && !relay->Events.empty()) {
    relay->Events.pop_front();
  } else if (r.Cell_Read()) {
    for (uint16_t cell : r.Cells()) {
      const auto it = relay->Cells.find(cell);
      // The substitute goes out as 49 00, its length being in the head, so the answer still has
      // one item per cell asked for.
      const Courier_Bytes item = it != relay->Cells.end() ? it->second : Courier_Item(0x48, {0x00});
      items.insert(items.end(), item.begin(), item.end());
    }
  }
  // Taken after the queue was changed, so accepting the last event already clears the events bit
  // in this answer.
  const Courier_Bytes status = Status_Item(*relay);
  items.insert(items.end(), status.begin(), status.end());
  Send_User_Data(*relay, items);
}

// Fixed frame without data: for address 5 in one octet it is 10 00 05 05 16, the sum starting
// after the 10.
void Scripted_Courier_Slave::Send_Short(const Relay& relay) {
  Courier_Bytes f{0x10, 0x00};
  for (uint8_t i = 0; i < relay.Address_Length; ++i) f.push_back(static_cast<uint8_t>(relay.Address >> (8 * i)));
  f.push_back(Sum(f, 1, f.size()));
  f.push_back(0x16);
  Write(f);
}

void Scripted_Courier_Slave::Send_User_Data(const Relay& relay, const Courier_Bytes& items) {
  Courier_Bytes f{0x68, 0, 0, 0x68, 0x08};
  for (uint8_t i = 0; i < relay.Address_Length; ++i) f.push_back(static_cast<uint8_t>(relay.Address >> (8 * i)));
  f.push_back(0x00);
  f.insert(f.end(), items.begin(), items.end());
  // The length is known only now; it leaves out the four head octets and must fit one octet.
  // Address 5 with the items 5D 00 gives length 5 and check sum 6A.
  f[1] = f[2] = static_cast<uint8_t>(f.size() - 4);
  f.push_back(Sum(f, 4, f.size()));
  f.push_back(0x16);
  Write(f);
}

// A write may take just part of the bytes; the rest follows after waiting for room on the line.
// Returns when all are written, with the caller's mutex held meanwhile.
void Scripted_Courier_Slave::Write(const Courier_Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 100);
    }
  }
}

}  // namespace testing_support
