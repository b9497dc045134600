// The phrase and its cluster: an exact substring of the text, matches that
// begin at most 5 characters after the previous one join it, anything
// further is ignored.
#include <gtest/gtest.h>

#include <string>

#include "pkg/dateparse/dateparse.hpp"
#include "tests/dateparse/local_zone.hpp"

namespace halcy::dateparse {
namespace {

using namespace std::chrono_literals;
using testing::Local;
using testing::ScopedZone;
using testing::Stamp;

struct PhraseCase {
  std::string text;
  std::string phrase;
  std::size_t offset;
  const char* time;
};

class ContractTest : public ::testing::Test {
 protected:
  ScopedZone zone_{"XST-05:30"};
  std::chrono::system_clock::time_point base_ = Local(2027, 3, 10, 14, 30);
};

TEST_F(ContractTest, ClusterJoinsMatchesAtMostFiveCharactersApart) {
  const PhraseCase cases[] = {
      // Five blanks between: one cluster, the blanks inside the phrase.
      {"tomorrow     at 5pm", "tomorrow     at 5pm", 0, "2027-03-11 17:00:00"},
      // Six: the second match is beyond the cluster.
      {"tomorrow      at 5pm", "tomorrow", 0, "2027-03-11 09:00:00"},
      {"tomorrow and at 5pm", "tomorrow and at 5pm", 0, "2027-03-11 17:00:00"},
      // Characters, not bytes: two cups and two blanks are four.
      {"tomorrow \xE2\x98\x95\xE2\x98\x95 at 5pm", "tomorrow \xE2\x98\x95\xE2\x98\x95 at 5pm", 0,
       "2027-03-11 17:00:00"},
      {"tomorrow \xE2\x98\x95\xE2\x98\x95\xE2\x98\x95\xE2\x98\x95 at 5pm", "tomorrow", 0, "2027-03-11 09:00:00"},
      {"tomorrow, then at 5pm", "tomorrow", 0, "2027-03-11 09:00:00"},
      // Three matches in a row.
      {"on friday, at 3pm, in the afternoon", "on friday, at 3pm, in the afternoon", 0, "2027-03-12 15:00:00"},
      // Only the first cluster counts.
      {"in 2 hours to stretch and tomorrow at 5", "in 2 hours", 0, "2027-03-10 16:30:00"},
      {"at 5pm call mom, on friday call dad", "at 5pm", 0, "2027-03-10 17:00:00"},
  };
  for (const PhraseCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<std::optional<Match>> r = Parse(c.text, base_);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->phrase, c.phrase);
    EXPECT_EQ((*r)->offset, c.offset);
    EXPECT_EQ(Stamp((*r)->time), c.time);
  }
}

TEST_F(ContractTest, PhraseIsTheExactSubstringAtItsOffset) {
  const PhraseCase cases[] = {
      {"in 2 hours take out the trash", "in 2 hours", 0, "2027-03-10 16:30:00"},
      {"me in 2 hours to stretch", "in 2 hours", 3, "2027-03-10 16:30:00"},
      {"take out the trash in 2 hours", "in 2 hours", 19, "2027-03-10 16:30:00"},
      // Letter case and marks as written.
      {"Call Mom TOMORROW At 5PM!", "TOMORROW At 5PM", 9, "2027-03-11 17:00:00"},
      {"dentist: Next Tues @ 2:30.", "Next Tues @ 2:30", 9, "2027-03-16 14:30:00"},
      // Offsets count bytes: the cup is three.
      {"\xE2\x98\x95 in 5 minutes", "in 5 minutes", 4, "2027-03-10 14:35:00"},
      {"caf\xC3\xA9 at 9am", "at 9am", 6, "2027-03-11 09:00:00"},
      // Curly apostrophes and no-break spaces are read like their plain kin.
      {"at 5 o\xE2\x80\x99"
       "clock",
       "at 5 o\xE2\x80\x99"
       "clock",
       0, "2027-03-10 17:00:00"},
      {"tomorrow\xC2\xA0"
       "at 9",
       "tomorrow\xC2\xA0"
       "at 9",
       0, "2027-03-11 09:00:00"},
  };
  for (const PhraseCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<std::optional<Match>> r = Parse(c.text, base_);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->phrase, c.phrase);
    EXPECT_EQ((*r)->offset, c.offset);
    EXPECT_EQ(c.text.substr((*r)->offset, (*r)->phrase.size()), (*r)->phrase);
    EXPECT_EQ(Stamp((*r)->time), c.time);
  }
}

TEST_F(ContractTest, MatchesBeginAndEndOnWordBoundaries) {
  for (const char* text : {"xin 5 minutes", "at 9x", "a5pm", "5pmx", "tomorrowland", "intonight"}) {
    SCOPED_TRACE(text);
    const Result<std::optional<Match>> r = Parse(text, base_);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value()) << (*r)->phrase;
  }
}

TEST_F(ContractTest, DurationsKeepTheBaseFractionOfASecond) {
  const auto base = base_ + 250ms;
  const Result<std::optional<Match>> r = Parse("in 5 minutes", base);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->time, base + 5min);
}

}  // namespace
}  // namespace halcy::dateparse
