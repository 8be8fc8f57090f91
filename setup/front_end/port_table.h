#pragma once
// The rules of the "Ports" table: one column per port (column n is port
// n), one row per port setting. Which settings a port's protocol, mode and
// place give it, the texts of its cells, the lists and limits of their
// editors, what a typed value or a combo choice stores, and the marks of
// its cells. The table's binding (port_table_binding.h) asks these.
//
// GUI thread only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Any port uses mode 2 ("Modem Callout"): the object and formula tables
// show "Forbid Calling".
bool AnyModemCallout(const TGWSetupData& setup);

}  // namespace setup
