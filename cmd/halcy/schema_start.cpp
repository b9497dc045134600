#include "cmd/halcy/schema_start.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "internal/postgres/database.hpp"

namespace halcy {

bool TrySchemaStep(postgres::Pool& schema, postgres::Pool& db, FailureLog& failures) {
  auto done = postgres::TryInitializeDatabase(schema);
  if (!done) {
    db.Hold("the database tables are not in place yet: " + done.error().text());
    failures.Failed(kSchemaStepSubject, done.error().text());
    return false;
  }
  db.Unhold();
  failures.Succeeded(kSchemaStepSubject);
  return true;
}

void RetrySchemaStep(postgres::Pool& schema, postgres::Pool& db, FailureLog& failures,
                     const std::function<void()>& ready, SchemaRetryPauses pauses, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::chrono::milliseconds pause = pauses.First;
  for (;;) {
    {
      std::unique_lock lock(mutex);
      if (woken.wait_for(lock, stop, pause, [] { return false; }) || stop.stop_requested()) return;
    }
    if (TrySchemaStep(schema, db, failures)) break;
    pause = std::min(pause * 2, pauses.Most);
  }
  if (ready) ready();
}

}  // namespace halcy
