#pragma once
// Modbus answers into the process image: the object look-ups of the
// master, the decoders of register blocks, meter records and bits by the
// controller's Modbus variant, the dead bands and stores, and the quality
// pass that marks a block's objects invalid ('E') and valid again ('O').
//
// Every decoder takes an answer the frame checks accepted (unit id,
// function, byte count, data; the byte count equal to what was asked and
// inside the answer) and reads it through a bounds-checked reader all the
// same: a value whose second register lies beyond the block is skipped.
//
// Objects fed by Modbus have routing 8 (MOD->SVX) or 9 (MOD->IEC) and are
// found by (controller number, register or coil address, qualifier). The
// look-ups answer what a scan of `Objects` from a position would answer,
// including its stop at the first object of a higher address, through the
// object index (First_Position_Above), which the loader builds before the
// channel threads start: the threads only read it.

#include <cstdint>
#include <span>

#include "concentrator/codecs/modbus/modbus_scaling.h"
#include "concentrator/image/process_image.h"
#include "concentrator/image/value_store.h"

namespace conc::modbus {

// The look-ups scan from 0-based position `from` and return a 1-based
// position, or 0.
// Type equal (30: any of 30..39, 80: 80 or 81), controller equal, address
// equal or -1 for any.
int32_t Find_Object_From(uint8_t type, int16_t controller, int32_t from, int32_t address);
// Type (30: 30..39), controller, address and qualifier equal; stops at the
// first object of any routing whose address is above `address`.
int32_t Find_Object(uint8_t type, int16_t controller, int32_t from, int32_t qualifier, int32_t address);
// Type one of {type1, type2, TIME} (any with type1 0); the same stop.
int32_t Find_Object_In_Set(int16_t controller, int32_t address, int32_t from, uint8_t type1, uint8_t type2);

struct Block {
  int16_t Variant = 0;     // the controller's Prot_Ver
  int16_t Controller = 0;  // its number (KONTR)
};

// Registers per value handed to the decoders and the quality pass.
inline uint8_t Registers_Per_Value(int16_t variant) { return variant > 100 ? 10 : variant == 5 ? 2 : 1; }

// The decoders hand a block's values to `sink` in one batch.
void Decode_Register_Block(const Block& b, std::span<const uint8_t> answer, uint16_t start,
                           Value_Sink& sink = Image_Value_Store());
void Decode_Meter_Block(const Block& b, std::span<const uint8_t> answer, uint16_t start,
                        Value_Sink& sink = Image_Value_Store());
// Bits: inside registers (variants 3 and 12, 16 per register) or coils
// (8 per answer byte) from `start`.
void Decode_Bit_Block(const Block& b, std::span<const uint8_t> answer, uint16_t start,
                      Value_Sink& sink = Image_Value_Store());

// The quality pass of one block: 'E' invalid, 'O' valid; kind 'M' the
// register objects, 'S' the bit objects. `count` is the registers of the
// request (coils for a coil request).
void Mark_Block_Quality(const Block& b, char letter, char kind, uint16_t count, uint16_t start,
                        uint8_t first_block_size);

// The pure conversions, for the tests and the benchmark.
// A 16-bit register of variant `variant` for an object of `type` with
// `qualifier`: the slot value (normalised for scaled values) and whether
// it is scaled.
struct Register_Value {
  double Slot = 0;
  bool Scaled = false;
};
Register_Value Convert_Register(int16_t variant, TObjectType type, int32_t qualifier, uint32_t raw);
// Variant 5: exponent byte and 24-bit mantissa; NaN when the power fails.
double Power_Value(uint16_t high, uint16_t low);
// A meter record's registers 1..3.
double Meter_Record_Value(uint16_t r1, uint16_t r2, uint16_t r3);

}  // namespace conc::modbus
