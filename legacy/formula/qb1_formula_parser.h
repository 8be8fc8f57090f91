#pragma once
// QB1 formulas as the engineer types them: infix text over the objects of
// the register image, turned into a list in reverse Polish notation and
// back into text. The text comes from the formula table and from files,
// so nothing here trusts it: every failure is a count of 0 and a message.
//
// A formula is made of real literals (digits with "." or ","), integer
// literals, object references "@n" and "#n" (the object whose upper
// address is n), the logical constants "_0" and "_1", register operands
// "¤n", the infix operators + - * / and or xor, the functions not sqr sin
// cos tan sqrt arccos arctan, and parentheses; blanks are ignored.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace legacy {

class TQB1_class;

// The RPN list and the parser's token list hold elements 0..300.
inline constexpr int RPN_MAX_ELEMENTS = 301;

// RpnElement.Kind
inline constexpr uint8_t Rpn_Operator = 1;  // infix operator or function
inline constexpr uint8_t Rpn_Integer = 2;
inline constexpr uint8_t Rpn_Register = 3;
inline constexpr uint8_t Rpn_Real = 4;
inline constexpr uint8_t Rpn_Object = 5;

struct RpnElement {
  uint8_t Kind = 0;
  float Real = 0;     // a real literal's value
  int32_t Value = 0;  // operator code, integer, register number or object index code
  uint16_t Word1 = 0;  // operator: device opcode; real: low half of its bits; else low 16 bits of Value
  uint16_t Word2 = 0;  // real: high half of its bits
};

using RpnList = std::array<RpnElement, RPN_MAX_ELEMENTS>;

// Token kinds of NextFormulaToken.
inline constexpr int Token_Infix = 1;
inline constexpr int Token_Function = 2;
inline constexpr int Token_Operand = 3;
inline constexpr int Token_Parenthesis = 4;

// The "¤" of register operands, U+00A4 (character 164 of the 8-bit files).
inline constexpr std::string_view Register_Sign = "\xC2\xA4";

// --------------------------------------------------------- the operators

// Parser code of an operator word in any letter case (0: none).
int OperatorCode(std::string_view word);
// The word used when text is rebuilt (" and ", "sqr", "+"...); empty for
// an unknown code.
std::string_view OperatorText(int code);
// Priority of a word, letter case and blanks around it ignored; 0 for
// anything else, parentheses included. Functions bind tightest.
int OperatorPriority(std::string_view word);
// The QB1's opcode of an operator (0: a plain load).
int DeviceOpcode(int code);
// Whether the operator code is a function (prefix) rather than infix.
bool Is_Function_Operator(int code);
// The priority of an operator code's display word, without looking the
// word up again.
int Operator_Code_Priority(int code);
// and, or, xor and not: the words IsLogicalOperator knows.
bool Is_Logical_Operator_Code(int code);

// ------------------------------------------------------------ the tokens

struct TFormulaToken {
  std::string Text;
  int Kind = 0;         // 0: no token; Message says why
  std::string Message;  // "Ivalid element in formula! starting from ..."
};

// The first lexical element of a text, blanks deleted first.
TFormulaToken NextFormulaToken(std::string_view text);
// The same on a text without blanks: the token's length (0: none) and
// kind. The parser runs it over a formula once.
size_t Scan_Formula_Token(std::string_view blank_free, int& kind);
std::string Invalid_Element_Message(std::string_view rest);

// ------------------------------------------------------- the object index

// The objects of a register image by upper address, built once per
// compile from the device records' counts. An object's index code is
// ((device and 31) shl 11) or (row and 2047), row 0 being the device's
// status object.
class TQB1ObjectLookup {
 public:
  TQB1ObjectLookup() = default;  // no objects
  explicit TQB1ObjectLookup(const TQB1_class& image);

  struct Object {
    int32_t Upper = 0;     // 24-bit upper address
    bool Logical = false;  // a two-state object
  };
  // The index code of the first object, in image order, with this upper
  // address.
  std::optional<int32_t> FindQB1ObjectIndex(int64_t address) const;
  // The object with this index code.
  std::optional<Object> QB1ObjectAddress(int32_t code) const;

 private:
  std::vector<Object> objects_;  // by global index
  std::vector<int32_t> first_object_;
  std::vector<int32_t> counts_;
  std::unordered_map<int32_t, int32_t> first_code_;  // upper address -> index code
};

// ------------------------------------------------------------- the parser

// The one parser of the program: it keeps the list of the last parse.
class rpn_class_type {
 public:
  // Parses one formula into List; returns Count, 0 when the text is no
  // formula, with Formula_Message saying why (empty for a number that
  // does not convert).
  int ParseFormula(std::string_view text, const TQB1ObjectLookup& objects);
  std::span<const RpnElement> Elements() const { return {List.data(), static_cast<size_t>(Count)}; }

  RpnList List{};
  int Count = 0;
  std::string Formula_Message;
};

// ---------------------------------------------------- the text rebuilt

// One operand of a text being rebuilt: an atomic one never needs brackets.
struct TRenderedOperand {
  std::string Text;
  bool Atomic = true;
  int Priority = 10;
};

// left word right, each side bracketed where its priority asks for it:
// equal priorities associate to the left, so 'a-(b-c)' keeps its brackets.
TRenderedOperand Join_Infix(TRenderedOperand left, std::string_view word, int priority,
                            const TRenderedOperand& right);

// The infix text of an RPN list; a text beginning with "Error: " when the
// list is not well formed. Reals are written with `separator`.
std::string RpnToText(std::span<const RpnElement> list, const TQB1ObjectLookup& objects, char separator = '.');

// How many values an RPN list leaves on its stack; -1 when an operator
// finds too few.
int Rpn_Result_Depth(std::span<const RpnElement> list);

// The text of a real value as formulas show it: five or six significant
// digits between 1e-5 and 1e5, "0" for zero, a negative value as
// "(0-" + magnitude + ")".
std::string Real_Display_Text(float value, char separator = '.');

}  // namespace legacy
