// Formula texts of the configurator's formula objects as engineers type
// them and setup files carry them: any bytes go through the rewriting, the
// operator stack and the code generation, with and without blank removal.
// A compile never writes past the entries it is given, a success names
// only operands and opcodes the device knows, and every earlier-result
// operand points back to an entry already made.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "setup/model/formula_compiler.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool KnownOpcode(uint8_t op) { return op == 0 || (op >= 10 && op <= 20) || (op >= 100 && op <= 108); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool remove_blanks = data[0] & 1;
  const int max_entries = (data[0] >> 1) & 1 ? 8 : setup::FormulaMaxEntries;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  setup::FormulaCompileOptions options;
  options.RemoveBlanks = remove_blanks;
  options.ObjAddrUpUsed = [](int32_t addr) { return addr >= 1 && addr <= 1000; };
  // One entry beyond the room given, which must stay as it was.
  std::vector<setup::TCompiledEntry> code(static_cast<size_t>(max_entries) + 1);
  code.back().Opcode = 0xEE;
  std::string msg;
  int len = -1, pos = -1;
  const bool ok = setup::CompileFormulaCode(text, options, code, max_entries, msg, len, pos);
  Check(code.back().Opcode == 0xEE);
  if (!ok) {
    Check(!msg.empty());
    Check(len == -1);
    return 0;
  }
  Check(len >= 0 && len <= max_entries);
  for (int i = 0; i < len; ++i) {
    const setup::TCompiledEntry& e = code[static_cast<size_t>(i)];
    Check(KnownOpcode(e.Opcode));
    Check(e.OperandKind <= 3 && e.FormulaNr == 0 && e.Unused == 0);
    if (e.OperandKind == setup::FormulaOperandResult) Check(e.Operand >= 0 && e.Operand < i);
    if (e.OperandKind == setup::FormulaOperandObject) Check(e.Operand >= 1 && e.Operand <= 1000);
    if (e.OperandKind == setup::FormulaOperandTime) Check(e.Operand == 0);
  }
  std::string rewritten;
  setup::PreprocessFormulaText(text, rewritten);
  return 0;
}
