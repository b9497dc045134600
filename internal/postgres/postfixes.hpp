#pragma once
// The upgrade steps that bring an existing database to the current schema.
//
// Each step is applied once per database: its name is recorded in table
// postfixes, in the step's own transaction, and it never runs again. A step that fails is tried again at the
// next start. The names are keys of stored data: never rename one.
#include <cstddef>
#include <string_view>
#include <vector>

#include "internal/postgres/pool.hpp"
#include "support/error.hpp"

namespace halcy::postgres {

// A step that is code rather than statements (it rewrites data): it runs in
// the step's transaction, the upgrade or with revert set what undoes it, and
// records (or with revert forgets) its own name there, after asking under a
// lock of its own whether it is recorded. Writes a log line when it fails.
using PostfixCode = Status (*)(Transaction& tx, bool revert);

// One upgrade step: its name and its statements, or its code.
struct postfix {
  std::string_view Name;
  std::vector<std::string_view> Apply;   // run in order
  std::vector<std::string_view> Revert;  // undo Apply, run in order
  PostfixCode Code = nullptr;            // instead of the statements when set
};

// The steps, in the order they are applied.
extern const std::vector<postfix> postfixes;

// The step of that name; a name no step has is a fault of the caller.
const postfix& PostfixNamed(std::string_view name);

// Runs one step in the transaction, the upgrade or with revert set what
// undoes it: its statements in order, stopping at the first that fails, or
// its code. Writes a log line when it fails. Recording the step is the
// caller's, unless it is code.
[[nodiscard]] Status RunPostfix(Transaction& tx, const postfix& step, bool revert);

// Applies, in list order, every step not yet recorded, and records it: each
// step and its record in one transaction. The number of statements that
// failed (each logged).
std::size_t RunPostfixes(Pool& db);

// Rewrites tasks.trigger_time from the process's local wall-clock reading to
// the UTC reading, once, recording the step in the same transaction; the
// revert rewrites it back.
[[nodiscard]] Status convertTasksTriggerTimeToUTC(Transaction& tx, bool revert);

}  // namespace halcy::postgres
