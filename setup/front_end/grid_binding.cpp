#include "setup/front_end/grid_binding.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/number_text.h"

namespace setup {

std::optional<int64_t> ParseCellInt(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return 0;
  const std::optional<int32_t> value = platform::Parse_Int32(text, platform::Configurator_Int_Rule);
  if (!value) return std::nullopt;
  return *value;
}

std::optional<double> ParseCellFloat(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return 0.0;
  // Parsed as a float so that a value beyond the float range is refused
  // here instead of being stored as an infinity.
  const std::optional<float> value = platform::Parse_Decimal<float>(text, ".,", true, true);
  if (!value || !std::isfinite(*value)) {
    // Zero itself parses; a tiny value that is not zero is refused too.
    return std::nullopt;
  }
  const std::optional<double> exact = platform::Parse_Decimal<double>(text, ".,", true, true);
  return exact ? exact : std::optional<double>(*value);
}

std::string FormatCellFloat(double value) {
  if (!std::isfinite(value)) return platform::Format_General(value, 15, '.');
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6f", value);
  std::string text = buffer;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text == "-0") text = "0";
  return text;
}

std::string IncrementTrailingNumber(std::string_view text) {
  size_t start = text.size();
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  std::string digits(text.substr(start));
  if (digits.empty()) return std::string(text) + "1";
  // The number is what is replaced: "Pump007" becomes "Pump8".
  const size_t first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? "0" : digits.substr(first);
  // Decimal addition on the text: "…999" carries into a new digit.
  int i = static_cast<int>(digits.size()) - 1;
  while (i >= 0 && digits[static_cast<size_t>(i)] == '9') digits[static_cast<size_t>(i--)] = '0';
  if (i < 0)
    digits.insert(digits.begin(), '1');
  else
    ++digits[static_cast<size_t>(i)];
  return std::string(text.substr(0, start)) + digits;
}

std::string OneLineText(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return out;
}

}  // namespace setup
