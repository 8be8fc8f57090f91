#pragma once
// One SCL file (ICD, SCD or any SCL XML): the parsed document, its IEDs,
// the signals each IED publishes through its data sets and the controls it
// accepts, its report control blocks and data sets as reference texts, and
// an IED's IP address from the Communication section.
//
// The file is outside input: it is read through the checked XML load (a
// regular file of at most 512 MiB, no DOCTYPE; nested to any depth, for
// no walk of the reader or the import recurses),
// as UTF-8 after the conversion of a file in UTF-16 or a declared
// ISO-8859 or windows-125x encoding. A file that is refused keeps an empty
// document and its message in LoadError; every list is then empty.
//
// A file is read from its text (scl_outline.h says which it takes), and
// parsed into a document only when an IED's element is asked for; any
// other is parsed at once. Either way its signals, report control and
// data set references, addresses and IED descriptions are read as the
// file is, from an outline of the parts they come from.
//
// Signals, and the report control and data set references with them, are
// built once per file from an index of it (types by id, LDevices by
// inst, LNs by class, prefix and inst, DOIs, DOs, DAs, BDAs, each keeping
// the first of equal keys, as a walk of the children would), so that a
// large SCD costs one pass, not FCDAs times types.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "setup/model/objekt.h"
#include "setup/model/scl/scl_nodes.h"
#include "setup/model/scl/scl_outline.h"
#include "setup/model/tcp_ip_conf.h"

namespace setup {

inline constexpr uint16_t SclDefaultTcpPort = 7001;
inline constexpr uint64_t SclMaxFileBytes = uint64_t{512} << 20;
inline constexpr std::string_view NoXmlLoadedText = "No XML loaded!!";

// What a signal gives the object it becomes beside its kind: the comment
// and the sub-types, every other field of the object keeping its default.
// Read with the object's own accessors. Held in the signal itself, its
// texts in the file's: a large SCD has hundreds of thousands of signals,
// and an allocation of its own for each (a whole object, or a string) cost
// more than reading the file.
struct XmlSignalObject {
  std::string_view GetComment() const { return Comment; }
  uint8_t GetSubType() const { return SubTypeUp & 0x07; }
  void SetSubType(uint8_t sub_type) { SubTypeUp = static_cast<uint8_t>((SubTypeUp & ~0x07) | (sub_type & 0x07)); }

  std::string_view Comment;
  uint8_t SubTypeUp = 0;    // as the object's
  uint8_t SubTypeDown = 0;  // as the object's
};

// One signal of a file: what the object it becomes copies, the object
// type and the IED it belongs to.
struct XmlSignalType {
  // Kind from the functional constraint: "ST" 0, "MX" 1, "CO" 100, any
  // other 0.
  explicit XmlSignalType(std::string_view fc);
  explicit XmlSignalType(uint8_t kind) : Kind(kind) {}

  XmlSignalObject Objekt;
  uint8_t Kind = ObjTypeDI;  // ObjTypeDI, ObjTypeAI, ObjTypeCN or ObjTypeDO
  std::string_view IedName;
};

// Its texts are the file's: they live until the file drops its signals
// (Close, Open, Reload, Refresh), as the signal itself does.
struct XmlSignal {
  std::string_view Reference;
  XmlSignalType Signal;
};

// A line of a signal list handed to a grid: values only, so nothing it
// holds can be freed by a later call on the file.
struct XmlSignalLine {
  std::string Reference;
  uint8_t Kind = ObjTypeDI;
  std::string IedName;
  bool NoDocument = false;  // the single "No XML loaded!!" line
};

// A report control block or data set reference with the IED it belongs to.
struct XmlIedReference {
  std::string IedName;
  std::string Reference;
};

// The view of a loaded file that the file itself and its per-IED filters
// share.
class XmlFileBase {
 public:
  virtual ~XmlFileBase() = default;
  // The bare file name ("" without a file).
  virtual std::string GetFilePart() const = 0;
  // The bare name when the file lies in the start folder, else the full
  // name.
  virtual std::string GetShortName() const = 0;
  virtual std::string GetFullName() const = 0;
  virtual void SetFileName(std::string_view name) = 0;
  // The folder of the full name, or the start folder when it has none.
  virtual std::string GetFolder() const = 0;
};

// The bare name of a path written either way: the text after the last "\"
// or "/".
std::string_view Bare_File_Name(std::string_view path);
// The text before the last "\" or "/"; "" when there is none.
std::string_view Folder_Of(std::string_view path);
// `name` inside `folder`: joined with a separator unless the folder ends
// with one already ("\\" for a folder written the Windows way, else "/").
std::string Path_In_Folder(std::string_view folder, std::string_view name);
// Whether a path, written the Windows way or this machine's, names an
// existing file here (of any kind: the load says what it refuses).
bool Scl_File_Exists(std::string_view path);

class XmlFile : public XmlFileBase {
 public:
  XmlFile();
  ~XmlFile() override;
  XmlFile(const XmlFile&) = delete;
  XmlFile& operator=(const XmlFile&) = delete;

  std::string GetFilePart() const override;
  std::string GetShortName() const override;
  std::string GetFullName() const override { return FullName; }
  // Looks for the name in the start folder, then in the current folder,
  // then as given; FullName becomes the first that exists ("" for none),
  // and the document is opened from it.
  void SetFileName(std::string_view name) override;
  std::string GetFolder() const override;
  // The path SetFileName takes for a name; "" when none exists.
  static std::string Locate(std::string_view name);

  // Replaces the document with the file's (an empty one when it does not
  // exist or is refused) and drops every list built from the old one.
  void Open(std::string_view name);
  // Reads DocumentFileName again.
  void Reload();
  void Close();
  // Whether a file was read (and not refused).
  bool HasDocument() const { return loaded_; }
  // The checked load's message for a refused file; "" otherwise.
  const std::string& GetLoadError() const { return LoadError; }
  // Whether the file on disk differs (size or modification time) from the
  // one the document was read from.
  bool HasChangedOnDisk() const;

  int IEDCount() const { return static_cast<int>(IEDNames.size()); }
  std::string IEDName(int index) const;
  const std::vector<std::string>& GetIEDNames() const { return IEDNames; }
  // The first IED of that name; an empty wrapper when none. Parses the
  // file when it was read from its text alone.
  XmlIED FindIED(std::string_view name);
  // The desc of the first IED of that name, as XmlIED reads it; "" when
  // none. Read with the file: no parse.
  std::string IEDDescription(std::string_view name) const;
  // How many IEDs of the file bear that name: a file may hold one name
  // more than once (an SCD merged by hand), though a device can name only
  // one IED of it.
  int IEDNameCount(std::string_view name);

  // Read with the file: they stay as they are until it is closed, opened
  // or read again.
  const std::vector<XmlSignal>& GetSignals();
  // The positions in the signals of one IED's entries, in order.
  std::vector<size_t> GetSignalPositions(std::string_view ied_name);
  std::vector<XmlSignalLine> GetSignalList(uint8_t kind);
  // The IED's references ("" for every IED), in document order.
  std::vector<std::string> GetBRCBList(std::string_view ied_name = {});
  std::vector<std::string> GetDataSetList(std::string_view ied_name = {});
  TTcpIpConf GetIEDAddress(std::string_view ied_name) const;

  // Empty for a file read from its text until FindIED asks for it.
  std::unique_ptr<pugi::xml_document> Document;
  std::string DocumentFileName;
  std::string FullName;
  // The name a reference gave for a file that could not be read; kept so
  // that the reference is written back unchanged.
  std::string ReferencedName;

 private:
  // What a change on disk is told by: a regular file's size and time.
  struct FileStamp {
    bool exists = false;  // any kind of file
    bool valid = false;   // a regular file, size and time read
    uintmax_t size = 0;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    bool operator==(const FileStamp& other) const {
      return valid == other.valid && size == other.size && seconds == other.seconds && nanoseconds == other.nanoseconds;
    }
  };
  // One look at the file (a small file's read is mostly the system's
  // calls); with `mapped`, the path it looked at.
  static FileStamp Stamp_Of(std::string_view name, std::string* mapped = nullptr);
  void Read_Outline(const SclOutline& outline);
  void Build_Signals(const SclOutline& outline);
  void Read_Addresses(const SclOutline& outline);
  // The document of a file read from its text, parsed now; whether there
  // is one.
  bool Parse_Document();
  void Drop_Signals();

  bool loaded_ = false;
  bool parse_pending_ = false;
  bool plain_names_ = false;  // Scl_Names_Are_Plain of the text, read before any parse
  std::vector<XmlSignal> Signals;
  // The texts the signals point into: blocks that never move as the list
  // grows.
  std::vector<std::unique_ptr<char[]>> signal_texts_;
  struct IedRange {
    std::string ied;
    size_t begin = 0;
    size_t end = 0;
  };
  std::vector<IedRange> ied_ranges_;
  std::vector<std::string> IEDNames;
  std::vector<XmlIedReference> BRCBCache;
  std::vector<XmlIedReference> DataSetCache;
  // The Communication section's ConnectedAPs, SubNetwork by SubNetwork,
  // each with its Address (a place in addresses_): the texts of the
  // address's IP parts.
  struct ConnectedAccessPoint {
    std::string ied_name;
    size_t address = SIZE_MAX;
  };
  std::vector<std::vector<ConnectedAccessPoint>> subnetworks_;
  std::vector<std::vector<std::string>> addresses_;
  // Every IED element of the root, counted or not: its name and desc.
  std::vector<std::pair<std::string, std::string>> ied_descriptions_;
  std::string LoadError;
  FileStamp stamp_;
  // The file's text, parsed in place (at once, or when the document is
  // first asked for): the document's names and values live in it, so it
  // is kept, unchanged, as long as the document.
  std::string document_text_;
};

}  // namespace setup
