#pragma once
// The compiler of the configurator's formula objects. The device evaluates
// a formula from a short program for one accumulator: 8-byte entries, each
// combining the accumulator with one operand (an object's value, a
// constant, the result of an earlier entry or the time of day) and leaving
// its result there; a later entry may name an earlier entry's result by
// its index.
//
// The text is first rewritten (letter case, blanks, decimal points, the
// time words and h:m:s literals), then put in postfix order with an
// operator stack, then turned into entries. Every failure is a false
// answer with a message, and for a parse error the 1-based position in the
// rewritten text; nothing is thrown, and nothing is written past the
// entries the caller allows.
//
// This is not the QB1 register image's formula language (legacy/formula/):
// that one has registers, logical constants and a machine with auxiliary
// registers; the two share only the number readers of platform/.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "setup/model/objekt.h"

namespace setup {

// Operand kinds of an entry (byte 2).
inline constexpr uint8_t FormulaOperandObject = 0;    // the upper address
inline constexpr uint8_t FormulaOperandConstant = 1;  // an IEEE single
inline constexpr uint8_t FormulaOperandResult = 2;    // an earlier entry's index
inline constexpr uint8_t FormulaOperandTime = 3;      // the time of day; operand 0

// Opcodes (byte 1).
inline constexpr uint8_t FormulaOpLoad = 0;
inline constexpr uint8_t FormulaOpAdd = 10;
inline constexpr uint8_t FormulaOpSub = 11;
inline constexpr uint8_t FormulaOpMul = 12;
inline constexpr uint8_t FormulaOpDiv = 13;
inline constexpr uint8_t FormulaOpPow = 14;
inline constexpr uint8_t FormulaOpAnd = 15;
inline constexpr uint8_t FormulaOpOr = 16;
inline constexpr uint8_t FormulaOpXor = 17;
inline constexpr uint8_t FormulaOpLess = 18;
inline constexpr uint8_t FormulaOpGreater = 19;
inline constexpr uint8_t FormulaOpDbl = 20;
inline constexpr uint8_t FormulaOpNot = 100;
inline constexpr uint8_t FormulaOpSqr = 101;
inline constexpr uint8_t FormulaOpSqrt = 102;
inline constexpr uint8_t FormulaOpSin = 103;
inline constexpr uint8_t FormulaOpCos = 104;
inline constexpr uint8_t FormulaOpTan = 105;
inline constexpr uint8_t FormulaOpArcsin = 106;
inline constexpr uint8_t FormulaOpArccos = 107;
inline constexpr uint8_t FormulaOpArctan = 108;

// The postfix form of one formula holds at most this many operands and
// operators.
inline constexpr int FormulaMaxPostfixItems = 2048;
// Every caller gives a formula object's code area this many entries.
inline constexpr int FormulaMaxEntries = 4095;
// At most this many h:m:s literals are rewritten per formula.
inline constexpr int FormulaMaxTimeLiterals = 255;

// The character the time words become in the rewritten text.
inline constexpr char FormulaTimeToken = 'T';

// The 8 bytes of an entry as the binary device image stores them: the
// formula number, the opcode, the operand kind, 0, the operand
// little-endian.
std::array<uint8_t, 8> CompiledEntryBytes(const TCompiledEntry& entry);

// --- The tokens of a rewritten text ---

enum class FormulaTokenClass : uint8_t {
  End,       // no text left
  Blank,     // ' '
  Number,    // digits, ',', '.' and '@' from a digit, ',' or '.'
  Object,    // '@' and the digits and '@' after it
  Time,      // the time token
  Open,      // '('
  Close,     // ')'
  Binary,    // + - * / ^ < > and, or, xor, dbl
  Function,  // not, sqr, sqrt, sin, cos, tan, arcsin, arccos, arctan
  Unknown,
};

struct FormulaToken {
  FormulaTokenClass Class = FormulaTokenClass::End;
  uint8_t Opcode = 0;  // of a binary operator or function
  size_t Length = 0;   // characters taken, 1 for Unknown
};

// The token that starts at `pos` (0-based) of a rewritten text.
FormulaToken ScanFormulaToken(std::string_view text, size_t pos);

// --- The rewriting ---

struct FormulaTextError {
  std::string Message;
  int Position = 0;  // 1-based in the text being rewritten
};

// The time words ("now()", "now", "time()", "time" in any letter case)
// become the time token, then up to 255 h:m:s literals become their
// seconds (8:30 is 30600, 1:00:05 is 3605; a missing part is 0, parts
// after the third are ignored). A part that does not fit 32 bits fails:
// `result` then holds the text as far as it was rewritten.
bool PreprocessFormulaText(std::string_view text, std::string& result, FormulaTextError* error = nullptr);

// --- The compiler ---

struct FormulaCompileOptions {
  // The product generates the device XML in the device (feature 1): blanks
  // are removed and an empty formula is an error. Otherwise blanks are
  // skipped and an empty formula is 0 entries.
  bool RemoveBlanks = false;
  // Whether some object of the configuration has this upper address.
  std::function<bool(int32_t)> ObjAddrUpUsed;
};

// Compiles `text` into `code`, at most min(max_entries, code.size())
// entries, byte 0 of each 0. On success `len` is the number of entries;
// on failure `msg` says why, `err_pos` the position for parse errors, and
// `len` is left as given.
bool CompileFormulaCode(std::string_view text, const FormulaCompileOptions& options, std::span<TCompiledEntry> code,
                        int max_entries, std::string& msg, int& len, int& err_pos);

// The rewritten text the compiler scans (positions of its messages refer
// to it); false with the message when the rewriting fails.
bool RewriteFormulaText(std::string_view text, bool remove_blanks, std::string& rewritten, FormulaTextError* error);

}  // namespace setup
