#include "platform/ini_file.h"

#include "platform/file_io.h"
#include "platform/plain_text.h"

namespace platform {

namespace {

std::string_view Strip_Blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool Same_Name(std::string_view a, std::string_view b) { return Lower_Case(a) == Lower_Case(b); }

// The name of a section header line, or false when the line is none.
bool Section_Name(std::string_view line, std::string_view& name) {
  line = Strip_Blanks(line);
  if (line.size() < 2 || line.front() != '[') return false;
  const size_t close = line.find(']');
  if (close == std::string::npos) return false;
  name = Strip_Blanks(line.substr(1, close - 1));
  return true;
}

bool Is_Comment(std::string_view line) {
  line = Strip_Blanks(line);
  return !line.empty() && line.front() == ';';
}

// Splits a key line at its first "=".
bool Key_Line(std::string_view line, std::string_view& key, std::string_view& value) {
  if (Is_Comment(line)) return false;
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = Strip_Blanks(line.substr(0, eq));
  if (key.empty()) return false;
  value = Strip_Blanks(line.substr(eq + 1));
  return true;
}

}  // namespace

Ini_Document::Ini_Document(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t lf = text.find('\n', pos);
    Line line;
    if (lf == std::string::npos) {
      line.text = std::string(text.substr(pos));
      pos = text.size();
    } else {
      size_t end = lf;
      line.end = "\n";
      if (end > pos && text[end - 1] == '\r') {
        --end;
        line.end = "\r\n";
      }
      line.text = std::string(text.substr(pos, end - pos));
      pos = lf + 1;
    }
    lines_.push_back(std::move(line));
  }
}

size_t Ini_Document::Find_Section(std::string_view section) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    std::string_view name;
    if (Section_Name(lines_[i].text, name) && Same_Name(name, section)) return i;
  }
  return std::string::npos;
}

size_t Ini_Document::Find_Key(size_t header, std::string_view key) const {
  for (size_t i = header + 1; i < lines_.size(); ++i) {
    std::string_view name;
    if (Section_Name(lines_[i].text, name)) break;
    std::string_view k, v;
    if (Key_Line(lines_[i].text, k, v) && Same_Name(k, key)) return i;
  }
  return std::string::npos;
}

std::string Ini_Document::Read(std::string_view section, std::string_view key, std::string_view def) const {
  const size_t header = Find_Section(section);
  if (header == std::string::npos) return std::string(def);
  const size_t at = Find_Key(header, key);
  if (at == std::string::npos) return std::string(def);
  std::string_view k, v;
  Key_Line(lines_[at].text, k, v);
  return std::string(v);
}

bool Ini_Document::Has_Key(std::string_view section, std::string_view key) const {
  const size_t header = Find_Section(section);
  return header != std::string::npos && Find_Key(header, key) != std::string::npos;
}

std::string Ini_Document::New_Line_End() const {
  // A file written here keeps the line ends it came with; a new one gets
  // the Windows ends the configurator's files have always had.
  for (const Line& line : lines_)
    if (!line.end.empty()) return line.end;
  return "\r\n";
}

void Ini_Document::Write(std::string_view section, std::string_view key, std::string_view raw_value) {
  // A line break inside a value would end the key there and make the rest
  // a line of its own (a key of someone else's choosing).
  std::string value(raw_value);
  for (char& c : value)
    if (c == '\r' || c == '\n') c = ' ';
  const std::string end = New_Line_End();
  size_t header = Find_Section(section);
  if (header == std::string::npos) {
    if (!lines_.empty()) {
      if (lines_.back().end.empty()) lines_.back().end = end;
      if (!Strip_Blanks(lines_.back().text).empty()) lines_.push_back({"", end});
    }
    lines_.push_back({"[" + std::string(section) + "]", end});
    lines_.push_back({std::string(key) + "=" + std::string(value), end});
    return;
  }
  const size_t at = Find_Key(header, key);
  if (at != std::string::npos) {
    // The key keeps its own spelling and its line end.
    std::string_view k, v;
    Key_Line(lines_[at].text, k, v);
    lines_[at].text = std::string(k) + "=" + std::string(value);
    return;
  }
  // After the last non-blank line of the section, before the blank lines
  // that separate it from the next one.
  size_t last = header;
  for (size_t i = header + 1; i < lines_.size(); ++i) {
    std::string_view name;
    if (Section_Name(lines_[i].text, name)) break;
    if (!Strip_Blanks(lines_[i].text).empty()) last = i;
  }
  if (lines_[last].end.empty()) lines_[last].end = end;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last + 1),
                Line{std::string(key) + "=" + std::string(value), end});
}

std::string Ini_Document::Text() const {
  std::string text;
  for (const Line& line : lines_) {
    text += line.text;
    text += line.end;
  }
  return text;
}

Ini_Document Ini_File::Load() const {
  const std::optional<std::string> text = Read_File(path_);
  return text ? Ini_Document(*text) : Ini_Document();
}

std::string Ini_File::Read_String(std::string_view section, std::string_view key, std::string_view def) const {
  return Load().Read(section, key, def);
}

bool Ini_File::Write_Strings(std::string_view section, const std::vector<std::pair<std::string, std::string>>& values,
                             std::string* error) {
  std::error_code ec;
  const std::optional<std::string> text = Read_File(path_);
  if (!text && std::filesystem::exists(path_, ec)) {
    // Writing now would replace every other key of the file with nothing.
    if (error != nullptr) *error = "Cannot read \"" + path_.string() + "\"; it is left as it is";
    return false;
  }
  Ini_Document document = text ? Ini_Document(*text) : Ini_Document();
  for (const auto& [key, value] : values) document.Write(section, key, value);
  return Write_File_Atomically(path_, document.Text(), error);
}

}  // namespace platform
