/*
 * Checks the conversion of infix tokens into one RPN string, with the operator table and the
 * operator stack tested on their own. The tables write infix as blank-separated text, which
 * tokens() splits before GenerateRPN returns either the RPN text or the first error. GenerateRPN
 * checks tokens and closing parentheses, not whether operators have enough operands, so some
 * malformed input converts without an error.
 */
#include "stackwise/rpn_convert.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Splits a test's infix text at blanks into tokens.
std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // Extraction skips runs of blanks, so an empty text gives no tokens and an empty token can't
  // come from here. Tests that need one, or a token with a blank inside, build the vector
  // themselves.
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// The rpn field holds the expected RPN text in Converts and the expected error text in Fails.
struct ConvertCase {
  const char* infix;
  const char* rpn;
};

// Equal precedence groups from the left: "2 - 3 - 4" becomes "2 3 - 4 -", which is -5, where
// grouping from the right would give 3. A sign joined to its digits belongs to the operand, while
// "- 5" is an operator followed by an operand. Operands are copied as written, so "007" keeps its
// zeros.
TEST(GenerateRPN, Converts) {
  const ConvertCase cases[] = {
      {"", ""},
      {"3 + 4 * 2 / ( 1 - 5 )", "3 4 2 * 1 5 - / +"},
      {"2 - 3 - 4", "2 3 - 4 -"},
      {"10 % 3 * 2", "10 3 % 2 *"},
      {"2 * 3 + 4", "2 3 * 4 +"},
      {"2 + 3 * 4", "2 3 4 * +"},
      {"( 2 + 3 ) * 4", "2 3 + 4 *"},
      {"( ( 1 ) )", "1"},
      {"3 - -5", "3 -5 -"},
      {"- 5", "5 -"},
      {"007 + +5", "007 +5 +"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      // An unclosed ( reaches the output; the evaluator refuses it later.
      {"( 1 + 2", "1 2 + ("},
      // Operands and operators are not counted.
      {"1 2", "1 2"},
      {"+ +", "+ +"},
      {"1 + 2 ( 3", "1 2 3 ( +"},
  };
  for (const ConvertCase& c : cases) {
    stackwise::Result<std::string> r = stackwise::GenerateRPN(tokens(c.infix));
    ASSERT_TRUE(r.has_value()) << c.infix << ": " << r.error().text;
    EXPECT_EQ(*r, c.rpn) << c.infix;
  }
}

TEST(GenerateRPN, Fails) {
  // Operands must be 64-bit integers here, so "1.5" and "1e3" fail although ReadNumber accepts
  // them. The last two rows hold the same kinds of fault in opposite order and show that tokens
  // are judged from left to right.
  const ConvertCase cases[] = {
      {"1.5 + 1", "invalid character 1.5"},
      {"(1", "invalid character (1"},
      {"1+2", "invalid character 1+2"},
      {"3+4*2", "invalid character 3+4*2"},
      {"2 ^ 3", "invalid character ^"},
      {"1 ** 2", "invalid character **"},
      {"12345678901234567890", "invalid character 12345678901234567890"},
      {"9223372036854775808", "invalid character 9223372036854775808"},
      {"1e3", "invalid character 1e3"},
      {"+-5", "invalid character +-5"},
      {")", "mismatched parentheses"},
      {"1 + 2 )", "mismatched parentheses"},
      {"( 1 ) )", "mismatched parentheses"},
      // The first error ends the conversion.
      {") x", "mismatched parentheses"},
      {"x )", "invalid character x"},
  };
  for (const ConvertCase& c : cases) {
    stackwise::Result<std::string> r = stackwise::GenerateRPN(tokens(c.infix));
    ASSERT_FALSE(r.has_value()) << c.infix << " gave " << *r;
    EXPECT_EQ(r.error().text, c.rpn) << c.infix;
  }
}

TEST(GenerateRPN, TokensAreNeverSplit) {
  // A token with blanks inside is one token, and no number.
  std::vector<std::string> words = {"1 + 2"};
  stackwise::Result<std::string> r = stackwise::GenerateRPN(words);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "invalid character 1 + 2");
  // An empty token is still reported, which leaves the message ending in a blank.
  EXPECT_EQ(stackwise::GenerateRPN(std::vector<std::string>{""}).error().text, "invalid character ");
}

// The numbers rank downwards: % holds 3 and + holds 4, while * counts as higher than -.
TEST(Operator, TableAndComparisons) {
  const auto& table = stackwise::operators();
  ASSERT_EQ(table.size(), 7u);
  EXPECT_EQ(table.at("+").Precedence, 4);
  EXPECT_EQ(table.at("%").Precedence, 3);
  EXPECT_EQ(table.at("(").Precedence, 1);
  for (const auto& [token, op] : table) EXPECT_TRUE(op.IsLeftAssociative()) << token;
  EXPECT_TRUE(table.at("*").HasHigherPrecedence(table.at("-")));
  EXPECT_FALSE(table.at("-").HasHigherPrecedence(table.at("*")));
  EXPECT_TRUE(table.at("/").HasEqualPrecedence(table.at("%")));
  // The table has just left-associative entries, so a right-associative operator is built here for
  // the false case. The extra parentheses keep the macro from splitting its argument at the commas
  // inside the braces.
  EXPECT_FALSE((stackwise::Operator{"^", 2, "right"}.IsLeftAssociative()));
}

// Pop reports an empty stack through its flag. Top has no flag, so an empty Token is the sign
// there. Top also leaves the operator in place, as the Pop after it shows.
TEST(Stack, PopAndTopOfEmptyStack) {
  stackwise::Stack stack;
  auto [op, ok] = stack.Pop();
  EXPECT_FALSE(ok);
  EXPECT_EQ(op.Token, "");
  EXPECT_EQ(stack.Top().Token, "");
  stack.Push(stackwise::operators().at("+"));
  stack.Push(stackwise::operators().at("*"));
  EXPECT_EQ(stack.Top().Token, "*");
  EXPECT_EQ(stack.Pop().first.Token, "*");
  EXPECT_EQ(stack.Pop().first.Token, "+");
  EXPECT_TRUE(stack.IsEmpty());
}

}  // namespace
