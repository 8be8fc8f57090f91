// QB1 formula texts as engineers type them and setup files carry them:
// any bytes go through the parser, the code generator, the optimiser and
// the decoder. A formula that compiles reads back as a text that compiles
// again to a program of the same length, and its program decodes to the
// message the compiler gave.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "legacy/formula/qb1_formula_codegen.h"
#include "legacy/formula/qb1_formula_fixture.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The display rule writes constants far from 1 in scientific notation and
// whole ones past 32 bits as integers: neither is formula text again.
bool Beyond_The_Grammar(std::string_view text) {
  if (text.find('E') != std::string_view::npos) return true;
  size_t digits = 0;
  bool separator = false;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' || c == ',') {
      separator = true;
    } else {
      if (digits >= 10 && !separator && (i == digits || (text[i - digits - 1] != '@' && text[i - digits - 1] != '#')))
        return true;
      digits = 0;
      separator = false;
    }
  }
  return false;
}

struct Harness {
  legacy::TQB1_class image = legacy::qb1_test::Formula_Image();
  legacy::TQB1ObjectLookup objects{image};
  legacy::rpn_class_type parser;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  legacy::NextFormulaToken(text);
  const legacy::TFormulaCompilation c = legacy::CompileQB1Formula(text, h.parser, h.objects, size % 2 ? ',' : '.');
  Check(c.Count >= 0 && c.Count <= legacy::FORM_MAX_MEMBERS);
  if (c.Error || c.Count == 0) {
    Check(c.Program.empty());
    return 0;
  }
  Check(static_cast<int>(c.Program.size()) == c.Count);
  for (const legacy::finalFormulaItem& item : c.Program) {
    Check(item.Opcode >= 0 && item.Opcode < 64);
    Check(item.OperandKind >= 0 && item.OperandKind <= 3);
    if (item.OperandKind == legacy::Operand_AuxReg) Check(item.Operand >= 0 && item.Operand < legacy::AUX_REG_COUNT);
  }
  Check(legacy::FormulaCodeToText(c.Program, h.objects, size % 2 ? ',' : '.') == c.Message);
  const legacy::TFormulaCompilation again = legacy::CompileQB1Formula(c.Message, h.parser, h.objects, size % 2 ? ',' : '.');
  if (!Beyond_The_Grammar(c.Message)) {
    Check(!again.Error);
    Check(again.Count == c.Count);
  }
  return 0;
}
