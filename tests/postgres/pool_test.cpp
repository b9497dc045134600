#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "internal/postgres/pool.hpp"
#include "tests/postgres/helpers.hpp"

namespace halcy::postgres::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using PoolTest = ScratchPool;

TEST_F(PoolTest, ParametersAndValuesRoundTrip) {
  auto when = std::chrono::sys_days(std::chrono::year(2024) / 2 / 29) + 23h + 59min + 58s + 123456us;
  std::optional<std::string> none, some = "x";
  auto row = pool->QueryRow(
      "SELECT $1::text, $2::int8, $3::bool, $4::text, $5::timestamp, $6::text, $7::int, "
      "$8::float8, $9::text",
      std::string("a'b"), std::int64_t{-9000000000}, true, none, when, std::string_view("view"), 7u, "2.5", some);
  ASSERT_TRUE(row) << row.error().text();
  EXPECT_EQ(row->Columns(), 9);
  EXPECT_EQ(row->Text(0), "a'b");
  EXPECT_EQ(*row->Int(1), -9000000000);
  EXPECT_EQ(*row->Bool(2), true);
  EXPECT_TRUE(row->IsNull(3));
  EXPECT_EQ(row->OptionalText(3), std::nullopt);
  EXPECT_EQ(row->Text(3), "");
  EXPECT_FALSE(row->Int(3));  // NULL is not a number
  EXPECT_EQ(row->Text(4), "2024-02-29 23:59:58.123456");
  EXPECT_EQ(*row->Time(4), when);
  EXPECT_EQ(row->Text(5), "view");
  EXPECT_EQ(*row->Int(6), 7);
  EXPECT_EQ(*row->Double(7), 2.5);
  EXPECT_EQ(row->OptionalText(8), "x");
  EXPECT_FALSE(row->Int(0));  // "a'b" is not a number either
}

TEST_F(PoolTest, ColumnsByName) {
  auto rows = pool->Query("SELECT 1 AS one, 'two' AS \"Two\" UNION ALL SELECT 3, NULL");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->Size(), 2);
  EXPECT_EQ(rows->ColumnName(1), "Two");
  std::vector<std::string> seen;
  for (Row row : *rows) seen.push_back(std::to_string(*row.Int("one")) + row.String("Two"));
  EXPECT_EQ(seen, (std::vector<std::string>{"1two", "3"}));
  EXPECT_TRUE((*rows)[1].IsNull("Two"));
  EXPECT_FALSE((*rows)[0].Int("missing"));
}

TEST_F(PoolTest, ValuesAreSentApartFromTheStatement) {
  ASSERT_TRUE(pool->Exec("CREATE TABLE t(v text)"));
  const std::string hostile = "x'); DROP TABLE t; --";
  auto inserted = pool->Exec("INSERT INTO t (v) VALUES ($1)", hostile);
  ASSERT_TRUE(inserted) << inserted.error().text();
  EXPECT_EQ(*inserted, 1);
  EXPECT_EQ(scratch.Query("SELECT v FROM t"), hostile);
}

TEST_F(PoolTest, ErrorsCarryTheServersTextAndSqlstate) {
  auto rows = pool->Query("SELECT * FROM nope WHERE x = $1", 1);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().source, ErrorSource::Database);
  EXPECT_EQ(rows.error().code, "42P01");  // undefined_table
  EXPECT_THAT(rows.error().text(), StartsWith("ERROR:  relation \"nope\" does not exist"));
  EXPECT_NE(rows.error().text().back(), '\n');
  EXPECT_FALSE(IsConnectionFailure(rows.error()));

  auto none = pool->QueryRow("SELECT 1 WHERE false");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "sql: no rows in result set");
  EXPECT_EQ(none.error().text(), kNoRows);
}

TEST_F(PoolTest, ValuesTheServerQuotesCannotAddLinesToItsText) {
  ASSERT_TRUE(pool->Exec("CREATE TABLE k(v text PRIMARY KEY)"));
  const std::string forged = "x\nERROR:  forged\rline";
  ASSERT_TRUE(pool->Exec("INSERT INTO k VALUES ($1)", forged));
  // The value comes back in the message and in DETAIL; the server's own
  // lines stay.
  auto bad = pool->Exec("SELECT $1::bigint", forged);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().text(),
              StartsWith("ERROR:  invalid input syntax for type bigint: \"x\\nERROR:  forged\\rline\""));
  EXPECT_EQ(bad.error().text().find("forged\r"), std::string::npos);
  auto duplicate = pool->Exec("INSERT INTO k VALUES ($1)", forged);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().code, "23505");
  EXPECT_THAT(duplicate.error().text(), HasSubstr("\nDETAIL:  Key (v)=(x\\nERROR:  forged\\rline) already exists."));
  EXPECT_EQ(duplicate.error().text().find("\nERROR"), std::string::npos);
}

TEST_F(PoolTest, AffectedRowCounts) {
  ASSERT_TRUE(pool->Exec("CREATE TABLE t(v int)"));
  EXPECT_EQ(*pool->Exec("INSERT INTO t SELECT generate_series(1, $1::int)", 5), 5);
  EXPECT_EQ(*pool->Exec("UPDATE t SET v = v + 1 WHERE v > $1", 3), 2);
  EXPECT_EQ(*pool->Exec("DELETE FROM t WHERE v = $1", 42), 0);
}

TEST_F(PoolTest, SessionsRunInUtc) {
  // Even when the server's own zone is elsewhere, NOW() and column defaults
  // agree with the UTC instants the pool sends and reads.
  scratch.Exec("ALTER DATABASE " + scratch.Name() + " SET timezone = 'America/New_York'");
  auto row = pool->QueryRow("SELECT NOW()::timestamp, current_setting('TimeZone')");
  ASSERT_TRUE(row) << row.error().text();
  EXPECT_EQ(row->Text(1), "UTC");
  auto now = *row->Time(0);
  EXPECT_LT(std::chrono::abs(now - std::chrono::system_clock::now()), 60s);
}

TEST_F(PoolTest, TransactionsCommitOrRollBack) {
  ASSERT_TRUE(pool->Exec("CREATE TABLE t(v int primary key)"));
  {
    auto tx = pool->Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec("INSERT INTO t VALUES ($1)", 1));
    EXPECT_EQ(scratch.Query("SELECT count(*) FROM t"), "0");  // not yet visible outside
    EXPECT_EQ(*tx->QueryRow("SELECT count(*) FROM t")->Int(0), 1);
    ASSERT_TRUE(tx->Commit());
  }
  {
    auto tx = pool->Begin();
    ASSERT_TRUE(tx->Exec("INSERT INTO t VALUES ($1)", 2));
    ASSERT_TRUE(tx->Rollback());
    EXPECT_FALSE(tx->Exec("SELECT 1"));  // finished
  }
  {
    auto tx = pool->Begin();
    ASSERT_TRUE(tx->Exec("INSERT INTO t VALUES ($1)", 3));
  }  // abandoned: rolled back
  {
    auto tx = pool->Begin();
    ASSERT_TRUE(tx->Exec("INSERT INTO t VALUES ($1)", 4));
    EXPECT_FALSE(tx->Exec("INSERT INTO t VALUES ($1)", 1));  // duplicate
    auto committed = tx->Commit();
    ASSERT_FALSE(committed);  // the server would roll back; that is no success
    EXPECT_THAT(committed.error().text(), HasSubstr("rolled back"));
  }
  EXPECT_EQ(scratch.Query("SELECT string_agg(v::text, ',' ORDER BY v) FROM t"), "1");
  EXPECT_EQ(*pool->QueryRow("SELECT count(*) FROM t")->Int(0), 1);  // the connections came back clean
}

TEST_F(PoolTest, PreparedStatementsArePreparedOncePerConnection) {
  const Prepared lookup{"SELECT v FROM t WHERE k = $1"};
  auto missing = pool->Query(lookup, "a");
  ASSERT_FALSE(missing);  // a failed preparation is not kept
  EXPECT_EQ(missing.error().code, "42P01");
  ASSERT_TRUE(pool->Exec("CREATE TABLE t(k text, v text)"));
  ASSERT_TRUE(pool->Exec("INSERT INTO t VALUES ('a', '1'), ('b', '2')"));
  for (auto [k, v] : {std::pair{"a", "1"}, {"b", "2"}, {"a", "1"}}) {
    auto rows = pool->Query(lookup, k);
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->Size(), 1);
    EXPECT_EQ((*rows)[0].Text(0), v);
  }
  EXPECT_EQ(*pool->QueryRow("SELECT count(*) FROM pg_prepared_statements")->Int(0), 1);
}

TEST_F(PoolTest, ConnectionsAreReusedWithinTheirLifetime) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool->Exec("SELECT 1"));
  EXPECT_EQ(pool->Stats().Opened, 1);
  pool->SetLimits({.MaxOpen = 75, .MaxIdle = 5, .MaxLifetime = 0s});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool->Exec("SELECT 1"));
  EXPECT_EQ(pool->Stats().Opened, 4);  // each one retired at once
  EXPECT_EQ(pool->Stats().Open, 0);
}

// Connections of the scratch database other than the asking one.
int serverConnections(const halcy::testing::ScratchDatabase& db) {
  return std::stoi(
      db.Query("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()"));
}

TEST_F(PoolTest, HundredsOfConcurrentStatementsShareAtMost75Connections) {
  pool->SetLimits({.MaxOpen = 75, .MaxIdle = 5, .MaxLifetime = std::chrono::minutes(5), .IdleGrace = 200ms});
  constexpr int kThreads = 300;
  std::latch go(kThreads);
  std::atomic<int> failures{0};
  std::atomic<bool> running{true};
  int peakSeen = 0;
  std::thread sampler([&] {
    while (running) {
      peakSeen = std::max(peakSeen, serverConnections(scratch));
      std::this_thread::sleep_for(2ms);
    }
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      auto row = pool->QueryRow("SELECT $1::int, pg_sleep(0.01)", i);
      if (!row || *row->Int(0) != i) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  running = false;
  sampler.join();

  EXPECT_EQ(failures, 0);
  PoolStats stats = pool->Stats();
  RecordProperty("PeakOpen", stats.PeakOpen);
  RecordProperty("PeakSeenByServer", peakSeen);
  RecordProperty("Waits", static_cast<int>(stats.Waits));
  EXPECT_LE(stats.PeakOpen, 75);
  EXPECT_GT(stats.PeakOpen, 5);
  EXPECT_GT(stats.Waits, 0);  // some statements found the pool full and waited
  EXPECT_LE(peakSeen, 75);
  // Once the burst's connections have gone unused for the grace period, the
  // next statements close all but five of them.
  auto trimmed = std::chrono::steady_clock::now() + 10s;
  while (pool->Stats().Open > 5 && std::chrono::steady_clock::now() < trimmed) {
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(pool->Exec("SELECT 1"));
  }
  EXPECT_LE(pool->Stats().Idle, 5);
  EXPECT_LE(pool->Stats().Open, 5);
  // The server lets go of the closed connections shortly after.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (serverConnections(scratch) > 5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_LE(serverConnections(scratch), 5);
}

TEST_F(PoolTest, SteadyLoadReusesItsConnections) {
  // 32 workers, each alternating a statement with other work: the number of
  // statements in flight rises and falls around the idle count, and every
  // connection the load ever needed at once is kept for the next peak.
  constexpr int kWorkers = 32;
  std::latch go(kWorkers);
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&] {
      go.arrive_and_wait();
      for (int n = 0; n < 50; ++n) {
        EXPECT_TRUE(pool->Exec("SELECT 1"));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  for (auto& t : workers) t.join();
  const PoolStats stats = pool->Stats();
  EXPECT_EQ(stats.Opened, stats.PeakOpen);  // none closed and opened again
  EXPECT_LE(stats.PeakOpen, kWorkers);
  EXPECT_EQ(stats.Idle, stats.Open);
}

TEST_F(PoolTest, EndedSessionsAreReplacedAndNothingRunsTwice) {
  ASSERT_TRUE(pool->Exec("CREATE TABLE t(v int)"));
  int succeeded = 0;
  for (int i = 0; i < 20; ++i) {
    auto pid = pool->QueryRow("SELECT pg_backend_pid()");
    ASSERT_TRUE(pid) << "round " << i << ": " << pid.error().text();
    // Even rounds wait until the session has ended: the kept connection is
    // dead before the next statement is sent, which must then succeed on a
    // new one. Odd rounds race the ending session: the statement may succeed
    // (it was resent, or the check caught it) or fail with a connection
    // error, but never runs twice.
    bool waits = i % 2 == 0;
    scratch.Query("SELECT pg_terminate_backend(" + std::string(pid->Text(0)) + (waits ? ", 5000" : "") + ")");
    auto inserted = pool->Exec("INSERT INTO t VALUES ($1)", i);
    if (waits) {
      ASSERT_TRUE(inserted) << "round " << i << ": " << inserted.error().text();
    }
    if (inserted) ++succeeded;
  }
  EXPECT_EQ(scratch.Query("SELECT count(*) || ' ' || count(DISTINCT v) FROM t"),
            std::to_string(succeeded) + " " + std::to_string(succeeded));
  EXPECT_GE(succeeded, 10);
}

TEST_F(PoolTest, StatementCutShortByTheEndOfItsSessionIsResent) {
  // The server ends the session while the statement runs: its answer is
  // "terminating connection due to administrator command" (57P01), the
  // statement was rolled back, and it is sent once more on a new connection.
  ASSERT_TRUE(pool->Exec("CREATE TABLE t(v int)"));
  auto pid = pool->QueryRow("SELECT pg_backend_pid()");
  ASSERT_TRUE(pid);
  std::thread terminator([&] {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (scratch.Query("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::string(pid->Text(0)) +
                         " AND query LIKE 'INSERT%'") != "1" &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    scratch.Query("SELECT pg_terminate_backend(" + std::string(pid->Text(0)) + ")");
  });
  auto inserted = pool->Exec("INSERT INTO t SELECT $1::int FROM pg_sleep(0.5)", 7);
  terminator.join();
  ASSERT_TRUE(inserted) << inserted.error().text();
  EXPECT_EQ(pool->Stats().Resent, 1);
  EXPECT_EQ(scratch.Query("SELECT string_agg(v::text, ',') FROM t"), "7");
}

TEST_F(PoolTest, StatementErrorsAreNotResent) {
  ASSERT_TRUE(pool->Exec("CREATE TABLE t(v int primary key)"));
  ASSERT_TRUE(pool->Exec("INSERT INTO t VALUES (1)"));
  EXPECT_FALSE(pool->Exec("INSERT INTO t VALUES (1), (2)"));
  EXPECT_EQ(pool->Stats().Resent, 0);
  EXPECT_EQ(pool->Stats().Open, 1);  // a statement error leaves the connection usable
  EXPECT_EQ(scratch.Query("SELECT count(*) FROM t"), "1");
}

TEST(PoolServer, NextStatementAfterARestartSucceeds) {
  halcy::testing::PrivateServer server;
  auto pool = *Pool::Open(server.Conninfo());
  // Fill the idle list so that every kept connection dies with the server.
  std::latch go(5);
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i)
    threads.emplace_back([&] {
      go.arrive_and_wait();
      EXPECT_TRUE(pool->Exec("SELECT pg_sleep(0.05)"));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(pool->Stats().Idle, 5);

  server.Stop();
  server.Start();
  auto row = pool->QueryRow("SELECT 1");
  ASSERT_TRUE(row) << row.error().text();
  EXPECT_EQ(row->Text(0), "1");

  // While the server is down statements fail (without waiting); once it is
  // back they succeed again.
  server.Stop();
  auto down = pool->Exec("SELECT 1");
  ASSERT_FALSE(down);
  EXPECT_THAT(down.error().text(), HasSubstr("connection to server"));
  EXPECT_TRUE(IsConnectionFailure(down.error())) << down.error().code;
  server.Start();
  EXPECT_TRUE(pool->Exec("SELECT 1"));
  EXPECT_LE(pool->Stats().Open, 5);
}

// A held pool refuses statements and transactions as an unreachable server
// does, with the reason given, and serves again once released.
TEST_F(PoolTest, AHeldPoolFailsAsIfTheServerWereAway) {
  ASSERT_TRUE(pool->Exec("SELECT 1"));
  pool->Hold("the tables are not in place yet");
  auto refused = pool->Exec("SELECT 1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the tables are not in place yet");
  EXPECT_TRUE(IsConnectionFailure(refused.error())) << refused.error().code;
  auto tx = pool->Begin();
  ASSERT_FALSE(tx);
  EXPECT_TRUE(IsConnectionFailure(tx.error()));
  pool->Unhold();
  auto row = pool->QueryRow("SELECT 1");
  ASSERT_TRUE(row) << row.error().text();
  EXPECT_EQ(row->Text(0), "1");
}

}  // namespace
}  // namespace halcy::postgres::test
