// Slash commands end to end: the real bot registers its command table with
// the stand-in, and users run the commands as Discord's client does; every
// request the bot makes on the application command and interaction routes
// must fit Discord's OpenAPI description.
#include <boost/json.hpp>

#include <regex>
#include <thread>

#include "standin/api_routes.hpp"
#include "tests/discord_http/openapi_schema.hpp"
#include "tests/e2e/bot_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace halcy::testing {
namespace {

using namespace standin::sandbox;
namespace json = boost::json;
using Option = std::pair<std::string, std::string>;
using View = standin::World::InteractionView;

// The two paths are tried in order and the first schema that loads wins. With neither, the result
// is empty and TearDown skips its schema check instead of failing.
std::optional<OpenApiSchema> LoadSchema() {
  for (const char* path : {HALCY_DISCORD_OPENAPI, HALCY_DISCORD_OPENAPI_WORKTREE}) {
    if (auto schema = OpenApiSchema::Load(path)) return schema;
  }
  return std::nullopt;
}

// The argument is the route template, with its placeholder still in it, not the path that was
// sent: "/applications/{application_id}/commands" matches, a path with a real ID in that place
// does not.
bool SlashRoute(const std::string& route) {
  return route.starts_with("/applications/{application_id}/") || route.starts_with("/interactions/") ||
         route.starts_with("/webhooks/");
}

// A missing key, a JSON null and a value of another type all read as an empty string, so a wrong
// message fails the comparison that follows instead of throwing.
std::string Text(const json::object& message, std::string_view key = "content") {
  const auto* value = message.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

class SlashTest : public BotFixture {
 protected:
  void SetUp() override {
    BotFixture::SetUp();
    // On a busy test machine Discord's 3 seconds could decide a test's
    // outcome; the deadline's own test sets the limits it checks.
    discord_->World().SetInteractionLimits(30s, 15min);
    // The limits are set before the bot starts, so that no interaction of a test runs under the
    // shorter ones.
    StartBot();
    ProvisionGuild();
    for (const char* id : {kOwner, kTester, kAlice, kBob}) {
      db_->Exec(std::string("INSERT INTO users (id) VALUES ('") + id + "')");
    }
  }

  void TearDown() override {
    // Whatever the test did, the bot's requests fit Discord's schema.
    if (auto schema = LoadSchema()) {
      // Counts the requests that were really compared with the schema; without it a bot that sent
      // nothing on these routes would pass the loop below unnoticed.
      std::size_t checked = 0;
      for (const auto& request : discord_->Rest().Requests()) {
        if (!SlashRoute(request.route)) continue;
        ++checked;
        // OpenAPI names its operations in lower case, so "PUT" is looked up as "put". The cast to
        // unsigned char is needed because tolower is undefined for negative char values.
        std::string lower = request.method;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The schema's paths have no version prefix. The cut goes by length alone, eight
        // characters, so the recorded path must begin with "/api/v10".
        const std::string path = request.path.substr(std::string("/api/v10").size());
        auto op = schema->Find(lower, path);
        ASSERT_TRUE(op) << request.method << " " << request.route;
        // Stays empty for a request without a body, which keeps "no body" apart from a body that
        // is JSON null.
        std::optional<json::value> body;
        if (!request.body.empty()) body = json::parse(request.body);
        // The schema types default_member_permissions as an integer; Discord's
        // documentation and its API take the decimal string the bot sends.
        if (body && body->is_array()) {
          // Only the array form, the command list, is adjusted, and only in this parsed copy: "2"
          // becomes 2, while a null is left as it is. The recorded request keeps what the bot
          // sent.
          for (auto& command : body->as_array()) {
            auto& object = command.as_object();
            if (auto* bits = object.if_contains("default_member_permissions"); bits && bits->is_string()) {
              *bits = std::stoll(std::string(bits->get_string()));
            }
          }
        }
        std::map<std::string, std::string> query;
        // The query is taken from the target, which still carries it; the text after the "?" is
        // split into names and values for the validator.
        if (auto at = request.target.find('?'); at != std::string::npos) {
          query = standin::ParseQuery(request.target.substr(at + 1));
        }
        auto problems = schema->ValidateRequest(*op, path, query, body);
        // The message is evaluated only when the expectation fails, so front() is never called on
        // an empty list.
        EXPECT_TRUE(problems.empty()) << request.method << " " << request.route << ": " << problems.front();
      }
      if (slash_on_) {
        EXPECT_GT(checked, 0u) << "the bot made no request on the slash command routes";
      }
    }
    BotFixture::TearDown();
  }

  // TearDown expects at least one request on the slash routes while this is true. A test that
  // turns slash commands off must clear it, or its correct silence would count as a failure.
  bool slash_on_ = true;

  // A user runs the command in #general (or in a DM with guild empty); the
  // interaction's ID.
  std::string Slash(const std::string& user, const std::string& command, std::vector<Option> options = {},
                    bool as_client = true, const std::string& guild = kGuild) {
    auto id = discord_->World().UseSlashCommand({.guild_id = guild,
                                                 .channel_id = guild.empty() ? "" : kGeneral,
                                                 .user_id = user,
                                                 .command = command,
                                                 .options = std::move(options),
                                                 .as_client = as_client});
    EXPECT_TRUE(id) << (id ? "" : id.error().text());
    return id ? *id : std::string();
  }

  // Waits until the interaction has at least count answering messages.
  View WaitForAnswers(const std::string& id, std::size_t count = 1) {
    // Polls until the count is reached or 10 s have passed. Extra answers that are already there
    // come back too, so callers compare the size themselves. After a timeout the view may hold
    // fewer messages than asked for, or none, so the size must be checked before indexing.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      auto view = discord_->World().Interaction(id);
      if (view && view->messages.size() >= count) return *view;
      // The view is read before the clock is checked, so an answer that arrives during the last
      // sleep still counts. ADD_FAILURE is used because a fatal assertion cannot stand in a
      // function that returns a value.
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "fewer than " << count << " answers to interaction " << id;
        return view ? *view : View{};
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  // The first answer's text (content, or the first embed's title).
  std::string Answer(const std::string& user, const std::string& command, std::vector<Option> options = {}) {
    View view = WaitForAnswers(Slash(user, command, std::move(options)));
    if (view.messages.empty()) return {};
    const json::object& message = view.messages.front().message;
    // An embed goes before content: if the message has both, only the first embed's title is
    // returned.
    if (const auto& embeds = message.at("embeds").as_array(); !embeds.empty()) {
      return Text(embeds.front().as_object(), "title");
    }
    return Text(message);
  }
};

TEST_F(SlashTest, RegistersTheCommandTableOnceAndOnlyWhenItChanged) {
  EXPECT_TRUE(bot_->WaitForStdout("Registered 33 slash commands.", 1s));
  const auto commands = discord_->World().ApplicationCommands();
  std::map<std::string, json::object> by_name;
  for (const auto& command : commands) by_name[Text(command, "name")] = command;
  for (const char* name : {"ping", "say", "p", "rpn", "parserpn", "solve", "kick", "ban", "unban", "remind",
                           "set-logging-channel", "remove-self-assignable-role", "giverole", "addtag"}) {
    EXPECT_TRUE(by_name.contains(name)) << name;
  }
  // Owner-only commands and aliases are not offered.
  for (const char* name : {"addguild", "addGuild", "slc", "prpn", "math", "ban-no-delete"}) {
    EXPECT_FALSE(by_name.contains(name)) << name;
  }
  const json::object& kick = by_name["kick"];
  EXPECT_EQ(kick.at("default_member_permissions"), json::value("2"));
  EXPECT_EQ(kick.at("dm_permission"), json::value(false));
  EXPECT_EQ(json::serialize(kick.at("options")),
            R"j([{"type":6,"name":"user","description":"The member","required":true},)j"
            R"j({"type":3,"name":"reason","description":"Why (shown in the audit log)","required":false}])j");
  EXPECT_EQ(by_name["solve"].at("default_member_permissions"), json::value(nullptr));
  EXPECT_EQ(by_name["solve"].at("dm_permission"), json::value(true));
  EXPECT_EQ(by_name["set-logging-channel"].at("default_member_permissions"), json::value("32"));

  // A second start finds the same list and sends nothing.
  bot_->Signal(SIGTERM);
  ASSERT_TRUE(bot_->WaitExit(10s));
  discord_->Rest().ClearRequests();
  StartBot();
  EXPECT_TRUE(bot_->WaitForStdout("The slash commands are up to date.", 1s));
  int reads = 0;
  for (const auto& request : discord_->Rest().Requests()) {
    if (request.route != "/applications/{application_id}/commands") continue;
    EXPECT_EQ(request.method, "GET");
    ++reads;
  }
  EXPECT_EQ(reads, 1);
}

TEST_F(SlashTest, RegistersIntoOneGuildWhenAsked) {
  bot_->Signal(SIGTERM);
  ASSERT_TRUE(bot_->WaitExit(10s));
  discord_ = std::make_unique<standin::StandIn>();
  ASSERT_TRUE(standin::BuildSandboxWorld(discord_->World()));
  StartBot({{"HALCY_SLASH_GUILD", kGuild}});
  EXPECT_TRUE(discord_->World().ApplicationCommands().empty());
  EXPECT_EQ(discord_->World().ApplicationCommands(kGuild).size(), 33u);
}

TEST_F(SlashTest, OffRegistersNothingAndIgnoresInteractions) {
  bot_->Signal(SIGTERM);
  ASSERT_TRUE(bot_->WaitExit(10s));
  discord_ = std::make_unique<standin::StandIn>();
  ASSERT_TRUE(standin::BuildSandboxWorld(discord_->World()));
  StartBot({{"HALCY_SLASH", "off"}});
  slash_on_ = false;
  EXPECT_TRUE(discord_->World().ApplicationCommands().empty());
  for (const auto& request : discord_->Rest().Requests()) EXPECT_FALSE(SlashRoute(request.route)) << request.route;
}

// One row of the table below: the user runs the command with these options, and answer is the
// whole text that Answer must return, not a part of it.
struct Exchange {
  const char* user;
  const char* command;
  std::vector<Option> options;
  const char* answer;
};

TEST_F(SlashTest, EachFamilyAnswersAsItsPrefixedForm) {
  const Exchange exchanges[] = {
      // utility
      {kBob, "say", {{"message", "hello   \"big world\""}}, "hello big world"},
      {kBob,
       "say",
       {{"message", "@everyone look"}},
       "@\xEF\xBF\xB0"
       "everyone look"},
      {kBob, "git", {}, "Hi there, My code is on Github"},
      // math
      {kBob, "solve", {{"expression", "2 + 2"}}, "The result is: 4"},
      {kBob, "encode", {{"x", "3"}, {"y", "5"}}, "39"},
      {kBob, "decode", {{"z", "39"}}, "(3, 5)"},
      // where the prefixed form says nothing, an answer of ours
      {kBob, "encode", {{"x", "a"}, {"y", "5"}}, "That gave no answer: check the options and try again."},
      {kBob, "decode", {{"z", "abc"}}, "That gave no answer: check the options and try again."},
      {kBob, "rpn", {{"expression", "3 + 4 * 2 / ( 1 - 5 )"}}, "3 4 2 * 1 5 - / +"},
      {kBob, "parserpn", {{"expression", "1.5 1 +"}}, "The result is: 2.5"},
      // P''
      {kBob, "p", {{"program", "++++++++(R++++++++L-)R+"}}, "A"},
      // settings
      {kAlice, "set-logging-channel", {{"channel", "logs"}}, "Logging Channel Updated."},
      {kAlice, "get-logging-channel", {}, "The logging channel is currently <#300000000000000002>"},
      {kAlice, "set-welcome-channel", {}, "Welcomer Disabled."},
      // roles
      {kTester, "make-role-self-assignable", {{"role", "Red"}}, "Red is now self assignable"},
      {kBob, "giverole", {{"role", "Red"}}, "Congratulations! The Red role has been added to your... Ummm... Thing."},
      // tags
      {kBob, "addtag", {{"name", "greeting"}, {"content", "hello   there"}}, "Tag greeting added successfully."},
      {kBob, "tag", {{"name", "greeting"}}, "hello there"},
      // moderation
      {kAlice, "kick", {{"user", "bob"}, {"reason", "spam"}}, "User bob#0 has been kicked."},
  };
  for (const auto& e : exchanges) {
    SCOPED_TRACE(e.command);
    EXPECT_EQ(Answer(e.user, e.command, e.options), e.answer);
  }
  EXPECT_FALSE(discord_->World().MemberObject(kGuild, kBob));
  // The kick's audit-log reason is the option's text.
  EXPECT_EQ(Text(discord_->World().AuditLogEntries(kGuild).front(), "reason"), "alice#0: spam");
}

// In a thread the interaction's channel is the thread: the answer is posted
// there, and checks that read the channel see the thread. An archived
// thread offers no commands.
TEST_F(SlashTest, CommandsInAThreadAreAnsweredThere) {
  auto& world = discord_->World();
  auto thread = world.StartThread(kGeneral, kBob, {.name = "questions"});
  ASSERT_TRUE(thread) << thread.error().text();
  struct Case {
    std::string user, command, answer;
  };
  const Case cases[] = {
      {kBob, "solve", "The result is: 4"},
      {kAlice, "get-logging-channel", "The logging channel is not set."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::vector<Option> options;
    if (c.command == "solve") options.push_back({"expression", "2 + 2"});
    auto id = world.UseSlashCommand(
        {.guild_id = kGuild, .channel_id = *thread, .user_id = c.user, .command = c.command, .options = options});
    ASSERT_TRUE(id) << id.error().text();
    View view = WaitForAnswers(*id);
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(Text(view.messages.front().message), c.answer);
    EXPECT_EQ(Text(view.messages.front().message, "channel_id"), *thread);
  }
  EXPECT_EQ(BotMessages(*thread).size(), 2u);
  EXPECT_TRUE(BotMessages(kGeneral).empty());
  ASSERT_TRUE(world.SetThreadArchived(*thread, true));
  EXPECT_FALSE(world.UseSlashCommand({.guild_id = kGuild, .channel_id = *thread, .user_id = kBob, .command = "git"}));
}

TEST_F(SlashTest, PingEditsItsResponseWithTheTime) {
  const std::string id = Slash(kBob, "ping");
  // The raw string passes \n on to the regex, which reads it as a line break. The units are
  // alternatives in a group because µ takes more than one byte, which a character class of a byte
  // regex would tear apart.
  const std::regex timed(R"(Pong!\nPing Took \*\*[0-9.]+(ns|µs|ms|s)\*\*)");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::string content;
  // WaitForAnswers would return at the first message, possibly before the edit. This loop goes on
  // until the text has the time in it, and keeps the last text seen for the failure message.
  while (std::chrono::steady_clock::now() < deadline) {
    auto view = discord_->World().Interaction(id);
    if (view && !view->messages.empty()) content = Text(view->messages.front().message);
    if (std::regex_match(content, timed)) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(std::regex_match(content, timed)) << content;
  auto view = discord_->World().Interaction(id);
  // Type 4 answers with a message at once, type 5 would be a deferral. A single message shows that
  // the time was edited into the first answer and not sent as a second one.
  EXPECT_EQ(view->response_type, 4);
  EXPECT_EQ(view->messages.size(), 1u);
}

TEST_F(SlashTest, RemindSaysItReactedNothing) {
  // The time phrase "in 2 hours" is cut out of the text and "me to stretch" remains, both in the
  // answer and in the stored task.
  const std::string answer = Answer(kBob, "remind", {{"reminder", "me in 2 hours to stretch"}});
  // Only the beginning and the end are compared, since the time between them depends on when the
  // test runs.
  EXPECT_TRUE(answer.starts_with("I will remind you at ")) << answer;
  EXPECT_TRUE(answer.ends_with("with `me to stretch` (no \u2705 reaction: a slash command has no message to react to)"))
      << answer;
  EXPECT_EQ(db_->Query("SELECT content FROM tasks"), "me to stretch");
}

TEST_F(SlashTest, DefersWhereTheAnswerMayTakeLong) {
  View view = WaitForAnswers(Slash(kAlice, "get-logging-channel"));
  // Type 5 is the deferral: the user sees a "thinking" state first. The answer must then fill in
  // that same response, hence original, and end the state, hence thinking is false below.
  EXPECT_EQ(view.response_type, 5);
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_TRUE(view.messages.front().original);
  EXPECT_FALSE(view.messages.front().ephemeral);
  EXPECT_EQ(Text(view.messages.front().message), "The logging channel is not set.");
  EXPECT_FALSE(view.thinking);
}

TEST_F(SlashTest, FurtherRepliesAreFollowUps) {
  // Two bot IDs give two replies. The count of 2 makes the wait last until both are there, where
  // the default would return after the first.
  View view = WaitForAnswers(Slash(kBob, "invite", {{"bots", "111111111111111111 222222222222222222"}}), 2);
  ASSERT_EQ(view.messages.size(), 2u);
  // An interaction takes only one response, so the first reply uses it up and the second has to be
  // a follow-up.
  EXPECT_TRUE(view.messages[0].original);
  EXPECT_FALSE(view.messages[1].original);
  EXPECT_NE(Text(view.messages[0].message).find("client_id=111111111111111111"), std::string::npos);
  EXPECT_NE(Text(view.messages[1].message).find("client_id=222222222222222222"), std::string::npos);
  // Both show in the channel, as the bot's messages, with allowed_mentions.
  const auto in_channel = BotMessages();
  EXPECT_EQ(in_channel.size(), 2u);
  for (const auto& message : view.messages) {
    EXPECT_TRUE(discord_->World().AllowedMentions(kGeneral, message.id)) << message.id;
  }
}

TEST_F(SlashTest, ErrorsAreShownToTheInvokerOnlyWherePossible) {
  // An answer at once: the response itself is ephemeral.
  View quick = WaitForAnswers(Slash(kBob, "p", {{"program", "("}}));
  EXPECT_EQ(quick.response_type, 4);
  ASSERT_EQ(quick.messages.size(), 1u);
  EXPECT_TRUE(quick.messages[0].ephemeral);
  // Positions are counted from 1: the only character of the program is at position 1.
  EXPECT_EQ(Text(quick.messages[0].message), "Unmatched Bracket: ( at position 1");

  // The checks before a deferring command's deferral answer privately too.
  View checked = WaitForAnswers(Slash(kBob, "set-logging-channel", {{"channel", "logs"}}, false));
  EXPECT_EQ(checked.response_type, 4);
  ASSERT_EQ(checked.messages.size(), 1u);
  EXPECT_TRUE(checked.messages[0].ephemeral);
  EXPECT_EQ(Text(checked.messages[0].message), "You don't have the correct permissions to run this command.");
  // The two ephemeral answers so far do not show up among the channel's messages. This has to be
  // checked before the next command, whose answer is public.
  EXPECT_TRUE(BotMessages().empty());

  // After a public deferral Discord keeps the answer public: the handler's
  // error fills in the deferred response.
  View deferred = WaitForAnswers(Slash(kBob, "remind", {{"reminder", "nothing to see"}}));
  EXPECT_EQ(deferred.response_type, 5);
  ASSERT_EQ(deferred.messages.size(), 1u);
  EXPECT_FALSE(deferred.messages[0].ephemeral);
  EXPECT_EQ(Text(deferred.messages[0].message), "You need to include a valid time");
  EXPECT_FALSE(deferred.thinking);
}

TEST_F(SlashTest, CommandsInAnUnregisteredGuildSaySoAndStoreNothing) {
  db_->Exec("DELETE FROM x_guilds_prefixes");
  db_->Exec("DELETE FROM guilds");
  const std::string not_registered =
      std::string(
          "This server isn't registered with me yet, so I keep nothing for it. The bot's operator can "
          "register it with: halcy-admin add-guild ") +
      kGuild;
  struct Case {
    std::string command;
    std::vector<Option> options;
  };
  const Case cases[] = {
      {"set-logging-channel", {{"channel", "logs"}}},
      {"set-logging-channel", {}},
      {"set-welcome-channel", {{"channel", "general"}}},
      {"set-puzzle-channel", {}},
      {"set-puzzle-role", {{"role", "Red"}}},
      {"set-puzzle-role", {}},
      {"get-logging-channel", {}},
      {"get-puzzle-role", {}},
      {"make-role-self-assignable", {{"role", "Red"}}},
      {"addtag", {{"name", "x"}, {"content", "hi"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Answer(kTester, c.command, c.options), not_registered);
  }
  EXPECT_EQ(db_->Query("SELECT count(*) FROM guilds"), "0");
  EXPECT_EQ(db_->Query("SELECT count(*) FROM roles"), "0");
  // Registered, the guild keeps its settings.
  db_->Exec(std::string("INSERT INTO guilds (id) VALUES ('") + kGuild + "')");
  EXPECT_EQ(Answer(kTester, "set-logging-channel", {{"channel", "logs"}}), "Logging Channel Updated.");
}

TEST_F(SlashTest, PermissionAndOwnerChecks) {
  // Discord's client does not offer bob a command that needs KICK_MEMBERS.
  auto refused = discord_->World().UseSlashCommand(
      {.guild_id = kGuild, .channel_id = kGeneral, .user_id = kBob, .command = "kick", .options = {{"user", "alice"}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "you do not have permission to use /kick");

  // A client that offers it anyway meets the bot's own check.
  View view = WaitForAnswers(Slash(kBob, "kick", {{"user", "alice"}}, false));
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_TRUE(view.messages[0].ephemeral);
  EXPECT_EQ(Text(view.messages[0].message), "You don't have the correct permissions to run this command.");
  // The refusal must also have had no effect: alice is still a member.
  EXPECT_TRUE(discord_->World().MemberObject(kGuild, kAlice));

  // An owner-only command is not registered; where a stale list still has
  // it, the owner check answers.
  auto commands = discord_->World().ApplicationCommands();
  // The PUT replaces the whole list, so the registered commands are copied first and the extra one
  // is added at the end.
  json::array list;
  for (auto& command : commands) list.push_back(command);
  list.push_back(json::object{{"name", "addguild"}, {"description", "Adds the current guild to the database"}});
  standin::ApiCall put{.method = "PUT",
                       .route = "/applications/{application_id}/commands",
                       .params = {{"application_id", discord_->World().BotUserId()}},
                       .body = json::value(std::move(list))};
  ASSERT_EQ(discord_->World().Serve(put).status, 200);
  // In other tests alice may kick members and change settings, but that does not make her an
  // owner: the check here is separate from the guild's permissions.
  View owner = WaitForAnswers(Slash(kAlice, "addguild"));
  ASSERT_EQ(owner.messages.size(), 1u);
  EXPECT_TRUE(owner.messages[0].ephemeral);
  EXPECT_EQ(Text(owner.messages[0].message), "Sorry, only the bot owner(s) can run that command!");
}

TEST_F(SlashTest, GuildOnlyCommandsInADirectMessage) {
  auto refused = discord_->World().UseSlashCommand(
      {.guild_id = "", .user_id = kBob, .command = "tag", .options = {{"name", "greeting"}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "/tag is not available in DMs");

  // A command offered in DMs answers there.
  View solve = WaitForAnswers(Slash(kBob, "solve", {{"expression", "2 + 2"}}, true, ""));
  ASSERT_EQ(solve.messages.size(), 1u);
  EXPECT_FALSE(solve.messages[0].ephemeral);
  EXPECT_EQ(Text(solve.messages[0].message), "The result is: 4");

  // A guild-only one that arrives all the same gets the handler's refusal.
  View tag = WaitForAnswers(Slash(kBob, "tag", {{"name", "greeting"}}, false, ""));
  ASSERT_EQ(tag.messages.size(), 1u);
  EXPECT_TRUE(tag.messages[0].ephemeral);
  EXPECT_EQ(Text(tag.messages[0].message), "Couldn't look up this server.");
}

TEST_F(SlashTest, DiscordsDeadlineAndTokenLifetime) {
  // A first response after the deadline is refused: the user sees that the
  // application did not respond.
  discord_->World().SetInteractionLimits(0ms, 15min);
  const std::string late = Slash(kBob, "ping");
  // No answer will ever appear, so the test waits for the bot's own report of the refusal; only
  // then is it certain that the bot tried.
  ASSERT_TRUE(bot_->WaitForStdout("Unknown interaction", 10s));
  auto view = discord_->World().Interaction(late);
  EXPECT_TRUE(view->failed);
  EXPECT_TRUE(view->messages.empty());

  // Follow-ups after the token expired are refused; the response stands.
  discord_->World().SetInteractionLimits(3s, 0ms);
  const std::string expired = Slash(kBob, "invite", {{"bots", "111111111111111111 222222222222222222"}});
  ASSERT_TRUE(bot_->WaitForStdout("Invalid Webhook Token", 10s));
  view = discord_->World().Interaction(expired);
  ASSERT_EQ(view->messages.size(), 1u);
  EXPECT_TRUE(view->messages[0].original);
}

TEST_F(SlashTest, OptionValuesReachTheHandlerAsTyped) {
  // A blank in a one-word option keeps it one word: the tag's name.
  EXPECT_EQ(Answer(kBob, "addtag", {{"name", "two words"}, {"content", "x  \"y z\""}}),
            "Tag two words added successfully.");
  EXPECT_EQ(db_->Query("SELECT content FROM tags WHERE tag = 'two words'"), "x y z");
  EXPECT_EQ(Ask(kBob, "Hy.tag two words"), "x y z");

  // A quote in a one-word option is refused, privately; nothing is stored.
  View quoted = WaitForAnswers(Slash(kBob, "addtag", {{"name", "a\" \"b"}, {"content", "x"}}));
  ASSERT_EQ(quoted.messages.size(), 1u);
  EXPECT_TRUE(quoted.messages[0].ephemeral);
  EXPECT_EQ(Text(quoted.messages[0].message), "The option name of /addtag is one word and can't hold a double quote.");
  EXPECT_EQ(db_->Query("SELECT count(*) FROM tags"), "1");

  // The rest of the line is split as typed after the command.
  EXPECT_EQ(Answer(kBob, "solve", {{"expression", "( 1 + 2 ) * 3"}}), "The result is: 9");
}

TEST_F(SlashTest, AnUnknownOptionNamesTheRealOnes) {
  // Discord's client offers only the declared options.
  auto refused = discord_->World().UseSlashCommand({.guild_id = kGuild,
                                                    .channel_id = kGeneral,
                                                    .user_id = kBob,
                                                    .command = "addtag",
                                                    .options = {{"name", "x"}, {"value", "y"}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "/addtag has no option value (its options: name, content)");

  // A stale client sends it all the same: the bot names the options itself,
  // to the invoker alone, and runs nothing.
  View view = WaitForAnswers(Slash(kBob, "addtag", {{"name", "x"}, {"content", "z"}, {"value", "y"}}, false));
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_TRUE(view.messages[0].ephemeral);
  EXPECT_EQ(Text(view.messages[0].message), "/addtag has no option value; its options are name and content.");
  View none = WaitForAnswers(Slash(kBob, "ping", {{"value", "y"}}, false));
  ASSERT_EQ(none.messages.size(), 1u);
  EXPECT_EQ(Text(none.messages[0].message), "/ping takes no options.");
  EXPECT_EQ(db_->Query("SELECT count(*) FROM tags"), "0");
}

TEST_F(SlashTest, HelpListsTheSlashFormsTheCallerMayRun) {
  View view = WaitForAnswers(Slash(kBob, "help"));
  ASSERT_EQ(view.messages.size(), 1u);
  const json::object& embed = view.messages.front().message.at("embeds").as_array().at(0).as_object();
  EXPECT_EQ(Text(embed, "title"), "Commands you can run");
  EXPECT_EQ(Text(embed, "description"), "`/help command:NAME` shows one command in full.");
  std::string lines;
  for (const auto& field : embed.at("fields").as_array()) lines += Text(field.as_object(), "value") + "\n";
  for (const char* shown : {"`/addtag name content` Add a tag", "`/parserpn expression`", "`/help [command]`"}) {
    EXPECT_NE(lines.find(shown), std::string::npos) << shown << " in\n" << lines;
  }
  for (const char* hidden : {"/kick", "/set-logging-channel", "addGuild"}) {
    EXPECT_EQ(lines.find(hidden), std::string::npos) << hidden << " in\n" << lines;
  }

  EXPECT_EQ(Answer(kBob, "help", {{"command", "kick"}}), "/kick");
  View unknown = WaitForAnswers(Slash(kBob, "help", {{"command", "nope"}}));
  ASSERT_EQ(unknown.messages.size(), 1u);
  EXPECT_TRUE(unknown.messages[0].ephemeral);
  EXPECT_EQ(Text(unknown.messages[0].message),
            "I don't know a command called `nope`. `/help` lists the commands you can run.");
}

}  // namespace
}  // namespace halcy::testing

namespace halcy::testing {
namespace {

TEST_F(SlashTest, EveryInteractionIsAcknowledgedInTimeWhileEveryWorkerIsBusy) {
  // Discord's own rule: no first answer within 3 s, and the interaction is gone.
  discord_->World().SetInteractionLimits(3s, 15min);
  TableLock lock(db_->Conninfo(), "tags");
  // Tag lookups by four members in three channels, each on a lane of its
  // own: they take every one of the bot's 8 workers, and wait for the lock.
  std::vector<std::string> ids;
  const char* members[] = {kOwner, kTester, kAlice, kBob};
  const char* channels[] = {kGeneral, kLogs, kPuzzles};
  for (const char* channel : channels) {
    for (const char* member : members) {
      auto id = discord_->World().UseSlashCommand({.guild_id = kGuild,
                                                   .channel_id = channel,
                                                   .user_id = member,
                                                   .command = "tag",
                                                   .options = {{"name", "nothing"}},
                                                   .as_client = false});
      ASSERT_TRUE(id);
      ids.push_back(*id);
    }
  }
  // Then commands that answer at once, once a worker is free: the ones that
  // defer and the ones that do not, and one whose prefixed form says nothing.
  const std::pair<const char*, std::vector<Option>> quick[] = {{"ping", {}},
                                                               {"solve", {{"expression", "2 + 2"}}},
                                                               {"encode", {{"x", "a"}, {"y", "b"}}},
                                                               {"say", {{"message", "hi"}}}};
  for (std::size_t i = 0; ids.size() < 41; ++i) {
    const auto& [command, options] = quick[i % std::size(quick)];
    ids.push_back(Slash(members[i % std::size(members)], command, options));
  }
  // Each gets its first answer (a deferral) before Discord's deadline.
  for (const auto& id : ids) {
    ASSERT_FALSE(id.empty());
    std::optional<View> view;
    ASSERT_TRUE(Eventually(
        [&] {
          view = discord_->World().Interaction(id);
          return view && (view->response_type != 0 || view->failed);
        },
        20s));
    EXPECT_FALSE(view->failed) << id;
    EXPECT_EQ(view->response_type, 5) << id;
  }
  lock.Release();
  // And each is answered once the lock is gone: no one is left thinking.
  std::map<std::string, int> texts;
  for (const auto& id : ids) {
    std::optional<View> view;
    ASSERT_TRUE(Eventually(
        [&] {
          view = discord_->World().Interaction(id);
          return view && !view->thinking && !view->messages.empty();
        },
        20s))
        << id;
    std::string text = Text(view->messages.front().message);
    if (text.starts_with("Pong!")) text = "Pong!";
    ++texts[text];
  }
  EXPECT_EQ(texts["Tag nothing not found"], 12);
  EXPECT_EQ(texts["Pong!"], 8);
  EXPECT_EQ(texts["The result is: 4"], 7);
  EXPECT_EQ(texts["That gave no answer: check the options and try again."], 7);
  EXPECT_EQ(texts["hi"], 7);
}

}  // namespace
}  // namespace halcy::testing
