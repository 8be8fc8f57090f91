#pragma once
// DNP3 link frames: 05 64, LEN, CTRL, destination and source (16 bits, low
// octet first), the header check, then the user data in blocks of up to 16
// octets, each followed by its own check (dnp3_crc.h). LEN counts CTRL,
// the addresses and the user data: 5 to 255.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace conc::dnp3 {

inline constexpr uint8_t Link_Start_1 = 0x05;
inline constexpr uint8_t Link_Start_2 = 0x64;
inline constexpr size_t Link_Header_Size = 10;
inline constexpr size_t Link_Block_Size = 16;
inline constexpr size_t Max_Link_User_Data = 250;
// 10 header octets, 250 user-data octets and the 16 checks of their blocks.
inline constexpr size_t Max_Link_Frame = 292;

// Control octet bits.
inline constexpr uint8_t Link_Dir = 0x80;  // sent by the master
inline constexpr uint8_t Link_Prm = 0x40;  // from the primary station
inline constexpr uint8_t Link_Fcb = 0x20;
inline constexpr uint8_t Link_Fcv = 0x10;
inline constexpr uint8_t Link_Function_Mask = 0x0F;

// Primary functions (PRM set).
inline constexpr uint8_t Reset_Link_States = 0;
inline constexpr uint8_t Test_Link_States = 2;
inline constexpr uint8_t Confirmed_User_Data = 3;
inline constexpr uint8_t Unconfirmed_User_Data = 4;
inline constexpr uint8_t Request_Link_Status = 9;
// Secondary functions (PRM clear).
inline constexpr uint8_t Link_Ack = 0;
inline constexpr uint8_t Link_Nack = 1;
inline constexpr uint8_t Link_Status = 11;
inline constexpr uint8_t Link_Not_Supported = 15;

// Outstation addresses from 0xFFF0 on are reserved (broadcasts and the like).
inline constexpr uint16_t First_Reserved_Address = 0xFFF0;

struct Link_Header {
  uint8_t Length = 0;
  uint8_t Control = 0;
  uint16_t Destination = 0;
  uint16_t Source = 0;

  uint8_t Function() const { return Control & Link_Function_Mask; }
  bool Primary() const { return (Control & Link_Prm) != 0; }
  size_t User_Data_Size() const { return Length >= 5 ? Length - 5u : 0u; }
};

struct Link_Frame {
  Link_Header Header;
  std::array<uint8_t, Max_Link_User_Data> Data{};
  size_t Data_Size = 0;

  std::span<const uint8_t> User_Data() const { return {Data.data(), Data_Size}; }
};

enum class Link_Check : uint8_t {
  Good,
  Bad_Start,        // not 05 64
  Bad_Length,       // LEN below 5
  Bad_Header_Crc,
  Bad_Block_Crc,
  Short,            // fewer octets than LEN announces
};
std::string_view Link_Check_Text(Link_Check c);

// Octets of a whole frame whose LEN is `length` (5..255).
size_t Link_Frame_Size(uint8_t length);

// A frame with at most 250 octets of user data (more are cut off: the
// transport never hands over more).
std::vector<uint8_t> Encode_Link_Frame(uint8_t control, uint16_t destination, uint16_t source,
                                       std::span<const uint8_t> user_data = {});

// The first 10 octets of a frame.
Link_Check Check_Link_Header(std::span<const uint8_t> header, Link_Header& out);
// A whole frame: header, then every block against its check.
Link_Check Decode_Link_Frame(std::span<const uint8_t> frame, Link_Frame& out);

}  // namespace conc::dnp3
