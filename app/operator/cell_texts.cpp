/*
 * Turns date-times, object values, time tags and edit-mask input into the strings the operator
 * windows show or read, with one free function for each kind of text and no state between them.
 */
#include "app/operator/cell_texts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "concentrator/image/short_text.h"
#include "concentrator/settings/log_files.h"
#include "platform/plain_text.h"

namespace conc {

namespace {

constexpr double Unix_Epoch_Days = 25569;  // 1970-01-01 in days since 1899-12-30
constexpr double First_Date_Time = -693593;  // 0001-01-01
constexpr double Last_Date_Time = 2958466;  // 10000-01-01

}  // namespace

std::string Date_Label_Text(const platform::TSystemTime& t) {
  return std::to_string(t.Day) + "." + std::to_string(t.Month) + "." + std::to_string(t.Year);
}

std::string Time_Label_Text(const platform::TSystemTime& t) {
  return std::to_string(t.Hour) + ":" + std::to_string(t.Minute) + ":" + std::to_string(t.Second);
}

std::string Object_Value_Text(TObjectType type, double value, char decimal_separator) {
  if (type == TObjectType::TIME && std::isfinite(value)) {
    // The time of day is the fraction of the day count: 129600 s give 25569 + 1.5 = 25570.5, noon
    // on 1970-01-02.
    const double days = Unix_Epoch_Days + std::round(value) / 86400.0;
    // A value beyond the years a date-time can name is shown as the number.
    if (days >= First_Date_Time && days < Last_Date_Time) return Date_Time_Text(days);
  }
  return General_Number_Text(value, 8, decimal_separator);
}

std::string Time_Tag_Text(const TTimeTag& tag) {
  // Msec holds the seconds as well and is split without padding: 5007 gives 5.7, not 5.007.
  std::string text = std::to_string(tag.Day) + "." + std::to_string(tag.Month) + "." + std::to_string(tag.Year) +
                     "   " + std::to_string(tag.Hour) + ":" + std::to_string(tag.Minute) + ":" +
                     std::to_string(tag.Msec / 1000) + "." + std::to_string(tag.Msec % 1000);
  // Doubt goes before origin: a local tag that is also untrusted gets the question marks and no
  // exclamation mark.
  if (Time_Untrusted(tag)) return "?" + text + "?";
  if (tag.Source == Time_Source_Local) return text + "!";
  return text;
}

std::string Edit_Mask_Text(std::string_view text, size_t length) {
  std::string cut = Cut_Text(text, length);
  // The cut comes first, so mask blanks count towards the length: 12_4 with length 3 becomes 12_
  // and then 12.
  cut.erase(std::remove(cut.begin(), cut.end(), '_'), cut.end());
  return std::string(platform::Trim(cut));
}

}  // namespace conc
