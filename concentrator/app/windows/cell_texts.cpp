/*
 * Converts values to the texts shown in cells and labels, and reads typed dates, times and edit
 * masks back. Object_Value_Text chooses between the date-time form and General_Number_Text, which
 * rounds through snprintf and then lays out the digits itself. Date_Time_From_Text splits its
 * input and has Read_Numbers parse each half before it checks the ranges. The functions keep no
 * state between calls, and unusable input gives nullopt rather than an exception.
 */
#include "concentrator/app/windows/cell_texts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "concentrator/core/log_files.h"
#include "concentrator/core/short_text.h"
#include "platform/plain_text.h"

namespace conc {

namespace {

constexpr double Unix_Epoch_Days = 25569;  // 1970-01-01 in days since 1899-12-30
// The range is half open: the first day is included, the last limit is not.
constexpr double First_Date_Time = -693593;  // 0001-01-01
constexpr double Last_Date_Time = 2958466;  // 10000-01-01

}  // namespace

std::string Date_Time_Text(platform::TDateTime t) {
  const platform::TSystemTime s = platform::From_DateTime(t);
  std::string text = Log_Date_Time_Text(s);
  // Milliseconds count too, so 5 ms past midnight still shows the time. The cut relies on the log
  // text having a blank between date and time.
  if (s.Hour == 0 && s.Minute == 0 && s.Second == 0 && s.Milliseconds == 0) text.resize(text.find(' '));
  return text;
}

std::string Date_Label_Text(const platform::TSystemTime& t) {
  return std::to_string(t.Day) + "." + std::to_string(t.Month) + "." + std::to_string(t.Year);
}

std::string Time_Label_Text(const platform::TSystemTime& t) {
  return std::to_string(t.Hour) + ":" + std::to_string(t.Minute) + ":" + std::to_string(t.Second);
}

std::string General_Number_Text(double value, int digits, char decimal_separator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  // Also catches negative zero, which would otherwise come out with a minus sign.
  if (value == 0) return "0";
  // The digits rounded to the precision and the decimal exponent of the
  // first of them, from the one conversion that rounds correctly.
  char buf[64];
  // One digit stands before the point, hence digits - 1: with 8 digits, 1234.5 gives
  // "1.2345000e+03". The precision must be at least 1, and up to 56 digits fit the buffer with
  // sign and exponent.
  std::snprintf(buf, sizeof buf, "%.*e", digits - 1, value);
  const std::string text = buf;
  const size_t e_at = text.find('e');
  const int exponent = std::atoi(text.c_str() + e_at + 1);
  const bool negative = text[0] == '-';
  std::string mantissa;
  // Keeping digits only skips the decimal point, whichever character the C locale uses for it. The
  // zeros at the end go next, so the example leaves "12345".
  for (size_t i = negative ? 1 : 0; i < e_at; ++i)
    if (text[i] >= '0' && text[i] <= '9') mantissa += text[i];
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();

  std::string out = negative ? "-" : "";
  // The exponent is that of the rounded number: with 8 digits, 99999999.6 rounds up to exponent 8
  // and shows as "1E8". At the small end, 0.00001 has exponent -5 and stays in fixed notation.
  if (exponent >= digits || exponent < -5) {
    out += mantissa[0];
    if (mantissa.size() > 1) out += decimal_separator + mantissa.substr(1);
    out += "E" + std::to_string(exponent);
    return out;
  }
  if (exponent < 0) {
    out += "0";
    out += decimal_separator;
    // For 0.0125 the exponent is -2 and the mantissa "125", so one zero goes in between.
    out += std::string(static_cast<size_t>(-exponent - 1), '0') + mantissa;
    return out;
  }
  const auto whole = static_cast<size_t>(exponent + 1);
  // Whole numbers get back the zeros stripped above: 1200 has mantissa "12" and four whole places,
  // so two zeros are added.
  if (mantissa.size() <= whole) return out + mantissa + std::string(whole - mantissa.size(), '0');
  return out + mantissa.substr(0, whole) + decimal_separator + mantissa.substr(whole);
}

std::string Object_Value_Text(TObjectType type, double value, char decimal_separator) {
  if (type == TObjectType::TIME && std::isfinite(value)) {
    // A value of 86400 gives 25569 + 1 = 25570, which is 2 January 1970. Rounding to whole seconds
    // comes first, so no milliseconds are left to show.
    const double days = Unix_Epoch_Days + std::round(value) / 86400.0;
    // A value beyond the years a date-time can name is shown as the number.
    if (days >= First_Date_Time && days < Last_Date_Time) return Date_Time_Text(days);
  }
  return General_Number_Text(value, 8, decimal_separator);
}

std::string Time_Tag_Text(const TTimeTag& tag) {
  // Msec holds the seconds as well as the milliseconds, and the latter are not padded: 12005 shows
  // as "12.5", 12345 as "12.345".
  std::string text = std::to_string(tag.Day) + "." + std::to_string(tag.Month) + "." + std::to_string(tag.Year) +
                     "   " + std::to_string(tag.Hour) + ":" + std::to_string(tag.Minute) + ":" +
                     std::to_string(tag.Msec / 1000) + "." + std::to_string(tag.Msec % 1000);
  if (tag.Source == Time_Source_Doubtful) return "?" + text + "?";
  if (tag.Source == Time_Source_Local) return text + "!";
  return text;
}

std::string Edit_Mask_Text(std::string_view text, size_t length) {
  // The cut comes before the blanks are deleted, so each '_' still counts towards the length:
  // "12_4" cut to 3 gives "12".
  std::string cut = Cut_Text(text, length);
  cut.erase(std::remove(cut.begin(), cut.end(), '_'), cut.end());
  return std::string(platform::Trim(cut));
}

namespace {

// Whole numbers of a text: "12", "3"; false when anything else is there.
bool Read_Numbers(std::string_view text, char separator, std::vector<int>& out) {
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    int v = 0;
    size_t digits = 0;
    // At most five digits are taken, which keeps the value far from overflow. A sixth digit is
    // then met where a separator is due, and the text is refused.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 5; ++i, ++digits)
      v = v * 10 + (text[i] - '0');
    out.push_back(v);
    if (i == text.size()) break;
    if (text[i] != separator) return false;
    // A separator at the very end is refused, as in "1.2.". An empty text passes with no numbers,
    // so callers must check the count.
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
    if (n[0] < 1 || n[1] < 1 || n[1] > 12 || n[2] < 1 || n[2] > 9999) return std::nullopt;
    // February is listed with 29 days; the leap year test below refuses the 29th in other years.
    // By that test 2000 is a leap year and 1900 is not.
    static constexpr int Days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (n[2] % 4 == 0 && n[2] % 100 != 0) || n[2] % 400 == 0;
    if (n[0] > Days[n[1] - 1] || (n[1] == 2 && n[0] == 29 && !leap)) return std::nullopt;
    t.Day = static_cast<uint16_t>(n[0]);
    t.Month = static_cast<uint16_t>(n[1]);
    t.Year = static_cast<uint16_t>(n[2]);
  } else {
    // Without a date the day is 1899-12-30, day 0 of the date-time count, so the result is just
    // the fraction of a day: 6:00 gives 0.25.
    t.Year = 1899;
    t.Month = 12;
    t.Day = 30;
  }
  if (!time.empty()) {
    if (!Read_Numbers(time, ':', n) || n.size() < 2 || n.size() > 3) return std::nullopt;
    if (n[0] > 23 || n[1] > 59 || (n.size() == 3 && n[2] > 59)) return std::nullopt;
    t.Hour = static_cast<uint16_t>(n[0]);
    t.Minute = static_cast<uint16_t>(n[1]);
    t.Second = static_cast<uint16_t>(n.size() == 3 ? n[2] : 0);
  } else if (date.empty()) {
    // Neither a date nor a time was given, as with an empty text.
    return std::nullopt;
  }
  return platform::To_DateTime(t);
}

}  // namespace conc
