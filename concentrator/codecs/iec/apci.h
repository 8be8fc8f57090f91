#pragma once
// The IEC 60870-5-104 APCI: the start octet 68, the length L and four
// control octets in front of every APDU, in three formats: I (numbered
// information with its ASDU), S (numbered supervisory: an acknowledgement)
// and U (unnumbered control: STARTDT, STOPDT, TESTFR). One codec for both
// ends of a link: the client link here and the server of the upper
// channels build and read their frames with it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "concentrator/codecs/iec/asdu.h"

namespace conc {

inline constexpr uint8_t Apci_Start = 0x68;
inline constexpr size_t Apci_Length = 6;        // start, L and the control field
inline constexpr size_t Apdu_Max_Length = 255;  // L is one octet
inline constexpr uint16_t Sequence_Modulus = 32768;  // N(S), N(R) are 15 bits

// The function octet of a U-format frame (without its 03 format bits).
enum class U_Function : uint8_t {
  Startdt_Act = 0x04,
  Startdt_Con = 0x08,
  Stopdt_Act = 0x10,
  Stopdt_Con = 0x20,
  Testfr_Act = 0x40,
  Testfr_Con = 0x80,
};

// The first control octet of a U-format frame: the function with its 03
// format bits, as both ends send and read it.
constexpr uint8_t U_Octet(U_Function function) { return static_cast<uint8_t>(static_cast<uint8_t>(function) | 0x03); }

enum class Apci_Format : uint8_t { I, S, U };

struct Apci_Control {
  Apci_Format Format = Apci_Format::I;
  uint16_t Send_Seq = 0;     // N(S), I-format only
  uint16_t Receive_Seq = 0;  // N(R), I- and S-format
  uint8_t U_Octet = 0;       // the first control octet of a U-format frame (function | 03)
};

// The next sequence number: 32,767 is followed by 0.
constexpr uint16_t Next_Sequence(uint16_t n) { return static_cast<uint16_t>((n + 1) % Sequence_Modulus); }

// Reads the four control octets. Nothing when fewer than four are given.
std::optional<Apci_Control> Decode_Control(std::span<const uint8_t> control);

// 68 04 01 00 N(R)x2 low, high.
std::array<uint8_t, Apci_Length> Build_S_Frame(uint16_t receive_seq);
// 68 04 (function | 03) 00 00 00.
std::array<uint8_t, Apci_Length> Build_U_Frame(U_Function function);
// Writes the APCI of an I-format frame with an ASDU of `asdu_length`
// octets into the first six octets of `out`; false when the ASDU does not
// fit an APDU.
bool Write_I_Header(std::span<uint8_t> out, uint16_t send_seq, uint16_t receive_seq, size_t asdu_length);
// The I-frame that carries `asdu`: its APCI, then the ASDU. The frame's
// length, 0 when the ASDU does not fit an APDU or `out` is too short.
size_t Wrap_In_I_Frame(const Asdu& asdu, uint16_t send_seq, uint16_t receive_seq, std::span<uint8_t> out);

// Where the first APDU of a byte stream ends. An APDU is the start octet,
// L (4..253) and L octets; anything else cannot be resynchronised safely
// and ends the connection.
enum class Apdu_Check : uint8_t { Incomplete, Complete, Bad_Start, Bad_Length };
inline constexpr uint8_t Apdu_Min_L = 4;
inline constexpr uint8_t Apdu_Max_L = 253;
struct Apdu_Split {
  Apdu_Check Result = Apdu_Check::Incomplete;
  size_t Length = 0;  // octets of the whole APDU when Complete
};
Apdu_Split Split_Apdu(std::span<const uint8_t> bytes);

}  // namespace conc
