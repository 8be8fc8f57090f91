/*
 * Reads the numbers typed into cells, writes numbers back as cell text, and maps grid rows to the
 * rows on view while some are folded away. A range passes typed text to the cell parsers, then
 * clamps or refuses the result against its limits. The row map rests on three parallel arrays: the
 * runs, their first grid rows and their first shown rows. Assign builds all three, opening or
 * closing a run renews only the shown positions after it, and the lookups search the sorted
 * arrays.
 */
#include "setup/front_end/grid_binding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/number_text.h"

namespace setup {

// ------------------------------------------------------------ ranges

std::optional<double> TCellRange::Accept(std::string_view text) const {
  std::string_view trimmed = text;
  while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
  std::optional<double> value;
  // Tested before parsing, because the parsers read an empty text as 0 while a range may count it
  // as another number.
  if (trimmed.empty()) {
    value = Empty;
  } else if (Float) {
    value = ParseCellFloat(trimmed);
  } else if (const std::optional<int64_t> whole = ParseCellInt(trimmed)) {
    value = static_cast<double>(*whole);
  }
  // Clamping also covers the number an empty text stands for; a text that is no number is still
  // refused below.
  if (value && Clamps) return std::clamp(*value, Min, Max);
  if (!value || !Contains(*value)) return std::nullopt;
  return value;
}

std::string TCellRange::Text() const {
  if (Float && Min <= -std::numeric_limits<float>::max() && Max >= std::numeric_limits<float>::max())
    return "any number";
  const auto number = [this](double v) {
    return Float ? FormatCellFloat(v) : std::to_string(static_cast<int64_t>(v));
  };
  return number(Min) + ".." + number(Max);
}

void TCellRange::Apply(TEditorProps& props) const {
  props.Kind = Float ? TEditorType::edFloatSpinEdit : TEditorType::edSpinEdit;
  // Whole limits are set only for whole ranges: a decimal limit may lie beyond 64 bits, where the
  // cast is undefined.
  if (!Float) {
    props.Min = static_cast<int64_t>(Min);
    props.Max = static_cast<int64_t>(Max);
  }
  props.Digits = Digits;
  props.FloatMin = Min;
  props.FloatMax = Max;
  props.Decimals = Decimals;
  props.Step = Step;
}

// ------------------------------------------------------------ shown rows

void TShownRows::Assign(int grid_rows, const std::vector<TRun>& runs) {
  runs_.clear();
  int next = 1;  // the first grid row not yet in a run
  for (const TRun& run : runs) {
    // A run that overlaps an earlier one, is empty or reaches past the last row is dropped; its
    // rows go to a run that never folds.
    if (run.First < next || run.Count < 1 || run.First + run.Count > grid_rows) continue;
    // Gaps are filled so that the runs cover every row from 1 without a hole. With 10 grid rows
    // and one run of 4 from row 3, the runs are 1..2, 3..6 and 7..9.
    if (run.First > next) runs_.push_back({next, run.First - next, false, true});
    runs_.push_back(run);
    next = run.First + run.Count;
  }
  if (next < grid_rows) runs_.push_back({next, grid_rows - next, false, true});
  firsts_.clear();
  for (const TRun& run : runs_) firsts_.push_back(run.First);
  shown_.assign(runs_.size(), 0);
  Recount(0);
}

void TShownRows::Recount(size_t from) {
  // Entry 0 stays 0, and each later entry builds on the one before, so those below `from` must
  // already be right.
  for (size_t i = std::max<size_t>(from, 1); i < runs_.size(); ++i) shown_[i] = shown_[i - 1] + Length(runs_[i - 1]);
}

int TShownRows::RunOf(int grid_row) const {
  const auto after = std::upper_bound(firsts_.begin(), firsts_.end(), grid_row);
  if (after == firsts_.begin()) return -1;
  // The last run starting at or before the row is the only one that can hold it.
  const int run = static_cast<int>(after - firsts_.begin()) - 1;
  return grid_row < Run(run).First + Run(run).Count ? run : -1;
}

// Negative positions give 0, the header row. There is no upper check, so the caller keeps `shown`
// below Count().
int TShownRows::GridRow(int shown) const {
  const auto after = std::upper_bound(shown_.begin(), shown_.end(), shown);
  if (after == shown_.begin()) return 0;
  const size_t run = static_cast<size_t>(after - shown_.begin()) - 1;
  return runs_[run].First + (shown - shown_[run]);
}

int TShownRows::Shown(int grid_row) const {
  const int run = RunOf(grid_row);
  if (run < 0) return -1;
  const int offset = grid_row - Run(run).First;
  if (offset >= Length(Run(run))) return -1;
  return RunShown(run) + offset;
}

int TShownRows::ShownAtOrAfter(int grid_row) const {
  if (runs_.empty() || grid_row <= runs_.front().First) return 0;
  const int run = RunOf(grid_row);
  // Rows before the first run have returned already, so no run here means a row past the end.
  if (run < 0) return Count();
  const int offset = grid_row - Run(run).First;
  // A row folded away: the next shown row is the next run's first.
  return offset < Length(Run(run)) ? RunShown(run) + offset : RunShown(run) + Length(Run(run));
}

int TShownRows::ShownAtOrBefore(int grid_row) const {
  if (runs_.empty() || grid_row < runs_.front().First) return -1;
  const int last = runs_.back().First + runs_.back().Count - 1;
  const int run = RunOf(std::min(grid_row, last));
  const int offset = std::min(grid_row, last) - Run(run).First;
  // A row folded away falls back to its run's first row, the only one a closed run shows.
  return RunShown(run) + std::min(offset, Length(Run(run)) - 1);
}

void TShownRows::SetOpen(int run, bool open) {
  TRun& r = runs_[static_cast<size_t>(run)];
  if (!r.Folds || r.Open == open) return;
  r.Open = open;
  // The run's own first row does not move, so only the runs after it are recounted.
  Recount(static_cast<size_t>(run) + 1);
}

// ------------------------------------------------------------ cell texts

std::optional<int64_t> ParseCellInt(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return 0;
  const std::optional<int32_t> value = platform::Parse_Int32(text, platform::Configurator_Int_Rule);
  if (!value) return std::nullopt;
  return *value;
}

std::optional<double> ParseCellFloat(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return 0.0;
  // Parsed as a float so that a value beyond the float range is refused
  // here instead of being stored as an infinity.
  const std::optional<float> value = platform::Parse_Decimal<float>(text, ".,", true, true);
  if (!value || !std::isfinite(*value)) {
    // Zero itself parses; a tiny value that is not zero is refused too.
    return std::nullopt;
  }
  // Read again as a double to keep the typed digits: through a float, 0.1 would become about
  // 0.1000000015.
  const std::optional<double> exact = platform::Parse_Decimal<double>(text, ".,", true, true);
  return exact ? exact : std::optional<double>(*value);
}

std::string FormatCellFloat(double value) {
  if (!std::isfinite(value)) return platform::Format_General(value, 15, '.');
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6f", value);
  std::string text = buffer;
  while (!text.empty() && text.back() == '0') text.pop_back();
  // The point ends the stripping of zeros, so 100 goes from "100.000000" to "100." and then "100",
  // keeping its own zeros.
  if (!text.empty() && text.back() == '.') text.pop_back();
  // A small negative number rounds to "-0.000000", which would otherwise show as "-0".
  if (text == "-0") text = "0";
  return text;
}

std::string IncrementTrailingNumber(std::string_view text) {
  size_t start = text.size();
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  std::string digits(text.substr(start));
  if (digits.empty()) return std::string(text) + "1";
  // The number is what is replaced: "Pump007" becomes "Pump8".
  const size_t first = digits.find_first_not_of('0');
  // A run of zeros keeps one digit to add to: "Pump000" becomes "Pump1".
  digits = first == std::string::npos ? "0" : digits.substr(first);
  // Decimal addition on the text: "…999" carries into a new digit.
  int i = static_cast<int>(digits.size()) - 1;
  while (i >= 0 && digits[static_cast<size_t>(i)] == '9') digits[static_cast<size_t>(i--)] = '0';
  // Below 0 every digit was a nine and is now 0, so a 1 goes in front; otherwise the digit that
  // stopped the loop takes the carry, as in "199" to "200".
  if (i < 0)
    digits.insert(digits.begin(), '1');
  else
    ++digits[static_cast<size_t>(i)];
  return std::string(text.substr(0, start)) + digits;
}

std::string OneLineText(std::string_view text) {
  std::string out(text);
  // Replaced one for one, so the length stays the same and a CR LF pair becomes two blanks.
  for (char& c : out)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return out;
}

}  // namespace setup
