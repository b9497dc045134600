#pragma once
// The task scheduler: every interval it selects the due tasks and processes
// each in a task of its own on the session's worker pool, which delivers a
// reminder in its channel and marks the task completed.
//
// Runs coordinate only through the table: a run goes on only when its claim
// of the task changed the row, and it marks the row completed before it
// releases the claim, so each task is delivered at most once, also with
// several ticks in flight or several bot processes on one database. A task
// left claimed (the process stopped during its run) stays undelivered.
#include <chrono>
#include <stop_token>
#include <vector>

#include "discord/session.hpp"
#include "internal/postgres/tasks_store.hpp"
#include "support/clock.hpp"

namespace halcy::events {

// Until stop is requested (never, in the bot): sleeps for the interval, then
// starts processTask for each due task of the process's shards, in list
// order, without waiting for them.
void ProcessTasks(discord::Session& session, const postgres::TasksStore& tasks, const Clock& clock,
                  std::chrono::milliseconds interval, std::stop_token stop, postgres::TaskShards shards = {});

// The tasks of the shards due at the clock's current instant; empty
// (with a logger line) when the query fails.
std::vector<postgres::Task> getTasksToRun(const postgres::TasksStore& tasks, const Clock& clock,
                                          postgres::TaskShards shards = {});

// Checks, claims, validates and delivers one task, then marks it completed
// and, when the run went to its end, releases the claim.
void processTask(postgres::Task task, discord::Session& session, const postgres::TasksStore& tasks);

}  // namespace halcy::events
