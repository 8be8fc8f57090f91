#pragma once
// The converter window's backup copy: a text file of the shown texts, in
// the code page of the captions file:
//   [Common]
//   32 lines: parameters 1, 2, four "0", 7, 8, 9, 10, 17..27, eleven "0"
//   [DNP devices]
//   6 device rows, each cell followed by ", "
//   [Objects]
//   one line per object row, each cell followed by ", "
// It is written whole and read into a copy that replaces the window's
// texts only when every section check passed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "legacy/devices/converter_parameters.h"

namespace legacy {

std::vector<std::string> Converter_Backup_Lines(const Converter_Texts& texts);
// False (with the texts unchanged) when a section line is not where it
// belongs; `error` names the line.
bool Read_Converter_Backup_Lines(const std::vector<std::string>& lines, Converter_Texts& texts, std::string& error);

// WriteConverterBackup / ReadConverterBackup; `error` names the file.
bool Write_Converter_Backup(const std::filesystem::path& file, const Converter_Texts& texts, uint16_t code_page,
                            std::string& error);
bool Read_Converter_Backup(const std::filesystem::path& file, Converter_Texts& texts, uint16_t code_page,
                           std::string& error);

}  // namespace legacy
