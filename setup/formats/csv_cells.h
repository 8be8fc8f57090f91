#pragma once
// The cells of one line of the setup CSV: splitting at the file's list
// separator with double-quote quoting, joining with the same quoting, the
// apostrophe value prefix, and the number and address texts of the cells.
// Numbers carry the file's decimal separator explicitly; nothing here looks
// at the process locale.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// Split at `separator`. A cell that begins with '"' runs to the closing
// quote ("" inside standing for one quote); what follows it up to the next
// separator is kept. A separator at the end adds an empty last cell; the
// empty line is one empty cell.
std::vector<std::string> SplitCsvCells(std::string_view line, char separator);
// The same cells as views into `storage`, which holds their texts one
// after another; a reader's hot loop reuses both from line to line.
void SplitCsvCells(std::string_view line, char separator, std::string& storage,
                   std::vector<std::string_view>& cells);

// One cell as written: in double quotes, inner quotes doubled, when it
// holds the separator or a double quote. CR and LF become blanks: a cell
// must never break its line.
std::string CsvCellText(std::string_view value, char separator);
std::string JoinCsvCells(const std::vector<std::string>& cells, char separator);
// Appends `prefix` and `value` as one cell, quoted as CsvCellText says.
void AppendCsvCell(std::string& line, std::string_view prefix, std::string_view value, char separator);

// The reader's first step on every line: ";'" becomes ";" and every
// remaining apostrophe goes (the value prefix, and any apostrophe a value
// held).
std::string RemoveValuePrefixes(std::string_view line);
void RemoveValuePrefixes(std::string_view line, std::string& out);

// An IEC 61850 reference as its cell holds it (an IED reference, a report
// control block's id and data set): the reader drops every apostrophe,
// and a file name or a report id may well hold one, so an apostrophe is
// written "%27", and a "%" that would read as such a code "%25". Reading
// turns back exactly those two codes; any other "%" stands for itself.
std::string ReferenceCellText(std::string_view reference);
std::string ReferenceFromCell(std::string_view cell);

// "0.######": at most six decimals, no exponent, no trailing zeros, with
// `decimal` as the separator; "-0" is written "0".
std::string FormatCsvFloat(double value, char decimal);

// Blanks removed; a dotted address of four numbers normalised to
// "a.b.c.d", anything else nullopt.
std::optional<std::string> NormaliseIpText(std::string_view text);

// Separators a file may use: printable ASCII punctuation or a tab, the
// two different, and neither one that a cell or a number needs (sign,
// quote, apostrophe, '#').
bool UsableCsvSeparators(char list, char decimal);

}  // namespace setup
