/*
 * Stateless helpers for paths and folders, carried resources, packed numbers and delimited text.
 * Path handling starts with a lexical normal form, so differently spelled names of one folder
 * compare equal before anything on disk is touched. The private-folder checks then walk that form
 * from the root downwards and report each refusal through one helper, which writes the setup log
 * and the caller's error text. Deleting, listing and measuring folders are separate recursive
 * walks that look at an entry itself before what a link points to. The text routines take their
 * input apart into pieces and build new strings from them.
 */
#include "setup/model/setup_utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/carried_resources.h"
#include "platform/md5_digest.h"
#include "platform/plain_text.h"
#include "platform/system_info.h"
#include "setup/model/int_text.h"
#include "setup/model/product_settings.h"
#include "setup/model/setup_log.h"

namespace setup {

namespace {

namespace fs = std::filesystem;

// The extension of the last path part, from its last "." on.
std::string_view PlainExt(std::string_view name) {
  const size_t delimiter = name.find_last_of("/\\");
  const size_t dot = name.rfind('.');
  // A dot before the last separator belongs to a folder name, so "conf.d/setup" gives nothing.
  // Both "/" and "\" count as separators. The result is a view into `name` and is valid only as
  // long as that text.
  if (dot == std::string::npos || (delimiter != std::string::npos && dot < delimiter)) return {};
  return name.substr(dot);
}

// Only a final ".xz" makes it look one extension further back: "a.tar.xz" leaves "a.tar", whose
// extension is ".tar", while "a.xz" stays ".xz".
std::string ExtWithTarXz(std::string_view name) {
  const std::string_view ext = PlainExt(name);
  if (ext == ".xz") {
    const std::string_view rest = name.substr(0, name.size() - ext.size());
    if (PlainExt(rest) == ".tar") return ".tar.xz";
  }
  return std::string(ext);
}

// Lexical form for comparing folder texts: absolute, "." and ".." and
// doubled separators gone, no trailing separator.
fs::path Normal(const std::string& folder) {
  std::error_code ec;
  // Nothing is resolved on disk here, so a symbolic link in the path keeps its own name and
  // EnsurePrivateDirectory can still see it.
  fs::path path = fs::absolute(fs::path(folder), ec).lexically_normal();
  // "/tmp/work/" has an empty last part after normalizing, and its parent path is "/tmp/work". The
  // root is kept as it is.
  if (path.has_filename() || path == path.root_path()) return path;
  return path.parent_path();
}

// Returns false so that a check can log, fill `error` and leave in one statement. The log entry is
// made even when the caller passes no `error`.
bool Fail(std::string* error, const std::string& text) {
  SetupLog().AddError("Folders", text);
  if (error != nullptr) *error = text;
  return false;
}

bool IsHiddenName(const fs::path& name) { return name.filename().string().starts_with('.'); }

}  // namespace

// ------------------------------------------------------------ files, folders

std::string ExtractSetupFileExt(std::string_view file_name) {
  if (PlainExt(file_name) == ".tmp") {
    // The 4 is the length of ".tmp". "setup.tar.xz.tmp" leaves "setup.tar.xz", which gives
    // ".tar.xz", and ".tmp" is put back behind it.
    const std::string_view base = file_name.substr(0, file_name.size() - 4);
    return ExtWithTarXz(base) + ".tmp";
  }
  return ExtWithTarXz(file_name);
}

int SetupFileKindOf(std::string_view file_name) {
  std::string ext = ExtractSetupFileExt(file_name);
  // A bare ".tmp" has exactly 4 characters and is kept, so it matches no kind below; ".csv.tmp" is
  // cut to ".csv".
  if (ext.size() > 4 && ext.ends_with(".tmp")) ext.resize(ext.size() - 4);
  if (ext == ".csv") return SetupFileCsv;
  if (ext == ".bin") return SetupFileBin;
  if (ext == ".tar.xz") return SetupFileTarXz;
  if (ext == ".xml") return SetupFileXml;
  return SetupFileNone;
}

std::string GetWindowsTempPath() { return platform::Temp_Folder(); }

std::string ShortPathName(const std::string& path) { return platform::Short_Path_Name(path); }

// Handles one path part at a time and stops at the first that fails; parts already made by then
// stay. The last part meets stricter rules than its parents: it must belong to the user and may
// not be a link, whereas a parent may also be root's or a link of either.
bool EnsurePrivateDirectory(const std::string& folder, std::string* error) {
  if (platform::Trim(folder).empty()) return Fail(error, "No folder was named");
  const fs::path target = Normal(folder);
  // The effective user is the one new folders are made for, so ownership is compared with it and
  // not with the real user.
  const uid_t me = geteuid();
  // Every folder on the way must be the user's or root's, and one that
  // others may write into must be sticky (as /tmp is), so nobody else can
  // replace a part of the path; missing parts are made here with 0700.
  fs::path path = target.root_path();
  for (const fs::path& part : target.relative_path()) {
    path /= part;
    const std::string shown = "\"" + path.string() + "\"";
    struct stat own {};
    // lstat describes a link itself; stat would follow it and hide that the part is a link.
    if (lstat(path.c_str(), &own) != 0) {
      if (errno != ENOENT) return Fail(error, "The folder " + shown + " cannot be read: " + std::strerror(errno));
      // Another process may make the folder between the lstat and this call, so EEXIST is no
      // failure. The second lstat then reads whatever stands there now, and the checks below apply
      // to it as to any folder found.
      if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return Fail(error, "The folder " + shown + " cannot be made: " + std::strerror(errno));
      if (lstat(path.c_str(), &own) != 0)
        return Fail(error, "The folder " + shown + " cannot be read: " + std::strerror(errno));
    }
    if (path == target) {
      if (S_ISLNK(own.st_mode))
        return Fail(error, "The private folder " + shown +
                               " is a symbolic link; it is not used. Remove it or choose another folder.");
      if (!S_ISDIR(own.st_mode)) return Fail(error, shown + " is not a folder");
      if (own.st_uid != me)
        return Fail(error, "The private folder " + shown +
                               " belongs to another user; it is not used. Remove it or choose another folder.");
      return true;
    }
    struct stat st = own;
    if (S_ISLNK(own.st_mode)) {
      if (own.st_uid != me && own.st_uid != 0)
        return Fail(error, "The folder " + shown + " is another user's symbolic link; it is not used");
      // For a link, `st` is replaced by the folder behind it, so the owner and write checks below
      // judge the real folder, while the link's own owner was judged just before.
      if (stat(path.c_str(), &st) != 0) return Fail(error, "The folder " + shown + " cannot be read");
    }
    if (!S_ISDIR(st.st_mode)) return Fail(error, shown + " is not a folder");
    if (st.st_uid != me && st.st_uid != 0)
      return Fail(error, "The folder " + shown + " belongs to another user; a private folder is not made in it");
    // A folder with mode 1777 passes because of its sticky bit; 0777 and 0775 without it are
    // refused.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
      return Fail(error, "Others may write into the folder " + shown + "; a private folder is not made in it");
  }
  return true;
}

bool EnsureDirectoryKeepingPrivate(const std::string& folder, const std::string& work_folder, const std::string& backup,
                                   std::string* error) {
  if (platform::Trim(folder).empty()) return false;
  const fs::path target = Normal(folder);
  const fs::path work = Normal(work_folder);
  // Both sides are normalized, so "/tmp/x/../work/" is recognised as the work folder "/tmp/work".
  const bool is_private = target == work || (!backup.empty() && target == Normal(backup));
  if (is_private) {
    // A backup folder inside the work folder is only as private as the
    // work folder around it.
    const auto [end, unused] = std::mismatch(work.begin(), work.end(), target.begin(), target.end());
    (void)unused;
    // The comparison goes by whole path parts: `end` reaches work.end() only when all parts of the
    // work folder lead the target, so "/tmp/work2" is not inside "/tmp/work". The work folder is
    // checked first under the strict rules, since as a mere parent of the backup it could pass as
    // a link.
    if (target != work && end == work.end() && !EnsurePrivateDirectory(work.string(), error)) return false;
    return EnsurePrivateDirectory(folder, error);
  }
  std::error_code ec;
  fs::create_directories(target, ec);
  // The result of create_directories is not looked at; what counts is whether a folder stands
  // there afterwards, whoever made it.
  if (fs::is_directory(target, ec)) return true;
  return Fail(error, "The folder \"" + target.string() + "\" cannot be made");
}

namespace {

// Empties the folder but leaves the folder itself to the caller's rmdir. A skipped hidden entry
// makes that rmdir fail, and the failure passes up through every level. What was deleted before a
// failure stays deleted.
bool RemoveTree(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (const fs::directory_entry& entry : it) {
    if (IsHiddenName(entry.path())) continue;
    // symlink_status does not follow links, so a link to a folder is no directory here and is
    // removed as a single entry, its target untouched.
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) return false;
    if (fs::is_directory(status)) {
      if (!RemoveTree(entry.path()) || rmdir(entry.path().c_str()) != 0) return false;
    } else if (!fs::remove(entry.path(), ec) || ec) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool DeleteDirectoryTree(const std::string& folder, bool recursive) {
  if (platform::Trim(folder).size() < 5) return false;
  const fs::path target = Normal(std::string(platform::Trim(folder)));
  int components = 0;
  // Parts are counted after normalizing: "/tmp/work" has two, but "/tmp/../home" is "/home" and
  // has one, so it is refused.
  for (const fs::path& part : target.relative_path()) {
    (void)part;
    ++components;
  }
  if (components < 2) return false;
  std::error_code ec;
  const std::string home = platform::Home_Folder();
  // equivalent compares the folders on disk, not their texts, so the home folder is recognised
  // under another path too. For a missing target it answers false, and the lstat below refuses.
  if (!home.empty() && fs::equivalent(target, home, ec)) return false;
  struct stat st {};
  if (lstat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (recursive && !RemoveTree(target)) return false;
  // rmdir removes only an empty folder, so without `recursive` a folder with any content stays.
  return rmdir(target.c_str()) == 0;
}

// Adds to `files` without clearing it, which lets the recursive calls share one list. A folder
// that cannot be opened adds nothing.
void CollectFiles(const std::string& folder, bool recursive, std::vector<std::string>& files) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_entry& entry : it) {
    const std::string name = folder + "/" + entry.path().filename().string();
    const fs::file_status own = entry.symlink_status(ec);
    if (fs::is_directory(own)) {
      if (recursive) CollectFiles(name, recursive, files);
      continue;
    }
    // A link to a file is listed under the link's name, and so is a link whose target is missing,
    // because its status is no directory.
    if (fs::is_symlink(own) && fs::is_directory(entry.status(ec))) continue;
    files.push_back(name);
  }
}

int64_t DirectorySize(const std::string& folder, bool recursive) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  int64_t total = 0;
  for (const fs::directory_entry& entry : it) {
    // lstat keeps links out of the total: a link is neither a regular file nor a folder here. An
    // entry that cannot be read is skipped and the sum goes on.
    struct stat st {};
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) total += static_cast<int64_t>(st.st_size);
    else if (S_ISDIR(st.st_mode) && recursive && !IsHiddenName(entry.path()))
      total += DirectorySize(entry.path().string(), recursive);
  }
  return total;
}

// ------------------------------------------------------ carried resources

namespace {

// CR, LF and CR LF each end one line. "a\r\n\nb" gives "a", "" and "b", and a break at the very
// end adds no empty line, so "a\n" is just "a".
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
    // Steps over the LF of a CR LF pair, which would otherwise count as a second, empty line.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

}  // namespace

std::string ResourceToText(std::string_view name, std::string_view type) {
  // Carried_Resource takes the type first and the name second, the reverse of this routine's
  // parameters. Both are string views, so the compiler would not notice a swap.
  const std::optional<std::string> bytes = platform::Carried_Resource(type, name);
  if (!bytes) return {};
  std::string text;
  for (const std::string& line : SplitLines(*bytes)) text += line + "\r\n";
  return text;
}

void ResourceToStrings(std::string_view name, std::string_view type, std::vector<std::string>& lines) {
  const std::optional<std::string> bytes = platform::Carried_Resource(type, name);
  // An existing but empty resource clears the list, unlike a missing one.
  if (bytes) lines = SplitLines(*bytes);
}

// ---------------------------------------------------------------- digests

std::optional<std::string> FileMD5Hex(const std::string& file_name, std::string* error) {
  return platform::File_Md5_Hex(file_name, error);
}

std::string StringMD5Hex(std::string_view text) { return platform::Md5_Hex(text); }

// ----------------------------------------------------------- packed texts

namespace {

// Goes from the highest wanted byte down. For 0x01020304 and 2 parts, i runs 1, 0 and picks 3 and
// 4, giving "3-4" with "%u" and "03-04" with "%.2X". `byte_format` must take exactly one unsigned
// value.
std::string PackedText(uint32_t value, int parts, const char* byte_format) {
  const int count = parts >= 1 && parts <= 3 ? parts : 4;
  std::string text;
  for (int i = count - 1; i >= 0; --i) {
    char piece[8];
    std::snprintf(piece, sizeof piece, byte_format, static_cast<unsigned>((value >> (8 * i)) & 0xFF));
    if (!text.empty()) text += '-';
    text += piece;
  }
  return text;
}

// Works from the last piece backwards: "1-2-3" puts 3 in bits 0-7, 2 in bits 8-15 and 1 in bits
// 16-23, which is 0x00010203.
uint32_t PackedValue(std::string_view text, bool hex) {
  if (text.empty()) return 0;
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t dash = text.find('-', start);
    // The rest after the last dash is added even when empty, so there is at least one piece.
    pieces.push_back(text.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  uint32_t value = 0;
  for (int b = 0; b < 4 && b < static_cast<int>(pieces.size()); ++b) {
    const std::string_view piece = pieces[pieces.size() - 1 - static_cast<size_t>(b)];
    const int32_t number = hex ? StrToIntDef("0x" + std::string(piece), 0) : StrToIntDef(piece, 0);
    // A number above 255 is cut and cannot spill into the next byte: 300 counts as 44.
    value |= (static_cast<uint32_t>(number) & 0xFF) << (8 * b);
  }
  return value;
}

}  // namespace

std::string PackedVersionToStr(uint32_t value, int parts) { return PackedText(value, parts, "%u"); }

std::string PackedToHexStr(uint32_t value, int parts) { return PackedText(value, parts, "%.2X"); }

uint32_t StrToPackedVersion(std::string_view text) { return PackedValue(text, false); }

uint32_t HexStrToPacked(std::string_view text) { return PackedValue(text, true); }

// ---------------------------------------------------------- product models

uint8_t ModelTypeOfCode(std::string_view text) {
  // The decoding is done on a temporary settings object, so no existing product setting changes.
  TProductConfSettings settings;
  settings.SetCode(platform::Trim(text));
  return settings.ModelType;
}

bool IsKnownProductCode(std::string_view text) {
  const uint8_t type = ModelTypeOfCode(text);
  return type != 7 && type != 8;
}

// ------------------------------------------------------------ text helpers

std::vector<std::string> SplitDelimitedText(std::string_view text, char delimiter) {
  std::vector<std::string> fields;
  std::string field;
  size_t i = 0;
  for (;;) {
    field.clear();
    // A quote is special only as a field's first character; in a"b it is plain text. With ";" as
    // delimiter, "b;""c" in quotes gives the field b;"c. Without a closing quote the field runs to
    // the end of the text.
    if (i < text.size() && text[i] == '"') {
      ++i;
      while (i < text.size()) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
    }
    while (i < text.size() && text[i] != delimiter) field += text[i++];
    // Characters between a closing quote and the next delimiter have been appended to the field:
    // "ab"cd gives abcd.
    fields.push_back(field);
    // After a trailing delimiter the loop runs once more and adds an empty field, so "a;" gives
    // two fields.
    if (i >= text.size()) break;
    ++i;  // past the delimiter
  }
  return fields;
}

std::string GetDelimitedField(std::string_view text, int index, char delimiter) {
  if (index < 0) return {};
  // The whole text is split on each call; to read several fields, call SplitDelimitedText once.
  std::vector<std::string> fields = SplitDelimitedText(text, delimiter);
  if (static_cast<size_t>(index) >= fields.size()) return {};
  return std::move(fields[static_cast<size_t>(index)]);
}

void CollapseWhitespaceLines(std::vector<std::string>& lines) {
  for (std::string& line : lines) {
    // Starts with one empty word so that back() is valid from the first character. The quote state
    // also starts afresh on each line.
    std::vector<std::string> words(1);
    char quote = '\0';
    for (char c : line) {
      if (quote != '\0') {
        if (c == quote) quote = '\0';
        words.back() += c;
      } else if (c == ' ') {
        // Each blank outside quotes opens a new word, so a run of blanks leaves empty words, which
        // the joining below drops. A line of blanks becomes empty but stays in the list.
        words.emplace_back();
      } else {
        if (c == '"' || c == '\'') quote = c;
        words.back() += c;
      }
    }
    std::string joined;
    for (const std::string& word : words) {
      const std::string_view trimmed = platform::Trim(word);
      if (trimmed.empty()) continue;
      if (!joined.empty()) joined += ' ';
      joined += trimmed;
    }
    line = std::move(joined);
  }
}

namespace {

// The hour of the day of a date-time, to the millisecond as the clock
// gives it.
int HourOfDay(double date_time) {
  // The absolute value lets dates before day 0 work as well: -1.25 has the day part 0.25, which is
  // 6 o'clock.
  double day_part = std::fabs(date_time - std::trunc(date_time));
  // Rounding to whole milliseconds keeps a fraction stored slightly below a full hour from falling
  // into the hour before.
  auto ms = static_cast<int64_t>(std::llround(day_part * 86400000.0));
  // A time within half a millisecond of midnight rounds up to a full day; it counts as hour 0, not
  // 24.
  if (ms >= 86400000) ms = 0;
  return static_cast<int>(ms / 3600000);
}

}  // namespace

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

bool HourChanged(double a, double b) { return HourOfDay(a) != HourOfDay(b); }

}  // namespace setup
