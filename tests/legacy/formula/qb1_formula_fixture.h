#pragma once
// The image the formula tests compile against: device 0 holds the
// two-state objects @1..@4 and the analog objects @5..@7, device 1 the
// objects @1000 and @70000 (a 3-octet address) and a second object with
// address 5, which no formula can reach: the first holder wins.

#include <string>

#include "legacy/formula/qb1_formula_parser.h"
#include "platform/plain_text.h"
#include "qb1_image_fixture.h"

namespace legacy::qb1_test {

inline TQB1_class Formula_Image() {
  TQB1_class image = Image_With({8, 4});
  const int types[] = {0, 0, 0, 0, 3, 1, 1, 2};  // rows 0..7: @1 DI, @4 DO, @5..@7 analog
  for (int row = 1; row <= 7; ++row) Set_Object(image, 0, row, row, types[row]);
  Set_Object(image, 1, 1, 1000, 4);
  Set_Object(image, 1, 2, 70000, 9);
  Set_Object(image, 1, 3, 5, 1);
  // The other status objects keep address 0, as a fresh image has them.
  Set_Upper(image, 0, 0, 90);
  return image;
}

// The index code of row `row` of device `device`.
constexpr int32_t Code(int device, int row) { return (device << 11) | row; }

// An RPN list as words: "@5 2 @6 * +"; reals as "r" and their text,
// registers as "reg" and their number.
inline std::string Rpn_Words(std::span<const RpnElement> list, const TQB1ObjectLookup& objects) {
  std::string out;
  for (const RpnElement& e : list) {
    if (!out.empty()) out += ' ';
    switch (e.Kind) {
      case Rpn_Operator: {
        out += platform::Trim(OperatorText(e.Value));
        break;
      }
      case Rpn_Integer:
        out += std::to_string(e.Value);
        break;
      case Rpn_Register:
        out += "reg" + std::to_string(e.Value);
        break;
      case Rpn_Real:
        out += "r" + Real_Display_Text(e.Real);
        break;
      case Rpn_Object: {
        const auto object = objects.QB1ObjectAddress(e.Value);
        out += object ? "@" + std::to_string(object->Upper) : "@?";
        break;
      }
      default:
        out += "?";
    }
  }
  return out;
}

}  // namespace legacy::qb1_test
