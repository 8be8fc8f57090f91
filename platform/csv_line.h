#pragma once
// Cells of the semicolon-separated text files the program writes. A cell
// goes between separators as it is, unless a character in it would shift
// the cells after it (the separator, a double quote, a line break).

#include <string>
#include <string_view>

namespace platform {

// Quote: such a cell is written in double quotes with every inner double
// quote doubled, as spreadsheets read it. Blank_Out: each such character
// becomes a blank, for readers that know no quoting.
enum class TCsvCellMode { Quote, Blank_Out };

std::string Csv_Cell(std::string_view text, TCsvCellMode mode, char separator = ';');

}  // namespace platform
