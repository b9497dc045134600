#pragma once
// The upgrade steps that bring an existing database to the current schema.
//
// Each step is applied once per database: its name is recorded in table
// postfixes and it never runs again. A step that fails is tried again at the
// next start. The names are keys of stored data: never rename one.
#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "internal/postgres/pool.hpp"
#include "support/error.hpp"

namespace halcy::postgres {

struct postfix {
  std::string Name;
  // Runs the step's one statement on the pool: the upgrade, or with revert
  // set the statement that undoes it. Writes a log line when it fails.
  std::function<Status(Pool& db, bool revert)> Invoke;
  // The step records its own name, in the transaction of its change: a step
  // that must not run twice (it rewrites data) cannot be left applied but
  // unrecorded.
  bool RecordsItself = false;
};

// The steps, in the order they are applied.
extern const std::array<postfix, 9> postfixes;

// Applies, in list order, every step not yet recorded, and records it; the
// number of statements that failed (each logged).
std::size_t RunPostfixes(Pool& db);

[[nodiscard]] Status updateGuildForPuzzle(Pool& db, bool revert);
[[nodiscard]] Status updateXGuildPrefixesToAddID(Pool& db, bool revert);
[[nodiscard]] Status updateTagsContentLength(Pool& db, bool revert);
[[nodiscard]] Status addTableRoles(Pool& db, bool revert);
[[nodiscard]] Status updateGuildsAddPuzzleRole(Pool& db, bool revert);
[[nodiscard]] Status addMultiColumnUniqueXUsersGuilds(Pool& db, bool revert);
[[nodiscard]] Status addIndexTasksDue(Pool& db, bool revert);
[[nodiscard]] Status addTriggerNotifyPrefixes(Pool& db, bool revert);
// Rewrites tasks.trigger_time from the process's local wall-clock reading to
// the UTC reading, once, in one transaction that also records the step; the
// revert rewrites it back.
[[nodiscard]] Status convertTasksTriggerTimeToUTC(Pool& db, bool revert);

}  // namespace halcy::postgres
