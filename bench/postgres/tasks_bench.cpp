// The scheduler's claim of due tasks (TasksStore::ClaimDue, one UPDATE of a
// SELECT ... ORDER BY trigger_time, id LIMIT n FOR UPDATE SKIP LOCKED), on a
// table of a million completed tasks, a thousand waiting ones that are not
// due yet and, for the flood, 1,500 of one member that are all due:
//
//   BM_ClaimNothingDue: the tick of every second on most seconds, which
//     finds nothing due;
//   BM_ClaimFromFlood: a claim of a delivery lane's room (4) while 1,500
//     reminders are due; with a lease of 0 every earlier claim counts as
//     stale, so each claim takes the 4 oldest due rows again and writes
//     them, as a claim in the middle of a flood takes its next 4;
//
// each with the indexes InitializeDatabase leaves (the partial indexes
// tasks_open and tasks_open_user on the open tasks, and the older tasks_due)
// and, for comparison, with none of them; beside them BM_RoundTrip, a
// statement that reads nothing, the floor of any claim. The plan of each
// claim is printed on standard error before its figures.
//
// Needs a server: see bench_server.hpp (with DATABASE_URL it adds a million
// rows to that database's tasks table: use a throwaway one).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "bench/postgres/bench_server.hpp"
#include "internal/postgres/database.hpp"
#include "internal/postgres/pool.hpp"
#include "internal/postgres/postfixes.hpp"
#include "internal/postgres/tasks_store.hpp"

namespace {

using namespace std::chrono;
using halcy::postgres::Pool;

std::unique_ptr<Pool> pool;
std::unique_ptr<halcy::postgres::TasksStore> tasks;
int indexed = -1;  // whether the open-task indexes exist now; -1 before the first benchmark
bool flooded = false;

// The upgrade steps whose indexes serve the open tasks.
constexpr const char* kOpenTaskIndexes[] = {"5_Add_Index_Tasks_Due", "9_Add_Index_Tasks_Open",
                                            "10_Add_Index_Tasks_Open_User"};

void must(const halcy::Result<std::int64_t>& done) {
  if (!done) halcy::bench::Fail(done.error().text());
}

// Creates or drops the indexes, then refreshes the planner's statistics.
void useIndexes(bool with) {
  if (indexed == static_cast<int>(with)) return;
  auto tx = pool->Begin();
  if (!tx) halcy::bench::Fail(tx.error().text());
  for (const char* step : kOpenTaskIndexes) {
    if (auto done = halcy::postgres::RunPostfix(*tx, halcy::postgres::PostfixNamed(step), !with); !done) {
      halcy::bench::Fail(done.error().text());
    }
  }
  if (auto done = tx->Commit(); !done) halcy::bench::Fail(done.error().text());
  must(pool->Exec("ANALYZE tasks"));
  indexed = with;
}

// 1,500 reminders of one member, all due.
void flood() {
  if (flooded) return;
  must(pool->Exec(
      "INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time) "
      "SELECT 'Reminder', 'due reminder ' || g, '200000000000000009', '300000000000000001', '500000000000000003', "
      "now() - interval '1 minute' FROM generate_series(1, 1500) g"));
  must(pool->Exec("ANALYZE tasks"));
  indexed = -1;  // statistics refreshed with the indexes as they are: set again
  flooded = true;
}

// The plan of the claim as the server would run it now, on standard error.
// Once for each benchmark (which runs more than once to find its iterations).
void showPlan(const std::string& name, system_clock::time_point now, milliseconds lease) {
  static std::set<std::string> shown;
  if (!shown.insert(name).second) return;
  auto plan = pool->Query("EXPLAIN " + std::string(halcy::postgres::kClaimDueTasks), now,
                          static_cast<std::int64_t>(lease.count()), 4);
  if (!plan) halcy::bench::Fail(plan.error().text());
  std::fprintf(stderr, "%s: the plan for these values\n", name.c_str());
  for (const auto& row : *plan) std::fprintf(stderr, "  %s\n", row.String(0).c_str());

  // The store runs the claim as a prepared statement, which PostgreSQL runs
  // with a generic plan (one for any values) from its sixth execution on
  // when that plan looks no dearer: that plan, run and timed in a
  // transaction that is rolled back.
  auto tx = pool->Begin();
  if (!tx) halcy::bench::Fail(tx.error().text());
  must(tx->Exec("SET LOCAL plan_cache_mode = force_generic_plan"));
  must(
      tx->Exec("PREPARE halcy_bench_claim(timestamp, bigint, int) AS " + std::string(halcy::postgres::kClaimDueTasks)));
  auto generic = tx->Query("EXPLAIN (ANALYZE, COSTS OFF) EXECUTE halcy_bench_claim(now() AT TIME ZONE 'UTC', " +
                           std::to_string(lease.count()) + ", 4)");
  if (!generic) halcy::bench::Fail(generic.error().text());
  std::fprintf(stderr, "%s: the generic plan, run\n", name.c_str());
  for (const auto& row : *generic) std::fprintf(stderr, "  %s\n", row.String(0).c_str());
  must(tx->Exec("DEALLOCATE halcy_bench_claim"));
}

// The floor under every claim: a prepared statement that reads nothing, one
// round trip to the server.
void BM_RoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    if (auto rows = pool->Query(halcy::postgres::Prepared{"SELECT 1"}); !rows) state.SkipWithError("SELECT 1 failed");
  }
  state.counters["statements/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Arg 1: the indexes of a database as InitializeDatabase leaves it; 0: none.
void BM_ClaimNothingDue(benchmark::State& state) {
  useIndexes(state.range(0) == 1);
  const auto now = system_clock::now();
  showPlan("BM_ClaimNothingDue/" + std::to_string(state.range(0)), now, minutes(2));
  for (auto _ : state) {
    auto due = tasks->ClaimDue(now, minutes(2), 4);
    if (!due || !due->empty()) state.SkipWithError("the claim failed or found tasks");
  }
  state.counters["claims/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClaimNothingDue)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ClaimFromFlood(benchmark::State& state) {
  flood();
  useIndexes(state.range(0) == 1);
  showPlan("BM_ClaimFromFlood/" + std::to_string(state.range(0)), system_clock::now(), milliseconds(0));
  for (auto _ : state) {
    auto due = tasks->ClaimDue(system_clock::now(), milliseconds(0), 4);
    if (!due || due->size() != 4) state.SkipWithError("the claim failed or found fewer than 4 tasks");
  }
  state.counters["claims/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClaimFromFlood)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto opened = Pool::Open(halcy::bench::OpenDatabase());
  if (!opened) halcy::bench::Fail(opened.error().text());
  pool = std::move(*opened);
  halcy::postgres::InitializeDatabase(*pool);
  tasks = std::make_unique<halcy::postgres::TasksStore>(*pool);
  must(pool->Exec("INSERT INTO guilds (id) VALUES ('200000000000000009') ON CONFLICT DO NOTHING"));
  must(pool->Exec(
      "INSERT INTO tasks (type, content, guild_id, channel_id, user_id, creation_time, trigger_time, completed) "
      "SELECT 'Reminder', 'delivered reminder ' || g, '200000000000000009', '300000000000000001', "
      "'500000000000000004', "
      "now() - interval '3 years' + g * interval '1 minute', now() - interval '3 years' + g * interval '1 minute', "
      "true FROM generate_series(1, 1000000) g"));
  must(pool->Exec(
      "INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time) "
      "SELECT 'Reminder', 'waiting reminder ' || g, '200000000000000009', '300000000000000001', '500000000000000004', "
      "now() + interval '1 day' + g * interval '1 minute' FROM generate_series(1, 1000) g"));

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  tasks.reset();
  pool.reset();
  halcy::bench::StopServer();
  return 0;
}
