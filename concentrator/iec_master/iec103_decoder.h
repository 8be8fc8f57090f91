#pragma once
// ASDUs of protection relays that speak IEC 60870-5-103 (controllers of
// version 102 or 103): their indications, measurands, fault values and
// command acknowledgements stored with the kind (the IEC 101 type under
// which the value is passed on), cause and time of the table below; the
// termination of their interrogation and their disturbance handshake.
//
//   103 type   kind                          103 type   kind
//   1, 2       3 (causes 2, 9, 31) else 4    45, 46     45, 46
//   3, 9       9                             65         1
//   4          13 (causes 2, 9) else 14      66         1 (causes 2, 9) else 2
//   20         46                            68         3 (causes 2, 9) else 4
//   29, 67     3                             79         15

#include <cstdint>

#include "concentrator/iec_master/received_asdu.h"

namespace conc {

// The object family a 103 type feeds: 20 indications, 10 measurands, 31
// commands, 60 counters, else the type itself.
uint8_t Object_Class_Of_103_Type(uint8_t type);

// Which path takes a 103 ASDU of this type and cause.
enum class Path_103 : uint8_t { Objects, Confirmations, Identification, Ignored };
Path_103 Path_Of_103_Cause(uint8_t type, uint8_t cause);

// The element loop of a 103 controller (object path).
Asdu_Decode_Result Decode_103_Objects(const Asdu_Context& asdu);
// The confirmation path of a 103 controller: the termination of the
// interrogation and the disturbance handshake.
Asdu_Decode_Result Decode_103_Confirmations(const Asdu_Context& asdu);
// The relay's identification (type 5), which it sends after every reset of
// its link and at its start: logged with its text, so that the engineer
// sees which relay and software answers. A relay that says it restarted
// (or reset its communication unit) outside this master's set-up of it
// is interrogated.
Asdu_Decode_Result Decode_103_Identification(const Asdu_Context& asdu);

}  // namespace conc
