// Chat commands end to end: each reply as the stand-in receives it.
#include <boost/json.hpp>

#include <regex>
#include <thread>

#include "tests/e2e/bot_fixture.hpp"

namespace halcy::testing {
namespace {

using namespace standin::sandbox;

class CommandsTest : public BotFixture {
 protected:
  void SetUp() override {
    BotFixture::SetUp();
    StartBot();
    ProvisionGuild();
    for (const char* id : {kOwner, kTester, kAlice, kBob}) {
      db_->Exec(std::string("INSERT INTO users (id) VALUES ('") + id + "')");
    }
  }

  // The last message the bot sent in the channel, as Discord holds it.
  boost::json::object LastBotMessage(const std::string& channel = kGeneral) const {
    // Searches from the back so that the newest match wins, and skips what users posted. With no
    // bot message the result is an empty object, on which at("content") throws and so fails the
    // test.
    const std::string bot_id = discord_->World().BotUserId();
    auto messages = discord_->World().ChannelMessages(channel);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      if (it->at("author").at("id").as_string() == bot_id) return *it;
    }
    return {};
  }
};

struct Exchange {
  const char* author;
  const char* line;
  const char* reply;
};

// The rows run in order against one bot and depend on each other: slc sets the channel glc
// reports, Red is marked before bob takes it, and the second addtag fails because the first stored
// the tag.
TEST_F(CommandsTest, RepliesAsUsersSeeThem) {
  // In the P row that prints A, eight rounds of the loop add 8 each to the next cell, and one more
  // makes 65, the code of A. In "+()" the cell stays at 1, so the loop ends only at the
  // instruction limit. The @everyone literal is split because the e after \xB0 is a hex digit and
  // would be read into the escape.
  const Exchange exchanges[] = {
      {kBob, "Hy.say hello   \"big world\"", "hello big world"},
      {kBob, "Hy.say @everyone look",
       "@\xEF\xBF\xB0"
       "everyone look"},
      {kBob, "Hy.encode 3 5", "39"},
      {kBob, "Hy.decode 39", "(3, 5)"},
      {kBob, "Hy.RPN 3 + 4 * 2 / ( 1 - 5 )", "3 4 2 * 1 5 - / +"},
      {kBob, "Hy.math 2 * 1000000", "The result is: 2e+06"},
      {kBob, "Hy.P ++++++++(R++++++++L-)R+", "A"},
      {kBob, "Hy.P", "Couldn't send results"},
      {kBob, "Hy.prpn 1.5 1 +", "The result is: 2.5"},
      {kBob, "Hy.P (", "Unmatched Bracket: ( at position 1"},
      {kBob, "Hy.P +()", "Program did not halt within 10000000 instructions"},
      {kBob, "Hy.slc", "You don't have the correct permissions to run this command."},
      {kAlice, "Hy.addGuild", "Sorry, only the bot owner(s) can run that command!"},
      {kTester, "Hy.addGuild", "This guild is already in my database"},
      {kAlice, "Hy.slc <#300000000000000002>", "Logging Channel Updated."},
      {kAlice, "Hy.glc", "The logging channel is currently <#300000000000000002>"},
      {kAlice, "Hy.swc", "Welcomer Disabled."},
      {kAlice, "Hy.gwc", "The welcomer is disabled."},
      {kAlice, "Hy.gpr", "The puzzle role is not set."},
      {kTester, "Hy.make-role-self-assignable Red", "Red is now self assignable"},
      {kBob, "Hy.giverole Red", "Congratulations! The Red role has been added to your... Ummm... Thing."},
      {kBob, "Hy.giverole Blue", "You aren't allowed to assign yourself the Blue role"},  // never marked
      {kBob, "Hy.giverole Green", "Can't find that Role."},
      {kBob, "Hy.addtag greeting hello   there", "Tag greeting added successfully."},
      {kBob, "Hy.addtag greeting again", "That tag already exists"},
      {kBob, "Hy.tag greeting", "hello there"},
      {kBob, "Hy.tag Greeting", "Tag Greeting not found"},
  };
  for (const auto& e : exchanges) {
    SCOPED_TRACE(e.line);
    EXPECT_EQ(Ask(e.author, e.line), e.reply);
  }
}

TEST_F(CommandsTest, PingEditsItsReplyWithTheTime) {
  // The reply is "Pong!" until the edit lands a moment later.
  EXPECT_TRUE(Ask(kBob, "Hy.ping").starts_with("Pong!"));
  std::string content;
  // Polls for at most 200 times 10 ms, about two seconds. If the edit never comes, content is
  // still "Pong!" and the match below fails.
  for (int i = 0; i < 200; ++i) {
    content = std::string(LastBotMessage().at("content").as_string());
    if (content != "Pong!") break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(std::regex_match(content, std::regex(R"(Pong!\nPing Took \*\*[0-9.]+(ns|µs|ms|s)\*\*)"))) << content;
}

TEST_F(CommandsTest, UserEmbed) {
  // The answer is an embed without text, so the content is empty and the checks read the stored
  // message instead.
  EXPECT_EQ(Ask(kBob, std::string("Hy.user <@") + kAlice + ">"), "");
  auto embed = LastBotMessage().at("embeds").as_array().at(0).as_object();
  EXPECT_EQ(embed.at("title").as_string(), "alice#0  ");
  EXPECT_EQ(embed.at("description").as_string(), std::string("**** (") + kAlice + ")");
  auto fields = embed.at("fields").as_array();
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].at("name").as_string(), "Joined Guild:");
  EXPECT_EQ(fields[1].at("name").as_string(), "Joined Discord:");
  EXPECT_EQ(fields[2].at("value").as_string(), std::string("<@&") + kModeratorRole + ">");
  EXPECT_EQ(embed.at("color").as_int64(), 0x2ECC71);
  EXPECT_EQ(Ask(kBob, "Hy.user 999"), "Couldn't get that member");

  // By ID, and a bot account's title.
  Ask(kAlice, std::string("Hy.user ") + kBob);
  // The two trailing spaces belong to the title: they separate the name from the BOT mark, which a
  // user account lacks.
  EXPECT_EQ(LastBotMessage().at("embeds").as_array().at(0).at("title").as_string(), "bob#0  ");
  Ask(kAlice, "Hy.user " + discord_->World().BotUserId());
  EXPECT_EQ(LastBotMessage().at("embeds").as_array().at(0).at("title").as_string(), "Halcy#0  BOT");
}

TEST_F(CommandsTest, InviteSendsOneLinkPerWord) {
  // Each word becomes a client_id as it stands, x included, and the links keep the order of the
  // words.
  Post(kBob, "Hy.invite 1 2 x");
  auto messages = WaitForBotMessages(3);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "<https://discord.com/oauth2/authorize?client_id=1&scope=bot>");
  EXPECT_EQ(messages[2], "<https://discord.com/oauth2/authorize?client_id=x&scope=bot>");
  auto git = Ask(kBob, "Hy.git");
  auto embed = LastBotMessage().at("embeds").as_array().at(0).as_object();
  EXPECT_EQ(embed.at("title").as_string(), "Hi there, My code is on Github");
}

TEST_F(CommandsTest, InviteSendsAtMostTenLinksAndOneErrorForTheRest) {
  std::string line = "Hy.invite";
  // Builds 25 IDs, well over the limit of ten, so the expected total is ten links plus one error.
  for (int i = 1; i <= 25; ++i) line += " " + std::to_string(i);
  Post(kBob, line);
  // The error is reported after the last link is sent: once it is there, the
  // command has ended.
  auto messages = WaitForBotMessages(11);
  ASSERT_EQ(messages.size(), 11u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(messages[i], "<https://discord.com/oauth2/authorize?client_id=" + std::to_string(i + 1) + "&scope=bot>");
  }
  EXPECT_EQ(messages[10], "I only send 10 invite links at a time; the rest were skipped.");
}

}  // namespace
}  // namespace halcy::testing
