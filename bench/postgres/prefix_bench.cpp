// The prefix lookup, run for every incoming message, through the pool.
//
// Needs a server: with DATABASE_URL set it uses that database (creating the
// schema there if missing and adding guild 424242424242424242 with two prefixes, so
// point it at a throwaway database); otherwise it starts a private server with
// scripts/pg-cluster and removes it at the end.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench/postgres/bench_server.hpp"
#include "internal/postgres/database.hpp"
#include "internal/postgres/prefix_cache.hpp"
#include "support/console.hpp"

namespace {

using halcy::postgres::Pool;
using halcy::postgres::Prepared;

constexpr const char* kPrefixQuery =
    "Select prefix from prefixes p, x_guilds_prefixes xgp where xgp.guild_id = $1 and xgp.prefix_id = p.id";
constexpr const char* kGuild = "424242424242424242";
constexpr halcy::discord::Snowflake kGuildID{424242424242424242};

std::string conninfo;
std::unique_ptr<Pool> pool;

void requireTwoPrefixes(const halcy::Result<halcy::postgres::Rows>& rows, benchmark::State& state) {
  if (!rows || rows->Size() != 2) state.SkipWithError("prefix query failed");
}

void BM_PrefixQuery(benchmark::State& state) {
  for (auto _ : state) {
    auto rows = pool->Query(kPrefixQuery, kGuild);
    requireTwoPrefixes(rows, state);
  }
  state.counters["stmts/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrefixQuery)->Threads(1)->Threads(16)->UseRealTime();

void BM_PrefixQueryPrepared(benchmark::State& state) {
  for (auto _ : state) {
    auto rows = pool->Query(Prepared{kPrefixQuery}, kGuild);
    requireTwoPrefixes(rows, state);
  }
  state.counters["stmts/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrefixQueryPrepared)->Threads(1)->Threads(16)->UseRealTime();

// The bot's prefix lookup as it runs now: the guild's list from memory while
// the listener vouches for it (the first lookup loads it).
void BM_PrefixCacheHit(benchmark::State& state) {
  static halcy::postgres::PrefixesStore store(*pool);
  static halcy::postgres::PrefixCache cache(store);
  static const auto listener = [] {
    auto started = halcy::postgres::ListenForPrefixChanges(conninfo, cache);
    while (!cache.Stats().Listening) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return started;
  }();
  for (auto _ : state) {
    auto found = cache.GuildPrefixes(kGuildID);
    if (!found.Prefixes || found.Prefixes->size() != 2) state.SkipWithError("prefix lookup failed");
  }
  state.counters["lookups/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrefixCacheHit)->Threads(1)->Threads(16)->UseRealTime();

// A steady load of 32 workers, the shape of the bot's handler threads: each
// runs the prepared prefix query, then spends a moment on other work (a REST
// round trip; here a sleep of 200 µs), so that the number of statements in
// flight rises and falls around the pool's idle count. "opened" counts the
// connections the pool opened during the measured run (the calibration run
// before it has warmed the pool up); a pool that reuses its connections opens
// none.
void BM_SteadyLoad(benchmark::State& state) {
  halcy::postgres::PoolStats before;
  if (state.thread_index() == 0) before = pool->Stats();
  for (auto _ : state) {
    auto rows = pool->Query(Prepared{kPrefixQuery}, kGuild);
    requireTwoPrefixes(rows, state);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (state.thread_index() == 0) {
    const halcy::postgres::PoolStats after = pool->Stats();
    const auto opened = static_cast<double>(after.Opened - before.Opened);
    state.counters["opened"] = opened;
    state.counters["opened/stmt"] = benchmark::Counter(opened, benchmark::Counter::kAvgIterations);
    state.counters["peak_open"] = after.PeakOpen;
  }
  state.counters["stmts/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SteadyLoad)->Threads(32)->UseRealTime();

// One bare libpq connection, no pool: the floor the pool's cost adds to.
void BM_PrefixQueryBareLibpq(benchmark::State& state) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) state.SkipWithError(PQerrorMessage(conn));
  const char* values[] = {kGuild};
  for (auto _ : state) {
    PGresult* r = PQexecParams(conn, kPrefixQuery, 1, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 2) state.SkipWithError("prefix query failed");
    PQclear(r);
  }
  PQfinish(conn);
  state.counters["stmts/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrefixQueryBareLibpq)->Threads(1)->UseRealTime();

void must(const halcy::Result<std::int64_t>& done) {
  if (!done) halcy::bench::Fail(done.error().text());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  conninfo = halcy::bench::OpenDatabase();

  auto opened = Pool::Open(conninfo);
  if (!opened) halcy::bench::Fail(opened.error().text());
  pool = std::move(*opened);
  halcy::postgres::InitializeDatabase(*pool);
  must(pool->Exec("INSERT INTO guilds (id) VALUES ($1) ON CONFLICT DO NOTHING", kGuild));
  must(pool->Exec("INSERT INTO prefixes (prefix) VALUES ('hb!'), ('hb?') ON CONFLICT DO NOTHING"));
  must(
      pool->Exec("INSERT INTO x_guilds_prefixes (guild_id, prefix_id) SELECT $1::varchar, id FROM prefixes "
                 "WHERE prefix IN ('hb!', 'hb?') AND NOT EXISTS "
                 "(SELECT 1 FROM x_guilds_prefixes x WHERE x.guild_id = $1 AND x.prefix_id = prefixes.id)",
                 kGuild));

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  pool.reset();
  halcy::bench::StopServer();
  return 0;
}
