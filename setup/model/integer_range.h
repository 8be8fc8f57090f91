#pragma once
// Sets of integers with a text form: forbidden ports, port mirroring groups,
// translation pairs, interface and VLAN lists. The text is what the setup
// files store, so it is a file format: any text is read ("5,1..3", "all",
// items split at "," and line breaks), and the text written is always the
// normal form ("1..3,5"): runs of three or more as "a..b", two neighbours
// as "a,b", single values alone, ascending, joined by ",".
//
// Members are held as ascending, disjoint, non-adjacent runs. Arithmetic on
// run ends is done in 64 bits, so limits up to the 32-bit ends never
// overflow (a run end + 1, a count of 2^32 members).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

class TIntegerRange {
 public:
  static constexpr int32_t DefaultAllMin = 0;
  static constexpr int32_t DefaultAllMax = 2147483646;

  // Empty set, limits 0..2147483646.
  TIntegerRange() = default;
  // CreateFromText.
  explicit TIntegerRange(std::string_view text);
  virtual ~TIntegerRange() = default;
  TIntegerRange(const TIntegerRange&) = default;
  TIntegerRange& operator=(const TIntegerRange&) = default;

  // Replaces the set by the members of the text: "all" in any letter case
  // is the whole of the limits; otherwise each item (split at "," and line
  // breaks) is a value >= 0 or "a..b" (a missing or unreadable a is 0, an
  // unreadable b drops the item). Runs are clamped to the limits, sorted
  // and merged; items that give nothing are dropped without a message.
  void SetText(std::string_view text);
  const std::string& GetText() const { return text_; }

  // Adds the members of the text ("all" replaces the set).
  void AddText(std::string_view text);
  // Adds one value; a negative value adds nothing.
  void AddValue(int32_t value);
  // Adds the other set's members; nothing for a missing set.
  void AddRange(const TIntegerRange* other);
  void RemoveValue(int64_t value);
  // Removes the other set's members.
  void RemoveRange(const TIntegerRange& other);
  // Removes the members of the text, read with the default limits.
  void RemoveText(std::string_view text);
  // Becomes the values of lo..hi that are not members, clamped to the
  // limits. With hi < lo only the gaps between the present runs; the empty
  // set then becomes the whole of the limits, and a whole set becomes empty.
  void Complement(int64_t lo, int64_t hi);
  // Keeps the n smallest members.
  void KeepFirst(int64_t n);

  int64_t Count() const;
  // The member at a 0-based position in ascending order; -1 when there is
  // no such position.
  int64_t ValueAt(int64_t index) const;
  bool Contains(int64_t value) const;
  bool IsEmpty() const { return text_.empty(); }
  // Exactly one run that covers the limits.
  bool IsAll() const;
  // The normal text with "+" in place of "," (the setup CSV's form).
  std::string GetPlusText() const;

  // New limits for later texts; the present members stay as they are.
  void SetLimits(int32_t min, int32_t max);

  int32_t AllMin() const { return all_min_; }
  int32_t AllMax() const { return all_max_; }
  // Smallest and largest member; Max < Min for the empty set.
  int64_t Min() const { return min_; }
  int64_t Max() const { return max_; }
  size_t RunCount() const { return runs_.size(); }
  int32_t Lo(size_t run) const { return runs_[run].lo; }
  int32_t Hi(size_t run) const { return runs_[run].hi; }

 protected:
  // Called after every rebuild of the text, with the text before it.
  virtual void Changed(const std::string& old_text);

 private:
  struct Run {
    int32_t lo;
    int32_t hi;
  };
  struct Candidate {
    int64_t lo;
    int64_t hi;
  };

  // Clamps, sorts and merges the candidates into the runs, then rebuilds
  // the text.
  void Normalise(std::vector<Candidate>& candidates);
  // Takes runs that are already ascending, disjoint and not adjacent.
  void SetRuns(std::vector<Run> runs);
  void Rebuild();

  std::vector<Run> runs_;
  std::string text_;
  int64_t min_ = 0;
  int64_t max_ = -1;
  int32_t all_min_ = DefaultAllMin;
  int32_t all_max_ = DefaultAllMax;
};

// Several sets, one per line of a text (port mirroring groups, translation
// pairs). Empty lines stay as empty sets, so line positions keep their
// meaning.
class TIntegerRangeList {
 public:
  TIntegerRangeList() = default;
  explicit TIntegerRangeList(std::string_view text);

  // One set per line (lines end at CR, LF or CR LF; a final line break adds
  // no line), each with the default limits.
  void SetText(std::string_view text);
  // Each set's text followed by CR LF.
  std::string GetText() const;
  int AddText(std::string_view text);
  // The list takes the set; a missing set is not added (-1).
  int Add(std::unique_ptr<TIntegerRange> range);
  int Count() const { return static_cast<int>(ranges_.size()); }
  // The set at the position; nullptr outside the list.
  TIntegerRange* GetRange(int index) const;
  void ClearRanges() { ranges_.clear(); }
  void DeleteEmpty();
  int NonEmptyCount() const;
  // The first set in list order that holds the value; nullptr when none.
  TIntegerRange* FindRangeOf(int64_t value) const;
  int IndexOfValue(int64_t value) const;

 private:
  std::vector<std::unique_ptr<TIntegerRange>> ranges_;
};

}  // namespace setup
