#pragma once
// db.csv: the RTU module window keeps its common texts and its four tables
// between sessions in an 81-line text file of cell texts (not words), the
// same for every module kind. Lines end in CR LF; every field is followed
// by ";". The file is written whole and read into a copy that replaces the
// window's texts only when the whole file passed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "legacy/devices/rtu_parameter_tables.h"

namespace legacy {

inline constexpr int Module_Csv_Lines = 81;

// The 81 lines of the texts (ExportCsv), without line ends. A cell text
// holding ";" or a line break has each such character written as a blank,
// so that it cannot shift the fields after it.
std::vector<std::string> Export_Module_Csv(const Rtu_Module_Texts& texts);

enum class Csv_Import_Status : uint8_t {
  Applied,   // the texts were replaced from the file
  Ignored,   // line 1 is not an RTU module file: nothing changed
  Refused,   // short file or bad field: nothing changed, Error says where
};

struct Csv_Import_Result {
  Csv_Import_Status Status = Csv_Import_Status::Refused;
  std::string Error;  // the line (from 1) and what is wrong
};

// ImportCsv: fills a copy of `texts` from the lines and, when they all
// passed, replaces `texts` with it.
Csv_Import_Result Import_Module_Csv(const std::vector<std::string>& lines, Rtu_Module_Texts& texts);

// SaveCsvFile: the lines in `code_page`, written whole (the old file stays
// when the write fails). False with `error` naming the file.
bool Save_Module_Csv(const std::filesystem::path& file, const Rtu_Module_Texts& texts, uint16_t code_page,
                     std::string& error);
// LoadCsvFile: reads the file in `code_page` and imports it; an unreadable
// file is refused with its name.
Csv_Import_Result Load_Module_Csv(const std::filesystem::path& file, Rtu_Module_Texts& texts, uint16_t code_page);

// The lines of a text, split at CR LF or LF; a last line without a line
// end counts.
std::vector<std::string> Split_Text_Lines(std::string_view text);

}  // namespace legacy
