/*
 * Keeps a set of integers as sorted runs together with its text, and a list of such sets by line.
 * Every edit of a set ends in SetRuns, directly or through Normalise, and SetRuns calls Rebuild,
 * so runs, bounds and text change together. Normalise applies the current limits; the removals
 * hand finished runs straight to SetRuns. Adding works on the text: the present text and the new
 * one are joined and read again.
 */
#include "setup/model/integer_range.h"

#include <algorithm>
#include <charconv>

#include "setup/model/int_text.h"

namespace setup {

namespace {

// Setting bit 0x20 folds the case: 'A' (0x41) and 'a' (0x61) both give 0x61. In "all,5" the word
// is not recognised.
bool IsWordAll(std::string_view text) {
  return text.size() == 3 && (text[0] | 0x20) == 'a' && (text[1] | 0x20) == 'l' && (text[2] | 0x20) == 'l';
}

bool IsItemBreak(char c) { return c == ',' || c == '\r' || c == '\n'; }

void AppendNumber(std::string& out, int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

TIntegerRange::TIntegerRange(std::string_view text) { SetText(text); }

void TIntegerRange::Changed(const std::string&) {}

void TIntegerRange::SetText(std::string_view text) {
  std::vector<Candidate> candidates;
  if (IsWordAll(text)) {
    candidates.push_back({all_min_, all_max_});
    Normalise(candidates);
    return;
  }
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !IsItemBreak(text[end])) ++end;
    const std::string_view item = text.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    if (const auto value = TryStrToInt(item); value && *value >= 0) {
      candidates.push_back({*value, *value});
      continue;
    }
    const size_t dots = item.find("..");
    if (dots == std::string_view::npos) continue;
    // A missing or unreadable lower end is 0 ("..7" is 0..7); an unreadable
    // upper end makes the item say nothing.
    const auto upper = TryStrToInt(item.substr(dots + 2));
    if (!upper) continue;
    // A reversed item such as "9..3" is stored as it is; Normalise drops it because its low end
    // exceeds its high end.
    candidates.push_back({StrToIntDef(item.substr(0, dots), 0), *upper});
  }
  Normalise(candidates);
}

// With limits 0..10, the candidates 8..20, 2 and 1 are clamped and sorted to 1, 2 and 8..10, then
// merged to the runs 1..2 and 8..10.
void TIntegerRange::Normalise(std::vector<Candidate>& candidates) {
  std::vector<Candidate> kept;
  kept.reserve(candidates.size());
  for (Candidate c : candidates) {
    c.lo = std::max<int64_t>(c.lo, all_min_);
    c.hi = std::min<int64_t>(c.hi, all_max_);
    if (c.lo <= c.hi) kept.push_back(c);
  }
  std::sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) { return a.lo < b.lo; });
  std::vector<Run> runs;
  runs.reserve(kept.size());
  for (const Candidate& c : kept) {
    // Overlapping and adjacent runs merge; the ends are within 32 bits after
    // clamping, and the + 1 is done in 64.
    if (!runs.empty() && c.lo <= int64_t{runs.back().hi} + 1) {
      runs.back().hi = std::max(runs.back().hi, static_cast<int32_t>(c.hi));
    } else {
      runs.push_back({static_cast<int32_t>(c.lo), static_cast<int32_t>(c.hi)});
    }
  }
  SetRuns(std::move(runs));
}

void TIntegerRange::SetRuns(std::vector<Run> runs) {
  runs_ = std::move(runs);
  Rebuild();
}

void TIntegerRange::Rebuild() {
  if (runs_.empty()) {
    // With limits in order, these crossed bounds make Contains refuse every value at once; in 64
    // bits neither step can overflow.
    min_ = int64_t{all_max_} + 1;
    max_ = int64_t{all_min_} - 1;
  } else {
    min_ = runs_.front().lo;
    max_ = runs_.back().hi;
  }
  std::string text;
  text.reserve(runs_.size() * 8);
  for (const Run& r : runs_) {
    if (!text.empty()) text += ',';
    AppendNumber(text, r.lo);
    const int64_t width = int64_t{r.hi} - r.lo;
    if (width >= 2) {
      text += "..";
      AppendNumber(text, r.hi);
    } else if (width == 1) {
      text += ',';
      AppendNumber(text, r.hi);
    }
  }
  // The new text is in place before the hook runs, which happens even when the old and new texts
  // are equal.
  std::string old = std::move(text_);
  text_ = std::move(text);
  Changed(old);
}

// "all" is tested first because, joined to other items, it would no longer be recognised. Reading
// the present members again also clamps them to the current limits.
void TIntegerRange::AddText(std::string_view text) {
  if (IsWordAll(text)) {
    SetText(text);
    return;
  }
  std::string joined;
  joined.reserve(text_.size() + 1 + text.size());
  joined += text_;
  joined += ',';
  joined += text;
  SetText(joined);
}

void TIntegerRange::AddValue(int32_t value) {
  std::string text;
  AppendNumber(text, value);
  AddText(text);
}

void TIntegerRange::AddRange(const TIntegerRange* other) {
  if (other) AddText(other->GetText());
}

// At most one run holds the value, and it can split in two, hence the spare place: 1..5 without 3
// becomes 1..2 and 4..5.
void TIntegerRange::RemoveValue(int64_t value) {
  std::vector<Run> runs;
  runs.reserve(runs_.size() + 1);
  for (const Run& r : runs_) {
    if (value < r.lo || value > r.hi) {
      runs.push_back(r);
      continue;
    }
    const auto n = static_cast<int32_t>(value);
    if (r.lo < n) runs.push_back({r.lo, n - 1});
    if (n < r.hi) runs.push_back({n + 1, r.hi});
  }
  SetRuns(std::move(runs));
}

void TIntegerRange::RemoveRange(const TIntegerRange& other) {
  // The members of this set that the other does not hold, run by run.
  std::vector<Run> runs;
  // j skips the other's runs that end before this run; it stays on a run reaching further, since
  // that one can also cut the next run.
  size_t j = 0;
  for (const Run& r : runs_) {
    int64_t lo = r.lo;
    const int64_t hi = r.hi;
    while (j < other.runs_.size() && other.runs_[j].hi < lo) ++j;
    size_t k = j;
    // Taking 3..4 and 8..20 from 1..10: the first cut leaves 1..2 and moves lo to 5, the second
    // leaves 5..7 and moves lo to 21, so no tail remains.
    while (lo <= hi && k < other.runs_.size() && other.runs_[k].lo <= hi) {
      const Run& cut = other.runs_[k];
      if (cut.lo > lo) runs.push_back({static_cast<int32_t>(lo), cut.lo - 1});
      lo = int64_t{cut.hi} + 1;
      if (cut.hi > hi) break;
      ++k;
    }
    if (lo <= hi) runs.push_back({static_cast<int32_t>(lo), static_cast<int32_t>(hi)});
  }
  SetRuns(std::move(runs));
}

void TIntegerRange::RemoveText(std::string_view text) { RemoveRange(TIntegerRange(text)); }

void TIntegerRange::Complement(int64_t lo, int64_t hi) {
  std::vector<Candidate> pieces;
  if (runs_.empty()) {
    if (hi < lo) {
      SetText("all");
      return;
    }
    pieces.push_back({lo, hi});
    Normalise(pieces);
    return;
  }
  if (IsAll()) {
    SetRuns({});
    return;
  }
  if (hi < lo) {
    lo = min_;
    hi = max_;
  } else {
    lo = std::min(lo, min_);
    hi = std::max(hi, max_);
  }
  // For the set 2..3,7 with 0..10 the pieces are 0..1, 4..6 and 8..10; with hi < lo only the gap
  // 4..6 is left.
  pieces.reserve(runs_.size() + 1);
  if (lo < runs_.front().lo) pieces.push_back({lo, int64_t{runs_.front().lo} - 1});
  for (size_t i = 0; i + 1 < runs_.size(); ++i)
    pieces.push_back({int64_t{runs_[i].hi} + 1, int64_t{runs_[i + 1].lo} - 1});
  if (runs_.back().hi < hi) pieces.push_back({int64_t{runs_.back().hi} + 1, hi});
  Normalise(pieces);
}

void TIntegerRange::KeepFirst(int64_t n) {
  // Built from the runs: keeping a billion members of "all" must not spell
  // each of them out.
  std::vector<Candidate> kept;
  for (const Run& r : runs_) {
    // n counts the members still wanted: 4 of 1..3,8..10 takes 1..3 whole, then 8 alone. Zero or a
    // negative n empties the set.
    if (n <= 0) break;
    const int64_t size = int64_t{r.hi} - r.lo + 1;
    const int64_t take = std::min(size, n);
    kept.push_back({r.lo, r.lo + take - 1});
    n -= take;
  }
  Normalise(kept);
}

int64_t TIntegerRange::Count() const {
  if (max_ < min_) return 0;
  int64_t count = 0;
  for (const Run& r : runs_) count += int64_t{r.hi} - r.lo + 1;
  return count;
}

// Each run passed over lowers the index by its size: in 1..3,8..10 index 4 passes three members
// and gives 8 + 1 = 9.
int64_t TIntegerRange::ValueAt(int64_t index) const {
  if (index < 0 || max_ < min_) return -1;
  for (const Run& r : runs_) {
    const int64_t size = int64_t{r.hi} - r.lo + 1;
    if (index < size) return r.lo + index;
    index -= size;
  }
  return -1;
}

bool TIntegerRange::Contains(int64_t value) const {
  if (value < min_ || value > max_) return false;
  // Finds the first run starting above the value; only the run before it can hold the value, as
  // the runs are ascending and disjoint.
  const auto after = std::upper_bound(runs_.begin(), runs_.end(), value,
                                      [](int64_t v, const Run& r) { return v < r.lo; });
  return after != runs_.begin() && value <= std::prev(after)->hi;
}

bool TIntegerRange::IsAll() const {
  return runs_.size() == 1 && runs_[0].lo <= all_min_ && runs_[0].hi >= all_max_;
}

std::string TIntegerRange::GetPlusText() const {
  std::string out = text_;
  std::replace(out.begin(), out.end(), ',', '+');
  return out;
}

// Members outside the new limits stay until an edit passes them through Normalise, as adding or
// KeepFirst does; the removals do not clamp.
void TIntegerRange::SetLimits(int32_t min, int32_t max) {
  all_min_ = min;
  all_max_ = max;
}

// ---------------------------------------------------------------------------

TIntegerRangeList::TIntegerRangeList(std::string_view text) { SetText(text); }

void TIntegerRangeList::SetText(std::string_view text) {
  ranges_.clear();
  size_t i = 0;
  while (i < text.size()) {
    size_t end = i;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    AddText(text.substr(i, end - i));
    // CR LF counts as one line end, so a 1, two CR LF pairs and a 2 give three sets, the middle
    // one empty.
    if (end < text.size() && text[end] == '\r') ++end;
    if (end < text.size() && text[end] == '\n') ++end;
    i = end;
  }
}

std::string TIntegerRangeList::GetText() const {
  std::string out;
  for (const auto& range : ranges_) {
    // An empty set writes a bare line break, which SetText reads back as an empty set in the same
    // position.
    out += range->GetText();
    out += "\r\n";
  }
  return out;
}

int TIntegerRangeList::AddText(std::string_view text) { return Add(std::make_unique<TIntegerRange>(text)); }

int TIntegerRangeList::Add(std::unique_ptr<TIntegerRange> range) {
  if (!range) return -1;
  ranges_.push_back(std::move(range));
  return Count() - 1;
}

// The list keeps ownership; the pointer survives later additions but not the deletion of its set
// or a new SetText.
TIntegerRange* TIntegerRangeList::GetRange(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return ranges_[static_cast<size_t>(index)].get();
}

void TIntegerRangeList::DeleteEmpty() {
  std::erase_if(ranges_, [](const auto& range) { return range->IsEmpty(); });
}

int TIntegerRangeList::NonEmptyCount() const {
  return static_cast<int>(std::count_if(ranges_.begin(), ranges_.end(),
                                        [](const auto& range) { return !range->IsEmpty(); }));
}

TIntegerRange* TIntegerRangeList::FindRangeOf(int64_t value) const {
  const int index = IndexOfValue(value);
  return index < 0 ? nullptr : ranges_[static_cast<size_t>(index)].get();
}

int TIntegerRangeList::IndexOfValue(int64_t value) const {
  for (size_t i = 0; i < ranges_.size(); ++i)
    if (ranges_[i]->Contains(value)) return static_cast<int>(i);
  return -1;
}

}  // namespace setup
