#pragma once
// The value frames written on one connection of the upper-server link that
// the server's TCP has not yet acknowledged. The link carries no
// acknowledgement of its own: a frame the kernel has taken is not yet the
// server's, and a connection that ends (a path gone silent, a server that
// stopped reading or restarted) takes with it whatever its peer had not
// acknowledged. So each frame that carried a value is noted with where it
// ends in the connection's output, and forgotten once the peer has
// acknowledged the output up to there (what the kernel was handed less
// what it still holds); what is left when the connection ends is owed to
// the server again.
//
// Not thread-safe: the link's own lock guards it (server_link.cpp).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace conc {

// What one value frame carried: the object (1-based position), the slot
// its value was read from and that value's number (Value_Number when it
// was stored), so that a value owed again is found in the object's ring as
// long as newer values have not taken its slot. Object 0: no value (a
// keep-alive, a reply).
struct TSentValue {
  int32_t Object = 0;
  uint8_t Slot = 0;
  uint32_t Value_Number = 0;
  // A change of a binary input: an event the server must get, every one,
  // where for other values the newest stands for those before it.
  bool Event = false;

  friend bool operator==(const TSentValue&, const TSentValue&) = default;
};

// What a connection left unacknowledged when it ended.
struct TUnacknowledged_Values {
  std::vector<TSentValue> Values;  // oldest first
  // Events given up at the bound (their frames not known acknowledged).
  uint32_t Events_Given_Up = 0;
};

// A server that acknowledges nothing while values keep coming is dropped
// after 9 to 12 s; this many frames is far beyond what arrives meanwhile.
inline constexpr size_t Unacknowledged_Frames_Max = 65536;

class Unacknowledged_Frames {
 public:
  explicit Unacknowledged_Frames(size_t max = Unacknowledged_Frames_Max) : max_(max == 0 ? 1 : max) {}

  // A new connection: its output is counted from 0, nothing is noted.
  void Restart();
  // `bytes` more of the connection's output were handed over.
  void Written(size_t bytes) { written_ += bytes; }
  // The frame that ends where the output now ends carried `value`. At the
  // bound the oldest frame noted is given up (counted when an event).
  void Frame_Written(const TSentValue& value);
  // The peer has acknowledged the output's first `bytes` (a count that
  // never goes back; one beyond what was written is taken as all of it).
  void Acknowledged(uint64_t bytes);

  uint64_t Output_Written() const { return written_; }
  uint64_t Output_Acknowledged() const { return acknowledged_; }
  size_t Frames() const { return frames_.size(); }

  // The connection has ended: what it had not had acknowledged as far as
  // last known. Empties the record; the counts start anew with Restart.
  TUnacknowledged_Values Take();

 private:
  struct Frame {
    uint64_t End = 0;
    TSentValue Value;
  };

  size_t max_;
  uint64_t written_ = 0;
  uint64_t acknowledged_ = 0;
  std::deque<Frame> frames_;
  uint32_t events_given_up_ = 0;
  uint64_t given_up_end_ = 0;  // where the newest frame given up ends
};

}  // namespace conc
