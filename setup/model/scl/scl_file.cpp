#include "setup/model/scl/scl_file.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <system_error>
#include <utility>

#include "platform/file_io.h"
#include "platform/ipv4_text.h"
#include "platform/plain_text.h"
#include "platform/xml_load.h"
#include "setup/model/setup_constants.h"
#include "setup/model/setup_log.h"

namespace setup {

namespace {

constexpr std::string_view LogCategory = "61850";
constexpr size_t MaxSignalsReserved = size_t{1} << 20;

std::string_view Attr(pugi::xml_node node, const char* name) { return node.attribute(name).value(); }


// Reads the named attributes of an element in one walk of its attribute
// list (a lookup by name walks the list again for every name). The first
// of equal attribute names counts, as for a lookup by name; an absent one
// reads as "".
template <size_t N>
std::array<std::string_view, N> Attrs(pugi::xml_node node, const std::array<std::string_view, N>& names) {
  static_assert(N < 32);
  std::array<std::string_view, N> values{};
  uint32_t found = 0;
  constexpr uint32_t all = (uint32_t{1} << N) - 1;
  // Compared in place: most names differ at their first letter.
  auto is = [](const char* name, std::string_view wanted) {
    for (char c : wanted) {
      if (*name++ != c) return false;
    }
    return *name == 0;
  };
  for (pugi::xml_attribute attribute = node.first_attribute(); attribute && found != all;
       attribute = attribute.next_attribute()) {
    const char* name = attribute.name();
    for (size_t k = 0; k < N; ++k) {
      if (!(found & (uint32_t{1} << k)) && is(name, names[k])) {
        values[k] = attribute.value();
        found |= uint32_t{1} << k;
        break;
      }
    }
  }
  return values;
}

// Appends the text as Single_Line_Text gives it, with every "." as "$"
// when asked (data object and attribute names inside a reference).
void Append_Single_Line(std::string& out, std::string_view text, bool dots_as_dollars = false) {
  const size_t start = out.size();
  out += text;
  for (size_t k = start; k < out.size(); ++k) {
    const auto code = static_cast<unsigned char>(out[k]);
    if (code < 0x20 || code == 0x7F) out[k] = ' ';
    if (dots_as_dollars && out[k] == '.') out[k] = '$';
  }
}

// FNV-1a over the bytes, letters folded to lower case when asked. Keys
// here are short names, for which a library call per part cost more than
// hashing them.
uint64_t Fnv(uint64_t hash, std::string_view text, bool fold_case = false) {
  for (char c : text) {
    if (fold_case && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  }
  return hash;
}

// The tables take the low bits: every bit of the state mixed into them.
size_t Mixed(uint64_t hash) {
  hash ^= hash >> 32;
  hash *= 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(hash ^ (hash >> 29));
}

size_t Hash_Views(std::initializer_list<std::string_view> parts, uint64_t seed = 0) {
  uint64_t hash = 0xCBF29CE484222325ull ^ seed;
  // A separator after each part: ("ab", "c") and ("a", "bc") differ.
  for (std::string_view part : parts) hash = (Fnv(hash, part) ^ 0xFF) * 0x100000001B3ull;
  return Mixed(hash);
}

// An open-addressing hash table for the index of a file: no allocation per
// entry (a large SCD has hundreds of thousands of keys), and an entry's
// place stays put once the table stops growing. An add of a key that is
// there already keeps the first entry, as a walk of the children would
// find it.
template <typename Entry>
class FlatTable {
 public:
  void Clear() {
    for (Slot& slot : slots_) slot.used = false;
    count_ = 0;
  }
  // The entry of that hash for which `same` holds; null when none.
  template <typename Same>
  Entry* Find(size_t hash, const Same& same) {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (!slot.used) return nullptr;
      if (slot.hash == hash && same(slot.entry)) return &slot.entry;
    }
  }
  template <typename Same>
  const Entry* Find(size_t hash, const Same& same) const {
    return const_cast<FlatTable*>(this)->Find(hash, same);
  }
  // The entry for which `same` holds, or `entry` added; whether it was.
  template <typename Same>
  std::pair<Entry*, bool> Add(size_t hash, const Same& same, Entry&& entry) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (!slot.used) {
        slot.hash = hash;
        slot.used = true;
        slot.entry = std::move(entry);
        ++count_;
        return {&slot.entry, true};
      }
      if (slot.hash == hash && same(slot.entry)) return {&slot.entry, false};
    }
  }

 private:
  struct Slot {
    size_t hash = 0;
    bool used = false;
    Entry entry{};
  };
  void Grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<size_t>(64, slots_.size() * 2)));
    const size_t mask = slots_.size() - 1;
    for (Slot& slot : old) {
      if (!slot.used) continue;
      size_t at = slot.hash & mask;
      while (slots_[at].used) at = (at + 1) & mask;
      slots_[at] = std::move(slot);
    }
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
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
  size_t operator()(std::string_view text) const { return Hash_Views({text}); }
};

// A key of a name within a parent the index already holds (a type, a
// logical node).
struct NameIn {
  const void* parent;
  std::string_view name;
  bool operator==(const NameIn&) const = default;
};
struct NameInHash {
  size_t operator()(const NameIn& key) const {
    return Hash_Views({key.name}, reinterpret_cast<uintptr_t>(key.parent));
  }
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
    pugi::xml_node node;
    bool resolved = false;
    struct DataObject {
      std::string_view name;
      const DoTypeFacts* type;  // null when its DOType is unknown
    };
    std::vector<DataObject> dos;  // every DO, in order
  };

  explicit TemplateIndex(pugi::xml_node templates) {
    for (pugi::xml_node child : templates.children()) {
      const std::string_view name = Scl_Local_Name(child);
      if (name == "LNodeType") {
        const auto [id, ln_class] = Attrs<2>(child, {"id", "lnClass"});
        auto [entry, added] = lnode_types_.Try_Emplace(Key{id, ln_class});
        if (added) entry->node = child;
      } else if (name == "DOType") {
        auto [entry, added] = do_types_.Try_Emplace(Attr(child, "id"));
        if (added) entry->node = child;
      } else if (name == "DAType") {
        auto [entry, added] = da_types_.Try_Emplace(Attr(child, "id"));
        if (added) *entry = child;
      }
    }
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
    const DoTypeFacts* const* found = do_by_name_.Find(NameIn{&type, name});
    return found ? *found : nullptr;
  }

 private:
  struct Key {
    std::string_view id;
    std::string_view ln_class;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const { return Hash_Views({key.id, key.ln_class}); }
  };
  struct DoTypeEntry {
    pugi::xml_node node;
    bool resolved = false;
    DoTypeFacts facts;
  };

  void Resolve(LNodeType& type) {
    type.resolved = true;
    for (pugi::xml_node data_object : type.node.children()) {
      if (!Is_Scl_Element(data_object, "DO")) continue;
      const auto [name, do_type] = Attrs<2>(data_object, {"name", "type"});
      const DoTypeFacts* facts = Do_Type(do_type);
      type.dos.push_back({name, facts});
      auto [entry, added] = do_by_name_.Try_Emplace(NameIn{&type, name});
      if (added) *entry = facts;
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
    for (pugi::xml_node part : entry.node.children()) {
      const std::string_view part_name = Scl_Local_Name(part);
      if (part_name == "SDO") {
        facts.sdo_names.push_back(Attr(part, "name"));
        continue;
      }
      if (part_name != "DA") continue;
      const auto [name, b_type, fc, type] = Attrs<4>(part, {"name", "bType", "fc", "type"});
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
      const pugi::xml_node control_value = Control_Value(oper_type);
      facts.control = !control_value || Attr(control_value, "bType") == "BOOLEAN";
      facts.lower_sub_type = static_cast<uint8_t>((Attr(entry.node, "cdc") == "DPC" ? 1 : 0) | (select ? 2 : 0));
    }
  }

  // The first "ctlVal" BDA of the DAType of that id.
  pugi::xml_node Control_Value(std::string_view da_type) const {
    const pugi::xml_node* found = da_types_.Find(da_type);
    if (!found) return {};
    for (pugi::xml_node part : found->children()) {
      if (Is_Scl_Element(part, "BDA") && Attr(part, "name") == "ctlVal") return part;
    }
    return {};
  }

  // No entry is added to the first three once the constructor is done:
  // their entries' places are keys and pointers from then on.
  FlatMap<Key, LNodeType, KeyHash> lnode_types_;
  FlatMap<std::string_view, DoTypeEntry, ViewHash> do_types_;
  FlatMap<std::string_view, pugi::xml_node, ViewHash> da_types_;
  FlatMap<NameIn, const DoTypeFacts*, NameInHash> do_by_name_;
};

// The LDevices and logical nodes of one IED's first AccessPoint/Server,
// with their DOIs. One index serves every IED of a file in turn, so that
// its tables are allocated once.
class ServerIndex {
 public:
  struct LogicalNode {
    pugi::xml_node node;
    std::string_view prefix, ln_class, inst;
    const TemplateIndex::LNodeType* type;
  };
  struct LDevice {
    pugi::xml_node node;
    std::string_view inst;
    size_t begin, end;  // its logical nodes: the LN0 (when there is one), then every LN
  };
  // A DataSet or ReportControl of a logical node.
  struct Part {
    size_t logical_node;
    pugi::xml_node node;
  };

  void Index(pugi::xml_node server, TemplateIndex& templates) {
    ldevices_.clear();
    logical_nodes_.clear();
    ln_by_key_.Clear();
    dois_.Clear();
    data_sets_.clear();
    report_controls_.clear();
    for (pugi::xml_node ldevice : server.children()) {
      if (!Is_Scl_Element(ldevice, "LDevice")) continue;
      LDevice entry{ldevice, Attr(ldevice, "inst"), logical_nodes_.size(), 0};
      if (pugi::xml_node ln0 = Scl_Child(ldevice, "LN0")) Add(ln0, templates);
      for (pugi::xml_node ln : ldevice.children()) {
        if (!Is_Scl_Element(ln, "LN")) continue;
        const LogicalNode& added = Add(ln, templates);
        auto [entry, is_new] = ln_by_key_.Try_Emplace(LnKey{ldevices_.size(), added.ln_class, added.prefix, added.inst});
        if (is_new) *entry = logical_nodes_.size() - 1;
      }
      entry.end = logical_nodes_.size();
      ldevices_.push_back(entry);
    }
    // Only now: the logical nodes' places are the keys. One walk of
    // each node's children for all its parts.
    for (size_t at = 0; at < logical_nodes_.size(); ++at) {
      const LogicalNode& ln = logical_nodes_[at];
      for (pugi::xml_node child : ln.node.children()) {
        const std::string_view name = Scl_Local_Name(child);
        if (name == "DOI") {
          auto [entry, added] = dois_.Try_Emplace(NameIn{&ln, Attr(child, "name")});
          if (added) *entry = child;
        } else if (name == "DataSet") {
          data_sets_.push_back({at, child});
        } else if (name == "ReportControl") {
          report_controls_.push_back({at, child});
        }
      }
    }
  }

  // In document order: by LDevice, logical node, then child.
  const std::vector<Part>& DataSets() const { return data_sets_; }
  const std::vector<Part>& ReportControls() const { return report_controls_; }
  // The LDevice of a logical node.
  const LDevice& LDevice_Of(size_t logical_node) const {
    return *std::find_if(ldevices_.begin(), ldevices_.end(),
                         [&](const LDevice& ldevice) { return logical_node < ldevice.end; });
  }

  const std::vector<LDevice>& LDevices() const { return ldevices_; }
  const LogicalNode& At(size_t position) const { return logical_nodes_[position]; }

  // The LN (never the LN0) an FCDA names: in the first LDevice of its
  // ldInst, the first LN of its lnClass, prefix and lnInst.
  const LogicalNode* Find(std::string_view ld_inst, std::string_view ln_class, std::string_view prefix,
                          std::string_view ln_inst) const {
    for (size_t k = 0; k < ldevices_.size(); ++k) {
      if (ldevices_[k].inst != ld_inst) continue;
      const size_t* found = ln_by_key_.Find(LnKey{k, ln_class, prefix, ln_inst});
      return found ? &logical_nodes_[*found] : nullptr;
    }
    return nullptr;
  }

  // The first DOI of that name in the logical node; empty when none.
  pugi::xml_node Doi(const LogicalNode& ln, std::string_view name) const {
    const pugi::xml_node* found = dois_.Find(NameIn{&ln, name});
    return found ? *found : pugi::xml_node{};
  }

 private:
  struct LnKey {
    size_t ldevice;
    std::string_view ln_class, prefix, inst;
    bool operator==(const LnKey&) const = default;
  };
  struct LnKeyHash {
    size_t operator()(const LnKey& key) const { return Hash_Views({key.ln_class, key.prefix, key.inst}, key.ldevice); }
  };

  const LogicalNode& Add(pugi::xml_node ln, TemplateIndex& templates) {
    const auto [prefix, ln_class, inst, ln_type] = Attrs<4>(ln, {"prefix", "lnClass", "inst", "lnType"});
    logical_nodes_.push_back({ln, prefix, ln_class, inst, templates.Of(ln_type, ln_class)});
    return logical_nodes_.back();
  }

  std::vector<LDevice> ldevices_;
  std::vector<LogicalNode> logical_nodes_;
  FlatMap<LnKey, size_t, LnKeyHash> ln_by_key_;
  FlatMap<NameIn, pugi::xml_node, NameInHash> dois_;
  std::vector<Part> data_sets_;
  std::vector<Part> report_controls_;
};

// The first AccessPoint's first Server of an IED whose first AccessPoint
// has content; empty otherwise.
pugi::xml_node Server_Of(pugi::xml_node ied) {
  const pugi::xml_node access_point = Scl_Child(ied, "AccessPoint");
  if (!access_point || !access_point.first_child()) return {};
  return Scl_Child(access_point, "Server");
}

bool Counts_As_Ied(pugi::xml_node ied) {
  const pugi::xml_node access_point = Scl_Child(ied, "AccessPoint");
  return access_point && access_point.first_child();
}

std::string Comment_Of(pugi::xml_node doi) { return Single_Line_Text(Attr(doi, "desc")); }

}  // namespace

XmlSignalType::XmlSignalType(std::string_view fc)
    : XmlSignalType(fc == "MX"   ? ObjTypeAI
                    : fc == "CO" ? ObjTypeDO
                                 : ObjTypeDI) {}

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

XmlFile::FileStamp XmlFile::Stamp_Of(std::string_view name) {
  FileStamp stamp;
  const std::optional<std::string> mapped = platform::Try_Map_Windows_Path(name);
  if (name.empty() || !mapped) return stamp;
  std::error_code error;
  stamp.size = std::filesystem::file_size(*mapped, error);
  if (error) return stamp;
  stamp.time = std::filesystem::last_write_time(*mapped, error);
  stamp.valid = !error;
  return stamp;
}

void XmlFile::Reload() {
  Close();
  Document = std::make_unique<pugi::xml_document>();
  LoadError.clear();
  stamp_ = {};
  if (!Scl_File_Exists(DocumentFileName)) return;
  stamp_ = Stamp_Of(DocumentFileName);
  platform::Xml_Load_Limits limits;
  limits.max_bytes = SclMaxFileBytes;
  const std::string path = platform::Map_Windows_Path(DocumentFileName);
  platform::Xml_File_Text file = platform::Read_Xml_File_As_Utf8(path, limits);
  platform::Xml_Load_Result loaded;
  bool plain_names = false;
  if (file.error.empty()) {
    // Moved in before the parse: the document points into these bytes.
    document_text_ = std::move(file.text);
    plain_names = Scl_Names_Are_Plain(document_text_);
    loaded = platform::Load_Xml_In_Place(document_text_, pugi::parse_default, limits);
    if (!loaded) {
      // Worded on the text as it was, as every other load words it: the
      // parse in place has changed it.
      document_text_.clear();
      loaded = platform::Load_Xml_File_As_Utf8(path, pugi::parse_default, limits);
      plain_names = false;
    }
  } else {
    loaded.error = file.error;
  }
  if (!loaded) {
    LoadError = loaded.error;
    SetupLog().AddError(LogCategory, LoadError);
    return;
  }
  Document = std::move(loaded.document);
  if (!plain_names) Normalize_Scl_Names(*Document);
}

bool XmlFile::HasChangedOnDisk() const {
  const FileStamp now = Stamp_Of(DocumentFileName);
  return now.valid != stamp_.valid || now.size != stamp_.size || now.time != stamp_.time;
}

void XmlFile::Close() {
  Signals.clear();
  ied_ranges_.clear();
  IEDNames.clear();
  signals_built_ = false;
  BRCBCache.clear();
  DataSetCache.clear();
  if (Document) Document->reset();
  document_text_.clear();
  document_text_.shrink_to_fit();
}

std::string XmlFile::IEDName(int index) const {
  if (index < 0 || index >= IEDCount()) return {};
  return IEDNames[static_cast<size_t>(index)];
}

XmlIED XmlFile::FindIED(std::string_view name) const {
  const pugi::xml_node root = Document->document_element();
  for (pugi::xml_node ied : root.children()) {
    if (Is_Scl_Element(ied, "IED") && Attr(ied, "name") == name) return XmlIED(ied);
  }
  return XmlIED();
}

int XmlFile::IEDNameCount(std::string_view name) {
  GetSignals();
  return static_cast<int>(std::count(IEDNames.begin(), IEDNames.end(), name));
}

const std::vector<XmlSignal>& XmlFile::GetSignals() {
  if (!signals_built_) Build_Signals();
  return Signals;
}

void XmlFile::Refresh() {
  Signals.clear();
  ied_ranges_.clear();
  signals_built_ = false;
  Build_Signals();
}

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

// Sets of signals of one IED, held as their places in the file's list:
// the references are not copied once more for the lookups.
class SignalSet {
 public:
  SignalSet(const std::vector<XmlSignal>& signals, bool ignore_case) : signals_(signals), ignore_case_(ignore_case) {}
  void Clear() { set_.Clear(); }
  // Whether the signal at that place was new to the set (it is then in).
  bool Insert(size_t position) {
    const std::string& reference = signals_[position].Reference;
    return set_.Add(Hash(reference), [&](size_t other) { return Same(signals_[other].Reference, reference); },
                    size_t{position})
        .second;
  }

 private:
  unsigned char Folded(char c) const {
    return static_cast<unsigned char>(ignore_case_ && c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  size_t Hash(std::string_view text) const { return Mixed(Fnv(0xCBF29CE484222325ull, text, ignore_case_)); }
  bool Same(std::string_view left, std::string_view right) const {
    if (!ignore_case_) return left == right;
    if (left.size() != right.size()) return false;
    for (size_t k = 0; k < left.size(); ++k) {
      if (Folded(left[k]) != Folded(right[k])) return false;
    }
    return true;
  }

  const std::vector<XmlSignal>& signals_;
  bool ignore_case_;
  FlatTable<size_t> set_;
};

}  // namespace

namespace {

// The references of an IED's report controls or data sets: no LN prefix
// and always "$BR$", for the gateway and stored files know these texts as
// they are.
void Add_References(const ServerIndex& server, const std::string& ied_name,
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
    Append_Single_Line(reference, Attr(part.node, "name"));
    cache.push_back({ied_name, std::move(reference)});
  }
}

}  // namespace

void XmlFile::Build_Signals() {
  signals_built_ = true;
  IEDNames.clear();
  BRCBCache.clear();
  DataSetCache.clear();
  const pugi::xml_node root = Document->document_element();
  if (!root) return;
  TemplateIndex templates(Scl_Child(root, "DataTypeTemplates"));
  ServerIndex server;
  SignalSet exact(Signals, false);         // one entry per reference per IED
  SignalSet letter_case(Signals, true);    // the merge of controls
  // The IEDs of a station are much alike: the first one's count, times
  // the IEDs, spares the list most of its moves as it grows.
  size_t ied_elements = 0;
  for (pugi::xml_node child : root.children()) ied_elements += Is_Scl_Element(child, "IED") ? 1 : 0;

  for (pugi::xml_node ied : root.children()) {
    if (!Is_Scl_Element(ied, "IED") || !Counts_As_Ied(ied)) continue;
    const std::string ied_name = Single_Line_Text(Attr(ied, "name"));
    IEDNames.push_back(ied_name);
    server.Index(Server_Of(ied), templates);
    const size_t begin = Signals.size();
    exact.Clear();
    letter_case.Clear();
    // The signal just appended stays when its reference is new.
    auto keep_if_new = [&](SignalSet& set) {
      if (!set.Insert(Signals.size() - 1)) Signals.pop_back();
    };

    // Data-set members.
    for (const ServerIndex::Part& data_set : server.DataSets()) {
      for (pugi::xml_node member : data_set.node.children()) {
        const std::string_view member_name = Scl_Local_Name(member);
        if (member_name.size() != 4 || platform::Lower_Case(member_name) != "fcda") continue;
        const auto [ld_inst, prefix, ln_class, ln_inst, do_name, da_name, fc] = Attrs<7>(
            member, {"ldInst", "prefix", "lnClass", "lnInst", "doName", "daName", "fc"});
        // Controls come from the control path.
        if (fc == "CO") continue;
        XmlSignalType signal(fc);
        signal.IedName = ied_name;
        if (signal.Kind == ObjTypeAI) signal.Objekt.SetSubType(1);
        std::string reference;
        reference.reserve(ied_name.size() + ld_inst.size() + prefix.size() + ln_class.size() + ln_inst.size() +
                          fc.size() + do_name.size() + da_name.size() + 8);
        reference += ied_name;
        Append_Single_Line(reference, ld_inst);
        reference += '/';
        Append_Single_Line(reference, prefix);
        Append_Single_Line(reference, ln_class);
        Append_Single_Line(reference, ln_inst);
        reference += '$';
        Append_Single_Line(reference, fc);
        reference += '$';
        Append_Single_Line(reference, do_name, true);
        if (!da_name.empty()) {
          reference += '$';
          Append_Single_Line(reference, da_name, true);
        }

        const DoTypeFacts* facts = nullptr;
        if (const ServerIndex::LogicalNode* ln = server.Find(ld_inst, ln_class, prefix, ln_inst)) {
          if (pugi::xml_node doi = server.Doi(*ln, do_name)) signal.Objekt.SetComment(Comment_Of(doi));
          if (ln->type) facts = templates.Data_Object(*ln->type, do_name);
        }
        const size_t parts = facts && signal.Kind == ObjTypeAI ? facts->sdo_names.size() : 0;
        const size_t stem = reference.size();
        if (parts > 0) {
          reference += '$';
          Append_Single_Line(reference, facts->sdo_names[0]);
        } else if (facts && signal.Kind == ObjTypeDI) {
          if (facts->counter) {
            signal.Kind = ObjTypeCN;
          } else if (facts->single_sub_type >= 0) {
            signal.Objekt.SetSubType(static_cast<uint8_t>(facts->single_sub_type));
          }
        }
        // Kept for the further parts' stem only when there are any.
        Signals.push_back({parts > 1 ? reference : std::move(reference), std::move(signal)});
        keep_if_new(exact);
        // Every further SDO is a measurement of its own.
        for (size_t k = 1; k < parts; ++k) {
          reference.resize(stem);
          reference += '$';
          Append_Single_Line(reference, facts->sdo_names[k]);
          XmlSignalType part_signal(ObjTypeAI);
          part_signal.IedName = ied_name;
          part_signal.Objekt.SetSubType(1);
          Signals.push_back({reference, std::move(part_signal)});
          keep_if_new(exact);
        }
      }
    }

    // Controls: every DO with an Oper whose ctlVal is absent or BOOLEAN.
    for (size_t position = begin; position < Signals.size(); ++position) letter_case.Insert(position);
    std::string reference;
    for (const ServerIndex::LDevice& ldevice : server.LDevices()) {
      for (size_t at = ldevice.begin; at < ldevice.end; ++at) {
        const ServerIndex::LogicalNode& ln = server.At(at);
        if (!ln.type) continue;
        for (const TemplateIndex::LNodeType::DataObject& data_object : ln.type->dos) {
          const DoTypeFacts* facts = data_object.type;
          if (!facts || !facts->control) continue;
          XmlSignalType signal(facts->oper_fc);
          signal.IedName = ied_name;
          signal.Objekt.SubTypeDown = facts->lower_sub_type;
          if (pugi::xml_node doi = server.Doi(ln, data_object.name)) signal.Objekt.SetComment(Comment_Of(doi));
          reference = ied_name;
          Append_Single_Line(reference, ldevice.inst);
          reference += '/';
          Append_Single_Line(reference, ln.prefix);
          Append_Single_Line(reference, ln.ln_class);
          Append_Single_Line(reference, ln.inst);
          reference += '$';
          Append_Single_Line(reference, facts->oper_fc);
          reference += '$';
          Append_Single_Line(reference, data_object.name);
          Signals.push_back({reference, std::move(signal)});
          // The merge: a control a data set already lists (letter case
          // aside) is that entry.
          keep_if_new(letter_case);
        }
      }
    }
    ied_ranges_.push_back({ied_name, begin, Signals.size()});
    if (ied_ranges_.size() == 1) Signals.reserve(std::min(Signals.size() * ied_elements, MaxSignalsReserved));
    Add_References(server, ied_name, server.ReportControls(), "$BR$", BRCBCache);
    Add_References(server, ied_name, server.DataSets(), "$", DataSetCache);
  }
}

std::vector<XmlSignalLine> XmlFile::GetSignalList(uint8_t kind) {
  if (!HasDocument()) return {XmlSignalLine{std::string(NoXmlLoadedText), ObjTypeDI, {}, true}};
  std::vector<XmlSignalLine> lines;
  for (const XmlSignal& entry : GetSignals()) {
    if (entry.Signal.Kind == kind) lines.push_back({entry.Reference, entry.Signal.Kind, entry.Signal.IedName, false});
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

TTcpIpConf XmlFile::GetIEDAddress(std::string_view ied_name) const {
  TTcpIpConf result;
  result.SetIpText("0.0.0.0");
  result.SetTcpPort(SclDefaultTcpPort);
  const pugi::xml_node root = Document->document_element();
  if (!root) return result;
  const pugi::xml_node communication = Scl_Child(root, "Communication");
  pugi::xml_node address;
  if (ied_name.empty()) {
    address = Scl_Child(Scl_Child(Scl_Child(communication, "SubNetwork"), "ConnectedAP"), "Address");
  } else {
    // Every SubNetwork in order: an IED may sit on any of them.
    for (pugi::xml_node subnetwork : communication.children()) {
      if (!Is_Scl_Element(subnetwork, "SubNetwork")) continue;
      for (pugi::xml_node access : subnetwork.children()) {
        if (Is_Scl_Element(access, "ConnectedAP") && Attr(access, "iedName") == ied_name) {
          address = Scl_Child(access, "Address");
          break;
        }
      }
      if (address) break;
    }
  }
  if (!address) return result;
  for (pugi::xml_node part : address.children()) {
    if (Scl_Local_Name(part).empty() || Attr(part, "type") != "IP") continue;
    const std::string text(platform::Trim(part.text().get()));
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
