#include "internal/postgres/advisory_lock.hpp"

#include <libpq-fe.h>

namespace halcy::postgres {
namespace {

constexpr const char* kTryLock = "SELECT pg_try_advisory_lock($1::bigint)";
constexpr const char* kUnlock = "SELECT pg_advisory_unlock($1::bigint)";
constexpr const char* kAlive = "SELECT 1";

std::string trimmedError(const char* text) {
  std::string message = text ? text : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message.empty() ? std::string("sql: connection lost") : message;
}

}  // namespace

struct AdvisoryLock::Conn {
  PGconn* pg = nullptr;
  ~Conn() {
    if (pg) PQfinish(pg);
  }
  // A one-row, one-column answer; its text, or the failure.
  [[nodiscard]] Result<std::string> Scalar(const char* sql, const std::string* param) {
    const char* values[1] = {param ? param->c_str() : nullptr};
    PGresult* result = PQexecParams(pg, sql, param ? 1 : 0, nullptr, values, nullptr, nullptr, 0);
    if (!result || PQresultStatus(result) != PGRES_TUPLES_OK || PQntuples(result) != 1) {
      std::string message = result ? trimmedError(PQresultErrorMessage(result)) : trimmedError(PQerrorMessage(pg));
      if (result) PQclear(result);
      return Fail(ErrorSource::Database, message);
    }
    std::string value = PQgetvalue(result, 0, 0);
    PQclear(result);
    return value;
  }
};

AdvisoryLock::AdvisoryLock(std::string conninfo, std::int64_t key) : conninfo_(std::move(conninfo)), key_(key) {}

// The lock is given up before the connection closes: the server frees a
// closed session's locks only once its backend notices, so another process
// could otherwise be refused for a moment after this one has gone.
AdvisoryLock::~AdvisoryLock() { Release(); }

Result<bool> AdvisoryLock::Hold() {
  if (held_) {
    if (conn_ && conn_->Scalar(kAlive, nullptr)) return true;
    // The session is gone, and the lock with it.
    held_ = false;
    conn_.reset();
  }
  if (conn_ && PQstatus(conn_->pg) != CONNECTION_OK) conn_.reset();
  if (!conn_) {
    auto conn = std::make_unique<Conn>();
    conn->pg = PQconnectdb(conninfo_.c_str());
    if (!conn->pg) return Fail(ErrorSource::Database, "out of memory");
    if (PQstatus(conn->pg) != CONNECTION_OK) return Fail(ErrorSource::Database, trimmedError(PQerrorMessage(conn->pg)));
    conn_ = std::move(conn);
  }
  const std::string key = std::to_string(key_);
  auto got = conn_->Scalar(kTryLock, &key);
  if (!got) {
    conn_.reset();
    return std::unexpected(got.error());
  }
  held_ = *got == "t";
  return held_;
}

void AdvisoryLock::Release() {
  if (!held_ || !conn_) return;
  const std::string key = std::to_string(key_);
  if (!conn_->Scalar(kUnlock, &key)) conn_.reset();
  held_ = false;
}

int AdvisoryLock::BackendPid() const { return conn_ ? PQbackendPID(conn_->pg) : 0; }

}  // namespace halcy::postgres
