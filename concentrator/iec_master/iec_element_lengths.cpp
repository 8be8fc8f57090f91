/*
 * Answers what a type identification implies for decoding. Types with a row in the shared element
 * table are answered from that row, so its entries win over the switches here, which serve only
 * types without one. Nothing is kept between calls, and an unknown type gets an empty or neutral
 * answer instead of an error.
 */
#include "concentrator/iec_master/iec_element_lengths.h"

#include "concentrator/codecs/iec/iec_element_types.h"
#include "concentrator/codecs/iec/iec_types.h"

namespace conc {

using namespace iec_type;

std::optional<size_t> Element_Length(uint8_t type) {
  if (const Iec_Element_Type* row = Iec_Type_Row(type)) return row->Length();
  switch (type) {
    case C_SC_NA_1: case C_DC_NA_1: return 1;  // SCO, DCO
    case C_SE_NA_1: return 3;                  // NVA, QOS
    case M_EI_NA_1: return 1;                  // COI
    case C_IC_NA_1: case C_CI_NA_1: return 1;  // QOI, QCC
    case C_CS_NA_1: return 7;                  // CP56 time
    case C_RP_NA_1: return 1;                  // QRP
    case P_ME_NA_1: return 3;                  // NVA, QPM
    case Mailbox_Word: return 3;               // NVA, QPM
    default: return std::nullopt;
  }
}

uint8_t Object_Class_Of_Type(uint8_t type) {
  if (const Iec_Element_Type* row = Iec_Type_Row(type)) return row->Feeds;
  switch (type) {
    case C_SC_NA_1: case C_DC_NA_1:
      return 31;
    case C_SE_NA_1: case C_SE_NB_1: case C_SE_NC_1:
      return 80;
    case P_ME_NA_1:
      return 110;
    default:
      return 0;
  }
}

// Both ends of a range belong to the family: class 31 takes 35 but not 36. Class 80 is no range,
// so 81 does not fit.
bool Object_Type_Fits(uint8_t object_class, uint8_t object_type) {
  switch (object_class) {
    case 20: return object_type >= 20 && object_type <= 29;
    case 31: return object_type >= 31 && object_type <= 35;
    case 80: return object_type == 80 || object_type == 82;
    default: return object_type == object_class;
  }
}

// A type without a table row counts as untagged, so the clock command is false here although its
// element is a time.
bool Has_Cp24_Time(uint8_t type) {
  const Iec_Element_Type* row = Iec_Type_Row(type);
  return row && row->Tag == Iec_Tag::Cp24;
}

bool Has_Cp56_Time(uint8_t type) {
  const Iec_Element_Type* row = Iec_Type_Row(type);
  return row && row->Tag == Iec_Tag::Cp56;
}

}  // namespace conc
