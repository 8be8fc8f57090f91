#pragma once
// The three configuration tables of the QB1 window: "Ports /
// configuration", "Devices" and "Objects". Each is a model over the
// window's register image: a cell's text, colour and list are worked out
// from the registers whenever the view asks, and an entry goes straight
// into the registers (or is refused, and the cell shows the stored value
// again). So a table never holds a copy that could go stale.
//
// Every entry raises the table's change flag of the window and
// ResetPending, and none is taken while a confirmation is open or a
// transfer runs. GUI thread only.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "legacy/formula/qb1_colours.h"
#include "legacy/formula/qb1_register_image.h"

namespace legacy {

struct Qb1_Point {
  int X = 0;
  int Y = 0;
  friend bool operator==(const Qb1_Point&, const Qb1_Point&) = default;
};

// The part of the QB1 window (TQB1_form_model, which holds the tables and
// derives from this) that the tables read and write: the image, the change
// flags an entry raises, the error label and the object count waiting for
// its confirmation; and what only the window decides, whether an entry may
// go in now and how a confirmation opens.
class TQB1TablesWindow {
 public:
  TQB1TablesWindow(int device_count, TQB1_class::Log_Sink log) : Image(device_count, std::move(log)) {}
  virtual ~TQB1TablesWindow() = default;
  TQB1TablesWindow(const TQB1TablesWindow&) = delete;
  TQB1TablesWindow& operator=(const TQB1TablesWindow&) = delete;

  // No confirmation is open and no transfer or workbook exchange runs.
  virtual bool Edits_Allowed() const = 0;
  virtual void AskConfirm(const std::string& message, int code, bool download, Qb1_Point at) = 0;

  // Any edit of the image made in the window: raises the flag and
  // ResetPending.
  void Mark_Changed(uint8_t& flag) {
    flag = 1;
    ResetPending = 1;
  }

  TQB1_class Image;
  std::string Error_Label = "-";
  uint8_t ResetPending = 0;
  uint8_t GeneralChanged = 0;
  uint8_t DevicesChanged = 0;
  uint8_t ObjectsChanged = 0;
  // An object count typed in the devices table, shown there until its
  // confirmation is answered; -1 for none.
  int32_t QB1_Pending_Object_Count = -1;
  int QB1_Pending_Device_Row = -1;
};

// What a grid of the window shows and takes, row and column from 0 (the
// grids' fixed title row and column are the titles here).
class Qb1_Table {
 public:
  virtual ~Qb1_Table() = default;
  virtual int Rows() const = 0;
  virtual int Columns() const = 0;
  virtual std::string Column_Title(int column) const = 0;
  virtual std::string Row_Title(int row) const { return std::to_string(row + 1); }
  virtual std::string Text(int row, int column) const = 0;
  virtual TQB1Colour Colour(int row, int column) const = 0;
  // A cell chosen from a list (drop-down): its items; empty for a typed
  // cell.
  virtual std::vector<std::string> Items(int /*row*/, int /*column*/) const { return {}; }
  // Whether the cell takes entries at all.
  virtual bool Editable(int row, int column) const = 0;
  // An entry typed or chosen. What cannot be taken changes nothing.
  virtual void Enter(int row, int column, std::string_view text) = 0;
};

// The row texts of one object, as the objects table shows them and the
// spreadsheet exchange writes them: "Type" .. "object name", 14 texts.
inline constexpr int Qb1_Object_Columns = 14;
std::array<std::string, Qb1_Object_Columns> Qb1_Object_Row_Texts(const TQB1_class& image, int device,
                                                                  int32_t global_object);
// The type of an object record: "STATUS DI" for a device's first, the
// type list's text otherwise ("DO_INVERT" for an inverted output of a
// ModBus device, "DI" for a code outside the list).
std::string Qb1_Object_Type_Text(const TQB1_class& image, int device, int32_t global_object);
// The "Protocol" text of a device: its port's protocol, "DO/DI" on the
// DO/DI port, "-" when the port is none of them.
std::string Qb1_Device_Protocol_Text(const TQB1_class& image, int device);

// ----------------------------------------------------------- port table

class Qb1_Port_Table final : public Qb1_Table {
 public:
  // Row 0 tells the direction ("Uplink"/"Downlink"); rows 1..10 are
  // "Protocol" .. "Comment".
  enum Row : int {
    Direction,
    Protocol,
    Baud_Rate,
    Parity,
    Mode,
    Polling_Delay,
    Link_Address,
    Asdu_Address,
    Asdu_Address_Length,
    Object_Length,
    Comment,
  };
  explicit Qb1_Port_Table(TQB1TablesWindow& window) : window_(window) {}

  int Rows() const override { return Comment + 1; }
  int Columns() const override { return 4; }
  std::string Column_Title(int column) const override { return "Port " + std::to_string(column + 1); }
  std::string Row_Title(int row) const override;
  std::string Text(int row, int column) const override;
  TQB1Colour Colour(int row, int column) const override;
  std::vector<std::string> Items(int row, int column) const override;
  bool Editable(int row, int /*column*/) const override { return row != Direction; }
  void Enter(int row, int column, std::string_view text) override;

  // The error label's text for a stored code outside its list, once the
  // port's block is shown: "ERROR 2_1" (protocol), "ERROR 003" (baud,
  // parity, mode); empty when all are listed.
  std::string Show_Error(int port) const;

 private:
  int32_t Register_Of(int row, int port) const;
  int Stored_Item(int row, int port) const;
  TQB1TablesWindow& window_;
};

// -------------------------------------------------------- devices table

class Qb1_Device_Table final : public Qb1_Table {
 public:
  enum Column : int {
    Object_Count,
    Link_Address,
    Asdu_Address,
    Asdu_Address_Length,
    Object_Address_Length,
    In_Use,
    Port,
    Protocol_Version,
    Protocol,
    Comment,
  };
  explicit Qb1_Device_Table(TQB1TablesWindow& window) : window_(window) {}

  int Rows() const override;
  int Columns() const override { return Comment + 1; }
  std::string Column_Title(int column) const override;
  std::string Text(int row, int column) const override;
  TQB1Colour Colour(int row, int column) const override;
  std::vector<std::string> Items(int row, int column) const override;
  bool Editable(int /*row*/, int column) const override { return column != Protocol; }
  void Enter(int row, int column, std::string_view text) override;

  // Where the object count's confirmation opens (beside the cell; the
  // view sets it before the entry).
  Qb1_Point Confirm_Place{100, 80};

 private:
  TQB1TablesWindow& window_;
};

// -------------------------------------------------------- objects table

class Qb1_Object_Table final : public Qb1_Table {
 public:
  enum Column : int {
    Type,
    Lower_Address,
    Function_Type,
    Information_Number,
    Index,
    Deadband,
    Min,
    Max,
    Port_1,
    Port_2,
    Port_3,
    Port_4,
    Upper_Address,
    Object_Name,
  };
  explicit Qb1_Object_Table(TQB1TablesWindow& window) : window_(window) {}

  // "zero objects!" takes one row when nothing is shown.
  int Rows() const override { return std::max(Row_Count(), 1); }
  int Row_Count() const;
  int Columns() const override { return Object_Name + 1; }
  std::string Column_Title(int column) const override;
  std::string Text(int row, int column) const override;
  TQB1Colour Colour(int row, int column) const override;
  std::vector<std::string> Items(int row, int column) const override;
  bool Editable(int row, int column) const override;
  void Enter(int row, int column, std::string_view text) override;
  // Enter on a port cell: "Y" and "N" swap.
  void Toggle_Port(int row, int column);

  // What the image's ShowObjects chose to show: a device's objects, or
  // all (-1). The rows follow the image's counts from then on.
  void Show_Rows(int device, int32_t select_row);
  int Device() const { return device_; }
  int32_t Selected_Row() const { return selected_; }
  void Select(int32_t row) { selected_ = row; }
  // The device and the object index within it of a row; false when the
  // row shows no object.
  bool Object_Of(int32_t row, int& device, int32_t& index) const;
  // "device : object (prot: protocol)", or "?" without an object; and the
  // device's comment beside it.
  std::string Index_Label() const;
  std::string Device_Comment_Label() const;
  // "Device is in use" (green) / "Device is not in use" (purple) for a
  // single device, empty for all devices.
  std::string In_Use_Label() const;
  bool In_Use() const;

 private:
  int32_t Register_Of(int32_t row) const;
  // The value of column `column` of the row above, for "+".
  std::optional<int64_t> Above(int32_t row, int column) const;
  TQB1TablesWindow& window_;
  int32_t First_Object() const;
  int device_ = -1;
  int32_t selected_ = 0;
};

// ----------------------------------------------------- "Copy dev" panel

struct Qb1_Copy_Panel {
  bool Visible = false;
  int Source = 0;  // device index
  int Destination = 1;
  bool Create_Same_Count = false;  // "Create the same nr of objects in dest. device."
};

}  // namespace legacy
