#pragma once
// The "IED Pick" dialog's model: binds one device to an IED of a loaded
// SCL file (chosen from the lists, or typed as an IED name or a whole
// "file->IED" reference) and, with "Create objects" ticked, brings the
// device's objects in line with that IED's signals at once.
//
// One instance lives for the program's life; every showing starts from
// the device's current filter.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/scl_import/scl_import.h"

namespace setup {

class TF61850IEDPick {
 public:
  static constexpr std::string_view Caption = "IED Pick";
  static constexpr std::string_view NoneText = "None";

  struct IedItem {
    std::string Name;
    XmlFileFilter* Filter = nullptr;
  };

  void Bind(TGWSetupBaseData* data, T61850Manager* registry, TSclGrids* grids);
  void SetDeviceIndex(int index) { DeviceIndex = index; }

  void FormShow() { FillFiles(); }
  // The registry's files, the placeholder's empty name as "None"; the
  // device's file selected ("None" when it is not listed), then its IEDs.
  void FillFiles();
  // The filters of the file at that position, of every file for 0 or
  // none; the device's own filter selected when listed, else the first of
  // its IED name (letter case ignored).
  void FillIEDs(int position);
  void cbFileChange(int position);
  // The item at that position selected (-1 none), the preview refreshed.
  void cbIEDChange(int position);
  // Text typed into the IED box: the item of exactly that text is
  // selected, none when no item reads so.
  void cbIEDEdit(std::string_view text);
  // "%d objects" for the filter's signals.
  static std::string GetPreview(XmlFileFilter* filter);
  // Binds the device to the chosen IED and, with cbCreate, brings its
  // objects in line; signals left out for want of room are reported in
  // the memo (and the log).
  void btnOKClick();

  // The device table's cell after the dialog: the bare file name, "->",
  // the IED name of the device's filter.
  static std::string Cell_Text(const Device& device);

  int DeviceIndex = -1;
  std::vector<std::string> cbFileItems;
  int cbFileIndex = -1;
  std::string cbFileText = "-";
  std::vector<IedItem> cbIEDItems;
  int cbIEDIndex = -1;
  std::string cbIEDText = "-";
  std::vector<std::string> Memo1;
  bool cbCreate = true;
  std::function<void()> OnChanged;

 private:
  Device* Current_Device() const;
  // The item at that position (-1 none) and its preview.
  void Select_Ied(int position);
  void Changed() {
    if (OnChanged) OnChanged();
  }

  TGWSetupBaseData* data_ = nullptr;
  T61850Manager* registry_ = nullptr;
  TSclGrids* grids_ = nullptr;
};

}  // namespace setup
