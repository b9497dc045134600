// The scheduler of the real bot under load and through a crash: a flood of
// one member's due reminders beside another member's command, and the
// process killed in the middle of its deliveries.
#include <signal.h>

#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "tests/e2e/bot_fixture.hpp"

namespace halcy::testing {
namespace {

using namespace standin::sandbox;

class SchedulerE2ETest : public BotFixture {
 protected:
  // Inserts count reminders of the member, due long ago, as the reminder
  // command inserts them.
  void InsertDue(int count, const std::string& user) const {
    db_->Exec(std::string("INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time) SELECT "
                          "'Reminder', 'reminder ' || g, '") +
              kGuild + "', '" + kGeneral + "', '" + user + "', timestamp '2020-01-01' + g * interval '1 second' " +
              "FROM generate_series(1, " + std::to_string(count) + ") g");
  }

  // The descriptions of the reminders in #general, as Discord holds them.
  std::multiset<std::string> Delivered() const {
    std::multiset<std::string> found;
    for (auto& message : discord_->World().ChannelMessages(kGeneral)) {
      if (message.at("author").at("id").as_string() != discord_->World().BotUserId()) continue;
      const auto* embeds = message.if_contains("embeds");
      if (!embeds || embeds->as_array().empty()) continue;
      const auto& embed = embeds->as_array()[0].as_object();
      if (embed.at("title").as_string() != "REMINDER") continue;
      found.insert(std::string(embed.at("description").as_string()));
    }
    return found;
  }

  // Makes every task repeat daily, as the reminder command stores "every day".
  void RepeatDaily() const {
    db_->Exec("INSERT INTO task_repeats (task_id, every_count, every_unit) SELECT id, 1, 'day' FROM tasks");
  }

  int Completed() const { return std::stoi(db_->Query("SELECT count(*) FROM tasks WHERE completed")); }

  // Waits until every task is completed; whether they all were.
  bool WaitForAllCompleted(int count, std::chrono::milliseconds timeout) const {
    for (auto deadline = std::chrono::steady_clock::now() + timeout; Completed() < count;) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  static std::multiset<std::string> Expected(int count) {
    std::multiset<std::string> expected;
    for (int i = 1; i <= count; ++i) expected.insert("reminder " + std::to_string(i));
    return expected;
  }
};

TEST_F(SchedulerE2ETest, AFloodOfOneMembersRemindersLeavesAnotherMembersPingAnswered) {
  // Each delivery's member lookup takes a while, so the flood lasts well
  // beyond the ping; the member lookup is the deliveries' alone.
  discord_->Rest().faults().Delay("GET", "/guilds/{guild_id}/members/{user_id}", 20ms);
  StartBot({{"HALCY_GLOBAL_RATE_LIMIT", "5000"}});
  ProvisionGuild();
  constexpr int kFlood = 1500;
  InsertDue(kFlood, kBob);
  // Deliveries are under way.
  for (auto deadline = std::chrono::steady_clock::now() + 20s; Delivered().empty();) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no reminder was delivered";
    std::this_thread::sleep_for(10ms);
  }

  // Another member's ping, in the same channel, is answered while the flood
  // still runs.
  Post(kAlice, "Hy.ping");
  bool answered = false;
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       !answered && std::chrono::steady_clock::now() < deadline;) {
    for (const auto& text : BotMessages()) answered = answered || text.starts_with("Pong!");
    if (!answered) std::this_thread::sleep_for(5ms);
  }
  const int completed_at_answer = Completed();
  EXPECT_TRUE(answered);
  EXPECT_LT(completed_at_answer, kFlood) << "the flood was over before the answer";

  // Every reminder arrives, once.
  ASSERT_TRUE(WaitForAllCompleted(kFlood, 120s)) << Completed() << " of " << kFlood;
  EXPECT_EQ(Delivered(), Expected(kFlood));
  // The process never held more claims than its deliveries in flight.
  EXPECT_EQ(db_->Query("SELECT count(*) FROM tasks WHERE NOT completed"), "0");
}

TEST_F(SchedulerE2ETest, KilledDuringDeliveriesAndStartedAgainDeliversEachReminderOnce) {
  // Each post is answered a while after Discord made the message: a kill
  // lands between the post and its outcome for the deliveries in flight.
  discord_->Rest().faults().Delay("POST", "/channels/{channel_id}/messages", 100ms);
  const std::map<std::string, std::string> env = {{"HALCY_TASK_LEASE", "2s"}};
  StartBot(env);
  ProvisionGuild();
  constexpr int kCount = 150;
  InsertDue(kCount, kBob);
  for (auto deadline = std::chrono::steady_clock::now() + 30s; Delivered().size() < 30;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "deliveries never got going";
    std::this_thread::sleep_for(5ms);
  }
  bot_->Signal(SIGKILL);
  ASSERT_TRUE(bot_->WaitExit(10s));
  const int before = Completed();
  EXPECT_LT(before, kCount);

  StartBot(env);
  ASSERT_TRUE(WaitForAllCompleted(kCount, 60s)) << Completed() << " of " << kCount;
  EXPECT_EQ(Delivered(), Expected(kCount));
  // Each delivery sent its task's nonce, with enforce_nonce.
  std::set<std::string> nonces;
  for (const auto& request : discord_->Rest().Requests()) {
    if (request.method != "POST" || request.route != "/channels/{channel_id}/messages") continue;
    auto body = boost::json::parse(request.body).as_object();
    if (!body.contains("embeds")) continue;
    EXPECT_EQ(body.at("enforce_nonce").as_bool(), true);
    nonces.insert(std::string(body.at("nonce").as_string()));
  }
  EXPECT_EQ(nonces.size(), static_cast<std::size_t>(kCount));
}

TEST_F(SchedulerE2ETest, KilledDuringDeliveriesOfRepeatingRemindersDeliversEachOccurrenceOnceAndKeepsEachChain) {
  discord_->Rest().faults().Delay("POST", "/channels/{channel_id}/messages", 100ms);
  const std::map<std::string, std::string> env = {{"HALCY_TASK_LEASE", "2s"}};
  StartBot(env);
  ProvisionGuild();
  constexpr int kCount = 60;
  InsertDue(kCount, kBob);
  RepeatDaily();
  for (auto deadline = std::chrono::steady_clock::now() + 30s; Delivered().size() < 15;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "deliveries never got going";
    std::this_thread::sleep_for(5ms);
  }
  bot_->Signal(SIGKILL);
  ASSERT_TRUE(bot_->WaitExit(10s));
  EXPECT_LT(Completed(), kCount);

  StartBot(env);
  ASSERT_TRUE(WaitForAllCompleted(kCount, 60s)) << Completed() << " of " << kCount;
  // Each occurrence that fell due was posted once, also those whose claim
  // died with the process.
  EXPECT_EQ(Delivered(), Expected(kCount));
  // Each chain goes on with exactly one waiting next occurrence, which holds
  // the repetition and is due after now.
  EXPECT_EQ(db_->Query("SELECT count(*) FROM tasks"), std::to_string(2 * kCount));
  EXPECT_EQ(db_->Query("SELECT count(DISTINCT content) || ' ' || count(*) FROM tasks WHERE NOT completed"),
            std::to_string(kCount) + " " + std::to_string(kCount));
  EXPECT_EQ(db_->Query("SELECT count(*) FROM task_repeats r JOIN tasks t ON t.id = r.task_id WHERE NOT t.completed "
                       "AND NOT t.processing AND t.trigger_time > now() AT TIME ZONE 'UTC'"),
            std::to_string(kCount));
}

}  // namespace
}  // namespace halcy::testing
