/*
 * Keeps members' time zones and repeating reminders, and lets a member list and cancel what is
 * pending. A reminder is a row of tasks; its repeat, if it has one, is a row of task_repeats that
 * points at it by task_id. The writes that touch both tables run in a transaction, and an early
 * return leaves it uncommitted, so a failed step stores nothing. After a delivery the repeat moves
 * from the finished task to its copy, so one repeat row follows the whole chain of occurrences.
 */
#include "internal/postgres/reminders_store.hpp"

#include "internal/postgres/tasks_store.hpp"
#include "support/console.hpp"

namespace halcy::postgres {
namespace {

constexpr std::string_view kMemberZone = "SELECT zone FROM member_time_zones WHERE user_id = $1";
constexpr std::string_view kSetMemberZone =
    "INSERT INTO member_time_zones (user_id, zone) VALUES ($1, $2) "
    "ON CONFLICT (user_id) DO UPDATE SET zone = EXCLUDED.zone, updated = NOW()";
constexpr std::string_view kInsertRepeat =
    "INSERT INTO task_repeats (task_id, every_count, every_unit, zone) VALUES ($1, $2, $3, $4)";
// The left join keeps one-off reminders in the list, with NULL in the three repeat columns, which
// is how Pending tells them apart. The id breaks ties between equal trigger times, so the order is
// stable.
constexpr std::string_view kPending =
    "SELECT t.id, t.trigger_time, t.content, r.every_count, r.every_unit, r.zone FROM tasks t "
    "LEFT JOIN task_repeats r ON r.task_id = t.id WHERE t.guild_id = $1 AND t.user_id = $2 AND t.type = 'Reminder' "
    "AND t.completed IS false AND t.processing IS false ORDER BY t.trigger_time, t.id";
// Owner, guild and state are conditions of the update itself, so a reminder already claimed or
// completed matches no row and stays untouched.
constexpr std::string_view kCancel =
    "UPDATE tasks SET completed = true, processing = true WHERE id = $1 AND guild_id = $2 AND user_id = $3 AND "
    "type = 'Reminder' AND completed IS false AND processing IS false";
constexpr std::string_view kRepeatOf = "SELECT every_count, every_unit, zone FROM task_repeats WHERE task_id = $1";
// The row is locked first: of two runs finishing one task (a reclaim after
// the lease, a retried write whose first commit went through), the second
// finds it completed and stores nothing.
constexpr std::string_view kLockTask = "SELECT completed FROM tasks WHERE id = $1 FOR UPDATE";
// Completed and the claim released, as a delivered task is.
constexpr std::string_view kCompleteTask = "UPDATE tasks SET completed = true, processing = false WHERE id = $1";
// Columns outside the list, such as completed and processing, take their table defaults in the
// copy instead of the finished row's values.
constexpr std::string_view kCopyTask =
    "INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time) SELECT type, content, guild_id, "
    "channel_id, user_id, $2 FROM tasks WHERE id = $1 RETURNING id";
constexpr std::string_view kMoveRepeat = "UPDATE task_repeats SET task_id = $2 WHERE task_id = $1";

// Reads count, unit and zone from three adjacent columns starting at first. Pending passes 3,
// since its task columns fill 0 to 2, and RepeatOf passes 0. An unreadable count is the one
// failure handed back.
Result<TaskRepeat> readRepeat(const Row& row, int first) {
  auto count = row.Int(first);
  if (!count) return std::unexpected(count.error());
  return TaskRepeat{.Count = *count, .Unit = row.String(first + 1), .Zone = row.String(first + 2)};
}

}  // namespace

Result<std::optional<std::string>> RemindersStore::MemberZone(discord::Snowflake user_id) const {
  auto rows = db_.Query(kMemberZone, user_id);
  if (!rows) return std::unexpected(rows.error());
  if (rows->Empty()) return std::optional<std::string>();
  return std::optional<std::string>((*rows)[0].String(0));
}

Status RemindersStore::SetMemberZone(discord::Snowflake user_id, std::string_view zone) const {
  auto done = db_.Exec(kSetMemberZone, user_id, zone);
  if (!done) return std::unexpected(done.error());
  return Ok();
}

Result<std::optional<std::int64_t>> RemindersStore::AddRepeating(std::string_view content, discord::Snowflake guild_id,
                                                                 discord::Snowflake channel_id,
                                                                 discord::Snowflake user_id,
                                                                 std::chrono::system_clock::time_point trigger_time,
                                                                 const TaskRepeat& repeat, std::int64_t cap) const {
  auto tx = db_.Begin();
  if (!tx) return std::unexpected(tx.error());
  auto rows = tx->Query(kInsertReminderWithin, content, guild_id, channel_id, user_id, trigger_time, cap);
  if (!rows) return std::unexpected(rows.error());
  if (rows->Empty()) return std::optional<std::int64_t>();  // the cap: nothing stored, rolled back
  auto id = (*rows)[0].Int(0);
  if (!id) return std::unexpected(id.error());
  if (auto added = tx->Exec(kInsertRepeat, *id, repeat.Count, repeat.Unit, repeat.Zone); !added) {
    return std::unexpected(added.error());
  }
  if (auto committed = tx->Commit(); !committed) return std::unexpected(committed.error());
  return std::optional<std::int64_t>(*id);
}

Result<std::vector<PendingReminder>> RemindersStore::Pending(discord::Snowflake guild_id,
                                                             discord::Snowflake user_id) const {
  auto rows = db_.Query(kPending, guild_id, user_id);
  if (!rows) return std::unexpected(rows.error());
  std::vector<PendingReminder> pending;
  for (Row row : *rows) {
    auto id = row.Int(0);
    auto trigger = row.Time(1);
    if (!id || !trigger) {
      Log((id ? trigger.error() : id.error()).text());
      // An unreadable row costs only itself: the member still gets the rest of the list.
      continue;
    }
    PendingReminder reminder{.ID = *id, .TriggerTime = *trigger, .Content = row.String(2)};
    // A NULL every_count means the join found no repeat. If there is one but its count cannot be
    // read, the reminder is listed without it.
    if (!row.IsNull(3)) {
      if (auto repeat = readRepeat(row, 3)) reminder.Repeat = std::move(*repeat);
    }
    pending.push_back(std::move(reminder));
  }
  return pending;
}

Result<bool> RemindersStore::Cancel(std::int64_t id, discord::Snowflake guild_id, discord::Snowflake user_id) const {
  auto affected = db_.Exec(kCancel, id, guild_id, user_id);
  if (!affected) return std::unexpected(affected.error());
  // False covers an unknown id, another member's or guild's reminder, and one already claimed or
  // completed; the caller cannot tell these apart.
  return *affected == 1;
}

Result<std::optional<TaskRepeat>> RemindersStore::RepeatOf(std::int64_t task_id) const {
  auto rows = db_.Query(kRepeatOf, task_id);
  if (!rows) return std::unexpected(rows.error());
  if (rows->Empty()) return std::optional<TaskRepeat>();
  auto repeat = readRepeat((*rows)[0], 0);
  if (!repeat) return std::unexpected(repeat.error());
  return std::optional<TaskRepeat>(std::move(*repeat));
}

Result<bool> RemindersStore::CompleteAndReschedule(std::int64_t task_id,
                                                   std::chrono::system_clock::time_point next) const {
  auto tx = db_.Begin();
  if (!tx) return std::unexpected(tx.error());
  // An id without a row fails here as an error, unlike the plain false for a task completed
  // earlier.
  auto locked = tx->QueryRow(kLockTask, task_id);
  if (!locked) return std::unexpected(locked.error());
  auto completed = locked->Bool(0);
  if (!completed) return std::unexpected(completed.error());
  if (*completed) return false;
  if (auto done = tx->Exec(kCompleteTask, task_id); !done) return std::unexpected(done.error());
  // The copy comes before the move because the repeat needs the new id. If task 7 is copied as 12,
  // then 7 ends completed, 12 waits for next, and the repeat's task_id goes from 7 to 12, so
  // RepeatOf(7) finds nothing afterwards.
  auto copy = tx->QueryRow(kCopyTask, task_id, next);
  if (!copy) return std::unexpected(copy.error());
  auto next_id = copy->Int(0);
  if (!next_id) return std::unexpected(next_id.error());
  if (auto moved = tx->Exec(kMoveRepeat, task_id, *next_id); !moved) return std::unexpected(moved.error());
  if (auto committed = tx->Commit(); !committed) return std::unexpected(committed.error());
  return true;
}

}  // namespace halcy::postgres
