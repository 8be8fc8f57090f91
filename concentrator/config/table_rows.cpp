/*
 * Turns the columns of a configuration table into indexes and reads cells through them with
 * checks. Binding comes first: it stores an index, or -1 for a column that cannot be used, and
 * collects messages that stay unsaid until Check reports them. The cell readers accept -1 and
 * answer as for a null cell, so a loader needs no test of its own for a missing optional column.
 * Keyword also needs the description kept by Bind_Described. The table and the description are
 * only referred to, so both must outlive the object.
 */
#include "concentrator/config/table_rows.h"

#include <algorithm>
#include <cmath>

#include "concentrator/settings/log_files.h"
#include "platform/plain_text.h"

namespace conc {

using platform::ParadoxFieldType;

int TableRows::Bind(std::string_view column, Kind kind, bool required) {
  const int col = table_.Column(column);
  if (col < 0) {
    if (required) problems_.push_back("table " + table_.Name() + ": column " + std::string(column) + " missing");
    return -1;
  }
  const auto type = table_.Fields()[static_cast<size_t>(col)].type;
  // A kind accepts only its own family of field types, so an index handed out here can be read
  // later without another type check.
  const bool fits = (kind == Kind::Number && platform::Is_Numeric_Field(type)) ||
                    (kind == Kind::Text && type == ParadoxFieldType::Alpha) ||
                    (kind == Kind::Date_Time && platform::Is_Date_Time_Field(type));
  if (!fits) {
    const std::string what = "table " + table_.Name() + ": column " + std::string(column) + " has type " +
                             std::string(platform::Field_Type_Name(type));
    // An optional column may be missing; one we cannot read is missing.
    if (required)
      problems_.push_back(what);
    else
      notes_.push_back(what + ", taken as missing");
    return -1;
  }
  return col;
}

// Tries the readings from strict to loose: a listed word, then the column's own Also_Takes test,
// and for a column with exact words the same two again with letter case set aside. The first match
// wins, so a text Also_Takes accepts as it stands is never turned into a listed word that differs
// in case.
TKeywordCell Read_Keyword(std::string_view cell, const TColumnWords& words) {
  const std::string_view text = platform::Trim(cell);
  if (text.empty()) return {};
  // Compares with the untrimmed cell, so a right word with blanks around it comes back as
  // Other_Case, not Word.
  const auto as_written = [&](std::string_view word) {
    return TKeywordCell{word == cell ? TKeywordCell::Kind::Word : TKeywordCell::Kind::Other_Case, std::string(word)};
  };
  for (const std::string_view word : Words_Of(words))
    if (word == text || (words.Any_Case && platform::Lower_Case(word) == platform::Lower_Case(text)))
      return as_written(word);
  if (words.Also_Takes && words.Also_Takes(text)) return as_written(text);
  // A column that reads its words exactly: the same word in other letters
  // is certainly the word meant.
  if (!words.Any_Case) {
    for (const std::string_view word : Words_Of(words))
      if (platform::Lower_Case(word) == platform::Lower_Case(text)) return {TKeywordCell::Kind::Other_Case, std::string(word)};
    // Also_Takes offers no list to compare with, so the upper-case form is the one other spelling
    // tried.
    const std::string upper = platform::Upper_Case(text);
    if (words.Also_Takes && words.Also_Takes(upper)) return {TKeywordCell::Kind::Other_Case, upper};
  }
  return {TKeywordCell::Kind::Unknown, std::string(text)};
}

void TableRows::Bind_Described(std::span<const TTableField> fields) {
  std::vector<size_t> read;
  for (size_t f = 0; f < fields.size(); ++f)
    if (fields[f].Load.Need == TColumnNeed::Required || fields[f].Load.Need == TColumnNeed::Optional) read.push_back(f);
  // The binding order is also the order in which Check reports the problems.
  std::ranges::sort(read, {}, [&](size_t f) { return fields[f].Load.Place; });
  // Sized before the loop, so the single-field overload finds matching sizes and keeps what
  // earlier rounds bound; fields the loader does not read stay at -1.
  described_.assign(fields.size(), -1);
  fields_ = fields;
  for (const size_t f : read) Bind_Described(fields, f);
}

int TableRows::Bind_Described(std::span<const TTableField> fields, size_t field) {
  // Indexes bound earlier survive further calls as long as the number of fields stays the same.
  if (described_.size() != fields.size()) described_.assign(fields.size(), -1);
  fields_ = fields;
  const TTableField& f = fields[field];
  described_[field] = Bind(f.Column, f.Load.Kind, f.Load.Need == TColumnNeed::Required);
  return described_[field];
}

bool TableRows::Check(bool notes) const {
  // A required column missing or of another type stops the table's load.
  for (const auto& p : problems_) Report_Problem(p);
  if (notes)
    for (const auto& n : notes_) WriteLog(n);
  return problems_.empty();
}

// Needs a bound column, as col indexes the field list directly; the zero-based row is printed
// counting from 1.
void TableRows::Log_Cell(int row, int col, const std::string& what) const {
  Report_Problem("table " + table_.Name() + " row " + std::to_string(row + 1) + " column " +
           table_.Fields()[static_cast<size_t>(col)].name + ": " + what);
}

int64_t TableRows::Int(int row, int col, int64_t lo, int64_t hi, int64_t null_value) const {
  const auto v = Number(row, col);
  if (!v) return null_value;
  // The fraction is cut towards zero before the range test, so 255.9 passes a limit of 255 as 255,
  // and -0.5 passes a lower limit of 0.
  const double t = std::trunc(*v);
  // Written as a negated "inside" test so that NaN, which fails both comparisons, counts as out of
  // range and never reaches the cast.
  if (!(t >= static_cast<double>(lo) && t <= static_cast<double>(hi))) {
    Log_Cell(row, col, "value " + std::to_string(*v) + " out of range " + std::to_string(lo) + ".." + std::to_string(hi));
    return null_value;
  }
  return static_cast<int64_t>(t);
}

std::optional<double> TableRows::Number(int row, int col) const {
  if (col < 0) return std::nullopt;
  return table_.Number(row, col);
}

std::string TableRows::Text(int row, int col) const {
  if (col < 0) return {};
  return table_.Text(row, col).value_or(std::string());
}

bool TableRows::Yes(int row, int col) const {
  const std::string t = Text(row, col);
  for (const std::string_view yes : Yes_Words)
    if (platform::Lower_Case(t) == platform::Lower_Case(yes)) return true;
  return false;
}

TKeywordCell TableRows::Keyword(int row, size_t field, const std::function<std::string(std::string_view text)>& outcome,
                                std::string_view row_name, bool say, bool say_empty) const {
  const int col = Column(field);
  const std::string cell = Text(row, col);
  // Without a word list there is nothing to judge by: a missing column reads as Empty, and any
  // text comes back untrimmed as Unknown.
  if (col < 0 || field >= fields_.size() || !fields_[field].Load.Words)
    return {cell.empty() ? TKeywordCell::Kind::Empty : TKeywordCell::Kind::Unknown, cell};
  const TTableField& f = fields_[field];
  const TColumnWords& words = *f.Load.Words;
  TKeywordCell read = Read_Keyword(cell, words);
  // Silence changes only the messages; the caller gets the same reading either way.
  if (!say) return read;
  const std::string where = "table " + table_.Name() + " row " + std::to_string(row + 1) + std::string(row_name) +
                            " column " + std::string(f.Column) + ": ";
  if (read.Read == TKeywordCell::Kind::Other_Case && !words.Any_Case)
    Report_Problem(where + "'" + cell + "' is taken as " + read.Text + ": write " + read.Text +
                   ", as the column takes its words");
  // The outcome function is called only when this message is built, so it must be callable
  // whenever such a cell may be said.
  if (read.Read == TKeywordCell::Kind::Unknown || (read.Read == TKeywordCell::Kind::Empty && say_empty)) {
    const std::string nearest = platform::Nearest_Word(read.Text, Words_Of(words));
    Report_Problem(where + (read.Read == TKeywordCell::Kind::Empty ? "empty, which" : "'" + cell + "'") + " is no " +
                   std::string(words.What) + " the program knows (it takes " + Words_List(words) +
                   (nearest.empty() || read.Text.empty() ? "" : "; the nearest is " + nearest) +
                   "): " + outcome(read.Text));
  }
  return read;
}

std::optional<double> TableRows::Date_Time(int row, int col) const {
  if (col < 0) return std::nullopt;
  return table_.Date_Time(row, col);
}

}  // namespace conc
