/*
 * Runs an external cluster script to start, stop, pause and resume PostgreSQL servers, and talks
 * to them through libpq. Each server is known by a state folder, whose host file supplies the host
 * part of the connection strings. The shared server is settled once, on the first ServerConninfo
 * call, and scratch databases are created and dropped through its postgres database. Exec and
 * Query open a new connection per call, so session settings and open transactions don't carry over
 * from one to the next, while TableLock keeps its connection because the lock lives in that
 * connection's transaction.
 */
#include "tests/support/test_database.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

#include "support/child_process.hpp"

namespace halcy::testing {
namespace {

void runScript(const std::string& command, const std::string& state) {
  auto ran = RunAndCapture({HALCY_PG_CLUSTER_SCRIPT, command, state});
  if (!ran) throw std::runtime_error("pg-cluster " + command + " failed: " + ran.error().text());
}

// Stopping is best effort: the server may be gone already.
void stopServer(const std::string& state) {
  static_cast<void>(RunAndCapture({HALCY_PG_CLUSTER_SCRIPT, "stop", state}));
}

// A missing or unreadable file gives an empty string, not an error; ServerConninfo relies on that
// to fall back on a server of its own.
std::string readHost(const std::string& state) {
  std::ifstream in(state + "/host");
  std::string host;
  std::getline(in, host);
  return host;
}

std::string newStateDir() {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char tmpl[] = "/tmp/halcy-pgstate.XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// A server started by this binary because no test run provided one.
struct OwnServer {
  std::string state = newStateDir();
  OwnServer() { runScript("start", state); }
  ~OwnServer() {
    stopServer(state);
    std::filesystem::remove_all(state);
  }
};

// ASSERT macros return from the function they stand in, hence the void result. The caller runs on
// after a failure, with the test already marked as failed.
void execOrFail(const std::string& conninfo, const std::string& sql) {
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(conninfo.c_str()), &PQfinish);
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn.get(), sql.c_str()), &PQclear);
  auto status = PQresultStatus(res.get());
  ASSERT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) << sql << ": " << PQerrorMessage(conn.get());
}

}  // namespace

const std::string& ServerConninfo() {
  static const std::string conninfo = [] {
    std::string host;
    if (const char* servers = std::getenv("HALCY_TEST_SERVERS")) host = readHost(std::string(servers) + "/test-pg");
    if (host.empty()) {
      // Built only when this branch is reached, and destroyed at program exit, which stops the
      // server and removes its folder.
      static OwnServer own;
      host = readHost(own.state);
    }
    return fmt::format("host={} user=postgres", host);
  }();
  return conninfo;
}

ScratchDatabase::ScratchDatabase() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  // Process ID, counter and random number keep names apart when several binaries share a server. A
  // name such as t_812_0_1f00a2b3 is all lower case, so SQL takes it without quotes.
  name_ = fmt::format("t_{}_{}_{:08x}", ::getpid(), counter++, rd());
  execOrFail(ServerConninfo() + " dbname=postgres", "CREATE DATABASE " + name_);
  conninfo_ = fmt::format("{} dbname={}", ServerConninfo(), name_);
}

ScratchDatabase::~ScratchDatabase() {
  std::string conninfo = ServerConninfo() + " dbname=postgres";
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(conninfo.c_str()), &PQfinish);
  if (PQstatus(conn.get()) == CONNECTION_OK) {
    // FORCE ends sessions still connected to the database, which would otherwise make the drop
    // fail.
    PQclear(PQexec(conn.get(), ("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)").c_str()));
  }
}

void ScratchDatabase::Exec(const std::string& sql) const { execOrFail(conninfo_, sql); }

// Returns a value, so it can't use ASSERT: a failed query marks the test and gives "", the same as
// no rows or NULL.
std::string ScratchDatabase::Query(const std::string& sql) const {
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(conninfo_.c_str()), &PQfinish);
  EXPECT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn.get(), sql.c_str()), &PQclear);
  EXPECT_EQ(PQresultStatus(res.get()), PGRES_TUPLES_OK) << sql << ": " << PQerrorMessage(conn.get());
  if (PQresultStatus(res.get()) != PGRES_TUPLES_OK || PQntuples(res.get()) < 1) return {};
  return PQgetisnull(res.get(), 0, 0) ? std::string() : std::string(PQgetvalue(res.get(), 0, 0));
}

TableLock::TableLock(const std::string& conninfo, const std::string& table) : conn_(PQconnectdb(conninfo.c_str())) {
  EXPECT_EQ(PQstatus(conn_), CONNECTION_OK) << PQerrorMessage(conn_);
  // PQexec returns the result of the last statement, so the status checked below is that of LOCK
  // TABLE. BEGIN leaves the transaction open afterwards, which is what keeps the lock.
  const std::string sql = "BEGIN; LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE";
  std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn_, sql.c_str()), &PQclear);
  EXPECT_EQ(PQresultStatus(res.get()), PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(conn_);
}

TableLock::~TableLock() { Release(); }

void TableLock::Release() {
  if (conn_ == nullptr) return;
  std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn_, "ROLLBACK"), &PQclear);
  PQfinish(conn_);
  // Makes a second Release, or the destructor after a Release, do nothing.
  conn_ = nullptr;
}

PrivateServer::PrivateServer() : state_(newStateDir()) {
  runScript("start", state_);
  host_ = readHost(state_);
}

PrivateServer::~PrivateServer() {
  stopServer(state_);
  std::filesystem::remove_all(state_);
}

std::string PrivateServer::Conninfo(const std::string& dbname) const {
  return fmt::format("host={} user=postgres dbname={}", host_, dbname);
}

// host_ is not read again after a pause and resume, so connection strings handed out earlier stay
// the same.
void PrivateServer::Stop() { runScript("pause", state_); }
void PrivateServer::Start() { runScript("resume", state_); }

}  // namespace halcy::testing
