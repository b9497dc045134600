/*
 * Runs small tape programs through PReply, which takes words and gives a reply text or an error,
 * and through RunP, which takes one program and a step budget and gives the machine's final state.
 * Tables of fixed programs pin down replies, error texts and bracket rules. The last test then
 * holds RunP against ScanningMachine on random programs, comparing stop reason, step count and
 * tape.
 */
#include "internal/exts/tape_machine.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "internal/exts/tape_reply.hpp"
#include "tests/exts/tape_scanning_machine.hpp"

namespace {

using halcy::exts::PReply;
using halcy::exts::PRun;
using halcy::exts::PStop;
using halcy::exts::RunP;
using Words = std::vector<std::string>;

struct ReplyCase {
  Words words;
  std::string reply;
};

TEST(PReply, RepliesWithNonZeroCells) {
  // In the first program the loop runs 8 times and adds 8 to cell 1 each time, giving 64. The last
  // R+ makes it 65, "A", and cell 0 has counted down to zero, so it adds nothing. Cells wrap at
  // 256: 61 minuses give 195 (C3) and 87 give 169 (A9), together one é.
  const ReplyCase cases[] = {
      {{"++++++++(R++++++++L-)R+"}, "A"},
      {{}, ""},  // all zero: the empty text that Discord refuses
      {{"L+"}, "\x01"},
      {{"-"}, "\xEF\xBF\xBD"},  // byte 255 is no UTF-8
      {{"++", "++"}, "\x04"},   // words are glued together
      {{"(x)"}, ""},            // the skipped body is never examined
      {{"((x)y)+"}, "\x01"},
      {{"R+++L++"}, "\x02\x03"},  // cells in tape order, wherever the head is
      {{std::string(256, '+')}, ""},
      {{std::string(1999, 'R') + "+"}, "\x01"},
      {{std::string(1998, 'R') + "+R++"}, "\x02\x01"},                    // 1998 wraps to 0
      {{std::string(61, '-') + "R" + std::string(87, '-')}, "\xC3\xA9"},  // é: valid UTF-8 stays
      {{std::string(61, '-') + "R" + std::string(65, '+')},
       "\xEF\xBF\xBD"
       "A"},
  };
  for (const ReplyCase& c : cases) {
    auto r = PReply(c.words);
    // The streamed text is evaluated only on failure, so error() is not read from a successful
    // result.
    ASSERT_TRUE(r.has_value()) << ::testing::PrintToString(c.words) << ": " << r.error().message;
    EXPECT_EQ(*r, c.reply) << ::testing::PrintToString(c.words);
  }
}

TEST(PReply, AllOfTheTapeComesBack) {
  // 1999 cells of 1: the longest possible reply, still below Discord's 2000.
  std::string program;
  // The last R wraps the head to cell 0, but no + follows, so every cell stays at 1.
  for (int i = 0; i < 1999; ++i) program += "+R";
  auto r = PReply(Words{program});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, std::string(1999, '\x01'));
}

struct FailureCase {
  Words words;
  std::string message;
  std::string error;
};

TEST(PReply, Failures) {
  // Positions in the messages count from 1, and characters are reported as byte values, so é shows
  // its first UTF-8 byte, 195. In "-(-)+)" the loop counts the cell down to 0, + makes it 1, and
  // the final bracket must jump but finds its only candidate already paired.
  const FailureCase cases[] = {
      {{"+(x)"}, "Invalid Character: 120", "invalid character"},
      {{"l"}, "Invalid Character: 108", "invalid character"},
      {{"r"}, "Invalid Character: 114", "invalid character"},
      {{"```+```"}, "Invalid Character: 96", "invalid character"},
      {{"+\n+"}, "Invalid Character: 10", "invalid character"},
      {{"+ +"}, "Invalid Character: 32", "invalid character"},
      {{"é"}, "Invalid Character: 195", "invalid character"},
      // A jump whose bracket has no partner.
      {{"("}, "Unmatched Bracket: ( at position 1", "unmatched bracket"},
      {{"+-(()"}, "Unmatched Bracket: ( at position 3", "unmatched bracket"},
      {{"+)"}, "Unmatched Bracket: ) at position 2", "unmatched bracket"},
      {{"-(-)+)"}, "Unmatched Bracket: ) at position 6", "unmatched bracket"},
      // Programs that never end.
      {{"+()"}, "Program did not halt within 10000000 instructions", "instruction budget exhausted"},
      {{"+(R+L)"}, "Program did not halt within 10000000 instructions", "instruction budget exhausted"},
  };
  for (const FailureCase& c : cases) {
    auto r = PReply(c.words);
    ASSERT_FALSE(r.has_value()) << ::testing::PrintToString(c.words) << " gave " << ::testing::PrintToString(*r);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().error.text(), c.error);
  }
}

TEST(PReply, BracketWithoutPartnerIsFineUntilItMustJump) {
  // A ( jumps only on a zero cell and a ) only on a nonzero one, so none of these stray brackets
  // has to look for a partner.
  for (const char* program : {"+(", ")", "+(+", "(+)))"}) {
    auto r = PReply(Words{program});
    EXPECT_TRUE(r.has_value()) << program << ": " << r.error().message;
  }
}

TEST(RunP, StopsWhenTheBudgetRunsOut) {
  // Reaching the end with the budget just used up still counts as halting.
  PRun exact = RunP("+++", 3);
  EXPECT_EQ(exact.stop, PStop::Halted);
  EXPECT_EQ(exact.executed, 3u);
  PRun cut = RunP("+++", 2);
  EXPECT_EQ(cut.stop, PStop::OutOfBudget);
  // The index, from 0, of the first instruction not run.
  EXPECT_EQ(cut.position, 2u);
  EXPECT_EQ(cut.tape[0], 2);
  PRun forever = RunP("+()");
  EXPECT_EQ(forever.stop, PStop::OutOfBudget);
  EXPECT_EQ(forever.executed, halcy::exts::kPInstructionBudget);
}

TEST(RunP, AgreesWithBracketScansOnRandomPrograms) {
  // A fixed seed gives the same programs on every run.
  std::mt19937 random(1999);
  const char alphabet[] = "+-RL()()x";
  for (int i = 0; i < 20000; ++i) {
    std::string program(random() % 40, ' ');
    // Brackets appear twice in the alphabet to make jumps more frequent; the -1 leaves out the
    // terminating NUL.
    for (char& c : program) c = alphabet[random() % (sizeof alphabet - 1)];
    PRun fast = RunP(program, 5000);
    PRun slow = halcy::testing::ScanningMachine(program, 5000);
    ASSERT_EQ(fast.stop, slow.stop) << program;
    // A taken jump counts as one step, and its partner bracket is not counted.
    ASSERT_EQ(fast.executed, slow.executed) << program;
    // ScanningMachine reports position 0 for a halted run, so the position is compared only for
    // the other stops.
    if (fast.stop != PStop::Halted)
      ASSERT_EQ(fast.position, slow.position) << program;
    else
      ASSERT_EQ(fast.head, slow.head) << program;
    ASSERT_EQ(fast.tape, slow.tape) << program;
  }
}

}  // namespace
