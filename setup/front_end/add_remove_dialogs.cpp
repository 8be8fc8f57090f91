/*
 * Holds the state and rules behind the dialogs that add or remove ports, devices, objects and
 * formulas. FormShow sets a form's limits from the setup, the typed or moved values pass through
 * TUpDownField, which clamps them, and Add or Remove then makes the change. Fields that depend on
 * each other are set in order: maximum before position, and the device before the object limits
 * that follow from it. Numbers shown to the user start at 1 while the setup's indexes start at 0,
 * hence the subtractions in the calls.
 */
#include "setup/front_end/add_remove_dialogs.h"

#include <algorithm>
#include <charconv>

#include "setup/model/setup_data.h"

namespace setup {

namespace {

// This bounds ports, devices and formulas, each kind on its own.
constexpr int MaxItems = 256;
// In the add form this is measured against the object count of the whole setup, not of one device.
constexpr int ObjectLimit = 4096;

// device_number counts from 1. A number outside the setup gives 0 objects, which the forms then
// use as a maximum.
int ObjectsOf(const TGWSetupData& setup, int device_number) {
  const Device* d = setup.GetDevice(device_number - 1);
  return device_number >= 1 && device_number <= setup.DeviceCount() && d != nullptr ? d->ObjectCount() : 0;
}

std::vector<std::string> Numbers(int count) {
  std::vector<std::string> list;
  for (int i = 1; i <= count; ++i) list.push_back(std::to_string(i));
  return list;
}

}  // namespace

// The whole text must be a number: "12" and "-3" pass, while "", " 12", "+12" and "12a" fail.
// `value` may be written even on failure ("12a" leaves 12), so the result must be checked first.
bool StrictNumber(std::string_view text, int& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// ------------------------------------------------------------ TUpDownField

void TUpDownField::Type(std::string_view text) {
  // Everything but digits is dropped, so "-1 2" becomes "12".
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits.push_back(c);
  Text = digits;
  int v = 0;
  // Five digits cannot overflow an int. "123456" stays as the text while the position comes from
  // 12345, clamped; an empty text keeps the last position.
  if (StrictNumber(digits.substr(0, 5), v)) Position = std::clamp(v, Min, std::max(Min, Max));
}

void TUpDownField::SetPosition(int position) {
  // std::clamp needs its upper bound to be no lower than the lower one. With Min 2 and Max 0 the
  // result is therefore 2.
  Position = std::clamp(position, Min, std::max(Min, Max));
  Text = std::to_string(Position);
}

// Only the position is clamped, not the text, which is why callers often follow with
// SetPosition(Position) to bring the text in line.
void TUpDownField::SetMax(int max) {
  Max = std::clamp(max, -32768, 32767);
  Position = std::clamp(Position, Min, std::max(Min, Max));
}

// This gives the clamped position, while Value gives the number as typed: with Max 10 and the text
// "50", Count is 10 and Value is 50. Without a readable number both give NoNumber.
int TUpDownField::Count() const {
  int v = 0;
  return StrictNumber(Text, v) ? Position : NoNumber;
}

int TUpDownField::Value() const {
  int v = 0;
  return StrictNumber(Text, v) ? v : NoNumber;
}

// ------------------------------------------------------------ add ports, devices

TaddItemsForm::TaddItemsForm(bool devices) : Devices(devices) {}

TDialogCaptions TaddItemsForm::Captions() const {
  return Devices ? TDialogCaptions{"Add Devices", "Add Devices Options"} : TDialogCaptions{"Add Ports", "Add Ports Options"};
}

void TaddItemsForm::Refill(const TGWSetupData& setup) {
  const int count = Devices ? setup.DeviceCount() : setup.PortCount();
  List = Numbers(count);
  // The list shows numbers from 1, so the selected row is also the setup's index of that item.
  ListIndex = List.empty() ? -1 : 0;
}

void TaddItemsForm::FormShow(const TGWSetupData& setup) {
  const int count = Devices ? setup.DeviceCount() : setup.PortCount();
  // An empty setup has nothing to copy from, so default settings are forced.
  if (count == 0) ChooseDefault(true);
  NumberEnabled = count > 0;
  // With 250 ports present, at most 6 more can be asked for.
  NrToAdd.SetMax(MaxItems - count);
  Refill(setup);
}

void TaddItemsForm::ChooseDefault(bool default_settings) {
  DefaultSettings = default_settings;
  ListEnabled = !default_settings;
  CopyObjectsEnabled = Devices && !default_settings;
}

void TaddItemsForm::Add(TGWSetupData& setup) {
  const int n = NrToAdd.Count();
  if (Devices) {
    // With no row selected there is no item to copy, so the defaults are used here too.
    if (DefaultSettings || ListIndex < 0)
      setup.InsertDevicesFrom(nullptr, false, -1, n);
    else
      setup.InsertDevices(ListIndex, CopyObjects, -1, n);
  } else {
    if (DefaultSettings || ListIndex < 0)
      setup.InsertPortsFrom(nullptr, -1, n);
    else
      setup.InsertPorts(ListIndex, -1, n);
  }
  Refill(setup);
  // The limit is taken from the count after the insertion, so repeated adding in an open dialog
  // stays within MaxItems.
  NrToAdd.SetMax(MaxItems - (Devices ? setup.DeviceCount() : setup.PortCount()));
}

// ------------------------------------------------------------ add objects

bool TaddObjectForm::FormShow(const TGWSetupData& setup, std::string_view device_cell, std::string_view object_cell,
                              std::string& error) {
  int device = 0, object = 0;
  if (!StrictNumber(device_cell, device) || !StrictNumber(object_cell, object)) {
    // The message quotes the first bad cell: the device cell if that one fails, otherwise the
    // object cell.
    error = "'" + std::string(StrictNumber(device_cell, device) ? object_cell : device_cell) +
            "' is not a valid integer value";
    return false;
  }
  NrToAdd.SetMax(ObjectLimit - setup.ObjectCount());
  IntoDev.SetMax(setup.DeviceCount());
  AftObj.SetMax(ObjectLimit);
  // The device is placed before the object limits are computed, because they use its clamped
  // position and not the raw cell.
  IntoDev.SetPosition(device);
  AftObj.SetMax(ObjectsOf(setup, IntoDev.Position));
  BasedDev.SetMax(setup.DeviceCount());
  // IntoDev serves for the limit here because BasedDev is set to the same device a few lines
  // below.
  BasedObj.SetMax(ObjectsOf(setup, IntoDev.Position));
  AftObj.SetPosition(object);
  // Setting a field to its own position rewrites the text after SetMax may have lowered the
  // position.
  NrToAdd.SetPosition(NrToAdd.Position);
  BasedDev.SetPosition(IntoDev.Position);
  BasedObj.SetPosition(AftObj.Position);
  return true;
}

void TaddObjectForm::ChooseDefault(bool default_settings) {
  DefaultSettings = default_settings;
  BasedEnabled = !default_settings;
}

void TaddObjectForm::IntoDeviceTyped(const TGWSetupData& setup, std::string_view text) {
  IntoDev.Type(text);
  // Another device may hold fewer objects, so the limit is renewed first and the text then follows
  // the clamped position.
  AftObj.SetMax(ObjectsOf(setup, IntoDev.Position));
  AftObj.SetPosition(AftObj.Position);
}

void TaddObjectForm::BasedDeviceTyped(const TGWSetupData& setup, std::string_view text) {
  BasedDev.Type(text);
  BasedObj.SetMax(ObjectsOf(setup, BasedDev.Position));
  BasedObj.SetPosition(BasedObj.Position);
}

void TaddObjectForm::Add(TGWSetupData& setup) {
  if (setup.DeviceCount() == 0) return;
  // The device and the based numbers are reduced by one to become indexes, while p is passed on
  // unreduced.
  const int d = IntoDev.Count(), p = AftObj.Count(), n = NrToAdd.Count();
  if (DefaultSettings)
    setup.InsertObjects(d - 1, nullptr, p, n);
  else
    setup.InsertObjectsLike(d - 1, BasedDev.Count() - 1, BasedObj.Count() - 1, p, n);
  AftObj.SetMax(ObjectsOf(setup, d));
  // If the objects were copied from the device that has just grown, its limit there grows as well.
  if (BasedDev.Count() == d) BasedObj.SetMax(AftObj.Max);
  NrToAdd.SetMax(ObjectLimit - setup.ObjectCount());
}

// ------------------------------------------------------------ add formulas

void TformulaAddForm::FormShow(const TGWSetupData& setup) {
  const int count = setup.FormulaCount();
  NrToAdd.SetMax(MaxItems - count);
  NumberEnabled = count > 0;
  if (count == 0) ChooseDefault(true);
  List = Numbers(count);
  // Unlike the list of ports and devices, this one starts without a selection.
  ListIndex = -1;
}

void TformulaAddForm::ChooseDefault(bool default_settings) {
  DefaultSettings = default_settings;
  ListEnabled = !default_settings;
}

void TformulaAddForm::Add(TGWSetupData& setup) {
  const int n = NrToAdd.Count();
  // "Formula number" without a number picked: default settings.
  if (DefaultSettings || ListIndex < 0)
    setup.InsertFormulasFrom(nullptr, -1, n);
  else
    setup.InsertFormulas(ListIndex, -1, n);
  NumberEnabled = true;
  NrToAdd.SetMax(MaxItems - setup.FormulaCount());
}

// ------------------------------------------------------------ remove ports, devices

TremoveItemsForm::TremoveItemsForm(bool devices) : Devices(devices) {}

TDialogCaptions TremoveItemsForm::Captions() const {
  return Devices ? TDialogCaptions{"Remove Devices", "Remove Device Range"}
                 : TDialogCaptions{"Remove Ports", "Remove Port Range"};
}

std::string TremoveItemsForm::FromLabel() const {
  return Devices ? "Start removing from device nr (inc)" : "Start removing from port nr (inc)";
}

std::string TremoveItemsForm::UntilLabel() const {
  return Devices ? "Remove until device nr (incl)" : "Remove until port nr (incl)";
}

void TremoveItemsForm::FormShow(const TGWSetupData& setup, int first_column, int last_column) {
  const int count = Devices ? setup.DeviceCount() : setup.PortCount();
  From.SetMax(count);
  Until.SetMax(count);
  // The positions come after the maxima, so columns outside the setup are clamped into it.
  From.SetPosition(first_column);
  Until.SetPosition(last_column);
}

void TremoveItemsForm::FollowFrom() {
  // The end moves with the start: From 5 with Until 3 makes Until 5. FollowUntil does the reverse
  // and pulls From down.
  if (From.Position > Until.Position) Until.SetPosition(From.Position);
}

void TremoveItemsForm::FollowUntil() {
  if (Until.Position < From.Position) From.SetPosition(Until.Position);
}

void TremoveItemsForm::FromChanged(std::string_view text) {
  From.Type(text);
  FollowFrom();
}

void TremoveItemsForm::UntilChanged(std::string_view text) {
  Until.Type(text);
  FollowUntil();
}

void TremoveItemsForm::FromMoved(int position) {
  From.SetPosition(position);
  FollowFrom();
}

void TremoveItemsForm::UntilMoved(int position) {
  Until.SetPosition(position);
  FollowUntil();
}

bool TremoveItemsForm::Remove(TGWSetupData& setup) {
  // Having nothing to remove counts as success.
  if ((Devices ? setup.DeviceCount() : setup.PortCount()) == 0) return true;
  const int a = From.Count(), b = Until.Count();
  // From 3 until 5 gives 3 items. An emptied field yields NoNumber, which can put b below a, and
  // then one item is taken.
  const int n = a < b ? b - a + 1 : 1;
  const int removed = Devices ? setup.RemoveDevices(a - 1, n) : setup.RemovePorts(a - 1, n);
  const int count = Devices ? setup.DeviceCount() : setup.PortCount();
  From.SetMax(count);
  Until.SetMax(count);
  return removed > 0;
}

// ------------------------------------------------------------ remove objects

TremoveObjectForm::TremoveObjectForm() {
  // Both object fields start at 2 and fall back to 2 for an empty text, so object 1 cannot be
  // chosen.
  FromObj.Min = FromObj.Position = FromObj.NoNumber = 2;
  UntObj.Min = UntObj.Position = UntObj.NoNumber = 2;
  FromObj.Text = UntObj.Text = "2";
  CntObj.Min = 1;
}

bool TremoveObjectForm::FormShow(const TGWSetupData& setup, std::string_view device_cell, std::string_view object_cell,
                                 std::string& error) {
  int device = 0, object = 0;
  if (!StrictNumber(device_cell, device) || !StrictNumber(object_cell, object)) {
    error = "'" + std::string(StrictNumber(device_cell, device) ? object_cell : device_cell) +
            "' is not a valid integer value";
    return false;
  }
  DeviceIndex = device - 1;
  ObjectIndex = object - 1;
  FromDev.SetMax(setup.DeviceCount());
  FromObj.SetMax(ObjectsOf(setup, device));
  UntObj.SetMax(ObjectsOf(setup, device));
  FromDev.SetPosition(device);
  // With object 1 selected, object 2 is proposed.
  const int proposed = object <= 2 ? 2 : object;
  FromObj.SetPosition(proposed);
  UntObj.SetPosition(proposed);
  // This counts from the chosen object to the last one: 10 objects from number 4 leave 7. For a
  // device without objects the sum is -1, and max keeps the limit at 1.
  CntObj.SetMax(std::max(1, ObjectsOf(setup, FromDev.Position) - FromObj.Position + 1));
  CntObj.SetPosition(CntObj.Position);
  return true;
}

void TremoveObjectForm::ChooseUntil(bool until) { UntilChosen = until; }

void TremoveObjectForm::FromDeviceChanged(const TGWSetupData& setup, std::string_view text) {
  FromDev.Type(text);
  const int objects = ObjectsOf(setup, FromDev.Position);
  FromObj.SetMax(objects);
  UntObj.SetMax(objects);
  // FromObj is settled before the count limit below, which is computed from its position.
  FromObj.SetPosition(FromObj.Position);
  UntObj.SetPosition(UntObj.Position);
  CntObj.SetMax(std::max(1, objects - FromObj.Position + 1));
  CntObj.SetPosition(CntObj.Position);
}

void TremoveObjectForm::FromObjectChanged(const TGWSetupData& setup, std::string_view text) {
  FromObj.Type(text);
  CntObj.SetMax(std::max(1, ObjectsOf(setup, FromDev.Position) - FromObj.Position + 1));
  CntObj.SetPosition(CntObj.Position);
  if (UntObj.Position < FromObj.Position) UntObj.SetPosition(FromObj.Position);
}

void TremoveObjectForm::UntilObjectChanged(std::string_view text) {
  UntObj.Type(text);
  if (UntObj.Position < FromObj.Position) FromObj.SetPosition(UntObj.Position);
}

bool TremoveObjectForm::Remove(TGWSetupData& setup) {
  const int a = FromObj.Count();
  int n = CntObj.Count();
  // One of two fields decides the amount: from 4 until 6 gives 3, otherwise the count field is
  // used as it stands.
  if (UntilChosen) {
    const int b = UntObj.Count();
    n = a < b ? b - a + 1 : 1;
  }
  return setup.RemoveObjects(FromDev.Count() - 1, a - 1, n) > 0;
}

// ------------------------------------------------------------ remove formulas

void TremoveFormulaForm::FormShow(const TGWSetupData& setup, int selected_row) {
  const int count = setup.FormulaCount();
  From.SetMax(count);
  Until.SetMax(count);
  From.SetPosition(selected_row);
  // With 20 formulas and a start at 18, at most 3 can be removed.
  Count.SetMax(std::max(1, count - From.Position + 1));
  Count.SetPosition(Count.Position);
  Until.SetPosition(Until.Position);
}

void TremoveFormulaForm::ChooseUntil(bool until) { UntilChosen = until; }

void TremoveFormulaForm::FromChanged(const TGWSetupData& setup, std::string_view text) {
  From.Type(text);
  // Until is pushed up to the new start, so the range does not turn around.
  if (Until.Position < From.Position) Until.SetPosition(From.Position);
  Count.SetMax(std::max(1, setup.FormulaCount() - From.Position + 1));
  Count.SetPosition(Count.Position);
}

void TremoveFormulaForm::UntilChanged(std::string_view text) {
  Until.Type(text);
  if (Until.Position < From.Position) From.SetPosition(Until.Position);
}

void TremoveFormulaForm::Remove(TGWSetupData& setup) {
  const int a = From.Count();
  const int n = UntilChosen ? Until.Count() - a + 1 : Count.Count();
  // An Until field without a number can make n zero or negative. Nothing is removed then, whereas
  // the port and device form takes one item.
  if (n > 0) setup.RemoveFormulas(a - 1, n);
}

}  // namespace setup
