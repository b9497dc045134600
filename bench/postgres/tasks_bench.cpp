// The scheduler's claim of due tasks, run every second for the life of the
// process, on a table of a million completed tasks and a thousand waiting
// ones that are not due yet: with the partial index tasks_open and, for
// comparison, without it.
//
// Needs a server: see bench_server.hpp (with DATABASE_URL it adds a million
// rows to that database's tasks table: use a throwaway one).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/postgres/bench_server.hpp"
#include "internal/postgres/database.hpp"
#include "internal/postgres/postfixes.hpp"
#include "internal/postgres/tasks_store.hpp"

namespace {

using namespace std::chrono;
using halcy::postgres::Pool;

std::unique_ptr<Pool> pool;
std::unique_ptr<halcy::postgres::TasksStore> tasks;
int indexed = -1;  // whether tasks_open exists now; -1 before the first benchmark

void must(const halcy::Result<std::int64_t>& done) {
  if (!done) halcy::bench::Fail(done.error().text());
}

// Creates or drops the index, then refreshes the planner's statistics.
void useIndex(bool with) {
  if (indexed == static_cast<int>(with)) return;
  auto tx = pool->Begin();
  if (!tx) halcy::bench::Fail(tx.error().text());
  if (auto done = halcy::postgres::RunPostfix(*tx, halcy::postgres::PostfixNamed("9_Add_Index_Tasks_Open"), !with);
      !done)
    halcy::bench::Fail(done.error().text());
  if (auto done = tx->Commit(); !done) halcy::bench::Fail(done.error().text());
  must(pool->Exec("ANALYZE tasks"));
  indexed = with;
}

// Arg 1: with the index; 0: without.
void BM_ClaimDueTasks(benchmark::State& state) {
  useIndex(state.range(0) == 1);
  const auto now = system_clock::now();
  for (auto _ : state) {
    auto due = tasks->ClaimDue(now, minutes(2), 4);
    if (!due || !due->empty()) state.SkipWithError("the claim failed or found tasks");
  }
  state.counters["queries/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClaimDueTasks)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto opened = Pool::Open(halcy::bench::OpenDatabase());
  if (!opened) halcy::bench::Fail(opened.error().text());
  pool = std::move(*opened);
  halcy::postgres::InitializeDatabase(*pool);
  tasks = std::make_unique<halcy::postgres::TasksStore>(*pool);
  must(pool->Exec("INSERT INTO guilds (id) VALUES ('halcy-bench') ON CONFLICT DO NOTHING"));
  must(pool->Exec(
      "INSERT INTO tasks (type, content, guild_id, channel_id, user_id, creation_time, trigger_time, completed) "
      "SELECT 'Reminder', 'delivered reminder ' || g, 'halcy-bench', '300000000000000001', '500000000000000004', "
      "now() - interval '3 years' + g * interval '1 minute', now() - interval '3 years' + g * interval '1 minute', "
      "true FROM generate_series(1, 1000000) g"));
  must(pool->Exec(
      "INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time) "
      "SELECT 'Reminder', 'waiting reminder ' || g, 'halcy-bench', '300000000000000001', '500000000000000004', "
      "now() + interval '1 day' + g * interval '1 minute' FROM generate_series(1, 1000) g"));

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  tasks.reset();
  pool.reset();
  halcy::bench::StopServer();
  return 0;
}
