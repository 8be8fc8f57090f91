#pragma once
// One ASDU a controller sent, on its way through the decoders of the
// monitor and the confirmation direction: its header as the user-data
// hand-over read it, the controller its addresses named, and the bytes of
// its information elements. The decoders read those only through
// Walk_Elements (asdu_element_walk.h) or a ByteReader of their own.

#include <cstdint>
#include <span>

#include "concentrator/iec_master/iec_master_state.h"

namespace conc {

class Channel_Thread;

struct Asdu_Header {
  uint8_t Type = 0;
  bool Sq = false;        // a sequence of elements behind one address
  uint8_t Count = 0;      // number of elements
  uint8_t Cause = 0;      // low 7 bits of the cause octet (negative bit included)
  uint32_t Common_Addr = 0;
};

enum class Asdu_Outcome : uint8_t {
  Complete,
  Unknown_Type,  // the elements' layout is not known: none was read
  Truncated,     // the bytes ended inside an element: the elements before it were stored
  Extra_Bytes,   // every element was read and bytes were left over
};

struct Asdu_Decode_Result {
  Asdu_Outcome Outcome = Asdu_Outcome::Complete;
  uint8_t Elements = 0;  // elements read whole
};

struct Asdu_Context {
  Channel_Thread& Thread;
  Iec_Master_State& State;
  uint8_t Slot = 0;                   // the controller the addresses named
  Asdu_Header Header;
  std::span<const uint8_t> Elements;  // the bytes after the common address
};

}  // namespace conc
