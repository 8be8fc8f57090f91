#pragma once
// A formula text ("@3+@4*2", "sqrt(@7)") as a tree of operations, the
// form the device XML carries formulas in: one Expression element per
// operation node. The text is split at its loosest operator by weights
// and parenthesis levels; there is no way back from a tree to text.
//
// Limits the weights impose: more than 490 of "*", "/", "^" and "xor" or
// parentheses nested deeper than 100 would push an operator's weight up
// to the digits' or the next level's and give a wrong tree, so such a
// text does not parse. Recursion never goes deeper than the nesting the
// text holds, and a piece that could only split into itself fails instead
// of recursing.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// What Parse made of a text. A text that does not parse leaves the
// formula without an expression; a reference or constant whose digits are
// no 32-bit number (or "@12@3") is an error the caller must report, since
// it would otherwise stand for a different signal.
struct TFormulaParseOutcome {
  bool parsed = false;
  std::string conversion_error;  // set only for a number that does not convert
};

class TFormulaType {
 public:
  static std::unique_ptr<TFormulaType> Create();

  std::vector<std::unique_ptr<TFormulaType>> Operands;
  int32_t ObjectRef = -1;     // the upper address after "@", else -1
  int32_t IntConst = -1;      // an integer constant, else -1
  std::string TextConst = "-1";  // a decimal constant with a point, else "-1"
  bool IsTextConst = false;
  uint8_t Operation = 0;

  // Fills this node, freshly created, from `text`.
  TFormulaParseOutcome Parse(std::string_view text);

  // "assign", "add", ... by operation code; "assign" only with exactly one
  // operand; "?" for any code without a name.
  static std::string GetOperationName(const TFormulaType& node);

  // Every character is a decimal digit or one of `extra`; true for "".
  static bool IsAllOf(std::string_view text, std::string_view extra);

 private:
  TFormulaParseOutcome ParseAt(std::string_view text, int depth);
  TFormulaParseOutcome ParseOperand(std::string_view piece, std::string_view whole, int depth);
};

}  // namespace setup
