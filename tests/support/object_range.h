#pragma once
// An object record with only its measuring range, dead band and decimals
// set, for the tests of the rules that read them (scaling, bands, counter
// values).

#include <cstdint>

#include "concentrator/image/process_image.h"

namespace testing_support {

inline conc::TObjectRec Range(float min, float max, float deadband = 0, uint8_t decimals = 0, uint8_t shift = 0) {
  conc::TObjectRec o;
  o.Scale_Min = min;
  o.Scale_Max = max;
  o.Deadband = deadband;
  o.Decimals = decimals;
  o.Decimal_Shift = shift;
  return o;
}

}  // namespace testing_support
