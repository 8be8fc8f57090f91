#pragma once
// An evaluator of QB1 formula programs written from the device's opcode
// table alone, and a direct evaluation of RPN lists, so that the
// generator and the optimiser are held against something they do not
// share code with.
//
// The device's table: one accumulator and eight AuxRegs; bit 5 marks the
// logical class, bit 4 inverts the result, the low three bits give the
// operation (load, store, + - * /, squared; and, or, xor). A logical load
// takes the operand as it is; the logical operations read any value other
// than zero as true and give 1 or 0. sin, cos, tan, sqrt, arccos and
// arctan are plain loads on the QB1, and are identities here.

#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "legacy/formula/qb1_formula_codegen.h"

namespace legacy::qb1_test {

struct TOperandValues {
  std::function<float(int32_t code)> object;
  std::function<float(int32_t number)> reg;
};

inline float Truth(bool b) { return b ? 1.0f : 0.0f; }

// The accumulator after the program; nullopt when the program steps
// outside the table.
inline std::optional<float> Run_Program(std::span<const finalFormulaItem> program, const TOperandValues& values) {
  float acc = 0;
  std::array<float, 8> aux{};
  for (const finalFormulaItem& item : program) {
    const int op = item.Opcode;
    const int low = op & 7;
    const bool logical = (op & 32) != 0;
    if (low == 1) {  // store: the operand names the AuxReg
      if (item.OperandKind != 2 || item.Operand < 0 || item.Operand > 7) return std::nullopt;
      aux[static_cast<size_t>(item.Operand)] = acc;
      continue;
    }
    float x = 0;
    switch (item.OperandKind) {
      case 0: x = values.object(item.Operand); break;
      case 1: x = std::bit_cast<float>(item.Constant); break;
      case 2: x = values.reg(item.Operand); break;
      case 3:
        if (item.Operand < 0 || item.Operand > 7) return std::nullopt;
        x = aux[static_cast<size_t>(item.Operand)];
        break;
      default: return std::nullopt;
    }
    if (logical) {
      switch (low) {
        case 0: acc = x; break;
        case 2: acc = Truth(acc != 0 && x != 0); break;
        case 3: acc = Truth(acc != 0 || x != 0); break;
        case 4: acc = Truth((acc != 0) != (x != 0)); break;
        default: return std::nullopt;
      }
      if (op & 16) acc = Truth(acc == 0);
    } else {
      switch (op) {
        case 0: acc = x; break;
        case 2: acc = acc + x; break;
        case 3: acc = acc - x; break;
        case 4: acc = acc * x; break;
        case 5: acc = acc / x; break;
        case 6: acc = x * x; break;
        default: return std::nullopt;
      }
    }
  }
  return acc;
}

// The value of an RPN list, evaluated on a stack; nullopt when it is not
// well formed.
inline std::optional<float> Evaluate_Rpn(std::span<const RpnElement> list, const TOperandValues& values) {
  std::vector<float> stack;
  for (const RpnElement& e : list) {
    switch (e.Kind) {
      case Rpn_Integer: stack.push_back(static_cast<float>(e.Value)); continue;
      case Rpn_Real: stack.push_back(e.Real); continue;
      case Rpn_Register: stack.push_back(values.reg(e.Value)); continue;
      case Rpn_Object: stack.push_back(values.object(e.Value)); continue;
      case Rpn_Operator: break;
      default: return std::nullopt;
    }
    const int code = e.Value;
    if (code >= 8) {  // the functions
      if (stack.empty()) return std::nullopt;
      float& x = stack.back();
      if (code == 8) x = Truth(x == 0);
      if (code == 12) x = x * x;
      continue;
    }
    if (stack.size() < 2) return std::nullopt;
    const float b = stack.back();
    stack.pop_back();
    float& a = stack.back();
    switch (code) {
      case 1: a = a + b; break;
      case 2: a = a - b; break;
      case 3: a = a * b; break;
      case 4: a = a / b; break;
      case 5: a = Truth(a != 0 && b != 0); break;
      case 6: a = Truth(a != 0 || b != 0); break;
      case 7: a = Truth((a != 0) != (b != 0)); break;
      default: return std::nullopt;
    }
  }
  if (stack.size() != 1) return std::nullopt;
  return stack.back();
}

// Equal values, NaN equal to NaN.
inline bool Same_Value(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace legacy::qb1_test
