#pragma once
// DNP3 application fragments: the requests a master sends (class 0 read,
// read and write of a range of one object type, control relay output
// blocks, confirmations) and the parse of an outstation's response into
// object header entries over a data buffer.
//
// A request is application control (FIR FIN and the sequence number 0..15),
// function code, then object headers: group, variation, qualifier, range.
// A response adds the internal indications IIN1, IIN2 after its function
// code. Object types are named by a type word, group x 256 + variation.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace conc::dnp3 {

// Application control bits.
inline constexpr uint8_t App_Fir = 0x80;
inline constexpr uint8_t App_Fin = 0x40;
inline constexpr uint8_t App_Con = 0x20;
inline constexpr uint8_t App_Uns = 0x10;
inline constexpr uint8_t App_Sequence_Mask = 0x0F;

// Function codes.
inline constexpr uint8_t Fc_Confirm = 0;
inline constexpr uint8_t Fc_Read = 1;
inline constexpr uint8_t Fc_Write = 2;
inline constexpr uint8_t Fc_Select = 3;
inline constexpr uint8_t Fc_Operate = 4;
inline constexpr uint8_t Fc_Direct_Operate = 5;
inline constexpr uint8_t Fc_Response = 129;
inline constexpr uint8_t Fc_Unsolicited_Response = 130;

// IIN1.7: the outstation restarted, until the master clears it (WRITE of
// internal indication 7 to 0).
inline constexpr uint8_t Iin1_Device_Restart = 0x80;
inline constexpr uint16_t Iin_Device_Restart_Index = 7;

// IIN2 bits that say the outstation refused the request.
inline constexpr uint8_t Iin2_No_Function_Support = 0x01;
inline constexpr uint8_t Iin2_Object_Unknown = 0x02;
inline constexpr uint8_t Iin2_Parameter_Error = 0x04;
inline constexpr uint8_t Iin2_Request_Errors = Iin2_No_Function_Support | Iin2_Object_Unknown | Iin2_Parameter_Error;

constexpr uint16_t Type_Word(uint8_t group, uint8_t variation) {
  return static_cast<uint16_t>(group << 8 | variation);
}
inline constexpr uint16_t Binary_Input_Packed = Type_Word(1, 1);
inline constexpr uint16_t Binary_Input_Flags = Type_Word(1, 2);
inline constexpr uint16_t Binary_Input_Event = Type_Word(2, 1);
inline constexpr uint16_t Binary_Input_Event_Time = Type_Word(2, 2);
inline constexpr uint16_t Binary_Input_Event_Relative_Time = Type_Word(2, 3);
inline constexpr uint16_t Double_Bit_Input_Packed = Type_Word(3, 1);
inline constexpr uint16_t Double_Bit_Input_Flags = Type_Word(3, 2);
inline constexpr uint16_t Double_Bit_Input_Event = Type_Word(4, 1);
inline constexpr uint16_t Double_Bit_Input_Event_Time = Type_Word(4, 2);
inline constexpr uint16_t Double_Bit_Input_Event_Relative_Time = Type_Word(4, 3);
inline constexpr uint16_t Binary_Output_Status = Type_Word(10, 2);
inline constexpr uint16_t Control_Relay_Output_Block = Type_Word(12, 1);
inline constexpr uint16_t Counter_32_Flag = Type_Word(20, 1);
inline constexpr uint16_t Counter_16_Flag = Type_Word(20, 2);
inline constexpr uint16_t Counter_32 = Type_Word(20, 5);
inline constexpr uint16_t Counter_16 = Type_Word(20, 6);
inline constexpr uint16_t Frozen_Counter_32_Flag = Type_Word(21, 1);
inline constexpr uint16_t Frozen_Counter_16_Flag = Type_Word(21, 2);
inline constexpr uint16_t Frozen_Counter_32_Flag_Time = Type_Word(21, 5);
inline constexpr uint16_t Frozen_Counter_16_Flag_Time = Type_Word(21, 6);
inline constexpr uint16_t Frozen_Counter_32 = Type_Word(21, 9);
inline constexpr uint16_t Frozen_Counter_16 = Type_Word(21, 10);
inline constexpr uint16_t Analog_Input_32_Flag = Type_Word(30, 1);
inline constexpr uint16_t Analog_Input_16_Flag = Type_Word(30, 2);
inline constexpr uint16_t Analog_Input_32 = Type_Word(30, 3);
inline constexpr uint16_t Analog_Input_16 = Type_Word(30, 4);
inline constexpr uint16_t Analog_Input_Float_Flag = Type_Word(30, 5);
inline constexpr uint16_t Analog_Input_Double_Flag = Type_Word(30, 6);
inline constexpr uint16_t Analog_Output_Status_32 = Type_Word(40, 1);
inline constexpr uint16_t Analog_Output_Status_16 = Type_Word(40, 2);
inline constexpr uint16_t Analog_Output_Block_32 = Type_Word(41, 1);
inline constexpr uint16_t Analog_Output_Block_16 = Type_Word(41, 2);
// The common time of occurrence that the relative times after it count
// from: synchronised, and one the outstation says is not.
inline constexpr uint16_t Common_Time_Of_Occurrence = Type_Word(51, 1);
inline constexpr uint16_t Unsynchronised_Common_Time = Type_Word(51, 2);
inline constexpr uint16_t Internal_Indications = Type_Word(80, 1);

// How the points of an object type lie in a response: `Octets` each, or
// packed `Packed_Bits` to a point (Octets 0). A type with neither is one
// whose size cannot be known here (an object of variable size, or one of
// no group of the standard): a parse cannot step over it.
struct Point_Layout {
  uint16_t Octets = 0;
  uint8_t Packed_Bits = 0;
  bool Known() const { return Octets != 0 || Packed_Bits != 0; }
};
// Every object of fixed size: static points, events, frozen values,
// time and date, octet strings (their variation is their length).
Point_Layout Point_Layout_Of(uint16_t type);

// One object header of a response, or one point of an indexed header.
struct Object_Header_Entry {
  uint16_t Type = 0;          // group x 256 + variation
  uint16_t Point_Size = 0;    // octets per point; 0 for packed bits
  uint16_t First_Index = 0;
  uint32_t Count = 0;         // points
  uint32_t Data_Offset = 0;   // of the first point's data in the data buffer
  uint8_t Packed_Bits = 1;    // bits per point of packed bits (2 for double-bit inputs)

  // Octets the header's points take in the data buffer.
  size_t Data_Size() const {
    return Point_Size == 0 ? (size_t{Count} * Packed_Bits + 7) / 8 : size_t{Count} * Point_Size;
  }
};

// The control relay output block of group 12 variation 1.
struct Crob {
  uint8_t Code = 0;
  uint8_t Count = 1;
  uint32_t On_Ms = 1000;
  uint32_t Off_Ms = 1000;
  uint8_t Status = 0;
};
inline constexpr size_t Crob_Size = 11;
void Encode_Crob(const Crob& c, uint8_t* out);

// ---- requests (application fragments)
std::vector<uint8_t> Build_Read_Class(uint8_t sequence, uint8_t class_number);
// Qualifier 01: indexes first..last.
std::vector<uint8_t> Build_Read_Range(uint8_t sequence, uint16_t type, uint16_t first, uint16_t last);
std::vector<uint8_t> Build_Write_Range(uint8_t sequence, uint16_t type, uint16_t first, uint16_t last,
                                       std::span<const uint8_t> data);
// Qualifier 28 with one point.
std::vector<uint8_t> Build_Crob_Request(uint8_t sequence, uint8_t function, uint16_t index, const Crob& crob);
std::vector<uint8_t> Build_Confirm(uint8_t sequence, bool unsolicited);
// WRITE of internal indication 7 (device restart) to 0: qualifier 00,
// index 7 to 7, one packed octet.
std::vector<uint8_t> Build_Clear_Restart(uint8_t sequence);

// ---- responses
struct Response_Header {
  uint8_t Control = 0;
  uint8_t Function = 0;
  uint8_t Iin1 = 0;
  uint8_t Iin2 = 0;
  uint8_t Sequence() const { return Control & App_Sequence_Mask; }
  bool Fir() const { return (Control & App_Fir) != 0; }
  bool Fin() const { return (Control & App_Fin) != 0; }
  bool Con() const { return (Control & App_Con) != 0; }
  bool Uns() const { return (Control & App_Uns) != 0; }
};
inline constexpr size_t Response_Header_Size = 4;

// False when the fragment is shorter than a response header.
bool Parse_Response_Header(std::span<const uint8_t> fragment, Response_Header& out);

enum class Objects_Check : uint8_t {
  Good,
  Unknown_Object,   // a group or variation without a known point size
  Bad_Qualifier,    // a qualifier other than 00, 01, 07, 08, 17, 28, or 17/28 on packed bits
  Bad_Range,        // a stop index below the start index
  Header_Overrun,   // the header or its points run past the end of the fragment
};

struct Objects_Parse {
  Objects_Check Status = Objects_Check::Good;
  uint16_t Type = 0;        // of the header the parse stopped at
  uint8_t Qualifier = 0;
  std::string Text() const;
};

// A point size the asker knows better than the standard: meters in
// object-read mode answer a read of 16-bit analog inputs with 16-octet
// records under the same type.
struct Point_Size_Override {
  uint16_t Type = 0;  // 0: none
  uint16_t Size = 0;
};

// Parses the object headers after a response header. Each good header
// appends its entries to `headers` and its points' octets to `data`; the
// parse stops at the first header it cannot take, keeping those before it.
Objects_Parse Parse_Objects(std::span<const uint8_t> objects, std::vector<Object_Header_Entry>& headers,
                            std::vector<uint8_t>& data, Point_Size_Override sizes = {});

}  // namespace conc::dnp3
