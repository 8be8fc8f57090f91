#pragma once
// What the loaders read of the four configuration tables: every column with
// the kind of value it must hold, whether the table loads without it, and
// what it means to the concentrator, with its unit. The loaders bind their
// columns through this list (TableRows::Bind(column)), and the setup guide
// (docs/setup-guide.md) describes the tables in the same words; a test holds
// the guide to the list, so the two cannot drift apart.

#include <span>
#include <string_view>

namespace conc {

// The kind of value a column must hold; TableRows binds a column only when
// its field type is of that kind.
enum class TColumnKind { Number, Text, Date_Time };

struct TColumnDescription {
  std::string_view Table;   // "Ylem_kanal", "Kanal", "Kontr", "Objektid"
  std::string_view Column;  // as the table names it
  TColumnKind Kind;
  bool Required;            // the table does not load without it
  std::string_view Meaning;
};

// Every column, table by table in the order the loaders read the tables
// (Ylem_kanal, Kanal, Kontr, Objektid), each table's in the order of its
// usual layout.
std::span<const TColumnDescription> Column_Descriptions();

// The description of a column of a table (names compared without regard
// to letter case); nullptr when the loaders do not read it.
const TColumnDescription* Describe_Column(std::string_view table, std::string_view column);

// "number", "text", "date-time": the kind as the guide writes it.
std::string_view Kind_Name(TColumnKind kind);

}  // namespace conc
