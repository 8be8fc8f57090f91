/*
 * Checks a counted list of names in which blanks and letter case do not distinguish entries.
 * Acquire adds a holder and Release takes one away; a named entry lives while its count is above
 * zero, and one shared empty entry serves blank and unknown names. Pointers are compared to prove
 * that two spellings share an entry, so an entry must not be read after its last release.
 */
#include "setup/model/unique_strings.h"

#include <gtest/gtest.h>

namespace setup {
namespace {

TEST(UniqueStrings, BlanksAndLetterCaseMakeNoDifference) {
  TUniqueStringList names;
  TUniqueString* entry = names.Acquire("Main Feeder");
  EXPECT_EQ(entry->Count, 1);
  EXPECT_EQ(names.Acquire("mainfeeder"), entry);
  EXPECT_EQ(entry->Count, 2);
  EXPECT_EQ(names.NameCount(), 1);
  EXPECT_EQ(names.Release("MAIN FEEDER"), entry);
  EXPECT_EQ(entry->Count, 1);
  // The last holder gone: the entry is freed and the empty one answered.
  EXPECT_EQ(names.Release(" main  feeder "), names.Empty());
  EXPECT_EQ(names.NameCount(), 0);
  EXPECT_EQ(names.Find("Main Feeder"), nullptr);
}

TEST(UniqueStrings, EmptyAndUnknownNamesCountInTheSharedEntry) {
  TUniqueStringList names;
  EXPECT_EQ(names.Acquire(""), names.Empty());
  EXPECT_EQ(names.Acquire("   "), names.Empty());
  EXPECT_EQ(names.Empty()->Count, 2);
  EXPECT_EQ(names.NameCount(), 0);
  EXPECT_EQ(names.Release("never seen"), names.Empty());
  EXPECT_EQ(names.Empty()->Count, 1);
}

TEST(UniqueStrings, RenameMovesOneHolder) {
  TUniqueStringList names;
  names.Acquire("Port A");
  names.Acquire("Port A");
  // One of the two holders moves, so both names now have one; the second rename takes the last
  // holder of Port A and frees it.
  TUniqueString* b = names.Rename("port a", "Port B");
  EXPECT_EQ(b->Count, 1);
  EXPECT_EQ(names.Find("PortA")->Count, 1);
  EXPECT_EQ(names.Rename("Port A", "Port B"), b);
  EXPECT_EQ(b->Count, 2);
  EXPECT_EQ(names.Find("Port A"), nullptr);
}

TEST(UniqueStrings, LettersBeyondAsciiIgnoreCase) {
  TUniqueStringList names;
  const TUniqueString* entry = names.Acquire("ÜLEMISTE alajaam");
  EXPECT_EQ(names.Acquire("Ülemiste Alajaam"), entry);
  EXPECT_EQ(names.Acquire("ülemistealajaam"), entry);
  EXPECT_EQ(names.Acquire("ŠAHTA Ž"), names.Acquire("šahtaž"));
  EXPECT_EQ(names.Acquire("ПОДСТАНЦИЯ"), names.Acquire("подстанция"));
  EXPECT_NE(names.Acquire("Ulemiste alajaam"), entry);  // a different letter
  // Three spellings counted here; the name with a plain U went to an entry of its own.
  EXPECT_EQ(entry->Count, 3);
}

TEST(UniqueStrings, BrokenUtf8StillCompares) {
  TUniqueStringList names;
  // C3 opens a two-byte UTF-8 sequence that never finishes. A still folds to a, while the stray
  // byte itself must match.
  const std::string broken = "A\xC3";
  const TUniqueString* entry = names.Acquire(broken);
  EXPECT_EQ(names.Acquire("a\xC3"), entry);
  EXPECT_NE(names.Acquire("a\xC4"), entry);
}

TEST(UniqueStrings, ProgramWideListsAreTwo) {
  EXPECT_NE(&PortCommentNames(), &DeviceCommentNames());
  EXPECT_EQ(&PortCommentNames(), &PortCommentNames());
}

}  // namespace
}  // namespace setup
