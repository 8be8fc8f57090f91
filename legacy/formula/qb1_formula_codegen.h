#pragma once
// The QB1 computes a formula as a short program for one accumulator and
// eight auxiliary registers. This unit turns a parsed formula into that
// program, shortens it, and turns a program (also one read from a device)
// back into the formula it computes.
//
// Opcodes: bit 5 marks the logical (two-state) class, bit 4 inverts the
// result, the low three bits give the operation:
//   0 load, 1 store (operand: the AuxReg), 2..5 + - * /, 6 sqr,
//   32 logical load, 33 logical store, 34..36 and or xor,
//   48 logical load of the inverted operand ("not").
// sin, cos, tan, sqrt, arccos and arctan are plain loads on the QB1.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "legacy/formula/qb1_formula_parser.h"

namespace legacy {

inline constexpr int FORM_MAX_MEMBERS = 800;
inline constexpr int AUX_REG_COUNT = 8;

// finalFormulaItem.OperandKind
inline constexpr int32_t Operand_Object = 0;    // object index code
inline constexpr int32_t Operand_Constant = 1;  // f32 bits in Constant
inline constexpr int32_t Operand_Register = 2;  // QB1 register, or the AuxReg of a store
inline constexpr int32_t Operand_AuxReg = 3;

inline constexpr int32_t Op_Load = 0;
inline constexpr int32_t Op_Store = 1;
inline constexpr int32_t Op_Logical = 32;
inline constexpr int32_t Op_Invert = 16;

struct finalFormulaItem {
  int32_t Opcode = 0;
  int32_t OperandKind = 0;
  int32_t Constant = 0;  // kind 1: the bit pattern of the f32 constant
  int32_t Operand = 0;   // kind 0: index code; 2: register; 3: AuxReg 0..7
  int32_t Step = 0;      // the RPN element whose translation made it

  bool operator==(const finalFormulaItem&) const = default;
};

struct AuxReg {
  std::string Name;  // the sub-formula whose value it holds; empty: free
  int32_t Kind = 0;  // 0 numeric, 32 logical; kept when freed
};

// One formula's translation: AllocAuxReg and EmitFormulaItem set
// AuxReg_Message when the program cannot be made.
class TFormulaCodeGenerator {
 public:
  explicit TFormulaCodeGenerator(const TQB1ObjectLookup& objects) : objects_(objects) {}

  // Translates the list; false on failure (AuxReg_Message says why, or is
  // empty for a list that is not well formed). Starts with all eight
  // AuxRegs free.
  bool Generate(std::span<const RpnElement> list);
  // The first free AuxReg takes the name and kind; -1 when all are taken.
  int AllocAuxReg(std::string name, int32_t kind);
  bool EmitFormulaItem(int32_t opcode, int32_t operand_kind, int32_t constant, int32_t operand);

  std::array<AuxReg, AUX_REG_COUNT> AuxRegs{};
  std::vector<finalFormulaItem> Program;
  std::string AuxReg_Message;

 private:
  const TQB1ObjectLookup& objects_;
  int32_t step_ = 0;
};

struct TGeneratedFormula {
  std::vector<finalFormulaItem> Program;  // Count instructions
  int Count = 0;
  std::string AuxReg_Message;
};

// The program of an RPN list, optimised unless told otherwise; count 0 on
// failure.
TGeneratedFormula GenerateFormulaCode(std::span<const RpnElement> list, const TQB1ObjectLookup& objects,
                                      bool optimise = true);
// Forwards loads into their readers, drops store-load pairs and the last
// store, in place; returns the new count.
int OptimizeFormulaCode(std::span<finalFormulaItem> program, int count);
// The formula a program computes, as RpnToText renders it; a text that
// begins with "Error: " when the program does not decode (it may come
// from a device).
std::string FormulaCodeToText(std::span<const finalFormulaItem> program, const TQB1ObjectLookup& objects,
                              char separator = '.');
// True for "and", "or", "xor" and "not", blanks and letter case ignored.
bool IsLogicalOperator(std::string_view word);

struct TFormulaCompilation {
  bool Error = false;
  // The formula rebuilt from the program, or why it did not compile.
  std::string Message;
  int Count = 0;
  std::vector<finalFormulaItem> Program;  // the optimised program, when it decodes
};

// Parse, check, generate and decode one formula text. A blank text gives
// no error, an empty message and count 0.
TFormulaCompilation CompileQB1Formula(std::string_view text, rpn_class_type& parser, const TQB1ObjectLookup& objects,
                                      char separator = '.');

}  // namespace legacy
