#pragma once
// The models of the three small dialogs that edit what an in-place editor
// cannot: an object's up-subtype byte (bits 0-2 the subtype, bits 5-7 the
// time-tag kind), its down-subtype byte, and a device's protocol variant
// with its options. Each model decides whether and with which page its
// dialog opens, holds what the controls show, and stores on OK; the Qt
// dialogs (qt/subtype_forms.h) only show it.
//
// GUI thread only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_outcome.h"

namespace setup {

class Device;
class Objekt;

// The number pages take a whole number 0..255 (the byte); anything else is
// refused with this message and stores nothing.
platform::TextOutcome ParseSubTypeNumber(std::string_view text, uint8_t& value);

inline constexpr const char* InputNumberHere = "Input Number Here";

class TSubTypeUpModel {
 public:
  enum class TPage : uint8_t { Number, Input };

  // False: nothing opens for this object (IEC outputs, counters).
  bool Prepare(Objekt& object, int row, int col);
  platform::TextOutcome OkNumber(std::string_view text);
  // Type index + time index × 32.
  void OkInput();

  TPage Page = TPage::Input;
  Objekt* Target = nullptr;
  int Row = 0, Col = 0, DeviceIndex = 0, ObjectNumber = 0;
  int InputKind = 0;  // 0 DI, 1 AI
  std::vector<std::string> TypeItems;
  int TypeIndex = 0;
  // The fourth is the design default.
  int TimeIndex = 3;
  static const std::vector<std::string>& TimeItems();
};

class TSubTypeDownModel {
 public:
  enum class TPage : uint8_t { Number, Output };

  // `io_output`: an io-module output's page ("Single", "Double").
  bool Prepare(Objekt& object, int row, int col, bool io_output = false);
  platform::TextOutcome OkNumber(std::string_view text);
  void OkOutput();
  // The execution list is off while the first list shows "LED".
  bool SecondEnabled() const;

  TPage Page = TPage::Output;
  Objekt* Target = nullptr;
  int Row = 0, Col = 0, DeviceIndex = 0, ObjectNumber = 0;
  bool FirstVisible = true;
  std::vector<std::string> FirstItems;
  int FirstIndex = 0;
  std::vector<std::string> SecondItems{"Direct Execute", "Select Execute"};
  int SecondIndex = 0;
};

class TProtSubVerModel {
 public:
  enum class TGroup : uint8_t { None, Iec, Modbus, Sarvo };

  void SetDevice(Device* device);
  // The group of the device's port protocol, filled from its sub-version.
  void Show();
  void OkIec();
  void OkModbus();
  void OkSarvo();

  Device* Target = nullptr;
  TGroup Group = TGroup::None;
  int IecVariant = 0;  // 0..3
  bool CounterInterrogation = false;
  int ModbusVariant = -1;  // 7..12, -1 none
  int ModbusSubtype = 0;   // 0 AUTO, 1 RTU, 2 TCP
  int SarvoVariant = -1;   // 13..16, -1 none
  bool SarvoTS = false;
  bool SarvoEM = false;
};

}  // namespace setup
