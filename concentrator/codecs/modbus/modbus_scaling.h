#pragma once
// How a Modbus device's scaled register becomes a value in engineering
// units: the poll converts with it, and so does the store when it repeats
// a failed device's value, so that both say the same number.

#include <cstdint>

namespace conc::modbus {

// The engineering value of a scaled slot value `s` on the range min..max
// of a device of variant `variant`: a range from 0 (and variants 3 and 4)
// takes s as a share of it, a range below 0 takes s from -1 to 1.
inline double Engineering_Value(int16_t variant, float min, float max, double s) {
  const double span = double{max} - min;
  if (min >= 0 || variant == 3 || variant == 4) return min + span * s;
  return min + span * (s + 1) / 2;
}

}  // namespace conc::modbus
