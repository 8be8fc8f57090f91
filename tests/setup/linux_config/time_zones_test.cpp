/*
 * Checks a class that holds one POSIX-style time zone text and its parts, and a list of named
 * zones built on it. The text under test counts offsets east-positive with the DST offset as a
 * shift from standard time, while the device form made from it is west-positive with the summer
 * offset written whole. Tables pin the validity and refusal rules first; later tests put the
 * device form into TZ and let glibc compute local offsets, compared with fixed numbers or the
 * system's tzdata. TZ belongs to the whole process, so those fixtures restore it. The list tests
 * each start from the default entries.
 */
#include "setup/linux_config/time_zones.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {
namespace {

using Zone = TPosixTimezoneString;

// One row shared by the validity tables. The name becomes the test's suffix through the lambda at
// the end of each table, so it must be unique within its table and hold nothing but letters,
// digits and underscores.
struct ValidityCase {
  const char* name;
  const char* text;
  bool valid;
};

class ZoneValidity : public testing::TestWithParam<ValidityCase> {};
TEST_P(ZoneValidity, FollowsTheDisplayFormRules) { EXPECT_EQ(Zone::IsValidZone(GetParam().text), GetParam().valid); }
// A DST name needs the standard offset before it, because that offset is what ends the first name:
// in "EETEEST+1" nothing separates the two. DST and its two rules come together or not at all, so
// each half alone is refused. Quoted names need at least three characters between the brackets:
// "<-4>" has two and fails, "<-04>" passes.
INSTANTIATE_TEST_SUITE_P(
    Table, ZoneValidity,
    testing::Values(ValidityCase{"utc", "UTC", true}, ValidityCase{"cet", "CET+1", true},
                    ValidityCase{"default", "EET+2EEST+1,M3.5.0/03:00:00,M10.5.0/04:00:00", true},
                    ValidityCase{"dst_without_rules", "EET+2EEST+1", false},
                    ValidityCase{"two_comma_parts", "EET+2EEST+1,M3.5.0", false},
                    ValidityCase{"lower_case", "eet+2", false},
                    ValidityCase{"rules_without_dst", "EET+2,M3.5.0,M10.5.0", false},
                    ValidityCase{"empty_dst_offset", "EET+2EEST,M3.5.0,M10.5.0", true},
                    ValidityCase{"dst_zone_needs_std_offset", "EETEEST+1,M3.5.0,M10.5.0", false},
                    ValidityCase{"third_name", "EET+2EEST+1X,M3.5.0,M10.5.0", false},
                    ValidityCase{"bad_rule_time", "EET+2EEST+1,M3.5.0/168,M10.5.0", false},
                    ValidityCase{"rule_time_past_midnight", "IST+2IDT+1,M3.4.4/26,M10.5.0", true},
                    ValidityCase{"empty", "", false}, ValidityCase{"offset_minutes", "IST+5:30", true},
                    // POSIX's quoted abbreviations, as tzdata writes them.
                    ValidityCase{"quoted_names", "<-04>-4<-03>+1,M9.1.6/24,M4.1.6/24", true},
                    // tzdata's west-positive text: "<-04>" contradicts its offset.
                    ValidityCase{"quoted_as_tzdata_writes_it", "<-04>4<-03>,M9.1.6/24,M4.1.6/24", false},
                    ValidityCase{"quoted_standard_time_only", "<+0545>+5:45", true},
                    ValidityCase{"quoted_letters", "<GMT>+0", true},
                    ValidityCase{"quoted_lower_case", "<gmt>+0", false},
                    ValidityCase{"quoted_too_short", "<-4>-4", false},
                    ValidityCase{"quoted_unclosed", "<-04-4", false},
                    ValidityCase{"quoted_other_character", "<-0.4>-4", false},
                    ValidityCase{"letters_after_the_quote", "<-04>X-4", false},
                    ValidityCase{"quote_inside_a_name", "A<BCD>+1", false},
                    ValidityCase{"closing_bracket_alone", "AB>C+1", false}),
    [](const auto& info) { return std::string(info.param.name); });

class OffsetValidity : public testing::TestWithParam<ValidityCase> {};
// The second argument says whether an empty text counts as valid; false makes the offset mandatory
// here, which is why the "empty_refused" row expects a refusal.
TEST_P(OffsetValidity, AcceptsHoursMinutesSeconds) {
  EXPECT_EQ(Zone::IsValidOffset(GetParam().text, false), GetParam().valid);
}
// An offset is one optional sign and up to three colon-separated pieces, none of them empty. Hours
// stop at 23 and have at most two digits, minutes stop at 59, so "24", "123" and "2:60" are
// refused while "-1:00:59" passes.
INSTANTIATE_TEST_SUITE_P(Table, OffsetValidity,
                         testing::Values(ValidityCase{"h23", "23", true}, ValidityCase{"plus_minutes", "+02:30", true},
                                         ValidityCase{"minus_seconds", "-1:00:59", true},
                                         ValidityCase{"h24", "24", false}, ValidityCase{"m60", "2:60", false},
                                         ValidityCase{"trailing_colon", "2:", false},
                                         ValidityCase{"three_digits", "123", false},
                                         ValidityCase{"four_pieces", "1:00:00:00", false},
                                         ValidityCase{"two_signs", "+-1", false},
                                         ValidityCase{"empty_piece", "2::30", false},
                                         ValidityCase{"empty_refused", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A rule's time may lie up to a week after or before its date's midnight,
// as POSIX and glibc read it; offsets keep their 0 to 23 hours.
class TimeValidity : public testing::TestWithParam<ValidityCase> {};
// The limit is one second short of seven days: 167:59:59 is 604799 seconds, and 168 hours would be
// 604800. The number of digits is bounded apart from the value, so "0026" is refused although 26
// hours is in range.
TEST_P(TimeValidity, AcceptsHoursUpToAWeek) { EXPECT_EQ(Zone::IsValidTime(GetParam().text), GetParam().valid); }
INSTANTIATE_TEST_SUITE_P(Table, TimeValidity,
                         testing::Values(ValidityCase{"empty", "", true}, ValidityCase{"h24", "24", true},
                                         ValidityCase{"h26", "26", true}, ValidityCase{"h50", "50", true},
                                         ValidityCase{"h167_full", "+167:59:59", true},
                                         ValidityCase{"negative", "-1", true}, ValidityCase{"minus_167", "-167", true},
                                         ValidityCase{"h168", "168", false}, ValidityCase{"four_digits", "0026", false},
                                         ValidityCase{"m60", "26:60", false}, ValidityCase{"two_signs", "--1", false},
                                         ValidityCase{"trailing_colon", "26:", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST may share its name with the parameterized fixture above, because the table's tests
// are registered under the prefix "Table/". An empty rule time is valid since the time part may be
// left out of a rule; an empty offset depends on the flag.
TEST(OffsetValidity, EmptyIsValidOnlyWhereAllowed) {
  EXPECT_TRUE(Zone::IsValidOffset("", true));
  EXPECT_TRUE(Zone::IsValidTime(""));
  EXPECT_FALSE(Zone::IsValidOffset("", false));
}

class DateValidity : public testing::TestWithParam<ValidityCase> {};
// The forms are Mmonth.week.day, Jn and plain n. Jn starts at 1, so "J0" fails, while plain n
// starts at 0 and "366" is past its end. Weekdays run from 0 to 6, and week 5 is the highest. The
// row of twenty nines exceeds 64 bits, so a number that overflows must be refused and not wrap
// into the valid range.
TEST_P(DateValidity, AcceptsTheThreeRuleForms) { EXPECT_EQ(Zone::IsValidDate(GetParam().text), GetParam().valid); }
INSTANTIATE_TEST_SUITE_P(Table, DateValidity,
                         testing::Values(ValidityCase{"m10_5_0", "M10.5.0", true}, ValidityCase{"j365", "J365", true},
                                         ValidityCase{"zero", "0", true}, ValidityCase{"m13", "M13.1.0", false},
                                         ValidityCase{"week6", "M3.6.0", false}, ValidityCase{"day7", "M3.5.7", false},
                                         ValidityCase{"j0", "J0", false}, ValidityCase{"n366", "366", false},
                                         ValidityCase{"two_pieces", "M3.5", false}, ValidityCase{"j_alone", "J", false},
                                         ValidityCase{"huge", "99999999999999999999", false},
                                         ValidityCase{"letter", "X3", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A default-constructed zone is complete: text, name and parts are filled in and agree with each
// other. Many tests below rely on this, because a setter that does nothing shows up as these
// values staying in place.
TEST(PosixTimezoneString, DefaultsComeFromTheDefaultZone) {
  const Zone z;
  EXPECT_EQ(z.Zone, "EET+2EEST+1,M3.5.0/03:00:00,M10.5.0/04:00:00");
  EXPECT_EQ(z.Name, "Tallinn, Estonia");
  EXPECT_EQ(z.StdName, "EET");
  EXPECT_EQ(z.StdOffset, "+2");
  EXPECT_EQ(z.DstName, "EEST");
  EXPECT_EQ(z.DstOffset, "+1");
  EXPECT_EQ(z.StartDate, "M3.5.0");
  EXPECT_EQ(z.StartTime, "03:00:00");
  EXPECT_EQ(z.EndDate, "M10.5.0");
  EXPECT_EQ(z.EndTime, "04:00:00");
  // The device form turns the signs round and writes summer time whole: standard +2 becomes -2,
  // and summer is 2 + 1 = 3 hours east, so -3. The rules pass through unchanged.
  EXPECT_EQ(z.GetPosixZone(), "EET-2EEST-3,M3.5.0/03:00:00,M10.5.0/04:00:00");
}

// Setting one part rewrites the zone text from all the parts, so the text, the parts and the
// device form stay in step without a further call.
TEST(PosixTimezoneString, PartSetterRebuildsTextAndDeviceForm) {
  Zone z;
  z.SetStdOffset("+3");
  EXPECT_EQ(z.Zone, "EET+3EEST+1,M3.5.0/03:00:00,M10.5.0/04:00:00");
  // The DST offset is a shift, so moving standard time moves summer time with it: the shift stays
  // +1 while the device form goes from -3 to -(3 + 1) = -4.
  EXPECT_EQ(z.GetPosixZone(), "EET-3EEST-4,M3.5.0/03:00:00,M10.5.0/04:00:00");
  // An empty time removes the slash as well as the digits, leaving "M3.5.0" alone; a bare
  // "M3.5.0/" would not be a valid rule.
  z.SetStartTime("");
  EXPECT_EQ(z.Zone, "EET+3EEST+1,M3.5.0,M10.5.0/04:00:00");
}

// The DST name decides whether the text has a summer part. Clearing it drops the shift and both
// rules from the text but keeps them in the object, so setting the name alone brings the former
// "+1" and rules back.
TEST(PosixTimezoneString, ClearDstKeepsTheOtherPartsForLater) {
  Zone z;
  z.ClearDst();
  EXPECT_EQ(z.Zone, "EET+2");
  EXPECT_EQ(z.GetPosixZone(), "EET-2");
  z.SetDstName("EEST");
  EXPECT_EQ(z.Zone, "EET+2EEST+1,M3.5.0/03:00:00,M10.5.0/04:00:00");
}

// After invalid text the zone text and the parts disagree: the text is what was typed, the parts
// are still those of the previous valid zone. Code that reads the parts must therefore check the
// text with IsValidZone first.
TEST(PosixTimezoneString, InvalidTextIsKeptButLeavesThePartsAlone) {
  Zone z;
  z.SetZoneText("eet+5,M99");
  EXPECT_EQ(z.Zone, "eet+5,M99");
  EXPECT_EQ(z.StdOffset, "+2");
  EXPECT_EQ(z.DstName, "EEST");
  EXPECT_FALSE(Zone::IsValidZone(z.Zone));
}

// With three comma parts, each piece is judged on its own. The start rule "M4.1.0" is valid and
// has no time, so it also empties the former 03:00:00; month 13 is invalid, so the end rule keeps
// its earlier value.
TEST(PosixTimezoneString, ValidPiecesOfAThreePartZoneAreTakenOneByOne) {
  Zone z;
  z.SetZoneText("CET+1CEST+1,M4.1.0,M13.1.0");
  EXPECT_EQ(z.StdName, "CET");
  EXPECT_EQ(z.StartDate, "M4.1.0");
  EXPECT_EQ(z.StartTime, "");
  EXPECT_EQ(z.EndDate, "M10.5.0");  // the invalid end rule left it
}

// A valid text without commas means no summer time, so the DST name is emptied. The standard
// offset may stay empty in the editor's text, but POSIX requires one after the name, hence the "0"
// added in the device form.
TEST(PosixTimezoneString, OnePartZoneClearsDst) {
  Zone z;
  z.SetZoneText("UTC");
  EXPECT_EQ(z.StdName, "UTC");
  EXPECT_EQ(z.StdOffset, "");
  EXPECT_EQ(z.DstName, "");
  EXPECT_EQ(z.GetPosixZone(), "UTC0");
}

// POSIX reads a DST name without an offset as one hour ahead of standard
// time; taking it as no shift at all kept Berlin on winter time all summer.
TEST(PosixTimezoneString, EmptyDstOffsetIsOneHourAsInPosix) {
  Zone z;
  z.SetZoneText("EET+2EEST,M3.5.0,M10.5.0");
  EXPECT_EQ(z.GetPosixZone(), "EET-2EEST-3,M3.5.0,M10.5.0");
  z.SetZoneText("<-04>-4<-03>,M9.1.6/24,M4.1.6/24");
  // Standard time is four hours west, written 4. The missing DST offset counts as one hour, so
  // summer is -4 + 1 = -3, written 3.
  EXPECT_EQ(z.GetPosixZone(), "<-04>4<-03>3,M9.1.6/24,M4.1.6/24");
}

// Whole-number reading turned "+5:30" into nothing ("IST0"), half an hour
// off in India.
TEST(PosixTimezoneString, DeviceFormKeepsMinutesAndSeconds) {
  Zone z;
  z.SetZoneText("IST+5:30");
  EXPECT_EQ(z.GetPosixZone(), "IST-5:30");
  // The shift is added to the whole offset, minutes included: 5:30 + 1:00 = 6:30, written -6:30.
  // The leading zero of "+05:30" does not survive, since the offset is formatted anew.
  z.SetZoneText("XST+05:30XDT+1,M3.5.0,M10.5.0");
  EXPECT_EQ(z.GetPosixZone(), "XST-5:30XDT-6:30,M3.5.0,M10.5.0");
  // A west offset turns positive and is written without a plus sign. The seconds are kept, and so
  // are the zero minutes before them.
  z.SetZoneText("YST-1:00:59");
  EXPECT_EQ(z.GetPosixZone(), "YST1:00:59");
}

// The entry text uses the separator in place of the commas, in the name as well as between the
// rules, and doubles it between name and zone. That doubled separator is what lets the reader tell
// where the name ends.
TEST(PosixTimezoneString, EntryTextRoundTrips) {
  Zone z;
  z.SetName("Tallinn,Estonia");
  EXPECT_EQ(z.GetEntryText('#'), "Tallinn#Estonia##EET+2EEST+1#M3.5.0/03:00:00#M10.5.0/04:00:00");
  Zone back;
  // A fresh object already holds the same zone text as the one being copied, so it is first set to
  // UTC; otherwise a read that did nothing would pass the zone comparison.
  back.SetZoneText("UTC");
  back.SetFromSeparated('#', z.GetEntryText('#'));
  EXPECT_EQ(back.Name, z.Name);
  EXPECT_EQ(back.Zone, z.Zone);
  EXPECT_EQ(z.GetLinesText(), "Tallinn,Estonia\r\nEET+2EEST+1,M3.5.0/03:00:00,M10.5.0/04:00:00");
}

// Three lines or one change nothing, so the default name is still there after both. The last call
// shows that a bare line feed separates as well as a carriage return pair does, and that a line
// break at the end does not count as a third line.
TEST(PosixTimezoneString, SetFromLinesNeedsExactlyTwoLines) {
  Zone z;
  z.SetFromLines("A\r\nUTC\r\nmore");
  EXPECT_EQ(z.Name, "Tallinn, Estonia");
  z.SetFromLines("A");
  EXPECT_EQ(z.Name, "Tallinn, Estonia");
  z.SetFromLines("A\nUTC\r\n");
  EXPECT_EQ(z.Name, "A");
  EXPECT_EQ(z.Zone, "UTC");
}

// A quoted abbreviation is one part, brackets and all, and the device
// form keeps it as written.
TEST(ZoneParts, QuotedAbbreviationsAreWholePartsAndKeptInTheDeviceForm) {
  Zone z;
  z.SetZoneText("<-04>-4<-03>+1,M9.1.6/24,M4.1.6/24");
  EXPECT_EQ(z.StdName, "<-04>");
  EXPECT_EQ(z.StdOffset, "-4");
  EXPECT_EQ(z.DstName, "<-03>");
  EXPECT_EQ(z.DstOffset, "+1");
  EXPECT_EQ(z.StartDate, "M9.1.6");
  EXPECT_EQ(z.StartTime, "24");
  // The brackets stay and just the offsets are converted: -4 becomes 4, and -4 + 1 = -3 becomes 3.
  // The signs inside the names are part of the names and are not turned round.
  EXPECT_EQ(z.GetPosixZone(), "<-04>4<-03>3,M9.1.6/24,M4.1.6/24");
  EXPECT_EQ(z.DeviceFormRefusal().Message, "");
  EXPECT_TRUE(Zone::IsValidSpec("<+0545>", false));
}

// A quoted numeric abbreviation names its offset; the editor's offsets
// are east-positive and its DST offset is the shift from standard time, so
// a text whose offsets contradict its names is refused with what to write.
// Names of letters, quoted or not, carry no sign and are taken as written.
struct RefusalCase {
  const char* name;
  const char* text;
  const char* refusal;  // empty: accepted
};
class ZoneTextRefusal : public testing::TestWithParam<RefusalCase> {};
// Ties the two functions together row by row: a text is valid exactly when its refusal message is
// empty. The last comparison tests the first character of the expected message for the terminating
// zero, so a rule added to one function and not to the other fails here.
TEST_P(ZoneTextRefusal, SaysWhichFormTheEditorWants) {
  EXPECT_EQ(Zone::ZoneTextRefusal(GetParam().text).Message, GetParam().refusal);
  EXPECT_EQ(Zone::IsValidZone(GetParam().text), *GetParam().refusal == 0);
}
// The reasoning in the messages is arithmetic on the offsets as read. In
// "<+1245>+12:45<+1345>+13:45" summer comes out at 12:45 + 13:45 = 26:30, not the 13:45 its name
// claims, and the shift that fits is +1. The limit of 24 hours from UTC is inclusive: 14 + 10 = 24
// is accepted, 23 + 23 = 46 and -23 - 2 = -25 are not.
INSTANTIATE_TEST_SUITE_P(
    Table, ZoneTextRefusal,
    testing::Values(
        RefusalCase{"santiago_as_tzdata_writes_it", "<-04>4<-03>,M9.1.6/24,M4.1.6/24",
                    "'<-04>4' names UTC-4 but its offset 4 in this editor's east-positive form means UTC+4: "
                    "write <-04>-4"},
        RefusalCase{"dst_without_its_shift_two_hours_named", "<-04>-4<-02>,M9.1.6/24,M4.1.6/24",
                    "'<-02>' names UTC-2 but in this editor's form the DST offset is the shift from standard time "
                    "(UTC-4): no offset (one hour, as POSIX reads it) means UTC-3: write <-02>+2"},
        RefusalCase{"dst_as_a_whole_offset", "<+1245>+12:45<+1345>+13:45,M9.5.0/2:45,M4.1.0/3:45",
                    "'<+1345>+13:45' names UTC+13:45 but in this editor's form the DST offset is the shift from "
                    "standard time (UTC+12:45): +13:45 means UTC+26:30: write <+1345>+1"},
        RefusalCase{"kathmandu_as_tzdata_writes_it", "<+0545>-5:45",
                    "'<+0545>-5:45' names UTC+5:45 but its offset -5:45 in this editor's east-positive form means "
                    "UTC-5:45: write <+0545>+5:45"},
        RefusalCase{"numeric_name_without_offset", "<-03>",
                    "'<-03>' names UTC-3 but no offset in this editor's east-positive form means UTC: write <-03>-3"},
        RefusalCase{"no_zone", "EET+2EEST+1", "not of the form std offset[dst[offset],start[/time],end[/time]]"},
        RefusalCase{"santiago", "<-04>-4<-03>+1,M9.1.6/24,M4.1.6/24", ""},
        RefusalCase{"santiago_without_its_one_hour_shift", "<-04>-4<-03>,M9.1.6/24,M4.1.6/24", ""},
        RefusalCase{"troll", "<+00>+0<+02>+2,M3.5.0/1,M10.5.0/3", ""},
        RefusalCase{"offset_spelled_otherwise", "<+0545>+05:45:00", ""},
        RefusalCase{"seconds_in_the_name", "<+003045>+0:30:45", ""},
        RefusalCase{"quoted_letters_carry_no_sign", "<ABC>4<ABD>,M9.1.6/24,M4.1.6/24", ""},
        RefusalCase{"letters_carry_no_sign", "EET-2EEST,M3.5.0/3,M10.5.0/4", ""},
        // What the device's C library reads otherwise than shown: a name
        // it takes for no zone (the device then keeps UTC), and a summer
        // time it cuts to 24 hours from UTC.
        RefusalCase{"name_of_one_letter", "Z-2",
                    "the name 'Z' is not of three letters or more: the device would read no zone in it and keep UTC"},
        RefusalCase{"name_with_another_character", "EET+2E_ST+1,M3.5.0,M10.5.0",
                    "the name 'E_ST' is not of three letters or more: the device would read no zone in it and keep "
                    "UTC"},
        RefusalCase{"summer_more_than_a_day_ahead", "XST+23XDT+23,M3.5.0,M10.5.0",
                    "'XDT+23' puts summer time at UTC+46, more than the 24 hours a zone may lie from UTC"},
        RefusalCase{"summer_more_than_a_day_behind", "XST-23XDT-2,M3.5.0,M10.5.0",
                    "'XDT-2' puts summer time at UTC-25, more than the 24 hours a zone may lie from UTC"},
        RefusalCase{"summer_a_day_ahead", "XST+14XDT+10,M3.5.0,M10.5.0", ""},
        RefusalCase{"three_letter_names", "ABC+1ABD,M3.5.0,M10.5.0", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// DeviceFormRefusal puts the reason given by ZoneTextRefusal into a sentence with the zone's name
// and text. It can quote the text because SetZoneText keeps what was typed even when it is
// invalid.
TEST(ZoneTextRefusal, TheDeviceFormIsRefusedWithTheReason) {
  Zone z;
  z.SetName("Santiago");
  z.SetZoneText("<-04>4<-03>,M9.1.6/24,M4.1.6/24");
  EXPECT_EQ(z.DeviceFormRefusal().Message,
            "The time zone \"Santiago\" (<-04>4<-03>,M9.1.6/24,M4.1.6/24) is not a valid zone text ('<-04>4' names "
            "UTC-4 but its offset 4 in this editor's east-positive form means UTC+4: write <-04>-4); etc\\TZ keeps "
            "its previous text.");
}

// glibc reads the device form independently: local time of the default
// zone is UTC+2 in January and UTC+3 in July, IST-5:30 is UTC+5:30.
struct DeviceFormCase {
  const char* name;
  const char* zone;
  // Seconds east of UTC, the unit and sign of tm_gmtoff: UTC+2 is 7200 and UTC-3:30 is -12600.
  long january_offset;
  long july_offset;
};

// Tests that set TZ put the one they found back.
class WithTz : public testing::Test {
 protected:
  void SetUp() override {
    // The text is copied because the pointer from getenv may be invalidated or its contents
    // changed by the setenv calls the tests make.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    // An unset TZ and an empty one mean different things to glibc, the system's default zone and
    // UTC, so a variable that was not there is removed again and not set to an empty text.
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    // glibc keeps the parsed zone, so changing the variable is not enough: without this call a
    // later localtime_r could still use the last test's zone.
    tzset();
  }
  // localtime_r is not required to look at TZ again, so the caller must have called tzset after
  // its last change of the variable. tm_gmtoff already includes summer time.
  static long OffsetAt(time_t t) {
    struct tm local {};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
  }
  // Empty when TZ was not set before the test, which differs from holding an empty string.
  std::optional<std::string> saved_;
};

// The parameter comes in through WithParamInterface because WithTz already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class DeviceFormAgainstGlibc : public WithTz, public testing::WithParamInterface<DeviceFormCase> {};

// Follows the path of a real setting: typed text, device form, TZ, local time. One instant in
// winter and one in summer are enough to show a wrong sign, a lost shift or rules that never take
// effect.
TEST_P(DeviceFormAgainstGlibc, GivesTheIntendedLocalTime) {
  Zone z;
  z.SetZoneText(GetParam().zone);
  ASSERT_TRUE(Zone::IsValidZone(GetParam().zone));
  setenv("TZ", z.GetPosixZone().c_str(), 1);
  tzset();
  EXPECT_EQ(OffsetAt(1736942400), GetParam().january_offset);  // 2025-01-15 12:00 UTC
  EXPECT_EQ(OffsetAt(1752580800), GetParam().july_offset);     // 2025-07-15 12:00 UTC
}
// Newfoundland covers a west offset with minutes: -3:30 is -12600 seconds and one hour more gives
// -9000. The Julian row runs from J60, 1 March, to J300, 27 October, so July lies inside its
// summer time.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceFormAgainstGlibc,
    testing::Values(DeviceFormCase{"tallinn", "EET+2EEST+1,M3.5.0/03:00:00,M10.5.0/04:00:00", 7200, 10800},
                    DeviceFormCase{"stockholm", "CET+1CEST+1,M3.5.0/02:00:00,M10.5.0/03:00:00", 3600, 7200},
                    DeviceFormCase{"utc", "UTC", 0, 0}, DeviceFormCase{"india", "IST+5:30", 19800, 19800},
                    DeviceFormCase{"newfoundland", "NST-3:30NDT+1,M3.2.0,M11.1.0", -12600, -9000},
                    DeviceFormCase{"julian_rules", "XST+1XDT+1,J60/2,J300/3", 3600, 7200},
                    DeviceFormCase{"dst_offset_left_out", "CET+1CEST,M3.5.0,M10.5.0/3", 3600, 7200}),
    [](const auto& info) { return std::string(info.param.name); });

// The zone a user types for a place, against the rule the system's
// tzdata keeps for it (the POSIX string at the end of its TZif file, which
// governs every year past the file's table): glibc reads both, and the
// local time they give agrees every quarter of an hour over two years.
struct TzdataCase {
  const char* name;
  // Two of the later tests also use this name as the value of TZ itself, so that glibc loads the
  // place's file instead of a rule text.
  const char* tz_file;  // under /usr/share/zoneinfo
  const char* zone;     // what the user enters
};

// The static helpers are protected so that the fixtures derived from this one can read the same
// rule and add sampling periods of their own, while WithTz still restores TZ after them.
class ZoneAgainstTzdata : public WithTz, public testing::WithParamInterface<TzdataCase> {
 protected:
  // A TZif file of version 2 or later ends with a line feed, the rule and another line feed, so
  // the rule is the text between the last two. No value is returned if the file can't be opened or
  // does not end that way; a file with an empty last line yields an empty text, not a missing one.
  static std::optional<std::string> TzdataRule(const std::string& tz_file) {
    std::FILE* file = std::fopen(("/usr/share/zoneinfo/" + tz_file).c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    std::fclose(file);
    // The size check must come first: with fewer than two bytes the subtraction below would wrap
    // round to a huge position.
    if (bytes.size() < 2 || bytes.back() != '\n') return std::nullopt;
    const size_t start = bytes.rfind('\n', bytes.size() - 2);
    if (start == std::string::npos) return std::nullopt;
    // Both line feeds are left out. For seven bytes "x", line feed, "UTC0", line feed, the search
    // finds position 1, and the text starts at 2 with length 7 - 1 - 2 = 4.
    return bytes.substr(start + 1, bytes.size() - start - 2);
  }
  // Changes TZ for the process and leaves it changed; the fixture's TearDown undoes it. Element k
  // is the offset in seconds k * 900 seconds after the start, which is how the tests turn an index
  // back into a moment.
  static std::vector<long> Offsets(const std::string& tz) {
    setenv("TZ", tz.c_str(), 1);
    tzset();
    std::vector<long> offsets;
    const time_t start = 1893456000;  // 2030-01-01 00:00 UTC
    // 2030 and 2031 are not leap years, so two times 365 days cover both exactly: 70080 samples.
    // Sampling each quarter hour shows a switch at the wrong hour as well as one on the wrong day.
    for (time_t t = start; t < start + 2 * 365 * 86400; t += 900) offsets.push_back(OffsetAt(t));
    return offsets;
  }
};

// A machine without the tzdata file skips the test instead of failing it. Both texts go through
// the same glibc code, so a difference comes from the texts themselves. Just the offsets are
// compared, which lets the zone use other abbreviations than tzdata does.
TEST_P(ZoneAgainstTzdata, GivesTheLocalTimeOfTheSystemRule) {
  const std::optional<std::string> rule = TzdataRule(GetParam().tz_file);
  if (!rule) GTEST_SKIP() << "no TZif file with a POSIX rule for " << GetParam().tz_file;
  ASSERT_TRUE(Zone::IsValidZone(GetParam().zone)) << GetParam().zone;
  Zone z;
  z.SetZoneText(GetParam().zone);
  const std::vector<long> ours = Offsets(z.GetPosixZone());
  const std::vector<long> system = Offsets(*rule);
  ASSERT_EQ(ours.size(), system.size());
  // Stops at the first sample that differs, or at the end if none does. The message multiplies the
  // index by 900, so the failing switch can be found from the output.
  size_t first_difference = 0;
  while (first_difference < ours.size() && ours[first_difference] == system[first_difference]) ++first_difference;
  EXPECT_EQ(first_difference, ours.size()) << z.GetPosixZone() << " against " << *rule << ": they differ "
                                           << first_difference * 900 << " s after 2030-01-01";
}

// The rows hold plain pointers, so what they point to must outlive the returned vector; string
// literals do.
std::vector<TzdataCase> TzdataCases() {
  // The list every zone list starts with, by the place each names.
  std::vector<TzdataCase> cases;
  for (std::string_view entry : DefaultZoneEntries) {
    // A default entry has its place name before the doubled separator and its zone text after it.
    const size_t at = entry.find("##");
    const std::string_view place = entry.substr(0, at);
    // A place without a branch here falls through to UTC, so a new default entry needs its own
    // branch or it is compared with the wrong file. The seven characters skipped below are
    // "Europe/", since a slash is not allowed in a test name.
    const char* file = place == "Tallinn,Estonia"    ? "Europe/Tallinn"
                       : place == "Helsinki,Finland" ? "Europe/Helsinki"
                       : place == "Stockholm,Sweden" ? "Europe/Stockholm"
                                                     : "UTC";
    // The zone is the tail of the entry's literal, ended by its zero.
    cases.push_back({file == std::string_view("UTC") ? "utc" : file + 7, file, entry.substr(at + 2).data()});
  }
  // Places whose rules switch at an hour past 23.
  cases.push_back({"jerusalem", "Asia/Jerusalem", "IST+2IDT+1,M3.4.4/26,M10.5.0"});
  // Hour 24 is the midnight that ends the day. The abbreviations differ from the quoted ones
  // tzdata has for this place, which does not matter because offsets alone are compared.
  cases.push_back({"santiago", "America/Santiago", "CLT-4CLST+1,M9.1.6/24,M4.1.6/24"});
  // Thursday of the fourth week plus 50 hours is two days and two hours later, Saturday at 02:00.
  // Cutting the time to 24 hours would move the switch by more than a day.
  cases.push_back({"gaza", "Asia/Gaza", "EET+2EEST+1,M3.4.4/50,M10.4.4/50"});
  cases.push_back({"hebron", "Asia/Hebron", "EET+2EEST+1,M3.4.4/50,M10.4.4/50"});
  cases.push_back({"cairo", "Africa/Cairo", "EET+2EEST+1,M4.5.5/0,M10.5.4/24"});
  // Places tzdata names by their offsets, in quoted abbreviations.
  cases.push_back({"santiago_quoted", "America/Santiago", "<-04>-4<-03>+1,M9.1.6/24,M4.1.6/24"});
  // A place without summer time: the text has one part, and the device form must be free of rules
  // too.
  cases.push_back({"sao_paulo_quoted", "America/Sao_Paulo", "<-03>-3"});
  cases.push_back({"kathmandu_quoted", "Asia/Kathmandu", "<+0545>+5:45"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Places, ZoneAgainstTzdata, testing::ValuesIn(TzdataCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A zone typed without its DST offset, as POSIX lets one write it, against
// the place itself as glibc reads it from tzdata (table and rule): the
// local time agrees every half hour of 2026 to 2028.
class DstOffsetLeftOut : public ZoneAgainstTzdata {
 protected:
  // Takes either a rule text or a zone file's name, as TZ does. The period has 1096 days because
  // 2028 is a leap year, which makes 52608 samples.
  static std::vector<long> HalfHourly(const std::string& tz) {
    setenv("TZ", tz.c_str(), 1);
    tzset();
    std::vector<long> offsets;
    const time_t start = 1767225600;  // 2026-01-01 00:00 UTC
    const time_t end = 1861920000;    // 2029-01-01 00:00 UTC
    for (time_t t = start; t < end; t += 1800) offsets.push_back(OffsetAt(t));
    return offsets;
  }
};

// The file is opened just to see that it exists. glibc reports no error for a name it can't load
// and falls back to UTC, so without the check a machine lacking tzdata would fail the comparison
// instead of skipping it.
TEST_P(DstOffsetLeftOut, IsOneHourAheadAsPosixReadsIt) {
  if (std::FILE* file = std::fopen(("/usr/share/zoneinfo/" + std::string(GetParam().tz_file)).c_str(), "rb"))
    std::fclose(file);
  else
    GTEST_SKIP() << "no tzdata file for " << GetParam().tz_file;
  ASSERT_EQ(Zone::ZoneTextRefusal(GetParam().zone).Message, "") << GetParam().zone;
  Zone z;
  z.SetZoneText(GetParam().zone);
  const std::vector<long> ours = HalfHourly(z.GetPosixZone());
  const std::vector<long> place = HalfHourly(GetParam().tz_file);
  ASSERT_EQ(ours.size(), place.size());
  size_t differences = 0;
  // Counts all the differences instead of stopping at the first, so the number shows the extent: a
  // summer hour that was never applied costs 48 samples a day, a switch one hour off just two.
  for (size_t k = 0; k < ours.size(); ++k) differences += ours[k] != place[k];
  EXPECT_EQ(differences, 0u) << z.GetPosixZone() << " against " << GetParam().tz_file << " over "
                             << ours.size() << " half hours";
}

// The rules without a time rely on the POSIX default of 02:00, in Berlin for the start and in New
// York for both switches. The zone texts leave out the DST offset on purpose; adding it would no
// longer test the default hour.
INSTANTIATE_TEST_SUITE_P(
    Places, DstOffsetLeftOut,
    testing::Values(TzdataCase{"berlin", "Europe/Berlin", "CET+1CEST,M3.5.0,M10.5.0/3"},
                    TzdataCase{"tallinn", "Europe/Tallinn", "EET+2EEST,M3.5.0/3,M10.5.0/4"},
                    TzdataCase{"new_york", "America/New_York", "EST-5EDT,M3.2.0,M11.1.0"},
                    TzdataCase{"santiago_quoted", "America/Santiago", "<-04>-4<-03>,M9.1.6/24,M4.1.6/24"}),
    [](const auto& info) { return std::string(info.param.name); });

// tzdata's own rule for a place (the POSIX text at the end of its TZif
// file, west-positive), turned into the editor's form by hand: the editor
// takes it, and the device form it gives makes glibc tell the local time
// glibc tells for the place itself. The rule as tzdata writes it is refused
// wherever it has a quoted numeric name and the editor's form differs.
class TzdataRuleInTheEditor : public ZoneAgainstTzdata {
 protected:
  // [+-]h[:mm[:ss]] at `at`, in seconds as written.
  static std::optional<long> ReadOffset(std::string_view text, size_t& at) {
    // The sign applies to the whole offset, minutes and seconds included, so it is kept apart and
    // multiplied in at the end.
    long sign = 1;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) sign = text[at++] == '-' ? -1 : 1;
    long seconds = 0;
    long unit = 3600;
    bool digits = false;
    // The unit goes 3600, 60, 1 and then 0, which ends the loop after at most three pieces.
    // "-5:45" gives 5 * 3600 + 45 * 60 = 20700, returned as -20700.
    for (; unit > 0; unit /= 60) {
      long v = 0;
      size_t start = at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') v = v * 10 + (text[at++] - '0');
      // No digit at the start means there is no offset, as at the comma in "<-03>,M9.1.6/24". The
      // position then stays on that comma, so the caller can go on to copy the rules from there.
      if (at == start) return digits ? std::optional<long>(sign * seconds) : std::nullopt;
      digits = true;
      seconds += v * unit;
      if (at >= text.size() || text[at] != ':') break;
      ++at;
    }
    return sign * seconds;
  }
  // Returns the name as written, brackets included, and leaves the position just behind it, where
  // ReadOffset expects to start. An unquoted name ends at the first character that is not a
  // capital letter.
  static std::string ReadName(std::string_view text, size_t& at) {
    const size_t start = at;
    if (at < text.size() && text[at] == '<')
      at = text.find('>', at) + 1;
    else
      while (at < text.size() && text[at] >= 'A' && text[at] <= 'Z') ++at;
    return std::string(text.substr(start, at - start));
  }
  // The sign is taken before the division, since half an hour west divided by 3600 gives 0 and
  // would lose it. 20700 becomes "+5:45"; a whole hour gets no minutes, and zero is written "+0",
  // the form the expected texts use.
  static std::string East(long seconds) {
    std::string text = seconds < 0 ? "-" : "+";
    seconds = seconds < 0 ? -seconds : seconds;
    text += std::to_string(seconds / 3600);
    char rest[8] = "";
    if (seconds % 3600 != 0) std::snprintf(rest, sizeof rest, ":%02ld", seconds / 60 % 60);
    return text + rest;
  }
  // Offsets east-positive, the DST offset the shift from standard time
  // (one hour where POSIX leaves it out), the rules as they are.
  static std::string EditorForm(std::string_view posix) {
    // One position is passed through all the reads, so they must follow the order of the text:
    // name, offset, DST name, DST offset, rules.
    size_t at = 0;
    std::string text = ReadName(posix, at);
    const std::optional<long> standard = ReadOffset(posix, at);
    if (!standard) return {};
    // POSIX counts offsets west-positive, so the sign is turned round for the editor.
    text += East(-*standard);
    if (at == posix.size()) return text;
    text += ReadName(posix, at);
    const std::optional<long> summer = ReadOffset(posix, at);
    // Both offsets are still west-positive, so the shift is standard minus summer. Lord Howe has
    // -10:30 and -11, which gives +0:30; Dublin has -1 and 0, which gives -1, because its winter
    // time is the one marked as DST.
    text += East(summer ? *standard - *summer : 3600);
    // What is left begins with the comma before the first rule, so the rules are appended without
    // adding one.
    return text + std::string(posix.substr(at));
  }
  // Local offsets every quarter of an hour over two years past every
  // zone's table (Casablanca's runs to 2087): the rule alone governs.
  static std::vector<long> LaterOffsets(const std::string& tz) {
    // As in the other samplers, the text may be a rule or a zone file's name, and TZ stays changed
    // until TearDown.
    setenv("TZ", tz.c_str(), 1);
    tzset();
    std::vector<long> offsets;
    const time_t start = 3786912000;  // 2090-01-01 00:00 UTC
    for (time_t t = start; t < start + 2 * 365 * 86400; t += 900) offsets.push_back(OffsetAt(t));
    return offsets;
  }
};

TEST_P(TzdataRuleInTheEditor, GivesTheLocalTimeGlibcGivesForThePlace) {
  const std::optional<std::string> rule = TzdataRule(GetParam().tz_file);
  if (!rule) GTEST_SKIP() << "no TZif file with a POSIX rule for " << GetParam().tz_file;
  const std::string editor = EditorForm(*rule);
  // Not an assertion that ends the test: if tzdata has changed its rule, that is reported and the
  // rest still runs with the text converted from the new rule, not with the one in the table.
  EXPECT_EQ(editor, GetParam().zone) << "tzdata's rule is " << *rule;
  ASSERT_EQ(Zone::ZoneTextRefusal(editor).Message, "") << editor;
  // Limited to rules with a quoted name, because a name of letters does not reveal the sign:
  // "EET-2EEST" is a valid text in the editor's form too, just for another zone.
  if (rule->find('<') != std::string::npos && *rule != editor) {
    EXPECT_FALSE(Zone::IsValidZone(*rule)) << *rule << " read in the east-positive form";
  }
  Zone z;
  z.SetZoneText(editor);
  const std::vector<long> ours = LaterOffsets(z.GetPosixZone());
  const std::vector<long> place = LaterOffsets(GetParam().tz_file);
  ASSERT_EQ(ours.size(), place.size());
  size_t first_difference = 0;
  while (first_difference < ours.size() && ours[first_difference] == place[first_difference]) ++first_difference;
  EXPECT_EQ(first_difference, ours.size()) << z.GetPosixZone() << " against " << GetParam().tz_file
                                           << ": they differ " << first_difference * 900 << " s after 2090-01-01";
}

// The editor's form each is expected to take, so a changed tzdata rule
// shows as such.
INSTANTIATE_TEST_SUITE_P(
    Places, TzdataRuleInTheEditor,
    testing::Values(TzdataCase{"santiago", "America/Santiago", "<-04>-4<-03>+1,M9.1.6/24,M4.1.6/24"},
                    TzdataCase{"tallinn", "Europe/Tallinn", "EET+2EEST+1,M3.5.0/3,M10.5.0/4"},
                    TzdataCase{"kolkata", "Asia/Kolkata", "IST+5:30"},
                    TzdataCase{"lord_howe", "Australia/Lord_Howe", "<+1030>+10:30<+11>+0:30,M10.1.0,M4.1.0"},
                    TzdataCase{"st_johns", "America/St_Johns", "NST-3:30NDT+1,M3.2.0,M11.1.0"},
                    TzdataCase{"chatham", "Pacific/Chatham", "<+1245>+12:45<+1345>+1,M9.5.0/2:45,M4.1.0/3:45"},
                    TzdataCase{"dublin_summer_is_standard", "Europe/Dublin", "IST+1GMT-1,M10.5.0,M3.5.0/1"},
                    TzdataCase{"nuuk_before_midnight", "America/Nuuk", "<-02>-2<-01>+1,M3.5.0/-1,M10.5.0/0"},
                    TzdataCase{"troll", "Antarctica/Troll", "<+00>+0<+02>+2,M3.5.0/1,M10.5.0/3"},
                    TzdataCase{"kathmandu", "Asia/Kathmandu", "<+0545>+5:45"},
                    TzdataCase{"marquesas", "Pacific/Marquesas", "<-0930>-9:30"},
                    TzdataCase{"kiritimati", "Pacific/Kiritimati", "<+14>+14"},
                    TzdataCase{"casablanca", "Africa/Casablanca", "<+01>+1"},
                    TzdataCase{"new_york", "America/New_York", "EST-5EDT+1,M3.2.0,M11.1.0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each test gets its own list with the default entries in the order Tallinn, Helsinki, Stockholm,
// UTC, at indexes 0 to 3. The tests below use those indexes directly.
class ZoneList : public testing::Test {
 protected:
  ZoneList() {
    for (std::string_view entry : DefaultZoneEntries) list_.Add(entry);
  }
  TTimeZoneList list_;
};

// No test sets the current entry on construction; adding to an empty list does it. The entry text
// is the form with single and doubled separators that SetFromSeparated reads back.
TEST_F(ZoneList, FirstEntryOfAnEmptyListBecomesCurrent) {
  EXPECT_EQ(list_.Count(), 4);
  EXPECT_EQ(list_.GetCurrent(), list_.GetZone(0));
  EXPECT_EQ(list_.GetZone(0)->Name, "Tallinn,Estonia");
  EXPECT_EQ(list_.GetZone(3)->Zone, "UTC");
  EXPECT_EQ(list_.GetCurrentEntryText(), "Tallinn#Estonia##EET+2EEST+1#M3.5.0/03:00:00#M10.5.0/04:00:00");
}

// The expected index is -1 when no entry matches.
struct NameCase {
  const char* name;
  const char* sought;
  int index;
};
class ZoneListNames : public ZoneList, public testing::WithParamInterface<NameCase> {};
// Blanks are ignored in the stored name and in the sought one, but case counts. "localtime" is the
// exception: it matches in any case and leads to an entry without bearing its name. Here that is
// index 0, which is both the first entry and the current one.
TEST_P(ZoneListNames, MatchIgnoresBlanksButNotCase) { EXPECT_EQ(list_.IndexOfName(GetParam().sought), GetParam().index); }
INSTANTIATE_TEST_SUITE_P(Table, ZoneListNames,
                         testing::Values(NameCase{"localtime_any_case", "LocalTime", 0},
                                         NameCase{"blank_in_name", "Stockholm, Sweden", 2},
                                         NameCase{"blanks_everywhere", " U T C ", 3},
                                         NameCase{"case_kept", "stockholm,sweden", -1},
                                         NameCase{"absent", "Riga,Latvia", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Adding an entry whose name is taken does not disturb lookups: the earlier one still answers,
// with its own zone.
TEST_F(ZoneList, FirstMatchWinsAmongEqualNames) {
  list_.Add("UTC##CET+1");
  EXPECT_EQ(list_.IndexOfName("UTC"), 3);
  EXPECT_EQ(list_.FindZoneText("UTC"), "UTC");
}

// The number of entries is itself the first index out of range. ResolveZone differs from the
// lookups by name: a text that names no entry comes back unchanged, so a zone text can be passed
// where a name is expected.
TEST_F(ZoneList, LookupsOutOfRangeAnswerNothing) {
  EXPECT_EQ(list_.GetZone(-1), nullptr);
  EXPECT_EQ(list_.GetZone(4), nullptr);
  EXPECT_EQ(list_.GetEntryText(4), "");
  EXPECT_EQ(list_.GetEntryText(-1), "");
  EXPECT_EQ(list_.FindByName("nowhere"), nullptr);
  EXPECT_EQ(list_.FindZoneText("nowhere"), "");
  EXPECT_EQ(list_.ResolveZone("CET+1"), "CET+1");
  EXPECT_EQ(list_.ResolveZone("UTC"), "UTC");
}

// The second argument separates name and zone. For an unknown name the name itself stands in for
// the zone, while "localtime" gives the zone of the entry it leads to.
TEST_F(ZoneList, NamedZoneOfAnUnknownNameRepeatsTheName) {
  EXPECT_EQ(list_.GetNamedZone("X", "\r\n"), "X\r\nX");
  EXPECT_EQ(list_.GetNamedZone("localtime", "##"), "localtime##" + std::string(TPosixTimezoneString::DefaultZone));
}

// Of the pieces between doubled separators the first is the name and the last the zone; those in
// between are ignored. Importing a known name updates its entry, so the count stays at 5, and a
// text without the separator is dropped without effect.
TEST_F(ZoneList, ImportEntryKeepsFirstAndLastPieces) {
  list_.ImportEntry("A##x##B##UTC");
  ASSERT_EQ(list_.Count(), 5);
  EXPECT_EQ(list_.FindZoneText("A"), "UTC");
  list_.ImportEntry("A##CET+1");
  EXPECT_EQ(list_.Count(), 5);
  EXPECT_EQ(list_.FindZoneText("A"), "CET+1");
  list_.ImportEntry("no separator");
  EXPECT_EQ(list_.Count(), 5);
}

// The single separators are turned back into commas before the lookup, so "Helsinki#Finland" finds
// "Helsinki,Finland" at index 1 instead of adding a fifth entry.
TEST_F(ZoneList, ImportEntryOfTheStorageFormUpdatesByName) {
  list_.ImportEntry("Helsinki#Finland##EET+3EEST+1#M3.5.0/03:00:00#M10.5.0/04:00:00");
  EXPECT_EQ(list_.Count(), 4);
  EXPECT_EQ(list_.GetZone(1)->StdOffset, "+3");
}

// The name matches despite its blank, and the spelling already stored wins over the one passed in.
TEST_F(ZoneList, AddOrUpdateKeepsTheStoredName) {
  list_.AddOrUpdate("Helsinki, Finland", "UTC");
  EXPECT_EQ(list_.Count(), 4);
  EXPECT_EQ(list_.GetZone(1)->Name, "Helsinki,Finland");
  EXPECT_EQ(list_.GetZone(1)->Zone, "UTC");
}

TEST_F(ZoneList, LocaltimeZoneGoesToTheCurrentEntry) {
  list_.SetLocaltimeZone("CET+1");
  EXPECT_EQ(list_.GetZone(0)->Name, "Tallinn,Estonia");
  EXPECT_EQ(list_.GetLocaltimeZone(), "CET+1");
}

// Four cases in order: a known name selects its entry, an unknown one is added and selected, a
// bare zone text is written into the current entry, and a text with too many separators changes
// nothing. So "UTC" here overwrites Riga's zone and does not select the entry named UTC.
TEST_F(ZoneList, CurrentFromTextTakesAnEntryOrABareZone) {
  list_.SetCurrentFromText("Stockholm#Sweden##CET+1CEST+1#M3.5.0/02:00:00#M10.5.0/03:00:00");
  EXPECT_EQ(list_.GetCurrent(), list_.GetZone(2));
  list_.SetCurrentFromText("Riga#Latvia##EET+2");
  EXPECT_EQ(list_.Count(), 5);
  EXPECT_EQ(list_.GetCurrent(), list_.GetZone(4));
  list_.SetCurrentFromText("UTC");
  EXPECT_EQ(list_.GetZone(4)->Zone, "UTC");
  list_.SetCurrentFromText("a##b##c");
  EXPECT_EQ(list_.GetCurrent(), list_.GetZone(4));
}

// The zone is looked up by name, and an unknown name adds an entry. A null pointer leaves the
// current entry as it was.
TEST_F(ZoneList, CurrentZoneAddsOrUpdatesByName) {
  Zone z;
  z.SetName("Kyiv,Ukraine");
  list_.SetCurrentZone(&z);
  EXPECT_EQ(list_.Count(), 5);
  EXPECT_EQ(list_.GetCurrent()->Name, "Kyiv,Ukraine");
  list_.SetCurrentZone(nullptr);
  EXPECT_EQ(list_.GetCurrent()->Name, "Kyiv,Ukraine");
}

// The old name says which entry to change, the passed zone what it becomes. The entry keeps its
// index, so the order of the list survives a rename.
TEST_F(ZoneList, RenameOrUpdateRenamesInPlace) {
  Zone edited;
  edited.SetName("Riga,Latvia");
  edited.SetZoneText("EET+2EEST+1,M3.5.0/03:00:00,M10.5.0/04:00:00");
  list_.RenameOrUpdate("Helsinki,Finland", edited);
  EXPECT_EQ(list_.Count(), 4);
  EXPECT_EQ(list_.IndexOfName("Riga,Latvia"), 1);
  EXPECT_EQ(list_.IndexOfName("Helsinki,Finland"), -1);
}

// Names are kept from colliding: if the new name belongs to another entry, that entry takes the
// zone and the one being renamed stays untouched.
TEST_F(ZoneList, RenameOntoAnExistingNameUpdatesThatEntry) {
  Zone edited;
  edited.SetName("UTC");
  edited.SetZoneText("UTC+0");
  list_.RenameOrUpdate("Helsinki,Finland", edited);
  EXPECT_EQ(list_.Count(), 4);
  EXPECT_EQ(list_.GetZone(1)->Name, "Helsinki,Finland");
  EXPECT_EQ(list_.GetZone(3)->Zone, "UTC+0");
}

// Removing an entry shifts the later ones down, so UTC goes from 3 to 2 and a lookup by name must
// return the new index. An index out of range is ignored. When the current entry itself is
// removed, the first takes its place, so the list does not keep a pointer to a removed zone.
TEST_F(ZoneList, RemovingKeepsLookupsRightAndMovesCurrentToTheFirst) {
  list_.Remove(1);
  EXPECT_EQ(list_.Count(), 3);
  EXPECT_EQ(list_.IndexOfName("UTC"), 2);
  EXPECT_EQ(list_.IndexOfName("Helsinki,Finland"), -1);
  list_.Remove(7);
  EXPECT_EQ(list_.Count(), 3);
  list_.SetCurrentZone(list_.GetZone(2));
  list_.Remove(2);
  EXPECT_EQ(list_.GetCurrent(), list_.GetZone(0));
}

// GetZone gives write access, so a name can change without any call on the list. Lookups must
// still see the new name, which rules out an index of names refreshed just by the list's own
// methods.
TEST_F(ZoneList, RenamingAListedZoneDirectlyKeepsLookupsRight) {
  list_.GetZone(2)->SetName("Oslo,Norway");
  EXPECT_EQ(list_.IndexOfName("Oslo,Norway"), 2);
  EXPECT_EQ(list_.IndexOfName("Stockholm,Sweden"), -1);
  *list_.GetZone(3) = Zone();
  // The assignment gave entry 3 the default name "Tallinn, Estonia", equal to entry 0's apart from
  // a blank. The lower index wins, and no entry is called UTC any more.
  EXPECT_EQ(list_.IndexOfName("Tallinn,Estonia"), 0);
  EXPECT_EQ(list_.IndexOfName("UTC"), -1);
}

// The list is one object shared by the whole process, so the count is checked as a minimum: code
// run earlier may have added entries. The comparison of addresses proves that a second call does
// not build another list.
TEST(GlobalZones, StartWithTheFourDefaultsAndTallinnCurrent) {
  TTimeZoneList& list = GlobalTimeZoneList();
  EXPECT_GE(list.Count(), 4);
  EXPECT_EQ(list.GetEntryText(0), "Tallinn#Estonia##EET+2EEST+1#M3.5.0/03:00:00#M10.5.0/04:00:00");
  EXPECT_EQ(list.GetEntryText(3), "UTC##UTC");
  EXPECT_EQ(&GlobalTimeZoneList(), &list);
  EXPECT_EQ(GlobalPosixTimezone().Zone, TPosixTimezoneString::DefaultZone);
}

}  // namespace
}  // namespace setup
