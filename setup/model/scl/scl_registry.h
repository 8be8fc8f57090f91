#pragma once
// The SCL files one configuration refers to, and the per-IED views its
// devices and ports are bound to.
//
// A device names its IEC 61850 source by an IED reference: the file, "->",
// the IED name ("->" alone for the default source; a text without "->" is
// an IED name alone). The registry loads each file once, finds files by
// full path or bare name (search folders of an unpacked device archive
// first), and hands out one XmlFileFilter per file and IED, owned by it
// for the configuration's lifetime.
//
// A reference whose file is missing or refused still gets a filter: it
// keeps the referenced name so the next save writes the binding back
// unchanged, says it is unresolved, and is read once the file appears
// (on the next lookup of that name, or ReloadChangedFiles).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "setup/model/scl/scl_file.h"

namespace setup {

struct XmlFileFilter : XmlFileBase {
  XmlFileFilter(XmlFile* file, std::string_view ied_name);

  std::string GetFilePart() const override;
  std::string GetShortName() const override;
  std::string GetFullName() const override;
  void SetFileName(std::string_view) override {}
  std::string GetFolder() const override;

  // The IED of that name in the file; an empty wrapper when it has none.
  XmlIED GetIED();
  std::string GetIEDDescription();
  // The file's signals of this IED (all when IedName is empty), in order.
  // The pointers live until the file is refreshed or reloaded.
  std::vector<const XmlSignal*> GetSignals();
  std::vector<XmlSignalLine> GetSignalList(uint8_t kind);
  std::vector<std::string> GetBRCBList();
  std::vector<std::string> GetDataSetList();
  TTcpIpConf GetAddress();
  // A file that names something but holds no document (missing, or
  // refused by the load): the device table shows it in red and the import
  // leaves it alone.
  bool IsUnresolved() const;
  // How many IEDs of the file bear this filter's IED name; more than one
  // makes the binding ambiguous (the signals of all of them would merge).
  int IedNameCount();
  // The IED reference as the setup files write it: the bare file name or
  // the short name, "->", the IED name.
  std::string Reference(bool bare_file_name) const;

  XmlFile* File = nullptr;  // not owned
  std::string IedName;

 private:
  friend class T61850Manager;
  void Forget_Ied() { ied_looked_up_ = false; }
  XmlIED ied_;
  bool ied_looked_up_ = false;
};

class T61850Manager {
 public:
  T61850Manager();
  ~T61850Manager();
  T61850Manager(const T61850Manager&) = delete;
  T61850Manager& operator=(const T61850Manager&) = delete;

  void ClearSearchFolders() { SearchFolders.clear(); }
  // Joined with a bare file name as a path: with or without its
  // separator at the end.
  void AddSearchFolder(std::string_view folder) { SearchFolders.emplace_back(folder); }

  // Position 0 is the placeholder file (no name, empty document).
  int FileCount() const { return static_cast<int>(Files.size()); }
  XmlFile* GetFile(int position) const;
  XmlFile* FindFile(std::string_view name) const;
  XmlFile* LoadFile(std::string_view name);
  XmlFile* FindOrLoadFile(std::string_view name);
  // Every file's bare name in list order; the placeholder's is "".
  std::vector<std::string> GetFileNames() const;

  // No file and no IED: the default filter, first in the filter list.
  XmlFileFilter* GetFilter(std::string_view file_name = {}, std::string_view ied_name = {});
  XmlFileFilter* GetFilterOfFile(XmlFile* file, std::string_view ied_name);
  XmlFileFilter* GetFilterByIndex(int position, std::string_view ied_name);
  XmlFileFilter* FindFilterByIED(std::string_view ied_name);
  XmlFileFilter* GetFilterByReference(std::string_view reference);
  // Every filter in creation order, or those of the file at that position.
  std::vector<XmlFileFilter*> GetIEDList(int position) const;

  // Reads again every file whose size or time changed on disk, and every
  // unresolved one that has appeared, into the same XmlFile (filters stay
  // valid). The number of files read.
  int ReloadChangedFiles();

 private:
  XmlFile* Resolve(XmlFile* file);
  std::string Search_Folders_Name(std::string_view name) const;

  std::vector<std::unique_ptr<XmlFile>> Files;
  std::vector<std::string> SearchFolders;
  std::vector<std::unique_ptr<XmlFileFilter>> Filters;
};

}  // namespace setup
