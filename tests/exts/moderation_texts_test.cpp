// Whom a moderation command's words name, the reason, the audit-log text and
// the report's embed.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "internal/exts/moderation_texts.hpp"

namespace halcy::exts {
namespace {

// The discriminator defaults to "0"; the audit-log text prints it after a #, so tests of that text
// pass one of their own.
discord::User user(std::uint64_t id, std::string name = "u", std::string discriminator = "0") {
  discord::User out;
  out.ID = discord::Snowflake(id);
  out.Username = std::move(name);
  out.Discriminator = std::move(discriminator);
  return out;
}

struct TargetCase {
  const char* name;
  std::vector<discord::User> mentions;
  std::vector<std::string> words;
  std::uint64_t target;  // 0: resolution fails
};

// GoogleTest finds this by argument lookup in the type's namespace and prints the case's name
// instead of a dump of its bytes.
void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.name; }

class ModerationTargetTest : public ::testing::TestWithParam<TargetCase> {};

// A target of 0 in the table stands for failure, so no row can expect the ID 0 itself.
TEST_P(ModerationTargetTest, Resolves) {
  const auto& c = GetParam();
  auto target = ModerationTarget(c.mentions, c.words);
  if (c.target == 0) {
    EXPECT_FALSE(target);
  } else {
    // Fatal, since the next line reads the value; the error's text is evaluated only when there is
    // no value.
    ASSERT_TRUE(target) << target.error().text();
    EXPECT_EQ(target->Value(), c.target);
  }
}

// A mention outranks the words: the first row resolves to 456 although "123" comes first. Without
// one, just the first word counts, and of the mention forms only the one with the exclamation mark
// is unwrapped. The case names become part of the test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Words, ModerationTargetTest,
    ::testing::Values(TargetCase{"first_mention_wins", {user(456), user(789)}, {"123", "<@456>", "spam"}, 456},
                      TargetCase{"mention_without_words", {user(456)}, {}, 456},
                      TargetCase{"plain_id", {}, {"42", "spam"}, 42},
                      TargetCase{"nickname_form_unwrapped", {}, {"<@!42>"}, 42},
                      TargetCase{"plain_form_kept", {}, {"<@42>"}, 0},
                      TargetCase{"empty_nickname_form", {}, {"<@!>"}, 0}, TargetCase{"not_closed", {}, {"<@!42"}, 0},
                      TargetCase{"no_words", {}, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Having no word at all is reported like a malformed one, through the error and not through an
// empty ID.
TEST(ModerationTarget, NoWordsSaySo) {
  auto target = ModerationTarget({}, {});
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error().text(), "that is not a valid id");
}

// The first word is dropped whether or not it named the target. When a mention did, the mention's
// own text can stay in the reason, as in "<@456> spam".
TEST(ModerationReason, WordsAfterTheFirst) {
  EXPECT_EQ(ModerationReason({}), "No Reason Given");
  EXPECT_EQ(ModerationReason({"42"}), "No Reason Given");
  EXPECT_EQ(ModerationReason({"123", "<@456>", "spam"}), "<@456> spam");
  EXPECT_EQ(AuditLogReason(user(1, "alice", "1234"), "spamming links"), "alice#1234: spamming links");
  EXPECT_EQ(AuditLogReason(user(1, "alice", "1234"), ModerationReason({"42"})), "alice#1234: No Reason Given");
}

TEST(ModerationEmbed, OnlyTitleDescriptionColourAndLocalTime) {
  using namespace std::chrono;
  // Taken once and handed in, so the expected stamp is made from the same instant and cannot
  // differ by a second.
  const auto now = system_clock::now();
  const auto embed = ModerationEmbed("User Kicked", "User bob#0 was kicked by alice.\nReason: r", 0xFF8C00, now);
  EXPECT_EQ(embed.Title, "User Kicked");
  EXPECT_EQ(embed.Color, 0xFF8C00u);
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  // strftime returns the number of characters written, 19 for this format, and that becomes the
  // string's length. The time is in the machine's local zone, so the expectation is computed
  // rather than fixed.
  EXPECT_EQ(embed.Timestamp, std::string(stamp, std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local)));
  EXPECT_FALSE(embed.Footer);
  EXPECT_FALSE(embed.Author);
  EXPECT_TRUE(embed.Fields.empty());
  EXPECT_TRUE(embed.ThumbnailURL.empty());
}

}  // namespace
}  // namespace halcy::exts
