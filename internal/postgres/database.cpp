#include "internal/postgres/database.hpp"

#include <array>
#include <string>
#include <utility>

#include "internal/postgres/postfixes.hpp"
#include "support/console.hpp"

namespace halcy::postgres {
namespace {

// In order: each table after the tables it references.
constexpr std::array<std::string_view, 10> kCreateTables{
    "CREATE TABLE IF NOT EXISTS users(id varchar(30) primary key,banned bool not null default false,logging bool not "
    "null default true,steam_id varchar(30) NOT NULL DEFAULT '',is_active bool not null default true,is_staff bool not "
    "null default false,is_admin bool not null default false)",
    "CREATE TABLE IF NOT EXISTS guilds(id varchar(30) primary key,welcome_message varchar(1000) NOT NULL DEFAULT "
    "'',goodbye_message varchar(1000) NOT NULL DEFAULT '',logging_channel varchar(30) NOT NULL DEFAULT "
    "'',welcome_channel varchar(30) NOT NULL DEFAULT '')",
    "CREATE TABLE IF NOT EXISTS prefixes(id serial primary key,prefix varchar(10) not null unique default 'Hy.')",
    "CREATE TABLE IF NOT EXISTS tags(id serial primary key,tag varchar(100) not null unique,content varchar(1000) not "
    "null,creator varchar(30) not null references users(id),creation_time timestamp not null default NOW(),guild_id "
    "varchar(30) not null references guilds(id))",
    "CREATE TABLE IF NOT EXISTS x_users_guilds(guild_id varchar(30) not null references guilds(id),user_id varchar(30) "
    "not null references users(id))",
    "CREATE TABLE IF NOT EXISTS x_guilds_prefixes(guild_id varchar(30) not null references guilds(id),prefix_id int "
    "not null references prefixes(id))",
    "CREATE TABLE IF NOT EXISTS tasks(id serial primary key,type varchar(10) not null,content text not null,guild_id "
    "varchar(30) not null references guilds(id),channel_id varchar(30) not null,user_id varchar(30) not "
    "null,creation_time timestamp not null default NOW(),trigger_time timestamp not null,completed bool not null "
    "default false,processing bool default false)",
    "CREATE TABLE IF NOT EXISTS postfixes(id serial primary key,name varchar(100) not null,time timestamp not null "
    "default NOW())",
    "CREATE TABLE IF NOT EXISTS puzzles(id serial primary key,text text not null,time timestamp not null)",
    "CREATE TABLE IF NOT EXISTS x_guilds_puzzles(id serial primary key,guild_id varchar(30) not null references "
    "guilds(id),puzzle_id int not null references puzzles(id),message_id varchar(30) not null)",
};

}  // namespace

std::unique_ptr<Pool> ConnectDatabase(std::string_view conninfo) {
  auto pool = Pool::Open(std::string(conninfo));
  if (!pool) Fatal("Can't connect to the database. " + pool.error().text());
  PrintLine("Database Connected.");
  (*pool)->SetLimits(kDatabaseLimits);
  return std::move(*pool);
}

namespace {

// Processes that start at once on one database take turns at the schema:
// the first creates and upgrades it under this lock, the others wait for the
// lock and then find nothing left to do. Without it two processes would run
// the same creation or upgrade at once, and one would fail halfway.
//
// With give_up_unreachable, a database that cannot be reached (at the start,
// or gone while the steps ran) is an error for the caller to try again;
// without it every failure is logged and counted.
Result<std::size_t> initialize(Pool& db, bool give_up_unreachable) {
  const auto unreachable = [&](const Error& error) { return give_up_unreachable && IsConnectionFailure(error); };
  // The lock is a session's: it is held on a connection of its own (the
  // transaction only keeps that connection out of the pool), and given up
  // when that connection goes back, or with its session if this process
  // dies first.
  auto holder = db.Begin();
  if (!holder && unreachable(holder.error())) return std::unexpected(holder.error());
  if (!holder) {
    Log(holder.error().text());
  } else if (auto locked = holder->Exec("SELECT pg_advisory_lock($1::bigint)", kSchemaLockKey); !locked) {
    if (unreachable(locked.error())) return std::unexpected(locked.error());
    Log(locked.error().text());
  }
  std::size_t failed = createTables(db);
  failed += RunPostfixes(db);
  if (holder) {
    static_cast<void>(holder->Exec("SELECT pg_advisory_unlock($1::bigint)", kSchemaLockKey));
    static_cast<void>(holder->Rollback());
  }
  // Failures from a server that went away meanwhile: the step is run again.
  if (failed > 0 && give_up_unreachable) {
    if (auto reached = Reachable(db); !reached && IsConnectionFailure(reached.error())) {
      return std::unexpected(reached.error());
    }
  }
  return failed;
}

}  // namespace

std::size_t InitializeDatabase(Pool& db) { return *initialize(db, false); }

Result<std::size_t> TryInitializeDatabase(Pool& db) { return initialize(db, true); }

std::size_t createTables(Pool& db) {
  std::size_t failed = 0;
  for (std::size_t i = 0; i < kCreateTables.size(); ++i) {
    auto done = db.Exec(kCreateTables[i]);
    if (done) continue;
    ++failed;
    // The tables of the first seven statements report on standard output,
    // the next two in the log; the last one is not reported.
    if (i < 7) {
      PrintLine(done.error().text());
    } else if (i < 9) {
      Log(done.error().text());
    }
  }
  return failed;
}

[[nodiscard]] Result<CreationRights> SchemaCreationRights(Pool& db) {
  auto row = db.QueryRow(
      "SELECT current_user, coalesce(current_schema(), ''), "
      "coalesce(has_schema_privilege(current_schema(), 'CREATE'), false)");
  if (!row) return std::unexpected(row.error());
  auto may_create = row->Bool(2);
  if (!may_create) return std::unexpected(may_create.error());
  return CreationRights{.Role = row->String(0), .Schema = row->String(1), .MayCreate = *may_create};
}

[[nodiscard]] Status Reachable(Pool& db) {
  auto reached = db.Exec("SELECT 1");
  if (!reached) return std::unexpected(reached.error());
  return Ok();
}

}  // namespace halcy::postgres
