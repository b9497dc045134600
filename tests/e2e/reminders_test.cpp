// Reminders end to end: the remind command as members use it, and the
// scheduler of one or two bot processes delivering what falls due.
#include <boost/json.hpp>

#include <signal.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "tests/e2e/bot_fixture.hpp"

namespace halcy::testing {
namespace {

using namespace standin::sandbox;

// Eastern United States as a POSIX rule; in December its abbreviation is EST.
constexpr const char* kZone = "EST5EDT,M3.2.0,M11.1.0";

class RemindersTest : public BotFixture {
 protected:
  void SetUp() override {
    BotFixture::SetUp();
    // The zone is set here because confirmations end in its abbreviation and the stored times are
    // readings of the bot's local clock.
    StartBot({{"TZ", kZone}});
    ProvisionGuild();
  }

  // Waits until the query's single value is the expected one; the value.
  std::string WaitForValue(const std::string& sql, const std::string& expected,
                           std::chrono::milliseconds timeout = 20s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::string value = db_->Query(sql);
      // The deadline is looked at only after a query, so even a zero timeout reads the value once.
      // On timeout the last value comes back instead of an error, so callers must compare it
      // themselves, and a failure then prints what the table really held.
      if (value == expected || std::chrono::steady_clock::now() >= deadline) return value;
      std::this_thread::sleep_for(20ms);
    }
  }

  // The bot's messages in the channel (#general) that carry an embed, as Discord holds them.
  std::vector<boost::json::object> Reminders(const std::string& channel = kGeneral) const {
    std::vector<boost::json::object> found;
    for (auto& message : discord_->World().ChannelMessages(channel)) {
      if (message.at("author").at("id").as_string() != discord_->World().BotUserId()) continue;
      if (const auto* embeds = message.if_contains("embeds"); embeds && !embeds->as_array().empty()) {
        found.push_back(message);
      }
    }
    return found;
  }

  void InsertDue(const std::string& content, const std::string& user = kBob,
                 const std::string& channel = kGeneral) const {
    db_->Exec(std::string("INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time) VALUES "
                          "('Reminder', '") +
              content + "', '" + kGuild + "', '" + channel + "', '" + user + "', '2020-01-01 00:00:00')");
  }
};

TEST_F(RemindersTest, RemindStoresTheRowReactsAndConfirmsInTheLocalZone) {
  const std::string id = Post(kBob, "Hy.remind me in 2 hours to stretch");
  auto replies = WaitForBotMessages(1);
  ASSERT_EQ(replies.size(), 1u);
  static const std::regex confirmation(
      R"(^I will remind you at ((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2}) EST, with `me to stretch`$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(replies[0], m, confirmation)) << replies[0];

  // The stored trigger time is the UTC reading of the instant the
  // confirmation shows in the bot's zone.
  EXPECT_EQ(db_->Query("SELECT type || '|' || content || '|' || guild_id || '|' || channel_id || '|' || user_id || "
                       "'|' || to_char((trigger_time AT TIME ZONE 'UTC') AT TIME ZONE 'America/New_York', "
                       "'Dy, DD Mon YYYY HH24:MI:SS') || '|' || completed || '|' || processing FROM tasks"),
            std::string("Reminder|me to stretch|") + kGuild + "|" + kGeneral + "|" + kBob + "|" + m[1].str() +
                "|false|false");
  auto message = discord_->World().MessageObject(kGeneral, id);
  ASSERT_TRUE(message);
  const auto& reactions = message->at("reactions").as_array();
  ASSERT_EQ(reactions.size(), 1u);
  EXPECT_EQ(reactions[0].at("emoji").at("name").as_string(), "\u2705");
  EXPECT_EQ(reactions[0].at("me").as_bool(), true);
}

TEST_F(RemindersTest, PhraseIsCutFromTheStartAndMiddleButKeptAtTheEnd) {
  struct Case {
    const char* line;
    const char* stored;
  };
  const Case cases[] = {
      {"Hy.remind in 2 hours take out the trash", "take out the trash"},
      {"Hy.remind me in 2 hours to stretch", "me to stretch"},
      {"Hy.remind take out the trash in 2 hours", "take out the trash in 2 hours"},
      // A zone named in the text goes with the rest of the phrase; the
      // confirmation shows the time in the bot's zone all the same.
      {"Hy.remind me at 11pm UTC to join the call", "me to join the call"},
      {"Hy.remind me tomorrow at 9am Europe/Berlin to call", "me to call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string reply = Ask(kBob, c.line);
    EXPECT_TRUE(reply.ends_with(std::string(" EST, with `") + c.stored + "`")) << reply;
    EXPECT_EQ(db_->Query("SELECT content FROM tasks ORDER BY id DESC LIMIT 1"), c.stored);
  }
}

TEST_F(RemindersTest, RequestsWithoutAUsableTimeStoreNothing) {
  struct Case {
    const char* line;
    const char* reply;
  };
  const Case cases[] = {
      {"Hy.remind", "You need to include a valid time"},
      {"Hy.remind call mom", "You need to include a valid time"},
      {"Hy.remind me in 900000 years", "Error parsing time"},
      // Past times are refused, not sent at once; a date the calendar
      // lacks is refused, not moved; one the clock cannot hold is no
      // reason to use today instead.
      {"Hy.remind me 5 minutes ago to stretch", "That time has already passed"},
      {"Hy.remind me on 1900-01-01 to stretch", "That time has already passed"},
      {"Hy.remind me on 2027-02-29 to stretch", "There is no such date"},
      {"Hy.remind me on 12/31/9999 at 23:59 to stretch", "Error parsing time"},
      {"Hy.remind me half an hour before the meeting", "You need to include a valid time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Ask(kBob, c.line), c.reply);
  }
  // Without its guild the command stops before anything else.
  discord_->Rest().faults().FailRoute("GET", "/guilds/{guild_id}", 404,
                                      boost::json::object{{"message", "Unknown Guild"}, {"code", 10004}});
  EXPECT_EQ(Ask(kBob, "Hy.remind me in 2 hours to stretch"), "Couldn't look up this server.");
  EXPECT_EQ(db_->Query("SELECT count(*) FROM tasks"), "0");
  for (const auto& message : discord_->World().ChannelMessages(kGeneral)) {
    EXPECT_FALSE(message.contains("reactions")) << message.at("content");
  }
}

TEST_F(RemindersTest, ReminderArrivesWhenItFallsDue) {
  const std::string reply = Ask(kAlice, "Hy.remind me in 2 seconds to stretch");
  EXPECT_TRUE(reply.ends_with(" EST, with `me to stretch`")) << reply;
  // Both flags are read together, so the wait ends only when the task is done and its claim has
  // been released. Joining them with text spells them out as "true" and "false".
  ASSERT_EQ(WaitForValue("SELECT completed || ' ' || processing FROM tasks", "true false"), "true false");
  auto reminders = Reminders();
  ASSERT_EQ(reminders.size(), 1u);
  // The mention stands in the message content, outside the embed that carries the reminder's text.
  EXPECT_EQ(reminders[0].at("content").as_string(), std::string("<@!") + kAlice + ">");
  const auto& embed = reminders[0].at("embeds").as_array()[0].as_object();
  EXPECT_EQ(embed.at("title").as_string(), "REMINDER");
  EXPECT_EQ(embed.at("description").as_string(), "me to stretch");
  EXPECT_EQ(embed.at("color").as_int64(), 0x2ECC71);
  EXPECT_EQ(embed.at("footer").at("text").as_string(), "Created: ");
  // The embed carries the time the task was created, not the time it fell due. The column's
  // reading is written with a literal Z, so it is taken as UTC.
  EXPECT_EQ(embed.at("timestamp").as_string(),
            db_->Query("SELECT to_char(creation_time, 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') FROM tasks"));
  EXPECT_EQ(BotMessages().size(), 2u);  // the confirmation and the reminder
}

// A reminder set in a thread arrives there, as in any channel, with its
// member's colour; one that falls due after the thread was archived too (the
// message unarchives it), though the cache no longer holds the thread.
TEST_F(RemindersTest, RemindersInAThreadArriveThereArchivedOrNot) {
  auto thread = discord_->World().StartThread(kGeneral, kAlice, {.name = "chores"});
  ASSERT_TRUE(thread) << thread.error().text();
  const std::string reply = Ask(kAlice, "Hy.remind me in 2 seconds to stretch", *thread);
  EXPECT_TRUE(reply.ends_with(" EST, with `me to stretch`")) << reply;
  EXPECT_EQ(db_->Query("SELECT channel_id FROM tasks"), *thread);
  ASSERT_EQ(WaitForValue("SELECT completed || ' ' || processing FROM tasks", "true false"), "true false");

  ASSERT_TRUE(discord_->World().SetThreadArchived(*thread, true));
  InsertDue("me to sit down", kAlice, *thread);
  ASSERT_EQ(WaitForValue("SELECT count(*) FROM tasks WHERE completed", "2"), "2");
  const auto reminders = Reminders(*thread);
  ASSERT_EQ(reminders.size(), 2u);
  for (const auto& reminder : reminders) {
    const auto& embed = reminder.at("embeds").as_array()[0].as_object();
    SCOPED_TRACE(embed.at("description").as_string().c_str());
    EXPECT_EQ(reminder.at("content").as_string(), std::string("<@!") + kAlice + ">");
    EXPECT_EQ(embed.at("color").as_int64(), 0x2ECC71);  // alice's Moderator green
  }
  EXPECT_FALSE(discord_->World().ThreadObject(*thread)->at("thread_metadata").at("archived").as_bool());
  EXPECT_TRUE(Reminders(kGeneral).empty());
}

// Two processes on one database, each running one of two shards (a shard
// runs in one process only): each delivers the reminders of its own shard's
// guilds, every reminder once.
TEST_F(RemindersTest, TwoBotProcessesOnOneDatabaseDeliverEachReminderOnce) {
  bot_->Signal(SIGTERM);
  ASSERT_TRUE(bot_->WaitExit(15s));
  bot_.reset();
  auto start = [this](const char* shard) {
    return std::make_unique<BotProcess>(HALCY_BOT_BINARY,
                                        std::map<std::string, std::string>{{"DISCORD_TOKEN", discord_->Token()},
                                                                           {"DATABASE_URL", db_->Conninfo()},
                                                                           {"HALCY_OWNER_ID", kTester},
                                                                           {"HALCY_DISCORD_API", discord_->ApiBase()},
                                                                           {"HALCY_WORKERS", "8"},
                                                                           {"HALCY_SHARDS", "2"},
                                                                           {"HALCY_SHARD_IDS", shard},
                                                                           {"TZ", kZone}});
  };
  // The sandbox guild is on shard 0; a guild on shard 1 beside it.
  const std::string other_guild = std::to_string(200000000000000001ull + (1ull << 22));
  const std::string other_channel = std::to_string(300000000000000001ull + (1ull << 22));
  auto& world = discord_->World();
  ASSERT_TRUE(world.AddGuild({.id = other_guild, .name = "Other", .owner_id = kTester}));
  ASSERT_TRUE(world.AddChannel(other_guild, {.id = other_channel, .name = "other"}));
  for (const std::string& user : {world.BotUserId(), std::string(kTester), std::string(kAlice), std::string(kBob)}) {
    ASSERT_TRUE(world.AddMember(other_guild, {.user_id = user}));
  }
  db_->Exec("INSERT INTO guilds (id) VALUES ('" + other_guild + "')");
  auto first = start("0");
  auto second = start("1");
  ASSERT_TRUE(first->WaitForStdout("The Bot is now running.", 20s));
  ASSERT_TRUE(second->WaitForStdout("The Bot is now running.", 20s));
  ASSERT_TRUE(discord_->Gateway().WaitForLiveSessions(2, 10s));

  constexpr int kCount = 30;
  std::set<std::string> expected;
  for (int i = 0; i < kCount; ++i) {
    const std::string content = "reminder " + std::to_string(i);
    db_->Exec(std::string("INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time) VALUES "
                          "('Reminder', '") +
              content + "', '" + (i % 2 ? kGuild : other_guild) + "', '" + (i % 2 ? kGeneral : other_channel) + "', '" +
              (i % 2 ? kAlice : kBob) + "', '2020-01-01 00:00:00')");
    expected.insert(content);
  }
  ASSERT_EQ(WaitForValue("SELECT count(*) FROM tasks WHERE completed AND NOT processing", std::to_string(kCount)),
            std::to_string(kCount));

  std::multiset<std::string> delivered;
  for (const auto& channel : {std::string(kGeneral), other_channel}) {
    for (const auto& message : Reminders(channel)) {
      delivered.insert(std::string(message.at("embeds").as_array()[0].at("description").as_string()));
    }
  }
  EXPECT_EQ(delivered, std::multiset<std::string>(expected.begin(), expected.end()));
  // Each task was claimed by exactly one of the two processes: half by each.
  std::multiset<std::string> processed;
  for (const auto* process : {first.get(), second.get()}) {
    std::size_t own = 0;
    for (const auto& line : process->Stderr()) {
      if (auto at = line.find("Processing task "); at != std::string::npos) {
        processed.insert(line.substr(at));
        ++own;
      }
    }
    EXPECT_EQ(own, static_cast<std::size_t>(kCount / 2));
  }
  EXPECT_EQ(processed.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(std::set<std::string>(processed.begin(), processed.end()).size(), static_cast<std::size_t>(kCount));
}

// Builds on BotFixture directly, since each test starts the bot with its own environment and
// RemindersTest would already have started one.
class ClockOffsetTest : public BotFixture {};

TEST_F(ClockOffsetTest, RemindCountsFromTheBotsClock) {
  // With the bot in UTC, the stored local reading can be set against the database's time in UTC
  // without a zone shift in between.
  StartBot({{"TZ", "UTC0"}, {"HALCY_CLOCK_OFFSET", "48h"}});
  ProvisionGuild();
  const std::string reply = Ask(kBob, "Hy.remind me in 2 hours to stretch");
  EXPECT_TRUE(reply.ends_with(" UTC, with `me to stretch`")) << reply;
  // Two days and two hours from the database's now, give or take a minute.
  EXPECT_EQ(db_->Query("SELECT trigger_time - (now() AT TIME ZONE 'UTC') BETWEEN interval '49 hours 59 minutes' AND "
                       "interval '50 hours 1 minute' FROM tasks"),
            "t");
}

TEST_F(ClockOffsetTest, AnUnusableOffsetIsReportedAndLeftAtZero) {
  StartBot({{"HALCY_CLOCK_OFFSET", "tomorrow"}});
  // The line on stderr is all this test needs, so no guild is provisioned.
  EXPECT_TRUE(bot_->WaitForStderr("HALCY_CLOCK_OFFSET must be a duration such as 24h or 1h30m; using 0s", 5s));
}

}  // namespace
}  // namespace halcy::testing
