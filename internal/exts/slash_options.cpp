/*
 * Holds the options that each command shows as a slash command, and hands them out by command
 * name. Small builders make the options, table() puts them together with the command names, and
 * SlashShapeOf searches that table. The names and the order of options have to agree with what the
 * command functions expect from their words.
 */
#include "internal/exts/slash_options.hpp"

#include <string>

namespace halcy::exts {
namespace {

using tessara::CommandOption;

// Option type numbers as Discord's API defines them; they go into CommandOption::Type unchanged.
constexpr int kString = 3;
constexpr int kUser = 6;
constexpr int kChannel = 7;
constexpr int kRole = 8;

// A string option standing for one word.
CommandOption word(std::string name, std::string description, bool required = true) {
  return CommandOption{.Type = kString, .Name = std::move(name), .Description = std::move(description),
                       .Required = required, .Rest = false};
}
// A string option standing for the rest of the line, split as typed.
CommandOption text(std::string name, std::string description, bool required = true) {
  return CommandOption{.Type = kString, .Name = std::move(name), .Description = std::move(description),
                       .Required = required, .Rest = true};
}
// For options where Discord offers a picker, such as users, channels and roles. The value is a
// single item, so Rest is false.
CommandOption typed(int type, std::string name, std::string description, bool required) {
  return CommandOption{.Type = type, .Name = std::move(name), .Description = std::move(description),
                       .Required = required, .Rest = false};
}

struct Entry {
  // A view, not a copy: the names in table() are string literals, which live as long as the
  // program.
  std::string_view name;
  SlashShape shape;
};

// Builds the whole table. Options used by several commands are made once and copied into each
// entry. Within an entry the required options come before the optional ones, as Discord demands,
// and one that takes the rest of the line comes last, as "content" does after "name" in addtag.
std::vector<Entry> table() {
  // Optional, because the channel setters take a missing channel as the request to clear the
  // setting.
  const CommandOption channel = typed(kChannel, "channel", "The channel (leave out to turn it off)", false);
  // Required, as the commands sharing it can do nothing without a role. set-puzzle-role therefore
  // builds its own optional one, where leaving it out clears the setting.
  const CommandOption role = typed(kRole, "role", "The role", true);
  const CommandOption member = typed(kUser, "user", "The member", true);
  const CommandOption reason = text("reason", "Why (shown in the audit log)", false);
  const CommandOption expression = text("expression", "The expression, e.g. 3 + 4 * 2");
  return {
      {"ping", {}},
      {"say", {{text("message", "What to say")}}},
      {"user", {{typed(kUser, "user", "The member (leave out for yourself)", false)}, true, true}},
      {"git", {}},
      {"tag", {{text("name", "The tag's name")}, true, true}},
      {"addtag", {{word("name", "The tag's name (one word)"), text("content", "What the tag says")}, true, true}},
      {"invite", {{text("bots", "Client IDs of bots to invite, separated by blanks (leave out for me)", false)}}},
      {"P", {{text("program", "The P\" program", false)}}},
      {"set-logging-channel", {{channel}, true, true}},
      {"get-logging-channel", {{}, true, true}},
      {"set-welcome-channel", {{channel}, true, true}},
      {"get-welcome-channel", {{}, true, true}},
      {"set-puzzle-channel", {{channel}, true, true}},
      {"get-puzzle-channel", {{}, true, true}},
      {"set-puzzle-role", {{typed(kRole, "role", "The role (leave out to turn it off)", false)}, true, true}},
      {"get-puzzle-role", {{}, true, true}},
      {"addGuild", {{}, true, true}},
      {"kick", {{member, reason}, true, true}},
      {"ban", {{typed(kUser, "user", "The user", true), reason}, true, true}},
      {"unban", {{typed(kUser, "user", "The user", true)}, true, true}},
      {"remind", {{text("reminder", "What and when, e.g. me in 2 hours to stretch")}, true, true}},
      {"encode", {{word("x", "The first number"), word("y", "The second number")}}},
      {"decode", {{word("z", "The number to decode")}}},
      {"RPN", {{expression}}},
      {"ParseRPN", {{text("expression", "The RPN expression, e.g. 3 4 +")}}},
      {"solve", {{expression}}},
      {"make-role-self-assignable", {{role}, true, true}},
      {"remove-self-assignable-role", {{role}, true, true}},
      {"giverole", {{role}, true, true}},
      {"removerole", {{role}, true, true}},
  };
}

}  // namespace

// Compares names exactly, including case, so "rpn" doesn't find "RPN". A name that isn't in the
// table gets the same default shape as "ping" and "git", so a missing entry shows no error here.
SlashShape SlashShapeOf(std::string_view name) {
  // Built on the first call and kept; C++ makes this initialisation happen once even when several
  // threads call at the same time. Callers get a copy of the shape, so they can't change the
  // table.
  static const std::vector<Entry> entries = table();
  for (const auto& entry : entries) {
    if (entry.name == name) return entry.shape;
  }
  return {};
}

}  // namespace halcy::exts
