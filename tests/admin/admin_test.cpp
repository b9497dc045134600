// halcy-admin as the operator runs it: the real binary against a fresh
// database of the test run's PostgreSQL server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/test_database.hpp"

namespace {

using ::testing::HasSubstr;

using Outcome = halcy::testing::ProgramRun;

// Runs halcy-admin with the arguments and DATABASE_URL (unset for nullopt),
// within 60 seconds.
Outcome run(const std::vector<std::string>& args, const std::optional<std::string>& database_url) {
  // The child starts from this process's own environment, and only DATABASE_URL is changed in it.
  auto env = halcy::CurrentEnvironment();
  if (database_url) {
    env["DATABASE_URL"] = *database_url;
  } else {
    // Erased, not left alone: a DATABASE_URL in the shell that runs the tests would otherwise
    // reach the child. Unset and empty are separate cases here, and HelpAndUnknownCommands covers
    // the empty one.
    env.erase("DATABASE_URL");
  }
  return halcy::testing::RunProgram(HALCY_ADMIN_BINARY, args, std::move(env), std::chrono::seconds(60));
}

// The texts of logger lines ("YYYY/MM/DD HH:MM:SS text"); a line that is not
// a logger line is kept whole, prefixed by "NOT A LOG LINE: ".
std::vector<std::string> logTexts(const std::string& err) {
  // Static, so the pattern is compiled once. Group 1 is the text after the single blank that ends
  // the stamp.
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$)");
  std::vector<std::string> texts;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    // regex_match must cover the whole line. A line that does not fit is kept under its mark
    // instead of dropped, so that an exact comparison of the texts fails on stray output.
    texts.push_back(std::regex_match(line, m, stamp) ? m[1].str() : "NOT A LOG LINE: " + line);
  }
  return texts;
}

// GoogleTest builds a new fixture object for every test, so each test has its own database and
// needs no cleanup of rows. Within a test the commands run as separate processes and share nothing
// but that database.
class AdminTest : public ::testing::Test {
 protected:
  Outcome admin(const std::vector<std::string>& args) { return run(args, db.Conninfo()); }

  // Runs a command that must succeed and returns its standard output.
  std::string ok(const std::vector<std::string>& args) {
    Outcome o = admin(args);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot stand in
    // a function that returns a string. After a failure the test therefore goes on, with the
    // command's standard error in the report.
    EXPECT_EQ(o.status, 0) << o.err;
    return o.out;
  }

  // Both arguments are pasted into the SQL as they are, so a caller writes its own quotes, as in
  // "id = '42'". The count comes back as text and is compared with "1", not 1; the default
  // condition counts every row.
  std::string count(const std::string& table, const std::string& where = "true") {
    return db.Query("SELECT count(*) FROM " + table + " WHERE " + where);
  }

  halcy::testing::ScratchDatabase db;
};

TEST(AdminCommandLine, HelpNeedsNoDatabase) {
  for (const char* help : {"--help", "-h", "help"}) {
    Outcome o = run({help}, std::nullopt);
    EXPECT_EQ(o.status, 0);
    EXPECT_THAT(o.out, HasSubstr("Usage: halcy-admin <command>"));
    for (const char* name : {"init", "add-guild", "remove-guild", "list-guilds", "list-prefixes", "add-prefix",
                             "remove-prefix", "add-user", "list-users", "remove-user", "show-guild"}) {
      // The blanks around the name are part of the match: it must stand as an indented entry
      // followed by a blank, so a name that only occurs inside a longer word does not count.
      EXPECT_THAT(o.out, HasSubstr(std::string("  ") + name + " ")) << name;
    }
    // What remove-guild deletes, as the store deletes it.
    EXPECT_THAT(o.out, HasSubstr("remove a guild with its settings, prefix links, tags, reminders, roles, members' "
                                 "links and puzzle posts"));
    EXPECT_EQ(o.err, "");
  }
}

// Status 2 means that the command line itself is wrong, while the later tests expect 1 when a
// well-formed command fails. DATABASE_URL is unset here and the complaint is still about the
// arguments, so they are checked first.
TEST(AdminCommandLine, MisuseExitsWithTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The cases cover no command, an unknown one, too few arguments (add-prefix has one of its two)
  // and too many, also for commands that take none.
  const std::vector<Case> cases{
      {{}, "Usage: halcy-admin <command>"},
      {{"frobnicate"}, "halcy-admin: unknown command \"frobnicate\""},
      {{"add-guild"}, "halcy-admin: usage: halcy-admin add-guild <guild-id>"},
      {{"add-prefix", "1"}, "halcy-admin: usage: halcy-admin add-prefix <guild-id> <prefix>"},
      {{"init", "extra"}, "halcy-admin: usage: halcy-admin init"},
      {{"list-guilds", "1"}, "halcy-admin: usage: halcy-admin list-guilds"},
      {{"list-users", "1"}, "halcy-admin: usage: halcy-admin list-users"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args, std::nullopt);
    EXPECT_EQ(o.status, 2) << testing::PrintToString(c.args);
    EXPECT_THAT(o.err, HasSubstr(c.err));
    EXPECT_EQ(o.out, "");
  }
}

TEST(AdminCommandLine, HelpAndUnknownCommands) {
  Outcome help = run({"--help"}, "");
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("init"));
  EXPECT_THAT(help.out, HasSubstr("DATABASE_URL"));
  Outcome unknown = run({"frobnicate"}, "");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_THAT(unknown.err, HasSubstr("unknown command \"frobnicate\""));
}

TEST(AdminCommandLine, BadConnectionStringEndsWithTheFatalLine) {
  // The keyword "port" has no "=", so libpq's parser rejects the string before any connection is
  // tried. ElementsAre also demands that the logger line is the only line on standard error.
  Outcome o = run({"init"}, "host=/tmp port");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_THAT(
      logTexts(o.err),
      ::testing::ElementsAre("Can't connect to the database. missing \"=\" after \"port\" in connection info string"));
}

TEST(AdminCommandLine, UnreachableOrUnusableDatabase) {
  // The string is well formed, so parsing passes and connecting is what fails: libpq takes a host
  // that begins with a slash as the directory of a Unix socket, and this one does not exist.
  const std::string nowhere = "host=/nonexistent-halcy-socket-dir user=postgres dbname=x";
  Outcome unreachable = run({"add-guild", "1"}, nowhere);
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_THAT(unreachable.err, HasSubstr("halcy-admin: cannot reach the database: "));
  EXPECT_EQ(unreachable.out, "");

  // init reports as the bot does at start, and then fails instead of
  // claiming success.
  Outcome init = run({"init"}, nowhere);
  EXPECT_EQ(init.status, 1);
  // The line on standard output appears although no server was reached, so a script has to go by
  // the exit status and not by this text.
  EXPECT_EQ(init.out, "Database Connected.\n");
  EXPECT_THAT(init.err, HasSubstr("halcy-admin: cannot reach the database: "));

  // The bracket opens an IPv6 host that is never closed. The string cannot be parsed at all, which
  // has a message of its own, apart from the one for a server that does not answer.
  Outcome bad = run({"show-guild", "1"}, "postgresql://[broken");
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.err, HasSubstr("halcy-admin: DATABASE_URL is not usable: "));
}

TEST_F(AdminTest, InitCreatesTheSchemaAndIsRepeatable) {
  // The second round finds the schema in place and must look the same to the operator. The totals
  // below are taken after both rounds, so a table or step recorded twice would show in them.
  for (int i = 0; i < 2; ++i) {
    Outcome o = admin({"init"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "Database Connected.\n");
    EXPECT_EQ(o.err, "");
  }
  EXPECT_EQ(db.Query("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "15");
  // A row in postfixes marks an upgrade step as done; AFailedUpgradeStepFailsTheCommand deletes
  // one to make its step run again. A change of the schema that adds a table or a step has to
  // change these totals here and in the next test.
  EXPECT_EQ(db.Query("SELECT count(*) FROM postfixes"), "16");
}

TEST_F(AdminTest, EveryCommandCreatesAndUpgradesTheSchema) {
  // Any subcommand prepares the schema first, and quietly.
  EXPECT_EQ(ok({"add-user", "9"}), "User 9 added.\n");
  EXPECT_EQ(count("postfixes"), "16");
  EXPECT_EQ(db.Query("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'"), "15");
  // An init after another command finds the work done: it prints its usual line and the number of
  // recorded steps stays at 16.
  EXPECT_EQ(ok({"init"}), "Database Connected.\n");
  EXPECT_EQ(count("postfixes"), "16");
}

TEST_F(AdminTest, ProvisionsAGuildTheBotCanServe) {
  EXPECT_EQ(ok({"add-guild", "81384788765712384"}), "Guild 81384788765712384 added.\n");
  EXPECT_EQ(ok({"add-prefix", "81384788765712384", "Hy."}), "Prefix \"Hy.\" added to guild 81384788765712384.\n");
  EXPECT_EQ(ok({"add-prefix", "81384788765712384", "!"}), "Prefix \"!\" added to guild 81384788765712384.\n");
  // "Hy." was added first and "!" second, yet "!" is listed first: the listing is sorted and does
  // not follow the order of adding.
  EXPECT_EQ(ok({"list-prefixes", "81384788765712384"}), "!\nHy.\n");

  // The bot's own prefix lookup finds them.
  EXPECT_EQ(db.Query("SELECT string_agg(prefix, ',' ORDER BY prefix) FROM prefixes p, x_guilds_prefixes xgp "
                     "WHERE xgp.guild_id = '81384788765712384' and xgp.prefix_id = p.id"),
            "!,Hy.");

  EXPECT_EQ(ok({"show-guild", "81384788765712384"}),
            "guild 81384788765712384\n"
            "  logging channel: not set\n"
            "  welcome channel: not set\n"
            "  puzzle channel: not set\n"
            "  puzzle role: not set\n"
            "  prefixes: \"!\", \"Hy.\"\n");

  // The channel and the role are written straight into the database, as the subcommands checked in
  // HelpNeedsNoDatabase include none that sets them.
  db.Exec("UPDATE guilds SET logging_channel = '555' WHERE id = '81384788765712384'");
  db.Exec("INSERT INTO roles (id, guild_id) VALUES ('77', '81384788765712384')");
  db.Exec("UPDATE guilds SET puzzle_role = '77' WHERE id = '81384788765712384'");
  EXPECT_THAT(ok({"show-guild", "81384788765712384"}),
              HasSubstr("  logging channel: 555\n  welcome channel: not set\n  puzzle channel: not set\n"
                        "  puzzle role: 77\n"));

  EXPECT_EQ(ok({"remove-prefix", "81384788765712384", "!"}), "Prefix \"!\" removed from guild 81384788765712384.\n");
  EXPECT_EQ(ok({"list-prefixes", "81384788765712384"}), "Hy.\n");
  // The prefix's row stays for other guilds.
  EXPECT_EQ(count("prefixes", "prefix = '!'"), "1");
}

TEST_F(AdminTest, ListsTheRegisteredGuildsAndUsersOneIDALineInNumericOrder) {
  // An empty database: nothing on standard output, a clear line beside it.
  for (const auto& [command, note] : {std::pair{"list-guilds", "No guilds are registered.\n"},
                                      std::pair{"list-users", "No users are registered.\n"}}) {
    Outcome o = admin({command});
    EXPECT_EQ(o.status, 0) << command;
    EXPECT_EQ(o.out, "") << command;
    EXPECT_EQ(o.err, note) << command;
  }
  // The IDs are chosen so that sorting them as text would show: text order gives 100, 42,
  // 81384788765712384, 9, while the expected order is 9, 42, 100, 81384788765712384. "0042" also
  // loses its zeros.
  for (const char* guild : {"81384788765712384", "9", "100", "0042"}) ok({"add-guild", guild});
  // As text, 500000000000000042 would come before 7.
  for (const char* user : {"500000000000000042", "7"}) ok({"add-user", user});
  // Numeric order, canonical form, and the output alone: it pipes into
  // show-guild or list-prefixes.
  Outcome guilds = admin({"list-guilds"});
  EXPECT_EQ(guilds.status, 0);
  EXPECT_EQ(guilds.out, "9\n42\n100\n81384788765712384\n");
  EXPECT_EQ(guilds.err, "");
  Outcome users = admin({"list-users"});
  EXPECT_EQ(users.status, 0);
  EXPECT_EQ(users.out, "7\n500000000000000042\n");
  EXPECT_EQ(users.err, "");
  ok({"remove-guild", "100"});
  EXPECT_EQ(ok({"list-guilds"}), "9\n42\n81384788765712384\n");
}

TEST_F(AdminTest, AListingCutShortSaysSo) {
  // The insert below bypasses halcy-admin, so the tables have to be made first.
  ASSERT_EQ(admin({"init"}).status, 0);
  // One more guild than a listing prints.
  db.Exec("INSERT INTO guilds (id) SELECT g::text FROM generate_series(1, 100001) AS g");
  Outcome o = admin({"list-guilds"});
  EXPECT_EQ(o.status, 0);
  // There is one ID on a line, so the newlines count the guilds listed: 100000 of the 100001
  // stored.
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 100000);
  EXPECT_TRUE(o.out.starts_with("1\n2\n3\n")) << o.out.substr(0, 20);
  // The end shows numeric order once more: as text, 100000 would stand near the front and 99999 at
  // the very end.
  EXPECT_TRUE(o.out.ends_with("\n99999\n100000\n"));
  EXPECT_EQ(o.err, "More guilds are registered than the 100000 listed (the 100000 lowest IDs).\n");
  // Now exactly as many guilds exist as a listing prints. The note must go away, since nothing is
  // cut, and the output must stay the same byte for byte.
  db.Exec("DELETE FROM guilds WHERE id = '100001'");
  Outcome all = admin({"list-guilds"});
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(all.out, o.out);
}

TEST_F(AdminTest, GuildsShareOnePrefixRow) {
  ok({"add-guild", "1"});
  ok({"add-guild", "2"});
  ok({"add-prefix", "1", "Hy."});
  ok({"add-prefix", "2", "Hy."});
  // The text of a prefix is stored once in prefixes, and each guild that uses it has a row in
  // x_guilds_prefixes. Removing it from guild 1 must therefore leave guild 2's link working.
  EXPECT_EQ(count("prefixes"), "1");
  EXPECT_EQ(count("x_guilds_prefixes"), "2");
  ok({"remove-prefix", "1", "Hy."});
  EXPECT_EQ(ok({"list-prefixes", "2"}), "Hy.\n");
  EXPECT_EQ(ok({"list-prefixes", "1"}), "");
  EXPECT_THAT(ok({"show-guild", "1"}), HasSubstr("  prefixes: none (no command works in this guild)\n"));
}

TEST_F(AdminTest, PrefixLengthCountsCharacters) {
  ok({"add-guild", "1"});
  // Ten characters of two bytes each fit the column.
  EXPECT_EQ(ok({"add-prefix", "1", "éééééééééé"}), "Prefix \"éééééééééé\" added to guild 1.\n");
  Outcome long_prefix = admin({"add-prefix", "1", "abcdefghijk"});
  EXPECT_EQ(long_prefix.status, 1);
  EXPECT_THAT(long_prefix.err, HasSubstr("the prefix \"abcdefghijk\" has 11 characters; at most 10 are allowed"));
  EXPECT_EQ(count("prefixes", "prefix = 'abcdefghijk'"), "0");
}

TEST_F(AdminTest, BadInputIsRefusedWithAClearErrorAndChangesNothing) {
  // Guild 1 and user 9 exist for the cases that add them again. The cases run in order on one
  // database and rely on each refusal storing nothing: remove-prefix finds no "Hy." only because
  // no earlier case left one.
  ok({"add-guild", "1"});
  ok({"add-user", "9"});
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Among the IDs, 99999999999999999999 is all digits but larger than 18446744073709551615, the
  // largest unsigned 64-bit number. The byte 0xff occurs nowhere in valid UTF-8.
  const std::vector<Case> cases{
      {{"add-guild", "abc"}, "\"abc\" is not a guild ID: a Discord ID is a positive decimal number"},
      {{"add-guild", "0"}, "\"0\" is not a guild ID"},
      {{"add-guild", "-5"}, "\"-5\" is not a guild ID"},
      {{"add-guild", "99999999999999999999"}, "\"99999999999999999999\" is not a guild ID"},
      {{"add-guild", "1"}, "guild 1 is already registered"},
      {{"remove-guild", "2"}, "guild 2 is not registered (register it with: halcy-admin add-guild 2)"},
      {{"list-prefixes", "2"}, "guild 2 is not registered"},
      {{"show-guild", "2"}, "guild 2 is not registered"},
      {{"add-prefix", "2", "Hy."}, "guild 2 is not registered"},
      {{"add-prefix", "x", "Hy."}, "\"x\" is not a guild ID"},
      {{"add-prefix", "1", ""}, "a prefix cannot be empty"},
      {{"add-prefix", "1", "\xff"}, "the prefix is not valid UTF-8 text"},
      {{"remove-prefix", "1", "Hy."}, "guild 1 has no prefix \"Hy.\""},
      {{"add-user", "9"}, "user 9 is already registered"},
      {{"add-user", "nine"}, "\"nine\" is not a user ID"},
      {{"remove-user", "8"}, "user 8 is not registered"},
  };
  for (const auto& c : cases) {
    Outcome o = admin(c.args);
    EXPECT_EQ(o.status, 1) << testing::PrintToString(c.args);
    EXPECT_THAT(o.err, HasSubstr("halcy-admin: " + c.err)) << testing::PrintToString(c.args);
    EXPECT_EQ(o.out, "");
  }
  EXPECT_EQ(count("guilds"), "1");
  EXPECT_EQ(count("users"), "1");
  EXPECT_EQ(count("prefixes"), "0");
}

TEST_F(AdminTest, AMalformedIDIsRefusedBeforeTheDatabaseIsTouched) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string rule = " ID: a Discord ID is a positive decimal number\n";
  // " 1" and "+1" are spellings that C's number parsers accept, and 18446744073709551616 is 2 to
  // the 64th, one more than 64 bits hold. Each must be refused and not trimmed, read as 1 or
  // wrapped to 0.
  const std::vector<Case> cases{
      {{"remove-guild", "g1"}, "\"g1\" is not a guild" + rule},
      {{"list-prefixes", "0"}, "\"0\" is not a guild" + rule},
      {{"add-prefix", " 1", "Hy."}, "\" 1\" is not a guild" + rule},
      {{"remove-prefix", "+1", "Hy."}, "\"+1\" is not a guild" + rule},
      {{"show-guild", "18446744073709551616"}, "\"18446744073709551616\" is not a guild" + rule},
      {{"remove-user", ""}, "\"\" is not a user" + rule},
  };
  for (const auto& c : cases) {
    Outcome o = admin(c.args);
    EXPECT_EQ(o.status, 1) << testing::PrintToString(c.args);
    // The whole of standard error is compared here, not a part of it, so that nothing about the
    // database may stand beside the refusal.
    EXPECT_EQ(o.err, "halcy-admin: " + c.err);
    EXPECT_EQ(o.out, "");
  }
  // Not even the schema was made.
  EXPECT_EQ(db.Query("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "0");
}

TEST_F(AdminTest, AlreadyLinkedPrefixIsAnError) {
  ok({"add-guild", "1"});
  ok({"add-prefix", "1", "Hy."});
  Outcome again = admin({"add-prefix", "1", "Hy."});
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.err, HasSubstr("guild 1 already has the prefix \"Hy.\""));
  EXPECT_EQ(count("x_guilds_prefixes"), "1");
}

TEST_F(AdminTest, IDsAreStoredInTheirCanonicalForm) {
  EXPECT_EQ(ok({"add-guild", "0042"}), "Guild 42 added.\n");
  EXPECT_EQ(count("guilds", "id = '42'"), "1");
  // "42" collides with the guild added as "0042", because both are reduced to the same stored text
  // before they are compared.
  Outcome again = admin({"add-guild", "42"});
  EXPECT_EQ(again.status, 1);
}

TEST_F(AdminTest, UsersAddedAndRemovedWithTheirGuildLinks) {
  ok({"add-guild", "1"});
  EXPECT_EQ(ok({"add-user", "9"}), "User 9 added.\n");
  EXPECT_EQ(db.Query("SELECT is_active::text FROM users WHERE id = '9'"), "true");
  db.Exec("INSERT INTO x_users_guilds (guild_id, user_id) VALUES ('1', '9')");
  EXPECT_EQ(ok({"remove-user", "9"}), "User 9 removed.\n");
  EXPECT_EQ(count("users"), "0");
  EXPECT_EQ(count("x_users_guilds"), "0");
}

TEST_F(AdminTest, UserWithTagsStays) {
  ok({"add-guild", "1"});
  ok({"add-user", "9"});
  db.Exec("INSERT INTO x_users_guilds (guild_id, user_id) VALUES ('1', '9')");
  db.Exec("INSERT INTO tags (tag, content, creator, guild_id) VALUES ('t', 'c', '9', '1')");
  // The user has both a guild link, which a removal takes along in the test above, and a tag,
  // which forbids the removal. The refusal must leave both rows as they were.
  Outcome o = admin({"remove-user", "9"});
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, HasSubstr("halcy-admin: user 9 created tags and stays registered while they exist"));
  EXPECT_EQ(count("users"), "1");
  EXPECT_EQ(count("x_users_guilds"), "1");  // the transaction kept the link
}

TEST_F(AdminTest, RemovingAGuildRemovesWhatBelongsToIt) {
  // Both guilds get the same set of rows, and only guild 1 is removed. Guild 2 is the control that
  // shows a deletion reaching too far.
  for (const char* guild : {"1", "2"}) {
    ok({"add-guild", guild});
    ok({"add-prefix", guild, "Hy."});
  }
  ok({"add-user", "9"});
  // The loop variable is a std::string because the statements below are joined with +, which two C
  // strings do not support.
  for (const std::string guild : {"1", "2"}) {
    db.Exec("INSERT INTO x_users_guilds (guild_id, user_id) VALUES ('" + guild + "', '9')");
    db.Exec("INSERT INTO tags (tag, content, creator, guild_id) VALUES ('tag" + guild + "', 'c', '9', '" + guild +
            "')");
    db.Exec("INSERT INTO roles (id, guild_id) VALUES ('r" + guild + "', '" + guild + "')");
    db.Exec("UPDATE guilds SET puzzle_role = 'r" + guild + "' WHERE id = '" + guild + "'");
    db.Exec("INSERT INTO tasks (type, content, guild_id, channel_id, user_id, trigger_time) VALUES ('remind', 'x', '" +
            guild + "', '5', '9', NOW())");
    // A repeating reminder, whose repeat row refers to its task.
    db.Exec(
        "INSERT INTO task_repeats (task_id, every_count, every_unit) VALUES ((SELECT max(id) FROM tasks), 1, "
        "'day')");
    db.Exec("INSERT INTO puzzles (text, time) VALUES ('p', NOW())");
    db.Exec("INSERT INTO x_guilds_puzzles (guild_id, puzzle_id, message_id) VALUES ('" + guild +
            "', (SELECT max(id) FROM puzzles), 'm')");
  }

  EXPECT_EQ(ok({"remove-guild", "1"}), "Guild 1 removed.\n");
  for (const char* table : {"x_users_guilds", "tags", "roles", "tasks", "x_guilds_puzzles", "x_guilds_prefixes"}) {
    EXPECT_EQ(count(table, "guild_id = '1'"), "0") << table;
    EXPECT_EQ(count(table, "guild_id = '2'"), "1") << table;
  }
  // The rows of task_repeats are reached through their task and not by a guild's ID. One row left
  // in all, and that one belonging to a task of guild 2, means that guild 1's repeat went with its
  // task.
  EXPECT_EQ(count("task_repeats"), "1");
  EXPECT_EQ(count("task_repeats", "task_id IN (SELECT id FROM tasks WHERE guild_id = '2')"), "1");
  EXPECT_EQ(count("guilds"), "1");
  EXPECT_EQ(db.Query("SELECT puzzle_role FROM guilds WHERE id = '2'"), "r2");
  // The user and the prefix text are shared between guilds, so they outlive the guild that is
  // removed.
  EXPECT_EQ(count("users"), "1");
  EXPECT_EQ(count("prefixes"), "1");
}

}  // namespace

// A login role of its own for one test, dropped at the end (after the
// databases it used, which must be declared after it).
class TestRole {
 public:
  // The name goes into the SQL without quotes, where PostgreSQL folds it to lower case, so it must
  // be a plain lower-case identifier to match the user named later in the connection string. Roles
  // belong to the whole server, so it must also be unique there. The server object is held by
  // reference and has to outlive the role.
  TestRole(const halcy::testing::ScratchDatabase& server, std::string name) : server_(server), name_(std::move(name)) {
    server_.Exec("CREATE ROLE " + name_ + " LOGIN");
  }
  ~TestRole() { server_.Exec("DROP ROLE IF EXISTS " + name_); }
  const std::string& Name() const { return name_; }

 private:
  const halcy::testing::ScratchDatabase& server_;
  std::string name_;
};

TEST(AdminRights, ARoleThatMayNotCreateTablesFailsWithOneLine) {
  // The order of these three declarations matters, because they are destroyed in reverse: first
  // db, then the role, then server. PostgreSQL refuses to drop a role that still owns objects or
  // holds rights in some database, and the drop itself runs over server.
  const halcy::testing::ScratchDatabase server;
  const TestRole role(server, "halcy_rights_" + server.Name());
  const halcy::testing::ScratchDatabase db;
  const std::string as_role = db.Conninfo() + " user=" + role.Name();
  const std::string lacks =
      "halcy-admin: the database role \"" + role.Name() +
      "\" may not create tables in schema \"public\": make it the database's owner (createdb -O " + role.Name() +
      " ...) or GRANT CREATE ON SCHEMA public TO " + role.Name() + "\n";
  // A fresh database, and one whose schema the owner made already: a role
  // without the right to create tables fails every command the same way.
  for (bool schema_made : {false, true}) {
    if (schema_made) {
      ASSERT_EQ(run({"init"}, db.Conninfo()).status, 0);
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"init"}, {"add-guild", "1"}, {"list-prefixes", "1"}}) {
      Outcome o = run(args, as_role);
      EXPECT_EQ(o.status, 1) << args[0] << (schema_made ? " (schema made)" : "");
      EXPECT_EQ(o.err, lacks) << args[0];
    }
  }
  // Given the right, the same role succeeds.
  db.Exec("GRANT CREATE ON SCHEMA public TO " + role.Name());
  db.Exec("GRANT ALL ON ALL TABLES IN SCHEMA public TO " + role.Name());
  db.Exec("GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO " + role.Name());
  Outcome granted = run({"add-guild", "1"}, as_role);
  EXPECT_EQ(granted.status, 0) << granted.err;
  EXPECT_EQ(granted.out, "Guild 1 added.\n");
}

TEST_F(AdminTest, AFailedUpgradeStepFailsTheCommand) {
  ASSERT_EQ(admin({"init"}).status, 0);
  // The last upgrade step's constraint cannot be added while two links are
  // equal: the step fails at every start.
  db.Exec("ALTER TABLE x_users_guilds DROP CONSTRAINT u_user_guild");
  db.Exec("DELETE FROM postfixes WHERE name = '4_Add_Multi_Column_Unique_XUsersGuilds'");
  db.Exec("INSERT INTO users (id) VALUES ('5')");
  db.Exec("INSERT INTO guilds (id) VALUES ('6')");
  db.Exec("INSERT INTO x_users_guilds (user_id, guild_id) VALUES ('5', '6'), ('5', '6')");
  // The failed step is not recorded as done, so the second command meets the same failure as the
  // first.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"init"}, {"add-user", "7"}}) {
    Outcome o = admin(args);
    EXPECT_EQ(o.status, 1) << args[0];
    EXPECT_THAT(o.err, HasSubstr("could not create unique index \"u_user_guild\"")) << args[0];
    EXPECT_THAT(o.err, HasSubstr("halcy-admin: 1 of the schema's statements failed (each is shown above); nothing "
                                 "else was done\n"))
        << args[0];
  }
  // add-user had a valid ID, yet its user is not stored: the command stops at the failed schema
  // and does not reach its own work.
  EXPECT_EQ(count("users", "id = '7'"), "0");
}
