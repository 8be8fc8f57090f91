/*
 * Compares the indexed object look-ups with plain scans over the same table. Fill_Random loads the
 * global Objects and Object_Count from a fixed seed, a test builds or clears the index, and Scan
 * or Iec_Scan works out the expected positions from the table itself. Positions count from 1 and 0
 * means not found, but First_Position_Above works with zero-based offsets. An index fits the table
 * it was built from, so a test that edits Objects by hand either rebuilds it or expects the
 * fallback.
 */
#include "concentrator/image/object_index.h"
#include "concentrator/image/object_record.h"

#include <gtest/gtest.h>

#include <random>

#include "image_fixture.h"

namespace conc {
namespace {

using R = TRoutingCode;
using T = TObjectType;

// The look-ups as plain scans from position 1, straight from their rules.
int32_t Scan(auto pred) {
  // The bound is Object_Count and not Objects.size(), so a test that edits Objects directly must
  // set the count too.
  for (int32_t n = 1; n <= Object_Count; ++n)
    if (pred(Object_At(n))) return n;
  return 0;
}

// B_PS needs its own test because its code, 70, lies outside the range 20 to 29.
bool Binary(T t) { return (Code(t) >= 20 && Code(t) <= 29) || t == T::B_PS || t == T::BI_ACK; }

class ObjectIndex : public ImageTest {
 protected:
  // Small key ranges so that duplicates are everywhere.
  void Fill_Random(int count, unsigned seed) {
    std::mt19937 rng(seed);
    const T types[] = {T::AI, T::BI, T::BI_F, T::BI_DBL, T::BO_S_E, T::BO_D103, T::B_PS, T::BI_ACK, T::II};
    const R routings[] = {R::Internal, R::Iec_To_Iec, R::Iec_To_Svx, R::Mod_To_Iec, R::Dnp_To_Iec};
    Objects.clear();
    for (int i = 0; i < count; ++i) {
      TObjectRec o;
      o.Id = static_cast<int32_t>(rng() % 40);
      o.Upper_Address = static_cast<int32_t>(rng() % 40);
      o.Object_Type = types[rng() % std::size(types)];
      o.Routing = routings[rng() % std::size(routings)];
      o.Source_Controller = static_cast<int16_t>(rng() % 3);
      o.Source_Address = static_cast<int32_t>(rng() % 10);
      Objects.push_back(o);
    }
    Object_Count = count;
  }
};

TEST_F(ObjectIndex, EveryLookupFindsWhatAScanFromPositionOneFinds) {
  Fill_Random(600, 7);
  Build_Object_Index();
  ASSERT_TRUE(Object_Index_Current());
  // Ids are drawn from 0 to 39, so -1, 40 and 41 check misses on both sides, while 600 objects
  // give about 15 per id.
  for (int32_t id = -1; id <= 41; ++id) {
    EXPECT_EQ(Find_Object_By_Id(id), Scan([&](const TObjectRec& o) { return o.Id == id; })) << id;
    for (R r : {R::Internal, R::Mod_To_Iec, R::Svx_To_Iec})
      EXPECT_EQ(Find_Routed_Object_By_Id(r, id),
                Scan([&](const TObjectRec& o) { return o.Routing == r && o.Id == id; }));
    // Key 0 finds nothing, although the table may well hold objects whose id or upper address is
    // 0.
    EXPECT_EQ(Find_Binary_Object(id),
              id == 0 ? 0 : Scan([&](const TObjectRec& o) {
                return Binary(o.Object_Type) && (o.Upper_Address == id || o.Id == id);
              })) << id;
    for (uint8_t type : {10, 20, 21, 30, 31, 35, 60}) {
      // Type 30 asks for the whole range 30 to 39, while the others match their own code: an
      // object of code 35 answers to 30 and 35 but not to 31.
      const int32_t expected = id == 0 ? 0 : Scan([&](const TObjectRec& o) {
        const uint8_t t = Code(o.Object_Type);
        const bool type_ok = type == 30 ? (t >= 30 && t <= 39) : t == type;
        return o.Routing == R::Internal && type_ok && (o.Upper_Address == id || o.Id == id);
      });
      EXPECT_EQ(Find_Internal_Object(type, id), expected) << int(type) << " " << id;
    }
  }
  // A family is a set, not a ranking: with the last one, a Mod_To_Iec object at position 4 wins
  // over a Dnp_To_Iec object at position 9.
  const std::vector<std::vector<R>> families = {{R::Iec_To_Iec}, {R::Iec_To_Iec, R::Iec_To_Svx}, {R::Mod_To_Iec},
                                                 {R::Dnp_To_Iec, R::Internal, R::Mod_To_Iec}};
  for (const auto& family : families)
    for (T type : {T::AI, T::BI, T::BI_DBL, T::BO_S_E})
      for (int16_t c = 0; c <= 3; ++c)
        for (int32_t a = 0; a <= 10; ++a)
          EXPECT_EQ(Find_Source_Object(family, type, c, a), Scan([&](const TObjectRec& o) {
                      return o.Object_Type == type && o.Source_Controller == c && o.Source_Address == a &&
                             std::find(family.begin(), family.end(), o.Routing) != family.end();
                    }));
}

// Where a scan from a position stops at the first higher address, with and
// without the index (the fallback is the scan itself).
TEST_F(ObjectIndex, TheFirstHigherAddressIsWhereAScanFromAPositionStops) {
  for (int count : {0, 1, 5, 600}) {
    Fill_Random(count, 11);
    for (bool indexed : {true, false}) {
      if (indexed)
        Build_Object_Index();
      else
        Clear_Object_Index();
      for (int32_t from = -1; from <= count + 1; ++from)
        for (int32_t address = -1; address <= 10; ++address) {
          // Addresses are in no order, so the walk stops at the first higher one whatever follows:
          // addresses 3, 9, 2 from offset 0 with limit 3 stop at 1. A negative start counts as 0.
          int32_t expected = std::max(from, 0);
          while (expected < count && Objects[static_cast<size_t>(expected)].Source_Address <= address) ++expected;
          // The min covers a start past the end: with 5 objects and from 6 the loop does not run,
          // and the result is 5.
          ASSERT_EQ(First_Position_Above(from, address), std::min(expected, count))
              << count << " objects, from " << from << ", address " << address << (indexed ? "" : ", no index");
        }
    }
  }
}

TEST_F(ObjectIndex, DuplicateKeysGiveTheLowerPosition) {
  TObjectRec a = Object(5, T::BI, R::Iec_To_Iec);
  a.Source_Controller = 2;
  a.Source_Address = 9;
  TObjectRec b = a;
  b.Id = 6;
  b.Upper_Address = 5;  // its upper address is the first one's id
  Add_Object(Object(1, T::AI, R::Iec_To_Iec));
  Add_Object(a);
  Add_Object(b);
  EXPECT_EQ(Find_Source_Object({R::Iec_To_Iec}, T::BI, 2, 9), 2);
  EXPECT_EQ(Find_Binary_Object(5), 2);
  EXPECT_EQ(Find_Binary_Object(6), 3);
  // Matching by upper address at a lower position than by id.
  TObjectRec c = Object(77, T::BI, R::Internal);
  c.Upper_Address = 6;
  // Inserting at the front moves the others up by one, so the count and the index must be renewed.
  // Key 6 then matches c at 1 by upper address and b at 4 by id, and the lower position wins.
  Objects.insert(Objects.begin(), c);
  Object_Count = static_cast<int32_t>(Objects.size());
  Build_Object_Index();
  EXPECT_EQ(Find_Binary_Object(6), 1);
}

TEST_F(ObjectIndex, AnIndexNotBuiltForTheCurrentObjectsFallsBackToTheScan) {
  Add_Object(Object(5, T::BI, R::Iec_To_Iec));
  Objects.push_back(Object(9, T::BI, R::Iec_To_Iec));  // loaded without a rebuild
  // The count now takes in the pushed object, which the index built before it does not know.
  Object_Count = 2;
  EXPECT_FALSE(Object_Index_Current());
  EXPECT_EQ(Find_Object_By_Id(9), 2);
  EXPECT_EQ(Find_Binary_Object(9), 2);
  Object_Count = 0;
  Objects.clear();
  EXPECT_EQ(Find_Object_By_Id(9), 0);
  EXPECT_EQ(Find_Internal_Object(10, 9), 0);
}

}  // namespace
}  // namespace conc

namespace conc {
namespace {

// The IEC-routed objects at (controller number, address) by a scan, in
// table order.
std::vector<int32_t> Iec_Scan(int16_t number, int32_t address) {
  std::vector<int32_t> out;
  for (int32_t n = 1; n <= Object_Count; ++n) {
    const TObjectRec& o = Object_At(n);
    if (o.Source_Controller == number && o.Source_Address == address &&
        (o.Routing == R::Iec_To_Iec || o.Routing == R::Iec_To_Svx))
      out.push_back(n);
  }
  return out;
}

std::vector<int32_t> Direct(uint8_t channel, uint8_t slot, int32_t address) {
  std::vector<int32_t> scratch;
  const auto found = Find_Iec_Source_Objects(channel, slot, address, scratch);
  return {found.begin(), found.end()};
}

// Controllers 0..2 on channels 1 and 2 (controller 1 on both, as a
// redundant pair shares it), addresses close together for controllers 0
// and 1 and far apart for controller 2.
class IecDirectIndex : public ObjectIndex {
 protected:
  // Controller numbers and spread-out addresses are set before the index is built, because it is
  // built from both.
  void SetUp() override {
    ObjectIndex::SetUp();
    Channels[1].Controllers[1].Number = 0;
    Channels[1].Controllers[2].Number = 1;
    Channels[2].Controllers[1].Number = 1;
    Channels[2].Controllers[3].Number = 2;
    Fill_Random(600, 11);
    std::mt19937 rng(5);
    for (TObjectRec& o : Objects)
      if (o.Source_Controller == 2) o.Source_Address = static_cast<int32_t>(rng() % 4) * 100000;
    Build_Object_Index();
  }
};

TEST_F(IecDirectIndex, FindsTheIecRoutedObjectsOfTheSlotInTableOrder) {
  const struct {
    uint8_t Channel, Slot;
    int16_t Number;
  } slots[] = {{1, 1, 0}, {1, 2, 1}, {2, 1, 1}, {2, 3, 2}};
  for (const auto& s : slots)
    for (int32_t address : {-1, 0, 3, 9, 10, 100000, 300000, 400000})
      EXPECT_EQ(Direct(s.Channel, s.Slot, address), Iec_Scan(s.Number, address))
          << int{s.Channel} << "/" << int{s.Slot} << " at " << address;
}

TEST_F(IecDirectIndex, ASlotWhoseControllerChangedSinceTheLoadIsLookedUpByItsNumber) {
  // Without a rebuild the answer must follow the slot's present number, 2, and not the 0 the index
  // was built with.
  Channels[1].Controllers[1].Number = 2;  // not what the index was built with
  EXPECT_EQ(Direct(1, 1, 100000), Iec_Scan(2, 100000));
  EXPECT_EQ(Direct(1, 4, 3), Iec_Scan(0, 3)) << "an empty slot has number 0";
}

}  // namespace
}  // namespace conc
