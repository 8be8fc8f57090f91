/*
 * Plays one or more stations on a serial line for tests, on a worker thread. Run reads the line
 * byte by byte, records what arrives and passes each four-byte request (station, command, data,
 * sum) with a good sum to Serve. Serve updates the addressed station, has Answer build the reply
 * under the lock, and then sends the acknowledgement 0x55 followed by the reply, if there is one.
 * The fault set for a station decides what is left out or altered on the way. One mutex guards
 * stations, recorded frames and the stop flag.
 */
#include "scripted_sarvo_peer.h"

#include <poll.h>
#include <unistd.h>

namespace testing_support {

namespace {

// Only the low eight bits count: 0xFF + 0x02 gives 0x01.
uint8_t Sum(const Sarvo_Bytes& b) {
  unsigned s = 0;
  for (uint8_t x : b) s += x;
  return static_cast<uint8_t>(s & 0xFF);
}

Sarvo_Bytes Framed(uint8_t wire, uint8_t command, const Sarvo_Bytes& data) {
  Sarvo_Bytes f{wire, command};
  f.insert(f.end(), data.begin(), data.end());
  // The sum covers everything before it, station and command included: 01 E7 05 is followed by ED.
  f.push_back(Sum(f));
  return f;
}

}  // namespace

Scripted_Sarvo_Peer::Scripted_Sarvo_Peer(int fd) : fd_(fd) {}

Scripted_Sarvo_Peer::~Scripted_Sarvo_Peer() { Stop(); }

// Stations are numbered one above their address on the line: station 1 answers to wire address 0.
void Scripted_Sarvo_Peer::Add_Rtu(int station, const Sarvo_Rtu_Holds& holds) {
  std::lock_guard lock(mutex_);
  rtus_[station].Holds = holds;
}

void Scripted_Sarvo_Peer::Set_Holds(int station, const Sarvo_Rtu_Holds& holds) {
  std::lock_guard lock(mutex_);
  rtus_[station].Holds = holds;
  // The pointer indexed the old events, so reading starts over with the new ones.
  rtus_[station].Event_Pointer = 0;
}

void Scripted_Sarvo_Peer::Set_Fault(int station, Sarvo_Fault fault) {
  std::lock_guard lock(mutex_);
  rtus_[station].Fault = fault;
}

void Scripted_Sarvo_Peer::Start() {
  thread_ = std::thread([this] { Run(); });
}

// The lock is released before the join, because the worker needs it to see the flag. An idle
// worker notices within about 20 ms.
void Scripted_Sarvo_Peer::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  if (thread_.joinable()) thread_.join();
}

std::vector<Sarvo_Bytes> Scripted_Sarvo_Peer::Frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

void Scripted_Sarvo_Peer::Clear_Frames() {
  std::lock_guard lock(mutex_);
  frames_.clear();
}

std::map<uint8_t, uint8_t> Scripted_Sarvo_Peer::Clock_Parts(int station) const {
  std::lock_guard lock(mutex_);
  const auto it = rtus_.find(station);
  return it == rtus_.end() ? std::map<uint8_t, uint8_t>{} : it->second.Clock;
}

std::vector<uint8_t> Scripted_Sarvo_Peer::Executed(int station) const {
  std::lock_guard lock(mutex_);
  const auto it = rtus_.find(station);
  return it == rtus_.end() ? std::vector<uint8_t>{} : it->second.Executed;
}

// False on a timeout or a failed read; `b` counts only when the result is true.
bool Scripted_Sarvo_Peer::Read_Byte(uint8_t& b, std::chrono::milliseconds limit) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  return ::read(fd_, &b, 1) == 1;
}

void Scripted_Sarvo_Peer::Send(const Sarvo_Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {
      // When the line takes nothing, wait up to 50 ms for room and go on from the same place.
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 50);
    }
  }
}

void Scripted_Sarvo_Peer::Run() {
  using namespace std::chrono_literals;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    uint8_t first = 0;
    if (!Read_Byte(first, 20ms)) continue;
    // A lone 0x55 is a whole frame, an acknowledgement. It and 0xFF are sorted out before
    // requests, so neither can serve as a station's wire address.
    if (first == 0x55) {
      std::lock_guard lock(mutex_);
      frames_.push_back({0x55});
      continue;
    }
    if (first == 0xFF) {
      // The trailer of a radio line.
      uint8_t second = 0;
      if (Read_Byte(second, 50ms) && second == 0xFF) {
        std::lock_guard lock(mutex_);
        frames_.push_back({0xFF, 0xFF});
      }
      continue;
    }
    Sarvo_Bytes request{first};
    while (request.size() < 4) {
      uint8_t b = 0;
      // A gap of more than 100 ms drops the bytes gathered so far, unrecorded, so that a cut
      // request does not swallow the start of the next.
      if (!Read_Byte(b, 100ms)) break;
      request.push_back(b);
    }
    if (request.size() < 4) continue;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the sum is checked, so tests also see the requests that get no answer.
      frames_.push_back(request);
    }
    if (request[3] != Sum({request[0], request[1], request[2]})) continue;  // a station ignores a bad frame
    Serve(request);
  }
}

// Called by Serve with the lock held, since it moves the event pointer and the selection. An empty
// result means that the command has no reply beyond the acknowledgement.
Sarvo_Bytes Scripted_Sarvo_Peer::Answer(Rtu& rtu, uint8_t wire, uint8_t command, uint8_t data) {
  const Sarvo_Rtu_Holds& h = rtu.Holds;
  Sarvo_Bytes d;
  uint8_t answer_command = command;
  switch (command) {
    case 0x00:
    case 0x01: {
      // 0x00 goes to the first event and 0x01 to the one after the last read. With two events,
      // 0x00, 0x01, 0x01 give the first, the second and then the empty record.
      if (command == 0x00) rtu.Event_Pointer = 0;
      if (command == 0x01) ++rtu.Event_Pointer;
      if (rtu.Event_Pointer < h.Events.size()) {
        const auto& e = h.Events[rtu.Event_Pointer];
        d.assign(e.begin(), e.end());
      } else {
        // An empty memory answers a record without a number.
        d = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
      }
      break;
    }
    case 0x17:
    case 0x18:
    case 0x19:
      for (int i = 0; i < 8; ++i) {
        // Each command covers eight counters, 0x18 those from 8 to 15, with four bytes each,
        // lowest first.
        const uint32_t c = h.Counters[static_cast<size_t>((command - 0x17) * 8 + i)];
        for (int b = 0; b < 4; ++b) d.push_back(static_cast<uint8_t>(c >> (8 * b)));
      }
      break;
    case 0x90: {
      size_t count = 24;
      size_t from = 0;
      // For these kinds the data byte picks a block of 16 and shows in the answer's command: data
      // 2 sends bytes 32 to 47 under 0x92.
      if (h.Kind >= 80) {
        count = 16;
        from = 16u * data;
        answer_command = static_cast<uint8_t>(0x90 + data);
      } else if (h.Kind == 9) {
        count = 16;
      } else if (!(h.Kind == 4 || h.Kind == 5 || h.Kind == 14 || h.Kind == 15)) {
        count = 48;  // the other kinds' long answer
      }
      // Bytes the test did not supply go out as 0, so the length depends on the kind alone.
      for (size_t i = 0; i < count; ++i) d.push_back(from + i < h.Analog_Bytes.size() ? h.Analog_Bytes[from + i] : 0);
      break;
    }
    case 0x95:
      for (size_t i = 0; i < 24; ++i) {
        const uint16_t w = i < h.Analog_Words.size() ? h.Analog_Words[i] : 0;
        d.push_back(static_cast<uint8_t>(w & 0xFF));
        d.push_back(static_cast<uint8_t>(w >> 8));
      }
      break;
    case 0xBD:
      for (uint16_t c : h.Increments) {
        // High byte first here, while the words of 0x95 go low byte first.
        d.push_back(static_cast<uint8_t>(c >> 8));
        d.push_back(static_cast<uint8_t>(c & 0xFF));
      }
      break;
    case 0xC6: d = h.Status; break;
    case 0xE7:
      // The selection is kept as asked even when the echo is falsified, for instance 6 answered as
      // 7.
      rtu.Selected = data;
      d = {rtu.Fault == Sarvo_Fault::Wrong_Echo ? static_cast<uint8_t>(data ^ 1) : data};
      break;
    default: return {};
  }
  // The foreign address goes in before the sum is formed, so that frame still checks; Bad_Sum
  // spoils the finished one.
  Sarvo_Bytes f = Framed(rtu.Fault == Sarvo_Fault::Foreign_Station ? static_cast<uint8_t>(wire + 1) : wire,
                         answer_command, d);
  if (rtu.Fault == Sarvo_Fault::Bad_Sum) f.back() = static_cast<uint8_t>(f.back() + 1);
  return f;
}

void Scripted_Sarvo_Peer::Serve(const Sarvo_Bytes& request) {
  using namespace std::chrono_literals;
  const uint8_t wire = request[0];
  const uint8_t command = request[1];
  const uint8_t data = request[2];
  Sarvo_Bytes answer;
  Sarvo_Fault fault = Sarvo_Fault::None;
  {
    std::lock_guard lock(mutex_);
    const auto it = rtus_.find(wire + 1);
    if (it == rtus_.end()) return;
    Rtu& rtu = it->second;
    fault = rtu.Fault;
    if (fault == Sarvo_Fault::Silent) return;
    if (fault == Sarvo_Fault::Ignores_Commands && (command == 0xE7 || command == 0x2F)) return;
    if (fault == Sarvo_Fault::Ignores_Execute && command == 0x2F) return;
    if (command == 0x2F) {
      // An execute counts only if it names the selected data: select 5 and execute 5 records 5,
      // select 5 and execute 6 records nothing. Either way the selection is used up.
      if (data == rtu.Selected) rtu.Executed.push_back(data);
      rtu.Selected = 0;
    } else if (command >= 0xF1 && command <= 0xF6) {
      rtu.Clock[command] = data;
    }
    answer = Answer(rtu, wire, command, data);
  }
  // Sent after the lock is released, since Send may wait for the line and would hold up the test's
  // calls. No_Acknowledge drops only the 0x55; the reply still follows.
  if (fault != Sarvo_Fault::No_Acknowledge) Send({0x55});
  if (!answer.empty()) Send(answer);
}

}  // namespace testing_support
