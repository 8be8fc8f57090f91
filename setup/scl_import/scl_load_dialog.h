#pragma once
// The "Load ICD/SCD" dialog's model: SCL files chosen in an open dialog
// are loaded into the configuration's registry, each IED of a loaded file
// gets its filter, the memo shows a file's IED and signal counts, and the
// OK runs the import (scl_import.h) with "Create devices and objects"
// ticked. The main window's reload button runs the same OK without the
// dialog, after reading changed files again (Reload).
//
// One instance lives for the program's life; it works on whatever
// configuration it was last bound to (Bind), the one being edited.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/scl_import/scl_import.h"

namespace setup {

class TFiec61850LoadForm {
 public:
  static constexpr std::string_view Caption = "Load ICD/SCD";
  static constexpr std::string_view OpenFilter = "ICD & SCD|*.icd;*.scd|XML|*.xml|All|*.*";

  // The configuration being edited, its registry and the main window's
  // grids (none in tests without a window).
  void Bind(TGWSetupBaseData* data, T61850Manager* registry, TSclGrids* grids);

  void FormShow() { FillFileList(); }
  // The open dialog; every chosen file in its order becomes
  // LastSelectedFile and is loaded, then the list is filled (also after
  // Cancel).
  void btnSelectClick();
  // Loads the file and makes a filter for each of its IEDs; the memo
  // shows its counts, or why it was not taken: a refused file's message,
  // or that a file of that bare name is already loaded from elsewhere. A
  // name that does not exist changes nothing.
  void LoadFile(std::string_view name);
  void FillFileList();
  // The counts of the file at lbFileNamesIndex.
  void lbFileNamesClick();
  // The import when cbCreate is ticked; the grids are rebuilt either way.
  // IEDs and signals left out for want of room are reported in the memo
  // (and the log).
  void btnOKClick();
  // The main window's reload: changed SCL files are read again, then the
  // OK runs with cbCreate ticked.
  void Reload();
  // One device's objects against its IED's signals; signals left out for
  // want of room are reported in the memo (and the log).
  void SyncDeviceObjects(int device_index);

  // Chooses files: the filter above and the folder to start in; the
  // chosen paths in the dialog's order, none for Cancel.
  std::function<std::vector<std::string>(std::string_view filter, std::string_view folder)> iec61850Open;
  // The view refreshes itself from the fields below.
  std::function<void()> OnChanged;

  std::vector<std::string> lbFileNames;
  int lbFileNamesIndex = -1;
  std::vector<std::string> Memo1;
  bool cbCreate = false;
  std::string LastSelectedFile;

 private:
  void Show_Counts(XmlFile& file);
  void Changed() {
    if (OnChanged) OnChanged();
  }

  TGWSetupBaseData* data_ = nullptr;
  T61850Manager* registry_ = nullptr;
  TSclGrids* grids_ = nullptr;
};

// The open dialog's filter for Qt: "Name (patterns);;…", every letter of a
// pattern as a bracket of both cases, since files come named either way;
// "*.*" is every file.
std::string Qt_Name_Filters(std::string_view filter);

}  // namespace setup
