/*
 * Keeps the first two digits found in the typed text: "a1b25" gives 12, while "00" is shown but
 * yields no value.
 */
#include "concentrator/app/windows/num_board_field.h"

#include <cctype>

namespace conc {

TBrightnessField Read_Brightness_Field(std::string_view typed) {
  TBrightnessField f;
  for (char c : typed)
    if (std::isdigit(static_cast<unsigned char>(c)) && f.Shown.size() < 2) f.Shown += c;
  if (f.Shown.empty()) return f;
  const int value = std::stoi(f.Shown);
  if (value >= 1 && value <= 99) f.Value = static_cast<uint16_t>(value);
  return f;
}

}  // namespace conc
