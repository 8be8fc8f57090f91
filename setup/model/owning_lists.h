#pragma once
// The lists of ports, devices and objects. Every insertion, deletion and
// extraction is reported to the list's item handler, through which the
// owner binds a new item (owner, device, numbering) and unbinds one that
// goes (an object's upper address is given back to the counter).
//
// A list owns the items it is given as unique_ptr and frees each after the
// "deleted" report of its removal, so a handler still sees the whole item.
// Items added by plain pointer stay their keeper's (the built-in QBK port
// and device, the lists of built-in objects that only point at objects of
// the devices). Deleting, clearing and destroying a list report "deleted"
// for every item, last first. An owner whose handler reads its own members
// clears the list in its destructor, before those members go.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace setup {

class Objekt;
class Port;
class Device;

enum class TListAction : uint8_t { Added = 0, Deleted = 1, Extracted = 2 };

template <typename T>
class TGWGeneralList {
 public:
  using ItemHandler = std::function<void(TGWGeneralList& list, T* item, TListAction action)>;

  TGWGeneralList() = default;
  virtual ~TGWGeneralList() { Clear(); }
  TGWGeneralList(const TGWGeneralList&) = delete;
  TGWGeneralList& operator=(const TGWGeneralList&) = delete;

  void SetOnItemChange(ItemHandler handler) { OnItemChange = std::move(handler); }

  int Count() const { return static_cast<int>(items_.size()); }
  // The item at the position; null outside the list.
  T* Get(int i) const {
    return i >= 0 && i < Count() ? items_[static_cast<size_t>(i)].item : nullptr;
  }
  T* GetItem(int i) const { return Get(i); }
  T* Last() const { return items_.empty() ? nullptr : items_.back().item; }
  // The item's position; -1 when it is not in the list.
  int IndexOf(const T* item) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].item == item) return static_cast<int>(i);
    return -1;
  }

  // The list owns the item.
  T* Add(std::unique_ptr<T> item) { return Insert(Count(), std::move(item)); }
  // A position outside 0..Count appends.
  T* Insert(int i, std::unique_ptr<T> item) {
    T* raw = item.get();
    if (!raw) return nullptr;
    return Place(i, Entry{raw, std::move(item)});
  }
  // The item stays its keeper's.
  T* AddKept(T* item) { return InsertKept(Count(), item); }
  T* InsertKept(int i, T* item) {
    if (!item) return nullptr;
    return Place(i, Entry{item, nullptr});
  }

  // Removes the item at the position, reports it deleted and frees it when
  // the list owns it.
  void Delete(int i) {
    if (i < 0 || i >= Count()) return;
    Entry entry = std::move(items_[static_cast<size_t>(i)]);
    items_.erase(items_.begin() + i);
    ItemNotify(entry.item, TListAction::Deleted);
  }
  // Removes the item without freeing it and reports it extracted. The
  // caller receives it when the list owned it; a kept item stays with its
  // keeper (null). An item not in the list changes nothing (null).
  std::unique_ptr<T> Extract(T* item) {
    const int i = IndexOf(item);
    if (i < 0) return nullptr;
    Entry entry = std::move(items_[static_cast<size_t>(i)]);
    items_.erase(items_.begin() + i);
    ItemNotify(entry.item, TListAction::Extracted);
    return std::move(entry.owned);
  }
  void Clear() {
    while (!items_.empty()) Delete(Count() - 1);
  }

  ItemHandler OnItemChange;

 protected:
  // Every change of the list, after it is made.
  virtual void ItemNotify(T* item, TListAction action) {
    if (OnItemChange) OnItemChange(*this, item, action);
  }

 private:
  struct Entry {
    T* item;
    std::unique_ptr<T> owned;  // null for a kept item
  };

  T* Place(int i, Entry entry) {
    if (i < 0 || i > Count()) i = Count();
    T* item = entry.item;
    items_.insert(items_.begin() + i, std::move(entry));
    ItemNotify(item, TListAction::Added);
    return item;
  }

  std::vector<Entry> items_;
};

class TGWObjektList : public TGWGeneralList<Objekt> {};
class TGWPortList : public TGWGeneralList<Port> {};
class TGWDeviceList : public TGWGeneralList<Device> {};
// The objects of the built-in Lyv I/O modules.
class TGWObjektLyvList : public TGWObjektList {};

}  // namespace setup
