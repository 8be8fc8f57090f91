#pragma once
// The reading of one FT1.2 answer from a channel thread's line into a
// bounded buffer: the start byte, then as many bytes as the frame
// announces, then the frame checks.

#include <cstddef>
#include <cstdint>
#include <span>

#include "concentrator/codecs/iec/ft12_check.h"

namespace conc {

class Channel_Thread;

struct Ft12_Answer {
  Ft12_Status Status = Ft12_Status::No_Answer;
  size_t Length = 0;  // bytes of `buffer` holding the frame (or what arrived)
};

// Reads one answer of controller slot `slot` into `buffer` through the
// thread's transport, never more than `buffer` holds. A rejected answer
// empties the receive side of the line, is logged, and counts as a failed
// exchange (Channel_Thread::Exchange_Failed): callers do not count it
// again.
Ft12_Answer Receive_Ft12_Answer(Channel_Thread& thread, uint8_t slot, std::span<uint8_t> buffer);

}  // namespace conc
