/*
 * Turns the constexpr field tables of the header into the lists and phrases that its callers ask
 * for, and checks those tables while compiling. The static_asserts stop the build when places have
 * gaps or repeats, when the upper protocol groups stray from their keywords, or when an editor
 * offers a word the load would not take. At run time the column descriptions are built once, on
 * first request, with each keyword column's words written into its meaning. The other functions
 * work straight from the constant tables and keep no state.
 */
#include "concentrator/config/table_columns.h"

#include <algorithm>

#include "platform/plain_text.h"

namespace conc {

namespace {

struct TNamedTable {
  std::string_view Name;
  std::span<const TTableField> Fields;
};

// In the order the loaders read the tables.
constexpr TNamedTable Tables[] = {{"Ylem_kanal", table_fields::Ylem_kanal},
                                  {"Kanal", table_fields::Kanal},
                                  {"Kontr", table_fields::Kontr},
                                  {"Objektid", table_fields::Objektid}};

bool Described(const TTableField& f) { return f.Load.Need != TColumnNeed::Not_Read; }

// Places 1..n, each once, over the fields that have one: a place given
// twice or left out would drop a column from its list or the guide.
constexpr bool Places_Run_From_One(std::span<const TTableField> fields, int (*place)(const TTableField&)) {
  int count = 0;
  for (const TTableField& f : fields)
    if (place(f) != 0) ++count;
  // With `count` places in use, each of 1..count must turn up exactly once. Places 1, 2, 4 give
  // count 3, and p = 3 is found nowhere, so the check fails.
  for (int p = 1; p <= count; ++p) {
    int found = 0;
    for (const TTableField& f : fields)
      if (place(f) == p) ++found;
    if (found != 1) return false;
  }
  for (const TTableField& f : fields)
    if (place(f) < 0 || place(f) > count) return false;
  return true;
}

constexpr int Load_Place(const TTableField& f) { return f.Load.Need == TColumnNeed::Not_Read ? 0 : f.Load.Place; }
constexpr int Grid_Place(const TTableField& f) { return f.Grid.Place; }
constexpr int Opc_Place(const TTableField& f) { return f.Opc_Grid.Place; }

// Load_Place reports 0 for a Not_Read field, which would hide a place given to it by mistake; the
// loop here rejects such a place first.
constexpr bool Places_Hold(std::span<const TTableField> fields) {
  for (const TTableField& f : fields)
    if (f.Load.Need == TColumnNeed::Not_Read && f.Load.Place != 0) return false;
  return Places_Run_From_One(fields, Load_Place) && Places_Run_From_One(fields, Grid_Place) &&
         Places_Run_From_One(fields, Opc_Place);
}

static_assert(Places_Hold(table_fields::Ylem_kanal));
static_assert(Places_Hold(table_fields::Kanal));
static_assert(Places_Hold(table_fields::Kontr));
static_assert(Places_Hold(table_fields::Objektid));

// The upper channels' protocol groups are Upper_Protocol_Keywords, word
// by word in their order.
constexpr bool Groups_Are_Upper_Protocols() {
  // `i` runs on across the groups, so splitting the words into groups differently changes nothing,
  // but their order counts. The final comparison catches keywords that no group covers.
  size_t i = 0;
  for (const TWordGroup& g : column_words::Upper_Protocol_Groups)
    for (const std::string_view w : g.Words)
      if (i >= std::size(Upper_Protocol_Keywords) || w != Upper_Protocol_Keywords[i++].Keyword) return false;
  return i == std::size(Upper_Protocol_Keywords);
}
static_assert(Groups_Are_Upper_Protocols());

// What an editor offers to pick in a keyword column is a word the load
// takes there.
constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr bool Same_Word(std::string_view a, std::string_view b, bool any_case) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (any_case ? Lower(a[i]) != Lower(b[i]) : a[i] != b[i]) return false;
  return true;
}
constexpr bool Picks_Are_Words(std::span<const TTableField> fields) {
  for (const TTableField& f : fields) {
    // A column without a word list, such as KIIRUS with its speeds, may offer any picks.
    if (!f.Load.Words) continue;
    for (const TGridPlace* grid : {&f.Grid, &f.Opc_Grid})
      for (const std::string_view pick : grid->Picks) {
        bool taken = false;
        // Letter case follows the column's own rule: the pick "Internal" passes in KONV_TUUP
        // because Routing sets Any_Case, while a pick of TUUP must match exactly.
        for (const TWordGroup& g : f.Load.Words->Groups)
          for (const std::string_view word : g.Words) taken = taken || Same_Word(pick, word, f.Load.Words->Any_Case);
        if (!taken) return false;
      }
  }
  return true;
}
static_assert(Picks_Are_Words(table_fields::Ylem_kanal));
static_assert(Picks_Are_Words(table_fields::Kanal));
static_assert(Picks_Are_Words(table_fields::Kontr));
static_assert(Picks_Are_Words(table_fields::Objektid));

// "a", "a or b", "a, b or c".
std::string Joined_Words(std::span<const std::string_view> words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i)
    text += std::string(i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + std::string(words[i]);
  return text;
}

// The meaning with its column's words in place of "{words}".
std::string Described_Meaning(const TTableField& f) {
  std::string meaning(f.Load.Meaning);
  const size_t at = meaning.find("{words}");
  // 7 is the length of "{words}"; only its first occurrence is replaced.
  if (f.Load.Words && at != std::string::npos) meaning.replace(at, 7, Words_Meaning(*f.Load.Words));
  return meaning;
}

std::vector<TColumnDescription> Describe_Tables() {
  std::vector<TColumnDescription> all;
  for (const TNamedTable& t : Tables) {
    std::vector<const TTableField*> read;
    for (const TTableField& f : t.Fields)
      if (Described(f)) read.push_back(&f);
    // Layout order is not load order: in Objektid, YT_KONTR_2 (place 8) stands after YT_JUHT_KANAL
    // (place 28).
    std::ranges::sort(read, {}, [](const TTableField* f) { return f->Load.Place; });
    for (const TTableField* f : read)
      all.push_back({t.Name, f->Column, f->Load.Kind, f->Load.Need == TColumnNeed::Required, Described_Meaning(*f)});
  }
  return all;
}

const std::vector<TColumnDescription>& Descriptions() {
  // Lives until the program ends, so the span Column_Descriptions gives out stays valid.
  static const std::vector<TColumnDescription> all = Describe_Tables();
  return all;
}

bool Same_Name(std::string_view a, std::string_view b) { return platform::Lower_Case(a) == platform::Lower_Case(b); }

}  // namespace

std::span<const TTableField> Table_Fields(std::string_view table) {
  for (const TNamedTable& t : Tables)
    if (Same_Name(t.Name, table)) return t.Fields;
  return {};
}

// `grid` picks the layout: TUUP is third by Grid and second by Opc_Grid. The result points into
// `fields`, which must outlive it.
std::vector<const TTableField*> Grid_Fields(std::span<const TTableField> fields, TGridPlace TTableField::*grid) {
  std::vector<const TTableField*> shown;
  for (const TTableField& f : fields)
    if ((f.*grid).Place > 0) shown.push_back(&f);
  std::ranges::sort(shown, {}, [grid](const TTableField* f) { return (f->*grid).Place; });
  return shown;
}

std::span<const TColumnDescription> Column_Descriptions() { return Descriptions(); }

std::vector<std::string_view> Words_Of(const TColumnWords& words) {
  std::vector<std::string_view> all;
  for (const TWordGroup& g : words.Groups) all.insert(all.end(), g.Words.begin(), g.Words.end());
  return all;
}

std::string Words_List(const TColumnWords& words) {
  std::string list = Joined_Words(Words_Of(words));
  // Only the part of Also before its colon is used, or all of it when it has none: parity gives
  // "E, O or N, or a digit 1 to 9".
  if (!words.Also.empty()) list += ", or " + std::string(words.Also.substr(0, words.Also.find(':')));
  return list;
}

// Unlike Words_List, keeps Also whole, explanation included: "E: even parity; O: odd parity; ...".
std::string Words_Meaning(const TColumnWords& words) {
  std::string text;
  for (const TWordGroup& g : words.Groups)
    text += (text.empty() ? "" : "; ") + Joined_Words(g.Words) + (g.Means.empty() ? "" : ": " + std::string(g.Means));
  if (!words.Also.empty()) text += "; " + std::string(words.Also);
  return text;
}

std::string_view Kind_Name(TColumnKind kind) {
  switch (kind) {
    case TColumnKind::Number: return "number";
    case TColumnKind::Text: return "text";
    case TColumnKind::Date_Time: return "date-time";
  }
  return "number";
}

}  // namespace conc
