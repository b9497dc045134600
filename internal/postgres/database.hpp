#pragma once
// The process's one connection pool and the start-up of the database: opening
// the pool, creating the missing tables and upgrading old ones.
#include <string_view>

#include "internal/postgres/pool.hpp"

namespace halcy::postgres {

// The shared pool. Set once by ConnectDatabase during start-up, before any
// other part touches the database, and never closed.
inline Pool* DB = nullptr;

// Limits of the shared pool. The lifetime is minutes so that connections are
// actually reused; broken ones are replaced at once regardless.
inline constexpr PoolLimits kDatabaseLimits{
    .MaxOpen = 75, .MaxIdle = 5, .MaxLifetime = std::chrono::minutes(5)};

// Opens the pool for the connection string (URL or key=value form, passed to
// libpq unchanged), prints "Database Connected." and stores the pool in DB.
// The server is not contacted. A connection string libpq rejects ends the
// process with "Can't connect to the database. " and the reason.
void ConnectDatabase(std::string_view conninfo);

// Runs the ten creation statements on DB, reporting failures and going on,
// then RunPostfixes. Never fails.
void InitializeDatabase();

}  // namespace halcy::postgres
