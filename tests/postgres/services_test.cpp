/*
 * Runs the guild and user services against a real PostgreSQL scratch database, so foreign keys,
 * NULLs and error codes come from the server itself. The fixture builds the tables through the
 * pool; a test then seeds rows with raw SQL on the scratch handle or through the service, calls
 * the service, and checks the returned value or queries the tables again. Reading back over the
 * scratch handle keeps the check independent of the service code. Failures are compared by message
 * text or by SQLSTATE, so both are part of what the services must keep stable.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "internal/postgres/guild.hpp"
#include "internal/postgres/user.hpp"
#include "tests/postgres/helpers.hpp"

namespace halcy::postgres::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// IDs are stored as text, and these numbers recur as quoted literals in the SQL below ('101' is
// kG1, '401' is kR1), so a constant and its literals have to change together.
constexpr discord::Snowflake kG1{101};
constexpr discord::Snowflake kG2{102};
constexpr discord::Snowflake kG3{103};
constexpr discord::Snowflake kG9{109};
constexpr discord::Snowflake kNowhere{199};
constexpr discord::Snowflake kU1{201};
constexpr discord::Snowflake kU2{202};
constexpr discord::Snowflake kGhost{299};
constexpr discord::Snowflake kC1{301};
constexpr discord::Snowflake kC2{302};
constexpr discord::Snowflake kC3{303};
constexpr discord::Snowflake kR1{401};
constexpr discord::Snowflake k404{404};
constexpr discord::Snowflake kIgnored{999};

// A database in the final shape with the two services over its pool.
class Services : public ScratchPool {
 protected:
  // Default member initializers run before this body, so both services are constructed while the
  // tables do not exist yet; they are first used in the test bodies. The checks here are EXPECT
  // because the ASSERT macros return and do not compile in a constructor.
  Services() {
    Output o = Capture([this] { InitializeDatabase(*pool); });
    EXPECT_EQ(o.out + o.err, "");
  }
  GuildService guilds{*pool};
  UserService users{*pool};
};

TEST_F(Services, GuildLookupOfAMissingGuildIsTheNoRowsError) {
  auto guild = guilds.Guild(k404);
  ASSERT_FALSE(guild);
  EXPECT_EQ(guild.error().text(), "sql: no rows in result set");
}

// The role is inserted before the update, since puzzle_role refers to a roles row. Each column
// gets a different value, so two columns read in the wrong order would show up.
TEST_F(Services, GuildLookupReadsTheRowAndItsPrefixes) {
  scratch.Exec("INSERT INTO guilds (id) VALUES ('101')");
  scratch.Exec("INSERT INTO roles (id, guild_id) VALUES ('401', '101')");
  scratch.Exec(
      "UPDATE guilds SET welcome_message = 'hi', goodbye_message = 'bye', logging_channel = '301', "
      "welcome_channel = '302', puzzle_channel = '303', puzzle_role = '401' WHERE id = '101'");
  scratch.Exec("INSERT INTO prefixes (prefix) VALUES ('!'), ('?'), ('other')");
  // 'other' exists but stays unlinked, so a lookup that returned every prefix instead of the
  // guild's own would fail.
  scratch.Exec(
      "INSERT INTO x_guilds_prefixes (guild_id, prefix_id) SELECT '101', id FROM prefixes WHERE prefix <> 'other'");

  auto guild = guilds.Guild(kG1);
  ASSERT_TRUE(guild) << guild.error().text();
  EXPECT_EQ(guild->ID, kG1);
  EXPECT_EQ(guild->WelcomeMessage, "hi");
  EXPECT_EQ(guild->GoodbyeMessage, "bye");
  EXPECT_EQ(guild->LoggingChannel, kC1);
  EXPECT_EQ(guild->WelcomeChannel, kC2);
  EXPECT_EQ(guild->PuzzleChannel, kC3);
  EXPECT_EQ(guild->PuzzleRole, kR1);
  EXPECT_THAT(guild->Prefixes, UnorderedElementsAre("!", "?"));
}

TEST_F(Services, GuildWithoutPuzzleRoleOrPrefixes) {
  scratch.Exec("INSERT INTO guilds (id) VALUES ('101')");
  auto guild = guilds.Guild(kG1);
  ASSERT_TRUE(guild) << guild.error().text();
  // The two kinds of unset value differ: a NULL role reads as no value, while an unset channel
  // reads as the default Snowflake.
  EXPECT_EQ(guild->PuzzleRole, std::nullopt);
  EXPECT_EQ(guild->PuzzleChannel, discord::Snowflake());
  EXPECT_THAT(guild->Prefixes, IsEmpty());
}

// Prefixes are treated as optional: when their query fails, the guild is still returned with an
// empty list and the failure is not passed on. A user lookup does the opposite when memberships
// cannot be read.
TEST_F(Services, GuildComesBackWithoutPrefixesWhenTheyCannotBeRead) {
  scratch.Exec("INSERT INTO guilds (id) VALUES ('101')");
  scratch.Exec("DROP TABLE x_guilds_prefixes");
  auto guild = guilds.Guild(kG1);
  ASSERT_TRUE(guild) << guild.error().text();
  EXPECT_EQ(guild->ID, kG1);
  EXPECT_THAT(guild->Prefixes, IsEmpty());
}

TEST_F(Services, AStoredIDThatIsNoIDIsAnErrorNamingItsColumn) {
  scratch.Exec("INSERT INTO guilds (id) VALUES ('101')");
  // The foreign key on puzzle_role would refuse 'r1' without this row, and the malformed ID could
  // never be stored.
  scratch.Exec("INSERT INTO roles (id, guild_id) VALUES ('r1', '101')");
  struct Case {
    std::string set;
    std::string error;
  };
  const std::vector<Case> cases{
      {"logging_channel = 'c1'", "sql: column 3 (logging_channel): \"c1\" is not an ID"},
      {"welcome_channel = '-2'", "sql: column 4 (welcome_channel): \"-2\" is not an ID"},
      {"puzzle_channel = ' 3'", "sql: column 5 (puzzle_channel): \" 3\" is not an ID"},
      {"puzzle_role = 'r1'", "sql: column 6 (puzzle_role): \"r1\" is not an ID"},
  };
  for (const auto& c : cases) {
    // Restores valid values first; otherwise the bad value of the previous case would remain and
    // could be reported in place of the one under test.
    scratch.Exec(
        "UPDATE guilds SET logging_channel = '', welcome_channel = '', puzzle_channel = '', "
        "puzzle_role = NULL");
    scratch.Exec("UPDATE guilds SET " + c.set);
    auto guild = guilds.Guild(kG1);
    ASSERT_FALSE(guild) << c.set;
    EXPECT_EQ(guild.error().text(), c.error);
  }

  // The same rule for users: one malformed guild ID among the memberships fails the whole lookup
  // rather than being skipped. Column positions count from 0, so guild_id, the first column of
  // that query, is column 0.
  ASSERT_TRUE(users.CreateUser({.ID = kU1}));
  scratch.Exec("INSERT INTO guilds (id) VALUES ('g2')");
  scratch.Exec("INSERT INTO x_users_guilds (guild_id, user_id) VALUES ('g2', '201')");
  auto user = users.User(kU1);
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().text(), "sql: column 0 (guild_id): \"g2\" is not an ID");
}

TEST_F(Services, GuildWritesDoNothing) {
  halcy::Guild g{.ID = kG9, .LoggingChannel = kC1};
  EXPECT_TRUE(guilds.CreateGuild(g));
  EXPECT_TRUE(guilds.UpdateGuild(g));
  EXPECT_TRUE(guilds.DeleteGuild(g));
  auto members = guilds.GuildUsers(g);
  ASSERT_TRUE(members);
  EXPECT_THAT(*members, IsEmpty());
  // Success alone proves nothing here; the zero count shows that CreateGuild reported success
  // without inserting a row.
  EXPECT_EQ(scratch.Query("SELECT count(*) FROM guilds"), "0");
}

TEST_F(Services, UserIsCreatedUpdatedAndReadWithItsGuilds) {
  scratch.Exec("INSERT INTO guilds (id) VALUES ('101'), ('102'), ('103')");
  // The Guilds list passed to CreateUser is not stored: 999 has no guilds row and does not appear
  // in the later read. Memberships come from AddUserToGuild alone.
  halcy::User u{.ID = kU1,
                .Banned = true,
                .Logging = false,
                .SteamID = "steam",
                .IsActive = true,
                .IsStaff = true,
                .IsAdmin = false,
                .Guilds = {kIgnored}};
  ASSERT_TRUE(users.CreateUser(u));
  ASSERT_TRUE(users.AddUserToGuild(u, {.ID = kG1}));
  ASSERT_TRUE(users.AddUserToGuild(u, {.ID = kG3}));

  auto read = users.User(kU1);
  ASSERT_TRUE(read) << read.error().text();
  // Equality covers the guild list too, so it is copied across to compare the other fields; the
  // memberships are then checked separately, in any order. Guild 102 is registered but not joined
  // and must not appear.
  u.Guilds = read->Guilds;
  EXPECT_EQ(*read, u);
  EXPECT_THAT(read->Guilds, UnorderedElementsAre(kG1, kG3));

  u.Banned = false;
  u.SteamID = "other";
  u.IsAdmin = true;
  ASSERT_TRUE(users.UpdateUser(u));
  ASSERT_TRUE(users.RemoveUserFromGuild(u, {.ID = kG1}));
  read = users.User(kU1);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->Banned);
  EXPECT_EQ(read->SteamID, "other");
  EXPECT_TRUE(read->IsAdmin);
  EXPECT_THAT(read->Guilds, ElementsAre(kG3));
}

TEST_F(Services, UserErrorsAreTheDatabasesOwn) {
  ASSERT_TRUE(users.CreateUser({.ID = kU1}));
  auto again = users.CreateUser({.ID = kU1});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "23505");  // unique_violation
  EXPECT_THAT(again.error().text(), ::testing::HasSubstr("users_pkey"));

  auto missing = users.User(kU2);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "sql: no rows in result set");

  // User 201 exists, so the violation can only come from the guild, which has no row.
  auto noGuild = users.AddUserToGuild({.ID = kU1}, {.ID = kNowhere});
  ASSERT_FALSE(noGuild);
  EXPECT_EQ(noGuild.error().code, "23503");  // foreign_key_violation
}

TEST_F(Services, UserLookupFailsWhenMembershipsCannotBeRead) {
  ASSERT_TRUE(users.CreateUser({.ID = kU1}));
  scratch.Exec("DROP TABLE x_users_guilds");
  auto read = users.User(kU1);
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error().text(), ::testing::HasSubstr("relation \"x_users_guilds\" does not exist"));
}

TEST_F(Services, DeleteUserRemovesMembershipsAndUserTogether) {
  scratch.Exec("INSERT INTO guilds (id) VALUES ('101'), ('102')");
  ASSERT_TRUE(users.CreateUser({.ID = kU1}));
  ASSERT_TRUE(users.CreateUser({.ID = kU2}));
  for (auto g : {kG1, kG2}) {
    ASSERT_TRUE(users.AddUserToGuild({.ID = kU1}, {.ID = g}));
    ASSERT_TRUE(users.AddUserToGuild({.ID = kU2}, {.ID = g}));
  }
  // Both users are in both guilds, four memberships in all. Deleting 201 must take exactly its two
  // and leave the two of 202.
  ASSERT_TRUE(users.DeleteUser({.ID = kU1}));
  EXPECT_EQ(scratch.Query("SELECT string_agg(id, ',') FROM users"), "202");
  EXPECT_EQ(scratch.Query("SELECT string_agg(DISTINCT user_id, ',') FROM x_users_guilds"), "202");
  EXPECT_EQ(scratch.Query("SELECT count(*) FROM x_users_guilds"), "2");
}

TEST_F(Services, DeleteUserStillReferencedByATagChangesNothing) {
  // Taken before any service call, as the baseline for the connection count at the end.
  const int open_before = pool->Stats().Open;
  scratch.Exec("INSERT INTO guilds (id) VALUES ('101')");
  ASSERT_TRUE(users.CreateUser({.ID = kU1}));
  ASSERT_TRUE(users.AddUserToGuild({.ID = kU1}, {.ID = kG1}));
  scratch.Exec("INSERT INTO tags (tag, content, creator, guild_id) VALUES ('t', 'c', '201', '101')");

  // The tag's creator still refers to the user, so removing the users row fails. The membership is
  // still there afterwards, which shows that both deletes belong to one transaction and are undone
  // together.
  auto deleted = users.DeleteUser({.ID = kU1});
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().code, "23503");
  EXPECT_EQ(scratch.Query("SELECT count(*) FROM users"), "1");
  EXPECT_EQ(scratch.Query("SELECT count(*) FROM x_users_guilds WHERE user_id = '201'"), "1");
  // The connection went back to the pool clean: the next statement works.
  EXPECT_TRUE(users.User(kU1));
  // The failed delete must not leave an extra connection open. With none open at the start the
  // bound is 1, since the calls above need one.
  EXPECT_LE(pool->Stats().Open, std::max(open_before, 1));
}

TEST_F(Services, MarkUserInactive) {
  ASSERT_TRUE(users.CreateUser({.ID = kU1}));
  halcy::User u{.ID = kU1};
  // The call changes both sides: the row in the table and the IsActive field of the object passed
  // in.
  ASSERT_TRUE(users.MarkUserInactive(u));
  EXPECT_FALSE(u.IsActive);
  EXPECT_EQ(scratch.Query("SELECT is_active FROM users WHERE id = '201'"), "f");

  halcy::User ghost{.ID = kGhost};
  ASSERT_TRUE(users.MarkUserInactive(ghost));  // no row changes, still success
  EXPECT_FALSE(ghost.IsActive);
  EXPECT_EQ(scratch.Query("SELECT count(*) FROM users"), "1");
}

}  // namespace
}  // namespace halcy::postgres::test
