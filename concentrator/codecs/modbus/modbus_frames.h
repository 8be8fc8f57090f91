#pragma once
// The Modbus frame, in both its carriers: RTU (slave address, PDU, CRC-16
// low byte first, on a serial line or a TCP connection) and Modbus TCP
// (the MBAP header in front of the unit id and the PDU, no CRC). The
// master builds its requests here and checks every answer here before a
// decoder reads a byte of it. Only the functions the master uses exist:
// reads 1, 3 and 4, single writes 5 and 6, and the two-register write 16
// of the clock.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace conc::modbus {

inline constexpr uint8_t Fn_Read_Coils = 1;
inline constexpr uint8_t Fn_Read_Holding = 3;
inline constexpr uint8_t Fn_Read_Input = 4;
inline constexpr uint8_t Fn_Write_Coil = 5;
inline constexpr uint8_t Fn_Write_Register = 6;
inline constexpr uint8_t Fn_Write_Registers = 16;
inline constexpr uint8_t Exception_Bit = 0x80;

// Largest answer the master keeps: an RTU frame is at most 256 bytes.
inline constexpr size_t Answer_Buffer_Size = 256;
inline constexpr size_t Mbap_Header_Size = 7;  // transaction, protocol, length, unit
// An MBAP length counts the unit id and the PDU: at most 254 for a frame
// that also fits an RTU answer buffer.
inline constexpr uint16_t Mbap_Max_Length = 254;

// CRC-16/MODBUS (reflected 0xA001, start 0xFFFF, no final XOR), through the
// two 256-entry tables of the classic table-driven form.
uint16_t Crc16(std::span<const uint8_t> data);

// One request: the RTU bytes without CRC (address, function, data), at
// most 11 bytes; room is left for the CRC and a radio trailer.
struct Request {
  std::array<uint8_t, 16> Bytes{};
  uint8_t Length = 0;
  std::span<const uint8_t> View() const { return {Bytes.data(), Length}; }
  uint8_t Unit() const { return Bytes[0]; }
  uint8_t Function() const { return Bytes[1]; }
};

// [unit, function, address high, low, count high, low] (functions 1, 3, 4)
// and the single writes (5 and 6: value in place of the count).
Request Read_Request(uint8_t unit, uint8_t function, uint16_t address, uint16_t count);
Request Write_Single(uint8_t unit, uint8_t function, uint16_t address, uint16_t value);
// Function 16 to registers 0 and 1: the low 16 bits of `seconds` into
// register 0 and the high 16 bits into register 1, each high byte first.
Request Write_Clock(uint8_t unit, uint32_t seconds);

// The RTU frame of a request: the CRC appended low byte first, and FF FF
// after it when `radio_trailer`.
struct Wire_Frame {
  std::array<uint8_t, 24> Bytes{};
  uint8_t Length = 0;
  std::span<const uint8_t> View() const { return {Bytes.data(), Length}; }
};
Wire_Frame Rtu_Frame(const Request& r, bool radio_trailer);
// The Modbus TCP frame: transaction id, protocol 0, length = PDU + 1, then
// the request's bytes (the slave address is the unit id).
Wire_Frame Mbap_Frame(const Request& r, uint16_t transaction);

struct Mbap_Header {
  uint16_t Transaction = 0;
  uint16_t Protocol = 0;
  uint16_t Length = 0;  // unit id and PDU
  uint8_t Unit = 0;
};
// The first seven bytes of a Modbus TCP answer; nullopt when shorter.
std::optional<Mbap_Header> Parse_Mbap(std::span<const uint8_t> bytes);

// Why an answer was refused.
enum class Answer_Fault : uint8_t {
  None,
  Short,            // fewer bytes than the answer needs
  Bad_Crc,
  Wrong_Function,
  Exception,        // the slave answered with an exception code
  Foreign_Address,  // a sound answer of another slave
  Bad_Byte_Count,   // the byte count is not what was asked or exceeds the bytes received
  Echo_Mismatch,    // a write's echo differs from the request
  Stale_Transaction,
  Bad_Mbap_Length,
};
std::string_view Fault_Text(Answer_Fault f);

// The answer's data size a read asks for: 2 bytes per register for
// functions 3 and 4, one byte per 8 coils for 1.
uint16_t Expected_Data_Bytes(uint8_t function, uint16_t count);
// The whole RTU answer length (address, function, byte count, data, CRC),
// or 8 for the echo of a write.
size_t Expected_Rtu_Length(const Request& r);

// The octets of an RTU answer read first: the unit id, the function and
// the octet after it (byte count, register address or exception code).
inline constexpr size_t Rtu_Head_Size = 3;
// The whole length of the RTU answer to `r` that begins with `head`: 5
// for an exception answer (function with bit 7 set: unit id, function,
// exception code, CRC), else Expected_Rtu_Length(r). An exception is read
// to its end instead of waiting out the time-outs for an answer that
// never comes.
size_t Rtu_Answer_Length(std::span<const uint8_t> head, const Request& r);

// The silent interval that must pass on an RTU line between frames: 3.5
// characters of 11 bits, at least 1.75 ms (the fixed value of the faster
// speeds). An unknown speed (0) is taken as 1200 bit/s, the slowest in
// common use, so that the pause is never too short.
std::chrono::microseconds Rtu_Silent_Interval(uint32_t baud);

// An RTU answer as received (CRC included) to request `r`. The CRC, the
// function, the length and, for reads, the byte count (equal to what was
// asked) are checked before the address, so that Foreign_Address means a
// sound frame of another slave. Writes compare the echo's first six bytes.
Answer_Fault Check_Rtu_Answer(std::span<const uint8_t> answer, const Request& r);
// A Modbus TCP answer from its unit id on (no MBAP, no CRC).
Answer_Fault Check_Tcp_Answer(std::span<const uint8_t> answer, const Request& r);

}  // namespace conc::modbus
