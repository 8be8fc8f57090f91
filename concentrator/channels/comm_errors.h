#pragma once
// The line errors of a serial channel as its thread keeps them: the error
// bits of each error event, with the channel and controller it hit, in a
// ring of the last 100, and a text of the last one for the engineer (kept
// in the thread, not logged).

#include <array>
#include <cstdint>
#include <string>

#include "platform/serial_line.h"

namespace conc {

// The error bits, as the line equipment's drivers have always numbered
// them.
inline constexpr uint32_t Comm_Error_Rx_Overflow = 0x01;
inline constexpr uint32_t Comm_Error_Overrun = 0x02;
inline constexpr uint32_t Comm_Error_Parity = 0x04;
inline constexpr uint32_t Comm_Error_Framing = 0x08;
inline constexpr uint32_t Comm_Error_Break = 0x10;

// The bits of what the line reported.
uint32_t Comm_Error_Bits(const platform::Line_Events& e);

// "<count> " then a word for each set bit, in the order the engineers
// read it: "3 Break Framing ".
std::string Comm_Error_Text(uint32_t count, uint32_t bits);

class Comm_Error_Ring {
 public:
  static constexpr size_t Size = 100;
  struct Entry {
    uint32_t Bits = 0;
    uint8_t Channel = 0;
    uint8_t Controller = 0;
  };
  void Record(uint32_t bits, uint8_t channel, uint8_t controller);
  uint32_t Count() const { return count_; }
  // The n-th newest entry (0 the newest); n < min(Count, Size).
  const Entry& Newest(size_t n) const { return entries_[(next_ + Size - 1 - n) % Size]; }
  const std::string& Text() const { return text_; }

 private:
  std::array<Entry, Size> entries_{};
  size_t next_ = 0;
  uint32_t count_ = 0;
  std::string text_;
};

}  // namespace conc
