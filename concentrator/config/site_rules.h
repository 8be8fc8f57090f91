#pragma once
// What ties the rows of a site's tables together, one rule a row: one
// station per address on a link, one line per COM port, an address within
// the octets it is sent in, a version the channel speaks, a channel a
// controller names, ... The table of words (table_columns.h) checks each
// cell by itself; these check the rows against each other once the tables
// are read. Each rule names the table, row and column that break it, in
// the log and on stderr, with what the load did with the row and the fix;
// the setup guide lists the rules from this same table (a test holds the
// guide to it). GUI thread, while no channel thread exists.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "concentrator/config/table_rows.h"
#include "concentrator/image/process_image.h"

namespace conc {

// When a rule is checked: once the channel tables are in the image
// (Ylem_kanal, Kanal, Kontr), or on the object rows before the object
// array is installed; Row_Read: the loader applies it as it reads the row,
// where its outcome decides what else is read (a controller of no channel
// is not loaded at all).
enum class TRuleStage { Row_Read, Channels, Objects };

// The rows the channel tables were read from, for the rules' lines.
struct TLoadedRows {
  const TableRows* Ylem_kanal = nullptr;
  const TableRows* Kanal = nullptr;
  const TableRows* Kontr = nullptr;
  // The Kontr row (0 for the first) of each channel's controller slot; -1
  // for a slot no row filled.
  std::array<std::array<int, Max_Controllers + 1>, Max_Channels + 1> Controller_Row{};
};

struct TRuleScope {
  const TLoadedRows* Rows = nullptr;   // the Channels stage
  std::span<TObjectRec> Objects = {};  // the Objects stage: the rows' objects in table order
};

struct TSiteRule {
  std::string_view Where;    // "Kontr.ASDU_AADR": the table and column a line names
  std::string_view Rule;     // what must hold, in the guide's words
  std::string_view Outcome;  // what the load does with a row that breaks it
  TRuleStage Stage = TRuleStage::Channels;
  void (*Check)(TRuleScope& scope) = nullptr;  // none for Row_Read
};

std::span<const TSiteRule> Site_Rules();

// Runs every rule of `stage`, in the table's order.
void Apply_Site_Rules(TRuleStage stage, TRuleScope scope);

// Once the objects are in the image: each station of a channel a rule
// left out (a second line on a COM port) is logged lost, and its status
// object and its channel's show it failed, as a port that cannot be opened
// shows them.
void Show_Left_Out_Stations_Failed();

// A check's lines about many objects: the first 20 are said (by `say`;
// none: in the log alone), then how many there were in all.
class CappedLog {
 public:
  explicit CappedLog(std::string what, void (*say)(std::string_view) = nullptr);
  void Line(const std::string& line);
  void Close() const;

 private:
  static constexpr int Max_Lines = 20;
  std::string what_;
  void (*say_)(std::string_view);
  int count_ = 0;
};

// The largest address `octets` octets hold (0 for none, at most 4).
int64_t Largest_Address(int octets);

// Whether the environment's TZ names a zone this system has: unset or
// empty (the system's zone), a file of the zone database (`zoneinfo`, or
// one named by an absolute path), or a zone written out in the POSIX way
// ("EET-2EEST,M3.5.0/3,M10.5.0/4").
bool Time_Zone_Exists(std::string_view tz, std::string_view zoneinfo);

}  // namespace conc
