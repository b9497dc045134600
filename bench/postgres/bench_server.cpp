/*
 * Picks the database for a benchmark and cleans up after it. The folder path in state links the
 * steps: OpenDatabase sets it, and StopServer, which Fail also runs, uses and clears it.
 */
#include "bench/postgres/bench_server.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>

#include "internal/postgres/pool.hpp"
#include "support/console.hpp"

namespace halcy::bench {
namespace {

std::string state;  // the private server's state folder, when one was started

std::string readLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

void StopServer() {
  // Empty when DATABASE_URL was used or the server is already stopped, so repeated calls do
  // nothing.
  if (state.empty()) return;
  std::system(("'" HALCY_PG_CLUSTER "' stop " + state + " >/dev/null 2>&1").c_str());
  std::system(("rm -rf '" + state + "'").c_str());
  state.clear();
}

void Fail(const std::string& text) {
  StopServer();
  halcy::Fatal("benchmark set-up: " + text);
}

std::string OpenDatabase() {
  // A set but empty DATABASE_URL counts as unset.
  if (const char* url = std::getenv("DATABASE_URL"); url && *url) return url;
  char dir[] = "/tmp/halcy-bench-pg.XXXXXX";
  if (!mkdtemp(dir)) Fail("mkdtemp failed");
  // Recorded before the start, so that Fail removes the folder even if pg-cluster fails.
  state = dir;
  if (std::system(("'" HALCY_PG_CLUSTER "' start " + state).c_str()) != 0) Fail("pg-cluster start failed");
  const std::string host = readLine(state + "/host");
  // halcy_bench does not exist yet, so it is created through the postgres database.
  auto admin = postgres::Pool::Open("host=" + host + " user=postgres dbname=postgres");
  if (!admin) Fail(admin.error().text());
  if (auto created = (*admin)->Exec("CREATE DATABASE halcy_bench"); !created) Fail(created.error().text());
  return "host=" + host + " user=postgres dbname=halcy_bench";
}

}  // namespace halcy::bench
