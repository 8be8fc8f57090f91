// What the operator types into the control window, the controller reset
// and numeric board fields and the table editors' number and date cells:
// any bytes go in. A number read must be finite and made only of the
// characters a typed number may hold, with no separator but the one
// allowed; a date-time read must show again as the same date-time; an edit
// mask's text is never more than the first characters of its field and
// keeps no mask blank. The first byte picks the program's decimal
// separator, the field length and whether a cell is a time field.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/operator/cell_texts.h"
#include "concentrator/image/short_text.h"
#include "platform/number_text.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void Check_Decimal(std::string_view text, std::string_view separators) {
  const auto v = platform::Parse_Decimal<double>(text, separators, /*signed_text=*/true, /*exponent=*/true);
  if (!v) return;
  Check(std::isfinite(*v));
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool sign_or_exponent = c == '+' || c == '-' || c == 'e' || c == 'E';
    Check(digit || sign_or_exponent || separators.find(c) != std::string_view::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char separator = (data[0] & 1) ? ',' : '.';
  const size_t length = 1 + (data[0] >> 1) % 8;
  const bool time_only = (data[0] & 0x80) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  Check_Decimal(text, std::string_view(&separator, 1));
  Check_Decimal(text, ".,");

  const std::string field = conc::Edit_Mask_Text(text, length);
  Check(field.size() <= conc::Cut_Text(text, length).size());
  Check(field.find('_') == std::string::npos);
  Check_Decimal(field, std::string_view(&separator, 1));

  if (const auto t = conc::Date_Time_From_Text(text, time_only)) {
    Check(std::isfinite(*t));
    const std::string shown = conc::Date_Time_Text(*t, true);
    if (!time_only) {
      const auto again = conc::Date_Time_From_Text(shown);
      Check(again && std::fabs(*again - *t) < 1e-6);
    }
  }
  return 0;
}
