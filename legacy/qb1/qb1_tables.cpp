/*
 * Turns the register image of a QB1 device into the cell texts and colours of three editable
 * tables (ports, devices, objects), and turns typed text back into register writes. The tables
 * keep no copy of the data: they read and write the window's image, so an edit in one shows in the
 * others. An edit passes the permission and range checks, is parsed, and goes through SetRegister
 * with a mask, because several registers hold two values. Some values are also kept outside the
 * registers, such as PortProtocol and the Port of a device, and must change together with them.
 * CheckDuplicates has to run after an edit that can affect addresses or protocols, since the
 * object colours read its result.
 */
#include "legacy/qb1/qb1_tables.h"

#include "legacy/formula/qb1_formula_table.h"
#include "platform/number_text.h"
#include "platform/plain_text.h"

namespace legacy {

namespace {

using namespace qb1reg;

// Object addresses outside Modbus are cut to 24 bits, 16 in one register and 8 in half of
// Object_Address_High. 0x1000001 therefore becomes 1.
constexpr int32_t kMask24 = 0xFFFFFF;

// Gives nullopt for text the integer rule refuses; the Enter methods then leave the register as it
// was.
std::optional<int32_t> Number_Of(std::string_view text) {
  return platform::Parse_Int32(platform::Trim(text), platform::Configurator_Int_Rule);
}

// The item of a list the text names, or -1.
int Item_Of(const std::vector<std::string>& items, std::string_view text) {
  // The match is exact, so a difference in case or a stray space gives -1.
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == text) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> To_Strings(std::span<const char* const> items) { return {items.begin(), items.end()}; }

// Min and Max are signed values held in unsigned registers: 0xFFFF reads as -1.
int16_t Signed(uint16_t v) { return static_cast<int16_t>(v); }

// Odd protocol codes are the downlink ones. The direction row and the greyed cells of the port and
// object tables rest on this one test.
bool Is_Downlink(int protocol) { return (protocol & 1) != 0; }

}  // namespace

// -------------------------------------------------------- row texts

std::string Qb1_Device_Protocol_Text(const TQB1_class& image, int device) {
  // A dash stands for a device out of range, a port outside 0 to 3 or a protocol code not in the
  // list. DoDi_Port is tested before the port number is used as an index into PortProtocol.
  if (device < 0 || device >= image.Device_Count()) return "-";
  const int32_t port = image.Devices[static_cast<size_t>(device)].Port;
  if (port == DoDi_Port) return "DO/DI";
  if (port < 0 || port > 3) return "-";
  const auto item = Port_Protocol_Item(image.PortProtocol[static_cast<size_t>(port)]);
  return item ? Port_Protocol_Items()[static_cast<size_t>(*item)] : "-";
}

std::string Qb1_Object_Type_Text(const TQB1_class& image, int device, int32_t global_object) {
  // The first object of a device is its status object; its type text is fixed and its type
  // register is not consulted.
  if (global_object == image.Device_First_Object(device)) return Status_Type_Text;
  // An object takes 8 registers, so global object 5 starts 40 registers after the first one.
  const int32_t r = image.First_Object_Register() + 8 * global_object;
  const int code = image.PeekRegister(r + Object_Type) & Object_Type_Mask;
  // Code 3 serves both the plain and the inverted type; on Modbus the high byte of
  // Object_Address_High tells them apart. For other devices that byte is part of an address or the
  // index, hence the Modbus test.
  if (code == 3 && image.Is_Modbus_Device(device) && (image.PeekRegister(r + Object_Address_High) >> 8) != 0)
    return Object_Type_Items()[Object_Type_Do_Invert_Item];
  // A code outside the list is shown as the first item; the register itself is not changed.
  return Object_Type_Items()[static_cast<size_t>(Object_Type_Item(code).value_or(0))];
}

std::array<std::string, Qb1_Object_Columns> Qb1_Object_Row_Texts(const TQB1_class& image, int device,
                                                                  int32_t global_object) {
  using C = Qb1_Object_Table::Column;
  std::array<std::string, Qb1_Object_Columns> t;
  const int32_t r = image.First_Object_Register() + 8 * global_object;
  auto reg = [&](int32_t offset) { return image.PeekRegister(r + offset); };
  const bool status = global_object == image.Device_First_Object(device);
  const bool iec103 = image.Is_Iec103_Device(device);
  t[C::Type] = Qb1_Object_Type_Text(image, device, global_object);
  if (!status && !iec103) {
    // A Modbus address is the 16-bit register alone. Otherwise the high byte of
    // Object_Address_High supplies bits 16 to 23: high byte 2 with a low register of 1 gives
    // 131073.
    t[C::Lower_Address] = image.Is_Modbus_Device(device)
                              ? std::to_string(reg(Object_Lower_Address))
                              : std::to_string(((reg(Object_Address_High) >> 8) << 16) | reg(Object_Lower_Address));
  }
  if (!status && iec103) {
    // For IEC 103 one register holds two numbers: 0x1980 shows function type 128 and information
    // number 25.
    t[C::Function_Type] = std::to_string(reg(Object_Lower_Address) & 0xFF);
    t[C::Information_Number] = std::to_string(reg(Object_Lower_Address) >> 8);
    t[C::Index] = std::to_string(reg(Object_Address_High) >> 8);
  }
  t[C::Deadband] = Hundredths_Text(reg(Object_Deadband), '.');
  t[C::Min] = std::to_string(Signed(reg(Object_Min)));
  t[C::Max] = std::to_string(Signed(reg(Object_Max)));
  // The port bits mark exclusion, so a set bit shows N and an object with none of them set shows Y
  // for all four ports.
  for (int p = 0; p < 4; ++p)
    t[static_cast<size_t>(C::Port_1 + p)] = (reg(Object_Type) & Object_Port_Excluded[static_cast<size_t>(p)]) ? "N" : "Y";
  // Object_Address_High is shared: its low byte extends the upper address, its high byte belongs
  // to the lower side. With 0x0201 there and 5 in Object_Upper_Address the result is 65541.
  t[C::Upper_Address] = std::to_string(((reg(Object_Address_High) & 0xFF) << 16) | reg(Object_Upper_Address));
  // The name list may be shorter than the object number asks for; the cell then stays empty.
  if (global_object >= 0 && static_cast<size_t>(global_object) < image.ObjectNames.size())
    t[C::Object_Name] = image.ObjectNames[static_cast<size_t>(global_object)];
  return t;
}

// ----------------------------------------------------------- port table

namespace {

// Indexed directly by the row constants, so the order must match them and Comment must stay last.
constexpr const char* kPortRows[] = {"",
                                     "Protocol",
                                     "Baud rate",
                                     "Parity",
                                     "Communication mode",
                                     "Polling delay",
                                     "Link address",
                                     "IEC ASDU address",
                                     "Length of ASDU address",
                                     "IEC object length in bytes (up)",
                                     "Comment"};

}  // namespace

std::string Qb1_Port_Table::Row_Title(int row) const {
  return row >= 0 && row <= Comment ? kPortRows[row] : std::string();
}

// Ports count from 0 here but Port_Block counts from 1. The direction and comment rows have no
// register and give -1, so callers must deal with those rows before they use the result.
int32_t Qb1_Port_Table::Register_Of(int row, int port) const {
  const int32_t base = Port_Block(port + 1);
  switch (row) {
    case Protocol: return base + Port_Protocol;
    case Baud_Rate: return base + Port_Baud;
    case Parity: return base + Port_Parity;
    case Mode: return base + Port_Mode;
    case Polling_Delay: return base + Port_Polling_Delay;
    case Link_Address: return base + Port_Link_Address;
    case Asdu_Address: return base + Port_Asdu_Address;
    case Asdu_Address_Length: return base + Port_Asdu_Address_Length;
    case Object_Length: return base + Port_Object_Length;
    default: return -1;
  }
}

std::vector<std::string> Qb1_Port_Table::Items(int row, int column) const {
  switch (row) {
    case Protocol: return To_Strings(Port_Protocol_Items());
    case Baud_Rate: return To_Strings(Baud_Items());
    case Parity: return To_Strings(Parity_Items());
    // The choice of modes depends on the port, which Mode_Items counts from 1.
    case Mode: return Mode_Items(column + 1);
    default: return {};
  }
}

// The item of the stored code; -1 when the code is outside the list.
int Qb1_Port_Table::Stored_Item(int row, int port) const {
  const uint16_t v = window_.Image.PeekRegister(Register_Of(row, port));
  switch (row) {
    // Only the low byte is the protocol code, matching the 0x00FF mask used when Enter writes it.
    case Protocol: return Port_Protocol_Item(v & 0xFF).value_or(-1);
    // Baud rate and parity are stored as the item number itself, so a bounds check is enough;
    // protocol and mode have codes of their own and need a lookup.
    case Baud_Rate: return v < Baud_Items().size() ? v : -1;
    case Parity: return v < Parity_Items().size() ? v : -1;
    case Mode: return Mode_Item(port + 1, v).value_or(-1);
    default: return -1;
  }
}

// Text shows the first item for a code outside its list, so this label is what tells such a code
// from a genuine first item. The protocol is checked first, and the first failure decides the
// text.
std::string Qb1_Port_Table::Show_Error(int port) const {
  if (Stored_Item(Protocol, port) < 0) return "ERROR 2_1";
  for (int row : {Baud_Rate, Parity, Mode})
    if (Stored_Item(row, port) < 0) return "ERROR 003";
  return {};
}

std::string Qb1_Port_Table::Text(int row, int column) const {
  const TQB1_class& image = window_.Image;
  if (column < 0 || column > 3) return {};
  switch (row) {
    // The direction has no register of its own; it follows the protocol and changes when that is
    // edited.
    case Direction: return Is_Downlink(image.PortProtocol[static_cast<size_t>(column)]) ? "Downlink" : "Uplink";
    case Protocol:
    case Baud_Rate:
    case Parity:
    // Stored_Item gives -1 for an unlisted code; raising it to 0 keeps the index valid.
    case Mode: return Items(row, column)[static_cast<size_t>(std::max(Stored_Item(row, column), 0))];
    case Polling_Delay: return std::to_string(image.PeekRegister(Register_Of(row, column)));
    case Comment: return image.PortComment[static_cast<size_t>(column)];
    default:
      if (row > Comment || row < 0) return {};
      // The remaining rows are addresses and lengths stored one less than shown: a register of 0
      // reads as 1.
      return std::to_string(image.PeekRegister(Register_Of(row, column)) + 1);
  }
}

TQB1Colour Qb1_Port_Table::Colour(int row, int column) const {
  if (column < 0 || column > 3) return TQB1Colour::White;
  const int protocol = window_.Image.PortProtocol[static_cast<size_t>(column)];
  // The polling delay is the master's, the link address the slave's; the
  // IEC addresses and lengths belong to the IEC protocols.
  if (row == Polling_Delay) return Is_Downlink(protocol) ? TQB1Colour::White : TQB1Colour::Silver;
  if (row == Link_Address) return Is_Downlink(protocol) ? TQB1Colour::Silver : TQB1Colour::White;
  if (row >= Asdu_Address && row <= Object_Length)
    return protocol == 0 || protocol == 2 ? TQB1Colour::White : TQB1Colour::Silver;
  return TQB1Colour::White;
}

void Qb1_Port_Table::Enter(int row, int column, std::string_view text) {
  // The direction row is refused along with rows out of range, because it is derived from the
  // protocol.
  if (!window_.Edits_Allowed() || column < 0 || column > 3 || row <= Direction || row > Comment) return;
  TQB1_class& image = window_.Image;
  uint8_t& changed = window_.GeneralChanged;
  uint8_t& pending = window_.ResetPending;
  if (row == Comment) {
    std::string& comment = image.PortComment[static_cast<size_t>(column)];
    // A comment is not a register, so SetRegister cannot raise the changed flag; it is marked
    // here, and only when the text really differs.
    if (comment != text) {
      comment = std::string(text);
      window_.Mark_Changed(changed);
    }
    return;
  }
  const int32_t reg = Register_Of(row, column);
  if (row <= Mode) {
    // An unlisted text brings the stored item back.
    const int item = Item_Of(Items(row, column), text);
    if (item < 0) return;
    if (row == Protocol) {
      const int code = Port_Protocol_Code(item);
      // The mask leaves the high byte of the protocol register untouched.
      image.SetRegister(reg, static_cast<uint16_t>(code), 0x00FF, changed, pending);
      // Texts and colours read this copy rather than the register, so both must be updated
      // together, and before the duplicates are checked again.
      image.PortProtocol[static_cast<size_t>(column)] = code;
      // Its devices may have become IEC 103 ones, or stopped being.
      image.CheckDuplicates();
    } else if (row == Mode) {
      image.SetRegister(reg, Mode_Code(item), 0xFFFF, changed, pending);
    } else {
      image.SetRegister(reg, static_cast<uint16_t>(item), 0xFFFF, changed, pending);
    }
    return;
  }
  const auto n = Number_Of(text);
  if (!n || *n < 0) return;
  // The polling delay is stored as typed, the other rows one less: a link address of 5 is stored
  // as 4. The 64-bit type keeps the subtraction from overflowing, and the low 16 bits are written.
  const int64_t stored = row == Polling_Delay ? *n : int64_t{*n} - 1;
  image.SetRegister(reg, static_cast<uint16_t>(stored & 0xFFFF), 0xFFFF, changed, pending);
}

// -------------------------------------------------------- devices table

namespace {

// Indexed directly by the column constants, so the order must match them.
constexpr const char* kDeviceColumns[] = {"Object count", "Link addr. (down)", "ASDU addr. (down)", "ASDU addr. length",
                                          "Object addr. length", "In use", "Port", "Prot. ver.", "Protocol",
                                          "Comment"};
constexpr const char* kYesNo[] = {"NO", "YES"};

}  // namespace

int Qb1_Device_Table::Rows() const { return window_.Image.Device_Count(); }

std::string Qb1_Device_Table::Column_Title(int column) const {
  return column >= 0 && column <= Comment ? kDeviceColumns[column] : std::string();
}

std::vector<std::string> Qb1_Device_Table::Items(int /*row*/, int column) const {
  return column == In_Use ? To_Strings(kYesNo) : std::vector<std::string>{};
}

std::string Qb1_Device_Table::Text(int row, int column) const {
  const TQB1_class& image = window_.Image;
  if (row < 0 || row >= Rows()) return {};
  const int32_t base = Device_Record(row);
  auto reg = [&](int32_t offset) { return image.PeekRegister(base + offset); };
  switch (column) {
    case Object_Count:
      // A count being confirmed shows what was typed.
      if (window_.QB1_Pending_Object_Count >= 0 && window_.QB1_Pending_Device_Row == row + 1)
        return std::to_string(window_.QB1_Pending_Object_Count);
      // The register counts the status object too, so 11 stored shows as 10.
      return std::to_string(static_cast<int>(reg(Device_Object_Count)) - 1);
    // The address takes the low 15 bits, stored one less than shown. The in-use flag is read from
    // the same register, so the mask must stay.
    case Link_Address: return std::to_string((reg(Device_Link_Address) & 0x7FFF) + 1);
    case Asdu_Address: return std::to_string(reg(Device_Asdu_Address) + 1);
    case Asdu_Address_Length: return std::to_string(reg(Device_Asdu_Address_Length) + 1);
    case Object_Address_Length: return std::to_string(reg(Device_Object_Address_Length) + 1);
    case In_Use: return kYesNo[(reg(Device_Link_Address) & Device_In_Use) ? 1 : 0];
    case Port: {
      const uint16_t port = reg(Device_Port);
      // DoDi_Port is shown as stored; ordinary ports are stored from 0 and shown from 1.
      return std::to_string(port == DoDi_Port ? port : port + 1);
    }
    case Protocol_Version: return std::to_string(reg(Device_Protocol_Version) & 0xFF);
    case Protocol: return Qb1_Device_Protocol_Text(image, row);
    case Comment: return image.Devices[static_cast<size_t>(row)].Comment;
    default: return {};
  }
}

TQB1Colour Qb1_Device_Table::Colour(int row, int column) const {
  const TQB1_class& image = window_.Image;
  if (row < 0 || row >= Rows()) return TQB1Colour::White;
  // This is tested before the in-use shade, so these cells stay silver for an IEC 103 device
  // whether it is in use or not.
  if (column >= Asdu_Address && column <= Object_Address_Length && image.Is_Iec103_Device(row))
    return TQB1Colour::Silver;
  const bool in_use = (image.PeekRegister(Device_Record(row) + Device_Link_Address) & Device_In_Use) != 0;
  return in_use ? TQB1Colour::White : TQB1Colour::LightGrey;
}

void Qb1_Device_Table::Enter(int row, int column, std::string_view text) {
  if (!window_.Edits_Allowed() || row < 0 || row >= Rows()) return;
  TQB1_class& image = window_.Image;
  uint8_t& changed = window_.DevicesChanged;
  uint8_t& pending = window_.ResetPending;
  const int32_t base = Device_Record(row);
  if (column == Comment) {
    std::string& comment = image.Devices[static_cast<size_t>(row)].Comment;
    if (comment != text) {
      comment = std::string(text);
      window_.Mark_Changed(changed);
    }
    return;
  }
  if (column == In_Use) {
    const int item = Item_Of(Items(row, column), text);
    // The mask limits the write to the flag, so switching a device off and on keeps its link
    // address.
    if (item >= 0) image.SetRegister(base + Device_Link_Address, item ? Device_In_Use : 0, Device_In_Use, changed, pending);
    return;
  }
  const auto typed = Number_Of(text);
  if (!typed) return;
  const int32_t n = *typed;
  switch (column) {
    case Object_Count: {
      // A negative count is taken as 0, which still leaves the status object, as the register gets
      // count plus 1.
      const int32_t count = std::max(n, 0);
      if (window_.QB1_Pending_Object_Count >= 0) return;  // one change at a time
      // Retyping the present count asks no question.
      if (image.PeekRegister(base + Device_Object_Count) == count + 1) return;
      // A count the image cannot hold is said at once, not after OK.
      if (const platform::TextOutcome layout = image.Check_Layout(row, count + 1); !layout) {
        window_.Error_Label = layout.Message;
        return;
      }
      window_.AskConfirm("Change the count of objects? (new count=" + std::to_string(count) + ")", 13, false,
                         Confirm_Place);
      // No register is written here. The typed count waits in the window, where Text picks it up,
      // and the row is kept counting from 1 because Text compares it with row + 1.
      window_.QB1_Pending_Object_Count = count;
      window_.QB1_Pending_Device_Row = row + 1;
      return;
    }
    case Link_Address:
      // Writes only the low 15 bits, so bit 15 keeps its value. Requiring at least 1 keeps the
      // stored n - 1 from going negative.
      if (n >= 1) image.SetRegister(base + Device_Link_Address, static_cast<uint16_t>(n - 1), 0x7FFF, changed, pending);
      return;
    case Asdu_Address:
    case Asdu_Address_Length:
    case Object_Address_Length: {
      const int32_t offset = column == Asdu_Address          ? Device_Asdu_Address
                             : column == Asdu_Address_Length ? Device_Asdu_Address_Length
                                                             : Device_Object_Address_Length;
      if (n >= 1) image.SetRegister(base + offset, static_cast<uint16_t>(n - 1), 0xFFFF, changed, pending);
      return;
    }
    case Port: {
      int32_t port = n;
      if (port == DoDi_Port) {
        // One device only reads and drives the QB1's own inputs and outputs.
        for (int d = 0; d < image.Device_Count(); ++d)
          if (d != row && image.PeekRegister(Device_Record(d) + Device_Port) == DoDi_Port) return;
      } else {
        // Anything else is forced into ports 1 to 4 and stored from 0: 9 becomes port 4, stored as
        // 3, and 0 becomes port 1, stored as 0.
        port = std::clamp(port, 1, 4) - 1;
      }
      image.SetRegister(base + Device_Port, static_cast<uint16_t>(port), 0xFFFF, changed, pending);
      // The protocol text finds the device's port through this copy, so it must follow the
      // register before the duplicates are checked.
      image.Devices[static_cast<size_t>(row)].Port = port;
      image.CheckDuplicates();
      return;
    }
    case Protocol_Version:
      image.SetRegister(base + Device_Protocol_Version, static_cast<uint16_t>(std::clamp(n, 0, 255)), 0x00FF, changed,
                        pending);
      return;
    default: return;
  }
}

// -------------------------------------------------------- objects table

namespace {

constexpr const char* kObjectColumns[] = {"Type",  "obj. addr. d.", "Fn. code", "Info nr.", "Index",
                                          "Deadband", "Min", "Max", "1", "2", "3", "4", "obj. addr. u.",
                                          "object name"};

}  // namespace

std::string Qb1_Object_Table::Column_Title(int column) const {
  return column >= 0 && column <= Object_Name ? kObjectColumns[column] : std::string();
}

// A device_ of -1 shows the objects of all devices in one list; any other number out of range
// gives no rows. The counts include the status objects.
int Qb1_Object_Table::Row_Count() const {
  const TQB1_class& image = window_.Image;
  if (device_ == -1) return image.TotalObjectCount();
  if (device_ < 0 || device_ >= image.Device_Count()) return 0;
  return image.Devices[static_cast<size_t>(device_)].ObjectCount;
}

int32_t Qb1_Object_Table::First_Object() const {
  return device_ < 0 ? 0 : window_.Image.Device_First_Object(device_);
}

// A negative row selects the first one. A row past the end is not corrected here; the labels cope
// with it because Object_Of refuses it.
void Qb1_Object_Table::Show_Rows(int device, int32_t select_row) {
  device_ = device;
  selected_ = select_row < 0 ? 0 : select_row;
}

// Finds the owner of a row by walking the devices in order until the global number falls below a
// device's end. With 3 objects in device 0 and 2 in device 1, global object 4 is index 1 of device
// 1. The outputs are set only when the result is true.
bool Qb1_Object_Table::Object_Of(int32_t row, int& device, int32_t& index) const {
  if (row < 0 || row >= Row_Count()) return false;
  const TQB1_class& image = window_.Image;
  const int32_t g = First_Object() + row;
  for (int d = 0; d < image.Device_Count(); ++d) {
    const int32_t first = image.Device_First_Object(d);
    if (g < first + image.Devices[static_cast<size_t>(d)].ObjectCount) {
      device = d;
      index = g - first;
      return true;
    }
  }
  return false;
}

int32_t Qb1_Object_Table::Register_Of(int32_t row) const {
  // Row 2 of a device whose first object is number 10 is global object 12, so it starts 96
  // registers after the first object register.
  return window_.Image.First_Object_Register() + 8 * (First_Object() + row);
}

std::string Qb1_Object_Table::Text(int row, int column) const {
  int d = 0;
  int32_t k = 0;
  // An empty table explains itself in its first cell instead of showing nothing.
  if (!Object_Of(row, d, k)) return row == 0 && column == Type ? "zero objects!" : std::string();
  if (column < 0 || column >= Qb1_Object_Columns) return {};
  return Qb1_Object_Row_Texts(window_.Image, d, First_Object() + row)[static_cast<size_t>(column)];
}

TQB1Colour Qb1_Object_Table::Colour(int row, int column) const {
  const TQB1_class& image = window_.Image;
  int d = 0;
  int32_t k = 0;
  if (!Object_Of(row, d, k)) return TQB1Colour::White;
  const bool status = k == 0;
  // The status row is settled before the duplicate marks, so its address cells stay silver
  // whatever the duplicate check found.
  if (status && column == Type) return TQB1Colour::SkyBlue;
  if (status && column >= Lower_Address && column <= Index) return TQB1Colour::Silver;
  if (column == Lower_Address) return image.Duplicates.LowerAddressColour(d, k);
  if (column >= Function_Type && column <= Index)
    return image.Is_Iec103_Device(d) ? TQB1Colour::White : TQB1Colour::Silver;
  // The four port columns must stay in sequence, since the distance from Port_1 is the port index.
  if (column >= Port_1 && column <= Port_4)
    return Is_Downlink(image.PortProtocol[static_cast<size_t>(column - Port_1)]) ? TQB1Colour::Silver
                                                                                  : TQB1Colour::White;
  if (column == Upper_Address) return image.Duplicates.IsUpperDuplicate(d, k) ? TQB1Colour::Yellow : TQB1Colour::White;
  return TQB1Colour::White;
}

std::vector<std::string> Qb1_Object_Table::Items(int /*row*/, int column) const {
  return column == Type ? To_Strings(Object_Type_Items()) : std::vector<std::string>{};
}

// Checks only that the cell exists. Enter can still refuse it, for instance the type of a status
// object.
bool Qb1_Object_Table::Editable(int row, int column) const {
  int d = 0;
  int32_t k = 0;
  return column >= Type && column <= Object_Name && Object_Of(row, d, k);
}

// Works from the shown text of the row above, so split addresses arrive already joined: 41 above
// gives 42. The 64-bit result leaves room for adding 1 to the largest 32-bit number.
std::optional<int64_t> Qb1_Object_Table::Above(int32_t row, int column) const {
  if (row < 1) return std::nullopt;
  const auto v = Number_Of(Text(row - 1, column));
  if (!v) return std::nullopt;
  return int64_t{*v} + 1;
}

void Qb1_Object_Table::Toggle_Port(int row, int column) {
  if (column < Port_1 || column > Port_4) return;
  // Going through Enter applies the same permission checks, change flags and duplicate check as
  // typing does.
  Enter(row, column, Text(row, column) == "N" ? "Y" : "N");
}

void Qb1_Object_Table::Enter(int row, int column, std::string_view text) {
  int d = 0;
  int32_t k = 0;
  if (!window_.Edits_Allowed() || !window_.Image.ObjectsShown || !Object_Of(row, d, k)) return;
  TQB1_class& image = window_.Image;
  uint8_t& changed = window_.ObjectsChanged;
  uint8_t& pending = window_.ResetPending;
  const int32_t r = Register_Of(row);
  const bool status = k == 0;
  const bool iec103 = image.Is_Iec103_Device(d);
  const bool modbus = image.Is_Modbus_Device(d);
  // Cutting to 16 bits keeps negative numbers in two's complement, so -5 is stored as 0xFFFB. The
  // mask names the bits to replace; the rest of a shared register stays.
  auto set = [&](int32_t offset, int64_t value, uint16_t mask) {
    image.SetRegister(r + offset, static_cast<uint16_t>(value & 0xFFFF), mask, changed, pending);
  };
  // "+" below the first row: the row above's value plus 1.
  auto number = [&](int col) -> std::optional<int64_t> {
    if (platform::Trim(text) == "+") return Above(row, col);
    const auto n = Number_Of(text);
    if (!n) return std::nullopt;
    return *n;
  };

  switch (column) {
    case Type: {
      if (status) return;
      const int item = Item_Of(Items(row, column), text);
      if (item < 0) return;
      const bool invert = item == Object_Type_Do_Invert_Item;
      // Inversion needs the high byte of Object_Address_High, which on other devices already has
      // another use.
      if (invert && !modbus) return;
      set(Object_Type, Object_Type_Code(item), Object_Type_Mask);
      // Choosing any other type on a Modbus device clears the mark; left in place, it would make a
      // plain code 3 show as inverted.
      if (modbus) set(Object_Address_High, invert ? 0x0100 : 0, 0xFF00);
      break;
    }
    case Lower_Address: {
      if (status || iec103) return;
      const auto n = number(column);
      if (!n || *n < 0) return;
      // Only the low register is written for Modbus, because the high byte holds the inversion
      // mark.
      if (modbus) {
        set(Object_Lower_Address, *n & 0xFFFF, 0xFFFF);
      } else {
        // 131073 is split into 1 for the low register and 2 for the high byte of
        // Object_Address_High. The mask 0xFF00 protects the upper address bits in the low byte. A
        // "+" below 16777215 wraps to 0.
        const int64_t a = *n & kMask24;
        set(Object_Lower_Address, a & 0xFFFF, 0xFFFF);
        set(Object_Address_High, (a >> 16) << 8, 0xFF00);
      }
      break;
    }
    case Function_Type:
    case Information_Number:
    case Index: {
      if (status || !iec103) return;
      const auto n = Number_Of(text);
      if (!n || *n < 0) return;
      // These are single bytes, so 300 is stored as 44. Function type and information number share
      // a register, and the masks keep one from overwriting the other.
      const int64_t b = *n & 0xFF;
      if (column == Function_Type) set(Object_Lower_Address, b, 0x00FF);
      if (column == Information_Number) set(Object_Lower_Address, b << 8, 0xFF00);
      if (column == Index) set(Object_Address_High, b << 8, 0xFF00);
      break;
    }
    case Deadband: set(Object_Deadband, Hundredths_Of(text), 0xFFFF); break;
    case Min:
    case Max: {
      const auto n = Number_Of(text);
      // Negative numbers are accepted here, unlike in the address columns, because both limits are
      // signed.
      if (!n) return;
      set(column == Min ? Object_Min : Object_Max, *n, 0xFFFF);
      break;
    }
    case Port_1:
    case Port_2:
    case Port_3:
    case Port_4: {
      const std::string typed = platform::Lower_Case(platform::Trim(text));
      // N sets the exclusion bit and Y clears it; the mask selects the bit of this column's port.
      if (typed != "y" && typed != "n") return;
      set(Object_Type, typed == "n" ? 0xFFFF : 0, Object_Port_Excluded[static_cast<size_t>(column - Port_1)]);
      break;
    }
    case Upper_Address: {
      const auto n = number(column);
      if (!n || *n < 0) return;
      // The counterpart of the lower address: bits 16 to 23 go into the low byte of
      // Object_Address_High, and the high byte is kept.
      const int64_t a = *n & kMask24;
      set(Object_Upper_Address, a & 0xFFFF, 0xFFFF);
      set(Object_Address_High, a >> 16, 0x00FF);
      break;
    }
    case Object_Name:
      // Names are stored by the object's number over all devices, so the row is shifted by the
      // first object shown.
      image.SetObjectName(First_Object() + row, std::string(text), changed, pending);
      break;
    default: return;
  }
  // The duplicate marks follow every address and type.
  image.CheckDuplicates();
}

std::string Qb1_Object_Table::Index_Label() const {
  int d = 0;
  int32_t k = 0;
  if (!Object_Of(selected_, d, k)) return "?";
  // The device counts from 1 but the object from 0, so the status object of the second device
  // reads "2 : 0".
  return std::to_string(d + 1) + " : " + std::to_string(k) + " (prot: " +
         Qb1_Device_Protocol_Text(window_.Image, d) + ")";
}

std::string Qb1_Object_Table::Device_Comment_Label() const {
  int d = 0;
  int32_t k = 0;
  if (!Object_Of(selected_, d, k)) return {};
  // In the list of all devices the comment follows the device that owns the selected row.
  return window_.Image.Devices[static_cast<size_t>(d)].Comment;
}

bool Qb1_Object_Table::In_Use() const {
  if (device_ < 0 || device_ >= window_.Image.Device_Count()) return false;
  return (window_.Image.PeekRegister(Device_Record(device_) + Device_Link_Address) & Device_In_Use) != 0;
}

std::string Qb1_Object_Table::In_Use_Label() const {
  // In_Use is false for the list of all devices as well, so that case gets an empty label before
  // it could read as a device not in use.
  if (device_ < 0) return {};
  return In_Use() ? "Device is in use" : "Device is not in use";
}

}  // namespace legacy
