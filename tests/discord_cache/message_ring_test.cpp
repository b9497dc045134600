// The ring of a channel's latest messages: its order, its limit, replays and
// removals, also once it has gone round.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "discord/cache/message_ring.hpp"

namespace halcy::discord {
namespace {

// Replays scripted adds and removals against a MessageRing of a given limit and compares what is
// left with a written-out expectation. A RingCase holds its script as Steps built by Add and
// Remove, and one parameterised test body runs it from the first step to the last on a ring of its
// own. The comparison happens after the last step, so a case states an end result and not the
// states in between.
struct Step {
  enum Kind { kAdd, kRemove } kind;
  std::uint64_t id;
  std::string content{};
};

struct RingCase {
  std::string name;
  std::size_t limit;
  std::vector<Step> steps;
  std::vector<std::uint64_t> want_ids;       // oldest first
  std::vector<std::string> want_contents{};  // when given, in the same order
};

void PrintTo(const RingCase& c, std::ostream* os) { *os << c.name; }

Step Add(std::uint64_t id, std::string content = {}) { return {Step::kAdd, id, std::move(content)}; }
Step Remove(std::uint64_t id) { return {Step::kRemove, id}; }

class MessageRingTest : public ::testing::TestWithParam<RingCase> {};

TEST_P(MessageRingTest, HoldsTheLatestMessagesOldestFirst) {
  const RingCase& c = GetParam();
  MessageRing ring(c.limit);
  for (const Step& step : c.steps) {
    if (step.kind == Step::kAdd) {
      Message message;
      message.ID = Snowflake(step.id);
      message.Content = step.content;
      ring.Add(std::move(message));
    } else {
      // A miss is no failure here: in one case 1 is removed after 4 has already pushed it out at
      // limit 3. A hit must carry the ID asked for, which would show a removal that took the wrong
      // place.
      auto removed = ring.Remove(Snowflake(step.id));
      if (removed) {
        EXPECT_EQ(removed->ID, Snowflake(step.id));
      }
    }
  }
  std::vector<std::uint64_t> ids;
  std::vector<std::string> contents;
  for (const Message& m : ring.All()) {
    ids.push_back(m.ID.Value());
    contents.push_back(m.Content);
    // All and Find are two ways to the same messages and must agree. The assertion ends the test
    // before the next line could dereference a null pointer.
    ASSERT_NE(ring.Find(m.ID), nullptr);
    EXPECT_EQ(ring.Find(m.ID)->Content, m.Content);
  }
  EXPECT_EQ(ids, c.want_ids);
  EXPECT_EQ(ring.Size(), c.want_ids.size());
  // An empty want_contents means the texts are not compared, so cases about order alone need not
  // spell them out.
  if (!c.want_contents.empty()) {
    EXPECT_EQ(contents, c.want_contents);
  }
}

// Worked example, "removed after going round" at limit 3: adding 1 to 5 leaves 3, 4, 5, and
// removing 4 leaves 3, 5. Adding 6 fills the free place without pushing anything out, and adding 7
// then drops 3, which gives 5, 6, 7.
INSTANTIATE_TEST_SUITE_P(
    Rings, MessageRingTest,
    ::testing::Values(RingCase{"below the limit", 3, {Add(1), Add(2)}, {1, 2}},
                      RingCase{"past the limit the oldest go", 3, {Add(1), Add(2), Add(3), Add(4), Add(5)}, {3, 4, 5}},
                      RingCase{
                          "gone round twice", 3, {Add(1), Add(2), Add(3), Add(4), Add(5), Add(6), Add(7)}, {5, 6, 7}},
                      RingCase{"a replay is replaced where it stands",
                               3,
                               {Add(1, "a"), Add(2, "b"), Add(3, "c"), Add(4, "d"), Add(3, "c again")},
                               {2, 3, 4},
                               {"b", "c again", "d"}},
                      RingCase{"an older ID not held is a new message", 3, {Add(5), Add(7), Add(6)}, {5, 7, 6}},
                      RingCase{"a removed message is not mistaken for held",
                               3,
                               {Add(1), Add(2), Remove(2), Add(2, "back")},
                               {1, 2},
                               {"", "back"}},
                      RingCase{"removed after going round",
                               3,
                               {Add(1), Add(2), Add(3), Add(4), Add(5), Remove(4), Add(6), Add(7)},
                               {5, 6, 7}},
                      RingCase{"removing what is not held changes nothing",
                               3,
                               {Add(1), Add(2), Add(3), Add(4), Remove(1), Add(5)},
                               {3, 4, 5}},
                      RingCase{"a limit of 0 keeps none", 0, {Add(1), Add(2)}, {}}),
    [](const ::testing::TestParamInfo<RingCase>& info) {
      std::string name;
      // GoogleTest wants letters, digits and underscores in a parameter name, so "below the limit"
      // becomes below_the_limit. Two case names must stay different after this replacement. The
      // cast is needed because isalnum is undefined for a negative char.
      for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

}  // namespace
}  // namespace halcy::discord
