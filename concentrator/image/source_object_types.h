#pragma once
// Which objects each acquisition master fills with its devices' values:
// the routings (KONV_TUUP) it reads and the object types (TUUP) it puts
// a value into, as its look-ups find them. The load names an object of a
// type its source never fills (it would stay not topical for ever), with
// the types that take the point.
//
// A DNP3 outstation counts its binary inputs (groups 1 and 2) and its
// double-bit inputs (groups 3 and 4) apart, each from index 0: the
// object's type says which of the two its AT_OBJ names.

#include <cstdint>

#include "concentrator/image/process_image.h"

namespace conc {

// The binary objects a DNP3 binary input fills: BI, and BI_SGL, which
// says it is a single point.
constexpr bool Is_Dnp_Binary_Input_Type(TObjectType t) { return t == TObjectType::BI || t == TObjectType::BI_SGL; }
// The binary objects a DNP3 double-bit input fills: BI_DBL, a double point.
constexpr bool Is_Dnp_Double_Bit_Input_Type(TObjectType t) { return t == TObjectType::BI_DBL; }

// The masters, by what they read.
enum class Value_Source : uint8_t {
  None,          // no master of this program's (the display boards, the dial-out line, none)
  Iec_Station,   // IEC 60870-5-101 and 104: the station sends the type it chooses
  Iec103_Relay,  // IEC 60870-5-103 (a controller of PROT_VER 102 or 103 on an IEC channel)
  Modbus,
  Dnp3,
  Courier,
  Sarvo_Rtu,
  Meter,  // IEC 62056-21
  Opc,
};

// The master that reads a controller of PROT_VER `version` on a channel of
// `protocol`.
Value_Source Value_Source_Of(TChannelProtocol protocol, int16_t version);

// The master reads objects of routing `r` at all (meters and OPC servers
// take any but the concentrator's own).
bool Source_Reads_Routing(Value_Source s, TRoutingCode r);

// The types whose filling the load checks: the binary points, the
// measured values and the integrated totals.
bool Is_Fed_Point_Type(TObjectType t);

// Whether master `s` puts its values into object `o` of its type (one of
// Is_Fed_Point_Type); true for a type the check does not look at.
bool Source_Fills_Object(Value_Source s, const TObjectRec& o);

}  // namespace conc
