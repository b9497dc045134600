#include "internal/postgres/postfixes.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/clock.hpp"
#include "support/console.hpp"

namespace halcy::postgres {
namespace {

constexpr std::string_view kConvertTriggerTimeName = "7_Convert_Tasks_Trigger_Time_To_UTC";

// Rows rewritten per UPDATE: the arrays of one statement stay a few hundred
// kilobytes however large the table is.
constexpr std::size_t kConvertBatch = 5000;

[[nodiscard]] Status logged(Status status) {
  if (!status) Log(status.error().text());
  return status;
}

// One batch of (id, new trigger_time) pairs as two array parameters.
[[nodiscard]] Status rewriteBatch(Transaction& tx, const std::vector<std::pair<std::int64_t, std::string>>& batch) {
  std::string ids = "{", times = "{";
  for (const auto& [id, time] : batch) {
    if (ids.size() > 1) {
      ids += ',';
      times += ',';
    }
    ids += std::to_string(id);
    times += '"' + time + '"';
  }
  ids += '}';
  times += '}';
  auto done = tx.Exec(
      "UPDATE tasks SET trigger_time = v.t FROM unnest($1::int[], $2::timestamp[]) AS v(id, t) WHERE tasks.id = v.id",
      ids, times);
  if (!done) return std::unexpected(done.error());
  return Ok();
}

}  // namespace

// The table is locked against writers for the whole rewrite, and whether the
// step is recorded is asked again under that lock: should two processes
// upgrade at once (the schema lock could not be taken), the second waits and
// then finds the first one's record, so no row is converted twice. The step
// records itself in the step's transaction, which the runner commits. The
// zone is the process's own, the one the rows were written in; a reading the
// zone repeats (the autumn hour) is taken once, the way the C library takes
// it.
[[nodiscard]] Status convertTasksTriggerTimeToUTC(Transaction& db, bool revert) {
  Transaction* tx = &db;
  if (auto locked = tx->Exec("LOCK TABLE tasks IN SHARE ROW EXCLUSIVE MODE"); !locked) {
    return logged(std::unexpected(locked.error()));
  }
  auto recorded = tx->Query("SELECT 1 FROM postfixes WHERE name = $1", kConvertTriggerTimeName);
  if (!recorded) return logged(std::unexpected(recorded.error()));
  if (!revert && !recorded->Empty()) return Ok();  // another process did it meanwhile
  auto rows = tx->Query("SELECT id, trigger_time FROM tasks ORDER BY id");
  if (!rows) return logged(std::unexpected(rows.error()));
  std::vector<std::pair<std::int64_t, std::string>> batch;
  batch.reserve(kConvertBatch);
  for (Row row : *rows) {
    auto id = row.Int(0);
    if (!id) return logged(std::unexpected(id.error()));
    std::string converted;
    if (revert) {
      auto instant = row.Time(1);
      if (!instant) return logged(std::unexpected(instant.error()));
      converted = Param::FormatTimestamp(std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(LocalReading(*instant).time_since_epoch())));
    } else {
      auto reading = row.LocalTime(1);
      if (!reading) return logged(std::unexpected(reading.error()));
      auto instant = InstantOfLocalReading(*reading);
      if (!instant) continue;  // outside what the C library can place: left as it is
      converted = Param::FormatTimestamp(*instant);
    }
    batch.emplace_back(*id, std::move(converted));
    if (batch.size() == kConvertBatch) {
      if (auto done = rewriteBatch(*tx, batch); !done) return logged(done);
      batch.clear();
    }
  }
  if (!batch.empty()) {
    if (auto done = rewriteBatch(*tx, batch); !done) return logged(done);
  }
  auto record = revert ? tx->Exec("DELETE FROM postfixes WHERE name = $1", kConvertTriggerTimeName)
                       : tx->Exec("INSERT INTO postfixes (name) VALUES ($1)", kConvertTriggerTimeName);
  if (!record) return logged(std::unexpected(record.error()));
  return Ok();
}

const std::vector<postfix> postfixes{
    {"1_Update_Guild_for_Puzzle",
     {"ALTER TABLE guilds ADD COLUMN puzzle_channel varchar(30) NOT NULL DEFAULT ''"},
     {"ALTER TABLE guilds DROP COLUMN puzzle_channel"}},
    {"1_Update_X_Guild_Prefixes_to_add_ID",
     {"ALTER TABLE x_guilds_prefixes ADD COLUMN id serial primary key"},
     {"ALTER TABLE x_guilds_prefixes DROP COLUMN id"}},
    {"1_Update_Tags_Content_Length",
     {"ALTER TABLE tags ALTER COLUMN content TYPE varchar(2000)"},
     {"ALTER TABLE tags ALTER COLUMN content TYPE varchar(1000)"}},
    {"2_Add_Table_Roles",
     {"CREATE TABLE roles(id varchar(30) primary key,guild_id varchar(30) not null references "
      "guilds(id),self_assignable bool not null default false,admin bool not null default false,moderator bool not "
      "null default false)"},
     {"DROP TABLE roles"}},
    {"3_Update_Guild_Add_Puzzle_Role",
     {"ALTER TABLE guilds ADD COLUMN puzzle_role varchar(30) references roles(id)"},
     {"ALTER TABLE guilds DROP COLUMN puzzle_role"}},
    {"4_Add_Multi_Column_Unique_XUsersGuilds",
     {"ALTER TABLE x_users_guilds ADD CONSTRAINT u_user_guild UNIQUE(user_id, guild_id)"},
     {"ALTER TABLE x_users_guilds DROP CONSTRAINT IF EXISTS u_user_guild"}},
    // The scheduler's due-task query runs every second for the life of the
    // process; this index holds only the rows it can return, so the query
    // costs the same however many completed tasks the table keeps.
    {"5_Add_Index_Tasks_Due",
     {"CREATE INDEX IF NOT EXISTS tasks_due ON tasks (trigger_time) WHERE completed IS false AND processing IS false"},
     {"DROP INDEX IF EXISTS tasks_due"}},
    // The bot keeps each guild's prefixes in memory and listens on the
    // channel halcy_prefixes for changes to the two tables its prefix query
    // reads: a row of x_guilds_prefixes notifies its guild's ID (both guilds
    // when an update moves it), anything else on prefixes or
    // x_guilds_prefixes notifies an empty payload, which means every guild.
    // One DO block, so that the function and its triggers come in together or
    // not at all.
    {"6_Add_Trigger_Notify_Prefixes",
     {"DO $do$ BEGIN "
      "CREATE FUNCTION halcy_notify_prefixes() RETURNS trigger LANGUAGE plpgsql AS $fn$ BEGIN "
      "IF TG_LEVEL = 'ROW' AND TG_TABLE_NAME = 'x_guilds_prefixes' THEN "
      "IF TG_OP <> 'INSERT' THEN PERFORM pg_notify('halcy_prefixes', OLD.guild_id); END IF; "
      "IF TG_OP <> 'DELETE' THEN PERFORM pg_notify('halcy_prefixes', NEW.guild_id); END IF; "
      "ELSE PERFORM pg_notify('halcy_prefixes', ''); END IF; "
      "RETURN NULL; END $fn$; "
      "CREATE TRIGGER halcy_x_guilds_prefixes_changed AFTER INSERT OR UPDATE OR DELETE ON x_guilds_prefixes "
      "FOR EACH ROW EXECUTE FUNCTION halcy_notify_prefixes(); "
      "CREATE TRIGGER halcy_x_guilds_prefixes_truncated AFTER TRUNCATE ON x_guilds_prefixes "
      "FOR EACH STATEMENT EXECUTE FUNCTION halcy_notify_prefixes(); "
      "CREATE TRIGGER halcy_prefixes_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON prefixes "
      "FOR EACH STATEMENT EXECUTE FUNCTION halcy_notify_prefixes(); "
      "END $do$"},
     {"DROP FUNCTION IF EXISTS halcy_notify_prefixes() CASCADE"}},
    {kConvertTriggerTimeName, {}, {}, convertTasksTriggerTimeToUTC},
    // Claims carry their time, so that a claim whose process died can be
    // taken again once it is older than the lease.
    {"8_Add_Column_Tasks_Claimed_At",
     {"ALTER TABLE tasks ADD COLUMN claimed_at timestamp"},
     {"ALTER TABLE tasks DROP COLUMN claimed_at"}},
    // The scheduler's claim looks at waiting tasks and at claimed ones whose
    // lease ran out, oldest trigger first: every task not completed, in the
    // claim's order, so that the claim reads only the rows it takes (and
    // those in flight ahead of them) however many completed tasks the table
    // keeps.
    {"9_Add_Index_Tasks_Open",
     {"CREATE INDEX IF NOT EXISTS tasks_open ON tasks (trigger_time, id) WHERE completed IS false"},
     {"DROP INDEX IF EXISTS tasks_open"}},
    // The reminder command counts a member's waiting reminders at every call.
    {"10_Add_Index_Tasks_Open_User",
     {"CREATE INDEX IF NOT EXISTS tasks_open_user ON tasks (user_id) WHERE completed IS false"},
     {"DROP INDEX IF EXISTS tasks_open_user"}},
    // The dashboard's sign-ins on their way through Discord and its
    // signed-in browsers, each keyed by the SHA-256 digest (hex) of a secret
    // only the browser holds.
    {"11_Add_Table_Web_Sign_Ins",
     {"CREATE TABLE web_sign_ins(state_digest char(64) primary key,browser_digest char(64) not null,"
      "expires_at timestamptz not null)"},
     {"DROP TABLE IF EXISTS web_sign_ins"}},
    {"12_Add_Table_Web_Sessions",
     {"CREATE TABLE web_sessions(session_digest char(64) primary key,user_id varchar(30) not null,"
      "user_name varchar(100) not null,csrf_token char(64) not null,created_at timestamptz not null default now(),"
      "expires_at timestamptz not null)"},
     {"DROP TABLE IF EXISTS web_sessions"}},
    // Each member's time zone, a name of the tz database or "UTC+02:00", kept
    // per user (not per guild): a member lives in one zone wherever they write.
    {"13_Add_Table_Member_Time_Zones",
     {"CREATE TABLE IF NOT EXISTS member_time_zones(user_id varchar(30) primary key,zone varchar(64) not "
      "null,updated timestamp not null default NOW())"},
     {"DROP TABLE IF EXISTS member_time_zones"}},
    // How a repeating reminder repeats, beside its task: the row moves to
    // each next occurrence's task.
    {"14_Add_Table_Task_Repeats",
     {"CREATE TABLE IF NOT EXISTS task_repeats(task_id int primary key references tasks(id),every_count int "
      "not null,every_unit varchar(10) not null,zone varchar(64) not null default '')"},
     {"DROP TABLE IF EXISTS task_repeats"}},
};

const postfix& PostfixNamed(std::string_view name) {
  for (const postfix& p : postfixes) {
    if (p.Name == name) return p;
  }
  Fatal("no upgrade step is named " + std::string(name));
}

[[nodiscard]] Status RunPostfix(Transaction& tx, const postfix& step, bool revert) {
  if (step.Code != nullptr) return step.Code(tx, revert);
  for (std::string_view statement : revert ? step.Revert : step.Apply) {
    if (auto done = tx.Exec(statement); !done) return logged(std::unexpected(done.error()));
  }
  return Ok();
}

// A step and its record commit together or not at all: a step that failed
// leaves nothing behind, and a step that succeeded is always recorded.
std::size_t RunPostfixes(Pool& db) {
  std::size_t failed = 0;
  for (const postfix& p : postfixes) {
    auto applied = db.Query("SELECT * from postfixes where name = $1", p.Name);
    if (!applied) {
      Log(applied.error().text());
      ++failed;
      continue;
    }
    if (!applied->Empty()) continue;
    auto tx = db.Begin();
    if (!tx) {
      Log(tx.error().text());
      ++failed;
      continue;
    }
    if (!RunPostfix(*tx, p, false)) {  // logged, rolled back; tried again next start
      ++failed;
      continue;
    }
    if (p.Code == nullptr) {  // code records itself
      auto recorded = tx->Exec("INSERT INTO postfixes (name) VALUES ($1)", p.Name);
      if (!recorded) {
        Log(recorded.error().text());
        ++failed;
        continue;
      }
    }
    if (auto committed = tx->Commit(); !committed) {
      Log(committed.error().text());
      ++failed;
    }
  }
  return failed;
}

}  // namespace halcy::postgres
