#pragma once
// The monitor direction of the IEC master: the header of a received ASDU,
// the element loop that walks its information elements and finds the
// objects each one feeds, and the system elements that carry no object
// (end of initialisation, the station's interrogation, the controller's
// clock). Every read stays inside the received bytes: an element that does
// not fit, or a type whose layout is unknown, ends the ASDU with a log line
// and keeps what was stored before it.

#include <cstdint>
#include <span>
#include <vector>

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

// One ASDU on its way through the decoders.
struct Asdu_Context {
  Channel_Thread& Thread;
  Iec_Master_State& State;
  uint8_t Slot = 0;                     // the controller the addresses named
  Asdu_Header Header;
  std::span<const uint8_t> Elements;    // the bytes after the common address
  std::span<const uint8_t> Frame;       // the whole user data, for log lines
};

// The element loop of the monitor direction (IEC 101/104 controllers).
Asdu_Decode_Result Decode_Objects(const Asdu_Context& asdu);

// The first object after position `after` (0: from the start) that the
// element feeds: routing IEC->SVX or IEC->IEC, the controller's number, the
// information object address and an object type of the family.
int32_t Find_Object(uint8_t object_class, int16_t controller, int32_t address, int32_t after,
                    std::vector<int32_t>& scratch);

// Walks the elements of an ASDU: calls `element(address, body)` for each
// whole element, with the body of Element_Length(type) octets. Shared by the
// monitor and the confirmation paths.
template <class Element>
Asdu_Decode_Result Walk_Elements(const Asdu_Context& asdu, Element element);

// Logs the outcome of a walk that did not end cleanly.
void Log_Asdu_Outcome(const Asdu_Context& asdu, const Asdu_Decode_Result& result);

// The controller's clock from a CP56 time (type 103 and its confirmation).
void Clock_From_Rtu(const Asdu_Context& asdu, std::span<const uint8_t> cp56);

}  // namespace conc

#include "concentrator/iec_master/asdu_element_walk.h"
