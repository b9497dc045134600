/*
 * Pins down what registration puts into the command manager, against a table written by hand. The
 * test builds the stores over a pool that is not connected to a real database, registers the
 * commands, and looks up every row by its name and aliases to compare the record's declared
 * properties. It collects the expected words on the way and finally compares them with the
 * manager's own, so a command that is registered but not listed fails just as a listed one that is
 * absent does.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "internal/exts/init.hpp"
#include "internal/postgres/pool.hpp"

namespace halcy::exts {
namespace {

// The properties a user or the dispatcher depends on. Adding, renaming or re-describing a command
// means changing its row too.
struct Row {
  std::string name;
  std::vector<std::string> aliases;
  std::string description;
  bool owner_only;
  tessara::Permission permissions;
  bool sanitize;
};

// The permission bit that the settings and role-marking commands ask for; kick and ban use the
// bits 2 and 4 directly.
constexpr tessara::Permission kManageGuild = 32;

// The order of the rows has no effect, but the order of the aliases within a row does. Words
// differ by case: RPN carries rpn as an alias, and both must be registered. The alias of ping is a
// single blank, a word like the others as far as the lookup goes.
const std::vector<Row> kRows{
    {"ping", {" "}, "Check the bot's ping", false, 0, false},
    {"say", {}, "Repeat a message", false, 0, true},
    {"user", {}, "Get user info", false, 0, false},
    {"git", {}, "Show my github link", false, 0, false},
    {"tag", {}, "Get a tag", false, 0, false},
    {"addtag", {}, "Add a tag", false, 0, true},
    {"invite", {}, "Get the invite link for this bot or others", false, 0, false},
    {"P", {}, "Interpret a P\" program and return the results", false, 0, false},
    {"set-logging-channel", {"slc"}, "Set the channel logging messages will be sent to.", false, kManageGuild, false},
    {"get-logging-channel", {"glc"}, "Gets the channel logging messages will be sent to.", false, kManageGuild, false},
    {"set-welcome-channel", {"swc"}, "Set the channel welcome messages will be sent to.", false, kManageGuild, false},
    {"get-welcome-channel", {"gwc"}, "Gets the channel welcome messages will be sent to.", false, kManageGuild, false},
    {"kick", {}, "Kicks the given user with the given reason", false, 2, false},
    {"addGuild", {}, "Adds the current guild to the database", true, kManageGuild, false},
    {"ban", {"ban-no-delete"}, "Bans the given user with the given reason", false, 4, false},
    {"unban", {}, "Unbans the given user", false, 4, false},
    {"remind", {}, "Remind me at a later time", false, 0, false},
    {"timezone", {}, "Show or set the time zone your reminders are read in", false, 0, false},
    {"reminders", {}, "List your waiting reminders here", false, 0, false},
    {"forget", {}, "Cancel one of your reminders", false, 0, false},
    {"encode", {"e"}, "Encode 2 numbers", false, 0, false},
    {"decode", {"d"}, "Decode 1 number into 2", false, 0, false},
    {"set-puzzle-channel", {"spc"}, "Set the channel puzzle messages will be sent to.", false, kManageGuild, false},
    {"get-puzzle-channel", {"gpc"}, "Gets the channel puzzle messages will be sent to.", false, kManageGuild, false},
    {"set-puzzle-role", {"spr"}, "Set the role to be pinged when there is a new puzzle", false, kManageGuild, false},
    {"get-puzzle-role",
     {"gpr"},
     "Get the role that will be pinged when there is a new puzzle",
     false,
     kManageGuild,
     false},
    {"RPN", {"rpn"}, "Convert infix to rpn", false, 0, false},
    {"ParseRPN", {"PRPN", "prpn"}, "Parse RPN string and return the result", false, 0, false},
    {"solve", {"math", "infix"}, "Solve infix equation and return the result", false, 0, false},
    {"make-role-self-assignable",
     {"makesar"},
     "Makes the passed in role self assignable by anyone",
     false,
     kManageGuild,
     false},
    {"remove-self-assignable-role",
     {"removesar"},
     "Makes a role that was previously self assignable not so",
     false,
     kManageGuild,
     false},
    {"giverole",
     {"iwant", "givetome"},
     "Assigns a person the passed in role if it is self assignable",
     false,
     0,
     false},
    {"removerole", {"idon'twant"}, "Removes a role from a person if the role is self assignable", false, 0, false},
};

TEST(AddCommandHandlers, RegistersEveryRowUnderItsNameAndAliases) {
  // The pool is never used: registering runs no statement.
  auto pool = postgres::Pool::Open("host=/nonexistent");
  // Fatal, as the stores below are built on the pool it holds.
  ASSERT_TRUE(pool) << pool.error().text();
  const postgres::GuildSettingsStore guild_settings(**pool);
  const postgres::RolesStore roles(**pool);
  const postgres::TagsStore tags(**pool);
  events::LoggingChannel logging(events::kLoggingChannelCapacity);
  const postgres::TasksStore tasks(**pool);
  const postgres::RemindersStore reminders(**pool);
  // Declared after the stores and the logging channel, so it is destroyed before them, along with
  // the handlers registered in it.
  tessara::CommandManager manager;
  AddCommandHandlers(manager, Stores{guild_settings, roles, tags, tasks, logging, reminders},
                     Settings{"https://example.test/halcy", "discord.test", Clock{}});

  // Filled while the rows are checked and compared with the manager's words at the end.
  std::set<std::string> expected_words;
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    expected_words.insert(row.name);
    auto found = manager.Commands.find(row.name);
    // Fatal, because the record is read through the iterator next. One absent command therefore
    // ends the test, and the trace names the row.
    ASSERT_NE(found, manager.Commands.end());
    const tessara::Command& command = *found->second;
    EXPECT_EQ(command.Name, row.name);
    // Compares the lists as they stand, so the same aliases in another order fail.
    EXPECT_EQ(command.Aliases, row.aliases);
    EXPECT_EQ(command.Description, row.description);
    EXPECT_EQ(command.OwnerOnly, row.owner_only);
    // Not a column of the table: none of the commands here may be hidden.
    EXPECT_FALSE(command.Hidden);
    EXPECT_EQ(command.RequiredPermissions, row.permissions);
    EXPECT_EQ(command.SanitizeEveryone, row.sanitize);
    // A record without a handler would be found by its name and then have nothing to run.
    EXPECT_TRUE(command.Invoke);
    for (const auto& alias : row.aliases) {
      expected_words.insert(alias);
      auto aliased = manager.Commands.find(alias);
      ASSERT_NE(aliased, manager.Commands.end()) << alias;
      // The alias must lead to the very same record as the name. An equal copy would fail, and so
      // would an alias taken over by another command.
      EXPECT_EQ(aliased->second, found->second) << alias;
    }
  }
  std::set<std::string> words;
  for (const auto& [word, command] : manager.Commands) words.insert(word);
  // Catches what the lookups above cannot: a word in the manager that no row mentions. Comparing
  // sets prints both in full, which makes the odd word easy to spot.
  EXPECT_EQ(words, expected_words);
}

}  // namespace
}  // namespace halcy::exts
