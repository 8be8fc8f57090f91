#pragma once
// Use counts of upper object addresses, so that a duplicated address is
// known the moment it appears, without a search. Pairs counted more than
// once are kept apart from the others.
//
// Both lists stay ordered by key through every change: a pair is inserted
// at its place and moves between the lists without a re-sort, so one
// registration costs the same however many addresses a configuration has.
// A pair keeps its address while it lives; an object may hold the pair it
// was answered for its own address.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory_resource>

namespace setup {

class TCountClass;

struct TIntPair {
  int32_t Key = 0;
  int32_t Count = 0;
  TCountClass* Owner = nullptr;
};

// Pairs ordered ascending by key.
class TIntPList {
 public:
  // The pairs live in `pairs_memory`, which both lists of a counter share,
  // so that a pair moves from one to the other whole.
  explicit TIntPList(std::pmr::memory_resource* pairs_memory) : pairs_(pairs_memory) {}
  // A list belongs to its counter; a copy would share nothing but a cursor
  // into the other list.
  TIntPList(const TIntPList&) = delete;
  TIntPList& operator=(const TIntPList&) = delete;

  int Count() const { return static_cast<int>(pairs_.size()); }
  // nullptr when the key is not in the list.
  TIntPair* Find(int32_t key);
  // The pair at the position in key order; nullptr outside the list.
  TIntPair* At(int index) const;

 private:
  friend class TCountClass;
  using Map = std::pmr::map<int32_t, TIntPair>;
  Map pairs_;
  // The last position asked for, so a walk over every position is linear.
  mutable Map::const_iterator cursor_;
  mutable int cursor_index_ = -1;
};

class TCountClass {
  // The pairs of both lists, carved from a pool rather than one heap block
  // each: a large configuration counts a million addresses, and a reset
  // or load frees and makes them all. Declared first, so that it outlives
  // the lists.
  std::pmr::unsynchronized_pool_resource pairs_memory_;

 public:
  static constexpr int32_t ReservedCount = 1000000;

  // The reserved pair: key 0, counted 1000000 times, so that address 0
  // always shows as a duplicate.
  TCountClass();
  TCountClass(const TCountClass&) = delete;
  TCountClass& operator=(const TCountClass&) = delete;

  struct Found {
    TIntPair* Pair = nullptr;
    TIntPList* List = nullptr;
  };

  TIntPair* Add(int32_t key) { return IncCount(key, 1); }
  void Remove(int32_t key) { DecCount(key, 1); }
  // One less use of the old key, one more of the new; the new key's pair.
  TIntPair* ChangeKey(int32_t old_key, int32_t new_key);
  TIntPair* IncCount(int32_t key, int32_t n);
  // How many uses the key has; 0 for an unknown key, which is not made.
  int32_t UseCount(int32_t key) const;
  // A pair counted 1 or less leaves the duplicates; a single pair counted 0
  // or less, or any pair below 0, is freed (never the reserved one).
  void DecCount(int32_t key, int32_t n);
  // The pair of the key and the list that holds it; an unknown key gets a
  // new pair counted 0 among the singles.
  Found Lookup(int32_t key);
  // Pairs in both lists, the reserved one included.
  int Count() const { return Singles.Count() + Duplicates.Count(); }
  // Singles first, then duplicates, each in key order; nullptr outside.
  TIntPair* GetItem(int index) const;
  // Only the reserved pair stays, counted 1000000 again.
  void Clear();

  const TIntPair* Reserved() const { return reserved_; }

  TIntPList Duplicates;
  TIntPList Singles;

 private:
  struct Place {
    TIntPList::Map::iterator it;
    TIntPList* list;
  };
  // The key's node and its list; an unknown key gets a new single counted 0.
  Place Locate(int32_t key);
  void Move(TIntPList& from, TIntPList& to, TIntPList::Map::iterator it);
  void Erase(TIntPList& list, TIntPList::Map::iterator it);

  TIntPair* reserved_ = nullptr;
};

}  // namespace setup
