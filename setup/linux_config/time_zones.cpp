/*
 * Parses, checks and rewrites time zone texts whose offsets count east of Greenwich as positive,
 * and keeps the list of named zones. In a zone, the full text and its parsed parts exist side by
 * side: setting the text parses it into the parts, setting a part rebuilds the text, and the
 * device's west-positive form is made from the parts. The checks run in layers: first the form,
 * then numeric names against their offsets, then what the device could not read. The list owns its
 * entries, points at one of them as current, and finds them through a name index that is rebuilt
 * on the next lookup after a rename or removal. Stored entries arrive with '#' for ',' and "##"
 * between name and zone, are turned into two lines, and then added or merged by name.
 */
#include "setup/linux_config/time_zones.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "setup/linux_config/text_blocks.h"
#include "setup/model/setup_utils.h"
#include "setup/model/unique_strings.h"

namespace setup {

namespace {

// Gives at least one piece, so callers may read pieces[0] unchecked: empty text gives one empty
// piece, and a separator at the end gives an empty last one. The pieces are views and live no
// longer than `text`.
std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) break;
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// These characters end a name in ParseSpec, so a name can hold a digit or sign only inside angle
// brackets.
bool IsOffsetChar(char c) { return c == '+' || c == '-' || c == ':' || IsDigit(c); }
bool HasLowerCase(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// A run of at most `max_digits` digits (nothing else) as its number.
std::optional<int> SmallNumber(std::string_view text, size_t max_digits) {
  // The digit limit also guards the sum below against overflow: the callers pass at most 9, and
  // 999999999 still fits an int.
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Text that is not a plain number is out of range, so callers need no separate check for empty
// pieces or stray signs.
bool InRange(std::string_view text, size_t max_digits, int low, int high) {
  const std::optional<int> v = SmallNumber(text, max_digits);
  return v && *v >= low && *v <= high;
}

// [+-]h..[:mm[:ss]]: at most `hour_digits` hour digits up to `max_hours`,
// minutes and seconds 0 to 59.
bool IsValidClockText(std::string_view text, size_t hour_digits, int max_hours) {
  if (text.empty() || !IsDigit(text.back())) return false;
  const std::vector<std::string_view> pieces = SplitAt(text, ':');
  if (pieces.size() > 3) return false;
  std::string_view hours = pieces[0];
  // One sign is allowed, on the hours only. It applies to the whole time, and a second sign fails
  // the digit check in InRange.
  if (!hours.empty() && (hours.front() == '+' || hours.front() == '-')) hours.remove_prefix(1);
  if (!InRange(hours, hour_digits, 0, max_hours)) return false;
  for (size_t i = 1; i < pieces.size(); ++i)
    if (!InRange(pieces[i], 2, 0, 59)) return false;
  return true;
}

// An offset [+-]h[h][:mm[:ss]] in seconds, east-positive as written; 0
// when empty or unreadable, as the device form wants.
int64_t OffsetSeconds(std::string_view text) {
  // This check is what makes the rest work: it rules out empty text before front() is read, and
  // guarantees pieces of one or two digits, so SmallNumber below has a value to dereference.
  if (!TPosixTimezoneString::IsValidOffset(text, false)) return 0;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::vector<std::string_view> pieces = SplitAt(text, ':');
  int64_t seconds = 0;
  // The unit runs 3600, 60, 1 over hours, minutes and seconds: "+5:30" is 5 * 3600 + 30 * 60 =
  // 19800.
  int64_t unit = 3600;
  for (std::string_view piece : pieces) {
    seconds += *SmallNumber(piece, 2) * unit;
    unit /= 60;
  }
  return negative ? -seconds : seconds;
}

// The DST offset's shift from standard time, in seconds. Left out, it is
// one hour, as POSIX reads a DST name without an offset ("CET+1CEST,..."
// is one hour ahead in summer, as "CET-1CEST,..." is on the device).
int64_t DstShiftSeconds(std::string_view dst_offset) {
  // Only an empty offset means one hour; an unreadable one counts as 0 through OffsetSeconds.
  return dst_offset.empty() ? 3600 : OffsetSeconds(dst_offset);
}

// Writes the shortest form that IsValidOffset reads back: hours unpadded, minutes and seconds in
// two digits and only when needed. -19800 gives "-5:30", 7200 gives "2", and 0 gives "0". A
// positive value gets no sign; EastText adds it.
std::string OffsetText(int64_t seconds) {
  std::string text;
  if (seconds < 0) {
    text = "-";
    seconds = -seconds;
  }
  // The sign is already taken off, so the divisions and remainders work on a positive number and
  // the minus stands once, before the hours.
  const int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  text += std::to_string(h);
  auto two = [](int64_t v) { return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10); };
  if (m != 0 || s != 0) text += ":" + two(m);
  if (s != 0) text += ":" + two(s);
  return text;
}

// East-positive as the editor writes it, with its sign: "+2", "-4",
// "+5:30", "+0".
std::string EastText(int64_t seconds) { return (seconds >= 0 ? "+" : "") + OffsetText(seconds); }
std::string UtcText(int64_t seconds) { return seconds == 0 ? "UTC" : "UTC" + EastText(seconds); }

// A quoted abbreviation of a sign and two, four or six digits ("<-04>",
// "<+0545>", as tzdata names zones by their offsets) names its offset from
// UTC, east of Greenwich positive: its seconds. Any other name (letters,
// quoted or not) names none.
std::optional<int64_t> NamedOffset(std::string_view name) {
  if (name.size() < 2 || name.front() != '<' || name.back() != '>') return std::nullopt;
  std::string_view quoted = name.substr(1, name.size() - 2);
  if (quoted.empty() || (quoted.front() != '+' && quoted.front() != '-')) return std::nullopt;
  const bool negative = quoted.front() == '-';
  quoted.remove_prefix(1);
  if (quoted.size() != 2 && quoted.size() != 4 && quoted.size() != 6) return std::nullopt;
  int64_t seconds = 0;
  int64_t unit = 3600;
  // Takes two digits at a time: "<+0545>" gives 5 * 3600 + 45 * 60 = 20700. Hours have no limit
  // here, since the result is only compared with offsets that were checked elsewhere.
  for (size_t i = 0; i < quoted.size(); i += 2, unit /= 60) {
    const std::optional<int> v = SmallNumber(quoted.substr(i, 2), 2);
    if (!v || (i > 0 && *v > 59)) return std::nullopt;
    seconds += *v * unit;
  }
  return negative ? -seconds : seconds;
}

// The editor's offsets are east-positive and its DST offset is the shift
// from standard time, where POSIX (and tzdata's own zone texts) count west
// of Greenwich positive: "<-04>4" pasted from tzdata would be four hours
// east, eight hours off. A numeric name says which offset is meant, so a
// text whose offsets contradict it is refused with what to write instead.
// Empty when no numeric name is contradicted.
std::string NamedOffsetMismatch(const TPosixTimezoneString::TSpec& spec) {
  // Expects a spec that passed the form check, because OffsetSeconds would turn an unreadable
  // offset into 0 and the comparison would then mean nothing.
  const int64_t standard = OffsetSeconds(spec.StdOffset);
  // For "<-04>4" the name says -14400 and the offset +14400, so the message proposes "<-04>-4".
  if (const std::optional<int64_t> named = NamedOffset(spec.StdName); named && *named != standard) {
    const std::string offset = spec.StdOffset.empty() ? "no offset" : "its offset " + spec.StdOffset;
    return "'" + spec.StdName + spec.StdOffset + "' names " + UtcText(*named) + " but " + offset +
           " in this editor's east-positive form means " + UtcText(standard) + ": write " + spec.StdName +
           EastText(*named);
  }
  if (spec.DstName.empty()) return {};
  // Summer time is the standard offset plus the shift. In "<-04>-4<-03>+1" that is -14400 + 3600 =
  // -10800, which is what "<-03>" names.
  const int64_t summer = standard + DstShiftSeconds(spec.DstOffset);
  if (const std::optional<int64_t> named = NamedOffset(spec.DstName); named && *named != summer) {
    const std::string offset = spec.DstOffset.empty() ? "no offset (one hour, as POSIX reads it)" : spec.DstOffset;
    // The proposed DST offset is the named offset less the standard one, as the editor's form
    // wants a shift: for "<-04>-4<-03>-3" it is -10800 + 14400 = 3600, written "<-03>+1".
    return "'" + spec.DstName + spec.DstOffset + "' names " + UtcText(*named) +
           " but in this editor's form the DST offset is the shift from standard time (" + UtcText(standard) +
           "): " + offset + " means " + UtcText(summer) + ": write " + spec.DstName + EastText(*named - standard);
  }
  return {};
}

// What the device's C library would read otherwise than this editor shows
// it, written into etc/TZ: a name of letters shorter than three of them or
// with other characters in it (POSIX reads such a zone as none, the
// device keeps UTC), and a summer time more than a day from UTC (POSIX
// offsets have at most 24 hours; the library cuts more to 24). Empty when
// the device reads the zone as shown.
std::string DeviceUnreadable(const TPosixTimezoneString::TSpec& spec) {
  for (const std::string* name : {&spec.StdName, &spec.DstName}) {
    // An absent DST name is nothing to complain of, and the content of a quoted name was already
    // checked by ParseSpec.
    if (name->empty() || name->front() == '<') continue;
    const bool letters = std::all_of(name->begin(), name->end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (name->size() < 3 || !letters)
      return "the name '" + *name + "' is not of three letters or more: the device would read no zone in it and "
             "keep UTC";
  }
  if (spec.DstName.empty()) return {};
  // The limit is 24:59:59, so minutes and seconds beyond the 24th hour still pass. "+23" with a
  // shift of "+2" is 25 hours, 90000 seconds against 89999, and is refused. Standard time needs no
  // such test, as IsValidOffset stops at 23 hours.
  constexpr int64_t Day = 24 * 3600 + 59 * 60 + 59;
  const int64_t summer = OffsetSeconds(spec.StdOffset) + DstShiftSeconds(spec.DstOffset);
  if (summer > Day || summer < -Day)
    return "'" + spec.DstName + spec.DstOffset + "' puts summer time at " + UtcText(summer) +
           ", more than the 24 hours a zone may lie from UTC";
  return {};
}

// The inverse of SplitRule: an empty time leaves out the slash as well.
std::string RuleText(const std::string& date, const std::string& time) {
  return time.empty() ? date : date + "/" + time;
}

// Replaces the first "##" by a line break and every further '#' by ','.
std::string ListInputToLines(std::string_view input) {
  // Without "##" the result stays a single line, which SetFromLines does not take as a name and
  // zone.
  const size_t at = input.find("##");
  if (at == std::string_view::npos) return ReplaceAll(input, "#", ",");
  return std::string(input.substr(0, at)) + "\r\n" + ReplaceAll(input.substr(at + 2), "#", ",");
}

}  // namespace

// ---- TPosixTimezoneString ----

TPosixTimezoneString::TPosixTimezoneString() : Zone(DefaultZone), Name(DefaultName) { ParsePosixTz(); }

// Owner_ is left out on purpose of the list and so stays null: a copy that kept it would mark a
// list stale that does not hold it.
TPosixTimezoneString::TPosixTimezoneString(const TPosixTimezoneString& other)
    : Zone(other.Zone),
      Name(other.Name),
      StdName(other.StdName),
      StdOffset(other.StdOffset),
      DstName(other.DstName),
      DstOffset(other.DstOffset),
      StartDate(other.StartDate),
      StartTime(other.StartTime),
      EndDate(other.EndDate),
      EndTime(other.EndTime) {}

// Owner_ is not assigned, so a listed zone goes on reporting to its own list and a free zone stays
// free.
TPosixTimezoneString& TPosixTimezoneString::operator=(const TPosixTimezoneString& other) {
  if (this == &other) return *this;
  Zone = other.Zone;
  Name = other.Name;
  StdName = other.StdName;
  StdOffset = other.StdOffset;
  DstName = other.DstName;
  DstOffset = other.DstOffset;
  StartDate = other.StartDate;
  StartTime = other.StartTime;
  EndDate = other.EndDate;
  EndTime = other.EndTime;
  NameChanged();
  return *this;
}

// The index is keyed by name, so a rename has to mark it stale or lookups would still find the old
// name. Code that writes the public Name field directly bypasses this; SetName does not. A zone
// without a list has nothing to tell.
void TPosixTimezoneString::NameChanged() {
  if (Owner_ != nullptr) Owner_->IndexStale_ = true;
}

// Invalid text is stored in Zone while the parts keep earlier values, so the two can differ. The
// next part setter then rebuilds Zone from the parts and the invalid text is gone.
void TPosixTimezoneString::SetZoneText(std::string_view text) {
  Zone = text;
  ParsePosixTz();
}

void TPosixTimezoneString::SetName(std::string_view name) {
  Name = name;
  NameChanged();
}

// Each of these setters replaces the whole of Zone, so several parts changed in a row pass through
// intermediate texts that may not be valid zones.
void TPosixTimezoneString::SetStdName(std::string_view v) { StdName = v, Rebuild(); }
void TPosixTimezoneString::SetStdOffset(std::string_view v) { StdOffset = v, Rebuild(); }
void TPosixTimezoneString::SetDstName(std::string_view v) { DstName = v, Rebuild(); }
void TPosixTimezoneString::SetDstOffset(std::string_view v) { DstOffset = v, Rebuild(); }
void TPosixTimezoneString::SetStartDate(std::string_view v) { StartDate = v, Rebuild(); }
void TPosixTimezoneString::SetStartTime(std::string_view v) { StartTime = v, Rebuild(); }
void TPosixTimezoneString::SetEndDate(std::string_view v) { EndDate = v, Rebuild(); }
void TPosixTimezoneString::SetEndTime(std::string_view v) { EndTime = v, Rebuild(); }

// Clearing the name is enough, because Rebuild and GetPosixZone leave out the DST offset and both
// rules when it is empty.
void TPosixTimezoneString::ClearDst() {
  DstName.clear();
  Rebuild();
}

// A line break after the zone is tolerated, since SplitLines starts no further line there. A name
// followed by a break and nothing else is one line and is ignored.
void TPosixTimezoneString::SetFromLines(std::string_view text) {
  const TLines lines = SplitLines(text);
  if (lines.size() != 2) return;
  SetName(lines[0]);
  SetZoneText(lines[1]);
}

void TPosixTimezoneString::SetFromSeparated(char separator, std::string_view text) {
  const std::string s(1, separator);
  // The doubled separator must go first; replacing single ones first would turn it into ",,". With
  // ';', "Berlin;DE;;CET+1" becomes the lines "Berlin,DE" and "CET+1".
  SetFromLines(ReplaceAll(ReplaceAll(text, s + s, "\r\n"), s, ","));
}

std::string TPosixTimezoneString::GetLinesText() const { return Name + "\r\n" + Zone; }

// With '#', the name "Berlin, DE" and zone "CET+1" give "Berlin# DE##CET+1". Commas of name and
// zone are replaced alike, which is why NameRefusal limits where a name may have them.
std::string TPosixTimezoneString::GetEntryText(char separator) const {
  const std::string s(1, separator);
  return ReplaceAll(Name + s + s + Zone, ",", s);
}

// Judges the Zone text and not the parts: after invalid text the parts can still hold an earlier
// zone, from which GetPosixZone would build a plausible but different one.
platform::TextOutcome TPosixTimezoneString::DeviceFormRefusal() const {
  const platform::TextOutcome zone = ZoneTextRefusal(Zone);
  if (zone) return platform::TextOutcome::Accepted();
  return platform::TextOutcome::Refused("The time zone \"" + Name + "\" (" + Zone + ") is not a valid zone text (" +
                                        zone.Message + "); etc\\TZ keeps its previous text.");
}

// Works from the parts. The DST offset changes from a shift to a full offset from UTC and both
// signs are turned: "EET+2EEST+1" has a = 7200 and b = 3600, giving "EET-2EEST-3". The rules are
// copied unchanged. Plain "UTC" becomes "UTC0", with the offset written out.
std::string TPosixTimezoneString::GetPosixZone() const {
  const int64_t a = OffsetSeconds(StdOffset);
  const int64_t b = DstShiftSeconds(DstOffset);
  std::string text = StdName + OffsetText(-a);
  if (!DstName.empty())
    text += DstName + OffsetText(-(a + b)) + "," + RuleText(StartDate, StartTime) + "," + RuleText(EndDate, EndTime);
  return text;
}

// Two hour digits at most is also what OffsetSeconds relies on when it reads the pieces.
bool TPosixTimezoneString::IsValidOffset(std::string_view text, bool empty_allowed) {
  if (text.empty()) return empty_allowed;
  return IsValidClockText(text, 2, 23);
}

bool TPosixTimezoneString::IsValidTime(std::string_view text) {
  // A rule's time may lie up to a week (167 hours) after or before the
  // midnight of its date: POSIX and glibc read such times, and tzdata
  // needs them (Asia/Jerusalem switches at 26:00, Asia/Gaza at 50:00).
  return text.empty() || IsValidClockText(text, 3, 167);
}


// Takes three forms: "M10.5.0" (month 1 to 12, week 1 to 5, weekday 0 to 6), "J" with a day from 1
// to 365, and a bare day from 0 to 365.
bool TPosixTimezoneString::IsValidDate(std::string_view text) {
  if (text.empty() || !IsDigit(text.back())) return false;
  if (text.front() == 'M') {
    const std::vector<std::string_view> pieces = SplitAt(text.substr(1), '.');
    return pieces.size() == 3 && InRange(pieces[0], 2, 1, 12) && InRange(pieces[1], 2, 1, 5) &&
           InRange(pieces[2], 2, 0, 6);
  }
  // Nine digits cannot overflow and are far beyond 365 anyway.
  if (text.front() == 'J') return InRange(text.substr(1), 9, 1, 365);
  if (IsDigit(text.front())) return InRange(text, 9, 0, 365);
  return false;
}

// Date and Time are filled even when the rule is invalid, so callers must look at Valid first. A
// slash with nothing behind it counts as an empty time and passes.
TPosixTimezoneString::TRule TPosixTimezoneString::SplitRule(std::string_view text) {
  TRule rule;
  const size_t slash = text.find('/');
  rule.Date = text.substr(0, slash);
  if (slash != std::string_view::npos) rule.Time = text.substr(slash + 1);
  rule.Valid = IsValidDate(rule.Date) && (slash == std::string_view::npos || IsValidTime(rule.Time));
  return rule;
}

bool TPosixTimezoneString::IsValidRule(std::string_view text) { return SplitRule(text).Valid; }

// Reads name, offset, name, offset in one pass, where k selects the standard (0) or DST (1) pair.
// "EET+2EEST+1" fills "EET" and "+2"; the next 'E' moves k to 1 for "EEST" and "+1". Without an
// offset between them two names run together as one, so a zone with DST needs a standard offset. A
// result with Valid false may still carry parts.
TPosixTimezoneString::TSpec TPosixTimezoneString::ParseSpec(std::string_view text, bool three_part) {
  std::string names[2], offsets[2];
  size_t k = 0;
  bool in_offset = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsOffsetChar(c)) {
      offsets[k] += c;
      in_offset = true;
      continue;
    }
    // The first name character after an offset starts the next pair; a third pair has no place and
    // would index past the arrays, hence the return.
    if (in_offset) {
      ++k;
      in_offset = false;
      if (k > 1) return {};
    }
    if (c == '<') {
      // POSIX's quoted abbreviation, as tzdata writes zones without a
      // name of letters ("<-04>4<-03>"): "<", at least three letters,
      // digits, "+" or "-", ">", and it is the whole abbreviation: an
      // offset (or the end) follows it.
      const size_t close = text.find('>', i + 1);
      // A bracket may open only at the start of a name, so "EET<+02>" is refused, as is one that
      // is never closed.
      if (!names[k].empty() || close == std::string_view::npos) return {};
      const std::string_view quoted = text.substr(i + 1, close - i - 1);
      const bool name_chars = std::all_of(quoted.begin(), quoted.end(), [](char q) {
        return IsDigit(q) || q == '+' || q == '-' || (q >= 'A' && q <= 'Z') || (q >= 'a' && q <= 'z');
      });
      if (quoted.size() < 3 || !name_chars) return {};
      if (close + 1 < text.size() && !IsOffsetChar(text[close + 1])) return {};
      // The brackets stay in the name, since NamedOffset and the device form need them. Moving i
      // to the closing bracket skips the signs and digits inside, which would otherwise be read as
      // an offset.
      names[k] = text.substr(i, close - i + 1);
      i = close;
      continue;
    }
    // A bracket outside a quoted abbreviation would end or open one on
    // the device.
    if (c == '>') return {};
    names[k] += c;
  }
  // With rules present both names and the standard offset are required and only the DST offset may
  // be missing. Without rules there must be no second pair, and the offset is optional, as in
  // "UTC". Lower-case letters are refused in quoted names too. Text that begins with an offset
  // fails both ways, because names[0] stays empty.
  TSpec spec{false, names[0], offsets[0], names[1], offsets[1]};
  if (three_part)
    spec.Valid = !names[0].empty() && !offsets[0].empty() && !names[1].empty() && IsValidOffset(offsets[0], false) &&
                 IsValidOffset(offsets[1], true) && !HasLowerCase(names[0]) && !HasLowerCase(names[1]);
  else
    spec.Valid = names[1].empty() && offsets[1].empty() && !names[0].empty() && !HasLowerCase(names[0]) &&
                 (offsets[0].empty() || IsValidOffset(offsets[0], false));
  return spec;
}

bool TPosixTimezoneString::IsValidSpec(std::string_view text, bool three_part) {
  return ParseSpec(text, three_part).Valid;
}

platform::TextOutcome TPosixTimezoneString::ZoneTextRefusal(std::string_view text) {
  const std::vector<std::string_view> pieces = SplitAt(text, ',');
  const bool three_part = pieces.size() == 3;
  // Two pieces, or more than three, are no zone form; the empty spec is invalid and takes the
  // first refusal below.
  const TSpec spec = three_part || pieces.size() == 1 ? ParseSpec(pieces[0], three_part) : TSpec{};
  if (!spec.Valid || (three_part && (!IsValidRule(pieces[1]) || !IsValidRule(pieces[2]))))
    return platform::TextOutcome::Refused("not of the form std offset[dst[offset],start[/time],end[/time]]");
  // Runs after the form check, as do the device checks, because both compute with offsets that
  // must be readable by now.
  if (std::string mismatch = NamedOffsetMismatch(spec); !mismatch.empty())
    return platform::TextOutcome::Refused(std::move(mismatch));
  if (std::string unread = DeviceUnreadable(spec); !unread.empty())
    return platform::TextOutcome::Refused(std::move(unread));
  return platform::TextOutcome::Accepted();
}

bool TPosixTimezoneString::IsValidZone(std::string_view text) { return ZoneTextRefusal(text).Ok(); }

// The first reason that applies is the one reported. An empty name is accepted, and so is a single
// comma inside a name: "Berlin, DE" is stored as "Berlin# DE" and reads back unchanged.
platform::TextOutcome TPosixTimezoneString::NameRefusal(std::string_view name) {
  // The storage form writes each ',' of the name as '#' and puts "##"
  // between name and zone; the readers take the first "##" as that
  // separator, every other '#' as ',', and pass over lines that begin
  // with '#'.
  const char* why = nullptr;
  if (name.find('#') != std::string_view::npos)
    why = "a '#' stands for a ',' there and would read back as one";
  else if (name.find(",,") != std::string_view::npos)
    why = "two commas in a row are written as '##', which separates the name from the zone";
  else if (!name.empty() && name.back() == ',')
    why = "a comma at the end is written as '#', which runs into the '##' that separates the name from the zone";
  else if (!name.empty() && name.front() == ',')
    why = "a comma at the start is written as '#', which makes the line a comment in the device image";
  else if (name.find_first_of("\r\n") != std::string_view::npos)
    why = "a line break ends the entry there";
  if (why == nullptr) return platform::TextOutcome::Accepted();
  return platform::TextOutcome::Refused("The time zone name \"" + std::string(name) +
                                        "\" cannot be kept in the setup files, which write it with its zone in one "
                                        "entry: " + why + ", so it would read back as another name or zone.");
}

// Each piece is taken over on its own merits: a bad start rule leaves the old start date and time
// but not the old end. Only the form counts here, so "<-04>4" fills the parts although
// ZoneTextRefusal refuses it. Two pieces, or more than three, change nothing.
void TPosixTimezoneString::ParsePosixTz() {
  const std::vector<std::string_view> pieces = SplitAt(Zone, ',');
  if (pieces.size() == 3) {
    const TSpec spec = ParseSpec(pieces[0], true);
    if (spec.Valid) {
      StdName = spec.StdName;
      StdOffset = spec.StdOffset;
      DstName = spec.DstName;
      DstOffset = spec.DstOffset;
    }
    const TRule start = SplitRule(pieces[1]);
    if (start.Valid) {
      StartDate = start.Date;
      StartTime = start.Time;
    }
    const TRule end = SplitRule(pieces[2]);
    if (end.Valid) {
      EndDate = end.Date;
      EndTime = end.Time;
    }
  } else if (pieces.size() == 1) {
    const TSpec spec = ParseSpec(pieces[0], false);
    if (spec.Valid) {
      StdName = spec.StdName;
      StdOffset = spec.StdOffset;
      DstName.clear();
    }
  }
}

// Writes the parts unchecked in the order ParsePosixTz reads them. While DstName is empty, changes
// to the DST offset and rules are kept in the parts but do not appear in Zone.
void TPosixTimezoneString::Rebuild() {
  Zone = StdName + StdOffset;
  if (!DstName.empty())
    Zone += DstName + DstOffset + "," + RuleText(StartDate, StartTime) + "," + RuleText(EndDate, EndTime);
}

// ---- TTimeZoneList ----

void TTimeZoneList::Reindex() const {
  // emplace does not overwrite an existing key, so of several entries with one name the first
  // keeps its place in the index.
  Index_.clear();
  for (size_t i = 0; i < Entries_.size(); ++i) Index_.emplace(WithoutBlanks(Entries_[i]->Name), i);
  IndexStale_ = false;
}

// The new zone starts with the default name and zone, so input that does not give two lines still
// adds an entry, holding those defaults. The returned index is that of the new entry, at the end.
int TTimeZoneList::Add(std::string_view list_input) {
  auto zone = std::make_unique<TPosixTimezoneString>();
  zone->SetFromLines(ListInputToLines(list_input));
  // Set after the texts, so that naming the new zone does not mark the index stale and force a
  // rebuild for every entry added.
  zone->Owner_ = this;
  if (Entries_.empty()) Current = zone.get();
  // Must come before push_back, while the size is still the new entry's position. A stale index is
  // left alone, as the next lookup rebuilds it with this entry included.
  if (!IndexStale_) Index_.emplace(WithoutBlanks(zone->Name), Entries_.size());
  Entries_.push_back(std::move(zone));
  return Count() - 1;
}

TPosixTimezoneString* TTimeZoneList::AddOrUpdateZone(std::string_view name, std::string_view zone) {
  // An existing entry keeps its own spelling of the name and only its zone text changes.
  // "localtime" resolves to the current entry here, so that one is updated.
  const int index = IndexOfName(name);
  if (index < 0) return Entries_[Add(std::string(name) + "##" + std::string(zone))].get();
  Entries_[index]->SetZoneText(zone);
  return Entries_[index].get();
}

void TTimeZoneList::AddOrUpdate(std::string_view name, std::string_view zone) { AddOrUpdateZone(name, zone); }

void TTimeZoneList::ImportEntry(std::string_view entry) {
  TLines pieces;
  size_t start = 0;
  for (;;) {
    const size_t at = entry.find("##", start);
    if (at == std::string_view::npos) break;
    pieces.emplace_back(entry.substr(start, at - start));
    start = at + 2;
  }
  pieces.emplace_back(entry.substr(start));
  // With more than one separator the first and last pieces are kept: "Berlin##DE##CET+1" is read
  // as "Berlin" with zone "CET+1".
  if (pieces.size() > 2) pieces = {pieces.front(), pieces.back()};
  std::string text = pieces[0];
  for (size_t i = 1; i < pieces.size(); ++i) text += "\r\n" + pieces[i];
  const std::string lines = ReplaceAll(text, "#", ",");
  if (SplitLines(lines).size() != 2) return;
  // Scratch only carries the two texts to the merge by name; its previous content is overwritten.
  Scratch.SetFromLines(lines);
  AddOrUpdate(Scratch.Name, Scratch.Zone);
}

platform::TextOutcome TTimeZoneList::StoredEntryRefusal(std::string_view entry) {
  // A name's ",," is "##", a second separator; its ',' at the end runs into
  // the separator ("###"); its ',' at the start makes the line begin '#'.
  const size_t separator = entry.find("##");
  // The search resumes behind the first separator, so "###" does not count as two of them; run_in
  // catches that case.
  const bool two_separators =
      separator != std::string_view::npos && entry.find("##", separator + 2) != std::string_view::npos;
  const bool run_in = entry.find("###") != std::string_view::npos;
  const bool comment = !entry.empty() && entry.front() == '#';
  if (!two_separators && !run_in && !comment) return platform::TextOutcome::Accepted();
  return platform::TextOutcome::Refused(
      "The time zone entry \"" + std::string(entry) +
      "\" holds a zone name with two commas in a row or a comma at its start or end, which the setup files cannot "
      "keep (they write each comma of a name as '#' and put '##' between the name and the zone): it does not read "
      "back as the zone it was written for. Rename the zone in the time zones dialog (\"Berlin, DE\" rather than "
      "\"Berlin,,DE\"), choose it again where it is used, and save.");
}

// Text without "##" is a zone for the entry that is already current. Otherwise the named entry is
// updated or added and becomes current. Unlike in ImportEntry, a second "##" makes a third line,
// and the text is then ignored and the current entry kept.
void TTimeZoneList::SetCurrentFromText(std::string_view text) {
  if (text.find("##") == std::string_view::npos) {
    SetLocaltimeZone(text);
    return;
  }
  const std::string lines = ReplaceAll(ReplaceAll(text, "##", "\r\n"), "#", ",");
  if (SplitLines(lines).size() != 2) return;
  Scratch.SetFromLines(lines);
  Current = AddOrUpdateZone(Scratch.Name, Scratch.Zone);
}

void TTimeZoneList::SetCurrentZone(const TPosixTimezoneString* zone) {
  if (zone == nullptr) return;
  // Copies first: the zone may be an entry that the update changes.
  const std::string name = zone->Name, text = zone->Zone;
  Current = AddOrUpdateZone(name, text);
}

// Changes the zone text of the current entry, since IndexOfName maps this name to it. With no
// current entry, one really named "localtime" is added.
void TTimeZoneList::SetLocaltimeZone(std::string_view zone) { AddOrUpdate("localtime", zone); }

void TTimeZoneList::RenameOrUpdate(std::string_view former_name, const TPosixTimezoneString& zone) {
  const int i = IndexOfName(former_name);
  const int j = IndexOfName(zone.Name);
  // Renaming in place happens only when the former name exists and the new one is still free. When
  // the name is unchanged or already taken, the entry of that name gets the zone text, and an
  // entry under a different former name stays as it is.
  if (i < 0 || j >= 0) {
    // Copied because `zone` may refer to an entry of this list.
    const std::string name = zone.Name, text = zone.Zone;
    AddOrUpdate(name, text);
    return;
  }
  // Keeps the entry's position and address, so Current stays valid, and SetName marks the index
  // stale.
  Entries_[i]->SetFromLines(zone.GetLinesText());
}

void TTimeZoneList::Remove(int index) {
  if (index < 0 || index >= Count()) return;
  // Has to be compared before the erase, which destroys the entry and would leave Current
  // dangling.
  const bool was_current = Entries_[static_cast<size_t>(index)].get() == Current;
  Entries_.erase(Entries_.begin() + index);
  if (was_current) Current = Entries_.empty() ? nullptr : Entries_.front().get();
  // Later entries have moved down by one, so the stored positions no longer fit.
  IndexStale_ = true;
}

void TTimeZoneList::Clear() {
  Entries_.clear();
  Current = nullptr;
  IndexStale_ = true;
}

int TTimeZoneList::IndexOfName(std::string_view name) const {
  std::string sought(name);
  // Without a current entry "localtime" is looked up literally, like any other name.
  if (SameTextNoCase(name, "localtime") && Current != nullptr) sought = Current->Name;
  // The rebuild is put off until a lookup needs it, so a series of renames or removals costs one
  // pass over the entries.
  if (IndexStale_) Reindex();
  const auto it = Index_.find(WithoutBlanks(sought));
  return it == Index_.end() ? -1 : static_cast<int>(it->second);
}

TPosixTimezoneString* TTimeZoneList::FindByName(std::string_view name) const { return GetZone(IndexOfName(name)); }

// An unknown name and an entry with an empty zone text both give empty; FindByName tells them
// apart.
std::string TTimeZoneList::FindZoneText(std::string_view name) const {
  const TPosixTimezoneString* zone = FindByName(name);
  return zone == nullptr ? std::string() : zone->Zone;
}

// An unknown name is returned as it came, so a field may hold either a listed name or a zone text.
std::string TTimeZoneList::ResolveZone(std::string_view name_or_zone) const {
  const TPosixTimezoneString* zone = FindByName(name_or_zone);
  return zone == nullptr ? std::string(name_or_zone) : zone->Zone;
}

// The name is written as passed: "localtime" with "=" gives "localtime=" followed by the current
// entry's zone text.
std::string TTimeZoneList::GetNamedZone(std::string_view name, std::string_view separator) const {
  return std::string(name) + std::string(separator) + ResolveZone(name);
}

std::string TTimeZoneList::GetLocaltimeZone() const { return Current == nullptr ? std::string() : Current->Zone; }

// This is the form SetCurrentFromText reads back; empty means that no entry is current.
std::string TTimeZoneList::GetCurrentEntryText() const {
  return Current == nullptr ? std::string() : Current->GetEntryText('#');
}

// Accepts the -1 of IndexOfName, which lets FindByName pass its result straight through. The list
// keeps ownership, and the pointer is valid until the entry is removed.
TPosixTimezoneString* TTimeZoneList::GetZone(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return Entries_[index].get();
}

std::string TTimeZoneList::GetEntryText(int index) const {
  const TPosixTimezoneString* zone = GetZone(index);
  return zone == nullptr ? std::string() : zone->GetEntryText('#');
}

TTimeZoneList& GlobalTimeZoneList() {
  static TTimeZoneList list;
  // The static initialiser runs once, on the first call, so defaults that are removed later do not
  // come back. The first entry added becomes current.
  static const bool filled = [] {
    for (std::string_view entry : DefaultZoneEntries) list.Add(entry);
    return true;
  }();
  (void)filled;
  return list;
}

// One shared object that keeps whatever was last set in it, so a caller must set its text before
// reading the parts.
TPosixTimezoneString& GlobalPosixTimezone() {
  static TPosixTimezoneString zone;
  return zone;
}

}  // namespace setup
