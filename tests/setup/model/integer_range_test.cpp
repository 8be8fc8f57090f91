/*
 * Checks a set of integers that is read from and written to text such as "1..3,5", and a list
 * holding one such set per line. Tables feed the tests of parsing, removal and complement, and
 * plain tests cover adding, counting, limits, the change hook and the list. Results are largely
 * compared through GetText, so a change to the written form also breaks tests of other operations.
 * Limits are set before the text because they take effect when a text is parsed.
 */
#include "setup/model/integer_range.h"

#include <gtest/gtest.h>

#include <climits>

namespace setup {
namespace {

struct TextCase {
  const char* name;
  const char* text;
  const char* normal;  // the normal form the set writes back
  int32_t all_min = TIntegerRange::DefaultAllMin;
  int32_t all_max = TIntegerRange::DefaultAllMax;
};

class RangeText : public testing::TestWithParam<TextCase> {};

TEST_P(RangeText, WritesTheNormalForm) {
  TIntegerRange range;
  range.SetLimits(GetParam().all_min, GetParam().all_max);
  range.SetText(GetParam().text);
  EXPECT_EQ(range.GetText(), GetParam().normal);
  EXPECT_EQ(range.IsEmpty(), range.Max() < range.Min());
  // The normal form is a fixed point of the parser.
  TIntegerRange again;
  again.SetLimits(GetParam().all_min, GetParam().all_max);
  again.SetText(range.GetText());
  EXPECT_EQ(again.GetText(), range.GetText());
}

// Three or more neighbours are written as a run and two with a comma, so "1..2" comes back as
// "1,2". A single value outside the limits is dropped, while a run is clamped: within 1..256,
// "300,5" gives 5 and "0..1000" gives 1..256. An unreadable lower end acts like a value below the
// limits, so "1 .. 3" becomes 0..3; an unreadable upper end leaves nothing. The value 4294967296
// is 2^32 and would turn into 0 if it were cut to 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, RangeText,
    testing::Values(
        TextCase{"kept", "1..3,5", "1..3,5"}, TextCase{"three_values_join", "1,2,3", "1..3"},
        TextCase{"sorted", "2,1", "1,2"}, TextCase{"unsorted_values", "5,1,2,3", "1..3,5"},
        TextCase{"two_value_run", "1..2", "1,2"}, TextCase{"adjacent_runs_merge", "1..3,4..6", "1..6"},
        TextCase{"overlapping_runs_merge", "1..5,3..9,2", "1..9"},
        TextCase{"nested_run", "1..9,3..4", "1..9"}, TextCase{"reversed_run", "3..1", ""},
        TextCase{"junk_dropped", "-1,2,x", "2"}, TextCase{"all", "all", "0..2147483646"},
        TextCase{"all_capitals", "ALL", "0..2147483646"}, TextCase{"all_mixed_case", "aLl", "0..2147483646"},
        TextCase{"all_in_limits", "All", "1..256", 1, 256},
        TextCase{"all_with_blank_is_junk", "all ", ""},
        TextCase{"number_and_dots", "5..", ""}, TextCase{"word", "none", ""},
        TextCase{"dots_then_number", "..4", "0..4"}, TextCase{"dots_then_number_in_limits", "..4", "1..4", 1, 256},
        TextCase{"blank_after_number_fails", "3 ,5", "5"},
        TextCase{"blank_before_number_reads", " 3,5", "3,5"},
        TextCase{"left_part_unreadable", "1 .. 3", "0..3"},
        TextCase{"right_part_unreadable", "1..x", ""},
        TextCase{"negative_run_clamped", "-3..5", "0..5"},
        TextCase{"value_above_limit_dropped", "300,5", "5", 1, 256},
        TextCase{"run_clamped_to_limits", "0..1000", "1..256", 1, 256},
        TextCase{"hex_values", "$10,0x11,x12", "16..18"},
        TextCase{"line_breaks_split", "1\r\n2\n3\r7", "1..3,7"},
        TextCase{"empty_items", ",,1,,", "1"}, TextCase{"empty", "", ""},
        TextCase{"beyond_32_bits_dropped", "4294967296,7", "7"},
        TextCase{"top_of_default_limits", "2147483645..2147483647", "2147483645,2147483646"},
        TextCase{"whole_32_bit_range", "all", "-2147483648..2147483647", INT32_MIN, INT32_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RangeText, AllMakesTheWholeLimits) {
  TIntegerRange range;
  range.SetLimits(1, 256);
  range.SetText("all");
  EXPECT_TRUE(range.IsAll());
  EXPECT_EQ(range.Count(), 256);
  range.RemoveValue(1);
  EXPECT_FALSE(range.IsAll());
}

// A set never given a text and one whose text held nothing usable report different minima, 0 and
// 2147483647. Both lie above the maximum of -1, so emptiness shows in comparing the bounds, not in
// a fixed minimum.
TEST(RangeText, EmptySetsTellEmptinessBothWays) {
  TIntegerRange fresh;
  EXPECT_EQ(fresh.Min(), 0);
  EXPECT_EQ(fresh.Max(), -1);
  TIntegerRange parsed("x");
  EXPECT_EQ(parsed.Min(), int64_t{TIntegerRange::DefaultAllMax} + 1);
  EXPECT_EQ(parsed.Max(), -1);
  EXPECT_TRUE(parsed.IsEmpty());
  EXPECT_EQ(parsed.Count(), 0);
  EXPECT_EQ(parsed.ValueAt(0), -1);
}

// Input that yields no member leaves the set as it was: -1 lies below the default limits, the text
// is empty, the pointer is null. Adding 5 closes the gap between 1..4 and 6,7, so the pieces
// become the single run 1..7.
TEST(RangeAdd, AddsOnlyWhatParses) {
  TIntegerRange range("1..3");
  range.AddValue(-1);
  EXPECT_EQ(range.GetText(), "1..3");
  range.AddText("");
  EXPECT_EQ(range.GetText(), "1..3");
  range.AddValue(4);
  EXPECT_EQ(range.GetText(), "1..4");
  range.AddText("7,6");
  EXPECT_EQ(range.GetText(), "1..4,6,7");
  range.AddRange(nullptr);
  EXPECT_EQ(range.GetText(), "1..4,6,7");
  const TIntegerRange other("5");
  range.AddRange(&other);
  EXPECT_EQ(range.GetText(), "1..7");
  range.AddText("ALL");
  EXPECT_TRUE(range.IsAll());
}

struct RemoveCase {
  const char* name;
  const char* set;
  const char* removed;  // a text, or a value when `value` is set
  // Chooses RemoveValue over RemoveText, so that both calls share one table.
  bool value;
  const char* result;
};

class RangeRemove : public testing::TestWithParam<RemoveCase> {};

TEST_P(RangeRemove, LeavesTheSetMinusTheRemoved) {
  TIntegerRange range(GetParam().set);
  // The value is read as 64 bits because of one row: 4294967298 is 2^32 + 2, which would turn into
  // the member 2 if it were narrowed, and 1..3 would lose it.
  if (GetParam().value)
    range.RemoveValue(std::stoll(GetParam().removed));
  else
    range.RemoveText(GetParam().removed);
  EXPECT_EQ(range.GetText(), GetParam().result);
}

// Removal can split a run: 1..5 without 2..3 leaves 1 and 4..5, written "1,4,5". It can also span
// stored runs, so 4..9 trims the end of 1..5 and the start of 8..12.
INSTANTIATE_TEST_SUITE_P(
    Table, RangeRemove,
    testing::Values(RemoveCase{"value_inside", "1..3", "2", true, "1,3"},
                    RemoveCase{"only_value", "2", "2", true, ""},
                    RemoveCase{"value_at_lower_end", "1..5", "1", true, "2..5"},
                    RemoveCase{"value_at_upper_end", "1..5", "5", true, "1..4"},
                    RemoveCase{"value_absent", "1..3", "9", true, "1..3"},
                    RemoveCase{"value_beyond_32_bits", "1..3", "4294967298", true, "1..3"},
                    RemoveCase{"text_run", "1..5", "2..3", false, "1,4,5"},
                    RemoveCase{"text_across_runs", "1..5,8..12", "4..9", false, "1..3,10..12"},
                    RemoveCase{"text_all", "1..5,8", "all", false, ""},
                    RemoveCase{"text_nothing", "1..5", "", false, "1..5"},
                    RemoveCase{"text_from_empty", "", "1..5", false, ""},
                    RemoveCase{"text_outside", "10..20", "1..5,30", false, "10..20"},
                    RemoveCase{"text_from_all", "all", "5", false, "0..4,6..2147483646"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ComplementCase {
  const char* name;
  const char* set;
  int64_t lo;
  int64_t hi;
  const char* result;
};

class RangeComplement : public testing::TestWithParam<ComplementCase> {};

// The rows fit a window lo..hi that is widened to the lowest and highest member and clamped to the
// limits. For "1,4..6,9" the reversed pair 5, 1 widens to 1..9 and gives the gaps 2,3,7,8. An
// empty set has no members to widen to, so there a reversed pair stands for the whole limits.
TEST_P(RangeComplement, GivesTheMissingValues) {
  TIntegerRange range(GetParam().set);
  range.Complement(GetParam().lo, GetParam().hi);
  EXPECT_EQ(range.GetText(), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RangeComplement,
    testing::Values(ComplementCase{"within_bounds", "3..4", 1, 10, "1,2,5..10"},
                    ComplementCase{"inner_gaps_only", "1,4..6,9", 5, 1, "2,3,7,8"},
                    ComplementCase{"empty_over_bounds", "", 1, 10, "1..10"},
                    ComplementCase{"empty_without_bounds", "", 5, 1, "0..2147483646"},
                    ComplementCase{"all_becomes_empty", "all", 1, 10, ""},
                    ComplementCase{"bounds_widen_to_members", "3..12", 5, 10, ""},
                    ComplementCase{"single_gap_value", "1,3", 1, 3, "2"},
                    ComplementCase{"negative_bounds_clamped", "3", -5, 4, "0..2,4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RangeKeepFirst, KeepsTheSmallestMembers) {
  TIntegerRange range("2..10");
  range.KeepFirst(3);
  EXPECT_EQ(range.GetText(), "2..4");
  // Here the cut falls inside a run: three members of 1,5..7,9 are 1 and then 5,6. A count above
  // the size changes nothing, and a count of zero empties the set.
  range.SetText("1,5..7,9");
  range.KeepFirst(3);
  EXPECT_EQ(range.GetText(), "1,5,6");
  range.SetText("1..3");
  range.KeepFirst(10);
  EXPECT_EQ(range.GetText(), "1..3");
  range.KeepFirst(0);
  EXPECT_EQ(range.GetText(), "");
}

// Only the end of the run has to move; listing a billion 32-bit values would take about 4 GB.
TEST(RangeKeepFirst, KeepsABillionMembersWithoutSpellingThemOut) {
  TIntegerRange range("all");
  range.KeepFirst(1000000000);
  EXPECT_EQ(range.GetText(), "0..999999999");
  EXPECT_EQ(range.Count(), 1000000000);
}

TEST(RangeCount, FullDefaultSetAndItsEnd) {
  TIntegerRange range("all");
  EXPECT_EQ(range.Count(), 2147483647);
  EXPECT_EQ(range.ValueAt(2147483646), 2147483646);
  // Indexes start at 0, so with 2147483647 members this one is just past the end and gives -1, as
  // a negative index does.
  EXPECT_EQ(range.ValueAt(2147483647), -1);
  EXPECT_EQ(range.ValueAt(-1), -1);
}

// Limits at the 32-bit ends: run ends + 1 and - 1 and the count of 2^32
// members must not overflow.
TEST(RangeLimits, ThirtyTwoBitEndsGiveRightAnswers) {
  TIntegerRange range;
  range.SetLimits(INT32_MIN, INT32_MAX);
  range.SetText("all");
  EXPECT_TRUE(range.IsAll());
  // 2147483647 - (-2147483648) + 1 is 4294967296, which needs a 64-bit count and a 64-bit index.
  EXPECT_EQ(range.Count(), int64_t{1} << 32);
  EXPECT_EQ(range.ValueAt((int64_t{1} << 32) - 1), INT32_MAX);
  EXPECT_TRUE(range.Contains(INT32_MIN));
  EXPECT_TRUE(range.Contains(INT32_MAX));

  range.SetText("-2147483648..-2147483648,2147483646,2147483647");
  EXPECT_EQ(range.GetText(), "-2147483648,2147483646,2147483647");
  range.Complement(5, 1);  // the gap between the ends
  EXPECT_EQ(range.GetText(), "-2147483647..2147483645");
  range.Complement(INT32_MIN, INT32_MAX);
  EXPECT_EQ(range.GetText(), "-2147483648,2147483646,2147483647");
  // Both removed values sit on a limit, where stepping to the neighbour beyond would overflow 32
  // bits.
  range.RemoveValue(INT32_MAX);
  range.RemoveValue(INT32_MIN);
  EXPECT_EQ(range.GetText(), "2147483646");

  range.SetText("");
  EXPECT_TRUE(range.IsEmpty());
  EXPECT_EQ(range.Count(), 0);
  EXPECT_FALSE(range.Contains(0));
}

TEST(RangeLimits, PresentMembersStayWhenTheLimitsChange) {
  TIntegerRange range("0..300");
  range.SetLimits(1, 256);
  EXPECT_EQ(range.GetText(), "0..300");
  // The value 5 is already a member, yet adding it still rebuilds the set and cuts 0..300 down.
  range.AddValue(5);  // a new parse clamps everything to the new limits
  EXPECT_EQ(range.GetText(), "1..256");
}

TEST(RangePlusText, ReplacesCommas) {
  EXPECT_EQ(TIntegerRange("1,2,5..9").GetPlusText(), "1+2+5..9");
}

class ChangeRecorder : public TIntegerRange {
 public:
  std::vector<std::pair<std::string, std::string>> changes;

 protected:
  // Reads the current text inside the hook, which shows that the hook runs after the set has been
  // rebuilt.
  void Changed(const std::string& old_text) override { changes.emplace_back(old_text, GetText()); }
};

TEST(RangeChanged, ReportsTheOldTextAfterEveryRebuild) {
  ChangeRecorder range;
  range.SetText("1,2");
  range.AddValue(3);
  range.RemoveValue(2);
  // Each pair starts with the text the previous one ended with, so a missing or doubled call would
  // break the chain.
  const std::vector<std::pair<std::string, std::string>> expected = {{"", "1,2"}, {"1,2", "1..3"}, {"1..3", "1,3"}};
  EXPECT_EQ(range.changes, expected);
}

// ---------------------------------------------------------------------------

TEST(RangeList, OneSetPerLineWithEmptyLinesKept) {
  TIntegerRangeList list("1..3\r\n\r\n7");
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetRange(0)->GetText(), "1..3");
  EXPECT_TRUE(list.GetRange(1)->IsEmpty());
  EXPECT_EQ(list.GetRange(2)->GetText(), "7");
  // Writing ends every line with a break, the last included, so the 7 gains one that the input
  // lacked. An empty set keeps its line until DeleteEmpty, which moves later sets to lower
  // indexes.
  EXPECT_EQ(list.GetText(), "1..3\r\n\r\n7\r\n");
  EXPECT_EQ(list.NonEmptyCount(), 2);
  list.DeleteEmpty();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetText(), "1..3\r\n7\r\n");
}

TEST(RangeList, LineEnds) {
  struct Case {
    const char* text;
    int count;
    const char* written;
  };
  const Case cases[] = {
      {"", 0, ""},
      {"1", 1, "1\r\n"},
      {"1\r\n", 1, "1\r\n"},            // a final break adds no line
      {"\r\n", 1, "\r\n"},              // one empty line
      {"1\n2\r3\r\n4", 4, "1\r\n2\r\n3\r\n4\r\n"},
      {"1\r\n\r\n", 2, "1\r\n\r\n"},
      {"3,1,2\n5..7,6", 2, "1..3\r\n5..7\r\n"},
  };
  for (const Case& c : cases) {
    TIntegerRangeList list;
    // The earlier text makes each row also prove that SetText replaces the old lines and does not
    // add to them.
    list.SetText("9");
    list.SetText(c.text);
    EXPECT_EQ(list.Count(), c.count) << c.text;
    EXPECT_EQ(list.GetText(), c.written) << c.text;
  }
}

TEST(RangeList, FindsTheFirstSetHoldingAValue) {
  TIntegerRangeList list("1..3\r\n2..8\r\n\r\n10");
  EXPECT_EQ(list.IndexOfValue(2), 0);
  EXPECT_EQ(list.IndexOfValue(5), 1);
  // The empty third line keeps its place in the numbering, so 10 is found at index 3.
  EXPECT_EQ(list.IndexOfValue(10), 3);
  EXPECT_EQ(list.IndexOfValue(9), -1);
  EXPECT_EQ(list.FindRangeOf(5), list.GetRange(1));
  EXPECT_EQ(list.FindRangeOf(9), nullptr);
  EXPECT_EQ(list.GetRange(4), nullptr);
  EXPECT_EQ(list.GetRange(-1), nullptr);
}

TEST(RangeList, AddAndClear) {
  TIntegerRangeList list;
  EXPECT_EQ(list.AddText("1,2"), 0);
  // The list takes ownership of the set and returns its index; a null pointer is refused with -1
  // and adds no line, as the text below shows.
  EXPECT_EQ(list.Add(std::make_unique<TIntegerRange>("4")), 1);
  EXPECT_EQ(list.Add(nullptr), -1);
  EXPECT_EQ(list.GetText(), "1,2\r\n4\r\n");
  list.ClearRanges();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.GetText(), "");
}

}  // namespace
}  // namespace setup
