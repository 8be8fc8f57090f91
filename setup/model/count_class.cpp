#include "setup/model/count_class.h"

#include <algorithm>
#include <limits>

namespace setup {

namespace {

int32_t Saturate(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

TIntPair* TIntPList::Find(int32_t key) {
  const auto it = pairs_.find(key);
  return it == pairs_.end() ? nullptr : &it->second;
}

TIntPair* TIntPList::At(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  if (cursor_index_ < 0 || index < cursor_index_) {
    cursor_ = pairs_.begin();
    cursor_index_ = 0;
  }
  for (; cursor_index_ < index; ++cursor_index_) ++cursor_;
  return const_cast<TIntPair*>(&cursor_->second);
}

TCountClass::TCountClass() : Duplicates(&pairs_memory_), Singles(&pairs_memory_) { Clear(); }

int32_t TCountClass::UseCount(int32_t key) const {
  for (const TIntPList* list : {&Singles, &Duplicates}) {
    const auto it = list->pairs_.find(key);
    if (it != list->pairs_.end()) return it->second.Count;
  }
  return 0;
}

void TCountClass::Clear() {
  Singles.pairs_.clear();
  Duplicates.pairs_.clear();
  // An emptied counter keeps no memory of the addresses it counted.
  pairs_memory_.release();
  Singles.cursor_index_ = -1;
  Duplicates.cursor_index_ = -1;
  reserved_ = &Duplicates.pairs_.emplace(0, TIntPair{0, ReservedCount, this}).first->second;
}

TCountClass::Found TCountClass::Lookup(int32_t key) {
  const Place place = Locate(key);
  return {&place.it->second, place.list};
}

TCountClass::Place TCountClass::Locate(int32_t key) {
  // Address 0 is asked for with every object made and every object
  // deleted: the reserved pair is known without a search. It is among the
  // duplicates exactly while it is counted more than once.
  if (key == 0 && reserved_) {
    TIntPList& list = reserved_->Count > 1 ? Duplicates : Singles;
    return {list.pairs_.find(0), &list};
  }
  auto& singles = Singles.pairs_;
  const auto& duplicates = Duplicates.pairs_;
  // A file reader mostly hands out addresses in ascending order: a key
  // above every counted one is new without a search.
  if ((singles.empty() || key > singles.rbegin()->first) &&
      (duplicates.empty() || key > duplicates.rbegin()->first)) {
    Singles.cursor_index_ = -1;
    return {singles.emplace_hint(singles.end(), key, TIntPair{key, 0, this}), &Singles};
  }
  // One search finds a single or the place where a new one goes.
  auto it = singles.lower_bound(key);
  if (it != singles.end() && it->first == key) return {it, &Singles};
  if (auto dup = Duplicates.pairs_.find(key); dup != Duplicates.pairs_.end()) return {dup, &Duplicates};
  Singles.cursor_index_ = -1;
  return {singles.emplace_hint(it, key, TIntPair{key, 0, this}), &Singles};
}

void TCountClass::Move(TIntPList& from, TIntPList& to, TIntPList::Map::iterator it) {
  // The node moves whole: the pair keeps its address. Addresses mostly
  // arrive in ascending order, so the end is tried first.
  to.pairs_.insert(to.pairs_.end(), from.pairs_.extract(it));
  from.cursor_index_ = -1;
  to.cursor_index_ = -1;
}

void TCountClass::Erase(TIntPList& list, TIntPList::Map::iterator it) {
  list.pairs_.erase(it);
  list.cursor_index_ = -1;
}

TIntPair* TCountClass::IncCount(int32_t key, int32_t n) {
  const Place place = Locate(key);
  TIntPair* pair = &place.it->second;
  pair->Count = Saturate(int64_t{pair->Count} + n);
  if (pair->Count > 1 && place.list == &Singles) Move(Singles, Duplicates, place.it);
  return pair;
}

void TCountClass::DecCount(int32_t key, int32_t n) {
  const Place place = Locate(key);
  TIntPair* pair = &place.it->second;
  pair->Count = Saturate(int64_t{pair->Count} - n);
  if (pair->Count > 1) return;
  // The reserved pair lives as long as the counter; it only changes lists.
  const bool may_free = pair != reserved_;
  if (place.list == &Duplicates) {
    if (pair->Count < 0 && may_free)
      Erase(Duplicates, place.it);
    else
      Move(Duplicates, Singles, place.it);
  } else if (pair->Count <= 0 && may_free) {
    Erase(Singles, place.it);
  }
}

TIntPair* TCountClass::ChangeKey(int32_t old_key, int32_t new_key) {
  DecCount(old_key, 1);
  return IncCount(new_key, 1);
}

TIntPair* TCountClass::GetItem(int index) const {
  if (index < 0) return nullptr;
  if (index < Singles.Count()) return Singles.At(index);
  return Duplicates.At(index - Singles.Count());
}

}  // namespace setup
