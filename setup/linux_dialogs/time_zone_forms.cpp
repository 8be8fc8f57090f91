/*
 * Edits single time zones and the program's list of them. In the zone frame the part fields and
 * the whole text are two views of one zone object: a change to either goes into the zone, and the
 * other view is refreshed from it. CommitToList then hands the zone to the list. The list frame
 * works on rows that point at the list's zones, so deleting a row takes effect in the list only
 * when Apply runs. Fill has to come before Apply, which removes each list entry that has no row.
 */
#include "setup/linux_dialogs/time_zone_forms.h"

#include "setup/linux_config/text_blocks.h"
#include "setup/linux_dialogs/time_settings_form.h"

namespace setup {

// --- one zone ---

std::string& TTimeZone_Frame::PartText(TPart part) {
  switch (part) {
    case TPart::Std: return Std;
    case TPart::Offset1: return Offset1;
    case TPart::Dst: return Dst;
    case TPart::Offset2: return Offset2;
    case TPart::Start: return Start;
    case TPart::Time1: return Time1;
    case TPart::End: return End;
    case TPart::Time2: return Time2;
  }
  // Reached only by a value outside the enumeration; the reference must still refer to something.
  return Std;
}

void TTimeZone_Frame::LoadZone(std::string_view lines_text) {
  zone_.SetFromLines(lines_text);
  ZoneText = zone_.Zone;
  ZoneTextRed = false;
  ZoneTextProblem.clear();
  NameRed = false;
  NameProblem.clear();
  // Remembers the name before editing, so that CommitToList can tell the list which entry a
  // renamed zone belongs to.
  former_name_ = zone_.Name;
  for (bool& red : red_) red = false;
  ShowZone();
}

void TTimeZone_Frame::ShowZone() {
  Name = zone_.Name;
  Std = zone_.StdName;
  Offset1 = zone_.StdOffset;
  Dst = zone_.DstName;
  Offset2 = zone_.DstOffset;
  Start = zone_.StartDate;
  Time1 = zone_.StartTime;
  End = zone_.EndDate;
  Time2 = zone_.EndTime;
  DstTicked = !zone_.DstName.empty();
}

void TTimeZone_Frame::EditName(std::string_view text) {
  Name = text;
  const platform::TextOutcome name = TPosixTimezoneString::NameRefusal(text);
  NameRed = !name;
  NameProblem = name.Message;
  // An emptied field is not passed on, so the zone keeps its last name that was not empty.
  if (!text.empty()) zone_.SetName(text);
}

void TTimeZone_Frame::EditPart(TPart part, std::string_view text) {
  PartText(part) = text;
  bool valid = false;
  switch (part) {
    case TPart::Std:
      valid = TPosixTimezoneString::IsValidSpec(text, false);
      zone_.SetStdName(text);
      break;
    case TPart::Dst:
      valid = TPosixTimezoneString::IsValidSpec(text, false);
      zone_.SetDstName(text);
      break;
    case TPart::Offset1:
      valid = TPosixTimezoneString::IsValidOffset(text, false);
      zone_.SetStdOffset(text);
      break;
    case TPart::Offset2:
      valid = TPosixTimezoneString::IsValidOffset(text, true);
      zone_.SetDstOffset(text);
      break;
    case TPart::Start:
      valid = TPosixTimezoneString::IsValidDate(text);
      zone_.SetStartDate(text);
      break;
    case TPart::End:
      valid = TPosixTimezoneString::IsValidDate(text);
      zone_.SetEndDate(text);
      break;
    case TPart::Time1:
      valid = TPosixTimezoneString::IsValidTime(text);
      zone_.SetStartTime(text);
      break;
    case TPart::Time2:
      valid = TPosixTimezoneString::IsValidTime(text);
      zone_.SetEndTime(text);
      break;
  }
  // The enumeration value is the index, so red_ needs as many elements as TPart has values.
  red_[static_cast<size_t>(part)] = !valid;
  ZoneText = zone_.Zone;
}

void TTimeZone_Frame::ClickDst(bool ticked) {
  DstTicked = ticked;
  // Ticking changes only the box; daylight saving comes back into the zone when its parts are
  // edited.
  if (ticked) return;
  zone_.ClearDst();
  ZoneText = zone_.Zone;
}

void TTimeZone_Frame::EditZoneText(std::string_view text) {
  ZoneText = text;
  zone_.SetZoneText(text);
  const platform::TextOutcome zone = TPosixTimezoneString::ZoneTextRefusal(text);
  ZoneTextRed = !zone;
  ZoneTextProblem = zone.Message;
  // The part fields follow only an accepted text, so a half-typed one doesn't overwrite them.
  if (!ZoneTextRed) ShowZone();
}

void TTimeZone_Frame::CommitToList(TTimeZoneList& list) const {
  // A skipped name is no error: TTimezoneForm::Ok still returns true for "custom..", and the list
  // stays as it was.
  if (zone_.Name.empty() || SameTextNoCase(zone_.Name, "custom..")) return;
  if (!TPosixTimezoneString::NameRefusal(zone_.Name)) return;
  list.RenameOrUpdate(former_name_, zone_);
}

bool TTimezoneForm::Ok() {
  if (const platform::TextOutcome name = TPosixTimezoneString::NameRefusal(zone_.Name); !name) {
    host_.Ask("Time Zone", name.Message, {"Go back"});
    return false;
  }
  Frame.CommitToList(list_);
  host_.MarkConfigurationChanged();
  return true;
}

// --- the list ---

void TFrame_TImezoneList::Fill() {
  Rows.clear();
  for (int i = 0; i < list_.Count(); ++i) {
    TPosixTimezoneString* zone = list_.GetZone(i);
    Rows.push_back({zone, zone->Name, zone->Zone});
  }
  // The empty row at the end stands for a new zone. The other methods recognise it by its position
  // or its null Zone, so it has to stay last.
  Rows.push_back({});
  Refresh();
}

void TFrame_TImezoneList::Refresh() {
  ComboNames.clear();
  ComboIndex = -1;
  const TPosixTimezoneString* current = list_.GetCurrent();
  for (TRow& row : Rows) {
    if (row.Zone == nullptr) continue;
    row.Name = row.Zone->Name;
    row.Text = row.Zone->Zone;
    // The index counts ComboNames, not Rows, and the first row with the current name wins.
    if (current != nullptr && row.Name == current->Name && ComboIndex < 0)
      ComboIndex = static_cast<int>(ComboNames.size());
    ComboNames.push_back(row.Name);
  }
}

std::string TFrame_TImezoneList::NumberText(int row) const {
  return row == static_cast<int>(Rows.size()) - 1 ? "new" : std::to_string(row + 1) + ".";
}

bool TFrame_TImezoneList::ZoneCellValid(int row) const {
  if (row < 0 || row >= static_cast<int>(Rows.size()) - 1) return true;
  return TPosixTimezoneString::IsValidZone(Rows[static_cast<size_t>(row)].Text);
}

std::string TFrame_TImezoneList::EditorText(int row) const {
  if (row < 0 || row >= static_cast<int>(Rows.size())) return {};
  const TRow& r = Rows[static_cast<size_t>(row)];
  // The row index gives the proposed name: with four zones the last row is row 4 and starts as
  // "TZ4".
  if (r.Zone == nullptr) return "TZ" + std::to_string(row) + "\r\nUTC";
  return r.Zone->GetLinesText();
}

void TFrame_TImezoneList::EditorConfirmed(int row, int count_before) {
  // A grown count shows that the editor added a zone, which is taken from the end of the list.
  // From 4 to 5 entries, GetZone(4) fills the last row and a fresh empty one follows. If the count
  // is unchanged, the rows are only refreshed.
  if (row == static_cast<int>(Rows.size()) - 1 && list_.Count() > count_before) {
    TPosixTimezoneString* added = list_.GetZone(list_.Count() - 1);
    Rows.back() = {added, added->Name, added->Zone};
    Rows.push_back({});
  }
  Refresh();
}

void TFrame_TImezoneList::DeleteRow(int row) {
  if (row < 0 || row >= static_cast<int>(Rows.size()) - 1) return;
  const TPosixTimezoneString* current = list_.GetCurrent();
  // The current zone is the list's, not the one chosen in the combo box.
  if (current != nullptr && Rows[static_cast<size_t>(row)].Name == current->Name) return;
  Rows.erase(Rows.begin() + row);
  Refresh();
}

void TFrame_TImezoneList::Apply() {
  // The chosen zone first: it must stay the same object while entries go.
  TPosixTimezoneString* chosen = nullptr;
  int seen = 0;
  for (const TRow& row : Rows) {
    if (row.Zone == nullptr) continue;
    // Counts only rows with a zone, as Refresh does for ComboNames. With index 1 and zones A, B,
    // C, the count reaches 1 at B.
    if (seen++ == ComboIndex) chosen = row.Zone;
  }
  // Runs from the end because a removal shifts the entries behind it, and those have already been
  // visited.
  for (int i = list_.Count() - 1; i >= 0; --i) {
    const std::string& name = list_.GetZone(i)->Name;
    bool shown = false;
    for (const TRow& row : Rows)
      if (row.Zone != nullptr && SameTextNoCase(row.Name, name)) shown = true;
    if (!shown) list_.Remove(i);
  }
  // With no choice, ComboIndex being -1, the current zone is left to the list.
  if (chosen != nullptr) list_.SetCurrentZone(chosen);
}

void TForm_TZList::Ok() {
  Frame.Apply();
  // Read after Apply, which may have changed the current zone; without one the TZ file is not
  // written.
  if (const TPosixTimezoneString* current = list_.GetCurrent())
    WriteDeviceTimeZone(host_, *current, "Time Zones");
  host_.RefreshConfTree();
  // etc/TZ is part of the configuration: its change must not go unsaved.
  host_.MarkConfigurationChanged();
}

}  // namespace setup
