#pragma once
// The tasks table: reminders waiting to be delivered, and the claim with
// which the schedulers of every process sharing the database coordinate.
//
// Times: trigger_time holds the UTC reading of the instant a task falls due
// (databases written before that held the process's local reading; an
// upgrade step converted them once), and creation_time is the column default
// NOW(), which on the pool's connections (TimeZone UTC) is the UTC reading
// too. Both come and go as instants: no zone of the process is involved, so a
// zone's repeated autumn hour cannot make a task due early.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "discord/model/snowflake.hpp"
#include "internal/postgres/pool.hpp"
#include "support/clock.hpp"
#include "support/error.hpp"

namespace halcy::postgres {

// What a task is, from its type column: "Reminder" is the only type that is
// delivered; any other text reads as Other and sends nothing.
enum class TaskType { Reminder, Other };

// The type column's text of a reminder.
inline constexpr std::string_view kReminderType = "Reminder";

// One row of tasks as the scheduler holds it. An ID column that holds no ID
// reads as the empty ID.
struct Task {
  std::int64_t ID = 0;
  TaskType Type = TaskType::Other;
  std::string Content;
  discord::Snowflake GuildID;
  discord::Snowflake ChannelID;
  discord::Snowflake UserID;
  std::chrono::system_clock::time_point CreationTime{};
  std::chrono::system_clock::time_point TriggerTime{};
  // The claim that returned it took over an earlier claim whose lease had
  // run out.
  bool Reclaimed = false;
};

// The tasks of one process's gateway shards: those of the guilds on shards
// First..Last of Count ((guild_id >> 22) % Count); a task of no guild (an ID
// that is not a number) belongs to shard 0, where Discord sends direct
// messages. A Count below 2 means every task.
struct TaskShards {
  int Count = 1;
  int First = 0;
  int Last = 0;
};

// The claim of a batch of due tasks, in one statement: $1 = the current
// instant (as its UTC reading), $2 = the lease in milliseconds, $3 = the most to claim.
// A task is due when it is not completed, its trigger time lies strictly
// before now, and it is either waiting (processing false) or claimed longer
// ago than the lease (a claim without a time is one made before claims had
// one, by a process long gone). The rows are locked with SKIP LOCKED, so
// claims running at the same time (other ticks, other processes) take
// disjoint batches and never wait for each other. Claim times are the
// database's own clock in UTC, so every process measures leases alike.
// Oldest trigger first; the index tasks_open serves it. Each row comes
// back with whether it was a reclaim (the row was claimed before).
inline constexpr std::string_view kClaimDueTasks =
    "UPDATE tasks SET processing = true, claimed_at = now() AT TIME ZONE 'UTC' FROM (SELECT id, processing AS "
    "reclaimed FROM tasks WHERE completed IS false AND trigger_time < $1 AND (processing IS false OR (processing IS "
    "true AND (claimed_at IS NULL OR claimed_at < now() AT TIME ZONE 'UTC' - $2::bigint * interval '1 "
    "millisecond'))) ORDER BY trigger_time, id LIMIT $3 FOR UPDATE SKIP LOCKED) AS due WHERE tasks.id = due.id "
    "RETURNING tasks.id, tasks.type, tasks.content, tasks.guild_id, tasks.channel_id, tasks.user_id, "
    "tasks.creation_time, tasks.trigger_time, due.reclaimed";

// kClaimDueTasks for a sharded process: $4 = the shard count, $5..$6 = its
// shards.
inline constexpr std::string_view kClaimDueShardTasks =
    "UPDATE tasks SET processing = true, claimed_at = now() AT TIME ZONE 'UTC' FROM (SELECT id, processing AS "
    "reclaimed FROM tasks WHERE completed IS false AND trigger_time < $1 AND (processing IS false OR (processing IS "
    "true AND (claimed_at IS NULL OR claimed_at < now() AT TIME ZONE 'UTC' - $2::bigint * interval '1 "
    "millisecond'))) AND (CASE WHEN guild_id ~ '^[0-9]{1,20}$' THEN mod(div(guild_id::numeric, 4194304), $4) ELSE "
    "0 END) BETWEEN $5 AND $6 ORDER BY trigger_time, id LIMIT $3 FOR UPDATE SKIP LOCKED) AS due WHERE tasks.id = "
    "due.id RETURNING tasks.id, tasks.type, tasks.content, tasks.guild_id, tasks.channel_id, tasks.user_id, "
    "tasks.creation_time, tasks.trigger_time, due.reclaimed";

// A new reminder, stored only while its member has fewer than $6 reminders
// waiting (in any guild), counted in the same statement; its ID, or no row
// when refused. $1..$5 = content, guild, channel, user, trigger time. The
// member's waiting reminders are counted by the index tasks_open_user.
inline constexpr std::string_view kInsertReminderWithin =
    "INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time) SELECT 'Reminder', $1::text, "
    "$2::varchar, $3::varchar, $4::varchar, $5::timestamp WHERE (SELECT count(*) FROM tasks WHERE user_id = "
    "$4::varchar AND completed IS false) < $6::bigint RETURNING id";

class TasksStore {
 public:
  explicit TasksStore(Pool& db) : db_(db) {}

  // Stores a new reminder; the other columns take their defaults.
  [[nodiscard]] Status AddReminder(std::string_view content, discord::Snowflake guild_id, discord::Snowflake channel_id,
                                   discord::Snowflake user_id,
                                   std::chrono::system_clock::time_point trigger_time) const;

  // Stores a new reminder unless the member already has `cap` or more
  // reminders waiting (in any guild): true when stored, false when refused.
  [[nodiscard]] Result<bool> AddReminderWithin(std::string_view content, discord::Snowflake guild_id,
                                               discord::Snowflake channel_id, discord::Snowflake user_id,
                                               std::chrono::system_clock::time_point trigger_time,
                                               std::int64_t cap) const;

  // Claims at most `limit` due tasks of the shards (kClaimDueTasks) and
  // returns them, oldest trigger first. A row whose columns cannot all be
  // read is logged and kept with the fields that were read.
  [[nodiscard]] Result<std::vector<Task>> ClaimDue(std::chrono::system_clock::time_point now,
                                                   std::chrono::milliseconds lease, int limit,
                                                   TaskShards shards = {}) const;

  // The claimed task ran to its end (delivered, or a type that sends
  // nothing): completed and the claim released, in one statement.
  [[nodiscard]] Status Finish(std::int64_t id) const;
  // The claimed task cannot be delivered: completed, the claim left set.
  [[nodiscard]] Status Cancel(std::int64_t id) const;

 private:
  Pool& db_;
};

}  // namespace halcy::postgres
