/*
 * Claims a range of shards through session-level advisory locks on one libpq connection that is
 * separate from the pool. Hold connects if needed, takes the shared lock on the shard count, looks
 * for a different count, then locks the shards one by one; a failure on the way gives back what
 * this call took. Because the session owns the locks, losing the connection loses them all, so
 * Alive drops the connection and clears the holding flag together.
 */
#include "internal/postgres/shard_locks.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <cstdint>
#include <vector>

namespace halcy::postgres {
namespace {

// The try form answers at once with true or false, so a claim never queues behind the process that
// holds the shard.
constexpr const char* kTryLock = "SELECT pg_try_advisory_lock($1::int, $2::int)";
constexpr const char* kUnlockAll = "SELECT pg_advisory_unlock_all()";
constexpr const char* kUnlock = "SELECT pg_advisory_unlock($1::int, $2::int)";
// Shared, so that processes with the same count can hold it side by side.
constexpr const char* kLockCount = "SELECT pg_try_advisory_lock_shared($1::int, $2::int)";
constexpr const char* kUnlockCount = "SELECT pg_advisory_unlock_shared($1::int, $2::int)";
// The smallest shard count other than $2 whose lock a session of this
// database holds, or 0. The two-key form shows its keys as classid and objid.
constexpr const char* kOtherCount =
    "SELECT coalesce(min(objid::bigint), 0) FROM pg_locks "
    "WHERE locktype = 'advisory' AND granted AND objsubid = 2 AND classid = $1::int::oid "
    "AND objid <> $2::int::oid AND database = (SELECT oid FROM pg_database WHERE datname = current_database())";

// libpq ends its messages with a newline, which is cut off here. A null or blank text becomes a
// fixed message, so a failure never has an empty one.
std::string trimmedError(const char* text) {
  std::string message = text ? text : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message.empty() ? std::string("sql: connection lost") : message;
}

// The other count's key as pg_locks shows it (an oid, unsigned); 0 when the
// text is not one.
std::int64_t countKey(const std::string& text) {
  // The whole text must be a number: "16" gives 16, while "16x" and an empty text give 0. 64 bits
  // are needed because an oid can exceed a signed 32-bit int.
  std::int64_t key = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), key);
  if (error != std::errc() || end != text.data() + text.size() || key < 0) return 0;
  return key;
}

}  // namespace

// Owns the PGconn: destroying it closes the session, and the server then frees its locks.
struct ShardLocks::Conn {
  PGconn* pg = nullptr;
  ~Conn() {
    if (pg) PQfinish(pg);
  }
  // The one value of a one-row answer, or the failure.
  Result<std::string> Scalar(const char* sql, const std::vector<std::string>& params) {
    std::vector<const char*> values;
    // These pointers borrow from params, which outlives the call below.
    for (const auto& p : params) values.push_back(p.c_str());
    PGresult* result =
        PQexecParams(pg, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    if (!result || PQresultStatus(result) != PGRES_TUPLES_OK || PQntuples(result) != 1) {
      std::string message = result ? trimmedError(PQresultErrorMessage(result)) : trimmedError(PQerrorMessage(pg));
      if (result) PQclear(result);
      return Fail(message);
    }
    // The value is copied out first, since PQclear frees the memory PQgetvalue points into.
    std::string value = PQgetvalue(result, 0, 0);
    PQclear(result);
    return value;
  }
};

ShardLocks::ShardLocks(std::string conninfo) : conninfo_(std::move(conninfo)) {}

ShardLocks::~ShardLocks() {
  // The result is ignored: conn_ is destroyed right after this body, and the end of the session
  // frees the locks anyway.
  if (conn_) static_cast<void>(conn_->Scalar(kUnlockAll, {}));
}

Status ShardLocks::Connect() {
  if (conn_) return {};
  auto conn = std::make_unique<Conn>();
  conn->pg = PQconnectdb(conninfo_.c_str());
  if (!conn->pg) return Fail("out of memory");
  if (PQstatus(conn->pg) != CONNECTION_OK) return Fail(trimmedError(PQerrorMessage(conn->pg)));
  // Stored only once the connection is up, so a failed attempt leaves conn_ null and the next call
  // tries again.
  conn_ = std::move(conn);
  return {};
}

Result<std::optional<ShardConflict>> ShardLocks::Hold(int count, int first, int last) {
  auto held = take(count, first, last);
  // True only for an answer without a conflict; both an error and a reported conflict leave it
  // false.
  holding_ = held && !*held;
  return held;
}

Result<std::optional<ShardConflict>> ShardLocks::take(int count, int first, int last) {
  if (auto connected = Connect(); !connected) return std::unexpected(connected.error());
  const std::string count_class = std::to_string(kShardCountLockClass);
  const std::string count_key = std::to_string(count);
  auto releaseCount = [&] { static_cast<void>(conn_->Scalar(kUnlockCount, {count_class, count_key})); };
  // The count's lock first, then the look for another: see the header.
  if (auto got = conn_->Scalar(kLockCount, {count_class, count_key}); !got) {
    return std::unexpected(got.error());
  } else if (*got != "t") {
    return Fail("sql: the lock of shard count " + count_key + " is held exclusively");
  }
  auto other = conn_->Scalar(kOtherCount, {count_class, count_key});
  if (!other) {
    releaseCount();
    return std::unexpected(other.error());
  }
  if (*other != "0") {
    releaseCount();
    return std::optional<ShardConflict>(ShardConflict{ShardConflict::Kind::OtherCount, countKey(*other)});
  }
  const std::string lock_class = std::to_string(kShardLockClass);
  for (int shard = first; shard <= last; ++shard) {
    auto got = conn_->Scalar(kTryLock, {lock_class, std::to_string(shard)});
    if (got && *got == "t") continue;
    // Undoes exactly this call's locks. With shards 4 to 7 wanted and 6 held elsewhere, 4 and 5
    // are unlocked, then the count, and the conflict names 6.
    for (int taken = first; taken < shard; ++taken) {
      static_cast<void>(conn_->Scalar(kUnlock, {lock_class, std::to_string(taken)}));
    }
    releaseCount();
    if (!got) return std::unexpected(got.error());
    return std::optional<ShardConflict>(ShardConflict{ShardConflict::Kind::ShardHeld, shard});
  }
  return std::optional<ShardConflict>();
}

Status ShardLocks::Alive() {
  if (!conn_) return Fail("sql: no connection holds the shard locks");
  if (PQconsumeInput(conn_->pg) == 0 || PQstatus(conn_->pg) != CONNECTION_OK) {
    // The message is copied before the reset, which frees the connection it is read from.
    std::string message = trimmedError(PQerrorMessage(conn_->pg));
    conn_.reset();
    holding_ = false;
    return Fail(message);
  }
  return {};
}

}  // namespace halcy::postgres
