/*
 * Turns formula text into accumulator entries in three passes, each of which can stop with a
 * message. CompileFormulaCode calls RewriteFormulaText, which normalises the characters and ends
 * in PreprocessFormulaText for time words and h:m:s runs. ToPostfix then walks that text through
 * ScanFormulaToken and orders operands and operators, and GenerateEntries writes the program. The
 * order matters: the scanner knows small letters and the time token only, so it must see rewritten
 * text. No state outlives a call; text, postfix list and stacks are handed on or local.
 */
#include "setup/model/formula_compiler.h"

#include <algorithm>
#include <bit>
#include <set>
#include <vector>

#include "platform/number_text.h"
#include "platform/plain_text.h"
#include "setup/model/setup_utils.h"

namespace setup {

namespace {

// Covers each failure of GenerateEntries, a missing or surplus operand as well as too little room,
// so this message carries no position.
constexpr std::string_view ConvertErrorMessage = "Convert Error: Formula is erroneous.";

// The device's formulas have always read both "," and "." as the decimal
// point; the rewritten text holds '.' only, so the number reader never
// depends on the process locale.
constexpr char RewrittenDecimalPoint = '.';

struct Word {
  std::string_view Text;
  uint8_t Opcode;
};

constexpr std::array<Word, 4> BinaryWords{{
    {"and", FormulaOpAnd},
    {"or", FormulaOpOr},
    {"xor", FormulaOpXor},
    {"dbl", FormulaOpDbl},
}};

// In this order, so that "sqrt" is found before "sqr".
constexpr std::array<Word, 9> FunctionWords{{
    {"sin", FormulaOpSin},
    {"cos", FormulaOpCos},
    {"tan", FormulaOpTan},
    {"arccos", FormulaOpArccos},
    {"arctan", FormulaOpArctan},
    {"sqrt", FormulaOpSqrt},
    {"sqr", FormulaOpSqr},
    {"not", FormulaOpNot},
    {"arcsin", FormulaOpArcsin},
}};

// Needs pos <= text.size(), or the unsigned subtraction wraps; ScanFormulaToken returns End before
// that can happen. No word boundary is checked, so "sinx" matches "sin" and the "x" is scanned as
// the next token.
bool WordAt(std::string_view text, size_t pos, std::string_view word) {
  return text.size() - pos >= word.size() && text.compare(pos, word.size(), word) == 0;
}

// Only the order of the levels counts, a higher one binding tighter. In "a or b and c" the "and"
// (1) does not release the waiting "or" (-1), so b and c are joined first; "dbl" binds loosest of
// all.
int BinaryLevel(uint8_t opcode) {
  switch (opcode) {
    case FormulaOpOr: return -1;
    case FormulaOpDbl: return -2;
    case FormulaOpXor: return 0;
    case FormulaOpAnd: return 1;
    case FormulaOpLess:
    case FormulaOpGreater: return 2;
    case FormulaOpAdd:
    case FormulaOpSub: return 3;
    case FormulaOpMul:
    case FormulaOpDiv: return 4;
    default: return 5;  // "^"
  }
}

// Whether an incoming operator lets the one on the stack go first: every
// operator gives way to those that bind at least as tightly, except "^",
// which is right-associative and gives way to nothing.
bool GivesWayTo(uint8_t incoming, uint8_t on_stack) {
  // For "8-3-2" the levels are equal, so the first "-" goes out first: (8-3)-2. For "2^3^2" the
  // second "^" releases nothing, so 3^2 is worked out first.
  return incoming != FormulaOpPow && BinaryLevel(on_stack) >= BinaryLevel(incoming);
}

char LowerAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Every occurrence of `word` (small letters and signs), letters compared
// in any case, becomes `by`, left to right without overlap. A text without
// the word is left as it is, uncopied: most formulas hold no time word.
void ReplaceAnyCase(std::string& text, std::string_view word, std::string_view by) {
  // Both loops below call this with i < text.size(), so the subtraction cannot wrap.
  auto match_at = [&](size_t i) {
    if (text.size() - i < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
      if (LowerAsciiLetter(text[i + k]) != word[k]) return false;
    return true;
  };
  size_t i = 0;
  while (i < text.size() && !match_at(i)) ++i;
  if (i == text.size()) return;
  // The text before the first match is known to be free of the word and is copied in one piece.
  std::string out(text, 0, i);
  while (i < text.size()) {
    if (match_at(i)) {
      out.append(by);
      i += word.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  text = std::move(out);
}

bool IsTimeChar(char c) { return IsDigit(c) || c == ':'; }

// One h:m:s run: the seconds, or false when a part does not fit 32 bits.
bool TimeLiteralSeconds(std::string_view run, int64_t& seconds, std::string& bad_part) {
  // Parts that are absent or empty keep this 0: "8:30" gives {8, 30, 0}, and ":30" gives {0, 30,
  // 0}.
  int64_t parts[3] = {0, 0, 0};
  size_t start = 0;
  // With "<=" a trailing colon still yields an empty last part. After the final part start is
  // run.size() + 1, which ends the loop before substr could be given a position past the end.
  for (int n = 0; n < 3 && start <= run.size(); ++n) {
    size_t end = run.find(':', start);
    if (end == std::string_view::npos) end = run.size();
    const std::string_view part = run.substr(start, end - start);
    if (!part.empty()) {
      const auto value = platform::Parse_Int32(part);
      if (!value) {
        bad_part = std::string(part);
        return false;
      }
      parts[n] = *value;
    }
    start = end + 1;
  }
  // The sum is 64 bits wide because each part may be as large as an int32_t: 2147483647 hours
  // times 3600 would overflow 32 bits.
  seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
  return true;
}

void SetError(FormulaTextError* error, std::string message, int position) {
  if (error == nullptr) return;
  error->Message = std::move(message);
  error->Position = position;
}

// One item of the postfix form.
struct PostfixItem {
  // ToPostfix never emits Result; GenerateEntries creates it on its operand stack to stand for the
  // value an entry has left behind.
  enum Kind : uint8_t { Object, Constant, Result, Time, Binary, Function } kind;
  uint8_t opcode = 0;
  int32_t operand = 0;  // address, float bits or entry index
};

// The operator stack holds "(" as opcode 0 of a function-less entry.
struct StackItem {
  enum Kind : uint8_t { Open, Binary, Function } kind;
  uint8_t opcode = 0;
};

std::string PositionText(std::string_view head, size_t pos_0) { return std::string(head) + std::to_string(pos_0 + 1); }

}  // namespace

// Shifting the unsigned copy keeps negative operands well defined. Operand 30600 (0x7788) ends as
// the bytes 0x88, 0x77, 0, 0. Byte 3 is a literal 0 whatever the entry's Unused holds.
std::array<uint8_t, 8> CompiledEntryBytes(const TCompiledEntry& entry) {
  const auto operand = static_cast<uint32_t>(entry.Operand);
  return {entry.FormulaNr,
          entry.Opcode,
          entry.OperandKind,
          0,
          static_cast<uint8_t>(operand),
          static_cast<uint8_t>(operand >> 8),
          static_cast<uint8_t>(operand >> 16),
          static_cast<uint8_t>(operand >> 24)};
}

FormulaToken ScanFormulaToken(std::string_view text, size_t pos) {
  if (pos >= text.size()) return {FormulaTokenClass::End, 0, 0};
  const char c = text[pos];
  // The length is measured from pos, not from `from`, so an object token includes its leading "@".
  auto run = [&](size_t from, auto belongs) {
    size_t end = from;
    while (end < text.size() && belongs(text[end])) ++end;
    return end - pos;
  };
  if (c == ' ') return {FormulaTokenClass::Blank, 0, 1};
  if (IsDigit(c) || c == ',' || c == '.') {
    return {FormulaTokenClass::Number, 0,
            run(pos, [](char x) { return IsDigit(x) || x == ',' || x == '.' || x == '@'; })};
  }
  if (c == '@') return {FormulaTokenClass::Object, 0, run(pos + 1, [](char x) { return IsDigit(x) || x == '@'; })};
  // RewriteFormulaText makes all letters small before the time words are replaced, so a capital
  // token character there can only come from a time word.
  if (c == FormulaTimeToken) return {FormulaTokenClass::Time, 0, 1};
  if (c == '(') return {FormulaTokenClass::Open, 0, 1};
  if (c == ')') return {FormulaTokenClass::Close, 0, 1};
  switch (c) {
    case '+': return {FormulaTokenClass::Binary, FormulaOpAdd, 1};
    case '-': return {FormulaTokenClass::Binary, FormulaOpSub, 1};
    case '*': return {FormulaTokenClass::Binary, FormulaOpMul, 1};
    case '/': return {FormulaTokenClass::Binary, FormulaOpDiv, 1};
    case '^': return {FormulaTokenClass::Binary, FormulaOpPow, 1};
    case '<': return {FormulaTokenClass::Binary, FormulaOpLess, 1};
    case '>': return {FormulaTokenClass::Binary, FormulaOpGreater, 1};
    default: break;
  }
  for (const Word& w : BinaryWords)
    if (WordAt(text, pos, w.Text)) return {FormulaTokenClass::Binary, w.Opcode, w.Text.size()};
  for (const Word& w : FunctionWords)
    if (WordAt(text, pos, w.Text)) return {FormulaTokenClass::Function, w.Opcode, w.Text.size()};
  // Length 1 lets a caller that carries on after an unknown character still move forward.
  return {FormulaTokenClass::Unknown, 0, 1};
}

bool PreprocessFormulaText(std::string_view text, std::string& result, FormulaTextError* error) {
  const std::string token(1, FormulaTimeToken);
  std::string s(text);
  // One look for the words first: most formulas hold none.
  bool time_word = false;
  for (size_t i = 0; i < s.size() && !time_word; ++i) {
    const char c = LowerAsciiLetter(s[i]);
    if (c != 'n' && c != 't') continue;
    const std::string_view rest = std::string_view(s).substr(i, 4);
    time_word = platform::Lower_Case(rest).starts_with(c == 'n' ? "now" : "time");
  }
  // The longer spelling goes first; with "now" before "now()" the brackets would be left behind
  // the token.
  if (time_word)
    for (std::string_view word : {"now()", "now", "time()", "time"}) ReplaceAnyCase(s, word, token);
  if (s.find(':') == std::string::npos) {
    result = std::move(s);
    return true;
  }
  // Each h:m:s run, with the characters that frame it (the text's ends
  // count as a frame of their own), becomes its seconds; the same framed
  // run is the same rewrite wherever it stands, so at most 255 different
  // framed runs are rewritten. One pass from the left gives the text that
  // rewriting the first run everywhere, again and again, would give.
  constexpr char Edge = '\x01';
  std::string out;
  out.reserve(s.size());
  std::set<std::string> rewritten;
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    if (!IsTimeChar(s[i])) {
      out.push_back(s[i++]);
      continue;
    }
    // The run takes in every neighbouring digit and colon; a run of digits alone is an ordinary
    // number and passes through unchanged.
    size_t j = i;
    bool has_colon = false;
    for (; j < n && IsTimeChar(s[j]); ++j) has_colon = has_colon || s[j] == ':';
    const std::string_view run = std::string_view(s).substr(i, j - i);
    if (!has_colon) {
      out.append(run);
      i = j;
      continue;
    }
    // The neighbours are part of the key, so in "8:30+8:30" the two runs count as two different
    // ones: one has the edge before and "+" after, the other the reverse.
    std::string framed;
    framed.reserve(run.size() + 2);
    framed.push_back(i > 0 ? s[i - 1] : Edge);
    framed.append(run);
    framed.push_back(j < n ? s[j] : Edge);
    // Once the set is full, framed runs already in it are still rewritten, but new ones keep their
    // colons, which the scanner then reports as an unknown component.
    if (!rewritten.contains(framed) && rewritten.size() >= FormulaMaxTimeLiterals) {
      out.append(run);
      i = j;
      continue;
    }
    int64_t seconds = 0;
    std::string bad_part;
    if (!TimeLiteralSeconds(run, seconds, bad_part)) {
      // Points at the start of the whole run in the output so far, not at the bad part within it.
      const size_t position = out.size() + 1;
      SetError(error,
               "Parse Error: '" + bad_part + "' is not a valid integer value. Beginning at: " + std::to_string(position),
               static_cast<int>(position));
      // The failing run and all that follows are added unchanged, so the result is a full text
      // with only its front rewritten.
      out.append(s, i, std::string::npos);
      result = std::move(out);
      return false;
    }
    rewritten.insert(std::move(framed));
    out += std::to_string(seconds);
    i = j;
  }
  result = std::move(out);
  return true;
}

bool RewriteFormulaText(std::string_view text, bool remove_blanks, std::string& rewritten, FormulaTextError* error) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    // Blanks go before the time words are looked for, so "now ()" is read as "now()" here.
    // Reported positions then count the shortened text.
    if (remove_blanks && c == ' ') continue;
    c = LowerAsciiLetter(c);
    if (c == ',') c = RewrittenDecimalPoint;
    s.push_back(c);
  }
  if (remove_blanks && s.empty()) {
    // Position 0 means no place in the text; CompileFormulaCode then leaves the caller's err_pos
    // alone.
    SetError(error, "Parse Error: empty formula", 0);
    return false;
  }
  return PreprocessFormulaText(s, rewritten, error);
}

namespace {

// Postfix order, checking every reference; false with the message.
bool ToPostfix(std::string_view text, const FormulaCompileOptions& options, std::vector<PostfixItem>& out,
               std::string& msg, int& err_pos) {
  // Operands go straight to `out`; operators, functions and "(" wait here until a later token or
  // the end releases them. "(1+2)*3" comes out as 1 2 + 3 *.
  std::vector<StackItem> stack;
  stack.reserve(32);
  out.reserve(std::min<size_t>(text.size(), FormulaMaxPostfixItems));
  size_t pos = 0;
  auto fail = [&](std::string_view head, size_t at) {
    msg = PositionText(head, at);
    err_pos = static_cast<int>(at + 1);
    return false;
  };
  // Brackets are never emitted, so they do not count towards the limit.
  auto emit = [&](PostfixItem item, size_t at) {
    if (out.size() >= FormulaMaxPostfixItems) return fail("Parse Error: Formula too long. Beginning at: ", at);
    out.push_back(item);
    return true;
  };
  auto emit_operator = [&](const StackItem& s, size_t at) {
    return emit({s.kind == StackItem::Function ? PostfixItem::Function : PostfixItem::Binary, s.opcode, 0}, at);
  };
  while (true) {
    const FormulaToken t = ScanFormulaToken(text, pos);
    const std::string_view lexeme = text.substr(pos, t.Length);
    switch (t.Class) {
      case FormulaTokenClass::End: {
        // Whatever still waits is emitted from the top down. An Open found here was never closed,
        // and the error points one past the last character.
        while (!stack.empty()) {
          const StackItem top = stack.back();
          stack.pop_back();
          if (top.kind == StackItem::Open)
            return fail("Parse Error: Parenthesis Mismatch. Beginning at: ", text.size());
          if (!emit_operator(top, text.size())) return false;
        }
        return true;
      }
      case FormulaTokenClass::Blank: break;
      case FormulaTokenClass::Number: {
        const auto value = platform::Parse_Decimal<float>(lexeme, std::string_view(&RewrittenDecimalPoint, 1));
        if (!value) {
          return fail("Parse Error: '" + std::string(lexeme) + "' is not a valid floating point value. Beginning at: ",
                      pos);
        }
        // The float's bits, not its rounded value, share the integer operand field: 1.5 is stored
        // as 0x3FC00000.
        if (!emit({PostfixItem::Constant, 0, std::bit_cast<int32_t>(*value)}, pos)) return false;
        break;
      }
      case FormulaTokenClass::Object: {
        const auto address = platform::Parse_Int32(lexeme.substr(1));
        // Without a lookup function every object reference is refused; calling an empty
        // std::function would throw.
        if (!address || !options.ObjAddrUpUsed || !options.ObjAddrUpUsed(*address))
          return fail("Parse Error: No Such Object Address. Beginning at: ", pos);
        if (!emit({PostfixItem::Object, 0, *address}, pos)) return false;
        break;
      }
      case FormulaTokenClass::Time:
        if (!emit({PostfixItem::Time, 0, 0}, pos)) return false;
        break;
      case FormulaTokenClass::Open: stack.push_back({StackItem::Open, 0}); break;
      case FormulaTokenClass::Close: {
        // Emits the operators inside the brackets and stops at the matching Open, which is
        // dropped. A stack that runs empty means there was none.
        while (!stack.empty() && stack.back().kind != StackItem::Open) {
          if (!emit_operator(stack.back(), pos)) return false;
          stack.pop_back();
        }
        if (stack.empty()) return fail("Parse Error: Parenthesis Mismatch. Beginning at: ", pos);
        stack.pop_back();
        // A function directly before the bracket takes the bracket's value at once, so "sin(1)+2"
        // gives 1 sin 2 +.
        if (!stack.empty() && stack.back().kind == StackItem::Function) {
          if (!emit_operator(stack.back(), pos)) return false;
          stack.pop_back();
        }
        break;
      }
      case FormulaTokenClass::Binary: {
        // Open and Function items stop the loop. A function written without brackets therefore
        // waits for a closing bracket or the end: "sin 1+2" gives 1 2 + sin.
        while (!stack.empty() && stack.back().kind == StackItem::Binary && GivesWayTo(t.Opcode, stack.back().opcode)) {
          if (!emit_operator(stack.back(), pos)) return false;
          stack.pop_back();
        }
        stack.push_back({StackItem::Binary, t.Opcode});
        break;
      }
      case FormulaTokenClass::Function: stack.push_back({StackItem::Function, t.Opcode}); break;
      case FormulaTokenClass::Unknown:
        msg = PositionText("Parse Error: Unknown Component Beginning at ", pos);
        err_pos = static_cast<int>(pos + 1);
        return false;
    }
    // Each token but End is at least one character long, so the loop always reaches the end of the
    // text.
    pos += t.Length;
  }
}

// The entries of a postfix form. An operator always finds its operands
// right before it, so a stack of pending operands gives the same entries
// as searching for the first operator again and again. The form must
// leave exactly one value: operands without an operator between them are
// an error, not a formula whose result is its last operand.
bool GenerateEntries(const std::vector<PostfixItem>& postfix, std::span<TCompiledEntry> code, int& len) {
  // Holds values not yet used, either plain operands or results of entries already written.
  // "1+2*3" becomes Load 2, Mul 3, Load 1, Add result 1: four entries, the last naming entry 1 by
  // its index.
  std::vector<PostfixItem> operands;
  operands.reserve(16);
  int n = 0;
  auto put = [&](uint8_t opcode, const PostfixItem& operand) {
    // Checked before each write, so running out of room ends the compilation with the entries so
    // far left in `code`.
    if (n >= static_cast<int>(code.size())) return false;
    TCompiledEntry& e = code[static_cast<size_t>(n)];
    e.FormulaNr = 0;
    e.Opcode = opcode;
    e.Unused = 0;
    switch (operand.kind) {
      case PostfixItem::Object: e.OperandKind = FormulaOperandObject; break;
      case PostfixItem::Constant: e.OperandKind = FormulaOperandConstant; break;
      case PostfixItem::Result: e.OperandKind = FormulaOperandResult; break;
      default: e.OperandKind = FormulaOperandTime; break;
    }
    e.Operand = operand.kind == PostfixItem::Time ? 0 : operand.operand;
    ++n;
    return true;
  };
  for (const PostfixItem& item : postfix) {
    if (item.kind == PostfixItem::Function) {
      if (operands.empty()) return false;
      // A function names its operand in its own entry and needs no Load before it: "sqr(3)" is a
      // single entry.
      if (!put(item.opcode, operands.back())) return false;
      operands.back() = {PostfixItem::Result, 0, n - 1};
    } else if (item.kind == PostfixItem::Binary) {
      if (operands.size() < 2) return false;
      // The right operand was pushed last and so comes off first; swapping the two would turn 5-2
      // into 2-5.
      const PostfixItem right = operands.back();
      operands.pop_back();
      const PostfixItem left = operands.back();
      // The accumulator still holds the left value only if the last entry written produced it.
      // "(1+2)*3" thus needs no second Load, while "5-(1+2)" loads 5 and then names the sum by
      // index.
      const bool left_in_accumulator = left.kind == PostfixItem::Result && left.operand == n - 1;
      if (!left_in_accumulator && !put(FormulaOpLoad, left)) return false;
      if (!put(item.opcode, right)) return false;
      operands.back() = {PostfixItem::Result, 0, n - 1};
    } else {
      operands.push_back(item);
    }
  }
  if (operands.size() > 1) return false;
  // A formula of one bare operand, such as "7", has no operator to load it and gets its only Load
  // here. An empty postfix form passes with 0 entries.
  if (operands.size() == 1 && operands.back().kind != PostfixItem::Result && !put(FormulaOpLoad, operands.back()))
    return false;
  len = n;
  return true;
}

}  // namespace

bool CompileFormulaCode(std::string_view text, const FormulaCompileOptions& options, std::span<TCompiledEntry> code,
                        int max_entries, std::string& msg, int& len, int& err_pos) {
  std::string rewritten;
  FormulaTextError error;
  if (!RewriteFormulaText(text, options.RemoveBlanks, rewritten, &error)) {
    msg = error.Message;
    if (error.Position > 0) err_pos = error.Position;
    return false;
  }
  std::vector<PostfixItem> postfix;
  if (!ToPostfix(rewritten, options, postfix, msg, err_pos)) return false;
  // A negative max_entries must become 0 before the cast, or it would turn into a huge size and
  // lift the limit.
  const size_t room = std::min(code.size(), static_cast<size_t>(std::max(max_entries, 0)));
  if (!GenerateEntries(postfix, code.first(room), len)) {
    msg = ConvertErrorMessage;
    return false;
  }
  return true;
}

}  // namespace setup
