#pragma once
// The models of the Time Zone dialog (one named zone edited part by part
// or as a whole text) and of the Time Zones dialog (the program's zone
// list, the current zone, and etc/TZ written on OK).

#include <string>
#include <string_view>
#include <vector>

#include "setup/linux_config/time_zones.h"
#include "setup/linux_dialogs/linux_dialog_host.h"

namespace setup {

class TTimeZone_Frame {
 public:
  // The parts in the order of the editor's controls.
  enum class TPart { Std, Offset1, Dst, Offset2, Start, Time1, End, Time2 };

  explicit TTimeZone_Frame(TPosixTimezoneString& zone) : zone_(zone) {}

  // Name CR LF zone text.
  void LoadZone(std::string_view lines_text);
  void ShowZone();
  // The name is stored as typed; one the setup files cannot give back as
  // itself turns the field red (NameProblem says why).
  void EditName(std::string_view text);
  // Stores the part whatever its check says; the field turns red when it
  // fails.
  void EditPart(TPart part, std::string_view text);
  void ClickDst(bool ticked);
  void EditZoneText(std::string_view text);
  // Into the program's zone list unless the name is empty, "custom.." or
  // one the setup files cannot hold.
  void CommitToList(TTimeZoneList& list) const;

  std::string& PartText(TPart part);
  bool PartRed(TPart part) const { return red_[static_cast<size_t>(part)]; }
  const std::string& FormerName() const { return former_name_; }
  const TPosixTimezoneString& Zone() const { return zone_; }

  std::string Name;
  bool NameRed = false;
  std::string NameProblem;
  std::string Std, Offset1, Dst, Offset2, Start, Time1, End, Time2;
  bool DstTicked = true;
  std::string ZoneText;
  bool ZoneTextRed = false;
  // Why the typed zone text is red (which form the editor wants); empty
  // while it is not.
  std::string ZoneTextProblem;

 private:
  TPosixTimezoneString& zone_;
  std::string former_name_;
  bool red_[8] = {};
};

// The "Time Zone" dialog: owns the zone it edits.
class TTimezoneForm {
  // First of the members: Frame edits it, so it is built before Frame.
  TPosixTimezoneString zone_;

 public:
  explicit TTimezoneForm(TLinuxDialogHost& host, TTimeZoneList& list = GlobalTimeZoneList())
      : Frame(zone_), host_(host), list_(list) {}
  void SetZoneText(std::string_view lines_text) { Frame.LoadZone(lines_text); }
  // "Time Zone" until shown, then the zone's name.
  std::string Caption() const { return shown_ ? zone_.Name : "Time Zone"; }
  void Show() { shown_ = true; }
  // False, after saying why, while the name is one the setup files cannot
  // hold ("Berlin,,DE" came back as another zone): the dialog stays open
  // and nothing is stored.
  bool Ok();
  const TPosixTimezoneString& Zone() const { return zone_; }

  TTimeZone_Frame Frame;

 private:
  TLinuxDialogHost& host_;
  TTimeZoneList& list_;
  bool shown_ = false;
};

class TFrame_TImezoneList {
 public:
  struct TRow {
    TPosixTimezoneString* Zone = nullptr;  // none on the last row
    std::string Name;
    std::string Text;
  };

  explicit TFrame_TImezoneList(TTimeZoneList& list) : list_(list) {}

  void Fill();
  void Refresh();
  // "1.", "2." ... and "new" on the last row.
  std::string NumberText(int row) const;
  bool ZoneCellValid(int row) const;
  // The editor's lines text for a row: the zone's, or "TZ<row>" and "UTC"
  // on the last row.
  std::string EditorText(int row) const;
  // After the Time Zone dialog of a row was confirmed; `count_before` is
  // the list's entry count before it opened.
  void EditorConfirmed(int row, int count_before);
  // The Delete key; the current zone's row stays.
  void DeleteRow(int row);
  void Apply();

  std::vector<TRow> Rows;
  std::vector<std::string> ComboNames;
  int ComboIndex = -1;

 private:
  TTimeZoneList& list_;
};

class TForm_TZList {
 public:
  explicit TForm_TZList(TLinuxDialogHost& host, TTimeZoneList& list = GlobalTimeZoneList())
      : Frame(list), host_(host), list_(list) {}
  void Show() { Frame.Fill(); }
  void Ok();
  TTimeZoneList& List() { return list_; }

  TFrame_TImezoneList Frame;

 private:
  TLinuxDialogHost& host_;
  TTimeZoneList& list_;
};

}  // namespace setup
