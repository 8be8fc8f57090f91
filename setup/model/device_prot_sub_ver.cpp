/*
 * Translates between the bits of a device's option word and the protocol variant numbers, and
 * builds the text shown for them. Each variant setter replaces just its protocol's low variant
 * bits, so the option bits above them survive a change of variant. One table gives both the ModBus
 * variant number and the position of its name. GetText can write as well as read: a ModBus or
 * Sarvo variant it does not know is replaced in Flags before the name is looked up.
 */
#include "setup/model/device_prot_sub_ver.h"

#include <iterator>
#include <string>

#include "setup/model/setup_constants.h"

namespace setup {

namespace {

constexpr uint16_t kModbusVariantBits = 0x1F;
constexpr uint16_t kSarvoVariantBits = 0x0F;

// The ModBus variant bits in the order of ModbusVariantNames, each with its
// protocol variant: the two SPM1K+ codes are one variant with two texts.
struct ModbusCode {
  uint16_t bits;
  int variant;
};
// A row's index is also its index in ModbusVariantNames, so both must keep the same order. 20 and
// 21 both read as variant 9, while SetModbusVariant(9) writes 20.
constexpr ModbusCode kModbusCodes[] = {{0, 7}, {10, 8}, {20, 9}, {21, 9}, {11, 10}, {12, 11}, {13, 12}};

// The position of the variant bits in ModbusVariantNames; -1 when unknown.
int ModbusCodeIndex(uint16_t bits) {
  for (int i = 0; i < static_cast<int>(std::size(kModbusCodes)); ++i)
    if (kModbusCodes[i].bits == bits) return i;
  return -1;
}

}  // namespace

int TDeviceProtSubVer::GetModbusVariant() const {
  const int i = ModbusCodeIndex(Flags & kModbusVariantBits);
  return i < 0 ? ProtocolVariantNone : kModbusCodes[i].variant;
}

int TDeviceProtSubVer::GetSarvoVariant() const {
  const int bits = Flags & kSarvoVariantBits;
  // Bits 6 give 6 + 9 = 15, for which GetText takes name 15 - 13 = 2.
  return bits >= 4 && bits <= 7 ? bits + 9 : ProtocolVariantNone;
}

void TDeviceProtSubVer::SetIecVariant(int variant) {
  SetLowBits(0x03, static_cast<uint16_t>(variant >= 1 && variant <= 3 ? variant : 0));
}

void TDeviceProtSubVer::SetModbusVariant(int variant) {
  uint16_t bits = 0;
  switch (variant) {
    case 8: bits = 10; break;
    case 9: bits = 20; break;
    case 10: bits = 11; break;
    case 11: bits = 12; break;
    case 12: bits = 13; break;
    default: break;
  }
  SetLowBits(kModbusVariantBits, bits);
}

void TDeviceProtSubVer::SetSarvoVariant(int variant) {
  SetLowBits(kSarvoVariantBits, static_cast<uint16_t>(variant >= 13 && variant <= 16 ? variant - 9 : 0));
}

void TDeviceProtSubVer::SetModbusOption(int choice) { ModbusOption = choice == 5 ? 1 : choice == 6 ? 2 : 0; }

std::string TDeviceProtSubVer::GetText(int protocol) {
  std::string text;
  if (protocol == ProtocolIecMaster) {
    text = IecVariantNames[GetIecVariant()];
    if (GetIecCI()) text += " (CI)";
  } else if (protocol == ProtocolModbusMaster) {
    int i = ModbusCodeIndex(Flags & kModbusVariantBits);
    if (i < 0) {
      // Clears the whole word, so a TS bit goes too and no " + TS" follows.
      Flags = 0;
      i = 0;
    }
    text = ModbusVariantNames[i];
    if (GetModbusTS()) text += " + TS";
    if (ModbusOption != 0) text += " (" + std::string(ModbusOptionNames[ModbusOption]) + ")";
  } else if (protocol == ProtocolSarvoMaster) {
    // Only the low four bits change, to 6, so TS and EM still reach the text.
    if (GetSarvoVariant() == ProtocolVariantNone) SetSarvoVariant(15);
    text = SarvoVariantNames[GetSarvoVariant() - 13];
    if (GetSarvoTS()) text += SarvoFlagSuffixes[0];
    if (GetSarvoEM()) text += SarvoFlagSuffixes[1];
  }
  return text;
}

}  // namespace setup
