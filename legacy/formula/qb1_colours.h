#pragma once
// The colours the QB1 tables give their cells, by meaning; each view
// picks its own shade.

#include <cstdint>

namespace legacy {

enum class TQB1Colour : uint8_t {
  White,      // a cell that takes entries
  Silver,     // a field that does not apply (downlink ports, status objects)
  Yellow,     // a duplicate address
  SkyBlue,    // the status object's type
  LightGrey,  // a device not in use
  LightRed,   // a formula that does not compile
};

}  // namespace legacy
