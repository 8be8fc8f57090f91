#pragma once
// Settings objects whose settings are one section of an INI file. A class
// lists its settings once, as a table of (key, storage field) in ascending
// order of key; the base moves every listed setting between the object and
// its section, converting by the field's type. The key names, their order,
// the absent-key sentinel and the conversions are what the files depend on:
//   - a key that is absent, or whose value is the sentinel text, keeps the
//     setting's default; a key with an empty value is present;
//   - integers are the configurator's integer texts (0 when a text does not
//     convert), booleans "True"/"False" (read: a number, 0 false, else true,
//     or those words in any letter case; anything else false), characters
//     the first character after blanks (a blank value leaves the default),
//     texts verbatim;
//   - a save writes every listed key in table order, so a new section gets
//     them in ascending order, and keeps every other line of the file.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/ini_file.h"

namespace setup {

// The value a read answers for an absent key; a key holding this very text
// counts as absent as well.
inline constexpr std::string_view IniPropNotFound = "_PROP_NOT_FOUND_";

class TIniConfiguration {
 public:
  explicit TIniConfiguration(std::string section) : Section(std::move(section)) {}
  virtual ~TIniConfiguration() = default;

  std::string Section;
};

// One listed setting: its key and where its value lives.
struct TIniProperty {
  std::string_view Key;
  std::variant<int32_t*, bool*, char*, std::string*> Field;
};

class TKovrimIni : public TIniConfiguration {
 public:
  using TIniConfiguration::TIniConfiguration;

  // Reads every listed key of the section; absent keys keep their values.
  void LoadFromIni(const platform::Ini_File& ini);
  // Writes every listed key into the section in one replacement of the
  // file. False, with `error`, when the file could not be written.
  bool SaveToIni(platform::Ini_File& ini, std::string* error = nullptr);
  // SaveToIni into IniFile when one is set; a failure goes to the setup
  // log. True when nothing failed.
  bool Save();

  // The settings of the class, ascending by key, bound to this object.
  virtual std::vector<TIniProperty> Properties() = 0;

  // The converters, one per field type.
  static void LoadInteger(int32_t& value, std::string_view text);
  static void LoadBoolean(bool& value, std::string_view text);
  static void LoadChar(char& value, std::string_view text);
  static void LoadString(std::string& value, std::string_view text);
  static std::string SaveInteger(int32_t value);
  static std::string SaveBoolean(bool value);
  static std::string SaveChar(char value);
  static std::string SaveString(const std::string& value);

  // The file Save writes to; not owned.
  platform::Ini_File* IniFile = nullptr;
};

}  // namespace setup
