#pragma once
// The QB1 keeps its whole configuration as one flat array of 16-bit
// registers: a general block, four port blocks, N device records, the
// object records of every device one after the other, and the formula
// area. TQB1_class is the configurator's copy of that array, with what the
// device does not store beside it (object names, device and port
// comments, the duplicate-address marks).
//
// The image belongs to the GUI thread alone: the register transfer and
// the spreadsheet exchange work on copies and hand them over there.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "legacy/formula/qb1_colours.h"
#include "platform/text_outcome.h"

namespace legacy {

// ------------------------------------------------------------ the layout

// Device records the image holds at most; the settings clamp the count.
inline constexpr int QB1_Max_Devices = 28;
// The image never grows past this many registers: enough for 28 devices,
// thousands of objects and 20 formulas of 800 instructions, and the
// register addresses the device itself can carry.
inline constexpr int32_t QB1_Register_Bound = 65536;
// A device's objects are told apart in formulas by an 11-bit row number.
inline constexpr int32_t QB1_Max_Device_Objects = 2048;
// Object names kept at most: one per object record that fits the bound.
inline constexpr int32_t QB1_Name_Bound = QB1_Register_Bound / 8;

namespace qb1reg {
// General block.
inline constexpr int32_t Hardware_Version = 0;
inline constexpr int32_t Program_Version = 1;  // low byte: the version
inline constexpr uint16_t Option_Modbus = 1u << 8;
inline constexpr uint16_t Option_Sarvo = 1u << 9;
inline constexpr uint16_t Option_Iec62056 = 1u << 10;  // "EVS-EN 62056-21:2003"
inline constexpr uint16_t Option_Modbus_No_Sepam = 1u << 14;
inline constexpr uint16_t Option_20_Devices = 1u << 15;  // only with version 22 and later
inline constexpr int32_t Events_Depth = 3;
// Layout values the QB1 reports; carried as read, never used here.
inline constexpr int32_t Reported_Object_Start = 4;
inline constexpr int32_t Reported_Formula_Start = 5;
inline constexpr int32_t Reported_Formula_End = 6;
inline constexpr int32_t Do_Base_Low = 7;   // DO base address (up), bits 0..15
inline constexpr int32_t Do_Base_High = 8;  // low byte: bits 16..23
inline constexpr int32_t Formula_Count = 9;
inline constexpr int32_t Instruction_Total = 10;
inline constexpr int32_t General_Block_End = 80;

// Port block of port p = 1..4 at 16p.
constexpr int32_t Port_Block(int port) { return 16 * port; }
inline constexpr int32_t Port_Baud = 0;
inline constexpr int32_t Port_Parity = 1;
inline constexpr int32_t Port_Mode = 2;
inline constexpr int32_t Port_Link_Address = 3;  // stored - 1
inline constexpr int32_t Port_Asdu_Address = 4;  // stored - 1
inline constexpr int32_t Port_Polling_Delay = 5;
inline constexpr int32_t Port_Object_Length = 6;        // stored - 1
inline constexpr int32_t Port_Asdu_Address_Length = 7;  // stored - 1
inline constexpr int32_t Port_Protocol = 8;             // low byte; the high byte is kept

// Device record of device d = 0..N-1 at 80 + 8d.
constexpr int32_t Device_Record(int device) { return General_Block_End + 8 * device; }
inline constexpr int32_t Device_Object_Count = 0;  // including the status object
inline constexpr int32_t Device_Link_Address = 1;  // bits 0..14 stored - 1
inline constexpr uint16_t Device_In_Use = 1u << 15;
inline constexpr int32_t Device_Asdu_Address = 2;
inline constexpr int32_t Device_Asdu_Address_Length = 3;
inline constexpr int32_t Device_Object_Address_Length = 4;
inline constexpr int32_t Device_Port = 5;  // port - 1, or the DO/DI pseudo-port
inline constexpr int32_t Device_Protocol_Version = 6;  // low byte
inline constexpr uint16_t DoDi_Port = 500;

// Object record of global object g at 80 + 8N + 8g.
inline constexpr int32_t Object_Identity = 0;
inline constexpr int32_t Object_Type = 1;  // low byte: type code
inline constexpr uint16_t Object_Type_Mask = 0x00FF;
// A set exclusion bit keeps the object from that port; port 1 is bit 11.
inline constexpr std::array<uint16_t, 4> Object_Port_Excluded{1u << 11, 1u << 8, 1u << 9, 1u << 10};
inline constexpr uint16_t Object_Formula_Operand = 1u << 15;  // some formula reads the object
inline constexpr int32_t Object_Upper_Address = 2;            // bits 0..15
// Low byte: upper address bits 16..23. High byte: lower address bits
// 16..23, the invert flag on ModBus devices, "Index" on IEC 103 devices.
inline constexpr int32_t Object_Address_High = 3;
// Lower address bits 0..15; on IEC 103 devices function type (low byte)
// and information number (high byte).
inline constexpr int32_t Object_Lower_Address = 4;
inline constexpr int32_t Object_Deadband = 5;  // hundredths, signed
inline constexpr int32_t Object_Max = 6;
inline constexpr int32_t Object_Min = 7;
}  // namespace qb1reg

// ------------------------------------------------------- codes and texts

// Port protocols: the code is the list index, except 9 (item 8) and 11
// (item 9). Odd codes are downlinks: the QB1 is master there.
std::span<const char* const> Port_Protocol_Items();
std::optional<int> Port_Protocol_Item(int code);
int Port_Protocol_Code(int item);
std::span<const char* const> Baud_Items();
std::span<const char* const> Parity_Items();
// Communication modes of port 1..4: three common ones, "RS 485" (stored
// 0x8000) on ports 2 and 4, "GSM modem" (stored 4) on port 4.
std::vector<std::string> Mode_Items(int port);
std::optional<int> Mode_Item(int port, uint16_t code);
uint16_t Mode_Code(int item);
inline constexpr uint16_t Mode_Rs485 = 0x8000;
inline constexpr uint16_t Mode_Gsm_Modem = 4;

// Object types in the order of the type list.
std::span<const char* const> Object_Type_Items();
inline constexpr const char* Status_Type_Text = "STATUS DI";
inline constexpr int Object_Type_Do_Invert_Item = 6;  // code 3 with the invert flag
std::optional<int> Object_Type_Item(int code);
int Object_Type_Code(int item);
// Two-state objects: DI, DO, DI_DOUBLE and DI_SINGLE.
bool Is_Two_State_Type(int code);

// The status object of every device: a DI whose lower address is the
// fixed 8888888.
inline constexpr int32_t Status_Lower_Address = 8888888;
inline constexpr uint16_t Status_Lower_Low = Status_Lower_Address & 0xFFFF;      // 0xA238
inline constexpr uint16_t Status_Lower_High = (Status_Lower_Address >> 16) << 8;  // 0x87 in the high byte

// --------------------------------------------------- duplicate detector

// Upper addresses must be unique over all objects; lower addresses only
// within one device, whatever their types. The tables are indexed by
// global object index and sized by the image.
class DupClass {
 public:
  void SetDeviceCount(int device, int32_t count);
  void SetDeviceIec103(int device, bool iec103);
  void SetUpperAddress(int32_t object, int32_t address);
  void SetLowerAddress(int32_t object, int32_t address, int32_t type);
  // Marks every object whose upper address another object holds, then
  // the lower addresses (CheckLower).
  void CheckAll();
  void CheckLower();
  // One object's address changed (index relative to the device's first
  // object, global for device -1): its own mark and the marks of the
  // objects sharing its old and its new address follow.
  void UpdateUpper(int device, int32_t index, int32_t address);
  void UpdateLower(int device, int32_t index, int32_t type, int32_t address);
  bool IsUpperDuplicate(int device, int32_t index) const;
  bool IsLowerDuplicate(int device, int32_t index) const;
  TQB1Colour LowerAddressColour(int device, int32_t index) const;

  int32_t Object_Count() const;

 private:
  struct Upper {
    int32_t Address = 0;
    uint8_t Duplicate = 0;
  };
  struct Lower {
    int32_t Address = 0;
    int32_t Type = 0;
    uint8_t Duplicate = 0;
  };
  // The global index of (device, index), or -1 outside the objects.
  int32_t Global_Index(int device, int32_t index) const;
  int Device_Of(int32_t object) const;
  void Fit_Tables();

  std::vector<Upper> upper_;
  std::vector<Lower> lower_;
  // Scratch of CheckAll and CheckLower, kept so that a check on a large
  // image does not ask for fresh memory each time.
  std::vector<uint64_t> lower_keys_;
  std::vector<uint64_t> hash_keys_;
  std::vector<uint32_t> hash_first_;
  std::array<int32_t, QB1_Max_Devices> device_counts_{};
  std::array<uint8_t, QB1_Max_Devices> device_iec103_{};
};

// ---------------------------------------------------------- the window

// What the QB1 window draws from the image. The QB1 window implements
// it over its tables; the image only says when and what.
class TQB1View {
 public:
  virtual ~TQB1View() = default;
  virtual void Show_General_Block() {}
  virtual void Show_Port_Block(int /*port 1..4*/) {}
  virtual void Show_Device_Record(int /*device*/) {}
  virtual void Colour_Tables() {}
  // The objects table: `row_count` objects from global object
  // `first_object` on (none: "zero objects!"), of `device` or of all
  // devices (-1), with `select_row` selected (-1: the first).
  virtual void Show_Object_Rows(int /*device*/, int32_t /*first_object*/, int32_t /*row_count*/,
                                int32_t /*select_row*/) {}
};

// Where the image reports a failure to show itself: the window's red
// error label and its message boxes.
class TQB1ErrorSink {
 public:
  virtual ~TQB1ErrorSink() = default;
  virtual void Show_Error_Label(const std::string& text) = 0;
  virtual void Message_Box(const std::string& caption, const std::string& text) = 0;
};

// What a read's formula area is rebuilt into: the formula table, which
// sits above the image (it compiles into it and reads it back), so the
// image knows it only by this.
class TQB1FormulaArea {
 public:
  virtual ~TQB1FormulaArea() = default;
  // Rebuilds the rows from the image's formula area; raises ReadException1
  // when the area does not decode.
  virtual void LoadFromRegisters() = 0;
};

// The formula area of an image read from the device does not decode; the
// rows show what did.
class ReadException1 : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TQB1DeviceRec {
  int32_t ObjectCount = 0;  // copy of the count register
  int32_t Port = 0;         // copy of the port register: 0..3 or 500
  std::string Comment;
};

// ------------------------------------------------------------- the image

class TQB1_class {
 public:
  using Log_Sink = std::function<void(std::string_view)>;

  // N device records (clamped to 10..28 as the settings do), each with
  // one zeroed status object and an empty name. `log` gets the refusals
  // of register and name operations.
  explicit TQB1_class(int device_count, Log_Sink log = {});

  // The window's drawing, its error reports and the formula table that a
  // read's formula area is rebuilt into; each may be null.
  void Attach(TQB1View* view, TQB1ErrorSink* errors, TQB1FormulaArea* formulas);

  int Device_Count() const { return device_count_; }

  // new := (old and not mask) or (value and mask). A changed register
  // raises both flags. A negative index, or one at or past the bound, is
  // refused (false).
  bool SetRegister(int32_t index, uint16_t value, uint16_t mask, uint8_t& changed1, uint8_t& changed2);
  // 0 for a register never stored; a read past the end grows the image up
  // to that register, within the bound.
  uint16_t GetRegister(int32_t index);
  // The same without growing the image, for those who only look.
  uint16_t PeekRegister(int32_t index) const;
  std::string GetRegisterText(int32_t index);
  int32_t Register_Count() const { return static_cast<int32_t>(Registers.size()); }

  bool SetObjectName(int32_t index, const std::string& name, uint8_t& changed1, uint8_t& changed2);
  std::string GetObjectName(int32_t index);

  // Empties the registers and names; device records, port copies and
  // comments stay until ShowConfiguration.
  void Clear();
  int32_t TotalObjectCount() const;
  int CurrentDeviceIndex() const { return CurrentDevice; }
  // The first register of device `device`'s objects, and of global object g.
  int32_t First_Object_Register() const { return qb1reg::General_Block_End + 8 * device_count_; }
  int32_t Device_First_Object(int device) const;

  // Sets a device's object count, inserting or removing objects at
  // `position` (-1: the end of the device's objects; else the selected
  // row, global while all devices are shown). Returns the first register
  // of the inserted objects, or -1 when nothing was inserted. A count or
  // position that the layout cannot hold changes nothing.
  int32_t SetDeviceObjectCount(int device, int32_t count, int32_t position);
  void EnsureStatusObjects();
  void PresetStatusObjects();
  void CopyDeviceObjects(int source, int destination);
  void CheckDuplicates();
  void ShowConfiguration(bool keepFormulaTexts);
  int32_t ShowObjects(int device, int32_t selectRow);

  // Accepted when the count registers describe a layout the image can
  // hold; otherwise refused with why not, naming the device and its
  // count. With `device` >= 0 its count register is taken as `count` (a
  // count being entered).
  platform::TextOutcome Check_Layout(int device = -1, int32_t count = 0) const;

  // The device's port protocol decides which object fields apply.
  bool Is_Iec103_Device(int device) const;
  bool Is_Modbus_Device(int device) const;

  std::vector<uint16_t> Registers;
  std::vector<std::string> ObjectNames;
  std::array<TQB1DeviceRec, QB1_Max_Devices> Devices{};
  std::array<int32_t, 4> PortProtocol{};
  std::array<std::string, 4> PortComment{};
  int CurrentDevice = -1;
  uint8_t ObjectsShown = 0;
  DupClass Duplicates;

 private:
  void Log(std::string_view text) const;
  bool Grow_To(int32_t index);
  // Zero registers (empty names) inserted at `at`, the list first grown
  // to it; whatever is pushed past the bound is dropped.
  void Insert_Registers(int32_t at, int32_t count);
  void Insert_Names(int32_t at, int32_t count);
  int Port_Protocol_Of(int device) const;

  int device_count_;
  Log_Sink log_;
  bool bound_logged_ = false;
  TQB1View* view_ = nullptr;
  TQB1ErrorSink* errors_ = nullptr;
  TQB1FormulaArea* formulas_ = nullptr;
};

}  // namespace legacy
