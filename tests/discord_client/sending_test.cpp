// What the session sends, against the stand-in: who a message may ping, how
// long it may be, and what a flaky Discord costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include <boost/json/parse.hpp>

#include "discord/session.hpp"
#include "standin/standin.hpp"
#include "support/failure_log.hpp"

namespace halcy::testing {
namespace {

namespace discord = halcy::discord;
namespace json = boost::json;

constexpr const char* kMember = "200000000000000002";
constexpr const char* kGuild = "300000000000000001";
constexpr const char* kChannel = "300000000000000002";
constexpr const char* kRole = "300000000000000003";
constexpr const char* kOtherRole = "300000000000000004";

class SendingTest : public ::testing::Test {
 protected:
  // The order follows the references: the user exists before the guild that names it as owner, and
  // the guild before its roles, channel and members. A failed ASSERT here keeps the test body from
  // running, so no test meets an empty session_.
  void SetUp() override {
    auto& world = stand_in_.World();
    ASSERT_TRUE(world.AddUser({.id = kMember, .username = "ann"}));
    ASSERT_TRUE(world.AddGuild({.id = kGuild, .name = "Guild", .owner_id = kMember}));
    // Both roles are mentionable, so a role that stays silent below was held back by what the
    // message allows, not by the role's own setting.
    ASSERT_TRUE(world.AddRole(kGuild, {.id = kRole, .name = "Puzzles", .mentionable = true}));
    ASSERT_TRUE(world.AddRole(kGuild, {.id = kOtherRole, .name = "Mods", .mentionable = true}));
    ASSERT_TRUE(world.AddChannel(kGuild, {.id = kChannel, .name = "general"}));
    ASSERT_TRUE(world.AddMember(kGuild, {.user_id = kMember}));
    ASSERT_TRUE(world.AddMember(kGuild, {.user_id = world.BotUserId()}));
    discord::SessionOptions options;
    options.token = stand_in_.Token();
    options.api_base = stand_in_.ApiBase();
    auto created = discord::Session::Create(options);
    ASSERT_TRUE(created) << created.error().text();
    session_ = std::move(*created);
  }

  static discord::Snowflake Id(const char* text) { return discord::Snowflake::Parse(text).value(); }

  // Declared before session_ so that it is destroyed after it: the session never outlives the
  // server its API base points to.
  standin::StandIn stand_in_;
  std::unique_ptr<discord::Session> session_;
};

// Whatever the text holds, @everyone, @here and roles do not ping; the member
// named does; a role pings where the message names it. The text is as sent.
TEST_F(SendingTest, OnlyUsersAndNamedRolesPing) {
  // A user mention is <@id> and a role mention <@&id>; the ampersand is all that tells them apart.
  const std::string mention_user = std::string("<@") + kMember + ">";
  const std::string mention_role = std::string("<@&") + kRole + ">";
  const std::string mention_other = std::string("<@&") + kOtherRole + ">";
  struct Case {
    std::string name;
    std::string text;
    std::vector<discord::Snowflake> roles;
    std::vector<std::string> pinged_users;
    std::vector<std::string> pinged_roles;
  };
  // The last case mixes everything: its text names kRole, @everyone and kOtherRole, but only kRole
  // is allowed, so only kRole pings. The "a role" case holds the same kRole mention without
  // allowing it, and pings nobody.
  const std::vector<Case> cases = {
      {"everyone", "Tag @everyone not found", {}, {}, {}},
      {"here", "invalid character @here", {}, {}, {}},
      {"a role", "hi " + mention_role, {}, {}, {}},
      {"a user", "Welcome " + mention_user, {}, {kMember}, {}},
      {"the puzzle role", mention_role + " a new puzzle @everyone " + mention_other, {Id(kRole)}, {}, {kRole}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    discord::MessageCreate body;
    body.Content = c.text;
    body.AllowedRoles = c.roles;
    auto sent = session_->CreateMessage(Id(kChannel), body);
    ASSERT_TRUE(sent) << sent.error().text();
    const std::string id = sent->ID.ToString();
    EXPECT_EQ(sent->Content, c.text);
    // All cases post to the same channel, so the pings are looked up by the ID of the message just
    // sent.
    auto pings = stand_in_.World().PingsOf(kChannel, id);
    ASSERT_TRUE(pings);
    EXPECT_FALSE(pings->everyone);
    EXPECT_EQ(pings->users, c.pinged_users);
    EXPECT_EQ(pings->roles, c.pinged_roles);
    EXPECT_FALSE(sent->MentionEveryone);
  }
  // SendText and an edit carry them too.
  auto text = session_->SendText(Id(kChannel), "@everyone");
  ASSERT_TRUE(text);
  // Under Discord's allowed_mentions, a kind left out of "parse" does not ping. With only "users"
  // listed, @everyone and role mentions stay plain text.
  EXPECT_EQ(stand_in_.World().AllowedMentions(kChannel, text->ID.ToString()), json::parse(R"({"parse":["users"]})"));
  discord::MessageEdit edit;
  // The edit allows no role, so the mention it brings in must stay as silent as in a new message.
  // Its pings are read under the old ID, which an edit keeps.
  edit.Content = "now " + mention_role + " @here";
  ASSERT_TRUE(session_->EditMessage(Id(kChannel), text->ID, edit));
  auto pings = stand_in_.World().PingsOf(kChannel, text->ID.ToString());
  EXPECT_FALSE(pings->everyone);
  EXPECT_TRUE(pings->roles.empty());
}

// Texts over Discord's limits are cut, so the member sees the reply.
TEST_F(SendingTest, LongRepliesAreCutNotLost) {
  // With "Tag " and " not found" around it, the text is 4 + 3000 + 10 = 3014 characters, over
  // Discord's limit of 2000 for message content.
  const std::string word(3000, 'w');
  auto sent = session_->SendText(Id(kChannel), "Tag " + word + " not found");
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_TRUE(sent->Content.starts_with("Tag www"));
  // A "w" right before the ellipsis shows the cut fell inside the long word: the tail " not found"
  // is gone and U+2026 marks the place.
  EXPECT_TRUE(sent->Content.ends_with("w\u2026"));
  discord::Embed embed;
  // Both parts are too long on their own: 5000 against 4096 for a description, and 2000 against
  // 1024 for a field value.
  embed.Description = std::string(5000, 'd');
  embed.Fields.push_back({"Result", std::string(2000, 'v'), false});
  ASSERT_TRUE(session_->SendEmbed(Id(kChannel), embed));
  // One message for the text and one for the embed: the excess is cut off, not posted as a further
  // message.
  EXPECT_EQ(stand_in_.World().ChannelMessages(kChannel).size(), 2u);
}

// Discord made the message but its answers were lost to 5xx: the retries
// carry the same nonce, and the member sees one reply.
TEST_F(SendingTest, ServerErrorsAreRetriedWithoutPostingTwice) {
  // The message is created before the 502 goes out, and this happens twice. So the first try posts
  // and looks failed, the second looks failed too, and the third gets an answer: three requests,
  // one message.
  stand_in_.Rest().faults().FailAfterServing("POST", "/channels/{channel_id}/messages", 502,
                                             json::object{{"message", "502: Bad Gateway"}, {"code", 0}}, 2);
  auto sent = session_->SendText(Id(kChannel), "pong");
  ASSERT_TRUE(sent) << sent.error().text();
  const auto messages = stand_in_.World().ChannelMessages(kChannel);
  ASSERT_EQ(messages.size(), 1u);
  // The ID from the third answer must be that of the message the first try made.
  EXPECT_EQ(messages[0].at("id"), json::value(sent->ID.ToString()));
  std::vector<json::value> nonces;
  for (const auto& request : stand_in_.Rest().Requests()) {
    auto body = json::parse(request.body).as_object();
    EXPECT_EQ(body.at("enforce_nonce"), json::value(true));
    nonces.push_back(body.at("nonce"));
  }
  ASSERT_EQ(nonces.size(), 3u);
  EXPECT_EQ(nonces[0], nonces[1]);
  EXPECT_EQ(nonces[1], nonces[2]);

  // Each message has a nonce of its own.
  auto second = session_->SendText(Id(kChannel), "pong again");
  ASSERT_TRUE(second);
  // With enforce_nonce, a repeated nonce would bring back the first message, so a new ID and a
  // second stored message show that the nonce changed.
  EXPECT_NE(second->ID, sent->ID);
  EXPECT_EQ(stand_in_.World().ChannelMessages(kChannel).size(), 2u);
}

// A send that fails for good says so in one logger line, however many tries
// it took; while sends to the channel keep failing, one line a minute with a
// count; and one line when a send works again.
TEST_F(SendingTest, FailedSendLogsOneLine) {
  // A clock moved by hand: the log reads it through the reference captured below, so a minute
  // passes when the test adds to it, without sleeping.
  std::chrono::steady_clock::time_point now{};
  FailureLog failures(std::chrono::minutes(1), [&now] { return now; });
  discord::SessionOptions options;
  options.token = stand_in_.Token();
  options.api_base = stand_in_.ApiBase();
  // The session gets a plain pointer, so the log is declared before the session and destroyed
  // after it.
  options.failures = &failures;
  auto created = discord::Session::Create(options);
  ASSERT_TRUE(created) << created.error().text();
  auto& session = **created;

  struct Case {
    std::string name;
    std::function<void(standin::Faults&)> fault;
    // The start of the error text, matched right after "failed: "; whatever follows it in the line
    // is not checked.
    std::string error;
  };
  const std::vector<Case> cases = {
      {"server errors",
       [](standin::Faults& f) {
         // A count of 1000 outlasts all tries of the three failing sends, so the fault holds until
         // Clear() removes it.
         f.FailRoute("POST", "/channels/{channel_id}/messages", 500,
                     json::object{{"message", "500: Internal Server Error"}, {"code", 0}}, 1000);
       },
       "HTTP 500"},
      {"lost connections",
       [](standin::Faults& f) { f.DropConnection("POST", "/channels/{channel_id}/messages", 1000); },
       "Discord request"},
      {"refused by Discord",
       [](standin::Faults& f) {
         f.FailRoute("POST", "/channels/{channel_id}/messages", 403,
                     json::object{{"message", "Missing Permissions"}, {"code", 50013}}, 1000);
       },
       "HTTP 403"},
  };
  const std::string subject = std::string("Sending a message to channel ") + kChannel;
  // What one send logs.
  auto send = [&](bool works) {
    ::testing::internal::CaptureStderr();
    auto sent = session.SendText(Id(kChannel), "lost");
    // EXPECT and not ASSERT: an ASSERT returns without a value, which a lambda returning a string
    // cannot do, and it would leave stderr captured.
    EXPECT_EQ(static_cast<bool>(sent), works);
    return ::testing::internal::GetCapturedStderr();
  };
  // Each case walks one streak. The first failure logs, the second falls within the minute and is
  // silent, and the third, 61 seconds on, logs "2 more times" (the second and itself) and "3 in
  // all". The first success then reports 3 failures, and the next one is silent. That success ends
  // the streak, so the following case starts again with a plain "failed" line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stand_in_.Rest().faults().Clear();
    c.fault(stand_in_.Rest().faults());
    std::string logged = send(false);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_NE(logged.find(subject + " failed: " + c.error), std::string::npos) << logged;
    EXPECT_EQ(send(false), "");
    now += std::chrono::seconds(61);
    logged = send(false);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_NE(logged.find(subject + " still fails: 2 more times since the last line, 3 in all: " + c.error),
              std::string::npos)
        << logged;
    stand_in_.Rest().faults().Clear();
    logged = send(true);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_NE(logged.find(subject + " works again, after 3 failures"), std::string::npos) << logged;
    EXPECT_EQ(send(true), "");
  }
}

}  // namespace
}  // namespace halcy::testing
