#pragma once
// The rules of the "Devices" table: one column per device (column n is
// device n), one row per device setting. Which settings apply to a device
// on its port, the texts of its cells, its port choices, what a typed
// value or a combo choice stores, and the marks of its cells. The table's
// binding asks these.
//
// GUI thread only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace setup
