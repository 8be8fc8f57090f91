#pragma once
// The "Devices" table: one column per device (column n is device n), one
// row per device setting, each row a field of the list DeviceFields
// (record_table.h): its caption, the products that have it, its text,
// editor, range, what a committed text or a combo choice stores, and its
// marks. Which settings apply to a device on its port is DeviceCellState.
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
// A combo choice: its text and position.
void StoreDeviceCombo(Device& device, TDeviceField field, std::string_view text, int index);
// A typed comment, into the device and its object 0; false for line
// breaks or control characters.
bool StoreDeviceComment(Device& device, std::string_view text);
// The comment would be refused as a device name (see DeviceCommentBad),
// nothing stored.
bool DeviceCommentWouldBeBad(const TGWSetupData& setup, int number, std::string_view text);

// ------------------------------------------------------------ the table

class TDeviceTableModel;
using TDeviceCell = TRecordCell<Device, TDeviceTableModel>;
using TDeviceFieldRow = TRecordField<Device, TDeviceTableModel, TDeviceField, bool>;

// Every device field, in TGWDeviceFields order.
std::span<const TDeviceFieldRow> DeviceFields();
const TDeviceFieldRow& DeviceFieldRow(TDeviceField field);

// The "Devices" table as a grid binding: row 0 the device numbers, column
// 0 the captions, column n device n.
class TDeviceTableModel final : public TRecordTable<Device, TDeviceTableModel, TDeviceField, bool> {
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
  THooks Hooks;
  TDeviceField DeviceRowField(int row) const { return RowField(row); }
  Device* DeviceOfColumn(int col) const { return RecordOfColumn(col); }

  void ComboSelected(int row, int col, const std::string& text, int index) override;
  void ClickCell(int row, int col) override;
  bool DblClickCell(int row, int col) override;
  std::string GridHint(int row, int col) override;
  // DeviceEllipsClick: the ellipsis of "Load XML" and the "BRCB" button.
  void EllipsisClick(int row, int col) override;
  void ButtonClick(int row, int col) override { EllipsisClick(row, col); }

  // For TRecordTable.
  static std::span<const TDeviceFieldRow> Fields() { return DeviceFields(); }
  static int RecordCount(const TGWSetupData& setup);
  static Device* RecordAt(TGWSetupData& setup, int index);
  static uint8_t Family(const TGWSetupData& setup);
  std::string HeaderText(int col) const;
  std::string CaptionOf(const TDeviceFieldRow& row) const { return std::string(row.Caption); }
  TCellColors BaseColors(TDeviceCell& cell, TDeviceField field) const;
  void Changed(int col);
};

}  // namespace setup
