#pragma once
// Reminders: a time in plain English in a command, stored as a task that the
// scheduler delivers in the same channel when it falls due.
#include <cstdint>
#include <string>
#include <vector>

#include "internal/exts/reminder_text.hpp"
#include "internal/postgres/reminders_store.hpp"
#include "internal/postgres/tasks_store.hpp"
#include "support/clock.hpp"
#include "tessara/context.hpp"
#include "internal/exts/family.hpp"

namespace halcy::exts {

// Finds the time phrase in the words, stores the rest of the text as a
// reminder at that time, reacts with a check mark and confirms. "Now" is the
// clock's. A member who has `cap` reminders waiting already is refused.
// The time is read in the member's zone when they set one, else in the
// server's; a zone the text names wins. A repeating time ("every monday at
// 9am") is stored with how it repeats, and counts once against the cap.
void addReminderCommand(const postgres::TasksStore& tasks, const postgres::RemindersStore& reminders,
                        const Clock& clock, std::int64_t cap, tessara::Context context, std::vector<std::string> words);

// "timezone America/New_York" sets the member's zone, "timezone" alone shows
// it; a name the tz database lacks is refused with the closest names.
void timezoneCommand(const postgres::RemindersStore& reminders, const Clock& clock, tessara::Context context,
                     std::vector<std::string> words);

// The member's waiting reminders in this guild (number, time in their zone,
// text, how it repeats), a page at a time: "reminders 2".
void remindersCommand(const postgres::RemindersStore& reminders, tessara::Context context,
                      std::vector<std::string> words);

// The member's zone, or the server's when they set none (or it cannot be
// read: the server's, as before).
dateparse::Zone MemberZone(const postgres::RemindersStore& reminders, discord::Snowflake user);

// The member's waiting reminders in the guild as the reminders command lists
// them: soonest first, each time in the member's zone.
Result<std::vector<ListedReminder>> ListReminders(const postgres::RemindersStore& reminders, discord::Snowflake guild,
                                                  discord::Snowflake user);

// "forget 12" cancels the member's own waiting reminder number 12.
void forgetCommand(const postgres::RemindersStore& reminders, tessara::Context context, std::vector<std::string> words);

// The family's records: remind, timezone, reminders, forget.
Family ReminderCommands(const Stores& stores, const Settings& settings);

}  // namespace halcy::exts
