// The help command's texts: every listed command appears once, in order,
// within Discord's embed limits however many there are; one command in full;
// the reply for a word that names none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/exts/help_text.hpp"

namespace halcy::exts {
namespace {

// Adds up the bytes of the title, the description and the field names and values, which is the sum
// held against kEmbedTotal. Footer and author text are not counted, so a listing that gains either
// needs them added here.
std::size_t embedSize(const discord::Embed& embed) {
  std::size_t total = embed.Title.size() + embed.Description.size();
  for (const auto& field : embed.Fields) total += field.Name.size() + field.Value.size();
  return total;
}

TEST(HelpListingTest, EveryCommandOnceInOrderWithinDiscordsLimits) {
  struct Case {
    const char* what;
    std::size_t sections;
    std::size_t per_section;
    std::size_t description;
  };
  // Each row multiplies out to sections * per_section commands: the first gives 9 * 4 = 36, the
  // fourth 12 * 30 = 360 with 300 bytes of description apiece. The rows strain different limits,
  // so the listing has to split within a family, between families and over several embeds, and
  // cope with a single description too long for its field.
  const Case cases[] = {
      {"the bot's own size", 9, 4, 60},
      {"one family longer than a field", 1, 40, 80},
      {"more fields than an embed holds", 40, 2, 20},
      {"more text than a message holds", 12, 30, 300},
      {"a description longer than a field", 2, 2, 3000},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since the expectations below are shared by the five
    // sizes.
    SCOPED_TRACE(c.what);
    std::vector<tessara::Command> commands;
    commands.reserve(c.sections * c.per_section);
    for (std::size_t i = 0; i < c.sections * c.per_section; ++i) {
      commands.push_back({.Name = "command" + std::to_string(i),
                          .Description = std::string(c.description, 'd'),
                          .Usage = "<word> [more...]"});
    }
    std::vector<HelpSection> sections;
    for (std::size_t s = 0; s < c.sections; ++s) {
      HelpSection section{.Title = "Family " + std::to_string(s), .Commands = {}};
      // The sections hold pointers into commands, so that vector must be complete before this loop
      // and must not grow afterwards. With 4 commands to a section, section 2 and i = 1 point at
      // command 9, which makes the listing's order the same as the index order checked at the end.
      for (std::size_t i = 0; i < c.per_section; ++i) section.Commands.push_back(&commands[s * c.per_section + i]);
      sections.push_back(std::move(section));
    }

    const auto embeds = HelpListing(sections, HelpStyle{.Prefix = "Hy.", .Slash = false});
    // Gathers the lines of the fields across the embeds in reading order, so that a command lost,
    // doubled or moved where the listing splits shows up below.
    std::vector<std::string> lines;
    for (const auto& embed : embeds) {
      EXPECT_LE(embedSize(embed), kEmbedTotal);
      EXPECT_LE(embed.Fields.size(), kEmbedFields);
      EXPECT_LE(embed.Description.size(), kEmbedDescription);
      for (const auto& field : embed.Fields) {
        EXPECT_LE(field.Name.size(), kFieldName);
        EXPECT_LE(field.Value.size(), kFieldValue);
        // A family spread over several fields must repeat its title at the start of the later ones
        // too; a blank or bare continuation name fails here.
        EXPECT_TRUE(field.Name.starts_with("Family ")) << field.Name;
        std::size_t start = 0;
        // Splits the value at line breaks. The comparison is <= so that a trailing break still
        // yields a last, empty line: for "a\n" start becomes 2, equal to the size, and "" is
        // pushed. Such a stray line then upsets the count below instead of passing unseen.
        while (start <= field.Value.size()) {
          const auto end = field.Value.find('\n', start);
          lines.push_back(field.Value.substr(start, end == std::string::npos ? std::string::npos : end - start));
          if (end == std::string::npos) break;
          start = end + 1;
        }
      }
    }
    // Fatal on a mismatch, because the loop below indexes lines by command number.
    ASSERT_EQ(lines.size(), commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
      // Compares just the beginning, up to three letters of the description, so a description
      // shortened to fit its field still passes while the name and usage must be whole.
      EXPECT_TRUE(lines[i].starts_with("`Hy.command" + std::to_string(i) + " <word> [more...]` ddd")) << lines[i];
    }
  }
}

// With no sections the listing is still one embed, carrying a sentence in place of fields, so the
// caller has something to send.
TEST(HelpListingTest, NothingToRun) {
  const auto embeds = HelpListing({}, HelpStyle{.Prefix = "Hy.", .Slash = false});
  // Stops the test before embeds[0] is read from an empty result.
  ASSERT_EQ(embeds.size(), 1u);
  EXPECT_EQ(embeds[0].Description, "There is no command you can run here.");
  EXPECT_TRUE(embeds[0].Fields.empty());
}

// Checks the fields by position: usage, aliases, who may run it, slash form. A field with nothing
// to say is left out and the later ones move up, as the owner-only command at the end shows.
TEST(HelpDetailTest, OneCommandInFull) {
  // The permission bits 2 and 4 come out as Kick Members and Ban Members in the expected text. The
  // alias of a single blank is there because it would be invisible if printed bare.
  const tessara::Command kick{
      .Name = "ParseRPN",
      .Aliases = {"PRPN", " "},
      .Description = "Parse RPN string and return the result",
      .Usage = "<expression...>",
      .RequiredPermissions = 2 | 4,
      .Options = {{.Type = 3, .Name = "expression", .Description = "The RPN expression", .Required = true},
                  {.Type = 3, .Name = "base", .Description = "A base", .Required = false}},
      .GuildOnly = true,
  };
  struct Case {
    HelpStyle style;
    const char* title;
  };
  // The same command is shown in both styles. The title follows the style, lower-cased after a
  // slash, while the usage field keeps the declared spelling behind whatever prefix there is, here
  // none for the slash style.
  for (const auto& [style, title] :
       {Case{{.Prefix = "Hy.", .Slash = false}, "Hy.ParseRPN"}, Case{{.Prefix = "", .Slash = true}, "/parserpn"}}) {
    const auto embed = HelpDetail(kick, style);
    EXPECT_EQ(embed.Title, title);
    EXPECT_EQ(embed.Description, "Parse RPN string and return the result");
    ASSERT_EQ(embed.Fields.size(), 4u);
    EXPECT_EQ(embed.Fields[0].Value, "`" + style.Prefix + "ParseRPN <expression...>`");
    EXPECT_EQ(embed.Fields[1].Value, "`PRPN`, `\" \"`");
    EXPECT_EQ(embed.Fields[2].Value, "members with Kick Members or Ban Members (or Administrator), in a server");
    // A required option stands bare and an optional one in brackets, then both are explained on
    // lines of their own. This field reads the same in either style.
    EXPECT_EQ(embed.Fields[3].Value,
              "`/parserpn expression [base]`\n`expression`: The RPN expression\n`base` (optional): A base");
  }
  // No aliases means no alias field, hence 3 fields instead of 4, and an empty usage must leave no
  // blank before the closing backtick. Being owner-only also takes the command out of the slash
  // commands.
  tessara::Command owners{.Name = "addGuild", .Description = "Adds", .OwnerOnly = true};
  const auto embed = HelpDetail(owners, HelpStyle{.Prefix = "Hy.", .Slash = false});
  ASSERT_EQ(embed.Fields.size(), 3u);
  EXPECT_EQ(embed.Fields[0].Value, "`Hy.addGuild`");
  EXPECT_EQ(embed.Fields[1].Value, "the bot's owners");
  EXPECT_EQ(embed.Fields[2].Value, "not offered as a slash command");
}

TEST(UnknownCommandTextTest, ShowsTheWordHarmlessly) {
  const std::string long_word(100, 'x');
  // Backticks and line breaks are dropped, as they would end the code span early; an empty word is
  // shown as a pair of quotes; 100 letters are cut to 64 and three dots. For @everyone, bytes are
  // put after the @ so the text no longer reads as a mention. That literal is split in two because
  // a hex escape takes in following hex digits, and the e of everyone is one.
  const std::pair<std::string, std::string> cases[] = {
      {"nope", "I don't know a command called `nope`. `Hy.help` lists the commands you can run."},
      {"a`b\nc", "I don't know a command called `abc`. `Hy.help` lists the commands you can run."},
      {"", "I don't know a command called `\"\"`. `Hy.help` lists the commands you can run."},
      {"@everyone",
       "I don't know a command called `@\xEF\xBF\xB0"
       "everyone`. `Hy.help` lists the commands you can run."},
      {long_word,
       "I don't know a command called `" + std::string(64, 'x') + "...`. `Hy.help` lists the commands you can run."},
  };
  for (const auto& [word, text] : cases) {
    EXPECT_EQ(UnknownCommandText(word, HelpStyle{.Prefix = "Hy.", .Slash = false}), text) << word;
  }
  // In slash style the pointer to the list becomes /help, with the empty prefix not used for it.
  EXPECT_EQ(UnknownCommandText("nope", HelpStyle{.Prefix = "", .Slash = true}),
            "I don't know a command called `nope`. `/help` lists the commands you can run.");
}

}  // namespace
}  // namespace halcy::exts
