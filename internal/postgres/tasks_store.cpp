#include "internal/postgres/tasks_store.hpp"

#include "support/console.hpp"

namespace halcy::postgres {
namespace {

constexpr std::string_view kInsertReminder =
    "INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time) VALUES ('Reminder', $1, $2, "
    "$3, $4, $5)";
constexpr std::string_view kTaskFlags = "SELECT completed, processing from tasks where id = $1";
constexpr std::string_view kClaimTask =
    "UPDATE tasks SET processing = true WHERE id = $1 AND processing IS false AND completed IS false";
constexpr std::string_view kReleaseTask = "UPDATE tasks SET processing = false WHERE id = $1";
constexpr std::string_view kCompleteTask = "Update tasks set completed = true where id = $1";

[[nodiscard]] Status done(Result<std::int64_t> affected) {
  if (!affected) return std::unexpected(affected.error());
  return Ok();
}

// Reads the row into the task, field by field; the first failure, after
// every readable field has been read.
[[nodiscard]] Status readTask(const Row& row, Task& task) {
  Status first = Ok();
  auto keep = [&first](const auto& value) {
    if (!value && first) first = std::unexpected(value.error());
  };
  auto id = row.Int(0);
  keep(id);
  if (id) task.ID = *id;
  task.Type = row.Text(1) == kReminderType ? TaskType::Reminder : TaskType::Other;
  task.Content = row.String(2);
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
  return first;
}

}  // namespace

Status TasksStore::AddReminder(std::string_view content, discord::Snowflake guild_id, discord::Snowflake channel_id,
                               discord::Snowflake user_id,
                               std::chrono::system_clock::time_point trigger_time) const {
  return done(db_.Exec(kInsertReminder, content, guild_id, channel_id, user_id, trigger_time));
}

Result<std::vector<Task>> TasksStore::Due(std::chrono::system_clock::time_point now) const { return Due(now, TaskShards{}); }

Result<std::vector<Task>> TasksStore::Due(std::chrono::system_clock::time_point now, TaskShards shards) const {
  auto rows = shards.Count < 2 ? db_.Query(Prepared{kDueTasks}, now)
                               : db_.Query(Prepared{kDueShardTasks}, now, shards.Count, shards.First, shards.Last);
  if (!rows) return std::unexpected(rows.error());
  std::vector<Task> tasks;
  tasks.reserve(static_cast<std::size_t>(rows->Size()));
  for (Row row : *rows) {
    Task task;
    if (auto read = readTask(row, task); !read) Log(read.error().text());
    tasks.push_back(std::move(task));
  }
  return tasks;
}

Result<TaskFlags> TasksStore::Flags(std::int64_t id) const {
  auto row = db_.QueryRow(kTaskFlags, id);
  if (!row) return std::unexpected(row.error());
  auto completed = row->Bool(0);
  if (!completed) return std::unexpected(completed.error());
  auto processing = row->Bool(1);
  if (!processing) return std::unexpected(processing.error());
  return TaskFlags{.Completed = *completed, .Processing = *processing};
}

Result<bool> TasksStore::Claim(std::int64_t id) const {
  auto affected = db_.Exec(kClaimTask, id);
  if (!affected) return std::unexpected(affected.error());
  return *affected == 1;
}

Status TasksStore::Release(std::int64_t id) const { return done(db_.Exec(kReleaseTask, id)); }

Status TasksStore::Complete(std::int64_t id) const { return done(db_.Exec(kCompleteTask, id)); }

}  // namespace halcy::postgres
