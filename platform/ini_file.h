#pragma once
// Settings files in the Windows profile-file form that the configurator has
// always kept (concSetup.ini), read and written the way Windows does, so a
// file edited there or here reads the same:
//   - "[Section]" lines open sections; "name=value" lines are keys;
//   - section and key names are compared without letter case, the first of
//     equal names wins;
//   - a value is taken verbatim, only blanks and tabs around it removed (no
//     quotes or escapes are interpreted, so a "\" stays a "\");
//   - ";" starts a comment only as the first character of a line (blanks
//     before it allowed): "ListSeparator= ;" is the value ";";
//   - CR LF and LF line ends are read;
//   - a line that is neither (before the first section, without "=") holds
//     no key and is skipped, and kept as it is on write.
// Writing changes only the lines of the keys written: every other line of
// the file keeps its bytes, new keys go after the last key of their
// section, a new section at the end of the file, and the file is replaced
// whole, never left half-written.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The text of one settings file in memory.
class Ini_Document {
 public:
  Ini_Document() = default;
  explicit Ini_Document(std::string_view text);

  // The value of the first key `key` of the first section `section`;
  // `def` when there is none.
  std::string Read(std::string_view section, std::string_view key, std::string_view def) const;
  bool Has_Key(std::string_view section, std::string_view key) const;

  // Sets the value of the key, adding the key (and the section) when absent.
  void Write(std::string_view section, std::string_view key, std::string_view value);

  std::string Text() const;

 private:
  struct Line {
    std::string text;  // without its line end
    std::string end;   // "\r\n", "\n" or "" for a last line without one
  };
  // Index of the line "[section]", or npos.
  size_t Find_Section(std::string_view section) const;
  // Index of the key's line within the section starting at `header`, or npos.
  size_t Find_Key(size_t header, std::string_view key) const;
  std::string New_Line_End() const;

  std::vector<Line> lines_;
};

// A settings file on disk. Every read reads the file as it is now; every
// write reads it, changes it and replaces it, so that keys another program
// wrote meanwhile are kept. A missing or unreadable file reads as empty.
class Ini_File {
 public:
  explicit Ini_File(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& Path() const { return path_; }

  Ini_Document Load() const;
  std::string Read_String(std::string_view section, std::string_view key, std::string_view def) const;

  // Writes the keys of one section in the given order, in one replacement
  // of the file. False, with `error` saying why, when the file could not be
  // written; the file is then as it was.
  bool Write_Strings(std::string_view section, const std::vector<std::pair<std::string, std::string>>& values,
                     std::string* error = nullptr);

 private:
  std::filesystem::path path_;
};

}  // namespace platform
