#pragma once
// Reminders: a time in plain English in a command, stored as a task that the
// scheduler delivers in the same channel when it falls due.
#include <cstdint>
#include <string>
#include <vector>

#include "internal/postgres/tasks_store.hpp"
#include "support/clock.hpp"
#include "tessara/context.hpp"
#include "internal/exts/family.hpp"

namespace halcy::exts {

// Finds the time phrase in the words, stores the rest of the text as a
// reminder at that time, reacts with a check mark and confirms. "Now" is the
// clock's. A member who has `cap` reminders waiting already is refused.
void addReminderCommand(const postgres::TasksStore& tasks, const Clock& clock, std::int64_t cap,
                        tessara::Context context, std::vector<std::string> words);

// The family's records: remind.
Family ReminderCommands(const Stores& stores, const Settings& settings);

}  // namespace halcy::exts
