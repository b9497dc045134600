/*
 * Runs start-up against real databases in different starting states (empty, old, inconsistent,
 * partly upgraded) and against no server at all, then compares what it left behind with the lists
 * below. The tables' shape is read back from PostgreSQL's own catalogs, and the upgrade steps,
 * called postfixes, from the table that records them by name. A step that succeeds is recorded and
 * not taken again; one that fails is logged and stays unrecorded, so the next start tries it again
 * while the other steps go on. The last tests cover TryInitializeDatabase, which hands an error
 * back instead of printing it, and ConnectDatabase.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "internal/postgres/database.hpp"
#include "internal/postgres/postfixes.hpp"
#include "tests/postgres/helpers.hpp"

namespace halcy::postgres::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The steps in the order a fresh database records them. Tests below pick entries by index, and the
// number in a name is not its index: three names begin with 1_, so
// 4_Add_Multi_Column_Unique_XUsersGuilds is at index 5. A start goes by the recorded name, so
// renaming a step would make existing databases take it again. A new step also has to be added to
// the tests that spell out the indexes.
const std::vector<std::string> kPostfixNames{
    "1_Update_Guild_for_Puzzle",
    "1_Update_X_Guild_Prefixes_to_add_ID",
    "1_Update_Tags_Content_Length",
    "2_Add_Table_Roles",
    "3_Update_Guild_Add_Puzzle_Role",
    "4_Add_Multi_Column_Unique_XUsersGuilds",
    "5_Add_Index_Tasks_Due",
    "6_Add_Trigger_Notify_Prefixes",
    "7_Convert_Tasks_Trigger_Time_To_UTC",
    "8_Add_Column_Tasks_Claimed_At",
    "9_Add_Index_Tasks_Open",
    "10_Add_Index_Tasks_Open_User",
    "11_Add_Table_Web_Sign_Ins",
    "12_Add_Table_Web_Sessions",
    "13_Add_Table_Member_Time_Zones",
    "14_Add_Table_Task_Repeats",
};

// Every column of the public tables: table.column type [not null] [default].
constexpr std::string_view kColumns =
    "SELECT c.relname || '.' || a.attname || ' ' || format_type(a.atttypid, a.atttypmod)"
    " || CASE WHEN a.attnotnull THEN ' not null' ELSE '' END"
    " || coalesce(' default ' || pg_get_expr(d.adbin, d.adrelid), '')"
    " FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid"
    " JOIN pg_namespace n ON n.oid = c.relnamespace"
    " LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum"
    " WHERE n.nspname = 'public' AND c.relkind = 'r' AND a.attnum > 0 AND NOT a.attisdropped"
    " ORDER BY c.relname, a.attnum";

// Every key, uniqueness and reference: table name definition.
constexpr std::string_view kConstraints =
    "SELECT c.relname || ' ' || k.conname || ' ' || pg_get_constraintdef(k.oid)"
    " FROM pg_constraint k JOIN pg_class c ON c.oid = k.conrelid"
    " JOIN pg_namespace n ON n.oid = c.relnamespace"
    " WHERE n.nspname = 'public' ORDER BY c.relname, pg_get_constraintdef(k.oid)";

// What kColumns gives for an up-to-date database, in PostgreSQL's own spelling: varchar(30) reads
// back as character varying(30), and a default of '' as ''::character varying. An entry without
// "not null" is a nullable column, such as tasks.processing. Within a table the order is that of
// creation, so a column added by a later step stands last, as tasks.claimed_at does.
const std::vector<std::string> kFinalColumns{
    "guilds.id character varying(30) not null",
    "guilds.welcome_message character varying(1000) not null default ''::character varying",
    "guilds.goodbye_message character varying(1000) not null default ''::character varying",
    "guilds.logging_channel character varying(30) not null default ''::character varying",
    "guilds.welcome_channel character varying(30) not null default ''::character varying",
    "guilds.puzzle_channel character varying(30) not null default ''::character varying",
    "guilds.puzzle_role character varying(30)",
    "member_time_zones.user_id character varying(30) not null",
    "member_time_zones.zone character varying(64) not null",
    "member_time_zones.updated timestamp without time zone not null default now()",
    "postfixes.id integer not null default nextval('postfixes_id_seq'::regclass)",
    "postfixes.name character varying(100) not null",
    "postfixes.time timestamp without time zone not null default now()",
    "prefixes.id integer not null default nextval('prefixes_id_seq'::regclass)",
    "prefixes.prefix character varying(10) not null default 'Hy.'::character varying",
    "puzzles.id integer not null default nextval('puzzles_id_seq'::regclass)",
    "puzzles.text text not null",
    "puzzles.time timestamp without time zone not null",
    "roles.id character varying(30) not null",
    "roles.guild_id character varying(30) not null",
    "roles.self_assignable boolean not null default false",
    "roles.admin boolean not null default false",
    "roles.moderator boolean not null default false",
    "tags.id integer not null default nextval('tags_id_seq'::regclass)",
    "tags.tag character varying(100) not null",
    "tags.content character varying(2000) not null",
    "tags.creator character varying(30) not null",
    "tags.creation_time timestamp without time zone not null default now()",
    "tags.guild_id character varying(30) not null",
    "task_repeats.task_id integer not null",
    "task_repeats.every_count integer not null",
    "task_repeats.every_unit character varying(10) not null",
    "task_repeats.zone character varying(64) not null default ''::character varying",
    "tasks.id integer not null default nextval('tasks_id_seq'::regclass)",
    "tasks.type character varying(10) not null",
    "tasks.content text not null",
    "tasks.guild_id character varying(30) not null",
    "tasks.channel_id character varying(30) not null",
    "tasks.user_id character varying(30) not null",
    "tasks.creation_time timestamp without time zone not null default now()",
    "tasks.trigger_time timestamp without time zone not null",
    "tasks.completed boolean not null default false",
    "tasks.processing boolean default false",
    "tasks.claimed_at timestamp without time zone",
    "users.id character varying(30) not null",
    "users.banned boolean not null default false",
    "users.logging boolean not null default true",
    "users.steam_id character varying(30) not null default ''::character varying",
    "users.is_active boolean not null default true",
    "users.is_staff boolean not null default false",
    "users.is_admin boolean not null default false",
    "web_sessions.session_digest character(64) not null",
    "web_sessions.user_id character varying(30) not null",
    "web_sessions.user_name character varying(100) not null",
    "web_sessions.csrf_token character(64) not null",
    "web_sessions.created_at timestamp with time zone not null default now()",
    "web_sessions.expires_at timestamp with time zone not null",
    "web_sign_ins.state_digest character(64) not null",
    "web_sign_ins.browser_digest character(64) not null",
    "web_sign_ins.expires_at timestamp with time zone not null",
    "x_guilds_prefixes.guild_id character varying(30) not null",
    "x_guilds_prefixes.prefix_id integer not null",
    "x_guilds_prefixes.id integer not null default nextval('x_guilds_prefixes_id_seq'::regclass)",
    "x_guilds_puzzles.id integer not null default nextval('x_guilds_puzzles_id_seq'::regclass)",
    "x_guilds_puzzles.guild_id character varying(30) not null",
    "x_guilds_puzzles.puzzle_id integer not null",
    "x_guilds_puzzles.message_id character varying(30) not null",
    "x_users_guilds.guild_id character varying(30) not null",
    "x_users_guilds.user_id character varying(30) not null",
};

// What kConstraints gives for an up-to-date database. The rows are sorted by definition, not by
// name, so within a table FOREIGN KEY comes before PRIMARY KEY and UNIQUE comes last: u_user_guild
// follows x_users_guilds_user_id_fkey. No reference has an ON DELETE action, so PostgreSQL refuses
// to delete a row that another still refers to.
const std::vector<std::string> kFinalConstraints{
    "guilds guilds_puzzle_role_fkey FOREIGN KEY (puzzle_role) REFERENCES roles(id)",
    "guilds guilds_pkey PRIMARY KEY (id)",
    "member_time_zones member_time_zones_pkey PRIMARY KEY (user_id)",
    "postfixes postfixes_pkey PRIMARY KEY (id)",
    "prefixes prefixes_pkey PRIMARY KEY (id)",
    "prefixes prefixes_prefix_key UNIQUE (prefix)",
    "puzzles puzzles_pkey PRIMARY KEY (id)",
    "roles roles_guild_id_fkey FOREIGN KEY (guild_id) REFERENCES guilds(id)",
    "roles roles_pkey PRIMARY KEY (id)",
    "tags tags_creator_fkey FOREIGN KEY (creator) REFERENCES users(id)",
    "tags tags_guild_id_fkey FOREIGN KEY (guild_id) REFERENCES guilds(id)",
    "tags tags_pkey PRIMARY KEY (id)",
    "tags tags_tag_key UNIQUE (tag)",
    "task_repeats task_repeats_task_id_fkey FOREIGN KEY (task_id) REFERENCES tasks(id)",
    "task_repeats task_repeats_pkey PRIMARY KEY (task_id)",
    "tasks tasks_guild_id_fkey FOREIGN KEY (guild_id) REFERENCES guilds(id)",
    "tasks tasks_pkey PRIMARY KEY (id)",
    "users users_pkey PRIMARY KEY (id)",
    "web_sessions web_sessions_pkey PRIMARY KEY (session_digest)",
    "web_sign_ins web_sign_ins_pkey PRIMARY KEY (state_digest)",
    "x_guilds_prefixes x_guilds_prefixes_guild_id_fkey FOREIGN KEY (guild_id) REFERENCES guilds(id)",
    "x_guilds_prefixes x_guilds_prefixes_prefix_id_fkey FOREIGN KEY (prefix_id) REFERENCES prefixes(id)",
    "x_guilds_prefixes x_guilds_prefixes_pkey PRIMARY KEY (id)",
    "x_guilds_puzzles x_guilds_puzzles_guild_id_fkey FOREIGN KEY (guild_id) REFERENCES guilds(id)",
    "x_guilds_puzzles x_guilds_puzzles_puzzle_id_fkey FOREIGN KEY (puzzle_id) REFERENCES puzzles(id)",
    "x_guilds_puzzles x_guilds_puzzles_pkey PRIMARY KEY (id)",
    "x_users_guilds x_users_guilds_guild_id_fkey FOREIGN KEY (guild_id) REFERENCES guilds(id)",
    "x_users_guilds x_users_guilds_user_id_fkey FOREIGN KEY (user_id) REFERENCES users(id)",
    "x_users_guilds u_user_guild UNIQUE (user_id, guild_id)",
};

// Reads back what a start left in the test's scratch database, for comparison with the lists above
// or with an earlier reading.
class Schema : public ScratchPool {
 protected:
  // Ordered by ID, which is the order of recording: a step taken late comes after steps with
  // higher numbers in their names.
  std::vector<std::string> RecordedPostfixes() { return Column("SELECT name FROM postfixes ORDER BY id"); }
  // Everything a start could change: the shape and the rows of postfixes.
  std::vector<std::string> Snapshot() {
    // Columns, constraints and postfix rows go into one list, so that a single comparison covers
    // them and a mismatch prints the differing line.
    auto all = Column(kColumns);
    for (auto& c : Column(kConstraints)) all.push_back(c);
    // The ID and the time are part of the text, so a step that was deleted and recorded again
    // under the same name would still show up as a change.
    for (auto& p : Column("SELECT id || ' ' || name || ' ' || time FROM postfixes ORDER BY id")) all.push_back(p);
    return all;
  }
};

// The reference case: from an empty database, one start makes all the tables, takes all sixteen
// steps and logs no error.
TEST_F(Schema, FreshDatabaseEndsInTheFinalShape) {
  Output o = Start(scratch.Conninfo());
  EXPECT_EQ(o.out, "Database Connected.\n");
  EXPECT_EQ(o.err, "");
  EXPECT_THAT(Column("SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1"),
              ElementsAre("guilds", "member_time_zones", "postfixes", "prefixes", "puzzles", "roles", "tags",
                          "task_repeats", "tasks", "users", "web_sessions", "web_sign_ins", "x_guilds_prefixes",
                          "x_guilds_puzzles", "x_users_guilds"));
  EXPECT_THAT(Column(kColumns), ElementsAreArray(kFinalColumns));
  EXPECT_THAT(Column(kConstraints), ElementsAreArray(kFinalConstraints));
  EXPECT_THAT(RecordedPostfixes(), ElementsAreArray(kPostfixNames));
}

// Ties the program's own list to kPostfixNames. The other tests mix the two, taking names from the
// one and the size or the steps themselves from the other, so they rely on this equality.
TEST_F(Schema, PostfixListHasTheRecordedNamesInOrder) {
  std::vector<std::string> names;
  for (const postfix& p : postfixes) names.emplace_back(p.Name);
  EXPECT_EQ(names, kPostfixNames);
}

TEST_F(Schema, SecondStartChangesNothingAndOnlySaysConnected) {
  // The first start does the work; its output is checked in the test above for a fresh database
  // and is dropped here.
  Start(scratch.Conninfo());
  auto before = Snapshot();
  Output o = Start(scratch.Conninfo());
  EXPECT_EQ(o.out, "Database Connected.\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(Snapshot(), before);
}

// A guilds table from before the puzzle columns gains them at a start, and its rows are kept.
TEST_F(Schema, OldGuildsTableIsUpgraded) {
  // Made before the start, so the start finds the table there and the steps have to add
  // puzzle_channel and puzzle_role to it. Added columns go to the end of a table, which is why the
  // result can equal kFinalColumns, order included.
  scratch.Exec(
      "CREATE TABLE guilds(id varchar(30) primary key,welcome_message varchar(1000) NOT NULL DEFAULT "
      "'',goodbye_message varchar(1000) NOT NULL DEFAULT '',logging_channel varchar(30) NOT NULL "
      "DEFAULT '',welcome_channel varchar(30) NOT NULL DEFAULT '')");
  scratch.Exec("INSERT INTO guilds (id, logging_channel) VALUES ('g1', 'c1'), ('g2', '')");
  Output o = Start(scratch.Conninfo());
  EXPECT_EQ(o.err, "");
  EXPECT_THAT(Column(kColumns), ElementsAreArray(kFinalColumns));
  // The coalesce is needed because joining text with NULL gives NULL for the whole row. For g1 the
  // parts are logging_channel "c1", an empty puzzle_channel from the column's default, and a
  // puzzle_role without a value, hence "g1 c1||NULL".
  EXPECT_THAT(Column("SELECT id || ' ' || logging_channel || '|' || puzzle_channel || '|' || "
                     "coalesce(puzzle_role, 'NULL') FROM guilds ORDER BY id"),
              ElementsAre("g1 c1||NULL", "g2 ||NULL"));
  EXPECT_THAT(RecordedPostfixes(), ElementsAreArray(kPostfixNames));
}

// Rows that break a step's unique constraint make that step fail at both starts, while the steps
// after it are still taken and recorded.
TEST_F(Schema, DuplicateMembershipsKeepTheUniqueStepFailingAtEveryStart) {
  // The three tables are made by hand because the duplicate rows must exist before the first
  // start; once u_user_guild is in place, the second row would be refused. users and guilds come
  // first since x_users_guilds refers to them.
  scratch.Exec("CREATE TABLE users(id varchar(30) primary key)");
  scratch.Exec("CREATE TABLE guilds(id varchar(30) primary key)");
  scratch.Exec(
      "CREATE TABLE x_users_guilds(guild_id varchar(30) not null references guilds(id),user_id "
      "varchar(30) not null references users(id))");
  scratch.Exec("INSERT INTO users VALUES ('u1')");
  scratch.Exec("INSERT INTO guilds VALUES ('g1')");
  scratch.Exec("INSERT INTO x_users_guilds VALUES ('g1', 'u1'), ('g1', 'u1')");
  std::vector<std::string> others = kPostfixNames;
  // Index 5 is 4_Add_Multi_Column_Unique_XUsersGuilds, the step that fails here; the other fifteen
  // are expected in their usual order.
  others.erase(others.begin() + 5);
  // The second round shows that the failed step is tried again, with the same single error, and
  // that the steps already recorded are not recorded twice.
  for (int start = 0; start < 2; ++start) {
    Output o = Start(scratch.Conninfo());
    EXPECT_EQ(o.out, "Database Connected.\n");
    auto logged = LogTexts(o.err);
    // PostgreSQL's message runs on over a second line: the logger line holds
    // both.
    ASSERT_EQ(logged.size(), 1u) << o.err;
    EXPECT_THAT(logged[0], HasSubstr("could not create unique index \"u_user_guild\""));
    EXPECT_THAT(logged[0], HasSubstr(" DETAIL:  Key (user_id, guild_id)=(u1, g1)"));
    // The same list after both rounds: a failed step leaves no record, which is what makes the
    // next start try it again.
    EXPECT_THAT(RecordedPostfixes(), ElementsAreArray(others));
  }
}

// A roles table that is already there makes the step creating it fail, but the later step that
// points guilds.puzzle_role at it needs no more than its id key, so that one succeeds.
TEST_F(Schema, ExistingRolesTableKeepsItsStepFailingWhileThePuzzleRoleStepSucceeds) {
  scratch.Exec("CREATE TABLE roles(id varchar(30) primary key)");
  for (int start = 0; start < 2; ++start) {
    Output o = Start(scratch.Conninfo());
    EXPECT_EQ(o.out, "Database Connected.\n");
    EXPECT_THAT(LogTexts(o.err), ElementsAre("ERROR:  relation \"roles\" already exists"));
    // All names but index 3, 2_Add_Table_Roles.
    EXPECT_THAT(
        RecordedPostfixes(),
        ElementsAre(kPostfixNames[0], kPostfixNames[1], kPostfixNames[2], kPostfixNames[4], kPostfixNames[5],
                    kPostfixNames[6], kPostfixNames[7], kPostfixNames[8], kPostfixNames[9], kPostfixNames[10],
                    kPostfixNames[11], kPostfixNames[12], kPostfixNames[13], kPostfixNames[14], kPostfixNames[15]));
  }
  // The reference really exists and leads to the table made by hand above, so the step was not
  // just recorded.
  EXPECT_THAT(Column(kConstraints),
              ::testing::Contains("guilds guilds_puzzle_role_fkey FOREIGN KEY (puzzle_role) REFERENCES roles(id)"));
}

TEST_F(Schema, OlderDatabaseGetsTheDueTaskIndexAtItsNextStart) {
  // A database the first six steps brought up to date, from before the index
  // (and the prefix trigger after it).
  Start(scratch.Conninfo());
  {
    // The trigger step is taken back by its own revert, inside a transaction that must be
    // committed to last. The block ends the transaction object's life before the statements that
    // follow.
    auto tx = pool->Begin();
    ASSERT_TRUE(tx) << tx.error().text();
    ASSERT_TRUE(RunPostfix(*tx, PostfixNamed("6_Add_Trigger_Notify_Prefixes"), true));
    ASSERT_TRUE(tx->Commit());
  }
  scratch.Exec("DROP INDEX tasks_due");
  // And from before the claim's time and indexes.
  scratch.Exec("DROP INDEX tasks_open");
  scratch.Exec("DROP INDEX tasks_open_user");
  scratch.Exec("ALTER TABLE tasks DROP COLUMN claimed_at");
  // The records have to go as well as the indexes and the column: a start skips a step whose name
  // is recorded, so without this the dropped objects would not come back. Steps 7 and 11 to 14
  // keep their records.
  scratch.Exec(
      "DELETE FROM postfixes WHERE name IN ('5_Add_Index_Tasks_Due', '6_Add_Trigger_Notify_Prefixes', "
      "'8_Add_Column_Tasks_Claimed_At', '9_Add_Index_Tasks_Open', '10_Add_Index_Tasks_Open_User')");
  constexpr std::string_view kTaskIndexes = "SELECT indexdef FROM pg_indexes WHERE tablename = 'tasks' ORDER BY 1";
  const std::string open =
      "CREATE INDEX tasks_open ON public.tasks USING btree (trigger_time, id) WHERE (completed IS FALSE)";
  const std::string open_user =
      "CREATE INDEX tasks_open_user ON public.tasks USING btree (user_id) WHERE (completed IS FALSE)";
  // Checks the starting point: with just the primary key's index left, the indexes found after the
  // start must be the start's own work.
  EXPECT_THAT(Column(kTaskIndexes), ElementsAre("CREATE UNIQUE INDEX tasks_pkey ON public.tasks USING btree (id)"));

  Output o = Start(scratch.Conninfo());
  EXPECT_EQ(o.out, "Database Connected.\n");
  EXPECT_EQ(o.err, "");
  // tasks_due holds tasks neither completed nor being processed; the two tasks_open indexes hold
  // whatever is not completed. IS FALSE does not match NULL, so a task whose nullable processing
  // column is NULL is absent from tasks_due but present in the other two.
  EXPECT_THAT(Column(kTaskIndexes),
              ElementsAre("CREATE INDEX tasks_due ON public.tasks USING btree (trigger_time) WHERE ((completed IS "
                          "FALSE) AND (processing IS FALSE))",
                          open, open_user, "CREATE UNIQUE INDEX tasks_pkey ON public.tasks USING btree (id)"));
  // The steps taken again are recorded after the later ones that stayed.
  EXPECT_THAT(RecordedPostfixes(),
              ElementsAre(kPostfixNames[0], kPostfixNames[1], kPostfixNames[2], kPostfixNames[3], kPostfixNames[4],
                          kPostfixNames[5], kPostfixNames[8], kPostfixNames[12], kPostfixNames[13], kPostfixNames[14],
                          kPostfixNames[15], kPostfixNames[6], kPostfixNames[7], kPostfixNames[9], kPostfixNames[10],
                          kPostfixNames[11]));
  // The dropped claimed_at keeps its old slot in the catalog, which kColumns filters out by
  // attisdropped, and the new one is again last, so the list is the same as for a fresh database.
  EXPECT_THAT(Column(kColumns), ElementsAreArray(kFinalColumns));
}

TEST_F(Schema, RevertUndoesEachStep) {
  Start(scratch.Conninfo());
  // The shape to come back to. The word final is special to C++ only in class and virtual function
  // declarations, so it can name a variable.
  auto final = Column(kColumns);
  // Undo in reverse order, then apply again in order: the same shape.
  auto invoke = [this](const postfix& p, bool revert) {
    auto tx = pool->Begin();
    // Stops at the first failure: if the step fails, Commit is not reached and the result is
    // false. Each step has a transaction of its own, so a later step sees the earlier ones
    // committed.
    return tx && RunPostfix(*tx, p, revert) && tx->Commit();
  };
  // Backwards, because later steps build on earlier ones: guilds.puzzle_role refers to roles, and
  // PostgreSQL will not simply drop a table that a foreign key still points to.
  for (auto p = postfixes.rbegin(); p != postfixes.rend(); ++p) ASSERT_TRUE(invoke(*p, true)) << p->Name;
  // Two samples taken between undoing and redoing, to show that the reverts had an effect;
  // otherwise steps that did nothing in either direction could pass the final comparison. roles is
  // gone, and tags.content is back from 2000 characters to 1000.
  EXPECT_THAT(Column("SELECT count(*) FROM pg_tables WHERE tablename = 'roles'"), ElementsAre("0"));
  EXPECT_THAT(Column("SELECT format_type(atttypid, atttypmod) FROM pg_attribute "
                     "WHERE attrelid = 'tags'::regclass AND attname = 'content'"),
              ElementsAre("character varying(1000)"));
  for (const postfix& p : postfixes) ASSERT_TRUE(invoke(p, false)) << p.Name;
  EXPECT_EQ(Column(kColumns), final);
}

// With no server, start-up still says it is connected, then reports each statement's failure and
// returns instead of stopping the process.
TEST(SchemaUnreachable, EveryStatementIsReportedAndStartUpGoesOn) {
  // A socket folder with no server in it.
  char dir[] = "/tmp/halcy-noserver.XXXXXX";
  // mkdtemp writes the folder's real name over the X characters, so dir has to be a writable array
  // and not a pointer to a literal.
  ASSERT_NE(mkdtemp(dir), nullptr);
  Output o = Start(std::string("host=") + dir + " user=postgres dbname=nothing");
  std::filesystem::remove_all(dir);

  // How libpq's message begins when it can't reach a Unix socket: the folder given as host, then
  // the socket's file name, which ends in the port. The rest of the message varies and is left out
  // of the match.
  const std::string failure = "connection to server on socket \"" + std::string(dir) + "/.s.PGSQL.5432\" failed";
  // An ASSERT, since the loop below looks at the character before each match: with this line of 20
  // characters in front, no match can begin at index 0.
  ASSERT_TRUE(o.out.starts_with("Database Connected.\n")) << o.out;
  // Statements 1 to 7: plain lines on standard output.
  std::size_t plain = 0;
  // Counts the matches; searching on from at + 1 steps past the one just found.
  for (auto at = o.out.find(failure); at != std::string::npos; at = o.out.find(failure, at + 1)) {
    EXPECT_EQ(o.out[at - 1], '\n');  // each begins a line of its own
    ++plain;
  }
  EXPECT_EQ(plain, 7u) << o.out;
  // The schema lock, statements 8 and 9 and the postfix checks: logger lines.
  std::size_t logged = 0;
  for (const auto& text : LogTexts(o.err)) {
    if (text.starts_with(failure)) ++logged;
  }
  // One for the schema lock, two for statements 8 and 9, and one for each postfix check: 3 + 16 =
  // 19. The size is taken from the program's list, so a new step needs no change here.
  EXPECT_EQ(logged, 3u + postfixes.size()) << o.err;
}

// The same missing server as above, but TryInitializeDatabase returns the failure as a value and
// prints nothing, leaving it to the caller what to report.
TEST(SchemaUnreachable, TheRetryingFormGivesTheConnectionErrorBackAndSaysNothing) {
  char dir[] = "/tmp/halcy-noserver.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // Opening succeeds even here, because the pool makes no connection until one is needed. The
  // error is therefore expected from TryInitializeDatabase.
  auto pool = Pool::Open(std::string("host=") + dir + " user=postgres dbname=nothing");
  ASSERT_TRUE(pool);
  Result<std::size_t> done;
  Output o = Capture([&] { done = TryInitializeDatabase(**pool); });
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(done);
  EXPECT_TRUE(IsConnectionFailure(done.error())) << done.error().code;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
}

TEST_F(Schema, TheRetryingFormMakesTheSameTablesAndWaitsForTheSchemaLock) {
  // Another process holds the schema lock: the step waits for it.
  auto other = Pool::Open(scratch.Conninfo());
  ASSERT_TRUE(other);
  // pg_advisory_lock belongs to a session, not to a transaction, so it must be released on the
  // connection that took it. The open transaction keeps hold of that one connection from the lock
  // to the unlock.
  auto holder = (*other)->Begin();
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->Exec("SELECT pg_advisory_lock($1::bigint)", kSchemaLockKey));
  Result<std::size_t> done;
  Output o;
  // On a thread of its own, since the call blocks until the lock is free. It writes o and done,
  // which the test reads only after join.
  std::thread step([&] { o = Capture([&] { done = TryInitializeDatabase(*pool); }); });
  // Waits until exactly one advisory lock request in this database is queued, which is the step's.
  // pg_locks covers the whole server, so the join on the database name keeps out locks that belong
  // to other databases.
  while (Column("SELECT count(*) FROM pg_locks l JOIN pg_database d ON d.oid = l.database "
                "WHERE d.datname = current_database() AND l.locktype = 'advisory' AND NOT l.granted") !=
         std::vector<std::string>{"1"}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The step is now known to be waiting, and no table has been made: the lock is taken before the
  // first change to the schema.
  EXPECT_THAT(Column("SELECT count(*) FROM pg_tables WHERE tablename = 'tags'"), ElementsAre("0"));
  // Ending the transaction would not release a session's advisory lock, so it is released
  // explicitly; this lets the step go on.
  ASSERT_TRUE(holder->Exec("SELECT pg_advisory_unlock($1::bigint)", kSchemaLockKey));
  step.join();
  ASSERT_TRUE(done) << done.error().text();
  // The line above checks that there is a result at all, this one its value, which is 0 for a run
  // without failures.
  EXPECT_EQ(*done, 0u);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_THAT(Column(kColumns), ElementsAreArray(kFinalColumns));
  EXPECT_THAT(RecordedPostfixes(), ElementsAreArray(kPostfixNames));
}

TEST(SchemaDeathTest, MalformedConnectionStringStopsTheProcess) {
  // In this style GoogleTest runs the test program afresh for the part that exits, instead of
  // going on in a plain fork, which matters when other threads may exist in the process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The last word of the string has no "=", so libpq rejects it while parsing and no server is
  // needed. The process must exit with code 1, and the pattern is matched against its standard
  // error.
  EXPECT_EXIT(ConnectDatabase("host=/tmp port"), ::testing::ExitedWithCode(1),
              R"(Can't connect to the database\. missing "=" after "port" in connection info string)");
}

TEST(SchemaConnect, OpeningThePoolDoesNotContactTheServer) {
  char dir[] = "/tmp/halcy-noserver.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::unique_ptr<Pool> db;
  Output o = Capture([&] { db = ConnectDatabase(std::string("host=") + dir); });
  // Removed before the checks, so that a failing ASSERT, which leaves the test at once, does not
  // leave the folder behind.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(o.out, "Database Connected.\n");
  EXPECT_EQ(o.err, "");
  ASSERT_NE(db, nullptr);
  // Shows that "Database Connected." is printed without a connection having been made: the folder
  // holds no server, and the pool has opened nothing.
  EXPECT_EQ(db->Stats().Opened, 0);
  // The limits of the pool that ConnectDatabase returns: at most 75 connections open and 5 idle, a
  // lifetime of five minutes and an idle grace of 30 seconds.
  EXPECT_EQ(db->Limits().MaxOpen, 75);
  EXPECT_EQ(db->Limits().MaxIdle, 5);
  EXPECT_EQ(db->Limits().MaxLifetime, std::chrono::minutes(5));
  EXPECT_EQ(db->Limits().IdleGrace, std::chrono::seconds(30));
}

}  // namespace
}  // namespace halcy::postgres::test
