#pragma once
// The tasks table: reminders waiting to be delivered, and the flags with
// which processing runs coordinate through the database.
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
};

// The two protocol columns of one row.
struct TaskFlags {
  bool Completed = false;
  bool Processing = false;
};

// The select of the due tasks, $1 = the current instant.
// Runs every second; the partial index tasks_due serves it.
inline constexpr std::string_view kDueTasks =
    "SELECT id, type, content, guild_id, channel_id, user_id, creation_time, trigger_time from tasks where "
    "completed is false and processing is false and trigger_time < $1";

// The tasks of one process's gateway shards: those of the guilds on shards
// First..Last of Count ((guild_id >> 22) % Count); a task of no guild (an ID
// that is not a number) belongs to shard 0, where Discord sends direct
// messages. A Count below 2 means every task.
struct TaskShards {
  int Count = 1;
  int First = 0;
  int Last = 0;
};

// kDueTasks for a sharded process: $2 = the shard count, $3..$4 = its shards.
inline constexpr std::string_view kDueShardTasks =
    "SELECT id, type, content, guild_id, channel_id, user_id, creation_time, trigger_time from tasks where "
    "completed is false and processing is false and trigger_time < $1 and (CASE WHEN guild_id ~ '^[0-9]{1,20}$' "
    "THEN mod(div(guild_id::numeric, 4194304), $2) ELSE 0 END) BETWEEN $3 AND $4";

class TasksStore {
 public:
  explicit TasksStore(Pool& db) : db_(db) {}

  // Stores a new reminder; the other columns take their defaults.
  [[nodiscard]] Status AddReminder(std::string_view content, discord::Snowflake guild_id, discord::Snowflake channel_id,
                     discord::Snowflake user_id, std::chrono::system_clock::time_point trigger_time) const;

  // The tasks neither completed nor claimed whose trigger time lies strictly
  // before now, in the order the database returns them. A row whose columns
  // cannot all be read is logged and kept with the fields that were read.
  [[nodiscard]] Result<std::vector<Task>> Due(std::chrono::system_clock::time_point now) const;
  // The same, of the given shards only: the filter runs in the database.
  [[nodiscard]] Result<std::vector<Task>> Due(std::chrono::system_clock::time_point now, TaskShards shards) const;

  // The flags of the task's row; kNoRows when there is none, an error when a
  // flag cannot be read (NULL included).
  [[nodiscard]] Result<TaskFlags> Flags(std::int64_t id) const;

  // Claims the task for one processing run: sets processing only while the
  // row is neither claimed nor completed, in one statement, so that of any
  // number of runs (also in other processes) exactly one gets it. True when
  // this call claimed it.
  [[nodiscard]] Result<bool> Claim(std::int64_t id) const;
  // Clears the claim once a delivery ran to its end.
  [[nodiscard]] Status Release(std::int64_t id) const;
  // Marks the task dealt with, for good.
  [[nodiscard]] Status Complete(std::int64_t id) const;

 private:
  Pool& db_;
};

}  // namespace halcy::postgres
