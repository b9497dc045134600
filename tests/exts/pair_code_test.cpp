/*
 * Checks a code that packs two numbers into one by interleaving their bits, the first on the even
 * bits and the second on the odd ones. Two tables drive the reply functions from typed words to
 * the exact text, or to no reply when the words are too few, too many or not 64-bit integers. A
 * round trip over random pairs then checks the encoder and decoder against each other, within the
 * range where nothing is lost.
 */
#include "internal/exts/pair_code.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using halcy::exts::DecodePair;
using halcy::exts::DecodeReply;
using halcy::exts::EncodePair;
using halcy::exts::EncodeReply;

// No value means that the command stays silent, which is different from replying with an empty
// text.
struct ReplyCase {
  std::vector<std::string> words;
  std::optional<std::string> reply;
};

TEST(Encode, Replies) {
  // For 3 and 5: binary 11 spreads to bits 0 and 2, making 5, and binary 101 to bits 1 and 5,
  // making 34; together 39. Only the low 32 bits of either number take part, so bit 31 of the
  // second lands on the sign bit.
  const ReplyCase cases[] = {
      {{"3", "5"}, "39"},
      {{"1", "0"}, "1"},
      {{"0", "1"}, "2"},
      {{"0", "0"}, "0"},
      {{"+3", "005"}, "39"},
      {{"4294967296", "0"}, "0"},  // bit 32 of x is lost
      {{"0", "2147483648"}, "-9223372036854775808"},
      {{"-1", "0"}, "6148914691236517205"},   // every even bit
      {{"0", "-1"}, "-6148914691236517206"},  // every odd bit
      {{"-1", "-1"}, "-1"},
      {{"9223372036854775807", "-9223372036854775808"}, "6148914691236517205"},
      // No reply at all.
      {{}, std::nullopt},
      {{"1"}, std::nullopt},
      {{"1", "2", "3"}, std::nullopt},
      {{"a", "b"}, std::nullopt},
      {{"1", "1.5"}, std::nullopt},
      {{"9223372036854775808", "0"}, std::nullopt},
      {{"1 ", "2"}, std::nullopt},
  };
  for (const ReplyCase& c : cases) EXPECT_EQ(EncodeReply(c.words), c.reply) << ::testing::PrintToString(c.words);
}

TEST(Decode, Replies) {
  // 39 is binary 100111: its even bits give 11, or 3, and its odd bits 101, or 5. The largest
  // input has bit 63 clear, so the second number stops at 2147483647.
  const ReplyCase cases[] = {
      {{"39"}, "(3, 5)"},
      {{"1"}, "(1, 0)"},
      {{"2"}, "(0, 1)"},
      {{"0"}, "(0, 0)"},
      {{"6148914691236517205"}, "(4294967295, 0)"},
      {{"9223372036854775807"}, "(4294967295, 2147483647)"},
      // Zero and below decode to nothing set.
      {{"-9223372036854775808"}, "(0, 0)"},
      {{"-39"}, "(0, 0)"},
      {{}, std::nullopt},
      {{"1", "2"}, std::nullopt},
      {{"x"}, std::nullopt},
      {{"-9223372036854775809"}, std::nullopt},
  };
  for (const ReplyCase& c : cases) EXPECT_EQ(DecodeReply(c.words), c.reply) << ::testing::PrintToString(c.words);
}

TEST(PairCode, DecodeUndoesEncodeForNonNegativeLowHalves) {
  // A fixed seed makes a failing pair come up again on the next run.
  std::mt19937_64 random(7);
  for (int i = 0; i < 10000; ++i) {
    // Kept to 32 bits, since the encoder drops the higher ones and the pair could not come back
    // whole.
    auto x = static_cast<std::int64_t>(random() & 0xFFFFFFFFu);
    auto y = static_cast<std::int64_t>(random() & 0x7FFFFFFFu);  // bit 31 of y would make z negative
    EXPECT_EQ(DecodePair(EncodePair(x, y)), std::make_pair(x, y)) << x << " " << y;
  }
}

}  // namespace
