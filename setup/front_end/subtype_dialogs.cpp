/*
 * Turns an object's subtype bytes and a device's protocol variant into dialog fields and back.
 * Prepare records the target and cell, picks a page and, for list pages, splits the byte into
 * indexes; the matching Ok method joins the indexes or parses the typed text and writes through
 * the stored pointer. The sub-version model does the same through SetDevice, Show and one Ok
 * method per group. Target is a plain pointer, so the object or device must still exist when OK
 * runs.
 */
#include "setup/front_end/subtype_dialogs.h"

#include "setup/front_end/grid_binding.h"
#include "setup/model/device.h"
#include "setup/model/objekt.h"
#include "setup/model/port.h"
#include "setup/model/setup_base_data.h"
#include "setup/model/setup_constants.h"

namespace setup {

using platform::TextOutcome;

namespace {

int ProtocolOf(const Objekt& object) {
  const TObjektHolder* d = object.GetDevice();
  return d ? d->GetPortProtocol() : -1;
}

bool IsOutput(uint8_t type) { return type == ObjTypeDO || type == ObjTypeAO; }

// DeviceIndex takes the device's Number, and 0 when the object has no device.
template <class Model>
void Remember(Model& m, Objekt& object, int row, int col) {
  m.Target = &object;
  m.Row = row;
  m.Col = col;
  m.DeviceIndex = DeviceOf(object) ? DeviceOf(object)->Number : 0;
  m.ObjectNumber = object.Number;
}

}  // namespace

TextOutcome ParseSubTypeNumber(std::string_view text, uint8_t& value) {
  // Empty text is turned away before it reaches ParseCellInt. The result stays 64 bits wide until
  // the range check, so 256 is refused instead of wrapping to 0 in the byte.
  const std::optional<int64_t> number = text.empty() ? std::nullopt : ParseCellInt(text);
  if (!number) return TextOutcome::Refused("'" + std::string(text) + "' is not a valid integer value");
  if (*number < 0 || *number > 255)
    return TextOutcome::Refused("'" + std::string(text) + "' is not a subtype: 0..255");
  value = static_cast<uint8_t>(*number);
  return TextOutcome::Accepted();
}

namespace {
// Parses into a local first, so refused text leaves the stored byte as it was. With a null target
// a valid number is still accepted, but stored nowhere.
TextOutcome StoreSubTypeNumber(std::string_view text, uint8_t* target) {
  uint8_t value = 0;
  TextOutcome outcome = ParseSubTypeNumber(text, value);
  if (outcome && target) *target = value;
  return outcome;
}
}  // namespace

// ------------------------------------------------------------ up

const std::vector<std::string>& TSubTypeUpModel::TimeItems() {
  static const std::vector<std::string> items = {"Without Time", "With Short Time", "With Long Time",
                                                 "With Short Time if got with time tag",
                                                 "With Long Time if got with time tag"};
  return items;
}

bool TSubTypeUpModel::Prepare(Objekt& object, int row, int col) {
  const int protocol = ProtocolOf(object);
  // Runs before any refusal, so Target and the cell change even when Prepare returns false.
  Remember(*this, object, row, col);
  if (IsOutput(object.ObjType)) {
    if (protocol == ProtocolIecSlave || protocol == ProtocolIecMaster) return false;
    Page = TPage::Number;
    return true;
  }
  if (object.ObjType == ObjTypeDI) {
    TypeItems = {"Single", "Double"};
    TypeIndex = object.SubTypeUp & 1;
    InputKind = 0;
  } else if (object.ObjType == ObjTypeAI) {
    TypeItems = {"Normalized", "Floating Point", "Step Position"};
    TypeIndex = object.SubTypeUp & 7;
    InputKind = 1;
  } else {
    return false;
  }
  // The top three bits are the time index. Byte 98 on an analog input gives 98 >> 5 = 3 and 98 & 7
  // = 2, "Step Position" with the fourth time item.
  TimeIndex = object.SubTypeUp >> 5;
  Page = TPage::Input;
  return true;
}

TextOutcome TSubTypeUpModel::OkNumber(std::string_view text) {
  return StoreSubTypeNumber(text, Target ? &Target->SubTypeUp : nullptr);
}

// Rebuilds the whole byte, so whatever bits 3 and 4 held is dropped when the indexes come from the
// lists. A negative index, no selection, counts as 0. Type 2 with time 3 stores 2 + 96 = 98.
void TSubTypeUpModel::OkInput() {
  if (Target == nullptr) return;
  const int type = TypeIndex < 0 ? 0 : TypeIndex;
  const int time = TimeIndex < 0 ? 0 : TimeIndex;
  Target->SubTypeUp = static_cast<uint8_t>(type + time * 32);
}

// ------------------------------------------------------------ down

bool TSubTypeDownModel::Prepare(Objekt& object, int row, int col, bool io_output) {
  Remember(*this, object, row, col);
  FirstVisible = true;
  // Bit 1 holds the execution choice whichever page opens; the first list uses the other low bits.
  SecondIndex = (object.SubTypeDown >> 1) & 1;
  if (io_output) {
    Page = TPage::Output;
    FirstItems = {"Single", "Double"};
    FirstIndex = object.SubTypeDown & 1;
    return true;
  }
  const Device* d = DeviceOf(object);
  const int protocol = ProtocolOf(object);
  // A device without an owner counts as ModelNone, so the model test below needs no null check of
  // its own.
  const uint8_t model = d && d->Owner ? d->Owner->GetModelType() : ModelNone;
  const bool internal = d && d->PortNr == InternalPortNr;
  // Where the grid offers a combo, nothing opens.
  if (object.ObjType == ObjTypeAI && internal && (model == ModelQBKC || model == ModelQBK0)) return false;
  if (protocol == ProtocolSpaBusMaster) return false;
  const bool iec_modbus_61850 = protocol == ProtocolIecSlave || protocol == ProtocolIecMaster ||
                                protocol == ProtocolModbusMaster || protocol == Protocol61850Master;
  if (IsOutput(object.ObjType)) {
    if (!iec_modbus_61850) {
      Page = TPage::Number;
      return true;
    }
    Page = TPage::Output;
    if (object.ObjType == ObjTypeDO) {
      FirstItems = {"Single", "Double"};
      if (internal) FirstItems.push_back("LED");
    } else {
      FirstItems = {"Normalized", "Scaled", "Floating point"};
    }
    // Bit 2 selects the third item, but only where the list has one. For an internal digital
    // output byte 6 gives 6 >> 2 = 1, so index 2, "LED"; with two items the same byte falls back
    // to bit 0 and shows "Single".
    FirstIndex = (object.SubTypeDown >> 2) == 1 && FirstItems.size() > 2 ? 2 : object.SubTypeDown & 1;
    return true;
  }
  const bool modbus = protocol == ProtocolModbusSlave || protocol == ProtocolModbusMaster;
  // Only non-outputs get here. Digital and analog inputs are refused for the same five protocols,
  // while counters still open the number page on the two Modbus ones.
  switch (object.ObjType) {
    case ObjTypeDI:
      if (iec_modbus_61850 || protocol == ProtocolModbusSlave) return false;
      break;
    case ObjTypeAI:
      if (modbus || protocol == ProtocolIecSlave || protocol == ProtocolIecMaster || protocol == Protocol61850Master)
        return false;
      break;
    default:  // counters
      if (!modbus && (protocol == ProtocolIecSlave || protocol == ProtocolIecMaster || protocol == Protocol61850Master))
        return false;
      break;
  }
  Page = TPage::Number;
  return true;
}

TextOutcome TSubTypeDownModel::OkNumber(std::string_view text) {
  return StoreSubTypeNumber(text, Target ? &Target->SubTypeDown : nullptr);
}

// Compares the chosen text and not the index, because index 2 is "LED" for an internal digital
// output but "Floating point" for an analog one. The bounds are tested first, so an index outside
// the list never reaches FirstItems.
bool TSubTypeDownModel::SecondEnabled() const {
  return !(FirstVisible && FirstIndex >= 0 && static_cast<size_t>(FirstIndex) < FirstItems.size() &&
           FirstItems[static_cast<size_t>(FirstIndex)] == "LED");
}

void TSubTypeDownModel::OkOutput() {
  if (Target == nullptr) return;
  const int second = SecondIndex < 0 ? 0 : SecondIndex;
  if (FirstVisible) {
    const bool led = !SecondEnabled();
    // "LED" is written as 4, not as its list index 2, to set the bit that Prepare tests. With the
    // second index at 1 the byte becomes 4 + 2 = 6.
    const int first = led ? 4 : FirstIndex < 0 ? 0 : FirstIndex;
    Target->SubTypeDown = static_cast<uint8_t>(first + second * 2);
    return;
  }
  if (ProtocolOf(*Target) == ProtocolSpaBusMaster) {
    // The category letter of the chosen text; an empty text stores nothing.
    const std::string& text = static_cast<size_t>(second) < SecondItems.size() ? SecondItems[static_cast<size_t>(second)]
                                                                                : std::string();
    if (!text.empty()) Target->SubTypeDown = static_cast<uint8_t>(text[0]);
    return;
  }
  Target->SubTypeDown = static_cast<uint8_t>(second);
}

// ------------------------------------------------------------ sub-version

void TProtSubVerModel::SetDevice(Device* device) { Target = device; }

// Group is reset first, so a null device or a protocol outside the three cases leaves no group.
// Only the fields of the chosen group are filled; the others keep their earlier values.
void TProtSubVerModel::Show() {
  Group = TGroup::None;
  if (Target == nullptr) return;
  const TDeviceProtSubVer& v = Target->SubVer;
  switch (Target->GetPortProtocol()) {
    case ProtocolIecMaster:
      Group = TGroup::Iec;
      IecVariant = v.GetIecVariant();
      CounterInterrogation = v.GetIecCI();
      break;
    case ProtocolModbusMaster: {
      Group = TGroup::Modbus;
      const int variant = v.GetModbusVariant();
      // A stored variant outside this group's range shows as no choice, -1. OkModbus then stores 7
      // for it, so pressing OK without choosing changes the variant.
      ModbusVariant = variant >= 7 && variant <= 12 ? variant : -1;
      ModbusSubtype = v.ModbusOption <= 2 ? v.ModbusOption : 0;
      break;
    }
    case 7: {  // "Sarvo v"
      Group = TGroup::Sarvo;
      const int variant = v.GetSarvoVariant();
      SarvoVariant = variant >= 13 && variant <= 16 ? variant : -1;
      SarvoTS = v.GetSarvoTS();
      SarvoEM = v.GetSarvoEM();
      break;
    }
    default:
      break;
  }
}

// Like the other two Ok methods, this checks Target but not Group, so the caller must use the one
// that matches the group Show set. Here 3 is both a real choice and the fallback: an index of -1
// also stores 3.
void TProtSubVerModel::OkIec() {
  if (Target == nullptr) return;
  Target->SubVer.SetIecVariant(IecVariant >= 0 && IecVariant <= 2 ? IecVariant : 3);
  Target->SubVer.SetIecCI(CounterInterrogation);
}

void TProtSubVerModel::OkModbus() {
  if (Target == nullptr) return;
  Target->SubVer.SetModbusVariant(ModbusVariant >= 7 && ModbusVariant <= 12 ? ModbusVariant : 7);
  Target->SubVer.ModbusOption = static_cast<uint8_t>(ModbusSubtype >= 0 && ModbusSubtype <= 2 ? ModbusSubtype : 0);
}

// No choice, or a variant outside 13..16, is stored as 13, the lowest of the group.
void TProtSubVerModel::OkSarvo() {
  if (Target == nullptr) return;
  Target->SubVer.SetSarvoVariant(SarvoVariant >= 13 && SarvoVariant <= 16 ? SarvoVariant : 13);
  Target->SubVer.SetSarvoTS(SarvoTS);
  Target->SubVer.SetSarvoEM(SarvoEM);
}

}  // namespace setup
