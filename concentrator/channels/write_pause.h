#pragma once
// `Write_Pause`: only one channel thread re-opens its serial port at a
// time. A thread takes it in one atomic step (so two threads can never
// both believe they hold it) and gives it back when its re-open ends. The
// other threads pause their sends while it is held; one that has waited
// its longest takes the gate from the owner it waited for (a re-open whose
// open never returns must not hold every line up for good), and an owner
// that comes back late then gives back nothing another thread took since.

#include <cstdint>

#include "concentrator/image/shared_value.h"

namespace conc {

class Reopen_Gate {
 public:
  // Takes the gate for `owner` (a home channel number, 1..255); false when
  // another thread holds it.
  bool Try_Take(uint8_t owner) noexcept {
    uint8_t expected = 0;
    return owner_.compare_exchange(expected, owner);
  }
  // Gives the gate back; does nothing unless `owner` holds it.
  void Give_Back(uint8_t owner) noexcept {
    uint8_t expected = owner;
    owner_.compare_exchange(expected, 0);
  }
  // Frees the gate from `stuck_owner` after a sender waited its longest;
  // does nothing when the gate changed hands meanwhile.
  bool Take_Over(uint8_t stuck_owner) noexcept {
    uint8_t expected = stuck_owner;
    return owner_.compare_exchange(expected, 0);
  }
  bool Held() const noexcept { return owner_.load() != 0; }
  uint8_t Owner() const noexcept { return owner_.load(); }

 private:
  Shared<uint8_t> owner_;
};

extern Reopen_Gate Write_Pause;

// Owners of the gate: a lower channel's thread is its channel number
// 1..100, an upper channel's 101..120; the port-record threads have their
// own, so that none is mistaken for a lower channel's.
inline constexpr uint8_t Upper_Gate_Owner_Base = 100;
inline constexpr uint8_t Mimic_Board_Gate_Owner = 121;
inline constexpr uint8_t Numeric_Board_Gate_Owner = 122;
inline constexpr uint8_t Dial_Out_Gate_Owner = 123;

// Holds the gate for one scope.
class Reopen_Gate_Hold {
 public:
  Reopen_Gate_Hold(Reopen_Gate& gate, uint8_t owner) : gate_(gate), owner_(owner), held_(gate.Try_Take(owner)) {}
  ~Reopen_Gate_Hold() {
    if (held_) gate_.Give_Back(owner_);
  }
  Reopen_Gate_Hold(const Reopen_Gate_Hold&) = delete;
  Reopen_Gate_Hold& operator=(const Reopen_Gate_Hold&) = delete;
  bool Held() const { return held_; }
  void Give_Back() {
    if (held_) gate_.Give_Back(owner_);
    held_ = false;
  }

 private:
  Reopen_Gate& gate_;
  uint8_t owner_;
  bool held_;
};

}  // namespace conc
