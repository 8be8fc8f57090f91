#include "concentrator/iec_master/iec_element_lengths.h"

namespace conc {

std::optional<size_t> Element_Length(uint8_t type) {
  switch (type) {
    case 1: case 3: return 1;
    case 2: case 4: return 4;
    case 5: return 2;
    case 6: case 7: case 13: case 15: return 5;
    case 8: case 14: case 16: case 30: case 31: return 8;
    case 9: case 11: return 3;
    case 10: case 12: return 6;
    case 32: return 9;
    case 33: case 36: case 37: return 12;
    case 34: case 35: return 10;
    case 45: case 46: return 1;        // SCO, DCO
    case 48: return 3;                 // NVA, QOS
    case 70: return 1;                 // COI
    case 100: case 101: return 1;      // QOI, QCC
    case 103: return 7;                // CP56 time
    case 105: return 1;                // QRP
    case 110: return 3;                // NVA, QPM
    case 128: return 3;                // mailbox word: NVA, QPM
    default: return std::nullopt;
  }
}

uint8_t Object_Class_Of_Type(uint8_t type) {
  switch (type) {
    case 1: case 2: case 3: case 4: case 7: case 8: case 30: case 31: case 33:
      return 20;
    case 5: case 6: case 9: case 10: case 11: case 12: case 13: case 14: case 32: case 34: case 35: case 36:
      return 10;
    case 15: case 16: case 37:
      return 60;
    case 45: case 46:
      return 31;
    case 48: case 49: case 50:
      return 80;
    case 110:
      return 110;
    default:
      return 0;
  }
}

bool Object_Type_Fits(uint8_t object_class, uint8_t object_type) {
  switch (object_class) {
    case 20: return object_type >= 20 && object_type <= 29;
    case 31: return object_type >= 31 && object_type <= 35;
    case 80: return object_type == 80 || object_type == 82;
    default: return object_type == object_class;
  }
}

bool Has_Cp24_Time(uint8_t type) {
  return type == 2 || type == 4 || type == 6 || type == 8 || type == 10 || type == 12 || type == 14 || type == 16;
}

bool Has_Cp56_Time(uint8_t type) { return type >= 30 && type <= 37; }

}  // namespace conc
