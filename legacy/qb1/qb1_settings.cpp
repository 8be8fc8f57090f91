/*
 * Keeps the window's remembered values in one shared record and moves them to and from a small
 * text file. Loading has to come first, because it sets the folder that saving later writes into.
 * The text is UTF-8 in memory and in the given code page on disk, so both calls need the same code
 * page.
 */
#include "legacy/qb1/qb1_settings.h"

#include <optional>

#include "platform/code_page.h"
#include "platform/file_io.h"
#include "platform/number_text.h"

namespace legacy {

namespace {

constexpr const char* Settings_File = "settings.txt";
// A settings file is two short lines; anything bigger is not ours.
constexpr size_t Settings_Limit = 64 * 1024;

}  // namespace

Qb1_Settings& QB1_Settings() {
  static Qb1_Settings settings;
  return settings;
}

// The separator is dropped too: "C:\qb\a.txt" gives "C:\qb".
std::string Qb1_File_Folder(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? std::string{} : std::string(path.substr(0, cut));
}

void Load_QB1_Settings(Qb1_Settings& settings, const std::filesystem::path& start_folder, uint16_t code_page) {
  // Set before any early return, so that saving has its folder even when there was no file to
  // load.
  settings.Start_Folder = start_folder;
  std::error_code ec;
  const auto size = std::filesystem::file_size(start_folder / Settings_File, ec);
  if (ec || size > Settings_Limit) return;
  const std::optional<std::string> bytes = platform::Read_File(start_folder / Settings_File);
  if (!bytes) return;
  const std::optional<std::string> text =
      platform::Code_Page_To_Utf8(*bytes, code_page, platform::TUndefinedByte::As_Control);
  if (!text) return;
  std::string_view rest = *text;
  // Takes lines ending in LF or CRLF. Once the text is used up it gives empty lines, so a file
  // with only a number yields an empty last file.
  auto next_line = [&rest] {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  const std::string_view number = next_line();
  // A first line that is no number keeps the old value, and the second line is still read.
  if (const std::optional<int32_t> n = platform::Parse_Int32(number, {.leading_blanks = true})) settings.Saved_Number = *n;
  settings.Last_File = std::string(next_line());
  settings.File_Folder = Qb1_File_Folder(settings.Last_File);
}

platform::TextOutcome Save_QB1_Settings(Qb1_Settings& settings, int32_t number, const std::string& path,
                                        uint16_t code_page) {
  // The record changes before the write, so the new path is kept in memory even when the save is
  // refused.
  if (!path.empty()) settings.Last_File = path;
  const std::string text = std::to_string(number) + "\r\n" + settings.Last_File + "\r\n";
  const std::optional<std::string> bytes =
      platform::Utf8_To_Code_Page(text, code_page, platform::TUnmappable::Question_Mark);
  std::string why;
  if (!bytes)
    why = "code page " + std::to_string(code_page) + " is unknown";
  else if (platform::Write_File_Atomically(settings.Start_Folder / Settings_File, std::string_view(*bytes), &why))
    return platform::TextOutcome::Accepted();
  return platform::TextOutcome::Refused(std::string(Settings_File) + " not written: " + why);
}

}  // namespace legacy
