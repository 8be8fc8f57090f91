#pragma once
// Free routines the configurator's file formats, device link, Linux
// configuration and front end share: setup file kinds by extension,
// folder upkeep, carried resources, MD5 digests, the byte-by-byte number
// texts of the grids, model types of product texts and small text helpers.
// They know nothing of the application settings (app_settings.h), which
// use them: the work folder the settings name is theirs.
//
// The work folder holds configurations and the files sent to devices; it
// lies in the shared temporary folder by default, where another user could
// plant it first. So it and its backup folder are made private (mode 0700),
// and one that is a symbolic link or belongs to another user is refused.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// Setup file kinds.
inline constexpr int SetupFileNone = 0;
inline constexpr int SetupFileCsv = 1;
inline constexpr int SetupFileBin = 2;
inline constexpr int SetupFileTarXz = 3;
inline constexpr int SetupFileXml = 6;

// ------------------------------------------------------------ files, folders

// The extension with its dot, exact letter case: ".tar.xz" counts as one,
// and a final ".tmp" is looked through ("setup.tar.xz.tmp" gives
// ".tar.xz.tmp", "file.tmp" ".tmp").
std::string ExtractSetupFileExt(std::string_view file_name);
// 1 ".csv", 2 ".bin", 3 ".tar.xz", 6 ".xml", else 0; a final ".tmp" is
// ignored when something is left before it. Exact letter case.
int SetupFileKindOf(std::string_view file_name);

// The system's temporary folder with a trailing "/".
std::string GetWindowsTempPath();
// The path itself: Linux has no short names.
std::string ShortPathName(const std::string& path);

// True when the folder exists or was made with its missing parents. The
// work folder `work` and the backup folder `backup` (empty: none), and
// parents made for them, are made with mode 0700, and refused, with an
// entry in the setup log and `error`, when one is a symbolic link, not a
// folder or another user's. EnsureDirectory (app_settings.h) names the
// settings' two folders.
bool EnsureDirectoryKeepingPrivate(const std::string& folder, const std::string& work, const std::string& backup,
                                   std::string* error = nullptr);
// The same checks and mode for any folder that must stay private.
bool EnsurePrivateDirectory(const std::string& folder, std::string* error = nullptr);

// Deletes a folder. Refused (false, nothing deleted): a text of fewer than
// 5 characters after trimming, the root, the user's home, a folder of
// fewer than two path components, a folder that is a symbolic link. With
// `recursive` its entries are deleted first, in the order the system lists
// them, sub-folders by the same routine, until the first failure; hidden
// entries (names beginning with ".") are not listed, so a folder holding
// one stays. A symbolic link is removed, never followed. The answer is
// whether the folder itself was removed.
bool DeleteDirectoryTree(const std::string& folder, bool recursive);
// Appends folder + "/" + name of every file of the folder, hidden ones
// included, in the order the system lists them; with `recursive` the files
// of every sub-folder where it is met. Links to folders are not entered.
void CollectFiles(const std::string& folder, bool recursive, std::vector<std::string>& files);
// The bytes of the folder's files (hidden ones included) and, with
// `recursive`, of every sub-folder whose name does not begin with "."; 0
// for a missing folder. Links are not followed.
int64_t DirectorySize(const std::string& folder, bool recursive);

// ------------------------------------------------------ carried resources

// The resource's lines, each followed by CR LF; empty without it.
std::string ResourceToText(std::string_view name, std::string_view type);
// The list becomes the resource's lines; left as it was without it.
void ResourceToStrings(std::string_view name, std::string_view type, std::vector<std::string>& lines);

// ---------------------------------------------------------------- digests

// The MD5 of a file's bytes, 32 hexadecimal digits in capitals; nullopt,
// with `error` saying why, when the file cannot be opened or read.
std::optional<std::string> FileMD5Hex(const std::string& file_name, std::string* error = nullptr);
std::string StringMD5Hex(std::string_view text);

// ----------------------------------------------------------- packed texts

// A 4-byte value b3 b2 b1 b0 shown byte by byte, most significant first:
// 1 part "b0", 2 "b1-b0", 3 "b2-b1-b0", any other count all four.
std::string PackedVersionToStr(uint32_t value, int parts);
// The same with two hexadecimal digits in capitals per byte.
std::string PackedToHexStr(uint32_t value, int parts);
// The text split at every "-": the last piece is b0, the one before b1, up
// to b3; pieces before the last four are ignored, missing or unreadable
// ones are 0, and only the low 8 bits of each count.
uint32_t StrToPackedVersion(std::string_view text);
uint32_t HexStrToPacked(std::string_view text);

// ---------------------------------------------------------- product models

// The model type (0..8) a fresh product setting decodes from the trimmed
// text; ModelTypeOfName (product_settings.h) reads plain names only.
uint8_t ModelTypeOfCode(std::string_view text);
// Neither 7 (no model) nor 8 (not recognised).
bool IsKnownProductCode(std::string_view text);

// ------------------------------------------------------------ text helpers

// An ASCII digit, whatever the locale.
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Whether `part` stands anywhere in the text, letter case as it is.
inline bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
// The text cut at every `delimiter`; a field that begins with a double
// quote runs to the closing quote and may hold the delimiter ("" inside is
// one quote). The empty text is one empty field.
std::vector<std::string> SplitDelimitedText(std::string_view text, char delimiter);
// Field `index` from 0 of SplitDelimitedText; empty beyond the last.
std::string GetDelimitedField(std::string_view text, int index, char delimiter);
// Every line becomes its words joined by single blanks. Words are parted
// by blanks; a part in single or double quotes stays one word with its
// blanks and quotes; each word loses blanks and control characters at its
// ends.
void CollapseWhitespaceLines(std::vector<std::string>& lines);
// Every line followed by CR LF, as the device's files and the memo
// fields take a list.
std::string JoinLines(const std::vector<std::string>& lines);
// Whether the hours of the day of two date-times (days since 30.12.1899,
// the day's time as the fraction) differ; the dates are not compared.
bool HourChanged(double a, double b);

}  // namespace setup
