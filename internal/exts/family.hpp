#pragma once
// A command family: the records of the commands one file holds, as that file
// declares them (name, aliases, description, usage, checks, slash options and
// handler, every field by name), and the pieces the declarations share.
#include <source_location>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "discord/model/interaction.hpp"
#include "discord/model/permissions.hpp"
#include "internal/exts/stores.hpp"
#include "support/clock.hpp"
#include "tessara/command.hpp"

namespace halcy::exts {

// Deployment settings the commands use.
struct Settings {
  std::string SourceURL;           // the bot's source repository, linked by git
  std::string OAuthHost;           // Discord's web host for the invite links
  halcy::Clock Clock;              // the process's clock, for the times of reminders
  std::int64_t ReminderCap = 100;  // the most reminders one member may have waiting
};

struct Family {
  // The heading the help command lists the family's commands under.
  std::string Title;
  // The file that declares the family (its base name), for the command table.
  std::string File;
  std::vector<tessara::Command> Commands;
};

// The base name of the calling source file, for Family::File.
inline std::string FamilyFile(std::source_location here = std::source_location::current()) {
  const std::string_view path = here.file_name();
  const auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// What a family file exports: its records, with the handlers bound to what
// they use.
using FamilyFunc = Family (*)(const Stores&, const Settings&);

namespace permission_bits {
inline constexpr tessara::Permission kNone = 0;
inline constexpr tessara::Permission kManageGuild = halcy::discord::permission::ManageGuild;
inline constexpr tessara::Permission kKickMembers = halcy::discord::permission::KickMembers;
inline constexpr tessara::Permission kBanMembers = halcy::discord::permission::BanMembers;
}  // namespace permission_bits

// A handler that reads or writes the database, given the stores.
using StoredHandler = void (*)(const Stores&, tessara::Context, std::vector<std::string>);

inline tessara::CommandInvokeFunc WithStores(const Stores& stores, StoredHandler handler) {
  return [stores, handler](tessara::Context context, std::vector<std::string> words) {
    handler(stores, std::move(context), std::move(words));
  };
}

// Slash options. Each stands for words of the prefixed form, in the order of
// the command's options.
namespace slash {

enum class Need { Required, Optional };

// A string option standing for one word: its value reaches the handler
// whole, blanks and quotes included.
inline tessara::CommandOption Word(std::string name, std::string description, Need need = Need::Required) {
  return {.Type = discord::option_type::kString,
          .Name = std::move(name),
          .Description = std::move(description),
          .Required = need == Need::Required,
          .Rest = false};
}
// A string option standing for the rest of the line, split into words as
// typed after the command.
inline tessara::CommandOption Text(std::string name, std::string description, Need need = Need::Required) {
  return {.Type = discord::option_type::kString,
          .Name = std::move(name),
          .Description = std::move(description),
          .Required = need == Need::Required,
          .Rest = true};
}
// A member, channel or role, standing for its mention.
inline tessara::CommandOption User(std::string name, std::string description, Need need = Need::Required) {
  return {.Type = discord::option_type::kUser,
          .Name = std::move(name),
          .Description = std::move(description),
          .Required = need == Need::Required,
          .Rest = false};
}
inline tessara::CommandOption Channel(std::string name, std::string description, Need need = Need::Required) {
  return {.Type = discord::option_type::kChannel,
          .Name = std::move(name),
          .Description = std::move(description),
          .Required = need == Need::Required,
          .Rest = false};
}
inline tessara::CommandOption Role(std::string name, std::string description, Need need = Need::Required) {
  return {.Type = discord::option_type::kRole,
          .Name = std::move(name),
          .Description = std::move(description),
          .Required = need == Need::Required,
          .Rest = false};
}

}  // namespace slash

}  // namespace halcy::exts
