#include "internal/exts/help.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "discord/session.hpp"
#include "internal/exts/help_text.hpp"
#include "internal/exts/report.hpp"
#include "tessara/application_commands.hpp"
#include "tessara/checks.hpp"
#include "tessara/command_manager.hpp"

namespace halcy::exts {

namespace {

// The prefix the invoking message began with: what stands before the
// command word (the dispatcher skipped blanks and quotes after it).
HelpStyle styleOf(const tessara::Context& context) {
  if (context.Interaction) return HelpStyle{.Prefix = "", .Slash = true};
  const std::string& content = context.Message->Content;
  std::string prefix = content.substr(0, std::min(content.find(context.Invoked), content.size()));
  while (!prefix.empty() && (prefix.back() == ' ' || prefix.back() == '"')) prefix.pop_back();
  return HelpStyle{.Prefix = std::move(prefix), .Slash = false};
}

// Whether the caller passes the command's own checks here: its permission
// bits in the channel, the owner rule, and a server for a server-only one.
bool mayRun(const tessara::Context& context, const tessara::Command& command) {
  if (command.Hidden) return false;
  if (command.GuildOnly && !context.Message->GuildID) return false;
  const discord::Snowflake caller = context.User->ID;
  if (command.OwnerOnly && !context.CommandManager->IsOwner(caller)) return false;
  return tessara::CheckPermissions(*context.Session, caller, *context.Channel, command.RequiredPermissions);
}

// The registered command a word names: a name or alias as typed, else a
// slash name (as /help gives it).
std::shared_ptr<const tessara::Command> named(const tessara::CommandManager& manager, const std::string& word) {
  if (auto found = manager.Commands.find(word); found != manager.Commands.end()) return found->second;
  return tessara::FindSlashCommand(manager, word);
}

void sendAll(const tessara::Context& context, const std::vector<discord::Embed>& embeds) {
  for (const auto& embed : embeds) {
    if (auto sent = context.SendEmbed(embed); !sent) {
      Report(context, "Couldn't send the help", sent.error());
      return;
    }
  }
}

void helpCommand(const std::vector<HelpGroup>& groups, tessara::Context context, std::vector<std::string> words) {
  const HelpStyle style = styleOf(context);
  const tessara::CommandManager& manager = *context.CommandManager;
  if (!words.empty()) {
    auto command = named(manager, words.front());
    if (!command) {
      Report(context, UnknownCommandText(words.front(), style), Error("no such command"));
      return;
    }
    sendAll(context, {HelpDetail(*command, style)});
    return;
  }

  // The manager holds the records for the life of the process.
  std::vector<HelpSection> sections;
  for (const auto& group : groups) {
    HelpSection section{.Title = group.Title, .Commands = {}};
    for (const auto& name : group.Names) {
      auto found = manager.Commands.find(name);
      // A command that lost its word to another at registration is not there.
      if (found == manager.Commands.end() || found->second->Name != name) continue;
      if (!mayRun(context, *found->second)) continue;
      section.Commands.push_back(found->second.get());
    }
    if (!section.Commands.empty()) sections.push_back(std::move(section));
  }
  sendAll(context, HelpListing(sections, style));
}

}  // namespace

Family HelpCommands(std::vector<HelpGroup> groups) {
  const std::string title = "Help";
  groups.push_back(HelpGroup{.Title = title, .Names = {"help"}});
  auto invoke = [groups = std::move(groups)](tessara::Context context, std::vector<std::string> words) {
    helpCommand(groups, std::move(context), std::move(words));
  };
  return Family{
      .Title = title,
      .File = FamilyFile(),
      .Commands =
          {
              {.Name = "help",
               .Description = "List the commands you can run, or show one in full",
               .Usage = "[command]",
               .Invoke = std::move(invoke),
               .Options = {slash::Word("command", "A command's name or alias (leave out for the list)",
                                       slash::Need::Optional)}},
          },
  };
}

}  // namespace halcy::exts
