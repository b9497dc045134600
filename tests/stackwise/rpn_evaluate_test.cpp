/*
 * Checks the evaluation of RPN tokens on a stack of doubles, the texts of its errors, and the
 * stack's own operations. Results are compared as FormatNumber text, so NaN, infinities and -0 fit
 * into the same table as ordinary values, which == on doubles would not allow. Evaluation ends at
 * the first error; otherwise the value on top is the result, and operands left below it are
 * ignored, as "1 2" giving 2 shows.
 */
#include "stackwise/rpn_evaluate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "stackwise/number_text.hpp"

namespace {

// The unnamed namespace keeps this helper local, so a function of the same name in another test
// source does not clash at link time.
std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

struct EvaluateCase {
  const char* rpn;
  const char* result;  // the value in the number text, or the error text
};

// The value pushed first is the left operand. "3 4 2 * 1 5 - / +" runs as 4 * 2 = 8, 1 - 5 = -4, 8
// / -4 = -2, 3 + -2 = 1. Division by zero follows floating-point rules and is no error.
TEST(ParseRPN, Evaluates) {
  // The remainder takes the sign of the left operand. 1e22 is an exact double, and 10^22 leaves 4
  // when divided by 7. The double for 1.1 is slightly above 1.1, so it fits into 5.5 just four
  // times and leaves almost 1.1.
  const EvaluateCase cases[] = {
      {"5 3 -", "2"},
      {"6 3 /", "2"},
      {"3 4 2 * 1 5 - / +", "1"},
      {"1.5 2.25 +", "3.75"},
      {"1.5 1 +", "2.5"},
      {"2 1000000 *", "2e+06"},
      {"1 2", "2"},
      {"7", "7"},
      {"-7", "-7"},
      {"1 0 /", "+Inf"},
      {"-1 0 /", "-Inf"},
      {"0 0 /", "NaN"},
      {"5 0 %", "NaN"},
      {"7 0 %", "NaN"},
      {"-7 3 %", "-1"},
      {"7 -3 %", "1"},
      {"7.5 2 %", "1.5"},
      {"-0 1 %", "-0"},
      {"1 0 / 2 %", "NaN"},
      {"5 1 0 / %", "5"},
      {"0 0 / 1 +", "NaN"},
      {"0 -1 *", "-0"},
      // Exact remainder: no rounding error from computing a - b * trunc(a / b).
      {"1e22 7 %", "4"},
      {"1e300 7 %", "1"},
      {"5.5 1.1 %", "1.0999999999999996"},
      {"0.1 0.03 %", "0.010000000000000009"},
      {"1e308 10 *", "+Inf"},
      {"1e-400 5 +", "5"},
      {"+5 .5 -", "4.5"},
  };
  for (const EvaluateCase& c : cases) {
    stackwise::Result<double> r = stackwise::ParseRPN(tokens(c.rpn));
    ASSERT_TRUE(r.has_value()) << c.rpn << ": " << r.error().text;
    EXPECT_EQ(stackwise::FormatNumber(*r), c.result) << c.rpn;
  }
}

// The bracketed list shows the stack when the operator failed: in "1 2 + *" the sum 3 has already
// replaced its operands. A "(" that GenerateRPN lets through is refused here as a number.
TEST(ParseRPN, Fails) {
  const EvaluateCase cases[] = {
      {"", "no result"},
      {"+", "not enough operands on stack for +: []"},
      {"5 +", "not enough operands on stack for +: [5]"},
      {"5 -", "not enough operands on stack for -: [5]"},
      {"2.5 *", "not enough operands on stack for *: [2.5]"},
      {"/", "not enough operands on stack for /: []"},
      {"5 %", "not enough operands on stack for %: [5]"},
      {"1 2 + *", "not enough operands on stack for *: [3]"},
      {"2 3 ^", R"(ReadNumber: parsing "^": invalid syntax)"},
      {"1e400", R"(ReadNumber: parsing "1e400": value out of range)"},
      {"1 2 + (", R"(ReadNumber: parsing "(": invalid syntax)"},
      {"2 3 **", R"(ReadNumber: parsing "**": invalid syntax)"},
      // The first error ends the evaluation.
      {"x +", R"(ReadNumber: parsing "x": invalid syntax)"},
      {"+ x", "not enough operands on stack for +: []"},
  };
  for (const EvaluateCase& c : cases) {
    stackwise::Result<double> r = stackwise::ParseRPN(tokens(c.rpn));
    ASSERT_FALSE(r.has_value()) << c.rpn << " gave " << *r;
    EXPECT_EQ(r.error().text, c.result) << c.rpn;
  }
}

TEST(ParseRPN, StackTextUsesTheNumberText) {
  // Four operands need three additions, so the fourth + meets a single value. The sums run from
  // the top: -0 + 1e6, then + 2.5, then + 1, which gives 1000003.5.
  std::vector<std::string> words = {"1", "2.5", "-0", "1e6", "+", "+", "+", "+"};
  EXPECT_EQ(stackwise::ParseRPN(words).error().text, "not enough operands on stack for +: [1.0000035e+06]");
  stackwise::FStack stack;
  for (double v : {1.0, 2.5, -0.0, 1e6, 1e-7, double(INFINITY), double(NAN)}) stack.Push(v);
  EXPECT_EQ(stackwise::FormatStack(stack), "[1 2.5 -0 1e+06 1e-07 +Inf NaN]");
}

// A failed PopTwo must not consume the lone operand; the error texts above still list it. On
// success the older value comes first, here 4 before 9, which keeps the operand order for - and /.
TEST(FStack, PopTwoLeavesShortStackUnchanged) {
  stackwise::FStack stack;
  EXPECT_EQ(stack.Pop(), std::make_pair(0.0, false));
  stack.Push(4);
  EXPECT_EQ(stack.PopTwo(), std::make_tuple(0.0, 0.0, false));
  EXPECT_EQ(stack.items.size(), 1u);
  stack.Push(9);
  EXPECT_EQ(stack.PopTwo(), std::make_tuple(4.0, 9.0, true));
  EXPECT_TRUE(stack.IsEmpty());
}

}  // namespace
