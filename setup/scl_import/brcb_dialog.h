#pragma once
// The "BRCBConf" dialog's model: a device's report control blocks, each
// paired with a data set, edited in a grid whose last row is always free
// for a new pair. Values are chosen from the device's IED references or
// typed; nothing checks that a typed value names an existing block or
// data set.
//
// The device keeps the pairs as lines (block, data set, block, …) in
// BrcbConf; the setup files and the gateway read that text line by line,
// so every value is made one line when the dialog's OK takes it.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "setup/model/setup_base_data.h"

namespace setup {

class TBRCBConf {
 public:
  static constexpr std::string_view Caption = "BRCBConf";
  static constexpr int ValueColumnMinWidth = 200;
  static constexpr int DefaultRowHeight = 20;
  using Row = std::array<std::string, 3>;  // number, block, data set

  void Bind(TGWSetupBaseData* data) { data_ = data; }

  // The device's pairs and its "Create first dataset" into the dialog.
  void SetDevice(int device_index);
  void FormShow() { LoadChoices(); }
  // The device filter's block and data set references.
  void LoadChoices();
  // Rows after the header: one a pair (an odd last line is left out),
  // then the entry row; at least one row.
  void FillGrid();
  // The drop-down items of a cell: an empty entry, then the choices of
  // its column; none for the number column and the header (plain edit).
  std::vector<std::string> AdvStringGrid1GetEditorType(int column, int row) const;
  void SetCell(int column, int row, std::string_view text);
  // After a value changed: a new entry row when the last one is full.
  void AddEmptyRow();
  // On a click in the grid: inner rows with both values empty go.
  void RemoveEmptyRows();
  void GridClick() {
    RemoveEmptyRows();
    AddEmptyRow();
  }
  // OK: the rows with both values, each value made one line.
  void Button2Click();
  // The pairs as the device stores them.
  std::string PairsText() const;
  // The dialog's OK taken into the device.
  void Apply();

  int DeviceIndex = -1;
  std::vector<std::string> BRCBChoices;
  std::vector<std::string> DataSetChoices;
  std::vector<std::string> Pairs;
  // Row 0 is the header "Nr", "BRCB", "DataSet".
  std::vector<Row> AdvStringGrid1;
  bool CheckCreateFirst = false;

 private:
  Device* Current_Device() const;

  TGWSetupBaseData* data_ = nullptr;
};

}  // namespace setup
