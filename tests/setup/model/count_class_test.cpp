/*
 * Tests a counter of uses per integer key that keeps its pairs in two lists ordered by key:
 * Singles for counts of 1 or less, Duplicates for counts above 1. A pair changes lists when its
 * count crosses that border, and GetItem numbers the singles first, then the duplicates. Key 0
 * owns a reserved pair that starts at 1000000 and stays whatever is removed. Small tests fix one
 * rule each, and a random run compares the whole state with a std::map.
 */
#include "setup/model/count_class.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace setup {
namespace {

// The reserved count is far above 1, so the pair of a fresh counter lies in Duplicates. Positions
// outside the range give null at both ends.
TEST(CountClass, FreshCounterHoldsTheReservedPair) {
  TCountClass counter;
  EXPECT_EQ(counter.Count(), 1);
  ASSERT_NE(counter.GetItem(0), nullptr);
  EXPECT_EQ(counter.GetItem(0)->Key, 0);
  EXPECT_EQ(counter.GetItem(0)->Count, 1000000);
  EXPECT_EQ(counter.GetItem(0)->Owner, &counter);
  EXPECT_EQ(counter.Duplicates.Count(), 1);
  EXPECT_EQ(counter.Add(0)->Count, 1000001);
  EXPECT_EQ(counter.GetItem(1), nullptr);
  EXPECT_EQ(counter.GetItem(-1), nullptr);
}

// Moving between the lists keeps the pair object itself, so a held pointer stays good while the
// count goes from 1 to 2 and back. After the second Remove the key is gone and the test no longer
// reads through the pointer.
TEST(CountClass, KeyMovesBetweenSinglesAndDuplicates) {
  TCountClass counter;
  TIntPair* pair = counter.Add(5);
  EXPECT_EQ(pair->Count, 1);
  EXPECT_EQ(counter.Singles.Find(5), pair);
  EXPECT_EQ(counter.Add(5), pair);  // the same pair: holders may keep it
  EXPECT_EQ(pair->Count, 2);
  EXPECT_EQ(counter.Duplicates.Find(5), pair);
  EXPECT_EQ(counter.Singles.Find(5), nullptr);
  counter.Remove(5);
  EXPECT_EQ(pair->Count, 1);
  EXPECT_EQ(counter.Singles.Find(5), pair);
  counter.Remove(5);
  EXPECT_EQ(counter.Singles.Find(5), nullptr);
  EXPECT_EQ(counter.Count(), 1);
}

// The count of 2 is the reserved pair plus key 3. Removing 9 must not create an entry with a
// negative count.
TEST(CountClass, RemovingAnUnknownKeyChangesNothing) {
  TCountClass counter;
  counter.Add(3);
  counter.Remove(9);
  EXPECT_EQ(counter.Count(), 2);
  EXPECT_EQ(counter.Singles.Count(), 1);
  EXPECT_EQ(counter.Singles.Find(9), nullptr);
}

// One use leaves 7, which drops to zero and disappears, and goes to 9, which rises to 2 and moves
// to Duplicates. The pair returned belongs to the new key.
TEST(CountClass, ChangeKeyMovesOneUse) {
  TCountClass counter;
  counter.Add(7);
  counter.Add(9);
  TIntPair* nine = counter.ChangeKey(7, 9);
  EXPECT_EQ(nine->Key, 9);
  EXPECT_EQ(nine->Count, 2);
  EXPECT_EQ(counter.Singles.Find(7), nullptr);
  EXPECT_EQ(counter.Duplicates.Find(7), nullptr);
  EXPECT_EQ(counter.Duplicates.Find(9), nine);
}

// The 0 among the keys raises the reserved count to 1000001, so Clear has to restore the starting
// value as well as drop the other keys.
TEST(CountClass, ClearKeepsOnlyTheReservedPair) {
  TCountClass counter;
  for (int key : {4, 4, 8, 0, 15}) counter.Add(key);
  counter.Clear();
  EXPECT_EQ(counter.Count(), 1);
  EXPECT_EQ(counter.GetItem(0)->Key, 0);
  EXPECT_EQ(counter.GetItem(0)->Count, 1000000);
}

// Taking 2000000 from 1000000 leaves -1000000, which puts the pair in Singles. Other keys vanish
// at zero; this one stays at any count.
TEST(CountClass, TheReservedPairIsNeverFreed) {
  TCountClass counter;
  const TIntPair* reserved = counter.Reserved();
  counter.DecCount(0, 2000000);
  EXPECT_EQ(counter.Reserved(), reserved);
  EXPECT_EQ(counter.Singles.Find(0), reserved);
  EXPECT_EQ(reserved->Count, -1000000);
  counter.Remove(0);
  EXPECT_EQ(counter.Singles.Find(0), reserved);
}

TEST(CountClass, ItemsRunOverSinglesThenDuplicatesInKeyOrder) {
  TCountClass counter;
  for (int key : {30, -4, 12, 12, 7, 30, 2})
    counter.Add(key);
  std::vector<std::pair<int32_t, int32_t>> items;
  for (int i = 0; i < counter.Count(); ++i) items.emplace_back(counter.GetItem(i)->Key, counter.GetItem(i)->Count);
  const std::vector<std::pair<int32_t, int32_t>> expected = {{-4, 1}, {2, 1}, {7, 1}, {0, 1000000}, {12, 2}, {30, 2}};
  EXPECT_EQ(items, expected);
}

// When 20 is added, 50 already lies in Duplicates. The next 50 is greater than every single, yet
// it must raise the existing pair to 3 instead of being appended to Singles as a new one.
TEST(CountClass, AKeyAboveTheSinglesIsStillFoundAmongTheDuplicates) {
  TCountClass counter;
  counter.Add(50);
  counter.Add(50);
  counter.Add(20);
  EXPECT_EQ(counter.Add(50)->Count, 3);  // above every single, not above the duplicates
  EXPECT_EQ(counter.Add(60)->Count, 1);
  EXPECT_EQ(counter.Add(55)->Count, 1);
  std::vector<std::pair<int32_t, int32_t>> items;
  for (int i = 0; i < counter.Count(); ++i) items.emplace_back(counter.GetItem(i)->Key, counter.GetItem(i)->Count);
  const std::vector<std::pair<int32_t, int32_t>> expected = {{20, 1}, {55, 1}, {60, 1}, {0, 1000000}, {50, 3}};
  EXPECT_EQ(items, expected);
}

// Taking 999999 leaves a count of 1, which belongs in Singles; one Add makes it 2 and brings the
// same pair back to Duplicates.
TEST(CountClass, TheReservedPairChangesListsWithItsCount) {
  TCountClass counter;
  const TIntPair* reserved = counter.Reserved();
  counter.DecCount(0, 999999);
  EXPECT_EQ(counter.Lookup(0).List, &counter.Singles);
  EXPECT_EQ(counter.Add(0), reserved);
  EXPECT_EQ(counter.Lookup(0).List, &counter.Duplicates);
  EXPECT_EQ(counter.Duplicates.Find(0), reserved);
  EXPECT_EQ(counter.Singles.Find(0), nullptr);
  EXPECT_EQ(reserved->Count, 2);
}

// Random adds, removes and key changes held against a std::map of counts.
class CountClassDifferential : public testing::TestWithParam<uint32_t> {};

TEST_P(CountClassDifferential, AgreesWithAMapModel) {
  std::mt19937 rng(GetParam());
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  TCountClass counter;
  std::map<int32_t, int32_t> model{{0, 1000000}};
  // Mirrors Remove on the map. A count of 2 falls to 1 and stays, a count of 1 falls to 0 and is
  // erased, and an absent key stays absent. Key 0 is kept at any value.
  auto dec = [&](int32_t key) {
    auto it = model.find(key);
    const int32_t count = (it == model.end() ? 0 : it->second) - 1;
    const bool was_duplicate = it != model.end() && it->second > 1;
    if (count > 1 || key == 0 || (was_duplicate && count >= 0)) {
      model[key] = count;
    } else {
      model.erase(key);
    }
  };
  for (int step = 0; step < 4000; ++step) {
    const int32_t key = pick(-20, 40);
    switch (pick(0, 2)) {
      case 0:
        EXPECT_EQ(counter.Add(key)->Count, ++model[key]);
        break;
      case 1:
        counter.Remove(key);
        dec(key);
        break;
      default: {
        const int32_t to = pick(-20, 40);
        TIntPair* pair = counter.ChangeKey(key, to);
        // The old key goes down before the new one goes up. That matters when both are equal: a
        // count of 1 is erased and comes back as 1, where the reverse order would compare the pair
        // with 2.
        dec(key);
        EXPECT_EQ(pair->Key, to);
        EXPECT_EQ(pair->Count, ++model[to]);
        break;
      }
    }
    // Singles (count 1 or less) first, then duplicates, each by key.
    std::vector<std::pair<int32_t, int32_t>> expected;
    // The map runs in key order, so two passes give the order of both lists without sorting.
    for (const auto& [k, c] : model)
      if (c <= 1) expected.emplace_back(k, c);
    for (const auto& [k, c] : model)
      if (c > 1) expected.emplace_back(k, c);
    ASSERT_EQ(counter.Count(), static_cast<int>(expected.size())) << "step " << step;
    for (int i = 0; i < counter.Count(); ++i) {
      const TIntPair* item = counter.GetItem(i);
      ASSERT_EQ(std::make_pair(item->Key, item->Count), expected[static_cast<size_t>(i)]) << "step " << step;
      const bool duplicate = item->Count > 1;
      // Together these two checks require the pair to be in the list its count calls for and
      // absent from the other.
      ASSERT_EQ(counter.Duplicates.Find(item->Key) == item, duplicate) << "step " << step;
      ASSERT_EQ(counter.Singles.Find(item->Key) == item, !duplicate) << "step " << step;
    }
  }
}

// Fixed seeds let a failing run be repeated.
INSTANTIATE_TEST_SUITE_P(Seeds, CountClassDifferential, testing::Values(1u, 2u, 99u, 123456u));

}  // namespace
}  // namespace setup
