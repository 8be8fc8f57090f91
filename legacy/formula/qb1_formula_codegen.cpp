/*
 * Compiles a formula text into the QB1's accumulator program and reads such programs back as text.
 * CompileQB1Formula lets the parser make an RPN list, renders and checks that list, has
 * GenerateFormulaCode translate and shorten it, then decodes the result so that the user sees the
 * formula the program really computes. Generation keeps one auxiliary register per value still
 * waiting; decoding runs the program on element lists instead of numbers. The checks must come
 * before generation, because a badly formed list makes the generator fail without a message.
 */
#include "legacy/formula/qb1_formula_codegen.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "platform/plain_text.h"
#include "platform/text_helpers.h"

namespace legacy {

namespace {

// Only opcodes 0 and 32 count here. 48, the inverted load, is left out because forwarding or
// dropping it as a plain load would lose the inversion.
bool Is_Load(int32_t opcode) { return opcode == Op_Load || opcode == Op_Logical; }
bool Is_Store(int32_t opcode) { return opcode == Op_Store || opcode == (Op_Logical | Op_Store); }

}  // namespace

bool IsLogicalOperator(std::string_view word) {
  // An unknown word gets code 0, which lies outside the logical codes 5..8 and so answers false.
  return Is_Logical_Operator_Code(OperatorCode(platform::Remove_Spaces(word)));
}

// ------------------------------------------------------------ generation

int TFormulaCodeGenerator::AllocAuxReg(std::string name, int32_t kind) {
  for (int r = 0; r < AUX_REG_COUNT; ++r) {
    AuxReg& reg = AuxRegs[static_cast<size_t>(r)];
    // An empty name is the only mark of a free register, so a caller must pass a name that is not
    // empty or the register would be handed out again.
    if (reg.Name.empty()) {
      reg.Name = std::move(name);
      reg.Kind = kind;
      return r;
    }
  }
  AuxReg_Message = "Formula too complicated!";
  return -1;
}

bool TFormulaCodeGenerator::EmitFormulaItem(int32_t opcode, int32_t operand_kind, int32_t constant, int32_t operand) {
  // The limit counts instructions before optimisation. An operand or a function takes two and an
  // infix operator three, so 160 operands joined by 159 infix operators make 320 + 477 = 797 and
  // fit, while one more pair makes 802 and is refused.
  if (Program.size() >= static_cast<size_t>(FORM_MAX_MEMBERS)) {
    AuxReg_Message = "Formula too long!";
    return false;
  }
  // step_ is the index of the RPN element in work, so the instructions made for one element share
  // it.
  Program.push_back({opcode, operand_kind, constant, operand, step_});
  return true;
}

bool TFormulaCodeGenerator::Generate(std::span<const RpnElement> list) {
  for (AuxReg& reg : AuxRegs) reg = AuxReg{};
  AuxReg_Message.clear();
  Program.clear();
  step_ = 0;
  struct Entry {
    TRenderedOperand text;
    int reg = 0;
  };
  // Entry k of this stack holds AuxReg k: an operand takes the lowest free register, and an
  // operator frees those of its operands before its result takes one. A chain like 1+2+3 therefore
  // needs only two registers, while nine values waiting at once, as in nested right-hand brackets,
  // end in "Formula too complicated!".
  std::vector<Entry> stack;

  // An operand: loaded and stored into a register of its own.
  auto operand = [&](std::string text, int32_t kind, int32_t load_opcode, int32_t operand_kind, int32_t constant,
                     int32_t value) {
    const int r = AllocAuxReg(text, kind);
    // The test of r comes first so that a failed allocation never emits a store to register -1.
    if (r < 0 || !EmitFormulaItem(load_opcode, operand_kind, constant, value) ||
        !EmitFormulaItem(kind | Op_Store, Operand_Register, 0, r))
      return false;
    stack.push_back({{std::move(text)}, r});
    return true;
  };
  // Only the name is cleared. The infix branch still reads Kind after freeing, to choose the class
  // of its load.
  auto free_reg = [&](int r) { AuxRegs[static_cast<size_t>(r)].Name.clear(); };

  for (const RpnElement& e : list) {
    bool ok = true;
    switch (e.Kind) {
      case Rpn_Real:
        ok = operand(Real_Display_Text(e.Real), 0, Op_Load, Operand_Constant, std::bit_cast<int32_t>(e.Real), 0);
        break;
      case Rpn_Integer:
        // Constants travel as single precision, so an integer beyond 2^24 may be rounded: 16777217
        // becomes 16777216.
        ok = operand(std::to_string(e.Value), 0, Op_Load, Operand_Constant,
                     std::bit_cast<int32_t>(static_cast<float>(e.Value)), 0);
        break;
      case Rpn_Register:
        ok = operand(std::to_string(e.Value), Op_Logical, Op_Logical, Operand_Register, 0, e.Value);
        break;
      case Rpn_Object: {
        const auto object = objects_.QB1ObjectAddress(e.Value);
        // A code without an object counts as numeric and is named "@0". CompileQB1Formula does not
        // get this far with one, since RpnToText has already refused it.
        const bool logical = object && object->Logical;
        const int32_t kind = logical ? Op_Logical : 0;
        ok = operand("@" + std::to_string(object ? object->Upper : 0), kind, kind | Op_Load, Operand_Object, 0,
                     e.Value);
        break;
      }
      case Rpn_Operator: {
        const std::string_view word = OperatorText(e.Value);
        const int32_t kind = Is_Logical_Operator_Code(e.Value) ? Op_Logical : 0;
        if (Is_Function_Operator(e.Value)) {
          if (stack.empty()) return false;
          Entry& x = stack.back();
          // Freed before the result is allocated, so a function needs no extra register even when
          // all eight are taken. The value is still there to read, because the store that
          // overwrites it is emitted last.
          free_reg(x.reg);
          if (!EmitFormulaItem(DeviceOpcode(e.Value), Operand_AuxReg, 0, x.reg)) return false;
          x.text = {std::string(word) + "(" + x.text.Text + ")"};
          x.reg = AllocAuxReg(x.text.Text, kind);
          if (x.reg < 0 || !EmitFormulaItem(kind | Op_Store, Operand_Register, 0, x.reg)) return false;
          break;
        }
        if (word.empty() || stack.size() < 2) return false;
        Entry b = std::move(stack.back());
        stack.pop_back();
        Entry& a = stack.back();
        free_reg(b.reg);
        free_reg(a.reg);
        // The left operand is loaded in the class its register holds.
        if (!EmitFormulaItem(AuxRegs[static_cast<size_t>(a.reg)].Kind, Operand_AuxReg, 0, a.reg) ||
            !EmitFormulaItem(DeviceOpcode(e.Value), Operand_AuxReg, 0, b.reg))
          return false;
        if (a.text.Text.empty() || b.text.Text.empty()) {
          AuxReg_Message = "Empty operand!";
          return false;
        }
        // The result takes the entry of the left operand's place.
        a.text = Join_Infix(std::move(a.text), word, Operator_Code_Priority(e.Value), b.text);
        a.reg = AllocAuxReg(a.text.Text, kind);
        if (a.reg < 0 || !EmitFormulaItem(kind | Op_Store, Operand_Register, 0, a.reg)) return false;
        break;
      }
      default:
        return false;
    }
    if (!ok) return false;
    ++step_;
  }
  return true;
}

TGeneratedFormula GenerateFormulaCode(std::span<const RpnElement> list, const TQB1ObjectLookup& objects,
                                      bool optimise) {
  TFormulaCodeGenerator generator(objects);
  TGeneratedFormula result;
  const bool ok = generator.Generate(list);
  result.AuxReg_Message = std::move(generator.AuxReg_Message);
  result.Program = std::move(generator.Program);
  // A failure may leave half a program behind; count 0 makes the resize below empty it.
  result.Count = ok ? static_cast<int>(result.Program.size()) : 0;
  if (optimise) result.Count = OptimizeFormulaCode(result.Program, result.Count);
  result.Program.resize(static_cast<size_t>(result.Count));
  return result;
}

// ---------------------------------------------------------- optimisation

int OptimizeFormulaCode(std::span<finalFormulaItem> program, int count) {
  count = std::clamp(count, 0, static_cast<int>(program.size()));
  // Deletions are only marked, so indices stay valid until compaction. For 1+2 the generator gives
  // load 1, store 0, load 2, store 1, load AuxReg 0, add AuxReg 1, store 0. Step 1 turns the two
  // readers into load 1 and add 2 and marks the first four; step 4 drops the last store, which
  // leaves two instructions.
  std::vector<uint8_t> deleted(static_cast<size_t>(count), 0);

  // 1. A register read straight from the load that filled it: the reader
  //    takes the load's operand, and load and store go.
  for (int i = 1; i < count; ++i) {
    finalFormulaItem& reader = program[static_cast<size_t>(i)];
    if (reader.OperandKind != Operand_AuxReg) continue;
    for (int j = i - 1; j >= 0; --j) {
      const finalFormulaItem& store = program[static_cast<size_t>(j)];
      // Registers are reused, so only the nearest earlier store to this register holds the value
      // read. The search ends there even when nothing can be forwarded.
      if (!Is_Store(store.Opcode) || store.Operand != reader.Operand) continue;
      if (j >= 1 && Is_Load(program[static_cast<size_t>(j - 1)].Opcode)) {
        const finalFormulaItem& load = program[static_cast<size_t>(j - 1)];
        // Both can go because a generated program reads a stored value once, in the operator that
        // takes it off the stack.
        deleted[static_cast<size_t>(j)] = deleted[static_cast<size_t>(j - 1)] = 1;
        // The reader keeps its own opcode and takes over only the operand, so an add of AuxReg 1
        // becomes an add of the constant.
        reader.OperandKind = load.OperandKind;
        reader.Constant = load.Constant;
        reader.Operand = load.Operand;
      }
      break;
    }
  }
  // 2. A store followed at once by a load of the same register: the value
  //    is still in the accumulator.
  int remembered = -1;
  for (int i = 0; i < count; ++i) {
    // Skipping marked entries brings together pairs that step 1 has made neighbours. In (1+2)*3
    // the load and store of 3 are gone, so the store of the sum meets its reload; both go, and
    // load 1, add 2, multiply by 3 remain.
    if (deleted[static_cast<size_t>(i)]) continue;
    const finalFormulaItem& item = program[static_cast<size_t>(i)];
    if (Is_Store(item.Opcode)) {
      remembered = i;
      continue;
    }
    if (remembered >= 0 && item.OperandKind == Operand_AuxReg && Is_Load(item.Opcode) &&
        item.Operand == program[static_cast<size_t>(remembered)].Operand) {
      deleted[static_cast<size_t>(i)] = deleted[static_cast<size_t>(remembered)] = 1;
    }
    remembered = -1;
  }
  // 3. Compaction.
  int kept = 0;
  // kept never runs ahead of i, so copying within the same array overwrites nothing still needed.
  for (int i = 0; i < count; ++i)
    if (!deleted[static_cast<size_t>(i)]) program[static_cast<size_t>(kept++)] = program[static_cast<size_t>(i)];
  // 4. The result stays in the accumulator.
  if (kept > 0 && Is_Store(program[static_cast<size_t>(kept - 1)].Opcode)) --kept;
  // Entries from kept onwards are leftovers; the caller has to cut the program to this count.
  return kept;
}

// --------------------------------------------------------------- decoding

std::string FormulaCodeToText(std::span<const finalFormulaItem> program, const TQB1ObjectLookup& objects,
                              char separator) {
  // current is the RPN of the value in the accumulator, saved that of each AuxReg. An instruction
  // appends its operand first and its operator after it, which is postfix order: load 1, add 2
  // gives 1, 2, +. Only a store empties current.
  std::vector<RpnElement> current;
  std::array<std::vector<RpnElement>, AUX_REG_COUNT> saved;
  auto fail = [](const std::string& why) { return "Error: " + why; };
  auto append = [&](const RpnElement& e) {
    if (current.size() >= static_cast<size_t>(RPN_MAX_ELEMENTS)) return false;
    current.push_back(e);
    return true;
  };
  auto op = [](int code) {
    RpnElement e;
    e.Kind = Rpn_Operator;
    e.Value = code;
    e.Word1 = static_cast<uint16_t>(DeviceOpcode(code));
    return e;
  };
  auto number = [](uint8_t kind, int32_t value) {
    RpnElement e;
    e.Kind = kind;
    e.Value = value;
    e.Word1 = static_cast<uint16_t>(value & 0xFFFF);
    return e;
  };
  const std::string too_long = "Formula too long!";

  for (const finalFormulaItem& item : program) {
    // Operand_Register names either a register to read or the target of a store, so the number
    // waits here until the opcode decides.
    std::optional<int32_t> pending;
    switch (item.OperandKind) {
      case Operand_Object:
        if (!append(number(Rpn_Object, item.Operand))) return fail(too_long);
        break;
      case Operand_Constant: {
        RpnElement e;
        e.Kind = Rpn_Real;
        e.Real = std::bit_cast<float>(item.Constant);
        e.Word1 = static_cast<uint16_t>(item.Constant & 0xFFFF);
        e.Word2 = static_cast<uint16_t>(static_cast<uint32_t>(item.Constant) >> 16);
        if (!append(e)) return fail(too_long);
        break;
      }
      case Operand_Register:
        pending = item.Operand;
        break;
      case Operand_AuxReg: {
        if (item.Operand < 0 || item.Operand >= AUX_REG_COUNT)
          return fail("AuxReg " + std::to_string(item.Operand) + " out of range!");
        const auto& list = saved[static_cast<size_t>(item.Operand)];
        // Reading a register copies its whole list, so repeated reads could multiply the length;
        // the sum is checked before the copy.
        if (current.size() + list.size() > static_cast<size_t>(RPN_MAX_ELEMENTS)) return fail(too_long);
        current.insert(current.end(), list.begin(), list.end());
        break;
      }
      default:
        return fail("Operand kind " + std::to_string(item.OperandKind) + " unknown!");
    }
    const int32_t opcode = item.Opcode;
    const int32_t low = opcode & 7;
    const bool logical = (opcode & Op_Logical) != 0;
    // Outside the QB1's table: operations 5..7 of the logical class, and
    // everything above sqr in the numeric one.
    if (opcode < 0 || opcode > 63 || (logical && low >= 5) || (!logical && opcode > 6))
      return fail("Operation " + std::to_string(opcode) + " unknown!");
    auto store = [&]() {
      if (!pending || *pending < 0 || *pending >= AUX_REG_COUNT) return false;
      saved[static_cast<size_t>(*pending)] = std::move(current);
      current.clear();
      return true;
    };
    if (logical) {
      if (pending && low != 1 && !append(number(Rpn_Register, *pending))) return fail(too_long);
      if (low == 1 && !store()) return fail("Store without its AuxReg!");
      // Device operations 2, 3 and 4 become the operator codes 5, 6 and 7.
      if (low >= 2 && !append(op(low + 3))) return fail(too_long);  // and, or, xor
      // Appended last, so the inversion covers the result: 48 yields the operand followed by
      // "not".
      if ((opcode & Op_Invert) && !append(op(8))) return fail(too_long);
    } else {
      // A numeric operation on a register reads back as a number.
      if (pending && opcode != Op_Store && !append(number(Rpn_Integer, *pending))) return fail(too_long);
      if (opcode == Op_Store && !store()) return fail("Store without its AuxReg!");
      // Here the shift is the other way: opcodes 2..5 become the operator codes 1..4.
      if (opcode >= 2 && opcode <= 5 && !append(op(opcode - 1))) return fail(too_long);  // + - * /
      if (opcode == 6 && !append(op(12))) return fail(too_long);                          // sqr
    }
  }
  // A program that ends in a store leaves current empty, which RpnToText reports as an error.
  // Programs made with optimise off end that way.
  return RpnToText(current, objects, separator);
}

// ---------------------------------------------------------- compilation

namespace {

bool Starts_With_Error(std::string_view text) { return platform::Lower_Case(text.substr(0, 5)) == "error"; }

}  // namespace

TFormulaCompilation CompileQB1Formula(std::string_view text, rpn_class_type& parser, const TQB1ObjectLookup& objects,
                                      char separator) {
  TFormulaCompilation result;
  if (platform::Trim(text).empty()) return result;

  parser.ParseFormula(text, objects);
  // An empty message does not prove success: for a register number above 65535 the parser returns
  // 0 without one, so the checks below are still needed.
  if (!parser.Formula_Message.empty()) {
    result.Error = true;
    result.Message = parser.Formula_Message;
    return result;
  }
  const auto list = parser.Elements();
  const std::string rendered = RpnToText(list, objects, separator);
  if (Starts_With_Error(rendered)) {
    result.Error = true;
    result.Message = rendered;
    return result;
  }
  // Operands left over ('2@5', '(@1)(@2)') would leave the program
  // computing only the last of them.
  if (Rpn_Result_Depth(list) != 1) {
    result.Error = true;
    result.Message = "Error: Parse error! " + rendered;
    return result;
  }
  TGeneratedFormula generated = GenerateFormulaCode(list, objects);
  // Testing the message alone is enough here. The failures that leave it empty, such as missing
  // operands or unknown operators, were caught by the rendering and the depth check above.
  if (!generated.AuxReg_Message.empty()) {
    result.Error = true;
    result.Message = std::move(generated.AuxReg_Message);
    return result;
  }
  result.Count = generated.Count;
  result.Message = FormulaCodeToText(generated.Program, objects, separator);
  result.Error = Starts_With_Error(result.Message);
  // If decoding fails, Program stays empty although Count keeps the generated length, so callers
  // must look at Error first.
  if (!result.Error) result.Program = std::move(generated.Program);
  return result;
}

}  // namespace legacy
