#pragma once
// A table field's value as text and back, in the one form the table grids
// show and the table files exchanged with spreadsheets carry: numbers with
// the program's decimal separator, date-times as dd.mm.yyyy hh:mm:ss (with
// .zzz when the field holds milliseconds).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/paradox_table.h"

namespace conc {

// dd.mm.yyyy hh:mm:ss; the date alone when the time is exactly midnight.
// With `milliseconds` a time that has them ends in .zzz: a table field
// keeps its milliseconds, and its text must carry them through a file.
std::string Date_Time_Text(platform::TDateTime t, bool milliseconds = false);

// The general number format: fixed notation with at most `digits`
// significant digits and no trailing zeros while the number has no more
// than `digits` digits before the point and is at least 0.00001 in size,
// else d.ddd "E" exponent (1.5E20, 2E-7). NAN, INF and -INF for what is
// not a number.
std::string General_Number_Text(double value, int digits, char decimal_separator);

// A date-time typed as the grids show it: "d.m.yyyy", "d.m.yyyy h:m" or
// "d.m.yyyy h:m:s", the seconds with up to three decimals ("s.zzz"); with
// time_only "h:m" or "h:m:s" (a day of 0). nullopt for anything else or a
// date that does not exist.
std::optional<platform::TDateTime> Date_Time_From_Text(std::string_view text, bool time_only = false);

// The text of field `col` of table row `row`: an alpha field's characters,
// a whole number in decimal, a fraction by General_Number_Text with 15
// digits, a date-time by Date_Time_Text with its milliseconds (a date field
// without its time, a time field as hh:mm:ss[.zzz]), a logical field "True"
// or "False"; empty for a null field and for the types no grid shows (memo,
// blob, ...).
std::string Field_As_Text(const platform::ParadoxTable& table, int row, int col, char decimal_separator);

// Stores `text` into field `col` of table row `row` by the field's type;
// an empty text stores null. A fraction may use any decimal separator of
// `separators`. False, the field unchanged and the reason in `why`, when
// the text is no value of the field's kind, is beyond its range or size,
// or cannot be written in the table's code page.
bool Store_Field_Text(platform::ParadoxTable& table, int row, int col, const std::string& text,
                      std::string_view separators, std::string* why);

// The first control character of a UTF-8 text, which no field of a
// table holds: C0 other than tab, CR and LF, DEL, and C1 (U+0080 to
// U+009F); nullopt when there is none.
std::optional<uint32_t> First_Control_Character(std::string_view utf8);

// The fields of `table` that no column of a file maps to (`map`: the
// field of each column, -1 for none) as the refusal of an import that
// replaces the table names them: "the field NIMI", "the fields NIMI,
// YHIK and KOMMENTAAR"; empty when every field has a column.
std::string Fields_Without_Column(const platform::ParadoxTable& table, const std::vector<int>& map);

// Why a header cell's name that names no field is most likely meant as
// one of `names` (what the header may name, all the same `what`: "field",
// "column"): " (the field is PORT: letter case counts)", " (the field is
// PORT: spaces around the name)", or both, which no cell shows as a
// difference; empty when it is like none.
std::string Header_Name_Hint(std::string_view name, const std::vector<std::string_view>& names,
                             std::string_view what);

// Whole-number and fraction field types, as the grids tell them apart.
bool Is_Whole_Number_Field(platform::ParadoxFieldType t);
bool Is_Fraction_Field(platform::ParadoxFieldType t);

}  // namespace conc
