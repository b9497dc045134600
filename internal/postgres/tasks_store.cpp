/*
 * Stores reminders as task rows, claims the due ones for delivery and closes them. ClaimDue hands
 * out tasks under a lease; the caller then ends each with Finish or Cancel, using its ID. Rows are
 * turned into Task values by a reader that keeps going after a bad field, so one unreadable column
 * does not lose a claimed task.
 */
#include "internal/postgres/tasks_store.hpp"

#include <algorithm>

#include "support/console.hpp"

namespace halcy::postgres {
namespace {

constexpr std::string_view kInsertReminder =
    "INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time) VALUES ('Reminder', $1, $2, "
    "$3, $4, $5)";
// Finishing also releases the claim, while the cancel statement below leaves processing as it
// finds it.
constexpr std::string_view kFinishTask = "UPDATE tasks SET completed = true, processing = false WHERE id = $1";
constexpr std::string_view kCancelTask = "Update tasks set completed = true where id = $1";

// Drops the row count, so an id that matches no row still counts as success.
[[nodiscard]] Status done(Result<std::int64_t> affected) {
  if (!affected) return std::unexpected(affected.error());
  return Ok();
}

// Reads the row into the task, field by field; the first failure, after
// every readable field has been read.
[[nodiscard]] Status readTask(const Row& row, Task& task) {
  Status first = Ok();
  auto keep = [&first](const auto& value) {
    // Only the first failure is kept; later ones are passed over, but their fields are still
    // attempted.
    if (!value && first) first = std::unexpected(value.error());
  };
  auto id = row.Int(0);
  keep(id);
  if (id) task.ID = *id;
  task.Type = row.Text(1) == kReminderType ? TaskType::Reminder : TaskType::Other;
  task.Content = row.String(2);
  // An ID that cannot be read leaves the task's field at its default.
  auto id_of = [&](int column, discord::Snowflake& into) {
    auto read = row.Snowflake(column);
    keep(read);
    if (read) into = *read;
  };
  id_of(3, task.GuildID);
  id_of(4, task.ChannelID);
  id_of(5, task.UserID);
  auto created = row.Time(6);
  keep(created);
  if (created) task.CreationTime = *created;
  auto trigger = row.Time(7);
  keep(trigger);
  if (trigger) task.TriggerTime = *trigger;
  auto reclaimed = row.Bool(8);
  keep(reclaimed);
  if (reclaimed) task.Reclaimed = *reclaimed;
  return first;
}

}  // namespace

Status TasksStore::AddReminder(std::string_view content, discord::Snowflake guild_id, discord::Snowflake channel_id,
                               discord::Snowflake user_id, std::chrono::system_clock::time_point trigger_time) const {
  return done(db_.Exec(kInsertReminder, content, guild_id, channel_id, user_id, trigger_time));
}

Result<bool> TasksStore::AddReminderWithin(std::string_view content, discord::Snowflake guild_id,
                                           discord::Snowflake channel_id, discord::Snowflake user_id,
                                           std::chrono::system_clock::time_point trigger_time, std::int64_t cap) const {
  auto stored = db_.Exec(kInsertReminderWithin, content, guild_id, channel_id, user_id, trigger_time, cap);
  if (!stored) return std::unexpected(stored.error());
  // No row stored means the cap was reached, which is an answer and not an error.
  return *stored == 1;
}

Result<std::vector<Task>> TasksStore::ClaimDue(std::chrono::system_clock::time_point now,
                                               std::chrono::milliseconds lease, int limit, TaskShards shards) const {
  const std::int64_t lease_ms = lease.count();
  // With a count below 2 there is no split by guild, so the statement without shard parameters is
  // used. With Count 4, First 1 and Last 2, the second one gets 4, 1 and 2 after the limit.
  auto rows = shards.Count < 2 ? db_.Query(Prepared{kClaimDueTasks}, now, lease_ms, limit)
                               : db_.Query(Prepared{kClaimDueShardTasks}, now, lease_ms, limit, shards.Count,
                                           shards.First, shards.Last);
  if (!rows) return std::unexpected(rows.error());
  std::vector<Task> tasks;
  tasks.reserve(static_cast<std::size_t>(rows->Size()));
  for (Row row : *rows) {
    Task task;
    // A task with an unreadable field is logged but still returned, so the caller gets one task
    // for each row.
    if (auto read = readTask(row, task); !read) Log(read.error().text());
    tasks.push_back(std::move(task));
  }
  // RETURNING keeps no order: oldest trigger first, as claimed.
  std::stable_sort(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) {
    // Equal trigger times fall back to the lower ID: tasks 9 and 4 due at the same moment come out
    // as 4, 9.
    return a.TriggerTime != b.TriggerTime ? a.TriggerTime < b.TriggerTime : a.ID < b.ID;
  });
  return tasks;
}

Status TasksStore::Finish(std::int64_t id) const { return done(db_.Exec(kFinishTask, id)); }

Status TasksStore::Cancel(std::int64_t id) const { return done(db_.Exec(kCancelTask, id)); }

}  // namespace halcy::postgres
