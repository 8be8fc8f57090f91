/*
 * Reads a substation configuration XML document into flat lists of signals, report control
 * references, data-set references and IED addresses. Opening a name locates it, loads it into
 * Document and drops what was derived from the previous document. The lists are then built on
 * first request, guarded by one flag for the signals and another for the two reference caches. The
 * signal build indexes the type templates once and the server of each IED in turn, lists data-set
 * members first and merges the controls into them. The indexes hold nodes and text views that
 * belong to Document, so they live only inside one build.
 */
#include "setup/scl/scl_file.h"

#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/file_io.h"
#include "platform/ipv4_text.h"
#include "platform/plain_text.h"
#include "platform/xml_load.h"
#include "setup/model/setup_constants.h"
#include "setup/model/setup_log.h"

namespace setup {

namespace {

constexpr std::string_view LogCategory = "61850";

// The view points into the document's own buffer and is good only while that document is loaded. A
// null node or an absent attribute reads as an empty string, so callers compare without checking
// first.
std::string_view Attr(pugi::xml_node node, const char* name) { return node.attribute(name).value(); }

// A missing key gives a null node, which pugixml lets callers read as empty. That is why lookups
// here can be chained without a test in between.
template <typename Map>
pugi::xml_node Find(const Map& map, std::string_view key) {
  const auto found = map.find(key);
  return found == map.end() ? pugi::xml_node{} : found->second;
}

// The parts of DataTypeTemplates the reader looks up, each by its key, the
// first of equal keys kept.
struct TemplateIndex {
  // The data objects are kept twice: dos preserves document order, which fixes the order in which
  // controls are listed, and do_by_name serves the lookup from a data-set member. A repeated name
  // stays in dos, while the map keeps the first.
  struct LNodeType {
    std::vector<pugi::xml_node> dos;
    std::unordered_map<std::string_view, pugi::xml_node> do_by_name;
  };
  struct DOType {
    pugi::xml_node node;
    std::unordered_map<std::string_view, pugi::xml_node> da_by_name;
    std::vector<pugi::xml_node> sdos;
  };
  // These keys are owned strings because they are joined from two attributes; the maps below can
  // use views since each of their keys is a single attribute value in the document.
  std::unordered_map<std::string, LNodeType> lnode_types;  // id "\n" lnClass
  std::unordered_map<std::string_view, DOType> do_types;
  std::unordered_map<std::string_view, std::unordered_map<std::string_view, pugi::xml_node>> da_type_bdas;

  explicit TemplateIndex(pugi::xml_node templates) {
    for (pugi::xml_node child : templates.children()) {
      const std::string_view name = Scl_Local_Name(child);
      if (name == "LNodeType") {
        std::string key(Attr(child, "id"));
        // The separator keeps the two parts apart, so that id "ab" with class "c" does not meet id
        // "a" with class "bc". Of_Ln must join its key in the same order.
        key += '\n';
        key += Attr(child, "lnClass");
        auto [entry, added] = lnode_types.try_emplace(std::move(key));
        // A repeated type is skipped whole, so its children are not mixed into the first one.
        if (!added) continue;
        for (pugi::xml_node data_object : child.children()) {
          if (!Is_Scl_Element(data_object, "DO")) continue;
          entry->second.dos.push_back(data_object);
          entry->second.do_by_name.try_emplace(Attr(data_object, "name"), data_object);
        }
      } else if (name == "DOType") {
        auto [entry, added] = do_types.try_emplace(Attr(child, "id"));
        if (!added) continue;
        entry->second.node = child;
        for (pugi::xml_node part : child.children()) {
          const std::string_view part_name = Scl_Local_Name(part);
          if (part_name == "DA") entry->second.da_by_name.try_emplace(Attr(part, "name"), part);
          if (part_name == "SDO") entry->second.sdos.push_back(part);
        }
      } else if (name == "DAType") {
        auto [entry, added] = da_type_bdas.try_emplace(Attr(child, "id"));
        if (!added) continue;
        for (pugi::xml_node part : child.children()) {
          if (Is_Scl_Element(part, "BDA")) entry->second.try_emplace(Attr(part, "name"), part);
        }
      }
    }
  }

  // Null when the node's lnType and lnClass pair has no template. The pointer leads into the map,
  // which does not change after construction, so it holds as long as the index does.
  const LNodeType* Of_Ln(pugi::xml_node ln) const {
    std::string key(Attr(ln, "lnType"));
    key += '\n';
    key += Attr(ln, "lnClass");
    const auto found = lnode_types.find(key);
    return found == lnode_types.end() ? nullptr : &found->second;
  }
  const DOType* Of_Do(pugi::xml_node data_object) const {
    const auto found = do_types.find(Attr(data_object, "type"));
    return found == do_types.end() ? nullptr : &found->second;
  }
  // Goes from the attribute's type to the matching DAType and then to the named part. A null node
  // can mean either that the type is unknown or that it has no such part; callers do not learn
  // which.
  pugi::xml_node Bda(pugi::xml_node data_attribute, std::string_view bda_name) const {
    const auto found = da_type_bdas.find(Attr(data_attribute, "type"));
    return found == da_type_bdas.end() ? pugi::xml_node{} : Find(found->second, bda_name);
  }
};

// The LDevices and logical nodes of one IED's first AccessPoint/Server.
struct ServerIndex {
  struct LDevice {
    pugi::xml_node node;
    std::vector<pugi::xml_node> logical_nodes;  // the LN0 (when there is one), then every LN
    std::unordered_map<std::string, pugi::xml_node> ln_by_key;  // lnClass "\n" prefix "\n" inst; LN only
  };
  std::vector<LDevice> ldevices;
  // Maps to a position rather than a pointer, because ldevices may move its elements while it
  // grows.
  std::unordered_map<std::string_view, size_t> ldevice_by_inst;
  // Filled on demand by Doi, one map per logical node, keyed by the identity of the pugixml node.
  // It is mutable because that lookup is const; a shared index would therefore need a lock even
  // for reading.
  mutable std::unordered_map<pugi::xml_node_struct*, std::unordered_map<std::string_view, pugi::xml_node>> dois;

  // Builds the key for both filling and searching ln_by_key, so the two cannot drift apart. Class
  // "MMXU", no prefix and inst "1" give "MMXU", an empty line and "1"; an absent prefix equals an
  // empty one.
  static std::string Ln_Key(std::string_view ln_class, std::string_view prefix, std::string_view inst) {
    std::string key(ln_class);
    key += '\n';
    key += prefix;
    key += '\n';
    key += inst;
    return key;
  }

  explicit ServerIndex(pugi::xml_node server) {
    for (pugi::xml_node ldevice : server.children()) {
      if (!Is_Scl_Element(ldevice, "LDevice")) continue;
      LDevice entry;
      entry.node = ldevice;
      // LN0 goes in front wherever it stands in the file, so its data sets and controls are listed
      // before those of the other logical nodes.
      if (pugi::xml_node ln0 = Scl_Child(ldevice, "LN0")) entry.logical_nodes.push_back(ln0);
      for (pugi::xml_node ln : ldevice.children()) {
        if (!Is_Scl_Element(ln, "LN")) continue;
        entry.logical_nodes.push_back(ln);
        entry.ln_by_key.try_emplace(Ln_Key(Attr(ln, "lnClass"), Attr(ln, "prefix"), Attr(ln, "inst")), ln);
      }
      // The size is read before the push, which makes it the position the new entry is about to
      // take. For a repeated inst the first device stays the one found, though both are still
      // walked for signals.
      ldevice_by_inst.try_emplace(Attr(ldevice, "inst"), ldevices.size());
      ldevices.push_back(std::move(entry));
    }
  }

  // Resolves a data-set member to its logical node through ldInst, then class, prefix and lnInst.
  // It gives a null node for an unknown device and also for a member that refers to LN0, which is
  // not in ln_by_key.
  pugi::xml_node Ln_Of_Fcda(pugi::xml_node fcda) const {
    const auto ldevice = ldevice_by_inst.find(Attr(fcda, "ldInst"));
    if (ldevice == ldevice_by_inst.end()) return {};
    const auto& map = ldevices[ldevice->second].ln_by_key;
    const auto found = map.find(Ln_Key(Attr(fcda, "lnClass"), Attr(fcda, "prefix"), Attr(fcda, "lnInst")));
    return found == map.end() ? pugi::xml_node{} : found->second;
  }

  pugi::xml_node Doi(pugi::xml_node ln, std::string_view name) const {
    auto [entry, added] = dois.try_emplace(ln.internal_object());
    // Only the first question about a logical node walks its children. A node without any DOI
    // leaves an empty map behind, so it is not walked again.
    if (added) {
      for (pugi::xml_node doi : ln.children()) {
        if (Is_Scl_Element(doi, "DOI")) entry->second.try_emplace(Attr(doi, "name"), doi);
      }
    }
    return Find(entry->second, name);
  }
};

// The first AccessPoint's first Server of an IED whose first AccessPoint
// has content; empty otherwise.
pugi::xml_node Server_Of(pugi::xml_node ied) {
  const pugi::xml_node access_point = Scl_Child(ied, "AccessPoint");
  if (!access_point || !access_point.first_child()) return {};
  return Scl_Child(access_point, "Server");
}

// An IED whose first AccessPoint has content but no Server still counts: it gets a name and an
// empty range of signals.
bool Counts_As_Ied(pugi::xml_node ied) {
  const pugi::xml_node access_point = Scl_Child(ied, "AccessPoint");
  return access_point && access_point.first_child();
}

std::string Comment_Of(pugi::xml_node doi) { return Single_Line_Text(Attr(doi, "desc")); }

std::string Lower_Ascii(std::string_view text) { return platform::Lower_Case(text); }

}  // namespace

// Any constraint other than "MX" and "CO", an empty one included, becomes ObjTypeDI. ObjTypeCN
// does not come from here; the signal build sets it once it has seen the value's type.
XmlSignalType::XmlSignalType(std::string_view fc)
    : XmlSignalType(fc == "MX"   ? ObjTypeAI
                    : fc == "CO" ? ObjTypeDO
                                 : ObjTypeDI) {}

XmlSignalType::XmlSignalType(uint8_t kind) : Objekt(std::make_unique<setup::Objekt>()), Kind(kind) {}

// Both separators count on every platform, as the names may be Windows paths: "C:\scl\a.cid" gives
// "a.cid". A path that ends in a separator gives an empty view.
std::string_view Bare_File_Name(std::string_view path) {
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// Empty both for a name without a folder and for a file directly under "/", since the separator
// itself is cut off.
std::string_view Folder_Of(std::string_view path) {
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string_view::npos ? std::string_view{} : path.substr(0, separator);
}

bool Scl_File_Exists(std::string_view path) {
  if (path.empty()) return false;
  const std::optional<std::string> mapped = platform::Try_Map_Windows_Path(path);
  if (!mapped) return false;
  // Passing an error code keeps an unreadable path from throwing; it then counts as not existing.
  std::error_code error;
  // Any kind of file: the checked load refuses what is no regular file
  // with a message, without opening it for a blocking read.
  return std::filesystem::exists(*mapped, error);
}

// Document is never left null between calls, which lets the other methods use it without a check;
// with nothing loaded it is simply empty.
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
// Lets "C:\scl\" and "C:\scl" compare as the same folder. A folder of separators alone becomes
// empty.
std::string_view Without_Trailing_Separators(std::string_view folder) {
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
  return folder;
}
}  // namespace

// Gives the bare name only when the file lies directly in the SCL folder, and the full path
// otherwise, so that a file from elsewhere stays distinguishable. The folders are compared as
// text: letter case and the kind of inner separators matter.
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

// The later hit wins: the name as given is the fallback, a file in the SCL folder replaces it, and
// one in the current folder replaces both. The answer is empty when nothing exists.
std::string XmlFile::Locate(std::string_view name) {
  std::string found(name);
  const std::string start = std::string(Without_Trailing_Separators(SclFolder()));
  if (!start.empty() && Scl_File_Exists(start + "/" + std::string(name))) found = start + "/" + std::string(name);
  std::error_code error;
  // The current folder is tried only when it could be read and is not the SCL folder just checked.
  const std::string current = std::filesystem::current_path(error).string();
  if (!error && current != start && Scl_File_Exists(current + "/" + std::string(name))) {
    found = current + "/" + std::string(name);
  }
  if (!Scl_File_Exists(found)) found.clear();
  return found;
}

// The comparison is with the located path, so passing that path again does nothing; Reload reads
// the same file anew. A name that cannot be located leaves FullName empty and opens an empty
// document.
void XmlFile::SetFileName(std::string_view name) {
  if (name == FullName) return;
  FullName = Locate(name);
  Open(FullName);
}

void XmlFile::Open(std::string_view name) {
  DocumentFileName = name;
  Reload();
}

// The stamp is valid only when both size and time could be read.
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

// Every way out leaves a usable document: a missing file gives an empty one without LoadError, a
// refused load gives an empty one with LoadError set and logged.
void XmlFile::Reload() {
  Close();
  Document = std::make_unique<pugi::xml_document>();
  LoadError.clear();
  stamp_ = {};
  if (!Scl_File_Exists(DocumentFileName)) return;
  // Taken before the load, so that a write which happens during reading shows up later as a
  // change.
  stamp_ = Stamp_Of(DocumentFileName);
  platform::Xml_Load_Limits limits;
  limits.max_bytes = SclMaxFileBytes;
  platform::Xml_Load_Result loaded =
      platform::Load_Xml_File(platform::Map_Windows_Path(DocumentFileName), pugi::parse_default, limits);
  if (!loaded) {
    LoadError = loaded.error;
    SetupLog().AddError(LogCategory, LoadError);
    return;
  }
  Document = std::move(loaded.document);
  // Must run before any lookup, since the lists are built later from the names as they stand in
  // this tree.
  Normalize_Scl_Names(*Document);
}

bool XmlFile::HasChangedOnDisk() const {
  const FileStamp now = Stamp_Of(DocumentFileName);
  return now.valid != stamp_.valid || now.size != stamp_.size || now.time != stamp_.time;
}

// Each built flag falls together with the lists it guards; otherwise the next request would answer
// with an empty list instead of building it.
void XmlFile::Close() {
  Signals.clear();
  ied_ranges_.clear();
  IEDNames.clear();
  signals_built_ = false;
  BRCBCache.clear();
  DataSetCache.clear();
  caches_built_ = false;
  if (Document) Document->reset();
}

// IEDNames is filled by the signal build, which this call does not start. An index outside the
// list gives an empty name.
std::string XmlFile::IEDName(int index) const {
  if (index < 0 || index >= IEDCount()) return {};
  return IEDNames[static_cast<size_t>(index)];
}

// Unlike the signal build, this also finds an IED whose first AccessPoint is missing or empty. The
// node it passes on belongs to Document and ends with the next Close or Reload.
XmlIED XmlFile::FindIED(std::string_view name) const {
  const pugi::xml_node root = Document->document_element();
  for (pugi::xml_node ied : root.children()) {
    if (Is_Scl_Element(ied, "IED") && Attr(ied, "name") == name) return XmlIED(ied);
  }
  return XmlIED();
}

// The reference is to the member itself, so Refresh, Reload and Close change what the caller sees
// through it.
const std::vector<XmlSignal>& XmlFile::GetSignals() {
  if (!signals_built_) Build_Signals();
  return Signals;
}

// Builds again from the document in memory and does not read the disk. The reference caches stay
// as they are.
void XmlFile::Refresh() {
  Signals.clear();
  ied_ranges_.clear();
  signals_built_ = false;
  Build_Signals();
}

std::vector<size_t> XmlFile::GetSignalPositions(std::string_view ied_name) {
  // Called for its effect: the ranges exist only after the build.
  GetSignals();
  std::vector<size_t> positions;
  for (const IedRange& range : ied_ranges_) {
    // An empty name selects all IEDs. Ranges are half open, so an IED without signals adds
    // nothing, and IEDs that share a name all contribute.
    if (!ied_name.empty() && range.ied != ied_name) continue;
    for (size_t at = range.begin; at < range.end; ++at) positions.push_back(at);
  }
  return positions;
}

void XmlFile::Build_Signals() {
  // Set before the work, so that an empty document also counts as built and is not tried again on
  // each request.
  signals_built_ = true;
  IEDNames.clear();
  const pugi::xml_node root = Document->document_element();
  if (!root) return;
  const TemplateIndex templates(Scl_Child(root, "DataTypeTemplates"));

  for (pugi::xml_node ied : root.children()) {
    if (!Is_Scl_Element(ied, "IED") || !Counts_As_Ied(ied)) continue;
    const std::string ied_name = Single_Line_Text(Attr(ied, "name"));
    IEDNames.push_back(ied_name);
    const ServerIndex server(Server_Of(ied));

    std::vector<XmlSignal> listed;                    // D
    std::unordered_set<std::string> exact;            // one entry per reference per IED
    auto add = [&](std::string reference, XmlSignalType signal) {
      // The first entry of a reference stays and later ones are dropped. Letter case counts here,
      // and the set is new for each IED.
      if (!exact.insert(reference).second) return;
      listed.push_back({std::move(reference), std::move(signal)});
    };

    // Data-set members.
    for (const ServerIndex::LDevice& ldevice : server.ldevices) {
      for (pugi::xml_node logical_node : ldevice.logical_nodes) {
        for (pugi::xml_node data_set : logical_node.children()) {
          if (!Is_Scl_Element(data_set, "DataSet")) continue;
          for (pugi::xml_node member : data_set.children()) {
            // The tag is compared without regard to letter case, unlike the other element names
            // here.
            if (Lower_Ascii(Scl_Local_Name(member)) != "fcda") continue;
            const XmlFCDA fcda(member);
            const std::string fc = fcda.Get(6);
            XmlSignalType signal(fc);
            if (signal.Kind == ObjTypeDO) continue;  // controls come from the control path
            signal.IedName = ied_name;
            if (signal.Kind == ObjTypeAI) signal.Objekt->SetSubType(1);
            std::string reference = Fcda_Reference(fcda, ied_name);
            std::vector<std::string> extra_parts;

            // Without a matching logical node the member is still listed, with the kind its
            // constraint gave and no comment.
            const pugi::xml_node ln = server.Ln_Of_Fcda(member);
            if (ln) {
              if (pugi::xml_node doi = server.Doi(ln, Attr(member, "doName"))) {
                signal.Objekt->SetComment(Comment_Of(doi));
              }
              const TemplateIndex::LNodeType* lnode_type = templates.Of_Ln(ln);
              const pugi::xml_node data_object =
                  lnode_type ? Find(lnode_type->do_by_name, Attr(member, "doName")) : pugi::xml_node{};
              const TemplateIndex::DOType* do_type = data_object ? templates.Of_Do(data_object) : nullptr;
              if (do_type && signal.Kind == ObjTypeAI && !do_type->sdos.empty()) {
                // The further parts are made first, while reference is still the bare one. With
                // parts phsA, phsB and phsC, reference R yields R$phsB and R$phsC here and then
                // becomes R$phsA itself.
                for (size_t k = 1; k < do_type->sdos.size(); ++k) {
                  extra_parts.push_back(reference + "$" + Single_Line_Text(Attr(do_type->sdos[k], "name")));
                }
                reference += "$" + Single_Line_Text(Attr(do_type->sdos[0], "name"));
              } else if (do_type && signal.Kind == ObjTypeDI) {
                // stVal decides when it is present, and actVal only stands in for it. An INT32
                // value turns the signal into ObjTypeCN.
                pugi::xml_node value = Find(do_type->da_by_name, "stVal");
                if (!value) value = Find(do_type->da_by_name, "actVal");
                if (value && Attr(value, "bType") == "INT32") signal.Kind = ObjTypeCN;
                // The kind is tested again because the line above may have changed it. A type
                // other than these two leaves the subtype untouched.
                if (signal.Kind == ObjTypeDI) {
                  const std::string_view b_type = Attr(Find(do_type->da_by_name, "stVal"), "bType");
                  if (b_type == "BOOLEAN") signal.Objekt->SetSubType(0);
                  if (b_type == "Dbpos") signal.Objekt->SetSubType(1);
                }
              }
            }
            add(std::move(reference), std::move(signal));
            // The further parts become entries of their own after the first, without the comment
            // that the first one carries.
            for (std::string& part : extra_parts) {
              XmlSignalType part_signal(fc);
              part_signal.Kind = ObjTypeAI;
              part_signal.IedName = ied_name;
              part_signal.Objekt->SetSubType(1);
              add(std::move(part), std::move(part_signal));
            }
          }
        }
      }
    }

    // Controls: every DO with an Oper whose ctlVal is absent or BOOLEAN.
    std::unordered_set<std::string> listed_lowered;
    // Lowered copies serve the merge below, while the entries keep their own spelling.
    for (const XmlSignal& entry : listed) listed_lowered.insert(Lower_Ascii(entry.Reference));
    for (const ServerIndex::LDevice& ldevice : server.ldevices) {
      const std::string ldevice_part = ied_name + Single_Line_Text(Attr(ldevice.node, "inst")) + "/";
      for (pugi::xml_node logical_node : ldevice.logical_nodes) {
        const TemplateIndex::LNodeType* lnode_type = templates.Of_Ln(logical_node);
        if (!lnode_type) continue;
        for (pugi::xml_node data_object : lnode_type->dos) {
          const TemplateIndex::DOType* do_type = templates.Of_Do(data_object);
          if (!do_type) continue;
          const pugi::xml_node oper = Find(do_type->da_by_name, "Oper");
          if (!oper) continue;
          // Either attribute marks the control as one that is selected before it is operated;
          // which of the two was found makes no difference later.
          pugi::xml_node select = Find(do_type->da_by_name, "SBOw");
          if (!select) select = Find(do_type->da_by_name, "SBO");
          // A missing DAType or a missing ctlVal lets the control through; only a ctlVal of
          // another type than BOOLEAN drops it.
          const pugi::xml_node control_value = templates.Bda(oper, "ctlVal");
          if (control_value && Attr(control_value, "bType") != "BOOLEAN") continue;

          XmlSignalType signal(Attr(oper, "fc"));
          signal.IedName = ied_name;
          // Bit 0 stands for the class "DPC" and bit 1 for a select attribute. A "DPC" object with
          // SBOw gives 1 | 2 = 3, and an object of another class without select gives 0.
          uint8_t lower = Attr(do_type->node, "cdc") == "DPC" ? 1 : 0;
          if (select) lower |= 2;
          signal.Objekt->SubTypeDown = lower;
          const std::string_view do_name = Attr(data_object, "name");
          if (pugi::xml_node doi = server.Doi(logical_node, do_name)) signal.Objekt->SetComment(Comment_Of(doi));
          // For IED "IED1", device "LD0", prefix "Q0", class "CSWI", inst "1", constraint "CO" and
          // object "Pos" this gives "IED1LD0/Q0CSWI1$CO$Pos".
          std::string reference = ldevice_part + Single_Line_Text(Attr(logical_node, "prefix")) +
                                  Single_Line_Text(Attr(logical_node, "lnClass")) +
                                  Single_Line_Text(Attr(logical_node, "inst")) + "$" +
                                  Single_Line_Text(Attr(oper, "fc")) + "$" + Single_Line_Text(do_name);
          // The merge: a control a data set already lists (letter case
          // aside) is that entry.
          if (!listed_lowered.insert(Lower_Ascii(reference)).second) continue;
          add(std::move(reference), std::move(signal));
        }
      }
    }

    // Signals of one IED lie next to each other, which is what lets a begin and an end describe
    // them. The range is stored even when it is empty.
    const size_t begin = Signals.size();
    for (XmlSignal& entry : listed) Signals.push_back(std::move(entry));
    ied_ranges_.push_back({ied_name, begin, Signals.size()});
  }
}

// Without a document the list holds one line with the notice text, marked by its last field so
// that it can be told from a signal. A document without signals of this kind gives an empty list.
std::vector<XmlSignalLine> XmlFile::GetSignalList(uint8_t kind) {
  if (!HasDocument()) return {XmlSignalLine{std::string(NoXmlLoadedText), ObjTypeDI, {}, true}};
  std::vector<XmlSignalLine> lines;
  for (const XmlSignal& entry : GetSignals()) {
    if (entry.Signal.Kind == kind) lines.push_back({entry.Reference, entry.Signal.Kind, entry.Signal.IedName, false});
  }
  return lines;
}

// Walks the document on its own and needs no signal build. It applies the same test for IEDs, puts
// LN0 first as well, and keeps every entry, repeated ones included.
void XmlFile::Build_Reference_Caches() {
  caches_built_ = true;
  const pugi::xml_node root = Document->document_element();
  if (!root) return;
  for (pugi::xml_node ied : root.children()) {
    if (!Is_Scl_Element(ied, "IED") || !Counts_As_Ied(ied)) continue;
    const std::string ied_name = Single_Line_Text(Attr(ied, "name"));
    for (pugi::xml_node ldevice : Server_Of(ied).children()) {
      if (!Is_Scl_Element(ldevice, "LDevice")) continue;
      std::vector<pugi::xml_node> logical_nodes;
      if (pugi::xml_node ln0 = Scl_Child(ldevice, "LN0")) logical_nodes.push_back(ln0);
      for (pugi::xml_node ln : ldevice.children()) {
        if (Is_Scl_Element(ln, "LN")) logical_nodes.push_back(ln);
      }
      for (pugi::xml_node ln : logical_nodes) {
        // No LN prefix and always "$BR$": the gateway and stored files
        // know these texts as they are.
        const std::string ln_part = ied_name + Single_Line_Text(Attr(ldevice, "inst")) + "/" +
                                    Single_Line_Text(Attr(ln, "lnClass")) + Single_Line_Text(Attr(ln, "inst"));
        for (pugi::xml_node child : ln.children()) {
          const std::string_view name = Scl_Local_Name(child);
          if (name == "ReportControl") {
            // A control "rcb1" in the LN0 of class "LLN0" in device "LD0" of "IED1" becomes
            // "IED1LD0/LLN0$BR$rcb1".
            BRCBCache.push_back({ied_name, ln_part + "$BR$" + Single_Line_Text(Attr(child, "name"))});
          }
        }
        for (pugi::xml_node child : ln.children()) {
          if (Scl_Local_Name(child) == "DataSet") {
            DataSetCache.push_back({ied_name, ln_part + "$" + Single_Line_Text(Attr(child, "name"))});
          }
        }
      }
    }
  }
}

namespace {
// An empty name selects the entries of all IEDs, in document order.
std::vector<std::string> Of_Ied(const std::vector<XmlIedReference>& cache, std::string_view ied_name) {
  std::vector<std::string> result;
  for (const XmlIedReference& entry : cache) {
    if (ied_name.empty() || entry.IedName == ied_name) result.push_back(entry.Reference);
  }
  return result;
}
}  // namespace

std::vector<std::string> XmlFile::GetBRCBList(std::string_view ied_name) {
  if (!caches_built_) Build_Reference_Caches();
  return Of_Ied(BRCBCache, ied_name);
}

std::vector<std::string> XmlFile::GetDataSetList(std::string_view ied_name) {
  if (!caches_built_) Build_Reference_Caches();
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
    // Without a name, only the first ConnectedAP of the first SubNetwork is looked at.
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
      // When the matching access point has no Address, the search goes on in the next SubNetwork.
      if (address) break;
    }
  }
  if (!address) return result;
  for (pugi::xml_node part : address.children()) {
    // The first test passes over nodes without an element name, such as text between the elements.
    if (Scl_Local_Name(part).empty() || Attr(part, "type") != "IP") continue;
    // Trimmed because the text of an indented element can carry blanks and line breaks, which the
    // strict parser would be given as well.
    const std::string text(platform::Trim(part.text().get()));
    if (!platform::Parse_Ipv4_Strict(text)) {
      SetupLog().AddWarning(LogCategory, "IED \"" + std::string(ied_name) + "\": \"" + Single_Line_Text(text) +
                                             "\" is no IPv4 address; kept " + result.GetIpText());
      // A malformed entry keeps what was found so far and the loop goes on, so the last valid IP
      // entry decides.
      continue;
    }
    result.SetIpText(text);
  }
  result.SetTcpPort(SclDefaultTcpPort);
  return result;
}

}  // namespace setup
