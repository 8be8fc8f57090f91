#pragma once
// The IEC 61850 sources of one configuration. A device (or a "61850 v"
// port made from an SCL file) names the SCL file and the IED its objects
// come from through an XmlFileFilter; the manager keeps the filters of the
// configuration's loaded SCL files and one default filter for devices that
// name none.
//
// What the manager holds today is the default filter only: the SCL reader
// registers its files and their IED filters here when it loads them.

#include <string>

namespace setup {

struct XmlFileFilter {
  std::string FileText;  // the SCL file as written in the CSV device column "XML"
  std::string IedName;
};

class T61850Manager {
 public:
  T61850Manager() = default;
  T61850Manager(const T61850Manager&) = delete;
  T61850Manager& operator=(const T61850Manager&) = delete;

  // Asked with no file and no IED: the default filter, the source of every
  // device without one of its own. Never null; lives as long as the
  // manager.
  XmlFileFilter* GetFilter() { return &default_filter_; }

 private:
  XmlFileFilter default_filter_;
};

}  // namespace setup
