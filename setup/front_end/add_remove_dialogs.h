#pragma once
// The eight small dialogs that add ports, devices, objects and formulas to
// the configuration being edited or remove them in ranges. They keep no
// configuration data: every change goes through the setup data's insert
// and remove operations, which clamp, renumber, ask before a removal and
// fire the change events the window rebuilds on.
//
// Each number is a digits-only field paired with an up/down whose
// minimum, maximum and position are 16-bit; typing moves the up/down, and
// the count that is used is the up/down's clamped position (a typed 99
// with room for 3 adds 3). A field without a number counts 1 (2 for the
// object positions of the remove-objects dialog).
//
// GUI thread only; the Qt dialogs show these models.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

class TGWSetupData;

// A cell text read strictly as a whole decimal number.
bool StrictNumber(std::string_view text, int& value);

// A digits-only field with its up/down.
struct TUpDownField {
  int Min = 1;
  int Max = 100;
  int Position = 1;
  std::string Text = "1";
  int NoNumber = 1;  // what a field without a number counts
  // Typing: the up/down follows the typed value, clamped.
  void Type(std::string_view text);
  // The up/down moved (arrows) or was set: the field shows the position.
  void SetPosition(int position);
  void SetMax(int max);
  // The field's number, or NoNumber.
  int Value() const;
  // The number the dialog acts on: the clamped position, NoNumber for a
  // field without a number.
  int Count() const;
};

struct TDialogCaptions {
  const char* Caption;
  const char* Group;
};

// "Add Ports" and "Add Devices".
class TaddItemsForm {
 public:
  explicit TaddItemsForm(bool devices);
  TDialogCaptions Captions() const;
  void FormShow(const TGWSetupData& setup);
  // The radio buttons "Default settings" and "Port number" / "Device number".
  void ChooseDefault(bool default_settings);
  // "Add"; the dialog closes with OK.
  void Add(TGWSetupData& setup);

  bool Devices;
  TUpDownField NrToAdd;
  bool DefaultSettings = true;
  bool NumberEnabled = false;
  std::vector<std::string> List;
  int ListIndex = -1;
  bool ListEnabled = false;
  bool CopyObjects = true;          // devices only: "Copy Objects Also"
  bool CopyObjectsEnabled = false;

 private:
  void Refill(const TGWSetupData& setup);
};
using TaddPort = TaddItemsForm;
using TaddDevice = TaddItemsForm;

// "Add Objects to Device".
class TaddObjectForm {
 public:
  TDialogCaptions Captions() const { return {"Add Objects to Device", "Add Objects to Selected Device"}; }
  // The objects table's selected row: its device and object number cells,
  // read strictly. False (the dialog does not open) when they are no
  // numbers, as on an empty table; `error` says why.
  bool FormShow(const TGWSetupData& setup, std::string_view device_cell, std::string_view object_cell,
                std::string& error);
  void ChooseDefault(bool default_settings);
  void IntoDeviceTyped(const TGWSetupData& setup, std::string_view text);
  void BasedDeviceTyped(const TGWSetupData& setup, std::string_view text);
  void Add(TGWSetupData& setup);

  TUpDownField NrToAdd, IntoDev, AftObj, BasedDev, BasedObj;
  bool DefaultSettings = true;
  bool BasedEnabled = false;
};

// "Add Formulas".
class TformulaAddForm {
 public:
  TDialogCaptions Captions() const { return {"Add Formulas", "Add new Formulas"}; }
  void FormShow(const TGWSetupData& setup);
  void ChooseDefault(bool default_settings);
  void Add(TGWSetupData& setup);

  TUpDownField NrToAdd;
  bool DefaultSettings = true;
  bool NumberEnabled = false;
  std::vector<std::string> List;
  int ListIndex = -1;
  bool ListEnabled = false;
};

// "Remove Ports" and "Remove Devices".
class TremoveItemsForm {
 public:
  explicit TremoveItemsForm(bool devices);
  TDialogCaptions Captions() const;
  std::string FromLabel() const;
  std::string UntilLabel() const;
  // The table's selected columns (column n is item n).
  void FormShow(const TGWSetupData& setup, int first_column, int last_column);
  void FromChanged(std::string_view text);
  void UntilChanged(std::string_view text);
  void FromMoved(int position);
  void UntilMoved(int position);
  // "Remove": true when the dialog closes.
  bool Remove(TGWSetupData& setup);

  bool Devices;
  TUpDownField From, Until;

 private:
  void FollowFrom();
  void FollowUntil();
};
using TremovePort = TremoveItemsForm;
using TremoveDevice = TremoveItemsForm;

// "Remove Objects from Device".
class TremoveObjectForm {
 public:
  TremoveObjectForm();
  TDialogCaptions Captions() const { return {"Remove Objects from Device", "Remove Objects from Selected Device"}; }
  bool FormShow(const TGWSetupData& setup, std::string_view device_cell, std::string_view object_cell,
                std::string& error);
  void ChooseUntil(bool until);
  void FromDeviceChanged(const TGWSetupData& setup, std::string_view text);
  void FromObjectChanged(const TGWSetupData& setup, std::string_view text);
  void UntilObjectChanged(std::string_view text);
  bool Remove(TGWSetupData& setup);

  TUpDownField FromDev, FromObj, UntObj, CntObj;
  bool UntilChosen = true;
  // The row read at the show, 0-based.
  int DeviceIndex = 0;
  int ObjectIndex = 0;
};

// "Remove Formula".
class TremoveFormulaForm {
 public:
  TDialogCaptions Captions() const { return {"Remove Formula", "Remove Formulas"}; }
  // The formulas table's selected row (row n is formula n).
  void FormShow(const TGWSetupData& setup, int selected_row);
  void ChooseUntil(bool until);
  void FromChanged(const TGWSetupData& setup, std::string_view text);
  void UntilChanged(std::string_view text);
  // "Remove" always closes the dialog.
  void Remove(TGWSetupData& setup);

  TUpDownField From, Until, Count;
  bool UntilChosen = true;
};

}  // namespace setup
