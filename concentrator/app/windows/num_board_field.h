#pragma once
// The brightness field of the numeric board dialog: it keeps digits only,
// two at the most, and a brightness of 1..99 is sent to the boards.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace conc {

struct TBrightnessField {
  std::string Shown;              // what the field keeps of the text typed
  std::optional<uint16_t> Value;  // the brightness to send, when 1..99
};

TBrightnessField Read_Brightness_Field(std::string_view typed);

}  // namespace conc
