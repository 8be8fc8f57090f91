/*
 * Converts table cells to text and back, and words the hints and refusals given when a text or a
 * header name does not fit. Field_As_Text and Store_Field_Text are the two directions: both branch
 * on the field's type and hand the work to a helper for numbers, logical values or date-times.
 * Store_Field_Text parses first and calls the table's setter only once it has a value, so a text
 * it cannot parse never reaches the cell. The remaining functions examine text, field lists and
 * header names without changing a table. Nothing is remembered between calls.
 */
#include "concentrator/config/field_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "concentrator/image/short_text.h"
#include "concentrator/settings/log_files.h"
#include "platform/number_text.h"
#include "platform/plain_text.h"

namespace conc {

using FT = platform::ParadoxFieldType;

namespace {

// ".zzz" for a time with milliseconds; nothing for one without.
std::string Milliseconds_Text(const platform::TSystemTime& s) {
  // A zero count adds nothing, so a time on the full second reads the same whether or not
  // milliseconds were asked for.
  if (s.Milliseconds == 0) return {};
  char buf[8];
  std::snprintf(buf, sizeof buf, ".%03u", static_cast<unsigned>(s.Milliseconds % 1000));
  return buf;
}

}  // namespace

std::string Date_Time_Text(platform::TDateTime t, bool milliseconds) {
  const platform::TSystemTime s = platform::From_DateTime(t);
  std::string text = Log_Date_Time_Text(s);
  if (milliseconds) text += Milliseconds_Text(s);
  // The milliseconds count here even when they are not shown: 00:00:00.250 without the flag keeps
  // its 00:00:00 and is not mistaken for a bare date. The cut falls at the blank between date and
  // time.
  if (s.Hour == 0 && s.Minute == 0 && s.Second == 0 && s.Milliseconds == 0) text.resize(text.find(' '));
  return text;
}

std::string General_Number_Text(double value, int digits, char decimal_separator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  // Negative zero also compares equal to 0, so it leaves here as "0" and never gets a minus sign.
  if (value == 0) return "0";
  // The digits rounded to the precision and the decimal exponent of the
  // first of them, from the one conversion that rounds correctly.
  char buf[64];
  // One digit stands before the point, hence digits - 1 after it. With 15 digits 1234.5 gives
  // 1.23450000000000e+03. Rounding happens here, so the exponent is already right when it carries:
  // 9.99 to 2 digits is 1.0e+01.
  std::snprintf(buf, sizeof buf, "%.*e", digits - 1, value);
  const std::string text = buf;
  const size_t e_at = text.find('e');
  const int exponent = std::atoi(text.c_str() + e_at + 1);
  const bool negative = text[0] == '-';
  std::string mantissa;
  // Only digits are collected, so whatever point character the C library wrote drops out. Trailing
  // zeros then go, but one digit always stays: 1234.5 leaves "12345" with exponent 3.
  for (size_t i = negative ? 1 : 0; i < e_at; ++i)
    if (text[i] >= '0' && text[i] <= '9') mantissa += text[i];
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();

  std::string out = negative ? "-" : "";
  // With 15 digits 1.5e20 has exponent 20 and takes this branch, as does 2e-7; 0.00001 has
  // exponent -5 and stays in fixed notation.
  if (exponent >= digits || exponent < -5) {
    out += mantissa[0];
    if (mantissa.size() > 1) out += decimal_separator + mantissa.substr(1);
    out += "E" + std::to_string(exponent);
    return out;
  }
  // Below 1 the exponent gives the zeros after the separator: 0.00025 has mantissa "25" and
  // exponent -4, so three zeros precede it.
  if (exponent < 0) {
    out += "0";
    out += decimal_separator;
    out += std::string(static_cast<size_t>(-exponent - 1), '0') + mantissa;
    return out;
  }
  // The exponent plus one is the count of digits before the separator. For 1234.5 that is 4,
  // splitting "12345" into 1234 and 5; for 1500 the mantissa "15" is shorter and gets back the two
  // zeros stripped above.
  const auto whole = static_cast<size_t>(exponent + 1);
  if (mantissa.size() <= whole) return out + mantissa + std::string(whole - mantissa.size(), '0');
  return out + mantissa.substr(0, whole) + decimal_separator + mantissa.substr(whole);
}

namespace {

// Whole numbers of a text: "12", "3"; false when anything else is there.
bool Read_Numbers(std::string_view text, char separator, std::vector<int>& out) {
  // An empty text succeeds with an empty list, so callers must check the count as well as the
  // result.
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    int v = 0;
    size_t digits = 0;
    // Five digits at most keep v far from overflow. A sixth digit is then met where the separator
    // should be and refuses the text.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 5; ++i, ++digits)
      v = v * 10 + (text[i] - '0');
    out.push_back(v);
    if (i == text.size()) break;
    if (text[i] != separator) return false;
    // A separator must be followed by another number, so "1.2." is refused.
    if (++i == text.size()) return false;
  }
  return true;
}

}  // namespace

std::optional<platform::TDateTime> Date_Time_From_Text(std::string_view text, bool time_only) {
  std::string_view date = text;
  std::string_view time;
  if (time_only) {
    date = {};
    time = text;
  } else if (const size_t blank = text.find(' '); blank != std::string_view::npos) {
    date = text.substr(0, blank);
    time = text.substr(blank + 1);
  }
  platform::TSystemTime t;
  std::vector<int> n;
  if (!date.empty()) {
    if (!Read_Numbers(date, '.', n) || n.size() != 3) return std::nullopt;
    if (!platform::Is_Valid_Date(n[2], n[1], n[0])) return std::nullopt;
    t.Day = static_cast<uint16_t>(n[0]);
    t.Month = static_cast<uint16_t>(n[1]);
    t.Year = static_cast<uint16_t>(n[2]);
  } else {
    // A time without a date is set on 30.12.1899, day 0 of the date-time count, so only the
    // fraction of a day remains.
    t.Year = 1899;
    t.Month = 12;
    t.Day = 30;
  }
  if (!time.empty()) {
    // Seconds may carry up to three digits of milliseconds.
    if (const size_t point = time.find('.'); point != std::string_view::npos) {
      const std::string_view fraction = time.substr(point + 1);
      if (fraction.empty() || fraction.size() > 3 ||
          !std::all_of(fraction.begin(), fraction.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
      int ms = 0;
      // Missing places count as zeros, since the digits are a decimal fraction: "5" is 500 ms and
      // "05" is 50 ms.
      for (size_t i = 0; i < 3; ++i) ms = ms * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
      t.Milliseconds = static_cast<uint16_t>(ms);
      time = time.substr(0, point);
      // The fraction belongs to the seconds, so "12:30.5" is refused, as it has none.
      if (std::count(time.begin(), time.end(), ':') != 2) return std::nullopt;
    }
    if (!Read_Numbers(time, ':', n) || n.size() < 2 || n.size() > 3) return std::nullopt;
    if (n[0] > 23 || n[1] > 59 || (n.size() == 3 && n[2] > 59)) return std::nullopt;
    t.Hour = static_cast<uint16_t>(n[0]);
    t.Minute = static_cast<uint16_t>(n[1]);
    t.Second = static_cast<uint16_t>(n.size() == 3 ? n[2] : 0);
  } else if (date.empty()) {
    return std::nullopt;
  }
  return platform::To_DateTime(t);
}

bool Is_Whole_Number_Field(FT t) { return t == FT::Short || t == FT::Long || t == FT::Auto_Inc; }
bool Is_Fraction_Field(FT t) { return t == FT::Number || t == FT::Currency; }

namespace {

// Separate from Date_Time_Text because that drops a midnight time, while a time field at midnight
// must read 00:00:00.
std::string Time_Text(platform::TDateTime t) {
  const platform::TSystemTime s = platform::From_DateTime(t);
  char buf[24];  // room for any uint16_t, which the compiler cannot rule out
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", s.Hour, s.Minute, s.Second);
  return buf + Milliseconds_Text(s);
}

// Letter case is ignored, so the "True" and "False" that Field_As_Text writes are read back.
std::optional<bool> Parse_Logical(std::string_view text) {
  const std::string t = platform::Lower_Case(text);
  if (t == "true" || t == "yes" || t == "y" || t == "j" || t == "1") return true;
  if (t == "false" || t == "no" || t == "n" || t == "e" || t == "0") return false;
  return std::nullopt;
}

}  // namespace

std::string Field_As_Text(const platform::ParadoxTable& t, int row, int field, char decimal_separator) {
  const FT type = t.Fields()[static_cast<size_t>(field)].type;
  // A null alpha field and an empty one give the same text; storing that text makes the field
  // null.
  if (type == FT::Alpha) return t.Text(row, field).value_or("");
  if (Is_Whole_Number_Field(type)) {
    const auto v = t.Integer(row, field);
    return v ? std::to_string(*v) : "";
  }
  if (Is_Fraction_Field(type)) {
    const auto v = t.Number(row, field);
    return v ? General_Number_Text(*v, 15, decimal_separator) : "";
  }
  if (type == FT::Logical) {
    const auto v = t.Logical(row, field);
    return v ? (*v ? "True" : "False") : "";
  }
  if (platform::Is_Date_Time_Field(type)) {
    const auto v = t.Date_Time(row, field);
    if (!v) return "";
    if (type == FT::Time) return Time_Text(*v);
    // Dropping the fraction leaves midnight, which Date_Time_Text shows as the date alone.
    return Date_Time_Text(type == FT::Date ? std::floor(*v) : *v, true);
  }
  return "";
}

bool Store_Field_Text(platform::ParadoxTable& t, int row, int field, const std::string& text,
                      std::string_view separators, std::string* why) {
  const platform::ParadoxField& f = t.Fields()[static_cast<size_t>(field)];
  // Built only for a refusal: an import stores hundreds of thousands of cells.
  const auto quoted = [&] { return "'" + text + "' is not a valid value for field " + f.name; };
  if (text.empty()) return t.Set_Null(row, field);
  if (f.type == FT::Alpha) {
    // A text too long is refused rather than stored shortened: if cutting it to the field's size
    // changes it, it does not fit.
    if (Cut_Text(text, static_cast<size_t>(f.size)) != text) {
      *why = "Field " + f.name + " holds at most " + std::to_string(f.size) + " characters";
      return false;
    }
    if (!t.Set_Text(row, field, text)) {
      *why = "Field " + f.name + ": the text cannot be written in the table's code page";
      return false;
    }
    return true;
  }
  if (Is_Whole_Number_Field(f.type) || Is_Fraction_Field(f.type)) {
    std::optional<double> v;
    if (Is_Whole_Number_Field(f.type)) {
      const auto i = platform::Parse_Int32(text);
      // A double holds any 32-bit whole number exactly, so both kinds can share the Set_Number
      // call below.
      if (i) v = *i;
    } else {
      v = platform::Parse_Decimal<double>(text, separators, /*signed_text=*/true, /*exponent=*/true);
    }
    if (!v) {
      *why = quoted();
      return false;
    }
    // The text is a number by now, so a refusal here is reported as a matter of range, not of
    // form.
    if (!t.Set_Number(row, field, *v)) {
      *why = text + " is out of the range of field " + f.name;
      return false;
    }
    return true;
  }
  if (f.type == FT::Logical) {
    const auto v = Parse_Logical(text);
    if (!v) *why = quoted();
    return v && t.Set_Logical(row, field, *v);
  }
  if (platform::Is_Date_Time_Field(f.type)) {
    const auto v = Date_Time_From_Text(text, f.type == FT::Time);
    if (!v || !t.Set_Date_Time(row, field, *v)) {
      *why = quoted();
      return false;
    }
    return true;
  }
  *why = "Field " + f.name + " cannot be edited here";
  return false;
}

std::optional<uint32_t> First_Control_Character(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size(); ++i) {
    // Scanning bytes is enough: in UTF-8 the bytes of a longer sequence are all 0x80 or above, so
    // none can look like a C0 control or DEL.
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if ((byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') || byte == 0x7F) return byte;
    // C1 controls are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[i + 1]);
      // After C2 the second byte equals the code point: C2 85 is U+0085 and returns 0x85.
      if (next >= 0x80 && next <= 0x9F) return next;
    }
  }
  return std::nullopt;
}

std::string Fields_Without_Column(const platform::ParadoxTable& table, const std::vector<int>& map) {
  const auto& fields = table.Fields();
  // Marking by field lets two columns map to the same one without harm, and the names come out in
  // table order.
  std::vector<bool> mapped(fields.size(), false);
  for (const int field : map)
    if (field >= 0 && static_cast<size_t>(field) < fields.size()) mapped[static_cast<size_t>(field)] = true;
  std::vector<std::string_view> missing;
  for (size_t f = 0; f < fields.size(); ++f)
    if (!mapped[f]) missing.push_back(fields[f].name);
  if (missing.empty()) return {};
  std::string text = missing.size() == 1 ? "the field " : "the fields ";
  for (size_t i = 0; i < missing.size(); ++i) {
    // The last name is joined by "and", the ones between by commas.
    if (i > 0) text += i + 1 == missing.size() ? " and " : ", ";
    text += missing[i];
  }
  return text;
}

std::string Header_Name_Hint(std::string_view name, const std::vector<std::string_view>& names,
                             std::string_view what) {
  // Call this only for a name that matches none of the list exactly: an exact match would still
  // get the letter case hint.
  const std::string_view trimmed = platform::Trim(name);
  const bool spaces = trimmed.size() != name.size();
  const auto same_letters = [trimmed](std::string_view known) {
    // The lengths are compared first because std::equal takes no end for the second range and
    // would read past a shorter name.
    return known.size() == trimmed.size() &&
           std::equal(known.begin(), known.end(), trimmed.begin(), [](char a, char b) {
             return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
           });
  };
  // A name that is one of them but for the blanks around it first: those
  // are all that is wrong with it.
  if (spaces)
    for (const std::string_view known : names)
      if (known == trimmed)
        return " (the " + std::string(what) + " is " + std::string(known) + ": spaces around the name)";
  // Reached with spaces only when no name matched exactly after trimming, so there the letter case
  // differs too and the hint names both.
  for (const std::string_view known : names)
    if (same_letters(known))
      return " (the " + std::string(what) + " is " + std::string(known) + ": " +
             (spaces ? "spaces around the name, and letter case counts)" : "letter case counts)");
  return {};
}

}  // namespace conc
