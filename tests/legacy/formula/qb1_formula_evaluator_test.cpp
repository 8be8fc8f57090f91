// The generated programs held against an evaluator written from the
// device's opcode table: the RPN list evaluated directly, the program
// before and after optimisation, and the program compiled again from the
// text it reads back as must all give the same value.

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "formula_program_evaluator.h"
#include "qb1_formula_fixture.h"

namespace legacy {
namespace {

using namespace qb1_test;

// Holds the image together with one drawn set of object and register values. values_ reads the
// maps at the moment of each call, so Draw_Values can change the inputs between runs without
// rebuilding it. An object code missing from its map throws through at(), while a missing register
// reads as 0.
class FormulaEvaluation : public testing::Test {
 protected:
  TQB1_class image_ = Formula_Image();
  TQB1ObjectLookup objects_{image_};
  rpn_class_type parser_;
  std::unordered_map<int32_t, float> object_values_;
  std::unordered_map<int32_t, float> register_values_;
  TOperandValues values_{[this](int32_t code) { return object_values_.at(code); },
                         [this](int32_t n) { return register_values_.count(n) ? register_values_.at(n) : 0.0f; }};

  // Analog objects take any value; two-state ones 0..3 (a double point
  // may be 2 or 3).
  void Draw_Values(std::mt19937& random) {
    // Quarters from -100 to 100 are exact in single precision, so the inputs themselves bring in
    // no rounding.
    std::uniform_int_distribution<int> quarters(-400, 400), states(0, 3), pick(0, 9);
    for (int row = 1; row <= 7; ++row)
      object_values_[Code(0, row)] = row <= 4 ? static_cast<float>(states(random)) : quarters(random) / 4.0f;
    // Code(1, 3), the second holder of address 5, gets no value: a formula resolved to it would
    // throw in at() instead of computing with a wrong number.
    object_values_[Code(1, 1)] = quarters(random) / 4.0f;
    object_values_[Code(1, 2)] = static_cast<float>(states(random));
    object_values_[Code(0, 0)] = object_values_[Code(1, 0)] = 0;
    // The registers FormulaDrawer can name: _0 is register 1, _1 is register 2, then 3 and 12.
    // About three draws in ten are zero, so false operands and zero divisors come up.
    for (int n : {1, 2, 3, 12}) register_values_[n] = pick(random) < 3 ? 0.0f : quarters(random) / 4.0f;
  }

  // Every way of computing the formula agrees; the message says where not.
  void Check_Agreement(const std::string& text, bool recompile) {
    const TFormulaCompilation compiled = CompileQB1Formula(text, parser_, objects_);
    ASSERT_FALSE(compiled.Error) << text << ": " << compiled.Message;
    // Copied because the parser's list is overwritten when the read-back text is compiled with the
    // same parser_ below.
    const std::vector<RpnElement> list(parser_.Elements().begin(), parser_.Elements().end());
    const TGeneratedFormula plain = GenerateFormulaCode(list, objects_, false);
    ASSERT_GT(plain.Count, 0) << text;
    TFormulaCompilation again;
    if (recompile) {
      // On success Message is the formula as read back from the optimised program.
      again = CompileQB1Formula(compiled.Message, parser_, objects_);
      ASSERT_FALSE(again.Error) << text << " read back as " << compiled.Message << ": " << again.Message;
      // Reading back has to settle at once: the text compiled from a read-back text comes out
      // unchanged.
      EXPECT_EQ(again.Message, compiled.Message) << text;
    }
    // Seeded from the length of the text, so a failing formula meets the same values when it is
    // run again by itself.
    std::mt19937 random(static_cast<uint32_t>(text.size()));
    for (int draw = 0; draw < 4; ++draw) {
      Draw_Values(random);
      const auto direct = Evaluate_Rpn(list, values_);
      const auto unoptimised = Run_Program(plain.Program, values_);
      const auto optimised = Run_Program(compiled.Program, values_);
      // Has to come before the comparisons, which dereference these results.
      ASSERT_TRUE(direct && unoptimised && optimised) << text;
      ASSERT_TRUE(Same_Value(*direct, *unoptimised)) << text << ": " << *direct << " vs " << *unoptimised;
      ASSERT_TRUE(Same_Value(*direct, *optimised)) << text << ": " << *direct << " vs " << *optimised;
      if (recompile) {
        const auto read_back = Run_Program(again.Program, values_);
        ASSERT_TRUE(read_back && Same_Value(*direct, *read_back)) << text << " read back as " << compiled.Message;
      }
    }
  }
};

TEST_F(FormulaEvaluation, TheWorkedExamplesComputeWhatTheirTextSays) {
  for (const char* text : {"@5+@6", "2*@5", "@1 and @2", "not @1", "(@5+@6)*(@5-@6)", "sin(@5)", "sqr(@6)+@5",
                           "@5+(@1 and @2)", "@2 and not @1", "(not @1) xor @3", "0.0", "20", "0.25",
                           "1+(2+(3+(4+(5+(6+(7+8))))))"})
    Check_Agreement(text, true);
  // A register in a numeric operation reads back as its number: only the
  // program and the list are compared.
  Check_Agreement("@5+_1", false);
  Check_Agreement("\xC2\xA4" "12*@6", false);
}

TEST_F(FormulaEvaluation, ANegativeDeviceConstantReadsBackToTheSameValue) {
  // Loads @5 and multiplies it by -2.5. Formula text shows a negative constant as a subtraction
  // from 0, so this program is written out by hand.
  const std::vector<finalFormulaItem> program = {{0, Operand_Object, 0, Code(0, 5), 0},
                                                 {4, Operand_Constant, std::bit_cast<int32_t>(-2.5f), 0, 0}};
  const std::string text = FormulaCodeToText(program, objects_);
  ASSERT_EQ(text, "@5*(0-2.5)");
  const TFormulaCompilation again = CompileQB1Formula(text, parser_, objects_);
  ASSERT_FALSE(again.Error) << again.Message;
  std::mt19937 random(5);
  Draw_Values(random);
  // The recompiled program forms -2.5 as 0-2.5, which is exact, so the two results can be compared
  // with plain equality.
  EXPECT_EQ(Run_Program(again.Program, values_), Run_Program(program, values_));
}

// Random formulas from the grammar: operands, the infix operators, the
// functions and brackets around every combination, with blanks here and
// there.
class FormulaDrawer {
 public:
  // The seed fixes the formulas for a given standard library; the distributions may draw
  // differently in another one.
  FormulaDrawer(uint32_t seed, bool registers) : random_(seed), registers_(registers) {}

  // Of ten choices four give an operand, two a function and four an infix combination. Each level
  // passes depth - 1 down and depth 0 gives an operand, so the recursion ends; Draw(5) holds at
  // most 2^5 = 32 operands.
  std::string Draw(int depth) {
    std::uniform_int_distribution<int> choice(0, 9);
    const int c = depth <= 0 ? 0 : choice(random_);
    if (c <= 3) return Operand();
    if (c <= 5) return Function() + "(" + Draw(depth - 1) + ")";
    // "+" and "*" stand here twice, which gives each of them two chances in nine.
    static const char* const infix[] = {"+", "-", "*", "/", " and ", " or ", " xor ", "+", "*"};
    return "(" + Draw(depth - 1) + Blank() + Pick(infix) + Blank() + Draw(depth - 1) + ")";
  }

 private:
  // N is deduced from the table, so entries can be added without keeping a count in step.
  template <size_t N>
  const char* Pick(const char* const (&items)[N]) {
    return items[std::uniform_int_distribution<size_t>(0, N - 1)(random_)];
  }
  std::string Blank() { return std::uniform_int_distribution<int>(0, 3)(random_) == 0 ? " " : ""; }
  std::string Function() {
    // "not" comes with and without a blank before the bracket that Draw adds, so both spellings
    // get parsed.
    static const char* const functions[] = {"not ", "sqr", "sin", "cos", "tan", "sqrt", "arccos", "arctan", "not"};
    return Pick(functions);
  }
  std::string Operand() {
    // A new object here also needs a value in Draw_Values, or its look-up throws.
    static const char* const objects[] = {"@1", "@2", "@3", "@4", "@5", "@6", "@7", "@1000", "#70000", "@ 5"};
    // Constants whose text reads back as the same single-precision value.
    static const char* const numbers[] = {"0", "7", "20", "999", "0.5", "0,25", "1.5", "10.125", "0.1", "3.75"};
    static const char* const registers[] = {"_0", "_1", "\xC2\xA4" "3", "\xC2\xA4" "12"};
    // Without registers, objects and numbers come up equally often; with them the split is two,
    // two and one in five.
    const int kind = std::uniform_int_distribution<int>(0, registers_ ? 4 : 3)(random_);
    if (kind <= 1) return Pick(objects);
    if (kind <= 3) return Pick(numbers);
    return Pick(registers);
  }

  std::mt19937 random_;
  bool registers_;
};

TEST_F(FormulaEvaluation, RandomFormulasAgreeBeforeAndAfterOptimisationAndReadBack) {
  FormulaDrawer drawer(1301, false);
  int compiled = 0;
  for (int i = 0; i < 1500; ++i) {
    const std::string text = drawer.Draw(5);
    const TFormulaCompilation c = CompileQB1Formula(text, parser_, objects_);
    // A random nesting may need more than the eight AuxRegs, which is a proper refusal. Any other
    // error goes on to Check_Agreement and fails there.
    if (c.Error && c.Message == "Formula too complicated!") continue;
    ++compiled;
    Check_Agreement(text, true);
    // A failed ASSERT returns from Check_Agreement but not from this loop, so the loop has to stop
    // itself.
    if (HasFatalFailure()) return;
  }
  // Keeps the skip above from emptying the test: more than 1000 of the 1500 formulas must have
  // been compared.
  EXPECT_GT(compiled, 1000);
}

TEST_F(FormulaEvaluation, RandomFormulasWithRegistersAgreeBeforeAndAfterOptimisation) {
  FormulaDrawer drawer(8117, true);
  for (int i = 0; i < 1500; ++i) {
    const std::string text = drawer.Draw(5);
    const TFormulaCompilation c = CompileQB1Formula(text, parser_, objects_);
    if (c.Error && c.Message == "Formula too complicated!") continue;
    // Not recompiled, because a register in a numeric operation reads back as a plain number and
    // would compute something else.
    Check_Agreement(text, false);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace legacy
