// The tasks store against a real server: the reminder insert and its cap,
// the claim at its boundaries, claims that run at once taking each task once,
// and the claim's plan on a table of a million completed tasks.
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

// Gives each test a started database with one guild and a store over the same pool. Rows are
// seeded directly, so tests can set up states such as a claimed or cancelled task without going
// through the store.
class TasksStoreTest : public ScratchPool {
 protected:
  void SetUp() override {
    // Has to come first, because the insert below needs the tables. The guild ID 'g1' is
    // deliberately usable though it is no number; the shard test relies on that.
    Start(scratch.Conninfo());
    scratch.Exec("INSERT INTO guilds (id) VALUES ('g1')");
  }

  // Inserts a task row with the given state; its ID.
  std::int64_t Insert(const std::string& type, sys_time<microseconds> trigger, const std::string& completed = "false",
                      const std::string& processing = "false") {
    // The two flags are spliced in as SQL text rather than bound, so a caller can pass NULL as
    // well as true or false. The type and the time are bound parameters.
    auto row = pool->QueryRow(
        "INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time, completed, processing) "
        "VALUES ($1, 'text', 'g1', 'c1', 'u1', $2, " +
            completed + ", " + processing + ") RETURNING id",
        type, trigger);
    EXPECT_TRUE(row) << row.error().text();
    return row ? *row->Int(0) : -1;
  }

  // This is not a plain read: it claims what it returns, with a lease of two minutes, so a second
  // call does not return the same tasks. The order is the one the store gave. An error is recorded
  // as a test failure and gives an empty list.
  std::vector<std::int64_t> DueIDs(sys_time<microseconds> now) {
    auto due = store.ClaimDue(now, minutes(2), 100);
    EXPECT_TRUE(due) << due.error().text();
    std::vector<std::int64_t> ids;
    if (due)
      for (const Task& t : *due) ids.push_back(t.ID);
    return ids;
  }

  TasksStore store{*pool};
};

TEST_F(TasksStoreTest, ReminderIsStoredWithItsReadingAndTheDefaults) {
  scratch.Exec("INSERT INTO guilds (id) VALUES ('11')");
  // The fraction of a second checks that the trigger time keeps its microseconds on the way in and
  // out.
  ASSERT_TRUE(store.AddReminder("me to stretch", discord::Snowflake(11), discord::Snowflake(21), discord::Snowflake(31),
                                kNine + 123456us));
  // The creation time is set by the server, so it is checked against a window of one minute
  // instead of an exact value.
  EXPECT_THAT(Column("SELECT type || '|' || content || '|' || guild_id || '|' || channel_id || '|' || user_id || '|' "
                     "|| trigger_time || '|' || completed || '|' || processing || '|' || "
                     "(creation_time BETWEEN now() - interval '1 minute' AND now()) FROM tasks"),
              ElementsAre("Reminder|me to stretch|11|21|31|2026-12-21 09:30:00.123456|false|false|true"));

  auto due = store.ClaimDue(kNine + 1s, minutes(2), 100);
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

TEST_F(TasksStoreTest, ClaimTakesWaitingTasksStrictlyBeforeNowOldestFirst) {
  // Inserted first although it is due last, so its ID is the lowest and ordering by ID would
  // differ from ordering by trigger time.
  const auto later = Insert("Reminder", kNine + 1us);
  const auto waiting = Insert("Reminder", kNine);
  const auto other_type = Insert("Other", kNine);
  Insert("Reminder", kNine, "true", "false");                       // delivered
  const auto claimed = Insert("Reminder", kNine, "false", "true");  // claimed a moment ago
  // A claim time of now puts this task inside the two-minute lease, so it counts as taken. The
  // column holds a UTC reading without a zone, hence the conversion.
  scratch.Exec("UPDATE tasks SET claimed_at = now() AT TIME ZONE 'UTC' WHERE id = " + std::to_string(claimed));
  Insert("Reminder", kNine, "true", "true");   // cancelled
  Insert("Reminder", kNine, "false", "NULL");  // processing unset

  // A trigger equal to now is not yet due. One microsecond later the two waiting tasks at 09:30
  // are, but not the one whose trigger equals that new time.
  EXPECT_THAT(DueIDs(kNine), ElementsAre());
  EXPECT_THAT(DueIDs(kNine + 1us), ElementsAre(waiting, other_type));
  // Claimed now: only what was not claimed yet.
  EXPECT_THAT(DueIDs(kNine + 2us), ElementsAre(later));
  // The same instant asked again gives nothing, since the previous call claimed the last free
  // task.
  EXPECT_THAT(DueIDs(kNine + 2us), ElementsAre());
  // The four are the task claimed at the start and the three claimed by the calls above. The
  // cancelled row is excluded as completed, and the one with processing NULL was neither claimed
  // nor changed.
  EXPECT_THAT(Column("SELECT count(*) FROM tasks WHERE processing AND NOT completed AND claimed_at BETWEEN "
                     "(now() AT TIME ZONE 'UTC') - interval '1 minute' AND (now() AT TIME ZONE 'UTC')"),
              ElementsAre("4"));
  // The limit bounds a batch; the oldest trigger goes first.
  scratch.Exec("UPDATE tasks SET processing = false WHERE NOT completed");
  // Five tasks are open again, four at 09:30 and one a microsecond later. A limit of 2 must take
  // two of the four, never the later one, even though its ID is lowest.
  auto batch = store.ClaimDue(kNine + 2us, minutes(2), 2);
  ASSERT_TRUE(batch) << batch.error().text();
  ASSERT_EQ(batch->size(), 2u);
  EXPECT_EQ((*batch)[0].TriggerTime, kNine);
  EXPECT_EQ((*batch)[1].TriggerTime, kNine);
}

TEST_F(TasksStoreTest, TheCapCountsTheMembersWaitingRemindersOnly) {
  scratch.Exec("INSERT INTO guilds (id) VALUES ('11')");
  // Member 41: two waiting (one of them claimed) and one delivered; 42: one waiting.
  scratch.Exec(
      "INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time, completed, processing) "
      "VALUES ('Reminder', 'x', '11', '21', '41', '2026-12-21', false, false), "
      "('Reminder', 'x', '11', '21', '41', '2026-12-21', false, true), "
      "('Reminder', 'x', '11', '21', '41', '2026-12-21', true, false), "
      "('Reminder', 'x', '11', '21', '42', '2026-12-21', false, false)");
  struct Case {
    std::uint64_t user;
    std::int64_t cap;
    bool stored;
  };
  // The cases build on each other, so their order matters. Member 41 starts with two waiting: a
  // cap of 2 refuses, a cap of 3 stores the third, and the same cap then refuses a fourth. Member
  // 43 starts with none, so a cap of 1 admits one reminder and refuses the next.
  const Case cases[] = {{41, 2, false}, {41, 3, true}, {41, 3, false}, {42, 2, true}, {43, 1, true}, {43, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.user) + " cap " + std::to_string(c.cap));
    auto added = store.AddReminderWithin("later", discord::Snowflake(11), discord::Snowflake(21),
                                         discord::Snowflake(c.user), kNine, c.cap);
    // Reaching the cap is not an error: the call succeeds and returns false.
    ASSERT_TRUE(added) << added.error().text();
    EXPECT_EQ(*added, c.stored);
  }
  // Refused reminders left no row: 41 went from two to three, 42 from one to two, 43 from none to
  // one.
  EXPECT_THAT(Column("SELECT user_id || ' ' || count(*) FROM tasks WHERE NOT completed GROUP BY user_id ORDER BY 1"),
              ElementsAre("41 3", "42 2", "43 1"));
}

TEST_F(TasksStoreTest, OfClaimsAtOnceExactlyOneTakesATaskAndTheOutcomesStay) {
  const auto id = Insert("Reminder", kNine);
  // Many claims at once, each on a connection of its own: exactly one gets it.
  std::vector<std::future<Result<std::vector<Task>>>> runs;
  for (int i = 0; i < 16; ++i) {
    // launch::async forces a thread for each claim. The default policy may defer the call until
    // get, which would run the claims one after another and test nothing.
    runs.push_back(std::async(std::launch::async, [&] { return store.ClaimDue(kNine + 1s, minutes(2), 1); }));
  }
  int won = 0;
  for (auto& run : runs) {
    auto claimed = run.get();
    ASSERT_TRUE(claimed) << claimed.error().text();
    // Each claim returns zero tasks or one, so the sum counts how often the single task was handed
    // out.
    won += static_cast<int>(claimed->size());
  }
  EXPECT_EQ(won, 1);
  // Finished: completed and released; cancelled: completed, claim kept.
  // Neither is claimed again, whatever the lease.
  const auto cancelled = Insert("Reminder", kNine);
  ASSERT_TRUE(store.Finish(id));
  ASSERT_TRUE(store.Cancel(cancelled));
  // With a lease of zero an earlier claim gives no protection, so it is the completed flag that
  // keeps both tasks out.
  auto again = store.ClaimDue(kNine + 1s, milliseconds(0), 10);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(again->empty());
  // The cancelled task was never claimed, so the claim that Cancel keeps is false here.
  EXPECT_THAT(Column("SELECT completed || ' ' || processing FROM tasks ORDER BY id"),
              ElementsAre("true false", "true false"));
}

TEST_F(TasksStoreTest, ShardedDueQueryKeepsTheTasksOfItsShards) {
  // Guilds on shards 0..3 of four ((id >> 22) % 4), one beyond bigint's
  // range ((2^64 - 1) >> 22 is 4398046511103, shard 3), and 'g1', no number:
  // shard 0.
  const std::vector<std::string> guilds = {"4194304000", "4198498304", "4202692608", "4206886912",
                                           "18446744073709551615"};
  // Maps each guild to its one task. Shifting the first four IDs right by 22 bits gives 1000,
  // 1001, 1002 and 1003, which modulo 4 are shards 0, 1, 2 and 3.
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
    // Each query claims what it returns, so all tasks are released first; otherwise overlapping
    // ranges would find nothing the second time.
    scratch.Exec("UPDATE tasks SET processing = false, claimed_at = NULL");
    auto due = store.ClaimDue(kNine + 1s, minutes(2), 100, shards);
    EXPECT_TRUE(due) << due.error().text();
    // All tasks share one trigger time, so their order is not fixed and a set is compared.
    std::set<std::int64_t> got;
    if (due)
      for (const Task& t : *due) got.insert(t.ID);
    return got;
  };
  // First and Last are both inclusive. The task of 'g1' belongs to shard 0, so exactly one range
  // picks it up instead of none.
  EXPECT_EQ(shardIDs({.Count = 4, .First = 0, .Last = 1}),
            (std::set<std::int64_t>{ids["4194304000"], ids["4198498304"], ids["g1"]}));
  EXPECT_EQ(shardIDs({.Count = 4, .First = 2, .Last = 3}),
            (std::set<std::int64_t>{ids["4202692608"], ids["4206886912"], ids["18446744073709551615"]}));
  EXPECT_EQ(shardIDs({.Count = 4, .First = 3, .Last = 3}),
            (std::set<std::int64_t>{ids["4206886912"], ids["18446744073709551615"]}));
  // The default shards apply no filter: the five numeric guilds and 'g1' make six.
  EXPECT_EQ(shardIDs({}).size(), 6u);
}

// The plan of a claim, one line per row.
std::string Plan(Pool& pool, std::string_view sql, const std::vector<Param>& params) {
  // EXPLAIN without ANALYZE plans the statement but does not run it, so looking at the plan of a
  // claim takes no task.
  auto rows = pool.QueryParams("EXPLAIN " + std::string(sql), params);
  EXPECT_TRUE(rows) << rows.error().text();
  std::string plan;
  if (rows)
    for (Row row : *rows) plan += row.String(0) + "\n";
  return plan;
}

TEST_F(TasksStoreTest, ClaimUsesTheIndexOnAMillionCompletedTasks) {
  // One task a minute from 2020-01-01 reaches about 694 days ahead, into late 2021. All of them
  // are therefore long past their trigger, and only the completed flag separates them from a task
  // that is due.
  scratch.Exec(
      "INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time, completed) "
      "SELECT 'Reminder', 'done ' || g, 'g1', 'c1', 'u1', timestamp '2020-01-01' + g * interval '1 minute', true "
      "FROM generate_series(1, 1000000) g");
  const auto waiting = Insert("Reminder", kNine);
  // The planner chooses by its statistics; refreshing them after the bulk insert tells it that
  // open tasks are very rare, and makes the plan repeatable.
  scratch.Exec("ANALYZE tasks");
  // The same values DueIDs passes: the time, the two-minute lease as 120000 milliseconds, and the
  // limit of 100. The sharded claim below adds the shard count with the first and last shard.
  const std::vector<Param> claim{Param(kNine + 1s), Param(120000), Param(100)};
  const std::string indexed = Plan(*pool, kClaimDueTasks, claim);
  EXPECT_THAT(indexed, HasSubstr("tasks_open")) << indexed;
  EXPECT_THAT(indexed, ::testing::Not(HasSubstr("Seq Scan"))) << indexed;
  // The shard filter runs on the rows the index found.
  const std::vector<Param> sharded{Param(kNine + 1s), Param(120000), Param(100), Param(4), Param(0), Param(1)};
  const std::string sharded_plan = Plan(*pool, kClaimDueShardTasks, sharded);
  EXPECT_THAT(sharded_plan, HasSubstr("tasks_open")) << sharded_plan;
  // Runs the claim for real, to show that the lone open task is found among the million completed
  // ones.
  EXPECT_THAT(DueIDs(kNine + 1s), ElementsAre(waiting));
  // So does the count of a member's waiting reminders.
  const std::string counted =
      Plan(*pool, "SELECT count(*) FROM tasks WHERE user_id = $1 AND completed IS false", {Param("u1")});
  EXPECT_THAT(counted, HasSubstr("tasks_open_user")) << counted;

  // Without the indexes of open tasks the same claim reads the whole table.
  auto tx = pool->Begin();
  ASSERT_TRUE(tx) << tx.error().text();
  // The final true undoes the postfix, which drops its index. Both go in one transaction, so
  // either both indexes are removed or neither is.
  ASSERT_TRUE(RunPostfix(*tx, PostfixNamed("9_Add_Index_Tasks_Open"), true));
  ASSERT_TRUE(RunPostfix(*tx, PostfixNamed("10_Add_Index_Tasks_Open_User"), true));
  // Plan takes its own connection from the pool, so the removal has to be committed before the
  // planner there can see it.
  ASSERT_TRUE(tx->Commit());
  scratch.Exec("ANALYZE tasks");
  // The counter-check: with the same data and statement, only the missing indexes bring the
  // sequential scan back, so the earlier checks really depend on them.
  EXPECT_THAT(Plan(*pool, kClaimDueTasks, claim), HasSubstr("Seq Scan on tasks"));
}

}  // namespace
}  // namespace halcy::postgres::test
