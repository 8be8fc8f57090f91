#pragma once
// The numeric board dialog ("Numeric Board"): the operator switches the
// numeric display boards on or off and sets their brightness. It only
// raises the requests of the process image; the numeric board thread sends
// the commands and clears them.
//
// GUI thread only.

#include <string>

namespace conc {

class TNumericBoardModel {
 public:
  void On();   // "ON"
  void Off();  // "OFF"
  // Every change of the brightness field: cut to 4 characters, the mask's
  // '_' deleted; a whole number 1..99 becomes the brightness and raises its
  // request; 0, nothing or no number does nothing.
  void Brightness_Changed(const std::string& text);
};

}  // namespace conc
