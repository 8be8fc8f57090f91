#include "setup/formats/formula_tree.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>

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

// An operand that is a number as a leaf: digits with the `number_extra`
// characters as an integer or a reference, digits with a decimal comma or
// point as a decimal text; nullopt for an expression.
std::optional<TFormulaParseOutcome> MakeLeaf(TFormulaType& node, std::string_view text, std::string_view number_extra) {
  if (TFormulaType::IsAllOf(text, number_extra)) return MakeNumberLeaf(node, text);
  if (TFormulaType::IsAllOf(text, ",.")) {
    MakeDecimalLeaf(node, text);
    return TFormulaParseOutcome{true, {}};
  }
  return std::nullopt;
}

std::string WithoutBlanks(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  for (char c : raw)
    if (c != ' ') text.push_back(c);
  return text;
}

// Each character's parenthesis depth, in steps of kLevelStep; false for
// parentheses nested too deep.
bool NestingLevels(const std::string& text, std::vector<int>& level) {
  int paren = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') {
      paren += kLevelStep;
      if (paren > kMaxParenDepth * kLevelStep) return false;
    }
    level[i] = paren;
    if (text[i] == ')') paren -= kLevelStep;
  }
  return true;
}

// The weight of a one-character symbol and its operation; "*", "/" and
// "^" weigh more the later they come (`counter`). False for a character
// that is no symbol (a word may start there).
bool SymbolWeight(char c, int& counter, int& weight, uint8_t& op) {
  switch (c) {
    case '&': weight = 1; op = 6; return true;
    case '(':
    case ')': weight = -2; return true;
    case '*': weight = 7 + counter++; op = 3; return true;
    case '+': weight = 5; op = 1; return true;
    case '-': weight = 6; op = 2; return true;
    case '/': weight = 8 + counter++; op = 4; return true;
    case '<': weight = 3; op = 9; return true;
    case '=': weight = 2; op = 11; return true;
    case '>': weight = 4; op = 10; return true;
    case '@': weight = 500; return true;
    case '^': weight = 9 + counter++; op = 5; return true;
    default:
      if (IsDigit(c) || c == ',' || c == '.') {
        weight = 501;
        return true;
      }
      return false;
  }
}

// The operator or function word that starts `rest`, nullptr for none.
const Word* WordAt(std::string_view rest) {
  const Word* match = nullptr;
  for (const Word& word : kWords)
    if (rest.starts_with(word.text)) match = &word;
  return match;
}

// Adds to each character's level the weight of the symbol or word it
// belongs to and notes its operation: the text splits where the level is
// lowest. False for a character or word no formula holds, or for more
// counted operators than a formula may have.
bool WeighCharacters(const std::string& text, std::vector<int>& level, std::vector<uint8_t>& operation) {
  int counter = 0;
  for (size_t i = 0; i < text.size();) {
    int weight = 0;
    uint8_t op = kNoOperation;
    if (!SymbolWeight(text[i], counter, weight, op)) {
      const Word* match = WordAt(std::string_view(text).substr(i));
      if (match == nullptr) return false;
      const int word_weight = match->weight + (match->counted ? counter++ : 0);
      for (size_t k = 0; k < match->text.size(); ++k) {
        level[i + k] += word_weight;
        operation[i + k] = match->operation;
      }
      i += match->text.size();
      if (counter > kMaxCountedOperators) return false;
      continue;
    }
    if (counter > kMaxCountedOperators) return false;
    level[i] += weight;
    operation[i] = op;
    ++i;
  }
  return true;
}

// The operands between the characters of the lowest level (a reference's
// "@" splits nothing); the last operation among those characters names
// the node.
std::vector<std::string_view> SplitAtLowest(std::string_view text, const std::vector<int>& level,
                                            const std::vector<uint8_t>& operation, uint8_t& node_operation) {
  const int smallest = *std::min_element(level.begin(), level.end());
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (level[i] != smallest || text[i] == '@') continue;
    if (operation[i] != kNoOperation) node_operation = operation[i];
    if (i > start) pieces.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  if (text.size() > start) pieces.push_back(text.substr(start));
  return pieces;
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
  const std::string text = WithoutBlanks(raw);
  if (text.empty()) return {};
  std::vector<int> level(text.size());
  std::vector<uint8_t> operation(text.size(), kNoOperation);
  if (!NestingLevels(text, level) || !WeighCharacters(text, level, operation)) return {};

  auto leaf = Create();
  if (const auto made = MakeLeaf(*leaf, text, "")) {
    if (!made->parsed) return *made;
    Operands.push_back(std::move(leaf));
    return {true, {}};
  }
  for (std::string_view piece : SplitAtLowest(text, level, operation, Operation)) {
    const auto made = ParseOperand(piece, text, depth);
    if (!made.parsed) return made;
  }
  // An operator with nothing to work on ("+") is no formula.
  return {!Operands.empty(), {}};
}

// One operand of this node, its outer parentheses dropped.
TFormulaParseOutcome TFormulaType::ParseOperand(std::string_view piece, std::string_view whole, int depth) {
  while (piece.size() > 1 && piece.front() == '(' && piece.back() == ')') piece = piece.substr(1, piece.size() - 2);
  if (piece.empty()) return {};  // "()" holds no operand
  auto operand = Create();
  if (const auto made = MakeLeaf(*operand, piece, "@")) {
    if (!made->parsed) return *made;
  } else {
    // A piece that is the whole text again has no split point to make
    // progress with ("@(1)"): parsing it would never end.
    if (piece == whole) return {};
    auto sub = operand->ParseAt(piece, depth + 1);
    if (!sub.parsed) return sub;
  }
  Operands.push_back(std::move(operand));
  return {true, {}};
}

}  // namespace setup
