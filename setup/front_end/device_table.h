#pragma once
// The rules of the "Devices" table: one column per device (column n is
// device n), one row per device setting. Which settings apply to a device
// on its port, the texts of its cells, its port choices, what a typed
// value or a combo choice stores, and the marks of its cells. The table's
// binding asks these.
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

class Device;
class TGWSetupData;
class TProductConfSettings;

using TDeviceField = TGWDeviceFields;

inline constexpr uint8_t PortNrSsp = 100;
inline constexpr uint8_t PortNrInt = 101;
inline constexpr uint8_t PortNrVirtual = 102;

std::string DeviceFieldCaption(TDeviceField field);

// The rows for the generation and the product (Load XML and BRCB Conf
// with the IEC 61850 client only).
TDeviceFieldSet DeviceModelFieldSet(int generation, const TProductConfSettings& product);

// How a cell of device `number` (1-based) looks.
struct TDeviceCellState {
  bool Available = true;  // the field applies to the device
  bool Grey = false;      // grey background: disabled
  bool RedText = false;   // the Port cell of an SSP or Int device
  bool Yellow = false;    // a comment that is not acceptable
};
TDeviceCellState DeviceCellState(TGWSetupData& setup, const TProductConfSettings& product, int number,
                                 TDeviceField field);

// The cell text; an empty comment becomes "Device" and the number, stored
// into the device and its object 0.
std::string DeviceCellText(TGWSetupData& setup, int number, TDeviceField field);

// The comment holds "." or a line break or control character, or another
// device has the same comment. Stores the duplicate flag.
bool DeviceCommentBad(TGWSetupData& setup, int number);

// The Port list: every master port's number, "SSP" in generation 5, and
// "Virtual".
std::vector<std::string> DevicePortChoices(const TGWSetupData& setup);
// The text of a port index as the Port cell shows it.
std::string DevicePortText(uint8_t port_nr);

// A typed value; false (nothing stored) when refused.
bool StoreDeviceText(Device& device, TDeviceField field, std::string_view text);
void StoreDeviceSpin(Device& device, TDeviceField field, int64_t value);
// A combo choice: its text and position.
void StoreDeviceCombo(Device& device, TDeviceField field, std::string_view text, int index);
// A typed comment, into the device and its object 0; false for line
// breaks or control characters.
bool StoreDeviceComment(Device& device, std::string_view text);

// ------------------------------------------------------------ the table

// The "Devices" table as a grid binding: row 0 the device numbers, column
// 0 the captions, column n device n.
class TDeviceTableModel final : public TGridBinding {
 public:
  struct THooks {
    std::function<void()> Changed;  // MarkConfigurationChanged
    // The protocol sub-version dialog; true on OK.
    std::function<bool(int device_index)> SubVersionDialog;
    // The IED pick dialog: the cell's new text.
    std::function<std::string(int device_index)> IedPick;
    // The report control block dialog; true when the device took it.
    std::function<bool(int device_index)> BrcbDialog;
    // Row 1 of a device column double-clicked: its objects.
    std::function<void(int col, int row)> ShowObjects;
  };

  explicit TDeviceTableModel(THooks hooks = {});
  // BuildDeviceTable.
  void Build(TGWSetupData* setup, const TProductConfSettings* product);
  THooks Hooks;
  void ClearRefs() { setup_ = nullptr; }
  TDeviceField DeviceRowField(int row) const;
  Device* DeviceOfColumn(int col) const;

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
  void DblClickCell(int row, int col) override;
  std::string GridHint(int row, int col) override;
  bool RightAligned(int /*row*/, int col) override { return col == 0; }
  // DeviceEllipsClick: the ellipsis of "Load XML" and the "BRCB" button.
  void EllipsisClick(int row, int col) override;
  void ButtonClick(int row, int col) override { EllipsisClick(row, col); }

 private:
  void Changed(int col);

  const TProductConfSettings* product_ = nullptr;
  TGWSetupData* setup_ = nullptr;
  std::vector<TDeviceField> rows_;
};

}  // namespace setup
