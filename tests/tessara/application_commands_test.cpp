// The slash form of the command table: names, the option list, the words
// that options stand for, and the comparison that decides registration.
#include <gtest/gtest.h>

#include "tessara/application_commands.hpp"
#include "tessara/command_manager.hpp"
#include "tessara/words.hpp"

namespace tessara {
namespace {

namespace discord = halcy::discord;

// The last case shows the limit: the result is exactly 32 characters long and keeps the hyphen it
// was cut after. Hyphens pass through unchanged; only capitals are lowered.
TEST(SlashNameTest, LowersAndCutsWhatDiscordRefuses) {
  const std::pair<const char*, const char*> cases[] = {
      {"ParseRPN", "parserpn"},
      {"RPN", "rpn"},
      {"P", "p"},
      {"addGuild", "addguild"},
      {"set-logging-channel", "set-logging-channel"},
      {"remove-self-assignable-role", "remove-self-assignable-role"},
      {"a-name-that-runs-on-past-thirty-two-characters", "a-name-that-runs-on-past-thirty-"},
  };
  for (const auto& [name, slash] : cases) EXPECT_EQ(SlashName(name), slash) << name;
}

// The type numbers used here are Discord's: 3 is text, 4 a whole number, 6 a user, 7 a channel and
// 8 a role. An option with rest set takes the remainder of the line and may give several words;
// one without it gives a single word.
CommandOption option(int type, const char* name, bool required, bool rest = false) {
  return CommandOption{.Type = type, .Name = name, .Description = "d", .Required = required, .Rest = rest};
}

// The given options may come in another order than the declared ones; the expected words follow
// the declared order.
struct LineCase {
  const char* what;
  std::vector<CommandOption> declared;
  std::vector<discord::InteractionOption> given;
  std::vector<std::string> words;
};

// In the first case reason is given before user, yet <@42> comes out first. IDs turn into mentions
// by the option's type, so the prefixed command's own parsing can read them.
TEST(OptionLineTest, GivesTheWordsOfThePrefixedForm) {
  const LineCase cases[] = {
      {"a member, then the rest of the line",
       {option(6, "user", true), option(3, "reason", false, true)},
       {{"reason", 3, "spam  and  more"}, {"user", 6, "42"}},
       {"<@42>", "spam", "and", "more"}},
      {"an option left out",
       {option(6, "user", true), option(3, "reason", false, true)},
       {{"user", 6, "42"}},
       {"<@42>"}},
      {"a channel and a role",
       {option(7, "channel", false), option(8, "role", false)},
       {{"channel", 7, "7"}, {"role", 8, "8"}},
       {"<#7>", "<@&8>"}},
      {"a one-word option with blanks stays one word",
       {option(3, "name", true), option(3, "content", true, true)},
       {{"name", 3, "two words"}, {"content", 3, "x \"y z\""}},
       {"two words", "x", "y z"}},
      {"quotes in the rest split as typed",
       {option(3, "message", true, true)},
       {{"message", 3, "hello   \"big world\""}},
       {"hello", "big world"}},
      {"nothing given", {option(3, "program", false, true)}, {}, {}},
  };
  for (const auto& c : cases) {
    Command command;
    command.Name = "c";
    command.Options = c.declared;
    // Compares the words after splitting and not the line itself, so OptionLine is free in how it
    // quotes. What counts is that "two words" survives the round trip as one word.
    EXPECT_EQ(SplitWords(OptionLine(command, c.given)), c.words) << c.what;
  }
}

// The expected result is either the words or a refusal, whose text is compared in full.
struct WordsCase {
  const char* what;
  std::vector<CommandOption> declared;
  std::vector<discord::InteractionOption> given;
  halcy::Result<std::vector<std::string>> words;
};

// Unlike OptionLineTest, this checks the words directly, with no line in between, and so also
// covers refusals. A one-word value keeps its blanks exactly, as in " two  words ", while a rest
// option is still split and its quotes are taken off.
TEST(OptionWordsTest, TheValuesAsTyped) {
  // One single-word option followed by a rest option, so that a value spilling from the first into
  // the second would show.
  const std::vector<CommandOption> tag = {option(3, "name", true), option(3, "content", true, true)};
  // An unknown option is refused by name even when required ones are absten too, as with a, b and
  // c. In that case the backtick and the line break of the given name each come back as a question
  // mark in the message.
  const WordsCase cases[] = {
      {"a member, then the rest of the line",
       {option(6, "user", true), option(3, "reason", false, true)},
       {{"reason", 3, "spam  and  more"}, {"user", 6, "42"}},
       std::vector<std::string>{"<@42>", "spam", "and", "more"}},
      {"a channel and a role",
       {option(7, "channel", false), option(8, "role", false)},
       {{"channel", 7, "7"}, {"role", 8, "8"}},
       std::vector<std::string>{"<#7>", "<@&8>"}},
      {"a one-word option with blanks is one word",
       tag,
       {{"name", 3, " two  words "}, {"content", 3, "x"}},
       std::vector<std::string>{" two  words ", "x"}},
      {"quotes and blanks never spill into the next option",
       tag,
       {{"name", 3, "a b"}, {"content", 3, "\"c d\" e"}},
       std::vector<std::string>{"a b", "c d", "e"}},
      {"a one-word option holding a quote is refused",
       tag,
       {{"name", 3, "a\" \"b"}, {"content", 3, "x"}},
       halcy::Fail("The option name of /c is one word and can't hold a double quote.")},
      {"a whole number as given", {option(4, "count", true)}, {{"count", 4, "-12"}}, std::vector<std::string>{"-12"}},
      {"an option the command does not have",
       tag,
       {{"name", 3, "x"}, {"value", 3, "y"}},
       halcy::Fail("/c has no option value; its options are name and content.")},
      {"three options named",
       {option(3, "a", true), option(3, "b", true), option(3, "c", true)},
       {{"d`\n", 3, "y"}},
       halcy::Fail("/c has no option d??; its options are a, b and c.")},
      {"a command without options", {}, {{"value", 3, "y"}}, halcy::Fail("/c takes no options.")},
      {"nothing given", {option(3, "program", false, true)}, {}, std::vector<std::string>{}},
  };
  for (const auto& c : cases) {
    Command command;
    command.Name = "c";
    command.Options = c.declared;
    const auto words = OptionWords(command, c.given);
    // Has to hold before the branch below, which reads the value or the error of both sides.
    ASSERT_EQ(words.has_value(), c.words.has_value()) << c.what;
    if (words) {
      EXPECT_EQ(*words, *c.words) << c.what;
    } else {
      EXPECT_EQ(words.error().text(), c.words.error().text()) << c.what;
    }
  }
}

// Four commands go in and two come out: addGuild is dropped as owner-only, and parserpn because
// ParseRPN already has that slash name.
TEST(ApplicationCommandsTest, OneEntryPerCommandWithoutOwnerOnlyOnes) {
  CommandManager manager;
  // The ASSERT returns from this lambda only, so the test body continues after a failed add; the
  // size check further down then stops it.
  auto add = [&](Command command) { ASSERT_TRUE(manager.AddCommand(std::move(command))); };
  add({.Name = "kick",
       .Description = "Kicks",
       .RequiredPermissions = 2,
       .Options = {option(6, "user", true)},
       .GuildOnly = true});
  add({.Name = "ParseRPN", .Aliases = {"PRPN", "prpn"}, .Description = "Parse"});
  add({.Name = "addGuild", .Description = "Adds", .OwnerOnly = true});
  add({.Name = "parserpn", .Description = "a second command of the same slash name"});

  const auto commands = ApplicationCommands(manager);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].Name, "kick");
  // RequiredPermissions is passed on as the default member permissions, and GuildOnly is turned
  // round into DMPermission.
  EXPECT_EQ(commands[0].DefaultMemberPermissions, std::optional<std::uint64_t>(2));
  EXPECT_FALSE(commands[0].DMPermission);
  ASSERT_EQ(commands[0].Options.size(), 1u);
  EXPECT_EQ(commands[0].Options[0], (discord::ApplicationCommandOption{6, "user", "d", true}));
  // "ParseRPN" sorts before "parserpn": the first keeps the name.
  EXPECT_EQ(commands[1].Name, "parserpn");
  EXPECT_EQ(commands[1].Description, "Parse");
  // No required permission must leave this unset and not 0, which Discord takes as a command
  // closed to everyone but administrators.
  EXPECT_FALSE(commands[1].DefaultMemberPermissions);
  EXPECT_TRUE(commands[1].DMPermission);

  // Lookup finds owner-only commands too (for a list registered earlier),
  // and never an alias.
  ASSERT_TRUE(FindSlashCommand(manager, "addguild"));
  EXPECT_EQ(FindSlashCommand(manager, "addguild")->Name, "addGuild");
  // Lookup has to settle the shared slash name the same way as the list does; otherwise using the
  // registered command would run the other one.
  EXPECT_EQ(FindSlashCommand(manager, "parserpn")->Name, "ParseRPN");
  EXPECT_FALSE(FindSlashCommand(manager, "prpn"));
}

// The comparison decides whether to register again, so a false "different" costs a needless
// registration and a false "same" leaves an old list in place.
TEST(SameCommandsTest, OrderDoesNotMatterContentDoes) {
  const discord::ApplicationCommand a{.Name = "a", .Description = "A"};
  const discord::ApplicationCommand b{.Name = "b", .Description = "B", .DefaultMemberPermissions = 32};
  EXPECT_TRUE(SameCommands({a, b}, {b, a}));
  EXPECT_FALSE(SameCommands({a, b}, {a}));
  auto changed = b;
  changed.DMPermission = false;
  EXPECT_FALSE(SameCommands({a, b}, {a, changed}));
  // Starts again from b, so that the added option is the only difference and the earlier change
  // can't hide a missed one.
  changed = b;
  changed.Options.push_back({3, "x", "X", false});
  EXPECT_FALSE(SameCommands({a, b}, {a, changed}));
}

}  // namespace
}  // namespace tessara
