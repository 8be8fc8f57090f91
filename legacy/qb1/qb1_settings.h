#pragma once
// settings.txt of the QB1 window, in the folder that was current when the
// program started: line 1 the QB1 number, line 2 the last file used.
// Loading is silent: a missing or unreadable file leaves the defaults.
// Saving answers why it wrote nothing, for the caller's log.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/text_outcome.h"

namespace legacy {

struct Qb1_Settings {
  std::filesystem::path Start_Folder;  // QB1_Start_Folder
  int32_t Saved_Number = 0;            // QB1_Saved_Number
  std::string Last_File;               // QB1_Last_File
  std::string File_Folder;             // QB1_File_Folder: where the file dialogs start
};

// The program's one copy; the start-up fills it.
Qb1_Settings& QB1_Settings();

// The folder part of a path: up to its last "\" or "/", empty without one.
std::string Qb1_File_Folder(std::string_view path);

void Load_QB1_Settings(Qb1_Settings& settings, const std::filesystem::path& start_folder, uint16_t code_page);
// An empty path keeps the last file. Refused, with why, when nothing was
// written.
[[nodiscard]] platform::TextOutcome Save_QB1_Settings(Qb1_Settings& settings, int32_t number, const std::string& path,
                                            uint16_t code_page);

}  // namespace legacy
