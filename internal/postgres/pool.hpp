#pragma once
// A pool of PostgreSQL connections, safe for concurrent use from any number of
// threads, and the statement API every part of the bot uses.
//
//   auto rows = pool.Query("SELECT tag, content FROM tags WHERE guild_id = $1", guildID);
//   for (Row row : *rows) use(row.Text(0), row.Text("content"));
//   auto row = pool.QueryRow("SELECT logging_channel FROM guilds WHERE id = $1", id);
//   if (!row) ... row.error().text() is "sql: no rows in result set" when none
//   auto n = pool.Exec("UPDATE tasks SET completed = true WHERE id = $1", taskID);  // rows affected
//   auto tx = pool.Begin(); tx->Exec(...); tx->Exec(...); tx->Commit();
//
// Each statement borrows a connection for its own duration and gives it back.
// At most Limits().MaxOpen connections are open at once; a statement that
// finds all of them busy waits until one is given back. A connection that
// comes back is kept for the next statement (the most recently used one is
// taken first); beyond Limits().MaxIdle unused connections, those left unused
// for Limits().IdleGrace are closed, lazily, when a connection comes back. So
// a load whose statements in flight rise and fall reuses the connections of
// its peaks instead of closing and reopening them, and a burst's connections
// go once the burst has passed. A connection older than Limits().MaxLifetime
// is closed when it comes back.
//
// Broken connections are closed, never reused. A kept connection is checked
// just before use (still open, no transaction left over, within its lifetime,
// and nothing unexpected to read, which is how a server's goodbye or a closed
// socket shows); a dead one is closed and the next one taken, or a new one
// opened. A statement is sent a second time, once, on a new connection only
// when it certainly did not run: libpq could not send it over the kept
// connection, or the server answered that it ended the session (SQLSTATE
// 57P01, 57P02, 57P03: the statement was rolled back). A connection lost with
// no such answer is reported, not resent, since the statement may have run.
// Together: after a server restart the next statement succeeds. Statements
// inside a Transaction are never resent.
//
// Errors carry PostgreSQL's message (PQresultErrorMessage without its trailing
// line break, or libpq's connection error) and the SQLSTATE in Error::code.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/postgres/sqlstate.hpp"
#include "internal/postgres/values.hpp"
#include "support/error.hpp"

namespace halcy::metrics {
class Metrics;
}

namespace halcy::postgres {

// MaxOpen is at least 1, MaxIdle at most MaxOpen.
struct PoolLimits {
  int MaxOpen = 75;
  int MaxIdle = 5;
  std::chrono::nanoseconds MaxLifetime = std::chrono::minutes(5);
  // How long an unused connection beyond MaxIdle is kept.
  std::chrono::nanoseconds IdleGrace = std::chrono::seconds(30);
};

struct PoolStats {
  int Open = 0;             // connections open now (in use, idle or being opened)
  int Idle = 0;             // open and unused now
  int PeakOpen = 0;         // the most ever open at once
  std::int64_t Opened = 0;  // connections opened so far
  std::int64_t Waits = 0;   // waits for a connection while all were busy
  std::int64_t Resent = 0;  // statements sent again after a lost session
};

// A statement to be prepared once per connection and then executed by name.
// Worth it for statements run on every message (the prefix lookup).
struct Prepared {
  std::string_view sql;
};

class Pool;

// The SQLSTATEs the pool gives an error when no connection could be opened,
// and when the connection was lost during a statement.
inline constexpr std::string_view kUnableToConnect = sqlstate::kUnableToConnect;
inline constexpr std::string_view kConnectionFailure = sqlstate::kConnectionFailure;

// Whether the error says the database could not be reached: a database error
// with an SQLSTATE of class 08 (connection exception), from the pool or from
// the server.
bool IsConnectionFailure(const Error& error);

// The number of rows a statement affected, or its error.
[[nodiscard]] Result<std::int64_t> AffectedRows(Result<Rows> rows);
// The first row of a statement's result, the error kNoRows when there is
// none, or the statement's error.
[[nodiscard]] Result<SingleRow> FirstRow(Result<Rows> rows);

// The statement forms of the pool and of a transaction, all built on the
// runner's one primitive QueryParams(sql, params), which runs a statement and
// gives its rows.
template <class Runner>
class Statements {
 public:
  // Runs one statement; its rows.
  template <class... P>
  [[nodiscard]] Result<Rows> Query(std::string_view sql, const P&... params) {
    std::array<Param, sizeof...(P)> list{Param(params)...};
    return runner().QueryParams(sql, list);
  }
  // Runs one statement; the number of rows it affected.
  template <class... P>
  [[nodiscard]] Result<std::int64_t> Exec(std::string_view sql, const P&... params) {
    std::array<Param, sizeof...(P)> list{Param(params)...};
    return ExecParams(sql, list);
  }
  // Runs one statement; its first row, or the error kNoRows when it has none.
  template <class... P>
  [[nodiscard]] Result<SingleRow> QueryRow(std::string_view sql, const P&... params) {
    std::array<Param, sizeof...(P)> list{Param(params)...};
    return QueryRowParams(sql, list);
  }

  // The same with a parameter list built at run time.
  [[nodiscard]] Result<std::int64_t> ExecParams(std::string_view sql, std::span<const Param> params) {
    return AffectedRows(runner().QueryParams(sql, params));
  }
  [[nodiscard]] Result<SingleRow> QueryRowParams(std::string_view sql, std::span<const Param> params) {
    return FirstRow(runner().QueryParams(sql, params));
  }

 private:
  Runner& runner() { return static_cast<Runner&>(*this); }
};

// A transaction on one connection, held until Commit, Rollback or the end of
// the object (which rolls back). Movable, not copyable; use from one thread.
class Transaction : public Statements<Transaction> {
 public:
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) noexcept;
  ~Transaction();

  [[nodiscard]] Result<Rows> QueryParams(std::string_view sql, std::span<const Param> params);

  [[nodiscard]] Status Commit();
  [[nodiscard]] Status Rollback();

 private:
  friend class Pool;
  struct State;
  explicit Transaction(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class Pool : public Statements<Pool> {
 public:
  // Checks the connection string (URL or key=value form) without contacting
  // the server; the first connection is opened by the first statement.
  [[nodiscard]] static Result<std::unique_ptr<Pool>> Open(std::string conninfo, PoolLimits limits = {});
  // Closes the unused connections. No statement may still be running.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void SetLimits(PoolLimits limits);
  // Where statement durations and errors are recorded; set before the first
  // statement. None: not recorded.
  void SetMetrics(metrics::Metrics* metrics) { metrics_ = metrics; }
  PoolLimits Limits() const;
  PoolStats Stats() const;

  using Statements<Pool>::Query;
  // Runs one prepared statement; its rows.
  template <class... P>
  [[nodiscard]] Result<Rows> Query(Prepared statement, const P&... params) {
    std::array<Param, sizeof...(P)> list{Param(params)...};
    return QueryParams(statement, list);
  }

  [[nodiscard]] Result<Rows> QueryParams(std::string_view sql, std::span<const Param> params);
  [[nodiscard]] Result<Rows> QueryParams(Prepared statement, std::span<const Param> params);

  // Starts a transaction on a connection of its own.
  [[nodiscard]] Result<Transaction> Begin();

  // While held, every statement and Begin fails at once, as when no
  // connection can be opened (kUnableToConnect, with this text): for the time
  // the tables are not in place yet, so that what needs them fails as in an
  // outage. Not held at first.
  void Hold(std::string reason);
  void Unhold();

 private:
  friend class Transaction;
  struct Conn;
  using ConnPtr = std::unique_ptr<Conn>;

  Pool(std::string conninfo, PoolLimits limits);
  [[nodiscard]] Result<Rows> run(std::string_view sql, bool prepare, std::span<const Param> params);
  [[nodiscard]] Result<ConnPtr> acquire(bool fresh);
  void release(ConnPtr conn);
  [[nodiscard]] Result<ConnPtr> connect();
  bool usable(Conn& conn, std::chrono::nanoseconds lifetime) const;
  void trimIdle(std::vector<ConnPtr>& doomed);
  bool resend(int attempt, bool reused, bool unsent, bool broken, const Error& error);

  const std::string conninfo_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;  // a connection came back or a slot opened
  PoolLimits limits_;
  std::vector<ConnPtr> idle_;
  int open_ = 0;
  PoolStats stats_;
  metrics::Metrics* metrics_ = nullptr;
  std::string held_;  // why statements are refused; empty: they are not
};

}  // namespace halcy::postgres
