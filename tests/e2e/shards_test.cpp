// Two bot processes with two gateway shards each, against the stand-in's
// gateway of four shards and one database: every command is answered once,
// by the process that runs the guild's shard; every reminder is delivered
// once, by that process; identifies keep Discord's pace across both; one
// process reads the mail, and when it dies the other takes over.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "standin/sandbox_world.hpp"
#include "standin/standin.hpp"
#include "tests/e2e/bot_process.hpp"
#include "tests/support/test_database.hpp"
#include "tests/support/test_mail_server.hpp"

namespace halcy::testing {
namespace {

using namespace std::chrono_literals;
namespace sandbox = standin::sandbox;

constexpr int kShards = 4;
// A guild on each shard ((id >> 22) % 4 == shard), its channel and a role.
std::string GuildOn(int shard) { return std::to_string((std::uint64_t{2000} + shard) << 22); }
std::string ChannelOn(int shard) { return std::to_string(((std::uint64_t{2000} + shard) << 22) + 1); }
std::string RoleOn(int shard) { return std::to_string(((std::uint64_t{2000} + shard) << 22) + 2); }

const std::string kPuzzle =
    "From: \"Daily Coding Problem\" <founders@dailycodingproblem.com>\r\n"
    "Subject: Daily Coding Problem: Problem #7 [Easy]\r\n"
    "Date: Mon, 21 Dec 2026 06:00:00 +0000\r\n\r\n"
    "Sum two numbers.\r\n----------\r\n";

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

std::size_t CountLines(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

class ShardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::StandInOptions options;
    // Four shards; two rate-limit buckets, so that shard 0 (first process)
    // and shard 2 (second process) must identify 5 s apart.
    options.gateway_bot = {.shards = kShards, .max_concurrency = 2};
    options.gateway.required_shards = kShards;
    discord_ = std::make_unique<standin::StandIn>(options);
    auto& world = discord_->World();
    ASSERT_TRUE(standin::BuildSandboxWorld(world));
    db_ = std::make_unique<ScratchDatabase>();
    for (int shard = 0; shard < kShards; ++shard) {
      ASSERT_TRUE(
          world.AddGuild({.id = GuildOn(shard), .name = "g" + std::to_string(shard), .owner_id = sandbox::kOwner}));
      ASSERT_TRUE(world.AddRole(GuildOn(shard), {.id = RoleOn(shard), .name = "Puzzlers", .position = 1}));
      ASSERT_TRUE(world.AddChannel(GuildOn(shard), {.id = ChannelOn(shard), .name = "general"}));
      for (const char* user : {sandbox::kOwner, sandbox::kBob})
        ASSERT_TRUE(world.AddMember(GuildOn(shard), {.user_id = user}));
      ASSERT_TRUE(world.AddMember(GuildOn(shard), {.user_id = world.BotUserId()}));
    }
  }

  void TearDown() override {
    for (auto& bot : bots_) {
      if (!bot) continue;
      bot->Signal(SIGTERM);
      bot->WaitExit(10s);
    }
    bots_.clear();
    discord_.reset();
    db_.reset();
  }

  std::unique_ptr<BotProcess> Start(const std::string& shard_ids) {
    return std::make_unique<BotProcess>(
        HALCY_BOT_BINARY, std::map<std::string, std::string>{{"DISCORD_TOKEN", discord_->Token()},
                                                             {"DATABASE_URL", db_->Conninfo()},
                                                             {"HALCY_OWNER_ID", sandbox::kTester},
                                                             {"HALCY_DISCORD_API", discord_->ApiBase()},
                                                             {"HALCY_WORKERS", "8"},
                                                             {"HALCY_SHARDS", std::to_string(kShards)},
                                                             {"HALCY_SHARD_IDS", shard_ids},
                                                             {"HALCY_IMAP_HOST", box_.Server().host},
                                                             {"HALCY_IMAP_PORT", std::to_string(box_.Server().port)},
                                                             {"HALCY_IMAP_CA_FILE", box_.Server().ca_file},
                                                             {"HALCY_EMAIL_USERNAME", box_.User()},
                                                             {"HALCY_EMAIL_PASSWORD", Mailbox::kPassword},
                                                             {"HALCY_EMAIL_POLL_PAUSE", "1"}});
  }

  // The guilds, their prefix and their puzzle channel, once the bots made the schema.
  void Provision() {
    db_->Exec("INSERT INTO prefixes (prefix) VALUES ('Hy.') ON CONFLICT DO NOTHING");
    for (int shard = 0; shard < kShards; ++shard) {
      db_->Exec("INSERT INTO guilds (id) VALUES ('" + GuildOn(shard) + "')");
      db_->Exec("INSERT INTO roles (id, guild_id) VALUES ('" + RoleOn(shard) + "', '" + GuildOn(shard) + "')");
      db_->Exec("UPDATE guilds SET puzzle_channel = '" + ChannelOn(shard) + "', puzzle_role = '" + RoleOn(shard) +
                "' WHERE id = '" + GuildOn(shard) + "'");
      db_->Exec("INSERT INTO x_guilds_prefixes (guild_id, prefix_id) SELECT '" + GuildOn(shard) +
                "', id FROM prefixes WHERE prefix = 'Hy.'");
    }
  }

  // The bot's messages in the channel.
  std::vector<boost::json::object> BotMessages(const std::string& channel) const {
    std::vector<boost::json::object> found;
    for (auto& message : discord_->World().ChannelMessages(channel)) {
      if (message.at("author").at("id").as_string() == discord_->World().BotUserId()) found.push_back(message);
    }
    return found;
  }

  std::unique_ptr<standin::StandIn> discord_;
  std::unique_ptr<ScratchDatabase> db_;
  Mailbox box_;
  std::vector<std::unique_ptr<BotProcess>> bots_;
};

TEST_F(ShardsTest, TwoProcessesRunFourShardsOnOneDatabase) {
  bots_.push_back(Start("0-1"));
  bots_.push_back(Start("2-3"));
  for (auto& bot : bots_) ASSERT_TRUE(bot->WaitForStdout("The Bot is now running.", 60s)) << "a bot did not start";
  ASSERT_TRUE(discord_->Gateway().WaitForLiveSessions(kShards, 10s));
  Provision();

  // Every shard identified once with [id, 4]; within a bucket (id % 2) the
  // two identifies, one from each process, came at least 5 s apart.
  std::map<std::int64_t, std::vector<std::chrono::steady_clock::time_point>> by_bucket;
  std::set<std::int64_t> shards;
  for (const auto& identify : discord_->Gateway().Payloads(2)) {
    const auto& pair = identify.data.as_object().at("shard").as_array();
    ASSERT_EQ(pair[1].as_int64(), kShards);
    shards.insert(pair[0].as_int64());
    by_bucket[pair[0].as_int64() % 2].push_back(identify.at);
  }
  EXPECT_EQ(shards, (std::set<std::int64_t>{0, 1, 2, 3}));
  for (auto& [bucket, times] : by_bucket) {
    ASSERT_EQ(times.size(), 2u) << "bucket " << bucket;
    EXPECT_GE(times[1] - times[0], 5s) << "bucket " << bucket;
  }

  // Three commands in each guild: three answers each, never more.
  constexpr std::size_t kAsks = 3;
  for (std::size_t i = 0; i < kAsks; ++i) {
    for (int shard = 0; shard < kShards; ++shard) {
      ASSERT_TRUE(discord_->World().PostMessage(ChannelOn(shard), sandbox::kBob, "Hy.ping"));
    }
  }
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (int shard = 0; shard < kShards; ++shard) {
          if (BotMessages(ChannelOn(shard)).size() < kAsks) return false;
        }
        return true;
      },
      20s));
  std::this_thread::sleep_for(500ms);  // room for a second answer, were there one
  // The message nonces tell the two processes apart: each starts them with
  // its own start time, then a six-digit count.
  std::vector<std::set<std::string>> senders(kShards);
  for (int shard = 0; shard < kShards; ++shard) {
    const auto answers = BotMessages(ChannelOn(shard));
    EXPECT_EQ(answers.size(), kAsks) << "guild on shard " << shard;
    for (const auto& answer : answers) {
      const std::string nonce(answer.at("nonce").as_string());
      senders[shard].insert(nonce.substr(0, nonce.size() - 6));
    }
    EXPECT_EQ(senders[shard].size(), 1u) << "guild on shard " << shard;
  }
  EXPECT_EQ(senders[0], senders[1]);
  EXPECT_EQ(senders[2], senders[3]);
  EXPECT_NE(senders[0], senders[2]);

  // Two due reminders in each guild: each delivered once, by the process of
  // the guild's shard.
  std::map<std::string, int> task_shard;  // "Processing task <id>" → shard
  for (int shard = 0; shard < kShards; ++shard) {
    for (int n = 0; n < 2; ++n) {
      const std::string id = db_->Query(
          "INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time) VALUES ('Reminder', 'r" +
          std::to_string(n) + "', '" + GuildOn(shard) + "', '" + ChannelOn(shard) + "', '" + sandbox::kBob +
          "', '2020-01-01 00:00:00') RETURNING id");
      task_shard["Processing task " + id] = shard;
    }
  }
  ASSERT_TRUE(WaitUntil(
      [&] { return db_->Query("SELECT count(*) FROM tasks WHERE completed AND NOT processing") == "8"; }, 20s));
  for (int shard = 0; shard < kShards; ++shard) {
    std::size_t reminders = 0;
    for (const auto& message : BotMessages(ChannelOn(shard))) reminders += !message.at("embeds").as_array().empty();
    EXPECT_EQ(reminders, 2u) << "guild on shard " << shard;
  }
  for (const auto& [line, shard] : task_shard) {
    EXPECT_EQ(CountLines(bots_[shard < 2 ? 0 : 1]->Stderr(), line), 1u) << line;
    EXPECT_EQ(CountLines(bots_[shard < 2 ? 1 : 0]->Stderr(), line), 0u) << line;
  }

  // One process reads the mail; the other waits its turn.
  const std::string mine = "This process reads the puzzle mail: it holds the mail poller's lock.";
  const std::string theirs = "Another process reads the puzzle mail; this one takes over when that one stops.";
  ASSERT_TRUE(WaitUntil(
      [&] {
        return CountLines(bots_[0]->Stderr(), mine) + CountLines(bots_[1]->Stderr(), mine) == 1 &&
               CountLines(bots_[0]->Stderr(), theirs) + CountLines(bots_[1]->Stderr(), theirs) == 1;
      },
      20s));
  const std::size_t holder = CountLines(bots_[0]->Stderr(), mine) == 1 ? 0 : 1;
  const std::size_t other = 1 - holder;
  EXPECT_EQ(CountLines(bots_[other]->Stderr(), " Connecting to Email server."), 0u);

  // The holder dies without a word: the other takes over and posts the
  // next puzzle, once in each guild.
  bots_[holder]->Signal(SIGKILL);
  ASSERT_TRUE(bots_[holder]->WaitExit(10s));
  ASSERT_TRUE(bots_[other]->WaitForStderr(mine, 20s));
  box_.Deliver(kPuzzle);
  ASSERT_TRUE(
      WaitUntil([&] { return db_->Query("SELECT count(*) FROM x_guilds_puzzles") == std::to_string(kShards); }, 30s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(db_->Query("SELECT count(*) FROM x_guilds_puzzles"), std::to_string(kShards));
  EXPECT_EQ(CountLines(bots_[other]->Stderr(), " Processing Puzzle"), 1u);
}

TEST_F(ShardsTest, AShardRangeThatDoesNotParseStopsTheBot) {
  bots_.push_back(std::make_unique<BotProcess>(
      HALCY_BOT_BINARY, std::map<std::string, std::string>{{"DISCORD_TOKEN", discord_->Token()},
                                                           {"DATABASE_URL", db_->Conninfo()},
                                                           {"HALCY_DISCORD_API", discord_->ApiBase()},
                                                           {"HALCY_SHARDS", "4"},
                                                           {"HALCY_SHARD_IDS", "2-9"}}));
  auto status = bots_[0]->WaitExit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 2);
  EXPECT_TRUE(bots_[0]->WaitForStdout(
      "The bot cannot start with these settings: HALCY_SHARD_IDS: shards 2-9 do not exist with 4 shards (0-3)", 1s));
  EXPECT_TRUE(discord_->Gateway().Events().empty());
}

}  // namespace
}  // namespace halcy::testing
