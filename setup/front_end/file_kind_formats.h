#pragma once
// Which format reads and writes each setup file kind. The window's file
// commands decide the kind; this table decides the code that runs for it,
// so a format plugs in with one entry and a test can put a failing one in
// its place.
//
// Kinds (configuration_files.h): 1 setup CSV, 2 binary image, 3 tar.xz
// archive, 5 the concentrator's object CSV (write only), 6 device XML. A
// kind without an entry reads and writes nothing and answers false, with
// the status message a failed format gives.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "setup/model/setup_data.h"

namespace setup {

class TFileFormat;

struct TKindFormat {
  using TFileCall = std::function<bool(TGWSetupData& setup, const std::string& name)>;
  // The configuration's format object whose progress tells whether the
  // load or save completed; null for kinds that are no TFileFormat.
  std::function<TFileFormat*(TGWSetupData& setup)> Format;
  // Null: the kind is not read (or not written).
  TFileCall Load;
  TFileCall Save;
  // While on, formula compile errors do not stop the writer (the binary
  // image's LenientFormulas); null for formats without it.
  std::function<void(TGWSetupData& setup, bool on)> Lenient;
  // Installs the window's handler of the format's error messages (the
  // binary image's OnAsk: text, caption); null for formats without one.
  using TErrorHandler = std::function<void(std::string_view text, std::string_view caption)>;
  std::function<void(TGWSetupData& setup, TErrorHandler handler)> SetOnError;
};

class TFileKindFormats {
 public:
  void Set(int kind, TKindFormat format) { kinds_[kind] = std::move(format); }
  void Remove(int kind) { kinds_.erase(kind); }
  // Null for a kind without an entry.
  const TKindFormat* Find(int kind) const {
    const auto it = kinds_.find(kind);
    return it == kinds_.end() ? nullptr : &it->second;
  }

 private:
  std::map<int, TKindFormat> kinds_;
};

// An entry for a format the configuration owns as `member` (a model base
// class) and that the program installed as `Format`: the calls reach the
// installed class; a configuration without it reads and writes nothing.
template <class Format, class Base>
TKindFormat FormatKind(std::unique_ptr<Base> TGWSetupData::*member,
                       std::function<bool(Format& format, const std::string& name)> load,
                       std::function<bool(Format& format, const std::string& name)> save) {
  const auto format_of = [member](TGWSetupData& setup) { return dynamic_cast<Format*>((setup.*member).get()); };
  TKindFormat kind;
  kind.Format = [member](TGWSetupData& setup) -> TFileFormat* { return (setup.*member).get(); };
  kind.Load = [format_of, load](TGWSetupData& setup, const std::string& name) {
    Format* f = format_of(setup);
    return f != nullptr && load(*f, name);
  };
  kind.Save = [format_of, save](TGWSetupData& setup, const std::string& name) {
    Format* f = format_of(setup);
    return f != nullptr && save(*f, name);
  };
  return kind;
}

// The formats this program has: the setup CSV (1), the binary image (2),
// the archive (3), the object CSV export (5) and the device XML (6).
TFileKindFormats InstalledFileKindFormats();

// The device XML of the configuration, read as UTF-8 (a byte-order mark
// skipped); true only when the text parsed and the configuration was built
// from it. A text that does not parse leaves the configuration as it was.
bool LoadXmlFile(TGWSetupData& setup, const std::string& name, std::string* error = nullptr);
// The configuration's device XML, indented, written whole; true only when
// the document was built and the file written.
bool SaveXmlFile(TGWSetupData& setup, const std::string& name, std::string* error = nullptr);

}  // namespace setup
