#pragma once
// Builds Paradox tables from a plain text description, for test fixtures
// and demonstration configurations.
//
// The description, line by line (leading and trailing blanks ignored):
//
//   # a comment; empty lines are skipped
//   table Kanal key 1            starts a table; "key N" (default 1) makes
//                                the first N columns the primary key, 0 none
//   KANAL:long; PROTOKOLL:alpha10; PORT:short; VAARTUS:number
//                                the first line after "table": the columns,
//                                each NAME:type, separated by ';'
//   1; iec; 3; 12.5              every further line is one row, cells in
//   2; ; 4                       column order separated by ';'; an empty or
//                                missing cell is null
//
// Column types: alphaN (text of N characters, 1..255), short, long,
// autoinc, number, currency, logical (true/false, yes/no, 1/0), date
// (YYYY-MM-DD), time (hh:mm:ss), timestamp (YYYY-MM-DD hh:mm:ss).
// Texts are UTF-8 and stored in the tables' code page 1252; a text longer
// than its column, or holding a character the code page lacks, is a
// mistake of the description (the table would keep it cut or changed).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paradox_table.h"

namespace tools {

// The tables of a description, rows posted in key order; nullopt and
// `error` ("line 7: ...") on the first mistake.
std::optional<std::vector<platform::ParadoxTable>> Build_Tables(std::string_view description,
                                                                std::string* error = nullptr);

// Builds the tables and writes each as <Name>.DB into `folder` (created
// when missing).
bool Write_Configuration(std::string_view description, const std::filesystem::path& folder,
                         std::string* error = nullptr);

}  // namespace tools
