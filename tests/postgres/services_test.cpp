#include <algorithm>

#include "internal/postgres/guild.hpp"
#include "internal/postgres/user.hpp"
#include "tests/postgres/helpers.hpp"

namespace halcy::postgres::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// A database in the final shape with the two services over its pool.
class Services : public ScratchPool {
 protected:
  Services() {
    Output o = Capture([this] { InitializeDatabase(*pool); });
    EXPECT_EQ(o.out + o.err, "");
  }
  GuildService guilds{*pool};
  UserService users{*pool};
};

TEST_F(Services, GuildLookupOfAMissingGuildIsTheNoRowsError) {
  auto guild = guilds.Guild("404");
  ASSERT_FALSE(guild);
  EXPECT_EQ(guild.error().text(), "sql: no rows in result set");
}

TEST_F(Services, GuildLookupReadsTheRowAndItsPrefixes) {
  scratch.Exec("INSERT INTO guilds (id) VALUES ('g1')");
  scratch.Exec("INSERT INTO roles (id, guild_id) VALUES ('r1', 'g1')");
  scratch.Exec(
      "UPDATE guilds SET welcome_message = 'hi', goodbye_message = 'bye', logging_channel = 'c1', "
      "welcome_channel = 'c2', puzzle_channel = 'c3', puzzle_role = 'r1' WHERE id = 'g1'");
  scratch.Exec("INSERT INTO prefixes (prefix) VALUES ('!'), ('?'), ('other')");
  scratch.Exec(
      "INSERT INTO x_guilds_prefixes (guild_id, prefix_id) SELECT 'g1', id FROM prefixes WHERE prefix <> 'other'");

  auto guild = guilds.Guild("g1");
  ASSERT_TRUE(guild) << guild.error().text();
  EXPECT_EQ(guild->ID, "g1");
  EXPECT_EQ(guild->WelcomeMessage, "hi");
  EXPECT_EQ(guild->GoodbyeMessage, "bye");
  EXPECT_EQ(guild->LoggingChannel, "c1");
  EXPECT_EQ(guild->WelcomeChannel, "c2");
  EXPECT_EQ(guild->PuzzleChannel, "c3");
  EXPECT_EQ(guild->PuzzleRole, "r1");
  EXPECT_THAT(guild->Prefixes, UnorderedElementsAre("!", "?"));
}

TEST_F(Services, GuildWithoutPuzzleRoleOrPrefixes) {
  scratch.Exec("INSERT INTO guilds (id) VALUES ('g1')");
  auto guild = guilds.Guild("g1");
  ASSERT_TRUE(guild) << guild.error().text();
  EXPECT_EQ(guild->PuzzleRole, std::nullopt);
  EXPECT_EQ(guild->PuzzleChannel, "");
  EXPECT_THAT(guild->Prefixes, IsEmpty());
}

TEST_F(Services, GuildComesBackWithoutPrefixesWhenTheyCannotBeRead) {
  scratch.Exec("INSERT INTO guilds (id) VALUES ('g1')");
  scratch.Exec("DROP TABLE x_guilds_prefixes");
  auto guild = guilds.Guild("g1");
  ASSERT_TRUE(guild) << guild.error().text();
  EXPECT_EQ(guild->ID, "g1");
  EXPECT_THAT(guild->Prefixes, IsEmpty());
}

TEST_F(Services, GuildWritesDoNothing) {
  halcy::Guild g{.ID = "g9", .LoggingChannel = "c"};
  EXPECT_TRUE(guilds.CreateGuild(g));
  EXPECT_TRUE(guilds.UpdateGuild(g));
  EXPECT_TRUE(guilds.DeleteGuild(g));
  auto members = guilds.GuildUsers(g);
  ASSERT_TRUE(members);
  EXPECT_THAT(*members, IsEmpty());
  EXPECT_EQ(scratch.Query("SELECT count(*) FROM guilds"), "0");
}

TEST_F(Services, UserIsCreatedUpdatedAndReadWithItsGuilds) {
  scratch.Exec("INSERT INTO guilds (id) VALUES ('g1'), ('g2'), ('g3')");
  halcy::User u{.ID = "u1",
                .Banned = true,
                .Logging = false,
                .SteamID = "steam",
                .IsActive = true,
                .IsStaff = true,
                .IsAdmin = false,
                .Guilds = {"ignored"}};
  ASSERT_TRUE(users.CreateUser(u));
  ASSERT_TRUE(users.AddUserToGuild(u, {.ID = "g1"}));
  ASSERT_TRUE(users.AddUserToGuild(u, {.ID = "g3"}));

  auto read = users.User("u1");
  ASSERT_TRUE(read) << read.error().text();
  u.Guilds = read->Guilds;
  EXPECT_EQ(*read, u);
  EXPECT_THAT(read->Guilds, UnorderedElementsAre("g1", "g3"));

  u.Banned = false;
  u.SteamID = "other";
  u.IsAdmin = true;
  ASSERT_TRUE(users.UpdateUser(u));
  ASSERT_TRUE(users.RemoveUserFromGuild(u, {.ID = "g1"}));
  read = users.User("u1");
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->Banned);
  EXPECT_EQ(read->SteamID, "other");
  EXPECT_TRUE(read->IsAdmin);
  EXPECT_THAT(read->Guilds, ElementsAre("g3"));
}

TEST_F(Services, UserErrorsAreTheDatabasesOwn) {
  ASSERT_TRUE(users.CreateUser({.ID = "u1"}));
  auto again = users.CreateUser({.ID = "u1"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "23505");  // unique_violation
  EXPECT_THAT(again.error().text(), ::testing::HasSubstr("users_pkey"));

  auto missing = users.User("u2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "sql: no rows in result set");

  auto noGuild = users.AddUserToGuild({.ID = "u1"}, {.ID = "nowhere"});
  ASSERT_FALSE(noGuild);
  EXPECT_EQ(noGuild.error().code, "23503");  // foreign_key_violation
}

TEST_F(Services, UserLookupFailsWhenMembershipsCannotBeRead) {
  ASSERT_TRUE(users.CreateUser({.ID = "u1"}));
  scratch.Exec("DROP TABLE x_users_guilds");
  auto read = users.User("u1");
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error().text(), ::testing::HasSubstr("relation \"x_users_guilds\" does not exist"));
}

TEST_F(Services, DeleteUserRemovesMembershipsAndUserTogether) {
  scratch.Exec("INSERT INTO guilds (id) VALUES ('g1'), ('g2')");
  ASSERT_TRUE(users.CreateUser({.ID = "u1"}));
  ASSERT_TRUE(users.CreateUser({.ID = "u2"}));
  for (auto g : {"g1", "g2"}) {
    ASSERT_TRUE(users.AddUserToGuild({.ID = "u1"}, {.ID = g}));
    ASSERT_TRUE(users.AddUserToGuild({.ID = "u2"}, {.ID = g}));
  }
  ASSERT_TRUE(users.DeleteUser({.ID = "u1"}));
  EXPECT_EQ(scratch.Query("SELECT string_agg(id, ',') FROM users"), "u2");
  EXPECT_EQ(scratch.Query("SELECT string_agg(DISTINCT user_id, ',') FROM x_users_guilds"), "u2");
  EXPECT_EQ(scratch.Query("SELECT count(*) FROM x_users_guilds"), "2");
}

TEST_F(Services, DeleteUserStillReferencedByATagChangesNothing) {
  const int open_before = pool->Stats().Open;
  scratch.Exec("INSERT INTO guilds (id) VALUES ('g1')");
  ASSERT_TRUE(users.CreateUser({.ID = "u1"}));
  ASSERT_TRUE(users.AddUserToGuild({.ID = "u1"}, {.ID = "g1"}));
  scratch.Exec("INSERT INTO tags (tag, content, creator, guild_id) VALUES ('t', 'c', 'u1', 'g1')");

  auto deleted = users.DeleteUser({.ID = "u1"});
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().code, "23503");
  EXPECT_EQ(scratch.Query("SELECT count(*) FROM users"), "1");
  EXPECT_EQ(scratch.Query("SELECT count(*) FROM x_users_guilds WHERE user_id = 'u1'"), "1");
  // The connection went back to the pool clean: the next statement works.
  EXPECT_TRUE(users.User("u1"));
  EXPECT_LE(pool->Stats().Open, std::max(open_before, 1));
}

TEST_F(Services, MarkUserInactive) {
  ASSERT_TRUE(users.CreateUser({.ID = "u1"}));
  halcy::User u{.ID = "u1"};
  ASSERT_TRUE(users.MarkUserInactive(u));
  EXPECT_FALSE(u.IsActive);
  EXPECT_EQ(scratch.Query("SELECT is_active FROM users WHERE id = 'u1'"), "f");

  halcy::User ghost{.ID = "ghost"};
  ASSERT_TRUE(users.MarkUserInactive(ghost));  // no row changes, still success
  EXPECT_FALSE(ghost.IsActive);
  EXPECT_EQ(scratch.Query("SELECT count(*) FROM users"), "1");
}

}  // namespace
}  // namespace halcy::postgres::test
