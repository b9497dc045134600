#pragma once
// The help command's texts, from the command records: the listing of the
// commands a caller may run, grouped by family, and one command in full. Both
// are embeds that fit Discord's limits however many commands there are.
#include <string>
#include <string_view>
#include <vector>

#include "discord/model/embed.hpp"
#include "tessara/command.hpp"

namespace halcy::exts {

// Discord's limits for one message's embeds.
inline constexpr std::size_t kEmbedTotal = 6000;
inline constexpr std::size_t kEmbedDescription = 4096;
inline constexpr std::size_t kEmbedFields = 25;
inline constexpr std::size_t kFieldName = 256;
inline constexpr std::size_t kFieldValue = 1024;

// How the caller invoked help, which decides how commands are written.
struct HelpStyle {
  // The prefix the message began with ("Hy."), written before command words;
  // empty when unknown (as for a slash command).
  std::string Prefix;
  // Invoked as a slash command: the listing shows the slash forms.
  bool Slash = false;
};

// A family's commands as the listing shows them.
struct HelpSection {
  std::string Title;
  std::vector<const tessara::Command*> Commands;
};

// The listing: one field per family (more when its lines exceed a field),
// one line per command with its usage and description; split into as many
// embeds as Discord's limits need, each to be sent as a message of its own.
// An empty list of sections gives one embed saying that nothing can be run.
std::vector<halcy::discord::Embed> HelpListing(const std::vector<HelpSection>& sections, const HelpStyle& style);

// One command in full: usage, description, aliases, who may run it, where,
// and its slash form.
halcy::discord::Embed HelpDetail(const tessara::Command& command, const HelpStyle& style);

// The reply to help for a word that names no command. The word is shown
// shortened and stripped of what could break out of its code span.
std::string UnknownCommandText(std::string_view word, const HelpStyle& style);

// The names of the permission bits, as Discord's client shows them
// ("Manage Server"), joined with " or " (any one of them is enough).
std::string PermissionNames(tessara::Permission bits);

// How a command word is written for the member to type: quoted when it holds
// a blank or is empty (the alias of ping is one blank).
std::string TypedWord(std::string_view word);

}  // namespace halcy::exts
