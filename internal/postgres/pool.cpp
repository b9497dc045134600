#include "internal/postgres/pool.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "metrics/metrics.hpp"
#include "support/console.hpp"

namespace halcy::postgres {

using Clock = std::chrono::steady_clock;

namespace {

// Records one statement's duration when it ends, with the SQLSTATE it
// failed with (none: it succeeded).
struct StatementTimer {
  metrics::Metrics* metrics;
  std::string_view sql;
  Clock::time_point start = metrics ? Clock::now() : Clock::time_point();
  mutable std::string failed_with;  // a copy: the error is gone when this ends
  mutable bool failed = false;
  void Failed(std::string_view sqlstate) const {
    failed = true;
    failed_with = sqlstate.empty() ? std::string_view("unknown") : sqlstate;
  }
  ~StatementTimer() {
    if (metrics) metrics->StatementDone(sql, start, Clock::now(), failed ? failed_with : std::string_view());
  }
};

}  // namespace

struct Pool::Conn {
  PGconn* pg = nullptr;
  Clock::time_point opened = Clock::now();
  Clock::time_point idle_since;                              // when it last came back
  bool reused = false;                                       // came out of the idle list rather than freshly opened
  std::map<std::string, std::string, std::less<>> prepared;  // statement text -> name

  ~Conn() {
    if (pg) PQfinish(pg);
  }
};

namespace {

std::string trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// libpq's text for a connection that could not be opened or was lost. It
// carries the SQLSTATE PostgreSQL gives such failures (class 08:
// kUnableToConnect, kConnectionFailure) so that callers can tell an
// unreachable database from a failed statement.
Error connectionError(PGconn* pg, std::string_view state = kConnectionFailure) {
  std::string message = trimmed(PQerrorMessage(pg));
  if (message.empty()) message = "sql: connection lost";
  return Error(ErrorSource::Database, std::move(message), 0, std::string(state));
}

// The server's text keeps its lines (ERROR, DETAIL, HINT, CONTEXT), but
// control characters inside each of them (a parameter's value quoted in the
// message or in a key's DETAIL) are escaped, so that no line can be forged.
Error resultError(PGconn* pg, const PGresult* result) {
  std::string message = result ? trimmed(PQresultErrorMessage(result)) : std::string();
  if (message.empty()) return connectionError(pg);
  for (int field : {PG_DIAG_MESSAGE_PRIMARY, PG_DIAG_MESSAGE_DETAIL, PG_DIAG_MESSAGE_HINT, PG_DIAG_CONTEXT}) {
    const char* value = PQresultErrorField(result, field);
    if (!value) continue;
    const std::string text(value);
    const std::string escaped = Escape(text);
    if (escaped == text) continue;
    if (auto at = message.find(text); at != std::string::npos) message.replace(at, text.size(), escaped);
  }
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  return Error(ErrorSource::Database, std::move(message), 0, state ? state : "");
}

bool succeeded(const PGresult* result) {
  if (!result) return false;
  switch (PQresultStatus(result)) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
      return true;
    default:
      return false;
  }
}

// Collects the results of the statement just sent: the first failed one if
// any failed, else the last one.
ResultPtr collect(PGconn* pg) {
  ResultPtr kept;
  while (PGresult* next = PQgetResult(pg)) {
    ResultPtr result(next);
    if (!kept || succeeded(kept.get())) kept = std::move(result);
  }
  return kept;
}

// The server ended the session (administrator shutdown or termination, crash
// of another backend, server starting or stopping). A statement that gets
// this back was not carried out: an interrupted statement is rolled back.
bool sessionEnded(const Error& error) {
  return error.source == ErrorSource::Database &&
         (error.code == sqlstate::kAdminShutdown || error.code == sqlstate::kCrashShutdown ||
          error.code == sqlstate::kCannotConnectNow);
}

void ignoreNotice(void*, const char*) {}

// One statement on one connection. `unsent` tells that nothing reached the
// server, so the statement certainly did not run.
[[nodiscard]] Result<ResultPtr> execute(PGconn* pg, std::map<std::string, std::string, std::less<>>& prepared,
                                        std::string_view sql, bool prepare, std::span<const Param> params,
                                        bool& unsent) {
  unsent = false;
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Param& p : params) values.push_back(p.Value());
  int n = static_cast<int>(values.size());

  if (prepare) {
    auto it = prepared.find(sql);
    if (it == prepared.end()) {
      std::string text(sql);
      std::string name = "halcy_" + std::to_string(prepared.size() + 1);
      if (!PQsendPrepare(pg, name.c_str(), text.c_str(), n, nullptr)) {
        unsent = true;
        return std::unexpected(connectionError(pg));
      }
      ResultPtr result = collect(pg);
      if (!succeeded(result.get())) return std::unexpected(resultError(pg, result.get()));
      it = prepared.emplace(std::move(text), std::move(name)).first;
    }
    if (!PQsendQueryPrepared(pg, it->second.c_str(), n, values.data(), nullptr, nullptr, 0)) {
      unsent = true;
      return std::unexpected(connectionError(pg));
    }
  } else {
    std::string text(sql);
    if (!PQsendQueryParams(pg, text.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0)) {
      unsent = true;
      return std::unexpected(connectionError(pg));
    }
  }
  ResultPtr result = collect(pg);
  if (!succeeded(result.get())) return std::unexpected(resultError(pg, result.get()));
  return result;
}

}  // namespace

// ---- Pool ----

namespace {

PoolLimits sane(PoolLimits limits) {
  limits.MaxOpen = std::max(limits.MaxOpen, 1);
  limits.MaxIdle = std::clamp(limits.MaxIdle, 0, limits.MaxOpen);
  return limits;
}

}  // namespace

Pool::Pool(std::string conninfo, PoolLimits limits) : conninfo_(std::move(conninfo)), limits_(sane(limits)) {}

Pool::~Pool() {
  std::vector<ConnPtr> idle;
  {
    std::lock_guard lock(mutex_);
    idle.swap(idle_);
  }
}

Result<std::unique_ptr<Pool>> Pool::Open(std::string conninfo, PoolLimits limits) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (!options) {
    std::string message = error ? trimmed(error) : "out of memory";
    PQfreemem(error);
    return Fail(ErrorSource::Database, std::move(message));
  }
  PQconninfoFree(options);
  return std::unique_ptr<Pool>(new Pool(std::move(conninfo), limits));
}

void Pool::SetLimits(PoolLimits limits) {
  std::vector<ConnPtr> surplus;
  {
    std::lock_guard lock(mutex_);
    limits_ = sane(limits);
    while (static_cast<int>(idle_.size()) > limits_.MaxIdle) {
      surplus.push_back(std::move(idle_.front()));
      idle_.erase(idle_.begin());
      --open_;
    }
  }
  freed_.notify_all();
}

PoolLimits Pool::Limits() const {
  std::lock_guard lock(mutex_);
  return limits_;
}

PoolStats Pool::Stats() const {
  std::lock_guard lock(mutex_);
  PoolStats stats = stats_;
  stats.Open = open_;
  stats.Idle = static_cast<int>(idle_.size());
  return stats;
}

Result<Pool::ConnPtr> Pool::connect() {
  auto conn = std::make_unique<Conn>();
  conn->pg = PQconnectdb(conninfo_.c_str());
  if (!conn->pg) return Fail(ErrorSource::Database, "out of memory");
  if (PQstatus(conn->pg) != CONNECTION_OK) return std::unexpected(connectionError(conn->pg, kUnableToConnect));
  // Notices ("relation ... already exists, skipping", a server's goodbye) are
  // not the bot's output.
  PQsetNoticeProcessor(conn->pg, ignoreNotice, nullptr);
  // Timestamps without time zone hold UTC everywhere in the bot; NOW() and
  // column defaults must agree with the instants it sends.
  const char* zone = PQparameterStatus(conn->pg, "TimeZone");
  if (!zone || (std::strcmp(zone, "UTC") != 0 && std::strcmp(zone, "Etc/UTC") != 0)) {
    ResultPtr result(PQexec(conn->pg, "SET TIME ZONE 'UTC'"));
    if (!succeeded(result.get())) return std::unexpected(resultError(conn->pg, result.get()));
  }
  return conn;
}

// Whether a kept connection can take a statement: still open, outside any
// transaction, young enough, and silent. An idle connection has nothing to
// read (the pool never listens for notifications): anything that arrived is
// the server's goodbye or the end of the connection.
bool Pool::usable(Conn& conn, std::chrono::nanoseconds lifetime) const {
  if (PQstatus(conn.pg) != CONNECTION_OK) return false;
  if (PQtransactionStatus(conn.pg) != PQTRANS_IDLE) return false;
  if (Clock::now() - conn.opened >= lifetime) return false;
  int fd = PQsocket(conn.pg);
  if (fd < 0) return false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    return ready == 0;
  }
}

Result<Pool::ConnPtr> Pool::acquire(bool fresh) {
  for (;;) {
    ConnPtr conn, doomed;
    std::chrono::nanoseconds lifetime;
    {
      std::unique_lock lock(mutex_);
      lifetime = limits_.MaxLifetime;
      for (;;) {
        if (!fresh && !idle_.empty()) {
          conn = std::move(idle_.back());
          idle_.pop_back();
          break;
        }
        if (open_ < limits_.MaxOpen) {
          ++open_;
          stats_.PeakOpen = std::max(stats_.PeakOpen, open_);
          break;
        }
        if (fresh && !idle_.empty()) {  // make room for a new connection
          doomed = std::move(idle_.front());
          idle_.erase(idle_.begin());
          --open_;
          continue;
        }
        ++stats_.Waits;
        freed_.wait(lock);
      }
    }
    doomed.reset();  // closed outside the lock

    if (conn) {
      if (usable(*conn, lifetime)) {
        conn->reused = true;
        return conn;
      }
      conn.reset();
      {
        std::lock_guard lock(mutex_);
        --open_;
      }
      freed_.notify_one();
      continue;
    }

    auto opened = connect();
    if (!opened) {
      {
        std::lock_guard lock(mutex_);
        --open_;
      }
      freed_.notify_one();
      return std::unexpected(opened.error());
    }
    {
      std::lock_guard lock(mutex_);
      ++stats_.Opened;
    }
    return std::move(*opened);
  }
}

// The idle list runs from the least recently used connection to the most
// recently used one, which acquire takes first: the connections at its front
// are the ones the load has not needed for the longest time.
void Pool::trimIdle(std::vector<ConnPtr>& doomed) {
  const auto now = Clock::now();
  std::size_t surplus = 0;
  while (static_cast<int>(idle_.size() - surplus) > limits_.MaxIdle &&
         now - idle_[surplus]->idle_since >= limits_.IdleGrace) {
    ++surplus;
  }
  for (std::size_t i = 0; i < surplus; ++i) doomed.push_back(std::move(idle_[i]));
  idle_.erase(idle_.begin(), idle_.begin() + static_cast<std::ptrdiff_t>(surplus));
  open_ -= static_cast<int>(surplus);
}

void Pool::release(ConnPtr conn) {
  bool keep = PQstatus(conn->pg) == CONNECTION_OK && PQtransactionStatus(conn->pg) == PQTRANS_IDLE;
  std::vector<ConnPtr> doomed;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    keep = keep && now - conn->opened < limits_.MaxLifetime;
    if (keep) {
      conn->idle_since = now;
      idle_.push_back(std::move(conn));
    } else {
      --open_;
    }
    trimIdle(doomed);
  }
  freed_.notify_one();
  conn.reset();  // closed outside the lock, if not kept, with the surplus
}

// A failed statement is sent once more, on a new connection, only when the
// kept connection it went to was dead and the statement certainly did not
// run; each resend is counted.
bool Pool::resend(int attempt, bool reused, bool unsent, bool broken, const Error& error) {
  if (attempt > 0 || !reused || !(unsent || (broken && sessionEnded(error)))) return false;
  std::lock_guard lock(mutex_);
  ++stats_.Resent;
  return true;
}

Result<Rows> Pool::run(std::string_view sql, bool prepare, std::span<const Param> params) {
  const StatementTimer timer{metrics_, sql};
  for (int attempt = 0;; ++attempt) {
    auto conn = acquire(/*fresh=*/attempt > 0);
    if (!conn) return std::unexpected(conn.error());
    bool reused = (*conn)->reused, unsent = false;
    auto result = execute((*conn)->pg, (*conn)->prepared, sql, prepare, params, unsent);
    bool broken = PQstatus((*conn)->pg) != CONNECTION_OK;
    release(std::move(*conn));
    if (result) return Rows(std::move(*result));
    if (resend(attempt, reused, unsent, broken, result.error())) continue;
    timer.Failed(result.error().code);
    return std::unexpected(result.error());
  }
}

Result<Rows> Pool::QueryParams(std::string_view sql, std::span<const Param> params) { return run(sql, false, params); }

Result<Rows> Pool::QueryParams(Prepared statement, std::span<const Param> params) {
  return run(statement.sql, true, params);
}

bool IsConnectionFailure(const Error& error) {
  return error.source == ErrorSource::Database && error.code.size() == 5 &&
         error.code.starts_with(sqlstate::kConnectionExceptionClass);
}

[[nodiscard]] Result<std::int64_t> AffectedRows(Result<Rows> rows) {
  if (!rows) return std::unexpected(rows.error());
  return rows->Affected();
}

[[nodiscard]] Result<SingleRow> FirstRow(Result<Rows> rows) {
  if (!rows) return std::unexpected(rows.error());
  if (rows->Empty()) return Fail(ErrorSource::Database, std::string(kNoRows));
  return SingleRow(std::move(*rows).Release());
}

// ---- Transaction ----

struct Transaction::State {
  Pool* pool = nullptr;
  Pool::ConnPtr conn;
  ~State() {
    if (!conn) return;
    if (PQtransactionStatus(conn->pg) != PQTRANS_IDLE) {
      ResultPtr result(PQexec(conn->pg, "ROLLBACK"));
    }
    pool->release(std::move(conn));
  }
};

Transaction::Transaction(std::unique_ptr<State> state) : state_(std::move(state)) {}
Transaction::Transaction(Transaction&&) noexcept = default;
Transaction& Transaction::operator=(Transaction&&) noexcept = default;
Transaction::~Transaction() = default;

Result<Transaction> Pool::Begin() {
  for (int attempt = 0;; ++attempt) {
    auto conn = acquire(attempt > 0);
    if (!conn) return std::unexpected(conn.error());
    bool reused = (*conn)->reused, unsent = false;
    auto result = execute((*conn)->pg, (*conn)->prepared, "BEGIN", false, {}, unsent);
    if (result) {
      auto state = std::make_unique<Transaction::State>();
      state->pool = this;
      state->conn = std::move(*conn);
      return Transaction(std::move(state));
    }
    bool broken = PQstatus((*conn)->pg) != CONNECTION_OK;
    release(std::move(*conn));
    if (resend(attempt, reused, unsent, broken, result.error())) continue;
    return std::unexpected(result.error());
  }
}

Result<Rows> Transaction::QueryParams(std::string_view sql, std::span<const Param> params) {
  if (!state_ || !state_->conn)
    return Fail(ErrorSource::Database, "sql: transaction has already been committed or rolled back");
  bool unsent = false;
  const StatementTimer timer{state_->pool->metrics_, sql};
  auto result = execute(state_->conn->pg, state_->conn->prepared, sql, false, params, unsent);
  if (!result) {
    timer.Failed(result.error().code);
    return std::unexpected(result.error());
  }
  return Rows(std::move(*result));
}

Status Transaction::Commit() {
  // After a failed statement the server would answer COMMIT with a rollback
  // and no error; that must not look like success.
  if (state_ && state_->conn && PQtransactionStatus(state_->conn->pg) == PQTRANS_INERROR) {
    state_.reset();  // rolls back
    return Fail(ErrorSource::Database, "sql: transaction rolled back after a failed statement");
  }
  auto done = QueryParams("COMMIT", {});
  // A failed COMMIT ends the transaction too (the server rolls it back).
  state_.reset();
  if (!done) return std::unexpected(done.error());
  return Ok();
}

Status Transaction::Rollback() {
  auto done = QueryParams("ROLLBACK", {});
  state_.reset();
  if (!done) return std::unexpected(done.error());
  return Ok();
}

}  // namespace halcy::postgres
