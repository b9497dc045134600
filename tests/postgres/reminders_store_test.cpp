// The reminders store against a real server: repeating reminders under the
// member's cap, and the completion that stores a repeating reminder's next
// occurrence.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "internal/postgres/reminders_store.hpp"
#include "internal/postgres/tasks_store.hpp"
#include "tests/postgres/helpers.hpp"

namespace halcy::postgres::test {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;

// 2026-12-21 09:30:00 UTC.
const sys_time<microseconds> kNine = sys_days(2026y / 12 / 21) + 9h + 30min;

class RemindersStoreTest : public ScratchPool {
 protected:
  void SetUp() override {
    Start(scratch.Conninfo());
    scratch.Exec("INSERT INTO guilds (id) VALUES ('11')");
  }

  // Adds a daily repeating reminder of member 41 under the cap; its ID, or
  // nothing when refused.
  std::optional<std::int64_t> AddDaily(std::int64_t cap) {
    auto id = reminders.AddRepeating("stretch", discord::Snowflake(11), discord::Snowflake(21), discord::Snowflake(41),
                                     kNine, TaskRepeat{.Count = 1, .Unit = "day", .Zone = ""}, cap);
    EXPECT_TRUE(id) << id.error().text();
    return id ? *id : std::nullopt;
  }

  RemindersStore reminders{*pool};
  TasksStore tasks{*pool};
};

TEST_F(RemindersStoreTest, ARepeatingReminderCountsOnceAgainstTheCapWhateverItsOccurrences) {
  const std::optional<std::int64_t> first = AddDaily(2);
  ASSERT_TRUE(first);
  // Delivered twice over: each time the next occurrence replaces it.
  std::int64_t current = *first;
  for (int day = 1; day <= 2; ++day) {
    auto done = reminders.CompleteAndReschedule(current, kNine + days(day));
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_TRUE(*done);
    current = std::stoll(Column("SELECT max(id) FROM tasks")[0]);
  }
  EXPECT_THAT(Column("SELECT count(*) FROM tasks WHERE NOT completed"), ElementsAre("1"));
  // One place of two taken: a one-off fits, then nothing more, repeating or
  // not; a refused repeating reminder leaves no row behind.
  auto one_off =
      tasks.AddReminderWithin("call", discord::Snowflake(11), discord::Snowflake(21), discord::Snowflake(41), kNine, 2);
  ASSERT_TRUE(one_off) << one_off.error().text();
  EXPECT_TRUE(*one_off);
  EXPECT_FALSE(AddDaily(2));
  EXPECT_THAT(Column("SELECT count(*) || ' ' || (SELECT count(*) FROM task_repeats) FROM tasks"), ElementsAre("4 1"));
}

TEST_F(RemindersStoreTest, CompletingAnOccurrenceTwiceStoresTheNextOnce) {
  const std::optional<std::int64_t> first = AddDaily(100);
  ASSERT_TRUE(first);
  scratch.Exec("UPDATE tasks SET processing = true, claimed_at = now() AT TIME ZONE 'UTC'");
  // The second call stands for a run that reclaimed the task after its
  // lease, or for a retry whose first commit went through unanswered.
  for (bool expected : {true, false}) {
    auto done = reminders.CompleteAndReschedule(*first, kNine + days(1));
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(*done, expected);
  }
  EXPECT_THAT(Column("SELECT (id = " + std::to_string(*first) +
                     ") || ' ' || completed || ' ' || processing || ' ' || "
                     "trigger_time FROM tasks ORDER BY id"),
              ElementsAre("true true false 2026-12-21 09:30:00", "false false false 2026-12-22 09:30:00"));
  EXPECT_THAT(Column("SELECT (r.task_id = t.id)::text FROM task_repeats r, tasks t WHERE NOT t.completed"),
              ElementsAre("true"));
}

}  // namespace
}  // namespace halcy::postgres::test
