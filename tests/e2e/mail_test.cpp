// The bot process with its mail poller: a puzzle mail delivered into the
// private Dovecot shows up in the sandbox's #puzzles with the role mention;
// a wrong password ends the poller; without an IMAP host it never starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "tests/e2e/bot_fixture.hpp"
#include "tests/support/test_mail_server.hpp"

namespace halcy::testing {
namespace {

namespace sandbox = standin::sandbox;

// The receiving server's verdict, as the operator's mail server adds it.
const std::string kVerdict =
    "Authentication-Results: mx.halcy.test;\r\n\tdmarc=pass (p=reject dis=none) header.from=dailycodingproblem.com\r\n";

const std::string kPuzzle = kVerdict +
                            "From: \"Daily Coding Problem\" <founders@dailycodingproblem.com>\r\n"
                            "Subject: Daily Coding Problem: Problem #42 [Medium]\r\n"
                            "Date: Mon, 21 Dec 2026 06:00:00 +0000\r\n\r\n"
                            "Given a string, find its longest palindrome.\r\n----------\r\nPremium: solutions.\r\n";

class MailFixture : public BotFixture {
 protected:
  std::map<std::string, std::string> MailEnv(const std::string& password = Mailbox::kPassword) {
    return {{"HALCY_IMAP_HOST", box_.Server().host},
            {"HALCY_IMAP_PORT", std::to_string(box_.Server().port)},
            {"HALCY_IMAP_CA_FILE", box_.Server().ca_file},
            {"HALCY_EMAIL_USERNAME", box_.User()},
            {"HALCY_EMAIL_PASSWORD", password},
            {"HALCY_EMAIL_POLL_PAUSE", "1"},
            {"HALCY_MAIL_AUTHSERV_ID", "mx.halcy.test"}};
  }
  std::size_t Count(const std::string& line) const {
    auto lines = bot_->Stderr();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.size() >= line.size() && l.compare(l.size() - line.size(), line.size(), line) == 0;
    }));
  }
  Mailbox box_;
};

TEST_F(MailFixture, PuzzleMailIsPostedWithTheRoleMentionAndTheLoopGoesOn) {
  // The bot creates the schema at start; the mail comes once the guild is set up.
  StartBot(MailEnv());
  ProvisionGuild();
  db_->Exec(std::string("INSERT INTO roles (id, guild_id) VALUES ('") + sandbox::kRedRole + "', '" + sandbox::kGuild +
            "')");
  db_->Exec(std::string("UPDATE guilds SET puzzle_channel = '") + sandbox::kPuzzles + "', puzzle_role = '" +
            sandbox::kRedRole + "'");
  box_.Deliver(kPuzzle);
  auto posts = WaitForBotMessages(1, sandbox::kPuzzles, 30s);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0], std::string("<@&") + sandbox::kRedRole + ">");
  auto message = discord_->World().ChannelMessages(sandbox::kPuzzles).at(0);
  EXPECT_EQ(message.at("embeds").as_array().at(0).as_object().at("description").as_string(),
            "```Given a string, find its longest palindrome.\r\n```");
  EXPECT_EQ(db_->Query("SELECT count(*) FROM x_guilds_puzzles"), "1");

  // The next cycles come after the (one-second) pause and see new mail only.
  box_.Deliver("From: Ann <ann@example.org>\r\nSubject: later\r\nDate: Mon, 21 Dec 2026 07:00:00 +0000\r\n\r\nhi\r\n");
  EXPECT_TRUE(bot_->WaitForStderr("[\"Ann\" <ann@example.org>]", 30s));
  EXPECT_EQ(WaitForBotMessages(1, sandbox::kPuzzles).size(), 1u);
  EXPECT_EQ(Count(" Processing Puzzle"), 1u);
  EXPECT_GE(Count(" Connecting to Email server."), 2u);
}

TEST_F(MailFixture, APuzzleMailWithoutTheVerdictIsNotPostedUnlessNoAuthservIdIsSet) {
  StartBot(MailEnv());
  ProvisionGuild();
  db_->Exec(std::string("UPDATE guilds SET puzzle_channel = '") + sandbox::kPuzzles + "'");
  // The start line comes before "The Bot is now running.", which StartBot
  // waited for.
  for (const auto& line : bot_->Stdout()) EXPECT_EQ(line.find("HALCY_MAIL_AUTHSERV_ID"), std::string::npos) << line;
  box_.Deliver(kPuzzle.substr(kVerdict.size()));  // the same mail, as anyone could send it
  EXPECT_TRUE(bot_->WaitForStderr("Not a puzzle: mx.halcy.test did not find the sender authenticated", 30s));
  EXPECT_TRUE(BotMessages(sandbox::kPuzzles).empty());

  // Without the setting the start says so, and the sender is not checked.
  bot_.reset();
  auto env = MailEnv();
  env.erase("HALCY_MAIL_AUTHSERV_ID");
  StartBot(env);
  EXPECT_TRUE(bot_->WaitForStdout("HALCY_MAIL_AUTHSERV_ID is not set: puzzle senders are not authenticated.", 5s));
  box_.Deliver(kPuzzle.substr(kVerdict.size()));
  EXPECT_EQ(WaitForBotMessages(1, sandbox::kPuzzles, 30s).size(), 1u);
}

TEST_F(MailFixture, WrongPasswordEndsThePollerForGood) {
  StartBot(MailEnv("not-the-password"));
  ASSERT_TRUE(bot_->WaitForStderr("IMAP LOGIN failed: NO", 30s));
  // Several pauses later there was still only the one attempt.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(Count(" Connecting to Email server."), 1u);
  for (const auto& line : bot_->Stderr()) EXPECT_EQ(line.find("not-the-password"), std::string::npos) << line;
}

TEST_F(MailFixture, WithoutAnImapHostThePollerIsNotStarted) {
  StartBot();
  EXPECT_TRUE(bot_->WaitForStdout("HALCY_IMAP_HOST is not set: the puzzle mail is not read.", 5s));
  EXPECT_EQ(Count(" Connecting to Email server."), 0u);
}

}  // namespace
}  // namespace halcy::testing
