#pragma once
// FT1.2 framing (IEC 60870-5-1/-2) as every user of it builds frames: the
// IEC 101/103 master, the IEC 101 slave of the upper channels and the
// Courier master. The fixed-length frame and the head of a variable-length
// frame carry an address field of the length the caller gives (0..3
// octets); the control field is the caller's, so the direction (primary or
// secondary, DIR) and the frame-count rules stay with the link layer that
// uses the codec. This unit stands on the ASDU type beside it alone.

#include <cstddef>
#include <cstdint>
#include <span>

#include "concentrator/codecs/iec/asdu.h"

namespace conc {

inline constexpr uint8_t Ft12_Start_Fixed = 0x10;
inline constexpr uint8_t Ft12_Start_Variable = 0x68;
inline constexpr uint8_t Ft12_End = 0x16;
inline constexpr uint8_t Ft12_Ack = 0xE5;   // single character acknowledgement
inline constexpr uint8_t Ft12_Nack = 0xA2;  // single character negative acknowledgement

// Control field bits.
inline constexpr uint8_t Ctrl_DIR = 0x80;
inline constexpr uint8_t Ctrl_PRM = 0x40;
inline constexpr uint8_t Ctrl_FCB = 0x20;
inline constexpr uint8_t Ctrl_FCV = 0x10;

// The largest address field a frame carries.
inline constexpr size_t Ft12_Max_Address = 3;
// The largest frame: 68 L L 68, L = 255 octets, checksum, 16.
inline constexpr size_t Ft12_Max_Frame = 4 + 255 + 2;

// Link functions of a primary (master) station.
enum class Link_Function : uint8_t {
  Reset_Remote_Link = 0,
  Reset_User_Process = 1,
  Test_Link = 2,
  User_Data_Confirm = 3,
  User_Data_No_Reply = 4,
  Request_Link_Status = 9,
  Request_Class_1 = 10,
  Request_Class_2 = 11,
};

// Does a primary frame's control field show the balanced transmission
// procedure? Its DIR bit, which unbalanced transmission reserves (0), or
// the test function of link, which only a balanced link has.
constexpr bool Shows_Balanced_Primary(uint8_t control) {
  return (control & Ctrl_DIR) != 0 || (control & 0x0F) == static_cast<uint8_t>(Link_Function::Test_Link);
}

// Link functions of a secondary station's answers.
enum class Link_Answer : uint8_t {
  Ack = 0,
  Nack = 1,
  User_Data = 8,
  No_Data = 9,       // the data asked for are not available
  Link_Status = 11,  // status of link or access demand
  Not_Implemented = 15,  // link service not implemented
};

// 10 C A.. CS 16 with the address octets given (at most three). Returns
// the frame's length, 0 when `out` is too short or the address too long.
size_t Build_Fixed_Frame(uint8_t control, std::span<const uint8_t> address, std::span<uint8_t> out);

// 68 L L 68 C A..: the head of a variable frame whose `data_length` octets
// the caller writes after it, with L = 1 + address + data. Returns the
// head's length, 0 when L would not fit its octet, `out` is too short for
// the head or the address too long.
size_t Build_Variable_Header(uint8_t control, std::span<const uint8_t> address, size_t data_length,
                             std::span<uint8_t> out);

// Appends checksum and end byte to a variable frame of `length` bytes
// (head and data). Returns the full length, 0 when `out` is too short or
// the frame is not a variable frame.
size_t Close_Variable_Frame(std::span<uint8_t> out, size_t length);

// 68 L L 68 C A.. ASDU CS 16: the variable frame that carries `asdu` on
// the serial link. The frame's length, 0 when it would not fit L or `out`.
size_t Wrap_In_Variable_Frame(uint8_t control, std::span<const uint8_t> address, const Asdu& asdu,
                              std::span<uint8_t> out);

}  // namespace conc
