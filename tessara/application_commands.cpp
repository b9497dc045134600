/*
 * Maps registered commands to their Discord slash form and back. On the way out, the command table
 * is folded into a map keyed by slash name, turned into application commands and compared with the
 * list Discord holds, so that a write happens only on a difference. On the way in, the same kind
 * of map finds the command for a slash name, and the given options become a display line or the
 * handler's words. Both conversions walk the command's declared options, so the order of arrival
 * doesn't matter.
 */
#include "tessara/application_commands.hpp"

#include <algorithm>
#include <map>

#include "discord/session.hpp"
#include "tessara/command_manager.hpp"
#include "tessara/words.hpp"

namespace tessara {

namespace discord = halcy::discord;

std::string SlashName(std::string_view name) {
  std::string out;
  // Characters are counted by their first bytes, since a UTF-8 continuation byte has the form
  // 10xxxxxx. The loop stops at the first byte of character 33, so the continuation bytes of
  // character 32 are still copied and the cut splits no character.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    const bool starts_character = (byte & 0xC0) != 0x80;
    if (starts_character && characters++ == kMaxSlashName) break;
    out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : name[i]);
  }
  return out;
}

namespace {

// The commands by slash name, first in name order winning. Owner-only ones
// are not offered, but they are found: a list registered earlier may still
// hold one, and the owner check then answers.
std::map<std::string, std::shared_ptr<const Command>> bySlashName(const CommandManager& manager, bool owner_only) {
  // Sorting by full name first makes the winner of a clash independent of the unordered table.
  // emplace keeps the earlier entry: "Ping" and "ping" both give "ping", and "Ping" wins because
  // upper case sorts first.
  std::map<std::string, std::shared_ptr<const Command>> by_name;  // command name -> command
  for (const auto& [word, command] : manager.Commands) {
    // The table holds aliases too; an entry counts only under the command's own name.
    if (word == command->Name && (owner_only || !command->OwnerOnly)) by_name.emplace(command->Name, command);
  }
  std::map<std::string, std::shared_ptr<const Command>> out;
  for (const auto& [name, command] : by_name) out.emplace(SlashName(name), command);
  return out;
}

std::string quotedWord(const std::string& value) {
  const bool needs_quotes = value.empty() || value.find(' ') != std::string::npos;
  // The empty value and one with blanks need quotes, so a b becomes "a b". A value that already
  // holds a double quote stays bare, as wrapping it would nest quotes.
  if (!needs_quotes || value.find('"') != std::string::npos) return value;
  return "\"" + value + "\"";
}

// How the option stands in the line the invocation shows.
std::string lineWord(const CommandOption& option, const std::string& value) {
  switch (option.Type) {
    case discord::option_type::kUser:
      return "<@" + value + ">";
    case discord::option_type::kChannel:
      return "<#" + value + ">";
    case discord::option_type::kRole:
      return "<@&" + value + ">";
    default:
      return option.Rest ? value : quotedWord(value);
  }
}

// The word an option stands for: a user, channel or role as its mention,
// any other value itself.
std::string optionWord(const CommandOption& option, const std::string& value) {
  switch (option.Type) {
    case discord::option_type::kUser:
    case discord::option_type::kChannel:
    case discord::option_type::kRole:
      return lineWord(option, value);
    default:
      return value;
  }
}

}  // namespace

std::vector<discord::ApplicationCommand> ApplicationCommands(const CommandManager& manager) {
  std::vector<discord::ApplicationCommand> out;
  for (const auto& [slash_name, command] : bySlashName(manager, false)) {
    discord::ApplicationCommand entry;
    entry.Name = slash_name;
    // Discord refuses a slash command with an empty description, so the name stands in.
    entry.Description = command->Description.empty() ? command->Name : command->Description;
    for (const auto& option : command->Options) {
      entry.Options.push_back(discord::ApplicationCommandOption{
          .Type = option.Type, .Name = option.Name, .Description = option.Description, .Required = option.Required});
    }
    // Zero leaves the field unset: Discord reads an explicit 0 as closed to everyone but
    // administrators.
    if (command->RequiredPermissions != 0) {
      entry.DefaultMemberPermissions = static_cast<std::uint64_t>(command->RequiredPermissions);
    }
    entry.DMPermission = !command->GuildOnly;
    out.push_back(std::move(entry));
  }
  return out;
}

std::shared_ptr<const Command> FindSlashCommand(const CommandManager& manager, std::string_view slash_name) {
  auto commands = bySlashName(manager, true);
  // The match is exact, so the caller passes the lowered form: a command ParseRPN is found as
  // "parserpn", not as "ParseRPN".
  auto found = commands.find(std::string(slash_name));
  return found == commands.end() ? nullptr : found->second;
}

std::string OptionLine(const Command& command, const std::vector<discord::InteractionOption>& given) {
  std::string line;
  for (const auto& option : command.Options) {
    // The first given option of that name counts; a repeated one, or a name the command lacks,
    // leaves no trace in the line.
    auto value = std::find_if(given.begin(), given.end(),
                              [&](const discord::InteractionOption& o) { return o.Name == option.Name; });
    if (value == given.end()) continue;
    if (!line.empty()) line += ' ';
    line += lineWord(option, value->Value);
  }
  return line;
}

namespace {

// An option name from the interaction, shown in a reply: Discord's names are
// letters, digits, "-" and "_", at most 32; anything else is shown as "?".
std::string shownName(std::string_view name) {
  std::string out;
  for (char c : name.substr(0, kMaxSlashName)) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       c == '-' || c == '_';
    out.push_back(plain ? c : '?');
  }
  return out;
}

// "a", "a and b", "a, b and c".
std::string optionNames(const Command& command) {
  std::string out;
  for (std::size_t i = 0; i < command.Options.size(); ++i) {
    if (i > 0) out += i + 1 == command.Options.size() ? " and " : ", ";
    out += command.Options[i].Name;
  }
  return out;
}

}  // namespace

halcy::Result<std::vector<std::string>> OptionWords(const Command& command,
                                                    const std::vector<discord::InteractionOption>& given) {
  const std::string slash = "/" + SlashName(command.Name);
  // Unknown names are looked for before any word is built, because the second loop walks only the
  // command's own options and would drop them silently.
  for (const auto& option : given) {
    const bool known = std::any_of(command.Options.begin(), command.Options.end(),
                                   [&](const CommandOption& o) { return o.Name == option.Name; });
    if (known) continue;
    if (command.Options.empty()) return halcy::Fail(slash + " takes no options.");
    return halcy::Fail(slash + " has no option " + shownName(option.Name) + "; its options are " +
                       optionNames(command) + ".");
  }
  std::vector<std::string> words;
  for (const auto& option : command.Options) {
    auto value = std::find_if(given.begin(), given.end(),
                              [&](const discord::InteractionOption& o) { return o.Name == option.Name; });
    if (value == given.end()) continue;
    if (option.Type == discord::option_type::kString && option.Rest) {
      for (auto& word : SplitWords(value->Value)) words.push_back(std::move(word));
      continue;
    }
    if (option.Type == discord::option_type::kString && value->Value.find('"') != std::string::npos) {
      return halcy::Fail("The option " + option.Name + " of " + slash + " is one word and can't hold a double quote.");
    }
    // Pushed without quotes, unlike in OptionLine: the handler gets a ready word, so a b stays one
    // element, and user 42 arrives as <@42>.
    words.push_back(optionWord(option, value->Value));
  }
  return words;
}

bool SameCommands(const std::vector<discord::ApplicationCommand>& a,
                  const std::vector<discord::ApplicationCommand>& b) {
  if (a.size() != b.size()) return false;
  auto byName = [](const discord::ApplicationCommand& x, const discord::ApplicationCommand& y) {
    return x.Name < y.Name;
  };
  // Sorted copies leave the callers' lists alone and make position irrelevant; the comparison then
  // goes pair by pair.
  auto left = a;
  auto right = b;
  std::sort(left.begin(), left.end(), byName);
  std::sort(right.begin(), right.end(), byName);
  return left == right;
}

[[nodiscard]] halcy::Result<bool> RegisterApplicationCommands(discord::Session& session, discord::Snowflake application,
                                                              const std::vector<discord::ApplicationCommand>& commands,
                                                              discord::Snowflake guild) {
  auto current = session.GetApplicationCommands(application, guild);
  if (!current) return std::unexpected(current.error());
  if (SameCommands(*current, commands)) return false;
  // A bulk overwrite replaces the whole list for its scope: commands absent from it disappear at
  // Discord, so it needs the complete list and not just the changes.
  auto written = session.BulkOverwriteApplicationCommands(application, commands, guild);
  if (!written) return std::unexpected(written.error());
  return true;
}

}  // namespace tessara
