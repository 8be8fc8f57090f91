#include "legacy/formula/qb1_formula_parser.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>

#include "legacy/formula/qb1_register_image.h"
#include "platform/number_text.h"
#include "platform/plain_text.h"
#include "platform/text_helpers.h"

namespace legacy {

// --------------------------------------------------------- the operators

namespace {

struct TOperator {
  std::string_view word;
  int token_kind;
  int code;
  std::string_view display;
  int priority;
  int device_opcode;
};

constexpr TOperator kOperators[] = {
    {"+", Token_Infix, 1, "+", 1, 2},          {"-", Token_Infix, 2, "-", 1, 3},
    {"*", Token_Infix, 3, "*", 2, 4},          {"/", Token_Infix, 4, "/", 2, 5},
    {"and", Token_Infix, 5, " and ", 4, 34},   {"or", Token_Infix, 6, " or ", 4, 35},
    {"xor", Token_Infix, 7, " xor ", 4, 36},   {"not", Token_Function, 8, " not ", 5, 48},
    {"sqr", Token_Function, 12, "sqr", 5, 6},  {"sin", Token_Function, 13, "sin", 5, 0},
    {"cos", Token_Function, 14, "cos", 5, 0},  {"tan", Token_Function, 15, "tan", 5, 0},
    {"sqrt", Token_Function, 17, "sqrt", 6, 0}, {"arccos", Token_Function, 18, "arccos", 6, 0},
    {"arctan", Token_Function, 19, "arctan", 6, 0},
};

// Compared letter by letter: the tokenizer runs over every formula, and a
// lowered copy per look would cost more than the look.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool Same_Word(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool Starts_With_Word(std::string_view text, std::string_view word) {
  return text.size() >= word.size() && Same_Word(text.substr(0, word.size()), word);
}

const TOperator* Find_Word(std::string_view word) {
  word = platform::Trim(word);
  for (const TOperator& op : kOperators)
    if (Same_Word(op.word, word)) return &op;
  return nullptr;
}

const TOperator* Find_Code(int code) {
  for (const TOperator& op : kOperators)
    if (op.code == code) return &op;
  return nullptr;
}

bool Is_Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int OperatorCode(std::string_view word) {
  const TOperator* op = Find_Word(word);
  return op ? op->code : 0;
}

std::string_view OperatorText(int code) {
  const TOperator* op = Find_Code(code);
  return op ? op->display : std::string_view{};
}

int OperatorPriority(std::string_view word) {
  const TOperator* op = Find_Word(word);
  return op ? op->priority : 0;
}

int DeviceOpcode(int code) {
  const TOperator* op = Find_Code(code);
  return op ? op->device_opcode : 0;
}

int Operator_Code_Priority(int code) {
  const TOperator* op = Find_Code(code);
  return op ? op->priority : 0;
}

bool Is_Logical_Operator_Code(int code) { return code >= 5 && code <= 8; }

bool Is_Function_Operator(int code) {
  const TOperator* op = Find_Code(code);
  return op && op->token_kind == Token_Function;
}

// ------------------------------------------------------------ the tokens

size_t Scan_Formula_Token(std::string_view s, int& kind) {
  kind = 0;
  if (s.empty()) return 0;
  const char c = s[0];
  if (c == '*' || c == '+' || c == '-' || c == '/') {
    kind = Token_Infix;
    return 1;
  }
  for (std::string_view word : {"and", "or", "xor"})
    if (Starts_With_Word(s, word)) {
      kind = Token_Infix;
      return word.size();
    }
  // "sqrt" before "sqr", which would otherwise take its first letters.
  for (std::string_view word : {"not", "sqrt", "sqr", "sin", "cos", "tan", "arccos", "arctan"})
    if (Starts_With_Word(s, word)) {
      kind = Token_Function;
      return word.size();
    }
  if (c == '#' || c == '@' || Is_Digit(c)) {
    size_t n = 1;
    while (n < s.size() && (Is_Digit(s[n]) || s[n] == ',' || s[n] == '.')) ++n;
    kind = Token_Operand;
    return n;
  }
  size_t sign = 0;
  if (c == '_')
    sign = 1;
  else if (s.starts_with(Register_Sign))
    sign = Register_Sign.size();
  if (sign > 0) {
    size_t n = sign;
    while (n < s.size() && Is_Digit(s[n])) ++n;
    kind = Token_Operand;
    return n;
  }
  if (c == '(' || c == ')') {
    kind = Token_Parenthesis;
    return 1;
  }
  return 0;
}

std::string Invalid_Element_Message(std::string_view rest) {
  // The message is spelled as the program has always shown it.
  std::string message = "Ivalid element in formula! starting from \"";
  message += rest;
  message += '"';
  return message;
}

TFormulaToken NextFormulaToken(std::string_view text) {
  const std::string plain = platform::Remove_Spaces(text);
  TFormulaToken token;
  const size_t length = Scan_Formula_Token(plain, token.Kind);
  if (length == 0) {
    token.Message = Invalid_Element_Message(plain);
    return token;
  }
  token.Text = plain.substr(0, length);
  return token;
}

// ------------------------------------------------------- the object index

TQB1ObjectLookup::TQB1ObjectLookup(const TQB1_class& image) {
  const int n = image.Device_Count();
  first_object_.resize(static_cast<size_t>(n));
  counts_.resize(static_cast<size_t>(n));
  int32_t total = 0;
  for (int d = 0; d < n; ++d) {
    first_object_[static_cast<size_t>(d)] = total;
    counts_[static_cast<size_t>(d)] = std::max(image.Devices[static_cast<size_t>(d)].ObjectCount, 0);
    total += counts_[static_cast<size_t>(d)];
  }
  // Records past the image's bound hold nothing to find.
  const int32_t first_register = image.First_Object_Register();
  total = std::min(total, (QB1_Register_Bound - first_register) / 8);
  objects_.resize(static_cast<size_t>(total));
  first_code_.reserve(static_cast<size_t>(total));
  for (int d = 0; d < n; ++d) {
    const int32_t first = first_object_[static_cast<size_t>(d)];
    for (int32_t row = 0; row < counts_[static_cast<size_t>(d)] && first + row < total; ++row) {
      const int32_t r = first_register + 8 * (first + row);
      Object& o = objects_[static_cast<size_t>(first + row)];
      o.Upper = ((image.PeekRegister(r + qb1reg::Object_Address_High) & 0xFF) << 16) |
                image.PeekRegister(r + qb1reg::Object_Upper_Address);
      o.Logical = Is_Two_State_Type(image.PeekRegister(r + qb1reg::Object_Type) & qb1reg::Object_Type_Mask);
      first_code_.emplace(o.Upper, ((d & 31) << 11) | (row & 2047));  // the first holder stays
    }
  }
}

std::optional<int32_t> TQB1ObjectLookup::FindQB1ObjectIndex(int64_t address) const {
  if (address < INT32_MIN || address > INT32_MAX) return std::nullopt;
  const auto it = first_code_.find(static_cast<int32_t>(address));
  if (it == first_code_.end()) return std::nullopt;
  return it->second;
}

std::optional<TQB1ObjectLookup::Object> TQB1ObjectLookup::QB1ObjectAddress(int32_t code) const {
  if (code < 0 || code > 0xFFFF) return std::nullopt;
  const auto device = static_cast<size_t>(code >> 11);
  const int32_t row = code & 2047;
  if (device >= counts_.size() || row >= counts_[device]) return std::nullopt;
  const auto g = static_cast<size_t>(first_object_[device] + row);
  if (g >= objects_.size()) return std::nullopt;
  return objects_[g];
}

// ------------------------------------------------------------- the parser

namespace {

// Converts one output token into its element; false when it does not
// convert (the message then says why, or is empty for a bad number).
bool Convert_Token(std::string_view token, int kind, const TQB1ObjectLookup& objects, RpnElement& e,
                   std::string& message) {
  e = RpnElement{};
  if (kind == Token_Infix || kind == Token_Function) {
    e.Kind = Rpn_Operator;
    e.Value = OperatorCode(token);
    e.Word1 = static_cast<uint16_t>(DeviceOpcode(e.Value));
    return true;
  }
  if (kind != Token_Operand) return false;
  const char first = token[0];
  if (first == '#' || first == '@') {
    const auto address = platform::Parse_Int32(token.substr(1, 100));
    if (!address) return false;
    const auto code = objects.FindQB1ObjectIndex(*address);
    if (!code) {
      message = "QB1 object @" + std::to_string(*address) + " not found";
      return false;
    }
    e.Kind = Rpn_Object;
    e.Value = *code;
  } else if (first == '_') {
    const auto n = platform::Parse_Int32(token.substr(1));
    if (!n) return false;
    e.Kind = Rpn_Register;
    e.Value = *n == 0 ? 1 : 2;
  } else if (token.starts_with(Register_Sign)) {
    // The QB1 addresses 65,536 registers; a larger number would be cut
    // to another register when the program is stored.
    const auto n = platform::Parse_Int32(token.substr(Register_Sign.size()));
    if (!n || *n > 0xFFFF) return false;
    e.Kind = Rpn_Register;
    e.Value = *n;
  } else if (token.find_first_of(",.") == std::string_view::npos) {
    const auto n = platform::Parse_Int32(token);
    if (!n) return false;
    e.Kind = Rpn_Integer;
    e.Value = *n;
  } else {
    // Either separator: the same formula must compile on every PC.
    const auto v = platform::Parse_Decimal<float>(token, ",.");
    if (!v) return false;
    e.Kind = Rpn_Real;
    e.Real = *v;
    const auto bits = std::bit_cast<uint32_t>(*v);
    e.Word1 = static_cast<uint16_t>(bits & 0xFFFF);
    e.Word2 = static_cast<uint16_t>(bits >> 16);
    return true;
  }
  e.Word1 = static_cast<uint16_t>(e.Value & 0xFFFF);
  return true;
}

}  // namespace

int rpn_class_type::ParseFormula(std::string_view text, const TQB1ObjectLookup& objects) {
  Formula_Message.clear();
  Count = 0;
  const std::string plain = platform::Remove_Spaces(text);
  struct Out {
    std::string_view text;
    int kind;
  };
  std::vector<Out> out;
  // The operators waiting, with the kind and priority of their words
  // taken once, when they are pushed.
  struct Waiting {
    std::string_view text;
    int kind;
    int priority;
  };
  std::vector<Waiting> stack;
  auto emit = [&](std::string_view token, int kind) {
    if (out.size() >= static_cast<size_t>(RPN_MAX_ELEMENTS)) {
      Formula_Message = "Formula too long!";
      return false;
    }
    out.push_back({token, kind});
    return true;
  };

  std::string_view rest = plain;
  while (!rest.empty()) {
    int kind = 0;
    const size_t length = Scan_Formula_Token(rest, kind);
    if (length == 0) {
      Formula_Message = Invalid_Element_Message(rest);
      return 0;
    }
    const std::string_view token = rest.substr(0, length);
    rest.remove_prefix(length);
    switch (kind) {
      case Token_Infix:
      case Token_Function: {
        const int priority = OperatorPriority(token);
        while (!stack.empty() && stack.back().kind != Token_Parenthesis && stack.back().priority >= priority) {
          if (!emit(stack.back().text, kind == Token_Function ? Token_Function : stack.back().kind)) return 0;
          stack.pop_back();
        }
        stack.push_back({token, kind, priority});
        break;
      }
      case Token_Operand:
        if (!emit(token, Token_Operand)) return 0;
        break;
      default:
        if (token == "(") {
          stack.push_back({token, Token_Parenthesis, 0});
        } else {
          while (!stack.empty() && stack.back().kind != Token_Parenthesis) {
            if (!emit(stack.back().text, stack.back().kind)) return 0;
            stack.pop_back();
          }
          if (!stack.empty()) stack.pop_back();  // a ")" without its "(" is ignored
        }
        break;
    }
  }
  while (!stack.empty()) {
    // A "(" never closed: its place in the list would hold nothing.
    if (stack.back().kind == Token_Parenthesis) {
      Formula_Message = "Parse error!";
      return 0;
    }
    if (!emit(stack.back().text, stack.back().kind)) return 0;
    stack.pop_back();
  }
  for (size_t i = 0; i < out.size(); ++i)
    if (!Convert_Token(out[i].text, out[i].kind, objects, List[i], Formula_Message)) return 0;
  Count = static_cast<int>(out.size());
  return Count;
}

// ---------------------------------------------------- the text rebuilt

TRenderedOperand Join_Infix(TRenderedOperand left, std::string_view word, int priority,
                            const TRenderedOperand& right) {
  const bool bracket_left = left.Priority < priority;
  const bool bracket_right = right.Priority < priority || (!right.Atomic && right.Priority <= priority);
  // Built on the left text in place: a long chain a+b+c+... then costs
  // its length once, not once per link.
  TRenderedOperand joined;
  joined.Text = std::move(left.Text);
  if (bracket_left) {
    joined.Text.insert(joined.Text.begin(), '(');
    joined.Text += ')';
  }
  joined.Text += word;
  if (bracket_right) joined.Text += '(';
  joined.Text += right.Text;
  if (bracket_right) joined.Text += ')';
  joined.Atomic = false;
  joined.Priority = priority;
  return joined;
}

namespace {

// The powers of ten the display rule can ask for.
constexpr int kMinPower = -50;
constexpr int kMaxPower = 60;
// 10^10 = 2^10 * 5^10 and 5^10 < 2^24: up to here single precision holds
// the power exactly.
constexpr int kExactPowers = 10;

}  // namespace

std::string Real_Display_Text(float value, char separator) {
  if (value == 0) return "0";
  if (!std::isfinite(value)) return platform::Format_General(value, 15, separator);
  // A negative constant comes only from a device program; written this
  // way it compiles back to the same value.
  if (value < 0) return "(0-" + Real_Display_Text(-value, separator) + ")";
  const long double v = value;
  const long double d = std::ceil(-std::log10(v)) + 5;
  // The power of ten in single precision, as the device program's
  // constants are: outside 1e-5..1e5 its rounding shows in the digits.
  // Every finite single lies within 1e-46..1e39, so d stays inside the
  // table; each power is worked out once, the way it always was.
  struct Powers {
    std::array<float, kMaxPower - kMinPower + 1> value{};
    std::array<bool, kMaxPower - kMinPower + 1> usable{};
    Powers() {
      for (int k = kMinPower; k <= kMaxPower; ++k) {
        const long double power = std::pow(10.0L, static_cast<long double>(k));
        usable[static_cast<size_t>(k - kMinPower)] = power <= FLT_MAX && power >= FLT_MIN;
        value[static_cast<size_t>(k - kMinPower)] = static_cast<float>(power);
      }
    }
  };
  static const Powers powers;
  if (d < kMinPower || d > kMaxPower || !powers.usable[static_cast<size_t>(static_cast<int>(d) - kMinPower)])
    return platform::Format_General(v, 15, separator);
  const float p = powers.value[static_cast<size_t>(static_cast<int>(d) - kMinPower)];
  const long double product = v * p;
  // A mantissa that does not fit 32 bits has no rounded form.
  if (!(product < 2147483647.5L)) return platform::Format_General(v, 15, separator);
  const long double m = std::rint(product);  // halves to even, the default rounding
  const int power = static_cast<int>(d);
  if (power >= 0 && power <= kExactPowers) {
    // p holds 10^d exactly, so m / p is the decimal m shifted d places,
    // which 15 digits write without rounding: no need to print the
    // quotient. The constants engineers type all take this way.
    const std::string digits = std::to_string(static_cast<int64_t>(m));
    return platform::Format_General_Digits(false, digits, static_cast<int>(digits.size()) - 1 - power, 15, separator);
  }
  return platform::Format_General(m / p, 15, separator);
}

int Rpn_Result_Depth(std::span<const RpnElement> list) {
  int depth = 0;
  for (const RpnElement& e : list) {
    if (e.Kind != Rpn_Operator) {
      ++depth;
      continue;
    }
    const int needed = Is_Function_Operator(e.Value) ? 1 : 2;
    if (depth < needed) return -1;
    depth -= needed - 1;
  }
  return depth;
}

std::string RpnToText(std::span<const RpnElement> list, const TQB1ObjectLookup& objects, char separator) {
  std::vector<TRenderedOperand> stack;
  // Where the last combination made stands: nothing pops it but a later
  // combination, which then is the last.
  std::optional<size_t> last;
  std::string message;
  for (const RpnElement& e : list) {
    switch (e.Kind) {
      case Rpn_Real:
        if (!std::isfinite(e.Real)) {
          message = "Invalid constant!";
          break;
        }
        stack.push_back({Real_Display_Text(e.Real, separator)});
        break;
      case Rpn_Integer:
        stack.push_back({std::to_string(e.Value)});
        break;
      case Rpn_Register:
        stack.push_back({e.Value == 1   ? std::string("_0")
                         : e.Value == 2 ? std::string("_1")
                                        : std::string(Register_Sign) + std::to_string(e.Value)});
        break;
      case Rpn_Object: {
        const auto object = objects.QB1ObjectAddress(e.Value);
        if (!object) {
          message = "QB1 object code " + std::to_string(e.Value) + " not found";
          break;
        }
        stack.push_back({"@" + std::to_string(object->Upper)});
        break;
      }
      case Rpn_Operator: {
        const std::string_view word = OperatorText(e.Value);
        if (word.empty()) {
          message = "Parse error!";
          break;
        }
        if (Is_Function_Operator(e.Value)) {
          if (stack.empty()) {
            message = "Parse error!";
            break;
          }
          TRenderedOperand& operand = stack.back();
          operand.Text = std::string(word) + "(" + operand.Text + ")";
          operand.Atomic = true;
          operand.Priority = 10;
          last = stack.size() - 1;
          break;
        }
        if (stack.size() < 2 || stack.back().Text.empty() || stack[stack.size() - 2].Text.empty()) {
          message = "Parse error!";
          break;
        }
        TRenderedOperand right = std::move(stack.back());
        stack.pop_back();
        stack.back() = Join_Infix(std::move(stack.back()), word, Operator_Code_Priority(e.Value), right);
        last = stack.size() - 1;
        break;
      }
      default:
        message = "Parse error!";
        break;
    }
    if (!message.empty()) break;
  }
  const std::string so_far = last ? stack[*last].Text : std::string();
  if (!message.empty() || stack.empty()) return "Error: " + message + " " + so_far;
  // Operands left over are shown as they are; the compiler refuses them.
  return last ? so_far : stack.back().Text;
}

}  // namespace legacy
