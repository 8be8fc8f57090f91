#include "setup/formats/formula_tree.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/number_text.h"
#include "setup/model/setup_utils.h"

namespace setup {
namespace {

constexpr int kLevelStep = 1000;
constexpr int kMaxParenDepth = 100;
constexpr int kMaxCountedOperators = 490;
constexpr uint8_t kNoOperation = 0xFF;

struct Word {
  std::string_view text;
  int weight;
  uint8_t operation;
  bool counted;  // weight grows with the shared counter ("xor")
};

// Compared in this order; a later match replaces an earlier one, which is
// how "sqrt" wins over "sqr" and "log10" over "log".
constexpr std::array<Word, 16> kWords{{
    {"and", 1, 6, false},     {"or", 0, 7, false},      {"dbl", 21, 12, false},   {"xor", 22, 8, true},
    {"sin", 23, 16, false},   {"cos", 24, 17, false},   {"tan", 25, 18, false},   {"not", 26, 13, false},
    {"sqr", 27, 14, false},   {"sqrt", 28, 15, false},  {"arcsin", 29, 19, false}, {"arccos", 30, 20, false},
    {"arctan", 31, 21, false}, {"log", 32, 30, false},  {"log10", 33, 31, false}, {"exp", 34, 32, false},
}};

std::string ConversionError(std::string_view text) {
  return "\"" + std::string(text) + "\" is not a number of 32 bits";
}

// Fills `node` as a leaf from an operand text of digits and "@" only.
TFormulaParseOutcome MakeNumberLeaf(TFormulaType& node, std::string_view text) {
  const bool reference = !text.empty() && text.front() == '@';
  const std::string_view digits = reference ? text.substr(1) : text;
  const bool all_digits = !digits.empty() && TFormulaType::IsAllOf(digits, "");
  const auto value = all_digits ? platform::Parse_Int32(digits) : std::nullopt;
  if (!value) return {false, ConversionError(text)};
  if (reference)
    node.ObjectRef = *value;
  else
    node.IntConst = *value;
  return {true, {}};
}

void MakeDecimalLeaf(TFormulaType& node, std::string_view text) {
  std::string decimal(text);
  std::replace(decimal.begin(), decimal.end(), ',', '.');
  node.TextConst = std::move(decimal);
  node.IsTextConst = true;
}

}  // namespace

std::unique_ptr<TFormulaType> TFormulaType::Create() { return std::make_unique<TFormulaType>(); }

bool TFormulaType::IsAllOf(std::string_view text, std::string_view extra) {
  return std::all_of(text.begin(), text.end(),
                     [extra](char c) { return IsDigit(c) || extra.find(c) != std::string_view::npos; });
}

std::string TFormulaType::GetOperationName(const TFormulaType& node) {
  switch (node.Operation) {
    case 0: return node.Operands.size() == 1 ? "assign" : "?";
    case 1: return "add";
    case 2: return "sub";
    case 3: return "mul";
    case 4: return "div";
    case 5: return "pow";
    case 6: return "and";
    case 7: return "or";
    case 8: return "xor";
    case 9: return "lt";
    case 10: return "gt";
    case 11: return "eq";
    case 12: return "dbl";
    case 13: return "not";
    case 14: return "sqr";
    case 15: return "sqrt";
    case 16: return "sin";
    case 17: return "cos";
    case 18: return "tan";
    case 19: return "arcsin";
    case 20: return "arccos";
    case 21: return "arctan";
    case 30: return "log";
    case 31: return "log10";
    case 32: return "exp";
    default: return "?";
  }
}

TFormulaParseOutcome TFormulaType::Parse(std::string_view text) { return ParseAt(text, 0); }

TFormulaParseOutcome TFormulaType::ParseAt(std::string_view raw, int depth) {
  // Every recursion raises the smallest level of the text it parses by at
  // least one split, so the depth is bounded by the text's length; the
  // bound here only keeps a pathological text off the stack.
  if (depth > kMaxParenDepth * 16 + kMaxCountedOperators) return {};
  if (raw.empty()) return {};
  std::string text;
  text.reserve(raw.size());
  for (char c : raw)
    if (c != ' ') text.push_back(c);
  if (text.empty()) return {};

  const size_t n = text.size();
  std::vector<int> level(n);
  std::vector<uint8_t> operation(n, kNoOperation);
  int paren = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '(') {
      paren += kLevelStep;
      if (paren > kMaxParenDepth * kLevelStep) return {};
    }
    level[i] = paren;
    if (text[i] == ')') paren -= kLevelStep;
  }

  int counter = 0;
  for (size_t i = 0; i < n;) {
    const char c = text[i];
    int weight = 0;
    uint8_t op = kNoOperation;
    switch (c) {
      case '&': weight = 1; op = 6; break;
      case '(':
      case ')': weight = -2; break;
      case '*': weight = 7 + counter++; op = 3; break;
      case '+': weight = 5; op = 1; break;
      case '-': weight = 6; op = 2; break;
      case '/': weight = 8 + counter++; op = 4; break;
      case '<': weight = 3; op = 9; break;
      case '=': weight = 2; op = 11; break;
      case '>': weight = 4; op = 10; break;
      case '@': weight = 500; break;
      case '^': weight = 9 + counter++; op = 5; break;
      default:
        if (IsDigit(c) || c == ',' || c == '.') {
          weight = 501;
          break;
        }
        {
          const Word* match = nullptr;
          const std::string_view rest = std::string_view(text).substr(i);
          for (const Word& word : kWords)
            if (rest.starts_with(word.text)) match = &word;
          if (match == nullptr) return {};
          const int word_weight = match->weight + (match->counted ? counter++ : 0);
          for (size_t k = 0; k < match->text.size(); ++k) {
            level[i + k] += word_weight;
            operation[i + k] = match->operation;
          }
          i += match->text.size();
          if (counter > kMaxCountedOperators) return {};
          continue;
        }
    }
    if (counter > kMaxCountedOperators) return {};
    level[i] += weight;
    operation[i] = op;
    ++i;
  }

  if (IsAllOf(text, "")) {
    auto leaf = Create();
    auto made = MakeNumberLeaf(*leaf, text);
    if (!made.parsed) return made;
    Operands.push_back(std::move(leaf));
    return {true, {}};
  }
  if (IsAllOf(text, ",.")) {
    auto leaf = Create();
    MakeDecimalLeaf(*leaf, text);
    Operands.push_back(std::move(leaf));
    return {true, {}};
  }

  const int smallest = *std::min_element(level.begin(), level.end());
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    if (level[i] != smallest || text[i] == '@') continue;
    if (operation[i] != kNoOperation) Operation = operation[i];
    if (i > start) pieces.push_back(std::string_view(text).substr(start, i - start));
    start = i + 1;
  }
  if (n > start) pieces.push_back(std::string_view(text).substr(start));

  for (std::string_view piece : pieces) {
    while (piece.size() > 1 && piece.front() == '(' && piece.back() == ')') piece = piece.substr(1, piece.size() - 2);
    if (piece.empty()) return {};  // "()" holds no operand
    auto operand = Create();
    if (IsAllOf(piece, "@")) {
      auto made = MakeNumberLeaf(*operand, piece);
      if (!made.parsed) return made;
    } else if (IsAllOf(piece, ",.")) {
      MakeDecimalLeaf(*operand, piece);
    } else {
      // A piece that is the whole text again has no split point to make
      // progress with ("@(1)"): parsing it would never end.
      if (piece == text) return {};
      auto sub = operand->ParseAt(piece, depth + 1);
      if (!sub.parsed) return sub;
    }
    Operands.push_back(std::move(operand));
  }
  // An operator with nothing to work on ("+") is no formula.
  return {!Operands.empty(), {}};
}

}  // namespace setup
