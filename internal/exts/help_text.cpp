/*
 * Builds the help command's embeds and texts from command records, keeping no state between calls.
 * For the listing, a line is written for each command, the lines are packed into fields section by
 * section, and the fields are packed into embeds, with a new one opened when the next field would
 * break a limit. The detail view puts one record into a single embed and trims its parts to fit.
 * Both write commands through the same small helpers, where the caller's style picks the prefixed
 * or the slash form.
 */
#include "internal/exts/help_text.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "discord/model/interaction.hpp"
#include "discord/model/permissions.hpp"
#include "tessara/application_commands.hpp"
#include "tessara/mentions.hpp"

namespace halcy::exts {

namespace discord = halcy::discord;

namespace {

// Sizes are counted in bytes: never fewer than Discord's characters.
constexpr std::size_t kMaxShownWord = 64;

// The longest start of text within limit bytes that ends on a character
// boundary.
std::string_view cut(std::string_view text, std::size_t limit) {
  // Returning here also keeps the loop's first read in range: past this line limit is less than
  // text.size(), so text[limit] exists.
  if (text.size() <= limit) return text;
  // text[end] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx) the cut
  // would split a character, so end moves back to that character's lead byte. With the bytes 61 C3
  // A9 and a limit of 2, text[2] is A9, end drops to 1, and the one byte 61 is kept.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// How the command is typed: its word after the prefix, or its slash name.
std::string invocation(const tessara::Command& command, const HelpStyle& style) {
  if (style.Slash) return "/" + tessara::SlashName(command.Name);
  return style.Prefix + TypedWord(command.Name);
}

// The prefixed form: the prefix, the command word and its usage.
std::string usageLine(const tessara::Command& command, const HelpStyle& style) {
  std::string line = style.Prefix + TypedWord(command.Name);
  if (!command.Usage.empty()) line += " " + command.Usage;
  return line;
}

// The slash form: the slash name and its options, [optional] ones bracketed.
std::string slashLine(const tessara::Command& command) {
  std::string line = "/" + tessara::SlashName(command.Name);
  // A required option user and an optional one reason add " user [reason]".
  for (const auto& option : command.Options) line += option.Required ? " " + option.Name : " [" + option.Name + "]";
  return line;
}

std::string listingLine(const tessara::Command& command, const HelpStyle& style) {
  std::string line;
  if (!style.Slash) {
    line = fmt::format("`{}`", usageLine(command, style));
  } else if (command.OwnerOnly) {
    // Owner-only commands are not offered as slash commands.
    line = fmt::format("`{}` (after the server's prefix)", usageLine(command, style));
  } else {
    line = fmt::format("`{}`", slashLine(command));
  }
  if (!command.Description.empty()) line += " " + command.Description;
  // The cap at kFieldValue is what lets sectionFields put any line into a fresh field without
  // checking it again.
  return std::string(cut(line, kFieldValue));
}

// The slash text spells out the option name command, which must stay the name HelpCommands gives
// its option.
std::string helpOfOne(const HelpStyle& style) {
  if (style.Slash) return "`/help command:NAME`";
  return fmt::format("`{}help NAME`", style.Prefix);
}

// Adds up what HelpListing counts against kEmbedTotal: the title, the description, and the name
// and value of each field.
std::size_t size(const discord::Embed& embed) {
  std::size_t total = embed.Title.size() + embed.Description.size();
  for (const auto& field : embed.Fields) total += field.Name.size() + field.Value.size();
  return total;
}

// The fields of one section: its lines, as many per field as fit.
std::vector<discord::EmbedField> sectionFields(const HelpSection& section, const HelpStyle& style) {
  std::vector<discord::EmbedField> fields;
  // Holding back 16 bytes leaves room for " (continued)", which takes 12: 240 + 12 = 252, within
  // the 256 of kFieldName.
  const std::string title(cut(section.Title, kFieldName - 16));
  auto open = [&] {
    fields.push_back({.Name = fields.empty() ? title : title + " (continued)", .Value = {}, .Inline = false});
  };
  for (const tessara::Command* command : section.Commands) {
    const std::string line = listingLine(*command, style);
    // The 1 stands for the line break between two lines. A value of 1000 bytes takes a line of 23
    // (1000 + 1 + 23 = 1024), while a line of 24 opens a new field. The empty test comes first
    // because back() needs an element.
    if (fields.empty() || fields.back().Value.size() + 1 + line.size() > kFieldValue) open();
    std::string& value = fields.back().Value;
    if (!value.empty()) value += '\n';
    value += line;
  }
  return fields;
}

// The bit has the type of RequiredPermissions, so PermissionNames can mask one with the other
// directly. The order of the rows is the order of the names in its text.
struct PermissionName {
  tessara::Permission bit;
  std::string_view name;
};

// Names as Discord's client shows them.
constexpr std::array<PermissionName, 12> kPermissionNames{{
    {static_cast<tessara::Permission>(discord::permission::CreateInstantInvite), "Create Invite"},
    {static_cast<tessara::Permission>(discord::permission::KickMembers), "Kick Members"},
    {static_cast<tessara::Permission>(discord::permission::BanMembers), "Ban Members"},
    {static_cast<tessara::Permission>(discord::permission::Administrator), "Administrator"},
    {static_cast<tessara::Permission>(discord::permission::ManageChannels), "Manage Channels"},
    {static_cast<tessara::Permission>(discord::permission::ManageGuild), "Manage Server"},
    {static_cast<tessara::Permission>(discord::permission::AddReactions), "Add Reactions"},
    {static_cast<tessara::Permission>(discord::permission::ViewAuditLog), "View Audit Log"},
    {static_cast<tessara::Permission>(discord::permission::ManageMessages), "Manage Messages"},
    {static_cast<tessara::Permission>(discord::permission::EmbedLinks), "Embed Links"},
    {static_cast<tessara::Permission>(discord::permission::MentionEveryone), "Mention Everyone"},
    {static_cast<tessara::Permission>(discord::permission::ManageRoles), "Manage Roles"},
}};

std::string whoMayRun(const tessara::Command& command) {
  std::string who = command.RequiredPermissions == 0
                        ? std::string("anyone")
                        : "members with " + PermissionNames(command.RequiredPermissions) + " (or Administrator)";
  if (command.OwnerOnly) who = "the bot's owners, if they are " + who;
  // Replaces the sentence just built, which would read "the bot's owners, if they are anyone".
  if (command.OwnerOnly && command.RequiredPermissions == 0) who = "the bot's owners";
  return who;
}

std::string slashForm(const tessara::Command& command) {
  // Leaves before slashLine, so the detail view shows no slash form that members could not use.
  if (command.OwnerOnly) return "not offered as a slash command";
  std::string out = "`" + slashLine(command) + "`";
  for (const auto& option : command.Options) {
    out += fmt::format("\n`{}`{}: {}", option.Name, option.Required ? "" : " (optional)", option.Description);
  }
  return out;
}

}  // namespace

std::string TypedWord(std::string_view word) {
  if (word.empty() || word.find(' ') != std::string_view::npos) return fmt::format("\"{}\"", word);
  return std::string(word);
}

std::string PermissionNames(tessara::Permission bits) {
  std::string out;
  tessara::Permission named = 0;
  for (const auto& [bit, name] : kPermissionNames) {
    if ((bits & bit) == 0) continue;
    named |= bit;
    if (!out.empty()) out += " or ";
    out += name;
  }
  // Bits without a row in the table are shown together as one number, so a requirement is not
  // silently dropped from the text. Zero bits give an empty string, which is why whoMayRun handles
  // that case itself.
  if (const tessara::Permission rest = bits & ~named; rest != 0) {
    if (!out.empty()) out += " or ";
    out += fmt::format("the permission bits {}", rest);
  }
  return out;
}

std::vector<discord::Embed> HelpListing(const std::vector<HelpSection>& sections, const HelpStyle& style) {
  discord::Embed first;
  first.Title = "Commands you can run";
  first.Description = helpOfOne(style) + " shows one command in full.";
  std::vector<discord::Embed> out{std::move(first)};
  bool any = false;
  for (const auto& section : sections) {
    for (auto& field : sectionFields(section, style)) {
      any = true;
      discord::Embed* embed = &out.back();
      // A fresh embed has room for any field: its title takes 32 bytes, a name at most 252 and a
      // value at most 1024, far below kEmbedTotal. So one new embed is enough and no second check
      // is needed.
      if (embed->Fields.size() == kEmbedFields || size(*embed) + field.Name.size() + field.Value.size() > kEmbedTotal) {
        out.push_back(discord::Embed{.Title = "Commands you can run (continued)"});
        // push_back may have moved the embeds, so the old pointer must not be used after it.
        embed = &out.back();
      }
      embed->Fields.push_back(std::move(field));
    }
  }
  // Sections without commands yield no fields, so they end here just as an empty list does. The
  // hint about showing one command is overwritten.
  if (!any) out.front().Description = "There is no command you can run here.";
  return out;
}

discord::Embed HelpDetail(const tessara::Command& command, const HelpStyle& style) {
  discord::Embed embed;
  embed.Title = std::string(cut(invocation(command, style), kFieldName));
  embed.Description = std::string(cut(command.Description, kEmbedDescription));
  // Usage keeps the prefixed form even for a slash caller, whose empty prefix leaves the bare
  // command word; the slash form has its own field below.
  embed.Fields.push_back({.Name = "Usage", .Value = fmt::format("`{}`", usageLine(command, style))});
  if (!command.Aliases.empty()) {
    std::string aliases;
    for (const auto& alias : command.Aliases) {
      if (!aliases.empty()) aliases += ", ";
      aliases += fmt::format("`{}`", TypedWord(alias));
    }
    embed.Fields.push_back({.Name = "Aliases", .Value = std::move(aliases)});
  }
  std::string who = whoMayRun(command);
  if (command.GuildOnly) who += ", in a server";
  embed.Fields.push_back({.Name = "Who can run it", .Value = std::move(who)});
  embed.Fields.push_back({.Name = "Slash command", .Value = std::string(cut(slashForm(command), kFieldValue))});
  // Applies the value limit to the fields that were added uncut, such as a long list of aliases.
  // It changes nothing in the slash field, which already fits.
  for (auto& field : embed.Fields) field.Value = std::string(cut(field.Value, kFieldValue));
  return embed;
}

std::string UnknownCommandText(std::string_view word, const HelpStyle& style) {
  // Shortening comes before the filter, so the later size comparison reports only a real cut and
  // not characters dropped by the filter. A word of 70 plain letters shows 64 and then "...".
  const std::string_view kept = cut(word, kMaxShownWord);
  std::string shown;
  for (char c : kept) {
    // A backtick would end the code span; a line break would start a new line.
    if (c == '`' || c == '\n' || c == '\r') continue;
    shown.push_back(c);
  }
  // Quoting follows the filter because a word made up only of dropped characters is empty by now
  // and has to appear as "".
  shown = TypedWord(shown);
  if (kept.size() < word.size()) shown += "...";
  const std::string list = style.Slash ? "`/help`" : fmt::format("`{}help`", style.Prefix);
  // Defusing runs over the finished reply, so it covers the prefix as well as the word.
  return tessara::DefuseMentions(
      fmt::format("I don't know a command called `{}`. {} lists the commands you can run.", shown, list));
}

}  // namespace halcy::exts
