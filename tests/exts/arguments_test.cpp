#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/exts/arguments.hpp"

namespace halcy::exts {
namespace {

using Words = std::vector<std::string>;

struct ArgumentCase {
  Words words;
  std::string channel;  // ChannelArgument
  std::string role;     // RoleArgument
};

TEST(SetterArgument, FirstWordWithItsMentionUnwrapped) {
  const std::vector<ArgumentCase> cases{
      {{}, "", ""},
      {{"<#123>"}, "123", "<#123>"},
      {{"<@&55>"}, "<@&55>", "55"},
      {{"123"}, "123", "123"},
      {{"<#1>", "<#2>"}, "1", "<#1>"},  // further words are ignored
      {{"<#>"}, "", "<#>"},             // an empty mention clears
      {{"<@&>"}, "<@&>", ""},
      {{"<#12"}, "<#12", "<#12"},  // unclosed: taken as it stands
      {{"#123>"}, "#123>", "#123>"},
      {{"general"}, "general", "general"},  // no test of the characters
      {{""}, "", ""},
      {{"<@123>"}, "<@123>", "<@123>"},  // a user mention is no channel or role
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(ChannelArgument(c.words), c.channel);
    EXPECT_EQ(RoleArgument(c.words), c.role);
  }
}

discord::Role role(std::uint64_t id, std::string name) {
  discord::Role r;
  r.ID = discord::Snowflake(id);
  r.Name = std::move(name);
  return r;
}

TEST(ResolveRoleID, MentionIntegerOrExactNameLastMatchWinning) {
  const std::vector<discord::Role> roles{
      role(10, "Member"), role(11, "Puzzle Solvers"), role(12, "twin"),
      role(13, "twin"),   role(14, "2024"),           role(15, "member"),
  };
  struct Case {
    Words words;
    std::string id;
  };
  const std::vector<Case> cases{
      {{}, ""},
      {{"<@&11>"}, "11"},
      {{"<@&", "11>"}, " 11"},  // joined first: a mention of " 11", which no role has
      {{"11"}, "11"},
      {{"999"}, "999"},  // an ID no role has is still the ID
      {{"-5"}, "-5"},
      {{"+7"}, "+7"},
      {{"2024"}, "2024"},  // digits are an ID, never a name
      {{"Member"}, "10"},
      {{"member"}, "15"},  // case matters
      {{"MEMBER"}, ""},
      {{"Puzzle", "Solvers"}, "11"},    // a two-word name typed plainly
      {{"Puzzle Solvers"}, "11"},       // the same name in quotes
      {{"Puzzle", "", "Solvers"}, ""},  // an empty word adds a blank
      {{"twin"}, "13"},                 // the last role of that name
      {{"nobody"}, ""},
      {{"9223372036854775808"}, ""},  // past the 64-bit range: a name, and none matches
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(ResolveRoleID(c.words, roles), c.id);
  }
}

TEST(ResolveRoleID, NameOfDigitsCannotBeNamed) {
  const std::vector<discord::Role> roles{role(20, "42")};
  EXPECT_EQ(ResolveRoleID(Words{"42"}, roles), "42");
}

TEST(IsInt64Text, SignedDecimalWithinRange) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases{
      {"0", true},
      {"-0", true},
      {"+0", true},
      {"9223372036854775807", true},
      {"-9223372036854775808", true},
      {"9223372036854775808", false},
      {"-9223372036854775809", false},
      {"+9223372036854775808", false},
      {"", false},
      {"+", false},
      {"-", false},
      {"+-1", false},
      {"1 ", false},
      {" 1", false},
      {"1e3", false},
      {"0x10", false},
      {"00012", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsInt64Text(c.text), c.ok) << '"' << c.text << '"';
  }
}

TEST(JoinWords, SingleBlanks) {
  EXPECT_EQ(JoinWords(Words{}), "");
  EXPECT_EQ(JoinWords(Words{"a"}), "a");
  EXPECT_EQ(JoinWords(Words{"a b", "c"}), "a b c");
  EXPECT_EQ(JoinWords(Words{"", ""}), " ");
}

}  // namespace
}  // namespace halcy::exts
