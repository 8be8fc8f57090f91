#pragma once
// The monitor direction of the IEC master: the element loop that walks the
// information elements of a received ASDU and finds the objects each one
// feeds, and the system elements that carry no object
// (end of initialisation, the station's interrogation, the controller's
// clock). Every read stays inside the received bytes: an element that does
// not fit, or a type whose layout is unknown, ends the ASDU with a log line
// and keeps what was stored before it.

#include <cstdint>
#include <span>
#include <vector>

#include "concentrator/iec_master/received_asdu.h"

namespace conc {

// The element loop of the monitor direction (IEC 101/104 controllers).
Asdu_Decode_Result Decode_Objects(const Asdu_Context& asdu);

// The first object after position `after` (0: from the start) that the
// element feeds: routing IEC->SVX or IEC->IEC, the controller's number, the
// information object address and an object type of the family.
int32_t Find_Object(uint8_t object_class, int16_t controller, int32_t address, int32_t after,
                    std::vector<int32_t>& scratch);

// Logs the outcome of a walk that did not end cleanly.
void Log_Asdu_Outcome(const Asdu_Context& asdu, const Asdu_Decode_Result& result);

// The controller's clock from a CP56 time (type 103 and its confirmation).
void Clock_From_Rtu(const Asdu_Context& asdu, std::span<const uint8_t> cp56);

}  // namespace conc
