#pragma once
// The Sarvo frame, shared by the master (lower channels) and the slave
// (upper channels): requests and answers, the 8-bit sum, the lone
// acknowledge byte, the station kinds with their answer lengths, the
// status sense and the slave's flag byte, the event record with its code
// schemes, and the BCD clock parts.
//
// Frame: wire address (station address - 1), command, data, sum of all
// bytes before it. Every check here reads through platform::ByteReader or
// tests the length first: a short or hostile frame is an error value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "concentrator/codecs/sarvo/sarvo_event.h"

namespace conc::sarvo {

inline constexpr uint8_t Poll_Byte = 0x55;  // the acknowledge, sent alone

// Commands.
inline constexpr uint8_t Cmd_Newest_Event = 0x00;
inline constexpr uint8_t Cmd_Older_Event = 0x01;
inline constexpr uint8_t Cmd_Reset_Overflow = 0x02;
inline constexpr uint8_t Cmd_Counters_1 = 0x17;
inline constexpr uint8_t Cmd_Counters_2 = 0x18;
inline constexpr uint8_t Cmd_Counters_3 = 0x19;
inline constexpr uint8_t Cmd_Execute = 0x2F;
inline constexpr uint8_t Cmd_Analog_Bytes = 0x90;
inline constexpr uint8_t Cmd_Analog_Group_1 = 0x91;
inline constexpr uint8_t Cmd_Analog_Group_3 = 0x93;
inline constexpr uint8_t Cmd_Analog_Words = 0x95;
inline constexpr uint8_t Cmd_Increments = 0xBD;
inline constexpr uint8_t Cmd_Status = 0xC6;
inline constexpr uint8_t Cmd_Select = 0xE7;
inline constexpr uint8_t Cmd_Read_Clock = 0xF0;
inline constexpr uint8_t Cmd_Set_Year = 0xF1;  // then month, day, hour, minute
inline constexpr uint8_t Cmd_Set_Second = 0xF6;

inline constexpr size_t Request_Length = 4;
inline constexpr size_t Event_Answer_Length = 13;
inline constexpr size_t Increment_Answer_Length = 7;
inline constexpr size_t Counter_Answer_Length = 35;
// The clock of a concentrator's slave: day, month, year, hour, minute,
// second in BCD. An RTU does not answer 0xF0.
inline constexpr size_t Clock_Answer_Length = 9;
inline constexpr size_t Max_Answer_Length = 51;
inline constexpr uint8_t Event_Modulus = 200;
inline constexpr uint8_t No_Sequence = 255;
// Sarvo addresses a station may have on the wire (wire address 0..255).
inline constexpr int Max_Station_Address = 256;

// Low 8 bits of the sum of `bytes`.
uint8_t Check_Sum(std::span<const uint8_t> bytes);

// The wire address of station `address` (1..256).
inline uint8_t Wire_Address(int32_t address) { return static_cast<uint8_t>(address - 1); }

// A 4-byte request to station `address`.
std::array<uint8_t, Request_Length> Request(int32_t address, uint8_t command, uint8_t data);

// Writes an answer frame (wire address, command, data, sum) into `out`;
// its length, or 0 when `out` is too small.
size_t Build_Answer(uint8_t wire_address, uint8_t command, std::span<const uint8_t> data, std::span<uint8_t> out);

// The one-frame command form of a "G" channel: select, acknowledge and
// execute in 9 bytes.
std::array<uint8_t, 9> Duplex_G_Command(int32_t address, uint8_t value);
// The execute after a select on a line of speed index 1: acknowledge and
// execute in 5 bytes.
std::array<uint8_t, 5> Acknowledged_Execute(int32_t address, uint8_t value);

// Why the master rejects an answer.
enum class Answer_Fault : uint8_t {
  None,
  No_Acknowledge,   // the byte before was not 0x55: nothing was read
  Short,            // fewer bytes than the answer's length
  Wrong_Command,    // byte 1 is not the command asked
  Bad_Sum,
  Foreign_Station,  // a good frame of another station: the line is paused and purged
};
const char* Answer_Fault_Text(Answer_Fault f);

// The master's check of an answer of `expected_length` bytes (`received`
// holds what arrived, any length). A length of 1 is the acknowledge.
Answer_Fault Check_Answer(bool acknowledged, std::span<const uint8_t> received, size_t expected_length,
                          uint8_t command, uint8_t wire_address);

// The slave's receive: `frame` holds n bytes read; when n >= 2 and byte 0
// is 0x55 (another station's acknowledge), the rest moves forward by one
// and true tells the caller to read one more byte into the last place.
bool Drop_Leading_Acknowledge(std::span<uint8_t> frame);
// A whole frame with a right sum (for n = 1: the acknowledge).
bool Frame_Good(std::span<const uint8_t> frame);

// ---------------------------------------------------------- station kinds

// The answer lengths and reads of an RTU kind (the reduced Prot_Ver).
struct Rtu_Kind_Setup {
  uint8_t Status_Length = 8;
  uint8_t Analog_Length = 51;
  uint8_t Analog_Command = Cmd_Analog_Bytes;
  uint8_t Group_Count = 1;
  uint8_t Counter_Length = 35;
  uint8_t Command_Length = 4;
  uint8_t Increment_Length = 7;
  uint8_t Event_Length = 13;
  uint8_t Event_Modulus = 200;
};
Rtu_Kind_Setup Kind_Setup(int32_t kind);

// How the analog answer of a kind is decoded.
enum class Analog_Decoding : uint8_t { None, One_Byte, Two_Byte, Group };
Analog_Decoding Analog_Decoding_Of(int32_t kind);
// Kinds 8, 88 and 98: never asked for analog values, counters or increments.
bool Status_Only(int32_t kind);
// Kinds 80 and above: groups of 16, inverted status sense.
inline bool Group_Kind(int32_t kind) { return kind >= 80; }
// Kinds whose events are read at every visit (else once after set-up);
// `with_17` at the read after an analog cycle.
bool Reads_Events_Repeatedly(int32_t kind, bool with_17);

// The options of a Prot_Ver: +200 (no confirmation of binary changes, no
// events into the objects), +100 (no confirmation).
struct Kind_Options {
  int32_t Kind = 0;
  uint8_t Confirmations = 3;  // polls that must differ before a binary change is taken
  bool No_Event_Objects = false;
  bool Events_Read = false;  // kind 9: marked read, never asked
};
Kind_Options Reduce_Kind(int32_t prot_ver, uint8_t speed_index);

// The kinds the concentrator answers as slave (the upper channel's Prot_Ver).
enum class Emulated_Kind : uint8_t { Kind_1, Kind_7, Kind_9, Other };
Emulated_Kind Emulated(int32_t prot_ver);
// 36, 37 and 39 answer as other, 7 and 9 but never set the clock.
bool Emulated_Sets_Clock(int32_t prot_ver);
// Status data bytes of the slave's answer.
uint8_t Emulated_Status_Bytes(Emulated_Kind k);

// The slave's flag byte: `status_byte` with bit 0 (unread events), bit 1
// (event overrun) and bit 2 (address blocked) set or cleared.
uint8_t Flag_Byte(uint8_t status_byte, bool unread_events, bool overrun, bool blocked);

// Point p (1..80) of status data: 2 when its bit stands for object value
// 2 in the sense given (direct: a clear bit), else 1; 0 for a point
// outside the data.
uint8_t Point_Value(std::span<const uint8_t> status_data, int point, bool inverted);

// A 12-bit word as one byte on the wire (clamped to 4095 first).
inline uint8_t One_Byte_Analog(uint16_t word) { return static_cast<uint8_t>((word > 4095 ? 4095 : word) >> 4); }

// ------------------------------------------------------------- events

// The 10 data bytes of an event answer as a ring record: byte 10 the
// sequence number again, byte 11 the source kind.
TSarvoEventRec Event_From_Wire(std::span<const uint8_t, 10> data, uint8_t kind);
std::array<uint8_t, 10> Event_To_Wire(const TSarvoEventRec& e);

// An empty place of an RTU's event memory, where an event read ends: a
// record without a sequence number (255), one of all zeros, or the empty
// ring entry of another concentrator (code and time all 0xFF, the number
// filled in by its slave). A record whose date is no real moment is an
// event all the same.
bool Empty_Event_Place(std::span<const uint8_t, 10> record);

// Kinds 4 and 14 number their points in blocks of 24: 24..47 + 8,
// 48..191 + 16, others unchanged.
uint8_t Convert_Block24_Code(uint8_t code);

// The point an event code changes: point 1.. and the object value (2 the
// lower block, bit cleared; 1 the upper block). nullopt for other codes.
struct Event_Point {
  uint8_t Point = 0;
  uint8_t Value = 0;
  friend bool operator==(const Event_Point&, const Event_Point&) = default;
};
std::optional<Event_Point> Point_Of_Event(uint8_t code, int32_t kind);

// The event's moment in milliseconds since 2000-01-01 (BCD checked and
// the date real); nullopt when the record does not form one.
std::optional<int64_t> Event_Moment(const TSarvoEventRec& e);
// `later` is later than `earlier`; false when either has no valid moment.
bool Event_Later(const TSarvoEventRec& later, const TSarvoEventRec& earlier);

// ----------------------------------------------------------------- BCD

bool Valid_Bcd(uint8_t b);
// A day that exists: month 1..12, day 1..days of the month in year 2000 + yy.
bool Valid_Date(int year, int month, int day);

}  // namespace conc::sarvo
