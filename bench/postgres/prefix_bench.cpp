// The prefix lookup, run for every incoming message, through the pool.
//
// Needs a server: with DATABASE_URL set it uses that database (creating the
// schema there if missing and adding guild "halcy-bench" with two prefixes, so
// point it at a throwaway database); otherwise it starts a private server with
// scripts/pg-cluster and removes it at the end.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "internal/postgres/database.hpp"
#include "support/console.hpp"

namespace {

using halcy::postgres::Pool;
using halcy::postgres::Prepared;

constexpr const char* kPrefixQuery =
    "Select prefix from prefixes p, x_guilds_prefixes xgp where xgp.guild_id = $1 and xgp.prefix_id = p.id";
constexpr const char* kGuild = "halcy-bench";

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

std::string state;  // the private server's state folder, when one was started

void stopServer() {
  if (state.empty()) return;
  std::system(("'" HALCY_PG_CLUSTER "' stop " + state + " >/dev/null 2>&1").c_str());
  std::system(("rm -rf '" + state + "'").c_str());
  state.clear();
}

[[noreturn]] void fail(const std::string& text) {
  stopServer();
  halcy::Fatal("benchmark set-up: " + text);
}

void must(const halcy::Result<std::int64_t>& done) {
  if (!done) fail(done.error().message);
}

std::string readLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (const char* url = std::getenv("DATABASE_URL"); url && *url) {
    conninfo = url;
  } else {
    char dir[] = "/tmp/halcy-bench-pg.XXXXXX";
    if (!mkdtemp(dir)) fail("mkdtemp failed");
    state = dir;
    if (std::system(("'" HALCY_PG_CLUSTER "' start " + state).c_str()) != 0) fail("pg-cluster start failed");
    std::string host = readLine(state + "/host");
    auto admin = Pool::Open("host=" + host + " user=postgres dbname=postgres");
    must((*admin)->Exec("CREATE DATABASE halcy_bench"));
    conninfo = "host=" + host + " user=postgres dbname=halcy_bench";
  }

  auto opened = Pool::Open(conninfo);
  if (!opened) fail(opened.error().message);
  pool = std::move(*opened);
  halcy::postgres::InitializeDatabase(*pool);
  must(pool->Exec("INSERT INTO guilds (id) VALUES ($1) ON CONFLICT DO NOTHING", kGuild));
  must(pool->Exec("INSERT INTO prefixes (prefix) VALUES ('hb!'), ('hb?') ON CONFLICT DO NOTHING"));
  must(pool->Exec(
      "INSERT INTO x_guilds_prefixes (guild_id, prefix_id) SELECT $1::varchar, id FROM prefixes "
      "WHERE prefix IN ('hb!', 'hb?') AND NOT EXISTS "
      "(SELECT 1 FROM x_guilds_prefixes x WHERE x.guild_id = $1 AND x.prefix_id = prefixes.id)",
      kGuild));

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  pool.reset();
  stopServer();
  return 0;
}
