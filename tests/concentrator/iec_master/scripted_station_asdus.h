#pragma once
// What a scripted IEC 60870-5 controlled station says at the application
// layer, whatever carries it (FT1.2 frames of IEC 101 or I-frames of IEC
// 104): its points as ASDUs, and its answers to the master's interrogation,
// counter interrogation, clock synchronisation, reset process and
// select/execute commands (confirmation, the data asked, termination).

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace testing_support {

struct Slave_Point {
  uint8_t Type = 1;       // 1 to 21 and 30 to 40, plain or time-tagged
  uint32_t Ioa = 0;
  // A point's state (single 0 off, 1 on; double 0 to 3), a measured value,
  // a count, the 32 bits of a bitstring or of packed single points (their
  // states in the low 16), a protection event's state (0 to 3) or its
  // packed start events or output circuits (a byte).
  double Value = 0;
  // The quality bits of the element's quality octet (Quality_Octet_Of),
  // the reserved ones too: SIQ/DIQ/SEP bits above the value, QDS, QDP, a
  // counter's sequence octet.
  uint8_t Quality = 0;
  std::array<uint8_t, 7> Time{};  // CP56 of time-tagged types (its first three octets for CP24)
  bool Transient = false;         // a step position in transition
  uint16_t Elapsed_Ms = 0;        // a protection event's elapsed or relay time (CP16)
};

// Where an element of a monitor type keeps its quality (IEC 60870-5-101
// 7.2.6): the octet after the object's address, its bits that are quality
// (the others belong to the value: SPI, DPI, ES) and, of them, the ones
// the standard leaves reserved. No bits for a type without quality (21)
// or without an element.
struct Quality_Octet {
  size_t At = 0;
  uint8_t Bits = 0;
  uint8_t Reserved = 0;
};
Quality_Octet Quality_Octet_Of(uint8_t type);
// Each of these bits alone, then all of them at once: every quality a
// station may set, one bit by one; none for no bits.
std::vector<uint8_t> Each_Quality_Bit_And_All(uint8_t bits);

struct Slave_Config {
  uint8_t Link_Addr = 1;      // one octet
  uint16_t Common_Addr = 1;   // one octet on the wire unless Common_Len is 2
  uint8_t Common_Len = 1;
  uint8_t Ioa_Len = 2;
  uint8_t Cot_Len = 1;        // 2 carries the originator octet (IEC 104)
  bool Balanced = false;
};

struct Slave_Request {
  uint8_t Control = 0;
  bool Variable = false;
  uint8_t Type = 0;
  uint8_t Vsq = 0;
  uint8_t Cause = 0;
  uint16_t Common = 0;        // the common address it names
  uint32_t Ioa = 0;
  std::vector<uint8_t> Info;  // the element after the address
};

// An ASDU fits both an APDU (253 octets less the four of the control
// field) and an FT1.2 frame with a two-octet link address; the element
// count is seven bits.
inline constexpr size_t Max_Asdu_Length = 249;
inline constexpr size_t Max_Asdu_Elements = 127;

class Station_Asdus {
 public:
  explicit Station_Asdus(const Slave_Config& config) : config_(config) {}

  uint16_t Common_Addr() const { return config_.Common_Addr; }

  std::vector<uint8_t> Header(uint8_t type, uint8_t vsq, uint8_t cause) const;
  void Put_Ioa(std::vector<uint8_t>& out, uint32_t ioa) const;
  // The end of initialisation (type 70, cause 4, object address 0) with
  // this cause of initialisation: 0 power on, 1 local manual reset, 2
  // remote reset, +0x80 with changed local parameters.
  std::vector<uint8_t> End_Of_Initialisation(uint8_t coi) const;
  // One ASDU of `type` and `cause` carrying these points.
  std::vector<uint8_t> Points_Asdu(uint8_t type, uint8_t cause, const std::vector<Slave_Point>& points) const;
  // As many ASDUs as these points need, in their order.
  std::vector<std::vector<uint8_t>> Points_Asdus(uint8_t type, uint8_t cause,
                                                 const std::vector<Slave_Point>& points) const;
  // The master's ASDU (type .. last element) into `r`; false when it is
  // shorter than its header.
  bool Read_Request(std::span<const uint8_t> asdu, Slave_Request& r) const;
  // What the station sends back for a request of the master, in order.
  std::vector<std::vector<uint8_t>> Answers(const Slave_Request& r, const std::vector<Slave_Point>& points,
                                            const std::map<uint32_t, uint8_t>& counter_causes) const;

 private:
  Slave_Config config_;
};

}  // namespace testing_support
