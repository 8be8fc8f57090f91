#pragma once
// The polling plans of the Modbus master: the read requests a device of
// each variant (its controller's PROT_VER) is polled with, and the object
// addresses (AT_OBJ) their answers fill. The master polls by them, the
// object table's load holds each Modbus object to them, and the setup
// guide lists them (a test holds the guide to them).
//
// Variants 3, 4, 5, 10, 11 and 12 read fixed blocks of registers (and
// variants 3, 10 and 11 their bits after them); a variant 100 + n is a
// meter read in n blocks of 100 input registers from register 0, each
// block ten records of ten registers.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace conc::modbus {

// The polling plan of one controller, as the master walks it.
struct Modbus_Plan {
  uint8_t Block_Count = 0;
  uint8_t Bit_Count = 0;
  uint16_t Bit_Start = 0;
  std::array<uint8_t, 5> Block_Sizes{};
  std::array<uint16_t, 5> Block_Starts{};
  bool Polled = false;
};
// The plan of a Modbus variant; not Polled for a variant without one.
Modbus_Plan Modbus_Plan_Of(int16_t variant);

// A variant of fixed register blocks (3, 4, 5, 10, 11, 12); the others
// with a plan are meters.
bool Is_Table_Variant(int16_t variant);
// The function that reads a variant's register blocks: 3 (holding
// registers) or 4 (input registers).
uint8_t Register_Function(int16_t variant);
// The function that reads its bits: 4 (variant 3, bits inside input
// registers) or 1 (coils).
uint8_t Bit_Function(int16_t variant);
// The register a block's request names for the block whose first AT_OBJ is
// `first`: variant 4 counts its registers from 1 in AT_OBJ.
uint16_t Wire_Address(int16_t variant, uint16_t first);

// What the answer of one request fills.
enum class Plan_Fill : uint8_t {
  Values,             // one value object (AI, II, TIME) at each register
  Values_And_Bits,    // a value object or up to 16 bit objects at each register
  Bits_In_Registers,  // up to 16 bit objects (BI) at each register
  Coils,              // one bit object (BI) at each coil
  Meter_Records,      // one value object at the first register of each record of 10
};

// One read request of a plan, in the order a poll sends them.
struct Plan_Request {
  uint8_t Function = 0;      // 1, 3 or 4
  uint16_t Wire_First = 0;   // the first register or coil the request names
  uint16_t Count = 0;        // registers or coils
  int32_t At_Obj_First = 0;  // the AT_OBJ of the first object it fills
  int32_t At_Obj_Step = 1;   // between two objects' AT_OBJ (10: records)
  int32_t At_Obj_Count = 0;  // how many AT_OBJ addresses it fills
  Plan_Fill Fill = Plan_Fill::Values;
  int32_t At_Obj_Last() const { return At_Obj_First + At_Obj_Step * (At_Obj_Count - 1); }
};
std::vector<Plan_Request> Plan_Requests(int16_t variant);

// The variants that have a plan, as a reader takes them in:
// "3, 4, 5, 10, 11, 12 or 101 to 355".
std::string Planned_Variants_Text();

// The kind of object a poll fills: a value (AI, II, TIME) or a bit (BI).
enum class Plan_Object { Value, Bit };
// Whether a poll of the variant fills an object of that kind at `at_obj`;
// a bit inside a register is the bit numbered by its qualifier
// (AT_VALJ_TUUP), 0 to 15.
bool Plan_Reads(int16_t variant, Plan_Object kind, int32_t at_obj, int32_t qualifier);
// Whether the variant's bits are in registers, numbered by the qualifier
// (variants 3 and 12), rather than in coils.
bool Plan_Bits_In_Registers(int16_t variant);
// The AT_OBJ addresses of that kind a poll of the variant fills, in words
// ("AT_OBJ 1 to 24 (holding registers 0 to 23)"); "none" words it too.
std::string Plan_Reads_Text(int16_t variant, Plan_Object kind);

}  // namespace conc::modbus
