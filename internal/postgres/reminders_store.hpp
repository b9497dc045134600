#pragma once
// What members keep about their reminders beside the tasks table: their time
// zone (member_time_zones), how a reminder repeats (task_repeats, one row per
// repeating task), and the member's own view of their pending reminders.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discord/model/snowflake.hpp"
#include "internal/postgres/pool.hpp"
#include "support/error.hpp"

namespace halcy::postgres {

// How a task repeats: every Count Unit ("day", "week", ...), on the clocks of
// Zone (a tz name or "UTC+02:00"; empty: the member's zone at each delivery,
// or the server's).
struct TaskRepeat {
  std::int64_t Count = 1;
  std::string Unit;
  std::string Zone;
};

// One pending reminder as its member lists it.
struct PendingReminder {
  std::int64_t ID = 0;
  std::chrono::system_clock::time_point TriggerTime{};
  std::string Content;
  std::optional<TaskRepeat> Repeat;
};

class RemindersStore {
 public:
  explicit RemindersStore(Pool& db) : db_(db) {}

  // The member's zone name, nothing when they set none.
  [[nodiscard]] Result<std::optional<std::string>> MemberZone(discord::Snowflake user_id) const;
  // Sets (or replaces) the member's zone name.
  [[nodiscard]] Status SetMemberZone(discord::Snowflake user_id, std::string_view zone) const;

  // Stores a repeating reminder: the task and how it repeats, together or
  // not at all. The task's ID; nothing when the member has `cap` reminders
  // waiting already (a repeating one counts once: only its next occurrence
  // waits at any time).
  [[nodiscard]] Result<std::optional<std::int64_t>> AddRepeating(std::string_view content, discord::Snowflake guild_id,
                                                                 discord::Snowflake channel_id,
                                                                 discord::Snowflake user_id,
                                                                 std::chrono::system_clock::time_point trigger_time,
                                                                 const TaskRepeat& repeat, std::int64_t cap) const;

  // The member's reminders in the guild that wait to be delivered, soonest
  // first.
  [[nodiscard]] Result<std::vector<PendingReminder>> Pending(discord::Snowflake guild_id,
                                                             discord::Snowflake user_id) const;

  // Cancels one of the member's waiting reminders in the guild (completed
  // and claimed, as a cancelled task is); false when no such reminder waits.
  [[nodiscard]] Result<bool> Cancel(std::int64_t id, discord::Snowflake guild_id, discord::Snowflake user_id) const;

  // How the task repeats; nothing for a one-off.
  [[nodiscard]] Result<std::optional<TaskRepeat>> RepeatOf(std::int64_t task_id) const;

  // After a repeating task's delivery: completes it (the claim released)
  // and stores its next occurrence (a copy of the row at the new time, with
  // the repeat moved to it), all in one transaction, so each occurrence is
  // delivered once and the chain never breaks or forks, also when the
  // process stops between the steps or two runs finish the same claim.
  // Does nothing (false) when the task is completed already.
  [[nodiscard]] Result<bool> CompleteAndReschedule(std::int64_t task_id,
                                                   std::chrono::system_clock::time_point next) const;

 private:
  Pool& db_;
};

}  // namespace halcy::postgres
