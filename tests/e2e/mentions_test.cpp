// What a member's text can make the bot do in Discord: ping nobody the bot
// did not mean to ping, and never lose a reply to its length.
#include <boost/json.hpp>

#include "tests/e2e/bot_fixture.hpp"

namespace halcy::testing {
namespace {

using namespace standin::sandbox;

class MentionsTest : public BotFixture {
 protected:
  void SetUp() override {
    BotFixture::SetUp();
    StartBot();
    ProvisionGuild();
    for (const char* id : {kOwner, kTester, kAlice, kBob}) {
      db_->Exec(std::string("INSERT INTO users (id) VALUES ('") + id + "')");
    }
  }

  // The ID of the bot's latest message in the channel.
  std::string LastBotMessageId(const std::string& channel = kGeneral) const {
    const std::string bot_id = discord_->World().BotUserId();
    auto messages = discord_->World().ChannelMessages(channel);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      if (it->at("author").at("id").as_string() == bot_id) return std::string(it->at("id").as_string());
    }
    return {};
  }
};

// A plain member's words reach the bot's replies, but @everyone, @here and
// role mentions in them ping nobody.
TEST_F(MentionsTest, MembersWordsInRepliesPingNobody) {
  const std::string role = std::string("<@&") + kModeratorRole + ">";
  for (const std::string& line : {std::string("Hy.tag @everyone"), std::string("Hy.tag @here"), "Hy.tag " + role,
                                  "Hy.say hi " + role, std::string("Hy.removerole @everyone")}) {
    SCOPED_TRACE(line);
    const std::string reply = Ask(kBob, line);
    ASSERT_FALSE(reply.empty());
    auto pings = discord_->World().PingsOf(kGeneral, LastBotMessageId());
    ASSERT_TRUE(pings);
    EXPECT_FALSE(pings->everyone) << reply;
    EXPECT_TRUE(pings->roles.empty()) << reply;
    EXPECT_EQ(discord_->World().AllowedMentions(kGeneral, LastBotMessageId()),
              boost::json::parse(R"({"parse": ["users"]})").as_object());
  }
}

// A reply that would pass Discord's 2,000 characters is cut, not refused.
TEST_F(MentionsTest, LongRepliesArrive) {
  const std::string name(1990, 'x');
  const std::string reply = Ask(kBob, "Hy.tag " + name);
  ASSERT_FALSE(reply.empty());
  std::size_t characters = 0;
  for (unsigned char c : reply) characters += (c & 0xC0) != 0x80;
  EXPECT_EQ(characters, 2000u);
  EXPECT_TRUE(reply.starts_with("Tag xxx")) << reply.substr(0, 40);
  EXPECT_TRUE(reply.ends_with("x not \u2026")) << reply.substr(reply.size() - 40);
}

}  // namespace
}  // namespace halcy::testing
