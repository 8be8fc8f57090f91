// Random range texts and operations, held against a std::set<int> that the
// generator fills with what each item it writes means. Seeded, so a failure
// repeats; the seed and the text are in the failure message.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "setup/model/integer_range.h"

namespace setup {
namespace {

using Model = std::set<int64_t>;

// Both ends are inclusive.
struct Limits {
  int32_t lo;
  int32_t hi;
};

// Writes each text and its expected members side by side, so the expectation never passes through
// the parser being tested. All draws come from one engine, so adding or reordering a Pick changes
// every later case of a seed.
class TextMaker {
 public:
  TextMaker(uint32_t seed, Limits limits) : rng_(seed), limits_(limits) {}

  // Both bounds are inclusive and lo must not exceed hi.
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // A text of random items and the members it stands for within the limits.
  std::string Text(Model& members) {
    // About one text in 41 is the whole-range word, which always stands alone and is never mixed
    // with other items.
    if (Pick(0, 40) == 0) {
      for (int64_t v = limits_.lo; v <= limits_.hi; ++v) members.insert(v);
      return Pick(0, 1) ? "all" : "ALL";
    }
    // Seven entries, matching Pick(0, 6) below. The comma is repeated to make it more frequent,
    // and ",," produces an empty item that adds no members.
    static const char* const kBreaks[] = {",", ",", ",", "\n", "\r\n", "\r", ",,"};
    std::string text;
    const int items = Pick(0, 8);
    for (int i = 0; i < items; ++i) {
      if (i > 0) text += kBreaks[Pick(0, 6)];
      text += Item(members);
    }
    return text;
  }

 private:
  // Clips the run to the limits; a reversed run such as 9..4 inserts nothing.
  void AddRun(Model& members, int64_t a, int64_t b) {
    for (int64_t v = std::max<int64_t>(a, limits_.lo); v <= std::min<int64_t>(b, limits_.hi); ++v) members.insert(v);
  }

  // A case that skips AddRun writes an item expected to contribute no members.
  std::string Item(Model& members) {
    const int v = Pick(0, 45);
    // Can be negative or larger than v, so case 6 also yields runs like -5..3 and reversed ones.
    const int w = Pick(-5, 45);
    char hex[16];
    switch (Pick(0, 12)) {
      case 0:
      case 1:
        AddRun(members, v, v);
        return std::to_string(v);
      case 2:
        AddRun(members, v, v);
        snprintf(hex, sizeof hex, Pick(0, 1) ? "$%X" : (Pick(0, 1) ? "0x%x" : "x%X"), v);
        return hex;
      case 3:
        AddRun(members, v, v);
        return "  " + std::to_string(v);
      case 4:
        return std::to_string(v) + " ";  // a blank after a number spoils the item
      case 5:
        // The + 1 avoids "-0"; the values run from -1 to -46, below both sets of limits.
        return "-" + std::to_string(v + 1);
      case 6:
      case 7:
        AddRun(members, w, v);
        return std::to_string(w) + ".." + std::to_string(v);
      case 8:
        // A missing lower end counts as 0 and is then clipped, so with limits 1..30 the text ..5
        // means 1 to 5.
        AddRun(members, 0, v);
        return ".." + std::to_string(v);
      case 9:
        return std::to_string(v) + "..";
      case 10:
        // An unreadable lower end also counts as 0, whereas a missing or unreadable upper end
        // voids the item.
        AddRun(members, 0, v);
        return "q.." + std::to_string(v);
      case 11:
        return std::to_string(v) + "..q";
      default:
        return Pick(0, 1) ? "junk" : "1x";
    }
  }

  std::mt19937 rng_;
  Limits limits_;
};

// The normal form written from the model alone.
std::string NormalForm(const Model& model) {
  std::string text;
  for (auto it = model.begin(); it != model.end();) {
    const int64_t a = *it;
    int64_t b = a;
    while (++it != model.end() && *it == b + 1) ++b;
    if (!text.empty()) text += ',';
    text += std::to_string(a);
    // Three or more neighbours become a..b, while a pair stays a list: {1,2,4,5,6} gives 1,2,4..6.
    if (b - a >= 2) text += ".." + std::to_string(b);
    if (b - a == 1) text += "," + std::to_string(b);
  }
  return text;
}

void ExpectMatches(const TIntegerRange& range, const Model& model, const std::string& context) {
  SCOPED_TRACE(context);
  // Runs ascending, disjoint and not adjacent.
  for (size_t i = 0; i < range.RunCount(); ++i) {
    ASSERT_LE(range.Lo(i), range.Hi(i));
    if (i > 0) {
      // Touching runs such as 1..3 and 4..6 must have been merged, hence the gap of 2. Widening to
      // 64 bits keeps the addition from overflowing.
      ASSERT_GE(int64_t{range.Lo(i)}, int64_t{range.Hi(i - 1)} + 2);
    }
  }
  EXPECT_EQ(range.IsEmpty(), range.Max() < range.Min());
  EXPECT_EQ(range.IsEmpty(), model.empty());
  EXPECT_EQ(range.GetText(), NormalForm(model));
  ASSERT_EQ(range.Count(), static_cast<int64_t>(model.size()));
  int64_t index = 0;
  for (int64_t v : model) EXPECT_EQ(range.ValueAt(index++), v);
  // After the loop index equals the count, one past the last member. -1 cannot be mistaken for a
  // member, as both sets of limits start at 0 or above.
  EXPECT_EQ(range.ValueAt(index), -1);
  for (int64_t v = -3; v <= 50; ++v) EXPECT_EQ(range.Contains(v), model.count(v) == 1) << v;
}

class RangeDifferential : public testing::TestWithParam<uint32_t> {};

TEST_P(RangeDifferential, AgreesWithASetModel) {
  const uint32_t seed = GetParam();
  // Odd seeds use 1..30, which cuts generated values at both ends; even seeds allow 0 as a member.
  const Limits limits = seed % 2 ? Limits{1, 30} : Limits{0, 40};
  TextMaker maker(seed, limits);
  auto make = [&](const std::string& text) {
    TIntegerRange r;
    // Limits go in before the text, so the parsed members are clipped the way the model's are.
    r.SetLimits(limits.lo, limits.hi);
    r.SetText(text);
    return r;
  };
  for (int round = 0; round < 300; ++round) {
    Model model;
    const std::string text = maker.Text(model);
    TIntegerRange range = make(text);
    ExpectMatches(range, model, "seed " + std::to_string(seed) + " SetText '" + text + "'");

    // Read before the operation, since Complement changes the range and its expected result
    // depends on the earlier state.
    const bool all_before = range.IsAll();
    std::string context = "seed " + std::to_string(seed) + " from '" + range.GetText() + "' ";
    switch (maker.Pick(0, 5)) {
      case 0: {
        Model added;
        const std::string more = maker.Text(added);
        range.AddText(more);
        if (more == "all" || more == "ALL") model.clear();
        model.insert(added.begin(), added.end());
        context += "AddText '" + more + "'";
        break;
      }
      case 1: {
        const int v = maker.Pick(-2, 45);
        range.RemoveValue(v);
        model.erase(v);
        context += "RemoveValue " + std::to_string(v);
        break;
      }
      case 2: {
        Model removed;
        const std::string other_text = maker.Text(removed);
        range.RemoveRange(make(other_text));
        for (int64_t v : removed) model.erase(v);
        context += "RemoveRange '" + other_text + "'";
        break;
      }
      case 3: {
        const int lo = maker.Pick(-3, 45);
        const int hi = maker.Pick(-3, 45);
        range.Complement(lo, hi);
        Model complement;
        // An empty range becomes the whole span lo..hi, or the full limits when hi is below lo.
        if (model.empty()) {
          const int64_t from = hi < lo ? limits.lo : lo;
          const int64_t to = hi < lo ? limits.hi : hi;
          for (int64_t v = std::max<int64_t>(from, limits.lo); v <= std::min<int64_t>(to, limits.hi); ++v)
            complement.insert(v);
        } else if (!all_before) {
          // The span is stretched to cover the existing members: {5,7} with 6 and 9 spans 5..9 and
          // leaves 6, 8, 9. With hi below lo only the inner gaps count, leaving just 6. A range
          // that was already full is expected to become empty.
          const int64_t from = hi < lo ? *model.begin() : std::min<int64_t>(lo, *model.begin());
          const int64_t to = hi < lo ? *model.rbegin() : std::max<int64_t>(hi, *model.rbegin());
          for (int64_t v = std::max<int64_t>(from, limits.lo); v <= std::min<int64_t>(to, limits.hi); ++v)
            if (!model.count(v)) complement.insert(v);
        }
        model = complement;
        context += "Complement " + std::to_string(lo) + " " + std::to_string(hi);
        break;
      }
      case 4: {
        const int n = maker.Pick(-1, 12);
        // Keeps the n lowest members; 0 and -1 empty the range.
        range.KeepFirst(n);
        Model kept;
        for (int64_t v : model)
          if (static_cast<int>(kept.size()) < n) kept.insert(v);
        model = kept;
        context += "KeepFirst " + std::to_string(n);
        break;
      }
      default: {
        const int v = maker.Pick(-2, 45);
        range.AddValue(v);
        if (v >= limits.lo && v <= limits.hi) model.insert(v);
        context += "AddValue " + std::to_string(v);
        break;
      }
    }
    ExpectMatches(range, model, context);
    // An ASSERT inside ExpectMatches leaves only that helper, so this check is what stops the
    // remaining rounds.
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RangeDifferential, testing::Values(1u, 2u, 3u, 4u, 20260101u, 77777u));

}  // namespace
}  // namespace setup
