/*
 * Compiles formula text into device instructions, checks them together with the text they read
 * back as, and then decodes hand-written programs the other way. Compile sends the text through
 * the fixture's parser and object lookup; Message then carries either the read-back text or the
 * error, so the tests look at Error before Message. Words flattens a program into one string that
 * fits a table row, and Item builds single instructions for the decoder and optimiser cases. Two
 * tests drive TFormulaCodeGenerator directly to reach its register pool and its length limit.
 */
#include "legacy/formula/qb1_formula_codegen.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <limits>

#include "qb1_formula_fixture.h"

namespace legacy {
namespace {

using namespace qb1_test;

// A program as "opcode:operand" words: o object code, c constant bits
// (hex), r register, a AuxReg.
std::string Words(std::span<const finalFormulaItem> program) {
  std::string out;
  for (const finalFormulaItem& item : program) {
    if (!out.empty()) out += ' ';
    out += std::to_string(item.Opcode) + ":";
    char constant[16];
    // The unsigned cast suits %x and keeps eight digits for negative bit patterns too: -0.5f
    // prints as cbf000000. That is nine characters plus the terminator, which fits the 16 bytes.
    std::snprintf(constant, sizeof constant, "c%08x", static_cast<uint32_t>(item.Constant));
    switch (item.OperandKind) {
      case Operand_Object: out += "o" + std::to_string(item.Operand); break;
      case Operand_Constant: out += constant; break;
      case Operand_Register: out += "r" + std::to_string(item.Operand); break;
      default: out += "a" + std::to_string(item.Operand); break;
    }
  }
  return out;
}

// The value lands in Constant for a constant and in Operand for the other kinds. The tables below
// also write kinds as bare numbers: 0 object, 1 constant, 2 register, 3 AuxReg.
finalFormulaItem Item(int32_t opcode, int32_t kind, int32_t operand) {
  finalFormulaItem item;
  item.Opcode = opcode;
  item.OperandKind = kind;
  (kind == Operand_Constant ? item.Constant : item.Operand) = operand;
  return item;
}

int32_t Bits(float v) { return std::bit_cast<int32_t>(v); }

class CodegenTest : public testing::Test {
 protected:
  TQB1_class image_ = Formula_Image();
  // Built from image_, so image_ has to be declared first.
  TQB1ObjectLookup objects_{image_};
  rpn_class_type parser_;

  TFormulaCompilation Compile(std::string_view text) { return CompileQB1Formula(text, parser_, objects_); }
};

// ------------------------------------------------------------- vectors

struct Vector {
  // Becomes part of the test name, so it has to be unique in its table and made of letters, digits
  // and underscores.
  const char* name;
  const char* text;
  // The expected instructions after optimisation, in the form Words writes.
  const char* program;
  const char* read_back;
};

class ProgramVector : public CodegenTest, public testing::WithParamInterface<Vector> {};

TEST_P(ProgramVector, CompilesToTheDevicesInstructionsAndReadsBack) {
  const TFormulaCompilation c = Compile(GetParam().text);
  EXPECT_FALSE(c.Error) << c.Message;
  EXPECT_EQ(Words(c.Program), GetParam().program);
  EXPECT_EQ(c.Count, static_cast<int>(c.Program.size()));
  EXPECT_EQ(c.Message, GetParam().read_back);
}

// In two_aux_registers the sum is stored (1:r0), then the difference (1:r1), and the last two
// instructions load a0 and multiply by a1. A store names its AuxReg with the register kind and a
// later read uses the AuxReg kind, hence r0 against a0. Load and store are 0 and 1 for numbers, 32
// and 33 for logic; an inverted logical load adds 16, giving 48. The object @70000 sits in device
// 1, row 2, so its code is 2048 + 2 = 2050.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgramVector,
    testing::Values(Vector{"sum", "@5+@6", "0:o5 2:o6", "@5+@6"},
                    Vector{"constant_times_object", "2*@5", "0:c40000000 4:o5", "2*@5"},
                    Vector{"logical_and", "@1 and @2", "32:o1 34:o2", "@1 and @2"},
                    Vector{"not", "not @1", "48:o1", " not (@1)"},
                    Vector{"two_aux_registers", "(@5+@6)*(@5-@6)", "0:o5 2:o6 1:r0 0:o5 3:o6 1:r1 0:a0 4:a1",
                           "(@5+@6)*(@5-@6)"},
                    // The QB1 has no sine: a plain load.
                    Vector{"sine_is_a_load", "sin(@5)", "0:o5", "@5"},
                    Vector{"square", "sqr(@6)+@5", "6:o6 2:o5", "sqr(@6)+@5"},
                    // A numeric operation on a register reads back as a number.
                    Vector{"register_in_a_sum", "@5+_1", "0:o5 2:r2", "@5+2"},
                    Vector{"register_in_logic", "\xC2\xA4" "7 and @1", "32:r7 34:o1", "\xC2\xA4" "7 and @1"},
                    Vector{"logical_into_a_sum", "@5+(@1 and @2)", "32:o1 34:o2 33:r1 0:o5 2:a1", "@5+@1 and @2"},
                    Vector{"zero", "0.0", "0:c00000000", "0"}, Vector{"integer", "20", "0:c41a00000", "20"},
                    Vector{"quarter", "0,25", "0:c3e800000", "0.25"},
                    Vector{"one_object", "@70000", "32:o2050", "@70000"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each bracket leaves one more number waiting until the innermost sum is done. Eight numbers still
// find an AuxReg each; the ninth finds none, and the whole compilation is dropped, with no partial
// program left behind.
TEST_F(CodegenTest, EightWaitingOperandsCompileAndNineAreTooComplicated) {
  const TFormulaCompilation eight = Compile("1+(2+(3+(4+(5+(6+(7+8))))))");
  EXPECT_FALSE(eight.Error) << eight.Message;
  EXPECT_EQ(eight.Message, "1+(2+(3+(4+(5+(6+(7+8))))))");
  const TFormulaCompilation nine = Compile("1+(2+(3+(4+(5+(6+(7+(8+9)))))))");
  EXPECT_TRUE(nine.Error);
  EXPECT_EQ(nine.Message, "Formula too complicated!");
  EXPECT_EQ(nine.Count, 0);
  EXPECT_TRUE(nine.Program.empty());
}

// The formula needs all eight registers, so a second run on the same generator can succeed only if
// the registers of the first are free again. Instructions left over from the first run would show
// in the comparison.
TEST_F(CodegenTest, EveryProgramStartsWithAllEightAuxRegistersFree) {
  ASSERT_GT(parser_.ParseFormula("1+(2+(3+(4+(5+(6+(7+8))))))", objects_), 0);
  TFormulaCodeGenerator generator(objects_);
  ASSERT_TRUE(generator.Generate(parser_.Elements()));
  const auto first = generator.Program;
  ASSERT_TRUE(generator.Generate(parser_.Elements())) << generator.AuxReg_Message;
  EXPECT_EQ(generator.Program, first);
}

TEST_F(CodegenTest, AProgramStopsAtEightHundredInstructions) {
  TFormulaCodeGenerator generator(objects_);
  for (int i = 0; i < FORM_MAX_MEMBERS; ++i) ASSERT_TRUE(generator.EmitFormulaItem(0, 0, 0, 5));
  // The refused item must not be appended either: the size checked below stays at the limit.
  EXPECT_FALSE(generator.EmitFormulaItem(0, 0, 0, 5));
  EXPECT_EQ(generator.AuxReg_Message, "Formula too long!");
  EXPECT_EQ(generator.Program.size(), static_cast<size_t>(FORM_MAX_MEMBERS));
}

struct Refused {
  const char* name;
  const char* text;
  const char* message;
};

class FormulaNotCompiled : public CodegenTest, public testing::WithParamInterface<Refused> {};

// Some messages are the parser's own, such as the unknown object; those that begin with "Error: "
// come from rendering the parsed list.
TEST_P(FormulaNotCompiled, GivesTheMessageAndNoInstructions) {
  const TFormulaCompilation c = Compile(GetParam().text);
  EXPECT_TRUE(c.Error);
  EXPECT_EQ(c.Message, GetParam().message);
  EXPECT_EQ(c.Count, 0);
  EXPECT_TRUE(c.Program.empty());
}

// A lone closing bracket and @1.5 leave the parser with an empty list and no message, so the text
// is what an empty list renders to: "Error:" and two blanks. In (@1)(@2) two operands remain at
// the end, and the message shows the last one.
INSTANTIATE_TEST_SUITE_P(
    Table, FormulaNotCompiled,
    testing::Values(Refused{"closing_bracket_alone", ")", "Error:  "},
                    Refused{"number_that_does_not_convert", "@1.5+@5", "Error:  "},
                    Refused{"unknown_object", "@5*@44", "QB1 object @44 not found"},
                    Refused{"malformed", "@5*", "Error: Parse error! "},
                    // Only the last operand would have been computed.
                    Refused{"operands_side_by_side", "2@5", "Error: Parse error! @5"},
                    Refused{"brackets_side_by_side", "(@1)(@2)", "Error: Parse error! @2"},
                    Refused{"unclosed_bracket", "(@5+@6", "Parse error!"}),
    [](const auto& info) { return std::string(info.param.name); });

// A lone closing bracket gives no instructions either but counts as an error; blank text does not.
TEST_F(CodegenTest, ABlankFormulaIsNoErrorAndNoInstructions) {
  for (const char* blank : {"", "   ", " \t\r\n "}) {
    const TFormulaCompilation c = Compile(blank);
    EXPECT_FALSE(c.Error);
    EXPECT_EQ(c.Message, "");
    EXPECT_EQ(c.Count, 0);
  }
}

// ------------------------------------------------- programs from a device

struct Decoding {
  const char* name;
  std::vector<finalFormulaItem> program;
  std::string text;
};

class DeviceProgram : public CodegenTest, public testing::WithParamInterface<Decoding> {};

// The decoder returns a single string, so a failure takes the place of the formula and is told
// apart by its leading "Error:".
TEST_P(DeviceProgram, DecodesOrSaysWhyNot) {
  EXPECT_EQ(FormulaCodeToText(GetParam().program, objects_), GetParam().text);
}

// Each load adds an element to the decoded list, so 302 of them pass the limit of 301.
std::vector<finalFormulaItem> Loads(int n) { return std::vector<finalFormulaItem>(static_cast<size_t>(n), Item(0, 0, 5)); }

// Neither run of 200 loads is over the limit by itself. The final add brings the saved list back
// in, for 200 + 200 + 1 = 401 elements, so the limit has to hold for joined lists too.
std::vector<finalFormulaItem> Saved_Lists_Too_Long() {
  std::vector<finalFormulaItem> program = Loads(200);
  program.push_back(Item(1, Operand_Register, 0));
  const auto more = Loads(200);
  program.insert(program.end(), more.begin(), more.end());
  program.push_back(Item(2, Operand_AuxReg, 0));
  return program;
}

// Opcode 50 is 32 + 16 + 2: the logical class, the invert bit and the operation, so the result of
// the "and" is negated. Opcode 18 is the same bit on a numeric add and is refused. In
// saved_list_read_back @5 waits in AuxReg 3 while @6 is loaded, and dividing by it gives @6/@5.
// AuxRegs run from 0 to 7, so a store to 8 is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceProgram,
    testing::Values(
        Decoding{"inverted_logical_class", {Item(32, 0, 1), Item(50, 0, 2)}, " not (@1 and @2)"},
        Decoding{"saved_list_read_back", {Item(0, 0, 5), Item(1, 2, 3), Item(0, 0, 6), Item(5, 3, 3)}, "@6/@5"},
        Decoding{"negative_constant", {Item(0, 0, 5), Item(4, 1, Bits(-0.5f))}, "@5*(0-0.5)"},
        Decoding{"infinite_constant", {Item(0, 1, Bits(std::numeric_limits<float>::infinity()))},
                 "Error: Invalid constant! "},
        Decoding{"unknown_object_code", {Item(0, 0, 99)}, "Error: QB1 object code 99 not found "},
        Decoding{"aux_register_out_of_range", {Item(0, 0, 5), Item(2, 3, 9)}, "Error: AuxReg 9 out of range!"},
        Decoding{"negative_aux_register", {Item(0, 3, -1)}, "Error: AuxReg -1 out of range!"},
        Decoding{"store_without_register", {Item(0, 0, 5), Item(1, 0, 5)}, "Error: Store without its AuxReg!"},
        Decoding{"store_past_the_aux_registers", {Item(0, 0, 5), Item(33, 2, 8)}, "Error: Store without its AuxReg!"},
        Decoding{"numeric_operation_outside_the_table", {Item(7, 0, 5)}, "Error: Operation 7 unknown!"},
        Decoding{"numeric_class_with_the_invert_bit", {Item(18, 0, 5)}, "Error: Operation 18 unknown!"},
        Decoding{"logical_operation_outside_the_table", {Item(37, 0, 5)}, "Error: Operation 37 unknown!"},
        Decoding{"operand_kind_outside_the_table", {Item(0, 4, 5)}, "Error: Operand kind 4 unknown!"},
        Decoding{"list_past_301_elements", Loads(302), "Error: Formula too long!"},
        Decoding{"saved_lists_past_301_elements", Saved_Lists_Too_Long(), "Error: Formula too long!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CodegenTest, OptimiserToleratesAStoreAtTheStart) {
  // The store has no instruction before it to look back at. Storing AuxReg 0 and loading it
  // straight back cancel out, which leaves the add; the new count is returned, and entries past it
  // are not examined.
  std::vector<finalFormulaItem> program = {Item(1, 2, 0), Item(0, 3, 0), Item(2, 0, 5)};
  EXPECT_EQ(OptimizeFormulaCode(program, 3), 1);
  EXPECT_EQ(Words(std::span(program).first(1)), "2:o5");
}

TEST(LogicalOperator, KnowsTheFourLogicalWordsInAnyCase) {
  for (const char* word : {"and", " AND ", "or", "Xor", " not "}) EXPECT_TRUE(IsLogicalOperator(word)) << word;
  for (const char* word : {"+", "sqr", "", "nand"}) EXPECT_FALSE(IsLogicalOperator(word)) << word;
}

}  // namespace
}  // namespace legacy
