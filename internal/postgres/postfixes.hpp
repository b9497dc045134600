#pragma once
// The upgrade steps that bring an existing database to the current schema.
//
// Each step is applied once per database: its name is recorded in table
// postfixes, in the step's own transaction, and it never runs again. A step that fails is tried again at the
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
  // Runs the step in the transaction: the upgrade, or with revert set what
  // undoes it. Writes a log line when it fails.
  std::function<Status(Transaction& db, bool revert)> Invoke;
  // The step records its own name, in the transaction of its change (it asks
  // whether it is recorded under a lock of its own first).
  bool RecordsItself = false;
};

// The steps, in the order they are applied.
extern const std::array<postfix, 14> postfixes;

// Applies, in list order, every step not yet recorded, and records it: each
// step and its record in one transaction. The number of statements that
// failed (each logged).
std::size_t RunPostfixes(Pool& db);

[[nodiscard]] Status updateGuildForPuzzle(Transaction& db, bool revert);
[[nodiscard]] Status updateXGuildPrefixesToAddID(Transaction& db, bool revert);
[[nodiscard]] Status updateTagsContentLength(Transaction& db, bool revert);
[[nodiscard]] Status addTableRoles(Transaction& db, bool revert);
[[nodiscard]] Status updateGuildsAddPuzzleRole(Transaction& db, bool revert);
[[nodiscard]] Status addMultiColumnUniqueXUsersGuilds(Transaction& db, bool revert);
[[nodiscard]] Status addIndexTasksDue(Transaction& db, bool revert);
[[nodiscard]] Status addTriggerNotifyPrefixes(Transaction& db, bool revert);
// Rewrites tasks.trigger_time from the process's local wall-clock reading to
// the UTC reading, once, recording the step in the same transaction; the
// revert rewrites it back.
[[nodiscard]] Status convertTasksTriggerTimeToUTC(Transaction& db, bool revert);
[[nodiscard]] Status addColumnTasksClaimedAt(Transaction& db, bool revert);
[[nodiscard]] Status addIndexTasksOpen(Transaction& db, bool revert);
[[nodiscard]] Status addIndexTasksOpenUser(Transaction& db, bool revert);
[[nodiscard]] Status addTableWebSignIns(Transaction& db, bool revert);
[[nodiscard]] Status addTableWebSessions(Transaction& db, bool revert);

}  // namespace halcy::postgres
