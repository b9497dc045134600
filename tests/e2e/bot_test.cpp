// The real bot against the Discord stand-in and PostgreSQL: prefixes,
// dispatch outcomes, command errors, start-up failures and shutdown.
#include <signal.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "tests/e2e/bot_fixture.hpp"

namespace halcy::testing {
namespace {

using standin::sandbox::kBob;
using standin::sandbox::kGeneral;
using standin::sandbox::kTester;

TEST_F(BotFixture, PrefixesComeFromTheGuildsRows) {
  StartBot();
  ProvisionGuild({"!"});
  EXPECT_EQ(Ask(kBob, "!solve 1 + 2"), "The result is: 3");
  // The built-in prefixes do not apply when the guild has rows of its own.
  Post(kBob, "Hy.solve 2 + 2");
  Post(kBob, "!solve 3 + 3");
  auto messages = WaitForBotMessages(2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], "The result is: 6");
}

TEST_F(BotFixture, GuildWithoutPrefixRowsGetsNoCommandAndNoOutput) {
  StartBot();
  const auto printed = bot_->Stdout().size();
  Post(kBob, "Hy.solve 1 + 2");
  Post(kBob, "hy.nonsense");
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(BotMessages().empty());
  EXPECT_EQ(bot_->Stdout().size(), printed);
}

TEST_F(BotFixture, DatabaseDownMeansDefaultPrefixesAndTheOutageToldOnce) {
  StartBot({{"DATABASE_URL", "host=/nonexistent-halcy-socket-dir user=postgres dbname=none connect_timeout=2"}});
  EXPECT_EQ(Ask(kBob, "Hy.solve 2 * 3"), "The result is: 6");
  EXPECT_EQ(Ask(kBob, "hy.solve 2 * 4"), "The result is: 8");
  Post(kBob, "just chatting");
  EXPECT_EQ(Ask(kBob, "Hy.solve 2 * 5"), "The result is: 10");
  // Every message asked the database and failed: one line said so, as one
  // line for the reminder scheduler's claims, which fail every second.
  ASSERT_TRUE(bot_->WaitForStderr("Claiming the due tasks failed: ", 5s));
  std::this_thread::sleep_for(1500ms);  // room for a line too many
  auto count = [this](const std::string& text) {
    const auto lines = bot_->Stderr();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  EXPECT_EQ(count("The prefix lookup failed: "), 1);
  EXPECT_EQ(count("Claiming the due tasks failed: "), 1);
  EXPECT_EQ(count(" still fails: "), 0);
  // Every logger line is one line, stamp first.
  for (const auto& line : bot_->Stderr()) {
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )"))) << line;
  }
}

TEST_F(BotFixture, DispatchOutcomes) {
  StartBot();
  ProvisionGuild();
  // Blanks after the prefix are skipped; a blank before it means no command.
  EXPECT_EQ(Ask(kBob, "Hy. solve 1 + 1"), "The result is: 2");
  const auto printed = bot_->Stdout().size();
  Post(kBob, " Hy.solve 1 + 1");
  // Words are compared exactly.
  Post(kBob, "Hy.SOLVE 1 + 1");
  EXPECT_TRUE(bot_->WaitForStdout("Command Not Found", 5s));
  // A line break joins the command word to what follows.
  Post(kBob, "Hy.solve\n1 + 1");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(BotMessages().size(), 1u);
  auto lines = bot_->Stdout();
  EXPECT_EQ(std::count(lines.begin() + printed, lines.end(), "Command Not Found"), 2);
}

TEST_F(BotFixture, BotAccountsAreIgnored) {
  ASSERT_TRUE(discord_->World().AddUser({.id = "600000000000000001", .username = "otherbot", .bot = true}));
  ASSERT_TRUE(discord_->World().AddMember(standin::sandbox::kGuild, {.user_id = "600000000000000001"}));
  StartBot();
  ProvisionGuild();
  Post("600000000000000001", "Hy.solve 1 + 1");
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(BotMessages().empty());
}

TEST_F(BotFixture, CommandErrorsAreAnsweredInTheChannelAndPrinted) {
  StartBot();
  ProvisionGuild();
  EXPECT_EQ(Ask(kBob, "Hy.P +(x)"), "Invalid Character: 120");
  EXPECT_TRUE(bot_->WaitForStdout("invalid character", 5s));
}

TEST_F(BotFixture, MembersWordsCannotForgeConsoleLines) {
  StartBot();
  ProvisionGuild();
  struct Case {
    const char* author;
    std::string line;     // with a line break inside a word
    std::string printed;  // what the console shows of that word instead
  };
  const Case cases[] = {
      // An error text that quotes the word.
      {kBob, "Hy.user a\nForged:1", "a\\nForged:1"},
      // The typed ID that a setter prints.
      {standin::sandbox::kAlice, "Hy.slc a\nForged:2", "a\\nForged:2"},
      // The role ID that the role commands print.
      {kBob, "Hy.giverole <@&a\nForged:3>", "a\\nForged:3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Post(c.author, c.line);
    EXPECT_TRUE(bot_->WaitForStdout(c.printed, 10s));
  }
  for (const auto& lines : {bot_->Stdout(), bot_->Stderr()}) {
    for (const auto& line : lines) EXPECT_FALSE(line.starts_with("Forged")) << line;
  }
}

TEST_F(BotFixture, UnreachableDatabaseIsToldInShortAndInFullOnTheConsole) {
  // Nothing listens on port 1 of the loopback.
  StartBot({{"DATABASE_URL", "host=127.0.0.1 port=1 user=postgres dbname=none connect_timeout=2"}});
  EXPECT_EQ(Ask(kBob, "Hy.tag greeting"), "The database is unavailable, try again later.");
  EXPECT_TRUE(bot_->WaitForStdout("\"127.0.0.1\", port 1 failed", 5s));
  for (const auto& message : BotMessages()) EXPECT_EQ(message.find("127.0.0.1"), std::string::npos) << message;
}

TEST_F(BotFixture, ErrorsOfABusyChannelDoNotHoldUpOtherChannels) {
  // Two replies a second in each channel.
  discord_->Rest().faults().LimitBucket("POST", "/channels/{channel_id}/messages", 2, 1s);
  StartBot();
  ProvisionGuild();
  constexpr int kBusy = 20;
  for (int i = 0; i < kBusy; ++i) Post(kBob, "Hy.tag missing" + std::to_string(i));
  ASSERT_GE(WaitForBotMessages(3).size(), 3u);
  // The busy channel has most of its errors still to answer; the other
  // channel's error is answered before them.
  EXPECT_EQ(Ask(standin::sandbox::kAlice, "Hy.tag elsewhere", standin::sandbox::kLogs), "Tag elsewhere not found");
  EXPECT_LT(BotMessages().size(), 10u);
  EXPECT_EQ(WaitForBotMessages(kBusy, kGeneral, 30s).size(), static_cast<std::size_t>(kBusy));
}

TEST_F(BotFixture, ShutdownOnSigtermAndSigintClosesWithCode1000) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    StartBot();
    bot_->Signal(signal_number);
    auto status = bot_->WaitExit(15s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(bot_->WaitForStdout("Shutting Down...", 1s));
    EXPECT_TRUE(discord_->Gateway().WaitFor(
        [](const standin::ClientEvents& events) {
          for (const auto& e : events) {
            if (e.kind == standin::ClientEvent::Kind::Closed && e.close_code == 1000) return true;
          }
          return false;
        },
        5s));
    bot_.reset();
    discord_ = std::make_unique<standin::StandIn>();
    ASSERT_TRUE(standin::BuildSandboxWorld(discord_->World()));
  }
}

// A gateway that cannot be opened is a failure a supervisor sees (status 1,
// and systemd's Restart=on-failure tries again); settings that cannot work
// end with 2, which the unit does not restart.
TEST_F(BotFixture, GatewayThatCannotBeOpenedStopsStartUp) {
  StartBot({{"HALCY_DISCORD_API", "http://127.0.0.1:1/api/v10"}}, false);
  auto status = bot_->WaitExit(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  EXPECT_TRUE(bot_->WaitForStdout("There was an error opening the connection, ", 1s));
  for (const auto& line : bot_->Stdout()) EXPECT_NE(line, "The Bot is now running.");
}

// A token Discord refuses fails again on every restart: the settings status.
TEST_F(BotFixture, WrongTokenStopsStartUpForGood) {
  StartBot({{"DISCORD_TOKEN", "not-the-bot-token"}}, false);
  auto status = bot_->WaitExit(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 2);
  ASSERT_TRUE(bot_->WaitForStdout("There was an error opening the connection, ", 1s));
  const auto out = bot_->Stdout();
  const auto line = std::find_if(out.begin(), out.end(), [](const std::string& l) {
    return l.starts_with("There was an error opening the connection, ");
  });
  ASSERT_NE(line, out.end());
  EXPECT_NE(line->find("401"), std::string::npos) << *line;
  EXPECT_EQ(line->find("not-the-bot-token"), std::string::npos) << *line;
  for (const auto& l : out) EXPECT_NE(l, "The Bot is now running.");
  EXPECT_TRUE(discord_->Gateway().Events().empty());
}

// So does a gateway close that names the settings (4014: intents the bot
// may not use), also when one shard of several reports it: the shard's
// error, named with its shard, still carries the gateway's close code.
TEST_F(BotFixture, DisallowedIntentsStopStartUpForGood) {
  for (const char* shards : {"1", "2"}) {
    SCOPED_TRACE(std::string("HALCY_SHARDS=") + shards);
    standin::StandInOptions options;
    options.gateway.allowed_intents = 0;
    options.gateway_bot = {.shards = 2, .max_concurrency = 2};
    discord_ = std::make_unique<standin::StandIn>(options);
    ASSERT_TRUE(standin::BuildSandboxWorld(discord_->World()));
    StartBot({{"HALCY_SHARDS", shards}}, false);
    auto status = bot_->WaitExit(60s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 2);
    ASSERT_TRUE(bot_->WaitForStdout("There was an error opening the connection, ", 1s));
    bool named = false;
    for (const auto& line : bot_->Stdout()) {
      if (line.starts_with("There was an error opening the connection, ")) {
        named = line.find("4014") != std::string::npos;
        if (std::string(shards) != "1") {
          EXPECT_NE(line.find(", shard "), std::string::npos) << line;
        }
      }
      EXPECT_NE(line, "The Bot is now running.");
    }
    EXPECT_TRUE(named);
  }
}

TEST_F(BotFixture, MissingTokenNamesTheVariable) {
  StartBot({{"DISCORD_TOKEN", ""}}, false);
  auto status = bot_->WaitExit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 2);
  EXPECT_TRUE(bot_->WaitForStdout("DISCORD_TOKEN", 1s));
}

}  // namespace
}  // namespace halcy::testing
