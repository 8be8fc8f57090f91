#pragma once
// Time zones as the configurator keeps them: one named zone in the
// east-positive display form ("EET+2EEST+1,M3.5.0/03:00:00,M10.5.0/04:00:00"
// is two hours ahead of UTC, one more in summer) with its parsed parts and
// the west-positive POSIX form the device's etc/TZ wants, and the
// program-wide list of named zones whose current entry the port zone name
// "localtime" stands for. An abbreviation is letters (no lower-case ones)
// or, as POSIX and tzdata write zones without a name of letters, a quoted
// one: "<-04>-4<-03>+1,M9.1.6/24,M4.1.6/24" is Santiago's. A quoted name
// of digits names its own offset, and the offsets must agree with it:
// tzdata's own west-positive text "<-04>4<-03>,M9.1.6/24,M4.1.6/24" is
// refused here (it would be UTC+4 all year).
//
// Only the three refusals below say why a text is refused; everything else
// refuses silently (the checks answer false, a parse leaves the parts of an
// invalid piece as they were, lookups answer none, -1, empty or the input
// itself).
//
// GUI thread only, like the rest of the configurator's model: the global
// list and the global zone are made on first use and never locked.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/text_outcome.h"

namespace setup {

class TTimeZoneList;

class TPosixTimezoneString {
 public:
  static constexpr std::string_view DefaultZone = "EET+2EEST+1,M3.5.0/03:00:00,M10.5.0/04:00:00";
  static constexpr std::string_view DefaultName = "Tallinn, Estonia";

  TPosixTimezoneString();
  // A copy belongs to no list; assigning into a listed zone keeps its list
  // (and tells it the name may have changed).
  TPosixTimezoneString(const TPosixTimezoneString& other);
  TPosixTimezoneString& operator=(const TPosixTimezoneString& other);

  // Zone takes the text exactly as passed; the parts take the values of its
  // valid pieces.
  void SetZoneText(std::string_view text);
  void SetName(std::string_view name);
  // Each sets its part unchecked, then rebuilds Zone.
  void SetStdName(std::string_view v);
  void SetStdOffset(std::string_view v);
  void SetDstName(std::string_view v);
  void SetDstOffset(std::string_view v);
  void SetStartDate(std::string_view v);
  void SetStartTime(std::string_view v);
  void SetEndDate(std::string_view v);
  void SetEndTime(std::string_view v);
  // No DST; the other DST parts stay for when a DST name comes back.
  void ClearDst();
  // Exactly two lines: name and zone text; anything else changes nothing.
  void SetFromLines(std::string_view text);
  // `separator` twice is the line break, once it stands for ','.
  void SetFromSeparated(char separator, std::string_view text);

  // Name CR LF Zone.
  std::string GetLinesText() const;
  // Name, separator twice, Zone, every ',' then the separator. With '#'
  // this is the form the setup files store.
  std::string GetEntryText(char separator) const;
  // The west-positive device form. Offsets keep their minutes and seconds
  // ("IST+5:30" gives "IST-5:30"); an unreadable offset counts 0, an empty
  // standard offset 0 and an empty DST offset one hour, as POSIX reads a
  // DST name without one ("CET+1CEST,..." gives "CET-1CEST-2,...").
  std::string GetPosixZone() const;
  // Refused, with why, when etc/TZ must not take this zone's device form
  // (its text is no valid zone).
  platform::TextOutcome DeviceFormRefusal() const;

  // Refused, with why, when the text is no zone: not of the zone form, or
  // a quoted numeric abbreviation ("<-04>", which names UTC-4) that its
  // offsets contradict in this east-positive form ("<-04>4", as tzdata
  // writes it west-positive, would be UTC+4): the message says what to
  // write instead. Refused too is what the device would read otherwise
  // than shown from the device form: a name of letters shorter than three
  // or with other characters (POSIX reads no zone in it), a summer time
  // more than 24 hours from UTC (POSIX offsets have no more).
  static platform::TextOutcome ZoneTextRefusal(std::string_view text);
  // Refused, with why, when the name would not read back from the setup
  // files as itself (their storage form above): a '#', two commas in a
  // row, a comma at its start or end, a line break. "Berlin,,DE" read
  // back as another entry and left the current zone at the list's first.
  static platform::TextOutcome NameRefusal(std::string_view name);
  static bool IsValidZone(std::string_view text);
  static bool IsValidSpec(std::string_view text, bool three_part);
  static bool IsValidRule(std::string_view text);
  static bool IsValidDate(std::string_view text);
  // [+-]hh[:mm[:ss]], hours 0 to 23.
  static bool IsValidOffset(std::string_view text, bool empty_allowed);
  // A rule's time: empty, or [+-]h[h[h]][:mm[:ss]] with hours 0 to 167.
  static bool IsValidTime(std::string_view text);

  struct TSpec {
    bool Valid = false;
    std::string StdName, StdOffset, DstName, DstOffset;
  };
  static TSpec ParseSpec(std::string_view text, bool three_part);
  struct TRule {
    bool Valid = false;
    std::string Date, Time;
  };
  static TRule SplitRule(std::string_view text);

  void ParsePosixTz();
  void Rebuild();

  std::string Zone;
  std::string Name;
  std::string StdName;
  std::string StdOffset;
  std::string DstName;
  std::string DstOffset;
  std::string StartDate;
  std::string StartTime;
  std::string EndDate;
  std::string EndTime;

 private:
  friend class TTimeZoneList;
  void NameChanged();
  // The list holding this zone as an entry, which indexes it by name.
  TTimeZoneList* Owner_ = nullptr;
};

// Names compare with every blank removed, case kept, first match winning;
// "localtime" in any case stands for the current entry's name. Lookups go
// through an index kept in step with the entries, so loading a file of many
// zone rows stays linear.
class TTimeZoneList {
 public:
  TTimeZoneList() = default;
  TTimeZoneList(const TTimeZoneList&) = delete;
  TTimeZoneList& operator=(const TTimeZoneList&) = delete;

  // List input: name "##" zone text, further '#' standing for ','.
  int Add(std::string_view list_input);
  void AddOrUpdate(std::string_view name, std::string_view zone);
  TPosixTimezoneString* AddOrUpdateZone(std::string_view name, std::string_view zone);
  // An entry as the setup files store it ('#' form).
  void ImportEntry(std::string_view entry);
  // Refused, with why and what to do, when an entry in that form holds a
  // name the files cannot give back (NameRefusal): "Berlin##DE##CET..." was
  // written for "Berlin,,DE" and reads as "Berlin"; "Berlin###CET..." for
  // "Berlin," reads with no zone. Files written before the zone editor
  // refused such names hold them; the readers say so as they read.
  static platform::TextOutcome StoredEntryRefusal(std::string_view entry);
  // The stored current zone: a bare zone text, or an entry in '#' form.
  void SetCurrentFromText(std::string_view text);
  void SetCurrentZone(const TPosixTimezoneString* zone);
  void SetLocaltimeZone(std::string_view zone);
  void RenameOrUpdate(std::string_view former_name, const TPosixTimezoneString& zone);
  // Takes the entry out of the list (nothing out of range). Removing the
  // current entry makes the first remaining entry current (none when the
  // list is empty).
  void Remove(int index);
  // Takes every entry out; none is current until one is added.
  void Clear();

  int IndexOfName(std::string_view name) const;
  TPosixTimezoneString* FindByName(std::string_view name) const;
  std::string FindZoneText(std::string_view name) const;
  std::string ResolveZone(std::string_view name_or_zone) const;
  std::string GetNamedZone(std::string_view name, std::string_view separator) const;
  std::string GetLocaltimeZone() const;
  TPosixTimezoneString* GetCurrent() const { return Current; }
  std::string GetCurrentEntryText() const;
  // None / empty when the index is out of range.
  TPosixTimezoneString* GetZone(int index) const;
  std::string GetEntryText(int index) const;
  int Count() const { return static_cast<int>(Entries_.size()); }

  TPosixTimezoneString Scratch;
  TPosixTimezoneString* Current = nullptr;

 private:
  friend class TPosixTimezoneString;
  void Reindex() const;
  std::vector<std::unique_ptr<TPosixTimezoneString>> Entries_;
  // Blank-free name -> first entry of that name; rebuilt when a listed
  // zone's name changes behind the list's back.
  mutable std::unordered_map<std::string, size_t> Index_;
  mutable bool IndexStale_ = false;
};

// The four zones every list starts with, in list-input form.
inline constexpr std::string_view DefaultZoneEntries[] = {
    "Tallinn,Estonia##EET+2EEST+1,M3.5.0/03:00:00,M10.5.0/04:00:00",
    "Helsinki,Finland##EET+2EEST+1,M3.5.0/03:00:00,M10.5.0/04:00:00",
    "Stockholm,Sweden##CET+1CEST+1,M3.5.0/02:00:00,M10.5.0/03:00:00",
    "UTC##UTC",
};

// The program's zone list (the four default zones, the first current) and
// a free zone for checking texts; made on first use, GUI thread only.
TTimeZoneList& GlobalTimeZoneList();
TPosixTimezoneString& GlobalPosixTimezone();

}  // namespace setup
