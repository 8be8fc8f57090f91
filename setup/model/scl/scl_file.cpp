#include "setup/model/scl/scl_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/file_io.h"
#include "platform/ipv4_text.h"
#include "platform/plain_text.h"
#include "platform/xml_load.h"
#include "setup/model/scl/scl_outline.h"
#include "setup/model/setup_constants.h"
#include "setup/model/setup_log.h"

namespace setup {

namespace {

constexpr std::string_view LogCategory = "61850";
constexpr size_t MaxSignalsReserved = size_t{1} << 20;
// The fewest bytes of text an element the reader lists takes (a logical
// node, a DOI, a data-set member): the lists of a file are reserved for
// its text over this, so that a large IED's lists do not grow (each
// growth copies the list and touches fresh memory twice over). Room never
// used costs no memory, only addresses.
constexpr size_t BytesPerListedElement = 64;

// The outline's own words for its elements and their attributes.
using Element = SclOutline::Element;
constexpr uint32_t NoElement = SclOutline::None;

// Whether two texts are equal. The names and values the reader compares
// are mostly a few letters long, for which a call to compare them cost
// more than the letters: up to sixteen bytes are compared in two loads of
// each text that stay within it, always inline (a call costs as much as
// the comparison; GCC leaves some calls out of line).
//
// Inlined where one side is a short name of the reader's own, GCC warns of
// a load past that name on the path for longer texts, which the size
// check before it never takes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
[[gnu::always_inline]] inline bool Same(std::string_view left, std::string_view right) {
  const size_t size = left.size();
  if (size != right.size()) return false;
  const char* l = left.data();
  const char* r = right.data();
  auto same = [&]<typename Word>(Word, size_t at) {
    Word a, b;
    std::memcpy(&a, l + at, sizeof a);
    std::memcpy(&b, r + at, sizeof b);
    return a == b;
  };
  if (size > 16) return std::memcmp(l, r, size) == 0;
  if (size >= 8) return same(uint64_t{}, 0) && same(uint64_t{}, size - 8);
  if (size >= 4) return same(uint32_t{}, 0) && same(uint32_t{}, size - 4);
  return size == 0 || (l[0] == r[0] && l[size / 2] == r[size / 2] && l[size - 1] == r[size - 1]);
}
#pragma GCC diagnostic pop

// The kind of a signal of that functional constraint: "ST" and any other
// a single point, "MX" a measurement, "CO" a command.
uint8_t Kind_Of(std::string_view fc) {
  return fc == "MX" ? ObjTypeAI : fc == "CO" ? ObjTypeDO : ObjTypeDI;
}

// Calls `visit(child, element)` for each kept child of `parent`, in order.
template <typename Visit>
void For_Each_Child(const SclOutline& outline, uint32_t parent, const Visit& visit) {
  if (parent == NoElement) return;
  for (uint32_t child = outline.At(parent).first_child; child != NoElement; child = outline.At(child).next_sibling) {
    visit(child, outline.At(child));
  }
}

// The attributes each element the reader lists is read for.
constexpr std::array<std::string_view, 4> LnAttributes{"prefix", "lnClass", "inst", "lnType"};
constexpr std::array<std::string_view, 2> DoiAttributes{"name", "desc"};
constexpr std::array<std::string_view, 7> FcdaAttributes{"ldInst", "prefix", "lnClass", "lnInst",
                                                         "doName", "daName", "fc"};
constexpr std::array<std::string_view, 2> LNodeTypeAttributes{"id", "lnClass"};
constexpr std::array<std::string_view, 2> DoAttributes{"name", "type"};
constexpr std::array<std::string_view, 4> DaAttributes{"name", "bType", "fc", "type"};

// Reads the named attributes of an element in one walk of its attributes
// (a lookup by name walks them again for every name). The first of equal
// attribute names counts, as for a lookup by name; an absent one reads as
// "".
template <size_t N>
[[gnu::always_inline]] inline std::array<std::string_view, N> Attrs(const SclOutline& outline, const Element& element,
                                                                    const std::array<std::string_view, N>& names) {
  static_assert(N < 32);
  std::array<std::string_view, N> values{};
  uint32_t found = 0;
  constexpr uint32_t all = (uint32_t{1} << N) - 1;
  // Tools write an element's attributes mostly in the schema's order,
  // which is the order of `names`: the name after the last one found is
  // tried first, then (an optional attribute is mostly left out) the one
  // after it.
  size_t next = 0;
  // Whether the attribute is the k-th name, not found yet.
  auto free_and = [&](size_t k, std::string_view name) __attribute__((always_inline)) {
    return k < N && !(found & (uint32_t{1} << k)) && Same(name, names[k]);
  };
  for (const SclOutline::Attribute& attribute : outline.Attributes(element)) {
    const std::string_view name = outline.Name(attribute);
    size_t k = next;
    if (!free_and(k, name) && !free_and(++k, name)) {
      for (k = 0; k < N && !free_and(k, name); ++k) {
      }
      if (k == N) continue;
    }
    values[k] = outline.Value(attribute);
    found |= uint32_t{1} << k;
    if (found == all) break;
    next = k + 1;
  }
  return values;
}

// What a byte of a name becomes in a reference: every control character
// a blank (as Single_Line_Text gives it), and with `dots` every "." a "$".
template <bool dots>
constexpr std::array<char, 256> Reference_Bytes() {
  std::array<char, 256> bytes{};
  for (int code = 0; code < 256; ++code) {
    char c = static_cast<char>(code);
    if (code < 0x20 || code == 0x7F) c = ' ';
    if (dots && c == '.') c = '$';
    bytes[static_cast<size_t>(code)] = c;
  }
  return bytes;
}
constexpr std::array<char, 256> SingleLineBytes = Reference_Bytes<false>();
constexpr std::array<char, 256> DollarBytes = Reference_Bytes<true>();

// Appends the text as Single_Line_Text gives it, with every "." as "$"
// when asked (data object and attribute names inside a reference).
void Append_Single_Line(std::string& out, std::string_view text, bool dots_as_dollars = false) {
  const std::array<char, 256>& bytes = dots_as_dollars ? DollarBytes : SingleLineBytes;
  const size_t start = out.size();
  out.resize(start + text.size());
  char* to = out.data() + start;
  for (char c : text) *to++ = bytes[static_cast<unsigned char>(c)];
}

// The text into the hash eight bytes at a time, its length first (so
// ("ab", "c") and ("a", "bc") differ as parts). A byte at a time cost more
// than the rest of a lookup. With `any_case` every byte counts with its
// 0x20 bit set: a letter hashes as its other case does (and a few other
// pairs of bytes alike, which the compare after the hash tells apart).
template <bool any_case = false>
inline uint64_t Hash_Text(uint64_t hash, std::string_view text) {
  auto add = [&](uint64_t word) {
    hash = (hash ^ (any_case ? word | 0x2020202020202020ull : word)) * 0x9E3779B97F4A7C15ull;
    hash ^= hash >> 29;
  };
  add(text.size());
  const char* at = text.data();
  size_t left = text.size();
  for (; left > 8; at += 8, left -= 8) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    add(word);
  }
  // The last one to eight bytes, as a word of them in their order: read
  // in at most two loads that stay within the text (a byte at a time cost
  // more than the rest of a lookup).
  uint64_t word = 0;
  if (text.size() >= 8) {
    std::memcpy(&word, at + left - 8, 8);
    word >>= 8 * (8 - left);
  } else if (left >= 4) {
    uint32_t low, high;
    std::memcpy(&low, at, 4);
    std::memcpy(&high, at + left - 4, 4);
    word = low | (uint64_t{high} << (8 * (left - 4)));
  } else if (left > 0) {
    auto byte = [&](size_t k) { return uint64_t{static_cast<unsigned char>(at[k])} << (8 * k); };
    word = byte(0) | byte(left / 2) | byte(left - 1);
  }
  if (left > 0) add(word);
  return hash;
}

// The tables take the low bits: every bit of the state mixed into them.
inline size_t Mixed(uint64_t hash) {
  hash ^= hash >> 32;
  hash *= 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(hash ^ (hash >> 29));
}

template <typename... Parts>
inline size_t Hash_Views(uint64_t seed, const Parts&... parts) {
  uint64_t hash = 0xCBF29CE484222325ull ^ seed;
  ((hash = Hash_Text(hash, std::string_view(parts))), ...);
  return Mixed(hash);
}

inline bool Same_Ignoring_Case(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (size_t k = 0; k < left.size(); ++k) {
    char l = left[k], r = right[k];
    if (l >= 'A' && l <= 'Z') l = static_cast<char>(l - 'A' + 'a');
    if (r >= 'A' && r <= 'Z') r = static_cast<char>(r - 'A' + 'a');
    if (l != r) return false;
  }
  return true;
}

// Lists of at most this many entries are looked through rather than
// hashed: most logical nodes and their types have a handful of DOs and
// DOIs, whose names lie side by side, where a hash table's slot lies
// anywhere in a large IED's memory.
constexpr size_t ShortList = 8;

// An open-addressing hash table for the index of a file: no allocation per
// entry (a large SCD has hundreds of thousands of keys), and an entry's
// place stays put once the table stops growing. An add of a key that is
// there already keeps the first entry, as a walk of the children would
// find it. A clear costs nothing: a slot is in use only when it carries
// the table's current round, so the small IEDs after a large one do not
// each wipe the large one's slots. The slots are small (an entry is
// mostly a place in a list kept elsewhere): a large IED's table is looked
// up at random, and the less memory it spans the more of it the caches
// hold.
template <typename Entry>
class FlatTable {
 public:
  void Clear() {
    count_ = 0;
    if (++round_ != 0) return;
    for (Slot& slot : slots_) slot.round = 0;
    round_ = 1;
  }
  // Room for `count` entries in all without a growth on the way.
  void Reserve(size_t count) {
    size_t size = std::max(MinSlots, slots_.size());
    while (count * 2 > size) size *= 2;
    if (size != slots_.size()) Resize(size);
  }
  // The entry of that hash for which `same` holds; null when none.
  template <typename Same>
  Entry* Find(size_t full_hash, const Same& same) {
    if (slots_.empty()) return nullptr;
    const uint32_t hash = static_cast<uint32_t>(full_hash);
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.round != round_) return nullptr;
      if (slot.hash == hash && same(slot.entry)) return &slot.entry;
    }
  }
  template <typename Same>
  const Entry* Find(size_t hash, const Same& same) const {
    return const_cast<FlatTable*>(this)->Find(hash, same);
  }
  // The entry for which `same` holds, or `entry` added; whether it was.
  template <typename Same>
  std::pair<Entry*, bool> Add(size_t full_hash, const Same& same, Entry&& entry) {
    if ((count_ + 1) * 2 > slots_.size()) Resize(std::max(MinSlots, slots_.size() * 2));
    const uint32_t hash = static_cast<uint32_t>(full_hash);
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.round != round_) {
        slot.hash = hash;
        slot.round = round_;
        slot.entry = std::move(entry);
        ++count_;
        return {&slot.entry, true};
      }
      if (slot.hash == hash && same(slot.entry)) return {&slot.entry, false};
    }
  }

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t round = 0;
    Entry entry{};
  };
  void Resize(size_t size) {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
    const size_t mask = slots_.size() - 1;
    for (Slot& slot : old) {
      if (slot.round != round_) continue;
      size_t at = slot.hash & mask;
      while (slots_[at].round == round_) at = (at + 1) & mask;
      slots_[at] = std::move(slot);
    }
  }
  // A small file's tables are mostly a few entries each, and every slot
  // is made and cleared.
  static constexpr size_t MinSlots = 16;
  std::vector<Slot> slots_;
  size_t count_ = 0;
  uint32_t round_ = 1;  // never 0, the round of a slot never used
};

// A map on that table, for keys that compare with == and hash with Hash.
template <typename Key, typename Value, typename Hash>
class FlatMap {
 public:
  struct Entry {
    Key key{};
    Value value{};
  };
  void Clear() { table_.Clear(); }
  // The value of the key, added (default) when new; whether it was.
  std::pair<Value*, bool> Try_Emplace(const Key& key) {
    auto [entry, added] = table_.Add(Hash{}(key), Same{&key}, Entry{key, Value{}});
    return {&entry->value, added};
  }
  Value* Find(const Key& key) {
    Entry* entry = table_.Find(Hash{}(key), Same{&key});
    return entry ? &entry->value : nullptr;
  }
  const Value* Find(const Key& key) const { return const_cast<FlatMap*>(this)->Find(key); }

 private:
  struct Same {
    const Key* key;
    bool operator()(const Entry& entry) const { return entry.key == *key; }
  };
  FlatTable<Entry> table_;
};

struct ViewHash {
  size_t operator()(std::string_view text) const { return Hash_Views(0, text); }
};

// What the reader asks of a DOType, worked out once per type.
struct DoTypeFacts {
  std::vector<std::string_view> sdo_names;  // every SDO, in order
  bool counter = false;                     // the first stVal (else actVal) is an INT32
  int single_sub_type = -1;                 // the first stVal's bType: BOOLEAN 0, Dbpos 1
  // A control: an Oper whose ctlVal is absent or BOOLEAN.
  bool control = false;
  std::string_view oper_fc;
  uint8_t lower_sub_type = 0;  // DPC 1, plus 2 with SBOw or SBO
};

// The parts of DataTypeTemplates the reader looks up, each by its key, the
// first of equal keys kept. A type's facts are worked out on first use, so
// that a file of few IEDs pays only for the types they use.
class TemplateIndex {
 public:
  struct LNodeType {
    uint32_t element = NoElement;
    bool resolved = false;
    struct DataObject {
      std::string_view name;
      const DoTypeFacts* type;  // null when its DOType is unknown
    };
    std::vector<DataObject> dos;  // every DO, in order
  };

  TemplateIndex(const SclOutline& outline, uint32_t templates) : outline_(outline) {
    For_Each_Child(outline_, templates, [&](uint32_t child, const Element& element) {
      if (element.kind == SclKind::LNodeType) {
        const auto [id, ln_class] = Attrs(outline_, element, LNodeTypeAttributes);
        auto [entry, added] = lnode_types_.Try_Emplace(Key{id, ln_class});
        if (added) entry->element = child;
      } else if (element.kind == SclKind::DoType) {
        auto [entry, added] = do_types_.Try_Emplace(outline_.Value(element, "id"));
        if (added) entry->element = child;
      } else if (element.kind == SclKind::DaType) {
        auto [entry, added] = da_types_.Try_Emplace(outline_.Value(element, "id"));
        if (added) *entry = child;
      }
    });
  }

  // The LNodeType of a logical node: by its lnType and lnClass.
  const LNodeType* Of(std::string_view ln_type, std::string_view ln_class) {
    LNodeType* type = lnode_types_.Find(Key{ln_type, ln_class});
    if (type && !type->resolved) Resolve(*type);
    return type;
  }
  // The first DO of that name of the type; the facts of its DOType, null
  // when there is none.
  const DoTypeFacts* Data_Object(const LNodeType& type, std::string_view name) const {
    if (type.dos.size() <= ShortList) {
      for (const LNodeType::DataObject& data_object : type.dos) {
        if (Same(data_object.name, name)) return data_object.type;
      }
      return nullptr;
    }
    const uint32_t* found = do_by_name_.Find(Hash_Views(reinterpret_cast<uintptr_t>(&type), name),
                                             [&](uint32_t at) { return Same(type.dos[at].name, name); });
    return found ? type.dos[*found].type : nullptr;
  }

 private:
  struct Key {
    std::string_view id;
    std::string_view ln_class;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const { return Hash_Views(0, key.id, key.ln_class); }
  };
  struct DoTypeEntry {
    uint32_t element = NoElement;
    bool resolved = false;
    DoTypeFacts facts;
  };

  void Resolve(LNodeType& type) {
    type.resolved = true;
    For_Each_Child(outline_, type.element, [&](uint32_t, const Element& data_object) {
      if (data_object.kind != SclKind::Do) return;
      const auto [name, do_type] = Attrs(outline_, data_object, DoAttributes);
      type.dos.push_back({name, Do_Type(do_type)});
    });
    if (type.dos.size() <= ShortList) return;
    for (size_t at = 0; at < type.dos.size(); ++at) {
      const std::string_view name = type.dos[at].name;
      do_by_name_.Add(Hash_Views(reinterpret_cast<uintptr_t>(&type), name),
                      [&](uint32_t other) { return type.dos[other].name == name; }, static_cast<uint32_t>(at));
    }
  }

  const DoTypeFacts* Do_Type(std::string_view id) {
    DoTypeEntry* entry = do_types_.Find(id);
    if (!entry) return nullptr;
    if (!entry->resolved) Resolve(*entry);
    return &entry->facts;
  }

  void Resolve(DoTypeEntry& entry) {
    entry.resolved = true;
    DoTypeFacts& facts = entry.facts;
    bool st_val = false, act_val = false, oper = false, select = false;
    std::string_view st_val_b_type, act_val_b_type, oper_type;
    for (uint32_t at = outline_.At(entry.element).first_child; at != NoElement; at = outline_.At(at).next_sibling) {
      const Element& part = outline_.At(at);
      if (part.kind == SclKind::Sdo) {
        facts.sdo_names.push_back(outline_.Value(part, "name"));
        continue;
      }
      if (part.kind != SclKind::Da) continue;
      const auto [name, b_type, fc, type] = Attrs(outline_, part, DaAttributes);
      if (name == "stVal" && !st_val) {
        st_val = true;
        st_val_b_type = b_type;
      } else if (name == "actVal" && !act_val) {
        act_val = true;
        act_val_b_type = b_type;
      } else if (name == "Oper" && !oper) {
        oper = true;
        facts.oper_fc = fc;
        oper_type = type;
      } else if (name == "SBOw" || name == "SBO") {
        select = true;
      }
    }
    facts.counter = (st_val ? st_val_b_type : act_val_b_type) == "INT32" && (st_val || act_val);
    if (st_val_b_type == "BOOLEAN") facts.single_sub_type = 0;
    if (st_val_b_type == "Dbpos") facts.single_sub_type = 1;
    if (oper) {
      const uint32_t control_value = Control_Value(oper_type);
      facts.control = control_value == NoElement || outline_.Value(outline_.At(control_value), "bType") == "BOOLEAN";
      facts.lower_sub_type =
          static_cast<uint8_t>((outline_.Value(outline_.At(entry.element), "cdc") == "DPC" ? 1 : 0) | (select ? 2 : 0));
    }
  }

  // The first "ctlVal" BDA of the DAType of that id.
  uint32_t Control_Value(std::string_view da_type) const {
    const uint32_t* found = da_types_.Find(da_type);
    if (!found) return NoElement;
    for (uint32_t at = outline_.At(*found).first_child; at != NoElement; at = outline_.At(at).next_sibling) {
      const Element& part = outline_.At(at);
      if (part.kind == SclKind::Bda && outline_.Value(part, "name") == "ctlVal") return at;
    }
    return NoElement;
  }

  const SclOutline& outline_;
  // No entry is added to the first three once the constructor is done:
  // their entries' places are keys and pointers from then on.
  FlatMap<Key, LNodeType, KeyHash> lnode_types_;
  FlatMap<std::string_view, DoTypeEntry, ViewHash> do_types_;
  FlatMap<std::string_view, uint32_t, ViewHash> da_types_;
  // The DOs of the types of more than ShortList DOs, by type and name: a
  // place in the type's list.
  FlatTable<uint32_t> do_by_name_;
};

// The LDevices and logical nodes of one IED's first AccessPoint/Server,
// with their DOIs. One index serves every IED of a file in turn, so that
// its tables are allocated once.
class ServerIndex {
 public:
  // A large IED has hundreds of thousands: kept small.
  struct LogicalNode {
    std::string_view prefix, ln_class, inst;
    const TemplateIndex::LNodeType* type;
    uint32_t ldevice;
    uint32_t dois_begin, dois_end;  // its DOIs in dois_
    bool ln0;
    bool first_of_key;  // the LN Find gives for its key
  };
  struct LDevice {
    std::string_view inst;
    uint32_t begin, end;  // its logical nodes: the LN0 (when there is one), then every LN
    uint32_t table;       // of its LNs in ln_by_key_; NoTable for a few, looked through in order
  };
  // A DataSet or ReportControl of a logical node.
  struct Part {
    size_t logical_node;
    uint32_t element;
  };

  explicit ServerIndex(const SclOutline& outline) : outline_(outline) {}

  // Room for the logical nodes and DOIs a text of that size may hold.
  void Reserve(size_t text_size) {
    const size_t count = std::min(text_size / BytesPerListedElement, MaxSignalsReserved);
    logical_nodes_.reserve(count);
    dois_.reserve(count);
  }

  void Index(uint32_t server, TemplateIndex& templates) {
    ldevices_.clear();
    tables_used_ = 0;
    logical_nodes_.clear();
    dois_.clear();
    ldevice_by_inst_.Clear();
    doi_by_name_.Clear();
    data_sets_.clear();
    report_controls_.clear();
    last_ld_inst_ = {};
    last_ldevice_ = nullptr;
    last_found_ = SIZE_MAX;
    For_Each_Child(outline_, server, [&](uint32_t ldevice, const Element& element) {
      if (element.kind != SclKind::LDevice) return;
      LDevice entry{outline_.Value(element, "inst"), static_cast<uint32_t>(logical_nodes_.size()), 0, NoTable};
      if (const uint32_t ln0 = outline_.Child(ldevice, SclKind::Ln0); ln0 != NoElement) Add(ln0, true, templates);
      For_Each_Child(outline_, ldevice, [&](uint32_t ln, const Element& ln_element) {
        if (ln_element.kind == SclKind::Ln) Add(ln, false, templates);
      });
      entry.end = static_cast<uint32_t>(logical_nodes_.size());
      auto [first, is_new] = ldevice_by_inst_.Try_Emplace(entry.inst);
      if (is_new) *first = ldevices_.size();
      Index_Nodes(entry);
      ldevices_.push_back(entry);
    });
  }

  // In document order: by LDevice, logical node, then child.
  const std::vector<Part>& DataSets() const { return data_sets_; }
  const std::vector<Part>& ReportControls() const { return report_controls_; }
  // The LDevice of a logical node.
  const LDevice& LDevice_Of(size_t logical_node) const { return ldevices_[logical_nodes_[logical_node].ldevice]; }

  const std::vector<LDevice>& LDevices() const { return ldevices_; }
  const LogicalNode& At(size_t position) const { return logical_nodes_[position]; }

  // The LN (never the LN0) an FCDA names: in the first LDevice of its
  // ldInst, the first LN of its lnClass, prefix and lnInst.
  const LogicalNode* Find(std::string_view ld_inst, std::string_view ln_class, std::string_view prefix,
                          std::string_view ln_inst) {
    // The members of a data set mostly name one LDevice after another.
    if (!last_ldevice_ || !Same(ld_inst, last_ld_inst_)) {
      last_ld_inst_ = ld_inst;
      last_ldevice_ = Ldevice_Of_Inst(ld_inst);
    }
    const size_t* ldevice = last_ldevice_;
    if (!ldevice) return nullptr;
    // They mostly name the logical nodes in their order, too, or every
    // node of one class of a row of bays: the few nodes after the one
    // found last are tried before the table (whose slots lie anywhere in
    // a large IED's memory), side by side in memory.
    const size_t window_end = std::min(logical_nodes_.size(), last_found_ + 1 + NodesTriedAhead);
    for (size_t at = last_found_ + 1; at < window_end; ++at) {
      const LogicalNode& next = logical_nodes_[at];
      if (next.first_of_key && Same_Key(next, *ldevice, ln_class, prefix, ln_inst)) {
        last_found_ = at;
        return &next;
      }
    }
    const LDevice& device = ldevices_[*ldevice];
    if (device.table == NoTable) {
      for (size_t at = device.begin; at < device.end; ++at) {
        const LogicalNode& node = logical_nodes_[at];
        if (node.first_of_key && Same_Key(node, *ldevice, ln_class, prefix, ln_inst)) {
          last_found_ = at;
          return &node;
        }
      }
      return nullptr;
    }
    const uint32_t* found = ln_by_key_[device.table].Find(Ln_Hash(ln_class, prefix, ln_inst), [&](uint32_t at) {
      return Same_Key(logical_nodes_[at], *ldevice, ln_class, prefix, ln_inst);
    });
    if (!found) return nullptr;
    last_found_ = *found;
    return &logical_nodes_[*found];
  }

  // The place of the first LDevice of that inst; null when none. Most
  // IEDs have a few, looked through in order.
  const size_t* Ldevice_Of_Inst(std::string_view inst) {
    if (ldevices_.size() > ShortList) return ldevice_by_inst_.Find(inst);
    for (size_t at = 0; at < ldevices_.size(); ++at) {
      if (Same(ldevices_[at].inst, inst)) {
        found_ldevice_ = at;
        return &found_ldevice_;
      }
    }
    return nullptr;
  }

  // The desc of the first DOI of that name in the logical node; "" when
  // there is none.
  std::string_view Doi_Desc(const LogicalNode& ln, std::string_view name) const {
    if (ln.dois_end - ln.dois_begin <= ShortList) {
      for (size_t at = ln.dois_begin; at < ln.dois_end; ++at) {
        if (Same(dois_[at].name, name)) return dois_[at].desc;
      }
      return {};
    }
    const uint32_t* found = doi_by_name_.Find(Hash_Views(static_cast<size_t>(&ln - logical_nodes_.data()), name),
                                              [&](uint32_t at) { return Same(dois_[at].name, name); });
    return found ? dois_[*found].desc : std::string_view{};
  }

 private:
  // Read with its name: the desc is what a signal takes of its DOI.
  struct DoiEntry {
    std::string_view name;
    std::string_view desc;
  };

  static size_t Ln_Hash(std::string_view ln_class, std::string_view prefix, std::string_view inst) {
    return Hash_Views(0, ln_class, prefix, inst);
  }

  // Which of the LDevice's LNs is the first of its key, as soon as they
  // are all listed, while they are still at hand. A few are compared with
  // the ones before them; more get a table of their own (its count is
  // known, and the table never grows on the way), filled in document
  // order, so that the first of equal keys stays.
  void Index_Nodes(LDevice& entry) {
    if (entry.end - entry.begin <= ShortList) {
      for (size_t at = entry.begin; at < entry.end; ++at) {
        LogicalNode& ln = logical_nodes_[at];
        if (ln.ln0) continue;
        ln.first_of_key = true;
        for (size_t before = entry.begin; before < at && ln.first_of_key; ++before) {
          const LogicalNode& other = logical_nodes_[before];
          if (!other.ln0 && Same_Key(other, ln.ldevice, ln.ln_class, ln.prefix, ln.inst)) ln.first_of_key = false;
        }
      }
      return;
    }
    entry.table = static_cast<uint32_t>(tables_used_++);
    if (ln_by_key_.size() < tables_used_) ln_by_key_.resize(tables_used_);
    FlatTable<uint32_t>& table = ln_by_key_[entry.table];
    table.Clear();
    table.Reserve(entry.end - entry.begin);
    for (size_t at = entry.begin; at < entry.end; ++at) {
      LogicalNode& ln = logical_nodes_[at];
      if (ln.ln0) continue;
      auto same = [&](uint32_t other) {
        return Same_Key(logical_nodes_[other], ln.ldevice, ln.ln_class, ln.prefix, ln.inst);
      };
      ln.first_of_key = table.Add(Ln_Hash(ln.ln_class, ln.prefix, ln.inst), same, static_cast<uint32_t>(at)).second;
    }
  }
  static bool Same_Key(const LogicalNode& ln, size_t ldevice, std::string_view ln_class, std::string_view prefix,
                       std::string_view inst) {
    return ln.ldevice == ldevice && Same(ln.inst, inst) && Same(ln.ln_class, ln_class) && Same(ln.prefix, prefix);
  }

  // A logical node and its parts, in one walk of its children.
  void Add(uint32_t node, bool ln0, TemplateIndex& templates) {
    const auto [prefix, ln_class, inst, ln_type] = Attrs(outline_, outline_.At(node), LnAttributes);
    const size_t at = logical_nodes_.size();
    const size_t dois_begin = dois_.size();
    For_Each_Child(outline_, node, [&](uint32_t child, const Element& element) {
      if (element.kind == SclKind::Doi) {
        const auto [doi_name, desc] = Attrs(outline_, element, DoiAttributes);
        dois_.push_back({doi_name, desc});
      } else if (element.kind == SclKind::DataSet) {
        data_sets_.push_back({at, child});
      } else if (element.kind == SclKind::ReportControl) {
        report_controls_.push_back({at, child});
      }
    });
    logical_nodes_.push_back({prefix, ln_class, inst, templates.Of(ln_type, ln_class),
                              static_cast<uint32_t>(ldevices_.size()), static_cast<uint32_t>(dois_begin),
                              static_cast<uint32_t>(dois_.size()), ln0, false});
    if (dois_.size() - dois_begin <= ShortList) return;
    for (size_t doi = dois_begin; doi < dois_.size(); ++doi) {
      const std::string_view name = dois_[doi].name;
      doi_by_name_.Add(Hash_Views(at, name), [&](uint32_t other) { return Same(dois_[other].name, name); },
                       static_cast<uint32_t>(doi));
    }
  }

  const SclOutline& outline_;
  std::vector<LDevice> ldevices_;
  std::vector<LogicalNode> logical_nodes_;
  std::vector<DoiEntry> dois_;
  // The first LDevice of each inst.
  FlatMap<std::string_view, size_t, ViewHash> ldevice_by_inst_;
  // The LNs (no LN0) of each LDevice of more than ShortList nodes, by
  // lnClass, prefix and inst: a place in logical_nodes_. A table for each:
  // a large IED's data sets mostly name the nodes of their own LDevice,
  // whose table the caches then hold, where one table of all its nodes is
  // looked up anywhere in memory. None for a few nodes, so that the tables
  // never outgrow the nodes. Kept from IED to IED: the first tables_used_
  // are this IED's.
  static constexpr uint32_t NoTable = UINT32_MAX;
  std::vector<FlatTable<uint32_t>> ln_by_key_;
  size_t tables_used_ = 0;
  // The DOIs of the nodes of more than ShortList DOIs, by node and name: a
  // place in dois_.
  FlatTable<uint32_t> doi_by_name_;
  std::vector<Part> data_sets_;
  std::vector<Part> report_controls_;
  // The LDevice Find looked up last (an entry of ldevice_by_inst_, which
  // no longer grows), null before the first.
  std::string_view last_ld_inst_;
  const size_t* last_ldevice_ = nullptr;
  size_t last_found_ = SIZE_MAX;  // the place of the LN Find gave last
  static constexpr size_t NodesTriedAhead = 8;
  size_t found_ldevice_ = 0;      // what Ldevice_Of_Inst gave from a look through the list
};

// The first AccessPoint's first Server of an IED whose first AccessPoint
// has content; empty otherwise.
uint32_t Server_Of(const SclOutline& outline, uint32_t ied) {
  const uint32_t access_point = outline.Child(ied, SclKind::AccessPoint);
  if (access_point == NoElement || !outline.At(access_point).has_content) return NoElement;
  return outline.Child(access_point, SclKind::Server);
}

bool Counts_As_Ied(const SclOutline& outline, uint32_t ied) {
  const uint32_t access_point = outline.Child(ied, SclKind::AccessPoint);
  return access_point != NoElement && outline.At(access_point).has_content;
}

}  // namespace

XmlSignalType::XmlSignalType(std::string_view fc) : XmlSignalType(Kind_Of(fc)) {}

std::string_view Bare_File_Name(std::string_view path) {
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string_view Folder_Of(std::string_view path) {
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string_view::npos ? std::string_view{} : path.substr(0, separator);
}

std::string Path_In_Folder(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/' && path.back() != '\\') {
    const bool windows = path.find('\\') != std::string::npos && path.find('/') == std::string::npos;
    path += windows ? '\\' : '/';
  }
  return path + std::string(name);
}

bool Scl_File_Exists(std::string_view path) {
  if (path.empty()) return false;
  const std::optional<std::string> mapped = platform::Try_Map_Windows_Path(path);
  if (!mapped) return false;
  std::error_code error;
  // Any kind of file: the checked load refuses what is no regular file
  // with a message, without opening it for a blocking read.
  return std::filesystem::exists(*mapped, error);
}

XmlFile::XmlFile() : Document(std::make_unique<pugi::xml_document>()) {}

XmlFile::~XmlFile() { Close(); }

std::string XmlFile::GetFilePart() const {
  if (FullName.empty()) return {};
  const std::string_view bare = Bare_File_Name(FullName);
  if (bare.empty()) {
    SetupLog().AddWarning(LogCategory, "Cant get filepart from \"" + FullName + "\"");
    return {};
  }
  return std::string(bare);
}

namespace {
std::string_view Without_Trailing_Separators(std::string_view folder) {
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
  return folder;
}
}  // namespace

std::string XmlFile::GetShortName() const {
  const std::string_view bare = Bare_File_Name(FullName);
  if (!FullName.empty() && bare.empty()) {
    SetupLog().AddWarning(LogCategory, "Cant extract filename from \"" + FullName + "\"");
    return FullName;
  }
  if (Without_Trailing_Separators(Folder_Of(FullName)) == Without_Trailing_Separators(SclFolder())) {
    return std::string(bare);
  }
  return FullName;
}

std::string XmlFile::GetFolder() const {
  const std::string_view folder = Folder_Of(FullName);
  return folder.empty() ? SclFolder() : std::string(folder);
}

std::string XmlFile::Locate(std::string_view name) {
  std::string found(name);
  const std::string start = std::string(Without_Trailing_Separators(SclFolder()));
  if (!start.empty() && Scl_File_Exists(start + "/" + std::string(name))) found = start + "/" + std::string(name);
  std::error_code error;
  const std::string current = std::filesystem::current_path(error).string();
  if (!error && current != start && Scl_File_Exists(current + "/" + std::string(name))) {
    found = current + "/" + std::string(name);
  }
  if (!Scl_File_Exists(found)) found.clear();
  return found;
}

void XmlFile::SetFileName(std::string_view name) {
  if (name == FullName) return;
  FullName = Locate(name);
  Open(FullName);
}

void XmlFile::Open(std::string_view name) {
  DocumentFileName = name;
  Reload();
}

XmlFile::FileStamp XmlFile::Stamp_Of(std::string_view name, std::string* mapped) {
  FileStamp stamp;
  if (name.empty()) return stamp;
  std::optional<std::string> path = platform::Try_Map_Windows_Path(name);
  if (!path) return stamp;
  struct stat status {};
  if (::stat(path->c_str(), &status) != 0) return stamp;
  stamp.exists = true;
  if (S_ISREG(status.st_mode)) {
    stamp.valid = true;
    stamp.size = static_cast<uintmax_t>(status.st_size);
    stamp.seconds = status.st_mtim.tv_sec;
    stamp.nanoseconds = status.st_mtim.tv_nsec;
  }
  if (mapped) *mapped = std::move(*path);
  return stamp;
}

namespace {
platform::Xml_Load_Limits Scl_Load_Limits() {
  platform::Xml_Load_Limits limits;
  limits.max_bytes = SclMaxFileBytes;
  // No walk of the reader (nor of the import after it) recurses, and a
  // walk of the whole tree to count its depth costs a good part of the
  // parse of a large file.
  limits.max_depth = platform::Xml_No_Depth_Limit;
  return limits;
}
}  // namespace

void XmlFile::Reload() {
  Close();
  Document = std::make_unique<pugi::xml_document>();
  LoadError.clear();
  std::string path;
  stamp_ = Stamp_Of(DocumentFileName, &path);
  if (!stamp_.exists) return;
  const platform::Xml_Load_Limits limits = Scl_Load_Limits();
  platform::Xml_File_Text file = platform::Read_Xml_File_As_Utf8(path, limits);
  if (!file.error.empty()) {
    LoadError = file.error;
    SetupLog().AddError(LogCategory, LoadError);
    return;
  }
  // Moved in before the parse: the document points into these bytes.
  document_text_ = std::move(file.text);
  plain_names_ = Scl_Names_Are_Plain(document_text_);
  bool plain_names = plain_names_;
  SclOutline outline;
  // The file is read from its text, and parsed only when its tree is
  // asked for (most imports never ask): the text reader takes only what
  // the checked load takes, and reads it as the load and the names'
  // normalising would. What it leaves is parsed now.
  if (document_text_.size() <= limits.max_bytes && Outline_Scl_Text(document_text_, !plain_names, outline)) {
    loaded_ = true;
    parse_pending_ = true;
    Read_Outline(outline);
    return;
  }
  platform::Xml_Load_Result loaded = platform::Load_Xml_In_Place(document_text_, pugi::parse_default, limits);
  if (!loaded) {
    // Worded on the text as it was, as every other load words it: the
    // parse in place has changed it.
    document_text_.clear();
    loaded = platform::Load_Xml_File_As_Utf8(path, pugi::parse_default, limits);
    plain_names = false;
  }
  if (!loaded) {
    LoadError = loaded.error;
    SetupLog().AddError(LogCategory, LoadError);
    return;
  }
  Document = std::move(loaded.document);
  if (!plain_names) Normalize_Scl_Names(*Document);
  loaded_ = true;
  Outline_Scl_Document(*Document, outline);
  Read_Outline(outline);
}

void XmlFile::Read_Outline(const SclOutline& outline) {
  // A namespace of a tool's own is taken on the document element's word,
  // and said: the same file may be refused by a tool that checks it.
  if (const uint32_t root = outline.Root(); root != NoElement) {
    const Element& element = outline.At(root);
    const std::string_view uri = outline.Value(element, "xmlns");
    if (outline.Name(element) == "SCL" && !uri.empty() && uri != SclNamespace) {
      SetupLog().AddWarning(LogCategory, DocumentFileName + ": its SCL elements are of the namespace \"" +
                                             std::string(uri) + "\", not \"" + std::string(SclNamespace) +
                                             "\"; read as SCL all the same");
    }
  }
  For_Each_Child(outline, outline.Root(), [&](uint32_t, const Element& element) {
    if (element.kind != SclKind::Ied) return;
    ied_descriptions_.emplace_back(outline.Value(element, "name"), outline.Value(element, "desc"));
  });
  Read_Addresses(outline);
  Build_Signals(outline);
}

bool XmlFile::Parse_Document() {
  if (!parse_pending_) return Document && Document->document_element();
  parse_pending_ = false;
  platform::Xml_Load_Result loaded =
      platform::Load_Xml_In_Place(document_text_, pugi::parse_default, Scl_Load_Limits());
  if (!loaded) {
    // Not met: the text reader takes only what the load takes. Said, all
    // the same, rather than taken for an empty file.
    SetupLog().AddError(LogCategory, DocumentFileName + ": " + loaded.error);
    return false;
  }
  Document = std::move(loaded.document);
  if (!plain_names_) Normalize_Scl_Names(*Document);
  return true;
}

bool XmlFile::HasChangedOnDisk() const { return !(Stamp_Of(DocumentFileName) == stamp_); }

void XmlFile::Drop_Signals() {
  Signals.clear();
  signal_texts_.clear();
  ied_ranges_.clear();
}

void XmlFile::Close() {
  Drop_Signals();
  IEDNames.clear();
  BRCBCache.clear();
  DataSetCache.clear();
  subnetworks_.clear();
  addresses_.clear();
  ied_descriptions_.clear();
  loaded_ = false;
  parse_pending_ = false;
  if (Document) Document->reset();
  document_text_.clear();
  document_text_.shrink_to_fit();
}

std::string XmlFile::IEDName(int index) const {
  if (index < 0 || index >= IEDCount()) return {};
  return IEDNames[static_cast<size_t>(index)];
}

XmlIED XmlFile::FindIED(std::string_view name) {
  if (!Parse_Document()) return XmlIED();
  const pugi::xml_node root = Document->document_element();
  for (pugi::xml_node ied : root.children()) {
    if (Is_Scl_Element(ied, "IED") && std::string_view(ied.attribute("name").value()) == name) return XmlIED(ied);
  }
  return XmlIED();
}

std::string XmlFile::IEDDescription(std::string_view name) const {
  for (const auto& [ied, description] : ied_descriptions_) {
    if (ied == name) return Single_Line_Text(description);
  }
  return {};
}

int XmlFile::IEDNameCount(std::string_view name) {
  GetSignals();
  return static_cast<int>(std::count(IEDNames.begin(), IEDNames.end(), name));
}

const std::vector<XmlSignal>& XmlFile::GetSignals() { return Signals; }

std::vector<size_t> XmlFile::GetSignalPositions(std::string_view ied_name) {
  GetSignals();
  std::vector<size_t> positions;
  for (const IedRange& range : ied_ranges_) {
    if (!ied_name.empty() && range.ied != ied_name) continue;
    for (size_t at = range.begin; at < range.end; ++at) positions.push_back(at);
  }
  return positions;
}

namespace {

// The signals of one IED, made in the file's list as they are found, and
// then the repeats dropped: one entry per reference, the first. A
// data-set member is a repeat of an entry of the very same reference, a
// control of one equal letter case aside.
//
// The references and comments are written into blocks of text that never
// move (the entries point into them), which the file then keeps. The
// repeats are found by sorting the entries by the hash of their reference
// with the letters folded (entries equal letter case aside then lie side
// by side): every pass reads memory in order, where a hash table's slot
// lies anywhere in a large IED's memory and each look-up waits for it.
class IedSignals {
 public:
  // Starts an IED's entries at the end of `signals`; the blocks of their
  // texts go to `texts`.
  void Start(std::vector<XmlSignal>& signals, std::vector<std::unique_ptr<char[]>>& texts,
             std::string_view ied_name) {
    signals_ = &signals;
    texts_ = &texts;
    begin_ = signals.size();
    hashes_.clear();
    any_case_.clear();
    char* to = Room(ied_name.size());
    if (!ied_name.empty()) std::memcpy(to, ied_name.data(), ied_name.size());
    ied_name_ = std::string_view(to, ied_name.size());
  }

  // `any_case` for a control: a repeat of an entry letter case aside.
  void Add(std::string_view reference, bool any_case, uint8_t kind, uint8_t sub_type_up, uint8_t sub_type_down,
           std::string_view comment) {
    char* const text = Room(reference.size() + comment.size());
    if (!reference.empty()) std::memcpy(text, reference.data(), reference.size());
    char* to = text + reference.size();
    for (char c : comment) *to++ = SingleLineBytes[static_cast<unsigned char>(c)];
    XmlSignal& entry =
        signals_->emplace_back(XmlSignal{std::string_view(text, reference.size()), XmlSignalType(kind)});
    XmlSignalType& signal = entry.Signal;
    signal.IedName = ied_name_;
    signal.Objekt.SubTypeUp = sub_type_up;
    signal.Objekt.SubTypeDown = sub_type_down;
    signal.Objekt.Comment = std::string_view(text + reference.size(), comment.size());
    hashes_.push_back(static_cast<uint32_t>(Mixed(Hash_Text<true>(0, reference))));
    any_case_.push_back(any_case);
  }

  // Room for the entries a text of that size may give.
  void Reserve(size_t text_size) {
    const size_t count = std::min(text_size / BytesPerListedElement, MaxSignalsReserved);
    hashes_.reserve(count);
    any_case_.reserve(count);
  }

  // Drops the repeats of the IED's entries, the others keeping their order.
  void Finish() {
    Drop_Repeats();
    std::vector<XmlSignal>& signals = *signals_;
    size_t to = begin_;
    for (size_t k = 0; k < kept_.size(); ++k) {
      if (!kept_[k]) continue;
      if (to != begin_ + k) signals[to] = signals[begin_ + k];
      ++to;
    }
    signals.erase(signals.begin() + static_cast<ptrdiff_t>(to), signals.end());
  }

 private:
  // Room for `size` bytes of text that stays put: in the last block, or in
  // a new one, each twice the one before up to a limit (a large IED's
  // text is then a few dozen blocks, a small one's one).
  char* Room(size_t size) {
    if (size > room_ - used_ || !block_) {
      block_size_ = std::min(std::max<size_t>(block_size_ * 2, 4096), MaxBlock);
      room_ = std::max(size, block_size_);
      texts_->push_back(std::unique_ptr<char[]>(new char[room_]));
      block_ = texts_->back().get();
      used_ = 0;
    }
    char* at = block_ + used_;
    used_ += size;
    return at;
  }

  std::string_view Reference(size_t k) const { return (*signals_)[begin_ + k].Reference; }

  // Marks every entry that repeats an earlier kept one. Entries of one
  // hash are looked at in the order they were found, each against the
  // kept ones of that hash before it, as a set filled in that order would
  // answer.
  void Drop_Repeats() {
    const size_t count = hashes_.size();
    kept_.assign(count, 1);
    keys_.resize(count);
    for (size_t k = 0; k < count; ++k) keys_[k] = (uint64_t{hashes_[k]} << 32) | k;
    Sort_By_Hash();
    // The entries that share their hash with another, run by run: only
    // they are compared. They lie anywhere in a large IED's memory, so
    // each one's entry and text are asked for a few turns ahead of it.
    shared_.clear();
    for (size_t run = 0; run < count;) {
      size_t end = run + 1;
      while (end < count && (keys_[end] >> 32) == (keys_[run] >> 32)) ++end;
      if (end - run > 1) {
        for (size_t k = run; k < end; ++k) shared_.push_back(static_cast<uint32_t>(keys_[k]));
        shared_.push_back(Run_End);
      }
      run = end;
    }
    constexpr size_t Ahead = 8;
    const XmlSignal* entries = signals_->data() + begin_;
    kept_of_hash_.clear();
    for (size_t k = 0; k < shared_.size(); ++k) {
      if (k + Ahead < shared_.size() && shared_[k + Ahead] != Run_End) __builtin_prefetch(&entries[shared_[k + Ahead]]);
      if (k + Ahead / 2 < shared_.size() && shared_[k + Ahead / 2] != Run_End) {
        __builtin_prefetch(entries[shared_[k + Ahead / 2]].Reference.data());
      }
      if (shared_[k] == Run_End) {
        kept_of_hash_.clear();
        continue;
      }
      const uint32_t at = shared_[k];
      const std::string_view reference = Reference(at);
      for (const uint32_t other : kept_of_hash_) {
        const std::string_view known = Reference(other);
        if (any_case_[at] ? Same_Ignoring_Case(known, reference) : Same(known, reference)) {
          kept_[at] = 0;
          break;
        }
      }
      if (kept_[at]) kept_of_hash_.push_back(at);
    }
  }

  // The keys by their upper half, the hash, a byte at a time from the
  // lowest: each pass keeps the order of the one before, so entries of
  // one hash stay in the order they were found (the lower half).
  void Sort_By_Hash() {
    // A few keys: the passes' counts would cost more than the keys. A key
    // is unique (its lower half is the entry's place), so a plain sort
    // gives the same order.
    if (keys_.size() <= FewKeys) {
      std::sort(keys_.begin(), keys_.end());
      return;
    }
    scratch_.resize(keys_.size());
    // Eleven bits a pass for a large IED (three passes), eight for a small
    // one, whose keys cost less than the counts of eleven bits.
    const int bits = keys_.size() < 4096 ? 8 : 11;
    const uint64_t digit = (uint64_t{1} << bits) - 1;
    for (int shift = 32; shift < 64; shift += bits) {
      starts_.assign(size_t{1} << bits, 0);
      for (uint64_t key : keys_) ++starts_[(key >> shift) & digit];
      uint32_t sum = 0;
      for (uint32_t& start : starts_) sum += std::exchange(start, sum);
      for (uint64_t key : keys_) scratch_[starts_[(key >> shift) & digit]++] = key;
      keys_.swap(scratch_);
    }
  }

  static constexpr size_t MaxBlock = size_t{1} << 20;
  static constexpr size_t FewKeys = 256;
  std::vector<XmlSignal>* signals_ = nullptr;
  std::vector<std::unique_ptr<char[]>>* texts_ = nullptr;
  size_t begin_ = 0;  // of the IED's entries in signals_
  std::string_view ied_name_;
  char* block_ = nullptr;  // the last block of texts_, with room_ bytes, used_ of them used
  size_t room_ = 0;
  size_t used_ = 0;
  size_t block_size_ = 0;
  std::vector<uint32_t> hashes_;   // of each entry's reference, letters folded
  std::vector<uint8_t> any_case_;  // of each entry
  std::vector<uint8_t> kept_;      // of each entry, by Drop_Repeats
  std::vector<uint64_t> keys_;     // hash, then place among the IED's entries
  std::vector<uint64_t> scratch_;
  std::vector<uint32_t> starts_;  // of each digit in a pass of the sort
  std::vector<uint32_t> kept_of_hash_;
  // The places of the entries of shared hashes, each run ended by
  // Run_End.
  static constexpr uint32_t Run_End = UINT32_MAX;
  std::vector<uint32_t> shared_;
};

// The first three bits of an object's upper sub-type, as it keeps them.
uint8_t Sub_Type_Up(uint8_t sub_type) {
  XmlSignalObject object;
  object.SetSubType(sub_type);
  return object.SubTypeUp;
}

// The references of an IED's report controls or data sets: no LN prefix
// and always "$BR$", for the gateway and stored files know these texts as
// they are.
void Add_References(const SclOutline& outline, const ServerIndex& server, const std::string& ied_name,
                    const std::vector<ServerIndex::Part>& parts, std::string_view middle,
                    std::vector<XmlIedReference>& cache) {
  std::string ln_part;
  size_t ln_part_of = SIZE_MAX;
  for (const ServerIndex::Part& part : parts) {
    if (part.logical_node != ln_part_of) {
      ln_part_of = part.logical_node;
      const ServerIndex::LogicalNode& ln = server.At(part.logical_node);
      ln_part = ied_name;
      Append_Single_Line(ln_part, server.LDevice_Of(part.logical_node).inst);
      ln_part += '/';
      Append_Single_Line(ln_part, ln.ln_class);
      Append_Single_Line(ln_part, ln.inst);
    }
    std::string reference = ln_part;
    reference += middle;
    Append_Single_Line(reference, outline.Value(outline.At(part.element), "name"));
    cache.push_back({ied_name, std::move(reference)});
  }
}

// A signal's reference, written in place: the IED, LDevice and LN part
// stays while the signals after it are of the same node, and the rest is
// written after it. Each name goes once through a byte table, into room
// made once for all the names of a step: a string's appends cost more than
// the bytes they copy.
class Reference_Text {
 public:
  // Starts a node's part: IED name, ldInst, "/", prefix, lnClass, lnInst.
  void Start_Node(std::string_view ied_name, std::string_view ld_inst, std::string_view prefix,
                  std::string_view ln_class, std::string_view ln_inst) {
    size_ = 0;
    char* to = Room(ied_name.size() + ld_inst.size() + 1 + prefix.size() + ln_class.size() + ln_inst.size());
    to = Put(to, ied_name);
    to = Put(to, ld_inst);
    *to++ = '/';
    to = Put(to, prefix);
    to = Put(to, ln_class);
    to = Put(to, ln_inst);
    End_At(to);
    node_size_ = size_;
  }
  // Back to the node's part, or to an earlier size.
  void Cut_To_Node() { size_ = node_size_; }
  void Cut_To(size_t size) { size_ = size; }
  size_t Size() const { return size_; }
  // Where `more` bytes can go after the text; End_At says where they
  // ended.
  char* Room(size_t more) {
    if (size_ + more > buffer_.size()) buffer_.resize(std::max(size_ + more, buffer_.size() * 2));
    return buffer_.data() + size_;
  }
  void End_At(const char* to) { size_ = static_cast<size_t>(to - buffer_.data()); }
  // The text as Single_Line_Text gives it, with every "." as "$" when
  // asked (data object and attribute names), at `to`; past it.
  static char* Put(char* to, std::string_view text, bool dots_as_dollars = false) {
    const std::array<char, 256>& bytes = dots_as_dollars ? DollarBytes : SingleLineBytes;
    for (char c : text) *to++ = bytes[static_cast<unsigned char>(c)];
    return to;
  }
  // "$" and the text after it.
  void Put_Part(std::string_view text, bool dots_as_dollars = false) {
    char* to = Room(text.size() + 1);
    *to++ = '$';
    End_At(Put(to, text, dots_as_dollars));
  }
  std::string_view View() const { return std::string_view(buffer_.data(), size_); }

 private:
  std::string buffer_;  // its size is the room; size_ the text
  size_t size_ = 0;
  size_t node_size_ = 0;
};

// A data-set member's part of the reference after its node's:
// "$fc$do[$da]", with the dots of the names as "$".
void Put_Member_Reference(Reference_Text& reference, std::string_view fc, std::string_view do_name,
                          std::string_view da_name) {
  reference.Cut_To_Node();
  char* to = reference.Room(fc.size() + do_name.size() + da_name.size() + 3);
  *to++ = '$';
  to = Reference_Text::Put(to, fc);
  *to++ = '$';
  to = Reference_Text::Put(to, do_name, true);
  if (!da_name.empty()) {
    *to++ = '$';
    to = Reference_Text::Put(to, da_name, true);
  }
  reference.End_At(to);
}

// The signal of a data-set member whose reference is written, as its data
// object's type makes it: a counter, a single point's sub-type, or a
// measurement for each of its sub-data objects.
void Add_Member_Signals(IedSignals& found, Reference_Text& reference, ServerIndex& server, TemplateIndex& templates,
                        const ServerIndex::LogicalNode* ln, std::string_view fc, std::string_view do_name) {
  uint8_t kind = Kind_Of(fc);
  uint8_t sub_type_up = kind == ObjTypeAI ? Sub_Type_Up(1) : 0;
  const DoTypeFacts* facts = nullptr;
  std::string_view comment;
  if (ln) {
    comment = server.Doi_Desc(*ln, do_name);
    if (ln->type) facts = templates.Data_Object(*ln->type, do_name);
  }
  const size_t parts = facts && kind == ObjTypeAI ? facts->sdo_names.size() : 0;
  const size_t stem = reference.Size();
  if (parts > 0) {
    reference.Put_Part(facts->sdo_names[0]);
  } else if (facts && kind == ObjTypeDI) {
    if (facts->counter) {
      kind = ObjTypeCN;
    } else if (facts->single_sub_type >= 0) {
      sub_type_up = Sub_Type_Up(static_cast<uint8_t>(facts->single_sub_type));
    }
  }
  found.Add(reference.View(), false, kind, sub_type_up, 0, comment);
  // Every further SDO is a measurement of its own.
  for (size_t k = 1; k < parts; ++k) {
    reference.Cut_To(stem);
    reference.Put_Part(facts->sdo_names[k]);
    found.Add(reference.View(), false, ObjTypeAI, Sub_Type_Up(1), 0, {});
  }
}

// The signals of an IED's data-set members. A data set lists its members
// mostly node by node: the logical node and its part of the reference are
// looked up only when a member names another one than the member before.
void Add_Data_Set_Signals(const SclOutline& outline, ServerIndex& server, TemplateIndex& templates,
                          const std::string& ied_name, Reference_Text& reference, IedSignals& found) {
  std::array<std::string_view, 4> ln_key_before{};
  bool ln_known = false;
  const ServerIndex::LogicalNode* ln = nullptr;
  for (const ServerIndex::Part& data_set : server.DataSets()) {
    For_Each_Child(outline, data_set.element, [&](uint32_t, const Element& member) {
      if (member.kind != SclKind::Fcda) return;
      const auto [ld_inst, prefix, ln_class, ln_inst, do_name, da_name, fc] = Attrs(outline, member, FcdaAttributes);
      // Controls come from the control path.
      if (fc == "CO") return;
      const std::array<std::string_view, 4> ln_key{ld_inst, prefix, ln_class, ln_inst};
      if (!ln_known || !Same(ld_inst, ln_key_before[0]) || !Same(prefix, ln_key_before[1]) ||
          !Same(ln_class, ln_key_before[2]) || !Same(ln_inst, ln_key_before[3])) {
        ln_known = true;
        ln_key_before = ln_key;
        ln = server.Find(ld_inst, ln_class, prefix, ln_inst);
        reference.Start_Node(ied_name, ld_inst, prefix, ln_class, ln_inst);
      }
      Put_Member_Reference(reference, fc, do_name, da_name);
      Add_Member_Signals(found, reference, server, templates, ln, fc, do_name);
    });
  }
}

// The signals of an IED's controls: every DO with an Oper whose ctlVal is
// absent or BOOLEAN.
void Add_Control_Signals(ServerIndex& server, const std::string& ied_name, Reference_Text& reference,
                         IedSignals& found) {
  for (const ServerIndex::LDevice& ldevice : server.LDevices()) {
    for (size_t at = ldevice.begin; at < ldevice.end; ++at) {
      const ServerIndex::LogicalNode& node = server.At(at);
      if (!node.type) continue;
      bool node_started = false;
      for (const TemplateIndex::LNodeType::DataObject& data_object : node.type->dos) {
        const DoTypeFacts* facts = data_object.type;
        if (!facts || !facts->control) continue;
        if (!node_started) {
          node_started = true;
          reference.Start_Node(ied_name, ldevice.inst, node.prefix, node.ln_class, node.inst);
        }
        reference.Cut_To_Node();
        char* to = reference.Room(facts->oper_fc.size() + data_object.name.size() + 2);
        *to++ = '$';
        to = Reference_Text::Put(to, facts->oper_fc);
        *to++ = '$';
        reference.End_At(Reference_Text::Put(to, data_object.name));
        // The merge: a control a data set already lists (letter case
        // aside) is that entry.
        found.Add(reference.View(), true, Kind_Of(facts->oper_fc), 0, facts->lower_sub_type,
                  server.Doi_Desc(node, data_object.name));
      }
    }
  }
}

}  // namespace

void XmlFile::Build_Signals(const SclOutline& outline) {
  const uint32_t root = outline.Root();
  if (root == NoElement) return;
  TemplateIndex templates(outline, outline.Child(root, SclKind::DataTypeTemplates));
  ServerIndex server(outline);
  IedSignals found;
  server.Reserve(document_text_.size());
  found.Reserve(document_text_.size());
  // The entries are made in the list as they are found: room for as many
  // as the text may give spares it most of its moves as it grows.
  Signals.reserve(std::min(document_text_.size() / BytesPerListedElement, MaxSignalsReserved));
  Reference_Text reference;

  For_Each_Child(outline, root, [&](uint32_t ied, const Element& element) {
    if (element.kind != SclKind::Ied || !Counts_As_Ied(outline, ied)) return;
    const std::string ied_name = Single_Line_Text(outline.Value(element, "name"));
    IEDNames.push_back(ied_name);
    server.Index(Server_Of(outline, ied), templates);
    const size_t begin = Signals.size();
    found.Start(Signals, signal_texts_, ied_name);

    Add_Data_Set_Signals(outline, server, templates, ied_name, reference, found);
    Add_Control_Signals(server, ied_name, reference, found);
    found.Finish();
    ied_ranges_.push_back({ied_name, begin, Signals.size()});
    Add_References(outline, server, ied_name, server.ReportControls(), "$BR$", BRCBCache);
    Add_References(outline, server, ied_name, server.DataSets(), "$", DataSetCache);
  });
}

std::vector<XmlSignalLine> XmlFile::GetSignalList(uint8_t kind) {
  if (!HasDocument()) return {XmlSignalLine{std::string(NoXmlLoadedText), ObjTypeDI, {}, true}};
  std::vector<XmlSignalLine> lines;
  for (const XmlSignal& entry : GetSignals()) {
    if (entry.Signal.Kind == kind) {
      lines.push_back({std::string(entry.Reference), entry.Signal.Kind, std::string(entry.Signal.IedName), false});
    }
  }
  return lines;
}

namespace {
std::vector<std::string> Of_Ied(const std::vector<XmlIedReference>& cache, std::string_view ied_name) {
  std::vector<std::string> result;
  for (const XmlIedReference& entry : cache) {
    if (ied_name.empty() || entry.IedName == ied_name) result.push_back(entry.Reference);
  }
  return result;
}
}  // namespace

std::vector<std::string> XmlFile::GetBRCBList(std::string_view ied_name) {
  GetSignals();
  return Of_Ied(BRCBCache, ied_name);
}

std::vector<std::string> XmlFile::GetDataSetList(std::string_view ied_name) {
  GetSignals();
  return Of_Ied(DataSetCache, ied_name);
}

void XmlFile::Read_Addresses(const SclOutline& outline) {
  const uint32_t communication = outline.Child(outline.Root(), SclKind::Communication);
  For_Each_Child(outline, communication, [&](uint32_t subnetwork, const Element& element) {
    if (element.kind != SclKind::SubNetwork) return;
    std::vector<ConnectedAccessPoint>& access_points = subnetworks_.emplace_back();
    For_Each_Child(outline, subnetwork, [&](uint32_t access, const Element& access_element) {
      if (access_element.kind != SclKind::ConnectedAP) return;
      ConnectedAccessPoint& entry = access_points.emplace_back();
      entry.ied_name = outline.Value(access_element, "iedName");
      const uint32_t address = outline.Child(access, SclKind::Address);
      if (address == NoElement) return;
      entry.address = addresses_.size();
      std::vector<std::string>& parts = addresses_.emplace_back();
      For_Each_Child(outline, address, [&](uint32_t, const Element& part) {
        if (outline.Name(part).empty() || outline.Value(part, "type") != "IP") return;
        parts.emplace_back(outline.Text(part));
      });
    });
  });
}

TTcpIpConf XmlFile::GetIEDAddress(std::string_view ied_name) const {
  TTcpIpConf result;
  result.SetIpText("0.0.0.0");
  result.SetTcpPort(SclDefaultTcpPort);
  // The first SubNetwork's first ConnectedAP for no name; else, SubNetwork
  // by SubNetwork (an IED may sit on any of them), the first ConnectedAP
  // of the IED that has an Address.
  size_t address = SIZE_MAX;
  if (ied_name.empty()) {
    if (!subnetworks_.empty() && !subnetworks_.front().empty()) address = subnetworks_.front().front().address;
  } else {
    for (const std::vector<ConnectedAccessPoint>& access_points : subnetworks_) {
      for (const ConnectedAccessPoint& access : access_points) {
        if (access.ied_name == ied_name) {
          address = access.address;
          break;
        }
      }
      if (address != SIZE_MAX) break;
    }
  }
  if (address == SIZE_MAX) return result;
  for (const std::string& part : addresses_[address]) {
    const std::string text(platform::Trim(part));
    if (!platform::Parse_Ipv4_Strict(text)) {
      SetupLog().AddWarning(LogCategory, "IED \"" + std::string(ied_name) + "\": \"" + Single_Line_Text(text) +
                                             "\" is no IPv4 address; kept " + result.GetIpText());
      continue;
    }
    result.SetIpText(text);
  }
  result.SetTcpPort(SclDefaultTcpPort);
  return result;
}

}  // namespace setup
