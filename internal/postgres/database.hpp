#pragma once
// The start-up of the database: opening the process's connection pool,
// creating the missing tables and upgrading old ones.
#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "internal/postgres/pool.hpp"

namespace halcy::postgres {

// Limits of the process's pool. The lifetime is minutes so that connections are
// actually reused; broken ones are replaced at once regardless.
inline constexpr PoolLimits kDatabaseLimits{
    .MaxOpen = 75, .MaxIdle = 5, .MaxLifetime = std::chrono::minutes(5), .IdleGrace = std::chrono::seconds(30)};

// Opens the pool for the connection string (URL or key=value form, passed to
// libpq unchanged) with kDatabaseLimits, prints "Database Connected." and
// hands the pool to the caller, which owns it for the life of the process.
// The server is not contacted. A connection string libpq rejects ends the
// process with "Can't connect to the database. " and the reason.
std::unique_ptr<Pool> ConnectDatabase(std::string_view conninfo);

// The key of the advisory lock under which a process creates and upgrades
// the schema.
inline constexpr std::int64_t kSchemaLockKey = 0x68616c63792d73;  // "halcy-s"

// Under the schema lock (waiting while another process holds it): runs the
// ten creation statements on the pool, reporting failures and going on, then
// RunPostfixes. Never fails; when the lock cannot be taken (the database is
// unreachable) it says so and goes on all the same.
// The number of statements that failed (each reported as it happened) is
// for a caller that must say so, as halcy-admin does in its exit status.
std::size_t InitializeDatabase(Pool& db);

// The same for a start that may come before the server does: when the server
// cannot be reached (no connection for the lock, or one lost on the way) the
// connection error is given back, with nothing else reported, for the caller
// to try again later. The statements are safe to run again.
[[nodiscard]] Result<std::size_t> TryInitializeDatabase(Pool& db);

// Whether the pool's role may create tables where the schema goes: the role,
// the schema new tables are created in (empty when the search path names
// none that exists), and its CREATE right there.
struct CreationRights {
  std::string Role;
  std::string Schema;
  bool MayCreate = false;
};
[[nodiscard]] Result<CreationRights> SchemaCreationRights(Pool& db);

// The ten creation statements, each reported when it fails; how many failed.
std::size_t createTables(Pool& db);

// Whether the server answers a trivial statement; its error when not.
[[nodiscard]] Status Reachable(Pool& db);

}  // namespace halcy::postgres
