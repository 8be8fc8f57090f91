#pragma once
// The protocol variant and options of a device, one 16-bit word whose bits
// mean what the protocol of the device's port says:
//
//   "IEC v" (1)     bits 0-1 variant 101UB, 101B, 103(UB), 104; bit 7 CI
//   "ModBus v" (3)  bits 0-4 variant 0 STD, 10 SAT/CIR, 20 SPM1K+,
//                   21 SPM1K+ + TS, 11 INT N, 12 INT I, 13 VIP; bit 15 TS
//   "Sarvo v" (7)   bits 0-3 variant 4 T2, 5 T2A, 6 T2C, 7 TEVR; bit 4 TS,
//                   bit 5 EM
//
// and, for ModBus, the transport option byte (0 AUTO, 1 RTU, 2 TCP). The
// protocol variant numbers (IEC 0..3, ModBus 7..12, Sarvo 13..16, 99 for
// none) index ProtocolVariantNames.

#include <cstdint>
#include <string>

namespace setup {

inline constexpr int ProtocolVariantNone = 99;

class TDeviceProtSubVer {
 public:
  int GetIecVariant() const { return Flags & 0x03; }
  bool GetIecCI() const { return (Flags & 0x80) != 0; }
  // 7..12; 99 for a variant no ModBus device has.
  int GetModbusVariant() const;
  bool GetModbusTS() const { return (Flags & 0x8000) != 0; }
  // 13..16; 99 for a variant no Sarvo device has.
  int GetSarvoVariant() const;
  bool GetSarvoTS() const { return (Flags & 0x10) != 0; }
  bool GetSarvoEM() const { return (Flags & 0x20) != 0; }

  // 1, 2, 3 are stored; any other variant stores 0.
  void SetIecVariant(int variant);
  // 8..12 store their bits; any other variant stores STD.
  void SetModbusVariant(int variant);
  // 13..16 store their bits; any other variant stores 0.
  void SetSarvoVariant(int variant);
  void SetIecCI(bool on) { SetBit(0x80, on); }
  void SetSarvoTS(bool on) { SetBit(0x10, on); }
  void SetSarvoEM(bool on) { SetBit(0x20, on); }
  // 5 is RTU and 6 TCP (the positions of the choice list); anything else
  // AUTO.
  void SetModbusOption(int choice);
  // The whole word; the only way to set the ModBus TS bit.
  void SetFlags(uint16_t flags) { Flags = flags; }

  // The text of the device grid for the port protocol: "101B (CI)",
  // "SAT/CIR + TS (TCP)", "T2C + TS + EM"; empty for other protocols. An
  // unknown ModBus variant is repaired to STD, an unknown Sarvo variant to
  // T2C, as they are read.
  std::string GetText(int protocol);

  uint16_t Flags = 0;
  uint8_t ModbusOption = 0;  // 0 AUTO, 1 RTU, 2 TCP

 private:
  void SetBit(uint16_t bit, bool on) { Flags = static_cast<uint16_t>(on ? Flags | bit : Flags & ~bit); }
  void SetLowBits(uint16_t mask, uint16_t value) { Flags = static_cast<uint16_t>((Flags & ~mask) | value); }
};

}  // namespace setup
