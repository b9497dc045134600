#include "internal/exts/init.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <utility>

#include "internal/exts/help.hpp"
#include "internal/exts/math.hpp"
#include "internal/exts/moderation.hpp"
#include "internal/exts/reminders.hpp"
#include "internal/exts/roles.hpp"
#include "internal/exts/settings.hpp"
#include "internal/exts/tags.hpp"
#include "internal/exts/tape.hpp"
#include "internal/exts/utility.hpp"

namespace halcy::exts {
namespace {

// The command families, in the order their first command is registered.
constexpr std::array<FamilyFunc, 8> kFamilies{
    UtilityCommands,    TagCommands,      TapeCommands, SettingsCommands,
    ModerationCommands, ReminderCommands, MathCommands, RoleCommands,
};

// The order the bot has always registered its commands in, across families.
// It decides only which of two commands wins a word both claim; commands not
// named here follow, family by family.
constexpr std::array<std::string_view, 30> kRegistrationOrder{
    "ping",
    "say",
    "user",
    "git",
    "tag",
    "addtag",
    "invite",
    "P",
    "set-logging-channel",
    "get-logging-channel",
    "set-welcome-channel",
    "get-welcome-channel",
    "kick",
    "addGuild",
    "ban",
    "unban",
    "remind",
    "encode",
    "decode",
    "set-puzzle-channel",
    "get-puzzle-channel",
    "set-puzzle-role",
    "get-puzzle-role",
    "RPN",
    "ParseRPN",
    "solve",
    "make-role-self-assignable",
    "remove-self-assignable-role",
    "giverole",
    "removerole",
};

void add(tessara::CommandManager& manager, tessara::Command command) {
  // A word that is taken already leaves the command out; start-up goes on.
  static_cast<void>(manager.AddCommand(std::move(command)));  // taken: left out
}

}  // namespace

std::vector<Family> Families(const Stores& stores, const Settings& settings) {
  std::vector<Family> out;
  out.reserve(kFamilies.size());
  for (FamilyFunc family : kFamilies) out.push_back(family(stores, settings));
  return out;
}

void AddCommandHandlers(tessara::CommandManager& manager, const Stores& stores, const Settings& settings) {
  std::vector<Family> families = Families(stores, settings);
  auto take = [&](std::string_view name) -> std::optional<tessara::Command> {
    for (auto& family : families) {
      for (auto& command : family.Commands) {
        if (!command.Name.empty() && command.Name == name) {
          std::optional<tessara::Command> taken(std::move(command));
          command.Name.clear();  // registered: passed over below
          return taken;
        }
      }
    }
    return std::nullopt;
  };
  for (std::string_view name : kRegistrationOrder) {
    if (auto command = take(name)) add(manager, std::move(*command));
  }
  for (auto& family : families) {
    for (auto& command : family.Commands) {
      if (!command.Name.empty()) add(manager, std::move(command));
    }
  }
}

void AddHelpCommand(tessara::CommandManager& manager, const Stores& stores, const Settings& settings) {
  std::vector<HelpGroup> groups;
  for (const auto& family : Families(stores, settings)) {
    HelpGroup group{.Title = family.Title, .Names = {}};
    for (const auto& command : family.Commands) group.Names.push_back(command.Name);
    groups.push_back(std::move(group));
  }
  for (auto& command : HelpCommands(std::move(groups)).Commands) add(manager, std::move(command));
}

}  // namespace halcy::exts
