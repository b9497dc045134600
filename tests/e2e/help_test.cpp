// The help command end to end: what each member is shown, one command in
// full, and a word that names no command.
#include <boost/json.hpp>

#include "tests/e2e/bot_fixture.hpp"

namespace halcy::testing {
namespace {

using namespace standin::sandbox;
namespace json = boost::json;

// Asks the running bot for help and checks the embeds or plain text it answers with. AskForEmbed
// posts a line and returns the embed of the newest bot message, and Listing splits such an embed
// into headings and command lines. The tests cover the listing filtered by the caller's rights,
// the page for one command, and the reply to an unknown word, which is plain text and so goes
// through Ask.
class HelpTest : public BotFixture {
 protected:
  void SetUp() override {
    BotFixture::SetUp();
    StartBot();
    ProvisionGuild();
  }

  // Posts the line and returns the embed of the bot's answer (one message).
  json::object AskForEmbed(const char* author, const std::string& line) {
    // Counted before posting, since a quick answer could otherwise be included and the wait would
    // be for one message too many.
    const std::size_t before = BotMessages().size();
    Post(author, line);
    WaitForBotMessages(before + 1);
    const auto messages = discord_->World().ChannelMessages(kGeneral);
    const std::string bot_id = discord_->World().BotUserId();
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      if (it->at("author").at("id").as_string() != bot_id) continue;
      const auto& embeds = it->at("embeds").as_array();
      // ASSERT macros cannot be used in a function that returns a value, so the failure is
      // recorded and an empty object returned.
      if (embeds.empty()) {
        ADD_FAILURE() << "no embed in " << json::serialize(*it);
        return {};
      }
      // Returned as a copy, because embeds refers into the local messages.
      return embeds.front().as_object();
    }
    ADD_FAILURE() << "no answer to " << line;
    return {};
  }
};

// The listing's family headings, and its lines joined.
std::pair<std::vector<std::string>, std::string> Listing(const json::object& embed) {
  std::vector<std::string> headings;
  std::string lines;
  // An embed without fields leaves both results empty instead of throwing.
  if (const auto* fields = embed.if_contains("fields")) {
    for (const auto& field : fields->as_array()) {
      headings.emplace_back(field.at("name").as_string());
      // The line break keeps the last command of one family apart from the first of the next.
      lines += std::string(field.at("value").as_string()) + "\n";
    }
  }
  return {headings, lines};
}

TEST_F(HelpTest, ListsWhatTheCallerMayRunByFamily) {
  // The shown and hidden entries are searched for as substrings, so one without its closing
  // backtick, such as "`Hy.kick", matches whatever arguments follow. Empty headings mean that the
  // headings are not compared.
  struct Case {
    const char* who;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
    std::vector<std::string> headings;
  };
  const std::vector<std::string> everyone_may = {"`Hy.ping`",
                                                 "`Hy.say <message...>` Repeat a message",
                                                 "`Hy.addtag <name> <content...>` Add a tag",
                                                 "`Hy.giverole ",
                                                 "`Hy.solve <expression...>`",
                                                 "`Hy.help [command]`"};
  // The callers differ in rights: bob lacks the server and owner commands, alice lacks addGuild,
  // and tester has it. Bob's headings omit "Server settings" and "Moderation", so a family with
  // nothing he can run is left out entirely.
  const Case cases[] = {
      {kBob,
       everyone_may,
       {"`Hy.set-logging-channel", "`Hy.kick", "`Hy.addGuild", "`Hy.makesar"},
       {"Utility", "Tags", "P\" interpreter", "Reminders", "Math", "Self-assignable roles", "Help"}},
      {kAlice,
       {"`Hy.set-logging-channel [#channel]`", "`Hy.kick <@member or ID> [reason...]`", "`Hy.ban "},
       {"`Hy.addGuild"},
       {"Utility", "Tags", "P\" interpreter", "Server settings", "Moderation", "Reminders", "Math",
        "Self-assignable roles", "Help"}},
      {kTester, {"`Hy.addGuild`", "`Hy.kick "}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    const json::object embed = AskForEmbed(c.who, "Hy.help");
    EXPECT_EQ(embed.at("title").as_string(), "Commands you can run");
    const auto [headings, lines] = Listing(embed);
    for (const auto& line : c.shown) EXPECT_NE(lines.find(line), std::string::npos) << line << " in\n" << lines;
    for (const auto& line : c.hidden) EXPECT_EQ(lines.find(line), std::string::npos) << line << " in\n" << lines;
    if (!c.headings.empty()) {
      // Compares the whole vector, so the order of the families counts too.
      EXPECT_EQ(headings, c.headings);
    }
  }
}

TEST_F(HelpTest, OneCommandByNameAliasOrSlashName) {
  struct Case {
    const char* line;
    const char* title;
    const char* usage;
  };
  // The title shows the command's main name whichever name was asked for: slc gives
  // set-logging-channel, and parserpn gives ParseRPN. The prefix comes back as typed, hy. in the
  // last row.
  const Case cases[] = {
      {"Hy.help set-logging-channel", "Hy.set-logging-channel", "`Hy.set-logging-channel [#channel]`"},
      {"Hy.help slc", "Hy.set-logging-channel", "`Hy.set-logging-channel [#channel]`"},
      {"Hy.help \" \"", "Hy.ping", "`Hy.ping`"},
      {"hy.help parserpn", "hy.ParseRPN", "`hy.ParseRPN <expression...>`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // bob may not run set-logging-channel, but may read about it.
    const json::object embed = AskForEmbed(kBob, c.line);
    EXPECT_EQ(embed.at("title").as_string(), c.title);
    const auto& fields = embed.at("fields").as_array();
    // Stops here when there are no fields, because the next lines index the first one.
    ASSERT_FALSE(fields.empty());
    EXPECT_EQ(fields[0].at("name").as_string(), "Usage");
    EXPECT_EQ(fields[0].at("value").as_string(), c.usage);
  }
  const json::object slc = AskForEmbed(kBob, "Hy.help slc");
  EXPECT_EQ(slc.at("description").as_string(), "Set the channel logging messages will be sent to.");
  // Keyed by name so that the checks do not depend on field order. A missing field reads as an
  // empty string and fails its comparison.
  std::map<std::string, std::string> fields;
  for (const auto& field : slc.at("fields").as_array()) {
    fields[std::string(field.at("name").as_string())] = std::string(field.at("value").as_string());
  }
  EXPECT_EQ(fields["Aliases"], "`slc`");
  EXPECT_EQ(fields["Who can run it"], "members with Manage Server (or Administrator), in a server");
  EXPECT_EQ(fields["Slash command"],
            "`/set-logging-channel [channel]`\n`channel` (optional): The channel (leave out to turn it off)");
}

TEST_F(HelpTest, AWordThatNamesNoCommand) {
  EXPECT_EQ(Ask(kBob, "Hy.help nope"),
            "I don't know a command called `nope`. `Hy.help` lists the commands you can run.");
  // Letter case matters: ping is a command, PING is not.
  EXPECT_EQ(Ask(kBob, "Hy.help PING"),
            "I don't know a command called `PING`. `Hy.help` lists the commands you can run.");
  // The echoed word must not mention everyone, so the reply has extra bytes after the @.
  EXPECT_EQ(Ask(kBob, "Hy.help @everyone"),
            "I don't know a command called `@\xEF\xBF\xB0"
            "everyone`. `Hy.help` lists the commands you can run.");
}

}  // namespace
}  // namespace halcy::testing
