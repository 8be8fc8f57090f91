#pragma once
// The rules of the "Ports" table: one column per port (column n is port
// n), one row per port setting. Which settings a port's protocol, mode and
// place give it, the texts of its cells, the lists and limits of their
// editors, what a typed value or a combo choice stores, and the marks of
// its cells. The table's binding (port_table_binding.h) asks these.
//
// GUI thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/front_end/grid_binding.h"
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

// The cell text of a field of port `number`; an empty comment becomes the
// port's default name first (stored into the port).
std::string PortCellText(TGWSetupData& setup, int number, TPortField field);

// The default comment: "WebServer" for a web server port, else "Port" and
// the number.
std::string DefaultPortComment(const Port& port, int number);

// The comment is refused as a port name: another port has the same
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

// Spin and validation limits of a numeric field of the port; false for a
// field that takes no number.
struct TPortLimits {
  int64_t Min = 0;
  int64_t Max = 0;
  int Digits = 0;
};
bool PortFieldLimits(const Port& port, TPortField field, TPortLimits& limits);

// A typed value of a numeric field; false (nothing stored) for no number
// or a value out of range. An empty text counts 0 (1 for the failed query
// count).
bool StorePortNumber(Port& port, TPortField field, std::string_view text);
// A spin step stores the value as it is.
void StorePortSpin(Port& port, TPortField field, int64_t value);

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

// The hint of a port's or device's comment cell.
std::string CommentHint(bool repeats, std::string_view comment);

// Any port uses mode 2 ("Modem Callout"): the object and formula tables
// show "Forbid Calling".
bool AnyModemCallout(const TGWSetupData& setup);

}  // namespace setup

namespace setup {

// ------------------------------------------------------------ the table

// The "Ports" table as a grid binding: row 0 the header ("Port n"), column
// 0 the captions, column n port n.
class TPortTableModel final : public TGridBinding {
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
  // BuildPortTable: the rows of the model, one column per port.
  void Build(TGWSetupData* setup, const TProductConfSettings* product);
  THooks Hooks;
  // ClearPortTableRefs.
  void ClearRefs() { setup_ = nullptr; }
  TPortField PortRowField(int row) const;
  Port* PortOfColumn(int col) const;

  int RowCount() const override { return static_cast<int>(rows_.size()) + 1; }
  int ColCount() const override;
  int FixedCols() const override { return 1; }
  std::string CellText(int row, int col) override;
  TCellColors CellColors(int row, int col) override;
  bool IsCellDisabled(int col, int row) override;
  bool CanEditCell(int row, int col) override;
  TEditorProps EditorProps(int row, int col) override;
  bool CellValidate(int row, int col, std::string& value) override;
  TEditFeedback EditChange(int row, int col, const std::string& value) override;
  void ComboSelected(int row, int col, const std::string& text, int index) override;
  void SpinClick(int row, int col, int64_t value) override;
  bool CellChanging(int old_row, int old_col, int new_row, int new_col) override;
  void ClickCell(int row, int col) override;
  std::string GridHint(int row, int col) override;
  bool RightAligned(int /*row*/, int col) override { return col == 0; }

 private:
  bool InMask(int row, int col) const;
  void Changed(int col);
  // A time zone chosen or typed in the zone cell; `index` is the item the
  // text stands for, -1 when the list does not hold it.
  // False when the zone cannot be stored (see StorePortTimeZone).
  bool ZoneEntered(int row, int col, const std::string& text, int index);

  const TProductConfSettings* product_ = nullptr;
  TGWSetupData* setup_ = nullptr;
  std::vector<TPortField> rows_;
  bool zone_dialog_open_ = false;
};

}  // namespace setup
