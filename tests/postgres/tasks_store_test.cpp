// The tasks store against a real server: the reminder insert, the due query
// at its boundaries, the flag lookup, the claim that only one run wins, and
// the due query's plan on a table of a million completed tasks.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/postgres/postfixes.hpp"
#include "internal/postgres/tasks_store.hpp"
#include "tests/postgres/helpers.hpp"

namespace halcy::postgres::test {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// 2026-12-21 09:30:00 UTC.
const sys_time<microseconds> kNine = sys_days(2026y / 12 / 21) + 9h + 30min;

class TasksStoreTest : public ScratchPool {
 protected:
  void SetUp() override {
    Start(scratch.Conninfo());
    scratch.Exec("INSERT INTO guilds (id) VALUES ('g1')");
  }

  // Inserts a task row with the given state; its ID.
  std::int64_t Insert(const std::string& type, sys_time<microseconds> trigger, const std::string& completed = "false",
                      const std::string& processing = "false") {
    auto row = pool->QueryRow(
        "INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time, completed, processing) "
        "VALUES ($1, 'text', 'g1', 'c1', 'u1', $2, " + completed + ", " + processing + ") RETURNING id",
        type, trigger);
    EXPECT_TRUE(row) << row.error().text();
    return row ? *row->Int(0) : -1;
  }

  std::vector<std::int64_t> DueIDs(sys_time<microseconds> now) {
    auto due = store.Due(now);
    EXPECT_TRUE(due) << due.error().text();
    std::vector<std::int64_t> ids;
    if (due) for (const Task& t : *due) ids.push_back(t.ID);
    return ids;
  }

  TasksStore store{*pool};
};

TEST_F(TasksStoreTest, ReminderIsStoredWithItsReadingAndTheDefaults) {
  scratch.Exec("INSERT INTO guilds (id) VALUES ('11')");
  ASSERT_TRUE(store.AddReminder("me to stretch", discord::Snowflake(11), discord::Snowflake(21), discord::Snowflake(31),
                                kNine + 123456us));
  EXPECT_THAT(Column("SELECT type || '|' || content || '|' || guild_id || '|' || channel_id || '|' || user_id || '|' "
                     "|| trigger_time || '|' || completed || '|' || processing || '|' || "
                     "(creation_time BETWEEN now() - interval '1 minute' AND now()) FROM tasks"),
              ElementsAre("Reminder|me to stretch|11|21|31|2026-12-21 09:30:00.123456|false|false|true"));

  auto due = store.Due(kNine + 1s);
  ASSERT_TRUE(due) << due.error().text();
  ASSERT_EQ(due->size(), 1u);
  const Task& task = due->front();
  EXPECT_EQ(task.Type, TaskType::Reminder);
  EXPECT_EQ(task.Content, "me to stretch");
  EXPECT_EQ(task.GuildID, discord::Snowflake(11));
  EXPECT_EQ(task.ChannelID, discord::Snowflake(21));
  EXPECT_EQ(task.UserID, discord::Snowflake(31));
  EXPECT_EQ(task.TriggerTime, kNine + 123456us);
  // The pool's sessions run in UTC: the default NOW() is the UTC reading.
  EXPECT_THAT(Column("SELECT to_char(creation_time, 'YYYY-MM-DD HH24:MI:SS.US') FROM tasks"),
              ElementsAre(Param::FormatTimestamp(task.CreationTime)));
}

TEST_F(TasksStoreTest, DueMeansWaitingAndStrictlyBeforeNow) {
  const auto waiting = Insert("Reminder", kNine);
  const auto later = Insert("Reminder", kNine + 1us);
  const auto other_type = Insert("Other", kNine);
  Insert("Reminder", kNine, "true", "false");   // delivered
  Insert("Reminder", kNine, "false", "true");   // claimed (or left by a crash)
  Insert("Reminder", kNine, "true", "true");    // cancelled
  Insert("Reminder", kNine, "false", "NULL");   // processing unset

  EXPECT_THAT(DueIDs(kNine), ElementsAre());
  EXPECT_THAT(DueIDs(kNine + 1us), ::testing::UnorderedElementsAre(waiting, other_type));
  EXPECT_THAT(DueIDs(kNine + 2us), ::testing::UnorderedElementsAre(waiting, later, other_type));
}

TEST_F(TasksStoreTest, FlagsOfARow) {
  struct Case {
    const char* completed;
    const char* processing;
    bool ok;
    TaskFlags flags;
  };
  const Case cases[] = {
      {"false", "false", true, {false, false}},
      {"true", "false", true, {true, false}},
      {"false", "true", true, {false, true}},
      {"true", "true", true, {true, true}},
      {"false", "NULL", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.completed) + " " + c.processing);
    auto flags = store.Flags(Insert("Reminder", kNine, c.completed, c.processing));
    ASSERT_EQ(flags.has_value(), c.ok) << (flags ? "" : flags.error().text());
    if (c.ok) {
      EXPECT_EQ(flags->Completed, c.flags.Completed);
      EXPECT_EQ(flags->Processing, c.flags.Processing);
    }
  }
  auto missing = store.Flags(999999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), kNoRows);
}

TEST_F(TasksStoreTest, OnlyOneClaimWinsAndOnlyAWaitingTaskCanBeClaimed) {
  const auto id = Insert("Reminder", kNine);
  // Many runs at once, each on a connection of its own: exactly one claims.
  std::vector<std::future<Result<bool>>> runs;
  for (int i = 0; i < 16; ++i) runs.push_back(std::async(std::launch::async, [&] { return store.Claim(id); }));
  int won = 0;
  for (auto& run : runs) {
    auto claimed = run.get();
    ASSERT_TRUE(claimed) << claimed.error().text();
    won += *claimed ? 1 : 0;
  }
  EXPECT_EQ(won, 1);
  // Released, the task could be claimed again; completed, never.
  ASSERT_TRUE(store.Release(id));
  EXPECT_THAT(Column("SELECT processing::text FROM tasks WHERE id = " + std::to_string(id)), ElementsAre("false"));
  ASSERT_TRUE(store.Complete(id));
  for (std::int64_t unclaimable : {id, Insert("Reminder", kNine, "false", "NULL"), std::int64_t{999999}}) {
    auto claimed = store.Claim(unclaimable);
    ASSERT_TRUE(claimed) << claimed.error().text();
    EXPECT_FALSE(*claimed) << unclaimable;
  }
  EXPECT_THAT(Column("SELECT completed || ' ' || processing FROM tasks WHERE id = " + std::to_string(id)),
              ElementsAre("true false"));
}

TEST_F(TasksStoreTest, ShardedDueQueryKeepsTheTasksOfItsShards) {
  // Guilds on shards 0..3 of four ((id >> 22) % 4), one beyond bigint's
  // range ((2^64 - 1) >> 22 is 4398046511103, shard 3), and 'g1', no number:
  // shard 0.
  const std::vector<std::string> guilds = {"4194304000", "4198498304", "4202692608", "4206886912",
                                           "18446744073709551615"};
  std::map<std::string, std::int64_t> ids;
  for (const auto& guild : guilds) {
    scratch.Exec("INSERT INTO guilds (id) VALUES ('" + guild + "')");
    auto row = pool->QueryRow(
        "INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time) VALUES ('Reminder', 't', $1, "
        "'c1', 'u1', $2) RETURNING id",
        guild, kNine);
    ASSERT_TRUE(row) << row.error().text();
    ids[guild] = *row->Int(0);
  }
  ids["g1"] = Insert("Reminder", kNine);
  auto shardIDs = [&](TaskShards shards) {
    auto due = store.Due(kNine + 1s, shards);
    EXPECT_TRUE(due) << due.error().text();
    std::set<std::int64_t> got;
    if (due) for (const Task& t : *due) got.insert(t.ID);
    return got;
  };
  EXPECT_EQ(shardIDs({.Count = 4, .First = 0, .Last = 1}),
            (std::set<std::int64_t>{ids["4194304000"], ids["4198498304"], ids["g1"]}));
  EXPECT_EQ(shardIDs({.Count = 4, .First = 2, .Last = 3}),
            (std::set<std::int64_t>{ids["4202692608"], ids["4206886912"], ids["18446744073709551615"]}));
  EXPECT_EQ(shardIDs({.Count = 4, .First = 3, .Last = 3}),
            (std::set<std::int64_t>{ids["4206886912"], ids["18446744073709551615"]}));
  EXPECT_EQ(shardIDs({}).size(), 6u);
}

// The plan of the due query, one line per row.
std::string Plan(Pool& pool, sys_time<microseconds> now) {
  auto rows = pool.Query("EXPLAIN " + std::string(kDueTasks), now);
  EXPECT_TRUE(rows) << rows.error().text();
  std::string plan;
  if (rows) for (Row row : *rows) plan += row.String(0) + "\n";
  return plan;
}

TEST_F(TasksStoreTest, DueQueryUsesTheIndexOnAMillionCompletedTasks) {
  scratch.Exec(
      "INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time, completed) "
      "SELECT 'Reminder', 'done ' || g, 'g1', 'c1', 'u1', timestamp '2020-01-01' + g * interval '1 minute', true "
      "FROM generate_series(1, 1000000) g");
  const auto waiting = Insert("Reminder", kNine);
  scratch.Exec("ANALYZE tasks");
  const std::string indexed = Plan(*pool, kNine + 1s);
  EXPECT_THAT(indexed, HasSubstr("tasks_due")) << indexed;
  EXPECT_THAT(indexed, ::testing::Not(HasSubstr("Seq Scan"))) << indexed;
  EXPECT_THAT(DueIDs(kNine + 1s), ElementsAre(waiting));
  // The shard filter runs on the rows the index found.
  auto sharded = pool->Query("EXPLAIN " + std::string(kDueShardTasks), kNine + 1s, 4, 0, 1);
  ASSERT_TRUE(sharded) << sharded.error().text();
  std::string sharded_plan;
  for (Row row : *sharded) sharded_plan += row.String(0) + "\n";
  EXPECT_THAT(sharded_plan, HasSubstr("tasks_due")) << sharded_plan;

  // Without the index the same query reads the whole table.
  ASSERT_TRUE(addIndexTasksDue(*pool, true));
  scratch.Exec("ANALYZE tasks");
  EXPECT_THAT(Plan(*pool, kNine + 1s), HasSubstr("Seq Scan on tasks"));
}

}  // namespace
}  // namespace halcy::postgres::test
