/*
 * Compares three reply functions with fixed texts: infix words to RPN, RPN words to a result, and
 * infix words to a result. Each test walks a table of cases, and failures come back as ordinary
 * reply text, so success and error share one string column.
 */
#include "internal/exts/math_replies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

struct ReplyCase {
  Words words;
  std::string reply;
};

TEST(RPNReply, Replies) {
  const ReplyCase cases[] = {
      {{"3", "+", "4", "*", "2", "/", "(", "1", "-", "5", ")"}, "3 4 2 * 1 5 - / +"},
      {{}, ""},
      {{"3+4*2"}, "invalid character 3+4*2"},
      {{")"}, "mismatched parentheses"},
  };
  for (const ReplyCase& c : cases) EXPECT_EQ(halcy::exts::RPNReply(c.words), c.reply);
}

TEST(ParseRPNReply, Replies) {
  // Evaluation answers with the number on top of the stack: "1 2" gives 2 and the unused 1 raises
  // no error.
  const ReplyCase cases[] = {
      {{"1.5", "1", "+"}, "The result is: 2.5"},
      {{"1", "2"}, "The result is: 2"},
      {{}, "no result"},
      {{"5", "+"}, "not enough operands on stack for +: [5]"},
      {{"2", "3", "^"}, R"(ReadNumber: parsing "^": invalid syntax)"},
  };
  for (const ReplyCase& c : cases) EXPECT_EQ(halcy::exts::ParseRPNReply(c.words), c.reply);
}

TEST(SolveReply, Replies) {
  // The first case evaluates 4*2=8, 1-5=-4, 8/-4=-2 and 3+(-2)=1. Infix refuses 1.5 although
  // ParseRPNReply reads it. Adding 1 to the largest int64 gives a rounded floating-point value
  // instead of wrapping.
  const ReplyCase cases[] = {
      {{"3", "+", "4", "*", "2", "/", "(", "1", "-", "5", ")"}, "The result is: 1"},
      {{"1", "/", "0"}, "The result is: +Inf"},
      {{"-1", "/", "0"}, "The result is: -Inf"},
      {{"7", "%", "0"}, "The result is: NaN"},
      {{"2", "*", "1000000"}, "The result is: 2e+06"},
      {{"10", "/", "4"}, "The result is: 2.5"},
      {{"3", "-", "-5"}, "The result is: 8"},
      {{"9223372036854775807", "+", "1"}, "The result is: 9.223372036854776e+18"},
      {{"1.5", "+", "1"}, "invalid character 1.5"},
      {{"3+4*2"}, "invalid character 3+4*2"},
      {{"1", "+", "2", ")"}, "mismatched parentheses"},
      // Empty RPN text: one empty token for the reader.
      {{}, R"(ReadNumber: parsing "": invalid syntax)"},
      // The unclosed ( reaches the evaluator as a token that is no number.
      {{"(", "1", "+", "2"}, R"(ReadNumber: parsing "(": invalid syntax)"},
      {{"1", "+"}, "not enough operands on stack for +: [1]"},
      {{"1", "2"}, "The result is: 2"},
  };
  for (const ReplyCase& c : cases) EXPECT_EQ(halcy::exts::SolveReply(c.words), c.reply);
}

}  // namespace
