// The logging queue and its consumer against the Discord stand-in and
// PostgreSQL: queue order across guilds, a producer waiting on a full queue,
// and what happens to reports of guilds without a usable logging channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "discord/session.hpp"
#include "internal/events/logging.hpp"
#include "internal/postgres/database.hpp"
#include "internal/postgres/guild_settings_store.hpp"
#include "internal/postgres/pool.hpp"
#include "standin/standin.hpp"
#include "tests/support/test_database.hpp"

namespace halcy::events {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// Guilds: one and two with logging channels, three without a row, four
// with the channel unset, five whose channel no longer exists.
constexpr const char* kGuilds[] = {"1001", "1002", "1003", "1004", "1005"};
constexpr const char* kLogsOne = "2001";
constexpr const char* kLogsOneNew = "2011";
constexpr const char* kLogsTwo = "2002";

class LoggingQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& world = discord_.World();
    const std::string bot = world.BotUserId();
    ASSERT_TRUE(world.AddUser({.id = "300", .username = "owner"}));
    for (const char* guild : kGuilds) {
      ASSERT_TRUE(world.AddGuild({.id = guild, .name = guild, .owner_id = "300"}));
      ASSERT_TRUE(world.AddRole(guild, {.id = std::string(guild) + "9",
                                        .name = "Bot",
                                        .position = 1,
                                        .permissions = standin::permission::kAdministrator}));
      ASSERT_TRUE(world.AddMember(guild, {.user_id = bot, .roles = {std::string(guild) + "9"}}));
    }
    ASSERT_TRUE(world.AddChannel("1001", {.id = kLogsOne, .name = "logs"}));
    ASSERT_TRUE(world.AddChannel("1001", {.id = kLogsOneNew, .name = "new-logs"}));
    ASSERT_TRUE(world.AddChannel("1002", {.id = kLogsTwo, .name = "logs"}));

    auto pool = postgres::Pool::Open(db_.Conninfo(), {.MaxOpen = 2, .MaxIdle = 1});
    ASSERT_TRUE(pool) << pool.error().text();
    pool_ = std::move(*pool);
    postgres::InitializeDatabase(*pool_);
    db_.Exec(std::string("INSERT INTO guilds (id, logging_channel) VALUES ('1001', '") + kLogsOne + "'), ('1002', '" +
             kLogsTwo + "'), ('1004', ''), ('1005', '2999')");

    discord::SessionOptions options;
    options.token = discord_.Token();
    options.api_base = discord_.ApiBase();
    auto session = discord::Session::Create(options);
    ASSERT_TRUE(session) << session.error().text();
    session_ = std::move(*session);
  }

  LogEvent Report(const std::string& guild, const std::string& title) {
    discord::Embed embed;
    embed.Title = title;
    embed.Description = "in " + guild;
    return LogEvent{.Embed = embed, .GuildID = discord::Snowflake::Parse(guild).value(), .Session = *session_};
  }

  // The titles of the bot's embeds in the channel, oldest first.
  std::vector<std::string> Titles(const std::string& channel) {
    std::vector<std::string> titles;
    for (const auto& message : discord_.World().ChannelMessages(channel)) {
      for (const auto& embed : message.at("embeds").as_array()) {
        titles.emplace_back(embed.at("title").as_string());
      }
    }
    return titles;
  }

  // Every embed the bot posted, in the order Discord stored them.
  std::vector<std::string> AllTitles() {
    std::vector<std::pair<std::uint64_t, std::string>> posted;
    for (const char* channel : {kLogsOne, kLogsOneNew, kLogsTwo}) {
      for (const auto& message : discord_.World().ChannelMessages(channel)) {
        posted.emplace_back(std::stoull(std::string(message.at("id").as_string())),
                            std::string(message.at("embeds").at(0).at("title").as_string()));
      }
    }
    std::sort(posted.begin(), posted.end());
    std::vector<std::string> titles;
    for (auto& [id, title] : posted) titles.push_back(std::move(title));
    return titles;
  }

  void WaitForPosts(std::size_t count) {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         AllTitles().size() < count && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(5ms);
    }
  }

  testing::ScratchDatabase db_;
  standin::StandIn discord_;
  std::unique_ptr<postgres::Pool> pool_;
  std::unique_ptr<discord::Session> session_;
};

TEST_F(LoggingQueueTest, ReportsGoOutInQueueOrderAndNoneIsLost) {
  const postgres::GuildSettingsStore settings(*pool_);
  LoggingChannel queue(kLoggingChannelCapacity);

  // Ten reports fill the queue while no consumer runs.
  const std::pair<const char*, const char*> reports[] = {
      {"1001", "1"},         {"1002", "2"},  {"1003", "3 (no row)"},       {"1001", "4"},
      {"1004", "5 (unset)"}, {"1002", "6"},  {"1005", "7 (channel gone)"}, {"1001", "8"},
      {"1002", "9"},         {"1001", "10"},
  };
  for (const auto& [guild, title] : reports) PutLogEvent(queue, Report(guild, title));
  ASSERT_EQ(queue.Size(), 10u);

  // An eleventh waits for room.
  std::atomic<bool> eleventh_queued{false};
  std::jthread producer([&] {
    PutLogEvent(queue, Report("1002", "11"));
    eleventh_queued = true;
  });
  EXPECT_FALSE(eleventh_queued);
  EXPECT_EQ(queue.Size(), 10u);

  ::testing::internal::CaptureStdout();
  std::jthread consumer([&] { LoggingHandler(queue, settings); });
  producer.join();
  EXPECT_TRUE(eleventh_queued);
  WaitForPosts(8);
  const std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(AllTitles(), (std::vector<std::string>{"1", "2", "4", "6", "8", "9", "10", "11"}));
  EXPECT_EQ(Titles(kLogsOne), (std::vector<std::string>{"1", "4", "8", "10"}));
  EXPECT_EQ(Titles(kLogsTwo), (std::vector<std::string>{"2", "6", "9", "11"}));
  // Only the guild without a row prints its line; the unset channel and the
  // lost one say nothing.
  EXPECT_EQ(printed, "sql: no rows in result set\n");

  // A changed channel takes effect with the next report.
  db_.Exec(std::string("UPDATE guilds SET logging_channel='") + kLogsOneNew + "' WHERE id='1001'");
  PutLogEvent(queue, Report("1001", "12"));
  WaitForPosts(9);
  EXPECT_EQ(Titles(kLogsOneNew), (std::vector<std::string>{"12"}));

  queue.Close();
}

}  // namespace
}  // namespace halcy::events
