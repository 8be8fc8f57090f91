/*
 * Finds objects in the table by id, routing, type or source address, through hash maps, address
 * tables and a max tree instead of a walk over the table. Build_Object_Index fills a fresh index
 * and moves it into g_index; a search uses it while Object_Index_Current holds and otherwise scans
 * the table for the same answer. Searches for one object return the lowest matching 1-based
 * position, 0 for none. The index copies the fields it searches by, so a change to one of them in
 * place needs a rebuild. Nothing here locks g_index, so building and clearing must not overlap a
 * search.
 */
#include "concentrator/image/object_index.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

#include "concentrator/image/object_record.h"

namespace conc {
namespace {

// The match rules, written once: the index is built from them and the
// fallback scan uses them, so the two cannot disagree.
bool Is_Binary_Family(uint8_t type) { return (type >= 20 && type <= 29) || type == 70 || type == 71; }

// Asking for 30 accepts the whole range 30..39, while asking for 35 accepts 35 alone.
bool Internal_Type_Matches(uint8_t object_type, uint8_t type) {
  return object_type == 30 ? (type >= 30 && type <= 39) : type == object_type;
}

bool Internal_Matches(const TObjectRec& o, uint8_t object_type, int32_t id) {
  return o.Routing == TRoutingCode::Internal && Internal_Type_Matches(object_type, Code(o.Object_Type)) &&
         (o.Upper_Address == id || o.Id == id);
}

bool Binary_Matches(const TObjectRec& o, int32_t id) {
  return Is_Binary_Family(Code(o.Object_Type)) && (o.Upper_Address == id || o.Id == id);
}

template <class Pred>
int32_t Scan(Pred pred) {
  for (int32_t n = 1; n <= Object_Count; ++n)
    if (pred(Object_At(n))) return n;
  return 0;
}

// The cast to uint32_t keeps a negative number from spreading its sign into the upper half: Key(1,
// -1) is 0x1FFFFFFFF, still apart from Key(2, -1).
uint64_t Key(uint8_t a, int32_t b) { return (uint64_t{a} << 32) | static_cast<uint32_t>(b); }
// Packs the four fields side by side, so different sources cannot share a key: routing 2, type 30,
// controller 5 and address 100 give 0x021E000500000064.
uint64_t Source_Key(uint8_t routing, uint8_t type, int16_t controller, int32_t address) {
  return (uint64_t{routing} << 56) | (uint64_t{type} << 48) | (uint64_t{static_cast<uint16_t>(controller)} << 32) |
         static_cast<uint32_t>(address);
}

using FirstMap = std::unordered_map<uint64_t, int32_t>;

// Keeps the first position only: positions are entered in rising order.
void Enter(FirstMap& map, uint64_t key, int32_t position) { map.try_emplace(key, position); }

int32_t Lookup(const FirstMap& map, uint64_t key) {
  auto it = map.find(key);
  return it == map.end() ? 0 : it->second;
}

// The lower of two positions, 0 meaning none.
int32_t First_Of(int32_t a, int32_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

bool Iec_Routed(const TObjectRec& o) { return Fed_By_Iec_Station(o.Routing); }

// One controller's IEC-routed objects by source address: a table per
// address from the lowest when the addresses lie close together (the
// usual station), a hash otherwise. Each entry is a range of Positions.
struct Iec_Controller_Table {
  using Range = std::pair<uint32_t, uint32_t>;
  int32_t First_Address = 0;
  std::vector<Range> Dense;
  std::unordered_map<int32_t, Range> Sparse;
  std::vector<int32_t> Positions;

  // A filled Dense means the table form is in use and Sparse is empty. An address in a gap of
  // Dense finds the range {0, 0} and so an empty span. The difference is taken in 64 bits because
  // two int32 addresses can lie further apart than an int32 holds.
  std::span<const int32_t> At(int32_t address) const {
    Range r{0, 0};
    if (!Dense.empty()) {
      const int64_t i = int64_t{address} - First_Address;
      if (i < 0 || i >= static_cast<int64_t>(Dense.size())) return {};
      r = Dense[static_cast<size_t>(i)];
    } else {
      const auto it = Sparse.find(address);
      if (it == Sparse.end()) return {};
      r = it->second;
    }
    return std::span<const int32_t>(Positions).subspan(r.first, r.second);
  }
};

// Slots run from 0 to Max_Controllers, so a channel takes Max_Controllers + 1 places; with fewer,
// its last slot would fall on slot 0 of the next channel.
size_t Slot_Key(uint8_t channel, uint8_t slot) { return size_t{channel} * (Max_Controllers + 1) + slot; }

// The pointers in iec_by_slot lead into the nodes of iec_by_number. Moving the index keeps those
// nodes, but a copy would still point into its source, so an index is moved and not copied. The
// starting built_count of -1 makes a fresh index count as not current.
struct ObjectIndex {
  const TObjectRec* built_for = nullptr;
  int32_t built_count = -1;
  FirstMap by_id;
  FirstMap by_routing_id;          // Key(routing, Id)
  FirstMap internal_by_id;         // Key(type, Id), routing INTERNAL
  FirstMap internal_by_address;    // Key(type, Upper_Address), routing INTERNAL
  FirstMap binary_by_id;           // Key(0, Id), binary family
  FirstMap binary_by_address;      // Key(0, Upper_Address), binary family
  FirstMap by_source;              // Source_Key
  // Every position per (controller, address): a range of at_source.
  std::unordered_map<uint64_t, std::pair<uint32_t, uint32_t>> source_ranges;
  std::vector<int32_t> at_source;
  // A max tree over the Source_Address of the objects in table order:
  // leaf i (at leaves + i) is position i (0-based).
  size_t leaves = 0;
  std::vector<int32_t> max_address;
  // The IEC-routed objects per controller number, and per channel slot the
  // number it was built with and that number's table.
  std::unordered_map<int16_t, Iec_Controller_Table> iec_by_number;
  std::vector<std::pair<int16_t, const Iec_Controller_Table*>> iec_by_slot;
};

void Build_Address_Tree(ObjectIndex& index) {
  size_t leaves = 1;
  while (leaves < static_cast<size_t>(std::max(Object_Count, 1))) leaves *= 2;
  index.leaves = leaves;
  index.max_address.assign(2 * leaves, INT32_MIN);
  for (int32_t i = 0; i < Object_Count; ++i)
    index.max_address[leaves + static_cast<size_t>(i)] = Objects[static_cast<size_t>(i)].Source_Address;
  // Runs downwards so that both children are final before their parent is taken. With a single
  // leaf the loop does nothing, since node 1 is then root and leaf at once.
  for (size_t i = leaves - 1; i >= 1; --i)
    index.max_address[i] = std::max(index.max_address[2 * i], index.max_address[2 * i + 1]);
}

uint64_t Address_Key(int16_t controller, int32_t address) {
  return (uint64_t{static_cast<uint16_t>(controller)} << 32) | static_cast<uint32_t>(address);
}

// (address, position) of the IEC-routed objects per controller number,
// in (address, position) order, into the tables; then every channel slot
// of a controller number gets its number's table.
void Build_Iec_Tables(ObjectIndex& index) {
  std::unordered_map<int16_t, std::vector<std::pair<int32_t, int32_t>>> by_number;
  for (int32_t n = 1; n <= Object_Count; ++n) {
    const TObjectRec& o = Object_At(n);
    if (Iec_Routed(o)) by_number[o.Source_Controller].emplace_back(o.Source_Address, n);
  }
  for (auto& [number, entries] : by_number) {
    std::sort(entries.begin(), entries.end());
    Iec_Controller_Table& t = index.iec_by_number[number];
    t.Positions.reserve(entries.size());
    for (const auto& e : entries) t.Positions.push_back(e.second);
    const int64_t span = int64_t{entries.back().first} - entries.front().first + 1;
    // Allows about four table places per object plus 64. For 100 objects the limit is 464:
    // addresses 1..400 get a table, 1..1000 a hash, so a few far-off addresses cannot blow up the
    // memory.
    const bool dense = span <= 4 * static_cast<int64_t>(entries.size()) + 64;
    t.First_Address = entries.front().first;
    if (dense) t.Dense.assign(static_cast<size_t>(span), {0, 0});
    for (size_t i = 0; i < entries.size();) {
      size_t j = i;
      while (j < entries.size() && entries[j].first == entries[i].first) ++j;
      // Positions was filled in the order of the sorted entries, so the run's start and length
      // here hold there too.
      const Iec_Controller_Table::Range r{static_cast<uint32_t>(i), static_cast<uint32_t>(j - i)};
      if (dense)
        t.Dense[static_cast<size_t>(entries[i].first - t.First_Address)] = r;
      else
        t.Sparse.emplace(entries[i].first, r);
      i = j;
    }
  }
  index.iec_by_slot.assign(Slot_Key(Max_Channels, Max_Controllers) + 1, {0, nullptr});
  for (int ch = 1; ch <= Max_Channels; ++ch)
    for (int k = 1; k <= Max_Controllers; ++k) {
      const int16_t number = Channels[static_cast<size_t>(ch)].Controllers[static_cast<size_t>(k)].Number;
      const auto it = index.iec_by_number.find(number);
      // A null table records that the number had no IEC-routed object at build time.
      // Find_Iec_Source_Objects can then answer with nothing at once, without a wider search.
      index.iec_by_slot[Slot_Key(static_cast<uint8_t>(ch), static_cast<uint8_t>(k))] = {
          number, it == index.iec_by_number.end() ? nullptr : &it->second};
    }
}

ObjectIndex g_index;

}  // namespace

void Clear_Object_Index() { g_index = ObjectIndex{}; }

void Build_Object_Index() {
  // Built aside, so a failed allocation on the way leaves g_index as it was.
  ObjectIndex index;
  const auto count = static_cast<size_t>(std::max(Object_Count, 0));
  index.by_id.reserve(count);
  index.by_routing_id.reserve(count);
  index.by_source.reserve(count);
  for (int32_t n = 1; n <= Object_Count; ++n) {
    const TObjectRec& o = Object_At(n);
    const uint8_t type = Code(o.Object_Type);
    const uint8_t routing = Code(o.Routing);
    Enter(index.by_id, Key(0, o.Id), n);
    Enter(index.by_routing_id, Key(routing, o.Id), n);
    if (o.Routing == TRoutingCode::Internal) {
      Enter(index.internal_by_id, Key(type, o.Id), n);
      Enter(index.internal_by_address, Key(type, o.Upper_Address), n);
    }
    if (Is_Binary_Family(type)) {
      Enter(index.binary_by_id, Key(0, o.Id), n);
      Enter(index.binary_by_address, Key(0, o.Upper_Address), n);
    }
    Enter(index.by_source, Source_Key(routing, type, o.Source_Controller, o.Source_Address), n);
  }
  // Positions grouped by (controller, address), rising within each group.
  std::vector<std::pair<uint64_t, int32_t>> pairs;
  pairs.reserve(count);
  for (int32_t n = 1; n <= Object_Count; ++n) {
    const TObjectRec& o = Object_At(n);
    pairs.emplace_back(Address_Key(o.Source_Controller, o.Source_Address), n);
  }
  std::sort(pairs.begin(), pairs.end());
  index.at_source.reserve(pairs.size());
  index.source_ranges.reserve(pairs.size());
  for (size_t i = 0; i < pairs.size();) {
    size_t j = i;
    while (j < pairs.size() && pairs[j].first == pairs[i].first) index.at_source.push_back(pairs[j++].second);
    index.source_ranges.emplace(pairs[i].first, std::make_pair(static_cast<uint32_t>(i), static_cast<uint32_t>(j - i)));
    i = j;
  }
  Build_Address_Tree(index);
  Build_Iec_Tables(index);
  index.built_for = Objects.data();
  index.built_count = Object_Count;
  g_index = std::move(index);
}

bool Object_Index_Current() {
  // Compares only the table's address and its count, so it notices a moved or resized table but
  // not an edited field. The last test keeps a negative Object_Count from matching the -1 of an
  // unbuilt index.
  return g_index.built_count == Object_Count && g_index.built_for == Objects.data() && Object_Count >= 0;
}

int32_t Find_Object_By_Id(int32_t id) {
  if (!Object_Index_Current()) return Scan([&](const TObjectRec& o) { return o.Id == id; });
  return Lookup(g_index.by_id, Key(0, id));
}

int32_t Find_Routed_Object_By_Id(TRoutingCode routing, int32_t id) {
  if (!Object_Index_Current()) return Scan([&](const TObjectRec& o) { return o.Routing == routing && o.Id == id; });
  return Lookup(g_index.by_routing_id, Key(Code(routing), id));
}

int32_t Find_Internal_Object(uint8_t object_type, int32_t id) {
  if (id == 0 || Object_Count == 0) return 0;
  if (!Object_Index_Current()) return Scan([&](const TObjectRec& o) { return Internal_Matches(o, object_type, id); });
  const uint8_t first = object_type;
  const uint8_t last = object_type == 30 ? 39 : object_type;
  int32_t found = 0;
  // The counter is wider than a byte because a uint8_t could never pass a `last` of 255 and the
  // loop would not end.
  for (unsigned t = first; t <= last; ++t) {
    const auto type = static_cast<uint8_t>(t);
    found = First_Of(found, Lookup(g_index.internal_by_id, Key(type, id)));
    found = First_Of(found, Lookup(g_index.internal_by_address, Key(type, id)));
  }
  return found;
}

int32_t Find_Binary_Object(int32_t id) {
  if (id == 0 || Object_Count == 0) return 0;
  if (!Object_Index_Current()) return Scan([&](const TObjectRec& o) { return Binary_Matches(o, id); });
  return First_Of(Lookup(g_index.binary_by_id, Key(0, id)), Lookup(g_index.binary_by_address, Key(0, id)));
}

int32_t Find_Source_Object(std::span<const TRoutingCode> routings, TObjectType type, int16_t controller,
                           int32_t address) {
  if (!Object_Index_Current())
    return Scan([&](const TObjectRec& o) {
      return o.Object_Type == type && o.Source_Controller == controller && o.Source_Address == address &&
             std::find(routings.begin(), routings.end(), o.Routing) != routings.end();
    });
  int32_t found = 0;
  // The lowest position wins, not the order of `routings`: with the first routing found at 9 and
  // the second at 4 the result is 4, as in the scan.
  for (TRoutingCode r : routings)
    found = First_Of(found, Lookup(g_index.by_source, Source_Key(Code(r), Code(type), controller, address)));
  return found;
}

// The span points into g_index or into `scratch`, so it holds only until the index is rebuilt or
// cleared, or `scratch` changes.
std::span<const int32_t> Find_Objects_At_Source(int16_t controller, int32_t address, std::vector<int32_t>& scratch) {
  if (!Object_Index_Current()) {
    scratch.clear();
    for (int32_t n = 1; n <= Object_Count; ++n) {
      const TObjectRec& o = Object_At(n);
      if (o.Source_Controller == controller && o.Source_Address == address) scratch.push_back(n);
    }
    return scratch;
  }
  auto it = g_index.source_ranges.find(Address_Key(controller, address));
  if (it == g_index.source_ranges.end()) return {};
  return std::span<const int32_t>(g_index.at_source).subspan(it->second.first, it->second.second);
}

std::span<const int32_t> Find_Iec_Source_Objects(uint8_t channel, uint8_t slot, int32_t address,
                                                 std::vector<int32_t>& scratch) {
  if (channel > Max_Channels || slot > Max_Controllers) return {};
  const int16_t number = Channels[channel].Controllers[slot].Number;
  if (Object_Index_Current()) {
    const auto& [built_for, table] = g_index.iec_by_slot[Slot_Key(channel, slot)];
    // A slot renumbered since the build no longer owns this table, so it takes the slower way
    // below under its present number.
    if (built_for == number) return table ? table->At(address) : std::span<const int32_t>{};
  }
  const auto at_source = Find_Objects_At_Source(number, address, scratch);
  // The shared list in the index must not be filtered in place, so it is copied first. After a
  // scan the result already is `scratch`, and a vector may not be assigned from its own elements.
  if (at_source.data() != scratch.data()) scratch.assign(at_source.begin(), at_source.end());
  std::erase_if(scratch, [](int32_t n) { return !Iec_Routed(Object_At(n)); });
  return scratch;
}

// Works with 0-based indexes into Objects, `from` included, and returns Object_Count for none.
// With addresses 10, 40, 20, 50, from 0 and address 45, it climbs from node 4 to 2, sees 50 in
// node 3, and goes down to node 7, index 3.
int32_t First_Position_Above(int32_t from, int32_t address) {
  if (from < 0) from = 0;
  if (from >= Object_Count) return Object_Count;
  if (!Object_Index_Current()) {
    for (int32_t i = from; i < Object_Count; ++i)
      if (Objects[static_cast<size_t>(i)].Source_Address > address) return i;
    return Object_Count;
  }
  // Up from the leaf, then down into the first subtree on its right that
  // holds a higher address.
  const std::vector<int32_t>& max = g_index.max_address;
  const size_t leaves = g_index.leaves;
  size_t node = leaves + static_cast<size_t>(from);
  if (max[node] > address) return from;
  while (node > 1) {
    // Only an even node has a sibling covering later positions; from an odd one the search just
    // climbs. On the way down the left child is tried first, which gives the lowest index.
    if ((node & 1) == 0 && max[node + 1] > address) {
      node += 1;
      while (node < leaves) node = max[2 * node] > address ? 2 * node : 2 * node + 1;
      return static_cast<int32_t>(node - leaves);
    }
    node /= 2;
  }
  return Object_Count;
}

}  // namespace conc
