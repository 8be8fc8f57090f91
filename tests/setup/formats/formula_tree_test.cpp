/*
 * Checks that formula text becomes the right operation tree or is refused in the right way. The
 * table tests take an empty root from TFormulaType::Create, call Parse on it and look at the
 * outcome. For accepted text, Describe then walks the filled root and flattens it into one string
 * to compare with the expected one. Refused text is judged by the outcome alone: that it did not
 * parse, and whether a conversion error came with it. The last tests need no parsing.
 */
#include "setup/formats/formula_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace setup {
namespace {

// The tree as text: operations as name(operands), references as @n,
// decimal constants as their text and integers as their value.
std::string Describe(const TFormulaType& node) {
  // A node without operands is a leaf, and the order of these checks decides how it reads: a
  // reference number of 1 or more wins, then the text constant, then the integer. A node fresh
  // from Create would read as "-1".
  if (node.Operands.empty()) {
    if (node.ObjectRef >= 1) return "@" + std::to_string(node.ObjectRef);
    if (node.IsTextConst) return node.TextConst;
    return std::to_string(node.IntConst);
  }
  std::string text = TFormulaType::GetOperationName(node) + "(";
  for (size_t i = 0; i < node.Operands.size(); ++i) {
    if (i > 0) text += ",";
    text += Describe(*node.Operands[i]);
  }
  return text + ")";
}

// Puts last once after count copies of unit, so a chain ends in an operand: Repeat("@1*", 2, "@1")
// is "@1*@1*@1".
std::string Repeat(const std::string& unit, int count, const std::string& last) {
  std::string text;
  for (int i = 0; i < count; ++i) text += unit;
  return text + last;
}

struct TreeCase {
  const char* name;
  std::string text;
  std::string tree;
};
class FormulaTree : public testing::TestWithParam<TreeCase> {};
TEST_P(FormulaTree, ParsesIntoTheExpectedTree) {
  auto root = TFormulaType::Create();
  const auto outcome = root->Parse(GetParam().text);
  ASSERT_TRUE(outcome.parsed) << outcome.conversion_error;
  EXPECT_EQ(Describe(*root), GetParam().tree);
}
// The loosest operator splits the text first and names the root: in "@1-@2+@3" the plus wins,
// which leaves the subtraction as its first operand. A run of plus signs stays in one node, but a
// multiplication chain nests to the right. So 490 signs give 490 mul nodes: 489 opened by
// "mul(@1," and the innermost "mul(@1,@1)", followed by 489 closing parentheses.
INSTANTIATE_TEST_SUITE_P(
    Table, FormulaTree,
    testing::Values(
        TreeCase{"reference", "@5", "assign(@5)"}, TreeCase{"integer", "12", "assign(12)"},
        TreeCase{"comma_decimal", "1,5", "assign(1.5)"}, TreeCase{"point_decimal", "0.25", "assign(0.25)"},
        TreeCase{"blanks_removed", " @1 + 2 ", "add(@1,2)"},
        TreeCase{"parentheses_first", "(@1+@2)*@3", "mul(add(@1,@2),@3)"},
        TreeCase{"outer_pair_adds_assign", "(@1+@2)", "assign(add(@1,@2))"},
        TreeCase{"sqrt_over_sqr", "sqrt(@7)", "sqrt(@7)"}, TreeCase{"sqr", "sqr(@7)", "sqr(@7)"},
        TreeCase{"log10_over_log", "log10(@7)", "log10(@7)"}, TreeCase{"log", "log(@7)", "log(@7)"},
        TreeCase{"unary_minus", "-@4", "sub(@4)"}, TreeCase{"one_add_three_operands", "@1+@2+@3", "add(@1,@2,@3)"},
        TreeCase{"plus_splits_before_minus", "@1-@2+@3", "add(sub(@1,@2),@3)"},
        TreeCase{"mul_chain_nests_right", "@1*@2*@3", "mul(@1,mul(@2,@3))"},
        TreeCase{"mul_then_div_nests_right", "@1*@2/@3", "mul(@1,div(@2,@3))"},
        // "/" then "*" weigh the same (8 and 7 + 1): both split one node,
        // the last operation found names it, as the gateway has always got it.
        TreeCase{"div_then_mul_share_one_node", "@1/@2*@3", "mul(@1,@2,@3)"},
        TreeCase{"pow", "@1^2", "pow(@1,2)"}, TreeCase{"xor", "@1xor@2", "xor(@1,@2)"},
        TreeCase{"or_loosest", "@1or@2and@3", "or(@1,and(@2,@3))"},
        TreeCase{"ampersand_is_and", "@1&@2", "and(@1,@2)"},
        TreeCase{"comparisons", "@1=@2<@3", "eq(@1,lt(@2,@3))"}, TreeCase{"greater", "@1>0", "gt(@1,0)"},
        TreeCase{"function_binds_tighter", "not(@1)+dbl(@2)", "add(not(@1),dbl(@2))"},
        TreeCase{"arc_functions", "arctan(@1)*arcsin(@2)", "mul(arctan(@1),arcsin(@2))"},
        TreeCase{"trig_functions", "sin(@1)+cos(@2)-tan(@3)", "add(sin(@1),sub(cos(@2),tan(@3)))"},
        TreeCase{"arccos_compared", "arccos(@1)<@2", "lt(arccos(@1),@2)"},
        TreeCase{"exp_of_sum", "exp(@1+1,5)", "exp(add(@1,1.5))"},
        TreeCase{"hundred_levels_deep", Repeat("(", 100, "@1") + Repeat(")", 100, ""), "assign(@1)"},
        TreeCase{"490_counted_operators", Repeat("@1*", 490, "@1"),
                 Repeat("mul(@1,", 489, "mul(@1,@1)") + Repeat(")", 489, "")}),
    [](const auto& info) { return std::string(info.param.name); });

// conversion_error is true where a reference or an integer could not be turned into a number, such
// as 99999999999, which needs more than 32 bits. It is false where the text is refused without a
// message.
struct FailCase {
  const char* name;
  std::string text;
  bool conversion_error;
};
class FormulaTreeFailure : public testing::TestWithParam<FailCase> {};
TEST_P(FormulaTreeFailure, RefusesTheText) {
  auto root = TFormulaType::Create();
  const auto outcome = root->Parse(GetParam().text);
  EXPECT_FALSE(outcome.parsed);
  EXPECT_EQ(!outcome.conversion_error.empty(), GetParam().conversion_error) << outcome.conversion_error;
}
// 491 counted operators and 101 nested parentheses are refused here, while the accepted table
// holds 490 and 100. The two tables pin both limits from either side, so a changed limit means
// changing both.
INSTANTIATE_TEST_SUITE_P(
    Table, FormulaTreeFailure,
    testing::Values(FailCase{"empty", "", false}, FailCase{"blanks_only", "   ", false},
                    FailCase{"unknown_character", "@1#2", false}, FailCase{"unknown_word", "foo(@1)", false},
                    FailCase{"empty_parentheses", "@1+()", false}, FailCase{"only_parentheses", "()", false},
                    FailCase{"splits_only_into_itself", "@(1)", false}, FailCase{"operator_alone", "+", false},
                    FailCase{"too_many_counted_operators", Repeat("@1*", 491, "@1"), false},
                    FailCase{"too_many_xor", Repeat("@1xor", 491, "@1"), false},
                    FailCase{"nested_too_deep", Repeat("(", 101, "@1") + Repeat(")", 101, ""), false},
                    FailCase{"reference_with_second_at", "@12@3", true},
                    FailCase{"reference_beyond_32_bits", "@1+@99999999999", true},
                    FailCase{"integer_beyond_32_bits", "99999999999", true}, FailCase{"bare_at", "@+1", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormulaTreeNames, UnknownCodesAndAssignWithoutOneOperandAreQuestionMarks) {
  TFormulaType node;
  EXPECT_EQ(TFormulaType::GetOperationName(node), "?");
  node.Operation = 22;
  EXPECT_EQ(TFormulaType::GetOperationName(node), "?");
  node.Operation = 32;
  EXPECT_EQ(TFormulaType::GetOperationName(node), "exp");
}

// Empty text passes, so a caller that needs at least one digit has to check for that itself. A
// minus sign is not a digit.
TEST(FormulaTreeNames, IsAllOfTakesDigitsAndTheExtraCharacters) {
  EXPECT_TRUE(TFormulaType::IsAllOf("", ""));
  EXPECT_TRUE(TFormulaType::IsAllOf("12,5", ",."));
  EXPECT_FALSE(TFormulaType::IsAllOf("12,5", "."));
  EXPECT_FALSE(TFormulaType::IsAllOf("-1", ""));
}

TEST(FormulaTreeCreate, StartsEmpty) {
  auto node = TFormulaType::Create();
  EXPECT_TRUE(node->Operands.empty());
  EXPECT_EQ(node->ObjectRef, -1);
  EXPECT_EQ(node->IntConst, -1);
  EXPECT_EQ(node->TextConst, "-1");
  EXPECT_FALSE(node->IsTextConst);
  EXPECT_EQ(node->Operation, 0);
}

}  // namespace
}  // namespace setup
