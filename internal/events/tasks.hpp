#pragma once
// The task scheduler: claims the due tasks in batches and delivers each on a
// lane of its own, which posts a reminder in its channel and marks the task
// completed.
//
// Processes coordinate only through the table. A claim takes a batch of due
// rows in one statement (rows another claim holds are skipped, not waited
// for) and stamps them with the claim's time; a claim older than the lease
// (its process died, or could not write the outcome) is taken again. A
// delivery after such a reclaim sends the same Create Message nonce as the
// first attempt, with enforce_nonce: Discord answers it with the message the
// first attempt posted instead of posting a second one, for a few minutes
// (the default lease is well inside them). The outcome is written until it
// is written: a database that went away meanwhile delays it, never loses it.
#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <vector>

#include "discord/session.hpp"
#include "internal/postgres/tasks_store.hpp"
#include "support/clock.hpp"
#include "support/failure_log.hpp"

namespace halcy::metrics {
class Metrics;
}

namespace halcy::events {

struct SchedulerSettings {
  // Between ticks while nothing more is due.
  std::chrono::milliseconds Interval = std::chrono::seconds(1);
  // A claim older than this is taken again (HALCY_TASK_LEASE).
  std::chrono::milliseconds Lease = std::chrono::minutes(2);
  // Deliveries in flight at most: the lane's threads, and the most tasks
  // this process holds claimed.
  std::size_t Deliveries = 4;
  // Where the claims and deliveries are counted; none: not counted.
  metrics::Metrics* Metrics = nullptr;
};

// Where a delivery is counted: delivered (with its lag from the task's time
// to the answer of its post, read on `Time`, the clock that made it due),
// failed or cancelled. Without metrics nothing is counted.
struct DeliveryCount {
  metrics::Metrics* Metrics = nullptr;
  Clock Time{};
};

// What a claimed task came to.
enum class TaskOutcome {
  Ran,        // delivered (or a type that sends nothing), or the send failed
  Cancelled,  // the guild, channel or member is gone, or the channel is elsewhere
};

// Until stop is requested: every interval claims up to a lane's room of due
// tasks of the process's shards and hands them to the delivery lane. While
// a claim comes back full, the next one follows as soon as the lane has room.
void ProcessTasks(discord::Session& session, const postgres::TasksStore& tasks, const Clock& clock,
                  const SchedulerSettings& settings, std::stop_token stop, postgres::TaskShards shards = {});

// Claims at most `limit` due tasks of the shards at the clock's current
// instant; empty when the claim fails (told through failures). With metrics,
// every claimed task counts as claimed, and as reclaimed when it took over
// a claim whose lease ran out or as due when it is its first claim.
std::vector<postgres::Task> getTasksToRun(const postgres::TasksStore& tasks, const Clock& clock,
                                          std::chrono::milliseconds lease, int limit, FailureLog& failures,
                                          postgres::TaskShards shards = {}, metrics::Metrics* metrics = nullptr);

// The Create Message nonce of a task's delivery: the same for every attempt.
std::string TaskNonce(const postgres::Task& task);

// Validates and delivers one claimed task; what it came to.
TaskOutcome deliverTask(const postgres::Task& task, discord::Session& session, const DeliveryCount& count = {});

// Writes the outcome of a claimed task, again and again (with a growing
// pause) until it is written or stop is requested; true when written.
bool recordOutcome(const postgres::TasksStore& tasks, std::int64_t id, TaskOutcome outcome, FailureLog& failures,
                   std::stop_token stop);

// One claimed task: deliverTask, then recordOutcome.
void processTask(const postgres::Task& task, discord::Session& session, const postgres::TasksStore& tasks,
                 FailureLog& failures, std::stop_token stop = {}, const DeliveryCount& count = {});

}  // namespace halcy::events
