#pragma once
// The "Ports" table: one column per port (column n is port n), one row per
// port setting, each row a field of the list PortFields (record_table.h):
// its caption, the products that have it, its text, editor, range, what a
// committed text or a combo choice stores, and its marks. Which settings a
// port's protocol, mode and place give it is PortFieldMask.
//
// GUI thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/front_end/grid_binding.h"
#include "setup/front_end/record_table.h"
#include "setup/model/setup_constants.h"

namespace setup {

class Port;
class TGWSetupData;
class TProductConfSettings;

using TPortField = TGWPortFields;

// The caption of a row; model 0 names row 10 "Port Link Address".
std::string PortFieldCaption(TPortField field, uint8_t model);

// The rows of the table for the configuration's model and generation.
TPortFieldSet PortModelFieldSet(uint8_t model, int generation);

// The port number (1-based) of the GPS port when GPS is on; 0 for none.
int GpsPortNumber(const TGWSetupData& setup);

// The fields that apply to port `number` (1-based).
TPortFieldSet PortFieldMask(const TGWSetupData& setup, int number);

// The text of a communication mode on port `number`.
std::string CommModeText(uint8_t model, int generation, int number, uint8_t mode);

// The cell text of a field of port `number`; an empty comment shows the
// port's default name (nothing is stored).
std::string PortCellText(TGWSetupData& setup, int number, TPortField field);

// The default comment: "WebServer" for a web server port, else "Port" and
// the number.
std::string DefaultPortComment(const Port& port, int number);
// The comment as the table shows it: the default one when it is empty.
std::string ShownPortComment(const Port& port, int number);

// The comment is refused as a port name: another port shows the same
// comment, or it holds "." or a line break or control character. Stores
// the duplicate flag into the port.
bool PortCommentBad(TGWSetupData& setup, int number);

// The protocols the port may choose, in code order.
std::vector<uint8_t> AllowedPortProtocols(const TGWSetupData& setup, const TProductConfSettings& product, int number);

// The communication modes the port may choose.
std::vector<uint8_t> AllowedCommModes(uint8_t model, int generation, int number);

// The fixed combo lists of the table.
const std::vector<std::string>& BaudRateTexts();
const std::vector<std::string>& ParityTexts();
const std::vector<std::string>& StopBitTexts();
const std::vector<std::string>& DataBitTexts();
const std::vector<std::string>& SubVersionTexts();

// A typed value of a numeric field; false (nothing stored) for no number
// or a value out of range. An empty text counts 0 (1 for the failed query
// count).
bool StorePortNumber(Port& port, TPortField field, std::string_view text);

// A combo choice: the chosen item's position and its object (the code for
// protocols and modes). Answers whether the port's TCP/IP use changed
// (the Linux files follow it).
struct TPortComboResult {
  bool LinuxChanged = false;
  bool ForbidCallingChanged = false;
};
TPortComboResult StorePortCombo(TGWSetupData& setup, int number, TPortField field, int index, int object);

// A typed time zone: refused when it holds "##" or a line break (the CSV's
// zone cell splits at "##"). `valid` tells whether the zone is known.
bool StorePortTimeZone(Port& port, std::string_view text, bool valid);

// A typed comment: refused with line breaks or control characters.
bool StorePortComment(Port& port, std::string_view text);
// The comment would be refused as a port name (see PortCommentBad),
// nothing stored.
bool PortCommentWouldBeBad(const TGWSetupData& setup, int number, std::string_view text);

// The hint of a port's or device's comment cell.
std::string CommentHint(bool repeats, std::string_view comment);

// Any port uses mode 2 ("Modem Callout"): the object and formula tables
// show "Forbid Calling".
bool AnyModemCallout(const TGWSetupData& setup);

}  // namespace setup

namespace setup {

// ------------------------------------------------------------ the table

class TPortTableModel;
using TPortCell = TRecordCell<Port, TPortTableModel>;
using TPortFieldRow = TRecordField<Port, TPortTableModel, TPortField, TPortComboResult>;

// Every port field, in TGWPortFields order.
std::span<const TPortFieldRow> PortFields();
const TPortFieldRow& PortFieldRow(TPortField field);

// The "Ports" table as a grid binding: row 0 the header ("Port n"), column
// 0 the captions, column n port n.
class TPortTableModel final : public TRecordTable<Port, TPortTableModel, TPortField, TPortComboResult> {
 public:
  // What the table asks of the window.
  struct THooks {
    std::function<void()> Changed;  // MarkConfigurationChanged
    // The port's network, SMS, chat file or time-zone dialog; true when
    // something changed.
    std::function<bool(int port_index, TPortField field)> OpenDialog;
    // The Linux files follow the ports' TCP/IP use.
    std::function<void()> LinuxChanged;
    // "Forbid Calling" is shown in the object and formula tables or not.
    std::function<void(bool shown)> ForbidCalling;
    // The time zones offered, and whether a typed zone is valid.
    std::function<std::vector<std::string>()> Zones;
    std::function<bool(std::string_view zone)> ZoneValid;
    // The time-zone dialog, seeded with `zone` (the port's zone); true on
    // OK with the dialog's zone text in `zone`.
    std::function<bool(std::string& zone)> ZoneDialog;
  };

  explicit TPortTableModel(THooks hooks = {});
  THooks Hooks;
  TPortField PortRowField(int row) const { return RowField(row); }
  Port* PortOfColumn(int col) const { return RecordOfColumn(col); }

  bool CellValidate(int row, int col, std::string& value) override;
  void ComboSelected(int row, int col, const std::string& text, int index) override;
  void ClickCell(int row, int col) override;
  std::string GridHint(int row, int col) override;

  // For TRecordTable.
  static std::span<const TPortFieldRow> Fields() { return PortFields(); }
  static int RecordCount(const TGWSetupData& setup);
  static Port* RecordAt(TGWSetupData& setup, int index);
  static uint8_t Family(const TGWSetupData& setup);
  std::string HeaderText(int col) const;
  std::string CaptionOf(const TPortFieldRow& row) const;
  TCellColors BaseColors(TPortCell& cell, TPortField field) const;
  void Changed(int col);

 private:
  // A time zone chosen or typed in the zone cell; `index` is the item the
  // text stands for, -1 when the list does not hold it.
  // False when the zone cannot be stored (see StorePortTimeZone).
  bool ZoneEntered(int row, int col, const std::string& text, int index);

  bool zone_dialog_open_ = false;
};

}  // namespace setup
