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

TCountClass::TCountClass() { Clear(); }

void TCountClass::Clear() {
  Singles.pairs_.clear();
  Duplicates.pairs_.clear();
  Singles.cursor_index_ = -1;
  Duplicates.cursor_index_ = -1;
  reserved_ = &Duplicates.pairs_.emplace(0, TIntPair{0, ReservedCount, this}).first->second;
}

TCountClass::Found TCountClass::Lookup(int32_t key) {
  if (TIntPair* pair = Duplicates.Find(key)) return {pair, &Duplicates};
  if (TIntPair* pair = Singles.Find(key)) return {pair, &Singles};
  Singles.cursor_index_ = -1;
  TIntPair* pair = &Singles.pairs_.emplace(key, TIntPair{key, 0, this}).first->second;
  return {pair, &Singles};
}

void TCountClass::Move(TIntPList& from, TIntPList& to, int32_t key) {
  // The node moves whole: the pair keeps its address.
  to.pairs_.insert(from.pairs_.extract(key));
  from.cursor_index_ = -1;
  to.cursor_index_ = -1;
}

void TCountClass::Erase(TIntPList& list, int32_t key) {
  list.pairs_.erase(key);
  list.cursor_index_ = -1;
}

TIntPair* TCountClass::IncCount(int32_t key, int32_t n) {
  const Found found = Lookup(key);
  found.Pair->Count = Saturate(int64_t{found.Pair->Count} + n);
  if (found.Pair->Count > 1 && found.List == &Singles) Move(Singles, Duplicates, key);
  return found.Pair;
}

void TCountClass::DecCount(int32_t key, int32_t n) {
  const Found found = Lookup(key);
  TIntPair* pair = found.Pair;
  pair->Count = Saturate(int64_t{pair->Count} - n);
  if (pair->Count > 1) return;
  // The reserved pair lives as long as the counter; it only changes lists.
  const bool may_free = pair != reserved_;
  if (found.List == &Duplicates) {
    if (pair->Count < 0 && may_free)
      Erase(Duplicates, key);
    else
      Move(Duplicates, Singles, key);
  } else if (pair->Count <= 0 && may_free) {
    Erase(Singles, key);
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
