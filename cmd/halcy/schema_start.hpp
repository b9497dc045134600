#pragma once
// The schema step at start, when the database may come up after the bot (a
// reboot with a managed server that answers a few seconds later).
//
// The step runs once before anything else. When the database cannot be
// reached, start-up goes on: the process's pool is held, so that what needs
// the tables fails as it does in an outage, and the step is tried again in
// the background, after pauses growing from one second to half a minute,
// until it runs. The failure is told when it first happens and when it ends
// (FailureLog); the step keeps its advisory lock each time.
#include <chrono>
#include <functional>
#include <stop_token>

#include "internal/postgres/pool.hpp"
#include "support/failure_log.hpp"

namespace halcy {

// The subject of the failure's lines.
inline constexpr std::string_view kSchemaStepSubject = "Creating the database tables";

struct SchemaRetryPauses {
  std::chrono::milliseconds First = std::chrono::seconds(1);
  std::chrono::milliseconds Most = std::chrono::seconds(30);
};

// Runs the step on `schema` (a pool of its own, which a held `db` does not
// refuse). Done: `db` is released. The database unreachable: `db` is held,
// the failure told, and false.
bool TrySchemaStep(postgres::Pool& schema, postgres::Pool& db, FailureLog& failures);

// Tries the step again until it is done or `stop` is requested, pausing as
// `pauses` say between tries; once it is done, calls `ready` (the guilds
// whose registration failed meanwhile are registered there).
void RetrySchemaStep(postgres::Pool& schema, postgres::Pool& db, FailureLog& failures,
                     const std::function<void()>& ready, SchemaRetryPauses pauses, std::stop_token stop);

}  // namespace halcy
